// Particle domains through the program on both deck routes: gas, explosive,
// soil and smoothed particles placed in their sub-domains and around a
// structure, with their masses, packing, thermal velocities, detonation
// times and initial stresses; the particle chunks of the result database,
// the particle restart file, a continued run and a run importing the
// particles; faulty commands stop at their field.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/solver/particles/particle_files.h"
#include "tests/support/deck_run.h"

namespace fs = std::filesystem;

namespace {

using particle_files::read_frame;
using particle_files::read_state;
using particle_files::StateFile;

std::string head(double end_time, double dump_interval) {
  std::ostringstream d;
  d << "*UNIT_SYSTEM\nSI\n*TIME\n" << end_time << "\n*OUTPUT\n" << end_time << ", " << end_time << ", " << dump_interval
    << ", 0\n";
  return d.str();
}

// A block of n^3 linear hexahedra over [a, b]^3 in part 1 (elastic steel).
std::string block(int n, double a, double b) {
  std::ostringstream d;
  d.precision(17);
  auto node = [n](int i, int j, int k) { return 1 + i + (n + 1) * (j + (n + 1) * k); };
  d << "*NODE\n";
  for (int k = 0; k <= n; ++k)
    for (int j = 0; j <= n; ++j)
      for (int i = 0; i <= n; ++i)
        d << node(i, j, k) << ", " << a + (b - a) * i / n << ", " << a + (b - a) * j / n << ", " << a + (b - a) * k / n
          << "\n";
  d << "*ELEMENT_SOLID\n";
  int e = 0;
  for (int k = 0; k < n; ++k)
    for (int j = 0; j < n; ++j)
      for (int i = 0; i < n; ++i)
        d << ++e << ", 1, " << node(i, j, k) << ", " << node(i + 1, j, k) << ", " << node(i + 1, j + 1, k) << ", "
          << node(i, j + 1, k) << ", " << node(i, j, k + 1) << ", " << node(i + 1, j, k + 1) << ", "
          << node(i + 1, j + 1, k + 1) << ", " << node(i, j + 1, k + 1) << "\n";
  d << "*MAT_ELASTIC\n1, 7800.0, 210.0e9, 0.3\n*PART\n\"block\"\n1, 1\n";
  return d.str();
}

// *PARTICLE_DOMAIN over [0, L]^3: entity line, box, boundary codes, last line.
std::string domain(const std::string& entity, int total, double L) {
  std::ostringstream d;
  d << "*PARTICLE_DOMAIN\n" << entity << ", " << total << ", 0.0, 0.0, 0.0, 0.0, 0.0\n0.0, 0.0, 0.0, " << L << ", " << L
    << ", " << L << "\n0, 0, 0, 0, 0, 0\n0.0, 0, 0\n";
  return d.str();
}

// A sub-domain command: its keyword, title, id and N, then its three lines.
std::string sub(const std::string& keyword, const std::string& title, int id, int n, const std::string& line2,
                const std::string& line3 = "0, 0, 0, 0, 0, 0, 0, 0", const std::string& line4 = "0, 0, 0, 0, 0, 0, 0, 0") {
  return "*" + keyword + "\n\"" + title + "\"\n" + std::to_string(id) + ", " + std::to_string(n) + "\n" + line2 + "\n" +
         line3 + "\n" + line4 + "\n";
}

const char* const kBigBox = "*GEOMETRY_BOX\n5\n-1.0, -1.0, -1.0, 2.0, 2.0, 2.0\n";

class ParticleDomainRun : public DeckRunTest {
 protected:
  StateFile state(const std::string& name = "korvane_state_particle01.bin") const {
    return read_state((dir_ / "out" / name).string());
  }
  fs::path out(const std::string& name) const { return dir_ / "out" / name; }
};

double sum(const std::vector<float>& v) {
  double s = 0.0;
  for (float x : v) s += x;
  return s;
}

// A gas domain filling a box and one around a structure: at least 98 % of
// the sub-domain's N particles are placed, each of the n placed weighs
// rho V / n (V the box), so that the box's particles weigh rho V and those
// left around the structure rho times the fluid volume (the box less the
// structure) within 1 %, and no particle is left inside the structure's
// elements.
TEST_F(ParticleDomainRun, FillAroundAStructureKeepsTheFluidMass) {
  const int total = 20000, slots = static_cast<int>(1.02 * total) + 1;
  const std::string air = sub("PARTICLE_AIR", "air", 1, 0, "AIR, 5, 0, 0, 0, 0, 0, 0");
  struct Case {
    const char* name;
    std::string mesh, entity;
    double fluid;
  } cases[] = {{"box", "", "0, 0", 1.0}, {"around", block(4, 0.3, 0.7), "P, 1", 1.0 - 0.064}};
  for (const Case& c : cases)
    for (const Route& route : kRoutes) {
      SCOPED_TRACE(std::string(c.name) + ", " + route.label);
      const RunResult r = run_deck(route, head(1.0e-7, 1.0e-7) + c.mesh + domain(c.entity, total, 1.0) + kBigBox + air + "*END\n");
      ASSERT_EQ(r.status, 0) << r.out << r.err;
      const StateFile s = state();
      ASSERT_TRUE(s.ok);
      // The echo counts the particles the fill placed, before those in the
      // structure are taken out.
      const std::string info = out_file("korvane.info");
      const size_t at = info.find("Number of particles");
      ASSERT_NE(at, std::string::npos);
      const double placed = std::stod(info.substr(at + 19, 40));
      EXPECT_GE(placed, 0.98 * slots);
      EXPECT_LT(placed, slots);
      const double n = static_cast<double>(s.size()), mass = sum(s.mass);
      EXPECT_NEAR(mass / (1.2 * c.fluid), 1.0, c.fluid < 1.0 ? 0.01 : 1e-4) << "mass " << mass << " of " << n << " particles";
      // Every particle carries the sub-domain's mass per particle placed.
      EXPECT_NEAR(s.mass.front(), 1.2 / placed, 1e-6 * 1.2 / placed);
      int inside = 0;
      for (size_t p = 0; p < s.size(); ++p) {
        bool in = true;
        for (int a = 0; a < 3; ++a) in = in && s.coord[4 * p + a] > 0.3 && s.coord[4 * p + a] < 0.7;
        inside += in && c.fluid < 1.0 ? 1 : 0;
      }
      EXPECT_EQ(inside, 0);
      expect_in(out_file("korvane.info"), "[ PARTICLE SUB-DOMAINS ]");
    }
}

// Gas, explosive and soil sub-domains filled by the random packing, which
// stops once it places 98 % of the sub-domain's slots: the particles placed
// carry the box's whole mass rho V (1e-4, in the sub-domain rows and the
// echo, whose volume is the box's), each rho V over the count placed, on
// both routes and on the CPU and the GPU path. They carried rho V times the
// share of the slots they filled (air 1.18853 kg of 1.2, TNT 1614.4 of
// 1630 kg, sand 1604.5 of 1620 kg for 20000 asked, 20206 of 20401 slots).
// The gas energy the books start with is the echo's e V (1 %, the thermal
// sample's spread), which was 1.5 % short with the mass.
TEST_F(ParticleDomainRun, RandomPackingCarriesTheWholeMassOfItsBox) {
  struct Case {
    const char* keyword;
    const char* preset;
    double rho;
  };
  const Case cases[] = {{"PARTICLE_AIR", "AIR", 1.2}, {"PARTICLE_HE", "TNT", 1630.0}, {"PARTICLE_SOIL", "DRY", 1620.0}};
  auto echoed = [](const std::string& info, const std::string& label) {
    const size_t at = info.find("  " + label + " ", info.find("Sub-domain type"));
    return at == std::string::npos ? -1.0 : std::strtod(info.c_str() + at + 30, nullptr);
  };
  for (const Case& c : cases)
    for (const int total : {4000, 20000}) {
      const std::string deck = head(1.0e-7, 1.0e-7) + domain("0, 0", total, 1.0) + kBigBox +
                               sub(c.keyword, "fill", 1, 0, std::string(c.preset) + ", 5, 0, 0, 0, 0, 0, 0") + "*END\n";
      const int slots = static_cast<int>(1.02 * total) + 1;
      for (const Route& route : kRoutes)
        for (const char* path : {"", "--gpu 0"}) {
          SCOPED_TRACE(std::string(c.keyword) + ", " + std::to_string(total) + ", " + route.label + ", " +
                       (path[0] ? "GPU path" : "CPU path"));
          const RunResult r = run_deck(route, deck, "", path);
          ASSERT_EQ(r.status, 0) << r.out << r.err;
          const std::string info = out_file("korvane.info");
          const double placed = echoed(info, "Number of particles");
          EXPECT_GE(placed, 0.98 * slots);
          EXPECT_LT(placed, slots) << "the case fills every slot";
          EXPECT_NEAR(echoed(info, "Volume"), 1.0, 1e-4);
          EXPECT_NEAR(echoed(info, "Mass"), c.rho, 1e-4 * c.rho);
          EXPECT_NEAR(echoed(info, "Particle mass (min)"), c.rho / placed, 1e-4 * c.rho / placed);
          // time, id, mass, ...
          const auto rows = text_series_rows(out_file("particle_sub_domain.out"));
          ASSERT_GE(rows.size(), 1u);
          for (const auto& row : rows) EXPECT_NEAR(row[2], c.rho, 1e-4 * c.rho) << "t = " << row[0];
          if (c.rho == 1.2) {
            const auto books = text_series_rows(out_file("energy.out"));
            ASSERT_GE(books.size(), 1u);
            EXPECT_NEAR(books.front().back() / echoed(info, "Internal energy"), 1.0, 0.01);
          }
        }
    }
}

// Soil grains come from the unit packing scaled to the tile: the first one
// stands where the packing's first sphere does, and no two grains overlap.
// Their contact stiffness, friction and damping follow the dry preset.
TEST_F(ParticleDomainRun, SoilGrainsFollowThePackingWithoutOverlap) {
  const std::string deck = head(1.0e-7, 1.0e-7) + domain("0, 0", 12000, 1.0) + kBigBox +
                           sub("PARTICLE_SOIL", "sand", 2, 0, "DRY, 5, 0, 0, 0, 0, 0, 0") + "*END\n";
  const RunResult r = run_deck(kRoutes[0], deck);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const StateFile s = state();
  ASSERT_TRUE(s.ok);
  ASSERT_GT(s.size(), 11000u);
  // Spheres 1 and 2 of the packing at (0.0471, 0.141, 0.773) and (0.437,
  // 0.56, 0.237) of the tile edge, the last one at (0.41, 0.469, 0.75).
  const double L = s.coord[2] / 0.773;
  EXPECT_NEAR(s.coord[0], 0.0471 * L, 1e-6);
  EXPECT_NEAR(s.coord[1], 0.141 * L, 1e-6);
  EXPECT_NEAR(s.coord[4], 0.437 * L, 1e-6);
  EXPECT_NEAR(s.coord[5], 0.56 * L, 1e-6);
  EXPECT_NEAR(s.coord[6], 0.237 * L, 1e-6);
  bool last = false;
  for (size_t p = 0; p < s.size(); ++p)
    last = last || (std::fabs(s.coord[4 * p] - 0.41 * L) < 1e-6 && std::fabs(s.coord[4 * p + 1] - 0.469 * L) < 1e-6 &&
                    std::fabs(s.coord[4 * p + 2] - 0.75 * L) < 1e-6);
  EXPECT_TRUE(last) << "no grain at the last sphere of the packing";
  size_t overlaps = 0;
  double closest = 1e9;
  for (size_t i = 0; i < s.size(); ++i)
    for (size_t j = i + 1; j < s.size(); ++j) {
      double d2 = 0.0;
      for (int a = 0; a < 3; ++a) d2 += std::pow(static_cast<double>(s.coord[4 * i + a]) - s.coord[4 * j + a], 2);
      const double touch = static_cast<double>(s.rad[i]) + s.rad[j];
      closest = std::min(closest, std::sqrt(d2) / touch);
      if (std::sqrt(d2) < touch * (1.0 - 1e-6)) ++overlaps;
    }
  EXPECT_EQ(overlaps, 0u) << "closest pair at " << closest << " of its contact distance";
  // Grains of the dry preset fill 0.6 of the volume: the packing's spheres
  // (0.626 of the cube) scaled down, so the closest pair is apart.
  EXPECT_GT(closest, 1.0);
  EXPECT_LT(closest, 1.03);
}

// The seed decides the thermal velocities, not the positions: the same seed
// gives identical particles, another seed the same positions and other
// velocities. Every gas particle carries the internal energy of its
// velocity, and energy.out books the gas energy from the start.
TEST_F(ParticleDomainRun, SeedDecidesVelocitiesNotPositions) {
  auto deck = [](int seed) {
    return "*PARAMETER\nseed = " + std::to_string(seed) + "\n" + head(1.0e-7, 1.0e-7) +
           domain("0, 0", 4000, 1.0) + kBigBox + sub("PARTICLE_AIR", "air", 1, 0, "AIR, 5, 0, 0, 0, 0, 0, 0") + "*END\n";
  };
  std::vector<StateFile> runs;
  std::vector<std::vector<float>> placed;
  std::string energy;
  for (const auto& [seed, route] : {std::pair{3, kRoutes[0]}, std::pair{3, kRoutes[1]}, std::pair{5, kRoutes[0]}}) {
    const RunResult r = run_deck(route, deck(seed));
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    runs.push_back(state());
    // The set-up positions: the first frame.
    placed.push_back(read_frame(out("korvane_0000.zel").string())[1].coord);
    if (runs.size() == 1) energy = out_file("energy.out");
  }
  ASSERT_TRUE(runs[0].ok && runs[1].ok && runs[2].ok);
  EXPECT_TRUE(runs[0].coord == runs[1].coord && runs[0].velo == runs[1].velo) << "same seed, other particles";
  EXPECT_FALSE(placed[0].empty());
  EXPECT_TRUE(placed[0] == placed[2]) << "another seed moved the particles";
  EXPECT_FALSE(runs[0].velo == runs[2].velo) << "another seed kept the velocities";
  // eint = xi m |v|^2 / 2 with xi = (5/3 - 1.4) / 0.4.
  const StateFile& s = runs[0];
  double total = 0.0;
  for (size_t p = 0; p < s.size(); ++p) {
    double v2 = 0.0;
    for (int a = 0; a < 3; ++a) v2 += std::pow(static_cast<double>(s.velo[4 * p + a]), 2);
    EXPECT_NEAR(s.eint[p], (5.0 / 3.0 - 1.4) / 0.4 * 0.5 * s.mass[p] * v2, 1e-5 * s.eint[p] + 1e-12);
    total += 0.5 * s.mass[p] * v2 + s.eint[p];
  }
  // The thermal speeds of air at 293 K: a mean square speed of the order
  // of 3 R T / M.
  double v2 = 0.0;
  for (size_t p = 0; p < s.size(); ++p)
    for (int a = 0; a < 3; ++a) v2 += std::pow(static_cast<double>(s.velo[4 * p + a]), 2);
  v2 /= s.size();
  EXPECT_NEAR(v2 / (3.0 * 8.3145 * 293.0 / 0.029), 1.0, 0.15);
  // energy.out: the particle internal energy is the gas energy, constant.
  std::istringstream in(energy);
  std::string line;
  int column = -1, c = 0;
  while (std::getline(in, line) && line.rfind("#", 0) == 0)
    if (line.rfind("#!", 0) == 0 || line.rfind("#.", 0) == 0) {
      if (line.find("Particle - internal energy") != std::string::npos) column = c;
      ++c;
    }
  ASSERT_GE(column, 0);
  const auto rows = text_series_rows(energy);
  ASSERT_GE(rows.size(), 1u);
  for (const auto& row : rows) EXPECT_NEAR(row[static_cast<size_t>(column)] / total, 1.0, 1e-4);
}

// A point detonation: every explosive particle detonates when the front,
// running from particle to particle at the detonation speed, reaches it; the
// arrival time is at least the straight-line time and close to it (a table
// of distances). With direct initiation and no radius the time is the
// straight-line time exactly; a geometry lights what it holds at once.
TEST_F(ParticleDomainRun, DetonationTimesFollowTheFront) {
  const double D = 6930.0, td = 1.0e-6, end = 1.0e-7;
  struct Case {
    const char* name;
    std::string detonation;
    bool straight;
  } cases[] = {
      {"front", "*PARTICLE_DETONATION\n\"corner\"\n7\n0.0, 0.0, 0.0, 1.0e-6, 0.0, 0, 0, 0\n", false},
      {"direct", "*PARTICLE_DETONATION\n\"corner\"\n7\n0.0, 0.0, 0.0, 1.0e-6, 0.0, 1, 0, 0\n", true},
      {"geometry",
       "*GEOMETRY_SPHERE\n8\n0.0, 0.0, 0.0, 0.02, 0.0\n*PARTICLE_DETONATION\n\"ball\"\n7\n0.0, 0.0, 0.0, 1.0e-6, 0.0, 0, 8, 0\n",
       false},
  };
  for (const Case& c : cases)
    for (const Route& route : kRoutes) {
      SCOPED_TRACE(std::string(c.name) + ", " + route.label);
      const std::string deck = head(end, end) + domain("0, 0", 6000, 0.1) + kBigBox +
                               sub("PARTICLE_HE", "charge", 4, 0, "TNT, 5, 0, 0, 0, 0, 0, 0") + c.detonation + "*END\n";
      const RunResult r = run_deck(route, deck);
      ASSERT_EQ(r.status, 0) << r.out << r.err;
      expect_in(out_file("korvane.info"), "[ PARTICLE DETONATION ]");
      const StateFile s = state();
      ASSERT_TRUE(s.ok);
      ASSERT_GT(s.size(), 5000u);
      const double ell = 8.0 * s.rad[0];
      // Bins of distance from the point: the largest ratio of the arrival
      // time to the straight-line time in each.
      std::vector<double> worst(6, 0.0), best(6, 1e9), mean(6, 0.0), seen(6, 0.0);
      for (size_t p = 0; p < s.size(); ++p) {
        const double d = std::sqrt(std::pow(s.coord[4 * p], 2) + std::pow(s.coord[4 * p + 1], 2) + std::pow(s.coord[4 * p + 2], 2));
        const double t = static_cast<double>(s.tdet[p]) + end;  // the file holds times from its write time
        const double line = td + d / D;
        if (c.straight) {
          EXPECT_NEAR(t, line, 2e-5 * line) << "particle " << p << " at " << d;
          continue;
        }
        // The ball lights what it holds at td; the front starts from its surface.
        const bool ball = std::string(c.name) == "geometry";
        if (ball && d < 0.02) {
          EXPECT_NEAR(t, td, 1e-12) << "inside the ball at " << d;
          continue;
        }
        const double run = ball ? d - 0.02 : d;
        if (run < 2.0 * ell) continue;
        const size_t bin = std::min<size_t>(5, static_cast<size_t>(d / 0.03));
        const double ratio = (t - td) / (run / D);
        worst[bin] = std::max(worst[bin], ratio);
        best[bin] = std::min(best[bin], ratio);
        mean[bin] += ratio;
        seen[bin] += 1.0;
      }
      if (!c.straight)
        for (size_t b = 0; b < 6; ++b) {
          if (seen[b] == 0.0) continue;
          // Never before the straight-line time; the path through the
          // particles a few per cent longer (from the ball's surface, whose
          // seeds lie up to a spacing inside it, somewhat more).
          const bool ball = std::string(c.name) == "geometry";
          EXPECT_GE(best[b], 0.999) << "distance bin " << b;
          EXPECT_LE(worst[b], ball ? 1.2 : 1.1) << "distance bin " << b;
          EXPECT_LE(mean[b] / seen[b], ball ? 1.1 : 1.04) << "distance bin " << b;
        }
    }
}

// Smoothed particles need the GPU engine's particle module to run: a run on
// the CPU path stops with 306 at *PARTICLE_DOMAIN. The model check places
// them: a block of them carries the block's mass rho V (whatever the count
// n the lattice placed) and the stress
// its initial stress function gives at each particle's position.
TEST_F(ParticleDomainRun, SmoothedParticlesCarryTheirMassAndInitialStress) {
  const std::string deck =
      "*UNIT_SYSTEM\nSI\n*TIME\n1.0e-7\n"
      "*MAT_JC\n\"steel\"\n2, 7850.0, 2.05e11, 0.29, 0, 0, 0, 0\n7.92e8, 5.10e8, 0.26, 0.014, 1.03, 293.0, 1793.0, 1.0\n" +
      domain("0, 0", 3000, 0.1) + kBigBox + sub("PARTICLE_SPH", "steel", 3, 2197, "2, 5, 0, 0, 0, 0, 0, 0") +
      "*FUNCTION\n41, 0, 0, 0, 0, 0\n1.0e6 + 1.0e8 * x\n*INITIAL_STRESS_FUNCTION\nSPH, 3, 41, 0, 0, 0, 0, 0\n0\n*END\n";
  for (const Route& route : kRoutes) {
    SCOPED_TRACE(route.label);
    const RunResult cpu = run_deck(route, deck);
    EXPECT_EQ(cpu.status, 1);
    expect_in(cpu.out, "Please activate GPU acceleration");
    write("deck.k", deck);
    fs::remove_all(dir_ / "out");
    fs::create_directories(dir_ / "out");
    const RunResult r = run_korvane(std::string(route.option) + " m=14 -i deck.k -o out", dir_.string());
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const auto frame = read_frame(out("korvane_0000.zel").string());
    ASSERT_EQ(frame.count(3), 1u);
    const particle_files::Domain& d = frame.at(3);
    EXPECT_GT(d.kind, 4000);
    const int n = d.active;
    EXPECT_GE(n, 0.98 * 2197);
    EXPECT_LE(n, 2197);
    // The echo's mass: rho V with the volume of the box exactly.
    const std::string info = out_file("korvane.info");
    const size_t at = info.find("  Mass", info.find("Sub-domain ID               3"));
    ASSERT_NE(at, std::string::npos);
    const double mass = std::strtod(info.c_str() + at + 30, nullptr);
    EXPECT_NEAR(mass, 7850.0 * 1.0e-3, 1e-4 * mass);
    // Pressure = -(sxx + syy + szz) / 3 of the stress function at x.
    ASSERT_EQ(d.scalars.count("Pressure"), 1u);
    const std::vector<float>& p = d.scalars.at("Pressure");
    ASSERT_EQ(p.size(), d.alive.size());
    for (size_t k = 0; k < p.size(); ++k) {
      if (!d.alive[k]) continue;
      const double x = d.coord[3 * k];
      EXPECT_NEAR(p[k], -(1.0e6 + 1.0e8 * x) / 3.0, 1.0) << "particle " << k << " at x " << x;
    }
  }
}

// The particle restart file of every dump; a continued run restores the
// particles of the dump exactly (its frames equal the uninterrupted run's);
// a new run importing the file through *INCLUDE_BINARY starts from the
// written state, the detonation times counted from the write time.
TEST_F(ParticleDomainRun, RestartFilesCarryTheParticlesOn) {
  const std::string particles = domain("0, 0", 3000, 0.1) + kBigBox +
                                "*GEOMETRY_BOX\n6\n0.0, 0.0, 0.0, 0.05, 0.1, 0.1\n" +
                                sub("PARTICLE_AIR", "air", 1, 0, "AIR, 5, 0, 0, 0, 0, 0, 0") +
                                sub("PARTICLE_HE", "charge", 4, 0, "TNT, 6, 0, 0, 0, 0, 0, 0") +
                                "*PARTICLE_DETONATION\n\"corner\"\n7\n0.0, 0.0, 0.0, 5.0e-6, 0.0, 1, 0, 0\n";
  const std::string full = head(2.0e-7, 1.0e-7) + particles + "*END\n";
  const RunResult r = run_deck(kRoutes[0], full);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const StateFile first = state("korvane_state_particle01.bin");
  ASSERT_TRUE(first.ok);
  EXPECT_EQ(first.version, 18);
  ASSERT_GT(first.counts[0], 0);
  ASSERT_GT(first.counts[1], 0);
  const fs::path frames = dir_ / "frames";
  fs::remove_all(frames);
  fs::copy(dir_ / "out", frames);
  // Continued from dump 1 in a fresh folder with the archive of the dump.
  fs::create_directories(dir_ / "cont");
  for (const char* f : {"korvane_database01.bin", "korvane_database01.dat"}) fs::copy_file(frames / f, dir_ / "cont" / f);
  write("cont.k", "*TIME\n2.0e-7\n*END\n");
  const RunResult c = run_korvane("-i ../cont.k -d korvane_database01.bin -o .", (dir_ / "cont").string());
  ASSERT_EQ(c.status, 0) << c.out << c.err;
  const std::string last = last_frame_file(frames);
  ASSERT_FALSE(last.empty());
  const std::string mine = (dir_ / "cont" / fs::path(last).filename()).string();
  const auto a = read_frame(last), b = read_frame(mine);
  ASSERT_EQ(a.size(), 2u);
  for (const auto& [id, d] : a) {
    ASSERT_EQ(b.count(id), 1u);
    EXPECT_TRUE(d.alive == b.at(id).alive && d.coord == b.at(id).coord && d.velo == b.at(id).velo) << "domain " << id;
  }
  EXPECT_TRUE(read_file_text((frames / "korvane_state_particle02.bin").string()) ==
              read_file_text((dir_ / "cont" / "korvane_state_particle02.bin").string()));
  // A new run from the written particles: commands without geometry or
  // count name the sub-domains of the file.
  fs::copy_file(frames / "korvane_state_particle01.bin", dir_ / "particles.bin", fs::copy_options::overwrite_existing);
  const double t2 = 3.0e-7;
  const std::string import = head(t2, t2) + domain("0, 0", 3000, 0.1) +
                             sub("PARTICLE_AIR", "air", 1, 0, "AIR, 0, 0, 0, 0, 0, 0, 0") +
                             sub("PARTICLE_HE", "charge", 4, 0, "TNT, 0, 0, 0, 0, 0, 0, 0") +
                             "*INCLUDE_BINARY\nparticles.bin\n*END\n";
  for (const Route& route : kRoutes) {
    SCOPED_TRACE(route.label);
    const RunResult i = run_deck(route, import);
    ASSERT_EQ(i.status, 0) << i.out << i.err;
    // The imported particles' energy is booked from the start: the balance
    // of energy.out holds from its first row (the run-health check, which
    // reads it, stopped the run when the particles' energy first showed at
    // the first particle step).
    const auto balance = text_series_rows(out_file("energy.out"));
    ASSERT_GE(balance.size(), 3u);
    EXPECT_GT(balance.front().back(), 1.0e6);
    for (const auto& row : balance) EXPECT_NEAR(row.back(), balance.front().back(), 1e-5 * balance.front().back()) << row[0];
    const StateFile s = state();
    ASSERT_TRUE(s.ok);
    EXPECT_EQ(s.counts[0], first.counts[0]);
    EXPECT_EQ(s.counts[1], first.counts[1]);
    EXPECT_TRUE(s.mass == first.mass && s.type == first.type);
    // The run starts from the written positions (its first frame) and
    // velocities: the frame's output velocities, the mean flow of the gas
    // around each particle, are those of the first run's frame written with
    // the file.
    const auto start = read_frame(out("korvane_0000.zel").string());
    const auto written = read_frame((frames / "korvane_0001.zel").string());
    std::vector<float> xs, vs, ws;
    // The alive particles of each frame, in order.
    auto alive_velocities = [](const particle_files::Domain& d, std::vector<float>& v) {
      for (size_t k = 0; k < d.alive.size(); ++k)
        if (d.alive[k]) v.insert(v.end(), d.velo.begin() + 3 * k, d.velo.begin() + 3 * k + 3);
    };
    for (const auto& [id, d] : start) {
      xs.insert(xs.end(), d.coord.begin(), d.coord.end());
      alive_velocities(d, vs);
    }
    for (const auto& [id, d] : written) alive_velocities(d, ws);
    ASSERT_EQ(xs.size(), 3 * first.size());
    ASSERT_EQ(ws.size(), vs.size());
    bool same = true;
    for (size_t p = 0; p < first.size(); ++p)
      for (int a = 0; a < 3; ++a) same = same && xs[3 * p + a] == first.coord[4 * p + a];
    EXPECT_TRUE(same);
    EXPECT_TRUE(vs == ws);
    ASSERT_EQ(s.tdet.size(), first.tdet.size());
    for (size_t p = static_cast<size_t>(first.counts[0]); p < s.size(); ++p)
      EXPECT_NEAR(s.tdet[p], first.tdet[p] - t2, 1e-12) << "particle " << p;
  }
}

// Faulty commands stop with their numbered message at their command and
// field, on both routes.
TEST_F(ParticleDomainRun, FaultyCommandsStopAtTheirField) {
  const std::string base = head(1.0e-7, 1.0e-7) + kBigBox;
  const std::string air = sub("PARTICLE_AIR", "air", 1, 0, "AIR, 5, 0, 0, 0, 0, 0, 0");
  struct Bad {
    std::string text, message, command;
  } cases[] = {
      {domain("0, 0", 1000, 1.0) + domain("0, 0", 1000, 1.0) + air, "Only one global domain is allowed", "*PARTICLE_DOMAIN"},
      {domain("0, 0", 1, 1.0) + sub("PARTICLE_AIR", "air", 1, 1, "AIR, 5, 0, 0, 0, 0, 0, 0"),
       "Total number of particles is too small", "*PARTICLE_DOMAIN"},
      {"*PARTICLE_DOMAIN\n0, 0, 1000, 0, 0, 0, 0, 0\n0.0, 0.0, 0.0, 1.0, 0.0, 1.0\n0, 0, 0, 0, 0, 0\n0.0, 0, 0\n" + air,
       "Invalid global domain dimensions", "*PARTICLE_DOMAIN"},
      {domain("0, 0", 1000, 1.0) + air + sub("PARTICLE_SOIL", "sand", 1, 0, "DRY, 5, 0, 0, 0, 0, 0, 0"),
       "Multiply defined sub-domain ID", "*PARTICLE_AIR"},
      {domain("0, 0", 1000, 1.0) + sub("PARTICLE_AIR", "air", 1, 0, "TNT, 5, 0, 0, 0, 0, 0, 0"),
       "name \"TNT\"; the field takes USER, AIR, VOID", "*PARTICLE_AIR"},
      {domain("0, 0", 1000, 1.0) + sub("PARTICLE_AIR", "air", 1, 0, "AIR, 9, 0, 0, 0, 0, 0, 0"), "Invalid geometry ID",
       "*PARTICLE_AIR"},
      {domain("0, 0", 1000, 1.0) + sub("PARTICLE_HE", "he", 1, 0, "USER, 5, 0, 0, 0, 0, 0, 0", "1600, 7e9, 1.3, 0.8, 7000, 0, 0, 0"),
       "High explosive co-volume must be smaller than 0.74", "*PARTICLE_HE"},
      {domain("0, 0", 1000, 1.0) + sub("PARTICLE_HE", "he", 1, 0, "USER, 5, 0, 0, 0, 0, 0, 0", "1600, 7e9, 1.0, 0.3, 7000, 0, 0, 0"),
       "High explosive gamma must be larger than 1", "*PARTICLE_HE"},
      {domain("0, 0", 1000, 1.0) + sub("PARTICLE_SOIL", "s", 1, 0, "USER, 5, 0, 0, 0, 0, 0, 0", "1600, 1e8, 0.5, 0, 0.74, 0, 0, 0"),
       "High explosive co-volume must be smaller than 0.74", "*PARTICLE_SOIL"},
      {"*MAT_ELASTIC\n1, 7800.0, 210.0e9, 0.3\n" + domain("0, 0", 1000, 1.0) + sub("PARTICLE_SPH", "s", 1, 0, "1, 5, 0, 0, 0, 0, 0, 0"),
       "Invalid material type", "*PARTICLE_SPH"},
      {domain("0, 0", 1000, 1.0) + sub("PARTICLE_SPH", "s", 1, 0, "77, 5, 0, 0, 0, 0, 0, 0"), "Invalid material ID",
       "*PARTICLE_SPH"},
      {domain("0, 0", 1000, 1.0) + sub("PARTICLE_AIR", "air", 1, 0, "AIR, 5, 0, 0, 0, 0, 0, -7"), "Invalid function ID",
       "*PARTICLE_AIR"},
      {domain("0, 0", 1000, 1.0) + "*GEOMETRY_BOX\n6\n3.0, 3.0, 3.0, 4.0, 4.0, 4.0\n" +
           sub("PARTICLE_AIR", "air", 1, 0, "AIR, 6, 0, 0, 0, 0, 0, 0"),
       "Geometry outside global domain", "*PARTICLE_AIR"},
      {domain("0, 0", 1000, 0.1) + sub("PARTICLE_HE", "he", 1, 0, "TNT, 5, 0, 0, 0, 0, 0, 0") +
           "*FUNCTION\n9\n0.0*t\n*PARTICLE_DETONATION\n7\n0.0, 0.0, 0.0, fcn(9), 0.0, 0, 5, 0\n",
       "Not possible to combine function with a geometry", "*PARTICLE_DETONATION"},
      {domain("0, 0", 1000, 0.1) + sub("PARTICLE_HE", "he", 1, 0, "TNT, 5, 0, 0, 0, 0, 0, 0") +
           "*GEOMETRY_SPHERE\n8\n0.5, 0.5, 0.5, 0.01, 0.0\n*PARTICLE_DETONATION\n7\n0.0, 0.0, 0.0, 0.0, 0.0, 0, 8, 0\n",
       "No particles inside geometry", "*PARTICLE_DETONATION"},
      {domain("0, 0", 1000, 0.1) + sub("PARTICLE_HE", "he", 1, 0, "TNT, 5, 0, 0, 0, 0, 0, 0") +
           "*PARTICLE_DETONATION\n7\n0.0, 0.0, 0.0, 0.0, 0.0, 0, 0, 3\n",
       "No particle of the detonation's sub-domain", "*PARTICLE_DETONATION"},
      {domain("0, 0", 1000, 1.0) + sub("PARTICLE_AIR", "air", 1, 100, "AIR, 0, 0, 0, 0, 0, 0, 0"),
       "without a geometry places no particles", "*PARTICLE_AIR"},
      {domain("0, 0", 1000, 1.0) + air + "*FUNCTION\n41, 0, 0, 0, 0, 0\n1.0 + x\n*INITIAL_STRESS_FUNCTION\nSPH, 8, 41, 0, 0, 0, 0, 0\n0\n",
       "Invalid sub-domain ID", "*INITIAL_STRESS_FUNCTION"},
      {domain("0, 0", 1000, 1.0) + sub("PARTICLE_SPH", "e2s", 1, 0, "2, 5, 0, 0, 0, 1, 0, 0") +
           "*MAT_JC\n\"steel\"\n2, 7850.0, 2.05e11, 0.29, 0, 0, 0, 0\n7.92e8, 5.10e8, 0.26, 0.014, 1.03, 293.0, 1793.0, 1.0\n",
       "E2S requires *GEOMETRY_PART", "*PARTICLE_SPH"},
  };
  for (const Bad& b : cases)
    for (const Route& route : kRoutes) {
      SCOPED_TRACE(b.message + ", " + route.label);
      const RunResult r = run_deck(route, base + b.text + "*END\n");
      EXPECT_EQ(r.status, 1) << r.out;
      expect_in(r.out, b.message);
      expect_in(r.out, "Error in command " + b.command + " at line");
    }
}

// Particles placed in a part geometry with the riding switch ride in the
// part's elements: inside the elements, never removed as particles inside
// the structure, out of the dynamics (and of the particle file) while their
// elements live; the other sub-domain fills the space around.
TEST_F(ParticleDomainRun, ParticlesInAPartRideInItsElements) {
  const std::string deck = head(1.0e-7, 1.0e-7) + block(4, 0.3, 0.7) + domain("P, 1", 8000, 1.0) + kBigBox +
                           "*GEOMETRY_PART\n\"block\"\n9\n1\n" +
                           sub("PARTICLE_AIR", "air", 1, 0, "AIR, 5, 0, 0, 0, 0, 0, 0") +
                           sub("PARTICLE_AIR", "riding", 2, 500, "AIR, 9, 1, 0, 0, 0, 0, 0") + "*END\n";
  auto inside = [](const float* x) {
    bool in = true;
    for (int a = 0; a < 3; ++a) in = in && x[a] >= 0.3 && x[a] <= 0.7;
    return in;
  };
  for (const Route& route : kRoutes) {
    SCOPED_TRACE(route.label);
    const RunResult r = run_deck(route, deck);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    // The set-up (first frame): the riding sub-domain lies in the part.
    const auto start = read_frame(out("korvane_0000.zel").string());
    ASSERT_EQ(start.count(2), 1u);
    const std::vector<float>& ride = start.at(2).coord;
    const int riding = static_cast<int>(ride.size() / 3);
    EXPECT_GE(riding, 490);
    EXPECT_LE(riding, 500);
    for (int p = 0; p < riding; ++p) EXPECT_TRUE(inside(&ride[3 * p])) << "riding particle " << p << " outside the part";
    const StateFile s = state();
    ASSERT_TRUE(s.ok);
    int free_inside = 0;
    for (size_t p = 0; p < s.size(); ++p) free_inside += inside(&s.coord[4 * p]) ? 1 : 0;
    EXPECT_EQ(free_inside, 0);
    // The file holds the free particles only (a few may have left through
    // the open faces of the box).
    const size_t free_particles = start.at(1).coord.size() / 3;
    EXPECT_LE(s.size(), free_particles);
    EXPECT_GE(s.size(), static_cast<size_t>(0.99 * free_particles));
  }
}

// An initial velocity given to a sub-domain adds to the thermal velocities of
// its particles.
TEST_F(ParticleDomainRun, InitialVelocityReachesTheSubDomain) {
  const std::string base = head(1.0e-7, 1.0e-7) + domain("0, 0", 2000, 1.0) + kBigBox +
                           sub("PARTICLE_AIR", "air", 1, 0, "AIR, 5, 0, 0, 0, 0, 0, 0");
  ASSERT_EQ(run_deck(kRoutes[0], base + "*END\n").status, 0);
  const StateFile still = state();
  for (const Route& route : kRoutes) {
    SCOPED_TRACE(route.label);
    const RunResult r = run_deck(route, base + "*INITIAL_VELOCITY\nDP, 1, 100.0, 0.0, 0.0\n0, 0, 0, 0, 0, 0, 0\n*END\n");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const StateFile s = state();
    ASSERT_TRUE(s.ok && still.ok);
    ASSERT_EQ(s.size(), still.size());
    for (size_t p = 0; p < s.size(); ++p) {
      EXPECT_NEAR(s.velo[4 * p], still.velo[4 * p] + 100.0, 1e-3) << "particle " << p;
      EXPECT_EQ(s.velo[4 * p + 1], still.velo[4 * p + 1]);
    }
  }
}

// The particle set-up hands its records to the GPU engine, whose particle
// module moves the particles: the run ends normally and the engine's report
// lists the particle module.
TEST_F(ParticleDomainRun, GpuPathRunsTheParticleStep) {
  write("deck.k", head(1.0e-7, 1.0e-7) + domain("0, 0", 2000, 1.0) + kBigBox +
                      sub("PARTICLE_AIR", "air", 1, 0, "AIR, 5, 0, 0, 0, 0, 0, 0") + "*END\n");
  fs::create_directories(dir_ / "out");
  const RunResult r = run_korvane_path("-i deck.k -o out", dir_.string(), "threads=2");
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  expect_in(out_file("gpu.info"), "  Particles");
}

// A domain box far longer along one side than the particles fill (y up to
// 1e9, 2^31 or 1e12 around a structure, the air in the unit cube) keeps its
// gas grid within the rows sized for it: the run steps on both routes and
// the GPU path, with the particles and mass of the unit box (the cell
// index of the grid overran its row past the structure's contact before).
TEST_F(ParticleDomainRun, LongDomainBoxKeepsItsGasGridInItsRows) {
  auto deck = [](const std::string& y1) {
    return head(3.0e-7, 3.0e-7) + block(2, 0.3, 0.7) + "*PARTICLE_DOMAIN\nP, 1, 2000, 0.0, 0.0, 0.0, 0.0, 0.0\n" +
           "0.0, 0.0, 0.0, 1.0, " + y1 + ", 1.0\n0, 0, 0, 0, 0, 0\n0.0, 0, 0\n" +
           "*GEOMETRY_BOX\n5\n0.0, 0.0, 0.0, 1.0, 1.0, 1.0\n" + sub("PARTICLE_AIR", "air", 1, 0, "AIR, 5, 0, 0, 0, 0, 0, 0") +
           "*END\n";
  };
  ASSERT_EQ(run_deck(kRoutes[0], deck("1.0")).status, 0);
  const StateFile unit = state();
  ASSERT_TRUE(unit.ok);
  struct Case {
    const char* y1;
    const Route* route;
    const char* options;
  } cases[] = {{"1.0e9", &kRoutes[0], ""},        {"1.0e9", &kRoutes[1], ""},
               {"2147483648", &kRoutes[0], ""},   {"1.0e12", &kRoutes[0], ""},
               {"1.0e12", &kRoutes[1], ""},       {"1.0e12", &kRoutes[0], "--gpu 0"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.y1) + ", " + c.route->label + " " + c.options);
    const RunResult r = run_deck(*c.route, deck(c.y1), "", c.options);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const StateFile s = state();
    ASSERT_TRUE(s.ok);
    EXPECT_EQ(s.size(), unit.size());
    EXPECT_NEAR(sum(s.mass) / sum(unit.mass), 1.0, 1e-6);
    const std::string energy = out_file("energy.out");
    EXPECT_EQ(energy.find("NaN"), std::string::npos) << energy;
  }
}

