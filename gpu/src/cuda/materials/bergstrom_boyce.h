#pragma once

// Device pieces shared by the two Bergstrom-Boyce models: the inverse
// Langevin function, the eight-chain energy, network A's kinematics from F
// (stored component by component, stride s: component 3a + j is dx_j/dX_a)
// and network B's elastic-viscous split by the flow fraction.

#include <cmath>
#include <cstdint>

#include "gpu/kernel.h"
#include "gpu/material_device.h"

namespace material::bb {

KORVANE_HD inline double linv(double x, double cut) {
  const double a = std::fabs(x), sign = x < 0.0 ? -1.0 : 1.0;
  if (a < 0.8413599729537964) return 1.314460039138794 * std::tan(1.589859962463379 * x) + 0.912090003490448 * x;
  if (a < cut) return sign / (1.0 - a);
  return sign * ((a - cut) / ((1.0 - cut) * (1.0 - cut)) + 1.0 / (1.0 - cut));
}

KORVANE_HD inline double chainEnergy(double beta, double lam, double lock) {
  const double b = beta > 1e-9 ? beta : 1e-9;
  return lock * (beta * lam + lock * std::log(b / std::sinh(b)));
}

// Stored energy density of network A per unit undeformed volume: the
// potential of its stress mu beta / (J lam beta0) dev(Cbar), as on the host.
KORVANE_HD inline double networkAEnergy(double mu, double beta, double lam, double lock, double beta0, double w0) {
  return 3.0 * mu * (chainEnergy(beta, lam, lock) - w0) / (lock * beta0);
}

struct NetworkA {
  double cbar[6], i1, lam, j;
};

KORVANE_HD inline NetworkA networkA(const double* F, std::uint64_t i, std::uint64_t s) {
  double f[9];
  for (int k = 0; k < 9; ++k) f[k] = F[k * s + i];
  auto col = [&f](int a, int b) { return f[3 * a] * f[3 * b] + f[3 * a + 1] * f[3 * b + 1] + f[3 * a + 2] * f[3 * b + 2]; };
  const double c[6] = {col(0, 0), col(1, 1), col(2, 2), col(0, 1), col(1, 2), col(2, 0)};
  NetworkA a;
  a.j = f[0] * (f[4] * f[8] - f[7] * f[5]) - f[3] * (f[1] * f[8] - f[7] * f[2]) + f[6] * (f[1] * f[5] - f[4] * f[2]);
  const double sc = a.j > 0.0 ? 1.0 / std::cbrt(a.j * a.j) : 1.0;
  for (int k = 0; k < 6; ++k) a.cbar[k] = sc * c[k];
  a.i1 = a.cbar[0] + a.cbar[1] + a.cbar[2];
  a.lam = std::sqrt(a.i1 / 3.0);
  return a;
}

// Deviatoric strain increment with tensor shears.
KORVANE_HD inline void deviatoricIncrement(const double* deps, double* de) {
  const double m = (deps[0] + deps[1] + deps[2]) / 3.0;
  for (int k = 0; k < 3; ++k) de[k] = deps[k] - m;
  for (int k = 3; k < 6; ++k) de[k] = 0.5 * deps[k];
}

struct NetworkB {
  double stress[6] = {0, 0, 0, 0, 0, 0};
  double rate = 0.0;
};

// Network B: trial elastic strain eb + de, split by the flow fraction phi in
// [0, 1] so that the chain stress matches the flow stress `flow(lp, rate)`
// (lp the flow stretch). The legacy search takes secant points once the
// bracket changes sign and stops after 40 evaluations; the other bisects
// and stops after 50 or at phi = 0 with a negative residual. Updates eb
// and the energy w.
template <class Flow>
KORVANE_HD NetworkB networkB(double* eb, const double* de, const double* strain, double muB, double lock,
                             double beta0, double cut, double dt, bool legacy, double& w, const Flow& flow) {
  NetworkB out;
  double trial[6];
  for (int k = 0; k < 6; ++k) trial[k] = eb[k] + de[k];
  double e[3];
  device::principalValues(trial, e[0], e[1], e[2]);
  const double eq = std::sqrt(2.0 / 3.0 *
                              (trial[0] * trial[0] + trial[1] * trial[1] + trial[2] * trial[2] +
                               2.0 * (trial[3] * trial[3] + trial[4] * trial[4] + trial[5] * trial[5])));
  // The flow part of the strain; the total strain carries engineering shears.
  double diff[6], v[3];
  for (int k = 0; k < 6; ++k) diff[k] = (k < 3 ? strain[k] : 0.5 * strain[k]) - trial[k];
  device::principalValues(diff, v[0], v[1], v[2]);
  const double vm = (v[0] + v[1] + v[2]) / 3.0;
  const double lp =
      std::sqrt((std::exp(2.0 * (v[0] - vm)) + std::exp(2.0 * (v[1] - vm)) + std::exp(2.0 * (v[2] - vm))) / 3.0);
  if (!(eq > 0.0)) {
    for (int k = 0; k < 6; ++k) eb[k] = trial[k];
    return out;
  }
  double tau = 0.0, rate = 0.0;
  double phi = 0.0, lo = 0.0, hi = 1.0, flo = 0.0, fhi = 0.0;
  const int limit = legacy ? 40 : 50;
  for (int it = 0; it < limit; ++it) {
    double l2[3];
    for (int k = 0; k < 3; ++k) l2[k] = std::pow(std::exp(2.0 * e[k]), 1.0 - phi);
    const double m = (l2[0] + l2[1] + l2[2]) / 3.0;
    const double beta = linv(std::sqrt(m) / lock, cut);
    tau = beta * muB * std::sqrt(1.5) / (std::sqrt(m) * beta0) *
          std::sqrt((l2[0] - m) * (l2[0] - m) + (l2[1] - m) * (l2[1] - m) + (l2[2] - m) * (l2[2] - m));
    rate = dt > 0.0 ? phi * eq * std::sqrt(1.5) / dt : 0.0;
    const double tf = flow(lp, rate);
    const double d = tau - tf, den = tau + tf > 1e-5 * muB ? tau + tf : 1e-5 * muB, r = d / den;
    if (std::fabs(r) < 0.001 || (!legacy && phi == 0.0 && r < 0.0)) break;
    if (r > 0.0) {
      lo = phi;
      flo = d;
    } else {
      hi = phi;
      fhi = d;
    }
    phi = legacy && flo > 0.0 && fhi < 0.0 ? lo + flo / (flo - fhi) * (hi - lo) : 0.5 * (lo + hi);
  }
  for (int k = 0; k < 6; ++k) {
    out.stress[k] = 2.0 / 3.0 * tau * trial[k] / eq;
    eb[k] = (1.0 - phi) * trial[k];
  }
  w += 0.5 * tau * eq;
  out.rate = rate;
  return out;
}

KORVANE_HD inline double largestPrincipal(const double* s) {
  double a, b, c;
  device::principalValues(s, a, b, c);
  return a;
}

KORVANE_HD inline void pressureOnly(double* stress, double sm) {
  for (int k = 0; k < 3; ++k) stress[k] = sm;
  for (int k = 3; k < 6; ++k) stress[k] = 0.0;
}

KORVANE_HD inline void assemble(double* stress, double ca, const NetworkA& a, const double* sb, double sm) {
  for (int k = 0; k < 3; ++k) stress[k] = ca * (a.cbar[k] - a.i1 / 3.0) + sb[k] + sm;
  for (int k = 3; k < 6; ++k) stress[k] = ca * a.cbar[k] + sb[k];
}

// Threads per block by the batch's size against the device's largest grid.
inline unsigned blockSize(std::uint64_t n, std::uint64_t g) { return n < 64 * g ? 64 : (n < 128 * g ? 128 : 256); }

}  // namespace material::bb
