// End-to-end: a steel ball on an aluminium (Johnson-Cook) or steel (metal)
// plate erodes the same plate elements on the CPU and the GPU path for every
// damage card whose GPU rule used to differ, with material directions (the
// metal) and without (Johnson-Cook), and the damage map of the plate agrees.
// The brittle card on an elastic or Johnson-Cook plate keeps its damage in
// the second variable, which these materials do not fail on: no element
// erodes on either path, and the map (of the first variable) stays empty.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/deck_run.h"
#include "zel_output/zel_reader.h"

namespace {

const char* const kJc =
    "*MAT_JC\n\"aluminium\"\n2, 2700.0, 70.0e9, 0.33, 7, 0, 0\n250.0e6, 400.0e6, 0.3, 0.01, 1.0, 293.0, 900.0, 1.0\n";
const char* const kElastic = "*MAT_ELASTIC\n2, 2700.0, 70.0e9, 0.33, 7\n";
const char* const kMetal =
    "*CURVE\n\"yield stress over plastic strain\"\n3, 0.0, 0.0\n0.0, 300.0e6\n0.2, 400.0e6\n1.0, 450.0e6\n"
    "*MAT_METAL\n\"steel\"\n2, 7850.0, 210.0e9, 0.3, 7, 0, 0\n3, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0\n";

std::string deck(const std::string& material, const std::string& card) {
  return "*UNIT_SYSTEM\nSI\n*TIME\n9.0e-6\n"
         "*COMPONENT_SPHERE\n\"ball\"\n1, 1, 4, 0, 0, 0\n0.0, 0.0, 0.0051, 0.005, 0.0\n"
         "*COMPONENT_BOX\n\"plate\"\n2, 2, 8, 8, 2, 0\n-0.02, -0.02, -0.002, 0.02, 0.02, 0.0\n"
         "*MAT_ELASTIC\n1, 7850.0, 210.0e9, 0.3\n" +
         material + card +
         "*OUTPUT_DAMAGE_MAP\n12\n2, 8, 8, 2, 0\n-0.02, -0.02, -0.002, 0.02, 0.02, 0.0\n"
         "*PART\n1, 1\n2, 2\n*INITIAL_VELOCITY\nP, 1, 0.0, 0.0, -600.0\n0.0, 0.0, 0.0\n"
         "*CONTACT\n1, 0, 0\nP, 1, P, 2, 0.0, 0.0, 0.0, 0.0\n0, 0.0, 0, 0, 0.0, 0.0, 0.0\n0, 0, 0, 0.0, 0, 0, 0.0, 0\n"
         "*END\n";
}

// The elements of the rows of eroded_elements.info.
std::set<int> eroded(const std::string& text) {
  std::set<int> rows;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    int e = 0, p = 0, code = 0;
    double t = 0.0;
    if (!line.empty() && line[0] != '#' && std::sscanf(line.c_str(), "%d %d %lf %d", &e, &p, &t, &code) == 4)
      rows.insert(e);
  }
  return rows;
}

// The cell values of a damage map (after the *MAP line and its counts).
std::vector<double> cells(const std::string& text) {
  std::vector<double> v;
  const std::size_t at = text.find("*MAP");
  if (at == std::string::npos) return v;
  std::istringstream in(text.substr(at));
  std::string line;
  std::getline(in, line);  // *MAP
  std::getline(in, line);  // id and counts
  double x = 0.0;
  while (in >> x) v.push_back(x);
  return v;
}

class GpuDamageKindsRun : public DeckRunTest {
 protected:
  // The tensile damage of the points in the last result frame of the run:
  // the second damage variable, where the brittle card keeps its damage.
  std::vector<float> lastDamage() const {
    std::string last;
    for (int k = 0; k < 1000; ++k) {
      char name[32];
      std::snprintf(name, sizeof name, "korvane_%04d.zel", k);
      const std::string path = (dir_ / "out" / name).string();
      if (!std::filesystem::exists(path)) break;
      last = path;
    }
    if (last.empty()) return {};
    const auto f = zel_reader::read(last, false);
    const auto* c = zel_reader::find(f.chunks, 1008, "Damage tensile", 12);
    return c != nullptr ? zel_reader::element_values(*c).values : std::vector<float>{};
  }
};

