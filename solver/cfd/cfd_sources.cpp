// *CFD_STATE and *CFD_SOURCE: regions of gas cells (inside a geometry or a
// sphere) held at a density and an internal energy per unit volume that
// follow two curves of time, or fed with mass and energy at the rates two
// curves give. The cell lists are made once at set-up; after every gas step
// the host's copy of the grid is changed and goes back to the engine. What
// the regions put into the gas or take out of it enters the energy balance
// as energy handed to the grid from outside the flow.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "gpu/include/gpu/gpu_entry.h"
#include "solver/cfd/cfd_grid.h"
#include "solver/cfd/cfd_internal.h"
#include "solver/geometry/primitive.h"
#include "solver/prep/preprocess.h"
#include "solver/report/echo_fields.h"
#include "solver/report/error.h"
#include "solver/report/info.h"
#include "solver/store/database.h"
#include "solver/store/database_functions.h"
#include "solver/store/globals.h"
#include "solver/util/curve.h"

namespace gasgrid {

namespace {

using korvane::echo_fields::echo_c;
using korvane::echo_fields::echo_i;
using korvane::echo_fields::echo_r;
using korvane::echo_fields::trimmed;
using preprocess::record_int;
using preprocess::record_real;
using preprocess::records;

constexpr int kIdataWidth = 20, kRdataWidth = 20;
// Real 10 of the first command: the energy the last application handed.
constexpr int kPending = 10;

int64_t I(int32_t command, int k) { return int64_t{kIdataWidth} * (command - 1) + k; }
int64_t R(int32_t command, int k) { return int64_t{kRdataWidth} * (command - 1) + k; }

// Deck lines of record r: the title (when given) comes first.
int32_t line_of(int32_t r, int32_t data_line) {
  const std::string t = preprocess::record_text(kSourceKeyword, 1, 160, r);
  return data_line + (t.find_first_not_of(' ') != std::string::npos ? 1 : 0);
}

// One pass over the commands, states first and sources after, each kind in
// deck order. Pass 1 counts the cells and writes the report; pass 2 lists
// them.
int64_t region_pass(int pass) {
  const int32_t n = records(kSourceKeyword);
  const Grid g = grid();
  auto sid = db_segment(ip_cfd_source_idata);
  auto srd = db_segment(ip_cfd_source_rdata);
  int64_t count = 0;
  for (int32_t kind = 1; kind <= 2; ++kind) {
    bool first = true;
    for (int32_t r = 1; r <= n; ++r) {
      if (record_int(kSourceKeyword, 2, r) != kind) continue;
      if (pass == 1 && first) {
        korvane::write_iinfo(kind == 1 ? "[ CFD STATE ]" : "[ CFD SOURCE ]", 0, kind == 1 ? 13 : 14, 0);
        korvane::write_blank();
      }
      first = false;
      const int32_t id = record_int(kSourceKeyword, 1, r), ca = record_int(kSourceKeyword, 3, r);
      const int32_t cb = record_int(kSourceKeyword, 4, r), geometry = record_int(kSourceKeyword, 5, r);
      double xc[3], radius, cv, gamma;
      for (int a = 0; a < 3; ++a) xc[a] = record_real(kSourceKeyword, 1 + a, r);
      radius = record_real(kSourceKeyword, 4, r);
      cv = record_real(kSourceKeyword, 5, r);
      gamma = record_real(kSourceKeyword, 6, r);
      const int32_t ctx = 9200 + kind;  // names the command in messages
      int gkind = 0;
      double geo[16] = {};
      if (geometry != 0) {
        int gid = geometry;
        get_geo_data(gid, gkind, geo, 0);
        if (gid == -1) korvane::error1(ctx, r, line_of(r, 3), 1, 5, 1, geometry, 0, 0);
      }
      const int32_t ia = curve_u2i(ca, 0), ib = curve_u2i(cb, 0);
      if (ca == 0 || ia == 0) korvane::error1(ctx, r, line_of(r, 2), 7, 10, 1, ca, 0, 0);
      if (cb == 0 || ib == 0) korvane::error1(ctx, r, line_of(r, 2), 8, 10, 1, cb, 0, 0);
      // A gas law needs gamma above 1 (a pressure factor above 0).
      if (!(gamma > 1.0)) korvane::error0(ctx, r, line_of(r, 2), 6, 171, 1);
      if (radius < 0.0) korvane::error0(ctx, r, line_of(r, 2), 4, 171, 1);
      sid(I(r, 1)) = id;
      sid(I(r, 2)) = kind;
      sid(I(r, 3)) = ia;
      sid(I(r, 4)) = ib;
      sid(I(r, 5)) = static_cast<int32_t>(count + 1);
      for (int a = 0; a < 3; ++a) srd(R(r, 1 + a)) = xc[a];
      srd(R(r, 4)) = radius;
      srd(R(r, 5)) = cv;
      srd(R(r, 6)) = gamma - 1.0;
      srd(R(r, 7)) = rglobal(w::start_time);
      auto list = db_segment(ip_cfd_source_list);
      for (int64_t k = 1; k <= g.n[2]; ++k)
        for (int64_t j = 1; j <= g.n[1]; ++j)
          for (int64_t i = 1; i <= g.n[0]; ++i) {
            const double p[3] = {g.centre(0, i), g.centre(1, j), g.centre(2, k)};
            bool in;
            if (geometry != 0) {
              int hit = 0;
              geometry_inside(p, geo, gkind, hit, 0.0);
              in = hit != 0;
            } else {
              const double d[3] = {p[0] - xc[0], p[1] - xc[1], p[2] - xc[2]};
              in = radius >= std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
            }
            if (!in) continue;
            ++count;
            if (pass == 2) list(count) = static_cast<int32_t>(g.at(i, j, k));
          }
      sid(I(r, 6)) = static_cast<int32_t>(count);
      if (pass != 1) continue;
      const std::string title = trimmed(preprocess::record_text(kSourceKeyword, 1, 160, r));
      echo_i("  COMMAND ID", id);
      echo_c("  TITLE", title.empty() ? "-no title-" : title);
      echo_r("  xc", xc[0]);
      echo_r("  yc", xc[1]);
      echo_r("  zc", xc[2]);
      echo_r("  R", radius);
      echo_r("  Cv", cv);
      echo_r("  gamma", gamma);
      echo_i(kind == 1 ? "  Density curve ID" : "  Mass flow rate curve ID", ca);
      echo_i(kind == 1 ? "  Specific energy curve ID" : "  Energy rate curve ID", cb);
      echo_i("  Geometry ID", geometry);
      echo_i("  Number of cells", static_cast<int32_t>(count - sid(I(r, 5)) + 1));
      korvane::write_blank();
    }
  }
  return count;
}

}  // namespace

void init_cfd_sources() {
  const int32_t n = records(kSourceKeyword);
  if (n == 0) return;
  auto id = db_segment(ip_cfd_idata);
  id(iw::regions) = n;
  db_expand_long("ip_cfd_source_idata", 0, int64_t{kIdataWidth} * n, "i");
  db_expand_long("ip_cfd_source_rdata", 0, int64_t{kRdataWidth} * n, "r");
  const int64_t count = region_pass(1);
  db_expand_long("ip_cfd_source_list", 0, count + 1, "i");
  region_pass(2);
}

// States and sources after a gas step, in deck order, on the host arrays.
void cfd_source() {
  const auto idata = db_segment(ip_cfd_idata);
  const int32_t n = idata(iw::regions);
  if (n <= 0) return;
  const Grid g = grid();
  const int64_t cells = g.cells;
  const auto sid = db_segment(ip_cfd_source_idata);
  auto srd = db_segment(ip_cfd_source_rdata);
  const auto list = db_segment(ip_cfd_source_list);
  auto dens = db_segment(ip_cfd_densg), enrg = db_segment(ip_cfd_enrg), pres = db_segment(ip_cfd_pres);
  auto ohm = db_segment(ip_cfd_ohm), prop = db_segment(ip_cfd_prop);
  const auto velo = db_segment(ip_cfd_velo);
  const double t = rglobal(w::time);
  const double V = g.volume();
  // Mixing the injected gas's heat capacity needs the engine's current
  // material planes.
  bool feeds = false;
  for (int32_t r = 1; r <= n; ++r)
    feeds = feeds || ((sid(I(r, 2)) == 2 || srd(R(r, 5)) != 0.0) && sid(I(r, 6)) >= sid(I(r, 5)));
  if (feeds) gpu_cfd_get_database_data_(prop.data());
  double handed = 0.0;
  auto v2 = [&](int64_t c) {
    const int64_t b = 4 * (c - 1);
    return static_cast<double>(velo(b + 1)) * velo(b + 1) + static_cast<double>(velo(b + 2)) * velo(b + 2) +
           static_cast<double>(velo(b + 3)) * velo(b + 3);
  };
  for (int32_t r = 1; r <= n; ++r) {
    const double t_prev = srd(R(r, 7));
    srd(R(r, 7)) = t;
    const int32_t kind = sid(I(r, 2));
    double a = 0.0, b = 0.0;
    load_curve(sid(I(r, 3)), t, a);
    load_curve(sid(I(r, 4)), t, b);
    const int64_t first = sid(I(r, 5)), last = sid(I(r, 6));
    const double wg = srd(R(r, 6));
    if (kind == 1) {
      // A heat capacity given makes the held gas that gas; 0 keeps the cells'.
      const double cv = srd(R(r, 5));
      for (int64_t q = first; q <= last; ++q) {
        const int64_t c = list(q);
        const double before = enrg(c) + 0.5 * dens(c) * v2(c);
        if (cv != 0.0) prop(12 * cells + c) = static_cast<float>(cv);
        ohm(c) = static_cast<float>(wg);
        dens(c) = static_cast<float>(a);
        enrg(c) = static_cast<float>(b);
        pres(c) = static_cast<float>(wg * b);
        handed += (enrg(c) + 0.5 * dens(c) * v2(c) - before) * V;
      }
    } else if (kind == 2) {
      const float dt = static_cast<float>(t - t_prev);
      const double dm = a * dt, dE = b * dt;
      srd(R(r, 8)) += dm;
      srd(R(r, 9)) += dE;
      if (last < first) continue;
      const float Vr = static_cast<float>(last - first + 1) * g.d[0] * g.d[1] * g.d[2];
      const float drho = static_cast<float>(dm / Vr);
      const double de = dE / Vr, cv = srd(R(r, 5));
      for (int64_t q = first; q <= last; ++q) {
        const int64_t c = list(q);
        const float rho = dens(c), rho1 = rho + drho;
        const double before = enrg(c) + 0.5 * rho * v2(c);
        dens(c) = rho1;
        enrg(c) += static_cast<float>(de - 0.5 * drho * v2(c));
        // A cell the source empties keeps its gas constants.
        if (rho1 != 0.0f) {
          ohm(c) = static_cast<float>((ohm(c) * rho + wg * drho) / rho1);
          prop(12 * cells + c) = static_cast<float>((prop(12 * cells + c) * rho + cv * drho) / rho1);
        }
        handed += (enrg(c) + 0.5 * rho1 * v2(c) - before) * V;
      }
    }
  }
  if (feeds) gpu_cfd_set_database_data_(prop.data());
  // The engine sums the gas energies in its step, before these changes: they
  // enter the balance with the sums of the next step.
  rglobal(w::gas_handed_energy) += srd(R(1, kPending));
  srd(R(1, kPending)) = handed;
}

}  // namespace gasgrid
