// Node splitting through the binary: a bar whose halves move apart cracks at
// its weak middle into two pieces that fly apart with the momentum they had,
// the node mass of the pieces adding up to the bar's, the energy balanced.
// The pieces are read back from the fragment lists of the result database.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/deck_run.h"
#include "tests/zel_output/zel_reader.h"

namespace {


struct Piece {
  float mass = 0.0f;
  std::array<double, 3> velocity{};
  std::set<int> members;
};

// Fragment chunks (tag 1053) of one state file.
std::vector<Piece> pieces(const std::string& path) {
  const zel_reader::File f = zel_reader::read(path, false);
  EXPECT_TRUE(f.error.empty()) << path << ": " << f.error;
  std::vector<Piece> list;
  for (const zel_reader::Chunk& c : f.chunks) {
    if (c.tag != 1053) continue;
    Piece p;
    p.mass = c.f32(2);
    for (int d = 0; d < 3; ++d) p.velocity[d] = c.f32(4 + d);
    for (std::size_t w = 22; w < c.words(); ++w) p.members.insert(c.i32(w));
    list.push_back(p);
  }
  return list;
}

// Lowest and highest energy balance over the rows of energy.out.
std::pair<double, double> balance_band(const std::vector<std::vector<double>>& rows) {
  std::pair<double, double> b{1e300, -1e300};
  for (const auto& row : rows) b = {std::min(b.first, row.back()), std::max(b.second, row.back())};
  return b;
}

// The deck with its split-capable material (material 2) made plain.
std::string without_splitting(std::string deck) {
  const std::string material = "2, 7800.0, 210.0e9, 0.0, 1\n";
  const std::size_t at = deck.find(material);
  EXPECT_NE(at, std::string::npos);
  if (at != std::string::npos) deck.replace(at, material.size(), "2, 7800.0, 210.0e9, 0.0\n");
  return deck;
}

class NodeSplittingRun : public DeckRunTest {
 protected:
  std::vector<std::string> states() const {
    std::vector<std::string> list;
    for (int frame = 0;; ++frame) {
      char name[32];
      std::snprintf(name, sizeof name, "korvane_%04d.zel", frame);
      const auto path = dir_ / "out" / name;
      if (!std::filesystem::exists(path)) break;
      list.push_back(path.string());
    }
    return list;
  }
};

}  // namespace

// The bar of bar_pull.k: eight 0.01 m steel cubes, halves at -10 and +10 m/s.
// Its middle plane of nodes is split-capable: each of its nodes has one slot
// in element 4 (part 2, -10 m/s) and one in element 5 (part 3, +10 m/s),
// tied as one node, which starts as that node does without node splitting:
// at rest, the mean of its slots' velocities weighted by their masses. The
// bar's momentum is 0. The tension cracks the middle plane open at once:
// from the second frame on the bar is two pieces, elements 1-4 and 5-8, of
// half the mass each, moving apart with the momentum they had, (M/2) (-10)
// and (M/2) 10 less the impulse of the tension the plane took before it
// cracked, and their total is the bar's, 0, at every frame.
// The same with each crack direction of the damage card, and with the bar
// meshed with 27-node quadratic hexahedra, whose mid-edge nodes and face
// centre of the middle plane open with its corners (its element masses are
// 7.9999/8 of rho V, the sum of its integration weights), and with 64-node
// cubic hexahedra, whose edge and face nodes of the plane open alike
// (7.9992/8 of rho V).
TEST_F(NodeSplittingRun, BarPulledApartSplitsIntoTwoPiecesThatFlyApart) {
  const double rho = 7800.0, M = rho * 8e-6;
  const double had_left = -0.5 * M * 10.0;
  struct Case {
    const char* deck;
    std::vector<const char*> types;
    double mass;
  };
  const Case cases[] = {{"bar_pull.k", {"3", "2", "4"}, M},
                        {"bar_pull_hexq.k", {"3"}, M * 7.9999 / 8.0},
                        {"bar_pull_hexc.k", {"3", "2"}, M * 7.9992 / 8.0}};
  for (const Case& c : cases)
  for (const char* type : c.types)
  for (const Route& route : kRoutes) {
    SCOPED_TRACE(std::string(route.label) + ", " + c.deck + ", failure type " + type);
    // The deck's stress-based crack direction, and the strain-based and
    // mixed ones: along the bar, the largest stretch and the largest stress
    // agree.
    const std::string bar = read_file_text(std::string(KORVANE_TEST_DECKS) + "/splitting/" + c.deck);
    const std::string type_line = "*PROP_DAMAGE_BRITTLE\n1, 3\n";
    ASSERT_NE(bar.find(type_line), std::string::npos);
    std::string deck = bar;
    deck.replace(deck.find(type_line), type_line.size(), "*PROP_DAMAGE_BRITTLE\n1, " + std::string(type) + "\n");
    const RunResult r = run_deck(route, deck);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const auto files = states();
    ASSERT_GE(files.size(), 4u);
    const auto first = pieces(files.front());
    ASSERT_EQ(first.size(), 1u) << "the bar is one piece at the start";
    EXPECT_NEAR(first[0].mass, c.mass, 1e-5 * M);
    const double total = first[0].mass * first[0].velocity[0];
    const double had_right = 0.5 * M * 10.0;
    EXPECT_NEAR(total, 0.0, 1e-6 * std::abs(had_left)) << "the split copies started off their parts' velocities";
    // The slots of the middle plane start at rest, as its nodes do without
    // node splitting.
    {
      const zel_reader::File f = zel_reader::read(files.front(), false);
      const zel_reader::Chunk* x = zel_reader::find(f.chunks, 1007, "Coordinate");
      const zel_reader::Chunk* v = zel_reader::find(f.chunks, 1007, "Velocity");
      ASSERT_TRUE(x && v);
      const std::vector<double> X = zel_reader::node_vector(*x).xyz, V = zel_reader::node_vector(*v).xyz;
      ASSERT_EQ(X.size(), V.size());
      int slots = 0;
      for (std::size_t k = 0; k < X.size() / 3; ++k) {
        if (std::abs(X[3 * k] - 0.04) > 1e-9) continue;
        ++slots;
        EXPECT_NEAR(V[3 * k], 0.0, 1e-9) << "slot " << k + 1 << " of the middle plane";
      }
      EXPECT_GE(slots, 8) << "two slots of each node of the middle plane";
    }
    std::array<double, 2> kept{};
    for (std::size_t i = 1; i < files.size(); ++i) {
      SCOPED_TRACE(files[i]);
      const auto list = pieces(files[i]);
      ASSERT_EQ(list.size(), 2u) << "the bar has not split in two";
      const Piece* left = list[0].members.count(1) ? &list[0] : &list[1];
      const Piece* right = left == &list[0] ? &list[1] : &list[0];
      EXPECT_EQ(left->members, (std::set<int>{1, 2, 3, 4}));
      EXPECT_EQ(right->members, (std::set<int>{5, 6, 7, 8}));
      // No node mass is lost or made by the copies.
      EXPECT_NEAR(left->mass, 0.5 * c.mass, 1e-5 * M);
      EXPECT_NEAR(right->mass, 0.5 * c.mass, 1e-5 * M);
      const double pl = left->mass * left->velocity[0], pr = right->mass * right->velocity[0];
      // Momentum is conserved.
      EXPECT_NEAR(pl + pr, total, 1e-4 * std::abs(had_left)) << "momentum " << pl << " + " << pr;
      // The pieces fly apart with opposite momentum, what they had less the
      // impulse of the tension the middle plane took until it cracked (the
      // halves pull at it from the first step on: an eighth of their
      // momentum).
      EXPECT_NEAR(pl, -pr, 1e-4 * std::abs(had_left));
      EXPECT_LT(pl, 0.8 * had_left);
      EXPECT_GT(pl, had_left);
      EXPECT_GT(pr, 0.8 * had_right);
      EXPECT_LT(pr, had_right);
      // Free flight: each piece keeps its momentum from frame to frame.
      if (i > 1) {
        EXPECT_NEAR(pl, kept[0], 1e-4 * std::abs(had_left));
        EXPECT_NEAR(pr, kept[1], 1e-4 * std::abs(had_left));
      }
      kept = {pl, pr};
      for (const Piece* p : {left, right}) EXPECT_LT(std::hypot(p->velocity[1], p->velocity[2]), 1e-3);
    }
    // Energy balance.
    const auto energy = text_series_rows(out_file("energy.out"));
    ASSERT_GE(energy.size(), 3u);
    const double reference = energy.front().back();
    double worst = 0.0;
    for (const auto& row : energy) worst = std::max(worst, std::abs(row.back() - reference));
    EXPECT_LT(worst, 0.02 * reference) << "energy balance drifts by " << worst << " J of " << reference << " J";
    // The crack exposes the two faces of the middle plane: no element fails.
    expect_in(r.out, "Number of eroded elements:  0");
  }
}

