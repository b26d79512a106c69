// MM ceramic (type 53) on the GPU: linear-then-exponential strength surface
// scaled by a rate factor and damage, non-associated flow with bounded
// dilatation, compressive and tensile damage, viscous stress of a filtered
// strain rate.
#include <cmath>

#include "gpu/gpu_error.h"
#include "gpu/kernel.h"
#include "gpu/material_global.h"
#include "gpu/material_models.h"
#include "kernel_mat_solid.h"

namespace material::mm_ceramic {

using namespace material::solid;

struct MatParams {
  double sc, px, cap, alpha, epf, yield, k, beta, evMax, c, eps0, psi, visc, dDec, c1, c2, c3, c4, G, dt;
};

namespace {

MatParams fromRow(const double* P, double dt) {
  MatParams c{};
  c.sc = P[6], c.px = P[8], c.cap = P[9], c.alpha = P[10], c.epf = P[11], c.yield = P[12], c.k = P[14];
  c.beta = P[15], c.evMax = P[16], c.c = P[17], c.eps0 = P[18], c.psi = P[19], c.visc = P[20], c.dDec = P[21];
  c.c1 = P[22], c.c2 = P[23], c.c3 = P[24], c.c4 = P[25], c.G = P[196], c.dt = dt;
  return c;
}

}  // namespace

struct kernel {
  MatParams c;
  const std::int32_t* erosion;
  double* stress;
  const double* strain;
  const double* strainInc;
  double* sv;
  double* bulk;
  double* decay;
  std::int32_t nsv;
  std::uint64_t q, n;

  KORVANE_HD void operator()(const gpu::Index& idx) const {
    const std::uint64_t i = idx.globalX();
    if (i >= n || erosion[i / q] > 0) return;
    double* h = sv + static_cast<std::uint64_t>(nsv) * i;
    double* sig = stress + 6 * i;
    const double* e = strain + 6 * i;
    const double* de = strainInc + 6 * i;
    double* r = h + 6;
    for (int k = 0; k < 6; ++k) sig[k] -= c.visc * r[k];
    double s[6];
    deviator(sig, s);
    const double seq = device::mises(s);
    const double ee = deviatoricSquare(de);
    const double mu = std::exp(-(e[0] + e[1] + e[2])) - 1.0;
    double mud = h[1], dc = h[3], dtd = h[4], d = h[5];
    // A fully damaged point carries no tension.
    double p = d == 1.0 ? mx(c.k * (mu + mud), 0.0) : c.k * (mu + mud);
    const double f = c.c > 0.0 && c.eps0 > 0.0 && c.dt > 0.0 ? std::pow(std::sqrt(2.0 / 3.0 * ee) / c.dt / c.eps0 + 1.0, c.c)
                                                              : 1.0;
    const double p1 = mx(c.sc / 3.0, c.px);
    const double fd = ((c.alpha - 1.0) * d + 1.0) * f;
    const double td = -(c.c2 / c.c1) * (1.0 + c.psi * (f - 1.0)) * (1.0 - d);
    const double hh = c.c2 / c.c1 + td, p1s = p1 + hh;
    double sy = p >= p1s ? c.cap * fd * (1.0 - std::exp(c.c4 - (p - hh) * c.c3)) : mx(0.0, c.c1 * fd * (p - td));
    if (c.yield > 0.0) {
      const double y = mn(c.yield, 1.0);
      const double sl = ((2.0 - y * (1.0 - d)) / 3.0) * sy;
      double la, lb, lc;
      device::principalValues(s, la, lb, lc);
      if (sl < la) sy = mn(sy, sl * seq / la);
    }
    if (sy < seq) {
      double delta = seq - sy, dp = 0.0;
      const double hc = 1.0 - seq / (c.cap * fd);
      if (hc > 0.0 && sy > 0.0) {
        double ps = td + seq / (c.c1 * fd);
        if (ps > p1s) ps = hh - (std::log(hc) - c.c4) / c.c3;
        if (ps > p) {
          const double ks = delta / (ps - p);
          if (p < 0.0) {
            dp = c.beta * ks * delta / (ks * ks * c.beta + 1.0);
          } else {
            const double a2 = ks * ks * c.k + 3.0 * c.G, b2 = (3.0 * c.G * p + c.k * sy * ks) / a2;
            const double x = std::sqrt(mx(b2 * b2 + (seq * seq - sy * sy) * c.k / a2, 0.0)) - b2;
            const double y = delta - ks * x;
            const double bp = ks * y != 0.0 ? mx(0.0, mn(c.beta, x / (ks * y))) : 0.0;
            dp = bp * ks * y;
          }
          delta -= ks * dp;
        }
      }
      mud += dp / c.k;
      if (c.evMax > 0.0) mud = mn(mud, c.evMax);
      const double dl = delta / (3.0 * c.G);
      h[0] += dl;
      const double scale = 1.0 - delta / seq;
      for (double& v : s) v *= scale;
      if (dc < 1.0) {
        const double dd = dl / mx(c.epf, 1e-20);
        if (p <= 0.0) dtd = mn(1.0, dtd + dd);
        else dc = mn(1.0, dc + dd);
      }
      if (sy == 0.0) dtd = 1.0;
      d = mx(dc, dtd);
      p += dp;
    }
    assemble(sig, s, p);
    const double wgt = filterRates(r, de, c.dt, c.dDec, c.visc);
    for (int k = 0; k < 6; ++k) sig[k] += c.visc * r[k];
    h[1] = mud, h[3] = dc, h[4] = dtd, h[5] = d;
    bulk[i] = c.k;
    decay[i] = wgt;
  }
};

MatProperties getProp() {
  MatProperties p;
  p.stiffnessMode = 34;
  return p;
}

// The surface divides by its slope c1, the bulking by K.
bool supports(const double* row) { return row[22] != 0.0 && row[14] > 0.0 && row[196] > 0.0; }

void kernelMat(const std::int32_t* elemStatus, double* stress, const double* strain, const double* strainIncrement,
               double* history, double* ipBulkStiffness, double* ipDecayFactor, const MatParams& block, std::int32_t nsv,
               std::uint64_t ipsPerElement, std::uint64_t ipCount, gpu::rt::Stream stream) {
  if (ipCount == 0 || ipsPerElement == 0) return;
  gpu::launch(kernel{block, elemStatus, stress, strain, strainIncrement, history, ipBulkStiffness, ipDecayFactor, nsv,
                     ipsPerElement, ipCount},
              gpu::Dim{blocksOf(ipCount, 192), 1}, gpu::Dim{192, 1}, stream);
  __checkMsg("kernel", __FILE__, __LINE__);
}

void runMat(MatArray a, MatParam p, gpu::rt::Stream stream) {
  if (p.numStateVariables < 12 || !supports(a.matParams)) {
    __gpuErrorCheck(gpu::rt::errorInvalidValue, __FILE__, __LINE__);
    return;
  }
  const MatParams c = fromRow(a.matParams, p.dt);
  kernelMatElasticUpdateGranular(a.elementErosion, a.strainIncrement, a.stress, a.volStrainIncrement, c.G,
                                 p.ipPerElement, p.pointCount, stream);
  kernelMat(a.elementErosion, a.stress, a.strain, a.strainIncrement, a.stateVariables, a.bulkModulus, a.stiffnessAux,
            c, p.numStateVariables, p.ipPerElement, p.pointCount, stream);
}

}  // namespace material::mm_ceramic
