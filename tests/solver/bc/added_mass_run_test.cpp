// End-to-end: *ADD_MASS decks through the binary.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/main/run_binary.h"

namespace fs = std::filesystem;

namespace {

const std::string kDecks = std::string(KORVANE_TEST_DECKS) + "/added_mass/";

class AddedMassRun : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = fs::temp_directory_path() / ("korvane_addmass_" + std::to_string(getpid()) + "_" + info->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "out");
  }
  void TearDown() override { fs::remove_all(dir_); }
  // Line route with reader_route false, the deck reader's route otherwise.
  RunResult run_text(const std::string& text, bool reader_route = false) {
    std::ofstream(dir_ / "deck.k") << text;
    return run_korvane(std::string(reader_route ? "" : "x=0 ") + "-i deck.k -o out", dir_.string());
  }
  std::string file(const std::string& name) const { return read_file_text((dir_ / "out" / name).string()); }
  fs::path dir_;
};

// The deck with its *ADD_MASS block replaced.
std::string with_added_mass(const std::string& deck, const std::string& block) {
  const std::string text = read_file_text(deck);
  const size_t a = text.find("*ADD_MASS"), b = text.find("*END");
  return text.substr(0, a) + block + text.substr(b);
}

// Times at which the tip's axial displacement falls through zero.
std::vector<double> downward_crossings(const std::vector<std::vector<double>>& rows) {
  std::vector<double> t;
  for (size_t i = 1; i < rows.size(); ++i) {
    const double a = rows[i - 1][7], b = rows[i][7];
    if (a > 0.0 && b <= 0.0) t.push_back(rows[i - 1][0] + (rows[i][0] - rows[i - 1][0]) * a / (a - b));
  }
  return t;
}

TEST_F(AddedMassRun, AxialPeriodOfABarGrowsWithTheSquareRootOfItsTotalMass) {
  const std::string deck = kDecks + "bar_period.k";
  // The bar weighs 78 kg; 234 kg spread by nodal mass makes it four times as
  // heavy, so every period doubles.
  RunResult bare = run_text(with_added_mass(deck, ""));
  ASSERT_EQ(bare.status, 0) << bare.out;
  const auto t0 = downward_crossings(text_series_rows(file("node.out")));
  RunResult r = run_text(read_file_text(deck));
  ASSERT_EQ(r.status, 0) << r.out;
  const auto t1 = downward_crossings(text_series_rows(file("node.out")));
  ASSERT_GE(t0.size(), 2u);
  ASSERT_GE(t1.size(), 2u);
  const double ratio = (t1[1] - t1[0]) / (t0[1] - t0[0]);
  EXPECT_NEAR(ratio, std::sqrt((78.0 + 234.0) / 78.0), 0.005 * 2.0) << "period ratio";
  const std::string info = file("korvane.info");
  EXPECT_NE(info.find("[ ADD MASS ]\n\n  COMMAND ID                  5\n  TITLE                       three times the bar\n"
                      "  Entity type                 Part\n  Entity ID                   1\n"
                      "  Mass                        234.0\n  Mass distribution type      0\n"
                      "  Number of nodes             44\n"),
            std::string::npos)
      << info;
  const std::string out = file("add_mass.out");
  EXPECT_NE(out.find("#%three times the bar (5)"), std::string::npos) << out;
  const auto rows = text_series_rows(out);
  ASSERT_GE(rows.size(), 10u);
  double last_time = -1.0;
  for (const auto& row : rows) {
    ASSERT_EQ(row.size(), 13u);
    EXPECT_GT(row[0], last_time) << "one row per time";
    last_time = row[0];
    EXPECT_EQ(row[1], 5.0);
    EXPECT_NEAR(row[2], 234.0, 1e-3);
    // The centre of the added mass stays on the bar's axis.
    EXPECT_NEAR(row[3], 0.05, 1e-6);
    EXPECT_NEAR(row[4], 0.05, 1e-6);
  }
  // The deck reader's route gives the same motion.
  const std::string node_line = file("node.out");
  RunResult reader = run_text(read_file_text(deck), true);
  ASSERT_EQ(reader.status, 0) << reader.out;
  EXPECT_EQ(text_series_rows(file("node.out")), text_series_rows(node_line));
}