namespace {

// The plate without its notch: the elements above the notch take the nodes
// below it (the nodes numbered from `notch` on have twins at the same place
// below the notch: 463-467 are 106-110 on z = 0, 468-472 are 337-341 on
// z = 0.01 in the plate of hexahedra).
std::string without_notch(const std::string& deck, int notch) {
  std::istringstream in(deck);
  std::ostringstream out;
  std::string line;
  std::string block;
  std::map<std::string, int> below;
  std::map<int, int> twin;
  while (std::getline(in, line)) {
    if (!line.empty() && line[0] == '*') block = line;
    if (block == "*NODE" && !line.empty() && line[0] != '*') {
      const std::size_t comma = line.find(',');
      const int id = std::stoi(line.substr(0, comma));
      const std::string place = line.substr(comma);
      if (id < notch) below.emplace(place, id);
      else twin[id] = below.at(place);
    }
    if (block.rfind("*ELEMENT_", 0) == 0 && !line.empty() && line[0] != '*') {
      std::istringstream fields(line);
      std::string field, joined;
      while (std::getline(fields, field, ',')) {
        int id = std::stoi(field);
        if (twin.count(id)) id = twin[id];
        joined += (joined.empty() ? "" : ", ") + std::to_string(id);
      }
      line = joined;
    }
    out << line << "\n";
  }
  return out.str();
}

}  // namespace

// The notched plate of notched_plate.k pulled apart along y: the crack starts
// at the notch tip and runs straight across the plate along y = 0.05, the
// line of the notch, perpendicular to the load. The first frame in which the
// plate is no longer one piece shows it in two: the rows of elements below
// the notch line and those above, each with half the plate's mass. The same
// plate without its notch stays whole over the same time: the crack is the
// notch's. The same for the plate meshed with cubic hexahedra, whose edge
// and face nodes on the crack line open with its corners.
TEST_F(NodeSplittingRun, NotchedPlateCracksFromTheNotchTipAcrossTheLoad) {
  struct Case {
    const char* deck;
    int columns, rows, notch;
    double mass;
  };
  const double M = 7800.0 * 0.2 * 0.1 * 0.01;
  const Case cases[] = {{"notched_plate.k", 20, 10, 463, M}, {"notched_plate_hexc.k", 8, 4, 1301, M * 7.9992 / 8.0}};
  for (const Case& c : cases) {
  std::set<int> lower, upper;
  for (int e = 1; e <= c.columns * c.rows; ++e) ((e - 1) / c.columns < c.rows / 2 ? lower : upper).insert(e);
  const std::string deck = read_file_text(std::string(KORVANE_TEST_DECKS) + "/splitting/" + c.deck);
  for (const Route& route : kRoutes) {
    SCOPED_TRACE(std::string(route.label) + ", " + c.deck);
    const RunResult r = run_deck(route, deck);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const auto files = states();
    ASSERT_GE(files.size(), 10u);
    std::size_t split_at = 0;
    for (std::size_t i = 0; i < files.size() && split_at == 0; ++i)
      if (pieces(files[i]).size() > 1) split_at = i;
    ASSERT_GT(split_at, 1u) << "the plate never split, or split at once";
    const auto list = pieces(files[split_at]);
    ASSERT_EQ(list.size(), 2u) << "the first crack through the plate left " << list.size() << " pieces";
    const Piece* below = list[0].members.count(1) ? &list[0] : &list[1];
    const Piece* above = below == &list[0] ? &list[1] : &list[0];
    EXPECT_EQ(below->members, lower) << "the crack left the notch line";
    EXPECT_EQ(above->members, upper) << "the crack left the notch line";
    EXPECT_NEAR(below->mass, 0.5 * c.mass, 1e-5 * M);
    EXPECT_NEAR(above->mass, 0.5 * c.mass, 1e-5 * M);
    // The halves move apart along the load.
    EXPECT_LT(below->velocity[1], 0.0);
    EXPECT_GT(above->velocity[1], 0.0);

    const RunResult plain = run_deck(route, without_notch(deck, c.notch));
    ASSERT_EQ(plain.status, 0) << plain.out << plain.err;
    for (const std::string& file : states()) EXPECT_EQ(pieces(file).size(), 1u) << file << ": the plate without notch cracked";
  }
  }
}

// The bar on the GPU path (one emulated device, 1 and 8 worker threads): the
// element work runs on the engine, the split decision, the crack opening and
// the tie on the CPU, and the pieces come out as on the CPU path; the same
// for the bars of quadratic and cubic hexahedra and for the bar with strain
// limits.
TEST_F(NodeSplittingRun, BarSplitsAlikeOnTheGpuPath) {
  for (const char* name : {"bar_pull.k", "bar_pull_hexq.k", "bar_pull_hexc.k", "bar_pull_strain.k"}) {
  SCOPED_TRACE(name);
  const std::string deck = read_file_text(std::string(KORVANE_TEST_DECKS) + "/splitting/" + name);
  const RunResult cpu = run_deck(kRoutes[0], deck);
  ASSERT_EQ(cpu.status, 0) << cpu.out << cpu.err;
  const auto files = states();
  ASSERT_GE(files.size(), 2u);
  const auto expected = pieces(files.back());
  ASSERT_EQ(expected.size(), 2u);
  for (const char* threads : {"devices=1;threads=1", "devices=1;threads=8"}) {
    SCOPED_TRACE(threads);
    setenv("KORVANE_GPU_EMULATION", threads, 1);
    const RunResult gpu = run_deck(Route{"--gpu 0", "GPU path"}, deck);
    unsetenv("KORVANE_GPU_EMULATION");
    ASSERT_EQ(gpu.status, 0) << gpu.out << gpu.err;
    const auto got = pieces(states().back());
    ASSERT_EQ(got.size(), expected.size()) << "the bar did not split on the GPU path";
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].members, expected[i].members);
      EXPECT_NEAR(got[i].mass, expected[i].mass, 1e-6 * expected[i].mass);
      EXPECT_NEAR(got[i].velocity[0], expected[i].velocity[0], 1e-4);
    }
  }
  }
}

