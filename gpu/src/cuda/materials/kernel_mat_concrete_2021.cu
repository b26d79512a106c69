#include <cmath>

#include "gpu/device_math.h"
#include "gpu/gpu_error.h"
#include "gpu/kernel.h"
#include "gpu/material_models.h"
#include "concrete.h"

namespace material::concrete_2021 {

struct MatParams {
  double rho, k0, kl, p0, pl, epsl, fc, ft, smax, ep, xi0, bulking, r, s, cdev, cvol, v, xiym, eut, euc, gt, gc, efc,
      ps, eta, edot0, g;
  std::int32_t n, split, associated;
  double dt;
};

namespace {

}  // namespace

namespace cc = material::concrete_common;

// Ultimate plastic strain for the pressure ratio w.
KORVANE_HD inline double ultimateStrain(const MatParams& c, double w) {
  if (w < 1.0) return c.eut * (1.0 - w) + c.euc * w;
  if (w < 2.0) {
    const double d = w - 1.0;
    return c.euc + (d - 0.5 * d * d) * (c.euc - c.eut);
  }
  return 1.5 * c.euc - 0.5 * c.eut;
}

// Compressive damage growth for a plastic strain increment.
KORVANE_HD inline double crushIncrement(const MatParams& c, double dl, double eu) {
  const double span = c.efc - eu;
  return span > 0.0 ? dl / span : 0.0;
}

struct kernel {
  MatParams c;
  cc::Points a;

