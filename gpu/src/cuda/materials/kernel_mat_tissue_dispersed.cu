// Dispersed-fibre tissue (type 30) on the GPU: nearly incompressible
// neo-Hookean matrix with one or two dispersed fibre families (generalised
// structure tensors), exponential or crimped fibre law; the stress is formed
// afresh from F each step in the unrotated frame of F = R U.
#include <cmath>

#include "gpu/gpu_error.h"
#include "gpu/kernel.h"
#include "gpu/material_models.h"
#include "kernel_mat_rubber.h"

namespace material::tissue_dispersed {

using namespace material::solid;

struct MatParams {
  double mu, zeta, f, kappa;
  std::int32_t law;
  double a, b, ef;
  std::int32_t families;
  double theta, sinTheta, cosTheta;
  std::int32_t stiffnessOption, texture;
};

namespace {

MatParams fromRow(const double* P) {
  MatParams c{};
  c.mu = P[1], c.zeta = P[6], c.f = P[7], c.kappa = P[8];
  c.law = roundSwitch(P[14]) == 1 ? 1 : 2;
  c.a = P[15], c.b = P[16], c.ef = P[17];
  c.families = roundSwitch(P[18]) == 2 ? 2 : 1;
  c.theta = P[19], c.sinTheta = std::sin(P[19]), c.cosTheta = std::cos(P[19]);
  c.stiffnessOption = roundSwitch(P[20]), c.texture = roundSwitch(P[22]);
  return c;
}

KORVANE_HD inline int pairI(int p) { return p < 3 ? p : (p == 4 ? 1 : 0); }
KORVANE_HD inline int pairJ(int p) { return p < 3 ? p : (p == 3 ? 1 : 2); }
KORVANE_HD inline double at(const double* s, int i, int j) {
  if (i == j) return s[i];
  const int lo = i < j ? i : j, hi = i < j ? j : i;
  return lo == 0 ? (hi == 1 ? s[3] : s[5]) : s[4];
}

struct Fibre {
  double phi, tau;
};

KORVANE_HD inline Fibre exponentialLaw(double i4b, double a, double b) {
  const double lam = std::sqrt(i4b), e = std::exp(b * (i4b - 1.0) / 2.0);
  return {a * (e - 1.0) / lam, a * b * lam * e};
}

KORVANE_HD inline Fibre crimpedLaw(double i4b, double h0, double r0, double ef) {
  const double twoPi = 6.283185307179586, pi = 3.141592653589793, pi2 = 9.869604401089358;
  const double len = std::sqrt((twoPi * r0) * (twoPi * r0) + h0 * h0);
  const double ls = len / h0, rho = len / pi;
  const double estar =
      ef / ((2.0 * rho * rho + 1.6248139657944163) * (len - h0) * h0 / (len * len) + (h0 / len) * (h0 / len));
  const double lam = std::sqrt(i4b);
  if (lam >= ls) return {ef * (lam - ls) / lam + estar * (ls - 1.0) / (ls * lam), ef};
  const double ls2 = ls * ls, x = i4b;
  const double d = (75.95683520871486 * x + 3.0 * ls2) * (ls2 - x) * 3.0 * h0 * h0 +
                   (19.608813203268074 * x + 10.0 * ls2) * 78.95683520871486;
  const double p1 = 3035.134077879363 * ls2 * x * x + 273.348923230502 * ls2 * ls2 * x + 3.0 * ls2 * ls2 * ls2 +
                    2922.6988250662907 * x * x * x;
  const double p2 = 1152.743714927455 * ls2 * x + 10.0 * ls2 * ls2 + 754.5161031611868 * x * x;
  const double g = 59.21762640653615 * (38.47841760435743 * x + ls2) * lam / (ls * d);
  return {g * estar * (lam - 1.0) / x,
          estar * ((p1 * 18.0 * pi2 * h0 * h0 + p2 * 4675.636369632117) * (lam - 1.0) / (ls * d * d * lam) + g / x)};
}

// Q h Q^T with the axes of the state block (rows of it) as the columns of Q.
KORVANE_HD inline void structure(const double* axes, const double (&h)[3][3], double* out) {
  for (int p = 0; p < 6; ++p) {
    const int i = pairI(p), j = pairJ(p);
    double s = 0.0;
    for (int k = 0; k < 3; ++k)
      for (int l = 0; l < 3; ++l) s += h[k][l] * axes[3 * k + i] * axes[3 * l + j];
    out[p] = s;
  }
}

}  // namespace

template <int Families, int Law>
struct kernel {
  MatParams c;
  const std::int32_t* erosion;
  double* stress;
  const double* defGrad;
  const double* stretch;
  const double* sv;
  double* shear;
  double* bulk;
  std::int32_t nsv;
  std::uint64_t stride, q, n;

