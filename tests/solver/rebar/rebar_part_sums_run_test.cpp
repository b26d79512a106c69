// part.out counts the rebars' motion with their part and in the model row:
// a reinforced block moving as one reports the velocity of its motion for
// the bars' part and for the model, the momentum of all its mass, its
// centre, and for a block spinning about its axis the spin, on both paths
// and deck routes. Before, the bars' part read velocity and momentum 0 and
// the model row a velocity of M_block / M of the motion.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "tests/support/deck_run.h"

namespace {

// part.out columns: part id, mass, velocity, momentum, centre, spin.
constexpr size_t kPart = 1, kMass = 3, kVelocity = 12, kMomentum = 15, kCentre = 21, kSpin = 24;

// A concrete block 0.3 x 0.3 x 1 m (3 x 3 x 10 hexahedra) with a cage of
// bars of 25 mm at a cover of 50 mm, all of it set moving by `velocity`.
std::string reinforced_block(const std::string& velocity) {
  return "*UNIT_SYSTEM\nSI\n*TIME\n1.0e-4\n*OUTPUT\n1.0e-4, 2.0e-5\n*COMPONENT_BOX\n\"block\"\n1, 1, 3, 3, 10\n"
         "0.0, 0.0, 0.0, 0.3, 0.3, 1.0\n*COMPONENT_REBAR\n\"cage\"\n2, 2, 2, 1, 5, 0\n"
         "0.05, 0.05, 0.05, 0.25, 0.25, 0.95, 0.1, 0\n*MAT_ELASTIC\n1, 2400.0, 30.0e9, 0.2\n"
         "*MAT_REBAR\n2, 7850.0, 200.0e9, 0.3, 0, 0, 0\n9, 0, 0, 0, 0, 0\n*PART\n\"block\"\n1, 1\n\"cage\"\n2, 2, 0, 0.025\n"
         "*CURVE\n9\n0.0, 1.0e12\n1.0, 1.0e12\n*INITIAL_VELOCITY\n" +
         velocity + "*END\n";
}

class RebarPartSumsRun : public DeckRunTest {
 protected:
  // The first row of each part (and of the model, id 0) of part.out.
  std::map<int, std::vector<double>> first_rows() const {
    std::map<int, std::vector<double>> rows;
    for (const auto& row : text_series_rows(out_file("part.out")))
      if (!rows.count(static_cast<int>(row[kPart]))) rows[static_cast<int>(row[kPart])] = row;
    return rows;
  }
};

TEST_F(RebarPartSumsRun, BarsMoveWithTheirPartAndTheModel) {
  for (const char* options : {"", "--gpu 0"})
    for (const Route& route : kRoutes) {
      SCOPED_TRACE(std::string(options) + " " + route.label);
      // Translation at -6 m/s along z.
      {
        const RunResult r = run_deck(route, reinforced_block("ALL, 0, 0.0, 0.0, -6.0\n0.0, 0.0, 0.0\n"), "", options);
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        const auto rows = first_rows();
        ASSERT_TRUE(rows.count(0) && rows.count(1) && rows.count(2));
        const double total = rows.at(1)[kMass] + rows.at(2)[kMass];
        EXPECT_NEAR(rows.at(0)[kMass], total, 1e-5 * total);
        EXPECT_GT(rows.at(2)[kMass], 0.1 * total) << "the bars weigh nothing";
        for (int p : {2, 0}) {
          SCOPED_TRACE(p == 0 ? "model row" : "bars' part");
          const auto& row = rows.at(p);
          EXPECT_NEAR(row[kVelocity + 2], -6.0, 1e-4) << "velocity";
          EXPECT_NEAR(row[kMomentum + 2], -6.0 * row[kMass], 1e-4 * 6.0 * row[kMass]) << "momentum";
          for (int d = 0; d < 3; ++d)
            EXPECT_NEAR(row[kCentre + static_cast<size_t>(d)], d < 2 ? 0.15 : 0.5, 2e-3) << "centre " << d;
        }
      }
      // A spin of 20 rad/s about the block's axis.
      {
        const RunResult r =
            run_deck(route, reinforced_block("ALL, 0, 0.0, 0.0, 0.0, 0.0, 0.0, 20.0\n0.15, 0.15, 0.0\n"), "", options);
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        const auto rows = first_rows();
        ASSERT_TRUE(rows.count(2));
        EXPECT_NEAR(rows.at(2)[kSpin + 2], 20.0, 1e-3 * 20.0) << "the bars' spin";
        EXPECT_NEAR(rows.at(1)[kSpin + 2], 20.0, 1e-3 * 20.0) << "the block's spin";
      }
    }
}

}  // namespace
