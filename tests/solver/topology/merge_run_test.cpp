// End-to-end: meshes tied by *MERGE and *MERGE_NODE_TO_FACE, through the binary.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "tests/main/run_binary.h"
#include "tests/zel_output/zel_reader.h"

namespace fs = std::filesystem;

namespace {

const std::string kDecks = std::string(KORVANE_TEST_DECKS) + "/";

std::string read_text(const fs::path& p) {
  std::ifstream in(p);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  const size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << "deck lacks: " << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

class MergeRun : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = fs::temp_directory_path() / ("korvane_merge_" + std::to_string(getpid()) + "_" + info->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  // Runs deck text in a fresh output folder `name`.
  RunResult run(const std::string& deck, const std::string& name, const std::string& options = "") {
    fs::remove_all(dir_ / name);
    fs::create_directories(dir_ / name);
    std::ofstream(dir_ / (name + ".k")) << deck;
    return run_korvane("-i " + name + ".k -o " + name + "/" + options, dir_.string());
  }
  fs::path dir_;
};

std::string frame_path(const fs::path& folder, int frame) {
  char name[32];
  std::snprintf(name, sizeof name, "korvane_%04d.zel", frame);
  return (folder / name).string();
}

std::vector<double> frame_vector(const fs::path& folder, int frame, const char* what) {
  const auto f = zel_reader::read(frame_path(folder, frame), false);
  const auto* c = f.error.empty() ? zel_reader::find(f.chunks, 1007, what) : nullptr;
  return c ? zel_reader::node_vector(*c).xyz : std::vector<double>{};
}

std::vector<double> frame_times(const fs::path& folder) {
  std::vector<double> times;
  const auto init = zel_reader::read((folder / "korvane.zel").string(), true);
  for (const auto& ch : init.chunks)
    if (ch.tag == 1000) times.push_back(ch.f32(0));
  return times;
}

// Numeric rows of energy.out.
std::vector<std::vector<double>> energy_rows(const fs::path& folder) {
  std::vector<std::vector<double>> rows;
  std::istringstream in(read_text(folder / "energy.out"));
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream ls(line);
    std::vector<double> row;
    for (double v; ls >> v;) row.push_back(v);
    rows.push_back(row);
  }
  return rows;
}
// energy.out columns (0-based): elastic 1, plastic 2, kinetic of the
// deformable bodies 7, mechanical work 11, merge interface 21.
constexpr size_t kElastic = 1, kPlastic = 2, kKinetic = 7, kWork = 11, kInterface = 21;

// Front arrival (mean x-velocity crossing half the driven 1 m/s) at the
// section x = xs and the mean velocity there from 2 to 8 microseconds later
// (the plateau behind the front, before the far end's reflection returns).
struct Front {
  double arrival = -1.0, amplitude = 0.0;
};
Front front_at(const fs::path& folder, double xs) {
  Front f;
  const auto times = frame_times(folder);
  const auto x0 = frame_vector(folder, 0, "Coordinate");
  std::vector<size_t> section;
  for (size_t i = 0; i < x0.size() / 3; ++i)
    if (std::abs(x0[3 * i] - xs) < 1e-7) section.push_back(i);
  if (section.empty()) return f;
  auto mean_vx = [&](int k) {
    const auto v = frame_vector(folder, k, "Velocity");
    double s = 0.0;
    for (size_t i : section) s += v[3 * i];
    return s / static_cast<double>(section.size());
  };
  double previous = 0.0, sum = 0.0;
  int n = 0;
  for (size_t k = 0; k < times.size(); ++k) {
    const double v = mean_vx(static_cast<int>(k));
    if (f.arrival < 0.0 && k > 0 && v >= 0.5) {
      f.arrival = times[k - 1] + (times[k] - times[k - 1]) * (0.5 - previous) / (v - previous);
    } else if (f.arrival > 0.0 && times[k] >= f.arrival + 2e-6) {
      if (times[k] > f.arrival + 8e-6) break;
      sum += v;
      ++n;
      f.amplitude = sum / n;
    }
    previous = v;
  }
  return f;
}

}  // namespace

TEST_F(MergeRun, WaveCrossesTheTiedInterfaceOfTwoMeshesAsInOneMesh) {
  // The bar cut at x = 100 mm into a coarse and a finer mesh, tied node to
  // face, against the same bar in one mesh: front arrival at x = 160 mm
  // within 2 %, the particle velocity behind it within 3 %, and the energy
  // put in by the driven end found as internal and kinetic energy within 1 %.
  ASSERT_EQ(run(read_text(kDecks + "verification/bar_wave.k"), "one").status, 0);
  const Front one = front_at(dir_ / "one", 0.16);
  ASSERT_GT(one.arrival, 0.0) << "no front at x = 160 mm in the one-mesh bar";
  // Both deck routes, and the nodal update on the GPU engine.
  for (const char* route : {"", " --disable-new-parser", " --gpu 0"}) {
    SCOPED_TRACE(std::string("route:") + route);
    const RunResult r = run(read_text(kDecks + "merge/tie_bar.k"), "tied", route);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const Front tied = front_at(dir_ / "tied", 0.16);
    ASSERT_GT(tied.arrival, 0.0) << "the front never crossed the tied interface";
    EXPECT_NEAR(tied.arrival, one.arrival, 0.02 * one.arrival)
        << "front arrives at " << tied.arrival << " s, " << 100 * (tied.arrival / one.arrival - 1)
        << " % off the one-mesh bar (limit 2 %)";
    EXPECT_NEAR(tied.amplitude, one.amplitude, 0.03 * one.amplitude)
        << "particle velocity behind the front " << tied.amplitude << " m/s against " << one.amplitude
        << " m/s in one mesh (limit 3 %)";
    const auto rows = energy_rows(dir_ / "tied");
    ASSERT_FALSE(rows.empty());
    const auto& last = rows.back();
    ASSERT_GT(last.size(), kWork);
    const double held = last[kElastic] + last[kPlastic] + last[kKinetic], work = last[kWork];
    EXPECT_GT(work, 0.0);
    EXPECT_NEAR(held, work, 0.01 * work) << "internal + kinetic " << held << " J against the work " << work
                                         << " J put in (limit 1 %)";
  }
}

// Variants of the two tied blocks: the ties made by springs (the penalty
// flag, an upper block that is rigid, a second definition over the same
// nodes) besides the constraints.
struct TieVariant {
  const char* name;
  const char* from;
  const char* to;
};
const TieVariant kTieVariants[] = {{"constraints", "", ""},
                                   {"penalty", "P, 2, P, 1\n", "P, 2, P, 1, 0.0, 0, 0, 1\n"},
                                   {"rigid_slave", "*PART\n2, 1\n", "*MAT_RIGID\n2, 7800.0\n*PART\n2, 2\n"},
                                   {"tied_twice", "P, 2, P, 1\n", "P, 2, P, 1\n*MERGE\nP, 2, P, 1\n"}};

std::string variant(std::string deck, const TieVariant& v) {
  return *v.from != 0 ? replaced(std::move(deck), v.from, v.to) : deck;
}

TEST_F(MergeRun, TiedBlocksOfMixedMeshesAndOrdersSpinWithoutStrain) {
  // A rigid rotation of two blocks tied along a non-matching interface, also
  // with either block raised to quadratic order, and with the ties made by
  // springs: the internal energy stays below 0.1 % of the kinetic energy,
  // and the total energy (the springs' share of mass included from the
  // start) stays what it was.
  const std::string base = read_text(kDecks + "merge/tie_block_spin.k");
  struct Case {
    const char* name;
    const char* order;
    const TieVariant& ties;
  } cases[] = {{"linear", "", kTieVariants[0]},
               {"quadratic_master", "*CHANGE_P-ORDER\nP, 1, 2\n", kTieVariants[0]},
               {"quadratic_slave", "*CHANGE_P-ORDER\nP, 2, 2\n", kTieVariants[0]},
               // The further nodes of cubic elements are tied by springs.
               {"cubic_slave", "*CHANGE_P-ORDER\nP, 2, 3\n", kTieVariants[0]},
               {"cubic_slave_quadratic_master", "*CHANGE_P-ORDER\nP, 1, 2\n*CHANGE_P-ORDER\nP, 2, 3\n", kTieVariants[0]},
               {"penalty", "", kTieVariants[1]},
               {"penalty_quadratic_master", "*CHANGE_P-ORDER\nP, 1, 2\n", kTieVariants[1]},
               {"rigid_slave", "", kTieVariants[2]},
               {"tied_twice", "", kTieVariants[3]}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RunResult r = run(variant(replaced(base, "*END", std::string(c.order) + "*END"), c.ties), c.name);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const auto rows = energy_rows(dir_ / c.name);
    ASSERT_GE(rows.size(), 10u);
    double worst = 0.0;
    for (const auto& row : rows) {
      worst = std::max(worst, (row[kElastic] + row[kPlastic]) / row[kKinetic]);
      EXPECT_NEAR(row.back(), rows.front().back(), 1e-3 * rows.front().back()) << "total energy at t = " << row[0];
    }
    EXPECT_LT(worst, 1e-3) << "internal energy reached " << 100 * worst << " % of the kinetic energy (limit 0.1 %)";
  }
}

