#include <cmath>

#include "gpu/device_math.h"
#include "gpu/gpu_error.h"
#include "gpu/kernel.h"
#include "gpu/material_device.h"
#include "gpu/material_models.h"

namespace material::granular_cap {

struct MatParams {
  double E, nu;
  std::int32_t crushCurve, cohesionCurve;
  double xi, eta, sigCap, B0, B1, tensionScale, strainLimit, cohesionSlope;
  std::int32_t eCurve, nuCurve;
  double dt;
};

namespace {

MatParams fromRow(const double* P, double dt) {
  return MatParams{P[1],  P[2],  gpu::nint(P[6]) - 1, gpu::nint(P[7]) - 1, P[8],           P[9],           P[10], P[11],
                   P[12], P[13], P[14],          P[15],          gpu::nint(P[30]) - 1, gpu::nint(P[31]) - 1, dt};
}

}  // namespace

struct kernel {
  MatParams c;
  const std::int32_t* erosion;
  const std::int32_t* table;
  const double* pts;
  double* stress;
  const double* strain;
  const double* strainInc;
  double* sv;
  std::int32_t nsv;
  std::uint64_t q, n;

  KORVANE_HD double curve(std::int32_t k, double x) const { return device::curveValue(table, pts, k, x); }

  KORVANE_HD void operator()(const gpu::Index& idx) const {
    const std::uint64_t i = idx.globalX();
    if (i >= n || erosion[i / q] > 0) return;
    double* h = sv + static_cast<std::uint64_t>(nsv) * i;
    double* sig = stress + 6 * i;
    const double* eps = strain + 6 * i;
    const double* de = strainInc + 6 * i;
    double plastic = h[0], evp = h[2], D = h[4];
    const double E = c.eCurve >= 0 ? curve(c.eCurve, evp) : c.E;
    const double nu = c.nuCurve >= 0 ? curve(c.nuCurve, evp) : c.nu;
    const double K = E / (3.0 * (1.0 - 2.0 * nu)), G = E / (2.0 * (1.0 + nu));
    const double m = (sig[0] + sig[1] + sig[2]) / 3.0, dm = (de[0] + de[1] + de[2]) / 3.0;
    double p = -m - K * (de[0] + de[1] + de[2]);
    double s[6] = {sig[0] - m + 2.0 * G * (de[0] - dm), sig[1] - m + 2.0 * G * (de[1] - dm),
                   sig[2] - m + 2.0 * G * (de[2] - dm), sig[3] + G * de[3], sig[4] + G * de[4], sig[5] + G * de[5]};
    double qs = device::mises(s);
    const double pcc = curve(c.crushCurve, evp), pc = pcc > 1e-10 ? pcc : 1e-10;
    const double A0 = c.sigCap < c.eta * pc ? c.sigCap : c.eta * pc;
    double coh = D < 1.0 && c.cohesionCurve >= 0 ? curve(c.cohesionCurve, evp) : 0.0;
    if (c.strainLimit > 0.0) {
      const double em = (eps[0] + eps[1] + eps[2]) / 3.0;
      const double t[6] = {eps[0] - em, eps[1] - em, eps[2] - em, 0.5 * eps[3], 0.5 * eps[4], 0.5 * eps[5]};
      const double ee = std::sqrt(2.0 / 3.0 *
                                  (t[0] * t[0] + t[1] * t[1] + t[2] * t[2] + 2.0 * (t[3] * t[3] + t[4] * t[4] + t[5] * t[5])));
      if (ee > c.strainLimit) coh += (ee - c.strainLimit) * c.cohesionSlope;
    }
    const double centre = pc * c.xi;
    const double x = c.xi != 0.0 ? p / centre : 0.0;
    double limit;
    if (x >= 1.0) {
      const double Aa = A0 + coh > 1e-10 ? A0 + coh : 1e-10;
      const double Bb = pc * (1.0 - c.xi) > 1e-10 ? pc * (1.0 - c.xi) : 1e-10;
      double r = std::sqrt((qs / Aa) * (qs / Aa) + ((p - centre) / Bb) * ((p - centre) / Bb));
      if (r * r > 1.0) {
        for (int it = 0; it < 10 && r - 1.0 >= 0.001; ++it) {
          const double a = (qs / r) / (Aa * Aa), b = ((p - centre) / r) / (Bb * Bb);
          const double lam = (r - 1.0) / (a * a + b * b);
          if (qs != 0.0) {
            const double v = 1.0 - a * lam / qs, f = v > 0.0 ? v : 0.0;
            for (double& t : s) t *= f;
            qs *= f;
            plastic += (1.0 - f) * qs / (3.0 * G);
          }
          if (p - centre != 0.0) {
            const double w = b * lam / (p - centre);
            const double dv = (p - centre) * (w < 1.0 ? w : 1.0) / K;
            evp += dv;
            p -= K * dv;
            D = 0.0;
          }
          r = std::sqrt((qs / Aa) * (qs / Aa) + ((p - centre) / Bb) * ((p - centre) / Bb));
        }
      }
      limit = Aa;
    } else {
      if (x >= 0.0) {
        limit = A0 * x + coh;
      } else if (coh != 0.0) {
        const double v = std::fabs(p) / std::fabs(coh);
        limit = coh * (1.0 - (v < 1.0 ? v : 1.0));
      } else {
        // Without cohesion a soil in tension carries no shear, as on the CPU
        // path and on the particles: the limit falls to nothing at p = 0 as
        // the cone's does (keeping the previous step's limit let loose soil
        // at no pressure hold the shear of its compacted state).
        limit = 0.0;
      }
      limit = limit > 0.0 ? limit : 0.0;
      if (qs > limit) {
        const double f = limit / qs;
        for (double& t : s) t *= f;
        const double dl = (qs - limit) / (3.0 * G);
        plastic += dl;
        if (c.B0 != 0.0) D += (c.B1 != 0.0 ? std::pow(1.0 - p / pc, c.B1) : 1.0) * dl / c.B0;
      }
    }
    if (p < -coh) D = c.tensionScale > 0.0 ? D + (-coh - p) / (K * c.tensionScale) : 1.0;
    const double pf = p > -coh ? p : -coh;
    for (int k = 0; k < 3; ++k) sig[k] = s[k] - pf;
    for (int k = 3; k < 6; ++k) sig[k] = s[k];
    h[0] = plastic;
    h[1] = std::exp(-(eps[0] + eps[1] + eps[2])) - pf / K;
    h[2] = evp;
    h[3] = limit;
    h[4] = D < 1.0 ? D : 1.0;
  }
};

MatProperties getProp() { return MatProperties{}; }

bool supports(const double*) { return true; }

void runMat(MatArray a, MatParam p, gpu::rt::Stream stream) {
  if (p.numStateVariables < 5) {
    __gpuErrorCheck(gpu::rt::errorInvalidValue, __FILE__, __LINE__);
    return;
  }
  if (p.pointCount == 0 || p.ipPerElement == 0) return;
  const MatParams c = fromRow(a.matParams, p.dt);
  gpu::launch(kernel{c, a.elementErosion, a.curveTable, a.curvePoints, a.stress, a.strain, a.strainIncrement,
                     a.stateVariables, p.numStateVariables, p.ipPerElement, p.pointCount},
              gpu::Dim{static_cast<unsigned>((p.pointCount + 191) / 192), 1}, gpu::Dim{192, 1}, stream);
  __checkMsg("kernel", __FILE__, __LINE__);
}

}  // namespace material::granular_cap
