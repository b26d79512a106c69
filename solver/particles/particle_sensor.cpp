// Discrete-particle sensors: a sphere of the particle domain that measures
// the densities of the four particle groups, the mean velocity and the gas
// pressure of the particles inside it (the part of the sphere inside the
// domain's box), written to particle_sensor.out at every text row; a
// Lagrangian sensor drifts with the particles every step. Smoothed-particle
// sensors, written to sph_sensor.out: a point that follows one particle, a
// sphere that averages the particles inside it, or a column that follows the
// highest particle along an axis.
#include <cmath>
#include <vector>

#include "solver/util/math.h"

#include "solver/particles/particle_domain.h"
#include "solver/particles/particle_internal.h"
#include "solver/report/ascii_output.h"
#include "solver/report/fortran_format.h"
#include "solver/store/database_access.h"
#include "solver/store/database_ip.h"

namespace pdomain {

namespace {

constexpr int kSensorUnit = 132, kSphSensorUnit = 136;
// Stride of one sensor in the integer and in the real table: sensor s starts at word 20 * (s - 1)
// and at word 100 * (s - 1), counted from 0, so sensor 3 starts at 40 and at 200.
constexpr int kIntWords = 20, kRealWords = 100;

// Values of one smoothed-particle sensor row.
struct SphValues {
  // The add lambda sums into these members, so they must start at 0; the sphere branch later
  // scales the sums to means.
  double v[3] = {0, 0, 0}, stress[6] = {0, 0, 0, 0, 0, 0};
  double sig_eff = 0.0, p = 0.0, eps_p = 0.0, dmg = 0.0, T = 0.0, eps_vol = 0.0, applied = 0.0;
};

// Smoothed-particle sensors at a text row.
void particle_domain_sensor_sph(const int32_t* id, int32_t* sid, double* srd, int32_t n) {
  // The smoothed particles stand behind the other three groups, so their own number j, from 1 to
  // H, is particle c123 + j of the domain-wide arrays. With c123 = 100, j = 1 has its position at
  // word 400.
  const int32_t c123 = id[0] + id[1] + id[2], H = id[3];
  const auto coord_s = db_segment(ip_pdomain_coord), velo_s = db_segment(ip_pdomain_velo);
  const auto leak_s = db_segment(ip_pdomain_leak);
  const auto hist_s = db_segment(ip_pdomain_hist);
  const auto stress_s = db_segment(ip_pdomain_stress), pres_s = db_segment(ip_pdomain_pres);
  const auto surf_s = db_segment(ip_pdomain_surfpres);
  const int64_t N = int64_t{c123} + H;
  // Position, velocity and leak are read through raw pointers without further checks, so the
  // branches below test ok before they touch a particle. The remaining arrays are tested value by
  // value in their lambdas.
  const bool ok = H > 0 && coord_s.count >= 4 * N && velo_s.count >= 4 * N && leak_s.count >= N;
  const float* coord = coord_s.data();
  const float* velo = velo_s.data();
  const int32_t* leak = leak_s.data();
  // Per smoothed particle j (from 1): history block b (from 1), stress,
  // pressure and applied surface pressure; 0 where the arrays are absent.
  auto hist = [&](int32_t j, int b) {
    // History lies block by block with H values in a block: with H = 10, particle j = 3 has its
    // block 2 value at offset 12. Stress lies particle by particle, and both use j alone, whereas
    // the two pressures are indexed with c123 added.
    const int64_t k = int64_t{b - 1} * H + j - 1;
    return k < hist_s.count ? static_cast<double>(hist_s.data()[k]) : 0.0;
  };
  auto stress = [&](int32_t j, int k) {
    const int64_t q = 6 * int64_t{j - 1} + k;
    return q < stress_s.count ? static_cast<double>(stress_s.data()[q]) : 0.0;
  };
  auto pres = [&](int32_t j) {
    const int64_t q = int64_t{c123} + j - 1;
    return q < pres_s.count ? static_cast<double>(pres_s.data()[q]) : 0.0;
  };
  auto surf = [&](int32_t j) {
    const int64_t q = int64_t{c123} + j - 1;
    return q < surf_s.count ? static_cast<double>(surf_s.data()[q]) : 0.0;
  };
  auto x_of = [&](int32_t j) { return coord + 4 * (int64_t{c123} + j - 1); };
  auto v_of = [&](int32_t j) { return velo + 4 * (int64_t{c123} + j - 1); };
  // Returns the leak word itself, so 0 means the particle is still in the run. The point branch
  // accepts only 0; the sphere and the column reject only 1.
  auto alive = [&](int32_t j) { return leak[c123 + j - 1]; };
  // The values of one particle, as a sphere of one particle holds them.
  auto add = [&](int32_t j, SphValues& s) {
    for (int a = 0; a < 3; ++a) s.v[a] += v_of(j)[a];
    for (int k = 0; k < 6; ++k) s.stress[k] += stress(j, k);
    s.p += pres(j), s.applied += surf(j);
    s.eps_p += hist(j, 1), s.dmg += hist(j, 3), s.T += hist(j, 4), s.eps_vol += hist(j, 8);
  };
  const double t = rglobal(w::time), t0 = rglobal(w::start_time);
  for (int32_t s = 1; s <= n; ++s) {
    int32_t* iw = sid + int64_t{kIntWords} * (s - 1);
    double* rw = srd + int64_t{kRealWords} * (s - 1);
    if (iw[19] != 4) continue;
    const double R = rw[3];
    SphValues v;
    double x[3] = {0, 0, 0}, d[3] = {0, 0, 0};
    int32_t count = 0;
    if (!(R > 0.0)) {
      // A point that follows the nearest particle within twice its radius.
      if (ok && (t == t0 || iw[2] == 0)) {
        // The search runs at the start time and on later rows as long as iw[2] is 0. Once a
        // particle is found, iw[2] holds its number and later rows follow it without searching.
        double best = 1e300;
        int32_t found = 0;
        for (int32_t j = 1; j <= H; ++j) {
          if (alive(j) != 0) continue;
          const float* q = x_of(j);
          double d2 = 0.0;
          for (int a = 0; a < 3; ++a) d2 += (q[a] - rw[a]) * (q[a] - rw[a]);
          // The fourth position word is the particle's radius. With radius 0.5 the reach is 1.0,
          // so a particle 0.8 away qualifies because 0.64 < 1.0.
          const double reach = 2.0 * q[3];
          if (d2 < reach * reach && d2 < best) best = d2, found = j;
        }
        if (found != 0) {
          iw[2] = found;
          // The sensor's point is moved onto the particle found, so the displacement printed is 0
          // in this row and is measured from this place afterwards.
          for (int a = 0; a < 3; ++a) rw[a] = x_of(found)[a];
        }
      }
      const int32_t j = iw[2];
      if (ok && j >= 1 && j <= H && alive(j) == 0) {
        count = 1;
        add(j, v);
        // These two come from history blocks 2 and 15; the second replaces the pressure that add
        // has just summed.
        v.sig_eff = hist(j, 2), v.p = hist(j, 15);
        for (int a = 0; a < 3; ++a) x[a] = x_of(j)[a], d[a] = x[a] - rw[a];
        // Words 29 to 31 keep the last position, which the branch below prints once the particle
        // has left the run.
        for (int a = 0; a < 3; ++a) rw[23 + a] = v.v[a], rw[26 + a] = d[a], rw[29 + a] = x[a];
      } else {
        // No particle to follow: the row stands where the sensor is, its
        // point or where its particle was last.
        const double* at = iw[2] != 0 ? rw + 29 : rw;
        for (int a = 0; a < 3; ++a) x[a] = at[a], d[a] = x[a] - rw[a];
      }
    } else {
      const double c[3] = {t == t0 ? rw[0] : rw[29], t == t0 ? rw[1] : rw[30], t == t0 ? rw[2] : rw[31]};
      const int32_t axis = iw[17];
      if (axis >= 1 && axis <= 3) {
        // The highest particle along the axis within R of it.
        const int a0 = axis - 1;
        // Starts far below the domain so that a particle with a negative coordinate can still be
        // the highest.
        double top = -1.0e20;
        int32_t found = 0;
        for (int32_t j = 1; ok && j <= H; ++j) {
          if (alive(j) == 1) continue;
          const float* q = x_of(j);
          double d2 = 0.0;
          for (int a = 0; a < 3; ++a)
            if (a != a0) d2 += (q[a] - c[a]) * (q[a] - c[a]);
          // The distance leaves the axis out, so the search region is an endless cylinder of
          // radius R around it. The strict comparison keeps the lowest particle number when two
          // are equally high.
          if (d2 < R * R && q[a0] > top) top = q[a0], found = j;
        }
        if (found != 0) {
          iw[2] = found;
          // Only the coordinate along the axis follows the particle; the other two stay where the
          // column stands.
          rw[29 + a0] = top;
          count = 1;
          add(found, v);
        }
      } else {
        for (int32_t j = 1; ok && j <= H; ++j) {
          if (alive(j) == 1) continue;
          const float* q = x_of(j);
          double d2 = 0.0;
          for (int a = 0; a < 3; ++a) d2 += (q[a] - c[a]) * (q[a] - c[a]);
          if (!(d2 < R * R)) continue;
          ++count;
          add(j, v);
        }
        // The divisor is at least 1, so an empty sphere keeps its zero sums instead of dividing by
        // zero.
        const double w = 1.0 / std::max(count, 1);
        for (double& q : v.v) q *= w;
        for (double& q : v.stress) q *= w;
        v.p *= w, v.applied *= w, v.eps_p *= w, v.dmg *= w, v.T *= w, v.eps_vol *= w;
      }
      // Taken from the averaged stress, not as an average of the particles' own values: stresses
      // of opposite sign cancel first.
      if (count > 0) v.sig_eff = eff_mises(v.stress);
      for (int a = 0; a < 3; ++a) x[a] = rw[29 + a], d[a] = x[a] - rw[a];
    }
    if (count > 0) {
      // These words are renewed only when a particle was found; otherwise they keep the values of
      // the last row that had one.
      rw[38] = v.eps_p;
      // The pressure is taken off the three normal components only; the shear components are
      // stored as they are.
      for (int k = 0; k < 3; ++k) rw[40 + k] = v.stress[k] - v.p, rw[43 + k] = v.stress[3 + k];
      rw[47] = v.dmg;
      rw[50] = v.applied;
    }
    const double vabs = std::sqrt(v.v[0] * v.v[0] + v.v[1] * v.v[1] + v.v[2] * v.v[2]);
    std::vector<double> row = {x[0], x[1], x[2], d[0], d[1], d[2], v.v[0], v.v[1], v.v[2], vabs,
                               v.sig_eff, v.p, v.eps_p, v.dmg, v.T, v.eps_vol, v.applied};
    // Without particles the values are 0; the place stays.
    if (count == 0) std::fill(row.begin() + 6, row.end(), 0.0);
    korvane::ascii_write_line(kSphSensorUnit, korvane::fortran_write("(e13.6,i10)", t, iw[0]) +
                                                  korvane::fortran_list("(17e13.5)", row) +
                                                  korvane::fortran_write("(i10)", count));
  }
}

}  // namespace

// Mode 2 only moves the drifting sensors; mode 1 also writes the rows and is the one that runs the
// smoothed-particle sensors. For each discrete-particle sensor the loop sums mass, momentum and
// kinetic energy of the particles inside the sphere, derives the mean velocity, moves the centre
// if the sensor drifts, and then works out the gas pressure. The row is made after the move, so it
// shows the new centre with sums taken around the old one.
void particle_domain_sensor(int32_t mode) {
  const int32_t n = iglobal(w::sensor_count);
  if (n <= 0 || iglobal(w::pdomain_present) != 1) return;
  if (iglobal(w::particle_sensor_count) <= 0 && iglobal(w::sph_sensor_count) <= 0) return;
  const auto sid = db_segment(ip_sensor_idata);
  const auto srd = db_segment(ip_sensor_rdata);
  const auto idata = db_segment(ip_pdomain_idata);
  const auto rdata = db_segment(ip_pdomain_rdata);
  if (sid.count < int64_t{kIntWords} * n || srd.count < int64_t{kRealWords} * n || idata.count < 100 || rdata.count < 100)
    return;
  const int32_t* id = idata.data();
  // Running ends of the four groups: counts 10, 20, 30 and 40 give 10, 30, 60 and 100, so particle
  // 31 is the first of the third group.
  const int32_t g1 = id[0], g2 = g1 + id[1], g3 = g2 + id[2], N = g3 + id[3];
  const float* coord = db_segment(ip_pdomain_coord).data();
  const float* velo = db_segment(ip_pdomain_velo).data();
  const float* mass = db_segment(ip_pdomain_mass).data();
  const int32_t* leak = db_segment(ip_pdomain_leak).data();
  if (N > 0 && (!coord || !velo || !mass || !leak)) return;
  // Stands before the return below so that a run with smoothed-particle sensors alone still gets
  // its rows.
  if (mode == 1 && iglobal(w::sph_sensor_count) > 0) particle_domain_sensor_sph(id, sid.data(), srd.data(), n);
  if (iglobal(w::particle_sensor_count) <= 0) return;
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
      // A centre within a tenth of R of a face counts as lying on it and loses half the sphere.
      // The halvings multiply: on an edge a quarter is left, in a corner an eighth.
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
    // A drifting sensor moves only with at least ten particles inside; with fewer it stays where
    // it is.
    if (count > 9 && iw[18] == 1) {
      for (int a = 0; a < 3; ++a) rw[a] += vbar[a] * dt;
    }
    if (mode == 2) continue;
    const double Vf = V - kSphere * r3soil;
    const double phi = Vf > 0.0 ? kSphere * r3gas / Vf : 0.0;
    // Correction for the volume the particles take up themselves: phi is their share of the space
    // the soil leaves free. With phi = 0.1, f = 1 + 0.24 + 0.18 + 0.015 = 1.435.
    const double f = 1.0 + 2.4 * phi + 18.0 * phi * phi + 15.0 * phi * phi * phi;
    const double u2 = vbar[0] * vbar[0] + vbar[1] * vbar[1] + vbar[2] * vbar[2];
    // Soil that fills the sphere leaves no room for gas: no gas pressure.
    double pg = Vf > 0.0 ? 2.0 / 3.0 * (ke[0] + ke[1] - 0.5 * (m[0] + m[1]) * u2) / Vf * f : 0.0;
    // With particles in the first group the pressure is given relative to a surrounding one, which
    // is multiplied by f as well so that both terms carry the same correction.
    if (g1 > 0) pg -= f * 101300.0 * rglobal(w::unit_pressure);
    rw[10] = pg;
    // The pressure is also stored as three equal normal stresses, negative in compression.
    rw[40] = rw[41] = rw[42] = -pg;
    const std::vector<double> row = {rw[0], rw[1], rw[2], vbar[0], vbar[1], vbar[2], m[0] / V, m[1] / V, m[2] / V, m[3] / V, pg};
    korvane::ascii_write_line(kSensorUnit, korvane::fortran_write("(e13.6,i10)", t, iw[0]) +
                                               korvane::fortran_list("(11e13.5)", row) +
                                               korvane::fortran_write("(i10)", count));
  }
}

}  // namespace pdomain
