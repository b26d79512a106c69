#pragma once

#include <cstdint>

#include "gpu/runtime.h"
#include "gpu/sort_reduce.h"

// Kernels of the GPU contact search: polygon geometry and grouping, the
// spatial hash of polygon boxes with its cell tables, the broad collision
// test of contact points against polygons, and a uniform-grid hash of points
// with a value filter. One thread per item; every output slot has one writer,
// so results do not depend on how the blocks are scheduled.

namespace contact {

// Grid of one hash search, copied into the constant record before a hash.
struct ContactParams {
  float originX, originY, originZ;
  float endX, endY, endZ;
  float cellX, cellY, cellZ;
  float extentX, extentY, extentZ;
  std::uint32_t nx, ny, nz;
  std::int32_t rx, ry, rz;
  float timeStep;
  float time;
};
static_assert(sizeof(ContactParams) == 80, "twenty 4-byte fields");

inline constexpr int kMaxWidths = 1000;

void kernelContactPolygonNormalArea(const std::int32_t* activity, const std::int32_t* list, const double* coords,
                                    gpu::Float4* normal, float* height, std::uint32_t n, gpu::rt::Stream stream);
void kernelContactConvertCoordToFloat(const double* coords, gpu::Float4* out, std::uint32_t n,
                                      gpu::rt::Stream stream);
// curvature: two floats (outward, inward bulge) per polygon.
void kernelContactPolygonBoundingBox(std::int32_t* activity, const float* penetration, const float* thickness,
                                     const std::int32_t* list, const gpu::Float4* coords, gpu::Float4* box,
                                     float maxThickness, float defaultWidth, float halfBudget, float* size,
                                     float* width, const float* curvature, std::uint32_t n, gpu::rt::Stream stream);
void kernelSetBoxSizeOrder(const float* sizes, std::uint32_t* index, std::uint32_t* key, const float* widths,
                           std::int32_t groups, std::uint32_t n);
void kernelSetBoxSizeOrderEven(const float* sizes, std::uint32_t* index, std::uint32_t* key, float binWidth,
                               std::int32_t bins, std::uint32_t n);
void kernelGetWidth(float* width, const std::uint32_t* sortedKeys, const std::int32_t* boundary, float binWidth,
                    std::int32_t groups);
void kernelFindStartEnd(std::int32_t* start, std::int32_t* end, const std::uint32_t* sortedKeys, std::uint32_t n,
                        std::int32_t bins);
void kernelCalcNumPerCell(std::int32_t* count, const std::int32_t* start, const std::int32_t* end,
                          std::int32_t bins, gpu::rt::Stream stream);
void kernelSetCorrectIndex(std::uint32_t* indices, const std::uint32_t* lookup, std::uint32_t n,
                           gpu::rt::Stream stream);
// Face lists hold nodes counted from 0; face types 0 to 5 (3, 4, 6, 9, 10,
// 16 nodes). curvature: two floats per face.
void kernelContactFaceCurvature(const gpu::Float4* coords, const std::int32_t* faceNodes,
                                const std::int32_t* faceStart, const std::int32_t* orientation,
                                const std::int32_t* faceType, float* curvature, std::uint32_t faces,
                                gpu::rt::Stream stream);
void kernelContactPolygonCurvature(const std::int32_t* polygonFace, const gpu::Float4* normal,
                                   const std::int32_t* faceType, const float* faceCurvature, float* curvature,
                                   std::uint32_t n, gpu::rt::Stream stream);

// The grid of the last broad search, which the fine search of every step
// until the next one reads (a run continued from a dump sets it again).
void kernelContactSetGrid(const ContactParams* params, gpu::rt::Stream stream);
void kernelContactCalculateHash(std::uint32_t* key, std::uint32_t* index, const gpu::Float4* boxes,
                                const std::int32_t* activity, const ContactParams* params, std::uint32_t n,
                                gpu::rt::Stream stream);
void kernelContactReorderDataAndFindCellStart(std::int32_t* start, std::int32_t* end, const std::uint32_t* sortedKeys,
                                              const std::uint32_t* sortedIndex, gpu::Float4* boxOut,
                                              std::int32_t* activityOut, const gpu::Float4* boxIn,
                                              const std::int32_t* activityIn, std::uint32_t n, std::uint32_t cells);
void kernelContactFindCellStart(std::int32_t* start, std::int32_t* end, const std::uint32_t* sortedKeys,
                                std::uint32_t n, std::uint32_t cells, gpu::rt::Stream stream);

// Broad test of contact points against the polygons hashed into the cells of
// the current `cparams` grid. Candidate k of point t is entry k x points + t
// of `candidates`; `counts` holds the number found so far per point.
struct CollisionArgs {
  std::int32_t* candidates;
  std::int32_t* counts;
  const std::int32_t* pointPolygon;
  const std::int32_t* activity;
  const std::int32_t* exclusion;
  const std::int32_t* element;  // two words per polygon
  const std::int32_t* list;     // four words per polygon
  const float* penetration;
  const float* pointThickness;
  const float* polygonThickness;
  const float* curvature;  // two per polygon
  const gpu::Float4* normal;
  const gpu::Float4* box;
  const gpu::Float4* nodes;
  const gpu::Float4* points;
  const std::uint32_t* cellPolygon;
  const std::int32_t* cellStart;
  const std::int32_t* cellEnd;
  std::uint32_t points_count;
  std::int32_t slots;
  float radius;
  float diameterSquared;
  // Largest box reach of the hashed polygons (kernelContactGroupReach); with
  // it the walk passes over cells that lie beyond it from the point and reads
  // the cells of a row as one run of the table (the cell tables are those of
  // keys sorted by cell). Null: every cell around the point is read, one by
  // one. Both give the same candidates.
  const float* reach = nullptr;
  // Per point, 1 on a shell's free edge (it meets polygons at any angle);
  // may be null (no such point).
  const std::int32_t* pointEdge = nullptr;
  // Face nodes of the polygons (node list, start of a polygon's face in it,
  // face type 0 to 5): a polygon of a shell never pairs with a point of a
  // face it shares a corner node with, nor a shell's point with such a
  // polygon. Null: no such test.
  const std::int32_t* faceNodeList = nullptr;
  const std::int32_t* polygonFaceStart = nullptr;
  const std::int32_t* faceType = nullptr;
  // With `reach`: the extent of the hashed boxes' centres
  // (kernelContactGroupReach); a point farther than the reach from it on an
  // axis walks no cell. Null: every point walks.
  const float* extent = nullptr;
  // With `reach`: the exclusion group all the hashed polygons are in, 0 for
  // none (kernelContactGroupReach); a point of that group walks no cell.
  const std::int32_t* common = nullptr;
};
void kernelContactCollision(const CollisionArgs& a, gpu::rt::Stream stream);
// Largest reach 1.01 x box radius + `radius` of the boxes of polygons that
// the hash places in a cell (activity & 3 == 1) into `reach[0]`, as the broad
// test forms it for one polygon; +infinity when a radius is not a number or
// infinite, 0 for no such polygon. One block.
// With `extent` (six floats) also the smallest and largest x, y, z of the
// hashed boxes' centres (-/+ infinity on every axis when a centre is not a
// number or infinite; +/- infinity for no such box).
// With `exclusion` (per polygon), `polygon` (the polygon number of each box)
// and `common` (one word): the exclusion group every hashed polygon is in,
// 0 when they are not all in one non-zero group.
void kernelContactGroupReach(const gpu::Float4* boxes, const std::int32_t* activity, std::uint32_t n, float radius,
                             float* reach, gpu::rt::Stream stream, float* extent = nullptr,
                             const std::int32_t* exclusion = nullptr, const std::uint32_t* polygon = nullptr,
                             std::int32_t* common = nullptr);

// Locates each contact point on its candidate faces. Results: up to three
// penetrating candidates by increasing gap, then at most one that does not
// penetrate; slot k of point t is entry k x points + t of `resultPolygon`
// (polygon + 1, 0 = empty) and `resultGauss` (u, v, gap, edge distance).
struct FineSearchArgs {
  const std::int32_t* candidates;
  const std::int32_t* counts;
  const std::int32_t* pointPolygon;
  float tolerance;
  const std::int32_t* faceNodeList;
  const std::int32_t* polygonFaceStart;
  const std::int32_t* list;     // four words per polygon
  const std::int32_t* element;  // two words per polygon
  const std::int32_t* faceType;  // per polygon, 0 to 5
  const float* height;
  const float* penetration;
  const float* pointThickness;
  const float* polygonThickness;
  const float* parloc;  // (u, v) of the three corners
  const gpu::Float4* normal;
  const gpu::Float4* nodes;
  const gpu::Float4* previousNodes;
  const gpu::Float4* points;
  const gpu::Float4* previousPoints;
  std::int32_t* resultPolygon;
  gpu::Float4* resultGauss;
  std::int32_t* resultCount;
  std::uint32_t points_count;
  // Faces of every type through one loop over their nodes, the form that
  // the linear faces' own loops replace; same results.
  bool shapeOfAnyType = false;
  // Per point, the polygon (1-based) it was last in contact with; may be null.
  const std::int32_t* lastMaster = nullptr;
};
inline constexpr int kResultSlots = 4;
inline constexpr int kMaxFineCandidates = 45;
// Chooses the local list size from the largest candidate count; launches
// nothing when that count is outside 1 to 45 (fineSearchRuns is false).
void kernelContactFineSearch(const FineSearchArgs& a, std::int32_t largestCount, gpu::rt::Stream stream);
inline bool fineSearchRuns(std::int32_t largestCount) {
  return largestCount >= 1 && largestCount <= kMaxFineCandidates;
}

// Positions of the listed points (`order`, each with the start of its face in
// `faceNodes`) on faces of one type 1 to 6 from their parametric (r, s):
// single precision into `pos`, double into `posDouble` (three per point).
void kernelContactPoint(const std::int32_t* order, const std::uint32_t* faceStart, const float* parloc,
                        const std::int32_t* faceNodes, const double* coords, gpu::Float4* pos, double* posDouble,
                        std::uint32_t n, std::int32_t faceType, gpu::rt::Stream stream);

// The work of kernelContactPolygonNormalArea, kernelContactConvertCoordToFloat
// (both from `polygonCoords`) and kernelContactPoint (of face type `faceType`
// 1 to 6, from `pointCoords`) in one launch, with the same values; another
// face type launches the first two alone.
struct StepGeometryArgs {
  const std::int32_t* activity;
  const std::int32_t* list;
  const double* polygonCoords;
  gpu::Float4* normal;
  float* height;
  std::uint32_t polygons;
  gpu::Float4* nodeFloat;
  std::uint32_t nodes;
  const std::int32_t* order;
  const std::uint32_t* faceStart;
  const float* parloc;
  const std::int32_t* faceNodes;
  const double* pointCoords;
  gpu::Float4* pos;
  double* posDouble;
  std::uint32_t points;
  std::int32_t faceType;
};
void kernelContactStepGeometry(const StepGeometryArgs& a, gpu::rt::Stream stream);

}  // namespace contact

namespace grid {

struct Vec3 {
  float x, y, z;
};
struct Cells3 {
  std::uint32_t x, y, z;
};
struct HashCriterion {
  const float* values;
  std::uint32_t mode;
  std::uint32_t stride;
  std::uint32_t offset;
  float threshold;
  std::uint32_t flagValue;
};

void kernelGridCalculateHash(std::uint32_t* key, std::uint32_t* index, const gpu::Float4* points,
                             const std::uint32_t* flags, Vec3 origin, Vec3 end, Vec3 cellSize, Cells3 cells,
                             HashCriterion criterion, std::uint32_t n, gpu::rt::Stream stream);
// Does not clear: the caller clears start and end first.
void kernelGridFindCellStart(std::int32_t* start, std::int32_t* end, const std::uint32_t* sortedKeys,
                             std::uint32_t n, std::uint32_t cells, gpu::rt::Stream stream);

}  // namespace grid
