#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "gpu/emulation.h"
#include "gpu/particle_materials.h"
#include "gpu/particle_sph.h"
#include "gpu/particle_sph_launch.h"
#include "tests/gpu/material_test_support.h"

// Smoothed-particle kernels, velocity gradient, strain and rotation, and
// the pair forces, on small clouds against closed forms.

namespace {

using mat_gpu_test::Buffer;
using particles::SphMatProperties;

constexpr double kPi = 3.14159265358979323846;

TEST(SphKernel, EachKernelIntegratesToOneAndItsDerivativeIsTheSlope) {
  const double h = 0.37;
  for (int type : {0, 1, 2}) {
    // Integral of W over the sphere of radius h.
    const int n = 20000;
    double integral = 0.0;
    for (int i = 0; i < n; ++i) {
      const double d = (i + 0.5) * h / n;
      integral += 4.0 * kPi * d * d * particles::sphKernelValue(type, d, h) * (h / n);
    }
    EXPECT_NEAR(integral, 1.0, 2e-4) << "kernel " << type;
    for (double q : {0.1, 0.3, 0.49, 0.51, 0.7, 0.95}) {
      const double d = q * h, e = 1e-3 * h;
      const double slope = (static_cast<double>(particles::sphKernelValue(type, d + e, h)) -
                            particles::sphKernelValue(type, d - e, h)) / (2 * e);
      const double dW = particles::sphKernelDerivative(type, d, h);
      EXPECT_NEAR(dW, slope, 2e-3 * std::abs(particles::sphKernelDerivative(type, 0.5 * h, h)))
          << "kernel " << type << " q " << q;
      EXPECT_LT(dW, 0.0);
    }
    EXPECT_EQ(particles::sphKernelValue(type, h, h), 0.0f) << "q = 1 contributes nothing";
    EXPECT_EQ(particles::sphKernelDerivative(type, h, h), 0.0);
    EXPECT_EQ(particles::sphKernelValue(type, 1.5 * h, h), 0.0f);
  }
}

// A cubic lattice of smoothed particles (spacing dx, n per side, from the
// corner (o, o, o)), one material, with neighbour lists by brute force, and
// the velocity field v(x).
struct Cloud {
  int n;
  double dx, h, mass;
  std::uint64_t S;
  std::vector<float> pos, vel, hlen, iw, hist;
  std::vector<std::uint32_t> status, list;
  std::uint32_t maxN = 0;
  SphMatProperties mat{};

  template <class V>
  Cloud(int n_, double dx_, double hFactor, int kernel, V v, double o = 0.0) : n(n_), dx(dx_), h(hFactor * dx_) {
    S = static_cast<std::uint64_t>(n) * n * n;
    mass = 1000.0 * dx * dx * dx;
    for (int k = 0; k < n; ++k)
      for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
          const double x[3] = {o + i * dx, o + j * dx, o + k * dx};
          double u[3];
          v(x, u);
          pos.insert(pos.end(), {float(x[0]), float(x[1]), float(x[2]), float(0.5 * dx)});
          vel.insert(vel.end(), {float(u[0]), float(u[1]), float(u[2]), float(mass)});
        }
    hlen.assign(S, float(h));
    iw.assign(4 * S, 0.0f);
    hist.assign(24 * S, 0.0f);
    status.assign(S, 0);
    std::vector<std::vector<std::uint32_t>> nb(S);
    for (std::uint64_t a = 0; a < S; ++a)
      for (std::uint64_t b = 0; b < S; ++b) {
        if (a == b) continue;
        double d2 = 0;
        for (int c = 0; c < 3; ++c) d2 += std::pow(pos[4 * a + c] - pos[4 * b + c], 2);
        if (d2 < h * h * 1.0001) nb[a].push_back(static_cast<std::uint32_t>(b));
      }
    for (auto& l : nb) maxN = std::max<std::uint32_t>(maxN, static_cast<std::uint32_t>(l.size()));
    ++maxN;
    list.assign(static_cast<std::size_t>(maxN) * S, 0xffffffffu);
    for (std::uint64_t a = 0; a < S; ++a)
      for (std::size_t s = 0; s < nb[a].size(); ++s) list[s * S + a] = nb[a][s];
    mat.kernelType = kernel;
    mat.materialType = 8;
    mat.density = 1000.0f;
    mat.sphConstant1 = 20.0f;
    mat.sphConstant3 = 1000.0f;
  }
  std::uint64_t centre() const {
    const int c = n / 2;
    return static_cast<std::uint64_t>(c) + n * (c + static_cast<std::uint64_t>(n) * c);
  }
};

struct Kinematics {
  std::vector<float> velGrad, kernelSum, volInc, extra, smooth, hist;
};

