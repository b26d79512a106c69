/*
 * Turns nodal forces and masses into accelerations, then advances velocities and coordinates by
 * one time step, through kernels on a device or on the host back end. allocateMemory must come
 * first, then setDeviceMemoryInit with the tables that stay fixed. A step then runs
 * executeAccelerationSetup, executeAcceleration and executeTimeIntegration in that order, because
 * each leaves arrays, a running timer or pending copies for the next. Both phases have a one-pass
 * route for models where nodes follow only themselves, and a general route that walks link and tie
 * levels. Streams let copies overlap kernels, and recorded events mark the points at which results
 * may be used.
 */
#include "gpu/time_integration.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "gpu/element_forces.h"
#include "gpu/gpu_error.h"
#include "gpu/kernel.h"
#include "gpu/nodal_kernels.h"
#include "gpu/vector_ops.h"
#include "tracked_copies.h"

namespace {

using tracked::download;
using tracked::upload;
using tracked::zero;

// Shared by all TimeIntegration objects. Null means no hook; getDeviceMemory calls it once per
// step.
void (*force_reset_hook)() = nullptr;

// The caller passes its own line, since __LINE__ in here would be the same for all arrays.
template <class T>
T* dalloc(std::uint64_t count, int line) {
  return static_cast<T*>(__allocDevice(count, sizeof(T), __FILE__, line));
}

// Takes the pointer by reference to null it, so optional arrays that were not allocated and
// repeated releases fall through.
template <class T>
void dfree(T*& p) {
  if (p) __freeDevice(p, __FILE__, __LINE__);
  p = nullptr;
}

// Synchronous upload, or zeros where the store has no such table.
template <class T>
void put(T* dst, const T* src, std::uint64_t count) {
  // A null target means the feature's array was not allocated, so there is nothing to fill.
  if (count == 0 || dst == nullptr) return;
  if (src)
    __copyArrayHtoD(count, sizeof(T), src, dst, __FILE__, __LINE__);
  else
    __setArrayValue(0, count, sizeof(T), dst, __FILE__, __LINE__);
}

// Level slice [first, first + count) of a 1-based offset list.
struct Slice {
  std::uint32_t first = 0, count = 0;
};
// Converts one level of a 1-based offset list to a 0-based start and a count. With ptr = {1, 4,
// 6}, level 1 gives first = 3 and count = 2. A null list gives an empty slice, and a decreasing
// pair is clamped to count 0. The list must hold one offset more than there are levels.
Slice slice(const std::int32_t* ptr, int level) {
  Slice s;
  if (ptr == nullptr) return s;
  s.first = static_cast<std::uint32_t>(std::max(ptr[level] - 1, 0));
  s.count = static_cast<std::uint32_t>(std::max(ptr[level + 1] - ptr[level], 0));
  return s;
}

// The array a one-pass kernel works on: on the host back end the engine's
// arrays are host memory, so the kernel reads and writes the store's own
// array where copies would only carry it to the engine and back; a device
// (or a missing host array) keeps the engine's array and the copies.
template <class T, class D>
T* direct(T* host, D* device) {
  // Callers compare the result with the engine's pointer: if they are equal, the copies are still
  // needed. The separate type D lets a const host array pair with a writable engine array.
  return gpu::kHostBackEnd && host != nullptr ? host : device;
}

}  // namespace

void TimeIntegration::setForceResetHook(void (*hook)()) { force_reset_hook = hook; }

// Derives the table sizes from the init parameters and decides here, once, whether the one-pass
// routes can be considered. It allocates no device arrays, but the sizes must be known before
// allocateDeviceMemory runs.
TimeIntegration::TimeIntegration(const TimeIntegrationInitParam& p, int debugOptions_, int modelVersion_,
                                 std::string reportPath_)
    : init(p),
      debugOptions(debugOptions_),
      modelVersion(modelVersion_),
      reportPath(std::move(reportPath_)),
      accelerationTimer(reportPath),
      integrationTimer(reportPath),
      allocator(std::make_unique<CachedAllocator>()) {
  n = static_cast<std::uint32_t>(std::max(init.num_nodes, 0));
  // The closing offset of a 1-based list is the entry count plus one, so icon1[n] = 8 means 7 link
  // entries.
  if (n != 0 && init.icon1) linkEntries = static_cast<std::uint64_t>(std::max(init.icon1[n] - 1, 0));
  // jcon1 holds two values per node, which puts the closing offset at index 2 * n.
  if (n != 0 && init.jcon1) tieEntries = static_cast<std::uint64_t>(std::max(init.jcon1[2 * n] - 1, 0));
  if (init.num_split_groups > 0 && init.split_ptr)
    splitEntries = static_cast<std::uint64_t>(std::max(init.split_ptr[init.num_split_groups] - 1, 0));
  // Controls whether the tie arrays exist at all; later steps test tiedList and tieState for null
  // instead of this flag.
  tieSwitch = init.num_tied_entries + init.num_ties + static_cast<std::int64_t>(tieEntries) > 0;
  // The one-pass routes need a model without ties or splits in which each node has exactly one
  // link, to itself, and jcon_free names each node once. For i = 2, that requires icon1[2] = 3 and
  // icon2[2] = 3.
  if (n != 0 && !tieSwitch && init.num_split_groups <= 0 && linkEntries == n && init.icon1 && init.icon2 &&
      init.jcon_free) {
    ownLinks = true;
    // Marks nodes already met in jcon_free. n entries within 1..n and without a duplicate form a
    // permutation, which the inverse table built in setDeviceMemoryInit relies on.
    std::vector<char> listed(n, 0);
    for (std::uint32_t i = 0; i < n && ownLinks; ++i) {
      const std::int32_t k = init.jcon_free[i];
      ownLinks = init.icon1[i] == static_cast<std::int32_t>(i) + 1 && init.icon2[i] == static_cast<std::int32_t>(i) + 1 &&
                 k >= 1 && k <= static_cast<std::int32_t>(n) && listed[static_cast<std::size_t>(k - 1)] == 0;
      if (ownLinks) listed[static_cast<std::size_t>(k - 1)] = 1;
    }
    ownLinks = ownLinks && init.icon1[n] == static_cast<std::int32_t>(n) + 1;
  }
}

