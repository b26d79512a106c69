#pragma once

// Shared device parts of the MM ceramic kernels (MM ceramic, MM-Ost): the
// trial state with the viscous stress of the filtered rates taken off, the
// rate factor, the tension limit on the largest principal deviator, the
// bounded dilatation of a plastic step, the radial return with its damage,
// and the stress put back together with the viscous stress.

#include <cmath>

#include "gpu/kernel.h"
#include "gpu/material_device.h"
#include "gpu/material_model.h"
#include "kernel_mat_solid.h"

namespace material::mm_ceramic_parts {

using namespace material::solid;

// The arrays a point reads and writes: q points an element, n points in all,
// nsv history values a point.
struct CeramicPoints {
  const std::int32_t* erosion;
  double* stress;
  const double* strain;
  const double* strainInc;
  double* sv;
  double* bulk;
  double* decay;
  std::int32_t nsv;
  std::uint64_t q, n;
};

struct CeramicTrial {
  double s[6];
  double seq;  // von Mises of the trial deviator
  double ee;   // square measure of the deviatoric strain increment
  double mu;   // compression from the total volumetric strain
};

// Takes the viscous stress of the rates r off sig and returns the trial state.
KORVANE_HD inline CeramicTrial ceramicTrial(double* sig, const double* r, const double* e, const double* de,
                                            double visc) {
  CeramicTrial t;
  for (int k = 0; k < 6; ++k) sig[k] -= visc * r[k];
  deviator(sig, t.s);
  t.seq = device::mises(t.s);
  t.ee = deviatoricSquare(de);
  t.mu = std::exp(-(e[0] + e[1] + e[2])) - 1.0;
  return t;
}

// Rate factor of exponent c over the reference rate rate0; 1 when off.
KORVANE_HD inline double rateFactor(double c, double rate0, double dt, double ee) {
  return c > 0.0 && rate0 > 0.0 && dt > 0.0 ? std::pow(std::sqrt(2.0 / 3.0 * ee) / dt / rate0 + 1.0, c) : 1.0;
}

// Strength sy limited by the tension limit on the largest principal value of
// the deviator s (yield fraction `yield`, intact weight w).
KORVANE_HD inline double tensionLimit(double yield, double sy, const double* s, double seq, double w) {
  if (!(yield > 0.0)) return sy;
  const double y = mn(yield, 1.0);
  const double sl = ((2.0 - y * w) / 3.0) * sy;
  double la, lb, lc;
  device::principalValues(s, la, lb, lc);
  return sl < la ? mn(sy, sl * seq / la) : sy;
}

// Pressure increment of a plastic step with the dilatation bounded by beta:
// slope ks of the surface, overstress delta, bulk k, shear g, pressure p.
KORVANE_HD inline double boundedDilatation(double ks, double delta, double k, double g, double p, double sy, double seq,
                                           double beta) {
  const double a2 = ks * ks * k + 3.0 * g, b2 = (3.0 * g * p + k * sy * ks) / a2;
  const double x = std::sqrt(mx(b2 * b2 + (seq * seq - sy * sy) * k / a2, 0.0)) - b2;
  const double y = delta - ks * x;
  const double bp = ks * y != 0.0 ? mx(0.0, mn(beta, x / (ks * y))) : 0.0;
  return bp * ks * y;
}

// Radial return of the deviator s by the overstress delta, the plastic strain
// in h[0], and the tensile (p <= 0) or compressive damage by the plastic
// strain over the fracture strain ef (at least efMin).
KORVANE_HD inline void returnWithDamage(double* h, double* s, double delta, double seq, double g, double p, double ef,
                                        double efMin, double& dc, double& dtd) {
  const double dl = delta / (3.0 * g);
  h[0] += dl;
  const double scale = 1.0 - delta / seq;
  for (int k = 0; k < 6; ++k) s[k] *= scale;
  if (dc < 1.0) {
    const double dd = dl / mx(ef, efMin);
    if (p <= 0.0)
      dtd = mn(1.0, dtd + dd);
    else
      dc = mn(1.0, dc + dd);
  }
}

// Puts the stress back from s and p, advances the filtered rates r and adds
// their viscous stress; returns the rate filter's weight.
KORVANE_HD inline double finishStress(double* sig, const double* s, double p, double* r, const double* de, double dt,
                                      double dDec, double visc) {
  assemble(sig, s, p);
  const double wgt = filterRates(r, de, dt, dDec, visc);
  for (int k = 0; k < 6; ++k) sig[k] += visc * r[k];
  return wgt;
}

// Bulk stiffness and decay factor fold into the element.
inline MatProperties ceramicProp() {
  MatProperties p;
  p.stiffnessMode = 34;
  return p;
}

}  // namespace material::mm_ceramic_parts
