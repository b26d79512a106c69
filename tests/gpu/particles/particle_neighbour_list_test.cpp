#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <vector>

#include "gpu/emulation.h"
#include "gpu/gpu_error.h"
#include "gpu/particle_kernels.h"
#include "tests/gpu/device_arrays.h"

// The soil grains' neighbour lists of the collision phase are written over
// the last step's lists without a clear: each grain's column must hold its
// touching grains and then the end mark, whatever the column held before.

namespace {

using gpu::test::device;
using gpu::test::host;

constexpr std::uint32_t kCells = 10;  // per axis, cells of 0.1 over the unit box
constexpr float kCell = 0.1f;

struct Grains {
  std::vector<float> x;  // float4: position and radius
  std::vector<std::uint32_t> status;
};

// Grains on a jittered lattice of spacing h and radius r (radii vary a
// little so that some pairs touch and others do not).
Grains lattice(int side, float h, float r, std::uint64_t seed) {
  Grains g;
  std::uint64_t s = seed;
  auto next = [&]() {
    s = s * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<float>(static_cast<double>(s >> 11) / 9007199254740992.0);
  };
  for (int k = 0; k < side; ++k)
    for (int j = 0; j < side; ++j)
      for (int i = 0; i < side; ++i) {
        const float c[3] = {0.2f + h * static_cast<float>(i), 0.2f + h * static_cast<float>(j),
                            0.2f + h * static_cast<float>(k)};
        for (int a = 0; a < 3; ++a) g.x.push_back(c[a] + 0.2f * h * (next() - 0.5f));
        g.x.push_back(r * (0.8f + 0.4f * next()));
        g.status.push_back(next() < 0.05f ? 1u : 0u);
      }
  return g;
}

// Runs the collision phase on the grains (cells, order and reordered
// positions built here) over a list that holds `stale` in every entry.
std::vector<std::int32_t> lists(const Grains& g, std::uint64_t depth, std::int32_t stale) {
  const std::uint64_t n = g.status.size();
  particles::ParticleParams P{};
  for (int a = 0; a < 3; ++a) {
    P.gridMin[a] = 0.0f;
    P.gridMax[a] = 1.0f;
    P.cellSize[a] = kCell;
    P.cellCount[a] = kCells;
  }
  P.startIndex[3] = n;  // all grains soil
  P.kindCount[2] = n;
  // The hash pass (which also sets the step's constants) gives the cells;
  // grains out of the run go beyond the last cell.
  const std::uint32_t cells = kCells * kCells * kCells;
  std::uint32_t* dKey = device(std::vector<std::uint32_t>(n));
  std::uint32_t* dIndex = device(std::vector<std::uint32_t>(n));
  const std::uint32_t* dStatus = device(g.status);
  particles::kernelParticleHash(dKey, dIndex, device(g.x), dStatus, P, n, nullptr);
  gpu::rt::deviceSynchronize();
  const std::vector<std::uint32_t> key = host(dKey, n);
  for (std::uint64_t i = 0; i < n; ++i) {
    std::uint32_t c[3];
    for (int a = 0; a < 3; ++a) c[a] = static_cast<std::uint32_t>(std::floor(g.x[4 * i + a] / kCell));
    EXPECT_EQ(key[i], g.status[i] != 0 ? cells + 1 : (c[2] * kCells + c[1]) * kCells + c[0]) << "grain " << i;
  }
  std::vector<std::uint32_t> order(n);
  std::iota(order.begin(), order.end(), 0u);
  std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) { return key[a] < key[b]; });
  std::vector<std::uint32_t> start(cells + 2, 0xffffffffu), end(cells + 2, 0u);
  std::vector<float> sorted(4 * n), velocity(4 * n, 0.0f);
  for (std::uint64_t s = 0; s < n; ++s) {
    const std::uint32_t k = key[order[s]];
    if (k >= cells) continue;
    if (start[k] == 0xffffffffu) start[k] = static_cast<std::uint32_t>(s);
    end[k] = static_cast<std::uint32_t>(s + 1);
    for (int a = 0; a < 4; ++a) sorted[4 * s + a] = g.x[4 * order[s] + a];
  }
  const std::vector<std::uint32_t> zero(n, 0u);
  std::uint32_t* count = device(std::vector<std::uint32_t>(2 * n, 0u));
  std::int32_t* list = device(std::vector<std::int32_t>(n * depth, stale));
  std::int32_t* partner = device(std::vector<std::int32_t>(n, -1));
  const int sweep[3] = {1, 1, 1};
  particles::kernelParticleCollision(dStatus, device(zero), count, list, partner, device(start), device(end),
                                     device(sorted), device(velocity), nullptr, device(order), n, depth, sweep, P,
                                     1e-6f, 0, nullptr);
  gpu::rt::deviceSynchronize();
  return host(list, n * depth);
}

TEST(ParticleNeighbourList, EachColumnHoldsItsTouchingGrainsThenTheEndMark) {
  // Dense grains first (many touching pairs, some columns full), then the
  // same count spread out (fewer pairs): the second list is written over the
  // first without a clear, and over a list of entries that point at grain 0.
  const Grains dense = lattice(12, 0.045f, 0.03f, 11), loose = lattice(12, 0.05f, 0.022f, 29);
  const std::uint64_t n = dense.status.size(), depth = 8;
  for (const char* machine : {"devices=1;threads=1", "devices=1;threads=8"}) {
    SCOPED_TRACE(machine);
    gpu::emu::configure(machine);
    setPendingTermination(false);
    std::uint64_t full = 0, ended = 0, touching = 0;
    for (const std::int32_t stale : {-1, 0}) {
      for (const Grains* g : {&dense, &loose}) {
        const std::vector<std::int32_t> got = lists(*g, depth, stale);
        for (std::uint64_t i = 0; i < n; ++i) {
          std::vector<std::int32_t> want;
          if (g->status[i] == 0)
            for (std::uint64_t j = 0; j < n; ++j) {
              if (j == i || g->status[j] != 0) continue;
              double d2 = 0.0;
              for (int a = 0; a < 3; ++a) {
                const double d = static_cast<double>(g->x[4 * j + a]) - static_cast<double>(g->x[4 * i + a]);
                d2 += d * d;
              }
              if (std::sqrt(d2) < static_cast<double>(g->x[4 * i + 3]) + static_cast<double>(g->x[4 * j + 3]))
                want.push_back(static_cast<std::int32_t>(j));
            }
          std::vector<std::int32_t> column;
          std::uint64_t L = 0;
          for (; L < depth && got[L * n + i] >= 0; ++L) column.push_back(got[L * n + i]);
          if (want.size() >= depth) {
            // A full column keeps the first grains it met, all touching.
            ASSERT_EQ(L, depth) << "grain " << i;
            for (std::int32_t j : column) ASSERT_NE(std::find(want.begin(), want.end(), j), want.end()) << "grain " << i;
            ++full;
          } else {
            ASSERT_LT(L, depth) << "grain " << i << ": no end mark after " << want.size() << " neighbours";
            std::sort(column.begin(), column.end());
            ASSERT_EQ(column, want) << "grain " << i;
            ++ended;
          }
          touching += want.size();
        }
      }
    }
    // Both kinds of column and real neighbourhoods occur.
    EXPECT_GT(full, 100u);
    EXPECT_GT(ended, 1000u);
    EXPECT_GT(touching, 4 * n);
    EXPECT_FALSE(getPendingTermination());
  }
  gpu::emu::configure("devices=1");
}

}  // namespace
