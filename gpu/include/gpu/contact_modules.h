#pragma once

// GPU contact search: the polygon module (contact triangles on one device:
// geometry, travel budget, size groups), the contact-point module (points
// placed on the deformed faces) and the contact module (broad search per
// polygon group on a hash grid, fine search to at most four ranked results
// per point, copies back into the solver's result arrays).

#include <cstdint>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "gpu/device_plan.h"
#include "gpu/gpu_memory.h"
#include "gpu/module_params.h"
#include "gpu/runtime.h"
#include "gpu/sort_reduce.h"
#include "gpu/timer.h"

namespace contact {
struct ContactParams;
struct StepGeometryArgs;
}

// One polygon group of a grouping, with the caller's arrays advanced to it.
struct ContactCollisionParam {
  std::int32_t group;
  float domainMinX, domainMaxX, domainMinY, domainMaxY, domainMinZ, domainMaxZ;
  float travelBudget;
  float groupWidth;
  std::int32_t start;
  std::int32_t count;
  std::uint32_t* sortedIndex;
  gpu::Float4* sortedBox;
  std::int32_t* sortedActive;
};

class Point;

class Poly {
 public:
  Poly(const PolygonInitParam& init, int debugOptions, int modelVersion, bool report, const std::string& name);
  ~Poly();
  Poly(const Poly&) = delete;
  Poly& operator=(const Poly&) = delete;

  void setDevicePlan(const DevicePlan& p) { plan = p; }
  std::uint64_t getAllocatedSize();  // MB
  void allocateMemory();
  void setDeviceMemoryInit(const double* deviceNodeCoords);
  // The travel budget (calculateTolerance), then the geometry of the step.
  void executePolygonPre(const ContactPreParam& p);
  void calculateTolerance(const ContactPreParam& p);
  // Normals, areas, heights and the single-precision node positions of the
  // step; reads nothing the budget sets. With `points` (the contact points of
  // this device) the same launch places the points of their first face type.
  void executePolygonGeometry(const ContactPreParam& p, Point* points = nullptr);
  void executePolygonSetup(const PolygonSetupParam& p);
  void updateActiveList(const std::int32_t* active, const std::int32_t* conn, const std::int32_t* edge,
                        const float* parloc);
  void updatePrevCoord(const double* coords);
  // The triangles' corners are read from `conn` (the caller's array of the
  // step: the store may have moved since the module was made).
  std::vector<ContactCollisionParam> calculateNewGroups(const std::int32_t* active, const std::int32_t* nodeFlags,
                                                        const double* nodeCoord, const std::int32_t* conn, double time,
                                                        std::uint32_t* sortIndex, std::uint32_t* sortKey,
                                                        std::int32_t counter, int user, int cap);
  std::int32_t getNumPolygons() const { return numPolygons; }
  void getWidthInfo(float& def, float& lo, float& hi) const { def = defaultWidth, lo = minWidth, hi = maxWidth; }
  const PolygonInitParam& getInitParam() const { return init; }
  void swapPointers() { std::swap(nodeCoordCurrent, nodeCoordPrevious); }
  // What the contact's next steps read of this module's search: the travel
  // budget and speed, the search request, and the size grouping a later
  // search reuses (group count, widths, bounds), in kSearchWords 32-bit
  // words (floats by their bits). searchWordsFit says whether words saved
  // by a run can be this module's.
  static constexpr int kGroupWidthWords = 15;
  static constexpr int kSearchWords = 10 + kGroupWidthWords;
  void saveSearchWords(std::int32_t* words) const;
  bool searchWordsFit(const std::int32_t* words) const;
  void restoreSearchWords(const std::int32_t* words);
  // Groups of the contact formed at its last search (their polygons' sort
  // keys are below it).
  std::int32_t contactGroupCount() const { return groupCount[0]; }
  float getTimerTotal() const;
  void printTimerResult() const;
  void releaseMemory();
  int device() const { return plan.device; }

