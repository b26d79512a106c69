#include <cmath>

#include "gpu/gpu_error.h"
#include "gpu/kernel.h"
#include "gpu/material_models.h"

namespace material::fluid {

struct MatParams {
  double rho, mu, pCut, Ga, K, alpha, T0, dt;
  std::int32_t moduleInt;
};

struct kernel {
  MatParams c;
  const std::int32_t* erosion;
  const double* strain;
  const double* strainInc;
  double* stress;
  const double* sv;
  const double* eosState;
  std::uint32_t eosId;
  double* bulk;
  std::int32_t nsv;
  std::uint64_t q, n;

  KORVANE_HD void operator()(const gpu::Index& idx) const {
    const std::uint64_t i = idx.globalX();
    if (i >= n || erosion[i / q] > 0) return;
    const double* h = sv + static_cast<std::uint64_t>(nsv) * i;
    const double* e = strain + 6 * i;
    const double* de = strainInc + 6 * i;
    double* sig = stress + 6 * i;
    const double ev = e[0] + e[1] + e[2];
    double s[6];
    for (int k = 0; k < 3; ++k) s[k] = 2.0 * c.Ga * (e[k] - ev / 3.0);
    for (int k = 3; k < 6; ++k) s[k] = c.Ga * e[k];
    double p;
    if (eosId != 0) {
      p = eosState[i] - c.K * h[1];
    } else {
      double qv = 0.0;
      if (c.dt > 1e-15) {
        const double d = (de[0] + de[1] + de[2]) / c.dt, L = h[2];
        qv = -(d * L * c.rho) * (1.5 * L * (-d > 0.0 ? -d : 0.0) + 0.06 * std::sqrt(c.K / c.rho));
      }
      p = qv - c.K * (h[1] + ev - c.alpha * (h[0] - c.T0));
    }
    if (c.pCut != 0.0) p = p > c.pCut ? p : c.pCut;
    if (c.mu != 0.0 && c.dt > 1e-20) {
      for (int k = 0; k < 6; ++k) {
        const double r = static_cast<double>(static_cast<float>(de[k] / c.dt));
        s[k] += (k < 3 ? 1.0 : 0.5) * c.mu * r;
      }
    }
    for (int k = 0; k < 3; ++k) sig[k] = s[k] - p;
    for (int k = 3; k < 6; ++k) sig[k] = s[k];
    bulk[i] = c.K;
  }
};

MatProperties getProp() {
  MatProperties p;
  p.stiffnessMode = 32;
  return p;
}

bool supports(const double*) { return true; }

void runMat(MatArray a, MatParam p, gpu::rt::Stream stream) {
  if (p.numStateVariables < 3) {
    __gpuErrorCheck(gpu::rt::errorInvalidValue, __FILE__, __LINE__);
    return;
  }
  if (p.pointCount == 0 || p.ipPerElement == 0) return;
  const double* P = a.matParams;
  const MatParams c{P[0], P[2], P[3], P[6], P[197], P[70], P[74], p.dt, p.moduleInt};
  gpu::launch(kernel{c, a.elementErosion, a.strain, a.strainIncrement, a.stress, a.stateVariables, a.eosState,
                     static_cast<std::uint32_t>(p.eosId), a.bulkModulus, p.numStateVariables, p.ipPerElement,
                     p.pointCount},
              gpu::Dim{static_cast<unsigned>((p.pointCount + 191) / 192), 1}, gpu::Dim{192, 1}, stream);
  __checkMsg("kernel", __FILE__, __LINE__);
}

}  // namespace material::fluid
