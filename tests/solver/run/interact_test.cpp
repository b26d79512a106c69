/*
 * Feeds command lines to the interactive reader and checks what each pass does with them. A test
 * appends lines to a file in a scratch folder, calls interact_1 once per simulated pass, then
 * compares the global blocks, the consumed-line count in interaction_state and the log. These
 * blocks and the log are process-wide, so the folder fixture must be built before a test sets its
 * globals. The tokeniser is tested directly, without a folder.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "solver/store/globals.h"
#include "solver/run/runtime_control.h"

namespace fs = std::filesystem;

namespace {

// The process id keeps parallel test processes apart; tests of one process reuse the path, so
// leftovers are removed first.
struct InteractDir {
  fs::path dir;
  InteractDir() {
    dir = fs::temp_directory_path() / ("korvane_interact_" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    reset_global_blocks();
    iglobal(w::interaction_state) = -1;
    close_interact_log();
    set_interact_folder(dir.string() + "/");
  }
  ~InteractDir() {
    close_interact_log();
    set_interact_folder("");
    fs::remove_all(dir);
  }
  void append(const std::string& line) {
    // The temporary stream closes at the end of the statement, so the line is on disk before the
    // next pass reads it.
    std::ofstream(dir / "korvane_interact.txt", std::ios::app) << line << "\n";
  }
  std::string log() {
    std::ifstream in(dir / "korvane_interact.log");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
};

TEST(Interact, SetsOneLinePerPassAndLogsIt) {
  InteractDir d;
  rglobal(w::time) = 0.25;
  rglobal(w::series_interval) = 1.0;
  interact_1();  // no file yet: nothing
  EXPECT_EQ(iglobal(w::interaction_state), -1);
  d.append("set dt_out 0.001, set, sf_dt, 0.9");
  d.append("  set term 0.1");
  interact_1();
  EXPECT_EQ(rglobal(w::series_interval), 0.001) << "dt_out";
  EXPECT_EQ(rglobal(w::dt_scale), 0.9) << "sf_dt";
  EXPECT_EQ(rglobal(w::end_time), 0.0) << "the second line must wait for the next pass";
  interact_1();
  EXPECT_EQ(rglobal(w::end_time), 0.1) << "term";
  EXPECT_EQ(iglobal(w::interaction_state), 2);
  interact_1();  // nothing new
  EXPECT_EQ(iglobal(w::interaction_state), 2);
  // The dashed header appears once, and the leading blanks of the second line are not logged.
  EXPECT_EQ(d.log(), std::string(40, '-') +
                         "\ntime, 0.25000000000000000, set dt_out 0.001, set, sf_dt, 0.9\n"
                         "time, 0.25000000000000000, set term 0.1\n");
}

TEST(Interact, FutureTimeTagWaitsAndRunsNothingBeforeItsTime) {
  InteractDir d;
  rglobal(w::time) = 0.1;
  rglobal(w::frame_interval) = 7.0;
  // The tag in mid-line holds back the whole line, including the dt_zel command in front of it.
  d.append("set dt_zel 0.5 time 0.5 set term 0.8");
  d.append("set vcap_node 3");
  interact_1();
  interact_1();
  EXPECT_EQ(rglobal(w::frame_interval), 7.0) << "a command of a line not yet due ran";
  EXPECT_EQ(rglobal(w::end_time), 0.0);
  EXPECT_EQ(rglobal(w::velocity_cap_node), 0.0) << "a later line ran before the waiting one";
  // A time equal to the tag already counts as due.
  rglobal(w::time) = 0.5;
  interact_1();
  EXPECT_EQ(rglobal(w::frame_interval), 0.5);
  EXPECT_EQ(rglobal(w::end_time), 0.8);
  interact_1();
  EXPECT_EQ(rglobal(w::velocity_cap_node), 3.0);
  // A line with its own time tag is logged without the current time in front.
  EXPECT_EQ(d.log(), std::string(40, '-') + "\nset dt_zel 0.5 time 0.5 set term 0.8\n" +
                         "time, 0.50000000000000000, set vcap_node 3\n");
}

TEST(Interact, TokensThatEndALine) {
  InteractDir d;
  rglobal(w::time) = 1.0;
  d.append("set vcap_gas 2 bogus set term 9");   // commands before the bad token run
  d.append("SET term 4");                          // keywords are case sensitive
  d.append("set vcap_sph nan");                    // not a finite number
  interact_1();
  interact_1();
  interact_1();
  EXPECT_EQ(rglobal(w::velocity_cap_gas), 2.0);
  EXPECT_EQ(rglobal(w::end_time), 0.0);
  EXPECT_EQ(rglobal(w::velocity_cap_sph), 0.0);
  EXPECT_EQ(iglobal(w::interaction_state), 3) << "every line is consumed";
}

TEST(Interact, Tokeniser) {
  int pos = 1, code = 0, stop = 0;
  double value = 0.0;
  const std::string line = " ,set,, 1e-3 DP";
  interact_parse(line, pos, code, value, stop);
  EXPECT_EQ(code, 2);
  // A number comes back through value and leaves code alone, so code is cleared to tell the two
  // apart.
  code = 0;
  interact_parse(line, pos, code, value, stop);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(value, 1e-3);
  interact_parse(line, pos, code, value, stop);
  EXPECT_EQ(code, 104);
  EXPECT_EQ(stop, 0);
  code = 0;
  interact_parse(line, pos, code, value, stop);
  EXPECT_EQ(stop, 1);
}

}  // namespace
