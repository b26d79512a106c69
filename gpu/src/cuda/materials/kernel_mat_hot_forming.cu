#include <cmath>

#include "gpu/device_math.h"
#include "gpu/gpu_error.h"
#include "gpu/kernel.h"
#include "gpu/material_device.h"
#include "gpu/material_models.h"

namespace material::hot_forming {

struct MatParams {
  double rho, E, nu;
  double c01, c02, cs1, cs2, B, Q, edotOff, d1, d2, d3, d4, d5, Qrex, M, alpha, U0, V0, vD, e1, e2, Lref, L0, Lcap;
  double kL, QL, nL, alphaP, betaP, gammaP, fmaxP, f0P, Qp;
  double nP;
  double K0;
  double thermalAlpha, cp, heatFraction, Tref;
  std::int32_t thermalCurve, cpCurve;
  std::int32_t criterion, mode;
  double d[12];
  std::int32_t eCurve, nuCurve;
  double R, Toff;
  double dt;
};

namespace {

MatParams fromRow(const double* P, double dt) {
  MatParams c{};
  c.rho = P[0], c.E = P[1], c.nu = P[2];
  c.c01 = P[6], c.c02 = P[7], c.cs1 = P[8], c.cs2 = P[9], c.B = P[10], c.Q = P[11], c.edotOff = P[12];
  c.d1 = P[13], c.d2 = P[14], c.d3 = P[15], c.d4 = P[16], c.d5 = P[17], c.Qrex = P[18], c.M = P[19];
  c.alpha = P[20], c.U0 = P[21], c.V0 = P[22], c.vD = P[23], c.e1 = P[24], c.e2 = P[25], c.Lref = P[26];
  c.L0 = P[27], c.Lcap = P[28];
  c.kL = P[30], c.QL = P[31], c.nL = P[32], c.alphaP = P[33], c.betaP = P[34], c.gammaP = P[35], c.fmaxP = P[36];
  c.f0P = P[37], c.Qp = P[38];
  c.nP = P[39], c.K0 = P[197];
  c.thermalAlpha = P[70], c.cp = P[71], c.heatFraction = P[73], c.Tref = P[74];
  c.thermalCurve = gpu::nint(P[76]) - 1, c.cpCurve = gpu::nint(P[77]) - 1;
  c.criterion = gpu::nint(P[79]), c.mode = gpu::nint(P[80]);
  for (int k = 0; k < 12; ++k) c.d[k] = P[81 + k];
  c.eCurve = gpu::nint(P[100]) - 1, c.nuCurve = gpu::nint(P[101]) - 1;
  c.R = P[102], c.Toff = P[103], c.dt = dt;
  return c;
}

// Powers of the microstructure laws: exactly 1 for a base of 1 or an
// exponent of 0.
KORVANE_HD inline double pw(double x, double y) { return x == 1.0 || y == 0.0 ? 1.0 : std::pow(x, y); }

}  // namespace

// Elastic trial: the trial deviator into the stress, the pressure, G and the
// temperature-dependent E and cp handed to the update.
struct kernelEupdate {
  MatParams c;
  const std::int32_t* erosion;
  const std::int32_t* table;
  const double* pts;
  double* stress;
  const double* strain;
  const double* strainInc;
  const double* sv;
  double* pressure;
  double* shear;
  double* young;
  double* heatCapacity;
  std::int32_t nsv;
  std::uint64_t q, n;

  KORVANE_HD void operator()(const gpu::Index& idx) const {
    const std::uint64_t i = idx.globalX();
    if (i >= n || erosion[i / q] > 0) return;
    const double* h = sv + static_cast<std::uint64_t>(nsv) * i;
    double* sig = stress + 6 * i;
    const double* eps = strain + 6 * i;
    const double* de = strainInc + 6 * i;
    const double T = h[2];
    const double E = c.eCurve >= 0 ? device::curveValue(table, pts, c.eCurve, T) : c.E;
    const double nu = c.nuCurve >= 0 ? device::curveValue(table, pts, c.nuCurve, T) : c.nu;
    const double ev = h[8] + eps[0] + eps[1] + eps[2];
    const double eth = c.thermalCurve >= 0 ? 3.0 * (device::curveValue(table, pts, c.thermalCurve, T) -
                                                    device::curveValue(table, pts, c.thermalCurve, c.Tref))
                                           : c.thermalAlpha * (T - c.Tref);
    const double G = E / (2.0 * (1.0 + nu));
    const double dm = (de[0] + de[1] + de[2]) / 3.0;
    double s[6];
    for (int k = 0; k < 3; ++k) s[k] = sig[k] + 2.0 * G * (de[k] - dm);
    for (int k = 3; k < 6; ++k) s[k] = sig[k] + G * de[k];
    const double m = (s[0] + s[1] + s[2]) / 3.0;
    for (int k = 0; k < 3; ++k) sig[k] = s[k] - m;
    for (int k = 3; k < 6; ++k) sig[k] = s[k];
    pressure[i] = -E / (3.0 * (1.0 - 2.0 * nu)) * (ev - eth);
    shear[i] = G;
    if (c.eCurve >= 0) young[i] = E;
    if (c.cpCurve >= 0) heatCapacity[i] = device::curveValue(table, pts, c.cpCurve, T);
  }
};

// Inelastic update; GS = 1 with grain-size evolution.
template <int GS>
struct kernel {
  MatParams c;
  const std::int32_t* erosion;
  double* stress;
  double* sv;
  const double* pressure;
  const double* shear;
  const double* young;
  const double* heatCapacity;
  std::int32_t nsv;
  std::uint64_t q, n;

