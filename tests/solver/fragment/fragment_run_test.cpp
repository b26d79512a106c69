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
#include <iterator>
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
    EXPECT_EQ(out_file("korvane.info").find("[ FRAGEMENT CLEANUP ]"), std::string::npos)
        << "no clean-up command, no clean-up section";
  }
}

// A model raised to quadratic order keeps its pieces: the nodes the raise adds
// have no corner entries, and the fragment list is the linear model's (it was
// empty, in silence, before the node-to-element offsets covered them).
TEST_F(FragmentRun, RaisedModelGivesThePiecesOfTheLinearOne) {
  std::string deck = blocks();
  const std::size_t end = deck.rfind("*END");
  ASSERT_NE(end, std::string::npos);
  std::string raise = "*CHANGE_P-ORDER\n";
  for (int part = 1; part <= 5; ++part) raise += "P, " + std::to_string(part) + ", 2\n";
  deck.insert(end, raise);
  const double rho = 7800.0, masses[4] = {rho * 0.04 * 0.02 * 0.01, rho * 1e-6, rho * 2e-6, rho * 3e-6};
  const std::set<int> members[4] = {{1, 2, 3, 4, 5, 6, 7, 8}, {101}, {201, 202}, {301, 302, 303}};
  for (const Route& route : kRoutes) {
    SCOPED_TRACE(route.label);
    const RunResult r = run_deck(route, deck);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const auto files = states();
    ASSERT_GE(files.size(), 2u);
    const auto list = pieces(files.back());
    ASSERT_EQ(list.size(), 4u);
    for (int k = 0; k < 4; ++k) {
      const Piece* p = with_member(list, *members[k].begin());
      ASSERT_NE(p, nullptr) << k;
      EXPECT_EQ(p->members, members[k]);
      EXPECT_NEAR(p->mass, masses[k], 1e-4 * masses[k]) << k;
    }
    // The part's start velocity reaches the added nodes too (the cube's spin
    // is given on its corner nodes alone, so its added nodes start at rest).
    EXPECT_NEAR(with_member(list, 1)->velocity[0], 10.0, 1e-3);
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

// Clean-up with the fragment lists off and on: the report runs either way.
// Masses: A 0.0624 kg, B 0.0078 kg, C 0.0156 kg; kinetic energies of their
// mean motion: 3.12 J, 0.0975 J, 0. With the lists on, the last frame lists
// the pieces left: none of the eroded elements, every other one.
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
      {"two for one part", "*FRAGMENT_CLEANUP\n6\n3, 1.0, 0.0, 0.0\n*FRAGMENT_CLEANUP\n7\n3, 0.0, 0.0, 0.0\n", {201, 202}},
  };
  const std::set<int> all = {1, 2, 3, 4, 5, 6, 7, 8, 101, 201, 202, 301, 302, 303};
  const std::string selector = "2.5e-6, 2.5e-7, 0, 1";
  for (const bool lists : {false, true}) {
    std::string deck = blocks();
    if (!lists) deck.replace(deck.find(selector), selector.size(), "2.5e-6, 2.5e-7");
    for (const Case& c : cases) {
      for (const Route& route : kRoutes) {
        SCOPED_TRACE(std::string(c.name) + ", " + route.label + (lists ? ", lists on" : ", lists off"));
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
        expect_in(info, lists ? "  Fragment list output        FE" : "  Fragment list output        no");
        if (std::string(c.name) == "none") {
          expect_in(info, "  TITLE                       all of C");
          expect_in(info, "  Part ID                     3");
        }
        if (std::string(c.name) == "two for one part") {
          // Each command is echoed, in input order.
          const std::size_t six = info.find("  COMMAND ID                  6\n");
          const std::size_t seven = info.find("  COMMAND ID                  7\n");
          EXPECT_NE(six, std::string::npos);
          EXPECT_NE(seven, std::string::npos);
          EXPECT_LT(six, seven);
        }
        const auto files = states();
        EXPECT_TRUE(files.size() >= 2u);
        if (!lists) {
          for (const std::string& file : files) EXPECT_TRUE(pieces(file).empty()) << "fragment lists are off";
          continue;
        }
        std::set<int> listed;
        for (const Piece& p : pieces(files.back()))
          for (int id : p.members) EXPECT_TRUE(listed.insert(id).second) << "element " << id << " listed twice";
        std::set<int> left;
        std::set_difference(all.begin(), all.end(), c.expected.begin(), c.expected.end(),
                            std::inserter(left, left.begin()));
        EXPECT_EQ(listed, left);
      }
    }
  }
}

