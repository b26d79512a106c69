#include "zel_output/output_face_writer.h"

#include <algorithm>
#include <cstring>

namespace zel_output {

void FaceWriter::writeInit(std::ostream& stream, int frame, const FaceView& view) { setStructure(stream, frame, view); }

void FaceWriter::setStructure(std::ostream& stream, int frame, const FaceView& v) {
    const std::size_t n = static_cast<std::size_t>(std::max(v.face_count, 0));
    startChunk(1066, frame, 8 + 24 * n);
    // The records of the external faces written in place, the buffer cut
    // to those written.
    const std::size_t start = buffer.size();
    buffer.resize(start + 24 * n);
    char* out = buffer.data() + start;
    for (std::size_t i = 0; i < n; ++i) {
        if (v.face_external[i] == 0) continue;
        const std::int32_t record[6] = {v.face_elements[i], part_i2u(v.face_parts[i]),
                                        node_i2u(v.face_nodes[6 * i]), node_i2u(v.face_nodes[6 * i + 1]),
                                        node_i2u(v.face_nodes[6 * i + 2]), node_i2u(v.face_nodes[6 * i + 3])};
        std::memcpy(out, record, sizeof record);
        out += sizeof record;
    }
    buffer.resize(static_cast<std::size_t>(out - buffer.data()));
    writeBuffer(stream, buffer);
}

void FaceWriter::setScalar(std::ostream& stream, int frame, MinMaxTable& table, const FaceView& v,
                           const float* values, const std::string& name, int rows) {
    const std::size_t n = static_cast<std::size_t>(std::max(v.face_count, 0));
    startChunk(1067, frame, 52 + 4 * n);
    appendValue<std::int32_t>(kFaceScalar, buffer);
    appendName(name, buffer);
    const std::size_t slots = static_cast<std::size_t>(std::max(rows, 0));
    std::vector<float> mn(slots, kFloatMax), mx(slots, -kFloatMax);
    const std::size_t start = buffer.size();
    buffer.resize(start + sizeof(float) * n);
    char* out = buffer.data() + start;
    for (std::size_t i = 0; i < n; ++i) {
        if (v.face_external[i] == 0) continue;
        const float value = values[i];
        const int part = v.face_parts[i];
        if (part >= 1 && static_cast<std::size_t>(part) <= slots) {
            mn[part - 1] = std::min(mn[part - 1], value);
            mx[part - 1] = std::max(mx[part - 1], value);
        }
        std::memcpy(out, &value, sizeof value);
        out += sizeof value;
    }
    buffer.resize(static_cast<std::size_t>(out - buffer.data()));
    const int part_count = ids && ids->part_ids ? ids->part_count : rows;
    for (std::size_t x = 0; x < slots; ++x) {
        if (mn[x] > mx[x]) mn[x] = mx[x] = 0.0f;
        const int part_id = static_cast<int>(x) < part_count ? part_i2u(static_cast<int>(x) + 1) : 0;
        mergeMinMax(table, x, {name, mn[x], mx[x], 1, 62, 0, 2, part_id, 1});
    }
    writeBuffer(stream, buffer);
}

void FaceWriter::writeData(std::ostream& stream, int frame, MinMaxTable& table, int rows, const FaceView& v) {
    setStructure(stream, frame, v);
    for (int slot = 0; slot < 13; ++slot) {
        if (!v.face_value_flags || v.face_value_flags[slot] == 0) continue;
        std::string name;
        if (v.face_value_names) name.assign(v.face_value_names + 40 * slot, 40);
        setScalar(stream, frame, table, v, v.face_values + static_cast<std::int64_t>(slot) * v.face_count, name, rows);
    }
}

void FaceWriter::setRefineInterface(std::ostream& stream, int frame, const RefineView& v) {
    // Walk the records once to size the chunk; a record with a negative
    // length or one running past the known end of the array is refused.
    std::int64_t words = 0;
    std::uint64_t bytes = 12;
    for (int r = 0; r < v.interface_count; ++r) {
        if (v.interface_words >= 0 && words >= v.interface_words)
            throw OutputError(" Error: Output buffer array size exceeds addressable size.");
        const std::int64_t k = v.interfaces[words];
        if (k < 0) throw OutputError(" Error: Output buffer array size exceeds addressable size.");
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
