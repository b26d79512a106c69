// The particle coupling definition through the binary: with particle contact
// type 1 the structure faces of the particle domain's entity are contact
// faces of the particles. Soil grains dropped on a held floor of two parts
// rest on the parts of the entity (a part, a part set, every part), their
// momentum balanced by gravity and the floor's impulse, and fall through the
// part outside it; contacts between structure parts keep their faces beside
// the coupling's; a faulty entity stops at its field of *PARTICLE_DOMAIN.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "tests/solver/particles/particle_files.h"
#include "tests/support/deck_run.h"

namespace {

constexpr double kG = 9.81;
constexpr double kFloorTop = 0.5, kFloorBottom = 0.45;

// A held floor of 8 x 4 soft hexahedra over x in [-0.5, 0.5], y in
// [-0.25, 0.25], its half x < 0 part 1 and its half x > 0 part 2 (or part 1
// throughout); gravity along -z.
std::string floor_deck(double end, double rows, bool halves) {
  std::ostringstream d;
  d.precision(12);
  d << "*UNIT_SYSTEM\nSI\n*TIME\n" << end << "\n*OUTPUT\n" << end << ", " << rows << ", " << end << ", 0\n*NODE\n";
  auto node = [](int i, int j, int k) { return 1 + i + 9 * (j + 5 * k); };
  for (int k = 0; k <= 1; ++k)
    for (int j = 0; j <= 4; ++j)
      for (int i = 0; i <= 8; ++i)
        d << node(i, j, k) << ", " << -0.5 + 0.125 * i << ", " << -0.25 + 0.125 * j << ", "
          << (k == 0 ? kFloorBottom : kFloorTop) << "\n";
  d << "*ELEMENT_SOLID\n";
  int e = 1;
  for (int j = 0; j < 4; ++j)
    for (int i = 0; i < 8; ++i)
      d << e++ << ", " << (halves && i >= 4 ? 2 : 1) << ", " << node(i, j, 0) << ", " << node(i + 1, j, 0) << ", "
        << node(i + 1, j + 1, 0) << ", " << node(i, j + 1, 0) << ", " << node(i, j, 1) << ", " << node(i + 1, j, 1)
        << ", " << node(i + 1, j + 1, 1) << ", " << node(i, j + 1, 1) << "\n";
  d << "*MAT_ELASTIC\n1, 7800.0, 210.0e6, 0.3\n*PART\n\"floor\"\n1, 1\n*BC_MOTION\n1\nP, 1, 7, 0, 0, 0, 0.0, 0.0\n";
  if (halves) d << "*PART\n\"right floor\"\n2, 1\n*BC_MOTION\n2\nP, 2, 7, 0, 0, 0, 0.0, 0.0\n";
  d << "*LOAD_GRAVITY\n3, 4, 0, 0, " << kG << "\n*CURVE\n4\n0.0, 1.0\n100.0, 1.0\n";
  return d.str();
}

// Soil grains (150, density 2000) in the box of x from x0 to x1, z from
// 0.52 to 0.62, at rest, in a domain touching the entity with contact type 1.
std::string grains(const std::string& entity, double x0, double x1) {
  std::ostringstream d;
  d << "*PARTICLE_DOMAIN\n" << entity << ", 150, 0.3, 1.0e9, 0.0, 0.0, 0.0\n-1.0, -1.0, -1.0, 1.0, 1.0, 2.0\n"
    << "0, 0, 0, 0, 0, 0\n0.0, 1, 0\n*GEOMETRY_BOX\n5\n" << x0 << ", -0.15, 0.52, " << x1 << ", 0.15, 0.62\n"
    << "*PARTICLE_SOIL\n\"soil\"\n1, 0\nUSER, 5, 0, 0, 0, 0, 0, 0\n2000.0, 1.0e6, 0.3, 0.3, 0.5, 0, 0, 0\n"
    << "0, 0, 0, 0, 0, 0, 0, 0\n";
  return d.str();
}

// particle_domain.out: soil momentum; particle_contact.out: rows of part 0
// (all parts), impulse on the structure.
constexpr size_t kSoilMomentum = 22, kImpulse = 2;

class ParticleCouplingRun : public DeckRunTest {
 protected:
  std::vector<std::vector<double>> rows(const std::string& file) const { return text_series_rows(out_file(file)); }
};

struct Entity {
  const char* name;
  const char* card;
  bool right_half;  // the floor's part 2 is in the entity
};

}  // namespace

