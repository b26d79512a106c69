// End-to-end: *OUTPUT_SENSOR_THICKNESS decks through the binary.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "tests/main/run_binary.h"

namespace fs = std::filesystem;

namespace {

const std::string kDeck = std::string(KORVANE_TEST_DECKS) + "/output/sensor_thickness_walls.k";

class ThicknessSensorRun : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = fs::temp_directory_path() / ("korvane_thksensor_" + std::to_string(getpid()) + "_" + info->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "out");
  }
  void TearDown() override { fs::remove_all(dir_); }
  RunResult run(const std::string& deck) { return run_korvane("x=0 -i " + deck + " -o out", dir_.string()); }
  fs::path dir_;
};

// The wall is 8 + 0.1 x mm thick and moves 1000 mm/s along x. Fixed points
// see the wall thin as it passes; the carried point keeps its thickness.
TEST_F(ThicknessSensorRun, TaperedWallMovingPastTheSensors) {
  const RunResult r = run(kDeck);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const std::string text = read_file_text((dir_ / "out" / "sensor_thickness.out").string());
  EXPECT_NE(text.find("#%nearest face (1)"), std::string::npos) << text.substr(0, 600);
  const auto rows = text_series_rows(text);
  ASSERT_GE(rows.size(), 24u);
  auto wall = [](double x) { return 8.0 + 0.1 * x; };
  std::map<int, int> seen;
  for (const auto& row : rows) {
    ASSERT_EQ(row.size(), 9u) << "time, id, point, thickness, axis";
    const double t = row[0], shift = 1000.0 * t, got = row[5];
    const int id = static_cast<int>(row[1]);
    ++seen[id];
    const std::string at = "sensor " + std::to_string(id) + " at t = " + std::to_string(t);
    // Measured along the bisector of the two faces' normals: 0.2 % under
    // the vertical thickness of this wedge.
    switch (id) {
      case 1:
      case 2:
        EXPECT_NEAR(got, wall(10.0 - shift), 0.003 * wall(10.0 - shift)) << at;
        break;
      case 3:
        EXPECT_NEAR(row[2], 5.0 + shift, 1e-3) << at << ": the carried point";
        EXPECT_NEAR(got, wall(5.0), 0.003 * wall(5.0)) << at;
        break;
      case 4:
        if (t < 3e-4) EXPECT_EQ(got, 0.0) << at << ": before its window";
        else EXPECT_NEAR(got, wall(15.0 - shift), 0.003 * wall(15.0 - shift)) << at;
        break;
      default:
        ADD_FAILURE() << "unexpected sensor id " << id;
    }
    if (got > 0.0) {
      const double n = std::sqrt(row[6] * row[6] + row[7] * row[7] + row[8] * row[8]);
      EXPECT_NEAR(n, 1.0, 1e-4) << at << ": measuring axis (5 digits)";
    }
  }
  for (int id = 1; id <= 4; ++id) EXPECT_EQ(seen[id], seen[1]) << "rows of sensor " << id;
}

// The manual's plate, 10 mm thick, translating at 10 m/s or at rest, with
// the manual's direction: a point on a face, at a face centre, on an edge, at
// a corner or inside reads the plate's thickness in every row, on both deck
// routes and both paths (a point on a face used to find the face itself as
// the opposite one's start and read 0 in most rows).
TEST_F(ThicknessSensorRun, PointsOnTheWallsFacesEdgesAndCornersReadItsThicknessInEveryRow) {
  struct Point {
    const char* what;
    const char* xyz;
  } points[] = {{"bottom face, at a node", "0.05, 0.05, 0.0"}, {"bottom face centre", "0.0375, 0.0375, 0.0"},
                {"bottom edge", "0.05, 0.0, 0.0"},           {"bottom corner", "0.0, 0.0, 0.0"},
                {"top corner", "0.1, 0.1, 0.01"},             {"top face", "0.05, 0.05, 0.01"},
                {"inside", "0.05, 0.05, 0.005"}};
  const int n = static_cast<int>(std::size(points));
  for (const char* speed : {"-10.0", "0.0"}) {
    std::string deck =
        "*UNIT_SYSTEM\nSI\n*TIME\n2.0e-5\n*COMPONENT_BOX\n1, 1, 4, 4, 2\n0.0, 0.0, 0.0, 0.1, 0.1, 0.01\n"
        "*MAT_ELASTIC\n1, 7850.0, 210.0e9, 0.3\n*PART\n1, 1\n*INITIAL_VELOCITY\nP, 1, 0.0, 0.0, " +
        std::string(speed) + "\n0.0, 0.0, 0.0\n";
    for (int k = 0; k < n; ++k)
      deck += "*OUTPUT_SENSOR_THICKNESS\n\"" + std::string(points[k].what) + "\"\n" + std::to_string(k + 1) + ", 1, " +
              points[k].xyz + ", 0, 0.0, 0.0\n0.0, 0.0, 1.0\n";
    std::ofstream(dir_ / "plate.k") << deck << "*END\n";
    for (const char* emulation : {static_cast<const char*>(nullptr), "threads=8"})
      for (const char* route : {"", "--disable-new-parser"}) {
        SCOPED_TRACE(std::string("speed ") + speed + (emulation ? ", GPU path" : ", CPU path") + (*route ? ", keyword route" : ""));
        fs::remove_all(dir_ / "out");
        fs::create_directories(dir_ / "out");
        const RunResult r = run_korvane_path(std::string(route) + " -i plate.k -o out", dir_.string(), emulation);
        unsetenv("KORVANE_GPU_EMULATION");
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        const auto rows = text_series_rows(read_file_text((dir_ / "out" / "sensor_thickness.out").string()));
        ASSERT_GE(rows.size(), 20u * n);
        std::vector<int> missed(static_cast<size_t>(n) + 1, 0);
        for (const auto& row : rows) {
          const int id = static_cast<int>(row[1]);
          ASSERT_TRUE(id >= 1 && id <= n) << id;
          if (std::fabs(row[5] - 0.01) > 1e-6) ++missed[static_cast<size_t>(id)];
        }
        for (int k = 1; k <= n; ++k)
          EXPECT_EQ(missed[static_cast<size_t>(k)], 0)
              << points[k - 1].what << ": rows of " << rows.size() / n << " not reading 0.01 m";
      }
  }
}

