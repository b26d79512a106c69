/*
 * Cuts a result file into chunks by their length words and decodes single chunks into typed
 * records. read loads the whole file and reports trouble in File::error, so callers check that
 * before they use the chunks. A Chunk keeps its raw payload, and the decoders further down
 * interpret it without looking at the tag. The caller therefore has to pick the right chunk first,
 * by find or by its own loop over tags. The Chunk accessors throw std::out_of_range when a payload
 * is too short.
 */
#pragma once
// Reader of result database files for the tests. Written from the file
// format alone: it shares no code with the writer.

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace zel_reader {

// Building the value from single bytes makes the result independent of the host's byte order and
// alignment. The bytes are widened to unsigned first, so a top byte of 0x80 or more is not shifted
// into the sign of an int.
inline std::int32_t le_i32(const unsigned char* p) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
                                     static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24);
}
inline std::int16_t le_i16(const unsigned char* p) {
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(p[0] | p[1] << 8));
}
inline float le_f32(const unsigned char* p) {
    const std::uint32_t bits = static_cast<std::uint32_t>(le_i32(p));
    float f;
    // Copying the bits avoids reading an integer through a float pointer, which the language does
    // not allow.
    std::memcpy(&f, &bits, 4);
    return f;
}
inline double le_f64(const unsigned char* p) {
    std::uint64_t bits = 0;
    // Runs from the last byte to the first, so p[0] ends up in the lowest place.
    for (int i = 7; i >= 0; --i) bits = bits << 8 | p[i];
    double d;
    std::memcpy(&d, &bits, 8);
    return d;
}

struct Chunk {
    // Counts the whole chunk with its 12-byte head, so the payload holds length - 12 bytes.
    std::int32_t length = 0;
    std::int32_t tag = 0;
    std::int32_t frame = 0;
    std::vector<unsigned char> payload;  // bytes after tag and frame

    std::size_t words() const { return payload.size() / 4; }
    // at checks the last byte of the word and the pointer then steps back to the first, so one
    // check covers all four. Word 2 checks byte 11 and reads from byte 8.
    std::int32_t i32(std::size_t word) const { return le_i32(&payload.at(4 * word + 3) - 3); }
    float f32(std::size_t word) const { return le_f32(&payload.at(4 * word + 3) - 3); }
    double f64_at(std::size_t byte) const { return le_f64(&payload.at(byte + 7) - 7); }
    // Names fill a fixed field of 40 bytes and end at the first zero byte. Without one, find
    // returns npos and substr keeps all 40 characters.
    std::string name_at(std::size_t byte) const {
        std::string s(reinterpret_cast<const char*>(&payload.at(byte + 39) - 39), 40);
        return s.substr(0, s.find('\0'));
    }
};

struct Header {
    std::string magic;
    std::int32_t version = 0, header_size = 0, flags = 0, time_stamp = 0;
};

struct File {
    // Set only when the caller asks for a header; state files are read without one.
    std::optional<Header> header;
    std::vector<Chunk> chunks;
    std::string error;  // empty when the whole file parsed
};

inline std::vector<unsigned char> slurp(const std::string& path, bool& ok) {
    std::ifstream in(path, std::ios::binary);
    ok = static_cast<bool>(in);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), {});
}

// Parses a file chunk by chunk; every chunk must lie wholly inside the file
// and the last one must end exactly at its end.
inline File read(const std::string& path, bool with_header) {
    File f;
    bool ok = false;
    const auto bytes = slurp(path, ok);
    if (!ok) {
        f.error = "cannot open " + path;
        return f;
    }
    std::size_t at = 0;
    if (with_header) {
        if (bytes.size() < 20) {
            f.error = "file shorter than its header";
            return f;
        }
        Header h;
        h.magic.assign(reinterpret_cast<const char*>(bytes.data()), 4);
        h.version = le_i32(&bytes[4]);
        h.header_size = le_i32(&bytes[8]);
        h.flags = le_i32(&bytes[12]);
        h.time_stamp = le_i32(&bytes[16]);
        f.header = h;
        at = 20;
    }
    // Every error return keeps the chunks parsed so far. An empty file read without a header gives
    // no chunks and no error.
    while (at < bytes.size()) {
        if (bytes.size() - at < 12) {
            f.error = "truncated chunk head at byte " + std::to_string(at);
            return f;
        }
        Chunk c;
        c.length = le_i32(&bytes[at]);
        c.tag = le_i32(&bytes[at + 4]);
        c.frame = le_i32(&bytes[at + 8]);
        // The test against 12 comes first, so a negative length is rejected before the cast turns
        // it into a huge unsigned number. It also ensures that each pass moves forward.
        if (c.length < 12 || static_cast<std::size_t>(c.length) > bytes.size() - at) {
            f.error = "chunk at byte " + std::to_string(at) + " has length " + std::to_string(c.length) +
                      " beyond the file";
            return f;
        }
        c.payload.assign(bytes.begin() + static_cast<long>(at) + 12, bytes.begin() + static_cast<long>(at) + c.length);
        f.chunks.push_back(std::move(c));
        at += static_cast<std::size_t>(f.chunks.back().length);
    }
    return f;
}

