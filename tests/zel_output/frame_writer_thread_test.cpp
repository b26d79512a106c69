// The frame writer thread: frames are written in the order they are handed
// over, each after the one before, while the caller forms the next ones; a
// finished (joined) writer takes frames again; a write that fails comes back
// with its message and file, takes its state file away again and leaves the
// frames handed over behind it unwritten; a process forked from one whose writer
// runs (a death test, a helper process) waits for no thread it does not have.
// An image that passes its bytes on to its file as it grows keeps no more
// than its bound (and the payloads still to be formed) and its file ends the
// same bytes as one formed whole.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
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

// A write to an image: `bytes` through the stream, or (`held`) a payload
// placed with extend and held, filled only after the next write (as a frame's
// element chunks are formed after later chunks are placed).
struct ImageWrite {
  std::size_t bytes;
  bool held;
};

char byteAt(std::size_t at) { return static_cast<char>((at * 131 + 17) % 251); }

TEST_F(FrameWriterThreadTest, AnImagePassingItsBytesOnKeepsItsBoundAndWritesTheSameFile) {
  const std::size_t KiB = 1024, bound = 64 * KiB;
  const struct {
    const char* what;
    std::vector<ImageWrite> writes;
  } cases[] = {
      {"small writes well past the bound", {{1000, false}, {7 * KiB, false}, {30 * KiB, false}, {50 * KiB, false},
                                            {3, false}, {64 * KiB, false}, {10 * KiB, false}}},
      {"one write larger than the bound", {{10, false}, {300 * KiB, false}, {5, false}}},
      {"held payloads across later writes", {{20 * KiB, false}, {60 * KiB, true}, {40 * KiB, false},
                                             {90 * KiB, true}, {70 * KiB, false}, {1, false}}},
      {"within the bound: nothing passed on", {{10 * KiB, false}, {20 * KiB, true}, {30 * KiB, false}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    zel_output::FrameFiles f;
    f.state_path = (dir_ / "frame").string();
    f.init_path = (dir_ / "init.zel").string();
    std::ofstream(f.init_path, std::ios::binary) << "INIT";
    f.state.clear();
    f.state.spillTo(f.state_path, bound);
    std::ostream stream(&f.state);
    std::size_t written = 0, most_kept = 0, largest = 0;
    // A held payload: where it starts and how long it is, filled after the next write.
    std::size_t held_at = 0, held_bytes = 0;
    const auto fillHeld = [&] {
      if (held_bytes == 0) return;
      char* at = f.state.at(held_at);
      for (std::size_t i = 0; i < held_bytes; ++i) at[i] = byteAt(held_at + i);
      f.state.letGo();
      held_bytes = 0;
    };
    for (const ImageWrite& w : c.writes) {
      largest = std::max(largest, w.bytes);
      if (w.held) {
        fillHeld();
        f.state.extend(w.bytes);
        f.state.hold();
        held_at = written, held_bytes = w.bytes;
      } else {
        std::string bytes(w.bytes, '\0');
        for (std::size_t i = 0; i < w.bytes; ++i) bytes[i] = byteAt(written + i);
        stream.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        fillHeld();
      }
      written += w.bytes;
      most_kept = std::max(most_kept, f.state.size());
      ASSERT_EQ(f.state.written(), written);
    }
    ASSERT_TRUE(stream.good());
    // What is kept at once: the bound, a write beyond it, a held payload
    // and the write after it.
    EXPECT_LE(most_kept, bound + 2 * largest) << "bytes kept at once, of " << written;
    f.formed = true;
    f.init_chunks = "R";
    const zel_output::FrameWriteResult r = zel_output::writeFrameFiles(f);
    EXPECT_TRUE(r.fatal.empty()) << r.fatal;
    EXPECT_TRUE(r.notes.empty());
    const std::string file = contents(dir_ / "frame");
    ASSERT_EQ(file.size(), written);
    std::size_t first_bad = 0;
    while (first_bad < written && file[first_bad] == byteAt(first_bad)) ++first_bad;
    EXPECT_EQ(first_bad, written) << "first differing byte of the state file";
    EXPECT_EQ(contents(dir_ / "init.zel"), "INITR");
    EXPECT_FALSE(fs::exists(dir_ / "frame.tmp"));
  }
}

TEST_F(FrameWriterThreadTest, AnImageThatCannotPassItsBytesOnKeepsThemOrLeavesNoPartialFile) {
  const std::size_t bound = 4096;
  const std::string bytes(10 * bound, 'x');
  {
    // Its file cannot be made (its folder is a plain file): the bytes stay in
    // memory and the frame's writer notes the file, as for a frame formed whole.
    std::ofstream(dir_ / "not_a_folder") << "x";
    zel_output::FrameFiles f;
    f.state_path = (dir_ / "not_a_folder" / "frame").string();
    f.init_path = (dir_ / "init.zel").string();
    f.state.spillTo(f.state_path, bound);
    f.state.sputn(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    f.state.sputn(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    EXPECT_EQ(f.state.size(), 2 * bytes.size()) << "bytes kept";
    f.formed = true;
    const zel_output::FrameWriteResult r = zel_output::writeFrameFiles(f);
    ASSERT_EQ(r.notes.size(), 1u);
    EXPECT_NE(r.notes[0].find("not_a_folder"), std::string::npos) << r.notes[0];
  }
  {
    // A frame given up after bytes went to its file (cleared before it is
    // written) leaves no part of it behind.
    zel_output::FrameFiles f;
    f.state_path = (dir_ / "given_up").string();
    f.state.spillTo(f.state_path, bound);
    f.state.sputn(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    f.state.sputn(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    EXPECT_LT(f.state.size(), f.state.written());
    EXPECT_TRUE(fs::exists(dir_ / "given_up.tmp"));
    f.state.clear();
    EXPECT_FALSE(fs::exists(dir_ / "given_up.tmp"));
    EXPECT_FALSE(fs::exists(dir_ / "given_up"));
  }
}

}  // namespace
