// Where a material keeps its plastic strain, through the program on both
// deck routes and on the CPU and GPU paths: element.out, the result
// database and erosion by plastic strain all read the same state variable,
// so a soil pressed past yield shows its plastic strain everywhere and erodes
// by it, and a fluid, whose first state variable is its temperature, shows
// none.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/deck_run.h"
#include "tests/zel_output/zel_reader.h"

namespace {

// Columns of an element.out row.
constexpr size_t kPlastic = 16;

struct Path {
  const char* options;
  const char* label;
};
constexpr Path kPaths[] = {{"", "CPU path"}, {"--gpu 0", "GPU path"}};

// A column of two 10 cm hexahedra along x in uniaxial strain, element 1 of
// part 1 (x from 0 to 0.1) under element 2 of part 2: the face x = 0 held
// along x, the face x = 0.2 pushed in at 1 m/s, every node held in y and z.
std::string pressed_column(const std::string& materials, const std::string& extra) {
  std::ostringstream d;
  auto node = [](int i, int j, int k) { return 1 + i + 3 * (j + 2 * k); };
  d << "*UNIT_SYSTEM\nSI\n*TIME\n2.0e-2\n*OUTPUT\n2.0e-3, 1.0e-3, 0, 0\n*NODE\n";
  for (int k = 0; k <= 1; ++k)
    for (int j = 0; j <= 1; ++j)
      for (int i = 0; i <= 2; ++i) d << node(i, j, k) << ", " << 0.1 * i << ", " << 0.1 * j << ", " << 0.1 * k << "\n";
  d << "*ELEMENT_SOLID\n";
  for (int e = 1; e <= 2; ++e) {
    const int i = e - 1;
    d << e << ", " << e << ", " << node(i, 0, 0) << ", " << node(i + 1, 0, 0) << ", " << node(i + 1, 1, 0) << ", "
      << node(i, 1, 0) << ", " << node(i, 0, 1) << ", " << node(i + 1, 0, 1) << ", " << node(i + 1, 1, 1) << ", "
      << node(i, 1, 1) << "\n";
  }
  d << "*PART\n\"lower\"\n1, 1\n*PART\n\"upper\"\n2, 2\n" << materials
    << "*CURVE\n8\n0.0, 0.0\n1.0, 0.0\n*CURVE\n9\n0.0, -1.0\n1.0, -1.0\n"
       "*SET_NODE\n10\n"
    << node(0, 0, 0) << ", " << node(0, 1, 0) << ", " << node(0, 0, 1) << ", " << node(0, 1, 1)
    << "\n*SET_NODE\n20\n"
    << node(2, 0, 0) << ", " << node(2, 1, 0) << ", " << node(2, 0, 1) << ", " << node(2, 1, 1)
    << "\n*SET_NODE\n30\n1, 2, 3, 4, 5, 6, 7, 8\n9, 10, 11, 12\n"
       "*BC_MOTION\n1\nNS, 10, 0, 0, 0, 0, 0.0, 0.0\n1, 1, 8, 1.0, 0\n"
       "*BC_MOTION\n2\nNS, 20, 0, 0, 0, 0, 0.0, 0.0\n1, 1, 9, 1.0, 0\n"
       "*BC_MOTION\n3\nNS, 30, 0, 0, 0, 0, 0.0, 0.0\n1, 2, 8, 1.0, 0\n1, 3, 8, 1.0, 0\n"
       "*OUTPUT_ELEMENT\nE, 1\nE, 2\n"
    << extra << "*END\n";
  return d.str();
}

// Dense sand (material 1, at the held end) under loose sand (material 2,
// pressed): pressure from curve 1, yield stress from curve 3 for the dense
// and curve 2 (growing from 20 kPa with the pressure), 1.2 to 1.5 times
// lower, for the loose.
const char* const kSand =
    "*MAT_GRANULAR\n\"dense sand\"\n1, 1800, 50.0e6, 0.3, 0, 0, 0, 0\n1, 3, 0, 0, 0, 0\n"
    "*MAT_GRANULAR\n\"loose sand\"\n2, 1800, 50.0e6, 0.3, 0, 0, 0, 0\n1, 2, 0, 0, 0, 0\n"
    "*CURVE\n1\n0, 0\n0.1, 5.0e6\n0.3, 40.0e6\n*CURVE\n2\n-1.0e6, 0\n0, 20.0e3\n10.0e6, 5.0e6\n"
    "*CURVE\n3\n-1.0e6, 0\n0, 30.0e3\n10.0e6, 6.0e6\n";

// Water at 300 K in both elements.
const char* const kWater = "*MAT_FLUID\n\"water\"\n1, 1000.0, 2.2e9, 1.0e-3, 0, 0, 0, 0\n0.0\n"
                           "*MAT_FLUID\n\"water\"\n2, 1000.0, 2.2e9, 1.0e-3, 0, 0, 0, 0\n0.0\n"
                           "*INITIAL_TEMPERATURE\nALL, 0, 0, 300.0\n";

class PlasticStrainLocationRun : public DeckRunTest {
 protected:
  // The result database frames of the last run, in order.
  std::vector<zel_reader::File> frames() const {
    std::vector<zel_reader::File> list;
    for (int k = 0;; ++k) {
      char name[32];
      std::snprintf(name, sizeof name, "korvane_%04d.zel", k);
      const auto path = dir_ / "out" / name;
      if (!std::filesystem::exists(path)) break;
      list.push_back(zel_reader::read(path.string(), false));
    }
    return list;
  }
  // Element id -> erosion code of eroded_elements.info.
  std::map<int, int> eroded() const {
    std::map<int, int> rows;
    if (!std::filesystem::exists(dir_ / "out" / "eroded_elements.info")) return rows;
    std::istringstream in(out_file("eroded_elements.info"));
    std::string line;
    while (std::getline(in, line)) {
      if (line.empty() || line[0] == '#') continue;
      std::istringstream fields(line);
      int id = 0, part = 0, code = 0;
      double time = 0.0;
      if (fields >> id >> part >> time >> code) rows[id] = code;
    }
    return rows;
  }
};

// The pressed sand column yields, the loose layer more than the dense one:
// each element's eight points show the same plastic strain in element.out
// and in the result database's last frame, and with an erosion limit between
// the two layers' values on the loose layer, its element erodes by plastic
// strain (code 9) and the run goes on with the dense one.
TEST_F(PlasticStrainLocationRun, GranularPlasticStrainIsSeenAndErodes) {
  for (const Route& route : kRoutes)
    for (const Path& path : kPaths) {
      const std::string label = std::string(route.label) + ", " + path.label;
      RunResult r = run_deck(route, pressed_column(kSand, ""), "", path.options);
      ASSERT_EQ(r.status, 0) << label << "\n" << r.out << r.err;
      const auto rows = text_series_rows(out_file("element.out"));
      ASSERT_FALSE(rows.empty()) << label;
      const double t = rows.back()[0];
      std::map<int, std::vector<double>> text;  // element -> its points' values
      for (const auto& row : rows)
        if (row.size() > kPlastic && row[0] == t) text[static_cast<int>(row[1])].push_back(row[kPlastic]);
      ASSERT_EQ(text.size(), 2u) << label;
      double plastic[2] = {};
      for (int e = 1; e <= 2; ++e) {
        ASSERT_EQ(text[e].size(), 8u) << label << ": points of element " << e << " at t = " << t;
        plastic[e - 1] = text[e][0];
        for (double v : text[e]) EXPECT_NEAR(v, plastic[e - 1], 1e-6 + 1e-4 * plastic[e - 1]) << label;
      }
      ASSERT_GT(plastic[0], 1e-2) << label << ": the dense sand shows no plastic strain in element.out";
      ASSERT_GT(plastic[1], 1.3 * plastic[0]) << label << ": the loose sand does not yield more";

      const auto list = frames();
      ASSERT_GE(list.size(), 2u) << label;
      ASSERT_TRUE(list.back().error.empty()) << label << ": " << list.back().error;
      const auto* c = zel_reader::find(list.back().chunks, 1008, "Effective plastic strain", 12);
      ASSERT_TRUE(c) << label << ": the result database has no plastic strain";
      const auto values = zel_reader::element_values(*c).values;
      ASSERT_EQ(values.size(), 16u) << label;
      for (size_t q = 0; q < values.size(); ++q)
        EXPECT_NEAR(values[q], plastic[q / 8], 1e-3 * plastic[q / 8])
            << label << ": result database, element " << q / 8 + 1 << " point " << q % 8 + 1;
      EXPECT_TRUE(eroded().empty()) << label << ": eroded without a limit";

      const std::string limit = "*EROSION_CRITERION\n1\nP, 2, 0.0, 0.0, 0.0, " +
                                std::to_string(0.5 * (plastic[0] + plastic[1])) + ", 0.0, 0.0\n";
      r = run_deck(route, pressed_column(kSand, limit), "", path.options);
      ASSERT_EQ(r.status, 0) << label << "\n" << r.out << r.err;
      const auto codes = eroded();
      ASSERT_EQ(codes.size(), 1u) << label << ": the loose sand alone should erode by its plastic strain";
      EXPECT_EQ(codes.begin()->first, 2) << label;
      EXPECT_EQ(codes.begin()->second, 9) << label << ": erosion code";
    }
}

// Water at 300 K pressed: its first state variable holds the temperature
// (seen through a user collection of that variable), which neither
// element.out nor the result database shows as a plastic strain.
TEST_F(PlasticStrainLocationRun, FluidShowsNoPlasticStrain) {
  const std::string collection =
      "*FUNCTION\n137, 0, 0, 0, 0, 0\nhist(1)\n*OUTPUT_USER_COLLECTION\n\"sv\"\n9, 1, 1\nP, 1, 4, 137, 0\n";
  for (const Route& route : kRoutes)
    for (const Path& path : kPaths) {
      const std::string label = std::string(route.label) + ", " + path.label;
      const RunResult r = run_deck(route, pressed_column(kWater, collection), "", path.options);
      ASSERT_EQ(r.status, 0) << label << "\n" << r.out << r.err;
      const auto means = text_series_rows(out_file("sv_9.out"));
      ASSERT_FALSE(means.empty()) << label;
      for (const auto& row : means) {
        ASSERT_GE(row.size(), 2u) << label;
        EXPECT_NEAR(row[1], 300.0, 1e-6) << label << ": state variable 1 at t = " << row[0];
      }
      for (const auto& row : text_series_rows(out_file("element.out"))) {
        ASSERT_GT(row.size(), kPlastic) << label;
        EXPECT_EQ(row[kPlastic], 0.0) << label << ": element.out at t = " << row[0];
      }
      const auto list = frames();
      ASSERT_GE(list.size(), 2u) << label;
      for (size_t k = 0; k < list.size(); ++k) {
        ASSERT_TRUE(list[k].error.empty()) << label << ": " << list[k].error;
        // No entry, or zeros where another part of a model needs the entry.
        if (const auto* c = zel_reader::find(list[k].chunks, 1008, "Effective plastic strain", 12)) {
          for (float v : zel_reader::element_values(*c).values)
            EXPECT_EQ(v, 0.0f) << label << ": frame " << k << " shows a plastic strain";
        }
      }
    }
}

}  // namespace
