// Decks that once took the run down: each case runs the korvane binary and
// checks its exit status (never a signal) and the numbered message it shows.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "run_binary.h"
#include "solver/report/fixed_text.h"
#include "solver/report/messages.h"

namespace fs = std::filesystem;

namespace {

struct CrashCase {
  const char* name;
  const char* deck;       // in tests/decks/crashes
  const char* emulation;  // KORVANE_GPU_EMULATION for a run on the GPU path; nullptr: CPU path
  int status;             // expected exit status
  int message;            // catalogue number whose text the console shows; 0: none
  const char* also;       // further console text expected; empty: none
  const char* options = "";  // further command-line options (the keyword route, say)
};

constexpr const char* kFarNodeAt1e20 =
    "\n   node ID 27\n   coordinates 1.0000E+20, 0.01, 0.0305\n   contact ID 1\n   at time 0.0000E+00, step 0\n";

const CrashCase kCases[] = {
    // A contact node at 1e300, beyond what a node field keeps, stops at its
    // line and field (it stopped at the contact set-up with 920), on both paths.
    {"FarContactNode", "far_node_1e300.k", nullptr, 1, 15750, "at line 42,2 in file"},
    {"FarContactNodeOnTheGpuPath", "far_node_gpu.k", "threads=1", 1, 15750, "at line 42,2 in file"},
    // One that leaves the range while the run steps is named as well, on the
    // solver's thread and from a worker thread of the device (the strip's
    // contact takes the step down to some 2e-8 s while the strip is within
    // reach of the block, and no longer once it has left).
    {"ContactNodeLeavingTheRange", "escaping_node.k", nullptr, 1, 920,
     "\n   node ID 19\n   coordinates 1.0751E+15, 0.01, 0.0105\n   at time 2.6877E-06, step 27\n"},
    {"ContactNodeLeavingTheRangeOnTheGpuPath", "escaping_node_gpu.k", "threads=1", 1, 920,
     "\n   node ID 19\n   coordinates 1.7856E+15, 0.01, 0.0105\n   at time 4.4641E-06, step 32\n"},
    {"ContactNodeLeavingTheRangeOnGpuWorkers", "escaping_node_gpu.k", "threads=4", 1, 920,
     "\n   node ID 19\n   coordinates 1.7856E+15, 0.01, 0.0105\n   at time 4.4641E-06, step 32\n"},
    // A node of a contact's surface that a node field keeps (1e20) but no
    // search grid holds stops at the contact set-up, named with its
    // coordinates and the contact, though the shape test would leave its
    // stretched face out of the search: on both paths and both deck routes.
    {"ContactNodeAt1e20", "far_node_1e20.k", nullptr, 1, 920, kFarNodeAt1e20},
    {"ContactNodeAt1e20OnTheKeywordRoute", "far_node_1e20.k", nullptr, 1, 920, kFarNodeAt1e20,
     "--disable-new-parser"},
    {"ContactNodeAt1e20OnTheGpuPath", "far_node_1e20_gpu.k", "threads=2", 1, 920, kFarNodeAt1e20},
    {"ContactNodeAt1e20OnTheGpuPathAndTheKeywordRoute", "far_node_1e20_gpu.k", "threads=2", 1, 920, kFarNodeAt1e20,
     "--disable-new-parser"},
    // Within the limit the search grids it and the run ends normally.
    {"DistantContactNodeWithinTheLimit", "far_node_1e14.k", nullptr, 0, 0, "Normal termination"},
    // The *PART error comes first, as without the set, and nothing is sized by the id.
    {"PartSetWithARefusedPart", "part_set_bad_part.k", nullptr, 1, 1, "Invalid part ID (-1)"},
    {"PartSetOfALargePartId", "part_set_large_id.k", nullptr, 0, 0, "Normal termination"},
};

class CrashRun : public testing::TestWithParam<CrashCase> {};

TEST_P(CrashRun, EndsWithItsStatusAndMessage) {
  const CrashCase& c = GetParam();
  const fs::path dir =
      fs::temp_directory_path() / ("korvane_crash_" + std::string(c.name) + "_" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "out");
  const std::string args = std::string(c.options) + (c.options[0] != '\0' ? " " : "") + "-i " +
                           std::string(KORVANE_TEST_DECKS) + "/crashes/" + c.deck + " -o out";
  const RunResult r = run_korvane_path(args, dir.string(), c.emulation);
  unsetenv("KORVANE_GPU_EMULATION");
  EXPECT_EQ(r.status, c.status) << r.out << r.err;
  const std::string console = r.out + r.err;
  if (c.message != 0) {
    const std::string text(korvane::trim(korvane::message_text(c.message)));
    ASSERT_FALSE(text.empty()) << "message " << c.message << " has no text";
    EXPECT_NE(console.find(text), std::string::npos) << "message " << c.message << " missing:\n" << console;
  }
  if (c.also[0] != '\0') {
    EXPECT_NE(console.find(c.also), std::string::npos) << c.also << "\n" << console;
  }
  fs::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(Decks, CrashRun, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<CrashCase>& i) { return std::string(i.param.name); });

}  // namespace