  KORVANE_HD void operator()(const gpu::Index& idx) const {
    const double dt = c.dt, g = c.g;
    const bool timed = dt > 1e-20;
    // States 12..17 hold the viscous overstress itself.
    cc::Trial t;
    if (!cc::begin(a, idx.globalX(), t, 1.0, cc::Compaction{c.rho, c.k0, c.kl, cc::CapLaw{c.p0, c.pl, c.epsl, c.n}},
                   g, dt))
      return;
    double* hist = t.hist;
    double* stressOut = t.sig;
    const double* deps = t.deps;
    const double dvol = t.dvol, dm = dvol / 3.0, h = hist[11], ev = t.ev, k = t.k, pc = t.pc, x = t.x, qt = t.qt;
    double& p = t.p;
    double* s = t.s;
    double &devPlastic = t.devPlastic, &compaction = t.compaction, &dtDmg = t.dtDmg, &dcDmg = t.dcDmg,
           &epv = t.epv, &lastRate = t.lastRate, &yield = t.yield;
    double khat = hist[19];

    const double pt = (1.0 - dcDmg) * (1.0 - dtDmg) * (1.0 - hist[5]) * c.ps;
    const double pmax = c.xi0 * pc;
    double weight = 0.0;
    if (p < pmax) {
      const double z = (p - c.ps > 0.0 ? p - c.ps : 0.0) / (pmax - c.ps);
      weight = c.ep * (1.0 - z) * (1.0 - z) * (1.0 - dcDmg * dcDmg);
    }
    const double lode = cc::lodeFactor(s, t.ss, weight);
    const double hk = (1.0 - khat) * c.xiym + khat;
    const double m = hk * c.eta * lode;
    double omega = (3.0 * p + c.ft) / (c.ft + c.fc);
    omega = omega > 0.0 ? omega : 0.0;
    const double eu = ultimateStrain(c, omega);
    const double third = c.fc / 3.0;
    double qy = 0.0, slope = 0.0;
    if (p < third) {
      qy = (p - pt) * m > 1e-4 * c.ft ? (p - pt) * m : 1e-4 * c.ft;
      slope = m;
    } else {
      const double pb = p < pmax ? p : pmax;
      qy = m * ((pb - pt) - (pb - third) * (pb - third) / (2.0 * (pmax - third)));
      slope = m * (pmax - pb) / (pmax - third);
    }
    const double qy0 = qy;
    if (c.smax * c.fc < qy) {
      qy = c.smax * c.fc;
      slope = 0.0;
    }

    const double rateScale = (1.0 - dtDmg) * (1.0 - dcDmg) * c.r;
    if (p < pmax || x >= 1.0) {
      if (qt <= qy) {
        lastRate = 0.0;
        yield = qy;
      } else {
        double lrate = 0.0;
        const double qs = cc::rateStrength(qt, qy, g, dt, rateScale, c.edot0, c.s, lrate);
        double beta = 0.0;
        if (c.bulking > 0.0 && slope > 0.0) {
          const double b = qt / (slope * p), lim = 1.0 / slope;
          beta = p <= 0.0 ? 1.0 : (b < lim ? b : lim);
        }
        beta *= (1.0 - x) * c.bulking;
        const double dl = (qt - qs) / (c.eta * beta * k + 3.0 * g);
        const double dv = beta * dl * slope;
        p += k * dv;
        epv = epv - dv < c.epsl ? epv - dv : c.epsl;
        double f = 1.0 - 3.0 * g * dl / qt;
        f = f > 0.0 ? f : 0.0;
        for (int j = 0; j < 6; ++j) s[j] *= f;
        devPlastic += dl;
        lastRate = lrate;
        yield = qs;
        if (khat < 1.0) {
          khat = eu > 0.0 ? (khat + dl / eu < 1.0 ? khat + dl / eu : 1.0) : 1.0;
        } else {
          const double gf = (1.0 - omega) * c.gt + omega * c.gc;
          if (dcDmg < 1.0 && gf > 0.0) dtDmg += dl * (qy0 > c.ft ? qy0 : c.ft) * h / (2.0 * gf);
          if (p > 0.0) dcDmg += crushIncrement(c, dl, eu);
        }
      }
    } else {
      const double p0ax = (1.0 - c.xi0) * pc > 1e-10 ? (1.0 - c.xi0) * pc : 1e-10, q0ax = qy > 1e-10 ? qy : 1e-10;
      const double fcap = ((p - pmax) / p0ax) * ((p - pmax) / p0ax) + (qt / q0ax) * (qt / q0ax);
      if (fcap <= 1.0) {
        yield = qy;
      } else {
        const cc::CapResult cr =
            cc::capReturn(p, qt, pmax, p0ax, q0ax, fcap, k, x, pc, cc::CapLaw{c.p0, c.pl, c.epsl, c.n},
                          c.associated == 1, (1.0 - dcDmg) * c.r, c.r, c.s, c.edot0, lode, c.eta, g, dt);
        p = cr.p;
        yield = cr.qax;
        lastRate = cr.ld;
        if (cr.dec > 0.0) {
          compaction += cr.dec;
          const double xn = compaction / c.epsl < 1.0 ? compaction / c.epsl : 1.0;
          dcDmg += crushIncrement(c, cr.dec, eu);
          epv = ev - cr.p / (c.k0 * (1.0 - xn) + c.kl * xn);
        }
        if (qt != 0.0) {
          const double f = cr.q / qt;
          for (int j = 0; j < 6; ++j) s[j] *= f;
        }
        devPlastic += cr.dgam / g;
        dcDmg += crushIncrement(c, cr.dgam / g, eu);
      }
    }

    if (c.split == 0) p = p > pt ? p : pt;
    if ((dcDmg < 1.0 ? dcDmg : 1.0) == 1.0) p = p > c.ps ? p : c.ps;
    cc::assemble(t, dt);
    if (c.split == 0 && dtDmg >= 1.0) {
      const double mean = (stressOut[0] + stressOut[1] + stressOut[2]) / 3.0;
      if (mean > 0.0)
        for (int j = 0; j < 3; ++j) stressOut[j] -= mean;
      dtDmg = 1.0;
    }
    const double dtn = dtDmg < 1.0 ? dtDmg : 1.0, dcn = dcDmg < 1.0 ? dcDmg : 1.0;
    // Viscous overstress of the deviatoric and the compressive rates.
    if (c.cdev + c.cvol > 0.0 && timed && c.edot0 > 0.0) {
      const double de[6] = {deps[0] - dm, deps[1] - dm, deps[2] - dm, 0.5 * deps[3], 0.5 * deps[4], 0.5 * deps[5]};
      const double deq = 0.816497 * std::sqrt(de[0] * de[0] + de[1] * de[1] + de[2] * de[2] +
                                             2.0 * (de[3] * de[3] + de[4] * de[4] + de[5] * de[5]));
      double vs[6] = {0.0, 0.0, 0.0, 0.0, 0.0, 0.0};
      if (deq > 0.0) {
        const double f =
            (std::pow(deq / (c.edot0 * dt) + 1.0, c.v) - 1.0) * (1.0 - dtn) * c.cdev * (1.0 - dcn) / deq;
        for (int j = 0; j < 6; ++j) vs[j] = f * de[j];
      }
      if (dvol < 0.0) {
        const double pv =
            (std::pow(std::fabs(dvol) / (c.edot0 * dt) + 1.0, c.v) - 1.0) * (1.0 - dtn) * c.cvol * (1.0 - dcn);
        for (int j = 0; j < 3; ++j) vs[j] -= pv;
      }
      for (int j = 0; j < 6; ++j) {
        stressOut[j] += vs[j];
        hist[12 + j] = vs[j];
      }
    }
    cc::writeBack(a, t, 1.0, 0.0);
    hist[19] = khat;
  }
};

MatProperties getProp() { return cc::properties(); }

bool supports(const double*) { return true; }

void runMat(MatArray a, MatParam p, gpu::rt::Stream stream) {
  if (!cc::launchable(p, 20)) return;
  const double* P = a.matParams;
  // Input has stored 1/e - 1, the defaults and the apex pressure and slope
  // of the failure surface.
  MatParams c{};
  c.rho = P[0], c.k0 = P[6], c.kl = P[7], c.p0 = P[8], c.pl = P[9], c.epsl = P[10], c.fc = P[13], c.ft = P[12];
  c.smax = P[14], c.ep = P[15], c.xi0 = P[16], c.bulking = P[17], c.r = P[18], c.s = P[19], c.cdev = P[20];
  c.cvol = P[21], c.v = P[22], c.xiym = P[23], c.eut = P[24], c.euc = P[25], c.gt = P[26], c.gc = P[27];
  c.efc = P[28], c.ps = P[31], c.eta = P[32], c.edot0 = P[33], c.g = P[196];
  c.n = gpu::nint(P[11]), c.split = gpu::nint(P[29]), c.associated = gpu::nint(P[30]), c.dt = p.dt;
  cc::launchPoints(kernel{c, cc::pointsOf(a, p)}, p, stream);
  __checkMsg("kernel", __FILE__, __LINE__);
}

}  // namespace material::concrete_2021
