#pragma once
// Fragments of the model: the live elements joined through shared link
// nodes, the active smoothed particles joined by proximity (a flood over a
// cell grid), and elements joined with the particles bound to them, found by
// union-find over flat arrays the caller hands in, then measured (mass,
// velocity, centre, spin and an equivalent box). The finder touches no
// solver data: every input is a plain pointer.

#include <cstdint>
#include <unordered_map>
#include <utility>
#include <vector>

namespace fragment {

// One element family.
struct ElementData {
    std::int32_t count = 0;            // elements of the family
    std::int32_t nodesPerElement = 0;  // connectivity stride; all belong to the node set
    std::int32_t linkNodes = 0;        // the first linkNodes nodes join elements
    std::int32_t volumesPerElement = 0;
    const std::int32_t* connectivity = nullptr;  // 1-based node numbers, element-major
    const std::int32_t* failed = nullptr;        // 0 live; null: all live
    const double* volumes = nullptr;             // count x volumesPerElement
    const std::int32_t* userIds = nullptr;       // element user ids; null: index + 1
    // Per element the smoothed particles (0-based within the block) bound to
    // it; null: none.
    const std::vector<std::vector<std::int32_t>>* particleLists = nullptr;
};

// The smoothed particles: one contiguous block of the model's particles.
struct SphData {
    std::int32_t count = 0;
    std::int32_t firstIndex = 0;                // 0-based index of the block's first particle
    const std::int32_t* inactive = nullptr;     // per particle: 0 active
    const float* position = nullptr;            // x, y, z, radius per particle
    const float* velocityMass = nullptr;        // vx, vy, vz, mass per particle
    const float* linkLength = nullptr;          // per particle: reach of its links over 0.6
    const float* damage = nullptr;              // per particle, 0 to 1
    // Per domain (ascending start): global 0-based first particle, density.
    std::vector<std::pair<std::int32_t, float>> densities;
};

struct NodeData {
    std::int32_t useAlias = 0;
    const std::int32_t* alias = nullptr;  // per node 0 or the 1-based node standing for it
    const double* mass = nullptr;
    const double* coordinates = nullptr;  // x, y, z per node
    const double* velocity = nullptr;     // vx, vy, vz per node
};

struct Fragment {
    std::vector<std::pair<std::int32_t, std::int32_t>> elementRefs;  // (family index, element index), 0-based
    std::vector<std::int32_t> elementIds;
    std::vector<std::int32_t> particles;
    float mass = 0.0f;
    float velocity[3] = {};
    float centre[3] = {};
    float spin[3] = {};
    float shape[9] = {};
};

// Inertia tensor about a centre: xx, yy, zz, xy, yz, xz.
using Tensor = double[6];

class FragmentFinder {
public:
    // flags bit 0: finite elements, bit 1: smoothed particles (both: the
    // particles bound to an element join its fragment).
    std::vector<Fragment> findFragments(std::int32_t flags, const std::vector<ElementData>& elements,
                                        const NodeData& nodes, const SphData& sph = SphData{});
    // Mass, velocity, centre, spin, box and element user ids of every
    // fragment, in vector order; the particles become 1-based numbers among
    // all particles.
    void getFragmentProperties(std::vector<Fragment>& fragments, const std::vector<ElementData>& elements,
                               const NodeData& nodes, const SphData& sph = SphData{}) const;

    // Equivalent box of an inertia tensor (xx, yy, zz, xy, yz, xz) and a
    // volume: three edge vectors along the principal axes whose lengths
    // multiply to the volume; w widens every edge by 2w.
    static void getShape(const double* inertia, double volume, double w, float* shape);

private:
    std::int32_t find(std::int32_t i);
    bool unite(std::int32_t a, std::int32_t b);
    void connectFe(const std::vector<std::int32_t>& familyStart, const std::vector<ElementData>& elements,
                   const NodeData& nodes);
    void connectFeSph(const std::vector<std::int32_t>& familyStart, const std::vector<ElementData>& elements,
                      std::int32_t sphOffset);
    void connectSph(const SphData& sph, std::int32_t sphOffset);
    bool buildSphCells(const SphData& sph);
    std::int32_t labelSphFragmentsFloodFill(const SphData& sph);
    std::int32_t findNextSphSeed(const SphData& sph, float limit) const;

    std::vector<std::int32_t> parent, rank;
    std::vector<std::int32_t> searchParticles;
    std::unordered_map<std::int32_t, std::int32_t> nodeOwner;
    std::vector<std::int32_t> sphLabel, cellStart, cellParticles, frontier, nextFrontier;
    std::int32_t nx = 0, ny = 0, nz = 0;
    float dx = 0.0f, dy = 0.0f, dz = 0.0f;
    float boundsMin[3] = {}, boundsMax[3] = {};
    float linkFactor = 0.6f;
};

}  // namespace fragment