namespace {

// A steel cuboid of sides a[0] x a[1] x a[2] (m) from the origin, meshed
// with n[0] x n[1] x n[2] equal hexahedra and turned by `turn` degrees about
// z. The elements of layer k along z (from 0) belong to part part_of(k);
// node velocities come from velocity(x, v).
struct Cuboid {
  std::array<double, 3> a{};
  std::array<int, 3> n{};
  double turn = 0.0;
  int (*part_of)(int) = nullptr;
  void (*velocity)(const double* x, double* v) = nullptr;
  std::string clean_up;
};

int one_part(int) { return 1; }

std::string cuboid_deck(const Cuboid& c) {
  std::ostringstream d;
  d.precision(10);
  d << "*UNIT_SYSTEM\nSI\n*TIME\n5.0e-6\n*OUTPUT\n2.5e-6, 2.5e-7, 0, 1\n*NODE\n";
  const double t = c.turn * M_PI / 180.0;
  auto id = [&](int i, int j, int k) { return 1 + i + (c.n[0] + 1) * (j + (c.n[1] + 1) * k); };
  std::vector<std::array<double, 3>> x;
  for (int k = 0; k <= c.n[2]; ++k)
    for (int j = 0; j <= c.n[1]; ++j)
      for (int i = 0; i <= c.n[0]; ++i) {
        const double p = c.a[0] * i / c.n[0], q = c.a[1] * j / c.n[1];
        x.push_back({p * std::cos(t) - q * std::sin(t), p * std::sin(t) + q * std::cos(t), c.a[2] * k / c.n[2]});
        d << id(i, j, k) << ", " << x.back()[0] << ", " << x.back()[1] << ", " << x.back()[2] << "\n";
      }
  d << "*ELEMENT_SOLID\n";
  std::set<int> parts;
  int e = 0;
  for (int k = 0; k < c.n[2]; ++k)
    for (int j = 0; j < c.n[1]; ++j)
      for (int i = 0; i < c.n[0]; ++i) {
        parts.insert(c.part_of(k));
        d << ++e << ", " << c.part_of(k) << ", " << id(i, j, k) << ", " << id(i + 1, j, k) << ", "
          << id(i + 1, j + 1, k) << ", " << id(i, j + 1, k) << ", " << id(i, j, k + 1) << ", " << id(i + 1, j, k + 1)
          << ", " << id(i + 1, j + 1, k + 1) << ", " << id(i, j + 1, k + 1) << "\n";
      }
  d << "*MAT_ELASTIC\n1, 7800.0, 210.0e9, 0.3\n";
  for (int p : parts) d << "*PART\n\"piece " << p << "\"\n" << p << ", 1\n";
  if (c.velocity)
    for (std::size_t m = 0; m < x.size(); ++m) {
      double v[3];
      c.velocity(x[m].data(), v);
      d << "*INITIAL_VELOCITY\nN, " << m + 1 << ", " << v[0] << ", " << v[1] << ", " << v[2] << "\n";
    }
  d << c.clean_up << "*END\n";
  return d.str();
}

}  // namespace

