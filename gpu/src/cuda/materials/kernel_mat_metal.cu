#include <cmath>

#include "gpu/device_math.h"
#include "gpu/gpu_error.h"
#include "gpu/kernel.h"
#include "gpu/material_damage.h"
#include "gpu/material_device.h"
#include "gpu/material_global.h"
#include "gpu/material_instances.h"
#include "gpu/material_models.h"

namespace material::metal {

struct Params {
  double rho;
  std::int32_t yieldCurve;
  double xi;
  std::int32_t surface;
  double rateExp, refRate, softExp, softStart, melt, dmgThreshold, dmgRatio, crackFactor, viscStress, minSoft,
      maxEpsp, G, K, alpha, cp, heatFraction, Tref;
  std::int32_t thermalCurve, cpCurve, erosion;
  double d[12];
  double regScale, regCap, dt;
};

namespace {

using device::curveValue;
using device::mises;


Params fromRow(const double* P, double dt) {
  Params c{};
  c.rho = P[0];
  c.yieldCurve = gpu::nint(P[6]) - 1;
  c.xi = P[7];
  c.surface = gpu::nint(P[8]);
  c.rateExp = P[9], c.refRate = P[10], c.softExp = P[11], c.softStart = P[12], c.melt = P[13];
  c.dmgThreshold = P[14], c.dmgRatio = P[15], c.crackFactor = P[16], c.viscStress = P[17];
  c.minSoft = P[20], c.maxEpsp = P[21], c.G = P[196], c.K = P[197];
  c.alpha = P[70], c.cp = P[71], c.heatFraction = P[73], c.Tref = P[74];
  c.thermalCurve = gpu::nint(P[76]) - 1, c.cpCurve = gpu::nint(P[77]) - 1, c.erosion = gpu::nint(P[80]);
  for (int k = 0; k < 12; ++k) c.d[k] = P[81 + k];
  c.regScale = P[98], c.regCap = P[68], c.dt = dt;
  return c;
}

// Hosford equivalent of principal values l.
KORVANE_HD inline double hosford(const double* l, double a) {
  return std::pow((std::pow(std::fabs(l[0] - l[1]), a) + std::pow(std::fabs(l[1] - l[2]), a) +
                   std::pow(std::fabs(l[2] - l[0]), a)) /
                      2.0,
                  1.0 / a);
}

KORVANE_HD inline double ipow(double x, int n) {
  double r = 1.0;
  for (int k = 0; k < n; ++k) r *= x;
  return r;
}

// Principal values of s with their directions (columns e[k]).
KORVANE_HD inline void eigen(const double* s, double* l, double (*e)[3]) {
  double a, b, c;
  device::principalValues(s, a, b, c);
  l[0] = a, l[1] = b, l[2] = c;
  device::principalDirections(s, a, b, a == b && b == c, e[0], e[1], e[2]);
}

// Equivalent of a tensor by the surface of the instance.
template <int S>
KORVANE_HD inline double equivalent(const double* s, double a) {
  if constexpr (S == 0) {
    (void)a;
    return mises(s);
  } else {
    double l[3], e[3][3];
    eigen(s, l, e);
    return hosford(l, a);
  }
}

// Unit direction of the largest principal value of s by the cross product of
// two rows of s - lambda I (the pair with the largest product), the x axis
// when every product is below 1e-20 or the values are equal.
KORVANE_HD inline void crackDirection(const double* s, double lam, bool equal, double* n) {
  n[0] = 1.0, n[1] = n[2] = 0.0;
  if (equal) return;
  const double r[3][3] = {{s[0] - lam, s[3], s[5]}, {s[3], s[1] - lam, s[4]}, {s[5], s[4], s[2] - lam}};
  double best = 1e-20;
  for (int i = 0; i < 3; ++i) {
    const int j = (i + 1) % 3;
    const double c[3] = {r[i][1] * r[j][2] - r[i][2] * r[j][1], r[i][2] * r[j][0] - r[i][0] * r[j][2],
                         r[i][0] * r[j][1] - r[i][1] * r[j][0]};
    const double m = std::sqrt(c[0] * c[0] + c[1] * c[1] + c[2] * c[2]);
    if (m > best) {
      best = m;
      for (int k = 0; k < 3; ++k) n[k] = c[k] / m;
    }
  }
}

}  // namespace

// D: damage rule 0..20; S: 0 von Mises, 1 Hosford.
template <int D, int S>
struct kernel {
  Params c;
  std::int32_t* ipFailed;
  const std::int32_t* erosion;
  const std::int32_t* table;
  const double* pts;
  double* stress;
  const double* strain;
  double* sv;
  const double* eosPressure;
  const float* smoothed;
  const float* regFactor;
  std::uint32_t eosId;
  std::int32_t nsv;
  std::uint64_t q, n;
  const double* volume;