// A steel block of 20 x 20 x 10 mm with a 1 mm steel sheet of 3 x 3 shells
// on its top face (flat) or of 3 x 2 shells standing on the top face along
// y = 0 (standing), the sheet tied to the block by *MERGE; every part turns
// at spin (rad/s, about the axis through (0, 0, 10 mm)) for `end` seconds.
std::string sheet_on_block(bool flat, const char* spin, const char* end, const std::string& more = "") {
  std::ostringstream o;
  o << "*UNIT_SYSTEM\nSI\n*TIME\n" << end << ", 0.6\n*OUTPUT\n1.0e-5, 2.0e-6, 0, 0\n";
  o << "*COMPONENT_BOX\n\"block\"\n1, 1, 2, 2, 1\n-0.01, -0.01, 0.0, 0.01, 0.01, 0.01\n*NODE\n";
  const int rows = flat ? 4 : 3;
  for (int j = 0; j < rows; ++j)
    for (int i = 0; i < 4; ++i) {
      const double x = -0.01 + 0.02 * i / 3.0, y = -0.01 + 0.02 * j / 3.0, z = 0.01 + 0.01 * j;
      o << 101 + 4 * j + i << ", " << x << ", " << (flat ? y : 0.0) << ", " << (flat ? 0.01 : z) << "\n";
    }
  o << "*ELEMENT_SHELL\n";
  for (int j = 0; j + 1 < rows; ++j)
    for (int i = 0; i < 3; ++i) {
      const int a = 101 + 4 * j + i;
      o << 101 + 3 * j + i << ", 2, " << a << ", " << a + 1 << ", " << a + 5 << ", " << a + 4 << "\n";
    }
  o << "*MAT_ELASTIC\n1, 7800.0, 210.0e9, 0.3\n*PART\n1, 1\n*PART\n\"sheet\"\n2, 1, 0, 0.001\n*MERGE\nP, 2, P, 1\n";
  for (int p = 1; p <= 2; ++p) o << "*INITIAL_VELOCITY\nP, " << p << ", 0.0, 0.0, 0.0, " << spin << "\n0.0, 0.0, 0.01\n";
  o << more << "*END\n";
  return o.str();
}

TEST_F(MergeRun, SheetsTiedToABlockSpinWithItWithoutStrain) {
  // A sheet lying on the block (every node tied) and a sheet standing on it
  // (its foot tied, the tied edge stiffened against turning): under a rigid
  // rotation about z and about x the internal energy stays below 0.1 % of
  // the kinetic energy and the total energy stays what it was. (The sheet
  // lying on the block once took the edge stiffening, whose lever is nil
  // there, and blew up in its first steps.)
  struct Case {
    const char* name;
    bool flat;
    const char* spin;
    const char* route;
  } cases[] = {{"flat, about z", true, "0.0, 0.0, 200.0", ""},
               {"flat, about z", true, "0.0, 0.0, 200.0", " --disable-new-parser"},
               {"flat, about x", true, "200.0, 0.0, 0.0", ""},
               {"standing, about z", false, "0.0, 0.0, 200.0", ""},
               {"standing, about x", false, "200.0, 0.0, 0.0", " --disable-new-parser"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + c.route);
    const RunResult r = run(sheet_on_block(c.flat, c.spin, "2.0e-4"), "sheet", c.route);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(read_text(dir_ / "sheet" / "korvane.info").find(c.flat ? "  Number of merged nodes      16\n"
                                                                    : "  Number of merged nodes      4\n"),
              std::string::npos);
    const auto rows = energy_rows(dir_ / "sheet");
    ASSERT_GE(rows.size(), 10u);
    double worst = 0.0;
    for (const auto& row : rows) {
      worst = std::max(worst, (row[kElastic] + row[kPlastic]) / row[kKinetic]);
      EXPECT_NEAR(row.back(), rows.front().back(), 1e-4 * rows.front().back()) << "total energy at t = " << row[0];
    }
    EXPECT_LT(worst, 1e-3) << "internal energy reached " << 100 * worst << " % of the kinetic energy (limit 0.1 %)";
  }
}

TEST_F(MergeRun, SheetStandingOnATiedFootResistsALateralPush) {
  // The standing sheet on a held block, pushed sideways at its top by 10 N:
  // its tied foot is stiffened against turning, so the top swings about a
  // static deflection of the order of the bending of a clamped strip plus
  // the turn of the foot, F H^3 / (3 D W) + F H^2 / k with k the summed
  // stiffness of the three tied edges, t^3 (0.1 E) L^2 / A each (1.7e-4 m),
  // to at most twice it and back. A hinged foot would let the sheet fall
  // over (F / m t^2 / 2 ~ 5 mm in this time).
  std::string push;
  for (int n = 109; n <= 112; ++n) push += "*LOAD_FORCE\nN, " + std::to_string(n) + ", 2, 7, 2.5, 0, 0, 0\n";
  push = "*BC_MOTION\n1\nP, 1, 7, 0, 0, 0, 0.0, 0.0\n*CURVE\n7\n0.0, 1.0\n1.0, 1.0\n" + push + "*OUTPUT_NODE\nN, 110\n";
  const RunResult r = run(sheet_on_block(false, "0.0, 0.0, 0.0", "1.0e-3", push), "push");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const double H = 0.02, W = 0.02, t = 0.001, E = 210.0e9, nu = 0.3, F = 10.0;
  const double D = E * t * t * t / (12.0 * (1.0 - nu * nu)), L = W / 3.0, A = L * 0.01;
  const double k = 3.0 * t * t * t * (0.1 * E) * L * L / A;
  const double estimate = F * H * H * H / (3.0 * D * W) + F * H * H / k;
  std::istringstream in(read_text(dir_ / "push" / "node.out"));
  double peak = 0.0, after = 1.0;
  bool past_peak = false;
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream ls(line);
    double time = 0.0, id = 0.0, x = 0.0, y = 0.0;
    ls >> time >> id >> x >> y;
    if (y > peak) peak = y;
    if (y < 0.5 * peak) past_peak = true;
    if (past_peak) after = std::min(after, y);
  }
  EXPECT_GT(peak, 0.5 * estimate) << "top deflection " << peak << " m against the static estimate " << estimate << " m";
  EXPECT_LT(peak, 2.2 * estimate) << "top deflection " << peak << " m against the static estimate " << estimate << " m";
  EXPECT_TRUE(past_peak) << "the sheet never swung back";
  EXPECT_LT(after, 0.2 * peak) << "the sheet swings back to " << after << " m";
}

TEST_F(MergeRun, EveryInterfaceNodeOfAFinerMeshIsTied) {
  // Lower block 4 x 4, upper block 6 x 6 over the same 20 mm square: all
  // 7 x 7 interface nodes of the upper block lie on the lower block's faces,
  // many of them on the line between the centres of their own face and of the
  // face they lie on, and each of them is tied.
  std::string deck = read_text(kDecks + "merge/tie_block_spin.k");
  deck = replaced(deck, "1, 1, 2, 2, 1\n", "1, 1, 4, 4, 1\n");
  deck = replaced(deck, "2, 2, 3, 3, 1\n", "2, 2, 6, 6, 1\n");
  deck = replaced(deck, "2.0e-4, 0.6", "1.0e-6, 0.6");
  ASSERT_EQ(run(deck, "finer").status, 0);
  const std::string info = read_text(dir_ / "finer" / "korvane.info");
  EXPECT_NE(info.find("  Number of merged nodes      49\n"), std::string::npos) << info.substr(info.find("[ MERGE"), 600);
}

TEST_F(MergeRun, TiedBlockPullsTheOtherAlong) {
  // Only the upper (slave) block moves, upward at 1 m/s: through the ties the
  // lower block's top is pulled along; without them it would stay at rest.
  // Constraint ties, spring ties and a rigid upper block alike.
  std::string deck = read_text(kDecks + "merge/tie_block_spin.k");
  deck = replaced(deck, "P, 1, 0.0, 0.0, 0.0, 0.0, 0.0, 200.0", "P, 1, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0");
  deck = replaced(deck, "P, 2, 0.0, 0.0, 0.0, 0.0, 0.0, 200.0", "P, 2, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0");
  deck = replaced(deck, "2.0e-4, 0.6", "2.0e-6, 0.6");
  deck = replaced(deck, "1.0e-5, 2.0e-6", "1.0e-6, 1.0e-7");
  for (const TieVariant& t : kTieVariants) {
    SCOPED_TRACE(t.name);
    const RunResult r = run(variant(deck, t), "pull");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const auto x0 = frame_vector(dir_ / "pull", 0, "Coordinate");
    int last = 0;
    while (fs::exists(frame_path(dir_ / "pull", last + 1))) ++last;
    const auto v = frame_vector(dir_ / "pull", last, "Velocity");
    ASSERT_EQ(v.size(), x0.size());
    double top_of_lower = 0.0;
    int count = 0;
    for (size_t i = 0; i < x0.size() / 3; ++i)
      if (std::abs(x0[3 * i + 2] - 0.01) < 1e-9) {
        top_of_lower += v[3 * i + 2];
        ++count;
      }
    ASSERT_GT(count, 0);
    top_of_lower /= count;
    EXPECT_GT(top_of_lower, 0.2) << "the tied interface moves up at " << top_of_lower << " m/s only";
    EXPECT_LT(top_of_lower, 1.0) << "the tied interface moves up at " << top_of_lower << " m/s";
    if (std::string(t.name) != "penalty") continue;
    // The springs' elastic energy is the interface's (energy.out column
    // "Merge interface - total energy"); with it the total holds what the
    // upper block brought (the springs start without stiffness, so nothing
    // is lost to the tie at the start), within the ringing of the steps.
    ASSERT_EQ(run(replaced(variant(deck, t), "2.0e-6, 0.6", "2.0e-5, 0.6"), "longer").status, 0);
    const auto rows = energy_rows(dir_ / "longer");
    ASSERT_GE(rows.size(), 10u);
    double interface = 0.0;
    for (const auto& row : rows) {
      interface = std::max(interface, row[kInterface]);
      EXPECT_NEAR(row.back(), rows.front().back(), 0.1 * rows.front().back()) << "total energy at t = " << row[0];
    }
    EXPECT_GT(interface, 0.05 * rows.front().back()) << "the tie springs held no energy";
  }
}

