#include <cmath>

#include "gpu/gpu_error.h"
#include "gpu/kernel.h"
#include "gpu/material_device.h"
#include "gpu/material_global.h"
#include "gpu/material_models.h"

namespace material::ceramic_icoce {

struct MatParams {
  double rho, K1, K2, K3, sc, st, cap, alpha, ts, c, rate0, psi, k, vEff, nSplit, r1, r0, rm, rb, G, dt;
  std::int32_t moduleInt;
};

namespace {

MatParams fromRow(const double* P, const MatParam& p) {
  MatParams c{};
  c.rho = P[0], c.K1 = P[6], c.K2 = P[7], c.K3 = P[8], c.sc = P[9], c.st = P[10], c.cap = P[11], c.alpha = P[12];
  c.ts = P[13], c.c = P[14], c.rate0 = P[15], c.psi = P[16], c.k = P[17], c.vEff = P[18], c.nSplit = P[19];
  c.r1 = P[30], c.r0 = P[31], c.rm = P[32], c.rb = P[33], c.G = P[196], c.dt = p.dt, c.moduleInt = p.moduleInt;
  return c;
}

}  // namespace

struct kernel {
  MatParams c;
  const std::int32_t* erosion;
  double* stress;
  const double* strainInc;
  double* sv;
  const double* volume0;
  const double* strain;
  double* bulk;
  std::int32_t nsv;
  std::uint64_t q, n;

  KORVANE_HD void operator()(const gpu::Index& idx) const {
    const std::uint64_t i = idx.globalX();
    if (i >= n || erosion[i / q] > 0) return;
    double* h = sv + static_cast<std::uint64_t>(nsv) * i;
    double* sig = stress + 6 * i;
    const double* de = strainInc + 6 * i;
    const double sti = h[4], sci = h[5];
    const double F = 3.0 * (c.sc - c.st) / (c.sc + c.st);
    const double A = c.sc * (1.0 - F / 3.0) + (sti - c.st) * (1.0 + F / 3.0);
    const double c23 = F / ((c.cap - sci * F / 3.0) - A);
    const double L0 = std::log(F / (c.cap * c23));
    const double tr = de[0] + de[1] + de[2];
    const bool viscous = c.dt > 1e-20;
    double qv = 0.0;
    if (viscous) {
      for (int k = 0; k < 3; ++k) sig[k] += h[3];
      const double d = tr / c.dt;
      if (d < 0.0) {
        const double L = static_cast<double>(std::cbrt(static_cast<float>(volume0[i])));
        qv = std::fabs(d) * c.rho * L * (0.12 * std::sqrt(c.K1 / c.rho) + 1.5 * L * std::fabs(d));
      }
    }
    const double m = (sig[0] + sig[1] + sig[2]) / 3.0;
    double s[6] = {sig[0] - m, sig[1] - m, sig[2] - m, sig[3], sig[4], sig[5]};
    // The compression of the volume change the element works with (the
    // total volumetric strain), not of the point's own volume.
    const double* eps = strain + 6 * i;
    const double mu = std::exp(-(eps[0] + eps[1] + eps[2])) - 1.0;
    double p = c.K1 * mu, K;
    if (mu > 0.0) {
      p += c.K2 * mu * mu + c.K3 * mu * mu * mu;
      const double kt = (c.K1 + 2.0 * c.K2 * mu + 3.0 * c.K3 * mu * mu) * std::exp(mu);
      K = kt > 0.0 ? kt : 0.0;
    } else {
      K = c.K1 > 0.0 ? c.K1 : 0.0;
    }
    double D = h[2];
    if (D >= 1.0) p = p > 0.0 ? p : 0.0;
    double R = 1.0;
    if (c.c > 0.0 && c.rate0 > 0.0) {
      const double dm = tr / 3.0;
      const double e0 = de[0] - dm, e1 = de[1] - dm, e2 = de[2] - dm;
      const double e12 = de[3] / 2.0, e23 = de[4] / 2.0, e31 = de[5] / 2.0;
      const double rate =
          std::sqrt(2.0 / 3.0 * (e0 * e0 + e1 * e1 + e2 * e2 + 2.0 * (e12 * e12 + e23 * e23 + e31 * e31))) / c.dt;
      R = std::pow(1.0 + rate / c.rate0, c.c);
    }
    const double g = (R - 1.0) * c.psi + 1.0;
    const double hs = (A / F) * (1.0 - g);
    const double I = p < sci / 3.0 + hs ? F * R * (p + (A / F) * g)
                                         : R * c.cap * (1.0 - std::exp(sci * c23 / 3.0 + L0 - c23 * (p - hs)));
    const double Rs = p < c.sc / 3.0 ? c.alpha * (c.r1 * p - c.r0) : c.alpha * c.cap * (1.0 - std::exp(c.rb - c.rm * p));
    const double yv = (1.0 - D) * I + D * Rs, sy = yv > 0.0 ? yv : 0.0;
    const double se = device::mises(s);
    if (se > sy) {
      const double dep = (se - sy) / (3.0 * c.G);
      for (double& x : s) x *= sy / se;
      h[0] += dep;
      const double v = D + dep / (c.ts > 1e-20 ? c.ts : 1e-20);
      D = v < 1.0 ? v : 1.0;
    }
    for (int k = 0; k < 3; ++k) sig[k] = s[k] - p - (viscous ? qv : 0.0);
    for (int k = 3; k < 6; ++k) sig[k] = s[k];
    bulk[i] = K;
    h[1] += tr;
    h[2] = D;
    h[3] = qv;
  }
};

MatProperties getProp() {
  MatProperties p;
  p.stiffnessMode = 32;
  return p;
}

// The strength law needs both mean strengths and a cap above them.
bool supports(const double* row) { return row[9] > 0.0 && row[10] > 0.0 && row[11] > row[9]; }

void runMat(MatArray a, MatParam p, gpu::rt::Stream stream) {
  if (p.numStateVariables < 6 || !supports(a.matParams)) {
    __gpuErrorCheck(gpu::rt::errorInvalidValue, __FILE__, __LINE__);
    return;
  }
  const MatParams c = fromRow(a.matParams, p);
  kernelMatElasticUpdateGranular(a.elementErosion, a.strainIncrement, a.stress, a.volStrainIncrement, c.G,
                                 p.ipPerElement, p.pointCount, stream);
  if (p.pointCount == 0 || p.ipPerElement == 0) return;
  gpu::launch(kernel{c, a.elementErosion, a.stress, a.strainIncrement, a.stateVariables, a.initialVolume, a.strain,
                     a.bulkModulus, p.numStateVariables, p.ipPerElement, p.pointCount},
              gpu::Dim{static_cast<unsigned>((p.pointCount + 191) / 192), 1}, gpu::Dim{192, 1}, stream);
  __checkMsg("kernel", __FILE__, __LINE__);
}

}  // namespace material::ceramic_icoce
