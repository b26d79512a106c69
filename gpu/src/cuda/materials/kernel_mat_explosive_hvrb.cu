// HVRB explosive (type 72) on the GPU: history-variable reactive burn from
// an ignition pressure; a two-segment Mie-Gruneisen solid (elastic-plastic
// until the reaction starts) and JWL products, optionally held at one
// pressure by a bounded Newton closure on the phase volumes. The CPU path
// has no update for this type.
#include <cmath>

#include "gpu/gpu_error.h"
#include "gpu/kernel.h"
#include "gpu/material_device.h"
#include "gpu/material_models.h"

namespace material::explosive_hvrb {

struct MatParams {
  double rho0, sigy0, Q, C, c0, s0, c1, s1, Gamma, A, B, R1, R2, omega, e0, closure, qfac, pI, pR, Z, M, X, tauR, G,
      K, dt, t;
};

namespace {

KORVANE_HD inline double mx(double a, double b) { return a < b ? b : a; }

// Pressure and tangent bulk modulus of one phase.
struct PhaseState {
  double p, k;
};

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

  // Mie-Gruneisen solid at relative volume v and energy density e; eH is the
  // Hugoniot (or cold) energy density.
  KORVANE_HD PhaseState solid(double v, double e, double& eH) const {
    if (!(c.c0 > 0.0)) {
      const double lv = std::log(v);
      eH = c.K * lv * lv / 2.0;
      return {-c.K * lv, c.K};
    }
    const double eta = 1.0 - v;
    double pH, dpH;
    if (eta > 0.0) {
      double cs = c.c0, ss = c.s0;
      if (c.c1 > 0.0 && std::fabs(c.s0 - c.s1) > 1e-30) {
        const double ux = (c.c1 - c.c0) / (c.s0 - c.s1);
        if (ux > 0.0 && ux / (ux * c.s0 + c.c0) <= eta) cs = c.c1, ss = c.s1;
      }
      const double d = mx(1.0 - ss * eta, 1e-12);
      pH = c.rho0 * cs * cs * eta / (d * d);
      dpH = (1.0 + ss * eta) * c.rho0 * cs * cs / (d * d * d);
      eH = eta * pH / (2.0 * mx(1.0 - eta, 1e-12));
    } else {
      pH = eta * c.rho0 * c.c0 * c.c0;
      dpH = c.rho0 * c.c0 * c.c0;
      eH = eta * pH / (2.0 * v);
    }
    const double p = pH + c.Gamma * (e - eH);
    const double k = v * (dpH - (c.Gamma / 2.0) * ((eta * dpH + pH) / v + eta * pH / (v * v))) + c.Gamma * (e + p);
    return {p, k};
  }

  // JWL products at relative volume v and energy density e.
  KORVANE_HD PhaseState products(double v, double e) const {
    const double x1 = std::exp(-c.R1 * v), x2 = std::exp(-c.R2 * v);
    const double p = c.A * (1.0 - c.omega / (c.R1 * v)) * x1 + c.B * (1.0 - c.omega / (c.R2 * v)) * x2 + c.omega * e;
    const double k = c.A * ((c.R1 - c.omega / v) - c.omega / (v * v * c.R1)) * x1 +
                     c.B * ((c.R2 - c.omega / v) - c.omega / (v * v * c.R2)) * x2 + c.omega * (e + p);
    return {p, mx(0.0, k)};
  }

  KORVANE_HD double yield(double x) const { return c.sigy0 + c.Q * (1.0 - std::exp(-c.C * x)); }

  // Phase volumes and energy densities of the step, their pressures and
  // moduli, and the mixture's pressure and modulus.
  struct Mix {
    double vs, vg, es, eg, eH;
    PhaseState ps, pg;
  };

  // Phase volumes at the new relative volume j: scaled onto j when the
  // closure keeps them apart.
  KORVANE_HD void ontoVolume(Mix& m, double lam, double j, bool on) const {
    if (!(lam > 0.0 && lam < 1.0 && on)) return;
    const double vm = (1.0 - lam) * m.vs + lam * m.vg;
    if (vm > 0.0 && std::fabs(vm - j) > mx(j, 1.0) * 1e-10) {
      const double f = j / vm;
      m.vs *= f, m.vg *= f, m.es /= f, m.eg /= f;
    }
  }

