#include <cmath>

#include "gpu/gpu_error.h"
#include "gpu/kernel.h"
#include "gpu/material_device.h"
#include "gpu/material_global.h"

namespace eos {

struct kernel_update_eos {
  const double* de;
  double* volInc;
  const double* volume;
  double* state;
  std::uint32_t write;
  std::uint64_t n;
  KORVANE_HD void operator()(const gpu::Index& idx) const {
    const std::uint64_t i = idx.globalX();
    if (i >= n) return;
    const double* d = de + 6 * i;
    const double dv = d[0] + d[1] + d[2];
    state[n + i] = state[n + i] + (-0.5) * (volume[i] * (state[i] * dv));
    if (write != 0) volInc[i] = dv;
  }
};

// Pressure and tangent modulus of the Gruneisen form, the host path's form:
// eta = 1 - J, ev the energy per current volume. In expansion the energy
// term stays (p = K eta + Gamma e), and with s = Gamma = S2 = S3 = 0 the
// pressure is K ln(V0/V) = -K tr(strain).
KORVANE_HD inline void gruneisen_pressure(double eta, double ev, double logJ, const Gruneisen& c, double& p,
                                          double& kt) {
  const double K = c.bulkModulusK;
  if (c.s1 == 0.0 && c.gamma0 == 0.0 && c.s2 == 0.0 && c.s3 == 0.0) {
    p = -K * logJ;
    kt = K;
    return;
  }
  if (eta > 0.0) {
    const double m = 1.0 - c.s1 * eta - c.s2 * eta * eta - c.s3 * eta * eta * eta;
    const double l = c.gamma0 * eta / 2.0;
    p = K * eta * (1.0 - l) / (m * m) + c.gamma0 * ev;
    kt = ((1.0 - 2.0 * l) / (m * m) +
          (c.s1 + 2.0 * c.s2 * eta + 3.0 * c.s3 * eta * eta) * 2.0 * eta * (1.0 - l) / (m * m * m)) *
             K * (1.0 - eta) +
         c.gamma0 * (ev + p);
  } else {
    p = K * eta + c.gamma0 * ev;
    kt = c.gamma0 * (ev + p) + (1.0 - eta) * K;
  }
}

struct kernel_gruneisen {
  const std::int32_t* erosion;
  const double* volInc;
  const double* strain;
  const double* volume;
  const double* volume0;
  const double* size;
  double* state;
  double* bulk;
  double* visc;
  Gruneisen c;
  std::uint64_t q, stride, n;
  KORVANE_HD void operator()(const gpu::Index& idx) const {
    const std::uint64_t i = idx.globalX();
    if (i >= n) return;
    const std::uint64_t e = i / q;
    if (erosion[e] > 0) return;
    // The compression and the energy per volume are those of the strain,
    // whose increments carry the pressure work of the energy half steps:
    // the point's own volume can swell while its strain compresses.
    const double* s = strain + 6 * i;
    const double logJ = s[0] + s[1] + s[2], J = std::exp(logJ), eta = 1.0 - J;
    double p, kt;
    gruneisen_pressure(eta, state[stride + i] / (volume0[i] * J), logJ, c, p, kt);
    double reported = 0.0;
    if (c.time != 0.0) {
      const double r = volInc[i] / c.dt;
      const double L = c.viscLength != 0.0 ? c.viscLength : size[e];
      const double c1 = c.q1 > 0.0 ? c.q1 : 1.5, c2 = c.q2 > 0.0 ? c.q2 : 0.06;
      const double cs = std::sqrt(c.bulkModulusK / c.density);
      const double nu = c.density * L * (c1 * L * (r < 0.0 ? -r : 0.0) + c2 * cs);
      p -= r * nu;
      reported = nu * std::sqrt(J / (c.stiffnessM * c.density));
    }
    bulk[i] = kt;
    visc[i] = reported;
    state[i] = p;
  }
};

struct kernel_generic {
  const std::int32_t* erosion;
  const std::int32_t* table;
  const double* pts;
  const double* volInc;
  const double* strain;
  const double* volume0;
  const double* size;
  double* state;
  double* bulk;
  double* visc;
  GenericEos c;
  std::uint64_t q, stride, n;
  KORVANE_HD void operator()(const gpu::Index& idx) const {
    const std::uint64_t i = idx.globalX();
    if (i >= n) return;
    const std::uint64_t e = i / q;
    if (erosion[e] > 0) return;
    const double* s = strain + 6 * i;
    const double ev = s[0] + s[1] + s[2], J = std::exp(ev);
    const double e0 = state[stride + i] / volume0[i];
    double dC, dT;
    const double C = material::device::curveValue(table, pts, c.coldCurve, ev, &dC);
    const double T = material::device::curveValue(table, pts, c.thermalCurve, ev, &dT);
    double p = C + c.gamma * e0 * T;
    double kt = -dC - c.gamma * e0 * dT + J * c.gamma * T * p;
    if (kt < 0.0) kt = 0.0;
    double reported = 0.0;
    if (c.time != 0.0) {
      const double r = volInc[i] / c.dt;
      const double L = size[e];
      const double cs = std::sqrt(kt / c.density);
      const double nu = c.density * L * (1.5 * L * (r < 0.0 ? -r : 0.0) + 0.06 * cs);
      p -= r * nu;
      reported = nu * std::sqrt(J / (c.stiffnessM * c.density));
    }
    bulk[i] = kt;
    visc[i] = reported;
    state[i] = p;
  }
};

}  // namespace eos

namespace {
unsigned blocksFor(std::uint64_t threads, unsigned block) {
  return static_cast<unsigned>((threads + block - 1) / block);
}
}  // namespace

void kernelUpdateEOS(const double* de, double* volInc, const double* volume, double* state, std::uint32_t write,
                     std::uint64_t n, gpu::rt::Stream stream) {
  if (n == 0) return;
  gpu::launch(eos::kernel_update_eos{de, volInc, volume, state, write, n}, gpu::Dim{blocksFor(n, 256), 1},
              gpu::Dim{256, 1}, stream);
  __checkMsg("kernel_update_eos", __FILE__, __LINE__);
}

void kernelEOSGruneisen(const std::int32_t* erosion, const double* volInc, const double* strain, const double* volume,
                        const double* volume0, const double* size, double* state, double* bulk, double* visc,
                        const eos::Gruneisen& record, std::uint64_t stride, std::uint64_t q, std::uint64_t n,
                        gpu::rt::Stream stream) {
  if (n == 0 || q == 0) return;
  gpu::launch(eos::kernel_gruneisen{erosion, volInc, strain, volume, volume0, size, state, bulk, visc, record, q,
                                    stride, n},
              gpu::Dim{blocksFor(n, 256), 1}, gpu::Dim{256, 1}, stream);
  __checkMsg("kernel_gruneisen", __FILE__, __LINE__);
}

void kernelEOSGeneric(const std::int32_t* erosion, const std::int32_t* table, const double* pts, const double* volInc,
                      const double* strain, const double* volume0, const double* size, double* state, double* bulk,
                      double* visc, const eos::GenericEos& record, std::uint64_t stride, std::uint64_t q,
                      std::uint64_t n, gpu::rt::Stream stream) {
  if (n == 0 || q == 0) return;
  gpu::launch(eos::kernel_generic{erosion, table, pts, volInc, strain, volume0, size, state, bulk, visc, record, q,
                                  stride, n},
              gpu::Dim{blocksFor(n, 256), 1}, gpu::Dim{256, 1}, stream);
  __checkMsg("kernel_generic", __FILE__, __LINE__);
}
