// A shell's contact surface lies half its thickness out of its mid-surface
// and, at a convex edge, rounds the edge: an aluminium block (4 mm cube of
// 1 mm hexahedra) moving at 5 m/s along the bisector of a held L of two
// 2 mm aluminium shell walls meeting at a right angle (each 10 x 10 mm, 2 x 2
// shells), its leading edge parallel to the L's corner line and outside both
// walls' faces. None of the block's points ever lies over a wall: only the
// rounded edge can stop it. Through the binary on the CPU path and on the GPU
// path with one worker: the block stops with its leading edge within the
// rounded surface (half the thickness from the corner line) and bounces back
// along the bisector at nearly its speed.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <vector>

#include "tests/main/run_binary.h"

namespace fs = std::filesystem;

namespace {

using Rows = std::vector<std::vector<double>>;

// part.out: part id, x and y velocity, x and y of the centre of mass.
constexpr size_t kPartId = 1, kPartVx = 12, kPartVy = 13, kPartX = 21, kPartY = 22;

constexpr double kThickness = 0.002, kBlock = 0.004, kSpeed = 5.0;
// The block's leading edge starts at (kStart, kStart), 1.41 mm from the
// corner line: 0.41 mm off the rounded surface.
constexpr double kStart = 0.001;

std::string deck() {
  std::ostringstream o;
  o.precision(12);
  const double s = kSpeed / std::sqrt(2.0), lw = 0.01, hz = 0.01;
  o << "*UNIT_SYSTEM\nSI\n*TIME\n3e-4\n*OUTPUT\n1.0, 2e-6, 0, 0\n"
    << "*COMPONENT_BOX\n\"block\"\n1, 1, 4, 4, 4, 0\n"
    << kStart << ", " << kStart << ", " << -kBlock / 2 << ", " << kStart + kBlock << ", " << kStart + kBlock << ", "
    << kBlock / 2 << "\n*MAT_ELASTIC\n1, 2700.0, 70.0e9, 0.33\n*PART\n\"block\"\n1, 1\n*NODE\n";
  // The L: wall A in the plane x = 0 (y from -10 mm to 0), wall B in the
  // plane y = 0 (x from 0 to -10 mm), sharing the corner line's nodes.
  const int n = 2;
  auto id = [&](int i, int j) { return 1001 + i + (2 * n + 1) * j; };
  for (int j = 0; j <= n; ++j)
    for (int i = 0; i <= 2 * n; ++i) {
      const double x = i <= n ? 0.0 : -lw * (i - n) / n, y = i <= n ? -lw + lw * i / n : 0.0;
      o << id(i, j) << ", " << x << ", " << y << ", " << -hz / 2 + hz * j / n << "\n";
    }
  o << "*ELEMENT_SHELL\n";
  for (int j = 0, e = 1001; j < n; ++j)
    for (int i = 0; i < 2 * n; ++i, ++e)
      o << e << ", 2, " << id(i, j) << ", " << id(i, j + 1) << ", " << id(i + 1, j + 1) << ", " << id(i + 1, j) << "\n";
  o << "*PART\n\"L\"\n2, 1, 0, " << kThickness << "\n*BC_MOTION\n\"L\"\n1\nP, 2, 7, 0, 0, 0, 0.0, 0.0\n"
    << "*INITIAL_VELOCITY\nP, 1, " << -s << ", " << -s << ", 0.0\n0.0, 0.0, 0.0\n"
    << "*CONTACT\n1, 0, 0\nP, 1, P, 2, 0.0, 0.0, 0.0, 0.0\n0, 0.0, 0, 0, 0.0, 0.0, 0.0\n0, 0, 0, 0.0, 1, 0, 0.0, 0\n"
    << "*END\n";
  return o.str();
}

struct Outcome {
  int status = -1;
  std::string console;
  Rows block;
};

Outcome run_deck(const fs::path& dir, bool gpu) {
  fs::create_directories(dir / "out");
  std::ofstream(dir / "deck.k") << deck();
  const RunResult r = run_korvane_path_in("-i deck.k -o out/", dir.string(), gpu ? "threads=1" : nullptr);
  Outcome o;
  o.status = r.status;
  o.console = r.out;
  for (const auto& row : text_series_rows(read_file_text((dir / "out" / "part.out").string())))
    if (row.size() > kPartY && static_cast<int>(row[kPartId]) == 1) o.block.push_back(row);
  fs::remove_all(dir);
  return o;
}

TEST(ShellRoundedEdge, ABlockMeetingAnLsConvexEdgeHeadOnBouncesOffItsRoundedSurface) {
  const fs::path root = fs::temp_directory_path() / ("korvane_shell_rounded_edge_" + std::to_string(getpid()));
  fs::remove_all(root);
  auto cpu = std::async(std::launch::async, run_deck, root / "cpu", false);
  auto gpu = std::async(std::launch::async, run_deck, root / "gpu", true);
  const Outcome outcomes[2] = {cpu.get(), gpu.get()};
  const double reach = 0.5 * kThickness;
  for (int path = 0; path < 2; ++path) {
    const Outcome& o = outcomes[path];
    const std::string label = path == 1 ? "GPU path" : "CPU path";
    ASSERT_EQ(o.status, 0) << label << "\n" << o.console;
    ASSERT_GE(o.block.size(), 100u) << label;
    // The leading edge's nearest approach to the corner line: the block's
    // centre of mass lies half the block behind it on each axis.
    double nearest = 1e30;
    for (const auto& r : o.block)
      nearest = std::min(nearest, std::sqrt(2.0) * (std::min(r[kPartX], r[kPartY]) - 0.5 * kBlock));
    // Stopped by the rounded surface: within it by what the penalty and the
    // face points' inset from the block's edge allow, never through to the
    // walls' mid-surfaces (the unstopped block's edge reaches the corner line
    // at 0.28 ms).
    EXPECT_LE(nearest, reach) << label << ": the leading edge came no nearer than " << 1e3 * nearest << " mm";
    EXPECT_GE(nearest, 0.5 * reach) << label << ": the leading edge came within " << 1e3 * nearest
                                    << " mm of the corner line; the rounded surface lies " << 1e3 * reach << " mm out";
    // Turned back along the bisector, nearly at its speed (the L is held,
    // the block elastic).
    const auto& last = o.block.back();
    const double back = (last[kPartVx] + last[kPartVy]) / std::sqrt(2.0);
    const double across = std::abs(last[kPartVx] - last[kPartVy]) / std::sqrt(2.0);
    EXPECT_GE(back, 0.95 * kSpeed) << label << ": leaves at " << back << " m/s along the bisector, struck at " << kSpeed;
    EXPECT_LE(back, 1.001 * kSpeed) << label << ": leaves at " << back << " m/s, struck at " << kSpeed;
    EXPECT_LE(across, 0.01 * kSpeed) << label << ": leaves at " << across << " m/s across the bisector";
  }
  fs::remove_all(root);
}

}  // namespace