// Items of the binary info file: length, kind, id, values, length.
std::vector<std::vector<int32_t>> bnfo_items(const fs::path& file, int32_t kind, int32_t id) {
  std::ifstream in(file, std::ios::binary);
  const std::vector<char> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::vector<int32_t>> items;
  size_t at = 0;
  auto word = [&](size_t i) {
    int32_t w = 0;
    std::memcpy(&w, b.data() + i, 4);
    return w;
  };
  while (at + 12 <= b.size()) {
    const int32_t length = word(at);
    if (length < 8 || at + 8 + static_cast<size_t>(length) > b.size()) break;
    if (word(at + 4) == kind && word(at + 8) == id) {
      std::vector<int32_t> v;
      for (int32_t k = 8; k < length; k += 4) v.push_back(word(at + 4 + static_cast<size_t>(k)));
      items.push_back(v);
    }
    at += 8 + static_cast<size_t>(length);
  }
  return items;
}

TEST_F(MergeRun, InfoFileListsTheTiedNodesAndTheirFaces) {
  // The 16 interface nodes of the upper block (user ids from 19 up) are tied
  // by the one definition: item 4001 lists them and 4002 a face of the lower
  // block for each; a second definition over the same nodes (spring ties)
  // gets its own pair of items.
  const std::string base = read_text(kDecks + "merge/tie_block_spin.k");
  const std::string deck = replaced(replaced(base, "2.0e-4, 0.6", "1.0e-6, 0.6"), "P, 2, P, 1\n",
                                    "P, 2, P, 1\n*MERGE\nP, 2, P, 1\n");
  const RunResult r = run(deck, "info");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  for (int32_t id : {1, 2}) {
    SCOPED_TRACE(id);
    const auto nodes = bnfo_items(dir_ / "info" / "korvane.bnfo", 4001, id);
    const auto faces = bnfo_items(dir_ / "info" / "korvane.bnfo", 4002, id);
    ASSERT_EQ(nodes.size(), 1u);
    ASSERT_EQ(faces.size(), 1u);
    ASSERT_EQ(nodes[0].size(), 16u);
    ASSERT_EQ(faces[0].size(), 16u);
    for (size_t k = 0; k < 16; ++k) {
      EXPECT_GE(nodes[0][k], 19) << "node " << nodes[0][k] << " is not of the upper block";
      EXPECT_GT(faces[0][k], 0);
      if (k > 0) {
        EXPECT_GT(nodes[0][k], nodes[0][k - 1]) << "nodes in order";
      }
    }
  }
  EXPECT_TRUE(bnfo_items(dir_ / "info" / "korvane.bnfo", 4001, 3).empty()) << "no node-to-face ties";
}

TEST_F(MergeRun, NodeSetAndNodeToFaceTiesTakeTheSplitCopiesOfTheirNodes) {
  // The split-capable block of tie_split_crack.k tied by its top nodes to the
  // two cubes above: a node set of the six top nodes ties the copies of the
  // two over the crack line (31 and 32) with them, as the block's part does,
  // and so does a node-to-face record.
  std::string base = replaced(read_text(kDecks + "merge/tie_split_crack.k"), "2.0e-5, 0.1", "1.0e-6, 0.1");
  base = replaced(base, "*MERGE\n", "*SET_NODE\n30\n7, 8, 9, 10, 11, 12\n*MERGE\n");
  for (const char* slave : {"NS, 30", "PS, 20"}) {
    SCOPED_TRACE(slave);
    const RunResult r = run(replaced(base, "PS, 10, PS, 20, 0.0, 1", std::string(slave) + ", PS, 10, 0.0, 1"), "copies");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const auto nodes = bnfo_items(dir_ / "copies" / "korvane.bnfo", 4001, 1);
    ASSERT_EQ(nodes.size(), 1u);
    std::vector<int32_t> tied(nodes[0].begin(), nodes[0].end());
    std::sort(tied.begin(), tied.end());
    EXPECT_EQ(tied, (std::vector<int32_t>{7, 8, 9, 10, 11, 12, 31, 32}));
  }
  // A node-to-face record of node 8 on the top left cube's bottom face ties
  // its copy 31 with it.
  const RunResult r = run(replaced(base, "*MERGE\n\"glued\"\nPS, 10, PS, 20, 0.0, 1\n",
                                   "*MERGE_NODE_TO_FACE\n8, 13, 14, 15, 16\n"),
                          "copies");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const auto nodes = bnfo_items(dir_ / "copies" / "korvane.bnfo", 4001, 1);
  ASSERT_EQ(nodes.size(), 1u) << r.out;
  std::vector<int32_t> tied(nodes[0].begin(), nodes[0].end());
  std::sort(tied.begin(), tied.end());
  EXPECT_EQ(tied, (std::vector<int32_t>{8, 31}));
}

TEST_F(MergeRun, BlocksTiedBothWaysKeepOneTiePerPair) {
  // The two blocks tied both ways: where a node's masters are tied back to
  // it, the node on the larger face lets go. With the 3 x 3 upper mesh on
  // the 2 x 2 lower one every lower interface node lets go (item 4001 of
  // definition 2 is empty) and the 16 upper ones stay tied; with matching
  // 2 x 2 meshes the faces are alike and one node of each of the 9
  // coincident pairs stays tied. Either way the spinning blocks take up no
  // strain, and the rising upper block pulls the lower one along.
  const std::string base =
      replaced(replaced(read_text(kDecks + "merge/tie_block_spin.k"), "P, 2, P, 1\n", "P, 2, P, 1\n*MERGE\nP, 1, P, 2\n"),
               "2.0e-4, 0.6", "1.0e-4, 0.6");
  struct Case {
    const char* name;
    std::string deck;
    size_t upper, lower;
  } cases[] = {{"finer upper mesh", base, 16, 0},
               {"matching meshes", replaced(base, "2, 2, 3, 3, 1\n", "2, 2, 2, 2, 1\n"), 0, 9}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RunResult r = run(c.deck, "both");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    size_t tied[2] = {0, 0};
    for (int32_t id : {1, 2}) {
      const auto nodes = bnfo_items(dir_ / "both" / "korvane.bnfo", 4001, id);
      tied[id - 1] = nodes.empty() ? 0 : nodes[0].size();
    }
    EXPECT_EQ(tied[0], c.upper) << "tied nodes of the upper block";
    EXPECT_EQ(tied[1], c.lower) << "tied nodes of the lower block";
    // merge.out begins with the table of the definitions and their total.
    std::string row1 = "#%Slave P2 - Master P1 (1)", row2 = "#%Slave P1 - Master P2 (2)", total = "#%TOTAL";
    row1.resize(82, ' ');
    row2.resize(82, ' ');
    total.resize(82, ' ');
    EXPECT_NE(read_text(dir_ / "both" / "merge.out")
                  .find(row1 + "         1\n" + row2 + "         2\n" + total + "         0\n#\n"),
              std::string::npos)
        << read_text(dir_ / "both" / "merge.out").substr(0, 800);
    const auto rows = energy_rows(dir_ / "both");
    ASSERT_GE(rows.size(), 10u);
    double worst = 0.0;
    for (const auto& row : rows) worst = std::max(worst, (row[kElastic] + row[kPlastic]) / row[kKinetic]);
    EXPECT_LT(worst, 1e-3) << "internal energy reached " << 100 * worst << " % of the kinetic energy";
    std::string pull = replaced(c.deck, "P, 1, 0.0, 0.0, 0.0, 0.0, 0.0, 200.0", "P, 1, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0");
    pull = replaced(pull, "P, 2, 0.0, 0.0, 0.0, 0.0, 0.0, 200.0", "P, 2, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0");
    pull = replaced(replaced(pull, "1.0e-4, 0.6", "2.0e-6, 0.6"), "1.0e-5, 2.0e-6", "1.0e-6, 1.0e-7");
    ASSERT_EQ(run(pull, "pull").status, 0);
    const auto x0 = frame_vector(dir_ / "pull", 0, "Coordinate");
    int last = 0;
    while (fs::exists(frame_path(dir_ / "pull", last + 1))) ++last;
    const auto v = frame_vector(dir_ / "pull", last, "Velocity");
    ASSERT_EQ(v.size(), x0.size());
    double top = 0.0;
    int count = 0;
    for (size_t i = 0; i < x0.size() / 3; ++i)
      if (std::abs(x0[3 * i + 2] - 0.01) < 1e-9) top += v[3 * i + 2], ++count;
    ASSERT_GT(count, 0);
    EXPECT_GT(top / count, 0.2) << "the interface moves up at " << top / count << " m/s only";
  }
}

// The bar of the wave test in two pieces of 25 hexahedra each, joined at
// x = 100 mm by their merged coincident nodes: the left piece quadratic, the
// right one of the given order.
std::string bar_of_orders(int right_order) {
  return "*UNIT_SYSTEM\nSI\n*TIME\n6.0e-5, 0.6\n*OUTPUT\n5.0e-7, 5.0e-7, 0, 0\n*MAT_ELASTIC\n1, 7800.0, 210.0e9, 0.0\n"
         "*PART\n1, 1\n*PART\n2, 1\n*COMPONENT_BOX\n\"left\"\n1, 1, 25, 1, 1\n0.0, 0.0, 0.0, 0.1, 0.002, 0.002\n"
         "*COMPONENT_BOX\n\"right\"\n2, 2, 25, 1, 1\n0.1, 0.0, 0.0, 0.2, 0.002, 0.002\n"
         "*MERGE_DUPLICATED_NODES\nP, 2, P, 1, 1.0e-6, 0\n*GEOMETRY_BOX\n3\n-0.0001, -0.001, -0.001, 0.0001, 0.003, 0.003\n"
         "*CURVE\n7\n0.0, 1.0\n1.0, 1.0\n*BC_MOTION\n1\nG, 3, 0, 0, 0, 0, 0.0, 0.0\n1, 1, 7, 1.0, 0\n"
         "*CHANGE_P-ORDER\nP, 1, 2\n*CHANGE_P-ORDER\nP, 2, " +
         std::to_string(right_order) + "\n*END\n";
}

