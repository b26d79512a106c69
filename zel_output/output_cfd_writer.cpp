/*
 * Writes the fields of a regular cell grid as chunks and records the value range of each field in
 * the min/max table. writeData picks the fields from the settings and the pointers that are set,
 * then hands each one to setScalar or setVector. Both check the size, let header start the chunk,
 * append the cell values while tracking the limits, write the buffer and merge the range into the
 * row of the current pass. The chunk under construction lives in the shared buffer, so one has to
 * be written before the next is started.
 */
#include "zel_output/output_cfd_writer.h"

#include <algorithm>
#include <cmath>

#include "zel_output/OutputAttributesToml.h"
#include "zel_output/output_attribute_names.h"

namespace zel_output {

namespace {

// Positions of the cfd.scalar group: velocity, density, temperature,
// pressure, explosive, unreacted.
constexpr std::size_t kScalarVelocity = 0, kScalarDensity = 1, kScalarTemperature = 2, kScalarPressure = 3,
                      kScalarExplosive = 4;

// The product is formed in 64 bits: 2000 cells along each axis give 8,000,000,000, beyond a 32-bit
// int. A negative count is raised to 0, which makes the whole grid empty.
std::int64_t cell_count(const int* cells) {
    std::int64_t n = 1;
    for (int a = 0; a < 3; ++a) n *= std::max(cells[a], 0);
    return n;
}

// Merges a record into a row of the table (equal records widen).
void merge_row(std::vector<MinMax>& row, const MinMax& r) {
    // Everything except the limits identifies a record. If one of these seven fields differs, the
    // record gets its own entry in the row.
    for (MinMax& m : row)
        if (m.entity == r.entity && m.attribute == r.attribute && m.quantity == r.quantity && m.status == r.status &&
            m.partId == r.partId && m.layer == r.layer && m.name == r.name) {
            m.min = std::min(m.min, r.min);
            m.max = std::max(m.max, r.max);
            return;
        }
    row.push_back(r);
}

// Grid records share entity 64, status 8 and layer 1, and the domain number is stored in partId.
// Name, attribute, quantity and domain are what keep them apart in merge_row.
MinMax range(std::string_view name, float lo, float hi, AttributeType attribute, Quantity quantity, int domain) {
    MinMax m;
    m.name = std::string(name);
    m.min = lo, m.max = hi;
    m.entity = 64, m.attribute = attribute, m.quantity = quantity, m.status = 8, m.partId = domain, m.layer = 1;
    return m;
}

}  // namespace

// Common start of scalar and vector chunks. The caller must have checked the size already, and
// must append the cell values directly after this call, since the name is the last part of the
// header.
void CfdWriter::header(std::int32_t tag, int frame, CFDAttributeType type, int constant, const float* lower,
                       const float* upper, const int* cells, std::string_view name, std::size_t reserve) {
    startChunk(tag, frame, reserve);
    appendValue<std::int32_t>(type, buffer);
    appendValue<std::int32_t>(format_version, buffer);
    appendValue<std::int32_t>(constant, buffer);
    appendToBuffer(lower, 3, buffer);
    appendToBuffer(upper, 3, buffer);
    appendToBuffer(cells, 3, buffer);
    appendName(name, buffer);
}

void CfdWriter::setScalar(std::ostream& stream, int frame, std::vector<MinMax>& row, const float* values,
                          const float* lower, const float* upper, const int* cells, int domain,
                          const ValueFunction& value, int constant, std::string_view name, CFDAttributeType type,
                          Quantity quantity) {
    const std::int64_t n = cell_count(cells);
    // Four bytes per cell plus 96 for the rest: 100 x 100 x 100 cells give 4,000,096. The check
    // comes before the header, so an oversized field throws before its chunk is started.
    const std::uint64_t bytes = 4ull * static_cast<std::uint64_t>(n) + 96;
    if (!chunkFits(bytes)) throw OutputError(" Error: Data size exceeds the maximum supported format.");
    header(1062, frame, type, constant, lower, upper, cells, name, static_cast<std::size_t>(bytes));
    // The limits start inverted so that the first ordinary value replaces both. For an empty grid
    // they stay inverted, and merging them into an existing record leaves that record unchanged.
    float lo = kFloatMax, hi = -kFloatMax;
    for (std::int64_t i = 0; i < n; ++i) {
        // An empty function means that the array holds one float per cell. A function that is set
        // decides itself how to index, as the velocity magnitude does with four floats per cell.
        const float v = value ? value(values, i) : values[i];
        // The running limit is the first argument on purpose: a NaN compares false, so std::min
        // and std::max then return the old limit. The NaN is still written to the chunk.
        lo = std::min(lo, v), hi = std::max(hi, v);
        appendValue(v, buffer);
    }
    writeBuffer(stream, buffer);
    merge_row(row, range(name, lo, hi, 53, quantity, domain));
}

void CfdWriter::setVector(std::ostream& stream, int frame, std::vector<MinMax>& row, const float* records,
                          const float* lower, const float* upper, const int* cells, int domain, int constant,
                          std::string_view name, CFDAttributeType type, AttributeType x_attribute,
                          Quantity quantity) {
    const std::int64_t n = cell_count(cells);
    // Three floats per cell are written, although a source record is four floats wide.
    const std::uint64_t bytes = 12ull * static_cast<std::uint64_t>(n) + 96;
    if (!chunkFits(bytes)) throw OutputError(" Error: Data size exceeds the maximum supported format.");
    header(1068, frame, type, constant, lower, upper, cells, name, static_cast<std::size_t>(bytes));
    float lo[4] = {kFloatMax, kFloatMax, kFloatMax, kFloatMax}, hi[4] = {-kFloatMax, -kFloatMax, -kFloatMax, -kFloatMax};
    for (std::int64_t i = 0; i < n; ++i) {
        const float* r = records + 4 * i;
        // Squares are summed in double, since a component of 1e20 would overflow float when
        // squared.
        const double s = static_cast<double>(r[0]) * r[0] + static_cast<double>(r[1]) * r[1] +
                         static_cast<double>(r[2]) * r[2];
        // The magnitude is needed for the range alone; the chunk gets the three components. A
        // record (3, 4, 0) widens the fourth range with 5.
        const float v[4] = {r[0], r[1], r[2], static_cast<float>(std::sqrt(s))};
        for (int k = 0; k < 4; ++k) lo[k] = std::min(lo[k], v[k]), hi[k] = std::max(hi[k], v[k]);
        appendToBuffer(r, 3, buffer);
    }
    writeBuffer(stream, buffer);
    for (int k = 0; k < 4; ++k) {
        // The four names follow from consecutive ids: 25 gives "Velocity X" and 28 "Velocity
        // Magnitude". Without a name table the names are empty, but attributes 55 to 58 still keep
        // the four records separate.
        const std::string component = names ? names->GetNameFromAttribute(x_attribute + k) : std::string();
        merge_row(row, range(component, lo[k], hi[k], 55 + k, quantity, domain));
    }
}

void CfdWriter::writeData(std::ostream& stream, int frame, MinMaxTable& table, const CfdView& v) {
    if (!v.cells || !v.lower_corner || !v.upper_corner) return;
    // Without settings every field counts as enabled, and velocity is written as a vector.
    const auto scalar = [&](std::size_t key) { return !settings || settings->cfd_scalar.written(key); };
    const bool vector = !settings || settings->cfd_vector.written(0);
    const ValueFunction magnitude = [](const float* values, std::int64_t cell) {
        const float* r = values + 4 * cell;
        return static_cast<float>(std::sqrt(static_cast<double>(r[0]) * r[0] + static_cast<double>(r[1]) * r[1] +
                                            static_cast<double>(r[2]) * r[2]));
    };
    for (int p = 0; p < v.pass_count; ++p) {
        // Each pass needs its own table row, so the loop ends when the table runs out of rows. The
        // pass number selects the row and the domain; the field pointers are the same in each
        // pass.
        if (static_cast<std::size_t>(p) >= table.size()) break;
        std::vector<MinMax>& row = table[static_cast<std::size_t>(p)];
        const int domain = p + 1;
        const float* lo = v.lower_corner;
        const float* hi = v.upper_corner;
        if (v.velocity) {
            // The vector setting takes precedence, and the scalar velocity key is looked at only
            // when vectors are off. Velocity thus appears in one form per pass, not in both.
            if (!vector) {
                if (scalar(kScalarVelocity))
                    setScalar(stream, frame, row, v.velocity, lo, hi, v.cells, domain, magnitude, 1,
                              "Velocity magnitude", CfdVelocity, 40);
            } else {
                setVector(stream, frame, row, v.velocity, lo, hi, v.cells, domain, 1, "Velocity", CfdVelocity, 25, 40);
            }
        }
        // A field needs both its array and its setting. The setting position and the type stored
        // in the chunk are separate numberings: pressure is position 3 in the settings but type 1
        // in the file.
        if (v.pressure && scalar(kScalarPressure))
            setScalar(stream, frame, row, v.pressure, lo, hi, v.cells, domain, value_function, 1, "Pressure",
                      CfdPressure, 26);
        if (v.explosive && scalar(kScalarExplosive))
            setScalar(stream, frame, row, v.explosive, lo, hi, v.cells, domain, value_function, 1, "Explosive",
                      CfdExplosive, 0);
        if (v.density && scalar(kScalarDensity))
            setScalar(stream, frame, row, v.density, lo, hi, v.cells, domain, value_function, 1, "Density",
                      CfdDensity, 9);
        if (v.temperature && scalar(kScalarTemperature))
            setScalar(stream, frame, row, v.temperature, lo, hi, v.cells, domain, value_function, 1, "Temperature",
                      CfdTemperature, 35);
    }
}

}  // namespace zel_output
