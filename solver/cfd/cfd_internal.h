// Pieces of the gas grid's set-up and step shared by its sources.
#pragma once

#include <cstdint>
#include <string>

namespace gasgrid {

inline constexpr std::int32_t kw_particle_domain = 132;

// The *CFD_DOMAIN record as stored.
struct Domain {
  std::int32_t id = 0, scheme = 0, etype = 0, eid = 0, airfill = 0, interval = 0, xsmooth = 0, fsi = 0, thick = 0;
  double h = 0, box[6] = {}, r8 = 0, t_deact = 0, cq = 0;
  std::int32_t bc[6] = {}, e2c = 0, fn_deact = 0;
  std::string title;
  bool titled = false;
  std::int32_t line(std::int32_t data_line) const { return data_line + (titled ? 1 : 0); }
};
Domain domain();

double unit_density();
double unit_pressure();
double unit_velocity();
double unit_heat_capacity();

// Structure interaction: parts (pass 1), the element and face lists (both
// passes count, pass 2 stores), the part table of cfd_contact.out, the
// summary words and the initial impermeability of blocked cells.
void select_interaction_parts(const Domain& d);
struct InteractionLists {
  std::int32_t elements = 0, faces = 0;
};
InteractionLists interaction_lists(int pass);
void write_contact_part_table(int unit);
void store_interaction_words();
void initial_impermeability();

// Gas and explosive sub-domains, then the report section.
void apply_sub_domains();
// Detonation points of *CFD_DETONATION at set-up.
void init_cfd_detonations();
// Gas-map files named by *INCLUDE_BINARY, mapped onto the grid.
void cfd_bin_mapping();
// One-dimensional blast solutions of *CFD_BLAST_1D_MAPPING.
void cfd_1d_mapping();
// Set-ups of the features that the stage runs after the grid.
void init_cfd_wind_tunnel();
// The ambient pressure and sound speed of a wind tunnel that asks for them
// (false when none does).
bool wind_ambient_state(double& pressure, double& sound_speed);
void init_cfd_sources();
void init_cfd_reactive_particles();
void init_cfd_undex_control();
// Particles in the grid: interaction types (and their report), the cells
// blocking smoothed particles cover at set-up, the momentum exchange of
// porous particles, the pressure coupling of smoothed particles.
void init_cfd_pint();
void init_cfd_sph_geometry_block();
// With one *QUILLON command: every cell the structure blocks fully becomes
// one smoothed particle of a particle list, and the run ends (status 1)
// before any gas step.
void cfd_quillon_particle_list();
void cfd_pint();
void cfd_particle_pressure();

// Per-step pieces of the driver.
void cfd_sensor(float step);
void cfd_ascii();
void cfd_reactive_particle(float step);
void cfd_reactive_particle_ascii();
void cfd_source();
void cfd_wind_tunnel();
void cfd_porosity_coupling();
// Heat between the gas of a cell and the face a sampling point of the face
// pressure stands on (area A of the point, cell volume V, exchange interval,
// the sample's pressure, the face's velocity); the elements' state from and
// back to the GPU engine around an exchange call.
void cfd_hconv_coupling(std::int32_t part, std::int32_t face, std::int64_t cell, double area, double volume,
                        double interval, double pressure, const double* face_velocity);
void cfd_hconv_fe_state(bool to_device);
// Books the gas energy the couplings changed since the last gas step.
void cfd_coupling_book_pending();
// Energy a coupling hands the gas on the host: counted in the balance at
// once, and taken off again when the next gas step's sums hold it.
void cfd_coupling_book_now(double gained);
// Energy handed to the gas from outside, booked with the next gas step's sums.
void cfd_coupling_book_later(double gained);
void cfd_blocking_coupling_b();
// The gas waiting in the cells' buffers (after the last gas step and what
// the couplings added since): it belongs to the grid's totals.
struct WaitingGas {
  double mass = 0.0, energy = 0.0;
};
WaitingGas waiting_gas();
void cfd_undex_control();
void cfd_write_gas_map_bin();

}  // namespace gasgrid

// The GPU's gas state into the host arrays of the store (with the grid's
// momentum sums).
void cfd_fetch_state();

// JWL pressure of cell c (from 1) with the plane stride ncell.
float cfd_jwl_pressure(std::int64_t c, std::int64_t ncell, const float* density, const float* energy,
                       const float* omega, const float* prop);
