// The particle step through the program on both deck routes: gas particles
// colliding in a closed box, a gas charge loading a plate, soil grains on an
// incline and in a pile, explosive released at its time or by the heat of
// the gas around it, with their energies in particle_domain.out and
// energy.out; restart and thread count.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <map>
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

std::string head(double end, double series, double dump) {
  std::ostringstream d;
  d.precision(10);
  d << "*UNIT_SYSTEM\nSI\n*TIME\n" << end << "\n*OUTPUT\n" << end << ", " << series << ", " << dump << ", 0\n";
  return d.str();
}

// A block of nx x ny x nz linear hexahedra over [lo, hi] in part `part`.
std::string block(const int* n, const double* lo, const double* hi, int part, int first_node, int first_element,
                  const std::string& material) {
  std::ostringstream d;
  d.precision(17);
  auto node = [&](int i, int j, int k) { return first_node + i + (n[0] + 1) * (j + (n[1] + 1) * k); };
  d << "*NODE\n";
  for (int k = 0; k <= n[2]; ++k)
    for (int j = 0; j <= n[1]; ++j)
      for (int i = 0; i <= n[0]; ++i)
        d << node(i, j, k) << ", " << lo[0] + (hi[0] - lo[0]) * i / n[0] << ", " << lo[1] + (hi[1] - lo[1]) * j / n[1]
          << ", " << lo[2] + (hi[2] - lo[2]) * k / n[2] << "\n";
  d << "*ELEMENT_SOLID\n";
  int e = first_element;
  for (int k = 0; k < n[2]; ++k)
    for (int j = 0; j < n[1]; ++j)
      for (int i = 0; i < n[0]; ++i)
        d << e++ << ", " << part << ", " << node(i, j, k) << ", " << node(i + 1, j, k) << ", " << node(i + 1, j + 1, k)
          << ", " << node(i, j + 1, k) << ", " << node(i, j, k + 1) << ", " << node(i + 1, j, k + 1) << ", "
          << node(i + 1, j + 1, k + 1) << ", " << node(i, j + 1, k + 1) << "\n";
  d << material << "*PART\n\"part " << part << "\"\n" << part << ", " << part << "\n";
  return d.str();
}

