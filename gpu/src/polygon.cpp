// The polygon module: contact triangles on one device, their geometry every
// step, the travel budget that decides when a broad search is due, and the
// size groups of the hash searches.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "contact_module_util.h"
#include "gpu/contact_kernels.h"
#include "gpu/contact_modules.h"
#include "gpu/gpu_entry.h"
#include "gpu/gpu_error.h"

using namespace contact_module;

namespace {
// Prepares contact triangles for the broad search and sorts them into groups of similar size. The
// constructor gathers the face lists through the hook, allocateMemory creates the buffers and
// setDeviceMemoryInit fills them. In a step, executePolygonPre updates the travel budget and the
// geometry, executePolygonSetup adds penetration and, when searchDue is set, curvature, and
// calculateNewGroups then builds boxes and returns one parameter set for each non-empty group.
// travelBudget links these stages: it decides when to search and also how far the boxes are
// enlarged.
ContactFaceHook g_faceHook = nullptr;

// Face lists of the model: nodes counted from 0, start of each face, face
// type counted from 0 (-1 for a face without nodes).
void faceLists(std::int32_t faces, std::vector<std::int32_t>& nodes, std::vector<std::int32_t>& start,
               std::vector<std::int32_t>& type) {
  nodes.clear();
  start.assign(static_cast<std::size_t>(faces), 0);
  type.assign(static_cast<std::size_t>(faces), -1);
  for (std::int32_t f = 1; f <= faces; ++f) {
    // The start is recorded before the nodes are added. If the first face has nodes {5, 6, 7, 0},
    // the list holds 4, 5, 6 and the second face starts at 3; a face without nodes shares its
    // start with the next one.
    start[static_cast<std::size_t>(f - 1)] = static_cast<std::int32_t>(nodes.size());
    if (!g_faceHook) continue;
    std::int32_t fn[16] = {};
    const std::int32_t t = g_faceHook(f, fn);
    type[static_cast<std::size_t>(f - 1)] = t >= 1 && t <= 6 ? t - 1 : -1;
    // A zero ends the node list, so a face may have fewer than 16 nodes. Nodes are added even if
    // the returned type is outside 1 to 6 and is stored as -1.
    for (int k = 0; k < 16 && fn[k] != 0; ++k) nodes.push_back(fn[k] - 1);
  }
}
}  // namespace

// Set the hook before a Poly is constructed, because the constructor walks the faces once and
// keeps the result. Without a hook each face has type -1 and no nodes.
void gpu_set_contact_face_hook(ContactFaceHook hook) { g_faceHook = hook; }

Poly::Poly(const PolygonInitParam& p, int, int, bool, const std::string& moduleName)
    : init(p), name(moduleName), setupTimer(moduleName), groupTimer(moduleName) {
  numPolygons = std::max(p.polygonCount, 0);
  numFaces = std::max(p.faceCount, 0);
  numNodes = std::max(p.nodeCount, 0);
  // Room for every cell of the largest grid and the outside key after it.
  cellCapacity = std::max(10 * numPolygons, numFaces) + 2;
  // The group limits must be final before groupCount is set from them, and before
  // allocateHostMemory and allocateDeviceMemory size the group arrays by maxGroups.
  if (numPolygons >= 22000) minGroups = 6, maxGroups = 15;
  groupCount[0] = groupCount[1] = minGroups;
  for (std::int32_t i = 0; i < numPolygons && p.csup_tthick; ++i) maxThickness = std::max(maxThickness, p.csup_tthick[i]);
  faceLists(numFaces, faceNodesHost, faceStartHost, faceTypeHost);
  faceNodeTotal = static_cast<std::int64_t>(faceNodesHost.size());
  // Every polygon on a rigid part (material type 4): its part is known
  // only where it is kept (`csup_gpu_part`).
  allRigid = true;
  for (std::int32_t i = 0; i < numPolygons && allRigid; ++i) {
    const std::int32_t part = p.csup_gpu_part ? p.csup_gpu_part[i] : 0;
    // Part and material numbers count from 1, and 0 means unknown. One polygon with an unknown
    // part or material is enough to make allRigid false, which keeps the regular regrouping on.
    const std::int32_t mat = part > 0 && p.part_matid ? p.part_matid[part - 1] : 0;
    allRigid = mat > 0 && p.mat_type && p.mat_type[mat - 1] == 4;
  }
}

Poly::~Poly() = default;

void Poly::allocateHostMemory() {
  // One entry more than there are groups: group k covers the bins from entry k up to, but not
  // including, entry k + 1.
  binPartition.assign(static_cast<std::size_t>(maxGroups) + 1, 0);
  binCountHost.assign(static_cast<std::size_t>(maxBins), 0);
  cellStartHost.assign(static_cast<std::size_t>(maxBins), 0);
  cellEndHost.assign(static_cast<std::size_t>(maxBins), 0);
  polygonListHost.assign(4 * static_cast<std::size_t>(numPolygons), 0);
  groupWidth.assign(static_cast<std::size_t>(maxBins), 0.0f);
  groupCost.assign(static_cast<std::size_t>(maxGroups), 0.0f);
  // Pinned because the width reduction writes its minimum and maximum here asynchronously;
  // setupContact reads them after waiting on the stream.
  widthRange = static_cast<float*>(__allocHostPinned(2, sizeof(float), __FILE__, __LINE__));
  createStreams(streams, events);
}