// Node vector chunk 1007.
struct NodeVector {
    std::int32_t type;
    std::string name;
    std::vector<double> xyz;
};
inline NodeVector node_vector(const Chunk& c) {
    NodeVector v{c.i32(0), c.name_at(4), {}};
    // Values start at byte 44, after the 4-byte type and the 40-byte name, and are doubles stored
    // x, y, z for each node.
    for (std::size_t b = 44; b + 8 <= c.payload.size(); b += 8) v.xyz.push_back(c.f64_at(b));
    return v;
}

// Element scalar chunk 1008 and tensor chunk 1010.
struct ElementValues {
    std::int32_t element_type;
    std::int32_t kind;    // 3999 for scalars, the tensor type for tensors
    std::int32_t layers;
    std::string name;
    std::vector<float> values;
};
inline ElementValues element_values(const Chunk& c) {
    ElementValues v{c.i32(0), c.i32(1), c.i32(2), c.name_at(12), {}};
    // Three leading words and ten words of name put the first value at word 13.
    for (std::size_t w = 13; w < c.words(); ++w) v.values.push_back(c.f32(w));
    return v;
}

// Range table chunk 1021.
struct Range {
    std::string name;
    std::int32_t entity, attribute, quantity, status, part, layer;
    float min, max;
};
struct RangeTable {
    // Number of records that follow one name. range_table uses it to know where the next name may
    // stand.
    std::int32_t block = 0;
    std::vector<Range> ranges;
    std::string error;
};
inline RangeTable range_table(const Chunk& c) {
    RangeTable t;
    t.block = c.i32(0);
    const auto& p = c.payload;
    std::size_t at = 4;
    std::string name;
    // These keep their values from record to record, so every record of a block gets the name and
    // attributes read at its start.
    std::int32_t entity = 0, attribute = -1, quantity = 0;
    std::size_t in_block = 0;
    while (at < p.size()) {
        // A name can only start a block; a status word there is small.
        if (in_block == 0) {
            const std::int32_t peek = le_i32(&p[at]);
            // Four letters read as an integer give a number far above 8, so a name is not mistaken
            // for a status. When a status is found instead, the record continues under the
            // previous name.
            const bool status = peek == 0 || peek == 1 || peek == 2 || (peek >= 5 && peek <= 8);
            if (!status) {
                if (p.size() - at < 48) break;
                name.assign(reinterpret_cast<const char*>(&p[at]), 40);
                name = name.substr(0, name.find('\0'));
                entity = le_i32(&p[at + 40]);
                attribute = le_i16(&p[at + 44]);
                quantity = le_i16(&p[at + 46]);
                at += 48;
            }
        }
        if (p.size() - at < 20) {
            t.error = "truncated range record";
            return t;
        }
        t.ranges.push_back(Range{name, entity, attribute, quantity, le_i32(&p[at]), le_i32(&p[at + 4]),
                                 le_i32(&p[at + 8]), le_f32(&p[at + 12]), le_f32(&p[at + 16])});
        at += 20;
        // With a block of 2 the position runs 0, 1, 0, so a name is looked for before every second
        // record. A block of zero or less keeps it at 0 and looks before each one.
        in_block = t.block > 0 ? (in_block + 1) % static_cast<std::size_t>(t.block) : 0;
    }
    return t;
}

// Gas grid field chunk 1062 (scalar) or 1068 (vector): attribute type,
// format version, a constant, the box, the cell counts and the name, then
// one value (scalar) or three (vector) per cell.
struct GasField {
    std::int32_t type = 0, version = 0, constant = 0;
    float lower[3] = {}, upper[3] = {};
    std::int32_t cells[3] = {};
    std::string name;
    std::vector<float> values;
};
inline GasField gas_field(const Chunk& c) {
    GasField g;
    g.type = c.i32(0), g.version = c.i32(1), g.constant = c.i32(2);
    // Words 3 to 5 hold the lower corner, 6 to 8 the upper corner and 9 to 11 the cell counts. The
    // name fills words 12 to 21, so the values begin at word 22.
    for (int a = 0; a < 3; ++a) g.lower[a] = c.f32(3 + a), g.upper[a] = c.f32(6 + a), g.cells[a] = c.i32(9 + a);
    g.name = c.name_at(48);
    for (std::size_t w = 22; w < c.words(); ++w) g.values.push_back(c.f32(w));
    return g;
}

// Returns the first match or null; an empty name matches on the tag alone. The name offset depends
// on the chunk kind: 4 for node vectors, 12 for element scalars. The result points into the vector
// passed in, so that must not be a temporary.
inline const Chunk* find(const std::vector<Chunk>& chunks, std::int32_t tag, const std::string& name = {},
                         std::size_t name_byte = 4) {
    for (const auto& c : chunks)
        if (c.tag == tag && (name.empty() || c.name_at(name_byte) == name)) return &c;
    return nullptr;
}

}  // namespace zel_reader