const std::string kSteel = "*MAT_ELASTIC\n1, 7800.0, 210.0e9, 0.3\n";
// *PARTICLE_DOMAIN: entity, particles, friction, stiffness; box; codes.
std::string domain(const std::string& entity, int total, double mu, double k, const double* box,
                   const std::string& codes) {
  std::ostringstream d;
  d.precision(10);
  d << "*PARTICLE_DOMAIN\n" << entity << ", " << total << ", " << mu << ", " << k << ", 0.0, 0.0, 0.0\n";
  for (int a = 0; a < 6; ++a) d << box[a] << (a < 5 ? ", " : "\n");
  d << codes << "\n0.0, 0, 0\n";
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

using particle_files::columns;

class ParticleStepRun : public DeckRunTest {
 protected:
  StateFile state(const std::string& name = "korvane_state_particle01.bin") const {
    return read_state((dir_ / "out" / name).string());
  }
  std::vector<std::vector<double>> rows(const std::string& file) const { return text_series_rows(out_file(file)); }
  fs::path out(const std::string& name) const { return dir_ / "out" / name; }
};

// particle_domain.out columns (time first).
enum DomainColumn { kTime, kWka, kWta, kWkhe, kWthe, kWche, kWks, kWes, kWfs, kWds, kWksph, kWesph, kWdsph, kWpsph,
                    kWflux, kWcont, kIxa, kIya, kIza, kIxhe, kIyhe, kIzhe, kIxs, kIys, kIzs, kNcoll = 28 };

const double kUnitBox[6] = {0.0, 0.0, 0.0, 1.0, 1.0, 1.0};
const double kBig[6] = {-1.0, -1.0, -1.0, 2.0, 2.0, 2.0};

// Gas particles in a box with reflecting walls: they collide (many times per
// particle) and keep their total energy, the energy of their mean motion
// stays at the level of the sampling, the momentum at the level of a random
// sum of thermal momenta; the energy balance of energy.out holds.
TEST_F(ParticleStepRun, GasInAClosedBoxKeepsItsEnergy) {
  const int total = 8000;
  const std::string deck = head(2.0e-3, 2.0e-4, 2.0e-3) + domain("0, 0", total, 0.0, 0.0, kUnitBox, "1, 1, 1, 1, 1, 1") +
                           box_geometry(5, kBig) + sub("PARTICLE_AIR", "air", 1, 0, "AIR, 5, 0, 0, 0, 0, 0, 0") + "*END\n";
  for (const Route& route : kRoutes) {
    SCOPED_TRACE(route.label);
    const RunResult r = run_deck(route, deck);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const auto d = rows("particle_domain.out");
    ASSERT_GE(d.size(), 10u);
    const double e0 = d.front()[kWka] + d.front()[kWta];
    ASSERT_GT(e0, 1.0e5);
    const StateFile s = state();
    ASSERT_TRUE(s.ok);
    const double n = static_cast<double>(s.size()), m = s.mass.front();
    EXPECT_NEAR(n, total, 0.03 * total);
    // Thermal speed per component and the momentum of a random sum.
    double v2 = 0.0;
    for (size_t p = 0; p < s.size(); ++p)
      for (int a = 0; a < 3; ++a) v2 += static_cast<double>(s.velo[4 * p + a]) * s.velo[4 * p + a];
    const double vth = std::sqrt(v2 / (3.0 * n)), random = m * vth * std::sqrt(n);
    for (const auto& row : d) {
      EXPECT_NEAR((row[kWka] + row[kWta]) / e0, 1.0, 0.005) << "t = " << row[kTime];
      EXPECT_LE(row[kWka], 0.02 * row[kWta]) << "t = " << row[kTime];
      for (int a = 0; a < 3; ++a) EXPECT_LE(std::fabs(row[kIxa + a]), 4.0 * random) << "t = " << row[kTime];
    }
    // Every particle has collided several times.
    EXPECT_GT(d.back()[kNcoll], 5.0 * n);
    const auto e = rows("energy.out");
    const auto ec = columns(out_file("energy.out"));
    const size_t bal = ec.at("Energy balance");
    for (const auto& row : e) EXPECT_NEAR(row[bal] / e.front()[bal], 1.0, 1e-4) << "t = " << row[0];
    EXPECT_NEAR(e.back()[ec.at("Particle - internal energy")] + e.back()[ec.at("Particle - kinetic energy")], e0,
                1e-3 * e0);
  }
}

// A charge of compressed gas in front of a plate of steel in a box with open
// faces: the plate takes the momentum the particles lose, as the impulse of
// particle_contact.out and as its own momentum (part.out); no particle ends
// inside the plate; the energy balance holds.
TEST_F(ParticleStepRun, GasChargeLoadsAPlate) {
  const int n[3] = {10, 10, 1};
  // The plate lies across x, its thickness along x.
  std::ostringstream mesh;
  mesh.precision(17);
  {
    auto node = [&](int i, int j, int k) { return 1 + i + (n[0] + 1) * (j + (n[1] + 1) * k); };
    mesh << "*NODE\n";
    for (int k = 0; k <= 1; ++k)
      for (int j = 0; j <= n[1]; ++j)
        for (int i = 0; i <= n[0]; ++i)
          mesh << node(i, j, k) << ", " << 0.55 + 0.05 * k << ", " << i / 10.0 << ", " << j / 10.0 << "\n";
    mesh << "*ELEMENT_SOLID\n";
    int e = 1;
    for (int j = 0; j < n[1]; ++j)
      for (int i = 0; i < n[0]; ++i)
        mesh << e++ << ", 1, " << node(i, j, 0) << ", " << node(i + 1, j, 0) << ", " << node(i + 1, j + 1, 0) << ", "
             << node(i, j + 1, 0) << ", " << node(i, j, 1) << ", " << node(i + 1, j, 1) << ", " << node(i + 1, j + 1, 1)
             << ", " << node(i, j + 1, 1) << "\n";
    mesh << kSteel << "*PART\n\"plate\"\n1, 1\n";
  }
  const double charge[6] = {0.0, 0.0, 0.0, 0.5, 1.0, 1.0};
  const std::string deck = head(6.0e-4, 5.0e-5, 6.0e-4) + mesh.str() +
                           domain("P, 1", 12000, 0.0, 0.0, kUnitBox, "0, 0, 0, 0, 0, 0") + box_geometry(5, charge) +
                           sub("PARTICLE_AIR", "charge", 1, 0, "USER, 5, 0, 0, 0, 0, 0, 0", "10.0, 2.5e6, 1.4, 0.001, 0, 0, 0, 0") +
                           "*END\n";
  for (const Route& route : kRoutes) {
    SCOPED_TRACE(route.label);
    const RunResult r = run_deck(route, deck);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const auto d = rows("particle_domain.out");
    const auto c = rows("particle_contact.out");
    const auto p = rows("part.out");
    ASSERT_GE(d.size(), 5u);
    ASSERT_GE(c.size(), 2u);
    const double lost = d.front()[kIxa] - d.back()[kIxa];
    // The total row of the contact file: time, 0, impulse x, y, z, ...
    const std::vector<double>& total = c.back();
    ASSERT_EQ(total[1], 0.0);
    ASSERT_GT(total[2], 100.0);
    EXPECT_NEAR(total[2] / lost, 1.0, 0.01) << "impulse " << total[2] << ", momentum lost " << lost;
    // Plate momentum in x (part.out, part 1, last row).
    const auto pc = columns(out_file("part.out"));
    double plate = 0.0, shift = 0.0, x0 = -1.0;
    for (const auto& row : p)
      if (row[1] == 1.0) {
        plate = row[pc.at("Momentum in X-direction")];
        if (x0 < 0.0) x0 = row[pc.at("X-center of gravity")];
        shift = row[pc.at("X-center of gravity")] - x0;
      }
    EXPECT_GT(shift, 0.0);
    EXPECT_NEAR(plate / total[2], 1.0, 1e-3);
    // Plate and particles together keep their momentum.
    EXPECT_NEAR(plate + d.back()[kIxa], d.front()[kIxa], 1e-3 * total[2]);
    const StateFile s = state();
    ASSERT_TRUE(s.ok);
    int inside = 0;
    double depth = 0.0;
    for (size_t q = 0; q < s.size(); ++q) {
      const float* x = &s.coord[4 * q];
      // The plate's face moves with its centre of gravity and its bending
      // (well below 0.1 mm here).
      const bool in = x[0] > 0.55 + shift + 1.0e-4 && x[0] < 0.6 + shift && x[1] > 0.0 && x[1] < 1.0 && x[2] > 0.0 && x[2] < 1.0;
      inside += in ? 1 : 0;
      if (in) depth = std::max(depth, x[0] - 0.55 - shift);
    }
    EXPECT_EQ(inside, 0) << "deepest " << depth;
    const auto e = rows("energy.out");
    const size_t bal = columns(out_file("energy.out")).at("Energy balance");
    for (const auto& row : e) EXPECT_NEAR(row[bal] / e.front()[bal], 1.0, 1e-4) << "t = " << row[0];
  }
}

// A fixed floor (part 1) of 4 x 4 x 1 soft hexahedra whose top face is z = 0.5
// over x, y in [x0, x1], turned by angle about the y axis (x' = x c - z s,
// z' = x s + z c).
std::string floor_deck(double x0, double x1, int cells, double angle) {
  const double c = std::cos(angle), s = std::sin(angle);
  std::ostringstream d;
  d.precision(17);
  auto node = [&](int i, int j, int k) { return 1 + i + (cells + 1) * (j + (cells + 1) * k); };
  d << "*NODE\n";
  for (int k = 0; k <= 1; ++k)
    for (int j = 0; j <= cells; ++j)
      for (int i = 0; i <= cells; ++i) {
        const double x = x0 + (x1 - x0) * i / cells, y = x0 + (x1 - x0) * j / cells, z = 0.3 + 0.2 * k;
        d << node(i, j, k) << ", " << x * c - z * s << ", " << y << ", " << x * s + z * c << "\n";
      }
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
// friction mu, damping ratio 0.3 (0 for none), fill fraction 0.5.
std::string soil(int id, int n, int geometry, double k, double mu, double zeta = 0.0) {
  std::ostringstream d;
  d.precision(10);
  d << "2000.0, " << k << ", " << mu << ", " << zeta << ", 0.5, 0, 0, 0";
  return sub("PARTICLE_SOIL", "soil " + std::to_string(id), id, n, "USER, " + std::to_string(geometry) + ", 0, 0, 0, 0, 0, 0",
             d.str());
}

// Particle positions and velocities of a particle file.
struct Grains {
  std::vector<double> z, x;
};

// A grain on an incline with the domain's friction mu = 0.5: it stays where
// tan(theta) < mu and otherwise slides with a = g (sin(theta) - mu cos(theta)),
// on the CPU path and (the turned floor) on the GPU path.
// Two grains (one per sub-domain) settle on the face under the normal part
// of gravity; then the part along the face is switched on (the face is flat,
// gravity turned), or the floor is turned and gravity stays vertical.
TEST_F(ParticleStepRun, SoilGrainOnAnInclineStaysOrSlides) {
  const double g = 9.81, mu = 0.5;
  struct Case {
    double theta;
    bool turned_floor;
  } cases[] = {{0.3, false}, {0.7, false}, {0.3, true}, {0.7, true}};
  for (const Case& c : cases) {
    const double sn = std::sin(c.theta), cs = std::cos(c.theta);
    std::ostringstream gravity;
    gravity.precision(10);
    // Each grain falls into place from a box above the face.
    double boxes[2][6];
    for (int k = 0; k < 2; ++k) {
      const double xc = 0.65, yc = k == 0 ? 0.3 : 0.7, zc = 0.53;
      const double x = c.turned_floor ? xc * std::cos(-c.theta) - zc * std::sin(-c.theta) : xc;
      const double z = c.turned_floor ? xc * std::sin(-c.theta) + zc * std::cos(-c.theta) + 0.06 : zc;
      const double b[6] = {x - 0.05, yc - 0.05, z - 0.03, x + 0.05, yc + 0.05, z + 0.03};
      std::copy(b, b + 6, boxes[k]);
    }
    if (c.turned_floor) {
      gravity << "*LOAD_GRAVITY\n3, 4, 0, 0, " << g << "\n";
    } else {
      gravity << "*LOAD_GRAVITY\n3, 4, 0, 0, " << g * cs << "\n*LOAD_GRAVITY\n1, 5, 0, 0, " << g * sn
              << "\n*CURVE\n5\n0.0, 0.0\n0.3, 0.0\n0.3001, 1.0\n100.0, 1.0\n";
    }
    gravity << "*CURVE\n4\n0.0, 1.0\n100.0, 1.0\n";
    const double dom[6] = {-1.0, -1.0, -1.0, 2.0, 2.0, 2.0};
    const std::string deck = head(0.5, 0.01, 0.5) + floor_deck(0.0, 1.0, 4, c.turned_floor ? -c.theta : 0.0) +
                             gravity.str() + domain("P, 1", 2, mu, 1.0e9, dom, "0, 0, 0, 0, 0, 0") + box_geometry(5, boxes[0]) +
                             box_geometry(6, boxes[1]) + soil(1, 1, 5, 1.0e7, 0.5) + soil(2, 1, 6, 1.0e7, 0.5) + "*END\n";
    // Both routes on the CPU path (the turned floor on one); the GPU path
    // with the turned floor.
    const struct {
      const Route& route;
      const char* option;
    } paths[] = {{kRoutes[0], ""}, {kRoutes[1], ""}, {kRoutes[0], "--gpu 0"}};
    for (const auto& path : paths) {
      if (c.turned_floor && path.route.option[0] != '\0') continue;
      if (!c.turned_floor && path.option[0] != '\0') continue;
      SCOPED_TRACE(std::string(path.route.label) + " " + path.option + ", theta " + std::to_string(c.theta) +
                   (c.turned_floor ? ", turned floor" : ""));
      const RunResult r = run_deck(path.route, deck, "", path.option);
      ASSERT_EQ(r.status, 0) << r.out << r.err;
      // Velocity along the slope (down hill) of sub-domain 1 from t = 0.35 on.
      const double down[3] = {c.turned_floor ? std::cos(c.theta) : -1.0, 0.0, c.turned_floor ? -std::sin(c.theta) : 0.0};
      std::vector<std::pair<double, double>> v;
      for (const auto& row : rows("particle_sub_domain.out"))
        if (row[1] == 1.0 && row[0] >= 0.35)
          v.emplace_back(row[0], row[3] * down[0] + row[4] * down[1] + row[5] * down[2]);
      ASSERT_GE(v.size(), 10u);
      const double a = (v.back().second - v.front().second) / (v.back().first - v.front().first);
      if (std::tan(c.theta) < mu) {
        EXPECT_LT(std::fabs(v.back().second), 2.0e-3) << "the grain slides";
        EXPECT_LT(std::fabs(a), 0.01 * g);
      } else {
        const double expected = g * (sn - mu * cs);
        EXPECT_NEAR(a / expected, 1.0, 0.02) << "a = " << a << ", expected " << expected;
      }
      // The energy balance: gravity's work goes into motion, friction and damping.
      const auto e = rows("energy.out");
      const auto ec = columns(out_file("energy.out"));
      const double work = std::fabs(e.back()[ec.at("External - mechanical work")]);
      EXPECT_LT(std::fabs(e.back()[ec.at("Energy balance")]), 0.01 * work);
    }
  }
}

// A pile of soil grains on a floor: without friction it spreads flat (every
// grain on the face, none stacked), with friction it keeps its height.
TEST_F(ParticleStepRun, FrictionlessPileSpreadsFlat) {
  const double pile[6] = {-0.1, -0.1, 0.5, 0.1, 0.1, 0.7}, dom[6] = {-1.0, -1.0, 0.0, 1.0, 1.0, 2.0};
  for (const double mu : {0.0, 0.5}) {
    SCOPED_TRACE("friction " + std::to_string(mu));
    const std::string deck = head(0.4, 0.02, 0.4) + floor_deck(-1.0, 1.0, 8, 0.0) +
                             "*LOAD_GRAVITY\n3, 4, 0, 0, 9.81\n*CURVE\n4\n0.0, 1.0\n100.0, 1.0\n" +
                             domain("P, 1", 150, mu, 1.0e9, dom, "0, 0, 0, 0, 0, 0") + box_geometry(5, pile) +
                             soil(1, 0, 5, 1.0e6, mu, 0.3) + "*END\n";
    const RunResult r = run_deck(kRoutes[0], deck);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const StateFile s = state();
    ASSERT_TRUE(s.ok);
    ASSERT_GE(s.size(), 140u);
    double top = 0.0, wide = 0.0;
    for (size_t p = 0; p < s.size(); ++p) {
      top = std::max(top, s.coord[4 * p + 2] - 0.5);
      wide = std::max({wide, std::fabs(static_cast<double>(s.coord[4 * p])), std::fabs(static_cast<double>(s.coord[4 * p + 1]))});
    }
    const double radius = s.rad.front();
    if (mu == 0.0) {
      EXPECT_LT(top, 2.0 * radius) << "a grain stacked on another";
      EXPECT_GT(wide, 0.3);
    } else {
      EXPECT_GT(top, 0.1);
      EXPECT_LT(wide, 0.2);
    }
  }
}

// An explosive charge (TNT) in a closed box lit at one corner: every
// particle is released at its detonation time (the particle files of four
// dumps: released exactly when its time has come, within one step), the
// energy released is the charge's chemical energy of the echo within 3 %,
// and the particles keep the energy released.
TEST_F(ParticleStepRun, ExplosiveReleasedAtItsTime) {
  const double end = 4.0e-5, box[6] = {0.0, 0.0, 0.0, 0.2, 0.1, 0.1};
  const std::string deck = head(end, end / 10.0, end / 4.0) + domain("0, 0", 3000, 0.0, 0.0, box, "1, 1, 1, 1, 1, 1") +
                           box_geometry(6, box) + sub("PARTICLE_HE", "charge", 2, 0, "TNT, 6, 0, 0, 0, 0, 0, 0") +
                           "*PARTICLE_DETONATION\n\"corner\"\n7\n0.2, 0.0, 0.0, 0.0, 0.0, 0, 0, 2\n*END\n";
  for (const Route& route : kRoutes) {
    SCOPED_TRACE(route.label);
    const RunResult r = run_deck(route, deck);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    // Largest step of the run.
    double step = 0.0;
    for (const auto& row : rows("dt.out")) step = std::max(step, row[1]);
    ASSERT_GT(step, 0.0);
    for (int k = 1; k <= 4; ++k) {
      char name[40];
      std::snprintf(name, sizeof name, "korvane_state_particle%02d.bin", k);
      const StateFile s = state(name);
      ASSERT_TRUE(s.ok) << name;
      // The file counts detonation times from its write time.
      int early = 0, late = 0, released = 0;
      for (size_t p = 0; p < s.size(); ++p) {
        if (s.active[p] == 1) ++released;
        if (s.active[p] == 1 && s.tdet[p] > 0.0f) ++early;
        if (s.active[p] == 0 && s.tdet[p] < -1.01 * step) ++late;
      }
      EXPECT_EQ(early, 0) << name;
      EXPECT_EQ(late, 0) << name;
      EXPECT_GT(released, 0) << name;
      if (k == 1) {
        EXPECT_LT(released, static_cast<int>(s.size())) << name;
      }
      // The last frame, written with the last file, shows the released
      // particles burnt and the others not.
      if (k == 4) {
        const auto frame = read_frame(last_frame_file(dir_ / "out"));
        ASSERT_EQ(frame.size(), 1u);
        const auto& d = frame.begin()->second;
        ASSERT_EQ(d.scalars.count("Burn fraction"), 1u);
        const std::vector<float>& b = d.scalars.at("Burn fraction");
        ASSERT_EQ(b.size(), d.alive.size());
        int burnt = 0, partly = 0;
        for (size_t p = 0; p < b.size(); ++p) {
          if (d.alive[p] == 0) continue;
          burnt += b[p] == 1.0f ? 1 : 0;
          partly += b[p] != 1.0f && b[p] != 0.0f ? 1 : 0;
        }
        EXPECT_EQ(burnt, released);
        EXPECT_EQ(partly, 0);
      }
    }
    const auto d = rows("particle_domain.out");
    const std::string info = out_file("korvane.info");
    const size_t at = info.find("  Internal energy", info.find("Detonation velocity"));
    ASSERT_NE(at, std::string::npos);
    const double card = std::strtod(info.c_str() + at + 30, nullptr);
    EXPECT_NEAR(d.front()[kWche] / card, 1.0, 0.03);
    EXPECT_EQ(d.back()[kWche], 0.0);
    EXPECT_NEAR((d.back()[kWthe] + d.back()[kWkhe]) / d.front()[kWche], 1.0, 0.005);
  }
}

// Unreleased explosive next to hot air (3000 K) ignites through the
// temperature criterion only when its ignition temperature (r3) is below
// the kinetic temperature of the particles around it: an ignition
// temperature of 1 K releases the charge, one of 1e9 K and the criterion
// off (0) release nothing.
TEST_F(ParticleStepRun, HotGasIgnitesExplosiveAboveItsTemperature) {
  const double box[6] = {0.0, 0.0, 0.0, 0.2, 0.1, 0.1}, air[6] = {0.0, 0.0, 0.0, 0.1, 0.1, 0.1},
               charge[6] = {0.1, 0.0, 0.0, 0.2, 0.1, 0.1};
  for (const char* ignition : {"1.0", "1.0e9", "0.0"}) {
    SCOPED_TRACE(std::string("ignition temperature ") + ignition);
    const std::string deck = head(3.0e-5, 3.0e-6, 3.0e-5) + domain("0, 0", 4000, 0.0, 0.0, box, "1, 1, 1, 1, 1, 1") +
                             box_geometry(5, air) + box_geometry(6, charge) +
                             sub("PARTICLE_AIR", "hot air", 1, 0, "USER, 5, 0, 0, 0, 0, 0, 0", "1.2, 2.58e6, 1.4, 0.001, 0, 0, 0, 0") +
                             sub("PARTICLE_HE", "charge", 2, 0, std::string("TNT, 6, 0, 0, ") + ignition + ", 0, 0, 0") + "*END\n";
    const RunResult r = run_deck(kRoutes[0], deck);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const auto d = rows("particle_domain.out");
    const double left = d.back()[kWche] / d.front()[kWche];
    if (std::string(ignition) == "1.0")
      EXPECT_LT(left, 0.5) << "the hot air did not ignite the charge";
    else
      EXPECT_EQ(left, 1.0);
    const auto e = rows("energy.out");
    const size_t bal = columns(out_file("energy.out")).at("Energy balance");
    EXPECT_NEAR(e.back()[bal] / e.front()[bal], 1.0, 1e-3);
  }
}

// Grains thrown at a free steel plate with the smoothed-particle contact
// (contact type 1: every grain has its own contact radius and one penalty
// force shared by the faces it touches), the plate lying flat and turned by
// 0.5 rad about y, linear and quadratic: the plate takes the momentum the
// grains lose (part.out against particle_domain.out) and the impulse of
// particle_contact.out, no grain ends inside the plate, and the balance of
// energy.out holds once the grains have come off the plate (the flat plate
// on both routes), on the CPU path and on the GPU engine's face contact.
TEST_F(ParticleStepRun, GrainsThrownAtAPlateWithTheirOwnContactRadius) {
  // The plate flat and turned, linear, and turned raised to quadratic order
  // (its faces of nine nodes).
  const struct {
    double angle;
    int order;
  } cases[] = {{0.0, 1}, {0.5, 1}, {0.5, 2}};
  for (const auto& k : cases) {
    const double angle = k.angle;
    SCOPED_TRACE("angle " + std::to_string(angle) + ", order " + std::to_string(k.order));
    const double c = std::cos(angle), sn = std::sin(angle);
    // Plate coordinates (u, v, w) -> (u c + w s, v, -u s + w c) about the
    // plate's centre (0.5, 0.5, 0.425); w across the plate.
    auto turned = [&](double u, double v, double w, double* x) {
      u -= 0.5, w -= 0.425;
      x[0] = 0.5 + u * c + w * sn, x[1] = v, x[2] = 0.425 - u * sn + w * c;
    };
    const int n = 8;
    std::ostringstream d;
    d.precision(17);
    auto node = [&](int i, int j, int k) { return 1 + i + (n + 1) * (j + (n + 1) * k); };
    d << "*NODE\n";
    for (int k = 0; k <= 1; ++k)
      for (int j = 0; j <= n; ++j)
        for (int i = 0; i <= n; ++i) {
          double x[3];
          turned(static_cast<double>(i) / n, static_cast<double>(j) / n, 0.4 + 0.05 * k, x);
          d << node(i, j, k) << ", " << x[0] << ", " << x[1] << ", " << x[2] << "\n";
        }
    d << "*ELEMENT_SOLID\n";
    int e = 1;
    for (int j = 0; j < n; ++j)
      for (int i = 0; i < n; ++i)
        d << e++ << ", 1, " << node(i, j, 0) << ", " << node(i + 1, j, 0) << ", " << node(i + 1, j + 1, 0) << ", "
          << node(i, j + 1, 0) << ", " << node(i, j, 1) << ", " << node(i + 1, j, 1) << ", " << node(i + 1, j + 1, 1)
          << ", " << node(i, j + 1, 1) << "\n";
    d << kSteel << "*PART\n\"plate\"\n1, 1\n";
    if (k.order > 1) d << "*CHANGE_P-ORDER\nP, 1, " << k.order << "\n";
    // A cube of grains 0.1 m above the plate's centre, thrown along the
    // plate's normal at 10 m/s.
    double m[3];
    turned(0.5, 0.5, 0.6, m);
    const double cube[6] = {m[0] - 0.1, m[1] - 0.1, m[2] - 0.05, m[0] + 0.1, m[1] + 0.1, m[2] + 0.05};
    const double dom[6] = {-1.0, -1.0, -1.0, 2.0, 2.0, 2.0}, v0 = 10.0;
    d << "*INITIAL_VELOCITY\nDP, 1, " << -v0 * sn << ", 0.0, " << -v0 * c << "\n0, 0, 0, 0, 0, 0, 0\n";
    std::string dm = domain("P, 1", 300, 0.0, 1.0e9, dom, "0, 0, 0, 0, 0, 0");
    dm.replace(dm.rfind("0.0, 0, 0\n"), 10, "0.0, 1, 0\n");
    const std::string deck = head(0.015, 5.0e-4, 0.015) + d.str() + dm + box_geometry(5, cube) + soil(1, 0, 5, 1.0e6, 0.0, 0.3) + "*END\n";
    // Both routes on the CPU path (the keyword route reads the flat linear
    // plate); the GPU path with every plate.
    const struct {
      const Route& route;
      const char* option;
    } paths[] = {{kRoutes[0], ""}, {kRoutes[1], ""}, {kRoutes[0], "--gpu 0"}};
    for (const auto& path : paths) {
      if (path.route.option[0] != '\0' && (k.angle != 0.0 || k.order != 1)) continue;
      SCOPED_TRACE(std::string(path.route.label) + " " + path.option);
      const RunResult r = run_deck(path.route, deck, "", path.option);
      ASSERT_EQ(r.status, 0) << r.out << r.err;
      const auto p = rows("particle_domain.out");
      ASSERT_GE(p.size(), 10u);
      // Momentum along the plate's normal (x s + z c).
      auto normal = [&](const std::vector<double>& row, size_t k) { return row[k] * sn + row[k + 2] * c; };
      const double start = normal(p.front(), kIxs), lost = start - normal(p.back(), kIxs);
      ASSERT_LT(start, -50.0);
      ASSERT_LT(lost, 0.5 * start) << "the grains bounce back";
      const auto pc = columns(out_file("part.out"));
      double plate = 0.0, shift = 0.0;
      for (const auto& row : rows("part.out"))
        if (row[1] == 1.0) {
          plate = row[pc.at("Momentum in X-direction")] * sn + row[pc.at("Momentum in Z-direction")] * c;
          shift = (row[pc.at("X-center of gravity")] - 0.5) * sn + (row[pc.at("Z-center of gravity")] - 0.425) * c;
        }
      EXPECT_NEAR(plate / lost, 1.0, 1e-3) << "plate " << plate << ", momentum the grains lost " << lost;
      EXPECT_LT(shift, 0.0);
      // Along the plate the grains keep their (zero) momentum.
      EXPECT_LT(std::fabs(p.back()[kIys]), 1e-3 * std::fabs(start));
      const std::vector<double> total = rows("particle_contact.out").back();
      ASSERT_EQ(total[1], 0.0);
      EXPECT_NEAR((total[2] * sn + total[4] * c) / lost, 1.0, 1e-3);
      // No grain inside the plate (it moves with its centre of gravity and
      // bends by far less than a millimetre).
      const StateFile s = state();
      ASSERT_TRUE(s.ok);
      ASSERT_GE(s.size(), 250u);
      int inside = 0;
      for (size_t q = 0; q < s.size(); ++q) {
        const double x = s.coord[4 * q] - 0.5, z = s.coord[4 * q + 2] - 0.425, y = s.coord[4 * q + 1];
        const double u = x * c - z * sn, w = x * sn + z * c - shift;
        if (std::fabs(u) < 0.5 && y > 0.0 && y < 1.0 && std::fabs(w) < 0.025 - 1.0e-4) ++inside;
      }
      EXPECT_EQ(inside, 0);
      const auto en = rows("energy.out");
      const size_t bal = columns(out_file("energy.out")).at("Energy balance");
      EXPECT_NEAR(en.back()[bal] / en.front()[bal], 1.0, 5e-3);
      if (path.option[0] != '\0') {
        // The engine's face springs stiffen past a tenth of the radius: the
        // deepest grain stops within 0.4 r (measured 0.30 r flat, 0.35 r
        // turned; 1.4 r with the soft spring alone), and the energy they hold
        // is booked, so the balance holds while grains are pressed too
        // (measured within 0.13 %).
        const auto cc = columns(out_file("particle_contact.out"));
        double deepest = 0.0;
        for (const auto& row : rows("particle_contact.out")) deepest = std::max(deepest, row[cc.at("Maximum contact penetration")]);
        EXPECT_GT(deepest, 0.1 * s.rad.front());
        EXPECT_LT(deepest, 0.4 * s.rad.front());
        for (const auto& row : en) EXPECT_NEAR(row[bal] / en.front()[bal], 1.0, 5e-3) << "at " << row[0];
      }
    }
  }
}

// A block of water (smoothed particles, on the GPU path) thrown at 5 m/s at
// a free steel plate with contact type 1: the plate takes the momentum the
// water loses (part.out against particle_domain.out), no particle ends
// inside the plate.
TEST_F(ParticleStepRun, ASmoothedParticleBlockThrownAtAPlate) {
  const int n[3] = {6, 6, 1};
  const double lo[3] = {0.0, 0.0, 0.0}, hi[3] = {0.3, 0.3, 0.02};
  const double water[6] = {0.1, 0.1, 0.025, 0.2, 0.2, 0.075}, dom[6] = {-1.0, -1.0, -1.0, 2.0, 2.0, 2.0};
  std::string dm = domain("P, 1", 300, 0.0, 1.0e10, dom, "0, 0, 0, 0, 0, 0");
  dm.replace(dm.rfind("0.0, 0, 0\n"), 10, "0.0, 1, 0\n");
  const std::string deck = head(0.005, 1.25e-4, 0.005) + block(n, lo, hi, 1, 1, 1, kSteel) +
                           "*MAT_FLUID\n\"water\"\n2, 1000.0, 2.0e6\n" + dm + box_geometry(5, water) +
                           "*PARTICLE_SPH\n\"water\"\n3, 300\n2, 5, 2, 0, 0, 0, 0, 0\n0, 0, 0, 0, 0, 0, 0, 0\n"
                           "0, 0, 0, 0, 0, 0, 0, 0\n*INITIAL_VELOCITY\nDP, 3, 0.0, 0.0, -5.0\n0, 0, 0, 0, 0, 0, 0\n*END\n";
  for (const Route& route : kRoutes) {
    SCOPED_TRACE(route.label);
    const RunResult r = run_deck(route, deck, "", "--gpu 0");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const auto d = rows("particle_domain.out");
    const auto dc = columns(out_file("particle_domain.out"));
    const size_t iz = dc.at("Z-momentum - SPH");
    ASSERT_GE(d.size(), 10u);
    const double start = d.front()[iz], lost = start - d.back()[iz];
    ASSERT_LT(start, -1.0);
    ASSERT_LT(lost, 0.5 * start) << "the water reaches the plate";
    const auto pc = columns(out_file("part.out"));
    double plate = 0.0, shift = 0.0;
    for (const auto& row : rows("part.out"))
      if (row[1] == 1.0) plate = row[pc.at("Momentum in Z-direction")], shift = row[pc.at("Z-center of gravity")] - 0.01;
    EXPECT_NEAR(plate / lost, 1.0, 0.01) << "plate " << plate << ", momentum the water lost " << lost;
    const auto frame = read_frame(last_frame_file(dir_ / "out"));
    ASSERT_EQ(frame.count(3), 1u);
    const particle_files::Domain& w = frame.at(3);
    int inside = 0, alive = 0;
    for (size_t q = 0; q < w.alive.size(); ++q) {
      if (!w.alive[q]) continue;
      ++alive;
      const float* x = &w.coord[3 * q];
      if (x[0] > 0.0 && x[0] < 0.3 && x[1] > 0.0 && x[1] < 0.3 && x[2] < 0.02 + shift - 1.0e-4 && x[2] > shift) ++inside;
    }
    EXPECT_GE(alive, 250);
    EXPECT_EQ(inside, 0);
    // The balance holds through the impact (measured within 0.16 %).
    const auto en = rows("energy.out");
    const size_t bal = columns(out_file("energy.out")).at("Energy balance");
    for (const auto& row : en) EXPECT_NEAR(row[bal] / en.front()[bal], 1.0, 5e-3) << "at " << row[0];
  }
}

// Water around a thin plate (0.0075 m, smoothed particles on a 0.0125 m
// lattice, contact type 1) moving down at 5 m/s: the layer just above the
// plate presses on it, the layer just below moves away from it. One particle
// of the pressing layer and the one above it are pushed 0.2 spacings along
// x. The coordinate smoothing then moves the upper one away from its close
// neighbours by 0.05 times their sum (0.263109 spacings along x, 0.021848
// up, with a 0.45 h reach and h = 2.5 spacings), while every
// particle pressing on the plate keeps the position of the same step without
// smoothing to the bit; the particle under the pushed one, which leaves the
// plate, is smoothed. With 1 and 8 worker threads the step gives the same
// bits.
TEST_F(ParticleStepRun, SmoothedParticlesPressingOnAPlateAreNotSmoothed) {
  const int n[3] = {6, 6, 1};
  const double d = 0.0125, lo[3] = {0.0, 0.0, 0.0}, hi[3] = {0.3, 0.3, 0.0075}, dom[6] = {-1.0, -1.0, -1.0, 2.0, 2.0, 2.0};
  const double layer[5] = {-0.015, -0.0025, 0.01, 0.0225, 0.035};
  const int pressed = 2 * 64 + 3 * 8 + 3, above = pressed + 64;
  std::string dm = domain("P, 1", 400, 0.0, 1.0e10, dom, "0, 0, 0, 0, 0, 0");
  dm.replace(dm.rfind("0.0, 0, 0\n"), 10, "0.0, 1, 0\n");
  auto deck = [&](int correction) {
    std::ostringstream k;
    k.precision(10);
    k << head(1.0e-9, 1.0e-9, 1.0e-9) << block(n, lo, hi, 1, 1, 1, kSteel) << "*MAT_FLUID\n\"water\"\n2, 1000.0, 2.0e6\n"
      << dm << "*PARTICLE_SPH\n\"water\"\n3, 320\n2, 0, " << correction
      << ", 0, 0, 0, 0, 0\n0, 0, 0, 0, 0, 0, 0, 0\n0, 0, 0, 0, 0, 0, 0, 0\n*PARTICLE_SPH_LIST\n";
    for (int q = 0; q < 320; ++q) {
      const int i = q % 8, j = (q / 8) % 8;
      const double x = 0.1 + (i + 0.5) * d + (q == pressed || q == above ? 0.2 * d : 0.0);
      k << "3, " << x << ", " << 0.1 + (j + 0.5) * d << ", " << layer[q / 64] << ", " << 1000.0 * d * d * d << ", "
        << 0.5 * d << ", 0\n";
    }
    k << "*INITIAL_VELOCITY\nDP, 3, 0.0, 0.0, -5.0\n0, 0, 0, 0, 0, 0, 0\n*END\n";
    return k.str();
  };
  // Correction 2 runs without smoothing, 0 with it.
  auto water = [&](const Route& route, const std::string& k) {
    const RunResult r = run_deck(route, k, "", "--gpu 0");
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    const auto frame = read_frame(last_frame_file(dir_ / "out"));
    return frame.count(3) ? frame.at(3) : particle_files::Domain{};
  };
  for (const Route& route : kRoutes) {
    SCOPED_TRACE(route.label);
    const particle_files::Domain plain = water(route, deck(2)), smoothed = water(route, deck(0));
    // The listed particles come first, in their order; the domain's spare
    // places follow.
    ASSERT_GE(plain.alive.size(), 320u);
    ASSERT_EQ(smoothed.coord.size(), plain.coord.size());
    ASSERT_EQ(std::count(plain.alive.begin(), plain.alive.begin() + 320, 1), 320);
    for (int q = 128; q < 192; ++q)
      for (int c = 0; c < 3; ++c)
        EXPECT_EQ(smoothed.coord[3 * q + c], plain.coord[3 * q + c]) << "pressing particle " << q << " axis " << c;
    // Away from the neighbour 0.8 spacings beside it and the one a spacing
    // below, towards the one 1.02 spacings above.
    const double along = static_cast<double>(smoothed.coord[3 * above]) - plain.coord[3 * above],
                 up = static_cast<double>(smoothed.coord[3 * above + 2]) - plain.coord[3 * above + 2];
    EXPECT_NEAR(along / (-0.05 * 0.263109 * d), 1.0, 0.002) << along;
    EXPECT_NEAR(up / (0.05 * 0.021848 * d), 1.0, 0.01) << up;
    // The particle under the pushed one, as near the plate but moving away
    // from it, is smoothed away from it (0.020630 spacings).
    const int under = pressed - 64;
    const double aside = static_cast<double>(smoothed.coord[3 * under]) - plain.coord[3 * under];
    EXPECT_NEAR(aside / (-0.05 * 0.020630 * d), 1.0, 0.01) << aside;
    if (&route == &kRoutes[0]) {
      const std::vector<float> one = smoothed.coord;
      const particle_files::Domain eight = water(route, "*SMP\n8\n" + deck(0));
      EXPECT_TRUE(eight.coord == one && eight.velo == smoothed.velo) << "8 threads";
    }
  }
}

// The sixth value of a *PARTICLE_SPH_LIST record has no meaning: the set-up
// takes it with one warning at its field, on both routes.
TEST_F(ParticleStepRun, ASixthValueOfAListedParticleIsWarnedOf) {
  const int n[3] = {2, 2, 1};
  const double d = 0.0125, lo[3] = {0.0, 0.0, 0.0}, hi[3] = {0.1, 0.1, 0.0075}, dom[6] = {-1.0, -1.0, -1.0, 2.0, 2.0, 2.0};
  std::ostringstream k;
  k.precision(10);
  k << head(1.0e-9, 1.0e-9, 1.0e-9) << block(n, lo, hi, 1, 1, 1, kSteel) << "*MAT_FLUID\n\"water\"\n2, 1000.0, 2.0e6\n"
    << domain("P, 1", 8, 0.0, 1.0e10, dom, "0, 0, 0, 0, 0, 0")
    << "*PARTICLE_SPH\n\"water\"\n3, 8\n2, 0, 2, 0, 0, 0, 0, 0\n0, 0, 0, 0, 0, 0, 0, 0\n0, 0, 0, 0, 0, 0, 0, 0\n"
    << "*PARTICLE_SPH_LIST\n";
  for (int q = 0; q < 8; ++q)
    k << "3, " << 0.02 + (q % 2) * d << ", " << 0.02 + ((q / 2) % 2) * d << ", " << 0.02 + (q / 4) * d << ", "
      << 1000.0 * d * d * d << ", " << 0.5 * d << (q == 5 ? ", 7.0" : ", 0") << "\n";
  k << "*END\n";
  const std::string text = k.str();
  int line = 1;
  for (size_t at = 0, q = 0; at < text.size(); ++at) {
    if (text[at] != '\n') continue;
    ++line;
    if (text.compare(at + 1, 2, "3,") == 0 && text.rfind("*PARTICLE_SPH_LIST", at) != std::string::npos && q++ == 5) break;
  }
  for (const Route& route : kRoutes) {
    SCOPED_TRACE(route.label);
    const RunResult r = run_deck(route, text, "", "--gpu 0 m=12");
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    const std::string err = out_file("korvane.err"),
                      warning = "#W#PARTICLE_SPH_LIST#deck.k#" + std::to_string(line) +
                                ",7#Field not read by this program; it has no effect: field 7 = 7.0 as written#";
    int times = 0;
    for (size_t at = err.find(warning); at != std::string::npos; at = err.find(warning, at + 1)) ++times;
    EXPECT_EQ(times, 1) << "the warning is given " << times << " times, once is right:\n" << err;
  }
}

// A gas charge at a plate and a frictional pile of grains on a floor:
// continued from the dump half way, the run ends with the particles and
// frames of the uninterrupted run; with 1 and 8 worker threads the runs give
// the same bits.
TEST_F(ParticleStepRun, ContinuedRunAndThreadsGiveTheSameParticles) {
  const double charge[6] = {0.0, 0.0, 0.0, 0.4, 1.0, 1.0}, pile[6] = {-0.1, -0.1, 0.5, 0.1, 0.1, 0.7};
  const double dom[6] = {-1.0, -1.0, 0.0, 1.0, 1.0, 2.0};
  struct Case {
    const char* name;
    std::string body;
    double end;
  } cases[] = {
      {"charge", floor_deck(0.0, 1.0, 4, 0.0) + domain("P, 1", 3000, 0.0, 0.0, kUnitBox, "0, 0, 0, 0, 0, 0") +
                     box_geometry(5, charge) +
                     sub("PARTICLE_AIR", "charge", 1, 0, "USER, 5, 0, 0, 0, 0, 0, 0", "10.0, 2.5e6, 1.4, 0.001, 0, 0, 0, 0"),
       2.0e-4},
      {"pile", floor_deck(-1.0, 1.0, 8, 0.0) + "*LOAD_GRAVITY\n3, 4, 0, 0, 9.81\n*CURVE\n4\n0.0, 1.0\n100.0, 1.0\n" +
                   domain("P, 1", 150, 0.5, 1.0e9, dom, "0, 0, 0, 0, 0, 0") + box_geometry(5, pile) + soil(1, 0, 5, 1.0e6, 0.5, 0.3),
       0.1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string deck = head(c.end, c.end / 10.0, c.end / 2.0) + c.body + "*END\n";
    ASSERT_EQ(run_deck(kRoutes[0], deck).status, 0);
    const fs::path whole = dir_ / "whole";
    fs::remove_all(whole);
    fs::copy(dir_ / "out", whole);
    // Continued from dump 1.
    const fs::path cont = dir_ / "cont";
    fs::remove_all(cont);
    fs::create_directories(cont);
    for (const char* f : {"korvane_database01.bin", "korvane_database01.dat"}) fs::copy_file(whole / f, cont / f);
    std::ostringstream t;
    t.precision(10);
    t << "*TIME\n" << c.end << "\n*END\n";
    write("cont.k", t.str());
    const RunResult r = run_korvane("-i ../cont.k -d korvane_database01.bin -o .", cont.string());
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const std::string a = read_file_text((whole / "korvane_state_particle02.bin").string());
    ASSERT_FALSE(a.empty());
    EXPECT_TRUE(a == read_file_text((cont / "korvane_state_particle02.bin").string())) << "continued run";
    const std::string last = last_frame_file(whole);
    const auto fa = read_frame(last), fb = read_frame((cont / fs::path(last).filename()).string());
    ASSERT_FALSE(fa.empty());
    for (const auto& [id, d] : fa) {
      ASSERT_EQ(fb.count(id), 1u);
      EXPECT_TRUE(d.alive == fb.at(id).alive && d.coord == fb.at(id).coord && d.velo == fb.at(id).velo) << "domain " << id;
    }
    // Eight worker threads.
    ASSERT_EQ(run_deck(kRoutes[0], "*SMP\n8\n" + deck).status, 0);
    EXPECT_TRUE(a == read_file_text(out("korvane_state_particle02.bin").string())) << "8 threads";
  }
}

// Output values of the frames: air (293 K, 1.2 kg/m3) at rest in a closed
// box and drifting at 200 m/s through an open one. The frame's temperature
// of every particle is that of the gas around it (293 K within 3 %: the
// cells of about 50 particles lose 1/50 of the variance to their mean),
// the output velocity is the mean flow (the drift within 2 %, at rest below
// 2 % of the thermal speed); a Lagrangian domain sensor drifts with the gas
// (within 10 %: the mean of the particles in it), a fixed one stays.
TEST_F(ParticleStepRun, FrameValuesFollowTheGasAroundEachParticle) {
  const double open[6] = {-2.0, -2.0, -2.0, 3.0, 3.0, 3.0};
  struct Case {
    const char* name;
    const double* box;
    const char* walls;
    double drift;
  } cases[] = {{"closed box at rest", kUnitBox, "1, 1, 1, 1, 1, 1", 0.0}, {"drifting", open, "0, 0, 0, 0, 0, 0", 200.0}};
  for (const Case& c : cases) {
    std::string deck = head(5.0e-5, 5.0e-5, 5.0e-5) + domain("0, 0", 8000, 0.0, 0.0, c.box, c.walls) +
                       box_geometry(5, kUnitBox) + sub("PARTICLE_AIR", "air", 1, 0, "AIR, 5, 0, 0, 0, 0, 0, 0");
    // With the drift a Lagrangian sensor moves with the gas, another stays.
    if (c.drift != 0.0)
      deck += "*INITIAL_VELOCITY\nDP, 1, " + std::to_string(c.drift) + ", 0.0, 0.0\n0, 0, 0, 0, 0, 0, 0\n"
              "*OUTPUT_SENSOR\n\"moving\"\n21, -7, 0.5, 0.5, 0.5, 0.45, 0, 0, 1\n"
              "*OUTPUT_SENSOR\n\"fixed\"\n22, -7, 0.5, 0.5, 0.5, 0.45, 0, 0, 0\n";
    deck += "*END\n";
    for (const Route& route : kRoutes) {
      SCOPED_TRACE(std::string(route.label) + ", " + c.name);
      const RunResult r = run_deck(route, deck);
      ASSERT_EQ(r.status, 0) << r.out << r.err;
      const auto frame = read_frame(last_frame_file(dir_ / "out"));
      ASSERT_EQ(frame.size(), 1u);
      const particle_files::Domain& d = frame.begin()->second;
      ASSERT_EQ(d.scalars.count("Temperature"), 1u);
      const std::vector<float>& T = d.scalars.at("Temperature");
      ASSERT_EQ(d.velo.size(), 3 * T.size());
      ASSERT_EQ(d.alive.size(), T.size());
      double tm = 0.0, v[3] = {0.0, 0.0, 0.0}, alive = 0.0;
      for (size_t p = 0; p < T.size(); ++p) {
        if (d.alive[p] == 0) continue;
        tm += T[p];
        alive += 1.0;
        for (int a = 0; a < 3; ++a) v[a] += d.velo[3 * p + a];
      }
      ASSERT_GT(alive, 7000.0);
      tm /= alive;
      for (double& x : v) x /= alive;
      EXPECT_NEAR(tm / 293.0, 0.98, 0.03) << "mean temperature " << tm;
      const double vth = std::sqrt(3.0 * 8.3145 * 293.0 / 0.029);
      EXPECT_NEAR(v[0], c.drift, c.drift != 0.0 ? 0.02 * c.drift : 0.02 * vth);
      EXPECT_LT(std::hypot(v[1], v[2]), 0.02 * vth);
      if (c.drift != 0.0) {
        const auto sr = rows("particle_sensor.out");
        ASSERT_GE(sr.size(), 4u);
        const double shift = c.drift * (sr.back()[0] - sr.front()[0]);
        for (const auto& row : sr) {
          const double moved = row[2] - 0.5;
          if (row[1] == 22.0) EXPECT_EQ(moved, 0.0);
          else EXPECT_NEAR(moved, c.drift * (row[0] - sr.front()[0]), 0.1 * shift) << "t = " << row[0];
        }
        expect_in(out_file("korvane.info"), "discrete particle");
      }
    }
  }
}

// Discrete-particle sensors in a closed box of compressed gas (gamma 1.4,
// 10 kg/m3, 2.5 MJ/kg): one in the middle, one centred on the lower x face
// (half of its sphere inside). Over the rows their pressure is
// (gamma - 1) E / V f(phi) less the ambient f 101300 (E the gas energy of
// particle_domain.out, V the box, f = 1 + 2.4 phi + 18 phi^2 + 15 phi^3 of
// the particles' volume fraction) within 2 %, their air density the gas
// density within 2 %, their mean velocity that of a random sum of thermal
// velocities, on the CPU path (both routes) and on the GPU path.
// A sensor without a radius stops at its field.
TEST_F(ParticleStepRun, DomainSensorsMeasureTheGasPressure) {
  const int total = 16000;
  const std::string sensors =
      "*OUTPUT_SENSOR\n\"middle\"\n11, -7, 0.5, 0.5, 0.5, 0.4\n*OUTPUT_SENSOR\n\"wall\"\n12, -7, 0.0, 0.5, 0.5, 0.4\n";
  const std::string body = head(4.0e-4, 2.0e-5, 4.0e-4) +
                           domain("0, 0", total, 0.0, 0.0, kUnitBox, "1, 1, 1, 1, 1, 1") + box_geometry(5, kBig) +
                           sub("PARTICLE_AIR", "gas", 1, 0, "USER, 5, 0, 0, 0, 0, 0, 0", "10.0, 2.5e6, 1.4, 0.001, 0, 0, 0, 0");
  // Both routes on the CPU path, and the GPU path.
  const struct {
    const Route& route;
    const char* option;
  } paths[] = {{kRoutes[0], ""}, {kRoutes[1], ""}, {kRoutes[0], "--gpu 0"}};
  for (const auto& path : paths) {
    SCOPED_TRACE(std::string(path.route.label) + " " + path.option);
    const RunResult r = run_deck(path.route, body + sensors + "*END\n", "", path.option);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const auto d = rows("particle_domain.out");
    const auto rows_out = rows("particle_sensor.out");
    ASSERT_GE(rows_out.size(), 20u);
    const StateFile s = state();
    ASSERT_TRUE(s.ok);
    const double n = static_cast<double>(s.size()), m = s.mass.front(), r0 = s.rad.front();
    const double phi = n * 4.0 / 3.0 * M_PI * r0 * r0 * r0, f = 1.0 + 2.4 * phi + 18.0 * phi * phi + 15.0 * phi * phi * phi;
    const double E = d.back()[kWka] + d.back()[kWta];
    const double expected = 0.4 * E * f - f * 101300.0;
    double v2 = 0.0;
    for (size_t p = 0; p < s.size(); ++p)
      for (int a = 0; a < 3; ++a) v2 += static_cast<double>(s.velo[4 * p + a]) * s.velo[4 * p + a];
    const double vth = std::sqrt(v2 / n);
    for (const double id : {11.0, 12.0}) {
      SCOPED_TRACE("sensor " + std::to_string(static_cast<int>(id)));
      double p = 0.0, rho = 0.0, k = 0.0, v[3] = {0.0, 0.0, 0.0}, inside = 0.0;
      for (const auto& row : rows_out)
        if (row[1] == id) {
          // time, id, x, y, z, vx, vy, vz, rho_air, rho_he, rho_soil, rho_sph, p, N
          p += row[12], rho += row[8], k += 1.0, inside += row[13];
          for (int a = 0; a < 3; ++a) v[a] += row[5 + a];
          EXPECT_GT(row[13], 1000.0);
          EXPECT_EQ(row[9] + row[10] + row[11], 0.0);
        }
      ASSERT_GE(k, 10.0);
      EXPECT_NEAR(p / k / expected, 1.0, 0.02) << "pressure " << p / k << ", expected " << expected;
      EXPECT_NEAR(rho / k / (n * m), 1.0, 0.02);
      // The mean velocity of a random sum of thermal velocities.
      EXPECT_LT(std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]) / k, 4.0 * vth / std::sqrt(inside / k));
    }
  }
  const RunResult r = run_deck(kRoutes[0], body + "*OUTPUT_SENSOR\n\"flat\"\n13, -7, 0.5, 0.5, 0.5, 0.0\n*END\n");
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.out.find("Discrete particle sensors must have a radius larger than zero"), std::string::npos) << r.out;
}