// Sizes depend on values the constructor worked out, among them faceNodeTotal and cellCapacity.
// The same requests serve the prediction and the real allocation, so the predicted size follows
// any change made here.
void Poly::allocateDeviceMemory(bool real) {
  if (!real) gpu_api::setPredictionMode(true);
  const auto n = static_cast<std::uint64_t>(numPolygons);
  const auto faces = static_cast<std::uint64_t>(numFaces);
  nodeCoordCurrent = dalloc<gpu::Float4>(static_cast<std::uint64_t>(numNodes), __FILE__, __LINE__);
  nodeCoordPrevious = dalloc<gpu::Float4>(static_cast<std::uint64_t>(numNodes), __FILE__, __LINE__);
  polygonList = dalloc<std::int32_t>(4 * n, __FILE__, __LINE__);
  polygonActive = dalloc<std::int32_t>(n, __FILE__, __LINE__);
  polygonParloc = dalloc<float>(6 * n, __FILE__, __LINE__);
  faceCurvature = dalloc<float>(2 * faces, __FILE__, __LINE__);
  polygonCurvature = dalloc<float>(2 * n, __FILE__, __LINE__);
  polygonPenetration = dalloc<float>(n, __FILE__, __LINE__);
  polygonThickness = dalloc<float>(n, __FILE__, __LINE__);
  hashKey = dalloc<std::uint32_t>(n, __FILE__, __LINE__);
  hashIndex = dalloc<std::uint32_t>(n, __FILE__, __LINE__);
  polygonNormal = dalloc<gpu::Float4>(n, __FILE__, __LINE__);
  polygonHeight = dalloc<float>(n, __FILE__, __LINE__);
  polygonBox = dalloc<gpu::Float4>(n, __FILE__, __LINE__);
  polygonSize = dalloc<float>(n, __FILE__, __LINE__);
  polygonWidth = dalloc<float>(n, __FILE__, __LINE__);
  faceNodeList = dalloc<std::int32_t>(static_cast<std::uint64_t>(faceNodeTotal), __FILE__, __LINE__);
  faceNodeStart = dalloc<std::int32_t>(faces, __FILE__, __LINE__);
  faceType = dalloc<std::int32_t>(faces, __FILE__, __LINE__);
  faceExtDevice = dalloc<std::int32_t>(faces, __FILE__, __LINE__);
  polygonFace = dalloc<std::int32_t>(n, __FILE__, __LINE__);
  polygonFaceType = dalloc<std::int32_t>(n, __FILE__, __LINE__);
  polygonFaceStart = dalloc<std::int32_t>(n, __FILE__, __LINE__);
  polygonPart = dalloc<std::int32_t>(n, __FILE__, __LINE__);
  polygonElement = dalloc<std::int32_t>(2 * n, __FILE__, __LINE__);
  sortedActive = dalloc<std::int32_t>(n, __FILE__, __LINE__);
  sortedBox = dalloc<gpu::Float4>(n, __FILE__, __LINE__);
  binCount = dalloc<std::int32_t>(static_cast<std::uint64_t>(maxBins), __FILE__, __LINE__);
  groupBoundary = dalloc<std::int32_t>(static_cast<std::uint64_t>(maxGroups), __FILE__, __LINE__);
  groupWidthDevice = dalloc<float>(static_cast<std::uint64_t>(maxGroups), __FILE__, __LINE__);
  // Used twice in a search: first for the start and end of each width bin, then for those of each
  // size group. The group pass overwrites the bin pass, so bin results must be used before it.
  cellStart = dalloc<std::int32_t>(static_cast<std::uint64_t>(cellCapacity), __FILE__, __LINE__);
  cellEnd = dalloc<std::int32_t>(static_cast<std::uint64_t>(cellCapacity), __FILE__, __LINE__);
  if (!real) gpu_api::setPredictionMode(false);
}

std::uint64_t Poly::getAllocatedSize() {
  allocateDeviceMemory(false);
  return gpu_api::getUsedMemoryModule(__FILE__);
}

void Poly::allocateMemory() {
  allocateHostMemory();
  allocateDeviceMemory(true);
}

// Packs each triangle into four integers: three nodes counted from 0 and a bit mask of its edges.
// Nodes {11, 12, 13} with edge flags {1, 0, 1} become {10, 11, 12, 5}. An edge value other than 1
// sets no bit, and without a connectivity array the nodes are 0.
void Poly::setPolygonList(const std::int32_t* conn, const std::int32_t* edge) {
  for (std::int32_t i = 0; i < numPolygons; ++i) {
    std::int32_t bits = 0;
    for (int k = 0; k < 3; ++k) {
      polygonListHost[4 * static_cast<std::size_t>(i) + k] = conn ? conn[3 * i + k] - 1 : 0;
      if (edge && edge[3 * i + k] == 1) bits |= 1 << k;
    }
    polygonListHost[4 * static_cast<std::size_t>(i) + 3] = bits;
  }
}