  // Shared with the contact and contact-point modules.
  float maxWidth = 0.0f, minWidth = 0.0f, defaultWidth = 0.0f;
  std::int32_t velocityFactor = 1;
  std::int32_t maxVelocityFactor = 8;
  float travelBudget = 0.0f;
  float maxVelocity = 0.0f;
  bool searchDue = true;
  // The size groups of a user (0 the contact, 1 the particles) are formed
  // again at its next search (the first, and the one after a store dump).
  bool groupsDue[2] = {true, true};
  gpu::Float4 *nodeCoordCurrent = nullptr, *nodeCoordPrevious = nullptr;
  std::int32_t* polygonList = nullptr;  // four words per polygon
  std::int32_t* polygonActive = nullptr;
  float* polygonParloc = nullptr;
  float* polygonCurvature = nullptr;  // two per polygon
  float* polygonPenetration = nullptr;
  float* polygonThickness = nullptr;
  std::uint32_t *hashKey = nullptr, *hashIndex = nullptr;
  gpu::Float4* polygonNormal = nullptr;
  float* polygonHeight = nullptr;
  gpu::Float4* polygonBox = nullptr;
  std::int32_t *faceNodeList = nullptr, *faceNodeStart = nullptr, *faceType = nullptr;
  std::int32_t *polygonFace = nullptr, *polygonFaceType = nullptr, *polygonFaceStart = nullptr;
  std::int32_t *polygonPart = nullptr, *polygonElement = nullptr;
  std::int32_t *cellStart = nullptr, *cellEnd = nullptr;
  std::int32_t cellCapacity = 0;
  gpu::rt::Stream streams[6] = {};
  gpu::rt::Event events[6] = {};
  // Host copies of the face lists (also used by the contact-point module).
  std::vector<std::int32_t> faceNodesHost, faceStartHost, faceTypeHost;

 private:
  void allocateHostMemory();
  void allocateDeviceMemory(bool real);
  void setPolygonList(const std::int32_t* conn, const std::int32_t* edge);
  void setupContact(const std::int32_t* active, const std::int32_t* nodeFlags, const double* nodeCoord,
                    const std::int32_t* conn, double time);
  void calculateSmartGroups(std::uint32_t* sortIndex, std::uint32_t* sortKey, std::int32_t counter, int user, int cap);
  std::int32_t groupsFromWidths(int cap);

  PolygonInitParam init;
  std::string name;
  DevicePlan plan{};
  Timer setupTimer, groupTimer;
  CachedAllocator allocator;
  CubStorage cubStorage;
  std::int32_t numPolygons = 0, numFaces = 0, numNodes = 0;
  std::int32_t minGroups = 2, maxGroups = 3;
  std::int32_t groupCount[2] = {2, 2};
  std::int32_t maxBins = 1000, bins = 1000;
  std::int64_t faceNodeTotal = 0;
  float maxThickness = 0.0f;
  double lastTime = -1e20;
  bool allRigid = true;
  bool firstGrouping[2] = {true, true};
  bool prevCoordReady = false;
  bool prePinned = false, setupPinned = false, listPinned = false;
  float domain[6] = {};
  const double* deviceCoords = nullptr;
  float* polygonSize = nullptr;
  float* polygonWidth = nullptr;
  std::int32_t* faceExtDevice = nullptr;
  float* faceCurvature = nullptr;
  std::int32_t* sortedActive = nullptr;
  gpu::Float4* sortedBox = nullptr;
  std::int32_t* binCount = nullptr;
  std::int32_t* groupBoundary = nullptr;
  float* groupWidthDevice = nullptr;
  std::vector<std::int32_t> binPartition, binCountHost, cellStartHost, cellEndHost;
  std::vector<std::int32_t> polygonListHost;
  std::vector<float> groupWidth, groupCost;
  float* widthRange = nullptr;  // two floats, page-locked
  std::vector<gpu::Float4> prevCoordHost;
};

// Layout of one face type's points in the point lists.
struct ContactFaceParam {
  std::uint32_t faceType, firstPolygon, pointOffset, numTypePolygons, numTypePoints;
};

class Point {
 public:
  Point(const ContactInitParam& init, int debugOptions, int modelVersion, bool report, const std::string& name);
  ~Point();
  Point(const Point&) = delete;
  Point& operator=(const Point&) = delete;

