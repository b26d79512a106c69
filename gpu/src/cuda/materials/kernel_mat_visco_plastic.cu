#include <cmath>

#include "gpu/device_math.h"
#include "gpu/gpu_error.h"
#include "gpu/kernel.h"
#include "gpu/material_damage.h"
#include "gpu/material_device.h"
#include "gpu/material_instances.h"
#include "gpu/material_models.h"
#include "kernel_mat_rule.h"

// Visco-plastic model: von Mises plasticity with two Voce terms, thermal and
// pressure factors, a strain-stiffening deviatoric term and an overstress of
// a filtered strain rate from a curve; the material's damage rule (one
// instance per rule).
namespace material::viso_plastic {

struct MatParams : rule::DamageCard {
  double rho, E, sigy, Q1, C1, Q2, C2;
  std::int32_t curveRate;
  double cdec, alpha, beta, m, T0, Tm, kexp, G, K, alphaT, cp, heatFraction, Tref;
  double dt;
};

namespace {

MatParams fromRow(const double* P, double dt) {
  MatParams c{};
  c.rho = P[0], c.E = P[1], c.sigy = P[6], c.Q1 = P[7], c.C1 = P[8], c.Q2 = P[9], c.C2 = P[10];
  c.curveRate = gpu::nint(P[11]) - 1, c.cdec = P[12], c.alpha = P[13], c.beta = P[14], c.m = P[15], c.T0 = P[16];
  c.Tm = P[17], c.kexp = P[18], c.G = P[196], c.K = P[197], c.alphaT = P[70], c.cp = P[71], c.heatFraction = P[73];
  c.Tref = P[74];
  c.readDamage(P);
  c.dt = dt;
  return c;
}

}  // namespace

template <int D>
struct kernel : rule::RulePoints {
  MatParams c;
  double* shear;
  double* damping;
  double* decay;

  KORVANE_HD static double eq(const double* t) {
    return std::sqrt(2.0 / 3.0 * (t[0] * t[0] + t[1] * t[1] + t[2] * t[2] + 2.0 * (t[3] * t[3] + t[4] * t[4] + t[5] * t[5])));
  }

