// Smoothed particles on the GPU particle path through the program: a water
// column collapsing under gravity; a material whose particle model this
// build lacks stops at its field.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/solver/particles/particle_files.h"

#include "tests/support/deck_run.h"

namespace {

// A soft cube of structure away from the particles (the frames need one).
const char* const kSpare =
    "*NODE\n1, 3.0, 3.0, 3.0\n2, 3.1, 3.0, 3.0\n3, 3.1, 3.1, 3.0\n4, 3.0, 3.1, 3.0\n"
    "5, 3.0, 3.0, 3.1\n6, 3.1, 3.0, 3.1\n7, 3.1, 3.1, 3.1\n8, 3.0, 3.1, 3.1\n"
    "*ELEMENT_SOLID\n1, 1, 1, 2, 3, 4, 5, 6, 7, 8\n*MAT_ELASTIC\n1, 1000.0, 1.0e5, 0.3\n*PART\n\"block\"\n1, 1\n";

// A deck of smoothed particles of the given material card in a box.
std::string deck(const std::string& material) {
  return "*UNIT_SYSTEM\nSI\n*TIME\n1.0e-6\n"
         "*NODE\n1, 3.0, 3.0, 3.0\n2, 3.1, 3.0, 3.0\n3, 3.1, 3.1, 3.0\n4, 3.0, 3.1, 3.0\n"
         "5, 3.0, 3.0, 3.1\n6, 3.1, 3.0, 3.1\n7, 3.1, 3.1, 3.1\n8, 3.0, 3.1, 3.1\n"
         "*ELEMENT_SOLID\n1, 1, 1, 2, 3, 4, 5, 6, 7, 8\n*MAT_ELASTIC\n1, 7800.0, 210.0e9, 0.3\n*PART\n\"block\"\n1, 1\n" +
         material +
         "*PARTICLE_DOMAIN\n0, 0, 3000, 0.0, 0.0, 0.0, 0.0, 0.0\n0.0, 0.0, 0.0, 0.1, 0.1, 0.1\n0, 0, 0, 0, 0, 0\n"
         "0.0, 0, 0\n*GEOMETRY_BOX\n5\n0.0, 0.0, 0.0, 0.1, 0.1, 0.1\n"
         "*PARTICLE_SPH\n\"particles\"\n3, 1000\n2, 5, 0, 0, 0, 0, 0, 0\n0, 0, 0, 0, 0, 0, 0, 0\n0, 0, 0, 0, 0, 0, 0, 0\n"
         "*END\n";
}

class SphParticleRun : public DeckRunTest {};

TEST_F(SphParticleRun, AMaterialWithoutAParticleModelStopsAtItsField) {
  const std::string concrete =
      "*MAT_MM_CONCRETE\n\"mm concrete\"\n2, 2300, 12.5e9, 0, 0, 0, 0, 0\n"
      "16.7e9, 25.0e9, 1, 3.2e6, 40.0e6, 0.5, 0.5, 0.6\n0.3, 0.2, 0.002, 0.005, 0.5, 0.5, 0.0001, 0.0001\n"
      "1.0, 0.2, 0.01, 2, 0, 0, 0.1e6, 0\n0.1, 0, 0, 0, 0\n*CURVE\n1\n0, 40.0e6\n0.05, 400.0e6\n0.1, 1.0e9\n"
      "*CURVE\n2\n0, 0\n1, 0\n";
  for (const Route& route : kRoutes) {
    SCOPED_TRACE(route.label);
    const RunResult r = run_deck(route, deck(concrete), "", "--gpu 0");
    EXPECT_NE(r.status, 0);
    expect_in(r.out, "Error in command *PARTICLE_SPH at line ");
    expect_in(r.out, "the particle model of material type 61 for smoothed particles");
    expect_in(r.out, "Commands not available in this build");
  }
}

// A column of water of height and width H = 0.1 m collapses under gravity
// in a tank: symmetry planes at its back (x = 0), at one side (y = 0) and
// below (z = 0), a wall at the slab's other side. The least-squares speed
// of the front while it runs from 2 H to 4.5 H is about 2 sqrt(g H) (fronts
// measured in such tanks run at 0.9 to 0.95 of it). The keyword route reads
// the same deck: its run, cut after 0.105 s, gives the particles of the first
// ten frames bit for bit.
TEST_F(SphParticleRun, AWaterColumnCollapsesWithTheFrontSpeedOfShallowWater) {
  const double H = 0.1, g = 9.81;
  auto water = [&](double end) {
    std::ostringstream k;
    k << "*UNIT_SYSTEM\nSI\n*TIME\n" << end << "\n*OUTPUT\n0.01, " << end << ", " << end << ", 0\n" << kSpare
      << "*MAT_FLUID\n\"water\"\n2, 1000.0, 2.0e5\n"
      << "*BC_SYMMETRY\n7, 0, 0, 0, 0.0\n*LOAD_GRAVITY\n3, 4, 0, 0, " << g << "\n*CURVE\n4\n0.0, 1.0\n100.0, 1.0\n"
      << "*PARTICLE_DOMAIN\n0, 0, 800, 0.0, 0.0, 0.0, 0.0, 0.0\n0.0, 0.0, 0.0, 0.6, 0.01, 0.3\n1, 1, 1, 1, 1, 1\n"
         "0.0, 0, 0\n*GEOMETRY_BOX\n5\n0.0, 0.0, 0.0, "
      << H << ", 0.01, " << H
      << "\n*PARTICLE_SPH\n\"water\"\n3, 800\n2, 5, 2, 0, 0, 0, 0, 0\n0, 0, 0, 0, 0, 0, 0, 0\n0, 0, 0, 0, 0, 0, 0, 0\n"
         "*END\n";
    return k.str();
  };
  const RunResult r = run_deck(kRoutes[0], water(0.3), "", "--gpu 0");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const std::filesystem::path reader = dir_ / "reader";
  std::filesystem::remove_all(reader);
  std::filesystem::copy(dir_ / "out", reader);
  // Front: the largest x of the particles still in the domain, per frame.
  std::vector<double> t, x;
  for (int f = 0; f <= 30; ++f) {
    char name[32];
    std::snprintf(name, sizeof name, "korvane_%04d.zel", f);
    const auto path = dir_ / "out" / name;
    if (!std::filesystem::exists(path)) continue;
    const auto frame = particle_files::read_frame(path.string());
    ASSERT_EQ(frame.count(3), 1u);
    const particle_files::Domain& d = frame.at(3);
    double front = 0.0;
    for (size_t p = 0; p < d.alive.size(); ++p)
      if (d.alive[p]) front = std::max(front, static_cast<double>(d.coord[3 * p]));
    t.push_back(0.01 * f);
    x.push_back(front);
  }
  // Least squares over 2 H <= x <= 4.5 H.
  double n = 0, st = 0, sx = 0, stt = 0, stx = 0;
  for (size_t i = 0; i < t.size(); ++i) {
    if (x[i] < 2 * H || x[i] > 4.5 * H) continue;
    n += 1, st += t[i], sx += x[i], stt += t[i] * t[i], stx += t[i] * x[i];
  }
  ASSERT_GE(n, 4) << "frames with the front between 2 H and 4.5 H";
  const double speed = (n * stx - st * sx) / (n * stt - st * st), want = 2.0 * std::sqrt(g * H);
  EXPECT_NEAR(speed / want, 1.0, 0.15) << "front speed " << speed << " against 2 sqrt(g H) = " << want;
  // The keyword route.
  const RunResult k = run_deck(kRoutes[1], water(0.105), "", "--gpu 0");
  ASSERT_EQ(k.status, 0) << k.out << k.err;
  for (int f = 1; f <= 10; ++f) {
    char name[32];
    std::snprintf(name, sizeof name, "korvane_%04d.zel", f);
    const auto a = particle_files::read_frame((reader / name).string());
    const auto b = particle_files::read_frame((dir_ / "out" / name).string());
    ASSERT_EQ(a.count(3), 1u) << name;
    ASSERT_EQ(b.count(3), 1u) << name;
    const particle_files::Domain &u = a.at(3), &v = b.at(3);
    EXPECT_TRUE(u.alive == v.alive) << name;
    EXPECT_TRUE(u.coord == v.coord) << name;
    EXPECT_TRUE(u.velo == v.velo) << name;
    for (const auto& [q, w] : u.scalars) EXPECT_TRUE(v.scalars.count(q) && v.scalars.at(q) == w) << name << " " << q;
  }
}

}  // namespace