// Checks that the levels form one unbroken run of the free list and returns it as a 0-based
// half-open range. Two levels with offsets {1, 4, 6} give first = 0 and last = 5. No levels or a
// null list counts as a valid empty run, while decreasing offsets or a run outside 0..n return
// false, and the caller then takes the general route.
bool TimeIntegration::linkedRun(const std::int32_t* levelOffsets, std::int32_t& first, std::int32_t& last) const {
  first = last = 0;
  if (init.num_levels < 1 || levelOffsets == nullptr) return true;
  for (int level = 0; level < init.num_levels; ++level)
    if (levelOffsets[level + 1] < levelOffsets[level]) return false;
  first = levelOffsets[0] - 1;
  last = levelOffsets[init.num_levels] - 1;
  return first >= 0 && last <= static_cast<std::int32_t>(n);
}

// Frees only the pinned host buffers. Device arrays, streams and events are given back by
// releaseMemory, which also nulls these two pointers so that they are not freed twice.
TimeIntegration::~TimeIntegration() {
  if (workSums) __freeHostPinned(workSums, __FILE__, __LINE__);
  if (splitStaging) __freeHostPinned(splitStaging, __FILE__, __LINE__);
  workSums = nullptr;
  splitStaging = nullptr;
}

// Walks the real allocation routine in prediction mode and reads the usage booked under this
// file's name. An array added to allocateDeviceMemory is therefore covered without a second size
// formula. Pinned buffers and streams are not part of this walk, as allocateMemory creates them
// itself.
std::uint64_t TimeIntegration::getAllocatedSize() {
  gpu_api::setPredictionMode(true);
  allocateDeviceMemory();
  gpu_api::setPredictionMode(false);
  return gpu_api::getUsedMemoryModule(__FILE__);
}

void TimeIntegration::allocateMemory() {
  if (n == 0) return;
  // Room for the three work sums of a step: external, damping and velocity limit.
  workSums = static_cast<float*>(__allocHostPinned(3, sizeof(float), __FILE__, __LINE__));
  const bool splits = init.num_ties > 0 && init.num_split_groups > 0;
  // One buffer with three parts: nodes, pieces, then a count per group. With 5 entries and 2
  // groups it holds 12 integers, with pieces starting at 5 and counts at 10.
  if (splits)
    splitStaging = static_cast<std::int32_t*>(
        __allocHostPinned(2 * splitEntries + static_cast<std::uint64_t>(init.num_split_groups), sizeof(std::int32_t),
                          __FILE__, __LINE__));
  for (int k = 0; k < 6; ++k) {
    gpu::rt::streamCreate(&streams[k]);
    gpu::rt::eventCreate(&events[k]);
  }
  allocateDeviceMemory();
  // releaseMemory does nothing until this is set. It stays false for a model without nodes.
  allocated = true;
}

// Optional arrays stay null when their feature is off, and later code uses those null pointers as
// switches. Changing a condition here thus also changes which kernels and copies run.
void TimeIntegration::allocateDeviceMemory() {
  if (n == 0) return;
  // The wide factor makes the product 64-bit before it can overflow; vectors take three values per
  // node.
  const std::uint64_t v = 3ull * n;
  oldCoords = dalloc<double>(v, __LINE__);
  acc = dalloc<double>(v, __LINE__);
  vel = dalloc<double>(v, __LINE__);
  force = dalloc<double>(v, __LINE__);
  mass = dalloc<double>(n, __LINE__);
  addMass = dalloc<double>(n, __LINE__);
  if (init.sms_on == 0 && init.extra_mass_on) extraMass = dalloc<double>(v, __LINE__);
  if (init.rebar_force_on) rebarForce = dalloc<double>(v, __LINE__);
  if (init.contact_layers > 0) contactMass = dalloc<float>(static_cast<std::uint64_t>(init.contact_layers) * n, __LINE__);
  extForce = dalloc<double>(v, __LINE__);
  if (init.damping_on) dampForce = dalloc<double>(v, __LINE__);
  if (init.damper_on) damperForce = dalloc<double>(v, __LINE__);
  if (init.num_ties) tieForce = dalloc<double>(v, __LINE__);
  planeNormals = dalloc<double>(9, __LINE__);
  planePoints = dalloc<double>(9, __LINE__);
  linkedList = dalloc<std::int32_t>(n, __LINE__);
  // Inverse of linkedList, needed only by the one-pass kernels.
  if (ownLinks) linkedPosition = dalloc<std::int32_t>(n, __LINE__);
  if (tieSwitch) {
    tiedList = dalloc<std::int32_t>(n, __LINE__);
    tieState = dalloc<std::int32_t>(n, __LINE__);
  }
  codes = dalloc<std::int32_t>(n, __LINE__);
  rigid = dalloc<std::int32_t>(n, __LINE__);
  freeFlags = dalloc<std::int32_t>(n, __LINE__);
  planeCodes = dalloc<std::int32_t>(n, __LINE__);
  linkOffsets = dalloc<std::int32_t>(n + 1ull, __LINE__);
  partners = dalloc<std::int32_t>(linkEntries, __LINE__);
  linkWeights = dalloc<double>(linkEntries, __LINE__);
  if (tieSwitch) {
    // Two values per node plus a closing pair.
    tieOffsets = dalloc<std::int32_t>(2ull * n + 2, __LINE__);
    masters = dalloc<std::int32_t>(tieEntries, __LINE__);
    tieWeights = dalloc<double>(3 * tieEntries, __LINE__);
  }
  if (init.num_ties > 0) tieRecords = dalloc<double>(20ull * static_cast<std::uint64_t>(init.num_ties), __LINE__);
  if (init.petrify_on > 0) {
    petrifyList = dalloc<std::int32_t>(n, __LINE__);
    petrifyCoords = dalloc<double>(v, __LINE__);
  }
  speed = dalloc<double>(n, __LINE__);
  extWork = dalloc<float>(n, __LINE__);
  dampWork = dalloc<float>(n, __LINE__);
  if (init.v_max != 0.0) limitEnergy = dalloc<float>(n, __LINE__);
  limitFlag = dalloc<std::int32_t>(1, __LINE__);
  if (init.num_ties > 0 && init.num_split_groups > 0) {
    const auto g = static_cast<std::uint64_t>(init.num_split_groups);
    splitOffsets = dalloc<std::int32_t>(g + 1, __LINE__);
    splitNodes = dalloc<std::int32_t>(splitEntries, __LINE__);
    splitPieces = dalloc<std::int32_t>(splitEntries, __LINE__);
    splitCounts = dalloc<std::int32_t>(g, __LINE__);
  }
  // Links get one slot per entry, so contributions of several nodes to the same partner have
  // separate places and are added afterwards, per partner, by kernelAccSum. The target, start and
  // end arrays are indexed by node, the other two by link entry.
  linkSlots = dalloc<gpu::Float4>(linkEntries, __LINE__);
  linkSlotOf = dalloc<std::uint32_t>(linkEntries, __LINE__);
  linkTargets = dalloc<std::uint32_t>(n, __LINE__);
  linkStart = dalloc<std::uint32_t>(n, __LINE__);
  linkEnd = dalloc<std::uint32_t>(n, __LINE__);
  // The same arrangement for ties, present only if there are tie entries.
  if (tieEntries > 0) {
    tieSlots = dalloc<gpu::Float4>(tieEntries, __LINE__);
    tieSlotOf = dalloc<std::uint32_t>(tieEntries, __LINE__);
    tieTargets = dalloc<std::uint32_t>(n, __LINE__);
    tieStart = dalloc<std::uint32_t>(n, __LINE__);
    tieEnd = dalloc<std::uint32_t>(n, __LINE__);
  }
}

