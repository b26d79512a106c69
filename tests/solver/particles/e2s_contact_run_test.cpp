// A steel rod striking a plate erodes, and its eroded elements become
// smoothed particles, through the program on the GPU particle path: with
// the structure as the domain's entity (contact type 1) the engine's face
// contact follows the faces the erosion lays bare, so the particles go on
// pushing on the plate and the rest of the rod; the particles carry the
// mass the rod loses, and the rod, the plate and the particles keep the
// momentum the rod started with.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "tests/solver/particles/particle_files.h"
#include "tests/support/deck_run.h"

namespace {

using particle_files::columns;

constexpr double kRho = 7850.0, kSpeed = 800.0;
constexpr int kRod[3] = {8, 3, 3};  // elements of 1 mm along x, y, z
const double kRodMass = kRho * 1.0e-9 * kRod[0] * kRod[1] * kRod[2];

// The rod (part 1, Johnson-Cook steel, eroding at a geometric strain of
// 0.3) ends at x = 0 and moves at 800 m/s along x onto a free elastic
// plate (part 2) 2 mm thick, 10 mm wide, 0.2 mm ahead; an eroded element
// of the rod refills with the smoothed particles of its sub-domain (close
// packing at 0.4 mm). `entity` is the domain's structure ("0, 0": none).
std::string rod_deck(const std::string& entity, double end) {
  std::ostringstream d;
  d.precision(12);
  const double h = 1.0e-3;
  auto id = [&](int i, int j, int k) { return 1 + i + (kRod[0] + 1) * (j + (kRod[1] + 1) * k); };
  d << "*UNIT_SYSTEM\nSI\n*TIME\n" << end << "\n*OUTPUT\n" << end << ", " << end / 10.0 << ", " << end << ", 0\n*NODE\n";
  for (int k = 0; k <= kRod[2]; ++k)
    for (int j = 0; j <= kRod[1]; ++j)
      for (int i = 0; i <= kRod[0]; ++i)
        d << id(i, j, k) << ", " << (i - kRod[0]) * h << ", " << (j - 1.5) * h << ", " << (k - 1.5) * h << "\n";
  d << "*ELEMENT_SOLID\n";
  int e = 1;
  for (int k = 0; k < kRod[2]; ++k)
    for (int j = 0; j < kRod[1]; ++j)
      for (int i = 0; i < kRod[0]; ++i)
        d << e++ << ", 1, " << id(i, j, k) << ", " << id(i + 1, j, k) << ", " << id(i + 1, j + 1, k) << ", " << id(i, j + 1, k)
          << ", " << id(i, j, k + 1) << ", " << id(i + 1, j, k + 1) << ", " << id(i + 1, j + 1, k + 1) << ", "
          << id(i, j + 1, k + 1) << "\n";
  d << "*MAT_JC\n\"steel\"\n1, " << kRho
    << ", 2.05e11, 0.29, 0, 0, 0, 0\n7.92e8, 5.10e8, 0.26, 0.014, 1.03, 293.0, 1793.0, 1.0\n*PART\n\"rod\"\n1, 1\n"
    << "*INITIAL_VELOCITY\nP, 1, " << kSpeed << ", 0.0, 0.0, 0.0, 0.0, 0.0\n0, 0, 0, 0.0, 0.0, 0.0\n"
    << "*EROSION_CRITERION\n1\nP, 1, 0, 0.3\n";
  const int m = 10, t = 2;
  auto pid = [&](int i, int j, int k) { return 5001 + i + (m + 1) * (j + (m + 1) * k); };
  d << "*NODE\n";
  for (int k = 0; k <= t; ++k)
    for (int j = 0; j <= m; ++j)
      for (int i = 0; i <= m; ++i) d << pid(i, j, k) << ", " << 0.2e-3 + k * h << ", " << (i - 5) * h << ", " << (j - 5) * h << "\n";
  d << "*ELEMENT_SOLID\n";
  int q = 5001;
  for (int k = 0; k < t; ++k)
    for (int j = 0; j < m; ++j)
      for (int i = 0; i < m; ++i)
        d << q++ << ", 2, " << pid(i, j, k) << ", " << pid(i + 1, j, k) << ", " << pid(i + 1, j + 1, k) << ", " << pid(i, j + 1, k)
          << ", " << pid(i, j, k + 1) << ", " << pid(i + 1, j, k + 1) << ", " << pid(i + 1, j + 1, k + 1) << ", "
          << pid(i, j + 1, k + 1) << "\n";
  d << "*MAT_ELASTIC\n2, " << kRho << ", 2.0e11, 0.3\n*PART\n\"plate\"\n2, 2\n"
    << "*CONTACT\n\"rod on plate\"\n1, 0, 0\nP, 1, P, 2, 0.0, 0.0, 0.0, 0.0\n"
    << "*PARTICLE_DOMAIN\n" << entity
    << ", 20000, 0.0, 0.0, 0.0, 0.0, 0.0\n-0.02, -0.02, -0.02, 0.02, 0.02, 0.02\n0, 0, 0, 0, 0, 0\n0.0, 0, 0\n"
    << "*GEOMETRY_PART\n\"rod\"\n9\n1\n*PARTICLE_SPH\n\"steel\"\n3, 4000\n1, 9, 0, 0, 0, 2, 0, 0\n"
       "0.4e-3, 0, 0, 0, 0, 0, 0, 0\n0, 0, 0, 0, 0, 0, 0, 0\n*END\n";
  return d.str();
}

class E2sContactRun : public DeckRunTest {
 protected:
  struct Ends {
    double rod_mass = 0, rod_px = 0, plate_px = 0;  // part.out, last row
    double mass = 0, px = 0;                         // live particles of the state file
  };
  Ends ends() const {
    Ends r;
    const std::string part = out_file("part.out");
    const auto pc = columns(part);
    for (const auto& row : text_series_rows(part)) {
      if (row[1] == 1.0) r.rod_mass = row[pc.at("Physical mass")], r.rod_px = row[pc.at("Momentum in X-direction")];
      if (row[1] == 2.0) r.plate_px = row[pc.at("Momentum in X-direction")];
    }
    const auto s = particle_files::read_state((dir_ / "out" / "korvane_state_particle01.bin").string());
    EXPECT_TRUE(s.ok);
    for (size_t p = 0; p < s.size(); ++p)
      if (s.leak[p] == 0) r.mass += s.mass[p], r.px += s.mass[p] * s.velo[4 * p];
    return r;
  }
};

// The rod loses about three quarters of its elements. Without contact the
// particles pass the plate; with the structure as entity they push on it:
// the plate leaves faster (0.373 against 0.336 N s measured) and the
// contact rows give the plate the particles' impulse. Either way the
// particles hold the rod's lost mass (0.954 of it before the mass of an
// element went onto its particles) and the momentum is kept.
TEST_F(E2sContactRun, AnErodingRodsParticlesGoOnLoadingThePlate) {
  const double end = 1.6e-5, p0 = kRodMass * kSpeed;
  const RunResult off = run_deck(kRoutes[0], rod_deck("0, 0", end), "", "--gpu 0");
  ASSERT_EQ(off.status, 0) << off.out << off.err;
  const Ends free = ends();
  const double lost_free = kRodMass - free.rod_mass;
  ASSERT_GT(lost_free, 0.5 * kRodMass) << "the rod barely eroded";
  EXPECT_NEAR(free.mass / lost_free, 1.0, 0.01) << "particles " << free.mass << " kg, rod lost " << lost_free << " kg";
  for (const Route& route : kRoutes) {
    SCOPED_TRACE(route.label);
    const RunResult r = run_deck(route, rod_deck("ALL, 0", end), "", "--gpu 0");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const Ends on = ends();
    const double lost = kRodMass - on.rod_mass;
    ASSERT_GT(lost, 0.5 * kRodMass) << "the rod barely eroded";
    EXPECT_NEAR(on.mass / lost, 1.0, 0.01) << "particles " << on.mass << " kg, rod lost " << lost << " kg";
    EXPECT_NEAR((on.rod_px + on.plate_px + on.px) / p0, 1.0, 0.01)
        << "rod " << on.rod_px << ", plate " << on.plate_px << ", particles " << on.px << " N s";
    EXPECT_GT(on.plate_px, 1.05 * free.plate_px) << "plate " << on.plate_px << " N s, without contact " << free.plate_px;
    // The plate's contact row: the smoothed particles' impulse along x
    // (0.293 N s measured), which the rod's row and the total add to.
    const auto rows = text_series_rows(out_file("particle_contact.out"));
    double plate = 0.0, rod = 0.0, total = 0.0;
    for (const auto& row : rows) {
      if (row[1] == 2.0) plate = row[14];
      if (row[1] == 1.0) rod = row[14];
      if (row[1] == 0.0) total = row[14];
    }
    EXPECT_GT(plate, 0.3 * p0) << "impulse of the particles on the plate " << plate << " N s";
    EXPECT_NEAR(plate + rod, total, 1e-4 * p0);
    // The energy balance stays within 3.5 % of the impact's 180.9 J: each
    // hand-over books the lumped nodal motion its particles do not carry
    // (8.2 J over the run), whose loss let the balance fall by 7.2 %. What
    // is left (176.1 J at the end) goes in the engine's first steps of the
    // new particles.
    const auto books = text_series_rows(out_file("energy.out"));
    ASSERT_GE(books.size(), 2u);
    for (const auto& row : books) EXPECT_NEAR(row.back() / books.front().back(), 1.0, 0.035) << "t = " << row[0];
  }
}

}  // namespace
