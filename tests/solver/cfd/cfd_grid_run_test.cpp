// End-to-end: the gas grid (*CFD_DOMAIN with *CFD_GAS, *CFD_HE and
// *CFD_DETONATION) run by the program on the GPU path (host back end):
// Sod's shock tube against the exact Riemann solution, gas at rest in a
// closed box, a pressurised box whose one wall is a steel plate, the
// detonation times of a charge, worker-count independence, a continued run
// and the set-up's refusals. The gas fields are read back from the result
// database.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "solver/store/database.h"
#include "solver/store/dump.h"
#include "solver/store/globals.h"
#include "tests/solver/cfd/gas_rows.h"
#include "tests/support/deck_run.h"
#include "tests/zel_output/zel_reader.h"

namespace fs = std::filesystem;

namespace {

using gas_rows::rows_of;

class GasGrid : public DeckRunTest {
 protected:
  RunResult run(const Route& route, const std::string& deck, const std::string& options = "--gpu 0") const {
    return run_deck(route, deck, "", options);
  }
  // The gas fields of the last state file and its time.
  struct Frame {
    double time = 0.0;
    std::vector<zel_reader::GasField> fields;
    const zel_reader::GasField* field(const std::string& name) const {
      for (const auto& f : fields)
        if (f.name == name) return &f;
      return nullptr;
    }
  };
  // Frame k (the last one for -1).
  Frame last_frame(int k = -1) const {
    Frame f;
    const auto init = zel_reader::read((dir_ / "out" / "korvane.zel").string(), true);
    int last = -1;
    for (const auto& c : init.chunks)
      if (c.tag == 1000 && (k < 0 ? c.frame > last : c.frame == k)) last = c.frame, f.time = c.f32(0);
    char name[32];
    std::snprintf(name, sizeof name, "korvane_%04d.zel", last);
    const auto state = zel_reader::read((dir_ / "out" / name).string(), false);
    for (const auto& c : state.chunks)
      if (c.tag == 1062 || c.tag == 1068) f.fields.push_back(zel_reader::gas_field(c));
    return f;
  }
};

// ---------------------------------------------------------------- Sod

// The exact solution of Sod's problem for an ideal gas: star pressure and
// velocity, density behind the shock and behind the contact, shock speed.
struct Riemann {
  double p, u, rho_shock, rho_contact, shock_speed;
};
Riemann sod(double rl, double pl, double rr, double pr, double g) {
  const double cl = std::sqrt(g * pl / rl), cr = std::sqrt(g * pr / rr);
  auto f = [&](double p, double rk, double pk, double ck) {
    if (p > pk) {
      const double A = 2.0 / ((g + 1.0) * rk), B = (g - 1.0) / (g + 1.0) * pk;
      return (p - pk) * std::sqrt(A / (p + B));
    }
    return 2.0 * ck / (g - 1.0) * (std::pow(p / pk, (g - 1.0) / (2.0 * g)) - 1.0);
  };
  double lo = pr, hi = pl;
  for (int k = 0; k < 200; ++k) {
    const double m = 0.5 * (lo + hi);
    (f(m, rl, pl, cl) + f(m, rr, pr, cr) > 0.0 ? hi : lo) = m;
  }
  Riemann s;
  s.p = 0.5 * (lo + hi);
  s.u = 0.5 * (f(s.p, rr, pr, cr) - f(s.p, rl, pl, cl));
  const double q = (g - 1.0) / (g + 1.0);
  s.rho_shock = rr * (s.p / pr + q) / (q * s.p / pr + 1.0);
  s.rho_contact = rl * std::pow(s.p / pl, 1.0 / g);
  s.shock_speed = s.rho_shock * s.u / (s.rho_shock - rr);
  return s;
}

const char* const kSod =
    "*UNIT_SYSTEM\nSI\n*TIME\n5.0e-4\n*OUTPUT\n2.5e-4, 2.5e-5, 0, 0\n"
    "*GEOMETRY_BOX\n1\n-1, -1, -1, 0.5, 1, 1\n*GEOMETRY_BOX\n2\n0.5, -1, -1, 2, 1, 1\n"
    "*CFD_DOMAIN\n\"tube\"\n1, 2\n0, 0, 0.0025, 1, 0, 0, 0, 0\n0.0, 0.0, 0.0, 1.0, 0.0025, 0.0025, 0\n"
    "1, 1, 1, 1, 1, 1\n0, 0, 0\n"
    "*CFD_GAS\n1\nUSER, 1, 0\n1.0, 1.4, 2.5e5, 0, 0\n*CFD_GAS\n2\nUSER, 2, 0\n0.125, 1.4, 2.5e4, 0, 0\n*END\n";

TEST_F(GasGrid, SodShockTubeFollowsTheExactRiemannSolution) {
  const Riemann exact = sod(1.0, 1e5, 0.125, 1e4, 1.4);
  for (const Route& route : kRoutes) {
    SCOPED_TRACE(route.label);
    const RunResult r = run(route, kSod);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out.find("Warning"), std::string::npos) << r.out;
    const Frame f = last_frame();
    const auto* rho = f.field("Density");
    const auto* p = f.field("Pressure");
    ASSERT_TRUE(rho && p) << "gas fields in the result database";
    ASSERT_EQ(rho->cells[0], 400);
    const int n = rho->cells[0];
    const double dx = (rho->upper[0] - rho->lower[0]) / n, t = f.time;
    ASSERT_GT(t, 4.0e-4);
    auto x_of = [&](int i) { return rho->lower[0] + (i + 0.5) * dx; };
    // Shock: the last crossing of the pressure half way between the star
    // and the right state; contact: the density half way between the two
    // densities of the star region.
    const double pm = 0.5 * (exact.p + 1e4), rm = 0.5 * (exact.rho_contact + exact.rho_shock);
    double shock = 0.0, contact = 0.0;
    for (int i = n - 2; i >= 0 && shock == 0.0; --i)
      if (p->values[i] >= pm && p->values[i + 1] < pm)
        shock = x_of(i) + (pm - p->values[i]) / (p->values[i + 1] - p->values[i]) * dx;
    for (int i = 0; i + 1 < n && contact == 0.0; ++i)
      if (x_of(i) > 0.55 && x_of(i) < shock && rho->values[i] >= rm && rho->values[i + 1] < rm)
        contact = x_of(i) + (rm - rho->values[i]) / (rho->values[i + 1] - rho->values[i]) * dx;
    const double shock_exact = exact.shock_speed * t, contact_exact = exact.u * t;
    EXPECT_NEAR(shock - 0.5, shock_exact, 0.02 * shock_exact) << "shock travel";
    EXPECT_NEAR(contact - 0.5, contact_exact, 0.02 * contact_exact) << "contact travel";
    double plateau = 0.0;
    int cells = 0;
    for (int i = 0; i < n; ++i)
      if (x_of(i) > 0.5 + 0.3 * contact_exact && x_of(i) < 0.5 + 0.9 * shock_exact) plateau += p->values[i], ++cells;
    ASSERT_GT(cells, 20);
    EXPECT_NEAR(plateau / cells, exact.p, 0.02 * exact.p) << "pressure between the rarefaction and the shock";
    // Walls: the mass stays, and so does the energy: the compression work
    // is what the pressure forces give the motion (it drifted by 1.7e-4
    // when the work took the pressure after the step for half of it).
    const auto series = rows_of(out_file("cfd.out"));
    ASSERT_GT(series.size(), 10u);
    const double m0 = series.front()[12], e0 = series.front()[2] + series.front()[3];
    EXPECT_NEAR(m0, (0.5 * 1.0 + 0.5 * 0.125) * 0.0025 * 0.0025, 1e-9);
    for (const auto& row : series) {
      EXPECT_NEAR(row[12], m0, 1e-5 * m0) << "mass at t = " << row[0];
      EXPECT_NEAR(row[2] + row[3], e0, 5e-5 * e0) << "energy at t = " << row[0];
    }
  }
}

