/*
 * Advances a gas on a regular grid of cells on the GPU and couples it to smoothed particles. The
 * constructor turns flat parameter arrays into grid and gas records; allocateMemory must follow,
 * and the step and transfer calls return at once until it has. executeCfd runs one gas step
 * through fluxes, density and energy, advection and diffusion, swaps the two halves of the state
 * array and then hands the scalar results to the host. executeCfdPressure computes the coupling
 * force on the particles and books its work in the energy buffer that a later gas step takes in.
 * reductionA and reductionB serve both paths, as step results in one and as cell tables in the
 * other, so the two must not overlap in time.
 */
#include "gpu/cfd.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

#include "gpu/cfd_sph_kernels.h"
#include "gpu/contact_kernels.h"
#include "gpu/gpu_error.h"
#include "gpu/vector_ops.h"
#include "tracked_copies.h"

namespace {

using tracked::download;
using tracked::upload;
using tracked::zero;

// The caller passes its own __LINE__, because one taken here would name this helper for every
// array.
template <class T>
T* dalloc(std::uint64_t count, int line) {
  return static_cast<T*>(__allocDevice(count, sizeof(T), __FILE__, line));
}

// Takes the pointer by reference and clears it, so a second call on the same member does nothing.
template <class T>
void dfree(T*& p) {
  if (p) __freeDevice(p, __FILE__, __LINE__);
  p = nullptr;
}

// Blocks the host until everything queued on the stream has finished.
void wait(gpu::rt::Stream s) { GPU_CHECK(gpu::rt::streamSynchronize(s)); }

// Entry k names timers[k]. The first four belong to the gas step and the last three to the
// particle coupling, which is why totals and printing split at index 4.
const char* const kTimerLabels[7] = {"flux and velocity",  "density and energy", "advection",
                                     "diffusion",          "sph mark cells",     "sph force coupling",
                                     "sph force smoothing"};

}  // namespace

// Picks the box, the cell counts and the boundary codes out of fixed slots of the caller's arrays.
// A box from 0 to 2 with 4 cells gives a width of 0.5 on that axis.
cfd::CfdGridParams Cfd::constructGridParams(const CfdInitParam& p) {
  cfd::CfdGridParams g{};
  for (int a = 0; a < 3; ++a) {
    g.min[a] = p.cfd_rdata[11 + a];
    g.max[a] = p.cfd_rdata[14 + a];
    // A negative count becomes 0, since the cast to unsigned would otherwise turn it into a huge
    // one. The width is then 0 instead of a division by zero, and the cell total of 0 keeps
    // allocateMemory from doing anything.
    g.cells[a] = static_cast<std::uint32_t>(std::max(p.cfd_idata[1 + a], 0));
    g.width[a] = g.cells[a] > 0 ? (g.max[a] - g.min[a]) / static_cast<float>(g.cells[a]) : 0.0f;
  }
  for (int k = 0; k < 6; ++k) g.bc[k] = p.cfd_idata[10 + k];
  g.thick = p.cfd_idata[24];
  // The product is formed in 32 bits, so the grid must stay below 2^32 cells.
  g.n = g.cells[0] * g.cells[1] * g.cells[2];
  g.scheme = p.cfd_idata[34];
  return g;
}

// The wordNN fields carry the one-based position of their slot: word22 comes from cfd_rdata[21]
// and word51 from cfd_rdata[50].
cfd::CfdGasParams Cfd::constructGasParams(const CfdInitParam& p) {
  cfd::CfdGasParams g{};
  for (int k = 0; k < 8; ++k) g.explosive[k] = p.cfd_rdata[k];
  g.ambientPressure = p.cfd_rdata[8];
  g.ambientDensity = p.cfd_rdata[9];
  g.ambientSound = p.cfd_rdata[10];
  g.velocityCap = p.cfd_rdata[18];
  g.word22 = p.cfd_rdata[21];
  g.word23 = p.cfd_rdata[22];
  g.word51 = p.cfd_rdata[50];
  g.word52 = p.cfd_rdata[51];
  g.viscosity = p.cfd_rdata[52];
  return g;
}

// Derives the coarser grid on which calculateSphSmoothForce looks for neighbours. The narrowest
// cell width is stretched to 2h and the other axes by the same factor. With 100 cells of width 1
// on each axis and h = 1, f is 0.5, which gives 50 cells of width 2.
cfd::CfdGridParams Cfd::constructSphGridParams(const cfd::CfdGridParams& grid, const CfdInitParam& p) {
  cfd::CfdGridParams s = grid;
  const float h = p.cfd_rdata[69];
  // Without a particle length there is nothing to divide by; the gas grid is used as it is and the
  // caller's slots 70 to 72 stay untouched.
  if (h == 0.0f) return s;
  const float f = std::min({grid.width[0], grid.width[1], grid.width[2]}) / (2.0f * h);
  // At f = 1 or more the gas cells are already at least 2h wide, so the copy of the gas grid is
  // kept. The result therefore has no more cells than the gas grid, which lets the smoothing reuse
  // arrays sized for the gas.
  if (f < 1.0f) {
    for (int a = 0; a < 3; ++a) {
      const float m = static_cast<float>(grid.cells[a]), d = grid.width[a];
      if (m * f > 1.0f) {
        s.cells[a] = static_cast<std::uint32_t>(m * f);
        s.width[a] = d * m / (m * f);
      } else {
        // An axis that would end up with one cell or fewer becomes a single cell over its whole
        // extent, so the count cannot reach 0.
        s.cells[a] = 1;
        s.width[a] = m * d;
      }
      s.max[a] = s.min[a] + s.width[a] * static_cast<float>(s.cells[a]);
    }
    s.n = s.cells[0] * s.cells[1] * s.cells[2];
  }
  // The counts and widths go back to the caller through slots 70 to 72 of both arrays. p is const,
  // but the arrays it points to are not.
  for (int a = 0; a < 3; ++a) {
    p.cfd_idata[70 + a] = static_cast<std::int32_t>(s.cells[a]);
    p.cfd_rdata[70 + a] = s.width[a];
  }
  return s;
}

