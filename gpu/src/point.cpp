// The contact-point module: every contact point placed each step on its
// deformed element face from its parametric coordinates, with the points
// grouped by face type once so that each step launches one kernel per type.
#include <algorithm>

#include "contact_module_util.h"
#include "gpu/contact_kernels.h"
#include "gpu/contact_modules.h"
#include "gpu/kernel.h"

using namespace contact_module;

// Keeps the contact points ordered by face type on the device and recomputes their positions from
// the node coordinates. Set-up runs allocateMemory and then setDeviceMemoryInit, which needs a
// constructed Poly because calculatePointLists reads its host face tables. In a step,
// placeFirstTypeIn may hand one face type to the polygon geometry launch, and
// executeCalculatePoints launches the remaining types; placedAhead carries that choice from one to
// the other. The entries of params hold offsets into pointOrder and pointFaceStart, so the three
// have to be rebuilt together.
Point::Point(const ContactInitParam& p, int, int, bool, const std::string& moduleName) : init(p), name(moduleName) {
  numPolygons = std::max(p.polygonCount, 0);
  numFaces = std::max(p.faceCount, 0);
  numPoints = std::max(p.penetrationLength, 0);
  hostPositions = gpu::kHostBackEnd;
}

Point::~Point() = default;

// One list of requests serves two uses: with real false it runs in prediction mode, which lets
// getAllocatedSize ask for the total, and with real true it sets up the arrays. A new array
// belongs in this list to be counted, and needs its dfree in releaseMemory.
void Point::allocateDeviceMemory(bool real) {
  if (!real) gpu_api::setPredictionMode(true);
  const auto n = static_cast<std::uint64_t>(numPoints);
  pointOrder = dalloc<std::int32_t>(n, __FILE__, __LINE__);
  pointPolygon = dalloc<std::int32_t>(n, __FILE__, __LINE__);
  pointFaceStart = dalloc<std::uint32_t>(n, __FILE__, __LINE__);
  pointParloc = dalloc<float>(2 * n, __FILE__, __LINE__);
  pointPos = dalloc<gpu::Float4>(n, __FILE__, __LINE__);
  pointPosPrev = dalloc<gpu::Float4>(n, __FILE__, __LINE__);
  pointCoordDevice = dalloc<double>(3 * n, __FILE__, __LINE__);
  pointThickness = dalloc<float>(n, __FILE__, __LINE__);
  pointEdge = dalloc<std::int32_t>(n, __FILE__, __LINE__);
  if (!real) gpu_api::setPredictionMode(false);
}

std::uint64_t Point::getAllocatedSize() {
  allocateDeviceMemory(false);
  return gpu_api::getUsedMemoryModule(__FILE__);
}

void Point::allocateMemory() { allocateDeviceMemory(true); }

void Point::setDeviceMemoryInit(Poly* polygonModule, const double* deviceNodeCoords) {
  // Must be set before calculatePointLists runs: without a polygon module every face type counts
  // as unknown and no launch is built.
  polygons = polygonModule;
  nodeCoords = deviceNodeCoords;
  const auto n = static_cast<std::uint64_t>(numPoints);
  zero(pointPos, n, nullptr);
  zero(pointPosPrev, n, nullptr);
  zero(pointCoordDevice, 3 * n, nullptr);
  std::vector<float> thick(n, 0.0f);
  std::vector<std::int32_t> edge(n, 0);
  for (std::uint64_t q = 0; q < n; ++q) {
    // A negative second entry of the point's pair in csup_p2e sets the flag, and a flagged point
    // keeps thickness 0. Pairs {7, 3} and {7, -2} give flags 0 and 1, and the second point's
    // csup_pthick value is ignored.
    edge[q] = init.csup_p2e != nullptr && init.csup_p2e[2 * q + 1] < 0 ? 1 : 0;
    if (init.csup_pthick != nullptr && edge[q] == 0) thick[q] = init.csup_pthick[q];
  }
  __copyArrayHtoD(n, sizeof(float), thick.data(), pointThickness, __FILE__, __LINE__);
  __copyArrayHtoD(n, sizeof(std::int32_t), edge.data(), pointEdge, __FILE__, __LINE__);
  calculatePointLists();
  waitDevice();
}

