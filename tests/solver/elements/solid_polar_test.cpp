// Stretch, rotation and strain increment of runs of points in lanes, and the
// runs of elements the family passes hand to it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "solver/elements/solid_kernels.h"
#include "solver/util/math.h"
#include "tests/solver/solid_element_support.h"

namespace {

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0 || (std::isnan(a) && std::isnan(b)); }

// Runs of 1 to 28 points (whole batches, partial last batches, one point),
// starting inside the arrays: every point of the run gets the one-point
// kernels' bits, the points around the run are left as they were.
TEST(SolidPolarPoints, RunsOfAnyLengthGiveTheOnePointBits) {
  std::mt19937 gen(11);
  std::uniform_real_distribution<double> d(-0.15, 0.15);
  for (const int n : {1, 3, 4, 6, 8, 9, 10, 27, 28}) {
    SCOPED_TRACE("run of " + std::to_string(n));
    const int64_t q0 = 2, total = n + 4;
    std::vector<double> f(9 * total), r(9 * total, -7.0), u(6 * total), ui(6 * total), de(6 * total, -7.0);
    for (int64_t q = 0; q < total; ++q) {
      for (int k = 0; k < 9; ++k) f[9 * q + k] = (k % 4 == 0 ? 1.0 : 0.0) + d(gen);
      for (int k = 0; k < 6; ++k) u[6 * q + k] = ui[6 * q + k] = (k < 3 ? 1.0 : 0.0) + 0.01 * d(gen);
    }
    // A rigid rotation, equal stretches and a not-a-number among the points.
    const double c = std::cos(0.7), s = std::sin(0.7);
    const double rot[9] = {c, s, 0, -s, c, 0, 0, 0, 1}, same[9] = {1.1, 0, 0, 0, 1.1, 0, 0, 0, 1.1};
    std::memcpy(&f[9 * q0], rot, sizeof rot);
    if (n > 1) std::memcpy(&f[9 * (q0 + 1)], same, sizeof same);
    if (n > 2) f[9 * (q0 + 2) + 4] = std::nan("");
    const std::vector<double> u0 = u, ui0 = ui;
    solid::polar_points(q0, n, f.data(), r.data(), u.data(), ui.data(), de.data());
    for (int64_t q = 0; q < total; ++q) {
      const bool in = q >= q0 && q < q0 + n;
      double rr[9], uu[6], uv[6], dd[6];
      polar_decomposition(&f[9 * q], rr, uu, uv);
      strain_increment(uu, &u0[6 * q], uv, &ui0[6 * q], dd);
      for (int k = 0; k < 9; ++k)
        EXPECT_TRUE(same_bits(r[9 * q + k], in ? rr[k] : -7.0)) << "R " << k << " of point " << q;
      for (int k = 0; k < 6; ++k) {
        EXPECT_TRUE(same_bits(u[6 * q + k], in ? uu[k] : u0[6 * q + k])) << "U " << k << " of point " << q;
        EXPECT_TRUE(same_bits(ui[6 * q + k], in ? uv[k] : ui0[6 * q + k])) << "U^-1 " << k << " of point " << q;
        EXPECT_TRUE(same_bits(de[6 * q + k], in ? dd[k] : -7.0)) << "increment " << k << " of point " << q;
      }
    }
  }
}

// Column-major rotation by angle a about the unit axis n (Rodrigues).
void rotation(double a, const double (&n)[3], double* q) {
  const double c = std::cos(a), s = std::sin(a), t = 1.0 - c;
  const double m[3][3] = {{t * n[0] * n[0] + c, t * n[0] * n[1] - s * n[2], t * n[0] * n[2] + s * n[1]},
                          {t * n[0] * n[1] + s * n[2], t * n[1] * n[1] + c, t * n[1] * n[2] - s * n[0]},
                          {t * n[0] * n[2] - s * n[1], t * n[1] * n[2] + s * n[0], t * n[2] * n[2] + c}};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) q[i + 3 * j] = m[i][j];
}

