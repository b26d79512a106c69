// The GPU engine through the korvane binary on emulated devices.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "main/run_binary.h"

namespace fs = std::filesystem;

namespace {

// Decks are read from the source tree through a path fixed at build time, while the runs write
// below the fixture's own folder.
const std::string kDeck = std::string(KORVANE_TEST_DECKS) + "/gpu/gpu_cube.k";

// Each test gets its own scratch folder. run() hands the emulated machine to the binary through
// the environment, since a child process inherits it, and the checks then read the files left
// under out.
class GpuRun : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // The process id keeps apart test processes running at the same time, and the test name keeps
    // apart tests within one process.
    dir_ = fs::temp_directory_path() / ("korvane_gpu_" + std::to_string(getpid()) + "_" + info->name());
    // A killed process never reaches TearDown, so a reused process id could otherwise find old
    // reports here and satisfy or spoil the file checks.
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "out");
  }
  void TearDown() override {
    // The variable belongs to the test process itself, so it would outlive this test and reach the
    // next one.
    unsetenv("KORVANE_GPU_EMULATION");
    fs::remove_all(dir_);
  }
  // Without an emulation string the variable is removed, so a second run in the same test cannot
  // inherit the machine of the first.
  RunResult run(const std::string& args, const char* emulation = nullptr) {
    if (emulation)
      setenv("KORVANE_GPU_EMULATION", emulation, 1);
    else
      unsetenv("KORVANE_GPU_EMULATION");
    return run_korvane(args, dir_.string());
  }
  // RunLogOffWritesNoReportButListsTheDevicesInUse compares this text with an empty string, so a
  // report that was not written has to read as empty.
  std::string info() const { return read_file_text((dir_ / "out" / "gpu.info").string()); }
  fs::path dir_;
};

TEST_F(GpuRun, ListsEmulatedDevicesWithPeersAndWatchdogs) {
  // Semicolons separate the settings and slashes the values per device. Versions use CUDA's
  // coding, major times 1000 plus minor times 10, so 12040 prints as 12.4 and 12020 as 12.2. The
  // single pair 1-3 must show up on both devices, and the one nonzero timeout marks device 2 as
  // unsafe.
  RunResult r = run("--list-gpu", "devices=4;memory=4096/4096/2048/4096;peers=1-3;timeout=0/0/1/0;driver=12040;runtime=12020");
  EXPECT_EQ(r.status, 0) << r.err;
  // The whole listing is compared, so spacing counts: device 0 has neither peers nor a timeout,
  // and its line still ends in a blank.
  EXPECT_EQ(r.out,
            " CUDA info:\n"
            "  CUDA (runtime): 12.2\n"
            "  CUDA (driver):  12.4\n"
            "\n"
            " Available GPUs:\n"
            "\n"
            "  Device 0:  4096 MB [Korvane emulated device 0] \n"
            "  Device 1:  4096 MB [Korvane emulated device 1] (P2P access with device 3)\n"
            "  Device 2:  2048 MB [Korvane emulated device 2] (unsafe)\n"
            "  Device 3:  4096 MB [Korvane emulated device 3] (P2P access with device 1)\n");
  // With only a count given, the defaults show: 8192 MB per device and peer access among the
  // devices, with the plural wording for two peers.
  r = run("--list-gpu", "devices=3");
  EXPECT_NE(r.out.find("  Device 0:  8192 MB [Korvane emulated device 0] (P2P access with devices 1, 2)\n"),
            std::string::npos)
      << r.out;
  r = run("--list-gpu", "devices=0");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, " Error: No device supporting CUDA\n");
  r = run("--list-gpu", "fail=getDeviceCount:35");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find(" Error: CUDA Driver and Runtime version may be mismatched.\n        Please, visit "),
            std::string::npos)
      << r.err;
  r = run("--list-gpu", "devices=two");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("KORVANE_GPU_EMULATION: bad value 'two' for devices"), std::string::npos) << r.err;
}