  KORVANE_HD void operator()(const gpu::Index& idx) const {
    const std::uint64_t i = idx.globalX();
    if (i >= n || erosion[i / q] > 0) return;
    double* h = sv + static_cast<std::uint64_t>(nsv) * i;
    double* sig = stress + 6 * i;
    const double dt = c.dt;
    double s[6];
    for (int k = 0; k < 6; ++k) s[k] = sig[k];
    double qs = device::mises(s);
    const double p = pressure[i], G = shear[i];
    const double E = c.eCurve >= 0 ? young[i] : c.E;
    const double cp = c.cpCurve >= 0 ? heatCapacity[i] : c.cp;
    double T = h[2];
    const double RT = c.R * (T + c.Toff);
    const double ez = std::exp(c.Q / RT);
    double fp = h[15];
    const double eh = h[1];
    const double sp = fp > 0.0 && c.alphaP > 0.0 ? G * c.alphaP * pw(fp, c.nP) : 0.0;
    const double f0 = c.c01 * std::log(c.edotOff * ez) - c.c02;
    const double s0 = sp + (f0 > 0.0 ? f0 : 0.0);

    // Plastic fraction of the elastic predictor by bisection.
    double dep = 0.0, rate = 0.0;
    if (qs > s0) {
      const double q3G = qs / (3.0 * G);
      const float e32 = static_cast<float>(ez);
      float lo = 0.0f, hi = 1.0f, x = 0.5f, xLast = 0.5f;
      for (int it = 0; it < 100; ++it) {
        xLast = x;
        const double de = static_cast<double>(x) * q3G;
        const double edot = dt > 0.0 ? de / dt : 0.0;
        const float lz = static_cast<float>(std::log((edot + c.edotOff) * static_cast<double>(e32)));
        const float sy0 = static_cast<float>(c.c01 * lz - c.c02), ss = static_cast<float>(c.cs1 * lz - c.cs2);
        const double W = std::exp(-2.0 * c.B * (eh + de));
        const double under = static_cast<double>(ss) * ss - W * (static_cast<double>(ss) * ss - static_cast<double>(sy0) * sy0);
        const float sf = static_cast<float>(sp + std::sqrt(under > 0.0 ? under : 0.0));
        const float sr = static_cast<float>(qs * (1.0 - static_cast<double>(x)));
        (sr > sf ? lo : hi) = x;
        x = 0.5f * (lo + hi);
        const float big = sr > sf ? sr : sf;
        if (std::fabs(sf - sr) <= 1e-5f * big) break;
      }
      dep = q3G * static_cast<double>(xLast);
      rate = dt > 0.0 ? dep / dt : 0.0;
      const double keep = 1.0 - static_cast<double>(x);
      for (double& v : s) v *= keep;
      qs *= keep;
    }

    // Creep relaxation, at most a tenth of the elastic predictor; it needs
    // its Taylor and interaction factors.
    if (qs > 0.0 && c.M != 0.0 && c.alpha != 0.0) {
      const double limit = qs / (3.0 * G);
      double dc = c.vD * 64.0 * qs * qs / (E * G * 27.0 * c.M * c.M * c.M * c.alpha * c.alpha) *
                  std::exp(-c.U0 / RT) * std::sinh(c.V0 * qs / RT) * dt;
      const double cap = static_cast<double>(0.1f) * limit;
      dc = dc < cap ? dc : cap;
      dc = dc > 0.0 ? dc : 0.0;
      const double keep = 1.0 - dc / limit;
      for (double& v : s) v *= keep;
      qs *= keep;
    }

    // Precipitation (Arrhenius term without the temperature offset).
    if (c.Qp > 0.0 && fp < c.fmaxP) {
      const double v = fp + dt * c.betaP * (eh + dep) * (c.fmaxP - fp) * std::exp(-c.Qp / (c.R * T));
      fp = v < c.fmaxP ? v : c.fmaxP;
      fp = fp > 0.0 ? fp : 0.0;
    }

    // Recrystallisation of the deformed fraction.
    const double X = h[11], er = h[17], ed = h[18], Ld = h[12], Lr = h[13];
    const double delta = dep * X * c.d5;
    const double X1 = X - delta > 0.0 ? X - delta : 0.0;
    double er1 = er + dep;
    const double rest = 1.0 - X1 > 1e-6 ? 1.0 - X1 : 1e-6;
    const double ed1 = ((1.0 - X) * (ed + dep) + er1 * delta) / rest;
    double dX = 0.0, X2 = X1;
    if (X1 < 1.0 && c.Qrex > 0.0) {
      double K = pw(ed1, c.d3) * std::exp(-c.Qrex / RT);
      if (c.d4 > 0.0 && c.Lref > 0.0) K *= pw(Ld / c.Lref, c.d4);
      const double o = fp - c.f0P;
      const double P = std::exp(-c.gammaP * (o > 0.0 ? o : 0.0));
      const double v = (1.0 - X1) * K * P * (c.d1 * dt + c.d2 * dep);
      dX = v < 1.0 - X1 ? v : 1.0 - X1;
      X2 = X1 + dX;
      if (X2 > 0.0) er1 = er1 * X1 / X2;
      for (double& w : s) w *= 1.0 - dX;
      qs *= 1.0 - dX;
    }

    double Ld1 = Ld, Lr1 = Lr;
    if constexpr (GS == 1) {
      const double edm = ed1 > 1e-6 ? ed1 : 1e-6;
      double Lnew = c.L0 * pw(edm, c.e1) * pw(Ld / c.Lref, c.e2);
      Lnew = Lnew < c.Lcap ? Lnew : c.Lcap;
      Ld1 = X2 >= static_cast<double>(0.9999f) ? Lr : (Lr * delta + Ld * (1.0 - X - dX)) / (1.0 - X2);
      Lr1 = X2 <= static_cast<double>(1e-4f) ? Ld1 : (Lr * (X2 - dX) + dX * Lnew) / X2;
      if (c.nL != 0.0) {
        const double g = c.kL * std::exp(-c.QL / RT);
        Ld1 += dt * g * pw(c.Lref / Ld1, c.nL);
        Lr1 += dt * g * pw(c.Lref / Lr1, c.nL);
      }
    }

    if (cp > 0.0) T += dep * qs * c.heatFraction / (cp * c.rho);

    for (int k = 0; k < 3; ++k) sig[k] = s[k] - p;
    for (int k = 3; k < 6; ++k) sig[k] = s[k];
    h[0] += dep;
    const double hard = ed1 * (1.0 - X2) + er1 * X2;
    h[1] = hard > 0.0 ? hard : 0.0;
    h[2] = T;
    h[5] = s0;
    h[6] = rate;
    h[9] = sp;
    h[10] = dt > 0.0 ? dX / dt : 0.0;
    h[11] = X2;
    h[12] = Ld1;
    h[13] = Lr1;
    h[14] = X2 * Lr1 + (1.0 - X2) * Ld1;
    h[15] = fp;
    h[17] = er1;
    h[18] = ed1;
  }
};

MatProperties getProp() { return MatProperties{}; }

// The Arrhenius terms need the gas constant the material input writes.
bool supports(const double* row) { return row[102] > 0.0; }

void runMat(MatArray a, MatParam p, gpu::rt::Stream stream) {
  if (p.numStateVariables < 19 || !supports(a.matParams)) {
    __gpuErrorCheck(gpu::rt::errorInvalidValue, __FILE__, __LINE__);
    return;
  }
  if (p.pointCount == 0 || p.ipPerElement == 0) return;
  const MatParams c = fromRow(a.matParams, p.dt);
  const unsigned blocks = static_cast<unsigned>((p.pointCount + 127) / 128);
  gpu::launch(kernelEupdate{c, a.elementErosion, a.curveTable, a.curvePoints, a.stress, a.strain, a.strainIncrement,
                            a.stateVariables, a.volStrainIncrement, a.shearModulus, a.bulkModulus, a.stiffnessAux,
                            p.numStateVariables, p.ipPerElement, p.pointCount},
              gpu::Dim{blocks, 1}, gpu::Dim{128, 1}, stream);
  __checkMsg("kernel_eupdate", __FILE__, __LINE__);
  auto update = [&]<int GS>() {
    gpu::launch(kernel<GS>{c, a.elementErosion, a.stress, a.stateVariables, a.volStrainIncrement, a.shearModulus,
                           a.bulkModulus, a.stiffnessAux, p.numStateVariables, p.ipPerElement, p.pointCount},
                gpu::Dim{blocks, 1}, gpu::Dim{128, 1}, stream);
    __checkMsg("kernel", __FILE__, __LINE__);
  };
  if (c.Lref > 0.0)
    update.template operator()<1>();
  else
    update.template operator()<0>();
}

}  // namespace material::hot_forming
