// End-to-end: a TNT ball of radius 0.06 lit at its centre in a closed box
// of air, 1 x 0.5 x 0.5 with walls on every face, run by the program on the
// GPU path (host back end), with and without a steel plate across the box.
// The energy the charge holds, e0 times its volume, goes into the gas as the
// front passes; what the grid holds (internal, kinetic and undetonated
// energy, none crossing the walls) stays the box's energy through the burn
// and after it, and with the plate the gas keeps it less the work it did on
// the plate, so that the balance of energy.out holds. The cells are coarser
// (1/30) than an analyst's 0.025, where the box's energy grew by 3 % in
// 1 ms (3.5 % with the plate); at 1/30 it grew by 3.6 %.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/solver/cfd/gas_rows.h"
#include "tests/support/deck_run.h"

namespace fs = std::filesystem;

namespace {

using gas_rows::rows_of;

constexpr double kPi = 3.14159265358979323846;

// The box, its charge and, when asked, a plate of 2 x 2 steel hexahedra
// 0.05 thick at x = 0.75 across the whole box, with the gas on both sides;
// the advection scheme of *CFD_DOMAIN as given.
std::string blast_box(bool plate, double end = 1.0e-3, int scheme = 1) {
  std::ostringstream d;
  d << "*UNIT_SYSTEM\nSI\n*TIME\n" << end << "\n*OUTPUT\n" << end << ", 4.0e-6, 0, 0\n";
  if (plate) {
    d << "*NODE\n";
    int id = 0;
    for (int k = 0; k < 3; ++k)
      for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 2; ++i) d << ++id << ", " << 0.75 + 0.05 * i << ", " << 0.25 * j << ", " << 0.25 * k << "\n";
    auto node = [](int i, int j, int k) { return 1 + i + 2 * j + 6 * k; };
    d << "*ELEMENT_SOLID\n";
    int e = 0;
    for (int k = 0; k < 2; ++k)
      for (int j = 0; j < 2; ++j)
        d << ++e << ", 1, " << node(0, j, k) << ", " << node(1, j, k) << ", " << node(1, j + 1, k) << ", "
          << node(0, j + 1, k) << ", " << node(0, j, k + 1) << ", " << node(1, j, k + 1) << ", "
          << node(1, j + 1, k + 1) << ", " << node(0, j + 1, k + 1) << "\n";
    d << "*MAT_ELASTIC\n1, 7800.0, 210.0e9, 0.3\n*PART\n\"plate\"\n1, 1\n";
  }
  d << "*GEOMETRY_SPHERE\n1\n0.5, 0.25, 0.25, 0.06\n"
    << "*CFD_DOMAIN\n1, " << scheme << "\n" << (plate ? "P, 1" : "0, 0") << ", 0.0333333, 1, " << (plate ? 5 : 0)
    << ", 0, 0, 0\n0.0, 0.0, 0.0, 1.0, 0.5, 0.5, 0\n1, 1, 1, 1, 1, 1\n0, 0, 0\n"
    << "*CFD_HE\n1\nTNT, 1, 0\n0, 0, 0, 0, 0, 0, 0, 0\n0, 0, 0\n"
    << "*CFD_DETONATION\n1\n0.5, 0.25, 0.25, 0.0, 0.0, 0, 0, 0\n0\n*END\n";
  return d.str();
}

class BlastBox : public DeckRunTest {};

