#include <cmath>

#include "gpu/device_math.h"
#include "gpu/gpu_error.h"
#include "gpu/kernel.h"
#include "gpu/material_criteria.h"
#include "gpu/material_device.h"
#include "gpu/material_instances.h"
#include "gpu/material_models.h"

namespace material::hss {

struct MatParams {
  double rho, E, nu;
  double A, B, n, c, cDec, triax;
  std::int32_t hosford;
  double slot13, edotSoft, eps0Soft, cSoft, etaSoft, tmaxSoft, dTSoft, prefSoft, cRate, edot0, eta0, etaP,
      failedPressureMode;
  std::int32_t curve[8];  // E, nu, A, B, n, viscous stress, thermal strain, cp (0-based, -1 none)
  double thermalAlpha, cp, heatFraction, Tref;
  double G0, K0;
  std::int32_t criterion, mode;
  double d[12];
  double dt;
};

namespace {

enum Curve { cE, cNu, cA, cB, cN, cViscous, cThermal, cCp };

MatParams fromRow(const double* P, double dt) {
  MatParams c{};
  c.rho = P[0], c.E = P[1], c.nu = P[2];
  c.A = P[6], c.B = P[7], c.n = P[8], c.c = P[9], c.cDec = P[10], c.triax = P[11];
  // Twice the nearest integer to half the deck value, as on the CPU path
  // (7 gives 8, 1 gives 2; input keeps it within (-1, 100]).
  c.hosford = 2 * static_cast<int>(std::lround(P[12] / 2.0));
  c.slot13 = P[13], c.edotSoft = P[14], c.eps0Soft = P[15], c.cSoft = P[16], c.etaSoft = P[17], c.tmaxSoft = P[18];
  c.dTSoft = P[20], c.prefSoft = P[21], c.cRate = P[22], c.edot0 = P[23], c.eta0 = P[24], c.etaP = P[25];
  c.failedPressureMode = P[26];
  const int slots[8] = {30, 31, 32, 33, 34, 35, 76, 77};
  for (int k = 0; k < 8; ++k) c.curve[k] = gpu::nint(P[slots[k]]) - 1;
  c.thermalAlpha = P[70], c.cp = P[71], c.heatFraction = P[73], c.Tref = P[74];
  c.G0 = P[196], c.K0 = P[197];
  c.criterion = gpu::nint(P[79]), c.mode = gpu::nint(P[80]);
  for (int k = 0; k < 12; ++k) c.d[k] = P[81 + k];
  c.dt = dt;
  return c;
}

// Hardening and rate powers: exactly 1 for a base of 1 or an exponent of 0.
KORVANE_HD inline double pw(double x, double y) { return x == 1.0 || y == 0.0 ? 1.0 : std::pow(x, y); }

// Largest magnitude of the principal differences (1 when all are 0): the
// powers are taken of the differences divided by it, so that high exponents
// do not overflow with stresses in Pa.
KORVANE_HD inline double differenceScale(const double* l) {
  const double a = std::fabs(l[0] - l[1]), b = std::fabs(l[1] - l[2]), c = std::fabs(l[2] - l[0]);
  const double top = a > b ? (a > c ? a : c) : (b > c ? b : c);
  return top > 0.0 ? top : 1.0;
}

KORVANE_HD inline double hosfordValue(const double* l, int h) {
  const double m = differenceScale(l);
  const double sum = 0.5 * (pw((l[0] - l[1]) / m, h) + pw((l[1] - l[2]) / m, h) + pw((l[2] - l[0]) / m, h));
  return sum > 0.0 ? m * std::pow(sum, 1.0 / h) : 0.0;
}

}  // namespace

// N: damage criterion 0..20; M: 0 von Mises, 1 Hosford surface.
template <int N, int M>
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
  double* eosState;
  const double* volume;
  const float* smoothed;
  double* bulkViscosity;
  double* stiffnessAux;
  std::int32_t eosId, nsv;
  std::uint64_t q, n;

  KORVANE_HD double at(int k, double x, double fallback) const {
    return c.curve[k] >= 0 ? device::curveValue(table, pts, c.curve[k], x) : fallback;
  }

