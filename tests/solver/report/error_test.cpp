/*
 * Drives the error and warning calls and compares what reaches stdout, the run report korvane.info
 * and the '#'-separated records in korvane.err. Part of the input travels as arguments and part
 * through iglobal words, so a test sets those words before the call it checks. The fixture gives
 * each test its own output folder and installs hooks, which makes file position, concealment and
 * GPU shutdown come from the fakes here. Records are read after the message file is closed and the
 * report after a flush. Paths that end the process run in the child of a death test.
 */
#include "solver/report/error.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>
#include <string>

#include "solver/report/file_names.h"
#include "solver/store/globals.h"
#include "solver/report/info.h"

namespace {

namespace fs = std::filesystem;

// A file that can not be opened reads as empty text, so an expected "" also covers a file that was
// never created.
std::string read_file(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Position lookup standing in for the keyword store: every instance sits at
// line 12 of model.k, the field taken from the context.
void fake_position(std::int32_t keyword_id, char* file100, std::int32_t& line, std::int32_t& field) {
  // Ids from 10000 on take another route than the note above describes: a second file, the line
  // read from error_field and field 0.
  const char* name = keyword_id >= 10000 ? "deck/params.k" : "model.k";
  // Copies the name without a terminating zero; the rest of the buffer keeps what the caller put
  // there.
  std::memcpy(file100, name, std::strlen(name));
  if (keyword_id >= 10000) {
    line = iglobal(w::error_field);
    field = 0;
  } else {
    line = 12 + (iglobal(w::error_row) > 0 ? iglobal(w::error_row) - 1 : 0);
    field = iglobal(w::error_field);
  }
}

// Answer of the concealment hook; SetUp puts it back to 0 so that one test's setting does not
// reach the next.
std::int32_t g_concealed = 0;
std::int32_t concealed() { return g_concealed; }
// Leaves a mark on stderr that the death tests match, which proves the hook ran before the process
// ended.
void loud_gpu_destroy() { std::fputs("gpu destroyed\n", stderr); }

class ErrorReport : public ::testing::Test {
 protected:
  fs::path dir;

  void SetUp() override {
    // Process id and test name keep folders apart when several tests or test processes run at
    // once.
    dir = fs::temp_directory_path() / ("korvane_error_" + std::to_string(::getpid()) + "_" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
    // The reset comes before the words are set below, so that it can not undo them.
    reset_global_blocks();
    // With this value a message carries no number. Other negatives are printed: RecordVariants
    // attaches -5 and gets "(-5)".
    iglobal(w::message_value) = -12345;
    iglobal(w::run_report) = 1;
    ASSERT_TRUE(korvane::set_output_folder(dir.string()));
    korvane::output_file_names();
    korvane::close_message_file();
    ASSERT_TRUE(korvane::open_run_report(false));
    korvane::ReporterHooks h;
    h.get_file_and_line = fake_position;
    h.context_concealed = concealed;
    h.gpu_destroy = loud_gpu_destroy;
    korvane::set_reporter_hooks(h);
    g_concealed = 0;
  }
  void TearDown() override {
    korvane::close_message_file();
    korvane::close_run_report();
    // The hooks outlive the fixture object, so an empty set replaces the fakes before another test
    // runs.
    korvane::set_reporter_hooks({});
    fs::remove_all(dir);
  }
  std::string records() {
    // Closing brings the pending records to disk before they are read.
    korvane::close_message_file();
    return read_file(dir / "korvane.err");
  }
  std::string report() {
    // A flush is enough here and leaves the report open for further writing.
    korvane::flush_run_report();
    return read_file(dir / "korvane.info");
  }
};

TEST_F(ErrorReport, ContextGivesFileLineCommandAndRecord) {
  ::testing::internal::CaptureStdout();
  // Command 10, instance 1, row 1, field 1, message 1, stop flag 0 and the attached number 42. The
  // stop flag of 0 is what lets the call return.
  error1(10, 1, 1, 1, 1, 0, 42, 0, 0);
  const std::string out = ::testing::internal::GetCapturedStdout();
  const std::string expected = "\n\n Error in command *PART at line 12,1 in file model.k\n Invalid part ID (42)\n\n";
  EXPECT_EQ(out, expected);
  EXPECT_EQ(report(), expected);
  EXPECT_EQ(records(), "#E#PART#model.k#12,1#Invalid part ID (42)#\n");
  EXPECT_EQ(iglobal(w::error_state), 1);
}

// Include 3 gets 301 to 305, so a printed offset tells both the include and the place in the
// array.
void fake_offsets(std::int32_t include_id, std::int32_t off[5]) {
  for (int k = 0; k < 5; ++k) off[k] = 100 * include_id + k + 1;
}

TEST_F(ErrorReport, IncludeOffsetLine) {
  korvane::ReporterHooks h = korvane::reporter_hooks();
  h.include_id_offsets = fake_offsets;
  korvane::set_reporter_hooks(h);
  ::testing::internal::CaptureStdout();
  // Include 3 with offset 3 picks off[2] = 100 * 3 + 2 + 1 = 303. The offset is printed but is not
  // part of the record.
  error1(10, 1, 1, 1, 1, 0, 42, 3, 3);
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "\n\n Error in command *PART at line 12,1 in file model.k\n Invalid part ID (42)\n *INCLUDE offset (303)\n\n");
  EXPECT_EQ(records(), "#E#PART#model.k#12,1#Invalid part ID (42)#\n");
  iglobal(w::report_continuation) = 1;  // a continuation keeps the offset stored before
  error1(10, 1, 1, 1, 1, 0, 42, 2, 1);
  // Include 2 with offset 1 would have given 201.
  EXPECT_EQ(iglobal(w::include_offset), 303);
}

TEST_F(ErrorReport, RecordVariants) {
  struct Case {
    std::int32_t command, instance, line, field, message, attached;
    const char* record;
  };
  // Instance 0 leaves file and position as single blanks, except for command 30000, which takes
  // its line from the field. With row and field 0 the line stands alone, right-justified in eight
  // characters; otherwise it is written as line,field. Command 63 has no name and message 133 no
  // text, so those parts stay empty.
  const Case cases[] = {
      {1, 0, 0, 0, 16, -12345, "#E#NODE# # #Invalid node ID#"},
      {10, 2, 0, 0, 278, 7, "#E#PART#model.k#      12#Empty part set with ID=7#"},
      {10, 1, 3, 2, 1, -5, "#E#PART#model.k#14,2#Invalid part ID (-5)#"},
      {63, 0, 0, 0, 3, -12345, "#E## # #Invalid material ID#"},
      {1064, 0, 0, 0, 4, -12345, "#E#MAT_BRINTEL# # #Invalid material type#"},
      {30000, 0, 3, 5, 133, -12345, "#E##deck/params.k#       5##"},
  };
  ::testing::internal::CaptureStdout();
  std::string expected;
  for (const auto& c : cases) {
    // error0 has no argument for the attached number, so it is handed over in this word before
    // each call.
    iglobal(w::message_value) = c.attached;
    error0(c.command, c.instance, c.line, c.field, c.message, 0);
    expected += std::string(c.record) + "\n";
  }
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(records(), expected);
  EXPECT_NE(out.find(" Error in command *NODE\n Invalid node ID\n"), std::string::npos) << out;
  EXPECT_NE(out.find("\n Error\n Invalid material ID\n"), std::string::npos) << out;
  EXPECT_NE(out.find(" Invalid command at line 5 in file deck/params.k\n \n"), std::string::npos) << out;
}

TEST_F(ErrorReport, ParameterOverrideTakesPositionFromContext) {
  iglobal(w::error_instance) = 0;
  iglobal(w::error_row) = 1;
  iglobal(w::error_field) = 77;
  ::testing::internal::CaptureStdout();
  // Command 10000 gets its position through fake_position, which returns error_field, here 77, as
  // the line. The instance starts at 0 and is 1 afterwards.
  korvane::error(10000, 202, 0, 0);
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find(" Error in command *PARAMETER at line 77 in file deck/params.k\n"), std::string::npos) << out;
  EXPECT_EQ(iglobal(w::error_instance), 1);
}

TEST_F(ErrorReport, WarningDoesNotStopAndOnlyRecords) {
  ::testing::internal::CaptureStdout();
  warning0(23, 1, 0, 0, 24);
  // The same warning twice must give two records: repeats are not merged.
  warning0(23, 1, 0, 0, 24);
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "");
  EXPECT_EQ(report(), "");
  EXPECT_EQ(iglobal(w::error_state), 0);
  EXPECT_EQ(records(), "#W#CURVE#model.k#      12#Curve is not a function#\n"
                           "#W#CURVE#model.k#      12#Curve is not a function#\n");
}

