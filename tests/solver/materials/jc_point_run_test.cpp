// End-to-end: what a Johnson-Cook point keeps besides its stress, on both
// deck routes and both paths: the strain rate a sensor reads (without a rate
// term in the flow stress) and the heat of its plastic work in the books.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/deck_run.h"

namespace {

// One 10 mm steel hexahedron pulled along x at 1 m/s with every node held in
// y and z (uniaxial strain, 100 1/s at the start), C = 0; the sensor sits at
// its centre.
const char* const kBlock =
    "*UNIT_SYSTEM\nSI\n*TIME\n1.0e-3\n*OUTPUT\n1.0e-4, 1.0e-5, 0, 0\n*NODE\n"
    "1, 0, 0, 0\n2, 0.01, 0, 0\n3, 0.01, 0.01, 0\n4, 0, 0.01, 0\n"
    "5, 0, 0, 0.01\n6, 0.01, 0, 0.01\n7, 0.01, 0.01, 0.01\n8, 0, 0.01, 0.01\n"
    "*ELEMENT_SOLID\n1, 1, 1, 2, 3, 4, 5, 6, 7, 8\n*PART\n\"block\"\n1, 1\n"
    "*MAT_JC\n\"steel\"\n1, 7850, 210e9, 0.3, 0, 0, 0, 0\n400e6, 100e6, 0.3, 0.0, 0, 293, 1800, 1\n"
    "*SET_NODE\n10\n2, 3, 6, 7\n*SET_NODE\n20\n1, 4, 5, 8\n*CURVE\n7\n0.0, 1.0\n1.0, 1.0\n"
    "*BC_MOTION\n1\nNS, 10, 5, 0, 0, 0, 0.0, 0.0\n1, 1, 7, 1.0, 0\n"
    "*BC_MOTION\n2\nNS, 20, 7, 0, 0, 0, 0.0, 0.0\n0, 0, 0, 0, 0\n"
    "*OUTPUT_SENSOR\n1, 1, 0.005, 0.005, 0.005\n*END\n";

class JcPointRun : public DeckRunTest {};

// Past yield in uniaxial strain the deviatoric strain rate is all plastic:
// the effective plastic strain rate is 2/3 of the stretching rate v / L, L the
// current length (60.6 1/s at the end, when L = 11 mm). The CPU path kept 0
// without a rate term while the GPU path showed the rate.
TEST_F(JcPointRun, PlasticStrainRateInUniaxialStrainFollowsTheStretchingOnBothPaths) {
  constexpr size_t kTime = 0, kDx = 5, kStrainXX = 19, kEpsp = 29, kRate = 34;
  std::vector<std::vector<double>> cpu;
  for (const char* emulation : {static_cast<const char*>(nullptr), "threads=8"})
    for (const Route& route : kRoutes) {
      SCOPED_TRACE(std::string(route.label) + (emulation ? ", GPU path" : ", CPU path"));
      if (emulation) setenv("KORVANE_GPU_EMULATION", emulation, 1);
      const RunResult r = run_deck(route, kBlock, "", emulation ? "--gpu 0" : "");
      unsetenv("KORVANE_GPU_EMULATION");
      ASSERT_EQ(r.status, 0) << r.out;
      const auto rows = text_series_rows(out_file("sensor.out"));
      ASSERT_GE(rows.size(), 90u);
      ASSERT_GT(rows.back().size(), kRate);
      EXPECT_GT(rows.back()[kStrainXX], 0.09) << "the block is stretched by 10 %";
      for (size_t i = 1; i < rows.size(); ++i) {
        const auto& row = rows[i];
        if (row[kTime] < 5e-5) continue;  // yield and the rate's smoothing
        const double L = 0.01 + 2.0 * row[kDx], closed = 2.0 / 3.0 * 1.0 / L;
        EXPECT_NEAR(row[kRate], closed, 0.01 * closed) << "rate at t = " << row[kTime];
        // The plastic strain grows at that rate (the hardening takes 0.2 %).
        const auto& before = rows[i - 1];
        const double slope = (row[kEpsp] - before[kEpsp]) / (row[kTime] - before[kTime]);
        EXPECT_NEAR(slope, row[kRate], 0.01 * row[kRate]) << "plastic strain growth at t = " << row[kTime];
      }
      if (cpu.empty()) {
        cpu = rows;
        continue;
      }
      ASSERT_EQ(rows.size(), cpu.size());
      for (size_t i = 0; i < rows.size(); ++i)
        EXPECT_NEAR(rows[i][kRate], cpu[i][kRate], 0.01 * std::fabs(cpu[i][kRate]) + 1e-9)
            << "rate against the CPU path's at t = " << rows[i][kTime];
    }
}

// A Taylor bar, a 6 x 6 x 30 mm steel rod at 250 m/s onto the plane z = 0,
// with and without a thermal card. With the card 0.9 of the plastic work
// heats the points (by some 290 K at the foot): that heat is part of
// "Internal - plastic and viscous work" (the thermal energy column holds the
// heat of thermal loads, conduction and exchanges), so the balance holds with
// the heat as it does without.
TEST_F(JcPointRun, TheHeatOfThePlasticWorkStaysInTheBooksOfATaylorBar) {
  auto rod = [](bool thermal) {
    return std::string("*UNIT_SYSTEM\nSI\n*TIME\n3.0e-5\n*OUTPUT\n2.0e-6, 1.0e-6, 0, 0\n"
                       "*COMPONENT_BOX\n\"rod\"\n1, 1, 3, 3, 15\n0.0, 0.0, 0.0, 0.006, 0.006, 0.03\n"
                       "*MAT_JC\n\"steel\"\n1, 7850.0, 205.0e9, 0.29, 0, ") +
           (thermal ? "3" : "0") +
           ", 0, 0\n792.0e6, 510.0e6, 0.26, 0.014, 1.03, 293.0, 1793.0, 1.0\n"
           "*PROP_THERMAL\n3, 0.0, 477.0, 0.0, 0.9, 293.0, 0\n*PART\n1, 1\n"
           "*INITIAL_VELOCITY\nP, 1, 0.0, 0.0, -250.0, 0.0, 0.0, 0.0\n0.0, 0.0, 0.0, 0.0, 0.0, 0.0\n"
           "*BC_SYMMETRY\n3, 0, 0, 0, 0.0\n*OUTPUT_SENSOR\n1, 1, 0.003, 0.003, 0.001\n*END\n";
  };
  constexpr size_t kPlastic = 2, kThermal = 3, kBalance = 30, kTemperature = 36;
  for (const char* emulation : {static_cast<const char*>(nullptr), "threads=8"})
    for (const Route& route : kRoutes) {
      SCOPED_TRACE(std::string(route.label) + (emulation ? ", GPU path" : ", CPU path"));
      double drift[2] = {0.0, 0.0};
      for (bool thermal : {false, true}) {
        if (emulation) setenv("KORVANE_GPU_EMULATION", emulation, 1);
        const RunResult r = run_deck(route, rod(thermal), "", emulation ? "--gpu 0" : "");
        unsetenv("KORVANE_GPU_EMULATION");
        ASSERT_EQ(r.status, 0) << r.out;
        const auto rows = text_series_rows(out_file("energy.out"));
        const auto sensor = text_series_rows(out_file("sensor.out"));
        ASSERT_GE(rows.size(), 20u);
        ASSERT_FALSE(sensor.empty());
        ASSERT_GT(sensor.back().size(), kTemperature);
        const auto& last = rows.back();
        ASSERT_GT(last[kPlastic], 200.0) << "the rod's plastic work";
        EXPECT_EQ(last[kThermal], 0.0) << "no heat loads, no conduction";
        drift[thermal] = (last[kBalance] - rows[0][kBalance]) / rows[0][kBalance];
        if (thermal) {
          EXPECT_GT(sensor.back()[kTemperature], 293.0 + 150.0) << "the foot heats";
        }
      }
      EXPECT_NEAR(drift[1], drift[0], 0.005) << "balance drift with the heat against without";
    }
}

}  // namespace
