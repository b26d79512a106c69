// *GENERATE_PARTICLE_DISTRIBUTION through the program on both deck routes:
// the particle list file it writes into the output folder (its records, its
// particles inside the geometry, the same file from the same deck), a
// particle domain of the same run importing it with the same count and
// positions, the relaxation evening out the density while keeping the
// particles half a spacing inside the surface, symmetry planes, and faulty
// commands stopping at their fields.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/solver/particles/particle_files.h"
#include "tests/support/deck_run.h"

namespace fs = std::filesystem;

namespace {

using particle_files::records_of;
using particle_files::values_of;

struct ListFile {
  bool ok = false;
  std::vector<int32_t> lengths;
  int32_t tag = 0, n = 0;
  std::vector<int32_t> ids;
  std::vector<float> xyz, sizes;
};

ListFile read_list(const std::string& path) {
  ListFile f;
  const std::vector<std::string> r = records_of(read_file_text(path));
  if (r.size() != 5) return f;
  for (const std::string& s : r) f.lengths.push_back(static_cast<int32_t>(s.size()));
  f.tag = values_of<int32_t>(r[0]).at(0);
  f.n = values_of<int32_t>(r[1]).at(0);
  f.ids = values_of<int32_t>(r[2]);
  f.xyz = values_of<float>(r[3]);
  f.sizes = values_of<float>(r[4]);
  f.ok = true;
  return f;
}

const char* const kHead = "*UNIT_SYSTEM\nSI\n*TIME\n1.0e-7\n";

// A particle domain over [-1, 2]^3 with one smoothed-particle sub-domain of
// id `id` and no particles of its own (the list brings them).
std::string sph_domain(int id) {
  return "*MAT_JC\n\"steel\"\n2, 7850.0, 2.05e11, 0.29, 0, 0, 0, 0\n7.92e8, 5.10e8, 0.26, 0.014, 1.03, 293.0, 1793.0, "
         "1.0\n*PARTICLE_DOMAIN\n0, 0, 3000, 0.0, 0.0, 0.0, 0.0, 0.0\n-1.0, -1.0, -1.0, 2.0, 2.0, 2.0\n0, 0, 0, 0, 0, 0\n"
         "0.0, 0, 0\n*PARTICLE_SPH\n\"listed\"\n" +
         std::to_string(id) + ", 0\n2, 0, 0, 0, 0, 0, 0, 0\n0, 0, 0, 0, 0, 0, 0, 0\n0, 0, 0, 0, 0, 0, 0, 0\n";
}

// The command: title (none when empty), sub-domain id, geometry line values
// and the third line.
std::string generate(const std::string& title, int id, const std::string& line2, const std::string& line3) {
  std::string d = "*GENERATE_PARTICLE_DISTRIBUTION\n";
  if (!title.empty()) d += "\"" + title + "\"\n";
  return d + std::to_string(id) + ", 0\n" + line2 + "\n" + line3 + "\n";
}

const char* const kUnitBox = "*GEOMETRY_BOX\n7\n0.0, 0.0, 0.0, 1.0, 1.0, 1.0\n";
const char* const kBall = "*GEOMETRY_SPHERE\n8\n0.5, 0.5, 0.5, 0.5, 0.0\n";

class ParticleDistributionRun : public DeckRunTest {
 protected:
  fs::path out(const std::string& name) const { return dir_ / "out" / name; }
};

// The list file of a unit cube at spacing 0.1: five records framed as the
// layout says, tag 203, ids 1, every particle inside the cube and sized by
// the spacing; the same deck writes the same file. A particle domain of the
// same run imports it: the result database holds the same particles at the
// same positions.
TEST_F(ParticleDistributionRun, ListFileIsImportedByTheRunsParticleDomain) {
  for (const Route& route : kRoutes) {
    SCOPED_TRACE(route.label);
    const std::string plain = std::string(kHead) + kUnitBox + generate("cube", 1, "7, 0, 0.1, 0, 0, 0", "0, 0, 0, 0") + "*END\n";
    const RunResult r = run_deck(route, plain);
    expect_in(r.out, "Particle count estimate:");
    const ListFile f = read_list(out("plist_1.bin").string());
    ASSERT_TRUE(f.ok) << r.out;
    EXPECT_FALSE(fs::exists(dir_ / "plist_1.bin"));
    EXPECT_EQ(f.tag, 203);
    ASSERT_GT(f.n, 500);
    EXPECT_EQ(f.lengths, (std::vector<int32_t>{4, 4, 4 * f.n, 12 * f.n, 4 * f.n}));
    for (int32_t k = 0; k < f.n; ++k) {
      EXPECT_EQ(f.ids[k], 1);
      EXPECT_FLOAT_EQ(f.sizes[k], 0.1f);
      for (int a = 0; a < 3; ++a) {
        EXPECT_GE(f.xyz[3 * k + a], 0.0f);
        EXPECT_LE(f.xyz[3 * k + a], 1.0f);
      }
    }
    const std::string first = read_file_text(out("plist_1.bin").string());
    run_deck(route, plain);
    EXPECT_EQ(read_file_text(out("plist_1.bin").string()), first);
    // The echo names the command's values after their defaults.
    const std::string info = out_file("korvane.info");
    expect_in(info, "[ PARTICLE DISTRIBUTION GENERATION ]");
    expect_in(info, "  Transition zone width       2\n");
    expect_in(info, "  Smoothing length factor     2.5\n");
    expect_in(info, "  SPH kernel type             Cubic spline\n");

    // With a particle domain the file is "_plist_1.bin", registered for the
    // domain's import; the model check writes the imported particles.
    const std::string deck = std::string(kHead) + sph_domain(1) + kUnitBox +
                             generate("", 1, "7, 0, 0.1, 0, 0, 0", "0, 0, 0, 0") + "*END\n";
    write("deck.k", deck);
    fs::remove_all(dir_ / "out");
    fs::create_directories(dir_ / "out");
    const RunResult m = run_korvane(std::string(route.option) + " m=14 -i deck.k -o out", dir_.string());
    ASSERT_EQ(m.status, 0) << m.out << m.err;
    const ListFile g = read_list(out("_plist_1.bin").string());
    ASSERT_TRUE(g.ok);
    EXPECT_FALSE(fs::exists(out("plist_1.bin")));
    const auto frame = particle_files::read_frame(out("korvane_0000.zel").string());
    ASSERT_EQ(frame.count(1), 1u);
    const particle_files::Domain& d = frame.at(1);
    ASSERT_EQ(d.active, g.n);
    ASSERT_EQ(d.coord.size(), 3u * static_cast<size_t>(g.n));
    for (size_t k = 0; k < d.coord.size(); ++k) EXPECT_FLOAT_EQ(d.coord[k], g.xyz[k]) << "value " << k;
  }
}

// Density of the particles deeper than 0.3 below the surface, by an M4
// kernel of smoothing length s (support 2 s) with the self term: its
// coefficient of variation.
double interior_spread(const ListFile& f, double s, double (*depth)(const float*)) {
  std::vector<double> rho;
  const double h = s, norm = 1.0 / (M_PI * h * h * h);
  for (int32_t i = 0; i < f.n; ++i) {
    if (depth(&f.xyz[3 * i]) < 0.3) continue;
    double sum = 0;
    for (int32_t j = 0; j < f.n; ++j) {
      double r2 = 0;
      for (int a = 0; a < 3; ++a) r2 += std::pow(double{f.xyz[3 * i + a]} - f.xyz[3 * j + a], 2);
      const double q = std::sqrt(r2) / h;
      if (q >= 2) continue;
      sum += norm * (q < 1 ? 1 - 1.5 * q * q + 0.75 * q * q * q : 0.25 * std::pow(2 - q, 3)) * s * s * s;
    }
    rho.push_back(sum);
  }
  double mean = 0, var = 0;
  for (double v : rho) mean += v;
  mean /= static_cast<double>(rho.size());
  for (double v : rho) var += (v - mean) * (v - mean);
  return std::sqrt(var / static_cast<double>(rho.size())) / mean;
}

double box_depth(const float* p) {
  double d = 1e30;
  for (int a = 0; a < 3; ++a) d = std::min({d, double{p[a]}, 1.0 - p[a]});
  return d;
}

double ball_depth(const float* p) {
  double r2 = 0;
  for (int a = 0; a < 3; ++a) r2 += std::pow(double{p[a]} - 0.5, 2);
  return 0.5 - std::sqrt(r2);
}

// The Poisson placement against the relaxed set (no iteration against the
// 12 of the default): the interior density's spread falls, and every
// particle of the relaxed set lies at least s/2 - s/12 inside the surface
// (the ghosts push the near ones to s/2, the last move takes at most s/12).
TEST_F(ParticleDistributionRun, RelaxationEvensTheDensityAndKeepsParticlesInside) {
  struct Case {
    const char* name;
    std::string geometry;
    int gid;
    double s;
    double (*depth)(const float*);
  } cases[] = {{"cube", kUnitBox, 7, 0.1, box_depth}, {"ball", kBall, 8, 0.07, ball_depth}};
  for (const Case& c : cases)
    for (const Route& route : kRoutes) {
      SCOPED_TRACE(std::string(c.name) + ", " + route.label);
      std::ostringstream line2;
      line2 << c.gid << ", 0, " << c.s << ", 0, 0, 0";
      const std::string tail = std::string(kHead) + c.geometry;
      run_deck(route, tail + generate("", 1, line2.str(), "0, 0, -1, 0") + "*END\n");
      const ListFile placed = read_list(out("plist_1.bin").string());
      const RunResult r = run_deck(route, tail + generate("", 1, line2.str(), "0, 0, 0, 0") + "*END\n");
      const ListFile relaxed = read_list(out("plist_1.bin").string());
      ASSERT_TRUE(placed.ok && relaxed.ok) << r.out;
      EXPECT_EQ(placed.n, relaxed.n);
      const double before = interior_spread(placed, c.s, c.depth), after = interior_spread(relaxed, c.s, c.depth);
      EXPECT_LT(after, 0.7 * before) << "spread " << before << " placed, " << after << " relaxed";
      double shallowest = 1e30;
      for (int32_t k = 0; k < relaxed.n; ++k) shallowest = std::min(shallowest, c.depth(&relaxed.xyz[3 * k]));
      EXPECT_GE(shallowest, c.s / 2 - c.s / 12 - 1e-6) << "spacing " << c.s;
      // The progress table: one row per iteration on the screen.
      expect_in(r.out, "   12 ");
    }
}

}  // namespace

