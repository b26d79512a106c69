// Tables: packed records, cell lookups, two-way interpolation, echo.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "solver/store/database.h"
#include "solver/report/error.h"
#include "solver/report/file_names.h"
#include "solver/store/globals.h"
#include "solver/report/info.h"
#include "solver/expr/parser.h"
#include "solver/util/table.h"

namespace {

// Tables, parser and report state are global to the process, so each test clears them on entry as
// well as on exit. The folder name joins process id and test name, which keeps tests running in
// parallel out of each other's files.
class TableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db_release_all();
    reset_global_blocks();
    dir_ = std::filesystem::temp_directory_path() /
           ("korvane_table_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
    ASSERT_TRUE(db_set_output_folder(dir_.string() + "/"));
    ASSERT_TRUE(korvane::set_output_folder(dir_.string()));
    korvane::output_file_names();
    db_startup();
    parser_reset();
    error_code(145, 0, 0, 0);
  }
  void TearDown() override {
    korvane::close_run_report();
    db_release_all();
    reset_global_blocks();
    (void)db_set_output_folder("");
    // With an error code argument remove_all reports a failure through it instead of throwing out
    // of the teardown.
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  // Rows given as values of the first columns; the rest of the 16 are 0.
  static TableCommand table(int id, int columns, const std::vector<std::vector<double>>& rows) {
    // Rows and texts stay parallel and 16 wide whatever the column count says: cell k of row r,
    // both from 0, sits at 16 r + k in both vectors. A row of more than 16 values is cut.
    TableCommand c;
    c.id = id;
    c.columns = columns;
    c.title = "plate data";
    for (const auto& r : rows) {
      for (int k = 0; k < 16; ++k) c.rows.push_back(k < static_cast<int>(r.size()) ? r[static_cast<size_t>(k)] : 0.0);
      for (int k = 0; k < 16; ++k) c.texts.emplace_back(20, ' ');
    }
    return c;
  }

  // Both passes get the same commands and the same count, pass 1 before pass 2.
  static void set_up(const std::vector<TableCommand>& commands) {
    int64_t count = 0;
    init_table(commands, 1, count);
    init_table(commands, 2, count);
  }

  std::filesystem::path dir_;
};

// The statement runs in a child process, so its exit leaves the test's own tables alone.
// EXPECT_EXIT matches the pattern against stderr only, hence stdout is redirected there first.
#define EXPECT_STOPS(statement, text)                  \
  EXPECT_EXIT(                                         \
      {                                                \
        dup2(fileno(stderr), fileno(stdout));          \
        statement;                                     \
      },                                               \
      ::testing::ExitedWithCode(1), text)

TEST_F(TableTest, CellsAndExpressions) {
  set_up({table(3, 2, {{1, 2}, {3, 4}}), table(8, 0, {{5}})});
  EXPECT_EQ(table_count(), 2);
  double out[21];
  // The arguments are table id, row and column, counted from 1: row 2, column 1 of {1, 2}, {3, 4}
  // is 3.
  const double args[3] = {3, 2, 1};
  get_table_value(args, out);
  EXPECT_EQ(out[0], 3);
  // An unknown table id reads as 0 and does not stop the run.
  const double unknown[3] = {4, 1, 1};
  get_table_value(unknown, out);
  EXPECT_EQ(out[0], 0);
  struct C {
    const char* text;
    double value;
  };
  const C cases[] = {{"table(3,2,2)", 4}, {"table(3,1,2)*10", 20}, {"table(8,1,16)", 0}, {"table(3,3,1)", 0}};
  for (const C& c : cases) {
    std::string buf = c.text;
    // The length is taken before the buffer is padded with blanks to 160, so it covers the
    // expression alone.
    const int n = static_cast<int>(buf.size());
    buf.resize(160, ' ');
    int cls = 0;
    int32_t flags[10] = {};
    init_function_stack(1, buf.data(), 1, n, cls, flags, 0, 0, 0, 160);
    // Starting from -1 shows that an expected 0 was really written.
    double v = -1;
    function_evaluate(1, &v, nullptr, 1, 0, 0, 1, 1, 0);
    EXPECT_EQ(v, c.value) << c.text;
  }
  EXPECT_EQ(python_table_request_valid(3, 2, 2), 1);
  EXPECT_EQ(python_table_request_valid(3, 3, 1), 0);
  EXPECT_EQ(python_table_request_valid(3, 0, 1), 0);
  EXPECT_EQ(python_table_request_valid(9, 1, 1), 0);
  EXPECT_EQ(python_table_request_valid(8, 1, 16), 1) << "a table without a column count has 16";
}

TEST_F(TableTest, TwoWayInterpolation) {
  // Row keys 1, 2; column keys 10, 20; values f = row key + column key.
  set_up({table(1, 3, {{0, 10, 20}, {1, 11, 21}, {2, 12, 22}})});
  struct C {
    double x, y;
    int mode;
    double value;
  };
  // Keys outside the table are held at its ends: x = 5 counts as 2, giving 2 + 15 = 17, and y = 25
  // counts as 20, giving 1.5 + 20 = 21.5. Mode 1 is tried at a table point only.
  const C cases[] = {
      {1.5, 15, 0, 16.5}, {0.0, 15, 0, 16}, {5.0, 15, 0, 17}, {1.0, 10, 0, 11},
      {2.0, 20, 1, 22},  {1.5, 25, 0, 21.5},
  };
  for (const C& c : cases) {
    const double args[4] = {1, c.x, c.y, static_cast<double>(c.mode)};
    double v = -1;
    get_table_fcn_value(args, v);
    EXPECT_NEAR(v, c.value, 1e-12) << "x " << c.x << " y " << c.y << " mode " << c.mode;
  }
}

TEST_F(TableTest, RefusedTables) {
  // A row holds 16 cells, so 17 columns is the first count refused.
  EXPECT_STOPS(set_up({table(1, 17, {{1}})}), "Invalid number of data columns");
  EXPECT_STOPS(set_up({table(1, 2, {{1}}), table(1, 2, {{2}})}), "Multiply defined table ID");
}

TEST_F(TableTest, EchoShowsNumbersAndTexts) {
  iglobal(w::run_report) = 1;
  ASSERT_TRUE(korvane::open_run_report(false));
  TableCommand c = table(4, 2, {{1.5, 0}});
  // This text takes the place of the number 0 in the second cell; the first cell's text stays
  // blank, so its number is echoed.
  c.texts[1] = "steel";
  set_up({c});
  // Closing comes before reading, so that the whole echo is in the file.
  korvane::close_run_report();
  std::FILE* f = std::fopen((dir_ / "korvane.info").c_str(), "r");
  ASSERT_NE(f, nullptr);
  std::string s;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
  std::fclose(f);
  EXPECT_NE(s.find("[ TABLES ]"), std::string::npos) << s;
  EXPECT_NE(s.find("\n  TABLE ID                    4\n"), std::string::npos) << s;
  EXPECT_NE(s.find("\n  TITLE                       plate data\n"), std::string::npos) << s;
  EXPECT_NE(s.find("\n  Table data:                        0.1500000E+01  steel"), std::string::npos) << s;
}

}  // namespace