TEST_F(MergeRun, OrderTiesCarryTheWaveFromQuadraticIntoCubicElements) {
  // Quadratic and cubic elements keep faces of their own where they meet:
  // the cubic face's twelve further nodes are tied to the quadratic face
  // (the refined-region merge, item 4001 of definition 1), and the wave
  // crosses into the cubic piece as into a quadratic one: arrival at
  // x = 160 mm within 2 %, particle velocity behind the front within 3 %,
  // and the energy put in found as internal and kinetic energy within 1 %.
  // The two pieces spinning as one body take up no strain.
  ASSERT_EQ(run(bar_of_orders(2), "quadratic").status, 0);
  const Front quadratic = front_at(dir_ / "quadratic", 0.16);
  ASSERT_GT(quadratic.arrival, 0.0);
  const RunResult r = run(bar_of_orders(3), "cubic");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const auto tied = bnfo_items(dir_ / "cubic" / "korvane.bnfo", 4001, 1);
  ASSERT_EQ(tied.size(), 1u);
  EXPECT_EQ(tied[0].size(), 12u) << "the cubic face's further nodes";
  const Front cubic = front_at(dir_ / "cubic", 0.16);
  ASSERT_GT(cubic.arrival, 0.0) << "the front never crossed into the cubic piece";
  EXPECT_NEAR(cubic.arrival, quadratic.arrival, 0.02 * quadratic.arrival);
  EXPECT_NEAR(cubic.amplitude, quadratic.amplitude, 0.03 * quadratic.amplitude);
  const auto rows = energy_rows(dir_ / "cubic");
  ASSERT_FALSE(rows.empty());
  const auto& last = rows.back();
  const double held = last[kElastic] + last[kPlastic] + last[kKinetic] + last[kInterface], work = last[kWork];
  EXPECT_NEAR(held, work, 0.01 * work) << "internal + kinetic " << held << " J against the work " << work << " J";
  // Spinning about the bar's axis, the driven end let go.
  std::string spin = bar_of_orders(3);
  spin = replaced(spin, "*BC_MOTION\n1\nG, 3, 0, 0, 0, 0, 0.0, 0.0\n1, 1, 7, 1.0, 0\n", "");
  spin = replaced(spin, "*END", "*INITIAL_VELOCITY\nP, 1, 0.0, 0.0, 0.0, 2000.0, 0.0, 0.0\n0.0, 0.001, 0.001\n"
                                "*INITIAL_VELOCITY\nP, 2, 0.0, 0.0, 0.0, 2000.0, 0.0, 0.0\n0.0, 0.001, 0.001\n*END");
  ASSERT_EQ(run(spin, "spin").status, 0);
  const auto turning = energy_rows(dir_ / "spin");
  ASSERT_GE(turning.size(), 10u);
  double worst = 0.0;
  for (const auto& row : turning) worst = std::max(worst, (row[kElastic] + row[kPlastic]) / row[kKinetic]);
  EXPECT_LT(worst, 1e-3) << "internal energy reached " << 100 * worst << " % of the kinetic energy";
}

TEST_F(MergeRun, NodeToFaceRecordsCarryThePushIntoTheLowerCube) {
  // Nodes 9-12 tied to the face 5-6-7-8 follow it while the lower cube is
  // compressed; the lower cube stores the energy of the same stack in one mesh.
  const std::string deck = read_text(kDecks + "merge/node_to_face.k");
  for (const char* route : {"", " --disable-new-parser"}) {
    SCOPED_TRACE(std::string("route:") + route);
    const RunResult r = run(deck, "tied", route);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(read_text(dir_ / "tied" / "korvane.info")
                  .find("  TITLE                       automatic merge\n  Number of merged nodes      4\n"),
              std::string::npos);
    const auto x0 = frame_vector(dir_ / "tied", 0, "Coordinate");
    ASSERT_EQ(x0.size(), 48u);
    int last = 0;
    while (fs::exists(frame_path(dir_ / "tied", last + 1))) ++last;
    const auto x = frame_vector(dir_ / "tied", last, "Coordinate");
    ASSERT_EQ(x.size(), 48u);
    EXPECT_LT(x[3 * 4 + 2] - x0[3 * 4 + 2], -2e-6) << "node 5 of the lower cube hardly moved";
    for (int k = 0; k < 4; ++k) {
      const double gap0 = x0[3 * (8 + k) + 2] - x0[3 * (4 + k) + 2], gap = x[3 * (8 + k) + 2] - x[3 * (4 + k) + 2];
      EXPECT_NEAR(gap, gap0, 1e-9) << "node " << 9 + k << " left its place over node " << 5 + k;
    }
  }
  std::string one = replaced(deck, "2, 2, 9, 10, 11, 12, 13", "2, 2, 5, 6, 7, 8, 13");
  one = replaced(one, "*MERGE_NODE_TO_FACE\n9, 5, 6, 7, 8\n10, 5, 6, 7, 8\n11, 5, 6, 7, 8\n12, 5, 6, 7, 8\n", "");
  ASSERT_EQ(run(one, "one").status, 0);
  const double e_tied = energy_rows(dir_ / "tied").back()[kElastic];
  const double e_one = energy_rows(dir_ / "one").back()[kElastic];
  EXPECT_NEAR(e_tied, e_one, 0.05 * e_one) << "elastic energy of the tied stack " << e_tied << " J against " << e_one
                                           << " J in one mesh (limit 5 %)";
}

TEST_F(MergeRun, NodeReleasedFromATieCycleIsHeldByASpring) {
  // The upper cube shifted by half a side: node 9 is tied to the lower
  // cube's top face and node 7 (the lower cube's corner under the middle of
  // the upper cube) to the upper cube's bottom face, each the master of the
  // other. The set-up releases node 7 from the cycle and a spring holds it
  // to its point on the upper face: pushed down, the upper face takes node 7
  // along (untied, the face would pass through it by the whole push).
  std::string deck = read_text(kDecks + "merge/node_to_face.k");
  const char* upper[8][2] = {{"9, 0.0, 0.0, 0.01", "9, 0.005, 0.005, 0.01"},
                             {"10, 0.01, 0.0, 0.01", "10, 0.015, 0.005, 0.01"},
                             {"11, 0.01, 0.01, 0.01", "11, 0.015, 0.015, 0.01"},
                             {"12, 0.0, 0.01, 0.01002", "12, 0.005, 0.015, 0.01"},
                             {"13, 0.0, 0.0, 0.02", "13, 0.005, 0.005, 0.02"},
                             {"14, 0.01, 0.0, 0.02", "14, 0.015, 0.005, 0.02"},
                             {"15, 0.01, 0.01, 0.02", "15, 0.015, 0.015, 0.02"},
                             {"16, 0.0, 0.01, 0.02", "16, 0.005, 0.015, 0.02"}};
  for (const auto& u : upper) deck = replaced(deck, std::string(u[0]) + "\n", std::string(u[1]) + "\n");
  deck = replaced(deck, "9, 5, 6, 7, 8\n10, 5, 6, 7, 8\n11, 5, 6, 7, 8\n12, 5, 6, 7, 8\n", "9, 5, 6, 7, 8\n7, 9, 10, 11, 12\n");
  for (const char* route : {"", " --disable-new-parser"}) {
    SCOPED_TRACE(std::string("route:") + route);
    const RunResult r = run(deck, "cycle", route);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const auto x0 = frame_vector(dir_ / "cycle", 0, "Coordinate");
    int last = 0;
    while (fs::exists(frame_path(dir_ / "cycle", last + 1))) ++last;
    const auto x = frame_vector(dir_ / "cycle", last, "Coordinate");
    ASSERT_EQ(x.size(), 48u);
    // Node 7 lies under the middle of face 9-10-11-12.
    double face = 0.0;
    for (int k = 8; k < 12; ++k) face += 0.25 * (x[3 * k + 2] - x0[3 * k + 2]);
    const double node = x[3 * 6 + 2] - x0[3 * 6 + 2];
    ASSERT_LT(face, -1e-5) << "the upper face hardly moved";
    EXPECT_LT(std::abs(node - face), 0.4 * std::abs(face))
        << "node 7 moved " << node << " m, the face point over it " << face << " m";
  }
}

TEST_F(MergeRun, RelocationDeckListsTheOffsetOfEveryTiedNode) {
  // The upper block lifted 10 micrometres off the lower one: each of its 16
  // interface nodes is tied and moved -1e-5 in z by the relocation deck.
  std::string deck = read_text(kDecks + "merge/tie_block_spin.k");
  deck = replaced(deck, "-0.01, -0.01, 0.01, 0.01, 0.01, 0.02", "-0.01, -0.01, 0.01001, 0.01, 0.01, 0.02");
  deck = replaced(deck, "2.0e-4, 0.6", "1.0e-6, 0.6");
  const RunResult r = run(deck, "lifted");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  std::istringstream in(read_text(dir_ / "lifted" / "_node_merge_project.k"));
  std::vector<std::string> lines;
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines.front(), "*RELOCATE_NODE");
  EXPECT_EQ(lines.back(), "*END");
  EXPECT_EQ(lines.size(), 18u) << "one line per tied node";
  for (size_t k = 1; k + 1 < lines.size(); ++k) {
    // "(i10,a2,e10.3,a2,e10.3,a2,e10.3)"; the points are found along the
    // master node normals, which lean outward at the block's edges, so the
    // offsets across the face are small but not zero (under a third of the gap
    // at the corners, where the normals lean most).
    ASSERT_EQ(lines[k].size(), 46u) << lines[k];
    EXPECT_EQ(lines[k].substr(10, 2), ", ");
    EXPECT_LE(std::abs(std::stod(lines[k].substr(12, 10))), 3e-6) << lines[k];
    EXPECT_LE(std::abs(std::stod(lines[k].substr(24, 10))), 3e-6) << lines[k];
    EXPECT_EQ(lines[k].substr(34), ", -0.100E-04") << lines[k];
  }
}

