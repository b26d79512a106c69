#include "solver/run/runtime_control.h"

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <iostream>
#include <string>

#include "gpu/include/gpu/gpu_entry.h"
#include "solver/report/error.h"
#include "solver/report/file_names.h"
#include "solver/store/globals.h"
#include "solver/report/report_lines.h"
#include "solver/report/screen.h"
#include "solver/run/timer.h"
#include "solver/step/compute.h"
#include "solver/util/util_korvane.h"

std::atomic<int> interrupt_pending{0};

std::string status_line() { return " Time, dt:" + free_format_real(rglobal(w::time)) + free_format_real(rglobal(w::dt)); }

extern "C" void fintSignalHandler(int) { interrupt_pending.store(1); }

extern "C" void cint_() {
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = fintSignalHandler;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sigaction(SIGINT, &sa, nullptr);
}

namespace {

// One answer line of at most ten characters; empty when input is closed.
std::string read_answer() {
  char buf[256];
  if (!std::fgets(buf, sizeof buf, stdin)) {
    std::clearerr(stdin);
    return std::string();
  }
  std::string s(buf);
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  if (s.size() > 10) s.resize(10);
  return s;
}

[[noreturn]] void kill_run() {
  screen_and_report(" Simulation killed at time" + free_format_real(rglobal(w::time)));
  std::remove(kCommandFile);
  if (iglobal(w::run_report) == 1) write_date();
  fetch_element_data_held_on_gpu();
  gpu_destroy_();
  std::fflush(stdout);
  korvane::stop_code(0);
}

}  // namespace

void fint() {
  std::fputs(" (t=terminate c=clock o=output d=dump f=flush):        ", stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
  const std::string a = read_answer();
  const char c = a.empty() ? ' ' : a[0];
  if (c == 'c' || c == 'C') {
    iglobal(w::timing_report_request) = 1;
    if (iglobal(w::benchmark_run) != 0) return;
  } else if (c == 'd' || c == 'D') {
    iglobal(w::dump_request) = 1;
  } else if (c == 'f' || c == 'F') {
    iglobal(w::flush_request) = 1;
  } else if (c == 'o' || c == 'O') {
    iglobal(w::output_request) = 1;
  } else if (c == 't' || c == 'T') {
    std::fputs(" Do you really want to terminate the simulation (y=yes n=no)?\n", stdout);
    std::fflush(stdout);
    const std::string b = read_answer();
    if (!b.empty() && (b[0] == 'y' || b[0] == 'Y')) {
      iglobal(w::last_pass) = 1;
      iglobal(w::dump_request) = 1;
    }
  } else if (a.compare(0, 4, "kill") == 0 || a.compare(0, 4, "KILL") == 0) {
    if (std::FILE* f = korvane::create_result_file(kCommandFile, "w")) {
      std::fputs("k\n", f);
      std::fclose(f);
    }
  }
  if (iglobal(w::benchmark_run) == 0 && iglobal(w::vaa_count) == 0) screen_and_report(status_line());
  if (iglobal(w::timing_report_request) != 1) print_time_to_finish_1();
}

namespace {

// What the command file asked and what was done, for the end of the run.
struct CommandFileStop {
  bool stopped = false;
  double time = 0.0;
};
CommandFileStop g_command_stop;

std::string read_all(const char* path) {
  std::string text;
  if (std::FILE* f = std::fopen(path, "r")) {
    char buf[512];
    std::size_t n;
    while (text.size() < 4096 && (n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
    std::fclose(f);
  }
  return text;
}

// The requests of the command file, taken whole. A file still empty may be
// one a writer has just created: it stays for the next pass, so that its
// request is not lost with it. A file with text is first moved to a name of
// the run's own, so that a request written after it is read lands in a new
// file instead of one that is removed.
std::string take_command_file() {
  if (::access(kCommandFile, F_OK) != 0) return std::string();
  if (read_all(kCommandFile).empty()) return std::string();
  const std::string taken = std::string(kCommandFile) + ".taken";
  if (std::rename(kCommandFile, taken.c_str()) != 0) return std::string();
  std::string text = read_all(taken.c_str());
  std::remove(taken.c_str());
  return text;
}

// First letter of each line: one request a line.
std::string requests_of(const std::string& text) {
  std::string out;
  bool line_start = true;
  for (const char c : text) {
    if (c == '\n') {
      line_start = true;
    } else if (line_start && c != ' ' && c != '\t' && c != '\r') {
      out.push_back(c);
      line_start = false;
    }
  }
  return out;
}

std::string at_time() {
  std::string t = free_format_real(rglobal(w::time));
  t.erase(0, t.find_first_not_of(' '));
  return " at time " + t;
}

}  // namespace

std::string command_file_stop_note() {
  if (!g_command_stop.stopped) return std::string();
  std::string t = free_format_real(g_command_stop.time);
  t.erase(0, t.find_first_not_of(' '));
  std::string note = " Stopped by the command file at time " + t;
  const std::string dump = korvane::file_name_path(16);
  std::error_code ec;
  if (iglobal(w::dumps_off) == 0 && !dump.empty() && std::filesystem::exists(dump, ec))
    note += ", dump written to " + dump;
  else
    note += ", no dump written (dumps are switched off)";
  return note;
}

void reset_command_file_stop() { g_command_stop = CommandFileStop{}; }

void check_interactive_command() {
  timer_start_(1);
  if (interrupt_pending.exchange(0) != 0) fint();
  const std::string requests = requests_of(take_command_file());
  for (const char c : requests) {
    switch (c) {
      case 'c':
        iglobal(w::timing_report_request) = 1;
        screen_and_report(" Command file: timing report" + at_time());
        break;
      case 'd':
        iglobal(w::dump_request) = 1;
        screen_and_report(" Command file: dump" + at_time());
        break;
      case 'f':
        iglobal(w::flush_request) = 1;
        screen_and_report(" Command file: files flushed" + at_time());
        break;
      case 'o':
        iglobal(w::output_request) = 1;
        screen_and_report(" Command file: result frame" + at_time());
        break;
      case 't':
        iglobal(w::last_pass) = 1;
        iglobal(w::dump_request) = 1;
        if (!g_command_stop.stopped) g_command_stop = {true, rglobal(w::time)};
        screen_and_report(" Command file: stop with a dump" + at_time());
        break;
      case 'k': kill_run();
      default:
        screen_and_report(std::string(" Command file: unknown request '") + c + "' ignored (c, d, f, o, t, k)");
        break;
    }
  }
  if (!requests.empty() && iglobal(w::vaa_count) == 0) screen_and_report(status_line());
  std::fflush(stdout);
  timer_stop_(1);
}
