#include <cmath>

#include "gpu/device_math.h"
#include "gpu/gpu_error.h"
#include "gpu/kernel.h"
#include "gpu/material_device.h"
#include "gpu/material_global.h"
#include "gpu/material_models.h"

// Granular soil: pressure from a loading curve of the volumetric compaction
// with elastic unloading, yield stress from a curve of the pressure, tension
// cut-off and damage from plastic flow.
namespace material::soil {

struct MatParams {
  double rho;
  std::int32_t load, yield, yieldAdd, cutOff;
  double damageStrain, damageExp, G, K;
};

namespace {

}  // namespace

struct kernel {
  MatParams c;
  const std::int32_t* erosion;
  const std::int32_t* curveIndex;
  const double* curvePoints;
  double* stress;
  double* sv;
  const double* strainRate;
  std::int32_t nsv;
  std::uint64_t q, n;

  KORVANE_HD double curve(std::int32_t k, double x) const { return device::curveValue(curveIndex, curvePoints, k, x); }

  KORVANE_HD void operator()(const gpu::Index& idx) const {
    const std::uint64_t i = idx.globalX();
    if (i >= n || erosion[i / q] > 0) return;
    double* h = sv + static_cast<std::uint64_t>(nsv) * i;
    double* sig = stress + 6 * i;
    const double dv = static_cast<double>(static_cast<float>(strainRate[i]));
    const double p0 = -(sig[0] + sig[1] + sig[2]) / 3.0;
    double s[6] = {sig[0] + p0, sig[1] + p0, sig[2] + p0, sig[3], sig[4], sig[5]};
    // State 1 holds exp of the volumetric strain (1 after the start-up),
    // as on the CPU path.
    const double ev = (h[1] > 0.0 ? std::log(h[1]) : 0.0) - dv;
    const double evmax = ev > h[2] ? ev : h[2];
    double pr, p;
    if (ev < evmax) {
      pr = h[3];
      p = h[3] - (evmax - ev) * c.K;
    } else {
      pr = p = curve(c.load, ev);
    }
    double D = h[4];
    const double pt = c.cutOff >= 0 ? curve(c.cutOff, evmax) : 0.0;
    if (p < pt) {
      D = 1.0;
      p = 0.0;
    }
    double Y = curve(c.yield, p);
    Y = Y > 0.0 ? Y : 0.0;
    if (c.yieldAdd >= 0 && D < 1.0) Y += curve(c.yieldAdd, evmax);
    const double qv = device::mises(s);
    if (qv > Y) {
      const double r = Y / qv;
      for (double& x : s) x *= r;
      const double de = (1.0 - r) * 0.5 * qv / c.G;
      h[0] += de;
      if (c.damageStrain > 0.0 && pr > 0.0) {
        const double w = 1.0 - p / pr;
        D += (c.damageExp == 0.0 ? 1.0 : std::pow(w > 0.0 ? w : 0.0, c.damageExp)) * de / c.damageStrain;
      }
    }
    if (ev == evmax) {
      D = 0.0;
    } else if (D >= 1.0) {
      D = 1.0;
      p = p > 0.0 ? p : 0.0;
    }
    for (int k = 0; k < 3; ++k) sig[k] = s[k] - p;
    for (int k = 3; k < 6; ++k) sig[k] = s[k];
    h[1] = std::exp(ev), h[2] = evmax, h[3] = pr, h[4] = D;
  }
};

MatProperties getProp() { return MatProperties{}; }

// The loading and yield curves are required (the card input checks them).
bool supports(const double* row) { return gpu::nint(row[6]) >= 1 && gpu::nint(row[7]) >= 1 && row[196] > 0.0; }

void runMat(MatArray a, MatParam p, gpu::rt::Stream stream) {
  if (p.numStateVariables < 5 || !supports(a.matParams)) {
    __gpuErrorCheck(gpu::rt::errorInvalidValue, __FILE__, __LINE__);
    return;
  }
  const double* P = a.matParams;
  kernelMatElasticUpdateGranular(a.elementErosion, a.strainIncrement, a.stress, a.volStrainIncrement, P[196],
                                 p.ipPerElement, p.pointCount, stream);
  if (p.pointCount == 0 || p.ipPerElement == 0) return;
  const MatParams c{P[0],   gpu::nint(P[6]) - 1, gpu::nint(P[7]) - 1, gpu::nint(P[8]) - 1, gpu::nint(P[9]) - 1,
                    P[10],  P[11],          P[196],         P[197]};
  gpu::launch(kernel{c, a.elementErosion, a.curveTable, a.curvePoints, a.stress, a.stateVariables,
                     a.volStrainIncrement, p.numStateVariables, p.ipPerElement, p.pointCount},
              gpu::Dim{static_cast<unsigned>((p.pointCount + 191) / 192), 1}, gpu::Dim{192, 1}, stream);
  __checkMsg("kernel", __FILE__, __LINE__);
}

}  // namespace material::soil
