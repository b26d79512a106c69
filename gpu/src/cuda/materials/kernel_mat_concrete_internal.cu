// Internal concrete (type 69) on the GPU: compaction curve between an initial
// and a locked bulk modulus, ultimate surface with its Lode factor, hardening
// from a yield fraction, softening to a residual surface with tensile and
// compressive damage, bulking, rate enhancement from two curves, an
// elliptical cap, bulk and linear viscosity and an optional tension cut.
// After the deviatoric elastic trial, kernel_eval forms the trial deviator
// and the bulk viscosity; kernel returns it to the surfaces.
#include <cmath>

#include "gpu/gpu_error.h"
#include "gpu/kernel.h"
#include "gpu/material_global.h"
#include "gpu/material_models.h"
#include "concrete_mm.h"
#include "kernel_mat_solid.h"

namespace material::concrete_internal {

using namespace material::solid;
using material::concrete_mm::Ultimate;

struct MatParams {
  double rho, K_0, K_L;
  std::int32_t cmp;
  double xi, lambda, gamma, xi_y, xi_r, epsp_u0, epsp_r0, epsp_ut, epsp_umin, epsp_rmin, m, bulking, bulking_cap;
  std::int32_t src, srt;
  double c, sig_ymin, sig_ymax, G_rt, b_2;
  std::int32_t nsplit;
  double p_0, p_L, eps_L, alpha, G, previousTimeStep, dt;
};

namespace {

MatParams fromRow(const double* P, double previousTimeStep, double dt) {
  MatParams c{};
  c.rho = P[0], c.K_0 = P[6], c.K_L = P[7], c.cmp = roundSwitch(P[8]) - 1;
  c.xi = P[11], c.lambda = P[12], c.gamma = P[13], c.xi_y = P[14], c.xi_r = P[15];
  c.epsp_u0 = P[16], c.epsp_r0 = P[17], c.epsp_ut = P[18], c.epsp_umin = P[20], c.epsp_rmin = P[21];
  c.m = P[22], c.bulking = P[23], c.bulking_cap = P[24], c.src = roundSwitch(P[25]) - 1, c.srt = roundSwitch(P[26]) - 1;
  c.c = P[27], c.sig_ymin = P[28], c.sig_ymax = P[29], c.G_rt = P[31], c.b_2 = P[32], c.nsplit = roundSwitch(P[33]);
  c.p_0 = P[34], c.p_L = P[35], c.eps_L = P[36], c.alpha = P[38], c.G = P[196];
  c.previousTimeStep = previousTimeStep, c.dt = dt;
  return c;
}

// Trisection for the plastic rate whose strength increase reproduces it:
// implied(v, value, ok) gives the implied rate, the candidate's value and
// whether it may be kept. Returns the best kept value (0 when none), its
// rate in bestRate.
template <class Implied>
KORVANE_HD double rateSearch(double hi, const Implied& implied, double& bestRate) {
  double lo = 0.0, best = 1e10, bestValue = 0.0;
  bestRate = 0.0;
  for (int pass = 1; pass <= 200 && best > 1e-4; ++pass) {
    const double va = lo + (hi - lo) / 3.0, vb = lo + 2.0 * (hi - lo) / 3.0;
    double ea = 1e30, eb = 1e30;
    for (int j = 0; j < 2; ++j) {
      const double v = j == 0 ? va : vb;
      double value = 0.0;
      bool ok = false;
      const double err = std::fabs(v - implied(v, value, ok));
      (j == 0 ? ea : eb) = err;
      if (ok && err < best) {
        best = err, bestValue = value, bestRate = v;
      }
    }
    if (eb <= ea) lo = va;
    else hi = vb;
  }
  return bestValue;
}

}  // namespace

template <int RateCurves>
struct kernel {
  MatParams c;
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

