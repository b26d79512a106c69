// Jets of smoothed particles through the program: *PARTICLE_SPH_JET follows
// a stretching copper jet along its axis and reports its tip, fragments,
// momenta and axial profiles (sph_jet.out, sph_jet.bout,
// sph_jet_cumulative_mass.bout, the deck function SC_jet); the set-up
// echoes and refuses what it must; *PARTICLE_SPH_JET_LSC holds a slab of
// particles against leaving a plane.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/solver/particles/particle_files.h"
#include "tests/support/deck_run.h"

namespace {

const char* const kCopper =
    "*MAT_JC\n\"copper\"\n2, 8960.0, 1.24e11, 0.34, 0, 0, 0, 0\n9.0e7, 2.92e8, 0.31, 0.025, 1.09, 293.0, 1356.0, 1.0\n";

// A copper jet of 4 mm radius and 40 mm length on the z axis (z from 0 to
// 0.04) of smoothed particles, stretching: v_z = 2000 + 5e4 (z - 0.02) m/s,
// the tip at about 3 km/s. The jet command's axis runs from (0, 0, -0.01)
// along +z; `jet` holds its two data lines after the first.
std::string jet_deck(const std::string& first_line = "3, 1",
                     const std::string& jet = "0.0, 0.0, -0.01, 0.0, 0.0, 0.2, 0.01, 0.0\n1500.0, 0.0, 0.0, 0.0, 0.0, 0.0\n",
                     const std::string& extra = "", const char* end = "1.0e-5") {
  return std::string("*UNIT_SYSTEM\nSI\n*TIME\n") + end + "\n*OUTPUT\n2.5e-6, 2.5e-6, 1.0e-5, 0\n" + kCopper +
         "*PARTICLE_DOMAIN\n0, 0, 1000, 0.0, 0.0, 0.0, 0.0, 0.0\n-0.03, -0.03, -0.03, 0.03, 0.03, 0.1\n1, 1, 1, 1, 1, 1\n"
         "0.0, 0, 0\n*GEOMETRY_PIPE\n5\n0.0, 0.0, 0.0, 0.0, 0.0, 0.04, 0.0, 0.004\n0.0, 0.004, 0.0, 0.0, 0.0, 0.0\n"
         "*PARTICLE_SPH\n\"jet\"\n3, 800\n2, 5, 0, 0, 0, 0, 0, 0\n0, 0, 0, 0, 0, 0, 0, 0\n0, 0, 0, 0, 0, 0, 0, 0\n"
         "*INITIAL_VELOCITY\nDP, 3, 0.0, 0.0, 2000.0, 0.0, 0.0, 0.0\n0.0, 0.0, 0.02, 0.0, 0.0, 5.0e4\n"
         "*PARTICLE_SPH_JET\n" + first_line + "\n" + jet + extra + "*END\n";
}

// A binary time series: attribute names and, per time, its rows.
struct Series {
  std::string unit_system;
  std::vector<std::string> attributes, units;
  std::vector<double> times;
  std::vector<std::vector<std::vector<double>>> rows;
};
Series read_series(const std::string& bytes) {
  Series s;
  size_t at = 0;
  auto u32 = [&] {
    uint32_t v = 0;
    if (at + 4 <= bytes.size()) std::memcpy(&v, bytes.data() + at, 4);
    at += 4;
    return v;
  };
  auto f64 = [&] {
    double v = 0;
    if (at + 8 <= bytes.size()) std::memcpy(&v, bytes.data() + at, 8);
    at += 8;
    return v;
  };
  auto str = [&] {
    const uint32_t n = u32();
    std::string t = at + n <= bytes.size() ? bytes.substr(at, n) : std::string();
    at += n;
    return t;
  };
  if (str() != "BOUT") return s;
  u32();
  s.unit_system = str();
  const uint32_t attributes = u32();
  str();
  const uint32_t ids = u32();
  for (uint32_t k = 0; k < attributes; ++k) {
    u32();
    s.attributes.push_back(str());
    str();
    s.units.push_back(str());
  }
  for (uint32_t k = 0; k < ids; ++k) u32(), str();
  while (at < bytes.size() && str() == "TIME") {
    s.times.push_back(f64());
    const uint32_t n = u32();
    std::vector<std::vector<double>> block(n, std::vector<double>(attributes));
    for (auto& row : block)
      for (double& v : row) v = f64();
    s.rows.push_back(std::move(block));
  }
  return s;
}

// Half a unit of the last of the three digits a jet row shows of a value
// (exponent fields with three decimals), and a little more.
double shown(double x) {
  return x == 0.0 ? 1e-30 : 0.501 * std::pow(10.0, std::floor(std::log10(std::fabs(x))) - 2.0);
}

using particle_files::columns;

std::string frame_name(int k) {
  char name[32];
  std::snprintf(name, sizeof name, "korvane_%04d.zel", k);
  return name;
}

class SphJetRun : public DeckRunTest {};

// The jet's rows and series are what its particles give, frame by frame:
// at each result frame the tip (the foremost particle within R/2 of the
// axis) and its axial speed, the tip displacement from the tip at the
// start, the axial momentum (which the free jet keeps: M 2000 m/s), the
// radial momentum and the fragments (runs of nodes counting more than four
// particle shares) recomputed from the frame's particles; the profile spans
// the jet's axial extent on max(50, L/hp) intervals; at the start the jet
// carries the whole mass, momentum and axial kinetic energy of its
// particles, and the mass over axial velocity adds up to the profile's
// mass. SC_jet reads 0 before the first analysis and the tip speed after.
// Both routes and 1 and 8 workers write the same files.
TEST_F(SphJetRun, AStretchingJetReportsTheTipMassAndMomentumOfItsParticles) {
  const double R = 0.01, x1z = static_cast<float>(-0.01);
  const std::string deck = jet_deck("3, 1", "0.0, 0.0, -0.01, 0.0, 0.0, 0.2, 0.01, 0.0\n1500.0, 0.0, 0.0, 0.0, 0.0, 0.0\n",
                                    "*FUNCTION\n201, 0, 0, 0, 0, 0\nSC_jet(2)\n");
  std::string reference;
  for (const Route& route : kRoutes) {
    for (const char* machine : {"threads=1", "threads=8"}) {
      if (std::string(machine) == "threads=8" && route.option[0] != '\0') continue;
      SCOPED_TRACE(std::string(route.label) + ", " + machine);
      setenv("KORVANE_GPU_EMULATION", machine, 1);
      const RunResult r = run_deck(route, deck, "", "--gpu 0");
      unsetenv("KORVANE_GPU_EMULATION");
      ASSERT_EQ(r.status, 0) << r.out << r.err;
      EXPECT_EQ(r.out.find("Warning"), std::string::npos) << r.out;
      const std::string text = out_file("sph_jet.out");
      const std::string prof_bytes = out_file("sph_jet.bout"), mass_bytes = out_file("sph_jet_cumulative_mass.bout");
      expect_in(text, "#    time    |  impulse   |    dtip    |    vtip    |    ljet    |  Nfrag  |    Amom    |    Rmom    |");
      expect_in(out_file("korvane.info"), "[ PARTICLE SPH JET ]");
      const std::string all = text + prof_bytes + mass_bytes;
      if (reference.empty()) reference = all;
      EXPECT_TRUE(all == reference) << "the jet files differ from the first run's";
      const auto rows = text_series_rows(text);
      const Series prof = read_series(prof_bytes), cum = read_series(mass_bytes);
      ASSERT_EQ(prof.attributes.size(), 10u);
      EXPECT_EQ(prof.attributes[6], "Cumulative mass");
      EXPECT_EQ(prof.units[7], "N*s");
      ASSERT_EQ(cum.attributes.size(), 2u);
      EXPECT_EQ(cum.unit_system, "m/kg/s/K");
      // A block at the start and at each frame time but the last.
      ASSERT_EQ(prof.times.size(), 4u);
      ASSERT_EQ(cum.times.size(), 4u);
      const particle_files::StateFile st = particle_files::read_state((dir_ / "out" / "korvane_state_particle01.bin").string());
      ASSERT_TRUE(st.ok);
      const size_t n = st.size();
      ASSERT_GT(n, 400u);
      double M = 0.0;
      for (size_t q = 0; q < n; ++q) M += st.mass[q];
      double x0 = 0.0;
      for (size_t k = 0; k < prof.times.size(); ++k) {
        SCOPED_TRACE("frame " + std::to_string(k));
        const double t = prof.times[k];
        const auto frame = particle_files::read_frame((dir_ / "out" / frame_name(static_cast<int>(k))).string());
        ASSERT_EQ(frame.count(3), 1u);
        const particle_files::Domain& d = frame.at(3);
        ASSERT_GE(d.coord.size(), 3 * n);
        // The particles along the axis.
        double s_lo = 1e20, s_hi = -1e20, tip = -1e20, vtip = 0.0, AM = 0.0, RM = 0.0, P = 0.0, E = 0.0;
        for (size_t q = 0; q < n; ++q) {
          const double x = d.coord[3 * q], y = d.coord[3 * q + 1], s = double{d.coord[3 * q + 2]} - x1z;
          const double vx = d.velo[3 * q], vy = d.velo[3 * q + 1], vz = d.velo[3 * q + 2], r = std::hypot(x, y);
          s_lo = std::min(s_lo, s), s_hi = std::max(s_hi, s);
          if (r < R / 2 && s > tip) tip = s, vtip = vz;
          AM += st.mass[q] * vz, P += st.mass[q] * vz, E += 0.5 * st.mass[q] * vz * vz;
          if (r > 0.0) RM -= st.mass[q] * (x * vx + y * vy) / r;
        }
        if (k == 0) x0 = static_cast<float>(s_hi);
        s_lo = std::max(s_lo, 0.0);
        const double L = s_hi - s_lo;
        const double hp = std::cbrt(static_cast<double>(static_cast<float>(st.mass[0] / 8960.0)));
        const int N = std::clamp(static_cast<int>(L / hp), 50, 2000);
        const auto& block = prof.rows[k];
        ASSERT_EQ(block.size(), static_cast<size_t>(N + 1));
        EXPECT_NEAR(block[0][0], s_lo - x0, 1e-8);  // x0 is kept in single precision
        EXPECT_NEAR(block[static_cast<size_t>(N)][0] - block[0][0], L, 1e-12);
        // Fragments: nodes of more than four particle shares, in runs.
        std::vector<int> C(static_cast<size_t>(N + 1), 0);
        for (size_t q = 0; q < n; ++q) {
          const double s = double{d.coord[3 * q + 2]} - x1z;
          const double tt = (s - s_lo) / L;
          if (std::hypot(double{d.coord[3 * q]}, double{d.coord[3 * q + 1]}) >= R || tt < 0.0 || tt > 1.0) continue;
          const int j0 = static_cast<int>(std::floor(tt * N));
          ++C[static_cast<size_t>(j0)], ++C[static_cast<size_t>(std::min(j0 + 1, N))];
        }
        int fragments = 0;
        for (int j = 0; j < N; ++j)
          if (C[static_cast<size_t>(j)] > 4 && (j == 0 || C[static_cast<size_t>(j - 1)] <= 4)) ++fragments;
        // The text row of the frame's time (three digits).
        const std::vector<double>* row = nullptr;
        for (const auto& x : rows)
          if (std::fabs(x[0] - t) <= shown(t)) row = &x;
        ASSERT_NE(row, nullptr) << "no row at " << t;
        EXPECT_NEAR((*row)[2], tip - x0, shown(tip - x0) + 1e-8) << "tip displacement";
        EXPECT_NEAR((*row)[3], vtip, shown(vtip)) << "tip speed";
        EXPECT_EQ((*row)[5], fragments);
        EXPECT_NEAR((*row)[6], AM, shown(AM)) << "axial momentum";
        EXPECT_NEAR(AM, 2000.0 * M, 1e-3 * 2000.0 * M) << "the free jet keeps its momentum";
        EXPECT_NEAR((*row)[7], RM, shown(RM)) << "radial momentum";
        EXPECT_GT(vtip, 2800.0);
        EXPECT_LT(vtip, 3000.0);
        // The mass over axial velocity: the jet's mass on nodes 0 to N-1.
        const auto& table = cum.rows[k];
        ASSERT_EQ(table.size(), 1000u);
        EXPECT_NEAR(table[0][1], block[0][6] - block[static_cast<size_t>(N)][6], 1e-12);
        for (size_t b = 1; b < table.size(); ++b) {
          EXPECT_LE(table[b][1], table[b - 1][1]);
          EXPECT_GE(table[b][0], table[b - 1][0]);
        }
        if (k == 0) {
          // The whole jet inside the radius at the start.
          EXPECT_NEAR(block[0][6], M, 1e-9 * M) << "jet mass";
          EXPECT_NEAR(block[0][7], P, 1e-6 * P) << "jet momentum";
          EXPECT_NEAR(block[0][8], E, 1e-6 * E) << "jet energy";
          EXPECT_EQ((*row)[2], 0.0);
        }
      }
      // SC_jet: 0 before the first analysis, then the tip speed of the step
      // before its row.
      const auto f = text_series_rows(out_file("function_000201.out"));
      ASSERT_GE(f.size(), 4u);
      EXPECT_EQ(f.front()[1], 0.0);
      for (size_t k = 1; k < f.size(); ++k) {
        const std::vector<double>* row = nullptr;
        for (const auto& x : rows)
          if (std::fabs(x[0] - f[k][0]) <= shown(f[k][0])) row = &x;
        ASSERT_NE(row, nullptr) << "no jet row at " << f[k][0];
        EXPECT_NEAR(f[k][1], (*row)[3], 0.01 * (*row)[3]);
      }
    }
  }
}

// The set-up: what the run report echoes of the command's switches (two
// symmetry planes turn the eccentricity correction off), and what stops or
// is said. A jet on a sub-domain the deck lacks stops with
// 271 at its line; two jet commands set up neither (warning 14700) and
// their file holds no row.
TEST_F(SphJetRun, TheSetUpEchoesItsDefaultsAndRefusesWhatItCannotFollow) {
  struct Case {
    const char* label;
    std::string first, eps, switches;  // first data line, eps (real 8), reals 11 and 12
    std::vector<std::string> echo;
    std::string extra = {};  // further commands
  };
  const Case cases[] = {
      {"negative eps, interval 0", "3, 0", "-0.5", "0.0, 0.0",
       {"Update interval               1\n", "eps                           0.0\n", "Eccentricity correction       on\n",
        "Jet correction                on\n", "tend_ecc                      1.0000E+20\n"}},
      {"eps 0 with the eccentricity correction off", "3, 1", "0.0", "1.0, 0.0",
       {"eps                           0.01\n", "Eccentricity correction       off\n"}},
      {"switches 2: off, eps kept", "3, 1", "0.3", "2.0, 2.0",
       {"eps                           0.3\n", "Eccentricity correction       off\n", "Jet correction                off\n"}},
      {"jet correction 1", "3, 4", "0.3", "0.0, 1.0",
       {"Update interval               4\n", "eps                           0.0\n", "Jet correction                off\n"}},
      {"two symmetry planes: the eccentricity correction off", "3, 1", "0.0", "0.0, 0.0",
       {"eps                           0.01\n", "Eccentricity correction       off\n"}, "*BC_SYMMETRY\n4, 0, 0, 0, 0.0\n"},
      {"one symmetry plane changes nothing", "3, 1", "0.0", "0.0, 0.0",
       {"eps                           0.1\n", "Eccentricity correction       on\n"}, "*BC_SYMMETRY\n1, 0, 0, 0, 0.0\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string jet = "0.0, 0.0, -0.01, 0.0, 0.0, 0.2, 0.01, " + c.eps + "\n1500.0, 0.0, " + c.switches + ", 0.0, 0.0\n";
    const RunResult r = run_deck(kRoutes[1], jet_deck(c.first, jet, c.extra, "1.0e-7"), "", "--gpu 0");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const std::string info = out_file("korvane.info");
    expect_in(info, "[ PARTICLE SPH JET ]");
    for (const std::string& e : c.echo) expect_in(info, e);
  }
  for (const Route& route : kRoutes) {
    SCOPED_TRACE(route.label);
    const RunResult r = run_deck(route, jet_deck("9, 1", "0.0, 0.0, -0.01, 0.0, 0.0, 0.2, 0.01, 0.0\n1500.0\n", "", "1.0e-7"), "",
                                 "--gpu 0");
    EXPECT_NE(r.status, 0);
    expect_in(r.out, "Error in command *PARTICLE_SPH_JET at line");
    expect_in(r.out, "Invalid sub-domain ID (9)");
    const std::string twice = "*PARTICLE_SPH_JET\n3, 1\n0.0, 0.0, -0.01, 0.0, 0.0, 0.2, 0.01, 0.0\n1500.0\n";
    const RunResult t = run_deck(route, jet_deck("3, 1", "0.0, 0.0, -0.01, 0.0, 0.0, 0.2, 0.01, 0.0\n1500.0\n", twice, "1.0e-7"),
                                 "", "--gpu 0");
    ASSERT_EQ(t.status, 0) << t.out << t.err;
    expect_in(out_file("korvane.err"), "Only one jet command of a kind is set up");
    EXPECT_TRUE(text_series_rows(out_file("sph_jet.out")).empty());
    EXPECT_EQ(out_file("korvane.info").find("[ PARTICLE SPH JET ]"), std::string::npos);
  }
}

// A run continued from the store dump half way writes the jet files of the
// uninterrupted run, byte for byte: the jet state (tip at the start, the
// largest radial momentum, the countdown) comes back from the dump and the
// binary series are resumed.
TEST_F(SphJetRun, AContinuedRunWritesTheJetFilesOfTheUninterruptedRun) {
  namespace fs = std::filesystem;
  std::string deck = jet_deck();
  const std::string once = "2.5e-6, 2.5e-6, 1.0e-5, 0\n";
  ASSERT_NE(deck.find(once), std::string::npos);
  deck.replace(deck.find(once), once.size(), "2.5e-6, 2.5e-6, 5.0e-6, 0\n");
  const RunResult w = run_deck(kRoutes[0], deck, "", "--gpu 0");
  ASSERT_EQ(w.status, 0) << w.out << w.err;
  const fs::path whole = dir_ / "whole", cont = dir_ / "cont";
  fs::copy(dir_ / "out", whole);
  fs::create_directories(cont);
  for (const char* f : {"korvane_database01.bin", "korvane_database01.dat"}) fs::copy_file(whole / f, cont / f);
  write("cont.k", "*TIME\n1.0e-5\n*END\n");
  const RunResult r = run_korvane("--gpu 0 -i ../cont.k -d korvane_database01.bin -o .", cont.string());
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  for (const char* f : {"sph_jet.out", "sph_jet.bout", "sph_jet_cumulative_mass.bout"}) {
    const std::string a = read_file_text((whole / f).string());
    ASSERT_FALSE(a.empty()) << f;
    EXPECT_TRUE(a == read_file_text((cont / f).string())) << f;
  }
  EXPECT_EQ(read_series(read_file_text((cont / "sph_jet.bout").string())).times.size(), 4u);
}

// An update interval of 5 steps analyses the jet at the text-series times
// and every fifth step only, and writes the rows and series of interval 1
// (the free surface is current at the output times); SC_jet between those
// times keeps the last analysis.
TEST_F(SphJetRun, AnUpdateIntervalWritesTheRowsOfEveryStepAnalysis) {
  std::string files[2];
  std::vector<std::vector<double>> f[2];
  for (int k = 0; k < 2; ++k) {
    SCOPED_TRACE(k == 0 ? "interval 1" : "interval 5");
    const RunResult r = run_deck(kRoutes[0],
                                 jet_deck(k == 0 ? "3, 1" : "3, 5",
                                          "0.0, 0.0, -0.01, 0.0, 0.0, 0.2, 0.01, 0.0\n1500.0, 0.0, 0.0, 0.0, 0.0, 0.0\n",
                                          "*FUNCTION\n201, 0, 0, 0, 0, 0\nSC_jet(2)\n"),
                                 "", "--gpu 0");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    files[k] = out_file("sph_jet.out") + out_file("sph_jet.bout") + out_file("sph_jet_cumulative_mass.bout");
    f[k] = text_series_rows(out_file("function_000201.out"));
  }
  EXPECT_TRUE(files[0] == files[1]);
  ASSERT_EQ(f[0].size(), f[1].size());
  bool differ = false;
  for (size_t k = 0; k < f[0].size(); ++k) differ = differ || f[0][k][1] != f[1][k][1];
  EXPECT_TRUE(differ) << "SC_jet follows every step with interval 5 too";
}

// The surface correction on a jet thick enough for it (8 mm, particles of
// 1.4 mm: it acts on surface particles at least four particle radii off the
// axis): with "Jet correction" on the accumulated impulse grows from ~0 and
// never falls, while the correction, across the axis only, leaves the jet's
// axial momentum and tip as they are without it; "Jet correction" 1 applies
// none. The tip is one particle of the front face's outer ring, which the
// correction may or may not push inwards (a threshold on its distance from
// the axis); pushed, it runs about 1.2 % faster, so a start speed a
// millionth off moves its speed by up to 1.8 % either way: the tip is held
// within 2.5 %, the axial momentum to its printed digits.
TEST_F(SphJetRun, TheSurfaceCorrectionPushesAcrossTheAxisOnly) {
  std::vector<std::vector<double>> runs[2];
  for (int off = 0; off <= 1; ++off) {
    SCOPED_TRACE(off ? "correction off" : "correction on");
    std::string deck = jet_deck("3, 1", "0.0, 0.0, -0.01, 0.0, 0.0, 0.2, 0.02, 0.0\n1500.0, 0.0, 0.0, " +
                                            std::string(off ? "1.0" : "0.0") + ", 0.0, 0.0\n");
    for (const auto& [from, to] : {std::pair<std::string, std::string>{"0.04, 0.0, 0.004\n0.0, 0.004,", "0.04, 0.0, 0.008\n0.0, 0.008,"},
                                   {"3, 800\n", "3, 3000\n"}}) {
      ASSERT_NE(deck.find(from), std::string::npos) << from;
      deck.replace(deck.find(from), from.size(), to);
    }
    const RunResult r = run_deck(kRoutes[0], deck, "", "--gpu 0");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    runs[off] = text_series_rows(out_file("sph_jet.out"));
    ASSERT_GE(runs[off].size(), 5u);
  }
  ASSERT_EQ(runs[0].size(), runs[1].size());
  EXPECT_LT(runs[0].front()[1], 1e-6 * runs[0].back()[1]);
  EXPECT_GT(runs[0].back()[1], 0.0) << "no correction acted";
  for (size_t k = 0; k < runs[0].size(); ++k) {
    SCOPED_TRACE("row " + std::to_string(k));
    if (k > 0) {
      EXPECT_GE(runs[0][k][1], runs[0][k - 1][1]);
    }
    EXPECT_EQ(runs[1][k][1], 0.0);
    EXPECT_EQ(runs[0][k][0], runs[1][k][0]);
    EXPECT_NEAR(runs[0][k][6], runs[1][k][6], shown(runs[1][k][6])) << "axial momentum";
    EXPECT_NEAR(runs[0][k][3], runs[1][k][3], 0.025 * runs[1][k][3]) << "tip speed";
  }
}

// A copper slab of smoothed particles 4 to 8 mm above the plane z = 0,
// moving at vz (m/s), held by *PARTICLE_SPH_JET_LSC on the rectangle of 4 cm
// about the axis (relaxation time 1 us / xi).
std::string slab_deck(double vz, const char* xi = "1.0") {
  return std::string("*UNIT_SYSTEM\nSI\n*TIME\n3.0e-6\n*OUTPUT\n1.0e-6, 2.0e-7, 3.0e-6, 0\n") + kCopper +
         "*PARTICLE_DOMAIN\n0, 0, 1000, 0.0, 0.0, 0.0, 0.0, 0.0\n-0.05, -0.05, -0.05, 0.05, 0.05, 0.05\n1, 1, 1, 1, 1, 1\n"
         "0.0, 0, 0\n*GEOMETRY_BOX\n5\n-0.01, -0.01, 0.004, 0.01, 0.01, 0.008\n"
         "*PARTICLE_SPH\n\"slab\"\n3, 400\n2, 5, 0, 0, 0, 0, 0, 0\n0, 0, 0, 0, 0, 0, 0, 0\n0, 0, 0, 0, 0, 0, 0, 0\n"
         "*INITIAL_VELOCITY\nDP, 3, 0.0, 0.0, " + std::to_string(vz) + ", 0.0, 0.0, 0.0\n0.0, 0.0, 0.0, 0.0, 0.0, 0.0\n"
         "*PARTICLE_SPH_JET_LSC\n3, 0\n-0.02, -0.02, 0.0, 0.02, " + xi + "\n0.02, -0.02, 0.0\n-0.02, 0.02, 0.0\n*END\n";
}

// The slab's grid takes one node per particle spacing along each edge of
// its rectangle: an edge past a million nodes stops at the point that makes
// it (the corner when both edges are too long), a grid past four million
// nodes at the corner, each with the count, before any whole number of
// nodes is formed. Both routes.
TEST_F(SphJetRun, ASlabGridPastItsRoomStopsAtThePointThatMakesIt) {
  struct Case {
    const char *what, *from, *to;
    int line;  // of the command: 2 corner, 3 and 4 the edges' ends
    const char* message;
  };
  const Case cases[] = {
      {"corner far away", "\n-0.02, -0.02, 0.0, 0.02,", "\n-2147483648, -0.02, 0.0, 0.02,", 2,
       "An edge of the slab rectangle spans more than 1000000 particle spacings"},
      {"first edge too long", "\n0.02, -0.02, 0.0\n", "\n5000.0, -0.02, 0.0\n", 3,
       "An edge of the slab rectangle spans more than 1000000 particle spacings"},
      {"second edge too long", "\n-0.02, 0.02, 0.0\n", "\n-0.02, 5000.0, 0.0\n", 4,
       "An edge of the slab rectangle spans more than 1000000 particle spacings"},
      {"grid too large", "\n0.02, -0.02, 0.0\n-0.02, 0.02, 0.0\n", "\n5.0, -0.02, 0.0\n-0.02, 5.0, 0.0\n", 2,
       "The slab rectangle's grid (one node per particle spacing) exceeds 4000000 nodes"},
  };
  for (const Case& c : cases) {
    std::string deck = slab_deck(5.0);
    const size_t at = deck.find(c.from);
    ASSERT_NE(at, std::string::npos) << c.what;
    deck.replace(at, std::strlen(c.from), c.to);
    // The deck line of the command's line c.line.
    const size_t keyword = deck.find("*PARTICLE_SPH_JET_LSC\n");
    const int line = static_cast<int>(std::count(deck.begin(), deck.begin() + static_cast<std::ptrdiff_t>(keyword), '\n')) + 1 + c.line;
    for (const Route& route : kRoutes) {
      SCOPED_TRACE(std::string(c.what) + ", " + route.label);
      const RunResult r = run_deck(route, deck, "", "--gpu 0");
      EXPECT_EQ(r.status, 1) << r.out << r.err;
      expect_in(r.out, "Error in command *PARTICLE_SPH_JET_LSC at line " + std::to_string(line) + ",1 ");
      expect_in(r.out, c.message);
    }
  }
}

// The slab leaving the plane loses, every step, dt / tau of its normal
// speed: after n steps it moves at v0 (1 - dt/tau)^n, every particle alike,
// each row's impulse is the momentum it lost, M v0 (1 - (1 - dt/tau)^(k+1))
// at the row of step k, and energy.out books the kinetic energy taken as
// work (the balance holds). A slab moving towards the plane is left
// alone. Both routes. A relaxation time shorter than the step stops the
// slab's normal motion in one step.
TEST_F(SphJetRun, ASlabLeavingItsPlaneIsHeldWithItsRelaxationTime) {
  const double tau = static_cast<double>(1e-6f), T = 3.0e-6;
  for (const Route& route : kRoutes) {
    for (const double v0 : {5.0, -5.0}) {
      SCOPED_TRACE(std::string(route.label) + (v0 > 0 ? ", leaving" : ", approaching"));
      const RunResult r = run_deck(route, slab_deck(v0), "", "--gpu 0");
      ASSERT_EQ(r.status, 0) << r.out << r.err;
      EXPECT_EQ(r.out.find("Warning"), std::string::npos) << r.out;
      // The lattice holds 11 x 11 x 3 = 363 particles, each V / 363 of the
      // slab's 1.6 cm^3: the grid spacing of 4 cm is cut at its cube root.
      expect_in(out_file("korvane.info"), "nx                            24\n");
      const particle_files::StateFile st = particle_files::read_state((dir_ / "out" / "korvane_state_particle01.bin").string());
      ASSERT_TRUE(st.ok);
      double M = 0.0;
      for (float m : st.mass) M += m;
      const auto dts = text_series_rows(out_file("dt.out"));
      ASSERT_FALSE(dts.empty());
      const double dt = dts.front()[1];
      const int n = static_cast<int>(T / dt);  // full steps; the last one ends at T
      const double f = std::pow(1.0 - dt / tau, n) * (1.0 - (T - n * dt) / tau);
      for (size_t q = 0; q < st.size(); ++q) {
        const double v = st.velo[4 * q + 2];
        if (v0 > 0) EXPECT_NEAR(v, v0 * f, 1e-3 * v0 * f) << "particle " << q;
        else EXPECT_EQ(v, v0) << "particle " << q;
      }
      const std::string lsc = out_file("particle_sph_jet_lsc.out");
      expect_in(lsc, "#------------|------------|\n#    time    |  impulse   |\n#------------|------------|\n");
      const auto rows = text_series_rows(lsc);
      ASSERT_GT(rows.size(), 10u);
      for (const auto& row : rows) {
        // The row of the last pass: its correction is that of the last step.
        const int k = static_cast<int>(std::lround(row[0] / dt));
        const double kept = k < n ? std::pow(1.0 - dt / tau, k + 1) : f;
        const double lost = v0 > 0 ? M * v0 * (1.0 - kept) : 0.0;
        EXPECT_NEAR(row[1], lost, shown(lost) + 1e-12) << "row at " << row[0];
      }
      const std::string energy = out_file("energy.out");
      const auto ec = columns(energy);
      const auto e = text_series_rows(energy);
      ASSERT_FALSE(e.empty());
      const double K0 = 0.5 * M * v0 * v0;
      EXPECT_NEAR(e.back()[ec.at("External - mechanical work")], v0 > 0 ? -K0 * (1.0 - f * f) : 0.0, 1e-3 * K0);
      for (const auto& row : e)
        EXPECT_LT(std::fabs(row[ec.at("Energy balance")] - e.front()[ec.at("Energy balance")]), 1e-5 * K0)
            << "energy balance at " << row[0];
    }
  }  // A relaxation time of a tenth of the step takes the whole normal speed
  // in the first step and does not turn the slab round.
  const RunResult r = run_deck(kRoutes[0], slab_deck(5.0, "10.0"), "", "--gpu 0");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const particle_files::StateFile st = particle_files::read_state((dir_ / "out" / "korvane_state_particle01.bin").string());
  ASSERT_TRUE(st.ok);
  double M = 0.0;
  for (size_t q = 0; q < st.size(); ++q) {
    M += st.mass[q];
    EXPECT_LT(std::fabs(st.velo[4 * q + 2]), 1e-5) << "particle " << q;
  }
  const auto rows = text_series_rows(out_file("particle_sph_jet_lsc.out"));
  ASSERT_FALSE(rows.empty());
  for (const auto& row : rows) EXPECT_NEAR(row[1], 5.0 * M, shown(5.0 * M)) << "row at " << row[0];
}

}  // namespace
