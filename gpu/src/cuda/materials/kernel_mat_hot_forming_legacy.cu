#include <cmath>

#include "gpu/device_math.h"
#include "gpu/gpu_error.h"
#include "gpu/kernel.h"
#include "gpu/material_criteria.h"
#include "gpu/material_device.h"
#include "gpu/material_instances.h"
#include "gpu/material_models.h"

namespace material::hot_forming_legacy {

struct MatParams {
  double rho, E, nu;
  double c01, c02, cs1, cs2, css1, css2, ce1, ce2, a, b, B, Q, edotMin, tAvg;
  double M, alpha, U0, V0, vD, cr1, cr2, R;
  std::int32_t eCurve, nuCurve;
  double K0, thermalAlpha, cp, heatFraction, Tref;
  std::int32_t thermalCurve, cpCurve, criterion, mode;
  double d[12];
  double dt;
};

namespace {

MatParams fromRow(const double* P, double dt) {
  MatParams c{};
  c.rho = P[0], c.E = P[1], c.nu = P[2];
  c.c01 = P[6], c.c02 = P[7], c.cs1 = P[8], c.cs2 = P[9], c.css1 = P[10], c.css2 = P[11], c.ce1 = P[12];
  c.ce2 = P[13], c.a = P[14], c.b = P[15], c.B = P[16], c.Q = P[17], c.edotMin = P[18], c.tAvg = P[19];
  c.M = P[22], c.alpha = P[23], c.U0 = P[24], c.V0 = P[25], c.vD = P[26], c.cr1 = P[27], c.cr2 = P[28];
  // The gas constant the material input writes in the model's units; the
  // card slot only when that is missing.
  c.R = P[102] > 0.0 ? P[102] : P[29];
  c.eCurve = gpu::nint(P[30]) - 1, c.nuCurve = gpu::nint(P[31]) - 1;
  c.K0 = P[197], c.thermalAlpha = P[70], c.cp = P[71], c.heatFraction = P[73], c.Tref = P[74];
  c.thermalCurve = gpu::nint(P[76]) - 1, c.cpCurve = gpu::nint(P[77]) - 1, c.criterion = gpu::nint(P[79]), c.mode = gpu::nint(P[80]);
  for (int k = 0; k < 12; ++k) c.d[k] = P[81 + k];
  c.dt = dt;
  return c;
}

}  // namespace

template <int N>
struct kernel {
  MatParams c;
  std::int32_t* ipFailed;
  const std::int32_t* erosion;
  const std::int32_t* table;
  const double* pts;
  double* stress;
  const double* strain;
  const double* strainInc;
  double* sv;
  std::int32_t nsv;
  std::uint64_t q, n;

  KORVANE_HD double curve(std::int32_t k, double x, double fallback) const {
    return k >= 0 ? device::curveValue(table, pts, k, x) : fallback;
  }

