#pragma once

#include <cstdint>

#include "gpu/gpu_memory.h"
#include "gpu/runtime.h"

// Nodal internal forces of one element-processing module without atomics:
// every element node writes its force into its own slot, and one thread per
// node sums the node's run of slots of the node-sorted index in slot order,
// so the nodal sums are the same from run to run and for any number of
// worker threads. The slots are stored at their sorted positions (the
// node's run lies together) or in slot order (an element's slots lie
// together); the two sums take the same slots in the same order.
namespace element::forces {

// Rotates the point stresses into the global frame (rotated), skipping rigid
// and eroded elements; for linear hexahedra (type 2) the mean stress of each
// point is then replaced by the element's volume-weighted mean.
void kernelTransformStressTensor(const std::int32_t* elementErosion, const std::int32_t* rigidFlag,
                                 const double* stress, const double* rotation, double* rotated, const double* volume,
                                 std::uint32_t ipPerElement, std::uint64_t pointCount, int elementType,
                                 gpu::rt::Stream stream);

// One force per element node into slotForce at the slot's sorted position;
// spare slots get zero. Types outside 1..9 launch nothing.
void kernelInternalForces(const std::int32_t* elementErosion, const std::int32_t* rigidFlag,
                          const std::int32_t* connectivity, const double* volume, const double* rotated,
                          const double* dxiDx, const double* dnDxiTable, double* slotForce,
                          const std::uint32_t* forceSortedSlot, std::uint32_t ipPerElement,
                          std::uint32_t nodesPerElement, std::uint64_t nodeCount, std::uint64_t pointCount,
                          std::uint64_t slotCount, int elementType, std::int64_t maxGridSize, gpu::rt::Stream stream);

// The forces of kernelTransformStressTensor and kernelInternalForces one
// after the other, bit for bit, in one launch: each point's stress is turned
// (and, for linear hexahedra, evened out to the element's mean) in the
// launch's block storage and never stored. The slots are stored in slot
// order (slot j of point i at i * slotsPerThread + j, as the force index
// numbers them): kernelSumSlotForces sums them.
void kernelStressInternalForces(const std::int32_t* elementErosion, const std::int32_t* rigidFlag,
                                const double* volume, const double* stress, const double* rotation,
                                const double* dxiDx, const double* dnDxiTable, double* slotForce,
                                std::uint32_t ipPerElement, std::uint64_t pointCount, int elementType,
                                std::int64_t maxGridSize, gpu::rt::Stream stream);

// nodeForce[t] += sum of the slots of node t, in sorted order.
void kernelSumForces(const std::uint32_t* forceNodeStart, const std::uint32_t* forceNodeEnd,
                     const std::uint32_t* forceKey, const double* slotForce, double* nodeForce,
                     std::uint64_t nodeCount, gpu::rt::Stream stream);

// kernelSumForces' sums (the same slots in the same order) of slots stored
// in slot order: forceSlot[p] is the slot at sorted position p.
void kernelSumSlotForces(const std::uint32_t* forceNodeStart, const std::uint32_t* forceNodeEnd,
                         const std::uint32_t* forceKey, const std::uint32_t* forceSlot, const double* slotForce,
                         double* nodeForce, std::uint64_t nodeCount, gpu::rt::Stream stream);

// Whether kernelInternalForces has an instance for the element type.
bool forcesBuiltFor(int elementType);
// Block size of the force kernel of the type (set A above a grid limit of
// 65535 blocks, set B otherwise); 0 for a type without an instance.
unsigned forcesBlock(int elementType, std::int64_t maxGridSize);

}  // namespace element::forces

namespace element::iforces {

// Slots per thread and threads per element of an element type (0 outside 1..9).
unsigned slotsPerThread(int elementType);
unsigned threadsPerElement(int elementType);

// One (node, slot) pair per slot; spare slots are keyed to the last node.
void kernelForcesKeyIndex(const std::int32_t* connectivity, std::uint32_t* forceKey, std::uint32_t* forceSlot,
                          std::uint64_t nodeCount, std::uint64_t pointCount, int elementType);

// From sorted keys and slots: each key's run [start, end) and each slot's
// sorted position.
void kernelForcesFindNodeStart(std::uint32_t* forceNodeStart, std::uint32_t* forceNodeEnd,
                               const std::uint32_t* forceKey, const std::uint32_t* forceSlot,
                               std::uint32_t* forceSortedSlot, std::uint64_t slotCount);

// The whole set-up of the force index of a module: clears the arrays, builds
// the keys, sorts them stably by node and finds the runs; clears slotForce.
void buildForceIndex(const std::int32_t* connectivity, std::uint32_t* forceKey, std::uint32_t* forceSlot,
                     std::uint32_t* forceSortedSlot, std::uint32_t* forceNodeStart, std::uint32_t* forceNodeEnd,
                     double* slotForce, std::uint64_t nodeCount, std::uint64_t pointCount, int elementType,
                     CachedAllocator& allocator);

}  // namespace element::iforces
