#include <cmath>

#include "gpu/gpu_error.h"
#include "gpu/kernel.h"
#include "gpu/material_device.h"
#include "gpu/material_models.h"

namespace material::explosive_jwl {

// The constant block, in its order.
struct MatParams {
  double rho0, E, nu, s0, Q, C, s, Gamma, A, B, R1, R2, omega, e0, G, K, cp, dt, t;
};

// Products pressure and tangent bulk modulus (never negative) at relative
// volume v and energy density e.
KORVANE_HD inline double jwlPressure(const MatParams& c, double v, double e) {
  return c.A * (1.0 - c.omega / (c.R1 * v)) * std::exp(-c.R1 * v) +
         c.B * (1.0 - c.omega / (c.R2 * v)) * std::exp(-c.R2 * v) + c.omega * e;
}
KORVANE_HD inline double jwlBulk(const MatParams& c, double v, double e, double p) {
  const double k = c.omega * (e + p) + c.A * ((c.R1 - c.omega / v) - c.omega / (v * v * c.R1)) * std::exp(-c.R1 * v) +
                   c.B * ((c.R2 - c.omega / v) - c.omega / (v * v * c.R2)) * std::exp(-c.R2 * v);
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
    const double ev = eps[0] + eps[1] + eps[2], dv = de[0] + de[1] + de[2];
    const double J = std::exp(ev);
    const double F0 = h[3], tL = h[4], L = h[5], V0 = h[10], tB = h[14], J0 = h[15] > 0.0 ? h[15] : 1.0;
    double e1 = h[6] - 0.5 * dv * (h[6] + h[9]);
    double epsp = h[0], work = h[12], temperature = h[16];

    // Unreacted solid: Hugoniot-based pressure.
    double ps = 0.0, ks = 0.0, W = 0.0;
    if (F0 < 1.0) {
      if (c.s != 0.0) {
        const double eta = 1.0 - J;
        if (eta > 0.0) {
          const double a = 1.0 - c.s * eta;
          ps = c.K * eta * (1.0 - c.Gamma * eta / 2.0) / (a * a);
          const double dps = c.K * (1.0 - c.Gamma * eta) / (a * a) + 2.0 * c.s * c.K * eta * (1.0 - c.Gamma * eta / 2.0) / (a * a * a);
          ks = J * dps;
        } else {
          ps = c.K * eta;
          ks = c.K;
        }
      } else {
        ps = -c.K * ev;
        ks = c.K;
      }
      W = ks > 0.0 ? (1.0 - F0) * ps * ps / (2.0 * ks) : 0.0;
    }

    double s[6] = {0, 0, 0, 0, 0, 0};
    double pg = 0.0, kg = 0.0;
    if (F0 == 0.0) {
      // Elastic-plastic solid with a saturating strength.
      const double m = (sig[0] + sig[1] + sig[2]) / 3.0, dm = dv / 3.0;
      for (int k = 0; k < 3; ++k) s[k] = sig[k] - m + 2.0 * c.G * (de[k] - dm);
      for (int k = 3; k < 6; ++k) s[k] = sig[k] + c.G * de[k];
      double qe = device::mises(s);
      const double sy = yield(epsp);
      if (qe > 1.00001 * sy) {
        const double D = qe - sy, d0 = D / (3.0 * c.G), rise = yield(epsp + d0) - sy;
        const double f = D / (D / 2.0 > D + rise ? D / 2.0 : D + rise);
        const double qn = qe - f * D;
        for (double& x : s) x *= qn / qe;
        epsp += f * d0;
        work += f * d0 * J * V0 * qn;
        if (c.cp > 0.0) temperature += f * d0 * qn / (c.cp * c.rho0);
        qe = qn;
      }
      if (c.G > 0.0) W += qe * qe / (4.0 * c.G);
    } else {
      // Detonation products.
      const double v = J / J0;
      pg = jwlPressure(c, v, e1);
      kg = jwlBulk(c, v, e1, pg);
    }
    const double p = (1.0 - F0) * ps + F0 * pg, km = (1.0 - F0) * ks + F0 * kg;

    // Burn over the burn duration once the lighting time has passed.
    double F = F0;
    if (F < 1.0 && tL < c.t) {
      const double dF = tB > 0.0 ? (c.dt / tB < 1.0 - F ? c.dt / tB : 1.0 - F) : 1.0 - F;
      e1 += J0 * c.e0 * dF / J;
      F += dF;
      if (F > static_cast<double>(0.999f)) F = 1.0;
    }

    double qv = 0.0;
    if (c.t != 0.0 && c.dt > 0.0 && c.rho0 > 0.0) {
      const double r = dv / c.dt;
      qv = -(r * L * c.rho0) * (0.06 * std::sqrt((km > 0.0 ? km : 0.0) / c.rho0) + 1.5 * L * (-r > 0.0 ? -r : 0.0));
    }
    for (int k = 0; k < 3; ++k) sig[k] = s[k] - (p + qv);
    for (int k = 3; k < 6; ++k) sig[k] = s[k];
    const double e2 = e1 - 0.5 * dv * (e1 + h[1] + p + qv);
    bulk[i] = km;
    if (F > 0.0 && c.cp > 0.0) temperature = (J / J0) * e2 / ((c.cp / (c.omega + 1.0)) * c.rho0);
    h[0] = epsp;
    h[1] = qv;
    h[2] = c.rho0 / J;
    h[3] = F;
    h[6] = e2;
    h[7] = W;
    h[8] = J0 * c.e0 * V0 * (1.0 - F);
    h[9] = p;
    h[11] = J * V0 * e2;
    h[12] = work;
    if (nsv > 16) h[16] = temperature;
  }
};

MatProperties getProp() {
  MatProperties p;
  p.stiffnessMode = 32;
  return p;
}

bool supports(const double*) { return true; }

void runMat(MatArray a, MatParam p, gpu::rt::Stream stream) {
  if (p.numStateVariables < 16) {
    __gpuErrorCheck(gpu::rt::errorInvalidValue, __FILE__, __LINE__);
    return;
  }
  if (p.pointCount == 0 || p.ipPerElement == 0) return;
  const double* P = a.matParams;
  const MatParams c{P[0],  P[1],  P[2],  P[6],   P[7],   P[8],  P[9],  P[10],  P[14], P[15],
                    P[16], P[17], P[18], P[19], P[196], P[197], P[71], p.dt, p.time};
  gpu::launch(kernel{c, a.elementErosion, a.stress, a.strain, a.strainIncrement, a.stateVariables, a.bulkModulus,
                     p.numStateVariables, p.ipPerElement, p.pointCount},
              gpu::Dim{static_cast<unsigned>((p.pointCount + 255) / 256), 1}, gpu::Dim{256, 1}, stream);
  __checkMsg("kernel", __FILE__, __LINE__);
}

}  // namespace material::explosive_jwl
