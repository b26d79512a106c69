// Fragments through the binary: the fragment lists of the result database
// (one chunk per piece, read back by the test reader) give exactly the pieces
// of blocks.k with their masses, velocities, spin and equivalent boxes, on
// both deck routes; *FRAGMENT_CLEANUP erodes the pieces its thresholds select,
// with fragment lists off, and its errors name the command.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <cstdlib>

#include "tests/support/deck_run.h"
#include "tests/zel_output/zel_reader.h"

namespace {

const std::string kBlocks = std::string(KORVANE_TEST_DECKS) + "/fragments/blocks.k";

struct Piece {
  int number = 0;
  float mass = 0.0f;
  int type = -1;
  std::array<double, 3> velocity{}, centre{}, spin{};
  std::array<std::array<double, 3>, 3> edges{};
  std::set<int> members;
};

// Fragment chunks (tag 1053, single-list form) of one state file.
std::vector<Piece> pieces(const std::string& path) {
  const zel_reader::File f = zel_reader::read(path, false);
  EXPECT_TRUE(f.error.empty()) << path << ": " << f.error;
  std::vector<Piece> list;
  for (const zel_reader::Chunk& c : f.chunks) {
    if (c.tag != 1053) continue;
    EXPECT_EQ(c.i32(0), 100) << "third word of the single-list form";
    EXPECT_EQ((c.length - 100) % 4, 0);
    Piece p;
    p.number = c.i32(1);
    p.mass = c.f32(2);
    p.type = c.i32(3);
    for (int d = 0; d < 3; ++d) {
      p.velocity[d] = c.f32(4 + d);
      p.centre[d] = c.f32(7 + d);
      p.spin[d] = c.f32(10 + d);
      for (int e = 0; e < 3; ++e) p.edges[e][d] = c.f32(13 + 3 * e + d);
    }
    for (std::size_t w = 22; w < c.words(); ++w) p.members.insert(c.i32(w));
    EXPECT_EQ(p.members.size(), static_cast<std::size_t>((c.length - 100) / 4));
    list.push_back(p);
  }
  return list;
}

double norm(const std::array<double, 3>& v) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }

const Piece* with_member(const std::vector<Piece>& list, int id) {
  for (const Piece& p : list)
    if (p.members.count(id)) return &p;
  return nullptr;
}

// An edge vector along a coordinate axis: its length, and which axis.
std::pair<double, int> along_axis(const std::array<double, 3>& e) {
  const double n = norm(e);
  int axis = 0;
  for (int d = 1; d < 3; ++d)
    if (std::abs(e[d]) > std::abs(e[axis])) axis = d;
  EXPECT_NEAR(std::abs(e[axis]), n, 1e-4 * n) << "edge not along an axis";
  return {n, axis};
}

class FragmentRun : public DeckRunTest {
 protected:
  std::string blocks() const { return read_file_text(kBlocks); }
  // State files of the last run, frame by frame.
  std::vector<std::string> states() const {
    std::vector<std::string> list;
    for (int frame = 0;; ++frame) {
      char name[32];
      std::snprintf(name, sizeof name, "korvane_%04d.zel", frame);
      const auto path = dir_ / "out" / name;
      if (!std::filesystem::exists(path)) {
        if (frame == 0) continue;
        break;
      }
      list.push_back(path.string());
    }
    return list;
  }
};

std::string with(std::string deck, const std::string& before, const std::string& text) {
  const std::size_t at = deck.find(before);
  EXPECT_NE(at, std::string::npos) << before;
  if (at != std::string::npos) deck.insert(at, text);
  return deck;
}

}  // namespace