// Soil grains riding in a block of steel spinning at 10 rad/s about the z
// axis through its centre: when every element of the block is cleaned up
// at 10 ms, each grain leaves with the rigid motion of its point,
// omega x (x - c), and keeps it (sparse grains, no contact, no gravity).
TEST_F(ParticleStepRun, GrainsLeaveASpinningBlockWithItsRigidMotion) {
  const int n[3] = {4, 4, 4};
  const double lo[3] = {0.3, 0.3, 0.3}, hi[3] = {0.7, 0.7, 0.7}, omega = 10.0, end = 0.02, t_clean = 0.01;
  const double box[6] = {-2.0, -2.0, -2.0, 3.0, 3.0, 3.0};
  std::ostringstream d;
  d << head(end, 0.001, end) << block(n, lo, hi, 1, 1, 1, kSteel)
    << "*INITIAL_VELOCITY\nP, 1, 0.0, 0.0, 0.0, 0.0, 0.0, " << omega << "\n0.5, 0.5, 0.5, 0.0, 0.0, 0.0\n"
    << "*FUNCTION\n31, 0, 0, 0, 0, 0\nt - " << t_clean << "\n*FUNCTION\n32, 0, 0, 0, 0, 0\n1.0\n"
    << "*CLEANUP_ELEMENT\n\"block\"\n4, 0\nP, 1, 31, 32, 0\n" << domain("0, 0", 300, 0.0, 1.0e9, box, "0, 0, 0, 0, 0, 0")
    << "*GEOMETRY_PART\n\"block\"\n9\n1\n"
    << sub("PARTICLE_SOIL", "riding", 1, 300, "USER, 9, 1, 0, 0, 0, 0, 0", "2000.0, 1.0e6, 0.5, 0.0, 0.05, 0, 0, 0")
    << "*END\n";
  for (const Route& route : kRoutes) {
    SCOPED_TRACE(route.label);
    const RunResult r = run_deck(route, d.str());
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const StateFile s = state();
    ASSERT_TRUE(s.ok);
    ASSERT_GE(s.size(), 290u);
    // The release time lies within a step of the clean-up: the grain's
    // position then follows back from its straight flight.
    double worst = 0.0;
    for (size_t p = 0; p < s.size(); ++p) {
      const float* x = &s.coord[4 * p];
      const float* v = &s.velo[4 * p];
      double best = 1e30;
      for (int k = -20; k <= 20; ++k) {
        const double t1 = t_clean + 1.0e-5 * k, back = end - t1;
        const double x1 = x[0] - v[0] * back - 0.5, y1 = x[1] - v[1] * back - 0.5;
        const double e = std::hypot(v[0] + omega * y1, v[1] - omega * x1, v[2]);
        best = std::min(best, e);
      }
      worst = std::max(worst, best);
    }
    EXPECT_LT(worst, 1.0e-3 * omega * 0.2 * std::sqrt(2.0)) << "largest departure from the rigid motion " << worst;
  }
}