// The two blocks written out as nodes and elements, the upper one's bottom
// at z = 1.4e-45 (the least single-precision number, as an export writes a
// 0 it kept in single precision) over the lower one's top at z = 0: the
// gap is below the least magnitude a deck's real field keeps.
std::string denormal_gap_deck() {
  std::ostringstream d;
  d << "*UNIT_SYSTEM\nSI\n*TIME\n1.0e-6, 0.6\n*NODE\n";
  std::ostringstream elements;
  auto block = [&](int node, int element, int part, int n, const char* z0, const char* z1) {
    for (int k = 0; k < 2; ++k)
      for (int j = 0; j <= n; ++j)
        for (int i = 0; i <= n; ++i)
          d << node + i + (n + 1) * (j + (n + 1) * k) << ", " << -0.01 + 0.02 * i / n << ", " << -0.01 + 0.02 * j / n
            << ", " << (k == 0 ? z0 : z1) << "\n";
    auto id = [&](int i, int j, int k) { return node + i + (n + 1) * (j + (n + 1) * k); };
    for (int j = 0; j < n; ++j)
      for (int i = 0; i < n; ++i)
        elements << element++ << ", " << part << ", " << id(i, j, 0) << ", " << id(i + 1, j, 0) << ", "
                 << id(i + 1, j + 1, 0) << ", " << id(i, j + 1, 0) << ", " << id(i, j, 1) << ", " << id(i + 1, j, 1)
                 << ", " << id(i + 1, j + 1, 1) << ", " << id(i, j + 1, 1) << "\n";
  };
  block(1, 1, 1, 2, "-0.01", "0.0");
  block(101, 11, 2, 3, "1.4e-45", "0.01");
  d << "*ELEMENT_SOLID\n" << elements.str()
    << "*MAT_ELASTIC\n1, 7800.0, 210.0e9, 0.3\n*PART\n1, 1\n*PART\n2, 1\n*MERGE\nP, 2, P, 1\n";
  return d.str();
}

// The relocation lines of a deck: node id and offset.
std::vector<std::vector<double>> relocations(const std::string& text) {
  std::vector<std::vector<double>> rows;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) {
    if (l.empty() || l[0] == '*') continue;
    std::vector<double> row;
    std::istringstream fields(l);
    for (std::string f; std::getline(fields, f, ',');) row.push_back(std::stod(f));
    rows.push_back(row);
  }
  return rows;
}

// A relocation deck read back by a later run on both routes: offsets below
// what a real field keeps are written as 0 (the 1.4e-45 gap stopped the
// later run at its field with 15750), the others as they are, and the later
// run, whose own search finds the same offsets, writes the same lines.
TEST_F(MergeRun, RelocationDeckOfAGapBelowTheLeastRealReadsBack) {
  for (const char* route : {"", " --disable-new-parser"}) {
    SCOPED_TRACE(std::string("route:") + route);
    RunResult r = run(denormal_gap_deck() + "*END\n", "gap", route);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const std::string written = read_text(dir_ / "gap" / "_node_merge_project.k");
    const auto first = relocations(written);
    ASSERT_EQ(first.size(), 16u) << "each node of the upper block's bottom\n" << written;
    for (const auto& row : first) {
      ASSERT_EQ(row.size(), 4u);
      EXPECT_EQ(row[3], 0.0) << "the 1.4e-45 gap, written as 0, of node " << row[0];
      for (int d = 1; d <= 3; ++d)
        EXPECT_TRUE(row[d] == 0.0 || std::fabs(row[d]) >= 1.1754943508222875e-38) << "node " << row[0];
    }
    fs::copy_file(dir_ / "gap" / "_node_merge_project.k", dir_ / "relocated.k", fs::copy_options::overwrite_existing);
    r = run(denormal_gap_deck() + "*INCLUDE\nrelocated.k\n*END\n", "again", route);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const auto second = relocations(read_text(dir_ / "again" / "_node_merge_project.k"));
    ASSERT_EQ(second.size(), first.size());
    for (size_t k = 0; k < first.size(); ++k) {
      EXPECT_EQ(second[k][0], first[k][0]);
      for (int d = 1; d <= 3; ++d) EXPECT_NEAR(second[k][d], first[k][d], 1e-15) << "node " << first[k][0];
    }
  }
}

TEST_F(MergeRun, BadMergeCommandsStopAtTheirField) {
  const std::string base = read_text(kDecks + "merge/tie_block_spin.k");
  const std::string merge = "*MERGE\nP, 2, P, 1\n";
  struct Case {
    const char* what;
    std::string text;
    std::string message;
  } cases[] = {
      {"undefined slave part", "*MERGE\nP, 9, P, 1\n", "at line 26,2 in file deck.k\n Invalid part ID"},
      {"undefined master set", "*MERGE\nP, 2, PS, 4\n", "at line 26,4 in file deck.k\n Invalid part set ID"},
      {"negative tolerance", "*MERGE\nP, 2, P, 1, -1.0\n",
       "at line 26,5 in file deck.k\n Negative tolerance in merge command with ID"},
      {"failure id without failure command", "*MERGE\n\"glued\"\nP, 2, P, 1, 0.0, 5\n",
       "at line 27,6 in file deck.k\n Invalid failure ID"},
      {"nodes tied to particles", "*MERGE\nP, 2, SPH, 1\n", "at line 26,3 in file deck.k\n Nodes tied to particles are not available"},
      {"particles without a particle domain", "*MERGE\nSPH, 2, P, 1\n", "at line 26,2 in file deck.k\n Invalid sub-domain ID"},
      {"undefined corner", "*MERGE_NODE_TO_FACE\n1, 2, 3, 4, 999\n",
       "*MERGE_NODE_TO_FACE at line 26,5 in file deck.k\n Invalid node ID"},
      {"undefined corner in a third record", "*MERGE_NODE_TO_FACE\n1, 2, 3, 4, 5\n6, 2, 3, 4, 5\n7, 2, 3, 4, 999\n",
       "*MERGE_NODE_TO_FACE at line 28,5 in file deck.k\n Invalid node ID"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const char* route : {"", " --disable-new-parser"}) {
      SCOPED_TRACE(std::string("route:") + route);
      const RunResult r = run(replaced(base, merge, c.text), "deck", route);
      EXPECT_EQ(r.status, 1) << r.out;
      EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
    }
  }
}

namespace {

// Times of the "Releasing merged node" lines of a run's screen text.
std::vector<double> release_times(const std::string& out) {
  std::vector<double> t;
  const std::string key = "Releasing merged node ";
  for (size_t at = out.find(key); at != std::string::npos; at = out.find(key, at + 1)) {
    const size_t time = out.find(" at time ", at);
    if (time != std::string::npos) t.push_back(std::stod(out.substr(time + 9, 11)));
  }
  return t;
}

}  // namespace

TEST_F(MergeRun, ForceFailureReleasesTheTiesAtTheFailureForce) {
  // The interface carries 4 N per microsecond; with a tensile failure force
  // Nf all four ties let go together at Nf / (4 kN/ms), and the pulled cube
  // then leaves the held one. A higher failure force is never reached.
  const std::string base = read_text(kDecks + "merge/tie_failure.k");
  struct Case {
    const char* nf;
    double release;  // 0: none in the run
  } cases[] = {{"1000.0", 0.25e-3}, {"600.0", 0.15e-3}, {"5000.0", 0.0}};
  for (const Case& c : cases) {
    for (const char* route : {"", " --disable-new-parser"}) {
      SCOPED_TRACE(std::string(c.nf) + " N, route:" + route);
      const RunResult r = run(replaced(base, "1, 1000.0, 0.0", std::string("1, ") + c.nf + ", 0.0"), "fail", route);
      ASSERT_EQ(r.status, 0) << r.out << r.err;
      const std::string info = read_text(dir_ / "fail" / "korvane.info");
      EXPECT_NE(info.find("[ MERGE DEFINITIONS ]\n\n  COMMAND ID                  1\n  TITLE                       glued\n"),
                std::string::npos)
          << info;
      EXPECT_NE(info.find("\n  Number of merged nodes      4\n  Failure ID                  1\n"
                          "  Failure type                force\n"),
                std::string::npos)
          << info;
      const std::vector<double> t = release_times(r.out);
      if (c.release == 0.0) {
        EXPECT_TRUE(t.empty()) << r.out;
        continue;
      }
      ASSERT_EQ(t.size(), 4u) << "one release line per tied node\n" << r.out;
      for (double ti : t) {
        EXPECT_EQ(ti, t[0]) << "the ties of one definition let go in the same step";
        // The time is printed with three digits; the step is 0.7 microseconds.
        EXPECT_NEAR(ti, c.release, 0.01 * c.release) << "released at " << ti << " s, expected Nf / (4 kN/ms) = "
                                                      << c.release << " s";
      }
      int last = 0;
      while (fs::exists(frame_path(dir_ / "fail", last + 1))) ++last;
      const auto x = frame_vector(dir_ / "fail", last, "Coordinate");
      ASSERT_EQ(x.size(), 48u);
      EXPECT_GT(x[3 * 8 + 2] - x[3 * 4 + 2], 1e-6) << "node 9 did not leave node 5 after the release";
      // merge.out: the interface force of the definition follows the load
      // (4 N per microsecond) until the release; the rows give the previous
      // step's sums, and the loaded cubes ring by some 10 N about the load.
      std::istringstream in(read_text(dir_ / "fail" / "merge.out"));
      int rows = 0;
      for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream ls(line);
        double time = 0.0, id = 0.0, fx = 0.0, fy = 0.0, fz = 0.0, force = 0.0;
        ls >> time >> id >> fx >> fy >> fz >> force;
        ++rows;
        EXPECT_EQ(id, 1.0) << line;
        if (time > 0.5 * c.release && time < 0.95 * c.release) {
          EXPECT_NEAR(force, 4.0e6 * time, 0.05 * 4.0e6 * time) << "interface force at t = " << time << " s: " << line;
        }
      }
      EXPECT_GT(rows, 10) << "merge.out rows";
    }
  }
}