  KORVANE_HD void operator()(const gpu::Index& idx) const {
    const std::uint64_t i = idx.globalX();
    if (i >= n || erosion[i / q] > 0) return;
    double* h = sv + static_cast<std::uint64_t>(nsv) * i;
    double* sig = stress + 6 * i;
    const double* eps = strain + 6 * i;
    const double* de = strainInc + 6 * i;
    const double dt = c.dt;
    const double fs = h[6] > c.eps0Soft
                          ? 1.0 - c.etaSoft * (1.0 - std::exp(-c.cSoft * h[20] * (h[6] - c.eps0Soft)))
                          : 1.0;
    double T = h[1];
    const double E = at(cE, T, c.E), nu = at(cNu, T, c.nu), A = at(cA, T, c.A), B = at(cB, T, c.B),
                 hn = at(cN, T, c.n), cp = at(cCp, T, c.cp);
    const double A1 = h[23] * h[21] * (A > 1e-20 ? A : 1e-20), B1 = h[23] * (B > 0.0 ? B : 0.0);
    const double G = E / (2.0 * (1.0 + nu));
    const double eth = c.curve[cThermal] >= 0 ? 3.0 * (at(cThermal, T, 0.0) - at(cThermal, c.Tref, 0.0))
                                              : c.thermalAlpha * (T - c.Tref);
    double p = eosId != 0 ? eosState[i] : -E / (3.0 * (1.0 - 2.0 * nu)) * (eps[0] + eps[1] + eps[2] - eth);
    const double py = smoothed[i] != 0.0f ? static_cast<double>(smoothed[i]) : p;

    double s[6] = {0.0, 0.0, 0.0, 0.0, 0.0, 0.0};
    if (h[4] >= 1.0 && c.mode <= 1) {
      // A failed point carries its pressure only.
      if (c.failedPressureMode == 1.0) {
        p = p > 0.0 ? p : 0.0;
        if (eosId != 0) eosState[i] = 0.0;
      }
      h[5] = 0.0;
      h[7] = 1.0 - fs;
      bulkViscosity[i] = 0.0;
      stiffnessAux[i] = 0.0;
      for (int k = 0; k < 3; ++k) sig[k] = -p;
      for (int k = 3; k < 6; ++k) sig[k] = 0.0;
      return;
    }

    // Elastic trial from the stored elastic deviatoric strain.
    const double dm = (de[0] + de[1] + de[2]) / 3.0;
    const double dd[6] = {de[0] - dm, de[1] - dm, de[2] - dm, 0.5 * de[3], 0.5 * de[4], 0.5 * de[5]};
    double e[6];
    for (int k = 0; k < 6; ++k) e[k] = h[14 + k] + dd[k], s[k] = 2.0 * G * e[k];

    // Filtered deviatoric strain rate.
    const double a = c.cDec > 0.0 ? std::exp(-dt / c.cDec) : 0.0;
    double Rf[6];
    for (int k = 0; k < 6; ++k) Rf[k] = a * h[8 + k] + (1.0 - a) * (dt > 0.0 ? dd[k] / dt : 0.0);
    const double edot = std::sqrt(2.0 / 3.0 *
                                  (Rf[0] * Rf[0] + Rf[1] * Rf[1] + Rf[2] * Rf[2] +
                                   2.0 * (Rf[3] * Rf[3] + Rf[4] * Rf[4] + Rf[5] * Rf[5])));

    // Viscous stress and its stiffness ratio.
    const double ref = std::sqrt(2.0 * E * c.rho);
    double sv0, kv;
    if (edot != 0.0 && c.curve[cViscous] >= 0) {
      sv0 = at(cViscous, edot, 0.0);
      kv = ref > 0.0 ? (at(cViscous, 1.01 * edot, 0.0) - sv0) / (0.01 * edot * ref) : 0.0;
    } else {
      sv0 = c.c * edot;
      kv = ref > 0.0 ? c.c / ref : 0.0;
    }

    auto sy = [&](double x) { return fs * (B1 * pw(x, hn) + A1); };
    auto Y = [&](double x) {
      const double y = sy(x), t = y + 3.0 * fs * py;
      return y + c.triax * (t > 0.0 ? t : 0.0);
    };
    auto rateFactor = [&](double r) { return c.edot0 > 0.0 ? pw(1.0 + r / c.edot0, c.cRate) : 1.0; };
    const double Y0 = Y(h[0]);
    double dep = 0.0, yieldOut = Y0, qr = 0.0;
    bool plastic = false;

    if constexpr (M == 0) {
      const double qt = device::mises(s);
      qr = qt;
      if (qt > 1.00001 * Y0) {
        plastic = true;
        const double x0 = qt - Y0, dl0 = x0 / (3.0 * G), Y1 = Y(h[0] + dl0);
        double qn;
        if ((c.cRate == 0.0 && c.eta0 == 0.0) || dt <= 1e-20) {
          const double den = x0 + Y1 - Y0, f = x0 / (den > 0.5 * x0 ? den : 0.5 * x0);
          dep = dl0 * f;
          qn = qt - x0 * f;
        } else {
          double lo = 0.0, hi = x0 / (3.0 * G * dt), r = 0.0, R = 1.0;
          double x = 0.0, dl = 0.0, f = 0.0;
          for (int it = 0; it < 50; ++it) {
            const double pp = p > 0.0 ? p : 0.0;
            const double V = fs * (c.eta0 + c.etaP * pp) * r;
            const double F = Y0 * R + V;
            double measure;
            if (F > qt) {
              hi = hi < r ? hi : r;
              r = 0.9 * lo + 0.1 * hi;
              R = rateFactor(r);
              measure = 1.0;
            } else {
              x = qt - F;
              dl = x / (3.0 * G);
              const double den = Y1 * R + V - F + x;
              f = x / (den > 0.5 * x ? den : 0.5 * x);
              const double r1 = dl * f / dt;
              if (r1 > r) {
                lo = lo > r ? lo : r;
                hi = hi < r1 ? hi : r1;
              } else {
                lo = lo > r1 ? lo : r1;
                hi = hi < r ? hi : r;
              }
              const double m1 = std::fabs(lo / hi - 1.0), m2 = r != 0.0 ? std::fabs(r1 / r - 1.0) : 1.0;
              measure = m1 < m2 ? m1 : m2;
              r = 0.5 * (lo + hi);
              R = rateFactor(r);
            }
            if (measure <= 0.001) break;
          }
          f = f > 0.0 ? f : 0.0;
          qn = qt - x * f;
          dep = dl * f;
        }
        for (double& v : s) v *= qn / qt;
        qr = qn;
      }
    } else {
      const int hx = c.hosford;
      double l[3];
      device::principalValues(s, l[0], l[1], l[2]);
      const double sH = hosfordValue(l, hx);
      qr = sH;
      if (sH > 1.00001 * Y0) {
        plastic = true;
        double v1[3], v2[3], v3[3];
        device::principalDirections(s, l[0], l[1], l[0] == l[1] && l[1] == l[2], v1, v2, v3);
        const double dlg = (sH - Y0) / (3.0 * G);
        const double dlg1 = dlg > 1e-10 ? dlg : 1e-10;
        const double H = (Y(h[0] + dlg) - Y0) / dlg1;
        // The gradient is free of the scale: taken of the scaled differences.
        const double dm = differenceScale(l);
        const double d1 = (l[0] - l[1]) / dm, d2 = (l[1] - l[2]) / dm, d3 = (l[2] - l[0]) / dm;
        const double g1 = pw(d1, hx - 1), g2 = pw(d2, hx - 1), g3 = pw(d3, hx - 1);
        const double sum = 0.5 * (pw(d1, hx) + pw(d2, hx) + pw(d3, hx));
        const double cH = 0.5 * std::pow(sum, 1.0 / hx - 1.0);
        const double b[3] = {cH * (g1 - g3), cH * (g2 - g1), cH * (g3 - g2)};
        const double bb = b[0] * b[0] + b[1] * b[1] + b[2] * b[2];
        const double kappa = std::sqrt(2.0 / 3.0 * bb);
        double sh = sH;
        if (c.cRate == 0.0 || dt <= 1e-20) {
          double w = 1.0, last = 1.0, Yk = Y0;
          bool converged = false;
          for (int it = 0; it < 4; ++it) {
            const double dl = w * (sh - Yk) / (H * kappa + 2.0 * G * bb);
            dep += kappa * dl;
            for (int k = 0; k < 3; ++k) l[k] -= 2.0 * G * b[k] * dl;
            sh = hosfordValue(l, hx);
            Yk = Y0 + H * dep;
            const double res = std::fabs(sh / Yk - 1.0);
            if (res <= 1e-5) {
              converged = true;
              break;
            }
            if (res > last) w = 0.5;
            last = res;
          }
          if (!converged && sh > 0.0) {
            const double D = (sh - Yk) / (3.0 * G + H);
            for (double& v : l) v *= 1.0 - 3.0 * G * D / sh;
            dep += D;
          }
        } else {
          double lo = 0.0, hi = (sH - Y0) / (3.0 * G * dt), r = 0.0, R = 1.0, dl = 0.0;
          const double den = 2.0 * G * bb + H * kappa;
          for (int it = 0; it < 100; ++it) {
            const double F = Y0 * R;
            if (F > sH) {
              hi = hi < r ? hi : r;
              r = 0.9 * lo + 0.1 * hi;
              R = rateFactor(r);
              continue;
            }
            const double x = sH - F;
            dl = (x > 0.0 ? x : 0.0) / den;
            const double r1 = kappa * dl / dt;
            if (r1 > r) {
              lo = lo > r ? lo : r;
              hi = hi < r1 ? hi : r1;
            } else {
              lo = lo > r1 ? lo : r1;
              hi = hi < r ? hi : r;
            }
            const bool done = std::fabs(rateFactor(r1) / R - 1.0) < 0.001;
            r = 0.5 * (lo + hi);
            R = rateFactor(r);
            if (done) break;
          }
          for (int k = 0; k < 3; ++k) l[k] -= 2.0 * G * b[k] * dl;
          dep = kappa * dl;
        }
        for (int k = 0; k < 6; ++k) s[k] = 0.0;
        const double* v[3] = {v1, v2, v3};
        for (int k = 0; k < 3; ++k) {
          s[0] += l[k] * v[k][0] * v[k][0], s[1] += l[k] * v[k][1] * v[k][1], s[2] += l[k] * v[k][2] * v[k][2];
          s[3] += l[k] * v[k][0] * v[k][1], s[4] += l[k] * v[k][1] * v[k][2], s[5] += l[k] * v[k][2] * v[k][0];
        }
        qr = hosfordValue(l, hx);
      }
    }
    const double epsp = h[0] + dep;
    if (plastic) {
      const double y = sy(epsp), t = y + 3.0 * py;
      yieldOut = y + c.triax * (t > 0.0 ? t : 0.0);
      if (cp != 0.0) T += dep * qr * c.heatFraction / (cp * c.rho);
      for (int k = 0; k < 6; ++k) e[k] = s[k] / (2.0 * G);
    }

    // Dynamic softening strain; it decreases only with a plastic viscosity.
    double es = h[6];
    if (c.eps0Soft != 0.0 && T < c.tmaxSoft && c.edotSoft != 0.0 && dt > 0.0) {
      double w = 1.0;
      if (c.prefSoft > 0.0) {
        const float s3 = static_cast<float>(s[3]), s4 = static_cast<float>(s[4]), s5 = static_cast<float>(s[5]);
        const double j3 = s[0] * s[1] * s[2] + 2.0 * s[3] * s[4] * s[5] - s[0] * static_cast<double>(s4 * s4) -
                          s[1] * static_cast<double>(s5 * s5) - s[2] * static_cast<double>(s3 * s3);
        double xi = qr > 0.0 ? 13.5 * j3 / (qr * qr * qr) : 0.0;
        xi = xi < -1.0 ? -1.0 : (xi > 1.0 ? 1.0 : xi);
        w = std::exp(-c.prefSoft * std::fabs(xi));
      }
      const double tau = c.eps0Soft / c.edotSoft, et = std::exp(-dt / tau);
      const double L = c.eta0 > 0.0 ? 0.0 : h[6];
      const double v = h[6] * et + w * tau * (1.0 - et) * dep / dt;
      es = v > L ? v : L;
      es = es > 0.0 ? es : 0.0;
    }

    // Viscous overstress of the filtered rate.
    if (edot > 0.0)
      for (int k = 0; k < 6; ++k) s[k] += sv0 * Rf[k] / edot;

    if constexpr (N > 0) {
      double D = h[2], W = h[3];
      const double rateP = dt > 0.0 ? dep / dt : 0.0;
      const double rate = N == 7 || N == 20 ? rateP : (edot != 0.0 ? edot : rateP);
      double d[12];
      for (int k = 0; k < 12; ++k) d[k] = c.d[k];
      material::criteria::Input in{d, {s[0] - py, s[1] - py, s[2] - py, s[3], s[4], s[5]}, dep, rate, epsp, eps,
                                   eps[0] + eps[1] + eps[2] - eth, T + c.dTSoft * (1.0 - fs), nullptr, dt};
      // The crack-tip mark of the host's exterior faces (state 23).
      in.crackTip = h[22] >= 0.5 ? 1 : 0;
      in.volume = volume != nullptr ? volume[i] : 0.0;
      material::criteria::criterion<N>(in, D, W);
      bool zero = false;
      // D stops at 1 when the point fails; the second variable and D under
      // node splitting grow on, as on the host path.
      if (c.mode <= 1) {
        D = D < 1.0 ? D : 1.0;
        h[4] = D > W ? D : W;
        if (h[4] >= 1.0) {
          zero = true;
          if (h[22] > 0.0 || c.mode == 1) ipFailed[i] = 1;
        }
      } else if (c.mode == 6) {
        D = D < 1.0 ? D : 1.0;
        W = W < 5.0 ? W : 5.0;
        h[4] = W;
        zero = D >= 1.0;
      } else {
        h[4] = D > W ? D : W;
      }
      if (zero)
        for (double& v : s) v = 0.0;
      h[2] = D, h[3] = W;
    }

    for (int k = 0; k < 3; ++k) sig[k] = s[k] - p;
    for (int k = 3; k < 6; ++k) sig[k] = s[k];
    bulkViscosity[i] = kv;
    stiffnessAux[i] = a;
    h[0] = epsp;
    h[1] = T;
    h[5] = yieldOut;
    h[6] = es;
    h[7] = 1.0 - fs;
    for (int k = 0; k < 6; ++k) h[8 + k] = Rf[k], h[14 + k] = e[k];
  }
};

