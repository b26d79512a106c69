// MM concrete (type 61) on the GPU: compaction curve between an initial and
// a locked bulk modulus, strength surface with tensile and compressive
// meridians, hardening and softening by plastic strain, bulking, rate
// enhancement from curves, a cap, bulk and linear viscosity, tensile cut-off.
// After the deviatoric elastic trial, kernel_eval forms the trial deviator
// and the bulk viscosity; kernel returns it to the surfaces.
#include <cmath>

#include "gpu/gpu_error.h"
#include "gpu/kernel.h"
#include "gpu/material_global.h"
#include "gpu/material_models.h"
#include "concrete_mm.h"
#include "kernel_mat_solid.h"

namespace material::mm_concrete {

using namespace material::solid;
using material::concrete_mm::Ultimate;

struct MatParams {
  double rho, k0, kl;
  std::int32_t cmp, src, srt;
  double ft, fc, xi, lambda, gamma, xiy, xir, u0, r0, psip, psir, umin, rmin, m, bulking, cap, c, symin, symax, mu,
      gr0, lref;
  std::int32_t erode, hts;
  double p0, pl, epsl, ps, eta, G, previousTimeStep, dt;
};

namespace {

MatParams fromRow(const double* P, double previousTimeStep, double dt) {
  MatParams c{};
  c.rho = P[0], c.k0 = P[6], c.kl = P[7];
  c.cmp = roundSwitch(P[8]) - 1, c.src = roundSwitch(P[25]) - 1, c.srt = roundSwitch(P[26]) - 1;
  c.ft = P[9], c.fc = P[10], c.xi = P[11], c.lambda = P[12], c.gamma = P[13], c.xiy = P[14], c.xir = P[15];
  c.u0 = P[16], c.r0 = P[17], c.psip = P[18], c.psir = P[19], c.umin = P[20], c.rmin = P[21], c.m = P[22];
  c.bulking = P[23], c.cap = P[24], c.c = P[27], c.symin = P[28], c.symax = P[29], c.mu = P[30], c.gr0 = P[31];
  c.lref = P[32], c.erode = roundSwitch(P[33]), c.hts = roundSwitch(P[34]);
  c.p0 = P[36], c.pl = P[37], c.epsl = P[38], c.ps = P[39], c.eta = P[40], c.G = P[196];
  c.previousTimeStep = previousTimeStep, c.dt = dt;
  return c;
}

// Apex pressure and compressive slope of uniaxial strengths f_c and f_t.
KORVANE_HD inline void apex(double fc, double ft, double gamma, double& ps, double& eta) {
  const double gt = 1.0 / (2.0 - gamma);
  ps = fc * ft * (gt + 1.0) / (3.0 * (ft - fc * gt));
  eta = fc / (fc / 3.0 - ps);
}

}  // namespace

template <int RateCurves>
struct kernel {
  MatParams c;
  std::int32_t* ipFailed;
  const std::int32_t* erosion;
  const std::int32_t* curveTable;
  const double* curvePoints;
  double* stress;
  const double* strain;
  const double* strainInc;
  double* sv;
  double* bulk;
  std::int32_t nsv;
  std::uint64_t q, n;

  KORVANE_HD double curve(std::int32_t id, double x) const {
    return id >= 0 ? device::curveValue(curveTable, curvePoints, id, x) : 0.0;
  }
  KORVANE_HD double hardening(double hv) const { return c.xiy + (1.0 - c.xiy) * std::sqrt(clampd(hv, 0.0, 1.0)); }