// Rigid rotation: the cube of spinning_cube.k (2 x 2 x 2 hexahedra, every
// shared node copied once per element, 64 slots for 27 nodes) turns a full
// radian at 1000 rad/s without cracking. The tied copies turn as one node:
// the cube stays one piece spinning at 1000 rad/s, takes up no strain energy
// and keeps its kinetic energy I w^2 / 2 = 3.12 J (I of the lumped node
// masses, (1 + 2 / 2^2) times the continuum's m (a^2 + b^2) / 12 with two
// elements along each side). The same cube of 27-node quadratic hexahedra
// (343 slots for 125 nodes, mid-edge, face and centre nodes copied alike):
// its nodes take 5/12, 1/6, 5/12 of an element along each edge, so a side of
// two elements holds 5/24, 1/12, 5/12, 1/12, 5/24 of the mass at a/2, a/4,
// 0, -a/4, -a/2 and a second moment 11/96 a^2, 11/8 of the continuum's, and
// the element mass is 7.9999/8 of rho V (its integration weights): 2.86 J.
// The same cube of 64-node cubic hexahedra (its 343 nodes, shared ones copied
// once per element): its kinetic energy is that of the cube without node
// splitting, 2.5997 J, 1.25 times the continuum's, and its spin the one the
// fragment list gives that cube (a few per cent below 1000 rad/s:
// the list's measure of cubic elements).
TEST_F(NodeSplittingRun, SplitCapableCubeSpinsAsARigidBody) {
  const double continuum = 0.5 * (7800.0 * 8e-6) * (2.0 * 0.02 * 0.02 / 12.0) * 1.0e6;
  const std::pair<const char*, double> cases[] = {{"spinning_cube.k", 1.5 * continuum},
                                                  {"spinning_cube_hexq.k", 11.0 / 8.0 * 7.9999 / 8.0 * continuum},
                                                  {"spinning_cube_hexc.k", 0.0}};
  for (const auto& [name, lumped] : cases)
  for (const Route& route : kRoutes) {
    SCOPED_TRACE(std::string(route.label) + ", " + name);
    const std::string deck = read_file_text(std::string(KORVANE_TEST_DECKS) + "/splitting/" + name);
    double kinetic = lumped, spin = 1000.0;
    if (kinetic == 0.0) {
      const std::string material = "1, 7800.0, 210.0e9, 0.3, 1\n";
      std::string plain = deck;
      ASSERT_NE(plain.find(material), std::string::npos);
      plain.replace(plain.find(material), material.size(), "1, 7800.0, 210.0e9, 0.3\n");
      const RunResult p = run_deck(route, plain);
      ASSERT_EQ(p.status, 0) << p.out << p.err;
      kinetic = text_series_rows(out_file("energy.out")).front().back();
      EXPECT_NEAR(kinetic, 1.25 * 7.9992 / 8.0 * continuum, 1e-3 * continuum);
      for (const zel_reader::Chunk& c : zel_reader::read(states().front(), false).chunks)
        if (c.tag == 1053) spin = c.f32(12);
    }
    const RunResult r = run_deck(route, deck);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    expect_in(r.out, "Number of eroded elements:  0");
    for (const std::string& file : states()) {
      SCOPED_TRACE(file);
      const zel_reader::File f = zel_reader::read(file, false);
      int count = 0;
      for (const zel_reader::Chunk& c : f.chunks) {
        if (c.tag != 1053) continue;
        ++count;
        EXPECT_NEAR(c.f32(12), spin, 0.5) << "spin about z";
        EXPECT_LT(std::hypot(c.f32(10), c.f32(11)), 0.5);
      }
      EXPECT_EQ(count, 1) << "the cube came apart";
    }
    const auto energy = text_series_rows(out_file("energy.out"));
    ASSERT_GE(energy.size(), 10u);
    EXPECT_NEAR(energy.front().back(), kinetic, 1e-3 * kinetic);
    for (const auto& row : energy) {
      EXPECT_LT(row[1], 1e-4 * kinetic) << "strain energy at t = " << row[0];
      EXPECT_NEAR(row.back(), kinetic, 1e-4 * kinetic) << "energy balance at t = " << row[0];
    }
  }
}

// The tie: the bar of bar_pull.k made too strong to crack and stretched by a
// velocity rising linearly along it (-10 m/s at one end, +10 m/s at the
// other) runs exactly as the same bar without node splitting: the tied
// copies of its middle plane move as the one node they replace, every row of
// energy.out the same to the last digit. The same for the bar of quadratic
// hexahedra, whose mid-edge and face-centre copies move as one node too, for
// the bar of cubic hexahedra, whose edge, face and interior copies do, and
// for a bar whose linear half meets its quadratic half at the split plane:
// the quadratic face there stays tied to the linear face across the split
// groups (its centre and mid-edge nodes follow the linear face's corners) as
// it is without node splitting.
TEST_F(NodeSplittingRun, TiedCopiesRunExactlyAsTheNodeTheyReplace) {
  const std::string strength = "\n1.0e8\n", split_material = "2, 7800.0, 210.0e9, 0.0, 1\n";
  auto stretched = [&](const char* name) {
    std::string bar = read_file_text(std::string(KORVANE_TEST_DECKS) + "/splitting/" + name);
    const std::size_t from = bar.find("*INITIAL_VELOCITY"), to = bar.find("*END");
    EXPECT_NE(from, std::string::npos);
    std::string stretch;
    for (int part = 1; part <= 4; ++part)
      stretch += "*INITIAL_VELOCITY\nP, " + std::to_string(part) +
                 ", 0.0, 0.0, 0.0, 0.0, 0.0, 0.0\n0.04, 0.0, 0.0, 250.0, 0.0, 0.0\n";
    bar.replace(from, to - from, stretch);
    if (bar.find(strength) != std::string::npos) bar.replace(bar.find(strength), strength.size(), "\n1.0e15\n");
    return bar;
  };
  for (const char* name : {"bar_pull.k", "bar_pull_hexq.k", "bar_pull_hexc.k", "mixed_order_bar.k"})
  for (const Route& route : kRoutes) {
    SCOPED_TRACE(std::string(route.label) + ", " + name);
    const std::string bar = stretched(name);
    ASSERT_NE(bar.find(split_material), std::string::npos);
    std::string plain = bar;
    plain.replace(plain.find(split_material), split_material.size(), "2, 7800.0, 210.0e9, 0.0\n");
    const RunResult s = run_deck(route, bar);
    ASSERT_EQ(s.status, 0) << s.out << s.err;
    const auto tied = text_series_rows(out_file("energy.out"));
    const RunResult p = run_deck(route, plain);
    ASSERT_EQ(p.status, 0) << p.out << p.err;
    const auto whole = text_series_rows(out_file("energy.out"));
    ASSERT_GE(tied.size(), 10u);
    EXPECT_EQ(tied, whole) << "the bar with tied copies runs differently from the bar without them";
  }
}

