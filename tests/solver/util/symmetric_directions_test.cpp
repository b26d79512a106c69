#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "gpu/material_device.h"
#include "solver/util/math.h"
#include "solver/util/polar_lanes.h"

namespace {

struct Tensor {
  double t[6];  // xx, yy, zz, xy, yz, zx
};

// Near uniaxial stresses in Pa (two values equal to a few digits, shears of
// rounding size) whose directions from the cofactors alone rebuilt the
// stress off by 11 % to 93 % of its size.
const std::vector<Tensor> kBroke = {
    {{-609436864.06415737, -18.300790616276764, -18.300790609356696, 3.1060228180206368, 2.7451656937814972,
      -2.3724675818012431}},
    {{77.32666744908289, -512461325.54086477, 77.326667454950339, -0.59734666192267849, 1.4196389579171607,
      2.5650293916261599}},
    {{-0.080656974984827379, -593339473.054088, -0.080656974912564711, 0.35117197895336838, 0.43872345048053812,
      -1.4435457629422475}},
    {{-661175586.07730591, -12.297551097557813, -12.297551100880385, 0.21762020147803468, -1.9259345836177704,
      0.49653844739979669}},
    {{-570791291.71127295, -4.1987428826262274, -4.1987428737551946, -3.6580582989752166, 2.285186532752804,
      1.1042039218685655}},
    {{-516496645.89260238, 0.8863155106866305, 0.88631551046338009, -2.6884726899594185, 0.63288967562928955,
      -2.698051022432423}},
};

// Near uniaxial stresses along random axes: diag(-S, p, p (1 + e)) plus
// shears of relative size e, turned by a random rotation.
std::vector<Tensor> sweep(int count) {
  std::mt19937_64 g(7);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::vector<Tensor> out;
  for (int n = 0; n < count; ++n) {
    const double S = 5e8 * (1.0 + 0.5 * u(g)), p = 1e3 * u(g), e = std::pow(10.0, -12.0 + 4.0 * u(g));
    const double d[3][3] = {{-S, e * S * u(g), e * S * u(g)}, {0.0, p, e * S * u(g)}, {0.0, 0.0, p * (1.0 + e * u(g))}};
    double a[3][3];
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) a[i][j] = i <= j ? d[i][j] : d[j][i];
    // Every other one in the frame of a random rotation (Rodrigues).
    double r[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    if (n % 2) {
      double ax[3] = {u(g), u(g), u(g)};
      const double l = std::sqrt(ax[0] * ax[0] + ax[1] * ax[1] + ax[2] * ax[2]);
      for (double& x : ax) x /= l;
      const double th = 3.0 * u(g), c = std::cos(th), s = std::sin(th);
      const double k[3][3] = {{0, -ax[2], ax[1]}, {ax[2], 0, -ax[0]}, {-ax[1], ax[0], 0}};
      for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) r[i][j] = (i == j ? c : 0.0) + s * k[i][j] + (1.0 - c) * ax[i] * ax[j];
    }
    double b[3][3] = {};
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j)
        for (int k = 0; k < 3; ++k)
          for (int m = 0; m < 3; ++m) b[i][j] += r[i][k] * a[k][m] * r[j][m];
    out.push_back({{b[0][0], b[1][1], b[2][2], b[0][1], b[1][2], b[2][0]}});
  }
  return out;
}

// The host's values and vectors, and the engine's values and directions, of
// one tensor: values l[k] with unit vectors v[k].
struct Pairs {
  double l[3];
  double v[3][3];
};

Pairs host(const double* t) {
  Pairs p{};
  double vec[9];
  eigval_3x3_symm(t, p.l);
  eigvec_3x3_symm(t, p.l, vec);
  for (int k = 0; k < 9; ++k) p.v[k / 3][k % 3] = vec[k];
  return p;
}

