#include <cmath>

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

int nint(double x) { return static_cast<int>(std::floor(x + 0.5)); }

}  // namespace

namespace cc = material::concrete_common;

struct kernel {
  MatParams c;
  const std::int32_t* erosion;
  double* stress;
  const double* strain;
  const double* strainInc;
  double* sv;
  double* bulk;
  double* aux;
  std::int32_t nsv;
  std::uint64_t q, n;

  KORVANE_HD void operator()(const gpu::Index& idx) const {
    const std::uint64_t i = idx.globalX();
    if (i >= n || erosion[i / q] > 0) return;
    double* hist = sv + static_cast<std::uint64_t>(nsv) * i;
    double* sig = stress + 6 * i;
    const double* eps = strain + 6 * i;
    const double* deps = strainInc + 6 * i;
    const double dt = c.dt, g = c.g;
    // The viscous overstress of the last step off the trial stress.
    for (int k = 0; k < 6; ++k) sig[k] -= c.visc * hist[12 + k];
    const double dvol = deps[0] + deps[1] + deps[2];
    const double h = hist[11];
    const double qbv = cc::bulkViscosity(dvol, dt, c.rho, h, c.k0);

    double devPlastic = hist[0], compaction = hist[1], dtDmg = hist[2], dcDmg = hist[3], epv = hist[4];
    double lastRate = hist[6], yield = hist[18];
    double x = c.epsl > 0.0 ? compaction / c.epsl : 1.0;
    x = x < 1.0 ? x : 1.0;
    const double k = c.k0 * (1.0 - x) + c.kl * x;
    const cc::CapLaw law{c.p0, c.pl, c.epsl, c.n};
    const double pc = c.n != 0 ? c.p0 + (c.pl - c.p0) * std::pow(x, c.n) : c.p0 * (1.0 - x) + c.pl * x;

    const double ev = -(eps[0] + eps[1] + eps[2]);
    double p = k * (ev - epv);
    const double mOld = (sig[0] + sig[1] + sig[2]) / 3.0;
    const double dm = dvol / 3.0;
    double s[6] = {sig[0] - mOld + 2.0 * g * (deps[0] - dm), sig[1] - mOld + 2.0 * g * (deps[1] - dm),
                   sig[2] - mOld + 2.0 * g * (deps[2] - dm), sig[3] + g * deps[3],
                   sig[4] + g * deps[4], sig[5] + g * deps[5]};
    const double ss = s[0] * s[0] + s[1] * s[1] + s[2] * s[2] + 2.0 * (s[3] * s[3] + s[4] * s[4] + s[5] * s[5]);
    const double qt = std::sqrt(1.5 * ss);

    const double pt = c.cut == 1 && dtDmg == 1.0 ? 0.0 : c.ps * (1.0 - dcDmg) * (1.0 - hist[5]);
    const double lode = cc::lodeFactor(s, ss, (1.0 - c.gamma) * (1.0 - dcDmg));
    const double pmax = c.xi0 * pc;
    double qy = ((p < pmax ? p : pmax) - pt) * c.eta * lode;
    qy = qy > 0.0 ? qy : 0.0;
    const double ef = p > 0.0 && pc != 0.0 ? c.eft + (p / pc) * (c.efc - c.eft) : c.eft;

    bool bounded = true;
    if (p < pmax || x >= 1.0) {
      if (qt <= qy) {
        lastRate = 0.0;
        yield = qy;
      } else {
        double lrate = 0.0;
        const double qs = cc::rateStrength(qt, qy, g, dt, (1.0 - dcDmg) * c.r, c.edot0, c.kexp, lrate);
        double beta0 = 0.0;
        if (p > 0.0) {
          const double b = qt / (c.eta * p);
          beta0 = qs != 0.0 ? (b < 1.0 ? b : 1.0) : 0.0;
        } else {
          beta0 = epv > hist[8] ? 1.0 : 0.0;
        }
        double ratio = 1.0;
        if (pmax != 0.0) {
          ratio = p / pmax;
          ratio = ratio < 0.0 ? 0.0 : (ratio > 1.0 ? 1.0 : ratio);
        }
        const double beta = (1.0 - ratio) * c.bfac * beta0;
        const double dl = (qt - qs) / (c.eta * beta * k + 3.0 * g);
        const double dv = beta * dl * c.eta;
        p += k * dv;
        epv -= dv;
        double f = 1.0 - 3.0 * g * dl / qt;
        f = f > 0.0 ? f : 0.0;
        for (double& si : s) si *= f;
        devPlastic += dl;
        lastRate = lrate;
        yield = qs;
        if (dcDmg < 1.0 && p <= 0.0) {
          if (ef > 0.0) dtDmg += dl / ef;
          if (c.cut == 1 && p < pt) {
            if (c.k0 > 0.0 && ef > 0.0) dtDmg += (pt - p) / c.k0 / ef;
            p = pt;
            bounded = false;
          }
        } else if (p > 0.0) {
          if (c.efc > 0.0) dcDmg += dl / c.efc;
        }
      }
    } else {
      const double p0ax = (1.0 - c.xi0) * pc > 1e-10 ? (1.0 - c.xi0) * pc : 1e-10, q0ax = qy > 1e-10 ? qy : 1e-10;
      const double fcap = ((p - pmax) / p0ax) * ((p - pmax) / p0ax) + (qt / q0ax) * (qt / q0ax);
      if (fcap <= 1.0) {
        yield = qy;
      } else {
        const cc::CapResult cr = cc::capReturn(p, qt, pmax, p0ax, q0ax, fcap, k, x, pc, law, c.associated == 1, c.r,
                                               c.kexp, c.edot0, lode, c.eta, dcDmg, g, dt);
        p = cr.p;
        yield = cr.qax;
        lastRate = cr.ld;
        if (cr.dec > 0.0) {
          compaction += cr.dec;
          epv = ev - cr.p / k;
          if (c.efc > 0.0) dcDmg += cr.dec / c.efc;
        }
        if (qt != 0.0) {
          const double f = cr.q / qt;
          for (double& si : s) si *= f;
        }
        devPlastic += cr.dgam / g;
        if (c.efc > 0.0) dcDmg += cr.dgam / g / c.efc;
      }
    }
    if (bounded) {
      if (c.cut == 1 && p < pt) {
        if (c.k0 > 0.0 && ef > 0.0) dtDmg += (pt - p) / c.k0 / ef;
        p = pt;
      }
      if (dcDmg == 1.0 && p <= c.ps) p = c.ps;
    }

    for (int j = 0; j < 3; ++j) sig[j] = s[j] - p;
    for (int j = 3; j < 6; ++j) sig[j] = s[j];
    if (dt > 1e-20) {
      for (int j = 0; j < 3; ++j) sig[j] -= qbv;
      hist[10] = qbv;
    }
    if (c.cut == 1 && dtDmg >= 1.0) {
      const double mean = (sig[0] + sig[1] + sig[2]) / 3.0;
      if (mean > 0.0)
        for (int j = 0; j < 3; ++j) sig[j] -= mean;
      dtDmg = 1.0;
    }
    // Filtered strain rate (tensor shears) of the viscous overstress.
    double decay = 0.0;
    if (dt > 1e-20) {
      const double phi = c.tau > 0.0 ? std::exp(-dt / c.tau) : 0.0, wgt = 1.0 - phi;
      decay = phi;
      for (int j = 0; j < 3; ++j) hist[12 + j] = wgt * deps[j] / dt + phi * hist[12 + j];
      for (int j = 3; j < 6; ++j) hist[12 + j] = wgt * 0.5 * deps[j] / dt + phi * hist[12 + j];
    }
    for (int j = 0; j < 6; ++j) sig[j] += c.visc * hist[12 + j];

    epv = epv < c.epsl ? epv : c.epsl;
    hist[0] = devPlastic;
    hist[1] = compaction;
    hist[2] = dtDmg < 2.0 ? dtDmg : 2.0;
    hist[3] = dcDmg < 1.0 ? dcDmg : 1.0;
    hist[4] = epv;
    hist[6] = lastRate;
    hist[7] = hist[2] > hist[3] ? hist[2] : hist[3];
    hist[8] = hist[8] > epv ? hist[8] : epv;
    hist[9] = devPlastic + compaction;
    hist[18] = yield;
    bulk[i] = k;
    aux[i] = decay;
  }
};