// A steel block of 4 x 4 x 4 hexahedra spinning at 10 rad/s about the z axis
// through its centre and flying at 2 m/s along x, carrying riding particles
// of each kind, cleaned up at 10 ms. The riders take the block over: the
// energy balance holds through the release (1e-3 of the block's kinetic
// energy) and in the row of the
// clean-up itself, the freed nodes stop and take no energy with them.
// Soil grains, the block's matter in grains, carry its mass (1e-4) and
// momentum (1 %), and their kinetic energy is that of the rigid motion of
// the block's volume, 1/2 M (v^2 + omega^2 (a^2 + a^2) / 12) (1 %); the
// lumped nodal masses held more (1747.2 J against 1664 J), booked as
// dissipated in the hand-over. The GPU path gives the CPU path's grain
// energies row by row.
TEST_F(ParticleStepRun, RidersTakeOverTheBlockTheyLeave) {
  const int n[3] = {4, 4, 4};
  const double lo[3] = {0.3, 0.3, 0.3}, hi[3] = {0.7, 0.7, 0.7}, omega = 10.0, speed = 2.0, end = 0.014, t_clean = 0.01;
  const double box[6] = {-2.0, -2.0, -2.0, 3.0, 3.0, 3.0};
  const double M = 7800.0 * 0.4 * 0.4 * 0.4, lumped = 0.5 * 7.8 * 1.92 * omega * omega + 0.5 * M * speed * speed;
  const double rigid = 0.5 * M * (speed * speed + omega * omega * 2.0 * 0.16 / 12.0);
  struct Kind {
    const char* keyword;
    const char* line2;
    const char* line3;
  };
  const Kind kinds[] = {{"PARTICLE_SOIL", "USER, 9, 1, 0, 0, 0, 0, 0", "2000.0, 1.0e6, 0.5, 0.0, 0.05, 0, 0, 0"},
                        {"PARTICLE_AIR", "AIR, 9, 1, 0, 0, 0, 0, 0", "0, 0, 0, 0, 0, 0, 0, 0"},
                        {"PARTICLE_HE", "TNT, 9, 1, 0, 0, 0, 0, 0", "0, 0, 0, 0, 0, 0, 0, 0"}};
  for (const Kind& kind : kinds) {
    std::ostringstream d;
    d << head(end, 0.001, end) << block(n, lo, hi, 1, 1, 1, kSteel)
      << "*INITIAL_VELOCITY\nP, 1, " << speed << ", 0.0, 0.0, 0.0, 0.0, " << omega << "\n0.5, 0.5, 0.5, 0.0, 0.0, 0.0\n"
      << "*FUNCTION\n31, 0, 0, 0, 0, 0\nt - " << t_clean << "\n*FUNCTION\n32, 0, 0, 0, 0, 0\n1.0\n"
      << "*CLEANUP_ELEMENT\n\"block\"\n4, 0\nP, 1, 31, 32, 0\n" << domain("0, 0", 1000, 0.0, 1.0e9, box, "0, 0, 0, 0, 0, 0")
      << "*GEOMETRY_PART\n\"block\"\n9\n1\n" << sub(kind.keyword, "riding", 1, 1000, kind.line2, kind.line3) << "*END\n";
    const bool soil = std::string(kind.keyword) == "PARTICLE_SOIL";
    std::vector<double> cpu_kinetic;
    for (const Route& route : kRoutes)
      for (const char* path : {"", "--gpu 0"}) {
        if (path[0] != '\0' && (route.option[0] != '\0' || !soil)) continue;
        SCOPED_TRACE(std::string(kind.keyword) + ", " + route.label + (path[0] ? ", GPU path" : ""));
        const RunResult r = run_deck(route, d.str(), "", path);
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        const auto ec = columns(out_file("energy.out"));
        const auto pc = columns(out_file("part.out"));
        const auto e = rows("energy.out");
        ASSERT_GE(e.size(), 12u);
        const size_t bal = ec.at("Energy balance"), freed = ec.at("Kinetic  - energy of free nodes and added mass");
        const size_t pk = ec.at("Particle - kinetic energy"), pi = ec.at("Particle - internal energy"), lost = ec.at("Particle/Structure interaction - dissipated energy");
        const size_t mx = pc.at("Momentum in X-direction"), ex = pc.at("Momentum of eroded mass in X-direction");
        const auto parts = rows("part.out");
        const auto dom = rows("particle_domain.out");
        std::vector<double> kinetic;
        bool released = false;
        for (size_t k = 0; k < e.size(); ++k) {
          const double t = e[k][0];
          EXPECT_NEAR(e[k][bal], e.front()[bal], 1e-3 * lumped) << "t = " << t;
          if (t < t_clean) continue;
          released = true;
          EXPECT_EQ(e[k][freed], 0.0) << "t = " << t;
          kinetic.push_back(e[k][pk] + e[k][pi]);
          if (!soil) continue;
          double structure = 0.0;
          for (const auto& row : parts)
            if (row[0] == t && row[1] == 0.0) structure = row[mx] + row[ex];
          EXPECT_NEAR(structure, 0.0, 1e-6) << "t = " << t;
          for (const auto& row : dom)
            if (row[0] == t) {
              EXPECT_NEAR(row[kIxs] / (M * speed), 1.0, 0.01) << "t = " << t;
            }
          EXPECT_NEAR(e[k][pk] / rigid, 1.0, 0.01) << "t = " << t;
          EXPECT_NEAR(e[k][pk] + e[k][lost], lumped, 1e-4 * lumped) << "t = " << t;
        }
        EXPECT_TRUE(released);
        if (soil) {
          const StateFile s = state();
          ASSERT_TRUE(s.ok);
          ASSERT_GE(s.size(), 900u);
          double m = 0.0;
          for (const float q : s.mass) m += q;
          EXPECT_NEAR(m / M, 1.0, 1e-4);
        }
        if (path[0] == '\0' && route.option[0] == '\0') cpu_kinetic = kinetic;
        else if (path[0] != '\0') {
          ASSERT_EQ(kinetic.size(), cpu_kinetic.size());
          for (size_t k = 0; k < kinetic.size(); ++k) EXPECT_NEAR(kinetic[k], cpu_kinetic[k], 1e-3 * lumped);
        }
      }
  }
}

