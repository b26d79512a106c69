// Selective mass scaling: element terms, the matrix pattern and assembly on
// both layouts, the scaling, and the conjugate-gradient solve.
#include "solver/step/sms.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <set>
#include <vector>

namespace {

// Weights as sms_element_terms spreads a unit diagonal C over the nodes.
std::vector<double> weights(int32_t family) {
  std::vector<float> X(64 * 64, 0.0f);
  double q = 2.0;  // C = (2 - 1) * m / max(1, p) with m = 1, p = 0
  sms_element_terms_of(family, 1.0, 0.0, q, 1.0, 0.0, X.data());
  std::vector<double> w;
  for (int32_t i = 0; i < sms_family_nodes(family); ++i) w.push_back(X[65 * i]);
  return w;
}

TEST(SmsElementTerms, FamilyWeightsSumAsTabled) {
  struct Case {
    int32_t family, nodes;
    double sum, first, last;
  };
  const Case cases[] = {{1, 4, 1.0, 0.25, 0.25},
                        {2, 8, 1.0, 0.125, 0.125},
                        {3, 10, 1.0, 0.15625, 0.0625},
                        {4, 27, 1.0, 0.052734375, 0.015625},
                        {5, 20, 1.000004, 0.080153, 0.066843},
                        {6, 64, 1.0, 1.0 / 27, 1.0 / 216},
                        {7, 6, 1.0, 1.0 / 6, 1.0 / 6},
                        {8, 18, 1.0, 0.075, 1.0 / 30},
                        {9, 40, 0.99998661, 0.055803571428571425, 0.015994977937745194}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.family);
    const auto w = weights(c.family);
    ASSERT_EQ(static_cast<int32_t>(w.size()), c.nodes);
    EXPECT_NEAR(std::accumulate(w.begin(), w.end(), 0.0), c.sum, 2e-7);
    EXPECT_NEAR(w.front(), c.first, 1e-7);
    EXPECT_NEAR(w.back(), c.last, 1e-7);
  }
}

TEST(SmsElementTerms, LinearTetrahedronForTheCallersArguments) {
  // Mass 1.2; the coupling weight is p * q * m / 12.
  struct Case {
    double p, q, r, s;
    double coupling, diagonal, q_after;
  };
  const Case cases[] = {
      {2.0, 1.0, 1.0, 0.0, 0.2, 0.0, 1.0},                          // set-up, no rotational factor
      {2.0, 3.0, 1.0, 0.0, 0.6, (3 - 1) * 1.2 * 0.25 / 2, 3.0},     // rotational factor 3
      {2.0, 0.5, 1.0, 0.0, 0.2, 0.0, 1.0},                          // q raised to 1
      {0.0, 3.0, 1.0, 0.0, 0.0, (3 - 1) * 1.2 * 0.25, 3.0},         // no factor: diagonal only
      {2.0, 1.0, 0.0, 2.0, -0.4, 0.0, 1.0},                         // erosion removes 2 x the set-up couplings
      {2.0, 1.0, 0.0, 0.0, 0.0, -2.0 * 1.2 * 0.25, 1.0},            // r = s = 0: d = 1
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "p " << c.p << " q " << c.q << " r " << c.r << " s " << c.s);
    std::vector<float> X(64 * 64, 7.0f);
    double q = c.q;
    sms_element_terms_of(1, 1.2, c.p, q, c.r, c.s, X.data());
    EXPECT_EQ(q, c.q_after);
    for (int i = 0; i < 4; ++i)
      for (int j = 0; j < 4; ++j)
        EXPECT_NEAR(X[64 * j + i], i == j ? c.diagonal : c.coupling, 1e-6) << i << "," << j;
    EXPECT_EQ(X[4], 7.0f) << "only the leading 4 x 4 block is written";
  }
}

TEST(SmsElementTerms, QuadraticHexahedronCarriesItsFactor) {
  std::vector<float> X(64 * 64, 0.0f);
  double q = 1.0;
  sms_element_terms_of(4, 2.0, 3.0, q, 1.0, 0.0, X.data());
  const double w1 = 0.052734375, w27 = 0.015625;
  EXPECT_NEAR(X[64 * 1 + 0], 1.1 * 3.0 * 2.0 * (w1 + w1) / 54.0, 1e-7);
  EXPECT_NEAR(X[64 * 26 + 0], 1.1 * 3.0 * 2.0 * (w1 + w27) / 54.0, 1e-7);
  EXPECT_GT(X[64 * 1 + 0], X[64 * 26 + 25]) << "corner pairs weigh most, the centre node least";
}