void Poly::setDeviceMemoryInit(const double* deviceNodeCoords) {
  // Only the pointer is kept, and each geometry launch reads through it, so the coordinate array
  // must stay valid for as long as this module is in use.
  deviceCoords = deviceNodeCoords;
  const auto n = static_cast<std::uint64_t>(numPolygons);
  const gpu::rt::Stream s = streams[0];
  zero(nodeCoordCurrent, static_cast<std::uint64_t>(numNodes), s);
  zero(nodeCoordPrevious, static_cast<std::uint64_t>(numNodes), s);
  zero(polygonSize, n, s);
  zero(polygonWidth, n, s);
  zero(polygonCurvature, 2 * n, s);
  zero(polygonPenetration, n, s);
  zero(polygonElement, 2 * n, s);
  // Every polygon starts active; updateActiveList later replaces these flags.
  const std::vector<std::int32_t> ones(n, 1);
  upload(polygonActive, ones.data(), n, s);
  upload(polygonParloc, init.csup_parloc, 6 * n, s);
  setPolygonList(init.csup_conn, init.csup_edge);
  upload(polygonList, polygonListHost.data(), 4 * n, s);
  if (init.csup_gpu_part) upload(polygonPart, init.csup_gpu_part, n, s);
  else zero(polygonPart, n, s);
  if (init.csup_tthick) upload(polygonThickness, init.csup_tthick, n, s);
  else zero(polygonThickness, n, s);
  std::vector<std::int32_t> face(n), ptype(n), pstart(n);
  for (std::uint64_t i = 0; i < n; ++i) {
    const std::int32_t f = init.csup_face ? init.csup_face[i] - 1 : -1;
    const bool known = f >= 0 && f < numFaces;
    // A polygon whose face number is missing or out of range gets face -1 and type -1. Its start
    // of 0 is just a filler, so the type has to be tested before the start is used.
    face[i] = known ? f : -1;
    ptype[i] = known ? faceTypeHost[static_cast<std::size_t>(f)] : -1;
    pstart[i] = known ? faceStartHost[static_cast<std::size_t>(f)] : 0;
  }
  upload(polygonFace, face.data(), n, s);
  upload(polygonFaceType, ptype.data(), n, s);
  upload(polygonFaceStart, pstart.data(), n, s);
  upload(faceNodeList, faceNodesHost.data(), faceNodesHost.size(), s);
  upload(faceNodeStart, faceStartHost.data(), faceStartHost.size(), s);
  upload(faceType, faceTypeHost.data(), faceTypeHost.size(), s);
  // The uploads read from local vectors, which must stay alive until the stream has finished.
  wait(s);
}

void Poly::calculateTolerance(const ContactPreParam& p) {
  const auto v = static_cast<float>(p.maxVelocity);
  // A millionfold jump of the largest speed counts as a spike and only
  // doubles the stored speed, unless the surfaces changed in the step (a
  // teleport sets speeds at once): then the speed is taken as measured.
  if (p.forceSearch == 0 && maxVelocity > 0.0f && v / maxVelocity > 1000000.0f)
    maxVelocity = 2.0f * maxVelocity;
  else
    maxVelocity = v;
  // Speed with a ten percent margin times the step length: speed 10 and step 0.001 give 0.011. Two
  // surfaces moving towards each other can close twice that, so 0.022 is taken from the budget.
  const double d = static_cast<double>(maxVelocity * 1.1f) * p.timeStep;
  if (p.csup_rdat) p.csup_rdat[98] = 2.0 * d;
  if (p.travelDistance) *p.travelDistance = d;
  const auto step = static_cast<float>(2.0 * d);
  travelBudget -= step;
  if (travelBudget <= 0.0f || p.forceSearch != 0 || searchDue) {
    // With a velocityFactor of 5 and a step of 0.022 the new budget is 0.11, enough for about five
    // steps at that speed. A forced search grants a single step, so at an unchanged speed the next
    // call asks for a search again. While searchDue stays set, the budget is renewed on each call.
    travelBudget = p.forceSearch != 0 ? step : step * static_cast<float>(velocityFactor);
    if (p.searchRequested) *p.searchRequested = 1;
    searchDue = true;
  }
}

void Poly::executePolygonPre(const ContactPreParam& p) {
  // Must come first: it settles searchDue and travelBudget, which the set-up and the search rely
  // on later in the step.
  calculateTolerance(p);
  executePolygonGeometry(p);
}

