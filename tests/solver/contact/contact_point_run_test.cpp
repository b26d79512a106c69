// End-to-end: balls of the sphere generator whose pole meets the other side
// at a node, where the contact is carried by the corners of the faces
// around the pole (the faces' own points are still above the other side).
// On a held rigid wall and on a free plate, on both paths: the forces are
// the same on the CPU and the GPU path, a centred impact stays centred, and
// friction acts on the corners.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/main/run_binary.h"
#include "tests/support/deck_run.h"

namespace {

namespace fs = std::filesystem;

// Columns (0-based) of the rows of part.out, contact.out and energy.out.
constexpr size_t kPartId = 1, kPartV = 12, kPartSpin = 24;
constexpr size_t kContactFz = 4, kContactFriction = 6;
constexpr size_t kEnergyFriction = 15;

// One run of a deck on a path: the CPU path, or the GPU path with the
// emulation given; on the keyword route when `keyword` is set.
struct Path {
  const char* name;
  const char* emulation;
  bool keyword;
};
constexpr Path kCpu{"cpu", nullptr, false}, kGpu{"gpu", "devices=1;threads=1", false},
    kGpu8{"gpu_8", "devices=1;threads=8", false}, kGpuKeyword{"gpu_keyword", "devices=1;threads=1", true};

class ContactPointRun : public DeckRunTest {
 protected:
  struct Result {
    std::vector<std::vector<double>> part, contact, energy;
    std::string text;  // contact.out, energy.out and part.out as written
  };

  Result run(const std::string& name, const std::string& deck, const Path& path) {
    const fs::path dir = dir_ / name;
    fs::create_directories(dir / "out");
    std::ofstream(dir / "deck.k") << deck;
    const std::string args = std::string(path.keyword ? "--disable-new-parser " : "") + "-i deck.k -o out/";
    const RunResult r = run_korvane_path(args, dir.string(), path.emulation);
    EXPECT_EQ(r.status, 0) << name << "\n" << r.out << r.err;
    Result res;
    const std::string contact = read_file_text((dir / "out" / "contact.out").string());
    const std::string energy = read_file_text((dir / "out" / "energy.out").string());
    const std::string part = read_file_text((dir / "out" / "part.out").string());
    res.contact = text_series_rows(contact);
    res.energy = text_series_rows(energy);
    res.part = text_series_rows(part);
    res.text = contact + energy + part;
    return res;
  }

  // The last part.out row of part p.
  static std::vector<double> last_of(const Result& r, int p) {
    std::vector<double> last;
    for (const auto& row : r.part)
      if (static_cast<int>(row[kPartId]) == p) last = row;
    return last;
  }

  // The energy balance within 1 % of its first value at the end and 2 % on
  // the way.
  static void expect_balance(const Result& r) {
    ASSERT_GE(r.energy.size(), 10u);
    const double e0 = r.energy.front().back();
    for (const auto& row : r.energy)
      EXPECT_NEAR(row.back(), e0, 0.02 * e0) << "energy balance at t = " << row[0];
    EXPECT_NEAR(r.energy.back().back(), e0, 0.01 * e0) << "energy balance at the end";
  }

