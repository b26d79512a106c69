// Eroded solid elements refilled with smoothed particles of their part's
// reserve, through the program on the GPU particle path: a moving, spinning
// steel block cleaned up into particles keeps its mass (within the clamp of
// the random packing's mass factor), momentum, rigid motion and energy; a
// pre-stressed block hands its pressure, deviatoric stress and history to
// the particles, which release the stored energy; a reserve too small warns
// once and the block erodes without more particles.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/solver/particles/particle_files.h"
#include "tests/support/deck_run.h"
#include "tests/support/dump_continuation.h"
#include "tests/zel_output/zel_reader.h"

namespace {

struct Case {
  int packing = 2;  // 1 random packing, 2 hexagonal close packing
  int reserve = 1500;
  double d = 0.02, v0 = 100.0, omega = 0.0, stress = 0.0;
  double tc = 5.0e-5, end = 6.0e-5, series = 1.0e-5, frames = 0.0;  // frames 0: at the start and end
  double dump = 0.0;                                                   // 0: at the end
  int fragments = 0;                                                   // fragment lists of the frames
  bool relax = false;
  std::string cleanup = "1.0";  // which elements the clean-up takes (x: their centre)
  std::string extra;            // further commands
};

constexpr double kRho = 7850.0, kMass = kRho * 0.008;  // block 0.2 m on a side

// A Johnson-Cook steel block of 4 x 4 x 4 hexahedra over [0.3, 0.5]^3
// moving at v0 along x and spinning at omega about z through its centre,
// optionally under a uniform stress sigma_xx, cleaned up at tc into the
// smoothed particles of the sub-domain linked to it.
std::string deck(const Case& c) {
  std::ostringstream d;
  d.precision(12);
  const int n = 4;
  const double h = 0.05, lo = 0.3;
  auto id = [&](int i, int j, int k) { return 1 + i + (n + 1) * (j + (n + 1) * k); };
  d << "*UNIT_SYSTEM\nSI\n*TIME\n" << c.end << "\n*OUTPUT\n" << (c.frames > 0.0 ? c.frames : c.end) << ", " << c.series << ", "
    << (c.dump > 0.0 ? c.dump : c.end) << ", " << c.fragments << "\n*NODE\n";
  for (int k = 0; k <= n; ++k)
    for (int j = 0; j <= n; ++j)
      for (int i = 0; i <= n; ++i) d << id(i, j, k) << ", " << lo + h * i << ", " << lo + h * j << ", " << lo + h * k << "\n";
  d << "*ELEMENT_SOLID\n";
  int e = 1;
  for (int k = 0; k < n; ++k)
    for (int j = 0; j < n; ++j)
      for (int i = 0; i < n; ++i)
        d << e++ << ", 1, " << id(i, j, k) << ", " << id(i + 1, j, k) << ", " << id(i + 1, j + 1, k) << ", "
          << id(i, j + 1, k) << ", " << id(i, j, k + 1) << ", " << id(i + 1, j, k + 1) << ", " << id(i + 1, j + 1, k + 1)
          << ", " << id(i, j + 1, k + 1) << "\n";
  d << "*MAT_JC\n\"steel\"\n1, " << kRho
    << ", 2.05e11, 0.29, 0, 0, 0, 0\n7.92e8, 5.10e8, 0.26, 0.014, 1.03, 293.0, 1793.0, 1.0\n*PART\n\"block\"\n1, 1\n";
  if (c.stress != 0.0)
    d << "*FUNCTION\n11, 0, 0, 0, 0, 0\n" << c.stress << "\n*INITIAL_STRESS_FUNCTION\nP, 1, 11, 0, 0, 0, 0, 0\n0\n";
  d << "*INITIAL_VELOCITY\nP, 1, " << c.v0 << ", 0.0, 0.0, 0.0, 0.0, " << c.omega << "\n0.4, 0.4, 0.4, 0.0, 0.0, 0.0\n";
  d << "*FUNCTION\n31, 0, 0, 0, 0, 0\nt - " << c.tc << "\n*FUNCTION\n32, 0, 0, 0, 0, 0\n" << c.cleanup << "\n" << c.extra;
  d << "*CLEANUP_ELEMENT\n\"block\"\n4, 0\nP, 1, 31, 32, 0\n";
  d << "*PARTICLE_DOMAIN\n0, 0, 20000, 0.0, 0.0, 0.0, 0.0, 0.0\n-2, -2, -2, 3, 3, 3\n0, 0, 0, 0, 0, 0\n0.0, 0, 0\n";
  if (c.relax) d << "*E2S_CONTROL\n1, 0.15, 2.5, 0.02\n";
  d << "*GEOMETRY_PART\n\"block\"\n9\n1\n*PARTICLE_SPH\n\"steel\"\n3, " << c.reserve << "\n1, 9, 0, 0, 0, " << c.packing
    << ", 0, 0\n" << c.d << ", 0, 0, 0, 0, 0, 0, 0\n0, 0, 0, 0, 0, 0, 0, 0\n*END\n";
  return d.str();
}

// The smoothed particles of the particle file with their pressures,
// deviatoric stresses and history (columns of the file).
struct Sph {
  particle_files::StateFile s;
  std::vector<float> pres, stress, hist;
  bool ok = false;
};
Sph read_sph(const std::string& path) {
  Sph r;
  r.s = particle_files::read_state(path);
  const std::vector<std::string> rec = particle_files::records_of(read_file_text(path));
  if (!r.s.ok || rec.size() < 20) return r;
  r.pres = particle_files::values_of<float>(rec[17]);
  r.stress = particle_files::values_of<float>(rec[18]);
  r.hist = particle_files::values_of<float>(rec[19]);
  r.ok = r.pres.size() == r.s.size() && r.stress.size() == 6 * r.s.size() && r.hist.size() == 23 * r.s.size();
  return r;
}

using particle_files::columns;

class E2sRun : public DeckRunTest {
 protected:
  Sph state() const { return read_sph((dir_ / "out" / "korvane_state_particle01.bin").string()); }
};

// The block at 100 m/s spinning at 300 rad/s, cleaned up into particles:
// with close packing the particles keep the set-up mass d^3 rho (at ten
// spacings across the block the lattice holds 957 particles, not the 1000 of
// its volume over d^3, hence 5 %); with random packing each
// element's particles take its mass within the clamp [0.9, 1.5] of the
// reference mass, so the sum is the block's within 1 %. Either way every
// particle starts with the rigid motion of its point (and the momentum is
// that of the rigid field and of the block), the kinetic energy that of the spinning
// continuum within 1 %, and energy.out books the particles' energy in place
// of the block's.
TEST_F(E2sRun, ABlockTurnedIntoParticlesKeepsItsMassMomentumAndRigidMotion) {
  struct Mode {
    const char* label;
    int packing;
    double mass_tolerance;
    bool relax;
  };
  const Mode modes[] = {{"close packing", 2, 0.05, false},
                        {"random packing", 1, 0.01, false},
                        {"close packing, relaxed", 2, 0.05, true}};
  for (const Mode& m : modes)
    for (const Route& route : kRoutes) {
      SCOPED_TRACE(std::string(m.label) + ", " + route.label);
      Case c;
      c.packing = m.packing;
      c.relax = m.relax;
      c.omega = 300.0;
      c.end = c.tc + 6.0e-6;
      const RunResult r = run_deck(route, deck(c), "", "--gpu 0");
      ASSERT_EQ(r.status, 0) << r.out << r.err;
      expect_in(out_file("korvane.info"), m.packing == 1 ? "random packing" : "HCP");
      expect_in(out_file("korvane.info"), m.relax ? "E2S relaxation              yes" : "E2S relaxation              no");
      const Sph s = state();
      ASSERT_TRUE(s.ok);
      double M = 0, P[3] = {0, 0, 0}, K = 0, cx = 0, cy = 0;
      size_t live = 0;
      for (size_t p = 0; p < s.s.size(); ++p) {
        if (s.s.leak[p] != 0) continue;
        ++live;
        const double mp = s.s.mass[p];
        M += mp;
        for (int a = 0; a < 3; ++a) P[a] += mp * s.s.velo[4 * p + a];
        K += 0.5 * mp * (std::pow(s.s.velo[4 * p], 2) + std::pow(s.s.velo[4 * p + 1], 2) + std::pow(s.s.velo[4 * p + 2], 2));
        cx += mp * s.s.coord[4 * p], cy += mp * s.s.coord[4 * p + 1];
      }
      ASSERT_GE(live, 900u);
      (void)cx, (void)cy;
      EXPECT_NEAR(M / kMass, 1.0, m.mass_tolerance) << "particle mass " << M;
      // Rigid motion of each particle about the block's centre, which has
      // moved on at 100 m/s; the momentum is that of the rigid field.
      const double xc = 0.4 + 100.0 * c.end, yc = 0.4, rim = c.omega * 0.1 * std::sqrt(2.0);
      double worst = 0.0, R[3] = {0, 0, 0};
      for (size_t p = 0; p < s.s.size(); ++p) {
        if (s.s.leak[p] != 0) continue;
        const double x = s.s.coord[4 * p] - xc, y = s.s.coord[4 * p + 1] - yc;
        const double u[3] = {100.0 - c.omega * y, c.omega * x, 0.0};
        for (int a = 0; a < 3; ++a) R[a] += s.s.mass[p] * u[a];
        worst = std::max(worst, std::hypot(s.s.velo[4 * p] - u[0], s.s.velo[4 * p + 1] - u[1],
                                           static_cast<double>(s.s.velo[4 * p + 2])));
      }
      EXPECT_LT(worst, 0.05 * rim) << "largest departure from the rigid motion " << worst << " m/s";
      for (int a = 0; a < 3; ++a) EXPECT_NEAR((P[a] - R[a]) / (100.0 * M), 0.0, 1e-4) << "momentum " << a;
      // and that of the block, which spins about its centre.
      for (int a = 0; a < 3; ++a)
        EXPECT_NEAR(P[a] / (100.0 * kMass), a == 0 ? 1.0 : 0.0, 1e-4) << "the block's momentum " << a;
      // The spinning continuum: 1/2 M v^2 + 1/2 I w^2 with I = M (a^2 + a^2) / 12.
      const double I = M * 2.0 * 0.04 / 12.0, want = 0.5 * M * 1.0e4 + 0.5 * I * c.omega * c.omega;
      EXPECT_NEAR(K / want, 1.0, 0.01) << "kinetic energy " << K << " against " << want;
      // Energy balance: before the conversion the block's kinetic energy
      // (of its lumped node masses); after it the particles' and, booked
      // as dissipated in the hand-over, the difference of the lumped motion
      // and theirs (about 1 % of it, the spin the lattice points short of the
      // block's faces do not reach; less than nothing when the relaxation
      // moves them out): the balance holds (it went to the particles'
      // energies before, 1.1 % below it with close packing).
      const auto rows = text_series_rows(out_file("energy.out"));
      const auto ec = columns(out_file("energy.out"));
      ASSERT_GE(rows.size(), 3u);
      const size_t bal = ec.at("Energy balance");
      const double before = rows.front()[bal], after = rows.back()[bal];
      EXPECT_NEAR(before / 335195.0, 1.0, 1e-4);
      const double particles = rows.back()[ec.at("Particle - kinetic energy")] + rows.back()[ec.at("Particle - internal energy")];
      const double handed = rows.back()[ec.at("Particle/Structure interaction - dissipated energy")];
      EXPECT_NEAR(particles / K, 1.0, 1e-3) << "particle energies " << particles << " against " << K;
      EXPECT_NEAR(after / before, 1.0, 1e-5) << "balance " << before << " -> " << after;
      // (The particles' masses are shared so that they carry the elements'
      // momentum; with a handful of particles an element the shares are
      // uneven, and their first steps exchange a little more energy.)
      EXPECT_NEAR((particles + handed) / before, 1.0, 2e-5) << "particles " << particles << ", hand-over " << handed;
      if (!m.relax) {
        EXPECT_GT(handed, 0.005 * before) << "the lumped motion of the spin the lattice does not reach";
      }
    }
}

// A block under sigma_xx = -300 MPa hands its state to the particles: each
// particle gets pressure 100 MPa, deviatoric stress (-200, 100, 100) MPa,
// von Mises stress 300 MPa, the material's temperature and the history cap;
// freed, the particles turn the stored elastic energy sigma^2 V / (2 E)
// into motion while the particle internal energy goes down by as much;
// eight worker threads give the same particles. A sensor inside the block
// reads the element's stress first, then its particle's pressure, von Mises
// stress and temperature, with no stress tensor.
TEST_F(E2sRun, AStressedBlockHandsItsStressAndHistoryToTheParticles) {
  Case c;
  c.packing = 1, c.v0 = 0.0, c.stress = -3.0e8, c.tc = 1.0e-7, c.end = 2.0e-6, c.series = 1.0e-6;
  for (const Route& route : kRoutes) {
    SCOPED_TRACE(route.label);
    const RunResult r = run_deck(route, deck(c), "", "--gpu 0");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const Sph s = state();
    ASSERT_TRUE(s.ok);
    const size_t n = s.s.size();
    ASSERT_GE(n, 900u);
    std::vector<double> p, sxx, syy, sxy, mises, temp, cap;
    for (size_t q = 0; q < n; ++q) {
      p.push_back(s.pres[q]);
      sxx.push_back(s.stress[q]), syy.push_back(s.stress[n + q]), sxy.push_back(s.stress[3 * n + q]);
      mises.push_back(s.hist[n + q]), temp.push_back(s.hist[3 * n + q]), cap.push_back(s.hist[16 * n + q]);
    }
    auto median = [](std::vector<double> v) {
      std::nth_element(v.begin(), v.begin() + static_cast<long>(v.size() / 2), v.end());
      return v[v.size() / 2];
    };
    EXPECT_NEAR(median(p) / 1.0e8, 1.0, 1e-3);
    EXPECT_NEAR(median(sxx) / -2.0e8, 1.0, 1e-3);
    EXPECT_NEAR(median(syy) / 1.0e8, 1.0, 1e-3);
    EXPECT_NEAR(median(sxy) / 1.0e8, 0.0, 1e-3);
    EXPECT_NEAR(median(mises) / 3.0e8, 1.0, 1e-3);
    EXPECT_NEAR(median(temp), 293.0, 1e-3);
    EXPECT_NEAR(median(cap), 1.0e10, 1e3);
  }
  // Eight worker threads give the same particles, bit for bit.
  {
    const std::string one = read_file_text((dir_ / "out" / "korvane_state_particle01.bin").string());
    const RunResult m = run_deck(kRoutes[1], "*SMP\n8\n" + deck(c), "", "--gpu 0");
    ASSERT_EQ(m.status, 0) << m.out << m.err;
    EXPECT_TRUE(one == read_file_text((dir_ / "out" / "korvane_state_particle01.bin").string())) << "8 threads";
  }
  // A sensor inside the block, over a few steps more: the element's stress
  // first, then, at the first row after the conversion, its particle's.
  for (const Route& route : kRoutes) {
    SCOPED_TRACE(route.label);
    Case k = c;
    k.end = 7.0e-6;
    k.extra = "*OUTPUT_SENSOR\n\"inside\"\n32, 1, 0.39, 0.38, 0.39, 0.0\n";
    const RunResult q = run_deck(route, deck(k), "", "--gpu 0");
    ASSERT_EQ(q.status, 0) << q.out << q.err;
    const auto rows = text_series_rows(out_file("sensor.out"));
    ASSERT_GE(rows.size(), 2u);
    const auto &first = rows.front(), &next = rows[1];
    EXPECT_NEAR(first[13] / -3.0e8, 1.0, 1e-3) << "the element's stress xx";
    EXPECT_NEAR(first[26] / 1.0e8, 1.0, 1e-3) << "the element's pressure";
    ASSERT_GT(next[0], k.tc);
    for (int j = 13; j <= 18; ++j) EXPECT_EQ(next[static_cast<size_t>(j)], 0.0) << "stress column " << j;
    EXPECT_NEAR(next[26] / 1.0e8, 1.0, 0.01) << "the particle's pressure";
    EXPECT_NEAR(next[25] / 3.0e8, 1.0, 0.01) << "the particle's von Mises stress";
    EXPECT_NEAR(next[36], 293.0, 1e-3) << "the particle's temperature";
  }
  // Freed for 30 microseconds (about 1.5 passages of the wave across the
  // block) the particles move with a good part of the stored energy.
  c.end = 3.0e-5, c.series = 3.0e-6;
  const RunResult r = run_deck(kRoutes[0], deck(c), "", "--gpu 0");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const double stored = 3.0e8 * 3.0e8 * 0.008 / (2.0 * 2.05e11);
  const auto rows = text_series_rows(out_file("energy.out"));
  const auto ec = columns(out_file("energy.out"));
  EXPECT_NEAR(rows.front()[ec.at("Internal - elastic energy")] / stored, 1.0, 1e-3);
  double most = 0.0;
  for (const auto& row : rows) most = std::max(most, row[ec.at("Particle - kinetic energy")]);
  EXPECT_GT(most, 0.4 * stored) << "largest particle kinetic energy " << most << " of " << stored;
}

// The spinning block converted at a step that also writes an energy row:
// the conversion books the particles' energy and the lumped motion they do
// not carry in the row that loses the block's (the row had shown a balance
// of 0, the next one the particles'), so every row keeps the balance of the
// start.
TEST_F(E2sRun, AnEnergyRowAtTheConversionKeepsTheBalance) {
  Case c;
  c.omega = 300.0, c.tc = 5.0e-6, c.end = 1.2e-5, c.series = 1.0e-6;
  for (const Route& route : kRoutes) {
    SCOPED_TRACE(route.label);
    const RunResult r = run_deck(route, deck(c), "", "--gpu 0");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const auto rows = text_series_rows(out_file("energy.out"));
    const auto ec = columns(out_file("energy.out"));
    ASSERT_GE(rows.size(), 4u);
    const size_t bal = ec.at("Energy balance"), block = ec.at("Kinetic  - physical energy of deformable bodies"),
                 kp = ec.at("Particle - kinetic energy");
    // The first row without the block is the row of the conversion step,
    // which comes before the particle step that sums the new particles.
    size_t at = 0;
    while (at < rows.size() && rows[at][block] > 1.0) ++at;
    ASSERT_LT(at + 1, rows.size()) << "no row at and after the conversion";
    EXPECT_GT(rows[at][kp], 0.99 * rows[at - 1][block]) << "particle kinetic energy at the conversion, t = " << rows[at][0];
    for (const auto& row : rows) EXPECT_NEAR(row[bal] / rows.front()[bal], 1.0, 1e-5) << "t = " << row[0];
  }
}

// A reserve of 300 slots for a block that needs about 1000: the first
// elements fill it, the warning is written once, every element still erodes.
TEST_F(E2sRun, AReserveTooSmallWarnsOnceAndTheBlockErodesOn) {
  Case c;
  c.reserve = 300;
  for (const Route& route : kRoutes) {
    SCOPED_TRACE(route.label);
    const RunResult r = run_deck(route, deck(c), "", "--gpu 0");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const std::string w = " Warning: Too few SPH nodes allocated for E2S conversion of part 1";
    const size_t at = r.out.find(w);
    ASSERT_NE(at, std::string::npos) << r.out;
    EXPECT_EQ(r.out.find(w, at + 1), std::string::npos) << "warned twice";
    expect_in(r.out, "Number of eroded elements:  64");
    const Sph s = state();
    ASSERT_TRUE(s.ok);
    size_t live = 0;
    for (size_t p = 0; p < s.s.size(); ++p) live += s.s.leak[p] == 0 ? 1 : 0;
    EXPECT_LE(live, 300u);
    EXPECT_GE(live, 280u);
  }
}

// Erosion driven by the particles: the block carries a plastic strain of 0.5
// everywhere; the clean-up takes its first layer of elements (centres at
// x = 0.325), whose particles carry the strain. With a trigger of 0.3 and a
// radius of 0.06 they erode the next layer (centres 0.05 away, the layer
// after it 0.075 from the nearest particle), whose particles erode the next:
// the front runs through the block layer by layer, one layer per
// evaluation (every fifth step). A trigger equal to the strain (strictly
// greater is needed), a damage trigger of 1.0 (0.99; the damage is 0) or a
// radius of 0.02 erode nothing more.
TEST_F(E2sRun, ParticlesPastTheirTriggerErodeTheElementsAroundThem) {
  struct Trigger {
    const char* label;
    const char* values;  // part, D_trig, epsp_trig, dist_trig
    int eroded;
  };
  const Trigger cases[] = {{"plastic strain above 0.3 within 0.06", "1, 0, 0.3, 0.06", 64},
                           {"plastic strain above 0.5 (equal)", "1, 0, 0.5, 0.06", 16},
                           {"damage 1.0 (taken as 0.99)", "1, 1.0, 0, 0.06", 16},
                           {"plastic strain above 0.3 within 0.02", "1, 0, 0.3, 0.02", 16}};
  for (const Trigger& k : cases)
    for (const Route& route : kRoutes) {
      SCOPED_TRACE(std::string(k.label) + ", " + route.label);
      Case c;
      c.packing = 1, c.v0 = 0.0, c.tc = 1.0e-7, c.end = 1.0e-4, c.series = 1.0e-5, c.cleanup = "0.35 - x";
      c.extra = "*FUNCTION\n41, 0, 0, 0, 0, 0\n0.5\n*INITIAL_PLASTIC_STRAIN_FUNCTION\n1, P, 1, 41, 0\n"
                "*EROSION_CRITERION_SPH_DRIVEN\n7\n" + std::string(k.values) + "\n";
      const RunResult r = run_deck(route, deck(c), "", "--gpu 0");
      ASSERT_EQ(r.status, 0) << r.out << r.err;
      expect_in(r.out, "Number of eroded elements:  " + std::to_string(k.eroded));
      const std::string info = out_file("korvane.info");
      expect_in(info, "[ EROSION CRITERION SPH DRIVEN ]");
      expect_in(info, "  Update interval             5");
      if (k.eroded != 64) continue;
      // Erosion times by layer (element ids run along x first).
      double first[4] = {1e9, 1e9, 1e9, 1e9}, last[4] = {0, 0, 0, 0};
      std::istringstream in(out_file("eroded_elements.info"));
      std::string line;
      while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream f(line);
        int e = 0, part = 0;
        double t = 0.0;
        f >> e >> part >> t;
        if (e < 1 || e > 64) continue;
        const int layer = (e - 1) % 4;
        first[layer] = std::min(first[layer], t), last[layer] = std::max(last[layer], t);
      }
      for (int l = 0; l + 1 < 4; ++l) EXPECT_LT(last[l], first[l + 1]) << "layer " << l + 1 << " before layer " << l + 2;
      EXPECT_EQ(first[3], last[3]) << "the last layer goes at one evaluation";
    }
}