// Builds the table that groups entries by the node they point to: entry indices are sorted by key,
// then each node's run in the sorted order is located. For keys {2, 0, 2} the sorted keys are {0,
// 2, 2}, so node 0 owns slot 0 and node 2 owns slots 1 and 2. The keys must already be 0-based.
void TimeIntegration::buildGather(const std::int32_t* keys, std::uint64_t entries, std::uint32_t* slotOf,
                                  std::uint32_t* runStart, std::uint32_t* runEnd) {
  // Cleared before the early return, so a node to which no entry points keeps an empty run instead
  // of leftover memory.
  GPU_CHECK(gpu::rt::memset(runStart, 0, n * sizeof(std::uint32_t)));
  GPU_CHECK(gpu::rt::memset(runEnd, 0, n * sizeof(std::uint32_t)));
  if (entries == 0) return;
  auto* key = dalloc<std::uint32_t>(entries, __LINE__);
  auto* id = dalloc<std::uint32_t>(entries, __LINE__);
  // Sorts a copy, because the original table must keep its order for the level kernels.
  __copyArrayDtoD(entries, sizeof(std::int32_t), keys, key, __FILE__, __LINE__);
  kernelSetIndexUint(id, entries);
  thrust_sort::kernelSortKeyUint(key, id, entries, *allocator, nullptr);
  element::iforces::kernelForcesFindNodeStart(runStart, runEnd, key, id, slotOf, entries);
  dfree(key);
  dfree(id);
}

// Loads the tables that do not change between steps and shifts their 1-based indices to 0-based.
// The coordinate array is only borrowed: it is used in later steps, and releaseMemory does not
// free it. The arrays must have been allocated before this call.
void TimeIntegration::setDeviceMemoryInit(double* coordinates) {
  if (n == 0) return;
  coords = coordinates;
  gpu_api::setDevice(devicePlan.device);
  put(linkedList, init.jcon_free, n);
  put(rigid, init.node_rigid, n);
  put(planeCodes, init.symm_plane_node, n);
  put(planeNormals, init.symm_plane_dir, 9);
  put(planePoints, init.symm_plane_coord, 9);
  put(linkOffsets, init.icon1, n + 1ull);
  put(partners, init.icon2, linkEntries);
  put(linkWeights, init.rcon2, linkEntries);
  kernelSubstractInt(linkedList, 1, 1, 0, 0, n);
  kernelSubstractInt(linkOffsets, 1, 1, 0, 0, n + 1ull);
  if (ownLinks) {
    // Inverts the free list: jcon_free = {3, 1, 2} gives position = {1, 2, 0}. The constructor's
    // permutation check keeps the index in range and leaves no element unset.
    std::vector<std::int32_t> position(n);
    for (std::uint32_t k = 0; k < n; ++k) position[static_cast<std::size_t>(init.jcon_free[k] - 1)] = static_cast<std::int32_t>(k);
    put(linkedPosition, position.data(), n);
  }
  if (linkEntries) kernelSubstractInt(partners, 1, 1, 0, 0, linkEntries);
  if (tieSwitch) {
    put(tiedList, init.jcon_node, n);
    put(tieOffsets, init.jcon1, 2ull * n + 2);
    kernelSubstractInt(tiedList, 1, 1, 0, 0, n);
    // Passes a stride of 2 with n + 1 elements, because only the first value of each pair is an
    // offset that needs shifting.
    kernelSubstractInt(tieOffsets, 1, 2, 0, 0, n + 1ull);
    // Stays zero unless there are tied entries, in which case calculateAcceleration loads the
    // step's states.
    __setArrayValue(0, n, sizeof(std::int32_t), tieState, __FILE__, __LINE__);
    if (tieEntries) {
      put(masters, init.jcon2, tieEntries);
      put(tieWeights, init.scon2, 3 * tieEntries);
      kernelSubstractInt(masters, 1, 1, 0, 0, tieEntries);
    }
  }
  if (splitOffsets) {
    const auto g = static_cast<std::uint64_t>(init.num_split_groups);
    // A split_list record is 12 integers long, with the 1-based node first and the 1-based piece
    // second. Entry 2 is read from positions 24 and 25.
    for (std::uint64_t e = 0; e < splitEntries; ++e) {
      splitStaging[e] = init.split_list[12 * e] - 1;
      splitStaging[splitEntries + e] = init.split_list[12 * e + 1] - 1;
    }
    __copyArrayHtoD(splitEntries, sizeof(std::int32_t), splitStaging, splitNodes, __FILE__, __LINE__);
    __copyArrayHtoD(splitEntries, sizeof(std::int32_t), splitStaging + splitEntries, splitPieces, __FILE__, __LINE__);
    __setArrayValue(0, g, sizeof(std::int32_t), splitCounts, __FILE__, __LINE__);
    __copyArrayHtoD(g + 1, sizeof(std::int32_t), init.split_ptr, splitOffsets, __FILE__, __LINE__);
    kernelSubstractInt(splitOffsets, 1, 1, 0, 0, g + 1);
  }
  // Must follow the shift of partners and masters to 0-based, since their values become the sort
  // keys and node indices.
  buildGather(partners, linkEntries, linkSlotOf, linkStart, linkEnd);
  if (tieEntries) buildGather(masters, tieEntries, tieSlotOf, tieStart, tieEnd);
  GPU_CHECK(gpu::rt::deviceSynchronize());
}

