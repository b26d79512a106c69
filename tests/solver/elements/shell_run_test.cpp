// End-to-end: a plate of two 4-node shells and a 3-node shell moving as a
// rigid body runs through the loop with the shell kinematics, forces and step.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "tests/main/run_binary.h"

namespace fs = std::filesystem;

TEST(ShellRun, TranslatingPlateRunsToTheEnd) {
  const fs::path dir = fs::temp_directory_path() / ("korvane_shell_" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "out");
  fs::copy_file(std::string(KORVANE_TEST_DECKS) + "/elements/shell_plate.k", dir / "deck.k");
  const RunResult r = run_korvane("x=0 -i deck.k -o out", dir.string());
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("Termination at time"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("NaN"), std::string::npos) << r.out;
  fs::remove_all(dir);
}
