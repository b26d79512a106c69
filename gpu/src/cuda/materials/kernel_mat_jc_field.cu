#include <cmath>

#include "gpu/gpu_error.h"
#include "gpu/kernel.h"
#include "gpu/material_device.h"
#include "gpu/material_global.h"
#include "gpu/material_models.h"

// Johnson-Cook plasticity whose constants live in each point's state
// variables (22 per point), with its own critical-work damage.
namespace material::jc_field {

struct MatParams {
  std::int32_t erosion;
  double dt;
};

struct kernel {
  MatParams c;
  std::int32_t* ipFailed;
  const std::int32_t* erosion;
  double* stress;
  const double* strain;
  const double* strainRate;
  double* sv;
  std::uint64_t q, n;

  KORVANE_HD void operator()(const gpu::Index& idx) const {
    const std::uint64_t i = idx.globalX();
    if (i >= n || erosion[i / q] > 0) return;
    double* h = sv + 22 * i;
    double* sig = stress + 6 * i;
    const double* e = strain + 6 * i;
    const double rho = h[0], G = h[1], K = h[2], A = h[3], B = h[4], nh = h[5], C = h[6], m = h[7], Troom = h[8];
    const double Tmelt = h[9], ref = h[10], cp = h[11], beta = h[12], wc0 = h[13], c1 = h[14], c2 = h[15];
    double epsp = h[16], dmg = h[17], T = h[18];
    const double mean = (sig[0] + sig[1] + sig[2]) / 3.0;
    double s[6] = {sig[0] - mean, sig[1] - mean, sig[2] - mean, sig[3], sig[4], sig[5]};
    const double ms = K * (e[0] + e[1] + e[2]);
    double theta = 1.0;
    if (m != 0.0 && T > Troom) {
      double t = (T - Troom) / (Tmelt - Troom);
      t = t < 0.99 ? t : 0.99;
      theta = 1.0 - std::pow(t, m);
    }
    // Without a time step (the start-up step) the stored rate is kept: the
    // round-off increment over 1e-20 would be a huge rate.
    double rate = c.dt > 1e-20 ? 0.1 * strainRate[i] + 0.9 * h[19] : h[19];
    rate = rate > ref ? rate : ref;
    const double ratef = C != 0.0 ? 1.0 + C * std::log(rate / ref) : 1.0;
    auto flow = [&](double x) { return A + (B != 0.0 ? B * std::pow(x, nh) : 0.0); };
    const double sy = flow(epsp) * theta * ratef;
    const double se = device::mises(s);
    double dp = 0.0;
    if (se > 1.00001 * sy) {
      const double dp0 = (se - sy) / (3.0 * G);
      const double sy1 = flow(epsp + dp0) * theta * ratef;
      const double g = se - sy, den = sy1 - sy + g;
      const double ratio = g / (den > 0.5 * g ? den : 0.5 * g);
      dp = dp0 * ratio;
      epsp += dp;
      for (double& x : s) x *= (se - g * ratio) / se;
      if (cp != 0.0 && rho != 0.0) {
        const double t = T + beta * device::mises(s) * dp / (rho * cp);
        T = t < Tmelt ? t : Tmelt;
      }
    }
    double wc = h[20];
    if (wc0 != 0.0) {
      wc = c1 != 0.0 && c.dt > 1e-20 ? wc0 * std::pow(1.0 + c1 * dp / c.dt, c2) : wc0;
      double la, lb, lc;
      device::principalValues(s, la, lb, lc);
      const double s1 = la + ms;
      dmg += (s1 > 0.0 ? s1 : 0.0) * dp / wc;
    }
    if (c.erosion <= 1) {
      dmg = dmg < 1.0 ? dmg : 1.0;
      if (dmg >= 1.0) {
        for (double& x : s) x = 0.0;
        if (c.erosion == 1) ipFailed[i] = 1;
      }
    }
    for (int k = 0; k < 3; ++k) sig[k] = s[k] + ms;
    for (int k = 3; k < 6; ++k) sig[k] = s[k];
    h[16] = epsp, h[17] = dmg, h[18] = T, h[19] = rate, h[20] = wc, h[21] = flow(epsp) * theta;
  }
};

MatProperties getProp() { return MatProperties{}; }

bool supports(const double*) { return true; }

void runMat(MatArray a, MatParam p, gpu::rt::Stream stream) {
  if (p.numStateVariables != 22) {
    __gpuErrorCheck(gpu::rt::errorInvalidValue, __FILE__, __LINE__);
    return;
  }
  kernelMatElasticUpdateJCField(a.elementErosion, a.strainIncrement, a.stress, a.volStrainIncrement, a.stateVariables,
                                p.dt, p.ipPerElement, p.pointCount, stream);
  if (p.pointCount == 0 || p.ipPerElement == 0) return;
  const MatParams c{static_cast<std::int32_t>(std::floor(a.matParams[19] + 0.5)), p.dt};
  gpu::launch(kernel{c, a.ipFailed, a.elementErosion, a.stress, a.strain, a.volStrainIncrement, a.stateVariables,
                     p.ipPerElement, p.pointCount},
              gpu::Dim{static_cast<unsigned>((p.pointCount + 255) / 256), 1}, gpu::Dim{256, 1}, stream);
  __checkMsg("kernel", __FILE__, __LINE__);
}

}  // namespace material::jc_field
