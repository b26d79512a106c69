#pragma once
// Point connectors in the result database: springs (their connectivity in
// the init file, the ids of failed springs per state), self-piercing rivets
// (ids in the init file, segments and damage per state) and spot welds (one
// chunk per spot weld and state with its weld points).

#include <ostream>
#include <string_view>

#include "zel_output/output_writer.h"
#include "zel_output/views.h"

namespace zel_output {

class SpringWriter : public OutputWriter {
public:
    using OutputWriter::OutputWriter;
    void writeInit(std::ostream& stream, int frame, const SpringView& view);
    void writeData(std::ostream& stream, int frame, const SpringView& view);
    void setConnectorFailed(std::ostream& stream, int frame, int count, const int* fail_flags, const int* ids);
};

class SprWriter : public OutputWriter {
public:
    using OutputWriter::OutputWriter;
    void writeInit(std::ostream& stream, int frame, const SprView& view);
    void writeData(std::ostream& stream, int frame, MinMaxTable& table, const SprView& view);
    void setSprConnectorRivet(std::ostream& stream, int frame, int count, const double* reals);
    void setSprConnectorDataScalar(std::ostream& stream, int frame, MinMaxTable& table, const int* ints,
                                   const double* reals, int count, int offset, std::string_view name);
};

class SpotWeldWriter : public OutputWriter {
public:
    using OutputWriter::OutputWriter;
    void writeData(std::ostream& stream, int frame, const SpotWeldView& view);
    void setSpotWeldConnector(std::ostream& stream, int frame, const int* weld_ints, const double* weld_reals, int id,
                              float value_1, float value_2, int count);
};

}  // namespace zel_output
