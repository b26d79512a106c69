// The geometry page's example decks that hold nodes by a geometry or a set
// and set the part moving, run through the program on both paths with a
// fine step (scale 0.02): the held nodes start at rest, so the first step
// drops no kinetic energy uncounted and the energy balance holds its start.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "docs/tools/manual_tables.h"
#include "tests/main/run_binary.h"

namespace fs = std::filesystem;

namespace {

// The deck with the step scale of its *TIME line set to `scale`.
std::string with_step_scale(const std::string& deck, const std::string& scale) {
  std::istringstream in(deck);
  std::ostringstream out;
  bool next = false;
  for (std::string line; std::getline(in, line);) {
    if (next) {
      const std::size_t a = line.find(',');
      const std::size_t b = a == std::string::npos ? std::string::npos : line.find(',', a + 1);
      line = line.substr(0, a) + ", " + scale + (b == std::string::npos ? "" : line.substr(b));
      next = false;
    }
    if (line == "*TIME") next = true;
    out << line << "\n";
  }
  return out.str();
}

// Before, five of these decks gave the held nodes the part's velocity: the
// first step dropped their kinetic energy (1.4 % to 50 % of the total) with
// nothing to book it; the balance of a deck whose held nodes start at rest
// moves by 0.04 % in its first step and by 0.9 % at most over the run.
TEST(ManualGeometryDecks, HeldNodesStartAtRestAndTheBalanceHolds) {
  const fs::path page = fs::path(KORVANE_SOURCE_DIR) / "docs" / "keywords" / "geometry.md";
  const std::string text = read_file_text(page.string());
  const fs::path dir = fs::temp_directory_path() / ("korvane_manual_geometry_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  std::size_t decks = 0;
  for (const auto& e : manual::examplesOf(text, "geometry.md")) {
    if (!e.helper_name.empty() || e.text.find("*BC_MOTION") == std::string::npos ||
        e.text.find("*INITIAL_VELOCITY") == std::string::npos)
      continue;
    ++decks;
    std::ofstream(dir / "deck.k") << with_step_scale(e.text, "0.02");
    for (const char* path : {"", "--gpu 0"}) {
      SCOPED_TRACE("geometry.md:" + std::to_string(e.line) + (*path ? ", GPU path" : ", CPU path"));
      fs::remove_all(dir / "out");
      fs::create_directories(dir / "out");
      const RunResult r = run_korvane(std::string(path) + " -i deck.k -o out", dir.string());
      ASSERT_EQ(r.status, 0) << r.out << r.err;
      const auto rows = text_series_rows(read_file_text((dir / "out" / "energy.out").string()));
      ASSERT_GE(rows.size(), 10u);
      const double start = rows[0].back();
      ASSERT_GT(start, 0.0) << "the part moves";
      EXPECT_NEAR(rows[1].back(), start, 0.002 * start) << "first step at t = " << rows[1][0];
      double worst = 0.0;
      for (const auto& row : rows) worst = std::max(worst, std::abs(row.back() - start));
      EXPECT_LT(worst, 0.02 * start) << "the balance moves by " << worst << " J of " << start << " J";
    }
  }
  fs::remove_all(dir);
  EXPECT_GT(decks, 0u) << "the page holds no deck that holds nodes of a moving part";
}

}  // namespace
