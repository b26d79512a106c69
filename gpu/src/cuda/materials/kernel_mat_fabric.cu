#include <cmath>

#include "gpu/device_math.h"
#include "gpu/gpu_error.h"
#include "gpu/kernel.h"
#include "gpu/material_device.h"
#include "gpu/material_models.h"

namespace material::fabric {

struct MatParams {
  double E, nu, Ef, epsL, epsF0, epsF1, epsErode, sigY, pc, pcExp, vf[4], mu, xi, c, eps0, Wc, epsFc;
  std::int32_t families;
  double G, K, dt, time;
};

namespace {

MatParams fromRow(const double* P, const MatParam& p) {
  MatParams c{};
  c.E = P[1], c.nu = P[2], c.Ef = P[6], c.epsL = P[7], c.epsF0 = P[8], c.epsF1 = P[9], c.epsErode = P[10];
  c.sigY = P[11], c.pc = P[12], c.pcExp = P[13];
  for (int k = 0; k < 4; ++k) c.vf[k] = P[18 + k];
  c.mu = P[22], c.xi = P[23], c.c = P[24], c.eps0 = P[25], c.Wc = P[26], c.epsFc = P[27];
  c.families = gpu::nint(P[29]);
  c.G = P[196], c.K = P[197], c.dt = p.dt, c.time = p.time;
  return c;
}

}  // namespace

// N fibre families (1 to 4) in an elastic-plastic matrix with damage.
template <int N>
struct kernel {
  MatParams c;
  std::int32_t* ipFailed;
  const std::int32_t* erosion;
  const double* strain;
  const double* strainInc;
  double* stress;
  const double* stretch;
  double* sv;
  const double* volume;
  std::int32_t nsv;
  std::uint64_t q, n;