// A wall 80 x 60 mm and 12 mm thick: a point on an edge or a corner of its
// top or bottom face lies on that face and on one or two side faces; without
// a direction it reads the thinnest way through, the wall's 12 mm (it read
// the 60 or 80 mm across from a side face at ten of these sixteen points),
// and so it does with the direction (0, 0, 1) or (0, 0, -1), on both deck
// routes and both paths; so does a point on the top face.
TEST_F(ThicknessSensorRun, PointsOnAnEdgeOrACornerReadTheThinnestWayThrough) {
  struct Point {
    std::string what, xyz;
  };
  std::vector<Point> points;
  for (const char* z : {"0.0", "0.012"}) {
    const std::string face = std::string(z) == "0.0" ? "bottom " : "top ";
    points.push_back({face + "edge at y = 0", std::string("0.04, 0.0, ") + z});
    points.push_back({face + "edge at y = 60 mm", std::string("0.04, 0.06, ") + z});
    points.push_back({face + "edge at x = 0", std::string("0.0, 0.03, ") + z});
    points.push_back({face + "edge at x = 80 mm", std::string("0.08, 0.03, ") + z});
    for (const char* x : {"0.0", "0.08"})
      for (const char* y : {"0.0", "0.06"})
        points.push_back({face + "corner at x = " + x + ", y = " + y, std::string(x) + ", " + y + ", " + z});
  }
  points.push_back({"top face", "0.04, 0.03, 0.012"});
  const int n = static_cast<int>(points.size());
  for (const char* direction : {"0.0, 0.0, 0.0", "0.0, 0.0, 1.0", "0.0, 0.0, -1.0"}) {
    std::string deck =
        "*UNIT_SYSTEM\nSI\n*TIME\n1.0e-5\n*COMPONENT_BOX\n1, 1, 8, 6, 2\n0.0, 0.0, 0.0, 0.08, 0.06, 0.012\n"
        "*MAT_ELASTIC\n1, 7850.0, 210.0e9, 0.3\n*PART\n1, 1\n";
    for (int k = 0; k < n; ++k)
      deck += "*OUTPUT_SENSOR_THICKNESS\n\"" + points[static_cast<size_t>(k)].what + "\"\n" + std::to_string(k + 1) +
              ", 1, " + points[static_cast<size_t>(k)].xyz + ", 1, 0.0, 0.0\n" + direction + "\n";
    std::ofstream(dir_ / "wall.k") << deck << "*END\n";
    for (const char* emulation : {static_cast<const char*>(nullptr), "threads=8"})
      for (const char* route : {"", "--disable-new-parser"}) {
        SCOPED_TRACE(std::string("direction ") + direction + (emulation ? ", GPU path" : ", CPU path") +
                     (*route ? ", keyword route" : ""));
        fs::remove_all(dir_ / "out");
        fs::create_directories(dir_ / "out");
        const RunResult r =
            run_korvane_path(std::string(route) + " -i wall.k -o out", dir_.string(), emulation);
        unsetenv("KORVANE_GPU_EMULATION");
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        const auto rows = text_series_rows(read_file_text((dir_ / "out" / "sensor_thickness.out").string()));
        ASSERT_GE(rows.size(), 2u * n);
        for (const auto& row : rows) {
          const int id = static_cast<int>(row[1]);
          ASSERT_TRUE(id >= 1 && id <= n) << id;
          EXPECT_NEAR(row[5], 0.012, 1e-6) << points[static_cast<size_t>(id - 1)].what << " at t = " << row[0];
        }
      }
  }
}

TEST_F(ThicknessSensorRun, BadSensorsStopTheSetUp) {
  const std::string text = read_file_text(kDeck);
  const std::string cut = text.substr(0, text.find("*OUTPUT_SENSOR_THICKNESS"));
  struct Case {
    const char* what;
    const char* command;
    const char* message;
  } cases[] = {
      {"duplicate id",
       "*OUTPUT_SENSOR_THICKNESS\n\"a\"\n7, 1, 1.0, 1.0, 1.0, 1, 0.0, 0.0\n0, 0, 0\n"
       "*OUTPUT_SENSOR_THICKNESS\n\"b\"\n7, 1, 2.0, 1.0, 1.0, 1, 0.0, 0.0\n0, 0, 0\n",
       "Multiply defined sensor ID"},
      {"unknown part", "*OUTPUT_SENSOR_THICKNESS\n\"a\"\n7, 9, 1.0, 1.0, 1.0, 1, 0.0, 0.0\n0, 0, 0\n",
       "Invalid part ID"},
  };
  for (const Case& c : cases) {
    std::ofstream(dir_ / "deck.k") << cut << c.command << "*END\n";
    const RunResult r = run("deck.k");
    EXPECT_EQ(r.status, 1) << c.what << "\n" << r.out << r.err;
    EXPECT_NE((r.out + r.err).find(c.message), std::string::npos) << c.what << "\n" << r.out << r.err;
    EXPECT_EQ(r.out.find("Time, dt"), std::string::npos) << c.what << ": the time loop was entered";
  }
}

}  // namespace