// depth, reduced: the structure-contact depth and reduced-contact flag of
// every particle (none when empty).
Kinematics kinematics(Cloud& c, float dt, unsigned symmetry = 0, const std::vector<float>& depth = {},
                      const std::vector<std::int32_t>& reduced = {}) {
  Buffer<float> depthB(depth.empty() ? std::vector<float>(1, 0.f) : depth);
  Buffer<std::int32_t> reducedB(reduced.empty() ? std::vector<std::int32_t>(1, 0) : reduced);
  Buffer<float> pos(c.pos), vel(c.vel), hl(c.hlen), iw(c.iw), hist(c.hist), extra(std::vector<float>(4 * c.S, 0.f)),
      smooth(std::vector<float>(4 * c.S, 0.f)), vol(std::vector<float>(c.S, 0.f)),
      ks(std::vector<float>(c.S, 0.f)), vg(std::vector<float>(9 * c.S, 0.f));
  Buffer<std::uint32_t> status(c.status), list(c.list);
  Buffer<SphMatProperties> mat(std::vector<SphMatProperties>{c.mat});
  particles::SphKinematicsArrays a;
  a.materials = &c.mat;
  a.materialCount = 1;
  a.neighbourList = list.p;
  a.particleCount = c.S;
  a.maxNeighbours = c.maxN;
  a.S = c.S;
  a.status = status.p;
  a.positions = pos.p;
  a.velocities = vel.p;
  a.impulseWeight = iw.p;
  a.extraForce = extra.p;
  a.smoothingLength = hl.p;
  a.smoothDisplacement = smooth.p;
  a.volStrainInc = vol.p;
  a.sphKernelSum = ks.p;
  a.velGrad = vg.p;
  a.history = hist.p;
  a.symmetry = symmetry;
  a.dt = dt;
  a.maxDepth = depth.empty() ? nullptr : depthB.p;
  a.reducedFlag = reduced.empty() ? nullptr : reducedB.p;
  particles::kernelParticleSPHVelgrad(a, 0, c.S, nullptr);
  return Kinematics{vg.get(), ks.get(), vol.get(), extra.get(), smooth.get(), hist.get()};
}

// Deviatoric strain increment and rotated stress of particle k.
void strainOf(const Kinematics& k, std::uint64_t S, std::uint64_t i, float dt, float* de, float* s) {
  float G[9];
  particles::sphLoadVelGrad(k.velGrad.data(), S, i, G);
  particles::sphStrainJaumann<3>(G, dt, de, s);
}

TEST(SphKinematics, AnInteriorParticleOfALatticeReadsTheFlowItMovesIn) {
  const float dt = 1e-4f;
  struct Case {
    const char* name;
    double L[3][3];  // v_b = sum_a L[a][b] x_a (L[a][b] = dv_b/dx_a)
  };
  const Case cases[] = {
      {"simple shear", {{0, 0, 0}, {3.0, 0, 0}, {0, 0, 0}}},
      {"uniaxial stretch", {{2.0, 0, 0}, {0, 0, 0}, {0, 0, 0}}},
      {"general", {{1.0, -0.5, 0.3}, {0.8, -0.2, 0.4}, {-0.6, 0.1, 0.7}}},
  };
  for (int kernel : {0, 1, 2}) {
    for (const Case& cs : cases) {
      Cloud c(9, 0.01, 2.6, kernel, [&](const double* x, double* v) {
        for (int b = 0; b < 3; ++b) v[b] = cs.L[0][b] * x[0] + cs.L[1][b] * x[1] + cs.L[2][b] * x[2];
      });
      const Kinematics k = kinematics(c, dt);
      const std::uint64_t m = c.centre();
      float de[6], s[6] = {0, 0, 0, 0, 0, 0};
      strainOf(k, c.S, m, dt, de, s);
      const double tr = cs.L[0][0] + cs.L[1][1] + cs.L[2][2];
      const double want[6] = {(cs.L[0][0] - tr / 3) * dt, (cs.L[1][1] - tr / 3) * dt, (cs.L[2][2] - tr / 3) * dt,
                              0.5 * (cs.L[0][1] + cs.L[1][0]) * dt, 0.5 * (cs.L[1][2] + cs.L[2][1]) * dt,
                              0.5 * (cs.L[2][0] + cs.L[0][2]) * dt};
      double scale = 0;
      for (auto& r : cs.L)
        for (double x : r) scale = std::max(scale, std::abs(x) * dt);
      for (int j = 0; j < 6; ++j)
        EXPECT_NEAR(de[j], want[j], 0.03 * scale) << cs.name << " kernel " << kernel << " component " << j;
      // The volumetric strain increment: the kernel sum of the old positions
      // against the new one.
      EXPECT_NEAR(k.volInc[m], tr * dt, 0.05 * scale) << cs.name << " kernel " << kernel;
      // The kernel sum is the lattice density.
      EXPECT_NEAR(k.kernelSum[m], 1000.0, 30.0) << cs.name << " kernel " << kernel;
    }
  }
}

// The velocities of a lattice that turned rigidly about the z axis through
// (c, c) by w dt over the last step: each particle came from where a turn by
// -w dt puts it.
void turned(double w, float dt, double c, const double* x, double* v) {
  const double a = w * dt, ca = std::cos(a), sa = std::sin(a), X = x[0] - c, Y = x[1] - c;
  v[0] = (X - (ca * X + sa * Y)) / dt, v[1] = (Y - (-sa * X + ca * Y)) / dt, v[2] = 0.0;
}

