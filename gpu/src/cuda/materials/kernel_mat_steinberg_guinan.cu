#include <cmath>

#include "gpu/device_math.h"
#include "gpu/gpu_error.h"
#include "gpu/kernel.h"
#include "gpu/material_damage.h"
#include "gpu/material_device.h"
#include "gpu/material_instances.h"
#include "gpu/material_models.h"
#include "kernel_mat_rule.h"

// Steinberg-Guinan: shear modulus, yield stress and melting temperature
// depending on pressure, compression and temperature; one secant return,
// adiabatic heating and the material's damage rule (one instance per rule).
namespace material::steinberg_guinan {

struct MatParams : rule::DamageCard {
  double rho0, Y0, Ymax, beta, nh, epsi, dGdP, dGdT, dYdP, T0, Tm0, a, alpha, cp, heatFraction, Tref;
  std::int32_t curveAlpha, curveCp;
  double G0, K0, gamma0;
  double dt;
};

namespace {

MatParams fromRow(const double* P, double dt) {
  MatParams c{};
  c.rho0 = P[0], c.Y0 = P[6], c.Ymax = P[7], c.beta = P[8], c.nh = P[9], c.epsi = P[10], c.dGdP = P[11];
  c.dGdT = P[12], c.dYdP = P[13], c.T0 = P[14], c.Tm0 = P[15], c.a = P[16];
  c.alpha = P[70], c.cp = P[71], c.heatFraction = P[73], c.Tref = P[74];
  c.curveAlpha = gpu::nint(P[76]) - 1, c.curveCp = gpu::nint(P[77]) - 1;
  c.G0 = P[196], c.K0 = P[197], c.gamma0 = P[199];
  c.readDamage(P);
  c.dt = dt;
  return c;
}

}  // namespace

// Shear modulus, yield stress and melting temperature at (p, T, eps) for the
// compression eta; false when the state or the card is not valid.
KORVANE_HD inline bool sg_properties(const MatParams& c, double eta, double p, double T, double eps, double& G,
                                     double& Y, double& Tm) {
  if (!(c.rho0 > 0.0) || !(eta > 0.0) || !(c.G0 > 0.0) || !(c.K0 > 0.0) || !(c.gamma0 > 0.0)) return false;
  if (T < 0.0 || !(c.T0 > 0.0) || c.T0 >= c.Tm0) return false;
  if (!(c.Y0 > 0.0) || c.Y0 > c.Ymax || c.beta < 0.0 || c.nh < 0.0 || c.epsi < 0.0 || eps < 0.0 || c.a < 0.0)
    return false;
  const double hard = 1.0 + c.beta * (eps + c.epsi);
  if (!(hard > 0.0)) return false;
  const double w = std::cbrt(1.0 / eta);
  const double g = c.G0 + c.dGdP * p * w + c.dGdT * (T - c.T0);
  G = g > 0.0 ? g : 0.0;
  double yh = c.Y0 * std::pow(hard, c.nh);
  yh = yh < c.Ymax ? yh : c.Ymax;
  const double y = (1.0 + c.dYdP / c.Y0 * p * w + c.dGdT / c.G0 * (T - c.T0)) * yh;
  Y = y > 0.0 ? y : 0.0;
  Tm = c.Tm0 * std::exp(2.0 * c.a * (1.0 - 1.0 / eta)) * std::pow(eta, 2.0 * (c.gamma0 - c.a - 1.0 / 3.0));
  return true;
}

template <int D>
struct kernel : rule::RulePoints {
  MatParams c;
  const double* eosPressure;
  const double* volume;
  const double* initialVolume;
  double* shear;

  // Failed point: no stress, no yield stress, reported through ipFailed.
  KORVANE_HD void sg_error_path(std::uint64_t i, double* sig, double* h) const {
    for (int k = 0; k < 6; ++k) sig[k] = 0.0;
    h[6] = 0.0;
    shear[i] = 0.0;
    ipFailed[i] = 1;
  }