  KORVANE_HD void operator()(const gpu::Index& idx) const {
    const std::uint64_t i = idx.globalX();
    if (i >= n || erosion[i / q] > 0) return;
    const double* h = sv + static_cast<std::uint64_t>(nsv) * i;
    double* sig = stress + 6 * i;
    const double* u = stretch + 6 * i;
    double w[3];
    if (c.texture == 1) {
      w[0] = h[9], w[1] = h[10], w[2] = h[11];
    } else {
      const double e = std::exp(-2.0 * c.zeta * c.zeta);
      w[0] = 0.5 * (1.0 + e), w[1] = c.f * 0.5 * (1.0 - e), w[2] = (1.0 - c.f) * 0.5 * (1.0 - e);
    }
    double hs[2][6];
    if (Families == 1) {
      const double t[3][3] = {{w[0], 0, 0}, {0, w[1], 0}, {0, 0, w[2]}};
      structure(h, t, hs[0]);
    } else {
      const double s = c.sinTheta, k = c.cosTheta;
      for (int fam = 0; fam < 2; ++fam) {
        const double off = (fam == 0 ? (w[1] - w[0]) : (w[0] - w[1])) * s * k;
        const double t[3][3] = {{w[0] * k * k + w[1] * s * s, off, 0}, {off, w[0] * s * s + w[1] * k * k, 0},
                                {0, 0, w[2]}};
        structure(h, t, hs[fam]);
      }
    }
    double f9[9], cg[6];
    rubber::rightCauchyGreen(defGrad, stride, i, f9, cg);
    const double i1 = cg[0] + cg[1] + cg[2];
    const double det = cg[0] * (cg[1] * cg[2] - cg[4] * cg[4]) - cg[3] * (cg[3] * cg[2] - cg[4] * cg[5]) +
                       cg[5] * (cg[3] * cg[4] - cg[1] * cg[5]);
    bulk[i] = c.kappa;
    if (!(det > 0.0)) {
      for (int p = 0; p < 6; ++p) sig[p] = 0.0;
      shear[i] = 0.0;
      return;
    }
    const double j = std::sqrt(det), j23 = 1.0 / std::cbrt(det);
    const double ci[6] = {(cg[1] * cg[2] - cg[4] * cg[4]) / det, (cg[0] * cg[2] - cg[5] * cg[5]) / det,
                          (cg[0] * cg[1] - cg[3] * cg[3]) / det, (cg[4] * cg[5] - cg[3] * cg[2]) / det,
                          (cg[3] * cg[5] - cg[0] * cg[4]) / det, (cg[3] * cg[4] - cg[1] * cg[5]) / det};
    Fibre fib[2] = {{0.0, 0.0}, {0.0, 0.0}};
    double i4[2] = {0.0, 0.0};
    for (int fam = 0; fam < Families; ++fam) {
      const double* hh = hs[fam];
      i4[fam] = hh[0] * cg[0] + hh[1] * cg[1] + hh[2] * cg[2] + 2.0 * (hh[3] * cg[3] + hh[4] * cg[4] + hh[5] * cg[5]);
      const double i4b = j23 * i4[fam];
      fib[fam] = Law == 1 ? crimpedLaw(i4b, c.a, c.b, c.ef) : exponentialLaw(i4b, c.a, c.b);
    }
    // Second Piola-Kirchhoff stress, then the Cauchy stress U S U / J.
    double s[6];
    for (int p = 0; p < 6; ++p) {
      const double eye = p < 3 ? 1.0 : 0.0;
      s[p] = 2.0 * c.mu * j23 * (eye - i1 / 3.0 * ci[p]) + c.kappa * (j * j - 1.0) * ci[p];
      for (int fam = 0; fam < Families; ++fam) s[p] += fib[fam].phi * j23 * (hs[fam][p] - i4[fam] / 3.0 * ci[p]);
    }
    for (int p = 0; p < 6; ++p) {
      const int a = pairI(p), b = pairJ(p);
      double v = 0.0;
      for (int k = 0; k < 3; ++k)
        for (int l = 0; l < 3; ++l) v += at(u, a, k) * at(s, k, l) * at(u, l, b);
      sig[p] = v / j;
    }
    // Moduli for the time step: the fibre tangent, or the largest entries of
    // the tangent's deviatoric and volumetric parts.
    const double taumax = mx(fib[0].tau, fib[1].tau);
    if (c.stiffnessOption == 1) {
      shear[i] = taumax;
      return;
    }
    double devMax = taumax, volMax = c.kappa;
    for (int p = 0; p < 6; ++p)
      for (int r = p; r < 6; ++r) {
        const int a = pairI(p), b = pairJ(p), k = pairI(r), l = pairJ(r);
        const double cc = ci[p] * ci[r], odot = 0.5 * (at(ci, a, k) * at(ci, b, l) + at(ci, a, l) * at(ci, b, k));
        const double ip = p < 3 ? 1.0 : 0.0, ir = r < 3 ? 1.0 : 0.0;
        const double tvol = c.kappa * (2.0 * j * j - 1.0) * cc - 2.0 * c.kappa * (j * j - 1.0) * odot;
        double tdev = 4.0 / 3.0 * c.mu * j23 * (i1 * odot + i1 / 3.0 * cc - (ip * ci[r] + ci[p] * ir));
        for (int fam = 0; fam < Families; ++fam) {
          const double* hh = hs[fam];
          const double i4f = i4[fam], ph = fib[fam].phi, ta = fib[fam].tau;
          if (i4f != 0.0)
            tdev += (ta - ph) * j23 * (hh[p] * hh[r] / i4f - (hh[p] * ci[r] + ci[p] * hh[r]) / 3.0 + i4f / 9.0 * cc);
          tdev += 2.0 / 3.0 * ph * j23 * (i4f / 3.0 * cc - (hh[p] * ci[r] + ci[p] * hh[r]) + i4f * odot);
        }
        devMax = mx(devMax, tdev);
        volMax = mx(volMax, tvol);
      }
    shear[i] = devMax;
    bulk[i] = volMax;
  }
};

MatProperties getProp() {
  MatProperties p;
  p.stiffnessMode = 160;
  return p;
}

// Two families need an angle between them (the input refuses the card).
bool supports(const double* row) { return !(roundSwitch(row[18]) == 2 && row[19] == 0.0); }

void kernelMatTissueDispersed(const std::int32_t* elemStatus, double* stress, const double* deformationGradient,
                              const double* stretch, const double* history, double* ipShearStiffness,
                              double* ipBulkStiffness, const MatParams& block, std::int32_t nsv,
                              std::uint64_t componentStride, std::uint64_t ipsPerElement, std::uint64_t ipCount,
                              gpu::rt::Stream stream) {
  if (ipCount == 0 || ipsPerElement == 0) return;
  const gpu::Dim grid{blocksOf(ipCount, 256), 1}, threads{256, 1};
  auto run = [&](auto k) {
    gpu::launch(k, grid, threads, stream);
    __checkMsg("kernel_mat_tissue_disp", __FILE__, __LINE__);
  };
  const std::int32_t* e = elemStatus;
  const std::uint64_t s = componentStride, q = ipsPerElement, n = ipCount;
  double* g = ipShearStiffness;
  double* k = ipBulkStiffness;
  if (block.families == 2) {
    if (block.law == 1)
      run(kernel<2, 1>{block, e, stress, deformationGradient, stretch, history, g, k, nsv, s, q, n});
    else
      run(kernel<2, 2>{block, e, stress, deformationGradient, stretch, history, g, k, nsv, s, q, n});
  } else if (block.law == 1) {
    run(kernel<1, 1>{block, e, stress, deformationGradient, stretch, history, g, k, nsv, s, q, n});
  } else {
    run(kernel<1, 2>{block, e, stress, deformationGradient, stretch, history, g, k, nsv, s, q, n});
  }
}

void runMat(MatArray a, MatParam p, gpu::rt::Stream stream) {
  if (p.numStateVariables < 12 || !supports(a.matParams)) {
    __gpuErrorCheck(gpu::rt::errorInvalidValue, __FILE__, __LINE__);
    return;
  }
  kernelMatTissueDispersed(a.elementErosion, a.stress, a.defGradSoA, a.stretch, a.stateVariables, a.shearModulus,
                           a.bulkModulus, fromRow(a.matParams), p.numStateVariables, p.pointStride, p.ipPerElement,
                           p.pointCount, stream);
}

}  // namespace material::tissue_dispersed
