// Contact through the binary: bodies that touch, the contact output, and the
// decks the contact set-up refuses.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/main/run_binary.h"
#include "tests/support/hertz_cap.h"

namespace fs = std::filesystem;

namespace {

const std::string kDecks = std::string(KORVANE_TEST_DECKS) + "/contact/";

std::string safe(std::string name) {
  for (char& ch : name)
    if (ch == '/') ch = '_';
  return name;
}

class ContactRun : public ::testing::Test {
 public:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = fs::temp_directory_path() / ("korvane_contact_" + std::to_string(getpid()) + "_" + safe(info->name()));
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "out");
  }
  void TearDown() override { fs::remove_all(dir_); }
  RunResult run(const std::string& deck) { return run_korvane("-i " + kDecks + deck + " -o out/", dir_.string()); }
  std::string file(const std::string& name) const { return read_file_text((dir_ / "out" / name).string()); }
  fs::path dir_;
};

// Columns (0-based) of part.out and contact.out rows.
constexpr size_t kPartId = 1, kPartVx = 12, kPartMx = 15, kPartKin = 6, kPartElastic = 9;
constexpr size_t kContactFx = 2, kContactElastic = 5, kContactPenetration = 14;

// Penalty stiffness of the first part pair of the run report's
// "[ CONTACT PAIR STIFFNESS ]" table (0 when there is none).
double report_pair_stiffness(const std::string& info) {
  const size_t at = info.find("[ CONTACT PAIR STIFFNESS ]");
  if (at == std::string::npos) return 0.0;
  std::istringstream in(info.substr(at));
  std::string line;
  for (int k = 0; k < 4 && std::getline(in, line); ++k) {
  }
  std::istringstream row(line);
  double id = 0, a = 0, b = 0, k = 0;
  row >> id >> a >> b >> k;
  return k;
}

// Velocity and momentum of a part.out row along the unit vector a.
double along(const std::vector<double>& row, size_t first, const double* a) {
  return row[first] * a[0] + row[first + 1] * a[1] + row[first + 2] * a[2];
}

// Bar 1 (0.0195 kg) at 10 m/s hits bar 2 at rest; both 100 mm long steel,
// Poisson ratio 0, so the bar wave speed is sqrt(E / rho). The same impact
// along the x axis and along a skew axis (the deck turned as a rigid body).
void check_bars(ContactRun& t, const std::string& deck, const double* axis) {
  const RunResult r = t.run(deck);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const double v = 10.0, m = 0.0195, L = 0.1, c = std::sqrt(210.0e9 / 7800.0), gap = 0.00005;
  const auto parts = text_series_rows(t.file("part.out"));
  ASSERT_FALSE(parts.empty());
  std::map<int, std::vector<double>> last;
  double worst_momentum = 0.0, worst_energy = 0.0;
  // Bar 2 starts at rest but for a spin the two bars share: its kinetic
  // energy at the start is the spin energy of each bar.
  double spin = 0.0;
  for (const auto& row : parts)
    if (static_cast<int>(row[kPartId]) == 2) {
      spin = row[kPartKin];
      break;
    }
  const double e0 = 0.5 * m * v * v + 2.0 * spin;
  std::map<double, double> energy_at;  // time -> kinetic + elastic of the bars
  for (const auto& row : parts) {
    ASSERT_GT(row.size(), kPartMx + 2);
    const int id = static_cast<int>(row[kPartId]);
    last[id] = row;
    if (id == 0) {
      for (int d = 0; d < 3; ++d)
        worst_momentum = std::max(worst_momentum, std::abs(row[kPartMx + d] - m * v * axis[d]));
      energy_at[row[0]] += row[kPartKin] + row[kPartElastic];
    }
  }
  const double v1 = std::hypot(last[1][kPartVx], last[1][kPartVx + 1], last[1][kPartVx + 2]);
  EXPECT_LT(v1, 0.05 * v) << deck << ": bar 1 ends at " << v1 << " m/s, not at rest";
  EXPECT_NEAR(along(last[2], kPartVx, axis), v, 0.05 * v)
      << deck << ": bar 2 ends at " << along(last[2], kPartVx, axis) << " m/s instead of " << v;
  EXPECT_LT(worst_momentum, 1e-4 * m * v) << deck << ": total momentum off by " << worst_momentum << " Ns";
  // Kinetic + elastic energy of the bars plus the stored contact energy of
  // contact.out stays at the start value.
  const auto rows = text_series_rows(t.file("contact.out"));
  ASSERT_FALSE(rows.empty());
  double first = -1.0, lastt = -1.0, peak = 0.0;
  for (const auto& row : rows) {
    ASSERT_GT(row.size(), kContactElastic);
    const double f = std::hypot(row[kContactFx], row[kContactFx + 1], row[kContactFx + 2]);
    peak = std::max(peak, f);
    if (f > 0.0) {
      if (first < 0.0) first = row[0];
      lastt = row[0];
    }
    auto it = energy_at.find(row[0]);
    if (it != energy_at.end())
      worst_energy = std::max(worst_energy, std::abs(it->second + row[kContactElastic] - e0) / e0);
  }
  ASSERT_GT(first, 0.0) << deck << ": no contact force in contact.out";
  // The penalty layer between the two ends (impedance rho c each) closes
  // and opens with the time rho c / (2 K): the contact lasts 2L/c and up to
  // twice that time longer.
  const double K = report_pair_stiffness(t.file("korvane.info"));
  ASSERT_GT(K, 0.0) << deck << ": no pair stiffness in the run report";
  const double expected = 2.0 * L / c, tau = 7800.0 * c / (2.0 * K);
  EXPECT_GE(lastt - first, 0.95 * expected)
      << deck << ": contact lasted " << lastt - first << " s, 2L/c is " << expected << " s";
  EXPECT_LE(lastt - first, 1.05 * expected + 2.0 * tau)
      << deck << ": contact lasted " << lastt - first << " s, 2L/c is " << expected << " s, the penalty layer's time "
      << tau << " s";
  EXPECT_NEAR(first, gap / v, 0.5 * gap / v) << deck << ": contact began at " << first << " s";
  EXPECT_LT(worst_energy, 0.03) << deck << ": kinetic + elastic + contact energy off the start value by "
                                << 100 * worst_energy << " %";
  // Bar 1 keeps its spin and nothing else; no work is lost to friction.
  EXPECT_NEAR(last[1][kPartKin], spin, 0.01 * e0) << deck << ": bar 1 ends with kinetic energy "
                                                   << last[1][kPartKin] << " J, its spin energy is " << spin << " J";
  EXPECT_LT(rows.back()[kContactElastic + 1], 1e-3 * e0)
      << deck << ": friction energy " << rows.back()[kContactElastic + 1] << " J between bars spinning together";
  // The interface force is the impact force rho c (v / 2) A; contact.out sums
  // the absolute components, whose norm is the force when all pairs push alike.
  const double f = 7800.0 * c * 0.5 * v * 0.005 * 0.005;
  EXPECT_NEAR(peak, f, 0.15 * f)
      << deck << ": peak contact force " << peak << " N against " << f << " N";
}

TEST_F(ContactRun, TwoBarsExchangeTheirVelocity) {
  const double x[3] = {1.0, 0.0, 0.0};
  check_bars(*this, "bars_impact.k", x);
}

TEST_F(ContactRun, TwoBarsInSingleSurfaceContactOfAllParts) {
  // ALL against ALL: every part is also in contact with itself; the bars'
  // own faces never touch each other, the impact is the same.
  const double x[3] = {1.0, 0.0, 0.0};
  check_bars(*this, "bars_all.k", x);
  const std::string info = file("korvane.info");
  EXPECT_NE(info.find("  Entity type 1               ALL\n  Entity ID 1                 0\n"
                      "  Entity type 2               ALL\n  Entity ID 2                 0\n"),
            std::string::npos)
      << info.substr(info.find("[ CONTACT DEFINITIONS ]"), 800);
}

TEST_F(ContactRun, TwoBarsWithFinerContactPointsOnOneBar) {
  // *CONTACT_ACCURACY gives bar 1 more contact points; the impact is the same.
  const double x[3] = {1.0, 0.0, 0.0};
  check_bars(*this, "bars_accuracy.k", x);
  EXPECT_NE(file("korvane.info").find("[ CONTACT ACCURACY ]\n\n  COMMAND ID                  5\n"
                                      "  TITLE                       finer\n  Accuracy level              3\n"
                                      "  Sharp edge accuracy         1\n  Number of faces             101\n"),
            std::string::npos);
}

TEST_F(ContactRun, TwoBarsExchangeTheirVelocityAlongASkewAxis) {
  const double a = 30.0 * M_PI / 180.0, b = 20.0 * M_PI / 180.0;
  const double axis[3] = {std::cos(a), std::sin(a) * std::cos(b), std::sin(a) * std::sin(b)};
  check_bars(*this, "bars_impact_rotated.k", axis);
}

TEST_F(ContactRun, TwoBarsSpinningTogetherExchangeTheirVelocity) {
  // The whole assembly turns as a rigid body about the bars' axis while the
  // bars strike; with friction on, the impact is the same, the spin stays.
  const double x[3] = {1.0, 0.0, 0.0};
  check_bars(*this, "bars_spin.k", x);
}

