// The inertia of a rigid body is that of its elements' volumes, not that of
// the node masses: a coarse block turns under a moment as the solid does
// (before, a 2 x 2 x 1 mesh had half as much inertia again and spun at two
// thirds of the rate), a single element of every solid family and a shell
// plate report the closed-form tensor, and a body given a spin keeps it with
// the energy of its true inertia, on both paths and deck routes; a spinning
// rigid impactor's kinetic energy is its own row and energy.out's rigid
// column alone, through an impact too.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/deck_run.h"

namespace {

// rigid.out: spin about z; energy.out: rigid and deformable kinetic energy,
// external work.
constexpr size_t kSpinZ = 16, kRigidKinetic = 6, kDeformableKinetic = 7, kExternal = 11;

// A rigid aluminium block 100 x 100 x 20 mm (0.54 kg) meshed n x n x m under
// a moment of 2 N m about z for 0.5 s.
std::string block_under_moment(int n, int m) {
  return "*UNIT_SYSTEM\nSI\n*TIME\n0.5\n*OUTPUT\n0.1, 0.01\n*COMPONENT_BOX\n\"block\"\n1, 1, " + std::to_string(n) +
         ", " + std::to_string(n) + ", " + std::to_string(m) +
         "\n-0.05, -0.05, -0.01, 0.05, 0.05, 0.01\n*MAT_RIGID\n1, 2700.0, 70.0e9, 0.3\n*PART\n1, 1\n"
         "*CURVE\n5\n0, 2.0\n10, 2.0\n*LOAD_FORCE\n\"turn\"\n2\nP, 1, 6, 5, 1.0, 0, 0.0, 0.0\n*END\n";
}

class RigidInertiaRun : public DeckRunTest {
 protected:
  // The tensor (row by row) and the mass of every rigid body of the run
  // report, by master part id.
  struct Body {
    double mass = 0.0;
    std::array<double, 9> I{};
  };
  std::map<int, Body> bodies() const {
    std::map<int, Body> out;
    std::istringstream in(out_file("korvane.info"));
    int part = 0, row = -1;
    for (std::string line; std::getline(in, line);) {
      if (line.rfind("  Master part ID", 0) == 0) part = std::stoi(line.substr(30)), row = -1;
      if (part == 0) continue;
      if (line.rfind("  Mass", 0) == 0) out[part].mass = std::stod(line.substr(30));
      if (line.rfind("  Rotational inertia", 0) == 0) row = 0;
      if (row >= 0 && row < 3) {
        std::istringstream f(line.substr(30));
        for (int c = 0; c < 3; ++c) f >> out[part].I[static_cast<size_t>(3 * row + c)];
        ++row;
      }
    }
    return out;
  }
};

TEST_F(RigidInertiaRun, CoarseBlockTurnsUnderAMomentAsTheSolid) {
  const double M = 0.54, Izz = M * (0.1 * 0.1 + 0.1 * 0.1) / 12.0, spin = 2.0 * 0.5 / Izz;  // 1111.1 rad/s
  struct Case {
    int n, m;
    const char* options;
  } cases[] = {{2, 1, ""}, {2, 1, "--gpu 0"}, {10, 2, ""}};
  for (const Case& c : cases) {
    for (const Route& route : kRoutes) {
      SCOPED_TRACE(std::to_string(c.n) + " x " + std::to_string(c.n) + " x " + std::to_string(c.m) + " " +
                   c.options + ", " + route.label);
      const RunResult r = run_deck(route, block_under_moment(c.n, c.m), "", c.options);
      ASSERT_EQ(r.status, 0) << r.out << r.err;
      const auto rigid = text_series_rows(out_file("rigid.out"));
      ASSERT_FALSE(rigid.empty());
      const auto& last = rigid.back();
      EXPECT_NEAR(last[kSpinZ], 2.0 * last[0] / Izz, 1e-3 * spin) << "spin at t = " << last[0] << " off M t / Izz";
      const auto energy = text_series_rows(out_file("energy.out"));
      ASSERT_FALSE(energy.empty());
      const auto& e = energy.back();
      EXPECT_NEAR(e[kRigidKinetic], 0.5 * Izz * last[kSpinZ] * last[kSpinZ], 1e-3 * e[kRigidKinetic]);
      EXPECT_NEAR(e[kRigidKinetic], e[kExternal], 1e-3 * e[kExternal]) << "rigid kinetic energy against the work";
      // (The nodes follow the body along the chords of its turn each step,
      // so their sums part from the body's energy by (w dt)^2 / 24.)
      EXPECT_LT(std::abs(e[kDeformableKinetic]), 1e-3 * e[kRigidKinetic])
          << "a rigid body's kinetic energy shows as that of deformable bodies";
      if (c.n != 2 || std::string(c.options).empty() == false) continue;
      // The part's row reports the body's energy.
      const auto parts = text_series_rows(out_file("part.out"));
      ASSERT_FALSE(parts.empty());
      EXPECT_NEAR(parts.back()[6], e[kRigidKinetic], 1e-3 * e[kRigidKinetic]) << "part.out kinetic energy";
    }
  }
}

// A coarse block given a spin about z keeps it: the body takes the motion
// the nodes were given and the energy of its true inertia.
TEST_F(RigidInertiaRun, GivenSpinIsKeptWithTheEnergyOfTheSolid) {
  std::string deck = block_under_moment(2, 1);
  deck.replace(deck.find("*CURVE"), deck.find("*END") - deck.find("*CURVE"),
               "*INITIAL_VELOCITY\nP, 1, 1.0, 0.0, 0.0, 0.0, 0.0, 100.0\n0.0, 0.0, 0.0\n");
  deck.replace(deck.find("*TIME\n0.5"), 9, "*TIME\n0.01");
  const RunResult r = run_deck(kRoutes[0], deck);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const auto rigid = text_series_rows(out_file("rigid.out"));
  ASSERT_FALSE(rigid.empty());
  EXPECT_NEAR(rigid.back()[kSpinZ], 100.0, 1e-9 * 100.0) << "the given spin is not kept";
  const double M = 0.54, Izz = M * 0.02 / 12.0;
  const auto energy = text_series_rows(out_file("energy.out"));
  ASSERT_FALSE(energy.empty());
  EXPECT_NEAR(energy.front()[kRigidKinetic], 0.5 * M * 1.0 + 0.5 * Izz * 1e4, 1e-4 * 4.77);
}

// A spinning rigid cube (2 x 2 x 2 elements, 5 m/s down and 200 rad/s about
// its vertical axis) strikes a free elastic plate: at every row energy.out's
// rigid kinetic energy is the cube's row of part.out and the deformable one
// the plate's, through the impact too, and the model row holds their sum.
// (The whole-step rows had left the body's inertia beyond its node masses
// out of the cube's row and booked what the contact forces do over the half
// step on the cube as deformable kinetic energy.)
TEST_F(RigidInertiaRun, ImpactorsKineticEnergyIsItsRowAndTheRigidColumnOnly) {
  std::string deck = read_file_text(std::string(KORVANE_TEST_DECKS) + "/rigid/impact_free_plate.k");
  const std::string motion = "P, 2, 0.0, 0.0, -5.0\n";
  ASSERT_NE(deck.find(motion), std::string::npos);
  deck.replace(deck.find(motion), motion.size(), "P, 2, 0.0, 0.0, -5.0, 0.0, 0.0, 200.0\n0.0, 0.0, 0.021\n");
  // The cube strikes at 0.2 ms and leaves the plate by 0.4 ms.
  ASSERT_NE(deck.find("*TIME\n1.5e-3\n"), std::string::npos);
  deck.replace(deck.find("*TIME\n1.5e-3\n"), 12, "*TIME\n5.0e-4\n");
  // A cube of 40 mm of steel: M a^2 / 6 about any axis through its centre.
  const double M = 7800.0 * 0.04 * 0.04 * 0.04, I = M * 0.04 * 0.04 / 6.0;
  const double e0 = 0.5 * M * 25.0 + 0.5 * I * 200.0 * 200.0;  // 8.902 J
  constexpr size_t kPartKinetic = 6;
  for (const char* options : {"", "--gpu 0"}) {
    SCOPED_TRACE(*options ? "GPU path" : "CPU path");
    const RunResult r = run_deck(kRoutes[0], deck, "", options);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const auto energy = text_series_rows(out_file("energy.out"));
    ASSERT_GE(energy.size(), 40u);
    EXPECT_NEAR(energy.front()[kRigidKinetic], e0, 1e-4 * e0) << "the cube's kinetic energy at the start";
    std::map<double, std::map<int, double>> rows;
    for (const auto& row : text_series_rows(out_file("part.out"))) rows[row[0]][static_cast<int>(row[1])] = row[kPartKinetic];
    size_t compared = 0;
    for (const auto& e : energy) {
      const auto at = rows.find(e[0]);
      if (at == rows.end()) continue;
      ++compared;
      std::map<int, double>& part = at->second;
      EXPECT_NEAR(e[kRigidKinetic], part[2], 1e-4 * e0) << "rigid kinetic energy against the cube's row at t = " << e[0];
      EXPECT_NEAR(e[kDeformableKinetic], part[1], 1e-4 * e0)
          << "deformable kinetic energy against the plate's row at t = " << e[0];
      EXPECT_NEAR(part[0], part[1] + part[2], 1e-4 * e0) << "model row at t = " << e[0];
      EXPECT_NEAR(e.back(), e0, 0.01 * e0) << "energy balance at t = " << e[0];
    }
    EXPECT_GE(compared, 40u);
    EXPECT_GT(energy.back()[kDeformableKinetic], 0.2 * e0) << "the plate took no motion from the cube";
  }
}

// One element of each solid family (the higher orders by a change of order
// of a linear one) and a quadrilateral and a triangular shell, each a rigid
// body of its own: the reported tensor is the closed form of its solid, with
// the set-up's shift of the diagonal towards its largest term (0.999 of the
// term and 0.001 of the largest).
TEST_F(RigidInertiaRun, EverySolidFamilyAndShellReportsTheTensorOfItsVolume) {
  // A unit cube; the tetrahedron of the unit axes; the right prism over the
  // triangle (0, 0), (0, 1), (1, 0) of height 1; a unit plate and a right
  // triangle of thickness 0.01. Second moments per mass about the centre.
  const double t2 = 0.01 * 0.01 / 12.0;
  const std::array<double, 9> cube{1.0 / 6, 0, 0, 0, 1.0 / 6, 0, 0, 0, 1.0 / 6};
  const std::array<double, 9> tet{3.0 / 40, 1.0 / 80, 1.0 / 80, 1.0 / 80, 3.0 / 40, 1.0 / 80, 1.0 / 80, 1.0 / 80, 3.0 / 40};
  const std::array<double, 9> prism{5.0 / 36, 1.0 / 36, 0, 1.0 / 36, 5.0 / 36, 0, 0, 0, 1.0 / 9};
  const std::array<double, 9> plate{1.0 / 12 + t2, 0, 0, 0, 1.0 / 12 + t2, 0, 0, 0, 1.0 / 6};
  const std::array<double, 9> triangle{1.0 / 18 + t2, 1.0 / 36, 0, 1.0 / 36, 1.0 / 18 + t2, 0, 0, 0, 1.0 / 9};
  auto hexa = [](int id, double z) {
    std::string s = "*NODE\n";
    for (int k = 0; k < 8; ++k)
      s += std::to_string(100 * id + k + 1) + ", " + std::to_string((k == 1 || k == 2 || k == 5 || k == 6) ? 1 : 0) +
           ", " + std::to_string((k == 2 || k == 3 || k == 6 || k == 7) ? 1 : 0) + ", " + std::to_string(z + (k >= 4)) +
           "\n";
    s += "*ELEMENT_SOLID\n" + std::to_string(id) + ", " + std::to_string(id);
    for (int k = 0; k < 8; ++k) s += ", " + std::to_string(100 * id + k + 1);
    return s + "\n";
  };
  auto tetra = [](int id, double z) {
    const double xyz[4][3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    std::string s = "*NODE\n";
    for (int k = 0; k < 4; ++k)
      s += std::to_string(100 * id + k + 1) + ", " + std::to_string(xyz[k][0]) + ", " + std::to_string(xyz[k][1]) +
           ", " + std::to_string(z + xyz[k][2]) + "\n";
    s += "*ELEMENT_LTET\n" + std::to_string(id) + ", " + std::to_string(id);
    for (int k = 0; k < 4; ++k) s += ", " + std::to_string(100 * id + k + 1);
    return s + "\n";
  };
  auto wedge = [](int id, double z) {
    const double xy[6][3] = {{0, 0, 0}, {0, 1, 0}, {0, 1, 1}, {0, 0, 1}, {1, 0, 0}, {1, 0, 1}};
    std::string s = "*NODE\n";
    for (int k = 0; k < 6; ++k)
      s += std::to_string(100 * id + k + 1) + ", " + std::to_string(xy[k][0]) + ", " + std::to_string(xy[k][1]) + ", " +
           std::to_string(z + xy[k][2]) + "\n";
    s += "*ELEMENT_LPRISM\n" + std::to_string(id) + ", " + std::to_string(id);
    for (int k = 0; k < 6; ++k) s += ", " + std::to_string(100 * id + k + 1);
    return s + "\n";
  };
  auto shell = [](int id, double z, bool tri) {
    std::string s = "*NODE\n" + std::to_string(100 * id + 1) + ", 0, 0, " + std::to_string(z) + "\n" +
                    std::to_string(100 * id + 2) + ", 1, 0, " + std::to_string(z) + "\n" + std::to_string(100 * id + 3) +
                    (tri ? ", 0, 1, " : ", 1, 1, ") + std::to_string(z) + "\n" + std::to_string(100 * id + 4) + ", 0, 1, " +
                    std::to_string(z) + "\n*ELEMENT_SHELL\n" + std::to_string(id) + ", " + std::to_string(id) + ", " +
                    std::to_string(100 * id + 1) + ", " + std::to_string(100 * id + 2) + ", " +
                    std::to_string(100 * id + 3) + ", " + std::to_string(100 * id + (tri ? 3 : 4)) + "\n";
    return s;
  };
  struct Case {
    const char* name;
    int part, order;
    std::string mesh;
    std::array<double, 9> I;
  } cases[] = {{"tetl", 1, 1, tetra(1, 0.0), tet},     {"tetq", 2, 2, tetra(2, 3.0), tet},
               {"tetc", 3, 3, tetra(3, 6.0), tet},     {"hexl", 4, 1, hexa(4, 9.0), cube},
               {"hexq", 5, 2, hexa(5, 12.0), cube},    {"hexc", 6, 3, hexa(6, 15.0), cube},
               {"pril", 7, 1, wedge(7, 18.0), prism},  {"priq", 8, 2, wedge(8, 21.0), prism},
               {"pric", 9, 3, wedge(9, 24.0), prism},  {"shell", 10, 1, shell(10, 27.0, false), plate},
               {"triangle", 11, 1, shell(11, 30.0, true), triangle}};
  std::string deck = "*UNIT_SYSTEM\nSI\n*TIME\n1.0e-4\n*MAT_RIGID\n1, 1000.0, 70.0e9, 0.3\n";
  for (const Case& c : cases) {
    deck += c.mesh + "*PART\n\"" + std::string(c.name) + "\"\n" + std::to_string(c.part) + ", 1" +
            (c.part >= 10 ? ", 0, 0.01" : "") + "\n";
    if (c.order > 1) deck += "*CHANGE_P-ORDER\nP, " + std::to_string(c.part) + ", " + std::to_string(c.order) + ", 0\n";
  }
  deck += "*END\n";
  for (const Route& route : kRoutes) {
    SCOPED_TRACE(route.label);
    const RunResult r = run_deck(route, deck);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const auto found = bodies();
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      ASSERT_TRUE(found.count(c.part));
      const Body& b = found.at(c.part);
      const double top = std::max({c.I[0], c.I[4], c.I[8]});
      for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
          const double expected = b.mass * (i == j ? 0.999 * c.I[static_cast<size_t>(4 * i)] + 0.001 * top
                                                   : c.I[static_cast<size_t>(3 * i + j)]);
          EXPECT_NEAR(b.I[static_cast<size_t>(3 * i + j)], expected, 2e-4 * b.mass * top)
              << "tensor entry (" << i + 1 << ", " << j + 1 << ")";
        }
    }
  }
}

}  // namespace
