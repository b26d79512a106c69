#pragma once
// Fragments of the frame: one chunk per fragment that the fragment finder
// returns, with its mass, velocity, centre, spin, box and members.

#include <cstdint>
#include <ostream>

#include "zel_output/output_writer.h"
#include "zel_output/views.h"

namespace zel_output {

// What the member list of a fragment chunk holds.
enum FragmentType : std::int32_t {
    FragmentElements = 0,
    FragmentParticles = 1,
    FragmentCombined = 4,
};

class FragmentWriter : public OutputWriter {
public:
    using OutputWriter::OutputWriter;
    // solids: the element views of families 1 to 9 in family order. Mode
    // bit 0: fragments of elements, bit 1: of smoothed particles; both: one
    // combined chunk per fragment.
    void writeData(std::ostream& stream, int frame, int mode, const NodeView& nodes, const ElementView* solids,
                   const PdomainView& pdomain, const MaterialView& material);
    void setFragmentCombined(std::ostream& stream, int frame, FragmentType type, const float* mass,
                             const float* velocity, const float* centre, const float* spin, const float* shape,
                             const std::int32_t* elements, const std::int32_t* particles, int number,
                             int elementCount, int particleCount);
    void setFragment(std::ostream& stream, int frame, FragmentType type, const float* mass, const float* velocity,
                     const float* centre, const float* spin, const float* shape, const std::int32_t* members,
                     int number, int count);
};

}  // namespace zel_output