// Only reads parameters and builds the records; streams and device memory wait for allocateMemory.
// If either parameter array is null, the grids and the gas record are not built.
Cfd::Cfd(const CfdInitParam& p, int deviceIndex_, int moduleIndex_, bool, const std::string& reportPath_)
    : init(p),
      reportPath(reportPath_),
      deviceIndex(deviceIndex_),
      moduleIndex(moduleIndex_),
      allocator(std::make_unique<CachedAllocator>()) {
  for (Timer& t : timers) t = Timer(reportPath);
  if (p.cfd_rdata == nullptr || p.cfd_idata == nullptr) return;
  grid = constructGridParams(p);
  // Needs the finished gas grid. It also writes to the caller's arrays, but only to slots that
  // constructGasParams does not read.
  sphGrid = constructSphGridParams(grid, p);
  gas = constructGasParams(p);
  n = n2 = grid.n;
  sphCells = sphGrid.n;
  geometryInterval = p.cfd_idata[6];
  updateOn = p.cfd_idata[7];
  feCouplingFlag = p.zero;
  sphCouplingFlag = p.global145;
}

// Does nothing more if releaseMemory was already called, because that clears the allocated flag.
Cfd::~Cfd() { releaseMemory(); }

// Runs the real allocation list in prediction mode, so the figure follows the list when arrays are
// added. The member pointers are assigned on the way, so this belongs before allocateMemory and
// not after it. The particle arrays that setDeviceMemoryInit allocates are not included.
std::uint64_t Cfd::getAllocatedSize() {
  gpu_api::setPredictionMode(true);
  allocateDeviceMemory(false);
  gpu_api::setPredictionMode(false);
  return gpu_api::getUsedMemoryModule(__FILE__);
}

void Cfd::printAllocatedSize(std::FILE*) {}

// An empty grid never sets allocated, which turns the later step and transfer calls into no-ops. A
// repeated call keeps the existing arrays.
void Cfd::allocateMemory() {
  if (allocated || n == 0) return;
  allocateHostMemory();
  allocateDeviceMemory(true);
  allocated = true;
}

// Has to run before the device arrays are set up, since their first fills are queued on
// streams[0].
void Cfd::allocateHostMemory() {
  for (int k = 0; k < kStreams; ++k) {
    GPU_CHECK(gpu::rt::streamCreate(&streams[k]));
    GPU_CHECK(gpu::rt::eventCreate(&events[k]));
  }
  results = static_cast<double*>(__allocHostPinned(16, sizeof(double), __FILE__, __LINE__));
}

// Lengths are computed from a 64-bit N, so a product such as 18 * N does not wrap. With real false
// only the allocation requests are made, and no fill or kernel is launched.
void Cfd::allocateDeviceMemory(bool real) {
  const std::uint64_t N = n;
  // Holds two gas states one after the other, each with N energies followed by N densities.
  // current and other point at the two halves.
  state = dalloc<float>(4 * N, __LINE__);
  faceFactor = dalloc<std::uint16_t>(18 * N, __LINE__);
  block = dalloc<std::int32_t>(N, __LINE__);
  pressure = dalloc<float>(N, __LINE__);
  ohm = dalloc<float>(N, __LINE__);
  energyOffset = dalloc<float>(N, __LINE__);
  detonationTime = dalloc<float>(N, __LINE__);
  eta = dalloc<float>(N, __LINE__);
  impermeability = dalloc<float>(N, __LINE__);
  velocity = dalloc<float>(4 * N, __LINE__);
  prop = dalloc<float>(13 * N, __LINE__);
  divergence = dalloc<float>(N, __LINE__);
  energyContent = dalloc<float>(N, __LINE__);
  kineticContent = dalloc<float>(N, __LINE__);
  ohmContent = dalloc<float>(N, __LINE__);
  offsetContent = dalloc<float>(N, __LINE__);
  momentum = dalloc<float>(4 * N, __LINE__);
  propContent = dalloc<float>(13 * N, __LINE__);
  // Two entries more than there are cells, because the coupling reuses both arrays as tables of
  // cell starts and ends and clears N + 2 entries of them.
  reductionA = dalloc<float>(N + 2, __LINE__);
  reductionB = dalloc<float>(N + 2, __LINE__);
  boundaryFlux = dalloc<float>(N, __LINE__);
  soundSpeed2 = dalloc<float>(N, __LINE__);
  speed2 = dalloc<float>(N, __LINE__);
  internalEnergy = dalloc<float>(N, __LINE__);
  kineticEnergy = dalloc<float>(N, __LINE__);
  stepFactor = dalloc<float>(N, __LINE__);
  sumPartials = dalloc<double>(std::max<std::uint64_t>(cfd::sumPartialCount(N), 1), __LINE__);
  // Slots 0 to 3 hold the released energy, the boundary flux, the internal and the kinetic energy
  // of a step; 4 to 6 hold the grid momentum that getData reads, and 7 the work of the coupling
  // force.
  sums = dalloc<double>(8, __LINE__);
  // These arrays exist only while the geometry is updated, so code that touches them has to test
  // updateOn or the pointer first.
  if (updateOn != 0) {
    faceKey = dalloc<std::uint32_t>(6 * N, __LINE__);
    massBuffer = dalloc<float>(N, __LINE__);
    energyBuffer = dalloc<float>(N, __LINE__);
    massShare = dalloc<float>(6 * N, __LINE__);
    energyShare = dalloc<float>(6 * N, __LINE__);
    if (real && faceKey) {
      // The keys are needed only to bring faceKey into sorted order, with six entries per cell.
      // The stream is drained before they are freed, because the queued sort still reads them.
      auto* keys = dalloc<std::uint32_t>(6 * N, __LINE__);
      cfd::kernelCFDKeyIndex(grid, keys, faceKey, streams[0]);
      thrust_sort::kernelSortKeyUint(keys, faceKey, 6 * N, *allocator, streams[0]);
      wait(streams[0]);
      dfree(keys);
    }
  }
  current = state;
  // Guards the pointer arithmetic for the case that no address was returned.
  other = state ? state + 2 * N : nullptr;
  // A size prediction ends here, as there is no memory to fill. The loop that follows skips null
  // pointers, since the two share arrays are missing when updateOn is 0.
  if (!real) return;
  // Work arrays start at zero (the grid sums of getData read the momentum
  // contents before the first step).
  for (float* w : {state, divergence, energyContent, kineticContent, ohmContent, offsetContent, momentum, propContent,
                   boundaryFlux, soundSpeed2, speed2, internalEnergy, kineticEnergy, massShare, energyShare})
    if (w) __setArrayValue(0, w == momentum ? 4 * N : (w == propContent ? 13 * N : (w == state ? 4 * N : (w == massShare || w == energyShare ? 6 * N : N))), sizeof(float), w, __FILE__, __LINE__);
  // Cleared apart from the loop because of the two extra entries.
  __setArrayValue(0, N + 2, sizeof(float), reductionA, __FILE__, __LINE__);
  __setArrayValue(0, N + 2, sizeof(float), reductionB, __FILE__, __LINE__);
  kernelSetMemFloat(stepFactor, 1.0f, N, streams[0]);
  wait(streams[0]);
}