// One element of a family on nodes 1..N (or the given node list).
struct Mesh {
  SmsMesh mesh;
  std::vector<int32_t> nodes, ccon1, ccon2;
};

Mesh mesh_of(int32_t family, const std::vector<std::vector<int32_t>>& elements, int32_t node_count) {
  Mesh m;
  m.mesh.nodes = node_count;
  m.mesh.count[family] = static_cast<int32_t>(elements.size());
  for (const auto& e : elements) m.nodes.insert(m.nodes.end(), e.begin(), e.end());
  const int32_t corners = family == 2 ? 8 : family == 7 ? 6 : 4;
  std::vector<std::vector<int32_t>> at(static_cast<size_t>(node_count) + 1);
  for (size_t e = 0; e < elements.size(); ++e)
    for (int32_t c = 0; c < corners; ++c) at[static_cast<size_t>(elements[e][static_cast<size_t>(c)])].push_back(static_cast<int32_t>(e) + 1);
  m.ccon1.push_back(1);
  for (int32_t n = 1; n <= node_count; ++n) {
    for (int32_t e : at[static_cast<size_t>(n)]) {
      m.ccon2.push_back(e);
      m.ccon2.push_back(family);
    }
    m.ccon1.push_back(m.ccon1.back() + static_cast<int32_t>(at[static_cast<size_t>(n)].size()));
  }
  m.mesh.node[family] = m.nodes.data();
  m.mesh.ccon1 = m.ccon1.data();
  m.mesh.ccon2 = m.ccon2.data();
  return m;
}

// The matrix built from a mesh: pattern, lumped masses, element terms of
// factor p for every element, scaling and zero removal.
struct Built {
  std::vector<int32_t> reorder, row, col, marker;
  std::vector<float> val;
  std::vector<double> precon, nsf;
  SmsMatrix m;
  int32_t counted = 0, kept = 0;
};

Built build(const Mesh& mesh, int32_t family, bool gpu, const std::vector<double>& mass, double p, double element_mass,
            bool finish = true) {
  Built b;
  const int32_t n = mesh.mesh.nodes;
  b.reorder.assign(2 * static_cast<size_t>(n), 0);
  b.row.assign(static_cast<size_t>(n) + 1, 0);
  b.marker.assign(static_cast<size_t>(n) + 1, 0);
  init_sms_1(mesh.mesh, gpu, b.reorder.data());
  b.counted = sms_pattern(mesh.mesh, gpu, b.reorder.data(), b.row.data(), nullptr, b.marker.data(), 1);
  b.col.assign(static_cast<size_t>(b.counted), 0);
  b.val.assign(static_cast<size_t>(b.counted), 0.0f);
  b.precon.assign(static_cast<size_t>(n), 1.0);
  b.nsf.assign(static_cast<size_t>(n), 0.0);
  sms_pattern(mesh.mesh, gpu, b.reorder.data(), b.row.data(), b.col.data(), b.marker.data(), 2);
  b.m = {n, gpu, 1, b.reorder.data(), b.row.data(), b.col.data(), b.val.data(), b.precon.data()};
  for (int32_t k = 1; k <= n; ++k)
    b.val[static_cast<size_t>(b.row[static_cast<size_t>(k - 1)] - 1)] =
        static_cast<float>((gpu ? 1.0 : 0.5) * mass[static_cast<size_t>(b.reorder[2 * static_cast<size_t>(k - 1) + 1] - 1)]);
  const int32_t nn = sms_family_nodes(family);
  std::vector<float> X(64 * 64);
  for (int32_t e = 0; e < mesh.mesh.count[family]; ++e) {
    std::fill(X.begin(), X.end(), 0.0f);
    double q = 1.0;
    sms_element_terms_of(family, element_mass, p, q, 1.0, 0.0, X.data());
    sms_add_to_global(family, mesh.nodes.data() + static_cast<size_t>(nn) * e, X.data(), b.m, SmsMerge{}, 1);
  }
  if (finish) b.kept = sms_finish_matrix(b.m, mass.data(), nullptr, b.nsf.data());
  return b;
}

