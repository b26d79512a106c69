/*
 * Frames tagged chunks of binary data and puts them on a stream, plain or LZ4-compressed. A chunk
 * starts with startChunk, gathers its bytes in the writer's buffer and leaves through writeBuffer,
 * or through placePayload followed by finishChunk when the payload may be formed directly in the
 * stream's memory image. Failures here are thrown as OutputError or MemoryShortage; the two fatal
 * functions end the process and use handlers shared by the whole process.
 */
#include "zel_output/output_writer.h"

#include <lz4.h>

#include "zel_output/frame_files.h"

#include <algorithm>
#include <cstdlib>
#include <iostream>

namespace zel_output {

namespace {
FatalHandler fatal_handler = nullptr;
std::string failed_path;
}

const std::string& failed_file() { return failed_path; }
void set_failed_file(std::string path) { failed_path = std::move(path); }

void set_fatal_handler(FatalHandler handler) { fatal_handler = handler; }

namespace {
MemoryHandler memory_handler = nullptr;
}

void set_memory_handler(MemoryHandler handler) { memory_handler = handler; }

// The handler runs before any text is printed; if it returns, or none is set, the plain message
// follows and the process exits with status 1.
void memory_fatal(std::uint64_t bytes, const std::string& what_for) {
    std::cout.flush();
    if (memory_handler) memory_handler(bytes, what_for);
    std::cerr << " Error: Failed to allocate CPU memory: " << bytes << " bytes for " << what_for << '\n';
    std::cerr.flush();
    std::exit(1);
}

// Unlike memory_fatal, the message is printed before the handler runs, so a handler need not print
// it again. A handler that returns still leads to exit status 1.
void fatal(const std::string& message) {
    std::cout.flush();
    std::cerr << message << '\n';
    std::cerr.flush();
    if (fatal_handler) fatal_handler(message);
    std::exit(1);
}

OutputWriter::OutputWriter(int format_version_, int header_flags_, const Korvane::OutputAttributeSettings* settings_,
                           const OutputAttributeNames* names_, const IdMaps* ids_)
    : format_version(format_version_), header_flags(header_flags_), settings(settings_), names(names_), ids(ids_) {}

OutputWriter::~OutputWriter() = default;

void OutputWriter::appendName(std::string_view name, std::vector<char>& buffer) {
    char field[kNameField] = {};
    // A name of 40 bytes or more fills the field and leaves no terminating zero.
    std::memcpy(field, name.data(), std::min<std::size_t>(name.size(), kNameField));
    appendToBuffer(field, kNameField, buffer);
}

void OutputWriter::startChunk(std::int32_t tag, std::int32_t frame, std::size_t reserve) {
    buffer.clear();
    buffer.reserve(reserve);
    appendValue(tag, buffer);
    appendValue(frame, buffer);
}

// The returned address holds only until the buffer or image next grows, so the payload must be
// filled before anything else is appended.
char* OutputWriter::placePayload(std::ostream& stream, std::size_t bytes) {
    // Compression needs the whole payload first, so compressed chunks always go through the
    // buffer.
    ByteImage* image = (header_flags & kHeaderCompressed) == 0 ? imageOf(stream) : nullptr;
    placed_in_stream = image != nullptr;
    if (!placed_in_stream) {
        const std::size_t head = buffer.size();
        try {
            buffer.resize(head + bytes);
        } catch (const std::bad_alloc&) {
            throw MemoryShortage(head + bytes, "a chunk of a result frame");
        }
        return buffer.data() + head;
    }
    const std::uint64_t size = static_cast<std::uint64_t>(buffer.size()) + bytes;
    if (!chunkFits(size)) throw OutputError(" Error: Data size exceeds the maximum supported format.");
    // The length word counts itself: an 8-byte head with 100 payload bytes gives 112.
    const std::int32_t length = static_cast<std::int32_t>(size + 4);
    stream.write(reinterpret_cast<const char*>(&length), 4);
    stream.write(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    return image->extend(bytes);
}

bool OutputWriter::placeHead(std::ostream& stream, std::size_t bytes) {
    ByteImage* image = (header_flags & kHeaderCompressed) == 0 ? imageOf(stream) : nullptr;
    if (image == nullptr || !image->spills()) return false;
    const std::uint64_t size = static_cast<std::uint64_t>(buffer.size()) + bytes;
    if (!chunkFits(size)) throw OutputError(" Error: Data size exceeds the maximum supported format.");
    const std::int32_t length = static_cast<std::int32_t>(size + 4);
    stream.write(reinterpret_cast<const char*>(&length), 4);
    stream.write(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    // After a true return the head is already out; finishChunk would write the buffer again as a
    // chunk of its own.
    placed_in_stream = false;
    return true;
}

void OutputWriter::finishChunk(std::ostream& stream) {
    if (!placed_in_stream) writeBuffer(stream, buffer);
    placed_in_stream = false;
}

// Internal indices are 1-based. With ids {10, 20}, node 2 gives 20, while 0 and 3 both give 0.
int OutputWriter::node_i2u(int node) const {
    if (node <= 0) return 0;
    if (!ids || !ids->node_ids) return node;
    return node <= ids->node_count ? ids->node_ids[node - 1] : 0;
}

int OutputWriter::part_i2u(int part) const {
    if (part <= 0) return 0;
    if (!ids || !ids->part_ids) return part;
    return part <= ids->part_count ? ids->part_ids[part - 1] : 0;
}

namespace {
void writeRaw(std::ostream& stream, const char* data, std::size_t size) {
    try {
        // Covers streams that throw on failure as well as those that only set their state bits.
        stream.write(data, static_cast<std::streamsize>(size));
    } catch (const std::ios_base::failure&) {
        throw OutputError(" Error: Unable to write data to disk.");
    }
    if (!stream) throw OutputError(" Error: Unable to write data to disk.");
}
}  // namespace

void OutputWriter::writeBuffer(std::ostream& stream, const std::vector<char>& buf) const {
    const std::uint64_t size = buf.size();
    // The length word is a signed 32-bit field: a larger chunk would wrap.
    if (!chunkFits(size)) throw OutputError(" Error: Data size exceeds the maximum supported format.");
    // The first 12 bytes stay uncompressed, so a buffer no longer than that has nothing to pack
    // and is written plain even with the flag set.
    if ((header_flags & kHeaderCompressed) == 0 || size <= 12) {
        const std::int32_t length = static_cast<std::int32_t>(size + 4);
        writeRaw(stream, reinterpret_cast<const char*>(&length), 4);
        writeRaw(stream, buf.data(), buf.size());
        return;
    }
    writeCompressed(stream, buf, size - 12);
}

// Here raw_size must be the buffer size less 12, since packing starts at byte 12.
void OutputWriter::writeCompressed(std::ostream& stream, const std::vector<char>& buf, std::uint64_t raw_size) const {
    if (raw_size > 2147483647ull) throw OutputError(" Error: Output buffer payload exceeds LZ4 input size limit.");
    const int raw = static_cast<int>(raw_size);
    const int bound = LZ4_compressBound(raw);
    // LZ4 returns 0 for input above its own limit, which is below the 32-bit maximum checked
    // earlier.
    if (bound < 1) throw OutputError(" Error: LZ4 compression bound failed.");
    std::vector<char> packed(static_cast<std::size_t>(bound), 0);
    const int n = LZ4_compress_default(buf.data() + 12, packed.data(), raw, bound);
    if (n < 1) throw OutputError(" Error: Compression failed.");
    if (!chunkFits(static_cast<std::uint64_t>(n) + 16))
        throw OutputError(" Error: Data size exceeds the maximum supported format.");
    std::vector<char> out;
    out.reserve(static_cast<std::size_t>(n) + 20);
    // Length word, 12 plain bytes, raw size, then packed data: 1000 bytes packed to 400 give a
    // length of 4 + 12 + 4 + 400 = 420.
    appendValue(static_cast<std::int32_t>(n + 20), out);
    out.insert(out.end(), buf.begin(), buf.begin() + 12);
    appendValue(static_cast<std::int32_t>(raw), out);
    out.insert(out.end(), packed.begin(), packed.begin() + n);
    writeRaw(stream, out.data(), out.size());
}

void mergeMinMax(MinMaxTable& table, std::size_t row, const MinMax& r) {
    auto& list = table.at(row);
    for (auto& e : list) {
        // Everything except min and max forms the key. A stored range of 1 to 3 met by 2 to 5
        // becomes 1 to 5.
        if (e.name == r.name && e.entity == r.entity && e.attribute == r.attribute && e.quantity == r.quantity &&
            e.status == r.status && e.partId == r.partId && e.layer == r.layer) {
            e.min = std::min(e.min, r.min);
            e.max = std::max(e.max, r.max);
            return;
        }
    }
    list.push_back(r);
}

}  // namespace zel_output