Pairs engine(const double* t) {
  Pairs p{};
  material::device::principalValues(t, p.l[0], p.l[1], p.l[2]);
  material::device::principalDirections(t, p.l[0], p.l[1], p.l[0] == p.l[1] && p.l[1] == p.l[2], p.v[0], p.v[1],
                                        p.v[2]);
  return p;
}

// Largest error of the stress rebuilt from the pairs, over its size; the
// vectors' departure from an orthonormal right-handed set.
void check(const Tensor& c, const Pairs& p, const char* who, double& worst) {
  const double* t = c.t;
  double r[6] = {};
  for (int k = 0; k < 3; ++k) {
    const double* v = p.v[k];
    r[0] += p.l[k] * v[0] * v[0], r[1] += p.l[k] * v[1] * v[1], r[2] += p.l[k] * v[2] * v[2];
    r[3] += p.l[k] * v[0] * v[1], r[4] += p.l[k] * v[1] * v[2], r[5] += p.l[k] * v[2] * v[0];
  }
  double size = 0.0, err = 0.0;
  for (int k = 0; k < 6; ++k) size = std::fmax(size, std::fabs(t[k]));
  for (int k = 0; k < 6; ++k) err = std::fmax(err, std::fabs(r[k] - t[k]));
  worst = std::fmax(worst, err / size);
  ASSERT_LE(err, 1e-7 * size) << who << ": stress rebuilt from the directions, tensor " << t[0] << ", " << t[1]
                              << ", " << t[2] << ", " << t[3] << ", " << t[4] << ", " << t[5];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      const double d = p.v[i][0] * p.v[j][0] + p.v[i][1] * p.v[j][1] + p.v[i][2] * p.v[j][2];
      ASSERT_NEAR(d, i == j ? 1.0 : 0.0, 1e-12) << who << ": vectors " << i << " and " << j;
    }
  const double* a = p.v[0];
  const double* b = p.v[1];
  const double x[3] = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
  for (int k = 0; k < 3; ++k) ASSERT_NEAR(x[k], p.v[2][k], 1e-12) << who << ": right-handed";
}

}  // namespace

// A uniaxial stress is the commonest state of a bar or a plate's edge: its
// directions must rebuild it on the host and on the engine alike, whichever
// way rounding splits the equal pair.
TEST(SymmetricDirections, NearUniaxialStressesRebuildFromTheirDirections) {
  std::vector<Tensor> cases = kBroke;
  for (const Tensor& t : sweep(200000)) cases.push_back(t);
  double worstHost = 0.0, worstEngine = 0.0;
  for (const Tensor& c : cases) {
    check(c, host(c.t), "host", worstHost);
    check(c, engine(c.t), "engine", worstEngine);
    if (HasFatalFailure()) return;
  }
  RecordProperty("worst_host", std::to_string(worstHost));
  RecordProperty("worst_engine", std::to_string(worstEngine));
}

// Values well apart keep the quick form's vectors (same bits), and the
// rebuilt form gives them too where it is asked directly.
TEST(SymmetricDirections, DistinctValuesKeepTheirDirections) {
  const double t[6] = {4.0, 1.0, -2.0, 2.0, -0.5, 1.5};
  double l[3], vec[9];
  eigval_3x3_symm(t, l);
  eigvec_3x3_symm(t, l, vec);
  double w0[3], w1[3], w2[3];
  symdir::isolatedFirst(t, l, w0, w1, w2);
  const double* w[3] = {w0, w1, w2};
  for (int k = 0; k < 3; ++k) {
    // Either sign of a direction is the same direction.
    const double d = vec[3 * k] * w[k][0] + vec[3 * k + 1] * w[k][1] + vec[3 * k + 2] * w[k][2];
    EXPECT_NEAR(std::fabs(d), 1.0, 1e-13) << "vector " << k;
  }
  EXPECT_TRUE(symdir::hold(t, l, vec, vec + 3, vec + 6));
  // Directions of the wrong values fail the check.
  const double swapped[3] = {l[1], l[0], l[2]};
  EXPECT_FALSE(symdir::hold(t, swapped, vec, vec + 3, vec + 6));
}

