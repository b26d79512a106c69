#pragma once

// MM concrete on smoothed particles: a pressure-dependent shear strength
// with a Lode-angle factor, hardening to a peak, an elliptic compaction cap
// that moves with the compaction curve, a strength increase with the plastic
// strain rate from two curves, dilatancy, and tensile, shear-softening and
// compaction damage. State slots of a particle (stride S):
//   0 effective plastic strain (slot 17 + slot 18)   1 equivalent trial stress
//   2 damage max(Dt, Dc)   4 current strength   5 Dt   6 Dc   7 volumetric strain
//   8 plastic volumetric offset (minus the plastic volumetric strain)
//   9 plastic strain rate of the step   10 elastic energy density of the pressure
//   11 plastic work density   15 hardening fraction   17 deviatoric plastic strain
//   18 compaction strain   19 compaction damage   20 softening damage

#include <cmath>
#include <cstdint>

#include "gpu/particle_materials.h"

namespace particles {
namespace mat_mm_concrete {

struct SphMatParams {
  float rho, K0, KL;
  std::int32_t cmp;  // compaction curve (0-based)
  float ft, fc, xi, lambda, gamma, xiy, xir, u0, r0, psip, psir, umin, rmin, m, bulk, bulkCap;
  std::int32_t src, srt;  // compressive and tensile strength increase curves, -1 for none
  float symin, symax, tensile, X0, XL, epsL, ps, eta, G, dt;
};

KORVANE_HD inline SphMatParams fromProps(const double* p, float dt) {
  SphMatParams c{};
  auto F = [&](int k) { return static_cast<float>(p[k]); };
  c.rho = F(0), c.K0 = F(6), c.KL = F(7), c.cmp = gpu::nint(p[8]) - 1;
  c.ft = F(9), c.fc = F(10), c.xi = F(11), c.lambda = F(12), c.gamma = F(13), c.xiy = F(14), c.xir = F(15);
  c.u0 = F(16), c.r0 = F(17), c.psip = F(18), c.psir = F(19), c.umin = F(20), c.rmin = F(21), c.m = F(22);
  c.bulk = F(23), c.bulkCap = F(24), c.src = gpu::nint(p[25]) - 1, c.srt = gpu::nint(p[26]) - 1;
  c.symin = F(28), c.symax = F(29), c.tensile = F(34);
  c.X0 = F(36), c.XL = F(37), c.epsL = F(38), c.ps = F(39), c.eta = F(40), c.G = F(196);
  c.dt = dt;
  return c;
}

KORVANE_HD inline float clamp01(float x) { return x < 0.0f ? 0.0f : (x > 1.0f ? 1.0f : x); }

// Lode-angle factor of a stress: 1 on the tensile meridian, 2 - gamma on the
// compressive one.
KORVANE_HD inline float lodeFactor(const float* s, float gamma) {
  if (gamma == 1.0f) return 1.0f;
  const double I1 = static_cast<double>(s[0]) + s[1] + s[2];
  const double I2 = static_cast<double>(s[0]) * s[1] + static_cast<double>(s[1]) * s[2] +
                    static_cast<double>(s[0]) * s[2] - static_cast<double>(s[3]) * s[3] -
                    static_cast<double>(s[4]) * s[4] - static_cast<double>(s[5]) * s[5];
  const double I3 = s[0] * (static_cast<double>(s[1]) * s[2] - static_cast<double>(s[4]) * s[4]) -
                    s[3] * (static_cast<double>(s[3]) * s[2] - static_cast<double>(s[4]) * s[5]) +
                    s[5] * (static_cast<double>(s[3]) * s[4] - static_cast<double>(s[1]) * s[5]);
  const double d01 = static_cast<double>(s[0]) - s[1], d12 = static_cast<double>(s[1]) - s[2],
               d20 = static_cast<double>(s[2]) - s[0];
  const double J2 = (d01 * d01 + d12 * d12 + d20 * d20 +
                     6.0 * (static_cast<double>(s[3]) * s[3] + static_cast<double>(s[4]) * s[4] +
                            static_cast<double>(s[5]) * s[5])) /
                    6.0;
  double A = I1 / 3.0, B = A, C = A;
  if (J2 > 0.0) {
    const double R = 2.0 * std::sqrt(J2 / 3.0);
    const double Q = I1 * I1 * I1 / 27.0 - I1 * I2 / 6.0 + I3 / 2.0;
    double q = Q / std::pow(J2 / 3.0, 1.5);
    q = q > 1.0 ? 1.0 : (q < -1.0 ? -1.0 : q);
    const double th = std::acos(q) / 3.0, ct = std::cos(th), st = std::sin(th);
    A = I1 / 3.0 + R * ct;
    B = I1 / 3.0 - R / 2.0 * ct + 0.8660254037844386 * R * st;
    C = I1 / 3.0 - R / 2.0 * ct - 0.8660254037844386 * R * st;
  }
  double sum = A * A + B * B + C * C;
  sum = sum > 1e-20 ? sum : 1e-20;
  double c = 2.59807621135332 * A * B * C / std::pow(sum / 2.0, 1.5);
  c = c > 1.0 ? 1.0 : (c < -1.0 ? -1.0 : c);
  const double ct = std::cos(std::acos(c) / 3.0);
  const double N = gamma * ct * (2.0 * ct - 3.0) + ct + gamma;
  return static_cast<float>(gamma + (1.0 - gamma) / N);
}

KORVANE_HD inline void update(const SphMatParams& c, const std::int32_t* ci, const double* cd, const SphPoint& q) {
  // 1. Trial stress (the mean is kept).
  float s[6];
  for (int k = 0; k < 6; ++k) s[k] = q.s[k * q.S] + 2.0f * c.G * q.de[k * q.S];
  const float seq = sphMises(s);
  const float ev = q.H(7) + *q.dEv;
  // A card whose initial yield fraction is 1 starts fully hardened, as the
  // element's start-up has it: its first plastic step already softens.
  float Dt = q.H(5), Dc = q.H(6), h8 = q.H(8), W = q.H(11), edev = q.H(17), ec = q.H(18);
  float kappa = c.xiy >= 1.0f ? 1.0f : q.H(15);
  float Dv = q.H(19), Ds = q.H(20);
  const float kappa0 = kappa, Dc0 = Dc;
  const double P0 = *q.p, e0 = q.H(10);  // the pressure and its energy the step begins with
  // 2. Cap pressure, bulk modulus, trial pressure.
  const double r = c.epsL > 0.0f ? (ec / static_cast<double>(c.epsL) < 1.0 ? ec / static_cast<double>(c.epsL) : 1.0)
                                 : 1.0;
  const float X = r == 0.0 ? c.X0 : (r >= 1.0 ? c.XL : sphCurve(ci, cd, c.cmp, ec));
  const float K = c.XL != c.X0 ? c.K0 + (c.KL - c.K0) * (X - c.X0) / (c.XL - c.X0) : c.K0;
  float P = -K * (h8 + ev);
  const float Ptrial = P;
  // 3. Damage factor.
  const float dc = std::pow(1.0f - Dc, c.m);
  const float FD = P > 0.0f ? dc : dc * std::pow(1.0f - Dt, c.m);
  // 4.-5. Strength surface at the Lode angle of the trial stress.
  const float a = lodeFactor(s, c.gamma) * c.eta / (2.0f - c.gamma);
  const float Pt = c.fc / 3.0f;
  const float Y1 = a * (Pt - c.ps);
  const float Pstar = Pt + (c.symax - Y1) / (a * c.lambda);
  const float Pc = c.xi * gpu::minf(X, Pstar / c.xi);
  const float Ymax = Y1 + a * c.lambda * (Pc - Pt);
  float Y, k;
  if (static_cast<double>(P) < static_cast<double>(Pt)) {
    Y = gpu::maxf(0.0f, a * (P - c.ps));
    k = a;
  } else if (P < Pc) {
    const float z = 1.0f - (P - Pt) / (Pc - Pt);
    Y = Y1 + a * c.lambda * (Pc - Pt) * (1.0f - std::pow(z, 1.0f / c.lambda));
    k = a * std::pow(z, 1.0f / c.lambda - 1.0f);
  } else {
    Y = Ymax;
    k = 0.0f;
  }
  const float Y0 = gpu::minf(Y, Y1 + a * c.lambda * (c.xi * c.X0 - Pt));
  const float Ys = gpu::maxf(0.0f, Y + a * c.ps);
  const float rr = (P > 0.0f && Ys > 0.0f) ? gpu::minf(1.0f, c.xir * a * P / Ys) : 0.0f;
  const float Yr = Ys * rr;
  // 6. Hardening factor.
  auto yieldFraction = [&](float kp) {
    const float sk = std::sqrt(kp);
    return sk + (1.0f - sk) * c.xiy;
  };
  const float fh = yieldFraction(kappa);
  // 7. Current strength.
  const bool offCap = r >= 1.0 || P < Pc;
  const float YpeakPos = FD * Ymax * fh + (1.0f - FD) * (Ymax + a * c.ps) * rr;
  float Ycur, Ypeak, kD, PtD;
  if (offCap) {
    const float kh = k * fh, kr = rr < 1.0f ? c.xir * a : kh;
    kD = FD * kh + (1.0f - FD) * kr;
    PtD = kD > 0.0f ? FD * kh * c.ps / kD : 0.0f;
    if (P > 0.0f) {
      Ycur = gpu::maxf(c.symin, FD * Y * fh + (1.0f - FD) * Yr);
      Ypeak = YpeakPos;
    } else {
      Ycur = gpu::maxf(c.symin, kD * (P - PtD));
      Ypeak = 0.0f;
    }
  } else {
    const float u = (P - Pc) / (X - Pc);
    const float Fc = std::sqrt(gpu::maxf(0.0f, 1.0f - u * u));
    Ycur = gpu::maxf(c.symin, FD * Ymax * fh * Fc + (1.0f - FD) * (Ymax + a * c.ps) * rr * Fc);
    Ypeak = YpeakPos;
    kD = k;
    PtD = 0.0f;
  }
  // 8. Peak and softening strains for a strength increase dY of weight w.
  auto peakStrain = [&](float dY, float w) {
    const float g = (1.0f - c.psip) + c.psip * (Y0 + c.psir * w * dY) / c.fc;
    return gpu::maxf(1e-10f, gpu::maxf(c.umin, c.u0 * g));
  };
  auto softStrain = [&](float dY, float w) {
    const float g = (1.0f - c.psip) + c.psip * (Y0 + c.psir * w * dY) / c.fc;
    return gpu::maxf(1e-10f, gpu::maxf(c.rmin, c.r0 * g));
  };
  auto hardened = [&](float de, float ep) {
    const double v = static_cast<double>(kappa) + static_cast<double>(de) / ep;
    return static_cast<float>(v < 1.0 ? v : 1.0);
  };
  auto rateIncrease = [&](int curve, float rate) { return curve >= 0 ? sphCurve(ci, cd, curve, rate) : 0.0f; };
  const float G3 = 3.0f * c.G;
  float rate = 0.0f, Yout = Ycur, cut = PtD;
  if (offCap) {
    // 9. Shear return.
    if (Ycur < seq) {
      const bool rateOn = FD > 0.0f && (c.src >= 0 || c.srt >= 0);
      const float wgt = clamp01((c.ft + 3.0f * P) / (c.ft + c.fc));
      auto dY0 = [&](float rt) {
        if (wgt == 1.0f) return rateIncrease(c.src, rt);
        const float yt = rateIncrease(c.srt, rt);
        if (wgt == 0.0f) return yt;
        return yt + (rateIncrease(c.src, rt) - yt) * wgt;
      };
      float mm = Ycur, Ptp = PtD, omega = 0.0f, dYs = 0.0f;
      double rt = static_cast<double>(seq - Ycur) / (static_cast<double>(G3) * c.dt);
      // The search also runs while the particle hardens, so that the strength
      // it returns to is the one its plastic strain of the step reaches (the
      // element's return); fully hardened and without a rate term it is the
      // plain radial return.
      if (rateOn || kappa < 1.0f) {
        float lo = Ycur, hi = seq, best = 1e30f, omegaPrev = 0.0f;
        float bm = Ycur, bPt = PtD, bom = 0.0f, bdY = 0.0f;
        double brt = rt;
        bool plain = false;
        for (int pass = 0; pass < 100; ++pass) {
          const float mp = 0.5f * (lo + hi);
          const float dep = (seq - mp) / G3;
          const float rte = dep / c.dt;
          const float dY = FD * dY0(rte);
          const float Pt1 = kD > 0.0f ? PtD - dY / kD : PtD;
          float om;
          if (P > PtD) om = 1.0f;
          else if (PtD <= Pt1) om = omegaPrev;
          else om = gpu::maxf(0.0f, (P - Pt1) / (PtD - Pt1));
          omegaPrev = om;
          const float Yh = kappa < 1.0f ? Y * yieldFraction(hardened(dep, peakStrain(dY, om))) : Ycur;
          const float f = Yh + om * dY;
          if (dY == 0.0f && kappa == 1.0f) {
            plain = true;
            break;
          }
          const float e = gpu::minf(std::fabs(mp - f), hi - lo) / (seq - Ycur);
          if (e < best) best = e, bm = mp, brt = rte, bPt = Pt1, bom = om, bdY = dY;
          if (e < 1e-5f) break;
          if (f < mp) hi = mp;
          else lo = mp;
        }
        if (!plain) mm = bm, rt = brt, Ptp = bPt, omega = bom, dYs = bdY;
      }
      // Dilatancy: the plastic flow widens the volume, which raises the
      // pressure of the confined particle.
      float dpd = 0.0f;
      if (c.bulk > 0.0f && fh == 1.0f && P > 0.0f && kD > 0.0f && -h8 < c.bulkCap) {
        const float den = K * kD * kD + G3;
        const float A = (2.0f * K * kD * mm + 2.0f * G3 * P) / (2.0f * den);
        const float B = K * (seq * seq - mm * mm) / den;
        const float x = std::sqrt(A * A + B) - A;
        const float beta = gpu::minf(c.bulk, x / (kD * (seq - mm - kD * x))) *
                           gpu::minf(1.0f, 1.0f - (P - Pt) / (Pc - Pt)) * gpu::minf(1.0f, 1.0f + h8 / c.bulkCap);
        dpd = (seq - mm) * kD * beta / (1.0f + kD * kD * beta);
      }
      const float dep = (seq - mm - kD * dpd) / G3;
      const double lam0 = 1.0 - static_cast<double>(G3) * dep / seq;
      const float lam = static_cast<float>(lam0 > 0.0 ? lam0 : 0.0);
      for (float& v : s) v *= lam;
      const float h8n = gpu::maxf(h8 - dpd / K, -c.bulkCap);
      P += K * (h8 - h8n);
      h8 = h8n;
      W += dep * seq * lam;
      edev += dep;
      Yout = mm;
      cut = Ptp;
      rate = static_cast<float>(rt);
      if (kappa0 < 1.0f) {
        kappa = hardened(dep, peakStrain(dYs, omega));
      } else {
        const float d = dep / softStrain(dYs, omega);
        if (P < 0.0f && Dt < 1.0f) {
          Dt = gpu::minf(1.0f, Dt + d);
          if (c.tensile == 1.0f && P <= Ptp) Dt = 1.0f;
        } else if (P >= 0.0f && Dc < 1.0f) {
          Ds = gpu::minf(1.0f, Ds + d);
          Dc = gpu::minf(1.0f, Dc + d);
        }
      }
    }
  } else {
    // 10. Cap return.
    const float ua = Ypeak > 0.0f ? seq / Ypeak : 0.0f, ub = (P - Pc) / (X - Pc);
    const float Fcap = std::sqrt(ua * ua + ub * ub);
    if (Fcap > 1.0f && Ypeak > 0.0f) {
      const bool rateOn = FD > 0.0f && c.src >= 0;
      float lo = 1.0f, hi = Fcap, best = 1e30f, bm = Fcap, brt = 0.0f, bdY = 0.0f;
      for (int pass = 0; pass < 100; ++pass) {
        const float mp = 0.5f * (lo + hi);
        const float dep = (1.0f - 1.0f / mp) * seq / G3;
        const float dvp = -(P - Pc) * (1.0f - 1.0f / mp) / K;
        const float rte = std::sqrt(dep * dep + dvp * dvp) / c.dt;
        const float dY = rateOn ? FD * rateIncrease(c.src, rte) : 0.0f;
        const float Yh = kappa < 1.0f ? Ymax * yieldFraction(hardened(dep, peakStrain(dY, 1.0f))) : Ypeak;
        const float Xp = sphCurve(ci, cd, c.cmp, ec - dvp);
        const float fa = seq / (dY + Yh), fb = (P - Pc) / (dY + Xp - Pc);
        const float f = std::sqrt(fa * fa + fb * fb);
        const float e = gpu::minf(std::fabs(mp - f), hi - lo);
        if (e < best) best = e, bm = mp, brt = rte, bdY = dY;
        if (e < 1e-5f) break;
        if (f < mp) hi = mp;
        else lo = mp;
      }
      const float mm = bm;
      rate = brt;
      const float dep = (1.0f - 1.0f / mm) * seq / G3;
      float dvp = -(P - Pc) * (1.0f - 1.0f / mm) / K;
      for (float& v : s) v /= mm;
      P = Pc + (P - Pc) / mm;
      W += seq / mm * dep;
      if (dvp < 0.0f) {
        // The compaction ends at full compaction.
        if (r - dvp / c.epsL > 1.0) {
          dvp = static_cast<float>(-(1.0 - r) * c.epsL);
          P = -K * (h8 - dvp + ev);
        }
        ec -= dvp;
        h8 -= dvp;
        W -= P * dvp;
        if (Dc < 1.0f) Dv = gpu::minf(1.0f, Dv - dvp / c.epsL);
      }
      edev += dep;
      if (kappa < 1.0f) kappa = gpu::minf(1.0f, kappa + dep / peakStrain(bdY, 1.0f));
      else if (Dc < 1.0f) Ds = gpu::minf(1.0f, Ds + dep / softStrain(bdY, 1.0f));
      if (Dc0 < 1.0f) Dc = gpu::minf(1.0f, std::sqrt(Ds * Ds + Dv * Dv));
    }
  }
  // 11. Store; a particle pulled below its tensile cutoff off the cap stays
  // at it. Its pressure then no longer follows its volume: the work of the
  // pressure over the step (trapezoid, from the pressure the step began
  // with) less the change of its elastic energy is booked as inelastic work.
  if (Ptrial < Pc && P < cut) {
    const double work = -0.5 * (static_cast<double>(P0) + cut) * *q.dEv;
    W = static_cast<float>(W + work - (static_cast<double>(cut) * cut / (2.0 * K) - e0));
    P = cut;
  }
  for (int j = 0; j < 6; ++j) q.s[j * q.S] = s[j];
  *q.p = P;
  q.H(0) = ec + edev, q.H(1) = seq, q.H(2) = gpu::maxf(Dt, Dc), q.H(4) = Yout, q.H(5) = Dt, q.H(6) = Dc;
  q.H(7) = ev, q.H(8) = h8, q.H(9) = rate, q.H(11) = W, q.H(15) = kappa;
  q.H(17) = edev, q.H(18) = ec, q.H(19) = Dv, q.H(20) = Ds;
  // The elastic energy of the pressure, booked with the particle's volume.
  q.H(10) = K > 0.0f ? P * P / (2.0f * K) : 0.0f;
}

}  // namespace mat_mm_concrete
}  // namespace particles