// Computes normals, heights and float node positions. If a point module is given and has points,
// their first face type is placed in the same launch; otherwise two kernels run on separate
// streams, which is possible because they read the same coordinates and write different arrays.
void Poly::executePolygonGeometry(const ContactPreParam& p, Point* points) {
  GPU_CHECK(gpu::rt::setDevice(plan.device));
  setupTimer.startTimer(0);
  if (!prePinned) {
    if (p.csup_norm) __pageLockMemory(p.csup_norm, 4 * static_cast<std::uint64_t>(numPolygons), sizeof(float), __FILE__, __LINE__);
    if (p.csup_slide) __pageLockMemory(p.csup_slide, static_cast<std::uint64_t>(numPolygons), sizeof(float), __FILE__, __LINE__);
    prePinned = true;
  }
  // Has to precede the argument block, which copies the pointer values: last step's positions
  // become the previous ones and the new ones go into the other buffer.
  swapPointers();
  const auto n = static_cast<std::uint32_t>(numPolygons);
  contact::StepGeometryArgs g{polygonActive,
                              polygonList,
                              deviceCoords,
                              polygonNormal,
                              polygonHeight,
                              n,
                              nodeCoordCurrent,
                              static_cast<std::uint32_t>(numNodes),
                              nullptr,
                              nullptr,
                              nullptr,
                              nullptr,
                              nullptr,
                              nullptr,
                              nullptr,
                              0,
                              0};
  // The float positions are copied below on the stream that formed them.
  gpu::rt::Stream nodeStream = streams[1];
  if (points != nullptr && points->placeFirstTypeIn(p, g)) {
    contact::kernelContactStepGeometry(g, streams[0]);
    nodeStream = streams[0];
  } else {
    contact::kernelContactPolygonNormalArea(polygonActive, polygonList, deviceCoords, polygonNormal, polygonHeight, n,
                                            streams[0]);
    contact::kernelContactConvertCoordToFloat(deviceCoords, nodeCoordCurrent, static_cast<std::uint32_t>(numNodes),
                                              streams[1]);
  }
  // Without earlier positions the current ones are copied, so the first step shows no motion. The
  // copy is queued on the stream that writes nodeCoordCurrent and therefore runs after that
  // kernel.
  if (!prevCoordReady) {
    __copyArrayDtoDAsync(static_cast<std::uint64_t>(numNodes), sizeof(gpu::Float4), nodeCoordCurrent,
                         nodeCoordPrevious, nodeStream, __FILE__, __LINE__);
    prevCoordReady = true;
  }
  // Work may be spread over two streams, and later stages use other ones. Waiting for the whole
  // device lets them read the geometry and the points placed ahead without further ordering.
  waitDevice();
  setupTimer.stopTimer(0);
}

// Runs after executePolygonPre, since it reads searchDue, the new float positions and the new
// normals.
void Poly::executePolygonSetup(const PolygonSetupParam& p) {
  GPU_CHECK(gpu::rt::setDevice(plan.device));
  setupTimer.startTimer(0);
  const auto n = static_cast<std::uint64_t>(numPolygons);
  if (!setupPinned) {
    if (p.csup_gpu_pene) __pageLockMemory(const_cast<float*>(p.csup_gpu_pene), n, sizeof(float), __FILE__, __LINE__);
    if (p.face_ext)
      __pageLockMemory(const_cast<std::int32_t*>(p.face_ext), static_cast<std::uint64_t>(numFaces), sizeof(std::int32_t),
                       __FILE__, __LINE__);
    setupPinned = true;
  }
  upload(polygonPenetration, p.csup_gpu_pene, n, streams[0]);
  // The bulges are read only by the box and broad kernels of a search, which
  // runs in this step exactly when one is due now.
  if (searchDue) {
    upload(faceExtDevice, p.face_ext, static_cast<std::uint64_t>(numFaces), streams[1]);
    // The upload, the face curvature and the polygon curvature share one stream because each needs
    // the result of the one before it.
    contact::kernelContactFaceCurvature(nodeCoordCurrent, faceNodeList, faceNodeStart, faceExtDevice, faceType,
                                        faceCurvature, static_cast<std::uint32_t>(numFaces), streams[1]);
    contact::kernelContactPolygonCurvature(polygonFace, polygonNormal, polygonFaceType, faceCurvature,
                                           polygonCurvature, static_cast<std::uint32_t>(n), streams[1]);
    upload(polygonElement, p.csup_element, 2 * n, streams[0]);
  }
  wait(streams[0]);
  // Both streams must finish: the bounding box kernel runs on stream 0 but reads the polygon
  // curvature formed on stream 1.
  wait(streams[1]);
  setupTimer.stopTimer(0);
}

// Replaces the active flags, the parametric coordinates and the packed triangle list after the
// contact surfaces have changed. The arrays must have the same polygon count and numbering as at
// set-up.
void Poly::updateActiveList(const std::int32_t* active, const std::int32_t* conn, const std::int32_t* edge,
                            const float* parloc) {
  GPU_CHECK(gpu::rt::setDevice(plan.device));
  setupTimer.startTimer(1);
  const auto n = static_cast<std::uint64_t>(numPolygons);
  upload(polygonParloc, parloc, 6 * n, streams[0]);
  upload(polygonActive, active, n, streams[0]);
  setPolygonList(conn, edge);
  upload(polygonList, polygonListHost.data(), 4 * n, streams[0]);
  GPU_CHECK(gpu::rt::eventRecord(events[2], streams[0]));
  // The host list is rebuilt by the next call: the copy must be done first.
  wait(streams[0]);
  setupTimer.stopTimer(1);
}