// Queues the step's flags and force vectors on stream 1 and returns without waiting. The send
// timer started here is stopped by calculateAcceleration, which also waits for the stream, so the
// two calls belong together.
void TimeIntegration::executeAccelerationSetup(const AccelerationSetupParam& p) {
  if (n == 0) return;
  gpu_api::setDevice(devicePlan.device);
  accelerationTimer.startTimer(TimerSend);
  const std::uint64_t v = 3ull * n;
  gpu::rt::Stream s = streams[1];
  upload(freeFlags, p.node_free, n, s);
  if (p.node_free == nullptr) zero(freeFlags, n, s);
  upload(extForce, p.node_eforce, v, s);
  if (p.node_eforce == nullptr) zero(extForce, v, s);
  if (init.contact_layers > 0) {
    // Contact forces borrow the velocity array: 3n floats fit in the space of 3n doubles. This
    // destroys the velocities held there, which is acceptable because the integration phase loads
    // them again before it uses that array.
    float* contact = reinterpret_cast<float*>(vel);
    upload(contact, p.csup_force, v, s);
    if (p.csup_force == nullptr) zero(contact, v, s);
  }
  // A force vector the store does not hold adds nothing.
  for (auto [device, host] : {std::pair{dampForce, p.node_dforce}, std::pair{damperForce, p.node_jforce},
                              std::pair{tieForce, p.node_mforce}, std::pair{rebarForce, p.node_cforce}}) {
    upload(device, host, v, s);
    if (host == nullptr) zero(device, v, s);
  }
}

void TimeIntegration::executeAcceleration(const AccelerationParam& p) {
  if (n == 0) return;
  gpu_api::setDevice(devicePlan.device);
  calculateAcceleration(p);
}

