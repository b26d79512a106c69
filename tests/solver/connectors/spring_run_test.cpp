// End-to-end: *CONNECTOR_SPRING decks through the binary, on both deck
// routes: a mass on a spring against the closed forms, the energy balance,
// damping, a stiffness curve, failure, rigid rotation and refused input.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/main/run_binary.h"

namespace fs = std::filesystem;

namespace {

const std::string kDeck = std::string(KORVANE_TEST_DECKS) + "/connectors/spring_mass.k";
constexpr double kPi = 3.14159265358979323846;

// The mass-on-a-spring deck with its spring card replaced (and lines added
// before *END).
std::string spring_deck(const std::string& spring, const std::string& extra = "") {
  std::string text = read_file_text(kDeck);
  const size_t at = text.find("*CONNECTOR_SPRING");
  return text.substr(0, at) + extra + "*CONNECTOR_SPRING\n" + spring + "\n*END\n";
}

class SpringRun : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = fs::temp_directory_path() / ("korvane_spring_" + std::to_string(getpid()) + "_" + info->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  // Runs deck text on the deck reader route (or the keyword route) into out.
  RunResult run(const std::string& text, bool keyword_route = false) {
    std::ofstream(dir_ / "deck.k") << text;
    fs::remove_all(dir_ / "out");
    fs::create_directories(dir_ / "out");
    return run_korvane(std::string(keyword_route ? "--disable-new-parser " : "") + "-i deck.k -o out", dir_.string());
  }
  std::string file(const std::string& name) const { return read_file_text((dir_ / "out" / name).string()); }
  fs::path dir_;
};

// Times at which the elongation crosses zero upwards.
std::vector<double> upward_crossings(const std::vector<std::vector<double>>& rows) {
  std::vector<double> t;
  for (size_t i = 1; i < rows.size(); ++i) {
    const double a = rows[i - 1][2], b = rows[i][2];
    if (a < 0.0 && b >= 0.0) t.push_back(rows[i - 1][0] + (rows[i][0] - rows[i - 1][0]) * (-a) / (b - a));
  }
  return t;
}

TEST_F(SpringRun, MassOnASpringSwingsWithItsPeriodAndKeepsItsEnergyOnBothRoutes) {
  // Node 12 carries half the spring mass, 1 kg, on k = 1000 N/m.
  const double period = 2.0 * kPi * std::sqrt(1.0 / 1000.0);
  std::string first;
  for (const bool keyword_route : {false, true}) {
    SCOPED_TRACE(keyword_route ? "keyword route" : "deck reader route");
    const RunResult r = run(read_file_text(kDeck), keyword_route);
    ASSERT_EQ(r.status, 0) << r.out;
    const std::string out = file("spring.out");
    if (first.empty()) first = out;
    else EXPECT_EQ(out, first) << "the deck routes give different springs";
    // The banner names the columns in the order of the column lines:
    // total force before damping force, as the rows write them.
    EXPECT_NE(out.find("#! Elongation {Displacement [m]}\n#! Total force {Force [N]}\n#! Damping force {Force [N]}\n"),
              std::string::npos)
        << out.substr(0, 800);
    EXPECT_NE(out.find("#    time    |    id   | elongation |    ftot    |    fdamp   |\n"), std::string::npos)
        << out.substr(0, 800);
    const auto rows = text_series_rows(out);
    ASSERT_GT(rows.size(), 100u);
    const auto t = upward_crossings(rows);
    ASSERT_GE(t.size(), 3u);
    const double measured = (t.back() - t.front()) / static_cast<double>(t.size() - 1);
    EXPECT_NEAR(measured / period, 1.0, 0.005) << "period " << measured << " against " << period;
    // Amplitude v0 / omega; force k times elongation.
    double peak = 0.0;
    for (const auto& row : rows) {
      peak = std::max(peak, row[2]);
      EXPECT_NEAR(row[3], 1000.0 * row[2], 1e-6 * 1000.0) << "force at t = " << row[0];
    }
    EXPECT_NEAR(peak, 1.0 / std::sqrt(1000.0), 0.01 / std::sqrt(1000.0));
    // The balance holds the 0.5 J the mass started with.
    for (const auto& row : text_series_rows(file("energy.out")))
      EXPECT_NEAR(row.back(), 0.5, 0.01) << "energy balance at t = " << row[0];
    const std::string info = file("korvane.info");
    EXPECT_NE(info.find("[ SPRING CONNECTORS ]\n\n"), std::string::npos);
    EXPECT_NE(info.find("Failure force                 1.0000E+20\n"), std::string::npos) << info;
  }
}

// The same mass on its spring with the step the spring allows, 0.9 sqrt(m/k)
// (seven steps a period): the central differences swing it with their own
// period 2 pi / w_h, sin(w_h dt / 2) = w dt / 2, 3.6 % shorter than
// 2 pi sqrt(m / k) (measured within 0.21 % of w_h's).
TEST_F(SpringRun, MassOnASpringAtTheSpringsOwnStepSwingsWithTheSchemesPeriod) {
  std::string text = read_file_text(kDeck);
  const size_t at = text.find("*TIME\n0.6, 0.0, 0.0, 1.0e-3\n");
  ASSERT_NE(at, std::string::npos);
  text.replace(at, 28, "*TIME\n0.6\n");
  const double w = std::sqrt(1000.0), dt = 0.9 / w;
  const double scheme = 2.0 * kPi * dt / (2.0 * std::asin(0.5 * w * dt));
  for (const bool keyword_route : {false, true}) {
    SCOPED_TRACE(keyword_route ? "keyword route" : "deck reader route");
    const RunResult r = run(text, keyword_route);
    ASSERT_EQ(r.status, 0) << r.out;
    const auto steps = text_series_rows(file("dt.out"));
    ASSERT_FALSE(steps.empty());
    EXPECT_NEAR(steps.front()[1], dt, 1e-6 * dt) << "the spring's step";
    const auto t = upward_crossings(text_series_rows(file("spring.out")));
    ASSERT_GE(t.size(), 3u);
    const double measured = (t.back() - t.front()) / static_cast<double>(t.size() - 1);
    EXPECT_NEAR(measured / scheme, 1.0, 0.005) << "period " << measured << " against " << scheme;
  }
}

TEST_F(SpringRun, RatioDampingDecaysAsTheClosedFormAndBooksItsWork) {
  // c = xi 2 sqrt(2 k m_h): the mass of 1 kg sees the ratio sqrt(2) xi.
  const double xi = 0.05, ratio = std::sqrt(2.0) * xi;
  const RunResult r = run(spring_deck("1, 11, 12, 2.0, 1000.0, 0.05, 0.0, 0, 0.0"));
  ASSERT_EQ(r.status, 0) << r.out;
  const auto rows = text_series_rows(file("spring.out"));
  std::vector<double> peaks;
  for (size_t i = 1; i + 1 < rows.size(); ++i)
    if (rows[i][2] > rows[i - 1][2] && rows[i][2] >= rows[i + 1][2]) peaks.push_back(rows[i][2]);
  ASSERT_GE(peaks.size(), 3u);
  const double decrement = std::log(peaks.front() / peaks.back()) / static_cast<double>(peaks.size() - 1);
  const double expected = 2.0 * kPi * ratio / std::sqrt(1.0 - ratio * ratio);
  EXPECT_NEAR(decrement / expected, 1.0, 0.02) << "decrement " << decrement << " against " << expected;
  // Damping force c v in its column; the balance keeps 0.5 J with the
  // damping work booked (the lag of the connector energies by one step
  // swings it by up to 2 % at this step size).
  const double c = xi * 2.0 * std::sqrt(2.0 * 1000.0 * 1.0);
  double largest = 0.0;
  for (const auto& row : rows) largest = std::max(largest, std::abs(row[4]));
  EXPECT_NEAR(largest, c * 1.0, 0.1 * c);
  for (const auto& row : text_series_rows(file("energy.out")))
    EXPECT_NEAR(row.back(), 0.5, 0.015) << "energy balance at t = " << row[0];
}

TEST_F(SpringRun, StiffnessCurveIsFollowedPointByPoint) {
  // Stiffer in tension (2000 N/m) than in compression (500 N/m).
  const std::string curve = "*CURVE\n7\n-1.0, -500.0\n0.0, 0.0\n1.0, 2000.0\n";
  const RunResult r = run(spring_deck("1, 11, 12, 2.0, fcn(7), 0.0, 0.0, 0, 0.0", curve));
  ASSERT_EQ(r.status, 0) << r.out;
  const auto rows = text_series_rows(file("spring.out"));
  bool stretched = false, compressed = false;
  for (const auto& row : rows) {
    const double expected = row[2] >= 0.0 ? 2000.0 * row[2] : 500.0 * row[2];
    EXPECT_NEAR(row[3], expected, 1e-6 + 1e-4 * std::abs(expected)) << "t = " << row[0];
    stretched |= row[2] > 1e-3;
    compressed |= row[2] < -1e-3;
  }
  EXPECT_TRUE(stretched && compressed);
  EXPECT_NE(file("korvane.info").find("Stiffness function ID         7\n"), std::string::npos);
}

TEST_F(SpringRun, SpringFailsAboveItsFailureForceAndCarriesNothingAfter) {
  // Peak force k v0 / omega = 31.6 N; failure at 20 N.
  const RunResult r = run(spring_deck("1, 11, 12, 2.0, 1000.0, 0.0, 20.0, 0, 0.0"));
  ASSERT_EQ(r.status, 0) << r.out;
  const auto rows = text_series_rows(file("spring.out"));
  size_t broke = 0;
  for (size_t i = 0; i < rows.size(); ++i)
    if (rows[i][3] > 20.0) {
      broke = i;
      break;
    }
  ASSERT_GT(broke, 0u) << "no row shows the breaking force";
  for (size_t i = broke + 1; i < rows.size(); ++i)
    EXPECT_TRUE(rows[i][2] == 0.0 && rows[i][3] == 0.0 && rows[i][4] == 0.0) << "t = " << rows[i][0];
  const std::string report = file("korvane.info");
  const size_t at = report.find("\n Spring failure at time ");
  ASSERT_NE(at, std::string::npos);
  // Three lines of their own: time, ids, force.
  const size_t eol = report.find('\n', at + 1);
  ASSERT_NE(eol, std::string::npos);
  EXPECT_EQ(report.substr(eol + 1, 11), "    ID:    ");
  const size_t f = report.find("\n    force: ", eol);
  ASSERT_NE(f, std::string::npos);
  EXPECT_EQ(report.substr(f + 12 + 15, 1), "\n") << "failure force line";
}

TEST_F(SpringRun, TensionOnlySpringLetsTheMassGoOnCompression) {
  // dir = 2: acts only when compressed; the mass moving away keeps going.
  const RunResult r = run(spring_deck("1, 11, 12, 2.0, 1000.0, 0.0, 0.0, 2, 0.0"));
  ASSERT_EQ(r.status, 0) << r.out;
  const auto rows = text_series_rows(file("spring.out"));
  for (const auto& row : rows) EXPECT_EQ(row[3], 0.0) << "t = " << row[0];
}

TEST_F(SpringRun, RigidRotationOfTheSpringGivesNoForce) {
  // Node 12 is carried round node 11 at 10 rad/s (a quarter turn and more):
  // vx = -sin(10 t), vy = cos(10 t) on a radius of 1 m.
  std::string text = read_file_text(kDeck);
  const size_t bc = text.find("*INITIAL_VELOCITY");
  const size_t sp = text.find("*CONNECTOR_SPRING");
  text = text.substr(0, bc) +
         "*FUNCTION\n21\n-sin(10.0*t)\n*FUNCTION\n22\ncos(10.0*t)\n"
         "*BC_MOTION\n2\nN, 12, 0, 0, 0, 0, 0.0, 0.0\n1, 1, 21, 1.0, 0\n1, 2, 22, 1.0, 0\n" +
         text.substr(sp, std::string::npos);
  const size_t end = text.find("*TIME\n0.6");
  ASSERT_NE(end, std::string::npos);
  text.replace(end, 9, "*TIME\n0.2");
  const RunResult r = run(text);
  ASSERT_EQ(r.status, 0) << r.out;
  const auto rows = text_series_rows(file("spring.out"));
  ASSERT_GT(rows.size(), 50u);
  // A quarter turn would stretch a spring whose axis stayed put by
  // sqrt(2) - 1 = 0.41 m (414 N); the turning spring feels only the slow
  // drift of the radius that the stepped velocity drive leaves (under 5 %
  // of that after two radians).
  for (const auto& row : rows) EXPECT_LT(std::abs(row[3]), 20.0) << "t = " << row[0];
  EXPECT_LT(std::abs(rows[rows.size() / 8][3]), 0.5) << "an eighth of the way, at t = " << rows[rows.size() / 8][0];
}

struct Refusal {
  const char* name;
  const char* spring;
  const char* message;
};

class SpringRefusal : public SpringRun, public ::testing::WithParamInterface<Refusal> {};

TEST_P(SpringRefusal, BadInputStopsAtItsField) {
  const Refusal c = GetParam();
  for (const bool keyword_route : {false, true}) {
    SCOPED_TRACE(keyword_route ? "keyword route" : "deck reader route");
    const RunResult r = run(spring_deck(c.spring), keyword_route);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SpringRefusal,
    ::testing::Values(Refusal{"unknown_node_2", "1, 11, 99, 2.0, 1000.0, 0.0, 0.0, 0, 0.0", "Invalid node ID"},
                      Refusal{"repeated_id", "1, 11, 12, 2.0, 1000.0, 0.0, 0.0, 0, 0.0\n1, 11, 12, 2.0, 1000.0, 0.0, 0.0, 0, 0.0",
                              "Multiply defined spring ID"},
                      Refusal{"id_zero", "0, 11, 12, 2.0, 1000.0, 0.0, 0.0, 0, 0.0", "Spring ID must be positive"},
                      Refusal{"no_mass", "1, 11, 12, 0.0, 1000.0, 0.0, 0.0, 0, 0.0", "Spring mass must not be negative"},
                      Refusal{"unknown_stiffness_function", "1, 11, 12, 2.0, fcn(9), 0.0, 0.0, 0, 0.0", "Invalid function ID"}),
    [](const ::testing::TestParamInfo<Refusal>& info) { return std::string(info.param.name); });

}  // namespace