void Poly::updatePrevCoord(const double* coords) {
  GPU_CHECK(gpu::rt::setDevice(plan.device));
  prevCoordHost.resize(static_cast<std::size_t>(numNodes));
  for (std::int32_t i = 0; i < numNodes; ++i)
    prevCoordHost[static_cast<std::size_t>(i)] =
        gpu::Float4{static_cast<float>(coords[3 * i]), static_cast<float>(coords[3 * i + 1]),
                    static_cast<float>(coords[3 * i + 2]), 0.0f};
  // The next preparation swaps the two buffers first: the current one then
  // holds the previous positions.
  __copyArrayHtoD(static_cast<std::uint64_t>(numNodes), sizeof(gpu::Float4), prevCoordHost.data(), nodeCoordCurrent,
                  __FILE__, __LINE__);
  // Stops the next geometry call from overwriting the restored positions with the current ones.
  prevCoordReady = true;
}

void Poly::setupContact(const std::int32_t* active, const std::int32_t* nodeFlags, const double* nodeCoord,
                        const std::int32_t* conn, double time) {
  // The boxes and widths depend on the step and not on the user, so a second call at the same time
  // reuses them. lastTime is set at the end, when the results are complete.
  if (time == lastTime) return;
  setupTimer.startTimer(0);
  // Default width: the first live polygon's largest extent plus the budget.
  float width = 0.0f;
  for (std::int32_t i = 0; i < numPolygons && active && nodeCoord && conn; ++i) {
    if (active[i] <= 0) continue;
    float c[3][3];
    for (int k = 0; k < 3; ++k)
      for (int a = 0; a < 3; ++a)
        c[k][a] = static_cast<float>(nodeCoord[3 * static_cast<std::int64_t>(conn[3 * i + k] - 1) + a]);
    if (time > 0.0) {
      const float u[3] = {c[0][0] - c[1][0], c[0][1] - c[1][1], c[0][2] - c[1][2]};
      const float v[3] = {c[0][0] - c[2][0], c[0][1] - c[2][1], c[0][2] - c[2][2]};
      const float x = u[1] * v[2] - u[2] * v[1], y = u[2] * v[0] - u[0] * v[2], z = u[0] * v[1] - u[1] * v[0];
      // After time zero, a triangle collapsed to almost no area is passed over, because its extent
      // says little about the usual size.
      if (std::sqrt(x * x + y * y + z * z) < 1e-20f) continue;
    }
    float e = 0.0f;
    for (int a = 0; a < 3; ++a)
      e = std::max(e, std::max({c[0][a], c[1][a], c[2][a]}) - std::min({c[0][a], c[1][a], c[2][a]}));
    // The extent is the longest side of the axis-aligned box. A triangle spanning 4 by 2 by 0 with
    // a budget of 0.11 gives 4.11.
    const float w = e + travelBudget;
    // A width over a million times the last one points to a polygon that has flown apart, so the
    // next one is tried. If none qualifies, defaultWidth becomes 0 and this test is off for the
    // next call.
    if (defaultWidth > 0.0f && w / defaultWidth > 1000000.0f) continue;
    width = w;
    break;
  }
  defaultWidth = width;
  const auto n = static_cast<std::uint32_t>(numPolygons);
  // Half of the budget goes to each polygon, so two boxes together cover the full travel allowed
  // before the next search.
  contact::kernelContactPolygonBoundingBox(polygonActive, polygonPenetration, polygonThickness, polygonList,
                                           nodeCoordCurrent, polygonBox, maxThickness, defaultWidth,
                                           0.5f * travelBudget, polygonSize, polygonWidth, polygonCurvature, n,
                                           streams[0]);
  // With rigid parts only, the sizes do not change, so once both users have been grouped the
  // earlier minimum and maximum are kept.
  const bool reduce = !(allRigid && !firstGrouping[0] && !firstGrouping[1]);
  if (reduce) kernelReductionFloatMinMaxAsync(polygonWidth, widthRange, n, allocator, streams[0]);
  // Starts inverted so that the first flagged node sets both ends. The order is minimum and
  // maximum for x, then y, then z.
  for (int a = 0; a < 3; ++a) domain[2 * a] = 1e20f, domain[2 * a + 1] = -1e20f;
  // A contact node that left the range a search grid can hold (or whose
  // coordinate is not a number) is named, not gridded.
  std::int32_t far = -1;
  for (std::int32_t i = 0; i < numNodes && nodeFlags && nodeCoord; ++i) {
    if (nodeFlags[i] != 1) continue;
    for (int a = 0; a < 3; ++a) {
      const double x = nodeCoord[3 * static_cast<std::int64_t>(i) + a];
      // Written as a negated comparison because a test with a value that is not a number is false,
      // and the negation then catches it. The first such node is the one remembered.
      if (!(std::fabs(x) <= gpu_contact_coordinate_limit) && far < 0) far = i;
      const auto v = static_cast<float>(x);
      domain[2 * a] = std::min(domain[2 * a], v);
      domain[2 * a + 1] = std::max(domain[2 * a + 1], v);
    }
  }
  if (far >= 0) gpu::contactNodeOutOfRange(far + 1);
  wait(streams[0]);
  if (reduce) minWidth = widthRange[0], maxWidth = widthRange[1];
  lastTime = time;
  setupTimer.stopTimer(0);
}

