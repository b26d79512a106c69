// Parameters and fills of one sub-domain command (internal to solver/particles).
#pragma once

#include <cstdint>
#include <string>

#include "solver/particles/particle_internal.h"

namespace pdomain {

// Derived values of a gas, explosive or soil sub-domain in model units.
struct KindParams {
  int32_t preset = 0;
  std::string name;            // preset name, 10 characters
  double rho = 0, m = 0, F = 0, gamma = 0, e = 0, T = 0, xi = 0, M = 0, xO = 0;
  double D = 0, cD = 0, fg = 0, er = 0, orr = 0, qr = 0, Tr = 0;
  double k = 0, mu = 0, zeta = 0, cap = 0;
  double td = 1e20;
  int32_t grains = 0;
  double R = 0, Mair = 0;      // gas constant and molar mass of air in model units
};

// The geometry, boxes and cell map of one sub-domain command.
struct Fill {
  int32_t ordinal = 0;         // 1-based
  int32_t first = 0;           // first particle slot
  int32_t N = 0;               // slots of the command
  double V = 0;                // volume
  SubCommand* cmd = nullptr;
  int geo_kind = 0;            // 0: no geometry
  double geo[16] = {};
  float fill_lo[3] = {}, fill_hi[3] = {};  // fill box
  double c_lo[3] = {}, c_hi[3] = {};       // lattice box
  bool sparse = false;
  double box[6] = {};          // domain box
  int32_t codes[6] = {};       // boundary codes (as used by the clamp rule)
  KindParams p;
  // Results.
  int32_t count = 0;           // centres of the last pass
  double largest_radius = 0;
  double tile = 0;             // tile edge of the last pass
  double list_volume = 0, list_mass = 0;   // list fills
  double mass_min = 1e10, mass_max = 0, h_min = 1e10, h_max = 0;
  bool from_lists = false;
  // Smoothed particles.
  int32_t material = 0, mtype = 0, corr = 0, e2s = 0, isph_record = 0;
  double f = 0, c1 = 0, c2 = 0, h0 = 0, slide = 0, rho_sph = 0;
};

// Sets the boxes, the sparse flag and the parameters of a gas, explosive or
// soil sub-domain (stops on faulty values).
void sub_domain_boxes(Fill& f);
void sub_domain_parameters(Fill& f);
// Material parameters of a smoothed-particle sub-domain.
void sph_parameters(Fill& f);
// Preset density (SI) of explosive preset p.
double explosive_preset_density(int32_t p);
// Preset name of a type code (10 characters, trailing blanks removed).
std::string preset_name(int32_t type_code);

// True when point x lies in the domain box, the cell map (for sparse
// sub-domains), the command's geometry and in no later command's geometry.
bool keep_point(const Fill& f, const double* x);

}  // namespace pdomain
