#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "gpu/cfd_sph_kernels.h"
#include "tests/gpu/material_test_support.h"

// Kernels of the coupling between the gas grid and smoothed particles: the
// cells a particle's cube covers, the pressure force on a free-surface
// particle and its work into the sampled cell, the force smoothing between
// surface neighbours.

namespace {

using mat_gpu_test::Buffer;

cfd::CfdGridParams unitGrid(std::uint32_t n, int thick) {
  cfd::CfdGridParams g{};
  for (int a = 0; a < 3; ++a) {
    g.min[a] = 0.0f;
    g.max[a] = static_cast<float>(n);
    g.width[a] = 1.0f;
    g.cells[a] = n;
  }
  g.thick = thick;
  g.n = n * n * n;
  return g;
}

std::uint32_t cellIndex(std::uint32_t n, std::uint32_t i, std::uint32_t j, std::uint32_t k) { return i + n * (j + n * k); }

// A particle of size 2 at (3, 3, 3) in a grid of 7^3 unit cells: its cube
// reaches from 2 to 4 and blocks cells 2 to 4 per axis (a face on a cell
// face takes the next cell too). Treatment 0 gives flag 2 and a layer of 1
// around; treatment 1 flags 1 and closes the one enclosed cell; treatment 2
// writes 0.
TEST(CfdSphMarking, ThePartialCubeAndTheSecondPassFollowTheTreatment) {
  const std::uint32_t n = 7;
  for (int thick : {0, 1, 2}) {
    SCOPED_TRACE(thick);
    const cfd::CfdGridParams g = unitGrid(n, thick);
    Buffer<std::int32_t> block(std::vector<std::int32_t>(g.n, 0));
    Buffer<std::uint32_t> status(std::vector<std::uint32_t>{0, 1, 0});
    Buffer<std::uint32_t> coupling(std::vector<std::uint32_t>{1, 1, 0});
    // The second is inactive, the third not coupled.
    Buffer<float> position(std::vector<float>{3, 3, 3, 2, 5.5f, 5.5f, 5.5f, 1, 0.5f, 0.5f, 0.5f, 1});
    cfd::kernelCFDSPHMarkBlockedCellsPart1(g, block.p, status.p, coupling.p, position.p, 3, nullptr);
    cfd::kernelCFDSPHMarkBlockedCellsPart2(g, block.p, nullptr);
    const auto flags = block.get();
    for (std::uint32_t k = 0; k < n; ++k)
      for (std::uint32_t j = 0; j < n; ++j)
        for (std::uint32_t i = 0; i < n; ++i) {
          const std::uint32_t d[3] = {i, j, k};
          bool inside = true, ring = true;
          int off = 0;
          for (std::uint32_t a : d) {
            inside = inside && a >= 2 && a <= 4;
            ring = ring && a >= 1 && a <= 5;
            off += (a < 2 || a > 4) ? 1 : 0;
          }
          const bool layer = ring && off == 1;  // face neighbours of the cube
          int want = 0;
          if (thick == 0) want = inside ? 2 : (layer ? 1 : 0);
          if (thick == 1) want = inside ? (i == 3 && j == 3 && k == 3 ? 2 : 1) : 0;
          EXPECT_EQ(flags[cellIndex(n, i, j, k)], want) << i << " " << j << " " << k;
        }
  }
}

// Particles of size 0.5 in a grid of 6^3 unit cells with the pressure
// 1000 + c in cell c. A surface particle facing +x at (2.2, 2.5, 2.5)
// samples the open cell at x + 0.5 (cell (2, 2, 2)) and takes -n p A with
// A = s w^2; a second one in the same cell; blocked cells in front of a
// third, which then samples further on; a surface measure of 2.5 or more
// couples nothing; a fifth against the grid's low y wall, its normal
// leaning into the wall, samples the boundary cell beside it. The work
// each call books is that of the force of the last call over the step the
// particle took with it: -F . (v0 + v1)/2 dt / V into the cell that force
// came from (v0 the velocity kept with that force, v1 the present one).
TEST(CfdSphCoupling, TheSurfaceTakesThePressureOfTheCellInFrontAndTheLastForceItsWork) {
  const std::uint32_t n = 6;
  const cfd::CfdGridParams g = unitGrid(n, 0);
  std::vector<std::int32_t> flags(g.n, 0);
  flags[cellIndex(n, 2, 1, 1)] = 2;  // in front of the third particle
  std::vector<float> pressure(g.n);
  for (std::uint32_t c = 0; c < g.n; ++c) pressure[c] = 1000.0f + static_cast<float>(c);
  Buffer<std::int32_t> block(flags);
  Buffer<float> pres(pressure);
  const std::uint32_t P = 5;
  Buffer<std::uint32_t> status(std::vector<std::uint32_t>(P, 0)), coupling(std::vector<std::uint32_t>(P, 1));
  Buffer<float> position(std::vector<float>{2.2f, 2.5f, 2.5f, 0.5f, 2.3f, 2.4f, 2.6f, 0.5f, 2.2f, 1.5f, 1.5f, 0.5f,
                                            2.2f, 4.5f, 4.5f, 0.5f, 3.5f, 0.2f, 3.5f, 0.5f});
  Buffer<float> velocity(std::vector<float>{3, 0, 0, 2, -1, 0, 0, 2, 1, 0, 0, 2, 1, 0, 0, 2, 0, 0, 0, 2});
  const float r = std::sqrt(0.5f);
  Buffer<float> surface(
      std::vector<float>{1, 0, 0, 1.0f, 1, 0, 0, 2.0f, 1, 0, 0, 1.0f, 1, 0, 0, 2.5f, r, -r, 0, 1.0f});
  Buffer<float> force(std::vector<float>(4 * P, 7.0f)), scalar(std::vector<float>(P, 7.0f)),
      work(std::vector<float>(P, 7.0f)), weight(std::vector<float>(P, 0.0f)), correction(std::vector<float>(4 * P, 0.0f));
  Buffer<std::uint32_t> keys(std::vector<std::uint32_t>(P, 0)), values(std::vector<std::uint32_t>(P, 0));
  // The last call: particle 0 took -250 along x from cell 7 starting at
  // 1 m/s (now 3), particle 2 +40 along y from cell 9 starting at (0, 2);
  // the others took nothing.
  const std::uint32_t none = g.n + 1;
  Buffer<float> lastForce(std::vector<float>{-250, 0, 0, 0, 0, 0, 0, 0, 0, 40, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  Buffer<float> lastVelocity(std::vector<float>{1, 0, 0, 2, 0, 0, 0, 2, 0, 2, 0, 2, 0, 0, 0, 2, 0, 0, 0, 2});
  Buffer<std::uint32_t> lastCell(std::vector<std::uint32_t>{7, none, 9, none, none});
  cfd::CfdSphArrays a{status.p,  coupling.p, position.p,     velocity.p,    surface.p,  force.p, scalar.p, work.p,
                      weight.p,  correction.p, keys.p,       values.p,      lastForce.p, lastVelocity.p,
                      lastCell.p, g.n};
  const float dt = 1e-3f, V = 1.0f;
  cfd::kernelCFDSPHCoupling(g, a, block.p, pres.p, V, dt, P, nullptr);
  const auto F = force.get(), W = work.get(), S = scalar.get();
  const auto K = keys.get(), L = lastCell.get();
  // The work of the last forces, and the cells they go to.
  EXPECT_EQ(K[0], 7u);
  EXPECT_NEAR(W[0], 250.0 * 2.0 * dt / V, 1e-6);
  EXPECT_EQ(K[2], 9u);
  EXPECT_NEAR(W[2], -40.0 * 1.0 * dt / V, 1e-6) << "(0, 2) then (1, 0): mean y speed 1";
  for (int p : {1, 3, 4}) {
    EXPECT_EQ(K[p], none) << p;
    EXPECT_EQ(W[p], 0.0f) << p;
  }
  struct Want {
    std::uint32_t cell;
    float area;
    float n[3];
  };
  // Cell of x + n w (first probe), or, blocked, the next open probe; the
  // wall particle's probe stays in the row j = 0.
  const Want want[5] = {{cellIndex(n, 2, 2, 2), 0.25f, {1, 0, 0}},
                        {cellIndex(n, 2, 2, 2), 1.5f * 0.25f, {1, 0, 0}},
                        {cellIndex(n, 3, 1, 1), 0.25f, {1, 0, 0}},
                        {none, 0.0f, {0, 0, 0}},
                        {cellIndex(n, 3, 0, 3), 0.25f, {r, -r, 0}}};
  for (int p : {0, 1, 2, 4}) {
    SCOPED_TRACE(p);
    const float pc = pressure[want[p].cell];
    EXPECT_EQ(L[p], want[p].cell) << "the cell kept for the next call";
    for (int c = 0; c < 3; ++c) EXPECT_FLOAT_EQ(F[4 * p + c], -want[p].n[c] * pc * want[p].area);
    EXPECT_FLOAT_EQ(F[4 * p + 3], pc);
    EXPECT_FLOAT_EQ(S[p], pc);
  }
  EXPECT_EQ(L[3], none) << "s = 2.5 couples nothing";
  EXPECT_EQ(F[12], 0.0f);
  EXPECT_EQ(S[3], 0.0f);
  // The buffer of a cell takes the work of the particles whose force came
  // from it: start and end of the sorted keys by hand.
  std::vector<std::int32_t> start(g.n + 2, 0), end(g.n + 2, 0);
  start[7] = 0, end[7] = 2, start[9] = 2, end[9] = 3;
  Buffer<std::int32_t> s0(start), e0(end);
  Buffer<std::uint32_t> sorted(std::vector<std::uint32_t>{0, 1, 2, 3, 4});
  Buffer<float> buffer(std::vector<float>(g.n, 5.0f));
  cfd::kernelCFDSPHSumKeyValue(s0.p, e0.p, sorted.p, work.p, buffer.p, g.n, nullptr);
  const auto B = buffer.get();
  EXPECT_FLOAT_EQ(B[7], 5.0f + static_cast<float>(static_cast<double>(W[0]) + W[1]));
  EXPECT_FLOAT_EQ(B[9], 5.0f + W[2]);
  EXPECT_FLOAT_EQ(B[0], 5.0f);
}

// Two surface particles of one size side by side, facing +x, the slower
// one pushed harder: the smoothing takes force from the one whose normal
// speed lags and hands the same force to the other, so the pair's total
// force stays; a third particle of another size takes no part.
TEST(CfdSphCoupling, SmoothingSharesForceBetweenEqualNeighboursAndKeepsTheirSum) {
  cfd::CfdGridParams g = unitGrid(1, 0);
  for (int a = 0; a < 3; ++a) g.width[a] = g.max[a] = 4.0f;
  const std::uint32_t P = 3;
  Buffer<std::uint32_t> status(std::vector<std::uint32_t>(P, 0)), coupling(std::vector<std::uint32_t>(P, 1));
  Buffer<float> position(std::vector<float>{1.0f, 1.0f, 1.0f, 0.5f, 1.0f, 1.5f, 1.0f, 0.5f, 1.0f, 1.2f, 1.0f, 0.4f});
  Buffer<float> velocity(std::vector<float>{0, 0, 0, 2, 0, 0, 0, 2, 0, 0, 0, 2});
  Buffer<float> surface(std::vector<float>{1, 0, 0, 1.0f, 1, 0, 0, 1.0f, 1, 0, 0, 1.0f});
  // Forces along -x (pressure on the +x face): p pushed by 100, q by 40.
  Buffer<float> force(std::vector<float>{-100, 0, 0, 0, -40, 0, 0, 0, -70, 0, 0, 0});
  Buffer<float> scalar(std::vector<float>(P, 0.0f)), work(std::vector<float>(P, 0.0f)),
      weight(std::vector<float>(P, 0.0f)), correction(std::vector<float>(4 * P, 0.0f));
  Buffer<std::uint32_t> keys(std::vector<std::uint32_t>(P, 0)), values(std::vector<std::uint32_t>(P, 0));
  // All three took their force from a cell of the gas grid (of 100 cells).
  Buffer<float> lastForce(std::vector<float>(4 * P, 0.0f)), lastVelocity(std::vector<float>(4 * P, 0.0f));
  Buffer<std::uint32_t> lastCell(std::vector<std::uint32_t>(P, 5));
  cfd::CfdSphArrays a{status.p, coupling.p, position.p,  velocity.p,     surface.p,  force.p, scalar.p, work.p,
                      weight.p, correction.p, keys.p,    values.p,       lastForce.p, lastVelocity.p, lastCell.p,
                      100};
  Buffer<std::int32_t> start(std::vector<std::int32_t>{0, 0, 0}), end(std::vector<std::int32_t>{3, 0, 0});
  Buffer<std::uint32_t> sorted(std::vector<std::uint32_t>{0, 1, 2});
  const float dt = 1e-3f;
  for (int pass = 0; pass < 2; ++pass)
    cfd::kernelCFDSPHSmoothForce(pass, g, a, start.p, end.p, sorted.p, 2.5f, 0.6f, dt, P, nullptr);
  const auto Om = weight.get(), C = correction.get();
  // r = 0.5 / 1.25 = 0.4: beta = (1 - r^2)^2.
  const float beta = (1.0f - 0.16f) * (1.0f - 0.16f);
  EXPECT_FLOAT_EQ(Om[0], beta);
  EXPECT_FLOAT_EQ(Om[1], beta);
  EXPECT_EQ(Om[2], 0.0f) << "another size has no neighbours";
  // u_p = -0.05 lags u_q = -0.02: p gives up min(1, m (u_q - u_p) / (|F_p| dt)) = 0.6 of its force.
  EXPECT_NEAR(C[0], 60.0f, 1e-3f);
  EXPECT_NEAR(C[4], -60.0f, 1e-3f);
  EXPECT_NEAR(C[0] + C[4], 0.0f, 1e-4f) << "the pair keeps its force";
  for (int k : {1, 2, 5, 6, 8, 9, 10}) EXPECT_EQ(C[k], 0.0f) << k;
}

}  // namespace