  // Newton closure driving both phases to one pressure at the mixture volume
  // (50 evaluations at most); the last evaluation is at the final volumes.
  KORVANE_HD void closure(Mix& m, double lam, bool on) const {
    for (int k = 0; k < 50; ++k) {
      m.ps = solid(m.vs, m.es, m.eH);
      m.pg = products(m.vg, m.eg);
      const double sum = std::fabs(m.ps.p) + std::fabs(m.pg.p);
      if (!(lam > 0.01 && lam < 0.99 && on && sum > 0.0 && std::fabs(m.ps.p - m.pg.p) / sum > 0.05) || k == 49)
        return;
      const double w = (1.0 - lam) / lam;
      const double d = (m.ps.k - c.Gamma * m.ps.p) / m.vs + w * (m.pg.k - c.omega * m.pg.p) / m.vg;
      if (!(d > 0.0)) return;
      double dvs = mx((m.ps.p - m.pg.p) / d, -0.02), dvg = -w * dvs;
      if (std::fabs(dvg) > 0.05) {
        dvg = dvg > 0.0 ? 0.05 : -0.05;
        dvs = -(lam / (1.0 - lam)) * dvg;
      }
      if (!(m.vs + dvs > 0.0) || !(m.vg + dvg > 0.0)) return;
      m.es *= m.vs / (m.vs + dvs);
      m.eg *= m.vg / (m.vg + dvg);
      m.vs += dvs, m.vg += dvg;
    }
  }

  KORVANE_HD double mixture(const Mix& m, double lam, double j, bool on, double& km) const {
    const double p = (1.0 - lam) * m.ps.p + lam * m.pg.p;
    const double den = (1.0 - lam) * m.vs / m.ps.k + lam * m.vg / m.pg.k;
    if (m.ps.k > 0.0 && m.pg.k > 0.0 && lam > 0.01 && lam < 0.99 && on && den > 0.0) km = j / den;
    else km = (1.0 - lam) * m.ps.k + lam * m.pg.k;
    return p;
  }

