// The CPU collision path of the particle step: the gas bucket averages, the
// adaptive collision grid, the soil contacts, the hard-sphere collisions of
// gas particles (with the temperature criterion of unreleased explosive),
// the motion update with the domain walls and the energy sums of the step.
// Everything works in place on the particle arrays of the store; the soil
// contact history of one particle lives in two work arrays sized once.
#include "solver/particles/particle_dynamics.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "solver/particles/particle_arrays.h"
#include "solver/particles/particle_step.h"
#include "solver/store/globals.h"
#include "solver/util/bucket_cell.h"

namespace pdomain {

namespace {

// The clamp to ±2e9 comes before the cast because converting a double outside the int32_t range is
// undefined. The upper limit max(n, 1) keeps 1 a valid result for an empty grid. With n = 4, v =
// 2.7 gives 3, v = -5 gives 1 and v = 9 gives 4, so a point outside the grid lands in the nearest
// edge cell.
inline int32_t trunc_index(double v, int32_t n) {
  // trunc(v) + 1 clamped to 1 .. n, safe far outside the grid.
  const double c = std::clamp(v, -2.0e9, 2.0e9);
  return std::clamp(static_cast<int32_t>(c) + 1, 1, std::max(n, 1));
}
// Low and high ends of a cell range are each clamped on one side only, so a range beside the grid
// comes out empty (high below low). With n = 4, a window from 6.2 to 7.5 gives 7 and 4, and one
// from -5.5 to -3.5 gives 1 and -2. Clamping both ends as trunc_index does would search an edge
// cell there.
inline int32_t trunc_low(double v) { return std::max(static_cast<int32_t>(std::clamp(v, -2.0e9, 2.0e9)) + 1, 1); }
inline int32_t trunc_high(double v, int32_t n) {
  return std::min(static_cast<int32_t>(std::clamp(v, -2.0e9, 2.0e9)) + 1, n);
}

inline double dot3(const double* a, const double* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

}  // namespace

// A counting sort in place: count per cell, running sum, then fill each cell from its end
// backwards. ptr needs room for cells + 1 values and list for the particles not skipped. The grid
// g is rebuilt from them on each call, so ptr and list can only be read together with the g of the
// same call.
bool particle_bucket_sort(int32_t first, int32_t last, const float* coord, const int32_t* skip, float r1,
                          int32_t* ptr, int32_t* list, SortGrid& g) {
  if (last < first) return false;
  const int32_t n = last - first + 1;
  for (int a = 0; a < 3; ++a) g.lo[a] = 1e10, g.hi[a] = -1e10;
  for (int32_t p = first; p <= last; ++p) {
    if (skip[p - 1] == 1) continue;
    for (int a = 0; a < 3; ++a) {
      const double x = coord[4 * (int64_t{p} - 1) + a];
      g.lo[a] = std::min(g.lo[a], x), g.hi[a] = std::max(g.hi[a], x);
    }
  }
  // The three axes are set together, so one untouched sentinel means that all particles were
  // skipped. The box is then made valid by hand; its cells stay empty and every range in ptr has
  // length zero.
  if (g.hi[0] == -1e10)
    for (int a = 0; a < 3; ++a) g.lo[a] = -1e10, g.hi[a] = 1e10;
  // The margin of 0.1 % of the longest side plus r1 keeps the outermost particles off the box
  // faces and gives thickness to a cloud that is flat in one direction, whose volume would
  // otherwise be zero.
  const double w = 0.001 * std::max({g.hi[0] - g.lo[0], g.hi[1] - g.lo[1], g.hi[2] - g.lo[2]}) + r1;
  double e[3];
  for (int a = 0; a < 3; ++a) g.lo[a] -= w, g.hi[a] += w, e[a] = g.hi[a] - g.lo[a];
  // L is the edge of a cube holding one n-th of the box volume, about one particle per cell. A box
  // of 8 x 4 x 2 with 8 particles gives L = 2 and first counts of 5, 3 and 2.
  const double L = std::cbrt(e[0] * e[1] * e[2] / static_cast<double>(static_cast<float>(n)));
  if (!(L > 0.0) || !std::isfinite(L)) {
    // Coincident particles without a radius: one cell.
    for (int a = 0; a < 3; ++a) g.n[a] = 1, g.d[a] = e[a] > 0.0 ? e[a] : 1.0;
  } else {
    for (int a = 0; a < 3; ++a) g.n[a] = static_cast<int32_t>(std::min(e[a] / L, 2.0e9)) + 1;
    // The counts can still change here, so the cell sizes are taken from them afterwards;
    // otherwise the cells would not span the box.
    korvane::limit_cell_counts(g.n, static_cast<double>(n));
    for (int a = 0; a < 3; ++a) g.d[a] = e[a] / static_cast<double>(static_cast<float>(g.n[a]));
  }
  const int64_t G = g.cells(), nx = g.n[0], nxy = int64_t{g.n[0]} * g.n[1];
  auto cell = [&](int32_t p) {
    const float* x = coord + 4 * (int64_t{p} - 1);
    const int32_t ix = trunc_index((x[0] - g.lo[0]) / g.d[0], g.n[0]);
    const int32_t iy = trunc_index((x[1] - g.lo[1]) / g.d[1], g.n[1]);
    const int32_t iz = trunc_index((x[2] - g.lo[2]) / g.d[2], g.n[2]);
    return ix + (iy - 1) * nx + (iz - 1) * nxy;
  };
  for (int64_t b = 0; b <= G; ++b) ptr[b] = 0;
  for (int32_t p = first; p <= last; ++p)
    if (skip[p - 1] != 1) ++ptr[cell(p) - 1];
  // After the running sum ptr[b] is the end position of cell b + 1. Cells with 2, 0 and 1
  // particles go from 2 0 1 0 to 2 2 3 3; the fill below lowers each end to 0 2 2 3, and the final
  // + 1 makes the starts 1 3 3 4.
  for (int64_t b = 1; b <= G; ++b) ptr[b] += ptr[b - 1];
  // Particles are taken in rising order but placed from the end of the cell, which gives the
  // decreasing index order inside a cell. The cell function must return the same cell as in the
  // counting loop, so positions may not change in between.
  for (int32_t p = first; p <= last; ++p) {
    if (skip[p - 1] == 1) continue;
    int32_t& q = ptr[cell(p) - 1];
    list[q - 1] = p;
    --q;
  }
  for (int64_t b = 0; b <= G; ++b) ptr[b] += 1;
  return true;
}

// The impulse S along the line of centres solves S² + B S + C = 0, which is the energy balance of
// the pair once each internal energy is replaced by xi times its new kinetic energy. Nothing is
// written before the last early return, so a false result leaves both particles unchanged.
bool particle_collide(float* xa, float* xb, float* va, float* vb, double ma, double mb, float& ea, float& eb,
                      double xia, double xib, const double* u, double t_hit) {
  const float approach = (vb[0] - va[0]) * (xb[0] - xa[0]) + (vb[1] - va[1]) * (xb[1] - xa[1]) +
                         (vb[2] - va[2]) * (xb[2] - xa[2]);
  // The sign of relative velocity times relative position tells whether the pair closes in; a pair
  // that separates or slides past is left alone.
  if (approach >= 0.0f) return false;
  double Pa[3], Pb[3], nrm[3], ca[3], cb[3];
  for (int k = 0; k < 3; ++k) {
    Pa[k] = static_cast<float>(xa[k] + t_hit * va[k]);
    Pb[k] = static_cast<float>(xb[k] + t_hit * vb[k]);
    nrm[k] = Pa[k] - Pb[k];
  }
  const double len = std::sqrt(dot3(nrm, nrm));
  if (!(len > 0.0)) return false;
  for (int k = 0; k < 3; ++k) nrm[k] /= len, ca[k] = va[k] - u[k], cb[k] = vb[k] - u[k];
  // Equal masses of 1 with xi = 0 and no internal energy, closing at speeds 1 and -1, give J = 1,
  // B = 2, C = 0 and S = -2: the two velocities are exchanged.
  const double J = 0.5 * ((1.0 + xia) / ma + (1.0 + xib) / mb);
  const double B = ((1.0 + xib) * dot3(cb, nrm) - (1.0 + xia) * dot3(ca, nrm)) / J;
  const double C = (0.5 * (xia * ma * dot3(ca, ca) + xib * mb * dot3(cb, cb)) - ea - eb) / J;
  double S, Q = 0.0;
  if (C == 0.0) {
    S = -B;
  } else {
    const double D = 0.25 * B * B - C;
    if (D >= 0.0) {
      S = -0.5 * B - std::sqrt(D);
    } else {
      // Without a real root no impulse meets the energy balance. S is then put at the minimum of
      // the quadratic, and the excess left there, -D J, is taken out in two equal halves through
      // the negative Q, so the total energy still holds.
      S = -0.5 * B;
      Q = 0.5 * D * J;
    }
  }
  // nrm points from b to a, so a negative S pushes the particles apart; a positive one would pull
  // them together.
  if (S > 0.0) return false;
  for (int k = 0; k < 3; ++k) {
    ca[k] -= S * nrm[k] / ma;
    cb[k] += S * nrm[k] / mb;
    va[k] = static_cast<float>(ca[k] + u[k]);
    vb[k] = static_cast<float>(cb[k] + u[k]);
  }
  ea = static_cast<float>(0.5 * xia * ma * dot3(ca, ca) + Q);
  eb = static_cast<float>(0.5 * xib * mb * dot3(cb, cb) + Q);
  // The positions are moved back from the contact point along the new velocities. The later motion
  // update, which drifts a particle along one velocity for the whole step, then carries it through
  // the contact point at t_hit.
  for (int k = 0; k < 3; ++k) {
    xa[k] = static_cast<float>(Pa[k] - t_hit * va[k]);
    xb[k] = static_cast<float>(Pb[k] - t_hit * vb[k]);
  }
  return true;
}

// n points from i to j and w is the velocity of j minus that of i, so a negative vn means approach
// and the damper then adds to the repulsion. Equal and opposite forces go to both particles.
// fforce and dforce repeat the friction and damping shares with the same signs as in force, for
// the work sums taken later.
void particle_soil_force(int32_t i, int32_t j, double ri, double rj, const double* n, const double* w, double s,
                         double kn, double mu, double cd, double c4, float* force, float* fforce, float* dforce,
                         double* hist, double& wes, double dt) {
  const double delta = std::max(ri + rj - s, 0.0);
  const double vn = dot3(w, n);
  double Fn[3], Fd[3], Ft[3] = {0.0, 0.0, 0.0};
  for (int k = 0; k < 3; ++k) Fn[k] = kn * delta * n[k], Fd[k] = cd * vn * n[k];
  if (mu != 0.0) {
    for (int k = 0; k < 3; ++k) hist[k] += (w[k] - vn * n[k]) * dt;
    double L = std::sqrt(dot3(hist, hist));
    if (L != 0.0)
      for (int k = 0; k < 3; ++k) hist[k] /= L;
    // The spring length is capped so that the friction force kn times length stays within mu times
    // the normal force kn times delta. With kn = 1000, delta = 0.001 and mu = 0.5 the length is at
    // most 0.0005 and the force at most 0.5, half of the normal force of 1. The shortened vector
    // goes back into hist, so sliding does not build up stretch.
    const double Lc = std::min({L, mu * c4 * (ri + rj), mu * std::fabs(delta)});
    for (int k = 0; k < 3; ++k) hist[k] *= Lc, Ft[k] = -kn * hist[k];
  }
  float* fi = force + 4 * (int64_t{i} - 1);
  float* fj = force + 4 * (int64_t{j} - 1);
  float* gi = fforce + 4 * (int64_t{i} - 1);
  float* gj = fforce + 4 * (int64_t{j} - 1);
  float* di = dforce + 4 * (int64_t{i} - 1);
  float* dj = dforce + 4 * (int64_t{j} - 1);
  for (int k = 0; k < 3; ++k) {
    const double F = Fn[k] - Fd[k] + Ft[k];
    fi[k] = static_cast<float>(fi[k] - F);
    fj[k] = static_cast<float>(fj[k] + F);
    gi[k] = static_cast<float>(gi[k] - Ft[k]);
    gj[k] = static_cast<float>(gj[k] + Ft[k]);
    di[k] = static_cast<float>(di[k] + Fd[k]);
    dj[k] = static_cast<float>(dj[k] - Fd[k]);
  }
  // Only the normal spring is booked as stored energy; friction and damping are counted as work in
  // particle_domain_energy.
  wes += 0.5 * kn * delta * delta;
}

// Two passes over the same neighbours: the first finds their mass-weighted mean velocity, the
// second the mean square of the velocities about it, from which T = M <c²> / (3 R). Common motion
// of the cloud adds nothing, so a particle alone within its radius gives 0.
double particle_kinetic_temperature(int32_t p, const SortGrid& g, const int32_t* ptr, const int32_t* list,
                                    const float* coord, const float* velo, const float* mass, const float* rad,
                                    double unit_velocity) {
  const double h = 5.0 * rad[p - 1];
  const float* xp = coord + 4 * (int64_t{p} - 1);
  int32_t lo[3], hi[3];
  for (int a = 0; a < 3; ++a) {
    lo[a] = trunc_low((xp[a] - h - g.lo[a]) / g.d[a]);
    hi[a] = trunc_high((xp[a] + h - g.lo[a]) / g.d[a], g.n[a]);
  }
  if (hi[0] < lo[0]) return 0.0;
  const int64_t nx = g.n[0], nxy = int64_t{g.n[0]} * g.n[1];
  double M = 0.0, P[3] = {0.0, 0.0, 0.0};
  auto each = [&](auto&& f) {
    for (int32_t ix = lo[0]; ix <= hi[0]; ++ix)
      for (int32_t iy = lo[1]; iy <= hi[1]; ++iy)
        for (int32_t iz = lo[2]; iz <= hi[2]; ++iz) {
          const int64_t b = ix + (iy - 1) * nx + (iz - 1) * nxy;
          for (int32_t e = ptr[b - 1]; e < ptr[b]; ++e) {
            const int32_t q = list[e - 1];
            const float* xq = coord + 4 * (int64_t{q} - 1);
            double d2 = 0.0;
            for (int a = 0; a < 3; ++a) d2 += (static_cast<double>(xq[a]) - xp[a]) * (static_cast<double>(xq[a]) - xp[a]);
            if (std::sqrt(d2) < h) f(q);
          }
        }
  };
  each([&](int32_t q) {
    M += mass[q - 1];
    for (int a = 0; a < 3; ++a) P[a] += static_cast<double>(mass[q - 1]) * velo[4 * (int64_t{q} - 1) + a];
  });
  if (!(M > 0.0)) return 0.0;
  const double vbar[3] = {P[0] / M, P[1] / M, P[2] / M};
  double S = 0.0;
  each([&](int32_t q) {
    double c2 = 0.0;
    for (int a = 0; a < 3; ++a) {
      const double c = velo[4 * (int64_t{q} - 1) + a] - vbar[a];
      c2 += c * c;
    }
    S += mass[q - 1] * c2;
  });
  const double u = unit_velocity > 0.0 ? unit_velocity : 1.0;
  return kMolarMassAir * (S / M) / (u * u) / kThreeR;
}

// With wall = 10 and pos = 10.2, e = 1 mirrors the particle to 9.8 and reverses its velocity,
// while e = 0 puts it on the wall at rest in this direction and returns its whole kinetic energy
// of that direction. At an open face position and velocity stay as they are.
double particle_check_boundary(int32_t face, double wall, double& pos, double& vel, int32_t& leak, double e,
                               double m) {
  if (face != 1) {
    leak = 1;
    return 0.0;
  }
  const double v0 = vel;
  pos = (1.0 + e) * wall - e * pos;
  vel = -e * vel;
  return 0.5 * m * (1.0 - e * e) * v0 * v0;
}

namespace {

// Gas bucket grid of the step (low edges and cell sizes).
struct GasGrid {
  double lo[3] = {0, 0, 0}, d[3] = {1, 1, 1};
  int32_t n[3] = {0, 0, 0};
};

// Gas bucket averages: air and explosive mass, mean velocity and kinetic
// pressure per cell; Wka and Wkhe.
GasGrid gas_bucket_averages(Arrays& A, StepSums& s) {
  GasGrid g;
  for (int a = 0; a < 3; ++a) g.n[a] = A.idata[9 + a];
  const int64_t G = int64_t{g.n[0]} * g.n[1] * g.n[2];
  s.Wka = s.Wkhe = 0.0;
  // The counts in g are already set at this return, so they do not prove that averages exist; the
  // callers test bukvelo as well before they read a cell.
  if (G <= 0 || A.bukmass == nullptr) return g;
  const double t = rglobal(w::time), grow = static_cast<double>(A.rdata[12]) * t;
  for (int a = 0; a < 3; ++a) {
    // The grid grows with time at the rate rdata[12] from its starting box and stops at the domain
    // walls. A low edge of 2 with rate 100 is at 1 after t = 0.01, unless the wall lies higher.
    g.lo[a] = std::max(static_cast<double>(A.rdata[a]), A.rdata[6 + a] - grow);
    const double hi = std::min(static_cast<double>(A.rdata[3 + a]), A.rdata[9 + a] + grow);
    g.d[a] = (hi - g.lo[a]) / static_cast<double>(static_cast<float>(g.n[a]));
    if (!(g.d[a] > 0.0)) g.d[a] = 1.0;
  }
  const int64_t nx = g.n[0], nxy = int64_t{g.n[0]} * g.n[1];
  // The sums are added to whatever the bucket arrays hold and are not cleared here, so bukmass,
  // bukvelo and bukpres must be zero on entry. Air goes to mass slot 0 and explosive to slot 1,
  // while momentum and pressure are shared.
  auto add = [&](int32_t first, int32_t last, int slot) {
    for (int32_t p = first; p <= last; ++p) {
      if (A.leak[p - 1] != 0) continue;
      const float* x = A.coord + 4 * (int64_t{p} - 1);
      int64_t c[3];
      bool inside = true;
      for (int a = 0; a < 3; ++a) {
        const double v = (x[a] - g.lo[a]) / g.d[a];
        c[a] = static_cast<int64_t>(std::clamp(v, -2.0e9, 2.0e9)) + 1;
        inside = inside && c[a] >= 1 && c[a] <= g.n[a];
      }
      if (!inside) continue;
      const int64_t b = c[0] + (c[1] - 1) * nx + (c[2] - 1) * nxy - 1;
      const float m = A.mass[p - 1];
      A.bukmass[2 * b + slot] += m;
      for (int a = 0; a < 3; ++a) A.bukvelo[4 * b + a] += m * A.velo[4 * (int64_t{p} - 1) + a];
      const float xi = A.xi[p - 1];
      // particle_collide keeps eint at xi times the kinetic energy, so 2 eint / xi stands for m
      // c². Its sum over a cell divided by 3 V, done below, is the kinetic pressure. Particles
      // with xi = 0 are passed over, as the quotient has no value for them.
      if (xi > 0.0f) A.bukpres[b] += 2.0f * A.eint[p - 1] / xi;
    }
  };
  add(1, A.n_air, 0);
  add(A.n_air + 1, A.n_air + A.n_he, 1);
  const double V = g.d[0] * g.d[1] * g.d[2];
  for (int64_t b = 0; b < G; ++b) {
    const float M = A.bukmass[2 * b] + A.bukmass[2 * b + 1];
    if (M > 0.0f) {
      A.bukpres[b] = static_cast<float>(A.bukpres[b] * 0.3333333333333333 / V);
      float u2 = 0.0f;
      for (int a = 0; a < 3; ++a) {
        A.bukvelo[4 * b + a] /= M;
        u2 += A.bukvelo[4 * b + a] * A.bukvelo[4 * b + a];
      }
      // Both gases move with the one mean velocity of the cell, so this splits the kinetic energy
      // of the bulk flow by mass.
      s.Wka += 0.5 * A.bukmass[2 * b] * u2;
      s.Wkhe += 0.5 * A.bukmass[2 * b + 1] * u2;
    } else {
      A.bukpres[b] = 0.0f;
      for (int a = 0; a < 4; ++a) A.bukvelo[4 * b + a] = 0.0f;
    }
  }
  return g;
}

// Work storage of the soil contacts of one particle (sized once).
struct SoilWork {
  // One partner index and six history values per contact slot. A partner of 0 ends the list; a
  // full list has no such end mark and is bounded by nc.
  std::vector<int32_t> partner;
  std::vector<double> hist;
};
// One static buffer serves all particles and grows only when nc does. Old contents stay in it
// between particles, and soil contacts cannot run on two threads at once with it.
SoilWork& soil_work(int32_t nc) {
  static SoilWork w;
  if (static_cast<int32_t>(w.partner.size()) < std::max(nc, 1)) {
    w.partner.assign(static_cast<size_t>(std::max(nc, 1)), 0);
    w.hist.assign(6 * static_cast<size_t>(std::max(nc, 1)), 0.0);
  }
  return w;
}

// Each pair is handled once, from its lower index, which also owns the stored contact. The
// previous contacts of i are copied out and its slots emptied before the search, so only pairs
// that still touch are written back, and a contact that opened starts again with no tangential
// spring.
void soil_contacts(Arrays& A, const SortGrid& g, double vs, double rs, StepSums& s) {
  const double dt = rglobal(w::dt_old);
  // Two soil particles touch at no more than twice the largest radius, and each can travel dt vs
  // in the step. With rs = 0.01, vs = 10 and dt = 1e-4 the reach is 0.022.
  const double W = 2.0 * (dt * vs + rs);
  const int32_t s0 = A.n_air + A.n_he, s1 = s0 + A.n_soil, nc = A.nc, D = std::max(A.n_soil, 1);
  SoilWork& work = soil_work(nc);
  const int64_t nx = g.n[0], nxy = int64_t{g.n[0]} * g.n[1];
  for (int32_t i = s0 + 1; i <= s1; ++i) {
    if (A.leak[i - 1] == 1 || A.active[i - 1] == 0) continue;
    if (nc >= 1 && A.clist) {
      // The slots of a list are filled from the first on: the previous
      // contacts end at the first free slot.
      int32_t* cl = A.clist + int64_t{nc} * (i - 1);
      for (int32_t k = 0; k < nc; ++k) {
        // The 0 is copied before the loop breaks, and it must be: it keeps the partner search
        // below from reading entries left by an earlier particle.
        work.partner[static_cast<size_t>(k)] = cl[k];
        if (cl[k] == 0) break;
        for (int c = 0; c < 3; ++c) {
          work.hist[6 * static_cast<size_t>(k) + c] = A.cdisp ? A.cdisp[3 * (int64_t{nc} * (i - 1) + k) + c] : 0.0;
          work.hist[6 * static_cast<size_t>(k) + 3 + c] = A.mdisp ? A.mdisp[3 * (int64_t{nc} * (i - 1) + k) + c] : 0.0;
        }
        cl[k] = 0;
        if (A.cdisp)
          for (int c = 0; c < 3; ++c) A.cdisp[3 * (int64_t{nc} * (i - 1) + k) + c] = 0.0f;
      }
    }
    const float* xi = A.coord + 4 * (int64_t{i} - 1);
    int32_t lo[3], hi[3];
    for (int a = 0; a < 3; ++a) {
      lo[a] = trunc_low(((xi[a] - g.lo[a]) - W) / g.d[a]);
      hi[a] = trunc_high(((xi[a] - g.lo[a]) + W) / g.d[a], g.n[a]);
    }
    int32_t count = 0;
    const int32_t si = i - s0;
    for (int32_t ix = lo[0]; ix <= hi[0]; ++ix)
      for (int32_t iy = lo[1]; iy <= hi[1]; ++iy)
        for (int32_t iz = lo[2]; iz <= hi[2]; ++iz) {
          const int64_t b = ix + (iy - 1) * nx + (iz - 1) * nxy;
          for (int32_t e = A.ptr_pbuk[b - 1]; e < A.ptr_pbuk[b]; ++e) {
            const int32_t j = A.pbuk[e - 1];
            if (j <= i || A.leak[j - 1] == 1) continue;
            const float* xj = A.coord + 4 * (int64_t{j} - 1);
            double d[3], wv[3];
            for (int a = 0; a < 3; ++a) {
              d[a] = static_cast<double>(xj[a]) - xi[a];
              wv[a] = static_cast<double>(A.velo[4 * (int64_t{j} - 1) + a]) - A.velo[4 * (int64_t{i} - 1) + a];
            }
            const double dist = std::sqrt(dot3(d, d));
            const double ri = A.rad[i - 1], rj = A.rad[j - 1];
            // Coincident centres are passed over because they have no contact direction and the
            // division below would fail.
            if (!(dist > 0.0 && dist < ri + rj)) continue;
            for (int a = 0; a < 3; ++a) d[a] /= dist;
            double hist[6] = {0, 0, 0, 0, 0, 0};
            int32_t k = 0;
            for (int32_t q = 0; q < nc && work.partner[static_cast<size_t>(q)] != 0; ++q)
              if (work.partner[static_cast<size_t>(q)] == j) {
                k = q + 1;
                break;
              }
            if (k > 0)
              for (int c = 0; c < 6; ++c) hist[c] = work.hist[6 * static_cast<size_t>(k - 1) + c];
            const int32_t sj = j - s0;
            double m[4];
            // cmat_soil holds one column of D values per constant, indexed by the soil particle's
            // number within its group. The smaller value of the two partners applies to each
            // constant separately.
            for (int c = 0; c < 4; ++c)
              m[c] = std::min(A.cmat_soil[si - 1 + int64_t{c} * D], A.cmat_soil[sj - 1 + int64_t{c} * D]);
            particle_soil_force(i, j, ri, rj, d, wv, dist, m[0], m[1], m[2], m[3], A.force, A.fforce, A.dforce, hist,
                                s.Wes, dt);
            if (nc >= 1 && A.clist) {
              // Contacts beyond nc share the last slot. With nc = 2 a third contact replaces the
              // second in the list; its force still acts in this step, but only the pair written
              // last finds its history in the next one.
              const int32_t slot = std::min(count + 1, nc);
              count = slot;
              A.clist[int64_t{nc} * (i - 1) + slot - 1] = j;
              const int64_t at = 3 * (int64_t{nc} * (i - 1) + slot - 1);
              if (A.cdisp)
                for (int c = 0; c < 3; ++c) A.cdisp[at + c] = static_cast<float>(hist[c]);
              if (A.mdisp)
                for (int c = 0; c < 3; ++c) A.mdisp[at + c] = static_cast<float>(hist[3 + c]);
            }
          }
        }
  }
}

// Work of the soil friction and damping forces over one half step; mode 2
// then clears those forces of the soil and smoothed particles.
void particle_domain_energy(Arrays& A, double& Wfs, double& Wds, int mode) {
  const int32_t s0 = A.n_air + A.n_he + 1, s1 = A.n_air + A.n_he + A.n_soil;
  // Mode 1 takes half the old step with the velocities before the update, mode 2 half the new step
  // with those after it. Together they cover the interval dt_mid of the velocity update. The work
  // is subtracted, so energy taken out of the particles counts as positive.
  const double h = 0.5 * (mode == 1 ? rglobal(w::dt_old) : rglobal(w::dt));
  // Only mode 1 may leave early: mode 2 still has to clear the forces of the smoothed particles
  // when there is no soil.
  if (mode == 1 && A.n_soil < 1) return;
  for (int32_t p = s0; p <= s1; ++p) {
    if (A.leak[p - 1] == 1) continue;
    const float* v = A.velo + 4 * (int64_t{p} - 1);
    const float* f = A.fforce + 4 * (int64_t{p} - 1);
    const float* d = A.dforce + 4 * (int64_t{p} - 1);
    const float a = f[0] * v[0] + f[1] * v[1] + f[2] * v[2];
    const float b = d[0] * v[0] + d[1] * v[1] + d[2] * v[2];
    Wfs -= static_cast<float>(a * h);
    Wds -= static_cast<float>(b * h);
  }
  if (mode == 2)
    for (int32_t p = s0; p <= A.n; ++p)
      for (int c = 0; c < 3; ++c) A.fforce[4 * (int64_t{p} - 1) + c] = 0.0f, A.dforce[4 * (int64_t{p} - 1) + c] = 0.0f;
}

}  // namespace

// flow takes four values per gas particle: the mean velocity of its bucket and a fourth that stays
// 0. Particles outside the grid take the nearest edge cell, and without a grid the flow is zero.
// The call also sets Wka and Wkhe anew.
void gas_bucket_flow(Arrays& A, StepSums& s, float* flow) {
  const GasGrid g = gas_bucket_averages(A, s);
  const int32_t ng = A.n_air + A.n_he;
  const bool grid = int64_t{g.n[0]} * g.n[1] * g.n[2] > 0 && A.bukvelo != nullptr;
  const int64_t nx = g.n[0], nxy = int64_t{g.n[0]} * g.n[1];
  for (int32_t p = 1; p <= ng; ++p) {
    float* u = flow + 4 * (int64_t{p} - 1);
    u[0] = u[1] = u[2] = u[3] = 0.0f;
    if (!grid) continue;
    const float* x = A.coord + 4 * (int64_t{p} - 1);
    int64_t c[3];
    for (int a = 0; a < 3; ++a) c[a] = trunc_index((x[a] - g.lo[a]) / g.d[a], g.n[a]);
    const float* bv = A.bukvelo + 4 * (c[0] + (c[1] - 1) * nx + (c[2] - 1) * nxy - 1);
    for (int a = 0; a < 3; ++a) u[a] = bv[a];
  }
}

// The order of the passes matters: soil contacts need the velocities before the collisions, and
// the collisions need the positions before the motion. Energies are summed last, from the final
// velocities. Apart from Wka and Wkhe, the sums in s are added to and not reset here.
void cpu_collision_path(Arrays& A, StepSums& s) {
  const int32_t N = A.n, n_gas = A.n_air + A.n_he, s0 = n_gas, s1 = n_gas + A.n_soil;
  const double t = rglobal(w::time), dt_look = rglobal(w::dt_old);
  const GasGrid gg = gas_bucket_averages(A, s);
  // Bounds pass: velocity bounds and the largest radius per group.
  double vmin[3] = {1e10, 1e10, 1e10}, vmax[3] = {-1e10, -1e10, -1e10}, rmax[4] = {0, 0, 0, 0}, vsoil2 = 0.0;
  auto bound = [&](int32_t p, int group) {
    const float* v = A.velo + 4 * (int64_t{p} - 1);
    for (int a = 0; a < 3; ++a) vmin[a] = std::min(vmin[a], static_cast<double>(v[a])), vmax[a] = std::max(vmax[a], static_cast<double>(v[a]));
    rmax[group] = std::max(rmax[group], static_cast<double>(A.rad[p - 1]));
    if (group == 2) vsoil2 = std::max(vsoil2, static_cast<double>(v[0]) * v[0] + static_cast<double>(v[1]) * v[1] + static_cast<double>(v[2]) * v[2]);
  };
  for (int32_t p = 1; p <= A.n_air; ++p)
    if (A.leak[p - 1] != 1 && A.active[p - 1] != 0) bound(p, 0);
  for (int32_t p = s0 + 1; p <= s1; ++p)
    if (A.leak[p - 1] != 1 && A.active[p - 1] != 0) bound(p, 2);
  for (int32_t p = A.n_air + 1; p <= n_gas; ++p)
    if (A.leak[p - 1] != 1) bound(p, 1);
  for (int32_t p = s1 + 1; p <= N; ++p)
    if (A.leak[p - 1] != 1) bound(p, 3);
  const double R = std::max({rmax[0], rmax[1], rmax[2], rmax[3]}), vs = std::sqrt(vsoil2);
  const float r1 = N >= 1 ? A.coord[3] : 0.0f;
  SortGrid g;
  // The soil sort and the full sort below share ptr_pbuk and pbuk, so the soil contacts have to be
  // finished before the second sort overwrites them.
  if (particle_bucket_sort(s0 + 1, s1, A.coord, A.leak, r1, A.ptr_pbuk, A.pbuk, g)) soil_contacts(A, g, vs, rmax[2], s);
  A.idata[26] = 0;
  particle_bucket_sort(1, N, A.coord, A.leak, r1, A.ptr_pbuk, A.pbuk, g);
  // Collision search.
  const int64_t gx = g.n[0], gxy = int64_t{g.n[0]} * g.n[1];
  const int64_t bx = gg.n[0], bxy = int64_t{gg.n[0]} * gg.n[1];
  const bool gas_grid = int64_t{gg.n[0]} * gg.n[1] * gg.n[2] > 0 && A.bukvelo != nullptr;
  const double uv = rglobal(10090);
  // Soil particles collide with smoothed particles only.
  const int32_t searching = A.n_sph > 0 ? s1 : n_gas;
  for (int32_t i = 1; i <= searching; ++i) {
    if (A.leak[i - 1] != 0 || A.collide[i - 1] == 2) continue;
    float* xi = A.coord + 4 * (int64_t{i} - 1);
    float* vi = A.velo + 4 * (int64_t{i} - 1);
    const double ri = A.rad[i - 1], M = 0.5 * R + ri;
    int32_t lo[3], hi[3];
    for (int a = 0; a < 3; ++a) {
      // The window reaches out by the particle's own radius and half the largest one, and shifts
      // with its travel relative to a quarter of the velocity bounds. Larger factors would make
      // every particle visit more cells.
      lo[a] = trunc_low(((xi[a] - g.lo[a]) - M + (vi[a] - 0.25 * vmax[a]) * dt_look) / g.d[a]);
      hi[a] = trunc_high(((xi[a] - g.lo[a]) + M + (vi[a] - 0.25 * vmin[a]) * dt_look) / g.d[a], g.n[a]);
    }
    double u[3] = {0.0, 0.0, 0.0};
    if (gas_grid) {
      int64_t c[3];
      for (int a = 0; a < 3; ++a) c[a] = trunc_index((xi[a] - gg.lo[a]) / gg.d[a], gg.n[a]);
      const float* bv = A.bukvelo + 4 * (c[0] + (c[1] - 1) * bx + (c[2] - 1) * bxy - 1);
      for (int a = 0; a < 3; ++a) u[a] = bv[a];
    }
    const bool soil_i = i > s0;
    bool done = false;
    // The search ends at its first hit, so one fixed direction would favour partners on the same
    // side for all particles. The low three bits of the index pick the direction per axis: i = 5
    // runs up in x, down in y and up in z.
    const int step[3] = {(i & 1) ? 1 : -1, (i & 2) ? 1 : -1, (i & 4) ? 1 : -1};
    const int32_t from[3] = {step[0] > 0 ? lo[0] : hi[0], step[1] > 0 ? lo[1] : hi[1], step[2] > 0 ? lo[2] : hi[2]};
    const int32_t to[3] = {step[0] > 0 ? hi[0] : lo[0], step[1] > 0 ? hi[1] : lo[1], step[2] > 0 ? hi[2] : lo[2]};
    // The loops below have no range test in their heads and stop only on reaching to, so an empty
    // range must be left out here or they would run past it.
    if (hi[0] < lo[0] || hi[1] < lo[1] || hi[2] < lo[2]) continue;
    for (int32_t ix = from[0]; !done; ix += step[0]) {
      for (int32_t iy = from[1]; !done; iy += step[1]) {
        for (int32_t iz = from[2]; !done; iz += step[2]) {
          const int64_t b = ix + (iy - 1) * gx + (iz - 1) * gxy;
          for (int32_t e = A.ptr_pbuk[b - 1]; e < A.ptr_pbuk[b] && !done; ++e) {
            const int32_t j = A.pbuk[e - 1];
            if (j <= i || (soil_i && j <= s1)) continue;
            float* xj = A.coord + 4 * (int64_t{j} - 1);
            float* vj = A.velo + 4 * (int64_t{j} - 1);
            double d[3], wv[3];
            for (int a = 0; a < 3; ++a) d[a] = static_cast<double>(xi[a]) - xj[a], wv[a] = static_cast<double>(vi[a]) - vj[a];
            // Hard spheres meet at the sum of their radii, explosive products
            // too: the radii hold the co-volume, the fraction of the gas the
            // spheres fill, which a contact nearer than that would not keep
            // (and the GPU path meets them there as well).
            const double rj = A.rad[j - 1];
            const double wmax = std::max({std::fabs(wv[0]), std::fabs(wv[1]), std::fabs(wv[2])});
            const double dmax = std::max({std::fabs(d[0]), std::fabs(d[1]), std::fabs(d[2])});
            // A cheap test before the square root: the distance is at least dmax, and the relative
            // speed is at most √3 times its largest component.
            if (wmax * 1.73 * dt_look < dmax - ri - rj) continue;
            const double dist = std::sqrt(dot3(d, d));
            if (dist < 1e-6 * ri) continue;
            const double vn = dot3(wv, d) / dist;
            if (!(dist - ri - rj <= -vn * dt_look)) continue;
            const double rr = (ri + rj) * (ri + rj), d2 = dot3(d, d), w2 = dot3(wv, wv);
            double t_hit = -1.0;
            if (d2 - rr < 0.0 && vn < 0.0) {
              t_hit = 0.0;
            } else if (w2 != 0.0) {
              // The earlier root of |d + w t| = ri + rj is the moment of impact. A distance of 1
              // closing at 10 with radii adding to 0.2 gives bb = -0.1, cc = 0.0096 and t_hit =
              // 0.08. A pair that overlaps but separates gets a negative root and is dropped.
              const double bb = dot3(wv, d) / w2, cc = (d2 - rr) / w2;
              if (cc < bb * bb) t_hit = -bb - std::sqrt(bb * bb - cc);
              if (!(t_hit > 0.0 && t_hit <= dt_look)) t_hit = -1.0;
            }
            if (t_hit < 0.0) continue;
            // The flag is set before the result is known, so the first pair that can meet ends the
            // search for i even when particle_collide refuses it.
            done = true;
            if (particle_collide(xi, xj, vi, vj, A.mass[i - 1], A.mass[j - 1], A.eint[i - 1], A.eint[j - 1], A.xi[i - 1],
                                 A.xi[j - 1], u, t_hit)) {
              for (int32_t q : {i, j}) {
                // Only explosive that is not yet active and has a non-zero limit in cinit is
                // tested. The temperature uses the velocities just changed by the collision, and
                // the detonation time can only be moved forward to now, not put off.
                if (q <= A.n_air || q > n_gas || A.active[q - 1] != 0 || A.cinit[5 * (int64_t{q} - 1)] == 0.0f) continue;
                const double T = particle_kinetic_temperature(q, g, A.ptr_pbuk, A.pbuk, A.coord, A.velo, A.mass, A.rad, uv);
                if (T > A.cinit[5 * (int64_t{q} - 1)] && A.tdet[q - 1] > t) A.tdet[q - 1] = static_cast<float>(t);
              }
              A.collide[i - 1] = A.collide[j - 1] = 2;
              ++s.collisions;
            }
          }
          if (iz == to[2]) break;
        }
        if (iy == to[1]) break;
      }
      if (ix == to[0]) break;
    }
  }
  // Motion, walls and energy sums.
  particle_domain_energy(A, s.Wfs, s.Wds, 1);
  if (N < 1) {
    particle_domain_energy(A, s.Wfs, s.Wds, 2);
    return;
  }
  // Velocities live at mid-step, so a force acts over half of the old step and half of the new
  // one.
  const double dt = rglobal(w::dt), dt_mid = 0.5 * (rglobal(w::dt) + rglobal(w::dt_old));
  for (int32_t p = 1; p <= N; ++p) {
    if (A.leak[p - 1] == 1 || A.active[p - 1] == 0) continue;
    float* v = A.velo + 4 * (int64_t{p} - 1);
    float* f = A.force + 4 * (int64_t{p} - 1);
    const double m = A.mass[p - 1];
    if (!(m > 0.0)) continue;
    for (int a = 0; a < 3; ++a) {
      v[a] = static_cast<float>(v[a] + f[a] * dt_mid / m);
      f[a] = 0.0f;
    }
  }
  // This has to follow the velocity update, whose result it uses, and it empties fforce and
  // dforce, to which the soil contacts of the next step add.
  particle_domain_energy(A, s.Wfs, s.Wds, 2);
  for (int32_t p = 1; p <= N; ++p) {
    if (A.leak[p - 1] == 1) continue;
    float* x = A.coord + 4 * (int64_t{p} - 1);
    const float* v = A.velo + 4 * (int64_t{p} - 1);
    // The part of the step's displacement below the resolution of the
    // single-precision position is carried to the next step.
    float* r = A.disp ? A.disp + 3 * (int64_t{p} - 1) : nullptr;
    for (int a = 0; a < 3; ++a) {
      // Near x = 1000 a float moves in steps of about 6.1e-5, so a displacement of 1e-5 per step
      // would be lost each time. With the carried remainder the position moves on in the fourth
      // step.
      const double exact = static_cast<double>(x[a]) + static_cast<double>(v[a]) * dt + (r ? r[a] : 0.0f);
      x[a] = static_cast<float>(exact);
      if (r) r[a] = static_cast<float>(exact - static_cast<double>(x[a]));
    }
  }
  double& wcont = rglobal(w::particle_contact_damping_energy);
  for (int32_t p = 1; p <= N; ++p) {
    if (A.leak[p - 1] != 0) continue;
    float* x = A.coord + 4 * (int64_t{p} - 1);
    float* v = A.velo + 4 * (int64_t{p} - 1);
    // Smoothed particles stop at a closed wall and their lost energy goes to wcont; gas and soil
    // particles reflect without loss.
    const double e = p > s1 ? 0.0 : 1.0, m = A.mass[p - 1];
    for (int a = 0; a < 3; ++a) {
      double pos = x[a], vel = v[a];
      const double lo = A.rdata[a], hi = A.rdata[3 + a];
      if (pos < lo) wcont += particle_check_boundary(A.idata[19 + a], lo, pos, vel, A.leak[p - 1], e, m);
      else if (pos > hi) wcont += particle_check_boundary(A.idata[22 + a], hi, pos, vel, A.leak[p - 1], e, m);
      // The clamp also covers a particle that flew so far past one wall that its mirror image lies
      // beyond the opposite one, and it leaves an escaping particle on the face it crossed.
      x[a] = static_cast<float>(std::clamp(pos, lo, hi));
      v[a] = static_cast<float>(vel);
    }
    // A particle that left through an open face has its energy booked as
    // flux by the step (once), not in the sums of the domain.
    if (A.leak[p - 1] != 0) continue;
    const double k = 0.5 * m * (static_cast<double>(v[0]) * v[0] + static_cast<double>(v[1]) * v[1] + static_cast<double>(v[2]) * v[2]);
    if (p <= A.n_air) {
      s.eint_air += A.eint[p - 1];
      s.ke_air += k;
    } else if (p <= n_gas) {
      s.ke_he += k;
      s.eint_he += A.eint[p - 1];
      const float* ed = A.edet + 5 * (int64_t{p} - 1);
      // The first three values of edet enter as a velocity and the fourth as an energy, summed
      // over the explosive particles still in the domain whether or not they are active.
      s.Wche += 0.5 * m * (static_cast<double>(ed[0]) * ed[0] + static_cast<double>(ed[1]) * ed[1] + static_cast<double>(ed[2]) * ed[2]) + ed[3];
    } else if (p <= s1) {
      // Soil and smoothed particles count only while active, unlike the gas groups above.
      if (A.active[p - 1] == 1) s.Wks += k;
    } else if (A.active[p - 1] == 1) {
      s.Wksph += k;
    }
  }
}

}  // namespace pdomain