// Derives the group count from the spread of sizes. With a largest width of 40, a mean size of 4
// and a smallest width of 0.5 the ratios are 10 and 8, and the smaller one less 1 gives 7 groups.
// A smallest width of 0 gives a ratio of 0 and so minGroups.
std::int32_t Poly::groupsFromWidths(int cap) {
  const auto n = static_cast<std::uint64_t>(numPolygons);
  const float mean = n ? kernelReductionFloatAdd(polygonSize, n, allocator, streams[0]) / static_cast<float>(n) : 0.0f;
  const float a = mean > 0.0f ? maxWidth / mean : 0.0f;
  const float b = minWidth > 0.0f ? mean / minWidth : 0.0f;
  // Clamped in floating point: a width far beyond the mean (or not a
  // number) gives a ratio no integer holds.
  const float r = std::floor(std::min(a, b)) - 1.0f;
  std::int32_t g = !(r > static_cast<float>(minGroups))  ? minGroups
                   : !(r < static_cast<float>(maxGroups)) ? maxGroups
                                                          : static_cast<std::int32_t>(r);
  g = std::clamp(g, minGroups, maxGroups);
  // Applied after the clamp, so a caller's cap may push the count below minGroups, even to the
  // single group handled separately in calculateSmartGroups.
  if (cap > 0) g = std::min(g, cap);
  return g;
}

// Chooses group widths that balance the search effort, then sorts the polygons by group. The
// widths are first counted in fine bins, the bin boundaries are shifted until neighbouring groups
// cost about the same, and the resulting boundaries are turned into widths.
void Poly::calculateSmartGroups(std::uint32_t* sortIndex, std::uint32_t* sortKey, std::int32_t counter, int user,
                                int cap) {
  const bool renew = groupsDue[user != 0] || (!allRigid && counter % 10 == 0) || (allRigid && firstGrouping[user]);
  // Returning here keeps the old grouping, so the caller's sortIndex and sortKey must still hold
  // what the last renewal for this user wrote.
  if (!renew) return;
  groupsDue[user != 0] = false;
  groupTimer.startTimer(0);
  const auto n = static_cast<std::uint32_t>(numPolygons);
  std::int32_t g = groupsFromWidths(cap);
  groupCount[user] = g;
  // Bounded by both array sizes: cellStart and cellEnd hold cellCapacity entries, while the bin
  // counts hold maxBins.
  bins = std::min(cellCapacity, maxBins);
  if (g < 2) {
    groupCount[user] = 1;
    groupWidth[0] = maxWidth;
  } else {
    const float w = maxWidth / static_cast<float>(bins);
    contact::kernelSetBoxSizeOrderEven(polygonWidth, sortIndex, sortKey, w, bins, n);
    thrust_sort::kernelSortKeyUint(sortKey, sortIndex, n, allocator, nullptr);
    contact::kernelFindStartEnd(cellStart, cellEnd, sortKey, n, bins);
    contact::kernelCalcNumPerCell(binCount, cellStart, cellEnd, bins, streams[0]);
    download(binCountHost.data(), binCount, static_cast<std::uint64_t>(bins), streams[0]);
    // Begins with equal shares of the bins: 1000 bins in 6 groups give boundaries 0, 166, 333,
    // 500, 666, 833 and 1000.
    for (std::int32_t k = 0; k < g; ++k) binPartition[static_cast<std::size_t>(k)] = bins * k / g;
    binPartition[static_cast<std::size_t>(g)] = bins;
    // The bin counts have to be on the host before the cost function below adds them up.
    waitDevice();
    // Estimates wasted width: a polygon is searched with the width at the top of its group, so it
    // costs more the further its bin lies below. Bins 10 to 12 with counts 5, 0 and 2 and an end
    // of 13 cost 5 * 3 + 2 * 1 = 17.
    auto cost = [&](std::int32_t k) {
      float c = 0.0f;
      const std::int32_t end = binPartition[static_cast<std::size_t>(k) + 1];
      for (std::int32_t j = binPartition[static_cast<std::size_t>(k)]; j < end; ++j)
        c += static_cast<float>(binCountHost[static_cast<std::size_t>(j)]) * static_cast<float>(end - j);
      return c;
    };
    for (std::int32_t k = 0; k < g; ++k) groupCost[static_cast<std::size_t>(k)] = cost(k);
    float previous = 1e20f, before = 1e20f;
    for (std::int32_t pass = 0; pass < bins / g; ++pass) {
      float total = 0.0f;
      for (std::int32_t k = 0; k < g; ++k) total += groupCost[static_cast<std::size_t>(k)];
      // Shifting boundaries can end in a swing between two totals. The loop stops when the total
      // equals the one two passes back and is the lower of the pair; otherwise the pass limit ends
      // it.
      if (total < previous && total == before) break;
      before = previous;
      previous = total;
      for (std::int32_t k = 0; k + 1 < g; ++k) {
        std::int32_t& boundary = binPartition[static_cast<std::size_t>(k) + 1];
        const float a = groupCost[static_cast<std::size_t>(k)], b = groupCost[static_cast<std::size_t>(k) + 1];
        bool moved = false;
        // A boundary moves one bin towards the dearer group, and only if the costs differ by more
        // than ten percent, which prevents endless small shifts. Costs of 120 and 100 move it
        // down, while 105 and 100 leave it alone.
        if (a > 1.1f * b && boundary > 0) --boundary, moved = true;
        else if (b > 1.1f * a && boundary < bins) ++boundary, moved = true;
        if (moved) {
          // The two groups share this boundary, so both costs must be refreshed before the next
          // boundary is compared with them.
          groupCost[static_cast<std::size_t>(k)] = cost(k);
          groupCost[static_cast<std::size_t>(k) + 1] = cost(k + 1);
        }
      }
    }
    // Turns the counts into running totals, so a total less 1 is a position in the sorted polygon
    // order. Counts 3, 0, 4 become 3, 3, 7.
    for (std::int32_t j = 1; j < bins; ++j)
      binCountHost[static_cast<std::size_t>(j)] += binCountHost[static_cast<std::size_t>(j) - 1];
    std::vector<std::int32_t> ends;
    for (std::int32_t j = 1; j <= g; ++j) {
      // A boundary in front of a group without cost is dropped, which merges that group with its
      // neighbour. Testing j against g first keeps the read inside groupCost.
      if (j != g && groupCost[static_cast<std::size_t>(j)] == 0.0f) continue;
      const std::int32_t bin = std::max(binPartition[static_cast<std::size_t>(j)] - 2, 0);
      ends.push_back(std::max(binCountHost[static_cast<std::size_t>(bin)] - 1, 0));
    }
    const std::int32_t last = binCountHost[static_cast<std::size_t>(bins) - 1] - 1;
    // The final group must reach the last sorted polygon. Its end is added if there is room, so
    // six groups with none dropped become seven; at maxGroups it replaces the last end, since
    // groupBoundary holds no more.
    if (static_cast<std::int32_t>(ends.size()) >= maxGroups) ends.back() = last;
    else ends.push_back(last);
    groupCount[user] = static_cast<std::int32_t>(ends.size());
    __copyArrayHtoD(ends.size(), sizeof(std::int32_t), ends.data(), groupBoundary, __FILE__, __LINE__);
    // Reads the bin keys in sortKey, so it has to run before the keys are replaced by group
    // numbers below.
    contact::kernelGetWidth(groupWidthDevice, sortKey, groupBoundary, w, groupCount[user]);
    __copyArrayDtoH(ends.size(), sizeof(float), groupWidthDevice, groupWidth.data(), __FILE__, __LINE__);
  }
  // The second sort orders polygons by group instead of by bin. The caller relies on this order to
  // find each group as one unbroken range.
  contact::kernelSetBoxSizeOrder(polygonSize, sortIndex, sortKey, groupWidth.data(), groupCount[user], n);
  thrust_sort::kernelSortKeyUint(sortKey, sortIndex, n, allocator, nullptr);
  waitDevice();
  firstGrouping[user] = false;
  groupTimer.stopTimer(0);
}