TEST_F(E2sRun, FaultyErosionTriggersStopAtTheirFields) {
  struct Bad {
    const char* values;
    int e2s;
    const char* message;
  };
  const Bad cases[] = {{"9, 0, 0.3, 0.06", 1, "Invalid part ID"},
                       {"1, 0, 0.3, 0.06", 0, "The part is not active in E2S mapping"},
                       {"1, 0, 0, 0.06", 1, "Both triggers (damage and plastic strain) can not be zero"},
                       {"1, 0, 0.3, 0", 1, "Element erosion distance must be larger than zero"}};
  for (const Bad& b : cases)
    for (const Route& route : kRoutes) {
      SCOPED_TRACE(std::string(b.message) + ", " + route.label);
      Case c;
      c.packing = b.e2s, c.end = 1.0e-6;
      c.extra = "*EROSION_CRITERION_SPH_DRIVEN\n7\n" + std::string(b.values) + "\n";
      const RunResult r = run_deck(route, deck(c), "", "--gpu 0");
      EXPECT_EQ(r.status, 1) << r.out;
      expect_in(r.out, "Error in command *EROSION_CRITERION_SPH_DRIVEN at line");
      expect_in(r.out, b.message);
    }
}

// The block moving at 10 m/s and spinning at 1000 rad/s about x loses its
// second layer of elements (0.35 < x < 0.4) to particles: the particles
// within 0.9 of their spacing of a surviving face are tied to it and go
// round with it, keeping their place in the face's frame (a median of 0.16 %
// of the spacing after 0.2 ms, the largest 1.9 %; untied they drift by 5 %
// and 15 %); block and particles keep the momentum they had after the
// conversion; the ties' energy is booked in energy.out (18 J, 8e-5) and the
// balance after the conversion moves by 2e-5. While the particles still
// read the spin as a strain (before their velocity gradient was read
// through the second moment of their neighbourhood) they pulled on their
// ties with 470 J, drifted by 1.2 % and 8 %, and the balance moved by
// 0.07 %. Eight worker threads give the same bits.
TEST_F(E2sRun, ParticlesOfAnErodedLayerStayTiedToTheLayersBesideIt) {
  Case c;
  c.v0 = 10.0, c.tc = 1.0e-6, c.end = 2.0e-4, c.series = 1.0e-5, c.frames = 1.0e-5;
  c.cleanup = "(0.4 - x) * (x - 0.35)";
  std::string text = deck(c);
  const std::string still = "*INITIAL_VELOCITY\nP, 1, 10, 0.0, 0.0, 0.0, 0.0, 0\n";
  ASSERT_NE(text.find(still), std::string::npos);
  text.replace(text.find(still), still.size(), "*INITIAL_VELOCITY\nP, 1, 10, 0.0, 0.0, 1000.0, 0.0, 0\n");
  auto frame = [&](int k, std::vector<double>& nodes, std::vector<float>& particles) {
    char name[32];
    std::snprintf(name, sizeof name, "korvane_%04d.zel", k);
    const std::string path = (dir_ / "out" / name).string();
    const auto z = zel_reader::read(path, false);
    nodes.clear(), particles.clear();
    if (const auto* ch = z.error.empty() ? zel_reader::find(z.chunks, 1007, "Coordinate") : nullptr)
      nodes = zel_reader::node_vector(*ch).xyz;
    for (const auto& [id, d] : particle_files::read_frame(path)) {
      (void)id;
      particles.insert(particles.end(), d.coord.begin(), d.coord.end());
    }
  };
  // Frame of the node plane x = 0.3 + 0.05 i: centre, the unit vectors
  // along two of its edges (the second made normal to the first) and the
  // plane's normal.
  auto plane = [](const std::vector<double>& x, int i, double* o, double* e) {
    auto node = [&](int j, int k) { return &x[3 * static_cast<size_t>(i + 5 * (j + 5 * k))]; };
    double u[3], v[3];
    for (int a = 0; a < 3; ++a) {
      o[a] = 0.25 * (node(0, 0)[a] + node(4, 0)[a] + node(0, 4)[a] + node(4, 4)[a]);
      u[a] = node(4, 0)[a] - node(0, 0)[a], v[a] = node(0, 4)[a] - node(0, 0)[a];
    }
    const double lu = std::sqrt(u[0] * u[0] + u[1] * u[1] + u[2] * u[2]);
    for (double& a : u) a /= lu;
    const double uv = u[0] * v[0] + u[1] * v[1] + u[2] * v[2];
    for (int a = 0; a < 3; ++a) v[a] -= uv * u[a];
    const double lv = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    for (double& a : v) a /= lv;
    const double n[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
    for (int a = 0; a < 3; ++a) e[a] = u[a], e[3 + a] = v[a], e[6 + a] = n[a];
  };
  // Momentum of the block (part.out) and of the particles
  // (particle_sub_domain.out) at output row k.
  auto momentum = [&](size_t k) {
    std::vector<double> p(3, 0.0);
    size_t seen = 0;
    for (const auto& row : text_series_rows(out_file("part.out")))
      if (row.size() > 17 && row[1] == 1.0 && seen++ == k)
        for (int a = 0; a < 3; ++a) p[a] += row[15 + a];
    const auto sub = text_series_rows(out_file("particle_sub_domain.out"));
    seen = 0;
    for (size_t i = 0; i < sub.size(); ++i) {
      if (i > 0 && sub[i][0] != sub[i - 1][0]) ++seen;
      if (seen == k)
        for (int a = 0; a < 3; ++a) p[a] += sub[i][6 + a];
    }
    return p;
  };
  std::string last;
  for (const Route& route : kRoutes) {
    SCOPED_TRACE(route.label);
    const RunResult r = run_deck(route, text, "", "--gpu 0");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    expect_in(r.out, "Number of eroded elements:  16");
    std::vector<double> n0, n1;
    std::vector<float> p0, p1;
    frame(1, n0, p0);
    frame(20, n1, p1);
    ASSERT_FALSE(n0.empty());
    ASSERT_EQ(p0.size(), p1.size());
    std::vector<double> moved;
    for (int i = 1; i <= 2; ++i) {
      double o0[3], e0[9], o1[3], e1[9];
      plane(n0, i, o0, e0);
      plane(n1, i, o1, e1);
      for (size_t q = 0; q < p0.size() / 3; ++q) {
        double l0[3] = {0, 0, 0}, l1[3] = {0, 0, 0};
        for (int b = 0; b < 3; ++b)
          for (int a = 0; a < 3; ++a)
            l0[b] += (p0[3 * q + a] - o0[a]) * e0[3 * b + a], l1[b] += (p1[3 * q + a] - o1[a]) * e1[3 * b + a];
        if (std::abs(l0[0]) > 0.1 || std::abs(l0[1]) > 0.1 || std::abs(l0[2]) >= 0.9 * c.d) continue;
        moved.push_back(std::hypot(l1[0] - l0[0], l1[1] - l0[1], l1[2] - l0[2]) / c.d);
      }
    }
    ASSERT_GE(moved.size(), 100u) << "particles next to the surviving faces";
    std::sort(moved.begin(), moved.end());
    EXPECT_LT(moved[moved.size() / 2], 0.02) << "median drift in the face's frame, in spacings";
    EXPECT_LT(moved.back(), 0.1) << "largest drift in the face's frame, in spacings";
    // Momentum from the first output after the conversion to the end.
    const auto rows = text_series_rows(out_file("energy.out"));
    ASSERT_GE(rows.size(), 20u);
    const std::vector<double> a = momentum(1), b = momentum(rows.size() - 1);
    const double scale = 10.0 * kMass;
    for (int k = 0; k < 3; ++k) EXPECT_NEAR((b[k] - a[k]) / scale, 0.0, 1e-3) << "momentum " << k;
    EXPECT_NEAR(a[0] / scale, 1.0, 0.05) << "momentum after the conversion (the lattice mass)";
    const auto ec = columns(out_file("energy.out"));
    const size_t bal = ec.at("Energy balance"), tie = ec.at("Merge interface - total energy");
    const double after = rows[1][bal], end = rows.back()[bal];
    EXPECT_GT(rows.back()[tie], 1e-5 * after) << "the ties' energy is booked";
    EXPECT_LT(rows.back()[tie], 5e-3 * after);
    EXPECT_NEAR((end - after) / after, 0.0, 5e-3) << "balance " << after << " -> " << end;
    last = read_file_text((dir_ / "out" / "korvane_0020.zel").string());
  }
  const RunResult m = run_deck(kRoutes[1], "*SMP\n8\n" + text, "", "--gpu 0");
  ASSERT_EQ(m.status, 0) << m.out << m.err;
  EXPECT_TRUE(last == read_file_text((dir_ / "out" / "korvane_0020.zel").string())) << "8 threads";
}

// A sensor in the first element of the spinning, moving block: while the
// element lives it follows the element's point (the rigid motion of its
// start point); once the element is turned into particles it follows the
// particle nearest to it, its rows giving that particle's position and
// velocity (the particle file's at the end, taken back to the last row's
// time, to the print's last digit; the velocity within the 0.5 m/s a step
// changes it by).
TEST_F(E2sRun, ASensorInAConvertedElementMovesOntoItsNearestParticle) {
  Case c;
  c.omega = 300.0, c.end = c.tc + 6.0e-6, c.series = 1.0e-6;
  c.extra = "*OUTPUT_SENSOR\n\"in element 1\"\n31, 1, 0.33, 0.32, 0.34, 0.0\n";
  // The start point under the block's rigid motion at time t.
  auto rigid = [&](double t, double* x) {
    const double a = c.omega * t, dx = 0.33 - 0.4, dy = 0.32 - 0.4;
    x[0] = 0.4 + c.v0 * t + std::cos(a) * dx - std::sin(a) * dy;
    x[1] = 0.4 + std::sin(a) * dx + std::cos(a) * dy;
    x[2] = 0.34;
  };
  for (const Route& route : kRoutes) {
    SCOPED_TRACE(route.label);
    const RunResult r = run_deck(route, deck(c), "", "--gpu 0");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const auto rows = text_series_rows(out_file("sensor.out"));
    ASSERT_GE(rows.size(), 20u);
    // Before the conversion: the element's point.
    size_t before = 0;
    for (const auto& row : rows) {
      if (row[0] >= c.tc) break;
      double x[3];
      rigid(row[0], x);
      for (int a = 0; a < 3; ++a) EXPECT_NEAR(row[2 + a], x[a], 1e-4) << "t = " << row[0] << ", axis " << a;
      ++before;
    }
    ASSERT_GE(before, 15u);
    // The last row against the particle file of the run's end (its last step
    // ends on the end time), the particles taken back to the row's time
    // along their velocity: the live particle nearest the point.
    const auto& last = rows.back();
    ASSERT_GT(last[0], c.tc + 2.0e-6);
    const double back = c.end - last[0];
    ASSERT_GE(back, 0.0);
    ASSERT_LT(back, 3.0e-6);
    const Sph s = state();
    ASSERT_TRUE(s.ok);
    double x[3];
    rigid(last[0], x);
    size_t nearest = 0, match = s.s.size();
    double best = 1e20;
    for (size_t p = 0; p < s.s.size(); ++p) {
      if (s.s.leak[p] != 0) continue;
      double y[3];
      for (int a = 0; a < 3; ++a) y[a] = s.s.coord[4 * p + a] - back * s.s.velo[4 * p + a];
      const double d = std::hypot(y[0] - x[0], y[1] - x[1], y[2] - x[2]);
      if (d < best) best = d, nearest = p;
      if (std::abs(y[0] - last[2]) < 2e-5 && std::abs(y[1] - last[3]) < 2e-5 && std::abs(y[2] - last[4]) < 2e-5) match = p;
    }
    ASSERT_LT(match, s.s.size()) << "the sensor's last position is no particle's";
    EXPECT_EQ(match, nearest) << "nearest particle " << best << " m from the point";
    EXPECT_GT(std::hypot(last[2] - x[0], last[3] - x[1], last[4] - x[2]), 1e-3) << "still on the element's point";
    for (int a = 0; a < 3; ++a) EXPECT_NEAR(last[8 + a], s.s.velo[4 * match + a], 0.5) << "velocity " << a;
  }
}

// Continued from a dump taken between the conversion of the first layer of
// elements and that of the second: the particles, their state, ties and the
// slots the part has used carry over, so the continued run ends with the
// particles of the uninterrupted one, bit for bit, and a sensor moved onto a
// particle before the dump gives the same last row; the run on 8 worker
// threads ends with the same particles.
TEST_F(E2sRun, AContinuedRunEndsWithTheParticlesOfTheUninterruptedOne) {
  namespace fs = std::filesystem;
  Case c;
  c.v0 = 10.0, c.omega = 300.0, c.tc = 1.0e-6, c.end = 6.0e-5, c.dump = 3.0e-5, c.series = 5.0e-6;
  // Layer 1 (centres x = 0.325) at once, layer 2 (0.375) at 45 us.
  c.cleanup = "0.35 - x";
  c.extra = "*FUNCTION\n33, 0, 0, 0, 0, 0\nt - 4.5e-5\n*FUNCTION\n34, 0, 0, 0, 0, 0\n(0.4 - x) * (x - 0.35)\n"
            "*CLEANUP_ELEMENT\n\"second layer\"\n5, 0\nP, 1, 33, 34, 0\n"
            "*OUTPUT_SENSOR\n\"in element 1\"\n31, 1, 0.33, 0.32, 0.34, 0.0\n";
  const std::string text = deck(c);
  const RunResult w = run_deck(kRoutes[0], text, "", "--gpu 0");
  ASSERT_EQ(w.status, 0) << w.out << w.err;
  expect_in(w.out, "Number of eroded elements:  32");
  const fs::path whole = dir_ / "whole", cont = dir_ / "cont";
  fs::remove_all(whole);
  fs::copy(dir_ / "out", whole);
  auto live = [](const fs::path& file) {
    const Sph s = read_sph(file.string());
    size_t n = 0;
    for (size_t p = 0; p < s.s.size(); ++p) n += s.ok && s.s.leak[p] == 0 ? 1 : 0;
    return n;
  };
  const size_t first = live(whole / "korvane_state_particle01.bin"), both = live(whole / "korvane_state_particle02.bin");
  EXPECT_GT(first, 100u) << "particles of the first layer at the dump";
  EXPECT_GT(both, first + 100) << "the second layer converts after the dump";
  fs::remove_all(cont);
  fs::create_directories(cont);
  for (const char* f : {"korvane_database01.bin", "korvane_database01.dat"}) fs::copy_file(whole / f, cont / f);
  write("cont.k", "*TIME\n6.0e-5\n*END\n");
  const RunResult r = run_korvane("-i ../cont.k -d korvane_database01.bin -o . --gpu 0", cont.string());
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const std::string a = read_file_text((whole / "korvane_state_particle02.bin").string());
  ASSERT_FALSE(a.empty());
  EXPECT_TRUE(a == read_file_text((cont / "korvane_state_particle02.bin").string())) << "continued run";
  // The sensor of the first element follows the same particle after the dump.
  const auto rw = text_series_rows(read_file_text((whole / "sensor.out").string()));
  const auto rc = text_series_rows(read_file_text((cont / "sensor.out").string()));
  ASSERT_FALSE(rw.empty());
  ASSERT_FALSE(rc.empty());
  EXPECT_EQ(rw.back(), rc.back()) << "last sensor row";
  const RunResult m = run_deck(kRoutes[0], "*SMP\n8\n" + text, "", "--gpu 0");
  ASSERT_EQ(m.status, 0) << m.out << m.err;
  EXPECT_TRUE(a == read_file_text((dir_ / "out" / "korvane_state_particle02.bin").string())) << "8 threads";
}

class E2sContinuation : public DumpContinuationTest {};

// The same conversion before and after the dump: every file of the
// continued run equals the uninterrupted run's.
TEST_F(E2sContinuation, EveryFileEqualsTheUninterruptedRun) {
  Case c;
  c.v0 = 10.0, c.omega = 300.0, c.tc = 1.0e-6, c.end = 6.0e-5, c.dump = 3.0e-5, c.series = 5.0e-6;
  c.cleanup = "0.35 - x";
  c.extra = "*FUNCTION\n33, 0, 0, 0, 0, 0\nt - 4.5e-5\n*FUNCTION\n34, 0, 0, 0, 0, 0\n(0.4 - x) * (x - 0.35)\n"
            "*CLEANUP_ELEMENT\n\"second layer\"\n5, 0\nP, 1, 33, 34, 0\n";
  EXPECT_GE(expect_continuation_equal(kRoutes[0], deck(c), c.end, "--gpu 0"), 5);
}

// Fragment lists of elements and particles together (3): the block with its
// first layer turned into particles is one fragment of its 48 remaining
// elements and all the particles (those tied to the faces of the second
// layer bind the rest to it), moving with the rigid motion of the block
// (10 m/s and 300 rad/s) at its centre and spinning at 300 rad/s.
TEST_F(E2sRun, FragmentsHoldTheRemainingElementsWithTheParticlesTiedToThem) {
  Case c;
  c.v0 = 10.0, c.omega = 300.0, c.tc = 1.0e-7, c.end = 1.0e-5, c.series = 1.0e-6, c.cleanup = "0.35 - x";
  c.fragments = 3;
  for (const Route& route : kRoutes) {
    SCOPED_TRACE(route.label);
    const RunResult r = run_deck(route, deck(c), "", "--gpu 0");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    expect_in(out_file("korvane.info"), "  Fragment list output        FE+SPH");
    const Sph s = state();
    ASSERT_TRUE(s.ok);
    std::set<int> particles;
    for (size_t p = 0; p < s.s.size(); ++p)
      if (s.s.leak[p] == 0) particles.insert(static_cast<int>(p) + 1);
    ASSERT_GT(particles.size(), 150u);
    const auto z = zel_reader::read((dir_ / "out" / "korvane_0001.zel").string(), false);
    ASSERT_TRUE(z.error.empty()) << z.error;
    int chunks = 0;
    for (const zel_reader::Chunk& ch : z.chunks) {
      if (ch.tag != 1053) continue;
      ++chunks;
      ASSERT_EQ(ch.i32(0), 108) << "combined form";
      EXPECT_EQ(ch.i32(1), chunks);
      EXPECT_EQ(ch.i32(5), 4);
      const int ne = ch.i32(2), np = ch.i32(3);
      ASSERT_EQ(ch.words(), static_cast<size_t>(24 + ne + np));
      std::set<int> elements, members;
      for (int k = 0; k < ne; ++k) elements.insert(ch.i32(24 + static_cast<size_t>(k)));
      for (int k = 0; k < np; ++k) members.insert(ch.i32(24 + static_cast<size_t>(ne + k)));
      std::set<int> want;
      for (int e = 1; e <= 64; ++e)
        if ((e - 1) % 4 != 0) want.insert(e);
      EXPECT_EQ(elements, want);
      EXPECT_EQ(members, particles);
      // The velocity of the rigid motion at the fragment's centre (the
      // block's axis at (0.4 + 10 t, 0.4)).
      const double cx = ch.f32(9) - (0.4 + c.v0 * c.end), cy = ch.f32(10) - 0.4;
      EXPECT_NEAR(ch.f32(6), c.v0 - c.omega * cy, 0.1) << "velocity x";
      EXPECT_NEAR(ch.f32(7), c.omega * cx, 0.1) << "velocity y";
      EXPECT_NEAR(ch.f32(14) / 300.0, 1.0, 0.02) << "spin z";
      EXPECT_NEAR(std::hypot(ch.f32(12), ch.f32(13)), 0.0, 3.0) << "spin x, y";
    }
    EXPECT_EQ(chunks, 1);
  }
}

}  // namespace

