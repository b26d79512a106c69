#include <cmath>

#include "gpu/device_math.h"
#include "gpu/gpu_error.h"
#include "gpu/kernel.h"
#include "gpu/material_device.h"
#include "gpu/material_models.h"
#include "bergstrom_boyce.h"

namespace material::bergstrom_classic {

struct MatParams {
  double muA, lock, r, m, qm, muB, b0, b1, b2, xi, sigY, gamma0, Wc, lamFail, cut;
  std::int32_t curve;  // 0-based, -1 none
  double beta0, w0, K;
  std::int32_t erode;
  double dt;
};

namespace {

}  // namespace

// Flow stress of network B: the yield stress plus the power law of the
// rate.
struct Flow {
  const MatParams* c;
  double sy;
  KORVANE_HD double operator()(double stretch, double rate) const {
    const double ratio = c->gamma0 != 0.0 ? rate / c->gamma0 : 0.0;
    const double x = stretch - 1.0 + c->xi;
    return c->b0 * std::pow(x > 0.0 ? x : 0.0, c->b1) * std::pow(ratio, c->b2) + sy;
  }
};

struct kernel {
  MatParams c;
  std::int32_t* ipFailed;
  const std::int32_t* erosion;
  const std::int32_t* table;
  const double* pts;
  double* stress;
  const double* strain;
  const double* strainInc;
  const double* F;
  const double* initialVolume;  // the energy density is per undeformed volume
  double* sv;
  const double* eosState;
  std::int32_t eosId, nsv;
  std::uint64_t q, s, n;

  KORVANE_HD void operator()(const gpu::Index& idx) const {
    const std::uint64_t i = idx.globalX();
    if (i >= n || erosion[i / q] > 0) return;
    double* h = sv + static_cast<std::uint64_t>(nsv) * i;
    double* sig = stress + 6 * i;
    const double* eps = strain + 6 * i;
    const double ev = eps[0] + eps[1] + eps[2];
    // Mean stress of the bulk modulus, or of the equation of state.
    const double sm = eosId != 0 ? -eosState[i] : c.K * ev;
    if (h[1] == 1.0 && c.erode < 2) {
      bb::pressureOnly(sig, sm);
      if (c.erode == 1) ipFailed[i] = 1;
      return;
    }
    const bb::NetworkA a = bb::networkA(F, i, s);
    // Network A with its stretch damage and Mullins softening.
    const double beta = bb::linv(a.lam / c.lock, c.cut);
    double dl = h[13];
    if (c.lamFail > 1.0 && h[1] < 1.0) {
      const double r = (a.lam - 1.0) / (c.lamFail - 1.0);
      dl = r > dl ? r : dl;
      dl = dl < 1.0 ? dl : 1.0;
    }
    double mu = c.muA;
    double w = bb::networkAEnergy(mu, beta, a.lam, c.lock, c.beta0, c.w0) + 0.5 * sm * ev;
    const double wmax = h[6] > w ? h[6] : w;
    double eta = 1.0;
    if (c.r > 0.0) {
      const double den = c.m + c.qm * wmax;
      eta = 1.0 - (den != 0.0 ? std::erf((wmax - w) / den) : 0.0) / c.r;
      mu *= eta;
      w *= eta;
    }
    const double ca = a.j > 0.0 ? mu * beta / (a.j * a.lam * c.beta0) : 0.0;
    // Network B with the yield stress of the curve at the viscous strain.
    double de[6];
    bb::deviatoricIncrement(strainInc + 6 * i, de);
    const double epsv = h[4];
    const double sy = c.curve >= 0 ? device::curveValue(table, pts, c.curve, epsv) : c.sigY;
    const bb::NetworkB b = bb::networkB(h + 7, de, eps, c.muB, c.lock, c.beta0, c.cut, c.dt, false, w, Flow{&c, sy});
    // Energy damage from the flow of network B.
    const double dvisc = b.rate * c.dt;
    double dw = h[14];
    if (c.Wc != 0.0 && h[1] < 1.0) {
      const double t = bb::largestPrincipal(b.stress) + sm;
      dw = dw + (t > 0.0 ? t : 0.0) * dvisc / c.Wc;
      dw = dw < 1.0 ? dw : 1.0;
    }
    const double d = dl > dw ? dl : dw;
    bb::assemble(sig, ca, a, b.stress, sm);
    if (d == 1.0 && c.erode < 2) {
      bb::pressureOnly(sig, sm);
      if (c.erode == 1) ipFailed[i] = 1;
    }
    h[0] = eta;
    h[1] = d;
    h[2] = a.lam;
    h[4] = epsv + dvisc;
    h[5] = w * initialVolume[i];
    h[6] = wmax;
    h[13] = dl;
    h[14] = dw;
  }
};

// No stiffness fold: the update leaves the element's stiffness record to
// the start-up's moduli, as on the CPU path.
MatProperties getProp() { return MatProperties{}; }

bool supports(const double*) { return true; }

void runMat(MatArray a, MatParam p, gpu::rt::Stream stream) {
  if (p.numStateVariables < 15) {
    __gpuErrorCheck(gpu::rt::errorInvalidValue, __FILE__, __LINE__);
    return;
  }
  if (p.pointCount == 0 || p.ipPerElement == 0) return;
  const double* P = a.matParams;
  // Start-up has defaulted x_c (slot 25) and stored L^-1(1 / lam_lock) and
  // the chain energy of the unstretched network in slots 29 and 30.
  const MatParams c{P[6],  P[7],  P[8],  P[9],  P[10], P[14], P[15],           P[16],  P[17], P[18],       P[19],
                    P[20], P[22], P[23], P[25], gpu::nint(P[28]) - 1, P[29], P[30], P[197], gpu::nint(P[80]), p.dt};
  const unsigned block = bb::blockSize(p.pointCount, p.maxGridSize);
  gpu::launch(kernel{c, a.ipFailed, a.elementErosion, a.curveTable, a.curvePoints, a.stress, a.strain,
                     a.strainIncrement, a.defGradSoA, a.initialVolume, a.stateVariables, a.eosState, p.eosId,
                     p.numStateVariables, p.ipPerElement, p.pointStride, p.pointCount},
              gpu::Dim{static_cast<unsigned>((p.pointCount + block - 1) / block), 1}, gpu::Dim{block, 1}, stream);
  __checkMsg("kernel", __FILE__, __LINE__);
}

}  // namespace material::bergstrom_classic
