// Rebar host search against a brute-force search over every element, and the
// stress update of one bar against its closed forms.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "solver/elements/element_shape.h"
#include "solver/rebar/rebar.h"
#include "solver/store/database_access.h"
#include "solver/store/database_faces.h"
#include "solver/store/database_functions.h"
#include "solver/util/curve.h"
#include "tests/solver/database_test_support.h"
#include "tests/solver/hex_mesh_support.h"
#include "tests/solver/store_fill.h"

namespace {

class RebarHost : public StoreTest {};

// The element a node belongs to by the tie rule: of all elements containing
// it, the one of the highest family, then the highest index.
int32_t brute_force_host(const double* x) {
  int32_t host = 0;
  for (int32_t e = 1; e <= iglobal(w::hexl_count); ++e) {
    double xi[4] = {0, 0, 0, 0};
    parloc(e, 2, x, xi, 1e-10);
    if (std::max({std::fabs(xi[0]), std::fabs(xi[1]), std::fabs(xi[2])}) <= 1.00001) host = e;
  }
  return host;
}

TEST_F(RebarHost, EveryNodeFindsTheElementTheTieRulePicks) {
  // A sheared 3 x 3 x 3 block of unit cubes: parametric and physical
  // positions differ, and the rebar nodes go through the same map.
  auto shear = [](double* p) {
    p[0] += 0.1 * p[1] + 0.05 * p[2];
    p[2] += 0.05 * p[1];
  };
  hex_mesh::build(3, 3, 3, 1.0, 1.0, 1.0, hex_mesh::Elastic{}, shear);
  const int32_t grid_nodes = iglobal(w::node_count);
  auto skew = [&](double a, double b, double c, double* p) {
    p[0] = a;
    p[1] = b;
    p[2] = c;
    shear(p);
  };
  struct Case {
    double a, b, c;
    const char* where;
  } cases[] = {
      {1.5, 1.5, 1.5, "element centre"},     {1.25, 0.4, 2.9, "inside"},
      {1.0, 1.5, 1.5, "shared face"},        {1.0, 1.0, 1.5, "shared edge of four"},
      {1.0, 1.0, 1.0, "corner of eight"},    {0.0, 1.5, 1.5, "outer face"},
      {3.0, 3.0, 3.0, "outer corner"},       {2.0, 0.0, 0.5, "outer edge"},
      {0.0, 0.0, 0.0, "grid origin"},        {2.999999, 1.0, 2.0, "just inside the far side"},
  };
  const int32_t n = static_cast<int32_t>(std::size(cases));
  iglobal(w::node_count) = grid_nodes + n;
  hex_mesh::sized(ip_node_coord, 3 * int64_t{grid_nodes + n});
  double* x = db_segment(ip_node_coord).ptr;
  for (int32_t k = 0; k < n; ++k) skew(cases[k].a, cases[k].b, cases[k].c, x + 3 * (grid_nodes + k));
  iglobal(w::rebar_node_count) = n;
  hex_mesh::sized(ip_rebar_inode, 100 * int64_t{n});
  hex_mesh::sized(ip_rebar_rnode, 100 * int64_t{n});
  int32_t* in = db_segment(ip_rebar_inode).ptr;
  for (int32_t k = 0; k < n; ++k) in[100 * k + 1] = grid_nodes + k + 1;
  init_rebar_3();
  in = db_segment(ip_rebar_inode).ptr;
  const double* rn = db_segment(ip_rebar_rnode).ptr;
  for (int32_t k = 0; k < n; ++k) {
    const double* p = db_segment(ip_node_coord).ptr + 3 * (grid_nodes + k);
    const int32_t expected = brute_force_host(p);
    ASSERT_GT(expected, 0) << cases[k].where;
    EXPECT_EQ(in[100 * k + 2], expected) << cases[k].where;
    EXPECT_EQ(in[100 * k + 3], 2) << cases[k].where;
    EXPECT_EQ(in[100 * k + 22], expected) << cases[k].where << ": set-up copy";
    EXPECT_EQ(in[100 * k + 7], 1) << cases[k].where << ": host part";
    // The parametric coordinates map back onto the node.
    double back[3] = {0, 0, 0}, w[8];
    int32_t nodes[8];
    element_nodes(expected, 2, nodes);
    element_sfun(rn + 100 * k, 2, w);
    const double* xs = db_segment(ip_node_coord).ptr;
    for (int j = 0; j < 8; ++j)
      for (int d = 0; d < 3; ++d) back[d] += w[j] * xs[3 * (nodes[j] - 1) + d];
    for (int d = 0; d < 3; ++d) EXPECT_NEAR(back[d], p[d], 1e-9) << cases[k].where;
    for (int q = 0; q < 4; ++q) EXPECT_EQ(rn[100 * k + q], rn[100 * k + 20 + q]) << cases[k].where;
  }
}

// One bar of E = 200 GPa yielding at 400 MPa with linear hardening of 2 GPa.
class RebarStress : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    fill_curves({{0.0, 400e6, 1.0, 400e6 + 2e9}});
  }
  static RebarMaterialState bar() {
    RebarMaterialState s;
    s.E = 200e9;
    s.curve = 1;
    s.L0 = 0.1;
    s.d0 = 0.01;
    return s;
  }
};

