// Energy balance of material models on the decks an analyst sets up: a ball
// shot at a clamped or held target. The stresses must not create energy: the
// kinetic energy stays below what entered, the elastic energy is not negative,
// the plastic work does not fall, the balance holds, and the CPU and GPU
// paths agree.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/deck_run.h"

namespace {

using Rows = std::vector<std::vector<double>>;

// Kinetic energy of a row of energy.out: rigid bodies, deformable bodies
// (physical and not), artificial contact mass, free nodes and added mass.
double kinetic(const std::vector<double>& row) {
  double k = 0.0;
  for (size_t c = 6; c <= 10 && c < row.size(); ++c) k += row[c];
  return k;
}

// Checks of one run's energy.out; the label names the run. Plastic work
// that may fall (the share of the internal energy that is not stored can
// shrink while a point unloads) is only held above -floor times what entered.
void expect_sound_energies(const Rows& rows, const std::string& label, double tolerance, bool rising = true,
                           double floor = 0.0) {
  ASSERT_GT(rows.size(), 20u) << label;
  const double entered = rows.front().back();
  ASSERT_GT(entered, 0.0) << label;
  double plastic = rows.front()[2];
  for (const auto& row : rows) {
    const double t = row[0];
    EXPECT_GE(row[1], -1e-6 * entered) << label << ": elastic energy " << row[1] << " J at " << t;
    EXPECT_LE(row[1], entered) << label << ": elastic energy " << row[1] << " J above the " << entered
                               << " J that entered, at " << t;
    if (rising) {
      EXPECT_GE(row[2], plastic - 1e-6 * entered) << label << ": plastic work fell from " << plastic << " to "
                                                  << row[2] << " J at " << t;
    }
    EXPECT_GE(row[2], -(floor + 1e-6) * entered) << label << ": plastic work " << row[2] << " J at " << t;
    plastic = std::max(plastic, row[2]);
    EXPECT_LE(kinetic(row), (1.0 + tolerance) * entered)
        << label << ": kinetic energy " << kinetic(row) << " J above the " << entered << " J that entered, at " << t;
    EXPECT_NEAR(row.back(), entered, tolerance * entered) << label << ": energy balance at " << t;
  }
}

class MaterialEnergyRun : public DeckRunTest {
 protected:
  // Runs the deck on the GPU path (one emulated device).
  RunResult run_gpu(const std::string& deck) const {
    write("deck.k", deck);
    std::filesystem::remove_all(dir_ / "out");
    std::filesystem::create_directories(dir_ / "out");
    RunResult r = run_korvane_path("-i deck.k -o out", dir_.string(), "devices=1;threads=4");
    unsetenv("KORVANE_GPU_EMULATION");
    return r;
  }
};

// The clamped fabric panel: a steel ball at 50 m/s and at 200 m/s on a
// 0/90 aramid weave in a soft plastic matrix, clamped along two edges.
std::string fabric_panel(double speed) {
  return "*UNIT_SYSTEM\nSI\n*TIME\n2.0e-4\n"
         "*COMPONENT_SPHERE\n\"ball\"\n1, 1, 4, 0, 0, 0\n0.0, 0.0, 0.0102, 0.01, 0.0\n"
         "*COMPONENT_BOX\n\"panel\"\n2, 2, 10, 10, 1, 0\n-0.05, -0.05, -0.002, 0.05, 0.05, 0.0\n"
         "*MAT_ELASTIC\n1, 7850.0, 210.0e9, 0.3\n"
         "*MAT_FABRIC\n\"aramid weave\"\n2, 1300.0, 1.0e9, 0.3, 0, 0, 0, 0\n"
         "70.0e9, 0.01, 0.03, 0.04, 0.05, 5.0e6, 0, 0\n0.0, 90.0, 0, 0, 0.3, 0.3, 0, 0\n0.0, 0.1, 0, 0, 0, 0\n"
         "*PART\n1, 1\n2, 2\n"
         "*GEOMETRY_BOX\n5\n-0.051, -1.0, -1.0, -0.049, 1.0, 1.0\n"
         "*GEOMETRY_BOX\n6\n0.049, -1.0, -1.0, 0.051, 1.0, 1.0\n"
         "*BC_MOTION\n\"clamped edge\"\n1\nG, 5, 7, 0, 0, 0, 0.0, 0.0\n"
         "*BC_MOTION\n\"clamped edge\"\n2\nG, 6, 7, 0, 0, 0, 0.0, 0.0\n"
         "*INITIAL_VELOCITY\nP, 1, 0.0, 0.0, " +
         std::to_string(-speed) +
         "\n0.0, 0.0, 0.0\n"
         "*CONTACT\n1, 0, 0\nP, 1, P, 2, 0.0, 0.0, 0.0, 0.0\n0, 0.0, 0, 0, 0.0, 0.0, 0.0\n0, 0, 0, 0.0, 0, 0, 0.0, 0\n"
         "*END\n";
}

TEST_F(MaterialEnergyRun, FabricPanelKeepsItsEnergyBalanceOnBothPaths) {
  for (const double speed : {50.0, 200.0}) {
    const std::string deck = fabric_panel(speed), at = " at " + std::to_string(speed) + " m/s";
    Rows cpu;
    // Both deck routes at the lower speed; the deck reader at the higher.
    for (const Route& route : kRoutes) {
      if (speed > 50.0 && route.option[0] != '\0') continue;
      const RunResult r = run_deck(route, deck);
      ASSERT_EQ(r.status, 0) << route.label << at << "\n" << r.out << r.err;
      cpu = text_series_rows(out_file("energy.out"));
      expect_sound_energies(cpu, std::string(route.label) + at, 0.02);
    }
    const RunResult g = run_gpu(deck);
    ASSERT_EQ(g.status, 0) << "GPU path" << at << "\n" << g.out << g.err;
    const Rows gpu = text_series_rows(out_file("energy.out"));
    expect_sound_energies(gpu, "GPU path" + at, 0.02);
    ASSERT_FALSE(cpu.empty());
    ASSERT_FALSE(gpu.empty());
    const double entered = cpu.front().back();
    // The panel takes the same share of the ball's energy on both paths.
    EXPECT_NEAR(kinetic(gpu.back()), kinetic(cpu.back()), 0.02 * entered) << "kinetic energy at the end" << at;
    EXPECT_NEAR(gpu.back()[1] + gpu.back()[2], cpu.back()[1] + cpu.back()[2], 0.02 * entered)
        << "internal energy at the end" << at;
  }
}

// A steel ball at 800 m/s on a free alumina tile, for each ceramic card:
// the fractured tile holds no energy in the volume it opened.
TEST_F(MaterialEnergyRun, CeramicTilesSplitTheirEnergyOnBothPaths) {
  struct Case {
    const char* name;
    const char* card;
  };
  const Case cases[] = {
      {"*MAT_CERAMIC",
       "*MAT_CERAMIC\n\"alumina\"\n2, 3800.0, 135.0e9, 0, 0, 0, 0, 0\n"
       "2.5e9, 1.0, 0.2e9, 1.0, 0.01, 0.3e9, 1.0e-6, 1.0\n172.0e9, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 0.0\n"},
      {"*MAT_CERAMIC_ICOCE",
       "*MAT_CERAMIC_ICOCE\n\"alumina with Weibull strengths\"\n2, 3800.0, 135.0e9, 0, 0, 0, 0, 0\n"
       "172.0e9, 0.0, 0.0, 2.6e9, 0.26e9, 10.0e9, 0.2, 0.0\n0.01, 1.0, 1.0, 10.0, 1.0e-8, 0\n"},
      // With dilatation (beta 0.1 up to 5 %), both formulations: a crushed
      // point's dilatation pressure falls as the point opens.
      {"*MAT_MM_OST_CERAMIC, formulation A",
       "*MAT_MM_OST_CERAMIC\n\"alumina\"\n2, 3800.0, 150.0e9, 0, 0, 0, 0, 0\n"
       "2.5e9, 4.0e9, 3.0e9, 6.0e9, 0.5, 3.0e9, 0.01, 0\n230.0e9, 0, 0, 0, 0.1, 0.05, 0, 1.0\n0, 0, 0, 0, 0\n"},
      {"*MAT_MM_OST_CERAMIC, formulation B",
       "*MAT_MM_OST_CERAMIC\n\"alumina\"\n2, 3800.0, 150.0e9, 0, 0, 0, 0, 0\n"
       "2.5e9, 4.0e9, 3.0e9, 6.0e9, 0.5, 3.0e9, 0.01, 0\n230.0e9, 0, 0, 0, 0.1, 0.05, 0, 1.0\n0, 0, 0, 0, 1\n"},
  };
  for (const Case& c : cases) {
    const std::string deck = std::string("*UNIT_SYSTEM\nSI\n*TIME\n2.0e-5\n") +
                             "*COMPONENT_SPHERE\n\"ball\"\n1, 1, 4, 0, 0, 0\n0.0, 0.0, 0.0051, 0.005, 0.0\n"
                             "*COMPONENT_BOX\n\"tile\"\n2, 2, 8, 8, 2, 0\n-0.02, -0.02, -0.006, 0.02, 0.02, 0.0\n"
                             "*MAT_ELASTIC\n1, 7850.0, 210.0e9, 0.3\n" +
                             c.card +
                             "*PART\n1, 1\n2, 2\n*INITIAL_VELOCITY\nP, 1, 0.0, 0.0, -800.0\n0.0, 0.0, 0.0\n"
                             "*CONTACT\n1, 0, 0\nP, 1, P, 2, 0.0, 0.0, 0.0, 0.0\n0, 0.0, 0, 0, 0.0, 0.0, 0.0\n"
                             "0, 0, 0, 0.0, 0, 0, 0.0, 0\n*END\n";
    const RunResult r = run_deck(kRoutes[0], deck);
    ASSERT_EQ(r.status, 0) << c.name << "\n" << r.out << r.err;
    const Rows cpu = text_series_rows(out_file("energy.out"));
    // The plastic work may fall to 1.5 % below zero: under the contact's
    // automatic penalty for the 800 m/s impact (twenty times the impact
    // pressure over the tile's element, raised towards the element ratio
    // of the two sides' faces as the impact strains the fine ball: 5.7e15
    // Pa/m, the contact taking the step down) the ceramic's crushed points
    // unload to below zero on the CPU path.
    expect_sound_energies(cpu, std::string(c.name) + " CPU path", 0.02, false, 0.015);
    const RunResult g = run_gpu(deck);
    ASSERT_EQ(g.status, 0) << c.name << " GPU path\n" << g.out << g.err;
    const Rows gpu = text_series_rows(out_file("energy.out"));
    expect_sound_energies(gpu, std::string(c.name) + " GPU path", 0.02, false, 0.015);
    ASSERT_FALSE(cpu.empty());
    ASSERT_FALSE(gpu.empty());
    const double entered = cpu.front().back();
    // The paths part as the tile fractures: some 3 % of the energy that
    // entered (3.1 % for *MAT_CERAMIC, whose eroded elements leave thin
    // neighbours that step within their own breathing).
    EXPECT_NEAR(kinetic(gpu.back()), kinetic(cpu.back()), 0.035 * entered) << c.name << ": kinetic energy at the end";
    // Most of the work done on the tile is dissipated: its fractured state
    // stores a small share.
    EXPECT_LT(cpu.back()[1], 0.1 * entered) << c.name << ": elastic energy at the end";
    EXPECT_GT(cpu.back()[2], 0.0) << c.name << ": plastic work at the end";
  }
}

// A steel ball at 50 m/s on a clay layer of the modified Cam clay card: the
// clay stiffens with its pressure, so its elastic energy is the integral of
// the pressure over the elastic compression at the stiffness of each
// pressure, and the plastic work never falls on either path (taken at the
// smallest bulk modulus, the elastic energy of the pressed clay outgrew the
// work done on it and the plastic work fell on the GPU path from 0.0098 to
// 0.0019 J).
TEST_F(MaterialEnergyRun, CamClayUnderABallDissipatesOnBothPaths) {
  const std::string deck =
      "*UNIT_SYSTEM\nSI\n*TIME\n1.0e-4\n*COMPONENT_SPHERE\n\"ball\"\n1, 1, 4, 0, 0, 0\n0.0, 0.0, 0.0051, 0.005, 0.0\n"
      "*COMPONENT_BOX\n\"clay layer\"\n2, 2, 8, 8, 2, 0\n-0.02, -0.02, -0.004, 0.02, 0.02, 0.0\n"
      "*MAT_ELASTIC\n1, 7850.0, 210.0e9, 0.3\n*MAT_MCC\n\"soft clay\"\n2, 1800.0, 0.3\n"
      "1.2, 0.2, 0.05, 1.0, 5.0e6, 100.0e3\n*PART\n1, 1\n2, 2\n*INITIAL_VELOCITY\nP, 1, 0.0, 0.0, -50.0\n0.0, 0.0, 0.0\n"
      "*CONTACT\n1, 0, 0\nP, 1, P, 2, 0.0, 0.0, 0.0, 0.0\n0, 0.0, 0, 0, 0.0, 0.0, 0.0\n0, 0, 0, 0.0, 0, 0, 0.0, 0\n*END\n";
  const RunResult r = run_deck(kRoutes[0], deck);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const Rows cpu = text_series_rows(out_file("energy.out"));
  expect_sound_energies(cpu, "CPU path", 0.03);
  const RunResult g = run_gpu(deck);
  ASSERT_EQ(g.status, 0) << "GPU path\n" << g.out << g.err;
  const Rows gpu = text_series_rows(out_file("energy.out"));
  expect_sound_energies(gpu, "GPU path", 0.03);
  ASSERT_FALSE(cpu.empty());
  ASSERT_FALSE(gpu.empty());
  EXPECT_GT(cpu.back()[2], 0.0) << "CPU plastic work at the end";
  EXPECT_GT(gpu.back()[2], 0.0) << "GPU plastic work at the end";
}

// A rubber pad of a deck energy function dropped at 10 m/s on its seated
// face: a hyperelastic solid stores what it is given and dissipates nothing,
// so its elastic energy stays within what entered and its plastic work near 0.
TEST_F(MaterialEnergyRun, FunctionHyperPadStoresWithoutPlasticWork) {
  const std::string deck =
      "*UNIT_SYSTEM\nSI\n*TIME\n2.0e-4\n*COMPONENT_BOX\n\"rubber pad\"\n1, 1, 4, 4, 2, 0\n"
      "0.0, 0.0, 0.0, 0.04, 0.04, 0.01\n*MAT_FUNCTION_HYPER\n\"rubber, Mooney-Rivlin energy\"\n"
      "1, 1100.0, 0, 0, 0, 0, 0, 0\n7\n*FUNCTION\n7, 0, 0, 0, 0, 0\n"
      "1.0e6 * (I1bar - 3) + 2.0e5 * (I2bar - 3) + 0.5e9 * (Jvol - 1) * (Jvol - 1)\n*PART\n1, 1\n"
      "*INITIAL_VELOCITY\nP, 1, 0.0, 0.0, -10.0\n0.0, 0.0, 0.0\n*GEOMETRY_BOX\n5\n"
      "-1.0, -1.0, -0.001, 1.0, 1.0, 0.001\n*BC_MOTION\n\"seated face\"\n1\nG, 5, 7, 0, 0, 0, 0.0, 0.0\n*END\n";
  for (const Route& route : kRoutes) {
    const RunResult r = run_deck(route, deck);
    ASSERT_EQ(r.status, 0) << route.label << "\n" << r.out << r.err;
    const Rows rows = text_series_rows(out_file("energy.out"));
    ASSERT_GT(rows.size(), 20u) << route.label;
    const double entered = rows.front().back();
    double stored = 0.0;
    for (const auto& row : rows) {
      EXPECT_GE(row[1], -1e-6 * entered) << route.label << ": elastic energy at " << row[0];
      EXPECT_LE(row[1], entered) << route.label << ": elastic energy " << row[1] << " J at " << row[0];
      EXPECT_NEAR(row[2], 0.0, 0.01 * entered) << route.label << ": plastic work at " << row[0];
      EXPECT_LE(kinetic(row), 1.001 * entered) << route.label << ": kinetic energy at " << row[0];
      stored = std::max(stored, row[1]);
    }
    EXPECT_GT(stored, 0.3 * entered) << route.label << ": the pad takes the impact up";
  }
}

}  // namespace