TEST(SmsPattern, SingleTetrahedronOnBothLayouts) {
  const Mesh t = mesh_of(1, {{1, 2, 3, 4}}, 4);
  const std::vector<double> mass(4, 1.0);
  const Built cpu = build(t, 1, false, mass, 1.0, 4.0, false);
  EXPECT_EQ(cpu.counted, 11);
  EXPECT_EQ(cpu.row, (std::vector<int32_t>{1, 5, 8, 10, 11}));
  for (int32_t k = 1; k <= 4; ++k) {
    EXPECT_EQ(cpu.reorder[2 * (k - 1)], k);
    EXPECT_EQ(cpu.col[static_cast<size_t>(cpu.row[static_cast<size_t>(k - 1)] - 1)], k) << "diagonal first";
    for (int32_t e = cpu.row[static_cast<size_t>(k - 1)]; e < cpu.row[static_cast<size_t>(k)]; ++e)
      EXPECT_GE(cpu.col[static_cast<size_t>(e - 1)], k) << "upper triangle only";
  }
  const Built gpu = build(t, 1, true, mass, 1.0, 4.0, false);
  EXPECT_EQ(gpu.counted, 17);
  for (int32_t k = 1; k <= 4; ++k) {
    EXPECT_EQ(gpu.row[static_cast<size_t>(k)] - gpu.row[static_cast<size_t>(k - 1)], 4);
    EXPECT_EQ(gpu.col[static_cast<size_t>(gpu.row[static_cast<size_t>(k - 1)] - 1)], k);
  }
}

TEST(SmsPattern, AssemblyOfOneTetrahedronOnBothLayouts) {
  // Element mass 4, factor 1: every pair weighs f = 4 / 12; unscaled
  // (precon 1) the stored diagonal grows by c (X(i,i) + 3 f), c = 1/2 on the
  // CPU and 1 on the GPU, and the entries between nodes drop by f.
  const Mesh t = mesh_of(1, {{1, 2, 3, 4}}, 4);
  const std::vector<double> mass(4, 1.0);
  const double f = 4.0 / 12.0;
  for (const bool gpu : {false, true}) {
    SCOPED_TRACE(gpu ? "gpu" : "cpu");
    const Built b = build(t, 1, gpu, mass, 1.0, 4.0, false);
    const double c = gpu ? 1.0 : 0.5;
    for (int32_t k = 1; k <= 4; ++k)
      for (int32_t e = b.row[static_cast<size_t>(k - 1)]; e < b.row[static_cast<size_t>(k)]; ++e) {
        const float v = b.val[static_cast<size_t>(e - 1)];
        if (b.col[static_cast<size_t>(e - 1)] == k)
          EXPECT_NEAR(v, c * (1.0 + 3 * f), 1e-6);
        else
          EXPECT_NEAR(v, -f, 1e-6);
      }
  }
}

TEST(SmsPattern, SharedFaceRowsOnceWithoutRepeatedColumns) {
  // Two tetrahedra on the face 2-3-4; on the GPU layout every row also holds
  // the lower columns.
  const Mesh t = mesh_of(1, {{1, 2, 3, 4}, {5, 3, 2, 4}}, 5);
  const std::vector<double> mass(5, 1.0);
  for (const bool gpu : {false, true}) {
    const Built b = build(t, 1, gpu, mass, 1.0, 1.0, false);
    int32_t entries = 0;
    for (int32_t k = 1; k <= 5; ++k) {
      std::set<int32_t> seen;
      for (int32_t e = b.row[static_cast<size_t>(k - 1)]; e < b.row[static_cast<size_t>(k)]; ++e) {
        EXPECT_TRUE(seen.insert(b.col[static_cast<size_t>(e - 1)]).second) << "row " << k << " repeats a column";
        ++entries;
      }
    }
    // Pairs: 6 + 6 - 3 shared = 9 couplings, 5 diagonals.
    EXPECT_EQ(entries, gpu ? 5 + 2 * 9 : 5 + 9);
    EXPECT_EQ(b.counted, entries + 1);
  }
}

