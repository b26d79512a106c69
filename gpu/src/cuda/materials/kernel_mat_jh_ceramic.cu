#include <cmath>

#include "gpu/gpu_error.h"
#include "gpu/kernel.h"
#include "gpu/material_device.h"
#include "gpu/material_global.h"
#include "gpu/material_models.h"

// Johnson-Holmquist ceramic: polynomial pressure with bulking, intact and
// fractured strengths with a rate factor, damage from plastic strain; two
// formulations (the second with a filtered equivalent stress).
namespace material::jh_ceramic {

struct MatParams {
  double A, B, C, m, nh, eps0, T, sfmax, hel, phel, beta, D1, D2, K1, K2, K3, erode, smaxI, smaxF, filter, form,
      shel, G, dt;
};

struct kernel {
  MatParams c;
  std::int32_t* ipFailed;
  const std::int32_t* erosion;
  const double* strainRate;
  double* stress;
  double* sv;
  const double* initialVolume;
  const double* volume;
  double* bulk;
  std::int32_t nsv;
  std::uint64_t q, n;

  KORVANE_HD double intact(double F, double ps, double ts) const {
    const double x = ps + ts;
    return c.A * F * std::pow(x > 0.0 ? x : 0.0, c.nh);
  }
  KORVANE_HD double fractured(double F, double ps, double si) const {
    return c.erode <= 1.0 ? c.B * F * std::pow(ps > 0.0 ? ps : 0.0, c.m) : si;
  }
  KORVANE_HD double cap(double D) const { return (1.0 - D) * c.smaxI + D * c.smaxF; }
  KORVANE_HD static double min(double a, double b) { return a < b ? a : b; }