TEST_F(RebarStress, ElasticUpToTheYieldStressThenLinearHardening) {
  // Exactly at the yield stress the step is elastic.
  RebarMaterialState s = bar();
  EXPECT_EQ(rebar_stress_update(s, 2e-3, 1e-6), 0.0);
  EXPECT_NEAR(s.sig, 400e6, 1e-3);
  // A further strain of 1e-3: the closed form of linear hardening.
  const double H = 2e9, E = 200e9;
  const double dep = rebar_stress_update(s, 1e-3, 1e-6);
  EXPECT_NEAR(dep, 1e-3 * E / (E + H), 1e-12);
  EXPECT_NEAR(s.sig, 400e6 + H * dep, 1e-3 * 400e6 * 1e-6);
  EXPECT_NEAR(s.eps, dep, 1e-15);
  // A strain increment of exactly 0 changes nothing.
  const double before = s.sig;
  EXPECT_EQ(rebar_stress_update(s, 0.0, 1e-6), 0.0);
  EXPECT_EQ(s.sig, before);
  // Unloading is elastic.
  EXPECT_EQ(rebar_stress_update(s, -1e-3, 1e-6), 0.0);
  EXPECT_NEAR(s.sig, before - E * 1e-3, 1.0);
}

TEST_F(RebarStress, DamageGrowsWithTensilePlasticWorkOnly) {
  struct Case {
    double de, k;
    bool damaged;
    const char* what;
  } cases[] = {{3e-3, 0.0, true, "tension"}, {-3e-3, 0.0, false, "compression"}, {3e-3, 2.0, true, "necked"}};
  for (const Case& c : cases) {
    RebarMaterialState s = bar();
    s.Wc = 1e6;
    s.k = c.k;
    s.eps_n = 0.0;
    const double dep = rebar_stress_update(s, c.de, 1e-6);
    ASSERT_GT(dep, 0.0) << c.what;
    double expected = c.damaged ? s.sig * dep / s.Wc : 0.0;
    if (c.k != 0.0) expected *= s.L0 / (s.d0 * c.k);
    EXPECT_NEAR(s.D, expected, 1e-12) << c.what;
  }
}

TEST_F(RebarStress, RateFactorRaisesTheFlowStress) {
  // With q = 1 and a reference rate equal to the imposed plastic rate the
  // stress lies above the rate-independent one and below the trial stress.
  RebarMaterialState a = bar(), b = bar();
  b.q = 0.1;
  b.eps0 = 1.0;
  rebar_stress_update(a, 5e-3, 1e-4);
  rebar_stress_update(b, 5e-3, 1e-4);
  EXPECT_GT(b.sig, a.sig);
  EXPECT_LT(b.sig, 200e9 * 5e-3);
  // The converged rate factor matches the stress: sig = f(r) * sig_y(eps).
  const double r = (b.eps) / 1e-4;
  const double f = std::pow(1.0 + r / b.eps0, b.q);
  EXPECT_NEAR(b.sig / (f * (400e6 + 2e9 * b.eps)), 1.0, 1e-2);
}

}  // namespace