// Bar 1 of the bar impact (steel, Poisson ratio 0.3) at 10 m/s onto bar 2
// turned into a wall: a rigid part held still, or the same steel held at all
// its nodes. With the automatic penalty the pair with the rigid wall takes
// the bar's stiffness, so both walls give the same contact force at every
// step; the bar rebounds after 2 L / c at the impact force rho c v A, and
// the run report names the stiffness of each pair and where it comes from.
// Two rigid parts take the smaller of their values.
TEST_F(ContactRun, BarOnARigidOrAHeldSteelWallMeetsItsOwnImpedance) {
  const double v = 10.0, L = 0.1, c = std::sqrt(210.0e9 / 7800.0), A = 0.005 * 0.005;
  std::string bars = read_file_text(kDecks + "bars_impact.k");
  auto replace = [](std::string s, const std::string& from, const std::string& to) {
    const size_t at = s.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) s.replace(at, from.size(), to);
    return s;
  };
  bars = replace(bars, "1, 7800.0, 210.0e9, 0\n", "1, 7800.0, 210.0e9, 0.3\n");
  const std::string held =
      replace(bars, "*INITIAL_VELOCITY", "*BC_MOTION\n\"wall\"\n1\nP, 2, 7, 0, 0, 0, 0.0, 0.0\n*INITIAL_VELOCITY");
  const std::string rigid = replace(replace(held, "*PART\n2, 1", "*PART\n2, 2\n*MAT_RIGID\n2, 7800.0, 210.0e9, 0.3"),
                                    "P, 2, 7, 0,", "P, 2, 7, 7,");
  const std::string both_rigid = replace(rigid, "*PART\n1, 1", "*PART\n1, 2");
  struct Case {
    const char* name;
    const std::string& deck;
    const char* option;
    const char* line;
  } cases[] = {
      // The held wall's surface mass yields in the pair's step rule, the
      // rigid wall's does not: the pair against it takes twice the stiffness
      // at the same contact step.
      {"held", held, "", "           1           1           2           0.928E+13   0.725E-06  automatic: time step\n"},
      {"rigid", rigid, "", "           1           1           2           0.186E+14   0.725E-06  automatic: time step\n"},
      {"rigid_keyword", rigid, "--disable-new-parser",
       "           1           1           2           0.186E+14   0.725E-06  automatic: time step\n"},
      {"both_rigid", both_rigid, "",
       "           1           1           2           0.101E+14   0.000E+00  automatic: both rigid\n"},
  };
  std::map<std::string, std::vector<std::vector<double>>> series;
  std::map<std::string, double> stiffness;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const fs::path folder = dir_ / k.name;
    fs::create_directories(folder / "out");
    std::ofstream(folder / "deck.k") << k.deck;
    const RunResult r = run_korvane(std::string(k.option) + " -i deck.k -o out/", folder.string());
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const std::string info = read_file_text((folder / "out" / "korvane.info").string());
    EXPECT_NE(
        info.find(
            "[ CONTACT PAIR STIFFNESS ]\n\n  Contact ID   Part ID 1   Part ID 2   Penalty stiffness   Time step  Taken "
            "from\n" +
            std::string(k.line)),
        std::string::npos)
        << info;
    series[k.name] = text_series_rows(read_file_text((folder / "out" / "contact.out").string()));
    stiffness[k.name] = report_pair_stiffness(read_file_text((folder / "out" / "korvane.info").string()));
  }
  // On either wall the bar meets its own impedance rho c v A and stays 2L/c,
  // and up to twice the penalty layer's time rho c / K longer.
  const double impact = 7800.0 * c * v * A;
  for (const char* name : {"rigid", "held"}) {
    SCOPED_TRACE(name);
    double first = -1.0, last = -1.0, peak = 0.0;
    for (const auto& row : series[name]) {
      const double f = std::hypot(row[kContactFx], row[kContactFx + 1], row[kContactFx + 2]);
      peak = std::max(peak, f);
      if (f > 0.0) {
        if (first < 0.0) first = row[0];
        last = row[0];
      }
    }
    // The bar of Poisson's ratio 0.3, one element across, stays on the wall
    // some 7 % longer than 2 L / c (the force's zero crossings; the lateral
    // inertia and the dispersion of the row lengthen the unloading).
    const double tau = 7800.0 * c / stiffness[name];
    EXPECT_GE(last - first, 0.97 * 2.0 * L / c) << "the bar stays on the wall for " << last - first << " s";
    EXPECT_LE(last - first, 1.08 * 2.0 * L / c + 2.0 * tau)
        << "the bar stays on the wall for " << last - first << " s, the penalty layer's time " << tau << " s";
    EXPECT_NEAR(peak, impact, 0.15 * impact)
        << "peak contact force " << peak << " N against rho c v A = " << impact << " N";
  }
}

// An elastic steel cube (10 mm, 2 x 2 x 2 hexahedra) falls corner first at
// 1 m/s onto a rigid wall of 5 mm faces, its lowest corner landing on a
// vertex of the wall's faces, on one of their edges, on the diagonal that
// splits a face into its triangles, or inside a face; two-way and one-way
// contact, on the CPU and the GPU path. The corner is a node of the cube's
// faces, whose own points lie millimetres above it. In every step in which
// the corner is behind the wall's surface the contact pushes, its largest
// penetration is the same wherever it lands and on both paths, and it stays
// below the 10 um gap it closed.
TEST_F(ContactRun, ANodeLandingOnAVertexOrAnEdgeIsCaughtLikeOneOverAFace) {
  // The cube turned so that its diagonal (1, 1, 1) points up, node 1 lowest.
  const double a = 0.01, gap = 1e-5;
  const double d[3] = {1 / std::sqrt(3.0), 1 / std::sqrt(3.0), 1 / std::sqrt(3.0)};
  const double k[3] = {d[1], -d[0], 0.0};  // d x (0, 0, 1), then normalised
  const double kl = std::sqrt(k[0] * k[0] + k[1] * k[1]);
  const double u[3] = {k[0] / kl, k[1] / kl, 0.0}, c = d[2], sn = std::sqrt(1.0 - c * c);
  auto turn = [&](const double* v, double* out) {
    const double uv = u[0] * v[0] + u[1] * v[1] + u[2] * v[2];
    const double uxv[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
    for (int j = 0; j < 3; ++j) out[j] = v[j] * c + uxv[j] * sn + u[j] * uv * (1.0 - c);
  };
  auto cube = [&](double x0, double y0) {
    std::ostringstream o;
    o.precision(12);
    o << "*NODE\n";
    int id = 1;
    for (int z = 0; z <= 2; ++z)
      for (int y = 0; y <= 2; ++y)
        for (int x = 0; x <= 2; ++x) {
          const double v[3] = {x * a / 2, y * a / 2, z * a / 2};
          double w[3];
          turn(v, w);
          o << id++ << ", " << w[0] + x0 << ", " << w[1] + y0 << ", " << w[2] + gap << "\n";
        }
    o << "*ELEMENT_SOLID\n";
    int e = 1;
    auto n = [](int x, int y, int z) { return 1 + x + 3 * y + 9 * z; };
    for (int z = 0; z < 2; ++z)
      for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 2; ++x)
          o << e++ << ", 1, " << n(x, y, z) << ", " << n(x + 1, y, z) << ", " << n(x + 1, y + 1, z) << ", "
            << n(x, y + 1, z) << ", " << n(x, y, z + 1) << ", " << n(x + 1, y, z + 1) << ", " << n(x + 1, y + 1, z + 1)
            << ", " << n(x, y + 1, z + 1) << "\n";
    return o.str();
  };
  const std::string rest =
      "*COMPONENT_BOX\n\"wall\"\n2, 2, 4, 4, 1\n-0.01, -0.01, -0.005, 0.01, 0.01, 0.0\n"
      "*MAT_ELASTIC\n1, 7800.0, 210.0e9, 0.3\n*MAT_RIGID\n2, 7800.0, 210.0e9, 0.3\n"
      "*PART\n\"cube\"\n1, 1\n*PART\n\"wall\"\n2, 2\n*BC_MOTION\n\"wall\"\n1\nP, 2, 7, 7, 0, 0, 0.0, 0.0\n"
      "*INITIAL_VELOCITY\nP, 1, 0.0, 0.0, -1.0\n*OUTPUT_NODE\nN, 1\n"
      "*CONTACT\n\"corner on wall\"\n1, 0, 0\nP, 1, P, 2, 0.0, 0.0, 0.0, 0.0\n0, 0.0, 0, 0, 0.0, 0.0, 0.0\n"
      "0, 0, 0, 0.0, ONEWAY, 0, 0.0, 0\n*END\n";
  struct Landing {
    const char* name;
    double x, y;
  } landings[] = {{"vertex", 0.0, 0.0}, {"edge", 0.0022, 0.0}, {"diagonal", 0.0025, 0.0025}, {"face", 0.0013, 0.0031}};
  struct Path {
    const char* name;
    const char* option;
    const char* emulation;
  } paths[] = {{"cpu", "", nullptr}, {"gpu", "", "devices=1"}, {"keyword", "--disable-new-parser", nullptr}};
  for (const char* oneway : {"0", "1"}) {
    double reference = 0.0;
    for (const Landing& l : landings)
      for (const Path& path : paths) {
        if (path.option[0] != '\0' && std::string(l.name) != "vertex") continue;
        const std::string name = std::string(l.name) + "_" + path.name + "_" + oneway;
        SCOPED_TRACE(name);
        std::string deck = "*UNIT_SYSTEM\nSI\n*TIME\n3.0e-5, 0.6\n*OUTPUT\n1.0e-5, 1.0e-8, 0, 0\n" + cube(l.x, l.y) + rest;
        deck.replace(deck.find("ONEWAY"), 6, oneway);
        fs::create_directories(dir_ / name / "out");
        std::ofstream(dir_ / name / "deck.k") << deck;
        const RunResult r = run_korvane_path(std::string(path.option) + " -i deck.k -o out/", (dir_ / name).string(),
                                             path.emulation);
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        std::map<double, double> force;
        for (const auto& row : text_series_rows(read_file_text((dir_ / name / "out" / "contact.out").string())))
          force[row[0]] = std::hypot(row[kContactFx], row[kContactFx + 1], row[kContactFx + 2]);
        double deepest = 0.0;
        int behind = 0;
        for (const auto& row : text_series_rows(read_file_text((dir_ / name / "out" / "node.out").string()))) {
          const double z = row[4];
          if (z >= 0.0) continue;
          ++behind;
          deepest = std::max(deepest, -z);
          const auto f = force.find(row[0]);
          ASSERT_NE(f, force.end()) << "no contact.out row at t = " << row[0];
          EXPECT_GT(f->second, 0.0) << "the corner is " << -z << " m behind the wall with no contact force at t = "
                                    << row[0];
        }
        EXPECT_GT(behind, 20) << "the corner never reached the wall";
        // The pair's penalty from the contact step (softer than the cube's
        // bulk modulus over its element size that it had) lets the corner
        // in by about half the gap.
        EXPECT_LT(deepest, 0.6 * gap) << "the corner went " << deepest << " m into the wall";
        if (reference == 0.0) reference = deepest;
        EXPECT_NEAR(deepest, reference, 0.05 * reference)
            << "largest penetration " << deepest << " m against " << reference << " m on a vertex, CPU path";
      }
  }
}

