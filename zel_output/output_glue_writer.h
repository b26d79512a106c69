#pragma once
// Glue lines: per glue line the current position and damage of its points.

#include <ostream>

#include "zel_output/output_writer.h"
#include "zel_output/views.h"

namespace zel_output {

class GlueWriter : public OutputWriter {
public:
    using OutputWriter::OutputWriter;
    void writeData(std::ostream& stream, int frame, const GlueView& view);
    // points: the first point record of the line (20 values per point).
    void setGlueLineConnector(std::ostream& stream, int frame, const double* points, int id, int count, int closed);
};

}  // namespace zel_output