// Collects the raw pointers for the kernels. energy and density follow current, so a record made
// before swapPointers names the old half afterwards and has to be built again for the next step.
cfd::CfdArrays Cfd::arrays() {
  cfd::CfdArrays a{};
  a.energy = current;
  a.density = current + n;
  a.otherEnergy = other;
  a.otherDensity = other + n;
  a.faceFactor = faceFactor;
  a.block = block;
  a.pressure = pressure, a.ohm = ohm, a.energyOffset = energyOffset, a.detonationTime = detonationTime;
  a.eta = eta, a.impermeability = impermeability;
  a.velocity = velocity, a.prop = prop;
  a.divergence = divergence, a.energyContent = energyContent, a.kineticContent = kineticContent;
  a.ohmContent = ohmContent, a.offsetContent = offsetContent;
  a.momentum = momentum, a.propContent = propContent;
  // The kernels know the two reduction arrays under these names; calculateCfd reduces them right
  // after the density update.
  a.released = reductionA, a.divergenceAbs = reductionB;
  a.boundary = boundaryFlux, a.soundSpeed2 = soundSpeed2, a.speed2 = speed2;
  a.internalEnergy = internalEnergy, a.kineticEnergy = kineticEnergy, a.stepFactor = stepFactor;
  a.massBuffer = massBuffer, a.energyBuffer = energyBuffer, a.massShare = massShare, a.energyShare = energyShare;
  a.faceKey = faceKey;
  return a;
}

// Sends the initial fields to the device and, if particles are coupled, sets up the coupling. The
// arrays allocated here are sized by the particle count, so the method is meant to run once per
// allocation.
void Cfd::setDeviceMemoryInit(const CfdParticleParam& p) {
  if (!allocated) return;
  const std::uint64_t N = n;
  const CfdInitParam& r = init;
  // Skips a transfer when either side is null or the count is 0, so optional host arrays need no
  // test at each call. The element size is taken from the destination.
  auto put = [](auto* dst, const auto* src, std::uint64_t count) {
    using T = std::remove_pointer_t<decltype(dst)>;
    if (dst && src && count) __copyArrayHtoD(count, sizeof(T), src, dst, __FILE__, __LINE__);
  };
  put(block, r.cfd_block, N);
  put(ohm, r.cfd_ohm, N);
  put(energyOffset, r.cfd_eoff, N);
  put(detonationTime, r.cfd_tdet, N);
  put(eta, r.cfd_eta, N);
  put(current, r.cfd_enrg, N);
  put(current + N, r.cfd_densg, N);
  put(impermeability, r.cfd_imperm, N);
  put(velocity, r.cfd_velo, 4 * N);
  put(prop, r.cfd_prop, 13 * N);
  put(pressure, r.cfd_pres, N);
  if (updateOn != 0) {
    put(massBuffer, r.cfd_dbuf, N);
    put(energyBuffer, r.cfd_ebuf, N);
  }
  if (sphCouplingFlag != 0) {
    // With no particles of this kind the coupling is switched off for good, and every later test
    // of the flag then treats the run as gas alone.
    if (p.kindCount[3] == 0) {
      sphCouplingFlag = 0;
    } else {
      particles = p;
      // Host force entries come in fours per particle, so a block that starts at particle 100
      // starts at float 400.
      sphOffset = p.sphStart * 4;
      const std::uint64_t H = p.kindCount[3], s = p.sphStart;
      if (r.pdomain_leak) put(p.sphStatus, reinterpret_cast<const std::uint32_t*>(r.pdomain_leak) + s, H);
      if (r.pdomain_coord) put(p.sphPosition, r.pdomain_coord + 4 * s, 4 * H);
      if (r.cfd_pint_type) put(p.couplingIndex, reinterpret_cast<const std::uint32_t*>(r.cfd_pint_type) + s, H);
      hostForce.assign(4 * H, 0.0f);
      // No coupling force yet: every last cell is none.
      lastForce = dalloc<float>(4 * H, __LINE__);
      lastVelocity = dalloc<float>(4 * H, __LINE__);
      lastCell = dalloc<std::uint32_t>(H, __LINE__);
      workPartials = dalloc<double>(std::max<std::uint64_t>(cfd::sumPartialCount(H), 1), __LINE__);
      __setArrayValue(0, 4 * H, sizeof(float), lastForce, __FILE__, __LINE__);
      __setArrayValue(0, 4 * H, sizeof(float), lastVelocity, __FILE__, __LINE__);
      // N + 1 stands for no cell, for example 1001 on a grid of 1000 cells.
      const std::vector<std::uint32_t> none(H, static_cast<std::uint32_t>(N) + 1u);
      put(lastCell, none.data(), H);
    }
  }
}