// Hertz: an elastic steel sphere (R = 10 mm, 1 m/s) on a wall, a quarter of
// it with the symmetry planes x = 0 and y = 0. The cap next to the pole is
// meshed (1.2 x 1.2 x 1.5 mm, 6 x 6 x 5 hexahedra whose bottom lies on the
// sphere), a rigid lid on it carries the rest of the sphere's mass. With
// the automatic penalty the rigid wall is as stiff as the same wall of held
// steel (finer than the cap): the contact force series agree, and the peak
// force and the contact duration are Hertz's, F = 4/3 E* sqrt(R) d^1.5 and
// 2.94 d / v with d = (15 m v^2 / (16 E* sqrt(R)))^0.4 (the penalty layer
// adds its compliance to the duration). The energy balance holds and the
// ball leaves at its speed. The GPU path gives the rigid wall the CPU path's
// forces.
TEST_F(ContactRun, SphereOnARigidWallHitsAsHertzSays) {
  const double R = 0.01, E = 210.0e9, nu = 0.3, rho = 7800.0, v = 1.0, gap = 2e-6;
  const double W = 0.0012, D = 0.0015;
  const int n = 6, nz = 5;
  const double m = rho * 4.0 / 3.0 * M_PI * R * R * R, Es = E / (1.0 - nu * nu);
  const double depth = std::pow(15.0 * m * v * v / (16.0 * Es * std::sqrt(R)), 0.4);
  const double hertz_force = 4.0 / 3.0 * Es * std::sqrt(R) * std::pow(depth, 1.5), hertz_time = 2.9432 * depth / v;
  auto deck = [&](bool rigid_wall) {
    std::ostringstream o;
    o.precision(12);
    o << "*UNIT_SYSTEM\nSI\n*TIME\n7.0e-5, 0.6\n*OUTPUT\n1.0e-5, 5.0e-7, 0, 0\n*NODE\n";
    hertz_cap::write(o, R, W, D, n, nz, gap);
    const double cap = rho * (W * W * D - std::pow(W, 4) / (3.0 * R));
    o << "*COMPONENT_BOX\n\"wall\"\n2, 2, " << 2 * n << ", " << 2 * n << ", 2\n0.0, 0.0, -0.0003, " << 1.2 * W << ", "
      << 1.2 * W << ", 0.0\n*MAT_ELASTIC\n1, 7800.0, 210.0e9, 0.3\n"
      << (rigid_wall ? "*MAT_RIGID" : "*MAT_ELASTIC") << "\n2, 7800.0, 210.0e9, 0.3\n*MAT_RIGID\n3, 7800.0, 210.0e9, 0.3\n"
      << "*PART\n\"cap\"\n1, 1\n*PART\n\"wall\"\n2, 2\n*PART\n\"rest of the ball\"\n3, 3\n"
      << "*RIGID_BODY_INERTIA\n3, " << 0.25 * m - cap << ", 0.0, 0.0, 0.0, 0.0, 0.0, 0.0\n0.0, 0.0, 0.0, 0.0, 0.0, 0.0\n"
      << "*BC_SYMMETRY\n4, 0, 0, 0, 0.0\n*BC_MOTION\n\"wall\"\n1\nP, 2, 7, " << (rigid_wall ? 7 : 0)
      << ", 0, 0, 0.0, 0.0\n*INITIAL_VELOCITY\nP, 1, 0.0, 0.0, -1.0\n*INITIAL_VELOCITY\nP, 3, 0.0, 0.0, -1.0\n"
      << "*CONTACT\n\"ball on wall\"\n1, 0, 0\nP, 1, P, 2, 0.0, 0.0, 0.0, 0.0\n0, 0.0, 0, 0, 0.0, 0.0, 0.0\n"
      << "0, 0, 0, 0.0, 0, 0, 0.0, 0\n*END\n";
    return o.str();
  };
  struct Case {
    const char* name;
    bool rigid;
    const char* emulation;  // the GPU path's, or none for the CPU path
  } cases[] = {{"rigid", true, nullptr}, {"held", false, nullptr}, {"rigid_gpu", true, "devices=1;threads=1"}};
  std::map<std::string, std::vector<double>> force;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::create_directories(dir_ / c.name / "out");
    std::ofstream(dir_ / c.name / "deck.k") << deck(c.rigid);
    const RunResult r = run_korvane_path("-i deck.k -o out/", (dir_ / c.name).string(), c.emulation);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    double first = -1.0, last = -1.0, peak = 0.0;
    for (const auto& row : text_series_rows(read_file_text((dir_ / c.name / "out" / "contact.out").string()))) {
      const double f = 4.0 * std::abs(row[kContactFx + 2]);  // the whole sphere
      force[c.name].push_back(f);
      peak = std::max(peak, f);
      if (f > 0.0) {
        if (first < 0.0) first = row[0];
        last = row[0];
      }
    }
    EXPECT_NEAR(first, gap / v, 1e-6) << "contact began at " << first << " s";
    EXPECT_NEAR(peak, hertz_force, 0.05 * hertz_force) << "peak force " << peak << " N, Hertz " << hertz_force << " N";
    EXPECT_NEAR(last - first, hertz_time, 0.12 * hertz_time)
        << "contact lasted " << last - first << " s, Hertz " << hertz_time << " s";
    const auto energy = text_series_rows(read_file_text((dir_ / c.name / "out" / "energy.out").string()));
    ASSERT_FALSE(energy.empty());
    const double e0 = 0.125 * m * v * v;
    EXPECT_NEAR(energy.front().back(), e0, 1e-3 * e0);
    for (const auto& row : energy)
      EXPECT_NEAR(row.back(), e0, 0.02 * e0) << "energy balance at t = " << row[0];
    EXPECT_NEAR(energy.back().back(), e0, 0.01 * e0) << "energy balance at the end";
    // The rigid lid carries most of the ball.
    std::vector<double> lid;
    for (const auto& row : text_series_rows(read_file_text((dir_ / c.name / "out" / "part.out").string())))
      if (static_cast<int>(row[kPartId]) == 3) lid = row;
    ASSERT_FALSE(lid.empty());
    EXPECT_GT(lid[kPartVx + 2], 0.98 * v) << "the ball leaves at " << lid[kPartVx + 2] << " m/s";
  }
  for (const char* other : {"held", "rigid_gpu"}) {
    SCOPED_TRACE(other);
    ASSERT_EQ(force["rigid"].size(), force[other].size());
    for (size_t k = 0; k < force["rigid"].size(); ++k)
      EXPECT_NEAR(force["rigid"][k], force[other][k], 0.01 * hertz_force) << "row " << k;
  }
}

TEST_F(ContactRun, ShellStripDroppedEdgeFirstBouncesOffTheBlock) {
  // Only the contact points of the strip's free bottom edge see the block:
  // the strip stops at the block's top, bounces back, keeps its energy.
  const RunResult r = run("shell_edge_drop.k");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const double top = 0.01, thickness = 0.002, v = 5.0;
  double lowest = 1.0;
  std::vector<double> last;
  for (const auto& row : text_series_rows(file("node.out"))) {
    lowest = std::min(lowest, row[4]);
    last = row;
  }
  ASSERT_FALSE(last.empty());
  EXPECT_GT(lowest, top - 0.05 * thickness) << "the strip's edge went " << top - lowest << " m into the block";
  EXPECT_GT(last[10], 0.8 * v) << "the strip moves at " << last[10] << " m/s after the impact";
  const auto energy = text_series_rows(file("energy.out"));
  ASSERT_GE(energy.size(), 2u);
  const double e0 = energy.front().back();
  double worst = 0.0;
  for (const auto& row : energy) worst = std::max(worst, std::abs(row.back() - e0) / e0);
  // The stored contact energy during the strike is the penalty estimate;
  // once the strip has left, the balance is back at its start value.
  EXPECT_LT(worst, 0.05) << "energy balance off its start value " << e0 << " J by " << 100 * worst << " %";
  EXPECT_NEAR(energy.back().back(), e0, 0.005 * e0) << "energy balance after the bounce";
}