// No particle of a spinning lattice strains, also at its faces, edges and
// corners, where the kernel sums see a lopsided neighbourhood (before the
// reading through the neighbourhood's second moment, the lattice read up to
// 0.14 w dt of strain from the spin, now 1e-7 w dt). The velocities are those
// of the last step's turn, read against the positions at its end: the
// reading is turned back by half the step's spin. Without that, the spin
// came out with a stretch across the axis, -(w dt)^2 / 3 of deviatoric
// strain along it per step (1.3e-3 w dt here), which a spinning body
// gathered step by step.
TEST(SphKinematics, RigidRotationStrainsNothingAndTurnsTheStressWithTheBody) {
  const double w = 40.0;  // rad/s about z
  const float dt = 1e-4f;
  Cloud c(9, 0.01, 2.6, 0, [&](const double* x, double* v) { turned(w, dt, 0.04, x, v); });
  const Kinematics k = kinematics(c, dt);
  double worst = 0.0;
  for (std::uint64_t q = 0; q < c.S; ++q) {
    float e[6], t[6] = {0, 0, 0, 0, 0, 0};
    strainOf(k, c.S, q, dt, e, t);
    for (float x : e) worst = std::max(worst, static_cast<double>(std::abs(x)));
  }
  EXPECT_LT(worst, 1e-5 * w * dt) << "largest strain component of the lattice";
  const std::uint64_t m = c.centre();
  float de[6];
  // A uniaxial deviatoric stress along x turns by w dt about z.
  float s[6] = {2.0f, -1.0f, -1.0f, 0.0f, 0.0f, 0.0f};
  strainOf(k, c.S, m, dt, de, s);
  {
    float G[9];
    particles::sphLoadVelGrad(k.velGrad.data(), c.S, m, G);
    float unused[6];
    particles::sphStrainJaumann<2>(G, dt, unused, s);  // the second half of the turn
  }
  for (int j = 0; j < 6; ++j) EXPECT_NEAR(de[j], 0.0, 1e-3 * w * dt) << "component " << j;
  EXPECT_NEAR(k.volInc[m], 0.0, 1.5 * (w * dt) * (w * dt)) << "second order in the turn only";
  const double a = w * dt;  // s' = R s R^T: xy = 3 a for small a, xx - yy unchanged to first order
  EXPECT_NEAR(s[3], 3.0 * a, 0.03 * 3.0 * a);
  EXPECT_NEAR(s[0] - s[1], 3.0, 1e-4);
  EXPECT_NEAR(s[4], 0.0, 1e-7);
  EXPECT_NEAR(s[5], 0.0, 1e-7);
}

// A steel-sized lattice (2 mm spacing) 5 cm from the origin, as a block in
// a deck sits, spinning at 1000 rad/s with the step of steel, its particles
// off the turned lattice by up to 1e-7 m (the float round-off a spinning
// block gathers over some thousand steps). Over one step the kernel value of
// a pair then changes by parts in 1e8, about one float step of the value:
// the volume change read must be that of the positions and velocities,
// as the cubic spline in long double gives it. Differenced as floats, the
// kernel sums were off by up to 1.3e-8 against a largest true change of
// 8e-9 (noise each step anew: a spinning steel block gathered 1.2 MPa rms of
// pressure in half a turn); in double precision the largest error is 5e-16.
TEST(SphKinematics, ASpinningLatticeReadsTheVolumeChangeOfItsPositions) {
  const double w = 1000.0;
  const float dt = 2.15e-7f;
  Cloud c(7, 0.002, 2.6, 0, [&](const double* x, double* v) { turned(w, dt, 0.056, x, v); }, 0.05);
  std::uint32_t seed = 12345u;
  for (std::uint64_t q = 0; q < c.S; ++q)
    for (int a = 0; a < 3; ++a) {
      seed = seed * 1664525u + 1013904223u;
      c.pos[4 * q + a] += static_cast<float>(1e-7 * (static_cast<double>(seed >> 8) / 8388608.0 - 1.0));
    }
  const Kinematics k = kinematics(c, dt);
  // The cubic spline of support h.
  auto W = [&](long double d) {
    const long double q = d / c.h, h3 = static_cast<long double>(c.h) * c.h * c.h, pi = 3.14159265358979323846L;
    if (!(q < 1)) return 0.0L;
    return q < 0.5L ? 8 / pi * (1 - 6 * q * q + 6 * q * q * q) / h3 : 16 / pi * (1 - q) * (1 - q) * (1 - q) / h3;
  };
  double worst = 0.0, largest = 0.0;
  for (std::uint64_t i = 0; i < c.S; ++i) {
    long double change = 0;
    for (std::uint32_t s = 0; s < c.maxN; ++s) {
      const std::uint32_t j = c.list[s * c.S + i];
      if (j == 0xffffffffu) break;
      long double r2 = 0, o2 = 0;
      for (int a = 0; a < 3; ++a) {
        const long double r = static_cast<long double>(c.pos[4 * j + a]) - c.pos[4 * i + a];
        const long double o = r - (static_cast<long double>(c.vel[4 * j + a]) - c.vel[4 * i + a]) * dt;
        r2 += r * r, o2 += o * o;
      }
      change += static_cast<long double>(static_cast<float>(c.mass)) * (W(std::sqrt(o2)) - W(std::sqrt(r2)));
    }
    const double want = static_cast<double>(change / 1000.0L);
    largest = std::max(largest, std::abs(want));
    worst = std::max(worst, std::abs(k.volInc[i] - want));
  }
  EXPECT_GT(largest, 1e-9) << "the positions off the lattice change the volume";
  EXPECT_LT(worst, 1e-12) << "largest error of the volume change";
}

