#include <cmath>

#include "gpu/device_math.h"
#include "gpu/gpu_error.h"
#include "gpu/kernel.h"
#include "gpu/material_damage.h"
#include "gpu/material_device.h"
#include "gpu/material_instances.h"
#include "gpu/material_models.h"
#include "kernel_mat_rule.h"

// Zerilli-Armstrong plasticity with temperature-dependent elastic constants,
// a rate iteration over the thermally activated terms, adiabatic heating and
// the material's damage rule (one instance per rule).
namespace material::za {

struct MatParams : rule::DamageCard {
  double rho, E, nu, C5, nh, C1, C2, C3f, C4f, C3b, C4b, refRate, C0;
  std::int32_t curveE, curveNu;
  double G0, alpha, cp, heatFraction, Tref;
  double dt;
};

namespace {

MatParams fromRow(const double* P, double dt) {
  MatParams c{};
  c.rho = P[0], c.E = P[1], c.nu = P[2], c.C5 = P[9], c.nh = P[10], c.C1 = P[11], c.C2 = P[12];
  c.C3f = P[14], c.C4f = P[15], c.C3b = P[16], c.C4b = P[17], c.refRate = P[18], c.C0 = P[29];
  c.curveE = gpu::nint(P[30]) - 1, c.curveNu = gpu::nint(P[31]) - 1;
  c.G0 = P[196], c.alpha = P[70], c.cp = P[71], c.heatFraction = P[73], c.Tref = P[74];
  c.readDamage(P);
  c.dt = dt;
  return c;
}

}  // namespace

template <int D>
struct kernel : rule::RulePoints {
  MatParams c;
  const double* eosPressure;
  std::uint64_t eosId;

  // Flow stress at plastic strain e, rate r and temperature T.
  KORVANE_HD double flow(double e, double r, double T) const {
    const double x = c.refRate > 0.0 ? r / c.refRate : 1.0;
    const double l = std::log(x > 1.0 ? x : 1.0);
    const double ep = e > 0.0 ? e : 0.0;
    return c.C0 + c.C1 * std::exp(-(c.C3b - c.C4b * l) * T) + c.C2 * std::sqrt(ep) * std::exp(-(c.C3f - c.C4f * l) * T) +
           (c.C5 != 0.0 ? c.C5 * std::pow(ep, c.nh) : 0.0);
  }

