#pragma once

// Smoothed-particle kinematics and forces of the GPU particle module, as
// device functions that both back ends compile: the smoothing kernels and
// their derivatives, the velocity gradient, kernel sum, volumetric strain
// increment, gas-impulse redistribution and coordinate smoothing of one
// particle from its neighbour list, the deviatoric strain increment and the
// Jaumann rotation, and the pair law with the per-particle force sum.
//
// Layout: every per-particle array of the smoothed particles is
// component-major (component c of particle k at c * S + k, S the number of
// smoothed particles); records of four floats (position x, y, z, radius;
// velocity x, y, z, mass; impulse weight x, y, z, w) are consecutive
// (component c of particle k at 4 k + c). Tensors are xx, yy, zz, xy, yz,
// zx; stresses are deviatoric, the pressure (compression positive) is kept
// apart. The velocity gradient G_ab = dv_b/dx_a is stored as S records
// (G_xx, G_xy, G_xz, G_zx), S records (G_yx, G_yy, G_yz, G_zy) and S values
// G_zz.

#include <cmath>
#include <cstdint>

#include "gpu/device_math.h"
#include "gpu/kernel.h"

namespace particles {

// One smoothed-particle material as the kinematics and forces read it (no
// default values: the record also lives in constant blocks).
struct SphMatProperties {
  std::uint32_t firstParticle;  // first smoothed-particle index of the material
  std::int32_t materialIndex;
  std::int32_t materialType;
  std::int32_t smoothingMode;  // 0 none; 1..4 coordinate smoothing forms; 3 also: no artificial viscosity
  std::int32_t kernelType;     // 0 cubic spline, 1 Wendland C2, other Wendland C4
  float density;                // rho0: volume m / rho0
  float viscosity;
  float shearModulus;
  float matParam198;
  float sphConstant1;  // sound speed c of the artificial viscosity and the contact stiffness
  float smoothingLength;
  float sphConstant3;  // density rho' of the momentum equation
  float supportLength;
};

inline constexpr int kMaxSphMaterials = 30;

// Record of smoothed-particle index k: the last one whose first particle
// does not exceed k (record 0 with a single record).
KORVANE_HD inline int sphMaterialOf(const SphMatProperties* m, int count, std::uint32_t k) {
  if (count <= 1) return 0;
  for (int r = 1; r < count; ++r)
    if (m[r].firstParticle > k) return r - 1;
  return count - 1;
}

// Smoothing kernel W(d) with support radius h (zero for q = d / h >= 1),
// in double precision and no smaller than zero.
KORVANE_HD inline double sphKernelValueDouble(int type, double d, double h) {
  const double q = d / h;
  if (!(q < 1.0)) return 0.0;
  const double h3 = h * h * h;
  double w;
  if (type == 0) {
    w = q < 0.5 ? 2.54647901860809 * (1.0 - 6.0 * q * q + 6.0 * q * q * q) / h3
                : 5.09295803721618 * (1.0 - q) * (1.0 - q) * (1.0 - q) / h3;
  } else if (type == 1) {
    const double a = (1.0 - q) * (1.0 - q);
    w = 3.34225371192312 * a * a * (1.0 + 4.0 * q) / h3;
  } else {
    const double a = (1.0 - q) * (1.0 - q) * (1.0 - q);
    w = 4.9239 * a * a * (1.0 + 6.0 * q + 11.6667 * q * q) / h3;
  }
  return w > 0.0 ? w : 0.0;
}

// The same value converted to a float (the kernel sum adds these).
KORVANE_HD inline float sphKernelValue(int type, double d, double h) {
  const float f = static_cast<float>(sphKernelValueDouble(type, d, h));
  return f > 0.0f ? f : 0.0f;
}

// dW/dd of the same kernels (zero for q >= 1), in double precision.
KORVANE_HD inline double sphKernelDerivative(int type, double d, double h) {
  const double q = d / h;
  if (!(q < 1.0)) return 0.0;
  const double h2 = h * h, h4 = h2 * h2;
  if (type == 0) {
    if (q < 0.5) return -30.5577487945557 * (d / (h4 * h) - 1.5 * d * d / (h4 * h2));
    return -15.27887 * (1.0 - q) * (1.0 - q) / h4;
  }
  if (type == 1) return -66.84508 * q * (1.0 - q) * (1.0 - q) * (1.0 - q) / h4;
  const double a = (1.0 - q) * (1.0 - q);
  return -91.91198 * q * (1.0 + 5.0 * q) * a * a * (1.0 - q) / h4;
}

// Equivalent stress of a deviatoric stress (squares in float, root in double).
KORVANE_HD inline float sphMises(const float* s) {
  const float a = 1.5f * (s[0] * s[0] + s[1] * s[1] + s[2] * s[2]) + 3.0f * (s[3] * s[3] + s[4] * s[4] + s[5] * s[5]);
  return static_cast<float>(std::sqrt(static_cast<double>(a)));
}

// Velocity gradient of particle k as nine components G[3a + b] = dv_b/dx_a.
KORVANE_HD inline void sphLoadVelGrad(const float* g, std::uint64_t S, std::uint64_t k, float* G) {
  const float* a = g + 4 * k;
  const float* b = g + 4 * S + 4 * k;
  G[0] = a[0], G[1] = a[1], G[2] = a[2], G[6] = a[3];
  G[3] = b[0], G[4] = b[1], G[5] = b[2], G[7] = b[3];
  G[8] = g[8 * S + k];
}

KORVANE_HD inline void sphStoreVelGrad(float* g, std::uint64_t S, std::uint64_t k, const double* G) {
  float* a = g + 4 * k;
  float* b = g + 4 * S + 4 * k;
  a[0] = static_cast<float>(G[0]), a[1] = static_cast<float>(G[1]), a[2] = static_cast<float>(G[2]);
  a[3] = static_cast<float>(G[6]);
  b[0] = static_cast<float>(G[3]), b[1] = static_cast<float>(G[4]), b[2] = static_cast<float>(G[5]);
  b[3] = static_cast<float>(G[7]);
  g[8 * S + k] = static_cast<float>(G[8]);
}

// Deviatoric strain increment (Kind & 1) and Jaumann rotation of the
// deviatoric stress (Kind & 2) of one particle over the step dt.
template <int Kind>
KORVANE_HD inline void sphStrainJaumann(const float* G, float dt, float* de, float* s) {
  const float w1 = 0.5f * (G[1] - G[3]) * dt;  // (G_xy - G_yx) / 2
  const float w2 = 0.5f * (G[5] - G[7]) * dt;  // (G_yz - G_zy) / 2
  const float w3 = 0.5f * (G[6] - G[2]) * dt;  // (G_zx - G_xz) / 2
  if constexpr ((Kind & 1) != 0) {
    const float tr = (G[0] + G[4] + G[8]) / 3.0f;
    de[0] = 2.0f * (G[0] - tr) * dt;
    de[1] = 2.0f * (G[4] - tr) * dt;
    de[2] = 2.0f * (G[8] - tr) * dt;
    de[3] = (G[1] + G[3]) * dt;
    de[4] = (G[5] + G[7]) * dt;
    de[5] = (G[6] + G[2]) * dt;
  }
  if constexpr ((Kind & 2) != 0) {
    const double xx = s[0], yy = s[1], zz = s[2];
    const float xy = s[3], yz = s[4], zx = s[5];
    s[0] = static_cast<float>(xx - 2.0 * w1 * xy + 2.0 * w3 * zx);
    s[1] = static_cast<float>(yy - 2.0 * w2 * yz + 2.0 * w1 * xy);
    s[2] = static_cast<float>(zz - 2.0 * w3 * zx + 2.0 * w2 * yz);
    s[3] = xy + w1 * static_cast<float>(xx - yy) - w2 * zx + w3 * yz;
    s[4] = yz + w2 * static_cast<float>(yy - zz) - w3 * xy + w1 * zx;
    s[5] = zx + w3 * static_cast<float>(zz - xx) - w1 * yz + w2 * xy;
  }
}

// The arrays the velocity gradient reads and writes. Neighbour slot n of
// module particle p is neighbourList[n * particleCount + p]; an all-ones
// entry ends the list. Positions and velocities are the module's records
// (index = module particle); the other arrays are indexed by smoothed index.
struct SphKinematicsArrays {
  const SphMatProperties* materials = nullptr;
  int materialCount = 0;
  const std::uint32_t* neighbourList = nullptr;
  std::uint64_t particleCount = 0;  // all kinds: the stride of the neighbour list
  std::uint32_t maxNeighbours = 0;
  std::uint64_t sphStart = 0;       // module index of the first smoothed particle
  std::uint64_t S = 0;
  std::uint32_t* status = nullptr;  // module particle
  const float* positions = nullptr;
  const float* velocities = nullptr;
  const float* impulseWeight = nullptr;
  float* extraForce = nullptr;
  const float* smoothingLength = nullptr;
  float* smoothDisplacement = nullptr;  // four per smoothed particle
  float* volStrainInc = nullptr;
  float* sphKernelSum = nullptr;
  float* velGrad = nullptr;
  // Second moment M - I and its inverse M^-1 - I of each particle's
  // neighbourhood (six components xx, yy, zz, xy, yz, zx each, stride S;
  // zero where the plain sum is kept); may be null.
  float* gradCorrection = nullptr;
  float* history = nullptr;              // component-major, stride S
  const float* maxDepth = nullptr;            // per module particle, structure contact depth; may be null
  const std::int32_t* reducedFlag = nullptr;  // per continuum particle (soil and smoothed); may be null
  std::uint64_t soilCount = 0;                // continuum index = soil count + smoothed index
  unsigned symmetry = 0;                      // 1 plane x = 0, 2 y = 0, 4 z = 0
  float dt = 0.0f;
  // The material's particles are those of eroded elements: one left with a
  // neighbour or none stays on (see sphVelocityGradient).
  bool keepsLone = false;
};

namespace detail {

// Whether a material type keeps its shear coupling when damaged (the
// ceramics, concretes and granular cap).
KORVANE_HD inline bool sphDamageKeepsGradient(int type) {
  return type == 20 || type == 21 || type == 27 || type == 53 || type == 55 || type == 61 || type == 73;
}

// Inverse C of the normalised second moment M of a neighbourhood (symmetric,
// nine components), when M is not too far from invertible: false (C
// untouched) when its determinant is below a tenth of the cube of its mean
// diagonal (a flat or linear neighbourhood) or its mean diagonal below 0.05
// (next to nothing around the particle).
KORVANE_HD inline bool sphMomentInverse(const double* M, double* C) {
  const double t = (M[0] + M[4] + M[8]) / 3.0;
  const double c00 = M[4] * M[8] - M[5] * M[7], c01 = M[2] * M[7] - M[1] * M[8], c02 = M[1] * M[5] - M[2] * M[4];
  const double det = M[0] * c00 + M[3] * c01 + M[6] * c02;
  if (!(t > 0.05) || !(det > 0.1 * t * t * t)) return false;
  C[0] = c00 / det, C[1] = c01 / det, C[2] = c02 / det;
  C[3] = (M[5] * M[6] - M[3] * M[8]) / det, C[4] = (M[0] * M[8] - M[2] * M[6]) / det;
  C[5] = (M[2] * M[3] - M[0] * M[5]) / det;
  C[6] = (M[3] * M[7] - M[4] * M[6]) / det, C[7] = (M[1] * M[6] - M[0] * M[7]) / det;
  C[8] = (M[0] * M[4] - M[1] * M[3]) / det;
  return true;
}

}  // namespace detail

// Velocity gradient, kernel sum, volumetric strain increment, extra force
// and smoothing displacement of smoothed particle k (Sym: mirror images
// across the active planes are added).
template <bool Sym>
KORVANE_HD inline void sphVelocityGradient(const SphKinematicsArrays& a, std::uint64_t k) {
  const std::uint64_t S = a.S, p = a.sphStart + k;
  // The kernel sum of a particle that is off reads 0; those of the particles
  // on are written below (a lone particle of eroded elements keeps its own).
  if (a.status[p] != 0) {
    a.sphKernelSum[k] = 0.0f;
    return;
  }
  const float* xi = a.positions + 4 * p;
  const float* vi = a.velocities + 4 * p;
  const float mi = vi[3], hi = a.smoothingLength[k];
  const int ri = sphMaterialOf(a.materials, a.materialCount, static_cast<std::uint32_t>(k));
  const SphMatProperties& Mi = a.materials[ri];
  float* hist = a.history;
  const float slotI13 = hist[13 * S + k];
  const bool damI = hist[2 * S + k] == 1.0f && !detail::sphDamageKeepsGradient(Mi.materialType);
  // The self term is the particle's own kernel at zero distance.
  const double self = static_cast<double>(mi) * sphKernelValue(Mi.kernelType, 0.0, hi);
  double sum = self, change = 0.0;  // kernel sum; its change over the last step
  double G[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0};
  // Second moment of the same pair weights over the offsets: the gradient
  // the sum gives a linear field is this moment times the true gradient.
  double Mm[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0};
  double E[4];
  const float* iwI = a.impulseWeight + 4 * k;
  for (int c = 0; c < 4; ++c) E[c] = iwI[c];
  double off[3] = {0, 0, 0}, smooth[3] = {0, 0, 0};
  int counted = 0;
  bool foreign = false, blocked = false, paired = false;  // paired: a partner within reach entered the sums
  const float f = Mi.smoothingMode == 2 ? 0.5f : 0.45f;
  const int planes = Sym ? static_cast<int>(a.symmetry & 7u) : 0;
  const float dtf = a.dt;

  // One partner (a neighbour or a mirror image) at position xj, velocity vj.
  auto partner = [&](const float* xj, const float* vj, float mj, float hj, const SphMatProperties& Mj,
                     std::uint64_t kj, bool image) {
    const double r[3] = {static_cast<double>(xj[0]) - xi[0], static_cast<double>(xj[1]) - xi[1],
                         static_cast<double>(xj[2]) - xi[2]};
    double d = std::sqrt(r[0] * r[0] + r[1] * r[1] + r[2] * r[2]);
    if (d < 1e-20) d = 1e-20;
    const double h = hi < hj ? hi : hj;
    if (image && !(d < h)) return;
    const double mij = mi < mj ? mi : mj;
    const int kt = Mi.kernelType;
    const double F = sphKernelDerivative(kt, d, h);
    const double W = sphKernelValue(kt, d, h);
    const float slotJ13 = hist[13 * S + kj];
    const bool drop = Mi.kernelType != Mj.kernelType ||
                      ((slotI13 == 1.0f || slotJ13 == 1.0f) && Mi.materialIndex != Mj.materialIndex);
    if (drop) {
      if (d < h) foreign = true;
      return;
    }
    if (d < h) paired = true;
    const bool damJ = hist[2 * S + kj] == 1.0f && !detail::sphDamageKeepsGradient(Mj.materialType);
    const bool damaged = damI || damJ;
    if (d < h && !image) {
      const double w = (h - d) / h;
      const float* iwJ = a.impulseWeight + 4 * kj;
      if (iwJ[3] > 0.0f)
        for (int c = 0; c < 4; ++c) E[c] += w * iwJ[c] / iwJ[3];
      if (iwI[3] > 0.0f)
        for (int c = 0; c < 4; ++c) E[c] -= w * iwI[c] / iwI[3];
    }
    if (d < h && !image) {
      if (Mi.smoothingMode >= 1 && Mj.smoothingMode >= 1 && &Mi == &Mj) {
        ++counted;
        for (int c = 0; c < 3; ++c) off[c] += r[c];
        if (d < f * h)
          for (int c = 0; c < 3; ++c) smooth[c] += r[c] * (f * h - d) / d;
      } else {
        blocked = true;
      }
    }
    const double dv[3] = {static_cast<double>(vj[0]) - vi[0], static_cast<double>(vj[1]) - vi[1],
                          static_cast<double>(vj[2]) - vi[2]};
    if (!damaged)
      for (int x = 0; x < 3; ++x)
        for (int y = 0; y < 3; ++y) {
          G[3 * x + y] -= mij * F * (r[x] / d) * dv[y];
          Mm[3 * x + y] -= mij * F * (r[x] / d) * r[y];
        }
    // The volumetric strain increment takes the difference of the kernel
    // values at the old and the new separation in double precision: the
    // two differ by a few parts in 1e8 over a step, which the float values
    // of the kernel sum round to 0 or to a whole float step at random (a
    // spinning steel block gathered 1.2 MPa rms of pressure from that noise
    // in half a turn, and from the pressure a deviatoric stress).
    const double ro[3] = {r[0] - dv[0] * dtf, r[1] - dv[1] * dtf, r[2] - dv[2] * dtf};
    change += mij * (sphKernelValueDouble(kt, d, h) -
                     sphKernelValueDouble(kt, std::sqrt(ro[0] * ro[0] + ro[1] * ro[1] + ro[2] * ro[2]), h));
    sum += mij * W;
  };
  // Mirror images of a particle across every combination of the active planes.
  auto images = [&](const float* xj, const float* vj, float mj, float hj, const SphMatProperties& Mj,
                    std::uint64_t kj) {
    for (int m = 1; m <= 7; ++m) {
      if ((planes & m) != m) continue;
      float xm[4], vm[4];
      for (int c = 0; c < 3; ++c) {
        const bool flip = (m >> c) & 1;
        xm[c] = flip ? -xj[c] : xj[c];
        vm[c] = flip ? -vj[c] : vj[c];
      }
      partner(xm, vm, mj, hj, Mj, kj, true);
    }
  };
  if (Sym && planes != 0) images(xi, vi, mi, hi, Mi, k);
  const std::uint32_t* list = a.neighbourList + p;
  for (std::uint32_t n = 0; n < a.maxNeighbours; ++n) {
    const std::uint32_t j = list[static_cast<std::uint64_t>(n) * a.particleCount];
    if (j == 0xffffffffu) break;
    if (j < a.sphStart || j >= a.sphStart + S) continue;
    const std::uint64_t kj = j - a.sphStart;
    const SphMatProperties& Mj = a.materials[sphMaterialOf(a.materials, a.materialCount, static_cast<std::uint32_t>(kj))];
    const float* xj = a.positions + 4 * static_cast<std::uint64_t>(j);
    const float* vj = a.velocities + 4 * static_cast<std::uint64_t>(j);
    partner(xj, vj, vj[3], a.smoothingLength[kj], Mj, kj, false);
    if (Sym && planes != 0) images(xj, vj, vj[3], a.smoothingLength[kj], Mj, kj);
  }
  const float reduced = a.reducedFlag ? static_cast<float>(a.reducedFlag[a.soilCount + k]) : 0.0f;
  hist[21 * S + k] = reduced;
  // Coordinate smoothing.
  bool smoothOk = !foreign && Mi.smoothingMode != 0 && counted > 0 && !blocked && reduced == 0.0f &&
                  hist[13 * S + k] != 2.0f;
  if (smoothOk && a.maxDepth) {
    smoothOk = static_cast<double>(a.maxDepth[p]) < 1e-10;
  }
  double beta = 0.0;
  if (smoothOk) {
    const double o[3] = {off[0] / counted, off[1] / counted, off[2] / counted};
    beta = std::sqrt(o[0] * o[0] + o[1] * o[1] + o[2] * o[2]) / hi;
    smoothOk = beta > 0.01;
  }
  if (smoothOk) {
    for (int c = 0; c < 3; ++c)
      if (((planes >> c) & 1) && xi[c] < hi && smooth[c] > 0.0) smooth[c] *= 2.0;
    const int sm = Mi.smoothingMode;
    const bool apply = ((sm == 1 || sm == 3) && beta < 0.2) || (sm == 2 && beta < 0.24 && hist[k] > 0.0f) ||
                       (sm == 4 && beta > 0.05 && beta < 0.2);
    float* out = a.smoothDisplacement + 4 * k;
    for (int c = 0; c < 3; ++c) out[c] = apply ? static_cast<float>(0.05 * smooth[c]) : 0.0f;
    out[3] = 0.0f;
  }
  // A particle with a neighbour or none is switched off, except one of
  // eroded elements: an eroding body's spray flies off in particles alone,
  // and switching them off took the failed material out of the domain (the
  // particles of an eroding Johnson-Cook rod held 1.4 % less than the rod
  // lost). Such a particle flies on: it keeps its mass and velocity, takes
  // no pair force while it has no partner, keeps its pressure and stress
  // (no strain increment reaches them) and the kernel sum it had (its self
  // term when it had none), and rejoins the sums when it meets particles
  // again; it leaves through an open face of the box, by a clean-up or at
  // its deactivation time, as every particle does.
  if (counted <= 1 && Mi.smoothingMode != 0 && Mi.smoothingMode != 3 && !a.keepsLone) a.status[p] = 1;
  if (!a.keepsLone || paired || !(a.sphKernelSum[k] > 0.0f)) a.sphKernelSum[k] = static_cast<float>(sum);
  // The strains are measured against the density of the momentum equation,
  // not against the kernel sum: the pair forces are then the gradient of the
  // energy the models book, also where the kernel sum falls short of the
  // density (a surface, a corner: half of it there). Measured against the
  // kernel sum, a plastic block gained a fifth of its impact energy.
  const double rho = Mi.sphConstant3 > 0.0f ? static_cast<double>(Mi.sphConstant3) : sum;
  a.volStrainInc[k] = rho > 0.0 ? static_cast<float>(-change / rho) : 0.0f;
  for (int c = 0; c < 4; ++c) a.extraForce[4 * k + c] = static_cast<float>(E[c]);
  // The kernel sums read the gradient of a linear velocity field as the
  // second moment M of the neighbourhood times the true gradient L: wherever
  // the neighbourhood is not isotropic (edges and corners of a body, a
  // disordered packing) a rigid rotation W comes out with a symmetric part
  // sym(M W), a strain that steel turns into stress from a mere spin. With
  // L = M^-1 times the sum, the strain read is sym(M sym(L)): the plain sum's
  // strain less the part a rotation gives it (unchanged for a flow without
  // rotation, and for every flow where M is isotropic); the spin that turns
  // the stress is that of L, the body's own. The stress forces act through
  // the transpose of the same reading (sphSide), so that their work stays
  // the energy the models book and they exert no torque. A neighbourhood too
  // flat or too thin to invert keeps the plain sum.
  double Mh[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1}, Mv[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  bool corrected = false;
  if (rho > 0.0) {
    for (double& g : G) g /= rho;
    double Mt[9];
    for (int c = 0; c < 9; ++c) Mt[c] = 0.5 * (Mm[c] + Mm[3 * (c % 3) + c / 3]) / rho;
    double L[9];
    if (detail::sphMomentInverse(Mt, Mv)) {
      corrected = true;
      for (int c = 0; c < 9; ++c) Mh[c] = Mt[c];
      for (int x = 0; x < 3; ++x)
        for (int y = 0; y < 3; ++y) L[3 * x + y] = Mv[3 * x] * G[y] + Mv[3 * x + 1] * G[3 + y] + Mv[3 * x + 2] * G[6 + y];
    } else {
      for (int c = 0; c < 9; ++c) L[c] = G[c];
    }
    // The velocities are those of the last step, the separations those at
    // its end: over the step the spin w turned each separation by w dt, so
    // that read against the separations of now a spin comes out as
    // W - dt/2 W W, a stretch across the axis of w^2 dt / 2 that a spinning
    // body took as strain step after step (its deviatoric stress grew
    // linearly in time). The reading is turned back by half the step's spin,
    // (I + dt/2 W) L: exact to first order for a spin, unchanged for a flow
    // without one (the stretch is read at the end of the step as before).
    {
      const double hdt = 0.5 * static_cast<double>(dtf);
      double Wk[9], Lt[9];
      for (int x = 0; x < 3; ++x)
        for (int y = 0; y < 3; ++y) Wk[3 * x + y] = 0.5 * (L[3 * x + y] - L[3 * y + x]);
      for (int x = 0; x < 3; ++x)
        for (int y = 0; y < 3; ++y)
          Lt[3 * x + y] = L[3 * x + y] + hdt * (Wk[3 * x] * L[y] + Wk[3 * x + 1] * L[3 + y] + Wk[3 * x + 2] * L[6 + y]);
      for (int c = 0; c < 9; ++c) L[c] = Lt[c];
    }
    if (corrected) {
      double D[9];
      for (int x = 0; x < 3; ++x)
        for (int y = 0; y < 3; ++y) D[3 * x + y] = 0.5 * (L[3 * x + y] + L[3 * y + x]);
      double MD[9];
      for (int x = 0; x < 3; ++x)
        for (int y = 0; y < 3; ++y) MD[3 * x + y] = Mh[3 * x] * D[y] + Mh[3 * x + 1] * D[3 + y] + Mh[3 * x + 2] * D[6 + y];
      for (int x = 0; x < 3; ++x)
        for (int y = 0; y < 3; ++y)
          G[3 * x + y] = 0.5 * (MD[3 * x + y] + MD[3 * y + x]) + 0.5 * (L[3 * x + y] - L[3 * y + x]);
    } else {
      for (int c = 0; c < 9; ++c) G[c] = L[c];
    }
    for (double& g : G) g *= 0.5;
  }
  sphStoreVelGrad(a.velGrad, S, k, G);
  if (a.gradCorrection) {
    // M - I and M^-1 - I (xx, yy, zz, xy, yz, zx each), zero when the plain
    // sum is kept.
    const int at[6] = {0, 4, 8, 1, 5, 2};
    for (int c = 0; c < 6; ++c) {
      const double one = c < 3 ? 1.0 : 0.0;
      a.gradCorrection[c * S + k] = corrected ? static_cast<float>(Mh[at[c]] - one) : 0.0f;
      a.gradCorrection[(6 + c) * S + k] = corrected ? static_cast<float>(Mv[at[c]] - one) : 0.0f;
    }
  }
}

// The arrays the force phase reads and writes (indexed as above).
struct SphForceArrays {
  const SphMatProperties* materials = nullptr;
  int materialCount = 0;
  const std::uint32_t* neighbourList = nullptr;
  std::uint64_t particleCount = 0;
  std::uint32_t maxNeighbours = 0;
  std::uint64_t sphStart = 0;
  std::uint64_t S = 0;
  const std::uint32_t* status = nullptr;  // module particle
  const float* positions = nullptr;
  const float* velocities = nullptr;
  const float* smoothingLength = nullptr;
  const float* pressure = nullptr;
  const float* stress = nullptr;  // 6 components
  const float* velGrad = nullptr;
  const float* gradCorrection = nullptr;  // M - I, M^-1 - I of the velocity gradient pass; null: none
  float* history = nullptr;
  const float* extraForce = nullptr;
  unsigned symmetry = 0;
  float dt = 0.0f;  // the particle step
};

// What the force phase gives one smoothed particle.
struct SphForceResult {
  float force[3] = {0.0f, 0.0f, 0.0f};  // pair forces (the caller subtracts the extra force)
  float weight = 1.0f;                  // kernel weight sum W (1 + sum of 1 - q)
  float elasticEnergy = 0.0f;           // deviatoric elastic energy V s_eq^2 / (6 G)
  float viscousEnergy = 0.0f;           // work of the artificial viscosity this step
  float offset = 1e10f;                 // contact offset of a particle that has none yet (below 1e9)
};

// One side of a pair.
struct SphSide {
  float x[3], v[3];
  float m, h, p, D;
  const float* s;      // deviatoric stress or null
  float sLocal[6];     // mirrored stress of an image
  float L[9];
  float Mo[6], Mv[6];  // second moment of the neighbourhood and its inverse (xx, yy, zz, xy, yz, zx)
  const SphMatProperties* M;
  float slot13, slot16;
};

// Pair law between particle i and partner j (a neighbour or an image):
// adds the force on i, the viscous energy and the contact offset candidate.
// image: no velocity-gradient correction; selfImage: never a contact pair,
// the pressure term of the particle's own image.
KORVANE_HD inline void applySPHBasedForce(const SphSide& i, const SphSide& j, bool image, bool selfImage, float dt,
                                          float rho, float* F, float& Ev, float& offset) {
  const float h = i.h < j.h ? i.h : j.h;
  const float cs = i.M->sphConstant1 < j.M->sphConstant1 ? i.M->sphConstant1 : j.M->sphConstant1;
  const float d[3] = {j.x[0] - i.x[0], j.x[1] - i.x[1], j.x[2] - i.x[2]};
  const float rr = rho > 1e-20f ? rho : 1e-20f;
  const float n[3] = {d[0] / rr, d[1] / rr, d[2] / rr};
  const float vn = (j.v[0] - i.v[0]) * n[0] + (j.v[1] - i.v[1]) * n[1] + (j.v[2] - i.v[2]) * n[2];
  const bool byMaterial = !selfImage && i.M->materialIndex != j.M->materialIndex &&
                          (i.slot13 == 1.0f || j.slot13 == 1.0f);
  const bool byBody = !selfImage && i.M->kernelType != j.M->kernelType;
  const float dW = static_cast<float>(sphKernelDerivative(i.M->kernelType, rho, h));
  const float f = i.m * j.m * dW;
  float vnc = vn;
  if (!image) {
    float nLn = 0.0f;
    for (int a = 0; a < 3; ++a)
      for (int b = 0; b < 3; ++b) nLn += n[a] * (i.L[3 * a + b] + j.L[3 * a + b]) * n[b];
    vnc = vn - rho * nLn;
  }
  if (i.D == 1.0f || j.D == 1.0f) vnc = vnc < 0.0f ? vnc : 0.0f;
  const float ri = i.M->sphConstant3, rj = j.M->sphConstant3;
  float Pi = (i.M->smoothingMode == 3 && j.M->smoothingMode == 3) ? 0.0f : f * 0.025f * cs * vnc / (ri + rj);
  // Between particles of different masses (two bodies of different
  // materials striking each other) each side's term is weighted by the
  // smaller mass, as the velocity gradient and the volumetric strain weigh
  // the pair: the pair force is then the gradient of the energy the two
  // particle models book. Weighted by both masses, the heavier neighbour
  // pressed on the lighter particle with the weight of its own mass (a
  // steel and an aluminium block striking each other gained 1.6 times their
  // impact energy).
  const bool sameMass = i.m == j.m;
  const float mij = i.m < j.m ? i.m : j.m;
  float P;
  if (selfImage)
    P = -2.0f * i.m * i.m * dW * i.p / (ri * ri);
  else if (sameMass)
    P = -f * (i.p / (ri * ri) + j.p / (rj * rj));
  else
    P = -mij * dW * (i.m * i.p / (ri * ri) + j.m * j.p / (rj * rj));
  if (byMaterial || byBody) {
    const float g = 0.75f * h - rho;
    const float o = i.slot16 > j.slot16 ? i.slot16 : j.slot16;
    const float t = 0.4f * h / cs;
    const float pen = g - o > 0.0f ? g - o : 0.0f;
    P = 0.2f * pen * (i.m < j.m ? i.m : j.m) / (t * t);
    const float damp = f * 0.05f * cs * vn / (ri + rj);
    Pi = damp > 0.0f ? damp : 0.0f;
    const float cand = 1.1f * g;
    if (cand > offset) offset = cand;
  }
  float Fs[3] = {0.0f, 0.0f, 0.0f};
  const bool viscous = i.M->viscosity > 0.0f || j.M->viscosity > 0.0f;
  const bool shear = i.M->shearModulus > 0.0f || j.M->shearModulus > 0.0f;
  // A pair with a fully damaged side strains neither particle (the velocity
  // gradient leaves it out), so it carries no stress force either: the
  // intact side's stress pushing the broken one did work that no particle
  // books (an eroding rod's particles gained 5 % of its impact energy).
  const bool brokenPair = (i.D == 1.0f && !detail::sphDamageKeepsGradient(i.M->materialType)) ||
                          (j.D == 1.0f && !detail::sphDamageKeepsGradient(j.M->materialType));
  if (viscous || (shear && !byMaterial && !byBody && !brokenPair)) {
    const float* si = i.s;
    const float* sj = j.s;
    if (si != nullptr || sj != nullptr) {
      // Each side's stress s acts through the transpose of its strain
      // reading, (s + M s M^-1) / 2 on the kernel gradient (s where M is
      // isotropic): the work of these forces is the stress power the
      // particles book, and a rigid rotation, which strains no particle,
      // feels no stress force beyond that of the stress the particles carry.
      // Each side's term is over its own density, weighted as above.
      const float g[3] = {dW * n[0], dW * n[1], dW * n[2]};
      float wi, wj;
      if (sameMass && ri == rj) {
        wi = wj = i.m * j.m / (ri * ri);
      } else {
        wi = mij * i.m / (ri * ri), wj = mij * j.m / (rj * rj);
      }
      auto mul = [](const float* t, const float* v, float* out) {
        out[0] = t[0] * v[0] + t[3] * v[1] + t[5] * v[2];
        out[1] = t[3] * v[0] + t[1] * v[1] + t[4] * v[2];
        out[2] = t[5] * v[0] + t[4] * v[1] + t[2] * v[2];
      };
      auto add = [&](const float* st, const SphSide& q, float w) {
        float a1[3], a2[3], a3[3], a4[3];
        mul(st, g, a1);
        mul(q.Mv, g, a2);
        mul(st, a2, a3);
        mul(q.Mo, a3, a4);
        for (int c = 0; c < 3; ++c) Fs[c] += 0.5f * w * (a1[c] + a4[c]);
      };
      if (si) add(si, i, wi);
      if (sj) add(sj, j, wj);
    }
  }
  for (int a = 0; a < 3; ++a) F[a] += -(Pi + P) * n[a] - Fs[a];
  Ev += -0.5f * vn * Pi * dt;
}

// Force sum of smoothed particle k over its neighbour list (Sym: with the
// mirror images of the neighbours and of the particle itself across every
// combination of the active planes, the three-plane image included).
// Writes history slots 14 (kernel-weighted mean pressure) and 22 (intact
// particle beside one to three broken ones); a particle without a contact
// offset yet (slot 16 above 1e9) gets its offset in the result, for
// sphContactOffset to record after the phase: every particle of the phase
// reads the offsets the step started with.
template <bool Sym>
KORVANE_HD inline SphForceResult sphParticleForce(const SphForceArrays& a, std::uint64_t k) {
  SphForceResult out;
  const std::uint64_t S = a.S, p = a.sphStart + k;
  float* hist = a.history;
  auto side = [&](std::uint64_t q, std::uint64_t kq, SphSide& s) {
    const float* x = a.positions + 4 * q;
    const float* v = a.velocities + 4 * q;
    s.M = &a.materials[sphMaterialOf(a.materials, a.materialCount, static_cast<std::uint32_t>(kq))];
    for (int c = 0; c < 3; ++c) s.x[c] = x[c], s.v[c] = v[c];
    s.m = v[3];
    s.h = a.smoothingLength[kq];
    s.p = a.pressure[kq];
    s.D = s.M->shearModulus > 0.0f ? hist[2 * S + kq] : 0.0f;
    s.s = nullptr;
    if (s.M->viscosity > 0.0f || s.M->shearModulus > 0.0f) {
      for (int c = 0; c < 6; ++c) s.sLocal[c] = a.stress[c * S + kq];
      s.s = s.sLocal;
    }
    sphLoadVelGrad(a.velGrad, S, kq, s.L);
    for (int c = 0; c < 6; ++c) {
      const float one = c < 3 ? 1.0f : 0.0f;
      s.Mo[c] = one + (a.gradCorrection ? a.gradCorrection[c * S + kq] : 0.0f);
      s.Mv[c] = one + (a.gradCorrection ? a.gradCorrection[(6 + c) * S + kq] : 0.0f);
    }
    s.slot13 = hist[13 * S + kq];
    s.slot16 = hist[16 * S + kq];
  };
  SphSide me;
  side(p, k, me);
  float offset = me.slot16 > 1e9f ? 0.0f : 1e10f;
  if (me.M->shearModulus > 0.0f && me.s) {
    const float V = me.m / me.M->density;
    const double se = sphMises(me.s);
    out.elasticEnergy = static_cast<float>(V * se * se / (6.0 * me.M->shearModulus));
  }
  float F[3] = {0.0f, 0.0f, 0.0f};
  float Ev = 0.0f;
  double W = 1.0, Pw = me.p;
  int damagedNear = 0;
  const int planes = Sym ? static_cast<int>(a.symmetry & 7u) : 0;
  // Image of a side across the planes of m: coordinates and velocities
  // negated on the mirrored axes, a shear component negated when exactly
  // one of its two axes is mirrored.
  auto mirror = [](const SphSide& s, int m, SphSide& t) {
    t = s;
    for (int c = 0; c < 3; ++c)
      if ((m >> c) & 1) t.x[c] = -s.x[c], t.v[c] = -s.v[c];
    if (s.s) {
      for (int c = 0; c < 6; ++c) t.sLocal[c] = s.s[c];
      const int ax[3][2] = {{0, 1}, {1, 2}, {2, 0}};
      for (int c = 0; c < 3; ++c)
        if ((((m >> ax[c][0]) & 1) ^ ((m >> ax[c][1]) & 1)) != 0) t.sLocal[3 + c] = -s.s[3 + c];
      t.s = t.sLocal;
    }
    const int ax[3][2] = {{0, 1}, {1, 2}, {2, 0}};
    for (int c = 0; c < 3; ++c)
      if ((((m >> ax[c][0]) & 1) ^ ((m >> ax[c][1]) & 1)) != 0) t.Mo[3 + c] = -s.Mo[3 + c], t.Mv[3 + c] = -s.Mv[3 + c];
  };
  auto dist = [](const SphSide& i, const SphSide& j) {
    const float d[3] = {j.x[0] - i.x[0], j.x[1] - i.x[1], j.x[2] - i.x[2]};
    return std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
  };
  if (Sym && planes != 0) {
    for (int m = 1; m <= 7; ++m) {
      if ((planes & m) != m) continue;
      SphSide im;
      mirror(me, m, im);
      const float r = dist(me, im);
      if (!(r > 0.0f && r < me.h)) continue;
      applySPHBasedForce(me, im, true, true, a.dt, r, F, Ev, offset);
      const float q = r / me.h;
      W += 1.0f - q;
      Pw += static_cast<double>(me.p) * (1.0f - q);
    }
  }
  const std::uint32_t* list = a.neighbourList + p;
  for (std::uint32_t nn = 0; nn < a.maxNeighbours; ++nn) {
    const std::uint32_t j = list[static_cast<std::uint64_t>(nn) * a.particleCount];
    if (j == 0xffffffffu) break;
    if (j < a.sphStart || j >= a.sphStart + S || j == p) continue;
    const std::uint64_t kj = j - a.sphStart;
    SphSide other;
    side(j, kj, other);
    const float r = dist(me, other);
    if (!(r > 0.0f)) continue;
    const float h = me.h < other.h ? me.h : other.h;
    applySPHBasedForce(me, other, false, false, a.dt, r, F, Ev, offset);
    if (r < h) {
      const float q = r / h;
      W += 1.0f - q;
      Pw += static_cast<double>(other.p) * (1.0f - q);
    }
    if (static_cast<double>(r) < 0.5 * static_cast<double>(h) && other.D >= 0.99f) ++damagedNear;
    if (Sym && planes != 0) {
      for (int m = 1; m <= 7; ++m) {
        if ((planes & m) != m) continue;
        SphSide im;
        mirror(other, m, im);
        const float rm = dist(me, im);
        if (!(rm > 0.0f && rm < h)) continue;
        applySPHBasedForce(me, im, true, false, a.dt, rm, F, Ev, offset);
        const float q = rm / h;
        W += 1.0f - q;
        Pw += static_cast<double>(other.p) * (1.0f - q);
      }
    }
  }
  for (int c = 0; c < 3; ++c) out.force[c] = F[c];
  out.weight = static_cast<float>(W);
  out.viscousEnergy = Ev;
  out.offset = offset;
  hist[14 * S + k] = static_cast<float>(Pw / W);
  hist[22 * S + k] = (me.D < 0.99f && damagedNear >= 1 && damagedNear <= 3) ? 1.0f : 0.0f;
  return out;
}

// Records the contact offset of smoothed particle k when it has none yet
// (slot 16 above 1e9): the largest 1.1 (0.75 h - r) of its contact pairs
// in the positions of the force phase just run, or 0. Runs after that
// phase; the offsets of other particles are not read, so the order of the
// threads does not matter.
template <bool Sym>
KORVANE_HD inline void sphContactOffset(const SphForceArrays& a, std::uint64_t k) {
  if (a.status[a.sphStart + k] != 0 || !(a.history[16 * a.S + k] > 1e9f)) return;
  // The force sum over the unchanged inputs rewrites slots 14 and 22 with
  // the values the phase gave them.
  const SphForceResult r = sphParticleForce<Sym>(a, k);
  if (r.offset < 1e9f) a.history[16 * a.S + k] = r.offset;
}

// The arrays of the free-surface detection: the smoothed particles hashed
// into the grid of the particle step (sorted smoothed indices, cell ranges),
// their status and positions (smoothed index), and the first pass's result.
struct SphSurfaceArrays {
  const SphMatProperties* materials = nullptr;
  int materialCount = 0;
  const std::uint32_t* status = nullptr;
  const float* positions = nullptr;
  const float* first = nullptr;  // the first pass's (normal, measure) per particle
  const std::uint32_t* sortedIndex = nullptr;
  const std::uint32_t* cellStart = nullptr;
  const std::uint32_t* cellEnd = nullptr;
  float gridMin[3] = {0.0f, 0.0f, 0.0f};
  float cellSize[3] = {1.0f, 1.0f, 1.0f};
  std::uint32_t cellCount[3] = {1u, 1u, 1u};
  unsigned symmetry = 0;
  float reach = 3.0f, threshold = 0.5f, normaliser = 0.58445f;
  std::uint64_t count = 0;
};

// Calls f(k, x, m) for every partner of smoothed particle i within the
// reach: the particles of its material in the cells the reach overlaps (not
// i itself), and with Sym their mirror images and i's own across every
// combination of the active planes (m: the mirrored axes, 0 for none).
template <bool Sym, class F>
KORVANE_HD inline void sphSurfacePartners(const SphSurfaceArrays& a, std::uint64_t i, float rho, F&& f) {
  const float* xi = a.positions + 4 * i;
  const int mi = sphMaterialOf(a.materials, a.materialCount, static_cast<std::uint32_t>(i));
  const int planes = Sym ? static_cast<int>(a.symmetry & 7u) : 0;
  int lo[3], hi[3];
  for (int c = 0; c < 3; ++c) {
    const int l = static_cast<int>(std::floor((xi[c] - rho - a.gridMin[c]) / a.cellSize[c]));
    const int h = static_cast<int>(std::floor((xi[c] + rho - a.gridMin[c]) / a.cellSize[c]));
    const int top = static_cast<int>(a.cellCount[c]) - 1;
    lo[c] = l > 0 ? l : 0;
    hi[c] = h < top ? h : top;
  }
  auto images = [&](std::uint64_t k, const float* x) {
    for (int m = 1; m <= 7; ++m) {
      if ((planes & m) != m) continue;
      float xm[3];
      for (int c = 0; c < 3; ++c) xm[c] = ((m >> c) & 1) ? -x[c] : x[c];
      f(k, xm, m);
    }
  };
  if (Sym && planes != 0) images(i, xi);
  for (int z = lo[2]; z <= hi[2]; ++z)
    for (int y = lo[1]; y <= hi[1]; ++y)
      for (int x = lo[0]; x <= hi[0]; ++x) {
        const std::uint32_t cell = (static_cast<std::uint32_t>(z) * a.cellCount[1] + static_cast<std::uint32_t>(y)) *
                                       a.cellCount[0] +
                                   static_cast<std::uint32_t>(x);
        for (std::uint32_t q = a.cellStart[cell]; q < a.cellEnd[cell]; ++q) {
          const std::uint64_t k = a.sortedIndex[q];
          if (k == i || k >= a.count) continue;
          if (sphMaterialOf(a.materials, a.materialCount, static_cast<std::uint32_t>(k)) != mi) continue;
          const float* xk = a.positions + 4 * k;
          f(k, xk, 0);
          if (Sym && planes != 0) images(k, xk);
        }
      }
}

// Free-surface detection of smoothed particle i. Pass 0: the weighted sum S
// of the offsets from its partners gives (S/|S|, |S| / (normaliser R
// max(0.001, sum w))), zero when S is. Pass 1, for particles whose measure
// reaches the threshold: the normal plus 0.2 w n_j of the partners above
// the threshold facing the same way, and the sum of w c (c = 1 for a partner
// ahead of the normal, else n_i . n_j).
template <int Pass, bool Sym>
KORVANE_HD inline void sphSurface(const SphSurfaceArrays& a, std::uint64_t i, float* out) {
  if (a.status[i] != 0) return;
  const float* xi = a.positions + 4 * i;
  const float R = xi[3], rho = a.reach * R;
  auto weight = [&](const float* x, double* d) {
    for (int c = 0; c < 3; ++c) d[c] = static_cast<double>(xi[c]) - x[c];
    const double r = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    if (!(r < rho)) return -1.0;
    const double q = r / rho, t = 1.0 - q * q;
    return t * t;
  };
  if constexpr (Pass == 0) {
    double S[3] = {0.0, 0.0, 0.0}, sw = 0.0;
    sphSurfacePartners<Sym>(a, i, rho, [&](std::uint64_t, const float* x, int) {
      double d[3];
      const double w = weight(x, d);
      if (w < 0.0) return;
      for (int c = 0; c < 3; ++c) S[c] += w * d[c];
      sw += w;
    });
    const double L = std::sqrt(S[0] * S[0] + S[1] * S[1] + S[2] * S[2]);
    if (L > 0.0) {
      for (int c = 0; c < 3; ++c) out[4 * i + c] = static_cast<float>(S[c] / L);
      out[4 * i + 3] = static_cast<float>(L / (a.normaliser * R * (sw > 0.001 ? sw : 0.001)));
    }
  } else {
    const float* ni = a.first + 4 * i;
    if (!(ni[3] >= a.threshold)) return;
    double v[3] = {ni[0], ni[1], ni[2]}, sum = 0.0;
    sphSurfacePartners<Sym>(a, i, rho, [&](std::uint64_t k, const float* x, int m) {
      const float* nk = a.first + 4 * k;
      if (!(nk[3] >= a.threshold)) return;
      double d[3];
      const double w = weight(x, d);
      if (w < 0.0) return;
      double nj[3];
      for (int c = 0; c < 3; ++c) nj[c] = ((m >> c) & 1) ? -nk[c] : nk[c];
      const double dot = ni[0] * nj[0] + ni[1] * nj[1] + ni[2] * nj[2];
      if (dot < 0.0) return;
      for (int c = 0; c < 3; ++c) v[c] += 0.2 * w * nj[c];
      const double ahead = ni[0] * d[0] + ni[1] * d[1] + ni[2] * d[2];
      sum += w * (ahead < 0.0 ? 1.0 : dot);
    });
    for (int c = 0; c < 3; ++c) out[4 * i + c] = static_cast<float>(v[c]);
    out[4 * i + 3] = static_cast<float>(sum);
  }
}

// The surface result from the second pass: (unit vector, 7.84/(a - 0.5718))
// where its sum a exceeds 0.6, else zero.
KORVANE_HD inline void sphSurfaceNormalize(const float* work, float* out, std::uint64_t i) {
  const float* w = work + 4 * i;
  float* o = out + 4 * i;
  const double a = w[3];
  const double L = std::sqrt(static_cast<double>(w[0]) * w[0] + static_cast<double>(w[1]) * w[1] +
                             static_cast<double>(w[2]) * w[2]);
  if (a > 0.6 && L > 0.0) {
    for (int c = 0; c < 3; ++c) o[c] = static_cast<float>(w[c] / L);
    o[3] = static_cast<float>(7.84 / (a - 0.5718));
  } else {
    for (int c = 0; c < 4; ++c) o[c] = 0.0f;
  }
}

}  // namespace particles