TEST(SphKinematics, OneAndEightWorkerThreadsGiveTheSameBits) {
  Cloud c(11, 0.01, 2.6, 0, [](const double* x, double* v) {
    v[0] = 3.0 * x[1] * x[1], v[1] = -x[0] + x[2], v[2] = std::sin(40.0 * x[0]);
  });
  std::vector<Kinematics> runs;
  for (int threads : {1, 8}) {
    gpu::emu::setWorkerThreads(threads);
    runs.push_back(kinematics(c, 1e-4f, 1));
  }
  gpu::emu::setWorkerThreads(1);
  EXPECT_EQ(runs[0].velGrad, runs[1].velGrad);
  EXPECT_EQ(runs[0].kernelSum, runs[1].kernelSum);
  EXPECT_EQ(runs[0].volInc, runs[1].volInc);
  EXPECT_EQ(runs[0].smooth, runs[1].smooth);
}

// A particle pushed off its lattice place by a tenth of the spacing is
// smoothed back, unless it touches a structure face (contact depth from
// 1e-10 on) or carries the reduced-contact flag, which its slot 21 records.
TEST(SphKinematics, AParticleAgainstTheStructureIsNotSmoothed) {
  struct Case {
    const char* name;
    float depth;
    std::int32_t reduced;
    bool smoothed;
  };
  const Case cases[] = {{"free", 0.0f, 0, true},
                        {"touching a face", 1e-6f, 0, false},
                        {"a depth below 1e-10", 5e-11f, 0, true},
                        {"reduced contact", 0.0f, 1, false}};
  for (const Case& cs : cases) {
    Cloud c(5, 0.01, 2.6, 0, [](const double*, double* v) { v[0] = v[1] = v[2] = 0.0; });
    c.mat.smoothingMode = 1;
    const std::uint64_t m = c.centre();
    c.pos[4 * m] += 0.001f;
    std::vector<float> depth(c.S, 0.0f);
    std::vector<std::int32_t> reduced(c.S, 0);
    depth[m] = cs.depth, reduced[m] = cs.reduced;
    const Kinematics k = kinematics(c, 1e-4f, 0, depth, reduced);
    EXPECT_EQ(k.smooth[4 * m] != 0.0f, cs.smoothed) << cs.name;
    if (cs.smoothed) {
      EXPECT_GT(k.smooth[4 * m], 0.0f) << cs.name << ": back towards its place";
    }
    EXPECT_EQ(k.hist[21 * c.S + m], static_cast<float>(cs.reduced)) << cs.name;
  }
}

// Device arrays of a few particles, by hand: their positions and velocities
// (each with its mass), one smoothing length, their status, neighbour list
// and kernel sums; the rest zero.
struct FewParticles {
  FewParticles(const std::vector<float>& positions, const std::vector<float>& velocities, float h,
               const std::vector<std::uint32_t>& on, const std::vector<std::uint32_t>& neighbours,
               const std::vector<float>& kernelSums)
      : n(on.size()),
        pos(positions),
        vel(velocities),
        hl(std::vector<float>(n, h)),
        iw(std::vector<float>(4 * n, 0.f)),
        hist(std::vector<float>(24 * n, 0.f)),
        extra(std::vector<float>(4 * n, 0.f)),
        sm(std::vector<float>(4 * n, 0.f)),
        vol(std::vector<float>(n, 0.f)),
        ks(kernelSums),
        vg(std::vector<float>(9 * n, 0.f)),
        status(on),
        list(neighbours) {}

  // The velocity-gradient kernel's arrays over them.
  particles::SphKinematicsArrays arrays(const SphMatProperties* materials, int materialCount,
                                        std::uint32_t maxNeighbours, float dt) const {
    particles::SphKinematicsArrays a;
    a.materials = materials;
    a.materialCount = materialCount;
    a.neighbourList = list.p;
    a.particleCount = n;
    a.maxNeighbours = maxNeighbours;
    a.S = n;
    a.status = status.p, a.positions = pos.p, a.velocities = vel.p, a.impulseWeight = iw.p, a.extraForce = extra.p;
    a.smoothingLength = hl.p, a.smoothDisplacement = sm.p, a.volStrainInc = vol.p, a.sphKernelSum = ks.p;
    a.velGrad = vg.p, a.history = hist.p, a.dt = dt;
    return a;
  }

  std::uint64_t n;
  Buffer<float> pos, vel, hl, iw, hist, extra, sm, vol, ks, vg;
  Buffer<std::uint32_t> status, list;
};