// Exchanges the roles of the two state halves without copying; calculateCfd calls it once the new
// state is complete.
void Cfd::swapPointers() { std::swap(current, other); }

// ---------------------------------------------------------------------------
void Cfd::executeCfd(const CfdParam& p) {
  if (!allocated) return;
  // Other modules may have selected another device on this thread, so each entry point selects its
  // own.
  GPU_CHECK(gpu::rt::setDevice(devicePlan.device));
  // The host's block flags must arrive before the particles mark their cells on top of them.
  // Without coupling, calculateCfd uploads the flags itself.
  if (p.geometryCountdown == 0 && couplingReady()) {
    upload(block, p.cfd_block, n, streams[0]);
    calculateSphBlockedCells();
  }
  calculateCfd(p);
  getDeviceMemory(p);
  // From here on the momentum contents are valid, and getData may form the grid sums.
  stepped = true;
}

// Kernels run in order on s0, while s1 and s2 carry transfers beside them. Where a kernel needs
// data from another stream, an event or a full wait stands in between.
void Cfd::calculateCfd(const CfdParam& p) {
  const std::uint64_t N = n;
  const std::uint32_t nx = grid.cells[0], ny = grid.cells[1], nz = grid.cells[2];
  gpu::rt::Stream s0 = streams[0], s1 = streams[1], s2 = streams[2];
  // Stays valid through the whole step, because the swap is its last action.
  const cfd::CfdArrays a = arrays();

  timers[0].startTimer(TimerCompute);
  if (p.geometryCountdown == 0) {
    upload(energyOffset, p.cfd_eoff, N, s0);
    upload(current + N, p.cfd_densg, N, s0);
    upload(current, p.cfd_enrg, N, s0);
    upload(impermeability, p.cfd_imperm, N, s0);
    if (updateOn == 1) upload(massBuffer, p.cfd_dbuf, N, s0);
    // With coupling ready the flags are already on the device together with the particles' marks,
    // and another upload would wipe the marks out.
    if (!couplingReady()) upload(block, p.cfd_block, N, s0);
  }
  // These two fields go up on every step and come back after advection, so the host copies are the
  // ones that count between steps.
  upload(ohm, p.cfd_ohm, N, s0);
  // Runs on its own stream so that the copy can overlap the flux and velocity kernels; the event
  // marks its end.
  upload(detonationTime, p.cfd_tdet, N, s2);
  GPU_CHECK(gpu::rt::eventRecord(events[2], s2));
  // The grid and gas records are set only in the constructor, so sending them once is enough.
  if (!recordsLoaded) {
    cfd::loadRecords(grid, gas, s0);
    recordsLoaded = true;
  }
  // The detonation times are read first by the face factors' successors;
  // the velocity update reads none, so the wait sits before the density
  // update, as the upload's own stream orders it.
  cfd::kernelCFDFluxSF(a, nx, ny, nz, grid.scheme, s0);
  cfd::kernelCFDVelocityUpdate(a, nx, ny, nz, p.dt, p.ambientPressure, grid.scheme, s0);
  // The minimum of this array scales the stable step in getDeviceMemory. Starting again from 1
  // means no reduction unless a kernel of this step asks for one.
  kernelSetMemFloat(stepFactor, 1.0f, N, s0);
  if (geometryInterval > 0 && updateOn == 1) {
    // The shares are formed anew on each step, so last step's values must not remain.
    zero(massShare, 6 * N, s0);
    zero(energyShare, 6 * N, s0);
    // With coupling, executeCfdPressure has kept the energy buffer current on the device, and the
    // host copy is not needed. Otherwise it is uploaded on s1, and the host waits for it before
    // queuing the kernels that read it.
    if (!couplingReady()) {
      upload(energyBuffer, p.cfd_ebuf, N, s1);
      GPU_CHECK(gpu::rt::eventRecord(events[1], s1));
      GPU_CHECK(gpu::rt::eventSynchronize(events[1]));
    }
    cfd::kernelCFDBlockFlux(a, nx, ny, nz, p.energyFactor, s0);
    cfd::kernelCFDBlockFluxSumBuffer(a, static_cast<std::uint32_t>(N), s0);
    cfd::kernelCFDBlockFluxEmptyBuffer(a, nx, ny, nz, s0);
    wait(s0);
  }
  timers[0].stopTimer(TimerCompute);

  timers[1].startTimer(TimerCompute);
  GPU_CHECK(gpu::rt::eventSynchronize(events[2]));
  cfd::kernelCFDDensityEnergyUpdate(a, nx, ny, nz, p.dt, p.time, s0);
  // The sums share sumPartials as scratch. That works because they are queued on one stream and so
  // run one after another, each with its own slot in sums.
  cfd::kernelCFDSum(reductionA, N, sumPartials, sums + 0, s0);
  __kernelReductionCubFloatMaxAsync(reductionB, cub, N, s0, __FILE__, __LINE__);
  wait(s0);
  // The wait above makes the buffers final before s2 copies them. The copies run beside the
  // advection and are waited for at the end of the step.
  if (updateOn != 0) {
    download(p.cfd_dbuf, massBuffer, N, s2);
    download(p.cfd_ebuf, energyBuffer, N, s2);
  }
  timers[1].stopTimer(TimerCompute);

  timers[2].startTimer(TimerCompute);
  cfd::kernelCFDMassWeight(a, nx, ny, nz, s0);
  cfd::kernelCFDAdvectionPart1(a, nx, ny, nz, p.dt, s0);
  cfd::kernelCFDSum(boundaryFlux, N, sumPartials, sums + 1, s0);
  cfd::kernelCFDAdvectionPart2(a, nx, ny, nz, p.dt, s0);
  __kernelReductionCubFloatMaxAsync(soundSpeed2, cub, N, s0, __FILE__, __LINE__);
  __kernelReductionCubFloatMinAsync(stepFactor, cub, N, s0, __FILE__, __LINE__);
  cfd::kernelCFDAdvectionPart3(a, nx, ny, nz, s0);
  __kernelReductionCubFloatMaxAsync(speed2, cub, N, s0, __FILE__, __LINE__);
  cfd::kernelCFDSum(internalEnergy, N, sumPartials, sums + 2, s0);
  cfd::kernelCFDSum(kineticEnergy, N, sumPartials, sums + 3, s0);
  wait(s0);
  // Started only after s0 has drained, so the host receives the values left by the advection.
  download(p.cfd_ohm, ohm, N, s1);
  download(p.cfd_eoff, energyOffset, N, s1);
  download(p.cfd_tdet, detonationTime, N, s1);
  timers[2].stopTimer(TimerCompute);

  timers[3].startTimer(TimerCompute);
  // Clears energy and density of the half that is about to become the new state.
  zero(other, 2 * N, s0);
  const double dmax = std::max({grid.width[0], grid.width[1], grid.width[2]});
  // The coefficient grows with the sound speed and the time step and is capped at 0.01. A sound
  // speed of 340, a step of 1e-5 and a width of 0.1 give 0.02 * 340 * 1e-5 / 0.1 = 6.8e-4. The
  // doubling for coupled particles comes after the cap, so up to 0.02 is possible.
  float D = static_cast<float>(std::min(0.01, 0.02 * static_cast<double>(gas.ambientSound) * p.dt / dmax));
  if (sphCouplingFlag != 0) D *= 2.0f;
  cfd::kernelCFDDiffusion(a, nx, ny, nz, D, p.time, s0);
  wait(s0);
  // s1 and s2 still carry downloads into the caller's arrays, which have to be complete when the
  // step returns.
  wait(s1);
  wait(s2);
  swapPointers();
  timers[3].stopTimer(TimerCompute);
}