// Higher-order faces across a crack: the block of spinning_block_hexq.k (2 x
// 2 x 1 quadratic hexahedra) pulled apart along x while it spins at 500
// rad/s about its axis parallel to x cracks along the plane x = 0.01 into its
// two columns (elements 1, 3 and 2, 4), which fly apart keeping their spin.
// The corner, mid-edge and face-centre copies of every node stay together on
// each side of the crack (two copies of one node in one piece sit at the
// same place: no gap opens inside a piece, the quadratic faces of the two
// elements of a column stay one surface) and part across it; the energy
// balance holds. The same for the block of cubic hexahedra, whose edge and
// face nodes follow the corners of the opening faces.
TEST_F(NodeSplittingRun, HigherOrderFacesStayWholeOnEachSideOfACrack) {
  // The crack plane holds 15 node places for the quadratic block (5 along
  // y, 3 along z) and 28 for the cubic one (7 by 4); those on the line y =
  // 0.01 have four copies, two on each side (4 pairs across), the others
  // two.
  const std::pair<const char*, int> cases[] = {{"spinning_block_hexq.k", 3 * 4 + 12}, {"spinning_block_hexc.k", 4 * 4 + 24}};
  for (const auto& [name, parted] : cases)
  for (const Route& route : kRoutes) {
    SCOPED_TRACE(std::string(route.label) + ", " + name);
    const std::string deck = read_file_text(std::string(KORVANE_TEST_DECKS) + "/splitting/" + name);
    const RunResult r = run_deck(route, deck);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const auto files = states();
    ASSERT_GE(files.size(), 4u);
    auto coordinates = [](const std::string& file) {
      const zel_reader::File f = zel_reader::read(file, false);
      const zel_reader::Chunk* c = zel_reader::find(f.chunks, 1007, "Coordinate");
      return c ? zel_reader::node_vector(*c).xyz : std::vector<double>();
    };
    const std::vector<double> start = coordinates(files.front()), end = coordinates(files.back());
    ASSERT_EQ(start.size(), end.size());
    ASSERT_FALSE(start.empty());
    const auto list = pieces(files.back());
    ASSERT_EQ(list.size(), 2u) << "the block has not split in two";
    const Piece* left = list[0].members.count(1) ? &list[0] : &list[1];
    const Piece* right = left == &list[0] ? &list[1] : &list[0];
    EXPECT_EQ(left->members, (std::set<int>{1, 3}));
    EXPECT_EQ(right->members, (std::set<int>{2, 4}));
    EXPECT_LT(left->velocity[0], -4.0);
    EXPECT_GT(right->velocity[0], 4.0);
    // Copies of one node: equal start positions. On the crack plane they end
    // on either side; elsewhere all of them at one place.
    const std::size_t n = start.size() / 3;
    int pairs = 0, across = 0;
    double worst = 0.0;
    for (std::size_t a = 0; a < n; ++a)
      for (std::size_t b = a + 1; b < n; ++b) {
        if (start[3 * a] != start[3 * b] || start[3 * a + 1] != start[3 * b + 1] || start[3 * a + 2] != start[3 * b + 2])
          continue;
        const double d = std::hypot(end[3 * a] - end[3 * b], end[3 * a + 1] - end[3 * b + 1], end[3 * a + 2] - end[3 * b + 2]);
        if (std::abs(start[3 * a] - 0.01) < 1e-9 && std::abs(end[3 * a] - end[3 * b]) > 1e-5) {
          ++across;
          continue;
        }
        ++pairs;
        worst = std::max(worst, d);
      }
    EXPECT_EQ(across, parted) << "copy pairs parted by the crack";
    EXPECT_GT(pairs, 0);
    EXPECT_LT(worst, 1e-9) << "copies of one node in one piece drifted apart";
    for (const Piece* p : {left, right}) EXPECT_NEAR(std::hypot(p->velocity[1], p->velocity[2]), 0.0, 1e-2);
    // Each column keeps spinning about x: the line between two of its far
    // corners turns at 500 rad/s between the second and the last frame (1e-5
    // s apart each). The fragment list gives the spin of the quadratic
    // columns too (for cubic elements it reads a few per cent low even for a
    // cube spinning rigidly without node splitting).
    const std::vector<double> second = coordinates(files[1]);
    auto at = [&](double x, double y, double z) {
      for (std::size_t a = 0; a < n; ++a)
        if (std::abs(start[3 * a] - x) < 1e-9 && std::abs(start[3 * a + 1] - y) < 1e-9 && std::abs(start[3 * a + 2] - z) < 1e-9)
          return a;
      ADD_FAILURE() << "no node at " << x << ", " << y << ", " << z;
      return std::size_t{0};
    };
    for (double x : {0.0, 0.02}) {
      const std::size_t a = at(x, 0.0, 0.0), b = at(x, 0.02, 0.01);
      auto angle = [&](const std::vector<double>& c) {
        return std::atan2(c[3 * b + 2] - c[3 * a + 2], c[3 * b + 1] - c[3 * a + 1]);
      };
      const double turned = angle(end) - angle(second), spin = turned / (1e-5 * static_cast<double>(files.size() - 2));
      EXPECT_NEAR(spin, 500.0, 0.02 * 500.0) << "spin about x of the column at x = " << x;
    }
    if (std::string(name).find("hexq") != std::string::npos)
      for (const zel_reader::Chunk& c : zel_reader::read(files.back(), false).chunks)
        if (c.tag == 1053) {
          EXPECT_NEAR(c.f32(10), 500.0, 0.02 * 500.0) << "spin about x";
        }
    // The energy balance of a quadratic block vibrating this hard swings by
    // several per cent without any crack (the same block without node
    // splitting, far from cracking, is the reference): the crack adds no
    // more than 1 % of the energy to that band.
    const auto split_rows = text_series_rows(out_file("energy.out"));
    ASSERT_GE(split_rows.size(), 3u);
    const double reference = split_rows.front().back();
    const RunResult p = run_deck(route, without_splitting(deck));
    ASSERT_EQ(p.status, 0) << p.out << p.err;
    const auto cracked = balance_band(split_rows), uncracked = balance_band(text_series_rows(out_file("energy.out")));
    EXPECT_GE(cracked.first, uncracked.first - 0.01 * reference);
    EXPECT_LE(cracked.second, uncracked.second + 0.01 * reference);
  }
}

// A bar of quadratic hexahedra whose two split-capable middle elements share
// the corners of their common face but not its mid-edge nodes and centre
// (element 5 has its own five nodes there, at the same places as element
// 4's). Node splitting gives the two elements faces of their own there (the
// corners are split copies), so the loose nodes would be apart; the set-up
// ties each of them to the node of element 4 at its place, and the bar,
// stretched about x = 0.02 so that the plane moves, runs exactly as the bar
// meshed with one set of nodes there and no node splitting. (Without these
// groups the two elements' mid-edge nodes and centre of the plane move
// apart, and the energies differ.)
TEST_F(NodeSplittingRun, CoincidentFaceNodesOfSplitCapableElementsAreTied) {
  std::string bar = read_file_text(std::string(KORVANE_TEST_DECKS) + "/splitting/bar_pull_hexq.k");
  const std::size_t from = bar.find("*INITIAL_VELOCITY"), to = bar.find("*END");
  ASSERT_NE(from, std::string::npos);
  std::string stretch;
  for (int part = 1; part <= 4; ++part)
    stretch += "*INITIAL_VELOCITY\nP, " + std::to_string(part) +
               ", 0.0, 0.0, 0.0, 0.0, 0.0, 0.0\n0.02, 0.0, 0.0, 250.0, 0.0, 0.0\n";
  bar.replace(from, to - from, stretch);
  bar.replace(bar.find("\n1.0e8\n"), 7, "\n1.0e15\n");
  // Element 5's card: its nodes 26, 60, 77, 94, 128 (mid-edge and centre
  // nodes of the plane x = 0.04) become nodes 1026 ... 1128 at the same
  // places.
  std::string loose = bar;
  const std::size_t card = loose.find("\n5, 3\n");
  ASSERT_NE(card, std::string::npos);
  const std::size_t end = loose.find("\n6, 4\n", card);
  std::string lines = loose.substr(card, end - card), nodes;
  for (int id : {26, 60, 77, 94, 128}) {
    const std::string name = std::to_string(id), copy = std::to_string(1000 + id);
    for (std::size_t at = lines.find(name); at != std::string::npos; at = lines.find(name, at + 1)) {
      const bool left = lines[at - 1] == ' ' || lines[at - 1] == '\n';
      const bool right = at + name.size() >= lines.size() || lines[at + name.size()] == ',' || lines[at + name.size()] == '\n';
      if (left && right) {
        lines.replace(at, name.size(), copy);
        break;
      }
    }
    const std::size_t row = loose.find("\n" + name + ", ");
    ASSERT_NE(row, std::string::npos);
    nodes += copy + loose.substr(row + 1 + name.size(), loose.find('\n', row + 1) - row - 1 - name.size()) + "\n";
  }
  loose.replace(card, end - card, lines);
  loose.insert(loose.find("*ELEMENT_QHEX"), nodes);
  ASSERT_NE(loose.find("\n1026, "), std::string::npos);
  for (const Route& route : kRoutes) {
    SCOPED_TRACE(route.label);
    const RunResult whole = run_deck(route, without_splitting(bar));
    ASSERT_EQ(whole.status, 0) << whole.out << whole.err;
    const auto reference = text_series_rows(out_file("energy.out"));
    const RunResult tied = run_deck(route, loose);
    ASSERT_EQ(tied.status, 0) << tied.out << tied.err;
    ASSERT_GE(reference.size(), 10u);
    EXPECT_EQ(text_series_rows(out_file("energy.out")), reference) << "the loose face nodes were not tied";
  }
}

