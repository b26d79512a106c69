#include <cmath>

#include "gpu/device_math.h"
#include "gpu/gpu_error.h"
#include "gpu/kernel.h"
#include "gpu/material_device.h"
#include "gpu/material_global.h"
#include "gpu/material_models.h"

namespace material::hjc_concrete {

struct MatParams {
  double A, B, n, C, fc, T, eps0, efmin, sfmax, pc, uc, pl, ul, D1, D2, K1, K2, K3;
  std::int32_t erode, lcid;  // lcid 0-based, -1 none
  double kMin, muCurve;
  std::int32_t legacy;
  double etaS, etaV, G, dt;
};

namespace {

MatParams fromRow(const double* P, double dt) {
  MatParams c{};
  c.A = P[6], c.B = P[7], c.n = P[8], c.C = P[9], c.fc = P[10], c.T = P[11], c.eps0 = P[12], c.efmin = P[13];
  c.sfmax = P[14], c.pc = P[15], c.uc = P[16], c.pl = P[17], c.ul = P[18], c.D1 = P[19], c.D2 = P[20];
  c.K1 = P[21], c.K2 = P[22], c.K3 = P[23];
  c.erode = gpu::nint(P[24]), c.lcid = gpu::nint(P[25]) - 1;
  c.kMin = P[26], c.muCurve = P[27], c.legacy = gpu::nint(P[28]);
  c.etaS = P[33], c.etaV = P[34], c.G = P[196], c.dt = dt;
  return c;
}

KORVANE_HD inline double cap1(double x) { return x < 1.0 ? x : 1.0; }

}  // namespace

struct kernel {
  MatParams c;
  std::int32_t* ipFailed;
  const std::int32_t* erosion;
  const std::int32_t* table;
  const double* pts;
  double* stress;
  const double* strain;
  const double* rate;
  double* sv;
  double* bulk;
  std::int32_t nsv;
  std::uint64_t q, n;