// Runs after the swap, so current already names the new state. Energies released and lost through
// the boundary are added to the caller's running totals, while speeds, internal and kinetic energy
// are overwritten.
void Cfd::getDeviceMemory(const CfdParam& p) {
  const std::uint64_t N = n;
  timers[3].startTimer(TimerReceive);
  gpu::rt::Stream s0 = streams[0];
  // Sums (released, boundary flux, internal, kinetic) and the maxima and
  // the minimum of the step.
  double host[4] = {};
  download(host, sums, 4, s0);
  float m[4] = {};
  // Each reduction left its result in a cell that is found again through the array it was taken
  // over, so these arrays must match those in calculateCfd.
  download(&m[0], static_cast<float*>(cub.resultCell(reductionB, sizeof(float))), 1, s0);
  download(&m[1], static_cast<float*>(cub.resultCell(soundSpeed2, sizeof(float))), 1, s0);
  download(&m[2], static_cast<float*>(cub.resultCell(stepFactor, sizeof(float))), 1, s0);
  download(&m[3], static_cast<float*>(cub.resultCell(speed2, sizeof(float))), 1, s0);
  wait(s0);
  const float released = static_cast<float>(host[0]), flux = static_cast<float>(host[1]);
  const float maxDiv = m[0], maxC2 = m[1], factor = m[2], maxS2 = m[3];
  *p.chemicalEnergy -= released;
  *p.boundaryEnergy += flux;
  // A negative maximum would make the root not a number, so it is raised to 0 first.
  const float cmax = std::sqrt(std::max(maxC2, 0.0f)), vmax = std::sqrt(std::max(maxS2, 0.0f));
  *p.maxSoundSpeed = cmax;
  *p.maxSpeed = vmax;
  *p.internalEnergy = static_cast<float>(host[2]);
  *p.kineticEnergy = static_cast<float>(host[3]);
  const float h = std::min({grid.width[0], grid.width[1], grid.width[2]});
  const float first = h * factor;
  // Second limit on the step, from the largest divergence. Below 1e-6 a fixed bound of about
  // 500000 stands in, which is what 0.5 / 1e-6 gives, so a divergence of 0 causes no division by
  // zero. With h = 0.1, factor 1, vmax 100 and cmax 340 the first limit is 0.1 / max(800, 680) =
  // 1.25e-4; a divergence of 1000 gives 5e-4 here, and the smaller one wins.
  const double r = maxDiv < 1e-6f ? 500000.00126237865 : 0.5 / static_cast<double>(maxDiv);
  *p.stableStep = std::min(static_cast<double>(first) / static_cast<double>(std::max(8.0f * vmax, 2.0f * cmax)), r);
  // Density and energy go back to the host at countdown 1, so that the step at countdown 0, which
  // uploads these same arrays, starts from the current gas.
  if (p.geometryCountdown == 1) {
    download(p.cfd_densg, current + N, N, s0);
    download(p.cfd_enrg, current, N, s0);
    if (updateOn != 0) {
      download(p.cfd_dbuf, massBuffer, N, s0);
      download(p.cfd_ebuf, energyBuffer, N, s0);
    }
    wait(s0);
  }
  timers[3].stopTimer(TimerReceive);
}