  KORVANE_HD void operator()(const gpu::Index& idx) const {
    const std::uint64_t i = idx.globalX();
    if (i >= n || erosion[i / q] > 0) return;
    double* h = sv + static_cast<std::uint64_t>(nsv) * i;
    double* sig = stress + 6 * i;
    const double* e = strain + 6 * i;
    const double* deps = strainInc + 6 * i;
    const double g = c.G;
    const bool timed = c.dt > 1e-20;
    // Meridian constants of this point's tensile strength.
    const double k = c.alpha, gm = c.gamma;
    const double ps = -h[16] * (1.0 / k + 2.0 / 3.0);
    const double fcp = -k * ps / (1.0 - k / 3.0);
    const double ktn = k / (2.0 - gm), ftp = -ktn * ps / (ktn / 3.0 + 1.0);
    double s[6] = {sig[0], sig[1], sig[2], sig[3], sig[4], sig[5]};
    const double qbv = h[14];
    const double x = c.eps_L > 0.0 ? mn(h[1] / c.eps_L, 1.0) : 1.0;
    const double pc = x == 0.0 ? c.p_0 : x >= 1.0 ? c.p_L : curve(c.cmp, h[1]);
    const double kb = c.K_0 + (c.K_L - c.K_0) * x;
    bulk[i] = kb;
    double epsp = h[4];
    const double ev = -(e[0] + e[1] + e[2]);
    double p = kb * (ev - epsp);
    const double ptrial = p;
    const double qt = h[8];
    double dtd = h[2], dc = h[3], hk = h[13], dcv = h[10], dcd = h[11];
    double dmg = std::pow(1.0 - dc, c.m);
    if (p <= 0.0 && dtd >= 1.0) dmg = 0.0;
    // Lode factor: 1 on the tensile meridian, 2 - gamma on the compressive one.
    double lode = 1.0;
    if (gm != 1.0) {
      double l1, l2, l3;
      device::principalValues(s, l1, l2, l3);
      const double jj = mx(l1 * l1 + l2 * l2 + l3 * l3, 1e-20);
      const double c3 = clampd(2.598076211353316 * l1 * l2 * l3 / std::pow(0.5 * jj, 1.5), -1.0, 1.0);
      const double u = std::cos(std::acos(c3) / 3.0);
      lode = gm + (1.0 - gm) / ((2.0 * u - 3.0) * gm * u + u + gm);
    }
    const double kt = k * lode / (2.0 - gm);
    const double xir = c.xi_r / lode;
    Ultimate ult{};
    ult.p3 = fcp / 3.0, ult.q3 = kt * (ult.p3 - ps), ult.lambda = c.lambda, ult.kt = kt, ult.ps = ps;
    ult.ptop = c.xi * mn(((c.sig_ymax - ult.q3) / (c.lambda * kt) + ult.p3) / c.xi, pc);
    ult.qmax = ult.q3 + c.lambda * kt * (ult.ptop - ult.p3);
    const double kh = c.xi_y + (1.0 - c.xi_y) * std::sqrt(mx(hk, 0.0));
    const double qr = xir * (ult.qmax + kt * ps);

    double qy = 0.0, slope = 0.0, pa = 0.0, rateOut = h[6];
    int region = p < ult.p3 ? 1 : 2;
    if (p < ult.ptop || x >= 1.0) {
      double qf = 0.0, qfs = 0.0;
      ult.at(p, qf, qfs);
      if (dmg == 0.0 && p <= 0.0) {
        qy = c.sig_ymin;
      } else {
        slope = (1.0 - dmg) * qr / ult.ptop + dmg * kh * qfs;
        pa = slope > 0.0 ? kh * qfs * ps * dmg / slope : 0.0;
        qy = p > 0.0 ? (1.0 - dmg) * mx(p / ult.ptop, 0.0) * qr + dmg * kh * qf : (p - pa) * slope;
      }
      qy = mx(qy, c.sig_ymin);
      if (qy < qt) {
        if (RateCurves != 0 && dmg > 0.0 && timed) {
          const double w = clampd((3.0 * p + ftp) / (fcp + ftp), 0.0, 1.0);
          const double base = pa;
          const auto increase = [&](double v) {
            return w == 1.0 ? dmg * curve(c.src, v) : dmg * (w * curve(c.src, v) + (1.0 - w) * curve(c.srt, v));
          };
          const auto implied = [&](double v, double& se, bool& ok) {
            const double sr = increase(v);
            se = sr;
            if (slope > 0.0 && p <= base) {
              const double par = base - sr / slope;
              se = base != par ? sr * mx((p - par) / (base - par), 0.0) : sr;
            }
            ok = qy + se <= qt;
            return mx((qt - qy - se) / (3.0 * g * c.dt), 0.0);
          };
          double v = 0.0;
          const double se = rateSearch((qt - qy) / (3.0 * g * c.dt), implied, v);
          if (se != 0.0 && slope > 0.0) pa -= increase(v) / slope;
          qy += se;
        }
        // Strains to the ultimate and residual surfaces.
        const double span = fcp + ftp;
        const double wu =
            c.epsp_u0 > 0.0 ? mn(1.0 + (c.epsp_u0 - c.epsp_ut) * (3.0 * p - fcp) / (span * c.epsp_u0), 1.0) : 0.0;
        const double er =
            c.epsp_r0 > 0.0 ? c.epsp_r0 * mn(1.0 + (3.0 * p - fcp) * (c.epsp_r0 - h[23]) / (span * c.epsp_r0), 1.0)
                            : 0.0;
        const double erp = c.G_rt <= 0.0 ? mx(er, c.epsp_rmin) : mx(er, h[23]);
        // Dilatancy.
        double bfac = c.bulking;
        if (c.b_2 > 0.0) {
          bfac = c.bulking + (c.b_2 - c.bulking) * 3.0 * p / fcp;
          bfac = clampd(bfac, mn(c.b_2, c.bulking), mx(c.b_2, c.bulking));
        }
        const double dq = qt - qy;
        double beta = 0.0;
        if (bfac > 0.0 && epsp > -c.bulking_cap && slope > 0.0) {
          if (p < 0.0) {
            beta = mn(1.0, bfac);
          } else if (kh >= 1.0) {
            const double wv = kb * slope * slope + 3.0 * g;
            const double c2 = (2.0 * slope * kb * qy + 6.0 * g * p) / (2.0 * wv);
            const double v = std::sqrt(mx((qt * qt - qy * qy) * kb / wv + c2 * c2, 0.0)) - c2;
            const double den = (dq - slope * v) * slope;
            beta = den > 0.0 ? mn(v / den, bfac) : bfac;
          }
          beta *= mn(1.0 - (p - ult.p3) / (ult.ptop - ult.p3), 1.0) * mn(epsp / c.bulking_cap + 1.0, 1.0);
          beta = mx(beta, 0.0);
        }
        const double dpr = slope * beta * dq / (beta * (k / kt) * slope * slope + 1.0);
        const double dgam = mx((dq - slope * dpr) / (3.0 * g), 0.0);
        const double scale = qt > 0.0 ? mx(1.0 - 3.0 * g * dgam / qt, 0.0) : 0.0;
        for (double& si : s) si *= scale;
        h[0] += dgam;
        rateOut = timed ? dgam / c.dt : 0.0;
        p += dpr;
        epsp = mx(epsp - dpr / kb, -c.bulking_cap);
        const double eu = mx(mx(wu * c.epsp_u0, c.epsp_umin), 1e-10);
        if (hk < 1.0) {
          hk = mn(hk + dgam / eu, 1.0);
        } else if (p < 0.0) {
          if (dtd < 1.0) dtd = mn(dtd + dgam / mx(erp, 1e-10), 1.0);
        } else if (dc < 1.0) {
          dcd = mn(dcd + dgam / mx(erp, 1e-10), 1.0);
          dc = mn(dc + dgam / mx(erp, 1e-10), 1.0);
        }
      }
    } else {
      region = 3;
      const double rho = (p - ult.ptop) / (pc - ult.ptop);
      const double qax = dmg * kh * ult.qmax + (1.0 - dmg) * qr;
      qy = mx(std::sqrt(mx(1.0 - rho * rho, 0.0)) * qax, c.sig_ymin);
      const double gcap = std::sqrt((qax > 0.0 ? (qt / qax) * (qt / qax) : 0.0) + rho * rho);
      if (gcap > 1.0) {
        // Hardened cap by bisection on the return factor.
        double lo = 1.0, hi = gcap, t = 0.5 * (lo + hi), tau = 1.0;
        for (int pass = 1; pass <= 200; ++pass) {
          const double dec = (1.0 - 1.0 / t) * (p - ult.ptop) / kb;
          const double pcn = curve(c.cmp, mn(h[1] + dec, c.eps_L));
          const double tn = pcn > 0.0 ? pc * gcap / pcn : 1.0;
          tau = tn;
          if (std::fabs(tn - t) / (gcap - 1.0) <= 1e-4) {
            if (dec > 0.0 && (pcn - pc) / dec > kb) tau = 1.0;
            break;
          }
          if (t < tn) lo = t;
          else hi = t;
          t = 0.5 * (lo + hi);
        }
        if (RateCurves != 0 && tau > 1.0 && c.src >= 0 && dmg > 0.0 && timed) {
          const double dec = (1.0 - 1.0 / tau) * (p - ult.ptop) / kb, dg = qt * (1.0 - 1.0 / tau) / (3.0 * g);
          const auto implied = [&](double v, double& gnew, bool& ok) {
            const double sr = dmg * curve(c.src, v);
            const double a = (p - ult.ptop) / (pc - ult.ptop + sr), b = qt / (qax + sr);
            gnew = std::sqrt(a * a + b * b);
            ok = gnew >= 1.0;
            const double f = gnew > 0.0 ? 1.0 - 1.0 / gnew : 0.0;
            const double v1 = mx(f * (p - ult.ptop), 0.0) / kb, v2 = mx(qt * f, 0.0) / (3.0 * g);
            return std::sqrt(v1 * v1 + v2 * v2) / c.dt;
          };
          double v = 0.0;
          const double gnew = rateSearch(std::sqrt(dec * dec + dg * dg) / c.dt, implied, v);
          if (gnew >= 1.0) {
            tau = gnew;
            qy += dmg * curve(c.src, v);
          }
        }
        if (tau > 1.0) {
          const double f = 1.0 - 1.0 / tau;
          const double dgam = qt * f / (3.0 * g);
          h[0] += dgam;
          double dec = f * (p - ult.ptop) / kb;
          p = ult.ptop + (p - ult.ptop) / tau;
          rateOut = timed ? std::sqrt(dec * dec + dgam * dgam) / c.dt : 0.0;
          if (dec > 0.0) {
            if (c.eps_L > 0.0 && x + dec / c.eps_L > 1.0) {
              dec = (1.0 - x) * c.eps_L;
              p = ptrial - kb * dec;
            }
            h[1] += dec;
            epsp += dec;
          }
          if (qt != 0.0)
            for (double& si : s) si /= tau;
          const double eu = mx(c.epsp_u0, c.epsp_umin);
          const double er = c.G_rt <= 0.0 ? mx(c.epsp_r0, c.epsp_rmin) : mx(c.epsp_r0, h[23]);
          if (dc < 1.0) {
            dcv = mn(dcv + (c.eps_L > 0.0 ? dec / c.eps_L : 0.0), 1.0);
            if (hk < 1.0) hk = mn(hk + dgam / mx(eu, 1e-10), 1.0);
            else dcd = mn(dcd + dgam / mx(er, 1e-10), 1.0);
            dc = mn(std::sqrt(dcv * dcv + dcd * dcd), 1.0);
          } else if (hk < 1.0) {
            hk = mn(hk + dgam / mx(eu, 1e-10), 1.0);
          }
        }
      }
    }
    // Stress: the pressure raised to the apex with the tension cut, the bulk
    // viscosity, the cut of a fully cracked point's tensile mean stress and
    // the viscous stress of the strain rate.
    const double applied = c.nsplit == 0 ? mx(p, pa) : p;
    concrete_mm::assemble_stress(sig, s, applied, qbv, timed, c.nsplit == 0, deps, c.dt, c.c,
                                 {dtd, dc, epsp, rateOut, dcv, dcd, qy, hk, static_cast<double>(region)}, h);
  }
};

MatProperties getProp() {
  MatProperties p;
  p.stiffnessMode = 32;
  return p;
}

// The card's derived meridian and compaction values are in place.
bool supports(const double* row) { return row[196] > 0.0 && row[38] > 0.0 && roundSwitch(row[8]) >= 1; }

void kernelMatConcreteInternal(const std::int32_t* elemStatus, const std::int32_t* curveIndex,
                               const double* curvePoints, double* stress, const double* strain,
                               const double* strainIncrement, const double* volIncrement, double* history,
                               double* ipBulkStiffness, const MatParams& block, std::int32_t nsv,
                               std::uint64_t ipsPerElement, std::uint64_t ipCount, gpu::rt::Stream stream) {
  if (ipCount == 0 || ipsPerElement == 0) return;
  const gpu::Dim grid{blocksOf(ipCount, 128), 1}, threads{128, 1};
  const std::uint64_t q = ipsPerElement, n = ipCount;
  const concrete_mm::kernel_eval eval{block.c, block.rho, block.K_0, block.dt, elemStatus, stress, volIncrement,
                                      history, nsv, q, n};
  gpu::launch(eval, grid, threads, stream);
  __checkMsg("kernel_eval", __FILE__, __LINE__);
  if ((block.src & block.srt) >= 0)
    gpu::launch(kernel<1>{block, elemStatus, curveIndex, curvePoints, stress, strain, strainIncrement, history,
                          ipBulkStiffness, nsv, q, n},
                grid, threads, stream);
  else
    gpu::launch(kernel<0>{block, elemStatus, curveIndex, curvePoints, stress, strain, strainIncrement, history,
                          ipBulkStiffness, nsv, q, n},
                grid, threads, stream);
  __checkMsg("kernel", __FILE__, __LINE__);
}

void runMat(MatArray a, MatParam p, gpu::rt::Stream stream) {
  if (p.numStateVariables < 24 || !supports(a.matParams)) {
    __gpuErrorCheck(gpu::rt::errorInvalidValue, __FILE__, __LINE__);
    return;
  }
  const MatParams c = fromRow(a.matParams, p.timeValue, p.dt);
  kernelMatElasticUpdateGranular(a.elementErosion, a.strainIncrement, a.stress, a.volStrainIncrement, c.G,
                                 p.ipPerElement, p.pointCount, stream);
  kernelMatConcreteInternal(a.elementErosion, a.curveTable, a.curvePoints, a.stress, a.strain, a.strainIncrement,
                            a.volStrainIncrement, a.stateVariables, a.bulkModulus, c, p.numStateVariables,
                            p.ipPerElement, p.pointCount, stream);
}

}  // namespace material::concrete_internal
