// Powder burn in the gas grid: grains of powder elements (material type 39)
// burn at their exterior faces, recede, and release gas into the cells in
// front of the burning faces.
#pragma once
#include <cstdint>

// Gas that one burning face releases in this step, and the properties of
// the released gas (all zero for a face that does not burn).
struct PowderRelease {
  float mass = 0.0f, energy = 0.0f, gamma_minus_1 = 0.0f, covolume = 0.0f, cv = 0.0f, deposit_limit = 0.0f,
        eta = 0.0f, a_coefficient = 0.0f, md = 0.0f, nd = 0.0f;
};

// True once the powder burn of the gas grid is set up.
bool powder_burn_cfd_on();
// Set-up: grains, inert faces, burn-area curves, ignition, the IB control,
// the run-report sections and the text series. Called once the gas grid
// exists; refuses powder burn without one.
void init_powder_burn();
// Main-loop entry: pass 1 burns and recedes the grains (before the
// acceleration), pass 2 moves the rigid grains (after it).
void powder_burn(int32_t pass);

// Powder burn in a particle domain (no gas grid): set-up and the per-step
// recession of the grains.
bool powder_burn_domain_on();
void init_powder_burn_domain();
void powder_burn_update_geometry();

// Services of the gas pressure step.
bool powder_burn_mass_and_energy_increment_cfd(int32_t face, PowderRelease& r);
void powder_burn_set_face_values_cfd(int32_t face, float pressure, double tangential_speed, float energy_sum,
                                     float density_sum);
void powder_burn_reduce_rface(int32_t face, float placed_fraction);
void ib_control_back_face_pressure();
// The fast gas deposit switch of the IB control.
bool powder_burn_fast_deposit();