  KORVANE_HD void operator()(const gpu::Index& idx) const {
    const std::uint64_t i = idx.globalX();
    if (i >= n || erosion[i / q] > 0) return;
    double* h = sv + static_cast<std::uint64_t>(nsv) * i;
    double* sig = stress + 6 * i;
    const double* eps = strain + 6 * i;
    const double* de = strainInc + 6 * i;
    const double dv = de[0] + de[1] + de[2];
    const double j = std::exp(eps[0] + eps[1] + eps[2]);
    const bool on = c.closure != 0.0;
    double lam = h[3];
    const bool valid = lam > 0.0 && lam < 1.0 && on && h[16] > 0.0 && h[17] > 0.0;
    Mix m{};
    m.es = h[14], m.eg = h[15];
    // First half of the energy update at the old volumes.
    {
      const double vs = valid ? h[16] : j / std::exp(dv), vg = valid ? h[17] : j / std::exp(dv);
      double eH = 0.0;
      const double ps = lam < 1.0 ? solid(vs, m.es, eH).p : 0.0;
      const double pg = lam > 0.0 ? products(vg, m.eg).p : 0.0;
      m.es -= dv * (m.es + ps) / 2.0;
      m.eg -= dv * (m.eg + pg) / 2.0;
    }
    // New volumes, then the closure.
    if (valid) {
      m.vs = h[16] * std::exp(dv), m.vg = h[17] * std::exp(dv);
    } else {
      m.vs = m.vg = j;
    }
    if (!(on && m.vs > 0.0 && m.vg > 0.0)) m.vs = m.vg = j;
    ontoVolume(m, lam, j, on);
    closure(m, lam, on);
    double km = 0.0;
    double p = mixture(m, lam, j, on, km);
    double cold = lam < 1.0 ? (1.0 - lam) * (m.vs / j) * m.eH : 0.0;
    // Deviatoric stress: elastic-plastic solid until the reaction starts.
    double s[6] = {0, 0, 0, 0, 0, 0};
    double epsp = h[0];
    if (lam == 0.0) {
      const double mean = (sig[0] + sig[1] + sig[2]) / 3.0, dm = dv / 3.0;
      for (int k = 0; k < 3; ++k) s[k] = sig[k] - mean + 2.0 * c.G * (de[k] - dm);
      for (int k = 3; k < 6; ++k) s[k] = sig[k] + c.G * de[k];
      double qe = device::mises(s);
      const double sy = yield(epsp);
      if (qe > 1.00001 * sy) {
        const double d = qe - sy, d0 = d / (3.0 * c.G), grow = d + yield(epsp + d0) - sy;
        const double f = d / (grow > 0.5 * d ? grow : 0.5 * d);
        const double q1 = qe - f * d;
        for (double& x : s) x *= q1 / qe;
        epsp += f * d0;
        h[12] += f * d0 * j * h[10] * q1;
        qe = q1;
      }
      cold += c.G > 0.0 ? qe * qe / (6.0 * c.G) : 0.0;
    }
    // Reaction from the history variable.
    if (lam < 1.0 && p > c.pI) {
      h[13] += std::pow((p - c.pI) / c.pR, c.Z) * c.dt / c.tauR;
      double lam1 = 0.0;
      if (c.X != 0.0) {
        const double b = std::pow(h[13], c.M) / c.X;
        lam1 = 1.0 - std::pow(1.0 - (b < 1.0 ? b : 1.0), c.X);
      }
      if (lam1 > 0.9999f) lam1 = 1.0;
      const double dl = lam1 - lam;
      if (dl > 0.0) {
        double vg1 = lam1 == 1.0 ? j : (j - m.vs * (1.0 - lam1)) / lam1;
        if (!(vg1 > 0.0)) vg1 = m.vg;
        m.eg = (dl * c.e0 + m.eg * lam * m.vg + m.es * m.vs * dl) / (lam1 * vg1);
        m.vg = vg1;
        for (double& x : s) x = 0.0;
        if (lam1 < 1.0) ontoVolume(m, lam1, j, on);
        closure(m, lam1, on);
        p = mixture(m, lam1, j, on, km);
        cold = lam1 < 1.0 ? (1.0 - lam1) * (m.vs / j) * m.eH : 0.0;
        lam = lam1;
      }
    }
    // Bulk viscosity, second half of the energy update, stress.
    double qv = 0.0;
    if (c.t != 0.0 && c.dt > 0.0) {
      const double r = dv / c.dt, l = h[5];
      qv = -(r * l * c.rho0) * (0.5 * std::sqrt(mx(0.0, km) / c.rho0) + 8.0 * l * mx(0.0, -r));
      if (c.qfac != 0.0) qv *= c.qfac;
    }
    m.es = m.es - dv * (m.es + m.ps.p) / 2.0 - dv * (h[1] + qv) / 2.0;
    m.eg = m.eg - dv * (m.eg + m.pg.p) / 2.0 - dv * (h[1] + qv) / 2.0;
    for (int k = 0; k < 3; ++k) sig[k] = s[k] - (p + qv);
    for (int k = 3; k < 6; ++k) sig[k] = s[k];
    bulk[i] = 1.2 * km;
    const double e = (1.0 - lam) * (m.vs / j) * m.es + lam * (m.vg / j) * m.eg;
    h[0] = epsp;
    h[1] = qv;
    h[2] = c.rho0 / j;
    h[3] = lam;
    h[6] = e;
    h[7] = cold;
    h[8] = h[10] * (1.0 - lam) * c.e0;
    h[9] = p;
    h[11] = j * h[10] * e;
    h[14] = m.es, h[15] = m.eg, h[16] = m.vs, h[17] = m.vg;
  }
};

MatProperties getProp() {
  MatProperties p;
  p.stiffnessMode = 32;
  return p;
}

bool supports(const double*) { return true; }

void runMat(MatArray a, MatParam p, gpu::rt::Stream stream) {
  if (p.numStateVariables < 18) {
    __gpuErrorCheck(gpu::rt::errorInvalidValue, __FILE__, __LINE__);
    return;
  }
  if (p.pointCount == 0 || p.ipPerElement == 0) return;
  const double* P = a.matParams;
  MatParams c{};
  c.rho0 = P[0], c.sigy0 = P[6], c.Q = P[7], c.C = P[8], c.c0 = P[9], c.s0 = P[10], c.c1 = P[11], c.s1 = P[12];
  c.Gamma = P[13], c.A = P[14], c.B = P[15], c.R1 = P[16], c.R2 = P[17], c.omega = P[18], c.e0 = P[19];
  c.closure = P[20], c.qfac = P[21], c.pI = P[22], c.pR = P[23], c.Z = P[24], c.M = P[25], c.X = P[26];
  c.tauR = P[27], c.G = P[196], c.K = P[197], c.dt = p.dt, c.t = p.time;
  gpu::launch(kernel{c, a.elementErosion, a.stress, a.strain, a.strainIncrement, a.stateVariables, a.bulkModulus,
                     p.numStateVariables, p.ipPerElement, p.pointCount},
              gpu::Dim{static_cast<unsigned>((p.pointCount + 255) / 256), 1}, gpu::Dim{256, 1}, stream);
  __checkMsg("kernel", __FILE__, __LINE__);
}

}  // namespace material::explosive_hvrb