MatProperties getProp() {
  MatProperties p;
  p.stiffnessMode = 34;
  return p;
}

bool supports(const double*) { return true; }

void runMat(MatArray a, MatParam p, gpu::rt::Stream stream) {
  if (p.numStateVariables < 19) {
    __gpuErrorCheck(gpu::rt::errorInvalidValue, __FILE__, __LINE__);
    return;
  }
  if (p.pointCount == 0 || p.ipPerElement == 0) return;
  const double* P = a.matParams;
  // Input and start-up have stored xi, p_s, eta and the reference rate.
  const MatParams c{P[0],  P[6],  P[7],  P[8],  P[9],  P[10], P[14],       P[15],       P[16],       P[17],
                    P[18], P[19], P[20], P[21], P[23] != 0.0 ? P[23] : 1.0, P[25],      P[30],       P[31],
                    P[196], nint(P[11]), nint(P[24]), nint(P[26]), p.dt};
  gpu::launch(kernel{c, a.elementErosion, a.stress, a.strain, a.strainIncrement, a.stateVariables, a.bulkModulus,
                     a.stiffnessAux, p.numStateVariables, p.ipPerElement, p.pointCount},
              gpu::Dim{static_cast<unsigned>((p.pointCount + 191) / 192), 1}, gpu::Dim{192, 1}, stream);
  __checkMsg("kernel", __FILE__, __LINE__);
}

}  // namespace material::concrete