MatProperties getProp() {
  MatProperties p;
  p.stiffnessMode = 10;
  return p;
}

// Criteria 9 and 10 need material axes, which this model does not keep.
bool supports(const double* row) {
  const int n = gpu::nint(row[79]);
  return n >= 0 && n <= 20 && n != 9 && n != 10;
}

void runMat(MatArray a, MatParam p, gpu::rt::Stream stream) {
  if (p.numStateVariables < 24) {
    __gpuErrorCheck(gpu::rt::errorInvalidValue, __FILE__, __LINE__);
    return;
  }
  if (p.pointCount == 0 || p.ipPerElement == 0) return;
  const MatParams c = fromRow(a.matParams, p.dt);
  const unsigned blocks = static_cast<unsigned>((p.pointCount + 127) / 128);
  auto launch = [&]<int N, int M>() {
    gpu::launch(kernel<N, M>{c, a.ipFailed, a.elementErosion, a.curveTable, a.curvePoints, a.stress, a.strain,
                             a.strainIncrement, a.stateVariables, a.eosState, a.volume, a.smoothedPressure,
                             a.bulkViscosity, a.stiffnessAux, p.eosId, p.numStateVariables, p.ipPerElement,
                             p.pointCount},
                gpu::Dim{blocks, 1}, gpu::Dim{128, 1}, stream);
    __checkMsg("kernel", __FILE__, __LINE__);
  };
  withInstance<21>(c.criterion, [&]<int N>() {
    if constexpr (N != 9 && N != 10) {
      if (c.hosford != 0)
        launch.template operator()<N, 1>();
      else
        launch.template operator()<N, 0>();
    }
  });
}

}  // namespace material::hss
