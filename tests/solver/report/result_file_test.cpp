// The one routine through which a run creates or changes its files: over
// every name of the catalogue of output names, a symbolic or hard link in
// place of the file is never written through, whatever the open mode; a
// whole file that is not closed leaves the earlier file whole.
#include "solver/report/result_file.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "solver/report/output_names.h"

namespace {

namespace fs = std::filesystem;
using namespace korvane;

std::string text_of(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void put(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

class ResultFile : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("korvane_result_file_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "out");
    fs::create_directories(dir_ / "outside");
  }
  void TearDown() override { fs::remove_all(dir_); }
  // Names in the folder other than the given file: hidden files left behind.
  std::vector<std::string> left_over(const std::string& name) const {
    std::vector<std::string> found;
    for (const auto& e : fs::directory_iterator(dir_ / "out"))
      if (e.path().filename() != name) found.push_back(e.path().filename().string());
    return found;
  }
  fs::path dir_;
};

struct ModeCase {
  const char* mode;
  const char* through_hard_link;  // text the name holds once "new" is written over "old|"
  const char* through_symlink;    // the same in place of a symbolic link; nullptr: refused
};

// Every mode a writer uses. A hard link is the run's own file under a
// second name, whose text goes on in a file of its own; a symbolic link's
// target is not the run's file: appending starts anew, updating is refused.
const ModeCase kModes[] = {
    {"w", "new", "new"},      {"wb", "new", "new"},      {"w+b", "new", "new"},
    {"a", "old|new", "new"},  {"ab", "old|new", "new"},  {"r+", "new|", nullptr},
};

TEST_F(ResultFile, NoLinkIsWrittenThroughForAnyNameOrMode) {
  int cases = 0;
  for (std::size_t k = 0; k < kOutputNameCount; ++k) {
    const OutputName& entry = kOutputNames[k];
    if (*entry.name == '\0') continue;
    const std::string name = output_name_example(entry);
    ASSERT_EQ(match_output_name(name), &entry) << name << " is not matched by its own entry";
    for (const bool hard : {false, true}) {
      for (const ModeCase& m : kModes) {
        SCOPED_TRACE(name + (hard ? " hard link, mode " : " symbolic link, mode ") + m.mode);
        const fs::path target = dir_ / "outside" / "target.txt";
        put(target, "old|");
        const fs::path at = dir_ / "out" / name;
        if (hard) fs::create_hard_link(target, at);
        else fs::create_symlink(target, at);
        std::FILE* f = open_result_file(at.string(), m.mode);
        const char* expected = hard ? m.through_hard_link : m.through_symlink;
        if (expected == nullptr) {
          EXPECT_EQ(f, nullptr);
        } else {
          ASSERT_NE(f, nullptr) << std::strerror(errno);
          std::fputs("new", f);
          ASSERT_EQ(std::fclose(f), 0);
          struct stat st {};
          ASSERT_EQ(::lstat(at.c_str(), &st), 0);
          EXPECT_TRUE(S_ISREG(st.st_mode)) << "the name is left a link";
          EXPECT_EQ(st.st_nlink, 1u) << "the file still shares its data with the outside one";
          EXPECT_EQ(text_of(at), expected);
        }
        EXPECT_EQ(text_of(target), "old|") << "the file outside the folder changed";
        const std::vector<std::string> left = left_over(name);
        EXPECT_TRUE(left.empty()) << "left: " << left.front();
        fs::remove(at);
        ++cases;
      }
    }
  }
  EXPECT_GT(cases, 0);
}

// The stream form (frames, archives, binary series, the attention log).
TEST_F(ResultFile, StreamsReplaceLinksToo) {
  for (const char* name : {"korvane_0001.zel", "korvane_database01.dat", "sensor_path.bout", "korvane.attn"}) {
    for (const bool append : {false, true}) {
      SCOPED_TRACE(std::string(name) + (append ? " appended" : " written"));
      const fs::path target = dir_ / "outside" / "target.txt";
      put(target, "old|");
      const fs::path at = dir_ / "out" / name;
      fs::remove(at);
      fs::create_hard_link(target, at);
      {
        ResultStream s(at.string(), std::ios::binary | (append ? std::ios::app : std::ios::trunc));
        ASSERT_TRUE(s.is_open());
        s << "new";
        s.close();
        EXPECT_TRUE(s.good());
      }
      EXPECT_EQ(text_of(at), append ? "old|new" : "new");
      EXPECT_EQ(text_of(target), "old|");
    }
  }
}

// A whole file takes its name when it is closed: a run that ends before the
// close (a stop, a crash) leaves the earlier file whole; a stop removes the
// hidden file too.
TEST_F(ResultFile, WholeFileCutShortLeavesTheEarlierFile) {
  const fs::path deck = dir_ / "out" / "korvane_state01.k";
  for (const bool crash : {false, true}) {
    SCOPED_TRACE(crash ? "crash" : "stop");
    put(deck, "*NODE\nwhole\n*END\n");
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      std::FILE* f = open_result_file(deck.string(), "w");
      if (!f) ::_exit(3);
      std::fputs("*NODE\nhalf", f);
      std::fflush(f);
      if (crash) ::_exit(2);
      std::exit(2);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 2);
    EXPECT_EQ(text_of(deck), "*NODE\nwhole\n*END\n");
    if (!crash) {
      const std::vector<std::string> left = left_over("korvane_state01.k");
      EXPECT_TRUE(left.empty()) << "left: " << left.front();
    }
    for (const auto& e : fs::directory_iterator(dir_ / "out"))
      if (e.path() != deck) fs::remove(e.path());
  }
  // Closed, it replaces the earlier file at once.
  std::FILE* f = open_result_file(deck.string(), "w");
  ASSERT_NE(f, nullptr);
  std::fputs("*NODE\nnew\n", f);
  EXPECT_EQ(text_of(deck), "*NODE\nwhole\n*END\n") << "the name changed before the file was whole";
  ASSERT_EQ(std::fclose(f), 0);
  EXPECT_EQ(text_of(deck), "*NODE\nnew\n");
}

// A write that fails under a file-size limit (the signal of the limit
// ignored, as the program does) is kept with its path and reason; a text
// file is cut back to its last whole line, a binary one to the end of its
// last whole write, and a whole file keeps its earlier text and leaves no
// hidden file. Later writes of a failed stream fail at once.
TEST_F(ResultFile, FailedWritesLeaveWholeLinesRecordsAndFiles) {
  rlimit before{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
  const auto handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit limit = before;
  limit.rlim_cur = 4000;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
  std::string path, reason;
  while (take_write_fault(path, reason)) {
  }

  const fs::path series = dir_ / "out" / "energy.out";
  std::FILE* text = open_result_file(series.string(), "w");
  ASSERT_NE(text, nullptr);
  for (int k = 0; k < 400; ++k) std::fprintf(text, "row %4d of a series that is longer than the limit\n", k);
  EXPECT_NE(std::fflush(text), 0);
  std::fputs("more\n", text);
  std::fclose(text);

  const fs::path binary = dir_ / "out" / "korvane.bnfo";
  std::FILE* records = open_result_file(binary.string(), "wb");
  ASSERT_NE(records, nullptr);
  std::setvbuf(records, nullptr, _IONBF, 0);
  const std::string record(96, 'r');
  for (int k = 0; k < 100; ++k) std::fwrite(record.data(), 1, record.size(), records);
  EXPECT_NE(std::ferror(records), 0);
  std::fclose(records);

  const fs::path deck = dir_ / "out" / "korvane_state01.k";
  put(deck, "*NODE\nwhole\n*END\n");
  std::FILE* whole = open_result_file(deck.string(), "w");
  ASSERT_NE(whole, nullptr);
  for (int k = 0; k < 400; ++k) std::fputs("         1,  0.0,  0.0,  0.0\n", whole);
  const int closed = std::fclose(whole);

  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &before), 0);
  std::signal(SIGXFSZ, handler);

