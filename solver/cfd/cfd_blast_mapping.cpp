// A spherical blast computed in one dimension (*CFD_BLAST_1D writes it as a
// *CFD_BLAST_1D_MAPPING deck) carried onto the gas grid at set-up: every
// cell whose centre lies within the radial range of the table takes the
// density, radial velocity, internal energy and products fraction of the
// row at its radius, with the air and products constants mixed by that
// fraction. The report compares the energies of the table with those that
// reached the grid.
#include <algorithm>
#include <cmath>
#include <span>
#include <string>
#include <vector>

#include "solver/cfd/cfd_grid.h"
#include "solver/cfd/cfd_internal.h"
#include "solver/cfd/cfd_materials.h"
#include "solver/deck/keyword.h"
#include "solver/prep/preprocess.h"
#include "solver/report/echo_fields.h"
#include "solver/report/info.h"
#include "solver/store/database.h"
#include "solver/store/globals.h"

namespace gasgrid {

namespace {

using korvane::echo_fields::echo_c;
using korvane::echo_fields::echo_i;
using korvane::echo_fields::echo_r;
using korvane::echo_fields::trimmed;

struct Row {
  float r, rho, u, E, lambda;
};

// The reals of every record one after another: eleven constants, then the
// rows of five values up to the end marker.
struct Mapping {
  double c[11] = {};
  std::vector<Row> rows;
};

std::vector<Mapping> read_mappings() {
  std::vector<Mapping> out;
  const int32_t n = preprocess::records(kMappingKeyword);
  if (n < 1) return out;
  const auto rk = db_segment(ip_rkey.at(kMappingKeyword));
  int64_t p = 1;
  for (int32_t r = 1; r <= n; ++r) {
    Mapping m;
    for (double& v : m.c) v = p <= rk.size() ? rk(p++) : 0.0;
    while (p <= rk.size() && rk(p) >= -1e10) {
      if (p + 4 > rk.size()) break;
      m.rows.push_back({static_cast<float>(rk(p)), static_cast<float>(rk(p + 1)), static_cast<float>(rk(p + 2)),
                        static_cast<float>(rk(p + 3)), static_cast<float>(rk(p + 4))});
      p += 5;
    }
    // Past the end marker (and anything a short last row left).
    while (p <= rk.size() && rk(p) >= -1e10) ++p;
    ++p;
    out.push_back(std::move(m));
  }
  return out;
}

}  // namespace

void cfd_1d_mapping() {
  const std::vector<Mapping> maps = read_mappings();
  if (maps.empty()) return;
  const Grid g = grid();
  const int64_t n = g.cells;
  auto dens = db_segment(ip_cfd_densg), eta = db_segment(ip_cfd_eta), velo = db_segment(ip_cfd_velo);
  auto enrg = db_segment(ip_cfd_enrg), ohm = db_segment(ip_cfd_ohm), pres = db_segment(ip_cfd_pres);
  auto prop = db_segment(ip_cfd_prop);
  const float cv_default = static_cast<float>(static_cast<double>(static_cast<float>(kAirHeatCapacity)) *
                                              unit_heat_capacity());
  korvane::write_iinfo("[ CFD BLAST 1D MAPPING ]", 0, 24, 0);
  korvane::write_blank();
  for (size_t q = 0; q < maps.size(); ++q) {
    const Mapping& m = maps[q];
    const int32_t r = static_cast<int32_t>(q + 1);
    const double dens_he = m.c[0], A = m.c[1], B = m.c[2], R1 = m.c[3], R2 = m.c[4], ohm_he = m.c[5];
    const double cv_he = m.c[7] != 0.0 ? m.c[7] : cv_default;
    const double ohm_air = m.c[8];
    const double cv_air = m.c[9] != 0.0 ? m.c[9] : cv_default;
    const double b_air = m.c[10];
    double C[3] = {0.0, 0.0, 0.0};
    const int32_t transform = preprocess::record_int(kMappingKeyword, 2, r);
    if (transform != 0) keyword::include_transform_coordinate(C, transform);
    const std::vector<Row>& t = m.rows;
    const size_t N = t.size();
    // The energies of the table: shells between successive radii.
    double K1 = 0.0, I1 = 0.0;
    for (size_t i = 1; i < N; ++i) {
      const double ri = t[i].r, V = 12.566370614356 * ri * ri * (ri - t[i - 1].r);
      const double k = 0.5 * t[i].rho * t[i].u * t[i].u;
      K1 += k * V;
      I1 += (t[i].E - k) * V;
    }
    double ksum = 0.0, isum = 0.0;
    if (N > 0) {
      const double r1 = t.front().r, rN = t.back().r;
      for (int64_t i = 1; i <= g.n[0]; ++i)
        for (int64_t j = 1; j <= g.n[1]; ++j)
          for (int64_t k = 1; k <= g.n[2]; ++k) {
            const double d[3] = {g.centre(0, i) - C[0], g.centre(1, j) - C[1], g.centre(2, k) - C[2]};
            const double rc = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
            if (rc < r1 || rc > rN) continue;
            // Rows taken as equally spaced in radius; a table of one row
            // maps the cells at its radius.
            size_t p = 1;
            if (N > 1 && rN > r1)
              p = std::min<size_t>(N, static_cast<size_t>(static_cast<double>(N) * (rc - r1) / (rN - r1)) + 1);
            const Row& w = t[p - 1];
            const int64_t c = g.at(i, j, k);
            dens(c) = w.rho;
            eta(c) = w.lambda;
            for (int a = 0; a < 3; ++a) velo(4 * (c - 1) + a + 1) = rc > 0.0 ? static_cast<float>(w.u * d[a] / rc) : 0.0f;
            const float ke = 0.5f * w.rho * w.u * w.u, e = w.E - ke;
            enrg(c) = e;
            const double lam = w.lambda;
            ohm(c) = static_cast<float>((1.0 - lam) * ohm_air + lam * ohm_he);
            pres(c) = ohm(c) * e;
            // The products' law reads its reference density and constants
            // whole; a cell of air alone has none. The products come
            // detonated: no afterburn energy is held apart.
            const bool products = w.lambda > 0.0f;
            prop(c) = products ? static_cast<float>(dens_he) : 0.0f;
            prop(n + c) = 0.0f;
            prop(2 * n + c) = products ? static_cast<float>(A) : 0.0f;
            prop(3 * n + c) = products ? static_cast<float>(B) : 0.0f;
            prop(4 * n + c) = products ? static_cast<float>(R1) : 0.0f;
            prop(5 * n + c) = products ? static_cast<float>(R2) : 0.0f;
            prop(6 * n + c) = 0.0f;
            prop(12 * n + c) = static_cast<float>((1.0 - lam) * cv_air + lam * cv_he);
            ksum += ke;
            isum += e;
          }
    }
    const double V = static_cast<double>(g.d[0]) * g.d[1] * g.d[2];
    const std::string title = trimmed(preprocess::record_text(kMappingKeyword, 1, 160, r));
    echo_i("  COMMAND ID", preprocess::record_int(kMappingKeyword, 1, r));
    echo_c("  TITLE", title.empty() ? "-no title-" : title);
    korvane::write_rlist(korvane::report_label("  center coordinate"), std::span<const double>(C, 3), 30, 3);
    echo_r("  dens_he", dens_he);
    echo_r("  A_he", A);
    echo_r("  B_he", B);
    echo_r("  R1_he", R1);
    echo_r("  R2_he", R2);
    echo_r("  ohm_he", ohm_he);
    echo_r("  Cv_he", cv_he);
    echo_r("  ohm_air", ohm_air);
    echo_r("  Cv_air", cv_air);
    echo_r("  b_air", b_air);
    echo_i("  number of cells", static_cast<int32_t>(N));
    echo_r("  Kinetic energy (1D)", K1);
    echo_r("  Internal energy (1D)", I1);
    echo_r("  Kinetic energy (3D)", ksum * V);
    echo_r("  Internal energy (3D)", isum * V);
    korvane::write_blank();
  }
}

}  // namespace gasgrid