// The equivalent box of a cuboid meshed with n_i equal elements along side
// a_i: lumped node masses give the second moment M a_i^2 k_i / 12 with
// k_i = 1 + 2/n_i^2 along each side, so the box edges are a_i sqrt(k_i)
// scaled to the cuboid's volume: the true sides when all n_i are equal, and
// otherwise off by at most the factor k of the coarsest direction. The box
// follows a turned mesh and does not change while the cuboid moves.
TEST_F(FragmentRun, CuboidBoxFollowsTheLumpedInertiaOfItsMesh) {
  struct Case {
    const char* name;
    std::array<int, 3> n;
    double turn;
  } cases[] = {
      {"one element", {1, 1, 1}, 0.0},
      {"three per side, turned 30 degrees", {3, 3, 3}, 30.0},
      {"4 x 2 x 1", {4, 2, 1}, 0.0},
      {"4 x 2 x 1, turned 50 degrees", {4, 2, 1}, 50.0},
  };
  const std::array<double, 3> a = {0.04, 0.02, 0.01};
  const double volume = a[0] * a[1] * a[2], mass = 7800.0 * volume;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Cuboid cuboid{a, c.n, c.turn, one_part, [](const double*, double* v) { v[0] = 6.0, v[1] = -8.0, v[2] = 0.0; }, ""};
    const RunResult r = run_deck(kRoutes[0], cuboid_deck(cuboid));
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    std::array<double, 3> k{}, expected{};
    double g = 1.0;
    for (int i = 0; i < 3; ++i) {
      k[i] = 1.0 + 2.0 / (c.n[i] * c.n[i]);
      g *= std::sqrt(k[i]);
    }
    g = std::cbrt(g);
    for (int i = 0; i < 3; ++i) expected[i] = a[i] * std::sqrt(k[i]) / g;
    const double t = c.turn * M_PI / 180.0;
    const std::array<std::array<double, 3>, 3> axes = {
        {{std::cos(t), std::sin(t), 0.0}, {-std::sin(t), std::cos(t), 0.0}, {0.0, 0.0, 1.0}}};
    const auto files = states();
    ASSERT_GE(files.size(), 2u);
    for (const std::string& file : files) {
      SCOPED_TRACE(file);
      const auto list = pieces(file);
      ASSERT_EQ(list.size(), 1u);
      const Piece& p = list[0];
      EXPECT_EQ(p.members.size(), static_cast<std::size_t>(c.n[0] * c.n[1] * c.n[2]));
      EXPECT_NEAR(p.mass, mass, 1e-5 * mass);
      EXPECT_NEAR(p.velocity[0], 6.0, 1e-4);
      EXPECT_NEAR(p.velocity[1], -8.0, 1e-4);
      double product = 1.0;
      std::set<int> seen;
      for (const auto& e : p.edges) {
        const double length = norm(e);
        product *= length;
        int best = 0;
        double along = 0.0;
        for (int i = 0; i < 3; ++i) {
          const double dot = std::abs(e[0] * axes[i][0] + e[1] * axes[i][1] + e[2] * axes[i][2]) / length;
          if (dot > along) along = dot, best = i;
        }
        seen.insert(best);
        EXPECT_NEAR(along, 1.0, 1e-5) << "edge of " << length << " m is not along a side";
        EXPECT_NEAR(length, expected[best], 1e-4 * expected[best]) << "side " << best << " of " << a[best] << " m";
        const double kmax = 1.0 + 2.0 / std::pow(*std::min_element(c.n.begin(), c.n.end()), 2);
        EXPECT_LE(std::max(length / a[best], a[best] / length), kmax * (1.0 + 1e-5));
      }
      EXPECT_EQ(seen.size(), 3u) << "two edges along one side";
      EXPECT_NEAR(product, volume, 1e-4 * volume);
    }
  }
}