  std::uint64_t getAllocatedSize();
  void allocateMemory();
  void setDeviceMemoryInit(Poly* polygons, const double* deviceNodeCoords);
  void executeCalculatePoints(const ContactPreParam& p, gpu::rt::Stream stream, gpu::rt::Event event);
  // Hands the points of the first face type that has any to the polygon
  // module's launch of the step (`geometry`), which then places them; the
  // next executeCalculatePoints places only the others. False when there
  // are no points.
  bool placeFirstTypeIn(const ContactPreParam& p, contact::StepGeometryArgs& geometry);
  void swapPointers() { std::swap(pointPos, pointPosPrev); }
  // The first call takes the previous positions from the caller's previous
  // buffer (a continued run) instead of the current ones.
  void resumePrevious() { resumeFromHost = true; }
  // Whether this step's double positions were placed straight into the
  // caller's array (ContactPreParam::pointCoord), so that no copy of them
  // is due: on an emulated device, whose memory is the host's, from the
  // second step on when every point has a face type.
  bool positionsOnHost() const { return coordsOnHost; }
  // Off: the double positions go through the device array and its copy, as
  // on a device.
  void setHostPositions(bool on) { hostPositions = on; }
  void releaseMemory();
  const std::vector<ContactFaceParam>& faceParams() const { return params; }

  std::int32_t* pointPolygon = nullptr;
  gpu::Float4 *pointPos = nullptr, *pointPosPrev = nullptr;
  double* pointCoordDevice = nullptr;
  // Thickness a point stands off its face (none on a shell's free edge: the
  // edge's points lie on the edge), and 1 for a point on a free edge.
  float* pointThickness = nullptr;
  std::int32_t* pointEdge = nullptr;

 private:
  void allocateDeviceMemory(bool real);
  void calculatePointLists();

  ContactInitParam init;
  std::string name;
  Poly* polygons = nullptr;
  const double* nodeCoords = nullptr;
  std::int32_t numPolygons = 0, numFaces = 0, numPoints = 0;
  std::vector<ContactFaceParam> params;
  std::uint32_t* pointFaceStart = nullptr;
  std::int32_t* pointOrder = nullptr;
  float* pointParloc = nullptr;
  bool pinned = false, firstCall = true, resumeFromHost = false;
  bool hostPositions = false;    // set on an emulated device
  bool everyPointPlaced = false;  // each point on a face of a known type
  bool coordsOnHost = false;      // this step's positions (positionsOnHost)
  // The face type (index in params) placed by the polygon module's launch of
  // this step, -1 for none.
  std::int32_t placedAhead = -1;

  void pinHostPoints(const ContactPreParam& p);
  // Where this step's double positions go (and whether that is the caller's
  // array).
  double* positionTarget(const ContactPreParam& p);
};

class Contact {
 public:
  Contact(const ContactInitParam& init, int debugOptions, int modelVersion, bool report, const std::string& name);
  ~Contact();
  Contact(const Contact&) = delete;
  Contact& operator=(const Contact&) = delete;

  void setDevicePlan(const DevicePlan& p) { plan = p; }
  std::uint64_t getAllocatedSize();  // MB
  void allocateMemory();
  void setDeviceMemoryInit(Poly* polygons, const double* deviceNodeCoords);
  void executeContactPre(const ContactPreParam& p);
  // Clears the host forces and the candidate distances of the result slots
  // that were in use when the task was queued.
  void executeContactReset(const ContactPreParam& p, std::uint64_t slotsInUse);
  void executeContactList(const ContactParam& p);
  void synchronize();
  void resumePrevious() { points.resumePrevious(); }
  // The counters of the search in kSearchStateWords reals, which a dump
  // has carried from the first; restored alone (a dump without the search
  // block below), they leave the next step to search afresh and to form its
  // groups again.
  static constexpr int kSearchStateWords = 7;
  void saveSearchState(double* words);
  void restoreSearchState(const double* words);
  // The whole search state one step hands the next, as a block of 32-bit
  // words for a store dump: the counters, the travel budget and grouping
  // of the polygon module, each point's candidates of the last broad search
  // and the polygon order of the size groups. A run continued with it
  // searches when and as the uninterrupted run does. searchBlock forms it
  // (after the step's copies are done); searchBlockFault says what of a
  // dumped block does not fit this module (empty when it fits), and
  // restoreSearchBlock takes a block that fits.
  std::vector<std::int32_t> searchBlock();
  std::string searchBlockFault(const std::int32_t* words, std::uint64_t count) const;
  void restoreSearchBlock(const std::int32_t* words, std::uint64_t count);
  Point& contactPoints() { return points; }
  std::uint64_t resultSlots() const { return fineCount; }
  float getTimerTotal() const;
  void printTimerResult() const;
  void releaseMemory();
  int device() const { return plan.device; }

