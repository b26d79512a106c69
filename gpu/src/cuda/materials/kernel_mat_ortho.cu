// Orthotropic elastic solid (type 9) on the GPU: transversely isotropic
// stress of the total strain in material axes, a viscous stress of a
// filtered strain rate, four failure indices with residual strength. Four
// launches: into the axes, viscous stress, failure, back to global axes;
// between the first and the last the stress array holds material-axis
// stresses.
#include <cmath>

#include "gpu/gpu_error.h"
#include "gpu/kernel.h"
#include "gpu/material_models.h"
#include "kernel_mat_solid.h"

namespace material::ortho {

using namespace material::solid;

struct MatParams {
  double c, cdec, xt, xc, yt, yc, beta, S;
  std::int32_t erosionOption;
  double residual, c11, c22, c12, c23, g12x2, g23x2, c33, c13, g13x2, dt;
};

namespace {

MatParams fromRow(const double* P, double dt) {
  MatParams c{};
  c.c = P[6], c.cdec = P[7], c.xt = P[8], c.xc = P[9], c.yt = P[10], c.yc = P[11], c.beta = P[12], c.S = P[13];
  c.erosionOption = static_cast<std::int32_t>(std::floor(P[80] + 0.5));
  c.residual = P[15], c.c11 = P[23], c.c22 = P[24], c.c12 = P[25], c.c23 = P[26], c.g12x2 = P[27], c.g23x2 = P[28];
  c.c33 = P[24], c.c13 = P[25], c.g13x2 = P[27], c.dt = dt;
  return c;
}

}  // namespace

// Points of eroded elements keep their stress in every launch.
struct kernel_mat_transform_strain_to_fiber_dir {
  MatParams c;
  const std::int32_t* erosion;
  double* stress;
  const double* strain;
  const double* sv;
  double* decay;
  std::int32_t nsv;
  std::uint64_t q, n;
  KORVANE_HD void operator()(const gpu::Index& idx) const {
    const std::uint64_t i = idx.globalX();
    if (i >= n) return;
    // Without a viscous stress the folded decay factor is 0.
    decay[i] = 0.0;
    if (erosion[i / q] > 0) return;
    const double* axes = sv + static_cast<std::uint64_t>(nsv) * i + 10;
    double t[6], e[6];
    engineeringToTensor(strain + 6 * i, t);
    rotateAxes(t, axes, e, true);
    double* s = stress + 6 * i;
    s[0] = c.c11 * e[0] + c.c12 * e[1] + c.c13 * e[2];
    s[1] = c.c12 * e[0] + c.c22 * e[1] + c.c23 * e[2];
    s[2] = c.c13 * e[0] + c.c23 * e[1] + c.c33 * e[2];
    s[3] = c.g12x2 * e[3], s[4] = c.g23x2 * e[4], s[5] = c.g13x2 * e[5];
  }
};

struct kernel_mat_add_viscous_stress {
  MatParams c;
  const std::int32_t* erosion;
  double* stress;
  const double* strainInc;
  double* sv;
  double* decay;
  std::int32_t nsv;
  std::uint64_t q, n;
  KORVANE_HD void operator()(const gpu::Index& idx) const {
    const std::uint64_t i = idx.globalX();
    if (i >= n || erosion[i / q] > 0) return;
    double* h = sv + static_cast<std::uint64_t>(nsv) * i;
    double t[6], de[6];
    engineeringToTensor(strainInc + 6 * i, t);
    rotateAxes(t, h + 10, de, true);
    const double x = c.cdec != 0.0 ? std::exp(-c.dt / c.cdec) : 0.0;
    double* s = stress + 6 * i;
    for (int k = 0; k < 6; ++k) {
      h[k] = (1.0 - x) * (c.dt > 0.0 ? de[k] / c.dt : 0.0) + x * h[k];
      s[k] += c.c * h[k];
    }
    decay[i] = x;
  }
};

struct kernel {
  MatParams c;
  std::int32_t* ipFailed;
  const std::int32_t* erosion;
  double* stress;
  double* sv;
  std::int32_t nsv;
  std::uint64_t q, n;
  KORVANE_HD void operator()(const gpu::Index& idx) const {
    const std::uint64_t i = idx.globalX();
    if (i >= n || erosion[i / q] > 0) return;
    double* h = sv + static_cast<std::uint64_t>(nsv) * i;
    double* s = stress + 6 * i;
    const double tau = std::fabs(s[3]);
    if (s[0] > 0.0)
      h[6] = mx(h[6], mn((s[0] / c.xt) * (s[0] / c.xt) + c.beta * tau / c.S, 1.0));
    else
      h[7] = mx(h[7], mn((s[0] / c.xc) * (s[0] / c.xc), 1.0));
    if (s[1] > 0.0) {
      h[8] = mx(h[8], mn((s[1] / c.yt) * (s[1] / c.yt) + c.beta * tau / c.S, 1.0));
    } else if (s[1] < 0.0) {
      const double a = c.yc / (2.0 * c.S), b = s[1] / (2.0 * c.S);
      h[9] = mx(h[9], mn(b * b + (a * a - 1.0) * s[1] / c.yc + (tau / c.S) * (tau / c.S), 1.0));
    }
    const double g = c.residual;
    if (h[6] == 1.0 && c.erosionOption <= 1) {
      for (int k = 0; k < 6; ++k) s[k] *= g;
      if (c.erosionOption == 1) ipFailed[i] = 1;
    }
    if (h[7] == 1.0) {
      s[0] = mx(g * s[0], s[0]);
      s[3] *= g;
    }
    if (h[8] == 1.0 || h[9] == 1.0) {
      s[1] = mn(g * s[1], s[1]);
      s[3] *= g;
    }
    h[19] = mx(mx(h[6], h[7]), mx(h[8], h[9]));
  }
};

struct kernel_mat_transform_stress_to_material_dir {
  const std::int32_t* erosion;
  double* stress;
  const double* sv;
  std::int32_t nsv;
  std::uint64_t q, n;
  KORVANE_HD void operator()(const gpu::Index& idx) const {
    const std::uint64_t i = idx.globalX();
    if (i >= n || erosion[i / q] > 0) return;
    double* s = stress + 6 * i;
    const double m[6] = {s[0], s[1], s[2], s[3], s[4], s[5]};
    rotateAxes(m, sv + static_cast<std::uint64_t>(nsv) * i + 10, s, false);
  }
};

MatProperties getProp() {
  MatProperties p;
  p.stiffnessMode = 2;
  return p;
}

bool supports(const double*) { return true; }

void kernelMatOrthotropic(std::int32_t* ipFailed, const std::int32_t* elemStatus, double* stress, const double* strain,
                          const double* strainIncrement, double* history, double* ipDecayFactor, const MatParams& block,
                          std::int32_t nsv, std::uint64_t ipsPerElement, std::uint64_t ipCount, gpu::rt::Stream stream) {
  if (ipCount == 0 || ipsPerElement == 0) return;
  const gpu::Dim grid{blocksOf(ipCount, 192), 1}, threads{192, 1};
  const std::uint64_t q = ipsPerElement, n = ipCount;
  gpu::launch(kernel_mat_transform_strain_to_fiber_dir{block, elemStatus, stress, strain, history, ipDecayFactor, nsv, q, n}, grid,
              threads, stream);
  __checkMsg("kernel_transform_strain_to_stress", __FILE__, __LINE__);
  if (block.c != 0.0) {
    gpu::launch(kernel_mat_add_viscous_stress{block, elemStatus, stress, strainIncrement, history, ipDecayFactor, nsv, q,
                                              n},
                grid, threads, stream);
    __checkMsg("kernel_mat_add_viscous_stress", __FILE__, __LINE__);
  }
  gpu::launch(kernel{block, ipFailed, elemStatus, stress, history, nsv, q, n}, grid, threads, stream);
  __checkMsg("kernel_mat_orthotropic", __FILE__, __LINE__);
  gpu::launch(kernel_mat_transform_stress_to_material_dir{elemStatus, stress, history, nsv, q, n}, grid, threads, stream);
  __checkMsg("kernel_mat_transform_stress_to_material_dir", __FILE__, __LINE__);
}

void runMat(MatArray a, MatParam p, gpu::rt::Stream stream) {
  if (p.numStateVariables < 20) {
    __gpuErrorCheck(gpu::rt::errorInvalidValue, __FILE__, __LINE__);
    return;
  }
  kernelMatOrthotropic(a.ipFailed, a.elementErosion, a.stress, a.strain, a.strainIncrement, a.stateVariables,
                       a.stiffnessAux, fromRow(a.matParams, p.dt), p.numStateVariables, p.ipPerElement, p.pointCount,
                       stream);
}

}  // namespace material::ortho
