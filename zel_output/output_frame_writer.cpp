/*
 * Writes the time record of a frame and the table of value ranges gathered while its data was
 * written. The ranges arrive as one list of records per part slot, in whatever order they were
 * merged. flattenMinMax rearranges them into a full block of rows times layers entries per
 * attribute, filling the gaps, and setMinMax writes the blocks with the attribute's name and ids
 * only where they change. Both must be given the same rows and layers, or the entry count written
 * would not match the blocks.
 */
#include "zel_output/output_frame_writer.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>

namespace zel_output {

void FrameWriter::writeFrame(std::ostream& stream, int frame, float time) {
    startChunk(1000, frame, 12);
    appendValue(time, buffer);
    writeBuffer(stream, buffer);
}

void FrameWriter::writeMinMax(std::ostream& stream, int frame, const MinMaxTable& table, int rows, int layers) {
    setMinMax(stream, frame, flattenMinMax(table, rows, layers), rows, layers);
}

namespace {
bool sameAttribute(const MinMax& a, const MinMax& b) {
    // Range, part and layer are left out, as they vary within the block of one attribute.
    return a.attribute == b.attribute && a.status == b.status && a.entity == b.entity && a.quantity == b.quantity &&
           a.name == b.name;
}
}  // namespace

std::vector<MinMax> FrameWriter::flattenMinMax(const MinMaxTable& table, int rows, int layers) {
    std::vector<MinMax> result;
    if (table.empty() || rows <= 0) return result;
    const int L = std::max(layers, 1);
    struct Gathered {
        const MinMax* record;
        std::size_t list;
    };
    // Holds pointers into the table, which the hash index below uses as keys too, so the table
    // must not change during the call.
    std::vector<Gathered> gathered;
    for (std::size_t x = 0; x < table.size(); ++x)
        for (const auto& r : table[x]) gathered.push_back({&r, x});
    // Distinct attributes in order of first appearance, each with its records
    // in table order: one hash lookup per record.
    struct KeyHash {
        // Has to use the same fields as sameAttribute: a field hashed but not compared could split
        // equal records into two blocks.
        std::size_t operator()(const MinMax* r) const {
            std::size_t h = std::hash<std::string>{}(r->name);
            for (std::int32_t v : {r->attribute, r->status, r->entity, r->quantity})
                h = (h ^ static_cast<std::uint32_t>(v)) * 0x100000001b3ULL;
            return h;
        }
    };
    struct KeyEqual {
        bool operator()(const MinMax* a, const MinMax* b) const { return sameAttribute(*a, *b); }
    };
    std::unordered_map<const MinMax*, std::size_t, KeyHash, KeyEqual> index;
    std::vector<const MinMax*> distinct;
    std::vector<std::vector<std::size_t>> members;
    for (std::size_t i = 0; i < gathered.size(); ++i) {
        const auto [at, fresh] = index.try_emplace(gathered[i].record, distinct.size());
        if (fresh) {
            distinct.push_back(gathered[i].record);
            members.emplace_back();
        }
        members[at->second].push_back(i);
    }
    const std::size_t block = static_cast<std::size_t>(rows) * static_cast<std::size_t>(L);
    result.reserve(distinct.size() * block);
    for (std::size_t di = 0; di < distinct.size(); ++di) {
        const MinMax* d = distinct[di];
        const std::size_t start = result.size();
        // Every part and layer gets an entry first, so a reader can find one by position alone;
        // real records then replace the fillers.
        for (std::size_t x = 0; x < static_cast<std::size_t>(rows); ++x)
            for (int l = 1; l <= L; ++l) {
                MinMax filler = *d;
                filler.status = 0;
                filler.partId = 0;
                filler.min = filler.max = 0.0f;
                filler.layer = l;
                result.push_back(filler);
            }
        for (const std::size_t i : members[di]) {
            const Gathered& g = gathered[i];
            // Slots past rows have no place in the block. An attribute found only there still gets
            // its block, made up of fillers.
            if (g.list >= static_cast<std::size_t>(rows)) continue;
            MinMax r = *g.record;
            // Entries run by part, then layer: with 2 layers, a record in list 1 with layer 2
            // lands at 1 * 2 + 1 = 3. A layer out of range is stored as layer 1. If two records
            // meet on one entry, the later one stays.
            std::size_t entry = g.list * static_cast<std::size_t>(L);
            if (r.layer >= 1 && r.layer <= L)
                entry += static_cast<std::size_t>(r.layer - 1);
            else
                r.layer = 1;
            if (r.min > r.max) r.min = r.max = 0.0f;
            result[start + entry] = r;
        }
    }
    return result;
}

void FrameWriter::setMinMax(std::ostream& stream, int frame, const std::vector<MinMax>& flat, int rows, int layers) {
    startChunk(1021, frame, 12 + flat.size() * 72);
    // The number of entries per attribute, not in total; layers is raised to at least 1 just as in
    // flattenMinMax.
    appendValue<std::int32_t>(rows * std::max(layers, 1), buffer);
    std::string previous_name;
    std::int32_t previous_entity = 0, previous_attribute = -1;
    for (const auto& r : flat) {
        if (r.name != previous_name || r.entity != previous_entity || r.attribute != previous_attribute) {
            appendName(r.name, buffer);
            appendValue<std::int32_t>(r.entity, buffer);
            // Attribute and quantity are narrowed to 16 bits, so larger values would be cut.
            appendValue(static_cast<std::int16_t>(r.attribute), buffer);
            appendValue(static_cast<std::int16_t>(r.quantity), buffer);
            previous_name = r.name;
            previous_entity = r.entity;
            previous_attribute = r.attribute;
        }
        appendValue<std::int32_t>(r.status, buffer);
        appendValue<std::int32_t>(r.partId, buffer);
        // Other format versions have no layer field, which makes their entries 4 bytes shorter.
        if (format_version == kFormatVersion) appendValue<std::int32_t>(r.layer, buffer);
        appendValue(r.min, buffer);
        appendValue(r.max, buffer);
    }
    writeBuffer(stream, buffer);
}

}  // namespace zel_output