  // Figures of the run (tests, debug log).
  std::int32_t broadSearches() const { return numBroadSearches; }
  std::int32_t fineSearches() const { return numFineSearches; }
  std::uint64_t largestBroadCount() const { return maxBroadCount; }

 private:
  struct MemTransfer {
    std::uint64_t count;
    std::int32_t bytes;
    const void* source;
    void* destination;
  };
  void allocateHostMemory();
  void allocateDeviceMemory(bool real);
  std::int32_t calculateBroadSearch(const ContactParam& p);
  void collisionDetection(const ContactParam& p, const ContactCollisionParam& g);
  void constructContactParams(const float* x, const float* y, const float* z, float pad, float width,
                              double timeStep, double time, std::int32_t count, std::int32_t group,
                              contact::ContactParams& out);
  void adjustVelocityFactor();
  void runTransfer(const MemTransfer& t, gpu::rt::Stream s);
  void appendDebug(const std::string& path, const std::string& text) const;

  DevicePlan plan{};
  Poly* polygons = nullptr;
  Point points;
  Timer setupTimer, sortTimer, broadTimer, fineTimer, asciiTimer;
  // Stopwatches of the work done beside the main thread's: the reset on the
  // device's thread, the wait for the results on the contact thread.
  Timer hostResetTimer, syncTimer;
  std::int32_t numPolygons = 0, maxCells = 0, numNodes = 0, numFaces = 0;
  std::uint64_t numPoints = 0, gaussWidth = 4, fineCount = 0, broadCount = 0;
  std::int32_t multiple = 0;
  float velocityChange = 0.0f;
  std::uint64_t maxFineCount = 0, maxBroadCount = 0;
  std::int32_t fineSlots = 4, numBroadSearches = 0, numFineSearches = 0;
  std::uint64_t candidateCapacity = 0, resultCapacity = 0;
  contact::ContactParams* params = nullptr;
  std::int32_t syncMode = 0;
  std::vector<MemTransfer> pendingTransfers;
  std::int32_t* candidateCount = nullptr;
  std::int32_t* pairCount = nullptr;
  std::int32_t* candidateList = nullptr;
  std::int32_t* collisionResult = nullptr;
  gpu::Float4* gaussResult = nullptr;
  // Largest box reach of the group being searched, then the extent of its
  // boxes' centres (six floats).
  float* groupReach = nullptr;
  // The exclusion group all the group's polygons are in (0: none).
  std::int32_t* groupCommon = nullptr;
  std::int32_t* lastMaster = nullptr;  // per point: the triangle it was last in contact with
  std::uint32_t *sortIndex = nullptr, *sortKey = nullptr;
  std::string name, collisionLogPath, infoPath;
  ContactInitParam init;
  gpu::rt::Stream streams[6] = {};
  gpu::rt::Event events[6] = {};
  std::ostringstream debugText, gridText;
  CachedAllocator allocator;
  bool resultsPinned = false;
  std::uint64_t copiedSlots = 0;  // result slots the last copy filled on the host
  // Result slots of the last fine search that this step's search empties
  // when no fine search follows it.
  std::uint64_t resultSlotsToEmpty = 0;
  // Result polygons and counts are all zero (no fine search since they were
  // emptied).
  bool resultsEmpty = false;
};