// Returns the groups for one user, in order of group number. The entries point into sortedBox and
// sortedActive, which the next call overwrites, so they must be used before then.
std::vector<ContactCollisionParam> Poly::calculateNewGroups(const std::int32_t* active, const std::int32_t* nodeFlags,
                                                            const double* nodeCoord, const std::int32_t* conn,
                                                            double time,
                                                            std::uint32_t* sortIndex, std::uint32_t* sortKey,
                                                            std::int32_t counter, int user, int cap) {
  GPU_CHECK(gpu::rt::setDevice(plan.device));
  std::vector<ContactCollisionParam> groups;
  if (numPolygons == 0) return groups;
  // Goes first because the grouping uses the polygon sizes and the smallest and largest widths
  // found here.
  setupContact(active, nodeFlags, nodeCoord, conn, time);
  calculateSmartGroups(sortIndex, sortKey, counter, user, cap);
  groupTimer.startTimer(0);
  const auto n = static_cast<std::uint32_t>(numPolygons);
  const std::int32_t g = groupCount[user];
  // Repeated even when the grouping was kept, because boxes and active flags change between
  // searches while the sorted order may not.
  contact::kernelContactReorderDataAndFindCellStart(cellStart, cellEnd, sortKey, sortIndex, sortedBox, sortedActive,
                                                    polygonBox, polygonActive, n, static_cast<std::uint32_t>(g));
  __copyArrayDtoH(static_cast<std::uint64_t>(g), sizeof(std::int32_t), cellStart, cellStartHost.data(), __FILE__, __LINE__);
  __copyArrayDtoH(static_cast<std::uint64_t>(g), sizeof(std::int32_t), cellEnd, cellEndHost.data(), __FILE__, __LINE__);
  for (std::int32_t i = 0; i < g; ++i) {
    const std::int32_t start = cellStartHost[static_cast<std::size_t>(i)], end = cellEndHost[static_cast<std::size_t>(i)];
    if (start >= end) continue;
    const float w = groupWidth[static_cast<std::size_t>(i)];
    // A grid needs a cell width above zero. If the group width and maxWidth are both 0, minWidth
    // is 0 and the budget is 0.022, the result is 0.011; 1e-6 is the last resort.
    const float width = w > 0.0f ? w : maxWidth > 0.0f ? maxWidth : std::max({minWidth, 0.5f * travelBudget, 1e-6f});
    groups.push_back(ContactCollisionParam{i, domain[0], domain[1], domain[2], domain[3], domain[4], domain[5],
                                           travelBudget, width, start, end - start, sortIndex + start,
                                           sortedBox + start, sortedActive + start});
  }
  groupTimer.stopTimer(0);
  return groups;
}

