// Elements cleaned up into smoothed particles hand over their mass and
// momentum: a spinning aluminium block (60 m/s along x and 3000 rad/s about
// an axis off its centre, so that it moves at -20 m/s along z as well) turns
// into particles that carry the block's momentum and the kinetic energy of
// its motion as a solid (each particle the velocity of its element at its
// place, the shares of the element's mass centred on its nodes' centre), and
// the energy balance books what the particles do not take of the elements'
// node-mass energy. Before, the particles took
// 1.4 % less momentum along x and 5 % less along z than the elements had.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "tests/support/deck_run.h"

namespace {

// particle_sub_domain.out: mass, momentum, kinetic energy; energy.out: the
// energy the hand-over books and the total.
constexpr size_t kMass = 2, kMomentum = 6, kKinetic = 9, kHanded = 20;

// A block 30 x 30 x 40 mm of 3 x 3 x 3 hexahedra cleaned up at 2 us into the
// particles of sub-domain 3 (spacing 4 mm, packing `packing`).
std::string spinning_block(int packing, bool relaxed) {
  return std::string("*UNIT_SYSTEM\nSI\n*TIME\n1.0e-5\n*OUTPUT\n1.0e-5, 1.0e-6, 0, 0\n*COMPONENT_BOX\n\"block\"\n") +
         "1, 1, 3, 3, 3\n0.0, 0.0, 0.0, 0.03, 0.03, 0.04\n*MAT_JC\n\"aluminium\"\n1, 2700.0, 7.0e10, 0.33, 0, 0, 0, 0\n"
         "3.24e8, 1.14e8, 0.42, 0.002, 1.34, 293.0, 775.0, 1.0\n*PART\n\"block\"\n1, 1\n*INITIAL_VELOCITY\n"
         "P, 1, 60.0, 0.0, 0.0, 0.0, 3000.0, 0.0\n0.0083333333, 0.015, 0.02\n" +
         (relaxed ? "*E2S_CONTROL\n1, 0.15, 2.5, 0.02\n" : "") +
         "*PARTICLE_DOMAIN\n0, 0, 30000, 0.0, 0.0, 0.0, 0.0, 0.0\n-1.0, -1.0, -1.0, 1.0, 1.0, 1.0\n0, 0, 0, 0, 0, 0\n"
         "0.0, 0, 0\n*GEOMETRY_PART\n\"block\"\n9\n1\n*PARTICLE_SPH\n\"aluminium\"\n3, 20000\n1, 9, 0, 0, 0, " +
         std::to_string(packing) +
         ", 0, 0\n0.004, 0, 0, 0, 0, 0, 0, 0\n0, 0, 0, 0, 0, 0, 0, 0\n*FUNCTION\n31, 0, 0, 0, 0, 0\nt - 2.0e-6\n"
         "*FUNCTION\n32, 0, 0, 0, 0, 0\n1.0\n*CLEANUP_ELEMENT\n\"block\"\n4, 0\nP, 1, 31, 32, 0\n*END\n";
}

class E2sHandoverRun : public DeckRunTest {};

TEST_F(E2sHandoverRun, ParticlesCarryTheElementsMassAndMomentum) {
  const double M = 2700.0 * 0.03 * 0.03 * 0.04;  // 0.0972 kg
  // The solid's motion: 60 m/s and -20 m/s at its centre, 3000 rad/s about
  // y with Iyy = M (a^2 + c^2) / 12.
  const double solid = 0.5 * M * (60.0 * 60.0 + 20.0 * 20.0) + 0.5 * M * (0.03 * 0.03 + 0.04 * 0.04) / 12.0 * 9.0e6;
  struct Case {
    const char* name;
    int packing;
    bool relaxed;
  } cases[] = {{"close packing", 2, false}, {"random packing", 1, false}, {"relaxed close packing", 2, true}};
  for (const Case& c : cases)
    for (const Route& route : kRoutes) {
      SCOPED_TRACE(std::string(c.name) + ", " + route.label);
      const RunResult r = run_deck(route, spinning_block(c.packing, c.relaxed), "", "--gpu 0");
      ASSERT_EQ(r.status, 0) << r.out << r.err;
      const auto particles = text_series_rows(out_file("particle_sub_domain.out"));
      ASSERT_FALSE(particles.empty());
      const auto& p = particles.back();
      EXPECT_NEAR(p[kMass], M, 1e-5 * M) << "particle mass";
      EXPECT_NEAR(p[kMomentum], 60.0 * M, 1e-4 * 60.0 * M) << "momentum along x";
      EXPECT_NEAR(p[kMomentum + 1], 0.0, 1e-4 * 60.0 * M) << "momentum along y";
      EXPECT_NEAR(p[kMomentum + 2], -20.0 * M, 1e-4 * 60.0 * M) << "momentum along z";
      // (The lattice fills the elements to within a particle; the node masses
      // would give 7 % more.)
      EXPECT_NEAR(p[kKinetic], solid, 0.03 * solid) << "particle kinetic energy against the solid's";
      const auto energy = text_series_rows(out_file("energy.out"));
      ASSERT_GE(energy.size(), 3u);
      const double before = energy.front().back();
      for (const auto& row : energy) EXPECT_NEAR(row.back(), before, 1e-5 * before) << "balance at t = " << row[0];
      EXPECT_NEAR(energy.back()[kHanded], before - p[kKinetic], 2e-3 * before) << "energy the hand-over books";
    }
}

}  // namespace
