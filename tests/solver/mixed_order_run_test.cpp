// End-to-end: a linear hexahedron next to one raised to order 2 and 3 runs
// through the loop with the tied shared face.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "tests/main/run_binary.h"

namespace fs = std::filesystem;

// Runs the program on one deck twice, its "P, 2, 2" entry ending in 2 and then 3, and judges each
// run by exit status and printed text alone.
TEST(MixedOrderRun, LinearAndRaisedBlocksRunToTheEnd) {
  // The process id keeps test processes running at the same time out of each other's directory.
  const fs::path dir = fs::temp_directory_path() / ("korvane_mixed_" + std::to_string(getpid()));
  std::ifstream in(std::string(KORVANE_TEST_DECKS) + "/elements/mixed_order.k");
  const std::string base((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  for (const char* order : {"2", "3"}) {
    SCOPED_TRACE(order);
    fs::remove_all(dir);
    fs::create_directories(dir / "out");
    std::string deck = base;
    // Order 2 leaves the text unchanged; if the entry is absent, as when the deck failed to open,
    // replace throws std::out_of_range.
    deck.replace(deck.find("P, 2, 2"), 7, std::string("P, 2, ") + order);
    // The temporary stream closes with this statement, so the deck is written out before the run
    // reads it.
    std::ofstream(dir / "deck.k") << deck;
    const RunResult r = run_korvane("x=0 -i deck.k -o out", dir.string());
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("Termination at time"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("NaN"), std::string::npos) << r.out;
  }
  fs::remove_all(dir);
}
