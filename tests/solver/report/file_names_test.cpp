/*
 * Checks how output paths are put together from a folder and a numbered slot, and which files the
 * clean-up calls remove. Folder and slots are shared by the whole process: set_output_folder
 * stores the folder and output_file_names then fills the slots, so a test that reads paths makes
 * both calls first, in that order. The removal test works on real files in a temporary folder and
 * compares its contents before and after.
 */
#include "solver/report/file_names.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace korvane;

TEST(FileNames, FolderAndSlots) {
  struct Case {
    std::string folder;
    int length;
    int slot;
    std::string path;
  };
  const std::string f990(990, 'd');
  const std::string f999(999, 'e');
  // The stored length counts the added separator, so "run/out" gives 8, and "out/" gets a second
  // slash. An empty folder gets none. Paths are cut at 1000 characters: 990 + 1 leaves room for
  // nine, hence "energy.ou", and 999 + 1 leaves none.
  const Case cases[] = {
      {"", 0, 1, "energy.out"},
      {"", 0, 11, "korvane.info"},
      {"", 0, 101, ""},
      {"run/out", 8, 2, "run/out/contact.out"},
      {"out/", 5, 1, "out//energy.out"},
      {"my run", 7, 1, "my run/energy.out"},
      {f990, 991, 1, f990 + "/energy.ou"},
      {f999, 1000, 1, f999 + "/"},
      {f999, 1000, 102, f999 + "/"},
      {"x", 2, 70, "x/sph_jet"},
      {"x", 2, 95, "x/_node_contact_project_"},
      {"x", 2, 101, "x/"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(set_output_folder(c.folder));
    output_file_names();
    EXPECT_EQ(file_names().output_folder_length, c.length) << c.folder.size();
    EXPECT_EQ(file_name_path(c.slot), c.path) << "folder of " << c.folder.size() << " slot " << c.slot;
  }
  EXPECT_FALSE(set_output_folder(std::string(1000, 'f'))) << "no room for the separator";
}

TEST(FileNames, NumberField) {
  ASSERT_TRUE(set_output_folder("o"));
  output_file_names();
  EXPECT_EQ(numbered_path(42, 7), "o/korvane_state_blast07.bin");
  // numbered_path works on a copy; the slot still holds 00. set_number_field below changes the
  // slot itself.
  EXPECT_EQ(file_name_path(42), "o/korvane_state_blast00.bin");
  set_number_field(17, 12);
  EXPECT_EQ(file_name_path(17), "o/korvane_state12.k");
}

TEST(FileNames, RemovalOfEarlierOutputTouchesOnlyTheListedFiles) {
  const fs::path dir = fs::temp_directory_path() / ("korvane_rm_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  ASSERT_TRUE(set_output_folder(dir.string()));
  output_file_names();
  std::set<std::string> all;
  for (std::size_t i = 0; i < kOutputNameCount; ++i) {
    // Entries with slot 0 or an empty name stand for no file.
    if (kOutputNames[i].slot == 0 || !*kOutputNames[i].name) continue;
    std::ofstream(dir / kOutputNames[i].name) << "x";
    all.insert(kOutputNames[i].name);
  }
  for (const char* other : {"_node_contact_project_01.k", "notes.txt", "korvane.attn", "sph_jet_1_a.out"}) {
    std::ofstream(dir / other) << "x";
    all.insert(other);
  }
  // An input deck that happens to carry a listed name stays.
  register_input_deck((dir / "merge.out").string());
  delete_old_out_files();
  // The list of decks is shared state and would otherwise protect this path in later tests.
  clear_input_decks();
  std::set<std::string> left;
  for (const auto& e : fs::directory_iterator(dir)) left.insert(e.path().filename().string());
  std::set<std::string> removed;
  // set_difference needs sorted input, which both sets provide.
  std::set_difference(all.begin(), all.end(), left.begin(), left.end(), std::inserter(removed, removed.end()));
  // One less than the 57 marked entries counted in SlotTableCounts, because merge.out is
  // registered as an input deck.
  EXPECT_EQ(removed.size(), 56u);
  for (std::size_t i = 0; i < kOutputNameCount; ++i) {
    const std::string n = kOutputNames[i].name;
    if (kOutputNames[i].slot == 0 || n.empty()) continue;
    const bool should_go = kOutputNames[i].removed && n != "merge.out";
    EXPECT_EQ(removed.count(n), should_go ? 1u : 0u) << n;
  }
  // Being listed is not enough for removal: glue_surface.out and korvane.info come from the table
  // but are not marked.
  for (const char* stays : {"_node_contact_project_01.k", "notes.txt", "korvane.attn", "sph_jet_1_a.out", "glue_surface.out",
                            "korvane.info", "merge.out"})
    EXPECT_EQ(left.count(stays), 1u) << stays;
  // Start-up removal: message file, eroded-element list and index file.
  remove_start_files();
  for (const char* gone : {"korvane.err", "eroded_elements.info", "korvane.idx"}) EXPECT_FALSE(fs::exists(dir / gone)) << gone;
  fs::remove_all(dir);
}

TEST(FileNames, RemovalInAnUnwritableFolderIsSilent) {
  ASSERT_TRUE(set_output_folder("/nonexistent_korvane_dir"));
  output_file_names();
  delete_old_out_files();
  remove_start_files();
  // Reaching this point is the check; an exception from the calls above would fail the test.
  SUCCEED();
}

TEST(FileNames, SlotTableCounts) {
  std::size_t removed = 0, slots = 0;
  int last = 0;
  for (std::size_t i = 0; i < kOutputNameCount; ++i) {
    if (kOutputNames[i].slot == 0) continue;
    // Slots must rise strictly, which also rules out duplicates.
    EXPECT_GT(kOutputNames[i].slot, last);
    last = kOutputNames[i].slot;
    removed += kOutputNames[i].removed ? 1 : 0;
    ++slots;
  }
  // Marking another entry for removal changes this count and the 56 in the removal test.
  EXPECT_EQ(removed, 57u);
  EXPECT_EQ(slots, 94u);
}

}  // namespace
