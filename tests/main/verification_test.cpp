// Verification runs: the binary on decks with known answers, run as a user
// runs it, and checked through the files it writes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/main/run_binary.h"
#include "tests/zel_output/zel_reader.h"

namespace fs = std::filesystem;

namespace {

const std::string kDecks = std::string(KORVANE_TEST_DECKS) + "/verification/";

// A test name as a file-name component.
std::string safe(std::string name) {
  for (char& ch : name)
    if (ch == '/') ch = '_';
  return name;
}

class Verification : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = fs::temp_directory_path() / ("korvane_verify_" + std::to_string(getpid()) + "_" + safe(info->name()));
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "out");
  }
  void TearDown() override { fs::remove_all(dir_); }
  RunResult run(const std::string& deck) { return run_korvane("-i " + kDecks + deck + " -o out/", dir_.string()); }
  fs::path out() const { return dir_ / "out"; }
  fs::path dir_;
};

// The numeric rows of a text series.
std::vector<std::vector<double>> series_rows(const fs::path& file) {
  return text_series_rows(read_file_text(file.string()));
}

std::string frame_path(const fs::path& folder, int frame) {
  char name[32];
  std::snprintf(name, sizeof name, "korvane_%04d.zel", frame);
  return (folder / name).string();
}

// energy.out columns (0-based): time, elastic, plastic, ..., kinetic energy of
// the deformable bodies in 7, the balance last.
constexpr std::size_t kTime = 0, kElastic = 1, kPlastic = 2, kKinetic = 7;

// Times at which node.out's deflection column (7, against time in column 0)
// crosses zero, each found by linear interpolation between its two rows; a
// row too short for the column is a failure.
std::vector<double> zero_crossings(const std::vector<std::vector<double>>& rows) {
  std::vector<double> crossings;
  for (std::size_t n = 1; n < rows.size(); ++n) {
    if (rows[n].size() <= 7u) {
      ADD_FAILURE() << "node.out row " << n << " has " << rows[n].size() << " columns";
      return crossings;
    }
    const double a = rows[n - 1][7], b = rows[n][7];
    if ((a > 0.0 && b <= 0.0) || (a < 0.0 && b >= 0.0))
      crossings.push_back(rows[n - 1][0] + (rows[n][0] - rows[n - 1][0]) * a / (a - b));
  }
  return crossings;
}

// Largest departure of kinetic + internal energy (plus an optional further
// column) from its start value over the rows of energy.out, relative to it.
// The kinetic energy of a row is that of the row's time (the whole step).
struct EnergyDrift {
  double e0 = 0.0, worst = 0.0, worst_time = 0.0, peak_internal = 0.0;
  std::string error;
};
EnergyDrift energy_drift(const std::vector<std::vector<double>>& rows, std::size_t further = 0) {
  EnergyDrift d;
  const std::size_t width = std::max(kKinetic, further) + 1;
  for (const auto& row : rows)
    if (row.size() < width) d.error = "an energy.out row has " + std::to_string(row.size()) + " values";
  if (rows.empty() || !d.error.empty()) return d;
  auto extra = [&](std::size_t n) { return further != 0 ? rows[n][further] : 0.0; };
  d.e0 = rows[0][kElastic] + rows[0][kPlastic] + rows[0][kKinetic] + extra(0);
  if (!(d.e0 > 0.0)) d.error = "no energy at the start";
  for (std::size_t n = 0; n < rows.size() && d.error.empty(); ++n) {
    const double internal = rows[n][kElastic] + rows[n][kPlastic];
    const double off = std::abs(internal + rows[n][kKinetic] + extra(n) - d.e0) / d.e0;
    if (off > d.worst) d.worst = off, d.worst_time = rows[n][kTime];
    d.peak_internal = std::max(d.peak_internal, internal);
  }
  return d;
}

TEST_F(Verification, FreeElasticBlockKeepsItsEnergyAndMomentum) {
  // 16 x 4 x 4 hexahedra of 10 mm, steel, translation (10, -4, 2) m/s, spin
  // 100 rad/s about z and stretching 100 1/s along x about the centre.
  const RunResult r = run("energy_balance.k");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  ASSERT_NE(r.out.find("Termination at time"), std::string::npos) << r.out;
  EXPECT_EQ(read_file_text((out() / "energy.out").string()).rfind("# UNIT SYSTEM: m/kg/s/K\n", 0), 0u)
      << "energy.out does not start with the SI unit line";
  EXPECT_NE(read_file_text((out() / "korvane.info").string()).find("[ UNITS ]\n\n  Mass                        kg\n"),
            std::string::npos)
      << "run report lacks its units section";

  // The text interval is below the step, so there is one row per step.
  const auto rows = series_rows(out() / "energy.out");
  ASSERT_GE(rows.size(), 100u) << "too few energy.out rows for a run of 2e-4 s";
  const EnergyDrift d = energy_drift(rows);
  ASSERT_TRUE(d.error.empty()) << d.error;
  EXPECT_GT(d.peak_internal / d.e0, 0.05) << "internal energy peaked at " << 100 * d.peak_internal / d.e0
                                          << " % of the total: too little exchange for an energy check";
  EXPECT_LE(d.worst, 0.005) << "kinetic + internal energy off the start value " << d.e0 << " J by " << 100 * d.worst
                            << " % at t = " << d.worst_time << " s (limit 0.5 %)";

  // Momentum from the result frames: every node of equal cubes takes an
  // eighth of the mass of each element around it.
  const double h = 0.01, rho = 7800.0, me = rho * h * h * h;
  const double mass_total = me * 16 * 4 * 4;
  const double v0[3] = {10.0, -4.0, 2.0};
  std::vector<double> m;
  double scale = 0.0;
  int frames = 0;
  for (int k = 0; fs::exists(frame_path(out(), k)); ++k, ++frames) {
    const auto f = zel_reader::read(frame_path(out(), k), false);
    ASSERT_TRUE(f.error.empty()) << f.error;
    const auto* cx = zel_reader::find(f.chunks, 1007, "Coordinate");
    const auto* cv = zel_reader::find(f.chunks, 1007, "Velocity");
    ASSERT_TRUE(cx && cv) << "frame " << k << " lacks node coordinates or velocities";
    const auto x = zel_reader::node_vector(*cx).xyz, v = zel_reader::node_vector(*cv).xyz;
    ASSERT_EQ(x.size(), v.size());
    ASSERT_EQ(x.size(), 3u * 17 * 5 * 5);
    if (k == 0) {
      // Adjacent elements per node from its grid position at the start.
      for (std::size_t i = 0; i < x.size() / 3; ++i) {
        const int n[3] = {16, 4, 4};
        double share = 1.0;
        for (int d = 0; d < 3; ++d) {
          const long g = std::lround(x[3 * i + d] / h);
          share *= (g == 0 || g == n[d]) ? 1.0 : 2.0;
        }
        m.push_back(share * me / 8.0);
      }
    }
    double p[3] = {};
    for (std::size_t i = 0; i < m.size(); ++i)
      for (int d = 0; d < 3; ++d) p[d] += m[i] * v[3 * i + d];
    if (k == 0)
      for (std::size_t i = 0; i < m.size(); ++i)
        scale += m[i] * std::sqrt(v[3 * i] * v[3 * i] + v[3 * i + 1] * v[3 * i + 1] + v[3 * i + 2] * v[3 * i + 2]);
    for (int d = 0; d < 3; ++d)
      EXPECT_NEAR(p[d], mass_total * v0[d], 1e-12 * scale)
          << "momentum component " << d << " in frame " << k << " is " << p[d] << " kg m/s, off "
          << mass_total * v0[d] << " by " << p[d] - mass_total * v0[d] << " (round-off limit " << 1e-12 * scale << ")";
  }
  EXPECT_GE(frames, 10) << "result frames written";
}

// Point stresses and plastic strains of a result frame.
struct PlasticState {
  std::vector<float> stress, plastic;
  std::string error;
};
PlasticState plastic_state(const fs::path& folder, int frame) {
  PlasticState st;
  const auto f = zel_reader::read(frame_path(folder, frame), false);
  const auto* cs = zel_reader::find(f.chunks, 1010, "Stress", 12);
  const auto* cp = zel_reader::find(f.chunks, 1008, "Effective plastic strain", 12);
  if (!f.error.empty() || !cs || !cp) {
    st.error = "frame " + std::to_string(frame) + " lacks the stress or the plastic strain " + f.error;
    return st;
  }
  st.stress = zel_reader::element_values(*cs).values;
  st.plastic = zel_reader::element_values(*cp).values;
  if (st.stress.size() != 6 * st.plastic.size()) st.error = "stress and plastic strain counts differ";
  return st;
}

double von_mises(const float* t) {
  return std::sqrt(0.5 * ((t[0] - t[1]) * (t[0] - t[1]) + (t[1] - t[2]) * (t[1] - t[2]) + (t[2] - t[0]) * (t[2] - t[0])) +
                   3.0 * (t[3] * t[3] + t[4] * t[4] + t[5] * t[5]));
}

