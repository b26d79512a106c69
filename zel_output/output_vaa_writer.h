#pragma once
// Results of the vulnerable area assessment in the init file: per vital
// volume (or once, without vital volumes) and per view frame the grid of
// penetration ratios (1069), of spall probabilities (1072), the hit points
// (1071, 1073) and the layers recorded for each trajectory (1070).

#include <cstdint>
#include <ostream>
#include <string>

#include "zel_output/output_writer.h"
#include "zel_output/views.h"

namespace zel_output {

enum ChunkType : std::int32_t {
    ChunkVaaGrid = 1069,
    ChunkVaaLayer = 1070,
    ChunkVaaHitPoint = 1071,
    ChunkVaaFragmentGrid = 1072,
    ChunkVaaFragmentHitPoint = 1073,
};

class VaaWriter : public OutputWriter {
public:
    using OutputWriter::OutputWriter;
    void writeData(std::ostream& stream, const VaaView& view);
    void setVAA(std::ostream& stream, ChunkType tag, int frame, int constant, int frame_index, int volume_id,
                const int* grid, const float* view_angles, const float* grid_values, const float* coordinates,
                const float* directions, const float* cells);
    void setVAAHitPointX(std::ostream& stream, ChunkType tag, int frame, int constant, int frame_index,
                         int volume_id, const int* grid, const float* hit_coordinates, const float* mask);
    void setVAALayer(std::ostream& stream, int frame, int constant, int frame_index, int volume_id,
                     std::int64_t cell, std::int64_t n, const int* materials, const float* thickness,
                     const float* angles, const int* parts, const float* lof);
};

[[noreturn]] void failVaaWriter(const std::string& message);
std::uint64_t checkedMultiply(std::uint64_t a, std::uint64_t b, const std::string& message);
std::uint64_t checkedAdd(std::uint64_t a, std::uint64_t b, const std::string& message);
std::uint64_t checkedGridCells(const int* grid);

}  // namespace zel_output
