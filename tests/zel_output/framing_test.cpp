// Chunk framing: length words, the compressed form, size limits and write
// failures.

#include <gtest/gtest.h>
#include <lz4.h>

#include <sstream>

#include "zel_output/OutputAttributesToml.h"
#include "zel_output/output_attribute_names.h"
#include "zel_output/output_frame_writer.h"
#include "zel_output/output_node_writer.h"
#include "zel_output/output_writer.h"

namespace {

using zel_output::OutputError;
using zel_output::OutputWriter;

const Korvane::OutputAttributeSettings kDefaults{};
const zel_output::OutputAttributeNames kNames;

// Copies four bytes out with memcpy, since a length word may sit at an offset that is not aligned
// for an int32. The caller must keep at + 4 within the string.
std::int32_t word(const std::string& s, std::size_t at) {
    std::int32_t v;
    std::memcpy(&v, s.data() + at, 4);
    return v;
}

// Builds the buffer as writeBuffer takes it: tag and frame, then the payload, with no length word
// in front. The size is 8 + payload, so a payload of 100 gives 108 bytes, which come out as 112
// once the length is added.
std::vector<char> chunk(std::int32_t tag, std::int32_t frame, std::size_t payload) {
    std::vector<char> b;
    OutputWriter::appendValue(tag, b);
    OutputWriter::appendValue(frame, b);
    for (std::size_t i = 0; i < payload; ++i) b.push_back(static_cast<char>(i % 7));
    return b;
}

TEST(Framing, PlainChunks) {
    const OutputWriter writer(5, 0, &kDefaults, &kNames);
    // A payload of 0 leaves a chunk of tag and frame alone, the shortest one here, with a length
    // of 12.
    for (std::size_t payload : {0u, 4u, 100u}) {
        std::ostringstream out;
        const auto b = chunk(1020, 3, payload);
        writer.writeBuffer(out, b);
        const std::string s = out.str();
        ASSERT_EQ(s.size(), 12 + payload);
        EXPECT_EQ(word(s, 0), static_cast<std::int32_t>(12 + payload)) << "length counts itself, tag and frame";
        EXPECT_EQ(word(s, 4), 1020);
        EXPECT_EQ(word(s, 8), 3);
    }
}

// The compressed layout is length word, the buffer's first 12 bytes as they are, the raw size of
// the rest at byte 16, and the LZ4 data from byte 20. The length word still counts the bytes
// written, not the restored ones.
TEST(Framing, CompressedChunkKeepsHeadAndRestores) {
    const OutputWriter writer(5, zel_output::kHeaderCompressed, &kDefaults, &kNames);
    {
        std::ostringstream out;
        writer.writeBuffer(out, chunk(1008, 1, 4));
        EXPECT_EQ(word(out.str(), 0), 16) << "a 12-byte buffer stays plain";
    }
    // The buffer has 8 + 4000 = 4008 bytes. Twelve stay plain, so the raw size word must read
    // 3996.
    const auto b = chunk(1008, 2, 4000);
    std::ostringstream out;
    writer.writeBuffer(out, b);
    const std::string s = out.str();
    const std::int32_t length = word(s, 0);
    ASSERT_EQ(static_cast<std::size_t>(length), s.size());
    EXPECT_EQ(std::memcmp(s.data() + 4, b.data(), 12), 0) << "tag, frame and first payload word stay plain";
    const std::int32_t raw = word(s, 16);
    ASSERT_EQ(raw, static_cast<std::int32_t>(b.size() - 12));
    std::vector<char> restored(static_cast<std::size_t>(raw));
    // LZ4 gets length - 20 bytes, the chunk without its length word, plain head and raw size. It
    // returns the number of bytes restored, or a negative value on malformed data, so comparing
    // with raw covers both.
    const int n = LZ4_decompress_safe(s.data() + 20, restored.data(), length - 20, raw);
    ASSERT_EQ(n, raw);
    EXPECT_EQ(std::memcmp(restored.data(), b.data() + 12, static_cast<std::size_t>(raw)), 0);
}

// The length word is a signed 32-bit number that counts its own four bytes, so the largest buffer
// is 2147483647 - 4 = 2147483643 bytes. The last two sizes would pass a check done in 32 bits:
// 4294967295 + 4 wraps to 3, and 4294967296 + 4 to 4.
TEST(Framing, SizeLimitOfTheLengthWord) {
    struct Case {
        std::uint64_t size;
        bool fits;
    };
    const Case cases[] = {{0, true},
                          {2147483643ull, true},
                          {2147483644ull, false},  // length word 2^31 would wrap negative
                          {4294967295ull, false},
                          {4294967296ull, false}};
    for (const auto& c : cases) EXPECT_EQ(zel_output::chunkFits(c.size), c.fits) << "buffer of " << c.size << " bytes";
}

TEST(Framing, NegativeCountRefused) {
    std::vector<char> b;
    const int values[1] = {1};
    try {
        OutputWriter::appendToBuffer(values, -1, b);
        FAIL() << "a negative count was accepted";
    } catch (const OutputError& e) {
        EXPECT_STREQ(e.what(), " Error: Output buffer array size exceeds addressable size.");
    }
    // The count has to be refused before the buffer is touched, or a caller that catches the error
    // would hold half a chunk.
    EXPECT_TRUE(b.empty());
}

// A stream buffer that takes `room` bytes and then fails.
class FullDisk : public std::streambuf {
public:
    explicit FullDisk(std::size_t room) : room(room) {}
    std::string written;

protected:
    // No put area is set, so single characters arrive here one at a time, and eof tells the stream
    // that the write failed.
    int_type overflow(int_type c) override {
        if (written.size() >= room) return traits_type::eof();
        written.push_back(static_cast<char>(c));
        return c;
    }
    // Takes what still fits and returns the short count, from which ostream::write sets badbit.
    // The subtraction can't wrap, because neither method lets written grow past room.
    std::streamsize xsputn(const char* s, std::streamsize n) override {
        const auto take = std::min<std::size_t>(static_cast<std::size_t>(n), room - written.size());
        written.append(s, take);
        return static_cast<std::streamsize>(take);
    }

private:
    std::size_t room;
};

// A stream reports failure in two ways: by its state bits, or by throwing once exceptions are
// switched on. Both must reach the caller as the same OutputError; a stream exception passing
// through unchanged would miss the catch below.
TEST(Framing, FailingStreamReported) {
    for (bool exceptions : {false, true}) {
        FullDisk disk(100);
        std::ostream out(&disk);
        if (exceptions) out.exceptions(std::ios::badbit | std::ios::failbit);
        zel_output::NodeWriter writer(5, 0, &kDefaults, &kNames);
        // 150 values take 600 bytes even at four bytes each, so the 100 bytes of room run out
        // inside this one chunk.
        const std::vector<double> coords(3 * 50, 1.0);
        try {
            writer.setVector(out, 0, coords.data(), 50, "Coordinate", zel_output::Coordinate);
            FAIL() << "a failed write went unnoticed";
        } catch (const OutputError& e) {
            EXPECT_STREQ(e.what(), " Error: Unable to write data to disk.");
        }
    }
}

// EXPECT_EXIT runs the call in a child process, so the exit does not end the test program. The
// text is matched as a pattern anywhere in the child's stderr, hence no leading space.
TEST(Framing, ErrorPathExitsWithStatusOne) {
    EXPECT_EXIT(zel_output::fatal(" Error: Unable to write data to disk."), ::testing::ExitedWithCode(1),
                "Error: Unable to write data to disk.");
}

}  // namespace