// The other higher-order families: a pair of 10-node tetrahedra, a pair of
// 18-node prisms, a pair of 20-node tetrahedra and a pair of 40-node prisms
// sharing a face at x = 0.01, stretched along x (-20 m/s at
// x = 0 to +20 m/s at x = 0.02), crack along the shared face into their two
// elements, which move apart with opposite momentum (the total stays 0) and
// half the mass each. Their energy balance, which swings by a few per cent
// in these two-element models without any crack (the cubic tetrahedra gain
// 16 %), stays within that band of the same pair without node splitting,
// plus 1 %.
TEST_F(NodeSplittingRun, HigherOrderTetrahedraAndPrismsSplitAlongTheirSharedFace) {
  for (const char* name : {"qtet_pair.k", "qprism_pair.k", "ctet_pair.k", "cprism_pair.k"})
  for (const Route& route : kRoutes) {
    SCOPED_TRACE(std::string(route.label) + ", " + name);
    const std::string deck = read_file_text(std::string(KORVANE_TEST_DECKS) + "/splitting/" + name);
    const RunResult r = run_deck(route, deck);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const auto files = states();
    ASSERT_GE(files.size(), 4u);
    const auto first = pieces(files.front());
    ASSERT_EQ(first.size(), 1u);
    const double M = first[0].mass, scale = 0.5 * M * 10.0;
    for (std::size_t i = 1; i < files.size(); ++i) {
      SCOPED_TRACE(files[i]);
      const auto list = pieces(files[i]);
      ASSERT_EQ(list.size(), 2u) << "the pair has not split";
      const Piece* left = list[0].members.count(1) ? &list[0] : &list[1];
      const Piece* right = left == &list[0] ? &list[1] : &list[0];
      EXPECT_EQ(left->members, std::set<int>{1});
      EXPECT_EQ(right->members, std::set<int>{2});
      EXPECT_NEAR(left->mass, 0.5 * M, 1e-6 * M);
      EXPECT_NEAR(right->mass, 0.5 * M, 1e-6 * M);
      const double pl = left->mass * left->velocity[0], pr = right->mass * right->velocity[0];
      EXPECT_NEAR(pl + pr, 0.0, 1e-4 * scale) << "momentum " << pl << " + " << pr;
      EXPECT_LT(pl, -0.2 * scale);
      EXPECT_GT(pr, 0.2 * scale);
    }
    const auto split_rows = text_series_rows(out_file("energy.out"));
    ASSERT_GE(split_rows.size(), 3u);
    const double reference = split_rows.front().back();
    const RunResult p = run_deck(route, without_splitting(deck));
    ASSERT_EQ(p.status, 0) << p.out << p.err;
    const auto cracked = balance_band(split_rows), uncracked = balance_band(text_series_rows(out_file("energy.out")));
    EXPECT_GE(cracked.first, uncracked.first - 0.01 * reference);
    EXPECT_LE(cracked.second, uncracked.second + 0.01 * reference);
  }
}

namespace {

// Largest value over the points of elements first..last (`points` each;
// last 0: every element) of the element output `name` of a state file.
double largest_over_points(const std::string& file, const std::string& name, int first, int last, int points = 8) {
  const zel_reader::File f = zel_reader::read(file, false);
  const zel_reader::Chunk* c = zel_reader::find(f.chunks, 1008, name, 12);
  if (c == nullptr) {
    ADD_FAILURE() << file << ": no element output " << name;
    return 0.0;
  }
  const zel_reader::ElementValues v = zel_reader::element_values(*c);
  if (last == 0) last = static_cast<int>(v.values.size()) / points;
  double d = -1e300;
  for (int e = first; e <= last; ++e)
    for (int q = 0; q < points; ++q)
      d = std::max(d, static_cast<double>(v.values.at(static_cast<std::size_t>(points) * static_cast<std::size_t>(e - 1) + static_cast<std::size_t>(q))));
  return d;
}

// The bar of bar_pull.k with its damage card replaced and its frames every
// 2e-6 s; its middle material metal (a flat 100 MPa hardening curve) when
// asked.
std::string bar_with_card(const std::string& card, bool metal) {
  std::string bar = read_file_text(std::string(KORVANE_TEST_DECKS) + "/splitting/bar_pull.k");
  auto swap = [&](const std::string& from, const std::string& to) {
    const std::size_t at = bar.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) bar.replace(at, from.size(), to);
  };
  swap("*PROP_DAMAGE_BRITTLE\n1, 3\n1.0e8\n", card);
  swap("*OUTPUT\n1.0e-5,", "*OUTPUT\n2.0e-6,");
  if (metal)
    swap("*MAT_ELASTIC\n2, 7800.0, 210.0e9, 0.0, 1\n",
         "*MAT_METAL\n2, 7800.0, 210.0e9, 0.0, 1\n9\n*CURVE\n9\n0.0, 1.0e8\n1.0, 1.0e8\n");
  return bar;
}

}  // namespace

// A strain-limit card (bar_pull_strain.k: the bar's middle elements fail
// when their largest principal strain passes 0.001, stress-based crack
// direction) splits the bar at its middle plane into the two pieces the
// brittle card makes, which fly apart with opposite momentum; while the bar
// is whole the damage of the middle elements (strain over limit) is below
// 1, and the frame in which it has split shows the damage that split it
// (the tension of about twice the limit, released at the crack face a few
// steps later). The same limit of 0.01, which the pull never reaches: the
// bar stays whole.
TEST_F(NodeSplittingRun, StrainLimitCardSplitsTheBarWhereItsDamageReachesOne) {
  const std::string deck = read_file_text(std::string(KORVANE_TEST_DECKS) + "/splitting/bar_pull_strain.k");
  const double M = 7800.0 * 8e-6, had = 0.5 * M * 10.0;
  for (const Route& route : kRoutes) {
    SCOPED_TRACE(route.label);
    std::string fine = deck;
    fine.replace(fine.find("*OUTPUT\n1.0e-5,"), 15, "*OUTPUT\n1.0e-6,");
    const RunResult r = run_deck(route, fine);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    expect_in(r.out, "Number of eroded elements:  0");
    const auto files = states();
    ASSERT_GE(files.size(), 30u);
    std::size_t split_at = 0;
    double at_split = 0.0;
    for (std::size_t i = 0; i < files.size(); ++i) {
      SCOPED_TRACE(files[i]);
      const auto list = pieces(files[i]);
      const double d = largest_over_points(files[i], "Damage", 4, 5);
      if (list.size() == 1) {
        EXPECT_EQ(split_at, 0u) << "the pieces joined again";
        EXPECT_LT(d, 1.0) << "the bar is whole with its damage at " << d;
        continue;
      }
      if (split_at == 0) split_at = i, at_split = d;
      ASSERT_EQ(list.size(), 2u);
      const Piece* left = list[0].members.count(1) ? &list[0] : &list[1];
      const Piece* right = left == &list[0] ? &list[1] : &list[0];
      EXPECT_EQ(left->members, (std::set<int>{1, 2, 3, 4}));
      EXPECT_EQ(right->members, (std::set<int>{5, 6, 7, 8}));
      const double pl = left->mass * left->velocity[0], pr = right->mass * right->velocity[0];
      EXPECT_NEAR(pl + pr, 0.0, 1e-4 * had) << "momentum " << pl << " + " << pr;
      EXPECT_LT(pl, -0.5 * had);
      EXPECT_GT(pr, 0.5 * had);
    }
    ASSERT_GT(split_at, 0u) << "the bar never split";
    EXPECT_GT(at_split, 1.0);

    std::string strong = deck;
    strong.replace(strong.find("\n0.0, 0.001\n"), 12, "\n0.0, 0.01\n");
    const RunResult s = run_deck(route, strong);
    ASSERT_EQ(s.status, 0) << s.out << s.err;
    for (const std::string& file : states()) {
      EXPECT_EQ(pieces(file).size(), 1u) << file << ": the bar split below its strain limit";
      EXPECT_LT(largest_over_points(file, "Damage", 4, 5), 0.5) << file;
    }
  }
}