TEST_F(MergeRun, BoltFailureReleasesTheThreadAtItsFailureForce) {
  // A square bolt tied to its hole on four sides: the axis found from the
  // tie normals is the bolt's, so an axial pull of 4 kN/ms lets the thread
  // go at Nf / (4 kN/ms); pulled at 45 degrees (4 kN/ms along and across the
  // axis) it lets go where (N/Nf)^2 + (S/Sf)^2 reaches 1. Spring (penalty)
  // ties let go together at the same force. Both routes; the echo names the
  // failure.
  const std::string base = read_text(kDecks + "merge/tie_bolt.k");
  auto inclined = [](std::string deck) {
    for (const char* node : {"57", "58", "59", "60"})
      deck = replaced(deck, std::string("N, ") + node + ", 3, 7, 1000.0, 0, 0, 0\n",
                      std::string("N, ") + node + ", 3, 7, 1000.0, 0, 0, 0\n*LOAD_FORCE\nN, " + node +
                          ", 1, 7, 1000.0, 0, 0, 0\n");
    return replaced(deck, "1, 1000.0, 0.0, 2.0, 2.0", "1, 1500.0, 1000.0, 2.0, 2.0");
  };
  struct Case {
    const char* name;
    std::string deck;
    const char* route;
    double release;
  } cases[] = {
      {"axial", base, "", 0.25e-3},
      {"axial", base, " --disable-new-parser", 0.25e-3},
      // 4e6 t sqrt(1/1500^2 + 1/1000^2) = 1
      {"inclined", inclined(base), "", 1.0 / (4.0e6 * std::sqrt(1.0 / 2.25e6 + 1.0e-6))},
      {"axial springs", replaced(base, "P, 2, P, 1, 0.0, 1\n", "P, 2, P, 1, 0.0, 1, 0, 1\n"), "", 0.25e-3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + c.route);
    const RunResult r = run(c.deck, "bolt", c.route);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(read_text(dir_ / "bolt" / "korvane.info")
                  .find("  Failure ID                  1\n  Failure type                blind hole bolt\n"
                        "  Tensile failure force       "),
              std::string::npos)
        << read_text(dir_ / "bolt" / "korvane.info");
    const std::vector<double> t = release_times(r.out);
    ASSERT_EQ(t.size(), 12u) << "one release line per tied node of the bolt\n" << r.out;
    for (double ti : t) {
      EXPECT_EQ(ti, t[0]) << "the ties of one definition let go in the same step";
      EXPECT_NEAR(ti, c.release, 0.01 * c.release) << "released at " << ti << " s, expected " << c.release << " s";
    }
    int last = 0;
    while (fs::exists(frame_path(dir_ / "bolt", last + 1))) ++last;
    const auto x0 = frame_vector(dir_ / "bolt", 0, "Coordinate"), x = frame_vector(dir_ / "bolt", last, "Coordinate");
    ASSERT_EQ(x.size(), 180u);
    // Node 57 (the bolt's top corner) against node 41 of the block it
    // started on: the bolt has left the hole.
    EXPECT_GT((x[3 * 56 + 2] - x0[3 * 56 + 2]) - (x[3 * 40 + 2] - x0[3 * 40 + 2]), 1e-6) << "the bolt stayed put";
  }
}

TEST_F(MergeRun, CohesiveTiesTakeTheirFractureEnergyAsTheyPart) {
  // The 1 kN interface (10 MPa on 100 mm2) lets go when the load passes
  // 1 kN (15.6 microseconds quasi-statically; the ringing cubes reach it a
  // little sooner); the separating ties then pull on the leaving cube until
  // the critical opening and take A GI = 0.05 J, which the energy balance
  // must see as work done by their forces. Both law shapes; both routes.
  // The law with a shape first loads the released ties elastically, and
  // that energy is booked only as they soften: its balance is checked once
  // the interface has parted. Spring (penalty) ties soften in their springs
  // (no release line) and take the same energy; their stiffness follows the
  // step, so their balance is looser.
  const std::string base = read_text(kDecks + "merge/tie_cohesive.k");
  struct Case {
    const char* law;
    const char* route;
    bool elastic_stage;
    bool springs;
  } cases[] = {{"0.0, 0.0", "", false, false},
               {"0.0, 0.0", " --disable-new-parser", false, false},
               {"0.0, 0.5", "", true, false},
               {"0.0, 0.0", "", false, true}};
  constexpr double kGa = 1.0e-4 * 500.0;
  constexpr size_t kFracture = 5;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("reference length, shape: ") + c.law + c.route + (c.springs ? " springs" : ""));
    std::string deck = replaced(base, "500.0, 500.0, 0.0, 0.0", std::string("500.0, 500.0, ") + c.law);
    if (c.springs) deck = replaced(deck, "P, 2, P, 1, 0.0, 1\n", "P, 2, P, 1, 0.0, 1, 0, 1\n");
    const RunResult r = run(deck, "cohesive", c.route);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const std::vector<double> t = release_times(r.out);
    ASSERT_EQ(t.size(), c.springs ? 0u : 4u) << r.out;
    for (double ti : t) EXPECT_NEAR(ti, 15.6e-6, 0.1 * 15.6e-6) << "released at " << ti << " s";
    const std::string info = read_text(dir_ / "cohesive" / "korvane.info");
    EXPECT_NE(info.find("  Failure type                cohesive\n  sig_fail"), std::string::npos) << info;
    // merge.out: the whole interface delaminated, with its fracture energy.
    std::istringstream in(read_text(dir_ / "cohesive" / "merge.out"));
    std::vector<double> last;
    for (std::string line; std::getline(in, line);) {
      if (line.empty() || line[0] == '#') continue;
      std::istringstream ls(line);
      last.clear();
      for (double v; ls >> v;) last.push_back(v);
    }
    ASSERT_EQ(last.size(), 12u);
    EXPECT_NEAR(last[6], 1.0e-4, 1e-9) << "delaminated area";
    EXPECT_NEAR(last[7], kGa, 0.02 * kGa) << "delamination energy against A GI";
    // energy.out: the dissipated fracture energy, and the balance holds with
    // it through the separation.
    const auto rows = energy_rows(dir_ / "cohesive");
    ASSERT_GE(rows.size(), 10u);
    EXPECT_NEAR(rows.back()[kFracture], kGa, 0.02 * kGa) << "fracture energy column";
    for (const auto& row : rows) {
      if (row[kWork] < 0.01 || (c.elastic_stage && row[kFracture] < 0.99 * kGa)) continue;
      const double held = row[kElastic] + row[kKinetic] + row[kFracture] + row[kInterface];
      EXPECT_NEAR(held, row[kWork], (c.springs ? 0.03 : 0.015) * row[kWork] + 0.02 * kGa)
          << "at t = " << row[0] << " s the energies hold " << held << " J against the work " << row[kWork] << " J";
    }
    int frame = 0;
    while (fs::exists(frame_path(dir_ / "cohesive", frame + 1))) ++frame;
    const auto x = frame_vector(dir_ / "cohesive", frame, "Coordinate");
    ASSERT_EQ(x.size(), 48u);
    EXPECT_GT(x[3 * 8 + 2] - x[3 * 4 + 2], 1.0e-4) << "node 9 did not leave node 5 past the critical opening";
  }
}

TEST_F(MergeRun, TiesNextToSplitCornersLetGoAsTheCrackPassesThroughTheInterface) {
  // The split block of tie_split_crack.k with its two top cubes. With the
  // split check (sixth value 1) the ties of the four top nodes over the crack
  // line let go in the step the block cracks, the others hold, and each top
  // cube leaves with its half, untorn; the energy balance keeps within the
  // band of the same block that cannot crack. Without it (sixth value 0) no
  // tie lets go: the ties over the crack line follow the copies of their own
  // side. Both routes.
  const std::string base = read_text(kDecks + "merge/tie_split_crack.k");
  struct Case {
    const char* name;
    const char* route;
    bool check;
  } cases[] = {{"split check", "", true}, {"split check", " --disable-new-parser", true}, {"no split check", "", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + c.route);
    const std::string deck =
        c.check ? base : replaced(base, "2.0e8, 2.0e8, 50.0, 50.0, 0.0, 1.0", "2.0e8, 2.0e8, 50.0, 50.0, 0.0, 0.0");
    const RunResult r = run(deck, "crack", c.route);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    // Released nodes and times.
    std::vector<int> nodes;
    const std::string key = "Releasing merged node ";
    for (size_t at = r.out.find(key); at != std::string::npos; at = r.out.find(key, at + 1))
      nodes.push_back(std::stoi(r.out.substr(at + key.size(), 8)));
    std::sort(nodes.begin(), nodes.end());
    const std::vector<double> t = release_times(r.out);
    if (c.check) {
      EXPECT_EQ(nodes, (std::vector<int>{14, 15, 21, 24})) << r.out;
      for (double ti : t) EXPECT_EQ(ti, t[0]) << "the ties over the crack line let go in one step";
      ASSERT_FALSE(t.empty());
      // The middle plane of the block starts at rest (the mean of its
      // halves' velocities, as without node splitting): the tension there
      // passes the 10 MPa strength in the second step (0.55 us).
      EXPECT_LT(t[0], 1.0e-6) << "released at " << t[0] << " s, the block cracks in its first steps";
    } else {
      EXPECT_TRUE(nodes.empty()) << r.out;
    }
    int last = 0;
    while (fs::exists(frame_path(dir_ / "crack", last + 1))) ++last;
    const auto x0 = frame_vector(dir_ / "crack", 0, "Coordinate"), x = frame_vector(dir_ / "crack", last, "Coordinate");
    ASSERT_GE(x.size(), 3u * 28u);
    auto u = [&](int node) { return x[3 * (node - 1)] - x0[3 * (node - 1)]; };
    // The halves part: 25 micrometres in 20 microseconds.
    const double opening = u(9) - u(7);
    EXPECT_GT(opening, 2.0e-5) << "the block did not crack";
    // Width of each top cube against its bottom's: a cube tied across the
    // crack is stretched by a share of the opening.
    const double left = u(14) - u(13), right = u(22) - u(21);
    EXPECT_LT(std::abs(left), 0.1 * opening) << "top left cube stretched by " << left << " m";
    EXPECT_LT(std::abs(right), 0.1 * opening) << "top right cube stretched by " << right << " m";
    EXPECT_NEAR(u(13), u(7), 0.1 * opening) << "the top left cube left its half";
    EXPECT_NEAR(u(22), u(9), 0.1 * opening) << "the top right cube left its half";
    // energy.out: the balance keeps within 3 % of the band of the same block
    // without node splitting, which cannot crack (the top nodes over the
    // middle plane start at their cubes' +-1 m/s, tied to the plane at rest:
    // the ties take 15 % of the kinetic energy in the first step, with or
    // without node splitting); the dissipated fracture energy is the
    // delamination energy of merge.out.
    const auto rows = energy_rows(dir_ / "crack");
    ASSERT_GE(rows.size(), 10u);
    const double reference = rows.front().back();
    const RunResult whole = run(replaced(deck, "2, 7800.0, 210.0e9, 0.0, 1\n", "2, 7800.0, 210.0e9, 0.0\n"), "whole", c.route);
    ASSERT_EQ(whole.status, 0) << whole.out << whole.err;
    double low = 1e300, high = -1e300;
    for (const auto& row : energy_rows(dir_ / "whole")) low = std::min(low, row.back()), high = std::max(high, row.back());
    EXPECT_NEAR(energy_rows(dir_ / "whole").front().back(), reference, 1e-6 * reference) << "the blocks start alike";
    for (const auto& row : rows) {
      EXPECT_GE(row.back(), low - 0.03 * reference) << "energy balance at t = " << row[0] << " s";
      EXPECT_LE(row.back(), high + 0.03 * reference) << "energy balance at t = " << row[0] << " s";
    }
    std::istringstream in(read_text(dir_ / "crack" / "merge.out"));
    std::vector<double> merge;
    for (std::string line; std::getline(in, line);) {
      if (line.empty() || line[0] == '#') continue;
      std::istringstream ls(line);
      merge.clear();
      for (double v; ls >> v;) merge.push_back(v);
    }
    ASSERT_EQ(merge.size(), 12u);
    EXPECT_NEAR(rows.back()[5], merge[7], 1e-3 * std::abs(merge[7]) + 1e-12) << "fracture energy column";
  }
}

