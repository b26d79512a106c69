#include <cmath>

#include "gpu/device_math.h"
#include "gpu/gpu_error.h"
#include "gpu/kernel.h"
#include "gpu/material_models.h"
#include "concrete.h"

namespace material::concrete {

struct MatParams {
  double rho, k0, kl, p0, pl, epsl, r, kexp, eft, efc, visc, tau, xi0, bfac, edot0, gamma, ps, eta, g;
  std::int32_t n, associated, cut;
  double dt;
};

namespace {

}  // namespace

namespace cc = material::concrete_common;

struct kernel {
  MatParams c;
  cc::Points a;

  KORVANE_HD void operator()(const gpu::Index& idx) const {
    const double dt = c.dt, g = c.g;
    const cc::CapLaw law{c.p0, c.pl, c.epsl, c.n};
    cc::Trial t;
    if (!cc::begin(a, idx.globalX(), t, c.visc, cc::Compaction{c.rho, c.k0, c.kl, law}, g, dt)) return;
    double* hist = t.hist;
    double* sig = t.sig;
    double& p = t.p;
    double* s = t.s;
    const double qt = t.qt, k = t.k, pc = t.pc, x = t.x;

    const double pt = c.cut == 1 && t.dtDmg == 1.0 ? 0.0 : c.ps * (1.0 - t.dcDmg) * (1.0 - hist[5]);
    const double lode = cc::lodeFactor(s, t.ss, (1.0 - c.gamma) * (1.0 - t.dcDmg));
    const double pmax = c.xi0 * pc;
    const double qy = cc::meridianStrength(t, pmax, pt, c.eta, lode);
    const double ef = cc::tensionFailureStrain(t, c.eft, c.efc);

    bool bounded = true;
    if (p < pmax || x >= 1.0) {
      if (qt <= qy) {
        t.lastRate = 0.0;
        t.yield = qy;
      } else {
        double lrate = 0.0;
        const double qs = cc::rateStrength(qt, qy, g, dt, (1.0 - t.dcDmg) * c.r, c.edot0, c.kexp, lrate);
        const double dl = cc::dilatantShearReturn(t, qs, lrate, c.eta, c.xi0, c.bfac, g);
        if (t.dcDmg < 1.0 && p <= 0.0) {
          if (ef > 0.0) t.dtDmg += dl / ef;
          if (c.cut == 1 && p < pt) {
            if (c.k0 > 0.0 && ef > 0.0) t.dtDmg += (pt - p) / c.k0 / ef;
            p = pt;
            bounded = false;
          }
        } else if (p > 0.0) {
          if (c.efc > 0.0) t.dcDmg += dl / c.efc;
        }
      }
    } else {
      const double p0ax = (1.0 - c.xi0) * pc > 1e-10 ? (1.0 - c.xi0) * pc : 1e-10, q0ax = qy > 1e-10 ? qy : 1e-10;
      const double fcap = ((p - pmax) / p0ax) * ((p - pmax) / p0ax) + (qt / q0ax) * (qt / q0ax);
      if (fcap <= 1.0) {
        t.yield = qy;
      } else {
        const cc::CapResult cr = cc::capReturn(p, qt, pmax, p0ax, q0ax, fcap, k, x, pc, law, c.associated == 1,
                                               (1.0 - t.dcDmg) * c.r, c.r, c.kexp, c.edot0, lode, c.eta, g, dt);
        p = cr.p;
        t.yield = cr.qax;
        t.lastRate = cr.ld;
        if (cr.dec > 0.0) {
          t.compaction += cr.dec;
          t.epv = t.ev - cr.p / k;
          if (c.efc > 0.0) t.dcDmg += cr.dec / c.efc;
        }
        if (qt != 0.0) {
          const double f = cr.q / qt;
          for (int j = 0; j < 6; ++j) s[j] *= f;
        }
        t.devPlastic += cr.dgam / g;
        if (c.efc > 0.0) t.dcDmg += cr.dgam / g / c.efc;
      }
    }
    if (bounded) {
      if (c.cut == 1 && p < pt) {
        if (c.k0 > 0.0 && ef > 0.0) t.dtDmg += (pt - p) / c.k0 / ef;
        p = pt;
      }
      if (t.dcDmg == 1.0 && p <= c.ps) p = c.ps;
    }

    cc::assemble(t, dt);
    if (c.cut == 1 && t.dtDmg >= 1.0) {
      const double mean = (sig[0] + sig[1] + sig[2]) / 3.0;
      if (mean > 0.0)
        for (int j = 0; j < 3; ++j) sig[j] -= mean;
      t.dtDmg = 1.0;
    }
    const double decay = cc::filteredRate(t, c.visc, c.tau, dt);
    t.epv = t.epv < c.epsl ? t.epv : c.epsl;
    cc::writeBack(a, t, 2.0, decay);
  }
};

MatProperties getProp() { return cc::properties(); }

bool supports(const double*) { return true; }

void runMat(MatArray a, MatParam p, gpu::rt::Stream stream) {
  if (!cc::launchable(p, 19)) return;
  const double* P = a.matParams;
  // Input and start-up have stored xi, p_s, eta and the reference rate.
  const MatParams c{P[0],  P[6],  P[7],  P[8],  P[9],  P[10], P[14],       P[15],       P[16],       P[17],
                    P[18], P[19], P[20], P[21], P[23] != 0.0 ? P[23] : 1.0, P[25],      P[30],       P[31],
                    P[196], gpu::nint(P[11]), gpu::nint(P[24]), gpu::nint(P[26]), p.dt};
  cc::launchPoints(kernel{c, cc::pointsOf(a, p)}, p, stream);
  __checkMsg("kernel", __FILE__, __LINE__);
}

}  // namespace material::concrete
