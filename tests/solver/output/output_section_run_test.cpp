// End-to-end: *OUTPUT_SECTION decks through the binary.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "tests/main/run_binary.h"

namespace fs = std::filesystem;

namespace {

const std::string kDeck = std::string(KORVANE_TEST_DECKS) + "/output/section_block.k";

class SectionRun : public ::testing::Test {
 protected:
  // The process id and test name keep tests that run side by side out of each other's files.
  // Leftovers under the same name are removed first, and the out folder exists before the binary
  // starts.
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = fs::temp_directory_path() / ("korvane_section_" + std::to_string(getpid()) + "_" + info->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "out");
  }
  void TearDown() override { fs::remove_all(dir_); }
  RunResult run(const std::string& deck) { return run_korvane("x=0 -i " + deck + " -o out", dir_.string()); }
  // Runs the block deck with the first occurrence of one text replaced. If the text is not there,
  // the check names it and the replace at npos then throws, so a case cannot go on with an
  // unchanged deck.
  RunResult run_with(const std::string& from, const std::string& to) {
    std::string text = read_file_text(kDeck);
    const auto at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    text.replace(at, from.size(), to);
    // The stream is a temporary, so the deck is flushed and closed at the end of this statement,
    // before the binary opens it.
    std::ofstream(dir_ / "deck.k") << text;
    return run("deck.k");
  }
  std::string file(const std::string& name) const { return read_file_text((dir_ / "out" / name).string()); }
  fs::path dir_;
};

// The cut at x = 0.5 carries sigma_xx * A = (lambda + 2 mu) eps, the same
// force the held face x = 0 reacts with.
TEST_F(SectionRun, SectionForceEqualsTheAxialLoadAndTheReaction) {
  const RunResult r = run(kDeck);
  ASSERT_EQ(r.status, 0) << r.out;
  const double E = 210.0e9, nu = 0.3;
  // Constrained modulus lambda + 2 mu written with E and nu: 210e9 * 0.7 / (1.3 * 0.4) is about
  // 2.83e11 Pa.
  const double stiff = E * (1 - nu) / ((1 + nu) * (1 - 2 * nu));
  // The keys are times as parsed from the file, looked up by exact value, so only rows with the
  // same printed time in both files are compared.
  std::map<double, double> reaction;  // time -> x-force on the held face
  for (const auto& row : text_series_rows(file("prescribed.out")))
    if (row[1] == 1.0) reaction[row[0]] = row[6];
  const auto rows = text_series_rows(file("section.out"));
  ASSERT_GE(rows.size(), 10u);
  int checked = 0;
  for (const auto& row : rows) {
    ASSERT_EQ(row.size(), 24u) << "time, id and 22 columns";
    EXPECT_EQ(row[1], 3.0);
    // The strain is 0.1 t on a unit area; t = 1e-3 would give about 2.83e7 N.
    const double load = stiff * 0.1 * row[0];
    // The added 1 N keeps the tolerance above zero in the row at t = 0, where the load vanishes.
    const double tol = 2e-3 * load + 1.0;
    EXPECT_NEAR(row[5], load, tol) << "normal force at t=" << row[0] << " missed by " << row[5] - load;
    EXPECT_NEAR(row[2], std::abs(row[5]), tol) << "resultant";
    EXPECT_NEAR(row[3], 0.0, tol) << "in-plane force";
    EXPECT_NEAR(row[4], 0.0, tol) << "in-plane force";
    EXPECT_NEAR(row[6], 0.0, 1e-6 * load + 1e-6) << "moment of a uniform stress about the centroid";
    EXPECT_NEAR(row[10], 1.0, 1e-4) << "section area";
    EXPECT_NEAR(row[21], 1.0, 1e-6) << "normal x";
    const auto it = reaction.find(row[0]);
    if (it != reaction.end() && row[0] > 0) {
      // The support pushes back on the block, so the reaction has the opposite sign to the section
      // force.
      EXPECT_NEAR(row[5], -it->second, tol) << "section force against the reaction at t=" << row[0];
      ++checked;
    }
  }
  // Without this count the test would still pass if no time matched and the reaction was never
  // compared.
  EXPECT_GE(checked, 5) << "rows compared with the reaction";
  const std::string out = file("section.out");
  const std::string rule =
      "#------------------------------------------------------------------------------------------------------|--------|\n";
  const std::string head = "# UNIT SYSTEM: m/kg/s/K\n#\n" + rule +
                           "#                                                title                                                 |   id   |\n" +
                           rule + "#%mid plane (3)" + std::string(87, ' ') + "         3\n#. Time {Time [s]}\n";
  // The start of the file is compared character by character, so column widths and padding count
  // as well as the words.
  EXPECT_EQ(out.substr(0, head.size()), head) << out.substr(0, 900);
  EXPECT_NE(file("korvane.info").find("[ OUTPUT SECTION ]\n\n  SECTION ID                  3\n"
                                      "  TITLE                       mid plane (3)\n"),
            std::string::npos);
}

