// End-to-end: the order of a step's erosions of linear hexahedra in the run's
// list of eroded elements. A Johnson-Cook block of 20^3 hexahedra thrown at
// 300 m/s and spun at 3e5 rad/s about its axis turns elements inside out all
// over it (code 5) and, in one step, leaves four with increments that are no
// numbers (code 8). The step forms every element's Jacobians before any
// material update, so within each step every code-5 row comes before every
// code-8 row and each kind runs in element order, wherever in the block (in
// whichever batch of elements) its elements lie.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/deck_run.h"

namespace {

class HexahedronErosionOrderRun : public DeckRunTest {};

TEST_F(HexahedronErosionOrderRun, InvertedElementsOfAStepComeBeforeItsMaterialErosionsInElementOrder) {
  const std::string deck =
      "*UNIT_SYSTEM\nSI\n*TIME\n1.42e-5\n*OUTPUT\n1.0\n*COMPONENT_BOX\n1, 1, 20, 20, 20\n0, 0, 0, 0.2, 0.2, 0.2\n"
      "*MAT_JC\n1, 8960, 117e9, 0.355\n65e6, 356e6, 0.37, 0.013, 1.05, 293, 1377, 1\n*PART\n1, 1\n"
      "*INITIAL_VELOCITY\nP, 1, 300.0, -120.0, 60.0, 0.0, 0.0, 100\n0.1, 0.1, 0.1, 300000.0, 0.0, 0.0\n*END\n";
  const RunResult r = run_deck(kRoutes[0], deck);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  // Rows "element part time code" by the time of their step, in file order.
  std::map<std::string, std::vector<std::pair<int, int>>> steps;
  std::istringstream list(out_file("eroded_elements.info"));
  std::string line;
  while (std::getline(list, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream row(line);
    int element = 0, part = 0, code = 0;
    std::string time;
    if (row >> element >> part >> time >> code) steps[time].push_back({element, code});
  }
  int both = 0, inverted = 0, increments = 0;
  for (const auto& [time, rows] : steps) {
    bool material = false, five = false;
    int last5 = 0, last8 = 0;
    for (const auto& [element, code] : rows) {
      if (code == 5) {
        inverted += 1;
        five = true;
        EXPECT_FALSE(material) << "at time " << time << ": inverted element " << element
                               << " listed after a material erosion of the step";
        EXPECT_GT(element, last5) << "at time " << time << ": inverted elements out of element order";
        last5 = element;
      } else if (code == 8) {
        increments += 1;
        material = true;
        EXPECT_GT(element, last8) << "at time " << time << ": material erosions out of element order";
        last8 = element;
      }
    }
    if (five && material) both += 1;
  }
  EXPECT_GT(inverted, 1000) << "inverted elements listed";
  EXPECT_GE(increments, 1) << "elements eroded for their increments";
  EXPECT_GE(both, 1) << "steps with both kinds of erosion";
}

}  // namespace
