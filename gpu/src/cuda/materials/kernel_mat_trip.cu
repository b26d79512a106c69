#include <cmath>

#include "gpu/device_math.h"
#include "gpu/gpu_error.h"
#include "gpu/kernel.h"
#include "gpu/material_device.h"
#include "gpu/material_models.h"

// TRIP steel: austenite and martensite with temperature-dependent flow
// stresses, martensite formed on cooling below M_s with latent heat, the
// phase-weighted plastic return and transformation-induced plasticity.
namespace material::trip {

struct MatParams {
  double rho, E, nu;
  double ph[2][8];  // a0, b0, alpha0, as, bs, alphas, k0, k1 of each phase
  double Ms, cmpdff, ag, bg;
  std::int32_t idlc;
  double Lpt, x0, tripSf;
  std::int32_t curveE, curveNu;
  double alpha[2], cp[2], third[2], fourth[2];
  std::int32_t curveStrain[2], curveCp[2], curveThird[2], curveAlpha[2];
  double dt;
};

namespace {

MatParams fromRow(const double* P, double dt) {
  MatParams c{};
  c.rho = P[0], c.E = P[1], c.nu = P[2];
  for (int k = 0; k < 8; ++k) c.ph[0][k] = P[6 + k], c.ph[1][k] = P[14 + k];
  c.Ms = P[22], c.cmpdff = P[23], c.ag = P[24], c.bg = P[25], c.idlc = gpu::nint(P[26]) - 1;
  c.Lpt = P[27], c.x0 = P[30], c.tripSf = P[31], c.curveE = gpu::nint(P[32]) - 1, c.curveNu = gpu::nint(P[33]) - 1;
  for (int k = 0; k < 2; ++k) {
    c.alpha[k] = P[49 + 5 * k], c.cp[k] = P[50 + 5 * k], c.third[k] = P[51 + 5 * k], c.fourth[k] = P[52 + 5 * k];
    c.curveStrain[k] = gpu::nint(P[59 + 4 * k]) - 1, c.curveCp[k] = gpu::nint(P[60 + 4 * k]) - 1;
    c.curveThird[k] = gpu::nint(P[61 + 4 * k]) - 1, c.curveAlpha[k] = gpu::nint(P[62 + 4 * k]) - 1;
  }
  c.dt = dt;
  return c;
}

}  // namespace

// Flow stress of one phase at a temperature.
struct Phase {
  double s0, ss, k;
  KORVANE_HD Phase(const double* p, double T) {
    s0 = std::asinh(std::exp(p[1] + p[0] / T)) / p[2];
    ss = std::asinh(std::exp(p[4] + p[3] / T)) / p[5];
    k = p[6] + p[7] / T;
  }
  KORVANE_HD double operator()(double e) const {
    const double v = ss * ss - (ss * ss - s0 * s0) * std::exp(-k * e);
    return std::sqrt(v > 0.0 ? v : 0.0);
  }
};

struct kernel {
  MatParams c;
  const std::int32_t* erosion;
  const std::int32_t* curveIndex;
  const double* curvePoints;
  double* stress;
  const double* strain;
  const double* strainIncrement;
  double* sv;
  double* shear;
  double* bulk;
  std::int32_t nsv;
  std::uint64_t q, n;

  KORVANE_HD double curveOr(std::int32_t k, double x, double fallback) const {
    return k >= 0 ? device::curveValue(curveIndex, curvePoints, k, x) : fallback;
  }
  // Thermal strain of phase k from its strain curve, or its expansion.
  KORVANE_HD double thermal(int k, double alpha, double T, double Tref) const {
    if (c.curveStrain[k] >= 0)
      return 3.0 * (device::curveValue(curveIndex, curvePoints, c.curveStrain[k], T) -
                    device::curveValue(curveIndex, curvePoints, c.curveStrain[k], Tref));
    return alpha * (T - Tref);
  }