TEST_F(BlastBox, ClosedBoxKeepsItsEnergyThroughTheDetonationAndAfter) {
  const double charge = 7.0e9 * 4.0 / 3.0 * kPi * 0.06 * 0.06 * 0.06, air = 2.5e5 * 0.25;
  for (const Route& route : kRoutes)
    for (bool plate : {false, true}) {
      SCOPED_TRACE(std::string(route.label) + (plate ? ", with the plate" : ", air alone"));
      const RunResult r = run_deck(route, blast_box(plate), "", "--gpu 0");
      ASSERT_EQ(r.status, 0) << r.out;
      // cfd.out: time, dt, Wi, Wk, Wc, Wa, Wf, ...
      const auto series = rows_of(out_file("cfd.out"));
      const auto energy = rows_of(out_file("energy.out"));
      ASSERT_GT(series.size(), 200u);
      ASSERT_GT(series.back()[0], 0.99e-3);
      const double Wc0 = series.front()[4], E0 = series.front()[2] + Wc0;
      EXPECT_NEAR(Wc0, charge, 0.01 * charge) << "undetonated energy of the charge";
      // (The cells inside the plate hold no air.)
      if (!plate) {
        EXPECT_NEAR(series.front()[2], air, 0.01 * air) << "internal energy of the air";
      }
      // The front crosses the ball in 0.06 / 6930 = 8.7 us: some rows fall
      // inside the burn, and the charge has burnt out at the end.
      int burning = 0;
      for (const auto& row : series)
        if (row[4] > 0.05 * Wc0 && row[4] < 0.95 * Wc0) ++burning;
      EXPECT_GE(burning, 1) << "rows during the burn";
      EXPECT_LT(series.back()[4], 1e-3 * Wc0) << "undetonated energy at the end";
      EXPECT_GT(series.back()[3], 1e-3 * E0) << "the gas is still moving";
      // The work of the gas on the plate, row by row (cfd_contact.out:
      // time, part, force, impulse, work).
      std::vector<double> work(series.size(), 0.0);
      if (plate) {
        const auto contact = rows_of(out_file("cfd_contact.out"));
        ASSERT_EQ(contact.size(), series.size());
        for (size_t k = 0; k < contact.size(); ++k) work[k] = contact[k][8];
        EXPECT_GT(work.back(), 1e-3 * E0) << "work on the plate";
      }
      for (size_t k = 0; k < series.size(); ++k) {
        const auto& row = series[k];
        EXPECT_EQ(row[6], 0.0) << "energy through the walls at t = " << row[0];
        EXPECT_NEAR(row[2] + row[3] + row[4] + work[k], E0, 1e-4 * E0) << "energy of the box at t = " << row[0];
      }
      ASSERT_EQ(energy.size(), series.size());
      for (const auto& row : energy)
        EXPECT_NEAR(row.back(), energy.front().back(), 1e-4 * E0) << "energy balance at t = " << row[0];
    }
}

// The second-order and the experimental scheme keep the box's energy too,
// through the burn and the first reflections from the walls (they lost 6 %
// and 4 % there).
TEST_F(BlastBox, EveryAdvectionSchemeKeepsTheEnergy) {
  for (int scheme : {2, 3})
    for (const Route& route : kRoutes) {
      SCOPED_TRACE(std::string(route.label) + ", scheme " + std::to_string(scheme));
      const RunResult r = run_deck(route, blast_box(false, 1.5e-4, scheme), "", "--gpu 0");
      ASSERT_EQ(r.status, 0) << r.out;
      const auto series = rows_of(out_file("cfd.out"));
      ASSERT_GT(series.size(), 30u);
      const double E0 = series.front()[2] + series.front()[4];
      EXPECT_LT(series.back()[4], 1e-3 * series.front()[4]) << "undetonated energy at the end";
      for (const auto& row : series)
        EXPECT_NEAR(row[2] + row[3] + row[4], E0, 1e-4 * E0) << "energy of the box at t = " << row[0];
    }
}

// The burn, the products' state and the scheme's weights give the same bits
// on 1 and 8 workers of the engine.
TEST_F(BlastBox, OneAndEightWorkersGiveTheSameBits) {
  write("deck.k", blast_box(false, 1.0e-4));
  for (const char* folder : {"one", "eight"}) fs::create_directories(dir_ / folder);
  setenv("KORVANE_GPU_EMULATION", "threads=1", 1);
  RunResult r = run_korvane("--gpu 0 -i ../deck.k -o .", (dir_ / "one").string());
  ASSERT_EQ(r.status, 0) << r.out;
  setenv("KORVANE_GPU_EMULATION", "threads=8", 1);
  r = run_korvane("--gpu 0 -i ../deck.k -o .", (dir_ / "eight").string());
  unsetenv("KORVANE_GPU_EMULATION");
  ASSERT_EQ(r.status, 0) << r.out;
  for (const char* f : {"cfd.out", "energy.out", "korvane_0001.zel"}) {
    const std::string one = read_file_text((dir_ / "one" / f).string());
    EXPECT_FALSE(one.empty()) << f;
    EXPECT_TRUE(one == read_file_text((dir_ / "eight" / f).string())) << f << ": 1 and 8 workers differ";
  }
}

}  // namespace