// One elastic hexahedron squeezed along its own x axis (one face thrown in
// at 50 m/s), meshed along the coordinate axes and turned by 0.9 rad about
// (1, 2, 3): a uniaxial compression whose two equal stretches are the larger
// ones, off the coordinate axes in the turned mesh. Turning the mesh must
// not change the energies (it once did by 4e-5, the stretch of the turned
// element taken from a pair's rounding noise).
TEST_F(Verification, TurnedBarUnderCompressionKeepsTheAlignedBarsEnergies) {
  const double axis[3] = {1.0 / std::sqrt(14.0), 2.0 / std::sqrt(14.0), 3.0 / std::sqrt(14.0)};
  const double c = std::cos(0.9), s = std::sin(0.9);
  const double k[3][3] = {{0, -axis[2], axis[1]}, {axis[2], 0, -axis[0]}, {-axis[1], axis[0], 0}};
  double turned[3][3];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) turned[i][j] = (i == j ? c : 0.0) + s * k[i][j] + (1.0 - c) * axis[i] * axis[j];
  const double aligned[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  auto deck = [&](const double (&q)[3][3], const std::string& name) {
    const double corner[8][3] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}};
    std::ostringstream d;
    d.precision(17);
    d << "*UNIT_SYSTEM\nSI\n*TIME\n2.0e-5\n*NODE\n";
    for (int n = 0; n < 8; ++n) {
      d << n + 1;
      for (int r = 0; r < 3; ++r)
        d << ", " << 0.01 * (q[r][0] * corner[n][0] + q[r][1] * corner[n][1] + q[r][2] * corner[n][2]);
      d << "\n";
    }
    d << "*ELEMENT_SOLID\n1, 1, 1, 2, 3, 4, 5, 6, 7, 8\n*PART\n\"bar\"\n1, 1\n*MAT_ELASTIC\n1, 7800.0, 210.0e9, 0.3\n"
      << "*SET_NODE\n10\n2, 3, 6, 7\n*INITIAL_VELOCITY\nNS, 10, " << -50.0 * q[0][0] << ", " << -50.0 * q[1][0]
      << ", " << -50.0 * q[2][0] << "\n*END\n";
    std::ofstream(dir_ / (name + ".k")) << d.str();
    fs::create_directories(dir_ / name);
    const RunResult r = run_korvane("-i " + (dir_ / (name + ".k")).string() + " -o " + name + "/", dir_.string());
    EXPECT_EQ(r.status, 0) << name << "\n" << r.out << r.err;
    return series_rows(dir_ / name / "energy.out");
  };
  const auto a = deck(aligned, "aligned"), b = deck(turned, "turned");
  ASSERT_GT(a.size(), 5u);
  ASSERT_EQ(a.size(), b.size());
  for (std::size_t col : {kElastic, kKinetic}) {
    double scale = 0.0;
    for (const auto& row : a) scale = std::max(scale, std::abs(row[col]));
    ASSERT_GT(scale, 0.0) << "column " << col;
    // Five printed digits: one unit of the last of them is within the bound.
    for (std::size_t n = 0; n < a.size(); ++n)
      EXPECT_NEAR(b[n][col], a[n][col], 1.5e-5 * scale) << "energy.out column " << col << " at t = " << a[n][kTime];
  }
}

TEST_F(Verification, MetalElementStretchedFollowsItsHardeningCurve) {
  // The von Mises stress of the stress tensor read back against the flow
  // stress curve 300 + 200 epsp at the plastic strain read back.
  const RunResult r = run("metal_tension.k");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  double previous = 0.0;
  int plastic = 0;
  for (int k = 1; fs::exists(frame_path(out(), k)); ++k) {
    const auto st = plastic_state(out(), k);
    ASSERT_TRUE(st.error.empty()) << st.error;
    const auto& s = st.stress;
    const auto& ep = st.plastic;
    ASSERT_EQ(ep.size(), 8u);
    // Frames before the first yield are elastic and not checked here.
    if (ep[0] == 0.0f && previous == 0.0) continue;
    EXPECT_GT(ep[0], previous) << "plastic strain did not grow up to frame " << k;
    previous = ep[0];
    ++plastic;
    for (std::size_t q = 0; q < ep.size(); ++q) {
      const double mises = von_mises(&s[6 * q]);
      const double flow = 300.0 + 200.0 * ep[q];
      EXPECT_NEAR(mises, flow, 0.01 * flow) << "von Mises stress at point " << q + 1 << " of frame " << k << " is "
                                            << mises << " MPa, " << 100 * (mises - flow) / flow
                                            << " % off the hardening curve at plastic strain " << ep[q];
    }
  }
  EXPECT_GE(plastic, 5) << "frames on the plastic path";
  EXPECT_GT(previous, 0.04) << "plastic strain reached only " << previous;
}

// Node coordinates of a frame, or empty when the frame is not there.
std::vector<double> frame_coordinates(const fs::path& folder, int frame) {
  const auto f = zel_reader::read(frame_path(folder, frame), false);
  const auto* c = f.error.empty() ? zel_reader::find(f.chunks, 1007, "Coordinate") : nullptr;
  return c ? zel_reader::node_vector(*c).xyz : std::vector<double>{};
}

class BarWave : public Verification, public ::testing::WithParamInterface<const char*> {};

// Mean x-velocity of the listed nodes.
double mean_x(const std::vector<double>& v, const std::vector<std::size_t>& nodes) {
  double s = 0.0;
  for (const std::size_t i : nodes) s += v[3 * i];
  return s / static_cast<double>(nodes.size());
}

TEST_P(BarWave, FrontArrivesAtTheBarSpeed) {
  // A 200 mm bar driven at 1 m/s at x = 0. The far end doubles the driven
  // velocity when the front arrives: the arrival is where its mean velocity
  // crosses the driven one; mid-bar the front is where it crosses half of it.
  const RunResult r = run(GetParam());
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const double L = 0.2, v0 = 1.0, c = std::sqrt(210.0e9 / 7800.0), expected = L / c;
  const auto init = zel_reader::read((out() / "korvane.zel").string(), true);
  ASSERT_TRUE(init.error.empty()) << init.error;
  std::vector<double> times;
  for (const auto& ch : init.chunks)
    if (ch.tag == 1000) times.push_back(ch.f32(0));
  const auto x0 = frame_coordinates(out(), 0);
  ASSERT_FALSE(x0.empty());
  std::vector<std::size_t> driven, mid, far;
  for (std::size_t i = 0; i < x0.size() / 3; ++i) {
    if (std::abs(x0[3 * i]) < 1e-9) driven.push_back(i);
    if (std::abs(x0[3 * i] - 0.5 * L) < 1e-9) mid.push_back(i);
    if (std::abs(x0[3 * i] - L) < 1e-9) far.push_back(i);
  }
  ASSERT_TRUE(driven.size() >= 4 && mid.size() >= 4 && far.size() >= 4) << "nodes at x = 0, L/2 and L";
  const auto crossing = [](double t0, double v_0, double t1, double v_1, double level) {
    return t0 + (t1 - t0) * (level - v_0) / (v_1 - v_0);
  };
  double arrival = -1.0, at_mid = -1.0, t_prev = 0.0, far_prev = 0.0, mid_prev = 0.0;
  for (std::size_t k = 0; k < times.size() && arrival < 0.0; ++k) {
    const auto f = zel_reader::read(frame_path(out(), static_cast<int>(k)), false);
    ASSERT_TRUE(f.error.empty()) << f.error;
    const auto* cv = zel_reader::find(f.chunks, 1007, "Velocity");
    ASSERT_TRUE(cv) << "frame " << k << " lacks node velocities";
    const auto v = zel_reader::node_vector(*cv).xyz;
    ASSERT_EQ(v.size(), x0.size());
    const double vf = mean_x(v, far), vm = mean_x(v, mid);
    if (k > 0) {
      EXPECT_NEAR(mean_x(v, driven), v0, 1e-9) << "driven end velocity in frame " << k;
    }
    if (times[k] < 0.8 * expected) {
      EXPECT_LT(std::abs(vf), 0.1 * v0) << "far end moves " << vf << " m/s at t = " << times[k]
                                         << " s, before the front can arrive";
    }
    if (at_mid < 0.0 && k > 0 && vm >= 0.5 * v0) at_mid = crossing(t_prev, mid_prev, times[k], vm, 0.5 * v0);
    if (k > 0 && vf >= v0) arrival = crossing(t_prev, far_prev, times[k], vf, v0);
    t_prev = times[k];
    far_prev = vf;
    mid_prev = vm;
  }
  ASSERT_GT(at_mid, 0.0) << "the front never reached mid-bar";
  ASSERT_GT(arrival, 0.0) << "the far end never reached the driven velocity";
  EXPECT_NEAR(arrival, expected, 0.02 * expected)
      << "wave front arrives at " << arrival << " s, " << 100 * (arrival - expected) / expected << " % off L / c = "
      << expected << " s (limit 2 %)";
  const double speed = 0.5 * L / (arrival - at_mid);
  EXPECT_NEAR(speed, c, 0.02 * c) << "front runs from mid-bar to the far end at " << speed << " m/s, "
                                  << 100 * (speed - c) / c << " % off sqrt(E/rho) = " << c << " m/s (limit 2 %)";
}

