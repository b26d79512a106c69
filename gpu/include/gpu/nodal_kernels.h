#pragma once

#include <cstdint>

#include "gpu/runtime.h"
#include "gpu/sort_reduce.h"

// Launchers of the nodal update: force and mass sums with the level
// transfers, mass scaling, velocity and coordinate update, and the sparse
// matrix-vector product of the conjugate-gradient solver. One thread per
// item, no atomics: every slot and every node sum has one writer.

namespace acceleration {

void kernelAccAddForces(const std::int32_t* freeFlags, const float* contact, const double* external,
                        const double* damping, const double* damper, const double* tie, const double* rebar,
                        double* total, int contactOn, int dampingOn, int damperOn, int tieOn, int rebarOn,
                        std::uint32_t n, gpu::rt::Stream stream, double* snapshot = nullptr);
void kernelAccMergeForces(const std::int32_t* splitOffsets, const std::int32_t* splitCounts,
                          const std::int32_t* splitNodes, const std::int32_t* splitPieces,
                          const std::int32_t* tieState, double* total, std::uint32_t groups, gpu::rt::Stream stream);
void kernelAccSumMasses(double* mass, const double* addedMass, const float* contactMass, int contactMassOn,
                        int layers, std::uint32_t n, gpu::rt::Stream stream, double* snapshot = nullptr);
void kernelAccNonMerged(const std::int32_t* list, const std::int32_t* freeFlags, const std::int32_t* linkOffsets,
                        const std::int32_t* partners, const double* weights, std::uint32_t* targetFlags,
                        const std::uint32_t* slotOfEntry, gpu::Float4* slots, double* total, const double* snapshot,
                        std::uint32_t count, gpu::rt::Stream stream);
void kernelAccReleasedMerged(const std::int32_t* list, const std::int32_t* tieState, const std::int32_t* freeFlags,
                             const std::int32_t* linkOffsets, const std::int32_t* partners, const double* weights,
                             std::uint32_t* targetFlags, const std::uint32_t* slotOfEntry, gpu::Float4* slots,
                             double* total, const double* snapshot, std::uint32_t count, gpu::rt::Stream stream);
void kernelAccMerged(const std::int32_t* list, const std::int32_t* tieState, const std::int32_t* freeFlags,
                     const std::int32_t* tieOffsets, const std::int32_t* masters, const double* tieWeights,
                     double* massSnapshot, const double* effectiveMass, std::uint32_t* targetFlags,
                     const std::uint32_t* slotOfEntry, gpu::Float4* slots, double* total, double* tieRecords,
                     std::uint32_t count, gpu::rt::Stream stream);
void kernelAccSum(const std::uint32_t* runStart, const std::uint32_t* runEnd, const std::uint32_t* targetFlags,
                  const gpu::Float4* slots, double* mass, double* total, std::uint32_t n, gpu::rt::Stream stream);

// The force and mass sums, the level transfer and the mass scaling of a model
// whose nodes each follow only themselves and carry no ties, in one pass:
// the bits of kernelAccAddForces, kernelAccSumMasses (the total of massIn
// and addedIn into mass, and into addedMass, the mass snapshot, and massCopy
// when they are given), the linked level kernels and
// kernelRegularMassScaling. total is read and written in place. A node
// takes the level transfer when its position in the linked level list lies
// in [first, last).
void kernelAccOwnLinks(const std::int32_t* freeFlags, const float* contact, const double* external,
                       const double* damping, const double* damper, const double* rebar, double* total,
                       const double* massIn, const double* addedIn, double* mass, double* addedMass, double* massCopy,
                       const float* contactMass, const double* extraMass, const double* weights,
                       const std::int32_t* position, std::int32_t first, std::int32_t last, double* acceleration,
                       int contactOn, int dampingOn, int damperOn, int rebarOn, int contactMassOn, int layers,
                       std::uint32_t n, gpu::rt::Stream stream);

}  // namespace acceleration

