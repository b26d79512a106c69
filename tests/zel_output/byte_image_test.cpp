// The in-memory image of a frame's state file keeps every byte written to it
// while it grows: small images copied into larger ones, the copy into a
// mapping of its own once large, and that mapping grown in place; a cleared
// image written again holds only the new bytes. Run once with the pieces on
// the calling thread and once through a runner that takes them in reverse
// order, as threads finishing in any order would.

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "zel_output/frame_files.h"
#include "zel_output/pieces.h"

namespace {

// Pieces of [0, count) last first.
void reversed_pieces(std::int64_t count, std::int64_t piece, void (*fn)(void*, std::int64_t, std::int64_t),
                     void* ctx) {
  const std::int64_t pieces = (count + piece - 1) / piece;
  for (std::int64_t k = pieces - 1; k >= 0; --k) fn(ctx, k * piece, std::min(count, (k + 1) * piece));
}

// A byte that differs from its neighbours and from one write to the next.
char pattern(std::size_t at, int write) { return static_cast<char>((at * 131 + static_cast<std::size_t>(write) * 7) % 251); }

struct Growth {
  const char* what;
  std::size_t reserved;               // reserve() before the first write (0: none)
  std::vector<std::size_t> writes;    // lengths written in turn (through the stream, extend() every third)
};

class ByteImageTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override { zel_output::set_piece_runner(GetParam() ? &reversed_pieces : nullptr); }
  void TearDown() override { zel_output::set_piece_runner(nullptr); }
};

TEST_P(ByteImageTest, KeepsEveryByteAsItGrows) {
  const std::size_t MiB = std::size_t{1} << 20;
  const Growth cases[] = {
      {"small writes only", 0, {1, 17, 4096, 3, 60000}},
      {"small image copied into a mapping", 0, {3 * MiB, 1, 2 * MiB, 5}},
      {"mapping grown in place many times", 0, {5 * MiB, 777, 3 * MiB, 9 * MiB, 1, 17 * MiB + 3}},
      {"one write far larger than the image", 0, {10, 40 * MiB + 11}},
      {"reserved, then written past the room", 6 * MiB, {6 * MiB, 1, 2 * MiB}},
  };
  for (const Growth& c : cases) {
    SCOPED_TRACE(c.what);
    zel_output::ByteImage image;
    std::ostream stream(&image);
    if (c.reserved > 0) image.reserve(c.reserved);
    std::string expected;
    for (int round = 0; round < 2; ++round) {
      // The second round writes a cleared image again: only its bytes count.
      image.clear();
      expected.clear();
      int write = 0;
      for (const std::size_t n : c.writes) {
        std::string bytes(n, '\0');
        for (std::size_t i = 0; i < n; ++i) bytes[i] = pattern(expected.size() + i, write + round);
        if (write % 3 == 2) {
          char* at = image.extend(n);
          std::copy(bytes.begin(), bytes.end(), at);
        } else {
          stream.write(bytes.data(), static_cast<std::streamsize>(n));
        }
        expected += bytes;
        ++write;
        ASSERT_EQ(image.size(), expected.size()) << "after write " << write << " of round " << round;
      }
      ASSERT_TRUE(stream.good());
      const std::string held(image.data(), image.size());
      std::size_t first_bad = 0;
      while (first_bad < held.size() && held[first_bad] == expected[first_bad]) ++first_bad;
      EXPECT_EQ(first_bad, expected.size()) << "first differing byte of " << expected.size() << " in round " << round;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(PieceOrders, ByteImageTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "Reversed" : "InTurn"; });

}  // namespace