TEST_F(ErrorReport, ExpressionWithCaretAndContinuation) {
  // A continuation of -1 drops the two line breaks that otherwise open the message.
  iglobal(w::report_continuation) = -1;
  ::testing::internal::CaptureStdout();
  // The last two arguments are the position of the caret and the length of the text. Printed text
  // starts after one blank, so position 8 puts the caret in column 9, under the '*'.
  error2(76, 0, 0, 0, 49, 0, "sin(t)+*2", 8, 9);
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, " Error in command *FUNCTION\n Invalid expression\n sin(t)+*2\n        ^\n\n");
}

TEST_F(ErrorReport, ConcealedExpressionIsNeverShown) {
  // The expression must stay out of stdout, report and record alike, while the plain message text
  // is still printed.
  g_concealed = 1;
  ::testing::internal::CaptureStdout();
  error2(76, 1, 0, 0, 49, 0, "secret_k*1234.5", 3, 15);
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.find("secret"), std::string::npos) << out;
  EXPECT_EQ(report().find("secret"), std::string::npos);
  EXPECT_EQ(records().find("secret"), std::string::npos);
  EXPECT_NE(out.find(" Invalid expression\n"), std::string::npos) << out;
}

TEST_F(ErrorReport, UnknownMessageNumberSaysSo) {
  ::testing::internal::CaptureStdout();
  error0(10, 0, 0, 0, 9999, 0);
  error0(10, 0, 0, 0, -3, 0);
  // Message 133 is known but empty, so it gives an empty text and not the unknown-number text of
  // 9999 and -3.
  error0(10, 0, 0, 0, 133, 0);
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(records(),
            "#E#PART# # #Unknown message number 9999#\n"
            "#E#PART# # #Unknown message number -3#\n"
            "#E#PART# # ##\n");
  EXPECT_NE(out.find(" Unknown message number 9999\n"), std::string::npos) << out;
}

