// The result archive of an output folder that holds a file past 4 GiB (a
// sparse file: a few bytes at its end), through the binary: the dump's
// archive takes the file whole, in a few MiB of memory and a few KiB of
// disk, and a continued run restores it; an archive that cannot be written
// stops the run with its message, and no part of it stays.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/deck_run.h"

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kBig = (std::uint64_t{4} << 30) + 4;  // 4 GiB and "end\n"
constexpr const char* kLimits = "--as=2147483648";             // 2 GiB of address space

class ResultArchiveRun : public DeckRunTest {
 protected:
  void SetUp() override {
    DeckRunTest::SetUp();
    if (!fs::exists("/usr/bin/prlimit")) GTEST_SKIP() << "prlimit is not installed";
    write("deck.k", std::string(kUnitSteelHex) + "*END\n");
    write("cont.k", "*TIME\n2.0e-5\n*END\n");
  }
  // A sparse file of kBig bytes in the output folder, "end\n" its last bytes.
  void make_big_file() const {
    fs::create_directories(dir_ / "out");
    const fs::path big = dir_ / "out" / "big.out";
    {
      std::ofstream f(big, std::ios::binary);
      f.seekp(static_cast<std::streamoff>(kBig - 4));
      f << "end\n";
    }
    ASSERT_EQ(fs::file_size(big), kBig);
  }
  // korvane under the limits of the run (extra: more prlimit options).
  RunResult run_limited(const std::string& args, const std::string& extra = "") const {
    return run_korvane_program("/usr/bin/prlimit",
                               std::string(kLimits) + " " + extra + " '" + KORVANE_BINARY + "' " + args, dir_.string());
  }
};

// The size of the archive's member `name`, or -1 when it has none.
std::int64_t member_size(const fs::path& archive, const std::string& name) {
  std::ifstream in(archive, std::ios::binary);
  const std::uint64_t size = fs::file_size(archive);
  for (std::uint64_t at = 0; at + 8 + 4 + 128 <= size;) {
    unsigned char head[8 + 4 + 128];
    in.seekg(static_cast<std::streamoff>(at));
    if (!in.read(reinterpret_cast<char*>(head), sizeof head)) return -1;
    std::uint64_t length = 0;
    for (int k = 7; k >= 0; --k) length = (length << 8) | head[k];
    if (std::string(reinterpret_cast<const char*>(head + 12)) == name) return static_cast<std::int64_t>(length - 4 - 128 - 8);
    at += 8 + length;
  }
  return -1;
}

std::string last_bytes(const fs::path& file, std::uint64_t n) {
  std::ifstream in(file, std::ios::binary);
  in.seekg(-static_cast<std::streamoff>(n), std::ios::end);
  std::string s(n, '\0');
  in.read(s.data(), static_cast<std::streamsize>(n));
  return s;
}

TEST_F(ResultArchiveRun, AFolderPastFourGiBIsArchivedWholeAndRestored) {
  make_big_file();
  const RunResult r = run_limited("-i deck.k -o out");
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out.find("Result archive could not be written"), std::string::npos) << r.out;
  const fs::path archive = dir_ / "out" / "korvane_database01.dat";
  ASSERT_TRUE(fs::exists(archive)) << r.out;
  EXPECT_EQ(member_size(archive, "big.out"), static_cast<std::int64_t>(kBig)) << "the archive does not hold the file whole";
  // Its zero bytes stay holes: the archive takes a few KiB of the disk.
  struct stat st {};
  ASSERT_EQ(::stat(archive.c_str(), &st), 0);
  EXPECT_LT(static_cast<std::int64_t>(st.st_blocks) * 512, std::int64_t{64} << 20);

  // A continued run restores the file from the archive, as it stood.
  fs::remove(dir_ / "out" / "big.out");
  const RunResult c = run_limited("--disable-new-parser -i cont.k -d out/korvane_database01.bin -o out");
  ASSERT_EQ(c.status, 0) << c.out << c.err;
  ASSERT_EQ(fs::file_size(dir_ / "out" / "big.out"), kBig);
  EXPECT_EQ(last_bytes(dir_ / "out" / "big.out", 4), "end\n");
}

TEST_F(ResultArchiveRun, AnArchiveThatCannotBeWrittenStopsTheRun) {
  make_big_file();
  // Files of the run up to 1 GiB: the dump fits, its archive does not.
  const RunResult r = run_limited("--disable-new-parser -i deck.k -o out", "--fsize=1073741824");
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  expect_in(r.out, "Result archive could not be written beside the dump: a run can not continue from this dump");
  expect_in(r.out, "korvane_database01.dat: can not write");
  EXPECT_FALSE(fs::exists(dir_ / "out" / "korvane_database01.dat")) << "a part of the archive was left";
  EXPECT_EQ(r.out.find("Normal termination"), std::string::npos) << r.out;
}

}  // namespace