// The four pieces of blocks.k: the members of each, masses rho V summing to
// the total, velocity = momentum / mass, the spinning cube's spin, the
// centre of the moving cuboid, and the cuboid's box: 0.04, 0.02 and 0.01 m
// along x, y and z (2 elements per side, so the lumped node inertia is
// (1 + 2/2^2) times the continuum value along every axis and the volume
// scaling gives back the sides); the cube's box is three 0.01 m edges.
TEST_F(FragmentRun, BlocksGiveTheirPiecesWithMassMotionAndBox) {
  const double rho = 7800.0, mA = rho * 0.04 * 0.02 * 0.01, mB = rho * 1e-6, mC = rho * 2e-6, mD = rho * 3e-6;
  for (const Route& route : kRoutes) {
    SCOPED_TRACE(route.label);
    const RunResult r = run_deck(route, blocks());
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const auto files = states();
    ASSERT_GE(files.size(), 2u);
    for (const std::string& file : files) {
      SCOPED_TRACE(file);
      const auto list = pieces(file);
      ASSERT_EQ(list.size(), 4u);
      for (std::size_t i = 0; i < list.size(); ++i) {
        EXPECT_EQ(list[i].number, static_cast<int>(i) + 1);
        EXPECT_EQ(list[i].type, 0);
      }
      const Piece* A = with_member(list, 1);
      const Piece* B = with_member(list, 101);
      const Piece* C = with_member(list, 201);
      const Piece* D = with_member(list, 301);
      ASSERT_TRUE(A && B && C && D);
      EXPECT_EQ(A->members, (std::set<int>{1, 2, 3, 4, 5, 6, 7, 8}));
      EXPECT_EQ(B->members, (std::set<int>{101}));
      EXPECT_EQ(C->members, (std::set<int>{201, 202}));
      EXPECT_EQ(D->members, (std::set<int>{301, 302, 303}));
      EXPECT_NEAR(A->mass, mA, 1e-5 * mA);
      EXPECT_NEAR(B->mass, mB, 1e-5 * mB);
      EXPECT_NEAR(C->mass, mC, 1e-5 * mC);
      EXPECT_NEAR(D->mass, mD, 1e-5 * mD);
      EXPECT_NEAR(A->mass + B->mass + C->mass + D->mass, mA + mB + mC + mD, 1e-5 * (mA + mB + mC + mD));
      // Momentum over mass: 10 m/s along x; 5 m/s along y (the spin adds
      // no momentum); the bars at rest.
      EXPECT_NEAR(A->velocity[0], 10.0, 1e-4);
      EXPECT_NEAR(std::hypot(A->velocity[1], A->velocity[2]), 0.0, 1e-4);
      EXPECT_NEAR(B->velocity[1], 5.0, 1e-4);
      EXPECT_NEAR(std::hypot(B->velocity[0], B->velocity[2]), 0.0, 1e-4);
      EXPECT_LT(norm(C->velocity) + norm(D->velocity), 1e-4);
      // Rigid rotation: 100 rad/s about z; none for the translating cuboid.
      EXPECT_NEAR(B->spin[2], 100.0, 0.05);
      EXPECT_LT(std::hypot(B->spin[0], B->spin[1]), 0.05);
      EXPECT_LT(norm(A->spin), 0.05);
      // The cuboid's centre travels with it; the cube's stays on its path.
      const double t = A->centre[0] - 0.02;
      EXPECT_NEAR(A->centre[1], 0.01, 1e-6);
      EXPECT_NEAR(A->centre[2], 0.005, 1e-6);
      EXPECT_NEAR(B->centre[0], 0.105, 1e-6);
      EXPECT_NEAR(B->centre[1], 0.005 + 0.5 * t, 1e-6);
      std::map<int, double> sides;
      for (const auto& e : A->edges) {
        const auto [length, axis] = along_axis(e);
        sides[axis] = length;
      }
      ASSERT_EQ(sides.size(), 3u) << "the cuboid's edges are not along three axes";
      EXPECT_NEAR(sides[0], 0.04, 1e-4 * 0.04);
      EXPECT_NEAR(sides[1], 0.02, 1e-4 * 0.02);
      EXPECT_NEAR(sides[2], 0.01, 1e-4 * 0.01);
      for (const auto& e : B->edges) EXPECT_NEAR(norm(e), 0.01, 1e-5);
    }
    // The pieces fly apart freely: the energy balance holds.
    const auto energy = text_series_rows(out_file("energy.out"));
    ASSERT_FALSE(energy.empty());
    double worst = 0.0, largest = 0.0;
    for (const auto& row : energy) {
      worst = std::max(worst, std::abs(row.back() - energy.front().back()));
      for (std::size_t c = 1; c + 1 < row.size(); ++c) largest = std::max(largest, std::abs(row[c]));
    }
    EXPECT_LT(worst, 1e-3 * largest) << "energy balance drifts by " << worst << " J of " << largest << " J";
    expect_in(out_file("korvane.info"), "  Fragment list output        FE");
  }
}

// A clean-up that erodes the middle of bar D at its first report breaks it in
// two: the later frames list the two ends as pieces of their own, each with
// half the bar's mass (the middle element's nodes all belong to the ends).
// The same on the GPU path (one emulated device), where the elements and the
// erosion live on the engine.
TEST_F(FragmentRun, ErodedMiddleSplitsTheBarInTwo) {
  const double mD = 7800.0 * 3e-6;
  const std::string deck = with(blocks(), "*END", "*FRAGMENT_CLEANUP\n9\n5, 0.0, 0.0, 0.0\n");
  for (const Route& route : {kRoutes[0], kRoutes[1], Route{"--gpu 0", "GPU path"}}) {
    SCOPED_TRACE(route.label);
    const bool gpu = std::string(route.option) == "--gpu 0";
    if (gpu) setenv("KORVANE_GPU_EMULATION", "devices=1;threads=1", 1);
    const RunResult r = run_deck(route, deck);
    if (gpu) unsetenv("KORVANE_GPU_EMULATION");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    if (gpu) expect_in(out_file("korvane.info"), "  Element processing          on");
    const auto files = states();
    ASSERT_GE(files.size(), 2u);
    const auto list = pieces(files.back());
    ASSERT_EQ(list.size(), 5u);
    const Piece* left = with_member(list, 301);
    const Piece* right = with_member(list, 303);
    ASSERT_TRUE(left && right);
    EXPECT_EQ(left->members, (std::set<int>{301}));
    EXPECT_EQ(right->members, (std::set<int>{303}));
    EXPECT_EQ(with_member(list, 302), nullptr);
    EXPECT_NEAR(left->mass, 0.5 * mD, 1e-5 * mD);
    EXPECT_NEAR(right->mass, 0.5 * mD, 1e-5 * mD);
  }
}

