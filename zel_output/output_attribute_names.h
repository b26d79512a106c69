#pragma once
// Display names of result attributes and the run-information chunk.

#include <array>
#include <ostream>
#include <string>

#include "zel_output/output_writer.h"

namespace zel_output {

class OutputAttributeNames {
public:
    static constexpr int kCount = 108;
    OutputAttributeNames();
    std::string GetNameFromAttribute(AttributeType id) const;
    const std::string& at(int position) const { return entries[static_cast<std::size_t>(position)]; }

    // Positions read directly by the writers.
    enum Position : int {
        Unknown = 0, ContactPenetration = 1, FrictionEnergy = 4, ThicknessReduction = 5, Thickness = 6,
        BlastImpulse = 7, SphImpulse = 8, BlastSphImpulse = 9, AddedMass = 11, Structure = 12,
        EffectiveStrainRate = 13, Coordinate = 35, Velocity = 45, Acceleration = 50, ContactForce = 55,
        Pressure = 81, EffectiveStressSigned = 82, EffectiveStress = 83, FirstPrincipalStress = 84,
        FirstPrincipalStrain = 105,
    };

private:
    std::array<std::string, kCount> entries;
};

// Entry of the name table that an attribute id maps to (0 for ids without a text).
int attributeNamePosition(AttributeType id);

class MetaWriter : public OutputWriter {
public:
    using OutputWriter::OutputWriter;
    void writeMetaData(std::ostream& stream, int frame, const MetaView& view);
};

}  // namespace zel_output