// Gas sensors in the tube: one ahead of the shock, one carried with the
// gas from x = 0.6, which the shock sets moving at the star velocity.
TEST_F(GasGrid, GasSensorsSampleTheGridAndOneIsCarriedWithTheGas) {
  std::string deck = kSod;
  // Frames and series rows at the same passes.
  deck.replace(deck.find("2.5e-4, 2.5e-5, 0, 0"), 20, "1.0e-4, 1.0e-4, 0, 0");
  deck.insert(deck.find("*END"),
              "*OUTPUT_SENSOR\n\"ahead\"\n1, -10, 0.60125, 0.00125, 0.00125, 0.0, 0, 0, 0\n"
              "*OUTPUT_SENSOR\n\"carried\"\n2, -10, 0.6, 0.00125, 0.00125, 0.0, 0, 0, 1\n");
  const Riemann exact = sod(1.0, 1e5, 0.125, 1e4, 1.4);
  for (const Route& route : kRoutes) {
    SCOPED_TRACE(route.label);
    const RunResult r = run(route, deck);
    ASSERT_EQ(r.status, 0) << r.out;
    const auto rows = rows_of(out_file("cfd_sensor.out"));
    ASSERT_GE(rows.size(), 10u);
    // Frame 4 (t = 4e-4): the fixed sensor's row reads the values of its
    // cell (x = 0.60125: the centre of cell 241) that the result database
    // holds. The frame of a pass is written after the time advance, the
    // row of that time in the next pass after one more gas step: they
    // agree to that step's change (0.2 % of the density here, a steep
    // part of the contact).
    const Frame f = last_frame(4);
    const auto* rho = f.field("Density");
    const auto* p = f.field("Pressure");
    const auto* T = f.field("Temperature");
    const auto* v = f.field("Velocity");
    ASSERT_TRUE(rho && p && T && v);
    const std::vector<double>* fixed = nullptr;
    for (const auto& row : rows)
      if (row[1] == 1.0 && std::abs(row[0] - f.time) < 1e-5 * f.time) fixed = &row;
    ASSERT_TRUE(fixed) << "a row at the frame's time " << f.time;
    EXPECT_EQ((*fixed)[2], 0.60125);
    EXPECT_NEAR((*fixed)[5], v->values[3 * 240], 5e-3 * std::abs(v->values[3 * 240])) << "velocity";
    EXPECT_NEAR((*fixed)[9], p->values[240] - 1e5, 5e-3 * std::abs(p->values[240] - 1e5)) << "pressure over ambient";
    EXPECT_NEAR((*fixed)[10], rho->values[240], 5e-3 * rho->values[240]) << "gas density";
    EXPECT_EQ((*fixed)[11], 0.0) << "no explosive products";
    EXPECT_NEAR((*fixed)[12], T->values[240], 5e-3 * T->values[240]) << "temperature";
    // The carried sensor starts at the same point; once the shock has
    // passed it moves at the star velocity.
    const std::vector<double>* carried = nullptr;
    for (const auto& row : rows)
      if (row[1] == 2.0) carried = &row;
    ASSERT_TRUE(carried);
    const double x_end = 0.6 + exact.u * ((*carried)[0] - 0.1 / exact.shock_speed);
    EXPECT_NEAR((*carried)[2], x_end, 0.02 * (x_end - 0.6)) << "path of the carried sensor";
    EXPECT_NEAR((*carried)[5], exact.u, 0.02 * exact.u) << "its velocity";
    expect_in(out_file("cfd_sensor.out"), "#%carried");
  }
}