// A 0.02 x 0.02 x 0.03 m block of three layers spinning at 100 rad/s about
// the x axis (v = w x r); the clean-up erodes its middle layer (part 2) at
// the first report, leaving the two outer layers as the only pieces. Each
// keeps the nodes of its half of the middle layer: 1.5 layer masses, its
// centre at a third of the way into the middle layer, its velocity the
// rigid motion w x c of that centre and its spin w; the momenta of the two
// add up to the block's, and the energy balance holds.
TEST_F(FragmentRun, ErodedLayerLeavesTwoSpinningPieces) {
  const double w = 100.0, layer = 7800.0 * 0.02 * 0.02 * 0.01;
  Cuboid block{{0.02, 0.02, 0.03},
               {2, 2, 3},
               0.0,
               [](int k) { return k == 1 ? 2 : 1; },
               [](const double* x, double* v) { v[0] = 0.0, v[1] = -100.0 * x[2], v[2] = 100.0 * x[1]; },
               "*FRAGMENT_CLEANUP\n1\n2, 0.0, 0.0, 0.0\n"};
  for (const Route& route : kRoutes) {
    SCOPED_TRACE(route.label);
    const RunResult r = run_deck(route, cuboid_deck(block));
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const auto rows = eroded(out_file("eroded_elements.info"));
    EXPECT_EQ(rows.size(), 4u) << "the middle layer's four elements";
    for (const auto& [id, code] : rows) EXPECT_TRUE(id >= 5 && id <= 8 && code == 6) << "element " << id;
    const auto files = states();
    ASSERT_GE(files.size(), 2u);
    const auto list = pieces(files.back());
    ASSERT_EQ(list.size(), 2u);
    const Piece* low = with_member(list, 1);
    const Piece* high = with_member(list, 9);
    ASSERT_TRUE(low && high && low != high);
    EXPECT_EQ(low->members, (std::set<int>{1, 2, 3, 4}));
    EXPECT_EQ(high->members, (std::set<int>{9, 10, 11, 12}));
    std::array<double, 3> momentum{};
    for (const Piece* p : {low, high}) {
      EXPECT_NEAR(p->mass, 1.5 * layer, 1e-5 * layer);
      const auto& c = p->centre;
      const double v[3] = {0.0, -w * c[2], w * c[1]};
      for (int d = 0; d < 3; ++d) {
        EXPECT_NEAR(p->velocity[d], v[d], 2e-3) << "velocity component " << d;
        momentum[d] += p->mass * p->velocity[d];
      }
      EXPECT_NEAR(p->spin[0], w, 1e-3 * w);
      EXPECT_LT(std::hypot(p->spin[1], p->spin[2]), 1e-3 * w);
    }
    EXPECT_NEAR(low->centre[2], 0.01 * 2.0 / 3.0, 2e-5);
    EXPECT_NEAR(high->centre[2], 0.03 - 0.01 * 2.0 / 3.0, 2e-5);
    EXPECT_NEAR(low->mass + high->mass, 3.0 * layer, 1e-5 * layer);
    // The block's momentum: M w x c with its centre (0.01, 0.01, 0.015).
    const double M = 3.0 * layer;
    EXPECT_NEAR(momentum[0], 0.0, 1e-5 * M);
    EXPECT_NEAR(momentum[1], -M * w * 0.015, 1e-4 * M * w * 0.015);
    EXPECT_NEAR(momentum[2], M * w * 0.01, 1e-4 * M * w * 0.01);
    const auto energy = text_series_rows(out_file("energy.out"));
    ASSERT_FALSE(energy.empty());
    double worst = 0.0, largest = 0.0;
    for (const auto& row : energy) {
      worst = std::max(worst, std::abs(row.back() - energy.front().back()));
      for (std::size_t col = 1; col + 1 < row.size(); ++col) largest = std::max(largest, std::abs(row[col]));
    }
    EXPECT_LT(worst, 1e-3 * largest) << "energy balance drifts by " << worst << " J of " << largest << " J";
  }
}