INSTANTIATE_TEST_SUITE_P(Elements, BarWave,
                         ::testing::Values("bar_wave.k", "bar_wave_hexq.k", "bar_wave_hexc.k", "bar_wave_tetl.k",
                                           "bar_wave_tetq.k"),
                         [](const ::testing::TestParamInfo<const char*>& p) {
                           std::string n = p.param;
                           return n.substr(0, n.find('.'));
                         });

TEST_F(Verification, MetalBlockPulledFollowsItsHardeningCurve) {
  // One frame per step: a point whose plastic strain grew in the step has its
  // von Mises stress on the curve 300 + 200 epsp at that strain.
  for (const char* deck : {"metal_pull_1.k", "metal_pull_4.k"}) {
    SCOPED_TRACE(deck);
    fs::remove_all(out());
    fs::create_directories(out());
    const RunResult r = run(deck);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    std::vector<float> before;
    int checked = 0;
    double largest = 0.0;
    for (int k = 0; fs::exists(frame_path(out(), k)); ++k) {
      const auto st = plastic_state(out(), k);
      ASSERT_TRUE(st.error.empty()) << st.error;
      const auto& s = st.stress;
      const auto& ep = st.plastic;
      for (std::size_t q = 0; q < ep.size() && !before.empty(); ++q) {
        if (!(ep[q] > before[q])) continue;
        const double mises = von_mises(&s[6 * q]);
        const double flow = 300.0 + 200.0 * ep[q];
        ++checked;
        largest = std::max(largest, static_cast<double>(ep[q]));
        EXPECT_NEAR(mises, flow, 0.01 * flow) << "von Mises stress at point " << q + 1 << " of frame " << k << " is "
                                              << mises << " MPa, " << 100 * (mises - flow) / flow
                                              << " % off the hardening curve at plastic strain " << ep[q];
      }
      before = ep;
    }
    EXPECT_GT(checked, 100) << "points checked on the plastic path";
    EXPECT_GT(largest, 0.04) << "plastic strain reached only " << largest;
  }
}

TEST_F(Verification, QuarterModelWithTwoSymmetryPlanesMatchesTheFullModel) {
  // The full block is symmetric about x = 0 and y = 0; the quarter x, y >= 0
  // with the planes XY carries a quarter of every energy and moves its nodes
  // exactly as the full model moves the same nodes.
  const fs::path full = dir_ / "full", quarter = dir_ / "quarter";
  fs::create_directories(full);
  fs::create_directories(quarter);
  const RunResult rf = run_korvane("-i " + kDecks + "symmetry_full.k -o full/", dir_.string());
  ASSERT_EQ(rf.status, 0) << rf.out << rf.err;
  const RunResult rq = run_korvane("-i " + kDecks + "symmetry_quarter.k -o quarter/", dir_.string());
  ASSERT_EQ(rq.status, 0) << rq.out << rq.err;
  EXPECT_NE(read_file_text((quarter / "korvane.info").string()).find("  Cartesian planes            XY\n"),
            std::string::npos)
      << "run report of the quarter model lacks its symmetry planes";

  const auto ef = series_rows(full / "energy.out"), eq = series_rows(quarter / "energy.out");
  ASSERT_GE(ef.size(), 50u);
  ASSERT_EQ(ef.size(), eq.size()) << "energy rows of the full and the quarter model";
  const double e0 = ef[0][kElastic] + ef[0][kPlastic] + ef[0][kKinetic];
  double peak_internal = 0.0;
  for (std::size_t n = 0; n < ef.size(); ++n) {
    ASSERT_EQ(ef[n].size(), eq[n].size());
    ASSERT_EQ(ef[n][kTime], eq[n][kTime]) << "row " << n << ": the time steps differ";
    peak_internal = std::max(peak_internal, ef[n][kElastic]);
    for (std::size_t c = 1; c < ef[n].size(); ++c)
      // Five significant digits in the file.
      EXPECT_NEAR(4.0 * eq[n][c], ef[n][c], 1e-4 * std::abs(ef[n][c]) + 1e-6 * e0)
          << "energy column " << c << " at t = " << ef[n][kTime] << " s: four quarters give " << 4.0 * eq[n][c]
          << " J, the full model " << ef[n][c] << " J";
  }
  EXPECT_GT(peak_internal, 0.1 * e0) << "the block hardly deformed";

  // Final positions of the quarter's nodes against the same nodes of the full model.
  const double h = 0.01;
  const auto key = [&](const std::vector<double>& x, std::size_t i) {
    return std::lround(x[3 * i] / h + 8) + 100 * std::lround(x[3 * i + 1] / h + 8) + 10000 * std::lround(x[3 * i + 2] / h);
  };
  const auto f0 = frame_coordinates(full, 0), q0 = frame_coordinates(quarter, 0);
  ASSERT_FALSE(f0.empty() || q0.empty()) << "first frames";
  int last = 0;
  while (fs::exists(frame_path(full, last + 1))) ++last;
  ASSERT_GE(last, 4);
  const auto f1 = frame_coordinates(full, last), q1 = frame_coordinates(quarter, last);
  ASSERT_EQ(f1.size(), f0.size());
  ASSERT_EQ(q1.size(), q0.size());
  std::map<long, std::size_t> at;
  for (std::size_t i = 0; i < f0.size() / 3; ++i) at[key(f0, i)] = i;
  double worst = 0.0;
  for (std::size_t i = 0; i < q0.size() / 3; ++i) {
    const auto it = at.find(key(q0, i));
    ASSERT_NE(it, at.end()) << "quarter node " << i + 1 << " has no full-model twin";
    for (int d = 0; d < 3; ++d) worst = std::max(worst, std::abs(q1[3 * i + d] - f1[3 * it->second + d]));
    for (int d = 0; d < 2; ++d) {
      if (q0[3 * i + d] == 0.0) {
        EXPECT_EQ(q1[3 * i + d], 0.0) << "node " << i + 1 << " left its symmetry plane (direction " << d << ")";
      }
    }
  }
  EXPECT_LT(worst, 1e-9) << "quarter-model node positions differ from the full model's by up to " << worst << " m";
}

TEST_F(Verification, TranslatingShellPlateReportsItsMassMomentumAndKineticEnergy) {
  // Quadrilateral shells (part 1) beside triangular shells (part 2), each part
  // 0.04 m^2 of 10 mm steel, translating at (3, -4, 12) m/s: every row holds
  // m = rho t A, the volume t A, the momentum m v and the kinetic energy
  // m |v|^2 / 2, 13^2 = 169.
  const RunResult r = run("shell_plate_translation.k");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const double t = 0.01, A = 0.04, rho = 7800.0, v[3] = {3.0, -4.0, 12.0};
  const double V = t * A, m = rho * V, ke = 0.5 * m * 169.0;
  const auto rows = series_rows(out() / "part.out");
  ASSERT_GE(rows.size(), 9u) << "part.out holds fewer than three evaluations of two parts and the total";
  // part.out columns (0-based): 1 part id, 2 volume, 3 mass, 6 kinetic
  // energy, 15 to 17 momentum.
  for (const auto& row : rows) {
    ASSERT_GT(row.size(), 17u);
    const int id = static_cast<int>(row[1]);
    const double parts = id == 0 ? 2.0 : 1.0;  // the total row sums both
    const std::string what = "part " + std::to_string(id) + " at t = " + std::to_string(row[0]) + ": ";
    EXPECT_NEAR(row[2], parts * V, 1e-4 * V) << what << "volume";
    EXPECT_NEAR(row[3], parts * m, 1e-5 * m) << what << "mass";
    EXPECT_NEAR(row[6], parts * ke, 1e-4 * ke) << what << "kinetic energy";
    for (int d = 0; d < 3; ++d) EXPECT_NEAR(row[15 + d], parts * m * v[d], 1e-4 * m * 13.0) << what << "momentum " << d;
  }
  const auto energy = series_rows(out() / "energy.out");
  ASSERT_FALSE(energy.empty());
  for (const auto& row : energy) {
    ASSERT_GT(row.size(), kKinetic);
    EXPECT_NEAR(row[kKinetic], 2.0 * ke, 1e-4 * ke) << "energy.out kinetic energy at t = " << row[0];
  }
}

// Free shell plates trading kinetic with membrane and bending energy.
class ShellPlateEnergy : public Verification, public ::testing::WithParamInterface<const char*> {};

TEST_P(ShellPlateEnergy, KineticPlusInternalEnergyStays) {
  const RunResult r = run(GetParam());
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  ASSERT_NE(r.out.find("Termination at time"), std::string::npos) << r.out;
  // One row per step. The warping energy of the quadrilaterals (column 14,
  // 0-based 13) belongs to the sum.
  const auto rows = series_rows(out() / "energy.out");
  ASSERT_GE(rows.size(), 100u) << "too few energy.out rows";
  const EnergyDrift d = energy_drift(rows, 13);
  ASSERT_TRUE(d.error.empty()) << d.error;
  EXPECT_GT(d.peak_internal / d.e0, 0.5) << "internal energy peaked at " << 100 * d.peak_internal / d.e0
                                         << " % of the total: too little exchange for an energy check";
  EXPECT_LE(d.worst, 0.005) << "kinetic + internal + warping energy off the start value " << d.e0 << " J by "
                            << 100 * d.worst << " % at t = " << d.worst_time << " s (limit 0.5 %)";
}

