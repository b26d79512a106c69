#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "gpu/point_energy.h"
#include "gpu/runtime.h"

// Records shared by every GPU material model and the registry that maps a
// material type to its model. A batch is a run of consecutive elements of
// one material; one thread handles one integration point, the points of an
// element are consecutive (element of point i = i / ipPerElement).

// Properties a model reports once per batch. stiffnessMode holds four 2-bit
// fold codes (bits 7-6 shear modulus -> slot 0, 5-4 bulk modulus -> slot 1,
// 3-2 bulk viscosity -> slot 2, 1-0 stiffnessAux -> slot 3; 1 minimum,
// 2 maximum, 0 and 3 nothing). The seven positions locate damage inputs among
// the state variables of user materials (-1 = none).
struct MatProperties {
  std::int32_t stiffnessMode = 0;
  std::int32_t plasticStrainLoc = -1;
  std::int32_t plasticStrainIncLoc = -1;
  std::int32_t plasticStrainRateLoc = -1;
  std::int32_t temperatureLoc = -1;
  std::int32_t volStrainLoc = -1;
  std::int32_t damageLoc = -1;
  std::int32_t damageAuxLoc = -1;
};

// Arrays of one batch: device pointers offset to the batch's first point or
// element, except the two host rows and the two whole curve tables.
struct MatArray {
  const double* matParams = nullptr;   // host, 200 (entry k 1-based at [k - 1])
  const double* eosParams = nullptr;   // host, 50
  std::int32_t* ipFailed = nullptr;    // per point
  std::int32_t* elementErosion = nullptr;  // per element, > 0 eroded
  const std::int32_t* curveTable = nullptr;  // 10 per curve: [10c+1], [10c+2] first, last point (1-based)
  const double* curvePoints = nullptr;       // (x, y) pairs
  double* volStrainIncrement = nullptr;      // per point
  double* strain = nullptr;                  // 6 per point
  double* volStrainIncrementEos = nullptr;   // per point (same array as volStrainIncrement)
  double* strainIncrement = nullptr;         // 6 per point
  double* strainIncrementPrev = nullptr;     // 6 per point
  double* stress = nullptr;                  // 6 per point
  double* initialVolume = nullptr;           // per point
  double* volume = nullptr;                  // per point
  double* stateVariables = nullptr;          // numStateVariables per point
  double* eosState = nullptr;                // pressure at i, energy at i + pointStride
  double* defGradSoA = nullptr;              // 9 components, stride pointStride
  double* rotation = nullptr;                // 9 per point
  double* stretch = nullptr;                 // 6 per point
  double* elementSize = nullptr;             // per element
  double* elementStiffness = nullptr;        // 6 per element
  double* bulkModulus = nullptr;             // per point
  double* shearModulus = nullptr;            // per point
  double* bulkViscosity = nullptr;           // per point
  double* stiffnessAux = nullptr;            // per point
  double* temperature = nullptr;             // per point
  float* smoothedPressure = nullptr;         // per point
  float* damageOut = nullptr;                // per point
  float* effPlasticStrainOut = nullptr;      // per point
  float* elementAux = nullptr;               // per element (regularisation factor)
  float* pointEnergy = nullptr;              // per point: the stress work (see MatParam::stressWorkHalves)
  const std::int32_t* rigidFlag = nullptr;   // per element
};

struct MatParam {
  MatProperties props;
  std::int32_t thermalCoupling = 0;
  std::int32_t damageOutput = 0;
  std::int32_t eosId = 0;
  std::int32_t damageSplitLocation = -1;
  std::int32_t damageLocation = -1;
  std::int32_t damageLocation2 = -1;
  std::int32_t temperatureLocation = -1;
  std::int32_t plasticStrainLocation = -1;
  std::int32_t numStateVariables = 0;
  std::uint64_t ipPerElement = 0;
  std::uint64_t elementCount = 0;
  std::uint64_t elementType = 0;
  std::uint64_t pointCount = 0;
  std::uint64_t pointStride = 0;
  std::uint64_t maxGridSize = 0;
  double timeValue = 0.0;
  double dt = 0.0;
  double time = 0.0;
  std::int32_t moduleInt = 0;
  bool thermalEnabled = false;
  // The halves of the step's stress work that the model's own pass books
  // into MatArray::pointEnergy: bit 0 the one before the update, bit 1 the
  // one after it (only for a model whose row says it forms them).
  std::int32_t stressWorkHalves = 0;
  // Node splitting reads the damage array: for a material failing by node
  // splitting it holds the damage the splits accumulate
  // (split_damage::ofPoint) in place of the output damage.
  bool splitDamage = false;
};

