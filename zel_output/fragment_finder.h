#pragma once
// Fragments of the finite-element model: the live elements joined through
// shared link nodes, found by union-find over flat arrays the caller hands
// in, then measured (mass, velocity, centre, spin and an equivalent box).
// The finder touches no solver data: every input is a plain pointer.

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
    // flags bit 0: finite elements. Other bits select nothing here.
    std::vector<Fragment> findFragments(std::int32_t flags, const std::vector<ElementData>& elements,
                                        const NodeData& nodes);
    // Mass, velocity, centre, spin, box and element user ids of every
    // fragment, in vector order.
    void getFragmentProperties(std::vector<Fragment>& fragments, const std::vector<ElementData>& elements,
                               const NodeData& nodes) const;

    // Equivalent box of an inertia tensor (xx, yy, zz, xy, yz, xz) and a
    // volume: three edge vectors along the principal axes whose lengths
    // multiply to the volume; w widens every edge by 2w.
    static void getShape(const double* inertia, double volume, double w, float* shape);

private:
    std::int32_t find(std::int32_t i);
    bool unite(std::int32_t a, std::int32_t b);
    void connectFe(const std::vector<std::int32_t>& familyStart, const std::vector<ElementData>& elements,
                   const NodeData& nodes);

    std::vector<std::int32_t> parent, rank;
    std::unordered_map<std::int32_t, std::int32_t> nodeOwner;
};

}  // namespace fragment