// The deck-function built-ins of the gas grid: vmax_cfd (the largest gas
// speed of the last gas step) and wflux_cfd (the energy carried out of the
// grid), tabulated by a user output beside cfd.out's columns.
TEST_F(GasGrid, GasBuiltinsOfDeckFunctionsReadTheGrid) {
  std::string deck = kSod;
  // A shorter tube whose end at x = 0.7 holds the ambient pressure, ten
  // times the low pressure: gas and energy come in through it.
  deck.replace(deck.find("1, 1, 1, 1, 1, 1"), 16, "1, 1, 1, 2, 1, 1");
  deck.replace(deck.find("1.0, 0.0025, 0.0025"), 19, "0.7, 0.0025, 0.0025");
  deck.insert(deck.find("*END"),
              "*FUNCTION\n14, 0, 0, 0, 0, 0\nvmax_cfd\n*FUNCTION\n15, 0, 0, 0, 0, 0\nwflux_cfd\n"
              "*OUTPUT_USER\n\"gas\"\n7, t, 0, 2\nvmax, 14, 0\nwflux, 15, 0\n");
  {
    const RunResult r = run(kRoutes[0], deck);
    ASSERT_EQ(r.status, 0) << r.out;
    const auto user = rows_of(out_file("gas_7.out"));
    const auto series = rows_of(out_file("cfd.out"));
    ASSERT_EQ(user.size(), series.size());
    ASSERT_GT(series.size(), 10u);
    for (size_t k = 1; k < series.size(); ++k) {
      EXPECT_NEAR(user[k][1], series[k][11], 1e-4 * series[k][11]) << "vmax_cfd at t = " << series[k][0];
      EXPECT_NEAR(user[k][2], series[k][6], 1e-4 * std::abs(series[k][6]) + 1e-9) << "wflux_cfd at t = " << series[k][0];
    }
    EXPECT_GT(series.back()[11], 250.0) << "the gas moves";
    EXPECT_LT(series.back()[6], -1.0) << "energy came in through the open end";
  }
}

// ------------------------------------------------------------- at rest

TEST_F(GasGrid, GasAtRestInAClosedBoxStaysAtRest) {
  const std::string deck =
      "*UNIT_SYSTEM\nSI\n*TIME\n2.0e-3\n*OUTPUT\n1.0e-3, 1.0e-4, 0, 0\n"
      "*CFD_DOMAIN\n1, 1\n0, 0, 0.1, 1, 0, 0, 0, 0\n0.0, 0.0, 0.0, 1.0, 0.7, 0.5, 0\n1, 1, 1, 1, 1, 1\n0, 0, 0\n*END\n";
  const RunResult r = run(kRoutes[0], deck);
  ASSERT_EQ(r.status, 0) << r.out;
  const Frame f = last_frame();
  const auto* v = f.field("Velocity");
  const auto* rho = f.field("Density");
  const auto* p = f.field("Pressure");
  const auto* T = f.field("Temperature");
  ASSERT_TRUE(v && rho && p && T);
  EXPECT_EQ(rho->cells[0] * rho->cells[1] * rho->cells[2], 10 * 7 * 5);
  for (float x : v->values) ASSERT_EQ(x, 0.0f) << "velocity of a gas at rest";
  for (float x : rho->values) ASSERT_EQ(x, 1.2f);
  for (float x : p->values) ASSERT_EQ(x, 1e5f);
  // Air at rest: T = 2.5 p / (Cv rho).
  EXPECT_NEAR(T->values[0], 2.5e5 / (711.14 * 1.2), 1e-3);
  const auto series = rows_of(out_file("cfd.out"));
  ASSERT_GT(series.size(), 15u);
  for (const auto& row : series) {
    EXPECT_EQ(row[2], 2.5e5 * 0.35) << "internal energy at t = " << row[0];
    EXPECT_EQ(row[3], 0.0) << "kinetic energy";
    EXPECT_EQ(row[12], 1.2 * 0.35) << "mass";
    for (int c = 7; c <= 9; ++c) EXPECT_EQ(row[c], 0.0) << "momentum";
  }
  // The total energy of energy.out is the gas energy and does not move.
  const auto energy = rows_of(out_file("energy.out"));
  for (const auto& row : energy) EXPECT_NEAR(row.back(), 2.5e5 * 0.35, 1.0) << "energy balance";
}

// --------------------------------------------------------------- vent

// A box of gas at twice the ambient pressure (1.0 x 0.7 x 0.5, 0.1 cells)
// with rigid walls except one face held at the ambient pressure, through
// which the gas vents.
std::string vent_deck(const std::string& codes) {
  return "*UNIT_SYSTEM\nSI\n*TIME\n4.0e-3\n*OUTPUT\n1.0e-3, 1.0e-4, 0, 0\n*GEOMETRY_BOX\n1\n-1, -1, -1, 2, 2, 2\n"
         "*CFD_DOMAIN\n1, 1\n0, 0, 0.1, 1, 0, 0, 0, 0\n0.0, 0.0, 0.0, 1.0, 0.7, 0.5, 0\n" +
         codes + "\n0, 0, 0\n*CFD_GAS\n1\nUSER, 1, 0\n2.4, 1.4, 5.0e5, 0, 0\n*END\n";
}