INSTANTIATE_TEST_SUITE_P(Shells, ShellPlateEnergy,
                         ::testing::Values("shell_quads_energy.k", "shell_triangles_energy.k"),
                         [](const ::testing::TestParamInfo<const char*>& p) {
                           std::string n = p.param;
                           return n.substr(0, n.find('.'));
                         });

// The same plates with Poisson's ratio 0.3: a thickness that lagged plane
// stress damped them by a quarter or more of their energy. The bending plates
// of triangles (on a square grid and with their inner nodes moved off it)
// check that their edge moments derive from the energy booked.
class ShellFreeVibration : public Verification, public ::testing::WithParamInterface<const char*> {};

TEST_P(ShellFreeVibration, KeepsItsEnergyWithPoissonsRatio) {
  const RunResult r = run(GetParam());
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const auto rows = series_rows(out() / "energy.out");
  ASSERT_GE(rows.size(), 100u) << "too few energy.out rows";
  const EnergyDrift d = energy_drift(rows, 13);
  ASSERT_TRUE(d.error.empty()) << d.error;
  EXPECT_GT(d.peak_internal / d.e0, 0.5) << "internal energy peaked at " << 100 * d.peak_internal / d.e0 << " %";
  EXPECT_LE(d.worst, 0.01) << "kinetic + internal + warping energy off the start value " << d.e0 << " J by "
                           << 100 * d.worst << " % at t = " << d.worst_time << " s (limit 1 %)";
}

INSTANTIATE_TEST_SUITE_P(Shells, ShellFreeVibration,
                         ::testing::Values("shell_quads_vibration.k", "shell_triangles_vibration.k",
                                           "shell_triangles_bending.k", "shell_triangles_bending_moved.k"),
                         [](const ::testing::TestParamInfo<const char*>& p) {
                           std::string n = p.param;
                           return n.substr(0, n.find('.'));
                         });

struct BadDeck {
  const char* deck;
  const char* where;
  const char* message;
};

TEST_F(Verification, BadDeckStopsBeforeTheTimeLoop) {
  const BadDeck cases[] = {
      {"bad_keyword.k", "Error at line 19 in file ", "Unsupported command *MAT_ELASTC"},
      {"bad_node.k", "Error at line 18,10 in file ", "Missing NODE id 9 referenced by element id 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.deck);
    fs::remove_all(out());
    fs::create_directories(out());
    const RunResult r = run(c.deck);
    const std::string text = r.out + r.err;
    EXPECT_EQ(r.status, 1) << text;
    const std::size_t at = text.find(std::string(c.where));
    ASSERT_NE(at, std::string::npos) << "no error with its line\n" << text;
    EXPECT_NE(text.find(c.deck, at), std::string::npos) << "error names no file\n" << text;
    EXPECT_NE(text.find(c.message), std::string::npos) << text;
    EXPECT_EQ(text.find("Time, dt"), std::string::npos) << "the time loop was entered\n" << text;
    EXPECT_FALSE(fs::exists(out() / "energy.out")) << "energy series written by a failed set-up";
    EXPECT_FALSE(fs::exists(frame_path(out(), 0))) << "result frame written by a failed set-up";
  }
}

// A deck line without commas is read in fixed columns. A number written wider
// than its field would be cut in two, its tail read as the next field's value
// (a time of 0.000007999999999999 read as 7.99e-6 with a time step scale
// factor of 1e10, a node's x of 10.00000000000000001 as 10 with y = 1): it
// stops at its field on both deck routes. Full fields side by side that do
// not read as one number ("1.00000e-61.00000e-9") are read as written.
TEST_F(Verification, NumberWiderThanItsFixedFieldStopsAtItsField) {
  struct Case {
    const char* name;
    const char* line;         // the line of metal_tension.k replaced
    const char* replacement;  // written in fixed columns
    int status;
    const char* where[2];  // deck reader, keyword store
  };
  const Case cases[] = {
      {"time", "8e-6\n", "0.000007999999999999\n", 1, {"Error at line 7,1 in file ", "*TIME at line 7,1 in file "}},
      {"node",
       "2, 10.0, 0.0, 0.0\n",
       "       2 10.00000000000000001             0.0             0.0\n",
       1,
       {"Error at line 12,2 in file ", "*NODE at line 12,2 in file "}},
      {"full fields", "1e-06, 1.0e-9, 0, 0\n", "1.00000e-61.00000e-9         0         0\n", 0, {"", ""}},
  };
  const std::string deck = read_file_text(kDecks + "metal_tension.k");
  for (const Case& c : cases) {
    std::string text = deck;
    const std::size_t at = text.find(c.line);
    ASSERT_NE(at, std::string::npos) << c.line;
    text.replace(at, std::string(c.line).size(), c.replacement);
    const fs::path file = dir_ / (std::string("columns_") + (c.name[0] == 'f' ? "full" : c.name) + ".k");
    std::ofstream(file) << text;
    for (int route = 0; route < 2; ++route) {
      SCOPED_TRACE(std::string(c.name) + (route == 0 ? ", deck reader" : ", keyword store"));
      fs::remove_all(out());
      fs::create_directories(out());
      const RunResult r = run_korvane("-i " + file.string() + " -o out/" + (route == 1 ? " --disable-new-parser" : ""),
                                      dir_.string());
      const std::string said = r.out + r.err;
      EXPECT_EQ(r.status, c.status) << said;
      if (c.status == 0) {
        EXPECT_NE(said.find("Normal termination"), std::string::npos) << said;
        continue;
      }
      EXPECT_NE(said.find(c.where[route]), std::string::npos) << said;
      EXPECT_NE(said.find("runs on past"), std::string::npos) << said;
      EXPECT_EQ(said.find("Time, dt"), std::string::npos) << "the time loop was entered\n" << said;
    }
  }
}

// The built-in benchmark decks run from --benchmark to their end time 0.2 s:
// a 20 x 20 x 10 block of one element order, nothing loading it. These take
// minutes (orders 2 and 3 much longer); ctest registers them on their own.
void run_benchmark_to_its_end(const fs::path& dir, int order) {
  fs::create_directories(dir / "out");
  const RunResult r = run_korvane("--benchmark t" + std::to_string(order) + " -o out", dir.string());
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("Termination at time"), std::string::npos) << r.out;
  for (const auto& e : fs::directory_iterator(dir))
    EXPECT_EQ(e.path().filename(), "out") << "left behind in the working folder: " << e.path();

  // The memory-usage file: four labelled heap capacities.
  std::istringstream mem(read_file_text((dir / "out" / "korvane.mem").string()));
  const char* labels[] = {"ca", "sa", "ia", "ra"};
  std::string line;
  int lines = 0;
  while (std::getline(mem, line)) {
    ASSERT_LT(lines, 4) << "korvane.mem has more than four lines: " << line;
    EXPECT_EQ(line.size(), 13u) << "korvane.mem line " << lines + 1 << ": " << line;
    EXPECT_EQ(line.substr(0, 2), labels[lines]) << "korvane.mem line " << lines + 1 << ": " << line;
    EXPECT_GT(std::atoll(line.c_str() + 3), 0) << "korvane.mem line " << lines + 1 << ": " << line;
    ++lines;
  }
  EXPECT_EQ(lines, 4) << "korvane.mem lines";

  // Frames at the start, every end time / 100 and at the end time.
  const auto init = zel_reader::read((dir / "out" / "korvane.zel").string(), true);
  ASSERT_TRUE(init.error.empty()) << init.error;
  std::vector<float> times;
  for (const auto& c : init.chunks)
    if (c.tag == 1000) times.push_back(c.f32(0));
  ASSERT_GE(times.size(), 101u) << "result frames";
  EXPECT_EQ(times.front(), 0.0f);
  for (std::size_t k = 1; k < times.size(); ++k) EXPECT_GT(times[k], times[k - 1]) << "frame " << k;
  EXPECT_FLOAT_EQ(times.back(), 0.2f) << "time of the last frame";
  EXPECT_LE(times.size(), 102u) << "result frames";

  // Nothing loads the block: it is still where it started.
  const fs::path out = dir / "out";
  const auto x0 = frame_coordinates(out, 0);
  const auto x1 = frame_coordinates(out, static_cast<int>(times.size()) - 1);
  const std::size_t nodes = std::size_t{20u * order + 1} * (20u * order + 1) * (10u * order + 1);
  ASSERT_EQ(x0.size(), 3 * nodes) << "node coordinates in the first frame";
  ASSERT_EQ(x1.size(), x0.size()) << "node coordinates in the last frame";
  double moved = 0.0;
  for (std::size_t i = 0; i < x0.size(); ++i) moved = std::max(moved, std::abs(x1[i] - x0[i]));
  EXPECT_LT(moved, 1e-9) << "a node of the unloaded block moved by " << moved << " m";
}