namespace {

// Faulty commands stop at their field with their message (the command's
// data lines begin at deck line 5, or 6 after a title line).
TEST_F(ParticleDistributionRun, FaultyCommandsStopAtTheirField) {
  struct Case {
    const char* name;
    std::string command, message, where;
  } cases[] = {
      {"no geometry", generate("", 1, "0, 0, 0.1, 0, 0, 0", "0, 0, 0, 0"), "Invalid geometry ID", "at line 6"},
      {"no geometry, titled", generate("t", 1, "0, 0, 0.1, 0, 0, 0", "0, 0, 0, 0"), "Invalid geometry ID", "at line 7"},
      {"unknown geometry", generate("", 1, "9, 0, 0.1, 0, 0, 0", "0, 0, 0, 0"), "Invalid geometry ID", "at line 6"},
      {"no spacing", generate("", 1, "7, 0, 0.0, 0, 0, 0", "0, 0, 0, 0"), "Invalid value", "at line 6"},
      {"negative spacing", generate("", 1, "7, 0, -0.1, 0, 0, 0", "0, 0, 0, 0"), "Invalid value", "at line 6"},
      {"fine geometry without fine spacing", generate("", 1, "7, 7, 0.1, 0, 0, 0", "0, 0, 0, 0"), "Invalid value",
       "at line 6"},
      {"unknown fine geometry", generate("", 1, "7, 9, 0.1, 0.05, 0, 0", "0, 0, 0, 0"), "Invalid geometry ID",
       "at line 6"},
      {"unknown sub-id geometry", generate("", 1, "7, 0, 0.1, 0, 0, 0", "9, 2, 0, 0"), "Invalid geometry ID",
       "at line 7"},
      // The sampler's box grows by half the fine spacing on each side.
      {"fine spacing far above the coarse one", generate("", 1, "7, 0, 0.1, 2147483648, 0, 0", "0, 0, 0, 0"),
       "Particle distribution exceeded limit", "at line 6,4"},
  };
  for (const Case& c : cases)
    for (const Route& route : kRoutes) {
      SCOPED_TRACE(std::string(c.name) + ", " + route.label);
      const RunResult r = run_deck(route, std::string("*GEOMETRY_BOX\n7\n0.0, 0.0, 0.0, 1.0, 1.0, 1.0\n") + c.command + "*END\n");
      EXPECT_EQ(r.status, 1);
      expect_in(r.out, c.message);
      expect_in(r.out, "*GENERATE_PARTICLE_DISTRIBUTION " + c.where);
      EXPECT_FALSE(fs::exists(out("plist_1.bin")));
    }
  // Values without a meaning have no effect: the run goes on with a warning
  // at each such field.
  const struct {
    const char* name;
    std::string command, where;
  } unused[] = {
      {"second value", "*GENERATE_PARTICLE_DISTRIBUTION\n1, 3\n7, 0, 0.1, 0, 0, 0\n0, 0, 0, 0\n", "#5,2#"},
      {"seventh value", generate("", 1, "7, 0, 0.1, 0, 0, 0, 2.0", "0, 0, 0, 0"), "#6,7#"},
  };
  for (const auto& u : unused)
    for (const Route& route : kRoutes) {
      SCOPED_TRACE(std::string(u.name) + ", " + route.label);
      const RunResult r = run_deck(route, std::string("*GEOMETRY_BOX\n7\n0.0, 0.0, 0.0, 1.0, 1.0, 1.0\n") + u.command +
                                              "*END\n");
      EXPECT_EQ(r.status, 0) << r.out;
      const std::string messages = out_file("korvane.err");
      expect_in(messages, "#W#GENERATE_PARTICLE_DISTRIBUTION#deck.k" + u.where +
                              "Field not read by this program; it has no effect");
      EXPECT_EQ(unused_field_warnings(r.out + r.err, messages), 1) << messages;
    }
}

// A list file never replaces an input of the run: a run that imports the
// list of an earlier run and would write it anew stops with 1172.
TEST_F(ParticleDistributionRun, ListFileNeverReplacesARunInput) {
  const std::string gen = generate("", 1, "7, 0, 0.1, 0, 0, 0", "0, 0, -1, 0");
  for (const Route& route : kRoutes) {
    SCOPED_TRACE(route.label);
    const std::string deck = std::string(kHead) + sph_domain(1) + kUnitBox + gen;
    write("deck.k", deck + "*END\n");
    fs::remove_all(dir_ / "out");
    fs::create_directories(dir_ / "out");
    ASSERT_EQ(run_korvane(std::string(route.option) + " m=14 -i deck.k -o out", dir_.string()).status, 0);
    const std::string before = read_file_text(out("_plist_1.bin").string());
    ASSERT_FALSE(before.empty());
    write("again.k", deck + "*INCLUDE_BINARY\nout/_plist_1.bin\n*END\n");
    const RunResult r = run_korvane(std::string(route.option) + " m=14 -i again.k -o out", dir_.string());
    EXPECT_EQ(r.status, 1);
    expect_in(r.out, "The generated file would replace an input of the run:");
    EXPECT_EQ(read_file_text(out("_plist_1.bin").string()), before);
  }
}

}  // namespace

