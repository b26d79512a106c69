#include <cmath>

#include "gpu/gpu_error.h"
#include "gpu/kernel.h"
#include "gpu/material_device.h"
#include "gpu/material_models.h"

// Lee-Tarver reactive explosive: unreacted solid and reaction products, each
// with a JWL equation of state, driven to one pressure; ignition and growth
// of the reacted fraction; an artificial viscosity.
namespace material::lee_tarver {

struct MatParams {
  double rho0, A, B, n, Au, Bu, R1u, R2u, wu, Ar, Br, R1r, R2r, wr, e0r, p0;
  double a, b, cc, d, e, g, I, x, y, z, F1, F2, F3, G1, G2;
  double G, K, dt, time;
};

// The equilibrium iteration stops here; the point then fails.
constexpr int kEquilibriumSteps = 100;

KORVANE_HD inline double jwl_pressure(double A, double B, double R1, double R2, double w, double v, double e) {
  return A * (1.0 - w / (R1 * v)) * std::exp(-R1 * v) + B * (1.0 - w / (R2 * v)) * std::exp(-R2 * v) + w * e;
}

KORVANE_HD inline double jwl_bulk(double A, double B, double R1, double R2, double w, double v, double e, double p) {
  const double k = A * (R1 - w / v - w / (R1 * v * v)) * std::exp(-R1 * v) +
                   B * (R2 - w / v - w / (R2 * v * v)) * std::exp(-R2 * v) + w * (e + p);
  return k > 0.0 ? k : 0.0;
}

KORVANE_HD inline double powerOrZero(double x, double n) { return x > 0.0 ? std::pow(x, n) : (n == 0.0 ? 1.0 : 0.0); }

struct kernel {
  MatParams c;
  std::int32_t* ipFailed;
  const std::int32_t* erosion;
  double* stress;
  const double* strainIncrement;
  double* sv;
  double* bulk;
  std::int32_t nsv;
  std::uint64_t q, n;

  KORVANE_HD double pu(double v, double e) const { return jwl_pressure(c.Au, c.Bu, c.R1u, c.R2u, c.wu, v, e); }
  KORVANE_HD double pr(double v, double e) const { return jwl_pressure(c.Ar, c.Br, c.R1r, c.R2r, c.wr, v, e); }
  KORVANE_HD double ku(double v, double e, double p) const { return jwl_bulk(c.Au, c.Bu, c.R1u, c.R2u, c.wu, v, e, p); }
  KORVANE_HD double kr(double v, double e, double p) const { return jwl_bulk(c.Ar, c.Br, c.R1r, c.R2r, c.wr, v, e, p); }

  // Phase volumes, energies and pressures to one pressure at constant
  // mixture volume and energy content; false when the iteration does not
  // settle within its step limit.
  KORVANE_HD bool equilibrium(double f, double content, double& vu, double& vr, double& eu, double& er, double& Pu,
                              double& Pr) const {
    double J = Pu - Pr;
    const double au = Pu < 0.0 ? -Pu : Pu, ar = Pr < 0.0 ? -Pr : Pr;
    const double N = (au > ar ? au : ar) + 0.001 * c.e0r;
    double relax = 0.2, previous = 1.0;
    for (int k = 1; k <= kEquilibriumSteps; ++k) {
      const double stiff = ku(vu, eu, Pu) * f / vu + kr(vr, er, Pr) * (1.0 - f) / vr;
      if (!(stiff > 0.0)) return true;
      double dvu = relax * f * J / stiff, dvr = -(1.0 - f) / f * dvu;
      double lim = 1.0;
      if (std::fabs(dvu) > 0.1 * vu) lim = 0.1 * vu / std::fabs(dvu);
      if (std::fabs(dvr) > 0.1 * vr) {
        const double l2 = 0.1 * vr / std::fabs(dvr);
        lim = lim < l2 ? lim : l2;
      }
      dvu *= lim, dvr *= lim;
      const double aJ = std::fabs(J);
      double eu1 = eu - 0.5 * (aJ + eu) * dvu / vu, er1 = er - 0.5 * (aJ + er) * dvr / vr;
      eu1 = eu1 > 0.0 ? eu1 : 0.0, er1 = er1 > 0.0 ? er1 : 0.0;
      const double vu1 = vu + dvu, vr1 = vr + dvr;
      Pu = pu(vu1, eu1), Pr = pr(vr1, er1);
      J = Pu - Pr;
      const double aJ1 = std::fabs(J);
      er1 = er1 - 0.5 * (aJ1 + er1) * dvr / vr1, eu1 = eu1 - 0.5 * (aJ1 + eu1) * dvu / vu1;
      er1 = er1 > 0.0 ? er1 : 0.0, eu1 = eu1 > 0.0 ? eu1 : 0.0;
      const double total = (1.0 - f) * eu1 * vu1 + f * er1 * vr1;
      const double factor = total != 0.0 ? content / total : 1.0;
      eu = eu1 * factor, er = er1 * factor, vu = vu1, vr = vr1;
      const double M = std::fabs(J / N);
      relax *= M > previous ? 0.5 : 1.1;
      if (er == 0.0 || (k >= 21 && Pu < 0.0) || M <= 0.01) return true;
      previous = M;
    }
    return false;
  }

