#include <cmath>

#include "gpu/device_math.h"
#include "gpu/gpu_error.h"
#include "gpu/kernel.h"
#include "gpu/material_device.h"
#include "gpu/material_global.h"
#include "gpu/material_models.h"

namespace material::ceramic {

struct MatParams {
  double A0, B0, Af, Bf, epsFail, sigSpall, K1, K2, K3, beta, s0Max, sfMax, muMax, G, K;
  std::int32_t damageType, damageCode;
  double p[12];
  double dt;
  std::int32_t moduleInt;
};

namespace {

MatParams fromRow(const double* P, const MatParam& mp) {
  MatParams c{};
  c.A0 = P[6], c.B0 = P[7], c.Af = P[8], c.Bf = P[9], c.epsFail = P[10];
  c.sigSpall = P[11] != 0.0 ? P[11] : P[6] / 2.0;
  c.K1 = P[14], c.K2 = P[15], c.K3 = P[16], c.beta = P[17] != 0.0 ? P[17] : 1.0;
  c.s0Max = P[19] != 0.0 ? P[19] : 1e20, c.sfMax = P[20] != 0.0 ? P[20] : 1e20;
  c.muMax = P[21] != 0.0 ? P[21] : (P[10] > 0.1 ? P[10] : 0.1);
  c.G = P[196], c.K = P[197], c.damageType = gpu::nint(P[79]), c.damageCode = gpu::nint(P[80]);
  for (int k = 0; k < 12; ++k) c.p[k] = P[81 + k];
  c.dt = mp.dt, c.moduleInt = mp.moduleInt;
  return c;
}

}  // namespace

struct kernel {
  MatParams c;
  const std::int32_t* erosion;
  double* stress;
  const double* strain;
  double* sv;
  double* bulk;
  std::int32_t nsv;
  std::uint64_t q, n;

  KORVANE_HD void operator()(const gpu::Index& idx) const {
    const std::uint64_t i = idx.globalX();
    if (i >= n || erosion[i / q] > 0) return;
    double* h = sv + static_cast<std::uint64_t>(nsv) * i;
    double* sig = stress + 6 * i;
    const double* e = strain + 6 * i;
    const double m = (sig[0] + sig[1] + sig[2]) / 3.0;
    double s[6] = {sig[0] - m, sig[1] - m, sig[2] - m, sig[3], sig[4], sig[5]};
    const double mu = std::exp(-(e[0] + e[1] + e[2])) - 1.0;
    double peos = c.K1 * mu, Kt = c.K1;
    if (mu > 0.0) {
      peos += c.K2 * mu * mu + c.K3 * mu * mu * mu;
      Kt = (c.K1 + 2.0 * c.K2 * mu + 3.0 * c.K3 * mu * mu) * std::exp(mu);
    }
    double epsp = h[0], mub = h[1], D = h[3], S = h[4];
    const double w = h[2];
    double p = peos + c.K1 * mub;
    if (D == 1.0) p = p > 0.0 ? p : 0.0;
    const double se = device::mises(s);
    const double BD = p < 0.0 ? 0.0 : (1.0 - D) * c.B0 + D * c.Bf;
    const double y1 = (1.0 - D) * c.A0 + D * c.Af + p * BD, y2 = (1.0 - D) * c.s0Max + D * c.sfMax;
    const double sy = y1 < y2 ? y1 : y2;
    if (se > sy) {
      double b;
      if (p * BD > 0.0) {
        const double v = se * c.K1 / (3.0 * BD * p * c.G);
        b = c.beta < v ? c.beta : v;
      } else {
        b = c.beta < 1.0 ? c.beta : 1.0;
      }
      if (mub >= c.muMax) b = 0.0;
      double dl;
      if (D < 1.0 && p > 0.0) {
        const double den = b * BD * BD + BD * b * (p * (c.Bf - c.B0) + (c.Af - c.A0)) / (c.K1 * c.epsFail) + 1.0;
        const double f1 = p * c.Bf + c.Af, floorF = f1 < c.sfMax ? f1 : c.sfMax;
        const double a1 = (se - sy) / (den > 1e-20 ? den : 1e-20), a2 = se - floorF;
        dl = a1 < a2 ? a1 : a2;
      } else {
        dl = (se - sy) / (b * BD * BD + 1.0);
      }
      const double dmu = BD * b * dl / c.K1;
      for (double& v : s) v *= 1.0 - dl / se;
      mub += dmu;
      epsp += dl / (3.0 * c.G);
      const double r = epsp / c.epsFail;
      D = r < 1.0 ? r : 1.0;
      p += c.K1 * dmu;
    }
    if (D != 1.0) {
      double la, lb, lc;
      device::principalValues(s, la, lb, lc);
      const double top = la > 0.0 ? la : 0.0;
      const double s1 = top - p * (1.0 - c.p[4]);
      double T = (1.0 - D) * c.sigSpall;
      if (w != 0.0) T *= 1.0 - w;
      const double p3 = c.p[2], p4 = c.p[3], p6 = c.p[5];
      if (p3 == 0.0) {
        const double v = s1 / T;
        S = v > 0.0 ? v : 0.0;
      } else if (p6 == 0.0) {
        if (s1 > T) S += c.dt / p3 * std::pow(s1 / T, p4);
      } else {
        const double g = std::exp(-c.dt / p3);
        const double v = S * g + (1.0 - g) * std::pow((s1 > 0.0 ? s1 : 0.0) / T, p4);
        const double low = S > 1.0 ? 1.0 : 0.0;
        S = v > low ? v : low;
      }
    }
    const double Sc = S < 1.0 ? S : 1.0;
    for (int k = 0; k < 3; ++k) sig[k] = s[k] - p;
    for (int k = 3; k < 6; ++k) sig[k] = s[k];
    bulk[i] = Kt;
    h[0] = epsp, h[1] = mub, h[3] = D, h[4] = Sc, h[5] = D > Sc ? D : Sc;
  }
};

MatProperties getProp() {
  MatProperties p;
  p.stiffnessMode = 32;
  return p;
}

// The damage and bulking laws divide by the failure strain and K1.
bool supports(const double* row) { return row[10] > 0.0 && row[14] > 0.0; }

void runMat(MatArray a, MatParam p, gpu::rt::Stream stream) {
  if (p.numStateVariables < 6 || !supports(a.matParams)) {
    __gpuErrorCheck(gpu::rt::errorInvalidValue, __FILE__, __LINE__);
    return;
  }
  const MatParams c = fromRow(a.matParams, p);
  kernelMatElasticUpdateGranular(a.elementErosion, a.strainIncrement, a.stress, a.volStrainIncrement, c.G,
                                 p.ipPerElement, p.pointCount, stream);
  if (p.pointCount == 0 || p.ipPerElement == 0) return;
  gpu::launch(kernel{c, a.elementErosion, a.stress, a.strain, a.stateVariables, a.bulkModulus, p.numStateVariables,
                     p.ipPerElement, p.pointCount},
              gpu::Dim{static_cast<unsigned>((p.pointCount + 191) / 192), 1}, gpu::Dim{192, 1}, stream);
  __checkMsg("kernel", __FILE__, __LINE__);
}

}  // namespace material::ceramic
