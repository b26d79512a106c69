// One script function call through the sandboxed worker: a request frame,
// the call in the worker's interpreter, and the response frame.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "python/worker_client.h"

namespace {

namespace fs = std::filesystem;

// python-worker beside the solver: the build folder above this program's.
std::string worker_path() {
  if (const char* w = std::getenv("KORVANE_PYTHON_WORKER")) return w;
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  return (self.parent_path().parent_path() / "python-worker").string();
}

void BM_SandboxedCall(benchmark::State& state) {
  const fs::path root = fs::temp_directory_path() / ("korvane_pycall_" + std::to_string(::getpid()));
  fs::create_directories(root / "work");
  fs::create_directories(root / "runtime");
  py::WorkerLayout layout;
  layout.worker = fs::canonical(worker_path()).string();
  layout.executable = layout.worker;
  layout.working = fs::canonical(root / "work").string();
  layout.output = layout.working;
  layout.runtime = {fs::canonical(root / "runtime").string()};
  py::WorkerProcess worker;
  const py::WorkerStartResult st = worker.start(layout);
  if (!st.ok) {
    state.SkipWithError(st.error.c_str());
    return;
  }
  const std::string code = "def lift(t):\n    return 2.0 * t + 1.0\n";
  if (worker.registerModule(layout.working + "/lib.py", &code).status != 0) {
    state.SkipWithError("module registration failed");
    return;
  }
  const std::vector<double> args{0.5};
  for (auto _ : state) {
    const py::WorkerResponse r = worker.execute("lib", "lift", args);
    benchmark::DoNotOptimize(r.values.data());
    if (r.status != 0) {
      state.SkipWithError(r.message.c_str());
      break;
    }
  }
  worker.closeWorker();
  fs::remove_all(root);
}
BENCHMARK(BM_SandboxedCall)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