  // The largest difference of the z contact forces of two runs, row by row.
  static double force_difference(const Result& a, const Result& b) {
    EXPECT_EQ(a.contact.size(), b.contact.size());
    double worst = 0.0;
    for (size_t k = 0; k < std::min(a.contact.size(), b.contact.size()); ++k)
      worst = std::max(worst, std::abs(a.contact[k][kContactFz] - b.contact[k][kContactFz]));
    return worst;
  }
};

// The quarter ball of the sphere generator (R = 10 mm, 4 layers, the cube
// form; its cut on the planes x = 0 and z = 0 of its centre) on the
// symmetry planes x = 0 and y = 0, as the manual's symmetry example puts
// it, falls at 1 m/s on a held rigid wall whose vertex lies under its pole.
// The faces of the ball around its pole and the wall's faces meet at that
// node. The GPU path's search ranked the pole's faces anew every few steps
// and handed the wall's corner there another facet to push on: the run made
// energy (+8 % at the end, +23 % at its peak) and its forces parted from the
// CPU path's by a third of the peak. Now the paths give the same forces on
// both deck routes, eight workers the bits of one, the balance holds and the
// ball leaves at its speed.
TEST_F(ContactPointRun, AQuarterBallOnAHeldRigidWallGetsTheSameForcesOnBothPaths) {
  const std::string deck =
      "*UNIT_SYSTEM\nSI\n*TIME\n8.0e-5\n*OUTPUT\n1.0e-5, 5.0e-7, 0, 0\n"
      "*COMPONENT_SPHERE\n\"ball\"\n1, 1, 4, 0, 0, 90\n0.0, 0.0, 0.010002, 0.01, 0.0\n"
      "*COMPONENT_BOX\n\"wall\"\n2, 2, 8, 8, 2, 0\n0.0, 0.0, -0.002, 0.008, 0.008, 0.0\n"
      "*MAT_ELASTIC\n1, 7800.0, 210.0e9, 0.3\n*MAT_RIGID\n2, 7800.0, 210.0e9, 0.3\n"
      "*PART\n\"ball\"\n1, 1\n*PART\n\"wall\"\n2, 2\n*BC_SYMMETRY\n4, 0, 0, 0, 0.0\n"
      "*BC_MOTION\n\"wall\"\n1\nP, 2, 7, 7, 0, 0, 0.0, 0.0\n*INITIAL_VELOCITY\nP, 1, 0.0, 0.0, -1.0\n0.0, 0.0, 0.0\n"
      "*CONTACT\n\"ball on wall\"\n1, 0, 0\nP, 1, P, 2, 0.0, 0.0, 0.0, 0.0\n0, 0.0, 0, 0, 0.0, 0.0, 0.0\n"
      "0, 0, 0, 0.0, 0, 0, 0.0, 0\n*END\n";
  std::vector<Result> runs;
  for (const Path& path : {kCpu, kGpu, kGpu8, kGpuKeyword}) {
    SCOPED_TRACE(path.name);
    runs.push_back(run(path.name, deck, path));
    const Result& r = runs.back();
    expect_balance(r);
    double peak = 0.0;
    for (const auto& row : r.contact) peak = std::max(peak, std::abs(row[kContactFz]));
    EXPECT_GT(peak, 100.0) << "the ball never pressed on the wall";
    const auto ball = last_of(r, 1);
    ASSERT_FALSE(ball.empty());
    EXPECT_GT(ball[kPartV + 2], 0.99) << "the ball leaves at " << ball[kPartV + 2] << " m/s";
    if (runs.size() > 1) {
      EXPECT_LE(force_difference(runs.front(), r), 0.01 * peak) << "contact forces against the CPU path's";
    }
  }
  EXPECT_EQ(runs[1].text, runs[2].text) << "eight workers against one";
}

// A steel ball of the sphere generator (R = 10 mm, 4 layers, the cube form)
// dropped at 10 m/s on the middle of a free steel plate (60 x 60 x 5 mm, 12
// x 12 x 1 hexahedra): its pole lands on the plate's middle node, and only
// the corners of the faces around the two nodes touch. The corners of the
// plate's flat node pushed the ball along the facet of the pole that the
// search found first, and the ball left at (-0.56, -0.56, +0.38) m/s with a
// spin of 142 rad/s. Now it leaves straight up on both paths. A centred
// point contact does not slip: friction 0.3 changes nothing there. Thrown at
// 2 m/s along the plate as well, the ball keeps its 2 m/s without friction;
// with friction 0.3 the corners (they took none before) slow it within
// Coulomb's bound, spin it up and book the friction work in contact.out and
// energy.out alike. The balance holds, the paths agree, eight workers give
// the bits of one.
TEST_F(ContactPointRun, ABallOnAFreePlateLeavesStraightAndItsCornersTakeFriction) {
  auto deck = [](double vx, double mu) {
    std::ostringstream o;
    o << "*UNIT_SYSTEM\nSI\n*TIME\n6.0e-5\n*OUTPUT\n1.0e-4, 1.0e-6, 0, 0\n"
      << "*COMPONENT_SPHERE\n\"ball\"\n1, 1, 4, 0, 0, 0\n0.0, 0.0, 0.01001, 0.01, 0.0\n"
      << "*COMPONENT_BOX\n\"plate\"\n2, 2, 12, 12, 1, 0\n-0.03, -0.03, -0.005, 0.03, 0.03, 0.0\n"
      << "*MAT_ELASTIC\n1, 7800.0, 210.0e9, 0.3\n*PART\n\"ball\"\n1, 1\n*PART\n\"plate\"\n2, 1\n"
      << "*INITIAL_VELOCITY\nP, 1, " << vx << ", 0.0, -10.0\n0.0, 0.0, 0.0\n"
      << "*CONTACT\n\"ball on plate\"\n1, 0, 0\nP, 1, P, 2, " << mu << ", 0.0, 0.0, 0.0\n"
      << "0, 0.0, 0, 0, 0.0, 0.0, 0.0\n0, 0, 0, 0.0, 0, 0, 0.0, 0\n*END\n";
    return o.str();
  };
  const double R = 0.01, m = 7800.0 * 4.0 / 3.0 * M_PI * R * R * R;
  for (const double vx : {0.0, 2.0}) {
    std::vector<double> without_friction;  // the ball's last row, CPU path
    for (const double mu : {0.0, 0.3}) {
      std::vector<Result> runs;
      for (const Path& path : {kCpu, kGpu, kGpu8}) {
        if (std::string(path.name) == kGpu8.name && !(vx == 0.0 && mu > 0.0)) continue;
        const std::string name = std::string(vx == 0.0 ? "centred" : "oblique") + (mu > 0.0 ? "_friction_" : "_") +
                                 path.name;
        SCOPED_TRACE(name);
        runs.push_back(run(name, deck(vx, mu), path));
        const Result& r = runs.back();
        expect_balance(r);
        const auto ball = last_of(r, 1);
        ASSERT_FALSE(ball.empty());
        const double up = ball[kPartV + 2], along = ball[kPartV], across = ball[kPartV + 1];
        ASSERT_GT(up, 0.1) << "the ball did not leave the plate";
        const double spin[3] = {ball[kPartSpin], ball[kPartSpin + 1], ball[kPartSpin + 2]};
        const double friction = r.contact.back()[kContactFriction];
        EXPECT_NEAR(r.energy.back()[kEnergyFriction], friction, 1e-6 + 1e-3 * friction)
            << "friction energy of energy.out against contact.out";
        if (vx == 0.0) {
          EXPECT_LE(std::hypot(along, across), 0.01 * up) << "the ball leaves at (" << along << ", " << across << ", " << up
                                                          << ") m/s";
          EXPECT_LE(std::hypot(spin[0], spin[1]) * R, 0.01 * up) << "the ball spins at " << std::hypot(spin[0], spin[1])
                                                                 << " rad/s";
          EXPECT_LE(friction, 1e-6) << "a centred point contact slips";
        } else if (mu == 0.0) {
          EXPECT_NEAR(along, vx, 0.005 * vx) << "speed along the plate without friction";
          EXPECT_LE(std::abs(across), 0.01 * up) << "speed across";
          EXPECT_EQ(friction, 0.0);
        } else {
          // The friction impulse stays within mu times the normal impulse,
          // and the spin it gives is what it took from the speed along.
          const double taken = vx - along, normal = up + 10.0;
          EXPECT_GT(taken, 0.1 * vx) << "friction took " << taken << " m/s of the " << vx << " m/s along";
          EXPECT_LE(taken, mu * normal * 1.01) << "Coulomb's bound";
          EXPECT_NEAR(spin[1] * R, 2.5 * taken, 0.05 * 2.5 * taken) << "spin about y";
          EXPECT_LE(std::abs(across), 0.01 * up) << "speed across";
          EXPECT_GT(friction, 0.1 * 0.5 * m * taken * taken) << "friction energy " << friction << " J";
        }
        if (path.emulation == nullptr && mu == 0.0) without_friction = ball;
        if (path.emulation == nullptr && mu > 0.0 && vx == 0.0) {
          EXPECT_NEAR(up, without_friction[kPartV + 2], 1e-3 * up) << "friction in a centred point contact";
        }
      }
      ASSERT_GE(runs.size(), 2u);
      SCOPED_TRACE(std::string(vx == 0.0 ? "centred" : "oblique") + (mu > 0.0 ? ", friction" : ""));
      const double cpu = runs[0].energy.back().back(), gpu = runs[1].energy.back().back();
      const double e0 = runs[0].energy.front().back();
      EXPECT_NEAR(gpu / e0, cpu / e0, 0.01) << "end balance of the GPU path against the CPU path";
      const auto a = last_of(runs[0], 1), b = last_of(runs[1], 1);
      for (size_t j = kPartV; j < kPartV + 3; ++j)
        EXPECT_NEAR(b[j], a[j], 0.01 * std::hypot(a[kPartV], a[kPartV + 2])) << "velocity component " << j - kPartV;
      if (runs.size() == 3) {
        EXPECT_EQ(runs[1].text, runs[2].text) << "eight workers against one";
      }
    }
  }
}

}  // namespace