TEST_F(GpuRun, EngineRunsTheElementWorkAndWritesItsReportInOrder) {
  RunResult r = run("-i " + kDeck + " -o out", "devices=2;memory=4096");
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  const std::string text = info();
  // Sections in the order a run writes them; the timing table, with a row
  // per step operation of the element module, from the teardown.
  const std::vector<std::string> order = {"[ GENERAL INFO ]",        "  Solver version: ",
                                          "[ AVAILABLE DEVICES ]",   "  Device 0:  4096 MB [Korvane emulated device 0] (P2P access with device 1)",
                                          "[ DEVICE(S) IN USE ]",    "  Using device 0 [Korvane emulated device 0]",
                                          "[ INITIAL MEMORY USAGE ]", "  Element processing:         2 MB [device 0]",
                                          "  Time integration:           2 MB [device 0]",
                                          "  Total:                      8 MB",
                                          "[ GPU TIMING INFO ]",
                                          "  MODULE                     TOTAL     COMPUTE        SEND     RECEIVE",
                                          "   get/set  ",              "  Element processing  ",
                                          "   lhex strains  ",         "   lhex stress  ",
                                          "   lhex forces  ",          "  Time integration  ",
                                          "   acceleration  ",         "   time integration  ",
                                          "  Total time  "};
  // The search resumes behind each match, which is what checks the order. It also lets a label
  // occur twice: "Element processing" is found first in the memory section and later in the timing
  // table.
  std::size_t at = 0;
  for (const std::string& s : order) {
    const std::size_t p = text.find(s, at);
    // This has to end the test: npos plus the string length would wrap round to a small offset,
    // and the later searches would start near the top again.
    ASSERT_NE(p, std::string::npos) << "'" << s << "' missing or out of order in\n" << text;
    at = p + s.size();
  }
  EXPECT_NE(text.find("  Couldn't extract driver version.\n"), std::string::npos) << "no NVML here:\n" << text;
  EXPECT_EQ(text.find("[ DEBUG OPTION(S) ENABLED ]"), std::string::npos);
  // The run report names the modules the engine runs: the nodal time
  // integration among them.
  const std::string run = read_file_text((dir_ / "out" / "korvane.info").string());
  for (const char* row : {"  Time integration            on\n", "  Element processing          on\n"})
    EXPECT_NE(run.find(row), std::string::npos) << "'" << row << "' missing in\n" << run;
}

TEST_F(GpuRun, RunLogOffWritesNoReportButListsTheDevicesInUse) {
  // A benchmark run keeps the run log off. The benchmark runs for minutes
  // on the GPU path: it is stopped once it steps.
  setenv("KORVANE_GPU_EMULATION", "devices=2", 1);
  const std::string log = (dir_ / "run.log").string();
  // The kill after three seconds is the expected end, so the exit status says nothing about
  // success and is dropped. The checks rest on the log, where both output streams are merged.
  const int status = std::system(("cd '" + dir_.string() + "' && timeout -s KILL 3 " + KORVANE_BINARY +
                                  " --benchmark g1t1 -o out >'" + log + "' 2>&1 </dev/null")
                                     .c_str());
  (void)status;
  const std::string out = read_file_text(log);
  // The number after g picks the device, here the second of two. The line must have been flushed
  // before the kill, as output still buffered in the process would be lost.
  EXPECT_NE(out.find(" Using device [Korvane emulated device 1]\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("GPU acceleration of this model is not available in this build"), std::string::npos) << out;
  EXPECT_EQ(info(), "");
}

TEST_F(GpuRun, NoEmulatedDeviceStopsWithTheNoDeviceMessage) {
  RunResult r = run("-i " + kDeck + " -o out", "devices=0");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("\n  Error: No CUDA 5.2 (or higher) capable devices found.\n"), std::string::npos) << r.out;
  // Devices below compute capability 5.0 are not usable either.
  r = run("-i " + kDeck + " -o out", "devices=1;cc=3.7");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("  Error: No CUDA 5.2 (or higher) capable devices found."), std::string::npos) << r.out;
}

