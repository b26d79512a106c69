#pragma once

#include <cstdint>

#include "gpu/gpu_memory.h"
#include "gpu/runtime.h"

// Pressure smoothing of one element block: every corner of an element hands
// the mean stress of its point of the same number to its node; one thread per
// node sums the node's corners in node-sorted order (no atomics), so the sums
// do not depend on the number of worker threads; the nodal means are
// interpolated back to the points with the corner shape functions.
namespace element::psmooth {

// Corner slots of a block of n elements (8 per element, 6 for prisms).
std::uint64_t cornerSlotCount(int elementType, std::uint64_t elements);
// Whether the type takes part in the smoothing (hexahedra and prisms).
bool smoothedType(int elementType);

// key = node of each corner slot (0-based, through the node map), slot = t.
void kernelSetIndex(std::uint32_t* keys, std::uint32_t* slots, const std::int32_t* connectivity,
                    const std::int32_t* nodeMap, std::uint32_t nodesPerElement, int elementType,
                    std::uint64_t cornerSlots, gpu::rt::Stream stream);
// The mean stress of the corner's point, as float, at the slot's sorted place.
void kernelCollectPressure(const std::uint32_t* sortedIndex, const double* stress, float* cornerPressure,
                           std::uint32_t ipPerElement, int elementType, std::uint64_t cornerSlots,
                           gpu::rt::Stream stream);
// nodePressureSum[k] -= sum of the node's corner values (in double, sorted
// order); nodeCornerCount[k] += their number.
void kernelSumNodePressure(const std::uint32_t* nodeStart, const std::uint32_t* nodeEnd,
                           const float* cornerPressure, double* nodePressureSum, std::int32_t* nodeCornerCount,
                           std::uint64_t numNodes, gpu::rt::Stream stream);
// smoothedPressure of every point from the nodal means of its element's
// corners; pointCoordinates holds 3 (hexahedra) or 4 (prisms) values per
// local point, ipPerElement points.
void kernelSmoothedPressure(const std::int32_t* connectivity, const std::int32_t* nodeMap,
                            const double* nodePressureSum, const std::int32_t* nodeCornerCount,
                            float* smoothedPressure, const double* pointCoordinates, std::uint32_t ipPerElement,
                            std::uint32_t nodesPerElement, int elementType, std::uint64_t pointCount,
                            gpu::rt::Stream stream);

}  // namespace element::psmooth