namespace {

// F = R0 Q diag(d) Q^T: a stretch of principal values d along the axes Q,
// then a rotation R0 (column-major F, as the decompositions take it).
struct Stretched {
  double f[9], u[6], r[9];
};

void rodrigues(const double* axis, double angle, double (&q)[3][3]) {
  const double l = std::sqrt(axis[0] * axis[0] + axis[1] * axis[1] + axis[2] * axis[2]);
  const double a[3] = {axis[0] / l, axis[1] / l, axis[2] / l};
  const double c = std::cos(angle), s = std::sin(angle);
  const double k[3][3] = {{0, -a[2], a[1]}, {a[2], 0, -a[0]}, {-a[1], a[0], 0}};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) q[i][j] = (i == j ? c : 0.0) + s * k[i][j] + (1.0 - c) * a[i] * a[j];
}

std::vector<Stretched> uniaxialOffTheAxes() {
  // Compression (the pair above the value apart), near pairs and tension.
  const double d[][3] = {{0.9, 1.03, 1.03},   {0.999, 1.0003, 1.0003}, {0.99999, 1.000003, 1.000003},
                         {0.95, 1.02, 1.02 * (1 + 1e-10)}, {1.1, 0.97, 0.97}};
  const double axes[][3] = {{1, 2, 3}, {-1, 1, 1}, {0.3, -0.2, 0.9}};
  std::vector<Stretched> out;
  for (const auto& st : d)
    for (const auto& ax : axes)
      for (const double angle : {0.4, 1.3, 2.9}) {
        double q[3][3], r0[3][3];
        rodrigues(ax, angle, q);
        const double other[3] = {ax[2], -ax[0], ax[1]};
        rodrigues(other, 0.7 * angle, r0);
        double u[3][3];
        for (int i = 0; i < 3; ++i)
          for (int j = 0; j < 3; ++j) {
            u[i][j] = 0.0;
            for (int k = 0; k < 3; ++k) u[i][j] += q[i][k] * st[k] * q[j][k];
          }
        Stretched s{};
        for (int i = 0; i < 3; ++i)
          for (int j = 0; j < 3; ++j) {
            for (int k = 0; k < 3; ++k) s.f[3 * j + i] += r0[i][k] * u[k][j];
            s.r[3 * j + i] = r0[i][j];
          }
        const int ix[6][2] = {{0, 0}, {1, 1}, {2, 2}, {0, 1}, {1, 2}, {2, 0}};
        for (int k = 0; k < 6; ++k) s.u[k] = u[ix[k][0]][ix[k][1]];
        out.push_back(s);
      }
  return out;
}

// The stretch against the exact one (to a small part of the strain) and the
// rotation against R0: F = R U alone says nothing, R being formed as F U^-1.
void expectDecomposition(const Stretched& c, const double* r, const double* u, const char* who, int n) {
  double strain = 0.0;
  for (int k = 0; k < 6; ++k) strain = std::fmax(strain, std::fabs(c.u[k] - (k < 3 ? 1.0 : 0.0)));
  for (int k = 0; k < 6; ++k)
    EXPECT_NEAR(u[k], c.u[k], 1e-6 * strain) << who << ", case " << n << ": stretch " << k;
  for (int k = 0; k < 9; ++k) EXPECT_NEAR(r[k], c.r[k], 1e-9) << who << ", case " << n << ": rotation " << k;
}

}  // namespace

