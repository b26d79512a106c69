// MM-Ost ceramic (type 55) on the GPU: intact and fractured strength
// surfaces mixed by the compressive damage, a cubic pressure law, a fracture
// strain from a curve or a constant, dilatation, rate factor and a viscous
// stress of a filtered strain rate.
#include <cmath>

#include "gpu/gpu_error.h"
#include "gpu/kernel.h"
#include "gpu/material_global.h"
#include "gpu/material_models.h"
#include "kernel_mat_mm_ceramic.h"

namespace material::mm_ost_ceramic {

using namespace material::solid;
using namespace material::mm_ceramic_parts;

struct MatParams {
  double sc, px, y0, c1f, yf, epf, soft, k1, k2, k3, yield, beta, evMax, c, edot0, psi, visc, dDec;
  std::int32_t nsplit, failureCurve;
  double c1_0, c2_0, c3_0, c4_0, c3_f, c4_f, pf, G, dt;
};

namespace {

MatParams fromRow(const double* P, double dt) {
  MatParams c{};
  c.sc = P[6], c.px = P[8], c.y0 = P[9], c.c1f = P[10], c.yf = P[11], c.epf = P[12], c.soft = P[13];
  c.k1 = P[14], c.k2 = P[15], c.k3 = P[16], c.yield = P[17], c.beta = P[18], c.evMax = P[19], c.c = P[20];
  c.edot0 = P[21], c.psi = P[22], c.visc = P[23], c.dDec = P[24];
  c.nsplit = static_cast<std::int32_t>(std::trunc(P[26]));
  c.failureCurve = static_cast<std::int32_t>(std::floor(P[29] + 0.5)) - 1;
  c.c1_0 = P[30], c.c2_0 = P[31], c.c3_0 = P[32], c.c4_0 = P[33], c.c3_f = P[34], c.c4_f = P[35], c.pf = P[37];
  c.G = P[196], c.dt = dt;
  return c;
}

}  // namespace

struct kernel : CeramicPoints {
  MatParams c;
  const std::int32_t* curveTable;
  const double* curvePoints;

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
    double mud = h[1], dc = h[3], dtd = h[4];
    double p = c.k1 * (mu - h[13]) + (mu > 0.0 ? c.k2 * mu * mu + c.k3 * mu * mu * mu : 0.0);
    bulk[i] = c.k1 + 2.0 * c.k2 * mu + 3.0 * c.k3 * mu * mu;
    // A crushed point carries no tension; the cut-off applies to the whole
    // pressure, dilatation included, which falls as the point opens.
    double pt = p + c.k1 * mud;
    if (dc == 1.0) pt = mx(pt, 0.0);
    const double ef = c.failureCurve >= 0 ? device::curveValue(curveTable, curvePoints, c.failureCurve, pt) : c.epf;
    double wf = 0.0;
    if (c.soft == 0.0) wf = dc < 1.0 ? 0.0 : 1.0;
    else if (c.soft == 1.0) wf = dc;
    else wf = std::pow(dc, c.soft);
    const double w = 1.0 - wf, p1 = mx(c.sc / 3.0, c.px);
    const double ycap = w * c.y0 + wf * c.yf, c1 = w * c.c1_0 + wf * c.c1f, c2 = (1.0 - h[2]) * w * c.c2_0,
                 pfs = wf * c.pf;
    const double f = rateFactor(c.c, c.edot0, c.dt, t.ee);
    double sy = 0.0, delta = 0.0, dp = 0.0;
    if (c.nsplit == 0) {
      const double ptr = w * p1 + pfs;
      const double c3 = c1 / (ycap - ptr * c1 - c2);
      const double c4 = c3 * ptr + std::log(c1 / (c3 * ycap));
      const double shift = (c2 / c1) * (f - 1.0) * c.psi;
      const double pp = pt + shift;
      const bool expo = pt >= ptr - shift;
      sy = tensionLimit(c.yield, expo ? f * ycap * (1.0 - std::exp(c4 - c3 * pp)) : mx(0.0, f * (c2 + c1 * pp)), s,
                        seq, w);
      if (sy < seq) {
        delta = seq - sy;
        if (c.beta > 0.0 && f * ycap > seq && sy > 0.0) {
          const double ks = expo ? f * c3 * ycap * std::exp(c4 - c3 * pp) : f * c1;
          const double a2 = c.k1 * ks * ks + 3.0 * c.G, b2 = (c.k1 * sy * ks + 3.0 * c.G * pt) / a2;
          const double x = std::sqrt(mx(b2 * b2 + (seq * seq - sy * sy) * c.k1 / a2, 0.0)) - b2;
          dp = mn(c.beta * ks * delta / (ks * ks * c.beta + 1.0), x);
          delta -= ks * dp;
          mud += dp / c.k1;
          if (c.evMax > 0.0) mud = mn(mud, c.evMax);
        }
      }
    } else {
      const double c2s = c2 / c.c1_0, fs = c.psi * (f - 1.0) + 1.0;
      const double c4 = w * c.c4_0 + wf * c.c4_f, c3 = w * c.c3_0 + wf * c.c3_f;
      const double shift = (1.0 - fs) * c2s;
      const double trans = w * (p1 + shift) + pfs;
      const double surface =
          pt >= trans ? f * ycap * (1.0 - std::exp(c4 - (pt - shift) * c3)) : mx(0.0, f * c1 * (fs * c2s + pt));
      sy = tensionLimit(c.yield, surface, s, seq, w);
      if (sy < seq) {
        delta = seq - sy;
        const double hc = 1.0 - seq / (f * ycap);
        if (hc > 0.0 && sy > 0.0) {
          double ps = seq / (f * c1) - fs * c2s;
          if (ps > trans) ps = shift - (std::log(hc) - c4) / c3;
          if (ps > pt) {
            const double ks = delta / (ps - pt);
            if (c.evMax == 0.0 || dc != 1.0 || pt < 0.0) {
              dp = c.beta * ks * delta / (c.beta * ks * ks + 1.0);
            } else {
              dp = boundedDilatation(ks, delta, c.k1, c.G, pt, sy, seq, c.beta);
            }
            delta -= ks * dp;
          }
        }
        mud = mn(mud + dp / c.k1, c.evMax);
      }
    }
    if (sy < seq) {
      returnWithDamage(h, s, delta, seq, c.G, pt, ef, 1e-12, dc, dtd);
      pt += dp;
    }
    const double wgt = finishStress(sig, s, pt, r, de, c.dt, c.dDec, c.visc);
    h[1] = mud, h[3] = dc, h[4] = dtd, h[5] = mx(dc, dtd);
    decay[i] = wgt;
  }
};

