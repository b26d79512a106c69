/*
 * Checks how a benchmark selection such as "g2t1" becomes a test id and a device, how these give
 * the text of an input deck, and how the deck is written to a newly named file in the working
 * directory. Deck 1 is held here in full, and the expected texts for the GPU variants and for deck
 * 2 are derived from it. Tests that write files change into a temporary directory first. The
 * packing of strings into fixed slots and the startup banner are checked at the end.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <ctime>
#include <filesystem>
#include <sstream>
#include <stdexcept>

#include "main/benchmark.h"
#include "main/benchmark_database.h"
#include "main/front_end.h"
#include "run_binary.h"

namespace fs = std::filesystem;
using korvane::Benchmark;
using korvane::BenchmarkDatabase;

namespace {

// The complete deck 1, compared byte for byte, so even the blanks that align the parameters count.
const char* const kTest1 =
    "*PARAMETER\n"
    "term = 0.2\n"
    "dx   = 20\n"
    "dy   = 20\n"
    "dz   = 10\n"
    "po   = 1\n"
    "*UNIT_SYSTEM\n"
    "SI\n"
    "*TIME\n"
    "[%term]\n"
    "*OUTPUT\n"
    "[%term/100], [%term/1000], [%term*2]\n"
    "*CHANGE_P-ORDER\n"
    "P, 1, [%po]\n"
    "*COMPONENT_BOX\n"
    "1, 1, [%dx], [%dy], [%dz]\n"
    "0, 0, 0, 1, 1, 0.5\n"
    "*MAT_JC\n"
    "1, 8960, 117e9, 0.355\n"
    "65e6, 356e6, 0.37, 0.013, 1.05, 293, 1377, 1\n"
    "*PART\n"
    "1, 1\n"
    "*END\n";

struct TempDir {
  // Initialised before the constructor body changes directory, so it holds the place to return to.
  fs::path old = fs::current_path();
  fs::path dir;
  explicit TempDir(const char* tag) {
    dir = fs::temp_directory_path() / (std::string(tag) + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    fs::current_path(dir);
  }
  ~TempDir() {
    // The working directory is left before it is removed, and later tests in this process start
    // where they would have without this one.
    fs::current_path(old);
    fs::remove_all(dir);
  }
};

// Device -1 means that no GPU was asked for, and a g without a number means device 0. Text after
// the id, a blank before it and letters other than g in front are passed over: "abct8" is test 8
// without a device.
TEST(Benchmark, SelectionForms) {
  struct Case {
    const char* sel;
    int id;
    int device;
  } cases[] = {{"t1", 1, -1}, {"gt1", 1, 0}, {"g0t1", 1, 0}, {"g2t1", 1, 2}, {"t1x", 1, -1},
               {"t 3", 3, -1}, {"abct8", 8, -1}, {"g12t4", 4, 12}};
  for (const auto& c : cases) {
    auto s = Benchmark::parseSelection(c.sel);
    EXPECT_EQ(s.id, c.id) << c.sel;
    EXPECT_EQ(s.device, c.device) << c.sel;
  }
  // A g that comes after the t, or anything but digits between the two, is a device error, while a
  // missing or non-positive id is a test error. With nothing after the t, no test counts as
  // selected.
  struct Bad {
    const char* sel;
    const char* msg;
  } bad[] = {{"g1", "Invalid benchmark test id"},        {"t0", "Invalid benchmark test id"},
             {"tx", "Invalid benchmark test id"},        {"t-2", "Invalid benchmark test id"},
             {"t", "No benchmark test selected"},        {"gt", "No benchmark test selected"},
             {"t1g", "Invalid benchmark device configuration"},
             {"gxt1", "Invalid benchmark device configuration"},
             {"g1xt1", "Invalid benchmark device configuration"}};
  for (const auto& b : bad) {
    try {
      Benchmark::parseSelection(b.sel);
      ADD_FAILURE() << b.sel << " was accepted";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), b.msg) << b.sel;
    }
  }
}

TEST(Benchmark, DeckTextsAndGpuLines) {
  BenchmarkDatabase db;
  ASSERT_EQ(db.size(), 8u);
  EXPECT_EQ(db.deckText(1, -1), kTest1);
  std::string t2 = kTest1;
  // The text replaced is exactly 8 characters long, so the only difference between deck 2 and deck
  // 1 is the value of po.
  t2.replace(t2.find("po   = 1"), 8, "po   = 2");
  EXPECT_EQ(db.deckText(2, -1), t2);
  // Device 0 needs only the *GPU block; any *GPU_DEVICE block would break this comparison. Device
  // 2 adds one with its number.
  EXPECT_EQ(db.deckText(1, 0), std::string("*GPU\n1, 1, 1, 1\n") + kTest1);
  EXPECT_EQ(db.deckText(1, 2), std::string("*GPU\n1, 1, 1, 1\n*GPU_DEVICE\n2\n") + kTest1);
  // Every deck has the common frame and keeps its significant blanks.
  for (int id = 1; id <= 8; ++id) {
    const std::string d = db.deckText(id, -1);
    EXPECT_EQ(d.rfind("*PARAMETER\n", 0), 0u) << id;
    EXPECT_NE(d.find("*UNIT_SYSTEM\nSI\n*TIME\n[%term]\n*OUTPUT\n[%term/100], [%term/1000], [%term*2]\n"),
              std::string::npos)
        << id;
    EXPECT_EQ(d.substr(d.size() - 5), "*END\n") << id;
  }
  // The blank before the line end belongs to the deck and must not be trimmed; the same holds for
  // the line of deck 8 below.
  EXPECT_NE(db.deckText(5, -1).find("\n1, 8600.0, 1.23e11, 0.3 \n"), std::string::npos);
  EXPECT_NE(db.deckText(8, -1).find("\n2, 7850.0 \n"), std::string::npos);
  EXPECT_NE(db.deckText(8, -1).find("\ndmg_max = 1.0 - %Wc0/%Wc\n"), std::string::npos);
  std::string name;
  // Ids run from 1 to 8, so 9 is the first one past the end.
  EXPECT_FALSE(db.getTest(9, -1, name));
}

TEST(Benchmark, DeckFileIsWrittenWholeUnderANewName) {
  TempDir tmp("korvane_bmdb_");
  std::string name = Benchmark::createInputFile("g2t1");
  ASSERT_EQ(name.size(), 20u);
  for (char c : name) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << name;
  EXPECT_EQ(read_file_text(name), std::string("*GPU\n1, 1, 1, 1\n*GPU_DEVICE\n2\n") + kTest1);
}

TEST(Benchmark, ExistingFileOrLinkIsNeverOverwritten) {
  TempDir tmp("korvane_bmln_");
  std::ofstream("victim.txt") << "keep";
  for (int attempt = 0; attempt < 5; ++attempt) {
    const std::time_t t = std::time(nullptr);
    // Seeds the generator with the current second to foresee the name getTest() would try first,
    // then puts a link to victim.txt there. Writing through that link would destroy the file's
    // text, so getTest() has to move on to another name.
    std::srand(static_cast<unsigned>(t));
    // Twenty characters and the terminator.
    char first[21];
    BenchmarkDatabase::generateName(first, 20);
    fs::create_symlink("victim.txt", first);
    BenchmarkDatabase db;
    std::string name;
    ASSERT_TRUE(db.getTest(1, -1, name));
    // If the clock moved on, the foreseen name was not the one tried and the attempt proves
    // nothing, so it is cleaned up and repeated.
    if (std::time(nullptr) != t) {  // the second changed: the name differs anyway
      fs::remove(first);
      fs::remove(name);
      continue;
    }
    EXPECT_NE(name, first);
    EXPECT_EQ(read_file_text("victim.txt"), "keep");
    EXPECT_EQ(read_file_text(name), kTest1);
    return;
  }
  GTEST_SKIP() << "clock kept moving";
}

TEST(Benchmark, ListAndSlots) {
  std::ostringstream os;
  Benchmark::printList(os);
  EXPECT_NE(os.str().find("Tests (8):\n  1: Linear elements\n"), std::string::npos);

  // An empty list still yields one slot of 200 zero bytes.
  auto block = korvane::packStringSlots({});
  EXPECT_EQ(block.size(), 200u);
  EXPECT_EQ(std::count(block.begin(), block.end(), '\0'), 200);
  // A string of exactly 200 characters fills its slot and leaves no room for a terminator, which
  // is why it is read back below with an explicit length. The short one before it ends at its
  // first zero byte.
  std::string exact(200, 'a');
  block = korvane::packStringSlots({"b.k", exact});
  ASSERT_EQ(block.size(), 400u);
  EXPECT_EQ(std::string(block.data()), "b.k");
  EXPECT_EQ(block[3], '\0');
  EXPECT_EQ(std::string(block.data() + 200, 200), exact);
}

}  // namespace

#include "main/banner_printer.h"

namespace {

TEST(Banner, Layout) {
  std::ostringstream os;
  korvane::BannerPrinter::printStartupBanner("korvane", 11, 0, 2, "5788", os);
  // The three numbers are joined with dots and the text goes in brackets; the leading blank and
  // the empty line after it are part of the layout.
  EXPECT_EQ(os.str(), " korvane, version 11.0.2 [5788]\n\n");
}

}  // namespace
