// End-to-end: what changes the gas grid from outside the flow, run by the
// program on the GPU path (host back end): a one-dimensional blast solution
// mapped onto the grid at set-up (*CFD_BLAST_1D_MAPPING), regions of cells
// held at a state (*CFD_STATE) or fed with mass and energy (*CFD_SOURCE),
// against the closed forms of their rules and the energy balance, and the
// refusals of faulty commands.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/deck_run.h"
#include "tests/zel_output/zel_reader.h"

namespace fs = std::filesystem;

namespace {

std::vector<std::vector<double>> rows_of(const std::string& text) {
  std::vector<std::vector<double>> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#' || line[0] == '*' || line[0] == '"') continue;
    for (char& c : line)
      if (c == ',') c = ' ';
    std::istringstream l(line);
    std::vector<double> row;
    double v;
    while (l >> v) row.push_back(v);
    if (!row.empty()) out.push_back(row);
  }
  return out;
}

// The value after a label of the run report (30-character labels).
double reported(const std::string& info, const std::string& label, size_t from = 0) {
  const size_t at = info.find(label, from);
  if (at == std::string::npos) return NAN;
  return std::stod(info.substr(info.find_first_not_of(' ', at + label.size())));
}

class GasRegions : public DeckRunTest {
 protected:
  RunResult run(const Route& route, const std::string& deck) const { return run_deck(route, deck, "", "--gpu 0"); }
  // The gas field of frame k.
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

// ------------------------------------------------------- blast mapping

// A table of four rows 0.1 apart from the radius 0.1 (density, radial
// velocity, total energy per volume, products fraction), mapped around the
// point (0.5, 0.5, 0.5) that the include transform makes of the origin.
const char* const kTable =
    "*CFD_BLAST_1D_MAPPING\n\"table\"\n7\n"
    "1630.0, 3.712e11, 3.231e9, 4.15, 0.95, 0.3, 7.0e9, 0\n0.4, 0, 0\n"
    "0.1, 40.0, 100.0, 2.0e7, 1.0\n0.2, 20.0, 200.0, 1.6e7, 0.5\n"
    "0.3, 10.0, 300.0, 1.2e7, 0.25\n0.4, 5.0, 400.0, 8.0e6, 0.0\n";

std::string grid_deck(const std::string& include, double h, double half, double end) {
  std::ostringstream d;
  d << "*UNIT_SYSTEM\nSI\n*TIME\n" << end << "\n*OUTPUT\n" << end << ", " << end << ", 0, 0\n" << include
    << "*CFD_DOMAIN\n1, 2\n0, 0, " << h << ", 1, 0, 0, 0, 0\n" << -half + 0.5 << ", " << -half + 0.5 << ", "
    << -half + 0.5 << ", " << half + 0.5 << ", " << half + 0.5 << ", " << half + 0.5
    << ", 0\n1, 1, 1, 1, 1, 1\n0, 0, 0\n*END\n";
  return d.str();
}

const char* const kShifted = "*INCLUDE\ntable.k\n0, 0, 0, 0, 0, 0, 0, 0\n0, 0, 0, 0.5, 0.5, 0.5\n1, 0, 0, 0, 1, 0, 0\n";

// Each cell within the table's radii takes the row its radius falls in
// (rows taken as equally spaced), the velocity pointing away from the
// centre, the internal energy E - rho u^2/2, the pressure factor mixed by
// the products fraction; cells beyond the last radius keep the air.
TEST_F(GasRegions, BlastTableMapsEachCellToTheRowAtItsRadius) {
  write("table.k", kTable);
  const double h = 0.05;
  for (const Route& route : kRoutes) {
    SCOPED_TRACE(route.label);
    const RunResult r = run(route, grid_deck(kShifted, h, 0.5, 1.0e-7));
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out.find("Warning"), std::string::npos) << r.out;
    const std::string info = out_file("korvane.info");
    expect_in(info, "[ CFD BLAST 1D MAPPING ]");
    expect_in(info, "  center coordinate");
    EXPECT_EQ(reported(info, "  number of cells"), 4.0);
    const auto rho = field(0, "Density"), p = field(0, "Pressure"), v = field(0, "Velocity");
    const auto eta = field(0, "Explosive");
    ASSERT_EQ(rho.cells[0], 20);
    const double rows[4][5] = {{0.1, 40, 100, 2.0e7, 1.0}, {0.2, 20, 200, 1.6e7, 0.5},
                               {0.3, 10, 300, 1.2e7, 0.25}, {0.4, 5, 400, 8.0e6, 0.0}};
    int mapped = 0, air = 0;
    double K3 = 0.0, I3 = 0.0;
    for (int k = 0; k < 20; ++k)
      for (int j = 0; j < 20; ++j)
        for (int i = 0; i < 20; ++i) {
          const size_t c = i + 20 * (j + 20 * k);
          const double d[3] = {(i + 0.5) * h - 0.5, (j + 0.5) * h - 0.5, (k + 0.5) * h - 0.5};
          const double rc = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
          if (rc < 0.1 - 1e-6 || rc > 0.4 + 1e-6) {
            // Away from the band's edges the cell keeps the ambient air.
            if (rc < 0.1 - 1e-3 || rc > 0.4 + 1e-3) {
              EXPECT_NEAR(rho.values[c], 1.2, 1e-6) << "cell " << c;
              ++air;
            }
            continue;
          }
          if (std::abs(4.0 * (rc - 0.1) / 0.3 - std::round(4.0 * (rc - 0.1) / 0.3)) < 1e-4) continue;
          const int row = std::min(4, static_cast<int>(4.0 * (rc - 0.1) / 0.3) + 1) - 1;
          const double* w = rows[row];
          EXPECT_NEAR(rho.values[c], w[1], 1e-5 * w[1]) << "density of cell " << c;
          EXPECT_NEAR(eta.values[c], w[4], 1e-6) << "products fraction";
          for (int a = 0; a < 3; ++a)
            EXPECT_NEAR(v.values[3 * c + a], w[2] * d[a] / rc, 1e-4 * w[2]) << "radial velocity";
          const double e = w[3] - 0.5 * w[1] * w[2] * w[2];
          if (w[4] == 0.0) {
            EXPECT_NEAR(p.values[c], 0.4 * e, 1e-5 * e) << "pressure of air";
          }
          K3 += 0.5 * w[1] * w[2] * w[2], I3 += e;
          ++mapped;
        }
    ASSERT_GT(mapped, 1000);
    ASSERT_GT(air, 4000);
    // The report's grid energies are those of the mapped cells (the cells on
    // a row boundary left out of the check above are few).
    const double V = h * h * h;
    EXPECT_NEAR(reported(info, "  Kinetic energy (3D)"), K3 * V, 0.02 * K3 * V);
    EXPECT_NEAR(reported(info, "  Internal energy (3D)"), I3 * V, 0.02 * I3 * V);
  }
}