TEST_F(ContactRun, SheetStretchedAThousandfoldNoLongerCarriesTheBlock) {
  // The sheet's face carries the falling block while it is some 700 times
  // its first area (the block bounces) and is left out of the contact once
  // it is more than 1000 times its first area: at the second landing the
  // block falls through in free fall under 100 m/s^2, on both paths.
  const double g = 100.0, first_landing_end = 0.015, second_landing = 0.0195;
  for (const char* path : {"", "--gpu 0 "}) {
    const std::string label = *path ? "GPU path" : "CPU path";
    const RunResult r =
        run_korvane(std::string(path) + "-i " + kDecks + "stretched_sheet_pass.k -o out/", dir_.string());
    ASSERT_EQ(r.status, 0) << label << "\n" << r.out << r.err;
    double rebound = -1.0, t_a = -1.0, v_a = 0.0, worst = 0.0, t_last = 0.0;
    for (const auto& row : text_series_rows(file("part.out"))) {
      if (row[kPartId] != 2.0) continue;
      const double t = row[0], vz = row[kPartVx + 2];
      if (t < first_landing_end) rebound = std::max(rebound, vz);
      if (t < second_landing) continue;
      if (t_a < 0.0) t_a = t, v_a = vz;
      worst = std::max(worst, std::abs(vz - (v_a - g * (t - t_a))));
      t_last = t;
    }
    EXPECT_GT(rebound, 0.3) << label << ": the block does not bounce off the sheet at 700 times its area "
                            << "(largest upward speed " << rebound << " m/s)";
    ASSERT_GT(t_last - t_a, 0.008) << label << ": too few rows after the second landing";
    EXPECT_LT(worst, 0.01) << label << ": after the sheet passed 1000 times its area the block's speed is off "
                           << "free fall by " << worst << " m/s";
    double z = 1.0;
    for (const auto& row : text_series_rows(file("node.out")))
      if (row[1] == 11.0) z = row[4];
    EXPECT_LT(z, -0.005) << label << ": the block's bottom corner ends at z = " << z << " m, above the sheet's 0";
  }
}

TEST_F(ContactRun, FoldingShellChannelDoesNotPassThroughItself) {
  // The two legs of one shell part close on each other; single-surface
  // contact of that part stops their tips one shell thickness apart.
  const RunResult r = run("shell_channel.k");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const double thickness = 0.002;
  std::map<double, std::map<int, double>> z;  // time -> node -> z
  for (const auto& row : text_series_rows(file("node.out"))) z[row[0]][static_cast<int>(row[1])] = row[4];
  double gap = 1.0;
  for (const auto& [t, nodes] : z) {
    ASSERT_EQ(nodes.size(), 2u) << "t = " << t;
    gap = std::min(gap, nodes.at(68) - nodes.at(38));
  }
  EXPECT_GT(gap, 0.75 * thickness) << "the tips of the legs came " << gap << " m close";
  EXPECT_LT(gap, 1.05 * thickness) << "the legs never touched: closest " << gap << " m";
  const auto energy = text_series_rows(file("energy.out"));
  ASSERT_GE(energy.size(), 2u);
  const double e0 = energy.front().back();
  double worst = 0.0;
  for (const auto& row : energy) worst = std::max(worst, std::abs(row.back() - e0) / e0);
  EXPECT_LT(worst, 0.03) << "energy balance off its start value " << e0 << " J by " << 100 * worst << " %";
}

// Rows of the run report's "[ CONTACT PAIR STIFFNESS ]" table: contact id
// -> (stiffness, contact step).
std::map<int, std::pair<double, double>> report_pair_rows(const std::string& info) {
  std::map<int, std::pair<double, double>> rows;
  const size_t at = info.find("[ CONTACT PAIR STIFFNESS ]");
  if (at == std::string::npos) return rows;
  std::istringstream in(info.substr(at));
  std::string line;
  for (int k = 0; k < 3 && std::getline(in, line); ++k) {
  }
  while (std::getline(in, line) && !line.empty()) {
    std::istringstream row(line);
    double id = 0, a = 0, b = 0, k = 0, dt = 0;
    if (row >> id >> a >> b >> k >> dt) rows[static_cast<int>(id)] = {k, dt};
  }
  return rows;
}

TEST_F(ContactRun, ShellSelfContactIsAsStiffAsTheStepTheRunTakes) {
  // The crash tube of shells, struck by a rigid plate: the plate's contact on
  // the thin wall takes the run's step to a third of the shells' own, and the
  // tube's contact with itself is formed for that step (the walls of a fold,
  // pressed together at the crushing speed, are then held within a small
  // part of the wall): its contact step is the plate's, not a shorter one,
  // and its stiffness is that of the tube alone (formed from the shells'
  // step) raised by the square of the steps' ratio (omega dt held). The
  // same tube with its self contact alone keeps the shells' own value.
  const std::string deck = read_file_text(kDecks + "shell_tube_strike.k");
  ASSERT_FALSE(deck.empty());
  const size_t striker = deck.find("*CONTACT\n\"striker on tube\"");
  const size_t self = deck.find("*CONTACT\n\"tube on itself\"");
  ASSERT_NE(striker, std::string::npos);
  ASSERT_NE(self, std::string::npos);
  std::map<std::string, std::map<int, std::pair<double, double>>> table;
  for (const std::string variant : {"struck", "alone"}) {
    std::string text = deck;
    if (variant == "alone") text.erase(striker, self - striker);
    const fs::path path = dir_ / (variant + ".k");
    std::ofstream(path) << text;
    const RunResult r = run_korvane("m=4 -i " + path.string() + " -o " + variant + "/", dir_.string());
    ASSERT_EQ(r.status, 0) << variant << ": " << r.out << r.err;
    table[variant] = report_pair_rows(read_file_text((dir_ / variant / "korvane.info").string()));
  }
  ASSERT_EQ(table["struck"].size(), 2u) << "pairs of the struck tube";
  ASSERT_EQ(table["alone"].size(), 1u) << "pairs of the tube alone";
  const auto [k_plate, dt_plate] = table["struck"].at(1);
  const auto [k_self, dt_self] = table["struck"].at(2);
  const auto [k_alone, dt_alone] = table["alone"].at(2);
  EXPECT_GT(dt_alone, 2.0 * dt_plate) << "the plate's contact step " << dt_plate << " s against the tube's own "
                                      << dt_alone << " s";
  EXPECT_NEAR(dt_self, dt_plate, 0.005 * dt_plate) << "the self contact's step against the plate's";
  const double raised = k_alone * (dt_alone / dt_self) * (dt_alone / dt_self);
  EXPECT_NEAR(k_self, raised, 0.02 * raised) << "self-contact stiffness " << k_self << " Pa/m, the tube alone "
                                             << k_alone << " Pa/m";
}

TEST_F(ContactRun, ContactOnAWarpedFaceFollowsTheCurvedSurface) {
  // The contact force and the rebound of the cube lean like the normal of
  // the bilinear surface under it, (0.15, -0.15, 1), not like the flat
  // sub-triangle's (0.2, -0.2, 1). The cube rocks a little on the saddle
  // as it lands: the impulse over the impact leans like the normal at the
  // tangent point, each row of the impact within a tenth of it. (The cube
  // once started on the tangent plane, two corners of its face 5 um inside
  // the saddle: it was pushed out at 1.64 m/s with the lean of its first
  // push.)
  const RunResult r = run("warped_face.k");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  int rows = 0;
  const auto series = text_series_rows(file("contact.out"));
  double peak = 0.0, impulse[3] = {0.0, 0.0, 0.0};
  for (const auto& row : series) {
    peak = std::max(peak, row[kContactFx + 2]);
    for (int k = 0; k < 3; ++k) impulse[k] += row[kContactFx + k];
  }
  // The rows that carry the impact: the cube's last touch after it, of a
  // few per cent of the peak (its points lean by where on the face they
  // sit), is left out below 3 %.
  for (const auto& row : series) {
    const double fz = row[kContactFx + 2];
    if (!(fz > 0.03 * peak)) continue;
    ++rows;
    EXPECT_NEAR(row[kContactFx] / fz, 0.15, 0.015) << "force leans " << row[kContactFx] / fz << " at t = " << row[0];
    EXPECT_NEAR(row[kContactFx + 1] / fz, 0.15, 0.015) << "force leans " << row[kContactFx + 1] / fz;
  }
  EXPECT_GE(rows, 10) << "too few rows with contact";
  ASSERT_GT(impulse[2], 0.0);
  EXPECT_NEAR(impulse[0] / impulse[2], 0.15, 0.003) << "the impulse leans " << impulse[0] / impulse[2];
  EXPECT_NEAR(impulse[1] / impulse[2], 0.15, 0.003) << "the impulse leans " << impulse[1] / impulse[2];
  std::vector<double> cube;
  for (const auto& row : text_series_rows(file("part.out")))
    if (static_cast<int>(row[kPartId]) == 2) cube = row;
  ASSERT_FALSE(cube.empty());
  ASSERT_GT(cube[kPartVx + 2], 0.1) << "the cube did not bounce";
  const double speed = std::hypot(cube[kPartVx], cube[kPartVx + 1], cube[kPartVx + 2]);
  EXPECT_LE(speed, 0.2) << "the cube leaves at " << speed << " m/s, faster than it came";
  EXPECT_NEAR(cube[kPartVx] / cube[kPartVx + 2], 0.15, 0.005) << "rebound direction x";
  EXPECT_NEAR(cube[kPartVx + 1] / cube[kPartVx + 2], -0.15, 0.005) << "rebound direction y";
}

TEST_F(ContactRun, SearchCatchesABodyFasterThanABucketPerStep) {
  // Bar 1 at 2000 m/s, 5 mm from bar 2: at the elements' step it would move
  // 1.1 mm per step, more than a bucket of the search grid. The pair's
  // penalty holds the impact pressure of some 4e10 Pa, and the contact
  // takes the step down from the start: the bar moves a twentieth of an
  // element per step. Contact begins on arrival, the penetration stays a
  // part of an element, momentum is conserved.
  const RunResult r = run("bars_fast.k");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const double v = 2000.0, m = 0.0195, gap = 0.005, h = 0.005;
  const auto rows = text_series_rows(file("contact.out"));
  double first = -1.0, pene = 0.0;
  for (const auto& row : rows) {
    if (row[kContactFx] > 0.0 && first < 0.0) first = row[0];
    pene = std::max(pene, row[14]);
  }
  const auto dt = text_series_rows(file("dt.out"));
  ASSERT_FALSE(dt.empty());
  const double step = dt.front()[1];
  EXPECT_LT(v * step, 0.1 * h) << "the bar moves " << v * step << " m per step";
  EXPECT_NEAR(first, gap / v, 1.5 * step) << "contact began at " << first << " s, arrival at " << gap / v << " s";
  // Ten times the impact pressure over the element: the bars take up the
  // impact within about a sixth of an element.
  EXPECT_LT(pene, 0.2 * h) << "largest penetration " << pene << " m";
  double worst = 0.0;
  std::vector<double> bar2;
  for (const auto& row : text_series_rows(file("part.out"))) {
    if (static_cast<int>(row[kPartId]) == 0) worst = std::max(worst, std::abs(row[kPartMx] - m * v));
    if (static_cast<int>(row[kPartId]) == 2) bar2 = row;
  }
  EXPECT_LT(worst, 1e-4 * m * v) << "total momentum off by " << worst << " Ns";
  ASSERT_FALSE(bar2.empty());
  EXPECT_GT(bar2[kPartVx], 0.3 * v) << "bar 2 took up too little of the impact: " << bar2[kPartVx] << " m/s";
}