// Soil grains packed at a fill fraction of 0.5 in a block at rest: riding
// in its elements and set free when the block is cleaned up, they come back
// exactly where the same fill puts free grains (the riding point maps back
// onto the grain), so no grain presses on another (no spring energy) and
// the run ends normally.
TEST_F(ParticleStepRun, RidingGrainsComeBackWhereTheyWerePlaced) {
  const int n[3] = {4, 4, 4}, one[3] = {1, 1, 1};
  const double lo[3] = {0.3, 0.3, 0.3}, hi[3] = {0.7, 0.7, 0.7}, far_lo[3] = {4.0, 4.0, 4.0}, far_hi[3] = {4.1, 4.1, 4.1};
  const double box[6] = {-2.0, -2.0, -2.0, 3.0, 3.0, 3.0};
  auto deck = [&](int riding) {
    std::ostringstream d;
    d << head(0.004, 0.001, 0.004) << block(n, lo, hi, 1, 1, 1, kSteel)
      << block(one, far_lo, far_hi, 2, 1001, 1001, "*MAT_ELASTIC\n2, 7800.0, 210.0e9, 0.3\n")
      << "*FUNCTION\n31, 0, 0, 0, 0, 0\nt - 0.002\n*FUNCTION\n32, 0, 0, 0, 0, 0\n1.0\n"
      << "*CLEANUP_ELEMENT\n\"block\"\n4, 0\nP, 1, 31, 32, 0\n" << domain("0, 0", 300, 0.0, 1.0e9, box, "0, 0, 0, 0, 0, 0")
      << "*GEOMETRY_PART\n\"block\"\n9\n1\n"
      << sub("PARTICLE_SOIL", "grains", 1, 300, "USER, 9, " + std::to_string(riding) + ", 0, 0, 0, 0, 0",
             "2000.0, 1.0e6, 0.5, 0.0, 0.5, 0, 0, 0")
      << "*END\n";
    return d.str();
  };
  auto sorted_positions = [](const StateFile& s) {
    std::vector<std::array<float, 3>> x;
    for (size_t p = 0; p < s.size(); ++p) x.push_back({s.coord[4 * p], s.coord[4 * p + 1], s.coord[4 * p + 2]});
    std::sort(x.begin(), x.end());
    return x;
  };
  ASSERT_EQ(run_deck(kRoutes[0], deck(0)).status, 0);
  const StateFile placed = state();
  ASSERT_TRUE(placed.ok);
  ASSERT_GE(placed.size(), 290u);
  const auto expected = sorted_positions(placed);
  const RunResult r = run_deck(kRoutes[0], deck(1));
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const StateFile s = state();
  ASSERT_TRUE(s.ok);
  // The file holds the free grains only: every grain was set free.
  EXPECT_TRUE(sorted_positions(s) == expected);
  for (const auto& row : rows("particle_domain.out")) EXPECT_EQ(row[kWes], 0.0) << "t = " << row[0];
}

}  // namespace