// Two elements in a row: the face section at x = 1 (element faces) and the
// point section at x = 1.5 both carry the load the held end reacts with.
TEST_F(SectionRun, FaceAndPointSectionsOfABarCarryTheLoad) {
  const RunResult r = run(std::string(KORVANE_TEST_DECKS) + "/output/section_bar.k");
  ASSERT_EQ(r.status, 0) << r.out;
  const double E = 210.0e9, nu = 0.3;
  const double stiff = E * (1 - nu) / ((1 + nu) * (1 - 2 * nu));
  std::map<double, double> reaction;
  for (const auto& row : text_series_rows(file("prescribed.out")))
    if (row[1] == 1.0) reaction[row[0]] = row[6];
  int checked[2] = {};
  for (const auto& row : text_series_rows(file("section.out"))) {
    ASSERT_EQ(row.size(), 24u);
    // Section ids 1 and 2 become indices 0 and 1. The assert below must come before checked[k] is
    // touched, because the id is read from a file.
    const int k = static_cast<int>(row[1]) - 1;
    ASSERT_TRUE(k == 0 || k == 1) << row[1];
    const double load = stiff * 0.05 * row[0];
    const double tol = 2e-3 * load + 1.0;
    EXPECT_NEAR(row[5], load, tol) << "section " << k + 1 << " normal force at t=" << row[0] << " missed by "
                                   << row[5] - load;
    EXPECT_NEAR(row[10], 1.0, 1e-4) << "section " << k + 1 << " area";
    // The face section must lie at x = 1.0 within 1e-3. The point section is expected at 1.5 but
    // may be off by 0.3, so 1.2 to 1.8 passes.
    EXPECT_NEAR(row[12], 1.0 + 0.5 * k, k == 0 ? 1e-3 : 0.3) << "centroid x of section " << k + 1;
    const auto it = reaction.find(row[0]);
    if (it != reaction.end() && row[0] > 0) {
      EXPECT_NEAR(row[5], -it->second, tol) << "section " << k + 1 << " against the reaction";
      ++checked[k];
    }
  }
  // Counted per section, so that many matches for one cannot hide a lack of them for the other.
  EXPECT_GE(checked[0], 5);
  EXPECT_GE(checked[1], 5);
  EXPECT_NE(file("korvane.info").find("  Number of faces             1\n"), std::string::npos);
}

TEST_F(SectionRun, BadSectionDecksStop) {
  struct Case {
    const char* name;
    const char* from;
    const char* to;
    const char* message;
  };
  // The second case moves the plane's origin from x = 0.5 to 5.5, clear of the mesh. The other two
  // change only the fields at the end of the section line.
  const Case cases[] = {
      {"face section without interior faces", "3, P, 1, 4, 0.0, 0.0, 100", "3, P, 1, 4, 0.0, 0.0, -1",
       "No interior element face near the origin"},
      {"plane misses the mesh", "4, 0.5, 0.5, 0.5", "4, 5.5, 0.5, 0.5", "Can not find enough nodes"},
      {"radius misses the mesh", "3, P, 1, 4, 0.0, 0.0, 100", "3, P, 1, 4, 1.0e-3, 0.0, 100", "Too small radius"},
  };
  for (const Case& c : cases) {
    const RunResult r = run_with(c.from, c.to);
    EXPECT_NE(r.status, 0) << c.name;
    // The status alone would accept a stop for some unrelated reason; the message ties it to the
    // edited value.
    EXPECT_NE(r.out.find(c.message), std::string::npos) << c.name << "\n" << r.out;
  }
}

}  // namespace

namespace {

// A cantilever loaded at its tip by F = 100 N and brought to rest: the face
// section half-way carries the shear F and the moment F * 50 mm about its
// in-plane axis across the load, nothing along the beam.
TEST_F(SectionRun, CantileverSectionCarriesTheShearAndTheMomentOfTheTipLoad) {
  const RunResult r = run(std::string(KORVANE_TEST_DECKS) + "/output/section_cantilever.k");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  // The expected moment is 100 N * 0.05 m = 5 N m, so a tolerance of 1e-3 F * lever allows 0.005 N
  // m.
  const double F = 100.0, lever = 0.05;
  int checked = 0;
  for (const auto& row : text_series_rows(file("section.out"))) {
    ASSERT_EQ(row.size(), 24u) << "time, id and 22 columns";
    if (row[0] < 2.5e-3) continue;  // still settling under the mass damping
    const std::string at = "t = " + std::to_string(row[0]);
    // Shear and bending moment are compared by size only; their signs are left open.
    EXPECT_NEAR(std::fabs(row[4]), F, 1e-3 * F) << at << ": shear along z missed by " << std::fabs(row[4]) - F;
    EXPECT_NEAR(row[3], 0.0, 1e-3 * F) << at << ": force along y";
    EXPECT_NEAR(row[5], 0.0, 2e-3 * F) << at << ": force along the beam";
    EXPECT_NEAR(std::fabs(row[7]), F * lever, 1e-3 * F * lever)
        << at << ": bending moment about y missed by " << std::fabs(row[7]) - F * lever;
    EXPECT_NEAR(row[8], 0.0, 1e-3 * F * lever) << at << ": moment about z";
    EXPECT_NEAR(row[9], 0.0, 1e-3 * F * lever) << at << ": twisting moment";
    EXPECT_NEAR(row[10], 1e-4, 1e-8) << at << ": section area";
    ++checked;
  }
  // Guards against the time filter above skipping every row, which would leave nothing checked.
  EXPECT_GE(checked, 5) << "rows at rest";
}

}  // namespace
