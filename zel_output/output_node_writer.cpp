/*
 * Writes the node chunks: the user ids once in the init file, then vectors, scalars and lists of
 * selected nodes for each frame. The value chunks carry no ids, so a value belongs to a node by
 * its place, and the order has to match the one writeInit lists. Id lists are gathered in the
 * inherited buffer and sent by writeBuffer, while value arrays skip that buffer and go through
 * placeValues.
 */
#include "zel_output/output_node_writer.h"

#include "zel_output/OutputAttributesToml.h"
#include "zel_output/output_attribute_names.h"
#include "zel_output/pieces.h"

#include <cstring>

namespace zel_output {

// The chunk's payload of node values (zeros without them), copied in place
// into a frame formed in memory, in pieces on the output threads.
void NodeWriter::placeValues(std::ostream& stream, const void* values, std::size_t bytes) {
    // The payload has to be exactly as long as the size given to startChunk allows for, so both
    // set methods compute the two from the same count.
    char* at = placePayload(stream, bytes);
    if (values)
        copy_in_pieces(at, static_cast<const char*>(values), static_cast<std::int64_t>(bytes));
    else
        std::memset(at, 0, bytes);
    finishChunk(stream);
}

// Internal node numbers run from 1 to n and are turned into user ids. A count of zero or less
// still writes the chunk, with no ids in it.
void NodeWriter::writeInit(std::ostream& stream, int frame, int n) {
    const std::size_t count = n > 0 ? static_cast<std::size_t>(n) : 0;
    startChunk(1004, frame, 4 * count + 8);
    for (int i = 1; i <= n; ++i) appendValue<std::int32_t>(node_i2u(i), buffer);
    writeBuffer(stream, buffer);
}

// Takes three doubles per node, 24 bytes, and keeps their precision. For 100 nodes the chunk size
// is 2452, of which 2400 are values.
void NodeWriter::setVector(std::ostream& stream, int frame, const double* values, int n, std::string name,
                           VectorType type) {
    const std::size_t count = n > 0 ? static_cast<std::size_t>(n) : 0;
    startChunk(1007, frame, 24 * count + 52);
    appendValue<std::int32_t>(type, buffer);
    appendName(name, buffer);
    placeValues(stream, values, 24 * count);
}

// The same layout as a vector chunk but with one float per node, so 100 nodes give 452 bytes.
void NodeWriter::setScalar(std::ostream& stream, int frame, const float* values, int n, std::string name) {
    const std::size_t count = n > 0 ? static_cast<std::size_t>(n) : 0;
    startChunk(1020, frame, 4 * count + 52);
    appendValue<std::int32_t>(kNodeScalar, buffer);
    appendName(name, buffer);
    placeValues(stream, values, 4 * count);
}

// Lists the nodes whose flag is exactly 1. The size passed to startChunk is an upper bound, and
// without a listed node, or without flags, the chunk is not written at all.
void NodeWriter::setFreeNodes(std::ostream& stream, int frame, int n, const int* free_flags) {
    const std::size_t count = n > 0 ? static_cast<std::size_t>(n) : 0;
    startChunk(1032, frame, 4 * count + 8);
    int listed = 0;
    for (int i = 1; free_flags && i <= n; ++i)
        if (free_flags[i - 1] == 1) {
            appendValue<std::int32_t>(node_i2u(i), buffer);
            ++listed;
        }
    if (listed > 0) writeBuffer(stream, buffer);
}

// Walks records of ten ints, with the node index in word 0, and takes those whose word 2 is 2.
// Nodes with a nonzero flag are left out. Nothing removes duplicates, so a node found in two
// records is listed twice.
void NodeWriter::setNodeMergeFailed(std::ostream& stream, int frame, int m, const int* records, const int* free_flags,
                                    int n) {
    const std::size_t count = m > 0 ? static_cast<std::size_t>(m) : 0;
    startChunk(1023, frame, 4 * count + 8);
    int listed = 0;
    for (int r = 0; records && r < m; ++r) {
        const int* rec = records + 10 * r;
        const int node = rec[0];
        if (rec[2] != 2) continue;
        // A node index outside the model is not listed rather than read out of bounds.
        if (node < 1 || node > n) continue;
        if (free_flags && free_flags[node - 1] != 0) continue;
        appendValue<std::int32_t>(node_i2u(node), buffer);
        ++listed;
    }
    if (listed > 0) writeBuffer(stream, buffer);
}

// Uses the same records but copies word 3 as it stands, without looking at the node. A record of a
// free node is thus counted here and not in setNodeMergeFailed, so the two lists cannot be paired
// by position.
void NodeWriter::setNodeMergeFailedInterface(std::ostream& stream, int frame, int m, const int* records) {
    const std::size_t count = m > 0 ? static_cast<std::size_t>(m) : 0;
    startChunk(1024, frame, 4 * count + 8);
    int listed = 0;
    for (int r = 0; records && r < m; ++r) {
        const int* rec = records + 10 * r;
        if (rec[2] != 2) continue;
        appendValue<std::int32_t>(rec[3], buffer);
        ++listed;
    }
    if (listed > 0) writeBuffer(stream, buffer);
}

void NodeWriter::writeData(std::ostream& stream, int frame, const NodeView& v, const MergeView& merge,
                           const PdomainView& pdomain) {
    namespace attr = Korvane::attr;
    const int n = v.node_count;
    const auto name = [&](int position) { return names->at(position); };
    // Coordinates go out in every frame; the other vectors depend on the attribute settings.
    setVector(stream, frame, v.coordinates, n, name(OutputAttributeNames::Coordinate), Coordinate);
    if (settings->fe_vector.written(attr::FeVectorVelocity))
        setVector(stream, frame, v.velocities, n, name(OutputAttributeNames::Velocity), Velocity);
    if (settings->fe_vector.written(attr::FeVectorAcceleration))
        setVector(stream, frame, v.accelerations, n, name(OutputAttributeNames::Acceleration), Acceleration);
    if (settings->fe_vector.written(attr::FeVectorContactForce))
        setVector(stream, frame, v.contact_forces, n, name(OutputAttributeNames::ContactForce), ContactForce);
    setNodeMergeFailed(stream, frame, merge.failure_record_count, merge.failure_records, v.free_flags, n);
    setNodeMergeFailedInterface(stream, frame, merge.failure_record_count, merge.failure_records);
    setFreeNodes(stream, frame, n, v.free_flags);
    // These two scalars have no switch: with a null array the chunk is still written, filled with
    // zeros.
    setScalar(stream, frame, v.contact_penetration, n, name(OutputAttributeNames::ContactPenetration));
    setScalar(stream, frame, v.added_mass_percent, n, name(OutputAttributeNames::AddedMass));
    if (v.friction_energy_flag != 0)
        setScalar(stream, frame, v.friction_energy, n, name(OutputAttributeNames::FrictionEnergy));
    if (v.thickness_flag != 0) {
        setScalar(stream, frame, v.thickness_reduction, n, name(OutputAttributeNames::ThicknessReduction));
        setScalar(stream, frame, v.thickness, n, name(OutputAttributeNames::Thickness));
    }
    // One array goes out under one of two names, chosen by whether the model has particles.
    if (pdomain.impulse_flag != 0)
        setScalar(stream, frame, v.impulse_intensity, n,
                  name(pdomain.particle_count > 0 ? OutputAttributeNames::BlastImpulse
                                                  : OutputAttributeNames::BlastSphImpulse));
}

}  // namespace zel_output