void Point::calculatePointLists() {
  const auto n = static_cast<std::size_t>(numPoints);
  std::vector<float> parloc(2 * n, 0.0f);
  // Three values per point come in and two are kept: point 2 reads entries 6 and 7 and fills 4 and
  // 5. The array stays in original point order, so kernels receive it without an offset, unlike
  // pointOrder and pointFaceStart.
  for (std::size_t q = 0; q < n && init.csup_xi; ++q) {
    parloc[2 * q] = static_cast<float>(init.csup_xi[3 * q]);
    parloc[2 * q + 1] = static_cast<float>(init.csup_xi[3 * q + 1]);
  }
  __copyArrayHtoD(2 * n, sizeof(float), parloc.data(), pointParloc, __FILE__, __LINE__);
  // Polygon of every point; points of each face type in polygon order.
  std::vector<std::int32_t> polygonOf(n, 0);
  std::vector<std::vector<std::int32_t>> byType(6);
  std::vector<std::vector<std::uint32_t>> startByType(6);
  std::vector<std::int32_t> polygonsByType(6, 0);
  std::vector<bool> placed(n, false);
  for (std::int32_t p = 0; p < numPolygons && init.csup_ptr_pene; ++p) {
    const std::int32_t f = init.csup_face ? init.csup_face[p] - 1 : -1;
    const bool known = f >= 0 && f < numFaces && polygons != nullptr;
    const std::int32_t type = known ? polygons->faceTypeHost[static_cast<std::size_t>(f)] : -1;
    const std::uint32_t start = known ? static_cast<std::uint32_t>(polygons->faceStartHost[static_cast<std::size_t>(f)]) : 0;
    if (type >= 0 && type < 6) ++polygonsByType[static_cast<std::size_t>(type)];
    // csup_ptr_pene counts from 1 and needs one entry more than there are polygons. With {1, 4,
    // 6}, polygon 0 owns points 0 to 2 and polygon 1 owns points 3 and 4.
    for (std::int32_t q = init.csup_ptr_pene[p] - 1; q < init.csup_ptr_pene[p + 1] - 1 && q < numPoints; ++q) {
      polygonOf[static_cast<std::size_t>(q)] = p;
      if (type < 0 || type >= 6) continue;
      placed[static_cast<std::size_t>(q)] = true;
      byType[static_cast<std::size_t>(type)].push_back(q);
      startByType[static_cast<std::size_t>(type)].push_back(start);
    }
  }
  // A point of no known face type is placed by no launch: its device
  // position stays as set up, and its copy is what the host reads.
  everyPointPlaced = std::all_of(placed.begin(), placed.end(), [](bool b) { return b; });
  __copyArrayHtoD(n, sizeof(std::int32_t), polygonOf.data(), pointPolygon, __FILE__, __LINE__);
  params.clear();
  std::uint32_t offset = 0, firstPolygon = 0;
  for (std::uint32_t k = 0; k < 6; ++k) {
    const auto count = static_cast<std::uint32_t>(byType[k].size());
    if (polygonsByType[k] == 0) continue;
    // Types are stored from 1 here. Two polygons of type index 0 with 6 points and one of index 2
    // with 3 points give {1, 0, 0, 2, 6} and {3, 2, 6, 1, 3}. A type with polygons but no points
    // still gets an entry, and the launches skip it.
    params.push_back(ContactFaceParam{k + 1, firstPolygon, offset, static_cast<std::uint32_t>(polygonsByType[k]), count});
    if (count) {
      __copyArrayHtoD(count, sizeof(std::int32_t), byType[k].data(), pointOrder + offset, __FILE__, __LINE__);
      __copyArrayHtoD(count, sizeof(std::uint32_t), startByType[k].data(), pointFaceStart + offset, __FILE__, __LINE__);
    }
    offset += count;
    firstPolygon += static_cast<std::uint32_t>(polygonsByType[k]);
  }
}

void Point::pinHostPoints(const ContactPreParam& p) {
  if (pinned) return;
  const auto n = static_cast<std::uint64_t>(numPoints);
  if (p.pointCoord) __pageLockMemory(p.pointCoord, 3 * n, sizeof(double), __FILE__, __LINE__);
  if (p.pointCoordPrev) __pageLockMemory(p.pointCoordPrev, 3 * n, sizeof(double), __FILE__, __LINE__);
  pinned = true;
}

// Chooses where the kernels write the double positions: straight into the host array, or into the
// device array. Both callers in a step must get the same answer, so firstCall may change only
// after the last launch.
double* Point::positionTarget(const ContactPreParam& p) {
  // The first step copies the device array into the previous positions too.
  coordsOnHost = hostPositions && everyPointPlaced && !firstCall && p.pointCoord != nullptr;
  return coordsOnHost ? p.pointCoord : pointCoordDevice;
}

