// Random-packing fill of gas, explosive and soil sub-domains: the fill box is
// tiled with scaled copies of one periodic packing of 10 000 spheres; the
// centres inside the sub-domain (and outside every later one) become the
// particles, the tile edge iterated until their count matches the command's.
// Also the grain component deck of soil sub-domains.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "solver/geometry/primitive.h"
#include "solver/particles/particle_fill.h"
#include "solver/report/file_names.h"
#include "solver/report/fortran_format.h"
#include "solver/store/database_access.h"

namespace pdomain {

namespace {

// One sphere of the periodic packing: its centre in units of the tile edge and its radius, which
// the fill rescales separately.
struct PackingRow {
  float x, y, z, r;
};
constexpr PackingRow kPacking[kPackingSpheres] = {
#include "solver/particles/particle_packing_table.inc"
};

// The table split into the two flat arrays the accessors hand out, with x, y, z interleaved per
// sphere.
struct PackingColumns {
  float centres[3 * kPackingSpheres];
  float radii[kPackingSpheres];
  PackingColumns() {
    for (int k = 0; k < kPackingSpheres; ++k) {
      centres[3 * k] = kPacking[k].x;
      centres[3 * k + 1] = kPacking[k].y;
      centres[3 * k + 2] = kPacking[k].z;
      radii[k] = kPacking[k].r;
    }
  }
};
// Built on the first call and kept for the rest of the program, so the pointers taken from it stay
// valid.
const PackingColumns& columns() {
  static const PackingColumns c;
  return c;
}

// Domain cell of a point.
int64_t domain_cell(const double* box, const int32_t* cells, const double* x) {
  int64_t c[3];
  // Cells count from 1, and the min keeps a point on the upper face in the last cell: with 5 cells
  // over 0 to 10, x = 3 gives 2 and x = 10 gives 6, cut to 5. There is no lower bound, so the
  // caller has to reject points outside the box first.
  for (int a = 0; a < 3; ++a)
    c[a] = std::min<int64_t>(cells[a], static_cast<int64_t>((x[a] - box[a]) / (box[3 + a] - box[a]) * cells[a]) + 1);
  return c[0] + cells[0] * ((c[1] - 1) + int64_t{cells[1]} * (c[2] - 1));
}

// Three thermal velocity components.
void thermal_sample(double scale, double* v) {
  for (int a = 0; a < 3; ++a) {
    const float u = draw();
    // One draw gives both sign and size: u = 0.25 gives w = 0.5, entry 50 and a positive
    // component, u = 0.75 the same size with a negative one. Entry 0 is never asked for.
    const float w = 1.0f - 2.0f * u;
    int i = static_cast<int>(100.0f * std::fabs(w));
    if (i < 1) i = 1;
    v[a] = std::copysign(inverf(i) * 1.4494 * scale, static_cast<double>(w));
  }
}

}  // namespace

const float* packing_centres() { return columns().centres; }
const float* packing_radii() { return columns().radii; }

// Decides whether sub-domain f owns point x. Where geometries overlap the latest sub-domain wins,
// so a point inside both 1 and 2 is refused while 1 is filled and kept while 2 is.
bool keep_point(const Fill& f, const double* x) {
  for (int a = 0; a < 3; ++a)
    if (x[a] < f.box[a] || x[a] > f.box[3 + a]) return false;
  const Tables& t = tables();
  const int64_t ncell = int64_t{t.cells[0]} * t.cells[1] * t.cells[2];
  const int64_t c = domain_cell(f.box, t.cells, x);
  const auto marked = [&](int32_t ordinal) {
    // The map holds one block of ncell marks per sub-domain: with 1000 cells, ordinal 2 and cell 5
    // read index 1004. An index outside the map counts as unmarked.
    const int64_t at = (ordinal - 1) * ncell + c - 1;
    return at >= 0 && at < static_cast<int64_t>(t.cell_map.size()) && t.cell_map[static_cast<size_t>(at)] != 0;
  };
  if (f.sparse && !marked(f.ordinal)) return false;
  if (f.geo_kind != 0) {
    int inside = 0;
    geometry_inside(x, f.geo, f.geo_kind, inside, 0.0);
    if (inside == 0) return false;
  }
  for (int32_t o = f.ordinal + 1; o <= static_cast<int32_t>(t.sub.size()); ++o) {
    const SubCommand& later = t.sub[static_cast<size_t>(o - 1)];
    // The mark is the cheap test: the geometry of a later sub-domain is only evaluated in cells
    // marked for it.
    if (later.geo_kind == 0 || !marked(o)) continue;
    int inside = 0;
    geometry_inside(x, later.geo, later.geo_kind, inside, 0.0);
    if (inside != 0) return false;
  }
  return true;
}

// Each pass lays tiles of edge L over the fill box, writes the accepted centres into the slots
// from f.first on, and corrects L from the count. A later pass overwrites the earlier one, so the
// slots hold the last pass only.
int32_t fill_random_packing(Fill& f) {
  const KindParams& p = f.p;
  const int32_t kind = f.cmd->kind;
  const float* cen = packing_centres();
  const float* rad = packing_radii();
  double Vp = 0.0;
  // Vp is the sphere volume of a tile of edge 1 with the table's own radii; V1 is the same with
  // every sphere given the first radius.
  for (int k = 0; k < kPackingSpheres; ++k) Vp += static_cast<double>(rad[k]) * rad[k] * rad[k];
  Vp *= 12.566370614359172 / 3.0;
  const double r1 = rad[0];
  const double V1 = 12.566370614359172 / 3.0 * r1 * r1 * r1 * kPackingSpheres;
  // First guess of the edge, aiming at 99 % of N: for N = 20000 and V = 1.98 the volume is worth
  // 1.98 tiles, so L0 = 1.
  const double L0 = std::cbrt(f.V / (f.N * 0.99 / 10000.0));
  // sigma scales L0, and lower and upper bracket it. A larger tile means fewer particles.
  double sigma = 1.0, lower = 0.1, upper = 10.0;
  float q = 0.0f;
  int pass = 0;
  bool overflow = false;
  const int32_t c12 = block(1) + block(2);
  auto coord = db_segment(ip_pdomain_coord);
  auto ini = db_segment(ip_pdomain_ini_coord);
  auto radius = db_segment(ip_pdomain_rad);
  auto mass = db_segment(ip_pdomain_mass);
  auto velo = db_segment(ip_pdomain_velo);
  auto leak = db_segment(ip_pdomain_leak);
  auto active = db_segment(ip_pdomain_active);
  auto xi = db_segment(ip_pdomain_xi);
  auto eint = db_segment(ip_pdomain_eint);
  auto edet = db_segment(ip_pdomain_edet);
  auto cinit = db_segment(ip_pdomain_cinit);
  auto reactant = db_segment(ip_pdomain_reactant);
  auto oxygen = db_segment(ip_pdomain_oxygen);
  auto relrate = db_segment(ip_pdomain_relrate);
  auto threshold = db_segment(ip_pdomain_threshold);
  auto vdet = db_segment(ip_pdomain_vdet);
  auto soil = db_segment(ip_pdomain_cmat_soil);
  const int32_t c3 = block(3);
  // Without a molar mass the thermal speed is zero, which avoids the division.
  const double thermal = p.Mair > 0.0 ? std::sqrt(p.R * p.T / p.Mair) : 0.0;
  const double Fl = length_factor();
  double sr = 0.0, L = L0;
  for (int total = 0; total < 20; ++total) {
    // As long as no pass has overflowed, 98 % of N is enough to stop. After an overflow the loop
    // runs at least 18 passes and then ends on a count below N, or after 20 passes.
    if (!overflow) {
      if (q >= 0.98f || pass > 17) break;
    } else if (pass > 17 && q < 1.0f) {
      break;
    }
    // Every slot starts as leaked and only a placed particle clears its flag, so slots left empty,
    // or filled by an earlier pass, are skipped by loops that test leak, such as those of the
    // frame output.
    for (int32_t k = f.first; k < f.first + f.N; ++k) leak(k) = 1;
    f.largest_radius = 0.0;
    L = sigma * L0;
    // Chosen so that the spheres of one tile fill the fraction F of L cubed; for explosive the
    // volume counts every sphere with the first radius.
    sr = std::cbrt(p.F / (kind == kExplosive ? V1 : Vp)) * L;
    const float X = f.fill_hi[0] - f.fill_lo[0], Y = f.fill_hi[1] - f.fill_lo[1], Z = f.fill_hi[2] - f.fill_lo[2];
    // The extra tile covers the remainder: a length of 2.5 with L = 1 takes 3 tiles. Centres
    // beyond the sub-domain are dropped by keep_point.
    const int64_t nx = static_cast<int64_t>(std::floor(X / L)) + 1, ny = static_cast<int64_t>(std::floor(Y / L)) + 1,
                  nz = static_cast<int64_t>(std::floor(Z / L)) + 1;
    int64_t found = 0;
    if (nx >= 1 && Y >= 0.0f) {
      for (int64_t ix = 1; ix <= nx; ++ix)
        for (int64_t iy = 0; iy < ny; ++iy)
          for (int64_t iz = 0; iz < nz; ++iz)
            for (int k = 0; k < kPackingSpheres; ++k) {
              const double x[3] = {f.fill_lo[0] + (ix - 1) * L + L * cen[3 * k], f.fill_lo[1] + iy * L + L * cen[3 * k + 1],
                                   f.fill_lo[2] + iz * L + L * cen[3 * k + 2]};
              if (!keep_point(f, x)) continue;
              ++found;
              // Surplus centres are counted but not stored, since a write would run past the
              // sub-domain's slots. The full count is what tells the correction below how far off
              // the tile is.
              if (found > f.N) {
                overflow = true;
                continue;
              }
              const int32_t s = f.first + static_cast<int32_t>(found) - 1;
              const double r = sr * rad[k];
              for (int a = 0; a < 3; ++a) {
                coord(4LL * (s - 1) + 1 + a) = static_cast<float>(x[a]);
                ini(3LL * (s - 1) + 1 + a) = static_cast<float>(x[a]);
              }
              coord(4LL * (s - 1) + 4) = static_cast<float>(r);
              radius(s) = static_cast<float>(r);
              mass(s) = static_cast<float>(p.m);
              velo(4LL * (s - 1) + 4) = static_cast<float>(p.m);
              leak(s) = 0;
              for (int j = 1; j <= 5; ++j) edet(5LL * (s - 1) + j) = 0.0f;
              if (kind == kGas) {
                double v[3];
                thermal_sample(thermal, v);
                for (int a = 0; a < 3; ++a) velo(4LL * (s - 1) + 1 + a) = static_cast<float>(v[a]);
                eint(s) = static_cast<float>(0.5 * p.m * p.xi * (v[0] * v[0] + v[1] * v[1] + v[2] * v[2]));
                xi(s) = static_cast<float>(p.xi);
                active(s) = 1;
                oxygen(s) = static_cast<float>(p.m * p.xO);
                f.largest_radius = std::max(f.largest_radius, r);
              } else if (kind == kExplosive) {
                // Explosive starts at rest; the sampled velocity and its energy wait in edet
                // instead of velo and eint.
                double d[3];
                thermal_sample(thermal, d);
                xi(s) = static_cast<float>(p.xi);
                for (int a = 0; a < 3; ++a) {
                  velo(4LL * (s - 1) + 1 + a) = 0.0f;
                  edet(5LL * (s - 1) + 1 + a) = static_cast<float>(d[a]);
                }
                eint(s) = 0.0f;
                edet(5LL * (s - 1) + 4) = static_cast<float>(0.5 * p.m * p.xi * (d[0] * d[0] + d[1] * d[1] + d[2] * d[2]));
                // The third word starts at 1, from which the frame output gets a released fraction
                // of 1 - 1 = 0.
                const float ci[5] = {static_cast<float>(f.cmd->r[3]), static_cast<float>(p.cD), 1.0f,
                                     static_cast<float>(r), static_cast<float>(sr * r1)};
                for (int j = 0; j < 5; ++j) cinit(5LL * (s - 1) + 1 + j) = ci[j];
                reactant(s) = static_cast<float>(p.er * p.m / p.rho);
                oxygen(s) = static_cast<float>(p.rho * p.orr / std::max(p.er, 1e-20));
                relrate(s) = static_cast<float>(std::min(p.qr, 1.0));
                // The energy 0.5 m xi v² at the mean square speed 3 R Tr / M.
                threshold(s) = static_cast<float>(3.0 * p.R * p.Tr / p.M * 0.5 * p.m * p.xi);
                vdet(s) = static_cast<float>(p.D);
                f.largest_radius = std::max(f.largest_radius, sr * r1);
              } else {
                for (int a = 0; a < 3; ++a) velo(4LL * (s - 1) + 1 + a) = 0.0f;
                eint(s) = 0.0f;
                xi(s) = 0.0f;
                active(s) = 1;
                // Soil data is stored by property, c3 words each, and counted from the first
                // grain: with c12 = 1000 and c3 = 500, slot 1001 uses words 1, 501, 1001 and 1501.
                const int32_t j = s - c12;
                const double kp = p.k * L / Fl;
                soil(j) = static_cast<float>(kp);
                soil(c3 + j) = static_cast<float>(p.mu);
                soil(2LL * c3 + j) = static_cast<float>(2.0 * p.zeta * std::sqrt(p.m * kp));
                soil(3LL * c3 + j) = static_cast<float>(p.cap);
                f.largest_radius = std::max(f.largest_radius, r);
              }
            }
    }
    f.count = static_cast<int32_t>(std::min<int64_t>(found, INT32_MAX));
    q = static_cast<float>(found) / static_cast<float>(f.N);
    if (q < 1.0f) upper = std::min(upper, sigma);
    if (q > 1.0f) lower = std::max(lower, sigma);
    // The count goes with 1 / L cubed, so the cube root of q corrects the edge: q = 1.331 enlarges
    // it by 1.1. A step that leaves the bracket is replaced by its midpoint.
    sigma = sigma * std::cbrt(static_cast<double>(q));
    if (sigma < lower || sigma > upper) sigma = 0.5 * (lower + upper);
    ++pass;
  }
  f.tile = L;
  // The particles placed carry the sub-domain's whole mass: the passes stop
  // once they place 98 % of N, and the slots left would take their share of
  // rho V with them. What the mass sets (energies, reactant, release
  // threshold, grain damping) follows it.
  const int32_t placed = std::min(f.count, f.N);
  if (placed >= 1 && placed < f.N) {
    const double ratio = static_cast<double>(f.N) / placed;
    // p refers to f.p, so every p.m below already reads the new mass. With rho V = 10 and 98
    // particles placed of 100, each carries 10 / 98.
    f.p.m = p.rho * f.V / placed;
    for (int32_t s = f.first; s < f.first + placed; ++s) {
      mass(s) = static_cast<float>(p.m);
      velo(4LL * (s - 1) + 4) = static_cast<float>(p.m);
      if (kind == kGas) {
        // Scaled rather than sampled again: the velocities stay, and the energy is linear in the
        // mass.
        eint(s) = static_cast<float>(eint(s) * ratio);
        oxygen(s) = static_cast<float>(p.m * p.xO);
      } else if (kind == kExplosive) {
        edet(5LL * (s - 1) + 4) = static_cast<float>(edet(5LL * (s - 1) + 4) * ratio);
        reactant(s) = static_cast<float>(p.er * p.m / p.rho);
        threshold(s) = static_cast<float>(3.0 * p.R * p.Tr / p.M * 0.5 * p.m * p.xi);
      } else {
        const int32_t j = s - c12;
        soil(2LL * c3 + j) = static_cast<float>(2.0 * p.zeta * std::sqrt(p.m * (p.k * L / Fl)));
      }
    }
  }
  if (f.geo_kind == 6 && std::lround(f.cmd->r[1]) == 1) {
    const int32_t placed = std::min(f.count, f.N);
    particle_to_element_and_parloc(f.first, placed, static_cast<int32_t>(std::lround(f.geo[0])));
  }
  // The number of centres found, which can exceed N; the slots filled are the smaller of the two.
  return f.count;
}

// N in the deck is the grain count passed in, while one component is written per filled slot,
// numbered by its particle slot.
void write_grain_deck(int32_t ordinal, int32_t record, int32_t grains, int32_t first, int32_t filled) {
  if (grains < 1) return;
  std::string name = "grains_" + std::to_string(ordinal) + ".k";
  if (name.size() > 20) name.resize(20);
  // Written into the output folder, never over an input of the run.
  const std::string path = korvane::output_path(name);
  if (korvane::is_input_deck(path)) stop(kSubContext + kSoil, record, title_lines(kSub, record) + 1, 7, 966);
  std::FILE* out = korvane::create_result_file(path.c_str(), "w");
  if (!out) stop(kSubContext + kSoil, record, title_lines(kSub, record) + 1, 7, 966);
  const auto coord = db_segment(ip_pdomain_coord);
  const auto radius = db_segment(ip_pdomain_rad);
  auto line = [&](const std::string& s) { std::fprintf(out, "%s\n", s.c_str()); };
  line(korvane::fortran_write("(a18)", std::string("*PARAMETER_DEFAULT")));
  line(korvane::fortran_write("(a4,i8)", std::string("N = "), grains));
  // The first grain's radius becomes the parameter R that every component refers to.
  line(korvane::deck_write("(a4,e10.3)", std::string("R = "), static_cast<double>(radius(first))));
  for (int32_t s = first; s < first + filled; ++s) {
    line(korvane::fortran_write("(a17)", std::string("*COMPONENT_SPHERE")));
    line(korvane::fortran_write("(i8,a1,i8,a6)", s, std::string(","), int32_t{1}, std::string(", [%N]")));
    line(korvane::deck_write("(e10.3,a1,e10.3,a1,e10.3,a6)", static_cast<double>(coord(4LL * (s - 1) + 1)),
                             std::string(","), static_cast<double>(coord(4LL * (s - 1) + 2)), std::string(","),
                             static_cast<double>(coord(4LL * (s - 1) + 3)), std::string(", [%R]")));
  }
  line(korvane::fortran_write("(a4)", std::string("*END")));
  // Closing flushes the buffered lines, so a full disk may show only here.
  if (std::fclose(out) != 0) stop(kSubContext + kSoil, record, title_lines(kSub, record) + 1, 7, 966);
}

}  // namespace pdomain