TEST(SphKinematics, ALoneParticleWithOtherKernelNeighboursKeepsItsSelfTerm) {
  // Two particles of two bodies (kernel types differ) at a quarter of h:
  // neither sees the other.
  Cloud c(2, 0.01, 2.6, 0, [](const double*, double* v) { v[0] = v[1] = v[2] = 0.0; });
  // Keep particles 0 and 1 only (along x), give particle 1 another kernel.
  SphMatProperties mats[2] = {c.mat, c.mat};
  mats[1].firstParticle = 1;
  mats[1].kernelType = 1;
  mats[1].materialIndex = 1;
  for (std::uint64_t i = 0; i < c.S; ++i) c.vel[4 * i] = static_cast<float>(i);  // relative motion
  std::vector<std::uint32_t> list = {1, 0, 0xffffffffu, 0xffffffffu};
  std::vector<float> pos = {0, 0, 0, 0.005f, 0.0025f, 0, 0, 0.005f};
  std::vector<float> vel = {0, 0, 0, float(c.mass), 1, 0, 0, float(c.mass)};
  FewParticles f(pos, vel, float(c.h), std::vector<std::uint32_t>(2, 0), list, std::vector<float>(2, 0.f));
  particles::kernelParticleSPHVelgrad(f.arrays(mats, 2, 2, 1e-4f), 0, 2, nullptr);
  const auto g = f.vg.get(), sum = f.ks.get(), dv = f.vol.get();
  for (float x : g) EXPECT_EQ(x, 0.0f);
  EXPECT_FLOAT_EQ(sum[0], float(c.mass) * particles::sphKernelValue(0, 0.0, c.h));
  EXPECT_FLOAT_EQ(sum[1], float(c.mass) * particles::sphKernelValue(1, 0.0, c.h));
  EXPECT_EQ(dv[0], 0.0f);
  EXPECT_EQ(dv[1], 0.0f);
}

// Five particles of a smoothing material (mode 1): two alone (one with a
// kernel sum from an earlier step, one without), a pair a quarter of h
// apart closing at 1 m/s (one counted neighbour each), and one that is off.
// An ordinary material switches off every particle with a neighbour or
// none; one of eroded elements keeps them all on: the pair reads its
// gradient and the kernel sum of the two, the lone ones no gradient and no
// volume change, and keep their kernel sum (the self term where they had
// none). A particle that is off reads a kernel sum of 0 either way.
TEST(SphKinematics, ALoneParticleOfErodedElementsStaysOnWithItsKernelSum) {
  const float h = 0.026f, m = 0.001f, dt = 1e-6f;
  const std::uint32_t E = 0xffffffffu;
  const std::vector<float> pos = {0, 0, 0, 0.005f, 1, 0, 0, 0.005f, 2, 0, 0, 0.005f, 2 + 0.25f * h, 0, 0, 0.005f,
                                  3, 0, 0, 0.005f};
  const std::vector<float> vel = {5, 0, 0, m, 0, 7, 0, m, 1, 0, 0, m, 0, 0, 0, m, 0, 0, 0, m};
  // Slot 0 of every particle's list, then slot 1.
  const std::vector<std::uint32_t> list = {E, E, 3, 2, E, E, E, E, E, E};
  const std::vector<float> before = {800.0f, 0.0f, 0.0f, 0.0f, 500.0f};
  SphMatProperties mat{};
  mat.smoothingMode = 1;
  mat.materialType = 8;
  mat.density = 1000.0f;
  mat.sphConstant1 = 20.0f;
  mat.sphConstant3 = 1000.0f;
  const float self = m * particles::sphKernelValue(0, 0.0, h);
  const float pair = self + m * particles::sphKernelValue(0, 0.25 * h, h);
  for (const bool eroded : {false, true}) {
    SCOPED_TRACE(eroded ? "particles of eroded elements" : "an ordinary material");
    FewParticles f(pos, vel, h, std::vector<std::uint32_t>{0, 0, 0, 0, 1}, list, before);
    particles::SphKinematicsArrays a = f.arrays(&mat, 1, 2, dt);
    a.keepsLone = eroded;
    particles::kernelParticleSPHVelgrad(a, 0, 5, nullptr);
    const auto status = f.status.get();
    const auto sum = f.ks.get(), dv = f.vol.get(), g = f.vg.get();
    for (int k = 0; k < 4; ++k) EXPECT_EQ(status[k], eroded ? 0u : 1u) << "particle " << k;
    EXPECT_EQ(status[4], 1u);
    EXPECT_EQ(sum[4], 0.0f) << "the kernel sum of a particle that is off";
    EXPECT_FLOAT_EQ(sum[0], eroded ? 800.0f : self) << "lone, with a kernel sum";
    EXPECT_FLOAT_EQ(sum[1], self) << "lone, without one";
    EXPECT_FLOAT_EQ(sum[2], pair);
    EXPECT_FLOAT_EQ(sum[3], pair);
    for (int k = 0; k < 2; ++k) {
      EXPECT_EQ(dv[k], 0.0f) << "particle " << k;
      float G[9];
      particles::sphLoadVelGrad(g.data(), 5, k, G);
      for (float x : G) EXPECT_EQ(x, 0.0f) << "particle " << k;
    }
    // The pair closes: G_xx < 0, and each reads a compression.
    for (int k = 2; k < 4; ++k) {
      float G[9];
      particles::sphLoadVelGrad(g.data(), 5, k, G);
      EXPECT_LT(G[0], 0.0f) << "particle " << k;
      for (float x : G) EXPECT_TRUE(std::isfinite(x)) << "particle " << k;
      EXPECT_LT(dv[k], 0.0f) << "particle " << k;
    }
  }
}

