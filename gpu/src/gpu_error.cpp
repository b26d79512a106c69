#include "gpu/gpu_error.h"
#include "solver/report/result_file.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include "gpu/gpu_memory.h"

namespace {

constexpr const char* kSupportAddress = "https://korvane.dev/support";
constexpr const char* kDriverAddress = "https://www.nvidia.com/Download/index.aspx";

std::atomic<int> g_debugBits{0};
std::string g_gpuFile;
std::atomic<bool> g_pending{false};
std::mutex g_reportLock;  // one report at a time; held while it is written
void (*g_stopHook)(int) = nullptr;
void (*g_modelErrorHook)(int, int) = nullptr;
void (*g_contactNodeHook)(int) = nullptr;
// Contact node (internal number, from 1) whose report ends the run; 0: none.
std::atomic<int> g_farContactNode{0};
// The thread that runs the solver (static set-up runs on it).
const std::thread::id g_mainThread = std::this_thread::get_id();
std::atomic<bool> g_stopping{false};

// Ends the run after a reported device error: exit status 1 through the stop
// hook. No result frame is written: after a failed device call the device
// data are not known to be sound, and collecting them takes device calls
// that may fail in turn. A device call made while the stop is under way does
// not start it again.
void stopAfterDeviceError() {
  if (g_stopping.exchange(true)) return;
  { std::lock_guard<std::mutex> g(g_reportLock); }  // a report still being written is complete
  // A model fault found on the device path is named by the solver core.
  if (const int node = g_farContactNode.load(); node > 0 && g_contactNodeHook) {
    std::fflush(stdout);
    g_contactNodeHook(node);
  }
  gpu::stopRun(1);
}

// A failure reported on the solver's thread ends the run at once, before the
// caller goes on with a buffer it could not allocate or fill; one reported on
// a worker thread waits for the solver's next check.
void stopIfSolverThread() {
  if (std::this_thread::get_id() == g_mainThread) stopAfterDeviceError();
}

void versionText(int v, int& major, int& minor) {
  major = v / 1000;
  minor = (v % 100) / 10;
}

// Claims the first failure: true for exactly one caller.
bool claimFirstFailure() {
  bool expected = false;
  return g_pending.compare_exchange_strong(expected, true, std::memory_order_acq_rel);
}

FILE* openReport() { return g_gpuFile.empty() ? nullptr : korvane::open_result_file(g_gpuFile, "a"); }

void advice(FILE* f, const char* indent) {
  std::fprintf(f, "%sCheck if the problem is already answered on our support page.\n", indent);
  std::fprintf(f, "%sIf not, please report this problem to your distributor.\n", indent);
  std::fprintf(f, "%s%s\n\n", indent, kSupportAddress);
}

// A byte count as the reports show it ("2.15 GB", "512 MB", "96 kB").
std::string sizeText(std::uint64_t bytes) {
  char text[32];
  const double b = static_cast<double>(bytes);
  if (b >= 1e9) std::snprintf(text, sizeof text, "%.2f GB", b / 1e9);
  else if (b >= 1e6) std::snprintf(text, sizeof text, "%.0f MB", b / 1e6);
  else std::snprintf(text, sizeof text, "%.0f kB", b > 0.0 ? std::max(b / 1e3, 1.0) : 0.0);
  return text;
}

// What an allocation of a source file of the engine is for, by the file's
// name: the module that makes it.
std::string allocationPurpose(const char* file) {
  std::string name = file != nullptr ? file : "";
  const std::size_t slash = name.find_last_of('/');
  if (slash != std::string::npos) name = name.substr(slash + 1);
  static constexpr struct {
    const char* file;
    const char* purpose;
  } kModules[] = {{"element_processing.cpp", "the element processing"},
                  {"time_integration.cpp", "the time integration"},
                  {"contact.cpp", "the contact search"},
                  {"polygon.cpp", "the contact polygons"},
                  {"point.cpp", "the contact points"},
                  {"particles.cpp", "the particles"},
                  {"particles_contact.cpp", "the particle contacts"},
                  {"cfd.cpp", "the gas grid"},
                  {"vaa.cpp", "the vulnerable area assessment"},
                  {"conjugate_gradient.cpp", "the selective mass scaling"},
                  {"gpu_memory.cpp", "the sort and reduction storage"},
                  {"korvane_solver.cpp", "the engine's node arrays"}};
  for (const auto& m : kModules)
    if (name == m.file) return m.purpose;
  return "the engine (" + name + ")";
}

void reportStatus(gpu::rt::Status status, std::uint64_t bytes, const char* file, int line) {
  using namespace gpu::rt;
  alloct::setMemoryLeakageOutput(false);
  FILE* out = openReport();
  if (status == errorMemoryAllocation) {
    std::fprintf(stderr, " Error: Unable to allocate GPU memory\n");
    std::fprintf(stderr, "        %s for %s (%s held on the devices)\n", sizeText(bytes).c_str(),
                 allocationPurpose(file).c_str(), sizeText(alloct::getAllocatedSize(0)).c_str());
    if (out) {
      std::fprintf(out, "\n[ CUDA MEMORY ALLOCATION ERROR ]\n\n");
      std::fprintf(out, "  Error: Unable to allocate enough memory or other resources.\n");
      std::fprintf(out, "         Termination at [%s], line %i.\n\n", file, line);
      std::fprintf(out, "  Info:  Attempted to allocate %d MB.\n\n", static_cast<int>(bytes / 1048576));
      auto dev = memoryHumanReadable(alloct::getAllocatedSize(0));
      auto host = memoryHumanReadable(alloct::getAllocatedSize(1));
      std::fprintf(out, "         GPU memory allocated:  %5zu %s\n", static_cast<std::size_t>(dev.first), dev.second);
      std::fprintf(out, "         Host memory allocated: %5zu %s\n", static_cast<std::size_t>(host.first), host.second);
      if (!debug_flags::getFlag(16)) {
        auto locked = memoryHumanReadable(alloct::getAllocatedSize(2) + alloct::getPageLockedSize());
        std::fprintf(out, "         Paged-locked memory:   %5zu %s\n\n", static_cast<std::size_t>(locked.first),
                     locked.second);
      }
    }
  } else if (status == errorInsufficientDriver) {
    int driver = 0, runtime = 0;
    driverGetVersion(&driver);
    runtimeGetVersion(&runtime);
    int dM, dm, rM, rm;
    versionText(driver, dM, dm);
    versionText(runtime, rM, rm);
    for (FILE* f : {stderr, out}) {
      if (!f) continue;
      if (f == out) std::fprintf(f, "[ CUDA ERROR ]\n\n");
      std::fprintf(f, " Error: This software requires a newer version of the graphics driver.\n");
      if (runtime != 0) std::fprintf(f, "        Current driver supports CUDA %d.%d, required is %d.%d.\n", dM, dm, rM, rm);
      std::fprintf(f, "        Please, visit %s and download the latest driver.\n\n", kDriverAddress);
    }
  } else if (status == errorNoKernelImageForDevice) {
    for (FILE* f : {stderr, out}) {
      if (!f) continue;
      if (f == out) std::fprintf(f, "[ CUDA ERROR ]\n\n");
      std::fprintf(f, " Error: The selected GPU is not supported. We no longer support graphics cards with\n");
      std::fprintf(f, "        compute capability 2.X or lower as they are no longer supported by Nvidia.\n\n");
    }
  } else {
    std::fprintf(stderr, " CUDA error in file [%s], line %i : %s [%d].\n", file, line, getErrorString(status), status);
    advice(stderr, " ");
    std::fflush(stderr);
    if (out) {
      std::fprintf(out, "\n[ CUDA FUNCTION ERROR ]\n\n");
      std::fprintf(out, "  CUDA error in file [%s], line %i : %s [%d].\n", file, line, getErrorString(status), status);
      advice(out, "  ");
    }
  }
  std::fflush(stderr);
  if (out) std::fclose(out);
}

}  // namespace

