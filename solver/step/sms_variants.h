// Variants of mass scaling that act on the working force of the acceleration
// step while selective mass scaling is not in force: clusters blended
// towards their rigid-body motion (*SMS_CLUSTER), groups blended towards a
// least-squares linear field (*SMS_LINEAR) and groups whose added mass
// follows their rigid-body motion (*SMS_ROLLING).
//
// The working force holds 3 reals per node, the total mass 1 real per node
// (node mass plus all added masses); both are the acceleration step's.
#pragma once
#include <cstdint>

// Set-ups from the keyword store, called once by the pre-processing driver
// after the selective mass scaling set-up. Each returns at once when its
// command is absent.
void init_sms_cluster_stage();
void init_sms_linear_stage();
void init_sms_rolling_stage();

// Mode 1 before the total masses are gathered (tied cluster nodes carry
// their scaled mass explicitly), mode 2 after (force blend).
void sms_cluster(double* force, const double* total_mass, int32_t mode);
void sms_linear(double* force, const double* total_mass);
void sms_rolling(double* force, const double* total_mass);

// True while any variant has work: the acceleration step then runs on the
// CPU, also when the GPU path is chosen for the rest of the step.
bool sms_variants_present();

// Energy that the rolling forces have fed into the motion so far (word 2
// of the command records), for the energy balance.
double sms_rolling_energy_correction();
// Refuses gravity on added mass together with rolling scaling.
void check_sms_rolling_loads();

// Energy held by the cluster-scaled mass: the work that the force blend has
// taken out of the physical motion so far (word 9 of the cluster records).
double sms_cluster_kinetic_energy();

// Mass, centre and inverse inertia (3 x 3, column order, scaled by 1/q) of
// the list entries first .. last (1-based, entries below 0 skipped); with
// `isotropic` the inertia is the largest principal moment times identity.
// A zero mass leaves inv untouched and returns mass 0.
void sms_cluster_inertia(const int32_t* list, const double* mass, const double* x, double q, double* inv,
                         double& total, double* centre, int32_t isotropic, int64_t first, int64_t last);
