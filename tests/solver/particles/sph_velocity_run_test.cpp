// Velocities of smoothed particles in the result frames on the GPU particle
// path through the program: a steel block of smoothed particles falling
// freely shows, at every frame, the velocity its particles carry.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/solver/particles/particle_files.h"
#include "tests/support/deck_run.h"

namespace {

// 64 particles (4 x 4 x 4) of a Johnson-Cook steel cube of 2 cm under a gravity of
// 1e5 m/s2 along -z for 0.15 ms, a frame and a text row every 0.05 ms.
std::string falling_block() {
  return "*UNIT_SYSTEM\nSI\n*TIME\n1.5e-4\n*OUTPUT\n5.0e-5, 5.0e-5, 1.5e-4, 0\n"
         "*MAT_JC\n\"steel\"\n2, 7850.0, 2.05e11, 0.29, 0, 0, 0, 0\n"
         "7.92e8, 5.10e8, 0.26, 0.014, 1.03, 293.0, 1793.0, 1.0\n"
         "*LOAD_GRAVITY\n3, 4, 0, 0, 1.0e5\n*CURVE\n4\n0.0, 1.0\n100.0, 1.0\n"
         "*PARTICLE_DOMAIN\n0, 0, 100, 0.0, 0.0, 0.0, 0.0, 0.0\n-0.1, -0.1, -0.1, 0.1, 0.1, 0.1\n1, 1, 1, 1, 1, 1\n"
         "0.0, 0, 0\n*GEOMETRY_BOX\n5\n0.0, 0.0, 0.0, 0.02, 0.02, 0.02\n"
         "*PARTICLE_SPH\n\"block\"\n3, 100\n2, 5, 0, 0, 0, 0, 0, 0\n0, 0, 0, 0, 0, 0, 0, 0\n0, 0, 0, 0, 0, 0, 0, 0\n*END\n";
}

using particle_files::columns;

std::string frame_name(int k) {
  std::string n = std::to_string(k);
  return "korvane_" + std::string(4 - n.size(), '0') + n + ".zel";
}

class SphVelocityRun : public DeckRunTest {};

// At every frame time t each particle shows (0, 0, -g t) (the block falls as
// one body; the velocity a step ends with, within 1 % of the closed form),
// the frame's momentum sum m v is the one particle_domain.out books at that
// time (within one step's gain), and the last frame shows the velocities of the state file bit for
// bit; 1 and 8 workers write the same frames.
TEST_F(SphVelocityRun, FramesShowTheVelocityOfAFallingBlock) {
  const double g = 1.0e5;
  for (const Route& route : kRoutes) {
    std::vector<std::string> frames;
    for (const char* machine : {"threads=1", "threads=8"}) {
      SCOPED_TRACE(std::string(route.label) + ", " + machine);
      setenv("KORVANE_GPU_EMULATION", machine, 1);
      const RunResult r = run_deck(route, falling_block(), "", "--gpu 0");
      unsetenv("KORVANE_GPU_EMULATION");
      ASSERT_EQ(r.status, 0) << r.out << r.err;
      const particle_files::StateFile s = particle_files::read_state((dir_ / "out" / "korvane_state_particle01.bin").string());
      ASSERT_TRUE(s.ok);
      const size_t n = s.size();
      ASSERT_EQ(n, 64u);
      const std::string text = out_file("particle_domain.out");
      const auto c = columns(text);
      const auto rows = text_series_rows(text);
      ASSERT_FALSE(rows.empty());
      std::string all;
      for (int k = 1; k <= 3; ++k) {
        SCOPED_TRACE("frame " + std::to_string(k));
        const std::string path = (dir_ / "out" / frame_name(k)).string();
        all += read_file_text(path);
        const auto frame = particle_files::read_frame(path);
        ASSERT_EQ(frame.count(3), 1u);
        const particle_files::Domain& d = frame.at(3);
        ASSERT_EQ(d.active, static_cast<int32_t>(n));  // the first n of the domain's slots
        ASSERT_GE(d.velo.size(), 3 * n);
        const double t = 5.0e-5 * k;
        double p[3] = {0.0, 0.0, 0.0};
        for (size_t q = 0; q < n; ++q) {
          EXPECT_EQ(d.velo[3 * q], 0.0f) << "particle " << q;
          EXPECT_EQ(d.velo[3 * q + 1], 0.0f) << "particle " << q;
          EXPECT_NEAR(d.velo[3 * q + 2] / (-g * t), 1.0, 0.01) << "particle " << q;
          for (int a = 0; a < 3; ++a) p[a] += double{s.mass[q]} * d.velo[3 * q + a];
        }
        // The row of particle_domain.out written at the frame's time.
        const std::vector<double>* row = &rows.front();
        for (const auto& x : rows)
          if (std::fabs(x[c.at("Time")] - t) < std::fabs((*row)[c.at("Time")] - t)) row = &x;
        ASSERT_NEAR((*row)[c.at("Time")], t, 1e-6) << "no row at the frame's time";
        // The text row may book the velocities of the step after the frame's:
        // at most the impulse of gravity over 1 us (a step is 0.54 us).
        double m = 0.0;
        for (size_t q = 0; q < n; ++q) m += s.mass[q];
        EXPECT_NEAR(p[2], (*row)[c.at("Z-momentum - SPH")], m * g * 1.0e-6);
        if (k == 3) {
          for (size_t q = 0; q < 3 * n; ++q) EXPECT_EQ(d.velo[q], s.velo[4 * (q / 3) + q % 3]) << "word " << q;
        }
      }
      frames.push_back(all);
    }
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_TRUE(frames[0] == frames[1]) << route.label << ": the frames differ between 1 and 8 workers";
  }
}

}  // namespace