// The energy the gas carries out through the fixed-pressure face (its
// internal and kinetic energy and the work against the pressure at the
// face) is booked as the grid's boundary flux: the balance of energy.out
// holds to 1e-5 of the box's energy while a third of the gas leaves, and
// the flux equals what the box lost, summed cell by cell from the result
// fields (internal energy from the temperature, whose heat capacity the
// first frame of gas at rest gives, plus the kinetic energy).
TEST_F(GasGrid, GasVentingThroughAFixedPressureFaceBooksWhatItCarriesOut) {
  const double E0 = 5.0e5 * 0.35, V = 1e-3;
  struct Case {
    const char* label;
    std::string codes;
  };
  const Case cases[] = {{"high x open", "1, 1, 1, 2, 1, 1"}, {"low y open", "1, 2, 1, 1, 1, 1"}};
  for (const Route& route : kRoutes)
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(route.label) + ", " + c.label);
      const RunResult r = run(route, vent_deck(c.codes));
      ASSERT_EQ(r.status, 0) << r.out;
      const auto energy = rows_of(out_file("energy.out"));
      const auto series = rows_of(out_file("cfd.out"));
      ASSERT_GT(energy.size(), 30u);
      for (const auto& row : energy) EXPECT_NEAR(row.back(), E0, 1e-5 * E0) << "energy balance at t = " << row[0];
      const auto& last = series.back();
      EXPECT_LT(last[12], 0.7 * 2.4 * 0.35) << "a third of the gas has left";
      const double flux = last[6];
      EXPECT_GT(flux, 0.3 * E0);
      // The box's energy from the fields of the first and last frames.
      const Frame f0 = last_frame(0), f = last_frame();
      const auto* T0 = f0.field("Temperature");
      const auto* rho = f.field("Density");
      const auto* T = f.field("Temperature");
      const auto* v = f.field("Velocity");
      ASSERT_TRUE(T0 && rho && T && v);
      ASSERT_EQ(rho->values.size(), 350u);
      const double cv = 5.0e5 / (2.4 * T0->values[0]);
      double ie = 0.0, ke = 0.0;
      for (size_t k = 0; k < 350; ++k) {
        const double s2 = double(v->values[3 * k]) * v->values[3 * k] + double(v->values[3 * k + 1]) * v->values[3 * k + 1] +
                          double(v->values[3 * k + 2]) * v->values[3 * k + 2];
        ie += cv * rho->values[k] * T->values[k] * V;
        ke += 0.5 * rho->values[k] * s2 * V;
      }
      EXPECT_GT(ke, 1e3) << "the gas is moving";
      EXPECT_NEAR(flux, E0 - ie - ke, 2e-3 * flux) << "booked flux against what the box lost";
    }
  // The flux is the same on 1 and 8 workers of the engine, bit for bit.
  write("vent.k", vent_deck(cases[0].codes));
  for (const char* folder : {"one", "eight"}) fs::create_directories(dir_ / folder);
  setenv("KORVANE_GPU_EMULATION", "threads=1", 1);
  RunResult r = run_korvane("--gpu 0 -i ../vent.k -o .", (dir_ / "one").string());
  ASSERT_EQ(r.status, 0) << r.out;
  setenv("KORVANE_GPU_EMULATION", "threads=8", 1);
  r = run_korvane("--gpu 0 -i ../vent.k -o .", (dir_ / "eight").string());
  unsetenv("KORVANE_GPU_EMULATION");
  ASSERT_EQ(r.status, 0) << r.out;
  for (const char* f : {"cfd.out", "energy.out"})
    EXPECT_TRUE(read_file_text((dir_ / "one" / f).string()) == read_file_text((dir_ / "eight" / f).string()))
        << f << ": 1 and 8 workers differ";
}

// --------------------------------------------------------------- plate

// A box of gas at twice the ambient pressure whose wall at x = 0.8 is a
// steel plate 0.1 thick (2 x 2 hexahedra over 0.5 x 0.5), with air at the
// ambient pressure beyond it.
std::string plate_deck(const std::string& output = "2.0e-4, 1.0e-4, 0, 0") {
  std::ostringstream d;
  d << "*UNIT_SYSTEM\nSI\n*TIME\n2.0e-3\n*OUTPUT\n" << output << "\n*NODE\n";
  int id = 0;
  for (int k = 0; k < 3; ++k)
    for (int j = 0; j < 3; ++j)
      for (int i = 0; i < 2; ++i) d << ++id << ", " << 0.8 + 0.1 * i << ", " << 0.25 * j << ", " << 0.25 * k << "\n";
  auto node = [](int i, int j, int k) { return 1 + i + 2 * j + 6 * k; };
  d << "*ELEMENT_SOLID\n";
  int e = 0;
  for (int k = 0; k < 2; ++k)
    for (int j = 0; j < 2; ++j)
      d << ++e << ", 1, " << node(0, j, k) << ", " << node(1, j, k) << ", " << node(1, j + 1, k) << ", "
        << node(0, j + 1, k) << ", " << node(0, j, k + 1) << ", " << node(1, j, k + 1) << ", " << node(1, j + 1, k + 1)
        << ", " << node(0, j + 1, k + 1) << "\n";
  d << "*MAT_ELASTIC\n1, 7800.0, 210.0e9, 0.3\n*PART\n\"plate\"\n1, 1\n*GEOMETRY_BOX\n1\n-1, -1, -1, 0.8, 1, 1\n"
       "*CFD_DOMAIN\n1, 2\nP, 1, 0.05, 1, 5, 0, 0, 0\n0.0, 0.0, 0.0, 1.0, 0.5, 0.5, 0\n1, 1, 1, 1, 1, 1\n0, 0, 0\n"
       "*CFD_GAS\n1\nUSER, 1, 0\n2.4, 1.4, 5.0e5, 0, 0\n*END\n";
  return d.str();
}

TEST_F(GasGrid, PlateWallTakesTheImpulseOfThePressureDifference) {
  const double area = 0.25, mass = 7800.0 * 0.1 * area, dp = 1e5;
  for (const Route& route : kRoutes) {
    SCOPED_TRACE(route.label);
    const RunResult r = run(route, plate_deck());
    ASSERT_EQ(r.status, 0) << r.out;
    const auto contact = rows_of(out_file("cfd_contact.out"));
    const auto parts = rows_of(out_file("part.out"));
    std::vector<std::vector<double>> plate;
    for (const auto& row : parts)
      if (row[1] == 1.0) plate.push_back(row);
    ASSERT_GT(contact.size(), 8u);
    ASSERT_EQ(plate.size(), contact.size());
    // The force of the pressure difference on the plate's face.
    EXPECT_NEAR(contact[3][2], dp * area, 0.005 * dp * area) << "gas force on the plate";
    // Early acceleration: the slope of the plate's velocity once the steps
    // have settled, against (p0 - p_amb) A / m.
    const double a = (plate[5][12] - plate[3][12]) / (plate[5][0] - plate[3][0]);
    EXPECT_NEAR(a, dp * area / mass, 0.005 * dp * area / mass) << "acceleration";
    // The plate's momentum against the impulse the grid reports for it.
    const double impulse = contact.back()[5], momentum = plate.back()[15];
    ASSERT_GT(impulse, 40.0);
    EXPECT_NEAR(momentum, impulse, 0.01 * impulse) << "momentum of the plate";
    // The work the gas did on the plate is its kinetic energy, and the gas
    // gave it up: the balance of energy.out holds within 5 % of that work.
    const double work = contact.back()[8], ke = plate.back()[6];
    EXPECT_NEAR(ke, work, 0.05 * work);
    const auto energy = rows_of(out_file("energy.out"));
    EXPECT_NEAR(energy.back().back(), energy.front().back(), 0.05 * work) << "energy balance";
  }
}

