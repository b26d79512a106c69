// Viscous foam (type 45) on the GPU: uniaxial skeleton stresses on the
// principal stretches from a loading curve, lock-up at the volume ratio
// 1 - eta, a softening tensile cap, an optional capped deviatoric part and a
// rate-dependent viscous stress of a filtered strain rate.
#include <cmath>

#include "gpu/gpu_error.h"
#include "gpu/kernel.h"
#include "gpu/material_models.h"
#include "kernel_mat_solid.h"

namespace material::viscous_foam {

using namespace material::solid;

struct MatParams {
  double young, eta;
  std::int32_t loadingCurve, rateCurve;
  double cdec, sigCap, reexpansion, damageStrain, devShear, devCap, baseStress, decay, G, K, dt;
};

namespace {

MatParams fromRow(const double* P, double dt, double time) {
  MatParams c{};
  c.young = P[1], c.eta = P[6];
  c.loadingCurve = static_cast<std::int32_t>(std::floor(P[7] + 0.5)) - 1;
  c.rateCurve = static_cast<std::int32_t>(std::floor(P[8] + 0.5)) - 1;
  c.cdec = P[9], c.sigCap = P[10], c.reexpansion = P[11], c.damageStrain = P[12], c.devShear = P[13];
  c.devCap = P[14], c.baseStress = P[30];
  c.decay = P[9] != 0.0 && time > 0.0 ? std::exp(-dt / P[9]) : 0.0;
  c.G = P[196], c.K = P[197], c.dt = dt;
  return c;
}

}  // namespace

struct kernel {
  MatParams c;
  const std::int32_t* erosion;
  const std::int32_t* curveTable;
  const double* curvePoints;
  double* stress;
  const double* strainInc;
  const double* stretch;
  double* sv;
  const double* volume;
  double* decay;
  std::int32_t nsv;
  std::uint64_t q, n;

  KORVANE_HD double loading(double x) const { return device::curveValue(curveTable, curvePoints, c.loadingCurve, x); }

