// Damping definitions read through the keyword route and echoed in the run
// report.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "solver/step/compute.h"
#include "solver/store/database.h"
#include "solver/report/file_names.h"
#include "solver/store/globals.h"
#include "solver/report/info.h"
#include "solver/deck/keyword.h"
#include "solver/expr/parser.h"
#include "solver/deck/zellib.h"
#include "tests/solver/database_test_support.h"

namespace {

// Feeds keyword text through the merge and read steps, sets up two damping definitions and checks
// both the stored values and the run report. The fixture needs the output folder and file names
// set before the report opens, and a reset parser and empty line buffer before any text is read.
// Reading the report closes it, so it comes after the last definition is initialised.
class DampingInput : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    ASSERT_TRUE(korvane::set_output_folder(dir_.string()));
    korvane::output_file_names();
    parser_reset();
    zellib::clear_line_buffer();
    iglobal(w::run_report) = 1;
    ASSERT_TRUE(korvane::open_run_report(false));
  }
  void TearDown() override {
    korvane::close_run_report();
    StoreTest::TearDown();
  }
  void read(const std::string& text) {
    const auto p = dir_ / "main.k";
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // merge opens the file.
    std::ofstream(p) << text;
    keyword::MergeInput in;
    in.files.push_back(p.string());
    keyword::merge_keyword(in);
    keyword::read_keyword();
  }
  std::string report() {
    // Closing first gets buffered text into the file; TearDown then closes a second time.
    korvane::close_run_report();
    std::ifstream f(dir_ / "korvane.info");
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  }
};

std::string line(std::string label, const std::string& value) {
  label.resize(30, ' ');
  return label + value + "\n";
}

// The title is the only text of the command: it is read by its width, not by
// the store's text width, which counts text fields only.
TEST_F(DampingInput, TitlesAreEchoedWithTheirDefinitions) {
  read("*LOAD_DAMPING\n\"hull damping\"\nP, 1, 0, 0.01, 0.0, 2.0, 0\n"
       "*LOAD_DAMPING\nP, 2, 0, 0.02, 0.0, 3.0, 0\n");
  const int32_t defs = ip_pointer_count(65);
  ASSERT_EQ(defs, 2);
  iglobal(w::damping_count) = defs;
  // Ten slots per definition: the scale factor at index 1 for the first is at 10 + 1 = 11 for the
  // second.
  db_resize(ip_damp_idata, 0, 10 * defs);
  db_resize(ip_damp_rdata, 0, 10 * defs);
  db_resize(ip_damp_ptr, 0, defs + 1);
  int32_t listed = -1;
  init_damping(1, listed);
  init_damping(2, listed);
  EXPECT_EQ(db_segment(ip_damp_rdata)(1), 2.0) << "scale factor of the titled definition";
  EXPECT_EQ(db_segment(ip_damp_rdata)(11), 3.0);
  const std::string r = report();
  // Searching both lines as one string ties the title to its own ID.
  EXPECT_NE(r.find(line("  DAMPING ID", "1") + line("  TITLE", "hull damping")), std::string::npos) << r;
  EXPECT_NE(r.find(line("  DAMPING ID", "2") + line("  TITLE", "-no title-")), std::string::npos) << r;
  EXPECT_NE(r.find(line("  Entity ID", "2")), std::string::npos) << r;
}

}  // namespace