TEST(SmsPattern, BreadthFirstNumberingCoversDisconnectedBodies) {
  // Two bodies, the second on lower node numbers than part of the first.
  const Mesh t = mesh_of(1, {{1, 5, 6, 7}, {2, 3, 4, 8}}, 8);
  std::vector<int32_t> reorder(16, 0);
  init_sms_1(t.mesh, true, reorder.data());
  std::set<int32_t> indices;
  for (int32_t n = 1; n <= 8; ++n) {
    const int32_t k = reorder[2 * static_cast<size_t>(n - 1)];
    ASSERT_GE(k, 1);
    ASSERT_LE(k, 8);
    indices.insert(k);
    EXPECT_EQ(reorder[2 * static_cast<size_t>(k - 1) + 1], n) << "word 2 inverts word 1";
  }
  EXPECT_EQ(indices.size(), 8u);
  // The first body is numbered first, from node 1.
  for (int32_t n : {1, 5, 6, 7}) EXPECT_LE(reorder[2 * static_cast<size_t>(n - 1)], 4);
  EXPECT_EQ(reorder[2 * (2 - 1)], 5) << "the walk restarts from the lowest node without an index";
}

TEST(SmsPattern, ZeroBaseConversion) {
  std::vector<int32_t> row = {1, 3, 4}, col = {1, 2, 2};
  sms_gpu_init(2, row.data(), col.data());
  EXPECT_EQ(row, (std::vector<int32_t>{0, 2, 3}));
  EXPECT_EQ(col, (std::vector<int32_t>{0, 1, 1}));
  EXPECT_EQ(sms_scale_factor(2.5), 3.0);
}

TEST(SmsMatrix, ScaledDiagonalsAndZeroEntriesDropped) {
  // An unscaled part (no element terms): every row keeps its diagonal only,
  // scaled to 1 (stored 1/2 on the CPU).
  const Mesh t = mesh_of(1, {{1, 2, 3, 4}}, 4);
  const std::vector<double> mass = {1.0, 2.0, 3.0, 4.0};
  for (const bool gpu : {false, true}) {
    const Built b = build(t, 1, gpu, mass, 0.0, 4.0);
    EXPECT_EQ(b.kept, 5);
    EXPECT_EQ(b.row.back(), b.kept);
    for (int32_t k = 1; k <= 4; ++k) {
      EXPECT_EQ(b.row[static_cast<size_t>(k)] - b.row[static_cast<size_t>(k - 1)], 1);
      EXPECT_NEAR(b.val[static_cast<size_t>(b.row[static_cast<size_t>(k - 1)] - 1)], gpu ? 1.0 : 0.5, 1e-7);
      const int32_t node = b.reorder[2 * static_cast<size_t>(k - 1) + 1];
      EXPECT_NEAR(b.precon[static_cast<size_t>(k - 1)], 1.0 / std::sqrt(mass[static_cast<size_t>(node - 1)]), 1e-12);
      EXPECT_NEAR(b.nsf[static_cast<size_t>(node - 1)], 1.0, 1e-12);
    }
  }
}

// Hexahedra in a row along x (2 x 2 nodes per layer).
Mesh bar(int32_t cells) {
  std::vector<std::vector<int32_t>> elements;
  for (int32_t c = 0; c < cells; ++c) {
    const int32_t a = 4 * c;
    elements.push_back({a + 1, a + 5, a + 6, a + 2, a + 3, a + 7, a + 8, a + 4});
  }
  return mesh_of(2, elements, 4 * (cells + 1));
}

struct Solve {
  std::vector<double> acc;
  SmsSolveResult result;
};

Solve solve(const Built& b, const std::vector<double>& force, const std::vector<int32_t>& codes = {},
            double tolerance = kSmsTolerance) {
  const size_t n = static_cast<size_t>(b.m.nodes);
  Solve s;
  s.acc.assign(3 * n, 0.0);
  std::vector<int32_t> mask(3 * n, 1);
  std::vector<double> p(n), r(n), q(n);
  s.result = sms_solve(b.m, s.acc.data(), mask.data(), force.data(), nullptr, p.data(), r.data(), q.data(),
                       codes.empty() ? nullptr : codes.data(), 0, nullptr, nullptr, tolerance);
  return s;
}

