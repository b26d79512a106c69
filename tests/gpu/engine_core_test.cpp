/*
 * Runs the GPU engine's layers against an emulated machine described by a short text, from device
 * discovery up to a whole solver. Most tests begin with a helper that configures that machine and
 * clears the process-wide engine state; what they then measure is read back from books that
 * outlive a single call. Discovery yields device plans, the planner selects and stores them, and
 * the memory, timer and kernel tests exercise the services built on top. The solver tests share a
 * fixture that owns the engine, its input tables and a scratch folder, and their order of work is
 * to create element blocks, allocate, use, and destroy.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include "gpu/device_handler.h"
#include "gpu/emulation.h"
#include "gpu/gpu_error.h"
#include "gpu/gpu_memory.h"
#include "gpu/korvane_solver.h"
#include "gpu/nvml.h"
#include "gpu/runtime.h"
#include "gpu/timer.h"
#include "gpu/vector_ops.h"

namespace fs = std::filesystem;

namespace {

using namespace gpu;

// A fresh emulated machine and a clean engine state.
void machine(const std::string& text) {
  // The machine, the books, the termination flag and the debug bits belong to the process, so a
  // test that skipped this would inherit what the previous one left.
  emu::configure(text);
  gpu_api::resetForTests();
  setPendingTermination(false);
  debug_flags::setBits(0);
}

// Keeps the order of the plans, so comparisons with its result check the ranking as well as the
// membership.
std::vector<int> devicesOf(const std::vector<DevicePlan>& plans) {
  std::vector<int> d;
  for (const DevicePlan& p : plans) d.push_back(p.device);
  return d;
}

// ---------------------------------------------------------------------------
// Device discovery and planning

TEST(DeviceDiscovery, OnlyDevicesOfCapabilityFiveOrMoreAreUsable) {
  // Values between slashes go to devices 0, 1 and 2 in turn. Device 1 has 3.7 and drops out, so
  // from here on all[1] is device 2: list positions and device numbers differ.
  machine("devices=3;cc=8.0/3.7/5.0");
  EXPECT_EQ(DeviceHandler().getNumValidDevices(), 2u);
  std::vector<DevicePlan> all;
  DeviceHandler().getAllDevices(all, 0);
  EXPECT_EQ(devicesOf(all), (std::vector<int>{0, 2}));
  // 1500000 x 16 x 64 / 1000 gives 1536000.
  EXPECT_EQ(all[0].performance, 1500000LL * 16 * 64 / 1000) << "clock x SMs x cores / 1000";
  EXPECT_EQ(all[1].peers[0], 0);
  // Device 2 with peer 0 scores 2 and not 20: the lower number of the pair takes the tens,
  // whichever device holds the plan.
  EXPECT_EQ(all[1].p2p_score, 10 * 0 + 2);
  EXPECT_FALSE(deviceUsable(9999, 9999));
  EXPECT_EQ(DeviceHandler::convertSmVer2Cores(3, 7), 192);
  EXPECT_EQ(DeviceHandler::convertSmVer2Cores(8, 6), 128);
  EXPECT_EQ(DeviceHandler::convertSmVer2Cores(12, 0), 128) << "unknown capability takes the last row";
}

TEST(DeviceDiscovery, EightMutualPeersKeepFourPeersEach) {
  // With no peers entry the emulated devices all reach one another, so a device has seven
  // candidates for the four slots checked here.
  machine("devices=8");
  std::vector<DevicePlan> all;
  DeviceHandler().getAllDevices(all, 0);
  ASSERT_EQ(all.size(), 8u);
  for (const DevicePlan& d : all) {
    for (int k = 0; k < 4; ++k) EXPECT_NE(d.peers[k], -1) << "device " << d.device << " peer slot " << k;
    EXPECT_EQ(d.mem_alignment, 512u);
  }
  // Device 0 fills its slots with 1, 2, 3 and 4. Peers 5 to 7 find no slot, yet the score below
  // still moves on to 7.
  EXPECT_EQ(all[0].peers[3], 4);
  EXPECT_EQ(all[0].p2p_score, 10 * 0 + 7) << "the last peer found sets the score";
}

TEST(DeviceDiscovery, TwoNearlyEqualDevicesShareTheSmallerFreeMemory) {
  // Free memory that differs by 7 in 10000 is levelled down to the smaller figure on both devices,
  // while a difference of 10 in 10000 leaves both figures alone. The two cases sit on either side
  // of the limit.
  struct Case {
    const char* memory;
    std::uint64_t free0, free1;
  } cases[] = {{"memory=10000/10007", 10000, 10000}, {"memory=10000/10010", 10000, 10010}};
  for (const Case& c : cases) {
    machine(std::string("devices=2;") + c.memory);
    std::vector<DevicePlan> all;
    DeviceHandler().getAllDevices(all, 0);
    EXPECT_EQ(all[0].free_mb, c.free0) << c.memory;
    EXPECT_EQ(all[1].free_mb, c.free1) << c.memory;
  }
}

TEST(DeviceDiscovery, ListFiltersAndTrims) {
  // Device 0 has the watchdog timeout and device 1 has none.
  machine("devices=2;timeout=1/0");
  std::vector<DevicePlan> all;
  DeviceHandler h;
  h.getAllDevices(all, 0);
  std::vector<DevicePlan> out;
  h.getConditionalDeviceList(all, out, nullptr, 4, true);
  EXPECT_EQ(devicesOf(out), (std::vector<int>{0, 1})) << "mode 4 keeps watchdog devices";
  // Emptied so that the next expectation sees the second call's devices alone.
  out.clear();
  h.getConditionalDeviceList(all, out, nullptr, 1, true);
  EXPECT_EQ(devicesOf(out), (std::vector<int>{1})) << "mode 1 drops them";
  // Builds plans that carry just a device number, which is what the two trimming checks compare.
  auto list = [](std::vector<int> ids) {
    std::vector<DevicePlan> l(ids.size());
    for (std::size_t k = 0; k < ids.size(); ++k) l[k].device = ids[k];
    return l;
  };
  // Asking for two devices does not always cut the list to two: 0, 1, 3, 2 becomes 0, 1, while 0,
  // 3, 1 comes back whole. Callers cannot take the requested count as the resulting size.
  auto a = list({0, 1, 3, 2});
  h.reduceDeviceList(a, 2);
  EXPECT_EQ(devicesOf(a), (std::vector<int>{0, 1}));
  auto b = list({0, 3, 1});
  h.reduceDeviceList(b, 2);
  EXPECT_EQ(devicesOf(b), (std::vector<int>{0, 3, 1}));
}

TEST(DeviceDiscoveryDeathTest, OldDriverStopsTheRun) {
  // The device layer runs worker threads: re-execute rather than fork.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The machine is configured inside the statement because the statement runs in the child
  // process; the parent keeps its own state and sees just the exit code and the error text.
  EXPECT_EXIT(
      {
        machine("driver=10020;runtime=12040");
        checkCudaCompatibility();
      },
      ::testing::ExitedWithCode(1), " Error: This software requires a CUDA 11 compatible driver.");
  // The driver's 12020 is below the runtime's 12040, but both are major version 12. This call runs
  // in the test process itself, so a refusal here would end the whole test program.
  machine("driver=12020;runtime=12040");
  checkCudaCompatibility();  // same major: passes
}

TEST(GpuPlannerTest, ChoosesDevicesByTheRunsRules) {
  // One row is one planning run. A failing run can still leave a device in the chosen list, as in
  // the rows with codes 3 and 2 that expect device 0, so the return code decides and not the list.
  // Debug value 1024 turns the shortage of code 3 into a success with the one device there is.
  struct Case {
    const char* name;
    const char* machine;
    int requested, mode;
    std::uint64_t count;
    std::vector<int> ids;
    int benchmark, debug;
    int code;
    std::vector<int> chosen;
    bool stored;
  } cases[] = {
      {"one device", "devices=1", -1, 0, 1, {}, 0, 0, 0, {0}, true},
      {"most free memory first", "devices=3;memory=1000/3000/2000", -1, 0, 2, {}, 0, 0, 0, {1, 2}, true},
      {"watchdog left out in mode 2", "devices=2;timeout=1/0", -1, 2, 1, {}, 0, 0, 0, {1}, true},
      {"watchdog kept in mode 5", "devices=2;timeout=1/0;memory=1/2", -1, 5, 2, {}, 0, 0, 0, {0, 1}, true},
      {"all watchdogs: kept in mode 2", "devices=2;timeout=1", -1, 2, 1, {}, 0, 0, 0, {0}, true},
      {"mode 7 keeps device order", "devices=3;memory=1000/3000/2000;timeout=1/0/0", -1, 7, 3, {}, 0, 0, 0, {0, 1, 2}, true},
      {"mode -1 drops watchdogs", "devices=3;timeout=1/0/0", -1, -1, 2, {}, 0, 0, 0, {1, 2}, true},
      {"named devices in their order", "devices=4", -1, 0, 2, {3, 1}, 0, 0, 0, {3, 1}, true},
      {"named device missing", "devices=4", -1, 0, 1, {5}, 0, 0, 2, {}, false},
      {"requested device", "devices=3", 2, 0, 1, {}, 0, 0, 0, {2}, true},
      {"requested device missing", "devices=3", 7, 0, 1, {}, 0, 0, 4, {}, false},
      {"too few devices", "devices=1", -1, 0, 2, {}, 0, 0, 3, {0}, false},
      {"too few devices, simulated", "devices=1", -1, 0, 2, {}, 0, 1024, 0, {0}, true},
      {"no free memory", "devices=1;memory=0", -1, 0, 1, {}, 0, 0, 2, {0}, false},
      {"benchmark, missing device", "devices=2", 2, 0, 1, {}, 1, 0, 6, {}, false},
      {"benchmark, default device", "devices=2", -1, 0, 1, {}, 1, 0, 0, {0}, false},
  };
  // The order of the result depends on the mode: with 1000/3000/2000 MB mode 0 picks 1 and 2 for
  // two devices, while mode 7 returns 0, 1, 2 for three.
  for (const Case& c : cases) {
    // Also drops the plan stored by the case before; otherwise that plan would answer this case
    // too.
    machine(c.machine);
    std::vector<DevicePlan> chosen, all;
    GpuPlanner planner(c.benchmark, c.debug);
    const int code = planner.getDevices(DeviceHandler().getNumValidDevices(), c.requested, c.mode, c.count, c.ids,
                                        chosen, all);
    EXPECT_EQ(code, c.code) << c.name;
    EXPECT_EQ(devicesOf(chosen), c.chosen) << c.name;
    std::vector<DevicePlan> savedChosen, savedAll;
    // A positive result means that a plan is stored. Failed runs store none, and neither does the
    // successful benchmark run.
    EXPECT_EQ(getDevicePlannerData(savedChosen, savedAll) > 0, c.stored) << c.name;
  }
  // A stored plan stands even when the machine changed.
  machine("devices=2");
  std::vector<DevicePlan> chosen, all;
  GpuPlanner().getDevices(2, -1, 0, 1, chosen, all);
  // Calls configure directly, since machine() would also drop the stored plan that this part is
  // about.
  emu::configure("devices=1;memory=5");
  EXPECT_EQ(GpuPlanner().getDevices(1, -1, 0, 1, chosen, all), 0);
  // 8192 is the free memory of the first machine; a fresh look at the second would have given 5.
  EXPECT_EQ(chosen.front().free_mb, 8192u);
  // The stored plan is consulted before the device count, so even a count of zero succeeds until
  // the plan is cleared. After that the same call returns 1.
  EXPECT_EQ(GpuPlanner().getDevices(0, -1, 0, 1, chosen, all), 0);
  clearDevicePlannerData();
  EXPECT_EQ(GpuPlanner().getDevices(0, -1, 0, 1, chosen, all), 1);
}

TEST(GpuPlannerTest, SortsBreakTiesByLinkWidth) {
  std::vector<DevicePlan> l(3);
  for (int k = 0; k < 3; ++k) {
    // Zeroes the whole plan first, so that the fields set below are the only ones that can
    // influence the order.
    l[k] = DevicePlan{};
    l[k].device = k;
    l[k].free_mb = 100;
    l[k].link_width = 4 * (k + 1);
    l[k].process_count = 3 - k;
  }
  // Free memory ties at 100, so the link width decides: 12, 8 and 4 belong to devices 2, 1 and 0.
  GpuPlanner::sortList(l, 0);
  EXPECT_EQ(devicesOf(l), (std::vector<int>{2, 1, 0}));
  // Process counts are 3, 2 and 1 for devices 0, 1 and 2, which puts device 2 in front.
  GpuPlanner::sortList(l, 2);
  EXPECT_EQ(devicesOf(l), (std::vector<int>{2, 1, 0})) << "fewest processes first";
}

// ---------------------------------------------------------------------------
// NVML binding with a fake library

TEST(Nvml, FakeLibraryCompletesRecordsAndAnswersQueries) {
  // The path of the fake library comes from the build as a macro; the binding loads it at run time
  // like the real one.
  NvmlDynlink nvml(KORVANE_FAKE_NVML);
  ASSERT_TRUE(nvml.getStatus());
  char driver[100] = "", version[100] = "";
  nvml.nvmlGetSystemInfo(driver, 100, version, 100);
  EXPECT_STREQ(driver, "555.42");
  EXPECT_STREQ(version, "12.555.42");
  std::vector<DevicePlan> plans(2);
  for (int k = 0; k < 2; ++k) {
    plans[k] = DevicePlan{};
    // Bus ids 1 and 2 are the only fields in which the two plans differ.
    plans[k].pci_bus_id = k + 1;
    // A recognisable figure that shows below whether the call replaced the free memory.
    plans[k].free_mb = 42;
  }
  nvml.nvmlComplementDeviceInfo(plans);
  EXPECT_EQ(plans[0].process_count, 2);
  EXPECT_EQ(plans[0].link_width, 16);
  EXPECT_EQ(plans[1].process_count, 0) << "more than 32 processes leave the count";
  EXPECT_EQ(plans[1].link_width, 8);
  EXPECT_EQ(plans[0].free_mb, 42u) << "no driver model (Linux): CUDA figures stay";
  // Start values such as 7 and 99 are ones the library does not answer with, so an output that was
  // left alone can be told from one that was written.
  std::uint64_t used = 7, freeMb = 0;
  std::int32_t found = 0;
  nvml.nvmlGetProcInfo(1, &used);
  EXPECT_EQ(used, 300u);
  used = 7;
  nvml.nvmlGetProcInfo(2, &used);
  EXPECT_EQ(used, 7u) << "not listed: unchanged";
  nvml.nvmlGetDeviceInfo(1, &freeMb, &found);
  EXPECT_EQ(freeMb, 3000u);
  EXPECT_EQ(found, 1);
  std::int32_t mode = -1;
  std::uint64_t c = 99, u = 99;
  nvml.nvmlGetEccInfo(1, &mode, 0, &c, &u);
  EXPECT_EQ(mode, 0);
  EXPECT_EQ(c, 99u) << "ECC off: counts untouched";
  // Device 2 has ECC on, so the same variables that kept 99 a moment ago now receive counts.
  nvml.nvmlGetEccInfo(2, &mode, 0, &c, &u);
  EXPECT_EQ(mode, 1);
  EXPECT_EQ(c, 5u);
  EXPECT_EQ(u, 2u);
}

TEST(Nvml, MissingOrStubLibraryStaysOff) {
  NvmlDynlink none("/no/such/libnvidia-ml.so.1");
  EXPECT_FALSE(none.getStatus());
  std::uint64_t used = 7;
  // A binding that failed to load can still be called; it returns without touching the output, so
  // callers need no check of their own before asking.
  none.nvmlGetProcInfo(1, &used);
  EXPECT_EQ(used, 7u);
  const fs::path stubs = fs::temp_directory_path() / ("korvane_nvml_" + std::to_string(getpid())) / "stubs";
  fs::create_directories(stubs);
  // Copies the very library that loads in the test above, so the directory name is the only thing
  // that can turn it down.
  fs::copy_file(KORVANE_FAKE_NVML, stubs / "libnvidia-ml.so.1", fs::copy_options::overwrite_existing);
  {
    // The inner scope destroys the binding before its directory is removed.
    NvmlDynlink stub((stubs / "libnvidia-ml.so.1").string());
    EXPECT_FALSE(stub.getStatus()) << "a library under /stubs/ counts as none";
  }
  fs::remove_all(stubs.parent_path());
}

// ---------------------------------------------------------------------------
// Tracked memory, allocator, timers

TEST(TrackedMemory, PredictionRecordsSizesInTwoMegabyteUnits) {
  machine("devices=1");
  // In this mode a request is noted under its source file name and returns null, so callers must
  // not use the pointers.
  gpu_api::setPredictionMode(true);
  EXPECT_EQ(__allocDevice(1, 1, "a.cu", 1), nullptr);
  EXPECT_EQ(__allocHost(100, "a.cu", 2), nullptr);
  EXPECT_EQ(__allocHostPinned(10, 4, "a.cu", 3), nullptr);
  EXPECT_EQ(__callocHost(10, 4, "a.cu", 4), nullptr);
  __allocDevice(2097152, 1, "b.cu", 1);
  __allocDevice(2097152, 1, "c.cu", 1);
  __allocDevice(1, 1, "c.cu", 2);
  CachedAllocator cache;
  __preAllocThrust(1000, 8, cache, "d.cu", 1);
  // Switched off before the totals are read; the notes survive the switch.
  gpu_api::setPredictionMode(false);
  // Totals are in MB and rounded up to units of 2: the single device byte in a.cu counts 2,
  // exactly 2097152 bytes in b.cu still count 2, and 2097152 + 1 bytes in c.cu need a second unit
  // and count 4.
  EXPECT_EQ(gpu_api::getUsedMemoryModule("a.cu"), 2u);
  EXPECT_EQ(gpu_api::getUsedMemoryModule("b.cu"), 2u);
  EXPECT_EQ(gpu_api::getUsedMemoryModule("c.cu"), 4u);
  // Reading consumes the notes, so a caller that needs the figure twice has to keep it.
  EXPECT_EQ(gpu_api::getUsedMemoryModule("c.cu"), 0u) << "a second call counts only newer requests";
  EXPECT_EQ(gpu_api::getUsedMemoryModule("none.cu"), 0u);
  // 8 x 18536 is 148288 bytes, well inside one unit.
  EXPECT_EQ(gpu_api::getUsedMemoryModule("d.cu"), 2u) << "8 x 18536 bytes";
  EXPECT_EQ(alloct::getAllocatedSize(1), 0u) << "prediction allocates nothing";
}

TEST(TrackedMemory, DeviceMemoryIsCountedByGranularity) {
  machine("devices=2");
  std::vector<DevicePlan> all;
  DeviceHandler().getAllDevices(all, 0);
  // Stores the plans first, so that the engine has a record for the device it switches to below.
  setDevicePlannerData(all, all);
  // Puts the runtime on device 0 so that the engine's switch to device 1 is a real change.
  rt::setDevice(0);
  gpu_api::setDevice(1);
  EXPECT_EQ(gpu_api::getCurrentAlignment(), 512u);
  // 100 bytes are booked as one granule of 512. The books and the per-kind total, where kind 0 is
  // device memory, must agree on that.
  void* p = __allocDevice(100, 1, "e.cu", 1);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(gpu_api::getUsedBytes(), 512u);
  EXPECT_EQ(alloct::getAllocatedSize(0), 512u);
  // Freeing sets the record's size to 0 but keeps the record, which is why the second free finds
  // nothing to release and raises no termination.
  __freeDevice(p, "e.cu", 2);
  __freeDevice(p, "e.cu", 3);  // twice: nothing
  EXPECT_EQ(gpu_api::getUsedBytes(), 0u);
  EXPECT_EQ(alloct::getAllcationList(0)->size(), 1u) << "records stay with size 0";
  // Kinds outside the known range are answered with null or 0 and do not index past the books.
  EXPECT_EQ(alloct::getAllcationList(3), nullptr);
  EXPECT_EQ(alloct::getAllocatedSize(-1), 0u);
  EXPECT_FALSE(getPendingTermination());
}

TEST(TrackedMemory, HostBlocksAndPageLocking) {
  machine("devices=1");
  void* a = __allocHost(100, "h.cu", 1);
  void* b = __allocHost(200, "h.cu", 2);
  void* c = __callocHost(3, 100, "h.cu", 3);
  // Frees the middle one of three blocks. 100 + 300 = 400 bytes remain booked under kind 1, the
  // paged host memory.
  __freeHost(b, "h.cu", 4);
  EXPECT_EQ(alloct::getAllocatedSize(1), 400u);
  // Index 299 is the last of 3 x 100 bytes, so the zero fill reached the end.
  EXPECT_EQ(static_cast<unsigned char*>(c)[299], 0);
  // The header takes the 16 bytes before the pointer handed out, two 64-bit words, and the size is
  // the second. Such a pointer is therefore not the start of the underlying block and has to go
  // back through the matching free.
  EXPECT_EQ(reinterpret_cast<std::uint64_t*>(static_cast<char*>(a) - 16)[1], 100u) << "header holds the size";
  void* pinned = __allocHostPinned(10, 8, "h.cu", 5);
  // Kind 2 is pinned host memory: 10 x 8 bytes.
  EXPECT_EQ(alloct::getAllocatedSize(2), 80u);
  __freeHostPinned(pinned, "h.cu", 6);
  EXPECT_EQ(alloct::getAllocatedSize(2), 0u);
  std::vector<double> host(64);
  __pageLockMemory(host.data(), 64, 8, "h.cu", 7);
  __pageLockMemory(host.data(), 64, 8, "h.cu", 8);
  EXPECT_EQ(alloct::getPageLockedSize(), 512u) << "the same range is registered once";
  // Bit 16: pinned requests become paged blocks, page-locking does nothing.
  debug_flags::setBits(16);
  // 400 + 80 = 480 under kind 1, although the caller asked for pinned memory.
  void* paged = __allocHostPinned(10, 8, "h.cu", 9);
  EXPECT_EQ(alloct::getAllocatedSize(1), 480u);
  // Freed while the bit is still set. The pinned free then takes the block off the paged books, so
  // a caller pairs the calls the same way in both modes.
  __freeHostPinned(paged, "h.cu", 10);
  EXPECT_EQ(alloct::getAllocatedSize(1), 400u);
  std::vector<double> other(8);
  __pageLockMemory(other.data(), 8, 8, "h.cu", 11);
  EXPECT_FALSE(alloct::pageLockedFindPtr(other.data()));
  debug_flags::setBits(0);
  __freeHost(a, "h.cu", 12);
  __freeHost(c, "h.cu", 13);
  // The value is cut, not rounded: 1048575 / 1024 is 1023.99 and shows as 1023 KB, and one byte
  // more switches to MB.
  EXPECT_EQ(memoryHumanReadable(1048575).first, 1023u);
  EXPECT_STREQ(memoryHumanReadable(1048575).second, "KB");
  EXPECT_EQ(memoryHumanReadable(1048576).first, 1u);
  EXPECT_STREQ(memoryHumanReadable(1048576).second, "MB");
}

// The device pool's workers page-lock their blocks' host arrays and allocate
// at the same time: every range and block is booked once, none is lost to a
// race on the books (which corrupted the heap of multi-device runs).
TEST(TrackedMemory, WorkersBookTheirRangesAndBlocksAtTheSameTime) {
  machine("devices=1");
  constexpr int kThreads = 8, kRanges = 300;
  // All arrays exist before the first thread starts, so their addresses stay fixed and distinct
  // while they are being registered.
  std::vector<std::vector<double>> host(kThreads * kRanges, std::vector<double>(4));
  // The books may already hold entries from earlier tests, so the checks below compare
  // differences.
  const std::uint64_t lockedBefore = alloct::getPageLockedSize(), pagedBefore = alloct::getAllocatedSize(1);
  std::vector<std::thread> workers;
  for (int t = 0; t < kThreads; ++t)
    workers.emplace_back([t, &host] {
      // Private to its worker; the books behind the two calls are the only state the threads
      // contend for.
      std::vector<void*> blocks;
      for (int k = 0; k < kRanges; ++k) {
        // Worker t owns the indexes t x 300 to t x 300 + 299, so no range is registered by two
        // workers.
        __pageLockMemory(host[t * kRanges + k].data(), 4, 8, "w.cu", 1);
        blocks.push_back(__allocHost(24, "w.cu", 2));
      }
      // Frees the even blocks while other workers are still allocating, so removal races with
      // insertion as well.
      for (int k = 0; k < kRanges; k += 2) __freeHost(blocks[k], "w.cu", 3);
    });
  // The totals are read only after all workers have finished.
  for (auto& w : workers) w.join();
  // 8 x 300 ranges of 4 doubles make 2400 x 32 = 76800 bytes. Of the blocks, 8 x 150 x 24 = 28800
  // bytes remain.
  EXPECT_EQ(alloct::getPageLockedSize() - lockedBefore, std::uint64_t{kThreads} * kRanges * 32);
  for (const auto& h : host) ASSERT_TRUE(alloct::pageLockedFindPtr(h.data()));
  EXPECT_EQ(alloct::getAllocatedSize(1) - pagedBefore, std::uint64_t{kThreads} * (kRanges / 2) * 24)
      << "each worker keeps every other block";
}

TEST(CachedAllocatorTest, ReusesWaitingBlocks) {
  machine("devices=1");
  CachedAllocator cache;
  // After the next two steps this block is handed out again and stays in use, so it is no
  // candidate for the later requests.
  char* first = cache.allocate(1000);
  cache.deallocate(first, 1000);
  EXPECT_EQ(cache.allocate(1000), first) << "same size: the waiting block";
  char* small = cache.allocate(4096);
  char* big = cache.allocate(65536);
  // The size passed here is 0, yet the later requests find the block by its true size: the cache
  // goes by its own record of the pointer.
  cache.deallocate(small, 0);
  cache.deallocate(big, 0);
  // 4096 is too small for 5000 and 65536 is enough, so the larger block is handed out whole.
  EXPECT_EQ(cache.allocate(5000), big) << "the smallest waiting block that is large enough";
  cache.deallocate(big, 0);
  // 70000 exceeds both waiting blocks, so new memory is allocated.
  char* fresh = cache.allocate(70000);
  EXPECT_NE(fresh, big);
  EXPECT_EQ(cache.allocate(0), small) << "size 0 takes the smallest waiting block";
  cache.deallocate(small, 0);
  char* twin = cache.allocate(4096);
  cache.deallocate(twin, 0);
  EXPECT_EQ(twin, small);
}

TEST(CachedAllocatorTest, FailedAllocationThrowsBadAlloc) {
  machine("devices=1;memory=1");
  CachedAllocator cache;
  // 4 MB are asked of a device with 1 MB. The failure reaches the caller as a C++ exception, and
  // the runtime's own error must not linger, or the next error check would blame an unrelated
  // call.
  EXPECT_THROW(cache.allocate(4 << 20), std::bad_alloc);
  EXPECT_EQ(rt::getLastError(), rt::success) << "the runtime error is cleared";
}

TEST(TimerTest, RowsAndInvalidSlots) {
  const std::string path = (fs::temp_directory_path() / ("korvane_timer_" + std::to_string(getpid()))).string();
  // The rows are read from the top of the file, so it has to start out absent.
  std::remove(path.c_str());
  Timer t(path);
  // Calls on slots 3 and -1 only have to pass without harm, and a slot that was not timed reads as
  // 0.
  t.startTimer(3);
  t.stopTimer(-1);
  EXPECT_EQ(t.getTime(5), 0.0f);
  t.startTimer(0);
  t.stopTimer(0);
  // Zero is accepted because start and stop may fall within one tick of the clock.
  EXPECT_GE(t.getTime(0), 0.0f);
  // Clears the measured times so that the rows can be compared as exact text.
  t.resetTimer();
  t.printTimerResult(1, "forces");
  t.printTimerResult(1, "a label longer than twenty-one");
  std::ifstream in(path);
  std::string row, longRow;
  std::getline(in, row);
  std::getline(in, longRow);
  EXPECT_EQ(row, "   forces                    0.000       0.000       0.000       0.000");
  // A label wider than its column is printed whole and pushes the figures to the right.
  EXPECT_EQ(longRow, "   a label longer than twenty-one     0.000       0.000       0.000       0.000");
  std::remove(path.c_str());
}

// ---------------------------------------------------------------------------
// Vector kernels

template <class T>
T* upload(const std::vector<T>& v) {
  void* p = nullptr;
  // The extra byte keeps the request above zero for an empty vector. The check is an EXPECT
  // because the ASSERT macros cannot be used in a function that returns a value.
  EXPECT_EQ(rt::malloc(&p, v.size() * sizeof(T) + 1), rt::success);
  rt::memcpy(p, v.data(), v.size() * sizeof(T), rt::HostToDevice);
  return static_cast<T*>(p);
}
// Brings n elements back to the host. The caller supplies the count, since a device pointer
// carries no length.
template <class T>
std::vector<T> download(const T* d, std::size_t n) {
  std::vector<T> v(n);
  rt::memcpy(v.data(), d, n * sizeof(T), rt::DeviceToHost);
  return v;
}

TEST(VectorKernels, AddPicksItsBlockAndCoversEveryElement) {
  machine("devices=1;threads=4");
  // The first argument limits the number of blocks in a launch, the second is the element count.
  // 1000 elements fit with the small block of 128 when the limit is huge; with 2 blocks it takes
  // 512, as 2 x 256 falls short. One block of 512 cannot cover 602, so the answer is 0.
  EXPECT_EQ(vectorAddDoubleBlock(2147483647, 1000), 128);
  EXPECT_EQ(vectorAddDoubleBlock(2, 1000), 512);
  EXPECT_EQ(vectorAddDoubleBlock(1, 602), 0);
  std::vector<double> a(602), b(602);
  // Element k becomes k + (1000 + k), exact in double and different for every k, so a skipped or
  // misplaced element shows.
  std::iota(a.begin(), a.end(), 0.0);
  std::iota(b.begin(), b.end(), 1000.0);
  // The limit of 1 is the case for which no block size covers 602 elements; the sum must be
  // complete all the same.
  for (std::int64_t grid : {std::int64_t{2147483647}, std::int64_t{1}}) {
    // The sum overwrites the first array, so both are uploaded afresh for each limit.
    double* da = upload(a);
    double* db = upload(b);
    kernelVectorAddDouble(da, db, grid, a.size(), nullptr);
    const auto r = download(da, a.size());
    for (std::size_t k = 0; k < a.size(); ++k) ASSERT_EQ(r[k], a[k] + b[k]) << "element " << k << " grid " << grid;
  }
  EXPECT_FALSE(getPendingTermination());
}

TEST(VectorKernels, SubtractReorderAndIndex) {
  machine("devices=1");
  std::int32_t* xi = upload(std::vector<std::int32_t>{5, 2, 7});
  // The arguments after the array are the amount, the stride, the offset, the replacement and the
  // count. 5 - 3 = 2 and 7 - 3 = 4, while 2 - 3 would be negative and becomes -9.
  kernelSubstractInt(xi, 3, 1, 0, -9, 3);
  EXPECT_EQ(download(xi, 3), (std::vector<std::int32_t>{2, -9, 4}));
  std::uint32_t* xu = upload(std::vector<std::uint32_t>{5, 2, 7});
  // The unsigned form has no replacement argument: 2 - 3 gives 0 and does not wrap around.
  kernelSubstractUint(xu, 3, 1, 0, 3);
  EXPECT_EQ(download(xu, 3), (std::vector<std::uint32_t>{2, 0, 4}));
  std::int32_t* xs = upload(std::vector<std::int32_t>{10, 10, 10, 10});
  // Amount 1, stride 2, offset 1 and count 2 touch the elements 1 and 3 only.
  kernelSubstractInt(xs, 1, 2, 1, 0, 2);
  EXPECT_EQ(download(xs, 4), (std::vector<std::int32_t>{10, 9, 10, 9}));
  double* src = upload(std::vector<double>{1, 2, 3, 10, 20, 30});
  double* dst = upload(std::vector<double>(6, 0.0));
  // Two rows of three become three pairs: source element i + 3 x j lands at 2 x i + j, so 20 moves
  // from index 4 to index 3.
  kernelReorderFromStride(src, dst, 2, 0, 3, 2147483647, 3, nullptr);
  EXPECT_EQ(download(dst, 6), (std::vector<double>{1, 10, 2, 20, 3, 30}));
  std::uint32_t* idx = upload(std::vector<std::uint32_t>(5, 9));
  kernelSetIndexUint(idx, 5);
  EXPECT_EQ(download(idx, 5), (std::vector<std::uint32_t>{0, 1, 2, 3, 4}));
  kernelSetIndexUint(idx, 0);  // empty: no launch, no error
  EXPECT_FALSE(getPendingTermination());
}

// ---------------------------------------------------------------------------
// Engine: planning, placement and node data

struct EngineFixture : ::testing::Test {
  // Process id and test name make the folder unique, so tests running side by side do not read
  // each other's report. Both tables start at -1, which marks an entry as unset.
  void SetUp() override {
    dir = fs::temp_directory_path() / ("korvane_engine_" + std::to_string(getpid()) + "_" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
    table.assign(70, -1);
    caps.assign(200, -1);
  }
  // Destroying the engine writes the timing table into the folder, so the engine must go first.
  void TearDown() override {
    engine.reset();
    fs::remove_all(dir);
  }
  // Call it with no engine alive. machine() runs before the assignment destroys the old engine,
  // which would then tear down on a machine that has been replaced. The tables go in as raw
  // pointers, so a test fills them beforehand.
  KorvaneSolver& make(const std::string& emulation, std::uint64_t devices, int nodes = 10, int debug = 0) {
    machine(emulation);
    engine = std::make_unique<KorvaneSolver>(nodes, devices, table.data(), -1, 0, caps.data(), debug, 0, 0, 1,
                                             "test", dir.string() + "/", "", nullptr);
    return *engine;
  }
  // Fields other than the two set here are zero.
  ElemProcessInitParam elements(int n) {
    ElemProcessInitParam p{};
    p.numElements = n;
    p.pointsPerElement = 8;
    return p;
  }
  // One entry per block in the order of the engine's devices, including blocks with no elements.
  std::vector<int> blockSizes(int type) {
    std::vector<int> s;
    for (ElementProcessing* b : engine->getElementProcessingVector(type)) s.push_back(b->getNumElements());
    return s;
  }
  std::string report() { return read(dir / "gpu.info"); }
  // A file that cannot be opened reads as an empty string, so a missing report fails in the text
  // checks and not here.
  static std::string read(const fs::path& p) {
    std::ifstream in(p);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  fs::path dir;
  std::vector<std::int32_t> table, caps;
  // Declared after the tables, hence destroyed before them.
  std::unique_ptr<KorvaneSolver> engine;
};

TEST_F(EngineFixture, DeviceTableSetsTheDeviceCounts) {
  table[10] = 1;
  table[11] = 1;
  table[0] = 0;
  // Asks for one device, but the table entries set above raise the count to two and put device 1
  // ahead of device 0.
  KorvaneSolver& e = make("devices=2", 1);
  e.gpuPlanner(-1, 0);
  EXPECT_EQ(e.deviceCount(), 2u);
  EXPECT_EQ(e.elementDeviceCount(), 2u);
  EXPECT_EQ(e.ids(), (std::vector<std::uint32_t>{1, 0}));
}

TEST_F(EngineFixture, MemoryCapsKeepTheLaterPairAndStopAtMinusOne) {
  // Pairs of device number and MB. Device 3 appears twice and ends with 200, device 5 gets 50, and
  // the -1 ends the list before the pair for device 7.
  caps = {3, 100, 3, 200, 5, 50, -1, 0, 7, 70};
  KorvaneSolver& e = make("devices=1", 1);
  EXPECT_EQ(e.caps().size(), 2u);
  EXPECT_EQ(e.caps().at(3), 200);
  e.gpuPlanner(-1, 0);
  EXPECT_EQ(e.plans().front().memory_cap_mb, 0u) << "two caps, none for device 0";
}

TEST_F(EngineFixture, DebugLogAndCapsAddTheirSections) {
  caps = {0, 700, -1, 0};
  // One of three devices is used, so the reset section must name the other two.
  KorvaneSolver& e = make("devices=3", 1, 10, 8 | 16);
  e.createElementProcessing(2, elements(4));
  e.setAndAllocateMemory();
  const std::string r = report();
  const std::vector<std::string> order = {
      "[ DEBUG OPTION(S) ENABLED ]\n\n  - Print debug data log\n  - Pinned memory disabled\n",
      "[ DEVICE RESET ]\n\n  cudaDeviceReset() on device 1\n  cudaDeviceReset() on device 2\n",
      "[ MEMORY CAP ]\n\n  Device 0:   700 MB [Korvane emulated device 0]\n\n  Note: Memory cap is only applicable for VAA tool.\n",
      "[ DEVICE(S) IN USE ]",
      "[ REQUIRED GPU MEMORY ]\n\n  General:                    4 MB\n  Element processing:         1 MB\n  Total:                      5 MB\n\n",
      "[ INITIAL MEMORY USAGE ]"};
  // The search resumes behind the last match, so the sections must appear in exactly this order.
  std::size_t at = 0;
  for (const std::string& s : order) {
    const std::size_t p = r.find(s, at);
    ASSERT_NE(p, std::string::npos) << "missing or out of order: " << s << "\n" << r;
    at = p + s.size();
  }
  EXPECT_EQ(e.plans().front().memory_cap_mb, 700u);
}

TEST_F(EngineFixture, ElementFractionsSplitEquallyOrFillGreedily) {
  // The equal split needs 10000 / 2 = 5000 MB on either device, which both can hold. If one device
  // is too small it takes what fits: 0.54 x 5000 is 2700, 90 percent of 3000 MB, and with the
  // watchdog 0.15 x 5000 is 750, 75 percent of 1000 MB. Fractions may thus sum to less than 1.
  struct Case {
    const char* machine;
    std::uint64_t devices, figure;
    std::vector<double> fractions;
  } cases[] = {{"devices=2;memory=8000/6000", 2, 10000, {0.5, 0.5}},
               {"devices=1;memory=3000", 1, 5000, {0.54}},
               {"devices=1;memory=1000;timeout=1", 1, 5000, {0.15}},
               {"devices=3", 3, 100, {1.0 / 3, 1.0 / 3, 1.0 / 3}}};
  for (const Case& c : cases) {
    KorvaneSolver& e = make(c.machine, c.devices);
    e.gpuPlanner(-1, 0);
    const auto f = e.elementFractions(c.figure, c.devices);
    ASSERT_EQ(f.size(), c.fractions.size()) << c.machine;
    for (std::size_t k = 0; k < f.size(); ++k) EXPECT_NEAR(f[k], c.fractions[k], 1e-12) << c.machine << " " << k;
    // Destroys the engine before the next make() replaces the machine beneath it.
    engine.reset();
  }
}

TEST_F(EngineFixture, PlacementSplitsElementTypesOverDevices) {
  {
    KorvaneSolver& e = make("devices=3;peers=none", 3);
    e.createElementProcessing(2, elements(4));
    e.createElementProcessing(11, elements(4));  // no such type: nothing
    e.setAndAllocateMemory();
    // 4 / 3 leaves one element for each device, and the last device also takes the remainder.
    EXPECT_EQ(blockSizes(2), (std::vector<int>{1, 1, 2}));
    EXPECT_TRUE(e.getElementProcessingVector(11).empty());
    const std::string r = report();
    EXPECT_NE(r.find("  CUDA context:"), 0u);
    // Three devices at 4 MB each.
    EXPECT_NE(r.find("  General:                   12 MB [device 0 (33%), 1 (33%), 2 (33%)]\n"), std::string::npos) << r;
    EXPECT_NE(r.find("  Element processing:         1 MB [device 0 (33%), 1 (33%), 2 (33%)]\n"), std::string::npos)
        << r;
    EXPECT_FALSE(e.peerEnabled());
  }
  engine.reset();
  {
    // Pairs are taken in planning order; each pair's first device must name
    // the second as its first peer.
    KorvaneSolver& e = make("devices=4;peers=0-1/2-3", 4);
    e.createElementProcessing(7, elements(2));
    e.setAndAllocateMemory();
    // With fewer elements than devices the first device takes them all; the others still get a
    // block, with no elements.
    EXPECT_EQ(blockSizes(7), (std::vector<int>{2, 0, 0, 0}));
    EXPECT_TRUE(e.peerEnabled()) << "pairs (0,1) and (2,3) reach each other";
    EXPECT_NE(report().find(" (P2P)\n"), std::string::npos) << report();
  }
  engine.reset();
  {
    KorvaneSolver& e = make("devices=2", 2, 10, 32);
    e.createElementProcessing(1, elements(10));
    e.setAndAllocateMemory();
    EXPECT_FALSE(e.peerEnabled()) << "debug bit 32 keeps peer access off";
    EXPECT_NE(report().find("[ DEBUG OPTION(S) ENABLED ]\n\n  - GPU P2P functionality disabled\n"), std::string::npos);
  }
}

TEST_F(EngineFixture, ForcesOfAllDevicesAreSummedOnTheHost) {
  // Plain path (no peers, three devices), peer path (two devices) and one device.
  struct Case {
    const char* machine;
    std::uint64_t devices;
    bool peer;
  } cases[] = {{"devices=3;peers=none", 3, false}, {"devices=2", 2, true}, {"devices=1", 1, false},
               {"devices=4;peers=0-1/2-3", 4, true}};
  for (const Case& c : cases) {
    const int nodes = 1000;
    // 1000 nodes with three components make arrays of 3000 values.
    KorvaneSolver& e = make(c.machine, c.devices, nodes);
    e.createElementProcessing(2, elements(8));
    e.setAndAllocateMemory();
    ASSERT_EQ(e.peerEnabled(), c.peer) << c.machine;
    const auto& forces = e.forcesOnDevices();
    ASSERT_EQ(forces.size(), c.devices);
    // The step's start clears what the last step left on every device.
    const std::vector<double> left(3 * nodes, 7.5);
    for (std::size_t d = 0; d < c.devices; ++d) {
      // The force pointers follow the order of ids(), not the device numbers, so the device is
      // looked up before each copy.
      rt::setDevice(static_cast<int>(e.ids()[d]));
      rt::memcpy(forces[d], left.data(), left.size() * sizeof(double), rt::HostToDevice);
    }
    e.setInitForce();
    for (std::size_t d = 0; d < c.devices; ++d)
      EXPECT_EQ(download(forces[d], left.size()), std::vector<double>(left.size(), 0.0)) << c.machine << " device " << d;
    std::vector<double> expected(3 * nodes, 0.0);
    for (std::size_t d = 0; d < c.devices; ++d) {
      std::vector<double> part(3 * nodes);
      // Quarters plus small integers are exact in double, so the sum does not depend on the order
      // of the devices and can be compared for equality. With two devices value k is 2k + 0.75.
      for (int k = 0; k < 3 * nodes; ++k) part[static_cast<std::size_t>(k)] = (d + 1) * 0.25 + k;
      for (int k = 0; k < 3 * nodes; ++k) expected[static_cast<std::size_t>(k)] += part[static_cast<std::size_t>(k)];
      rt::setDevice(static_cast<int>(e.ids()[d]));
      rt::memcpy(forces[d], part.data(), part.size() * sizeof(double), rt::HostToDevice);
    }
    // Starts at -1, so a result that was added to the host array and not written over it would be
    // off by one.
    std::vector<double> host(3 * nodes, -1.0);
    double damping = 0.0;
    // The host array is examined only after the matching sync call, and must stay in place until
    // then.
    e.getTotalForce(host.data(), damping);
    e.getTotalForceSync(host.data());
    for (int k = 0; k < 3 * nodes; ++k)
      ASSERT_EQ(host[static_cast<std::size_t>(k)], expected[static_cast<std::size_t>(k)]) << c.machine << " value " << k;
    // Broadcast: every device receives the coordinates.
    std::vector<double> coords(3 * nodes);
    std::iota(coords.begin(), coords.end(), 0.5);
    e.setInitCoord(coords.data());
    for (std::size_t d = 0; d < c.devices; ++d)
      EXPECT_EQ(download(e.coordsOnDevices()[d], coords.size()), coords) << c.machine << " device " << d;
    engine.reset();
  }
  EXPECT_FALSE(getPendingTermination());
}

TEST_F(EngineFixture, PressureSmoothingLeavesCleanForceArraysOnEveryDevice) {
  KorvaneSolver& e = make("devices=2;peers=none", 2, 50);
  e.createElementProcessing(2, elements(4));
  e.createElementProcessing(1, elements(4));
  e.setAndAllocateMemory();
  for (std::size_t d = 0; d < 2; ++d) {
    // 50 nodes x 3 components, filled with values that would spoil the next force sum if they
    // stayed.
    std::vector<double> junk(150, 3.0);
    rt::setDevice(static_cast<int>(e.ids()[d]));
    rt::memcpy(e.forcesOnDevices()[d], junk.data(), junk.size() * sizeof(double), rt::HostToDevice);
  }
  e.runElementPressureSmoothing(SmoothPressureParam{1});
  for (std::size_t d = 0; d < 2; ++d)
    EXPECT_EQ(download(e.forcesOnDevices()[d], 150), std::vector<double>(150, 0.0)) << "device " << d;
  double result[4] = {7, 7, 7, 7};
  e.getElementProcessingElement(2, 6, 0, result);
  // The array was preset to 7, so an unchanged value shows that nothing was copied.
  EXPECT_EQ(result[0], 7.0) << "element number 0 copies nothing";
  EXPECT_FALSE(getPendingTermination());
}

TEST_F(EngineFixture, TeardownWritesTheTimingTableAndLeavesNoDeviceMemory) {
  KorvaneSolver& e = make("devices=2", 2);
  e.createElementProcessing(2, elements(4));
  e.setAndAllocateMemory();
  // Makes sure that memory was in use, so that the zeros below mean it was released.
  EXPECT_GT(emu::usedBytes(0), 0u);
  engine.reset();
  EXPECT_EQ(emu::usedBytes(0), 0u);
  EXPECT_EQ(emu::usedBytes(1), 0u);
  // Read after the engine is gone, because the timing section is written during its destruction.
  const std::string r = report();
  EXPECT_NE(r.find("\n[ GPU TIMING INFO ]\n\n"), std::string::npos) << r;
  // The trailing blanks tell a timing row from the line with a colon in the memory section.
  EXPECT_EQ(r.find("Element processing    "), std::string::npos) << "no element timing when it totals zero";
}

}  // namespace