// The plate of the box, pushed by the gas, with and without geometry
// updates. Without them the cells do not follow the plate and the work of
// its face is all the gas gives up: it has to reach the gas from the energy
// buffers (it stayed there, and the balance drifted by all the plate's
// kinetic energy, 6.3 J). Either way the plate takes the work the grid
// reports, and every row of the balance holds within 10 % of it (0.2 J
// without updates, 0.4 J with them).
TEST_F(GasGrid, WorkOfTheFacesReachesTheGasWithAndWithoutGeometryUpdates) {
  const char* const intervals[] = {"0", "5"};
  for (const Route& route : kRoutes)
    for (const char* interval : intervals) {
      SCOPED_TRACE(std::string(route.label) + ", geometry interval " + interval);
      std::string deck = plate_deck();
      deck.replace(deck.find("P, 1, 0.05, 1, 5,"), 17, std::string("P, 1, 0.05, 1, ") + interval + ",");
      const RunResult r = run(route, deck);
      ASSERT_EQ(r.status, 0) << r.out;
      const auto contact = rows_of(out_file("cfd_contact.out"));
      const auto energy = rows_of(out_file("energy.out"));
      ASSERT_GT(energy.size(), 15u);
      const double work = contact.back()[8], ke = energy.back()[7];
      ASSERT_GT(work, 5.0);
      EXPECT_NEAR(ke, work, 0.05 * work) << "the plate's kinetic energy";
      for (const auto& row : energy)
        EXPECT_NEAR(row.back(), energy.front().back(), 0.1 * work) << "balance at t = " << row[0];
    }
}

// The plate of the box at 100 m/s towards the wall x = 1 of a box of air
// at rest: the last layer of cells before the wall closes at 0.55 ms with
// no open cell beside it, and its gas waits in the cells' buffers. It is
// still the grid's gas: cfd.out keeps the mass of the air, 1.2 x 0.9 x
// 0.25 = 0.27 kg, in every row, its internal energy does not fall by the
// layer's 9 kJ, and energy.out keeps its balance across the closure.
TEST_F(GasGrid, GasWaitingInCellsTheStructureClosedStaysInTheGridsTotals) {
  std::string deck = plate_deck("2.0e-4, 5.0e-5, 0, 0");
  deck.replace(deck.find("*TIME\n2.0e-3"), 12, "*TIME\n1.2e-3");
  deck.replace(deck.find("P, 1, 0.05, 1, 5,"), 17, "P, 1, 0.05, 1, 1,");
  deck.replace(deck.find("*CFD_GAS"), deck.find("*END") - deck.find("*CFD_GAS"), "*INITIAL_VELOCITY\nP, 1, 100.0, 0.0, 0.0\n");
  for (const Route& route : kRoutes) {
    SCOPED_TRACE(route.label);
    const RunResult r = run(route, deck);
    ASSERT_EQ(r.status, 0) << r.out;
    const auto series = rows_of(out_file("cfd.out"));
    const auto energy = rows_of(out_file("energy.out"));
    ASSERT_GT(series.size(), 20u);
    ASSERT_EQ(series.size(), energy.size());
    ASSERT_GT(series.back()[0], 1.1e-3) << "the plate has passed the last layer";
    for (size_t k = 0; k < series.size(); ++k) {
      EXPECT_NEAR(series[k][12], 0.27, 1e-4 * 0.27) << "gas mass at t = " << series[k][0];
      if (k == 0) continue;
      EXPECT_GT(series[k][2], 0.99 * series[k - 1][2]) << "internal energy at t = " << series[k][0];
      EXPECT_NEAR(energy[k].back(), energy[k - 1].back(), 500.0) << "balance step at t = " << energy[k][0];
    }
    EXPECT_NEAR(energy.back().back(), energy.front().back(), 2500.0) << "balance over the run";
  }
}