  KORVANE_HD void operator()(const gpu::Index& idx) const {
    const std::uint64_t i = idx.globalX();
    if (i >= n) return;
    const std::uint64_t e = i / q;
    if (erosion[e] > 0) return;
    double* h = sv + static_cast<std::uint64_t>(nsv) * i;
    double* sig = stress + 6 * i;
    const double* eps = strain + 6 * i;
    const double G = c.G;
    double epsp = h[0], T = h[1], dmg = h[2], aux = h[3], ys = h[4];
    double crackVol = h[28], crackOpen = h[29];
    const double a = c.surface == 1 ? 16.0 : static_cast<double>(c.surface);
    const double cp = c.cpCurve >= 0 ? curveValue(table, pts, c.cpCurve, T) : c.cp;
    double b[6] = {};
    if (c.xi != 0.0)
      for (int k = 0; k < 6; ++k) b[k] = h[8 + k];
    const double m = (sig[0] + sig[1] + sig[2]) / 3.0;
    double s[6] = {sig[0] - m, sig[1] - m, sig[2] - m, sig[3], sig[4], sig[5]};
    const double thermal = c.thermalCurve >= 0 ? 3.0 * (curveValue(table, pts, c.thermalCurve, T) -
                                                         curveValue(table, pts, c.thermalCurve, c.Tref))
                                               : c.alpha * (T - c.Tref);
    const double ev = eps[0] + eps[1] + eps[2] - thermal;
    double cOpen = 0.0;
    if (dmg > c.dmgThreshold) {
      const double x = (dmg - c.dmgThreshold) / (1.0 - c.dmgThreshold);
      cOpen = x < 1.0 ? x : 1.0;
      double la, lb, lc;
      device::principalValues(s, la, lb, lc);
      if (c.crackFactor > 0.0 && la > 0.0) {
        double nv[3];
        crackDirection(s, la, la == lb && lb == lc, nv);
        const double dc = (cOpen - crackOpen) * c.crackFactor;
        crackVol += dc;
        for (int k = 0; k < 3; ++k) s[k] -= 2.0 * G * (nv[k] * nv[k] * dc - dc / 3.0);
        s[3] -= G * nv[0] * nv[1] * dc;
        s[4] -= G * nv[1] * nv[2] * dc;
        s[5] -= G * nv[2] * nv[0] * dc;
      }
      crackOpen = cOpen;
    }
    const double p = eosId != 0 ? eosPressure[i] : -c.K * (ev + h[5] - crackVol);
    double f = 1.0;
    if (c.softExp != 0.0 && T > c.softStart) {
      double t = (T - c.softStart) / (c.melt - c.softStart);
      t = t < 0.9999 ? t : 0.9999;
      const double v = 1.0 - std::pow(t, c.softExp);
      f = v > c.minSoft ? v : c.minSoft;
    }
    if (dmg > c.dmgThreshold) f *= 1.0 + cOpen * (c.dmgRatio - 1.0);
    if (c.xi != 0.0)
      for (int k = 0; k < 6; ++k) s[k] -= f * b[k];
    double sy = f * ys;
    if (epsp > c.maxEpsp) {
      dmg = dmg > 1.0 ? dmg : 1.0;
      sy = 1e20;
    }
    double dp = 0.0, rate = 0.0;
    double backEq = h[14];
    const double se = equivalent<S>(s, a);
    if (se > 1.00001 * sy) {
      const double dp0 = (se - sy) / (3.0 * G);
      double H, sy1;
      if (c.xi == 0.0) {
        const double y1 = curveValue(table, pts, c.yieldCurve, epsp + dp0);
        H = (y1 - ys) / dp0;
        sy1 = f * y1;
        backEq = 0.0;
      } else {
        double tt[6];
        for (int k = 0; k < 6; ++k) tt[k] = b[k] + ys / se * s[k];
        H = slopeAtOrdinate(equivalent<S>(tt, a));
        sy1 = sy + dp0 * f * H;
        backEq = equivalent<S>(b, a);
      }
      const bool timed = c.dt > 1e-20;
      if constexpr (S == 0) {
        double g = 0.0, ratio = 0.0;
        if (timed && (c.viscStress != 0.0 || c.rateExp != 0.0)) {
          const bool additive = c.viscStress != 0.0;
          double lo = 0.0, hi = (se - sy) / (3.0 * G * c.dt), r = 0.0;
          double dpr = 0.0;
          for (int it = 0; it < 50; ++it) {
            double syr, sy1r;
            if (additive) {
              const double v = c.viscStress * std::pow(r / c.refRate, c.rateExp);
              syr = sy + v, sy1r = sy1 + v;
            } else {
              const double F = std::pow(1.0 + r / c.refRate, c.rateExp);
              syr = F * sy, sy1r = F * sy1;
            }
            if (syr > se) {
              hi = hi < r ? hi : r;
              if (additive && c.rateExp == 0.0) break;
              r = 0.1 * hi + 0.9 * lo;
              continue;
            }
            bool done;
            g = se - syr;
            dpr = g / (3.0 * G);
            const double den = sy1r - syr + g;
            ratio = g / (den > 0.5 * g ? den : 0.5 * g);
            const double rn = dpr * ratio / c.dt;
            if (additive) {
              const double x = std::fabs(lo / hi - 1.0), y = r != 0.0 ? std::fabs(rn / r - 1.0) : 1.0;
              done = c.rateExp == 0.0 || (x < y ? x : y) <= 0.001;
            } else {
              const double Fr = std::pow(1.0 + r / c.refRate, c.rateExp);
              const double Fn = std::pow(1.0 + rn / c.refRate, c.rateExp);
              done = std::fabs(Fn / Fr - 1.0) <= 0.001;
            }
            rate = r;
            if (done) break;
            const double mn = r < rn ? r : rn, mx = r > rn ? r : rn;
            lo = lo > mn ? lo : mn;
            hi = hi < mx ? hi : mx;
            r = 0.5 * (lo + hi);
            rate = r;
          }
          const double rp = ratio > 0.0 ? ratio : 0.0;
          dp = dpr * rp;
          for (double& x : s) x *= (se - g * rp) / se;
        } else {
          g = se - sy;
          const double den = sy1 - sy + g;
          ratio = g / (den > 0.5 * g ? den : 0.5 * g);
          dp = dp0 * ratio;
          for (double& x : s) x *= (se - g * ratio) / se;
          rate = timed ? dp / c.dt : 0.0;
        }
      } else {
        // Hosford return in principal space along the trial flow direction.
        double l[3], ev3[3][3];
        eigen(s, l, ev3);
        const int ai = static_cast<int>(a);
        const double x12 = (l[0] - l[1]) / se, x23 = (l[1] - l[2]) / se, x31 = (l[2] - l[0]) / se;
        const double q12 = ipow(x12, ai - 1), q23 = ipow(x23, ai - 1), q31 = ipow(x31, ai - 1);
        const double Sx = ipow(x12, ai) + ipow(x23, ai) + ipow(x31, ai);
        const double nv[3] = {(q12 - q31) / Sx, (q23 - q12) / Sx, (q31 - q23) / Sx};
        const double n2 = nv[0] * nv[0] + nv[1] * nv[1] + nv[2] * nv[2];
        const double Dn = std::sqrt(2.0 / 3.0 * n2);
        const double Hf = f * H, M = Hf * Dn + 2.0 * G * n2;
        double syi = sy, sei = se, inc = 0.0, res = std::fabs(se / sy - 1.0);
        double ln[3] = {l[0], l[1], l[2]};
        const bool rated = timed && c.rateExp != 0.0;
        if (rated) {
          // Rate-dependent return: one linear step along the trial direction
          // per rate estimate, the rate bracketed until the rate factor
          // settles.
          auto F = [&](double r) { return std::pow(1.0 + r / c.refRate, c.rateExp); };
          double x = h[6];
          if (se <= sy * F(x)) x = 0.0;
          double lo = 0.0, hi = dp0 / c.dt, dl = 0.0;
          for (int it = 0; it < 100; ++it) {
            const double rx = F(x), g = se - sy * rx;
            dl = (g > 0.0 ? g : 0.0) / M;
            inc = Dn * dl;
            const double y = inc / c.dt;
            if (y > x) {
              lo = lo > x ? lo : x;
              hi = hi < y ? hi : y;
            } else if (y < x) {
              lo = lo > y ? lo : y;
              hi = hi < x ? hi : x;
            }
            x = 0.5 * (lo + hi);
            if (std::fabs(F(y) / rx - 1.0) <= 0.001) break;
          }
          for (int k = 0; k < 3; ++k) ln[k] -= 2.0 * G * dl * nv[k];
          double t[3][3] = {};
          for (int k = 0; k < 3; ++k)
            for (int r = 0; r < 3; ++r)
              for (int cc = 0; cc < 3; ++cc) t[r][cc] += ln[k] * ev3[k][r] * ev3[k][cc];
          s[0] = t[0][0], s[1] = t[1][1], s[2] = t[2][2], s[3] = t[0][1], s[4] = t[1][2], s[5] = t[2][0];
          dp = inc;
          rate = x;
          res = 0.0;
        }
        for (int it = 0; it < 100 && res > 1e-5; ++it) {
          const double dl = (sei - syi) / M;
          for (int k = 0; k < 3; ++k) ln[k] -= 2.0 * G * dl * nv[k];
          inc += Dn * dl;
          syi = sy + Hf * inc;
          sei = hosford(ln, a);
          res = std::fabs(sei / syi - 1.0);
        }
        if (!rated) {
          if (res < 0.001) {
            double t[3][3] = {};
            for (int k = 0; k < 3; ++k)
              for (int r = 0; r < 3; ++r)
                for (int cc = 0; cc < 3; ++cc) t[r][cc] += ln[k] * ev3[k][r] * ev3[k][cc];
            s[0] = t[0][0], s[1] = t[1][1], s[2] = t[2][2], s[3] = t[0][1], s[4] = t[1][2], s[5] = t[2][0];
            dp = inc;
          } else {
            for (double& x : s) x *= sy / se;
            dp = (se - sy) / (3.0 * G);
          }
          rate = timed ? dp / c.dt : 0.0;
        }
      }
      if (dp > 0.0) {
        ys += (1.0 - c.xi) * H * dp;
        const double sp = equivalent<S>(s, a);
        if (c.xi != 0.0 && sp > 0.0)
          for (int k = 0; k < 6; ++k) b[k] += c.xi * H * dp / sp * s[k];
        if (cp != 0.0) T += sp * c.heatFraction * dp / (cp * c.rho);
      }
    }
    if (c.xi != 0.0)
      for (int k = 0; k < 6; ++k) s[k] += f * b[k];
    epsp += dp;
    const float sm = smoothed[i];
    if constexpr (D > 0) {
      const double dpr = c.regScale != 0.0 ? dp * (1.0 + static_cast<double>(regFactor[e])) : dp;
      const double pd = sm != 0.0f ? static_cast<double>(sm) : p;
      damage::Input in{c.d, {s[0], s[1], s[2], s[3], s[4], s[5]}, pd, epsp, dpr, rate, T, ev, eps,
                       nsv > 23 ? h + 15 : nullptr, c.dt};
      // The crack-tip mark of the host's exterior faces (state 27), read
      // while the point is not yet fully damaged under failure types 0, 1.
      if (dmg < 1.0 && c.erosion <= 1 && nsv > 26) in.crackTip = h[26] >= 0.5 ? 1 : 0;
      in.volume = volume != nullptr ? volume[i] : 0.0;
      // A point that failed keeps its damage (node splitting goes on
      // accumulating); it fails by D alone, as on the CPU path.
      if (dmg < 1.0 || c.erosion >= 2) {
        damage::rule<D>(in, dmg, aux);
        // Under node splitting D grows past 1, as on the host path.
        if (c.erosion < 2) dmg = dmg < 1.0 ? dmg : 1.0;
      }
      if (dmg >= 1.0 && (c.erosion <= 1 || c.erosion == 6)) {
        for (double& x : s) x = 0.0;
        if (c.erosion == 1) ipFailed[i] = 1;
      }
    }
    for (int k = 0; k < 3; ++k) sig[k] = s[k] - p;
    for (int k = 3; k < 6; ++k) sig[k] = s[k];
    h[0] = epsp, h[1] = T, h[2] = dmg, h[3] = aux, h[4] = ys, h[6] = rate, h[7] = f * ys;
    if (c.xi != 0.0) {
      if (dp > 0.0)
        for (int k = 0; k < 6; ++k) h[8 + k] = b[k];
      h[14] = backEq;
    }
    h[28] = crackVol, h[29] = crackOpen, h[30] = static_cast<double>(sm);
  }