// The bar of splitting/bar_pull.k: eight 0.01 m steel cubes along x whose two
// middle elements (4, 5) fail by node splitting; each holds its own copies of
// the nodes of the middle plane, tied as one node until a crack unties them.
// A clean-up at 2e-5 s erodes the elements of the left part (1-3) lying in
// pieces lighter than 0.6 of the bar's mass M. Pulled apart at +-10 m/s the
// bar has split in two halves of M/2 by then: elements 1-3 erode, leaving
// the pieces {4} and {5 ... 8}. At +-0.1 m/s (far below the strength) the
// middle plane stays tied: the halves, joined only through the tied copies,
// are one piece of mass M and nothing erodes.
TEST_F(FragmentRun, TiedCopiesJoinAndACrackSeparatesThePieces) {
  const double M = 7800.0 * 8e-6;
  const std::string bar = read_file_text(std::string(KORVANE_TEST_DECKS) + "/splitting/bar_pull.k");
  struct Case {
    const char* name;
    const char* speed;
    std::set<int> eroded;
    std::vector<std::set<int>> pieces;
  } cases[] = {
      {"pulled apart", "10.0", {1, 2, 3}, {{4}, {5, 6, 7, 8}}},
      {"slow", "0.1", {}, {{1, 2, 3, 4, 5, 6, 7, 8}}},
  };
  for (const Case& c : cases)
    for (const Route& route : kRoutes) {
      SCOPED_TRACE(std::string(c.name) + ", " + route.label);
      std::string deck = with(bar, "*END", "*FRAGMENT_CLEANUP\n1\n1, 2.0e-5, " + std::to_string(0.6 * M) + "\n");
      for (int part = 1; part <= 4; ++part) {
        const std::string sign = part <= 2 ? "-" : "";
        const std::string from = "P, " + std::to_string(part) + ", " + sign + "10.0, 0.0, 0.0";
        const std::size_t at = deck.find(from);
        ASSERT_NE(at, std::string::npos) << from;
        deck.replace(at, from.size(), "P, " + std::to_string(part) + ", " + sign + c.speed + ", 0.0, 0.0");
      }
      const RunResult r = run_deck(route, deck);
      ASSERT_EQ(r.status, 0) << r.out << r.err;
      std::set<int> ids;
      for (const auto& [id, code] : eroded(out_file("eroded_elements.info"))) ids.insert(id);
      EXPECT_EQ(ids, c.eroded);
      const auto files = states();
      ASSERT_GE(files.size(), 4u);
      const auto list = pieces(files.back());
      std::vector<std::set<int>> members;
      double mass = 0.0;
      for (const Piece& p : list) {
        members.push_back(p.members);
        mass += p.mass;
      }
      std::sort(members.begin(), members.end());
      EXPECT_EQ(members, c.pieces);
      // The pieces hold the mass of their elements' nodes: the whole bar, or
      // all but the 2.5 elements' worth of nodes that elements 1-3 leave free.
      EXPECT_NEAR(mass, c.eroded.empty() ? M : M - 3.0 * M / 8.0 + 0.5 * M / 8.0, 1e-5 * M);
    }
}

// The spinning block whose middle layer is eroded, on 1 and 8 worker
// threads: every fragment chunk of every state file and the text series
// come out with the same bits.
TEST_F(FragmentRun, PiecesAreTheSameOnOneAndEightWorkerThreads) {
  Cuboid block{{0.02, 0.02, 0.03},
               {2, 2, 3},
               0.0,
               [](int k) { return k == 1 ? 2 : 1; },
               [](const double* x, double* v) { v[0] = 0.0, v[1] = -100.0 * x[2], v[2] = 100.0 * x[1]; },
               "*FRAGMENT_CLEANUP\n1\n2, 2.5e-6, 0.0, 0.0\n"};
  std::map<std::string, std::vector<std::vector<unsigned char>>> chunks;
  std::map<std::string, std::string> series;
  for (const char* threads : {"1", "8"}) {
    SCOPED_TRACE(std::string(threads) + " worker threads");
    const RunResult r = run_deck(kRoutes[0], std::string("*SMP\n") + threads + "\n" + cuboid_deck(block));
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const auto files = states();
    ASSERT_GE(files.size(), 2u);
    auto& list = chunks[threads];
    for (const std::string& file : files) {
      const zel_reader::File f = zel_reader::read(file, false);
      ASSERT_TRUE(f.error.empty()) << file << ": " << f.error;
      for (const zel_reader::Chunk& c : f.chunks)
        if (c.tag == 1053) list.push_back(c.payload);
    }
    EXPECT_GE(list.size(), 3u) << "one piece before the clean-up, two after";
    series[threads] = out_file("energy.out") + out_file("eroded_elements.info");
  }
  EXPECT_TRUE(chunks["1"] == chunks["8"]) << "fragment chunks differ between 1 and 8 worker threads";
  EXPECT_EQ(series["1"], series["8"]);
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
