// End-to-end: *OUTPUT_SENSOR decks through the binary.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/main/run_binary.h"

namespace fs = std::filesystem;

namespace {

// Runs the solver on a block stretched uniformly along x and compares the sensor text series with
// the closed-form uniaxial strain solution. The fixture gives each test its own directory, runs
// the stock deck or a copy with other sensor commands, and reads the results back from the out
// folder. In a parsed row of sensor.out, index 0 is the time, index 1 the sensor id, and the 40
// data columns follow. The remaining tests cover the header and echo text, a point outside the
// mesh, a rotated system and decks that must be refused.
const std::string kDeck = std::string(KORVANE_TEST_DECKS) + "/output/sensor_block.k";

class SensorRun : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = fs::temp_directory_path() / ("korvane_sensor_" + std::to_string(getpid()) + "_" + info->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "out");
  }
  void TearDown() override { fs::remove_all(dir_); }
  RunResult run(const std::string& deck) { return run_korvane("x=0 -i " + deck + " -o out", dir_.string()); }
  // The block deck with its sensor commands replaced.
  RunResult run_sensors(const std::string& sensors) {
    std::string text = read_file_text(kDeck);
    // The search also matches longer keywords that begin with the same text, so the cut falls at
    // the first sensor command of whatever kind.
    text = text.substr(0, text.find("*OUTPUT_SENSOR")) + sensors + "*END\n";
    std::ofstream(dir_ / "deck.k") << text;
    return run("deck.k");
  }
  std::string file(const std::string& name) const { return read_file_text((dir_ / "out" / name).string()); }
  fs::path dir_;
};

// Uniaxial strain: sigma_xx = (lambda + 2 mu) eps, sigma_yy = sigma_zz = lambda eps.
TEST_F(SensorRun, SensorInUniformlyStrainedBlockReadsTheStress) {
  const RunResult r = run(kDeck);
  ASSERT_EQ(r.status, 0) << r.out;
  const double E = 210.0e9, nu = 0.3;
  // With these constants lambda is about 121.2 GPa, mu 80.8 GPa and lambda + 2 mu 282.7 GPa.
  const double lambda = E * nu / ((1 + nu) * (1 - 2 * nu)), mu = E / (2 * (1 + nu));
  const auto rows = text_series_rows(file("sensor.out"));
  ASSERT_GE(rows.size(), 10u);
  // Expected starting points of sensors 5 and 6, indexed by id minus 5. The second lies on the
  // face x = 1, where the outside sensor ends up.
  const double x0[2][3] = {{0.3, 0.4, 0.6}, {1.0, 0.5, 0.5}};
  int checked = 0;
  for (const auto& row : rows) {
    ASSERT_EQ(row.size(), 42u) << "time, id and 40 columns";
    const int k = static_cast<int>(row[1]) - 5;
    ASSERT_TRUE(k == 0 || k == 1) << row[1];
    for (int c = 0; c < 3; ++c)
      EXPECT_NEAR(row[2 + c], x0[k][c] + row[5 + c], 1e-4) << "position = set-up point + displacement";
    // The block stretches homogeneously: u_x = 0.1 m/s * t * x.
    const double eps = 0.1 * row[0];
    EXPECT_NEAR(row[5], eps * x0[k][0], 1e-4 * eps + 1e-12) << "x-displacement, sensor " << row[1];
    if (row[0] > 0) {
      EXPECT_NEAR(row[8], 0.1 * x0[k][0], 1e-5) << "x-velocity, sensor " << row[1];
    }
    // For eps = 1e-4 this gives about 28.3 MPa along x and 12.1 MPa across, hence a von Mises
    // stress of 16.2 MPa and a pressure of -17.5 MPa, negative in tension.
    const double sxx = (lambda + 2 * mu) * eps, syy = lambda * eps;
    // The floor of 1 Pa keeps the tolerance above zero in a row at time zero, where the expected
    // stress vanishes.
    const double tol = 2e-3 * std::max(sxx, 1.0);
    EXPECT_NEAR(row[13], sxx, tol) << "stress XX at t=" << row[0] << " missed by " << row[13] - sxx;
    EXPECT_NEAR(row[14], syy, tol) << "stress YY";
    EXPECT_NEAR(row[15], syy, tol) << "stress ZZ";
    // The message prints c - 1 because time and id come before the first data column, so index 2
    // is column 1.
    for (int c = 16; c <= 18; ++c) EXPECT_NEAR(row[c], 0.0, tol) << "shear column " << c - 1;
    EXPECT_NEAR(row[25], sxx - syy, tol) << "von Mises";
    EXPECT_NEAR(row[26], -(sxx + 2 * syy) / 3, tol) << "pressure";
    // The block is pulled along x, so sigma_xx is the largest of the three normal stresses and
    // thus the first principal one.
    EXPECT_NEAR(row[27], sxx, tol) << "first principal stress";
    EXPECT_NEAR(row[31], row[19] + row[20] + row[21], 1e-9) << "volumetric strain";
    EXPECT_EQ(row[41], 1e20) << "an elastic material has no flow stress state: 1e20";
    EXPECT_NEAR(row[28], row[26] / 1e20, 1e-20) << "pressure over flow stress";
    // Only strained rows count. At time zero the expected stresses are all zero, and a file of
    // such rows would prove nothing.
    if (eps > 0) ++checked;
  }
  EXPECT_GE(checked, 8);
}

