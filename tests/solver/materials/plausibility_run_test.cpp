// End-to-end: the attention log's notes on implausible material values give
// the value in the model's units with the unit's text, on both deck routes.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "tests/support/deck_run.h"

namespace {

class PlausibilityRun : public DeckRunTest {};

// The speed of sound is the bulk one, (K / rho)^(1/2): a fluid of K = 9e5 Pa
// and rho = 1000 kg/m^3 has 30 m/s (it was noted as (K / 3 rho)^(1/2) =
// 17.32, without a unit); water's 1483 m/s and steel's are plausible.
TEST_F(PlausibilityRun, SpeedOfSoundIsTheBulkOneWithItsUnit) {
  struct Case {
    const char* what;
    const char* units;
    const char* material;
    const char* noted;  // the log's value and unit lines, "" for no note
  } cases[] = {
      {"slow fluid", "SI", "*MAT_FLUID\n1, 1000.0, 9.0e5\n", "c = 30.0\nc_unit = 'm/s'"},
      {"slow fluid in mm, tonne, s", "MMTONS", "*MAT_FLUID\n1, 1.0e-9, 0.9\n", "c = 30000.0\nc_unit = 'mm/s'"},
      {"water", "SI", "*MAT_FLUID\n1, 1000.0, 2.2e9\n", ""},
      {"steel", "SI", "*MAT_ELASTIC\n1, 7850.0, 210.0e9, 0.3\n", ""},
  };
  for (const Case& c : cases)
    for (const Route& route : kRoutes) {
      SCOPED_TRACE(std::string(c.what) + ", " + route.label);
      const std::string deck = std::string("*UNIT_SYSTEM\n") + c.units +
                               "\n*TIME\n1.0e-7\n*COMPONENT_BOX\n1, 1, 1, 1, 1\n0.0, 0.0, 0.0, 0.1, 0.1, 0.1\n" +
                               c.material + "*PART\n1, 1\n*END\n";
      const RunResult r = run_deck(route, deck);
      ASSERT_EQ(r.status, 0) << r.out;
      const std::string log = out_file("korvane.attn");
      if (*c.noted == '\0') {
        EXPECT_EQ(log.find("Unusual speed-of-sound"), std::string::npos) << log;
        continue;
      }
      expect_in(log, std::string("note = 'Unusual speed-of-sound in material'\nmaterial_id = 1\n") + c.noted);
    }
}

}  // namespace