// The stress work a model's pass books, from the batch's arrays and flags.
inline element::energy::StressWork stressWork(const MatArray& a, const MatParam& p) {
  element::energy::StressWork w;
  if (p.stressWorkHalves == 0 || a.pointEnergy == nullptr) return w;
  w.energy = a.pointEnergy;
  w.rigid = a.rigidFlag;
  w.volume = a.volume;
  w.first = (p.stressWorkHalves & 1) != 0;
  w.second = (p.stressWorkHalves & 2) != 0;
  return w;
}

class MaterialModelUser;

// Registry of the GPU material models: one row per material type, looked up
// in registration order (first match).
class MaterialModel {
 public:
  using GetProp = std::function<MatProperties()>;
  using RunMat = std::function<void(MatArray, MatParam, gpu::rt::Stream)>;
  struct MmData {
    std::int32_t id;
    GetProp getProp;
    RunMat runMat;
    // Whether the model has a kernel for the material's parameter row (its
    // damage criterion, curves and options); null: every row.
    bool (*supports)(const double* matParams);
    // Steps of the batch's update that the model's own pass takes (the
    // registry then leaves them out): kStressWork, kStiffnessFolds,
    // kPlasticStrainOutput.
    std::int32_t ownSteps = 0;
  };
  // The stress work halves it is asked for (MatParam::stressWorkHalves).
  static constexpr std::int32_t kStressWork = 1;
  // The stiffness folds of the batch's stiffness mode.
  static constexpr std::int32_t kStiffnessFolds = 2;
  // The copy of the plastic strain to its output array.
  static constexpr std::int32_t kPlasticStrainOutput = 4;

  // Library path of user materials (empty: none). User material n (type
  // 9 + n) gets a row when the library's configuration sets its GPU flag.
  explicit MaterialModel(const char* userLibraryPath);
  ~MaterialModel();
  MaterialModel(const MaterialModel&) = delete;
  MaterialModel& operator=(const MaterialModel&) = delete;

  bool checkSupportedMaterialModel(int type) const;
  // The same for one material: false also when the model has no kernel for
  // the options of its parameter row.
  bool checkSupportedMaterial(int type, const double* matParams) const;
  MatProperties getProperties(int type) const;
  // Whether the type's model books the stress work in its own pass.
  bool formsStressWork(int type) const;
  // Per-step update of one batch: temperature hand-over, equation of state,
  // the model, temperature back, damage output and failure check, plastic
  // strain output, stiffness folds. A type without a row queues nothing.
  // passTaken: the model's own pass has already run elsewhere (the strain
  // launch of linear hexahedra takes the elastic pass, for parameters with
  // no temperature or equation of state): only the steps around it.
  void runMaterialModel(int type, const MatArray& a, const MatParam& p, gpu::rt::Stream stream,
                        bool passTaken = false) const;

  static void runEos(const MatArray& a, const MatParam& p, gpu::rt::Stream stream);
  static void runModifyThermal(const MatArray& a, const MatParam& p, gpu::rt::Stream stream);
  static void runExtractThermal(const MatArray& a, const MatParam& p, gpu::rt::Stream stream);
  static void runExtractEffPlasticStrain(const MatArray& a, const MatParam& p, gpu::rt::Stream stream);
  static void runExtractDamage(int type, const MatArray& a, const MatParam& p, gpu::rt::Stream stream);
  // Damage propagation of a model whose damage is computed outside its own
  // kernel (the positions of props 2..8); nothing for criterion 0.
  static void runPropDamage(const MatArray& a, const MatParam& p, gpu::rt::Stream stream);
  static void runSetStiffness(int stiffnessMode, const MatArray& a, const MatParam& p, gpu::rt::Stream stream);

  const std::vector<MmData>& rows() const { return models; }
  const std::vector<std::int32_t>& userRows() const { return userModels; }

 private:
  void setSupportedMaterialModels();
  void setSupportedUserMaterialModels();
  void runUserModel(int type, const MatArray& a, const MatParam& p, gpu::rt::Stream stream) const;

  std::vector<MmData> models;
  std::vector<std::int32_t> userModels;  // user types with a GPU update
  std::unique_ptr<MaterialModelUser> user;
  mutable std::vector<double> hostParams;  // the row handed to a user material
  bool hasUserLibrary = false;
};

// Rounds a switch stored as a real to the nearest integer, halves away from
// zero.
int roundSwitch(double x);
