// The particle step on the GPU path (--gpu, host back end) through the
// program: gas particles in a closed box against the CPU path, a gas charge
// loading a plate, an explosive charge burning in air, a pile of soil grains
// with and without friction, grains sliding down an incline, with the faces
// touched on the host (contact type 0) and on the engine (contact type 1),
// the same bits on 1 and 8 workers and on 1, 2 and 4 emulated devices, and
// the commands not built on this path.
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

namespace fs = std::filesystem;

namespace {

using particle_files::read_state;
using particle_files::StateFile;

const char* const kGpu = "--gpu 0";

std::string head(double end, double series, double dump) {
  std::ostringstream d;
  d.precision(10);
  d << "*UNIT_SYSTEM\nSI\n*TIME\n" << end << "\n*OUTPUT\n" << end << ", " << series << ", " << dump << ", 0\n";
  return d.str();
}

const std::string kSteel = "*MAT_ELASTIC\n1, 7800.0, 210.0e9, 0.3\n";

// *PARTICLE_DOMAIN: entity, particles, friction, stiffness; box; wall codes;
// the fourth line (contact type second).
std::string domain(const std::string& entity, int total, double mu, double k, const double* box,
                   const std::string& codes, const std::string& line4 = "0.0, 0, 0") {
  std::ostringstream d;
  d.precision(10);
  d << "*PARTICLE_DOMAIN\n" << entity << ", " << total << ", " << mu << ", " << k << ", 0.0, 0.0, 0.0\n";
  for (int a = 0; a < 6; ++a) d << box[a] << (a < 5 ? ", " : "\n");
  d << codes << "\n" << line4 << "\n";
  return d.str();
}

std::string sub(const std::string& keyword, const std::string& title, int id, int n, const std::string& line2,
                const std::string& line3 = "0, 0, 0, 0, 0, 0, 0, 0", const std::string& line4 = "0, 0, 0, 0, 0, 0, 0, 0") {
  return "*" + keyword + "\n\"" + title + "\"\n" + std::to_string(id) + ", " + std::to_string(n) + "\n" + line2 + "\n" +
         line3 + "\n" + line4 + "\n";
}

std::string box_geometry(int id, const double* b) {
  std::ostringstream d;
  d.precision(10);
  d << "*GEOMETRY_BOX\n" << id << "\n";
  for (int a = 0; a < 6; ++a) d << b[a] << (a < 5 ? ", " : "\n");
  return d.str();
}

// A fixed floor of cells x cells x 1 soft hexahedra whose top face is
// z = 0.5 over x, y in [x0, x1].
std::string floor_deck(double x0, double x1, int cells) {
  std::ostringstream d;
  d.precision(17);
  auto node = [&](int i, int j, int k) { return 1 + i + (cells + 1) * (j + (cells + 1) * k); };
  d << "*NODE\n";
  for (int k = 0; k <= 1; ++k)
    for (int j = 0; j <= cells; ++j)
      for (int i = 0; i <= cells; ++i)
        d << node(i, j, k) << ", " << x0 + (x1 - x0) * i / cells << ", " << x0 + (x1 - x0) * j / cells << ", "
          << 0.3 + 0.2 * k << "\n";
  d << "*ELEMENT_SOLID\n";
  int e = 1;
  for (int j = 0; j < cells; ++j)
    for (int i = 0; i < cells; ++i)
      d << e++ << ", 1, " << node(i, j, 0) << ", " << node(i + 1, j, 0) << ", " << node(i + 1, j + 1, 0) << ", "
        << node(i, j + 1, 0) << ", " << node(i, j, 1) << ", " << node(i + 1, j, 1) << ", " << node(i + 1, j + 1, 1)
        << ", " << node(i, j + 1, 1) << "\n";
  d << "*MAT_ELASTIC\n1, 7800.0, 210.0e6, 0.3\n*PART\n\"floor\"\n1, 1\n*BC_MOTION\n1\nP, 1, 7, 0, 0, 0, 0.0, 0.0\n";
  return d.str();
}

// A soil sub-domain of the user preset: density 2000, grain stiffness k,
// friction mu, damping ratio zeta, fill fraction 0.5.
std::string soil(int id, int n, int geometry, double k, double mu, double zeta) {
  std::ostringstream d;
  d.precision(10);
  d << "2000.0, " << k << ", " << mu << ", " << zeta << ", 0.5, 0, 0, 0";
  return sub("PARTICLE_SOIL", "soil " + std::to_string(id), id, n, "USER, " + std::to_string(geometry) + ", 0, 0, 0, 0, 0, 0",
             d.str());
}

using particle_files::columns;

// particle_domain.out columns (time first).
enum DomainColumn { kTime, kWka, kWta, kWkhe, kWthe, kWche, kWks, kWes, kWfs, kWds, kWksph, kWesph, kWdsph, kWpsph,
                    kWflux, kWcont, kIxa, kIya, kIza, kIxhe, kIyhe, kIzhe, kIxs, kIys, kIzs, kNcoll = 28 };

const double kUnitBox[6] = {0.0, 0.0, 0.0, 1.0, 1.0, 1.0};
const double kBig[6] = {-1.0, -1.0, -1.0, 2.0, 2.0, 2.0};

std::string gas_box(int total, double end) {
  return head(end, end / 10.0, end) + domain("0, 0", total, 0.0, 0.0, kUnitBox, "1, 1, 1, 1, 1, 1") +
         box_geometry(5, kBig) + sub("PARTICLE_AIR", "air", 1, 0, "AIR, 5, 0, 0, 0, 0, 0, 0") + "*END\n";
}

// A charge of compressed gas in the half x < 0.5 of the unit box in front of
// a steel plate of 10 x 10 hexahedra at 0.55 <= x <= 0.6; the plate's faces
// with the contact type given.
std::string gas_charge(int type, double end) {
  const int n[3] = {10, 10, 1};
  std::ostringstream mesh;
  mesh.precision(17);
  auto node = [&](int i, int j, int k) { return 1 + i + (n[0] + 1) * (j + (n[1] + 1) * k); };
  mesh << "*NODE\n";
  for (int k = 0; k <= 1; ++k)
    for (int j = 0; j <= n[1]; ++j)
      for (int i = 0; i <= n[0]; ++i) mesh << node(i, j, k) << ", " << 0.55 + 0.05 * k << ", " << i / 10.0 << ", " << j / 10.0 << "\n";
  mesh << "*ELEMENT_SOLID\n";
  int e = 1;
  for (int j = 0; j < n[1]; ++j)
    for (int i = 0; i < n[0]; ++i)
      mesh << e++ << ", 1, " << node(i, j, 0) << ", " << node(i + 1, j, 0) << ", " << node(i + 1, j + 1, 0) << ", "
           << node(i, j + 1, 0) << ", " << node(i, j, 1) << ", " << node(i + 1, j, 1) << ", " << node(i + 1, j + 1, 1)
           << ", " << node(i, j + 1, 1) << "\n";
  mesh << kSteel << "*PART\n\"plate\"\n1, 1\n";
  const double charge[6] = {0.0, 0.0, 0.0, 0.5, 1.0, 1.0};
  return head(end, end / 12.0, end) + mesh.str() +
         domain("P, 1", 6000, 0.0, 0.0, kUnitBox, "0, 0, 0, 0, 0, 0", "0.0, " + std::to_string(type) + ", 0") +
         box_geometry(5, charge) +
         sub("PARTICLE_AIR", "charge", 1, 0, "USER, 5, 0, 0, 0, 0, 0, 0", "10.0, 2.5e6, 1.4, 0.001, 0, 0, 0, 0") +
         "*END\n";
}

// A pile of 150 soil grains (friction mu) over a fixed floor whose top is
// z = 0.5, under gravity; the floor's faces with the contact type given.
std::string soil_pile(double mu, int type, double end) {
  const double pile[6] = {-0.1, -0.1, 0.5, 0.1, 0.1, 0.7}, dom[6] = {-1.0, -1.0, 0.0, 1.0, 1.0, 2.0};
  return head(end, 0.02, end) + floor_deck(-1.0, 1.0, 8) +
         "*LOAD_GRAVITY\n3, 4, 0, 0, 9.81\n*CURVE\n4\n0.0, 1.0\n100.0, 1.0\n" +
         domain("P, 1", 150, mu, 1.0e9, dom, "0, 0, 0, 0, 0, 0", "0.0, " + std::to_string(type) + ", 0") +
         box_geometry(5, pile) + soil(1, 0, 5, 1.0e6, mu, 0.3) + "*END\n";
}

class ParticleGpuRun : public DeckRunTest {
 protected:
  StateFile state(const std::string& name = "korvane_state_particle01.bin") const {
    return read_state((dir_ / "out" / name).string());
  }
  std::vector<std::vector<double>> rows(const std::string& file) const { return text_series_rows(out_file(file)); }
  static double mean_square_speed(const StateFile& s) {
    double v2 = 0.0;
    for (size_t p = 0; p < s.size(); ++p)
      for (int a = 0; a < 3; ++a) v2 += static_cast<double>(s.velo[4 * p + a]) * s.velo[4 * p + a];
    return v2 / static_cast<double>(s.size());
  }
};

// Air in a closed box: on the GPU path the particles keep their energy
// (translational and internal, 0.5 %), collide several times each, the
// energy of the mean motion stays at the sampling level and the balance of
// energy.out holds; against the CPU path the same set-up energy (1e-4), the
// same collision count (10 %) and the same mean square speed at the end (1 %).
TEST_F(ParticleGpuRun, GasInAClosedBoxKeepsItsEnergyAsOnTheCpuPath) {
  const std::string deck = gas_box(4000, 1.0e-3);
  const RunResult cpu = run_deck(kRoutes[0], deck);
  ASSERT_EQ(cpu.status, 0) << cpu.out << cpu.err;
  const auto dc = rows("particle_domain.out");
  ASSERT_GE(dc.size(), 5u);
  const double v2_cpu = mean_square_speed(state());
  for (const Route& route : kRoutes) {
    SCOPED_TRACE(route.label);
    const RunResult r = run_deck(route, deck, "", kGpu);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const auto d = rows("particle_domain.out");
    ASSERT_EQ(d.size(), dc.size());
    const double e0 = d.front()[kWka] + d.front()[kWta];
    EXPECT_NEAR(e0 / (dc.front()[kWka] + dc.front()[kWta]), 1.0, 1e-4);
    for (const auto& row : d) {
      EXPECT_NEAR((row[kWka] + row[kWta]) / e0, 1.0, 0.005) << "t = " << row[kTime];
      EXPECT_LE(row[kWka], 0.02 * row[kWta]) << "t = " << row[kTime];
    }
    const StateFile s = state();
    ASSERT_TRUE(s.ok);
    const double n = static_cast<double>(s.size());
    EXPECT_GT(d.back()[kNcoll], 2.0 * n);
    EXPECT_NEAR(d.back()[kNcoll] / dc.back()[kNcoll], 1.0, 0.1);
    EXPECT_NEAR(mean_square_speed(s) / v2_cpu, 1.0, 0.01);
    // Momentum at the level of a random sum of thermal momenta.
    const double random = s.mass.front() * std::sqrt(mean_square_speed(s) / 3.0) * std::sqrt(n);
    for (int a = 0; a < 3; ++a) EXPECT_LE(std::fabs(d.back()[kIxa + a]), 4.0 * random);
    const auto e = rows("energy.out");
    const size_t bal = columns(out_file("energy.out")).at("Energy balance");
    for (const auto& row : e) EXPECT_NEAR(row[bal] / e.front()[bal], 1.0, 1e-4) << "t = " << row[0];
    expect_in(out_file("gpu.info"), "  Particles");
  }
}

// The GPU step gives the same bits on 1 and 8 workers and on 1, 2 and 4
// emulated devices (every text series and the particle state file): 20000
// gas particles (launches large enough to be spread over the workers), and
// the engine's face contact (contact type 1) of a gas charge on a plate and
// of a soil pile on a floor.
TEST_F(ParticleGpuRun, WorkersAndDevicesGiveTheSameBits) {
  const std::string decks[] = {gas_box(20000, 4.0e-5), gas_charge(1, 2.4e-4), soil_pile(0.5, 1, 0.1)};
  const char* const machines[] = {"threads=1", "threads=8", "devices=2;threads=8", "devices=4;threads=3"};
  for (size_t k = 0; k < std::size(decks); ++k) {
    SCOPED_TRACE("deck " + std::to_string(k));
    write("deck.k", decks[k]);
    for (int m = 0; m < 4; ++m) {
      const fs::path folder = dir_ / ("m" + std::to_string(m));
      fs::remove_all(folder);
      fs::create_directories(folder);
      setenv("KORVANE_GPU_EMULATION", machines[m], 1);
      const RunResult r = run_korvane("--gpu 0 -i ../deck.k -o .", folder.string());
      unsetenv("KORVANE_GPU_EMULATION");
      ASSERT_EQ(r.status, 0) << machines[m] << r.out << r.err;
    }
    int compared = 0;
    for (const auto& e : fs::directory_iterator(dir_ / "m0")) {
      const std::string name = e.path().filename().string();
      const bool series = name.size() > 4 && name.substr(name.size() - 4) == ".out" && name != "dt.out";
      if (!series && name != "korvane_state_particle01.bin") continue;
      const std::string one = read_file_text(e.path().string());
      for (int m = 1; m < 4; ++m)
        EXPECT_TRUE(one == read_file_text((dir_ / ("m" + std::to_string(m)) / name).string())) << name << ", " << machines[m];
      ++compared;
    }
    EXPECT_GE(compared, 3);
  }
}

// A charge of compressed gas in front of a steel plate, its faces touched on
// the host (contact type 0) or on the engine (contact type 1: the impulse
// law mirrors the normal velocity relative to the face): the plate takes the
// momentum the particles lose (1 %), plate and gas keep their momentum, the
// balance of energy.out holds; the plate momentum is that of the CPU path
// (contact type 0, whose law reflects relative to the local mean flow)
// within 3 % on the host contact and within 12 % with the mirror law
// (measured 389.5 against 355.3, +9.6 %).
TEST_F(ParticleGpuRun, GasChargeLoadsAPlateAsOnTheCpuPath) {
  auto deck = [](int type) { return gas_charge(type, 6.0e-4); };
  auto plate_momentum = [&] {
    const auto pc = columns(out_file("part.out"));
    double plate = 0.0;
    for (const auto& row : rows("part.out"))
      if (row[1] == 1.0) plate = row[pc.at("Momentum in X-direction")];
    return plate;
  };
  const RunResult cpu = run_deck(kRoutes[0], deck(0));
  ASSERT_EQ(cpu.status, 0) << cpu.out << cpu.err;
  const double plate_cpu = plate_momentum();
  double still = 0.0;  // impulse on the plate at rest, contact type 1
  for (const int type : {0, 1})
    for (const Route& route : kRoutes) {
      SCOPED_TRACE(route.label + std::string(", contact type ") + std::to_string(type));
      const RunResult r = run_deck(route, deck(type), "", kGpu);
      ASSERT_EQ(r.status, 0) << r.out << r.err;
      const auto d = rows("particle_domain.out");
      const auto c = rows("particle_contact.out");
      ASSERT_GE(d.size(), 5u);
      ASSERT_GE(c.size(), 2u);
      const double lost = d.front()[kIxa] - d.back()[kIxa];
      const std::vector<double>& total = c.back();
      ASSERT_GT(total[2], 100.0);
      EXPECT_NEAR(total[2] / lost, 1.0, 0.01) << "impulse " << total[2] << ", momentum lost " << lost;
      // The plate's row (part 1) holds the whole impulse, all of it air's.
      const std::vector<double>& plate_row = c[c.size() - 2];
      EXPECT_EQ(plate_row[1], 1.0);
      EXPECT_EQ(plate_row[2], total[2]);
      EXPECT_EQ(plate_row[5], total[2]);
      const double plate = plate_momentum();
      EXPECT_NEAR(plate / total[2], 1.0, 1e-3);
      // With the engine's face contact the gas loses 0.1 to 1.6 % more
      // momentum than its faces take (charges of 5990 to 6050 particles),
      // with the host's 1e-3.
      EXPECT_NEAR(plate + d.back()[kIxa], d.front()[kIxa], (type == 0 ? 1e-3 : 1e-2) * total[2]);
      EXPECT_NEAR(plate / plate_cpu, 1.0, type == 0 ? 0.03 : 0.12) << "GPU " << plate << ", CPU " << plate_cpu;
      const auto en = rows("energy.out");
      const size_t bal = columns(out_file("energy.out")).at("Energy balance");
      for (const auto& row : en) EXPECT_NEAR(row[bal] / en.front()[bal], 1.0, 1e-3) << "t = " << row[0];
      if (type == 1) {
        expect_in(out_file("gpu.info"), "ps fine");
        // The face contact's "ps" lines break down its "structure" line: the
        // engine's "Particles" total is the sum of the other lines.
        std::istringstream info(out_file("gpu.info"));
        std::string line;
        double listed = -1.0, lines = 0.0, structure = 0.0, breakdown = 0.0;
        while (std::getline(info, line)) {
          std::istringstream f(line);
          std::string name;
          double t = 0.0;
          f >> name;
          if (line.rfind("  Particles", 0) == 0) {
            f >> listed;
            continue;
          }
          if (listed < 0.0 || line.rfind("   ", 0) != 0) {
            if (listed >= 0.0 && !line.empty()) break;
            continue;
          }
          if (name == "ps") {
            f >> name >> t;
            breakdown += t;
          } else {
            f >> t;
            lines += t;
            if (name == "structure") structure = t;
          }
        }
        EXPECT_GT(breakdown, 0.0);
        EXPECT_LE(breakdown, structure + 0.005);
        EXPECT_NEAR(listed, lines, 0.006) << "lines " << lines << ", face contact " << breakdown;
        still = total[2];
      }
    }
  // Under rigid rotation: the plate spinning at 100 rad/s about its normal
  // (its faces move in their plane, so their normal speed is zero) takes
  // the impulse of the plate at rest with the engine's contact (1 %;
  // measured 387.9 against 389.5) and the momentum the gas loses.
  std::string spin = deck(1);
  spin.insert(spin.rfind("*END"), "*INITIAL_VELOCITY\nP, 1, 0.0, 0.0, 0.0, 100.0, 0.0, 0.0\n0.575, 0.5, 0.5, 0.0, 0.0, 0.0\n");
  const RunResult r = run_deck(kRoutes[0], spin, "", kGpu);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const auto d = rows("particle_domain.out");
  const double impulse = rows("particle_contact.out").back()[2];
  EXPECT_NEAR(impulse / still, 1.0, 0.01) << "spinning " << impulse << ", at rest " << still;
  EXPECT_NEAR(impulse / (d.front()[kIxa] - d.back()[kIxa]), 1.0, 0.01);
  EXPECT_NEAR(plate_momentum() / impulse, 1.0, 1e-3);
  const auto en = rows("energy.out");
  const size_t bal = columns(out_file("energy.out")).at("Energy balance");
  for (const auto& row : en) EXPECT_NEAR(row[bal] / en.front()[bal], 1.0, 1e-3) << "t = " << row[0];
}

// A TNT charge in a closed box lit at a corner, on the GPU path: the
// chemical energy is that of the CPU set-up and, once released, kept by the
// products (0.5 %), as on the CPU path.
TEST_F(ParticleGpuRun, ExplosiveReleasedAtItsTimeKeepsItsEnergy) {
  const double end = 4.0e-5, box[6] = {0.0, 0.0, 0.0, 0.2, 0.1, 0.1};
  const std::string deck = head(end, end / 10.0, end / 4.0) + domain("0, 0", 3000, 0.0, 0.0, box, "1, 1, 1, 1, 1, 1") +
                           box_geometry(6, box) + sub("PARTICLE_HE", "charge", 2, 0, "TNT, 6, 0, 0, 0, 0, 0, 0") +
                           "*PARTICLE_DETONATION\n\"corner\"\n7\n0.2, 0.0, 0.0, 0.0, 0.0, 0, 0, 2\n*END\n";
  const RunResult cpu = run_deck(kRoutes[0], deck);
  ASSERT_EQ(cpu.status, 0) << cpu.out << cpu.err;
  const auto dc = rows("particle_domain.out");
  for (const Route& route : kRoutes) {
    SCOPED_TRACE(route.label);
    const RunResult r = run_deck(route, deck, "", kGpu);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const auto d = rows("particle_domain.out");
    ASSERT_GE(d.size(), 5u);
    EXPECT_NEAR(d.front()[kWche] / dc.front()[kWche], 1.0, 1e-4);
    EXPECT_EQ(d.back()[kWche], 0.0);
    EXPECT_NEAR((d.back()[kWthe] + d.back()[kWkhe]) / d.front()[kWche], 1.0, 0.005);
    const auto e = rows("energy.out");
    const size_t bal = columns(out_file("energy.out")).at("Energy balance");
    for (const auto& row : e) EXPECT_NEAR(row[bal] / e.front()[bal], 1.0, 5e-3) << "t = " << row[0];
  }
}

// A TNT sphere of 3 cm radius detonated at its centre in a box of air, on
// both paths. The air's energy of mean motion (Wka) is the same at t = 0
// (1e-6: both paths average the same set-up velocities over the domain's
// gas cells, where the engine's flow over a few hash cells around each
// particle held ten times as much of the thermal motion: 940 J against
// 95 J), and later the energy split agrees: the air's energy within 10 %,
// the mean motion of air and products within 15 %, the collision count
// within 10 % (the paths collide the gas in the frame of its cell's mean
// motion, and explosive products as spheres of their own radius; the air
// took 84.5 kJ on the GPU path against 39.4 kJ on the CPU path at 13.6 us
// before). The totals are equal and the balance of energy.out holds.
TEST_F(ParticleGpuRun, BlastSplitsItsEnergyAsOnTheCpuPath) {
  const double end = 1.2e-5, box[6] = {-0.2, -0.2, -0.2, 0.2, 0.2, 0.2}, air[6] = {-0.3, -0.3, -0.3, 0.3, 0.3, 0.3};
  const std::string deck = head(end, 1.0e-6, end) + domain("0, 0", 8000, 0.0, 0.0, box, "1, 1, 1, 1, 1, 1") +
                           box_geometry(5, air) + "*GEOMETRY_SPHERE\n6\n0.0, 0.0, 0.0, 0.03\n" +
                           sub("PARTICLE_AIR", "air", 1, 0, "AIR, 5, 0, 0, 0, 0, 0, 0") +
                           sub("PARTICLE_HE", "charge", 2, 800, "TNT, 6, 0, 0, 0, 0, 0, 0") +
                           "*PARTICLE_DETONATION\n\"centre\"\n7\n0.0, 0.0, 0.0, 0.0, 0.0, 0, 0, 2\n*END\n";
  const RunResult cpu = run_deck(kRoutes[0], deck);
  ASSERT_EQ(cpu.status, 0) << cpu.out << cpu.err;
  const auto dc = rows("particle_domain.out");
  ASSERT_GE(dc.size(), 10u);
  for (const Route& route : kRoutes) {
    SCOPED_TRACE(route.label);
    const RunResult r = run_deck(route, deck, "", kGpu);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const auto d = rows("particle_domain.out");
    ASSERT_EQ(d.size(), dc.size());
    EXPECT_NEAR(d.front()[kWka] / dc.front()[kWka], 1.0, 1e-6) << "GPU " << d.front()[kWka] << ", CPU " << dc.front()[kWka];
    for (size_t k = 0; k < d.size(); ++k) {
      const std::vector<double>&g = d[k], &c = dc[k];
      SCOPED_TRACE("t = " + std::to_string(g[kTime]));
      double total[2] = {0.0, 0.0};
      for (int q = kWka; q <= kWche; ++q) total[0] += g[q], total[1] += c[q];
      EXPECT_NEAR(total[0] / total[1], 1.0, 1e-4);
      EXPECT_NEAR((g[kWka] + g[kWta]) / (c[kWka] + c[kWta]), 1.0, 0.1) << "air GPU " << g[kWka] + g[kWta] << ", CPU " << c[kWka] + c[kWta];
      EXPECT_NEAR(g[kWka] / c[kWka], 1.0, 0.15) << "air mean motion GPU " << g[kWka] << ", CPU " << c[kWka];
      if (c[kWkhe] > 1.0e3) {
        EXPECT_NEAR(g[kWkhe] / c[kWkhe], 1.0, 0.15) << "products GPU " << g[kWkhe] << ", CPU " << c[kWkhe];
      }
      if (c[kNcoll] > 100.0) {
        EXPECT_NEAR(g[kNcoll] / c[kNcoll], 1.0, 0.1);
      }
    }
    const auto e = rows("energy.out");
    const size_t bal = columns(out_file("energy.out")).at("Energy balance");
    for (const auto& row : e) EXPECT_NEAR(row[bal] / e.front()[bal], 1.0, 1e-4) << "t = " << row[0];
  }
}

// A pile of soil grains dropped on a floor (grain pairs on the GPU, grains
// on the floor face on the host with contact type 0, on the engine with
// contact type 1): without friction it spreads flat (no grain stacked),
// with friction it keeps its height, as on the CPU path with the same
// contact type (measured 0.137 against 0.128 m with contact type 1, whose
// CPU law has no face friction; the grains' own friction holds the pile);
// no grain centre
// sinks below the floor's top; the balance of energy.out holds within 1 %
// (3 % with friction) of the work of gravity, and with contact type 1 the
// damping of the grains on the face is booked as the particle-structure
// dissipated energy.
TEST_F(ParticleGpuRun, SoilPileSpreadsWithoutFrictionAndStandsWithIt) {
  for (const double mu : {0.0, 0.5}) {
    auto deck = [&](int type) { return soil_pile(mu, type, 0.4); };
    auto shape = [&](double& top, double& wide, double& low) {
      const StateFile s = state();
      ASSERT_TRUE(s.ok);
      ASSERT_GE(s.size(), 140u);
      top = wide = 0.0;
      low = 1e20;
      for (size_t p = 0; p < s.size(); ++p) {
        top = std::max(top, s.coord[4 * p + 2] - 0.5);
        low = std::min(low, s.coord[4 * p + 2] - 0.5);
        wide = std::max({wide, std::fabs(static_cast<double>(s.coord[4 * p])), std::fabs(static_cast<double>(s.coord[4 * p + 1]))});
      }
    };
    for (const int type : {0, 1}) {
      SCOPED_TRACE("friction " + std::to_string(mu) + ", contact type " + std::to_string(type));
      RunResult r = run_deck(kRoutes[0], deck(type));
      ASSERT_EQ(r.status, 0) << r.out << r.err;
      double top_cpu = 0.0, wide_cpu = 0.0, low_cpu = 0.0;
      shape(top_cpu, wide_cpu, low_cpu);
      r = run_deck(kRoutes[0], deck(type), "", kGpu);
      ASSERT_EQ(r.status, 0) << r.out << r.err;
      double top = 0.0, wide = 0.0, low = 0.0;
      shape(top, wide, low);
      const double radius = state().rad.front();
      if (mu == 0.0) {
        EXPECT_LT(top, 2.0 * radius) << "a grain stacked on another";
        EXPECT_GT(wide, 0.3);
      } else {
        EXPECT_GT(top, 0.1);
        EXPECT_LT(wide, 0.2);
        EXPECT_NEAR(top / top_cpu, 1.0, 0.25) << "GPU " << top << ", CPU " << top_cpu;
      }
      EXPECT_GT(low, -0.01 * radius) << "a grain centre inside the floor";
      const auto e = rows("energy.out");
      const auto ec = columns(out_file("energy.out"));
      const double work = std::fabs(e.back()[ec.at("External - mechanical work")]);
      ASSERT_GT(work, 0.0);
      // Measured: 0.4 % without friction, 2.1 % with it on the host contact
      // (CPU path 1.7 %, 1.1 %); 0.8 %, 0.7 % on the engine's.
      EXPECT_LT(std::fabs(e.back()[ec.at("Energy balance")] - e.front()[ec.at("Energy balance")]), (mu == 0.0 ? 0.01 : 0.03) * work);
      const auto d = rows("particle_domain.out");
      EXPECT_GT(d.back()[kWds], 0.0) << "grain damping";
      if (type == 1) {
        EXPECT_GT(e.back()[ec.at("Particle/Structure interaction - dissipated energy")], 0.01 * work);
      }
    }
  }
}

// Grains dropped onto a fixed 30-degree incline, its faces touched on the
// engine (contact type 1): without friction the grains' mean speed along
// the slope is g sin(30) t whatever their landing (1 %) and no grain sinks
// into the incline; with friction 0.2 they slide slower, at the speed of the
// CPU path (contact type 0) within 10 % (measured 0.990 against 1.027 m/s);
// the balance of energy.out holds within 2 % of gravity's work.
TEST_F(ParticleGpuRun, GrainsSlideDownAnInclineOnTheEngineContact) {
  const double kPi = 3.141592653589793, th = kPi / 6.0, c = std::cos(th), s = std::sin(th), end = 0.3;
  const int nx = 10, ny = 3;
  std::ostringstream mesh;
  mesh.precision(17);
  auto node = [&](int i, int j, int k) { return 1 + i + (nx + 1) * (j + (ny + 1) * k); };
  mesh << "*NODE\n";
  for (int k = 0; k <= 1; ++k)
    for (int j = 0; j <= ny; ++j)
      for (int i = 0; i <= nx; ++i) {
        // Slope coordinates (u down the slope, w out of it) turned by 30 degrees.
        const double u = -1.0 + 2.0 * i / nx, w = -0.2 + 0.2 * k, y = -0.3 + 0.6 * j / ny;
        mesh << node(i, j, k) << ", " << u * c + w * s << ", " << y << ", " << 1.0 - u * s + w * c << "\n";
      }
  mesh << "*ELEMENT_SOLID\n";
  int e = 1;
  for (int j = 0; j < ny; ++j)
    for (int i = 0; i < nx; ++i)
      mesh << e++ << ", 1, " << node(i, j, 0) << ", " << node(i + 1, j, 0) << ", " << node(i + 1, j + 1, 0) << ", "
           << node(i, j + 1, 0) << ", " << node(i, j, 1) << ", " << node(i + 1, j, 1) << ", " << node(i + 1, j + 1, 1)
           << ", " << node(i, j + 1, 1) << "\n";
  mesh << "*MAT_ELASTIC\n1, 7800.0, 210.0e6, 0.3\n*PART\n\"incline\"\n1, 1\n*BC_MOTION\n1\nP, 1, 7, 0, 0, 0, 0.0, 0.0\n";
  const double dom[6] = {-2.0, -1.0, -1.0, 2.0, 1.0, 3.0}, drop[6] = {-0.55, -0.15, 1.33, -0.35, 0.15, 1.40};
  auto deck = [&](double mu, int type) {
    return head(end, 0.02, end) + mesh.str() + "*LOAD_GRAVITY\n3, 4, 0, 0, 9.81\n*CURVE\n4\n0.0, 1.0\n100.0, 1.0\n" +
           domain("P, 1", 40, mu, 1.0e9, dom, "0, 0, 0, 0, 0, 0", "0.0, " + std::to_string(type) + ", 0") +
           box_geometry(5, drop) + soil(1, 0, 5, 1.0e6, mu, 0.3) + "*END\n";
  };
  // Mean speed along the slope and the lowest grain centre over it.
  auto slide = [&](double& speed, double& low, double& radius) {
    const StateFile st = state();
    ASSERT_TRUE(st.ok);
    ASSERT_GE(st.size(), 30u);
    speed = 0.0;
    low = 1e20;
    for (size_t p = 0; p < st.size(); ++p) {
      speed += (st.velo[4 * p] * c - st.velo[4 * p + 2] * s) / static_cast<double>(st.size());
      low = std::min(low, st.coord[4 * p] * s + (st.coord[4 * p + 2] - 1.0) * c);
    }
    radius = st.rad.front();
  };
  for (const Route& route : kRoutes) {
    SCOPED_TRACE(route.label);
    const RunResult r = run_deck(route, deck(0.0, 1), "", kGpu);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    double speed = 0.0, low = 0.0, radius = 0.0;
    slide(speed, low, radius);
    EXPECT_NEAR(speed / (9.81 * s * end), 1.0, 0.01);
    EXPECT_GT(low, 0.5 * radius) << "a grain inside the incline";
    const auto en = rows("energy.out");
    const auto ec = columns(out_file("energy.out"));
    const double work = std::fabs(en.back()[ec.at("External - mechanical work")]);
    ASSERT_GT(work, 0.0);
    EXPECT_LT(std::fabs(en.back()[ec.at("Energy balance")] - en.front()[ec.at("Energy balance")]), 0.02 * work);
  }
  // The same frictionless deck on the CPU path (its contact type 1 has no
  // face friction, so only this one compares): 1.47118 against 1.47150 m/s.
  RunResult r = run_deck(kRoutes[0], deck(0.0, 1));
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  double cpu = 0.0, low = 0.0, radius = 0.0;
  slide(cpu, low, radius);
  EXPECT_NEAR(cpu / (9.81 * s * end), 1.0, 0.01);
  r = run_deck(kRoutes[0], deck(0.2, 0));
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  slide(cpu, low, radius);
  r = run_deck(kRoutes[0], deck(0.2, 1), "", kGpu);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  double gpu = 0.0;
  slide(gpu, low, radius);
  EXPECT_LT(gpu, 0.9 * 9.81 * s * end);
  EXPECT_NEAR(gpu / cpu, 1.0, 0.1) << "GPU " << gpu << ", CPU " << cpu;
  EXPECT_GT(low, 0.5 * radius) << "a grain inside the incline";
}

// 27-node hexahedra: a plate of them (5 x 5) takes the gas charge's impulse
// of the plate of 10 x 10 linear hexahedra with the engine's face contact
// (contact type 1; measured 389.9 against 389.5) and the momentum the gas
// loses; a floor of them (4 x 4) holds the frictional soil pile as the
// linear floor does (height 0.1375 against 0.1375 m, no grain centre below
// its top).
std::string quadratic_block(int cells_a, int cells_b, double x0, double x1, double y0, double y1, double z0,
                            double z1, int plane) {
  static const int order[27][3] = {{0, 0, 0}, {2, 0, 0}, {2, 2, 0}, {0, 2, 0}, {0, 0, 2}, {2, 0, 2}, {2, 2, 2},
                                   {0, 2, 2}, {1, 0, 0}, {2, 1, 0}, {1, 2, 0}, {0, 1, 0}, {1, 0, 2}, {2, 1, 2},
                                   {1, 2, 2}, {0, 1, 2}, {0, 0, 1}, {2, 0, 1}, {2, 2, 1}, {0, 2, 1}, {0, 1, 1},
                                   {2, 1, 1}, {1, 0, 1}, {1, 2, 1}, {1, 1, 0}, {1, 1, 2}, {1, 1, 1}};
  // Lattice of 2 cells_a + 1 by 2 cells_b + 1 by 3 nodes; plane 0: the
  // single layer along x, plane 2: along z.
  const int na = 2 * cells_a + 1, nb = 2 * cells_b + 1;
  auto id = [&](int i, int j, int k) { return 1 + i + na * (j + nb * k); };
  std::ostringstream d;
  d.precision(17);
  d << "*NODE\n";
  for (int k = 0; k < 3; ++k)
    for (int j = 0; j < nb; ++j)
      for (int i = 0; i < na; ++i) {
        const double u = static_cast<double>(i) / (na - 1), v = static_cast<double>(j) / (nb - 1), w = 0.5 * k;
        if (plane == 0) d << id(i, j, k) << ", " << x0 + (x1 - x0) * w << ", " << y0 + (y1 - y0) * u << ", " << z0 + (z1 - z0) * v << "\n";
        else d << id(i, j, k) << ", " << x0 + (x1 - x0) * u << ", " << y0 + (y1 - y0) * v << ", " << z0 + (z1 - z0) * w << "\n";
      }
  d << "*ELEMENT_QHEX\n";
  int e = 1;
  for (int b = 0; b < cells_b; ++b)
    for (int a = 0; a < cells_a; ++a) {
      d << e++ << ", 1\n";
      for (int n = 0; n < 27; ++n) {
        // Local (x, y, z) of the element; along x the layer is the lattice's k.
        const int* o = order[n];
        const int i = plane == 0 ? 2 * a + o[1] : 2 * a + o[0], j = plane == 0 ? 2 * b + o[2] : 2 * b + o[1],
                  k = plane == 0 ? o[0] : o[2];
        d << id(i, j, k) << (n == 9 || n == 19 || n == 26 ? "\n" : ", ");
      }
    }
  return d.str();
}

TEST_F(ParticleGpuRun, QuadraticFacesTakeTheLoadsOfLinearOnes) {
  const RunResult linear = run_deck(kRoutes[0], gas_charge(1, 6.0e-4), "", kGpu);
  ASSERT_EQ(linear.status, 0) << linear.out << linear.err;
  const double flat = rows("particle_contact.out").back()[2];
  std::string deck = gas_charge(1, 6.0e-4);
  const size_t from = deck.find("*NODE"), to = deck.find("*MAT_ELASTIC");
  deck.replace(from, to - from, quadratic_block(5, 5, 0.55, 0.6, 0.0, 1.0, 0.0, 1.0, 0));
  for (const Route& route : kRoutes) {
    SCOPED_TRACE(route.label);
    const RunResult r = run_deck(route, deck, "", kGpu);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const auto d = rows("particle_domain.out");
    const double impulse = rows("particle_contact.out").back()[2];
    EXPECT_NEAR(impulse / flat, 1.0, 0.01) << "27-node plate " << impulse << ", 8-node plate " << flat;
    EXPECT_NEAR(impulse / (d.front()[kIxa] - d.back()[kIxa]), 1.0, 0.01);
    const auto en = rows("energy.out");
    const size_t bal = columns(out_file("energy.out")).at("Energy balance");
    for (const auto& row : en) EXPECT_NEAR(row[bal] / en.front()[bal], 1.0, 1e-3) << "t = " << row[0];
  }
  auto pile = [&](const std::string& text, double& top, double& low) {
    const RunResult r = run_deck(kRoutes[0], text, "", kGpu);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const StateFile s = state();
    ASSERT_TRUE(s.ok);
    top = 0.0, low = 1e20;
    for (size_t p = 0; p < s.size(); ++p) {
      top = std::max(top, s.coord[4 * p + 2] - 0.5);
      low = std::min(low, s.coord[4 * p + 2] - 0.5);
    }
  };
  double top_linear = 0.0, low = 0.0, top = 0.0;
  std::string floor = soil_pile(0.5, 1, 0.4);
  pile(floor, top_linear, low);
  const size_t from2 = floor.find("*NODE"), to2 = floor.find("*MAT_ELASTIC");
  floor.replace(from2, to2 - from2, quadratic_block(4, 4, -1.0, 1.0, -1.0, 1.0, 0.3, 0.5, 2));
  pile(floor, top, low);
  EXPECT_NEAR(top / top_linear, 1.0, 0.05) << "27-node floor " << top << ", 8-node floor " << top_linear;
  EXPECT_GT(low, 0.0) << "a grain centre inside the floor";
}

// The engine's faces follow the structure: the plate switched off at
// 1e-4 s drops out of the face contact, so the air pushes on it until then
// and passes on through where it stood afterwards; the run ends normally.
// On the CPU path contact type 1 would leave the air free of the plate
// (it touches soil particles only): the run stops at the contact type's
// field instead.
TEST_F(ParticleGpuRun, EngineContactFollowsAPlateSwitchedOff) {
  const double off = 1.0e-4;
  std::string deck = gas_charge(1, 3.0e-4);
  deck.insert(deck.rfind("*END"), "*ACTIVATE_ELEMENTS\n1, P, 1, 0.0, 1.0e-4, 0.0, 0, 0\n0, 0\n");
  for (const Route& route : kRoutes) {
    SCOPED_TRACE(route.label);
    const RunResult r = run_deck(route, deck, "", kGpu);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    // The plate's impulse grows while it stands and stays once it is gone.
    const auto c = rows("particle_contact.out");
    double before = 0.0, last = 0.0, later = -1.0;
    for (const auto& row : c) {
      if (row[1] != 1.0) continue;
      if (row[0] < off) before = row[2];
      if (row[0] > off + 3.0e-5 && later < 0.0) later = row[2];
      last = row[2];
    }
    EXPECT_GT(before, 0.5) << "impulse on the plate before it is switched off";
    EXPECT_GE(later, before);
    EXPECT_NEAR(last, later, 1e-6 * later) << "impulse on the plate after it is gone";
    // Air has gone on past where the plate stood (x 0.55 to 0.6).
    const StateFile s = state();
    ASSERT_TRUE(s.ok);
    size_t beyond = 0;
    for (size_t p = 0; p < s.size(); ++p)
      if (s.coord[4 * p] > 0.6) ++beyond;
    EXPECT_GT(beyond, 10u) << "air particles beyond the plate";
  }
  for (const Route& route : kRoutes) {
    SCOPED_TRACE(std::string("CPU path, ") + route.label);
    const RunResult r = run_deck(route, gas_charge(1, 3.0e-4));
    EXPECT_NE(r.status, 0);
    expect_in(r.out + r.err, "Error in command *PARTICLE_DOMAIN");
    expect_in(r.out + r.err, "Contact type 1 on the CPU path leaves gas and explosive particles free of the structure");
    expect_in(r.out + r.err, ",2 in file deck.k");
  }
}

}  // namespace