// Stores the search state of user 0 in 10 + kGroupWidthWords integers. Floats are saved by their
// bits, so a restore gives exactly the same values. The word order must match searchWordsFit and
// restoreSearchWords.
void Poly::saveSearchWords(std::int32_t* words) const {
  words[0] = velocityFactor;
  words[1] = std::bit_cast<std::int32_t>(maxVelocity);
  words[2] = std::bit_cast<std::int32_t>(travelBudget);
  words[3] = searchDue ? 1 : 0;
  words[4] = groupsDue[0] ? 1 : 0;
  words[5] = firstGrouping[0] ? 1 : 0;
  words[6] = groupCount[0];
  words[7] = std::bit_cast<std::int32_t>(minWidth);
  words[8] = std::bit_cast<std::int32_t>(maxWidth);
  words[9] = std::bit_cast<std::int32_t>(defaultWidth);
  for (int k = 0; k < kGroupWidthWords; ++k)
    words[10 + k] = k < static_cast<int>(groupWidth.size()) ? std::bit_cast<std::int32_t>(groupWidth[k]) : 0;
}

// Checks saved words without changing anything; call it before restoreSearchWords, which does no
// checks of its own.
bool Poly::searchWordsFit(const std::int32_t* words) const {
  auto finite = [](std::int32_t w) { return std::isfinite(std::bit_cast<float>(w)); };
  auto flag = [](std::int32_t w) { return w == 0 || w == 1; };
  if (words[0] < 1 || words[0] > maxVelocityFactor || !flag(words[3]) || !flag(words[4]) || !flag(words[5]))
    return false;
  // The group count later serves as a loop limit over groupWidth and the cell arrays, so it must
  // not exceed the number of widths saved or allocated.
  if (words[6] < 1 || words[6] > std::min(maxGroups, kGroupWidthWords)) return false;
  if (!(std::bit_cast<float>(words[1]) >= 0.0f)) return false;
  // The budget may be negative, since it is reduced before it is renewed, so these words need only
  // be finite.
  for (int k : {1, 2, 7, 8, 9})
    if (!finite(words[k])) return false;
  for (int k = 0; k < kGroupWidthWords; ++k)
    if (!finite(words[10 + k])) return false;
  return true;
}

// Call after allocateHostMemory: the loop at the end fills only as many widths as groupWidth
// already has, and a later allocation would reset them to 0.
void Poly::restoreSearchWords(const std::int32_t* words) {
  velocityFactor = words[0];
  maxVelocity = std::bit_cast<float>(words[1]);
  travelBudget = std::bit_cast<float>(words[2]);
  searchDue = words[3] != 0;
  groupsDue[0] = words[4] != 0;
  firstGrouping[0] = words[5] != 0;
  groupCount[0] = words[6];
  minWidth = std::bit_cast<float>(words[7]);
  maxWidth = std::bit_cast<float>(words[8]);
  defaultWidth = std::bit_cast<float>(words[9]);
  for (int k = 0; k < kGroupWidthWords && k < static_cast<int>(groupWidth.size()); ++k)
    groupWidth[k] = std::bit_cast<float>(words[10 + k]);
}

float Poly::getTimerTotal() const { return setupTimer.getTotalTime() + groupTimer.getTotalTime(); }

void Poly::printTimerResult() const {
  setupTimer.printTimerResult(1, "  Polygon setup:   ");
  groupTimer.printTimerResult(1, "  Polygon groups:  ");
}

void Poly::releaseMemory() {
  GPU_CHECK(gpu::rt::setDevice(plan.device));
  destroyStreams(streams, events);
  if (widthRange) __freeHostPinned(widthRange, __FILE__, __LINE__);
  // Cleared so that a second release does not free the pinned pair again.
  widthRange = nullptr;
  // The buffers are listed by element type because a braced list in a loop must hold a single
  // type. The addresses of the members are taken so that dfree works on the members themselves and
  // not on copies.
  for (auto** p : {&nodeCoordCurrent, &nodeCoordPrevious, &polygonNormal, &polygonBox, &sortedBox})
    dfree(*p, __FILE__);
  for (auto** p : {&polygonList, &polygonActive, &faceNodeList, &faceNodeStart, &faceType, &faceExtDevice,
                   &polygonFace, &polygonFaceType, &polygonFaceStart, &polygonPart, &polygonElement, &sortedActive,
                   &binCount, &groupBoundary, &cellStart, &cellEnd})
    dfree(*p, __FILE__);
  for (auto** p : {&polygonParloc, &faceCurvature, &polygonCurvature, &polygonPenetration, &polygonThickness,
                   &polygonHeight, &polygonSize, &polygonWidth, &groupWidthDevice})
    dfree(*p, __FILE__);
  dfree(hashKey, __FILE__);
  dfree(hashIndex, __FILE__);
}
