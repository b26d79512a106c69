// Multi-layer orthotropic solid (type 26) on the GPU: orthotropic stress of
// the total strain in material axes, failure by the normal strain along up
// to seven ply angles (a failed point keeps a hydrostatic stress), then the
// rotation back to global axes with a viscous stress of the strain rate.
#include <cmath>

#include "gpu/gpu_error.h"
#include "gpu/kernel.h"
#include "gpu/material_global.h"
#include "gpu/material_models.h"
#include "kernel_mat_solid.h"

namespace material::ml_ortho {

using namespace material::solid;

struct MatParams {
  double epsT, epsC;
  std::int32_t erode, ndir;
  double dir[7], c, c11, c22, c33, c12, c23, c13, g12x2, g23x2, g13x2, dt;
};

namespace {

MatParams fromRow(const double* P, double dt) {
  MatParams c{};
  c.epsT = P[11], c.epsC = P[12];
  c.erode = static_cast<std::int32_t>(std::floor(P[13] + 0.5));
  const std::int32_t nd = static_cast<std::int32_t>(std::floor(P[14] + 0.5));
  c.ndir = nd < 0 ? 0 : (nd > 7 ? 7 : nd);
  for (int k = 0; k < 7; ++k) c.dir[k] = P[15 + k];
  c.c = P[22], c.c11 = P[30], c.c22 = P[31], c.c33 = P[32], c.c12 = P[33], c.c23 = P[34], c.c13 = P[35];
  c.g12x2 = P[36], c.g23x2 = P[37], c.g13x2 = P[38], c.dt = dt;
  return c;
}

}  // namespace

struct kernel {
  MatParams c;
  std::int32_t* ipFailed;
  const std::int32_t* erosion;
  double* stress;
  const double* strain;
  const double* strainInc;
  double* sv;
  std::int32_t nsv;
  std::uint64_t q, n;
  KORVANE_HD void operator()(const gpu::Index& idx) const {
    const std::uint64_t i = idx.globalX();
    if (i >= n || erosion[i / q] > 0) return;
    double* h = sv + static_cast<std::uint64_t>(nsv) * i;
    double* s = stress + 6 * i;
    const double* de = strainInc + 6 * i;
    for (int k = 0; k < 6; ++k)
      if (std::fabs(de[k]) > 1.0) {
        for (int m = 0; m < 6; ++m) s[m] = 0.0;
        h[0] = 1.0;
        if (c.erode == 1) ipFailed[i] = 1;
        return;
      }
    double d = h[0], t[6], e[6];
    engineeringToTensor(strain + 6 * i, t);
    rotateAxes(t, h + 1, e, true);
    if (d != 1.0 || c.erode == 2)
      for (int k = 0; k < c.ndir; ++k) {
        const double th = c.dir[k];
        const double et = 0.5 * (e[0] + e[1]) + 0.5 * (e[0] - e[1]) * std::cos(2.0 * th) + e[3] * std::sin(2.0 * th);
        d = mn(mx(et > 0.0 ? et / c.epsT : et / c.epsC, d), 1.0);
      }
    if (c.erode <= 1 && d == 1.0) {
      const double m = (e[0] + e[1] + e[2]) * mn(mn(c.c11, c.c22), c.c33) / 3.0;
      s[0] = s[1] = s[2] = m;
      s[3] = s[4] = s[5] = 0.0;
      if (c.erode == 1) ipFailed[i] = 1;
    } else {
      s[0] = c.c11 * e[0] + c.c12 * e[1] + c.c13 * e[2];
      s[1] = c.c12 * e[0] + c.c22 * e[1] + c.c23 * e[2];
      s[2] = c.c13 * e[0] + c.c23 * e[1] + c.c33 * e[2];
      s[3] = c.g12x2 * e[3], s[4] = c.g23x2 * e[4], s[5] = c.g13x2 * e[5];
    }
    h[0] = d;
    h[10] = 0.5 * (e[0] * s[0] + e[1] * s[1] + e[2] * s[2]) + e[3] * s[3] + e[4] * s[4] + e[5] * s[5];
  }
};

// Points of eroded elements keep their stress.
struct kernel_transform_stress {
  MatParams c;
  const std::int32_t* erosion;
  const double* strainInc;
  double* stress;
  const double* sv;
  std::int32_t nsv;
  std::uint64_t q, n;
  KORVANE_HD void operator()(const gpu::Index& idx) const {
    const std::uint64_t i = idx.globalX();
    if (i >= n || erosion[i / q] > 0) return;
    double* s = stress + 6 * i;
    const double m[6] = {s[0], s[1], s[2], s[3], s[4], s[5]};
    rotateAxes(m, sv + static_cast<std::uint64_t>(nsv) * i + 1, s, false);
    // Viscous stress of the strain rate, tensor shears: it turns with the frame.
    if (c.c != 0.0 && c.dt > 1e-20)
      for (int k = 0; k < 6; ++k) s[k] += c.c * (k < 3 ? 1.0 : 0.5) * strainInc[6 * i + k] / c.dt;
  }
};

MatProperties getProp() { return MatProperties{}; }

bool supports(const double*) { return true; }

void kernelMatMLOrthotropic(std::int32_t* ipFailed, const std::int32_t* elemStatus, double* stress, const double* strain,
                            const double* strainIncrement, double* history, const MatParams& block, std::int32_t nsv,
                            std::uint64_t ipsPerElement, std::uint64_t ipCount, gpu::rt::Stream stream) {
  if (ipCount == 0 || ipsPerElement == 0) return;
  const gpu::Dim grid{blocksOf(ipCount, 192), 1}, threads{192, 1};
  gpu::launch(kernel{block, ipFailed, elemStatus, stress, strain, strainIncrement, history, nsv, ipsPerElement, ipCount},
              grid, threads, stream);
  __checkMsg("kernel", __FILE__, __LINE__);
  gpu::launch(kernel_transform_stress{block, elemStatus, strainIncrement, stress, history, nsv, ipsPerElement, ipCount},
              grid, threads, stream);
  __checkMsg("kernel_transform_stress", __FILE__, __LINE__);
}

void runMat(MatArray a, MatParam p, gpu::rt::Stream stream) {
  if (p.numStateVariables < 11) {
    __gpuErrorCheck(gpu::rt::errorInvalidValue, __FILE__, __LINE__);
    return;
  }
  kernelMatMLOrthotropic(a.ipFailed, a.elementErosion, a.stress, a.strain, a.strainIncrement, a.stateVariables,
                         fromRow(a.matParams, p.dt), p.numStateVariables, p.ipPerElement, p.pointCount, stream);
  // Failed plies erode their element with erode = 1 whatever the erosion
  // option (with one the registry checks).
  if (roundSwitch(a.matParams[80]) <= 0)
    kernelMatCheckFailure(a.ipFailed, a.elementErosion, p.ipPerElement, p.pointCount, p.elementType, stream);
}

}  // namespace material::ml_ortho
