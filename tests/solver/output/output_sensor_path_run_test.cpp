// End-to-end: *OUTPUT_SENSOR_PATH decks through the binary, read back from
// sensor_path.bout.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/main/run_binary.h"

namespace fs = std::filesystem;

namespace {

// Runs the solver binary on small decks in a private directory and checks what it leaves there:
// the binary series file, the text echo and the exit status. The binary file is parsed by
// read_bout into a Bout, whose ok flag must be tested before its contents mean anything. The tests
// then address a row's values by column index, and the layout test fixes which quantity stands at
// which index. Decks that must be refused are made by swapping the sensor commands at the end of
// the good deck.
const std::string kDeck = std::string(KORVANE_TEST_DECKS) + "/output/sensor_path_bar.k";

// A BOUT file read field by field; ok is false on any short read.
struct Bout {
  // Once false it stays false, since no reader sets it back; the values read after that are zeros
  // or empty strings.
  bool ok = true;
  std::string unit, id_name;
  struct Attribute {
    uint32_t type;
    std::string name, quantity, unit;
  };
  std::vector<Attribute> attributes;
  std::vector<uint32_t> ids;
  std::vector<std::string> titles;
  struct Block {
    double time;
    // One inner vector per station, with one value per attribute in the order of the attributes
    // list.
    std::vector<std::vector<double>> rows;  // first id's rows
  };
  std::vector<Block> blocks;
};

// The three lambdas share the cursor p and the flag b.ok, so the fields must be read in exactly
// the order they were written. Running out of bytes clears ok and leaves p where it was.
Bout read_bout(const std::string& bytes) {
  Bout b;
  size_t p = 0;
  auto u32 = [&] {
    uint32_t v = 0;
    // The comma expression clears the flag and still returns v, which is zero here, so the lambda
    // keeps a single return type.
    if (p + 4 > bytes.size()) return b.ok = false, v;
    std::memcpy(&v, bytes.data() + p, 4);
    p += 4;
    return v;
  };
  auto f64 = [&] {
    double v = 0;
    if (p + 8 > bytes.size()) return b.ok = false, v;
    std::memcpy(&v, bytes.data() + p, 8);
    p += 8;
    return v;
  };
  // A string is stored as a 4-byte length followed by that many characters, without a terminator.
  auto str = [&] {
    const uint32_t n = u32();
    if (!b.ok || p + n > bytes.size()) return b.ok = false, std::string();
    std::string s = bytes.substr(p, n);
    p += n;
    return s;
  };
  if (str() != "BOUT" || u32() != 2) return b.ok = false, b;
  b.unit = str();
  // The attribute count comes before the id name and the id count after it, so these reads cannot
  // be grouped by kind.
  const uint32_t a = u32();
  b.id_name = str();
  const uint32_t n = u32();
  for (uint32_t k = 0; k < a && b.ok; ++k) {
    Bout::Attribute at;
    at.type = u32();
    at.name = str();
    at.quantity = str();
    at.unit = str();
    b.attributes.push_back(at);
  }
  for (uint32_t k = 0; k < n && b.ok; ++k) {
    b.ids.push_back(u32());
    b.titles.push_back(str());
  }
  // There is no block count in the file: blocks are read until the cursor meets the end exactly,
  // and a truncated last block shows up as ok being false.
  while (b.ok && p < bytes.size()) {
    if (str() != "TIME") return b.ok = false, b;
    Bout::Block blk;
    blk.time = f64();
    // With no ids listed, one group of rows is still read per block.
    for (uint32_t id = 0; id < std::max(1u, n) && b.ok; ++id) {
      const uint32_t rows = u32();
      for (uint32_t r = 0; r < rows && b.ok; ++r) {
        std::vector<double> row;
        for (uint32_t c = 0; c < a; ++c) row.push_back(f64());
        // Rows of further ids are dropped, but they have to be read all the same to bring the
        // cursor to the next block.
        if (id == 0) blk.rows.push_back(row);
      }
    }
    b.blocks.push_back(blk);
  }
  return b;
}

class SensorPathRun : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // Process id and test name together keep tests that run at the same time out of each other's
    // directories.
    dir_ = fs::temp_directory_path() / ("korvane_spath_" + std::to_string(getpid()) + "_" + info->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "out");
  }
  void TearDown() override { fs::remove_all(dir_); }
  RunResult run(const std::string& deck) { return run_korvane("-i " + deck + " -o out", dir_.string()); }
  RunResult run_with(const std::string& commands) {
    std::string text = read_file_text(kDeck);
    // Everything from the first sensor path command onward is cut, the closing *END included,
    // which is why it is appended again.
    text = text.substr(0, text.find("*OUTPUT_SENSOR_PATH")) + commands + "*END\n";
    // The stream is a temporary, so the deck is flushed and closed at the end of this statement,
    // before the solver opens it.
    std::ofstream(dir_ / "deck.k") << text;
    return run("deck.k");
  }
  std::string file(const std::string& name) const { return read_file_text((dir_ / "out" / name).string()); }
  fs::path dir_;
};

