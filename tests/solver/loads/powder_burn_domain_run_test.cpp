// End-to-end: a cube of powder (material type 39, a 2 x 2 x 2 block of
// hexahedra) in a model without a gas grid, its part carrying particles of
// a particle domain. The grain's surface recedes at one metre per second in
// the model's units, so it stays a cube of side L - 2 u t: its burn
// distance u t, volume (L - 2 u t)^3 and burning area 6 (L - 2 u t)^2 are
// written per grain to powder_burn_shape_function.out.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/solver/cfd/gas_rows.h"
#include "tests/support/deck_run.h"

namespace {

using gas_rows::rows_of;

struct Grain {
  const char* units = "SI";
  double scale = 1.0;          // model length units in one metre
  double density = 1600.0;     // in the model's units
  const char* stiffness = "0";
  double speed = 0.0;          // start velocity along x (m/s)
  const char* end = "0.01";
  const char* series = "0.001";
  std::string extra;
};

// The cube of side 0.08 m at 0.16 m from the origin, in a particle domain
// whose reserve gives the grain's part 1000 particles (*PERODE).
std::string deck(const Grain& c) {
  std::ostringstream d;
  d.precision(12);
  const int n = 2;
  const double L = 0.08 * c.scale, x0 = 0.16 * c.scale;
  auto id = [&](int i, int j, int k) { return 1 + i + (n + 1) * (j + (n + 1) * k); };
  d << "*UNIT_SYSTEM\n" << c.units << "\n*TIME\n" << c.end << ", 0.9, 0, 2.0e-5\n*OUTPUT\n" << c.end << ", " << c.series
    << ", 0, 0\n*NODE\n";
  for (int k = 0; k <= n; ++k)
    for (int j = 0; j <= n; ++j)
      for (int i = 0; i <= n; ++i) d << id(i, j, k) << ", " << x0 + L * i / n << ", " << x0 + L * j / n << ", " << x0 + L * k / n << "\n";
  d << "*ELEMENT_SOLID\n";
  int e = 0;
  for (int k = 0; k < n; ++k)
    for (int j = 0; j < n; ++j)
      for (int i = 0; i < n; ++i)
        d << ++e << ", 1, " << id(i, j, k) << ", " << id(i + 1, j, k) << ", " << id(i + 1, j + 1, k) << ", " << id(i, j + 1, k)
          << ", " << id(i, j, k + 1) << ", " << id(i + 1, j, k + 1) << ", " << id(i + 1, j + 1, k + 1) << ", " << id(i, j + 1, k + 1)
          << "\n";
  d << "*MAT_POWDER_BURN\n1, " << c.density << ", " << c.stiffness << ", 0.3, 0, 0, 0, 0\n1000, 1.4, 200000, 0, 0, 0, 0, 0\n"
    << "0, 0, 0, 0, 300, 0, 0, 0\n0, 0, 0, 0, 0, 0, 0, 0\n*PART\n\"grain\"\n1, 1\n";
  if (c.speed != 0.0) d << "*INITIAL_VELOCITY\nP, 1, " << c.speed * c.scale << ", 0, 0, 0, 0, 0\n0, 0, 0, 0, 0, 0\n";
  d << "*PARTICLE_DOMAIN\n0, 0, 1000, 0.0, 1.0e9, 0.0, 0.0, 0.0\n" << -2 * c.scale << ", " << -2 * c.scale << ", " << -2 * c.scale
    << ", " << 3 * c.scale << ", " << 3 * c.scale << ", " << 3 * c.scale << "\n0, 0, 0, 0, 0, 0\n0.0, 0, 0\n"
    << "*PERODE\n1, 1000, 0, 0, 0.0, 0.0, 0.0\n" << c.extra << "*END\n";
  return d.str();
}

// A steel cube of a second part beside the grain (a part whose elements
// carry no particles).
const char* kSteelPart =
    "*NODE\n1001, 1.0, 1.0, 1.0\n1002, 1.1, 1.0, 1.0\n1003, 1.1, 1.1, 1.0\n1004, 1.0, 1.1, 1.0\n"
    "1005, 1.0, 1.0, 1.1\n1006, 1.1, 1.0, 1.1\n1007, 1.1, 1.1, 1.1\n1008, 1.0, 1.1, 1.1\n"
    "*ELEMENT_SOLID\n1001, 2, 1001, 1002, 1003, 1004, 1005, 1006, 1007, 1008\n"
    "*MAT_ELASTIC\n2, 7800.0, 210.0e9, 0.3\n*PART\n\"steel\"\n2, 2\n";

class PowderBurnDomain : public DeckRunTest {};

// The grain's rows against the receding cube: at rest and without
// stiffness on both deck routes; moving at 20 m/s; stiff (its reference
// follows the receded shape, so it recedes as the soft one); in mm and
// tons (u = 1000 mm/s); burnt until its elements, shrunk below a
// hundredth of their point volume, erode; and spinning.
TEST_F(PowderBurnDomain, GrainRecedesAtOneMetrePerSecondInTheModelsUnits) {
  struct Case {
    const char* label;
    Grain grain;
    bool both_routes = false;
    double volume = 3e-3;  // share of the burnt volume
    double area = 1.7e-4;  // share of the area
  };
  Grain moving, stiff, mm, burnt, spinning;
  moving.speed = 20.0;
  stiff.stiffness = "1.0e7", stiff.end = "0.004", stiff.series = "0.0005";
  mm.units = "MMTONS", mm.scale = 1000.0, mm.density = 1.6e-9;
  burnt.end = "0.034", burnt.series = "0.002";
  // A stiff grain spinning at 100 rad/s about its z axis (its faces turn
  // 0.4 rad while they recede; 0.6 % and 0.1 % from the rest's figures).
  spinning.stiffness = "1.0e9", spinning.end = "0.004", spinning.series = "0.0005";
  spinning.extra = "*INITIAL_VELOCITY\nP, 1, 0, 0, 0, 0, 0, 100.0\n0.2, 0.2, 0.2, 0, 0, 0, 0\n";
  const Case cases[] = {{"at rest", Grain{}, true}, {"moving", moving},       {"stiff", stiff},
                        {"mm and tons", mm},        {"burnt out", burnt}, {"spinning", spinning, false, 1e-2, 2e-3}};
  for (const Case& c : cases)
    for (const Route& route : kRoutes) {
      if (!c.both_routes && route.option[0] != '\0') continue;
      SCOPED_TRACE(std::string(c.label) + ", " + route.label);
      const RunResult r = run_deck(route, deck(c.grain));
      ASSERT_EQ(r.status, 0) << r.out;
      const std::string info = out_file("korvane.info"), text = out_file("powder_burn_shape_function.out");
      expect_in(info, "[ POWDER BURN ]");
      expect_in(info, "  Number of grains            1");
      expect_in(info, "  Number of particles         1000");
      expect_in(text, "#%1                                                                    1\n");
      expect_in(text, "#%TOTAL                                                                0\n");
      const auto rows = rows_of(text);
      ASSERT_GT(rows.size(), 8u);
      const double s3 = std::pow(c.grain.scale, 3), L = 0.08 * c.grain.scale, u = c.grain.scale;
      EXPECT_NEAR(rows.front()[3], L * L * L, 1e-6 * L * L * L);
      bool eroded = false;
      for (const auto& row : rows) {
        const double t = row[0], side = L - 2.0 * u * t, burnt_volume = L * L * L - side * side * side;
        EXPECT_EQ(row[1], 1.0);
        SCOPED_TRACE("t = " + std::to_string(t));
        if (t > 0.0317) {
          // Every element has eroded (at t = 0.0316 s, side 0.0168 m).
          EXPECT_EQ(row[3], 0.0) << "volume";
          EXPECT_EQ(row[4], 0.0) << "area";
          eroded = true;
          continue;
        }
        if (t > 0.0) {
          EXPECT_NEAR(row[2], u * t, 1e-6 * u * t) << "burn distance";
        }
        // The mid-face nodes may lag by a hundredth of the distance
        // (their factor 0.99), at most 0.25 % of the burnt volume here.
        EXPECT_NEAR(row[3], side * side * side, c.volume * burnt_volume + 1e-9 * s3) << "volume";
        EXPECT_NEAR(row[4], 6.0 * side * side, c.area * 6.0 * side * side) << "area";
      }
      if (std::string(c.label) == "burnt out") {
        EXPECT_TRUE(eroded);
        expect_in(r.out, "Number of eroded elements:  8");
      }
    }
}

// The GPU path gives the CPU path's rows, with 1 and with 8 workers.
TEST_F(PowderBurnDomain, GpuPathAndWorkerCountsGiveTheSameRows) {
  Grain stiff;
  stiff.stiffness = "1.0e7", stiff.end = "0.003", stiff.series = "0.0005";
  const RunResult cpu = run_deck(kRoutes[0], deck(stiff));
  ASSERT_EQ(cpu.status, 0) << cpu.out;
  const std::string reference = out_file("powder_burn_shape_function.out");
  ASSERT_GT(rows_of(reference).size(), 5u);
  for (const char* threads : {"threads=1", "threads=8"}) {
    SCOPED_TRACE(threads);
    setenv("KORVANE_GPU_EMULATION", threads, 1);
    const RunResult gpu = run_deck(kRoutes[0], deck(stiff), "", "--gpu 0");
    unsetenv("KORVANE_GPU_EMULATION");
    ASSERT_EQ(gpu.status, 0) << gpu.out;
    EXPECT_EQ(out_file("powder_burn_shape_function.out"), reference);
  }
}

// A run continued from the store dump at 5 ms writes the uninterrupted
// run's rows, those before the dump included.
TEST_F(PowderBurnDomain, ContinuedRunEqualsTheUninterruptedOne) {
  Grain stiff;
  stiff.stiffness = "1.0e7", stiff.end = "0.01";
  std::string text = deck(stiff);
  text.replace(text.find("0.001, 0, 0\n*NODE"), 11, "0.001, 0.005, 0");
  for (const char* folder : {"whole", "cont"}) std::filesystem::create_directories(dir_ / folder);
  write("deck.k", text);
  RunResult r = run_korvane("-i ../deck.k -o .", (dir_ / "whole").string());
  ASSERT_EQ(r.status, 0) << r.out;
  for (const char* f : {"korvane_database01.bin", "korvane_database01.dat", "korvane_state_particle01.bin"})
    std::filesystem::copy_file(dir_ / "whole" / f, dir_ / "cont" / f);
  write("cont.k", "*TIME\n0.01, 0.9, 0, 2.0e-5\n*END\n");
  r = run_korvane("-i ../cont.k -d korvane_database01.bin -o .", (dir_ / "cont").string());
  ASSERT_EQ(r.status, 0) << r.out;
  const std::string whole = read_file_text((dir_ / "whole" / "powder_burn_shape_function.out").string());
  EXPECT_GT(rows_of(whole).size(), 10u);
  EXPECT_EQ(read_file_text((dir_ / "cont" / "powder_burn_shape_function.out").string()), whole);
}

TEST_F(PowderBurnDomain, GrainsWithoutParticlesOrWithGasGridCommandsStopAtTheirFields) {
  struct Case {
    const char* label;
    std::string deck;
    const char* message;
  };
  const std::string plain = deck(Grain{});
  auto without = [&](const std::string& from, const std::string& to) {
    const size_t a = plain.find(from), b = plain.find(to, a);
    return plain.substr(0, a) + plain.substr(b);
  };
  Grain ib, symmetric, tet;
  ib.extra = "*IB_CONTROL\n1, 0, 0, 0, 0, 0, 0\n";
  // A powder tetrahedron on the stiff cube's top joins its grain.
  tet.stiffness = "1.0e7";
  tet.extra = "*NODE\n999, 0.16, 0.16, 0.28\n*ELEMENT_LTET\n999, 1, 19, 20, 22, 999\n";
  symmetric.extra = "*BC_SYMMETRY\n1, 0, 0, 0, 0.0\n";
  const Case cases[] = {
      {"neither particle domain nor gas grid", without("*PARTICLE_DOMAIN", "*END"), "A powder burn needs a gas grid (*CFD_DOMAIN) or a particle domain"},
      {"part without particles", [] {
         Grain g;
         g.extra = kSteelPart;
         std::string d = deck(g);
         d.replace(d.find("*PERODE\n1,"), 10, "*PERODE\n2,");
         return d;
       }(),
       "A powder grain's part carries no particles"},
      {"IB control", deck(ib), "Powder-burn commands need a burning powder material (type 39) in a gas grid"},
      {"symmetry plane", deck(symmetric), "Powder burn in a particle domain with symmetry planes is not available"},
      {"stiff grain with a tetrahedron", deck(tet), "A stiff powder grain (Young's modulus not 0) takes only linear hexahedra"},
  };
  for (const Case& c : cases)
    for (const Route& route : kRoutes) {
      SCOPED_TRACE(std::string(c.label) + ", " + route.label);
      const RunResult r = run_deck(route, c.deck);
      EXPECT_NE(r.status, 0) << r.out;
      expect_in(r.out, c.message);
    }
}

}  // namespace