// A model whose arrays the device cannot hold stops at its element command,
// with the memory it needs there and what the device has free, before the
// engine is made.
TEST_F(GpuRun, TooLittleDeviceMemoryStopsAtTheMeshWithTheSizes) {
  // The same deck reports a total of 8 MB in the engine test above, so a device of 2 MB cannot
  // hold it.
  RunResult r = run("-i " + kDeck + " -o out", "devices=1;memory=2");
  EXPECT_EQ(r.status, 1);
  // The line number is that of the command in the deck, so adding or removing lines above it in
  // gpu_cube.k changes this text.
  EXPECT_NE(r.out.find(" Error in command *ELEMENT_SOLID at line 17"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(" The model would need more memory than this machine allows\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(" on the GPU devices); the GPU devices have 2 MB free"), std::string::npos) << r.out;
  EXPECT_FALSE(fs::exists(dir_ / "out" / "gpu.info")) << "no engine was made";
  EXPECT_FALSE(fs::exists(dir_ / "out" / "korvane_0000.zel")) << "no frame was written";
}

TEST_F(GpuRun, CommandLineDeviceSelectsTheGpuPath) {
  const std::string plain = std::string(KORVANE_TEST_DECKS) + "/preprocess/cube.k";
  RunResult r = run("--gpu 1 -i " + plain + " -o out", "devices=2");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(info().find("  Using device 1 [Korvane emulated device 1]\n"), std::string::npos) << info();
  // Devices count from zero: two devices are 0 and 1, which makes 2 the first number out of range.
  r = run("--gpu 2 -i " + plain + " -o out", "devices=2");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("  Error: The requested GPU is not among the usable CUDA 5.2 (or higher) capable devices."),
            std::string::npos)
      << r.out;
}

TEST_F(GpuRun, ADriverOlderThanCuda11StopsWhileTheGpuSettingsAreRead) {
  // The command-line device checks the driver.
  const std::string plain = std::string(KORVANE_TEST_DECKS) + "/preprocess/cube.k";
  // No device count is given, so the default machine is used. Driver 10020 is version 10.2, below
  // the required 11.
  RunResult r = run("--gpu 0 -i " + plain + " -o out", "driver=10020;runtime=12040");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find(" Error: This software requires a CUDA 11 compatible driver.\n"), std::string::npos) << r.err;
  EXPECT_EQ(r.out.find("Initializing GPU"), std::string::npos) << "stopped before the GPU stage";
  // Driver 12.2 is older than runtime 12.4, yet the run passes because the major versions match.
  r = run("--gpu 0 -i " + plain + " -o out", "driver=12020;runtime=12040");
  EXPECT_EQ(r.status, 0) << "same major version passes\n" << r.out;
}

// A model check sets the model up without the engine: no module is created,
// nothing is allocated on a device and no gpu.info is written.
TEST_F(GpuRun, ModelCheckCreatesNoModule) {
  for (const char* check : {"m=2", "m=4"}) {
    SCOPED_TRACE(check);
    // Both checks write into the same out folder without clearing it, so a report left by the
    // first would also fail the second.
    const RunResult r = run(std::string(check) + " --gpu 0 -i " + kDeck + " -o out", "devices=1");
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_FALSE(fs::exists(dir_ / "out" / "gpu.info"));
    EXPECT_EQ(r.out.find("Allocating GPU memory"), std::string::npos) << r.out;
  }
}

TEST_F(GpuRun, BenchmarkOnAMissingDeviceStops) {
  // Only devices 0 and 1 exist, so g3 asks for one that is missing.
  RunResult r = run("--benchmark g3t1 -o out", "devices=2");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("\n Error: the requested GPU is not available.\n"), std::string::npos) << r.out;
}

TEST_F(GpuRun, InjectedRuntimeFailureIsReportedOnceAndEndsTheRun) {
  // The device buffers of the engine fail to allocate: one function-error
  // report (standard error and gpu.info), exit status 1.
  RunResult r = run("-i " + kDeck + " -o out", "devices=1;fail=malloc:2");
  EXPECT_EQ(r.status, 1);
  // The console names the size asked and what the device held.
  EXPECT_NE(r.err.find(" Error: Unable to allocate GPU memory\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(" held on the devices)\n"), std::string::npos) << r.err;
  const std::string text = info();
  EXPECT_NE(text.find("[ CUDA MEMORY ALLOCATION ERROR ]"), std::string::npos) << text;
  // The failure must end the run at once, so no message from a later stage may follow on standard
  // output.
  EXPECT_EQ(r.out.find("not available in this build"), std::string::npos) << "the run went on after the failure";
}

}  // namespace