// memoryAllocated is a pointer that is read again on each call, so the answer follows the particle
// module when it allocates or releases later.
bool Cfd::couplingReady() const {
  return sphCouplingFlag != 0 && particles.memoryAllocated != nullptr && *particles.memoryAllocated;
}

// Gathers the particle module's arrays under the names the coupling kernels use; several of them
// serve here as scratch for work, weights and corrections. The key and value pointers are those
// current at this moment, so after a sort the record must be built again before they are used.
cfd::CfdSphArrays Cfd::sphArrays() {
  cfd::CfdSphArrays a{};
  a.status = particles.sphStatus;
  a.coupling = particles.couplingIndex;
  a.position = particles.sphPosition;
  a.velocity = particles.sphVelocity;
  a.surface = particles.surfaceOut;
  a.force = particles.sphForce;
  a.scalar = particles.couplingScalar;
  a.work = particles.dampingEnergy;
  a.weight = particles.continuumKineticEnergy;
  a.correction = particles.surfaceWork;
  a.keys = particles.sortKeys ? particles.sortKeys->Current() : nullptr;
  a.values = particles.sortValues ? particles.sortValues->Current() : nullptr;
  a.lastForce = lastForce;
  a.lastVelocity = lastVelocity;
  a.lastCell = lastCell;
  a.gasCells = static_cast<std::uint32_t>(n);
  return a;
}

// Cells covered by coupled smoothed particles: blocked (with a layer of
// partly blocked cells), or partly blocked and closed where enclosed.
void Cfd::calculateSphBlockedCells() {
  // The upload of the flags was queued on this same stream, so both marking kernels see the fresh
  // flags, and the second sees the marks of the first.
  gpu::rt::Stream s0 = streams[0];
  timers[4].startTimer(TimerCompute);
  const auto count = static_cast<std::uint32_t>(particles.kindCount[3]);
  cfd::kernelCFDSPHMarkBlockedCellsPart1(grid, block, particles.sphStatus, particles.couplingIndex,
                                         particles.sphPosition, count, s0);
  cfd::kernelCFDSPHMarkBlockedCellsPart2(grid, block, s0);
  wait(s0);
  timers[4].stopTimer(TimerCompute);
}

// Called for solver steps, apart from the gas step. The coupling has to come before the smoothing,
// which overwrites the sort keys and both cell tables and corrects the force the coupling has
// written.
void Cfd::executeCfdPressure(const CfdPressureParam& p) {
  if (!allocated) return;
  GPU_CHECK(gpu::rt::setDevice(devicePlan.device));
  if (!couplingReady() || updateOn == 0 || energyBuffer == nullptr || lastCell == nullptr) return;
  // The host copy holds the work booked so far, and this call adds to it. The event lets
  // calculateSphCoupling go on until it needs the buffer.
  upload(energyBuffer, p.cfd_ebuf, n, streams[2]);
  GPU_CHECK(gpu::rt::eventRecord(events[0], streams[2]));
  calculateSphCoupling(p);
  calculateSphSmoothForce(p);
  // The force the particles take into their next step, and the velocity
  // they start it with: the next call books its work.
  const std::uint64_t H = particles.kindCount[3];
  __copyArrayDtoDAsync(4 * H, sizeof(float), particles.sphForce, lastForce, streams[0], __FILE__, __LINE__);
  __copyArrayDtoDAsync(4 * H, sizeof(float), particles.sphVelocity, lastVelocity, streams[0], __FILE__, __LINE__);
  wait(streams[0]);
}

