#include "solver/run/runtime_control.h"

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

#include "gpu/include/gpu/gpu_entry.h"
#include "solver/report/error.h"
#include "solver/store/globals.h"
#include "solver/report/report_lines.h"
#include "solver/report/screen.h"
#include "solver/run/timer.h"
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
    if (std::FILE* f = std::fopen(kCommandFile, "w")) {
      std::fputs("k\n", f);
      std::fclose(f);
    }
  }
  if (iglobal(w::benchmark_run) == 0 && iglobal(w::vaa_count) == 0) screen_and_report(status_line());
  if (iglobal(w::timing_report_request) != 1) print_time_to_finish_1();
}

void check_interactive_command() {
  timer_start_(1);
  if (interrupt_pending.exchange(0) != 0) fint();
  std::FILE* f = std::fopen(kCommandFile, "r");
  if (f) {
    const int c = std::fgetc(f);
    std::fclose(f);
    if (c != EOF) {
      switch (c) {
        case 'c': iglobal(w::timing_report_request) = 1; break;
        case 'd': iglobal(w::dump_request) = 1; break;
        case 'f': iglobal(w::flush_request) = 1; break;
        case 'o': iglobal(w::output_request) = 1; break;
        case 't':
          iglobal(w::last_pass) = 1;
          iglobal(w::dump_request) = 1;
          break;
        case 'k': kill_run();
        default: break;
      }
      if (iglobal(w::vaa_count) == 0) screen_and_report(status_line());
    }
    std::fflush(stdout);
    std::remove(kCommandFile);
  }
  timer_stop_(1);
}
