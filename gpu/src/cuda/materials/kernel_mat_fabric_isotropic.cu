#include <cmath>

#include "gpu/gpu_error.h"
#include "gpu/kernel.h"
#include "gpu/material_device.h"
#include "gpu/material_models.h"

namespace material::fabric_isotropic {

struct MatParams {
  double E, nu, xi, epsLt, epsLc, c, cdec, G, K, dt, time;
};

namespace {

MatParams fromRow(const double* P, const MatParam& p) {
  return MatParams{P[1], P[2], P[6], P[7], P[8], P[14], P[15], P[196], P[197], p.dt, p.time};
}

}  // namespace

// Principal logarithmic strains of the isochoric stretch through a law
// softened near zero strain, a volumetric term and decaying damping.
struct kernel {
  MatParams c;
  const std::int32_t* ipFailed;
  const std::int32_t* erosion;
  double* stress;
  const double* strainInc;
  const double* stretch;
  double* sv;
  const double* volume;
  double* stiffnessAux;
  std::int32_t nsv;
  std::uint64_t q, n;

  KORVANE_HD double law(double e) const {
    const double g2 = 2.0 * c.G, xi = c.xi;
    if (e < c.epsLc) return g2 * (e + c.epsLc * (xi - 1.0) / 2.0);
    if (e < 0.0) return g2 * e * (xi + e * (1.0 - xi) / (2.0 * c.epsLc));
    if (e < c.epsLt) return g2 * e * (xi + e * (1.0 - xi) / (2.0 * c.epsLt));
    return g2 * (e + c.epsLt * (xi - 1.0) / 2.0);
  }

  KORVANE_HD void operator()(const gpu::Index& idx) const {
    const std::uint64_t i = idx.globalX();
    if (i >= n || erosion[i / q] > 0 || ipFailed[i] == 1) return;
    double* h = sv + static_cast<std::uint64_t>(nsv) * i;
    const double* u = stretch + 6 * i;
    const double* de = strainInc + 6 * i;
    double la, lb, lc;
    device::principalValues(u, la, lb, lc);
    double na[3], nb[3], nc[3];
    device::principalDirections(u, la, lb, la == lb && lb == lc, na, nb, nc);
    const double J = la * lb * lc, lnJ = std::log(J), jm = 1.0 / std::cbrt(J);
    double s[6] = {0.0, 0.0, 0.0, 0.0, 0.0, 0.0};
    device::addDyad(law(std::log(la * jm)), na, s);
    device::addDyad(law(std::log(lb * jm)), nb, s);
    device::addDyad(law(std::log(lc * jm)), nc, s);
    for (int k = 0; k < 3; ++k) s[k] += c.K * lnJ;
    double beta = 0.0;
    if (c.c > 0.0 && c.time > 0.0 && c.dt > 0.0) {
      beta = c.cdec > 0.0 ? std::exp(-c.dt / c.cdec) : 0.0;
      const double dm = (de[0] + de[1] + de[2]) / 3.0;
      double w = 0.0;
      for (int k = 0; k < 6; ++k) {
        const double rate = k < 3 ? 2.0 * (de[k] - dm) / c.dt : de[k] / c.dt;
        const double t = beta * h[1 + k] + (1.0 - beta) * c.c * rate;
        w += 0.5 * (h[1 + k] + t) * de[k];
        h[1 + k] = t;
        s[k] += t;
      }
      h[0] += w * volume[i];
    }
    stiffnessAux[i] = beta;
    double* sig = stress + 6 * i;
    for (int k = 0; k < 6; ++k) sig[k] = s[k];
  }
};

MatProperties getProp() {
  MatProperties p;
  p.stiffnessMode = 1;
  return p;
}

bool supports(const double*) { return true; }

void runMat(MatArray a, MatParam p, gpu::rt::Stream stream) {
  if (p.numStateVariables < 7) {
    __gpuErrorCheck(gpu::rt::errorInvalidValue, __FILE__, __LINE__);
    return;
  }
  if (p.pointCount == 0 || p.ipPerElement == 0) return;
  const unsigned blocks = static_cast<unsigned>((p.pointCount + 127) / 128);
  gpu::launch(kernel{fromRow(a.matParams, p), a.ipFailed, a.elementErosion, a.stress, a.strainIncrement, a.stretch,
                     a.stateVariables, a.volume, a.stiffnessAux, p.numStateVariables, p.ipPerElement, p.pointCount},
              gpu::Dim{blocks, 1}, gpu::Dim{128, 1}, stream);
  __checkMsg("kernel", __FILE__, __LINE__);
}

}  // namespace material::fabric_isotropic