namespace {

// A symmetry plane x = 0 through a sphere of radius 1 centred at x = 0.5:
// the side x >= 0 holds more of it and is filled alone; the particles keep
// s/2 - s/12 from the plane (their mirror images stand in for the other
// side), and their count is the kept share of the whole sphere's
// (1 - cap of height 0.5, 0.84375) within 5 %.
TEST_F(ParticleDistributionRun, SymmetryPlaneKeepsTheLargerSide) {
  const std::string sphere = "*GEOMETRY_SPHERE\n8\n0.5, 0.0, 0.0, 1.0, 0.0\n";
  const std::string gen = generate("", 1, "8, 0, 0.1, 0, 0, 0", "0, 0, 0, 0");
  for (const Route& route : kRoutes) {
    SCOPED_TRACE(route.label);
    run_deck(route, std::string(kHead) + sphere + gen + "*END\n");
    const ListFile whole = read_list(out("plist_1.bin").string());
    const RunResult r = run_deck(route, std::string(kHead) + "*BC_SYMMETRY\n1, 0, 0, 0, 0.0\n" + sphere + gen + "*END\n");
    const ListFile half = read_list(out("plist_1.bin").string());
    ASSERT_TRUE(whole.ok && half.ok) << r.out;
    float least = 1e30f;
    for (int32_t k = 0; k < half.n; ++k) least = std::min(least, half.xyz[3 * k]);
    EXPECT_GE(least, 0.1f / 2 - 0.1f / 12 - 1e-6f);
    EXPECT_NEAR(static_cast<double>(half.n) / whole.n, 0.84375, 0.05 * 0.84375) << half.n << " of " << whole.n;
  }
}

}  // namespace
