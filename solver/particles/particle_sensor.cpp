// Discrete-particle sensors: a sphere of the particle domain that measures
// the densities of the four particle groups, the mean velocity and the gas
// pressure of the particles inside it (the part of the sphere inside the
// domain's box), written to particle_sensor.out at every text row; a
// Lagrangian sensor drifts with the particles every step.
#include <cmath>
#include <vector>

#include "solver/particles/particle_domain.h"
#include "solver/particles/particle_internal.h"
#include "solver/report/ascii_output.h"
#include "solver/report/fortran_format.h"
#include "solver/store/database_access.h"
#include "solver/store/database_ip.h"

namespace pdomain {

namespace {

constexpr int kSensorUnit = 132;
constexpr int kIntWords = 20, kRealWords = 100;

}  // namespace

void particle_domain_sensor(int32_t mode) {
  const int32_t n = iglobal(w::sensor_count);
  if (n <= 0 || iglobal(w::pdomain_present) != 1 || iglobal(w::particle_sensor_count) <= 0) return;
  const auto sid = db_segment(ip_sensor_idata);
  const auto srd = db_segment(ip_sensor_rdata);
  const auto idata = db_segment(ip_pdomain_idata);
  const auto rdata = db_segment(ip_pdomain_rdata);
  if (sid.count < int64_t{kIntWords} * n || srd.count < int64_t{kRealWords} * n || idata.count < 100 || rdata.count < 100)
    return;
  const int32_t* id = idata.data();
  const int32_t g1 = id[0], g2 = g1 + id[1], g3 = g2 + id[2], N = g3 + id[3];
  const float* coord = db_segment(ip_pdomain_coord).data();
  const float* velo = db_segment(ip_pdomain_velo).data();
  const float* mass = db_segment(ip_pdomain_mass).data();
  const int32_t* leak = db_segment(ip_pdomain_leak).data();
  if (N > 0 && (!coord || !velo || !mass || !leak)) return;
  const float* box = rdata.data();
  const double t = rglobal(w::time), dt = rglobal(w::dt);
  constexpr double kSphere = 4.0 * M_PI / 3.0;
  for (int32_t s = 1; s <= n; ++s) {
    int32_t* iw = sid.data() + int64_t{kIntWords} * (s - 1);
    double* rw = srd.data() + int64_t{kRealWords} * (s - 1);
    if (iw[19] != 2 || iw[2] != 0) continue;
    if (mode == 2 && iw[18] == 0) continue;
    const double R = rw[3], c[3] = {rw[0], rw[1], rw[2]};
    double V = kSphere * R * R * R;
    for (int a = 0; a < 3; ++a) {
      if (std::fabs(c[a] - box[a]) < 0.1 * R) V *= 0.5;
      if (std::fabs(c[a] - box[3 + a]) < 0.1 * R) V *= 0.5;
    }
    double m[4] = {0, 0, 0, 0}, ke[4] = {0, 0, 0, 0}, mom[3] = {0, 0, 0}, r3soil = 0.0, r3gas = 0.0;
    int32_t count = 0;
    for (int32_t p = 1; p <= N; ++p) {
      if (leak[p - 1] == 1) continue;
      const float* x = coord + 4 * (int64_t{p} - 1);
      double d2 = 0.0;
      for (int a = 0; a < 3; ++a) d2 += (x[a] - c[a]) * (x[a] - c[a]);
      if (!(d2 < R * R)) continue;
      const int g = p <= g1 ? 0 : p <= g2 ? 1 : p <= g3 ? 2 : 3;
      const float* v = velo + 4 * (int64_t{p} - 1);
      const double pm = mass[p - 1], r3 = static_cast<double>(x[3]) * x[3] * x[3];
      ++count;
      m[g] += pm;
      for (int a = 0; a < 3; ++a) mom[a] += pm * v[a];
      ke[g] += 0.5 * pm * (static_cast<double>(v[0]) * v[0] + static_cast<double>(v[1]) * v[1] + static_cast<double>(v[2]) * v[2]);
      if (g == 2) r3soil += r3;
      else r3gas += r3;
    }
    const double M = m[0] + m[1] + m[2] + m[3];
    double vbar[3] = {0, 0, 0};
    if (M > 0.0)
      for (int a = 0; a < 3; ++a) vbar[a] = mom[a] / M;
    if (count > 9 && iw[18] == 1) {
      for (int a = 0; a < 3; ++a) rw[a] += vbar[a] * dt;
    }
    if (mode == 2) continue;
    const double Vf = V - kSphere * r3soil;
    const double phi = Vf > 0.0 ? kSphere * r3gas / Vf : 0.0;
    const double f = 1.0 + 2.4 * phi + 18.0 * phi * phi + 15.0 * phi * phi * phi;
    const double u2 = vbar[0] * vbar[0] + vbar[1] * vbar[1] + vbar[2] * vbar[2];
    // Soil that fills the sphere leaves no room for gas: no gas pressure.
    double pg = Vf > 0.0 ? 2.0 / 3.0 * (ke[0] + ke[1] - 0.5 * (m[0] + m[1]) * u2) / Vf * f : 0.0;
    if (g1 > 0) pg -= f * 101300.0 * rglobal(w::unit_pressure);
    rw[10] = pg;
    rw[40] = rw[41] = rw[42] = -pg;
    const std::vector<double> row = {rw[0], rw[1], rw[2], vbar[0], vbar[1], vbar[2], m[0] / V, m[1] / V, m[2] / V, m[3] / V, pg};
    korvane::ascii_write_line(kSensorUnit, korvane::fortran_write("(e13.6,i10)", t, iw[0]) +
                                               korvane::fortran_list("(11e13.5)", row) +
                                               korvane::fortran_write("(i10)", count));
  }
}

}  // namespace pdomain