namespace {

// A Johnson-Cook rod of 6 x 6 x 30 mm (3 x 3 x 15 hexahedra) at 250 m/s on
// the plane z = 0: the elements with two failed points erode and turn into
// the smoothed particles of the rod's sub-domain (random packing, 0.5 mm),
// in a box closed at z = 0 and open elsewhere (its face x = xmax 30 mm from
// the rod, or 3 mm). The particles are of the rod's material (erosion on)
// or of a copy of it without damage; frames every `frames` seconds (0: at
// the start and end only).
std::string rod_deck(bool eroding_particles, double xmax = 0.03, double frames = 0.0) {
  std::ostringstream d;
  d << "*UNIT_SYSTEM\nSI\n*TIME\n3.0e-5\n*OUTPUT\n" << (frames > 0.0 ? frames : 3.0e-5) << ", 1.0e-6, 0, 0\n"
    << "*COMPONENT_BOX\n\"rod\"\n1, 1, 3, 3, 15\n0.0, 0.0, 0.0, 0.006, 0.006, 0.03\n"
       "*MAT_JC\n\"steel\"\n1, 7850.0, 205.0e9, 0.29, 5, 0, 0, 0\n"
       "792.0e6, 510.0e6, 0.26, 0.014, 1.03, 293.0, 1793.0, 1.0\n"
       "*MAT_JC\n\"steel particles\"\n2, 7850.0, 205.0e9, 0.29, 0, 0, 0, 0\n"
       "792.0e6, 510.0e6, 0.26, 0.014, 1.03, 293.0, 1793.0, 1.0\n"
       "*PROP_DAMAGE_JC\n5, 1\n0.3, 0, 0, 0, 0, 1.0, 293.0, 1793.0\n*PART\n1, 1\n"
       "*INITIAL_VELOCITY\nP, 1, 0.0, 0.0, -250.0, 0.0, 0.0, 0.0\n0.0, 0.0, 0.0, 0.0, 0.0, 0.0\n"
       "*BC_SYMMETRY\n3, 0, 0, 0, 0.0\n"
       "*PARTICLE_DOMAIN\n0, 0, 20000, 0.0, 0.0, 0.0, 0.0, 0.0\n-0.02, -0.02, 0.0, "
    << xmax << ", 0.03, 0.04\n0, 0, 1, 0, 0, 0\n0.0, 0, 0\n"
    << "*GEOMETRY_PART\n\"rod\"\n9\n1\n*PARTICLE_SPH\n\"steel\"\n3, 20000\n" << (eroding_particles ? "1" : "2")
    << ", 9, 0, 0, 0, 1, 0, 0\n0.0005, 0, 0, 0, 0, 0, 0, 0\n0, 0, 0, 0, 0, 0, 0, 0\n*END\n";
  return d.str();
}

}  // namespace