  KORVANE_HD void operator()(const gpu::Index& idx) const {
    const std::uint64_t i = idx.globalX();
    if (i >= n || erosion[i / q] > 0) return;
    double* h = sv + static_cast<std::uint64_t>(nsv) * i;
    double* sig = stress + 6 * i;
    const double* eps = strain + 6 * i;
    const double* d = strainIncrement + 6 * i;
    double epsp = h[0], dmg = h[1], aux = h[2], T = h[3];
    const double dm = (d[0] + d[1] + d[2]) / 3.0;
    double ee[6] = {d[0] - dm + h[7], d[1] - dm + h[8], d[2] - dm + h[9], 0.5 * d[3] + h[10], 0.5 * d[4] + h[11],
                    0.5 * d[5] + h[12]};
    double s[6];
    for (int k = 0; k < 6; ++k) s[k] = 2.0 * c.G * ee[k];
    const double ev = eps[0] + eps[1] + eps[2] - c.alphaT * (T - c.Tref);
    const double sm = c.K * ev;
    double F = 1.0;
    if (c.m != 0.0 && c.Tm > c.T0) {
      if (T >= c.Tm) F = 0.0;
      else if (T > c.T0) F = 1.0 - std::pow((T - c.T0) / (c.Tm - c.T0), c.m);
    }
    if (c.beta != 0.0 && c.sigy != 0.0) {
      double fp = 1.0 - c.beta * sm / c.sigy;
      fp = fp < 0.5 ? 0.5 : (fp > 1.5 ? 1.5 : fp);
      F *= fp;
    }
    auto Y = [&](double x) {
      return F * (c.sigy + c.Q1 * (1.0 - std::exp(-c.C1 * x)) + c.Q2 * (1.0 - std::exp(-c.C2 * x)));
    };
    double qv = device::mises(s);
    const double Y0 = Y(epsp);
    double dp = 0.0;
    if (qv > 1.00001 * Y0) {
      const double dl0 = (qv - Y0) / (3.0 * c.G);
      const double Y1 = Y(epsp + dl0);
      const double g = qv - Y0, f0 = g + Y1 - Y0, f = f0 > 0.5 * g ? f0 : 0.5 * g;
      dp = dl0 * g / f;
      epsp += dp;
      const double r = (qv - g * g / f) / qv;
      for (int k = 0; k < 6; ++k) s[k] *= r, ee[k] *= r;
      qv *= r;
      if (c.cp != 0.0 && c.rho != 0.0) T += c.heatFraction * qv * dp / (c.cp * c.rho);
    }
    if constexpr (D > 0) {
      damage::Input in{c.d, {s[0], s[1], s[2], s[3], s[4], s[5]}, -sm, epsp, dp, c.dt > 0.0 ? dp / c.dt : 0.0, T, ev,
                       eps, nullptr, c.dt};
      damage::rule<D>(in, dmg, aux);
    }
    double out[6] = {sm + s[0], sm + s[1], sm + s[2], s[3], s[4], s[5]};
    const double em = (eps[0] + eps[1] + eps[2]) / 3.0;
    const double et[6] = {eps[0] - em, eps[1] - em, eps[2] - em, 0.5 * eps[3], 0.5 * eps[4], 0.5 * eps[5]};
    const double ebar = eq(et);
    double S = c.G, W = 0.0;
    if (c.alpha != 0.0) {
      const double pw = std::pow(ebar, c.kexp - 1.0);
      for (int k = 0; k < 6; ++k) out[k] += 2.0 * c.G * c.alpha * pw * et[k];
      S = c.G * (1.0 + c.alpha * c.kexp * pw);
      W = 3.0 * c.G * c.alpha * std::pow(ebar, c.kexp + 1.0) / (c.kexp + 1.0);
    }
    double a = 0.0, ratio = 0.0;
    if (c.dt > 1e-20 && c.curveRate >= 0) {
      a = c.cdec != 0.0 ? std::exp(-c.dt / c.cdec) : 0.0;
      const double b = (1.0 - a) / c.dt;
      for (int k = 0; k < 3; ++k) h[13 + k] = a * h[13 + k] + b * d[k];
      for (int k = 3; k < 6; ++k) h[13 + k] = a * h[13 + k] + 0.5 * b * d[k];
      const double rate = eq(h + 13);
      if (rate > 0.0) {
        const double Yv = device::curveValue(curveIndex, curvePoints, c.curveRate, rate);
        ratio = Yv / (rate * std::sqrt(2.0 * c.E * c.rho));
        const double v = Yv / (rate > 1e-20 ? rate : 1e-20);
        for (int k = 0; k < 6; ++k) out[k] += v * h[13 + k];
      }
    }
    if constexpr (D > 0) {
      if (c.erosion <= 1) {
        dmg = dmg < 1.0 ? dmg : 1.0;
        if (dmg >= 1.0) {
          for (int k = 0; k < 3; ++k) out[k] = sm;
          for (int k = 3; k < 6; ++k) out[k] = 0.0;
          if (c.erosion == 1) ipFailed[i] = 1;
        }
      }
    }
    for (int k = 0; k < 6; ++k) sig[k] = out[k];
    h[0] = epsp, h[1] = dmg, h[2] = aux, h[3] = T;
    for (int k = 0; k < 6; ++k) h[7 + k] = ee[k];
    h[19] = 0.5 * (sm * sm / c.K + qv * qv / (3.0 * c.G)) + W;
    shear[i] = S > 0.0 ? S : 0.0;
    damping[i] = ratio;
    decay[i] = a;
  }
};

// Shear stiffness, damping ratio and decay factor fold into the element.
MatProperties getProp() {
  MatProperties p;
  p.stiffnessMode = 138;
  return p;
}

// The energy state divides by G and K.
bool supports(const double* row) {
  return rule::ruleBuilt(row) && row[196] > 0.0 && row[197] > 0.0;
}

void runMat(MatArray a, MatParam p, gpu::rt::Stream stream) {
  if (p.numStateVariables < 20 || !supports(a.matParams)) {
    __gpuErrorCheck(gpu::rt::errorInvalidValue, __FILE__, __LINE__);
    return;
  }
  if (p.pointCount == 0 || p.ipPerElement == 0) return;
  const MatParams c = fromRow(a.matParams, p.dt);
  launchPointsPerRule(c.damageType, p.pointCount, stream, __FILE__, __LINE__, [&]<int D>() {
    return kernel<D>{rule::rulePoints(a, p), c, a.shearModulus, a.bulkViscosity, a.stiffnessAux};
  });
}

}  // namespace material::viso_plastic
