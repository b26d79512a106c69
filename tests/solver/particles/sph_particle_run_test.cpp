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
  const std::string concrete =
      "*MAT_MM_CONCRETE\n\"mm concrete\"\n2, 2300, 12.5e9, 0, 0, 0, 0, 0\n"
      "16.7e9, 25.0e9, 1, 3.2e6, 40.0e6, 0.5, 0.5, 0.6\n0.3, 0.2, 0.002, 0.005, 0.5, 0.5, 0.0001, 0.0001\n"
      "1.0, 0.2, 0.01, 2, 0, 0, 0.1e6, 0\n0.1, 0, 0, 0, 0\n*CURVE\n1\n0, 40.0e6\n0.05, 400.0e6\n0.1, 1.0e9\n"
      "*CURVE\n2\n0, 0\n1, 0\n";
  for (const Route& route : kRoutes) {
    SCOPED_TRACE(route.label);
    const RunResult r = run_deck(route, deck(concrete), "", "--gpu 0");
    EXPECT_NE(r.status, 0);
    expect_in(r.out, "Error in command *PARTICLE_SPH at line ");
    expect_in(r.out, "the particle model of material type 61 for smoothed particles");
    expect_in(r.out, "Commands not available in this build");
  }
}

}  // namespace
