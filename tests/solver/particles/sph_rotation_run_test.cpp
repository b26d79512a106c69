// Smoothed particles of a solid under rigid rotation, through the program on
// the GPU particle path: a free Johnson-Cook steel block spinning at
// 1000 rad/s with no load must turn as a rigid body, neither straining nor
// heating, with its kinetic energy and angular momentum kept.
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

namespace {

constexpr double kOmega = 1000.0, kEnd = 8.0e-4, kSide = 0.012, kRho = 7850.0;
constexpr double kCentre[3] = {0.05, 0.05, 0.05};

// A 12 mm cube of 216 Johnson-Cook steel particles in the middle of an open
// domain, spinning about the z axis through its centre; frames every 0.2 ms.
// The block is the whole model.
// correction: the sub-domain's correction field (0: the coordinate
// smoothing of the particles, 2: none).
std::string spinning_block(int correction) {
  std::ostringstream d;
  const double lo = kCentre[0] - 0.5 * kSide, hi = kCentre[0] + 0.5 * kSide;
  d << "*UNIT_SYSTEM\nSI\n*TIME\n" << kEnd << "\n*OUTPUT\n2.0e-4, 2.0e-5, " << kEnd << ", 0\n"
    << "*MAT_JC\n\"steel\"\n2, 7850.0, 2.05e11, 0.29, 0, 0, 0, 0\n"
       "7.92e8, 5.10e8, 0.26, 0.014, 1.03, 293.0, 1793.0, 1.0\n"
       "*PARTICLE_DOMAIN\n0, 0, 216, 0.0, 0.0, 0.0, 0.0, 0.0\n0.0, 0.0, 0.0, 0.1, 0.1, 0.1\n0, 0, 0, 0, 0, 0\n"
       "0.0, 0, 0\n*GEOMETRY_BOX\n5\n"
    << lo << ", " << lo << ", " << lo << ", " << hi << ", " << hi << ", " << hi << "\n"
    << "*PARTICLE_SPH\n\"block\"\n3, 216\n2, 5, " << correction << ", 0, 0, 0, 0, 0\n0, 0, 0, 0, 0, 0, 0, 0\n0, 0, 0, 0, 0, 0, 0, 0\n"
    << "*INITIAL_VELOCITY\nDP, 3, 0.0, 0.0, 0.0, 0.0, 0.0, " << kOmega << "\n"
    << kCentre[0] << ", " << kCentre[1] << ", " << kCentre[2] << ", 0, 0, 0, 0\n*END\n";
  return d.str();
}

using particle_files::columns;

// Angular momentum about the z axis through the centre.
double spin_momentum(const particle_files::Domain& d, const std::vector<float>& mass) {
  double L = 0.0;
  for (size_t p = 0; p < mass.size(); ++p) {
    const double x = d.coord[3 * p] - kCentre[0], y = d.coord[3 * p + 1] - kCentre[1];
    L += mass[p] * (x * d.velo[3 * p + 1] - y * d.velo[3 * p]);
  }
  return L;
}

class SphRotationRun : public DeckRunTest {
 protected:
  // The checks of one run whose files are in folder; smoothed: the run
  // smooths the particle coordinates.
  void expect_rigid_turn(const std::filesystem::path& folder, bool smoothed) const {
    const particle_files::StateFile s = particle_files::read_state((folder / "korvane_state_particle01.bin").string());
    ASSERT_TRUE(s.ok);
    ASSERT_EQ(s.size(), 216u);
    std::vector<particle_files::Domain> frames;
    for (int f = 0; f <= 4; ++f) {
      char name[32];
      std::snprintf(name, sizeof name, "korvane_%04d.zel", f);
      auto frame = particle_files::read_frame((folder / name).string());
      ASSERT_EQ(frame.count(3), 1u) << name;
      frames.push_back(frame.at(3));
      ASSERT_EQ(frames.back().coord.size(), 3 * s.size()) << name;
    }
    // The shape: every particle where the rigid turn by w t puts it; with
    // the smoothing, the outline of the block turned back by w t and its
    // moment of inertia about the axis.
    const double spacing = kSide / 6.0, turn = kOmega * kEnd;
    const double c = std::cos(turn), sn = std::sin(turn);
    double worst = 0.0, I0 = 0.0, I1 = 0.0;
    double lo[3] = {1e9, 1e9, 1e9}, hi[3] = {-1e9, -1e9, -1e9};
    for (size_t p = 0; p < s.size(); ++p) {
      const float* x0 = &frames.front().coord[3 * p];
      const float* x1 = &frames.back().coord[3 * p];
      const double dx = x0[0] - kCentre[0], dy = x0[1] - kCentre[1];
      const double want[3] = {kCentre[0] + c * dx - sn * dy, kCentre[1] + sn * dx + c * dy, x0[2]};
      worst = std::max(worst, std::hypot(x1[0] - want[0], x1[1] - want[1], x1[2] - want[2]));
      const double ex = x1[0] - kCentre[0], ey = x1[1] - kCentre[1];
      const double back[3] = {c * ex + sn * ey, -sn * ex + c * ey, x1[2] - kCentre[2]};
      for (int a = 0; a < 3; ++a) lo[a] = std::min(lo[a], back[a]), hi[a] = std::max(hi[a], back[a]);
      I0 += s.mass[p] * (dx * dx + dy * dy);
      I1 += s.mass[p] * (ex * ex + ey * ey);
    }
    const double edge = 0.5 * kSide - 0.5 * spacing;  // the outer particles' distance from the centre
    double outline = 0.0;
    for (int a = 0; a < 3; ++a) outline = std::max({outline, std::fabs(hi[a] - edge), std::fabs(lo[a] + edge)});
    if (!smoothed) {
      EXPECT_LT(worst, 0.01 * spacing) << "largest distance from the rigid turn";
    }
    EXPECT_LT(outline, 0.05 * spacing) << "largest distance of the outline from the turned cube";
    EXPECT_NEAR(I1 / I0, 1.0, smoothed ? 5e-3 : 1e-4) << "moment of inertia about the axis";
    // No stress beyond a few times the spin's own centripetal stress.
    const double centripetal = kRho * kOmega * kOmega * 0.25 * kSide * kSide;
    double sigma = 0.0;
    for (const auto& f : frames) {
      const auto& q = f.scalars.at("Effective stress");
      sigma = std::max(sigma, static_cast<double>(*std::max_element(q.begin(), q.end())));
    }
    EXPECT_LT(sigma, (smoothed ? 5.0 : 2.0) * centripetal) << "largest effective stress (Pa)";
    const auto& eps = frames.back().scalars.at("Effective plastic strain");
    EXPECT_EQ(*std::max_element(eps.begin(), eps.end()), 0.0f);
    // Energy and angular momentum.
    const std::string text = read_file_text((folder / "energy.out").string());
    const auto col = columns(text);
    const auto rows = text_series_rows(text);
    ASSERT_GE(rows.size(), 30u);
    const size_t b = col.at("Energy balance"), k = col.at("Particle - kinetic energy");
    // 1/2 w^2 sum m r^2 of the particles at the start.
    const double energy = 0.5 * kOmega * kOmega * I0;
    EXPECT_NEAR(rows.front()[k] / energy, 1.0, 1e-3) << "the spin's energy";
    double drift = 0.0, lost = 0.0;
    for (const auto& row : rows) {
      drift = std::max(drift, std::fabs(row[b] - rows.front()[b]));
      lost = std::max(lost, std::fabs(row[k] - rows.front()[k]));
    }
    EXPECT_LT(drift, 0.005 * energy) << "largest balance change";
    EXPECT_LT(lost, 0.005 * energy) << "largest kinetic energy change";
    const double L0 = spin_momentum(frames.front(), s.mass), L1 = spin_momentum(frames.back(), s.mass);
    EXPECT_NEAR(L1 / L0, 1.0, smoothed ? 3e-3 : 1e-5) << "angular momentum " << L0 << " then " << L1;
  }
};

// Turned by 0.8 rad, without coordinate smoothing every particle lies
// within 1.8e-4 of the spacing of where the rigid turn of its start puts
// it; the largest effective stress of the frames is 0.21 MPa, 0.76 times
// the spin's own centripetal stress rho w^2 a^2 (a the half side); no
// plastic strain; the balance and the kinetic energy move by less than the
// last digit of energy.out and the angular momentum by 6e-6. The stress
// stays at that level: after half a turn its rms is 0.14 MPa. Before the
// reading was turned back by half the step's spin, the spin read as a
// stretch across the axis each step, and before the volume change took the
// kernel values in double precision their float round-off gave each
// particle a random pressure each step: the largest stress was 2.2 MPa
// (7.8 rho w^2 a^2) after 0.8 rad and the rms grew to 4.9 MPa in half a
// turn. The coordinate smoothing moves the inner particles about (up to
// 0.73 of the spacing: it pushes particles apart without changing their
// velocities) but the outline of the block stays within 0.0021 of the
// spacing, the moment of inertia within 0.20 %, the stress at 0.85 MPa (3.0
// rho w^2 a^2; 2.0 MPa before), the balance within 2e-5 and the angular
// momentum within 0.10 %. Before the velocity gradient was read through the
// second moment of each neighbourhood the block stopped turning within
// 40 us: its edges and corners read the spin as a strain, and the spin's
// energy went into elastic energy and, on a larger block, into plastic work.
TEST_F(SphRotationRun, ASpinningSteelBlockTurnsAsARigidBody) {
  for (const Route& route : kRoutes) {
    SCOPED_TRACE(std::string(route.label) + ", no coordinate smoothing");
    const RunResult r = run_deck(route, spinning_block(2), "", "--gpu 0");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    expect_rigid_turn(dir_ / "out", false);
  }
  // With the coordinate smoothing, on one and on eight worker threads: the
  // same bits.
  namespace fs = std::filesystem;
  write("deck.k", spinning_block(0));
  const char* const machines[] = {"threads=1", "threads=8"};
  for (int m = 0; m < 2; ++m) {
    const fs::path folder = dir_ / ("w" + std::to_string(m));
    fs::create_directories(folder);
    setenv("KORVANE_GPU_EMULATION", machines[m], 1);
    const RunResult r = run_korvane("--gpu 0 -i ../deck.k -o .", folder.string());
    unsetenv("KORVANE_GPU_EMULATION");
    ASSERT_EQ(r.status, 0) << machines[m] << r.out << r.err;
  }
  {
    SCOPED_TRACE("coordinate smoothing");
    expect_rigid_turn(dir_ / "w0", true);
  }
  for (const char* name : {"energy.out", "particle_domain.out", "korvane_state_particle01.bin"})
    EXPECT_TRUE(read_file_text((dir_ / "w0" / name).string()) == read_file_text((dir_ / "w1" / name).string()))
        << name;
}

}  // namespace
