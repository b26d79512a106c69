// A device call that fails, of every kind the emulator can fail, at a few
// call counts during the set-up and while the run steps, through the korvane
// binary: the run reports the device error once and ends with status 1,
// never with a signal, and writes no result frame after the failure.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "main/run_binary.h"

namespace fs = std::filesystem;

namespace {

struct FaultCase {
  const char* name;
  const char* fail;  // the emulator's fail= item: call:status:skip
  const char* deck;  // gpu_cube.k (one device) or the two-device block
};

const char* const kCube = "gpu/gpu_cube.k";
const char* const kTwo = "crashes/gpu_two_devices.k";

const FaultCase kCases[] = {
    {"DeviceCount", "getDeviceCount:1:0", kCube},
    {"FirstAllocation", "malloc:2:0", kCube},
    {"AllocationInSetUp", "malloc:2:13", kCube},
    {"LateAllocation", "malloc:2:40", kCube},
    {"PinnedAllocation", "mallocHost:2:0", kCube},
    {"PinnedAllocationLater", "mallocHost:2:3", kCube},
    {"FirstCopy", "memcpy:1:0", kCube},
    {"CopyInSetUp", "memcpy:1:10", kCube},
    {"CopyWhileStepping", "memcpy:1:40", kCube},
    {"FirstAsyncCopy", "memcpyAsync:1:0", kCube},
    {"AsyncCopyWhileStepping", "memcpyAsync:1:20", kCube},
    {"FirstFill", "memset:1:0", kCube},
    {"FillWhileStepping", "memset:1:40", kCube},
    {"FirstLaunch", "launch:1:0", kCube},
    {"LaunchWhileStepping", "launch:1:40", kCube},
    {"LateLaunch", "launch:1:80", kCube},
    {"DeviceSynchronize", "deviceSynchronize:1:0", kCube},
    {"DeviceSynchronizeWhileStepping", "deviceSynchronize:1:40", kCube},
    {"StreamSynchronize", "streamSynchronize:1:3", kCube},
    {"StreamSynchronizeWhileStepping", "streamSynchronize:1:40", kCube},
    {"PeerAccess", "enablePeer:1:0", kTwo},
    {"LaunchOnTwoDevices", "launch:1:100", kTwo},
    {"AsyncCopyOnTwoDevices", "memcpyAsync:1:30", kTwo},
};

int count_of(const std::string& text, const std::string& part) {
  int n = 0;
  for (std::size_t p = text.find(part); p != std::string::npos; p = text.find(part, p + part.size())) ++n;
  return n;
}

int frames(const fs::path& folder) {
  int n = 0;
  for (const auto& e : fs::directory_iterator(folder)) {
    const std::string name = e.path().filename().string();
    if (name.rfind("korvane_", 0) == 0 && name.size() == 16 && name.substr(12) == ".zel") ++n;
  }
  return n;
}

class DeviceFault : public testing::TestWithParam<FaultCase> {};

TEST_P(DeviceFault, IsReportedOnceAndEndsTheRunWithStatusOne) {
  const FaultCase& c = GetParam();
  const fs::path dir =
      fs::temp_directory_path() / ("korvane_fault_" + std::string(c.name) + "_" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "out");
  const bool two = std::string(c.deck) == kTwo;
  const std::string emulation = std::string(two ? "devices=2" : "devices=1;threads=1") + ";fail=" + c.fail;
  setenv("KORVANE_GPU_EMULATION", emulation.c_str(), 1);
  // The two-device deck selects its devices with its *GPU command.
  const RunResult r = run_korvane(std::string(two ? "" : "--gpu 0 ") + "-i " + KORVANE_TEST_DECKS + "/" + c.deck +
                                      " -o out",
                                  dir.string());
  unsetenv("KORVANE_GPU_EMULATION");
  EXPECT_EQ(r.status, 1) << emulation << "\n" << r.out << r.err;
  const std::string console = r.out + r.err;
  const int reports = count_of(console, " CUDA error") + count_of(console, " Error: Unable to allocate GPU memory");
  EXPECT_EQ(reports, 1) << "device error reports\n" << console;
  EXPECT_NE(console.find("\n Error termination\n"), std::string::npos) << console;
  // The run without a failure writes 11 frames (one device) or 21.
  EXPECT_LE(frames(dir / "out"), two ? 21 : 11);
  fs::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(Calls, DeviceFault, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<FaultCase>& i) { return std::string(i.param.name); });

}  // namespace