TEST_F(AddedMassRun, AKnownForceAcceleratesTheBlockAndItsAddedMass) {
  // 1000 kg cube under 100 N along x; each corner node carries 0.75 m^2 of
  // surface with the unit normal (+-1, +-1, +-1)/sqrt(3).
  const double r3 = std::sqrt(3.0);
  struct Case {
    const char* line;
    double added;     // mass along x
    double reported;  // mass column of add_mass.out
  } cases[] = {
      {"3, NS, 10, 1000.0, 0\n", 1000.0, 1000.0},  // by nodal mass
      {"3, NS, 10, 1000.0, 1\n", 1000.0, 1000.0},  // by nodal area
      {"3, NS, 10, 100.0, 2\n", 600.0, 600.0},     // per unit area
      {"3, NS, 10, 100.0, 3\n", 600.0 / r3, 600.0 / r3},  // along the normal only
      {"3, P, 1, 1000.0, 0\n", 1000.0, 1000.0},    // on a part
      {"3, ALL, 0, 1000.0, 0\n", 1000.0, 1000.0},  // on the whole model
      {"3, NS, 10, crv(7), 0\n", 100.0, 100.0},    // from a curve (100 kg)
  };
  for (const bool reader : {false, true})
    for (const auto& c : cases) {
      RunResult r = run_text(with_added_mass(kDecks + "block_force.k", std::string("*ADD_MASS\n\"on the block\"\n") + c.line),
                             reader);
      ASSERT_EQ(r.status, 0) << c.line << r.out;
      const double a = 100.0 / (1000.0 + c.added);
      const auto nodes = text_series_rows(file("node.out"));
      ASSERT_GE(nodes.size(), 5u);
      for (size_t i = 1; i < nodes.size(); ++i) {
        EXPECT_NEAR(nodes[i][11], a, 2e-3 * a) << c.line << "x-acceleration at t = " << nodes[i][0];
        EXPECT_NEAR(nodes[i][5], 0.5 * a * nodes[i][0] * nodes[i][0], 1e-3 * a * nodes[i][0] * nodes[i][0])
            << c.line << "x-displacement at t = " << nodes[i][0];
      }
      const auto added = text_series_rows(file("add_mass.out"));
      ASSERT_GE(added.size(), 5u);
      EXPECT_NEAR(added.back()[2], c.reported, 1e-4 * c.reported) << c.line;
      // The model's total in the part report (id 0) counts the added mass.
      const auto parts = text_series_rows(file("part.out"));
      ASSERT_FALSE(parts.empty());
      EXPECT_EQ(parts.back()[1], 0.0);
      EXPECT_NEAR(parts.back()[3], 1000.0 + c.reported, 1e-4 * (1000.0 + c.reported)) << c.line << "total mass";
      // Moving as one body: its kinetic energy is the momentum's.
      EXPECT_NEAR(added.back()[12], 0.5 * added.back()[9] * added.back()[9] / c.added, 1e-3 * added.back()[12]) << c.line;
      // Energy balance: the work of the force is the kinetic energy of the
      // block and of its added mass.
      const auto energy = text_series_rows(file("energy.out"));
      ASSERT_GE(energy.size(), 5u);
      const auto& e = energy.back();
      const double work = e[11];
      EXPECT_NEAR(work, 100.0 * 0.5 * a * e[0] * e[0], 2e-3 * work) << c.line;
      EXPECT_NEAR(e[7] + e[10], work, 2e-2 * work) << c.line << "kinetic energy of block and added mass";
    }
}

