// One rubber hexahedron pulled slowly to nearly twice its height (seated
// face held along z, one corner held, the sides free): the work of the
// prescribed motion is found again as elastic energy, plastic (viscous)
// work and kinetic energy. With network A alone the stored energy is the
// potential of the stress, so the plastic work stays near zero; a stored
// energy formed on the current volume, or with the reduced chain factor of
// long chains, shows here as negative plastic work of 0.7 % to 1.6 %. With a
// flowing network B the dissipation is positive. Both deck routes, CPU and
// GPU paths.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "tests/support/deck_run.h"

namespace {

struct RubberCase {
  const char* name;
  const char* card;
  bool flows;  // network B with flow: positive plastic work
};

const RubberCase kRubbers[] = {
    {"ClassicNetworkA", "*MAT_BB\n\"r\"\n1, 1100.0, 1.0e8\n0.6e6, 2.0, 0.0, 0.0, 0.0\n0.0, 0.3e6, 1.0, 0.3, 0.05, 0.0, 1.0\n",
     false},
    {"ClassicBothNetworks",
     "*MAT_BB\n\"r\"\n1, 1100.0, 1.0e8\n0.6e6, 2.0, 0.0, 0.0, 0.0\n1.2e6, 0.3e6, 1.0, 0.3, 0.05, 0.0, 1.0\n", true},
    {"LegacyNetworkA",
     "*MAT_BERGSTROM_BOYCE\n\"r\"\n1, 1100.0, 1.0e8\n0.6e6, 2.0, 0, 0, 0, 0, 0, 0\n0, 0, 0, 0, 0, 0, 0, 0\n0, 0, 0, 0, 0\n",
     false},
    {"LegacyBothNetworks",
     "*MAT_BERGSTROM_BOYCE\n\"r\"\n1, 1100.0, 1.0e8\n0.6e6, 2.0, 0, 0, 0, 1.0, 0.05, 0\n0, 0, 0, 0, 0, 0, 0, 0\n"
     "0.3e6, 1.0, 0.3, 1.2e6, 0\n",
     true},
};

std::string stretch_deck(const char* card) {
  return std::string(
             "*UNIT_SYSTEM\nSI\n*TIME\n2.0e-2\n*COMPONENT_BOX\n1, 1, 1, 1, 1, 0\n0.0, 0.0, 0.0, 0.01, 0.01, 0.01\n") +
         card +
         "*PART\n1, 1\n"
         "*GEOMETRY_BOX\n5\n-1.0, -1.0, -0.001, 1.0, 1.0, 0.001\n"
         "*GEOMETRY_BOX\n6\n-1.0, -1.0, 0.009, 1.0, 1.0, 0.011\n"
         "*GEOMETRY_BOX\n7\n-0.001, -0.001, -0.001, 0.001, 0.001, 0.001\n"
         "*CURVE\n9\n0.0, 0.0\n2.0e-3, 0.5\n1.0, 0.5\n"
         "*BC_MOTION\n\"seat\"\n1\nG, 5, 3, 0, 0, 0, 0.0, 0.0\n"
         "*BC_MOTION\n\"corner\"\n2\nG, 7, 7, 0, 0, 0, 0.0, 0.0\n"
         "*BC_MOTION\n\"pulled face\"\n3\nG, 6, 0, 0, 0, 0, 0.0, 0.0\n1, 3, 9, 1.0, 0\n*END\n";
}

class RubberStretch : public DeckRunTest, public testing::WithParamInterface<RubberCase> {};

TEST_P(RubberStretch, StoresTheWorkOfTheStretchOnBothPaths) {
  const RubberCase& c = GetParam();
  for (const Route& route : kRoutes) {
    double elastic_cpu = 0.0;
    for (const char* path : {"", "--gpu 0"}) {
      SCOPED_TRACE(std::string(route.label) + (path[0] != '\0' ? ", GPU path" : ", CPU path"));
      const RunResult r = run_deck(route, stretch_deck(c.card), "", path);
      ASSERT_EQ(r.status, 0) << r.out << r.err;
      const auto rows = text_series_rows(out_file("energy.out"));
      ASSERT_GT(rows.size(), 2u);
      const auto& last = rows.back();
      ASSERT_GT(last.size(), 12u);
      const double elastic = last[1], plastic = last[2], kinetic = last[7], work = last[11];
      ASSERT_GT(work, 0.5) << "work of the stretch to 1.95 [J]";
      EXPECT_NEAR(elastic + plastic + kinetic, work, 1e-3 * work) << "energy balance of the stretch";
      if (c.flows)
        EXPECT_GT(plastic, 0.05 * elastic) << "viscous dissipation of network B";
      else
        EXPECT_LT(std::abs(plastic), 5e-4 * elastic) << "plastic work of a purely elastic network";
      if (path[0] == '\0')
        elastic_cpu = elastic;
      else
        EXPECT_NEAR(elastic, elastic_cpu, 1e-6 * elastic_cpu) << "CPU and GPU elastic energy";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Rubbers, RubberStretch, testing::ValuesIn(kRubbers),
                         [](const testing::TestParamInfo<RubberCase>& i) { return std::string(i.param.name); });

}  // namespace