  KORVANE_HD void operator()(const gpu::Index& idx) const {
    const std::uint64_t i = idx.globalX();
    if (i >= n || erosion[i / q] > 0) return;
    double* h = sv + static_cast<std::uint64_t>(nsv) * i;
    double* sig = stress + 6 * i;
    const double* de = strainIncrement + 6 * i;
    shear[i] = 0.0;
    const double p = eosPressure[i];
    double eps = h[0], rate = h[1], T = h[2], dmg = h[3], aux = h[4];
    const double eta = volume[i] > 0.0 && initialVolume[i] > 0.0 ? initialVolume[i] / volume[i] : -1.0;
    double G, Y, Tm;
    if (!sg_properties(c, eta, p, T, eps, G, Y, Tm)) return sg_error_path(i, sig, h);
    const double pold = -(sig[0] + sig[1] + sig[2]) / 3.0;
    double s[6] = {sig[0] + pold, sig[1] + pold, sig[2] + pold, sig[3], sig[4], sig[5]};
    const double dm = (de[0] + de[1] + de[2]) / 3.0;
    const double e[6] = {de[0] - dm, de[1] - dm, de[2] - dm, 0.5 * de[3], 0.5 * de[4], 0.5 * de[5]};
    if (c.dt > 1e-20)
      rate = 0.9 * rate + 0.1 *
                              std::sqrt(2.0 / 3.0 *
                                        (e[0] * e[0] + e[1] * e[1] + e[2] * e[2] +
                                         2.0 * (e[3] * e[3] + e[4] * e[4] + e[5] * e[5]))) /
                              c.dt;
    // Volumetric strain less the thermal strain at the step's start.
    const double* x = strain + 6 * i;
    double ev = x[0] + x[1] + x[2] + h[7];
    if (c.curveAlpha >= 0)
      ev -= 3.0 * (device::curveValue(curveIndex, curvePoints, c.curveAlpha, T) -
                   device::curveValue(curveIndex, curvePoints, c.curveAlpha, c.Tref));
    else
      ev -= c.alpha * (T - c.Tref);
    double yield = 0.0, dp = 0.0;
    bool molten = G <= 0.0 || T >= Tm;
    if (!molten) {
      shear[i] = G;
      for (int k = 0; k < 6; ++k) s[k] += 2.0 * G * e[k];
      const double qt = device::mises(s);
      yield = Y;
      if (qt > 1.00001 * Y) {
        const double dl0 = (qt - Y) / (3.0 * G);
        double G1, Y1, Tm1;
        if (!sg_properties(c, eta, p, T, eps + dl0, G1, Y1, Tm1)) return sg_error_path(i, sig, h);
        const double g = qt - Y, f0 = g + Y1 - Y, f = f0 > 0.5 * g ? f0 : 0.5 * g;
        dp = dl0 * g / f;
        eps += dp;
        const double r = (qt - g * g / f) / qt;
        for (double& x : s) x *= r;
        const double cp = c.curveCp >= 0 ? device::curveValue(curveIndex, curvePoints, c.curveCp, T) : c.cp;
        if (!(cp > 0.0)) return sg_error_path(i, sig, h);
        T += c.heatFraction * qt * r * dp / (cp * c.rho0 * eta);
        if (!sg_properties(c, eta, p, T, eps, G1, Y1, Tm1)) return sg_error_path(i, sig, h);
        if (G1 > 0.0 && T < Tm1) {
          yield = Y1;
        } else {
          T = T < Tm1 ? T : Tm1;
          molten = true;
        }
      }
    }
    if (molten) {
      for (double& x : s) x = 0.0;
      yield = 0.0;
      dp = 0.0;
    }
    if constexpr (D > 0) {
      damage::Input in{c.d, {s[0], s[1], s[2], s[3], s[4], s[5]}, p, eps, dp, rate, T, ev, strain + 6 * i, nullptr,
                       c.dt};
      damage::rule<D>(in, dmg, aux);
      // Under node splitting D grows past 1 and D2 is never capped, as on
      // the host path.
      if (c.erosion <= 1) dmg = dmg < 1.0 ? dmg : 1.0;
      if (dmg >= 1.0 && c.erosion <= 1) {
        for (double& x : s) x = 0.0;
        if (c.erosion == 1) ipFailed[i] = 1;
      }
    }
    for (int k = 0; k < 3; ++k) sig[k] = s[k] - p;
    for (int k = 3; k < 6; ++k) sig[k] = s[k];
    h[0] = eps, h[1] = rate, h[2] = T, h[3] = dmg, h[4] = aux, h[6] = yield;
  }
};

// The shear modulus of the points folds into the element's stiffness.
MatProperties getProp() {
  MatProperties p;
  p.stiffnessMode = 128;
  return p;
}

bool supports(const double* row) {
  return rule::ruleBuilt(row);
}

void runMat(MatArray a, MatParam p, gpu::rt::Stream stream) {
  if (p.numStateVariables < 8 || !supports(a.matParams)) {
    __gpuErrorCheck(gpu::rt::errorInvalidValue, __FILE__, __LINE__);
    return;
  }
  if (p.pointCount == 0 || p.ipPerElement == 0) return;
  const MatParams c = fromRow(a.matParams, p.dt);
  launchPointsPerRule(c.damageType, p.pointCount, stream, __FILE__, __LINE__, [&]<int D>() {
    return kernel<D>{rule::rulePoints(a, p), c, a.eosState, a.volume, a.initialVolume, a.shearModulus};
  });
}

}  // namespace material::steinberg_guinan
