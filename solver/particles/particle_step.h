// Pieces of the particle step that its sources share. Internal to
// solver/particles.
#pragma once

#include <cstdint>

#include "solver/particles/particle_arrays.h"

namespace pdomain {

// Molar mass of air (kg/mol) and three times the gas constant (J/mol/K).
inline constexpr double kMolarMassAir = 0.029;
inline constexpr double kThreeR = 24.94349956512451;

// Energies, momenta and counters one particle step forms (the columns of
// particle_domain.out).
struct StepSums {
  double Wka = 0, Wkhe = 0, eint_air = 0, ke_air = 0, eint_he = 0, ke_he = 0, Wche = 0;
  double Wks = 0, Wes = 0, Wfs = 0, Wds = 0, Wksph = 0, Wesph = 0, Wdsph = 0, Wpsph = 0, fifth = 0;
  double momentum[4][3] = {};
  int64_t collisions = 0;
};

// The CPU collision path: gas averages, sorts, soil contacts, collisions,
// motion and walls, energy sums.
void cpu_collision_path(Arrays& A, StepSums& s);

// The gas bucket averages of the step (Wka and Wkhe into s) and each gas
// particle's frame of collision, the mean velocity of its gas cell (four
// floats per gas particle into flow).
void gas_bucket_flow(Arrays& A, StepSums& s, float* flow);

// Particles carried by elements: 1 release from failed elements, 2 hide,
// 3 show.
void particles_follow_solids(int32_t mode);

// The riders of element (index, family 1 to 9) take it over as it fails;
// false when it carries none.
bool release_riders(int32_t element, int32_t family);

// Velocity damping of the particles that a LOAD_DAMPING definition names.
void particle_damping(const Arrays& A);

}  // namespace pdomain
