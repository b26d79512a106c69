// Mooney-Rivlin rubber (type 28) on the GPU: two-constant deviatoric
// response of the Cauchy-Green tensor, linear pressure with thermal
// expansion, up to ten viscous terms heating the point.
#include <cmath>

#include "gpu/gpu_error.h"
#include "gpu/kernel.h"
#include "gpu/material_models.h"
#include "kernel_mat_rubber.h"

namespace material::mooney_rivlin {

using namespace material::solid;
using namespace material::rubber;

struct MatParams {
  double rho, c10, c01, terms[20], K;
  Thermal th;
  double dt;
};

namespace {

MatParams fromRow(const double* P, double dt) {
  MatParams c{};
  c.rho = P[0], c.c10 = P[6], c.c01 = P[7], c.K = P[197];
  for (int k = 0; k < 20; ++k) c.terms[k] = P[8 + k];
  c.th = Thermal{static_cast<std::int32_t>(std::floor(P[76] + 0.5)) - 1,
                 static_cast<std::int32_t>(std::floor(P[77] + 0.5)) - 1, P[70], P[71], P[73], P[74]};
  c.dt = dt;
  return c;
}

}  // namespace

struct kernel {
  MatParams c;
  const std::int32_t* erosion;
  const std::int32_t* curveTable;
  const double* curvePoints;
  double* stress;
  const double* strain;
  const double* strainInc;
  const double* defGrad;
  double* sv;
  const double* eosState;
  std::int32_t eosId;
  double* decay;
  std::int32_t nsv;
  std::uint64_t stride, q, n;

  KORVANE_HD void operator()(const gpu::Index& idx) const {
    const std::uint64_t i = idx.globalX();
    if (i >= n || erosion[i / q] > 0) return;
    double* h = sv + static_cast<std::uint64_t>(nsv) * i;
    double t = h[61];
    const double ev = mechanicalVolumetricStrain(c.th, curveTable, curvePoints, strain + 6 * i, t);
    const double sm = eosId != 0 ? -eosState[i] : c.K * ev;
    double f[9], b[6], s[6] = {0.0, 0.0, 0.0, 0.0, 0.0, 0.0};
    rightCauchyGreen(defGrad, stride, i, f, b);
    const double j2 = b[0] * (b[1] * b[2] - b[4] * b[4]) - b[3] * (b[3] * b[2] - b[4] * b[5]) +
                      b[5] * (b[3] * b[4] - b[1] * b[5]);
    if (det3(f) > 1e-20 && j2 > 1e-40) {
      const double j = std::sqrt(j2), j23 = std::cbrt(j2);
      // Kirchhoff deviator dev(2 C10 Bbar - 2 C01 Bbar^-1) over J.
      const double bi[6] = {b[1] * b[2] - b[4] * b[4], b[0] * b[2] - b[5] * b[5], b[0] * b[1] - b[3] * b[3],
                            b[5] * b[4] - b[3] * b[2], b[5] * b[3] - b[0] * b[4], b[3] * b[4] - b[5] * b[1]};
      const double c1 = 2.0 * c.c10 / j23, c2 = 2.0 * c.c01 * j23 / j2;
      double tk[6];
      for (int k = 0; k < 6; ++k) tk[k] = c1 * b[k] - c2 * bi[k];
      const double m = (tk[0] + tk[1] + tk[2]) / 3.0;
      for (int k = 0; k < 3; ++k) s[k] = (tk[k] - m) / j;
      for (int k = 3; k < 6; ++k) s[k] = tk[k] / j;
    }
    for (int k = 0; k < 3; ++k) s[k] += sm;
    double dec = 1.0;
    if (c.dt > 1e-20 && c.terms[0] != 0.0) {
      double de[6], v[6] = {0.0, 0.0, 0.0, 0.0, 0.0, 0.0};
      deviatoricIncrement(strainInc + 6 * i, de);
      for (int k = 0; k < 10 && c.terms[2 * k] != 0.0; ++k)
        dec = mn(dec, viscousTerm(c.terms[2 * k], c.terms[2 * k + 1], c.dt, de, h + 6 * k, v));
      const double dw = addViscous(v, de, s);
      const double cp = heatCapacity(c.th, curveTable, curvePoints, t);
      if (cp != 0.0 && c.rho > 0.0) t += dw / (c.rho * cp);
      h[60] += std::exp(ev) * h[68] * dw;
      h[61] = t;
    }
    double* sig = stress + 6 * i;
    for (int k = 0; k < 6; ++k) sig[k] = s[k];
    decay[i] = dec;
  }
};

MatProperties getProp() {
  MatProperties p;
  p.stiffnessMode = 1;
  return p;
}

bool supports(const double*) { return true; }

void kernelMatMooneyRivlin(const std::int32_t* elemStatus, const std::int32_t* curveIndex, const double* curvePoints,
                           double* stress, const double* strain, const double* strainIncrement,
                           const double* deformationGradient, double* history, const double* eosPressure,
                           std::int32_t eosId, double* ipDecayFactor, const MatParams& block, std::int32_t nsv,
                           std::uint64_t componentStride, std::uint64_t ipsPerElement, std::uint64_t ipCount,
                           gpu::rt::Stream stream) {
  if (ipCount == 0 || ipsPerElement == 0) return;
  gpu::launch(kernel{block, elemStatus, curveIndex, curvePoints, stress, strain, strainIncrement, deformationGradient,
                     history, eosPressure, eosId, ipDecayFactor, nsv, componentStride, ipsPerElement, ipCount},
              gpu::Dim{blocksOf(ipCount, 192), 1}, gpu::Dim{192, 1}, stream);
  __checkMsg("kernel", __FILE__, __LINE__);
}

void runMat(MatArray a, MatParam p, gpu::rt::Stream stream) {
  if (p.numStateVariables < 69) {
    __gpuErrorCheck(gpu::rt::errorInvalidValue, __FILE__, __LINE__);
    return;
  }
  kernelMatMooneyRivlin(a.elementErosion, a.curveTable, a.curvePoints, a.stress, a.strain, a.strainIncrement,
                        a.defGradSoA, a.stateVariables, a.eosState, p.eosId, a.stiffnessAux, fromRow(a.matParams, p.dt),
                        p.numStateVariables, p.pointStride, p.ipPerElement, p.pointCount, stream);
}

}  // namespace material::mooney_rivlin
