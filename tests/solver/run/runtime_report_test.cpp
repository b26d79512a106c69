/*
 * Checks the text a run reports about itself: timers and their summary, mass and time estimates,
 * dated lines, version fields, progress lines, number formatting and the list of open units. Most
 * tests set global blocks or timers, capture standard output and compare it character by
 * character, so column widths and trailing blanks are part of what is fixed here. Many routines
 * fill fixed-width buffers that are blank padded and carry no NUL, which is why results are read
 * back with explicit lengths. Timers, the progress switch and the working directory are shared by
 * the process, so tests reset or restore them.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "solver/store/database.h"
#include "solver/store/globals.h"
#include "solver/report/report_lines.h"
#include "solver/run/runtime_control.h"
#include "solver/run/timer.h"
#include "solver/util/util_korvane.h"
#include "solver/run/version.h"

namespace fs = std::filesystem;

namespace {

// A final newline adds no element, so an empty string at the end of an expected list stands for a
// real blank line.
std::vector<std::string> lines_of(const std::string& s) {
  std::vector<std::string> v;
  std::istringstream in(s);
  std::string l;
  while (std::getline(in, l)) v.push_back(l);
  return v;
}

// Pads to the 30 columns that precede the seconds in the timing report; a longer label would be
// cut.
std::string label(const char* l) {
  std::string s = l;
  s.resize(30, ' ');
  return s;
}

TEST(Timers, StopwatchesAccumulateOnlyForward) {
  reset_global_blocks();
  timer_create_();
  timer_start_(3);
  usleep(2000);
  timer_stop_(3);
  // The bound lies below the 2 ms sleep to leave room for clock resolution and float rounding.
  EXPECT_GT(timer(3), 0.0015f) << "stopwatch 3 lost time";
  EXPECT_LT(timer(3), 5.0f);
  // Timer ids count from 1 and this array from 0, so element 4 belongs to timer 5. With a start
  // later than any clock reading the interval is negative, and the total must stay at 0 instead of
  // shrinking.
  util::stopwatch[4]->start = util::stopwatch[4]->stop = INT64_MAX;  // clock "went backwards"
  timer_stop_(5);
  EXPECT_EQ(timer(5), 0.0f);
  timer_increment_(6, 1.25f);
  EXPECT_EQ(timer(6), 1.25f);
  timer_start_(0);  // ids outside 1..100 change nothing
  timer_stop_(101);
  timer_destroy_();
}

TEST(Timers, TimingReportListsTheTimersThatRan) {
  reset_global_blocks();
  iglobal(w::run_report) = 0;
  iglobal(w::last_pass) = 1;
  timer(26) = 1.5f;
  timer(1) = 0.25f;
  // The total line adds initialization to this timer: 7383.0 + 1.5 = 7384.5 s. The bracket drops
  // the fraction: 7384 = 2 * 3600 + 3 * 60 + 4.
  timer(12) = 7383.0f;
  timer(2) = 10.0f;
  timer(7) = 2.0f;
  iglobal(w::contact_count) = 1;  // contact definitions: one contact line
  // No timer holds the 5.500 expected on the contact line; it matches 15.0 - 10.0 + 0.5 from
  // timers 6, 2 and 19.
  timer(6) = 15.0f;
  timer(19) = 0.5f;
  testing::internal::CaptureStdout();
  clock_out();
  const auto lines = lines_of(testing::internal::GetCapturedStdout());
  const std::vector<std::string> expected = {
      "",
      " TIMING INFORMATION",
      label(" initialization") + "     1.500",
      label(" output") + "     0.250",
      label(" strains and rotations") + "    10.000",
      label(" stress update") + "     0.000",
      label(" internal forces") + "     0.000",
      label(" external forces") + "     0.000",
      label(" contact update") + "     5.500",
      label(" acceleration") + "     2.000",
      label(" time step calculation") + "     0.000",
      label(" prescribed motion") + "     0.000",
      label(" time integration") + "     0.000",
      label(" geometry functions") + "     0.000",
      label(" miscellaneous") + "     0.000",
      label(" total time") + "  7384.500   (2h:3m:4s)",
      "",
  };
  EXPECT_EQ(lines, expected);

  // Benchmark run: no initialization line, total without it; vulnerable-area
  // mode: its own short list.
  iglobal(w::benchmark_run) = 1;
  iglobal(w::vaa_count) = 1;
  // Shown as grid mapping and counted in the total: 7383.0 + 1.0 = 7384.0, with the 1.5 s of
  // initialization left out.
  timer(27) = 1.0f;
  testing::internal::CaptureStdout();
  clock_out();
  const auto vaa = lines_of(testing::internal::GetCapturedStdout());
  const std::vector<std::string> expected_vaa = {
      "", " TIMING INFORMATION", label(" output") + "     0.250", label(" grid mapping") + "     1.000",
      label(" vulnerable area assessment") + "     0.000", label(" total time") + "  7384.000   (2h:3m:4s)", ""};
  EXPECT_EQ(vaa, expected_vaa);
}

TEST(Timers, MassTextAndEstimate) {
  // The text is 40 columns wide: ten for the mass, three blanks, then the share padded to 27. Here
  // 12 of 1000 gives 1.2%.
  EXPECT_EQ(set_clock_mass(12.0, 1000.0), "    12.000   (1.2%)" + std::string(21, ' '));
  EXPECT_EQ(set_clock_mass(0.0, 5.0), "       0.0   (0.0%)" + std::string(21, ' '));
  EXPECT_EQ(set_clock_mass(12500.0, 1e9).substr(0, 10), " 0.125E+05");
  // A total mass of zero must give a share of 0%, not the result of a division by zero.
  EXPECT_EQ(set_clock_mass(3.0, 0.0).substr(13), "(0%)" + std::string(23, ' '));
  EXPECT_EQ(set_clock_mass(2.0, 1.0).substr(13, 6), "(200%)");
  testing::internal::CaptureStdout();
  print_time_to_finish_(7384);
  // Captured output is no terminal: the estimate ends its line.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), " Estimated time to complete: 2h:3m:4s \n");
}

TEST(RunReport, DatedLineAndMetadata) {
  struct Case {
    int y, mo, d, h, mi, s;
    const char* text;
  } cases[] = {{2024, 3, 5, 14, 7, 9, "3/5/2024 2:07:09 PM"},
               {2025, 1, 1, 0, 5, 9, "1/1/2025 0:05:09 AM"},
               {2025, 1, 1, 12, 0, 0, "1/1/2025 12:00:00 PM"},
               {2025, 12, 31, 23, 59, 59, "12/31/2025 11:59:59 PM"}};
  for (const auto& c : cases) {
    std::tm t{};
    // std::tm counts years from 1900 and months from 0, so the table's calendar values are
    // shifted.
    t.tm_year = c.y - 1900;
    t.tm_mon = c.mo - 1;
    t.tm_mday = c.d;
    t.tm_hour = c.h;
    t.tm_min = c.mi;
    t.tm_sec = c.s;
    const std::string line = dated_line(t);
    const std::string body = std::string(29, '-') + "|" + c.text + "|";
    // The line is filled with dashes to 80 columns whatever the length of the date. Midnight
    // prints as hour 0 AM and noon as 12 PM; minutes and seconds take two digits, while month, day
    // and hour are not padded.
    EXPECT_EQ(line, body + std::string(80 - body.size(), '-')) << c.text;
  }
  customer_info_reset();
  EXPECT_EQ(customer_info_key(1), "Solver Version");
  EXPECT_EQ(customer_info_key(2), "Simulation Date");
  // The values start at offset 200 in slots of 100 characters, and a reset leaves them blank.
  EXPECT_EQ(std::string(customer_info.data() + 200, 200), std::string(200, ' '));
  customer_info_set_version();
  EXPECT_EQ(customer_info_value(1), "11.0.2");
  // A value shorter than its slot is ended by a NUL: the six characters of the version fill 200 to
  // 205, so it sits at 206.
  EXPECT_EQ(customer_info[200 + 6], '\0');
  customer_info_set_value(2, std::string(120, 'x'));
  EXPECT_EQ(customer_info_value(2), std::string(100, 'x')) << "a long value fills its slot without a NUL";
}

TEST(Version, FieldsAndOperatingSystemLine) {
  char f20[20], f4[4], f30[30], f3[3];
  // A field longer than the text is padded with blanks (6 + 14 = 20); a shorter one cuts it, so
  // four characters give "11.0".
  get_engine_version(f20, 20);
  EXPECT_EQ(std::string(f20, 20), "11.0.2" + std::string(14, ' '));
  get_engine_version(f4, 4);
  EXPECT_EQ(std::string(f4, 4), "11.0");
  get_engine_build_version(f30, 30);
  EXPECT_EQ(std::string(f30, 30), "5788" + std::string(26, ' '));
  get_engine_build_version(f3, 3);
  EXPECT_EQ(std::string(f3, 3), "578");

  const std::string path = (fs::temp_directory_path() / ("os_release_" + std::to_string(getpid()))).string();
  struct Case {
    const char* content;
    const char* result;  // nullptr: the system name and release
  } cases[] = {
      {"NAME=x\nPRETTY_NAME=\"Debian GNU/Linux 12\"\nPRETTY_NAME=\"other\"\n", "Debian GNU/Linux 12"},
      {"PRETTY_NAME=Plain Name\n", "Plain Name"},
      {"PRETTY_NAME=\"\n", "\""},
      {"PRETTY_NAME=\"\"\n", nullptr},
      {"PRETTY_NAME=\n", nullptr},
      {"ID=debian\n", nullptr},
  };
  // The first PRETTY_NAME line wins and a surrounding pair of quotes is removed, but a lone quote
  // is kept as the name. An empty or absent name falls back to the system name and release.
  for (const auto& c : cases) {
    std::ofstream(path) << c.content;
    const std::string info = getOperatingSystemInfo(path.c_str());
    if (c.result)
      EXPECT_EQ(info, c.result) << c.content;
    else
      EXPECT_TRUE(info.find(' ') != std::string::npos || info == "Linux") << c.content << " gave " << info;
  }
  fs::remove(path);
  EXPECT_FALSE(currentExecutablePath().empty());
  char small[5];
  // The filler makes any byte the routine leaves unwritten show up in the comparison.
  std::memset(small, '#', sizeof small);
  get_os_info_(small, 5);
  EXPECT_EQ(std::string(small, 5), getOperatingSystemInfo().substr(0, 5));
}

TEST(Utilities, ProgressLine) {
  char stage[60];
  std::memset(stage, ' ', 60);
  std::memcpy(stage, "Reading", 7);
  struct Case {
    int pct, bars;
  } cases[] = {{0, 0}, {50, 17}, {100, 33}, {120, 33}};
  toggle_progress_(1);
  for (const auto& c : cases) {
    testing::internal::CaptureStdout();
    print_progress_(c.pct, stage, 60);
    const std::string out = testing::internal::GetCapturedStdout();
    char pct[8];
    std::snprintf(pct, sizeof pct, "%3d", c.pct);
    const std::string expect = std::string(" ") + pct + "% |" + std::string(static_cast<size_t>(c.bars), '=') +
                               std::string(static_cast<size_t>(33 - c.bars), ' ') + "| " + std::string(stage, 59) +
                               "\n";
    EXPECT_EQ(out, expect) << c.pct;
  }
  // With progress switched off, the two calls below leave just one newline in the output.
  toggle_progress_(0);
  testing::internal::CaptureStdout();
  print_progress_(50, stage, 60);
  clear_progress_();
  // Captured output is no terminal: no blanked line, no carriage return.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "\n");
  // The switch outlives the test, so it is turned on again for later ones.
  toggle_progress_(1);
}

TEST(Utilities, TextRoutines) {
  std::string s = "aba";
  // Inserted text is not searched again; otherwise replacing "a" by "aa" would never end. An empty
  // search text, tried next, changes nothing.
  replace_all(s, "a", "aa");
  EXPECT_EQ(s, "aabaa");
  s = "abc";
  replace_all(s, "", "x");
  EXPECT_EQ(s, "abc");
  char text[8];
  std::memcpy(text, "SI      ", 8);
  // The field keeps its eight columns: the shorter number is followed by blanks up to the end.
  str_replace_int_("SI ", 1, text, 8);
  EXPECT_EQ(std::string(text, 8), "1       ");
  std::memcpy(text, "<u>xyzw", 7);
  str_replace_int_("<u>", -12, text, 7);
  EXPECT_EQ(std::string(text, 7), "-12xyzw");
  // Only trailing white space goes; the leading blanks stay.
  EXPECT_EQ(remove_white_spaces("  ab \t\r\n"), "  ab");

  char fields[5 * kSplitFieldWidth];
  int32_t count = -1;
  // An empty field becomes 0, a comma inside quotes does not split, and blanks around a field are
  // dropped, so this line gives the four fields x, 0, "a,b" and y.
  zelutil_split_line_("x,,\"a,b\" , y", fields, count, 5);
  ASSERT_EQ(count, 4);
  EXPECT_EQ(std::string(fields, 1), "x");
  EXPECT_EQ(std::string(fields + kSplitFieldWidth, 2), "0 ");
  EXPECT_EQ(std::string(fields + 2 * kSplitFieldWidth, 4), "a,b ");
  EXPECT_EQ(std::string(fields + 3 * kSplitFieldWidth, 2), "y ");
  // The last argument caps the number of fields stored, so the buffer needs room for that many
  // slots only.
  zelutil_split_line_("1,2,3,4,5", fields, count, 2);
  EXPECT_EQ(count, 2);
  zelutil_split_line_("   ", fields, count, 2);
  EXPECT_EQ(count, 0);
}

TEST(Utilities, RenameReportsFailureByStatus) {
  const fs::path dir = fs::temp_directory_path() / ("korvane_ren_" + std::to_string(getpid()));
  fs::create_directories(dir);
  const std::string a = (dir / "a").string(), b = (dir / "b").string();
  std::ofstream(a) << "x";
  int32_t status = -1;
  // A source name of length 0 must fail with status 1 and leave the file in place.
  korvane_rename_file_(a.c_str(), 0, b.c_str(), static_cast<int32_t>(b.size()), status);
  EXPECT_EQ(status, 1);
  EXPECT_TRUE(fs::exists(a));
  korvane_rename_file_(a.c_str(), static_cast<int32_t>(a.size()), b.c_str(), static_cast<int32_t>(b.size()), status);
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(fs::exists(b));
  // The same call fails the second time because the source has already been moved.
  korvane_rename_file_(a.c_str(), static_cast<int32_t>(a.size()), b.c_str(), static_cast<int32_t>(b.size()), status);
  EXPECT_EQ(status, 1);
  fs::remove_all(dir);
}

}  // namespace

#include "solver/report/screen.h"

namespace {

TEST(FreeFormat, RealFieldsOf25Columns) {
  struct Case {
    double v;
    const char* text;
  } cases[] = {
      {0.0, "  0.0000000000000000     "},
      {1.0, "  1.0000000000000000     "},
      {0.5, " 0.50000000000000000     "},
      {-0.25, "-0.25000000000000000     "},
      {123.5, "  123.50000000000000     "},
      {0.01, "  1.0000000000000000E-002"},
      {-2.5e-7, " -2.4999999999999999E-007"},
      {1e16, "  1.0000000000000000E+016"},
      {1e-300, "  1.0000000000000000E-300"},
      {std::numeric_limits<double>::quiet_NaN(), "                      NaN"},
      {-std::numeric_limits<double>::infinity(), "                -Infinity"},
  };
  for (const auto& c : cases) {
    const std::string s = free_format_real(c.v);
    EXPECT_EQ(s.size(), 25u) << c.v;
    EXPECT_EQ(s, c.text) << c.v;
  }
}

}  // namespace

namespace {

TEST(Timers, SectionStopwatch) {
  float total = 5.0f;
  // The stopwatch keeps hold of this variable: creating it clears the 5.0, and destroying it
  // writes the time since the last section, so total must live until then.
  timer_section_create_(total);
  EXPECT_EQ(total, 0.0f);
  usleep(1000);
  testing::internal::CaptureStdout();
  timer_section_("phase", 3);
  const std::string out = testing::internal::GetCapturedStdout();
  // The elapsed time varies from run to run, so only the start and the end of the line are
  // compared.
  EXPECT_EQ(out.rfind("phase:3 (", 0), 0u) << out;
  EXPECT_EQ(out.substr(out.size() - 2), ")\n") << out;
  EXPECT_EQ(total, 0.0f) << "the total restarts after each section";
  usleep(1000);
  timer_section_destroy_();
  EXPECT_GT(total, 0.0f);
  timer_section_("ignored", 1);  // no section stopwatch: nothing happens
}

}  // namespace

#include "solver/report/ascii_output.h"

namespace {

TEST(Utilities, ListOfOpenUnits) {
  const fs::path dir = fs::temp_directory_path() / ("korvane_units_" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  const fs::path old = fs::current_path();
  // The list is read back by its bare name from the current folder, so the test moves into its
  // scratch folder first.
  fs::current_path(dir);
  const std::string a = (dir / "first_unit_file_with_a_long_name.out").string();
  const std::string b = (dir / "b.out").string();
  // Unit 150 is opened before 120 to show that the list follows unit numbers, not the order of
  // opening.
  ASSERT_TRUE(korvane::ascii_open(150, a, korvane::AsciiStatus::unknown, true));
  ASSERT_TRUE(korvane::ascii_open(120, b, korvane::AsciiStatus::unknown, true));
  check_opened_files();
  korvane::ascii_close(150);
  korvane::ascii_close(120);
  std::ifstream in("list_out.txt");
  std::stringstream s;
  s << in.rdbuf();
  EXPECT_EQ(s.str(), "b.out\nfirst_unit_file_with_a_long_name.out\n")
      << "units in order, files of the output folder by their names there";
  // The old working directory is restored before the scratch folder is deleted, so the process is
  // not left in a folder that no longer exists.
  fs::current_path(old);
  fs::remove_all(dir);
}

}  // namespace
