/*
 * Declares the writer that puts node arrays on a stream the caller hands to each call, with one
 * entry point for the init file, one for a state, and setters that take plain arrays with their
 * counts.
 */
#pragma once
// Node chunks: user ids in the init file; vectors, scalars, free nodes and
// failed ties in every state file.

#include <cstddef>
#include <ostream>
#include <string>

#include "zel_output/output_writer.h"

namespace zel_output {

class NodeWriter : public OutputWriter {
public:
    using OutputWriter::OutputWriter;
    void writeInit(std::ostream& stream, int frame, int node_count);
    void writeData(std::ostream& stream, int frame, const NodeView& nodes, const MergeView& merge,
                   const PdomainView& pdomain);
    void setVector(std::ostream& stream, int frame, const double* values, int node_count, std::string name,
                   VectorType type);
    void setScalar(std::ostream& stream, int frame, const float* values, int node_count, std::string name);
    void setFreeNodes(std::ostream& stream, int frame, int node_count, const int* free_flags);
    void setNodeMergeFailed(std::ostream& stream, int frame, int record_count, const int* records,
                            const int* free_flags, int node_count);
    void setNodeMergeFailedInterface(std::ostream& stream, int frame, int record_count, const int* records);

private:
    // The size is in bytes, not values, because the void pointer hides the type: three doubles
    // need 24, three floats 12.
    void placeValues(std::ostream& stream, const void* values, std::size_t bytes);
};

}  // namespace zel_output
