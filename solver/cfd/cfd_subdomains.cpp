// *CFD_GAS and *CFD_HE on the gas grid: gases and explosives fill the cells
// inside their geometries in increasing command id; a later one overwrites
// (gas) or mixes into (explosive, by the covered fraction) what an earlier
// one left. With the E2C flag and a part geometry the material goes to the
// part's record instead, for its elements that turn into gas.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "solver/cfd/cfd_grid.h"
#include "solver/cfd/cfd_internal.h"
#include "solver/cfd/cfd_materials.h"
#include "solver/deck/keyword.h"
#include "solver/geometry/primitive.h"
#include "solver/prep/preprocess.h"
#include "solver/report/echo_fields.h"
#include "solver/report/error.h"
#include "solver/report/info.h"
#include "solver/store/database.h"
#include "solver/store/database_functions.h"
#include "solver/store/globals.h"

namespace gasgrid {

namespace {

using korvane::echo_fields::echo_c;
using korvane::echo_fields::echo_i;
using korvane::echo_fields::echo_r;
using korvane::echo_fields::trimmed;

// Constants of one explosive.
struct Explosive {
  // omega, e0 and the other energies are per unit volume of unreacted explosive where they are
  // used below; name is echoed only when material is false, since a material is echoed by
  // material_id instead.
  double rho0 = 0, A = 0, B = 0, R1 = 0, R2 = 0, omega = 0, e0 = 0, D = 0, eab = 0, tab = 0, cv = 0;
  double w63 = 0, w64 = 0, w65 = 0;
  const char* name = "USER";
  bool material = false;
  int32_t material_id = 0;
};

// omega is gamma minus one, so the pressure of a cell is omega times its energy per volume e0.
struct Gas {
  double rho = 0, omega = 0, e0 = 0, cv = 0, b = 0;
};

struct Report {
  double volume = 0;
};

double default_cv() { return kAirHeatCapacity * unit_heat_capacity(); }

// The code picks the source: -1 reads the constants from the command, -2 takes the ambient state
// of the grid, and any other negative code gives the nearly empty gas. Zero and positive codes are
// refused.
Gas gas_of(const Definition& d) {
  const auto rd = db_segment(ip_cfd_rdata);
  Gas g;
  if (d.code >= 0) korvane::error0(d.keyword(), d.record, d.line(2), 1, 293, 1);
  if (d.code == -1) {
    // The command gives gamma, the grid stores gamma minus one: 1.4 becomes 0.4. A gamma below 1
    // would make the pressure negative, hence the check that follows.
    g.rho = d.real[0], g.omega = d.real[1] - 1.0, g.e0 = d.real[2], g.cv = d.real[3], g.b = d.real[4];
    if (g.omega < 0.0) korvane::error0(d.keyword(), d.record, d.line(3), 2, 171, 1);
    if (g.cv == 0.0) g.cv = default_cv();
  } else if (d.code == -2) {
    // The factor 2.5 is 1 / 0.4, so omega * e0 gives back exactly the ambient pressure.
    g.rho = rd(rw::rho_amb), g.omega = 0.4, g.e0 = 2.5 * rd(rw::p_amb), g.cv = default_cv(), g.b = 0.0;
  } else {
    // Empty: the density of a cell the grid leaves without gas.
    g.rho = rd(rw::rho_amb) / 1.2 * 1e-6, g.omega = 0.0, g.e0 = 0.0, g.cv = 0.0, g.b = 0.0;
  }
  return g;
}

// Constants come from the command (-1), the built-in table (below -1) or a material (positive
// code). Each call also writes them to the shared words of ip_cfd_rdata, so after all definitions
// those words describe the explosive with the highest command id.
Explosive explosive_of(const Definition& d) {
  auto rd = db_segment(ip_cfd_rdata);
  Explosive x;
  if (d.code == 0) korvane::error0(d.keyword(), d.record, d.line(2), 1, 128, 1);
  const double fd = unit_density(), fp = unit_pressure(), fv = unit_velocity();
  if (d.code == -1) {
    x.rho0 = d.real[0], x.A = d.real[1], x.B = d.real[2], x.R1 = d.real[3], x.R2 = d.real[4];
    x.omega = d.real[5], x.e0 = d.real[6], x.D = d.real[7], x.eab = d.real[8], x.tab = d.real[9];
    x.cv = d.real[10];
    // Stored before the default is filled in, so a zero stays zero here. Built-in and material
    // explosives that follow in id order read this word as their own heat capacity.
    rd(rw::he_cv) = static_cast<float>(x.cv);
    // The command does not supply these three, so they are taken from the shared words as they
    // stand and written back unchanged at the end.
    x.w63 = rd(63), x.w64 = rd(64), x.w65 = rd(65);
  } else if (d.code < -1) {
    const BuiltinExplosive* b = builtin_explosive(d.code);
    if (b == nullptr) korvane::error0(d.keyword(), d.record, d.line(2), 1, 128, 1);
    x.name = b->name;
    // Table values are scaled to the units of the model; R1, R2 and omega have no dimension and
    // are not. eab, tab, w63, w64 and w65 stay zero for a built-in explosive.
    x.rho0 = b->rho0 * fd, x.A = b->A * fp, x.B = b->B * fp, x.R1 = b->R1, x.R2 = b->R2, x.omega = b->omega;
    x.e0 = b->e0 * fp, x.D = b->D * fv;
    x.cv = rd(rw::he_cv);
  } else {
    int32_t mid = d.code, gid = 0;
    // The include transform of the file that held the command.
    const int32_t transform = preprocess::record_int(kDefinitionKeyword, 3, d.record);
    // The offset must be applied before the lookup, because materials are registered under their
    // shifted ids. The messages still show the number as written in the command.
    if (transform != 0) keyword::include_transform_id_off2(mid, gid, transform);
    const int32_t m = mat_u2i(mid);
    if (m == 0) korvane::error1(d.keyword(), d.record, d.line(2), 1, 3, 1, d.code, 0, 0);
    if (mat_type(m) != 71) korvane::error1(d.keyword(), d.record, d.line(2), 1, 319, 1, d.code, 0, 0);
    const auto parm = db_segment(ip_mat_parm);
    // Each material owns 200 consecutive words counted from 1: word 1 of material 2 is parm(201).
    auto P = [&](int k) { return parm(200 * int64_t{m - 1} + k); };
    x.material = true;
    x.material_id = d.code;
    x.rho0 = P(1), x.A = P(15), x.B = P(16), x.R1 = P(17), x.R2 = P(18), x.omega = P(19), x.e0 = P(20), x.D = P(21);
    x.eab = P(23), x.tab = P(24), x.w63 = P(25), x.w64 = P(26), x.w65 = P(27);
    x.cv = rd(rw::he_cv);
  }
  if (x.cv == 0.0) x.cv = default_cv();
  const double w[8] = {x.rho0, x.A, x.B, x.R1, x.R2, x.omega, x.e0, x.D};
  for (int k = 0; k < 8; ++k) rd(k + 1) = static_cast<float>(w[k]);
  rd(61) = static_cast<float>(x.eab);
  rd(62) = static_cast<float>(x.tab);
  rd(63) = static_cast<float>(x.w63);
  rd(64) = static_cast<float>(x.w64);
  rd(65) = static_cast<float>(x.w65);
  return x;
}

// The geometry of a definition: id 0 fills nothing, an unknown id stops.
bool fetch_geometry(const Definition& d, int& kind, double* data) {
  if (d.geometry == 0) return false;
  // get_geo_data overwrites its id with -1 when the geometry is unknown, so it gets a copy and the
  // message can still name the requested id.
  int id = d.geometry;
  get_geo_data(id, kind, data, 0);
  if (id == -1) korvane::error1(d.keyword(), d.record, d.line(2), 2, 5, 1, d.geometry, 0, 0);
  return true;
}

bool inside(const double* p, const double* g, int kind) {
  int in = 0;
  geometry_inside(p, g, kind, in, 0.0);
  return in != 0;
}

// Part records of a definition with the E2C flag and a part geometry.
void part_record(const Definition& d, int kind, const double* g, const Gas* gas, const Explosive* x) {
  // Only a geometry of kind 6 names a part. With other kinds nothing is stored, and the caller
  // does not fill grid cells either.
  if (kind != 6) return;
  // The geometry data are doubles; rounding recovers the integer part id before it is converted to
  // the internal one.
  const int32_t part = part_u2i(static_cast<int32_t>(std::lround(g[0])), 0);
  if (part == 0) return;
  auto pr = db_segment(ip_part_rdata);
  auto W = [&](int k) -> double& { return pr(1000 * int64_t{part - 1} + k); };
  if (gas) {
    // Word 300 tells which layout follows: 1 for a gas, 2 for an explosive. The constant b of a
    // gas is not passed on.
    W(300) = 1.0, W(301) = gas->rho, W(302) = gas->omega, W(303) = gas->e0, W(304) = gas->cv;
  } else {
    W(300) = 2.0;
    const double v[8] = {x->rho0, x->A, x->B, x->R1, x->R2, x->omega, x->e0, x->D};
    for (int k = 0; k < 8; ++k) W(301 + k) = v[k];
    for (int k = 0; k < 7; ++k) W(322 + k) = d.real[16 + k];
  }
}

}  // namespace

void apply_sub_domains() {
  const int32_t count = definition_count();
  std::vector<Definition> defs;
  for (int32_t r = 1; r <= count; ++r) {
    Definition d = definition(r);
    if (d.id > 0) defs.push_back(d);
  }
  // A stable sort keeps commands with equal ids in input order, which matters because the result
  // in overlapping regions depends on the sequence.
  std::stable_sort(defs.begin(), defs.end(), [](const Definition& a, const Definition& b) { return a.id < b.id; });
  const Grid g = grid();
  const int64_t n = g.cells;
  const double V = g.volume();
  // For each cell, the 1-based position of the definition that touched it last (0 for none) and
  // the explosive fraction it left. Only the volumes in the echo use them.
  std::vector<int32_t> last(static_cast<size_t>(n), 0);
  std::vector<float> fraction(static_cast<size_t>(n), 0.0f);
  auto dens = db_segment(ip_cfd_densg), enrg = db_segment(ip_cfd_enrg), ohm = db_segment(ip_cfd_ohm);
  auto pres = db_segment(ip_cfd_pres), eta = db_segment(ip_cfd_eta), eoff = db_segment(ip_cfd_eoff);
  auto prop = db_segment(ip_cfd_prop), edet = db_segment(ip_cfd_edet), vdet = db_segment(ip_cfd_vdet);
  const auto rd = db_segment(ip_cfd_rdata);
  const float pamb = rd(rw::p_amb);
  std::vector<Gas> gases(defs.size());
  std::vector<Explosive> explosives(defs.size());
  const float wmax = std::max({g.d[0], g.d[1], g.d[2]}), wmin = g.h();
  for (size_t q = 0; q < defs.size(); ++q) {
    const Definition& d = defs[q];
    const int32_t mark = static_cast<int32_t>(q + 1);
    int kind = 0;
    double geo[16] = {};
    const bool has_geometry = fetch_geometry(d, kind, geo);
    // Constants are evaluated even without a geometry, since the echo prints them and explosive_of
    // updates the shared words.
    if (d.kind == 1)
      gases[q] = gas_of(d);
    else
      explosives[q] = explosive_of(d);
    if (!has_geometry) continue;
    if (d.e2c == 1) {
      part_record(d, kind, geo, d.kind == 1 ? &gases[q] : nullptr, d.kind == 2 ? &explosives[q] : nullptr);
      continue;
    }
    float blo[3], bhi[3];
    get_geo_bounds(geo, kind, blo, bhi, 0);
    int64_t range[3][2];
    for (int a = 0; a < 3; ++a) {
      // The box is widened by one cell on each side, so cells that are only partly covered are
      // visited, then clipped to the grid.
      range[a][0] = std::max<int64_t>(1, g.index(a, static_cast<double>(blo[a]) - g.d[a]));
      range[a][1] = std::min<int64_t>(g.n[a], g.index(a, static_cast<double>(bhi[a]) + g.d[a]));
    }
    const double side = std::min({double(bhi[0]) - blo[0], double(bhi[1]) - blo[1], double(bhi[2]) - blo[2]});
    const double box_volume = (double(bhi[0]) - blo[0]) * (double(bhi[1]) - blo[1]) * (double(bhi[2]) - blo[2]);
    int ns = 10;
    // Small charges need finer sampling: with g.h() = 10 and a box of 4 x 4 x 4 the ratio 2.5 is
    // cut to 2, giving 200 points per axis. A ratio below 1 is cut to 0 and leaves 10. The guard
    // avoids dividing by zero for a flat box.
    if (box_volume > 0.0) ns = std::max(10, 100 * static_cast<int>(wmin / std::cbrt(box_volume)));
    for (int64_t k = range[2][0]; k <= range[2][1]; ++k)
      for (int64_t j = range[1][0]; j <= range[1][1]; ++j)
        for (int64_t i = range[0][0]; i <= range[0][1]; ++i) {
          const double x[3] = {g.centre(0, i), g.centre(1, j), g.centre(2, k)};
          const int64_t c = g.at(i, j, k);
          const size_t s = static_cast<size_t>(c - 1);
          if (d.kind == 1) {
            // A gas takes the whole cell or nothing, decided by the cell centre alone.
            if (!inside(x, geo, kind)) continue;
            const Gas& gs = gases[q];
            dens(c) = static_cast<float>(gs.rho), enrg(c) = static_cast<float>(gs.e0);
            ohm(c) = static_cast<float>(gs.omega);
            pres(c) = static_cast<float>(gs.omega * gs.e0);
            eta(c) = 0.0f, eoff(c) = 0.0f;
            // prop holds planes of n values each, so plane p of cell c is at p * n + c, with c
            // counted from 1.
            prop(11 * n + c) = static_cast<float>(gs.b);
            prop(12 * n + c) = static_cast<float>(gs.cv);
            last[s] = mark;
            fraction[s] = 0.0f;
            continue;
          }
          // Covered fraction of the cell.
          int corners = 0;
          // The three bits of m choose the side along x, y and z: m = 5 is the corner at high x,
          // low y, high z.
          for (int m = 0; m < 8; ++m) {
            const double p[3] = {x[0] + ((m & 1) ? 0.5 : -0.5) * g.d[0], x[1] + ((m & 2) ? 0.5 : -0.5) * g.d[1],
                                 x[2] + ((m & 4) ? 0.5 : -0.5) * g.d[2]};
            corners += inside(p, geo, kind) ? 1 : 0;
          }
          double f = 0.0;
          if (corners == 8) {
            // No corner covered is taken as a miss only when the box is wider than two of the
            // largest cell widths in every direction. A smaller body can lie between the corners
            // and has to be sampled.
            f = 1.0;
          } else if (corners == 0 && side > 2.0 * wmax) {
            continue;
          } else {
            int64_t hit = 0;
            for (int a = 1; a <= ns; ++a)
              for (int b = 1; b <= ns; ++b)
                for (int e = 1; e <= ns; ++e) {
                  // Centres the samples in their sub-cells: with ns = 10, o is 5.5 and the points
                  // run from -0.45 to +0.45 of the cell width.
                  const double o = (ns + 1) / 2.0;
                  const double p[3] = {x[0] + (a - o) * g.d[0] / ns, x[1] + (b - o) * g.d[1] / ns,
                                       x[2] + (e - o) * g.d[2] / ns};
                  hit += inside(p, geo, kind) ? 1 : 0;
                }
            // The product is formed in double because ns cubed can exceed the range of int.
            f = static_cast<double>(hit) / (double(ns) * ns * ns);
          }
          if (!(f > 0.0)) continue;
          const Explosive& ex = explosives[q];
          const float ff = static_cast<float>(f);
          // The order of these updates matters: the pressure uses the ohm and enrg already mixed
          // here, and eta divides by the new density.
          ohm(c) = static_cast<float>(ohm(c) * (1.0 - f) + ex.omega * f);
          dens(c) = static_cast<float>(dens(c) * (1.0 - f) + ex.rho0 * f);
          // The explosive's share gets the energy that yields ambient pressure, p / omega; its
          // detonation energy is kept apart in edet and eoff.
          enrg(c) = static_cast<float>(enrg(c) * (1.0 - f) + f * pamb / ex.omega);
          pres(c) = static_cast<float>(pres(c) * (1.0 - f) + f * ohm(c) * enrg(c));
          // Mass fraction of the explosive: rho0 = 1600 at f = 0.5 in gas of density 1.2 gives 800
          // / 800.6, about 0.999.
          eta(c) = static_cast<float>(ex.rho0 * f / dens(c));
          const double planes[13] = {ex.rho0,
                                     1e9 * unit_pressure(),
                                     ex.A,
                                     ex.B,
                                     ex.R1,
                                     ex.R2,
                                     ex.eab / ex.rho0,
                                     ex.w65 != 0.0 ? ex.tab / std::pow(ex.w65, ex.w64) : ex.tab,
                                     ex.w63,
                                     ex.w64,
                                     prop(10 * n + c),
                                     prop(11 * n + c),
                                     ex.cv};
          // Planes 10 and 11 are written back with their own values, so the b of an earlier gas
          // survives; plane 12 takes the explosive's Cv whatever the fraction.
          for (int p = 0; p < 13; ++p) prop(p * n + c) = static_cast<float>(planes[p]);
          edet(c) = static_cast<float>(ex.e0);
          eoff(c) = static_cast<float>(ex.e0 / ex.rho0);
          vdet(c) = static_cast<float>(ex.D);
          last[s] = mark;
          fraction[s] = ff;
        }
  }
  // Afterburn energy of the whole grid.
  {
    double s = 0.0;
    // Plane 6 is eab / rho0 and dens * eta is rho0 * f, so each cell adds eab * f. Cells later
    // overwritten by a gas have eta = 0 and drop out.
    for (int64_t c = 1; c <= n; ++c) s += static_cast<double>(prop(6 * n + c)) * dens(c) * eta(c);
    auto r = db_segment(ip_cfd_rdata);
    r(rw::afterburn) = static_cast<float>(V * s);
  }
  if (defs.empty()) return;
  korvane::write_iinfo("[ CFD SUB-DOMAINS ]", 0, 19, 0);
  korvane::write_blank();
  for (size_t q = 0; q < defs.size(); ++q) {
    const Definition& d = defs[q];
    double filled = 0.0;
    for (int64_t c = 0; c < n; ++c)
      if (last[static_cast<size_t>(c)] == static_cast<int32_t>(q + 1))
        filled += d.kind == 1 ? 1.0 - fraction[static_cast<size_t>(c)] : fraction[static_cast<size_t>(c)];
    // A cell counts only for the definition that touched it last, so overlaps reduce the volume of
    // earlier ones. E2C definitions mark no cells and echo zero volume, mass and energy.
    const double volume = V * filled;
    std::string title;
    int32_t nonblank = 0;
    korvane::set_title(d.title, title, nonblank, 160);
    echo_c("  Material type", d.kind == 1 ? "gas" : "explosive");
    echo_i("  COMMAND ID", d.id);
    echo_c("  TITLE", trimmed(title));
    echo_i("  Geometry ID", d.geometry);
    double density = 0, e0 = 0;
    if (d.kind == 1) {
      const Gas& gs = gases[q];
      density = gs.rho, e0 = gs.e0;
      echo_r("  Density", gs.rho);
      echo_r("  gamma", d.code == -2 ? 1.4 : gs.omega + 1.0);
      echo_r("  e0", gs.e0);
      if (gs.cv > 0.0) {
        echo_r("  Cv", gs.cv);
      } else {
        echo_c("  Cv", "not defined");
      }
      echo_r("  b", gs.b);
    } else {
      const Explosive& x = explosives[q];
      // eab enters the echoed internal energy only when the constants come from the command
      // itself.
      density = x.rho0, e0 = x.e0 + (d.code == -1 ? x.eab : 0.0);
      echo_c("  E2C", d.e2c == 1 ? "yes" : "no");
      if (x.material) {
        echo_i("  Material ID", x.material_id);
      } else {
        echo_c("  Explosive type", x.name);
        echo_r("  Density", x.rho0);
        echo_r("  A", x.A);
        echo_r("  B", x.B);
        echo_r("  R1", x.R1);
        echo_r("  R2", x.R2);
        echo_r("  ohm", x.omega);
        echo_r("  e0", x.e0);
        echo_r("  D", x.D);
        echo_r("  eab", x.eab);
        echo_r("  tab", x.tab);
        echo_r("  Cv", x.cv);
      }
    }
    echo_r("  Volume", volume);
    echo_r("  Mass", density * volume);
    echo_r("  Internal energy", e0 * volume);
    korvane::write_blank();
  }
}

}  // namespace gasgrid