// Computes force and work per particle, then sorts the particles by gas cell so that the work of
// each cell can be summed over one contiguous range.
void Cfd::calculateSphCoupling(const CfdPressureParam& p) {
  const std::uint64_t H = particles.kindCount[3], N = n;
  gpu::rt::Stream s0 = streams[0], s1 = streams[1];
  timers[5].startTimer(TimerCompute);
  // Float and 32-bit integer have the same size, so the arrays can serve as tables. The last gas
  // step's values in them are lost, but getDeviceMemory has used their reductions by then.
  auto* start = reinterpret_cast<std::int32_t*>(reductionA);
  auto* end = reinterpret_cast<std::int32_t*>(reductionB);
  zero(start, N + 2, s1);
  zero(end, N + 2, s1);
  wait(s1);
  const cfd::CfdSphArrays a = sphArrays();
  const float V = grid.width[0] * grid.width[1] * grid.width[2];
  // The solver step of this call is the one the particles have just taken
  // with the last coupling force.
  cfd::kernelCFDSPHCoupling(grid, a, block, pressure, V, p.timeStep, static_cast<std::uint32_t>(H), s0);
  cfd::kernelCFDSum(particles.dampingEnergy, H, workPartials, sums + 7, s0);
  double handed = 0.0;
  download(&handed, sums + 7, 1, s0);
  wait(s0);
  // The sum is scaled by the cell volume here: 50 with a volume of 0.008 reports 0.4.
  if (p.handed) *p.handed = handed * static_cast<double>(V);
  if (p.pdomain_surfpres) download(p.pdomain_surfpres + particles.sphStart, particles.couplingScalar, H, s1);
  // Brings particles with equal keys together: keys 3, 1, 3 become 1, 3, 3, so that cell 3 is
  // described by one start and one end.
  cub_sort::kernelSortPairUint(*particles.sortKeys, *particles.sortValues, cub, static_cast<std::int32_t>(H), s0);
  wait(s0);
  grid::kernelGridFindCellStart(start, end, particles.sortKeys->Current(), static_cast<std::uint32_t>(H),
                                static_cast<std::uint32_t>(N), s0);
  // The summing kernel adds to the energy buffer, so the upload on the third stream must have
  // landed first or it would overwrite the sums.
  GPU_CHECK(gpu::rt::eventSynchronize(events[0]));
  cfd::kernelCFDSPHSumKeyValue(start, end, particles.sortValues->Current(), particles.dampingEnergy, energyBuffer,
                               static_cast<std::uint32_t>(N), s0);
  // The host copy carries the work of every solver step until the gas step
  // takes the buffer in (each call starts from it).
  download(p.cfd_ebuf, energyBuffer, N, s0);
  wait(s0);
  wait(s1);
  timers[5].stopTimer(TimerCompute);
}

// Spreads the coupling force over neighbouring particles. It sorts them again, this time by cells
// of the coarser particle grid, and adds the resulting correction to the force.
void Cfd::calculateSphSmoothForce(const CfdPressureParam& p) {
  const std::uint64_t H = particles.kindCount[3];
  gpu::rt::Stream s0 = streams[0], s1 = streams[1];
  timers[6].startTimer(TimerCompute);
  auto* start = reinterpret_cast<std::int32_t*>(reductionA);
  auto* end = reinterpret_cast<std::int32_t*>(reductionB);
  // The particle grid has no more cells than the gas grid, so its table fits into the same arrays.
  zero(start, sphGrid.n + 2, s1);
  zero(end, sphGrid.n + 2, s1);
  // Weights and corrections are gathered over neighbours, so they start from 0.
  zero(particles.continuumKineticEnergy, H, s1);
  zero(particles.surfaceWork, 4 * H, s1);
  wait(s1);
  const grid::Vec3 origin{sphGrid.min[0], sphGrid.min[1], sphGrid.min[2]};
  const grid::Vec3 top{sphGrid.max[0], sphGrid.max[1], sphGrid.max[2]};
  const grid::Vec3 width{sphGrid.width[0], sphGrid.width[1], sphGrid.width[2]};
  const grid::Cells3 cells{sphGrid.cells[0], sphGrid.cells[1], sphGrid.cells[2]};
  // The smoothing kernel receives the same threshold; the two have to agree on which particles
  // take part.
  const grid::HashCriterion keep{particles.surfaceOut, 1, 4, 3, kSurfaceThreshold, 0};
  grid::kernelGridCalculateHash(particles.sortKeys->Current(), particles.sortValues->Current(),
                                reinterpret_cast<const gpu::Float4*>(particles.sphPosition), particles.sphStatus,
                                origin, top, width, cells, keep, static_cast<std::uint32_t>(H), s0);
  cub_sort::kernelSortPairUint(*particles.sortKeys, *particles.sortValues, cub, static_cast<std::int32_t>(H), s0);
  wait(s0);
  grid::kernelGridFindCellStart(start, end, particles.sortKeys->Current(), static_cast<std::uint32_t>(H),
                                static_cast<std::uint32_t>(sphGrid.n), s0);
  wait(s0);
  // Built after the sort, because the sort may have changed which key and value buffers are
  // current.
  const cfd::CfdSphArrays a = sphArrays();
  // Both passes are queued on one stream, so the second starts with everything the first has
  // written.
  for (int pass = 0; pass < 2; ++pass)
    cfd::kernelCFDSPHSmoothForce(pass, sphGrid, a, start, end, particles.sortValues->Current(), kSmoothReach,
                                 kSurfaceThreshold, p.timeStep, static_cast<std::uint32_t>(H), s0);
  kernelVectorAddFloat(particles.sphForce, particles.surfaceWork, 4 * H, s0);
  wait(s0);
  // The coupling force joins what the host has gathered for the particles'
  // next step.
  if (p.pdomain_force && !hostForce.empty()) {
    download(hostForce.data(), static_cast<const float*>(particles.sphForce), 4 * H, s1);
    wait(s1);
    float* f = p.pdomain_force + sphOffset;
    // The fourth float of each particle (k = 3, 7, 11 and so on) is not a force component, so the
    // host's value there is left alone.
    for (std::uint64_t k = 0; k < 4 * H; ++k) f[k] += (k & 3u) == 3u ? 0.0f : hostForce[k];
  }
  timers[6].stopTimer(TimerCompute);
}