// The notched plates of notched_plate.k (20 x 10 hexahedra) and
// notched_plate_hexc.k (8 x 4 cubic hexahedra) with strain limits on their
// cracking rows in place of the brittle card (largest principal strain
// 1.2e-4 and 1.5e-4, stress-based crack direction) pulled apart: the strain
// gathers at the notch tip, whose damage (strain over limit) rises to 1
// first, and the first crack opens there: in the first frame in which two
// copies of a node have moved apart (frames every microsecond), every such
// place lies within one element of the tip (the notch's own lips, which are
// nodes of their own, aside). In every frame before, the plate's damage is
// below 1. The plate ends in pieces (the strain limits, without the crack
// tip's criteria of the brittle card, give no single straight crack).
TEST_F(NodeSplittingRun, NotchedPlateWithStrainLimitsCracksAtTheNotchTip) {
  struct Case {
    const char* deck;
    const char* limit;
    std::size_t nodes;  // of the deck; the copies follow
    double element;
    int points;
  };
  const Case cases[] = {{"notched_plate.k", "1.2e-4", 472, 0.01, 8}, {"notched_plate_hexc.k", "1.5e-4", 1324, 0.025, 64}};
  for (const Case& c : cases)
  for (const Route& route : kRoutes) {
    SCOPED_TRACE(std::string(route.label) + ", " + c.deck);
    std::string deck = read_file_text(std::string(KORVANE_TEST_DECKS) + "/splitting/" + c.deck);
    const std::string card = "*PROP_DAMAGE_BRITTLE\n1, 3\n1.5e8, 5e5\n", frames = "*OUTPUT\n1e-5,";
    ASSERT_NE(deck.find(card), std::string::npos);
    deck.replace(deck.find(card), card.size(), "*PROP_DAMAGE_STRAIN\n1, 3\n0.0, " + std::string(c.limit) + "\n");
    deck.replace(deck.find(frames), frames.size(), "*OUTPUT\n1e-6,");
    const RunResult r = run_deck(route, deck);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const auto files = states();
    ASSERT_GE(files.size(), 100u);
    auto coordinates = [](const std::string& file) {
      const zel_reader::File f = zel_reader::read(file, false);
      const zel_reader::Chunk* x = zel_reader::find(f.chunks, 1007, "Coordinate");
      return x ? zel_reader::node_vector(*x).xyz : std::vector<double>();
    };
    const std::vector<double> start = coordinates(files.front());
    ASSERT_GT(start.size(), 3 * c.nodes);
    bool opened = false;
    for (std::size_t i = 1; i < files.size() && !opened; ++i) {
      SCOPED_TRACE(files[i]);
      const std::vector<double> now = coordinates(files[i]);
      ASSERT_EQ(now.size(), start.size());
      for (std::size_t copy = c.nodes; copy < start.size() / 3; ++copy)
        for (std::size_t a = 0; a < copy; ++a) {
          if (start[3 * a] != start[3 * copy] || start[3 * a + 1] != start[3 * copy + 1] || start[3 * a + 2] != start[3 * copy + 2])
            continue;
          const double x = start[3 * a], y = start[3 * a + 1];
          if (std::abs(y - 0.05) < 1e-9 && x < 0.05 - 1e-9) continue;  // the notch's lips
          const double apart = std::hypot(now[3 * a] - now[3 * copy], now[3 * a + 1] - now[3 * copy + 1], now[3 * a + 2] - now[3 * copy + 2]);
          if (apart < 1e-7) continue;
          opened = true;
          EXPECT_LT(std::hypot(x - 0.05, y - 0.05), c.element * 1.01) << "a crack opened at " << x << ", " << y;
        }
      if (!opened) {
        EXPECT_LT(largest_over_points(files[i], "Damage", 1, 0, c.points), 1.0) << "the plate is whole with its damage past 1";
      }
    }
    EXPECT_TRUE(opened) << "no crack opened";
    EXPECT_GE(pieces(files.back()).size(), 2u);
  }
}

// Every damage card with node splitting splits where its damage reaches 1.
// Each card on the middle elements of the bar of bar_pull.k (failure type 3)
// with its critical value set so that the pull takes its damage past 1 in
// some microseconds: the bar splits at its middle plane into elements 1-4
// and 5-8, keeps its momentum of 0, and in every frame before the split the
// damage of the middle elements is below 1. The same card with the critical
// value raised a hundredfold (the damage stays below 0.5): the bar stays
// whole. The elastic material takes the cards it accepts, strain limits,
// the stretch-weighted principal stress (by its stress stage: an elastic
// material has no plastic strain) and brittle fracture; the metal material
// (flat 100 MPa hardening, yielding in the pull) takes every card. The
// damage shown is the output of the variable the card's criterion fails by:
// the first one ("Damage"), the second ("Damage tensile") for brittle
// fracture, the larger of the two where the card keeps a stress damage next
// to its first. The anisotropic Korvane card is refused for every failure type
// (its criterion is not available); the regularised cards are metal only.
TEST_F(NodeSplittingRun, EveryDamageCardWithNodeSplittingSplitsWhereItsDamageReachesOne) {
  enum Shows { kFirst, kSecond, kLarger };
  struct Case {
    const char* word;
    bool metal;
    const char* splits;  // parameter lines
    const char* holds;
    Shows shows;
  };
  const Case cases[] = {
      {"STRAIN", false, "0.0, 0.001", "0.0, 0.1", kFirst},
      {"ZEL", false, "1.0e6, 0.0, 0.0, 1.0e8", "1.0e6, 0.0, 0.0, 1.0e10", kLarger},
      {"BRITTLE", false, "1.0e8", "1.0e10", kSecond},
      {"JC", true, "0.01", "1.0", kFirst},
      {"CL", true, "1.0e6", "1.0e8", kLarger},
      {"ZEL_ISO", true, "1.0, 0.0, 1.0e6", "1.0, 0.0, 1.0e8", kFirst},
      {"STRAIN", true, "0.0, 0.005", "0.0, 0.5", kFirst},
      {"ZEL", true, "1.0e6", "1.0e8", kLarger},
      {"MTSB", true, "0.01", "1.0", kFirst},
      {"BRITTLE", true, "5.0e7", "1.0e10", kSecond},
      {"CL_ANISOTROPIC", true, "1.0e6, 1.0e6, 1.0e6", "1.0e8, 1.0e8, 1.0e8", kFirst},
      {"CL_0_45_90", true, "1.0e6, 1.0e6, 1.0e6", "1.0e8, 1.0e8, 1.0e8", kFirst},
      {"ADIABATIC_SHEAR_BAND", true, "100.0, 0.0, 0.0, 0.0, 1.0e3", "1.0, 0.0, 0.0, 0.0, 1.0e3", kFirst},
      {"HC", true, "1.0, 0.01, 0.0, 1.0", "1.0, 1.0, 0.0, 1.0", kLarger},
      {"XW", true, "0.01, 0.0, 0.01, 0.0, 1.0", "1.0, 0.0, 1.0, 0.0, 1.0", kFirst},
      {"CL_REGULARIZE", true, "1.0e6, 0.0, 2.0", "1.0e8, 0.0, 2.0", kFirst},
      {"GOLDTHORPE", true, "0.01", "1.0", kFirst},
      {"JC_REGULARIZE", true, "0.01, 0, 0, 0, 0, 0, 0, 0\n0, 0, 2.0", "1.0, 0, 0, 0, 0, 0, 0, 0\n0, 0, 2.0", kFirst},
      {"CL_0_45_90_REGULARIZE", true, "1.0e6, 1.0e6, 1.0e6", "1.0e8, 1.0e8, 1.0e8", kFirst},
      {"CL_EXTENDED", true, "1.0e6, 0.0, 0.0", "1.0e8, 0.0, 0.0", kLarger},
      {"CL_EXTENDED_REGULARIZE", true, "1.0e6, 0.0, 0.0, 0.0, 2.0", "1.0e8, 0.0, 0.0, 0.0, 2.0", kFirst},
      {"JC_MODIFIED", true, "0.0, 0.01, 0.01", "0.0, 1.0, 1.0", kFirst},
  };
  const double M = 7800.0 * 8e-6, had = 0.5 * M * 10.0;
  for (const Case& c : cases)
  for (const Route& route : kRoutes) {
    SCOPED_TRACE(std::string(route.label) + ", *PROP_DAMAGE_" + c.word + (c.metal ? " on metal" : " on elastic"));
    auto damage = [&](const std::string& file) {
      const double d = largest_over_points(file, "Damage", 4, 5), d2 = largest_over_points(file, "Damage tensile", 4, 5);
      return c.shows == kFirst ? d : c.shows == kSecond ? d2 : std::max(d, d2);
    };
    const RunResult r = run_deck(route, bar_with_card("*PROP_DAMAGE_" + std::string(c.word) + "\n1, 3\n" + c.splits + "\n", c.metal));
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    expect_in(out_file("korvane.info"), "  Failure type                node splitting");
    const auto files = states();
    ASSERT_GE(files.size(), 20u);
    bool split = false;
    for (const std::string& file : files) {
      SCOPED_TRACE(file);
      const auto list = pieces(file);
      if (list.size() == 1) {
        EXPECT_FALSE(split) << "the pieces joined again";
        EXPECT_LT(damage(file), 1.0) << "the bar is whole with its damage past 1";
        continue;
      }
      split = true;
      ASSERT_EQ(list.size(), 2u);
      const Piece* left = list[0].members.count(1) ? &list[0] : &list[1];
      const Piece* right = left == &list[0] ? &list[1] : &list[0];
      EXPECT_EQ(left->members, (std::set<int>{1, 2, 3, 4}));
      EXPECT_EQ(right->members, (std::set<int>{5, 6, 7, 8}));
      EXPECT_NEAR(left->mass * left->velocity[0] + right->mass * right->velocity[0], 0.0, 1e-4 * had);
    }
    EXPECT_TRUE(split) << "the bar never split";

    const RunResult s = run_deck(route, bar_with_card("*PROP_DAMAGE_" + std::string(c.word) + "\n1, 3\n" + c.holds + "\n", c.metal));
    ASSERT_EQ(s.status, 0) << s.out << s.err;
    for (const std::string& file : states()) {
      EXPECT_EQ(pieces(file).size(), 1u) << file << ": the bar split with its damage below 1";
      EXPECT_LT(damage(file), 0.5) << file;
    }
  }
}

