#pragma once

#include <cstdint>

#include "gpu/material_model.h"
#include "gpu/point_energy.h"
#include "gpu/runtime.h"

// Elastic material (type 1) on the device: stress from the total logarithmic
// strain, with the optional nonlinear shear term, filtered viscous stress,
// stress reduction while stress and strain have opposite sign, and pressure
// cut-off; pressure from the equation of state when the material has one.
namespace material::elastic {

// Parameter block of one launch, filled from the material's parameter row.
struct Params {
  double a, b, c, cdec, damp, pc, G, K, alpha, T0;
  std::int32_t criterion, mode;
  double damage[12];
  double dt;
};

// Builds the block from a parameter row (entry k at row[k]) and the time
// step.
Params paramsFromRow(const double* row, double dt);

struct Arrays {
  std::int32_t* ipFailed;
  const std::int32_t* elementErosion;
  const double* strain;
  const double* strainIncrement;
  double* stress;
  double* stateVariables;  // ten per point
  const double* eosState;
  std::uint64_t eosId;
  // The moduli the launch leaves at every point it updates (none where
  // null).
  double* bulkModulus;
  double* shearModulus;
  double* stiffnessAux;
  // The stress work the pass books at its points (none by default).
  element::energy::StressWork work{};
};

// Launches the model over pointCount points (128 per block), the instance of
// the damage criterion 0..20 (state 7 damage, 8 its second variable).
// Returns false and launches nothing for any other criterion number.
bool runMat(const Arrays& a, const Params& p, std::uint32_t ipPerElement, std::uint64_t pointCount,
            gpu::rt::Stream stream);

// Registry pair: stiffness mode 130; runMat refuses (reports a GPU error and
// launches nothing) a state block other than ten per point or a damage
// criterion outside 0..20.
MatProperties getProp();
bool supports(const double* row);
void runMat(MatArray a, MatParam p, gpu::rt::Stream stream);

// The two launches of the pass of linear hexahedra without a damage
// criterion, which fold their stiffness words themselves: a thread per point
// with the folds in block storage, or a thread per element with its eight
// points side by side (taken only when the points are whole elements). Both
// give the same bits; runMat takes the first on a device and the second on
// the host, whose compiler runs the side-by-side points in its vector lanes.
enum class HexForm { PointThreads, ElementLanes };
// runMat in the given form (the other batches as runMat). Both leave the
// moduli arrays that no word of the stiffness mode folds as they were.
void runPass(MatArray a, MatParam p, HexForm form, gpu::rt::Stream stream);

// The update of linear hexahedra (8 points) that the strain step's launch
// takes itself, element by element from the strains, increments and volumes
// it has just formed (element::strains::kernelStrainsHex): the operations of
// the ElementLanes pass in the same order, its stiffness words and moduli
// included. The stress and the point energies go from the In arrays to the
// Out arrays (the points that take no update, or no work, copy theirs), so
// that the arrays the update starts from are as they were until the update
// is taken in their place. For the parameter blocks hexUpdateTakes accepts
// (no damage criterion, equation of state, thermal strain or viscous stress:
// nothing of the update reads the state variables or the time step).
struct HexUpdate {
  Params c;
  std::int32_t stiffnessMode = 0;
  // Per point, as in MatArray (scratch rows that the folds read).
  double* shearModulus = nullptr;
  double* bulkModulus = nullptr;
  double* bulkViscosity = nullptr;
  double* stiffnessAux = nullptr;
  double* elementStiffness = nullptr;  // 6 per element
  const double* stressIn = nullptr;
  double* stressOut = nullptr;
  // The work's halves, as MatParam::stressWorkHalves books them (none with
  // energyOut null).
  const float* energyIn = nullptr;
  float* energyOut = nullptr;
  const std::int32_t* rigid = nullptr;  // per element
  bool first = false, second = false;
  // Where given, the launch also forms the elements' forces from their new
  // stresses: element::forces::kernelStressInternalForces' slots (in slot
  // order).
  double* slotForce = nullptr;
};
bool hexUpdateTakes(const Params& c);

}  // namespace material::elastic