// Grains over the whole floor (x from -0.4 to 0.4), on the GPU path, whose
// particle contact takes the faces of the coupling definition. Their
// momentum follows gravity and the impulse the floor takes, P(t) - P(t1) =
// -M g (t - t1) e_z - (I(t) - I(t1)), within 1 % of M g t; the grains over
// the part outside the entity fall through it, the others rest on the floor.
TEST_F(ParticleCouplingRun, GrainsRestOnTheFacesOfTheDomainsEntityAndFallThroughTheOthers) {
  const Entity entities[] = {{"part", "P, 1", false}, {"part set", "PS, 7", false}, {"all parts", "ALL, 0", true}};
  for (const Entity& en : entities)
    for (const Route& route : kRoutes) {
      SCOPED_TRACE(std::string(en.name) + ", " + route.label);
      const std::string deck = floor_deck(0.2, 0.01, true) + grains(en.card, -0.4, 0.4) + "*SET_PART\n7\n1\n*END\n";
      const RunResult r = run_deck(route, deck, "", "--gpu 0");
      ASSERT_EQ(r.status, 0) << r.out << r.err;
      const particle_files::StateFile s =
          particle_files::read_state((dir_ / "out" / "korvane_state_particle01.bin").string());
      ASSERT_TRUE(s.ok);
      double mass = 0.0;
      size_t above = 0, below = 0, left = 0, right = 0;
      for (size_t p = 0; p < s.size(); ++p) {
        mass += s.mass[p];
        const double x = s.coord[4 * p], z = s.coord[4 * p + 2];
        if (x < -0.1) {
          ++left;
          if (z > kFloorTop) ++above;
        } else if (x > 0.1) {
          ++right;
          if (en.right_half && z > kFloorTop) ++above;
          if (z < kFloorBottom) ++below;
        }
      }
      ASSERT_GT(left, 20u);
      ASSERT_GT(right, 20u);
      EXPECT_EQ(above, left + (en.right_half ? right : 0)) << "grains resting on the entity's faces";
      if (!en.right_half) {
        EXPECT_EQ(below, right) << "grains fallen through the part outside the entity";
      }
      const auto d = rows("particle_domain.out");
      std::vector<std::vector<double>> total;
      for (const auto& row : rows("particle_contact.out"))
        if (row[1] == 0.0) total.push_back(row);
      ASSERT_GE(d.size(), 10u);
      ASSERT_EQ(total.size(), d.size());
      const double span = d.back()[0] - d[1][0], weight = mass * kG * span;
      for (int a = 0; a < 3; ++a) {
        const double dp = d.back()[kSoilMomentum + a] - d[1][kSoilMomentum + a];
        const double impulse = total.back()[kImpulse + a] - total[1][kImpulse + a];
        EXPECT_NEAR(dp, -(a == 2 ? weight : 0.0) - impulse, 0.01 * weight)
            << "momentum change of the grains along axis " << a << " against gravity and the floor's impulse";
      }
      EXPECT_GT(-(total.back()[kImpulse + 2] - total[1][kImpulse + 2]), 0.3 * weight) << "the floor carried too little";
    }
}

