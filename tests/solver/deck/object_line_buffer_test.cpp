// Object-library line buffer: first in, first out through a 160-character
// slot, the long-line flag, and lines longer than the slot cut at its end.
#include <gtest/gtest.h>

#include <string>

#include "solver/deck/zellib.h"

namespace {

class ObjectLineBuffer : public ::testing::Test {
 protected:
  // The line buffer belongs to the library, not to the fixture, so it is emptied before and after
  // each test to keep lines from leaking between them.
  void SetUp() override { zellib::clear_line_buffer(); }
  void TearDown() override { zellib::clear_line_buffer(); }
  int32_t size() {
    // Starting from -1 makes a call that leaves n unset differ from an empty buffer, which gives
    // 0.
    int32_t n = -1;
    zellib_object_get_buffer_size_(n);
    return n;
  }
};

// The text must be at most 160 characters, since the unsigned subtraction would wrap for a longer
// one; the long-line test cuts its text first.
std::string padded(const std::string& s) { return s + std::string(160 - s.size(), ' '); }

TEST_F(ObjectLineBuffer, PeekLeavesReadTakesInOrder) {
  for (const char* l : {"A", "B", "C"}) zellib_object_write_line_(l);
  EXPECT_EQ(size(), 3);
  std::string slot(160, 'x');
  int32_t too_long = 7;
  // Peeking twice shows that the first peek did not remove the line.
  for (int k = 0; k < 2; ++k) {
    zellib_object_peek_line_(slot.data(), too_long);
    EXPECT_EQ(slot, padded("A"));
    EXPECT_EQ(too_long, 0);
  }
  for (const char* l : {"A", "B", "C"}) {
    zellib_object_read_line_(slot.data(), too_long);
    EXPECT_EQ(slot, padded(l));
  }
  EXPECT_EQ(size(), 0);
}

TEST_F(ObjectLineBuffer, EmptyBufferLeavesTheSlot) {
  std::string slot(160, 'x');
  int32_t too_long = 7;
  zellib_object_peek_line_(slot.data(), too_long);
  zellib_object_read_line_(slot.data(), too_long);
  EXPECT_EQ(slot, std::string(160, 'x'));
  EXPECT_EQ(too_long, 7);
}

TEST_F(ObjectLineBuffer, LongLineFlagAndCut) {
  struct Case {
    size_t length;
    int32_t too_long;
  };
  // The flag turns on above 80 characters, not at the slot's 160: a line of 81 is flagged yet
  // arrives whole, while one of 400 is flagged and cut.
  for (const Case c : {Case{0, 0}, Case{80, 0}, Case{81, 1}, Case{160, 1}, Case{400, 1}}) {
    std::string line;
    for (size_t k = 0; k < c.length; ++k) line += static_cast<char>('a' + k % 26);
    zellib_object_write_line_(line.c_str());
    // A guard after the slot: nothing is written past its end.
    std::string slot(170, 'x');
    int32_t too_long = -1;
    zellib_object_read_line_(slot.data(), too_long);
    EXPECT_EQ(too_long, c.too_long) << c.length;
    EXPECT_EQ(slot.substr(0, 160), padded(line.substr(0, 160))) << c.length;
    EXPECT_EQ(slot.substr(160), std::string(10, 'x')) << c.length;
  }
}

}  // namespace
