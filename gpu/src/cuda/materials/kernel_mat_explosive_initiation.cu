// Explosive initiation (type 68) on the GPU: two reaction stages driven by
// the pressure, each advanced in two half steps around the stress update; a
// solid whose shear stiffness and strength fall with the first stage, a
// products pressure with co-volume, a power-law compaction term and a bulk
// viscosity.
#include <cmath>

#include "gpu/gpu_error.h"
#include "gpu/kernel.h"
#include "gpu/material_device.h"
#include "gpu/material_models.h"

namespace material::explosive_init {

struct MatParams {
  double rho0, gamma, A, B, n, omega, eb, eps, xi1, pb1, tb1, alpha1, xi2, pb2, tb2, alpha2, c, beta, delta, b, pc,
      lref, G, K, dt, t;
};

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

  // One half step of a reaction stage from the pressure p: the fraction's
  // increase (the element size scales the rate beyond the reference size).
  KORVANE_HD double stage(double lam, double p, double xi, double pb, double tb, double alpha, double l) const {
    if (!(lam < 1.0) || !(p > pb) || !(tb > 0.0)) return 0.0;
    double rate = (xi > 0.99 ? 1.0 : lam * (1.0 - lam) + xi) * std::pow(p / pb - 1.0, alpha) / tb;
    if (c.lref > 0.0 && c.lref < l) rate *= std::pow(l / c.lref, c.beta);
    const double d = rate * c.dt / 2.0;
    return d < 1.0 - lam ? d : 1.0 - lam;
  }

  // Both stages' half step; energy released into e, rate measure into m.
  KORVANE_HD void react(double* h, double p, double r, double& e, double& m) const {
    const double dl1 = stage(h[3], p, c.xi1, c.pb1, c.tb1, c.alpha1, h[1]);
    h[3] += dl1;
    e += r * dl1 * c.eb * (1.0 - c.eps);
    double dl2 = 0.0;
    if (c.eps > 0.0) {
      dl2 = stage(h[4], p, c.xi2, c.pb2, c.tb2, c.alpha2, h[1]);
      h[4] += dl2;
      e += r * dl2 * c.eb * c.eps;
    }
    if (c.dt > 0.0) m += h[7] * (dl2 * c.eps + dl1 * (1.0 - c.eps)) / c.dt;
  }

  KORVANE_HD double yield(double gd, double x) const {
    return gd * (c.A + (x > 0.0 ? c.B * std::pow(x, c.n) : (c.n == 0.0 ? c.B : 0.0)));
  }

