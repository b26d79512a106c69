// Particle domain set-up: the tables its passes share and the small services
// they have in common. Internal to solver/particles.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "solver/store/database.h"
#include "solver/store/globals.h"

namespace pdomain {

// Keyword ids of the keyword store.
inline constexpr int32_t kDomain = 132, kSub = 133, kDetonation = 134, kCleanup = 167, kPrescribe = 174;
inline constexpr int32_t kSphList = 217, kGenerate = 220, kE2S = 239, kIncludeBinary = 108;
inline constexpr int32_t kStressFunction = 105, kFlowVariation = 236, kPblast = 124, kWaterTunnel = 238;
inline constexpr int32_t kJet = 180, kJetLsc = 195, kLoadPressure = 27;
// Message context of the sub-domain commands: 7000 + kind.
inline constexpr int32_t kSubContext = 7000;
// Sub-domain kinds.
inline constexpr int32_t kGas = 1, kExplosive = 2, kSoil = 3, kSph = 4;
// Capacity of the sub-domain tables (commands).
inline constexpr int32_t kMaxCommands = 100;
// Units of the sub-domain and contact tables.
inline constexpr int kSubUnit = 130, kContactUnit = 131;
// Smoothed-particle history values.
inline constexpr int32_t kSphHistory = 23;

// One sub-domain command, at its ordinal (ascending sub-domain id).
struct SubCommand {
  int32_t record = 0;        // record of keyword 133
  int32_t id = 0, gid = 0;   // sub-domain id, geometry id (0: none)
  int32_t kind = 0, include = 0, material = 0;
  int32_t type_code = 0;     // 1000 kind + preset, 4000 + material index
  int32_t count = 0;         // particles of the sub-domain
  int32_t requested = 0;     // N of the command
  double volume = 0.0;
  double r[23] = {};         // r1..r22 at r[1]..r[22]
  std::string title;         // 80 characters
  int geo_kind = 0;          // geometry type (0: none)
  double geo[16] = {};       // geometry record
};

// Tables of the set-up passes (the driver's work storage).
struct Tables {
  std::vector<SubCommand> sub;       // by ordinal, 0-based
  std::vector<int32_t> cell_map;     // per ordinal one block of nx ny nz values
  int32_t cells[3] = {1, 1, 1};      // domain cell grid
  double volume_extra = 0.0;         // average element volume of the particle parts
  int32_t imported_subdomains = 0;   // sub-domains of particle restart files
  int32_t imported_records = 0;      // smoothed-particle material records of those files
  int32_t restart_counts[4] = {};    // particles of particle restart files by kind
  int32_t restart_flag = 0;          // index of the last imported *INCLUDE_BINARY record
  // Particle list arrays (sub-domain id, spacing, x, y, z).
  std::vector<int32_t> list_id;
  std::vector<float> list_spacing, list_x, list_y, list_z;
  // Counts of the sizing pass.
  int32_t counts[4] = {};
  int32_t faces = 0, nodes = 0, sph_records = 0;
  int64_t state_variables = 0;
  bool sized = false;
};
Tables& tables();
void release_tables();

// Record values of the keyword store (1-based words).
int32_t ival(int32_t kw, int32_t k, int32_t r);
double rval(int32_t kw, int32_t k, int32_t r);
int32_t fval(int32_t kw, int32_t k, int32_t r);
std::string text(int32_t kw, int32_t first, int32_t n, int32_t r);
int32_t count(int32_t kw);

// The nearest integer of the deck parameter "%seed" and the reseeded stream.
int32_t seed_value();
void reseed();
float draw();
// A uniform value in [0, 1) fixed by the seed and three keys: draws that do
// not depend on what the run drew before (a continued run draws the same).
float keyed_draw(uint32_t a, uint32_t b, uint32_t c);

// Unit-system factors of mass, length and time (SI to model units).
double mass_factor();
double length_factor();
double time_factor();

// Numbered stop in the context of a command (error0 / error1 with the stop flag).
[[noreturn]] void stop(int32_t context, int32_t instance, int32_t line, int32_t field, int32_t message);
[[noreturn]] void stop_value(int32_t context, int32_t instance, int32_t line, int32_t field, int32_t message,
                             int32_t value);
// The not-available stop (380) at a field, naming what is missing.
[[noreturn]] void refuse(int32_t context, int32_t instance, int32_t line, int32_t field, const std::string& what);

// Block sizes c1..c4 of ip_pdomain_idata and their sum.
int32_t block(int kind);
int32_t particles();
// True when a smoothed particle (block 4) is still in the domain.
bool sph_particles_live();
// The first line of a command that holds data: 2 when the record has a title.
int32_t title_lines(int32_t kw, int32_t r);

// Kind of a type code (1 gas ... 4 smoothed), 0 for none.
inline int32_t kind_of(int32_t type_code) { return type_code >= 1000 && type_code < 5000 ? type_code / 1000 : 0; }

// The inverse error function table (100 entries, entry 100 is 3.0).
double inverf(int i);
// Unit sphere packing: 10 000 sphere centres (x, y, z) and radii.
const float* packing_centres();
const float* packing_radii();
inline constexpr int kPackingSpheres = 10000;

// Sub-domain volumes and cell maps (sizing pass) and the particle parts.
void init_particle_domain_volumes(Tables& t, const double* box);
// mode 3 inserts the part records into the slot table; any other mode counts.
void init_pdomain_part_count(Tables& t, int32_t& soil_total, int32_t& explosive_total, int32_t* block_counts,
                             int32_t mode);

// Particle list files of *INCLUDE_BINARY (mode 2 fetches).
void particle_sph_read_list(int32_t mode, int32_t& n, int32_t* ids, float* spacing, float* x, float* y, float* z);
// Particle restart files: query (sizing) and import.
void particle_restart_query(Tables& t);
void particle_read_restart_bin_1(Tables& t);

// Fills of one sub-domain; each returns the particles it placed.
struct Fill;
int32_t fill_random_packing(Fill& f);

// The kinetic energy of the nodal mass shares of solid element (e, f), the
// mass-scaling shares too: what the energy books drop with the element when
// it erodes into particles.
double element_nodal_kinetic_energy(int32_t e, int32_t f);
// Books energy an eroded element's particles do not take over as dissipated
// in the hand-over ("Particle/Structure interaction").
void book_handover(double dropped);
int32_t fill_sph(Fill& f);
// Grain component deck of a soil sub-domain.
void write_grain_deck(int32_t ordinal, int32_t record, int32_t grains, int32_t first, int32_t filled);
// Containing elements of freshly placed particles.
void particle_to_element_and_parloc(int32_t first, int32_t n, int32_t part_id);
// Velocities of particles from the part's elements.
void init_particle_domain_velocity_map(int32_t first, int32_t last, int32_t part_id);
// Initial stresses and flow-stress factors of smoothed particles.
void init_stress_function_sph(int32_t sub_id, int32_t material, int32_t type, int32_t first, int32_t last);
void random_flow_stress_variation_sph(int32_t sub_id, int32_t material, int32_t type, int32_t first, int32_t last);
// Clamp code of a smoothed particle near the domain box faces.
int32_t pdomain_clamp_value(const double* p, const double* box, double d, const int32_t* codes);
// Detonation times of the explosive block; returns the two step bounds.
void init_particle_domain_det_time(int32_t first, int32_t last, double& time_a, double& time_b);
// Particles reserved for the parts whose elements turn into particles.
void reserve_part_particles(Tables& t, int32_t slot, int32_t& explosive_next, int32_t& soil_next, double& soil_bound);

}  // namespace pdomain