TEST(SmsSolve, TranslationIsUntouchedByTheAddedMass) {
  // Forces in proportion to the lumped masses: the added mass has zero row
  // sums, so every node takes the same acceleration, to the solve's
  // tolerance (a squared residual ratio of 1e-8: 1e-4 on the residual).
  const Mesh t = bar(6);
  const size_t n = 28;
  std::vector<double> mass(n);
  for (size_t i = 0; i < n; ++i) mass[i] = 1.0 + 0.1 * static_cast<double>(i % 5);
  const Built b = build(t, 2, false, mass, 50.0, 8.0);
  std::vector<double> force(3 * n);
  for (size_t i = 0; i < n; ++i) {
    force[3 * i] = 3.0 * mass[i];
    force[3 * i + 1] = -2.0 * mass[i];
    force[3 * i + 2] = 0.5 * mass[i];
  }
  const Solve s = solve(b, force);
  ASSERT_EQ(s.result.status, 0);
  for (size_t i = 0; i < n; ++i) {
    EXPECT_NEAR(s.acc[3 * i], 3.0, 3e-4);
    EXPECT_NEAR(s.acc[3 * i + 1], -2.0, 2e-4);
    EXPECT_NEAR(s.acc[3 * i + 2], 0.5, 5e-5);
  }
}

TEST(SmsSolve, AddedMassSlowsRelativeMotionAndMasksHeldDirections) {
  // A force on one end node: without coupling only that node moves; with it
  // its neighbours share the push and the end node moves less.
  const Mesh t = bar(2);
  const size_t n = 12;
  const std::vector<double> mass(n, 1.0);
  std::vector<double> force(3 * n, 0.0);
  force[0] = force[1] = force[2] = 1.0;
  const Solve plain = solve(build(t, 2, false, mass, 0.0, 8.0), force);
  const Solve scaled = solve(build(t, 2, false, mass, 10.0, 8.0), force);
  EXPECT_NEAR(plain.acc[0], 1.0, 1e-12) << "one iteration gives F / m";
  EXPECT_EQ(plain.result.iterations, 1);
  EXPECT_LT(scaled.acc[0], 0.5);
  EXPECT_GT(scaled.acc[3], 0.0);
  // Constraint codes: 1 holds x, 7 holds all.
  std::vector<int32_t> codes(n, 0);
  codes[0] = 1;
  codes[1] = 7;
  force[3] = force[4] = force[5] = 1.0;
  const Solve held = solve(build(t, 2, false, mass, 10.0, 8.0), force, codes);
  EXPECT_EQ(held.acc[0], 0.0);
  EXPECT_GT(held.acc[1], 0.0);
  for (int d = 0; d < 3; ++d) EXPECT_EQ(held.acc[3 + d], 0.0);
  const Solve none = solve(build(t, 2, false, mass, 10.0, 8.0), std::vector<double>(3 * n, 0.0));
  EXPECT_EQ(none.result.iterations, 0);
  EXPECT_EQ(none.result.status, 0);
}

TEST(SmsSolve, GpuLayoutAgreesWithTheCpuLayout) {
  // The GPU sequence packs by matrix index; a plain CG over the full matrix
  // here stands in for the device module.
  const Mesh t = bar(4);
  const size_t n = 20;
  std::vector<double> mass(n);
  for (size_t i = 0; i < n; ++i) mass[i] = 1.0 + 0.05 * static_cast<double>(i);
  std::vector<double> force(3 * n);
  for (size_t i = 0; i < 3 * n; ++i) force[i] = std::sin(0.7 * static_cast<double>(i));
  const Solve cpu = solve(build(t, 2, false, mass, 5.0, 8.0), force, {}, 1e-24);
  const Built g = build(t, 2, true, mass, 5.0, 8.0);
  std::vector<double> rhs(3 * n), x(3 * n, 0.0), acc(3 * n, 0.0);
  std::vector<int32_t> mask(3 * n, 1);
  sms_gpu_dbl1(g.m, force.data(), rhs.data(), mask.data(), nullptr, 0, nullptr, nullptr);
  // Full-matrix CG on the three components together.
  auto product = [&](const std::vector<double>& v, std::vector<double>& out) {
    std::fill(out.begin(), out.end(), 0.0);
    for (size_t k = 0; k < n; ++k)
      for (int32_t e = g.row[k]; e < g.row[k + 1]; ++e)
        for (int d = 0; d < 3; ++d)
          out[3 * k + d] += g.val[static_cast<size_t>(e - 1)] * v[3 * static_cast<size_t>(g.col[static_cast<size_t>(e - 1)] - 1) + d];
  };
  std::vector<double> r = rhs, p = rhs, q(3 * n);
  double rho = std::inner_product(r.begin(), r.end(), r.begin(), 0.0);
  const double rho0 = rho;
  for (int it = 0; it < 200 && rho > 1e-24 * rho0; ++it) {
    product(p, q);
    const double alpha = rho / std::inner_product(p.begin(), p.end(), q.begin(), 0.0);
    for (size_t i = 0; i < 3 * n; ++i) x[i] += alpha * p[i], r[i] -= alpha * q[i];
    const double next = std::inner_product(r.begin(), r.end(), r.begin(), 0.0);
    for (size_t i = 0; i < 3 * n; ++i) p[i] = r[i] + next / rho * p[i];
    rho = next;
  }
  sms_gpu_dbl2(g.m, x.data(), acc.data());
  for (size_t i = 0; i < 3 * n; ++i) EXPECT_NEAR(acc[i], cpu.acc[i], 1e-9 * (1.0 + std::fabs(cpu.acc[i]))) << i;
}

