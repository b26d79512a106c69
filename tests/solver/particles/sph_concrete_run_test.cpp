// Concrete of smoothed particles on the GPU particle path through the
// program: an MM concrete block pushed against a symmetry plane crushes,
// cracks open in the rebound and keeps its energy balance; the values the
// particle model does not take stop at the material field. Blocks of
// Holmquist-Johnson-Cook concrete and of granular soil with cap thrown at
// the plane are crushed in their models and keep their balance too.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/solver/particles/particle_files.h"
#include "tests/support/deck_run.h"

namespace {

using particle_files::columns;

// MM concrete (id 2): K0 16.7 GPa, f_t 3.2 MPa, f_c 40 MPa, no Lode factor,
// no hardening, residual ratio 0.2; softening strain r0 (1e10: no damage),
// cap pressure 400 MPa at no compaction. extra: the fifth card line.
std::string concrete(double r0, const std::string& extra = "0, 0, 0, 0, 0") {
  std::ostringstream c;
  c << "*MAT_MM_CONCRETE\n\"mm concrete\"\n2, 2300, 12.5e9, 0, 0, 0, 0, 0\n"
       "16.7e9, 25.0e9, 1, 3.2e6, 40.0e6, 0.5, 0.5, 1.0\n1.0, 0.2, 0, "
    << r0 << ", 0.5, 0.5, 0, " << (r0 > 1.0 ? r0 : 1e-4) << "\n1.0, 0, 0.01, 0, 0, 0, 0.1e6, 0\n" << extra
    << "\n*CURVE\n1\n0, 400.0e6\n0.05, 1.0e9\n";
  return c.str();
}

// A 12 mm cube of 216 particles above the symmetry plane z = 0 (its mirror
// image is the other body of a head-on impact), pushed to 10 m/s by a
// gravity of 4e5 m/s2 for 25 us, then left alone for 100 us.
std::string striking_block(const std::string& card) {
  std::ostringstream d;
  d << "*UNIT_SYSTEM\nSI\n*TIME\n1.25e-4\n*OUTPUT\n1.25e-4, 5.0e-6, 1.25e-4, 0\n"
    << card
    << "*BC_SYMMETRY\n7, 0, 0, 0, 0.0\n*LOAD_GRAVITY\n3, 4, 0, 0, 4.0e5\n"
       "*CURVE\n4\n0.0, 1.0\n2.5e-5, 1.0\n2.50025e-5, 0.0\n100.0, 0.0\n"
       "*PARTICLE_DOMAIN\n0, 0, 216, 0.0, 0.0, 0.0, 0.0, 0.0\n0.0, 0.0, 0.0, 0.1, 0.1, 0.1\n1, 1, 1, 1, 1, 1\n"
       "0.0, 0, 0\n*GEOMETRY_BOX\n5\n0.0, 0.0, 0.0015, 0.012, 0.012, 0.0135\n"
       "*PARTICLE_SPH\n\"block\"\n3, 216\n2, 5, 0, 0, 0, 0, 0, 0\n0, 0, 0, 0, 0, 0, 0, 0\n0, 0, 0, 0, 0, 0, 0, 0\n*END\n";
  return d.str();
}

// The cube of striking_block thrown at the plane at 20 m/s instead.
std::string thrown_block(const std::string& card) {
  std::string d = striking_block(card);
  const std::string push = "*LOAD_GRAVITY\n3, 4, 0, 0, 4.0e5\n";
  d.replace(d.find(push), push.size(), "");
  d.replace(d.rfind("*END\n"), 5, "*INITIAL_VELOCITY\nDP, 3, 0.0, 0.0, -20.0\n0, 0, 0, 0, 0, 0, 0\n*END\n");
  return d;
}

// Holmquist-Johnson-Cook concrete (id 2, f_c 48 MPa, crush at 16 MPa, lock
// at 0.8 GPa) and sand of the granular cap model (id 2, E 50 MPa, nu 0.3,
// cap pressure 1 MPa growing with compaction, cap centre ratio 0.5).
const char* const kHjc =
    "*MAT_HJC_CONCRETE\n\"concrete\"\n2, 2440, 14.86e9, 0, 0, 0, 0, 0\n"
    "0.79, 1.6, 0.61, 0.007, 48.0e6, 4.0e6, 0, 0.01\n7.0, 16.0e6, 0.001, 0.8e9, 0.1, 0.04, 1.0, 85.0e9\n"
    "-171.0e9, 208.0e9, 0, 0, 0, 0, 0, 0\n";
const char* const kSand =
    "*MAT_GRANULAR_CAP\n\"sand\"\n2, 1800, 50.0e6, 0.3, 0, 0, 0, 0\n1, 0, 0.5, 1.0, 1.0e8, 0, 0, 0\n"
    "*CURVE\n1\n0, 1.0e6\n0.1, 10.0e6\n0.3, 50.0e6\n";
// The same soil with a cohesion of 50 kPa growing with compaction (curve 2)
// and damage from shear flow.
const char* const kCohesiveSoil =
    "*MAT_GRANULAR_CAP\n\"soil\"\n2, 1800, 50.0e6, 0.3, 0, 0, 0, 0\n1, 2, 0.5, 1.0, 1.0e8, 0.02, 1.0, 0\n"
    "*CURVE\n1\n0, 1.0e6\n0.1, 10.0e6\n0.3, 50.0e6\n*CURVE\n2\n0, 50.0e3\n0.3, 200.0e3\n";

class SphConcreteRun : public DeckRunTest {
 protected:
  // The deck run through the deck reader with 1 and with 8 worker threads:
  // the text series, the particle state file and the frame the same bits.
  void expect_same_bits_on_eight_workers(const std::string& deck) {
    namespace fs = std::filesystem;
    write("deck.k", deck);
    const char* const machines[] = {"threads=1", "threads=8"};
    for (int m = 0; m < 2; ++m) {
      const fs::path folder = dir_ / ("w" + std::to_string(m));
      fs::remove_all(folder);
      fs::create_directories(folder);
      setenv("KORVANE_GPU_EMULATION", machines[m], 1);
      const RunResult r = run_korvane("--gpu 0 -i ../deck.k -o .", folder.string());
      unsetenv("KORVANE_GPU_EMULATION");
      ASSERT_EQ(r.status, 0) << machines[m] << r.out << r.err;
    }
    for (const char* name : {"energy.out", "particle_domain.out", "korvane_state_particle01.bin", "korvane_0001.zel"})
      EXPECT_TRUE(read_file_text((dir_ / "w0" / name).string()) == read_file_text((dir_ / "w1" / name).string()))
          << name;
  }
};

// The impact crushes the block (plastic work) and stops it; its kinetic and
// internal energy end where they were at the start within 1 % (concrete,
// -0.48 % measured, never further off, -0.30 % over the rows on average;
// -2.1 % when the particles kept their shear and compaction damage apart;
// the card crushing at 0.25 %, whose unloading modulus is raised to the
// crush-to-lock slope, -0.02 % at the end and -0.29 % at worst). The soil's
// rows swing within 4 % (-3.3 % at worst: its steps are long against its
// crushing) and end within 2 % (+1.4 % the sand, +1.6 % with cohesion), but
// average out within 0.2 % (+0.003 % and +0.03 %; -0.32 % when the cap's
// shear flow booked 0.9 of its plastic strain and work). The elastic energy
// of the particles' pressure is booked (left out, the concrete lost 10 % and
// the sand 16 %), the sand's compaction on the cap with the mean pressure of
// the step and the work its tension limit takes as inelastic work. The rest
// of the concrete's loss is the return of its damaged strength, booked at
// the returned stress.
TEST_F(SphConcreteRun, HjcAndGranularCapBlocksThrownAtASymmetryPlaneKeepTheirEnergy) {
  struct Case {
    const char* name;
    const char* card;
    double rho, last, worst, mean;  // balance changes, relative to 1/2 m v0^2
    bool bits;                      // also run on 1 and 8 workers
  };
  std::string late(kHjc);
  late.replace(late.find("0.001, 0.8e9"), 5, "0.0025");
  const Case cases[] = {{"HJC concrete", kHjc, 2440.0, 0.01, 0.01, 0.005, true},
                        {"HJC concrete crushing at 0.25 %", late.c_str(), 2440.0, 0.01, 0.01, 0.005, false},
                        {"granular cap", kSand, 1800.0, 0.02, 0.04, 0.002, true},
                        {"granular cap with cohesion", kCohesiveSoil, 1800.0, 0.02, 0.04, 0.002, false}};
  for (const Case& c : cases)
    for (const Route& route : kRoutes) {
      SCOPED_TRACE(std::string(c.name) + ", " + route.label);
      const RunResult r = run_deck(route, thrown_block(c.card), "", "--gpu 0");
      ASSERT_EQ(r.status, 0) << r.out << r.err;
      const std::string text = out_file("energy.out");
      const auto col = columns(text);
      const auto rows = text_series_rows(text);
      ASSERT_GE(rows.size(), 10u);
      const size_t b = col.at("Energy balance"), k = col.at("Particle - kinetic energy");
      const double e0 = 0.5 * c.rho * 1.728e-6 * 400.0;  // 1/2 m v0^2 of the 12 mm cube
      EXPECT_NEAR(rows[0][k], e0, 0.03 * e0);
      EXPECT_LT(rows.back()[k], 0.3 * e0) << "the plane stops the block";
      double worst = 0.0;
      for (const auto& row : rows) worst = std::max(worst, std::fabs(row[b] - rows[0][b]));
      EXPECT_LT(std::fabs(rows.back()[b] - rows[0][b]), c.last * e0) << "balance change " << rows.back()[b] - rows[0][b];
      EXPECT_LT(worst, c.worst * e0) << "largest balance change";
      double mean = 0.0;
      for (const auto& row : rows) mean += (row[b] - rows[0][b]) / static_cast<double>(rows.size());
      EXPECT_LT(std::fabs(mean), c.mean * e0) << "mean balance change " << mean;
      const std::string domain = out_file("particle_domain.out");
      const auto dc = columns(domain);
      const auto drows = text_series_rows(domain);
      ASSERT_FALSE(drows.empty());
      EXPECT_GT(drows.back()[dc.at("Plastic energy - SPH")], 0.1 * e0) << "the block is crushed";
    }
  for (const Case& c : cases) {
    if (!c.bits) continue;
    SCOPED_TRACE(c.name);
    expect_same_bits_on_eight_workers(thrown_block(c.card));
  }
}

// From the end of the push (0.2013 J of kinetic energy) the block strikes
// the plane, is crushed (plastic work), rebounds and cracks open in tension
// at its tensile cutoff. Its kinetic plus internal energy stays what it was:
// the work the cutoff takes from a particle pulled apart is booked as
// inelastic work (unbooked, the block without softening lost 28 % of its
// impact energy). With softening the particles damage and rebound faster.
TEST_F(SphConcreteRun, ABlockStrikingASymmetryPlaneCracksAndKeepsItsEnergy) {
  struct Case {
    const char* name;
    double r0;
  };
  for (const Case& c : {Case{"softening", 0.005}, Case{"no softening", 1.0e10}}) {
    for (const Route& route : kRoutes) {
      SCOPED_TRACE(std::string(c.name) + ", " + route.label);
      const RunResult r = run_deck(route, striking_block(concrete(c.r0)), "", "--gpu 0");
      ASSERT_EQ(r.status, 0) << r.out << r.err;
      const std::string text = out_file("energy.out");
      const auto col = columns(text);
      const auto rows = text_series_rows(text);
      ASSERT_GE(rows.size(), 20u);
      const size_t t = col.at("Time"), b = col.at("Energy balance"), k = col.at("Particle - kinetic energy");
      size_t start = 0;
      while (start < rows.size() && rows[start][t] < 2.6e-5) ++start;
      ASSERT_LT(start + 15, rows.size());
      const double impact = rows[start][k], b0 = rows[start][b];
      EXPECT_NEAR(impact, 0.5 * 1.728e-6 * 2300.0 * 100.0, 0.03 * impact);
      double worst = 0.0;
      for (size_t i = start; i < rows.size(); ++i) worst = std::max(worst, std::fabs(rows[i][b] - b0));
      EXPECT_LT(std::fabs(rows.back()[b] - b0), 0.01 * impact) << "balance change " << rows.back()[b] - b0;
      EXPECT_LT(worst, 0.015 * impact) << "largest balance change";
      const std::string domain = out_file("particle_domain.out");
      const auto dc = columns(domain);
      const auto drows = text_series_rows(domain);
      ASSERT_FALSE(drows.empty());
      EXPECT_GT(drows.back()[dc.at("Plastic energy - SPH")], 0.1 * impact) << "the block is crushed";
      const auto frame = particle_files::read_frame((dir_ / "out" / "korvane_0001.zel").string());
      ASSERT_EQ(frame.count(3), 1u);
      const particle_files::Domain& d = frame.at(3);
      const auto& ev = d.scalars.at("Volumetric strain");
      const auto& D = d.scalars.at("Damage");
      ASSERT_EQ(ev.size(), 216u);
      // Pulled apart beyond the strain of the tensile cutoff (about 1.4e-4).
      const long open = std::count_if(ev.begin(), ev.end(), [](float e) { return e > 1e-2f; });
      EXPECT_GT(open, 60) << "the block cracks open";
      const float dmax = *std::max_element(D.begin(), D.end());
      if (c.r0 < 1.0)
        EXPECT_GT(dmax, 0.9f) << "softened particles";
      else
        EXPECT_LT(dmax, 1e-6f) << "no damage without softening";
    }
  }
  expect_same_bits_on_eight_workers(striking_block(concrete(0.005)));
}

// The regularised softening (fracture energy, reference length), the erosion
// and the strength scatter of the card (like its bulk viscosity) belong to
// the element model, the particle model has none of them: a deck giving one
// for smoothed particles stops at the material field of *PARTICLE_SPH.
TEST_F(SphConcreteRun, ElementOnlyValuesStopAtTheMaterialField) {
  struct Case {
    const char* line5;
    const char* what;
  };
  const Case cases[] = {{"0, 100.0, 0, 0, 0", "fracture energy G_r0"},
                        {"0, 0, 0.05, 0, 0", "reference length L_ref"},
                        {"0, 0, 0, 1, 0", "erosion switch"},
                        {"0.1, 0, 0, 0, 0", "strength scatter mu"}};
  for (const Case& c : cases)
    for (const Route& route : kRoutes) {
      SCOPED_TRACE(std::string(c.what) + ", " + route.label);
      const RunResult r = run_deck(route, striking_block(concrete(0.005, c.line5)), "", "--gpu 0");
      EXPECT_NE(r.status, 0);
      expect_in(r.out, "Error in command *PARTICLE_SPH at line ");
      expect_in(r.out, std::string("the ") + c.what + " of material type 61 for smoothed particles");
    }
}

// Likewise the Holmquist-Johnson-Cook concrete's erosion option, tabulated
// pressure curve and random start values (which the particles' own random
// strengths do not take): each stops at the material field.
TEST_F(SphConcreteRun, HjcElementOnlyValuesStopAtTheMaterialField) {
  struct Case {
    const char* line4;
    const char* line5;
    const char* what;
  };
  const Case cases[] = {{"-171.0e9, 208.0e9, 1, 0, 0, 0, 0, 0", "", "erosion option erode"},
                        {"-171.0e9, 208.0e9, 0, 9, 0, 0, 0, 0", "", "pressure curve lcid"},
                        {"-171.0e9, 208.0e9, 0, 0, 0, 0, 0, 0", "0.1, 0.1, 1.0, 0, 0, 0, 0, 0\n",
                         "random start values (volume scale Vr)"}};
  for (const Case& c : cases)
    for (const Route& route : kRoutes) {
      SCOPED_TRACE(std::string(c.what) + ", " + route.label);
      std::string card = kHjc;
      card.replace(card.find("-171.0e9"), std::string(c.line4).size(), c.line4);
      card += c.line5;
      card += "*CURVE\n9\n0, 0\n0.5, 2.0e9\n";
      const RunResult r = run_deck(route, thrown_block(card), "", "--gpu 0");
      EXPECT_NE(r.status, 0);
      expect_in(r.out, "Error in command *PARTICLE_SPH at line ");
      expect_in(r.out, std::string("the ") + c.what + " of material type 21 for smoothed particles");
    }
}

}  // namespace
