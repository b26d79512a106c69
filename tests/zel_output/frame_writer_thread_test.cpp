// The frame writer thread: frames are written in the order they are handed
// over, each after the one before, while the caller forms the next ones; a
// finished (joined) writer takes frames again; a write that fails comes back
// with its message and file, takes its state file away again and leaves the
// frames handed over behind it unwritten; a process forked from one whose writer
// runs (a death test, a helper process) waits for no thread it does not have.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "zel_output/frame_files.h"

namespace fs = std::filesystem;

namespace {

std::string contents(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class FrameWriterThreadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("korvane_frame_writer_" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    std::ofstream(dir_ / "init.zel", std::ios::binary) << "INIT";
  }
  void TearDown() override { fs::remove_all(dir_); }

  // A frame of `state` bytes whose record is `record`.
  void form(zel_output::FrameFiles& f, const std::string& name, const std::string& state, const std::string& record,
            const fs::path& folder) {
    f.state.clear();
    f.state.sputn(state.data(), static_cast<std::streamsize>(state.size()));
    f.state_path = (folder / name).string();
    f.init_path = (dir_ / "init.zel").string();
    f.init_chunks = record;
    f.formed = true;
  }

  fs::path dir_;
};

TEST_F(FrameWriterThreadTest, FramesAreWrittenInTurnAndAJoinedWriterTakesFramesAgain) {
  zel_output::FrameFiles files[2];
  zel_output::FrameWriterThread writer;
  for (int k = 0; k < 6; ++k) {
    // Two sets of files in turn, handed over without waiting for the frame
    // before: a set is formed again once the writer is done with it.
    zel_output::FrameFiles& f = files[k % 2];
    const zel_output::FrameWriteResult before = writer.waitFor(&f);
    EXPECT_TRUE(before.fatal.empty());
    EXPECT_FALSE(writer.holds(&f));
    form(f, "frame_" + std::to_string(k), std::string(100000 + k, static_cast<char>('a' + k)), "R" + std::to_string(k),
         dir_);
    EXPECT_TRUE(writer.submit(&f).fatal.empty());
    if (k == 2) {
      // Joined in the middle of the run (as at a stop or the run's end).
      EXPECT_TRUE(writer.finish().fatal.empty());
      EXPECT_FALSE(writer.busy());
    }
  }
  EXPECT_TRUE(writer.finish().fatal.empty());
  for (int k = 0; k < 6; ++k)
    EXPECT_EQ(contents(dir_ / ("frame_" + std::to_string(k))), std::string(100000 + k, static_cast<char>('a' + k)));
  EXPECT_EQ(contents(dir_ / "init.zel"), "INITR0R1R2R3R4R5");
  for (const auto& entry : fs::directory_iterator(dir_)) EXPECT_NE(entry.path().extension(), ".tmp");
}

TEST_F(FrameWriterThreadTest, AFailedWriteComesBackWithItsFileAtALaterHandOverOrWait) {
  zel_output::FrameFiles good, bad;
  zel_output::FrameWriterThread writer;
  // A state file whose folder is a plain file cannot be written.
  std::ofstream(dir_ / "not_a_folder") << "x";
  form(bad, "frame_0", "state", "R0", dir_ / "not_a_folder");
  EXPECT_TRUE(writer.submit(&bad).fatal.empty());
  form(good, "frame_1", "state", "R1", dir_);
  zel_output::FrameWriteResult r = writer.submit(&good);
  // A state file that cannot be opened is a note and the frame is left out;
  // the frame after it is written. The note comes back once, with the
  // hand-over after the frame's write or with the wait.
  EXPECT_TRUE(r.fatal.empty());
  const zel_output::FrameWriteResult rest = writer.finish();
  EXPECT_TRUE(rest.fatal.empty());
  r.notes.insert(r.notes.end(), rest.notes.begin(), rest.notes.end());
  ASSERT_EQ(r.notes.size(), 1u);
  EXPECT_NE(r.notes[0].find("frame_0"), std::string::npos);
  EXPECT_EQ(contents(dir_ / "init.zel"), "INITR1");

  // An init file on a full device: the write fails with the init file's
  // name and the frame's state file is taken away again.
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  form(good, "frame_2", "state", "R2", dir_);
  good.init_path = "/dev/full";
  EXPECT_TRUE(writer.submit(&good).fatal.empty());
  // The frame handed over behind the failed one is not written: the failure
  // comes back with its hand-over (then it is not taken) or with the wait.
  zel_output::FrameFiles behind;
  form(behind, "frame_3", "state", "R3", dir_);
  zel_output::FrameWriteResult failed = writer.submit(&behind);
  if (failed.fatal.empty()) failed = writer.finish();
  EXPECT_FALSE(failed.fatal.empty());
  EXPECT_EQ(failed.failed_path, "/dev/full");
  EXPECT_FALSE(fs::exists(dir_ / "frame_2"));
  EXPECT_FALSE(fs::exists(dir_ / "frame_3"));
  EXPECT_EQ(contents(dir_ / "init.zel"), "INITR1");
  // What a failed write came to is reported once.
  EXPECT_TRUE(writer.wait().fatal.empty());
}

TEST_F(FrameWriterThreadTest, AForkedProcessWritesItsFramesItselfAndWaitsForNoThread) {
  zel_output::FrameFiles files[2];
  zel_output::FrameWriterThread writer;
  form(files[0], "frame_0", "parent", "P", dir_);
  EXPECT_TRUE(writer.submit(&files[0]).fatal.empty());
  EXPECT_TRUE(writer.wait().fatal.empty());
  // The writer thread waits for the next frame while the process forks.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::alarm(10);  // a wait for the parent's thread would hang: the alarm ends it
    form(files[1], "frame_1", "child", "C", dir_);
    const bool ok = writer.submit(&files[1]).fatal.empty() && writer.wait().fatal.empty() &&
                    writer.finish().fatal.empty() && !writer.busy();
    ::_exit(ok ? 0 : 3);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "the child ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(contents(dir_ / "frame_1"), "child");
  EXPECT_EQ(contents(dir_ / "init.zel"), "INITPC");
  // The parent's writer goes on.
  form(files[0], "frame_2", "parent", "Q", dir_);
  EXPECT_TRUE(writer.submit(&files[0]).fatal.empty());
  EXPECT_TRUE(writer.finish().fatal.empty());
  EXPECT_EQ(contents(dir_ / "init.zel"), "INITPCQ");
}

}  // namespace