// Force arrays over a cloud with the given pressures.
struct Forces {
  std::vector<float> force, energy, hist;
};

Forces forces(const std::vector<float>& pos, const std::vector<float>& vel, const std::vector<float>& h,
              const std::vector<float>& pressure, const std::vector<SphMatProperties>& mats,
              std::vector<float> hist = {}, unsigned symmetry = 0, std::vector<float> stress = {}) {
  const std::uint64_t S = h.size();
  std::vector<std::uint32_t> list(S * S, 0xffffffffu);
  for (std::uint64_t a = 0; a < S; ++a) {
    std::uint64_t s = 0;
    for (std::uint64_t b = 0; b < S; ++b)
      if (a != b) list[s++ * S + a] = static_cast<std::uint32_t>(b);
  }
  if (hist.empty()) hist.assign(24 * S, 0.0f);
  if (stress.empty()) stress.assign(6 * S, 0.0f);
  Buffer<float> p(pos), v(vel), hl(h), pr(pressure), st6(stress),
      vg(std::vector<float>(9 * S, 0.f)), hi(hist), ex(std::vector<float>(4 * S, 0.f)),
      f(std::vector<float>(4 * S, 0.f)), e(std::vector<float>(2 * S, 0.f));
  Buffer<std::uint32_t> st(std::vector<std::uint32_t>(S, 0)), l(list);
  particles::SphForceArrays a;
  a.materials = mats.data();
  a.materialCount = static_cast<int>(mats.size());
  a.neighbourList = l.p;
  a.particleCount = S;
  a.maxNeighbours = static_cast<std::uint32_t>(S);
  a.S = S;
  a.status = st.p, a.positions = p.p, a.velocities = v.p, a.smoothingLength = hl.p, a.pressure = pr.p;
  a.stress = st6.p, a.velGrad = vg.p, a.history = hi.p, a.extraForce = ex.p, a.symmetry = symmetry, a.dt = 1e-4f;
  particles::kernelParticleSPHForces(a, f.p, e.p, nullptr);
  return Forces{f.get(), e.get(), hi.get()};
}

SphMatProperties water() {
  SphMatProperties m{};
  m.materialType = 8;
  m.density = 1000.0f;
  m.sphConstant1 = 30.0f;
  m.sphConstant3 = 1000.0f;
  return m;
}

TEST(SphForces, TwoRestingParticlesUnderPressureRepelAlongTheirLine) {
  const float h = 0.02f, m = 0.001f, p = 5000.0f;
  const double d = 0.3 * h;
  for (int kernel : {0, 1, 2}) {
    SphMatProperties w = water();
    w.kernelType = kernel;
    // Along a skew line, so that the direction is checked too.
    const double u[3] = {0.6, 0.0, 0.8};
    const std::vector<float> pos = {0, 0, 0, 0, float(d * u[0]), float(d * u[1]), float(d * u[2]), 0};
    const std::vector<float> vel = {0, 0, 0, m, 0, 0, 0, m};
    const Forces f = forces(pos, vel, {h, h}, {p, p}, {w});
    const double want = 2.0 * m * m * std::abs(particles::sphKernelDerivative(kernel, d, h)) * p / (1000.0 * 1000.0);
    for (int c = 0; c < 3; ++c) {
      EXPECT_NEAR(f.force[c], -want * u[c], 1e-5 * want) << "kernel " << kernel;
      EXPECT_NEAR(f.force[4 + c], want * u[c], 1e-5 * want) << "kernel " << kernel;
    }
    // Weight sums and the weighted mean pressure.
    EXPECT_NEAR(f.force[3], 1.0 + (1.0 - d / h), 1e-6);
    EXPECT_NEAR(f.hist[14 * 2 + 0], p, 1e-3);
    // Beyond h nothing acts.
    const std::vector<float> far = {0, 0, 0, 0, h, 0, 0, 0};
    const Forces g = forces(far, vel, {h, h}, {p, p}, {w});
    for (int c = 0; c < 4; ++c) EXPECT_EQ(g.force[c], c == 3 ? 1.0f : 0.0f);
  }
}

