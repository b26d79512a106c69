// Frequency cut-off (*FREQUENCY_CUTOFF): member elements and rebar trusses
// report a target step to the time step computation and the rebar update,
// and the acceleration step filters the nodal accelerations of the region
// towards a coarse grid average.
#pragma once
#include <cstdint>

// Set-up from the keyword store (stage "Frequency cut-off"): records, node
// list, element and rebar memberships, echo and the definition table of
// frequency_cutoff.out.
void init_freq_cut_stage();
// True for an element of a command whose switch keeps its members out of
// conventional mass scaling.
bool freq_cut_unscaled(int32_t element, int32_t family);
// Per element of the time step computation: the step (read and written),
// the wave speed and the element's mass-scaling factor.
void freq_cut_element_dt(int32_t element, int32_t family, double& dt, double wave_speed, double mass_scale);
// Per rebar truss of the rebar force update (1-based): its step (read and
// written).
void freq_cut_rebar_dt(int32_t rebar, double& dt);
// The largest cut-off factor over the commands (1 when there is none).
double freq_cut_xi_max();
// Mode 1: the filter, on the accelerations of the store, with the masses
// the acceleration step divided the forces by; other modes reset every
// command's cut-off factor to 1.
void freq_cut(const double* mass, int32_t mode);
// For the energy report: the non-physical kinetic energy the blend of each
// command's last filter step holds at the current velocities (that of its
// effective mass over the nodes' own), the energy the filter has taken out
// of the motion of its nodes since the start (what it holds, what it
// dissipated, viscosity included, and what it took on when it started),
// and the energy its effective mass took on at the velocities of the steps
// in which it started acting, less what it held when it stopped. The
// kinetic energy (a solve over each grid) only when asked for: the balance
// needs the other two alone.
void freq_cut_energies(double& kinetic, double& taken, double& supplied, bool with_kinetic);