// The plate of the box at 100 m/s into a grid that runs on to x = 1.5,
// with air at rest: the layers of cells the plate covers in 2 ms are closed
// one by one and hand their gas to the open cells ahead. A fixed-pressure
// face at low x, far behind the plate, changes nothing ahead of it: the air
// the plate pushes, 1.2 x 0.6 x 0.25 = 0.18 kg, stays in the cells ahead in
// every frame and the balance of energy.out holds, as with a wall there.
// (Each closed layer carries 0.015 kg and some 3 kJ; thrown away, four
// layers would take 0.06 kg and 12 kJ out of the books.)
TEST_F(GasGrid, GasOfCellsThePlateClosesGoesAheadWhateverTheFaceBehindIt) {
  std::string deck = plate_deck("2.0e-4, 5.0e-5, 0, 0");
  deck.replace(deck.find("P, 1, 0.05, 1, 5,"), 17, "P, 1, 0.05, 1, 1,");
  deck.replace(deck.find("1.0, 0.5, 0.5, 0\n"), 4, "1.5,");
  deck.replace(deck.find("*CFD_GAS"), deck.find("*END") - deck.find("*CFD_GAS"), "*INITIAL_VELOCITY\nP, 1, 100.0, 0.0, 0.0\n");
  struct Case {
    const char* label;
    const char* codes;
  };
  const Case cases[] = {{"wall behind", "1, 1, 1, 1, 1, 1"}, {"fixed pressure behind", "2, 1, 1, 1, 1, 1"}};
  const double V = 0.05 * 0.05 * 0.05, ahead0 = 1.2 * 0.6 * 0.25;
  std::vector<std::vector<double>> ahead(2);
  for (const Route& route : kRoutes)
    for (int c = 0; c < 2; ++c) {
      SCOPED_TRACE(std::string(route.label) + ", " + cases[c].label);
      std::string d = deck;
      d.replace(d.find("1, 1, 1, 1, 1, 1"), 16, cases[c].codes);
      const RunResult r = run(route, d);
      ASSERT_EQ(r.status, 0) << r.out;
      const auto energy = rows_of(out_file("energy.out"));
      ASSERT_GT(energy.size(), 30u);
      ASSERT_GT(energy.back()[0], 1.95e-3);
      for (const auto& row : energy)
        EXPECT_NEAR(row.back(), energy.front().back(), 1500.0) << "balance at t = " << row[0];
      // The gas in the cells whose centre lies ahead of the plate's rear
      // face (the plate keeps 99.5 % of its speed), frame by frame.
      ahead[c].clear();
      for (int k = 1; k <= 9; ++k) {
        const Frame f = last_frame(k);
        const auto* rho = f.field("Density");
        ASSERT_TRUE(rho != nullptr);
        ASSERT_EQ(rho->values.size(), 30u * 10u * 10u);
        const double rear = 0.8 + 99.9 * f.time;
        double m = 0.0;
        for (size_t q = 0; q < rho->values.size(); ++q)
          if (0.05 * (double(q % 30) + 0.5) > rear) m += rho->values[q] * V;
        EXPECT_NEAR(m, ahead0, 2e-3 * ahead0) << "air ahead of the plate at t = " << f.time;
        ahead[c].push_back(m);
      }
    }
  for (size_t k = 0; k < ahead[0].size(); ++k)
    EXPECT_NEAR(ahead[1][k], ahead[0][k], 1e-4 * ahead0) << "frame " << k + 1;
}

TEST_F(GasGrid, OneAndEightWorkersGiveTheSameBitsAndAContinuedRunEqualsTheUninterruptedOne) {
  const std::string deck = plate_deck("5.0e-4, 1.0e-4, 1.0e-3, 0");
  write("deck.k", deck);
  for (const char* folder : {"one", "eight", "cont"}) fs::create_directories(dir_ / folder);
  setenv("KORVANE_GPU_EMULATION", "threads=1", 1);
  RunResult r = run_korvane("--gpu 0 -i ../deck.k -o .", (dir_ / "one").string());
  ASSERT_EQ(r.status, 0) << r.out;
  setenv("KORVANE_GPU_EMULATION", "threads=8", 1);
  r = run_korvane("--gpu 0 -i ../deck.k -o .", (dir_ / "eight").string());
  ASSERT_EQ(r.status, 0) << r.out;
  for (const char* f : {"korvane_database01.bin", "korvane_database01.dat"}) fs::copy_file(dir_ / "one" / f, dir_ / "cont" / f);
  write("cont.k", "*TIME\n2.0e-3\n*END\n");
  r = run_korvane("--gpu 0 -i ../cont.k -d korvane_database01.bin -o .", (dir_ / "cont").string());
  unsetenv("KORVANE_GPU_EMULATION");
  ASSERT_EQ(r.status, 0) << r.out;
  auto text = [&](const char* folder, const std::string& f) { return read_file_text((dir_ / folder / f).string()); };
  int compared = 0;
  for (const auto& e : fs::directory_iterator(dir_ / "one")) {
    const std::string n = e.path().filename().string();
    const bool series = n.size() > 4 && n.substr(n.size() - 4) == ".out" && n != "dt.out";
    const bool result = n.size() > 4 && n.substr(n.size() - 4) == ".zel";
    if (!series && !result) continue;
    // (The init file names the output folder.)
    if (n != "korvane.zel") {
      EXPECT_TRUE(text("one", n) == text("eight", n)) << n << ": 1 and 8 workers differ";
    }
    // The continued run writes the frames after the dump and appends to the
    // files its archive restored.
    if (fs::exists(dir_ / "cont" / n)) {
      EXPECT_TRUE(text("one", n) == text("cont", n)) << n << ": the continued run differs";
    }
    ++compared;
  }
  EXPECT_GE(compared, 8);
}

// The gas-map file written with the restart deck carries the gas state into
// a later run on the same grid: its first frame holds the state of the
// first run's frame at the restart time, cell by cell.
TEST_F(GasGrid, GasMapOfTheRestartDeckCarriesTheStateIntoALaterRun) {
  const RunResult r = run(kRoutes[0], plate_deck("5.0e-4, 1.0e-4, 1.0e-3, 0\n0, 0, P, 1"));
  ASSERT_EQ(r.status, 0) << r.out;
  ASSERT_TRUE(fs::exists(dir_ / "out" / "korvane_state_cfd01.bin")) << "gas-map file beside the restart deck";
  expect_in(out_file("korvane_state01.k"), "*NODE");
  const auto first = zel_reader::read((dir_ / "out" / "korvane_0002.zel").string(), false);
  fs::copy_file(dir_ / "out" / "korvane_state_cfd01.bin", dir_ / "map.bin");
  const std::string later =
      "*UNIT_SYSTEM\nSI\n*TIME\n1.0e-5\n*OUTPUT\n1.0e-5, 1.0e-5, 0, 0\n*INCLUDE_BINARY\nmap.bin\n"
      "*CFD_DOMAIN\n1, 2\n0, 0, 0.05, 1, 5, 0, 0, 0\n0.0, 0.0, 0.0, 1.0, 0.5, 0.5, 0\n1, 1, 1, 1, 1, 1\n0, 0, 0\n*END\n";
  for (const Route& route : kRoutes) {
    SCOPED_TRACE(route.label);
    const RunResult r2 = run(route, later);
    ASSERT_EQ(r2.status, 0) << r2.out;
    const auto start = zel_reader::read((dir_ / "out" / "korvane_0000.zel").string(), false);
    int compared = 0;
    for (const auto& c : first.chunks) {
      if (c.tag != 1062 && c.tag != 1068) continue;
      const auto a = zel_reader::gas_field(c);
      for (const auto& d : start.chunks) {
        if (d.tag != c.tag || zel_reader::gas_field(d).name != a.name) continue;
        EXPECT_TRUE(zel_reader::gas_field(d).values == a.values) << a.name << " differs after the mapping";
        ++compared;
      }
    }
    EXPECT_EQ(compared, 5) << "velocity, pressure, explosive, density, temperature";
  }
}

