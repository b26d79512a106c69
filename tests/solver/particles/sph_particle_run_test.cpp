// Smoothed particles on the GPU particle path through the program: a
// material whose particle model this build lacks stops at its field.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/deck_run.h"

namespace {

// A deck of smoothed particles of the given material card in a box.
std::string deck(const std::string& material) {
  return "*UNIT_SYSTEM\nSI\n*TIME\n1.0e-6\n"
         "*NODE\n1, 3.0, 3.0, 3.0\n2, 3.1, 3.0, 3.0\n3, 3.1, 3.1, 3.0\n4, 3.0, 3.1, 3.0\n"
         "5, 3.0, 3.0, 3.1\n6, 3.1, 3.0, 3.1\n7, 3.1, 3.1, 3.1\n8, 3.0, 3.1, 3.1\n"
         "*ELEMENT_SOLID\n1, 1, 1, 2, 3, 4, 5, 6, 7, 8\n*MAT_ELASTIC\n1, 7800.0, 210.0e9, 0.3\n*PART\n\"block\"\n1, 1\n" +
         material +
         "*PARTICLE_DOMAIN\n0, 0, 3000, 0.0, 0.0, 0.0, 0.0, 0.0\n0.0, 0.0, 0.0, 0.1, 0.1, 0.1\n0, 0, 0, 0, 0, 0\n"
         "0.0, 0, 0\n*GEOMETRY_BOX\n5\n0.0, 0.0, 0.0, 0.1, 0.1, 0.1\n"
         "*PARTICLE_SPH\n\"particles\"\n3, 1000\n2, 5, 0, 0, 0, 0, 0, 0\n0, 0, 0, 0, 0, 0, 0, 0\n0, 0, 0, 0, 0, 0, 0, 0\n"
         "*END\n";
}

class SphParticleRun : public DeckRunTest {};

TEST_F(SphParticleRun, AMaterialWithoutAParticleModelStopsAtItsField) {
  const std::string ceramic =
      "*MAT_MM_CERAMIC\n\"alumina\"\n2, 3800, 150.0e9, 0, 0, 0, 0, 0\n2.5e9, 4.0e9, 3.0e9, 6.0e9, 0.3, 0.01, 0, 0\n"
      "230.0e9, 0.1, 0.05, 0, 1.0, 0, 0, 0\n";
  for (const Route& route : kRoutes) {
    SCOPED_TRACE(route.label);
    const RunResult r = run_deck(route, deck(ceramic), "", "--gpu 0");
    EXPECT_NE(r.status, 0);
    expect_in(r.out, "Error in command *PARTICLE_SPH at line ");
    expect_in(r.out, "the particle model of material type 53 for smoothed particles");
    expect_in(r.out, "Commands not available in this build");
  }
}

}  // namespace
