#include <cstdio>
#include <cstdlib>
#include <string>

#include "python/python_worker.h"

namespace {

int fd_from_env(const char* name, int fallback) {
  const char* v = std::getenv(name);
  if (!v || !*v) return fallback;
  char* end = nullptr;
  const long n = std::strtol(v, &end, 10);
  return (*end == '\0' && n >= 0 && n < 1024) ? static_cast<int>(n) : -1;
}

}  // namespace

// The sandboxed script worker: frames arrive on descriptor 3 and leave on
// descriptor 4 (or the descriptors named in the environment).
int main() {
  const int in = fd_from_env("KORVANE_PYTHON_WORKER_READ_FD", 3);
  const int out = fd_from_env("KORVANE_PYTHON_WORKER_WRITE_FD", 4);
  if (in < 0 || out < 0) {
    std::fputs("python-worker: bad protocol descriptors\n", stderr);
    return 2;
  }
  // CPU seconds per worker; the environment may only lower it.
  unsigned cpu = 300;
  if (const char* v = std::getenv("KORVANE_PYTHON_WORKER_CPU_SECONDS")) {
    const long n = std::strtol(v, nullptr, 10);
    if (n > 0 && static_cast<unsigned long>(n) < cpu) cpu = static_cast<unsigned>(n);
  }
  const std::string err = pyworker::confine_process(cpu);
  if (!err.empty()) {
    std::fprintf(stderr, "python-worker: cannot confine itself (%s)\n", err.c_str());
    return 2;
  }
  return pyworker::run_worker(in, out);
}
