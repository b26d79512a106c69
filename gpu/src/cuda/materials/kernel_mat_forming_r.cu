#include <cmath>

#include "gpu/device_math.h"
#include "gpu/gpu_error.h"
#include "gpu/kernel.h"
#include "gpu/material_criteria.h"
#include "gpu/material_device.h"
#include "gpu/material_global.h"
#include "gpu/material_instances.h"
#include "gpu/material_models.h"

namespace material::forming_r {

struct MatParams {
  double E, nu;
  std::int32_t hardening;
  double xi, R00, R45, R90, s0, s1, a0, a1;
  std::int32_t xiCurve, r00Curve, r45Curve, r90Curve;  // 1-based, 0 none
  double G, K;
  std::int32_t criterion, mode;
  double d[12];
  double regScale, regCap;
  double dt;
  std::int32_t moduleInt;
};

namespace {

MatParams fromRow(const double* P, const MatParam& p) {
  MatParams c{};
  c.E = P[1], c.nu = P[2], c.hardening = gpu::nint(P[6]) - 1;
  c.xi = P[7], c.R00 = P[8], c.R45 = P[9], c.R90 = P[10], c.s0 = P[11], c.s1 = P[12], c.a0 = P[14], c.a1 = P[15];
  c.xiCurve = gpu::nint(P[23]), c.r00Curve = gpu::nint(P[24]), c.r45Curve = gpu::nint(P[25]), c.r90Curve = gpu::nint(P[26]);
  c.G = P[196], c.K = P[197];
  c.criterion = gpu::nint(P[79]), c.mode = gpu::nint(P[80]);
  for (int k = 0; k < 12; ++k) c.d[k] = P[81 + k];
  c.regScale = P[98], c.regCap = P[68], c.dt = p.dt, c.moduleInt = p.moduleInt;
  return c;
}

KORVANE_HD inline double dot3(const double* a, const double* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// t (xx, yy, zz, xy, yz, zx) times the vector v.
KORVANE_HD inline void apply(const double* t, const double* v, double* o) {
  o[0] = t[0] * v[0] + t[3] * v[1] + t[5] * v[2];
  o[1] = t[3] * v[0] + t[1] * v[1] + t[4] * v[2];
  o[2] = t[5] * v[0] + t[4] * v[1] + t[2] * v[2];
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
  double* sv;
  std::int32_t nsv;
  std::uint64_t q, n;

  KORVANE_HD double curve(std::int32_t oneBased, double x, double fallback) const {
    return oneBased > 0 ? device::curveValue(table, pts, oneBased - 1, x) : fallback;
  }

  KORVANE_HD void operator()(const gpu::Index& idx) const {
    const std::uint64_t i = idx.globalX();
    if (i >= n || erosion[i / q] > 0) return;
    double* h = sv + static_cast<std::uint64_t>(nsv) * i;
    double* sig = stress + 6 * i;
    const double ep = h[0];
    double sr = h[1], D = h[2];
    const double* a = h + 4;
    const double* b = h + 7;
    const double* cc = h + 10;
    double* alpha = h + 13;

    double fs = 1.0;
    if constexpr (N > 0) {
      if (c.s1 > 0.0 && D > c.s0) {
        const double dm = D < 1.0 ? D : 1.0;
        double x = (dm - c.s0) / (1.0 - c.s0);
        x = x < 1.0 ? x : 1.0;
        fs = 1.0 + x * x * (c.s1 - 1.0);
      }
    }
    double beta = curve(c.xiCurve, ep, c.xi);
    beta = beta < 0.0 ? 0.0 : (beta > 1.0 ? 1.0 : beta);
    const double R0 = curve(c.r00Curve, ep, c.R00), R45 = curve(c.r45Curve, ep, c.R45),
                 R90 = curve(c.r90Curve, ep, c.R90);

    const double m = (sig[0] + sig[1] + sig[2]) / 3.0;
    double xi[6] = {sig[0] - m - alpha[0], sig[1] - m - alpha[1], sig[2] - m - alpha[2],
                    sig[3] - alpha[3],     sig[4] - alpha[4],     sig[5] - alpha[5]};
    const double qt = device::mises(xi);
    const double alphaOld[6] = {alpha[0], alpha[1], alpha[2], alpha[3], alpha[4], alpha[5]};
    double dep = 0.0, X = 0.0;
    if (qt > sr) {
      double s0, H;
      if (beta == 0.0 && c.xiCurve <= 0) {
        s0 = device::curveValue(table, pts, c.hardening, ep);
        H = (device::curveValue(table, pts, c.hardening, ep + 0.001) - s0) / 0.001;
      } else {
        s0 = sr;
        double y[6];
        for (int k = 0; k < 6; ++k) y[k] = alpha[k] + sr / qt * xi[k];
        H = kinematicSlope(device::mises(y));
      }
      // Into the material axes.
      double t[3];
      apply(xi, a, t);
      const double xaa = dot3(a, t), xab = dot3(b, t), xca = dot3(cc, t);
      apply(xi, b, t);
      const double xbb = dot3(b, t), xbc = dot3(cc, t);
      double x[6] = {xaa, xbb, (xi[0] + xi[1] + xi[2]) - xaa - xbb, xab, xbc, xca};
      double qx = qt, F = 1.0, sy = s0;
      const double k45 = 3.0 / (2.0 * R45 + 1.0);
      for (int it = 0; it < 10; ++it) {
        const double S = x[0] * x[0] + x[1] * x[1] + x[2] * x[2];
        double ma = 0.0, mb = 0.0;
        if (S != 0.0) {
          const double wa = x[0] * x[0] / S - 1.0 / 6.0, wb = x[1] * x[1] / S - 1.0 / 6.0;
          ma = x[0] * (R0 - 1.0) / (R0 + 1.0) * (wa > 0.0 ? wa : 0.0);
          mb = x[1] * (R90 - 1.0) / (R90 + 1.0) * (wb > 0.0 ? wb : 0.0);
        }
        const double na = k45 * (x[0] - mb), nb = k45 * (x[1] - ma), nc = k45 * (x[2] + ma + mb);
        const double shear2 = x[3] * x[3] + x[4] * x[4] + x[5] * x[5];
        const double qn = std::sqrt(1.5 * (na * na + nb * nb + nc * nc) + 3.0 * shear2);
        if (it == 0) {
          if (c.a0 > 0.0) {
            const double hm = 0.5 * (na + nb), r2 = hm * hm + x[3] * x[3] - na * nb;
            const double rho = std::sqrt(r2 > 0.0 ? r2 : 0.0);
            const double dn = na - nb;
            // Weight of R45 by the in-plane angle of the principal axes.
            const double w = std::fabs(dn) <= 1e-10 * std::fabs(x[3]) ? 1.0 : 0.63662 * std::fabs(std::atan(x[3] / dn));
            const double Rm = std::fabs(na) > std::fabs(nb) ? R0 : R90;
            const double den = hm >= 0.0 ? hm + rho : hm - rho;
            X = den != 0.0 ? std::fabs(nc / den + 1.0 / (R45 * w + (1.0 - w) * Rm + 1.0)) : 0.0;
            F = 1.0 + c.a0 * X;
          }
          F *= fs;
          if (F * s0 > qx) break;
        }
        const double dl = (qx - F * sy) / ((1.5 / qx) * (x[0] * na + x[1] * nb + x[2] * nc + 2.0 * shear2) +
                                          H * F * qn / (3.0 * c.G));
        dep += qn * dl / (3.0 * c.G);
        x[0] -= dl * na, x[1] -= dl * nb, x[2] -= dl * nc;
        for (int k = 3; k < 6; ++k) x[k] *= 1.0 - dl;
        sy = s0 + H * dep;
        qx = device::mises(x);
        if (std::fabs(qx / (F * sy) - 1.0) <= 1e-6) break;
      }
      sr = s0 + H * (1.0 - beta) * dep;
      // Back to the global axes: xi = sum of x_ij e_i e_j over the axes.
      const double* ax[3] = {a, b, cc};
      const double xm[3][3] = {{x[0], x[3], x[5]}, {x[3], x[1], x[4]}, {x[5], x[4], x[2]}};
      const int row[6] = {0, 1, 2, 0, 1, 2}, col[6] = {0, 1, 2, 1, 2, 0};
      for (int k = 0; k < 6; ++k) {
        double v = 0.0;
        for (int p = 0; p < 3; ++p)
          for (int r = 0; r < 3; ++r) v += xm[p][r] * ax[p][row[k]] * ax[r][col[k]];
        xi[k] = v;
      }
      const double qr = device::mises(xi);
      if (beta != 0.0 && qr > s0)
        for (int k = 0; k < 6; ++k) alpha[k] += beta * (qr - s0) / qr * xi[k];
    }
    double s[6];
    for (int k = 0; k < 6; ++k) s[k] = alphaOld[k] + xi[k];
    for (int k = 0; k < 3; ++k) s[k] += m;
    if constexpr (N > 0) {
      double W = h[3];
      if (D < 1.0) {
        const double D0 = D;
        const double rate = c.dt > 0.0 ? dep / c.dt : 0.0;
        const double* e = strain + 6 * i;
        material::criteria::Input in{c.d, {s[0], s[1], s[2], s[3], s[4], s[5]}, dep, rate, ep + dep, e,
                                     e[0] + e[1] + e[2], 0.0, a, c.dt};
        material::criteria::criterion<N>(in, D, W);
        if (X > 0.0) D = D0 + (D - D0) * (1.0 + c.a1 * X);
      }
      if (c.mode <= 1) {
        D = D < 1.0 ? D : 1.0;
        if (D >= 1.0) {
          const double mm = (s[0] + s[1] + s[2]) / 3.0;
          s[0] = s[1] = s[2] = mm;
          s[3] = s[4] = s[5] = 0.0;
          if (c.mode == 1) ipFailed[i] = 1;
        }
      }
      h[2] = D, h[3] = W;
    }
    for (int k = 0; k < 6; ++k) sig[k] = s[k];
    h[0] = ep + dep;
    h[1] = sr;
    h[19] = fs * sr;
  }

  // Slope of the first hardening segment whose end stress reaches y (the
  // last one beyond the curve).
  KORVANE_HD double kinematicSlope(double y) const {
    std::int32_t f, l;
    if (!device::curveRange(table, c.hardening, f, l) || l == f) return 0.0;
    std::int32_t k = f + 1;
    while (k < l && pts[2 * (k - 1) + 1] < y) ++k;
    const double x0 = pts[2 * (k - 2)], y0 = pts[2 * (k - 2) + 1], x1 = pts[2 * (k - 1)], y1 = pts[2 * (k - 1) + 1];
    return x1 != x0 ? (y1 - y0) / (x1 - x0) : 0.0;
  }
};

MatProperties getProp() { return MatProperties{}; }

// A hardening curve is required.
bool supports(const double* row) {
  const int n = gpu::nint(row[79]);
  return n >= 0 && n <= 20 && gpu::nint(row[6]) >= 1;
}

void runMat(MatArray a, MatParam p, gpu::rt::Stream stream) {
  if (p.numStateVariables < 20 || !supports(a.matParams)) {
    __gpuErrorCheck(gpu::rt::errorInvalidValue, __FILE__, __LINE__);
    return;
  }
  if (p.pointCount == 0 || p.ipPerElement == 0) return;
  const MatParams c = fromRow(a.matParams, p);
  if (c.regScale > 0.0)
    kernelComputeRegularization(a.elementErosion, a.strain, a.elementAux, c.regScale, c.regCap, p.ipPerElement,
                                p.elementCount, p.elementType, p.maxGridSize, stream);
  kernelMatElasticUpdate(a.elementErosion, a.strainIncrement, a.stress, a.volStrainIncrement, c.G, c.K, c.dt, false,
                         p.ipPerElement, p.pointCount, stream);
  launchPointsPerRule(c.criterion, p.pointCount, stream, __FILE__, __LINE__, [&]<int N>() {
    return kernel<N>{c, a.ipFailed, a.elementErosion, a.curveTable, a.curvePoints, a.stress, a.strain,
                     a.stateVariables, p.numStateVariables, p.ipPerElement, p.pointCount};
  });
}

}  // namespace material::forming_r
