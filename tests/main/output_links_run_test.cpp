// Links under every name of the catalogue of output names, made before a
// run: symbolic links and hard links to files outside the output folder.
// The run writes its own files (series, reports, frames, dumps, archives,
// restart decks and their companions, the launcher, the GPU report), ends
// as a plain run does, and no file outside changes; a continued run that
// appends to the files of the run it continues, each shared with a file
// outside, leaves those files as they were.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "run_binary.h"
#include "solver/report/output_names.h"

namespace fs = std::filesystem;

namespace {

void write_text(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

// The bar deck with frames, dumps and restart decks at half and full time.
std::string bar_deck() {
  std::string deck = read_file_text(std::string(KORVANE_TEST_DECKS) + "/health/thin_bar_06.k");
  const std::string output = "*OUTPUT\n1.0e-4, 1.0e-7, 0, 0\n";
  const std::size_t at = deck.find(output);
  if (at == std::string::npos) return std::string();
  return deck.replace(at, output.size(), "*OUTPUT\n5.0e-5, 1.0e-7, 5.0e-5, 0\n0, 0, ALL, 0\n");
}

struct Variant {
  const char* label;
  const char* options;
};
const Variant kVariants[] = {
    {"deck reader", ""},
    {"keyword route", "--disable-new-parser"},
    {"deck reader, GPU path", "--gpu 0"},
    {"keyword route, GPU path", "--disable-new-parser --gpu 0"},
};

class OutputLinks : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("korvane_links_" + std::to_string(getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    deck_ = bar_deck();
    ASSERT_FALSE(deck_.empty());
    write_text(dir_ / "deck.k", deck_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // A plain run into `folder`.
  RunResult plain(const Variant& v, const std::string& folder) const {
    return run_korvane(std::string(v.options) + " -i deck.k -o " + folder, dir_.string());
  }

  // Links every name of the catalogue where the run would write it (the
  // output folder out, its feature folder, the working folder) to a file
  // of its own outside, each holding its own text. Returns outside files
  // and their texts.
  std::map<fs::path, std::string> link_every_name(bool hard, const std::string& skip_existing_in = "") const {
    std::map<fs::path, std::string> outside;
    fs::create_directories(dir_ / "outside");
    fs::create_directories(dir_ / "out" / "load_em_cable");
    for (std::size_t k = 0; k < korvane::kOutputNameCount; ++k) {
      const korvane::OutputName& e = korvane::kOutputNames[k];
      // The run-time interaction file is an input the run reads.
      if (*e.name == '\0' || e.slot == 78) continue;
      const std::string name = korvane::output_name_example(e);
      // A link where the lock file stands stops the run (the lock is never
      // a link); the hidden names results are staged under carry the
      // process id of their run, which a link made before it cannot know.
      if (name == "korvane.lock" || name.find(".korvane-") != std::string::npos) continue;
      const fs::path at = e.place == korvane::OutputPlace::working     ? dir_ / name
                          : e.place == korvane::OutputPlace::subfolder ? dir_ / "out" / "load_em_cable" / name
                                                                       : dir_ / "out" / name;
      if (!skip_existing_in.empty() && fs::exists(fs::symlink_status(at))) continue;
      const fs::path target = dir_ / "outside" / ("file_" + std::to_string(k) + ".txt");
      const std::string text = "outside file " + std::to_string(k) + " for " + name + "\n";
      write_text(target, text);
      outside[target] = text;
      fs::remove(at);
      if (hard) fs::create_hard_link(target, at);
      else fs::create_symlink(target, at);
    }
    return outside;
  }

  void expect_untouched(const std::map<fs::path, std::string>& outside) const {
    for (const auto& [path, text] : outside) EXPECT_EQ(read_file_text(path.string()), text) << path << " changed";
  }

  fs::path dir_;
  std::string deck_;
};

TEST_F(OutputLinks, EveryOutputNameLinkedOutLeavesTheOutsideFiles) {
  for (const Variant& v : kVariants) {
    const RunResult reference = plain(v, "plain");
    ASSERT_EQ(reference.status, 0) << v.label << reference.out << reference.err;
    for (const bool hard : {false, true}) {
      SCOPED_TRACE(std::string(v.label) + (hard ? ", hard links" : ", symbolic links"));
      fs::remove_all(dir_ / "out");
      fs::remove_all(dir_ / "outside");
      const auto outside = link_every_name(hard);
      const RunResult r = plain(v, "out");
      EXPECT_EQ(r.status, 0) << r.out << r.err;
      expect_untouched(outside);
      // Everything the plain run wrote, the run wrote as files of its own
      // with the same results.
      for (const auto& e : fs::directory_iterator(dir_ / "plain")) {
        const std::string name = e.path().filename().string();
        const fs::path mine = dir_ / "out" / name;
        ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(mine))) << name << " is not a file of the run";
        EXPECT_EQ(fs::hard_link_count(mine), 1u) << name;
        if (name == "energy.out" || name == "part.out" || name.rfind("korvane_state", 0) == 0) {
          EXPECT_EQ(read_file_text(mine.string()), read_file_text(e.path().string())) << name;
        }
      }
      for (const auto& e : fs::directory_iterator(dir_ / "out"))
        EXPECT_EQ(e.path().filename().string().find(".korvane-"), std::string::npos) << e.path() << " left behind";
    }
    fs::remove_all(dir_ / "plain");
  }
}

// A run continued from the first dump appends to the series, the run report
// and the result database of the run it continues and unpacks the result
// archive over them: with each of those files also under a name outside the
// folder, and the other names linked out, nothing outside changes and the
// results are those of the same continuation without links.
TEST_F(OutputLinks, ContinuedRunAppendsToFilesOfItsOwn) {
  for (const Variant& v : {kVariants[0], kVariants[1]}) {
    SCOPED_TRACE(v.label);
    for (const char* folder : {"out", "plain"}) {
      fs::remove_all(dir_ / folder);
      const RunResult first = plain(v, folder);
      ASSERT_EQ(first.status, 0) << first.out << first.err;
    }
    fs::remove_all(dir_ / "outside");
    fs::create_directories(dir_ / "outside");
    std::map<fs::path, std::string> outside;
    for (const auto& e : fs::directory_iterator(dir_ / "out")) {
      const fs::path copy = dir_ / "outside" / ("shared_" + e.path().filename().string());
      fs::create_hard_link(e.path(), copy);
      outside[copy] = read_file_text(copy.string());
    }
    for (const auto& [path, text] : link_every_name(false, "out")) outside[path] = text;
    write_text(dir_ / "cont.k", "*TIME\n1.0e-4\n*END\n");
    const std::string rest = std::string(v.options) + " -i cont.k -d ";
    const RunResult reference = run_korvane(rest + "plain/korvane_database01.bin -o plain", dir_.string());
    ASSERT_EQ(reference.status, 0) << reference.out << reference.err;
    const RunResult r = run_korvane(rest + "out/korvane_database01.bin -o out", dir_.string());
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    expect_untouched(outside);
    for (const char* name : {"energy.out", "part.out", "korvane_state02.k"})
      EXPECT_EQ(read_file_text((dir_ / "out" / name).string()), read_file_text((dir_ / "plain" / name).string()))
          << name;
  }
}

}  // namespace
