// Smoothed particles of the brittle and steel models through the program on
// the GPU particle path: a block thrown onto the floor of its tank crushes
// in the material's model (plastic strain in the frames, plastic work in
// particle_domain.out); the scattered strengths of the ICOCE ceramic are
// checked against the strength cap at set-up.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/solver/particles/particle_files.h"

#include "tests/support/deck_run.h"

namespace {

// A 20 mm block of particles (sub-domain 3) at v0 = 300 m/s towards the
// floor z = 0 of a tank whose back, side and floor are symmetry planes.
std::string block_deck(const std::string& material, double end) {
  std::ostringstream k;
  k << "*UNIT_SYSTEM\nSI\n*TIME\n" << end << "\n*OUTPUT\n" << end << ", " << end << ", " << end << ", 0\n"
    << material
    << "*BC_SYMMETRY\n7, 0, 0, 0, 0.0\n"
       "*PARTICLE_DOMAIN\n0, 0, 400, 0.0, 0.0, 0.0, 0.0, 0.0\n0.0, 0.0, 0.0, 0.1, 0.1, 0.1\n1, 1, 1, 1, 1, 1\n"
       "0.0, 0, 0\n*GEOMETRY_BOX\n5\n0.0, 0.0, 0.0, 0.02, 0.02, 0.02\n"
       "*PARTICLE_SPH\n\"block\"\n3, 400\n2, 5, 0, 0, 0, 0, 0, 0\n0, 0, 0, 0, 0, 0, 0, 0\n0, 0, 0, 0, 0, 0, 0, 0\n"
       "*INITIAL_VELOCITY\nDP, 3, 0.0, 0.0, -300.0\n0, 0, 0, 0, 0, 0, 0\n*END\n";
  return k.str();
}

// Cards (SI) of the models; material id 2.
const char* const kHss =
    "*MAT_HSS\n\"steel\"\n2, 7800.0, 210.0e9, 0.3, 0, 0, 0, 0\n500.0e6, 600.0e6, 0.3, 0, 0, 0, 0, 0\n"
    "0, 0, 0, 0, 0, 0, 0, 0\n";
const char* const kMmOst =
    "*MAT_MM_OST_CERAMIC\n\"mm-ost\"\n2, 3800.0, 75.0e9, 0, 0, 0, 0, 0\n"
    "0.9e9, 0.3e9, 0.0, 6.0e9, 0.3, 2.0e9, 0.004, 0\n230.0e9, 0, 0, 0, 0.1, 0.05, 0, 0\n"
    "0, 0, 0, 0, 0, 0, 0, 0\n";
std::string icoce(double k, double veff, double cap) {
  std::ostringstream c;
  c << "*MAT_CERAMIC_ICOCE\n\"icoce\"\n2, 3200.0, 1.9e11, 0, 0, 0, 0, 0\n"
    << "2.2e11, 3.6e11, 0.0, 2.5e9, 0.25e9, " << cap << ", 0.3, 0.0\n0, 1.0, 0.5, " << k << ", " << veff
    << ", 0, 0, 0\n0, 0, 0, 0, 0, 0, 0, 0\n";
  return c.str();
}

class SphMaterialRun : public DeckRunTest {
 protected:
  std::vector<std::vector<double>> rows(const std::string& file) const { return text_series_rows(out_file(file)); }
};

constexpr int kWksph = 10, kWpsph = 13;  // particle_domain.out columns (time first)

TEST_F(SphMaterialRun, ABlockThrownOnTheFloorCrushesInItsModel) {
  struct Case {
    const char* name;
    std::string card;
    double rho;
  };
  const Case cases[] = {{"HSS steel", kHss, 7800.0},
                        {"MM-Ost ceramic", kMmOst, 3800.0},
                        {"ceramic ICOCE", icoce(0.0, 0.0, 5.0e9), 3200.0}};
  for (const Case& c : cases) {
    for (const Route& route : kRoutes) {
      SCOPED_TRACE(std::string(c.name) + ", " + route.label);
      const RunResult r = run_deck(route, block_deck(c.card, 1.0e-5), "", "--gpu 0");
      ASSERT_EQ(r.status, 0) << r.out << r.err;
      const auto d = rows("particle_domain.out");
      ASSERT_GE(d.size(), 2u);
      const double e0 = 0.5 * c.rho * 8e-6 * 300.0 * 300.0;  // 0.5 m v0^2 of the 20 mm block
      const double k0 = d.front()[kWksph], k1 = d.back()[kWksph], wp = d.back()[kWpsph];
      EXPECT_LE(k0, 1.001 * e0);
      EXPECT_GT(k0, 0.5 * e0);
      EXPECT_LT(k1, 0.8 * e0) << "the floor stops the block";
      EXPECT_GT(wp, 0.05 * e0) << "part of its energy goes into plastic work";
      const auto frame = particle_files::read_frame((dir_ / "out" / "korvane_0001.zel").string());
      ASSERT_EQ(frame.count(3), 1u);
      const auto& eps = frame.at(3).scalars.at("Effective plastic strain");
      ASSERT_FALSE(eps.empty());
      EXPECT_GT(*std::max_element(eps.begin(), eps.end()), 1e-3f) << "the particles at the floor flow";
    }
  }
}

// Weibull strengths over a tiny particle volume (k = 10, V_eff = 1 m3) lie
// several times above the mean: with a cap of twice the compressive
// strength the set-up stops, at the reference volume's field (the mean
// strength lies within the cap; the scatter of V_eff takes the particles
// above it) with the value and the cap.
TEST_F(SphMaterialRun, ScatteredIcoceStrengthsAboveTheCapStop) {
  for (const Route& route : kRoutes) {
    SCOPED_TRACE(route.label);
    const std::string deck = block_deck(icoce(10.0, 1.0, 5.0e9), 1.0e-6);
    const RunResult r = run_deck(route, deck, "", "--gpu 0");
    EXPECT_NE(r.status, 0);
    // At V_eff's own field: line 3 field 5 of the card.
    const std::size_t veff = deck.find("0, 1.0, 0.5, 10");
    ASSERT_NE(veff, std::string::npos);
    const long line = std::count(deck.begin(), deck.begin() + static_cast<long>(veff), '\n') + 1;
    expect_in(r.out, "Error in command *MAT_CERAMIC_ICOCE at line " + std::to_string(line) + ",5 in file");
    expect_in(r.out, "Increase strength cap (parameter sigma_cap)");
    expect_in(r.out, "field 5 (V_eff) = 1.0: the scatter of the strengths gives a point a compressive strength "
                     "above the cap 5.0000E+09");
  }
  const RunResult r = run_deck(kRoutes[0], block_deck(icoce(10.0, 1.0, 1.0e11), 1.0e-6), "", "--gpu 0");
  EXPECT_EQ(r.status, 0) << "a cap above the scattered strengths runs\n" << r.out;
}

}  // namespace
