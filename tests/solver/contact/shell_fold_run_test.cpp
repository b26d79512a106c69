// The two flanks of a shell fold share the nodes of its apex, yet a folded
// wall of thickness t stops them with their far edges t apart. A hinge of two
// steel flanks 1.5 mm thick, each one row of 5 mm shells (4 along the hinge),
// sharing the hinge's row of nodes: flank A held in the plane z = 0, flank B
// open at 45 degrees and spun shut about the hinge (its far edge at 15 m/s;
// a yield of 5 MPa leaves most of the swing to the contact). Every face of B
// shares a node with a face of A, so only the contact of faces folded onto
// each other can stop it; unstopped, B's far edge passes through A's plane.
// Through the binary, on the CPU path and on the GPU path with one worker:
// the self contact of one part, the contact of two parts, and triangles
// (each quadrilateral split in two).
// Closed form of the stop: B's far edge at 5 mm from the hinge comes no
// nearer to A's mid-surface than the thickness of the two half walls, t.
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

constexpr double kThickness = 0.0015, kFlank = 0.005, kSpeed = 15.0;
constexpr int kAlong = 4;  // shells along the hinge

struct Case {
  const char* name;
  bool two_parts;
  bool triangles;
  // Farthest stop, in walls: triangles split the flanks so that faces
  // sharing no node meet near the apex, through the full thickness, and
  // stop the flanks before their far edges close to a wall apart.
  double farthest;
};

std::string deck(const Case& c) {
  std::ostringstream o;
  o.precision(12);
  const double open = std::acos(-1.0) / 4.0;
  o << "*UNIT_SYSTEM\nSI\n*TIME\n6e-4\n*OUTPUT\n1.0, 2e-6\n*NODE\n";
  // Row 0: A's far edge; row 1: the hinge; row 2: B's far edge.
  auto id = [](int row, int i) { return 1 + row * (kAlong + 1) + i; };
  for (int row = 0; row < 3; ++row)
    for (int i = 0; i <= kAlong; ++i) {
      const double y = row == 0 ? kFlank : row == 1 ? 0.0 : kFlank * std::cos(open);
      const double z = row == 2 ? kFlank * std::sin(open) : 0.0;
      o << id(row, i) << ", " << kFlank * i << ", " << y << ", " << z << "\n";
    }
  o << "*ELEMENT_SHELL\n";
  int e = 0;
  for (int row = 0; row < 2; ++row) {
    const int part = row == 1 && c.two_parts ? 2 : 1;
    for (int i = 0; i < kAlong; ++i) {
      const int a = id(row, i), b = id(row, i + 1), g = id(row + 1, i + 1), d = id(row + 1, i);
      if (c.triangles) {
        o << ++e << ", " << part << ", " << a << ", " << b << ", " << g << ", " << g << "\n";
        o << ++e << ", " << part << ", " << a << ", " << g << ", " << d << ", " << d << "\n";
      } else {
        o << ++e << ", " << part << ", " << a << ", " << b << ", " << g << ", " << d << "\n";
      }
    }
  }
  o << "*MAT_METAL\n1, 7850.0, 210.0e9, 0.3\n7, 0, 0, 0, 0, 0, 0, 0\n*CURVE\n7\n0.0, 5.0e6\n10.0, 5.0e6\n"
    << "*PART\n1, 1, 0, " << kThickness << "\n";
  if (c.two_parts) o << "2, 1, 0, " << kThickness << "\n";
  // A's nodes and the hinge's held; B's far edge spun shut about the hinge.
  const double zb = kFlank * std::sin(open);
  o << "*GEOMETRY_BOX\n5\n-1.0, -1.0, -0.0001, 1.0, 1.0, 0.0001\n*BC_MOTION\n1\nG, 5, 7, 0, 0, 0, 0.0, 0.0\n"
    << "*GEOMETRY_BOX\n6\n-1.0, -1.0, " << zb - 1e-4 << ", 1.0, 1.0, " << zb + 1e-4 << "\n"
    << "*INITIAL_VELOCITY\nG, 6, 0.0, 0.0, 0.0, " << -kSpeed / kFlank << ", 0.0, 0.0\n0.0, 0.0, 0.0\n"
    << "*CONTACT\n1, 0, 0\n" << (c.two_parts ? "P, 1, P, 2" : "P, 1, P, 1") << ", 0.0, 0.0, 0.0, 0.0\n"
    << "0, 0.0, 0, 0, 0.0, 0.0, 0.0\n0, 0, 0, 0.0, 0, 0, 0.0, 0\n";
  for (int i = 0; i <= kAlong; ++i) o << "*OUTPUT_NODE\nN, " << id(2, i) << "\n";
  o << "*END\n";
  return o.str();
}