  KORVANE_HD void operator()(const gpu::Index& idx) const {
    const std::uint64_t i = idx.globalX();
    if (i >= n || erosion[i / q] > 0) return;
    double* h = sv + static_cast<std::uint64_t>(nsv) * i;
    const double* deps = strainInc + 6 * i;
    const double* u = stretch + 6 * i;
    double d = h[9], ref = h[10];
    double* sp = h + 11;
    // Deviatoric part with its damaged cap.
    if (c.devCap > 0.0) {
      const double dm = (deps[0] + deps[1] + deps[2]) / 3.0;
      for (int k = 0; k < 3; ++k) sp[k] += 2.0 * c.devShear * (deps[k] - dm);
      for (int k = 3; k < 6; ++k) sp[k] += c.devShear * deps[k];
      const double qe = device::mises(sp), cap = (1.0 - d) * c.devCap;
      if (qe > cap) {
        const double r = qe > 0.0 ? cap / qe : 0.0;
        for (int k = 0; k < 6; ++k) sp[k] *= r;
      }
    }
    // Principal stretches (largest, smallest, middle) and their directions.
    double lam[3], v[9];
    device::principalValues(u, lam[0], lam[1], lam[2]);
    device::principalDirections(u, lam[0], lam[1], !(lam[0] > lam[1]), v, v + 3, v + 6);
    const double j = lam[0] * lam[1] * lam[2];
    const double cap = c.sigCap * (1.0 - d);
    const double f = j > h[7] ? std::pow(h[7] / mn(j, 1.0), c.reexpansion) : 1.0;
    const bool locked = j < 1.0 - c.eta;
    double lp[3] = {lam[0], lam[1], lam[2]};
    if (locked) {
      const double e = std::log(1.0 - c.eta) / std::log(j);
      for (double& l : lp) l = std::pow(l, e);
    }
    // Skeleton stresses, positive in compression.
    double di[3];
    for (int k = 0; k < 3; ++k) {
      if (lp[k] == 1.0) {
        di[k] = 0.0;
      } else {
        const double e = 1.0 - lp[k];
        const double w = mn(mx(mn(j / lp[k], 1.0) - (1.0 - c.eta), 0.0), c.eta);
        if (w == 0.0) {
          di[k] = e * c.young;
        } else if (w > e) {
          di[k] = loading(c.eta * e / w);
          if (di[k] / e > c.young) di[k] = e * c.young;
        } else {
          di[k] = mn(c.baseStress + (e - w) * c.young, e * c.young);
        }
      }
      if (di[k] < 0.0) {
        di[k] *= 1.0 - d;
        if (-di[k] > cap) {
          di[k] = -cap;
          if (ref == 0.0) ref = lam[k];
          d = c.damageStrain > 0.0 ? mn(mx((lam[k] - ref) / c.damageStrain, d), 1.0) : 1.0;
        }
      }
    }
    // Past lock-up the solid carries the excess compression.
    if (locked) {
      const double w = std::log(j / (1.0 - c.eta));
      for (int k = 0; k < 3; ++k) di[k] -= 2.0 * c.G * (std::log(lam[k] / lp[k]) - w / 3.0) + c.K * w;
    }
    // Filtered viscous stress.
    if (c.rateCurve >= 0 && c.dt > 1e-20) {
      const double r[6] = {deps[0] / c.dt,       deps[1] / c.dt,       deps[2] / c.dt,
                           0.5 * deps[3] / c.dt, 0.5 * deps[4] / c.dt, 0.5 * deps[5] / c.dt};
      const double rate =
          std::sqrt(r[0] * r[0] + r[1] * r[1] + r[2] * r[2] + 2.0 * (r[3] * r[3] + r[4] * r[4] + r[5] * r[5]));
      const double sr = device::curveValue(curveTable, curvePoints, c.rateCurve, rate);
      const double gd = c.cdec != 0.0 ? std::exp(-c.dt / c.cdec) : 0.0;
      const double a = (1.0 - gd) * sr / mx(rate, 1e-30);
      for (int k = 0; k < 6; ++k) h[k] = gd * h[k] + a * r[k];
      h[6] += (h[0] * r[0] + h[1] * r[1] + h[2] * r[2] + 2.0 * (h[3] * r[3] + h[4] * r[4] + h[5] * r[5])) * volume[i] *
              c.dt;
    }
    double s[6] = {0.0, 0.0, 0.0, 0.0, 0.0, 0.0};
    for (int k = 0; k < 3; ++k) {
      const double* a = v + 3 * k;
      s[0] += di[k] * a[0] * a[0], s[1] += di[k] * a[1] * a[1], s[2] += di[k] * a[2] * a[2];
      s[3] += di[k] * a[0] * a[1], s[4] += di[k] * a[1] * a[2], s[5] += di[k] * a[2] * a[0];
    }
    double* sig = stress + 6 * i;
    for (int k = 0; k < 6; ++k) sig[k] = f * (h[k] - s[k]) + sp[k];
    h[7] = mn(h[7], j), h[8] = 1.0 - j, h[9] = d, h[10] = ref;
    decay[i] = c.decay;
  }
};

MatProperties getProp() {
  MatProperties p;
  p.stiffnessMode = 1;
  return p;
}

bool supports(const double*) { return true; }

void kernelMatViscousFoam(const std::int32_t* elemStatus, const std::int32_t* curveIndex, const double* curvePoints,
                          double* stress, const double* strainIncrement, const double* stretch, double* history,
                          const double* volume, double* ipDecayFactor, const MatParams& block, std::int32_t nsv,
                          std::uint64_t ipsPerElement, std::uint64_t ipCount, gpu::rt::Stream stream) {
  if (ipCount == 0 || ipsPerElement == 0) return;
  gpu::launch(kernel{block, elemStatus, curveIndex, curvePoints, stress, strainIncrement, stretch, history, volume,
                     ipDecayFactor, nsv, ipsPerElement, ipCount},
              gpu::Dim{blocksOf(ipCount, 192), 1}, gpu::Dim{192, 1}, stream);
  __checkMsg("kernel", __FILE__, __LINE__);
}

void runMat(MatArray a, MatParam p, gpu::rt::Stream stream) {
  if (p.numStateVariables < 17) {
    __gpuErrorCheck(gpu::rt::errorInvalidValue, __FILE__, __LINE__);
    return;
  }
  kernelMatViscousFoam(a.elementErosion, a.curveTable, a.curvePoints, a.stress, a.strainIncrement, a.stretch,
                       a.stateVariables, a.volume, a.stiffnessAux, fromRow(a.matParams, p.dt, p.time),
                       p.numStateVariables, p.ipPerElement, p.pointCount, stream);
}

}  // namespace material::viscous_foam