// The round trip of a blast: a one-dimensional run writes its final state
// as a mapping deck; a later run maps it onto a grid. The energies reaching
// the grid are the table's, the gas holds them at the first row of cfd.out,
// no afterburn energy is held apart for the detonated products, and the run
// keeps its balance.
TEST_F(GasRegions, OneDimensionalBlastCarriedOntoTheGridKeepsItsEnergies) {
  const std::string first =
      "*UNIT_SYSTEM\nSI\n*TIME\n1.0e-3\n"
      "*CFD_GAS\n1\nUSER, 0, 0\n1.2, 1.4, 10.0, 711.14, 0.0\n*CFD_HE\n2\nTNT, 0, 0\n0, 0, 0, 0, 0, 0, 0, 0\n0, 0, 0\n"
      "*CFD_BLAST_1D\n1, 0, 1, 2\n0.01, 0.0, 0.45, 0.35, 450, 2\n0.0, 0.0, 0.0, 0, 0.5\n*END\n";
  RunResult r = run(kRoutes[0], first);
  ASSERT_EQ(r.status, 0) << r.out;
  fs::copy_file(dir_ / "out" / "cfd_blast_1d_coid1_mapping.k", dir_ / "table.k", fs::copy_options::overwrite_existing);
  for (const Route& route : kRoutes) {
    SCOPED_TRACE(route.label);
    r = run(route, grid_deck(kShifted, 0.02, 0.5, 2.0e-5));
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out.find("Warning"), std::string::npos) << r.out;
    const std::string info = out_file("korvane.info");
    const double K1 = reported(info, "  Kinetic energy (1D)"), I1 = reported(info, "  Internal energy (1D)");
    const double K3 = reported(info, "  Kinetic energy (3D)"), I3 = reported(info, "  Internal energy (3D)");
    ASSERT_GT(K1, 1000.0);
    EXPECT_NEAR(K3, K1, 0.03 * K1) << "kinetic energy on the grid";
    EXPECT_NEAR(I3, I1, 0.03 * I1) << "internal energy on the grid";
    // The cells beyond the table keep the ambient air (2.5e5 J per m^3).
    const auto table = rows_of(read_file_text((dir_ / "table.k").string()));
    const double r1 = table[3][0], rN = table.back()[0], h = 0.02;
    int outside = 0;
    for (int i = 0; i < 50; ++i)
      for (int j = 0; j < 50; ++j)
        for (int k = 0; k < 50; ++k) {
          const double x = (i + 0.5) * h - 0.5, y = (j + 0.5) * h - 0.5, z = (k + 0.5) * h - 0.5;
          const double rc = std::sqrt(x * x + y * y + z * z);
          outside += rc < r1 || rc > rN ? 1 : 0;
        }
    const auto series = rows_of(out_file("cfd.out"));
    ASSERT_GE(series.size(), 2u);
    EXPECT_NEAR(series.front()[2] + series.front()[3], I3 + K3 + 2.5e5 * outside * h * h * h, 1e-3 * (I3 + K3))
        << "the grid's energy: the table's, and the ambient air beyond it";
    EXPECT_EQ(series.front()[5], 0.0) << "no afterburn energy held apart";
    // The gas scheme keeps the energy of a closed box to 1e-3.
    const auto energy = rows_of(out_file("energy.out"));
    EXPECT_NEAR(energy.back().back(), energy.front().back(), 1e-3 * energy.front().back()) << "energy balance";
  }
}

