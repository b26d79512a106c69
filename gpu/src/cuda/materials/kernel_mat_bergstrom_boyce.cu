#include <cmath>

#include "gpu/device_math.h"
#include "gpu/gpu_error.h"
#include "gpu/kernel.h"
#include "gpu/material_models.h"
#include "bergstrom_boyce.h"

namespace material::bergstrom {

struct MatParams {
  double mu, lock, a0, a1, vfMax, gamma0, xi, B, tau0, Q, C, m, cdec, Wc, lamFail, b0, b1, b2, muB, beta0, w0, K;
  std::int32_t erode;
  double dt;
};

namespace {

constexpr double kCut = 0.99;

}  // namespace

// Flow stress of network B: the power law of the rate (b0 > 0) or the law
// with the hardening flow resistance.
struct Flow {
  const MatParams* c;
  double lam, epsv;
  KORVANE_HD double operator()(double stretch, double rate) const {
    if (c->gamma0 <= 0.0 || rate <= 0.0) return 0.0;
    if (c->b0 == 0.0) {
      if (c->m == 0.0) return 0.0;
      return std::pow(rate / (std::pow(lam - 1.0 + c->xi, c->B) * c->gamma0), 1.0 / c->m) *
             (c->tau0 + c->Q * (1.0 - std::exp(-c->C * epsv)));
    }
    const double x = stretch - 1.0 + c->xi;
    return c->b0 * std::pow(x > 0.0 ? x : 0.0, c->b1) * std::pow(rate / c->gamma0, c->b2);
  }
};

struct kernel {
  MatParams c;
  std::int32_t* ipFailed;
  const std::int32_t* erosion;
  double* stress;
  const double* strain;
  const double* strainInc;
  const double* F;
  const double* initialVolume;  // the energy density is per undeformed volume
  double* sv;
  double* aux;
  std::int32_t nsv;
  std::uint64_t q, s, n;

  KORVANE_HD void operator()(const gpu::Index& idx) const {
    const std::uint64_t i = idx.globalX();
    if (i >= n || erosion[i / q] > 0) return;
    double* h = sv + static_cast<std::uint64_t>(nsv) * i;
    double* sig = stress + 6 * i;
    const double* eps = strain + 6 * i;
    const double ev = eps[0] + eps[1] + eps[2], sm = c.K * ev;
    const double f = c.cdec > 0.0 ? std::exp(-c.dt / c.cdec) : 0.0;
    aux[i] = f;
    if (h[1] == 1.0 && c.erode < 2) {
      bb::pressureOnly(sig, sm);
      if (c.erode == 1) ipFailed[i] = 1;
      return;
    }
    const bb::NetworkA a = bb::networkA(F, i, s);
    // Network A softened by the hard-phase fraction.
    double vf = h[0];
    const double dlam = a.lam - h[2] > 0.0 ? a.lam - h[2] : 0.0;
    vf = vf + (c.vfMax - vf) * c.a0 * std::pow(a.lam / c.lock, c.a1) * dlam;
    vf = vf < c.vfMax ? vf : c.vfMax;
    const double beta = bb::linv(a.lam / c.lock, kCut);
    const double mu = c.mu * (1.0 - vf);
    const double ca = a.j > 0.0 ? mu * beta / (a.j * a.lam * c.beta0) : 0.0;
    double d = h[1];
    if (c.lamFail > 1.0) {
      const double r = (a.lam - 1.0) / (c.lamFail - 1.0);
      d = r > d ? r : d;
      d = d < 1.0 ? d : 1.0;
    }
    double w = bb::networkAEnergy(mu, beta, a.lam, c.lock, c.beta0, c.w0) + 0.5 * sm * ev;
    // Network B: a second chain network with flow, or a filtered viscous
    // overstress.
    double de[6];
    bb::deviatoricIncrement(strainInc + 6 * i, de);
    const double epsv = h[4];
    const Flow flow{&c, a.lam, epsv};
    bb::NetworkB b;
    if (c.muB != 0.0) {
      b = bb::networkB(h + 6, de, eps, c.muB, c.lock, c.beta0, kCut, c.dt, true, w, flow);
    } else {
      double* r = h + 6;
      const double inv = 1.0 / (c.dt > 1e-10 ? c.dt : 1e-10);
      for (int k = 0; k < 6; ++k) r[k] = f * r[k] + (1.0 - f) * de[k] * inv;
      b.rate = std::sqrt(2.0 / 3.0 *
                         (r[0] * r[0] + r[1] * r[1] + r[2] * r[2] + 2.0 * (r[3] * r[3] + r[4] * r[4] + r[5] * r[5])));
      if (b.rate > 0.0 && c.gamma0 > 0.0) {
        const double tau = 2.0 / 3.0 * flow(a.lam, b.rate);
        for (int k = 0; k < 6; ++k) b.stress[k] = tau / b.rate * r[k];
      }
    }
    const double dvisc = b.rate * c.dt;
    if (c.Wc != 0.0) {
      const double t = bb::largestPrincipal(b.stress) + sm;
      d = d + (t > 0.0 ? t : 0.0) * dvisc / c.Wc;
      d = d < 1.0 ? d : 1.0;
    }
    bb::assemble(sig, ca, a, b.stress, sm);
    if (d == 1.0 && c.erode < 2) {
      bb::pressureOnly(sig, sm);
      if (c.erode == 1) ipFailed[i] = 1;
    }
    h[0] = vf;
    h[1] = d;
    h[2] = a.lam;
    h[4] = epsv + dvisc;
    h[5] = w * initialVolume[i];
  }
};

MatProperties getProp() {
  MatProperties p;
  p.stiffnessMode = 1;
  return p;
}

bool supports(const double*) { return true; }

void runMat(MatArray a, MatParam p, gpu::rt::Stream stream) {
  if (p.numStateVariables < 12) {
    __gpuErrorCheck(gpu::rt::errorInvalidValue, __FILE__, __LINE__);
    return;
  }
  if (p.pointCount == 0 || p.ipPerElement == 0) return;
  const double* P = a.matParams;
  // Start-up has stored L^-1(1 / lam_lock) and the chain energy of the
  // unstretched network in slots 29 and 30.
  const MatParams c{P[6],  P[7],  P[8],  P[9],  P[10], P[11], P[12], P[13], P[14],  P[15],       P[16], P[17],
                    P[18], P[20], P[21], P[22], P[23], P[24], P[25], P[29], P[30], P[197], gpu::nint(P[80]), p.dt};
  const unsigned block = bb::blockSize(p.pointCount, p.maxGridSize);
  gpu::launch(kernel{c, a.ipFailed, a.elementErosion, a.stress, a.strain, a.strainIncrement, a.defGradSoA, a.initialVolume,
                     a.stateVariables, a.stiffnessAux, p.numStateVariables, p.ipPerElement, p.pointStride,
                     p.pointCount},
              gpu::Dim{static_cast<unsigned>((p.pointCount + block - 1) / block), 1}, gpu::Dim{block, 1}, stream);
  __checkMsg("kernel", __FILE__, __LINE__);
}

}  // namespace material::bergstrom
