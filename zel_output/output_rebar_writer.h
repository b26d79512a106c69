#pragma once
// Rebars: their structure once in the init file; per state file the failure
// state, six scalars per rebar and the per-part ranges of the scalars and of
// the coordinates, displacements and velocities of their nodes.

#include <cstdint>
#include <ostream>
#include <string_view>
#include <vector>

#include "zel_output/output_writer.h"
#include "zel_output/views.h"

namespace zel_output {

class RebarWriter : public OutputWriter {
public:
    using OutputWriter::OutputWriter;
    void writeInit(std::ostream& stream, int frame, const RebarView& view);
    void writeData(std::ostream& stream, int frame, MinMaxTable& table, const RebarView& view, const NodeView& nodes);
    void setStructure(std::ostream& stream, int frame, const int* ints, int count);
    void setFailed(std::ostream& stream, int frame, const int* ints, int count);
    void setScalar(std::ostream& stream, int frame, MinMaxTable& table, const std::vector<std::int32_t>& parts,
                   const int* ints, const double* reals, int count, int offset, std::string_view name);
    void setVectorMinMax(MinMaxTable& table, const std::vector<std::int32_t>& parts, int count, const int* ints,
                         const int* free_flags, const double* values, const double* base, VectorType type) const;
    static std::vector<std::int32_t> internalToUserList(int count, const int* ints);
};

}  // namespace zel_output
