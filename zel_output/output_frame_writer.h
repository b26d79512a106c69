#pragma once
// Frame record and the flattened per-frame value ranges, appended to the
// init file after every state file.

#include <ostream>
#include <vector>

#include "zel_output/output_writer.h"

namespace zel_output {

class FrameWriter : public OutputWriter {
public:
    using OutputWriter::OutputWriter;
    void writeFrame(std::ostream& stream, int frame, float time);
    void writeMinMax(std::ostream& stream, int frame, const MinMaxTable& table, int rows, int layers);
    static std::vector<MinMax> flattenMinMax(const MinMaxTable& table, int rows, int layers);
    void setMinMax(std::ostream& stream, int frame, const std::vector<MinMax>& flat, int rows, int layers);
};

}  // namespace zel_output