  KORVANE_HD void operator()(const gpu::Index& idx) const {
    const std::uint64_t i = idx.globalX();
    if (i >= n || erosion[i / q] > 0) return;
    double* h = sv + static_cast<std::uint64_t>(nsv) * i;
    double* sig = stress + 6 * i;
    const double* x = strain + 6 * i;
    const double* de = strainIncrement + 6 * i;
    double T = h[4], e1 = h[0], e2 = h[1], fa = h[6], fm = h[7], Tmin = h[21];
    const double T1 = h[25], T2 = h[26];
    const double E = curveOr(c.curveE, T, c.E), nu = curveOr(c.curveNu, T, c.nu);
    const double a1 = curveOr(c.curveAlpha[0], T, c.alpha[0]), a2 = curveOr(c.curveAlpha[1], T, c.alpha[1]);
    const double cp1 = curveOr(c.curveCp[0], T, c.cp[0]), cp2 = curveOr(c.curveCp[1], T, c.cp[1]);
    const double t1 = curveOr(c.curveThird[0], T, c.third[0]), t2 = curveOr(c.curveThird[1], T, c.third[1]);
    const double cp = fa * cp1 + fm * cp2;
    h[8] = cp, h[9] = fa * a1 + fm * a2, h[10] = fa * t1 + fm * t2, h[11] = fa * c.fourth[0] + fm * c.fourth[1];
    h[12] = fa * T1 + fm * T2;
    const double G = E / (2.0 * (1.0 + nu)), K = E / (3.0 * (1.0 - 2.0 * nu));
    const double om = (sig[0] + sig[1] + sig[2]) / 3.0;
    const double sOld[6] = {sig[0] - om, sig[1] - om, sig[2] - om, sig[3], sig[4], sig[5]};
    const double qOld = device::mises(sOld);
    const double dm = (de[0] + de[1] + de[2]) / 3.0;
    double a[6] = {h[13] + de[0] - dm, h[14] + de[1] - dm, h[15] + de[2] - dm, h[16] + 0.5 * de[3],
                   h[17] + 0.5 * de[4], h[18] + 0.5 * de[5]};
    const double am = (a[0] + a[1] + a[2]) / 3.0;
    for (int k = 0; k < 3; ++k) a[k] -= am;
    double s[6];
    for (int k = 0; k < 6; ++k) s[k] = 2.0 * G * a[k];
    const double th1 = thermal(0, a1, T, T1), th2 = thermal(1, a2, T, T2);
    const double sm = K * (x[0] + x[1] + x[2] - fa * th1 - fm * th2 - h[24] * (fm - c.x0) + h[22]);

    // Martensite grows on cooling below M_s, towards the fraction of the
    // transformation curve; without the curve nothing transforms.
    double Tn = T;
    const double fmOld = fm;
    if (T <= c.Ms && T < Tmin && c.idlc >= 0) {
      const double g = device::curveValue(curveIndex, curvePoints, c.idlc, T);
      const double feq = g > 0.0 ? 1.0 / (1.0 + c.ag * std::pow(g, -c.bg)) : 0.0;
      if (feq > fm && c.rho * cp > 0.0) {
        const double r = (Tmin - T) / (fm - feq);
        const double den = r * c.rho * cp - c.Lpt;
        double fn = den != 0.0 ? (feq * r * c.rho * cp - fm * c.Lpt) / den : feq;
        fn = fn < 0.9999 ? fn : 0.9999;
        fn = fn > 0.0001 ? fn : 0.0001;
        Tn = T + c.Lpt * (fn - fm) / (c.rho * cp);
        fm = fn;
        fa = 1.0 - fn;
      }
    }
    Tmin = Tmin < Tn ? Tmin : Tn;
    const double l = std::log(fm / fmOld), kap = 1.0 + l;
    const double d2 = (e2 - h[3]) * l / kap;
    const Phase p1(c.ph[0], Tn), p2(c.ph[1], Tn);
    const double Y = fa * p1(e1) + fm * p2(e2);
    const double qv = device::mises(s);
    double dp = 0.0, dp2 = 0.0, d = 1.0;
    if (qv > 1.00001 * Y) {
      const double dl0 = (qv - Y) / (3.0 * G);
      const double g1 = fa * (p1(e1 + dl0) - p1(e1)) / dl0, g2 = fm * (p2(e2 + dl0) - p2(e2)) / dl0;
      const double r23 = std::sqrt(2.0 / 3.0);
      dp = r23 * (qv - Y + d2 * g2) / (r23 * (g2 / kap + g1) + std::sqrt(6.0) * G);
      // The radial return that matches dp: the deviator lands on the
      // hardened flow stress.
      const double b = 1.0 - 3.0 * G * dp / qv;
      d = b > 0.0 ? b : 0.0;
      dp2 = dp / kap - d2;
      e2 = e2 + dp2 > 0.0 ? e2 + dp2 : 0.0;
      e1 += dp;
      if (c.rho * cp > 0.0) Tn += d * qv * dp / (c.rho * cp);
    } else if (qOld > 0.0 && qv > 0.0 && (fa < fm ? fa : fm) > 0.001) {
      const int sf = static_cast<int>(std::floor(c.tripSf + 0.5));
      const double ca = sf == 1 ? 1.0 : (sf == 2 || sf == 3 || sf == -1 ? 0.0 : 1.0);
      const double cb = sf == 2 ? 1.0 : (sf == 1 || sf == 3 || sf == -1 ? 0.0 : 1.0);
      const double cc = sf == 3 ? 2.0 : (sf == 1 || sf == 2 || sf == -1 ? 0.0 : 2.0);
      const double s1 = p1(e1);
      const double h1 = s1 > 0.0 ? p1.k * (p1.ss * p1.ss - p1.s0 * p1.s0) * std::exp(-p1.k * e1) / (2.0 * s1) : 0.0;
      const double A = cb * std::fabs(2.0 * (a1 - a2) * fm * std::log(fm) * (Tn - h[5]));
      const double B = cc * c.cmpdff * ((1.0 - std::log(fm)) * fm - fmOld * (1.0 - std::log(fmOld)));
      double lo = 0.0, hi = 1.0, b = 0.99, ts = 0.0;
      for (int it = 0; it < 100; ++it) {
        const double ratio = b * qv / Y;
        const double phi = ratio > 0.5 ? B * (1.0 + 3.5 * (ratio - 0.5)) : B;
        const double pv = ca * (b * qv - qOld) * (1.0 - fm) / E;
        const double Yd = it == 0 ? s1 : h1 * ts / (1.0 - fm) + s1;
        ts = ((pv > 0.0 ? pv : 0.0) + A + phi) * b * qv / Yd;
        const double res = ((1.0 - b) * qv - 3.0 * G * ts) / qv;
        if (std::fabs(res) < 1e-8) break;
        if (res < 0.0) hi = b;
        else lo = b;
        b = 0.5 * (lo + hi);
      }
      d = b;
      dp = ts / (1.0 - fm);
      e1 += dp;
      e2 = e2 - d2 > 0.0 ? e2 - d2 : 0.0;
      dp2 = -d2;
      h[23] += ts, h[27] += ts;
    }
    for (int k = 0; k < 3; ++k) sig[k] = s[k] * d + sm;
    for (int k = 3; k < 6; ++k) sig[k] = s[k] * d;
    for (int k = 0; k < 6; ++k) h[13 + k] = a[k] * d;
    shear[i] = G, bulk[i] = K;
    h[0] = e1, h[1] = e2, h[2] = dp, h[3] = dp2, h[4] = Tn, h[5] = Tn, h[6] = fa, h[7] = fm, h[19] = Y;
    h[20] = fa * e1 + fm * e2, h[21] = Tmin;
  }
};

MatProperties getProp() {
  MatProperties p;
  p.stiffnessMode = 160;
  return p;
}

// The flow stresses divide by the phases' alpha terms.
bool supports(const double* row) {
  for (int k : {8, 11, 16, 19})
    if (row[k] == 0.0) return false;
  return true;
}

void runMat(MatArray a, MatParam p, gpu::rt::Stream stream) {
  if (p.numStateVariables < 28 || !supports(a.matParams)) {
    __gpuErrorCheck(gpu::rt::errorInvalidValue, __FILE__, __LINE__);
    return;
  }
  if (p.pointCount == 0 || p.ipPerElement == 0) return;
  const MatParams c = fromRow(a.matParams, p.dt);
  gpu::launch(kernel{c, a.elementErosion, a.curveTable, a.curvePoints, a.stress, a.strain, a.strainIncrement,
                     a.stateVariables, a.shearModulus, a.bulkModulus, p.numStateVariables, p.ipPerElement,
                     p.pointCount},
              gpu::Dim{static_cast<unsigned>((p.pointCount + 255) / 256), 1}, gpu::Dim{256, 1}, stream);
  __checkMsg("kernel", __FILE__, __LINE__);
}

}  // namespace material::trip