  KORVANE_HD void operator()(const gpu::Index& idx) const {
    const std::uint64_t i = idx.globalX();
    if (i >= n || erosion[i / q] > 0 || ipFailed[i] == 1) return;
    double* h = sv + static_cast<std::uint64_t>(nsv) * i;
    const double* de = strainInc + 6 * i;
    const double* eps = strain + 6 * i;
    const double* u = stretch + 6 * i;
    const double V = volume[i];
    const double vfSum = c.vf[0] + c.vf[1] + c.vf[2] + c.vf[3];
    const double dm = (de[0] + de[1] + de[2]) / 3.0;

    // Matrix deviator with a perfectly plastic radial return.
    const double Gm = c.E / (2.0 * (1.0 + c.nu));
    double s[6] = {0.0, 0.0, 0.0, 0.0, 0.0, 0.0};
    double D = h[2];
    if (D < 1.0) {
      for (int k = 0; k < 3; ++k) s[k] = h[6 + k] + 2.0 * Gm * (de[k] - dm);
      for (int k = 3; k < 6; ++k) s[k] = h[6 + k] + Gm * de[k];
    }
    const double qs = device::mises(s);
    double dep = 0.0;
    if (qs > c.sigY) {
      for (double& v : s) v *= c.sigY / qs;
      dep = (qs - c.sigY) / (3.0 * Gm);
      h[0] += dep;
      h[1] += dep * c.sigY * (1.0 - vfSum) * V;
    }
    for (int k = 0; k < 6; ++k) h[6 + k] = s[k];

    // Mean stress with the compaction pressure of the fibres.
    const double ev = eps[0] + eps[1] + eps[2];
    const double pc = ev < 0.0 && c.pc > 0.0 ? c.pc * std::pow(-ev, c.pcExp) : 0.0;
    const double sm = c.K * ev - vfSum * pc;
    double out[6] = {s[0] + sm, s[1] + sm, s[2] + sm, s[3], s[4], s[5]};

    if (D < 1.0 && dep > 0.0 && c.Wc > 0.0) {
      double a, b, m;
      device::principalValues(out, a, b, m);
      double top = a > 0.0 ? a : 0.0;
      top = b > top ? b : top;
      top = m > top ? m : top;
      D += dep * top / c.Wc;
      D = D < 1.0 ? D : 1.0;
    }

    // Fibres along their current directions; their strains take the volume
    // change of the total strain (the one the element works with) instead
    // of the point's own det U.
    const double detU = u[0] * (u[1] * u[2] - u[4] * u[4]) - u[3] * (u[3] * u[2] - u[4] * u[5]) +
                        u[5] * (u[3] * u[4] - u[1] * u[5]);
    const double evol = detU > 0.0 ? (ev - std::log(detU)) / 3.0 : 0.0;
    double dsum = 0.0, emax = 0.0;
    for (int k = 0; k < N; ++k) {
      const double vf = c.vf[k];
      if (vf == 0.0) continue;
      const double* a0 = h + 16 + 3 * k;
      double b[3] = {u[0] * a0[0] + u[3] * a0[1] + u[5] * a0[2], u[3] * a0[0] + u[1] * a0[1] + u[4] * a0[2],
                     u[5] * a0[0] + u[4] * a0[1] + u[2] * a0[2]};
      double big = std::fabs(b[0]);
      big = std::fabs(b[1]) > big ? std::fabs(b[1]) : big;
      big = std::fabs(b[2]) > big ? std::fabs(b[2]) : big;
      const double r0 = b[0] / big, r1 = b[1] / big, r2 = b[2] / big;
      const double len = big * std::sqrt(r0 * r0 + r1 * r1 + r2 * r2);
      for (double& v : b) v /= len;
      const double ef = std::log(len) + evol, efOld = h[34 + k], dOld = h[12 + k];
      h[34 + k] = ef;
      emax = ef > emax ? ef : emax;
      if (dOld >= 1.0 || (ef <= 0.0 && c.xi == 0.0)) {
        dsum += dOld;
        continue;
      }
      const double r = c.dt > 0.0 ? std::pow(1.0 + std::fabs(ef - efOld) / c.dt / c.eps0, c.c) : 1.0;
      double d;
      if (ef > r * c.epsF1 || ef < r * c.epsFc) {
        d = 1.0;
      } else if (ef > r * c.epsF0) {
        d = (ef - r * c.epsF0) / (r * c.epsF1 - r * c.epsF0);
        d = d > dOld ? d : dOld;
      } else {
        d = dOld;
      }
      d = d < 1.0 ? d : 1.0;
      const double l = (1.0 - d * d) * vf * c.Ef, el = c.epsL;
      double sf, w;
      if (ef < 0.0) {
        sf = l * c.xi * ef;
        w = 0.5 * ef * sf;
      } else if (ef < el) {
        sf = l * ef * (c.xi + ef * (1.0 - c.xi) / (2.0 * el));
        w = l * (0.5 * c.xi * ef * ef + (1.0 - c.xi) / 6.0 * ef * ef * ef / el);
      } else {
        // The integral of this stress, joining the branch below.
        sf = l * (ef + 0.5 * (c.xi - 1.0) * el);
        w = 0.5 * l * (ef * ef - (1.0 - c.xi) * el * ef + (1.0 - c.xi) * el * el / 3.0);
      }
      h[1] += (d - dOld) * w * V;
      device::addDyad(sf, b, out);
      h[12 + k] = d;
      dsum += d;
    }

    // Newtonian viscosity once the run has started.
    if (c.mu != 0.0 && c.time > 0.0 && c.dt > 0.0) {
      double work = 0.0;
      for (int k = 0; k < 6; ++k) {
        const double t = k < 3 ? 2.0 * c.mu * (de[k] - dm) / c.dt : c.mu * de[k] / c.dt;
        work += (h[28 + k] + t) * de[k];
        h[28 + k] = t;
        out[k] += t;
      }
      h[1] += 0.5 * work * V;
    }
    h[2] = D;

    double* sig = stress + 6 * i;
    if (dsum == static_cast<double>(N) && emax >= c.epsErode) {
      ipFailed[i] = 1;
      for (int k = 0; k < 6; ++k) sig[k] = 0.0;
      return;
    }
    for (int k = 0; k < 6; ++k) sig[k] = out[k];
  }
};

MatProperties getProp() { return MatProperties{}; }

// Kernels exist for one to four fibre families; a fabric without fibres keeps
// its CPU update.
bool supports(const double* row) {
  const int n = gpu::nint(row[29]);
  return n >= 1 && n <= 4;
}

void runMat(MatArray a, MatParam p, gpu::rt::Stream stream) {
  if (p.numStateVariables < 38 || !supports(a.matParams)) {
    __gpuErrorCheck(gpu::rt::errorInvalidValue, __FILE__, __LINE__);
    return;
  }
  if (p.pointCount == 0 || p.ipPerElement == 0) return;
  const MatParams c = fromRow(a.matParams, p);
  const unsigned blocks = static_cast<unsigned>((p.pointCount + 127) / 128);
  auto launch = [&]<int N>() {
    gpu::launch(kernel<N>{c, a.ipFailed, a.elementErosion, a.strain, a.strainIncrement, a.stress, a.stretch,
                          a.stateVariables, a.volume, p.numStateVariables, p.ipPerElement, p.pointCount},
                gpu::Dim{blocks, 1}, gpu::Dim{128, 1}, stream);
    __checkMsg("kernel", __FILE__, __LINE__);
  };
  switch (c.families) {
    case 1: launch.template operator()<1>(); break;
    case 2: launch.template operator()<2>(); break;
    case 3: launch.template operator()<3>(); break;
    case 4: launch.template operator()<4>(); break;
    default: break;
  }
}

}  // namespace material::fabric
