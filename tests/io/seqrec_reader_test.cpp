// Sequential record reader: partial reads of a record, subrecords, empty
// records, memory readers, and the fatal stops on misuse or damaged files.
#include "io/seqrec_reader.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Markers are signed 32-bit values in host order, since a negative length has a meaning of its own
// in subrecords.
std::string marker(int32_t m) { return std::string(reinterpret_cast<const char*>(&m), 4); }
std::string ints(std::vector<int32_t> v) { return std::string(reinterpret_cast<const char*>(v.data()), 4 * v.size()); }
// The payload length in bytes stands on both sides: record(ints({9})) is the three integers 4, 9,
// 4.
std::string record(const std::string& payload) {
  const auto n = static_cast<int32_t>(payload.size());
  return marker(n) + payload + marker(n);
}

class SeqRec : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    path_ = (fs::temp_directory_path() / ("korvane_seqrec_" + std::to_string(getpid()) + "_" + info->name())).string();
  }
  void TearDown() override {
    // Readers are kept by name outside the fixture, so they are closed before the file goes away
    // and before another test runs.
    seqrec_close_all_();
    std::remove(path_.c_str());
  }
  void open_file(const std::string& bytes) {
    std::ofstream(path_, std::ios::binary) << bytes;
    int32_t status = 9;
    // A null buffer with size 0 asks for the file at the path; the memory test passes a buffer and
    // its size instead.
    seqrec_open_(path_.c_str(), nullptr, 0, status);
    ASSERT_EQ(status, 0);
  }
  std::vector<int32_t> read_ints(int32_t n, int32_t& end) {
    // The filler -7 shows which entries a read left alone. The one entry too many keeps the buffer
    // from being empty when n is 0, and is cut off again below.
    std::vector<int32_t> v(static_cast<size_t>(n) + 1, -7);
    seqrec_read_int_(path_.c_str(), end, v.data(), n);
    v.resize(static_cast<size_t>(n));
    return v;
  }
  std::string path_;
};

TEST_F(SeqRec, RecordReadInPiecesAndEndFlag) {
  open_file(record(ints({1, 2, 3, 4, 5, 6, 7, 8})) + record(ints({9})));
  int32_t end = 5;
  EXPECT_EQ(read_ints(3, end), (std::vector<int32_t>{1, 2, 3}));
  EXPECT_EQ(end, 0);
  // This read goes on inside the first record, after the three values already taken, and ends
  // exactly with it. The flag stays 0 because another record follows.
  EXPECT_EQ(read_ints(5, end), (std::vector<int32_t>{4, 5, 6, 7, 8}));
  EXPECT_EQ(end, 0);
  EXPECT_EQ(read_ints(1, end), (std::vector<int32_t>{9}));
  // The flag is set by the read that takes the last value, not by a further read that finds
  // nothing.
  EXPECT_EQ(end, 1);
}

TEST_F(SeqRec, EmptyFileReadsNothing) {
  open_file("");
  int32_t end = 0;
  // Nothing is written to the buffer, so the filler comes back and only the flag tells that there
  // was no data.
  EXPECT_EQ(read_ints(1, end), (std::vector<int32_t>{-7}));
  EXPECT_EQ(end, 1);
}

TEST_F(SeqRec, SubrecordsArriveAsOneBlock) {
  // 12 bytes split 8 + 4: markers -8 .. 8, then 4 .. -4.
  open_file(marker(-8) + ints({1, 2}) + marker(8) + marker(4) + ints({3}) + marker(-4));
  int32_t end = 0;
  // A negative leading marker says that the record goes on in the next subrecord, a negative
  // trailing one that it began in an earlier one. One read of 12 bytes crosses the border between
  // them.
  EXPECT_EQ(read_ints(3, end), (std::vector<int32_t>{1, 2, 3}));
  EXPECT_EQ(end, 1);
}

TEST_F(SeqRec, EmptyRecordIsPassedOver) {
  open_file(marker(0) + marker(0) + record(ints({4, 5})));
  int32_t end = 0;
  EXPECT_EQ(read_ints(2, end), (std::vector<int32_t>{4, 5}));
  EXPECT_EQ(end, 1);
}

TEST_F(SeqRec, MemoryReaderRewindsOnClose) {
  const std::string bytes = record(ints({11, 12}));
  int32_t status = 9;
  // With a buffer given, the name is just the key for later calls; there is no file called
  // held.bin.
  seqrec_open_("held.bin", bytes.data(), static_cast<int32_t>(bytes.size()), status);
  ASSERT_EQ(status, 0);
  int32_t answer = 0;
  seqrec_check_file_("held.bin", answer);
  EXPECT_EQ(answer, 1);
  // The second pass reads the same values without opening again, because closing a memory reader
  // only sets it back to the start.
  for (int pass = 0; pass < 2; ++pass) {
    int32_t v[2] = {0, 0}, end = 0;
    seqrec_read_int_("held.bin", end, v, 2);
    EXPECT_EQ(v[0], 11);
    EXPECT_EQ(v[1], 12);
    EXPECT_EQ(end, 1);
    seqrec_close_("held.bin");
  }
  seqrec_close_all_();
  seqrec_check_file_("held.bin", answer);
  // Unlike closing by name, closing all readers also drops the one in memory.
  EXPECT_EQ(answer, 0);
}

TEST_F(SeqRec, MissingFileGivesStatusOne) {
  int32_t status = 0;
  seqrec_open_((path_ + ".none").c_str(), nullptr, 0, status);
  EXPECT_EQ(status, 1);
  int32_t answer = 1;
  seqrec_check_file_((path_ + ".none").c_str(), answer);
  EXPECT_EQ(answer, 0);
}

// Misuse and damaged files stop the process with a message.
TEST_F(SeqRec, FatalStops) {
  // Nine integers are 36 bytes against a record of 32. In the cut file the marker promises 32
  // bytes and only 8 follow. The last case takes just the first 8 bytes of a split record, so the
  // read ends between the markers -8 and 8, whereas reading all three values works.
  struct Case {
    const char* label;
    std::string bytes;
    int32_t count;
    const char* message;
  } cases[] = {
      {"more than the record holds", record(ints({1, 2, 3, 4, 5, 6, 7, 8})), 9,
       "File override! Trying to read 36 which is larger than 32"},
      {"trailing marker differs", marker(8) + ints({1, 2}) + marker(12), 2, "Unmatched record marker size! 12 != 8"},
      {"file cut inside a record", marker(32) + ints({1, 2}), 8, "Binary data ends inside a record"},
      {"read ends at a continued subrecord", marker(-8) + ints({1, 2}) + marker(8) + marker(4) + ints({3}) + marker(-4), 2,
       "Unmatched record marker size! 8 != -8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // The cases share one path, so the reader of the previous case must go before the new bytes
    // are opened.
    seqrec_close_all_();
    open_file(c.bytes);
    int32_t end = 0;
    // The read runs in a child process, so its exit leaves this loop and its reader untouched.
    EXPECT_EXIT(read_ints(c.count, end), testing::ExitedWithCode(1), c.message);
  }
  int32_t end = 0, v = 0;
  EXPECT_EXIT(seqrec_read_int_("never.bin", end, &v, 1), testing::ExitedWithCode(1), "Binary data not available!");
}

}  // namespace