// Fills the point half of the geometry arguments with the first type that has points. On true,
// pinning and the buffer swap are already done for this step, and executeCalculatePoints must
// follow to place the other types. On false the arguments are left untouched.
bool Point::placeFirstTypeIn(const ContactPreParam& p, contact::StepGeometryArgs& geometry) {
  placedAhead = -1;
  for (std::size_t k = 0; k < params.size(); ++k) {
    const ContactFaceParam& f = params[k];
    if (f.numTypePoints == 0) continue;
    pinHostPoints(p);
    swapPointers();
    geometry.order = pointOrder + f.pointOffset;
    geometry.faceStart = pointFaceStart + f.pointOffset;
    geometry.parloc = pointParloc;
    geometry.faceNodes = polygons->faceNodeList;
    geometry.pointCoords = nodeCoords;
    geometry.pos = pointPos;
    geometry.posDouble = positionTarget(p);
    geometry.points = f.numTypePoints;
    geometry.faceType = static_cast<std::int32_t>(f.faceType);
    placedAhead = static_cast<std::int32_t>(k);
    return true;
  }
  return false;
}

void Point::executeCalculatePoints(const ContactPreParam& p, gpu::rt::Stream stream, gpu::rt::Event event) {
  const auto n = static_cast<std::uint64_t>(numPoints);
  const std::int32_t placed = placedAhead;
  // Cleared at once, so that a later step which places nothing ahead does not skip a type by
  // mistake.
  placedAhead = -1;
  // A second swap in the same step would exchange the current and previous positions again, so it
  // is done here only when placeFirstTypeIn has not done it.
  if (placed < 0) {
    pinHostPoints(p);
    swapPointers();
  }
  double* const target = positionTarget(p);
  for (std::size_t k = 0; k < params.size(); ++k) {
    const ContactFaceParam& f = params[k];
    if (f.numTypePoints == 0 || static_cast<std::int32_t>(k) == placed) continue;
    contact::kernelContactPoint(pointOrder + f.pointOffset, pointFaceStart + f.pointOffset, pointParloc,
                                polygons->faceNodeList, nodeCoords, pointPos, target, f.numTypePoints,
                                static_cast<std::int32_t>(f.faceType), stream);
  }
  // Marks the end of the position launches on this stream. The first-step copies below are queued
  // after it and are not covered by the event.
  GPU_CHECK(gpu::rt::eventRecord(event, stream));
  // On a resumed run the previous positions come from the host, so pointCoordPrev is read here and
  // not overwritten as in a fresh start.
  if (firstCall && resumeFromHost && p.pointCoordPrev) {
    std::vector<gpu::Float4> previous(n);
    for (std::uint64_t q = 0; q < n; ++q)
      previous[q] = gpu::Float4{static_cast<float>(p.pointCoordPrev[3 * q]), static_cast<float>(p.pointCoordPrev[3 * q + 1]),
                                static_cast<float>(p.pointCoordPrev[3 * q + 2]), 0.0f};
    __copyArrayHtoDAsync(n, sizeof(gpu::Float4), previous.data(), pointPosPrev, stream, __FILE__, __LINE__);
    // The staging vector is local and the copy asynchronous, so the stream has to finish before
    // the vector is destroyed.
    GPU_CHECK(gpu::rt::streamSynchronize(stream));
    firstCall = false;
  } else if (firstCall) {
    // A fresh start has no earlier step: the previous positions are set equal to the current ones,
    // on the device and on the host, so the first displacement is zero.
    __copyArrayDtoDAsync(n, sizeof(gpu::Float4), pointPos, pointPosPrev, stream, __FILE__, __LINE__);
    download(p.pointCoordPrev, pointCoordDevice, 3 * n, stream);
    firstCall = false;
  }
}

void Point::releaseMemory() {
  dfree(pointOrder, __FILE__);
  dfree(pointPolygon, __FILE__);
  dfree(pointFaceStart, __FILE__);
  dfree(pointParloc, __FILE__);
  dfree(pointPos, __FILE__);
  dfree(pointPosPrev, __FILE__);
  dfree(pointCoordDevice, __FILE__);
  dfree(pointThickness, __FILE__);
  dfree(pointEdge, __FILE__);
}