// The rod's particles take the damage of their elements and carry the failed
// steel on: of the rod's own material (erosion on), the fully damaged ones
// keep their compressive pressure with no deviatoric stress, and the
// material's erosion leaves them in the domain (it removed them at once, and
// the sub-domain held 0.62 g of the 1.70 g the rod lost). The spray that
// jets out along the floor at 250 to 450 m/s flies in particles alone: they
// stay in the domain, ballistic (the same velocity, pressure and stress
// from frame to frame while no particle is near), so that at every row the
// particles alone hold the mass the rod has lost within 1 % (all 1.76 g
// at the end, the particles carrying their elements' momentum; 1.6956 g in
// 1682 particles while they lost up to 1.4 % of it; switched off when alone, 23 of them took
// 1.4 % of it by 30 us), nothing is removed and no energy leaves. With the
// box's face 3 mm from the rod the spray leaves through it: the removed
// mass books it (with the particles, the rod's loss at every row), the
// energy flux its kinetic energy. The energy balance stays within 6 % of
// the impact energy (the first steps' stop of the rod's bottom nodes on the
// symmetry plane takes 3 % of it) and never rises above it (the intact
// particles' stress pushing the broken ones took it from 253 J back up to
// 266.5 J). Of a material without damage the particles hold all of the
// 2.26 g the rod loses. One and eight worker threads give the same rows,
// and so do both deck routes; no file holds a value that is not a number.
TEST_F(E2sRun, TheParticlesOfAnErodingRodCarryTheMassItLoses) {
  struct Run {
    bool eroding;
    const char* workers;
    const Route& route;
    double lost;          // the rod's loss at the end, kg
    double xmax = 0.03;   // the box's open face x = xmax
    double frames = 0.0;  // frame interval (0: start and end)
  };
  const Run runs[] = {{true, "threads=8", kRoutes[0], 1.76e-3},
                      {true, "threads=1", kRoutes[0], 1.76e-3, 0.03, 2.0e-6},
                      {true, "threads=8", kRoutes[1], 1.76e-3},
                      {false, "threads=8", kRoutes[0], 2.26e-3},
                      {true, "threads=8", kRoutes[0], 1.76e-3, 0.009}};
  std::string first_sub, first_energy;
  for (const Run& run : runs) {
    const bool cut = run.xmax < 0.03;
    SCOPED_TRACE(std::string(run.eroding ? "the rod's material, erosion on, " : "particles without damage, ") +
                 run.workers + ", " + run.route.label + (cut ? ", the box's face 3 mm from the rod" : ""));
    setenv("KORVANE_GPU_EMULATION", run.workers, 1);
    const RunResult r = run_deck(run.route, rod_deck(run.eroding, run.xmax, run.frames), "", "--gpu 0");
    unsetenv("KORVANE_GPU_EMULATION");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    for (const auto& f : std::filesystem::directory_iterator(dir_ / "out")) {
      if (f.path().extension() != ".out") continue;
      std::istringstream text(read_file_text(f.path().string()));
      size_t bad = 0;
      for (std::string line; std::getline(text, line);)
        if (!line.empty() && line[0] != '#')
          for (const char* word : {"NaN", "nan", "Inf", "inf"}) bad += line.find(word) != std::string::npos ? 1 : 0;
      EXPECT_EQ(bad, 0u) << f.path().filename() << ": rows with a value that is not a number";
    }
    const std::string sub_text = out_file("particle_sub_domain.out");
    const auto sc = columns(sub_text);
    const size_t M = sc.at("Mass"), R = sc.at("Removed mass"), N = sc.at("Number of particles");
    std::map<double, std::vector<double>> sub;
    for (const auto& row : text_series_rows(sub_text)) sub[row[0]] = row;
    double m0 = -1.0, lost = 0.0, removed = 0.0, held = 0.0, count = 0.0;
    size_t compared = 0;
    for (const auto& row : text_series_rows(out_file("part.out"))) {
      if (row[1] != 1.0) continue;
      if (m0 < 0.0) m0 = row[3];
      const auto it = sub.find(row[0]);
      if (it == sub.end()) continue;
      lost = m0 - row[3], held = it->second[M], removed = it->second[R], count = it->second[N];
      if (lost > 0.0) {
        if (!cut) {
          EXPECT_NEAR(held / lost, 1.0, 0.01) << "t = " << row[0] << ": particles " << held << " kg (" << count
                                              << "), rod lost " << lost << " kg, removed " << removed << " kg";
        }
        EXPECT_NEAR((held + removed) / lost, 1.0, 1e-4)
            << "t = " << row[0] << ": particles " << held << " kg, removed " << removed << " kg, rod lost " << lost;
        ++compared;
      } else {
        EXPECT_EQ(held + removed, 0.0) << "t = " << row[0];
      }
    }
    EXPECT_GE(compared, 20u) << "rows after the first erosion";
    EXPECT_NEAR(lost / run.lost, 1.0, 0.02) << "the rod's loss " << lost << " kg";
    const auto dc = columns(out_file("particle_domain.out"));
    const auto drows = text_series_rows(out_file("particle_domain.out"));
    ASSERT_FALSE(drows.empty());
    const double flux = drows.back()[dc.at("Energy flux across boundary of computational domain")];
    const auto ec = columns(out_file("energy.out"));
    const auto erows = text_series_rows(out_file("energy.out"));
    ASSERT_GE(erows.size(), 3u);
    const size_t bal = ec.at("Energy balance");
    const double e0 = erows.front()[bal];
    EXPECT_NEAR(e0 / (0.5 * 7850.0 * 1.08e-6 * 250.0 * 250.0), 1.0, 1e-3) << "impact energy " << e0 << " J";
    double top = 0.0;
    for (const auto& row : erows) top = std::max(top, row[bal]);
    EXPECT_LE(top / e0, 1.001) << "largest energy balance " << top << " J of " << e0 << " J";
    if (!cut) {
      EXPECT_GT(erows.back()[bal] / e0, 0.94) << "energy balance at the end " << erows.back()[bal] << " J of " << e0;
      EXPECT_EQ(removed, 0.0) << "no particle leaves";
      EXPECT_EQ(flux, 0.0);
    }
    if (!run.eroding) continue;
    if (cut) {
      // The spray leaving through the face: faster than the rod struck
      // (the flux holds the removed particles' kinetic energy).
      EXPECT_GT(removed, 0.02 * lost) << "mass through the open face";
      const double mean = std::sqrt(2.0 * flux / removed);
      EXPECT_GT(mean, 250.0) << "mean speed of the removed particles by the energy flux " << flux << " J";
      EXPECT_LT(mean, 600.0) << "mean speed of the removed particles by the energy flux " << flux << " J";
      continue;
    }
    EXPECT_GT(count, 1600.0) << "particles at the end";
    // Most particles are fully damaged and strengthless: no deviatoric
    // stress, no tension; the others still carry both. Every value of the
    // particle file is a number.
    const Sph s = state();
    ASSERT_TRUE(s.ok);
    const size_t n = s.s.size();
    size_t failed = 0, stressed = 0, bad = 0;
    for (const std::vector<float>* v : {&s.pres, &s.stress, &s.hist, &s.s.coord, &s.s.velo})
      for (float x : *v) bad += std::isfinite(x) ? 0 : 1;
    EXPECT_EQ(bad, 0u) << "values of the particle file that are not numbers";
    double worst_s = 0.0, least_p = 0.0;
    for (size_t q = 0; q < n; ++q) {
      if (s.hist[2 * n + q] < 1.0f) {
        for (int c = 0; c < 6; ++c) stressed += std::fabs(s.stress[c * n + q]) > 1.0e6f ? 1 : 0;
        continue;
      }
      ++failed;
      for (int c = 0; c < 6; ++c) worst_s = std::max(worst_s, static_cast<double>(std::fabs(s.stress[c * n + q])));
      least_p = std::min(least_p, static_cast<double>(s.pres[q]));
    }
    EXPECT_GT(failed, n / 2) << "fully damaged particles of " << n;
    EXPECT_EQ(worst_s, 0.0) << "deviatoric stress of a fully damaged particle";
    EXPECT_EQ(least_p, 0.0) << "pressure of a fully damaged particle";
    EXPECT_GT(stressed, 0u) << "the partly damaged particles carry stress";
    if (run.frames > 0.0) {
      // Between two frames a particle with no other within its smoothing
      // length (1.25 mm) in either flies on: the same velocity, pressure and
      // stress, and the distance its velocity takes it.
      std::vector<std::filesystem::path> paths;
      for (const auto& f : std::filesystem::directory_iterator(dir_ / "out")) {
        const std::string name = f.path().filename().string();
        if (name.rfind("korvane_", 0) == 0 && f.path().extension() == ".zel") paths.push_back(f.path());
      }
      std::sort(paths.begin(), paths.end());
      ASSERT_EQ(paths.size(), 16u) << "frames";
      const float h = 1.25e-3f;
      // Which particles of a frame have no other within h.
      auto alone = [&](const particle_files::Domain& d) {
        std::vector<size_t> on;
        for (size_t q = 0; q < d.alive.size(); ++q)
          if (d.alive[q]) on.push_back(q);
        std::vector<bool> lone(d.alive.size(), false);
        for (size_t q : on) {
          bool near = false;
          for (size_t o : on) {
            if (o == q) continue;
            float r2 = 0.0f;
            for (int c = 0; c < 3; ++c) r2 += (d.coord[3 * o + c] - d.coord[3 * q + c]) * (d.coord[3 * o + c] - d.coord[3 * q + c]);
            if (r2 < h * h) {
              near = true;
              break;
            }
          }
          lone[q] = !near;
        }
        return lone;
      };
      size_t flights = 0, nonfinite = 0;
      std::map<int32_t, particle_files::Domain> before = particle_files::read_frame(paths[0].string());
      ASSERT_TRUE(before.count(3)) << paths[0].filename();
      std::vector<bool> loneBefore = alone(before.at(3));
      for (size_t f = 1; f < paths.size(); ++f) {
        std::map<int32_t, particle_files::Domain> after = particle_files::read_frame(paths[f].string());
        ASSERT_TRUE(after.count(3)) << paths[f].filename();
        const particle_files::Domain &a = before.at(3), &b = after.at(3);
        for (const auto& [name, v] : b.scalars)
          for (float x : v) nonfinite += std::isfinite(x) ? 0 : 1;
        const std::vector<bool> loneAfter = alone(b);
        for (size_t q = 0; q < loneAfter.size() && q < loneBefore.size(); ++q) {
          if (!loneBefore[q] || !loneAfter[q]) continue;
          ++flights;
          const float* u = &a.velo[3 * q];
          double dx[3], cross = 0.0, len = 0.0, speed = 0.0;
          for (int c = 0; c < 3; ++c) {
            EXPECT_EQ(b.velo[3 * q + c], u[c]) << paths[f].filename() << " particle " << q << " axis " << c;
            dx[c] = static_cast<double>(b.coord[3 * q + c]) - a.coord[3 * q + c];
            len += dx[c] * dx[c], speed += static_cast<double>(u[c]) * u[c];
          }
          for (int c = 0; c < 3; ++c) {
            const double w = dx[(c + 1) % 3] * u[(c + 2) % 3] - dx[(c + 2) % 3] * u[(c + 1) % 3];
            cross += w * w;
          }
          EXPECT_LE(std::sqrt(cross), 1e-3 * std::sqrt(len * speed)) << "path off the velocity, " << paths[f].filename()
                                                                       << " particle " << q;
          for (const char* name : {"Pressure", "Effective stress"})
            EXPECT_EQ(b.scalars.at(name)[q], a.scalars.at(name)[q]) << name << ", " << paths[f].filename() << " particle " << q;
        }
        before = std::move(after);
        loneBefore = loneAfter;
      }
      EXPECT_EQ(nonfinite, 0u) << "frame values that are not numbers";
      EXPECT_GE(flights, 5u) << "frame intervals a particle flew alone";
    }
    const std::string energy_text = out_file("energy.out");
    if (first_sub.empty()) {
      first_sub = sub_text, first_energy = energy_text;
    } else {
      EXPECT_TRUE(first_sub == sub_text) << "particle_sub_domain.out differs";
      EXPECT_TRUE(first_energy == energy_text) << "energy.out differs";
    }
  }
}

