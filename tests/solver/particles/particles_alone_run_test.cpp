// Models of discrete particles alone, through the program on both deck
// routes and on the CPU and the GPU particle paths: a cloud of soil grains
// falls under gravity with nothing else in the model.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "tests/solver/particles/particle_files.h"
#include "tests/support/deck_run.h"

namespace {

constexpr double kG = 9.81, kEnd = 0.05;

// 400 soil grains (density 2000, stiffness 1e6, no friction) filling half of
// the box [0.4, 0.6] x [0.4, 0.6] x [0.5, 0.7], at rest, in a domain of
// reflecting walls whose floor (z = -1) they do not reach, under gravity
// along -z; frames and text rows every 5 ms.
std::string falling_grains() {
  std::ostringstream d;
  d << "*UNIT_SYSTEM\nSI\n*TIME\n" << kEnd << "\n*OUTPUT\n0.005, 0.005, " << kEnd << ", 0\n"
    << "*LOAD_GRAVITY\n3, 4, 0, 0, " << kG << "\n*CURVE\n4\n0.0, 1.0\n100.0, 1.0\n"
    << "*PARTICLE_DOMAIN\n0, 0, 400, 0.0, 1.0e9, 0.0, 0.0, 0.0\n0.0, 0.0, -1.0, 1.0, 1.0, 1.0\n1, 1, 1, 1, 1, 1\n"
       "0.0, 0, 0\n*GEOMETRY_BOX\n5\n0.4, 0.4, 0.5, 0.6, 0.6, 0.7\n"
       "*PARTICLE_SOIL\n\"grains\"\n1, 400\nUSER, 5, 0, 0, 0, 0, 0, 0\n2000.0, 1.0e6, 0.0, 0.0, 0.5, 0, 0, 0\n"
       "0, 0, 0, 0, 0, 0, 0, 0\n*END\n";
  return d.str();
}

class ParticlesAloneRun : public DeckRunTest {
 protected:
  particle_files::Domain frame(int k) const {
    char name[32];
    std::snprintf(name, sizeof name, "korvane_%04d.zel", k);
    const auto f = particle_files::read_frame((dir_ / "out" / name).string());
    return f.count(1) ? f.at(1) : particle_files::Domain{};
  }
};

double mean_z(const particle_files::Domain& d) {
  double s = 0.0;
  size_t n = 0;
  for (size_t p = 0; p < d.alive.size(); ++p)
    if (d.alive[p]) s += d.coord[3 * p + 2], ++n;
  return n ? s / static_cast<double>(n) : 0.0;
}

// The grains' centre falls by g t^2 / 2 (to within g t dt: the velocities
// are staggered by half a step) and their momentum grows as -M g t (the text
// rows of particle_domain.out hold it after the row's step: within the
// impulse M g dt of one step), on the CPU and the GPU path and on both deck
// routes, which give the same fall. Measured: the CPU path's fall is
// g t^2 / 2 within 3e-6 of it, the GPU path's 0.24 % longer (its steps differ).
// With nothing but particles in the model they moved not at all before
// gravity reached them (the CPU path and the GPU path alike).
TEST_F(ParticlesAloneRun, GrainsAloneFallUnderGravity) {
  std::vector<double> drops;
  for (const char* path : {"", "--gpu 0"})
    for (const Route& route : kRoutes) {
      SCOPED_TRACE(std::string(route.label) + (path[0] ? ", GPU path" : ", CPU path"));
      const RunResult r = run_deck(route, falling_grains(), "", path);
      ASSERT_EQ(r.status, 0) << r.out << r.err;
      const particle_files::StateFile s = particle_files::read_state((dir_ / "out" / "korvane_state_particle01.bin").string());
      ASSERT_TRUE(s.ok);
      ASSERT_GE(s.size(), 300u);
      double M = 0.0;
      for (float m : s.mass) M += m;
      double dt = 0.0;
      for (const auto& row : text_series_rows(out_file("dt.out"))) dt = std::max(dt, row[1]);
      ASSERT_GT(dt, 0.0);
      const particle_files::Domain first = frame(0), last = frame(10);
      ASSERT_GE(first.alive.size(), s.size());
      ASSERT_EQ(last.alive.size(), first.alive.size());
      const double drop = mean_z(first) - mean_z(last), want = 0.5 * kG * kEnd * kEnd;
      EXPECT_NEAR(drop, want, kG * kEnd * dt + 1e-6) << "fall of the centre";
      drops.push_back(drop);
      // Soil z-momentum of every row against -M g t.
      const auto rows = text_series_rows(out_file("particle_domain.out"));
      ASSERT_GE(rows.size(), 10u);
      for (const auto& row : rows) EXPECT_NEAR(row[24], -M * kG * row[0], 1.01 * M * kG * dt) << "t = " << row[0];
    }
  ASSERT_EQ(drops.size(), 4u);
  EXPECT_EQ(drops[0], drops[1]) << "the deck routes on the CPU path";
  EXPECT_EQ(drops[2], drops[3]) << "the deck routes on the GPU path";
}

}  // namespace
