// Findings of a deck-mutation campaign, each a small deck run through the
// binary: decks kept in the output folder survive, non-finite values are
// refused, a vanishing step stops, unbounded includes are refused, and a
// sparse id is refused before it costs memory.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "run_binary.h"
#include "solver/report/fixed_text.h"
#include "solver/report/messages.h"

namespace fs = std::filesystem;

namespace {

// One elastic cube; the fields in braces are replaced per case.
const char* const kCube =
    "*UNIT_SYSTEM\nSI\n*TIME\n{TIME}\n*NODE\n"
    "1, {X1}, 0, 0\n2, 0.01, 0, 0\n3, 0.01, 0.01, 0\n4, 0, 0.01, 0\n"
    "5, 0, 0, 0.01\n6, 0.01, 0, 0.01\n7, 0.01, 0.01, 0.01\n{N8}, 0, 0.01, 0.01\n"
    "*ELEMENT_SOLID\n1, 1, 1, 2, 3, 4, 5, 6, 7, {N8}\n*PART\n\"cube\"\n1, 1\n"
    "*MAT_ELASTIC\n1, 7800.0, 210.0e9, 0.3\n*INITIAL_VELOCITY\nALL, 0, 0, 0\n{VX}, 0, 0\n{EXTRA}*END\n";

struct CampaignCase {
  const char* name;
  const char* deck;      // where the deck is written, relative to the run folder
  const char* time;      // the fields of the cube deck
  const char* x1;
  const char* vx;
  const char* n8;
  const char* extra;     // commands before *END
  const char* options;   // further command-line options
  int status;            // expected exit status
  int message;           // catalogue number whose text the console shows; 0: none
  const char* text;      // further console text expected; empty: none
};

const CampaignCase kCases[] = {
    // A deck kept in the output folder under the name of a file of the run:
    // the clash stops the run before it removes or writes anything.
    {"DeckNamedMessageFile", "out/korvane.err", "1e-5", "0", "1.0", "8", "", "", 1, 387, ""},
    {"DeckNamedErodedList", "out/eroded_elements.info", "1e-5", "0", "1.0", "8", "", "", 1, 387, ""},
    {"DeckNamedIndex", "out/korvane.idx", "1e-5", "0", "1.0", "8", "", "", 1, 387, ""},
    {"DeckNamedScratch", "out/mem2.tmp", "1e-5", "0", "1.0", "8", "", "", 1, 387, ""},
    {"DeckNamedResults", "out/korvane.zel", "1e-5", "0", "1.0", "8", "", "", 1, 387, ""},
    {"DeckNamedFrame", "out/korvane_0000.zel", "1e-5", "0", "1.0", "8", "", "", 1, 387, ""},
    {"DeckNamedDump", "out/korvane_database01.bin", "1e-5", "0", "1.0", "8", "", "", 1, 387, ""},
    // Non-finite values, literal or computed, through the deck reader and
    // through the keyword route alone: outside the range of their field
    // (15750), or not a finite number (386) for a node's coordinate.
    {"EndTimeDividedByZero", "deck.k", "[1/0]", "0", "1.0", "8", "", "", 1, 15750, ""},
    {"EndTimeOverflowingPower", "deck.k", "[10^400]", "0", "1.0", "8", "", "", 1, 15750, ""},
    {"EndTimeOverflowingSum", "deck.k", "[1e308+1e308]", "0", "1.0", "8", "", "", 1, 15750, ""},
    {"EndTimeOverflowingLiteral", "deck.k", "1e400", "0", "1.0", "8", "", "", 1, 15750, ""},
    {"CoordinateInfinite", "deck.k", "1e-5", "inf", "1.0", "8", "", "", 1, 386, ""},
    {"CoordinateDividedByZero", "deck.k", "1e-5", "[1/0]", "1.0", "8", "", "", 1, 386, ""},
    {"VelocityDividedByZero", "deck.k", "1e-5", "0", "[1/0]", "8", "", "", 1, 15750, ""},
    {"VelocityOverflowingLiteral", "deck.k", "1e-5", "0", "1e400", "8", "", "", 1, 15750, ""},
    {"KeywordRouteEndTimeDividedByZero", "deck.k", "[1/0]", "0", "1.0", "8", "", "--disable-new-parser", 1, 15750,
     "*TIME at line 4"},
    {"KeywordRouteCoordinateInfinite", "deck.k", "1e-5", "inf", "1.0", "8", "", "--disable-new-parser", 1, 386,
     "*NODE at line 6,2"},
    {"KeywordRouteVelocityDividedByZero", "deck.k", "1e-5", "0", "[1/0]", "8", "", "--disable-new-parser", 1, 15750,
     "*INITIAL_VELOCITY at line 23"},
    // Includes that could be read forever.
    {"IncludeOfDevZero", "deck.k", "1e-5", "0", "1.0", "8", "*INCLUDE\n/dev/zero\n", "", 1, 0, "Not a regular file"},
    {"IncludeOfPipe", "deck.k", "1e-5", "0", "1.0", "8", "*INCLUDE\npipe.k\n", "", 1, 0, "Not a regular file"},
    {"KeywordRouteIncludeOfDevZero", "deck.k", "1e-5", "0", "1.0", "8", "*INCLUDE\n/dev/zero\n",
     "--disable-new-parser", 1, 0, "*INCLUDE"},
    {"KeywordRouteIncludeOfPipe", "deck.k", "1e-5", "0", "1.0", "8", "*INCLUDE\npipe.k\n", "--disable-new-parser", 1,
     0, "*INCLUDE"},
    // Ids far beyond the count of their kind, named with the line that holds
    // them on both routes (comment and blank lines in a block counted).
    {"SparseNodeId", "deck.k", "1e-5", "0", "1.0", "1000000000", "", "", 1, 388, "*NODE at line 13,1"},
    {"LargestNodeId", "deck.k", "1e-5", "0", "1.0", "2147483647", "", "", 1, 388, "*NODE at line 13,1"},
    {"KeywordRouteSparseNodeId", "deck.k", "1e-5", "0", "1.0", "1000000000", "", "--disable-new-parser", 1, 388,
     "*NODE at line 13,1"},
    {"SparseNodeIdAfterComments", "deck.k", "1e-5", "0", "1.0", "8", "*NODE\n$ far\n\n900000000, 0, 0, 0.02\n", "",
     1, 388, "*NODE at line 27,1"},
    // (The keyword route reads a blank line in a *NODE block as a node.)
    {"KeywordRouteSparseNodeIdAfterComments", "deck.k", "1e-5", "0", "1.0", "8",
     "*NODE\n$ far\n900000000, 0, 0, 0.02\n", "--disable-new-parser", 1, 388, "*NODE at line 26,1"},
    // A part id that is not positive is named as the deck wrote it.
    {"NegativePartId", "deck.k", "1e-5", "0", "1.0", "8", "*PART\n\"minus one\"\n-1, 1\n", "", 1, 1,
     "Invalid part ID (-1)"},
    {"KeywordRouteNegativePartId", "deck.k", "1e-5", "0", "1.0", "8", "*PART\n\"minus one\"\n-1, 1\n",
     "--disable-new-parser", 1, 1, "*PART at line 26,1"},
};

std::string replaced(std::string text, const std::string& key, const std::string& value) {
  for (std::size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + value.size()))
    text.replace(at, key.size(), value);
  return text;
}