  KORVANE_HD void operator()(const gpu::Index& idx) const {
    const std::uint64_t i = idx.globalX();
    if (i >= n || erosion[i / q] > 0) return;
    double* h = sv + static_cast<std::uint64_t>(nsv) * i;
    double* sig = stress + 6 * i;
    const double* eps = strain + 6 * i;
    const double* de = strainInc + 6 * i;
    const double e = c.tAvg > 0.0 ? std::exp(-c.dt / c.tAvg) : 0.0;
    double T = h[2];
    const double E = curve(c.eCurve, T, c.E), nu = curve(c.nuCurve, T, c.nu), cp = curve(c.cpCurve, T, c.cp);
    const double G = E / (2.0 * (1.0 + nu));
    const double eth = c.thermalCurve >= 0 ? 3.0 * (curve(c.thermalCurve, T, 0.0) - curve(c.thermalCurve, c.Tref, 0.0))
                                           : c.thermalAlpha * (T - c.Tref);
    const double ev = h[8] + eps[0] + eps[1] + eps[2] - eth;
    const double sm = E / (3.0 * (1.0 - 2.0 * nu)) * ev;
    const double om = (sig[0] + sig[1] + sig[2]) / 3.0, dm = (de[0] + de[1] + de[2]) / 3.0;
    double s[6];
    for (int k = 0; k < 3; ++k) s[k] = sig[k] - om + 2.0 * G * (de[k] - dm);
    for (int k = 3; k < 6; ++k) s[k] = sig[k] + G * de[k];
    double qs = device::mises(s);
    const double RT = c.R * T, A = std::exp(c.Q / RT);
    const double s0min = c.c01 * std::log(A * c.edotMin) - c.c02;
    const double q3G = qs / (3.0 * G);
    double lo = 0.0, hi = 1.0, x = 0.5, xLast = 0.0, rate = 0.0, X = 0.0;
    for (int it = 0; it < 99; ++it) {
      xLast = x;
      rate = c.dt > 0.0 ? x * q3G / c.dt : 0.0;
      const double Z = A * (c.edotMin + (1.0 - e) * rate + e * h[5]), lz = std::log(Z);
      const double ec = c.ce1 * lz - c.ce2;
      X = h[0] >= ec ? 1.0 - std::exp(-c.a * std::pow(h[0] - ec, c.b)) : 0.0;
      const double W = std::exp(-2.0 * c.B * (h[0] + x * q3G));
      const double s0 = c.c01 * lz - c.c02, ss = c.cs1 * lz - c.cs2, sss = c.css1 * lz - c.css2;
      const double under = ss * ss - (ss * ss - s0 * s0) * W;
      const double sf = X * sss + (1.0 - X) * std::sqrt(under > 0.0 ? under : 0.0);
      const double sr = qs * (1.0 - x);
      (sr > sf ? lo : hi) = x;
      x = 0.5 * (lo + hi);
      const double big = sr > sf ? sr : sf;
      if (std::fabs(sf - sr) <= 1e-6 * big) break;
    }
    double dep = q3G * xLast;
    for (double& v : s) v *= 1.0 - x;
    qs *= 1.0 - x;
    const double thr0 = c.cr1 * c.Q / RT - c.cr2, thr = thr0 > 0.0 ? thr0 : 0.0;
    // Creep needs its Taylor and interaction factors; its strain stops at the
    // elastic predictor, so the deviator relaxes and never turns over.
    if (qs > thr && c.M != 0.0 && c.alpha != 0.0 && qs > 0.0) {
      const double d = qs - thr, limit = qs / (3.0 * G);
      double dc = c.vD * 64.0 * d * d / (E * G * 27.0 * c.M * c.M * c.M * c.alpha * c.alpha) * std::exp(-c.U0 / RT) *
                  std::sinh(c.V0 * d / RT) * c.dt;
      dc = dc > 0.0 ? (dc < limit ? dc : limit) : 0.0;
      for (double& v : s) v *= 1.0 - dc / limit;
      qs *= 1.0 - dc / limit;
      dep += dc;
    }
    if (cp > 0.0) T += dep * qs * c.heatFraction / (cp * c.rho);
    if constexpr (N > 0) {
      double D = h[3], W = h[4];
      const double rateD = N == 2 || !(c.dt > 0.0) ? 0.0 : dep / c.dt;
      material::criteria::Input in{c.d, {s[0] + sm, s[1] + sm, s[2] + sm, s[3], s[4], s[5]}, dep, rateD,
                                   h[0] + dep, eps, ev, T, nullptr, c.dt};
      material::criteria::criterion<N>(in, D, W);
      bool fails = false;
      if (c.mode <= 1) {
        D = D < 1.0 ? D : 1.0;
        fails = D >= 1.0;
        if (fails && c.mode == 1) ipFailed[i] = 1;
      } else if (c.mode == 6) {
        fails = (D > W ? D : W) >= 1.0;
      }
      if (fails)
        for (double& v : s) v = 0.0;
      h[3] = D, h[4] = W;
    }
    for (int k = 0; k < 3; ++k) sig[k] = sm + s[k];
    for (int k = 3; k < 6; ++k) sig[k] = s[k];
    h[0] += dep;
    h[1] = s0min > 0.0 ? s0min : 0.0;
    h[2] = T;
    h[5] = (1.0 - e) * rate + e * h[5];
    h[6] = rate;
    h[7] = X;
  }
};

MatProperties getProp() { return MatProperties{}; }

// The Arrhenius terms need a gas constant and the flow law a minimum rate.
bool supports(const double* row) {
  const int n = gpu::nint(row[79]);
  return n >= 0 && n <= 20 && (row[102] > 0.0 || row[29] > 0.0) && row[18] > 0.0;
}

void runMat(MatArray a, MatParam p, gpu::rt::Stream stream) {
  if (p.numStateVariables < 10 || !supports(a.matParams)) {
    __gpuErrorCheck(gpu::rt::errorInvalidValue, __FILE__, __LINE__);
    return;
  }
  if (p.pointCount == 0 || p.ipPerElement == 0) return;
  const MatParams c = fromRow(a.matParams, p.dt);
  launchPointsPerRule(c.criterion, p.pointCount, stream, __FILE__, __LINE__, [&]<int N>() {
    return kernel<N>{c, a.ipFailed, a.elementErosion, a.curveTable, a.curvePoints, a.stress, a.strain,
                     a.strainIncrement, a.stateVariables, p.numStateVariables, p.ipPerElement, p.pointCount};
  });
}

}  // namespace material::hot_forming_legacy
