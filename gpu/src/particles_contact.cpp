/*
 * Finds contacts between particles and the faces of a structure on the GPU and turns them into
 * node forces and into impulses per part and per face. The constructor cuts the faces into
 * triangles and builds host lookup tables, which allocateMemory and updateFaces copy to the
 * device. calculateSearch bins the triangles in a cell grid, gathers candidates, runs the fine
 * search, sorts the resulting slots by triangle and sums forces to the nodes. It leaves impulses
 * and depths in hostImpulse and hostDepth, where addPartLoads and addFaceImpulses pick them up, so
 * those two belong after a search.
 */
#include "gpu/particles_contact.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>

#include "gpu/gpu_error.h"
#include "gpu/gpu_memory.h"
#include "gpu/particle_kernels.h"
#include "gpu/particles_contact_faces.h"
#include "tracked_copies.h"

namespace particles_contact {

namespace {

using tracked::download;
using tracked::upload;
using tracked::zero;

// A count of zero gives a null pointer instead of an empty allocation; dfree, fillBytes and
// uploadTables test for null to match. The line argument is the caller's, so an allocation is
// reported at the place that asked for it.
template <class T>
T* dalloc(std::uint64_t count, int line) {
  if (count == 0) return nullptr;
  return static_cast<T*>(__allocDevice(count, sizeof(T), __FILE__, line));
}

// Takes the pointer by reference and nulls it, so a second call on the same member does nothing.
template <class T>
void dfree(T*& p) {
  if (p) __freeDevice(p, __FILE__, __LINE__);
  p = nullptr;
}

void wait(gpu::rt::Stream s) { GPU_CHECK(gpu::rt::streamSynchronize(s)); }

// Long lists of 32-bit words are filled by the device's threads.
template <class T>
void fillBytes(T* p, int byte, std::uint64_t count, gpu::rt::Stream s) {
  if (count == 0 || p == nullptr) return;
  if constexpr (sizeof(T) == 4) {
    if (count >= (1u << 16)) {
      // The byte is repeated in all four positions of the word so that the result equals a
      // byte-wise fill: byte 1 gives 0x01010101.
      const std::uint32_t b = static_cast<std::uint32_t>(byte) & 0xffu;
      particles::kernelParticleFillWords(p, b | (b << 8) | (b << 16) | (b << 24), count, s);
      return;
    }
  }
  __setArrayValueAsync(byte, count, sizeof(T), p, s, __FILE__, __LINE__);
}

// The labels are indexed by the enum below, so both must keep the same order.
const char* const kTimerLabels[5] = {"ps sort", "ps broad", "ps fine", "ps force", "ps ascii"};
enum { kSort, kBroad, kFine, kForce, kAscii };

}  // namespace

ParticlesContact::ParticlesContact(const ParticlesInitParam& init, const float*, std::uint64_t count1,
                                   std::uint64_t count2, std::uint64_t count3, std::uint64_t count4, int, int,
                                   const std::string& name) {
  for (Timer& t : timers) t = Timer(name);
  count[0] = count1, count[1] = count2, count[2] = count3, count[3] = count4;
  // Particles are stored kind after kind. The first two kinds form the leading impulseCount
  // entries; the remaining n - impulseCount are the ones that carry a reference gap, dissipated
  // energy and a reduced flag in calculateSearch.
  impulseCount = count1 + count2;
  n = count1 + count2 + count3 + count4;
  if (init.pdomainReals18to19) {
    friction = init.pdomainReals18to19[0];
    stiffness = std::fabs(init.pdomainReals18to19[1]);
  }
  // nn and parts must be set before buildTriangles runs, because it checks node numbers against nn
  // and sizes the part ranges with parts.
  nn = init.nodeCount > 0 ? static_cast<std::uint32_t>(init.nodeCount) : 0;
  parts = std::max(init.partCount, 0);
  const std::int32_t F = init.contactFaceNodes && init.contactFaceType ? std::max(init.contactFaceCount, 0) : 0;
  buildTriangles(F, init.contactFaceNodes, init.contactFaceType, init.contactFacePart);
  // The capacities are at least what the first faces need and may be raised by the caller to leave
  // room for later faces. They fix the device array sizes, which updateFaces tests against and
  // never enlarges.
  capacity = std::max(np, static_cast<std::uint32_t>(std::max(init.contactTriangleCapacity, 0)));
  faceCapacity = std::max(static_cast<std::uint32_t>(F), static_cast<std::uint32_t>(std::max(init.contactFaceCapacity, 0)));
  entryCapacity = std::max(faceNodeEntries, static_cast<std::uint64_t>(std::max<std::int64_t>(init.contactEntryCapacity, 0)));
  // The triangle search grid keeps the cell budget of the set-up's faces.
  maxCells = 10ull * (np > 0 ? np : capacity);
}

ParticlesContact::~ParticlesContact() { releaseMemory(); }

// Contact triangles cut from the faces (one per triangle, two per
// quadrilateral) with the parametric coordinates of their corners on the
// face, the node-sorted list of face-node entries and the part-sorted
// triangle rows.
void ParticlesContact::buildTriangles(std::int32_t F, const std::int32_t* nodes, const std::int32_t* types,
                                      const std::int32_t* parts_) {
  if (!nodes || !types) F = 0;
  faceNodesHost.assign(nodes, nodes + 16 * static_cast<std::int64_t>(F));
  faceTypeHost.assign(types, types + F);
  triCorner.clear(), triParam.clear(), triFace.clear(), contactNodes.clear();
  std::vector<std::int32_t> triPart;
  // Marks the nodes touched by at least one accepted face. contactNodes is read off it in
  // ascending order without duplicates and later limits the bounding box to the contact surface.
  std::vector<char> used(nn, 0);
  for (std::int32_t f = 0; f < F; ++f) {
    const std::int32_t* fn = &faceNodesHost[16 * static_cast<std::size_t>(f)];
    const std::int32_t type = faceTypeHost[static_cast<std::size_t>(f)];
    const std::int32_t part = parts_ ? parts_[f] : -1;
    const int cnt = faceNodeCount(type);
    // A face with an unsupported type or any node outside 0..nn-1 is left out as a whole. The
    // other faces keep their index f, so results per face still follow the caller's numbering.
    bool ok = cnt > 0;
    for (int a = 0; a < cnt; ++a) ok = ok && fn[a] >= 0 && static_cast<std::uint32_t>(fn[a]) < nn;
    if (!ok) continue;
    for (int a = 0; a < cnt; ++a) used[static_cast<std::size_t>(fn[a])] = 1;
    // Triangles on the lattice of the face's nodes, turned as the face.
    const int k = faceOrder(type);
    float px[16], pe[16];
    for (int a = 0; a < cnt; ++a) nodePosition(type, a, px[a], pe[a]);
    // Finds the face node at a lattice point by its parametric position, with a tolerance for
    // rounding. The result is -1 where the face has no node there, and add then drops the
    // triangle.
    auto nodeAt = [&](float x, float e) {
      for (int a = 0; a < cnt; ++a)
        if (std::fabs(px[a] - x) < 1e-4f && std::fabs(pe[a] - e) < 1e-4f) return a;
      return -1;
    };
    auto add = [&](int a, int b, int c) {
      if (a < 0 || b < 0 || c < 0) return;
      for (const int m : {a, b, c}) {
        triCorner.push_back(fn[m]);
        triParam.push_back(px[m]);
        triParam.push_back(pe[m]);
      }
      triFace.push_back(f);
      triPart.push_back(part);
    };
    // Lattice spacing: triangular faces span 0..1 and quadrilaterals -1..1 in each parametric
    // direction. With k = 2 this gives 0.5 and 1.
    const float h = triangleFace(type) ? 1.0f / static_cast<float>(k) : 2.0f / static_cast<float>(k);
    for (int i = 0; i < k; ++i)
      for (int j = 0; j < k; ++j) {
        if (triangleFace(type)) {
          // Cells beyond the slanted edge are skipped, and those on it hold only the first of the
          // two triangles. With k = 2, the cells (0,0), (0,1) and (1,0) give one triangle each and
          // (0,0) gives a second, four in total.
          if (i + j > k - 1) continue;
          add(nodeAt(h * i, h * j), nodeAt(h * (i + 1), h * j), nodeAt(h * i, h * (j + 1)));
          if (i + j <= k - 2) add(nodeAt(h * (i + 1), h * j), nodeAt(h * (i + 1), h * (j + 1)), nodeAt(h * i, h * (j + 1)));
        } else {
          const float x0 = -1.0f + h * i, e0 = -1.0f + h * j;
          add(nodeAt(x0, e0), nodeAt(x0 + h, e0), nodeAt(x0 + h, e0 + h));
          add(nodeAt(x0, e0), nodeAt(x0 + h, e0 + h), nodeAt(x0, e0 + h));
        }
      }
  }
  for (std::uint32_t k = 0; k < nn; ++k)
    if (used[k]) contactNodes.push_back(static_cast<std::int32_t>(k));
  np = static_cast<std::uint32_t>(triFace.size());
  // Face-node entries t + a np sorted by node.
  std::vector<std::pair<std::int32_t, std::uint32_t>> entries;
  // Every triangle gets an entry for each node of its whole face, not just for its three corners.
  // A four-node face cut in two therefore yields 8 entries.
  for (std::uint32_t t = 0; t < np; ++t) {
    const std::int32_t f = triFace[t], type = faceTypeHost[static_cast<std::size_t>(f)];
    const int cnt = faceNodeCount(type);
    for (int a = 0; a < cnt; ++a) entries.emplace_back(faceNodesHost[16 * static_cast<std::size_t>(f) + a], t + static_cast<std::uint32_t>(a) * np);
  }
  std::stable_sort(entries.begin(), entries.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
  faceNodeEntries = entries.size();
  // Maps entry t + a np to its place in the node-sorted list. Values written through this table
  // lie side by side for each node, so a node's sum is a walk over one range.
  faceNodeSlotHost.assign(16ull * np, 0);
  // Ranges are half open: a node whose entries sit at sorted places 3 and 4 gets start 3 and end
  // 5. Nodes without entries keep 0 and 0, an empty range.
  nodeStartHost.assign(nn + 1ull, 0);
  nodeEndHost.assign(nn + 1ull, 0);
  for (std::size_t k = 0; k < entries.size(); ++k) {
    faceNodeSlotHost[entries[k].second] = static_cast<std::uint32_t>(k);
    const auto node = static_cast<std::size_t>(entries[k].first);
    if (k == 0 || entries[k - 1].first != entries[k].first) nodeStartHost[node] = static_cast<std::uint32_t>(k);
    nodeEndHost[node] = static_cast<std::uint32_t>(k + 1);
  }
  // Triangle rows in part order.
  std::vector<std::uint32_t> order(np);
  std::iota(order.begin(), order.end(), 0u);
  // The sort makes the triangles of one part contiguous, so a part needs only a first and an end
  // row. It is stable, so triangles keep their order inside a part.
  std::stable_sort(order.begin(), order.end(), [&](std::uint32_t x, std::uint32_t y) { return triPart[x] < triPart[y]; });
  triRow.assign(np, 0);
  partStart.assign(static_cast<std::size_t>(parts), 0);
  partEnd.assign(static_cast<std::size_t>(parts), 0);
  for (std::uint32_t r = 0; r < np; ++r) {
    const std::uint32_t t = order[r];
    triRow[t] = static_cast<std::int32_t>(r);
    const std::int32_t p = triPart[t];
    // Triangles without a valid part still own a row, so their impulses are kept for the faces,
    // but they count towards no part.
    if (p < 0 || p >= parts) continue;
    // Equal start and end mean that no row of this part has been seen yet, so r is its first one.
    if (partStart[static_cast<std::size_t>(p)] == partEnd[static_cast<std::size_t>(p)]) partStart[static_cast<std::size_t>(p)] = static_cast<std::int32_t>(r);
    partEnd[static_cast<std::size_t>(p)] = static_cast<std::int32_t>(r + 1);
  }
}

// Does nothing when memory is already held or when there is no triangle capacity or no particle.
// In the latter cases allocated stays false and calculateSearch returns 0.
void ParticlesContact::allocateMemory(std::uint64_t maxCandidates_) {
  if (allocated || capacity == 0 || n == 0) return;
  maxCandidates = maxCandidates_;
  for (auto& s : streams) GPU_CHECK(gpu::rt::streamCreate(&s));
  const std::uint64_t N = n, W = n - impulseCount, T = capacity;
  nodeCoord = dalloc<double>(3ull * nn, __LINE__);
  nodeMass = dalloc<double>(nn, __LINE__);
  nodeForce = dalloc<double>(3ull * nn, __LINE__);
  // Two sets of four floats per node, the current and the previous coordinates; currentNodes tells
  // which half is current.
  nodeBuffers = dalloc<float>(8ull * nn, __LINE__);
  // Working space for reductions over up to 2 N values. The final result is stored directly behind
  // the partial values, which is what the extra elements are for.
  partials = dalloc<double>(contactPartialCount(2 * N) + 2, __LINE__);
  normal = dalloc<float>(4 * T, __LINE__);
  centre = dalloc<float>(4 * T, __LINE__);
  bulge = dalloc<float>(2 * T, __LINE__);
  parametric = dalloc<float>(6 * T, __LINE__);
  corner = dalloc<std::int32_t>(3 * T, __LINE__);
  face = dalloc<std::int32_t>(T, __LINE__);
  faceNodes = dalloc<std::int32_t>(std::max<std::uint64_t>(16ull * faceCapacity, 1), __LINE__);
  faceType = dalloc<std::int32_t>(std::max<std::uint64_t>(faceCapacity, 1), __LINE__);
  // Twice the triangle capacity, because the sort needs a second buffer of equal size. The slot
  // arrays below follow the same scheme: 2 N slots times two buffers make 4 N.
  triKeyStore = dalloc<std::uint32_t>(2 * T, __LINE__);
  triIndexStore = dalloc<std::uint32_t>(2 * T, __LINE__);
  cellStart = dalloc<std::uint32_t>(maxCells + 2, __LINE__);
  cellEnd = dalloc<std::uint32_t>(maxCells + 2, __LINE__);
  slotKeyStore = dalloc<std::uint32_t>(4 * N, __LINE__);
  slotIndexStore = dalloc<std::uint32_t>(4 * N, __LINE__);
  slotStart = dalloc<std::uint32_t>(T + 2, __LINE__);
  slotEnd = dalloc<std::uint32_t>(T + 2, __LINE__);
  slotForce = dalloc<float>(8 * N, __LINE__);
  maxDepth = dalloc<float>(N, __LINE__);
  faceNodeForce = dalloc<float>(4 * std::max<std::uint64_t>(entryCapacity, 1), __LINE__);
  // Four floats for each of four particle kinds and each triangle row. The host copy hostImpulse
  // has the same layout.
  kindImpulse = dalloc<float>(16 * T, __LINE__);
  triangleMaxDepth = dalloc<float>(T, __LINE__);
  faceNodeSlot = dalloc<std::uint32_t>(16 * T, __LINE__);
  nodeStart = dalloc<std::uint32_t>(nn + 1ull, __LINE__);
  nodeEnd = dalloc<std::uint32_t>(nn + 1ull, __LINE__);
  trianglePartPosition = dalloc<std::uint32_t>(T, __LINE__);
  (void)W;
  uploadTables();
  // maxDepth has to start at zero because it carries over from one search to the next; that is
  // also why saveState stores it.
  __setArrayValue(0, N, sizeof(float), maxDepth, __FILE__, __LINE__);
  hostImpulse.assign(16 * T, 0.0f);
  hostDepth.assign(T, 0.0f);
  allocated = true;
  firstSearch = true;
}

// The host tables of the faces to the device (synchronous).
void ParticlesContact::uploadTables() {
  const std::uint64_t T = np;
  // Skips null or empty arrays, so a structure without faces or nodes needs no special case.
  auto put = [](auto* dst, const auto* src, std::uint64_t c) {
    using E = std::remove_pointer_t<decltype(dst)>;
    if (dst && src && c) __copyArrayHtoD(c, sizeof(E), src, dst, __FILE__, __LINE__);
  };
  put(parametric, triParam.data(), 6 * T);
  put(corner, triCorner.data(), 3 * T);
  put(face, triFace.data(), T);
  put(faceNodes, faceNodesHost.data(), faceNodesHost.size());
  put(faceType, faceTypeHost.data(), faceTypeHost.size());
  put(faceNodeSlot, faceNodeSlotHost.data(), 16 * T);
  put(nodeStart, nodeStartHost.data(), nn + 1ull);
  put(nodeEnd, nodeEndHost.data(), nn + 1ull);
  std::vector<std::uint32_t> rows(triRow.begin(), triRow.end());
  put(trianglePartPosition, rows.data(), T);
}

// Only stores a copy of the new faces; the tables in use stay unchanged until updateFaces. A
// second call before that replaces the first. Null nodes or type, or a negative count, stand for
// no faces, and a null part gives every face part -1.
void ParticlesContact::setFaces(std::int32_t count, const std::int32_t* nodes, const std::int32_t* type,
                                const std::int32_t* part) {
  const std::int64_t F = nodes && type ? std::max(count, 0) : 0;
  nextNodes.assign(nodes, nodes + 16 * F);
  nextType.assign(type, type + F);
  if (part) nextPart.assign(part, part + F);
  else nextPart.assign(static_cast<std::size_t>(F), -1);
  pendingFaces = true;
}

bool ParticlesContact::updateFaces() {
  if (!pendingFaces) return true;
  // Cleared before the size test, so a set that does not fit is dropped and not tried again by the
  // next call.
  pendingFaces = false;
  const std::int32_t F = static_cast<std::int32_t>(nextType.size());
  // What the new faces need of the arrays, before anything is replaced.
  std::uint64_t triangles = 0, entries = 0;
  for (const std::int32_t t : nextType) {
    triangles += static_cast<std::uint64_t>(faceTriangleCount(t));
    entries += static_cast<std::uint64_t>(faceTriangleCount(t)) * static_cast<std::uint64_t>(faceNodeCount(t));
  }
  // The test comes before anything is rebuilt, so on false the old faces remain fully usable. As
  // an example, 100 four-node faces cut in two need 200 triangles and 800 entries.
  if (static_cast<std::uint32_t>(F) > faceCapacity || triangles > capacity || entries > entryCapacity) return false;
  buildTriangles(F, nextNodes.data(), nextType.data(), nextPart.data());
  // Without device memory there is nothing to update yet; allocateMemory uploads the tables when
  // it runs.
  if (allocated) uploadTables();
  return true;
}

void ParticlesContact::constructParams(float margin, float c, double dt, double time, const std::uint64_t* startIndex,
                                       ParticleContactParams* out) const {
  // out is both input and output: its box is read below, so the result is built in a local copy
  // and assigned at the end.
  ParticleContactParams P{};
  // Box of the contact nodes (taken by the caller into out->min / max).
  std::uint32_t cells[3];
  float L[3];
  for (int a = 0; a < 3; ++a) {
    P.min[a] = out->min[a] - margin;
    P.max[a] = out->max[a] + margin;
    L[a] = P.max[a] - P.min[a];
    // Rounding down makes the cells at least c wide: a length of 10 with c = 3 gives 3 cells of
    // 3.33. A flat or empty direction falls back to one cell, and the upper bound keeps the cast
    // within 32 bits.
    const float q = c > 0.0f ? std::floor(L[a] / c) : 0.0f;
    cells[a] = q >= 1.0f ? static_cast<std::uint32_t>(std::min(q, 4.0e9f)) : 1u;
    P.searchRange[a] = cells[a] > 1 ? 1 : 0;
  }
  auto product = [&] { return std::uint64_t{cells[0]} * cells[1] * cells[2]; };
  const std::uint64_t limit = std::max<std::uint64_t>(maxCells, 1);
  if (product() > limit) {
    const float h = std::cbrt(L[0] * L[1] * L[2] / static_cast<float>(limit));
    for (int a = 0; a < 3; ++a) {
      const float q = h > 0.0f ? std::floor(L[a] / h) : 1.0f;
      cells[a] = q >= 1.0f ? static_cast<std::uint32_t>(std::min(q, 4.0e9f)) : 1u;
    }
    // The cube-root estimate can still exceed the budget when a thin direction was raised to one
    // cell. For 100 x 100 x 1 cells and a limit of 1000, the largest counts shrink together to 31
    // x 31 x 1 = 961.
    while (product() > limit) {
      const std::uint32_t top = std::max({cells[0], cells[1], cells[2]});
      if (top <= 1) break;
      for (auto& v : cells)
        if (v == top) --v;
    }
  }
  for (int a = 0; a < 3; ++a) {
    P.cellCount[a] = cells[a];
    P.extent[a] = L[a];
    P.cellSize[a] = L[a] > 0.0f ? L[a] / static_cast<float>(cells[a]) : 1.0f;
  }
  P.dt = static_cast<float>(dt);
  P.time = static_cast<float>(time);
  for (int k = 0; k < 4; ++k) P.startIndex[k] = startIndex[k];
  *out = P;
}

// Runs one full search and returns the largest candidate count, or 0 when there are no triangles
// or no candidates. Streams carry independent work side by side and have no order among
// themselves, so a wait stands wherever one stage reads what another stream wrote.
std::uint32_t ParticlesContact::calculateSearch(const ParticlesPsCollisionParam& p, const std::uint64_t* startIndex,
                                                int) {
  if (!allocated || np == 0) return 0;
  const std::uint64_t N = n, W = n - impulseCount;
  gpu::rt::Stream s0 = streams[0], s1 = streams[1], s2 = streams[2], s3 = streams[3];
  timers[kSort].startTimer(0);
  // Structure box and the size of the triangles on the host.
  ParticleContactParams grid{};
  // The box starts inverted so that the first node sets both bounds. With np > 0 there is at least
  // one contact node.
  for (int a = 0; a < 3; ++a) grid.min[a] = 1e20f, grid.max[a] = -1e20f;
  for (const std::int32_t k : contactNodes)
    for (int a = 0; a < 3; ++a) {
      const float v = static_cast<float>(p.hostNodeCoord[3 * static_cast<std::int64_t>(k) + a]);
      grid.min[a] = std::min(grid.min[a], v);
      grid.max[a] = std::max(grid.max[a], v);
    }
  // Largest distance from a triangle's centroid to one of its corners, over all triangles.
  float Rmax = 0.0f;
  for (std::uint32_t t = 0; t < np; ++t) {
    float X[3][3], m[3] = {0.0f, 0.0f, 0.0f};
    for (int k = 0; k < 3; ++k)
      for (int a = 0; a < 3; ++a) {
        X[k][a] = static_cast<float>(p.hostNodeCoord[3 * static_cast<std::int64_t>(triCorner[3 * t + k]) + a]);
        m[a] += X[k][a] / 3.0f;
      }
    for (int k = 0; k < 3; ++k)
      Rmax = std::max(Rmax, std::sqrt((X[k][0] - m[0]) * (X[k][0] - m[0]) + (X[k][1] - m[1]) * (X[k][1] - m[1]) +
                                      (X[k][2] - m[2]) * (X[k][2] - m[2])));
  }
  // The neighbour cells hold every triangle a particle may reach: its
  // bounding radius plus the particle's reach.
  margin = rMax;
  // With Rmax = 2, rMax = 0.5 and travel = 0.1 the cell width is 2.1 + 1.5 + 0.3 + 0.5 = 4.4.
  const float cell = 1.05f * Rmax + 3.0f * rMax + 3.0f * travel + margin;
  constructParams(margin, cell, p.dt, p.time, startIndex, &grid);
  const std::uint32_t cells = grid.cellCount[0] * grid.cellCount[1] * grid.cellCount[2];
  // Node coordinates: the current ones become the previous ones.
  upload(nodeCoord, p.hostNodeCoord, 3ull * nn, s0);
  upload(nodeMass, p.hostNodeMass, nn, s1);
  // Swaps the halves instead of copying: the coordinates of the last search become the previous
  // ones, and the new ones overwrite the older half.
  currentNodes ^= 1;
  float* current = nodeBuffers + 4ull * nn * static_cast<std::uint64_t>(currentNodes);
  float* previous = nodeBuffers + 4ull * nn * static_cast<std::uint64_t>(currentNodes ^ 1);
  kernelContactNodeCoord(nodeCoord, current, nn, s0);
  // The first search has no earlier coordinates, so the current ones serve as both and the nodes
  // show no movement.
  if (firstSearch) __copyArrayDtoDAsync(4ull * nn, sizeof(float), current, previous, s0, __FILE__, __LINE__);
  firstSearch = false;
  zero(p.candidateCount, N, s0);
  fillBytes(slotForce, 0, 8 * N, s0);
  if (W > 0) {
    zero(p.dissipatedEnergy, 2 * W, s1);
    upload(p.referenceGap, static_cast<const float*>(p.hostReferenceGap), W, s1);
    upload(p.reducedFlag, p.hostReducedFlag, W, s1);
  }
  kernelContactSlots(slotKeyStore, slotIndexStore, 2 * N, np, s2);
  upload(nodeForce, static_cast<const double*>(p.hostNodeForce), 3ull * nn, s1);
  TriangleArrays ta{current, previous, corner, face, faceNodes, faceType, parametric, normal, centre, bulge, nodeMass};
  // The two halves are split at np, not at the capacity, which fits since np never exceeds it.
  // Either half may hold the result after the sort, so Current() must be asked again afterwards.
  gpu::DoubleBuffer<std::uint32_t> keys(triKeyStore, triKeyStore + np), indices(triIndexStore, triIndexStore + np);
  kernelContactTriangles(ta, grid, keys.Current(), indices.Current(), np, s0);
  cub_sort::kernelSortPairUint(keys, indices, cub, static_cast<std::int32_t>(np), s0);
  // The whole cell budget is cleared, not just the cells of this grid, so no range of an earlier
  // grid survives.
  zero(cellStart, maxCells + 2, s0);
  zero(cellEnd, maxCells + 2, s0);
  kernelContactCellRange(keys.Current(), cellStart, cellEnd, np, cells, s0);
  // The broad and fine searches read what all three streams have prepared: triangles and cells,
  // uploaded particle fields, and slots.
  wait(s0);
  wait(s1);
  wait(s2);
  timers[kSort].stopTimer(0);
  timers[kBroad].startTimer(0);
  const BroadArrays b{p.exclusionFlag, p.candidateCount, p.candidateList, p.position, p.previousPosition, maxDepth,
                      cellStart, cellEnd, indices.Current()};
  kernelContactBroad(b, ta, grid, margin, N, maxCandidates, s0);
  wait(s0);
  timers[kBroad].stopTimer(0);
  timers[kFine].startTimer(0);
  double largest = 0.0;
  kernelContactLargestCount(p.candidateCount, N, partials, partials + contactPartialCount(2 * N), s0);
  download(&largest, static_cast<const double*>(partials + contactPartialCount(2 * N)), 1, s0);
  wait(s0);
  // Without candidates the fine search and the force pass are skipped. The negated test also
  // leaves on a NaN.
  if (!(largest > 0.0)) {
    timers[kFine].stopTimer(0);
    return 0;
  }
  const FineArrays f{p.exclusionFlag, p.candidateCount, p.candidateList, p.impulseFlag, p.position,
                     p.previousPosition, p.velocity, p.forceOut, p.referenceGap, p.dissipatedEnergy, p.reducedFlag,
                     maxDepth, p.contactHistory, p.contactTimeStep, slotKeyStore, slotForce};
  kernelContactFineSearch(f, ta, grid, friction, stiffness, impulseCount, N, s2);
  // These arrays are not touched by the fine search, so they can be cleared on another stream
  // while it runs.
  zero(faceNodeForce, 4 * std::max<std::uint64_t>(faceNodeEntries, 1), s3);
  zero(kindImpulse, 16ull * np, s3);
  zero(triangleMaxDepth, np, s3);
  wait(s2);
  wait(s3);
  timers[kFine].stopTimer(0);
  timers[kSort].startTimer(0);
  gpu::DoubleBuffer<std::uint32_t> slotKeys(slotKeyStore, slotKeyStore + 2 * N),
      slotValues(slotIndexStore, slotIndexStore + 2 * N);
  // Sorting the slots by triangle key lets the range pass give each triangle a start and end, so
  // the force pass visits only its own slots.
  cub_sort::kernelSortPairUint(slotKeys, slotValues, cub, static_cast<std::int32_t>(2 * N), s2);
  zero(slotStart, np + 2ull, s2);
  zero(slotEnd, np + 2ull, s2);
  kernelContactCellRange(slotKeys.Current(), slotStart, slotEnd, static_cast<std::uint32_t>(2 * N), np, s2);
  wait(s2);
  timers[kSort].stopTimer(0);
  timers[kForce].startTimer(0);
  const FaceForceArrays fa{slotStart, slotEnd, slotValues.Current(), slotForce, maxDepth, faceNodeSlot,
                           trianglePartPosition, faceNodeForce, kindImpulse, triangleMaxDepth};
  kernelContactFaceForce(fa, ta, grid, np, N, s2);
  kernelContactSumForces(nodeStart, nodeEnd, faceNodeForce, nodeForce, nn, s2);
  if (W > 0) download(p.hostReferenceGap, static_cast<const float*>(p.referenceGap), W, s1);
  download(p.hostNodeForce, static_cast<const double*>(nodeForce), 3ull * nn, s2);
  download(hostImpulse.data(), static_cast<const float*>(kindImpulse), 16ull * np, s2);
  download(hostDepth.data(), static_cast<const float*>(triangleMaxDepth), np, s2);
  // The downloads were queued on two streams, and the host arrays may be read only after both have
  // finished.
  wait(s1);
  wait(s2);
  timers[kForce].stopTimer(0);
  return static_cast<std::uint32_t>(largest);
}

// Writes 4 nn + n words, the bit patterns of the current node coordinates followed by maxDepth:
// 450 words for 100 nodes and 50 particles. restoreState expects the same layout and the same nn
// and n.
void ParticlesContact::saveState(std::int32_t* out) {
  if (!allocated || out == nullptr) return;
  const float* last = nodeBuffers + 4ull * nn * static_cast<std::uint64_t>(currentNodes);
  download(reinterpret_cast<float*>(out), last, 4ull * nn, streams[0]);
  download(reinterpret_cast<float*>(out) + 4ull * nn, static_cast<const float*>(maxDepth), n, streams[0]);
  wait(streams[0]);
}

void ParticlesContact::restoreState(const std::int32_t* in) {
  if (!allocated || in == nullptr) return;
  float* last = nodeBuffers + 4ull * nn * static_cast<std::uint64_t>(currentNodes);
  upload(last, reinterpret_cast<const float*>(in), 4ull * nn, streams[0]);
  upload(maxDepth, reinterpret_cast<const float*>(in) + 4ull * nn, n, streams[0]);
  wait(streams[0]);
  // The restored coordinates lie in the current half, which the next search turns into the
  // previous one. Left true, the flag would make that search overwrite them.
  firstSearch = false;
}

// Returns 1e20, meaning no limit, when there is nothing to examine. The reduction shares partials
// with calculateSearch, whose room for 2 n values also bounds count_.
double ParticlesContact::minimumTimeStep(const float* contactTimeStep, std::uint64_t count_) {
  if (!allocated || count_ == 0) return 1e20;
  double r = 1e20;
  kernelContactExtreme(contactTimeStep, count_, 0, partials, partials + contactPartialCount(2 * n), streams[0]);
  download(&r, static_cast<const double*>(partials + contactPartialCount(2 * n)), 1, streams[0]);
  wait(streams[0]);
  return r;
}

// Each part owns 20 doubles. Entries 0 to 11 accumulate the impulses of the four kinds over calls,
// while 13 to 19 are overwritten with the depth and the mean forces of the last two kinds. Kinds
// without particles leave their entries alone. dtMid must not be zero, and allocateMemory must
// have sized the host arrays.
void ParticlesContact::addPartLoads(double* loads, const std::uint64_t* kindCount, double dtMid) {
  if (!loads || np == 0) return;
  timers[kAscii].startTimer(0);
  for (std::int32_t i = 0; i < parts; ++i) {
    const std::int32_t s = partStart[static_cast<std::size_t>(i)], e = partEnd[static_cast<std::size_t>(i)];
    if (s == e) continue;
    double* rec = loads + 20 * static_cast<std::int64_t>(i);
    double depth = 0.0;
    for (std::int32_t r = s; r < e; ++r) depth = std::max(depth, static_cast<double>(hostDepth[static_cast<std::size_t>(r)]));
    for (int k = 0; k < 4; ++k) {
      if (kindCount[k] == 0) continue;
      double I[3] = {0.0, 0.0, 0.0};
      for (std::int32_t r = s; r < e; ++r)
        for (int a = 0; a < 3; ++a) I[a] += hostImpulse[4 * (static_cast<std::size_t>(k) * np + static_cast<std::size_t>(r)) + a];
      for (int a = 0; a < 3; ++a) rec[3 * k + a] += I[a];
      if (k == 2)
        for (int a = 0; a < 3; ++a) rec[14 + a] = I[a] / dtMid;
      if (k == 3)
        for (int a = 0; a < 3; ++a) rec[17 + a] = I[a] / dtMid;
    }
    rec[13] = depth;
  }
  timers[kAscii].stopTimer(0);
}

// Adds the impulses of all four kinds to three doubles per face. Triangles cut from the same face
// add to the same entry, and faces at or beyond the given count are skipped.
void ParticlesContact::addFaceImpulses(double* out, std::int32_t faces) const {
  if (!out || np == 0 || hostImpulse.size() < 16ull * np) return;
  for (std::uint32_t t = 0; t < np; ++t) {
    const std::int32_t f = triFace[t];
    if (f < 0 || f >= faces) continue;
    // Impulses are stored by part-sorted row, so the triangle number has to be translated first.
    const auto r = static_cast<std::size_t>(triRow[t]);
    for (std::size_t k = 0; k < 4; ++k)
      for (int a = 0; a < 3; ++a) out[3 * static_cast<std::size_t>(f) + a] += hostImpulse[4 * (k * np + r) + a];
  }
}

float ParticlesContact::getTimerTotal() const {
  float t = 0.0f;
  for (const Timer& x : timers) t += x.getTotalTime();
  return t;
}

void ParticlesContact::printTimerResult() const {
  for (int k = 0; k < 4; ++k) timers[k].printTimerResult(1, kTimerLabels[k]);
  if (debugBit8) timers[kAscii].printTimerResult(1, kTimerLabels[kAscii]);
}

// Can be called repeatedly, and the destructor relies on that. The host tables stay, so
// allocateMemory can set up the device again afterwards.
void ParticlesContact::releaseMemory() {
  if (!allocated) return;
  allocated = false;
  for (auto& s : streams) {
    if (s) gpu::rt::streamDestroy(s);
    s = nullptr;
  }
  for (double** a : {&nodeCoord, &nodeMass, &nodeForce, &partials}) dfree(*a);
  for (float** a : {&nodeBuffers, &normal, &centre, &bulge, &parametric, &slotForce, &maxDepth, &faceNodeForce,
                    &kindImpulse, &triangleMaxDepth})
    dfree(*a);
  for (std::int32_t** a : {&corner, &face, &faceNodes, &faceType}) dfree(*a);
  for (std::uint32_t** a : {&triKeyStore, &triIndexStore, &cellStart, &cellEnd, &slotKeyStore, &slotIndexStore,
                            &slotStart, &slotEnd, &faceNodeSlot, &nodeStart, &nodeEnd, &trianglePartPosition})
    dfree(*a);
}

}  // namespace particles_contact