TEST_F(ErrorReport, CommandTwentyThousandWritesNothing) {
  ::testing::internal::CaptureStdout();
  error0(20000, 1, 1, 1, 1, 0);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(records(), "");
  // Silence does not cancel the stop flag: with 1 as the last argument the process still ends with
  // code 1.
  EXPECT_EXIT(error0(20000, 1, 1, 1, 1, 1), ::testing::ExitedWithCode(1), "gpu destroyed");
}

TEST_F(ErrorReport, FatalErrorEndsThroughStopCode) {
  // Should error0 return, the child would exit with 0 and the test would fail.
  EXPECT_EXIT(
      {
        error0(10, 1, 1, 1, 1, 1);
        std::fputs("returned\n", stderr);
        std::exit(0);
      },
      ::testing::ExitedWithCode(1), "gpu destroyed");
  // The child wrote its record before it ended.
  EXPECT_EQ(records(), "#E#PART#model.k#12,1#Invalid part ID#\n");
}

TEST_F(ErrorReport, NoContextReports) {
  iglobal(w::model_check) = 1;  // check run: record only, then return
  iglobal(w::model_check_bit0) = 0;
  ::testing::internal::CaptureStdout();
  // Command 0 means no context: command, file and position are blank, the second argument is the
  // message number and the third the number put into the text.
  korvane::error(0, 100, 42, 0);
  korvane::error(0, 101, 0, 0);
  korvane::error(0, 777, 0, 0);
  korvane::error(0, 132, 0, 0);  // a numbered message of the command table
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(records(),
            "#E# # # #Error: Badly shaped element with ID = 42#\n"
            "#E# # # #Error: Automatic termination of simulation due to infinite internal energy#\n"
            "#E# # # #Error: Unknown message number 777#\n"
            "#E# # # #Error: Unbalanced parentheses#\n");
  iglobal(w::model_check) = 0;
  // Outside a check run the same kind of call ends the process; the empty pattern accepts whatever
  // is on stderr.
  EXPECT_EXIT(korvane::error(0, 104, 0, 0), ::testing::ExitedWithCode(1), "");
}

TEST_F(ErrorReport, RunReportSwitchOffKeepsReportEmpty) {
  // The report was opened in SetUp, so this shows that the switch is also consulted at each write,
  // while stdout is served as before.
  iglobal(w::run_report) = 0;
  ::testing::internal::CaptureStdout();
  error0(10, 0, 0, 0, 1, 0);
  EXPECT_NE(::testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(report(), "");
}

}  // namespace
