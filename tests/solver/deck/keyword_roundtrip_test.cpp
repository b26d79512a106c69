// The same deck read by the deck reader and by the keyword route gives the
// same values once each route's transform and unit system are applied.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "input_parser/input_parser.h"
#include "solver/store/database.h"
#include "solver/store/globals.h"
#include "solver/deck/keyword.h"
#include "solver/expr/parser.h"

namespace {

// Puts one deck through two independent readers and checks that both end with the same sensor
// values. The deck reader hands over raw fields with a matrix and a unit system name, so the test
// converts and transforms them itself and keeps the results as Sensor records. The keyword route
// then merges and reads the same file into the global store, where each record carries the index
// of its include transform. Since store, parser and unit system are global, they are released
// before and after.
struct Sensor {
  int32_t csys, part, gid;
  double x[3], radius;
};

// The sensor in the main file covers the parameter (%r = 0.5) without a transform, the one in
// sub/s.k covers unit conversion, part offset, rotation and translation together.
TEST(KeywordRoundTrip, DeckReaderAndKeywordRouteAgree) {
  namespace fs = std::filesystem;
  db_release_all();
  reset_global_blocks();
  // The process id in the name keeps test processes that run at the same time out of each other's
  // files.
  const fs::path dir = fs::temp_directory_path() / ("korvane_roundtrip_" + std::to_string(::getpid()));
  fs::create_directories(dir / "sub");
  ASSERT_TRUE(db_set_output_folder(dir.string() + "/"));
  db_startup();
  parser_reset();
  std::ofstream(dir / "sub" / "s.k") << "~convert_from_mmtons\n"
                                        "*OUTPUT_SENSOR\n"
                                        "5, 6, 1000.0, 2000.0, 3000.0, 500.0, 7\n"
                                        "~end_convert\n";
  const std::string deck = (dir / "main.k").string();
  std::ofstream(deck) << "*PARAMETER\nr = 0.5\n"
                         "*OUTPUT_SENSOR\n1, 2, 1.0, 2.0, 3.0, %r, 4\n"
                         "*INCLUDE\nsub/s.k\n"
                         "1, 1, 1, 0, 0, 10, 0, 0\n"
                         "0, 0, 0, 10, 20, 30\n"
                         "0, 1, 0, -1, 0, 0, 0\n";

  // Deck reader route: raw values with the include's offsets, the transform
  // matrix and the unit system name of each instance.
  std::vector<Sensor> reader;
  {
    input_parser::InputParser p(input_parser::ERRORS, input_parser::FailOn{}, 100);
    p.parseFilename(deck, {});
    auto& fetch = p.getCommandFetcher();
    const int n = fetch.getNumInstances(input_parser::OUTPUT_SENSOR);
    ASSERT_EQ(n, 2);
    for (int i = 0; i < n; ++i) {
      input_parser::CommandData d;
      ASSERT_EQ(fetch.getCommand(input_parser::OUTPUT_SENSOR, i, &d).first, input_parser::OK);
      ASSERT_GE(d.ints.size(), 3u);
      ASSERT_GE(d.reals.size(), 4u);
      const int32_t system = keyword::unit_system_code(d.unit_system);
      Sensor s{d.ints[0], d.ints[1], d.ints[2], {}, 0};
      double v[4];
      // Units are converted before the matrix is applied, because the translation in the matrix is
      // added unconverted. For the included sensor 1000, 2000, 3000 and 500 mm become 1, 2, 3 and
      // 0.5 m.
      for (int k = 0; k < 4; ++k) v[k] = keyword::convert_between_unit_systems(d.reals[k], 2, system);
      // The matrix is stored by columns: entries 0-2, 4-6 and 8-10 are the images of the axes,
      // 12-14 the translation. Here (1, 2, 3) gives (10 - 2, 20 + 1, 30 + 3) = (8, 21, 33).
      for (int r = 0; r < 3; ++r)
        s.x[r] = d.transform[12 + r] + d.transform[r] * v[0] + d.transform[4 + r] * v[1] + d.transform[8 + r] * v[2];
      s.radius = v[3];
      reader.push_back(s);
    }
  }

  // Keyword route.
  keyword::MergeInput in;
  in.files.push_back(deck);
  keyword::merge_keyword(in);
  keyword::read_keyword();
  ASSERT_EQ(ip_pointer_count(100), 2);
  const auto ik = db_segment(ip_ikey, 100);
  const auto rk = db_segment(ip_rkey, 100);
  for (int i = 0; i < 2; ++i) {
    // A record has 7 integers and 4 reals, and a[6] is the transform index. Ids already contain
    // their offsets in the store and lengths are already converted, but coordinates and radius
    // still need the include transform.
    const int32_t* a = ik.data() + 7 * i;
    const double* b = rk.data() + 4 * i;
    double x[3] = {b[0], b[1], b[2]};
    double radius = b[3];
    keyword::include_transform_coordinate(x, a[6]);
    keyword::include_transform_radius(radius, a[6]);
    EXPECT_EQ(a[0], reader[i].csys) << "sensor " << i << " coordinate system";
    EXPECT_EQ(a[1], reader[i].part) << "sensor " << i << " part with offset";
    EXPECT_EQ(a[2], reader[i].gid) << "sensor " << i << " reference id";
    for (int r = 0; r < 3; ++r) EXPECT_NEAR(x[r], reader[i].x[r], 1e-12) << "sensor " << i << " coordinate " << r;
    EXPECT_NEAR(radius, reader[i].radius, 1e-12) << "sensor " << i << " radius";
  }
  // Hand-computed: (1, 2, 3) m rotated (A = y, B = -x) and moved to (10, 20, 30).
  EXPECT_EQ(ik(1 + 7 + 1), 16) << "part 6 with the include's part offset 10";
  db_release_all();
  reset_global_blocks();
  (void)db_set_output_folder("");
  fs::remove_all(dir);
}

}  // namespace
