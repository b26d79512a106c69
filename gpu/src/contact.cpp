// The contact module: candidate lists of the contact points from a hash grid
// per polygon group when the travel budget is used up, then every step the
// fine search to at most four ranked results per point, copied into the
// solver's result arrays.
#include <algorithm>
#include "solver/report/result_file.h"
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iomanip>

#include "contact_module_util.h"
#include "gpu/contact_kernels.h"
#include "gpu/contact_modules.h"
#include "gpu/gpu_error.h"

using namespace contact_module;

namespace {

// Keeps the trailing slash: "out/run/contact" gives "out/run/". A name without a slash gives an
// empty string, so the files land in the working directory.
std::string directoryOf(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

const std::string kRule(50, '-');

}  // namespace

Contact::Contact(const ContactInitParam& p, int debugOptions, int modelVersion, bool report,
                 const std::string& moduleName)
    : points(p, debugOptions, modelVersion, report, moduleName),
      setupTimer(moduleName),
      sortTimer(moduleName),
      broadTimer(moduleName),
      fineTimer(moduleName),
      asciiTimer(moduleName),
      hostResetTimer(moduleName),
      syncTimer(moduleName),
      name(moduleName),
      init(p) {
  numPolygons = std::max(p.polygonCount, 0);
  // Upper bound for the search grid, ten cells per polygon; constructContactParams coarsens any
  // grid that exceeds it.
  maxCells = 10 * numPolygons;
  numNodes = std::max(p.nodeCount, 0);
  numFaces = std::max(p.faceCount, 0);
  numPoints = static_cast<std::uint64_t>(std::max(p.penetrationLength, 0));
  // Every point gets at least one candidate slot. With 1000 points and 50 slots the list holds
  // 50000 entries.
  multiple = std::max(p.global524, 1);
  candidateCapacity = numPoints * static_cast<std::uint64_t>(multiple);
  // Four ranked results per point is a fixed limit, which the clamps in the restore methods
  // repeat.
  resultCapacity = numPoints * 4;
  // Debug flag 8 starts both log files afresh; later output is appended to them.
  if (debug_flags::getFlag(8)) {
    asciiTimer.startTimer(0);
    collisionLogPath = directoryOf(name) + "contact_max_colls.txt";
    infoPath = directoryOf(name) + "contact_gpu_info.txt";
    korvane::ResultStream(collisionLogPath) << "broad\tfine\tforce\trsearch\tfac\ttol\tpene\n";
    char head[200];
    std::snprintf(head, sizeof head, " Points:   %zu\n Polygons: %d\n Multiple: %d\n\n",
                  static_cast<std::size_t>(numPoints), numPolygons, multiple);
    korvane::ResultStream(infoPath) << kRule << "\n Contact information\n" << kRule << "\n" << head;
    asciiTimer.stopTimer(0);
  }
}

// Writes only the closing statistics. Device memory is not freed here but in releaseMemory.
Contact::~Contact() {
  if (!debug_flags::getFlag(8) || infoPath.empty()) return;
  char text[400];
  // Broad searches per hundred fine ones: 25 in 200 steps print as 12.50. Without a fine search
  // the share is 0, not a division by zero.
  const double share = numFineSearches ? 100.0 * numBroadSearches / numFineSearches : 0.0;
  std::snprintf(text, sizeof text,
                "%s\n\n Maximum collisions: %7zu (%zu)\n Num broad searches: %7d (%.2f)\n Num fine searches:  %7d\n",
                kRule.c_str(), static_cast<std::size_t>(maxFineCount), static_cast<std::size_t>(maxBroadCount),
                numBroadSearches, share, numFineSearches);
  appendDebug(infoPath, text);
}

void Contact::appendDebug(const std::string& path, const std::string& text) const {
  korvane::ResultStream(path, std::ios::app) << text;
}

void Contact::allocateHostMemory() {
  createStreams(streams, events);
  // Pinned host memory, written by the host for each polygon group before the kernels of that
  // group receive the pointer.
  params = static_cast<contact::ContactParams*>(__allocHostPinned(1, sizeof(contact::ContactParams), __FILE__, __LINE__));
}

// With real false the same list runs in prediction mode, so that getAllocatedSize counts exactly
// what allocateMemory requests. Both assign the member pointers, so the prediction has to come
// first.
void Contact::allocateDeviceMemory(bool real) {
  if (!real) gpu_api::setPredictionMode(true);
  candidateCount = dalloc<std::int32_t>(numPoints, __FILE__, __LINE__);
  pairCount = dalloc<std::int32_t>(numPoints, __FILE__, __LINE__);
  candidateList = dalloc<std::int32_t>(candidateCapacity, __FILE__, __LINE__);
  collisionResult = dalloc<std::int32_t>(resultCapacity, __FILE__, __LINE__);
  gaussResult = dalloc<gpu::Float4>(resultCapacity, __FILE__, __LINE__);
  // The kernels take this as one value followed by six more, which are passed on as groupReach +
  // 1.
  groupReach = dalloc<float>(7, __FILE__, __LINE__);
  groupCommon = dalloc<std::int32_t>(1, __FILE__, __LINE__);
  lastMaster = dalloc<std::int32_t>(numPoints, __FILE__, __LINE__);
  sortIndex = dalloc<std::uint32_t>(static_cast<std::uint64_t>(numPolygons), __FILE__, __LINE__);
  sortKey = dalloc<std::uint32_t>(static_cast<std::uint64_t>(numPolygons), __FILE__, __LINE__);
  // Scratch for the sorts and reductions, sized for the longer of the two kinds of array they run
  // over, polygons or points.
  __preAllocThrust(2 * std::max<std::uint64_t>(static_cast<std::uint64_t>(numPolygons), numPoints), 4, allocator,
                   __FILE__, __LINE__);
  if (!real) gpu_api::setPredictionMode(false);
}

std::uint64_t Contact::getAllocatedSize() {
  allocateDeviceMemory(false);
  return gpu_api::getUsedMemoryModule(__FILE__) + points.getAllocatedSize();
}

void Contact::allocateMemory() {
  allocateHostMemory();
  allocateDeviceMemory(true);
  points.allocateMemory();
}

// Brings every array to the state of no candidates and no results. resultsEmpty records that, so
// the first step without a fine search need not clear them again.
void Contact::setDeviceMemoryInit(Poly* polygonModule, const double* deviceNodeCoords) {
  polygons = polygonModule;
  zero(candidateList, candidateCapacity, nullptr);
  zero(collisionResult, resultCapacity, nullptr);
  zero(gaussResult, resultCapacity, nullptr);
  zero(candidateCount, numPoints, nullptr);
  zero(pairCount, numPoints, nullptr);
  zero(lastMaster, numPoints, nullptr);
  zero(sortIndex, static_cast<std::uint64_t>(numPolygons), nullptr);
  zero(sortKey, static_cast<std::uint64_t>(numPolygons), nullptr);
  resultsEmpty = true;
  waitDevice();
  points.setDeviceMemoryInit(polygonModule, deviceNodeCoords);
}

// Returns before the copy is done; the destination is complete only after the stream has been
// waited for, at the latest in synchronize.
void Contact::runTransfer(const MemTransfer& t, gpu::rt::Stream s) {
  __copyArrayDtoHAsync(t.count, t.bytes, t.source, t.destination, s, __FILE__, __LINE__);
}

// First part of a step: computes the contact points and arranges the copies of coordinates,
// normals and heights to the host.
void Contact::executeContactPre(const ContactPreParam& p) {
  GPU_CHECK(gpu::rt::setDevice(plan.device));
  setupTimer.startTimer(2);
  points.executeCalculatePoints(p, streams[1], events[1]);
  // executeContactList makes its fine search wait for this event, so the search cannot read
  // positions that are still being computed.
  GPU_CHECK(gpu::rt::eventRecord(events[1], streams[1]));
  // Change in percent for the debug log: 110 after 100 gives 10. A stored velocity of 0 leaves the
  // previous value in place.
  if (polygons->maxVelocity != 0.0f)
    velocityChange = (static_cast<float>(p.maxVelocity) / polygons->maxVelocity - 1.0f) * 100.0f;
  const auto n = static_cast<std::uint64_t>(numPolygons);
  // Positions the launch placed in the host's array need no copy.
  const bool coords = !points.positionsOnHost();
  // When a broad search is due, the copies are only noted down and started later, while the host
  // would otherwise wait for search kernels. Without one they start at once.
  if (polygons->searchDue) {
    for (std::uint64_t k = 0; k < 3 && coords; ++k)
      pendingTransfers.push_back(
          MemTransfer{numPoints, 8, points.pointCoordDevice + k * numPoints, p.pointCoord + k * numPoints});
    // A normal is four floats, hence 4 * n elements of 4 bytes.
    pendingTransfers.push_back(MemTransfer{4 * n, 4, polygons->polygonNormal, p.csup_norm});
    pendingTransfers.push_back(MemTransfer{n, 4, polygons->polygonHeight, p.csup_slide});
  } else {
    download(p.csup_slide, polygons->polygonHeight, n, streams[0]);
    download(p.csup_norm, reinterpret_cast<const float*>(polygons->polygonNormal), 4 * n, streams[0]);
    if (coords) download(p.pointCoord, points.pointCoordDevice, 3 * numPoints, streams[1]);
  }
  setupTimer.stopTimer(2);
}

// Clears the host's force and distance arrays before contact adds to them. Only the slots in use
// are cleared, so the caller must pass a count that covers everything written last time.
void Contact::executeContactReset(const ContactPreParam& p, std::uint64_t slotsInUse) {
  hostResetTimer.startTimer(0);
  if (p.csup_force) std::fill(p.csup_force, p.csup_force + 3 * static_cast<std::uint64_t>(numNodes), 0.0f);
  if (p.csup_gpu_dist) std::fill(p.csup_gpu_dist, p.csup_gpu_dist + numPoints * slotsInUse, 0.0f);
  hostResetTimer.stopTimer(0);
}

// Lays a grid over the padded box of one polygon group. Cells are about one polygon width across,
// but the total is limited to maxCells. With extents 10, 4 and 0.5 and a width of 1 the counts are
// 10, 4 and 1.
void Contact::constructContactParams(const float* x, const float* y, const float* z, float pad, float width,
                                     double timeStep, double time, std::int32_t count, std::int32_t group,
                                     contact::ContactParams& out) {
  const float lo[3] = {x[0] - pad, y[0] - pad, z[0] - pad};
  const float hi[3] = {x[1] + pad, y[1] + pad, z[1] + pad};
  float extent[3];
  std::uint32_t cells[3], split[3];
  for (int a = 0; a < 3; ++a) {
    extent[a] = hi[a] - lo[a];
    const float q = width > 0.0f ? extent[a] / width : 0.0f;
    // The limit of 4e9 keeps the cast within 32 bits. A quotient below 1 or not a number fails the
    // comparison and gives 0, which is raised to one cell below.
    const auto c = q >= 1.0f ? static_cast<std::uint32_t>(std::min(q, 4.0e9f)) : 0u;
    // Taken from the width alone, before the total is limited, so it stays 1 on an axis that the
    // limit later reduces to one cell.
    split[a] = c > 1 ? 1u : 0u;
    cells[a] = std::max(c, 1u);
  }
  // Formed in double, because three 32-bit counts can overflow as integers.
  const auto product = [&] {
    return static_cast<double>(cells[0]) * static_cast<double>(cells[1]) * static_cast<double>(cells[2]);
  };
  if (static_cast<double>(maxCells) < product()) {
    // Edge of a cube that would fill the box with maxCells cells. For a box of 10 by 10 by 10 and
    // 1000 cells this is 1, so about 10 cells per axis.
    const float L = std::pow(extent[0] * extent[1] * extent[2] / static_cast<float>(maxCells), 0.33333334f);
    for (int a = 0; a < 3; ++a) {
      const float q = L > 0.0f ? extent[a] / L : 0.0f;
      cells[a] = std::max(q >= 1.0f ? static_cast<std::uint32_t>(std::min(q, 4.0e9f)) : 0u, 1u);
    }
    // Needed because a thin axis is raised to one cell, which can push the total over the limit
    // again. The longest axis is shortened until it fits.
    while (product() > static_cast<double>(maxCells)) {
      const std::uint32_t m = std::max({cells[0], cells[1], cells[2]});
      // All axes are at one cell and cannot shrink further; without this exit a limit of 0 would
      // loop forever.
      if (m <= 1) break;
      // An axis far beyond the room the other two leave (the points spread
      // along one axis only, a node thrown at 1e19 m/s) is cut to that room
      // at once: one cell at a time took billions of passes.
      bool cut = false;
      for (auto& c : cells)
        if (c == m) {
          // Counts (5000, 2, 1) with a limit of 1000 leave room for 1000 / 2 = 500, so 5000
          // becomes 500 in one go and the loop ends.
          const double room = std::floor(static_cast<double>(maxCells) / (product() / static_cast<double>(c)));
          // Within 64 cells of the room, the axis is left to the single steps below.
          if (room + 64.0 < static_cast<double>(c)) {
            c = static_cast<std::uint32_t>(std::max(room, 1.0));
            cut = true;
          }
        }
      // The longest axis may be another one now, so the test starts again before anything is taken
      // off singly.
      if (cut) continue;
      for (auto& c : cells)
        if (c == m) --c;
    }
  }
  out.originX = lo[0], out.originY = lo[1], out.originZ = lo[2];
  out.endX = hi[0], out.endY = hi[1], out.endZ = hi[2];
  // Cell sizes follow from the final counts, so the cells fill the padded box exactly.
  out.cellX = extent[0] / static_cast<float>(cells[0]);
  out.cellY = extent[1] / static_cast<float>(cells[1]);
  out.cellZ = extent[2] / static_cast<float>(cells[2]);
  out.extentX = extent[0], out.extentY = extent[1], out.extentZ = extent[2];
  out.nx = cells[0], out.ny = cells[1], out.nz = cells[2];
  out.rx = static_cast<std::int32_t>(split[0]);
  out.ry = static_cast<std::int32_t>(split[1]);
  out.rz = static_cast<std::int32_t>(split[2]);
  out.timeStep = static_cast<float>(timeStep);
  out.time = static_cast<float>(time);
  if (debug_flags::getFlag(8)) {
    asciiTimer.startTimer(0);
    gridText << std::fixed << std::setprecision(5) << " " << std::setw(2) << group << " | grid_size: (" << extent[0]
             << ", " << extent[1] << ", " << extent[2] << ")\n    | cell size: (" << out.cellX << ", " << out.cellY
             << ", " << out.cellZ << ")\n    | boxes:     (" << cells[0] << ", " << cells[1] << ", " << cells[2]
             << ")\n    | bwidth:    " << width << "\n    | average:   "
             << static_cast<float>(count) / static_cast<float>(cells[0] * cells[2] * cells[1]) << "\n    | tasks:     "
             << count << "\n    | padding:   " << pad << "\n\n";
    asciiTimer.stopTimer(0);
  }
}

// Broad search for one polygon group: hash the polygons into cells, sort them by cell, note where
// each cell starts and ends, then collect candidates for every point. The order is fixed, as each
// kernel reads what the one before has written.
void Contact::collisionDetection(const ContactParam& p, const ContactCollisionParam& g) {
  // Half the travel budget on each side of the box, so candidates stay complete while points and
  // polygons move within that budget.
  const float pad = 0.5f * g.travelBudget;
  const float x[2] = {g.domainMinX, g.domainMaxX}, y[2] = {g.domainMinY, g.domainMaxY},
              z[2] = {g.domainMinZ, g.domainMaxZ};
  constructContactParams(x, y, z, pad, g.groupWidth, p.timeStep, p.time, g.count, g.group, *params);
  // Fits in 32 bits, because the grid was limited to maxCells.
  const std::uint32_t cells = params->nx * params->ny * params->nz;
  const auto count = static_cast<std::uint32_t>(g.count);
  sortTimer.startTimer(0);
  contact::kernelContactCalculateHash(polygons->hashKey, polygons->hashIndex, g.sortedBox, g.sortedActive, params,
                                      count, streams[0]);
  contact::kernelContactGroupReach(g.sortedBox, g.sortedActive, count, pad, groupReach, streams[0], groupReach + 1,
                                   polygons->polygonPart, g.sortedIndex, groupCommon);
  // The status is kept and the grid text logged before the check, so the log shows which grid was
  // in use even if the check ends the run.
  const gpu::rt::Status status = gpu::rt::streamSynchronize(streams[0]);
  if (status != gpu::rt::success && debug_flags::getFlag(8))
    appendDebug(infoPath, std::string(37, '-') + "\n" + gridText.str());
  __gpuErrorCheck(status, __FILE__, __LINE__);
  thrust_sort::kernelSortKeyUint(polygons->hashKey, polygons->hashIndex, count, allocator, streams[0]);
  // Cells and the outside key after them.
  contact::kernelContactFindCellStart(polygons->cellStart, polygons->cellEnd, polygons->hashKey, count, cells + 2,
                                      streams[0]);
  // Follows the sort: hashIndex still counts positions within the group, and sortedIndex
  // translates them into polygon numbers.
  contact::kernelSetCorrectIndex(polygons->hashIndex, g.sortedIndex, count, streams[0]);
  wait(streams[0]);
  sortTimer.stopTimer(0);
  broadTimer.startTimer(0);
  // All groups write into the same candidate list and counts, which calculateBroadSearch clears
  // once before the first group. The squared distance 4 * pad * pad equals the squared travel
  // budget: 0.2 gives a pad of 0.1 and a square of 0.04.
  contact::CollisionArgs a{candidateList,
                           candidateCount,
                           points.pointPolygon,
                           polygons->polygonActive,
                           polygons->polygonPart,
                           polygons->polygonElement,
                           polygons->polygonList,
                           polygons->polygonPenetration,
                           points.pointThickness,
                           polygons->polygonThickness,
                           polygons->polygonCurvature,
                           polygons->polygonNormal,
                           polygons->polygonBox,
                           polygons->nodeCoordCurrent,
                           points.pointPos,
                           polygons->hashIndex,
                           polygons->cellStart,
                           polygons->cellEnd,
                           static_cast<std::uint32_t>(numPoints),
                           multiple,
                           pad,
                           4.0f * pad * pad,
                           groupReach,
                           points.pointEdge,
                           polygons->faceNodeList,
                           polygons->polygonFaceStart,
                           polygons->polygonFaceType,
                           groupReach + 1,
                           groupCommon};
  contact::kernelContactCollision(a, streams[0]);
  broadTimer.stopTimer(0);
  // One waiting host copy is sent along with the search of each group. What is left after the last
  // group goes out in executeContactList.
  if (!pendingTransfers.empty()) {
    runTransfer(pendingTransfers.back(), streams[1]);
    waitDevice();
    pendingTransfers.pop_back();
  }
}

// Rebuilds the candidate lists for all size groups and returns the largest candidate count of any
// point. A result equal to multiple means that some list is full and may have lost candidates.
std::int32_t Contact::calculateBroadSearch(const ContactParam& p) {
  // Candidates are read only below each point's count. The result slots of
  // the last fine search are emptied only if this step's fine search does not
  // overwrite them (executeContactList).
  resultSlotsToEmpty = fineCount;
  zero(candidateCount, numPoints, streams[3]);
  waitDevice();
  const std::vector<ContactCollisionParam> groups =
      polygons->calculateNewGroups(p.csup_active, p.csup_gpu_nactive, p.node_coord, p.csup_conn, p.time, sortIndex,
                                   sortKey, numBroadSearches, 0, 0);
  GPU_CHECK(gpu::rt::setDevice(plan.device));
  for (const ContactCollisionParam& g : groups) {
    // A group of one polygon is searched too: points meet that polygon.
    if (g.count > 0) collisionDetection(p, g);
  }
  waitDevice();
  sortTimer.startTimer(2);
  // The reduction needs the final counts of all groups, hence the wait for the device before it.
  // Without points the result is 0.
  const std::int32_t largest = numPoints ? kernelReductionIntMax(candidateCount, numPoints, allocator, nullptr) : 0;
  sortTimer.stopTimer(2);
  ++numBroadSearches;
  return largest;
}

// Tunes how far the next lists reach ahead. With 50 slots, a fullest list of 40 or more lowers the
// factor by 2, 30 to 39 lowers it by 1 and 1 to 29 leaves it. If no point has a candidate, it
// rises by 2 up to its maximum.
void Contact::adjustVelocityFactor() {
  std::int32_t& vf = polygons->velocityFactor;
  const std::int32_t vmax = polygons->maxVelocityFactor;
  const double b = static_cast<double>(broadCount), m = static_cast<double>(multiple);
  if (broadCount == 0) {
    if (vf < vmax) vf = std::min(vf + 2, vmax);
    else vf = vf == 1 ? std::min(2, vmax) : vf;
  } else if (b >= 0.8 * m) {
    // A smaller factor applies to new lists only, so another search is asked for.
    vf -= 2;
    polygons->searchDue = true;
  } else if (b >= 0.6 * m) {
    vf -= 1;
    polygons->searchDue = true;
  }
  // The factor never drops below 1, as a factor of 0 would leave no travel budget.
  vf = std::clamp(vf, 1, vmax);
}

// The order of the seven words is shared with restoreSearchState, and the two have to change
// together.
void Contact::saveSearchState(double* words) {
  words[0] = polygons ? polygons->velocityFactor : 1;
  words[1] = polygons ? polygons->maxVelocity : 0.0f;
  words[2] = numBroadSearches;
  words[3] = static_cast<double>(broadCount);
  words[4] = static_cast<double>(fineCount);
  words[5] = static_cast<double>(copiedSlots);
  words[6] = resultsEmpty ? 1.0 : 0.0;
}

// Restores the counters but not the candidates, which these words do not contain. That is why a
// new search is marked as due.
void Contact::restoreSearchState(const double* words) {
  // Negative, huge or not-a-number words become 0, since casting them to an unsigned integer is
  // undefined.
  auto count = [](double w) { return w >= 0.0 && w < 4.0e18 ? static_cast<std::uint64_t>(w) : std::uint64_t{0}; };
  if (polygons) {
    polygons->velocityFactor = std::clamp(static_cast<std::int32_t>(words[0]), 1, polygons->maxVelocityFactor);
    polygons->maxVelocity = static_cast<float>(words[1]);
    polygons->searchDue = polygons->groupsDue[0] = true;
  }
  numBroadSearches = static_cast<std::int32_t>(std::clamp(words[2], 0.0, 2.0e9));
  // The limits match the slots that exist, so a bad word cannot lead to a copy beyond the arrays.
  broadCount = std::min(count(words[3]), static_cast<std::uint64_t>(multiple));
  fineCount = std::min(count(words[4]), std::uint64_t{4});
  copiedSlots = std::min(count(words[5]), std::uint64_t{4});
  resultsEmpty = words[6] != 0.0;
}

namespace {

// The search block: its head, the module's counters, the polygon module's
// words, the grid of the last broad search (the fine search reads its
// time), then per point its candidate count, the candidates of every point
// in point order, and the polygon order and sort keys of the size groups.
constexpr std::int32_t kBlockVersion = 1;
constexpr std::uint64_t kBlockHead = 6;  // version, points, polygons, slots, width words, candidates
constexpr std::uint64_t kCounterWords = 8;
constexpr std::uint64_t kCounters = kBlockHead;
constexpr std::uint64_t kPolygonWords = kCounters + kCounterWords;
// Size of the grid record in 32-bit words, because the block is an array of 32-bit integers.
constexpr std::uint64_t kGridWords = sizeof(contact::ContactParams) / 4;
constexpr std::uint64_t kGrid = kPolygonWords + Poly::kSearchWords;
// The offsets build on one another: the counters start at 6 and the polygon module's words at 6 +
// 8 = 14. A change to any part moves everything behind it, so kBlockVersion has to change with it.
constexpr std::uint64_t kPerPoint = kGrid + kGridWords;

std::string sizes(const char* what, std::uint64_t dumped, std::uint64_t model) {
  return std::string(what) + ": " + std::to_string(dumped) + " in the dump, " + std::to_string(model) + " in the model";
}

}  // namespace

// Packs the whole search state into one array of integers. On the device, slot k of point t lies
// at k * n + t; in the block the candidates follow point by point without gaps. With 3 points and
// counts 2, 0, 1 the entries are taken from positions 0, 3 and 2.
std::vector<std::int32_t> Contact::searchBlock() {
  GPU_CHECK(gpu::rt::setDevice(plan.device));
  waitDevice();
  const std::uint64_t n = numPoints, np = static_cast<std::uint64_t>(numPolygons);
  std::vector<std::int32_t> counts(n, 0);
  if (n) __copyArrayDtoH(n, sizeof(std::int32_t), candidateCount, counts.data(), __FILE__, __LINE__);
  std::uint64_t rows = 0, entries = 0;
  for (std::int32_t& c : counts) {
    // Keeps the reads below within the slots each point really has.
    c = std::clamp(c, 0, multiple);
    rows = std::max(rows, static_cast<std::uint64_t>(c));
    entries += static_cast<std::uint64_t>(c);
  }
  // Only as many slot rows are fetched as the fullest point uses.
  std::vector<std::int32_t> lists(rows * n, 0);
  if (!lists.empty())
    __copyArrayDtoH(lists.size(), sizeof(std::int32_t), candidateList, lists.data(), __FILE__, __LINE__);
  std::vector<std::int32_t> block(kPerPoint + n + entries + 2 * np, 0);
  block[0] = kBlockVersion;
  block[1] = static_cast<std::int32_t>(n);
  block[2] = numPolygons;
  block[3] = multiple;
  block[4] = Poly::kGroupWidthWords;
  block[5] = static_cast<std::int32_t>(entries);
  const std::uint64_t counters[kCounterWords] = {broadCount,
                                                 fineCount,
                                                 copiedSlots,
                                                 resultsEmpty ? 1u : 0u,
                                                 static_cast<std::uint64_t>(numBroadSearches),
                                                 static_cast<std::uint64_t>(numFineSearches),
                                                 maxFineCount,
                                                 maxBroadCount};
  for (std::uint64_t k = 0; k < kCounterWords; ++k) block[kCounters + k] = static_cast<std::int32_t>(counters[k]);
  // The polygon module fills its own section, whose length is Poly::kSearchWords.
  polygons->saveSearchWords(block.data() + kPolygonWords);
  std::memcpy(block.data() + kGrid, params, sizeof(contact::ContactParams));
  std::int32_t* at = block.data() + kPerPoint;
  std::copy(counts.begin(), counts.end(), at);
  at += n;
  for (std::uint64_t t = 0; t < n; ++t)
    for (std::int32_t k = 0; k < counts[t]; ++k) *at++ = lists[static_cast<std::uint64_t>(k) * n + t];
  if (np) {
    // The polygon order and the group keys close the block, right behind the last candidate.
    __copyArrayDtoH(np, sizeof(std::uint32_t), sortIndex, at, __FILE__, __LINE__);
    __copyArrayDtoH(np, sizeof(std::uint32_t), sortKey, at + np, __FILE__, __LINE__);
  }
  return block;
}

// Checks a block against this model and returns a message for the first mismatch, or an empty
// string if it fits. It has to come before restoreSearchBlock, which uses counts and indices
// unchecked. Points and triangles in the messages are numbered from 1.
std::string Contact::searchBlockFault(const std::int32_t* words, std::uint64_t count) const {
  const std::uint64_t n = numPoints, np = static_cast<std::uint64_t>(numPolygons);
  // The fixed part must be there before any of its words is read.
  if (count < kPerPoint) return sizes("words of the block", count, kPerPoint + n + 2 * np);
  if (words[0] != kBlockVersion) return "the block's layout " + std::to_string(words[0]) + " is not this build's";
  // The sign is tested first, because a negative number cast to unsigned would become a huge
  // count.
  if (words[1] < 0 || static_cast<std::uint64_t>(words[1]) != n)
    return sizes("contact points", static_cast<std::uint64_t>(std::max(words[1], 0)), n);
  if (words[2] != numPolygons) return sizes("contact triangles", static_cast<std::uint64_t>(std::max(words[2], 0)), np);
  if (words[3] != multiple)
    return sizes("candidate slots per point", static_cast<std::uint64_t>(std::max(words[3], 0)),
                 static_cast<std::uint64_t>(multiple));
  if (words[4] != Poly::kGroupWidthWords || words[5] < 0)
    return "the block's head (" + std::to_string(words[4]) + ", " + std::to_string(words[5]) + ") is not sound";
  const auto entries = static_cast<std::uint64_t>(words[5]);
  // From here on the counts, candidates and group order are known to lie within the block.
  if (count != kPerPoint + n + entries + 2 * np) return sizes("words of the block", count, kPerPoint + n + entries + 2 * np);
  const std::int32_t* c = words + kCounters;
  // Same limits as the arrays: at most multiple candidates and four results per point.
  if (c[0] < 0 || c[0] > multiple || c[1] < 0 || c[1] > 4 || c[2] < 0 || c[2] > 4 || (c[3] != 0 && c[3] != 1) ||
      c[4] < 0 || c[5] < 0 || c[6] < 0 || c[6] > 4 || c[7] < 0 || c[7] > multiple)
    return "the search counters of the block are out of range";
  if (!polygons || !polygons->searchWordsFit(words + kPolygonWords))
    return "the travel budget or the size groups of the block are out of range";
  const std::int32_t* counts = words + kPerPoint;
  std::uint64_t sum = 0;
  for (std::uint64_t t = 0; t < n; ++t) {
    if (counts[t] < 0 || counts[t] > multiple)
      return "point " + std::to_string(t + 1) + " has " + std::to_string(counts[t]) + " candidates, at most " +
             std::to_string(multiple) + " fit";
    sum += static_cast<std::uint64_t>(counts[t]);
  }
  // The counts decide how the candidate list is split among the points; a different total would
  // shift every point behind the error.
  if (sum != entries) return sizes("candidates", sum, entries);
  const std::int32_t* list = counts + n;
  for (std::uint64_t k = 0; k < entries; ++k)
    if (list[k] < 0 || static_cast<std::uint64_t>(list[k]) >= np)
      return "candidate " + std::to_string(k + 1) + " names triangle " + std::to_string(list[k] + 1) + " of " +
             std::to_string(np);
  const std::int32_t* order = list + entries;
  // Number of size groups in the block, which the group keys must stay below.
  const std::int32_t groups = words[kPolygonWords + 6];
  for (std::uint64_t i = 0; i < np; ++i)
    if (order[i] < 0 || static_cast<std::uint64_t>(order[i]) >= np || order[np + i] < 0 || order[np + i] >= groups)
      return "the size groups' order of the block names triangle " + std::to_string(order[i] + 1) + " in group " +
             std::to_string(order[np + i] + 1) + " of " + std::to_string(groups);
  return {};
}

// Counterpart of searchBlock for a block that searchBlockFault has accepted. Unlike
// restoreSearchState it brings the candidates themselves back.
void Contact::restoreSearchBlock(const std::int32_t* words, std::uint64_t) {
  GPU_CHECK(gpu::rt::setDevice(plan.device));
  const std::uint64_t n = numPoints, np = static_cast<std::uint64_t>(numPolygons);
  const std::int32_t* c = words + kCounters;
  broadCount = static_cast<std::uint64_t>(c[0]);
  fineCount = static_cast<std::uint64_t>(c[1]);
  copiedSlots = static_cast<std::uint64_t>(c[2]);
  resultsEmpty = c[3] != 0;
  numBroadSearches = c[4];
  numFineSearches = c[5];
  maxFineCount = static_cast<std::uint64_t>(c[6]);
  maxBroadCount = static_cast<std::uint64_t>(c[7]);
  polygons->restoreSearchWords(words + kPolygonWords);
  std::memcpy(params, words + kGrid, sizeof(contact::ContactParams));
  // The fine search reads the time from the grid record, so the device needs it even if no broad
  // search comes first.
  contact::kernelContactSetGrid(params, nullptr);
  const std::int32_t* counts = words + kPerPoint;
  std::uint64_t rows = 0;
  for (std::uint64_t t = 0; t < n; ++t) rows = std::max(rows, static_cast<std::uint64_t>(counts[t]));
  // Spreads the gapless list over slot rows again. Unused slots are 0 and are not read, since each
  // point's count ends before them.
  std::vector<std::int32_t> lists(rows * n, 0);
  const std::int32_t* entry = counts + n;
  for (std::uint64_t t = 0; t < n; ++t)
    for (std::int32_t k = 0; k < counts[t]; ++k) lists[static_cast<std::uint64_t>(k) * n + t] = *entry++;
  if (n) __copyArrayHtoD(n, sizeof(std::int32_t), counts, candidateCount, __FILE__, __LINE__);
  if (!lists.empty())
    __copyArrayHtoD(lists.size(), sizeof(std::int32_t), lists.data(), candidateList, __FILE__, __LINE__);
  if (np) {
    __copyArrayHtoD(np, sizeof(std::uint32_t), entry, sortIndex, __FILE__, __LINE__);
    __copyArrayHtoD(np, sizeof(std::uint32_t), entry + np, sortKey, __FILE__, __LINE__);
  }
  // Ends the device's work before the caller goes on with the restored state.
  waitDevice();
}

// Second part of a step: renews the candidates if that is due, runs the fine search and starts
// copying the results. The host arrays may be read only after synchronize.
void Contact::executeContactList(const ContactParam& p) {
  GPU_CHECK(gpu::rt::setDevice(plan.device));
  // Done once, on the first call, so the caller has to keep passing the same arrays. Locking does
  // not change their contents, which is why the const of csup_element may be cast away.
  if (!resultsPinned) {
    if (p.csup_gpu_coll) __pageLockMemory(p.csup_gpu_coll, resultCapacity, sizeof(std::int32_t), __FILE__, __LINE__);
    if (p.csup_gpu_gauss) __pageLockMemory(p.csup_gpu_gauss, resultCapacity * 4, sizeof(float), __FILE__, __LINE__);
    if (p.csup_element)
      __pageLockMemory(const_cast<std::int32_t*>(p.csup_element), 2 * static_cast<std::uint64_t>(numPolygons),
                       sizeof(std::int32_t), __FILE__, __LINE__);
    resultsPinned = true;
  }
  // The fine search reads this step's point positions.
  GPU_CHECK(gpu::rt::streamWaitEvent(streams[2], events[1]));
  // Stays 0 unless a broad search below sets it, so old results are cleared only on a step with
  // new candidates.
  resultSlotsToEmpty = 0;
  std::int32_t researches = 0;
  if (polygons->searchDue) {
    const bool debug = debug_flags::getFlag(8);
    if (debug) {
      asciiTimer.startTimer(0);
      float def = 0.0f, lo = 0.0f, hi = 0.0f;
      polygons->getWidthInfo(def, lo, hi);
      debugText << kRule << "\n time:        " << p.time << "\n" << std::fixed << " width:       " << hi << " > "
                << def << " > " << lo << "\n tolerance:   " << polygons->travelBudget << "\n max_vel:     "
                << polygons->maxVelocity << " (" << std::setprecision(4) << velocityChange << " %)\n"
                << std::scientific << " timestep:    " << p.timeStep << "\n" << std::defaultfloat
                << " vel factor:  " << polygons->velocityFactor << "\n" << kRule << "\n";
      asciiTimer.stopTimer(0);
    }
    broadCount = static_cast<std::uint64_t>(calculateBroadSearch(p));
    // A full list may have lost candidates, so the search is repeated with a smaller reach, at
    // most three times. A factor of 6 goes to 4, 2 and then 1, where it stops.
    while (broadCount == static_cast<std::uint64_t>(multiple) && polygons->velocityFactor > 1 && researches < 3) {
      std::int32_t& vf = polygons->velocityFactor;
      vf = vf == 2 ? 1 : vf - 2;
      vf = std::max(vf, 1);
      // Only the attempt that is kept should appear in the log.
      debugText.str("");
      gridText.str("");
      // The budget covers two bodies moving toward each other for vf steps: a step of 1e-6, a
      // speed of 100 and a factor of 4 give 8e-4.
      polygons->travelBudget = 2.0f * static_cast<float>(p.timeStep) * polygons->maxVelocity * static_cast<float>(vf);
      broadCount = static_cast<std::uint64_t>(calculateBroadSearch(p));
      ++researches;
    }
    // Cleared before adjustVelocityFactor, which may set it again for the next step.
    polygons->searchDue = false;
    if (debug) {
      asciiTimer.startTimer(1);
      appendDebug(infoPath, debugText.str() + gridText.str());
      debugText.str("");
      gridText.str("");
      asciiTimer.stopTimer(1);
    }
    maxBroadCount = std::max(maxBroadCount, broadCount);
    adjustVelocityFactor();
  }
  // The fine search writes every slot of every point; without it the slots
  // hold no result.
  if (!contact::fineSearchRuns(static_cast<std::int32_t>(broadCount))) {
    setupTimer.startTimer(0);
    // Clearing is skipped when the slots are known to be empty, which spares the work on quiet
    // steps.
    if (!resultsEmpty) {
      zero(collisionResult, resultCapacity, streams[2]);
      zero(pairCount, numPoints, streams[2]);
      resultsEmpty = true;
    }
    // Four floats per point for each slot the last fine search used: 1000 points and 2 slots make
    // 8000 floats.
    zero(reinterpret_cast<float*>(gaussResult), 4 * numPoints * resultSlotsToEmpty, streams[2]);
    setupTimer.stopTimer(0);
  } else {
    resultsEmpty = false;
  }
  if (broadCount == 0) {
    // No fine search will start these copies, and the host needs them all the same.
    while (!pendingTransfers.empty()) {
      runTransfer(pendingTransfers.back(), streams[0]);
      pendingTransfers.pop_back();
    }
    fineCount = 0;
  } else {
    fineTimer.startTimer(0);
    contact::FineSearchArgs f{candidateList,
                              candidateCount,
                              points.pointPolygon,
                              polygons->travelBudget,
                              polygons->faceNodeList,
                              polygons->polygonFaceStart,
                              polygons->polygonList,
                              polygons->polygonElement,
                              polygons->polygonFaceType,
                              polygons->polygonHeight,
                              polygons->polygonPenetration,
                              points.pointThickness,
                              polygons->polygonThickness,
                              polygons->polygonParloc,
                              polygons->polygonNormal,
                              polygons->nodeCoordCurrent,
                              polygons->nodeCoordPrevious,
                              points.pointPos,
                              points.pointPosPrev,
                              collisionResult,
                              gaussResult,
                              pairCount,
                              static_cast<std::uint32_t>(numPoints)};
    // The triangle each point was last in contact with keeps its slot
    // however many faces it lies behind.
    if (p.csup_mtri != nullptr) {
      // Queued on the stream of the fine search, so the upload is finished when the kernel starts.
      upload(lastMaster, p.csup_mtri, numPoints, streams[2]);
      f.lastMaster = lastMaster;
    }
    contact::kernelContactFineSearch(f, static_cast<std::int32_t>(broadCount), streams[2]);
    // The remaining host copies use the time the fine search is running.
    while (!pendingTransfers.empty()) {
      runTransfer(pendingTransfers.back(), streams[0]);
      pendingTransfers.pop_back();
    }
    waitDevice();
    fineTimer.stopTimer(0);
    fineTimer.startTimer(1);
    // Small models copy a fixed number of slots; only from 60000 points on is the true maximum
    // worth a reduction over all points.
    std::uint64_t m = static_cast<std::uint64_t>(fineSlots);
    if (numPoints > 59999)
      m = static_cast<std::uint64_t>(std::max(kernelReductionIntMax(pairCount, numPoints, allocator, streams[1]), 0));
    // A point cannot have more results than candidates: with a broadCount of 1, one slot is
    // copied.
    fineCount = std::min(m, broadCount);
    maxFineCount = std::max(maxFineCount, fineCount);
    ++numFineSearches;
    fineTimer.stopTimer(1);
  }
  if (debug_flags::getFlag(8)) {
    asciiTimer.startTimer(2);
    const float pene = numPolygons ? kernelReductionFloatMax(polygons->polygonPenetration,
                                                              static_cast<std::uint64_t>(numPolygons), allocator, nullptr)
                                   : 0.0f;
    char line[200];
    std::snprintf(line, sizeof line, "%2zu\t%2zu\t%2d\t%2d\t%2d\t%e\t%e\n", static_cast<std::size_t>(broadCount),
                  static_cast<std::size_t>(fineCount), p.forceSearch, researches, polygons->velocityFactor,
                  static_cast<double>(polygons->travelBudget), static_cast<double>(pene));
    appendDebug(collisionLogPath, line);
    asciiTimer.stopTimer(2);
  }
  fineTimer.startTimer(2);
  if (fineCount != 0) {
    // Results are stored slot by slot, so the first fineCount * numPoints entries hold all the
    // ranks that are used.
    download(p.csup_gpu_coll, collisionResult, fineCount * numPoints, streams[0]);
    download(p.csup_gpu_gauss, reinterpret_cast<const float*>(gaussResult), fineCount * numPoints * 4, streams[0]);
    GPU_CHECK(gpu::rt::eventRecord(events[0], streams[0]));
    // Tells synchronize that events[0] belongs to a copy of this step.
    syncMode = 1;
  }
  // Slots that an earlier copy filled and this one does not are emptied, so
  // that the force pass never reads a stale candidate.
  if (p.csup_gpu_coll && copiedSlots > fineCount)
    std::fill(p.csup_gpu_coll + fineCount * numPoints, p.csup_gpu_coll + copiedSlots * numPoints, 0);
  // Remembered for the next step. If 3 slots were copied before and 1 now, with 1000 points,
  // entries 1000 to 2999 have just been set to 0.
  copiedSlots = fineCount;
  fineTimer.stopTimer(2);
  if (p.numCollisions) *p.numCollisions = static_cast<std::int32_t>(fineCount);
}

// Last part of a step: returns when every copy into the host arrays is complete.
void Contact::synchronize() {
  GPU_CHECK(gpu::rt::setDevice(plan.device));
  syncTimer.startTimer(2);
  // Results, point coordinates, normals and heights: every copy of the step.
  if (syncMode == 1) GPU_CHECK(gpu::rt::eventSynchronize(events[0]));
  // Streams 0 to 2 carry the copies started in executeContactPre and executeContactList.
  for (int s = 0; s < 3; ++s) wait(streams[s]);
  syncMode = 0;
  syncTimer.stopTimer(2);
}

float Contact::getTimerTotal() const {
  return setupTimer.getTotalTime() + sortTimer.getTotalTime() + broadTimer.getTotalTime() + fineTimer.getTotalTime() +
         asciiTimer.getTotalTime() + hostResetTimer.getTotalTime() + syncTimer.getTotalTime();
}

void Contact::printTimerResult() const {
  // Works on copies, so that adding the reset and wait times leaves the members unchanged and the
  // total does not count them twice.
  Timer setup = setupTimer, fine = fineTimer;
  setup.add(hostResetTimer);
  fine.add(syncTimer);
  setup.printTimerResult(1, "  Contact setup:   ");
  sortTimer.printTimerResult(1, "  Contact sort:    ");
  broadTimer.printTimerResult(1, "  Contact broad:   ");
  fine.printTimerResult(1, "  Contact fine:    ");
  if (debug_flags::getFlag(8)) asciiTimer.printTimerResult(1, "  Contact ascii:   ");
}

void Contact::releaseMemory() {
  // The arrays belong to this device, so it has to be selected before they are freed.
  GPU_CHECK(gpu::rt::setDevice(plan.device));
  destroyStreams(streams, events);
  if (params) __freeHostPinned(params, __FILE__, __LINE__);
  params = nullptr;
  dfree(candidateCount, __FILE__);
  dfree(pairCount, __FILE__);
  dfree(candidateList, __FILE__);
  dfree(collisionResult, __FILE__);
  dfree(gaussResult, __FILE__);
  dfree(groupReach, __FILE__);
  dfree(groupCommon, __FILE__);
  dfree(lastMaster, __FILE__);
  dfree(sortIndex, __FILE__);
  dfree(sortKey, __FILE__);
  points.releaseMemory();
}
