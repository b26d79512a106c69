/*
 * Writes two chunks per material in each frame, first the user ids of its elements and then their
 * direction vectors. writeData cuts each material's share out of the common arrays by its offsets
 * and hands it to the two set methods, which check the size before they fill the inherited buffer.
 */
#include "zel_output/output_material_writer.h"

#include <vector>

namespace zel_output {

void MaterialWriter::writeData(std::ostream& stream, int frame, const MatFiberView& v) {
    if (v.material_count <= 0 || !v.directions_per_element || !v.element_offsets || !v.vector_offsets ||
        !v.element_user_ids || !v.direction_vectors || !v.material_user_ids)
        return;
    for (int g = 0; g < v.material_count; ++g) {
        // Offsets are one-based, with one more entry than there are materials: 1, 4, 9 gives the
        // first material 3 elements and the second 5, starting at array index 3.
        const int e0 = v.element_offsets[g], e1 = v.element_offsets[g + 1];
        const int d0 = v.vector_offsets[g], d1 = v.vector_offsets[g + 1];
        if (e0 < 1 || e1 < e0 || d0 < 1 || d1 < d0)
            throw OutputError(" Error: Output buffer array size exceeds addressable size.");
        setMatDir(stream, frame, v.element_user_ids + (e0 - 1), v.material_user_ids[g], e1 - e0);
        // Widened before the multiplication by 3, so large models do not overflow an int.
        setMatDirVector(stream, frame, v.direction_vectors + 3 * static_cast<std::int64_t>(d0 - 1),
                        v.material_user_ids[g], v.directions_per_element[g], 3 * static_cast<std::int64_t>(d1 - d0));
    }
}

void MaterialWriter::setMatDir(std::ostream& stream, int frame, const int* ids, int material, int count) {
    const std::uint64_t bytes = 4 * static_cast<std::uint64_t>(count) + 12;
    if (!chunkFits(bytes)) throw OutputError(" Error: Data size exceeds the maximum supported format.");
    startChunk(1056, frame, static_cast<std::size_t>(bytes));
    appendValue<std::int32_t>(material, buffer);
    appendToBuffer(ids, count, buffer);
    writeBuffer(stream, buffer);
}

void MaterialWriter::setMatDirVector(std::ostream& stream, int frame, const double* components, int material,
                                     int per_element, std::int64_t count) {
    // Two vectors make a count of 6 and 40 bytes: 24 for components and 16 for the rest.
    const std::uint64_t bytes = 4 * static_cast<std::uint64_t>(count) + 16;
    if (!chunkFits(bytes)) throw OutputError(" Error: Data size exceeds the maximum supported format.");
    startChunk(1057, frame, static_cast<std::size_t>(bytes));
    appendValue<std::int32_t>(material, buffer);
    appendValue<std::int32_t>(per_element, buffer);
    std::vector<float> single(static_cast<std::size_t>(count));
    // Components are narrowed to single precision, matching the 4 bytes each was counted with.
    for (std::int64_t k = 0; k < count; ++k) single[static_cast<std::size_t>(k)] = static_cast<float>(components[k]);
    appendToBuffer(single.data(), count, buffer);
    writeBuffer(stream, buffer);
}

}  // namespace zel_output