namespace {

// Rows of eroded_elements.info: element id and erosion code.
std::map<int, int> eroded(const std::string& text) {
  std::map<int, int> rows;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    int id = 0, part = 0, code = 0;
    double time = 0.0;
    if (fields >> id >> part >> time >> code) rows[id] = code;
  }
  return rows;
}

}  // namespace

// Clean-up with the fragment lists off. Masses: A 0.0624 kg, B 0.0078 kg,
// C 0.0156 kg; kinetic energies of their mean motion: 3.12 J, 0.0975 J, 0.
TEST_F(FragmentRun, CleanupErodesThePiecesItsThresholdsSelect) {
  struct Case {
    const char* name;
    const char* commands;
    std::set<int> expected;
  } cases[] = {
      {"mass", "*FRAGMENT_CLEANUP\n1\n1, 0.0, 0.01\n*FRAGMENT_CLEANUP\n2\n2, 0.0, 0.01\n*FRAGMENT_CLEANUP\n3\n3, 0.0, 0.01\n",
       {101}},
      {"energy",
       "*FRAGMENT_CLEANUP\n1\n1, 0.0, 0.0, 1.0\n*FRAGMENT_CLEANUP\n2\n2, 0.0, 0.0, 1.0\n*FRAGMENT_CLEANUP\n3\n3, 0.0, 0.0, 1.0\n",
       {101, 201, 202}},
      {"both",
       "*FRAGMENT_CLEANUP\n1\n1, 0.0, 0.01, 1.0\n*FRAGMENT_CLEANUP\n2\n2, 0.0, 0.01, 1.0\n*FRAGMENT_CLEANUP\n3\n3, 0.0, 0.01, "
       "1.0\n",
       {101}},
      {"none", "*FRAGMENT_CLEANUP\n\"all of C\"\n4\n3, 0.0, 0.0, 0.0\n", {201, 202}},
      {"after the end", "*FRAGMENT_CLEANUP\n5\n3, 1.0, 0.0, 0.0\n", {}},
  };
  std::string deck = blocks();
  const std::string selector = "2.5e-6, 2.5e-7, 0, 1";
  deck.replace(deck.find(selector), selector.size(), "2.5e-6, 2.5e-7");
  for (const Case& c : cases) {
    for (const Route& route : kRoutes) {
      SCOPED_TRACE(std::string(c.name) + ", " + route.label);
      const RunResult r = run_deck(route, with(deck, "*END", c.commands));
      ASSERT_EQ(r.status, 0) << r.out << r.err;
      const auto rows = eroded(out_file("eroded_elements.info"));
      std::set<int> ids;
      for (const auto& [id, code] : rows) {
        ids.insert(id);
        EXPECT_EQ(code, 6) << "element " << id;
      }
      EXPECT_EQ(ids, c.expected);
      const std::string info = out_file("korvane.info");
      expect_in(info, "[ FRAGEMENT CLEANUP ]");
      expect_in(info, "  Fragment list output        no");
      if (std::string(c.name) == "none") {
        expect_in(info, "  TITLE                       all of C");
        expect_in(info, "  Part ID                     3");
      }
      EXPECT_TRUE(states().size() >= 2u);
      for (const std::string& file : states()) EXPECT_TRUE(pieces(file).empty()) << "fragment lists are off";
    }
  }
}

// Errors of the command name *FRAGMENT_CLEANUP with its file and line.
TEST_F(FragmentRun, CleanupErrorsNameTheCommand) {
  std::string plain = blocks();
  const std::string units = "*UNIT_SYSTEM\nSI\n";
  const std::string no_units = plain.replace(plain.find(units), units.size(), "");
  struct Case {
    const char* name;
    std::string deck;
    std::string message;
  } cases[] = {
      {"unknown part", with(blocks(), "*END", "*FRAGMENT_CLEANUP\n1\n77, 0.0, 0.0, 0.0\n"), "Invalid part ID (77)"},
      {"negative mass", with(blocks(), "*END", "*FRAGMENT_CLEANUP\n1\n1, 0.0, -1.0, 0.0\n"),
       "Fragment clean-up time and thresholds must be finite"},
      {"no unit system", with(no_units, "*END", "*FRAGMENT_CLEANUP\n1\n1, 0.0, 0.0, 0.0\n"),
       "Unit system must be specified"},
  };
  for (const Case& c : cases)
    for (const Route& route : kRoutes) {
      SCOPED_TRACE(std::string(c.name) + ", " + route.label);
      const RunResult r = run_deck(route, c.deck);
      EXPECT_NE(r.status, 0);
      expect_in(r.out + r.err, "Error in command *FRAGMENT_CLEANUP at line ");
      expect_in(r.out + r.err, " in file ");
      expect_in(r.out + r.err, c.message);
      EXPECT_EQ((r.out + r.err).find("PBLAST"), std::string::npos);
    }
}
