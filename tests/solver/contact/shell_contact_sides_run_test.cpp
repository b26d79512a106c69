// A shell's contact surface lies half its thickness out of its mid-surface on
// both sides: an aluminium block (40 mm cube of 10 mm hexahedra) at 1 m/s
// onto a held aluminium shell plate of 60 x 60 mm, 1.5 mm thick, 6 x 6
// shells, its bottom (or top) starting 0.1 mm off the plate's surface, from
// above and from below, with the block's points against the plate's faces
// only (one way) and both ways, through the binary on the CPU path and on
// the GPU path with one worker. Each side stops the block half the
// thickness out (within the penalty's penetration), it bounces back at
// nearly its speed, the two sides are mirror images and the paths agree.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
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

// part.out: part id, z velocity, z of the centre of mass; contact.out: the
// largest penetration.
constexpr size_t kPartId = 1, kPartVz = 14, kPartZ = 23, kContactPenetration = 14;

constexpr double kThickness = 0.0015, kGap = 1e-4, kSpeed = 1.0;

std::string num(double v) {
  std::ostringstream o;
  o.precision(12);
  o << v;
  return o.str();
}

// The block above the plate (falling) or below it (rising); the contact one
// way (the block's points against the plate's faces) or both ways.
std::string deck(bool above, bool one_way) {
  const double half = 0.5 * kThickness;
  const double z0 = above ? half + kGap : -half - kGap - 0.04;
  const int n = 6;
  const double L = 0.06;
  std::ostringstream o;
  o.precision(12);
  o << "*UNIT_SYSTEM\nSI\n*TIME\n3e-4\n*OUTPUT\n1.0, 2e-6, 0, 0\n"
    << "*COMPONENT_BOX\n\"block\"\n1, 1, 4, 4, 4, 0\n-0.02, -0.02, " << z0 << ", 0.02, 0.02, " << z0 + 0.04 << "\n"
    << "*MAT_ELASTIC\n1, 2700.0, 70.0e9, 0.33\n*PART\n\"block\"\n1, 1\n*NODE\n";
  for (int j = 0; j <= n; ++j)
    for (int i = 0; i <= n; ++i)
      o << 1001 + i + (n + 1) * j << ", " << -L / 2 + L * i / n << ", " << -L / 2 + L * j / n << ", 0.0\n";
  o << "*ELEMENT_SHELL\n";
  for (int j = 0, e = 1001; j < n; ++j)
    for (int i = 0; i < n; ++i, ++e) {
      const int a = 1001 + i + (n + 1) * j;
      o << e << ", 2, " << a << ", " << a + 1 << ", " << a + n + 2 << ", " << a + n + 1 << "\n";
    }
  o << "*PART\n\"plate\"\n2, 1, 0, " << num(kThickness) << "\n*BC_MOTION\n\"plate\"\n1\nP, 2, 7, 0, 0, 0, 0.0, 0.0\n"
    << "*INITIAL_VELOCITY\nP, 1, 0.0, 0.0, " << num(above ? -kSpeed : kSpeed) << "\n0.0, 0.0, 0.0\n"
    << "*CONTACT\n1, 0, 0\nP, 1, P, 2, 0.0, 0.0, 0.0, 0.0\n0, 0.0, 0, 0, 0.0, 0.0, 0.0\n0, 0, 0, 0.0, "
    << (one_way ? 1 : 0) << ", 0, 0.0, 0\n*END\n";
  return o.str();
}

struct Outcome {
  int status = -1;
  std::string console;
  Rows block, contact;
};

Outcome run_deck(const fs::path& dir, const std::string& text, bool gpu) {
  fs::create_directories(dir / "out");
  std::ofstream(dir / "deck.k") << text;
  const RunResult r = run_korvane_path_in("-i deck.k -o out/", dir.string(), gpu ? "threads=1" : nullptr);
  Outcome o;
  o.status = r.status;
  o.console = r.out;
  for (const auto& r : text_series_rows(read_file_text((dir / "out" / "part.out").string())))
    if (r.size() > kPartZ && static_cast<int>(r[kPartId]) == 1) o.block.push_back(r);
  o.contact = text_series_rows(read_file_text((dir / "out" / "contact.out").string()));
  fs::remove_all(dir);
  return o;
}

