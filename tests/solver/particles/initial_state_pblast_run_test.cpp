// *INITIAL_STATE_PBLAST through the program on both deck routes and both
// paths: the particles of the domain stay as the fill placed them. Air
// filling a unit box around a block of 0.4^3 keeps the 6.4 % of its
// particles that the fill put inside the block (a run without the command
// takes them out with their energy); a value in any field of the command, or
// the command without a particle domain, stops at its field.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>

#include "tests/solver/particles/particle_files.h"
#include "tests/support/deck_run.h"

namespace {

// A block of n^3 linear hexahedra over [a, b]^3 in part 1, air particles
// filling the unit box around it (the block is the domain's structure), the
// end time one step past the set-up.
std::string model(const std::string& extra) {
  const int n = 4;
  const double a = 0.3, b = 0.7;
  std::ostringstream d;
  d.precision(17);
  d << "*UNIT_SYSTEM\nSI\n*TIME\n1.0e-7\n*OUTPUT\n1.0e-7, 1.0e-7, 1.0e-7, 0\n*NODE\n";
  auto node = [n](int i, int j, int k) { return 1 + i + (n + 1) * (j + (n + 1) * k); };
  for (int k = 0; k <= n; ++k)
    for (int j = 0; j <= n; ++j)
      for (int i = 0; i <= n; ++i)
        d << node(i, j, k) << ", " << a + (b - a) * i / n << ", " << a + (b - a) * j / n << ", " << a + (b - a) * k / n
          << "\n";
  d << "*ELEMENT_SOLID\n";
  int e = 0;
  for (int k = 0; k < n; ++k)
    for (int j = 0; j < n; ++j)
      for (int i = 0; i < n; ++i)
        d << ++e << ", 1, " << node(i, j, k) << ", " << node(i + 1, j, k) << ", " << node(i + 1, j + 1, k) << ", "
          << node(i, j + 1, k) << ", " << node(i, j, k + 1) << ", " << node(i + 1, j, k + 1) << ", "
          << node(i + 1, j + 1, k + 1) << ", " << node(i, j + 1, k + 1) << "\n";
  d << "*MAT_ELASTIC\n1, 7800.0, 210.0e9, 0.3\n*PART\n\"block\"\n1, 1\n"
       "*PARTICLE_DOMAIN\nP, 1, 20000, 0.0, 0.0, 0.0, 0.0, 0.0\n0.0, 0.0, 0.0, 1.0, 1.0, 1.0\n0, 0, 0, 0, 0, 0\n0.0, 0, 0\n"
       "*GEOMETRY_BOX\n5\n-1.0, -1.0, -1.0, 2.0, 2.0, 2.0\n"
       "*PARTICLE_AIR\n\"air\"\n1, 0\nAIR, 5, 0, 0, 0, 0, 0, 0\n0, 0, 0, 0, 0, 0, 0, 0\n0, 0, 0, 0, 0, 0, 0, 0\n"
    << extra << "*END\n";
  return d.str();
}

const char* const kKeep = "*INITIAL_STATE_PBLAST\n0\n0, 0, 0.0, 0.0\n";

class InitialStatePblastRun : public DeckRunTest {
 protected:
  struct Result {
    size_t particles = 0, inside = 0;
    double mass = 0.0, energy = 0.0;  // of the particles at the start
  };
  Result run(const Route& route, const std::string& extra, const std::string& options = "") {
    Result out;
    const RunResult r = run_deck(route, model(extra), "", options);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    const auto s = particle_files::read_state((dir_ / "out" / "korvane_state_particle01.bin").string());
    EXPECT_TRUE(s.ok);
    for (size_t p = 0; p < s.size(); ++p) {
      if (s.leak[p] == 1) continue;
      ++out.particles;
      out.mass += s.mass[p];
      bool in = true;
      for (int k = 0; k < 3; ++k) in = in && s.coord[4 * p + k] > 0.3f && s.coord[4 * p + k] < 0.7f;
      out.inside += in ? 1 : 0;
    }
    // Kinetic and thermal energy of the air at the start.
    const std::string text = out_file("particle_domain.out");
    const auto c = particle_files::columns(text);
    const auto rows = text_series_rows(text);
    EXPECT_FALSE(rows.empty());
    if (!rows.empty()) out.energy = rows.front()[c.at("Kinetic energy - air")] + rows.front()[c.at("Thermal energy - air")];
    return out;
  }
};

TEST_F(InitialStatePblastRun, ParticlesInsideTheStructureStay) {
  const double solid = 0.4 * 0.4 * 0.4;
  for (const Route& route : kRoutes) {
    SCOPED_TRACE(route.label);
    const Result cleaned = run(route, "");
    const Result kept = run(route, kKeep);
    // Without the command no particle is left inside the block; with it the
    // fill's share of the block stays: every particle the fill placed, each
    // of the same mass, in the proportion of the volumes.
    EXPECT_EQ(cleaned.inside, 0u);
    ASSERT_GT(kept.particles, 19000u);
    EXPECT_NEAR(static_cast<double>(kept.inside) / kept.particles, solid, 0.1 * solid) << kept.inside;
    // (The elements take in points up to a thousandth of their size outside.)
    EXPECT_NEAR(static_cast<double>(cleaned.particles) / (kept.particles - kept.inside), 1.0, 2e-3)
        << "the particles outside the block";
    EXPECT_NEAR(cleaned.mass / kept.mass, static_cast<double>(cleaned.particles) / kept.particles, 1e-5);
    EXPECT_NEAR(kept.mass, 1.2, 0.02 * 1.2) << "the air of the whole box";
    // The energy of the particles kept in the block stays in the start's
    // particle energy.
    EXPECT_NEAR(cleaned.energy / kept.energy, cleaned.mass / kept.mass, 2e-3);
  }
  // The GPU path places and keeps the same particles with the same energy.
  const Result cpu = run(kRoutes[0], kKeep);
  const Result gpu = run(kRoutes[0], kKeep, "--gpu 0");
  EXPECT_EQ(gpu.particles, cpu.particles);
  EXPECT_EQ(gpu.inside, cpu.inside);
  EXPECT_NEAR(gpu.mass, cpu.mass, 1e-6 * cpu.mass);
  EXPECT_NEAR(gpu.energy, cpu.energy, 1e-4 * cpu.energy);
}

// No step reads the command's values: a value in a field is taken with a
// warning there that shows the value, and the run goes on; without a
// particle domain the command has nothing to keep and stops, and a second
// record (the command takes one) stops at its line.
TEST_F(InitialStatePblastRun, ValuesAreTakenWithAWarningAndAMissingDomainStops) {
  const std::string domainless =
      "*UNIT_SYSTEM\nSI\n*TIME\n1.0e-7\n*NODE\n1, 0, 0, 0\n2, 1, 0, 0\n3, 1, 1, 0\n4, 0, 1, 0\n5, 0, 0, 1\n6, 1, 0, 1\n"
      "7, 1, 1, 1\n8, 0, 1, 1\n*ELEMENT_SOLID\n1, 1, 1, 2, 3, 4, 5, 6, 7, 8\n*MAT_ELASTIC\n1, 7800.0, 210.0e9, 0.3\n"
      "*PART\n\"block\"\n1, 1\n*INITIAL_STATE_PBLAST\n0\n0\n*END\n";
  const std::string base = model("");
  const int first = static_cast<int>(std::count(base.begin(), base.end(), '\n'));  // the *END line
  struct Case {
    const char* name;
    std::string deck;
    int line, field;
    const char* detail;
  } const cases[] = {
      {"an integer of line 1", model("*INITIAL_STATE_PBLAST\n0, 0, 7\n0\n"), first + 1, 3, "field 3 (unused) = 7"},
      {"an integer of line 2", model("*INITIAL_STATE_PBLAST\n0\n2\n"), first + 2, 1, "field 1 (unused) = 2"},
      {"a real", model("*INITIAL_STATE_PBLAST\n0\n0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1.5\n"), first + 2, 12,
       "field 12 (unused) = 1.5"},
      {"no particle domain", domainless, 22, 1, ""},
  };
  for (const Case& c : cases)
    for (const Route& route : kRoutes) {
      SCOPED_TRACE(std::string(c.name) + ", " + route.label);
      const RunResult r = run_deck(route, c.deck);
      const std::string console = r.out + r.err;
      if (*c.detail == 0) {
        EXPECT_EQ(r.status, 1);
        expect_in(console, " at line " + std::to_string(c.line) + "," + std::to_string(c.field) + " in file deck.k");
        expect_in(console, "the model has no *PARTICLE_DOMAIN");
        continue;
      }
      EXPECT_EQ(r.status, 0) << console;
      const std::string messages = out_file("korvane.err");
      EXPECT_TRUE(unused_field_warned(console, messages, c.line, c.field)) << console << messages;
      EXPECT_EQ(unused_field_warnings(console, messages), 1) << console << messages;
      expect_in(console + messages, c.detail);
    }
  for (const Route& route : kRoutes) {
    SCOPED_TRACE(std::string("the second record, ") + route.label);
    const RunResult r = run_deck(route, model("*INITIAL_STATE_PBLAST\n0\n0\n0\n0, 0, 0.25\n"));
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    expect_in(r.out + r.err, "Error in command *INITIAL_STATE_PBLAST at line " + std::to_string(first + 3) +
                                 " in file deck.k\n Multiple commands not allowed");
  }
}

}  // namespace