// The bar of bar_pull.k pulled apart with the brittle card on a middle of
// crushable foam (a crush stress of 1e10 Pa and a tensile cut-off of 1e10
// Pa, so that it is elastic) or of visco-plastic material (a yield stress
// of 1e10 Pa): the brittle card keeps its damage in the criterion's second
// variable, which these materials keep from step to step, and the bar
// splits at its middle plane into the pieces of the elastic bar, which fly
// apart with opposite momentum, on both routes and on the CPU and the GPU
// path alike; while the bar is whole the tensile damage of its middle
// elements is below 1. A strength of 1e10 Pa holds the bar whole.
TEST_F(NodeSplittingRun, BrittleCardSplitsFoamAndViscoPlasticBarsLikeTheElasticOne) {
  const std::pair<const char*, const char*> materials[] = {
      {"foam", "*MAT_FOAM\n2, 7800.0, 210.0e9, 0.0, 1, 0, 0, 0\n9, 1.0e10, 0.0\n*CURVE\n9\n0.0, 1.0e10\n1.0, 1.0e10\n"},
      {"visco-plastic", "*MAT_VISCO_PLASTIC\n2, 7800.0, 210.0e9, 0.0, 1, 0, 0, 0\n1.0e10, 0, 0, 0, 0, 0, 0, 0\n0, 0, 0, 0\n"}};
  const double M = 7800.0 * 8e-6, had = 0.5 * M * 10.0;
  for (const auto& [name, material] : materials) {
    auto bar = [&](const char* strength) {
      std::string deck = bar_with_card(std::string("*PROP_DAMAGE_BRITTLE\n1, 3\n") + strength + "\n", false);
      const std::string elastic = "*MAT_ELASTIC\n2, 7800.0, 210.0e9, 0.0, 1\n";
      deck.replace(deck.find(elastic), elastic.size(), material);
      return deck;
    };
    for (const Route& route : kRoutes)
      for (const char* path : {"", "--gpu 0"}) {
        SCOPED_TRACE(std::string(name) + ", " + route.label + (path[0] ? ", GPU path" : ", CPU path"));
        const RunResult r = run_deck(route, bar("1.0e8"), "", path);
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        const auto files = states();
        ASSERT_GE(files.size(), 20u);
        bool split = false;
        for (const std::string& file : files) {
          SCOPED_TRACE(file);
          const auto list = pieces(file);
          if (list.size() == 1) {
            EXPECT_FALSE(split) << "the pieces joined again";
            EXPECT_LT(largest_over_points(file, "Damage tensile", 4, 5), 1.0) << "the bar is whole past its damage";
            continue;
          }
          split = true;
          ASSERT_EQ(list.size(), 2u);
          const Piece* left = list[0].members.count(1) ? &list[0] : &list[1];
          const Piece* right = left == &list[0] ? &list[1] : &list[0];
          EXPECT_EQ(left->members, (std::set<int>{1, 2, 3, 4}));
          EXPECT_EQ(right->members, (std::set<int>{5, 6, 7, 8}));
          EXPECT_NEAR(left->mass + right->mass, M, 1e-6 * M);
          EXPECT_LT(left->velocity[0], 0.0);
          EXPECT_GT(right->velocity[0], 0.0);
          EXPECT_NEAR(left->mass * left->velocity[0] + right->mass * right->velocity[0], 0.0, 1e-4 * had);
        }
        EXPECT_TRUE(split) << "the bar never split";

        const RunResult s = run_deck(route, bar("1.0e10"), "", path);
        ASSERT_EQ(s.status, 0) << s.out << s.err;
        for (const std::string& file : states()) EXPECT_EQ(pieces(file).size(), 1u) << file;
      }
  }
}

// The elastic material has no plastic strain: the stretch-weighted card
// damages it only through its stress stage past sigs, and that damage acts
// only by node splitting. A card that can never damage the material (sigs
// 0 or below, or a failure type that does not split) stops at its field on
// both routes, its line counted with the card's title when it has one; the
// splitting card with sigs 1e8 runs (the card table above has it split).
TEST_F(NodeSplittingRun, StretchWeightedCardOnElasticStopsWhereItCanNeverDamage) {
  struct Case {
    const char* card;  // replaces the brittle card
    int line, field;   // of the deck
    const char* message;
  };
  // The damage card starts at line 63 of the bar.
  const Case cases[] = {
      {"*PROP_DAMAGE_ZEL\n1, 3\n1.0e6, 0.0, 0.0, 0.0\n", 65, 4, "damages only past sigs, which must be above 0"},
      {"*PROP_DAMAGE_ZEL\n\"weak\"\n1, 3\n1.0e6, 0.0, 0.0, 0.0\n", 66, 4, "damages only past sigs"},
      {"*PROP_DAMAGE_ZEL\n1, 2\n1.0e6\n", 65, 4, "damages only past sigs"},
      {"*PROP_DAMAGE_ZEL\n1, 1\n1.0e6, 0.0, 0.0, 1.0e8\n", 64, 2, "acts by node splitting only (type 2-4): failure type=1"},
      {"*PROP_DAMAGE_ZEL\n\"weak\"\n1, 0\n1.0e6, 0.0, 0.0, 1.0e8\n", 65, 2, "failure type=0"},
  };
  for (const Case& c : cases)
    for (const Route& route : kRoutes) {
      SCOPED_TRACE(std::string(route.label) + ": " + c.card);
      const RunResult r = run_deck(route, bar_with_card(c.card, false));
      EXPECT_EQ(r.status, 1) << r.out;
      expect_in(r.out, "Error in command *PROP_DAMAGE_ZEL at line " + std::to_string(c.line) + "," +
                           std::to_string(c.field) + " in file deck.k");
      expect_in(r.out, c.message);
    }
  const RunResult ok = run_deck(kRoutes[0], bar_with_card("*PROP_DAMAGE_ZEL\n1, 3\n1.0e6, 0.0, 0.0, 1.0e8\n", false));
  EXPECT_EQ(ok.status, 0) << ok.out;
}