// A sensor part over the uniformly strained block: its rows of
// sensor_part.out hold the block's strain eps_xx = 0.1 t and stress
// sigma_xx = (lambda + 2 mu) eps_xx, sigma_yy = sigma_zz = lambda eps_xx,
// those the point sensor in it reads at the same time, on both routes.
TEST_F(SensorRun, SensorPartAveragesTheStressAndStrainOfItsPart) {
  std::string text = read_file_text(kDeck);
  // Only *END is replaced here, so the deck keeps its point sensors and a single run writes both
  // files that are compared below.
  text = text.substr(0, text.find("*END")) + "*OUTPUT_SENSOR_PART\n\"whole block\"\n7, 1\n*END\n";
  std::ofstream(dir_ / "deck.k") << text;
  const double E = 210.0e9, nu = 0.3;
  const double lambda = E * nu / ((1 + nu) * (1 - 2 * nu)), mu = E / (2 * (1 + nu));
  // The route text carries its own trailing blank, so that it joins cleanly with the -i that
  // follows, and an empty route adds nothing.
  for (const std::string route : {"", "--disable-new-parser "}) {
    SCOPED_TRACE(route);
    // Without this, the second route could pass on files left by the first.
    fs::remove_all(dir_ / "out");
    fs::create_directories(dir_ / "out");
    const RunResult r = run_korvane("x=0 " + route + "-i deck.k -o out", dir_.string());
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(file("korvane.info").find("  SENSOR ID                   7\n  TITLE                       whole block (7)\n"
                                        "  Part ID                     1\n"),
              std::string::npos);
    EXPECT_NE(file("sensor_part.out").find("#%whole block (7)"), std::string::npos);
    const auto part = text_series_rows(file("sensor_part.out"));
    const auto point = text_series_rows(file("sensor.out"));
    ASSERT_GE(part.size(), 10u);
    int checked = 0;
    for (const auto& row : part) {
      ASSERT_EQ(row.size(), 14u) << "time, id, six stresses, six strains";
      EXPECT_EQ(row[1], 7.0);
      // The expected stress is built from the strain in the same row, which allows a tighter
      // tolerance (1e-4) than the comparison of that strain with 0.1 t (1e-3).
      const double exx = row[8], sxx = (lambda + 2 * mu) * exx, syy = lambda * exx, tol = 1e-4 * std::max(sxx, 1.0);
      EXPECT_NEAR(exx, 0.1 * row[0], 1e-3 * 0.1 * row[0] + 1e-12) << "the pulled block's strain, t = " << row[0];
      EXPECT_NEAR(row[2], sxx, tol) << "t = " << row[0];
      EXPECT_NEAR(row[3], syy, tol);
      EXPECT_NEAR(row[4], syy, tol);
      for (int c = 5; c <= 7; ++c) EXPECT_NEAR(row[c], 0.0, tol);
      for (int c = 9; c <= 13; ++c) EXPECT_NEAR(row[c], 0.0, 1e-9);
      // Rows are paired by exact equality of the times read from the two files. A time found in
      // only one of them is passed over silently, so the count after the loop is what proves that
      // enough pairs were compared.
      for (const auto& s : point)
        if (s[1] == 5.0 && s[0] == row[0]) {
          // Stresses begin at index 2 in the part file and at 13 in the point file; strains begin
          // at 8 and 19.
          for (int c = 0; c < 6; ++c) EXPECT_NEAR(row[2 + c], s[13 + c], tol) << "stress " << c;
          for (int c = 0; c < 6; ++c) EXPECT_NEAR(row[8 + c], s[19 + c], 1e-9) << "strain " << c;
          if (exx > 0.0) ++checked;
        }
    }
    EXPECT_GE(checked, 8);
  }
}

