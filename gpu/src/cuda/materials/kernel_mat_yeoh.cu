// Yeoh rubber (type 62) on the GPU: third-order energy in the first
// isochoric invariant, softening below the largest energy reached, linear
// pressure, up to ten viscous terms and failure at a critical energy.
#include <cmath>

#include "gpu/gpu_error.h"
#include "gpu/kernel.h"
#include "gpu/material_global.h"
#include "gpu/material_models.h"
#include "kernel_mat_rubber.h"

namespace material::yeoh {

using namespace material::solid;
using namespace material::rubber;

struct MatParams {
  double rho, c10, c20, c30, r, m, q, psiFail, terms[20], K;
  Thermal th;
  double dt;
};

namespace {

MatParams fromRow(const double* P, double dt) {
  MatParams c{};
  c.rho = P[0], c.c10 = P[6], c.c20 = P[7], c.c30 = P[8], c.r = P[9], c.m = P[10], c.q = P[11], c.psiFail = P[12];
  for (int k = 0; k < 20; ++k) c.terms[k] = P[14 + k];
  c.K = P[197];
  c.th = Thermal{static_cast<std::int32_t>(std::floor(P[76] + 0.5)) - 1,
                 static_cast<std::int32_t>(std::floor(P[77] + 0.5)) - 1, P[70], P[71], P[73], P[74]};
  c.dt = dt;
  return c;
}

}  // namespace

struct kernel {
  MatParams c;
  std::int32_t* ipFailed;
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
  double* shear;
  double* decay;
  std::int32_t nsv;
  std::uint64_t stride, q, n;

  KORVANE_HD void operator()(const gpu::Index& idx) const {
    const std::uint64_t i = idx.globalX();
    if (i >= n || erosion[i / q] > 0) return;
    double* h = sv + static_cast<std::uint64_t>(nsv) * i;
    double t = h[1];
    const double ev = mechanicalVolumetricStrain(c.th, curveTable, curvePoints, strain + 6 * i, t);
    const double sm = eosId != 0 ? -eosState[i] : c.K * ev;
    double f[9], b[6], s[6] = {0.0, 0.0, 0.0, 0.0, 0.0, 0.0};
    rightCauchyGreen(defGrad, stride, i, f, b);
    const double j = det3(f);
    double w = 0.0, wmax = h[2], eta = 1.0, dw = c.c10;
    if (j > 1e-20) {
      const double j23 = 1.0 / std::cbrt(j * j);
      for (double& x : b) x *= j23;
      const double i1 = b[0] + b[1] + b[2], x = i1 - 3.0;
      w = x * (c.c10 + x * (c.c20 + x * c.c30));
      dw = c.c10 + x * (2.0 * c.c20 + 3.0 * c.c30 * x);
      wmax = mx(wmax, w);
      if (c.r > 0.0) {
        const double den = c.m + c.q * wmax;
        eta = den != 0.0 ? 1.0 - std::erf((wmax - w) / den) / c.r : 1.0;
      }
      const double a = 2.0 * eta * dw / j;
      for (int k = 0; k < 3; ++k) s[k] = a * (b[k] - i1 / 3.0);
      for (int k = 3; k < 6; ++k) s[k] = a * b[k];
    }
    for (int k = 0; k < 3; ++k) s[k] += sm;
    shear[i] = 2.0 * dw;
    double dec = 1.0;
    if (c.dt > 1e-20) {
      double de[6], v[6] = {0.0, 0.0, 0.0, 0.0, 0.0, 0.0};
      deviatoricIncrement(strainInc + 6 * i, de);
      // Terms with a zero coefficient take no rate state.
      double* hk = h + 6;
      for (int k = 0; k < 10; ++k) {
        if (c.terms[2 * k] == 0.0) continue;
        dec = mn(dec, viscousTerm(c.terms[2 * k], c.terms[2 * k + 1], c.dt, de, hk, v));
        hk += 6;
      }
      const double dis = addViscous(v, de, s);
      const double cp = heatCapacity(c.th, curveTable, curvePoints, t);
      if (cp != 0.0 && c.rho > 0.0) t += dis / (c.rho * cp);
      h[1] = t;
      h[4] += dis;
    }
    h[5] = w + 0.5 * sm * ev;
    if (c.psiFail > 0.0) {
      h[0] = mn(wmax / c.psiFail, 1.0);
      if (h[0] == 1.0) ipFailed[i] = 1;
    }
    h[2] = wmax;
    h[3] = 1.0 - eta;
    double* sig = stress + 6 * i;
    for (int k = 0; k < 6; ++k) sig[k] = s[k];
    decay[i] = dec;
  }
};

// Shear stiffness folded by its maximum, the decay factor by its minimum.
MatProperties getProp() {
  MatProperties p;
  p.stiffnessMode = 129;
  return p;
}

bool supports(const double*) { return true; }

void kernelMatYeoh(std::int32_t* ipFailed, const std::int32_t* elemStatus, const std::int32_t* curveIndex,
                   const double* curvePoints, double* stress, const double* strain, const double* strainIncrement,
                   const double* deformationGradient, double* history, const double* eosPressure, std::int32_t eosId,
                   double* ipShearStiffness, double* ipDecayFactor, const MatParams& block, std::int32_t nsv,
                   std::uint64_t componentStride, std::uint64_t ipsPerElement, std::uint64_t ipCount,
                   gpu::rt::Stream stream) {
  if (ipCount == 0 || ipsPerElement == 0) return;
  gpu::launch(kernel{block, ipFailed, elemStatus, curveIndex, curvePoints, stress, strain, strainIncrement,
                     deformationGradient, history, eosPressure, eosId, ipShearStiffness, ipDecayFactor, nsv,
                     componentStride, ipsPerElement, ipCount},
              gpu::Dim{blocksOf(ipCount, 192), 1}, gpu::Dim{192, 1}, stream);
  __checkMsg("kernel", __FILE__, __LINE__);
}

void runMat(MatArray a, MatParam p, gpu::rt::Stream stream) {
  if (p.numStateVariables < 66) {
    __gpuErrorCheck(gpu::rt::errorInvalidValue, __FILE__, __LINE__);
    return;
  }
  kernelMatYeoh(a.ipFailed, a.elementErosion, a.curveTable, a.curvePoints, a.stress, a.strain, a.strainIncrement,
                a.defGradSoA, a.stateVariables, a.eosState, p.eosId, a.shearModulus, a.stiffnessAux,
                fromRow(a.matParams, p.dt), p.numStateVariables, p.pointStride, p.ipPerElement, p.pointCount, stream);
  // Points at the failure energy erode their element without an erosion
  // option too (with one the registry checks).
  if (roundSwitch(a.matParams[80]) <= 0)
    kernelMatCheckFailure(a.ipFailed, a.elementErosion, p.ipPerElement, p.pointCount, p.elementType, stream);
}

}  // namespace material::yeoh
