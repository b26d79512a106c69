/*
 * Turns the face arrays of a frame into chunks: tag 1066 for the external faces, 1067 for one
 * float per external face, and 1059 for refined interface records copied as they stand. writeData
 * filters the faces once and hands the same index list to the structure and every value chunk, so
 * position k means the same face in all of them. Each value chunk also merges one range per part
 * slot into the caller's MinMaxTable. Chunks share the writer's buffer, so one is completed before
 * the next is started.
 */
#include "zel_output/output_face_writer.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace zel_output {

void FaceWriter::writeInit(std::ostream& stream, int frame, const FaceView& view) { setStructure(stream, frame, view); }

namespace {

// The faces marked external, which alone are written, in face order.
std::vector<std::int32_t> externalFaces(const FaceView& v) {
    // A negative face count is taken as zero, since the cast to size_t would otherwise turn it
    // into a huge loop bound.
    const std::size_t n = static_cast<std::size_t>(std::max(v.face_count, 0));
    std::vector<std::int32_t> external;
    for (std::size_t i = 0; i < n; ++i)
        if (v.face_external[i] != 0) external.push_back(static_cast<std::int32_t>(i));
    return external;
}

}  // namespace

void FaceWriter::setStructure(std::ostream& stream, int frame, const FaceView& v) {
    setStructure(stream, frame, v, externalFaces(v));
}

void FaceWriter::setStructure(std::ostream& stream, int frame, const FaceView& v,
                              const std::vector<std::int32_t>& external) {
    startChunk(1066, frame, 8);
    // The records of the external faces written in place.
    char* out = placePayload(stream, 24 * external.size());
    for (const std::int32_t i : external) {
        // Nodes are stored six per face but only the first four are written: face 2 reads entries
        // 12 to 15.
        const std::int32_t record[6] = {v.face_elements[i], part_i2u(v.face_parts[i]),
                                        node_i2u(v.face_nodes[6 * i]), node_i2u(v.face_nodes[6 * i + 1]),
                                        node_i2u(v.face_nodes[6 * i + 2]), node_i2u(v.face_nodes[6 * i + 3])};
        std::memcpy(out, record, sizeof record);
        out += sizeof record;
    }
    finishChunk(stream);
}

void FaceWriter::setScalar(std::ostream& stream, int frame, MinMaxTable& table, const FaceView& v,
                           const float* values, const std::string& name, int rows) {
    setScalar(stream, frame, table, v, values, name, rows, externalFaces(v));
}

void FaceWriter::setScalar(std::ostream& stream, int frame, MinMaxTable& table, const FaceView& v,
                           const float* values, const std::string& name, int rows,
                           const std::vector<std::int32_t>& external) {
    startChunk(1067, frame, 52);
    appendValue<std::int32_t>(kFaceScalar, buffer);
    appendName(name, buffer);
    const std::size_t slots = static_cast<std::size_t>(std::max(rows, 0));
    // The limits start inverted, so the first value of a part replaces both and a slot still
    // inverted after the loop had no face.
    std::vector<float> mn(slots, kFloatMax), mx(slots, -kFloatMax);
    char* out = placePayload(stream, sizeof(float) * external.size());
    for (const std::int32_t i : external) {
        const float value = values ? values[i] : 0.0f;
        const int part = v.face_parts[i];
        // Parts count from 1 and slots from 0. A face whose part lies outside the slots still gets
        // its value written below, because the values must stay in step with the face records;
        // only the range leaves it out.
        if (part >= 1 && static_cast<std::size_t>(part) <= slots) {
            mn[part - 1] = std::min(mn[part - 1], value);
            mx[part - 1] = std::max(mx[part - 1], value);
        }
        std::memcpy(out, &value, sizeof value);
        out += sizeof value;
    }
    const int part_count = ids && ids->part_ids ? ids->part_count : rows;
    for (std::size_t x = 0; x < slots; ++x) {
        // A part without external faces reports 0 to 0 instead of the inverted start limits.
        if (mn[x] > mx[x]) mn[x] = mx[x] = 0.0f;
        const int part_id = static_cast<int>(x) < part_count ? part_i2u(static_cast<int>(x) + 1) : 0;
        mergeMinMax(table, x, {name, mn[x], mx[x], 1, 62, 0, 2, part_id, 1});
    }
    finishChunk(stream);
}

void FaceWriter::writeData(std::ostream& stream, int frame, MinMaxTable& table, int rows, const FaceView& v) {
    const std::vector<std::int32_t> external = externalFaces(v);
    setStructure(stream, frame, v, external);
    for (int slot = 0; slot < 13; ++slot) {
        if (!v.face_value_flags || v.face_value_flags[slot] == 0) continue;
        std::string name;
        // Names sit in fixed fields of 40 characters, so the length is given and no terminator is
        // looked for.
        if (v.face_value_names) name.assign(v.face_value_names + 40 * slot, 40);
        // Values are stored slot after slot over all faces, not just the external ones: with 500
        // faces, slot 3 starts at 1500.
        const float* values =
            v.face_values ? v.face_values + static_cast<std::int64_t>(slot) * v.face_count : nullptr;
        // Without an array the slot is written only if face_values_zero is set, and setScalar then
        // writes zeros.
        if (!values && !v.face_values_zero) continue;
        setScalar(stream, frame, table, v, values, name, rows, external);
    }
}

void FaceWriter::setRefineInterface(std::ostream& stream, int frame, const RefineView& v) {
    // Walk the records once to size the chunk; a record with a negative
    // length or one running past the known end of the array is refused.
    std::int64_t words = 0;
    std::uint64_t bytes = 12;
    for (int r = 0; r < v.interface_count; ++r) {
        // Checked before the length word is read; a negative interface_words means the end is
        // unknown and turns both end checks off.
        if (v.interface_words >= 0 && words >= v.interface_words)
            throw OutputError(" Error: Output buffer array size exceeds addressable size.");
        const std::int64_t k = v.interfaces[words];
        if (k < 0) throw OutputError(" Error: Output buffer array size exceeds addressable size.");
        // A record whose first word is k spans 5k + 6 words: k = 3 gives 21 words, or 84 bytes.
        words += 5 * k + 6;
        if (v.interface_words >= 0 && words > v.interface_words)
            throw OutputError(" Error: Output buffer array size exceeds addressable size.");
        bytes += 20 * static_cast<std::uint64_t>(k) + 24;
    }
    if (!chunkFits(bytes)) throw OutputError(" Error: Data size exceeds the maximum supported format.");
    startChunk(1059, frame, static_cast<std::size_t>(bytes));
    appendValue<std::int32_t>(v.interface_count, buffer);
    appendToBuffer(v.interfaces, words, buffer);
    writeBuffer(stream, buffer);
}

}  // namespace zel_output
