// Free-surface particles of smoothed particles on the GPU particle path
// through the program: the result frame flags the outer layer of a block of
// water at rest, and none of the particles that lie against a symmetry plane.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <sstream>
#include <string>

#include "tests/solver/particles/particle_files.h"

#include "tests/support/deck_run.h"

namespace {

// A cube of water of 10 x 10 x 10 particles (sub-domain 3) of side L = 0.1 m
// at rest, its frame after a few steps; symmetric: the planes x, y, z = 0
// are symmetry planes through three of its faces.
std::string deck(bool symmetric) {
  std::ostringstream k;
  k << "*UNIT_SYSTEM\nSI\n*TIME\n1.0e-4\n*OUTPUT\n1.0e-4, 1.0e-4, 1.0e-4, 0\n"
       "*MAT_FLUID\n\"water\"\n2, 1000.0, 2.0e5\n"
    << (symmetric ? "*BC_SYMMETRY\n7, 0, 0, 0, 0.0\n" : "")
    << "*PARTICLE_DOMAIN\n0, 0, 1000, 0.0, 0.0, 0.0, 0.0, 0.0\n"
    << (symmetric ? "0.0, 0.0, 0.0" : "-0.2, -0.2, -0.2") << ", 0.3, 0.3, 0.3\n0, 0, 0, 0, 0, 0\n"
    << "0.0, 0, 0\n*GEOMETRY_BOX\n5\n0.0, 0.0, 0.0, 0.1, 0.1, 0.1\n"
       "*PARTICLE_SPH\n\"water\"\n3, 1000\n2, 5, 2, 0, 0, 0, 0, 0\n0, 0, 0, 0, 0, 0, 0, 0\n0, 0, 0, 0, 0, 0, 0, 0\n"
       "*END\n";
  return k.str();
}

class SphSurfaceRun : public DeckRunTest {};

TEST_F(SphSurfaceRun, TheFrameFlagsTheOuterLayerOfABlock) {
  struct Case {
    const char* name;
    bool symmetric;
  };
  const Case cases[] = {{"free block", false}, {"block on three symmetry planes", true}};
  for (const Case& c : cases) {
    for (const Route& route : kRoutes) {
      SCOPED_TRACE(std::string(c.name) + ", " + route.label);
      const RunResult r = run_deck(route, deck(c.symmetric), "", "--gpu 0");
      ASSERT_EQ(r.status, 0) << r.out << r.err;
      const auto frame = particle_files::read_frame((dir_ / "out" / "korvane_0001.zel").string());
      ASSERT_EQ(frame.count(3), 1u);
      const particle_files::Domain& d = frame.at(3);
      ASSERT_EQ(d.coord.size(), 3000u);
      // The outer layer: a lattice index 0 or 9 along some axis (only 9 on
      // the symmetric block).
      const double h = 0.01;
      std::set<int32_t> outer;
      for (int32_t p = 0; p < 1000; ++p) {
        bool out = false;
        for (int a = 0; a < 3; ++a) {
          const int i = static_cast<int>(std::floor(d.coord[3 * p + a] / h));
          out = out || i >= 9 || (!c.symmetric && i <= 0);
        }
        if (out) outer.insert(p);
      }
      ASSERT_EQ(outer.size(), c.symmetric ? 271u : 488u);
      const std::set<int32_t> flagged(d.surface.begin(), d.surface.end());
      EXPECT_EQ(flagged, outer) << "the flagged particles are the outer layer";
      // Each normal points out of the block: away from its centre (from the
      // corner at the origin on the symmetric block).
      const double centre = c.symmetric ? 0.0 : 0.05;
      double worst = 1.0;
      for (size_t q = 0; q < d.surface.size(); ++q) {
        const int32_t p = d.surface[q];
        double dot = 0.0, len = 0.0, nn = 0.0;
        for (int a = 0; a < 3; ++a) {
          const double x = d.coord[3 * p + a] - centre, n = d.normal[3 * q + a];
          dot += x * n, len += x * x, nn += n * n;
        }
        EXPECT_NEAR(nn, 1.0, 1e-5) << "unit normal of particle " << p;
        worst = std::min(worst, dot / std::sqrt(len * nn));
      }
      EXPECT_GT(worst, 0.5) << "every normal within 60 degrees of the outward direction from the centre";
    }
  }
}

}  // namespace
