// Contact through the binary: bodies that touch, the contact output, and the
// decks the contact set-up refuses.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/main/run_binary.h"

namespace fs = std::filesystem;

namespace {

const std::string kDecks = std::string(KORVANE_TEST_DECKS) + "/contact/";

std::string safe(std::string name) {
  for (char& ch : name)
    if (ch == '/') ch = '_';
  return name;
}

class ContactRun : public ::testing::Test {
 protected:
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
constexpr size_t kContactFx = 2, kContactElastic = 5;

TEST_F(ContactRun, TwoBarsExchangeTheirVelocity) {
  // Bar 1 (0.0195 kg) at 10 m/s hits bar 2 at rest; both 100 mm long steel,
  // Poisson ratio 0, so the bar wave speed is sqrt(E / rho).
  const RunResult r = run("bars_impact.k");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const double v = 10.0, m = 0.0195, L = 0.1, c = std::sqrt(210.0e9 / 7800.0), gap = 0.00005;
  const auto parts = text_series_rows(file("part.out"));
  ASSERT_FALSE(parts.empty());
  const double t_end = parts.back()[0];
  std::map<int, std::vector<double>> last;
  double worst_momentum = 0.0, worst_energy = 0.0;
  const double e0 = 0.5 * m * v * v;
  std::map<double, double> energy_at;  // time -> kinetic + elastic of the bars
  for (const auto& row : parts) {
    ASSERT_GT(row.size(), kPartMx);
    const int id = static_cast<int>(row[kPartId]);
    last[id] = row;
    if (id == 0) {
      worst_momentum = std::max(worst_momentum, std::abs(row[kPartMx] - m * v));
      energy_at[row[0]] += row[kPartKin] + row[kPartElastic];
    }
  }
  ASSERT_EQ(last[0][0], t_end);
  EXPECT_LT(std::abs(last[1][kPartVx]), 0.05 * v) << "bar 1 ends at " << last[1][kPartVx] << " m/s, not at rest";
  EXPECT_NEAR(last[2][kPartVx], v, 0.05 * v) << "bar 2 ends at " << last[2][kPartVx] << " m/s instead of " << v;
  EXPECT_LT(worst_momentum, 1e-4 * m * v) << "total momentum off " << m * v << " Ns by " << worst_momentum;
  // Contact energy is written in contact.out; kinetic + elastic of the bars
  // plus the stored contact energy stays at the start value.
  const auto rows = text_series_rows(file("contact.out"));
  ASSERT_FALSE(rows.empty());
  double first = -1.0, lastt = -1.0;
  for (const auto& row : rows) {
    ASSERT_GT(row.size(), kContactElastic);
    if (std::abs(row[kContactFx]) > 0.0) {
      if (first < 0.0) first = row[0];
      lastt = row[0];
    }
    auto it = energy_at.find(row[0]);
    if (it != energy_at.end())
      worst_energy = std::max(worst_energy, std::abs(it->second + row[kContactElastic] - e0) / e0);
  }
  ASSERT_GT(first, 0.0) << "no contact force in contact.out";
  const double expected = 2.0 * L / c;
  EXPECT_NEAR(lastt - first, expected, 0.1 * expected) << "contact lasted " << lastt - first << " s, 2L/c is "
                                                       << expected << " s";
  EXPECT_NEAR(first, gap / v, 0.5 * gap / v) << "contact began at " << first << " s";
  EXPECT_LT(worst_energy, 0.03) << "kinetic + elastic + contact energy off the start value by " << 100 * worst_energy
                                << " %";
  // The force at the interface is the impact force rho c (v / 2) A.
  double peak = 0.0;
  for (const auto& row : rows) peak = std::max(peak, std::abs(row[kContactFx]));
  const double f = 7800.0 * c * 0.5 * v * 0.005 * 0.005;
  EXPECT_NEAR(peak, f, 0.15 * f) << "peak contact force " << peak << " N against " << f << " N";
}

TEST_F(ContactRun, ContactOutHeaderAndEcho) {
  const RunResult r = run("bars_impact.k");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const std::string out = file("contact.out");
  EXPECT_NE(out.find("#--------------------------------------------------------------|--------|\n"
                     "#                            title                             |   id   |\n"
                     "#--------------------------------------------------------------|--------|\n#%1"),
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
  };
  for (const Case& c : cases) {
    const RunResult r = run(c.deck);
    EXPECT_NE(r.status, 0) << c.deck << " ran to the end";
    EXPECT_NE((r.out + r.err).find(c.text), std::string::npos) << c.deck << ": " << r.out << r.err;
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