// Sums forces and masses, moves them along links and ties, and divides out accelerations unless
// sms_on is set. The summed masses stay in the engine's mass array, where calculateTimeIntegration
// reads them.
void TimeIntegration::calculateAcceleration(const AccelerationParam& p) {
  const std::uint64_t v = 3ull * n;
  gpu::rt::Stream s0 = streams[0], s1 = streams[1];
  const bool splits = init.num_ties > 0 && init.num_split_groups > 0;
  // Waits for the uploads queued by executeAccelerationSetup.
  GPU_CHECK(gpu::rt::streamSynchronize(s1));
  accelerationTimer.stopTimer(TimerSend);
  std::int32_t first = 0, last = 0;
  // The combined pass also writes accelerations and takes no tie force, hence the conditions on
  // sms_on and tieForce. linkedRun comes last because it fills the range handed to the kernel.
  if (ownLinks && init.sms_on == 0 && tieForce == nullptr && linkedRun(p.jcon_ptr_free, first, last)) {
    // Every node follows only itself: the sums, the level transfer and the
    // accelerations in one pass over the nodes. On the host back end the
    // pass reads the store's forces and masses and writes its forces,
    // masses and accelerations itself.
    double* total = direct(p.node_force, force);
    // Uses the kernel's own stream, so it is ordered before the kernel without a wait; the uploads
    // on stream 1 need the explicit synchronisation further down.
    if (total == force) upload(force, p.node_force, v, s0);
    accelerationTimer.startTimer(TimerCompute);
    const double* massIn = direct(p.node_mass, mass);
    if (massIn == mass) upload(mass, p.node_mass, n, s1);
    const double* addedIn = direct(p.node_addmass, addMass);
    // Equality also covers a host back end whose store has no added masses, in which case the
    // engine's array is zeroed.
    if (addedIn == addMass) {
      upload(addMass, p.node_addmass, n, s1);
      if (p.node_addmass == nullptr) zero(addMass, n, s1);
    }
    const float* layerMass = contactMass;
    if (init.contact_layers > 0) {
      const std::uint64_t c = static_cast<std::uint64_t>(init.contact_layers) * n;
      layerMass = direct(p.csup_addmass, contactMass);
      if (layerMass == contactMass) {
        upload(contactMass, p.csup_addmass, c, s1);
        if (p.csup_addmass == nullptr) zero(contactMass, c, s1);
      }
    }
    const double* extra = extraMass;
    if (extraMass) {
      extra = direct(p.node_vecmass, extraMass);
      if (extra == extraMass) {
        upload(extraMass, p.node_vecmass, v, s1);
        if (p.node_vecmass == nullptr) zero(extraMass, v, s1);
      }
    }
    GPU_CHECK(gpu::rt::streamSynchronize(s1));
    double* accOut = direct(p.node_acc, acc);
    // The summed masses are needed twice: in the engine's array for the integration phase and in
    // the store. The host back end fills both in one pass, which spares the download.
    double* massCopy = gpu::kHostBackEnd ? p.mass_out : nullptr;
    // The mass snapshot is read by the level transfers only.
    double* snapshot = gpu::kHostBackEnd ? nullptr : addMass;
    acceleration::kernelAccOwnLinks(freeFlags, reinterpret_cast<const float*>(vel), extForce, dampForce, damperForce,
                                    rebarForce, total, massIn, addedIn, mass, snapshot, massCopy, layerMass, extra,
                                    linkWeights, linkedPosition, first, last, accOut, init.contact_layers > 0,
                                    dampForce != nullptr, damperForce != nullptr, rebarForce != nullptr,
                                    p.contact_mass_on, init.contact_layers, n, s0);
    GPU_CHECK(gpu::rt::streamSynchronize(s0));
    accelerationTimer.stopTimer(TimerCompute);
    accelerationTimer.startTimer(TimerReceive);
    // Downloads only what the pass did not already write into the store's arrays.
    if (massCopy == nullptr) download(p.mass_out, mass, n, s1);
    if (total == force) download(p.node_force, force, v, s1);
    if (accOut == acc) download(p.node_acc, acc, v, s0);
    GPU_CHECK(gpu::rt::deviceSynchronize());
    accelerationTimer.stopTimer(TimerReceive);
    return;
  }
  upload(force, p.node_force, v, s0);
  accelerationTimer.startTimer(TimerCompute);
  // Without node splitting the force snapshot of the level transfers is the
  // summed force: the sum writes both.
  acceleration::kernelAccAddForces(freeFlags, reinterpret_cast<const float*>(vel), extForce, dampForce, damperForce,
                                   tieForce, rebarForce, force, init.contact_layers > 0, dampForce != nullptr,
                                   damperForce != nullptr, tieForce != nullptr, rebarForce != nullptr, n, s0,
                                   splits ? nullptr : acc);
  if (init.num_ties > 0) upload(tieRecords, p.merge_rfail, 20ull * static_cast<std::uint64_t>(init.num_ties), s1);
  // Marks the summed forces as ready; with splits, the event is recorded again after the merge.
  GPU_CHECK(gpu::rt::eventRecord(events[0], s0));
  if (init.num_tied_entries > 0 && tieState) {
    upload(tieState, p.merge_n2f, n, s1);
    GPU_CHECK(gpu::rt::eventRecord(events[2], s1));
  }
  upload(mass, p.node_mass, n, s1);
  upload(addMass, p.node_addmass, n, s1);
  if (p.node_addmass == nullptr) zero(addMass, n, s1);
  if (init.contact_layers > 0) {
    const std::uint64_t c = static_cast<std::uint64_t>(init.contact_layers) * n;
    upload(contactMass, p.csup_addmass, c, s1);
    if (p.csup_addmass == nullptr) zero(contactMass, c, s1);
  }
  GPU_CHECK(gpu::rt::eventRecord(events[1], s1));
  if (splits) {
    if (p.split_changed) {
      const auto g = static_cast<std::uint64_t>(init.num_split_groups);
      // The group counts sit behind the node and piece parts of the staging buffer.
      std::int32_t* counts = splitStaging + 2 * splitEntries;
      // A split_idata record is 10 integers long and starts with the group's count, so group 3 is
      // read from position 30.
      for (std::uint64_t k = 0; k < g; ++k) counts[k] = p.split_idata[10 * k];
      // Only the pieces are refreshed; the node part still holds the values from
      // setDeviceMemoryInit.
      for (std::uint64_t e = 0; e < splitEntries; ++e) splitStaging[splitEntries + e] = p.split_list[12 * e + 1] - 1;
      upload(splitCounts, counts, g, s1);
      upload(splitPieces, splitStaging + splitEntries, splitEntries, s1);
      GPU_CHECK(gpu::rt::eventRecord(events[2], s1));
    }
    // The merge kernel runs on stream 0 but reads tie states, counts and pieces that were sent on
    // stream 1.
    GPU_CHECK(gpu::rt::eventSynchronize(events[2]));
    acceleration::kernelAccMergeForces(splitOffsets, splitCounts, splitNodes, splitPieces, tieState, force,
                                       static_cast<std::uint32_t>(init.num_split_groups), s0);
    // The acceleration array holds the force snapshot until accelerations are computed at the end.
    // It has to be taken after the merge, which changes the forces.
    __copyArrayDtoDAsync(v, sizeof(double), force, acc, s0, __FILE__, __LINE__);
    GPU_CHECK(gpu::rt::eventRecord(events[0], s0));
  }
  // The mass uploads went through stream 1, while the sum runs on stream 0.
  GPU_CHECK(gpu::rt::eventSynchronize(events[1]));
  // The mass snapshot (in the added mass array) is written with the sum.
  acceleration::kernelAccSumMasses(mass, addMass, contactMass, p.contact_mass_on, init.contact_layers, n, s0, addMass);
  GPU_CHECK(gpu::rt::eventSynchronize(events[0]));
  GPU_CHECK(gpu::rt::deviceSynchronize());
  // Forces move from the last level down to level 0, the reverse of the order in which the
  // integration phase updates coordinates. The sums of one level are added to the forces before
  // the next lower level starts.
  for (int level = init.num_levels - 1; level >= 0; --level) {
    // A level fills only the slots of its own nodes, so slots left from the previous level would
    // be added a second time.
    zero(linkSlots, linkEntries, s0);
    zero(linkTargets, n, s0);
    if (tieEntries) {
      zero(tieSlots, tieEntries, s0);
      zero(tieTargets, n, s0);
    }
    const Slice linked = slice(p.jcon_ptr_free, level);
    if (linked.count)
      acceleration::kernelAccNonMerged(linkedList + linked.first, freeFlags, linkOffsets, partners, linkWeights,
                                       linkTargets, linkSlotOf, linkSlots, force, acc, linked.count, s0);
    // Without ties there is no tied list, and the empty slice selects the short branch.
    const Slice tied = tiedList ? slice(p.jcon_ptr_node, level) : Slice{};
    if (tied.count == 0) {
      acceleration::kernelAccSum(linkStart, linkEnd, linkTargets, linkSlots, nullptr, force, n, s0);
      continue;
    }
    // Released tied nodes write into the link slots, so this must come before the sum, which then
    // covers them together with the linked nodes.
    acceleration::kernelAccReleasedMerged(tiedList + tied.first, tieState, freeFlags, linkOffsets, partners,
                                          linkWeights, linkTargets, linkSlotOf, linkSlots, force, acc, tied.count, s0);
    acceleration::kernelAccSum(linkStart, linkEnd, linkTargets, linkSlots, nullptr, force, n, s0);
    // Tied nodes use their own slots and get a separate sum. That sum is also handed the mass
    // array, where the link sums pass null.
    acceleration::kernelAccMerged(tiedList + tied.first, tieState, freeFlags, tieOffsets, masters, tieWeights, addMass,
                                  mass, tieTargets, tieSlotOf, tieSlots, force, tieRecords, tied.count, s0);
    if (tieEntries) acceleration::kernelAccSum(tieStart, tieEnd, tieTargets, tieSlots, mass, force, n, s0);
  }
  if (extraMass) {
    upload(extraMass, p.node_vecmass, v, s1);
    if (p.node_vecmass == nullptr) zero(extraMass, v, s1);
    // Reuses event 0, whose earlier recording has already been waited for. The wait below thus
    // covers this upload before the acceleration kernel reads it.
    GPU_CHECK(gpu::rt::eventRecord(events[0], s1));
  }
  GPU_CHECK(gpu::rt::streamSynchronize(s0));
  GPU_CHECK(gpu::rt::eventSynchronize(events[0]));
  accelerationTimer.stopTimer(TimerCompute);
  // Receive time starts before the acceleration kernel, so that kernel is counted as receiving and
  // not as computing.
  accelerationTimer.startTimer(TimerReceive);
  if (init.sms_on == 0) {
    // Overwrites the force snapshot in acc with the accelerations. With sms_on set this is
    // skipped, and node_acc is not written.
    mass_scaling::kernelRegularMassScaling(force, mass, extraMass, acc, extraMass != nullptr, n, s0);
    GPU_CHECK(gpu::rt::eventRecord(events[0], s0));
  }
  // Runs on stream 1, so these copies can overlap the acceleration kernel on stream 0.
  download(p.mass_out, mass, n, s1);
  download(p.node_force, force, v, s1);
  if (init.num_ties > 0) download(p.merge_rfail, tieRecords, 20ull * static_cast<std::uint64_t>(init.num_ties), s1);
  if (init.sms_on == 0) {
    GPU_CHECK(gpu::rt::eventSynchronize(events[0]));
    download(p.node_acc, acc, v, s0);
  }
  // The store's arrays are complete only after this wait, so it must come before the return.
  GPU_CHECK(gpu::rt::deviceSynchronize());
  accelerationTimer.stopTimer(TimerReceive);
}

