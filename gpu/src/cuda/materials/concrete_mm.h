#pragma once

// Device pieces shared by the MM concrete and internal concrete kernels: the
// ultimate meridian and the evaluation pass that forms the trial deviator
// and the bulk viscosity.

#include <cmath>
#include <cstdint>

#include "gpu/kernel.h"
#include "kernel_mat_solid.h"

namespace material::concrete_mm {

// Ultimate meridian of slope kt through the apex ps: linear up to p3, a
// power law of exponent 1 / lambda up to the cap onset ptop, flat beyond.
struct Ultimate {
  double p3, q3, ptop, qmax, lambda, kt, ps;
  KORVANE_HD void at(double p, double& q, double& slope) const {
    if (p < p3) {
      q = solid::mx((p - ps) * kt, 0.0);
      slope = kt;
    } else if (p < ptop) {
      const double z = 1.0 - (p - p3) / (ptop - p3);
      q = q3 + lambda * kt * (ptop - p3) * (1.0 - std::pow(z, 1.0 / lambda));
      slope = kt * std::pow(z, 1.0 / lambda - 1.0);
    } else {
      q = qmax;
      slope = 0.0;
    }
  }
};

// Trial deviator less the viscous stress c times the strain rates of the
// last step (states 17 to 22), its equivalent stress (state 8) and the bulk
// viscosity of a compressing step (state 14) on the initial bulk modulus k0.
struct kernel_eval {
  double c, rho, k0, dt;
  const std::int32_t* erosion;
  double* stress;
  const double* volInc;
  double* sv;
  std::int32_t nsv;
  std::uint64_t q, n;
  KORVANE_HD void operator()(const gpu::Index& idx) const {
    const std::uint64_t i = idx.globalX();
    if (i >= n || erosion[i / q] > 0) return;
    double* h = sv + static_cast<std::uint64_t>(nsv) * i;
    double* sig = stress + 6 * i;
    for (int k = 0; k < 6; ++k) sig[k] -= c * h[17 + k];
    double s[6];
    solid::deviator(sig, s);
    for (int k = 0; k < 6; ++k) sig[k] = s[k];
    h[8] = device::mises(s);
    const double dvol = volInc[i];
    double qbv = 0.0;
    if (dt > 1e-20 && dvol / dt < 0.0 && rho > 0.0) {
      const double l = h[5] * std::exp(-h[0]), rate = std::fabs(dvol / dt);
      qbv = rho * l * rate * (1.5 * l * rate + 0.12 * std::sqrt(k0 / rho));
    }
    h[14] = qbv;
  }
};

// Point stress from the deviator s and the applied pressure, with the bulk
// viscosity qbv of a timed step; with cut set, a fully cracked point (dtd = 1)
// keeps no tensile mean stress; the viscous stress c times the strain rates,
// kept in states 17 to 22. Then the states both concretes share.
struct PointResult {
  double dtd, dc, epsp, rateOut, dcv, dcd, qy, hk, region;
};

KORVANE_HD inline void assemble_stress(double* sig, const double* s, double applied, double qbv, bool timed,
                                       bool cut, const double* deps, double dt, double c, const PointResult& r,
                                       double* h) {
  for (int k = 0; k < 3; ++k) sig[k] = s[k] - applied - (timed ? qbv : 0.0);
  for (int k = 3; k < 6; ++k) sig[k] = s[k];
  if (cut && r.dtd == 1.0) {
    const double sm = (sig[0] + sig[1] + sig[2]) / 3.0;
    if (sm > 0.0)
      for (int k = 0; k < 3; ++k) sig[k] -= sm;
  }
  if (timed) {
    for (int k = 0; k < 3; ++k) h[17 + k] = deps[k] / dt;
    for (int k = 3; k < 6; ++k) h[17 + k] = 0.5 * deps[k] / dt;
    for (int k = 0; k < 6; ++k) sig[k] += c * h[17 + k];
  }
  h[0] = solid::mx(h[0], 0.0);
  h[2] = r.dtd, h[3] = r.dc, h[4] = r.epsp, h[6] = r.rateOut, h[7] = solid::mx(r.dtd, r.dc), h[9] = h[0] + h[1];
  h[10] = r.dcv, h[11] = r.dcd, h[12] = r.qy, h[13] = r.hk, h[14] = timed ? qbv : 0.0, h[15] = r.region;
}

}  // namespace material::concrete_mm