namespace {

// The deck with its *INITIAL_VELOCITY commands replaced.
std::string with_velocities(std::string deck, const std::string& commands) {
  const std::size_t from = deck.find("*INITIAL_VELOCITY"), to = deck.find("*END");
  EXPECT_NE(from, std::string::npos);
  if (from != std::string::npos) deck.replace(from, to - from, commands);
  return deck;
}

// Ids and x of the nodes of a deck's *NODE block.
std::vector<std::pair<int, double>> deck_nodes(const std::string& deck) {
  std::vector<std::pair<int, double>> list;
  std::istringstream in(deck.substr(deck.find("*NODE\n") + 6));
  std::string line;
  while (std::getline(in, line) && !line.empty() && line[0] != '*') {
    const std::size_t a = line.find(','), b = line.find(',', a + 1);
    list.emplace_back(std::stoi(line.substr(0, a)), std::stod(line.substr(a + 1, b - a - 1)));
  }
  return list;
}

}  // namespace

// The slots of a split node start as the node they replace, whatever
// reaches it: the bars of bar_pull.k, bar_pull_hexq.k and bar_pull_hexc.k
// made too strong to crack run as the same bars without node splitting
// (every row of energy.out the same to its printed digits, 1e-6), with their
// parts at
// different velocities (the middle plane's node without node splitting
// takes the mean of its two elements' parts, weighted by their shares of its
// mass; its slots each take their own part's, and start at that mean), with
// a node set of the deck's nodes stretched about x = 0.02 (the set names the
// nodes of the deck; their slots in the other element take the command too),
// and with one record per node of the deck, its velocity growing with x.
TEST_F(NodeSplittingRun, SplitCopiesStartAsTheNodeTheyReplace) {
  for (const char* name : {"bar_pull.k", "bar_pull_hexq.k", "bar_pull_hexc.k"}) {
    std::string bar = read_file_text(std::string(KORVANE_TEST_DECKS) + "/splitting/" + name);
    bar.replace(bar.find("\n1.0e8\n"), 7, "\n1.0e15\n");
    const auto nodes = deck_nodes(bar);
    ASSERT_GT(nodes.size(), 30u);
    std::string parts;
    for (int part = 1; part <= 4; ++part)
      parts += "*INITIAL_VELOCITY\nP, " + std::to_string(part) + ", " + (part >= 3 ? "10.0" : "0.0") + ", 0.0, 0.0\n";
    std::string set = "*SET_NODE\n7\n", ids;
    for (std::size_t k = 0; k < nodes.size(); ++k)
      ids += std::to_string(nodes[k].first) + (k % 8 == 7 || k + 1 == nodes.size() ? "\n" : ", ");
    set += ids + "*INITIAL_VELOCITY\nNS, 7, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0\n0.02, 0.0, 0.0, 250.0, 0.0, 0.0\n";
    std::string single = "*INITIAL_VELOCITY\n";
    for (const auto& [id, x] : nodes) {
      char line[96];
      std::snprintf(line, sizeof line, "N, %d, %.6f, 0.0, 0.0\n0.0, 0.0, 0.0\n", id, 400.0 * x - 8.0);
      single += line;
    }
    const std::pair<const char*, std::string> commands[] = {
        {"parts at 0 and 10 m/s", parts}, {"node set", set}, {"one command per node", single}};
    for (const auto& [what, text] : commands)
    for (const Route& route : kRoutes) {
      SCOPED_TRACE(std::string(route.label) + ", " + name + ", " + what);
      const std::string deck = with_velocities(bar, text);
      const RunResult s = run_deck(route, deck);
      ASSERT_EQ(s.status, 0) << s.out << s.err;
      const auto tied = text_series_rows(out_file("energy.out"));
      const RunResult p = run_deck(route, without_splitting(deck));
      ASSERT_EQ(p.status, 0) << p.out << p.err;
      const auto whole = text_series_rows(out_file("energy.out"));
      ASSERT_EQ(tied.size(), whole.size());
      ASSERT_GE(tied.size(), 10u);
      ASSERT_GT(whole.front().back(), 0.1);
      for (std::size_t i = 0; i < tied.size(); ++i) {
        ASSERT_EQ(tied[i].size(), whole[i].size());
        for (std::size_t j = 0; j < tied[i].size(); ++j)
          EXPECT_NEAR(tied[i][j], whole[i][j], 1e-6 * whole.front().back()) << "row " << i << ", column " << j;
      }
    }
  }
}

// The bar pulled apart with its left half at rest and its right half (parts
// 3 and 4) at +10 m/s: it starts with the momentum of the same bar without
// node splitting, (M/2) 10 (the middle plane's tied slots at 5 m/s, the mean
// of their parts'), and keeps it while it cracks at the middle plane and
// after, in the fragment lists of every frame; the energy balance stays
// within 1 % of the band of the same bar without node splitting (which
// swings by 2 % without any crack). The same for the bars of quadratic and
// cubic hexahedra, whose nodal velocities inside the elements are formed
// from the velocities wanted at the nodes (their momentum at the start is
// the whole bar's, some per cent below (M/2) 10).
TEST_F(NodeSplittingRun, BarWithPartsAtDifferentVelocitiesKeepsMomentumAndEnergyWhileItSplits) {
  std::string commands;
  for (int part = 1; part <= 4; ++part)
    commands += "*INITIAL_VELOCITY\nP, " + std::to_string(part) + ", " + (part >= 3 ? "10.0" : "0.0") + ", 0.0, 0.0\n";
  for (const char* name : {"bar_pull.k", "bar_pull_hexq.k", "bar_pull_hexc.k"})
  for (const Route& route : kRoutes) {
    SCOPED_TRACE(std::string(route.label) + ", " + name);
    const std::string deck =
        with_velocities(read_file_text(std::string(KORVANE_TEST_DECKS) + "/splitting/" + name), commands);
    const RunResult p = run_deck(route, without_splitting(deck));
    ASSERT_EQ(p.status, 0) << p.out << p.err;
    const auto whole_rows = text_series_rows(out_file("energy.out"));
    const auto whole = pieces(states().front());
    ASSERT_EQ(whole.size(), 1u);
    const double had = whole[0].mass * whole[0].velocity[0];
    if (std::string(name) == "bar_pull.k") {
      EXPECT_NEAR(had, 0.5 * 7800.0 * 8e-6 * 10.0, 1e-6 * had);
    }
    const RunResult r = run_deck(route, deck);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const auto files = states();
    ASSERT_GE(files.size(), 4u);
    const auto first = pieces(files.front());
    ASSERT_EQ(first.size(), 1u);
    EXPECT_NEAR(first[0].mass * first[0].velocity[0], had, 1e-6 * had) << "the split copies started off their parts";
    for (const std::string& file : files) {
      SCOPED_TRACE(file);
      double p = 0.0;
      for (const Piece& piece : pieces(file)) p += piece.mass * piece.velocity[0];
      EXPECT_NEAR(p, had, 1e-4 * had);
    }
    const auto last = pieces(files.back());
    ASSERT_EQ(last.size(), 2u) << "the bar has not split in two";
    const Piece* left = last[0].members.count(1) ? &last[0] : &last[1];
    const Piece* right = left == &last[0] ? &last[1] : &last[0];
    EXPECT_EQ(left->members, (std::set<int>{1, 2, 3, 4}));
    EXPECT_LT(left->velocity[0], right->velocity[0]) << "the pieces do not part";
    const auto split_rows = text_series_rows(out_file("energy.out"));
    ASSERT_GE(split_rows.size(), 3u);
    const double reference = split_rows.front().back();
    EXPECT_NEAR(whole_rows.front().back(), reference, 1e-6 * reference) << "the split bar starts off the whole bar";
    const auto cracked = balance_band(split_rows), uncracked = balance_band(whole_rows);
    EXPECT_GE(cracked.first, uncracked.first - 0.01 * reference);
    EXPECT_LE(cracked.second, uncracked.second + 0.01 * reference);
  }
}
