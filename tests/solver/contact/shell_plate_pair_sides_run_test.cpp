// A shell's two sides meet a partner alike: a rigid shell plate (2 mm)
// lowered at 1 m/s onto a held elastic shell plate (1 mm) touches it when
// their mid-surfaces are half the two thicknesses apart (1.5 mm), and presses
// with the same force, whichever way each plate's element normals point.
// Each side of a shell is a set of triangles of its own; those of the side
// opposite the normals carry few or none of the face's points, and they must
// still stand half the thickness off the mid-surface (at none, a pair facing
// away from each other touched only at 1.0 mm, and a mixed pair pressed with
// a tenth of the force). Through the binary on the CPU path and on the GPU
// path with one worker.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/main/run_binary.h"

namespace fs = std::filesystem;

namespace {

constexpr double kGap = 0.003;            // between the mid-surfaces at the start
constexpr double kTouch = 0.0015;         // half of 1 mm plus half of 2 mm
constexpr double kSpeed = 1.0;            // of the rigid plate, m/s
constexpr double kMeet = kGap - kTouch;   // travel at which they touch
constexpr double kPressed = kMeet + 2e-4; // travel at which the forces are compared

// Lower plate: 40 x 40 mm of 8 x 8 shells, held; upper plate: rigid, 60 x 60
// mm of 4 x 4 shells. `flip_low` / `flip_top` reverse the plates' corner order
// (their normals point down instead of up).
std::string deck(bool flip_low, bool flip_top) {
  std::ostringstream nodes, shells, held;
  int node = 0, element = 0;
  auto plate = [&](int part, double z, int n, double w, bool flip) {
    const int base = node;
    for (int j = 0; j <= n; ++j)
      for (int i = 0; i <= n; ++i) {
        nodes << ++node << ", " << -w / 2 + w * i / n << ", " << -w / 2 + w * j / n << ", " << z << "\n";
        if (part == 1) held << node << "\n";
      }
    for (int j = 0; j < n; ++j)
      for (int i = 0; i < n; ++i) {
        const int a = base + j * (n + 1) + i + 1;
        int q[4] = {a, a + 1, a + n + 2, a + n + 1};
        if (flip) std::swap(q[1], q[3]);
        shells << ++element << ", " << part << ", " << q[0] << ", " << q[1] << ", " << q[2] << ", " << q[3] << "\n";
      }
  };
  plate(1, 0.0, 8, 0.04, flip_low);
  plate(2, kGap, 4, 0.06, flip_top);
  std::ostringstream o;
  o << "*UNIT_SYSTEM\nSI\n*TIME\n1.8e-3\n*OUTPUT\n1.0, 1.0e-5, 0.0, 0\n0, 0\n*NODE\n"
    << nodes.str() << "*ELEMENT_SHELL\n"
    << shells.str() << "*MAT_ELASTIC\n1, 7850.0, 210.0e9, 0.3\n*MAT_RIGID\n2, 7850.0\n"
    << "*PART\n\"held plate\"\n1, 1, 0, 0.001\n\"rigid plate\"\n2, 2, 0, 0.002\n*SET_NODE\n1\n"
    << held.str() << "*CURVE\n9\n0.0, 1.0\n1.0, 1.0\n"
    << "*BC_MOTION\n\"rigid plate\"\n1\nP, 2, 4, 7, 0, 0, 0.0, 0.0\n1, 3, 9, " << -kSpeed << ", 0\n"
    << "*BC_MOTION\n\"held plate\"\n2\nNS, 1, 7, 0, 0, 0, 0.0, 0.0\n"
    << "*CONTACT\n1, 0, 0\nP, 1, P, 2, 0.0, 0.0, 0.0, 0.0\n0, 0.0, 0, 0, 0.0, 0.0, 0.0\n0, 0, 0, 0.0, 0, 0, 0.0, 0\n"
    << "*END\n";
  return o.str();
}

struct Pressing {
  double onset = -1.0;   // travel of the first row with a force
  double force = 0.0;    // at kPressed
  double early = 0.0;    // largest force before the plates come within 0.05 mm
};

class ShellPlatePairSides : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("korvane_shell_sides_" + std::to_string(getpid()));
    fs::create_directories(root_);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  Pressing press(bool flip_low, bool flip_top, const char* emulation, const std::string& name) {
    const fs::path dir = root_ / name;
    fs::create_directories(dir);
    std::ofstream(dir / "deck.k") << deck(flip_low, flip_top);
    const RunResult r = run_korvane_path("-i deck.k -o out", dir.string(), emulation);
    EXPECT_EQ(r.status, 0) << name << "\n" << r.out;
    Pressing p;
    for (const auto& row : text_series_rows(read_file_text((dir / "out" / "prescribed.out").string()))) {
      if (row.size() < 15 || row[1] != 1.0) continue;
      const double travel = std::abs(row[14]), f = std::abs(row[8]);
      if (travel < kMeet - 5e-5) p.early = std::max(p.early, f);
      if (f > 1.0 && p.onset < 0.0) p.onset = travel;
      if (travel <= kPressed) p.force = f;
    }
    return p;
  }
  fs::path root_;
};

TEST_F(ShellPlatePairSides, EitherSideOfEitherPlateTouchesAtHalfTheThicknesses) {
  struct Case {
    const char* name;
    bool flip_low, flip_top;
  };
  const Case cases[] = {{"normals_up", false, false},
                        {"facing_each_other", false, true},
                        {"facing_away", true, false},
                        {"normals_down", true, true}};
  const struct {
    const char* name;
    const char* emulation;
  } paths[] = {{"cpu", nullptr}, {"gpu", "threads=1"}};
  double reference = 0.0;
  for (const auto& path : paths)
    for (const Case& c : cases) {
      const std::string name = std::string(path.name) + "_" + c.name;
      const Pressing p = press(c.flip_low, c.flip_top, path.emulation, name);
      EXPECT_EQ(p.early, 0.0) << name << ": a force of " << p.early << " N before the surfaces met";
      EXPECT_NEAR(p.onset, kMeet, 5e-5) << name << ": the plates touched at a travel of "
                                         << (p.onset < 0.0 ? std::string("(never)") : std::to_string(p.onset * 1e3))
                                         << " mm, not where their surfaces half the thicknesses off the mid-surfaces meet ("
                                         << kMeet * 1e3 << " mm)";
      ASSERT_GT(p.force, 0.0) << name << ": no force 0.2 mm past the touch";
      if (reference == 0.0) reference = p.force;
      EXPECT_NEAR(p.force / reference, 1.0, 0.01)
          << name << ": pressed 0.2 mm past the touch with " << p.force << " N against " << reference
          << " N of the plates with their normals up on the CPU path";
    }
}

}  // namespace
