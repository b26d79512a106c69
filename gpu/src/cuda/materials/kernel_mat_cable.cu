#include <cmath>

#include "gpu/device_math.h"
#include "gpu/gpu_error.h"
#include "gpu/kernel.h"
#include "gpu/material_device.h"
#include "gpu/material_global.h"
#include "gpu/material_models.h"

namespace material::cable {

struct MatParams {
  double Ef, Ef2, Et, epsF, sigMax, epsCap, sigT, epsT, G, K, alpha, T0, dt;
};

namespace {

}  // namespace

struct kernel {
  MatParams c;
  std::int32_t* ipFailed;
  const std::int32_t* erosion;
  double* stress;
  const double* strain;
  double* sv;
  double* bulk;
  double* shear;
  const double* stretch;
  std::int32_t nsv;
  std::uint64_t q, n;

  KORVANE_HD void operator()(const gpu::Index& idx) const {
    const std::uint64_t i = idx.globalX();
    if (i >= n || erosion[i / q] > 0) return;
    double* h = sv + static_cast<std::uint64_t>(nsv) * i;
    const double* eps = strain + 6 * i;
    // Matrix: deviator of the total strain, pressure of the mechanical
    // volumetric strain.
    const double tr = eps[0] + eps[1] + eps[2];
    const double ev = tr - c.alpha * (h[2] - c.T0);
    double s[6];
    for (int k = 0; k < 3; ++k) s[k] = 2.0 * c.G * (eps[k] - tr / 3.0) + c.K * ev;
    for (int k = 3; k < 6; ++k) s[k] = c.G * eps[k];
    // Tension-only fibres along the principal stretches.
    const double* u = stretch + 6 * i;
    double la, lb, lc;
    device::principalValues(u, la, lb, lc);
    double na[3], nb[3], nc[3];
    device::principalDirections(u, la, lb, la == lb && lb == lc, na, nb, nc);
    const double lam[3] = {la, lb, lc};
    const double lnj = std::log(la) + std::log(lb) + std::log(lc);
    double f[3], emax = 0.0;
    for (int k = 0; k < 3; ++k) {
      double e = std::log(lam[k]) + (ev - lnj) / 3.0;
      e = e > 0.0 ? e : 0.0;
      f[k] = e <= c.epsT ? c.Ef * e + c.Ef2 * e * e : c.sigT + c.Et * (e - c.epsT);
      f[k] = f[k] < c.sigMax ? f[k] : c.sigMax;
      emax = e > emax ? e : emax;
    }
    // Damage past the cap strain, failure past the failure strain.
    double d = h[1];
    bool broken = emax > c.epsF;
    if (!broken && emax > c.epsCap) {
      const double r = (emax - c.epsCap) / (c.epsF - c.epsCap);
      d = r > d ? r : d;
    }
    // A point whose damage has reached 1 stays broken when its strain falls.
    broken = broken || d >= 1.0;
    if (broken) {
      ipFailed[i] = 1;
      d = 1.0;
      f[0] = f[1] = f[2] = 0.0;
    }
    const double* dirs[3] = {na, nb, nc};
    for (int k = 0; k < 3; ++k) {
      const double* v = dirs[k];
      s[0] += f[k] * v[0] * v[0];
      s[1] += f[k] * v[1] * v[1];
      s[2] += f[k] * v[2] * v[2];
      s[3] += f[k] * v[0] * v[1];
      s[4] += f[k] * v[1] * v[2];
      s[5] += f[k] * v[2] * v[0];
    }
    for (int k = 0; k < 6; ++k) stress[6 * i + k] = s[k];
    const double dd = c.Ef2 * (emax < c.epsT ? emax : c.epsT);
    bulk[i] = c.K + c.Ef / 3.0 + dd;
    shear[i] = c.G + c.Ef / 2.0 + dd;
    const double beyond = emax - c.epsCap;
    h[0] = beyond > h[0] ? beyond : h[0];
    h[1] = d;
  }
};

MatProperties getProp() {
  MatProperties p;
  p.stiffnessMode = 160;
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
  // Start-up has stored the cap strain, transition stress and strain in
  // slots 14 to 16 and defaulted the failure strain and stress cap.
  const MatParams c{P[6], P[7], P[8], P[9], P[10], P[14], P[15], P[16], P[196], P[197], P[70], P[74], p.dt};
  gpu::launch(kernel{c, a.ipFailed, a.elementErosion, a.stress, a.strain, a.stateVariables, a.bulkModulus,
                     a.shearModulus, a.stretch, p.numStateVariables, p.ipPerElement, p.pointCount},
              gpu::Dim{static_cast<unsigned>((p.pointCount + 127) / 128), 1}, gpu::Dim{128, 1}, stream);
  __checkMsg("kernel", __FILE__, __LINE__);
  // Broken fibres erode the element as on the CPU path, whatever the
  // card's damage mode (the registry checks only for a positive mode).
  if (gpu::nint(P[80]) <= 0)
    kernelMatCheckFailure(a.ipFailed, a.elementErosion, p.ipPerElement, p.pointCount, p.elementType, stream);
}

}  // namespace material::cable
