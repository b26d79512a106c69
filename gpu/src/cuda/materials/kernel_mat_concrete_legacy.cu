#include <cmath>

#include "gpu/device_math.h"
#include "gpu/gpu_error.h"
#include "gpu/kernel.h"
#include "gpu/material_models.h"
#include "concrete.h"

namespace material::concrete_legacy {

// The 2018 concrete with linear rate terms (shear r_s, cap r_p), the Lode
// weight 1 - d_c, no tension cut-off and shorter iterations.
struct MatParams {
  double rho, k0, kl, p0, pl, epsl, rs, rp, eft, efc, visc, tau, xi0, bfac, ps, eta, g;
  std::int32_t n, stretched;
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
    const double* hist = t.hist;
    double& p = t.p;
    const double qt = t.qt, k = t.k, pc = t.pc, x = t.x;

    const double pt = c.ps * (1.0 - t.dcDmg) * (1.0 - hist[5]);
    const double lode = cc::lodeFactor(t.s, t.ss, 1.0 - t.dcDmg);
    const double pmax = c.xi0 * pc;
    const double qy = cc::meridianStrength(t, pmax, pt, c.eta, lode);
    const double ef = cc::tensionFailureStrain(t, c.eft, c.efc);
    auto crush = [&](double amount) {
      if (c.efc > 0.0) t.dcDmg += amount / c.efc;
    };

    bool bounded = true;
    if (p < pmax || x >= 1.0) {
      if (qt <= qy) {
        t.lastRate = 0.0;
        t.yield = qy;
      } else {
        double lrate = 0.0;
        const double qs = cc::rateStrength(qt, qy, g, dt, (1.0 - t.dcDmg) * c.rs, 1.0, 1.0, lrate, 30);
        const double dl = cc::dilatantShearReturn(t, qs, lrate, c.eta, c.xi0, c.bfac, g);
        // Tensile damage grows whatever the pressure; a point left in tension
        // keeps its pressure.
        if (t.dcDmg < 1.0) {
          if (ef > 0.0) t.dtDmg += dl / ef;
          if (p <= 0.0)
            bounded = false;
          else
            crush(dl);
        } else if (p > 0.0) {
          crush(dl);
        }
      }
      t.epv = t.epv < c.epsl ? t.epv : c.epsl;
    } else {
      const double p0ax = (1.0 - c.xi0) * pc > 1e-10 ? (1.0 - c.xi0) * pc : 1e-10, q0ax = qy > 1e-10 ? qy : 1e-10;
      const double fcap = ((p - pmax) / p0ax) * ((p - pmax) / p0ax) + (qt / q0ax) * (qt / q0ax);
      if (fcap <= 1.0) {
        t.yield = qy;
      } else {
        const cc::CapResult cr =
            cc::capReturn(p, qt, pmax, p0ax, q0ax, fcap, k, x, pc, law, c.stretched != 0, c.rs * (1.0 - t.dcDmg),
                          c.rp * (1.0 - t.dcDmg), 1.0, 1.0, lode, c.eta, g, dt, 20);
        p = cr.p;
        t.yield = cr.qax;
        t.lastRate = cr.ld;
        if (cr.dec > 0.0) {
          t.compaction += cr.dec;
          crush(cr.dec);
          double xn = c.epsl > 0.0 ? t.compaction / c.epsl : 1.0;
          xn = xn < 1.0 ? xn : 1.0;
          const double kn = c.k0 * (1.0 - xn) + c.kl * xn;
          if (kn > 0.0) t.epv = t.ev - cr.p / kn;
        }
        if (qt != 0.0) {
          const double f = cr.q / qt;
          for (double& si : t.s) si *= f;
        }
        t.devPlastic += cr.dgam / g;
        crush(cr.dgam / g);
      }
    }
    if (bounded && t.dcDmg == 1.0 && p <= c.ps) p = c.ps;

    cc::assemble(t, dt);
    const double decay = cc::filteredRate(t, c.visc, c.tau, dt);
    cc::writeBack(a, t, 2.0, decay);
  }
};

MatProperties getProp() { return cc::properties(); }

bool supports(const double*) { return true; }

void runMat(MatArray a, MatParam p, gpu::rt::Stream stream) {
  if (!cc::launchable(p, 19)) return;
  const double* P = a.matParams;
  // Input has stored r_p (1 when given as 0), xi, p_s and eta; slot 24
  // exactly 1 selects the stretched cap return.
  MatParams c{};
  c.rho = P[0], c.k0 = P[6], c.kl = P[7], c.p0 = P[8], c.pl = P[9], c.epsl = P[10], c.rs = P[14], c.rp = P[15];
  c.eft = P[16], c.efc = P[17], c.visc = P[18], c.tau = P[19], c.xi0 = P[20], c.bfac = P[21], c.ps = P[30];
  c.eta = P[31], c.g = P[196], c.n = gpu::nint(P[11]), c.stretched = P[23] == 1.0 ? 1 : 0, c.dt = p.dt;
  cc::launchPoints(kernel{c, cc::pointsOf(a, p)}, p, stream);
  __checkMsg("kernel", __FILE__, __LINE__);
}

}  // namespace material::concrete_legacy
