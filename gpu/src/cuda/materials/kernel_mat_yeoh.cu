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
  c.th = thermalFromRow(P);
  c.dt = dt;
  return c;
}

}  // namespace

struct kernel {
  RubberPoints pts;
  MatParams c;
  std::int32_t* ipFailed;
  double* shear;

  KORVANE_HD void operator()(const gpu::Index& idx) const {
    const std::uint64_t i = idx.globalX();
    if (pts.skipped(i)) return;
    double* h = pts.sv + static_cast<std::uint64_t>(pts.nsv) * i;
    double t = h[1], ev;
    const double sm = pts.meanStress(c.th, c.K, i, t, ev);
    double f[9], b[6], s[6] = {0.0, 0.0, 0.0, 0.0, 0.0, 0.0};
    rightCauchyGreen(pts.defGrad, pts.stride, i, f, b);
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
      deviatoricIncrement(pts.strainInc + 6 * i, de);
      // Terms with a zero coefficient take no rate state.
      double* hk = h + 6;
      for (int k = 0; k < 10; ++k) {
        if (c.terms[2 * k] == 0.0) continue;
        dec = mn(dec, viscousTerm(c.terms[2 * k], c.terms[2 * k + 1], c.dt, de, hk, v));
        hk += 6;
      }
      const double dis = addViscous(v, de, s);
      t = heated(c.th, pts.curveTable, pts.curvePoints, c.rho, dis, t);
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
    pts.store(i, s, dec);
  }
};

// Shear stiffness folded by its maximum, the decay factor by its minimum.
MatProperties getProp() {
  MatProperties p;
  p.stiffnessMode = 129;
  return p;
}

bool supports(const double*) { return true; }

void runMat(MatArray a, MatParam p, gpu::rt::Stream stream) {
  if (p.numStateVariables < 66) {
    __gpuErrorCheck(gpu::rt::errorInvalidValue, __FILE__, __LINE__);
    return;
  }
  launchRubber(kernel{rubberPoints(a, p), fromRow(a.matParams, p.dt), a.ipFailed, a.shearModulus}, stream, __FILE__,
               __LINE__);
  // Points at the failure energy erode their element without an erosion
  // option too (with one the registry checks).
  if (roundSwitch(a.matParams[80]) <= 0)
    kernelMatCheckFailure(a.ipFailed, a.elementErosion, p.ipPerElement, p.pointCount, p.elementType, stream);
}

}  // namespace material::yeoh
