#include <cmath>

#include "gpu/device_math.h"
#include "gpu/gpu_error.h"
#include "gpu/kernel.h"
#include "gpu/material_damage.h"
#include "gpu/material_device.h"
#include "gpu/material_global.h"
#include "gpu/material_instances.h"
#include "gpu/material_models.h"
#include "gpu/point_energy.h"

namespace material::jc {

struct Params {
  double rho, A, B, n, C, m, Troom, Tmelt, refRate, rateOffset, softScale, softSlope, minSoft, lossT, G, K, alpha, cp,
      heatFraction, Tref;
  std::int32_t damageType, erosion;
  double d[12];
  double regScale, regCap, dt;
};

namespace {

Params fromRow(const double* P, double dt) {
  Params c{};
  c.rho = P[0], c.A = P[6], c.B = P[7], c.n = P[8], c.C = P[9], c.m = P[10], c.Troom = P[11], c.Tmelt = P[12];
  c.refRate = P[13], c.rateOffset = P[14], c.softScale = P[16], c.softSlope = P[17], c.minSoft = P[19];
  c.lossT = P[20], c.G = P[196], c.K = P[197], c.alpha = P[70], c.cp = P[71], c.heatFraction = P[73];
  c.Tref = P[74], c.damageType = gpu::nint(P[79]), c.erosion = gpu::nint(P[80]);
  for (int k = 0; k < 12; ++k) c.d[k] = P[81 + k];
  c.regScale = P[98], c.regCap = P[68], c.dt = dt;
  return c;
}

}  // namespace

template <int D>
struct kernel {
  Params c;
  std::int32_t* ipFailed;
  const std::int32_t* erosion;
  double* stress;
  const double* strain;
  const double* increment;
  double* strainRate;
  double* sv;
  const double* eosPressure;
  const float* regFactor;
  std::uint64_t eosId;
  std::int32_t nsv;
  std::uint64_t q, n;
  element::energy::StressWork work;
  // The plastic strain output (state variable plasticAt) of every point.
  float* plasticOut;
  std::int32_t plasticAt;

  KORVANE_HD double flow(double a, double e) const { return a + (c.B != 0.0 ? c.B * std::pow(e, c.n) : 0.0); }

  KORVANE_HD void operator()(const gpu::Index& idx) const {
    const std::uint64_t i = idx.globalX();
    if (i >= n) return;
    // Linear hexahedra without a divide.
    const std::uint64_t e = q == 8 ? i >> 3 : i / q;
    const std::int32_t code = erosion[e];
    const bool book = work.energy != nullptr && code == 0 && work.rigid[e] == 0;
    if (book && work.first)
      work.energy[i] = element::energy::addStressWork(work.energy[i], stress + 6 * i, increment + 6 * i, work.volume[i]);
    if (code <= 0) update(i, e);
    if (book && work.second)
      work.energy[i] = element::energy::addStressWork(work.energy[i], stress + 6 * i, increment + 6 * i, work.volume[i]);
    if (plasticOut != nullptr) plasticOut[i] = static_cast<float>(sv[static_cast<std::uint64_t>(nsv) * i + plasticAt]);
  }