  KORVANE_HD void operator()(const gpu::Index& idx) const {
    const std::uint64_t i = idx.globalX();
    if (i >= n || erosion[i / q] > 0) return;
    double* h = sv + static_cast<std::uint64_t>(nsv) * i;
    double* sig = stress + 6 * i;
    const double* e = strain + 6 * i;
    const double* deps = strainInc + 6 * i;
    const double g = c.G;
    const bool timed = c.dt > 1e-20;
    // Scattered strengths and compaction of this point.
    const double delta = c.mu > 0.0 ? h[16] : 0.0;
    const double fcs = (1.0 + delta) * c.fc, fts = (1.0 + delta) * c.ft;
    const double p0s = (1.0 + delta) * c.p0, pls = (1.0 + delta) * c.pl, epsls = (1.0 - delta) * c.epsl;
    double ps = c.ps, kk = c.eta;
    if (c.mu > 0.0) apex(fcs, fts, c.gamma, ps, kk);
    const double hl = h[5];
    double s[6] = {sig[0], sig[1], sig[2], sig[3], sig[4], sig[5]};
    const double qbv = h[14];
    const double x = epsls > 0.0 ? mn(h[1] / epsls, 1.0) : 1.0;
    const double pc = x == 0.0 ? p0s : x >= 1.0 ? pls : curve(c.cmp, h[1]);
    const double kb = pls != p0s ? c.k0 + (c.kl - c.k0) * (pc - p0s) / (pls - p0s) : c.k0;
    bulk[i] = kb;
    double epsp = h[4];
    const double ev = -(e[0] + e[1] + e[2]);
    double p = kb * (ev - epsp);
    const double ptrial = p;
    const double qt = h[8];
    double dtd = h[2], dc = h[3], hk = h[13], dcv = h[10], dcd = h[11];
    double dmg = std::pow(1.0 - dc, c.m);
    if (p <= 0.0) dmg *= std::pow(1.0 - dtd, c.m);
    // Lode factor: 1 on the tensile meridian, 2 - gamma on the compressive one.
    double l1, l2, l3;
    device::principalValues(s, l1, l2, l3);
    const double jj = mx(l1 * l1 + l2 * l2 + l3 * l3, 1e-20);
    const double c3 = clampd(2.598076211353316 * l1 * l2 * l3 / std::pow(0.5 * jj, 1.5), -1.0, 1.0);
    const double cth = std::cos(std::acos(c3) / 3.0);
    const double lode = c.gamma == 1.0 ? 1.0 : c.gamma + (1.0 - c.gamma) / ((2.0 * cth - 3.0) * c.gamma * cth + cth + c.gamma);
    const double kt = kk * lode / (2.0 - c.gamma);
    Ultimate ult{};
    ult.p3 = fcs / 3.0, ult.q3 = kt * (ult.p3 - ps), ult.lambda = c.lambda, ult.kt = kt, ult.ps = ps;
    ult.ptop = c.xi * mn(((c.symax - ult.q3) / (c.lambda * kt) + ult.p3) / c.xi, pc);
    ult.qmax = ult.q3 + c.lambda * kt * (ult.ptop - ult.p3);
    const double kh = hardening(hk);
    double qf = 0.0, qfs = 0.0;
    ult.at(p, qf, qfs);
    const double qrcap = qf + kt * ps;
    double qr = 0.0, rslope = c.xir * kt;
    if (p > 0.0) {
      qr = mn(p * c.xir * kt, qrcap);
      if (p * c.xir * kt >= qrcap) rslope = kh * qfs;
    }
    const double qcap = mn(qf, ult.q3 + c.lambda * kt * (c.xi * p0s - ult.p3));
    const double slope = dmg * kh * qfs + (1.0 - dmg) * rslope;
    double pa = slope > 0.0 ? ps * kh * qfs * dmg / slope : 0.0;
    const double rminp = c.lref > 0.0 && hl > 0.0 ? c.rmin * c.lref / hl : c.rmin;
    auto strains = [&](double se, double pr, double& eu, double& er) {
      const double psi = (qcap + c.psir * se) * c.psip / fcs + 1.0 - c.psip;
      eu = mx(mx(psi * c.u0, c.umin), 1e-10);
      if (pr >= 0.0) er = mx(psi * c.r0, rminp);
      else if (c.gr0 > 0.0) er = mx(psi * c.gr0 / (fcs * hl), rminp);
      else er = mx(psi * c.r0, rminp);
    };
    const double wgt = clampd((3.0 * p + fts) / (fcs + fts), 0.0, 1.0);
    auto shearIncrease = [&](double r, double& shifted) {
      shifted = pa;
      if (RateCurves == 0 || dmg <= 0.0) return 0.0;
      const double sr = wgt == 1.0 ? dmg * curve(c.src, r)
                                   : dmg * (wgt * curve(c.src, r) + (1.0 - wgt) * curve(c.srt, r));
      if (slope > 0.0 && p <= pa) {
        shifted = pa - sr / slope;
        return pa != shifted ? sr * mx((p - shifted) / (pa - shifted), 0.0) : sr;
      }
      return sr;
    };
    double qy = 0.0, rateOut = h[6];
    int region = p < ult.p3 ? 1 : 2;
    double dgam = 0.0, dec = 0.0;
    if (p < ult.ptop || x >= 1.0) {
      qy = p > 0.0 ? dmg * kh * qf + (1.0 - dmg) * qr : (p - pa) * slope;
      qy = mx(qy, c.symin);
      if (qy < qt) {
        double lo = qy, hi = qt, best = 1e10, qbest = qy, rbest = 0.0, abest = pa, sbest = 0.0;
        for (int it = 1; it <= 100 && best > 1e-5; ++it) {
          const double qc = 0.5 * (lo + hi);
          const double dg = (qt - qc) / (3.0 * g), r = timed ? dg / c.dt : 0.0;
          double shifted = pa;
          const double se = shearIncrease(r, shifted);
          if (hk >= 1.0 && se == 0.0) {
            qbest = qy;
            rbest = timed ? (qt - qy) / (3.0 * g * c.dt) : 0.0;
            abest = pa;
            sbest = 0.0;
            break;
          }
          double eu = 0.0, er = 0.0;
          strains(se, p, eu, er);
          const double qm = hk < 1.0 ? se + hardening(hk + dg / eu) * qf : qy + se;
          const double err = mn(std::fabs(qc - qm), hi - lo) / (qt - qy);
          if (err < best) {
            best = err, qbest = qc, rbest = r, abest = shifted, sbest = se;
          }
          if (qm < qc) hi = qc;
          else lo = qc;
        }
        pa = abest;
        const double dq = qt - qbest;
        double dpr = 0.0;
        if (p > 0.0 && kh >= 1.0 && c.bulking > 0.0 && epsp > -c.cap && slope > 0.0) {
          const double wv = kb * slope * slope + 3.0 * g;
          const double c2 = (2.0 * slope * kb * qbest + 6.0 * g * p) / (2.0 * wv);
          const double v = std::sqrt(mx((qt * qt - qbest * qbest) * kb / wv + c2 * c2, 0.0)) - c2;
          const double den = (dq - slope * v) * slope;
          double beta = den > 0.0 ? mn(v / den, c.bulking) : c.bulking;
          beta *= mn(1.0 - (p - ult.p3) / (ult.ptop - ult.p3), 1.0) * mn(1.0 + epsp / c.cap, 1.0);
          beta = mx(beta, 0.0);
          dpr = slope * beta * dq / (slope * slope * beta + 1.0);
        }
        dgam = mx((dq - slope * dpr) / (3.0 * g), 0.0);
        h[0] += dgam;
        const double scale = qt > 0.0 ? mx(1.0 - 3.0 * g * dgam / qt, 0.0) : 0.0;
        for (double& si : s) si *= scale;
        p += dpr;
        epsp = mx(epsp - dpr / kb, -c.cap);
        rateOut = rbest;
        qy = qbest;
        double eu = 0.0, er = 0.0;
        strains(sbest, p, eu, er);
        if (hk < 1.0) {
          hk = mn(hk + dgam / eu, 1.0);
        } else if (p < 0.0 && dtd < 1.0) {
          dtd = c.hts == 1 && p <= pa ? 1.0 : mn(dtd + dgam / mx(er, 1e-10), 1.0);
        } else if (dc < 1.0) {
          dcd = mn(dcd + dgam / mx(er, 1e-10), 1.0);
          dc = mn(dc + dgam / mx(er, 1e-10), 1.0);
        }
      }
    } else {
      region = 3;
      const double rho = (p - ult.ptop) / (pc - ult.ptop);
      const double qax = dmg * kh * ult.qmax + (1.0 - dmg) * qr;
      qy = mx(std::sqrt(mx(1.0 - rho * rho, 0.0)) * qax, c.symin);
      const double gcap = std::sqrt((qax > 0.0 ? (qt / qax) * (qt / qax) : 0.0) + rho * rho);
      if (gcap > 1.0) {
        double lo = 1.0, hi = gcap, best = 1e10, tau = 1.0, rbest = 0.0, sbest = 0.0;
        for (int it = 1; it <= 100 && best > 1e-5; ++it) {
          const double t = 0.5 * (lo + hi), f = 1.0 - 1.0 / t;
          const double dg = qt * f / (3.0 * g), de = f * (p - ult.ptop) / kb;
          const double r = timed ? std::sqrt(dg * dg + de * de) / c.dt : 0.0;
          const double sr = RateCurves != 0 && c.src >= 0 && dmg > 0.0 ? dmg * curve(c.src, r) : 0.0;
          double eu = 0.0, er = 0.0;
          strains(sr, p, eu, er);
          const double axis = hk < 1.0 ? hardening(hk + dg / eu) * ult.qmax + sr : qax + sr;
          const double pcn = curve(c.cmp, mn(h[1] + de, c.epsl));
          const double a = axis > 0.0 ? qt / axis : 0.0, b = (p - ult.ptop) / (pcn - ult.ptop + sr);
          const double gn = std::sqrt(a * a + b * b);
          const double err = mn(std::fabs(t - gn), hi - lo);
          if (err < best) {
            best = err, tau = t, rbest = r, sbest = sr;
          }
          if (gn < t) hi = t;
          else lo = t;
        }
        const double f = 1.0 - 1.0 / tau;
        dgam = qt * f / (3.0 * g);
        h[0] += dgam;
        dec = f * (p - ult.ptop) / kb;
        p = ult.ptop + (p - ult.ptop) / tau;
        if (qt != 0.0)
          for (double& si : s) si /= tau;
        if (dec > 0.0) {
          if (epsls > 0.0 && x + dec / epsls > 1.0) {
            dec = (1.0 - x) * epsls;
            p = ptrial - kb * dec;
          }
          h[1] += dec;
          epsp += dec;
        }
        rateOut = rbest;
        qy += sbest;
        double eu = 0.0, er = 0.0;
        strains(sbest, p, eu, er);
        if (dc < 1.0) {
          dcv = mn(dcv + (epsls > 0.0 ? mx(dec, 0.0) / epsls : 0.0), 1.0);
          if (hk < 1.0) hk = mn(hk + dgam / eu, 1.0);
          else dcd = mn(dcd + dgam / mx(er, 1e-10), 1.0);
          dc = mn(std::sqrt(dcv * dcv + dcd * dcd), 1.0);
        } else if (hk < 1.0) {
          hk = mn(hk + dgam / eu, 1.0);
        }
      }
    }
    // Stress: the applied pressure (cut at the apex without erosion), the
    // bulk viscosity, the tensile cut of a fully cracked point and the
    // viscous stress of the strain rate.
    const double applied = c.erode == 0 && ptrial < ult.ptop ? mx(p, pa) : p;
    concrete_mm::assemble_stress(sig, s, applied, qbv, timed, c.erode == 0, deps, c.dt, c.c,
                                 {dtd, dc, epsp, rateOut, dcv, dcd, qy, hk, static_cast<double>(region)}, h);
    if (c.erode == 2 && (dc == 1.0 || dtd == 1.0)) ipFailed[i] = 1;
  }
};

MatProperties getProp() {
  MatProperties p;
  p.stiffnessMode = 32;
  return p;
}

// The card's derived apex and compaction values are in place.
bool supports(const double* row) { return row[196] > 0.0 && row[10] > 0.0 && roundSwitch(row[8]) >= 1; }

void kernelMatMMConcrete(std::int32_t* ipFailed, const std::int32_t* elemStatus, const std::int32_t* curveIndex,
                         const double* curvePoints, double* stress, const double* strain, const double* strainIncrement,
                         const double* volIncrement, double* history, double* ipBulkStiffness, const MatParams& block,
                         std::int32_t nsv, std::uint64_t ipsPerElement, std::uint64_t ipCount, gpu::rt::Stream stream) {
  if (ipCount == 0 || ipsPerElement == 0) return;
  const gpu::Dim grid{blocksOf(ipCount, 128), 1}, threads{128, 1};
  const std::uint64_t q = ipsPerElement, n = ipCount;
  const concrete_mm::kernel_eval eval{block.c, block.rho, block.k0, block.dt, elemStatus, stress, volIncrement,
                                      history, nsv, q, n};
  gpu::launch(eval, grid, threads, stream);
  __checkMsg("kernel_eval", __FILE__, __LINE__);
  if ((block.src & block.srt) >= 0)
    gpu::launch(kernel<1>{block, ipFailed, elemStatus, curveIndex, curvePoints, stress, strain, strainIncrement, history,
                          ipBulkStiffness, nsv, q, n},
                grid, threads, stream);
  else
    gpu::launch(kernel<0>{block, ipFailed, elemStatus, curveIndex, curvePoints, stress, strain, strainIncrement, history,
                          ipBulkStiffness, nsv, q, n},
                grid, threads, stream);
  __checkMsg("kernel", __FILE__, __LINE__);
}

void runMat(MatArray a, MatParam p, gpu::rt::Stream stream) {
  if (p.numStateVariables < 23 || !supports(a.matParams)) {
    __gpuErrorCheck(gpu::rt::errorInvalidValue, __FILE__, __LINE__);
    return;
  }
  const MatParams c = fromRow(a.matParams, p.timeValue, p.dt);
  kernelMatElasticUpdateGranular(a.elementErosion, a.strainIncrement, a.stress, a.volStrainIncrement, c.G,
                                 p.ipPerElement, p.pointCount, stream);
  kernelMatMMConcrete(a.ipFailed, a.elementErosion, a.curveTable, a.curvePoints, a.stress, a.strain, a.strainIncrement,
                      a.volStrainIncrement, a.stateVariables, a.bulkModulus, c, p.numStateVariables, p.ipPerElement,
                      p.pointCount, stream);
  // A point failed under erode = 2 erodes its element whatever the erosion
  // option (with one the registry checks).
  if (roundSwitch(a.matParams[80]) <= 0)
    kernelMatCheckFailure(a.ipFailed, a.elementErosion, p.ipPerElement, p.pointCount, p.elementType, stream);
}

}  // namespace material::mm_concrete