// ---------------------------------------------------------- detonation

// A TNT ball of radius 0.2 in air, detonated at its centre at time 0 (by
// distance, or along paths), in a grid of 0.05 cells; the run ends before
// the front has left the central cells.
std::string charge_deck(int path, double end) {
  std::ostringstream d;
  d << "*UNIT_SYSTEM\nSI\n*TIME\n" << end << "\n*OUTPUT\n" << end << ", " << end / 4 << ", 0, 0\n"
    << "*GEOMETRY_SPHERE\n1\n0.5, 0.5, 0.5, 0.2\n"
       "*CFD_DOMAIN\n1, 1\n0, 0, 0.05, 1, 0, 0, 0, 0\n0.0, 0.0, 0.0, 1.0, 1.0, 1.0, 0\n1, 1, 1, 1, 1, 1\n0, 0, 0\n"
       "*CFD_HE\n1\nTNT, 1, 0\n0, 0, 0, 0, 0, 0, 0, 0\n0, 0, 0\n"
       "*CFD_DETONATION\n1\n0.5, 0.5, 0.5, 0.0, 0.0, "
    << path << ", 0, 0\n0\n*END\n";
  return d.str();
}

TEST_F(GasGrid, CellsOfAChargeDetonateAtDistanceOverDetonationSpeed) {
  const double D = 6930.0;
  for (int path : {0, 1}) {
    SCOPED_TRACE(path == 1 ? "path" : "straight distance");
    const RunResult r = run(kRoutes[path], charge_deck(path, 1.0e-6));
    ASSERT_EQ(r.status, 0) << r.out;
    db_release_all();
    reset_global_blocks();
    db_startup();
    read_dump_file((dir_ / "out" / "korvane_database01.bin").string());
    const auto tdet = db_segment(ip_cfd_tdet), eta = db_segment(ip_cfd_eta);
    ASSERT_EQ(tdet.count, 8000);
    int charged = 0, edge = 0;
    for (int k = 1; k <= 20; ++k)
      for (int j = 1; j <= 20; ++j)
        for (int i = 1; i <= 20; ++i) {
          const int64_t c = i + 20 * (j - 1) + 400 * (k - 1);
          const double x = 0.05 * (i - 0.5) - 0.5, y = 0.05 * (j - 0.5) - 0.5, z = 0.05 * (k - 0.5) - 0.5;
          const double d = std::sqrt(x * x + y * y + z * z);
          if (eta(c) > 0.1f) {
            ++charged;
            if (path == 0)
              EXPECT_NEAR(tdet(c), d / D, 1e-5 * d / D) << "cell " << i << ", " << j << ", " << k;
            else
              EXPECT_TRUE(tdet(c) >= d / D * (1.0 - 1e-6) && tdet(c) <= (d + 0.05) / D)
                  << "cell " << i << ", " << j << ", " << k << ": " << tdet(c) << " for " << d / D;
          } else if (eta(c) < 1e-3f && tdet(c) > 0.0f) {
            ++edge;  // a cell next to the charge takes a neighbour's time
          }
        }
    EXPECT_GT(charged, 200);
    EXPECT_GT(edge, 50);
  }
}

TEST_F(GasGrid, ChargeReleasesItsEnergyAsTheFrontPasses) {
  // The front crosses the ball in 0.2 / D = 29 us; by 40 us every cell of the
  // charge has released its energy: the undetonated energy falls from e0 V
  // to zero and reappears as internal and kinetic energy of the gas.
  const RunResult r = run(kRoutes[0], charge_deck(0, 4.0e-5));
  ASSERT_EQ(r.status, 0) << r.out;
  const auto series = rows_of(out_file("cfd.out"));
  ASSERT_GT(series.size(), 3u);
  const std::string info = out_file("korvane.info");
  const size_t at = info.find("  Internal energy", info.find("[ CFD SUB-DOMAINS ]"));
  ASSERT_NE(at, std::string::npos) << info;
  const double reported = std::stod(info.substr(at + 30, 20));
  EXPECT_NEAR(series.front()[4], reported, 1e-4 * reported) << "undetonated energy at the start";
  EXPECT_LT(series.back()[4], 1e-3 * reported) << "undetonated energy at the end";
  const double before = series.front()[2] + series.front()[3] + series.front()[4];
  const double after = series.back()[2] + series.back()[3] + series.back()[4];
  EXPECT_NEAR(after, before, 0.05 * before) << "the released energy stays in the gas";
  expect_in(info, "[ CFD DETONATION POINTS ]");
}

// ---------------------------------------------------------- refusals

// A detonation time before the start lights the whole charge at set-up:
// its energy is in the gas from the first row and no longer undetonated
// (it was counted twice, the balance starting at twice the charge's
// energy). The first row holds the air's energy plus the charge's e0 V, as
// the undetonated energy of the same charge lit at time 0 reports it, and
// in both runs the gas keeps it within 5 %.
TEST_F(GasGrid, ChargeLitBeforeTheStartHoldsItsEnergyOnce) {
  auto lit = [](double t) {
    std::string d = charge_deck(0, 2.0e-5);
    const std::string from = "0.5, 0.5, 0.5, 0.0, 0.0,";
    d.replace(d.find(from), from.size(), "0.5, 0.5, 0.5, " + std::to_string(t) + ", 0.0,");
    return d;
  };
  for (const Route& route : kRoutes) {
    SCOPED_TRACE(route.label);
    RunResult r = run(route, lit(0.0));
    ASSERT_EQ(r.status, 0) << r.out;
    const auto later = rows_of(out_file("cfd.out"));
    const auto later_energy = rows_of(out_file("energy.out"));
    r = run(route, lit(-1.0));
    ASSERT_EQ(r.status, 0) << r.out;
    const auto series = rows_of(out_file("cfd.out"));
    const auto energy = rows_of(out_file("energy.out"));
    ASSERT_GT(series.size(), 3u);
    const double charge = later.front()[4], air = later.front()[2];
    ASSERT_GT(charge, 1e8);
    EXPECT_LT(series.front()[4], 1e-6 * charge) << "undetonated energy of a lit charge";
    EXPECT_NEAR(series.front()[2], air + charge, 1e-3 * charge) << "internal energy at the start";
    EXPECT_NEAR(energy.front().back(), later_energy.front().back(), 1e-3 * charge) << "the balance's energy";
    for (const auto& row : series)
      EXPECT_NEAR(row[2] + row[3] + row[4], air + charge, 0.05 * charge) << "gas energy at t = " << row[0];
  }
}

