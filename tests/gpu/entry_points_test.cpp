/*
 * Drives the engine through its flat entry functions, which all work on one global solver pointer.
 * Without an engine the calls must leave their arguments alone; with one, the order is create, add
 * element blocks, allocate, query and destroy. The last test leaves device memory unreleased in a
 * child process and reads the report printed at its exit.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "gpu/emulation.h"
#include "gpu/gpu_entry.h"
#include "gpu/gpu_error.h"
#include "gpu/gpu_memory.h"
#include "gpu/korvane_solver.h"

namespace fs = std::filesystem;

namespace {

TEST(EntryPoints, DoNothingWithoutAnEngine) {
  gpu::emu::configure("devices=1");
  gpu_destroy_();
  gpu_destroy_();  // twice, without an engine: harmless
  // The rest of the test is meaningful only without an engine, so it stops here if one exists.
  ASSERT_FALSE(gpu_engine_created());
  // Arguments are preset to values that a call would be likely to change, so any write shows up.
  int32_t mib = 5;
  gpu_get_allocated_gpu_memory_(mib);
  EXPECT_EQ(mib, 5);
  std::vector<double> force(30, 1.0);
  double damping = 2.0;
  gpu_set_init_force_();
  gpu_get_total_force_(force.data(), damping);
  gpu_internal_forces_sync_(force.data());
  gpu_set_init_coord_(force.data());
  gpu_allocate_set_memory_();
  EXPECT_EQ(force[7], 1.0);
  EXPECT_EQ(damping, 2.0);
  EXPECT_FALSE(gpu_engine_exists());
  int32_t result = -1;
  // These types return 0 and type 4 returns 1. The result starts at -1, so the first pass also
  // shows that the call writes it.
  for (int32_t type : {0, 5, 23, 58}) {
    EXPECT_EQ(gpu_check_material_model_("", type, result), 0) << "type " << type;
    EXPECT_EQ(result, 0);
  }
  int32_t rigid = 4;
  EXPECT_EQ(gpu_check_material_model_("", rigid, result), 1);
}

TEST(EntryPoints, CreateAllocateAndDestroyTheEngine) {
  gpu::emu::configure("devices=2;memory=4096");
  // Clears the state that earlier tests in this process may have left; the books and the
  // termination flag are global.
  gpu_api::resetForTests();
  setPendingTermination(false);
  const fs::path dir = fs::temp_directory_path() / ("korvane_entry_" + std::to_string(getpid()));
  fs::create_directories(dir);
  std::vector<int32_t> table(70, -1), caps(200, -1), stop(1, 0);
  int32_t nodes = 100, devices = 2, requested = -1, priority = 0, debug = 0, model = 0, benchmark = 0, runLog = 2;
  const std::string folder = dir.string() + "/";
  {
    // An old report with content is put in place, so that a size of 0 after creation proves that
    // it was emptied.
    std::FILE* old = std::fopen((dir / "gpu.info").c_str(), "w");
    std::fputs("from an earlier run\n", old);
    std::fclose(old);
  }
  gpu_create_(nodes, "1.0", folder.c_str(), "", devices, requested, priority, table.data(), caps.data(), debug, model,
              benchmark, runLog, stop.data());
  ASSERT_TRUE(gpu_engine_created());
  EXPECT_FALSE(korvane_solver->reportOn()) << "run-log switch 2 empties the report but writes none";
  EXPECT_EQ(fs::file_size(dir / "gpu.info"), 0u);
  int32_t type = 2, elements = 6, zero = 0, eight = 8;
  gpu_element_processing_create_(type, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                 nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                 nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                 nullptr, nullptr, nullptr, nullptr, nullptr, elements, elements, zero, eight, eight,
                                 nodes, zero, zero, zero, zero, zero);
  EXPECT_EQ(korvane_solver->modules(), 1u);
  gpu_allocate_set_memory_();
  EXPECT_TRUE(gpu_engine_exists());
  int32_t mib = 0;
  gpu_get_allocated_gpu_memory_(mib);
  // 4 MB of node buffers on each of two devices plus 1 MB of force index for each of two blocks, 8
  // + 2 = 10.
  EXPECT_EQ(mib, 2 * 2 * 2 * 1 + 2) << "node buffers of two devices and the force index of the two element blocks";
  EXPECT_EQ(korvane_solver->getElementProcessingVector(2).size(), 2u);
  gpu_destroy_();
  EXPECT_FALSE(gpu_engine_created());
  EXPECT_EQ(gpu::emu::usedBytes(0) + gpu::emu::usedBytes(1), 0u) << "teardown releases every device buffer";
  // Teardown must not add its timing table either while the report is off.
  EXPECT_EQ(fs::file_size(dir / "gpu.info"), 0u);
  fs::remove_all(dir);
}

// Creates an engine with debug bit 4, leaves one device block unreleased and
// exits, with the standard output in `path`.
[[noreturn]] void leakAndExit(const std::string& path) {
  // The report goes to standard output, which the death test does not look at, hence the file. If
  // it cannot be opened, code 3 fails the exit check, and _Exit leaves without running the exit
  // handlers.
  if (!std::freopen(path.c_str(), "w", stdout)) std::_Exit(3);
  gpu::emu::configure("devices=1");
  std::vector<int32_t> table(70, -1), caps(200, -1);
  int32_t nodes = 1, devices = 1, requested = -1, priority = 0, debug = 4, model = 0, benchmark = 0, runLog = 0;
  gpu_create_(nodes, "1.0", "/nonexistent/", "", devices, requested, priority, table.data(), caps.data(), debug, model,
              benchmark, runLog, nullptr);
  // Two blocks stay unreleased, one recorded with a path in forward slashes and one with
  // backslashes; the report must cut both down to the bare file name.
  __allocDevice(10, 4, "/src/gpu/foo.cpp", 12);
  __allocDevice(10, 4, "C:\\work\\bar.cu", 7);
  // A regular exit, because the report is printed by code that runs during process exit.
  std::exit(0);
}

TEST(EntryPointsDeathTest, DebugBitFourReportsUnreleasedMemoryAtExit) {
  // The device layer runs worker threads: re-execute rather than fork.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The same path in the re-executed child.
  const std::string path = (fs::temp_directory_path() / "korvane_gpu_leak_report.txt").string();
  // The child has ended when this returns, so its output file is complete and can be read.
  EXPECT_EXIT(leakAndExit(path), ::testing::ExitedWithCode(0), "");
  std::ifstream in(path);
  const std::string out((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(out.find(" GPU (device) memory not freed: <foo.cpp>, line 12\n"), std::string::npos) << out;
  EXPECT_NE(out.find(" GPU (device) memory not freed: <bar.cu>, line 7\n"), std::string::npos) << out;
  std::remove(path.c_str());
}

}  // namespace