TEST(ShellContactSides, EachSideOfAShellStopsABlockHalfTheThicknessOut) {
  const fs::path root = fs::temp_directory_path() / ("korvane_shell_sides_" + std::to_string(getpid()));
  fs::remove_all(root);
  struct Case {
    std::string name;
    bool above, one_way;
  };
  const std::vector<Case> cases = {{"from_above_one_way", true, true},
                                   {"from_above_two_way", true, false},
                                   {"from_below_one_way", false, true},
                                   {"from_below_two_way", false, false}};
  std::vector<std::array<std::future<Outcome>, 2>> running;
  for (const Case& c : cases) {
    running.push_back({std::async(std::launch::async, run_deck, root / (c.name + "_cpu"), deck(c.above, c.one_way), false),
                       std::async(std::launch::async, run_deck, root / (c.name + "_gpu"), deck(c.above, c.one_way), true)});
  }
  // The block's travel towards the plate, per case and path.
  std::vector<std::array<double, 2>> travel(cases.size(), {0.0, 0.0});
  for (size_t k = 0; k < cases.size(); ++k) {
    const Case& c = cases[k];
    for (int path = 0; path < 2; ++path) {
      const Outcome o = running[k][path].get();
      const std::string label = c.name + (path == 1 ? ", GPU path" : ", CPU path");
      ASSERT_EQ(o.status, 0) << label << "\n" << o.console;
      ASSERT_GE(o.block.size(), 100u) << label;
      ASSERT_FALSE(o.contact.empty()) << label;
      const double towards = c.above ? -1.0 : 1.0, z0 = o.block.front()[kPartZ];
      for (const auto& r : o.block) travel[k][path] = std::max(travel[k][path], towards * (r[kPartZ] - z0));
      // Stopped half the thickness out: beyond its gap the block's centre
      // moves by the penalty's penetration and its own squeeze, some
      // hundredths of a millimetre; stopped at the mid-surface it would
      // move 0.75 mm more.
      EXPECT_LE(travel[k][path] - kGap, 5e-5)
          << label << ": the block went " << 1e3 * (travel[k][path] - kGap) << " mm past the plate's surface";
      double deepest = 0.0;
      for (const auto& r : o.contact)
        if (r.size() > kContactPenetration) deepest = std::max(deepest, r[kContactPenetration]);
      EXPECT_GT(deepest, 0.0) << label << ": no contact";
      EXPECT_LE(deepest, 5e-5) << label << ": largest penetration " << 1e3 * deepest << " mm";
      // Bounced back, nearly at its speed (the plate is held, the block
      // elastic: what it keeps vibrating is a few per cent).
      const double back = -towards * o.block.back()[kPartVz];
      EXPECT_GE(back, 0.95 * kSpeed) << label << ": leaves at " << back << " m/s, struck at " << kSpeed;
      EXPECT_LE(back, 1.001 * kSpeed) << label << ": leaves at " << back << " m/s, struck at " << kSpeed;
    }
    EXPECT_NEAR(travel[k][1], travel[k][0], 1e-6)
        << c.name << ": travel CPU " << 1e3 * travel[k][0] << " mm, GPU " << 1e3 * travel[k][1] << " mm";
  }
  // The sides are mirror images: from below as from above.
  for (size_t k = 0; k < 2; ++k)
    for (int path = 0; path < 2; ++path)
      EXPECT_NEAR(travel[k + 2][path], travel[k][path], 1e-6)
          << cases[k + 2].name << " travels " << 1e3 * travel[k + 2][path] << " mm, " << cases[k].name << " "
          << 1e3 * travel[k][path] << " mm (" << (path == 1 ? "GPU" : "CPU") << " path)";
  fs::remove_all(root);
}

}  // namespace