MatProperties getProp() { return ceramicProp(); }

bool supports(const double* row) { return row[14] > 0.0 && row[196] > 0.0 && row[30] != 0.0; }

void kernelMat(const std::int32_t* elemStatus, const std::int32_t* curveIndex, const double* curvePoints, double* stress,
               const double* strain, const double* strainIncrement, double* history, double* ipBulkStiffness,
               double* ipDecayFactor, const MatParams& block, std::int32_t nsv, std::uint64_t ipsPerElement,
               std::uint64_t ipCount, gpu::rt::Stream stream) {
  if (ipCount == 0 || ipsPerElement == 0) return;
  gpu::launch(kernel{{elemStatus, stress, strain, strainIncrement, history, ipBulkStiffness, ipDecayFactor, nsv,
                      ipsPerElement, ipCount},
                     block, curveIndex, curvePoints},
              gpu::Dim{blocksOf(ipCount, 192), 1}, gpu::Dim{192, 1}, stream);
  __checkMsg("kernel", __FILE__, __LINE__);
}

void runMat(MatArray a, MatParam p, gpu::rt::Stream stream) {
  if (p.numStateVariables < 14 || !supports(a.matParams)) {
    __gpuErrorCheck(gpu::rt::errorInvalidValue, __FILE__, __LINE__);
    return;
  }
  const MatParams c = fromRow(a.matParams, p.dt);
  kernelMatElasticUpdateGranular(a.elementErosion, a.strainIncrement, a.stress, a.volStrainIncrement, c.G,
                                 p.ipPerElement, p.pointCount, stream);
  kernelMat(a.elementErosion, a.curveTable, a.curvePoints, a.stress, a.strain, a.strainIncrement, a.stateVariables,
            a.bulkModulus, a.stiffnessAux, c, p.numStateVariables, p.ipPerElement, p.pointCount, stream);
}

}  // namespace material::mm_ost_ceramic
