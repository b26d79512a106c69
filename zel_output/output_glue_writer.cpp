/*
 * Writes one chunk of tag 1054 per glue line, with its id, point count, closed flag and four
 * floats per point. writeData finds the points of each line in the shared array, and
 * setGlueLineConnector picks the values to write from each point record.
 */
#include "zel_output/output_glue_writer.h"

#include <cstdint>

namespace zel_output {

namespace {
constexpr std::int64_t kLineWords = 100;  // words of a glue line record
constexpr std::int64_t kPointWords = 20;  // values of a glue point record
}  // namespace

void GlueWriter::writeData(std::ostream& stream, int frame, const GlueView& v) {
    if (v.glue_count <= 0 || !v.glue_ints || !v.glue_reals) return;
    for (int i = 0; i < v.glue_count; ++i) {
        const int* line = v.glue_ints + kLineWords * i;
        const int first = line[1], last = line[2];
        // First and last are inclusive and count from 1: points 5 to 8 give 4 points, starting at
        // value 20 * 4 = 80. A last just below first gives an empty line.
        const int count = last - first + 1;
        const double* points = first >= 1 ? v.glue_reals + kPointWords * (first - 1) : v.glue_reals;
        setGlueLineConnector(stream, frame, points, line[0], count, line[3]);
    }
}

void GlueWriter::setGlueLineConnector(std::ostream& stream, int frame, const double* points, int id, int count,
                                      int closed) {
    const std::int64_t n = count > 0 ? count : 0;
    // Four points make 20 + 64 = 84 bytes.
    const std::uint64_t bytes = 20 + 16 * static_cast<std::uint64_t>(n);
    if (!chunkFits(bytes)) throw OutputError(" Error: Data size exceeds the maximum supported format.");
    startChunk(1054, frame, static_cast<std::size_t>(bytes));
    appendValue<std::int32_t>(id, buffer);
    appendValue<std::int32_t>(count, buffer);
    appendValue<std::int32_t>(closed, buffer);
    for (std::int64_t p = 0; p < n; ++p) {
        const double* r = points + kPointWords * p;
        const float values[4] = {static_cast<float>(r[16]), static_cast<float>(r[17]), static_cast<float>(r[18]),
                                 static_cast<float>(r[12])};
        appendToBuffer(values, 4, buffer);
    }
    writeBuffer(stream, buffer);
}

}  // namespace zel_output