struct Outcome {
  int status = -1;
  std::string console;
  double nearest = 1e30;  // B's far edge's nearest approach to A's plane
  double last_z = 0.0, last_vz = 0.0;
  double balance_end = 1.0, balance_peak = 1.0;
  size_t rows = 0;
};

Outcome run_case(const fs::path& dir, const Case& c, bool gpu) {
  fs::create_directories(dir / "out");
  std::ofstream(dir / "deck.k") << deck(c);
  const RunResult r = run_korvane_path_in("-i deck.k -o out/", dir.string(), gpu ? "threads=1" : nullptr);
  Outcome o;
  o.status = r.status;
  o.console = r.out;
  const std::string node_text = read_file_text((dir / "out" / "node.out").string());
  auto nc = series_columns(node_text);
  const size_t z = nc["Z-coordinate"], vz = nc["Z-velocity"];
  const auto nodes = text_series_rows(node_text);
  for (const auto& row : nodes) o.nearest = std::min(o.nearest, row[z]);
  if (!nodes.empty()) o.last_z = nodes.back()[z], o.last_vz = nodes.back()[vz];
  o.rows = nodes.size();
  const std::string energy_text = read_file_text((dir / "out" / "energy.out").string());
  const auto energy = text_series_rows(energy_text);
  const size_t balance = series_columns(energy_text)["Energy balance"];
  if (!energy.empty() && energy.front()[balance] > 0.0) {
    const double e0 = energy.front()[balance];
    o.balance_end = (energy.back()[balance] - e0) / e0;
    o.balance_peak = 0.0;
    for (const auto& row : energy) o.balance_peak = std::max(o.balance_peak, std::abs(row[balance] - e0) / e0);
  }
  fs::remove_all(dir);
  return o;
}

TEST(ShellFold, FlanksSharingTheApexNodesStopAWallThicknessApart) {
  const Case cases[] = {
      {"self contact", false, false, 1.1},
      {"two parts", true, false, 1.1},
      {"self contact, triangles", false, true, 1.5},
  };
  const fs::path root = fs::temp_directory_path() / ("korvane_shell_fold_" + std::to_string(getpid()));
  fs::remove_all(root);
  for (const Case& c : cases) {
    const std::string stem = std::string(c.two_parts ? "two" : "self") + (c.triangles ? "_tri" : "");
    auto cpu = std::async(std::launch::async, run_case, root / (stem + "_cpu"), c, false);
    auto gpu = std::async(std::launch::async, run_case, root / (stem + "_gpu"), c, true);
    const Outcome outcomes[2] = {cpu.get(), gpu.get()};
    for (int path = 0; path < 2; ++path) {
      const Outcome& o = outcomes[path];
      const std::string label = std::string(c.name) + (path == 1 ? ", GPU path" : ", CPU path");
      ASSERT_EQ(o.status, 0) << label << "\n" << o.console;
      ASSERT_GE(o.rows, 5u * 200u) << label;
      // Stopped by the folded wall: the far edge within the penalty's give
      // of the two half walls, and never through A.
      EXPECT_GE(o.nearest, 0.8 * kThickness)
          << label << ": B's far edge came within " << 1e3 * o.nearest << " mm of A's mid-surface, the wall is "
          << 1e3 * kThickness << " mm";
      EXPECT_LE(o.nearest, c.farthest * kThickness)
          << label << ": B's far edge stopped " << 1e3 * o.nearest << " mm off A's mid-surface, the wall is "
          << 1e3 * kThickness << " mm";
      // Sent back open.
      EXPECT_GT(o.last_vz, 0.0) << label << ": B's far edge still closes at " << o.last_vz << " m/s at the end";
      EXPECT_GT(o.last_z, 1.5 * kThickness) << label << ": B's far edge ends " << 1e3 * o.last_z << " mm off A";
      // The balance holds through the stop.
      EXPECT_LE(std::abs(o.balance_end), 0.01) << label << ": energy balance ends " << 100 * o.balance_end << " % off";
      EXPECT_LE(o.balance_peak, 0.01) << label << ": energy balance " << 100 * o.balance_peak << " % off at its peak";
    }
  }
  fs::remove_all(root);
}

}  // namespace
