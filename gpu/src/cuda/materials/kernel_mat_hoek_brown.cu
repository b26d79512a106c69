#include <cmath>

#include "gpu/gpu_error.h"
#include "gpu/kernel.h"
#include "gpu/material_device.h"
#include "gpu/material_global.h"
#include "gpu/material_models.h"

namespace material::hoek_brown {

struct MatParams {
  double sci, mi, gsi, D, psiMax, sigPsi, mb, s, a, st, G, K, dt;
};

struct kernel {
  MatParams c;
  const std::int32_t* erosion;
  double* stress;
  const double* strain;
  double* sv;
  std::int32_t nsv;
  std::uint64_t q, n;

  KORVANE_HD double strength(double s3) const {
    const double b = c.s + c.mb * s3 / c.sci;
    return c.sci * std::pow(b > 1e-6 ? b : 1e-6, c.a);
  }

  KORVANE_HD void operator()(const gpu::Index& idx) const {
    const std::uint64_t i = idx.globalX();
    if (i >= n || erosion[i / q] > 0) return;
    double* sig = stress + 6 * i;
    double* h = sv + static_cast<std::uint64_t>(nsv) * i;
    const double* eps = strain + 6 * i;
    double la, lb, lc;  // largest, smallest, middle
    device::principalValues(sig, la, lb, lc);
    const double smax = la, smin = lb, smid = lc;
    const double G = c.G, K = c.K;
    double s1 = -smin, s2 = -smid, s3 = -smax;
    const double delta = s1 - s3, F3 = strength(s3);
    if (delta > F3) {
      double e1[3], e2[3], e3[3];
      device::principalDirections(sig, smin, smid, la == lb && lb == lc, e1, e2, e3);
      const double mt = (s1 + s2 + s3) / 3.0;
      const double qt = std::sqrt(1.5 * ((s1 - mt) * (s1 - mt) + (s2 - mt) * (s2 - mt) + (s3 - mt) * (s3 - mt)));
      double psi;
      if (s3 > c.sigPsi)
        psi = 0.0;
      else if (smax < 0.0)
        psi = c.psiMax * (c.sigPsi + smax) / c.sigPsi;
      else {
        const double v = c.psiMax - (90.0 - c.psiMax) * s3 / c.st;
        psi = v < 90.0 ? v : 90.0;
      }
      // The flow factor grows without bound towards 90 degrees; like the CPU
      // model the angle in it stops at 89.9.
      const double sp = std::sin((psi < 89.9 ? psi : 89.9) * 0.017453), k = (1.0 + sp) / (1.0 - sp);
      double lo = F3 / delta, hi = 1.0, r = lo;
      double n1 = s1, n3 = s3, evp = 0.0;
      for (int it = 0; it < 40; ++it) {
        const double dl1 = (1.0 - r) * delta / (2.0 * G), dl3 = k * dl1;
        evp = (dl1 - dl3) / 3.0;
        n1 = s1 - K * evp - 2.0 * G * (dl1 - evp);
        n3 = s3 - K * evp - 2.0 * G * (-dl3 - evp);
        const double Fn = strength(n3), f = (n1 - n3 - Fn) / Fn;
        if (std::fabs(f) < 0.001) break;
        if (f > 0.0)
          hi = hi < r ? hi : r;
        else
          lo = lo > r ? lo : r;
        r = 0.5 * (lo + hi);
      }
      double n2 = s2 - K * evp + 2.0 * G * evp;
      n2 = n2 < n3 ? n3 : (n2 > n1 ? n1 : n2);
      const double mn = (n1 + n2 + n3) / 3.0;
      const double qn = std::sqrt(1.5 * ((n1 - mn) * (n1 - mn) + (n2 - mn) * (n2 - mn) + (n3 - mn) * (n3 - mn)));
      h[0] += (qt - qn) / (3.0 * G);
      const double* e[3] = {e1, e2, e3};
      const double v[3] = {n1, n2, n3};
      double t[6] = {};
      for (int j = 0; j < 3; ++j) {
        t[0] -= v[j] * e[j][0] * e[j][0];
        t[1] -= v[j] * e[j][1] * e[j][1];
        t[2] -= v[j] * e[j][2] * e[j][2];
        t[3] -= v[j] * e[j][0] * e[j][1];
        t[4] -= v[j] * e[j][1] * e[j][2];
        t[5] -= v[j] * e[j][2] * e[j][0];
      }
      for (int j = 0; j < 6; ++j) sig[j] = t[j];
    }
    h[1] = (sig[0] + sig[1] + sig[2]) / 3.0 / K - (eps[0] + eps[1] + eps[2]);
  }
};

MatProperties getProp() { return MatProperties{}; }

// The start-up's derived constants (mb, s, a) must be in the row.
bool supports(const double* row) { return row[6] > 0.0 && row[30] > 0.0 && row[31] > 0.0 && row[32] > 0.0; }

namespace {
MatParams fromRow(const double* P, double dt) {
  return MatParams{P[6], P[7], P[8], P[9], P[10], P[11], P[30], P[31], P[32], P[33], P[196], P[197], dt};
}
}  // namespace

void kernelMatHoekBrown(const std::int32_t* erosion, double* stress, const double* strain, double* sv,
                        std::int32_t nsv, const MatParams& c, std::uint64_t q, std::uint64_t maxGrid,
                        std::uint64_t n, gpu::rt::Stream stream) {
  if (n == 0 || q == 0) return;
  const unsigned block = n < 64 * maxGrid ? 64 : (n < 128 * maxGrid ? 128 : 256);
  gpu::launch(kernel{c, erosion, stress, strain, sv, nsv, q, n}, gpu::Dim{static_cast<unsigned>((n + block - 1) / block), 1},
              gpu::Dim{block, 1}, stream);
  __checkMsg("kernel", __FILE__, __LINE__);
}

void runMat(MatArray a, MatParam p, gpu::rt::Stream stream) {
  if (p.numStateVariables < 2) {
    __gpuErrorCheck(gpu::rt::errorInvalidValue, __FILE__, __LINE__);
    return;
  }
  const MatParams c = fromRow(a.matParams, p.dt);
  kernelMatElasticUpdate(a.elementErosion, a.strainIncrement, a.stress, a.volStrainIncrement, c.G, c.K, p.dt, false,
                         p.ipPerElement, p.pointCount, stream);
  kernelMatHoekBrown(a.elementErosion, a.stress, a.strain, a.stateVariables, p.numStateVariables, c, p.ipPerElement,
                     p.maxGridSize, p.pointCount, stream);
}

}  // namespace material::hoek_brown
