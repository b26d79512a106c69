// A generated box taken through the mesh set-up, linear and raised to
// quadratic and cubic order by *CHANGE_P-ORDER.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <set>
#include <string>
#include <tuple>

#include "solver/components/component.h"
#include "solver/deck/keyword.h"
#include "solver/expr/parser.h"
#include "tests/solver/database_test_support.h"
#include "tests/solver/mesh_setup_support.h"

namespace {

using namespace mesh_setup;

class GeneratedBoxOrder : public StoreTest, public ::testing::WithParamInterface<int> {
 protected:
  // The records of a 2 x 1 x 1 box of part 10 over [0, 2] x [0, 1] x [0, 1],
  // generated from a deck in a store of their own.
  Model generated_box() {
    {
      std::ofstream(dir_ / "main.k") << "*PART\n10, 1\n*COMPONENT_BOX\n1, 10, 2, 1, 1\n0, 0, 0, 2, 1, 1\n";
      parser_reset();
      keyword::MergeInput in;
      in.files.push_back((dir_ / "main.k").string());
      keyword::merge_keyword(in);
      keyword::read_keyword();
    }
    size_segment(ip_part_i2u, 1);
    db_segment(ip_part_i2u)(1) = 10;
    iglobal(w::part_count) = 1;
    generate_components();
    Model m;
    const auto ni = db_segment(ip_ikey, 1);
    const auto nr = db_segment(ip_rkey, 1);
    for (int r = 1; r <= ip_pointer_count(1); ++r)
      m.node(ni(r), nr(5 * r - 4), nr(5 * r - 3), nr(5 * r - 2));
    const auto h = db_segment(ip_ikey, 3);
    for (int r = 0; r < ip_pointer_count(3); ++r)
      m.element(2, h(10 * r + 1), h(10 * r + 2), std::vector<int>(h.data() + 10 * r + 2, h.data() + 10 * r + 10));
    m.part({10}, 1);
    m.materials.push_back({1, 1, 1000.0});
    // The mesh set-up starts from a store that holds only these records.
    StoreTest::TearDown();
    StoreTest::SetUp();
    return m;
  }
};

TEST_P(GeneratedBoxOrder, SharedHigherOrderNodesAndPositiveVolumes) {
  const int p = GetParam();
  Model m = generated_box();
  ASSERT_EQ(m.nodes.size(), 12u);
  ASSERT_EQ(m.cards[2].size(), 2u);
  if (p > 1) m.p_order.push_back({6, 10, p, 0});
  run_setup(m);
  const int family = 2 * p;
  EXPECT_EQ(iglobal(family), 2) << "hexahedra of order " << p;
  if (p > 1) {
    EXPECT_EQ(iglobal(w::hexl_count), 0);
  }
  // Nodes of a (2p + 1) x (p + 1) x (p + 1) grid, each created once.
  const int expected = (2 * p + 1) * (p + 1) * (p + 1);
  ASSERT_EQ(iglobal(w::node_count), expected);
  const auto x = db_segment(ip_node_coord);
  std::set<std::tuple<long, long, long>> points;
  for (int k = 1; k <= expected; ++k) {
    for (int d = 0; d < 3; ++d) EXPECT_NEAR(x(3 * (k - 1) + 1 + d) * p, std::round(x(3 * (k - 1) + 1 + d) * p), 1e-12);
    points.insert({std::lround(x(3 * k - 2) * p), std::lround(x(3 * k - 1) * p), std::lround(x(3 * k) * p)});
  }
  EXPECT_EQ(static_cast<int>(points.size()), expected);
  for (int e = 1; e <= 2; ++e) EXPECT_NEAR(corner_volume(e, family), 1.0, 1e-12) << "element " << e;
  double mass = 0.0;
  for (int k = 1; k <= expected; ++k) mass += db_segment(ip_node_mass)(k);
  EXPECT_NEAR(mass, 2000.0, 1e-9);
}

INSTANTIATE_TEST_SUITE_P(Orders, GeneratedBoxOrder, ::testing::Values(1, 2, 3));

}  // namespace
