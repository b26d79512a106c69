/*
 * Prints two plain-text listings for the user: the chunks of the result database and the output
 * attributes with their defaults and ids. The chunk list comes from a fixed table in this code,
 * while the attribute list is read from the attribute traits and the name table, so it follows
 * changes made there. Both listings format line by line into a local array and flush the stream at
 * the end.
 */
#include "zel_output/output_listing.h"

#include <cstdio>
#include <string>

#include "zel_output/OutputAttributesToml.h"
#include "zel_output/output_attribute_names.h"

namespace zel_output {

namespace {

struct ChunkEntry {
    int tag;
    const char* content;
    const char* file;
};

// Printed in this order; the entries are literal text, so a change to a writer's tag has to be
// repeated here by hand.
constexpr ChunkEntry kChunks[] = {
    {1000, "frame record (frame number, time)", "init, per frame"},
    {1004, "node user ids", "init"},
    {1005, "element ids", "init"},
    {1006, "element part ids", "init"},
    {1007, "node vectors", "state"},
    {1008, "element scalars", "state"},
    {1009, "element structure", "init, or every state with node splitting"},
    {1010, "element tensors", "state"},
    {1016, "erosion state", "state"},
    {1020, "node scalars", "state"},
    {1021, "range table of the frame", "init, per frame"},
    {1022, "metadata", "init"},
    {1023, "failed-tie nodes", "state"},
    {1024, "failed-tie interfaces", "state"},
    {1032, "free nodes", "state"},
    {1059, "refined interfaces", "init"},
    {1064, "element mass", "init"},
    {1065, "element volume", "state"},
    {1066, "face structure", "init, state"},
    {1067, "face scalars", "state"},
};

template <class G>
void listGroup(std::ostream& out) {
    using Traits = Korvane::AttributeTraits<G>;
    for (const auto& item : Traits::items) {
        char line[160];
        // The column widths match the heading in print_attribute_list, so change them together.
        // snprintf cuts a line that is too long for the array, losing its newline as well.
        std::snprintf(line, sizeof line, "  %-16s %-20s %-9s %s\n", std::string(Traits::group_path).c_str(),
                      std::string(item.key).c_str(), item.enabled_by_default ? "on" : "off",
                      std::string(item.label).c_str());
        out << line;
    }
}

}  // namespace

void print_output_list(std::ostream& out) {
    out << " Result database chunks (korvane.zel, korvane_NNNN.zel):\n";
    for (const auto& c : kChunks) {
        char line[160];
        std::snprintf(line, sizeof line, "  %5d  %-28s %s\n", c.tag, c.content, c.file);
        out << line;
    }
    out.flush();
}

void print_attribute_list(std::ostream& out) {
    using namespace Korvane;
    out << " Output attributes selectable in _attr.conf (\"default\", \"enabled\", \"disabled\"):\n";
    out << "  group            key                  default   label\n";
    // The group type must be named explicitly, since it does not appear among the parameters.
    listGroup<FeScalar>(out);
    listGroup<FeVector>(out);
    listGroup<FeTensor>(out);
    listGroup<SphScalar>(out);
    listGroup<ParticleScalar>(out);
    listGroup<ParticleVector>(out);
    listGroup<CfdScalar>(out);
    listGroup<CfdVector>(out);
    out << " Attribute ids:\n";
    const OutputAttributeNames names;
    // The upper bound is fixed, so an attribute with an id above 66 is not listed until it is
    // raised.
    for (int id = -1; id <= 66; ++id) {
        // Ids at position 0 are skipped, but -1 is printed without asking for its position.
        if (id != -1 && attributeNamePosition(id) == 0) continue;
        char line[120];
        std::snprintf(line, sizeof line, "  %4d  %s\n", id, names.GetNameFromAttribute(id).c_str());
        out << line;
    }
    out.flush();
}

}  // namespace zel_output
