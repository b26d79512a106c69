/*
 * Checks how the reporter words a report, counts it, prints it on stderr and ends the process. The
 * verbosity level and the limit, the first and third constructor arguments, decide what is
 * printed. The policy between them decides whether an error or a warning stops the run, at once in
 * log() or later in failDeferredErrors(), which also prints the closing summary on stdout. Tests
 * that expect an exit run their statement in a child process, and the printing tests capture the
 * streams.
 */
#include <gtest/gtest.h>

#include "input_parser/error_reporter.h"

using namespace input_parser;

TEST(ErrorReporter, HeadingForms) {
  struct Case {
    bool isError;
    const char* source;
    uint64_t line, field;
    const char* want;
  } cases[] = {
      {true, "/run/deck.k", 12, 0, "Error at line 12 in file /run/deck.k"},
      {true, "/run/deck.k", 40, 2, "Error at line 40,2 in file /run/deck.k"},
      {false, "{plate}", 3, 0, "Warning in object {plate}"},
      {true, "/run/deck.k", 0, 0, "Error in file /run/deck.k"},
      {true, "{a}", 7, 2, "Error,2 in object {a}"},
      {true, "{a", 7, 0, "Error at line 7 in file {a"},
      {true, "", 5, 0, "Error at line 5"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ErrorReporter::heading(c.isError, c.source, c.line, c.field), c.want) << c.want;
}

TEST(ErrorReporter, PrintsReportWithMessageAndBlankLine) {
  ErrorReporter r(WARNINGS, NEVER, 100);
  testing::internal::CaptureStderr();
  r.log(error("Unknown unit system: XX"), "/d/a.k", 4, 0);
  r.log(ok(), "/d/a.k", 5, 0);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "Error at line 4 in file /d/a.k\nUnknown unit system: XX\n\n");
  EXPECT_EQ(r.getErrorCount(), 1);
  EXPECT_EQ(r.getWarningCount(), 0);
}

TEST(ErrorReporter, LogLimitSuppressesAndSummarises) {
  // With a limit of 0 each report is suppressed but still counted, and the totals come out only in
  // failDeferredErrors().
  ErrorReporter r(WARNINGS, NEVER, 0);
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  for (int i = 0; i < 3; ++i) r.log(error("e"), "f", 1, 0);
  r.log(warning("w"), "f", 1, 0);
  r.failDeferredErrors();
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(out, "Suppressed 3 errors and 1 warnings after reaching the log limit of 0.\n");
}

TEST(ErrorReporter, LimitIsSharedAndLevelOneDropsWarnings) {
  ErrorReporter r(WARNINGS, NEVER, 2);
  testing::internal::CaptureStderr();
  // w1 and e1 use up the limit of 2 together, so e2 is the one suppressed error; with separate
  // limits for the two kinds there would be none.
  r.log(warning("w1"), "f");
  r.log(error("e1"), "f");
  r.log(error("e2"), "f");
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(r.getSuppressedErrorCount(), 1);

  ErrorReporter q(ERRORS, NEVER, 100);
  testing::internal::CaptureStderr();
  q.log(warning("w"), "f");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  // At level ERRORS a warning is not even counted, unlike one suppressed by the limit.
  EXPECT_EQ(q.getWarningCount(), 0);
}

TEST(ErrorReporter, SummaryAtLevelThree) {
  testing::internal::CaptureStdout();
  ErrorReporter(SUMMARY, ERROR_DEFERRED, 100).failDeferredErrors();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Success: no warnings or errors.\n");

  ErrorReporter r(SUMMARY, NEVER, 100);
  testing::internal::CaptureStderr();
  r.log(error("a"), "f");
  r.log(error("b"), "f");
  testing::internal::GetCapturedStderr();
  testing::internal::CaptureStdout();
  r.failDeferredErrors();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Errors: 2\n");
}

TEST(ErrorReporter, DeferredPolicyEndsAtFailDeferredErrors) {
  ErrorReporter warnOnly(WARNINGS, ERROR_DEFERRED, 100);
  testing::internal::CaptureStderr();
  warnOnly.log(warning("w"), "f");
  testing::internal::GetCapturedStderr();
  EXPECT_FALSE(warnOnly.hasDeferredFailure());
  warnOnly.failDeferredErrors();  // returns

  EXPECT_EXIT(
      {
        ErrorReporter r(WARNINGS, ERROR_DEFERRED, 100);
        r.log(error("bad"), "f", 3, 0);
        r.failDeferredErrors();
      },
      testing::ExitedWithCode(1), "Error at line 3 in file f\nbad");
  EXPECT_EXIT(
      {
        ErrorReporter r(WARNINGS, ANY_DEFERRED, 100);
        r.log(warning("w"), "f");
        r.failDeferredErrors();
      },
      testing::ExitedWithCode(1), "");
}

TEST(ErrorReporter, ImmediatePolicyStopsAtOnce) {
  // The closing $ demands that nothing follows the first error, which proves that log() ended the
  // process before the fprintf. The warning logged first does not stop the run.
  EXPECT_EXIT(
      {
        ErrorReporter r(WARNINGS, ERROR_IMMEDIATE, 100);
        r.log(warning("only a warning"), "f");
        r.log(error("first error"), "f", 9, 0);
        std::fprintf(stderr, "not reached\n");
      },
      testing::ExitedWithCode(1), "first error\n\n$");
  EXPECT_EXIT(
      {
        ErrorReporter r(WARNINGS, ANY_IMMEDIATE, 100);
        r.log(warning("warned"), "f");
      },
      testing::ExitedWithCode(1), "warned");
}

TEST(ErrorReporter, SilentLevelsStillReportTheFailureThatEndsTheRun) {
  // Level 0 and 1 print nothing, but a report that ends the process is shown.
  EXPECT_EXIT(
      {
        ErrorReporter r(SILENT, ERROR_IMMEDIATE, 100);
        r.log(error("stopping error"), "deck.k", 2, 0);
      },
      testing::ExitedWithCode(1), "Error at line 2 in file deck.k\nstopping error");
  // Both the level and the limit of 0 would mute this warning; it is shown because it ends the
  // run.
  EXPECT_EXIT(
      {
        ErrorReporter r(ERRORS, ANY_IMMEDIATE, 0);
        r.log(warning("stopping warning"), "deck.k", 2, 0);
      },
      testing::ExitedWithCode(1), "stopping warning");
}