  KORVANE_HD void operator()(const gpu::Index& idx) const {
    const std::uint64_t i = idx.globalX();
    if (i >= n || erosion[i / q] > 0) return;
    const int form = static_cast<int>(std::floor(c.form + 0.5));
    double* h = sv + static_cast<std::uint64_t>(nsv) * i;
    double* sig = stress + 6 * i;
    const double p0 = -(sig[0] + sig[1] + sig[2]) / 3.0;
    double S[6] = {sig[0] + p0, sig[1] + p0, sig[2] + p0, sig[3], sig[4], sig[5]};
    const double mu = volume[i] > 0.0 ? initialVolume[i] / volume[i] - 1.0 : 0.0;
    double P, Kt;
    if (mu > 0.0) {
      P = c.K1 * mu + c.K2 * mu * mu + c.K3 * mu * mu * mu;
      Kt = (c.K1 + 2.0 * c.K2 * mu + 3.0 * c.K3 * mu * mu) * std::exp(mu);
    } else {
      P = c.K1 * mu;
      Kt = c.K1;
    }
    bulk[i] = Kt > 0.0 ? Kt : 0.0;
    if (form != 0 && form != 1) return;
    const double qv = device::mises(S);
    const double x = c.dt > 1e-20 ? strainRate[i] / c.eps0 : 0.0;
    const double F = (c.C * std::log(x > 1.0 ? x : 1.0) + 1.0) * c.shel;
    const double ts = c.T / c.phel;
    double epsp = h[0], dP = h[1], D = h[3];
    const double psNew = (P + dP) / c.phel, psOld = p0 / c.phel;
    auto failureStrain = [&](double ps) {
      const double v = ps + ts;
      return c.D2 != 0.0 ? c.D1 * std::pow(v > 0.0 ? v : 0.0, c.D2) : c.D1;
    };
    double Pn = P + dP;
    if (form == 0) {
      const double si = intact(F, psOld, ts), sf = fractured(F, psOld, si);
      const double Y = min(si + D * (sf - si), cap(D));
      if (qv > Y) {
        const double de = (qv - Y) / (3.0 * c.G);
        epsp += de;
        if (D < 1.0) {
          double ef = failureStrain(psOld);
          ef = ef > 1e-10 ? ef : 1e-10;
          const double Dn = min(D + de / ef, 1.0);
          const double si1 = intact(F, psNew, ts), sf1 = fractured(F, psNew, si1);
          const double Y2 = min(si + Dn * (sf - si), cap(Dn));
          if (P > 0.0) {
            const double u0 = min(si1 + D * (sf1 - si1), cap(D)), u1 = min(si1 + Dn * (sf1 - si1), cap(Dn));
            const double base = c.K1 * mu + dP;
            const double r = base * base + 2.0 * c.beta * c.K1 * (u0 * u0 - u1 * u1) / (6.0 * c.G);
            dP = std::sqrt(r > 0.0 ? r : 0.0) - c.K1 * mu;
          }
          for (double& v : S) v *= (Y2 > 0.0 ? Y2 : 0.0) / qv;
          D = Dn;
        } else {
          for (double& v : S) v *= (Y > 0.0 ? Y : 0.0) / qv;
        }
      }
      Pn = P + dP;
    } else {
      // The filtered stress is kept in state 2 for the next step.
      const double e = c.filter != 0.0 ? std::exp(-c.dt * c.filter) : 0.0;
      const double Qf = c.filter != 0.0 ? (1.0 - e) * qv + e * h[2] : qv;
      h[2] = Qf;
      const double si = intact(F, psNew, ts), sf = fractured(F, psNew, si);
      const double ef = failureStrain(psNew);
      const double Y = si + D * (sf - si);
      if (Qf > Y && qv > Y) {
        const double de0 = qv / (3.0 * c.G);
        double U;
        if (D < 1.0) {
          const double num = 3.0 * c.G * ef * Y + qv * (sf - si);
          U = num > 0.0 ? num / (3.0 * c.G * ef * qv + qv * (sf - si)) : (Y > 0.0 ? sf / Y : 0.0);
        } else {
          U = Y / qv;
        }
        const double de = de0 * (1.0 - U);
        const double Dn = ef > 0.0 ? min(1.0, D + de / ef) : 1.0;
        for (double& v : S) v *= U > 0.0 ? U : 0.0;
        epsp += de;
        if (mu > 0.0) {
          const double un = si + Dn * (sf - si), base = c.K1 * mu + dP;
          const double r = base * base + 2.0 * c.beta * c.K1 * (Y * Y - un * un) / (6.0 * c.G);
          dP = std::sqrt(r > 0.0 ? r : 0.0) - c.K1 * mu;
          Pn = P + dP;
        }
        D = Dn;
      }
    }
    if (c.erode <= 1.0 && D == 1.0) Pn = Pn > 0.0 ? Pn : 0.0;
    for (int k = 0; k < 3; ++k) sig[k] = S[k] - Pn;
    for (int k = 3; k < 6; ++k) sig[k] = S[k];
    if (c.erode == 1.0 && D == 1.0) ipFailed[i] = 1;
    h[0] = epsp, h[1] = dP, h[3] = D, h[4] = 1.0 + mu;
  }
};

MatProperties getProp() {
  MatProperties p;
  p.stiffnessMode = 32;
  return p;
}

// The normalisations divide by phel and the reference rate.
bool supports(const double* row) { return row[15] != 0.0 && row[11] != 0.0; }

void runMat(MatArray a, MatParam p, gpu::rt::Stream stream) {
  if (p.numStateVariables < 5 || !supports(a.matParams)) {
    __gpuErrorCheck(gpu::rt::errorInvalidValue, __FILE__, __LINE__);
    return;
  }
  const double* P = a.matParams;
  kernelMatElasticUpdate(a.elementErosion, a.strainIncrement, a.stress, a.volStrainIncrement, P[196], 0.0, p.dt,
                         true, p.ipPerElement, p.pointCount, stream);
  if (p.pointCount == 0 || p.ipPerElement == 0) return;
  MatParams c{P[6],  P[7],  P[8],  P[9],  P[10], P[11], P[12], P[13], P[14], P[15], P[16], P[17],
              P[18], P[19], P[20], P[21], P[22], P[23], P[24], P[25], P[26], P[27], 0.0,   0.0};
  c.smaxI = P[23] != 0.0 ? P[23] : 1e20, c.smaxF = P[24] != 0.0 ? P[24] : 1e20;
  c.G = P[196], c.dt = p.dt;
  gpu::launch(kernel{c, a.ipFailed, a.elementErosion, a.volStrainIncrement, a.stress, a.stateVariables,
                     a.initialVolume, a.volume, a.bulkModulus, p.numStateVariables, p.ipPerElement, p.pointCount},
              gpu::Dim{static_cast<unsigned>((p.pointCount + 191) / 192), 1}, gpu::Dim{192, 1}, stream);
  __checkMsg("kernel", __FILE__, __LINE__);
}

}  // namespace material::jh_ceramic
