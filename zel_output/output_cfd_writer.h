#pragma once
// The gas grid in every state file: velocity (vector or magnitude),
// pressure, explosive, density and temperature, one chunk each over all
// cells, with the value range of each field.

#include <cstdint>
#include <functional>
#include <ostream>
#include <string_view>

#include "zel_output/output_writer.h"
#include "zel_output/views.h"

namespace zel_output {

enum CFDAttributeType : std::int32_t { CfdPressure = 1, CfdVelocity = 2, CfdExplosive = 3, CfdDensity = 4, CfdTemperature = 5 };

class CfdWriter : public OutputWriter {
public:
    using OutputWriter::OutputWriter;
    using ValueFunction = std::function<float(const float* values, std::int64_t cell)>;

    void writeData(std::ostream& stream, int frame, MinMaxTable& table, const CfdView& view);
    void setScalar(std::ostream& stream, int frame, std::vector<MinMax>& row, const float* values, const float* lower,
                   const float* upper, const int* cells, int domain, const ValueFunction& value, int constant,
                   std::string_view name, CFDAttributeType type, Quantity quantity);
    void setVector(std::ostream& stream, int frame, std::vector<MinMax>& row, const float* records, const float* lower,
                   const float* upper, const int* cells, int domain, int constant, std::string_view name,
                   CFDAttributeType type, AttributeType x_attribute, Quantity quantity);

private:
    void header(std::int32_t tag, int frame, CFDAttributeType type, int constant, const float* lower, const float* upper,
                const int* cells, std::string_view name, std::size_t reserve);
    ValueFunction value_function;  // left empty by the output manager
};

}  // namespace zel_output
