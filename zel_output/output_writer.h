#pragma once
// Chunk framing shared by every writer of the result database, the value-range
// record and the frame's range table.

#include <bit>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "zel_output/views.h"

namespace Korvane {
struct OutputAttributeSettings;
}

namespace zel_output {

static_assert(std::endian::native == std::endian::little, "result files are written as little-endian memory images");

class OutputAttributeNames;

using AttributeType = std::int32_t;
using Quantity = std::int32_t;

enum ElementType : std::int32_t {
    ElementTetl = 1,
    ElementHexl = 2,
    ElementPril = 3,
    ElementTetq = 4,
    ElementHexq = 5,
    ElementTetc = 6,
    ElementHexc = 7,
    ElementPric = 8,
    ElementPriq = 9,
    ElementShellTri = 91,
    ElementShellQuad = 92,
    ElementShellTable = 100,
};

enum VectorType : std::int32_t {
    Coordinate = 2000,
    Velocity = 2001,
    Acceleration = 2002,
    Displacement = 2003,
    NoVector = 2004,
    ContactForce = 2005,
};

// Head word of every scalar chunk telling whose values follow.
constexpr std::int32_t kFaceScalar = 3995;
constexpr std::int32_t kParticleScalar = 3996;
constexpr std::int32_t kNodeScalar = 3998;
constexpr std::int32_t kElementScalar = 3999;

constexpr int kFormatVersion = 5;
constexpr int kHeaderSize = 20;
constexpr int kNameField = 40;
constexpr std::uint32_t kHeaderCompressed = 1;
constexpr std::uint32_t kHeaderReducedPoints = 2;

// A failure while building or writing a chunk. The output manager turns it
// into the fatal path after cleaning up the file it was writing.
class OutputError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Memory the result writer could not have: how many bytes, and what for.
class MemoryShortage : public std::bad_alloc {
public:
    MemoryShortage(std::uint64_t bytes_, std::string what_for_) : bytes(bytes_), what_for(std::move(what_for_)) {}
    const char* what() const noexcept override { return "memory shortage"; }
    std::uint64_t bytes;
    std::string what_for;
};

// Fatal path of a memory shortage: through the handler the solver installs
// (its numbered message, with what the store holds and the machine allows),
// else the text on the error stream; ends the process with status 1.
using MemoryHandler = void (*)(std::uint64_t bytes, const std::string& what_for);
void set_memory_handler(MemoryHandler handler);
[[noreturn]] void memory_fatal(std::uint64_t bytes, const std::string& what_for);

// Fatal path of the result writer: prints the message and a newline to the
// error stream and ends the process with status 1, through the handler the
// solver installs (its stop path) when there is one.
using FatalHandler = void (*)(const std::string& message);
void set_fatal_handler(FatalHandler handler);
[[noreturn]] void fatal(const std::string& message);
// The file whose write failed, for the fatal handler (empty when the
// failure names no file).
const std::string& failed_file();
void set_failed_file(std::string path);

// Largest buffer (tag, frame and payload) whose length word still fits a
// signed 32-bit field.
constexpr std::uint64_t kMaxChunkBuffer = 2147483647ull - 4;
constexpr bool chunkFits(std::uint64_t buffer_size) { return buffer_size <= kMaxChunkBuffer; }

class OutputWriter {
public:
    OutputWriter(int format_version, int header_flags, const Korvane::OutputAttributeSettings* settings,
                 const OutputAttributeNames* names, const IdMaps* ids = nullptr);
    virtual ~OutputWriter();
    OutputWriter(const OutputWriter&) = delete;
    OutputWriter& operator=(const OutputWriter&) = delete;

    template <class T>
    static void appendToBuffer(const T* values, std::int64_t count, std::vector<char>& buffer) {
        if (count < 0 || static_cast<std::uint64_t>(count) > (UINT64_MAX / 2) / sizeof(T))
            throw OutputError(" Error: Output buffer array size exceeds addressable size.");
        if (count == 0) return;
        const auto bytes = static_cast<std::size_t>(count) * sizeof(T);
        const char* from = reinterpret_cast<const char*>(values);
        buffer.insert(buffer.end(), from, from + bytes);
    }
    template <class T>
    static void appendValue(T value, std::vector<char>& buffer) {
        appendToBuffer(&value, 1, buffer);
    }
    // 40-byte name field: the bytes of the name, zero-filled, cut at 40.
    static void appendName(std::string_view name, std::vector<char>& buffer);

    // Writes the buffer as one chunk: length word, then tag, frame and payload.
    void writeBuffer(std::ostream& stream, const std::vector<char>& buffer) const;
    void writeCompressed(std::ostream& stream, const std::vector<char>& buffer, std::uint64_t raw_size) const;

    // Exchanges the chunk buffer with one the caller keeps between frames,
    // so that a frame reuses the memory of the last one.
    void swapBuffer(std::vector<char>& kept) { buffer.swap(kept); }

    int node_i2u(int node) const;
    int part_i2u(int part) const;
    int headerFlags() const { return header_flags; }

protected:
    void startChunk(std::int32_t tag, std::int32_t frame, std::size_t reserve);
    // The last `bytes` payload bytes of the chunk begun with startChunk (the
    // buffer holding its head): the caller writes them at the returned
    // address, then ends the chunk with finishChunk. A stream formed in
    // memory (a ByteImage, plain chunks) takes them in place; otherwise they
    // go to the buffer.
    char* placePayload(std::ostream& stream, std::size_t bytes);
    // Of a stream formed in memory that passes its bytes on to its file
    // (ByteImage::spills): the chunk's length and head are written, and its
    // `bytes` payload bytes are to follow at once, in as many writes as the
    // caller makes. False (nothing written) for any other stream.
    bool placeHead(std::ostream& stream, std::size_t bytes);
    void finishChunk(std::ostream& stream);

    int format_version;
    int header_flags;
    int reserved_word = 0;
    const Korvane::OutputAttributeSettings* settings;
    const OutputAttributeNames* names;
    std::vector<char> buffer;
    const IdMaps* ids;
    bool placed_in_stream = false;
};

struct MinMax {
    std::string name;
    float min = 0.0f;
    float max = 0.0f;
    std::int32_t entity = 1;
    std::int32_t attribute = 53;
    std::int32_t quantity = 0;
    std::int32_t status = 2;
    std::int32_t partId = 0;
    std::int32_t layer = 1;
};

using MinMaxTable = std::vector<std::vector<MinMax>>;

// Puts a record into list `row`: widens an equal record, else appends.
// Throws std::out_of_range for a row beyond the table.
void mergeMinMax(MinMaxTable& table, std::size_t row, const MinMax& record);

constexpr float kFloatMax = 3.4028235e38f;

}  // namespace zel_output