TEST(SphForces, ACloudKeepsItsMomentumAndViscosityResistsApproachOnly) {
  // Twelve particles of one material, random places, pressures and
  // velocities: the pair forces cancel.
  std::vector<float> pos, vel, h, p;
  unsigned seed = 7;
  auto rnd = [&]() { return (seed = seed * 1103515245u + 12345u) / 4294967296.0; };
  for (int i = 0; i < 12; ++i) {
    pos.insert(pos.end(), {float(0.02 * rnd()), float(0.02 * rnd()), float(0.02 * rnd()), 0});
    vel.insert(vel.end(), {float(rnd() - 0.5), float(rnd() - 0.5), float(rnd() - 0.5), 0.001f});
    h.push_back(0.015f);
    p.push_back(float(1000 + 5000 * rnd()));
  }
  const Forces f = forces(pos, vel, h, p, {water()});
  double sum[3] = {0, 0, 0}, scale = 0;
  for (int i = 0; i < 12; ++i)
    for (int c = 0; c < 3; ++c) sum[c] += f.force[4 * i + c], scale = std::max(scale, double(std::abs(f.force[4 * i + c])));
  for (double s : sum) EXPECT_LT(std::abs(s), 1e-5 * scale);
  // Two particles approaching feel the artificial viscosity, separating ones
  // at rest pressure 0 do not... with smoothing mode 3 on both, nothing.
  SphMatProperties w = water();
  const std::vector<float> pair = {0, 0, 0, 0, 0.005f, 0, 0, 0};
  const Forces in = forces(pair, {1, 0, 0, 0.001f, -1, 0, 0, 0.001f}, {0.02f, 0.02f}, {0, 0}, {w});
  EXPECT_LT(in.force[0], 0.0f) << "approaching: pushed back";
  EXPECT_GT(in.energy[1], 0.0f) << "the viscosity dissipates";
  w.smoothingMode = 3;
  const Forces off = forces(pair, {1, 0, 0, 0.001f, -1, 0, 0, 0.001f}, {0.02f, 0.02f}, {0, 0}, {w});
  EXPECT_EQ(off.force[0], 0.0f);
}

// The stress of an intact particle pushes a neighbour through the pair's
// kernel gradient; a fully damaged neighbour (Johnson-Cook), whose pair the
// velocity gradients of both leave out, takes no such force: its motion
// would strain neither particle, and the force's work would be booked by
// none. A ceramic, whose damaged pairs still strain, keeps it.
TEST(SphForces, AFullyDamagedNeighbourTakesNoStressForce) {
  const float h = 0.02f, m = 0.001f;
  struct Case {
    const char* name;
    int type;
    float damage;
    bool force;
  };
  const Case cases[] = {{"intact steel", 2, 0.0f, true},
                        {"partly damaged steel", 2, 0.99f, true},
                        {"fully damaged steel", 2, 1.0f, false},
                        {"fully damaged ceramic", 20, 1.0f, true}};
  for (const Case& c : cases) {
    SphMatProperties steel = water();
    steel.materialType = c.type;
    steel.density = 7850.0f, steel.sphConstant3 = 7850.0f, steel.sphConstant1 = 5000.0f;
    steel.shearModulus = 8.0e10f;
    const std::vector<float> pos = {0, 0, 0, 0, 0.3f * h, 0.2f * h, 0, 0};
    const std::vector<float> vel = {0, 0, 0, m, 0, 0, 0, m};
    std::vector<float> hist(24 * 2, 0.0f), stress(6 * 2, 0.0f);
    hist[2 * 2 + 1] = c.damage;    // slot 2 of particle 1
    stress[3 * 2 + 0] = 1.0e8f;    // shear xy of particle 0
    const Forces f = forces(pos, vel, {h, h}, {0.0f, 0.0f}, {steel}, hist, 0, stress);
    const double F = std::hypot(f.force[4], f.force[5], f.force[6]);
    if (c.force) {
      EXPECT_GT(F, 0.0) << c.name;
      for (int a = 0; a < 3; ++a) EXPECT_NEAR(f.force[a], -f.force[4 + a], 1e-6 * F) << c.name << ": opposite";
    } else {
      EXPECT_EQ(F, 0.0) << c.name;
      EXPECT_EQ(std::hypot(f.force[0], f.force[1], f.force[2]), 0.0) << c.name;
    }
  }
}

TEST(SphForces, TwoBodiesMeetThroughThePenaltyBeyondTheirFirstOverlap) {
  const float h = 0.02f, m = 0.001f;
  SphMatProperties a = water(), b = water();
  b.kernelType = 1;
  b.materialIndex = 1;
  b.firstParticle = 1;
  const std::vector<float> vel = {0, 0, 0, m, 0, 0, 0, m};
  auto at = [&](double d, std::vector<float> hist) {
    return forces({0, 0, 0, 0, float(d), 0, 0, 0}, vel, {h, h}, {1e5f, 1e5f}, {a, b}, hist);
  };
  std::vector<float> hist(48, 0.0f);
  hist[16 * 2] = hist[16 * 2 + 1] = 2e9f;  // no offset recorded yet
  // First step at 0.5 h: the offset becomes 1.1 (0.75 h - d); no pressure force.
  const Forces first = at(0.5 * h, hist);
  EXPECT_NEAR(first.hist[16 * 2], 1.1 * 0.25 * h, 1e-7);
  // With the offset recorded: at 0.5 h no force, closer the penalty pushes.
  const Forces same = at(0.5 * h, first.hist);
  EXPECT_EQ(same.force[0], 0.0f);
  const Forces closer = at(0.2 * h, first.hist);
  const double g = 0.75 * h - 0.2 * h - 1.1 * 0.25 * h, t = 0.4 * h / 30.0;
  EXPECT_NEAR(closer.force[0], -0.2 * g * m / (t * t), 1e-4 * 0.2 * g * m / (t * t));
}