TEST_F(ContactRun, BodyCrossingAFaceWithinOneStepIsCaught) {
  // The slab of slab_fast.k would move 21.5 mm in its first step at its
  // element's step: from 5 mm in front of the 10 mm block to 16.5 mm past
  // the block's back face. The pair's penalty holds the ram pressure of the
  // 3000 m/s impact on the soft block, and the contact takes the step down
  // from the start: the slab moves no more than a fifth of the block's
  // element per step and is caught on arrival, momentum kept (the crushed
  // elements erode with theirs), and the block takes up momentum.
  const RunResult r = run("slab_fast.k");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const double v = 3000.0, m = 7.8, mb = 1.6e-3, gap = 0.005, h = 0.005;
  const auto dt = text_series_rows(file("dt.out"));
  ASSERT_GT(dt.size(), 1u);
  const double step = dt.front()[1];
  EXPECT_LT(v * step, 0.2 * h) << "the slab moves " << v * step << " m in its first step";
  double first = -1.0, peak = 0.0;
  for (const auto& row : text_series_rows(file("contact.out"))) {
    if (row[kContactFx] > 0.0 && first < 0.0) first = row[0];
    peak = std::max(peak, row[kContactFx]);
  }
  EXPECT_NEAR(first, gap / v, 3.0 * step) << "contact began at " << first << " s, arrival at " << gap / v << " s";
  EXPECT_GT(peak, 1e6) << "peak contact force " << peak << " N";
  double worst = 0.0, block = 0.0;
  for (const auto& row : text_series_rows(file("part.out"))) {
    if (static_cast<int>(row[kPartId]) == 0) worst = std::max(worst, std::abs(row[kPartMx] + row[kPartMx + 3] - m * v));
    if (static_cast<int>(row[kPartId]) == 2) block = row[kPartMx] + row[kPartMx + 3];
  }
  // The block's crushed front row erodes with its momentum: the books end
  // about 1.1e-5 of m v apart.
  EXPECT_LT(worst, 2e-5 * m * v) << "total momentum off by " << worst << " Ns";
  // The front row of the soft block is crushed at the ram pressure and
  // erodes with the momentum it took (in one step the block was kicked
  // whole): at least 40 % of its mass at the slab's speed.
  EXPECT_GT(block, 0.4 * mb * v) << "the block took up " << block << " Ns";
}

TEST_F(ContactRun, CornerSinkingBesideADentsWallIsNotTakenUpDeep) {
  // The turned block's corner digs into the soft plate; the corner points of
  // the block's side sink beside the edge of the dent's wall into the fold
  // under it. They are not taken up by the wall once they are deep (the
  // wall's band widens with the depth), which would push the block sideways
  // all at once: on both paths the penetration stays within a tenth of the
  // plate's 2.5 mm element and the energy books balance.
  const double h = 0.0025;
  for (const char* path : {"", "--gpu 0 "}) {
    const std::string label = *path ? "GPU path" : "CPU path";
    const RunResult r = run_korvane(std::string(path) + "-i " + kDecks + "turned_block_dent.k -o out/", dir_.string());
    ASSERT_EQ(r.status, 0) << label << "\n" << r.out << r.err;
    double deepest = 0.0, at = 0.0;
    for (const auto& row : text_series_rows(file("contact.out")))
      if (row[kContactPenetration] > deepest) deepest = row[kContactPenetration], at = row[0];
    EXPECT_GT(deepest, 0.0) << label << ": no penetration in contact.out";
    EXPECT_LT(deepest, 0.1 * h) << label << ": penetration " << deepest << " m at " << at << " s, "
                                << 100 * deepest / h << " % of the plate's element";
    const auto energy = text_series_rows(file("energy.out"));
    ASSERT_GT(energy.size(), 2u) << label;
    const double e0 = energy.front().back();
    double worst = 0.0;
    for (const auto& row : energy) worst = std::max(worst, std::abs(row.back() - e0) / e0);
    EXPECT_LT(worst, 0.01) << label << ": energy balance off by " << 100 * worst << " %";
  }
}

TEST_F(ContactRun, PressedBlockContactForceIsTheSupportReaction) {
  // Quasi-static press: the top face of the upper block is driven down, the
  // bottom face of the lower block is held. The contact force, the support
  // reaction and the reaction at the driven face agree, and the two reactions
  // are opposite.
  const RunResult r = run("block_press.k");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const auto contact = text_series_rows(file("contact.out"));
  const auto presc = text_series_rows(file("prescribed.out"));
  ASSERT_FALSE(contact.empty());
  ASSERT_GE(presc.size(), 2u);
  const std::vector<double>& c = contact.back();
  std::vector<double> support, driven;
  for (const auto& row : presc) {
    ASSERT_GT(row.size(), 8u);
    if (row[0] != c[0]) continue;
    (row[1] == 1 ? support : driven) = row;
  }
  ASSERT_FALSE(support.empty() || driven.empty()) << "no prescribed.out rows at t = " << c[0];
  const double fz = c[kContactFx + 2];
  ASSERT_GT(fz, 1000.0) << "contact force " << fz << " N: the blocks were hardly pressed";
  EXPECT_NEAR(support[8], fz, 0.01 * fz) << "support reaction " << support[8] << " N against contact force " << fz;
  EXPECT_NEAR(-driven[8], fz, 0.01 * fz) << "reaction at the driven face " << driven[8] << " N against " << fz;
  EXPECT_LT(support[8] * driven[8], 0.0) << "the two reactions are not opposite";
  EXPECT_LT(c[kContactFx], 1e-4 * fz) << "sideways contact force " << c[kContactFx] << " N";
  // The contact force output of the lower block's faces: the force on that
  // block, down, balanced by the support.
  const auto faces = text_series_rows(file("contact_force.out"));
  ASSERT_FALSE(faces.empty());
  const std::vector<double>& o = faces.back();
  ASSERT_EQ(o.size(), 11u);
  EXPECT_EQ(o[0], c[0]);
  EXPECT_NEAR(-o[4], support[8], 0.01 * fz) << "contact_force.out normal force " << o[4] << " N against support "
                                           << support[8] << " N";
  EXPECT_NEAR(o[10], 9.0e-4, 1e-6) << "area of the lower block's outer faces";
  EXPECT_NE(file("contact_force.out").find("#%lower block (1)"), std::string::npos);
  EXPECT_NE(file("korvane.info").find("[ CONTACT FORCE OUTPUT ]\n\n  COMMAND ID                  1\n"
                                      "  TITLE                       lower block\n  Number of faces             36\n"),
            std::string::npos);
  // The contact pressure of a face of the lower block's top, in sensor.out:
  // the four faces under the block carry the force alike, so each shows the
  // contact force over the 10 x 10 mm contact area.
  std::vector<double> sensor;
  for (const auto& row : text_series_rows(file("sensor.out")))
    if (row.size() > 12 && row[0] == c[0]) sensor = row;
  ASSERT_FALSE(sensor.empty()) << "no sensor.out row at t = " << c[0];
  const double pressure = fz / 1.0e-4;
  EXPECT_NEAR(sensor[11], pressure, 0.02 * pressure)
      << "contact pressure " << sensor[11] << " Pa against F/A = " << pressure << " Pa";
}

TEST_F(ContactRun, NodalImpulseOfAUniformFaceLoadIsPressureTimesTime) {
  // node.out's impulse column: the loads gathered at the nodes divided by
  // the node areas, summed over the series. Node 14, the middle of the
  // loaded face, has only top faces around it and gathers p per unit time;
  // corner 10 shares its area with two side faces (top share 5/9).
  const RunResult r = run("impulse_plate.k");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  std::map<int, std::vector<std::vector<double>>> node;
  for (const auto& row : text_series_rows(file("node.out"))) node[static_cast<int>(row[1])].push_back(row);
  ASSERT_GE(node[14].size(), 4u);
  const double p = 1.0e6;
  const auto& a = node[14][node[14].size() / 3];
  const auto& b = node[14].back();
  ASSERT_GT(b[0] - a[0], 1.0e-5);
  const double rate = (b[17] - a[17]) / (b[0] - a[0]);
  EXPECT_NEAR(rate, p, 0.01 * p) << "impulse of the middle node grows at " << rate << " Pa, the pressure is " << p;
  EXPECT_NEAR(b[17], p * b[0], 0.05 * p * b[0]) << "impulse " << b[17] << " Pa s at t = " << b[0];
  const double corner = node[10].back()[17];
  EXPECT_NEAR(corner / b[17], 5.0 / 9.0, 0.01) << "corner impulse " << corner << " against the middle " << b[17];
}