  KORVANE_HD void operator()(const gpu::Index& idx) const {
    const std::uint64_t i = idx.globalX();
    if (i >= n || erosion[i / q] > 0) return;
    double* h = sv + static_cast<std::uint64_t>(nsv) * i;
    double* sig = stress + 6 * i;
    const double* eps = strain + 6 * i;
    const double* de = strainInc + 6 * i;
    const double dv = de[0] + de[1] + de[2];
    const double J = std::exp(eps[0] + eps[1] + eps[2]);
    // Smallest principal stretch of the total strain (tensor shears).
    const double et[6] = {eps[0], eps[1], eps[2], 0.5 * eps[3], 0.5 * eps[4], 0.5 * eps[5]};
    double la, lb, lc;
    device::principalValues(et, la, lb, lc);
    const double lamMin = std::exp(lb) < 1.0 ? std::exp(lb) : 1.0;
    const double r = 1.0 / J, r1 = r < 1.0 ? r : 1.0;
    double wEff = c.omega;
    if (c.b > 0.0) {
      const double d = 1.0 - r * c.b * c.rho0;
      wEff = c.omega / (d > 0.1 ? d : 0.1);
    }
    const double gd = r1 * (1.0 - h[3] * (1.0 - c.delta));
    const double pOld = h[12], lamOld = h[9];
    double e = h[6] - 0.5 * (h[6] + (pOld > 0.0 ? pOld : 0.0)) * dv;
    double measure = 0.0;
    react(h, pOld, r, e, measure);
    // Deviatoric stress from the stored elastic strain, degraded.
    const double dm = dv / 3.0;
    double s[6];
    for (int k = 0; k < 3; ++k) s[k] = 2.0 * c.G * gd * (de[k] - dm + h[14 + k]);
    for (int k = 3; k < 6; ++k) s[k] = 2.0 * c.G * gd * (0.5 * de[k] + h[14 + k]);
    double epsp = h[0];
    const double V = h[13] * J;
    const double qe = device::mises(s), sy = yield(gd, epsp);
    if (qe > 1.00001 * sy) {
      const double D = qe - sy, d0 = D / (3.0 * c.G), grow = D + yield(gd, epsp + d0) - sy;
      const double f = D / (grow > 0.5 * D ? grow : 0.5 * D);
      const double q1 = qe - f * D;
      for (double& x : s) x *= q1 / qe;
      epsp += f * d0;
      h[10] += V * f * d0 * q1;
    }
    // Products pressure with the compaction term of the solid.
    double p = wEff * e, kx = 0.0;
    if (lamOld == 0.0 || r > 1.0) {
      const double x = r < 2.0 ? r : 2.0;
      if (c.gamma != 0.0) {
        kx = c.K * std::pow(x, c.gamma);
        p += c.K / c.gamma * (std::pow(x, c.gamma) - 1.0);
      } else {
        kx = c.K;
        p += c.K * std::log(x);
      }
      if (r > 2.0) p += (r - x) * kx;
    }
    const double kb = (wEff + 1.0) * e + kx;
    bulk[i] = 2.0 * (c.K > kb ? c.K : kb);
    // Viscosity of the compressing step.
    if (c.dt != 0.0 && c.t > 0.0) {
      const double rate = -dv / c.dt, L = h[5];
      double fq = 1.0;
      if (c.c == 0.0) {
        fq = 4.0 * (1.0 - lamOld) + lamOld;
        if (c.lref != 0.0 && L > 0.0) fq *= c.lref / L;
      }
      const double kr = kb / c.rho0 > 0.0 ? kb / c.rho0 : 0.0;
      p += c.c * (1.0 - lamOld) * rate +
           (0.06 * std::sqrt(kr) + 1.5 * L * lamMin * (rate > 0.0 ? rate : 0.0)) * rate * L * lamMin * c.rho0 * r1 * fq;
    }
    const double gs = 2.0 * c.G * (gd > 1e-10 ? gd : 1e-10);
    for (int k = 0; k < 6; ++k) h[14 + k] = gs > 0.0 ? s[k] / gs : 0.0;
    p = p > c.pc ? p : c.pc;
    for (int k = 0; k < 3; ++k) sig[k] = s[k] - p;
    for (int k = 3; k < 6; ++k) sig[k] = s[k];
    react(h, p, r, e, measure);
    double e2 = e + 0.5 * (e + (p > 0.0 ? p : 0.0)) * (-dv);
    e2 = e2 > 0.0 ? e2 : 0.0;
    h[0] = epsp;
    h[2] = c.rho0 * r;
    h[6] = e2;
    h[8] = measure;
    h[9] = h[4] * c.eps + h[3] * (1.0 - c.eps);
    h[11] = V * e2;
    h[12] = p;
  }
};

MatProperties getProp() {
  MatProperties p;
  p.stiffnessMode = 32;
  return p;
}

bool supports(const double*) { return true; }

void runMat(MatArray a, MatParam p, gpu::rt::Stream stream) {
  if (p.numStateVariables < 20) {
    __gpuErrorCheck(gpu::rt::errorInvalidValue, __FILE__, __LINE__);
    return;
  }
  if (p.pointCount == 0 || p.ipPerElement == 0) return;
  const double* P = a.matParams;
  MatParams c{};
  c.rho0 = P[0], c.gamma = P[7], c.A = P[8], c.B = P[9], c.n = P[10], c.omega = P[11], c.eb = P[12], c.eps = P[13];
  c.xi1 = P[14], c.pb1 = P[15], c.tb1 = P[16], c.alpha1 = P[17], c.xi2 = P[18], c.pb2 = P[19], c.tb2 = P[20];
  c.alpha2 = P[21], c.c = P[22], c.beta = P[23], c.delta = P[24], c.b = P[25], c.pc = P[27], c.lref = P[28];
  c.G = P[196], c.K = P[197], c.dt = p.dt, c.t = p.time;
  gpu::launch(kernel{c, a.elementErosion, a.stress, a.strain, a.strainIncrement, a.stateVariables, a.bulkModulus,
                     p.numStateVariables, p.ipPerElement, p.pointCount},
              gpu::Dim{static_cast<unsigned>((p.pointCount + 255) / 256), 1}, gpu::Dim{256, 1}, stream);
  __checkMsg("kernel", __FILE__, __LINE__);
}

}  // namespace material::explosive_init