TEST_F(SensorRun, SensorFileLayoutAndEcho) {
  const RunResult r = run(kDeck);
  ASSERT_EQ(r.status, 0) << r.out;
  const std::string out = file("sensor.out");
  const std::string rule = "#--------------------------------------------------------------|--------|\n";
  // Title and padding fill 62 characters on both lines (8 + 54 and 6 + 56), and the id follows
  // right-aligned in ten more.
  const std::string head = "# UNIT SYSTEM: m/kg/s/K\n#\n" + rule +
                           "#                            title                             |   id   |\n" + rule +
                           "#%centre" + std::string(54, ' ') + "         5\n#%away" + std::string(56, ' ') +
                           "         6\n#\n#. Time {Time [s]}\n#$ Sensor id\n#! X-coordinate {Coordinate [m]}\n";
  EXPECT_EQ(out.substr(0, head.size()), head) << out.substr(0, 800);
  // The last data column. Its leading newline makes the match start at the beginning of a line.
  EXPECT_NE(out.find("\n#! Flow stress {Stress [Pa]}\n"), std::string::npos);
  const std::string info = file("korvane.info");
  EXPECT_NE(info.find("[ OUTPUT SENSOR ]\n\n  TITLE                       centre\n  Sensor ID                   5\n"
                      "  Sensor type                 finite element\n  Part ID                     1\n"
                      "  Element ID                  1\n"),
            std::string::npos)
      << info;
}

// A point outside the mesh follows the nearest element (its face x = 1) and
// is reported with a warning.
TEST_F(SensorRun, SensorOutsideEveryElementFollowsTheNearestOneWithAWarning) {
  const RunResult r = run(kDeck);
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(file("korvane.err").find("#W#OUTPUT_SENSOR#"), std::string::npos) << file("korvane.err");
  const auto rows = text_series_rows(file("sensor.out"));
  ASSERT_FALSE(rows.empty());
  // The second row belongs to sensor 6, so each output time lists the sensors one after the other.
  EXPECT_EQ(rows[1][1], 6.0);
  // The exact 1.0 fits only the unstretched block; later the face stands at 1 + 0.1 t.
  EXPECT_DOUBLE_EQ(rows[1][2], 1.0) << "the outside sensor sits on the face x = 1";
}