// Two bodies of 600 particles each (their materials kept apart by the
// slide flag) whose lattices overlap along their common face: the lower one
// has its offsets, the upper one is in its first step without. Each upper
// particle records the largest 1.1 (0.75 h - r) of its pairs with the lower
// body, and in that step the pairs feel no penalty, whatever the order of
// the threads (the lower particles read the offsets the step began with).
TEST(SphForces, TwoBodiesInTheirFirstStepGiveTheSameBitsOnOneAndEightWorkers) {
  const float d = 0.01f, h = 0.025f, m = 0.001f;
  SphMatProperties a = water(), b = water();
  b.materialIndex = 1;
  b.firstParticle = 600;
  std::vector<float> pos, vel, hs, pres;
  for (int body = 0; body < 2; ++body)
    for (int i = 0; i < 10; ++i)
      for (int j = 0; j < 10; ++j)
        for (int k = 0; k < 6; ++k) {
          const float z = body == 0 ? (k + 0.5f) * d : 6.0f * d - 0.3f * d + k * d;
          pos.insert(pos.end(), {(i + 0.5f) * d, (j + 0.5f) * d, z, d});
          vel.insert(vel.end(), {0.0f, 0.0f, body == 0 ? 1.0f : -1.0f, m});
          hs.push_back(h);
          pres.push_back(1e4f);
        }
  const std::uint64_t S = hs.size();
  std::vector<float> hist(24 * S, 0.0f);
  // The lower body has its offsets (none overlap at set-up), the upper has
  // none yet.
  for (std::uint64_t k = 0; k < S; ++k) hist[13 * S + k] = 1.0f, hist[16 * S + k] = k < 600 ? 0.0f : 2e9f;
  std::vector<Forces> runs;
  for (int threads : {1, 8}) {
    gpu::emu::setWorkerThreads(threads);
    runs.push_back(forces(pos, vel, hs, pres, {a, b}, hist));
  }
  gpu::emu::setWorkerThreads(1);
  EXPECT_EQ(runs[0].force, runs[1].force);
  EXPECT_EQ(runs[0].energy, runs[1].energy);
  EXPECT_EQ(runs[0].hist, runs[1].hist);
  // The offsets from the positions.
  int overlapping = 0;
  for (std::uint64_t p = 0; p < S; ++p) {
    if (p < 600) {
      EXPECT_EQ(runs[0].hist[16 * S + p], 0.0f) << "particle " << p << " keeps its offset";
      continue;
    }
    float want = 0.0f;
    for (std::uint64_t q = 0; q < S; ++q) {
      if ((p < 600) == (q < 600)) continue;
      const float dx = pos[4 * q] - pos[4 * p], dy = pos[4 * q + 1] - pos[4 * p + 1], dz = pos[4 * q + 2] - pos[4 * p + 2];
      const float cand = 1.1f * (0.75f * h - std::sqrt(dx * dx + dy * dy + dz * dz));
      want = std::max(want, cand);
    }
    overlapping += want > 0.0f;
    EXPECT_NEAR(runs[0].hist[16 * S + p], want, 1e-8) << "particle " << p;
  }
  EXPECT_EQ(overlapping, 200) << "the two upper layers at the face";
  // No penalty in this step: the lower body's pressure-free pull is the
  // same as with the upper body's offsets recorded far beyond the overlap.
  std::vector<float> recorded = hist;
  for (std::uint64_t k = 600; k < S; ++k) recorded[16 * S + k] = 1.0f;
  const Forces later = forces(pos, vel, hs, pres, {a, b}, recorded);
  EXPECT_EQ(runs[0].force, later.force);
}

TEST(SphForces, AParticleNearASymmetryPlaneMeetsItsOwnImage) {
  const float h = 0.02f, m = 0.001f, p = 4000.0f, a = 0.2f * h;
  const Forces f = forces({a, 0, 0, 0}, {0, 0, 0, m}, {h}, {p}, {water()}, {}, 1);
  const double want = 2.0 * m * m * std::abs(particles::sphKernelDerivative(0, 2 * a, h)) * p / 1e6;
  EXPECT_NEAR(f.force[0], want, 1e-5 * want) << "pushed away from the plane";
  EXPECT_EQ(f.force[1], 0.0f);
  EXPECT_NEAR(f.force[3], 1.0 + (1.0 - 2 * a / h), 1e-6);
  // Without the plane nothing acts.
  const Forces g = forces({a, 0, 0, 0}, {0, 0, 0, m}, {h}, {p}, {water()});
  EXPECT_EQ(g.force[0], 0.0f);
}

}  // namespace