// Gradients of the kernels' hard cases: rigid rotations by 0, 90 and 180
// degrees about skewed axes applied to distinct, nearly repeated and repeated
// stretches, a mirrored (inverted) one, a collapsed one (zero determinant)
// and one with a not-a-number.
std::vector<std::vector<double>> hard_gradients() {
  const double k = 1.0 / std::sqrt(14.0), h = 1.0 / std::sqrt(3.0);
  const double axes[2][3] = {{k, 2 * k, 3 * k}, {-h, h, h}};
  const double stretches[][3] = {{1.2, 0.9, 1.05}, {1.1, 1.1 * (1 + 1e-9), 0.95}, {1.1, 1.1, 0.9}, {1.03, 1.03, 1.03}};
  std::vector<std::vector<double>> out;
  for (const auto& axis : axes)
    for (const double angle : {0.0, 0.5 * M_PI, M_PI})
      for (const auto& st : stretches) {
        double q[9];
        rotation(angle, axis, q);
        std::vector<double> f(9);
        for (int i = 0; i < 3; ++i)
          for (int j = 0; j < 3; ++j) f[i + 3 * j] = q[i + 3 * j] * st[j];
        out.push_back(f);
      }
  out.push_back({-1.0, 0, 0, 0, 1.0, 0, 0, 0, 1.0});
  out.push_back({1.0, 0.5, 0, 2.0, 1.0, 0, 0, 0, 1.0});
  out.push_back({1.0, 0, 0, 0, std::nan(""), 0, 0, 0, 1.0});
  return out;
}

// Inverse, determinant and J dxi_dy of runs of 1 to 27 points through the
// hard cases: each point gets the one-point kernels' bits, the values past
// the run are left as they were.
TEST(SolidJacobianPoints, RunsOfAnyLengthGiveTheOnePointBits) {
  const auto cases = hard_gradients();
  std::mt19937 gen(5);
  std::uniform_real_distribution<double> d(-0.2, 0.2);
  for (const int n : {1, 3, 7, 8, 9, 16, 27}) {
    SCOPED_TRACE("run of " + std::to_string(n));
    const int total = n + 2;
    std::vector<double> jac(9 * total), dy(9 * total), jinv(9 * total, -7.0), det(total, -7.0), f(9 * total, -7.0);
    for (int p = 0; p < total; ++p) {
      const auto& c = cases[(p * 5 + n) % cases.size()];
      for (int k = 0; k < 9; ++k) {
        jac[9 * p + k] = 0.3 * c[k];
        dy[9 * p + k] = (k % 4 == 0 ? 1.0 : 0.0) + d(gen);
      }
    }
    solid::jacobian_points(n, jac.data(), dy.data(), jinv.data(), det.data(), f.data());
    for (int p = 0; p < total; ++p) {
      const bool in = p < n;
      double ji[9], dt = 0.0, g[9];
      inv_3x3(&jac[9 * p], ji, dt);
      solid::mat_mul(&jac[9 * p], &dy[9 * p], g);
      EXPECT_TRUE(same_bits(det[p], in ? dt : -7.0)) << "determinant of point " << p;
      for (int k = 0; k < 9; ++k) {
        EXPECT_TRUE(same_bits(jinv[9 * p + k], in ? ji[k] : -7.0)) << "inverse " << k << " of point " << p;
        EXPECT_TRUE(same_bits(f[9 * p + k], in ? g[k] : -7.0)) << "gradient " << k << " of point " << p;
      }
    }
  }
}