class BenchmarkRun : public Verification {};

TEST_F(BenchmarkRun, LinearElementsReachTheEndTime) { run_benchmark_to_its_end(dir_, 1); }
TEST_F(BenchmarkRun, QuadraticElementsReachTheEndTime) { run_benchmark_to_its_end(dir_, 2); }
TEST_F(BenchmarkRun, CubicElementsReachTheEndTime) { run_benchmark_to_its_end(dir_, 3); }

}  // namespace

// Shell plates run with a minimum step above their stable step: the added
// mass of mass scaling keeps them stable and shows as the non-physical
// kinetic energy, (f - 1) times the physical one with f = (dt_min / dt_e)^2.
struct MassScaledPlate {
  const char* deck;
  double h;  // the shell's length in its stable step
};

void PrintTo(const MassScaledPlate& p, std::ostream* os) { *os << p.deck; }

class ShellMassScaling : public Verification, public ::testing::WithParamInterface<MassScaledPlate> {};

TEST_P(ShellMassScaling, AddedMassKeepsThePlateStableAndIsBooked) {
  const RunResult r = run(GetParam().deck);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  ASSERT_NE(r.out.find("Termination at time"), std::string::npos) << r.out;
  // dt_e = 1 / sqrt((c/h)^2 + (c t/h^2)^2), c = sqrt(E / ((1 - nu) rho)).
  const double E = 210e9, nu = 0.3, rho = 7800.0, t = 0.01, dt_min = 4e-5, h = GetParam().h;
  const double c = std::sqrt(E / ((1.0 - nu) * rho));
  const double dte = 1.0 / std::sqrt(std::pow(c / h, 2) + std::pow(c * t / (h * h), 2));
  const double f = (dt_min / dte) * (dt_min / dte);
  ASSERT_GT(f, 2.0);
  const auto rows = series_rows(out() / "energy.out");
  ASSERT_GE(rows.size(), 40u);
  // Column 8 (0-based): kinetic energy of the mass-scaling mass.
  constexpr std::size_t kAdded = 8;
  for (std::size_t n = 1; n < rows.size(); ++n) {
    ASSERT_GT(rows[n].size(), 13u);
    EXPECT_NEAR(rows[n][kAdded] / rows[n][kKinetic], f - 1.0, 0.01 * (f - 1.0))
        << "added-mass kinetic energy over physical kinetic energy at t = " << rows[n][0];
    EXPECT_NEAR(rows[n][0] - rows[n - 1][0], 0.9 * dt_min, 1e-3 * dt_min) << "step at t = " << rows[n][0];
  }
  // The coarse mesh at 0.9 of its stable step keeps this within a few per
  // cent; without the added mass the plate blows up.
  auto total = [&](std::size_t n) { return rows[n][kElastic] + rows[n][13] + rows[n][kKinetic] + rows[n][kAdded]; };
  const double e0 = total(1);
  double worst = 0.0, at = 0.0;
  for (std::size_t n = 1; n < rows.size(); ++n)
    if (std::fabs(total(n) - e0) / e0 > worst) worst = std::fabs(total(n) - e0) / e0, at = rows[n][0];
  EXPECT_LT(worst, 0.1) << "energy with the added mass off its start value " << e0 << " J by " << 100 * worst
                        << " % at t = " << at << " s";
}

INSTANTIATE_TEST_SUITE_P(Shells, ShellMassScaling,
                         ::testing::Values(MassScaledPlate{"shell_quads_mass_scaling.k", 0.1},
                                           // The smallest height of the half square times sqrt(8/9).
                                           MassScaledPlate{"shell_triangles_mass_scaling.k",
                                                           std::sqrt(8.0 / 9.0) * 0.1 / std::sqrt(2.0)}),
                         [](const ::testing::TestParamInfo<MassScaledPlate>& p) {
                           std::string n = p.param.deck;
                           return n.substr(0, n.find('.'));
                         });

// A cantilever strip of quadrilateral or triangular shells swings with the
// first bending period of beam theory and keeps its energy.
class ShellCantilever : public Verification, public ::testing::WithParamInterface<const char*> {};

TEST_P(ShellCantilever, SwingsWithTheBeamPeriod) {
  const RunResult r = run(GetParam());
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const double E = 210e9, rho = 7800.0, t = 0.02, L = 1.0;
  const double period = 2.0 * M_PI * L * L / (1.8751 * 1.8751 * std::sqrt(E * t * t / (12.0 * rho)));
  // Zero crossings of the tip deflection (node.out columns: 0 time, 7 dz).
  const auto rows = series_rows(out() / "node.out");
  const std::vector<double> crossings = zero_crossings(rows);
  ASSERT_FALSE(::testing::Test::HasFailure());
  ASSERT_GE(crossings.size(), 3u) << "the tip crossed its rest position " << crossings.size() << " times";
  const double measured = 2.0 * (crossings.back() - crossings.front()) / static_cast<double>(crossings.size() - 1);
  EXPECT_NEAR(measured, period, 0.03 * period)
      << "first bending period " << measured << " s against beam theory " << period << " s, off by "
      << 100 * (measured / period - 1) << " % (limit 3 %)";
  const auto energy = series_rows(out() / "energy.out");
  ASSERT_GE(energy.size(), 100u);
  const EnergyDrift d = energy_drift(energy, 13);
  ASSERT_TRUE(d.error.empty()) << d.error;
  EXPECT_GT(d.peak_internal / d.e0, 0.9) << "the strip stored too little bending energy";
  EXPECT_LE(d.worst, 0.01) << "kinetic + internal energy off the start value " << d.e0 << " J by " << 100 * d.worst
                           << " % at t = " << d.worst_time << " s (limit 1 %)";
}

INSTANTIATE_TEST_SUITE_P(Shells, ShellCantilever,
                         ::testing::Values("shell_cantilever_quads.k", "shell_cantilever_triangles.k"),
                         [](const ::testing::TestParamInfo<const char*>& p) {
                           std::string n = p.param;
                           return n.substr(0, n.find('.'));
                         });

// Membrane patch test on distorted meshes: under a uniform strain rate every
// element takes the same stress, so the interior nodes feel no force while
// the free edge already does.
class ShellPatch : public Verification, public ::testing::WithParamInterface<const char*> {};

TEST_P(ShellPatch, InteriorNodesFeelNoForceUnderUniformStrain) {
  const RunResult r = run(GetParam());
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  // node.out: per time the corner node 1 and the interior nodes 6, 7, 10, 11;
  // columns 1 node id, 11 to 13 acceleration.
  const auto rows = series_rows(out() / "node.out");
  bool checked = false;
  for (std::size_t n = 0; n + 4 < rows.size() && !checked; n += 5) {
    ASSERT_GT(rows[n].size(), 13u);
    ASSERT_EQ(static_cast<int>(rows[n][1]), 1) << "rows of node.out out of order";
    const double corner = std::hypot(rows[n][11], rows[n][12], rows[n][13]);
    if (!(corner > 0.0)) continue;
    checked = true;
    for (std::size_t q = n + 1; q < n + 5; ++q) {
      const double a = std::hypot(rows[q][11], rows[q][12], rows[q][13]);
      EXPECT_LT(a, 1e-9 * corner) << "interior node " << rows[q][1] << " at t = " << rows[q][0]
                                  << " accelerates at " << a << " m/s^2 beside the corner's " << corner;
    }
  }
  EXPECT_TRUE(checked) << "the corner node never accelerated";
}

INSTANTIATE_TEST_SUITE_P(Shells, ShellPatch, ::testing::Values("shell_patch_quads.k", "shell_patch_triangles.k"),
                         [](const ::testing::TestParamInfo<const char*>& p) {
                           std::string n = p.param;
                           return n.substr(0, n.find('.'));
                         });

// Bending patch test on square and parallelogram meshes: under a constant
// curvature rate every element bends alike, so in the step where the bending
// forces first act the inner nodes feel no force, while the free edges
// (which carry no edge moment) already do. The quadrilaterals take constant
// curvature about either axis and constant twist, also with sides at 60
// degrees, on 6 x 6 nodes. The triangles (alternating diagonals on squares)
// take all three on 8 x 8 nodes: their curvature reaches two rings of
// neighbours, and it is exact where every node has a whole ring. They take
// them also with their inner nodes moved off the grid by up to a fifth of the
// spacing, where the slopes across the edges come from height fits over the
// elements' patches, the same for both elements on an edge (with the rotations
// towards the nodes' mean normals alone the centre nodes felt a fifth of the
// free edges' force; now 5e-5 of it).
struct BendingPatch {
  const char* deck;
  int side;  // nodes along a side
};
class ShellBendingPatch : public Verification, public ::testing::WithParamInterface<BendingPatch> {};

