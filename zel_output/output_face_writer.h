/*
 * Declares the writer that puts out the external faces of a frame, the values on them and the
 * refined interfaces.
 */
#pragma once
// Exterior faces, face values and refined interfaces.

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "zel_output/output_writer.h"

namespace zel_output {

class FaceWriter : public OutputWriter {
public:
    using OutputWriter::OutputWriter;
    void writeInit(std::ostream& stream, int frame, const FaceView& view);
    void setRefineInterface(std::ostream& stream, int frame, const RefineView& view);
    // Writes the structure chunk first, then one value chunk per flagged slot; rows is the number
    // of part slots whose ranges go into the table.
    void writeData(std::ostream& stream, int frame, MinMaxTable& table, int rows, const FaceView& view);
    void setStructure(std::ostream& stream, int frame, const FaceView& view);
    // values is indexed by face number over all faces, external or not; null writes zeros.
    void setScalar(std::ostream& stream, int frame, MinMaxTable& table, const FaceView& view, const float* values,
                   const std::string& name, int rows);

private:
    // The same of the external faces listed (in face order).
    void setStructure(std::ostream& stream, int frame, const FaceView& view, const std::vector<std::int32_t>& external);
    void setScalar(std::ostream& stream, int frame, MinMaxTable& table, const FaceView& view, const float* values,
                   const std::string& name, int rows, const std::vector<std::int32_t>& external);
};

}  // namespace zel_output
