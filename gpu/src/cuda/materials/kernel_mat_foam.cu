#include <cmath>

#include "gpu/device_math.h"
#include "gpu/gpu_error.h"
#include "gpu/kernel.h"
#include "gpu/material_criteria.h"
#include "gpu/material_device.h"
#include "gpu/material_global.h"
#include "gpu/material_instances.h"
#include "gpu/material_models.h"

namespace material::foam {

struct MatParams {
  double rho;
  std::int32_t yieldCurve;
  double cutOff, damping, G, K;
  std::int32_t criterion, mode;
  double d[12];
  double dt;
};

namespace {

}  // namespace

// Principal values capped at the yield stress (plastic strain of the cap)
// and at the tensile cut-off.
KORVANE_HD inline double check_yield_condition(double* l, double sy, double cutOff, double G) {
  double dp = 0.0;
  for (int k = 0; k < 3; ++k) {
    const double a = std::fabs(l[k]);
    if (a > sy) {
      dp += a * (1.0 - sy / a) / (2.0 * G);
      l[k] = l[k] < 0.0 ? -sy : sy;
    }
    l[k] = l[k] < cutOff ? l[k] : cutOff;
  }
  return dp;
}

KORVANE_HD inline void recreate_stress_tensor(const double* l, const double* e1, const double* e2, const double* e3,
                                              double* s) {
  const double* e[3] = {e1, e2, e3};
  for (int k = 0; k < 6; ++k) s[k] = 0.0;
  for (int j = 0; j < 3; ++j) {
    s[0] += l[j] * e[j][0] * e[j][0];
    s[1] += l[j] * e[j][1] * e[j][1];
    s[2] += l[j] * e[j][2] * e[j][2];
    s[3] += l[j] * e[j][0] * e[j][1];
    s[4] += l[j] * e[j][1] * e[j][2];
    s[5] += l[j] * e[j][2] * e[j][0];
  }
}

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
  const double* size;
  double* sv;
  std::int32_t nsv;
  std::uint64_t q, n;

  KORVANE_HD void operator()(const gpu::Index& idx) const {
    const std::uint64_t i = idx.globalX();
    if (i >= n || erosion[i / q] > 0) return;
    double* h = sv + static_cast<std::uint64_t>(nsv) * i;
    double* sig = stress + 6 * i;
    const double* eps = strain + 6 * i;
    const double* de = strainInc + 6 * i;
    // The trial stress without the last step's viscous stress.
    double t[6];
    for (int k = 0; k < 6; ++k) t[k] = sig[k] - h[k];
    const double j = std::exp(eps[0] + eps[1] + eps[2]);
    const double cv = 1.0 - j;
    const double comp = cv > h[6] ? cv : h[6];
    const double sy = device::curveValue(table, pts, c.yieldCurve, comp);
    double la, lb, lc;
    device::principalValues(t, la, lb, lc);
    double e1[3], e2[3], e3[3];
    device::principalDirections(t, la, lb, la == lb && lb == lc, e1, e2, e3);
    double l[3] = {la, lb, lc};
    const double dp = check_yield_condition(l, sy, c.cutOff, c.G);
    double s[6];
    recreate_stress_tensor(l, e1, e2, e3, s);
    if constexpr (N > 0) {
      double D = h[8], W = h[9];
      if (!(D >= 1.0 && c.mode < 2)) {
        const double rate = c.dt > 0.0 ? dp / c.dt : 0.0;
        material::criteria::Input in{c.d, {s[0], s[1], s[2], s[3], s[4], s[5]}, dp, rate, h[7] + dp, eps,
                                     eps[0] + eps[1] + eps[2], 0.0, nullptr, c.dt};
        material::criteria::criterion<N>(in, D, W);
      }
      if (c.mode <= 1) {
        D = D < 1.0 ? D : 1.0;
        if (D >= 1.0) {
          for (double& v : s) v = 0.0;
          if (c.mode == 1) ipFailed[i] = 1;
        }
      }
      h[8] = D, h[9] = W;
    }
    // Damping: a viscous stress of the element's wave speed on top (tensor
    // shear rates, so that it turns with the frame).
    double visc[6] = {};
    if (c.damping != 0.0 && c.dt > 0.0) {
      const double rho = c.rho / j;
      const double eta = c.damping * size[i / q] * rho * std::sqrt((4.0 / 3.0 * c.G + c.K) / rho);
      for (int k = 0; k < 6; ++k) visc[k] = eta * (k < 3 ? de[k] : 0.5 * de[k]) / c.dt;
    }
    for (int k = 0; k < 6; ++k) {
      sig[k] = s[k] + visc[k];
      h[k] = visc[k];
    }
    h[6] = comp;
    h[7] += dp;
  }
};

MatProperties getProp() { return MatProperties{}; }

// The caps need the yield curve.
bool supports(const double* row) {
  const int n = gpu::nint(row[79]);
  return n >= 0 && n <= 20 && gpu::nint(row[6]) >= 1;
}

void runMat(MatArray a, MatParam p, gpu::rt::Stream stream) {
  if (p.numStateVariables < 10 || !supports(a.matParams)) {
    __gpuErrorCheck(gpu::rt::errorInvalidValue, __FILE__, __LINE__);
    return;
  }
  const double* P = a.matParams;
  MatParams c{};
  c.rho = P[0], c.yieldCurve = gpu::nint(P[6]) - 1, c.cutOff = P[7], c.damping = P[8], c.G = P[196], c.K = P[197];
  c.criterion = gpu::nint(P[79]), c.mode = gpu::nint(P[80]);
  for (int k = 0; k < 12; ++k) c.d[k] = P[81 + k];
  c.dt = p.dt;
  kernelMatElasticUpdateFoam(a.elementErosion, a.strainIncrement, a.stress, c.G, c.K, p.ipPerElement, p.pointCount,
                             stream);
  if (p.pointCount == 0 || p.ipPerElement == 0) return;
  launchPointsPerRule<128>(c.criterion, p.pointCount, stream, __FILE__, __LINE__, [&]<int N>() {
    return kernel<N>{c, a.ipFailed, a.elementErosion, a.curveTable, a.curvePoints, a.stress, a.strain,
                     a.strainIncrement, a.elementSize, a.stateVariables, p.numStateVariables, p.ipPerElement,
                     p.pointCount};
  });
}

}  // namespace material::foam