TEST_P(ShellBendingPatch, InnerNodesFeelNoForceUnderConstantCurvature) {
  const RunResult r = run(GetParam().deck);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  // node.out: per time every node of the square grid in order; columns
  // 0 time, 1 node id, 13 z-acceleration.
  const int side = GetParam().side, nodes = side * side;
  const auto rows = series_rows(out() / "node.out");
  ASSERT_GE(rows.size(), 4u * nodes);
  auto boundary = [side](int id) {
    const int i = (id - 1) % side, j = (id - 1) / side;
    return i == 0 || j == 0 || i == side - 1 || j == side - 1;
  };
  double largest = 0.0;
  for (const auto& row : rows) {
    ASSERT_GT(row.size(), 13u);
    if (boundary(static_cast<int>(row[1]))) largest = std::max(largest, std::fabs(row[13]));
  }
  ASSERT_GT(largest, 0.0) << "no free-edge node ever accelerated";
  bool checked = false;
  for (std::size_t n = 0; n + nodes <= rows.size() && !checked; n += nodes) {
    double edge = 0.0, inner = 0.0;
    int inner_id = 0;
    for (int k = 0; k < nodes; ++k) {
      const auto& row = rows[n + k];
      ASSERT_EQ(static_cast<int>(row[1]), k + 1) << "rows of node.out out of order at t = " << row[0];
      const double a = std::fabs(row[13]);
      const int i = k % side, j = k / side;
      const int lo = side / 2 - 1, hi = side / 2;
      if (boundary(k + 1)) edge = std::max(edge, a);
      else if (i >= lo && i <= hi && j >= lo && j <= hi && a >= inner) inner = a, inner_id = k + 1;
    }
    if (edge < 1e-3 * largest) continue;
    checked = true;
    EXPECT_LT(inner, 1e-3 * edge) << "inner node " << inner_id << " at t = " << rows[n][0] << " accelerates at "
                                  << inner << " m/s^2 beside the free edge's " << edge;
  }
  EXPECT_TRUE(checked);
}

INSTANTIATE_TEST_SUITE_P(Shells, ShellBendingPatch,
                         ::testing::Values(BendingPatch{"shell_bending_patch_quads_xx.k", 6},
                                           BendingPatch{"shell_bending_patch_quads_yy.k", 6},
                                           BendingPatch{"shell_bending_patch_quads_xy.k", 6},
                                           BendingPatch{"shell_bending_patch_quads_skewed_xx.k", 6},
                                           BendingPatch{"shell_bending_patch_quads_skewed_yy.k", 6},
                                           BendingPatch{"shell_bending_patch_quads_skewed_xy.k", 6},
                                           BendingPatch{"shell_bending_patch_triangles_xx.k", 8},
                                           BendingPatch{"shell_bending_patch_triangles_yy.k", 8},
                                           BendingPatch{"shell_bending_patch_triangles_xy.k", 8},
                                           BendingPatch{"shell_bending_patch_triangles_distorted_xx.k", 8},
                                           BendingPatch{"shell_bending_patch_triangles_distorted_yy.k", 8},
                                           BendingPatch{"shell_bending_patch_triangles_distorted_xy.k", 8}),
                         [](const ::testing::TestParamInfo<BendingPatch>& p) {
                           std::string n = p.param.deck;
                           return n.substr(0, n.find('.'));
                         });

// Curvature patch test of the triangles on a mesh whose inner nodes are
// moved off the grid by up to a fifth of the spacing: under a constant
// curvature rate about x or y, or a constant rate of twist, every element
// whose nodes all have whole rings of neighbours takes exactly that curvature
// in its first step (the bending half-difference of its outer points in
// element.out), while the nodes' mean normals alone would be off by tens of per
// cent. (The bending patch test above checks the nodal forces of the same
// meshes.) Beside a clamp (an
// edge shared with held rigid shells, inner nodes moved alike) the elements
// of the two rows next to it, away from the free edges, take the curvature
// rate about the clamped edge exactly, their heights being fitted on the
// clamp's plane with no slope across it.
struct CurvaturePatch {
  const char* deck;
  double rate[3];  // xx, yy, xy (engineering) curvature rates, 1/(m s)
  size_t elements;  // listed in element.out
};
class ShellCurvaturePatch : public Verification, public ::testing::WithParamInterface<CurvaturePatch> {};

