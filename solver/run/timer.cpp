#include "solver/run/timer.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "solver/store/database.h"
#include "solver/report/fortran_format.h"
#include "solver/report/info.h"
#include "solver/store/globals.h"
#include "solver/report/screen.h"

namespace util {
std::array<StopWatch*, 100> stopwatch{};
StopWatch* section_stopwatch = nullptr;
}  // namespace util

namespace {

float* section_total = nullptr;

int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

StopWatch* watch(int32_t id) {
  if (id < 1 || id > 100) return nullptr;
  return util::stopwatch[static_cast<std::size_t>(id - 1)];
}

void add_elapsed(StopWatch& w, float& total) {
  w.stop = now_ns();
  const int64_t d = w.stop - w.start;
  if (d > 0) total += static_cast<float>(d) / 1e9f;
}

std::string rtrim(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

std::string ltrim(std::string s) {
  std::size_t i = s.find_first_not_of(' ');
  return i == std::string::npos ? std::string() : s.substr(i);
}


std::string timing_line(const char* label, float value) { return korvane::report_label(label) + korvane::fmt_f(value, 10, 3); }

}  // namespace

extern "C" void timer_create_() {
  for (int k = 1; k <= 100; ++k) {
    StopWatch*& w = util::stopwatch[static_cast<std::size_t>(k - 1)];
    delete w;
    w = new StopWatch;
    w->accumulator = &timer(k);
    timer(k) = 0.0f;
  }
}

extern "C" void timer_destroy_() {
  for (auto& w : util::stopwatch) {
    delete w;
    w = nullptr;
  }
}

extern "C" void timer_start_(int32_t id) {
  if (StopWatch* w = watch(id)) w->start = now_ns();
}

extern "C" void timer_stop_(int32_t id) {
  if (StopWatch* w = watch(id)) add_elapsed(*w, *w->accumulator);
}

extern "C" void timer_increment_(int32_t id, float seconds) {
  if (StopWatch* w = watch(id)) *w->accumulator += seconds;
}

extern "C" void timer_section_create_(float& total) {
  delete util::section_stopwatch;
  util::section_stopwatch = new StopWatch;
  section_total = &total;
  total = 0.0f;
  util::section_stopwatch->start = now_ns();
}

extern "C" void timer_section_(const char* label, int32_t number) {
  if (!util::section_stopwatch || !section_total) return;
  add_elapsed(*util::section_stopwatch, *section_total);
  std::printf("%s:%d (%.2f)\n", label, number, static_cast<double>(*section_total));
  std::fflush(stdout);
  *section_total = 0.0f;
  util::section_stopwatch->start = now_ns();
}

extern "C" void timer_section_destroy_() {
  if (!util::section_stopwatch) return;
  if (section_total) add_elapsed(*util::section_stopwatch, *section_total);
  delete util::section_stopwatch;
  util::section_stopwatch = nullptr;
  section_total = nullptr;
}

extern "C" void get_cpu_clock_(float& seconds) {
  seconds = static_cast<float>(static_cast<double>(std::clock()) / 1e6);
}

extern "C" void print_time_to_finish_(int64_t seconds) {
  // On a terminal the next line overwrites the estimate; in a log each
  // estimate is a line of its own.
  static const bool terminal = ::isatty(STDOUT_FILENO) == 1;
  std::printf(" Estimated time to complete: %lldh:%lldm:%llds %s", static_cast<long long>(seconds / 3600),
              static_cast<long long>((seconds % 3600) / 60), static_cast<long long>(seconds % 60),
              terminal ? "\r" : "\n");
  std::fflush(stdout);
}

namespace {

// The state of the estimate: the model time, the wall clock and the step
// count when it was last given (or the time loop started).
struct FinishEstimate {
  bool started = false;
  double t = 0.0;
  std::chrono::steady_clock::time_point wall;
  int64_t steps = 0;
} g_finish;

}  // namespace

void note_time_loop_start() {
  g_finish.started = true;
  g_finish.t = rglobal(w::time);
  g_finish.wall = std::chrono::steady_clock::now();
  g_finish.steps = iglobal(w::step_counter);
}

// The time the run still takes on the wall clock (which a user waits, on a
// loaded machine too): the steps left at the step now taken (a contact that
// takes the step down counts at once) times the wall time a step took since
// the last estimate.
void print_time_to_finish_1() {
  const double t = rglobal(w::time);
  const double T = rglobal(w::end_time);
  if (!g_finish.started) note_time_loop_start();
  if (!(t > g_finish.t && t < T && T < 1e20)) return;
  const auto now = std::chrono::steady_clock::now();
  const int64_t steps = iglobal(w::step_counter);
  const double wall = std::chrono::duration<double>(now - g_finish.wall).count();
  const double dt = rglobal(w::dt);
  double remaining = 0.0;
  if (steps > g_finish.steps && dt > 0.0) {
    remaining = (T - t) / dt * wall / static_cast<double>(steps - g_finish.steps);
  } else {
    remaining = (T - t) * wall / std::max(t - g_finish.t, 1e-20);
  }
  g_finish.t = t;
  g_finish.wall = now;
  g_finish.steps = steps;
  print_time_to_finish_(static_cast<int64_t>(std::min(remaining, 9.0e15)));
}

std::string set_clock_mass(double m, double total) {
  std::string text(40, ' ');
  std::string first;
  if (m > 0.01) {
    if (m < 1000.0 && m < 1e6 * total)
      first = korvane::fmt_f(m, 10, 3);
    else
      first = korvane::fmt_e(m, 10, 3);
  } else if (m > 0.0) {
    first = korvane::fmt_e(m, 10, 3);
  } else {
    first = "       0.0";
  }
  text.replace(0, 10, first);
  std::string share;
  if (total == 0.0) {
    share = "0";
  } else {
    const double r = m / total;
    if (r < 0.9999)
      share = korvane::fmt_f(100.0 * r, 4, 1);
    else if (r > 1e6)
      share = korvane::fmt_e(100.0 * r, 8, 1);
    else
      share = std::to_string(static_cast<long long>(std::llround(100.0 * r)));
    share = ltrim(rtrim(share));
  }
  std::string tail = "(" + share + "%)";
  if (tail.size() > 27) tail.resize(27);
  text.replace(13, tail.size(), tail);
  return text;
}

std::string clock_total_text(float total) {
  const int h = static_cast<int>(total / 3600.0f);
  const int m = static_cast<int>(total / 60.0f - 60.0f * static_cast<float>(h));
  const int s = static_cast<int>(total - 3600.0f * static_cast<float>(h) - 60.0f * static_cast<float>(m));
  return korvane::fmt_f(total, 10, 3) + "   (" + std::to_string(h) + "h:" + std::to_string(m) + "m:" +
         std::to_string(s) + "s)";
}

void clock_out() {
  // Added and nodal mass over all nodes.
  double added = 0.0, mass = 0.0;
  const int64_t nodes = iglobal(w::node_count);
  if (nodes > 0 && db_arrays::ra) {
    auto vm = db_segment(ip_node_mass);
    auto va = db_segment(ip_node_addmass);
    for (int64_t k = 1; k <= nodes && k <= vm.size(); ++k) mass += vm(k);
    for (int64_t k = 1; k <= nodes && k <= va.size(); ++k) added += va(k);
  }
  if (added < 1e-6 * mass) added = 0.0;
  const std::string added_text = rtrim(set_clock_mass(added, mass));
  const std::string eroded_text = rtrim(set_clock_mass(rglobal(w::eroded_mass), mass));
  const bool benchmark = iglobal(w::benchmark_run) != 0;
  float total = timer(12) + timer(27) + timer(28);
  if (!benchmark) total += timer(26);
  const std::string total_text = korvane::report_label(" total time") + clock_total_text(total);
  const float d = timer(6) - timer(2) - timer(3) - timer(4) - timer(5);

  std::vector<std::string> lines;
  lines.push_back("");
  lines.push_back(" TIMING INFORMATION");
  if (!benchmark) lines.push_back(timing_line(" initialization", timer(26)));
  lines.push_back(timing_line(" output", timer(1)));
  if (iglobal(w::vaa_count) != 0) {
    lines.push_back(timing_line(" grid mapping", timer(27)));
    lines.push_back(timing_line(" vulnerable area assessment", timer(28)));
    lines.push_back(total_text);
  } else {
    lines.push_back(timing_line(" strains and rotations", timer(2)));
    lines.push_back(timing_line(" stress update", timer(3)));
    lines.push_back(timing_line(" internal forces", timer(4)));
    lines.push_back(timing_line(" external forces", timer(5)));
    if (iglobal(w::contact_count) > 0 || iglobal(w::rebar_contact) != 0) {
      if (iglobal(w::archive_option) & 4) {
        lines.push_back(timing_line(" contact setup", timer(19)));
        lines.push_back(timing_line(" contact forces", timer(6)));
        lines.push_back(timing_line(" contact forces (diff)", d));
      } else {
        lines.push_back(timing_line(" contact update", std::max(d, 0.0f) + timer(19)));
      }
    }
    if (iglobal(w::gas_grid) > 0) lines.push_back(timing_line(" cfd", timer(29)));
    if (iglobal(w::pdomain_count) > 0) {
      lines.push_back(timing_line(" discrete particles", timer(13)));
      lines.push_back(timing_line(" particle contact", timer(16)));
    }
    lines.push_back(timing_line(" acceleration", timer(7)));
    lines.push_back(timing_line(" time step calculation", timer(8)));
    if (iglobal(w::rigid_body_count) > 0) lines.push_back(timing_line(" rigid body update", timer(9)));
    lines.push_back(timing_line(" prescribed motion", timer(10)));
    lines.push_back(timing_line(" time integration", timer(11)));
    lines.push_back(timing_line(" geometry functions", timer(14)));
    if (iglobal(w::heat_conduction) != 0) {
      lines.push_back(timing_line(" thermal heat conduction", timer(23)));
      lines.push_back(timing_line(" thermal contact", timer(24)));
      lines.push_back(timing_line(" thermal loads", timer(25)));
    }
    lines.push_back(timing_line(" miscellaneous", timer(20)));
    lines.push_back(total_text);
    if (added > 0.0 || rglobal(w::eroded_mass) != 0.0) {
      lines.push_back("");
      lines.push_back(" MODEL INFORMATION");
      lines.push_back(korvane::report_label(" added mass") + added_text);
      lines.push_back(korvane::report_label(" eroded mass") + eroded_text);
    }
  }
  lines.push_back("");
  for (const auto& l : lines) {
    std::fwrite(l.data(), 1, l.size(), stdout);
    std::fputc('\n', stdout);
  }
  for (const auto& l : lines) report_only(l);
  std::fflush(stdout);
  if (iglobal(w::last_pass) != 1) print_time_to_finish_1();
}