namespace debug_flags {
void setBits(int word) { g_debugBits.store(word); }
bool getFlag(int bits) { return (g_debugBits.load() & bits) != 0; }
int getBits() { return g_debugBits.load(); }
}  // namespace debug_flags

namespace gpu {
void setStopHook(void (*hook)(int)) { g_stopHook = hook; }
void setModelErrorHook(void (*hook)(int, int)) { g_modelErrorHook = hook; }
void modelError(int message, int value) {
  if (g_modelErrorHook) g_modelErrorHook(message, value);
  std::fprintf(stderr, " GPU engine: error %d (%d)\n", message, value);
  std::fflush(stderr);
  stopRun(1);
}
void setContactNodeHook(void (*hook)(int)) { g_contactNodeHook = hook; }
void contactNodeOutOfRange(int node) {
  if (getPendingTermination()) return;
  {
    std::lock_guard<std::mutex> g(g_reportLock);
    if (!claimFirstFailure()) return;
    g_farContactNode.store(node);
  }
  stopIfSolverThread();
}
void stopRun(int status) {
  std::fflush(stdout);
  if (g_stopHook) g_stopHook(status);
  std::exit(status);
}
}  // namespace gpu

void setGPUFilePath(const std::string& path) { g_gpuFile = path; }
const std::string& getGPUFilePath() { return g_gpuFile; }
bool getPendingTermination() { return g_pending.load(std::memory_order_acquire); }
void setPendingTermination(bool value) { g_pending.store(value, std::memory_order_release); }

std::pair<std::uint64_t, const char*> memoryHumanReadable(std::uint64_t bytes) {
  if (bytes > 1048575) return {bytes / 1048576, "MB"};
  return {bytes / 1024, "KB"};
}

void __gpuErrorCheck(gpu::rt::Status status, std::uint64_t bytes, const char* file, int line) {
  if (status == gpu::rt::success || getPendingTermination()) return;
  {
    std::lock_guard<std::mutex> g(g_reportLock);
    if (!claimFirstFailure()) return;
    reportStatus(status, bytes, file, line);
  }
  stopIfSolverThread();
}

void __gpuErrorCheck(gpu::rt::Status status, const char* file, int line) { __gpuErrorCheck(status, 0, file, line); }

void __checkMsg(const char* kernel, const char* file, int line) {
  using namespace gpu::rt;
  if (getPendingTermination()) return;
  const Status status = getLastError();
  if (status == success) {
    if (debug_flags::getFlag(1)) __gpuErrorCheck(deviceSynchronize(), 0, file, line);
    return;
  }
  {
    std::lock_guard<std::mutex> g(g_reportLock);
    if (!claimFirstFailure()) return;
    alloct::setMemoryLeakageOutput(false);
    int device = -1;
    if (getDevice(&device) != success) device = -1;
    std::fprintf(stderr, " CUDA error [device %d]: %s in file <%s>, line %i : %s [%d].\n", device, kernel, file, line,
                 getErrorString(status), status);
    advice(stderr, " ");
    std::fflush(stderr);
    if (FILE* out = openReport()) {
      std::fprintf(out, "\n[ CUDA KERNEL ERROR ]\n\n");
      std::fprintf(out, "  CUDA error [device %d]: %s in file <%s>, line %i : %s [%d].\n", device, kernel, file, line,
                   getErrorString(status), status);
      advice(out, "  ");
      std::fclose(out);
    }
  }
  stopIfSolverThread();
}

void checkCUDAError() {
  if (!getPendingTermination()) return;
  stopAfterDeviceError();
}
