#pragma once
// Material directions of the elements: per material its element ids and
// their direction vectors.

#include <ostream>

#include "zel_output/output_writer.h"
#include "zel_output/views.h"

namespace zel_output {

class MaterialWriter : public OutputWriter {
public:
    using OutputWriter::OutputWriter;
    void writeData(std::ostream& stream, int frame, const MatFiberView& view);
    void setMatDir(std::ostream& stream, int frame, const int* ids, int material, int count);
    void setMatDirVector(std::ostream& stream, int frame, const double* components, int material, int per_element,
                         std::int64_t count);
};

}  // namespace zel_output