// The deck-function built-in vmax_dp reads the particles of a sub-domain:
// the largest speed and the position of the fastest particle.
TEST_F(ParticleDomainRun, LargestSubDomainSpeedReachesDeckFunctions) {
  const std::string deck = head(2.0e-7, 2.0e-7) + domain("0, 0", 2000, 1.0) + kBigBox +
                           sub("PARTICLE_AIR", "air", 1, 0, "AIR, 5, 0, 0, 0, 0, 0, 0") +
                           "*FUNCTION\n201, 0, 0, 0, 0, 0\nvmax_dp(1, 0)\n*FUNCTION\n202, 0, 0, 0, 0, 0\nvmax_dp(1, 1)\n"
                           "*FUNCTION\n203, 0, 0, 0, 0, 0\nvmax_dp(9, 0) + vmax_dp(1, 4)\n*END\n";
  const RunResult r = run_deck(kRoutes[0], deck);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const StateFile s = state();
  ASSERT_TRUE(s.ok);
  double best = 0.0, x = 0.0;
  for (size_t p = 0; p < s.size(); ++p) {
    const double v = std::sqrt(std::pow(static_cast<double>(s.velo[4 * p]), 2) + std::pow(static_cast<double>(s.velo[4 * p + 1]), 2) +
                               std::pow(static_cast<double>(s.velo[4 * p + 2]), 2));
    if (v > best) best = v, x = s.coord[4 * p];
  }
  const auto speed = text_series_rows(out_file("function_000201.out"));
  const auto where = text_series_rows(out_file("function_000202.out"));
  const auto none = text_series_rows(out_file("function_000203.out"));
  ASSERT_FALSE(speed.empty());
  ASSERT_FALSE(where.empty());
  ASSERT_FALSE(none.empty());
  EXPECT_NEAR(speed.back()[1], best, 1e-5 * best);
  // The last row comes one step before the particles were written: the
  // fastest particle has moved on by at most its speed times the run.
  EXPECT_NEAR(where.back()[1], x, best * 2.0e-7 + 1e-6);
  EXPECT_EQ(none.back()[1], 0.0);
}