// The same steel as a body of smoothed particles of its own (no elements,
// no conversion), 6 x 6 x 12 mm at 250 m/s onto the floor: the material's
// erosion removes its particles as they fail fully, as it erodes its points
// (more than a tenth of the mass in 10 us); the removed mass books them, so that at
// every row the particles and the removed mass hold the body's mass (to
// the print's five digits).
TEST_F(E2sRun, ASmoothedBodyOfAnErodingMaterialLosesItsFailedParticles) {
  const std::string deck =
      "*UNIT_SYSTEM\nSI\n*TIME\n1.0e-5\n*OUTPUT\n1.0e-5, 1.0e-6, 0, 0\n"
      "*MAT_JC\n\"steel\"\n1, 7850.0, 205.0e9, 0.29, 5, 0, 0, 0\n"
      "792.0e6, 510.0e6, 0.26, 0.014, 1.03, 293.0, 1793.0, 1.0\n"
      "*PROP_DAMAGE_JC\n5, 1\n0.3, 0, 0, 0, 0, 1.0, 293.0, 1793.0\n"
      "*PARTICLE_DOMAIN\n0, 0, 3000, 0.0, 0.0, 0.0, 0.0, 0.0\n-0.02, -0.02, 0.0, 0.03, 0.03, 0.04\n"
      "0, 0, 1, 0, 0, 0\n0.0, 0, 0\n*GEOMETRY_BOX\n9\n0.0, 0.0, 0.0005, 0.006, 0.006, 0.0125\n"
      "*PARTICLE_SPH\n\"steel\"\n3, 3000\n1, 9, 0, 0, 0, 0, 0, 0\n0, 0, 0, 0, 0, 0, 0, 0\n0, 0, 0, 0, 0, 0, 0, 0\n"
      "*INITIAL_VELOCITY\nDP, 3, 0.0, 0.0, -250.0\n0, 0, 0, 0, 0, 0, 0\n*END\n";
  const RunResult r = run_deck(kRoutes[0], deck, "", "--gpu 0");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const std::string text = out_file("particle_sub_domain.out");
  const auto sc = columns(text);
  const size_t M = sc.at("Mass"), R = sc.at("Removed mass");
  const auto rows = text_series_rows(text);
  ASSERT_GE(rows.size(), 10u);
  const double m0 = rows.front()[M];
  EXPECT_NEAR(m0 / (7850.0 * 6.0e-3 * 6.0e-3 * 12.0e-3), 1.0, 0.01) << "the body's mass";
  for (const auto& row : rows)
    EXPECT_NEAR((row[M] + row[R]) / m0, 1.0, 1e-4) << "t = " << row[0] << ": particles " << row[M] << ", removed "
                                                   << row[R];
  EXPECT_GT(rows.back()[R], 0.1 * m0) << "the material removes its failed particles";
}