TEST_F(MergeRun, SpringTiesStopAtTheSplitCheckTheyCannotMake) {
  // The split block of tie_split_crack.k tied by springs (penalty flag): a
  // spring tie fails through its spring, which makes no split check, so the
  // sixth value 1 stops at its field instead of being read and not acted on.
  // With the sixth value 0 the spring ties run.
  const std::string base = replaced(read_text(kDecks + "merge/tie_split_crack.k"), "PS, 10, PS, 20, 0.0, 1\n",
                                    "PS, 10, PS, 20, 0.0, 1, 0, 1\n");
  for (const char* route : {"", " --disable-new-parser"}) {
    SCOPED_TRACE(route);
    const RunResult r = run(base, "springs", route);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("at line 80,7 in file"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Spring ties make no split check (sixth value 1 with node splitting); failure ID="), std::string::npos) << r.out;
  }
  const std::string unchecked =
      replaced(base, "2.0e8, 2.0e8, 50.0, 50.0, 0.0, 1.0", "2.0e8, 2.0e8, 50.0, 50.0, 0.0, 0.0");
  const RunResult r = run(replaced(unchecked, "2.0e-5, 0.1", "1.0e-6, 0.1"), "unchecked");
  EXPECT_EQ(r.status, 0) << r.out << r.err;
}

TEST_F(MergeRun, FunctionFailureReleasesWhereTheFunctionReachesOne) {
  // The function fnorm / 1000 N reaches 1 when the interface carries 1 kN:
  // 0.25 ms under the 4 kN/ms load, on both routes.
  const std::string deck = replaced(read_text(kDecks + "merge/tie_failure.k"),
                                    "*MERGE_FAILURE_FORCE\n1, 1000.0, 0.0, 1.0, 2.0, 0.0",
                                    "*MERGE_FAILURE_FUNCTION\n1, 5\n*FUNCTION\n5\nfnorm / 1000.0 + 0 * ftang");
  for (const char* route : {"", " --disable-new-parser"}) {
    SCOPED_TRACE(route);
    const RunResult r = run(deck, "function", route);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const std::vector<double> t = release_times(r.out);
    ASSERT_EQ(t.size(), 4u) << r.out;
    for (double ti : t) EXPECT_NEAR(ti, 0.25e-3, 0.01 * 0.25e-3) << "released at " << ti << " s";
  }
}

TEST_F(MergeRun, BadFailureCommandsStopAtTheirField) {
  const std::string base = read_text(kDecks + "merge/tie_cohesive.k");
  const std::string card = "*MERGE_FAILURE_COHESIVE\n1, 1.0e7, 1.0e7, 500.0, 500.0, 0.0, 0.0";
  struct Case {
    const char* name;
    std::string text, message;
  } cases[] = {
      {"no shear strength", "*MERGE_FAILURE_COHESIVE\n1, 1.0e7, 0.0, 500.0, 500.0, 0.0, 0.0",
       "at line 44,3 in file bad.k\n Strengths of a cohesive tie failure must be positive"},
      {"one fracture energy", "*MERGE_FAILURE_COHESIVE\n1, 1.0e7, 1.0e7, 500.0, 0.0, 0.0, 0.0",
       "at line 44,5 in file bad.k\n Fracture energies of a cohesive tie failure must both be positive"},
      {"undefined function", "*MERGE_FAILURE_FUNCTION\n1, 77", "at line 44,2 in file bad.k\n Invalid function ID"},
      // Split-capable cubes (brittle damage, never reached; the upper part of
      // two sharing nodes): the sixth value 1 asks for the split check, which
      // only the cohesive criterion makes.
      {"split check", "*MERGE_FAILURE_FORCE\n1, 1.0e7, 1.0e7, 2.0, 2.0, 0.0, 1.0\n*PROP_DAMAGE_BRITTLE\n1, 3\n1.0e12",
       "at line 49,7 in file bad.k\n Tie split check (sixth value 1 with node splitting) needs a cohesive failure"},
  };
  for (const Case& c : cases) {
    for (const char* route : {"", " --disable-new-parser"}) {
      SCOPED_TRACE(std::string(c.name) + route);
      std::string deck = replaced(base, card, c.text);
      if (std::string(c.name) == "split check") {
        // A second upper cube sharing nodes 13 to 16 with the first.
        deck = replaced(deck, "1, 7800.0, 210.0e9, 0.3\n", "1, 7800.0, 210.0e9, 0.3, 1\n");
        deck = replaced(deck, "16, 0.0, 0.01, 0.02\n",
                        "16, 0.0, 0.01, 0.02\n17, 0.0, 0.0, 0.03\n18, 0.01, 0.0, 0.03\n19, 0.01, 0.01, 0.03\n"
                        "20, 0.0, 0.01, 0.03\n");
        deck = replaced(deck, "2, 2, 9, 10, 11, 12, 13, 14, 15, 16\n",
                        "2, 2, 9, 10, 11, 12, 13, 14, 15, 16\n3, 2, 13, 14, 15, 16, 17, 18, 19, 20\n");
      }
      const RunResult r = run(deck, "bad", route);
      EXPECT_EQ(r.status, 1) << r.out;
      EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
    }
  }
}

TEST_F(MergeRun, ElementsWithLightMastersTakeAShorterStep) {
  // The upper block, raised to quadratic order, is tied to a lower block a
  // hundred times lighter: its tied edge and face nodes find too little mass
  // behind their masters, so its nine elements get merge scale factors
  // below 1 (items 4003, 4004: the user ids and (1 - sqrt(factor)) x 100)
  // and the stable step shrinks by the smallest factor; untied, the same
  // model keeps its step. Over a lower block of the same steel the masters
  // carry enough, and no factor is set; with both blocks in a mass-scaling
  // cluster (sf = 3) the tied nodes count 3 (1 + sf) times their mass, which
  // their masters' own mass no longer covers: the factors come back.
  std::string base = read_text(kDecks + "merge/tie_block_spin.k");
  base = replaced(base, "2.0e-4, 0.6", "1.0e-6, 0.6");
  base = replaced(base, "*END", "*CHANGE_P-ORDER\nP, 2, 2\n*END");
  const std::string light = replaced(base, "*PART\n1, 1\n", "*MAT_ELASTIC\n3, 78.0, 2.1e9, 0.3\n*PART\n1, 3\n");
  auto first_step = [](const std::string& out) {
    const size_t at = out.find("Time, dt:");
    if (at == std::string::npos) return 0.0;
    std::istringstream ls(out.substr(at + 9));
    double t = 0.0, dt = 0.0;
    ls >> t >> dt;
    return dt;
  };
  struct Case {
    const char* name;
    std::string deck;
    bool factors;
  } cases[] = {{"light masters", light, true},
               {"steel masters", base, false},
               {"steel masters, clustered", replaced(base, "*END", "*SMS_CLUSTER\nALL, 0, 3.0, 0.0, 0, 0.0\n*END"), true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RunResult tied = run(c.deck, "tied");
    ASSERT_EQ(tied.status, 0) << tied.out << tied.err;
    const RunResult apart = run(replaced(c.deck, "*MERGE\nP, 2, P, 1\n", ""), "apart");
    ASSERT_EQ(apart.status, 0) << apart.out << apart.err;
    EXPECT_TRUE(bnfo_items(dir_ / "apart" / "korvane.bnfo", 4003, 0).empty());
    const auto ids = bnfo_items(dir_ / "tied" / "korvane.bnfo", 4003, 0);
    const auto values = bnfo_items(dir_ / "tied" / "korvane.bnfo", 4004, 0);
    const double ratio = first_step(tied.out) / first_step(apart.out);
    if (!c.factors) {
      EXPECT_TRUE(ids.empty() && values.empty()) << "no element needs a factor";
      EXPECT_EQ(ratio, 1.0);
      continue;
    }
    ASSERT_EQ(ids.size(), 1u);
    ASSERT_EQ(values.size(), 1u);
    EXPECT_EQ(ids[0], (std::vector<int32_t>{5, 6, 7, 8, 9, 10, 11, 12, 13})) << "the upper block's elements";
    float largest = 0.0f;
    for (int32_t bits : values[0]) {
      float v = 0.0f;
      std::memcpy(&v, &bits, 4);
      EXPECT_GT(v, 0.0f);
      EXPECT_LT(v, 100.0f);
      largest = std::max(largest, v);
    }
    const double factor = (1.0 - largest / 100.0) * (1.0 - largest / 100.0);
    if (std::string(c.name) == "light masters") {
      EXPECT_NEAR(ratio, factor, 1e-3 * factor) << "step ratio against the smallest merge scale factor";
    } else {
      // The clusters scale the elements' steps by direction, so the element
      // setting the step need not be the one with the smallest factor.
      EXPECT_LT(ratio, 0.5) << "the tied model's step against the untied one's";
    }
  }
}

TEST_F(MergeRun, SpringTiesFailByTheirDefinitionsLaw) {
  // Spring (penalty) ties under the 4 kN/ms load: the summed-force failure,
  // a function of fnorm reaching 1, and a bolt failure whose ties all share
  // one normal (no axis: the whole force counts as shear) let the springs go
  // together once the interface passes 1000 N (0.25 ms; the springs lag the
  // load by a few steps).
  const std::string deck =
      replaced(read_text(kDecks + "merge/tie_failure.k"), "P, 2, P, 1, 0.0, 1\n", "P, 2, P, 1, 0.0, 1, 0, 1\n");
  const std::string card = "*MERGE_FAILURE_FORCE\n1, 1000.0, 0.0, 1.0, 2.0, 0.0";
  struct Case {
    const char* name;
    const char* failure;
  } cases[] = {{"force", ""},
               {"function", "*MERGE_FAILURE_FUNCTION\n1, 5\n*FUNCTION\n5\nfnorm / 1000.0 + 0 * ftang"},
               {"bolt", "*MERGE_FAILURE_BOLT\n1, 0.0, 1000.0, 2.0, 2.0"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RunResult r = run(*c.failure != 0 ? replaced(deck, card, c.failure) : deck, "springs");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const std::vector<double> t = release_times(r.out);
    ASSERT_EQ(t.size(), 4u) << r.out;
    for (double ti : t) EXPECT_NEAR(ti, 0.25e-3, 0.02 * 0.25e-3) << "released at " << ti << " s";
    int last = 0;
    while (fs::exists(frame_path(dir_ / "springs", last + 1))) ++last;
    const auto x = frame_vector(dir_ / "springs", last, "Coordinate");
    ASSERT_EQ(x.size(), 48u);
    EXPECT_GT(x[3 * 8 + 2] - x[3 * 4 + 2], 1e-6) << "node 9 did not leave node 5 after the release";
  }
}

TEST_F(MergeRun, MixedOrderFaceNodesTiedToAFaceAreTiedBySprings) {
  // The blocks of mixed_order_tie.k: the two mid-edge nodes of the quadratic
  // block on the lower edge of the face it shares with the linear block keep
  // their tie to that edge's ends, and the *MERGE ties them to the base's
  // top face by springs instead of constraints (the other 16 interface nodes
  // are constraints). Each such spring takes 0.15 of its node's mass (a
  // quadratic hexahedron's mid-edge share, 25/864 of rho V 7.9999/8) and
  // moves it at the node's and its face point's speed, 200 rad/s x 5 mm: the
  // kinetic energy at the start exceeds that of the same blocks spinning
  // untied by 2 x 0.15 m (1 m/s)^2, and the whole spins as a rigid body.
  const std::string deck = read_text(kDecks + "merge/mixed_order_tie.k");
  const std::string untied = replaced(deck, "*MERGE\nPS, 10, P, 1\n", "");
  const double node = 7800.0 * 1e-6 * 7.9999 / 8.0 * 25.0 / 864.0, springs = 2.0 * 0.15 * node * 1.0;
  for (const char* route : {"", " --disable-new-parser"}) {
    SCOPED_TRACE(std::string("route:") + route);
    const RunResult free_run = run(untied, "untied", route);
    ASSERT_EQ(free_run.status, 0) << free_run.out << free_run.err;
    // The total (the last column, the one printed with seven digits) holds
    // only kinetic energy at the start.
    const double alone = energy_rows(dir_ / "untied").front().back();
    const RunResult r = run(deck, "tied", route);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const auto rows = energy_rows(dir_ / "tied");
    ASSERT_GE(rows.size(), 10u);
    EXPECT_NEAR(rows.front().back() - alone, springs, 0.02 * springs)
        << "the energy at the start is " << rows.front().back() << " J, untied " << alone << " J";
    double worst = 0.0;
    for (const auto& row : rows) {
      worst = std::max(worst, (row[kElastic] + row[kPlastic]) / row[kKinetic]);
      EXPECT_NEAR(row.back(), rows.front().back(), 1e-4 * rows.front().back()) << "total energy at t = " << row[0];
    }
    EXPECT_LT(worst, 1e-3) << "internal energy reached " << 100 * worst << " % of the kinetic energy (limit 0.1 %)";
  }
}

TEST_F(MergeRun, MixedOrderTiedBlocksPushedFromBelowKeepTheWorkBalance) {
  // The blocks of mixed_order_tie.k on their base, the base's lower face
  // driven upwards at a velocity that rises to 1 m/s in 0.2 ms. The two
  // mid-edge nodes tied by springs hang, through their tie to the edge's
  // ends, on nodes that are tied to the base in turn: their mass and the
  // springs' share of it reach the base's free nodes, so the elastic and
  // kinetic energy (the springs' included) match the work put in within
  // 0.5 % (the driven blocks alone close within 0.4 %; with those masses
  // left behind the kinetic energy exceeded the work by 1.1 %). The same
  // blocks spinning at 200 rad/s take up no strain and keep their energy.
  // The GPU path gives the same energies.
  const std::string deck = read_text(kDecks + "merge/mixed_order_tie.k");
  const std::string blocks = deck.substr(0, deck.find("*INITIAL_VELOCITY"));
  const std::string pushed = blocks +
                             "*SET_NODE\n20\n1, 2, 3, 4, 5, 6, 7, 8\n9\n*CURVE\n7\n0.0, 0.0\n2.0e-4, 1.0\n1.0, 1.0\n"
                             "*BC_MOTION\n1\nNS, 20, 0, 0, 0, 0, 0.0, 0.0\n1, 3, 7, 1.0, 0\n*END\n";
  for (const char* route : {"", " --disable-new-parser"}) {
    SCOPED_TRACE(std::string("route:") + route);
    const RunResult r = run(pushed, "pushed", route);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const auto rows = energy_rows(dir_ / "pushed");
    ASSERT_GE(rows.size(), 40u);
    // From the end of the rise on, the blocks ride on the base at 1 m/s.
    for (const auto& row : rows) {
      if (row[0] < 2.5e-4) continue;
      const double held = row[kElastic] + row[kPlastic] + row[kKinetic] + row[kInterface], work = row[kWork];
      EXPECT_NEAR(held, work, 5e-3 * work) << "elastic + kinetic " << held << " J against the work " << work
                                           << " J at t = " << row[0];
      EXPECT_NEAR(row[kKinetic], 0.5 * 0.0624, 0.03 * 0.5 * 0.0624) << "kinetic energy at t = " << row[0];
    }
  }
  // The GPU path (emulated device) passes the masses down alike: the CPU
  // path's energies, and the same bits on 1 and 8 worker threads.
  const auto cpu = energy_rows(dir_ / "pushed");
  for (const char* threads : {"1", "8"}) {
    const std::string name = std::string("gpu") + threads;
    fs::create_directories(dir_ / name);
    std::ofstream(dir_ / (name + ".k")) << pushed;
    const RunResult g = run_korvane_path("-i " + name + ".k -o " + name + "/", dir_.string(),
                                         (std::string("devices=1;threads=") + threads).c_str());
    ASSERT_EQ(g.status, 0) << g.out << g.err;
  }
  unsetenv("KORVANE_GPU_EMULATION");
  const auto gpu = energy_rows(dir_ / "gpu1");
  ASSERT_EQ(gpu.size(), cpu.size());
  for (size_t k = 0; k < cpu.size(); ++k) {
    EXPECT_NEAR(gpu[k][kKinetic], cpu[k][kKinetic], 1e-6 * cpu.back()[kKinetic]) << "kinetic energy, row " << k;
    EXPECT_NEAR(gpu[k][kWork], cpu[k][kWork], 1e-6 * cpu.back()[kWork]) << "work, row " << k;
  }
  EXPECT_EQ(read_text(dir_ / "gpu1" / "energy.out"), read_text(dir_ / "gpu8" / "energy.out"));
  const RunResult spin = run(deck, "spin");
  ASSERT_EQ(spin.status, 0) << spin.out << spin.err;
  const auto turning = energy_rows(dir_ / "spin");
  ASSERT_GE(turning.size(), 10u);
  double worst = 0.0;
  for (const auto& row : turning) {
    worst = std::max(worst, (row[kElastic] + row[kPlastic]) / row[kKinetic]);
    EXPECT_NEAR(row.back(), turning.front().back(), 1e-4 * turning.front().back()) << "total energy at t = " << row[0];
  }
  EXPECT_LT(worst, 1e-3) << "internal energy reached " << 100 * worst << " % of the kinetic energy (limit 0.1 %)";
}