  KORVANE_HD void operator()(const gpu::Index& idx) const {
    const std::uint64_t i = idx.globalX();
    if (i >= n || erosion[i / q] > 0) return;
    double* h = sv + static_cast<std::uint64_t>(nsv) * i;
    double* sig = stress + 6 * i;
    const double* eps = strain + 6 * i;
    const double* de = strainIncrement + 6 * i;
    double epsp = h[0], ys = h[1], T = h[2], dmg = h[3], aux = h[4];
    const double E = c.curveE >= 0 ? device::curveValue(curveIndex, curvePoints, c.curveE, T) : c.E;
    const double nu = c.curveNu >= 0 ? device::curveValue(curveIndex, curvePoints, c.curveNu, T) : c.nu;
    const double G = E / (2.0 * (1.0 + nu)), K = E / (3.0 * (1.0 - 2.0 * nu));
    const double m = (sig[0] + sig[1] + sig[2]) / 3.0, dm = (de[0] + de[1] + de[2]) / 3.0;
    double s[6] = {sig[0] - m, sig[1] - m, sig[2] - m, sig[3], sig[4], sig[5]};
    for (int k = 0; k < 3; ++k) s[k] += 2.0 * G * (de[k] - dm);
    for (int k = 3; k < 6; ++k) s[k] += G * de[k];
    const double se = device::mises(s);
    double dp = 0.0, rate = 0.0;
    if (se > 1.00001 * ys) {
      double dp0 = (se - ys) / (3.0 * G);
      const double e1 = epsp + dp0;
      const double sy0 = (c.C0 + (c.C5 != 0.0 ? c.C5 * std::pow(e1, c.nh) : 0.0)) * (c.G0 > 0.0 ? G / c.G0 : 1.0) +
                         c.C1 * std::exp(-c.C3b * T) + c.C2 * std::sqrt(e1) * std::exp(-c.C3f * T);
      const double slope = (sy0 - ys) / dp0;
      double g = 0.0, ratio = 0.0;
      if (c.dt > 0.0) {
        // The bracket and the convergence measure in single precision.
        float r = static_cast<float>(dp0 / c.dt), lo = 1e-20f, hi = r;
        dp = dp0;
        for (int it = 0; it < 100; ++it) {
          const double f0 = flow(epsp, r, T);
          float next;
          bool done = false;
          if (f0 >= se) {
            hi = hi < r ? hi : r;
            next = 0.9f * lo + 0.1f * hi;
          } else {
            g = se - f0;
            dp0 = g / (3.0 * G);
            const double den = flow(epsp + dp, r, T) - f0 + g;
            ratio = g / (den > 0.5 * g ? den : 0.5 * g);
            const float y = static_cast<float>(ratio * dp0 / c.dt);
            if (y > r) {
              lo = lo > r ? lo : r;
              hi = hi < y ? hi : y;
              next = 0.1f * lo + 0.9f * hi;
            } else if (y < r) {
              hi = hi < r ? hi : r;
              lo = lo > y ? lo : y;
              next = 0.9f * lo + 0.1f * hi;
            } else {
              next = 0.9f * lo + 0.1f * hi;
            }
            done = r > 0.0f ? std::fabs(y / r - 1.0f) <= 0.001f : y == 0.0f;
            if (done) next = y;
          }
          dp = c.dt * static_cast<double>(next);
          if (done) break;
          r = next;
        }
        rate = dp / c.dt;
      } else {
        const double f0 = flow(epsp, 0.0, T);
        if (f0 < se) {
          g = se - f0;
          dp0 = g / (3.0 * G);
          const double den = flow(epsp + dp0, 0.0, T) - f0 + g;
          ratio = g / (den > 0.5 * g ? den : 0.5 * g);
          dp = ratio * dp0;
        }
      }
      const double f = (se - g * (ratio > 0.0 ? ratio : 0.0)) / se;
      for (double& x : s) x *= f;
      epsp += dp;
      ys += slope * dp;
      if (c.cp > 0.0 && c.rho > 0.0) T += dp * se * f * c.heatFraction / (c.rho * c.cp);
    }
    const double ev = eps[0] + eps[1] + eps[2];
    const double p = eosId != 0 ? eosPressure[i] : -K * (ev - c.alpha * (T - c.Tref));
    double measure = dmg;
    if constexpr (D > 0) {
      if (dmg < 1.0 || c.erosion >= 2) {
        damage::Input in{c.d, {s[0], s[1], s[2], s[3], s[4], s[5]}, p, epsp, dp, rate, T, ev, eps, nullptr, c.dt};
        damage::rule<D>(in, dmg, aux);
      }
      if (c.erosion <= 1) dmg = dmg < 1.0 ? dmg : 1.0;
      measure = c.erosion == 6 ? (dmg > aux ? dmg : aux) : dmg;
      if (measure >= 1.0 && (c.erosion <= 1 || c.erosion == 6)) {
        for (double& x : s) x = 0.0;
        if (c.erosion == 1) ipFailed[i] = 1;
      }
    }
    for (int k = 0; k < 3; ++k) sig[k] = s[k] - p;
    for (int k = 3; k < 6; ++k) sig[k] = s[k];
    h[0] = epsp, h[1] = ys, h[2] = T, h[3] = dmg, h[4] = aux;
    if (nsv > 5) h[5] = c.erosion == 6 ? aux : (dmg > aux ? dmg : aux);
  }
};

MatProperties getProp() { return MatProperties{}; }

bool supports(const double* row) {
  return rule::ruleBuilt(row);
}

void runMat(MatArray a, MatParam p, gpu::rt::Stream stream) {
  if (p.numStateVariables < 5 || !supports(a.matParams)) {
    __gpuErrorCheck(gpu::rt::errorInvalidValue, __FILE__, __LINE__);
    return;
  }
  if (p.pointCount == 0 || p.ipPerElement == 0) return;
  const MatParams c = fromRow(a.matParams, p.dt);
  launchPointsPerRule(c.damageType, p.pointCount, stream, __FILE__, __LINE__, [&]<int D>() {
    return kernel<D>{rule::rulePoints(a, p), c, a.eosState, static_cast<std::uint64_t>(p.eosId)};
  });
}

}  // namespace material::za
