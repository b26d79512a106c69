/*
 * Writes part and node numbers of rebars for the init file, then failure flags and scalars for
 * each state, and gathers value ranges per part. Int and real records run in parallel, 100 words
 * per rebar, and the int record carries both an internal part number, used as an index, and the
 * user's number, used for output. writeData first builds the list of user part numbers and passes
 * it to setScalar and setVectorMinMax, where a position in the list is also the row in the range
 * table. Node vectors contribute ranges only.
 */
#include "zel_output/output_rebar_writer.h"

#include <algorithm>
#include <cmath>
#include <unordered_set>

#include "zel_output/output_attribute_names.h"

namespace zel_output {

namespace {
constexpr std::int64_t kWords = 100;  // words of a rebar record

// Word k (from 1) of rebar r (from 0).
inline int word(const int* ints, int r, int k) { return ints[kWords * r + (k - 1)]; }

MinMax entry(std::string_view name, float lo, float hi, std::int32_t attribute, std::int32_t owner) {
    MinMax m;
    m.name = std::string(name);
    m.min = lo;
    m.max = hi;
    m.entity = 8;
    m.attribute = attribute;
    m.quantity = 0;
    m.status = 5;
    m.partId = owner;
    m.layer = 1;
    return m;
}
}  // namespace

// Takes the user number (word 10) at the first sight of each internal part (word 6): internal 1,
// 1, 2 with user 50, 50, 70 gives {50, 70}. Later code looks up part s at s - 1, which holds as
// long as internal numbers start at 1 and first appear in ascending order without gaps.
std::vector<std::int32_t> RebarWriter::internalToUserList(int count, const int* ints) {
    std::vector<std::int32_t> parts;
    parts.reserve(static_cast<std::size_t>(std::max(count, 0)));
    std::unordered_set<int> seen;
    for (int r = 0; r < count; ++r)
        if (seen.insert(word(ints, r, 6)).second) parts.push_back(word(ints, r, 10));
    return parts;
}

void RebarWriter::writeInit(std::ostream& stream, int /*frame*/, const RebarView& v) {
    setStructure(stream, 0, v.rebar_ints, v.rebar_count);
}

void RebarWriter::writeData(std::ostream& stream, int frame, MinMaxTable& table, const RebarView& v,
                            const NodeView& nodes) {
    const std::vector<std::int32_t> parts = internalToUserList(v.rebar_count, v.rebar_ints);
    setFailed(stream, frame, v.rebar_ints, v.rebar_count);
    // These offsets count from 0 into the real record, unlike word(), which counts from 1: offset
    // 3 is the fourth real.
    static constexpr struct {
        int offset;
        const char* name;
    } kScalars[] = {{3, "Diameter"},     {7, "Damage"},       {8, "Effective plastic strain"},
                    {10, "Axial stress"}, {11, "Axial force"}, {17, "Shear stress"}};
    for (const auto& s : kScalars)
        setScalar(stream, frame, table, parts, v.rebar_ints, v.rebar_reals, v.rebar_count, s.offset, s.name);
    setVectorMinMax(table, parts, v.rebar_count, v.rebar_ints, nodes.free_flags, nodes.coordinates, nullptr, Coordinate);
    // Displacement reuses the current coordinates with the initial ones as base; the other two
    // calls pass no base.
    setVectorMinMax(table, parts, v.rebar_count, v.rebar_ints, nodes.free_flags, nodes.coordinates,
                    nodes.initial_coordinates, Displacement);
    setVectorMinMax(table, parts, v.rebar_count, v.rebar_ints, nodes.free_flags, nodes.velocities, nullptr, Velocity);
}

// Three ints per rebar plus 8 bytes, so 10 rebars need 128. node_i2u converts the node numbers
// before they are stored.
void RebarWriter::setStructure(std::ostream& stream, int frame, const int* ints, int count) {
    const std::uint64_t bytes = 8 + 12 * static_cast<std::uint64_t>(std::max(count, 0));
    if (!chunkFits(bytes)) throw OutputError(" Error: Data size exceeds the maximum supported format.");
    startChunk(1029, frame, static_cast<std::size_t>(bytes));
    for (int r = 0; r < count; ++r) {
        appendValue<std::int32_t>(word(ints, r, 10), buffer);
        appendValue<std::int32_t>(node_i2u(word(ints, r, 7)), buffer);
        appendValue<std::int32_t>(node_i2u(word(ints, r, 8)), buffer);
    }
    writeBuffer(stream, buffer);
}

void RebarWriter::setFailed(std::ostream& stream, int frame, const int* ints, int count) {
    const std::uint64_t bytes = 8 + 4 * static_cast<std::uint64_t>(std::max(count, 0));
    if (!chunkFits(bytes)) throw OutputError(" Error: Data size exceeds the maximum supported format.");
    startChunk(1030, frame, static_cast<std::size_t>(bytes));
    // Only a positive word 9 counts as failed; 0 and negative values are stored as 0.
    for (int r = 0; r < count; ++r) appendValue<std::int32_t>(word(ints, r, 9) > 0 ? 1 : 0, buffer);
    writeBuffer(stream, buffer);
}

void RebarWriter::setScalar(std::ostream& stream, int frame, MinMaxTable& table,
                            const std::vector<std::int32_t>& parts, const int* ints, const double* reals, int count,
                            int offset, std::string_view name) {
    std::vector<float> lo(parts.size(), kFloatMax), hi(parts.size(), -kFloatMax);
    const std::uint64_t bytes = 48 + 4 * static_cast<std::uint64_t>(std::max(count, 0));
    if (!chunkFits(bytes)) throw OutputError(" Error: Data size exceeds the maximum supported format.");
    startChunk(1031, frame, static_cast<std::size_t>(bytes));
    appendName(name, buffer);
    for (int r = 0; r < count; ++r) {
        const float v = static_cast<float>(reals[kWords * r + offset]);
        const int s = word(ints, r, 6);
        // A part number outside the list leaves the ranges alone, but the value is still appended,
        // since the chunk holds one value per rebar in record order.
        if (s >= 1 && static_cast<std::size_t>(s) <= parts.size()) {
            lo[static_cast<std::size_t>(s - 1)] = std::min(lo[static_cast<std::size_t>(s - 1)], v);
            hi[static_cast<std::size_t>(s - 1)] = std::max(hi[static_cast<std::size_t>(s - 1)], v);
        }
        appendValue<float>(v, buffer);
    }
    writeBuffer(stream, buffer);
    for (std::size_t n = 0; n < parts.size(); ++n) mergeMinMax(table, n, entry(name, lo[n], hi[n], 53, parts[n]));
}

void RebarWriter::setVectorMinMax(MinMaxTable& table, const std::vector<std::int32_t>& parts, int count,
                                  const int* ints, const int* free_flags, const double* values, const double* base,
                                  VectorType type) const {
    const std::size_t P = parts.size();
    // Four slots per part: x, y, z and magnitude. The magnitude of part 2 sits at 4 * 1 + 3 = 7.
    std::vector<float> lo(4 * P, kFloatMax), hi(4 * P, -kFloatMax);
    if (values != nullptr)
        for (int r = 0; r < count; ++r) {
            const int s = word(ints, r, 6);
            if (s < 1 || static_cast<std::size_t>(s) > P) continue;
            // Words 7 and 8 are the rebar's two nodes, numbered from 1. A node shared by two
            // rebars is visited twice, which doesn't change a minimum or maximum.
            for (int k : {7, 8}) {
                const int i = word(ints, r, k);
                // Nodes whose flag is 1 are left out of the range; without a flag array no node is
                // left out for that reason.
                if (i < 1 || (free_flags != nullptr && free_flags[i - 1] == 1)) continue;
                float c[3];
                double sum = 0.0;
                for (int d = 0; d < 3; ++d) {
                    // Both values are narrowed to float before the subtraction, so the difference
                    // has float precision although the inputs are double.
                    c[d] = static_cast<float>(values[3 * (i - 1) + d]) -
                           (base ? static_cast<float>(base[3 * (i - 1) + d]) : 0.0f);
                    sum += static_cast<double>(c[d]) * static_cast<double>(c[d]);
                }
                const float m = static_cast<float>(std::sqrt(sum));
                const float q[4] = {c[0], c[1], c[2], m};
                for (int a = 0; a < 4; ++a) {
                    float& l = lo[4 * static_cast<std::size_t>(s - 1) + a];
                    float& h = hi[4 * static_cast<std::size_t>(s - 1) + a];
                    l = std::min(l, q[a]);
                    h = std::max(h, q[a]);
                }
            }
        }
    std::int32_t types[4] = {-1, -1, -1, -1};
    switch (type) {
    case Coordinate: types[0] = 18, types[1] = 19, types[2] = 20; break;
    case Velocity: types[0] = 25, types[1] = 26, types[2] = 27, types[3] = 28; break;
    case Acceleration: types[0] = 29, types[1] = 30, types[2] = 31, types[3] = 32; break;
    case Displacement: types[0] = 21, types[1] = 22, types[2] = 23, types[3] = 24; break;
    default: break;
    }
    // Coordinates have three attributes; their magnitude is computed above but not entered.
    const int entries = type == Coordinate ? 3 : 4;
    for (std::size_t n = 0; n < P; ++n)
        for (int a = 0; a < entries; ++a) {
            const std::string name = names ? names->GetNameFromAttribute(types[a]) : std::string();
            mergeMinMax(table, n, entry(name, lo[4 * n + a], hi[4 * n + a], types[a], parts[n]));
        }
}

}  // namespace zel_output