// The first call queues the kernels and records events 0 and 1; the second waits on them and
// collects the results. Neither is complete without the other.
void TimeIntegration::executeTimeIntegration(const TimeintParam& p) {
  if (n == 0) return;
  gpu_api::setDevice(devicePlan.device);
  calculateTimeIntegration(p);
  getDeviceMemory(p);
}

// Updates velocities, then coordinates, then work and speeds. Relies on the masses, node flags and
// damping forces left on the engine by the acceleration phase.
void TimeIntegration::calculateTimeIntegration(const TimeintParam& p) {
  const std::uint64_t v = 3ull * n;
  gpu::rt::Stream s0 = streams[0], s1 = streams[1], s2 = streams[2];
  // The init value decides whether the limit arrays exist and the step value whether the limit
  // applies now, so both must be nonzero.
  const bool limitOn = init.v_max != 0.0 && p.v_max != 0.0;
  // The step's coordinates (when the host changed them), codes, velocities
  // and accelerations to the device, the coordinates at the step's start back.
  auto send_state = [&]() {
    // Without a change on the host, the engine's coordinates from the last step are still current
    // and no upload is needed.
    if (p.coord_changed) upload(coords, static_cast<const double*>(p.node_coord), v, s1);
    GPU_CHECK(gpu::rt::eventRecord(events[1], s1));
    upload(codes, p.node_bc, n, s1);
    if (p.node_bc == nullptr) zero(codes, n, s1);
    upload(vel, static_cast<const double*>(p.node_velo), v, s1);
    if (init.host_velocity == 0) upload(acc, p.node_acc, v, s1);
    // The old coordinates are read back on another stream, which must not start before the upload
    // of changed coordinates has finished.
    GPU_CHECK(gpu::rt::eventSynchronize(events[1]));
    download(p.node_old_coord, coords, v, s2);
  };
  // The petrified list of the step (its length decides the one-pass update).
  if (init.petrify_on > 0 && petrifyList && p.petrify_changed && p.petrify_node) {
    upload(petrifyList, p.petrify_node, n, s1);
    // The list ends at the first zero or after n entries: {7, 3, 0, ...} has length 2. The length
    // is kept for later steps until the list changes again.
    std::uint32_t e = 0;
    while (e < n && p.petrify_node[e] != 0) ++e;
    petrifyLength = e;
  }
  std::int32_t first = 0, last = 0;
  const bool walls = init.symm_plane_on[0] || init.symm_plane_on[1] || init.symm_plane_on[2];
  const bool petrified = init.petrify_on > 0 && petrifyList && petrifyLength > 0;
  // Tells getDeviceMemory which results are already in the store. It is reset each step because
  // the route can differ from one step to the next.
  written = Written{};
  // Wall and petrified nodes need their own kernels between the coordinate update and the work
  // sums, which a single pass cannot fit in.
  if (ownLinks && tiedList == nullptr && !walls && !petrified && linkedRun(p.jcon_ptr_free, first, last)) {
    integrationTimer.startTimer(TimerSend);
    // On the host back end the pass reads the store's codes, velocities,
    // accelerations and external forces and writes its velocities, old and
    // new coordinates and speeds itself (the new coordinates to the engine's
    // array as well).
    const std::int32_t* bc = gpu::kHostBackEnd && p.node_bc ? p.node_bc : codes;
    double* velocity = direct(p.node_velo, vel);
    const double* accIn = init.host_velocity == 0 ? direct(p.node_acc, acc) : acc;
    double* old = direct(p.node_old_coord, oldCoords);
    if (!gpu::kHostBackEnd) {
      send_state();
    } else {
      // The pass takes coordinates from the engine's array even on the host back end, so a change
      // made by the host must still be copied.
      if (p.coord_changed) upload(coords, static_cast<const double*>(p.node_coord), v, s1);
      if (bc == codes) {
        upload(codes, p.node_bc, n, s1);
        if (p.node_bc == nullptr) zero(codes, n, s1);
      }
      if (velocity == vel) upload(vel, static_cast<const double*>(p.node_velo), v, s1);
      if (init.host_velocity == 0 && accIn == acc) upload(acc, p.node_acc, v, s1);
    }
    // Work is computed only for dt > 0; otherwise the array is passed along without a fresh
    // upload.
    const double* external = extForce;
    if (p.dt > 0.0) {
      external = direct(p.node_eforce, extForce);
      if (external == extForce) upload(extForce, static_cast<const double*>(p.node_eforce), v, s2);
    }
    for (int k = 0; k < 3; ++k) GPU_CHECK(gpu::rt::streamSynchronize(streams[k]));
    integrationTimer.stopTimer(TimerSend);
    integrationTimer.startTimer(TimerCompute);
    if (init.host_velocity == 0 && limitOn) {
      zero(limitFlag, 1, s0);
      zero(limitEnergy, n, s0);
    }
    double* coordsCopy = gpu::kHostBackEnd ? p.node_coord : nullptr;
    double* speedOut = direct(p.node_vabs, speed);
    // Velocities advance by the mean of the previous and current steps: dt_prev = 0.2 and dt = 0.4
    // give 0.3. Coordinates use dt itself. A limit of 0.0 stands for no limit.
    node_coord::kernelNodeOwnLinks(bc, rigid, freeFlags, mass, velocity, accIn, limitEnergy, limitFlag,
                                   limitOn ? p.v_max : 0.0, 0.5 * (p.dt_prev + p.dt), init.host_velocity == 0,
                                   linkWeights, linkedPosition, first, last, coords, old, coordsCopy, external,
                                   dampForce, speedOut, extWork, dampWork, p.dt, p.dt > 0.0,
                                   init.damping_on && dampForce != nullptr, n, s0);
    written.velocity = velocity != vel;
    written.coords = coordsCopy != nullptr;
    written.speed = speedOut != speed;
    // Both events are recorded here, although one kernel did all the work, because getDeviceMemory
    // waits on each of them.
    GPU_CHECK(gpu::rt::eventRecord(events[0], s0));
    GPU_CHECK(gpu::rt::eventRecord(events[1], s0));
    return;
  }
  integrationTimer.startTimer(TimerSend);
  send_state();
  // Keeps the coordinates at the start of the step for the wall and work kernels, so it must come
  // before the coordinate updates.
  __copyArrayDtoDAsync(v, sizeof(double), coords, oldCoords, s0, __FILE__, __LINE__);
  // The work arrays need no clearing: the external-work kernel writes every
  // node's entry in each step whose sums are read (dt > 0).
  for (int k = 0; k < 3; ++k) GPU_CHECK(gpu::rt::streamSynchronize(streams[k]));
  integrationTimer.stopTimer(TimerSend);
  integrationTimer.startTimer(TimerCompute);
  // With host_velocity set, the uploaded velocities are used as they are and no accelerations are
  // applied.
  if (init.host_velocity == 0) {
    if (limitOn) {
      zero(limitFlag, 1, s0);
      zero(limitEnergy, n, s0);
    }
    node_coord::kernelNodeVelocity(codes, rigid, mass, vel, acc, limitEnergy, limitFlag, limitOn ? p.v_max : 0.0,
                                   0.5 * (p.dt_prev + p.dt), n, s0);
  }
  if (tiedList) {
    // This kernel is given tie states but neither coordinates nor velocities. It finishes all
    // levels before the next loop uses the states to move tied nodes.
    for (int level = 0; level < init.num_levels; ++level) {
      const Slice tied = slice(p.jcon_ptr_node, level);
      if (tied.count)
        node_coord::kernelNodeCoordMergedFailed(tiedList + tied.first, tieState, freeFlags, tieOffsets, masters,
                                                tied.count, s0);
    }
    for (int level = 0; level < init.num_levels; ++level) {
      const Slice tied = slice(p.jcon_ptr_node, level);
      if (tied.count)
        node_coord::kernelNodeCoordMerged(tiedList + tied.first, tieState, freeFlags, linkOffsets, partners,
                                          linkWeights, tieOffsets, masters, tieWeights, coords, vel, p.dt, tied.count,
                                          s0);
    }
  }
  // Levels ascend here, the opposite of the force transfer.
  for (int level = 0; level < init.num_levels; ++level) {
    const Slice linked = slice(p.jcon_ptr_free, level);
    if (linked.count)
      node_coord::kernelNodeCoordNonMerged(linkedList + linked.first, rigid, freeFlags, linkOffsets, partners,
                                           linkWeights, coords, vel, p.dt, linked.count, s0);
  }
  // Sent on stream 2 while coordinate kernels run on stream 0; none of them takes the external
  // forces, and the work kernel waits for the copy.
  if (p.dt > 0.0) upload(extForce, static_cast<const double*>(p.node_eforce), v, s2);
  if (init.petrify_on > 0 && petrifyList) {
    if (petrifyLength > 0) {
      upload(petrifyCoords, p.petrify_coord, v, s1);
      GPU_CHECK(gpu::rt::streamSynchronize(s1));
      node_coord::kernelNodePetrify(petrifyList, coords, petrifyCoords, n, s0);
    }
  }
  // Runs after the coordinate updates and before the work kernel, so that the work is based on the
  // corrected positions.
  for (int k = 0; k < 3; ++k)
    if (init.symm_plane_on[k])
      node_coord::kernelNodeSymmetryWall(planeCodes, rigid, vel, coords, oldCoords, planePoints, planeNormals, k, n,
                                         s0);
  // Velocities and coordinates are final at this point, which lets getDeviceMemory fetch them
  // while the work kernel is still running.
  GPU_CHECK(gpu::rt::eventRecord(events[0], s0));
  if (p.dt > 0.0) {
    GPU_CHECK(gpu::rt::streamSynchronize(s2));
    node_coord::kernelNodeExternalWork(coords, oldCoords, extForce, dampForce, speed, extWork, dampWork, p.dt,
                                       init.damping_on && dampForce != nullptr, n, s0);
  }
  GPU_CHECK(gpu::rt::eventRecord(events[1], s0));
}