  EXPECT_TRUE(take_write_fault(path, reason));
  EXPECT_EQ(path, series.string());
  EXPECT_EQ(reason, std::strerror(EFBIG));
  const std::string rows = text_of(series);
  EXPECT_LE(rows.size(), 4000u);
  EXPECT_GT(rows.size(), 3000u);
  EXPECT_EQ(rows.back(), '\n') << "the series ends in a cut row";
  EXPECT_EQ(rows.find("more"), std::string::npos) << "a failed stream went on writing";
  EXPECT_EQ(fs::file_size(binary), 3936u) << "not the 41 whole records that fit";
  EXPECT_NE(closed, 0) << "a whole file that could not be written closed without error";
  EXPECT_EQ(text_of(deck), "*NODE\nwhole\n*END\n");
  const std::vector<std::string> left = left_over("korvane_state01.k");
  EXPECT_EQ(left.size(), 2u) << "hidden files left beside the files";  // energy.out and korvane.bnfo
}

// Names of files that grow while the run goes on take the name at once.
TEST_F(ResultFile, GrowingFilesTakeTheirNameAtOnce) {
  const fs::path series = dir_ / "out" / "energy.out";
  put(series, "earlier run");
  std::FILE* f = open_result_file(series.string(), "w");
  ASSERT_NE(f, nullptr);
  std::fputs("row 1\n", f);
  std::fflush(f);
  EXPECT_EQ(text_of(series), "row 1\n");
  // The file of the run's own written from its start again (a header
  // writer) is cut back in place: the stream that had it open goes on.
  std::FILE* again = open_result_file(series.string(), "w");
  ASSERT_NE(again, nullptr);
  std::fputs("head\n", again);
  std::fclose(again);
  std::fputs("row 2\n", f);
  std::fclose(f);
  EXPECT_EQ(text_of(series).find("row 2"), 6u) << text_of(series);
}

// A folder, a missing folder or a name ending in a separator: nothing made.
TEST_F(ResultFile, RefusedPlaces) {
  fs::create_directories(dir_ / "out" / "energy.out");
  for (const char* mode : {"w", "a", "r+"}) {
    EXPECT_EQ(open_result_file((dir_ / "out" / "energy.out").string(), mode), nullptr) << mode;
    EXPECT_EQ(open_result_file((dir_ / "missing" / "dt.out").string(), mode), nullptr) << mode;
    EXPECT_EQ(open_result_file((dir_ / "out").string() + "/", mode), nullptr) << mode;
  }
  EXPECT_TRUE(fs::is_directory(dir_ / "out" / "energy.out"));
  EXPECT_FALSE(fs::exists(dir_ / "missing"));
}

}  // namespace

namespace {

// A device under the name is written as it is, never replaced by a file.
TEST(ResultFileDevices, DeviceIsWrittenNotReplaced) {
  struct stat st {};
  if (::stat("/dev/null", &st) != 0 || !S_ISCHR(st.st_mode)) GTEST_SKIP() << "no /dev/null";
  for (const char* mode : {"w", "a", "wb"}) {
    std::FILE* f = korvane::open_result_file("/dev/null", mode);
    ASSERT_NE(f, nullptr) << mode;
    std::fputs("row", f);
    EXPECT_EQ(std::fclose(f), 0);
    ASSERT_EQ(::lstat("/dev/null", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode)) << "the device was replaced";
  }
}

}  // namespace