TEST(SmsSolve, StepMassBeyondTheMatrixOnBothLayouts) {
  // Added or contact mass of the step enters the diagonal: without element
  // terms a = F / (m + extra); with them the GPU layout (0-based, both
  // triangles) gives what the CPU layout gives.
  const Mesh t = bar(3);
  const size_t n = 16;
  std::vector<double> mass(n), extra(n), force(3 * n);
  for (size_t i = 0; i < n; ++i) {
    mass[i] = 1.0 + 0.1 * static_cast<double>(i);
    extra[i] = 0.5 * static_cast<double>(i % 3);
  }
  for (size_t i = 0; i < 3 * n; ++i) force[i] = std::cos(1.3 * static_cast<double>(i));
  auto run = [&](Built& b, double tolerance) {
    Solve s;
    s.acc.assign(3 * n, 0.0);
    std::vector<int32_t> mask(3 * n, 1);
    std::vector<double> p(n), r(n), q(n);
    s.result = sms_solve(b.m, s.acc.data(), mask.data(), force.data(), extra.data(), p.data(), r.data(), q.data(),
                         nullptr, 0, nullptr, nullptr, tolerance);
    return s;
  };
  Built lumped = build(t, 2, false, mass, 0.0, 8.0);
  const Solve plain = run(lumped, 1e-24);
  // The stored diagonal is a 32-bit 1.
  for (size_t i = 0; i < 3 * n; ++i) EXPECT_NEAR(plain.acc[i], force[i] / (mass[i / 3] + extra[i / 3]), 1e-7);
  Built cpu = build(t, 2, false, mass, 4.0, 8.0);
  Built gpu = build(t, 2, true, mass, 4.0, 8.0);
  sms_gpu_init(gpu.m.nodes, gpu.row.data(), gpu.col.data());
  gpu.m.base = 0;
  const Solve a = run(cpu, 1e-24), b = run(gpu, 1e-24);
  ASSERT_EQ(a.result.status, 0);
  ASSERT_EQ(b.result.status, 0);
  for (size_t i = 0; i < 3 * n; ++i) EXPECT_NEAR(b.acc[i], a.acc[i], 1e-9 * (1.0 + std::fabs(a.acc[i]))) << i;
}

TEST(SmsSolve, UnsolvableSystemsAreReported) {
  struct Case {
    const char* name;
    int32_t cells;
    double factor;
    double first_mass;  // mass of node 1
    int32_t status;
  };
  const Case cases[] = {
      {"long bar with a huge factor: more than 200 iterations", 250, 1e7, 1.0, 1},
      {"negative lumped mass: not positive", 1, 1.0, -4.0, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Mesh t = bar(c.cells);
    const size_t n = 4 * (static_cast<size_t>(c.cells) + 1);
    std::vector<double> mass(n, 1.0);
    mass[0] = c.first_mass;
    const Built b = build(t, 2, false, mass, c.factor, 8.0);
    std::vector<double> force(3 * n, 0.0);
    for (size_t i = 0; i < n; ++i) force[3 * i] = std::cos(0.3 * static_cast<double>(i));
    const Solve s = solve(b, force);
    EXPECT_EQ(s.result.status, c.status) << "iterations " << s.result.iterations << " ratio " << s.result.ratio;
  }
}

}  // namespace
