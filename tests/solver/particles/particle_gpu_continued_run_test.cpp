// Runs on the GPU particle path continued from a store dump: the continued
// run writes the text series, the particle state file and the particle
// values of the last frame of the uninterrupted run, bit for bit (the
// sweep of the neighbour search, the dynamic grid, the first-step start
// pressure, the gas-impulse share and the stress of smoothed particles all
// carry over the dump).
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>

#include "tests/solver/particles/particle_files.h"
#include "tests/support/deck_run.h"
#include "tests/support/run_results.h"

namespace fs = std::filesystem;

namespace {

// End time, one frame at the end, the series every tenth, a dump half way.
std::string head(double end) {
  std::ostringstream d;
  d.precision(10);
  d << "*UNIT_SYSTEM\nSI\n*TIME\n" << end << "\n*OUTPUT\n" << end << ", " << end / 10.0 << ", " << end / 2.0 << ", 0\n";
  return d.str();
}

std::string gravity(double g) {
  std::ostringstream d;
  d << "*BC_SYMMETRY\n7, 0, 0, 0, 0.0\n*LOAD_GRAVITY\n3, 4, 0, 0, " << g << "\n*CURVE\n4\n0.0, 1.0\n100.0, 1.0\n";
  return d.str();
}

class ParticleGpuContinuedRun : public DeckRunTest {
 protected:
  // The deck runs whole and continued from its first dump (half way).
  void expect_continued_run_equal(const std::string& deck, double end) {
    const RunResult w = run_deck(kRoutes[0], deck, "", "--gpu 0");
    ASSERT_EQ(w.status, 0) << w.out << w.err;
    const fs::path whole = dir_ / "whole", cont = dir_ / "cont";
    fs::remove_all(whole);
    fs::copy(dir_ / "out", whole);
    fs::remove_all(cont);
    fs::create_directories(cont);
    for (const char* f : {"korvane_database01.bin", "korvane_database01.dat"}) fs::copy_file(whole / f, cont / f);
    std::ostringstream t;
    t.precision(10);
    t << "*TIME\n" << end << "\n*END\n";
    write("cont.k", t.str());
    const RunResult r = run_korvane("--gpu 0 -i ../cont.k -d korvane_database01.bin -o .", cont.string());
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    int series = 0;
    for (const auto& e : fs::directory_iterator(whole)) {
      const std::string name = e.path().filename().string();
      if (name.size() < 5 || name.substr(name.size() - 4) != ".out") continue;
      std::string a = read_file_text(e.path().string()), b = read_file_text((cont / name).string());
      if (name == "dt.out") a = without_last_column(a), b = without_last_column(b);
      EXPECT_TRUE(a == b) << name;
      ++series;
    }
    EXPECT_GE(series, 4) << "energy.out, particle_domain.out and the others";
    const std::string state = read_file_text((whole / "korvane_state_particle02.bin").string());
    ASSERT_FALSE(state.empty());
    EXPECT_TRUE(state == read_file_text((cont / "korvane_state_particle02.bin").string())) << "particle state file";
    const auto fa = particle_files::read_frame((whole / "korvane_0001.zel").string());
    const auto fb = particle_files::read_frame((cont / "korvane_0001.zel").string());
    ASSERT_FALSE(fa.empty());
    for (const auto& [id, d] : fa) {
      ASSERT_EQ(fb.count(id), 1u);
      const particle_files::Domain& e = fb.at(id);
      EXPECT_TRUE(d.alive == e.alive && d.coord == e.coord && d.velo == e.velo && d.scalars == e.scalars) << "domain " << id;
    }
  }
};

// Air in a closed box; a water column collapsing under gravity in a tank;
// a Johnson-Cook steel block pressed onto the floor by a large gravity.
TEST_F(ParticleGpuContinuedRun, RepeatsTheUninterruptedRunBitForBit) {
  const std::string sph_line = "2, 5, 0, 0, 0, 0, 0, 0\n0, 0, 0, 0, 0, 0, 0, 0\n0, 0, 0, 0, 0, 0, 0, 0\n";
  struct Case {
    const char* name;
    double end;
    std::string body;
  } cases[] = {
      {"gas box", 4.0e-4,
       "*PARTICLE_DOMAIN\n0, 0, 2000, 0.0, 0.0, 0.0, 0.0, 0.0\n0.0, 0.0, 0.0, 1.0, 1.0, 1.0\n1, 1, 1, 1, 1, 1\n0.0, 0, 0\n"
       "*GEOMETRY_BOX\n5\n-1.0, -1.0, -1.0, 2.0, 2.0, 2.0\n"
       "*PARTICLE_AIR\n\"air\"\n1, 0\nAIR, 5, 0, 0, 0, 0, 0, 0\n0, 0, 0, 0, 0, 0, 0, 0\n0, 0, 0, 0, 0, 0, 0, 0\n"},
      {"water column", 0.03,
       "*MAT_FLUID\n\"water\"\n2, 1000.0, 2.0e5\n" + gravity(9.81) +
           "*PARTICLE_DOMAIN\n0, 0, 800, 0.0, 0.0, 0.0, 0.0, 0.0\n0.0, 0.0, 0.0, 0.6, 0.01, 0.3\n1, 1, 1, 1, 1, 1\n"
           "0.0, 0, 0\n*GEOMETRY_BOX\n5\n0.0, 0.0, 0.0, 0.1, 0.01, 0.1\n"
           "*PARTICLE_SPH\n\"water\"\n3, 800\n2, 5, 2, 0, 0, 0, 0, 0\n0, 0, 0, 0, 0, 0, 0, 0\n0, 0, 0, 0, 0, 0, 0, 0\n"},
      {"steel block", 6.0e-5,
       "*MAT_JC\n\"steel\"\n2, 7850.0, 2.05e11, 0.29, 0, 0, 0, 0\n7.92e8, 5.10e8, 0.26, 0.014, 1.03, 293.0, 1793.0, 1.0\n" +
           gravity(1.0e5) +
           "*PARTICLE_DOMAIN\n0, 0, 300, 0.0, 0.0, 0.0, 0.0, 0.0\n0.0, 0.0, 0.0, 0.1, 0.1, 0.1\n1, 1, 1, 1, 1, 1\n"
           "0.0, 0, 0\n*GEOMETRY_BOX\n5\n0.0, 0.0, 0.0, 0.02, 0.02, 0.02\n*PARTICLE_SPH\n\"block\"\n3, 300\n" + sph_line},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    expect_continued_run_equal(head(c.end) + c.body + "*END\n", c.end);
  }
}

// A slab of n x n linear hexahedra (part 1, steel) over [0, a]^2 x [z0, z1].
std::string slab(int n, double a, double z0, double z1) {
  std::ostringstream d;
  d.precision(10);
  auto node = [n](int i, int j, int k) { return 1 + i + (n + 1) * (j + (n + 1) * k); };
  d << "*NODE\n";
  for (int k = 0; k < 2; ++k)
    for (int j = 0; j <= n; ++j)
      for (int i = 0; i <= n; ++i)
        d << node(i, j, k) << ", " << a * i / n << ", " << a * j / n << ", " << (k ? z1 : z0) << "\n";
  d << "*ELEMENT_SOLID\n";
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i)
      d << 1 + i + n * j << ", 1, " << node(i, j, 0) << ", " << node(i + 1, j, 0) << ", " << node(i + 1, j + 1, 0)
        << ", " << node(i, j + 1, 0) << ", " << node(i, j, 1) << ", " << node(i + 1, j, 1) << ", "
        << node(i + 1, j + 1, 1) << ", " << node(i, j + 1, 1) << "\n";
  d << "*MAT_ELASTIC\n1, 7800.0, 210.0e9, 0.3\n*PART\n\"slab\"\n1, 1\n";
  return d.str();
}

