#include <cmath>

#include "gpu/gpu_error.h"
#include "gpu/kernel.h"
#include "gpu/material_device.h"
#include "gpu/material_models.h"

namespace material::glass {

struct MatParams {
  double rho, c, cdec, sigC, Kc, tc, ac, f, G, K, dt;
};

struct kernel {
  MatParams c;
  const std::int32_t* erosion;
  double* stress;
  const double* strainInc;
  const double* strain;
  double* sv;
  double* aux;
  std::int32_t nsv;
  std::uint64_t q, n;

  KORVANE_HD void grow(double& D, double ratio) const {
    D += c.tc == 0.0 ? 1.0 : c.dt / c.tc * std::pow(ratio, c.ac);
  }

  KORVANE_HD void operator()(const gpu::Index& idx) const {
    const std::uint64_t i = idx.globalX();
    if (i >= n || erosion[i / q] > 0) return;
    double* h = sv + static_cast<std::uint64_t>(nsv) * i;
    const double* e = strain + 6 * i;
    const double* de = strainInc + 6 * i;
    const double tr = e[0] + e[1] + e[2];
    double s[6];
    for (int k = 0; k < 3; ++k) s[k] = c.K * tr + 2.0 * c.G * (e[k] - tr / 3.0);
    for (int k = 3; k < 6; ++k) s[k] = c.G * e[k];
    double la, lb, lc;
    device::principalValues(s, la, lb, lc);
    double D = h[0];
    if (la > c.sigC) grow(D, la / c.sigC);
    if (h[7] > 0.0) {
      const double* nn = h + 8;
      const double sn = nn[0] * (s[0] * nn[0] + s[3] * nn[1] + s[5] * nn[2]) +
                        nn[1] * (s[3] * nn[0] + s[1] * nn[1] + s[4] * nn[2]) +
                        nn[2] * (s[5] * nn[0] + s[4] * nn[1] + s[2] * nn[2]);
      const double v = std::sqrt(3.141592653589793 * h[7]) * h[11] * sn, KI = v > 0.0 ? v : 0.0;
      if (KI > c.Kc) {
        grow(D, KI / c.Kc);
        h[12] = KI;
      }
    }
    if (c.c > 0.0) {
      const double rm = (de[0] + de[1] + de[2]) / (3.0 * c.dt);
      // Tensor shear rates (half the engineering ones), as on the CPU path:
      // the overstress turns with the frame.
      for (int k = 0; k < 6; ++k) {
        const double r = k < 3 ? de[k] / c.dt - rm : 0.5 * de[k] / c.dt;
        h[1 + k] = c.f * h[1 + k] + (1.0 - c.f) * 2.0 * c.c * r;
        s[k] += h[1 + k];
      }
    }
    for (int k = 0; k < 6; ++k) stress[6 * i + k] = s[k];
    h[0] = D;
    aux[i] = c.f;
  }
};

MatProperties getProp() {
  MatProperties p;
  p.stiffnessMode = 1;
  return p;
}

// The strength tests divide by both strengths.
bool supports(const double* row) { return row[8] > 0.0 && row[9] > 0.0; }

void runMat(MatArray a, MatParam p, gpu::rt::Stream stream) {
  if (p.numStateVariables < 13 || !supports(a.matParams)) {
    __gpuErrorCheck(gpu::rt::errorInvalidValue, __FILE__, __LINE__);
    return;
  }
  if (p.pointCount == 0 || p.ipPerElement == 0) return;
  const double* P = a.matParams;
  // Without a time step there is no rate: no viscous stress in this step.
  const double c = p.dt > 0.0 ? P[6] : 0.0;
  const MatParams m{P[0], c, P[7], P[8], P[9], P[10], P[11], P[7] != 0.0 ? std::exp(-p.dt / P[7]) : 0.0,
                    P[196], P[197], p.dt};
  gpu::launch(kernel{m, a.elementErosion, a.stress, a.strainIncrement, a.strain, a.stateVariables, a.stiffnessAux,
                     p.numStateVariables, p.ipPerElement, p.pointCount},
              gpu::Dim{static_cast<unsigned>((p.pointCount + 191) / 192), 1}, gpu::Dim{192, 1}, stream);
  __checkMsg("kernel", __FILE__, __LINE__);
}

}  // namespace material::glass
