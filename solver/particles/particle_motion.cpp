// *BC_MOTION on a geometry also prescribes the particles that lie inside
// it at set-up: held along the directions of the translational code,
// driven along the directions of its prescription lines with the velocity
// of the line's curve times its scale factor, inside the command's time
// window. Each prescribed particle keeps the position the prescription
// gave it in the previous step (words 6 to 8 of its record, taken from its
// current position when it enters its window, also in the first step), so that what the particle
// step does to it in between does not carry over. The kinetic energy a prescription gives or takes enters the
// energy balance as flux across the domain boundary.
#include <cmath>
#include <vector>

#include "solver/geometry/primitive.h"
#include "solver/particles/particle_internal.h"
#include "solver/particles/particle_motion.h"
#include "solver/store/database_access.h"
#include "solver/store/database_memory.h"
#include "solver/util/curve.h"

namespace pdomain {

namespace {
constexpr int32_t kMotion = 20;
constexpr int32_t kGeometryEntity = 9;
// Reals per particle: scale factors x, y, z, start, end, reference
// position, 1 while the reference holds the previous step's prescription.
constexpr int64_t kRbc = 9;
// Directions held by a translational code (1 X, 2 Y, 3 Z, 4 XY, 5 YZ, 6 ZX, 7 XYZ).
constexpr bool kHeld[8][3] = {{false, false, false}, {true, false, false}, {false, true, false}, {false, false, true},
                              {true, true, false},   {false, true, true},  {true, false, true},  {true, true, true}};
}  // namespace

void init_bc_motion_particle() {
  const int32_t N = particles(), commands = count(kMotion);
  if (N < 1 || commands < 1) return;
  bool any = false;
  for (int32_t k = 1; k <= commands; ++k) any = any || ival(kMotion, 2, k) == kGeometryEntity;
  if (!any) return;
  {
    std::vector<db_expansion> g;
    if (db_segment(ip_pdomain_ibc).count < 3LL * N) g.push_back({"ip_pdomain_ibc", 0, 3LL * N - db_segment(ip_pdomain_ibc).count, 'i'});
    if (db_segment(ip_pdomain_rbc).count < kRbc * N) g.push_back({"ip_pdomain_rbc", 0, kRbc * N - db_segment(ip_pdomain_rbc).count, 's'});
    db_expand_batch(g);
  }
  auto ibc = db_segment(ip_pdomain_ibc);
  auto rbc = db_segment(ip_pdomain_rbc);
  const auto coord = db_segment(ip_pdomain_coord);
  const auto active = db_segment(ip_pdomain_active);
  for (int32_t k = 1; k <= commands; ++k) {
    if (ival(kMotion, 2, k) != kGeometryEntity) continue;
    int gid = ival(kMotion, 3, k), kind = 0;
    double d[16] = {};
    get_geo_data(gid, kind, d, 0);
    if (kind == 0) continue;
    const int32_t code = ival(kMotion, 4, k);
    const double start = rval(kMotion, 1, k), end = rval(kMotion, 2, k) == 0.0 ? 1e20 : rval(kMotion, 2, k);
    int32_t dof[6], curve[6];
    double scale[6];
    for (int j = 0; j < 6; ++j) {
      dof[j] = ival(kMotion, 9 + 4 * j, k);
      const int32_t c = ival(kMotion, 10 + 4 * j, k);
      curve[j] = c != 0 ? curve_u2i(c, kMotion) : 0;
      scale[j] = rval(kMotion, 3 + j, k) == 0.0 ? 1.0 : rval(kMotion, 3 + j, k);
    }
    for (int32_t p = 1; p <= N && 4LL * p <= coord.count; ++p) {
      if (p > active.count || active(p) == 0) continue;
      const double x[3] = {coord(4LL * (p - 1) + 1), coord(4LL * (p - 1) + 2), coord(4LL * (p - 1) + 3)};
      int inside = 0;
      geometry_inside(x, d, kind, inside, 0.0);
      if (inside == 0) continue;
      db_word(ip_pdomain_idata, 70) = 1;
      rbc(kRbc * (p - 1) + 4) = static_cast<float>(start);
      rbc(kRbc * (p - 1) + 5) = static_cast<float>(end);
      for (int a = 0; a < 3; ++a) ibc(3LL * (p - 1) + 1 + a) = code >= 1 && code <= 7 && kHeld[code][a] ? -1 : 0;
      for (int j = 0; j < 6; ++j)
        if (dof[j] >= 1 && dof[j] <= 3) {
          ibc(3LL * (p - 1) + dof[j]) = curve[j];
          rbc(kRbc * (p - 1) + dof[j]) = static_cast<float>(scale[j]);
        }
    }
  }
}

void bc_motion_particle() {
  if (iglobal(w::pdomain_present) != 1) return;
  const auto idata = db_segment(ip_pdomain_idata);
  if (idata.count < 70 || idata(70) != 1) return;
  const int32_t N = particles();
  auto ibc = db_segment(ip_pdomain_ibc);
  auto rbc = db_segment(ip_pdomain_rbc);
  auto coord = db_segment(ip_pdomain_coord);
  auto old = db_segment(ip_pdomain_old_coord);
  auto velo = db_segment(ip_pdomain_velo);
  const auto ini = db_segment(ip_pdomain_ini_coord);
  const auto mass = db_segment(ip_pdomain_mass);
  if (ibc.count < 3LL * N || rbc.count < kRbc * N || coord.count < 4LL * N || old.count < 4LL * N || velo.count < 4LL * N ||
      ini.count < 3LL * N || mass.count < N)
    return;
  const double t = rglobal(w::time), dt = rglobal(w::dt);
  double brought = 0.0;
  for (int32_t p = 1; p <= N; ++p) {
    const int64_t q = int64_t{p} - 1;
    if (ibc(3 * q + 1) == 0 && ibc(3 * q + 2) == 0 && ibc(3 * q + 3) == 0) continue;
    if (!(rbc(kRbc * q + 4) <= t && t <= rbc(kRbc * q + 5))) {
      rbc(kRbc * q + 9) = 0.0f;
      continue;
    }
    // Entering the window: the reference is where the particle is.
    const bool entering = rbc(kRbc * q + 9) == 0.0f;
    double x0[3];
    for (int a = 0; a < 3; ++a)
      x0[a] = entering || ibc(3 * q + 1 + a) == 0 ? coord(4 * q + 1 + a) : rbc(kRbc * q + 6 + a);
    double x1[3] = {x0[0], x0[1], x0[2]};
    double e0 = 0.0, e1 = 0.0;
    for (int a = 0; a < 3; ++a) {
      const int32_t c = ibc(3 * q + 1 + a);
      if (c == 0) continue;
      const double v0 = velo(4 * q + 1 + a);
      double v = 0.0;
      if (c > 0) {
        for (int b = 0; b < 3; ++b) {
          rglobal(w::function_point_x + b) = x0[b];
          rglobal(w::function_point_x + 3 + b) = velo(4 * q + 1 + b);
          rglobal(w::function_point_x + 24 + b) = ini(3 * q + 1 + b);
        }
        double u = 0.0;
        load_curve(c, t, u);
        v = rbc(kRbc * q + 1 + a) * u;
      }
      const double x = x0[a] + v * dt;
      velo(4 * q + 1 + a) = static_cast<float>(v);
      coord(4 * q + 1 + a) = static_cast<float>(x);
      old(4 * q + 1 + a) = static_cast<float>(x);
      x1[a] = x;
      e0 += v0 * v0, e1 += v * v;
    }
    for (int a = 0; a < 3; ++a) rbc(kRbc * q + 6 + a) = static_cast<float>(x1[a]);
    rbc(kRbc * q + 9) = 1.0f;
    brought += 0.5 * mass(p) * (e1 - e0);
  }
  rglobal(w::particle_boundary_flux) -= brought;
}

}  // namespace pdomain