  KORVANE_HD void operator()(const gpu::Index& idx) const {
    const std::uint64_t i = idx.globalX();
    if (i >= n || erosion[i / q] > 0) return;
    double* h = sv + static_cast<std::uint64_t>(nsv) * i;
    double* sig = stress + 6 * i;
    const double* de = strainIncrement + 6 * i;
    const double dv = de[0] + de[1] + de[2], jac = std::exp(dv);
    double f = h[1];
    double vu = h[8] * jac, vr = h[9] * jac;
    const double vu0 = vu, vr0 = vr;
    const double t = 1.0 - vu >= c.a ? 1.0 : h[3];
    double su[6] = {0, 0, 0, 0, 0, 0};
    double epsp = h[0], eu = 0.0, er = 0.0, Pu = 0.0, Pr = 0.0, Ku = 0.0, Kr = 0.0, uContent = 0.0, rContent = 0.0;
    bool settled = true;
    if (f < 1.0) {
      const double m = (sig[0] + sig[1] + sig[2]) / 3.0, dm = dv / 3.0, w = 1.0 / (1.0 - f);
      for (int k = 0; k < 3; ++k) su[k] = (sig[k] - m) * w + 2.0 * c.G * (de[k] - dm);
      for (int k = 3; k < 6; ++k) su[k] = sig[k] * w + c.G * de[k];
      const double e0 = h[4] / ((1.0 - f) * vu), es = e0 - 0.5 * (e0 + h[6]) * dv;
      Pu = pu(vu, es);
      eu = es - 0.5 * (es + Pu) * dv;
      Ku = ku(vu, eu, Pu);
      auto Y = [&](double e) { return c.A + c.B * powerOrZero(e, c.n); };
      const double qv = device::mises(su), y0 = Y(epsp);
      if (qv > 1.00001 * y0) {
        const double dl0 = (qv - y0) / (3.0 * c.G), y1 = Y(epsp + dl0), g = qv - y0;
        const double f0 = g + y1 - y0, fr = f0 > 0.5 * g ? f0 : 0.5 * g;
        epsp += dl0 * g / fr;
        for (double& s : su) s *= (qv - g * g / fr) / qv;
      }
      uContent = (1.0 - f) * eu * vu;
    }
    if (f > 0.0) {
      const double e0 = h[5] / (f * vr), es = e0 - 0.5 * (e0 + h[7]) * dv;
      Pr = pr(vr, es);
      er = es - 0.5 * (es + Pr) * dv;
      er = er > 0.0 ? er : 0.0;
      rContent = f * er * vr;
      if (f > 0.001 && f < 1.0 && uContent + rContent > 0.0) {
        settled = equilibrium(f, uContent + rContent, vu, vr, eu, er, Pu, Pr);
        rContent = f * er * vr, uContent = (1.0 - f) * eu * vu;
      }
      Kr = kr(vr, er, Pr);
      if (f < 1.0) Ku = ku(vu, eu, Pu);
    }
    bulk[i] = Ku > Kr ? Ku : Kr;
    double qVisc = 0.0;
    const double rate = c.dt > 0.0 ? dv / c.dt : 0.0;
    if (c.time != 0.0 && c.rho0 > 0.0) {
      const double l = h[12], sound = std::sqrt(((1.0 - f) * Ku + f * Kr) / c.rho0);
      qVisc = -c.rho0 * l * rate * (0.06 * sound + 1.5 * l * (rate < 0.0 ? -rate : 0.0));
    }
    rContent -= 0.5 * f * (h[13] + qVisc) * dv * vr;
    uContent -= 0.5 * (1.0 - f) * (h[13] + qVisc) * dv * vu;
    const double p = (1.0 - f) * Pu + f * Pr;
    if (t == 1.0 && f < 1.0) {
      const double mu = 1.0 / ((1.0 - f) * vu0 + f * vr0) - 1.0, pg = p / c.p0;
      double r = 0.0;
      if (f < c.F1 && mu > c.a) r += c.I * std::pow(1.0 - f, c.b) * std::pow(mu - c.a, c.x);
      if (f < c.F2 && p > 0.0) r += c.G1 * std::pow(1.0 - f, c.cc) * powerOrZero(f, c.d) * std::pow(pg, c.y);
      if (f >= c.F3 && Pr > 0.0 && pg > 0.0)
        r += c.G2 * std::pow(1.0 - f, c.e) * powerOrZero(f, c.g) * std::pow(pg, c.z);
      double df = (c.dt > 0.0 ? c.dt : 0.0) * r;
      df = df < 1.0 - f ? df : 1.0 - f;
      if (df > 0.0) {
        h[11] += c.e0r * df * h[10];
        vr = (df * vu + f * vr) / (f + df);
        const double moved = df / (1.0 - f) * uContent;
        rContent += c.e0r * df + moved;
        uContent -= moved;
        f += df;
      }
    }
    double P = p + qVisc;
    // A pressure that is not a number or an equilibrium that does not settle
    // fails the point; its element erodes with code 7.
    if (P != P || !settled) {
      P = 0.0;
      ipFailed[i] = 1;
    }
    for (int k = 0; k < 3; ++k) sig[k] = (1.0 - f) * su[k] - P;
    for (int k = 3; k < 6; ++k) sig[k] = (1.0 - f) * su[k];
    h[0] = epsp, h[1] = f, h[3] = t, h[4] = uContent, h[5] = rContent, h[6] = Pu, h[7] = Pr, h[8] = vu, h[9] = vr;
    h[13] = qVisc, h[14] = 1.0 - ((1.0 - f) * vu + f * vr);
  }
};

// Erosion code 7 for an element with a failed point (one thread per element).
struct kernel_fail_elements {
  const std::int32_t* ipFailed;
  std::int32_t* erosion;
  std::uint64_t q, elements;
  KORVANE_HD void operator()(const gpu::Index& idx) const {
    const std::uint64_t e = idx.globalX();
    if (e >= elements || erosion[e] > 0) return;
    for (std::uint64_t k = 0; k < q; ++k)
      if (ipFailed[e * q + k] != 0) {
        erosion[e] = 7;
        return;
      }
  }
};

MatProperties getProp() {
  MatProperties p;
  p.stiffnessMode = 32;
  return p;
}

// The JWL forms divide by R1, R2 of both phases.
bool supports(const double* row) {
  for (int k : {11, 12, 16, 17})
    if (row[k] == 0.0) return false;
  return row[196] > 0.0;
}

void runMat(MatArray a, MatParam p, gpu::rt::Stream stream) {
  if (p.numStateVariables < 15 || !supports(a.matParams)) {
    __gpuErrorCheck(gpu::rt::errorInvalidValue, __FILE__, __LINE__);
    return;
  }
  if (p.pointCount == 0 || p.ipPerElement == 0) return;
  const double* P = a.matParams;
  MatParams c{P[0],  P[6],  P[7],  P[8],  P[9],  P[10], P[11], P[12], P[13], P[14], P[15], P[16], P[17],
              P[18], P[19], P[20], P[22], P[23], P[24], P[25], P[26], P[27], P[28], P[29], P[30], P[31],
              P[32], P[33], P[34], P[35], P[36], P[196], P[197], p.dt, p.time};
  if (c.p0 == 0.0) c.p0 = 1.0;
  gpu::launch(kernel{c, a.ipFailed, a.elementErosion, a.stress, a.strainIncrement, a.stateVariables, a.bulkModulus,
                     p.numStateVariables, p.ipPerElement, p.pointCount},
              gpu::Dim{static_cast<unsigned>((p.pointCount + 255) / 256), 1}, gpu::Dim{256, 1}, stream);
  __checkMsg("kernel", __FILE__, __LINE__);
  gpu::launch(kernel_fail_elements{a.ipFailed, a.elementErosion, p.ipPerElement, p.elementCount},
              gpu::Dim{static_cast<unsigned>((p.elementCount + 255) / 256), 1}, gpu::Dim{256, 1}, stream);
  __checkMsg("kernel_fail_elements", __FILE__, __LINE__);
}

}  // namespace material::lee_tarver