// Brings the step's results to the store and adds its work to the running totals.
void TimeIntegration::getDeviceMemory(const TimeintParam& p) {
  const std::uint64_t v = 3ull * n;
  gpu::rt::Stream s0 = streams[0], s1 = streams[1];
  // Adds the host_velocity condition because the limit arrays are cleared and filled only when
  // velocities are computed here.
  const bool limitOn = init.v_max != 0.0 && p.v_max != 0.0 && init.host_velocity == 0;
  GPU_CHECK(gpu::rt::eventSynchronize(events[0]));
  integrationTimer.stopTimer(TimerCompute);
  integrationTimer.startTimer(TimerReceive);
  if (tieState && init.num_tied_entries > 0) download(p.merge_n2f, tieState, n, s1);
  if (!written.velocity) download(p.node_velo, vel, v, s1);
  if (!written.coords) download(p.node_coord, coords, v, s1);
  // Work and speeds are complete only at the second event, so the reductions and the speed
  // download come after it.
  GPU_CHECK(gpu::rt::eventSynchronize(events[1]));
  // Order: external work, damping work, limit energy. Entries that are not computed stay zero.
  float sums[3] = {0.0f, 0.0f, 0.0f};
  if (limitOn) {
    download(p.limit_hit, limitFlag, 1, s0);
    sums[2] = kernelReductionFloatAdd(limitEnergy, n, *allocator, s0);
  }
  if (p.dt > 0.0) {
    sums[0] = kernelReductionFloatAdd(extWork, n, *allocator, s0);
    if (init.damping_on && dampForce) sums[1] = kernelReductionFloatAdd(dampWork, n, *allocator, s0);
    if (!written.speed) download(p.node_vabs, speed, n, s0);
  }
  if (force_reset_hook) force_reset_hook();
  if (workSums) std::memcpy(workSums, sums, sizeof sums);
  GPU_CHECK(gpu::rt::streamSynchronize(s0));
  if (p.dt > 0.0) {
    // The totals accumulate over steps, and damping is subtracted: a damping total of 4.0 with a
    // step sum of 1.5 becomes 2.5. A null total is skipped.
    if (p.external_work) *p.external_work += static_cast<double>(sums[0]);
    if (init.damping_on && dampForce && p.damping_work) *p.damping_work -= static_cast<double>(sums[1]);
    if (limitOn && p.limit_energy) *p.limit_energy += static_cast<double>(sums[2]);
  }
  GPU_CHECK(gpu::rt::deviceSynchronize());
  integrationTimer.stopTimer(TimerReceive);
}