  KORVANE_HD void operator()(const gpu::Index& idx) const {
    const std::uint64_t i = idx.globalX();
    if (i >= n || erosion[i / q] > 0) return;
    double* h = sv + static_cast<std::uint64_t>(nsv) * i;
    double* sig = stress + 6 * i;
    const double* eps = strain + 6 * i;
    const double pOld = -(sig[0] + sig[1] + sig[2]) / 3.0;
    double s[6] = {sig[0] + pOld, sig[1] + pOld, sig[2] + pOld, sig[3], sig[4], sig[5]};
    const double mu = 1.0 - std::exp(eps[0] + eps[1] + eps[2]);
    const double a = h[5], b = h[6];
    double D = h[1], mup = h[2], dTension = h[3], dCompaction = h[7];
    const double Tp = (1.0 + a) * c.T, fcp = (1.0 + a) * c.fc, Ke = (1.0 + b) * c.pc / c.uc;
    const double pT = -(1.0 - D) * Tp;
    const double xr = mup / c.ul, x = xr > 0.0 ? xr : 0.0;
    double K = Ke * (1.0 - x) + c.K1 * x;
    if (mu > c.uc && c.kMin > K) {
      mup += pOld / K - pOld / c.kMin;
      K = c.kMin;
    }
    double p, dmup = 0.0;
    bool clamp = false;
    if (x < 1.0) {
      p = K * (mu - mup);
      const double pcr = c.lcid >= 0 ? device::curveValue(table, pts, c.lcid, mu)
                                     : (1.0 + b) * (c.pl * x + c.pc * (1.0 - x));
      if (p > pcr) {
        dmup = (p - pcr) / (K + c.etaV / c.dt);
        p = pcr + c.etaV * dmup / c.dt;
        const double g = p - Ke * mu;
        if (g < 0.0) {
          const double alpha = (c.K1 - Ke) * c.ul, beta = (Ke * (mu + c.ul) - mu * c.K1) / alpha;
          mup = c.ul * (-beta / 2.0 + std::sqrt(beta * beta / 4.0 - g / alpha));
        } else {
          mup += dmup;
        }
      } else if (p < pT) {
        const double back = (pT - p) / Ke;
        dmup = D < 1.0 ? back : 0.0;
        if (D < 1.0 || c.legacy == 1) mup -= back;
        p = pT;
        clamp = true;
      }
    } else {
      const double m = mu - c.ul;
      if (c.lcid >= 0 && mu >= c.muCurve) {
        const double hstep = static_cast<double>(1e-4f);
        p = device::curveValue(table, pts, c.lcid, mu);
        K = (device::curveValue(table, pts, c.lcid, mu + hstep) - p) / hstep;
      } else {
        p = c.K1 * m + c.K2 * m * m + c.K3 * m * m * m;
        K = c.K1 + 2.0 * c.K2 * m + 3.0 * c.K3 * m * m;
      }
      if (p < pT) {
        p = pT;
        clamp = true;
      }
    }
    double qs = device::mises(s);
    const double rr = rate[i] / c.eps0;
    const double r = 1.0 + c.C * std::log(rr > 1.0 ? rr : 1.0);
    const double ps = p / fcp;
    double Ap, Bp = 0.0;
    if (ps > 0.0) {
      Ap = (1.0 + a) * c.A * r;
      Bp = (1.0 + a) * c.B * r * std::pow(ps, c.n);
    } else {
      Ap = (1.0 + a) * c.A * r * (1.0 + p / Tp);
    }
    double sstar = (1.0 - D) * Ap + Bp;
    const double base = Tp / fcp + ps;
    const double efv = c.D1 * std::pow(base > 1e-20 ? base : 1e-20, c.D2);
    const double ef = efv > c.efmin ? efv : c.efmin;
    if (dmup > 0.0) {
      if (clamp && c.erode == 2) {
        if (D < 1.0) dTension = cap1(dTension + dmup / ef);
      } else {
        D = cap1(D + dmup / ef);
        if (p > 0.0) dCompaction = cap1(dCompaction + dmup / ef);
        else dTension = cap1(dTension + dmup / ef);
        sstar = (1.0 - D) * Ap + Bp;
      }
    }
    const double L1 = fcp * c.sfmax;
    double dep1 = 0.0, dep2 = 0.0;
    if (qs > L1) {
      dep1 = qs / (3.0 * c.G) * (1.0 - L1 / qs);
      if (D < 1.0) {
        D = cap1(D + dep1 / ef);
        dTension = cap1(dTension + dep1 / ef);
      }
      for (double& t : s) t *= L1 / qs;
      qs = L1;
    }
    const double L2 = fcp * sstar;
    if (qs > L2) {
      dep2 = (qs - L2) / (3.0 * c.G + c.etaS / c.dt);
      if (D < 1.0) {
        D = cap1(D + dep2 / ef);
        if (c.erode != 2) dTension = cap1(dTension + dep2 / ef);
      }
      const double f = (L2 + c.etaS * dep2 / c.dt) / qs;
      for (double& t : s) t *= f;
    }
    if (D >= 1.0 && c.erode == 1) {
      ipFailed[i] = 1;
      for (double& t : s) t = 0.0;
    }
    for (int k = 0; k < 3; ++k) sig[k] = s[k] - p;
    for (int k = 3; k < 6; ++k) sig[k] = s[k];
    h[0] += dmup + dep1 + dep2;
    h[1] = D, h[2] = mup, h[3] = dTension, h[4] = mu, h[7] = dCompaction;
    bulk[i] = K;
  }
};

MatProperties getProp() {
  MatProperties p;
  p.stiffnessMode = 32;
  return p;
}

// The crushing law needs its crushing and locking points.
bool supports(const double* row) { return row[16] > 0.0 && row[18] > 0.0 && row[10] > 0.0 && row[12] > 0.0; }

void runMat(MatArray a, MatParam p, gpu::rt::Stream stream) {
  if (p.numStateVariables < 8 || !supports(a.matParams)) {
    __gpuErrorCheck(gpu::rt::errorInvalidValue, __FILE__, __LINE__);
    return;
  }
  const MatParams c = fromRow(a.matParams, p.dt);
  kernelMatElasticUpdateHJCConcrete(a.elementErosion, a.strainIncrement, a.stress, a.volStrainIncrement, c.G, p.dt,
                                    p.ipPerElement, p.pointCount, stream);
  if (p.pointCount == 0 || p.ipPerElement == 0) return;
  gpu::launch(kernel{c, a.ipFailed, a.elementErosion, a.curveTable, a.curvePoints, a.stress, a.strain,
                     a.volStrainIncrement, a.stateVariables, a.bulkModulus, p.numStateVariables, p.ipPerElement,
                     p.pointCount},
              gpu::Dim{static_cast<unsigned>((p.pointCount + 191) / 192), 1}, gpu::Dim{192, 1}, stream);
  __checkMsg("kernel", __FILE__, __LINE__);
}

}  // namespace material::hjc_concrete