// One element's eight points through the hard cases with its total strain:
// the stretch, rotation and increment of each point as the one-point
// kernels give them, then the increments added and the normal parts shifted
// so that their sum at every point is the log of the element's volume ratio.
TEST(SolidPolarStrain, EightPointsGiveTheOnePointBitsAndTheVolumeStrain) {
  const auto cases = hard_gradients();
  std::mt19937 gen(3);
  std::uniform_real_distribution<double> d(-0.01, 0.01);
  for (size_t first = 0; first < cases.size(); first += 8) {
    SCOPED_TRACE("cases from " + std::to_string(first));
    const int64_t q0 = 8;  // the second element of three
    std::vector<double> f(9 * 24), r(9 * 24, -7.0), u(6 * 24), ui(6 * 24), eps(6 * 24), de(6 * 24, -7.0), v(24),
        v0(24);
    for (int q = 0; q < 24; ++q) {
      const auto& c = cases[(first + q % 8) % cases.size()];
      for (int k = 0; k < 9; ++k) f[9 * q + k] = c[k];
      for (int k = 0; k < 6; ++k) {
        u[6 * q + k] = ui[6 * q + k] = (k < 3 ? 1.0 : 0.0) + d(gen);
        eps[6 * q + k] = d(gen);
      }
      v[q] = 1.0 + 20 * d(gen);
      v0[q] = 1.0 + 20 * d(gen);
    }
    const std::vector<double> u0 = u, ui0 = ui, eps0 = eps;
    solid::polar_strain_eight(q0, f.data(), r.data(), u.data(), ui.data(), eps.data(), de.data(), v.data(), v0.data());
    double vs = 0.0, v0s = 0.0;
    for (int p = 0; p < 8; ++p) {
      vs += v[q0 + p];
      v0s += v0[q0 + p];
    }
    const double dv = std::log(vs / v0s);
    bool finite = true;
    for (int q = 0; q < 24; ++q) {
      const bool in = q >= q0 && q < q0 + 8;
      double rr[9], uu[6], uv[6], dd[6], e[6];
      polar_decomposition(&f[9 * q], rr, uu, uv);
      strain_increment(uu, &u0[6 * q], uv, &ui0[6 * q], dd);
      for (int k = 0; k < 6; ++k) e[k] = eps0[6 * q + k] + dd[k];
      const double c = (dv - (e[0] + e[1] + e[2])) / 3.0;
      for (int k = 0; k < 3; ++k) {
        e[k] += c;
        dd[k] = e[k] - eps0[6 * q + k];
      }
      for (int k = 0; k < 9; ++k) EXPECT_TRUE(same_bits(r[9 * q + k], in ? rr[k] : -7.0)) << "R " << k << " of point " << q;
      for (int k = 0; k < 6; ++k) {
        EXPECT_TRUE(same_bits(u[6 * q + k], in ? uu[k] : u0[6 * q + k])) << "U " << k << " of point " << q;
        EXPECT_TRUE(same_bits(ui[6 * q + k], in ? uv[k] : ui0[6 * q + k])) << "U^-1 " << k << " of point " << q;
        EXPECT_TRUE(same_bits(eps[6 * q + k], in ? e[k] : eps0[6 * q + k])) << "strain " << k << " of point " << q;
        EXPECT_TRUE(same_bits(de[6 * q + k], in ? dd[k] : -7.0)) << "increment " << k << " of point " << q;
      }
      if (in) finite = finite && std::isfinite(e[0] + e[1] + e[2]);
    }
    // Where every point is finite, each point's volume strain is the element's.
    if (finite)
      for (int p = 0; p < 8; ++p) {
        const double* e = &eps[6 * (q0 + p)];
        EXPECT_NEAR(e[0] + e[1] + e[2], dv, 1e-12) << "point " << p;
      }
  }
}

