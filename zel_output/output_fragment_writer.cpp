#include "zel_output/output_fragment_writer.h"

#include <vector>

#include "zel_output/fragment_finder.h"

namespace zel_output {

namespace {
constexpr std::int32_t kFragmentTag = 1053;
constexpr int kSolidFamilies = 9;
}  // namespace

void FragmentWriter::writeData(std::ostream& stream, int frame, int mode, const NodeView& nodes,
                               const ElementView* solids) {
    // Only the finite-element list is written here.
    if ((mode & 1) == 0 || nodes.node_count <= 0) return;
    std::vector<fragment::ElementData> elements(kSolidFamilies);
    for (int f = 0; f < kSolidFamilies; ++f) {
        const ElementView& v = solids[f];
        fragment::ElementData& e = elements[static_cast<std::size_t>(f)];
        if (v.element_count <= 0 || !v.nodes) continue;
        e.count = v.element_count;
        e.nodesPerElement = v.nodes_per_element;
        e.linkNodes = v.corner_nodes;
        e.connectivity = v.nodes;
        e.failed = v.fail_flags;
        e.volumesPerElement = v.element_volumes ? 1 : 0;
        e.volumes = v.element_volumes;
        e.userIds = v.user_ids;
    }
    fragment::NodeData n;
    n.useAlias = nodes.split_node_count;
    n.alias = nodes.split_to_master;
    if (!n.alias) n.useAlias = 0;
    n.mass = nodes.masses;
    n.coordinates = nodes.coordinates;
    n.velocity = nodes.velocities;

    fragment::FragmentFinder finder;
    std::vector<fragment::Fragment> fragments = finder.findFragments(1, elements, n);
    finder.getFragmentProperties(fragments, elements, n);
    int number = 0;
    for (const fragment::Fragment& f : fragments) {
        ++number;
        if (f.elementIds.empty()) continue;
        setFragment(stream, frame, FragmentElements, &f.mass, f.velocity, f.centre, f.spin, f.shape,
                    f.elementIds.data(), number, static_cast<int>(f.elementIds.size()));
    }
}

void FragmentWriter::setFragment(std::ostream& stream, int frame, FragmentType type, const float* mass,
                                 const float* velocity, const float* centre, const float* spin, const float* shape,
                                 const std::int32_t* members, int number, int count) {
    const std::uint64_t n = count > 0 ? static_cast<std::uint64_t>(count) : 0;
    const std::uint64_t bytes = 96 + 4 * n;
    if (!chunkFits(bytes)) throw OutputError(" Error: Data size exceeds the maximum supported format.");
    startChunk(kFragmentTag, frame, static_cast<std::size_t>(bytes));
    appendValue<std::int32_t>(100, buffer);
    appendValue<std::int32_t>(number, buffer);
    appendValue<float>(*mass, buffer);
    appendValue<std::int32_t>(type, buffer);
    appendToBuffer(velocity, 3, buffer);
    appendToBuffer(centre, 3, buffer);
    appendToBuffer(spin, 3, buffer);
    appendToBuffer(shape, 9, buffer);
    appendToBuffer(members, static_cast<std::int64_t>(n), buffer);
    writeBuffer(stream, buffer);
}

}  // namespace zel_output
