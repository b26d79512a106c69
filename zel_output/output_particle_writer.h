#pragma once
// Particle chunks of every state file: per particle domain the activity of
// its particles, their coordinates and velocities, the particle scalars, the
// smoothed-particle state scalars with the Lode angle and the triaxiality of
// their stress, and the free-surface particles; the value ranges of each go
// to the domain's row of the frame's range table.

#include <cstdint>
#include <functional>
#include <ostream>
#include <string_view>

#include "zel_output/output_writer.h"

namespace zel_output {

class ParticleDomainWriter : public OutputWriter {
public:
    using OutputWriter::OutputWriter;
    // Value of particle i of an array taken instead of the array's own value.
    using ValueTransform = std::function<float(const float*, int)>;

    void writeData(std::ostream& stream, int frame, MinMaxTable& table, const PdomainView& view);
    void setAlive(std::ostream& stream, int frame, const int* leak, int id, int kind, int count);
    void setVector(std::ostream& stream, int frame, MinMaxTable& table, std::size_t row, const int* leak,
                   const float* records, int id, int kind, int components, VectorType type, int count,
                   Quantity quantity);
    void setScalar(std::ostream& stream, int frame, MinMaxTable& table, std::size_t row, const int* leak, int id,
                   int kind, const float* values, const ValueTransform& transform, std::string_view name, int count,
                   Quantity quantity);
    // Ranges of the displacement (current less initial position; the initial
    // records hold initial_stride floats per particle).
    void setDisplacementMinMax(MinMaxTable& table, std::size_t row, const int* leak, const float* current,
                               const float* initial, int initial_stride, int id, int components, int count);
    void setSurface(std::ostream& stream, int frame, const float* surface, int id, int kind, int count);

private:
    ValueTransform transform_;
};

}  // namespace zel_output