// Five stations on the axis of the driven bar: each sees the front (half the
// driven velocity) arrive at x / c, and nothing before it.
TEST_F(SensorPathRun, StationsSeeTheFrontArriveAtTheBarSpeed) {
  const RunResult r = run(kDeck);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const Bout b = read_bout(file("sensor_path.bout"));
  ASSERT_TRUE(b.ok);
  // The braces make a list holding the single id 5, not five elements.
  ASSERT_EQ(b.ids, std::vector<uint32_t>{5});
  ASSERT_EQ(b.attributes.size(), 15u);
  ASSERT_GE(b.blocks.size(), 200u) << "a block every 0.25 us up to 60 us";
  // c comes to about 5189 m/s, so the front needs about 3.9 us to the first station at 0.02 m and
  // 34.7 us to the last at 0.18 m, well inside the 60 us run.
  const double c = std::sqrt(210.0e9 / 7800.0), v0 = 1.0;
  for (int s = 0; s < 5; ++s) {
    const double x = 0.02 + 0.04 * s, expected = x / c;
    double arrival = -1.0, t_prev = 0.0, v_prev = 0.0;
    for (const auto& blk : b.blocks) {
      ASSERT_EQ(blk.rows.size(), 5u);
      const auto& row = blk.rows[static_cast<size_t>(s)];
      // The quarters 0, 0.25, 0.5, 0.75 and 1 are exact in binary, so plain equality is enough.
      EXPECT_EQ(row[0], s / 4.0) << "relative position";
      EXPECT_NEAR(row[1] - row[4], x, 1e-12) << "position less displacement is the station";
      const double v = row[7];
      if (blk.time < 0.8 * expected) {
        EXPECT_LT(std::abs(v), 0.1 * v0) << "station " << s << " moves at t = " << blk.time;
      }
      // A negative arrival means not found yet, so only the first crossing counts. The time is
      // interpolated between two blocks: velocities of 0.3 and 0.7 m/s put it halfway, 0.125 us
      // after the earlier one. The divisor is positive because v_prev was still below the half
      // level.
      if (arrival < 0.0 && v >= 0.5 * v0) arrival = t_prev + (blk.time - t_prev) * (0.5 * v0 - v_prev) / (v - v_prev);
      t_prev = blk.time;
      v_prev = v;
    }
    ASSERT_GT(arrival, 0.0) << "the front never reached station " << s;
    // Linear hexahedra of 2 mm: the half-level point trails the front by
    // about half an element's transit (0.2 us); limit 0.5 us.
    EXPECT_NEAR(arrival, expected, 5e-7) << "station at x = " << x << " m: front at " << arrival << " s against x/c = "
                                         << expected << " s";
  }
}

