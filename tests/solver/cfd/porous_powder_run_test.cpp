// End-to-end: a plate of porous powder grains (*MAT_POWDER_BURN_POROUS,
// material type 70) across a closed gas grid as a porous interaction, on
// the GPU path (host back end). The burnt fraction of the powder is the
// porosity of its cells: the gas flowing through the plate loses momentum
// by the drag law scaled by 1 - porosity; the plate holds the chemical
// energy rho V e0 of its powder; a burnt-out powder (fraction above 0.999)
// erodes. The card's burn and heating functions resolve, and undefined ones
// stop at their fields.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "tests/solver/cfd/gas_rows.h"
#include "tests/support/deck_run.h"
#include "tests/zel_output/zel_reader.h"

namespace {

using gas_rows::rows_of;

class PorousPowder : public DeckRunTest {
 protected:
  zel_reader::GasField field(int k, const std::string& name) const {
    char file[32];
    std::snprintf(file, sizeof file, "korvane_%04d.zel", k);
    const auto state = zel_reader::read((dir_ / "out" / file).string(), false);
    for (const auto& c : state.chunks)
      if (c.tag == 1062 || c.tag == 1068) {
        auto f = zel_reader::gas_field(c);
        if (f.name == name) return f;
      }
    return {};
  }
};

constexpr double kC1 = 1000.0, kRho = 1600.0, kE0 = 4.0e6, kVolume = 0.1 * 0.5 * 0.5;

// The plate 0.1 thick across the whole section of a 1 x 0.5 x 0.5 grid
// (0.45 < x < 0.55, 200 hexahedra of 0.05), burnt fraction `eta`, drag
// constant C1; the gas at x < 0.3 at twice the ambient pressure bursts
// through it. `burn` and `heat` are the card's burn function id and its
// heating function (a value or a function reference).
std::string deck(double eta, const std::string& burn = "7", const std::string& heat = "0", double end = 1.0e-2) {
  std::ostringstream d;
  d << "*UNIT_SYSTEM\nSI\n*TIME\n" << end << "\n*OUTPUT\n" << end / 5 << ", " << end / 5 << ", 0, 0\n*NODE\n";
  auto node = [](int i, int j, int k) { return 1 + i + 3 * (j + 11 * k); };
  for (int k = 0; k <= 10; ++k)
    for (int j = 0; j <= 10; ++j)
      for (int i = 0; i <= 2; ++i) d << node(i, j, k) << ", " << 0.45 + 0.05 * i << ", " << 0.05 * j << ", " << 0.05 * k << "\n";
  d << "*ELEMENT_SOLID\n";
  int e = 0;
  for (int k = 0; k < 10; ++k)
    for (int j = 0; j < 10; ++j)
      for (int i = 0; i < 2; ++i)
        d << ++e << ", 1, " << node(i, j, k) << ", " << node(i + 1, j, k) << ", " << node(i + 1, j + 1, k) << ", "
          << node(i, j + 1, k) << ", " << node(i, j, k + 1) << ", " << node(i + 1, j, k + 1) << ", "
          << node(i + 1, j + 1, k + 1) << ", " << node(i, j + 1, k + 1) << "\n";
  d << "*FUNCTION\n7, 0, 0, 0, 0, 0\n1.0e-6 * p\n*FUNCTION\n8, 0, 0, 0, 0, 0\n100.0\n"
    << "*PART\n\"porous powder\"\n1, 1\n*MAT_POWDER_BURN_POROUS\n1, " << kRho << ", 2.0e9, 0.25, 0, 0, 0, 0\n"
    << "1000, 1.3, " << kE0 << ", 0.001, " << burn << ", 500, 1.0e6, " << heat << "\n"
    << eta << ", 20.0e6, 40.0e6, 0.5, 0, 0, 0, 0\n"
    << "*GEOMETRY_BOX\n5\n-1, -1, -1, 0.3, 2, 2\n*CFD_GAS\n3\nUSER, 5, 0\n2.4, 1.4, 5.0e5, 711.14, 0\n"
    << "*CFD_DOMAIN\n1, 2\n0, 0, 0.05, 1, 0, 0, 0, 0\n0.0, 0.0, 0.0, 1.0, 0.5, 0.5, 0\n1, 1, 1, 1, 1, 1\n0, 0, 0\n"
    << "*CFD_STRUCTURE_INTERACTION\n1, 0, 0\nP, 1, 2, " << kC1 << ", 0, 0, 0, 0\n0\n*END\n";
  return d.str();
}

// The drag on the plate at each frame is the sum over its cells of
// rho C1 (1 - eta) w V (w the gas speed through the plate); the chemical
// energy of the energy balance is rho V e0 throughout.
TEST_F(PorousPowder, BurntFractionIsThePorosityOfTheDragLaw) {
  for (double eta : {0.0, 0.5}) {
    for (const Route& route : kRoutes) {
      SCOPED_TRACE(std::string(route.label) + ", burnt fraction " + std::to_string(eta));
      const RunResult r = run_deck(route, deck(eta), "", "--gpu 0");
      ASSERT_EQ(r.status, 0) << r.out;
      const std::string info = out_file("korvane.info");
      expect_in(info, "  Type                        powder burn porous");
      expect_in(info, "  fid_burn                    7");
      const auto contact = rows_of(out_file("cfd_contact.out"));
      int checked = 0;
      for (int k = 1; k <= 4; ++k) {
        const auto rho = field(k, "Density"), v = field(k, "Velocity");
        ASSERT_EQ(rho.values.size(), 2000u);
        double drag = 0.0;
        for (int jk = 0; jk < 100; ++jk)
          for (int i : {9, 10}) {
            const size_t c = i + 20 * jk;
            drag += rho.values[c] * kC1 * (1.0 - eta) * v.values[3 * c] * 1.25e-4;
          }
        const double t = 2.0e-3 * k;
        const std::vector<double>* at = nullptr;
        for (const auto& row : contact)
          if (at == nullptr || std::abs(row[0] - t) < std::abs((*at)[0] - t)) at = &row;
        ASSERT_NE(at, nullptr);
        ASSERT_GT(std::abs(drag), 50.0);
        EXPECT_NEAR((*at)[2], drag, 0.02 * std::abs(drag) + 5.0) << "drag law at t = " << (*at)[0];
        ++checked;
      }
      EXPECT_EQ(checked, 4);
      const auto energy = rows_of(out_file("energy.out"));
      ASSERT_GT(energy.size(), 3u);
      for (const auto& row : energy) EXPECT_NEAR(row[4], kRho * kVolume * kE0, 1e-4 * kRho * kVolume * kE0) << "chemical energy";
      EXPECT_NEAR(energy.back().back(), energy.front().back(), 1e-4 * std::abs(energy.front().back())) << "energy balance";
      if (route.option[0] != '\0') break;
    }
  }
}

// A powder burnt beyond 0.999 counts every point failed: its elements erode
// at once, and the gas grid, left without elements, runs on to the end time.
// One at 0.999 stays.
TEST_F(PorousPowder, BurntOutPowderErodes) {
  struct Case {
    double eta;
    const char* eroded;
  };
  for (const Case& c : {Case{0.9995, "Number of eroded elements:  200"}, Case{0.999, "Number of eroded elements:  0"}}) {
    SCOPED_TRACE(c.eta);
    const RunResult r = run_deck(kRoutes[0], deck(c.eta, "7", "0", 1.0e-4), "", "--gpu 0");
    EXPECT_EQ(r.status, 0) << r.out;
    expect_in(r.out, "Termination at time   1.0000000000000000E-004");
    expect_in(r.out, c.eroded);
  }
}

// The heating function resolves (its id echoed, its index in T0); an
// undefined burn or heating function stops at its field.
TEST_F(PorousPowder, CardFunctionsResolveOrStopAtTheirFields) {
  const RunResult ok = run_deck(kRoutes[0], deck(0.5, "7", "fcn(8)", 1.0e-4), "", "--gpu 0");
  ASSERT_EQ(ok.status, 0) << ok.out;
  expect_in(out_file("korvane.info"), "  Powder heating function     8");
  struct Case {
    const char* label;
    std::string burn, heat;
    int field;
  };
  const Case cases[] = {{"burn function", "77", "0", 5}, {"heating function", "7", "fcn(78)", 8}};
  for (const Case& c : cases)
    for (const Route& route : kRoutes) {
      SCOPED_TRACE(std::string(c.label) + ", " + route.label);
      const std::string text = deck(0.5, c.burn, c.heat, 1.0e-4);
      // The card's second line.
      const size_t at = text.find("\n1000, 1.3,");
      const long line = std::count(text.begin(), text.begin() + static_cast<long>(at), '\n') + 2;
      const RunResult r = run_deck(route, text, "", "--gpu 0");
      EXPECT_NE(r.status, 0) << r.out;
      expect_in(r.out, "Invalid curve/function ID");
      expect_in(r.out, "at line " + std::to_string(line) + "," + std::to_string(c.field) + " in file");
    }
}

}  // namespace