namespace {

// Hinges: a centre node with bars to other nodes of the plane z = 0.
class RebarHinge : public StoreTest {
 protected:
  // Node 1 at the origin, node k + 2 at angle a[k] (degrees) on the unit
  // circle; truss k joins node 1 to node k + 2 with bending flag bend[k].
  void build(const std::vector<double>& angles, const std::vector<int>& bend) {
    const int32_t n = static_cast<int32_t>(angles.size()) + 1;
    iglobal(w::node_count) = n;
    iglobal(w::rebar_node_count) = n;
    iglobal(w::rebar_truss_count) = static_cast<int32_t>(angles.size());
    iglobal(w::rebar_set_count) = 1;
    fill(ip_node_coord, std::vector<double>(3 * static_cast<size_t>(n), 0.0));
    double* x = db_segment(ip_node_coord).ptr;
    for (size_t k = 0; k < angles.size(); ++k) {
      x[3 * (k + 1)] = std::cos(angles[k] * 3.141592653589793 / 180.0);
      x[3 * (k + 1) + 1] = std::sin(angles[k] * 3.141592653589793 / 180.0);
    }
    std::vector<int32_t> in(100 * static_cast<size_t>(n), 0), it(100 * angles.size(), 0);
    for (int32_t r = 0; r < n; ++r) in[100 * static_cast<size_t>(r) + 1] = r + 1;
    std::vector<double> rt(100 * angles.size(), 0.0);
    for (size_t k = 0; k < angles.size(); ++k) {
      it[100 * k] = 1;
      it[100 * k + 1] = static_cast<int32_t>(k) + 2;
      it[100 * k + 10] = bend[k];
      rt[100 * k + 1] = 200e9;
      rt[100 * k + 3] = 0.01 * static_cast<double>(k + 1);
    }
    fill(ip_rebar_inode, in);
    fill(ip_rebar_rnode, std::vector<double>(100 * static_cast<size_t>(n), 0.0));
    fill(ip_rebar_itruss, it);
    fill(ip_rebar_rtruss, rt);
    fill(ip_rebar_iglob, std::vector<int32_t>(100, 0));
    fill(ip_rebar_rglob, std::vector<double>(100, 0.0));
  }
};

TEST_F(RebarHinge, ExactlyTwoStiffBarsMakeAHingeWithItsBendAngle) {
  const double pi = 3.141592653589793;
  struct Case {
    std::vector<double> angles;
    std::vector<int> bend;
    bool hinge;
    double theta;
    const char* what;
  } cases[] = {
      {{0, 180}, {1, 1}, true, 0.0, "straight"},
      {{0, 90}, {1, 1}, true, pi / 2, "right angle"},
      {{0, 135}, {1, 1}, true, pi / 4, "135 degrees between the bars"},
      {{0, 45}, {1, 1}, true, 3 * pi / 4, "acute 45 degrees"},
      {{0, 120, 240}, {1, 1, 1}, false, 0.0, "three stiff bars"},
      {{0, 180}, {1, 0}, false, 0.0, "one stiff, one not"},
      {{0}, {1}, false, 0.0, "free end"},
  };
  for (const Case& c : cases) {
    build(c.angles, c.bend);
    init_rebar_hinge();
    const int32_t* in = db_segment(ip_rebar_inode).ptr;
    const double* rn = db_segment(ip_rebar_rnode).ptr;
    EXPECT_EQ(in[24] != 0 && in[25] != 0, c.hinge) << c.what;
    if (c.hinge) {
      EXPECT_EQ(in[24], 2) << c.what;
      EXPECT_EQ(in[25], 3) << c.what;
      EXPECT_NEAR(rn[39], c.theta, 1e-9) << c.what;
    } else {
      EXPECT_EQ(in[24], 0) << c.what;
      EXPECT_EQ(in[25], 0) << c.what;
    }
    // Young's modulus and diameter of the last truss at the node, hinge or not.
    EXPECT_EQ(rn[40], 200e9) << c.what;
    EXPECT_EQ(rn[42], 0.01 * static_cast<double>(c.angles.size())) << c.what;
  }
}

}  // namespace
