// Modified Holmquist-Johnson-Cook concrete (type 59) on the GPU: three-zone
// pressure law, Lode-angle dependent strength scaled by damage and a plastic
// strain-rate factor, deviatoric and volumetric damage.
#include <cmath>

#include "gpu/gpu_error.h"
#include "gpu/kernel.h"
#include "gpu/material_models.h"
#include "kernel_mat_solid.h"

namespace material::mhjc_concrete {

using namespace material::solid;

struct MatParams {
  double b, n, c, sMax, fc, ft, edot0, e0, alpha, beta, efMin, pc, muc, pl, mul, k1, k2, k3, crushSlope, G, dt;
};

namespace {

MatParams fromRow(const double* P, double dt) {
  MatParams c{};
  c.b = P[6], c.n = P[7], c.c = P[8], c.sMax = P[9], c.fc = P[10], c.ft = P[11];
  c.edot0 = P[12] != 0.0 ? P[12] : 1.0, c.e0 = P[13] != 0.0 ? P[13] : 1.0;
  c.alpha = P[14], c.beta = P[15], c.efMin = P[16], c.pc = P[17], c.muc = P[18], c.pl = P[19], c.mul = P[20];
  c.k1 = P[22], c.k2 = P[23], c.k3 = P[24], c.crushSlope = P[26], c.G = P[196], c.dt = dt;
  return c;
}

KORVANE_HD inline double combined(double s, double v) { return 1.0 - std::sqrt(mx((1.0 - s) * (1.0 - v), 0.0)); }

// Meridian factor r of the deviator s (equivalent stress seq).
KORVANE_HD inline double lodeFactor(const double* s, double seq, double pstar, double e0) {
  if (!(seq > 0.0)) return 1.0;
  const double c3 = clampd(13.5 * detSymm(s) / (seq * seq * seq), -1.0, 1.0);
  const double ct = std::cos(std::acos(c3) / 3.0);
  const double e = e0 + (1.0 - e0) * mn(mx(pstar / 10.0, 0.0), 1.0);
  const double w = 1.0 - e * e;
  return (2.0 * w * ct + (2.0 * e - 1.0) * std::sqrt(mx(4.0 * w * ct * ct + 5.0 * e * e - 4.0 * e, 0.0))) /
         (4.0 * w * ct * ct + (1.0 - 2.0 * e) * (1.0 - 2.0 * e));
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
  std::int32_t nsv;
  std::uint64_t q, n;

  KORVANE_HD void operator()(const gpu::Index& idx) const {
    const std::uint64_t i = idx.globalX();
    if (i >= n || erosion[i / q] > 0) return;
    double* h = sv + static_cast<std::uint64_t>(nsv) * i;
    double* sig = stress + 6 * i;
    const double* e = strain + 6 * i;
    Trial tr = trialState(sig, strainInc + 6 * i, c.G);
    const double mu = 1.0 - std::exp(e[0] + e[1] + e[2]);
    double ds = mn(h[2], 1.0), dv = h[3], mup = h[5];
    double d = combined(ds, dv);
    const double pmin = -(1.0 - d) * c.ft;
    const double f = c.mul != 0.0 ? mx(0.0, mup / c.mul) : 1.0;
    const double k0 = c.muc != 0.0 ? c.pc / c.muc : c.k1;
    double ku = (1.0 - f) * k0 + f * c.k1;
    if (mu > c.muc && ku < c.crushSlope) {
      mup += tr.pOld / ku - tr.pOld / c.crushSlope;
      ku = c.crushSlope;
    }
    double p = 0.0, kt = ku;
    if (f < 1.0) {
      const double ptr = (mu - mup) * ku, pcr = (1.0 - f) * c.pc + f * c.pl;
      double dmu = 0.0;
      if (ptr < pmin) {
        dmu = k0 != 0.0 ? (pmin - ptr) / k0 : 0.0;
        mup -= dmu;
        p = pmin;
      } else if (ptr > pcr) {
        dmu = (ptr - pcr) / ku;
        p = pcr;
        if (pcr - k0 * mu < 0.0 && c.k1 != k0) {
          const double qa = (c.k1 - k0) * c.mul, qb = ((c.mul + mu) * k0 - c.k1 * mu) / qa;
          mup = c.mul * (std::sqrt(mx(qb * qb / 4.0 - (pcr - k0 * mu) / qa, 0.0)) - qb / 2.0);
        } else {
          mup += dmu;
        }
      } else {
        p = ptr;
      }
      if (dmu > 0.0 && dv < 1.0 && c.mul != 0.0) dv = mn(1.0, dv + dmu / c.mul);
    } else {
      const double mb = mu - c.mul;
      p = mx(pmin, c.k1 * mb + c.k2 * mb * mb + c.k3 * mb * mb * mb);
      kt = c.k1 + 2.0 * c.k2 * mb + 3.0 * c.k3 * mb * mb;
    }
    bulk[i] = kt;
    d = combined(ds, dv);
    const double seq = tr.seq, pstar = p / c.fc, tstar = c.ft / c.fc;
    const double r = lodeFactor(tr.s, seq, pstar, c.e0);
    const double y = pstar <= -(1.0 - d) * tstar
                         ? 0.0
                         : mn(c.b * c.fc * r * std::pow(pstar + (1.0 - d) * tstar, c.n), c.sMax * c.fc);
    double dl = 0.0;
    if (seq > y) {
      const double ef = mx(c.efMin, c.alpha * std::pow(mx(pstar + tstar, 1e-20), c.beta));
      double lo = 0.0, up = seq / (3.0 * c.G), fr = 1.0;
      dl = seq / (6.0 * c.G);
      double dsn = ds, dn = d;
      for (int it = 1; it <= 100; ++it) {
        dsn = mn(ds + dl / ef, 1.0);
        dn = combined(dsn, dv);
        const double base = pstar + tstar * (1.0 - mn(dn, 1.0));
        const double yn = base > 0.0 ? mn(fr * c.b * c.fc * r * std::pow(base, c.n), c.sMax * c.fc) : 0.0;
        const double res = (seq - 3.0 * c.G * dl - yn) / seq;
        if (std::fabs(res) <= 1e-5 || it == 100) break;
        if (res > 0.0) lo = dl;
        else up = dl;
        dl = 0.5 * (lo + up);
        fr = c.dt > 0.0 ? std::pow(1.0 + (2.0 / 3.0) * dl / c.dt / c.edot0, c.c) : 1.0;
      }
      const double k = mx(seq - 3.0 * c.G * dl, 0.0) / seq;
      for (double& v : tr.s) v *= k;
      ds = dsn;
      d = dn;
    }
    h[4] = d, h[5] = mup, h[2] = ds, h[3] = dv;
    assemble(sig, tr.s, p);
    h[0] += dl;
  }
};

MatProperties getProp() {
  MatProperties p;
  p.stiffnessMode = 32;
  return p;
}

// The strength is normalised by f_c.
bool supports(const double* row) { return row[10] > 0.0 && row[196] > 0.0; }

void kernelMatMHJCConcrete(const std::int32_t* elemStatus, double* stress, const double* strain,
                           const double* strainIncrement, double* history, double* ipBulkStiffness, const MatParams& block,
                           std::int32_t nsv, std::uint64_t ipsPerElement, std::uint64_t ipCount, gpu::rt::Stream stream) {
  if (ipCount == 0 || ipsPerElement == 0) return;
  gpu::launch(kernel{block, elemStatus, stress, strain, strainIncrement, history, ipBulkStiffness, nsv, ipsPerElement,
                     ipCount},
              gpu::Dim{blocksOf(ipCount, 128), 1}, gpu::Dim{128, 1}, stream);
  __checkMsg("kernel", __FILE__, __LINE__);
}

void runMat(MatArray a, MatParam p, gpu::rt::Stream stream) {
  if (p.numStateVariables < 6 || !supports(a.matParams)) {
    __gpuErrorCheck(gpu::rt::errorInvalidValue, __FILE__, __LINE__);
    return;
  }
  kernelMatMHJCConcrete(a.elementErosion, a.stress, a.strain, a.strainIncrement, a.stateVariables, a.bulkModulus,
                        fromRow(a.matParams, p.dt), p.numStateVariables, p.ipPerElement, p.pointCount, stream);
}

}  // namespace material::mhjc_concrete