// The same point given in a rotated system (e1 = Y, e2 = Z, e3 = X): the
// columns come in that system.
TEST_F(SensorRun, SensorInALocalSystemReportsInThatSystem) {
  // The local point (0.4, 0.6, 0.3) maps to global y = 0.4, z = 0.6 and x = 0.3, the place of
  // sensor 5 in the stock deck. The final 4 on the sensor line selects the system defined just
  // above.
  const RunResult r = run_sensors(
      "*COORDINATE_SYSTEM_FIXED\n\"turned\"\n4, 0.0, 0.0, 0.0\n0.0, 1.0, 0.0, 0.0, 0.0, 1.0\n"
      "*OUTPUT_SENSOR\n\"local\"\n7, 1, 0.4, 0.6, 0.3, 0.0, 4\n");
  ASSERT_EQ(r.status, 0) << r.out;
  const double E = 210.0e9, nu = 0.3;
  const double lambda = E * nu / ((1 + nu) * (1 - 2 * nu)), mu = E / (2 * (1 + nu));
  const auto rows = text_series_rows(file("sensor.out"));
  ASSERT_GE(rows.size(), 5u);
  for (const auto& row : rows) {
    const double eps = 0.1 * row[0];
    const double tol = 2e-3 * (lambda + 2 * mu) * eps + 1.0;
    // Global y does not change, because the block has no lateral strain; only the local z
    // coordinate grows with time.
    EXPECT_NEAR(row[2], 0.4, 1e-5) << "local x = global y";
    EXPECT_NEAR(row[4], 0.3 + 0.3 * eps, 1e-4) << "local z = global x";
    EXPECT_NEAR(row[7], 0.3 * eps, 1e-4 * eps + 1e-12) << "local z-displacement";
    EXPECT_NEAR(row[13], lambda * eps, tol) << "local XX = global YY";
    EXPECT_NEAR(row[15], (lambda + 2 * mu) * eps, tol) << "local ZZ = global XX at t=" << row[0];
    EXPECT_NEAR(row[21], eps, 2e-3 * eps + 1e-12) << "local ZZ strain = global XX strain";
    EXPECT_NEAR(row[19], 0.0, 1e-12) << "local XX strain = global YY strain";
  }
  EXPECT_NE(file("korvane.info").find("  Local coordinate system ID  4\n  Displacement output         relative local system\n"
                                      "  x0                          0.4\n"),
            std::string::npos)
      << file("korvane.info");
}

TEST_F(SensorRun, BadSensorDecksStop) {
  struct Case {
    const char* name;
    const char* sensors;
    const char* message;
  };
  // The second field chooses what is watched: a positive value is a part ID, a negative one a
  // sensor kind. That is why 9 fails as a part, while -7, -9 and -3 fail as kinds. The last case
  // points to system 44, which is not defined.
  const Case cases[] = {
      {"duplicate id", "*OUTPUT_SENSOR\n\"a\"\n5, 1, 0.5, 0.5, 0.5, 0.0\n\"b\"\n5, 1, 0.2, 0.5, 0.5, 0.0\n",
       "Multiply defined sensor ID"},
      {"unknown part", "*OUTPUT_SENSOR\n\"a\"\n5, 9, 0.5, 0.5, 0.5, 0.0\n", "Invalid part ID"},
      {"particle sensor", "*OUTPUT_SENSOR\n\"a\"\n5, -7, 0.5, 0.5, 0.5, 1.0\n",
       "Particle and SPH sensors watch a *PARTICLE_DOMAIN, which the deck lacks; sensor type:"},
      {"SPH sensor", "*OUTPUT_SENSOR\n\"a\"\n5, -9, 0.5, 0.5, 0.5, 0.0\n",
       "Particle and SPH sensors watch a *PARTICLE_DOMAIN, which the deck lacks; sensor type:"},
      {"unknown type", "*OUTPUT_SENSOR\n\"a\"\n5, -3, 0.5, 0.5, 0.5, 0.0\n",
       "Sensor type not built (built: 0, part ID, -8, -6/-10 with gas grid, -7/-9 with particles):"},
      {"sensor part of an unknown part", "*OUTPUT_SENSOR_PART\n\"p\"\n7, 9\n", "Invalid part ID"},
      {"unknown system", "*OUTPUT_SENSOR\n\"a\"\n5, 1, 0.5, 0.5, 0.5, 0.0, 44\n", "Invalid coordinate system ID"},
  };
  for (const Case& c : cases) {
    const RunResult r = run_sensors(c.sensors);
    EXPECT_NE(r.status, 0) << c.name;
    EXPECT_NE(r.out.find(c.message), std::string::npos) << c.name << "\n" << r.out;
  }
}

}  // namespace