void Cfd::getData(const CfdDataParam& p) {
  if (!allocated) return;
  GPU_CHECK(gpu::rt::setDevice(devicePlan.device));
  const std::uint64_t N = n;
  gpu::rt::Stream s3 = streams[3];
  timers[3].startTimer(TimerReceive);
  // Before the first gas step the momentum contents are not formed; the
  // caller's sums (set-up or dump) stand.
  if (p.gridSums && stepped) {
    // Uses slots 4 to 6 of sums, so the results of the gas step in slots 0 to 3 are not disturbed.
    cfd::kernelCFDSum4(momentum, N, sumPartials, sums + 4, s3);
    double m[3] = {};
    download(m, sums + 4, 3, s3);
    wait(s3);
    for (int k = 0; k < 3; ++k) p.gridSums[k] = static_cast<float>(m[k]);
  }
  download(p.energy, current, N, s3);
  download(p.eta, eta, N, s3);
  download(p.density, current + N, N, s3);
  download(p.pressure, pressure, N, s3);
  download(p.velocity, velocity, 4 * N, s3);
  // Without this wait the copies may still be running on return, and the caller must not read the
  // arrays yet.
  if (p.wait) wait(s3);
  timers[3].stopTimer(TimerReceive);
}

// Writes into the half that is current, so the next gas step starts from these values. The final
// wait lets the caller reuse its arrays on return.
void Cfd::setData(const CfdDataParam& p) {
  if (!allocated) return;
  GPU_CHECK(gpu::rt::setDevice(devicePlan.device));
  const std::uint64_t N = n;
  gpu::rt::Stream s5 = streams[5];
  upload(current, p.energy, N, s5);
  upload(current + N, p.density, N, s5);
  upload(pressure, p.pressure, N, s5);
  upload(eta, p.eta, N, s5);
  upload(velocity, p.velocity, 4 * N, s5);
  wait(s5);
}

// The buffers live on the device only while the geometry is updated.
void Cfd::setBuffers(const float* mass, const float* energy) {
  // With the geometry fixed there are no buffers to fill, so the call is ignored.
  if (!allocated || updateOn == 0 || massBuffer == nullptr) return;
  GPU_CHECK(gpu::rt::setDevice(devicePlan.device));
  gpu::rt::Stream s5 = streams[5];
  upload(massBuffer, mass, n, s5);
  upload(energyBuffer, energy, n, s5);
  wait(s5);
}

// Moves 13 floats per cell in the device's own layout; setDatabaseData expects the same layout
// back.
void Cfd::getDatabaseData(const CfdDatabaseDataParam& p) {
  if (!allocated || p.cfd_prop == nullptr) return;
  GPU_CHECK(gpu::rt::setDevice(devicePlan.device));
  download(p.cfd_prop, prop, 13 * n, streams[0]);
  wait(streams[0]);
}

void Cfd::setDatabaseData(const CfdDatabaseDataParam& p) {
  if (!allocated || p.cfd_prop == nullptr) return;
  GPU_CHECK(gpu::rt::setDevice(devicePlan.device));
  upload(prop, p.cfd_prop, 13 * n, streams[5]);
  wait(streams[5]);
}

// The coupling timers count only while the coupling flag is set, in step with what
// printTimerResult prints.
float Cfd::getTimerTotal() const {
  float t = 0.0f;
  for (int k = 0; k < 4; ++k) t += timers[k].getTotalTime();
  if (sphCouplingFlag != 0)
    for (int k = 4; k < 7; ++k) t += timers[k].getTotalTime();
  return t;
}

void Cfd::printTimerResult() const {
  for (int k = 0; k < 4; ++k) timers[k].printTimerResult(1, kTimerLabels[k]);
  if (sphCouplingFlag != 0)
    for (int k = 4; k < 7; ++k) timers[k].printTimerResult(1, kTimerLabels[k]);
}

// Clears the flag first, so a later call from the destructor returns at once.
void Cfd::releaseMemory() {
  if (!allocated) return;
  allocated = false;
  for (int k = 0; k < kStreams; ++k) {
    if (streams[k]) gpu::rt::streamDestroy(streams[k]);
    if (events[k]) gpu::rt::eventDestroy(events[k]);
    streams[k] = nullptr;
    events[k] = nullptr;
  }
  if (results) __freeHostPinned(results, __FILE__, __LINE__);
  results = nullptr;
  // The list holds addresses of the members, so freeing also clears the members themselves. Arrays
  // that were never allocated are null and are skipped.
  for (float** a : {&state, &pressure, &ohm, &energyOffset, &detonationTime, &eta, &impermeability, &velocity, &prop,
                    &divergence, &energyContent, &kineticContent, &ohmContent, &offsetContent, &momentum,
                    &propContent, &reductionA, &reductionB, &boundaryFlux, &soundSpeed2, &speed2, &internalEnergy,
                    &kineticEnergy, &stepFactor, &massBuffer, &energyBuffer, &massShare, &energyShare})
    dfree(*a);
  dfree(faceFactor);
  dfree(block);
  dfree(lastForce);
  dfree(lastVelocity);
  dfree(lastCell);
  dfree(workPartials);
  dfree(faceKey);
  dfree(sumPartials);
  dfree(sums);
  // Both point into state and own nothing, so they are only cleared.
  current = other = nullptr;
}
