#include <cmath>

#include "gpu/gpu_error.h"
#include "gpu/kernel.h"
#include "gpu/material_device.h"
#include "gpu/material_models.h"

// Hybrix sandwich core: total-strain stress in fixed material axes with a
// stretch-dependent shear modulus, tension and compression damage and a
// nonlinear glue law through the thickness.
namespace material::hybrix {

struct MatParams {
  double E, kg, beta, pb, t0, tmax, s0, smax, eg, trange, egPow, egTerm, G, K, dt;
};

struct kernel {
  MatParams c;
  const std::int32_t* erosion;
  double* stress;
  const double* strain;
  const double* volume;
  double* sv;
  std::int32_t nsv;
  std::uint64_t q, n;

  KORVANE_HD void operator()(const gpu::Index& idx) const {
    const std::uint64_t i = idx.globalX();
    if (i >= n || erosion[i / q] > 0) return;
    double* h = sv + static_cast<std::uint64_t>(nsv) * i;
    const double* x = strain + 6 * i;
    const double Eg[3][3] = {{x[0], 0.5 * x[3], 0.5 * x[5]}, {0.5 * x[3], x[1], 0.5 * x[4]}, {0.5 * x[5], 0.5 * x[4], x[2]}};
    const double* ax[3] = {h, h + 3, h + 6};
    auto local = [&](int a, int b) {
      double v = 0.0;
      for (int k = 0; k < 3; ++k)
        for (int l = 0; l < 3; ++l) v += ax[a][k] * Eg[k][l] * ax[b][l];
      return v;
    };
    double e[6] = {local(0, 0), local(1, 1), local(2, 2), local(0, 1), local(1, 2), local(0, 2)};
    const double tr = e[0] + e[1] + e[2];
    double l1, l2, l3;
    device::principalValues(e, l1, l2, l3);
    const double lmax = l1;
    const double lrms = std::sqrt((std::exp(2.0 * l1) + std::exp(2.0 * l2) + std::exp(2.0 * l3)) / 3.0);
    const double Gb = c.G * (1.0 + c.pb * (lrms - 1.0 > 0.0 ? lrms - 1.0 : 0.0));
    const double dOld = h[11];
    double dt = dOld;
    if (lmax > c.t0) {
      const double v = (lmax - c.t0) / c.trange;
      dt = v > dt ? v : dt;
      dt = dt < 1.0 ? dt : 1.0;
    }
    double ds = h[12];
    if (e[2] < 0.0) {
      const double v = c.s0 * (-e[2]) / c.smax;
      ds = v > ds ? v : ds;
      ds = ds < c.s0 ? ds : c.s0;
    }
    const double w0 = 1.0 - dt * dt, w = w0 > 0.01 ? w0 : 0.01;
    double s[6];
    for (int k = 0; k < 3; ++k) s[k] = c.K * w * tr + 2.0 * Gb * w * (e[k] - tr / 3.0);
    for (int k = 3; k < 6; ++k) s[k] = 2.0 * Gb * w * e[k];
    if (e[2] < 0.0) {
      const double xg = -e[2];
      const double f = xg < c.eg ? std::pow(xg, c.beta + 1.0) / ((c.beta + 1.0) * c.egPow) : xg + c.egTerm;
      s[2] -= (1.0 - ds) * c.kg * f;
    }
    if (dt > dOld)
      h[9] += (0.5 * (s[0] * e[0] + s[1] * e[1] + s[2] * e[2]) + s[3] * e[3] + s[4] * e[4] + s[5] * e[5]) *
              (dt - dOld) * volume[i];
    const double S[3][3] = {{s[0], s[3], s[5]}, {s[3], s[1], s[4]}, {s[5], s[4], s[2]}};
    auto global = [&](int k, int l) {
      double v = 0.0;
      for (int a = 0; a < 3; ++a)
        for (int b = 0; b < 3; ++b) v += ax[a][k] * S[a][b] * ax[b][l];
      return v;
    };
    double* sig = stress + 6 * i;
    sig[0] = global(0, 0), sig[1] = global(1, 1), sig[2] = global(2, 2);
    sig[3] = global(0, 1), sig[4] = global(1, 2), sig[5] = global(2, 0);
    h[11] = dt, h[12] = ds;
  }
};

MatProperties getProp() { return MatProperties{}; }

// The start-up completes the gap strain and the damage ranges.
bool supports(const double* row) { return row[11] > row[10] && row[13] > 0.0 && row[14] > 0.0; }

void runMat(MatArray a, MatParam p, gpu::rt::Stream stream) {
  if (p.numStateVariables < 13 || !supports(a.matParams)) {
    __gpuErrorCheck(gpu::rt::errorInvalidValue, __FILE__, __LINE__);
    return;
  }
  if (p.pointCount == 0 || p.ipPerElement == 0) return;
  const double* P = a.matParams;
  const MatParams c{P[1],  P[6],  P[8],  P[9],  P[10], P[11], P[12], P[13], P[14], P[11] - P[10],
                    std::pow(P[14], P[8]), P[14] / (P[8] + 1.0) - P[14], P[196], P[197], p.dt};
  gpu::launch(kernel{c, a.elementErosion, a.stress, a.strain, a.volume, a.stateVariables, p.numStateVariables,
                     p.ipPerElement, p.pointCount},
              gpu::Dim{static_cast<unsigned>((p.pointCount + 159) / 160), 1}, gpu::Dim{160, 1}, stream);
  __checkMsg("material::hybrix::kernel", __FILE__, __LINE__);
}

}  // namespace material::hybrix
