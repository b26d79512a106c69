/*
 * Writes VAA grids, hit points and layer lists as chunks, for one or several vital volumes and
 * each window of a volume. writeData checks the input, then goes through volumes, windows and
 * cells and calls the setters with pointers moved to the current window or cell. The data of the
 * volumes lies one after another, so large offsets are built from the cells per volume, with
 * overflow checks. Bad input ends in failVaaWriter, possibly after earlier chunks have been
 * written.
 */
#include "zel_output/output_vaa_writer.h"

#include <cmath>
#include <cstdint>
#include <set>
#include <string>

namespace zel_output {

namespace {

constexpr std::uint32_t kQuietNaN = 0x7fc00000u;

float quiet_nan() {
    float f;
    std::memcpy(&f, &kQuietNaN, 4);
    return f;
}

// NaN fails the comparison and infinity is above the largest float, so both yield false.
bool finite_value(float v) { return std::fabs(v) <= 3.4028235e38f; }

}  // namespace

// The checks have no fallback after this call, so they count on fatal not returning.
void failVaaWriter(const std::string& message) { fatal(" Error: " + message); }

// Dividing the limit tests the product without forming it; a zero is let through first because it
// can't be a divisor.
std::uint64_t checkedMultiply(std::uint64_t a, std::uint64_t b, const std::string& message) {
    if (a != 0 && b > UINT64_MAX / a) failVaaWriter(message);
    return a * b;
}

std::uint64_t checkedAdd(std::uint64_t a, std::uint64_t b, const std::string& message) {
    if (b > UINT64_MAX - a) failVaaWriter(message);
    return a + b;
}

// Rejecting zero and negative sizes first keeps the casts from producing huge counts. Two positive
// ints multiply to less than 2^62, so the product needs no overflow check.
std::uint64_t checkedGridCells(const int* grid) {
    if (grid[0] <= 0 || grid[1] <= 0) failVaaWriter("Invalid VAA grid dimensions.");
    return static_cast<std::uint64_t>(grid[0]) * static_cast<std::uint64_t>(grid[1]);
}

// The fixed 80 bytes are 72 for the fields before the cells and 8 that the other sizes include
// too. A 10 by 20 grid has 200 cells and takes 880 bytes. frame_index counts from 0 but is stored
// from 1.
void VaaWriter::setVAA(std::ostream& stream, ChunkType tag, int frame, int constant, int frame_index, int volume_id,
                       const int* grid, const float* view_angles, const float* grid_values, const float* coordinates,
                       const float* directions, const float* cells) {
    const std::uint64_t c = checkedGridCells(grid);
    const std::uint64_t bytes = checkedAdd(checkedMultiply(c, 4, "VAA grid payload exceeds addressable size."), 80,
                                           "VAA grid payload exceeds addressable size.");
    if (!chunkFits(bytes)) throw OutputError(" Error: Data size exceeds the maximum supported format.");
    startChunk(tag, frame, static_cast<std::size_t>(bytes));
    appendValue<std::int32_t>(constant, buffer);
    appendValue<std::int32_t>(frame_index + 1, buffer);
    appendValue<std::int32_t>(volume_id, buffer);
    appendToBuffer(grid, 2, buffer);
    appendToBuffer(view_angles, 2, buffer);
    appendToBuffer(grid_values, 2, buffer);
    appendToBuffer(coordinates, 3, buffer);
    appendToBuffer(directions, 6, buffer);
    appendToBuffer(cells, static_cast<std::int64_t>(c), buffer);
    writeBuffer(stream, buffer);
}

void VaaWriter::setVAAHitPointX(std::ostream& stream, ChunkType tag, int frame, int constant, int frame_index,
                                int volume_id, const int* grid, const float* hit, const float* mask) {
    const std::uint64_t c = checkedGridCells(grid);
    const std::string size_message = "VAA hit point payload byte count exceeds addressable size.";
    // Keeps 3 * c under 2^62, so the later cast to a signed count is exact and 12 * c fits in 64
    // bits.
    if (c >= (std::uint64_t{1} << 62) / 3) failVaaWriter(size_message);
    const std::uint64_t bytes = checkedAdd(checkedMultiply(c, 12, size_message), 28, size_message);
    if (!chunkFits(bytes)) throw OutputError(" Error: Data size exceeds the maximum supported format.");
    startChunk(tag, frame, static_cast<std::size_t>(bytes));
    appendValue<std::int32_t>(constant, buffer);
    appendValue<std::int32_t>(frame_index + 1, buffer);
    appendValue<std::int32_t>(volume_id, buffer);
    appendToBuffer(grid, 2, buffer);
    if (mask == nullptr) {
        appendToBuffer(hit, static_cast<std::int64_t>(3 * c), buffer);
    } else {
        const float nan = quiet_nan();
        for (std::uint64_t j = 0; j < c; ++j) {
            const float* p = hit + 3 * j;
            // A point survives only with a positive mask value and three finite coordinates;
            // otherwise all three become NaN. Dropped cells still take their 12 bytes, so the
            // position in the chunk identifies the cell.
            const bool keep = mask[j] > 0.0f && finite_value(p[0]) && finite_value(p[1]) && finite_value(p[2]);
            for (int k = 0; k < 3; ++k) appendValue<float>(keep ? p[k] : nan, buffer);
        }
    }
    writeBuffer(stream, buffer);
}

// Layers are stored field by field, n materials, then n thicknesses and so on: 20 bytes per layer
// plus 24, so 3 layers take 84. A negative n turns into a huge unsigned number and fails in
// checkedMultiply. The cell is narrowed to 32 bits, so the caller has to keep it below 2^31.
void VaaWriter::setVAALayer(std::ostream& stream, int frame, int constant, int frame_index, int volume_id,
                            std::int64_t cell, std::int64_t n, const int* materials, const float* thickness,
                            const float* angles, const int* parts, const float* lof) {
    const std::uint64_t bytes = checkedAdd(checkedMultiply(static_cast<std::uint64_t>(n), 20,
                                                           "VAA layer payload exceeds addressable size."),
                                           24, "VAA layer payload exceeds addressable size.");
    if (!chunkFits(bytes)) throw OutputError(" Error: Data size exceeds the maximum supported format.");
    startChunk(ChunkVaaLayer, frame, static_cast<std::size_t>(bytes));
    appendValue<std::int32_t>(constant, buffer);
    appendValue<std::int32_t>(frame_index + 1, buffer);
    appendValue<std::int32_t>(volume_id, buffer);
    appendValue<std::int32_t>(static_cast<std::int32_t>(cell), buffer);
    appendToBuffer(materials, n, buffer);
    appendToBuffer(thickness, n, buffer);
    appendToBuffer(angles, n, buffer);
    appendToBuffer(parts, n, buffer);
    appendToBuffer(lof, n, buffer);
    writeBuffer(stream, buffer);
}

void VaaWriter::writeData(std::ostream& stream, const VaaView& v) {
    if (v.vital_volume_count < 0) failVaaWriter("Invalid VAA vital-volume count.");
    const bool vital = v.vital_volume_count != 0;
    if (!v.vaa_ints || !v.vaa_reals || !v.view_angles || !v.coordinates || !v.directions || !v.damage ||
        !v.layer_index || !v.hit_coordinates || (vital && (!v.fragments || !v.vital_volume_records)))
        failVaaWriter("Incomplete VAA vital-volume output data.");
    const int frames = v.vaa_ints[14];
    if (frames < 1) failVaaWriter("Invalid VAA frame count.");
    const int grid[2] = {v.vaa_ints[2], v.vaa_ints[3]};
    if (grid[0] < 1 || grid[1] < 1) failVaaWriter("Invalid VAA grid dimensions.");
    const std::uint64_t c = checkedGridCells(grid);
    // T is the number of cells of one volume over its windows, P the size of its layer pool, ten
    // times that. Two windows of 3 by 4 cells give c = 12, T = 24 and P = 240.
    const std::uint64_t T = checkedMultiply(static_cast<std::uint64_t>(frames), c,
                                            "VAA vital-volume data exceeds addressable size.");
    const std::uint64_t P = checkedMultiply(10, T, "VAA vital-volume layer pool exceeds addressable size.");
    // A count of 0 still writes one volume, with id 1, no fragment chunks and no mask on the hit
    // points.
    const int volumes = vital ? v.vital_volume_count : 1;
    std::set<int> seen;
    const float grid_values[2] = {v.vaa_reals[4], v.vaa_reals[5]};
    for (int vv = 0; vv < volumes; ++vv) {
        int id = 1;
        if (vital) {
            id = v.vital_volume_records[3 * vv];
            if (id <= 0) failVaaWriter("VAA vital-volume ID must be positive.");
            // The id marks the volume in each chunk, so two volumes sharing one could not be told
            // apart.
            if (!seen.insert(id).second) failVaaWriter("VAA vital-volume IDs must be unique.");
        }
        const std::uint64_t vT =
            vv >= 1 ? checkedMultiply(static_cast<std::uint64_t>(vv), T, "VAA vital-volume data offset exceeds addressable size.") : 0;
        const std::uint64_t vP =
            vv >= 1 ? checkedMultiply(static_cast<std::uint64_t>(vv), P, "VAA vital-volume layer offset exceeds addressable size.") : 0;
        for (int w = 0; w < frames; ++w) {
            const std::uint64_t k0 = vT + static_cast<std::uint64_t>(w) * c;
            // Only the check matters, and its result is dropped. It covers the 3 * k0 used for the
            // hit points below.
            checkedMultiply(3, k0, "VAA vital-volume hit point offset exceeds addressable size.");
            setVAA(stream, ChunkVaaGrid, 0, 1, w, id, grid, v.view_angles + 2 * w, grid_values,
                   v.coordinates + 3 * w, v.directions + 6 * w, v.damage + k0);
            if (vital)
                setVAA(stream, ChunkVaaFragmentGrid, 0, 1, w, id, grid, v.view_angles + 2 * w, grid_values,
                       v.coordinates + 3 * w, v.directions + 6 * w, v.fragments + k0);
            // With vital volumes the same points go out twice, masked once by damage and once by
            // fragments.
            setVAAHitPointX(stream, ChunkVaaHitPoint, 0, 1, w, id, grid, v.hit_coordinates + 3 * k0,
                            vital ? v.damage + k0 : nullptr);
            if (vital)
                setVAAHitPointX(stream, ChunkVaaFragmentHitPoint, 0, 1, w, id, grid, v.hit_coordinates + 3 * k0,
                                v.fragments + k0);
            for (std::uint64_t j = 0; j < c; ++j) {
                const std::uint64_t k = k0 + j;
                // layer_index holds the end of each cell's layers, and a cell starts where the one
                // before it ended. Counting restarts at 0 for each volume, not each window, hence
                // the test against vT. With T = 24, volume 1 begins at k = 24; ends of 3 and 5
                // there give its second cell layers 3 and 4.
                const std::int64_t start = k == vT ? 0 : v.layer_index[k - 1];
                const std::int64_t end = v.layer_index[k];
                if (start < 0 || end < start || static_cast<std::uint64_t>(end) > P)
                    failVaaWriter("Invalid VAA vital-volume layer pointers.");
                const std::int64_t n = end - start;
                if (n == 0) continue;
                // The layer arrays are needed only once a cell has layers, so data without layers
                // may leave them null.
                if (!v.layer_materials || !v.layer_parts || !v.layer_thickness || !v.layer_angles || !v.layer_lof)
                    failVaaWriter("Incomplete VAA vital-volume layer data.");
                // Layer positions are relative to the volume's own pool, so vP is added: position
                // 3 of volume 1 with P = 240 is 243.
                const std::uint64_t first = checkedAdd(vP, static_cast<std::uint64_t>(start),
                                                       "VAA vital-volume layer offset exceeds addressable size.");
                if (j >= 2147483648ull) failVaaWriter("VAA hit point id exceeds output format limit.");
                setVAALayer(stream, 0, 1, w, id, static_cast<std::int64_t>(j), n, v.layer_materials + first,
                            v.layer_thickness + first, v.layer_angles + first, v.layer_parts + first,
                            v.layer_lof + first);
            }
            if (w + 1 < frames) {
                if (w + 1 == 2147483647) failVaaWriter("VAA window id exceeds output format limit.");
                const std::uint64_t next =
                    checkedMultiply(static_cast<std::uint64_t>(w + 1), c, "VAA cell offset exceeds addressable size.");
                // Tests the start of the next window before the loop gets there; the sum itself
                // isn't kept.
                checkedAdd(vT, next, "VAA vital-volume data offset exceeds addressable size.");
            }
        }
    }
}

}  // namespace zel_output