TEST_F(SensorPathRun, SeriesFileLayout) {
  const RunResult r = run(kDeck);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const Bout b = read_bout(file("sensor_path.bout"));
  ASSERT_TRUE(b.ok);
  EXPECT_EQ(b.unit, "m/kg/s/K");
  EXPECT_EQ(b.id_name, "Sensor");
  EXPECT_EQ(b.titles, std::vector<std::string>{"axis (5)"});
  // The order matters as much as the names: the other checks rely on displacement starting at
  // index 4, velocity at 7 and effective stress at 10.
  const std::vector<std::vector<std::string>> expected = {
      {"0", "Relative position", "Position", "-"},        {"2", "X-coordinate", "Coordinate", "m"},
      {"2", "Y-coordinate", "Coordinate", "m"},           {"2", "Z-coordinate", "Coordinate", "m"},
      {"2", "X-displacement", "Displacement", "m"},       {"2", "Y-displacement", "Displacement", "m"},
      {"2", "Z-displacement", "Displacement", "m"},       {"2", "X-velocity", "Velocity", "m/s"},
      {"2", "Y-velocity", "Velocity", "m/s"},             {"2", "Z-velocity", "Velocity", "m/s"},
      {"2", "Effective stress", "Stress", "Pa"},          {"2", "Pressure", "Stress", "Pa"},
      {"2", "Effective plastic strain", "Strain", "-"},   {"2", "Temperature", "Temperature", "K"},
      {"2", "Surface pressure", "Stress", "Pa"},
  };
  ASSERT_EQ(b.attributes.size(), expected.size());
  for (size_t k = 0; k < expected.size(); ++k) {
    const auto& a = b.attributes[k];
    // The outer parentheses stop the macro from splitting its arguments at the commas of the
    // braced list.
    EXPECT_EQ((std::vector<std::string>{std::to_string(a.type), a.name, a.quantity, a.unit}), expected[k]) << k;
  }
  // The bar pushed at 1 m/s: behind the front sigma_xx = -rho c v, so the
  // effective stress is rho c v and the pressure a third of it.
  const double rho_c = 7800.0 * std::sqrt(210.0e9 / 7800.0);
  // Row 0 is the station at x = 0.02 m, which the front passed long before the last block. There
  // rho c v is about 40.5 MPa, and a third of it 13.5 MPa.
  const auto& last = b.blocks.back().rows[0];
  EXPECT_NEAR(last[10], rho_c, 0.05 * rho_c) << "effective stress behind the front";
  EXPECT_NEAR(last[11], rho_c / 3.0, 0.05 * rho_c / 3.0) << "pressure behind the front";
  EXPECT_EQ(last[12], 0.0) << "no plastic strain in an elastic bar";
  EXPECT_EQ(last[14], 0.0) << "an inside station has no surface pressure";
  const std::string info = file("korvane.info");
  EXPECT_NE(info.find("[ OUTPUT SENSOR PATH ]"), std::string::npos);
  // The fifth station's echo line: x = 0.02 + 4 * 0.04 = 0.18 m, with y and z both 1 mm.
  EXPECT_NE(info.find("     5 0.180E+00 0.100E-02 0.100E-02"), std::string::npos) << info;
}

TEST_F(SensorPathRun, BadPathDecksStop) {
  struct Case {
    const char* name;
    const char* commands;
    const char* message;
  };
  const Case cases[] = {
      {"duplicate id", "*OUTPUT_SENSOR_PATH\n\"a\"\n5, 1, 3, 5\n\"b\"\n5, 1, 3, 4\n", "Multiply defined command ID"},
      {"one sensor", "*OUTPUT_SENSOR_PATH\n5, 1, 3, 1\n", "Invalid number"},
      {"unknown path", "*OUTPUT_SENSOR_PATH\n5, 1, 4, 5\n", "Invalid path ID"},
      {"unknown part", "*OUTPUT_SENSOR_PATH\n5, 9, 3, 5\n", "Invalid part ID"},
      {"bad sensor kind", "*OUTPUT_SENSOR_PATH\n5, -3, 3, 5\n", "Invalid entity type"},
  };
  for (const Case& c : cases) {
    const RunResult r = run_with(c.commands);
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_NE(r.out.find(c.message), std::string::npos) << c.name << "\n" << r.out;
    // The cases share one output directory, so a file written by one of them would fail the later
    // ones as well.
    EXPECT_FALSE(fs::exists(dir_ / "out" / "sensor_path.bout")) << c.name;
  }
}

}  // namespace
