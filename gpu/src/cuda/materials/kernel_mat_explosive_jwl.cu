#include <cmath>

#include "gpu/gpu_error.h"
#include "gpu/kernel.h"
#include "gpu/material_device.h"
#include "gpu/material_models.h"

namespace material::explosive_jwl {

struct MatParams {
  double rho0, s0, Q, C, A, B, R1, R2, omega, e0, G, K, dt, t;
};

KORVANE_HD inline double jwlPressure(const MatParams& c, double v, double e) {
  return c.A * (1.0 - c.omega / (c.R1 * v)) * std::exp(-c.R1 * v) +
         c.B * (1.0 - c.omega / (c.R2 * v)) * std::exp(-c.R2 * v) + c.omega * e;
}

// Tangent bulk modulus of the products, never negative.
KORVANE_HD inline double jwlBulk(const MatParams& c, double v, double e, double p) {
  const double k = c.A * (c.R1 - c.omega / v - c.omega / (c.R1 * v * v)) * std::exp(-c.R1 * v) +
                   c.B * (c.R2 - c.omega / v - c.omega / (c.R2 * v * v)) * std::exp(-c.R2 * v) + c.omega * (e + p);
  return k > 0.0 ? k : 0.0;
}

struct kernel {
  MatParams c;
  const std::int32_t* erosion;
  double* stress;
  const double* strain;
  const double* strainInc;
  double* sv;
  double* bulk;
  std::int32_t nsv;
  std::uint64_t q, n;

  KORVANE_HD double yield(double x) const { return c.s0 + c.Q * (1.0 - std::exp(-c.C * x)); }

  KORVANE_HD void operator()(const gpu::Index& idx) const {
    const std::uint64_t i = idx.globalX();
    if (i >= n || erosion[i / q] > 0) return;
    double* h = sv + static_cast<std::uint64_t>(nsv) * i;
    double* sig = stress + 6 * i;
    const double* eps = strain + 6 * i;
    const double* de = strainInc + 6 * i;
    const double ev = eps[0] + eps[1] + eps[2], dev = de[0] + de[1] + de[2];
    const double v = std::exp(ev);
    double e = h[6] - 0.5 * (h[6] + h[9]) * dev;
    double epsp = h[0];
    double s[6] = {0, 0, 0, 0, 0, 0};
    double p = 0.0, kt = c.K, wel = 0.0;
    if (h[4] > c.t) {
      // Unlit: elastic-plastic solid with a linear pressure.
      const double m = (sig[0] + sig[1] + sig[2]) / 3.0, dm = dev / 3.0;
      for (int k = 0; k < 3; ++k) s[k] = sig[k] - m + 2.0 * c.G * (de[k] - dm);
      for (int k = 3; k < 6; ++k) s[k] = sig[k] + c.G * de[k];
      p = -c.K * ev;
      double qe = device::mises(s);
      const double sy = yield(epsp);
      if (qe > 1.00001 * sy) {
        const double d0 = (qe - sy) / (3.0 * c.G), sy1 = yield(epsp + d0), gap = qe - sy;
        const double den = (sy1 - sy) + gap > 0.5 * gap ? (sy1 - sy) + gap : 0.5 * gap;
        const double r = gap / den;
        epsp += r * d0;
        const double f = (qe - r * gap) / qe;
        qe *= f;
        for (double& x : s) x *= f;
      }
      wel = (c.G > 0.0 ? qe * qe / (6.0 * c.G) : 0.0) + (c.K > 0.0 ? p * p / (2.0 * c.K) : 0.0);
    } else {
      // Lit: the detonation energy goes in once, then JWL products.
      if (h[3] == 0.0) {
        h[8] = 0.0;
        h[3] = 1.0;
        e += c.e0 / v;
      }
      p = jwlPressure(c, v, e);
      kt = jwlBulk(c, v, e, p);
    }
    double qv = 0.0;
    if (c.t != 0.0 && c.dt > 0.0 && c.rho0 > 0.0) {
      const double rate = dev / c.dt, l = h[5];
      qv = c.rho0 * l * std::fabs(rate) * (1.5 * l * (-rate > 0.0 ? -rate : 0.0) + 0.06 * std::sqrt(kt / c.rho0));
    }
    for (int k = 0; k < 3; ++k) sig[k] = s[k] - (p + qv);
    for (int k = 3; k < 6; ++k) sig[k] = s[k];
    e = e - 0.5 * (e + p) * dev - 0.5 * (h[1] + qv) * dev;
    h[0] = epsp;
    h[1] = qv;
    h[2] = c.rho0 / v;
    h[6] = e;
    h[7] = wel;
    h[9] = p;
    h[11] = v * h[10] * e;
    bulk[i] = kt;
  }
};

MatProperties getProp() {
  MatProperties p;
  p.stiffnessMode = 32;
  return p;
}

bool supports(const double*) { return true; }

void runMat(MatArray a, MatParam p, gpu::rt::Stream stream) {
  if (p.numStateVariables < 12) {
    __gpuErrorCheck(gpu::rt::errorInvalidValue, __FILE__, __LINE__);
    return;
  }
  if (p.pointCount == 0 || p.ipPerElement == 0) return;
  const double* P = a.matParams;
  const MatParams c{P[0],  P[6],  P[7],  P[8],   P[14],  P[15], P[16],
                    P[17], P[18], P[19], P[196], P[197], p.dt,  p.time};
  gpu::launch(kernel{c, a.elementErosion, a.stress, a.strain, a.strainIncrement, a.stateVariables, a.bulkModulus,
                     p.numStateVariables, p.ipPerElement, p.pointCount},
              gpu::Dim{static_cast<unsigned>((p.pointCount + 255) / 256), 1}, gpu::Dim{256, 1}, stream);
  __checkMsg("kernel", __FILE__, __LINE__);
}

}  // namespace material::explosive_jwl
