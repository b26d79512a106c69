#include "solver/step/element_directions.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(ElementDirections, DirectionCountsByMaterialModel) {
  // Two material rows: word 15 (layers) and words 19 to 22 (fabric yarns).
  std::vector<double> parm(400, 0.0);
  parm[14] = 2.5;                                   // material 1: 2.5 layers, rounded away from zero
  parm[200 + 18] = 1.0, parm[200 + 20] = 3.0;       // material 2: words 19 and 21 positive
  parm[200 + 19] = 0.0, parm[200 + 21] = -1.0;
  EXPECT_EQ(collect_element_ndir(parm.data(), 3, 1), 3);
  EXPECT_EQ(collect_element_ndir(parm.data(), 6, 1), 3);
  EXPECT_EQ(collect_element_ndir(parm.data(), 9, 1), 3);
  EXPECT_EQ(collect_element_ndir(parm.data(), 33, 1), 3);
  EXPECT_EQ(collect_element_ndir(parm.data(), 26, 1), 3);
  EXPECT_EQ(collect_element_ndir(parm.data(), 44, 2), 2);
  EXPECT_EQ(collect_element_ndir(parm.data(), 1, 1), 0);
  EXPECT_EQ(collect_element_ndir(parm.data(), 45, 1), 0);
}

}  // namespace