TEST_F(ContactRun, InitialContactGivesTheFirstStepItsStickVectors) {
  // Every touching point starts with its master and a stick vector of
  // 1 micrometre, as deep as the overlap: the first step's friction force
  // is the tangential stiffness (0.1 of the normal) over the normal force.
  // The same deck without the lines has no friction at its first step; a
  // line naming a node the model lacks stops the run.
  const std::string text = read_file_text(kDecks + "initial_contact.k");
  auto first_row = [&](const std::string& deck) {
    std::ofstream(dir_ / "deck.k") << deck;
    const RunResult r = run_korvane("-i deck.k -o out/", dir_.string());
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    const auto rows = text_series_rows(file("contact.out"));
    return rows.empty() ? std::vector<double>{} : rows.front();
  };
  const std::vector<double> with = first_row(text);
  ASSERT_GT(with.size(), kContactFx + 2);
  const double fz = with[kContactFx + 2];
  ASSERT_GT(fz, 100.0) << "the blocks did not touch at the first step";
  EXPECT_NEAR(with[kContactFx] / fz, 0.1, 0.001) << "friction " << with[kContactFx] << " N over normal " << fz << " N";
  const size_t lines = text.find("\n*INITIAL_CONTACT\n");
  ASSERT_NE(lines, std::string::npos);
  const std::vector<double> without = first_row(text.substr(0, lines + 1) + "*END\n");
  ASSERT_GT(without.size(), kContactFx + 2);
  EXPECT_LT(without[kContactFx], 1e-9 * fz) << "friction at the first step without *INITIAL_CONTACT";
  std::string bad = text;
  bad.replace(bad.find("1, 12, 11, 9, 8, 5, 7"), 21, "1, 12, 11, 9, 999999, 5, 7");
  std::ofstream(dir_ / "bad.k") << bad;
  const RunResult r = run_korvane("-i bad.k -o out/", dir_.string());
  EXPECT_NE(r.status, 0) << "a line naming node 999999 ran";
  EXPECT_NE((r.out + r.err).find("Invalid node ID"), std::string::npos) << r.out << r.err;
  EXPECT_NE((r.out + r.err).find("INITIAL_CONTACT"), std::string::npos) << r.out << r.err;
}

TEST_F(ContactRun, WearDeckMovesWornNodesIntoThePlate) {
  const RunResult r = run("block_wear.k");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const std::string deck = file("_contact_wear.k");
  ASSERT_EQ(deck.rfind("*PARAMETER\n%wear_sf = 1.0\n*INITIAL_DISPLACEMENT\nN, ", 0), 0u) << deck.substr(0, 200);
  ASSERT_GE(deck.size(), 5u);
  EXPECT_EQ(deck.substr(deck.size() - 5), "*END\n");
  // Every worn node is on the plate's top face (node ids 40 to 78) and moves
  // down by no more than the wear rate times the run time.
  size_t rows = 0;
  for (size_t p = deck.find("\nN, "); p != std::string::npos; p = deck.find("\nN, ", p + 1)) {
    const std::string line = deck.substr(p + 1, deck.find('\n', p + 1) - p - 1);
    const int id = std::atoi(line.c_str() + 3);
    EXPECT_TRUE(id >= 40 && id <= 78) << line;
    const size_t z = line.rfind(", [");
    const double dz = std::strtod(line.c_str() + z + 3, nullptr);
    EXPECT_LT(dz, 0.0) << line;
    EXPECT_GT(dz, -1.0e-3) << line;
    ++rows;
  }
  EXPECT_GE(rows, 6u);
}

TEST_F(ContactRun, SlidingBlockDeceleratesAtMuG) {
  // Gravity 1000 m/s^2 presses the block on the plate; friction 0.3.
  const RunResult r = run("block_slide.k");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  std::vector<std::vector<double>> block;
  for (const auto& row : text_series_rows(file("part.out")))
    if (row.size() > kPartVx && static_cast<int>(row[kPartId]) == 2) block.push_back(row);
  ASSERT_GE(block.size(), 5u);
  // From the first row past the settling of the first steps to the end.
  const auto& a = block[1];
  const auto& b = block.back();
  const double decel = (a[kPartVx] - b[kPartVx]) / (b[0] - a[0]);
  const double expected = 0.3 * 1000.0;
  EXPECT_NEAR(decel, expected, 0.05 * expected) << "block decelerates at " << decel << " m/s^2, mu g is " << expected;
  EXPECT_GT(b[kPartVx], 0.0) << "block stopped: the check needs it sliding";
  const auto contact = text_series_rows(file("contact.out"));
  ASSERT_FALSE(contact.empty());
  EXPECT_GT(contact.back()[6], 0.0) << "no friction energy in contact.out";
  // The friction work enters the energy sums: the balance of energy.out (its
  // last column) stays at its start value while the block slows down.
  const auto energy = text_series_rows(file("energy.out"));
  ASSERT_GE(energy.size(), 2u);
  const double e0 = energy.front().back();
  ASSERT_GT(e0, 0.0);
  double worst = 0.0;
  for (const auto& row : energy) worst = std::max(worst, std::abs(row.back() - e0) / e0);
  EXPECT_LT(worst, 0.01) << "energy balance off its start value " << e0 << " J by " << 100 * worst << " %";
}

TEST_F(ContactRun, SlidingBlockStopsAfterVSquaredOverTwoMuG) {
  // 2 m/s, friction 0.3, gravity 1000 m/s^2: the block stops after
  // v^2 / (2 mu g) at t = v / (mu g); the friction work is the kinetic energy
  // it lost, and the balance of energy.out holds.
  const RunResult r = run("block_slide_stop.k");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const double v = 2.0, mu = 0.3, g = 1000.0, m = 7800.0 * 0.01 * 0.01 * 0.005;
  constexpr size_t kCgx = 21;
  std::vector<std::vector<double>> block;
  for (const auto& row : text_series_rows(file("part.out")))
    if (row.size() > kCgx && static_cast<int>(row[kPartId]) == 2) block.push_back(row);
  ASSERT_GE(block.size(), 30u);
  const double distance = v * v / (2.0 * mu * g), stop = v / (mu * g);
  const double travel = block.back()[kCgx] - block.front()[kCgx];
  EXPECT_NEAR(travel, distance, 0.03 * distance) << "block slid " << travel << " m, v^2/(2 mu g) is " << distance;
  double stopped = -1.0;
  for (const auto& row : block)
    if (std::abs(row[kPartVx]) < 0.01 * v) {
      stopped = row[0];
      break;
    }
  EXPECT_NEAR(stopped, stop, 0.05 * stop) << "block stopped at " << stopped << " s, v/(mu g) is " << stop;
  EXPECT_LT(std::abs(block.back()[kPartVx]), 0.01 * v) << "block still moves at " << block.back()[kPartVx] << " m/s";
  // Friction work (contact.out and energy.out) against the kinetic energy lost.
  const double lost = 0.5 * m * v * v - block.back()[kPartKin];
  const auto contact = text_series_rows(file("contact.out"));
  ASSERT_FALSE(contact.empty());
  EXPECT_NEAR(contact.back()[6], lost, 0.01 * lost) << "friction energy " << contact.back()[6] << " J, kinetic energy lost "
                                                     << lost << " J";
  const auto energy = text_series_rows(file("energy.out"));
  ASSERT_GE(energy.size(), 30u);
  constexpr size_t kEnergyFriction = 15;
  EXPECT_NEAR(energy.back()[kEnergyFriction], lost, 0.01 * lost)
      << "energy.out friction column " << energy.back()[kEnergyFriction] << " J";
  const double e0 = energy.front().back();
  EXPECT_NEAR(e0, 0.5 * m * v * v, 1e-6 * e0);
  double worst = 0.0;
  for (const auto& row : energy) worst = std::max(worst, std::abs(row.back() - e0) / e0);
  EXPECT_LT(worst, 0.01) << "energy balance off its start value " << e0 << " J by " << 100 * worst << " %";
}

TEST_F(ContactRun, BlockDroppedWhileSlidingKeepsItsEnergyBooks) {
  // Friction takes tangential speed from the block during the impact. Its
  // stick spring is loaded while the normal force rises and given up as the
  // force falls; the friction column holds what the block's sliding lost,
  // and no energy leaves the balance of energy.out.
  const RunResult r = run("block_drop_slide.k");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const double m = 7800.0 * 0.01 * 0.01 * 0.005, g = 1000.0, h = 0.002, vx0 = 1.0;
  const double brought = 0.5 * m * vx0 * vx0 + m * g * h;
  std::vector<std::vector<double>> block;
  for (const auto& row : text_series_rows(file("part.out")))
    if (row.size() > kPartVx + 2 && static_cast<int>(row[kPartId]) == 2) block.push_back(row);
  ASSERT_GE(block.size(), 30u);
  const double vx1 = block.back()[kPartVx];
  ASSERT_LT(vx1, 0.9 * vx0) << "friction took no sliding speed";
  ASSERT_GT(block.back()[kPartVx + 2], 0.0) << "block did not bounce";
  const double lost = 0.5 * m * (vx0 * vx0 - vx1 * vx1);
  const auto contact = text_series_rows(file("contact.out"));
  ASSERT_FALSE(contact.empty());
  EXPECT_NEAR(contact.back()[6], lost, 0.03 * lost)
      << "friction energy " << contact.back()[6] << " J, sliding kinetic energy lost " << lost << " J";
  const auto energy = text_series_rows(file("energy.out"));
  ASSERT_GE(energy.size(), 30u);
  const double e0 = energy.front().back();
  double worst = 0.0, when = 0.0;
  for (const auto& row : energy)
    if (std::abs(row.back() - e0) > worst) worst = std::abs(row.back() - e0), when = row[0];
  EXPECT_LT(worst, 0.005 * brought) << "energy balance off its start value by " << worst << " J at " << when
                                    << " s; the impact brings " << brought << " J";
}