// A soft block (part 2) dropped at 2 m/s on the floor beside falling grains,
// the floor and the block touching by a contact, the coupling over every
// part: the block rebounds, its upward speed just after the impact at least
// 90 % of its speed before, on the CPU path and the GPU path.
TEST_F(ParticleCouplingRun, ContactsKeepTheirFacesBesideTheCoupling) {
  std::ostringstream block;
  block.precision(12);
  block << "*NODE\n";
  auto node = [](int i, int j, int k) { return 1001 + i + 3 * (j + 3 * k); };
  for (int k = 0; k <= 2; ++k)
    for (int j = 0; j <= 2; ++j)
      for (int i = 0; i <= 2; ++i)
        block << node(i, j, k) << ", " << 0.1 + 0.05 * i << ", " << -0.05 + 0.05 * j << ", " << 0.55 + 0.05 * k << "\n";
  block << "*ELEMENT_SOLID\n";
  int e = 101;
  for (int k = 0; k < 2; ++k)
    for (int j = 0; j < 2; ++j)
      for (int i = 0; i < 2; ++i)
        block << e++ << ", 2, " << node(i, j, k) << ", " << node(i + 1, j, k) << ", " << node(i + 1, j + 1, k) << ", "
              << node(i, j + 1, k) << ", " << node(i, j, k + 1) << ", " << node(i + 1, j, k + 1) << ", "
              << node(i + 1, j + 1, k + 1) << ", " << node(i, j + 1, k + 1) << "\n";
  block << "*PART\n\"block\"\n2, 1\n*INITIAL_VELOCITY\nP, 2, 0.0, 0.0, -2.0, 0.0, 0.0, 0.0\n"
        << "0.0, 0.0, 0.0, 0.0, 0.0, 0.0\n*CONTACT\n\"block on floor\"\n1, 0, 0\nP, 1, P, 2, 0.0, 0.0, 0.0, 0.0\n"
        << "0, 0.0, 0, 0, 0.0, 0.0, 0.0\n0, 0, 0, 0.0, 0, 0, 0.0, 0.0\n";
  const std::string deck = floor_deck(0.04, 0.001, false) + block.str() + grains("ALL, 0", -0.4, 0.0) + "*END\n";
  for (const char* path : {"", "--gpu 0"})
    for (const Route& route : kRoutes) {
      SCOPED_TRACE(std::string(*path ? path : "CPU path") + ", " + route.label);
      const RunResult r = run_deck(route, deck, "", path);
      ASSERT_EQ(r.status, 0) << r.out << r.err;
      // part.out: the block's rows, z-velocity in column 14.
      double fastest = 0.0, rebound = 0.0;
      for (const auto& row : rows("part.out"))
        if (row[1] == 2.0) fastest = std::max(fastest, -row[14]), rebound = std::max(rebound, row[14]);
      ASSERT_GT(fastest, 2.0);
      EXPECT_GT(rebound, 0.9 * fastest) << "the block went on into the floor at " << fastest << " m/s";
    }
}

// A faulty entity of the coupling stops at the entity fields of
// *PARTICLE_DOMAIN with its value: an unknown part set, a part set without a
// part of the model, an unknown part, a node as the entity.
TEST_F(ParticleCouplingRun, AFaultyEntityStopsAtItsField) {
  struct Case {
    const char* card;
    const char* message;
    const char* at;
  };
  const Case cases[] = {{"PS, 99", "Part set does not exist (99)", ",2 in file deck.k"},
                        {"PS, 8", "No valid coupling parts found (8)", ",2 in file deck.k"},
                        {"P, 99", "Invalid part ID (99)", ",2 in file deck.k"},
                        {"N, 1", "Invalid entity type", ",1 in file deck.k"}};
  for (const Case& c : cases)
    for (const Route& route : kRoutes) {
      SCOPED_TRACE(std::string(c.card) + ", " + route.label);
      const std::string deck =
          floor_deck(0.01, 0.001, false) + grains(c.card, -0.4, 0.4) + "*SET_PART\n8\n42..43\n*END\n";
      const RunResult r = run_deck(route, deck);
      EXPECT_NE(r.status, 0);
      expect_in(r.out + r.err, "Error in command *PARTICLE_DOMAIN");
      expect_in(r.out + r.err, c.message);
      expect_in(r.out + r.err, c.at);
    }
}