TEST_F(GasGrid, WithoutGpuAccelerationTheGridStopsWithItsMessage) {
  for (const Route& route : kRoutes) {
    SCOPED_TRACE(route.label);
    const RunResult r = run(route, kSod, "");
    EXPECT_EQ(r.status, 1);
    expect_in(r.out, "Please activate GPU acceleration");
    expect_in(r.out, "Error in command *CFD_DOMAIN");
  }
}

TEST_F(GasGrid, FaultyCommandsStopAtTheirField) {
  struct Case {
    const char* name;
    std::string from, to;  // a text of the Sod deck replaced
    const char* command;
    int line, field;
    const char* message;
  };
  const std::string domain2 = "0, 0, 0.0025, 1, 0, 0, 0, 0";
  const Case cases[] = {
      {"cell size", domain2, "0, 0, 0.0, 1, 0, 0, 0, 0", "CFD_DOMAIN", 3, 3, "Invalid cell size"},
      {"too many cells", domain2, "0, 0, 0.000000999, 1, 0, 0, 0, 0", "CFD_DOMAIN", 3, 3, "Too many CFD cells"},
      {"deactivation function", "1, 1, 1, 1, 1, 1\n0, 0, 0", "1, 1, 1, 1, 1, 1\nfcn(77), 0, 0", "CFD_DOMAIN", 6, 1,
       "Invalid function ID"},
      {"gas type", "USER, 1, 0", "0, 1, 0", "CFD_GAS", 2, 1, "Invalid gas type"},
      {"gas gamma", "1.0, 1.4, 2.5e5, 0, 0", "1.0, 0.4, 2.5e5, 0, 0", "CFD_GAS", 3, 2, "Invalid value"},
      {"gas geometry", "USER, 2, 0", "USER, 9, 0", "CFD_GAS", 2, 2, "Invalid geometry ID"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string deck = kSod;
    const size_t at = deck.find(c.from);
    ASSERT_NE(at, std::string::npos);
    deck.replace(at, c.from.size(), c.to);
    const size_t keyword = deck.rfind(std::string("*") + c.command + "\n", at);
    const long line = std::count(deck.begin(), deck.begin() + static_cast<long>(keyword), '\n') + 1 + c.line;
    for (const Route& route : kRoutes) {
      SCOPED_TRACE(route.label);
      const RunResult r = run(route, deck);
      EXPECT_EQ(r.status, 1) << r.out;
      expect_in(r.out, std::string("Error in command *") + c.command + " at line " + std::to_string(line) + "," +
                           std::to_string(c.field));
      expect_in(r.out, c.message);
    }
  }
  // Explosives: a code of 0, a material that does not exist, one of
  // another model; a path from a point outside the charge.
  const std::string charge = charge_deck(1, 1.0e-6);
  const Case explosive[] = {
      {"explosive type", "TNT, 1, 0", "0, 1, 0", "CFD_HE", 2, 1, "Invalid high explosive type"},
      {"explosive material", "TNT, 1, 0", "7, 1, 0", "CFD_HE", 2, 1, "Invalid material ID"},
      {"seed outside", "0.5, 0.5, 0.5, 0.0, 0.0, 1", "-0.5, -0.5, -0.5, 0.0, 0.0, 1", "CFD_DETONATION", 0, 0,
       "Detonation point outside explosive material"},
  };
  for (const Case& c : explosive) {
    SCOPED_TRACE(c.name);
    std::string deck = charge;
    const size_t at = deck.find(c.from);
    ASSERT_NE(at, std::string::npos);
    deck.replace(at, c.from.size(), c.to);
    for (const Route& route : kRoutes) {
      SCOPED_TRACE(route.label);
      const RunResult r = run(route, deck);
      EXPECT_EQ(r.status, 1) << r.out;
      expect_in(r.out, std::string("Error in command *") + c.command);
      expect_in(r.out, c.message);
    }
  }
}

TEST_F(GasGrid, SetUpReportsTheGridAndItsSubDomains) {
  const RunResult r = run(kRoutes[1], kSod);
  ASSERT_EQ(r.status, 0) << r.out;
  const std::string info = out_file("korvane.info");
  for (const char* line : {"[ CFD DOMAIN ]", "  TITLE                       tube", "  Advection scheme            2nd order",
                           "  Cells in x-direction        400", "  Cells in y-direction        1",
                           "  Geometry update interval    never", "  bc                          1 1 1 1 1 1",
                           "[ CFD SUB-DOMAINS ]", "  Material type               gas", "  Geometry ID                 2"})
    expect_in(info, line);
  // Half the tube at 1 kg/m^3: volume and mass of the first sub-domain.
  const size_t at = info.find("  Mass", info.find("[ CFD SUB-DOMAINS ]"));
  ASSERT_NE(at, std::string::npos);
  EXPECT_NEAR(std::stod(info.substr(at + 30, 20)), 0.5 * 0.0025 * 0.0025, 1e-9);
  const std::string series = out_file("cfd.out");
  expect_in(series, "#    time    |   dt_cfd   |     Wi     |     Wk     |     Wc     |");
}

}  // namespace
