// End-to-end: the mesh set-up echoes of a small deck in the run report and
// the part title table of part.out.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/main/run_binary.h"

namespace fs = std::filesystem;

namespace {

TEST(MeshSetupRun, OrderChangeVelocityAndPartEchoes) {
  // The process id keeps simultaneous runs apart, and clearing the directory first prevents output
  // left by an earlier run from satisfying the checks.
  const fs::path dir = fs::temp_directory_path() / ("korvane_mesh_run_" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "out");
  // The deck is a unit cube of one hexahedron whose part is raised to order 2 and given vx = 10,
  // so one run exercises the order change, the velocity command and the part title.
  std::ofstream(dir / "deck.k") << "*UNIT_SYSTEM\nSI\n*TIME\n1.0e-3, 0.8\n*OUTPUT\n1.0e-4, 1.0e-5, 0, 0\n"
                                   "*NODE\n1, 0.0, 0.0, 0.0\n2, 1.0, 0.0, 0.0\n3, 1.0, 1.0, 0.0\n4, 0.0, 1.0, 0.0\n"
                                   "5, 0.0, 0.0, 1.0\n6, 1.0, 0.0, 1.0\n7, 1.0, 1.0, 1.0\n8, 0.0, 1.0, 1.0\n"
                                   "*ELEMENT_SOLID\n1, 1, 1, 2, 3, 4, 5, 6, 7, 8\n*MAT_ELASTIC\n1, 7800.0, 210.0e9, 0.3\n"
                                   "*PART\n\"Steel block\"\n1, 1\n*CHANGE_P-ORDER\nP, 1, 2\n"
                                   "*INITIAL_VELOCITY\nP, 1, 10.0, 0.0, 0.0\n*END\n";
  const RunResult r = run_korvane("x=0 -i deck.k -o out", dir.string());
  EXPECT_EQ(r.status, 0) << r.out;
  const std::string info = read_file_text((dir / "out/korvane.info").string());
  // Each string spans whole lines, so spacing and line order within an echo count, but the order
  // of the echoes does not. The deck names no title for the order change, hence -no title-.
  for (const char* s : {"[ CHANGE POLYNOMIAL ORDER ]\n\n  TITLE                       -no title-\n"
                        "  Entity type                 Part\n  Entity ID                   1\n"
                        "  Polynomial order            2\n  Geometry ID                 0\n"
                        "  Converted elements          1\n",
                        "  PART ID                     1\n  TITLE                       Steel block\n",
                        "[ INITIAL VELOCITIES ]\n\n  COMMAND ID                  1\n",
                        "  vx0                         10.0\n"})
    EXPECT_NE(info.find(s), std::string::npos) << "run report lacks:\n" << s << "\n---\n" << info;
  const std::string part = read_file_text((dir / "out/part.out").string());
  // The quotes of the deck are gone and the part id is appended.
  EXPECT_NE(part.find("#%Steel block (1)"), std::string::npos) << part;
  // Reached even after a failed EXPECT, as those do not end the test.
  fs::remove_all(dir);
}

} // namespace