TEST_P(ShellCurvaturePatch, EveryInnerElementTakesTheImposedCurvature) {
  const RunResult r = run(GetParam().deck);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  // element.out: per time 15 points of each listed element; columns 0 time,
  // 1 element id, 2 point, 9 to 14 strain xx yy zz xy yz zx. Points 1 to 3
  // lie on the lower face, 13 to 15 on the upper (z = +5 mm).
  const auto rows = series_rows(out() / "element.out");
  ASSERT_FALSE(rows.empty());
  double first = 0.0;
  for (const auto& row : rows) {
    ASSERT_GT(row.size(), 14u);
    if (row[0] > 0.0 && (first == 0.0 || row[0] < first)) first = row[0];
  }
  ASSERT_GT(first, 0.0);
  std::map<int, std::pair<std::vector<double>, std::vector<double>>> faces;
  for (const auto& row : rows) {
    if (row[0] != first) continue;
    const int id = static_cast<int>(row[1]), point = static_cast<int>(row[2]);
    if (point == 1) faces[id].first = row;
    if (point == 13) faces[id].second = row;
  }
  ASSERT_EQ(faces.size(), GetParam().elements) << "elements listed in element.out";
  const int column[3] = {9, 10, 12};
  const char* name[3] = {"xx", "yy", "xy"};
  const double scale = 0.005 * first * std::max({GetParam().rate[0], GetParam().rate[1], GetParam().rate[2]});
  for (const auto& [id, f] : faces) {
    ASSERT_FALSE(f.first.empty() || f.second.empty()) << "element " << id;
    for (int c = 0; c < 3; ++c) {
      const double bending = 0.5 * (f.second[column[c]] - f.first[column[c]]);
      EXPECT_NEAR(bending, 0.005 * first * GetParam().rate[c], 1e-3 * scale)
          << "element " << id << ": bending strain " << name[c] << " at t = " << first;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Shells, ShellCurvaturePatch,
    ::testing::Values(CurvaturePatch{"shell_curvature_patch_triangles_distorted_xx.k", {10.0, 0.0, 0.0}, 50},
                      CurvaturePatch{"shell_curvature_patch_triangles_distorted_yy.k", {0.0, 10.0, 0.0}, 50},
                      CurvaturePatch{"shell_curvature_patch_triangles_distorted_xy.k", {0.0, 0.0, 20.0}, 50},
                      CurvaturePatch{"shell_curvature_patch_triangles_clamped_yy.k", {0.0, 10.0, 0.0}, 12}),
    [](const ::testing::TestParamInfo<CurvaturePatch>& p) {
      std::string n = p.param.deck;
      return n.substr(0, n.find('.'));
    });

// Material directions in the result frames: the metal part's model carries
// three directions per element (starting along the global axes), the elastic
// part's none.
TEST_F(Verification, FramesListTheMaterialDirectionsOfDirectionalMaterials) {
  const RunResult r = run("material_directions.k");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  int frames = 0;
  for (int k = 0; fs::exists(frame_path(out(), k)); ++k, ++frames) {
    const auto f = zel_reader::read(frame_path(out(), k), false);
    ASSERT_TRUE(f.error.empty()) << f.error;
    int lists = 0;
    for (const auto& c : f.chunks) {
      if (c.tag == 1056) {
        ++lists;
        ASSERT_EQ(c.words(), 3u) << "material id and two element ids";
        EXPECT_EQ(c.i32(0), 1) << "material user id";
        EXPECT_EQ(c.i32(1), 3) << "element user ids in increasing order";
        EXPECT_EQ(c.i32(2), 7);
      } else if (c.tag == 1057) {
        ASSERT_EQ(c.words(), 2u + 3u * 3u * 2u) << "material id, directions per element, 2 x 3 vectors";
        EXPECT_EQ(c.i32(0), 1);
        EXPECT_EQ(c.i32(1), 3) << "directions per element of the metal model";
        // The metal model starts from the global axes; a translation keeps them.
        for (std::size_t w = 2; w < c.words(); ++w) {
          const std::size_t k = (w - 2) % 9;
          EXPECT_NEAR(c.f32(w), k % 4 == 0 ? 1.0f : 0.0f, 1e-6f) << "direction word " << w << " (component " << k << " of its element)";
        }
      }
    }
    EXPECT_EQ(lists, 1) << "frame " << k << ": one material with directions";
  }
  EXPECT_GE(frames, 2);
}

// A metal plate pulled at one edge: the plastic work grows and the energy
// balance holds within 1 % of the external work (a normal stress left by the
// return to the yield surface used to take about 5 % away).
class ShellMetalPull : public Verification, public ::testing::WithParamInterface<const char*> {};

TEST_P(ShellMetalPull, PlasticWorkGrowsAndTheEnergyBalances) {
  const RunResult r = run(GetParam());
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const auto rows = series_rows(out() / "energy.out");
  ASSERT_GE(rows.size(), 50u);
  // Columns: 1 elastic, 2 plastic, 7 kinetic, 11 external work, 13 warping.
  double last_plastic = 0.0;
  for (const auto& row : rows) {
    ASSERT_GT(row.size(), 13u);
    EXPECT_GE(row[2], last_plastic - 1e-9 * std::fabs(last_plastic)) << "plastic work fell at t = " << row[0];
    last_plastic = row[2];
  }
  const auto& end = rows.back();
  EXPECT_GT(end[2], 0.5 * end[11]) << "the pull should be mostly plastic";
  const double internal = end[1] + end[2] + end[7] + end[13];
  EXPECT_NEAR(internal, end[11], 0.01 * end[11])
      << "internal + kinetic energy " << internal << " against external work " << end[11] << ", off by "
      << 100 * (internal / end[11] - 1) << " % (limit 1 %)";
}

INSTANTIATE_TEST_SUITE_P(Shells, ShellMetalPull,
                         ::testing::Values("shell_metal_pull_quads.k", "shell_metal_pull_triangles.k"),
                         [](const ::testing::TestParamInfo<const char*>& p) {
                           std::string n = p.param;
                           return n.substr(0, n.find('.'));
                         });

namespace {

// Steel plates of 1 m x 1 m, t thick: flexural rigidity and the first-mode
// frequency of the simply supported square.
constexpr double kPlateE = 210e9, kPlateRho = 7800.0;
double plate_rigidity(double nu, double t = 0.01) { return kPlateE * t * t * t / (12.0 * (1.0 - nu * nu)); }
double plate_omega(double nu, double t = 0.01) {
  return 2.0 * M_PI * M_PI * std::sqrt(plate_rigidity(nu, t) / (kPlateRho * t));
}

// Last row of node.out (one node): time, id, coordinates, displacements 5-7,
// velocities 8-10.
std::vector<double> last_node_row(const fs::path& out) {
  const auto rows = series_rows(out / "node.out");
  return rows.empty() ? std::vector<double>{} : rows.back();
}

}  // namespace

// Simply supported plates of quadrilaterals under uniform pressure, on square
// meshes and on meshes whose inner nodes are moved off the grid, and of
// triangles with alternating diagonals on square cells, also with their inner
// nodes moved: the settled centre deflection approaches plate theory as the
// mesh is refined and is within 3 % of it on the finer mesh (20 x 20 cells;
// 16 x 16 for the moved triangles, whose smaller heights take smaller steps).
struct PressedPlate {
  const char* mesh;
  int coarse, fine;  // cells along a side
};
class ShellPlateUnderPressure : public Verification, public ::testing::WithParamInterface<PressedPlate> {};

TEST_P(ShellPlateUnderPressure, SettlesAtPlateTheory) {
  const double theory = 0.00406 * 1000.0 / plate_rigidity(0.3, 0.02);
  double error[2] = {0.0, 0.0};
  const std::string mesh = GetParam().mesh;
  const std::string decks[2] = {"shell_plate_pressure_" + mesh + "_" + std::to_string(GetParam().coarse) + ".k",
                                "shell_plate_pressure_" + mesh + "_" + std::to_string(GetParam().fine) + ".k"};
  for (int m = 0; m < 2; ++m) {
    SCOPED_TRACE(decks[m]);
    fs::remove_all(out());
    fs::create_directories(out());
    const RunResult r = run(decks[m]);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const auto row = last_node_row(out());
    ASSERT_GT(row.size(), 10u);
    const double w = std::fabs(row[7]);
    EXPECT_LT(std::fabs(row[10]), 1e-3 * w / 0.01) << "the plate has not settled: centre velocity " << row[10];
    error[m] = w / theory - 1.0;
  }
  EXPECT_LE(std::fabs(error[1]), 0.03) << "finer mesh's centre deflection off plate theory by " << 100 * error[1]
                                       << " %";
  EXPECT_LT(std::fabs(error[1]), std::fabs(error[0]))
      << "no convergence: " << 100 * error[0] << " % on the coarser mesh, " << 100 * error[1] << " % on the finer";
}

INSTANTIATE_TEST_SUITE_P(Shells, ShellPlateUnderPressure,
                         ::testing::Values(PressedPlate{"quads", 10, 20}, PressedPlate{"quads_distorted", 10, 20},
                                           PressedPlate{"triangles", 10, 20},
                                           PressedPlate{"triangles_distorted", 8, 16}),
                         [](const ::testing::TestParamInfo<PressedPlate>& p) { return std::string(p.param.mesh); });

// Clamped plates (edges shared with a ring of rigid shells) and clamped
// strips (both ends shared with a column of rigid shells, long sides free,
// Poisson's ratio 0) under uniform pressure: the settled centre deflection
// approaches plate theory, 0.0012653 q a^4 / D, or the clamped beam,
// q L^4 / (384 D), converging with the mesh (the finer error at most the
// coarser one over the given ratio, 3 being second order) and is within the
// given bound of it on the finer mesh.
// A clamped edge closes the bending of the shells beside it as the mirror
// image of the shell in the edge would (no slope across the edge). In the
// strip this closure alone leaves the quadrilaterals 8 / N^2 deep (+8.00 % on
// 10, +2.00 % on 20 cells, as the difference scheme with the mirrored row
// does); the triangles with alternating diagonals come to +1.5, +2.0 and
// +1.0 % on 10, 20 and 40 cells. The 8 / N^2 is the closure's answer to a
// constant shear force at the clamp (the height growing as the cube of the
// distance from the edge), which puts a third of the shear on the first row
// of nodes; a closure that keeps the energy and the constant-moment patch
// next to the clamp can move it between the rows but not take it away.
// Beside a clamped edge the quadrilaterals bend along the edge and twist as
// the clamp's profile makes them (the height growing as the square of the
// distance from the edge), not as their mean plane does: on the plate this
// brings them from +12.1 % and +3.08 % (10 and 20 cells) to +10.66 % and
// +2.88 % (+0.75 % on 40). The triangles whose neighbours all fit a height
// to their patches take their edges' rotations from those fits (the mean of
// the two fits' slopes across each edge), beside the clamp on the clamp's
// plane with no slope across it; they come to +12.24 %, +2.975 % and
// +0.754 % (10, 20 and 40 cells), +2.66 % on 20 cells with Poisson's ratio 0
// (the rotations towards the nodes' mean normals gave +16.4 %, +4.22 % and
// +1.07 %, and +2.82 %).
struct ClampedPlate {
  const char* name;
  const char* stem;
  int coarse, fine;    // cells along the span
  double coefficient;  // of q L^4 / D at the centre
  double nu;
  double bound;  // on the finer mesh
  double ratio;  // coarser error over finer error at least
};
class ShellPlateClamped : public Verification, public ::testing::WithParamInterface<ClampedPlate> {};

TEST_P(ShellPlateClamped, SettlesAtPlateTheory) {
  const ClampedPlate& c = GetParam();
  const double theory = c.coefficient * 1000.0 / plate_rigidity(c.nu, 0.02);
  double error[2] = {0.0, 0.0};
  const std::string decks[2] = {std::string(c.stem) + "_" + std::to_string(c.coarse) + ".k",
                                std::string(c.stem) + "_" + std::to_string(c.fine) + ".k"};
  for (int m = 0; m < 2; ++m) {
    SCOPED_TRACE(decks[m]);
    fs::remove_all(out());
    fs::create_directories(out());
    const RunResult r = run(decks[m]);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const auto row = last_node_row(out());
    ASSERT_GT(row.size(), 10u);
    const double w = std::fabs(row[7]);
    EXPECT_LT(std::fabs(row[10]), 1e-3 * w / 0.01) << "the plate has not settled: centre velocity " << row[10];
    error[m] = w / theory - 1.0;
    // At rest under the load the elastic energy is half the load's work, the
    // bending forces being those of the curvature the strains take (within
    // the five digits of energy.out; 2e-3 off when they are not).
    const auto energy = series_rows(out() / "energy.out");
    ASSERT_FALSE(energy.empty());
    ASSERT_GT(energy.back().size(), 11u);
    const double elastic = energy.back()[kElastic], work = energy.back()[11];
    EXPECT_NEAR(elastic, 0.5 * work, 2e-4 * elastic) << "elastic energy " << elastic << " J against half the work "
                                                     << 0.5 * work << " J";
  }
  EXPECT_LE(std::fabs(error[1]), c.bound)
      << c.fine << " cells: centre deflection off the closed form by " << 100 * error[1] << " %";
  EXPECT_LE(c.ratio * std::fabs(error[1]), std::fabs(error[0]))
      << "not converging as expected: " << 100 * error[0] << " % on " << c.coarse << " cells, " << 100 * error[1]
      << " % on " << c.fine;
}

INSTANTIATE_TEST_SUITE_P(
    Shells, ShellPlateClamped,
    ::testing::Values(ClampedPlate{"quads", "shell_plate_clamped_quads", 10, 20, 0.0012653, 0.3, 0.03, 3.0},
                      ClampedPlate{"triangles", "shell_plate_clamped_triangles", 10, 20, 0.0012653, 0.3, 0.03, 3.0},
                      ClampedPlate{"strip_quads", "shell_strip_clamped_quads", 10, 20, 1.0 / 384.0, 0.0, 0.025, 3.0},
                      ClampedPlate{"strip_triangles", "shell_strip_clamped_triangles", 20, 40, 1.0 / 384.0, 0.0, 0.025,
                                   1.5}),
    [](const ::testing::TestParamInfo<ClampedPlate>& p) { return std::string(p.param.name); });

// The simply supported plate swinging in its first mode keeps the period of
// plate theory (20 x 20 quadrilaterals, or triangles with alternating
// diagonals).
class ShellPlateMode : public Verification, public ::testing::WithParamInterface<const char*> {};

TEST_P(ShellPlateMode, SwingsWithItsFirstPeriod) {
  const RunResult r = run(std::string("shell_plate_mode_") + GetParam() + "_20.k");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const double period = 2.0 * M_PI / plate_omega(0.3, 0.02);
  const auto rows = series_rows(out() / "node.out");
  const std::vector<double> crossings = zero_crossings(rows);
  ASSERT_FALSE(::testing::Test::HasFailure());
  ASSERT_GE(crossings.size(), 3u) << "the centre crossed its rest position " << crossings.size() << " times";
  const double measured = 2.0 * (crossings.back() - crossings.front()) / static_cast<double>(crossings.size() - 1);
  EXPECT_NEAR(measured, period, 0.03 * period) << "first period " << measured << " s against plate theory " << period
                                               << " s, off by " << 100 * (measured / period - 1) << " %";
  const auto energy = series_rows(out() / "energy.out");
  const EnergyDrift d = energy_drift(energy, 13);
  ASSERT_TRUE(d.error.empty()) << d.error;
  EXPECT_LE(d.worst, 0.005) << "kinetic + internal energy off the start value by " << 100 * d.worst << " %";
}

INSTANTIATE_TEST_SUITE_P(Shells, ShellPlateMode, ::testing::Values("quads", "triangles"),
                         [](const ::testing::TestParamInfo<const char*>& p) { return std::string(p.param); });

// The clamped plate (edges shared with a ring of rigid shells) set swinging
// in a shape near its first mode keeps the period of plate theory,
// 2 pi / (35.99 sqrt(D / (rho t))), within 3 % on 20 x 20 cells
// (quadrilaterals +1.7 %, triangles with alternating diagonals +2.5 %), and
// its kinetic and internal energy within 1 % (0.84 % and 0.93 %): the shells
// beside the clamp bend with the forces of the curvature they take.
class ShellPlateClampedMode : public Verification, public ::testing::WithParamInterface<const char*> {};

TEST_P(ShellPlateClampedMode, SwingsWithItsFirstPeriod) {
  const RunResult r = run(std::string("shell_plate_clamped_mode_") + GetParam() + "_20.k");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const double period = 2.0 * M_PI / (35.99 * std::sqrt(plate_rigidity(0.3, 0.02) / (kPlateRho * 0.02)));
  const auto rows = series_rows(out() / "node.out");
  const std::vector<double> crossings = zero_crossings(rows);
  ASSERT_FALSE(::testing::Test::HasFailure());
  ASSERT_GE(crossings.size(), 5u) << "the centre crossed its rest position " << crossings.size() << " times";
  const double measured = 2.0 * (crossings.back() - crossings.front()) / static_cast<double>(crossings.size() - 1);
  EXPECT_NEAR(measured, period, 0.03 * period) << "first period " << measured << " s against plate theory " << period
                                               << " s, off by " << 100 * (measured / period - 1) << " %";
  const auto energy = series_rows(out() / "energy.out");
  const EnergyDrift d = energy_drift(energy, 13);
  ASSERT_TRUE(d.error.empty()) << d.error;
  EXPECT_GT(d.peak_internal / d.e0, 0.9) << "the plate stored too little bending energy";
  EXPECT_LE(d.worst, 0.01) << "kinetic + internal energy off the start value by " << 100 * d.worst << " % at t = "
                           << d.worst_time << " s";
}

INSTANTIATE_TEST_SUITE_P(Shells, ShellPlateClampedMode, ::testing::Values("quads", "triangles"),
                         [](const ::testing::TestParamInfo<const char*>& p) { return std::string(p.param); });

// Opposite corner forces twist a square plate (6 x 6 cells) uniformly: the
// loaded corner moves P a^2 / (2 D (1 - nu)).
class ShellPlateTwist : public Verification, public ::testing::WithParamInterface<const char*> {};

TEST_P(ShellPlateTwist, CornerMovesAsPureTwist) {
  const RunResult r = run(std::string("shell_plate_twist_") + GetParam() + ".k");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const double nu = 0.3, theory = 100.0 / (2.0 * plate_rigidity(nu) * (1.0 - nu));
  const auto row = last_node_row(out());
  ASSERT_GT(row.size(), 10u);
  EXPECT_NEAR(row[7], theory, 0.03 * theory) << "corner deflection " << row[7] << " m against " << theory
                                             << " m, off by " << 100 * (row[7] / theory - 1) << " %";
}

INSTANTIATE_TEST_SUITE_P(Shells, ShellPlateTwist, ::testing::Values("quads", "triangles"),
                         [](const ::testing::TestParamInfo<const char*>& p) { return std::string(p.param); });

// Skewed quadrilaterals keep the highest modes of the mesh bounded at the
// full step of the shell step rule: parallelograms at 45 degrees (they grow at
// 1.3 times it) and rhombi at 30 degrees, whose highest mode lies below their
// height (they grew at the step of the height alone).
class ShellSkewedPlate : public Verification, public ::testing::WithParamInterface<const char*> {};

TEST_P(ShellSkewedPlate, StaysBoundedAtItsStableStep) {
  const RunResult r = run(GetParam());
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const auto rows = series_rows(out() / "energy.out");
  ASSERT_GE(rows.size(), 2000u) << "the run stopped early";
  double start = 0.0, largest = 0.0, at = 0.0;
  for (std::size_t n = 0; n < rows.size(); ++n) {
    ASSERT_GT(rows[n].size(), kKinetic);
    const double e = rows[n][kElastic] + rows[n][kKinetic];
    if (n == 0) start = e;
    if (e > largest) largest = e, at = rows[n][kTime];
  }
  ASSERT_GT(start, 0.0);
  // The kinetic energy of a row lags half a step, which for modes near the
  // step limit shows as an energy that swings by tens of per cent, not grows.
  EXPECT_LT(largest, 2.0 * start) << "elastic + kinetic energy grew from " << start << " J to " << largest
                                  << " J at t = " << at << " s";
}

INSTANTIATE_TEST_SUITE_P(Shells, ShellSkewedPlate,
                         ::testing::Values("shell_plate_skewed_quads.k", "shell_plate_rhombus_quads.k"),
                         [](const ::testing::TestParamInfo<const char*>& p) {
                           std::string n = p.param;
                           return n.substr(0, n.find('.'));
                         });

// Stiffness damping on shell plates: the mode loses energy at the rate of
// its damping ratio, and what it loses is booked as damping energy, as for
// solid elements.
class ShellPlateDamping : public Verification, public ::testing::WithParamInterface<const char*> {};

TEST_P(ShellPlateDamping, LosesTheEnergyItBooks) {
  const RunResult r = run(GetParam());
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const auto rows = series_rows(out() / "energy.out");
  ASSERT_GE(rows.size(), 100u);
  for (const auto& row : rows) ASSERT_GT(row.size(), 13u);
  auto motion = [&](std::size_t n) { return rows[n][kElastic] + rows[n][kKinetic]; };
  const double e0 = motion(0);
  double worst = 0.0;
  for (std::size_t n = 0; n < rows.size(); ++n)
    worst = std::max(worst, std::fabs(motion(n) + rows[n][13] - e0) / e0);
  EXPECT_LE(worst, 0.005) << "kinetic + elastic + damping energy off the start value by " << 100 * worst << " %";
  const std::size_t last = rows.size() - 2;
  const double t = rows[last][0], omega = plate_omega(0.0);
  const double zeta = 2.84e6 * omega / (2.0 * kPlateE);
  const double expected = 1.0 - std::exp(-2.0 * zeta * omega * t), lost = 1.0 - motion(last) / e0;
  EXPECT_GT(rows[last][13], 0.5 * expected * e0) << "damping energy " << rows[last][13] << " J";
  // The triangles' mode is stiffer than plate theory, so it loses more.
  EXPECT_GT(lost, 0.8 * expected) << "lost " << 100 * lost << " % of the energy, the damping ratio gives "
                                  << 100 * expected << " %";
  EXPECT_LT(lost, 1.5 * expected) << "lost " << 100 * lost << " % of the energy, the damping ratio gives "
                                  << 100 * expected << " %";
}

INSTANTIATE_TEST_SUITE_P(Shells, ShellPlateDamping,
                         ::testing::Values("shell_plate_damped_quads.k", "shell_plate_damped_triangles.k"),
                         [](const ::testing::TestParamInfo<const char*>& p) {
                           std::string n = p.param;
                           return n.substr(0, n.find('.'));
                         });