TEST_F(AddedMassRun, GravityLoadsTheAddedMassUnlessTheGravityCommandExcludesIt) {
  // 1000 kg block with 1000 kg added, g = 10 m/s^2 down z: with the added mass
  // loaded everything falls at g; excluded, the weight of the block alone
  // pulls twice the mass.
  const std::string text = read_file_text(kDecks + "block_force.k");
  const std::string head = text.substr(0, text.find("*LOAD_FORCE"));
  struct Case {
    const char* exclude;
    double a;
  } cases[] = {{"0", -10.0}, {"1", -5.0}};
  std::vector<std::vector<double>> v;
  for (const auto& c : cases) {
    RunResult r = run_text(head + "*CURVE\n8\n0.0, 10.0\n1.0, 10.0\n*LOAD_GRAVITY\n3, 8, " + c.exclude +
                           ", 0, 1.0\n*ADD_MASS\n3, NS, 10, 1000.0, 0\n*END\n");
    ASSERT_EQ(r.status, 0) << r.out;
    const auto nodes = text_series_rows(file("node.out"));
    ASSERT_GE(nodes.size(), 5u);
    v.emplace_back();
    for (size_t i = 1; i < nodes.size(); ++i) {
      EXPECT_NEAR(nodes[i][13], c.a, 1e-4 * std::fabs(c.a)) << "exclude " << c.exclude << " t = " << nodes[i][0];
      v.back().push_back(nodes[i][10]);
    }
  }
  // Same steps, so the velocities keep the ratio of the accelerations from
  // the first step on (the first pass loads the added mass once).
  ASSERT_EQ(v[0].size(), v[1].size());
  for (size_t i = 0; i < v[0].size(); ++i) EXPECT_NEAR(v[0][i], 2.0 * v[1][i], 1e-4 * std::fabs(v[0][i])) << "row " << i;
}

TEST_F(AddedMassRun, BadCommandsStopWithTheirNumberedMessageAtTheirLine) {
  const std::string deck = kDecks + "block_force.k";
  const std::string text = read_file_text(deck);
  const std::string head = text.substr(0, text.find("*ADD_MASS"));
  const int before = static_cast<int>(std::count(head.begin(), head.end(), '\n'));
  struct Case {
    const char* block;
    int line;  // of the bad value, counted from the first line of the block
    const char* where;
    const char* message;
  } cases[] = {
      {"*ADD_MASS\n\"a\"\n3, NS, 10, 1.0, 0\n*ADD_MASS\n\"b\"\n3, NS, 10, 1.0, 0\n", 6, ",1 in file ",
       " Multiply defined command ID\n"},
      {"*ADD_MASS\n3, NS, 10, 1.0, 0\n*ADD_MASS\n3, NS, 10, 1.0, 0\n", 4, ",1 in file ",
       " Multiply defined command ID\n"},
      {"*ADD_MASS\n3, NS, 10, crv(99), 0\n", 2, ",4 in file ", " Invalid curve/function ID (99)\n"},
      {"*ADD_MASS\n\"t\"\n3, NS, 77, 1.0, 0\n", 3, ",3 in file ", " Invalid node set ID (77)\n"},
      {"*ADD_MASS\n3, P, 9, 1.0, 0\n", 2, ",3 in file ", " Invalid part ID (9)\n"},
      // Shared out by area over a node that lies on no face: nothing to share by.
      {"*NODE\n99, 5.0, 5.0, 5.0\n*SET_NODE\n88\n99\n*ADD_MASS\n3, NS, 88, 1.0, 1\n", 7, ",5 in file ",
       " Mass distribution by area: the command's nodes have no surface area, nothing would be added\n"},
  };
  for (const bool reader : {false, true})
    for (const auto& c : cases) {
      RunResult r = run_text(with_added_mass(deck, c.block), reader);
      EXPECT_EQ(r.status, 1) << c.block << r.out;
      EXPECT_NE(r.out.find(c.message), std::string::npos) << c.block << r.out;
      if (!reader) {
        EXPECT_NE(r.out.find(" Error in command *ADD_MASS at line " + std::to_string(before + c.line) + c.where),
                  std::string::npos)
            << c.block << r.out;
      }
      EXPECT_EQ(r.out.find("Termination at time"), std::string::npos) << c.block;
    }
}

}  // namespace