// ---------------------------------------------------- states and sources

// A closed box of air, 0.1 cells, with a sphere of radius 0.25 at its
// centre (cell centres inside: those within 0.25 of (0.5, 0.5, 0.5)).
std::string box_deck(const std::string& regions, double end, double dump = 0.0) {
  std::ostringstream d;
  d << "*UNIT_SYSTEM\nSI\n*TIME\n" << end << "\n*OUTPUT\n" << end / 10 << ", " << end / 10 << ", " << dump
    << ", 0\n"
    << "*CURVE\n1\n0, 2.0\n1, 2.0\n*CURVE\n2\n0, 5.0e5\n1, 5.0e5\n*CURVE\n3\n0, 1.0e5\n1, 1.0e5\n"
    << "*GEOMETRY_BOX\n4\n0.0, 0.0, 0.0, 0.3, 0.3, 0.3\n"
    << "*CFD_DOMAIN\n1, 2\n0, 0, 0.1, 1, 0, 0, 0, 0\n0.0, 0.0, 0.0, 1.0, 1.0, 1.0, 0\n1, 1, 1, 1, 1, 1\n0, 0, 0\n"
    << regions << "*END\n";
  return d.str();
}

int sphere_cells() {
  int n = 0;
  for (int i = 0; i < 10; ++i)
    for (int j = 0; j < 10; ++j)
      for (int k = 0; k < 10; ++k) {
        const double x = (i + 0.5) * 0.1 - 0.5, y = (j + 0.5) * 0.1 - 0.5, z = (k + 0.5) * 0.1 - 0.5;
        n += std::sqrt(x * x + y * y + z * z) <= 0.25 ? 1 : 0;
      }
  return n;
}