// Uniaxial compression of a bar whose axis is not a coordinate axis: two
// principal stretches equal and above the third. The first vector came from
// the pair's cofactors (rounding noise) or a coordinate axis, and the
// stretch was off by up to its own strain, the rotation not a rotation.
TEST(SymmetricDirections, UniaxialStretchOffTheAxesDecomposes) {
  const auto cases = uniaxialOffTheAxes();
  for (std::size_t n = 0; n < cases.size(); ++n) {
    const Stretched& c = cases[n];
    double r[9], u[6], ui[6];
    polar_decomposition(c.f, r, u, ui);
    expectDecomposition(c, r, u, "one point", static_cast<int>(n));
  }
  for (std::size_t first = 0; first < cases.size(); first += 8) {
    mathk::PolarLanes<8> b{};
    for (int l = 0; l < 8; ++l) {
      const Stretched& c = cases[std::min(first + l, cases.size() - 1)];
      for (int k = 0; k < 9; ++k) b.f[k][l] = c.f[k];
      for (int k = 0; k < 6; ++k) b.u_old[k][l] = b.ui_old[k][l] = k < 3 ? 1.0 : 0.0;
    }
    mathk::polar_lanes_invariants(b);
    mathk::polar_lanes_angles(b);
    mathk::polar_lanes_finish(b);
    for (int l = 0; l < 8 && first + l < cases.size(); ++l) {
      double r[9], u[6];
      for (int k = 0; k < 9; ++k) r[k] = b.r[k][l];
      for (int k = 0; k < 6; ++k) u[k] = b.u[k][l];
      expectDecomposition(cases[first + l], r, u, "lanes", static_cast<int>(first + l));
    }
  }
}

// The box frame of a cube's inertia (three equal values) is the coordinate
// axes whatever vectors rounding gave; a square prism along a turned axis
// keeps that axis, and its pair's plane takes the coordinate axis nearest to
// it: the same frame for every set of vectors the pair could have had.
TEST(SymmetricDirections, StableFrameOfEqualValues) {
  const double cube[3] = {2.0, 2.0 * (1 + 1e-12), 2.0 * (1 - 1e-12)};
  double axes[9] = {0.6, 0.8, 0.0, -0.8, 0.6, 0.0, 0.0, 0.0, 1.0};
  symdir::stableFrame(cube, axes);
  for (int k = 0; k < 9; ++k) EXPECT_EQ(axes[k], k % 4 == 0 ? 1.0 : 0.0) << k;

  const double a[3] = {1.0 / std::sqrt(3.0), 1.0 / std::sqrt(3.0), -1.0 / std::sqrt(3.0)};
  const double prism[3] = {1.0, 5.0, 5.0 * (1 + 1e-10)};
  std::vector<std::vector<double>> frames;
  for (const double turn : {0.0, 0.7, 2.1}) {
    // Any orthonormal pair in the plane normal to a.
    double p[3] = {1.0 / std::sqrt(2.0), 0.0, 1.0 / std::sqrt(2.0)}, q[3];
    symdir::cross(a, p, q);
    double f[9] = {a[0], a[1], a[2]};
    for (int c = 0; c < 3; ++c) {
      f[3 + c] = std::cos(turn) * p[c] + std::sin(turn) * q[c];
      f[6 + c] = std::cos(turn) * q[c] - std::sin(turn) * p[c];
    }
    symdir::stableFrame(prism, f);
    for (int c = 0; c < 3; ++c) EXPECT_EQ(f[c], a[c]) << "the value apart keeps its axis";
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) {
        const double d = f[3 * i] * f[3 * j] + f[3 * i + 1] * f[3 * j + 1] + f[3 * i + 2] * f[3 * j + 2];
        EXPECT_NEAR(d, i == j ? 1.0 : 0.0, 1e-14) << i << ", " << j;
      }
    frames.emplace_back(f, f + 9);
  }
  for (const auto& f : frames)
    for (int k = 0; k < 9; ++k) EXPECT_NEAR(f[k], frames[0][k], 1e-15) << "turn of the pair's vectors, value " << k;
  // Distinct values: the frame stands as given.
  const double distinct[3] = {1.0, 2.0, 3.0};
  double given[9] = {0.6, 0.8, 0.0, -0.8, 0.6, 0.0, 0.0, 0.0, 1.0};
  symdir::stableFrame(distinct, given);
  EXPECT_EQ(given[0], 0.6);
  EXPECT_EQ(given[3], -0.8);
}