TEST_F(ContactRun, StiffImpactWithFrictionKeepsTheBalanceOfTheFrictionlessOne) {
  // The same drop with the automatic penalty stiffness: the impact takes a
  // few steps and the points leave contact with their stick springs still
  // stretched. The balance of energy.out ends where the frictionless drop's
  // ends: friction books all the energy the springs held.
  const std::string text = read_file_text(kDecks + "block_drop_slide.k");
  const std::string line = "P, 1, P, 2, 0.3, 1.0e12, 0.0, 0.0";
  ASSERT_NE(text.find(line), std::string::npos);
  double drift[2] = {}, friction[2] = {};
  const char* mu[2] = {"0.0", "0.3"};
  for (int k = 0; k < 2; ++k) {
    std::string deck = text;
    deck.replace(deck.find(line), line.size(), std::string("P, 1, P, 2, ") + mu[k] + ", 0.0, 0.0, 0.0");
    const std::string name = std::string("drop_") + (k == 0 ? "smooth" : "rough");
    std::ofstream(dir_ / (name + ".k")) << deck;
    fs::create_directories(dir_ / name);
    const RunResult r = run_korvane("-i " + name + ".k -o " + name + "/", dir_.string());
    ASSERT_EQ(r.status, 0) << name << ": " << r.out << r.err;
    const auto energy = text_series_rows(read_file_text((dir_ / name / "energy.out").string()));
    ASSERT_GE(energy.size(), 30u) << name;
    drift[k] = energy.back().back() - energy.front().back();
    friction[k] = energy.back()[15];
  }
  const double brought = 0.5 * 0.0039 * 1.0 + 0.0039 * 1000.0 * 0.002;
  EXPECT_EQ(friction[0], 0.0);
  EXPECT_GT(friction[1], 0.05 * brought) << "friction work " << friction[1] << " J";
  // Within 0.6 % of what the drop brought: with the automatic stiffness of
  // the contact step the drop with friction ends 0.5 % of it below the
  // frictionless one (0.1 % below and 0.4 % above what entered).
  EXPECT_NEAR(drift[1], drift[0], 0.006 * brought)
      << "balance moved by " << drift[1] << " J with friction, by " << drift[0] << " J without";
}

TEST_F(ContactRun, BarStrikesTheFaceThatErosionExposed) {
  // The layer on bar 2 erodes in the first step; bar 1 then meets the face
  // of bar 2 under it, and the bars exchange their velocity as in a plain
  // impact.
  const RunResult r = run("bars_eroded_layer.k");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const auto eroded = text_series_rows(file("eroded_elements.info"));
  ASSERT_EQ(eroded.size(), 1u) << file("eroded_elements.info");
  EXPECT_EQ(static_cast<int>(eroded[0][0]), 21);
  EXPECT_EQ(static_cast<int>(eroded[0][1]), 3);
  EXPECT_LT(eroded[0][2], 1e-6) << "layer eroded at " << eroded[0][2] << " s";
  const double v = 10.0, m = 0.0195, L = 0.1, c = std::sqrt(210.0e9 / 7800.0), reach = 0.00055, interval = 2e-6;
  double first = -1.0, last = -1.0;
  for (const auto& row : text_series_rows(file("contact.out"))) {
    ASSERT_GT(row.size(), kContactFx + 2);
    if (std::hypot(row[kContactFx], row[kContactFx + 1], row[kContactFx + 2]) == 0.0) continue;
    if (first < 0.0) first = row[0];
    last = row[0];
  }
  ASSERT_GT(first, 0.0) << "no contact force: bar 1 went through the exposed face";
  EXPECT_GE(first, reach / v) << "contact began at " << first << " s, before the exposed face was reached";
  EXPECT_LE(first, reach / v + 2.0 * interval) << "contact began at " << first << " s, the face is reached at "
                                               << reach / v << " s";
  // 2L/c, and up to twice the penalty layer's time rho c / (2 K) longer.
  const double K = report_pair_stiffness(file("korvane.info"));
  ASSERT_GT(K, 0.0) << "no pair stiffness in the run report";
  const double tau = 7800.0 * c / (2.0 * K);
  EXPECT_GE(last - first, 0.9 * 2.0 * L / c) << "contact lasted " << last - first << " s";
  EXPECT_LE(last - first, 1.1 * 2.0 * L / c + 2.0 * tau)
      << "contact lasted " << last - first << " s, the penalty layer's time " << tau << " s";
  std::map<int, std::vector<double>> end;
  for (const auto& row : text_series_rows(file("part.out"))) end[static_cast<int>(row[kPartId])] = row;
  ASSERT_EQ(end.count(1) + end.count(2) + end.count(0), 3u);
  EXPECT_LT(std::abs(end[1][kPartVx]), 0.05 * v) << "bar 1 ends at " << end[1][kPartVx] << " m/s";
  EXPECT_NEAR(end[2][kPartVx], v, 0.05 * v) << "bar 2 ends at " << end[2][kPartVx] << " m/s";
  // The layer's mass stays on the nodes it shared with bar 2: its momentum is
  // that of the eroded mass.
  const double momentum = end[0][kPartMx] + end[0][kPartMx + 3];
  EXPECT_NEAR(momentum, m * v, 1e-4 * m * v) << "total momentum " << momentum << " Ns";
}

TEST_F(ContactRun, RelaxationPushesPenetratingNodesOutAndWritesTheirDeck) {
  // The upper block starts 0.02 mm inside the lower one. Its bottom nodes
  // (ids 28 to 36) move up; the deck lists them as *RELOCATE_NODE rows. The
  // output folder is a path longer than 160 characters: the deck is still
  // written whole, inside it.
  const std::string deep = "out/" + std::string(90, 'a') + "/" + std::string(90, 'b');
  fs::create_directories(dir_ / deep);
  const RunResult r = run_korvane("-i " + kDecks + "relaxation.k -o " + deep + "/", dir_.string());
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const std::string deck = read_file_text((dir_ / deep / "_node_contact_project_7.k").string());
  ASSERT_EQ(deck.rfind("*RELOCATE_NODE\n", 0), 0u) << "no relocation deck in the output folder: " << deck;
  EXPECT_EQ(deck.substr(deck.size() - 5), "*END\n");
  int bottom = 0;
  std::istringstream in(deck);
  std::string line;
  std::getline(in, line);
  while (std::getline(in, line) && line != "*END") {
    ASSERT_EQ(line.size(), 46u) << "row not in (i10,a2,e10.3,a2,e10.3,a2,e10.3): " << line;
    const int id = std::atoi(line.substr(0, 10).c_str());
    const double dz = std::strtod(line.substr(36).c_str(), nullptr);
    EXPECT_GT(id, 27) << "a node of the lower block moved: " << line;
    if (id >= 28 && id <= 36) {
      ++bottom;
      EXPECT_GT(dz, 0.0) << line;
      EXPECT_LT(dz, 2.0e-5) << line;
    }
  }
  EXPECT_EQ(bottom, 9) << deck;
}

TEST_F(ContactRun, ContactOutHeaderAndEcho) {
  const RunResult r = run("bars_impact.k");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const std::string out = file("contact.out");
  EXPECT_NE(out.find("#--------------------------------------------------------------|--------|\n"
                     "#                            title                             |   id   |\n"
                     "#--------------------------------------------------------------|--------|\n#%bar ends (1)   "),
            std::string::npos)
      << out.substr(0, 600);
  const std::string info = file("korvane.info");
  EXPECT_NE(info.find("[ CONTACT DEFINITIONS ]"), std::string::npos);
  EXPECT_NE(info.find("  CONTACT ID                  1"), std::string::npos) << info;
  EXPECT_NE(info.find("[ AUTOMATIC CONTACT STIFFNESS ]\n\n  Part ID   Penalty stiffness  \n        1          "),
            std::string::npos);
}

TEST_F(ContactRun, BadDecksStopWithTheirMessage) {
  struct Case {
    const char* deck;
    const char* text;
  };
  const Case cases[] = {
      {"bad_duplicate_id.k", "Multiply defined contact ID"},
      {"bad_entity_type.k", "Missing contact command ID or missing entity type"},
      {"bad_part_set.k", "Part set does not exist"},
      {"bad_no_units.k", "Unit system is required for an automatic contact stiffness calculation"},
      {"bad_element_free.k", "Element-free components move only with a rigid part that has nodes"},
      {"bad_element_free_part.k", "Element-free component parts with elements must be rigid"},
      {"bad_element_free_radius.k", "Radius of an element-free component must be positive"},
  };
  for (const Case& c : cases) {
    const RunResult r = run(c.deck);
    EXPECT_NE(r.status, 0) << c.deck << " ran to the end";
    EXPECT_NE((r.out + r.err).find(c.text), std::string::npos) << c.deck << ": " << r.out << r.err;
  }
}

// Contact impulse and angular impulse on element-free component k, from the
// run report's closing lines; empty when the line is missing.
std::vector<double> component_impulse(const std::string& info, int k) {
  const std::string key = "Element-free component " + std::to_string(k) + ": contact impulse";
  const size_t at = info.find(key);
  if (at == std::string::npos) return {};
  std::string line = info.substr(at + key.size(), info.find('\n', at) - at - key.size());
  const size_t words = line.find("angular impulse");
  if (words != std::string::npos) line.replace(words, 15, 15, ' ');
  std::replace(line.begin(), line.end(), ',', ' ');
  std::istringstream in(line);
  std::vector<double> v;
  for (double x; in >> x;) v.push_back(x);
  return v;
}

// First and last part.out rows of part 1, the falling block.
struct BlockRun {
  std::vector<double> first, last, impulse;
  double worst_energy = 0.0;  // largest |kinetic + elastic - start| / start after the bounce
};

BlockRun block_run(ContactRun& t, const std::string& deck) {
  BlockRun b;
  const RunResult r = t.run(deck);
  EXPECT_EQ(r.status, 0) << deck << ": " << r.out << r.err;
  std::vector<std::vector<double>> rows;
  for (const auto& row : text_series_rows(t.file("part.out")))
    if (row.size() > kPartMx + 2 && static_cast<int>(row[kPartId]) == 1) rows.push_back(row);
  if (rows.empty()) {
    ADD_FAILURE() << deck << ": no rows of the block in part.out";
    return b;
  }
  b.first = rows.front();
  b.last = rows.back();
  const double e0 = b.first[kPartKin] + b.first[kPartElastic];
  for (size_t i = rows.size() / 2; i < rows.size(); ++i)
    b.worst_energy = std::max(b.worst_energy, std::abs(rows[i][kPartKin] + rows[i][kPartElastic] - e0) / e0);
  b.impulse = component_impulse(t.file("korvane.info"), 1);
  EXPECT_EQ(b.impulse.size(), 6u) << deck << ": no impulse line of component 1 in the run report";
  if (b.impulse.size() != 6u) b.impulse.assign(6, 0.0);
  return b;
}

