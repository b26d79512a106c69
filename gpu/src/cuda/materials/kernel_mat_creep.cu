#include <cmath>

#include "gpu/device_math.h"
#include "gpu/gpu_error.h"
#include "gpu/kernel.h"
#include "gpu/material_criteria.h"
#include "gpu/material_device.h"
#include "gpu/material_instances.h"
#include "gpu/material_models.h"

namespace material::creep {

struct MatParams {
  double rho, E, nu, A, B, n, c0, c1, c2, c3, power;
  std::int32_t curve[9];  // E, nu, A, B, n, c0, c1, c2, c3 (0-based, -1 none)
  double G0, K0, alpha, cp, heatFraction;
  std::int32_t thermalCurve, cpCurve;
  std::int32_t criterion, mode;
  double d[12];
  double dt;
  std::int32_t moduleInt;
};

namespace {

MatParams fromRow(const double* P, const MatParam& p) {
  MatParams c{};
  c.rho = P[0], c.E = P[1], c.nu = P[2], c.A = P[6], c.B = P[7], c.n = P[8], c.c0 = P[9], c.c1 = P[10];
  c.c2 = P[11], c.c3 = P[12], c.power = P[13];
  const int slots[9] = {21, 22, 26, 27, 28, 29, 30, 31, 32};
  for (int k = 0; k < 9; ++k) c.curve[k] = gpu::nint(P[slots[k]]) - 1;
  c.G0 = P[196], c.K0 = P[197], c.alpha = P[70], c.cp = P[71], c.heatFraction = P[73];
  c.thermalCurve = gpu::nint(P[76]) - 1, c.cpCurve = gpu::nint(P[77]) - 1;
  c.criterion = gpu::nint(P[79]), c.mode = gpu::nint(P[80]);
  for (int k = 0; k < 12; ++k) c.d[k] = P[81 + k];
  c.dt = p.dt, c.moduleInt = p.moduleInt;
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
  double* bulk;
  double* shear;
  std::int32_t nsv;
  std::uint64_t q, n;

  KORVANE_HD double at(int k, double value, double T) const {
    return c.curve[k] >= 0 ? device::curveValue(table, pts, c.curve[k], T) : value;
  }

  KORVANE_HD void operator()(const gpu::Index& idx) const {
    const std::uint64_t i = idx.globalX();
    if (i >= n || erosion[i / q] > 0) return;
    double* h = sv + static_cast<std::uint64_t>(nsv) * i;
    double* sig = stress + 6 * i;
    const double* eps = strain + 6 * i;
    const double* de = strainInc + 6 * i;
    const double T = h[3];
    const double E = at(0, c.E, T), nu = at(1, c.nu, T), A = at(2, c.A, T), B = at(3, c.B, T), pn = at(4, c.n, T);
    const double c0 = at(5, c.c0, T), c1 = at(6, c.c1, T), c2 = at(7, c.c2, T), c3 = at(8, c.c3, T);
    const double cp = c.cpCurve >= 0 ? device::curveValue(table, pts, c.cpCurve, T) : c.cp;
    const double K = E / (3.0 * (1.0 - 2.0 * nu)), G = E / (2.0 * (1.0 + nu));
    const double thermal = c.thermalCurve >= 0 ? 3.0 * (device::curveValue(table, pts, c.thermalCurve, T) -
                                                        device::curveValue(table, pts, c.thermalCurve, h[14]))
                                               : c.alpha * (T - h[14]);
    const double ev = h[13] + eps[0] + eps[1] + eps[2] - thermal;
    const double sm = K * ev;
    double* e = h + 6;
    const double dm = (de[0] + de[1] + de[2]) / 3.0;
    const double et[6] = {e[0] + de[0] - dm, e[1] + de[1] - dm, e[2] + de[2] - dm,
                          e[3] + 0.5 * de[3], e[4] + 0.5 * de[4], e[5] + 0.5 * de[5]};
    double s[6];
    for (int k = 0; k < 6; ++k) s[k] = 2.0 * G * et[k];
    const double qt = device::mises(s);
    const double epsp0 = h[0], epsc = h[1];
    const double sy = A + B * std::pow(epsp0, pn);
    double f = 0.0, dc = 0.0;
    if (qt != 0.0) {
      const double rc = c1 + c2 * epsc + c3 * std::pow(epsc, c.power);
      const double S = rc > 0.5 * c1 ? rc : 0.5 * c1;
      double lo = 0.0, hi = 0.99;
      f = 0.99;
      for (int it = 0; it < 100; ++it) {
        const double rate = qt * f / (3.0 * G * c.dt);
        const double r = (rate - std::pow(qt * (1.0 - f) / S, c0)) / (rate > 1e-9 ? rate : 1e-9);
        if (std::fabs(r) < 1e-4) break;
        if (it == 99) break;
        (r > 0.0 ? hi : lo) = f;
        f = 0.5 * (lo + hi);
      }
      dc = qt * f / (3.0 * G);
    }
    const double q1 = qt * (1.0 - f);
    double dp = 0.0, scale = 1.0;
    if (qt != 0.0 && q1 > sy) {
      const double dq = q1 - sy, g3 = 3.0 * c.G0;
      double lam = 1.0;
      for (int it = 0; it < 100; ++it) {
        const double ep = epsp0 + lam * dq / g3;
        const double R = dq * lam + (A + B * std::pow(ep, pn)) - q1;
        if (std::fabs(R) <= 0.001 * sy) break;
        const double der = dq / g3 * B * pn * std::pow(ep, pn - 1.0) + dq;
        double next = lam - R / der;
        if (next < 0.0) next = 1e-4;
        if (next == lam) break;
        lam = next;
      }
      dp = lam * dq / g3;
      scale = (q1 - dq * lam) / q1;
    }
    const double q2 = scale * q1;
    const double keep = (1.0 - f) * scale;
    for (int k = 0; k < 6; ++k) s[k] *= keep;
    double Tn = T;
    if (cp > 0.0) Tn += q2 * (dc + dp) * c.heatFraction / (cp * c.rho);
    if constexpr (N > 0) {
      double D = h[4], W = h[5];
      if (!(D >= 1.0 && c.mode < 2)) {
        const double rate = c.dt > 0.0 ? dp / c.dt : 0.0;
        material::criteria::Input in{c.d, {s[0] + sm, s[1] + sm, s[2] + sm, s[3], s[4], s[5]}, dp, rate, epsp0 + dp,
                                     eps, ev, T, nullptr, c.dt};
        material::criteria::criterion<N>(in, D, W);
      }
      if (c.mode <= 1) {
        D = D < 1.0 ? D : 1.0;
        if (D >= 1.0) {
          for (double& v : s) v = 0.0;
          if (c.mode == 1) ipFailed[i] = 1;
        }
      }
      h[4] = D, h[5] = W;
    }
    for (int k = 0; k < 3; ++k) sig[k] = s[k] + sm;
    for (int k = 3; k < 6; ++k) sig[k] = s[k];
    for (int k = 0; k < 6; ++k) e[k] = et[k] * keep;
    h[0] = epsp0 + dp;
    h[1] = epsc + dc;
    h[2] = q2;
    h[3] = Tn;
    h[12] = sy;
    h[15] = c.dt > 0.0 ? (dc + dp) / c.dt : 0.0;
    bulk[i] = K;
    shear[i] = G;
  }
};

MatProperties getProp() {
  MatProperties p;
  p.stiffnessMode = 160;
  return p;
}

bool supports(const double* row) {
  const int n = gpu::nint(row[79]);
  return n >= 0 && n <= 20;
}

void runMat(MatArray a, MatParam p, gpu::rt::Stream stream) {
  if (p.numStateVariables < 16) {
    __gpuErrorCheck(gpu::rt::errorInvalidValue, __FILE__, __LINE__);
    return;
  }
  if (p.pointCount == 0 || p.ipPerElement == 0) return;
  const MatParams c = fromRow(a.matParams, p);
  launchPointsPerRule<128>(c.criterion, p.pointCount, stream, __FILE__, __LINE__, [&]<int N>() {
    return kernel<N>{c, a.ipFailed, a.elementErosion, a.curveTable, a.curvePoints, a.stress, a.strain,
                     a.strainIncrement, a.stateVariables, a.bulkModulus, a.shearModulus, p.numStateVariables,
                     p.ipPerElement, p.pointCount};
  });
}

}  // namespace material::creep
