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
  c.th = thermalFromRow(P);
  c.dt = dt;
  return c;
}

}  // namespace

struct kernel {
  RubberPoints pts;
  MatParams c;

  KORVANE_HD void operator()(const gpu::Index& idx) const {
    const std::uint64_t i = idx.globalX();
    if (pts.skipped(i)) return;
    double* h = pts.sv + static_cast<std::uint64_t>(pts.nsv) * i;
    double t = h[61], ev;
    const double sm = pts.meanStress(c.th, c.K, i, t, ev);
    double f[9], b[6], s[6] = {0.0, 0.0, 0.0, 0.0, 0.0, 0.0};
    rightCauchyGreen(pts.defGrad, pts.stride, i, f, b);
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
      deviatoricIncrement(pts.strainInc + 6 * i, de);
      for (int k = 0; k < 10 && c.terms[2 * k] != 0.0; ++k)
        dec = mn(dec, viscousTerm(c.terms[2 * k], c.terms[2 * k + 1], c.dt, de, h + 6 * k, v));
      const double dw = addViscous(v, de, s);
      t = heated(c.th, pts.curveTable, pts.curvePoints, c.rho, dw, t);
      h[60] += std::exp(ev) * h[68] * dw;
      h[61] = t;
    }
    pts.store(i, s, dec);
  }
};

MatProperties getProp() {
  MatProperties p;
  p.stiffnessMode = 1;
  return p;
}

bool supports(const double*) { return true; }

void runMat(MatArray a, MatParam p, gpu::rt::Stream stream) {
  if (p.numStateVariables < 69) {
    __gpuErrorCheck(gpu::rt::errorInvalidValue, __FILE__, __LINE__);
    return;
  }
  launchRubber(kernel{rubberPoints(a, p), fromRow(a.matParams, p.dt)}, stream, __FILE__, __LINE__);
}

}  // namespace material::mooney_rivlin
