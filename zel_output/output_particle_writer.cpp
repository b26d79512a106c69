/*
 * Writes the particle chunks of one state, domain by domain, and merges value ranges into the
 * range table. writeData walks the domain records, keeps a running start into the shared particle
 * arrays and hands the setters pointers already moved to the domain's first particle. The setters
 * fill the buffer inherited from OutputWriter, so one chunk is written out before the next is
 * started. Leaked particles stay in the vector and scalar chunks, which keeps positions in step
 * with the activity bytes, but are left out of the ranges.
 */
#include "zel_output/output_particle_writer.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "zel_output/OutputAttributesToml.h"
#include "zel_output/output_attribute_names.h"

namespace zel_output {

namespace {

constexpr std::int32_t kClassBit = 32, kClassIndex = 7;

// Called ahead of startChunk, so an oversized chunk ends in an exception before any of it is
// begun.
void fits(std::uint64_t bytes) {
    if (!chunkFits(bytes)) throw OutputError(" Error: Data size exceeds the maximum supported format.");
}

MinMax entry(std::string name, float lo, float hi, std::int32_t attribute, Quantity quantity, int id) {
    return {std::move(name), lo, hi, kClassBit, attribute, quantity, kClassIndex, id, 1};
}

}  // namespace

void ParticleDomainWriter::writeData(std::ostream& stream, int frame, MinMaxTable& table, const PdomainView& v) {
    if (v.particle_count <= 0 || !v.domain_records || !v.leak_flags || !v.coordinates) return;
    const Korvane::OutputAttributeSettings defaults{};
    const Korvane::OutputAttributeSettings& s = settings ? *settings : defaults;
    int start = 0, s0 = -1, width = 0;
    for (int d = 0; d < v.domain_count; ++d) {
        const int* rec = v.domain_records + 10 * static_cast<std::size_t>(d);
        const int id = rec[0], kind = rec[1], n = std::max(rec[2], 0);
        // Records that claim more particles than the arrays hold end the walk, and domains already
        // handled stay written. With 100 particles, a start of 80 and an n of 30 stops here.
        if (start + n > v.particle_count) break;
        const std::size_t row = static_cast<std::size_t>(d);
        if (row >= table.size()) throw std::out_of_range("range table row of a particle domain");
        // The smoothed-particle state begins at the first domain with a kind above 4000 and runs
        // to the last particle. With 100 particles and that domain at 60, s0 is 60 and width is
        // 40; both stay fixed for later domains.
        if (s0 < 0 && kind > 4000) {
            s0 = start;
            width = v.particle_count - start;
        }
        const int* leak = v.leak_flags + start;
        setAlive(stream, frame, leak, id, kind, n);
        setVector(stream, frame, table, row, leak, v.coordinates + 4LL * start, id, kind, 4, Coordinate, n, 7);
        // Displacements only reach the range table; no chunk is written for them.
        if (v.initial_coordinates)
            setDisplacementMinMax(table, row, leak, v.coordinates + 4LL * start,
                                  v.initial_coordinates + static_cast<std::int64_t>(v.initial_stride) * start,
                                  v.initial_stride, id, 4, n);
        if (s.particle_vector.written(0) && v.output_velocities)
            setVector(stream, frame, table, row, leak, v.output_velocities + 4LL * start, id, kind, 4, Velocity, n, 40);
        if (s.particle_scalar.written(0) && v.surface_pressures)
            setScalar(stream, frame, table, row, leak, id, kind, v.surface_pressures + start, transform_,
                      "Surface pressure", n, 26);
        if (s.particle_scalar.written(2) && v.burn_fractions)
            setScalar(stream, frame, table, row, leak, id, kind, v.burn_fractions + start, transform_, "Burn fraction",
                      n, 0);
        if (kind > 4000 && v.sph_state) {
            const std::int64_t b = start - s0;
            // State values lie block after block, each width long. With s0 at 60 and width 40,
            // block 3 of a domain starting at particle 70 begins at 3 * 40 + 10 = 130.
            auto block = [&](int k) { return v.sph_state + static_cast<std::int64_t>(k) * width + b; };
            struct Row {
                const char* name;
                int block;
                Quantity quantity;
                bool written;
            };
            // Block numbers and settings indices are separate numberings: Temperature is block 3
            // but switch 1. The first two rows are written whatever the settings say.
            const Row rows[] = {{"Effective plastic strain", 0, 11, true},
                                {"Effective stress", 1, 31, true},
                                {"Damage", 2, 8, s.sph_scalar.written(0)},
                                {"Temperature", 3, 35, s.sph_scalar.written(1)},
                                {"Volumetric strain", 7, 32, s.sph_scalar.written(2)},
                                {"Strain rate", 9, 33, s.sph_scalar.written(7)},
                                {"Inelastic work", 11, 31, s.sph_scalar.written(3)},
                                {"Pressure", 14, 26, s.sph_scalar.written(4)},
                                {"Merge", 21, 32, s.sph_scalar.written(5)},
                                {"Crack tip", 22, 32, s.sph_scalar.written(6)},
                                {"Yield stress", 4, 31, s.sph_scalar.written(9)}};
            for (const Row& r : rows)
                if (r.written) setScalar(stream, frame, table, row, leak, id, kind, block(r.block), transform_, r.name, n, r.quantity);
            const bool lode = s.sph_scalar.written(8), triax = s.sph_scalar.written(10);
            if ((lode || triax) && v.sph_stress) {
                std::vector<float> lv, tv;
                lv.reserve(static_cast<std::size_t>(n));
                tv.reserve(static_cast<std::size_t>(n));
                for (int i = 0; i < n; ++i) {
                    const float p = block(14)[i];
                    float st[6];
                    for (int c = 0; c < 6; ++c) st[c] = v.sph_stress[static_cast<std::int64_t>(c) * width + b + i];
                    // Adding the pressure, positive in compression, leaves the stress deviator.
                    // Uniaxial tension of 300 has p = -100, so the normal parts become 200, -100
                    // and -100, and j2 is 30000.
                    const float sxx = st[0] + p, syy = st[1] + p, szz = st[2] + p, sxy = st[3], syz = st[4], szx = st[5];
                    const float j2 = 0.5f * (sxx * sxx + syy * syy + szz * szz + 2.0f * (sxy * sxy + syz * syz + szx * szx));
                    float l = 0.0f;
                    if (j2 > 0.0f) {
                        const float j3 = sxx * syy * szz + 2.0f * sxy * syz * szx - sxx * syz * syz - syy * szx * szx - szz * sxy * sxy;
                        // Rounding can push the ratio just past 1, where asin returns NaN, hence
                        // the clamp. In the tension case j3 is 2000000, the ratio is 1 and the
                        // angle is 30 degrees, the upper end of its range.
                        const float a = std::clamp(j3 * 2.598076f / std::pow(j2, 1.5f), -1.0f, 1.0f);
                        l = 0.33333334f * std::asin(a) * 57.295776f;
                    }
                    const float q = std::sqrt(3.0f * j2);
                    lv.push_back(l);
                    // q is the von Mises stress, 300 in the tension case, which gives 100 / 300 =
                    // 0.333. Pure pressure has q = 0 and gets 0 rather than a division by zero.
                    tv.push_back(q > 0.0f ? -p / q : 0.0f);
                }
                // The empty transform lets the computed values go out as they are.
                if (lode) setScalar(stream, frame, table, row, leak, id, kind, lv.data(), {}, "Lode angle", n, 2);
                if (triax) setScalar(stream, frame, table, row, leak, id, kind, tv.data(), {}, "Triaxiality", n, 22);
            }
            // Surface data is indexed from the first particle of all domains, not from s0 as the
            // state blocks are.
            if (v.sph_surface_data) setSurface(stream, frame, v.sph_surface_data + 4LL * start, id, kind, n);
        } else if (kind <= 4000 && s.particle_scalar.written(1) && v.temperatures) {
            setScalar(stream, frame, table, row, leak, id, kind, v.temperatures + start, transform_, "Temperature", n, 35);
        }
        start += n;
    }
}

// Stores one byte per particle, 1 where the leak flag is 0, after the number of active ones. The
// extra 20 bytes are the three leading ints and 8 more that the other chunk sizes include as well.
void ParticleDomainWriter::setAlive(std::ostream& stream, int frame, const int* leak, int id, int kind, int count) {
    fits(static_cast<std::uint64_t>(count) + 20);
    startChunk(1050, frame, static_cast<std::size_t>(count) + 20);
    appendValue<std::int32_t>(id, buffer);
    appendValue<std::int32_t>(kind, buffer);
    std::vector<std::uint8_t> alive(static_cast<std::size_t>(count));
    std::int32_t active = 0;
    for (int i = 0; i < count; ++i) {
        alive[static_cast<std::size_t>(i)] = leak[i] == 0 ? 1 : 0;
        active += alive[static_cast<std::size_t>(i)];
    }
    appendValue(active, buffer);
    appendToBuffer(alive.data(), count, buffer);
    writeBuffer(stream, buffer);
}

void ParticleDomainWriter::setVector(std::ostream& stream, int frame, MinMaxTable& table, std::size_t row,
                                     const int* leak, const float* records, int id, int kind, int components,
                                     VectorType type, int count, Quantity quantity) {
    float lo[4] = {kFloatMax, kFloatMax, kFloatMax, kFloatMax}, hi[4] = {-kFloatMax, -kFloatMax, -kFloatMax, -kFloatMax};
    const std::uint64_t bytes = 12 * static_cast<std::uint64_t>(count) + 20;
    fits(bytes);
    startChunk(1052, frame, static_cast<std::size_t>(bytes));
    appendValue<std::int32_t>(id, buffer);
    appendValue<std::int32_t>(kind, buffer);
    appendValue<std::int32_t>(type, buffer);
    bool any = false;
    for (int i = 0; i < count; ++i) {
        const float* r = records + 4LL * i;
        float c[4] = {r[0], r[1], r[2], 0.0f};
        // The magnitude is summed in double, so squares of large components can't overflow float.
        // For coordinates slot 3 stays 0 and is not entered in the table.
        if (type != Coordinate)
            c[3] = static_cast<float>(std::sqrt(static_cast<double>(r[0]) * r[0] + static_cast<double>(r[1]) * r[1] +
                                                static_cast<double>(r[2]) * r[2]));
        if (leak[i] == 0) {
            any = true;
            for (int k = 0; k < components && k < 4; ++k) lo[k] = std::min(lo[k], c[k]), hi[k] = std::max(hi[k], c[k]);
        }
        appendToBuffer(r, 3, buffer);
    }
    // With no live particle the range becomes 0 to 0 in place of the inverted starting values.
    if (count == 0 || !any)
        for (int k = 0; k < 4; ++k) lo[k] = hi[k] = 0.0f;
    writeBuffer(stream, buffer);
    const std::int32_t first = type == Coordinate ? 18 : type == Velocity ? 25 : 21;
    const int entries = type == Coordinate ? std::min(components, 3) : components;
    for (int k = 0; k < entries; ++k) {
        const std::int32_t attribute = first + k;
        const std::string name = names ? names->GetNameFromAttribute(attribute) : std::string();
        mergeMinMax(table, row, entry(name, lo[k], hi[k], attribute, quantity, id));
    }
}

// Works on the arrays alone and leaves the buffer untouched. Current records are 4 floats apart,
// initial ones initial_stride apart, so with a stride of 3 particle 5 is read at 20 and at 15.
void ParticleDomainWriter::setDisplacementMinMax(MinMaxTable& table, std::size_t row, const int* leak,
                                                 const float* current, const float* initial, int initial_stride, int id,
                                                 int components, int count) {
    float lo[4] = {kFloatMax, kFloatMax, kFloatMax, kFloatMax}, hi[4] = {-kFloatMax, -kFloatMax, -kFloatMax, -kFloatMax};
    bool any = false;
    for (int i = 0; i < count; ++i) {
        if (leak[i] != 0) continue;
        any = true;
        float d[4];
        for (int k = 0; k < 3; ++k) d[k] = current[4LL * i + k] - initial[static_cast<std::int64_t>(initial_stride) * i + k];
        d[3] = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
        for (int k = 0; k < 4; ++k) lo[k] = std::min(lo[k], d[k]), hi[k] = std::max(hi[k], d[k]);
    }
    if (!any)
        for (int k = 0; k < 4; ++k) lo[k] = hi[k] = 0.0f;
    for (int k = 0; k < components && k < 4; ++k) {
        const std::int32_t attribute = 21 + k;
        const std::string name = names ? names->GetNameFromAttribute(attribute) : std::string();
        mergeMinMax(table, row, entry(name, lo[k], hi[k], attribute, 10, id));
    }
}

// The 60 bytes are the 20 of setVector plus 40 for the name. The scalars share attribute 53, so
// the name has to tell their table entries apart.
void ParticleDomainWriter::setScalar(std::ostream& stream, int frame, MinMaxTable& table, std::size_t row,
                                     const int* leak, int id, int kind, const float* values,
                                     const ValueTransform& transform, std::string_view name, int count,
                                     Quantity quantity) {
    const std::uint64_t bytes = 4 * static_cast<std::uint64_t>(count) + 60;
    fits(bytes);
    startChunk(1051, frame, static_cast<std::size_t>(bytes));
    appendValue<std::int32_t>(id, buffer);
    appendValue<std::int32_t>(kind, buffer);
    appendValue<std::int32_t>(kParticleScalar, buffer);
    appendName(name, buffer);
    float lo = kFloatMax, hi = -kFloatMax;
    bool any = false;
    for (int i = 0; i < count; ++i) {
        // A transform gets the whole array and the index, not the value. Its result serves both
        // the chunk and the range, so the two agree.
        const float v = transform ? transform(values, i) : values[i];
        if (leak[i] == 0) {
            any = true;
            lo = std::min(lo, v), hi = std::max(hi, v);
        }
        appendValue(v, buffer);
    }
    if (!any) lo = hi = 0.0f;
    writeBuffer(stream, buffer);
    mergeMinMax(table, row, entry(std::string(name), lo, hi, 53, quantity, id));
}

// The size allows for every particle qualifying, at 20 bytes apiece; skipped ones leave the buffer
// shorter. The stored index counts from the domain's first particle, and leak flags play no part.
void ParticleDomainWriter::setSurface(std::ostream& stream, int frame, const float* surface, int id, int kind, int count) {
    const std::uint64_t bytes = 20 * static_cast<std::uint64_t>(count) + 16;
    fits(bytes);
    startChunk(1063, frame, static_cast<std::size_t>(bytes));
    appendValue<std::int32_t>(id, buffer);
    appendValue<std::int32_t>(kind, buffer);
    for (int i = 0; i < count; ++i) {
        const float m = surface[4LL * i + 3];
        const float over = m - 0.6f;
        // The negated test also drops NaN. A fourth value of 0.75 is kept with 0.15 stored; 0.5 is
        // skipped.
        if (!(over >= 0.0f)) continue;
        appendValue<std::int32_t>(i, buffer);
        appendToBuffer(surface + 4LL * i, 3, buffer);
        appendValue(over, buffer);
    }
    writeBuffer(stream, buffer);
}

}  // namespace zel_output