class Campaign : public testing::TestWithParam<CampaignCase> {};

TEST_P(Campaign, EndsWithItsStatusAndMessage) {
  const CampaignCase& c = GetParam();
  const fs::path dir =
      fs::temp_directory_path() / ("korvane_campaign_" + std::string(c.name) + "_" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "out");
  ASSERT_EQ(::mkfifo((dir / "pipe.k").c_str(), 0600), 0);
  std::string deck = kCube;
  deck = replaced(deck, "{TIME}", c.time);
  deck = replaced(deck, "{X1}", c.x1);
  deck = replaced(deck, "{VX}", c.vx);
  deck = replaced(deck, "{N8}", c.n8);
  deck = replaced(deck, "{EXTRA}", c.extra);
  std::ofstream(dir / c.deck) << deck;
  const RunResult r = run_korvane(std::string(c.options) + " -i " + c.deck + " -o out", dir.string());
  const std::string console = r.out + r.err;
  EXPECT_EQ(r.status, c.status) << console;
  if (c.message != 0) {
    const std::string text(korvane::trim(korvane::message_text(c.message)));
    ASSERT_FALSE(text.empty()) << "message " << c.message << " has no text";
    EXPECT_NE(console.find(text), std::string::npos) << "message " << c.message << " missing:\n" << console;
  }
  if (c.text[0] != '\0') {
    EXPECT_NE(console.find(c.text), std::string::npos) << c.text << "\n" << console;
  }
  EXPECT_EQ(read_file_text((dir / c.deck).string()), deck) << "the deck was changed or removed";
  for (const auto& e : fs::directory_iterator(dir / "out")) {
    const std::string f = e.path().filename().string();
    EXPECT_FALSE(f.rfind("mem", 0) == 0 && f != fs::path(c.deck).filename().string()) << f << " left behind";
  }
  fs::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(Cases, Campaign, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<CampaignCase>& i) { return std::string(i.param.name); });

// The vanishing step of a tetrahedron with one node 1e-40 m from another.
TEST(CampaignRun, VanishingStepStopsNamingTheElement) {
  // A folder of its own: the run writes its report and first frame there.
  const fs::path dir = fs::temp_directory_path() / ("korvane_vanishing_" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  const RunResult r = run_korvane("-i " + std::string(KORVANE_TEST_DECKS) + "/health/vanishing_tet.k -o " +
                                  dir.string());
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find(std::string(korvane::trim(korvane::message_text(385)))), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("smallest step in element ID 1, part ID 1"), std::string::npos) << r.out;
  fs::remove_all(dir);
}

// A folder no file can be made in (a kernel folder, even for the super-user):
// one message, no retries.
TEST(CampaignRun, UnwritableOutputFolderStopsAtOnce) {
  if (!fs::is_directory("/proc")) GTEST_SKIP() << "no /proc";
  const RunResult r = run_korvane("-i " + std::string(KORVANE_TEST_DECKS) + "/health/thin_bar_06.k -o /proc");
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_NE(r.out.find(" Error: " + std::string(korvane::trim(korvane::message_text(15904))) + "\n   /proc\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("Will wait and then try again"), std::string::npos) << r.out;
  EXPECT_EQ(r.err.find("can not open run report"), std::string::npos) << r.err;
}

}  // namespace
