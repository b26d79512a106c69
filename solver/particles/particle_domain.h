// Particle domains: gas, explosive, soil and smoothed particles (SPH) in one
// box, set up from *PARTICLE_DOMAIN and its sub-domain commands, handed to
// the result database, the restart files and the GPU engine.
//
// Set-up order in the pre-processing driver: the E2S check of the preamble,
// the particle contact type of stage "Contact", then the stages "Particle
// domain" (sizing pass), "Particle domain - fill" (segments grown, filling
// pass), "Particle domain - set locations" (the set-up pass), "Particle
// domain - set velocities" and "Particle domain - cleanup".
#pragma once

#include <cstdint>

namespace pdomain {

// 1 when a *PARTICLE_SPH command converts elements to particles.
int32_t init_particle_domain_e2s_check();
// 0 without smoothed-particle sub-domains; 2 when the domain touches a
// structure, else 1.
int32_t use_sph();

// Stages of the driver; each prints nothing itself.
void stage_particle_domain();      // sizing pass
void stage_particle_fill();        // segments grown, filling pass
void stage_particle_locations();   // particles placed
void stage_particle_velocities();  // initial velocities of particles
void stage_particle_cleanup();     // particles inside the structure, energies
// The particle-coupling rule of a model check and the impulse output switch.
void particle_domain_switches();
// True when a model check leaves the deck's particle domain out: the
// commands that act on its particles (the jet, loads on its sub-domains,
// the gas grid's particle interaction) are then left out with it.
bool particle_domain_left_out();

// Passes of the domain commands (1 sizing, 2 filling) and the set-up pass.
void init_particle_domain_1(int32_t pass);
void init_particle_domain_2();
void init_particle_domain_3();
void init_particle_domain_4();
void init_particle_sph_contact_offset();
void init_particle_energy();
// Elastic energy the smoothed particles hold for the pressure they start
// from: their pressure, with start_pressure also the start pressure the
// particle step puts on top of it at the first step.
double sph_pressure_energy(bool start_pressure);

// Run-time start of a detonation group whose time is a function of time.
void init_particle_domain_det_time_2(int32_t group, int32_t first, int32_t last);

// Hand-over of the particle domain to the GPU engine; at a dump, the
// engine's particle state a continued run takes back at its hand-over.
void init_particles_gpu();
void particles_gpu_dump_data();

// The particle step of the main loop (see particle_step.cpp).
void particle_domain_run();

// Particle output values of a result frame: output velocities, gas
// pressures and temperatures, released fractions.
void particle_output_values();
// Rows of the discrete-particle sensors (mode 1 at the text rows, mode 2 on
// the other steps, where only drifting sensors move).
void particle_domain_sensor(int32_t mode);

// Particle restart file of the current restart number.
void write_restart_blast();

// Queries of one sub-domain.
double vmax_dp(int32_t sub_id, int32_t k);
void particle_sph_sub_id_list(int32_t sub_id, int32_t& count, int32_t* list, int32_t mode);
// Pressure loads on smoothed particles: pass 1 counts the particles that may
// carry them (count), pass 2 lists them; 271 for a sub-domain that has none.
void init_load_pressure_sph(int32_t& count, int32_t pass);
int32_t particle_sph_symmetry_check(const double* point, double* direction, double distance, const int32_t* planes);
// Fragments of the smoothed particles into the ip_sph_frag_ tables (output
// times, when the fragment lists ask for them); their count in the control
// word below.
void particle_sph_fragment();
inline constexpr int32_t kSphFragmentCountWord = 3004;
// Jets of smoothed particles (*PARTICLE_SPH_JET, *PARTICLE_SPH_JET_LSC): the
// set-up after the particle-domain stages, the mark of a run continued from
// a store dump (its series are resumed) and the step's analysis.
void stage_particle_jet();
void particle_sph_jet_continued();
void particle_sph_jet();
// Sorts the smoothed particles into buckets (pointers 5 N + 1, list N + 1).
void particle_sph_bucket_sort(int32_t* pointers, int32_t* list);

}  // namespace pdomain
