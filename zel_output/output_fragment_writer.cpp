/*
 * Groups solid elements and smoothed particles into fragments and writes the result as chunks of
 * tag 1053. writeData first locates the block of smoothed particles, then lists for each element
 * the particles that came from it, and wraps the caller's arrays in the views the finder takes.
 * The finder then builds the fragments and works out their properties, and the mode decides
 * whether each goes out through setFragment or setFragmentCombined. The views hold pointers into
 * the caller's arrays and into local lists, so all of these must stay in place until the finder is
 * done.
 */
#include "zel_output/output_fragment_writer.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "zel_output/fragment_finder.h"

namespace zel_output {

namespace {
constexpr std::int32_t kFragmentTag = 1053;
constexpr int kSolidFamilies = 9;

// The run of smoothed particles: (first, count) with the first particle
// 0-based among all particles, and per smoothed-particle domain its first
// particle and its material's density. (-1, 0) without such a domain.
std::pair<std::int32_t, std::int32_t> getSphInfo(const PdomainView& p, const MaterialView& m,
                                                 std::vector<std::pair<std::int32_t, float>>& densities) {
    // s is the start of the block, before the particles passed so far, and a the number of
    // smoothed domains passed so far.
    std::int32_t s = -1, before = 0, a = 0;
    if (!p.domain_records || p.particle_count <= 0) return {-1, 0};
    for (int d = 0; d < p.domain_count; ++d) {
        const int* r = p.domain_records + 10 * static_cast<std::int64_t>(d);
        // A domain record has 10 words; word 1 above 4000 marks a smoothed-particle domain and
        // word 2 is its particle count.
        if (r[1] > 4000) {
            if (s < 0) s = before;
            if (p.sph_index) {
                // sph_index has one record of 100 words per smoothed domain only, hence the index
                // a and not d.
                const int* isph = p.sph_index + 100 * static_cast<std::int64_t>(a);
                // Material numbers count from 1 with 200 parameters each, so material 3 reads
                // entry 400. A missing table or a number below 1 gives density 0.
                const float rho = m.material_parameters && isph[0] >= 1
                                      ? static_cast<float>(m.material_parameters[200 * static_cast<std::int64_t>(isph[0] - 1)])
                                      : 0.0f;
                densities.emplace_back(isph[2] - 1, rho);
            }
            ++a;
        }
        // Counts every domain, smoothed or not, because the start is an index among all particles.
        before += r[2];
    }
    if (s < 0) return {-1, 0};
    // The block runs to the last particle, which relies on no other domain following the smoothed
    // ones. Domains of 100, 50 and 30 particles with the last two smoothed give (100, 80).
    return {s, p.particle_count - s};
}

}  // namespace

void FragmentWriter::writeData(std::ostream& stream, int frame, int mode, const NodeView& nodes,
                               const ElementView* solids, const PdomainView& pdomain, const MaterialView& material) {
    if ((mode & 3) == 0) return;
    // The smoothed particles and the elements they came from.
    fragment::SphData sph;
    const auto [first, count] = getSphInfo(pdomain, material, sph.densities);
    // One list per element in each family, created even when no particle is assigned, so that the
    // finder can index it by element.
    std::vector<std::vector<std::vector<std::int32_t>>> lists(kSolidFamilies);
    for (int f = 0; f < kSolidFamilies; ++f)
        lists[static_cast<std::size_t>(f)].resize(static_cast<std::size_t>(std::max(solids[f].element_count, 0)));
    // The particle data is filled in only if mode bit 1 is set and all five arrays are there;
    // otherwise sph keeps its initial state apart from the densities.
    if (count > 0 && (mode & 2) != 0 && pdomain.leak_flags && pdomain.coordinates && pdomain.output_velocities &&
        pdomain.sph_material_data && pdomain.sph_state) {
        for (std::int32_t k = 0; k < count && pdomain.particle_elements; ++k) {
            const int e = pdomain.particle_elements[2 * static_cast<std::int64_t>(first + k)];
            const int f = pdomain.particle_elements[2 * static_cast<std::int64_t>(first + k) + 1];
            // Each particle has a pair of element and family, both counted from 1: the pair (7, 2)
            // puts the particle into lists[1][6]. A pair out of range leaves the particle in no
            // list. The stored k counts from the start of the block, matching the shifted pointers
            // below.
            if (e >= 1 && f >= 1 && f <= kSolidFamilies && e <= static_cast<int>(lists[static_cast<std::size_t>(f - 1)].size()))
                lists[static_cast<std::size_t>(f - 1)][static_cast<std::size_t>(e - 1)].push_back(k);
        }
        sph.count = count;
        sph.firstIndex = first;
        sph.inactive = pdomain.leak_flags + first;
        sph.position = pdomain.coordinates + 4 * static_cast<std::int64_t>(first);
        sph.velocityMass = pdomain.output_velocities + 4 * static_cast<std::int64_t>(first);
        // The material data is stored column by column with count values each, so this skips the
        // first column.
        sph.linkLength = pdomain.sph_material_data + count;
        // The damage column of the smoothed-particle state, by particle of
        // the block.
        sph.damage = pdomain.sph_state + 2 * static_cast<std::int64_t>(count);
    }
    std::vector<fragment::ElementData> elements(kSolidFamilies);
    for (int f = 0; f < kSolidFamilies; ++f) {
        const ElementView& v = solids[f];
        fragment::ElementData& e = elements[static_cast<std::size_t>(f)];
        // A skipped family keeps its empty entry, so the position in elements still tells the
        // family.
        if (v.element_count <= 0 || !v.nodes) continue;
        e.count = v.element_count;
        e.nodesPerElement = v.nodes_per_element;
        e.linkNodes = v.corner_nodes;
        e.connectivity = v.nodes;
        e.failed = v.fail_flags;
        e.volumesPerElement = v.element_volumes ? 1 : 0;
        e.volumes = v.element_volumes;
        e.userIds = v.user_ids;
        // Points into lists, which must not be resized from here on.
        e.particleLists = &lists[static_cast<std::size_t>(f)];
    }
    fragment::NodeData n;
    n.useAlias = nodes.split_node_count;
    n.alias = nodes.split_to_master;
    // Without an alias map the count is cleared too, so the finder is not told of aliases it
    // cannot look up.
    if (!n.alias) n.useAlias = 0;
    n.mass = nodes.masses;
    n.coordinates = nodes.coordinates;
    n.velocity = nodes.velocities;

    fragment::FragmentFinder finder;
    std::vector<fragment::Fragment> fragments = finder.findFragments(mode & 3, elements, n, sph);
    finder.getFragmentProperties(fragments, elements, n, sph);
    int number = 0;
    for (const fragment::Fragment& f : fragments) {
        // Counted before the empty fragments are skipped, so the numbers written can have gaps: if
        // the second of three has no elements, mode 1 writes 1 and 3.
        ++number;
        if ((mode & 3) == 3) {
            setFragmentCombined(stream, frame, FragmentCombined, &f.mass, f.velocity, f.centre, f.spin, f.shape,
                                f.elementIds.data(), f.particles.data(), number, static_cast<int>(f.elementIds.size()),
                                static_cast<int>(f.particles.size()));
        } else if ((mode & 1) != 0) {
            if (f.elementIds.empty()) continue;
            setFragment(stream, frame, FragmentElements, &f.mass, f.velocity, f.centre, f.spin, f.shape,
                        f.elementIds.data(), number, static_cast<int>(f.elementIds.size()));
        } else {
            if (f.particles.empty()) continue;
            setFragment(stream, frame, FragmentParticles, &f.mass, f.velocity, f.centre, f.spin, f.shape,
                        f.particles.data(), number, static_cast<int>(f.particles.size()));
        }
    }
}

void FragmentWriter::setFragmentCombined(std::ostream& stream, int frame, FragmentType type, const float* mass,
                                         const float* velocity, const float* centre, const float* spin,
                                         const float* shape, const std::int32_t* elements,
                                         const std::int32_t* particles, int number, int elementCount,
                                         int particleCount) {
    const std::uint64_t ne = elementCount > 0 ? static_cast<std::uint64_t>(elementCount) : 0;
    const std::uint64_t np = particleCount > 0 ? static_cast<std::uint64_t>(particleCount) : 0;
    // The fixed part is 24 bytes of single values, 72 bytes of vectors and shape, and 8 more that
    // every chunk size here includes. Three elements and two particles give 104 + 20 = 124.
    const std::uint64_t bytes = 104 + 4 * (ne + np);
    if (!chunkFits(bytes)) throw OutputError(" Error: Data size exceeds the maximum supported format.");
    startChunk(kFragmentTag, frame, static_cast<std::size_t>(bytes));
    appendValue<std::int32_t>(108, buffer);
    appendValue<std::int32_t>(number, buffer);
    // Both counts come ahead of the lists, since the element ids and the particles follow each
    // other without a separator.
    appendValue<std::int32_t>(static_cast<std::int32_t>(ne), buffer);
    appendValue<std::int32_t>(static_cast<std::int32_t>(np), buffer);
    appendValue<float>(*mass, buffer);
    appendValue<std::int32_t>(type, buffer);
    appendToBuffer(velocity, 3, buffer);
    appendToBuffer(centre, 3, buffer);
    appendToBuffer(spin, 3, buffer);
    appendToBuffer(shape, 9, buffer);
    if (ne > 0) appendToBuffer(elements, static_cast<std::int64_t>(ne), buffer);
    if (np > 0) appendToBuffer(particles, static_cast<std::int64_t>(np), buffer);
    writeBuffer(stream, buffer);
}

void FragmentWriter::setFragment(std::ostream& stream, int frame, FragmentType type, const float* mass,
                                 const float* velocity, const float* centre, const float* spin, const float* shape,
                                 const std::int32_t* members, int number, int count) {
    const std::uint64_t n = count > 0 ? static_cast<std::uint64_t>(count) : 0;
    // Eight bytes less than the combined chunk, as neither count is written: the number of members
    // shows only in the size, (bytes - 96) / 4.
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