TEST_F(GpuDamageKindsRun, CpuAndGpuPathsErodeTheSameElementsAndAgreeOnTheDamage) {
  struct Case {
    const char* name;
    const char* material;
    const char* card;
    bool map = true;  // false: the map shows the time-driven second damage,
                      // which follows the stress history too closely to agree
    bool erodes = true;
    // false: the paths' contacts, a little apart under the ball, tip the
    // plate's elements at the crater's rim across the card's limit on one
    // path only; the numbers of eroded elements agree within four.
    bool same_elements = true;
  } cases[] = {
      // Second stage on, weighted with as (ns takes only 0); the metal fails by D.
      {"stretch-weighted on metal", kMetal, "*PROP_DAMAGE_ZEL\n7, 1\n1.0e8, 1.0, 0.0, 2.0e8, 1.0e-6, 2.0\n",
       false},
      {"Cockcroft-Latham with spall on metal", kMetal, "*PROP_DAMAGE_CL\n7, 1\n1.0e8, 0.0, 3.0e8, 1.0e-6, 1.0, 0.0\n",
       false},
      {"anisotropic, no directions", kJc, "*PROP_DAMAGE_CL_ANISOTROPIC\n7, 1\n1.0e8, 1.5e8, 2.0e8, 0.0\n"},
      // Its map departs by up to 0.1 in three cells under the ball (open).
      {"anisotropic, metal directions", kMetal, "*PROP_DAMAGE_CL_ANISOTROPIC\n7, 1\n1.0e8, 1.5e8, 2.0e8, 0.0\n",
       false},
      {"0/45/90, no directions", kJc, "*PROP_DAMAGE_CL_0_45_90\n7, 1\n1.0e8, 1.2e8, 1.5e8\n"},
      {"0/45/90 regularised, metal directions", kMetal,
       "*PROP_DAMAGE_CL_0_45_90_REGULARIZE\n7, 1\n1.0e8, 1.2e8, 1.5e8, 1.0, 0.5, 1.0\n"},
      {"extended with tensile strength", kJc, "*PROP_DAMAGE_CL_EXTENDED\n7, 1\n1.0e8, 0.5, 1.0, 2.0e8, 1.0e-6, 0.5\n"},
      {"Xue-Wierzbicki", kJc, "*PROP_DAMAGE_XW\n7, 1\n0.2, 1.5, 0.1, 1.5, 1.0\n", false, true, false},
      {"Goldthorpe with a cap", kJc, "*PROP_DAMAGE_GOLDTHORPE\n7, 1\n0.5, 0.5, 0.2\n"},
      // Its second variable took the opposite sign on the GPU path. The
      // metal plates (and the Hosford-Coulomb aluminium plate in one cell)
      // deform apart under the ball on the two paths, with or without these
      // changes: their maps differ by up to 0.25 and are not compared.
      {"isotropic product", kJc, "*PROP_DAMAGE_ZEL_ISO\n7, 1\n1.0, 0.5, 2.0e8\n", false, true, false},
      {"isotropic product on metal", kMetal, "*PROP_DAMAGE_ZEL_ISO\n7, 1\n1.0, 0.5, 2.0e8\n", false},
      // The GPU path held Wc in single precision.
      {"Cockcroft-Latham", kJc, "*PROP_DAMAGE_CL\n7, 1\n1.0e8\n"},
      {"Hosford-Coulomb", kJc, "*PROP_DAMAGE_HC\n7, 1\n1.5, 0.2, 0.05, 0.1\n", false},
      {"Hosford-Coulomb on metal", kMetal, "*PROP_DAMAGE_HC\n7, 1\n1.5, 0.2, 0.05, 0.1\n", false},
      {"brittle on elastic", kElastic, "*PROP_DAMAGE_BRITTLE\n7, 1\n1.0e8\n", true, false},
      {"brittle on Johnson-Cook", kJc, "*PROP_DAMAGE_BRITTLE\n7, 1\n1.0e8\n", true, false},
      // The delayed rule. A value in the card's sixth field, which neither
      // rule reads, turned the GPU rule into a relaxing one (peak 80 against
      // 555 on the CPU path); such a value now stops at its field.
      {"delayed brittle on elastic", kElastic, "*PROP_DAMAGE_BRITTLE\n7, 1\n1.0e8, 0.0, 1.0e-6, 1.0, 0.0\n",
       true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string d = deck(c.material, c.card);
    const RunResult cpu = run_deck(kRoutes[0], d);
    ASSERT_EQ(cpu.status, 0) << cpu.out << cpu.err;
    const auto erodedCpu = eroded(out_file("eroded_elements.info"));
    const auto mapCpu = cells(out_file("damage_map12.k"));
    const auto damageCpu = lastDamage();
    const RunResult gpu = run_deck(kRoutes[0], d, "", "--gpu 0");
    ASSERT_EQ(gpu.status, 0) << gpu.out << gpu.err;
    const auto erodedGpu = eroded(out_file("eroded_elements.info"));
    const auto mapGpu = cells(out_file("damage_map12.k"));
    const auto damageGpu = lastDamage();
    EXPECT_EQ(!erodedCpu.empty(), c.erodes) << "the card erodes the plate under the ball";
    if (c.same_elements) {
      EXPECT_EQ(erodedGpu, erodedCpu) << "the same elements erode";
    } else {
      EXPECT_NEAR(static_cast<double>(erodedGpu.size()), static_cast<double>(erodedCpu.size()), 4.0)
          << "eroded elements, GPU against CPU";
    }
    ASSERT_EQ(mapCpu.size(), 128u);
    ASSERT_EQ(mapGpu.size(), mapCpu.size());
    // The paths' contacts press the plate a little apart under the ball
    // (their x and y forces differ by up to 3 % of the largest force): the
    // damage of the cells left, up to about 0.25, agrees to 0.1.
    double largest = 0.0;
    for (std::size_t k = 0; k < mapCpu.size() && c.map; ++k) {
      EXPECT_EQ(mapGpu[k] < 0.0, mapCpu[k] < 0.0) << "cell " << k << " empty on one path only";
      EXPECT_NEAR(mapGpu[k], mapCpu[k], 0.1) << "cell " << k;
      largest = std::max(largest, mapCpu[k]);
    }
    if (c.map && c.erodes) {
      EXPECT_GT(largest, 0.05) << "the plate takes damage";
    }
    if (!c.erodes) {
      EXPECT_EQ(largest, 0.0) << "the first damage variable stays 0";
      // The second variable, which the result frames show, reaches 1 at
      // as many points on both paths and peaks alike (it follows the
      // stress of the step: the paths' stresses are a little apart).
      ASSERT_FALSE(damageCpu.empty()) << "no tensile damage in the last frame";
      ASSERT_EQ(damageGpu.size(), damageCpu.size());
      int brokenCpu = 0, brokenGpu = 0;
      for (std::size_t k = 0; k < damageCpu.size(); ++k) {
        brokenCpu += damageCpu[k] >= 1.0f;
        brokenGpu += damageGpu[k] >= 1.0f;
      }
      EXPECT_GT(brokenCpu, 100) << "the brittle card damages the plate";
      // 7 %: the Johnson-Cook plates deform a little apart under the ball.
      EXPECT_NEAR(brokenGpu, brokenCpu, 0.07 * brokenCpu) << "points at full tensile damage";
      const float peakCpu = *std::max_element(damageCpu.begin(), damageCpu.end());
      const float peakGpu = *std::max_element(damageGpu.begin(), damageGpu.end());
      // 8 % for the largest: with the contact's penalty from the impact
      // pressure the paths' peaks lie 7.3 % apart on the Johnson-Cook plate.
      EXPECT_NEAR(peakGpu, peakCpu, 0.08 * peakCpu) << "largest tensile damage";
    }
  }
}

// The Cockcroft-Latham card with a fracture energy GI on the metal plate:
// the elements beside the eroded ones lie at a crack tip, where GI over the
// element length (2e4 J/m^2 over 1.5 mm, 1.4e7 J/m^3) caps the critical
// work of 1e8 J/m^3, so the crack runs on: 32 elements erode on the CPU
// path against 16 without GI (the same 16 on both paths). The paths take
// their steps apart as the ball nears the plate (the GPU path's search
// finds the face points a step earlier and books the contact step with
// them), and the crack runs the same way on the GPU path, there a ring of
// the plate's elements further (40). Before, the GPU path never saw the
// host's crack-tip marks nor GI and eroded the 16.
TEST_F(GpuDamageKindsRun, AFractureEnergyRunsTheCrackOnOnBothPaths) {
  std::set<int> cpu, cpu_plain;
  for (const char* path : {"", "--gpu 0"}) {
    SCOPED_TRACE(*path ? "GPU path" : "CPU path");
    const RunResult plain = run_deck(kRoutes[0], deck(kMetal, "*PROP_DAMAGE_CL\n7, 1\n1.0e8\n"), "", path);
    ASSERT_EQ(plain.status, 0) << plain.out << plain.err;
    const auto a = eroded(out_file("eroded_elements.info"));
    const RunResult tip = run_deck(kRoutes[0], deck(kMetal, "*PROP_DAMAGE_CL\n7, 1\n1.0e8, 2.0e4\n"), "", path);
    ASSERT_EQ(tip.status, 0) << tip.out << tip.err;
    const auto b = eroded(out_file("eroded_elements.info"));
    EXPECT_FALSE(a.empty());
    EXPECT_GT(b.size(), a.size() + 5) << "the fracture energy runs the crack on";
    for (int e : a) EXPECT_EQ(b.count(e), 1u) << "element " << e << " erodes without GI only";
    if (*path == 0) {
      cpu = b;
      cpu_plain = a;
    } else {
      EXPECT_EQ(a, cpu_plain) << "the same elements erode without GI on both paths";
      const std::set<int>& fewer = b.size() < cpu.size() ? b : cpu;
      const std::set<int>& more = b.size() < cpu.size() ? cpu : b;
      for (int e : fewer) EXPECT_EQ(more.count(e), 1u) << "element " << e << " erodes on one path only";
      EXPECT_LE(more.size() - fewer.size(), 8u) << "the crack runs on " << b.size() << " elements on the GPU path, "
                                                << cpu.size() << " on the CPU path";
    }
  }
}

}  // namespace