namespace mass_scaling {

// acceleration = force / mass per node (plus the extra mass of each
// direction when extraOn); a mass that is not positive gives 0.
void kernelRegularMassScaling(const double* force, const double* mass, const double* extraMass, double* acceleration,
                              std::int32_t extraOn, std::uint32_t n, gpu::rt::Stream stream);

}  // namespace mass_scaling

namespace node_coord {

void kernelNodeVelocity(const std::int32_t* codes, const std::int32_t* rigid, const double* mass, double* velocity,
                        const double* acceleration, float* limitEnergy, std::int32_t* limitFlag, double vMax,
                        double velocityStep, std::uint32_t n, gpu::rt::Stream stream);
void kernelNodeCoordMergedFailed(const std::int32_t* list, std::int32_t* tieState, const std::int32_t* freeFlags,
                                 const std::int32_t* tieOffsets, const std::int32_t* masters, std::uint32_t count,
                                 gpu::rt::Stream stream);
void kernelNodeCoordMerged(const std::int32_t* list, const std::int32_t* tieState, const std::int32_t* freeFlags,
                           const std::int32_t* linkOffsets, const std::int32_t* partners, const double* linkWeights,
                           const std::int32_t* tieOffsets, const std::int32_t* masters, const double* tieWeights,
                           double* coords, double* velocity, double dt, std::uint32_t count, gpu::rt::Stream stream);
void kernelNodeCoordNonMerged(const std::int32_t* list, const std::int32_t* rigid, const std::int32_t* freeFlags,
                              const std::int32_t* linkOffsets, const std::int32_t* partners,
                              const double* linkWeights, double* coords, const double* velocity, double dt,
                              std::uint32_t count, gpu::rt::Stream stream);
void kernelNodePetrify(const std::int32_t* list, double* coords, const double* petrifiedCoords, std::uint32_t n,
                       gpu::rt::Stream stream);
void kernelNodeSymmetryWall(const std::int32_t* planeCodes, const std::int32_t* rigid, double* velocity,
                            double* coords, const double* oldCoords, const double* planePoints,
                            const double* planeNormals, int plane, std::uint32_t n, gpu::rt::Stream stream);
void kernelNodeExternalWork(const double* coords, const double* oldCoords, const double* external,
                            const double* damping, double* speed, float* externalWork, float* dampingWork, double dt,
                            int dampingOn, std::uint32_t n, gpu::rt::Stream stream);

// The old coordinates, kernelNodeVelocity (when velocityOn), the coordinate
// update of the linked levels and kernelNodeExternalWork (when workOn) of a
// model whose nodes each follow only themselves, with no ties, petrified
// nodes or symmetry walls, in one pass with their bits. The new coordinates
// go to coords and, when it is given, to coordsCopy.
void kernelNodeOwnLinks(const std::int32_t* codes, const std::int32_t* rigid, const std::int32_t* freeFlags,
                        const double* mass, double* velocity, const double* acceleration, float* limitEnergy,
                        std::int32_t* limitFlag, double vMax, double velocityStep, int velocityOn,
                        const double* weights, const std::int32_t* position, std::int32_t first, std::int32_t last,
                        double* coords, double* oldCoords, double* coordsCopy, const double* external,
                        const double* damping, double* speed, float* externalWork, float* dampingWork, double dt,
                        int workOn, int dampingOn, std::uint32_t n, gpu::rt::Stream stream);

}  // namespace node_coord

namespace spmv {

// y = A x for a node-to-node matrix applied to three components per node
// (dofCount = 3 x rows): warp-per-row when the grid fits, else
// thread-per-row.
void kernelSparseMatrixVectorMultCSR(const float* values, const std::int32_t* rowStart, const std::int32_t* columns,
                                     const double* x, double* y, std::int64_t maxGridSize, std::uint32_t dofCount);

}  // namespace spmv