// Particles pressing on the faces of a structure with contact type 1 (the
// engine's own face contact): water thrown at a free plate and grains
// settling on a fixed floor, both in contact at the dump. The contact's
// state carries over the dump: the particles' previous positions, their
// contact histories (the grains' friction), the node positions and
// particle overlaps of the last search and the speed that sizes the next
// search grid.
TEST_F(ParticleGpuContinuedRun, ParticlesOnStructureFacesRepeatTheUninterruptedRun) {
  struct Case {
    const char* name;
    double end;
    std::string body;
  } cases[] = {
      {"water thrown at a plate", 0.005,
       slab(6, 0.3, 0.0, 0.02) + "*MAT_FLUID\n\"water\"\n2, 1000.0, 2.0e6\n"
           "*PARTICLE_DOMAIN\nP, 1, 300, 0.0, 1e10, 0.0, 0.0, 0.0\n-1.0, -1.0, -1.0, 2.0, 2.0, 2.0\n0, 0, 0, 0, 0, 0\n"
           "0.0, 1, 0\n*GEOMETRY_BOX\n5\n0.1, 0.1, 0.025, 0.2, 0.2, 0.075\n"
           "*PARTICLE_SPH\n\"water\"\n3, 300\n2, 5, 2, 0, 0, 0, 0, 0\n0, 0, 0, 0, 0, 0, 0, 0\n0, 0, 0, 0, 0, 0, 0, 0\n"
           "*INITIAL_VELOCITY\nDP, 3, 0.0, 0.0, -5.0\n0, 0, 0, 0, 0, 0, 0\n"},
      {"grains on a floor", 0.02,
       slab(6, 1.0, 0.05, 0.1) + "*BC_MOTION\n1\nP, 1, 7, 0, 0, 0, 0.0, 0.0\n"
           "*LOAD_GRAVITY\n3, 4, 0, 0, 9.81\n*CURVE\n4\n0.0, 1.0\n100.0, 1.0\n" +
           "*PARTICLE_DOMAIN\nP, 1, 400, 0.5, 1.0e9, 0.0, 0.0, 0.0\n0, 0, 0, 1, 1, 1\n1, 1, 1, 1, 1, 1\n0.0, 1, 0\n"
           "*GEOMETRY_BOX\n5\n0, 0, 0.1, 1, 1, 0.6\n*PARTICLE_SOIL\n\"soil\"\n1, 0\nUSER, 5, 0, 0, 0, 0, 0, 0\n"
           "2000.0, 1.0e6, 0.5, 0.3, 0.5, 0, 0, 0\n0, 0, 0, 0, 0, 0, 0, 0\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::ostringstream d;
    d.precision(10);
    d << "*UNIT_SYSTEM\nSI\n*TIME\n" << c.end << "\n*OUTPUT\n" << c.end << ", " << c.end / 10.0 << ", " << c.end / 2.0
      << ", 0\n" << c.body << "*END\n";
    expect_continued_run_equal(d.str(), c.end);
  }
}

}  // namespace