  KORVANE_HD void update(std::uint64_t i, std::uint64_t e) const {
    double* h = sv + static_cast<std::uint64_t>(nsv) * i;
    double* sig = stress + 6 * i;
    // The elastic trial stress and the strain rate first, in the same pass.
    device::elasticTrial<1, 0, 1>(increment + 6 * i, sig, strainRate + i, c.G, c.K, c.dt);
    const double* eps = strain + 6 * i;
    double epsp = h[0], T = h[2], dmg = h[3], aux = h[4];
    const double A = h[5];
    const double m = (sig[0] + sig[1] + sig[2]) / 3.0;
    double s[6] = {sig[0] - m, sig[1] - m, sig[2] - m, sig[3], sig[4], sig[5]};
    const double ev = eps[0] + eps[1] + eps[2] - c.alpha * (T - c.Tref);
    const double p = eosId != 0 ? eosPressure[i] : -c.K * (ev + h[7]);
    double soft = 1.0;
    if (c.m != 0.0 && T > c.Troom) {
      const double v = c.softScale - c.softSlope * std::pow((T - c.Troom) / (c.Tmelt - c.Troom), c.m);
      soft = v > 0.0001 ? v : 0.0001;
    }
    soft = soft > c.minSoft ? soft : c.minSoft;
    // Without a time step (the start-up step) the stored rate is kept: the
    // round-off increment over 1e-20 would be a huge rate.
    const double rate = c.dt > 1e-20 ? 0.1 * strainRate[i] + 0.9 * h[1] : h[1];
    const double ratef = c.rateOffset + rate > c.refRate ? 1.0 + c.C * std::log((c.rateOffset + rate) / c.refRate) : 1.0;
    // The flow stress at the start plastic strain serves the stored one too
    // when the point stays elastic (one power fewer).
    const double epsp0 = epsp, flow0 = flow(A, epsp);
    const double sy = flow0 * soft * ratef;
    const double se = device::mises(s);
    double dp = 0.0;
    if (se > 1.00001 * sy) {
      const double dp0 = (se - sy) / (3.0 * c.G);
      const double sy1 = flow(A, epsp + dp0) * soft * ratef;
      const double g = se - sy, den = sy1 - sy + g;
      const double ratio = g / (den > 0.5 * g ? den : 0.5 * g);
      dp = dp0 * ratio;
      epsp += dp;
      for (double& x : s) x *= (se - g * ratio) / se;
      if (c.cp != 0.0) {
        const double t = T + device::mises(s) * c.heatFraction * dp / (c.cp * c.rho);
        T = t < c.Tmelt ? t : c.Tmelt;
      }
    }
    if constexpr (D > 0) {
      const double dpr = c.regScale != 0.0 ? dp * (1.0 + static_cast<double>(regFactor[e])) : dp;
      damage::Input in{c.d, {s[0], s[1], s[2], s[3], s[4], s[5]}, p, epsp, dpr, rate, T, ev, eps, nullptr, c.dt};
      damage::rule<D>(in, dmg, aux);
      const double cap = c.erosion < 2 ? 1.0 : 3.0;
      dmg = dmg < cap ? dmg : cap;
      if (c.lossT > 0.0 && dmg > 0.9999 && T > c.lossT) {
        for (double& x : s) x = 0.0;
        dmg = 0.9999;
      }
      if (dmg >= 1.0 && c.erosion <= 1) {
        for (double& x : s) x = 0.0;
        if (c.erosion == 1) ipFailed[i] = 1;
      }
    }
    for (int k = 0; k < 3; ++k) sig[k] = s[k] - p;
    for (int k = 3; k < 6; ++k) sig[k] = s[k];
    h[0] = epsp, h[1] = rate, h[2] = T, h[3] = dmg, h[4] = aux, h[6] = (epsp == epsp0 ? flow0 : flow(A, epsp)) * soft;
  }
};

MatProperties getProp() { return MatProperties{}; }

bool supports(const double* row) {
  const int D = gpu::nint(row[79]);
  return D >= 0 && D <= 20;
}

void runMat(MatArray a, MatParam p, gpu::rt::Stream stream) {
  if (p.numStateVariables < 8 || !supports(a.matParams)) {
    __gpuErrorCheck(gpu::rt::errorInvalidValue, __FILE__, __LINE__);
    return;
  }
  const Params c = fromRow(a.matParams, p.dt);
  if (c.regScale > 0.0)
    kernelComputeRegularization(a.elementErosion, a.strain, a.elementAux, c.regScale, c.regCap, p.ipPerElement,
                                p.elementCount, p.elementType, p.maxGridSize, stream);
  if (p.pointCount == 0 || p.ipPerElement == 0) return;
  // The plastic strain output in the same pass (the registry leaves its copy
  // out for this model).
  float* plasticOut = p.plasticStrainLocation >= 0 && p.plasticStrainLocation < p.numStateVariables
                          ? a.effPlasticStrainOut
                          : nullptr;
  launchPointsPerRule(c.damageType, p.pointCount, stream, __FILE__, __LINE__, [&]<int D>() {
    return kernel<D>{c,
                     a.ipFailed,
                     a.elementErosion,
                     a.stress,
                     a.strain,
                     a.strainIncrement,
                     a.volStrainIncrement,
                     a.stateVariables,
                     a.eosState,
                     a.elementAux,
                     static_cast<std::uint64_t>(p.eosId),
                     p.numStateVariables,
                     p.ipPerElement,
                     p.pointCount,
                     stressWork(a, p),
                     plasticOut,
                     p.plasticStrainLocation};
  });
}

}  // namespace material::jc