// A source feeding 2 kg/s and 1e5 W into the sphere: the grid's mass grows
// by 2 t and its energy by 1e5 t (the injected gas takes the cell's
// velocity and the kinetic share of its energy); the balance of energy.out
// counts the energy as handed to the grid.
TEST_F(GasRegions, SourceAddsItsMassAndEnergyRatesToTheGrid) {
  const double end = 2.0e-3;
  const std::string feed = "*CFD_SOURCE\n\"feed\"\n5\n0.5, 0.5, 0.5, 0.25, 711.14, 1.4, 1, 3\n0\n";
  const std::string deck = box_deck(feed, end);
  for (const Route& route : kRoutes) {
    SCOPED_TRACE(route.label);
    const RunResult r = run(route, deck);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out.find("Warning"), std::string::npos) << r.out;
    const std::string info = out_file("korvane.info");
    expect_in(info, "[ CFD SOURCE ]");
    EXPECT_EQ(reported(info, "  Number of cells", info.find("[ CFD SOURCE ]")), sphere_cells());
    const auto series = rows_of(out_file("cfd.out"));
    ASSERT_GE(series.size(), 5u);
    const double m0 = 1.2, e0 = 2.5e5;
    for (const auto& row : series) {
      // The mass (summed from the cells at the row) is fed up to the last
      // gas step, less than two gas steps (column 2) from the row's time;
      // the energies are the engine's sums of its step, before the last
      // feed.
      const double t = row[0], dt = row[1], fed = (row[12] - m0) / 2.0, fed_e = (row[2] + row[3] - e0) / 1.0e5;
      EXPECT_NEAR(fed, t, 2.0 * dt + 1e-3 * t) << "mass at t = " << t;
      EXPECT_LE(fed_e, fed + 1e-3 * t + 1e-9) << "energy at t = " << t;
      EXPECT_GE(fed_e, fed - 2.0 * dt - 1e-3 * t) << "energy at t = " << t;
    }
    EXPECT_GT(series.back()[0], 0.9 * end);
    const auto energy = rows_of(out_file("energy.out"));
    EXPECT_NEAR(energy.back().back(), energy.front().back(), 0.01 * 1.0e5 * end) << "energy balance";
  }
  // 1 and 8 worker threads of the engine give the same bits, and a run
  // continued from the dump half way (the source's last time and the energy
  // it handed travel in the store) equals the uninterrupted one.
  write("deck.k", box_deck(feed, end, end / 2));
  write("cont.k", "*TIME\n2.0e-3\n*END\n");
  for (const char* folder : {"one", "eight", "cont"}) fs::create_directories(dir_ / folder);
  setenv("KORVANE_GPU_EMULATION", "threads=1", 1);
  RunResult r = run_korvane("--gpu 0 -i ../deck.k -o .", (dir_ / "one").string());
  ASSERT_EQ(r.status, 0) << r.out;
  for (const char* f : {"korvane_database01.bin", "korvane_database01.dat"}) fs::copy_file(dir_ / "one" / f, dir_ / "cont" / f);
  r = run_korvane("--gpu 0 -i ../cont.k -d korvane_database01.bin -o .", (dir_ / "cont").string());
  ASSERT_EQ(r.status, 0) << r.out;
  setenv("KORVANE_GPU_EMULATION", "threads=8", 1);
  r = run_korvane("--gpu 0 -i ../deck.k -o .", (dir_ / "eight").string());
  unsetenv("KORVANE_GPU_EMULATION");
  ASSERT_EQ(r.status, 0) << r.out;
  for (const char* f : {"cfd.out", "energy.out"}) {
    const std::string one = read_file_text((dir_ / "one" / f).string());
    ASSERT_GT(one.size(), 1000u) << f;
    EXPECT_TRUE(one == read_file_text((dir_ / "eight" / f).string())) << f << ": 1 and 8 workers differ";
    EXPECT_TRUE(one == read_file_text((dir_ / "cont" / f).string())) << f << ": the continued run differs";
  }
}

