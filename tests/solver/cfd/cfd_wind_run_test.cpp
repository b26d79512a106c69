// End-to-end: the gas grid run as a wind tunnel (*CFD_WIND_TUNNEL) by the
// program on the GPU path (host back end): the inflow state at the low-x
// end, the mass flux through every section of the tunnel, the free objects
// that take the tunnel's velocity changes, the energy balance, the same bits
// on 1 and 8 workers, and the refusals of faulty commands.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/solver/cfd/gas_rows.h"
#include "tests/support/deck_run.h"
#include "tests/zel_output/zel_reader.h"

namespace fs = std::filesystem;

namespace {

using gas_rows::rows_of;

class WindTunnel : public DeckRunTest {
 protected:
  RunResult run(const Route& route, const std::string& deck) const { return run_deck(route, deck, "", "--gpu 0"); }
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

// A tunnel 1 long with a 0.5 x 0.5 section (walls at y and z, the ends held
// at the ambient pressure),
// 0.05 cells, the inflow speeding up from 0 to 50 m/s over 2 ms and then
// held; a steel block of 0.05 (0.975 kg) away from the grid is the tunnel's
// free object.
std::string tunnel_deck(const std::string& tunnel, double end = 6.0e-3) {
  std::ostringstream d;
  d << "*UNIT_SYSTEM\nSI\n*TIME\n" << end << "\n*OUTPUT\n" << end / 6 << ", " << end / 6 << ", 0, 0\n"
    << "*NODE\n1, 2.0, 0, 0\n2, 2.05, 0, 0\n3, 2.05, 0.05, 0\n4, 2.0, 0.05, 0\n"
    << "5, 2.0, 0, 0.05\n6, 2.05, 0, 0.05\n7, 2.05, 0.05, 0.05\n8, 2.0, 0.05, 0.05\n"
    << "*ELEMENT_SOLID\n1, 1, 1, 2, 3, 4, 5, 6, 7, 8\n*PART\n\"free block\"\n1, 1\n"
    << "*MAT_ELASTIC\n1, 7800.0, 210.0e9, 0.3\n*CURVE\n1\n0, 0\n0.002, 50\n1, 50\n"
    << "*GEOMETRY_BOX\n4\n0.4, 0.0, 0.0, 0.6, 0.5, 0.5\n"
    << "*CFD_DOMAIN\n1, 2\n0, 0, 0.05, 1, 0, 0, 0, 0\n0.0, 0.0, 0.0, 1.0, 0.5, 0.5, 0\n2, 1, 1, 2, 1, 1\n0, 0, 0\n"
    << tunnel << "*END\n";
  return d.str();
}

const char* const kTunnel = "*CFD_WIND_TUNNEL\n\"tunnel\"\n1, 0, 0, 0, 0, 0, 0\n6, 1, 0\n";

// The inflow planes hold air at 1.2 kg/m^3 and 293 K (p = 0.4 x 711.14 x
// 1.2 x 293) moving at the function's speed; once the ramp is over, the
// mass flux rho vx A through every section of the tunnel is the inflow's
// 1.2 x 50 x 0.25 = 15 kg/s; the block takes the tunnel's speed changes
// (its kinetic energy that of 50 m/s, booked as external work); the
// balance keeps what the tunnel hands the gas and the block.
TEST_F(WindTunnel, InflowHoldsItsMassFluxThroughEverySection) {
  for (const Route& route : kRoutes) {
    SCOPED_TRACE(route.label);
    const RunResult r = run(route, tunnel_deck(kTunnel));
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out.find("Warning"), std::string::npos) << r.out;
    const std::string info = out_file("korvane.info");
    expect_in(info, "[ CFD WIND TUNNEL ]");
    expect_in(info, "  Velocity function ID        1");
    expect_in(info, "  Free objects entity type    Part");
    expect_in(info, "  User defined initial state  no");
    const double p_in = 0.4 * 711.14 * 1.2 * 293.0;
    for (int k : {3, 6}) {
      SCOPED_TRACE("frame " + std::to_string(k));
      const auto rho = field(k, "Density"), p = field(k, "Pressure"), v = field(k, "Velocity");
      ASSERT_EQ(rho.values.size(), 2000u);
      ASSERT_EQ(v.values.size(), 6000u);
      for (int c = 0; c < 2000; c += 20) {
        EXPECT_FLOAT_EQ(rho.values[c], 1.2f) << "inflow density";
        EXPECT_NEAR(p.values[c], p_in, 1e-5 * p_in) << "inflow pressure";
        EXPECT_FLOAT_EQ(v.values[3 * c], 50.0f) << "inflow speed";
      }
      for (int i = 0; i < 20; ++i) {
        double flux = 0.0;
        for (int jk = 0; jk < 100; ++jk) {
          const size_t c = i + 20 * jk;
          flux += rho.values[c] * v.values[3 * c] * 0.05 * 0.05;
        }
        EXPECT_NEAR(flux, 15.0, 0.003 * 15.0) << "section " << i;
      }
    }
    const auto energy = rows_of(out_file("energy.out"));
    ASSERT_GE(energy.size(), 6u);
    const auto& last = energy.back();
    EXPECT_NEAR(last[7], 0.5 * 0.975 * 50.0 * 50.0, 0.01 * 1218.75) << "the block's kinetic energy";
    EXPECT_NEAR(last[11], last[7], 1e-3 * last[7]) << "booked as external work";
    // The tunnel's gas energy (6.25e4 J at rest) and the block's kinetic
    // energy are both booked: the balance keeps them to 1e-4.
    EXPECT_NEAR(last.back(), energy.front().back(), 1e-4 * energy.front().back()) << "energy balance";
  }
}

// With an internal volume (the box 0.4 < x < 0.6) the cells inside keep
// their speed when the inflow speeds up; with a density function the
// tunnel speeds up only its inflow planes, and leaves the high-x plane.
TEST_F(WindTunnel, InternalVolumeAndDensityFunctionKeepTheirCells) {
  const std::string inner = "*CFD_WIND_TUNNEL\n1, 0, 0, 0, 0, 0, 4\n0, 0, 0\n";
  const std::string dense = "*CURVE\n2\n0, 1.5\n1, 1.5\n*CFD_WIND_TUNNEL\n1, 2, 0, 0, 0, 0, 0\n0, 0, 0\n";
  for (const Route& route : kRoutes) {
    SCOPED_TRACE(route.label);
    RunResult r = run(route, tunnel_deck(inner, 6.0e-4));
    ASSERT_EQ(r.status, 0) << r.out;
    auto v = field(6, "Velocity");
    ASSERT_EQ(v.values.size(), 6000u);
    // Right after the start the box's cells are still nearly at rest; the
    // free cells beside them already move at the ramp's speed (15 m/s).
    // (The last gas step before the frame lies a little before 0.6 ms.)
    const double outside = v.values[3 * (16 + 20 * 55)];
    EXPECT_NEAR(outside, 15.0, 1.5) << "outside the internal volume";
    EXPECT_LT(v.values[3 * (10 + 20 * 55)], 0.4 * outside) << "inside it";
    r = run(route, tunnel_deck(dense, 6.0e-4));
    ASSERT_EQ(r.status, 0) << r.out;
    v = field(6, "Velocity");
    const auto rho = field(6, "Density");
    EXPECT_FLOAT_EQ(rho.values[20 * 55], 1.5f) << "inflow density of the function";
    EXPECT_NEAR(v.values[3 * (20 * 55)], 15.0f, 1.5f) << "inflow speed";
    EXPECT_EQ(v.values[3 * (20 * 55)], v.values[3 * (1 + 20 * 55)]) << "both inflow planes";
    EXPECT_LT(std::abs(v.values[3 * (19 + 20 * 55)]), 5.0f) << "the high-x plane is left to the flow";
    EXPECT_LT(std::abs(v.values[3 * (10 + 20 * 55)]), 5.0f) << "the free gas is not sped up";
    // The ambient pressure flag gives the grid the tunnel gas's pressure at
    // the start: 1.2 x 700 x 0.4 x 300 (temperature function 300 K).
    r = run(route, tunnel_deck("*CURVE\n3\n0, 300\n1, 300\n*CFD_WIND_TUNNEL\n1, 0, 3, 700.0, 1.4, 1, 0\n0, 0, 0\n",
                               6.0e-4));
    ASSERT_EQ(r.status, 0) << r.out;
    const auto p0 = field(0, "Pressure"), p6 = field(6, "Pressure");
    ASSERT_EQ(p0.values.size(), 2000u);
    for (int c : {0, 555, 1999}) EXPECT_NEAR(p0.values[c], 1.008e5, 1.0) << "ambient air of the tunnel, cell " << c;
    EXPECT_NEAR(p6.values[20 * 55], 1.008e5, 1.0) << "inflow pressure";
  }
}

// With a density function the high-x plane is left to the flow: the gas
// leaves through the fixed-pressure end on its own, and what it carries out
// is booked as the grid's boundary flux, so that the balance of energy.out
// keeps the tunnel's energy while the flux changes sign as the tunnel fills
// and then drains.
TEST_F(WindTunnel, GasLeavingThroughTheFreeEndIsBooked) {
  const std::string dense = "*CURVE\n2\n0, 1.5\n1, 1.5\n*CFD_WIND_TUNNEL\n1, 2, 0, 0, 0, 0, 0\n0, 0, 0\n";
  for (const Route& route : kRoutes) {
    SCOPED_TRACE(route.label);
    const RunResult r = run(route, tunnel_deck(dense));
    ASSERT_EQ(r.status, 0) << r.out;
    const auto energy = rows_of(out_file("energy.out"));
    const auto series = rows_of(out_file("cfd.out"));
    ASSERT_GE(energy.size(), 6u);
    ASSERT_GE(series.size(), 6u);
    EXPECT_LT(series[2][6], -1e3) << "the tunnel fills first";
    EXPECT_GT(series.back()[6], 5e3) << "then gas leaves through the end";
    for (const auto& row : energy)
      EXPECT_NEAR(row.back(), energy.front().back(), 2.5e-3 * energy.front().back()) << "energy balance at t = " << row[0];
  }
}

// 1 and 8 worker threads of the engine give the same bits.
TEST_F(WindTunnel, OneAndEightWorkersGiveTheSameBits) {
  write("deck.k", tunnel_deck(kTunnel, 3.0e-3));
  for (const char* folder : {"one", "eight"}) fs::create_directories(dir_ / folder);
  setenv("KORVANE_GPU_EMULATION", "threads=1", 1);
  RunResult r = run_korvane("--gpu 0 -i ../deck.k -o .", (dir_ / "one").string());
  ASSERT_EQ(r.status, 0) << r.out;
  setenv("KORVANE_GPU_EMULATION", "threads=8", 1);
  r = run_korvane("--gpu 0 -i ../deck.k -o .", (dir_ / "eight").string());
  unsetenv("KORVANE_GPU_EMULATION");
  ASSERT_EQ(r.status, 0) << r.out;
  for (const char* f : {"cfd.out", "energy.out"}) {
    const std::string one = read_file_text((dir_ / "one" / f).string());
    ASSERT_GT(one.size(), 500u) << f;
    EXPECT_TRUE(one == read_file_text((dir_ / "eight" / f).string())) << f << ": 1 and 8 workers differ";
  }
}

// Faulty tunnels stop at their field on both routes.
TEST_F(WindTunnel, FaultyCommandsStopAtTheirField) {
  struct Case {
    const char* what;
    std::string deck;
    const char* message;
  };
  const Case cases[] = {
      {"no velocity function", tunnel_deck("*CFD_WIND_TUNNEL\n0, 0, 0, 0, 0, 0, 0\n0, 0, 0\n", 1e-4),
       "Invalid function ID"},
      {"undefined density function", tunnel_deck("*CFD_WIND_TUNNEL\n1, 9, 0, 0, 0, 0, 0\n0, 0, 0\n", 1e-4),
       "Invalid function ID"},
      {"undefined geometry", tunnel_deck("*CFD_WIND_TUNNEL\n1, 0, 0, 0, 0, 0, 8\n0, 0, 0\n", 1e-4),
       "Invalid geometry ID"},
      {"undefined free objects", tunnel_deck("*CFD_WIND_TUNNEL\n1, 0, 0, 0, 0, 0, 0\n6, 7, 0\n", 1e-4),
       "Invalid entity ID"},
      {"gamma of 1", tunnel_deck("*CFD_WIND_TUNNEL\n1, 0, 0, 0, 1.0, 0, 0\n0, 0, 0\n", 1e-4), "(gamma) = 1.0; allowed: {0} or (1, 100]"},
      {"two tunnels", tunnel_deck(std::string(kTunnel) + kTunnel, 1e-4), "more than one *CFD_WIND_TUNNEL"},
      {"no grid",
       "*UNIT_SYSTEM\nSI\n*TIME\n1e-4\n*CURVE\n1\n0, 1\n1, 1\n*CFD_WIND_TUNNEL\n1, 0, 0, 0, 0, 0, 0\n0, 0, 0\n*END\n",
       "no *CFD_DOMAIN"},
  };
  for (const Case& c : cases)
    for (const Route& route : kRoutes) {
      SCOPED_TRACE(std::string(c.what) + ", " + route.label);
      const RunResult r = run(route, c.deck);
      EXPECT_NE(r.status, 0) << r.out;
      expect_in(r.out + r.err, c.message);  // the deck reader reports a range on stderr
    }
}

// ------------------------------------------------------- porous plates

// A porous steel plate 0.1 thick across the whole section of a 1 x 0.5 x
// 0.5 grid (0.45 < x < 0.55, 200 hexahedra of 0.05, 195 kg), drag
// constant C1, no impermeability; `flow` is the gas that drives the flow
// through it and the six boundary codes.
std::string porous_deck(double c1, const std::string& flow, double end) {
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
  d << "*PART\n\"porous plate\"\n1, 1\n*MAT_ELASTIC\n1, 7800.0, 210.0e9, 0.3\n" << flow
    << "*CFD_STRUCTURE_INTERACTION\n1, 0, 0\nP, 1, 2, " << c1 << ", 0, 0, 0, 0\n0\n*END\n";
  return d.str();
}

// A closed box, the gas at x < 0.3 at twice the ambient pressure.
const char* const kBurst =
    "*GEOMETRY_BOX\n5\n-1, -1, -1, 0.3, 2, 2\n*CFD_GAS\n3\nUSER, 5, 0\n2.4, 1.4, 5.0e5, 711.14, 0\n"
    "*CFD_DOMAIN\n1, 2\n0, 0, 0.05, 1, 0, 0, 0, 0\n0.0, 0.0, 0.0, 1.0, 0.5, 0.5, 0\n1, 1, 1, 1, 1, 1\n0, 0, 0\n";
// The tunnel at 20 m/s between two faces held at the ambient pressure.
const char* const kTunnel20 =
    "*CURVE\n1\n0, 20\n1, 20\n"
    "*CFD_DOMAIN\n1, 2\n0, 0, 0.05, 1, 0, 0, 0, 0\n0.0, 0.0, 0.0, 1.0, 0.5, 0.5, 0\n2, 1, 1, 2, 1, 1\n0, 0, 0\n"
    "*CFD_WIND_TUNNEL\n1, 0, 0, 0, 0, 0, 0\n0, 0, 0\n";

// The momentum the gas loses in the plate's cells follows the drag law:
// at every frame of a burst through the plate in a closed box the part's
// gas force is the sum over its cells of rho C1 w V (w the gas speed
// through the plate, from the frame); the plate's momentum is the impulse
// the grid reports; the drag's heat stays in the gas, so the closed box
// keeps its energy.
TEST_F(WindTunnel, PorousPlateTakesTheDragLawsForce) {
  const double C1 = 1000.0;
  for (const Route& route : kRoutes) {
    SCOPED_TRACE(route.label);
    const RunResult r = run(route, porous_deck(C1, kBurst, 1.0e-2));
    ASSERT_EQ(r.status, 0) << r.out;
    expect_in(out_file("korvane.info"), "  Interaction type            porous");
    const auto contact = rows_of(out_file("cfd_contact.out"));
    // (The frames at the output times within the run: the end frame follows
    // the last step's motion, a few steps after its loads.)
    int checked = 0;
    for (int k = 1; k <= 4; ++k) {
      const auto rho = field(k, "Density"), v = field(k, "Velocity");
      ASSERT_EQ(rho.values.size(), 2000u);
      double drag = 0.0;
      for (int jk = 0; jk < 100; ++jk)
        for (int i : {9, 10}) {
          const size_t c = i + 20 * jk;
          drag += rho.values[c] * C1 * v.values[3 * c] * 1.25e-4;
        }
      // The row of the frame's output time.
      const double t = 2.0e-3 * k;
      const std::vector<double>* at = nullptr;
      for (const auto& row : contact)
        if (at == nullptr || std::abs(row[0] - t) < std::abs((*at)[0] - t)) at = &row;
      ASSERT_NE(at, nullptr);
      const auto& row = *at;
      EXPECT_NEAR(row[2], drag, 0.02 * std::abs(drag) + 5.0) << "drag law at t = " << row[0];
      EXPECT_NEAR(std::abs(row[3]) + std::abs(row[4]), 0.0, 1e-3 * std::abs(row[2]) + 1e-6) << "no side force";
      ++checked;
    }
    EXPECT_EQ(checked, 4);
    const auto energy = rows_of(out_file("energy.out"));
    const double ke = energy.back()[7];
    EXPECT_NEAR(std::sqrt(2.0 * ke * 195.0), std::abs(contact.back()[5]), 0.01 * std::abs(contact.back()[5]))
        << "plate momentum and impulse";
    EXPECT_NEAR(energy.back().back(), energy.front().back(), 1e-4 * energy.front().back()) << "energy balance";
  }
}

// In the tunnel at 20 m/s the steady flow's pressure drops across the
// plate by the plate's force over the section; with all constants zero the
// plate exchanges nothing with the gas; 1 and 8 workers give the same bits.
TEST_F(WindTunnel, PorousPlateInTheTunnel) {
  RunResult r = run(kRoutes[0], porous_deck(1000.0, kTunnel20, 1.2e-2));
  ASSERT_EQ(r.status, 0) << r.out;
  const auto p = field(5, "Pressure");
  ASSERT_EQ(p.values.size(), 2000u);
  // Sections taken in pairs (the grid's odd and even cells along the flow
  // carry it alike only together).
  auto section = [&](int i) {
    double s = 0.0;
    for (int jk = 0; jk < 100; ++jk) s += 0.5 * (p.values[i + 20 * jk] + p.values[i + 1 + 20 * jk]) / 100.0;
    return s;
  };
  const auto contact = rows_of(out_file("cfd_contact.out"));
  const double F = contact.back()[2];
  ASSERT_GT(F, 200.0);
  EXPECT_NEAR((section(6) - section(12)) * 0.25, F, 0.1 * F) << "pressure drop across the plate";
  r = run(kRoutes[0], porous_deck(0.0, kTunnel20, 1.0e-3));
  ASSERT_EQ(r.status, 0) << r.out;
  for (const auto& row : rows_of(out_file("cfd_contact.out"))) EXPECT_EQ(row[5], 0.0) << "impulse at " << row[0];
  write("deck.k", porous_deck(1000.0, kBurst, 2.0e-3));
  for (const char* folder : {"one", "eight"}) fs::create_directories(dir_ / folder);
  setenv("KORVANE_GPU_EMULATION", "threads=1", 1);
  RunResult a = run_korvane("--gpu 0 -i ../deck.k -o .", (dir_ / "one").string());
  setenv("KORVANE_GPU_EMULATION", "threads=8", 1);
  RunResult b = run_korvane("--gpu 0 -i ../deck.k -o .", (dir_ / "eight").string());
  unsetenv("KORVANE_GPU_EMULATION");
  ASSERT_EQ(a.status, 0) << a.out;
  ASSERT_EQ(b.status, 0) << b.out;
  for (const char* f : {"cfd.out", "cfd_contact.out", "energy.out"}) {
    const std::string one = read_file_text((dir_ / "one" / f).string());
    ASSERT_GT(one.size(), 500u) << f;
    EXPECT_TRUE(one == read_file_text((dir_ / "eight" / f).string())) << f << ": 1 and 8 workers differ";
  }
}

// ------------------------------------------------- blocked (alternative)

// A steel block 0.15 thick across the whole section of a closed 1 x 0.5 x
// 0.5 grid (0.45 < x < 0.6, 300 hexahedra of 0.05, 292.5 kg) as a blocked
// (alternative) interaction with the thick structure treatment; the gas in
// front of it (x < 0.45) at twice the ambient pressure.
std::string blocked_deck(double end, int type = 3, double every = 0.0) {
  if (every == 0.0) every = end / 5;
  std::ostringstream d;
  d << "*UNIT_SYSTEM\nSI\n*TIME\n" << end << "\n*OUTPUT\n" << every << ", " << every << ", 0, 0\n*NODE\n";
  auto node = [](int i, int j, int k) { return 1 + i + 4 * (j + 11 * k); };
  for (int k = 0; k <= 10; ++k)
    for (int j = 0; j <= 10; ++j)
      for (int i = 0; i <= 3; ++i) d << node(i, j, k) << ", " << 0.45 + 0.05 * i << ", " << 0.05 * j << ", " << 0.05 * k << "\n";
  d << "*ELEMENT_SOLID\n";
  int e = 0;
  for (int k = 0; k < 10; ++k)
    for (int j = 0; j < 10; ++j)
      for (int i = 0; i < 3; ++i)
        d << ++e << ", 1, " << node(i, j, k) << ", " << node(i + 1, j, k) << ", " << node(i + 1, j + 1, k) << ", "
          << node(i, j + 1, k) << ", " << node(i, j, k + 1) << ", " << node(i + 1, j, k + 1) << ", "
          << node(i + 1, j + 1, k + 1) << ", " << node(i, j + 1, k + 1) << "\n";
  d << "*PART\n\"block\"\n1, 1\n*MAT_ELASTIC\n1, 7800.0, 210.0e9, 0.3\n"
    << "*GEOMETRY_BOX\n5\n-1, -1, -1, 0.45, 2, 2\n*CFD_GAS\n3\nUSER, 5, 0\n2.4, 1.4, 5.0e5, 711.14, 0\n"
    << "*CFD_DOMAIN\n1, 2\n0, 0, 0.05, 1, 0, 0, 0, 1\n0.0, 0.0, 0.0, 1.0, 0.5, 0.5, 0\n1, 1, 1, 1, 1, 1\n0, 0, 0\n"
    << "*CFD_STRUCTURE_INTERACTION\n1, 0, 0\nP, 1, " << type << ", 0, 0, 0, 0, 0\n0\n*END\n";
  return d.str();
}

// The block's outer layer of cells passes the pressure across it: at the
// first step the part's gas force is (2e5 - 1e5) x 0.25 = 25 kN along x
// (the blocked inside cancels between the front and back layers), the
// block's momentum is the impulse the grid reports, and the gas gives the
// work the force does, so the closed box keeps its energy.
TEST_F(WindTunnel, BlockedAlternativePassesThePressureDifference) {
  for (const Route& route : kRoutes) {
    SCOPED_TRACE(route.label);
    const RunResult r = run(route, blocked_deck(2.0e-3));
    ASSERT_EQ(r.status, 0) << r.out;
    expect_in(out_file("korvane.info"), "  Interaction type            blocked (alternative)");
    const auto contact = rows_of(out_file("cfd_contact.out"));
    ASSERT_GE(contact.size(), 5u);
    EXPECT_NEAR(std::abs(contact.back()[3]) + std::abs(contact.back()[4]), 0.0, 1e-3 * std::abs(contact.back()[2]))
        << "no side force";
    const auto energy = rows_of(out_file("energy.out"));
    const double ke = energy.back()[7];
    ASSERT_GT(ke, 0.0);
    EXPECT_NEAR(std::sqrt(2.0 * ke * 292.5), contact.back()[5], 0.01 * contact.back()[5]) << "momentum and impulse";
    EXPECT_NEAR(energy.back().back(), energy.front().back(), 1e-3 * ke + 1e-4 * energy.front().back())
        << "energy balance";
  }
  // The force of the first gas steps (rows every 2e-6 s), before the gas in
  // front has filled the block's outer layer.
  {
    const RunResult r = run(kRoutes[0], blocked_deck(6.0e-6, 3, 2.0e-6));
    ASSERT_EQ(r.status, 0) << r.out;
    const auto contact = rows_of(out_file("cfd_contact.out"));
    ASSERT_GE(contact.size(), 2u);
    for (const auto& row : contact) EXPECT_NEAR(row[2], 2.5e4, 1e-4 * 2.5e4) << "force at t = " << row[0];
  }
  // An interaction type beyond 3 stops at its field.
  const RunResult r = run(kRoutes[1], blocked_deck(1.0e-4, 4));
  EXPECT_NE(r.status, 0) << r.out;
  expect_in(r.out, "Invalid value");
}

// ----------------------------------------------------- heat convection

// A steel cube of 0.1 (7.8 kg, heat capacity 500) at T0 in a closed box of
// air at rest (292.96 K), its faces exchanging heat with the gas by the
// coefficient h = 1000 W/(m^2 K) of a curve; `thermal` gives the cube its
// temperatures.
std::string heated_deck(double T0, bool thermal, double h = 1000.0) {
  std::ostringstream d;
  d << "*UNIT_SYSTEM\nSI\n*TIME\n1.0e-3\n*OUTPUT\n2.0e-4, 2.0e-4, 0, 0\n"
    << "*NODE\n1, 0.2, 0.2, 0.2\n2, 0.3, 0.2, 0.2\n3, 0.3, 0.3, 0.2\n4, 0.2, 0.3, 0.2\n"
    << "5, 0.2, 0.2, 0.3\n6, 0.3, 0.2, 0.3\n7, 0.3, 0.3, 0.3\n8, 0.2, 0.3, 0.3\n"
    << "*ELEMENT_SOLID\n1, 1, 1, 2, 3, 4, 5, 6, 7, 8\n"
    << "*MAT_ELASTIC\n1, 7800.0, 2.0e11, 0.3, 0, " << (thermal ? 3 : 0) << "\n"
    << (thermal ? "*PROP_THERMAL\n3, 0.0, 500.0, 0.0, 0.9, 300.0, 0\n" : "") << "*PART\n\"cube\"\n1, 1\n"
    << (thermal ? "*INITIAL_TEMPERATURE\nP, 1, 0, " + std::to_string(T0) + "\n" : std::string())
    << "*CURVE\n9\n0, " << h << "\n1, " << h << "\n"
    << "*CFD_DOMAIN\n1, 2\n0, 0, 0.05, 1, 0, 0, 0, 0\n0.0, 0.0, 0.0, 0.5, 0.5, 0.5, 0\n1, 1, 1, 1, 1, 1\n0, 0, 0\n"
    << "*CFD_STRUCTURE_INTERACTION\n1, 0, 0\nP, 1, 1, 0, 0, 0, 0, 0\n9\n*END\n";
  return d.str();
}

// The heat the gas takes from the cube's six faces (0.06 m^2) grows as
// h A (T_gas - T0) t, the cube's heat word takes the same, and the balance
// keeps both; a gas hotter than the face heats it; a cube without
// temperatures, or a coefficient of 0, exchanges nothing.
TEST_F(WindTunnel, HeatedCubeLosesHeatToTheGasByTheCoefficient) {
  const double Tg = 2.5e5 / (1.2 * 711.14);
  struct Case {
    const char* what;
    double T0;
    bool thermal;
    double h;
  };
  const Case cases[] = {{"hot cube", 500.0, true, 1000.0},
                        {"cold cube", 200.0, true, 1000.0},
                        {"no temperatures", 500.0, false, 1000.0},
                        {"no coefficient", 500.0, true, 0.0}};
  for (const Case& c : cases)
    for (const Route& route : kRoutes) {
      if (c.T0 != 500.0 && route.option[0] != '\0') continue;
      SCOPED_TRACE(std::string(c.what) + ", " + route.label);
      const RunResult r = run(route, heated_deck(c.T0, c.thermal, c.h));
      ASSERT_EQ(r.status, 0) << r.out;
      const auto energy = rows_of(out_file("energy.out"));
      ASSERT_GE(energy.size(), 5u);
      const bool moves = c.thermal && c.h != 0.0;
      for (const auto& row : energy) {
        const double t = row[0], cooled = row[row.size() - 2], heat = row[3];
        const double rate = c.h * 0.06 * (Tg - c.T0);
        if (!moves) {
          EXPECT_EQ(cooled, 0.0) << "t = " << t;
          continue;
        }
        // Heat moves every fifth solver step on a new gas state, for the
        // time since the last exchange.
        EXPECT_LE(std::abs(cooled), std::abs(rate) * t * 1.001 + 1e-9) << "t = " << t;
        EXPECT_GE(std::abs(cooled), std::abs(rate) * (t - 5.0e-5) * 0.99) << "t = " << t;
        if (t > 0.0) {
          EXPECT_EQ(cooled > 0.0, rate > 0.0) << "direction at t = " << t;
        }
        EXPECT_NEAR(heat, cooled, 1e-3 * std::abs(cooled) + 1e-9) << "the cube's heat, t = " << t;
      }
      EXPECT_NEAR(energy.back().back(), energy.front().back(), 1e-4 * energy.front().back()) << "energy balance";
    }
}

}  // namespace
