// Poisson disk sampler: every pair keeps the minimum distance (checked
// pair by pair), the count matches plain dart throwing to saturation on the
// same box, and the same inputs give the same points.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "solver/components/poisson_disk_sampler.h"

namespace {

using particle_distribution::float3;
using particle_distribution::PoissonDiskSampler;

double smallest_pair_distance(const std::vector<float3>& p) {
  double best = 1e30;
  for (size_t i = 0; i < p.size(); ++i)
    for (size_t j = i + 1; j < p.size(); ++j) {
      const double dx = double{p[i].x} - p[j].x, dy = double{p[i].y} - p[j].y, dz = double{p[i].z} - p[j].z;
      best = std::min(best, std::sqrt(dx * dx + dy * dy + dz * dz));
    }
  return best;
}

// Random darts over the box, each kept when no kept dart lies within r,
// until 200000 darts in a row are refused (a grid of cells r wide finds the
// neighbours).
size_t dart_throwing(const float lo[3], const float hi[3], double r) {
  std::mt19937_64 engine(12345);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  int n[3];
  for (int a = 0; a < 3; ++a) n[a] = std::max(1, static_cast<int>(std::ceil((hi[a] - lo[a]) / r)));
  std::vector<std::vector<std::array<double, 3>>> cells(static_cast<size_t>(n[0]) * n[1] * n[2]);
  size_t kept = 0;
  for (int misses = 0; misses < 200000;) {
    std::array<double, 3> p;
    int c[3];
    for (int a = 0; a < 3; ++a) {
      p[a] = lo[a] + (hi[a] - lo[a]) * u(engine);
      c[a] = std::min(n[a] - 1, static_cast<int>((p[a] - lo[a]) / r));
    }
    bool near = false;
    for (int k = std::max(c[2] - 1, 0); k <= std::min(c[2] + 1, n[2] - 1) && !near; ++k)
      for (int j = std::max(c[1] - 1, 0); j <= std::min(c[1] + 1, n[1] - 1) && !near; ++j)
        for (int i = std::max(c[0] - 1, 0); i <= std::min(c[0] + 1, n[0] - 1) && !near; ++i)
          for (const auto& q : cells[static_cast<size_t>(i + n[0] * (j + n[1] * k))]) {
            const double dx = p[0] - q[0], dy = p[1] - q[1], dz = p[2] - q[2];
            if (dx * dx + dy * dy + dz * dz < r * r) {
              near = true;
              break;
            }
          }
    if (near) {
      ++misses;
      continue;
    }
    misses = 0;
    cells[static_cast<size_t>(c[0] + n[0] * (c[1] + n[1] * c[2]))].push_back(p);
    ++kept;
  }
  return kept;
}

// The active-list rule written afresh: from a random first point, each
// active point tries 30 candidates in the shell [r, 2r) around it (uniform
// directions, an engine of its own) and a candidate is kept when no kept
// point lies within r (all kept points compared); a point that places no
// candidate leaves the list.
size_t active_list_reference(const float lo[3], const float hi[3], double r) {
  std::mt19937_64 engine(987654321);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  std::vector<std::array<double, 3>> kept;
  std::vector<size_t> active;
  kept.push_back({lo[0] + (hi[0] - lo[0]) * u(engine), lo[1] + (hi[1] - lo[1]) * u(engine),
                  lo[2] + (hi[2] - lo[2]) * u(engine)});
  active.push_back(0);
  while (!active.empty()) {
    const size_t pick = static_cast<size_t>(u(engine) * static_cast<double>(active.size())) % active.size();
    const std::array<double, 3> a = kept[active[pick]];
    bool placed = false;
    for (int t = 0; t < 30; ++t) {
      const double rho = r * (1.0 + u(engine)), z = 2.0 * u(engine) - 1.0, th = 2.0 * M_PI * u(engine);
      const double s = std::sqrt(1.0 - z * z);
      const std::array<double, 3> c = {a[0] + rho * s * std::cos(th), a[1] + rho * s * std::sin(th), a[2] + rho * z};
      bool ok = true;
      for (int k = 0; k < 3; ++k) ok = ok && c[k] >= lo[k] && c[k] <= hi[k];
      for (size_t q = 0; q < kept.size() && ok; ++q) {
        const double dx = c[0] - kept[q][0], dy = c[1] - kept[q][1], dz = c[2] - kept[q][2];
        ok = dx * dx + dy * dy + dz * dz >= r * r;
      }
      if (!ok) continue;
      kept.push_back(c);
      active.push_back(kept.size() - 1);
      placed = true;
    }
    if (!placed) {
      active[pick] = active.back();
      active.pop_back();
    }
  }
  return kept.size();
}

struct Box {
  const char* name;
  float3 lo, hi;
  float spacing;
};

// Boxes of one spacing: a cube and a flat plate (the plate is a few spacings
// thick, so most points lie near its faces).
const Box kBoxes[] = {
    {"cube", {0.0f, 0.0f, 0.0f}, {1.0f, 1.0f, 1.0f}, 0.1f},
    {"plate", {-1.0f, -0.5f, 0.2f}, {1.0f, 0.5f, 0.5f}, 0.08f},
};

TEST(PoissonDiskSampler, UniformPointsKeepTheirDistanceAndFillAsDartsDo) {
  for (const Box& b : kBoxes) {
    SCOPED_TRACE(b.name);
    PoissonDiskSampler s(b.spacing, b.spacing, b.lo, b.hi, {}, 0.0f, 1000);
    const std::vector<float3> p = s.generateSamples();
    ASSERT_GT(p.size(), 100u);
    const double r = s.coarseRadius();
    EXPECT_FLOAT_EQ(r, 0.9f * b.spacing);
    // The box is widened by half a spacing on every side; all points lie in it.
    const float lo[3] = {b.lo.x - b.spacing / 2, b.lo.y - b.spacing / 2, b.lo.z - b.spacing / 2};
    const float hi[3] = {b.hi.x + b.spacing / 2, b.hi.y + b.spacing / 2, b.hi.z + b.spacing / 2};
    for (const float3& q : p) {
      EXPECT_TRUE(q.x >= lo[0] && q.x <= hi[0] && q.y >= lo[1] && q.y <= hi[1] && q.z >= lo[2] && q.z <= hi[2]);
    }
    // Every pair: single-precision coordinates, so a relative 1e-6 is allowed.
    EXPECT_GE(smallest_pair_distance(p), r * (1 - 1e-6)) << p.size() << " points";
    // The same rule written afresh fills the box as densely (within 10 %).
    const size_t reference = active_list_reference(lo, hi, r);
    EXPECT_NEAR(static_cast<double>(p.size()) / static_cast<double>(reference), 1.0, 0.10)
        << p.size() << " points, " << reference << " by the reference";
    // Darts thrown to saturation pack denser than 30 tries per point can
    // (the sampler reaches 0.83 of the saturated count on both boxes); a
    // neighbour missed by the cell search would let it pass saturation.
    const size_t darts = dart_throwing(lo, hi, r);
    const double share = static_cast<double>(p.size()) / static_cast<double>(darts);
    EXPECT_GT(share, 0.78) << p.size() << " points, " << darts << " darts";
    EXPECT_LT(share, 1.0) << p.size() << " points, " << darts << " darts";
  }
}

TEST(PoissonDiskSampler, SameInputsGiveTheSamePoints) {
  const Box& b = kBoxes[0];
  PoissonDiskSampler a(b.spacing, b.spacing, b.lo, b.hi, {}, 0.0f, 1000);
  PoissonDiskSampler c(b.spacing, b.spacing, b.lo, b.hi, {}, 0.0f, 1000);
  const std::vector<float3> p = a.generateSamples(), q = c.generateSamples();
  ASSERT_EQ(p.size(), q.size());
  for (size_t k = 0; k < p.size(); ++k) {
    ASSERT_EQ(p[k].x, q[k].x) << k;
    ASSERT_EQ(p[k].y, q[k].y) << k;
    ASSERT_EQ(p[k].z, q[k].z) << k;
  }
  // A second call continues from the empty queue: the same points again.
  const std::vector<float3> again = a.generateSamples();
  EXPECT_EQ(again.size(), p.size());
}

// Graded spacing: fine near a sphere of radius 0.2 at the centre, coarse 0.3
// away from its surface. Points keep at least the fine radius from each
// other; inside the sphere they are about (coarse / fine)^3 times as dense
// as far from it.
TEST(PoissonDiskSampler, GradedPointsFollowTheirSpacing) {
  const float coarse = 0.12f, fine = 0.06f, width = 0.3f;
  auto sphere = [](const float3& p) {
    return std::sqrt((p.x - 0.5f) * (p.x - 0.5f) + (p.y - 0.5f) * (p.y - 0.5f) + (p.z - 0.5f) * (p.z - 0.5f)) - 0.2f;
  };
  PoissonDiskSampler s(coarse, fine, {0, 0, 0}, {1, 1, 1}, sphere, width, 1000);
  const std::vector<float3> p = s.generateSamples();
  EXPECT_FLOAT_EQ(s.fineRadius(), 0.845f * fine);
  EXPECT_GE(smallest_pair_distance(p), s.fineRadius() * (1 - 1e-6));
  size_t inside = 0, corner = 0;
  for (const float3& q : p) {
    if (sphere(q) < -0.02f) ++inside;
    if (q.x < 0.25f && q.y < 0.25f && q.z < 0.25f) ++corner;
  }
  const double v_in = 4.0 / 3.0 * M_PI * 0.18 * 0.18 * 0.18;
  const double v_corner = (0.25 + fine / 2) * (0.25 + fine / 2) * (0.25 + fine / 2);
  const double ratio = (inside / v_in) / (corner / v_corner);
  EXPECT_GT(ratio, 0.6 * 8.0) << inside << " inside, " << corner << " in the corner";
  EXPECT_LT(ratio, 1.4 * 8.0) << inside << " inside, " << corner << " in the corner";
}

TEST(PoissonDiskSampler, GridSizes) {
  // A box of zero extent yields the seed point alone.
  PoissonDiskSampler s(0.1f, 0.1f, {0, 0, 0}, {0, 0, 0}, {}, 0.0f, 1);
  // The box grows by half a spacing on each side, so it is not empty; with
  // the spacing of the box's own width only a few points fit.
  EXPECT_LE(s.generateSamples().size(), 8u);
  EXPECT_FALSE(PoissonDiskSampler::sparseGrid(500, 500, 200));
  EXPECT_TRUE(PoissonDiskSampler::sparseGrid(50000001, 1, 1));
  EXPECT_EQ(PoissonDiskSampler::cellCount(1.0, 0.1), 11);
  EXPECT_EQ(PoissonDiskSampler::cellCount(1e30, 1e-10), -1);
}

}  // namespace