TEST_F(ContactRun, BlockBouncesOffAnElementFreeCylinder) {
  // The same drop in the global frame and turned as a rigid body: the block
  // leaves along the cylinder's outward normal, the cylinder takes the
  // opposite impulse, and the turned run is the plain run turned.
  const double m = 7800.0 * 0.04 * 0.04 * 0.01, v = 5.0;
  struct Case {
    const char* deck;
    double up[3];  // outward normal at the top of the cylinder
  };
  const Case cases[] = {{"efc_cylinder_drop.k", {0.0, 0.0, 1.0}}, {"efc_cylinder_drop_rotated.k", {0.64, -0.48, 0.6}}};
  double plain_up = 0.0;
  for (const Case& c : cases) {
    const BlockRun b = block_run(*this, c.deck);
    if (b.last.empty()) continue;
    const double p_up = along(b.last, kPartMx, c.up);
    EXPECT_GT(p_up, 0.7 * m * v) << c.deck << ": the block leaves with momentum " << p_up << " Ns along the normal";
    for (int d = 0; d < 3; ++d) {
      const double dp = b.last[kPartMx + d] - b.first[kPartMx + d];
      EXPECT_NEAR(b.impulse[static_cast<size_t>(d)], -dp, 1e-3 * m * v)
          << c.deck << ": impulse on the cylinder is not minus the block's momentum change, axis " << d;
      EXPECT_NEAR(b.last[kPartMx + d], p_up * c.up[d], 1e-3 * m * v) << c.deck << ": momentum off the normal, axis " << d;
    }
    EXPECT_LT(b.worst_energy, 0.03) << c.deck << ": kinetic + elastic energy after the bounce off by "
                                    << 100 * b.worst_energy << " %";
    if (plain_up == 0.0)
      plain_up = p_up;
    else
      EXPECT_NEAR(p_up, plain_up, 1e-3 * plain_up) << c.deck << ": the turned drop differs from the plain one";
  }
}

TEST_F(ContactRun, ElementFreeConePushesAlongTheNormalOfItsGenerator) {
  // Radius 10 mm at A, 5 mm at B, 60 mm apart: the push on the top is along
  // (ra - rb) a + Lc u, so the axial share of the impulse is (ra - rb) / Lc.
  const double m = 7800.0 * 0.04 * 0.04 * 0.01, v = 5.0;
  const BlockRun b = block_run(*this, "efc_cone_drop.k");
  ASSERT_FALSE(b.last.empty());
  ASSERT_LT(b.impulse[2], -0.02 * m * v) << "the cone did not push the block";
  EXPECT_NEAR(b.impulse[0] / b.impulse[2], 0.005 / 0.06, 1e-4);
  EXPECT_NEAR(b.impulse[1], 0.0, 1e-9);
  for (int d = 0; d < 3; ++d)
    EXPECT_NEAR(b.impulse[static_cast<size_t>(d)], -(b.last[kPartMx + d] - b.first[kPartMx + d]), 1e-3 * m * v);
}

TEST_F(ContactRun, ElementFreeComponentPushesNothingWhenItShouldNot) {
  // Without a contact definition; and with the block's nodes within the
  // radius but beyond the end plane. The block falls on at 5 m/s.
  for (const char* deck : {"efc_no_contact.k", "efc_end_plane.k"}) {
    const BlockRun b = block_run(*this, deck);
    if (b.last.empty()) continue;
    EXPECT_NEAR(b.last[kPartVx + 2], -5.0, 1e-9) << deck;
    for (double x : b.impulse) EXPECT_EQ(x, 0.0) << deck;
  }
}

TEST_F(ContactRun, ContactThreadGivesTheInlineResult) {
  // The contact step on its own thread and run inline on the main thread give
  // the same files, bit for bit.
  const RunResult a = run("bars_impact.k");
  ASSERT_EQ(a.status, 0) << a.out << a.err;
  const std::string contact = file("contact.out"), energy = file("energy.out"), parts = file("part.out");
  fs::remove_all(dir_ / "out");
  fs::create_directories(dir_ / "out");
  setenv("KORVANE_CONTACT_INLINE", "1", 1);
  const RunResult b = run("bars_impact.k");
  unsetenv("KORVANE_CONTACT_INLINE");
  ASSERT_EQ(b.status, 0) << b.out << b.err;
  EXPECT_EQ(file("contact.out"), contact) << "contact.out differs between threaded and inline contact";
  EXPECT_EQ(file("energy.out"), energy) << "energy.out differs between threaded and inline contact";
  EXPECT_EQ(file("part.out"), parts) << "part.out differs between threaded and inline contact";
}

}  // namespace

namespace {

// The first line where two texts differ, both lines shown.
std::string first_difference(const std::string& a, const std::string& b) {
  std::istringstream x(a), y(b);
  std::string p, q;
  for (int line = 1;; ++line) {
    const bool more_x = static_cast<bool>(std::getline(x, p)), more_y = static_cast<bool>(std::getline(y, q));
    if (!more_x && !more_y) return "no line";
    if (!more_x || !more_y || p != q) return "line " + std::to_string(line) + ":\n  " + p + "\n  " + q;
  }
}

// The bars deck with the four reals of the contact's second line replaced,
// and the given definitions added before its end.
std::string bars_with(const std::string& line2, const std::string& definitions) {
  std::string deck = read_file_text(kDecks + "bars_impact.k");
  const std::string from = "P, 1, P, 2, 0.0, 0.0, 0.0, 0.0\n";
  const size_t at = deck.find(from);
  if (at == std::string::npos) return "";
  deck.replace(at, from.size(), "P, 1, P, 2, " + line2 + "\n");
  const size_t end = deck.rfind("*END");
  if (end == std::string::npos) return "";
  return deck.insert(end, definitions);
}

}  // namespace

// Each real of the contact's second line (friction, penalty stiffness,
// activation and deactivation time) may be a curve or a function: the
// contact takes its value at the run's time, so a constant curve or an
// expression that turns positive where the number lies runs as the number
// does, on both deck routes and both paths. Before, the reference was read
// as the number -id: a penalty of 7 Pa/m let the bars pass through each
// other, a friction of -7, a contact active from the start.
TEST_F(ContactRun, FieldsGivenAsCurvesOrFunctionsActAsTheirValues) {
  const std::string curve = "*CURVE\n7\n0.0, %\n1.0, %\n";
  auto constant_curve = [&](const std::string& value) {
    std::string c = curve;
    for (size_t at; (at = c.find('%')) != std::string::npos;) c.replace(at, 1, value);
    return c;
  };
  const std::string function = "*FUNCTION\n7, 0, 0, 0, 0, 0\n";
  struct Row {
    const char* name;
    std::string number, referenced;
  } rows[] = {
      {"stiffness_curve", bars_with("0.0, 5.0e13, 0.0, 0.0", ""),
       bars_with("0.0, fcn(7), 0.0, 0.0", constant_curve("5.0e13"))},
      {"stiffness_function", bars_with("0.0, 5.0e13, 0.0, 0.0", ""),
       bars_with("0.0, fcn(7), 0.0, 0.0", function + "5.0e13\n")},
      {"friction_curve", bars_with("0.3, 0.0, 0.0, 0.0", ""),
       bars_with("crv(7), 0.0, 0.0, 0.0", constant_curve("0.3"))},
      {"activation_function", bars_with("0.0, 0.0, 3.0e-6, 0.0", ""),
       bars_with("0.0, 0.0, fcn(7), 0.0", function + "t - 3.0e-6\n")},
  };
  struct Way {
    const char* name;
    const char* options;
  } ways[] = {{"deck reader, CPU path", ""}, {"keyword route, CPU path", "--disable-new-parser "},
              {"deck reader, GPU path", "--gpu 0 "}};
  for (const Row& row : rows) {
    ASSERT_FALSE(row.number.empty() || row.referenced.empty()) << row.name;
    for (const Way& way : ways) {
      const std::string label = std::string(row.name) + ", " + way.name;
      std::string files[2][2];
      for (int k = 0; k < 2; ++k) {
        const fs::path folder = dir_ / (std::string(row.name) + std::to_string(k) + (*way.options ? "b" : "a") +
                                        std::to_string(std::string(way.options).size()));
        fs::create_directories(folder / "out");
        std::ofstream(folder / "deck.k") << (k == 0 ? row.number : row.referenced);
        const RunResult r = run_korvane(std::string(way.options) + "-i deck.k -o out/", folder.string());
        ASSERT_EQ(r.status, 0) << label << "\n" << r.out << r.err;
        files[k][0] = read_file_text((folder / "out" / "energy.out").string());
        files[k][1] = read_file_text((folder / "out" / "contact.out").string());
      }
      ASSERT_FALSE(files[0][0].empty()) << label;
      for (int f = 0; f < 2; ++f) {
        EXPECT_TRUE(files[1][f] == files[0][f])
            << label << ": " << (f == 0 ? "energy.out" : "contact.out") << " of the reference departs from the number's at "
            << first_difference(files[1][f], files[0][f]);
      }
      // The bars met: bar 2 took up the impact through the contact.
      const auto energy = text_series_rows(files[1][0]);
      double elastic = 0.0;
      for (const auto& e : energy) elastic = std::max(elastic, e[1]);
      EXPECT_GT(elastic, 0.1) << label << ": the bars' largest elastic energy " << elastic << " J";
    }
  }
}
