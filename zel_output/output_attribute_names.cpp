/*
 * Turns numeric attribute ids into display texts and writes key/value pairs as a metadata chunk.
 * An id goes through attributeNamePosition to a row of kTexts, and each OutputAttributeNames
 * object holds its own string copy of those rows, filled once in the constructor. Writers that
 * already know the row skip the id mapping and read it with at(). The id order and the row order
 * differ, so the table, the mapping and the Position enum have to change together.
 */
#include "zel_output/output_attribute_names.h"

#include <cstring>

namespace zel_output {

namespace {
// Rows are addressed by number, so an insertion shifts each later text. The empty strings keep
// their rows occupied: "Friction energy" stays at 4 because rows 2 and 3 are there.
constexpr const char* kTexts[OutputAttributeNames::kCount] = {
    "Unknown", "Contact penetration", "", "", "Friction energy", "Thickness reduction", "Thickness",
    "Blast impulse intensity", "SPH impulse intensity", "Blast and SPH impulse intensity", "", "Added mass (%)",
    "Structure", "Effective strain rate",
    "Stress", "Stress XX", "Stress YY", "Stress ZZ", "Stress XY", "Stress YZ", "Stress ZX",
    "Back Stress", "Backstress XX", "Backstress YY", "Backstress ZZ", "Backstress XY", "Backstress YZ",
    "Backstress ZX",
    "Strain", "Strain XX", "Strain YY", "Strain ZZ", "Strain XY", "Strain YZ", "Strain ZX",
    "Coordinate", "Coordinate X", "Coordinate Y", "Coordinate Z", "Coordinate Magnitude", "",
    "Displacement X", "Displacement Y", "Displacement Z", "Displacement Magnitude",
    "Velocity", "Velocity X", "Velocity Y", "Velocity Z", "Velocity Magnitude",
    "Acceleration", "Acceleration X", "Acceleration Y", "Acceleration Z", "Acceleration Magnitude",
    "Contact force", "Contact force X", "Contact force Y", "Contact force Z", "Contact force Magnitude",
    "Damage", "Density", "Effective plastic strain", "SPH mass", "SPH pressure", "SPH density",
    "SPH free surface", "SPH smoothing length", "SPH effective plastic strain", "SPH effective stress",
    "SPH Stress XX", "SPH Stress YY", "SPH Stress ZZ", "SPH Stress XY", "SPH Stress YZ", "SPH Stress ZX",
    "SPH state", "Volumetric strain", "Temperature", "Bulking pressure", "Creep strain", "Pressure",
    "Effective stress (signed)", "Effective stress", "First principal stress", "Second principal stress",
    "Third principal stress", "First deviatoric principal stress", "Second deviatoric principal stress",
    "Third deviatoric principal stress", "Max shear stress", "Stress triaxiality ratio", "Normalized lode angle",
    "Lode angle", "Generic scalar", "Generic node scalar", "Generic vector X", "Generic vector Y",
    "Generic vector Z", "Generic vector magnitude", "Burn fraction", "Component thickness",
    "Geometric inelastic strain", "Effective geometric strain", "Erosion flow velocity", "First principal strain",
    "Second principal strain", "Third principal strain",
};
}  // namespace

// Each range maps a run of ids to a run of rows in the same order. Id 8 lies in 6 to 11 and gives
// 29 + 2 = 31, "Strain ZZ"; id 26 gives 46 + 1 = 47, "Velocity Y". Ids in the gaps, such as 33 or
// 59, and negative ids fall through to row 0, "Unknown".
int attributeNamePosition(AttributeType id) {
    if (id >= 0 && id <= 5) return 15 + id;
    if (id >= 6 && id <= 11) return 29 + (id - 6);
    if (id >= 12 && id <= 17) return 22 + (id - 12);
    if (id >= 18 && id <= 20) return 36 + (id - 18);
    if (id >= 21 && id <= 24) return 41 + (id - 21);
    if (id >= 25 && id <= 28) return 46 + (id - 25);
    if (id >= 29 && id <= 32) return 51 + (id - 29);
    if (id == 41) return 81;
    if (id == 42) return 83;
    if (id >= 43 && id <= 52) return 84 + (id - 43);
    if (id >= 53 && id <= 58) return 94 + (id - 53);
    if (id == 60) return 77;
    if (id == 61) return 103;
    if (id >= 63 && id <= 66) return 56 + (id - 63);
    return 0;
}

OutputAttributeNames::OutputAttributeNames() {
    for (int i = 0; i < kCount; ++i) entries[static_cast<std::size_t>(i)] = kTexts[i];
}

std::string OutputAttributeNames::GetNameFromAttribute(AttributeType id) const {
    return entries[static_cast<std::size_t>(attributeNamePosition(id))];
}

void MetaWriter::writeMetaData(std::ostream& stream, int frame, const MetaView& view) {
    // An entry takes at most 212 bytes: three 4-byte integers and two texts of up to 100
    // characters. A negative count is treated as zero here, as it would otherwise become a huge
    // unsigned size.
    startChunk(1022, frame, 8 + static_cast<std::size_t>(view.entry_count > 0 ? view.entry_count : 0) * 212);
    for (int i = 0; i < view.entry_count; ++i) {
        const char* key = view.keys + 100 * i;
        const char* value = view.values + 100 * i;
        // A key or value may fill its 100-character slot without a terminator, so the scan is
        // bounded. The lengths precede the texts because the texts are written without padding.
        const auto k = static_cast<std::int32_t>(strnlen(key, 100));
        const auto v = static_cast<std::int32_t>(strnlen(value, 100));
        appendValue<std::int32_t>(1, buffer);
        appendValue(k, buffer);
        appendValue(v, buffer);
        appendToBuffer(key, k, buffer);
        appendToBuffer(value, v, buffer);
    }
    writeBuffer(stream, buffer);
}

}  // namespace zel_output