// A model check without the particle output (m=1, m=4) leaves the particle
// domain out, and with it the commands that act on its particles: a jet, a
// slab holding a jet, a pressure load on a smoothed-particle sub-domain, its
// ties to the block's faces and the blast-load export pass the check on both
// routes (they stopped with 271 or 13200, as if the deck had no particles).
// A check that keeps the particles (m=14) still holds each to a sub-domain
// that is there.
TEST_F(ParticleDomainRun, AModelCheckLeavingTheParticlesOutLeavesTheirCommandsOut) {
  const std::string copper =
      "*MAT_JC\n\"copper\"\n2, 8960.0, 1.24e11, 0.34, 0, 0, 0, 0\n9.0e7, 2.92e8, 0.31, 0.025, 1.09, 293.0, 1356.0, 1.0\n";
  const std::string model = head(1.0e-7, 1.0e-7) + block(1, 3.0, 3.1) + copper + domain("0, 0", 2000, 1.0) + kBigBox +
                            sub("PARTICLE_SPH", "jet", 3, 2000, "2, 5, 0, 0, 0, 0, 0, 0");
  struct Case {
    const char* keyword;
    const char* text;  // the lines after the keyword, naming sub-domain %d on the first
    int field;         // of the sub-domain id; 0: it names none
    const char* message;  // for sub-domain 4
  } cases[] = {
      {"PARTICLE_SPH_JET", "%d, 1\n0.0, 0.0, -0.01, 0.0, 0.0, 0.2, 0.01, 0.0\n1500.0, 0.0, 0.0, 0.0, 0.0, 0.0\n", 1,
       "Invalid sub-domain ID (4)"},
      {"PARTICLE_SPH_JET_LSC", "%d, 0\n0.2, 0.2, 0.1, 0.3, 2.0\n0.8, 0.2, 0.1\n0.2, 0.8, 0.1\n", 1,
       "Invalid sub-domain ID (4)"},
      {"LOAD_PRESSURE", "SPH, %d, 7\n", 2, "Invalid sub-domain ID (4)"},
      {"MERGE", "SPH, %d, P, 1\n", 2, "Invalid sub-domain ID\n field 2 = 4 as written"},
      {"EXPORT_PRESSURE", "P, 1, 1, 0, 1.0e-12, 0.0\n", 0, ""},
  };
  const std::string curve = "*CURVE\n7\n0.0, 0.0\n1.0, 1.0e10\n";
  auto deck = [&](const Case& c, int sub_id) {
    char lines[200];
    std::snprintf(lines, sizeof lines, c.text, sub_id);
    return model + curve + "*" + c.keyword + "\n" + lines + "*END\n";
  };
  for (const Case& c : cases)
    for (const Route& route : kRoutes) {
      for (const char* check : {"m=1", "m=4", "m=14"}) {
        SCOPED_TRACE(std::string(c.keyword) + ", " + route.label + ", " + check);
        const RunResult r = run_deck(route, deck(c, 3), "", check);
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_EQ(r.out.find("Invalid sub-domain ID"), std::string::npos) << r.out;
        // A check that leaves the domain out says so, and how to check it.
        const bool left_out = std::string(check) != "m=14";
        EXPECT_EQ(r.out.find(" Note: the particle domain was left out of this check; add 8 (m=") != std::string::npos,
                  left_out)
            << r.out;
      }
      if (c.field == 0) continue;
      SCOPED_TRACE(std::string(c.keyword) + ", " + route.label + ", m=14, sub-domain 4");
      const std::string text = deck(c, 4);
      const RunResult r = run_deck(route, text, "", "m=14");
      EXPECT_EQ(r.status, 1) << r.out;
      const size_t at = text.rfind(std::string("*") + c.keyword);
      const long line = std::count(text.begin(), text.begin() + static_cast<long>(at), '\n') + 2;
      expect_in(r.out, std::string("Error in command *") + c.keyword + " at line " + std::to_string(line) + "," +
                           std::to_string(c.field));
      expect_in(r.out, c.message);
    }
}

}  // namespace
