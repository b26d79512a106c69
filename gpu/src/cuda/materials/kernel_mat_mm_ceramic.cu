// MM ceramic (type 53) on the GPU: linear-then-exponential strength surface
// scaled by a rate factor and damage, non-associated flow with bounded
// dilatation, compressive and tensile damage, viscous stress of a filtered
// strain rate.
#include <cmath>

#include "gpu/gpu_error.h"
#include "gpu/kernel.h"
#include "gpu/material_global.h"
#include "gpu/material_models.h"
#include "kernel_mat_mm_ceramic.h"

namespace material::mm_ceramic {

using namespace material::solid;
using namespace material::mm_ceramic_parts;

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

struct kernel : CeramicPoints {
  MatParams c;

  KORVANE_HD void operator()(const gpu::Index& idx) const {
    const std::uint64_t i = idx.globalX();
    if (i >= n || erosion[i / q] > 0) return;
    double* h = sv + static_cast<std::uint64_t>(nsv) * i;
    double* sig = stress + 6 * i;
    const double* e = strain + 6 * i;
    const double* de = strainInc + 6 * i;
    double* r = h + 6;
    CeramicTrial t = ceramicTrial(sig, r, e, de, c.visc);
    double* s = t.s;
    const double seq = t.seq, mu = t.mu;
    double mud = h[1], dc = h[3], dtd = h[4], d = h[5];
    // A fully damaged point carries no tension.
    double p = d == 1.0 ? mx(c.k * (mu + mud), 0.0) : c.k * (mu + mud);
    const double f = rateFactor(c.c, c.eps0, c.dt, t.ee);
    const double p1 = mx(c.sc / 3.0, c.px);
    const double fd = ((c.alpha - 1.0) * d + 1.0) * f;
    const double td = -(c.c2 / c.c1) * (1.0 + c.psi * (f - 1.0)) * (1.0 - d);
    const double hh = c.c2 / c.c1 + td, p1s = p1 + hh;
    const double surface =
        p >= p1s ? c.cap * fd * (1.0 - std::exp(c.c4 - (p - hh) * c.c3)) : mx(0.0, c.c1 * fd * (p - td));
    const double sy = tensionLimit(c.yield, surface, s, seq, 1.0 - d);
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
            dp = boundedDilatation(ks, delta, c.k, c.G, p, sy, seq, c.beta);
          }
          delta -= ks * dp;
        }
      }
      mud += dp / c.k;
      if (c.evMax > 0.0) mud = mn(mud, c.evMax);
      returnWithDamage(h, s, delta, seq, c.G, p, c.epf, 1e-20, dc, dtd);
      if (sy == 0.0) dtd = 1.0;
      d = mx(dc, dtd);
      p += dp;
    }
    const double wgt = finishStress(sig, s, p, r, de, c.dt, c.dDec, c.visc);
    h[1] = mud, h[3] = dc, h[4] = dtd, h[5] = d;
    bulk[i] = c.k;
    decay[i] = wgt;
  }
};

MatProperties getProp() { return ceramicProp(); }

// The surface divides by its slope c1, the bulking by K.
bool supports(const double* row) { return row[22] != 0.0 && row[14] > 0.0 && row[196] > 0.0; }

void kernelMat(const std::int32_t* elemStatus, double* stress, const double* strain, const double* strainIncrement,
               double* history, double* ipBulkStiffness, double* ipDecayFactor, const MatParams& block, std::int32_t nsv,
               std::uint64_t ipsPerElement, std::uint64_t ipCount, gpu::rt::Stream stream) {
  if (ipCount == 0 || ipsPerElement == 0) return;
  gpu::launch(kernel{{elemStatus, stress, strain, strainIncrement, history, ipBulkStiffness, ipDecayFactor, nsv,
                      ipsPerElement, ipCount},
                     block},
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
