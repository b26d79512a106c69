/*
 * Writes springs, rivets and spot welds from flat solver arrays into result chunks. Each writer
 * steps through fixed-width records, picks the needed words, narrows doubles to float and sends
 * one finished buffer per chunk. Sizes are computed and checked before a chunk is started, so the
 * byte formulas must match what the loops append. Rivet damage also goes into the min/max table,
 * while springs and spot welds leave no ranges.
 */
#include "zel_output/output_connector_writer.h"

#include <cstdint>
#include <string>
#include <vector>

#include "zel_output/output_attribute_names.h"

namespace zel_output {

namespace {
// Record widths in array elements, not bytes. They are 64-bit so that index products such as
// kRivetReals * i are computed in 64 bits too.
constexpr std::int64_t kRivetInts = 50, kRivetReals = 60;
constexpr std::int64_t kGroupWords = 100, kWeldWords = 20;
// This number depends on the order of the name table; a row inserted before it would change the
// name written for rivet damage.
constexpr int kDamageName = 60;  // "Damage" in the attribute name table

// Call this before startChunk, so that an oversized chunk throws before any of it is put into the
// buffer.
void fits(std::uint64_t bytes) {
    if (!chunkFits(bytes)) throw OutputError(" Error: Data size exceeds the maximum supported format.");
}
}  // namespace

void SpringWriter::writeInit(std::ostream& stream, int frame, const SpringView& v) {
    if (v.spring_count <= 0) return;
    // Each spring takes three 4-byte integers, so 100 springs give 8 + 1200 = 1208 bytes. The node
    // numbers pass through node_i2u, the spring id is written as it stands.
    const std::uint64_t bytes = 8 + 12 * static_cast<std::uint64_t>(v.spring_count);
    fits(bytes);
    startChunk(1026, frame, static_cast<std::size_t>(bytes));
    for (int i = 0; i < v.spring_count; ++i) {
        const std::int32_t values[3] = {v.spring_ids[i], node_i2u(v.first_nodes[i]), node_i2u(v.second_nodes[i])};
        appendToBuffer(values, 3, buffer);
    }
    writeBuffer(stream, buffer);
}

void SpringWriter::writeData(std::ostream& stream, int frame, const SpringView& v) {
    setConnectorFailed(stream, frame, v.spring_count, v.fail_flags, v.spring_ids);
}

void SpringWriter::setConnectorFailed(std::ostream& stream, int frame, int count, const int* fail_flags,
                                      const int* ids) {
    if (count < 1 || !fail_flags || !ids) return;
    int failed = 0;
    // Failed springs are counted first because the chunk size must be known before it is started.
    // The comparison adds 1 for any nonzero flag: flags 0, 1, 0, 2 give 2 failed springs and 16
    // bytes. The loop that writes the ids must use the same test.
    for (int i = 0; i < count; ++i) failed += fail_flags[i] != 0;
    // A state without failed springs gets no chunk at all. Otherwise the list holds every spring
    // flagged at this state, not just those that failed since the last one.
    if (failed == 0) return;
    const std::uint64_t bytes = 8 + 4 * static_cast<std::uint64_t>(failed);
    fits(bytes);
    startChunk(1027, frame, static_cast<std::size_t>(bytes));
    for (int i = 0; i < count; ++i)
        if (fail_flags[i] != 0) appendValue<std::int32_t>(ids[i], buffer);
    writeBuffer(stream, buffer);
}

void SprWriter::writeInit(std::ostream& stream, int frame, const SprView& v) {
    if (v.rivet_count <= 0 || !v.rivet_ints) return;
    const std::uint64_t bytes = 8 + 4 * static_cast<std::uint64_t>(v.rivet_count);
    fits(bytes);
    startChunk(1033, frame, static_cast<std::size_t>(bytes));
    // The first integer of each 50-integer record is the rivet id.
    for (int i = 0; i < v.rivet_count; ++i) appendValue<std::int32_t>(v.rivet_ints[kRivetInts * i], buffer);
    writeBuffer(stream, buffer);
}

void SprWriter::writeData(std::ostream& stream, int frame, MinMaxTable& table, const SprView& v) {
    if (v.rivet_count <= 0 || !v.rivet_ints || !v.rivet_reals) return;
    // The segment chunk goes out before the damage chunk; both list the rivets in array order, the
    // order in which writeInit wrote the ids.
    setSprConnectorRivet(stream, frame, v.rivet_count, v.rivet_reals);
    const std::string name = names ? names->at(kDamageName) : std::string("Damage");
    setSprConnectorDataScalar(stream, frame, table, v.rivet_ints, v.rivet_reals, v.rivet_count, 44, name);
}

void SprWriter::setSprConnectorRivet(std::ostream& stream, int frame, int count, const double* reals) {
    const std::uint64_t bytes = 8 + 56 * static_cast<std::uint64_t>(count);
    fits(bytes);
    startChunk(1034, frame, static_cast<std::size_t>(bytes));
    for (int i = 0; i < count; ++i) {
        float values[14];
        // Reals 30 to 43 of a record are written, 56 bytes as floats. For i = 2 they start at 60 *
        // 2 + 30 = 150, and the damage value read with offset 44 follows at 164.
        for (int k = 0; k < 14; ++k) values[k] = static_cast<float>(reals[kRivetReals * i + 30 + k]);
        appendToBuffer(values, 14, buffer);
    }
    writeBuffer(stream, buffer);
}

void SprWriter::setSprConnectorDataScalar(std::ostream& stream, int frame, MinMaxTable& table, const int* ints,
                                          const double* reals, int count, int offset, std::string_view name) {
    const std::uint64_t bytes = 48 + 4 * static_cast<std::uint64_t>(count);
    fits(bytes);
    startChunk(1035, frame, static_cast<std::size_t>(bytes));
    appendName(name, buffer);
    std::vector<float> values(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        values[static_cast<std::size_t>(i)] = static_cast<float>(reals[kRivetReals * i + offset]);
        appendValue<float>(values[static_cast<std::size_t>(i)], buffer);
    }
    writeBuffer(stream, buffer);
    for (int i = 0; i < count; ++i) {
        const float v = values[static_cast<std::size_t>(i)];
        // Each rivet has its own table row, chosen by its index, and its id goes into the record.
        // Minimum and maximum are the same value, so the range grows only through merging.
        mergeMinMax(table, static_cast<std::size_t>(i),
                    {std::string(name), v, v, 16, 53, 0, 6, ints[kRivetInts * i], 1});
    }
}

void SpotWeldWriter::writeData(std::ostream& stream, int frame, const SpotWeldView& v) {
    if (v.group_count <= 0 || !v.group_ints || !v.group_reals) return;
    for (int g = 0; g < v.group_count; ++g) {
        const int* gi = v.group_ints + kGroupWords * g;
        const double* gr = v.group_reals + kGroupWords * g;
        const int first = gi[1], last = gi[2];
        // The group stores the first and last weld point, counted from 1 and both included. First
        // 5 and last 7 give 3 points, starting at element 20 * 4 = 80.
        const int count = last - first + 1;
        const std::int64_t at = first >= 1 ? kWeldWords * (first - 1) : 0;
        // A null array is passed on as null instead of being offset, because the callee tests the
        // pointers to decide whether there are points to write.
        setSpotWeldConnector(stream, frame, v.weld_ints ? v.weld_ints + at : nullptr,
                             v.weld_reals ? v.weld_reals + at : nullptr, gi[0], static_cast<float>(gr[6]),
                             static_cast<float>(gr[7]), count);
    }
}

void SpotWeldWriter::setSpotWeldConnector(std::ostream& stream, int frame, const int* weld_ints,
                                          const double* weld_reals, int id, float value_1, float value_2,
                                          int count) {
    // Without points or without either array the loop is skipped, and the chunk consists of the
    // four group values. Each point adds 32 bytes, an id and seven floats, so 3 points give 24 +
    // 96 = 120.
    const std::int64_t n = count > 0 && weld_ints && weld_reals ? count : 0;
    const std::uint64_t bytes = 24 + 32 * static_cast<std::uint64_t>(n);
    fits(bytes);
    startChunk(1055, frame, static_cast<std::size_t>(bytes));
    appendValue<std::int32_t>(id, buffer);
    appendValue<std::int32_t>(count, buffer);
    appendValue<float>(value_1, buffer);
    appendValue<float>(value_2, buffer);
    for (std::int64_t p = 0; p < n; ++p) {
        const double* r = weld_reals + kWeldWords * p;
        appendValue<std::int32_t>(weld_ints[kWeldWords * p], buffer);
        // Reals 13 to 18 come first and real 12 last, so the file order is not the array order.
        const float values[7] = {static_cast<float>(r[13]), static_cast<float>(r[14]), static_cast<float>(r[15]),
                                 static_cast<float>(r[16]), static_cast<float>(r[17]), static_cast<float>(r[18]),
                                 static_cast<float>(r[12])};
        appendToBuffer(values, 7, buffer);
    }
    writeBuffer(stream, buffer);
}

}  // namespace zel_output
