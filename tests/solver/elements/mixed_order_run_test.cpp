// End-to-end: a linear hexahedron next to one raised to order 2 and 3 runs
// through the loop with the tied shared face.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/main/run_binary.h"
#include "tests/zel_output/zel_reader.h"

namespace fs = std::filesystem;

// Runs the same deck once for each order. The run must end with status 0, report its termination
// time and print no NaN.
TEST(MixedOrderRun, LinearAndRaisedBlocksRunToTheEnd) {
  const fs::path dir = fs::temp_directory_path() / ("korvane_mixed_" + std::to_string(getpid()));
  std::ifstream in(std::string(KORVANE_TEST_DECKS) + "/elements/mixed_order.k");
  const std::string base((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  for (const char* order : {"2", "3"}) {
    SCOPED_TRACE(order);
    // Output left by the order 2 pass must not stand in for that of order 3, so each pass starts
    // from an empty folder.
    fs::remove_all(dir);
    fs::create_directories(dir / "out");
    std::string deck = base;
    // The pattern is 7 characters long and its last one is the order, so order 2 leaves the deck
    // as it was and order 3 gives "P, 2, 3". If the deck no longer holds this exact text, find
    // returns npos and replace throws.
    deck.replace(deck.find("P, 2, 2"), 7, std::string("P, 2, ") + order);
    // The temporary stream closes at the end of this statement, so the deck is fully on disk
    // before the program starts.
    std::ofstream(dir / "deck.k") << deck;
    const RunResult r = run_korvane("x=0 -i deck.k -o out", dir.string());
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("Termination at time"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("NaN"), std::string::npos) << r.out;
  }
  fs::remove_all(dir);
}

namespace {

// Node coordinates of result frame k, empty when the frame is missing.
std::vector<double> frame_coordinates(const fs::path& folder, int k) {
  char name[32];
  std::snprintf(name, sizeof name, "korvane_%04d.zel", k);
  // A read error and a missing coordinate chunk both end in the empty vector, which the caller
  // takes as the end of the frames.
  const auto f = zel_reader::read((folder / name).string(), false);
  const auto* c = f.error.empty() ? zel_reader::find(f.chunks, 1007, "Coordinate") : nullptr;
  return c ? zel_reader::node_vector(*c).xyz : std::vector<double>{};
}

}  // namespace

TEST(MixedOrderRun, StretchedBlocksKeepTheSharedFaceClosed) {
  // The unit face x = 1 is shared by the linear block and the raised one.
  // Under stretching every node of the raised block on that face must stay
  // on the bilinear surface spanned by the four corners.
  const fs::path dir = fs::temp_directory_path() / ("korvane_mixed_stretch_" + std::to_string(getpid()));
  std::ifstream in(std::string(KORVANE_TEST_DECKS) + "/elements/mixed_order_stretch.k");
  const std::string base((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // An unreadable deck gives an empty string, which would otherwise show up as an exception from
  // the replace below.
  ASSERT_FALSE(base.empty());
  for (const char* order : {"2", "3"}) {
    SCOPED_TRACE(std::string("order ") + order);
    fs::remove_all(dir);
    fs::create_directories(dir / "out");
    std::string deck = base;
    deck.replace(deck.find("P, 2, 2"), 7, std::string("P, 2, ") + order);
    std::ofstream(dir / "deck.k") << deck;
    const RunResult r = run_korvane("-i deck.k -o out/", dir.string());
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const auto x0 = frame_coordinates(dir / "out", 0);
    ASSERT_FALSE(x0.empty()) << "no node coordinates in the first frame";
    // Corners (y, z) = (0, 0), (1, 0), (1, 1), (0, 1) and the other face nodes.
    int corner[4] = {-1, -1, -1, -1};
    std::vector<std::size_t> inner;
    for (std::size_t i = 0; i < x0.size() / 3; ++i) {
      const double* p = &x0[3 * i];
      // Face nodes are picked by their place in frame 0, since x = 1 no longer marks them once the
      // blocks stretch.
      if (std::abs(p[0] - 1.0) > 1e-9) continue;
      const bool y0 = std::abs(p[1]) < 1e-9, y1 = std::abs(p[1] - 1) < 1e-9;
      const bool z0 = std::abs(p[2]) < 1e-9, z1 = std::abs(p[2] - 1) < 1e-9;
      // Corners are numbered around the face: y = 1, z = 0 goes to slot 1 and y = 0, z = 1 to slot
      // 3. The weights w below use the same order.
      if ((y0 || y1) && (z0 || z1)) corner[y1 ? (z1 ? 2 : 1) : (z1 ? 3 : 0)] = static_cast<int>(i);
      else inner.push_back(i);
    }
    for (int c : corner) ASSERT_GE(c, 0) << "a corner of the shared face is missing";
    // A face of order p has (p + 1)^2 nodes, four of them corners: 9 - 4 = 5 for order 2 and 16 -
    // 4 = 12 for order 3.
    const std::size_t expected_inner = order[0] == '2' ? 5 : 12;
    ASSERT_EQ(inner.size(), expected_inner) << "higher-order nodes on the shared face";
    double gap = 0.0, moved = 0.0;
    int frames = 0;
    for (int k = 1;; ++k) {
      const auto x = frame_coordinates(dir / "out", k);
      if (x.empty()) break;
      ASSERT_EQ(x.size(), x0.size());
      ++frames;
      for (const std::size_t i : inner) {
        // On the unit face the initial y and z serve directly as the bilinear parameters. A node
        // at s = 0.5, t = 0 gets the weights 0.5, 0.5, 0, 0 and must stay midway between corners 0
        // and 1.
        const double s = x0[3 * i + 1], t = x0[3 * i + 2];
        const double w[4] = {(1 - s) * (1 - t), s * (1 - t), s * t, (1 - s) * t};
        double d2 = 0.0, m2 = 0.0;
        for (int d = 0; d < 3; ++d) {
          double on = 0.0;
          for (int c = 0; c < 4; ++c) on += w[c] * x[3 * corner[c] + d];
          d2 += (x[3 * i + d] - on) * (x[3 * i + d] - on);
          m2 += (x[3 * i + d] - x0[3 * i + d]) * (x[3 * i + d] - x0[3 * i + d]);
        }
        gap = std::max(gap, std::sqrt(d2));
        moved = std::max(moved, std::sqrt(m2));
      }
    }
    EXPECT_GE(frames, 3) << "result frames after the first";
    // A face at rest would pass the gap check without testing the tie, so it must have moved.
    EXPECT_GT(moved, 1e-4) << "the shared face hardly moved: " << moved << " m";
    EXPECT_LE(gap, 1e-12) << "a node of the raised face lies " << gap
                          << " m off the linear face (limit 1e-12 m, round-off on a 1 m face; face moved "
                          << moved << " m)";
  }
  fs::remove_all(dir);
}