// A state region (the corner box) held at density 2 and energy 5e5 per
// volume: at every frame its cells read that density and the pressure
// 0.4 x 5e5, whatever the flow did in between; the source listed first in
// the deck is reported after the state.
TEST_F(GasRegions, StateHoldsItsCellsAtTheCurvesValues) {
  const std::string deck = box_deck(
      "*CFD_SOURCE\n5\n0.5, 0.5, 0.5, 0.25, 0, 1.4, 1, 3\n0\n"
      "*CFD_STATE\n\"held\"\n6\n0, 0, 0, 0, 1000.0, 1.4, 1, 2\n4\n",
      1.0e-3);
  for (const Route& route : kRoutes) {
    SCOPED_TRACE(route.label);
    const RunResult r = run(route, deck);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out.find("Warning"), std::string::npos) << r.out;
    const std::string info = out_file("korvane.info");
    ASSERT_LT(info.find("[ CFD STATE ]"), info.find("[ CFD SOURCE ]")) << "states are reported first";
    EXPECT_EQ(reported(info, "  Number of cells", info.find("[ CFD STATE ]")), 27.0);
    for (int k : {5, 10}) {
      const auto rho = field(k, "Density"), p = field(k, "Pressure"), T = field(k, "Temperature");
      ASSERT_EQ(rho.values.size(), 1000u);
      for (int c : {0, 1, 2, 10, 22, 100, 222}) {
        EXPECT_FLOAT_EQ(rho.values[c], 2.0f) << "held density, frame " << k;
        EXPECT_FLOAT_EQ(p.values[c], 2.0e5f) << "held pressure";
        // The held gas has the state's heat capacity: T = e / (rho Cv).
        EXPECT_NEAR(T.values[c], 5.0e5 / (2.0 * 1000.0), 1e-3 * 250.0) << "held temperature";
      }
      EXPECT_NE(rho.values[333], 2.0f) << "a cell outside the corner";
    }
    // The state hands the corner 27 x (5e5 - 2.5e5) x 1e-3 J at once, and
    // again what flows out of it at every gas step: the gas energies of
    // energy.out grow by that, the balance keeps it but for the scheme's own
    // error at the edge the state keeps sharp (1 % of that energy).
    const auto energy = rows_of(out_file("energy.out"));
    const auto gas = [](const std::vector<double>& row) { return row[row.size() - 6] + row[row.size() - 5]; };
    const double handed = gas(energy.back()) - gas(energy.front());
    ASSERT_GT(handed, 27 * 2.5e5 * 1e-3);
    EXPECT_NEAR(energy.back().back(), energy.front().back(), 0.02 * handed) << "energy balance";
  }
}

// Faulty region commands and mappings stop at their field on both routes.
TEST_F(GasRegions, FaultyCommandsStopAtTheirField) {
  struct Case {
    const char* what;
    std::string deck;
    const char* message;
  };
  const Case cases[] = {
      {"undefined curve", box_deck("*CFD_SOURCE\n5\n0.5, 0.5, 0.5, 0.25, 0, 1.4, 9, 3\n0\n", 1e-4),
       "Invalid curve"},
      {"undefined geometry", box_deck("*CFD_STATE\n5\n0, 0, 0, 0, 0, 1.4, 1, 2\n8\n", 1e-4), "Invalid geometry"},
      {"gamma of 1", box_deck("*CFD_STATE\n5\n0, 0, 0, 0.2, 0, 1.0, 1, 2\n0\n", 1e-4), "(gamma) = 1.0; allowed: (1, 100]"},
      {"no grid", std::string("*UNIT_SYSTEM\nSI\n*TIME\n1e-4\n") + kTable + "*END\n", "no *CFD_DOMAIN"},
      {"source without grid",
       "*UNIT_SYSTEM\nSI\n*TIME\n1e-4\n*CURVE\n1\n0, 1\n1, 1\n*CFD_SOURCE\n5\n0, 0, 0, 0.2, 0, 1.4, 1, 1\n0\n*END\n",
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

}  // namespace
