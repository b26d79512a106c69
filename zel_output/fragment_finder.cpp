/*
 * Groups finite elements and SPH particles into connected fragments and then measures each
 * fragment. findFragments gives each element and particle one index in a shared union-find,
 * elements first and particles after them. The connect methods merge indices that share a node, a
 * particle list or a neighbourhood, and the live items are then collected by root.
 * getFragmentProperties runs afterwards on that result, computing mass, centre, velocity, spin and
 * a box shape through getShape. It also turns particle indices into one-based numbers, so it must
 * run once per result.
 */
#include "zel_output/fragment_finder.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <limits>
#include <stdexcept>
#include <unordered_set>

namespace fragment {

namespace {

// Node index (0-based) of node j of element k, after the alias.
std::int32_t linkNode(const ElementData& e, std::int64_t k, std::int32_t j, const NodeData& nodes) {
    // Connectivity and alias entries are one-based with 0 for none: an entry 8 becomes node 7, and
    // if alias[7] is 3 the result is node 2. A connectivity entry of 0 gives -1, which the caller
    // skips.
    std::int32_t n = e.connectivity[k * e.nodesPerElement + j] - 1;
    if (nodes.useAlias != 0 && nodes.alias && n >= 0 && nodes.alias[n] != 0) n = nodes.alias[n] - 1;
    return n;
}

bool live(const ElementData& e, std::int64_t k) { return !e.failed || e.failed[k] == 0; }

// Node set of a fragment: every node of every element, each once.
std::vector<std::int32_t> feNodes(const Fragment& f, const std::vector<ElementData>& elements) {
    std::unordered_set<std::int32_t> set;
    for (const auto& [family, k] : f.elementRefs) {
        const ElementData& e = elements[static_cast<std::size_t>(family)];
        for (std::int32_t j = 0; j < e.nodesPerElement; ++j) {
            // The alias is not applied here, so mass, position and velocity come from the
            // element's own nodes and not from the ones used for linking.
            const std::int32_t n = e.connectivity[static_cast<std::int64_t>(k) * e.nodesPerElement + j] - 1;
            if (n >= 0) set.insert(n);
        }
    }
    std::vector<std::int32_t> list(set.begin(), set.end());
    // Set iteration order is unspecified; sorting fixes the order of the later floating-point
    // sums, so equal input gives equal results.
    std::sort(list.begin(), list.end());
    return list;
}

// Mass-weighted mean of a nodal triple array and a particle quadruple array
// (first three values), summed in single precision.
void getVector(const std::vector<std::int32_t>& nodeSet, const double* mass, const double* vector,
               const std::vector<std::int32_t>& particles, const float* velocityMass, const float* particleVector,
               float M, float* out) {
    out[0] = out[1] = out[2] = 0.0f;
    // Zero, negative or NaN mass leaves the output at zero and avoids the division below.
    if (!(M > 0.0f)) return;
    float sum[3] = {};
    if (mass && vector)
        for (std::int32_t n : nodeSet) {
            const float m = static_cast<float>(mass[n]);
            for (int d = 0; d < 3; ++d) sum[d] += m * static_cast<float>(vector[3 * static_cast<std::int64_t>(n) + d]);
        }
    if (velocityMass && particleVector)
        for (std::int32_t p : particles) {
            const float m = velocityMass[4 * static_cast<std::int64_t>(p) + 3];
            for (int d = 0; d < 3; ++d) sum[d] += m * particleVector[4 * static_cast<std::int64_t>(p) + d];
        }
    const float inverse = 1.0f / M;
    for (int d = 0; d < 3; ++d) out[d] = sum[d] * inverse;
}

constexpr float kLargest = std::numeric_limits<float>::max();

// NaN and infinity both fail the comparison with the largest float, so only finite triples pass.
bool finite3(const float* x) {
    for (int d = 0; d < 3; ++d)
        if (!(std::abs(x[d]) <= kLargest)) return false;
    return true;
}

bool searchParticle(const SphData& sph, std::int32_t i) {
    const float h = sph.linkLength[i];
    return sph.inactive[i] == 0 && finite3(sph.position + 4 * static_cast<std::int64_t>(i)) && std::abs(h) <= kLargest &&
           h > 0.0f;
}

}  // namespace

// The first loop finds the root and the second points every visited index straight at it, which
// keeps later lookups short. Indices must lie within parent.
std::int32_t FragmentFinder::find(std::int32_t i) {
    std::int32_t root = i;
    while (parent[static_cast<std::size_t>(root)] != root) root = parent[static_cast<std::size_t>(root)];
    while (parent[static_cast<std::size_t>(i)] != root) {
        const std::int32_t next = parent[static_cast<std::size_t>(i)];
        parent[static_cast<std::size_t>(i)] = root;
        i = next;
    }
    return root;
}

// The root of lower rank goes under the other; on a tie the root of a wins and its rank grows by
// one. Returns false if both were already in the same set.
bool FragmentFinder::unite(std::int32_t a, std::int32_t b) {
    const std::int32_t ra = find(a), rb = find(b);
    if (ra == rb) return false;
    if (rank[static_cast<std::size_t>(ra)] < rank[static_cast<std::size_t>(rb)]) {
        parent[static_cast<std::size_t>(ra)] = rb;
    } else {
        parent[static_cast<std::size_t>(rb)] = ra;
        if (rank[static_cast<std::size_t>(ra)] == rank[static_cast<std::size_t>(rb)]) ++rank[static_cast<std::size_t>(ra)];
    }
    return true;
}

void FragmentFinder::connectFe(const std::vector<std::int32_t>& familyStart, const std::vector<ElementData>& elements,
                               const NodeData& nodes) {
    nodeOwner.clear();
    // The load factor is set before reserve, which derives the bucket count from it. The sum of
    // links is an upper bound on distinct nodes, so the table does not rehash while filling.
    nodeOwner.max_load_factor(1.0f);
    std::size_t links = 0;
    for (const ElementData& e : elements) links += static_cast<std::size_t>(std::max(e.count, 0)) * static_cast<std::size_t>(std::max(e.linkNodes, 0));
    nodeOwner.reserve(links);
    for (std::size_t f = 0; f < elements.size(); ++f) {
        const ElementData& e = elements[f];
        if (!e.connectivity) continue;
        for (std::int32_t k = 0; k < e.count; ++k) {
            if (!live(e, k)) continue;
            const std::int32_t self = familyStart[f] + k;
            for (std::int32_t j = 0; j < std::min(e.linkNodes, e.nodesPerElement); ++j) {
                const std::int32_t n = linkNode(e, k, j, nodes);
                if (n < 0) continue;
                // The first live element to reach a node becomes its owner and later ones are
                // united with that owner. If elements 0 and 3 share node 5, the second try_emplace
                // fails, returns owner 0 and joins 3 to 0.
                const auto [it, fresh] = nodeOwner.try_emplace(n, self);
                if (!fresh) unite(it->second, self);
            }
        }
    }
}

void FragmentFinder::connectFeSph(const std::vector<std::int32_t>& familyStart,
                                  const std::vector<ElementData>& elements, std::int32_t sphOffset) {
    for (std::size_t f = 0; f < elements.size(); ++f) {
        const ElementData& e = elements[f];
        if (!e.particleLists) continue;
        for (std::int32_t k = 0; k < e.count && static_cast<std::size_t>(k) < e.particleLists->size(); ++k) {
            if (!live(e, k)) continue;
            for (const std::int32_t p : (*e.particleLists)[static_cast<std::size_t>(k)])
                if (sphOffset + p < static_cast<std::int32_t>(parent.size())) unite(familyStart[f] + k, sphOffset + p);
        }
    }
}

bool FragmentFinder::buildSphCells(const SphData& sph) {
    searchParticles.clear();
    float L = 0.0f;
    for (int d = 0; d < 3; ++d) boundsMin[d] = kLargest, boundsMax[d] = -kLargest;
    for (std::int32_t i = 0; i < sph.count; ++i) {
        if (!searchParticle(sph, i)) continue;
        searchParticles.push_back(i);
        const float* x = sph.position + 4 * static_cast<std::int64_t>(i);
        for (int d = 0; d < 3; ++d) boundsMin[d] = std::min(boundsMin[d], x[d]), boundsMax[d] = std::max(boundsMax[d], x[d]);
        L = std::max(L, sph.linkLength[i]);
    }
    if (searchParticles.empty() || !(std::abs(L) <= kLargest) || !(L > 0.0f)) return false;
    const float ex = boundsMax[0] - boundsMin[0], ey = boundsMax[1] - boundsMin[1], ez = boundsMax[2] - boundsMin[2];
    auto cells = [&](float e) { return std::max<std::int64_t>(1, static_cast<std::int64_t>(e / L)); };
    std::int64_t n[3] = {cells(ex), cells(ey), cells(ez)};
    // At most about five cells per particle are allowed, which bounds memory when the particles
    // are far apart. With 1000 particles, a 100 x 100 x 10 grid exceeds 5000, so it is scaled by
    // cbrt(0.05) to 38 x 38 x 5, and the loop below trims the longest axes to 31 x 31 x 5.
    const double B = 5.0 * static_cast<double>(sph.count);
    if (static_cast<double>(n[0]) * n[1] * n[2] > B) {
        const double f = std::cbrt(B / (static_cast<double>(n[0]) * n[1] * n[2]));
        for (auto& c : n) c = std::llround(static_cast<double>(c) * f) + 1;
    }
    while (static_cast<double>(n[0]) * n[1] * n[2] >= B - 1.0) {
        const std::int64_t M = std::max({n[0], n[1], n[2]});
        bool changed = false;
        for (auto& c : n)
            if (c == M && c > 1) --c, changed = true;
        if (!changed) break;
    }
    if (n[0] * n[1] * n[2] <= 0) return false;
    nx = static_cast<std::int32_t>(n[0]), ny = static_cast<std::int32_t>(n[1]), nz = static_cast<std::int32_t>(n[2]);
    // Particles that share one coordinate give a zero extent, and using L there keeps the later
    // divisions valid.
    dx = ex > 0.0f ? ex / static_cast<float>(nx) : L;
    dy = ey > 0.0f ? ey / static_cast<float>(ny) : L;
    dz = ez > 0.0f ? ez / static_cast<float>(nz) : L;
    if (!(dx > 0.0f && dy > 0.0f && dz > 0.0f)) return false;
    const std::size_t total = static_cast<std::size_t>(nx) * ny * nz;
    // Counts are kept one place to the right so that the running sum turns them into start
    // offsets. Cells holding 2, 0 and 3 particles give 0, 2, 2, 5, and cell c owns the range from
    // cellStart[c] up to cellStart[c + 1].
    cellStart.assign(total + 1, 0);
    std::vector<std::int32_t> cellOf(searchParticles.size());
    for (std::size_t k = 0; k < searchParticles.size(); ++k) {
        const float* x = sph.position + 4 * static_cast<std::int64_t>(searchParticles[k]);
        auto axis = [](float v, float lo, float size, std::int32_t count) {
            // A particle on the upper bound would land one cell too far, so it is clamped into the
            // last cell.
            return std::clamp<std::int64_t>(static_cast<std::int64_t>((v - lo) / size), 0, count - 1);
        };
        // The flood fill uses the same numbering, x fastest and z slowest, so the two formulas
        // must change together.
        const std::int64_t c = axis(x[0], boundsMin[0], dx, nx) + nx * (axis(x[1], boundsMin[1], dy, ny) +
                                                                        static_cast<std::int64_t>(ny) * axis(x[2], boundsMin[2], dz, nz));
        cellOf[k] = static_cast<std::int32_t>(c);
        ++cellStart[static_cast<std::size_t>(c) + 1];
    }
    for (std::size_t c = 0; c < total; ++c) cellStart[c + 1] += cellStart[c];
    cellParticles.assign(searchParticles.size(), 0);
    std::vector<std::int32_t> cursor(cellStart.begin(), cellStart.end() - 1);
    for (std::size_t k = 0; k < searchParticles.size(); ++k)
        cellParticles[static_cast<std::size_t>(cursor[static_cast<std::size_t>(cellOf[k])]++)] = searchParticles[k];
    return true;
}

std::int32_t FragmentFinder::findNextSphSeed(const SphData& sph, float limit) const {
    for (const std::int32_t i : searchParticles)
        if (sphLabel[static_cast<std::size_t>(i)] == 0 && sph.damage[i] < limit) return i;
    return -1;
}

// Spreads labels breadth first from one seed at a time. Label 0 means not yet reached; on return
// each search particle has a label from 1 up to the returned count.
std::int32_t FragmentFinder::labelSphFragmentsFloodFill(const SphData& sph) {
    sphLabel.assign(static_cast<std::size_t>(sph.count), 0);
    frontier.clear();
    nextFrontier.clear();
    std::int32_t label = 0;
    auto flood = [&](std::int32_t seed) {
        sphLabel[static_cast<std::size_t>(seed)] = label;
        frontier.assign(1, seed);
        while (!frontier.empty()) {
            nextFrontier.clear();
            for (const std::int32_t b : frontier) {
                // Only the reach of the frontier particle b decides the link; the link length of K
                // is not consulted.
                const float r = sph.linkLength[b] * linkFactor;
                if (!(std::abs(r) <= kLargest) || !(r > 0.0f)) continue;
                const float* xb = sph.position + 4 * static_cast<std::int64_t>(b);
                const float size[3] = {dx, dy, dz};
                const std::int32_t count[3] = {nx, ny, nz};
                std::int64_t lo[3], hi[3];
                for (int d = 0; d < 3; ++d) {
                    lo[d] = std::clamp<std::int64_t>(static_cast<std::int64_t>((xb[d] - r - boundsMin[d]) / size[d]), 0, count[d] - 1);
                    hi[d] = std::clamp<std::int64_t>(static_cast<std::int64_t>((xb[d] + r - boundsMin[d]) / size[d]), 0, count[d] - 1);
                }
                const double r2 = static_cast<double>(r) * r;
                for (std::int64_t ix = lo[0]; ix <= hi[0]; ++ix)
                    for (std::int64_t iy = lo[1]; iy <= hi[1]; ++iy)
                        for (std::int64_t iz = lo[2]; iz <= hi[2]; ++iz) {
                            const std::size_t c = static_cast<std::size_t>(ix + nx * (iy + static_cast<std::int64_t>(ny) * iz));
                            for (std::int32_t q = cellStart[c]; q < cellStart[c + 1]; ++q) {
                                const std::int32_t K = cellParticles[static_cast<std::size_t>(q)];
                                if (sphLabel[static_cast<std::size_t>(K)] != 0) continue;
                                // Two fully damaged particles do not link, but one of them still
                                // joins a fragment through a less damaged neighbour.
                                if (sph.damage[K] == 1.0f && sph.damage[b] == 1.0f) continue;
                                const float* xk = sph.position + 4 * static_cast<std::int64_t>(K);
                                double d2 = 0.0;
                                for (int d = 0; d < 3; ++d) {
                                    const double e = static_cast<double>(xk[d]) - xb[d];
                                    d2 += e * e;
                                }
                                // Strict comparison: at a reach of 2, a particle exactly 2 away
                                // stays unlinked.
                                if (r2 > d2) {
                                    sphLabel[static_cast<std::size_t>(K)] = label;
                                    nextFrontier.push_back(K);
                                }
                            }
                        }
            }
            frontier.swap(nextFrontier);
        }
    };
    // The first flood needs a particle with damage below 0.99 and later ones accept anything below
    // 1. If the first search fails, no flood runs and every search particle gets its own label
    // below.
    std::int32_t seed = findNextSphSeed(sph, 0.99f);
    if (seed >= 0) {
        ++label;
        flood(seed);
        while ((seed = findNextSphSeed(sph, 1.0f)) >= 0) {
            ++label;
            flood(seed);
        }
    }
    // Whatever no flood reached, such as fully damaged particles out of reach of the others, gets
    // a label of its own.
    for (const std::int32_t i : searchParticles)
        if (sphLabel[static_cast<std::size_t>(i)] == 0) sphLabel[static_cast<std::size_t>(i)] = ++label;
    return label;
}

// Turns the labels into unions. All allocation happens before the first unite, so an exception
// leaves the union-find as it was and the particles merely lack these links.
void FragmentFinder::connectSph(const SphData& sph, std::int32_t sphOffset) {
    if (sph.count <= 0 || !sph.position || !sph.inactive || !sph.linkLength || !sph.damage) {
        std::cerr << "FragmentFinder::connectSph: invalid SPH input pointers or count; skipping SPH connectivity\n";
        return;
    }
    try {
        if (!buildSphCells(sph)) return;
        const std::int32_t labels = labelSphFragmentsFloodFill(sph);
        if (labels <= 0) return;
        // Holds the union-find index of the first particle seen for each label; the slot for label
        // 0 is unused. Later particles with that label are united with it.
        std::vector<std::int32_t> first(static_cast<std::size_t>(labels) + 1, -1);
        for (const std::int32_t i : searchParticles) {
            const std::int32_t l = sphLabel[static_cast<std::size_t>(i)];
            if (l <= 0) continue;
            if (first[static_cast<std::size_t>(l)] < 0) first[static_cast<std::size_t>(l)] = sphOffset + i;
            else unite(first[static_cast<std::size_t>(l)], sphOffset + i);
        }
    } catch (const std::length_error& e) {
        std::cerr << "FragmentFinder::connectSph length_error: " << e.what() << "; skipping SPH connectivity\n";
    } catch (const std::exception& e) {
        std::cerr << "FragmentFinder::connectSph exception: " << e.what() << "; skipping SPH connectivity\n";
    } catch (...) {
        std::cerr << "FragmentFinder::connectSph unknown exception; skipping SPH connectivity\n";
    }
}

// Bit 0 of flags takes in the elements and bit 1 the particles, so 3 covers both. With neither bit
// the result is empty.
std::vector<Fragment> FragmentFinder::findFragments(std::int32_t flags, const std::vector<ElementData>& elements,
                                                    const NodeData& nodes, const SphData& sph) {
    std::vector<Fragment> result;
    const bool fe = (flags & 1) != 0, particles = (flags & 2) != 0;
    if (!fe && !particles) return result;
    std::vector<std::int32_t> familyStart(elements.size(), 0);
    std::int32_t sphOffset = 0;
    if (fe)
        for (std::size_t f = 0; f < elements.size(); ++f) {
            // Families occupy consecutive index ranges and particles follow. With families of 10
            // and 4 elements, the starts are 0 and 10, and particle 2 has index 16.
            familyStart[f] = sphOffset;
            sphOffset += std::max(elements[f].count, 0);
        }
    const std::int32_t sphCount = particles ? std::max(sph.count, 0) : 0;
    const std::int32_t total = sphOffset + sphCount;
    parent.resize(static_cast<std::size_t>(total));
    rank.resize(static_cast<std::size_t>(total), 0);
    for (std::int32_t i = 0; i < total; ++i) parent[static_cast<std::size_t>(i)] = i;
    std::int32_t active = 0;
    if (particles && sph.inactive)
        for (std::int32_t i = 0; i < sphCount; ++i) active += sph.inactive[i] == 0 ? 1 : 0;
    if (fe) connectFe(familyStart, elements, nodes);
    if (fe && particles) connectFeSph(familyStart, elements, sphOffset);
    if (particles && active > 0) connectSph(sph, sphOffset);

    std::unordered_map<std::int32_t, Fragment> byRoot;
    byRoot.reserve(static_cast<std::size_t>(active + sphOffset));
    if (fe)
        for (std::size_t f = 0; f < elements.size(); ++f) {
            const ElementData& e = elements[f];
            if (!e.connectivity) continue;
            for (std::int32_t k = 0; k < e.count; ++k)
                if (live(e, k))
                    byRoot[find(familyStart[f] + k)].elementRefs.emplace_back(static_cast<std::int32_t>(f), k);
        }
    if (particles && sph.inactive)
        for (std::int32_t i = 0; i < sphCount; ++i)
            if (sph.inactive[i] == 0) byRoot[find(sphOffset + i)].particles.push_back(i);
    std::vector<std::pair<std::int32_t, Fragment>> sorted;
    sorted.reserve(byRoot.size());
    for (auto& entry : byRoot) sorted.emplace_back(entry.first, std::move(entry.second));
    // The map has no fixed order, so sorting by root makes the fragment order repeatable.
    std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    result.reserve(sorted.size());
    for (auto& [root, fragment] : sorted) {
        std::sort(fragment.elementRefs.begin(), fragment.elementRefs.end());
        // getFragmentProperties reads the front of this list as the lowest particle when it picks
        // a density.
        std::sort(fragment.particles.begin(), fragment.particles.end());
        result.push_back(std::move(fragment));
    }
    return result;
}

void FragmentFinder::getFragmentProperties(std::vector<Fragment>& fragments, const std::vector<ElementData>& elements,
                                           const NodeData& nodes, const SphData& sph) const {
    const float* pm = sph.velocityMass;  // particle velocities and masses
    const float* px = sph.position;
    for (Fragment& f : fragments) {
        const std::vector<std::int32_t> nodeSet = feNodes(f, elements);
        const std::vector<std::int32_t>& parts = f.particles;
        const bool withParticles = !parts.empty() && pm && px;
        double W = 0.0;
        if (withParticles)
            for (std::int32_t p : parts) W = std::max(W, static_cast<double>(px[4 * static_cast<std::int64_t>(p) + 3]));
        // Volume: the elements' volume values and every particle's mass over
        // the density of the domain of the fragment's lowest particle.
        double volume = 0.0;
        for (const auto& [family, k] : f.elementRefs) {
            const ElementData& e = elements[static_cast<std::size_t>(family)];
            if (!e.volumes) continue;
            for (std::int32_t v = 0; v < e.volumesPerElement; ++v)
                volume += e.volumes[static_cast<std::int64_t>(k) * e.volumesPerElement + v];
        }
        if (withParticles && !sph.densities.empty()) {
            // A particle ahead of every domain takes the first domain's density.
            float rho = sph.densities.front().second;
            // The last listed domain starting at or before the particle wins, which relies on
            // ascending starts. With starts 0 and 100, particle 120 takes the second density.
            for (const auto& [start, density] : sph.densities)
                if (start <= sph.firstIndex + parts.front()) rho = density;
            if (rho > 0.0f)
                for (std::int32_t p : parts) volume += static_cast<double>(pm[4 * static_cast<std::int64_t>(p) + 3] / rho);
        }
        double mass = 0.0;
        if (nodes.mass)
            for (std::int32_t n : nodeSet) mass += nodes.mass[n];
        if (withParticles)
            for (std::int32_t p : parts) mass += pm[4 * static_cast<std::int64_t>(p) + 3];
        const float M = static_cast<float>(mass);
        static const std::vector<std::int32_t> none;
        const std::vector<std::int32_t>& pl = withParticles ? parts : none;
        float u[3], c[3];
        getVector(nodeSet, nodes.mass, nodes.velocity, pl, pm, pm, M, u);
        // Centre and velocity are weighted with the same nodes, particles and total mass, and both
        // must exist before the inertia and spin sums.
        getVector(nodeSet, nodes.mass, nodes.coordinates, pl, pm, px, M, c);

        // Order of the six entries: xx, yy, zz, xy, yz, xz, with products of inertia stored
        // negative. getShape relies on the same order.
        Tensor J = {};
        auto addInertia = [&](double m, double x, double y, double z) {
            const double dx = x - c[0], dy = y - c[1], dz = z - c[2];
            J[0] += m * (dy * dy + dz * dz);
            J[1] += m * (dx * dx + dz * dz);
            J[2] += m * (dx * dx + dy * dy);
            J[3] -= m * dx * dy;
            J[4] -= m * dy * dz;
            J[5] -= m * dx * dz;
        };
        if (nodes.mass && nodes.coordinates)
            for (std::int32_t n : nodeSet) {
                const double* x = nodes.coordinates + 3 * static_cast<std::int64_t>(n);
                addInertia(nodes.mass[n], x[0], x[1], x[2]);
            }
        for (std::int32_t p : pl) {
            const float* x = px + 4 * static_cast<std::int64_t>(p);
            addInertia(pm[4 * static_cast<std::int64_t>(p) + 3], x[0], x[1], x[2]);
        }
        const double xx = J[0], yy = J[1], zz = J[2], xy = J[3], yz = J[4], xz = J[5];
        const double det = xx * (yy * zz - yz * yz) + xy * (yz * xz - zz * xy) + xz * (yz * xy - yy * xz);
        // K is the inverse of the inertia tensor in that order. A zero determinant, as for masses
        // lined up on the x axis, leaves K at zero and so gives zero spin.
        double K[6] = {};
        if (det != 0.0) {
            K[0] = (yy * zz - yz * yz) / det;
            K[1] = (zz * xx - xz * xz) / det;
            K[2] = (yy * xx - xy * xy) / det;
            K[3] = (yz * xz - zz * xy) / det;
            K[4] = (xz * xy - yz * xx) / det;
            K[5] = (yz * xy - yy * xz) / det;
        }
        double w[3] = {};
        // Adds K times the angular momentum of one point, m times the cross product of d and r,
        // where d and r are position and velocity relative to the centre and its motion. Since K
        // is constant, summing per point equals applying it to the total.
        auto addSpin = [&](double m, const double* d, const double* r) {
            const double L[3] = {m * (d[1] * r[2] - d[2] * r[1]), m * (d[2] * r[0] - d[0] * r[2]), m * (d[0] * r[1] - d[1] * r[0])};
            w[0] += K[0] * L[0] + K[3] * L[1] + K[5] * L[2];
            w[1] += K[3] * L[0] + K[1] * L[1] + K[4] * L[2];
            w[2] += K[5] * L[0] + K[4] * L[1] + K[2] * L[2];
        };
        if (nodes.mass && nodes.coordinates && nodes.velocity)
            for (std::int32_t n : nodeSet) {
                const double* x = nodes.coordinates + 3 * static_cast<std::int64_t>(n);
                const double* v = nodes.velocity + 3 * static_cast<std::int64_t>(n);
                const double d[3] = {x[0] - c[0], x[1] - c[1], x[2] - c[2]};
                const double r[3] = {v[0] - u[0], v[1] - u[1], v[2] - u[2]};
                addSpin(nodes.mass[n], d, r);
            }
        for (std::int32_t p : pl) {
            const float* x = px + 4 * static_cast<std::int64_t>(p);
            const float* v = pm + 4 * static_cast<std::int64_t>(p);
            const double d[3] = {x[0] - static_cast<double>(c[0]), x[1] - static_cast<double>(c[1]), x[2] - static_cast<double>(c[2])};
            const double r[3] = {v[0] - static_cast<double>(u[0]), v[1] - static_cast<double>(u[1]), v[2] - static_cast<double>(u[2])};
            addSpin(v[3], d, r);
        }
        getShape(J, static_cast<float>(volume), W, f.shape);
        f.elementIds.clear();
        f.elementIds.reserve(f.elementRefs.size());
        for (const auto& [family, k] : f.elementRefs) {
            const ElementData& e = elements[static_cast<std::size_t>(family)];
            f.elementIds.push_back(e.userIds ? e.userIds[k] : k + 1);
        }
        // From here on these are one-based numbers that include firstIndex and no longer index the
        // arrays, so everything that reads particle data has to come earlier.
        for (std::int32_t& p : f.particles) p += sph.firstIndex + 1;
        f.mass = M;
        for (int d = 0; d < 3; ++d) {
            f.velocity[d] = u[d];
            f.centre[d] = c[d];
            f.spin[d] = static_cast<float>(w[d]);
        }
    }
}

// Describes a fragment as a box: the edge lengths come from the principal values of the inertia,
// are widened by W and are then scaled to the given volume. The result is nine floats in shape.
void FragmentFinder::getShape(const double* inertia, double volume, double W, float* shape) {
    // Scale by the entry of largest magnitude (its sign kept).
    double S = inertia[0];
    for (int i = 1; i < 6; ++i)
        if (std::abs(inertia[i]) > std::abs(S)) S = inertia[i];
    // All-zero inertia, as with a single point, would divide by zero, so it is left unscaled.
    const double scale = S > 0.0 ? S : 1.0;
    const double A = inertia[0] / scale, B = inertia[1] / scale, C = inertia[2] / scale;
    const double D = inertia[3] / scale, E = inertia[4] / scale, F = inertia[5] / scale;

    // Principal values, closed trigonometric form.
    const double T = A + B + C;
    const double q2 = A * B + A * C + B * C - D * D - E * E - F * F;
    // p is zero when the three principal values coincide and negative otherwise. For scaled
    // diagonal entries 1, 0.5 and 0.5 it is -1/36, r becomes 1, and the values come out as 1, 0.5
    // and 0.5.
    const double p = q2 / 3.0 - T * T / 9.0;
    const double det3 = A * B * C + 2.0 * D * E * F - A * E * E - B * F * F - C * D * D;
    double l1, l2, l3;
    if (p < -1e-50) {
        const double s = -p;
        double r = (T * T * T / 27.0 - q2 * T / 6.0 + det3 / 2.0) / std::sqrt(s * s * s);
        double cp, sp;
        // Rounding can push r just outside the range of acos; the lower limit uses the cosine and
        // sine of 60 degrees directly.
        if (r >= 1.0) r = 1.0;
        if (r <= -1.0) {
            cp = 0.5000000000000001;
            sp = 0.8660254037844386;
        } else {
            const double phi = std::acos(r) / 3.0;
            cp = std::cos(phi);
            sp = std::sin(phi);
        }
        const double k = 2.0 * std::sqrt(s);
        // The angle lies between 0 and 60 degrees, which makes l1 the largest and l3 the smallest
        // value.
        l1 = T / 3.0 + k * cp;
        l2 = T / 3.0 - 0.5 * k * cp + std::sqrt(3.0) / 2.0 * k * sp;
        l3 = T / 3.0 - 0.5 * k * cp - std::sqrt(3.0) / 2.0 * k * sp;
    } else {
        l1 = l2 = l3 = T / 3.0;
    }

    double e1[3] = {1.0, 0.0, 0.0}, e2[3] = {0.0, 1.0, 0.0}, e3[3] = {0.0, 0.0, 1.0};
    if (!(l1 == l2 && l2 == l3)) {
        // e1 for l1.
        double a = A - l1, b = B - l1, g = C - l1;
        // X, Y and Z are 2 x 2 minors of the tensor minus l1, and the largest is used as divisor
        // to stay away from near-zero ones. The letters do not name axes: Y fixes the z component
        // at 1 and Z the y component.
        const double X = g * b - E * E, Y = b * a - D * D, Z = g * a - F * F;
        char choice = 'X';
        double v[3] = {1.0, 0.0, 0.0};
        if (std::abs(Y) > std::abs(Z) && std::abs(Y) > std::abs(X)) choice = 'Y';
        else if (std::abs(Z) > std::abs(X)) choice = 'Z';
        const double big = choice == 'Y' ? Y : choice == 'Z' ? Z : X;
        if (!(std::abs(big) > 1e-20)) {
            choice = 'X';
        } else if (choice == 'Y') {
            v[0] = (D * E - b * F) / Y, v[1] = (D * F - a * E) / Y, v[2] = 1.0;
        } else if (choice == 'Z') {
            v[0] = (E * F - g * D) / Z, v[1] = 1.0, v[2] = (D * F - a * E) / Z;
        } else {
            v[0] = 1.0, v[1] = (E * F - g * D) / X, v[2] = (D * E - b * F) / X;
        }
        double n = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
        for (int d = 0; d < 3; ++d) e1[d] = v[d] / n;

        // e2 for l3.
        a = A - l3, b = B - l3, g = C - l3;
        const double P1 = a * g - F * F, P2 = a * b - D * D, P3 = choice == 'X' ? 0.0 : b * g - E * E;
        int pick = 0;  // 1, 2, 3: P1, P2, P3; 0: fall-back
        if (choice == 'X') pick = std::abs(P2) > std::abs(P1) ? 2 : (std::abs(P1) > 0.0 ? 1 : 0);
        else if (choice == 'Z') pick = (std::abs(P2) > 0.0 && std::abs(P2) > std::abs(P3)) ? 2 : 3;
        else pick = std::abs(P1) > std::abs(P3) ? 1 : 3;
        const double value = pick == 1 ? P1 : pick == 2 ? P2 : pick == 3 ? P3 : 0.0;
        if (!(std::abs(value) > 1e-20)) pick = 0;
        if (pick == 2) v[0] = (D * E - b * F) / P2, v[1] = (D * F - a * E) / P2, v[2] = 1.0;
        else if (pick == 1) v[0] = (E * F - D * g) / P1, v[1] = 1.0, v[2] = (D * F - a * E) / P1;
        else if (pick == 3) v[0] = 1.0, v[1] = (E * F - g * D) / P3, v[2] = (D * E - b * F) / P3;
        else if (std::max(std::abs(e1[2]), std::abs(e1[1])) > std::abs(e1[0])) v[0] = 0.0, v[1] = e1[2], v[2] = -e1[1];
        else v[0] = -e1[1], v[1] = e1[0], v[2] = 0.0;
        // Removing the part along e1 makes e2 perpendicular to it even when rounding or close
        // principal values tilt v. The cross product then gives e3, the axis paired with l2.
        const double along = v[0] * e1[0] + v[1] * e1[1] + v[2] * e1[2];
        for (int d = 0; d < 3; ++d) v[d] -= along * e1[d];
        n = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
        for (int d = 0; d < 3; ++d) e2[d] = n > 0.0 ? v[d] / n : 0.0;
        e3[0] = e1[1] * e2[2] - e1[2] * e2[1];
        e3[1] = e1[2] * e2[0] - e1[0] * e2[2];
        e3[2] = e1[0] * e2[1] - e1[1] * e2[0];
    }
    l1 *= scale, l2 *= scale, l3 *= scale;
    const double t = 1e-4 * std::max({l1, l2, l3});
    // A combination still negative after the tolerance has no real root: 0.
    auto edge = [&](double x) {
        // Rounding can leave the combination for a flat fragment slightly below zero; lifting it
        // by 1e-4 of the largest value absorbs that.
        if (x < 0.0) x += t;
        return (x > 0.0 ? std::sqrt(x) : 0.0) + 2.0 * W;
    };
    // A box has principal inertias proportional to sums of two squared edges, so adding two and
    // subtracting the third isolates one edge. Values 13, 10 and 5 with W = 0 give the roots of 2,
    // 18 and 8, a ratio of 1 : 3 : 2. L2 subtracts l3 and L3 subtracts l2 because e2 was solved
    // for l3.
    double L1 = edge(l2 + l3 - l1), L2 = edge(l1 + l2 - l3), L3 = edge(l1 + l3 - l2);
    const double product = L1 * L2 * L3;
    // If an edge is zero, no factor can reach the volume and the lengths stay unscaled. In the
    // example the product is about 16.97, so volume 6 gives a factor of about 0.707 and edges 1, 3
    // and 2.
    if (product > 0.0) {
        const double f = std::cbrt(volume / product);
        L1 *= f, L2 *= f, L3 *= f;
    }
    for (int d = 0; d < 3; ++d) {
        // Each axis is stored multiplied by its edge length, so shape holds three edge vectors in
        // the order of l1, l3 and l2.
        shape[d] = static_cast<float>(L1 * e1[d]);
        shape[3 + d] = static_cast<float>(L2 * e2[d]);
        shape[6 + d] = static_cast<float>(L3 * e3[d]);
    }
}

}  // namespace fragment
