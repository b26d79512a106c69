#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "solver/store/globals.h"
#include "solver/run/main_loop.h"
#include "solver/run/runtime_control.h"
#include "solver/run/timer.h"

namespace fs = std::filesystem;

namespace {

// Runs the loop in a scratch working directory with a constant step: no
// feature changes the step, so every pass takes dt until the end rule acts.
struct LoopRun {
  fs::path old = fs::current_path();
  fs::path dir;
  LoopRun() {
    dir = fs::temp_directory_path() / ("korvane_loop_" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    fs::current_path(dir);
    reset_global_blocks();
    set_interact_folder("");
    close_interact_log();
    iglobal(w::run_report) = 0;
    iglobal(w::interaction_state) = -1;
    iglobal(w::benchmark_run) = 1;  // benchmark run without an output folder: no result files
    dump_flag = 1;      // keep the time and step given here
    rglobal(w::frame_interval) = 1e20;
    rglobal(w::series_interval) = 1e20;
    rglobal(w::dump_interval) = 1e20;
    rglobal(w::dt_scale) = 1.0;    // the stable step takes the largest allowed step
    rglobal(w::dt_max) = 1e10;
    timer_create_();
  }
  ~LoopRun() {
    close_interact_log();
    dump_flag = 0;
    fs::current_path(old);
    fs::remove_all(dir);
  }
  void run(double t0, double T, double dt) {
    rglobal(w::time) = t0;
    rglobal(w::end_time) = T;
    rglobal(w::dt) = dt;
    rglobal(w::dt_max) = dt;
    testing::internal::CaptureStdout();
    main_loop();
    out = testing::internal::GetCapturedStdout();
  }
  std::string out;
};

TEST(MainLoop, LastStepLandsExactlyOnTheEndTime) {
  struct Case {
    double T, dt;
    int passes;
    double last_dt;
  } cases[] = {
      {1.0, 0.1, 10, 0.1},      // accumulated rounding leaves a sliver: absorbed
      {1.0, 0.3, 4, 0.1},       // the step would pass the end time
      {1.005, 1.0, 1, 1.005},   // the next step would be below 1 % of a step
      {1.02, 1.0, 2, 0.02},     // 2 % left: a normal step first, then the rest
  };
  for (const auto& c : cases) {
    LoopRun r;
    r.run(0.0, c.T, c.dt);
    EXPECT_EQ(rglobal(w::time), c.T) << "end time missed by " << rglobal(w::time) - c.T << " for dt " << c.dt;
    EXPECT_EQ(iglobal(w::pass_counter), c.passes) << "passes for T " << c.T << " dt " << c.dt;
    EXPECT_NEAR(rglobal(w::dt), c.last_dt, 1e-12) << "last step for T " << c.T << " dt " << c.dt;
    EXPECT_NE(r.out.find(" Termination at time "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(" TIMING INFORMATION"), std::string::npos) << r.out;
  }
}

TEST(MainLoop, TimeAdvanceRule) {
  int32_t end = 0;
  double t = 2.0, dt = 0.5;
  EXPECT_FALSE(advance_time(t, 2.0, dt, 0, end));  // already at the end time
  EXPECT_EQ(end, 1);
  EXPECT_EQ(t, 2.0);
  // The springback stage lands on the end time without ending the run and
  // goes on past it with positive steps.
  end = 0;
  t = 1.8;
  dt = 0.5;
  EXPECT_TRUE(advance_time(t, 2.0, dt, 1, end));
  EXPECT_EQ(t, 2.0);
  EXPECT_NEAR(dt, 0.2, 1e-15);
  EXPECT_EQ(end, 0) << "the stage ended the run at the end time";
  dt = 0.5;
  EXPECT_TRUE(advance_time(t, 2.0, dt, 1, end));  // at the end time
  EXPECT_EQ(t, 2.5);
  EXPECT_EQ(dt, 0.5);
  EXPECT_TRUE(advance_time(t, 2.0, dt, 1, end));  // beyond it
  EXPECT_EQ(t, 3.0);
  EXPECT_EQ(end, 0);
  // Once the stage clears its flag the run ends after that pass.
  EXPECT_FALSE(advance_time(t, 2.0, dt, 0, end));
  EXPECT_EQ(end, 1);
  EXPECT_EQ(t, 3.0);
}

TEST(MainLoop, CommandFileEndsTheRunAfterThePassWithADump) {
  LoopRun r;
  std::ofstream(kCommandFile) << "t\n";
  r.run(0.0, 1e6, 1.0);
  EXPECT_EQ(iglobal(w::pass_counter), 1) << "the run should end after the pass that read the command";
  EXPECT_EQ(iglobal(w::dump_request), 1) << "no dump requested";
  EXPECT_FALSE(fs::exists(kCommandFile)) << "the command file must act once";
  EXPECT_NE(r.out.find(" Time, dt:"), std::string::npos) << r.out;
}

TEST(MainLoop, CommandFileTimingReportAndIgnoredCharacters) {
  for (const char* cmd : {"c", "T", "x", ""}) {
    LoopRun r;
    std::ofstream(kCommandFile) << cmd;
    r.run(0.0, 2.0, 1.0);
    // An empty file may be one a writer has only just created: it stays,
    // so that the request written into it is read at a later pass.
    EXPECT_EQ(fs::exists(kCommandFile), std::string(cmd).empty()) << cmd;
    fs::remove(kCommandFile);
    EXPECT_EQ(iglobal(w::pass_counter), 2) << cmd;
    std::size_t first = r.out.find(" TIMING INFORMATION");
    std::size_t second = first == std::string::npos ? first : r.out.find(" TIMING INFORMATION", first + 1);
    if (std::string(cmd) == "c")
      EXPECT_NE(second, std::string::npos) << "timing report on request missing:\n" << r.out;
    else
      EXPECT_EQ(second, std::string::npos) << cmd << ":\n" << r.out;
  }
}

TEST(MainLoop, KillCommandEndsTheProcessWithStatusZero) {
  LoopRun r;
  std::ofstream(kCommandFile) << "k\n";
  EXPECT_EXIT(
      {
        rglobal(w::time) = 0.0;
        rglobal(w::end_time) = 1e6;
        rglobal(w::dt) = 1.0;
        main_loop();
        std::exit(3);
      },
      testing::ExitedWithCode(0), "");
  EXPECT_FALSE(fs::exists(kCommandFile));
}

TEST(MainLoop, NonFiniteInternalEnergyStops) {
  LoopRun r;
  for (double bad : {std::nan(""), static_cast<double>(INFINITY)}) {
    EXPECT_EXIT(
        {
          rglobal(w::internal_energy) = bad;
          rglobal(w::time) = 0.0;
          rglobal(w::end_time) = 10.0;
          rglobal(w::dt) = 1.0;
          main_loop();
          std::exit(0);
        },
        testing::ExitedWithCode(1), "")
        << bad;
  }
}

TEST(MainLoop, ModelCheckRunsOnePass) {
  LoopRun r;
  EXPECT_EXIT(
      {
        iglobal(w::model_check) = 1;
        rglobal(w::time) = 0.0;
        rglobal(w::end_time) = 10.0;
        rglobal(w::dt) = 1.0;
        main_loop();
        std::exit(5);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace

namespace {

struct MenuDir {
  fs::path old = fs::current_path();
  fs::path dir;
  MenuDir() {
    dir = fs::temp_directory_path() / ("korvane_menu_" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    fs::current_path(dir);
    reset_global_blocks();
    iglobal(w::run_report) = 0;
  }
  ~MenuDir() {
    fs::current_path(old);
    fs::remove_all(dir);
  }
  void answers(const std::string& text) { std::ofstream("answers.txt") << text; }
};

// The menu reads its answers from standard input; each case runs in a child.
TEST(InterruptMenu, AnswersRaiseTheirRequests) {
  struct Case {
    const char* input;
    int bench;
    int code;  // 10 * end + dump, or 20 + report, 30 + output, 40 + flush
  } cases[] = {
      {"t\nyes\n", 0, 11}, {"T\nn\n", 0, 0}, {"d\n", 0, 1}, {"", 0, 0},
      {"c\n", 0, 21},      {"c\n", 1, 21},   {"O\n", 0, 31}, {"f\n", 0, 41},
  };
  for (const auto& c : cases) {
    MenuDir m;
    m.answers(c.input);
    EXPECT_EXIT(
        {
          if (!std::freopen("answers.txt", "r", stdin)) std::exit(99);
          iglobal(w::benchmark_run) = c.bench;
          fint();
          int code = 10 * iglobal(w::last_pass) + iglobal(w::dump_request);
          if (iglobal(w::timing_report_request)) code = 20 + iglobal(w::timing_report_request);
          if (iglobal(w::output_request)) code = 30 + iglobal(w::output_request);
          if (iglobal(w::flush_request)) code = 40 + iglobal(w::flush_request);
          std::exit(code);
        },
        testing::ExitedWithCode(c.code), "")
        << "answer '" << c.input << "'";
  }
}

TEST(InterruptMenu, SignalOnlyRecordsAndKillAnswerEndsTheRunAtThePoll) {
  MenuDir m;
  m.answers("kill now\n");
  cint_();
  interrupt_pending.store(0);
  std::raise(SIGINT);
  EXPECT_EQ(interrupt_pending.load(), 1) << "the handler did not record the interrupt";
  EXPECT_EXIT(
      {
        if (!std::freopen("answers.txt", "r", stdin)) std::exit(99);
        timer_create_();
        check_interactive_command();
        std::exit(7);
      },
      testing::ExitedWithCode(0), "");
  interrupt_pending.store(0);
  EXPECT_FALSE(fs::exists(kCommandFile));
}

}  // namespace