// One point as the families form it: tangents, J (tetrahedra g_c - g_0,
// prisms g_1 - g_0, g_2 - g_0, g_3), its inverse, the twelve derivatives and
// the gradient.
template <int N>
void one_point(bool prism, const double (&x)[N][3], const double (*dn)[4], const double* dly, double* dl,
               double& det, double* f) {
  double g[4][3], j[9], b[9];
  solid::tangents(x, dn, g);
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) j[r + 3 * c] = prism && c == 2 ? g[3][r] : g[c + 1][r] - g[0][r];
  inv_3x3(j, b, det);
  for (int c = 0; c < 3; ++c) {
    dl[4 * c] = prism ? -(b[3 * c] + b[1 + 3 * c]) : -(b[3 * c] + b[1 + 3 * c] + b[2 + 3 * c]);
    for (int k = 0; k < 3; ++k) dl[4 * c + k + 1] = b[k + 3 * c];
  }
  solid::gradient(g, dly, f);
}

// Elements of family F through the hard gradients (rotations by 0, 90 and 180
// degrees about skewed axes of distinct and repeated stretches, a mirrored
// and a collapsed element): every point of the lanes gets the one-point bits;
// a node coordinate that is not a number leaves the element to the one-point
// path.
template <int F, int N, int P>
void tangent_case(bool prism) {
  SCOPED_TRACE("family " + std::to_string(F));
  const auto& t = solid::table_of<F, N, P, 4>();
  const solid::TangentLanes<N, P> weights(t.dn);
  const auto params = solid_element::node_params(F);
  std::mt19937 gen(F);
  std::uniform_real_distribution<double> d(-0.02, 0.02);
  for (const auto& m : hard_gradients()) {
    double x[N][3], dly[12 * P];
    for (int n = 0; n < N; ++n) {
      double y[3];
      solid_element::place(F, params[n], 0.1, y);
      for (int r = 0; r < 3; ++r) x[n][r] = m[r] * y[0] + m[r + 3] * y[1] + m[r + 6] * y[2] + 0.001 * d(gen);
    }
    for (double& v : dly) v = d(gen) * 50.0;
    solid::TangentPoints<N, P> b;
    const bool finite = std::isfinite(m[4]);
    ASSERT_EQ(b.take(prism, weights, x, dly), finite);
    if (!finite) continue;
    for (int p = 0; p < P; ++p) {
      double dl[12], det = 0.0, f[9];
      one_point(prism, x, t.dn[p], dly + 12 * p, dl, det, f);
      EXPECT_TRUE(same_bits(b.det[p], det)) << "determinant of point " << p;
      for (int k = 0; k < 12; ++k) EXPECT_TRUE(same_bits(b.dl[p][k], dl[k])) << "derivative " << k << " of point " << p;
      for (int k = 0; k < 9; ++k) EXPECT_TRUE(same_bits(b.f[p][k], f[k])) << "gradient " << k << " of point " << p;
    }
  }
}

TEST(SolidTangentPoints, FamiliesGiveTheOnePointBits) {
  tangent_case<3, 10, 4>(false);
  tangent_case<5, 20, 10>(false);
  tangent_case<8, 18, 9>(true);
  tangent_case<9, 40, 28>(true);
}

TEST(SolidPolarPoints, ElementRunsLeaveOutSkippedElementsAndSplitLongRuns) {
  struct Case {
    std::string skipped;  // 'x' marks a skipped element
    int32_t longest;
    std::vector<std::pair<int32_t, int32_t>> runs;
  } cases[] = {
      {"......", 4, {{0, 4}, {4, 6}}},
      {"x..x.x", 8, {{1, 3}, {4, 5}}},
      {"xxxx", 2, {}},
      {"..x....x", 2, {{0, 2}, {3, 5}, {5, 7}}},
      {".", 1, {{0, 1}}},
      {"", 3, {}},
  };
  for (const Case& c : cases) {
    std::vector<std::pair<int32_t, int32_t>> runs;
    solid::element_runs(
        static_cast<int32_t>(c.skipped.size()), c.longest, [&](int32_t e) { return c.skipped[e] == 'x'; },
        [&](int32_t e0, int32_t e1) { runs.emplace_back(e0, e1); });
    EXPECT_EQ(runs, c.runs) << c.skipped << " in runs of at most " << c.longest;
  }
}

}  // namespace
