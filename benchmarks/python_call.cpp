// One script function call in each scripting mode: through the sandboxed
// worker (a request frame, the call in the worker's interpreter, the response
// frame), and through the solver's own interpreter for a module file and for
// restricted deck code. The in-process cases need RestrictedPython in pylibs
// beside the solver for the deck code.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "python/engine.h"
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

// The engine in the unrestricted mode, as the solver calls it.
void in_process_call(benchmark::State& state, bool deck_code) {
  const fs::path root = fs::temp_directory_path() / ("korvane_pycall_in_" + std::to_string(::getpid()));
  fs::create_directories(root);
  const std::string code = "def lift(t):\n    return 2.0 * t + 1.0\n";
  const std::string file = (root / "lib.py").string();
  if (!deck_code) {
    FILE* f = std::fopen(file.c_str(), "w");
    std::fputs(code.c_str(), f);
    std::fclose(f);
  }
  // The interpreter looks for pylibs beside the running program: point this
  // program's folder at the build folder's.
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec).parent_path();
  if (!fs::exists(self / "pylibs")) fs::create_directory_symlink(self.parent_path() / "pylibs", self / "pylibs", ec);
  const std::string program = (self.parent_path() / "korvane").string();
  const int32_t mode = 2;
  python_engine_create_confined_(program.c_str(), root.c_str(), root.c_str(), &mode);
  const py::RegistrationResult reg = deck_code ? py::registerModuleCode(file, code) : py::registerModuleFile(file);
  int32_t id = 0, error = 0;
  python_engine_get_id_("lib.lift", id, error);
  if (!reg.ok || error != 0) {
    state.SkipWithError(reg.ok ? "no id" : reg.message.c_str());
  } else {
    const double t = 0.5;
    double result = 0.0;
    for (auto _ : state) {
      int32_t capacity = 1;
      python_engine_run_(id, 1, &t, capacity, &result);
      benchmark::DoNotOptimize(result);
    }
  }
  fs::remove_all(root);
}

void BM_InProcessModuleCall(benchmark::State& state) { in_process_call(state, false); }
void BM_RestrictedDeckCodeCall(benchmark::State& state) { in_process_call(state, true); }
BENCHMARK(BM_InProcessModuleCall)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RestrictedDeckCodeCall)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