  // Slope of the yield curve on the segment whose ordinates bracket y (the
  // first or last segment outside the curve).
  KORVANE_HD double slopeAtOrdinate(double y) const {
    std::int32_t f, l;
    if (!device::curveRange(table, c.yieldCurve, f, l) || l == f) return 0.0;
    std::int32_t k = f + 1;
    while (k < l && pts[2 * (k - 1) + 1] < y) ++k;
    const double x0 = pts[2 * (k - 2)], y0 = pts[2 * (k - 2) + 1], x1 = pts[2 * (k - 1)], y1 = pts[2 * (k - 1) + 1];
    return x1 != x0 ? (y1 - y0) / (x1 - x0) : 0.0;
  }
};

MatProperties getProp() { return MatProperties{}; }

bool supports(const double* row) {
  const int D = gpu::nint(row[79]);
  // A yield curve is needed.
  return D >= 0 && D <= 20 && gpu::nint(row[6]) >= 1;
}

void runMat(MatArray a, MatParam p, gpu::rt::Stream stream) {
  if (p.numStateVariables < 31 || !supports(a.matParams)) {
    __gpuErrorCheck(gpu::rt::errorInvalidValue, __FILE__, __LINE__);
    return;
  }
  const Params c = fromRow(a.matParams, p.dt);
  if (c.regScale > 0.0)
    kernelComputeRegularization(a.elementErosion, a.strain, a.elementAux, c.regScale, c.regCap, p.ipPerElement,
                                p.elementCount, p.elementType, p.maxGridSize, stream);
  kernelMatElasticUpdate(a.elementErosion, a.strainIncrement, a.stress, a.volStrainIncrement, c.G, c.K, p.dt, false,
                         p.ipPerElement, p.pointCount, stream);
  if (p.pointCount == 0 || p.ipPerElement == 0) return;
  const unsigned blocks = static_cast<unsigned>((p.pointCount + 127) / 128);
  const int hosford = c.surface != 0 ? 1 : 0;
  withInstance<21>(gpu::nint(a.matParams[79]), [&]<int D>() {
    auto go = [&](auto k) {
      gpu::launch(k, gpu::Dim{blocks, 1}, gpu::Dim{128, 1}, stream);
      __checkMsg("kernel", __FILE__, __LINE__);
    };
    const std::uint32_t eos = static_cast<std::uint32_t>(p.eosId);
    if (hosford)
      go(kernel<D, 1>{c, a.ipFailed, a.elementErosion, a.curveTable, a.curvePoints, a.stress, a.strain,
                      a.stateVariables, a.eosState, a.smoothedPressure, a.elementAux, eos, p.numStateVariables,
                      p.ipPerElement, p.pointCount, a.volume});
    else
      go(kernel<D, 0>{c, a.ipFailed, a.elementErosion, a.curveTable, a.curvePoints, a.stress, a.strain,
                      a.stateVariables, a.eosState, a.smoothedPressure, a.elementAux, eos, p.numStateVariables,
                      p.ipPerElement, p.pointCount, a.volume});
  });
}

}  // namespace material::metal