float TimeIntegration::getTimerTotal() const {
  return accelerationTimer.getTotalTime() + integrationTimer.getTotalTime();
}

void TimeIntegration::printTimerResult() const {
  accelerationTimer.printTimerResult(1, "acceleration");
  integrationTimer.printTimerResult(1, "time integration");
}

// Undoes allocateMemory and may be called repeatedly. The coordinate array is missing from the
// list because it belongs to the caller of setDeviceMemoryInit.
void TimeIntegration::releaseMemory() {
  if (!allocated) return;
  gpu_api::setDevice(devicePlan.device);
  dfree(oldCoords), dfree(acc), dfree(vel), dfree(force), dfree(mass), dfree(addMass), dfree(extraMass);
  dfree(rebarForce), dfree(contactMass), dfree(extForce), dfree(dampForce), dfree(damperForce), dfree(tieForce);
  dfree(planeNormals), dfree(planePoints), dfree(linkedList), dfree(linkedPosition), dfree(tiedList), dfree(tieState);
  dfree(codes), dfree(rigid), dfree(freeFlags), dfree(planeCodes), dfree(linkOffsets), dfree(partners);
  dfree(linkWeights), dfree(tieOffsets), dfree(masters), dfree(tieWeights), dfree(tieRecords);
  dfree(petrifyList), dfree(petrifyCoords), dfree(speed), dfree(extWork), dfree(dampWork), dfree(limitEnergy);
  dfree(limitFlag), dfree(splitOffsets), dfree(splitNodes), dfree(splitPieces), dfree(splitCounts);
  dfree(linkSlots), dfree(linkSlotOf), dfree(linkTargets), dfree(linkStart), dfree(linkEnd);
  dfree(tieSlots), dfree(tieSlotOf), dfree(tieTargets), dfree(tieStart), dfree(tieEnd);
  for (int k = 0; k < 6; ++k) {
    if (streams[k]) gpu::rt::streamDestroy(streams[k]);
    if (events[k]) gpu::rt::eventDestroy(events[k]);
    streams[k] = nullptr;
    events[k] = nullptr;
  }
  if (workSums) __freeHostPinned(workSums, __FILE__, __LINE__);
  if (splitStaging) __freeHostPinned(splitStaging, __FILE__, __LINE__);
  // Nulled so that the destructor does not free the pinned buffers again.
  workSums = nullptr;
  splitStaging = nullptr;
  allocated = false;
}
