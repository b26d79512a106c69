// The output folder of a run: files the run writes never go through a link
// out of the folder, and inputs or folders under the name of a file the run
// writes stop the run before it removes or writes anything.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "run_binary.h"
#include "solver/report/fixed_text.h"
#include "solver/report/messages.h"

namespace fs = std::filesystem;

namespace {

void write_text(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

const std::string kDeck = std::string(KORVANE_TEST_DECKS) + "/health/thin_bar_06.k";

// A deck that includes `name` (a material card) from the output folder.
std::string including_deck(const std::string& name) {
  std::string deck = read_file_text(kDeck);
  const std::string card = "*MAT_ELASTIC\n1, 7800.0, 210.0e9, 0.3\n";
  deck.replace(deck.find(card), card.size(), "*INCLUDE\nout/" + name + "\n");
  return deck;
}

struct FolderCase {
  const char* name;
  // Prepares the folder (dir holds out/) and gives the command-line options.
  std::function<std::string(const fs::path&)> prepare;
  int status;
  int message;          // catalogue number shown; 0: none
  const char* kept;     // file (relative to dir) whose text must stay "keep"; empty: none
  const char* regular;  // file that must be a regular file (or none) after the run; empty: none
};

const FolderCase kFolderCases[] = {
    // Links out of the folder under the names of files the run writes: the
    // run writes its own files, the files outside keep their text.
    {"RunReportLinkedOut",
     [](const fs::path& d) {
       write_text(d / "outside.txt", "keep");
       fs::create_symlink(d / "outside.txt", d / "out/korvane.info");
       return "-i " + kDeck + " -o out";
     },
     0, 0, "outside.txt", "out/korvane.info"},
    {"SeriesFileLinkedOut",
     [](const fs::path& d) {
       write_text(d / "outside.txt", "keep");
       fs::create_symlink(d / "outside.txt", d / "out/energy.out");
       return "-i " + kDeck + " -o out";
     },
     0, 0, "outside.txt", "out/energy.out"},
    {"ScratchFileLinkedOut",
     [](const fs::path& d) {
       write_text(d / "outside.txt", "keep");
       fs::create_symlink(d / "outside.txt", d / "out/mem2.tmp");
       fs::create_symlink(d / "outside.txt", d / "out/korvane.attn");
       return "-i " + kDeck + " -o out";
     },
     0, 0, "outside.txt", "out/korvane.attn"},
    // Inputs in the output folder under the name of a result file.
    {"DeckNamedAsSeriesFile",
     [](const fs::path& d) {
       write_text(d / "out/energy.out", read_file_text(kDeck));
       return std::string("-i out/energy.out -o out");
     },
     1, 387, "", "out/energy.out"},
    {"IncludedFileNamedAsRunReport",
     [](const fs::path& d) {
       write_text(d / "out/korvane.info", "*MAT_ELASTIC\n1, 7800.0, 210.0e9, 0.3\n");
       write_text(d / "deck.k", including_deck("korvane.info"));
       return std::string("-i deck.k -o out");
     },
     1, 387, "", "out/korvane.info"},
    {"IncludedFileNamedAsStepSeries",
     [](const fs::path& d) {
       write_text(d / "out/dt.out", "*MAT_ELASTIC\n1, 7800.0, 210.0e9, 0.3\n");
       write_text(d / "deck.k", including_deck("dt.out"));
       return std::string("-i deck.k -o out");
     },
     1, 387, "", "out/dt.out"},
    // Included files under the names the run clears at its start.
    {"IncludedFileNamedAsMessageFile",
     [](const fs::path& d) {
       write_text(d / "out/korvane.err", "*MAT_ELASTIC\n1, 7800.0, 210.0e9, 0.3\n");
       write_text(d / "deck.k", including_deck("korvane.err"));
       return std::string("-i deck.k -o out");
     },
     1, 387, "", "out/korvane.err"},
    {"IncludedFileNamedAsErosionList",
     [](const fs::path& d) {
       write_text(d / "out/eroded_elements.info", "*MAT_ELASTIC\n1, 7800.0, 210.0e9, 0.3\n");
       write_text(d / "deck.k", including_deck("eroded_elements.info"));
       return std::string("-i deck.k -o out");
     },
     1, 387, "", "out/eroded_elements.info"},
    {"IncludedFileNamedAsScratchFile",
     [](const fs::path& d) {
       write_text(d / "out/mem2.tmp", "*MAT_ELASTIC\n1, 7800.0, 210.0e9, 0.3\n");
       write_text(d / "deck.k", including_deck("mem2.tmp"));
       return std::string("-i deck.k -o out");
     },
     1, 387, "", "out/mem2.tmp"},
    // Included under a name only the full reading of the deck gives (here a
    // comment after the name): the run holds its own files until the decks
    // are read, then refuses the clash; the included file is neither removed
    // nor changed, on both routes.
    {"IncludedMessageFileNamedBeforeAComment",
     [](const fs::path& d) {
       write_text(d / "out/korvane.err", "*MAT_ELASTIC\n1, 7800.0, 210.0e9, 0.3\n");
       write_text(d / "deck.k", including_deck("korvane.err   # the material"));
       return std::string("-i deck.k -o out");
     },
     1, 387, "", "out/korvane.err"},
    {"KeywordRouteIncludedMessageFileNamedBeforeAComment",
     [](const fs::path& d) {
       write_text(d / "out/korvane.err", "*MAT_ELASTIC\n1, 7800.0, 210.0e9, 0.3\n");
       write_text(d / "deck.k", including_deck("korvane.err   # the material"));
       return std::string("--disable-new-parser -i deck.k -o out");
     },
     1, 387, "", "out/korvane.err"},
    {"IncludedScratchFileNamedBeforeAComment",
     [](const fs::path& d) {
       write_text(d / "out/mem2.tmp", "*MAT_ELASTIC\n1, 7800.0, 210.0e9, 0.3\n");
       write_text(d / "deck.k", including_deck("mem2.tmp   # the material"));
       return std::string("-i deck.k -o out");
     },
     1, 387, "", "out/mem2.tmp"},
    {"IncludedRunReportNamedBeforeAComment",
     [](const fs::path& d) {
       write_text(d / "out/korvane.info", "*MAT_ELASTIC\n1, 7800.0, 210.0e9, 0.3\n");
       write_text(d / "deck.k", including_deck("korvane.info   # the material"));
       return std::string("-i deck.k -o out");
     },
     1, 387, "", "out/korvane.info"},
    // The deck reader refuses the deck and ends the run itself: the files
    // held until the decks are checked still take their own names.
    {"DeckReaderRefusesTheDeck",
     [](const fs::path& d) {
       std::string deck = read_file_text(kDeck);
       const std::string card = "*MAT_ELASTIC\n1, 7800.0, 210.0e9, 0.3\n";
       deck.replace(deck.find(card), card.size(), card + "*NOT_A_COMMAND\n1\n");
       write_text(d / "deck.k", deck);
       return std::string("-i deck.k -o out");
     },
     1, 0, "", "out/korvane.info"},
    // Folders under the name of a file the run writes.
    {"FolderNamedAsSeriesFile",
     [](const fs::path& d) {
       fs::create_directories(d / "out/energy.out");
       return "-i " + kDeck + " -o out";
     },
     1, 863, "", ""},
    {"FolderNamedAsRunReport",
     [](const fs::path& d) {
       fs::create_directories(d / "out/korvane.info");
       return "-i " + kDeck + " -o out";
     },
     1, 863, "", ""},
};

class OutputFolder : public testing::TestWithParam<FolderCase> {};

TEST_P(OutputFolder, WritesOnlyItsOwnFilesAndRefusesClashes) {
  const FolderCase& c = GetParam();
  const fs::path dir = fs::temp_directory_path() / ("korvane_folder_" + std::string(c.name) + "_" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "out");
  const std::string args = c.prepare(dir);
  // Every file of the folder before the run, to find what the run changed.
  std::vector<std::pair<fs::path, std::string>> before;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (e.is_regular_file() && !e.is_symlink()) before.emplace_back(e.path(), read_file_text(e.path().string()));
  const RunResult r = run_korvane(args, dir.string());
  EXPECT_EQ(r.status, c.status) << r.out << r.err;
  if (c.message != 0) {
    const std::string text(korvane::trim(korvane::message_text(c.message)));
    EXPECT_NE((r.out + r.err).find(text), std::string::npos) << "message " << c.message << ":\n" << r.out << r.err;
  }
  if (c.kept[0] != '\0') {
    EXPECT_EQ(read_file_text((dir / c.kept).string()), "keep") << c.kept;
  }
  if (c.regular[0] != '\0') {
    std::error_code ec;
    const auto status = fs::symlink_status(dir / c.regular, ec);
    EXPECT_TRUE(fs::is_regular_file(status) || !fs::exists(status)) << c.regular << " is left a link or a folder";
  }
  // No file is left under the name the run writes it under until its
  // inputs are checked.
  for (const auto& e : fs::directory_iterator(dir / "out"))
    EXPECT_EQ(e.path().filename().string().find(".korvane-"), std::string::npos) << e.path() << " left behind";
  // A refused run changes and removes none of the files that were there.
  if (c.status != 0) {
    for (const auto& [path, text] : before) {
      EXPECT_TRUE(fs::exists(path)) << path << " removed";
      EXPECT_EQ(read_file_text(path.string()), text) << path << " changed";
    }
  }
  fs::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(Cases, OutputFolder, testing::ValuesIn(kFolderCases),
                         [](const testing::TestParamInfo<FolderCase>& i) { return std::string(i.param.name); });

}  // namespace

namespace {

// The output folder named on the command line: made when it is missing and
// the folder it lies in exists; otherwise the run stops before it writes
// anything, saying what is wrong.
TEST(OutputFolderForms, MadeWhenMissingOrRefusedWithTheReason) {
  const fs::path dir = fs::temp_directory_path() / ("korvane_forms_" + std::to_string(getpid()));
  struct Case {
    const char* label;
    std::string folder;  // -o value, run in dir
    int message;         // 0: the run goes on
    const char* reason;  // shown below the message
  };
  const Case cases[] = {
      {"missing", "new_out", 0, ""},
      {"missing, with a separator at the end", "new_out/", 0, ""},
      {"missing, given by its full path", (dir / "full_out").string(), 0, ""},
      {"missing, in a missing folder", "no_parent/out", 15902, "missing: no_parent"},
      {"a file", "plain.txt", 15903, "it is a file"},
      {"inside a file", "plain.txt/out", 15903, "a part of the path is a file, not a folder"},
      {"a folder no file can be made in", "/proc", 15904, "/proc"},
  };
  for (const char* route : {"", "--disable-new-parser "}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(route) + c.label);
      fs::remove_all(dir);
      fs::create_directories(dir);
      write_text(dir / "plain.txt", "keep");
      const RunResult r = run_korvane(std::string(route) + "-i " + kDeck + " -o " + c.folder, dir.string());
      EXPECT_EQ(read_file_text((dir / "plain.txt").string()), "keep");
      if (c.message == 0) {
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        const fs::path made = fs::path(c.folder).is_absolute() ? fs::path(c.folder) : dir / c.folder;
        EXPECT_TRUE(fs::is_regular_file(made / "energy.out")) << r.out << r.err;
        continue;
      }
      EXPECT_EQ(r.status, 1) << r.out << r.err;
      const std::string text(korvane::trim(korvane::message_text(c.message)));
      EXPECT_NE(r.out.find(" Error: " + text + "\n"), std::string::npos) << r.out;
      EXPECT_NE(r.out.find(c.reason), std::string::npos) << r.out;
      // Nothing was written: the working folder holds the file it held.
      std::vector<std::string> names;
      for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
      EXPECT_EQ(names, std::vector<std::string>{"plain.txt"});
    }
  }
  fs::remove_all(dir);
}

}  // namespace
