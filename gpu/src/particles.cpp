/*
 * Runs the particle part of a time step on the device. Particles of four kinds lie one kind after
 * another in shared arrays; each step uploads the host's state, sorts the particles into a cell
 * grid, then computes contact, collisions, stresses, velocities and coordinates, and downloads the
 * results with sums per kind. allocateMemory comes first, then setDeviceMemoryInit, then
 * executeCollision once per step. Work is queued on streams, so the waits between phases keep one
 * from reading what another is still writing. saveState and restoreState carry over a restart what
 * the host's arrays do not hold.
 */
#include "gpu/particles.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "gpu/contact_kernels.h"
#include "gpu/gpu_error.h"
#include "gpu/particle_materials.h"
#include "gpu/particle_sph_launch.h"
#include "tracked_copies.h"
#include "solver/util/bucket_cell.h"

namespace {

using tracked::download;
using tracked::upload;
using tracked::zero;

// The caller passes its own __LINE__, since one taken inside the template would be the same for
// all arrays. A count of 0 gives null, and later code tests for null to see whether an array is in
// use.
template <class T>
T* dalloc(std::uint64_t count, int line) {
  if (count == 0) return nullptr;
  return static_cast<T*>(__allocDevice(count, sizeof(T), __FILE__, line));
}

// Takes the pointer by reference and clears it, so a second release does nothing and later null
// tests see the array as absent.
template <class T>
void dfree(T*& p) {
  if (p) __freeDevice(p, __FILE__, __LINE__);
  p = nullptr;
}

// Blocks the host until everything queued on the stream so far is done.
void wait(gpu::rt::Stream s) { GPU_CHECK(gpu::rt::streamSynchronize(s)); }

// Long lists of 32-bit words are filled by the device's threads.
template <class T>
void fill(T* p, int byte, std::uint64_t count, gpu::rt::Stream s) {
  if (count == 0 || p == nullptr) return;
  if constexpr (sizeof(T) == 4) {
    if (count >= (1u << 16)) {
      // Repeats the byte in all four places, so the result equals that of the bytewise fill below:
      // 0xff becomes 0xffffffff, which an int32 list reads as -1.
      const std::uint32_t b = static_cast<std::uint32_t>(byte) & 0xffu;
      particles::kernelParticleFillWords(p, b | (b << 8) | (b << 16) | (b << 24), count, s);
      return;
    }
  }
  __setArrayValueAsync(byte, count, sizeof(T), p, s, __FILE__, __LINE__);
}

template <class T>
void copyOnDevice(T* dst, const T* src, std::uint64_t count, gpu::rt::Stream s) {
  if (count == 0 || dst == nullptr || src == nullptr) return;
  // The wrapper takes the source before the destination, the reverse of this function's own order.
  __copyArrayDtoDAsync(count, sizeof(T), src, dst, s, __FILE__, __LINE__);
}

// Indexed by the enum below, so labels and enumerators have to keep the same order;
// printTimerResult walks through all eight.
const char* const kTimerLabels[8] = {"dyngrid", "setup", "flow", "collision", "sph", "velocity", "update", "structure"};
enum { kDyngrid, kSetup, kFlow, kCollision, kSph, kVelocity, kUpdate, kStructure };

// Read-back slots: 12 per kind (momentum x, y, z, largest speed, flow
// kinetic energy, kinetic energy, contact, friction, damping, volumetric,
// dissipated), the collided count, then the plastic work per material.
constexpr int kKindSlots = 12, kCollidedSlot = 48, kPlasticSlot = 50, kSumSlots = 50 + particles::kMaxSubParts;
// Offsets inside one kind's block of 12, with kSpring at 11 as the last. Kind 3 starts at slot 36,
// so its kinetic energy is slot 41.
enum { kMomentum = 0, kMaxSpeed = 3, kFlowEnergy, kKinetic, kContact, kFriction, kDamping, kVolumetric, kDissipated, kSpring };

// Host arrays arrive as untyped pointers indexed by particle_words. T has to match what the host
// stored; an array the host leaves null stays null here, so callers test the result.
template <class T>
T* word(const ParticlesPpCollisionParam& p, int w) {
  return static_cast<T*>(p.arrays[w]);
}

}  // namespace

Particles::Particles(const ParticlesInitParam& p, int deviceIndex_, int moduleIndex_, const std::string& reportPath_)
    : init(p), reportPath(reportPath_), deviceIndex(deviceIndex_), moduleIndex(moduleIndex_) {
  for (Timer& t : timers) t = Timer(reportPath);
  particleStructureFlag = p.global2999;
  // Negative counts from the host become 0 before the change to unsigned, where they would turn
  // into enormous sizes.
  n = p.global151 > 0 ? static_cast<std::uint64_t>(p.global151) : 0;
  maxNeighbours = p.global163 > 0 ? static_cast<std::uint64_t>(p.global163) : 0;
  historyCount = p.global3270 > 0 ? static_cast<std::uint64_t>(p.global3270) : 0;
  // Set before calculateParticleProperties, which multiplies it by ten when particles of kind 1
  // are present.
  maxCells = n;
  for (int k = 0; k < 6; ++k) {
    domainBox[k] = p.pdomainReals1to6 ? p.pdomainReals1to6[k] : 0.0f;
    wallFlags[k] = p.pdomainInts20to25 ? p.pdomainInts20to25[k] : 0;
  }
  for (int k = 0; k < 3; ++k) symmetryPlanes[k] = p.globals165to167 ? p.globals165to167[k] : 0;
  calculateParticleProperties();
  if (particleStructureFlag != 0) {
    // Built after calculateParticleProperties because it takes the counts per kind. The face
    // contact then takes part in the steps only if it has room for at least one triangle.
    contact = std::make_unique<particles_contact::ParticlesContact>(p, domainBox, kindCount[0], kindCount[1],
                                                                    kindCount[2], kindCount[3], deviceIndex,
                                                                    moduleIndex, reportPath);
    structureContact = contact->triangleCapacity() > 0;
  }
}

Particles::~Particles() { releaseMemory(); }

void Particles::calculateParticleProperties() {
  sphMaterialCount = 0;
  // One sign triple for each of the eight octants; calculateCollision hands a different one to its
  // kernel from step to step.
  static const int kOctants[24] = {1, 1, 1, 1, -1, 1, -1, -1, 1, -1, 1, 1, 1, 1, -1, 1, -1, -1, -1, -1, -1, -1, 1, -1};
  std::copy(kOctants, kOctants + 24, octantTable);
  for (auto& c : kindCount) c = 0;
  subDomainEnd.clear();
  subDomainStride.clear();
  // Without any record all counts and starts are zero, and the property checks, which read host
  // arrays, are not reached.
  if (init.global1085plus1078 < 1 || init.pdomain_ipart == nullptr) {
    for (auto& s : kindStart) s = 0;
    gasCount = continuumCount = flowActive = historySize = 0;
    return;
  }
  std::uint64_t running = 0;
  for (std::int32_t r = 0; r < init.global1085plus1078; ++r) {
    // Each record has ten integers, of which three are used here: the type, the number of
    // particles and, at position 6, the stride of the sub-domain.
    const std::int32_t* rec = init.pdomain_ipart + 10 * static_cast<std::int64_t>(r);
    const std::int32_t t = rec[1];
    const std::uint64_t c = rec[2] > 0 ? static_cast<std::uint64_t>(rec[2]) : 0;
    // The range of the type number gives the kind: 1500 is kind 0, 2500 is kind 1, 3000 is kind 2
    // and 4999 is kind 3. Each record of kind 3 is also one SPH material, so sphMaterialCount is
    // the number of records that checkPropertiesSph reads.
    if (t <= 1999) kindCount[0] += c;
    else if (t <= 2999) kindCount[1] += c;
    else if (t <= 3999) kindCount[2] += c;
    else if (t <= 4999) kindCount[3] += c, ++sphMaterialCount;
    running += c;
    subDomainEnd.push_back(static_cast<std::uint32_t>(running));
    subDomainStride.push_back(static_cast<std::uint32_t>(rec[6]));
  }
  // The starts are running sums, so the kinds adjoin without gaps. Counts of 100, 0, 50 and 200
  // give starts 0, 100, 100 and 150, a gas count of 100 and a continuum count of 250.
  kindStart[0] = 0;
  kindStart[1] = kindCount[0];
  kindStart[2] = kindCount[0] + kindCount[1];
  kindStart[3] = kindStart[2] + kindCount[2];
  gasCount = flowActive = kindCount[0] + kindCount[1];
  continuumCount = kindCount[2] + kindCount[3];
  // One block of values over all smoothed particles for each history variable.
  historySize = historyCount * kindCount[3];
  if (kindCount[1] > 0) maxCells = 10 * maxCells;
  // Called last, since the soil check already uses kindStart to find its grains.
  if (kindCount[2] > 0) checkPropertiesSoil();
  if (kindCount[3] > 0) checkPropertiesSph();
}

// Finds out whether all grains in use share one set of four properties. If they do, the values go
// into the parameter block and soilUniform stays true; if not, allocateDeviceMemory creates arrays
// with a value per grain.
void Particles::checkPropertiesSoil() {
  const std::uint64_t S = kindCount[2];
  // Started the wrong way round so that the first grain replaces both bounds. With no grain in use
  // they never meet, no value is taken over and soilUniform becomes false.
  float lo[4] = {1e20f, 1e20f, 1e20f, 1e20f}, hi[4] = {-1e20f, -1e20f, -1e20f, -1e20f};
  for (std::uint64_t i = 0; i < S; ++i) {
    if (init.pdomain_leak && init.pdomain_leak[kindStart[2] + i] != 0) continue;
    for (int c = 0; c < 4; ++c) {
      // The host keeps the properties as four blocks of S values, one block per property, not as
      // four values per grain.
      const float v = init.pdomain_cmat_soil ? init.pdomain_cmat_soil[c * S + i] : 0.0f;
      lo[c] = std::min(lo[c], v);
      hi[c] = std::max(hi[c], v);
    }
  }
  // Grains parked for a later release take the properties of their release
  // then (the host hands them over): they need per-grain values.
  bool parked = false;
  for (std::uint64_t i = 0; i < S && init.pdomain_leak; ++i) parked = parked || init.pdomain_leak[kindStart[2] + i] == 2;
  soilUniform = !parked;
  float* out[4] = {&soilProperties.stiffness, &soilProperties.friction, &soilProperties.damping,
                   &soilProperties.shearCap};
  for (int c = 0; c < 4; ++c) {
    // An exact comparison is right here: the values are copies, and one differing grain is enough
    // to need the arrays.
    if (lo[c] == hi[c]) *out[c] = lo[c];
    else soilUniform = false;
  }
}

void Particles::checkPropertiesSph() {
  elasticMaterialCount = viscousMaterialCount = fluidMaterialCount = 0;
  hMax = 0.0f;
  if (sphMaterialCount == 0 || init.pdomain_isph == nullptr) return;
  const std::uint64_t S = kindCount[3];
  for (std::uint64_t k = 0; k < sphMaterialCount; ++k) {
    // Each material has a record of 100 integers. Its material number counts from 1, so 0 or less
    // is refused, and row m of mat_parm holds its 200 parameters.
    const std::int32_t* rec = init.pdomain_isph + 100 * k;
    const std::int64_t m = rec[0] - 1;
    if (m < 0) {
      std::fprintf(stderr, " Error: invalid SPH material ID\n");
      std::exit(1);
    }
    const std::int32_t type = rec[1];
    if (type == 0) {
      std::fprintf(stderr, " Error: invalid SPH material type\n");
      std::exit(1);
    }
    SphMaterialParam mp;
    mp.matParams.assign(200, 0.0);
    if (init.mat_parm) std::copy(init.mat_parm + 200 * m, init.mat_parm + 200 * m + 200, mp.matParams.begin());
    // Particle numbers on the record count from 1 and include the last one. Numbers 101 to 300
    // give f = 100 and last = 300, hence 200 particles at the indices 100 to 299.
    const std::uint64_t f = rec[2] > 0 ? static_cast<std::uint64_t>(rec[2] - 1) : 0;
    const std::uint64_t last = rec[3] > 0 ? static_cast<std::uint64_t>(rec[3]) : f;
    // Reads column c, counted from 1, of particle j; the columns lie one after another, S values
    // each. A missing host array or an index past the block reads as 0.
    auto col = [&](int c, std::uint64_t j) {
      return init.pdomain_cmat_sph && j < S ? init.pdomain_cmat_sph[(c - 1) * S + j] : 0.0f;
    };
    // sphProperties has a fixed size, so materials beyond it get no entry here. They still join
    // sphMaterials, and constructParams ends the program when the count is over the limit.
    if (k < static_cast<std::uint64_t>(particles::kMaxSubParts)) {
      particles::SphMatProperties& q = sphProperties[k];
      q.firstParticle = static_cast<std::uint32_t>(f);
      q.materialIndex = static_cast<std::int32_t>(m);
      q.materialType = type;
      q.smoothingMode = rec[4];
      q.kernelType = init.pdomainWord38;
      q.density = static_cast<float>(mp.matParams[0]);
      // Of all types, just type 8 takes its viscosity from the parameters; the others carry 0 and
      // so never count as viscous.
      q.viscosity = type == 8 ? static_cast<float>(mp.matParams[2]) : 0.0f;
      q.shearModulus = static_cast<float>(mp.matParams[196]);
      q.matParam198 = static_cast<float>(mp.matParams[197]);
      q.sphConstant1 = col(1, f);
      q.smoothingLength = col(2, f);
      q.sphConstant3 = col(3, f);
      q.supportLength = init.global11530 != 0.0f ? q.smoothingLength / init.global11530 : q.smoothingLength;
      // These counts decide about memory: allocateDeviceMemory creates the stress array if there
      // is an elastic or a viscous material, and calculateVelocity downloads stresses if there is
      // an elastic one.
      if (q.shearModulus > 0.0f) {
        ++elasticMaterialCount;
        if (q.viscosity > 0.0f) ++viscousMaterialCount;
      } else if (q.viscosity > 0.0f) {
        ++viscousMaterialCount;
      }
    }
    // Goes over every particle of the material, because smoothing lengths may differ within it and
    // the grid cells must suit the largest.
    for (std::uint64_t j = f; j < last; ++j) hMax = std::max(hMax, col(2, j));
    if (type == 8) ++fluidMaterialCount;
    mp.materialIndex = m;
    mp.materialType = type;
    mp.first = static_cast<std::int64_t>(f);
    mp.count = static_cast<std::int64_t>(last - f);
    mp.smoothingMode = rec[4];
    mp.converted = rec[6] != 0;
    sphMaterials.push_back(std::move(mp));
  }
}

// Lays a cell grid over the box B, given as three lower and then three upper bounds, and collects
// what the kernels need to know in one block. It also updates gridVolume and staticGridVolume,
// which calculateDynamicGrid compares afterwards.
particles::ParticleParams Particles::constructParams(const float* B) {
  const bool continuum = kindCount[2] > 0 || kindCount[3] > 0;
  // With continuum particles the box grows on all sides, by the largest radius or half the largest
  // smoothing length, whichever is more.
  const float m = continuum ? std::max(rMax, 0.5f * hMax) : 0.0f;
  float gmin[3], gmax[3], L[3];
  for (int a = 0; a < 3; ++a) {
    gmin[a] = B[a] - m;
    gmax[a] = B[3 + a] + m;
    L[a] = gmax[a] - gmin[a];
  }
  const bool sphOnly = kindCount[3] > 0 && kindCount[0] + kindCount[1] == 0 && kindCount[2] == 0;
  // The smallest allowed cell edge. At two largest radii or more, two touching particles are never
  // further apart than neighbouring cells.
  const float c = sphOnly ? hMax : std::max(2.0f * rMax, hMax);
  // Counts along an axis stay below 2e9 and their product is formed in
  // floating point: a long, thin domain would overflow a product of
  // integers and pass the limit.
  std::int32_t cells[3];
  for (int a = 0; a < 3; ++a) {
    // Rounding down keeps each cell at least c wide: a length of 10 with c = 3 gives 3 cells of
    // 3.33. An axis shorter than c still gets one cell.
    const float q = c > 0.0f ? std::floor(L[a] / c) : 1.0f;
    cells[a] = q >= 1.0f ? static_cast<std::int32_t>(std::min(q, 2.0e9f)) : 1;
  }
  const std::uint64_t limit = std::max<std::uint64_t>(maxCells, 1);
  auto product = [&] { return static_cast<double>(cells[0]) * cells[1] * cells[2]; };
  if (product() > static_cast<double>(limit)) {
    // Too many cells for the arrays, so the edge is derived from the volume instead: a box of 1000
    // cubic units with a limit of 1000 cells gets an edge of 1.
    const float cc = std::pow(L[0] * L[1] * L[2] / static_cast<float>(limit), 0.33333334f);
    for (int a = 0; a < 3; ++a) {
      const float q = cc > 0.0f ? std::floor(L[a] / cc) : 1.0f;
      cells[a] = q >= 1.0f ? static_cast<std::int32_t>(std::min(q, 2.0e9f)) : 1;
    }
    // Raising a short axis to one cell can lift the product over the limit again. A box of 1000 by
    // 1 by 0.01 with a limit of 1000 has an edge of about 0.215 and counts of 4641, 4 and 1, or
    // 18564 cells.
    korvane::limit_cell_counts(cells, static_cast<double>(limit));
  }
  particles::ParticleParams P{};
  for (int a = 0; a < 3; ++a) {
    P.gridMin[a] = gmin[a];
    P.gridMax[a] = gmax[a];
    P.cellSize[a] = L[a] / static_cast<float>(cells[a]);
    P.gridExtent[a] = L[a];
    P.cellCount[a] = cells[a];
    P.symmetryPlanes[a] = symmetryPlanes[a];
    // One bit per axis with a symmetry plane: planes on x and z give 5.
    if (symmetryPlanes[a] > 0) P.symmetryMask |= 1 << a;
  }
  P.cellVolume = P.cellSize[0] * P.cellSize[1] * P.cellSize[2];
  staticGridVolume = (domainBox[3] - domainBox[0]) * (domainBox[4] - domainBox[1]) * (domainBox[5] - domainBox[2]);
  gridVolume = L[0] * L[1] * L[2];
  for (int k = 0; k < 6; ++k) P.domainBox[k] = domainBox[k], P.wallFlags[k] = wallFlags[k];
  for (int k = 0; k < 4; ++k) P.startIndex[k] = kindStart[k], P.kindCount[k] = kindCount[k];
  P.sphMaterialCount = sphMaterialCount;
  P.subDomainCount = subDomainEnd.size();
  P.soil = soilProperties;
  P.soilUniform = soilUniform ? 1 : 0;
  // Both limits are checked before the loops below copy into arrays of fixed size inside the
  // block.
  if (sphMaterialCount > static_cast<std::uint64_t>(particles::kMaxSubParts)) {
    std::fprintf(stderr, " Number of SPH sub parts exceeds the GPU limit. Please contact the support of the program.\n");
    std::exit(1);
  }
  if (subDomainEnd.size() > static_cast<std::size_t>(particles::kMaxSubParts)) {
    std::fprintf(stderr, " Number of sub parts exceeds the GPU limit. Please contact the support of the program.\n");
    std::exit(1);
  }
  for (std::uint64_t k = 0; k < sphMaterialCount; ++k) std::memcpy(&P.sphMaterial[k], &sphProperties[k], sizeof(P.sphMaterial[k]));
  for (std::size_t k = 0; k < subDomainEnd.size(); ++k) {
    P.subDomainEnd[k] = subDomainEnd[k];
    P.subDomainStride[k] = subDomainStride[k];
  }
  return P;
}

std::uint64_t Particles::getAllocatedSize() {
  // Goes through the same allocation calls as a real run but in prediction mode, then asks for the
  // memory booked under this file's name. dalloc books with __FILE__ too, so an array added
  // through it is part of the estimate.
  gpu_api::setPredictionMode(true);
  allocateDeviceMemory(false);
  gpu_api::setPredictionMode(false);
  return gpu_api::getUsedMemoryModule(__FILE__);
}

void Particles::allocateMemory() {
  // A second call does nothing, and with no particles memoryAllocated stays false, which makes the
  // step, save and release methods return early.
  if (memoryAllocated || n == 0) return;
  allocateHostMemory();
  allocateDeviceMemory(true);
  if (structureContact) {
    contact->setDevicePlan(devicePlan);
    contact->allocateMemory(std::max<std::uint64_t>(maxNeighbours, 1));
  }
  memoryAllocated = true;
}

void Particles::allocateHostMemory() {
  for (int k = 0; k < kStreams; ++k) {
    GPU_CHECK(gpu::rt::streamCreate(&streams[k]));
    GPU_CHECK(gpu::rt::eventCreate(&events[k]));
  }
}

void Particles::allocateDeviceMemory(bool allocate) {
  const std::uint64_t N = n, G = gasCount, S = kindCount[2], H = kindCount[3], C = continuumCount;
  status = dalloc<std::uint32_t>(N, __LINE__);
  impulseFlag = dalloc<std::uint32_t>(N, __LINE__);
  // Twice the particle count, because the second half serves as collidedFlag.
  neighbourCount = dalloc<std::uint32_t>(2 * N, __LINE__);
  neighbourListSize = N * maxNeighbours;
  neighbourList = dalloc<std::int32_t>(std::max<std::uint64_t>(neighbourListSize, 1), __LINE__);
  impulsePartner = dalloc<std::int32_t>(N, __LINE__);
  // Four floats per particle, or two such buffers with structure contact, which compares this
  // step's positions with those of the last.
  positionBuffers = dalloc<float>((structureContact ? 8 : 4) * N, __LINE__);
  velocities = dalloc<float>(4 * N, __LINE__);
  stepPosition = dalloc<float>(4 * N, __LINE__);
  stepVelocity = dalloc<float>(4 * N, __LINE__);
  force = dalloc<float>(4 * N, __LINE__);
  zeroArray = dalloc<float>(N, __LINE__);
  mass = dalloc<float>(N, __LINE__);
  internalEnergy = dalloc<float>(N, __LINE__);
  internalEnergyOut = dalloc<float>(N, __LINE__);
  contactTimeStep = dalloc<float>(N, __LINE__);
  energyRatio = dalloc<float>(N, __LINE__);
  couplingIndex = dalloc<std::uint32_t>(N, __LINE__);
  // Keys and indices get two halves each, as the sort moves them back and forth between the two
  // sides of a DoubleBuffer.
  keyStore = dalloc<std::uint32_t>(2 * N, __LINE__);
  indexStore = dalloc<std::uint32_t>(2 * N, __LINE__);
  cellStart = dalloc<std::uint32_t>(maxCells + 2, __LINE__);
  cellEnd = dalloc<std::uint32_t>(maxCells + 2, __LINE__);
  if (G > 0) {
    gasKineticEnergy = dalloc<float>(G, __LINE__);
    flowVelocity = dalloc<float>(4 * G, __LINE__);
    flowKineticEnergy = dalloc<float>(G, __LINE__);
    flowVariance = dalloc<float>(G, __LINE__);
  }
  // Created when kinds 0 and 1 are both present. Later code takes a non-null reactant as the sign
  // that all four arrays exist.
  if (kindCount[0] > 0 && kindCount[1] > 0) {
    reactant = dalloc<float>(G, __LINE__);
    oxygen = dalloc<float>(G, __LINE__);
    releaseRate = dalloc<float>(G, __LINE__);
    threshold = dalloc<float>(G, __LINE__);
  }
  if (S > 0) {
    frictionEnergy = dalloc<float>(S, __LINE__);
    // checkPropertiesSoil has settled this in the constructor; grains that share their properties
    // read them from the parameter block.
    if (!soilUniform) {
      grainStiffness = dalloc<float>(S, __LINE__);
      grainFriction = dalloc<float>(S, __LINE__);
      grainDamping = dalloc<float>(S, __LINE__);
      shearCap = dalloc<float>(S, __LINE__);
    }
  }
  if (C > 0) {
    continuumKineticEnergy = dalloc<float>(C, __LINE__);
    contactEnergy = dalloc<float>(C, __LINE__);
    dampingEnergy = dalloc<float>(C, __LINE__);
    referenceGap = dalloc<float>(C, __LINE__);
    reducedFlag = dalloc<float>(C, __LINE__);
    // Per continuum particle the face contact's dissipated energy of the
    // step, then the energy its face springs hold.
    dissipatedEnergy = dalloc<float>(2 * C, __LINE__);
    contactHistory = dalloc<std::uint16_t>(8 * C, __LINE__);
  }
  if (H > 0) {
    volumetricEnergy = dalloc<float>(H, __LINE__);
    plasticWork = dalloc<float>(H, __LINE__);
    velGrad = dalloc<float>(9 * H, __LINE__);
    gradCorrection = dalloc<float>(12 * H, __LINE__);
    sphKernelSum = dalloc<float>(H, __LINE__);
    pressure = dalloc<float>(H, __LINE__);
    initialPressure = dalloc<float>(H, __LINE__);
    volStrainInc = dalloc<float>(H, __LINE__);
    smoothingLength = dalloc<float>(H, __LINE__);
    couplingScalar = dalloc<float>(H, __LINE__);
    devStrainInc = dalloc<float>(6 * H, __LINE__);
    smoothDisplacement = dalloc<float>(4 * H, __LINE__);
    impulseWeight = dalloc<float>(4 * H, __LINE__);
    extraForce = dalloc<float>(4 * H, __LINE__);
    surfaceOut = dalloc<float>(4 * H, __LINE__);
    surfaceWork = dalloc<float>(4 * H, __LINE__);
    if (elasticMaterialCount > 0 || viscousMaterialCount > 0) stress = dalloc<float>(6 * H, __LINE__);
    if (fluidMaterialCount > 0) viscousStress = dalloc<float>(6 * H, __LINE__);
    history = dalloc<float>(std::max<std::uint64_t>(historySize, 1), __LINE__);
    if (init.global19 > 0 && init.lc_idat) {
      curveIndexSize = 10ull * static_cast<std::uint64_t>(init.global19);
      // The third value in the last curve's entry of ten is where the curve data end, counted in
      // points. Each point takes two doubles, so an end of 500 needs 1000.
      const std::int32_t end = init.lc_idat[10 * (init.global19 - 1) + 2];
      curveDataSize = end > 0 ? 2ull * static_cast<std::uint64_t>(end) : 0;
      curveIndex = dalloc<std::int32_t>(curveIndexSize, __LINE__);
      curveData = dalloc<double>(curveDataSize, __LINE__);
    }
  }
  // The read-back pass holds the chunks of all its sums: at most ten over
  // each kind's particles, the collided flags and the plastic work per
  // material, each task one chunk more than its share at most.
  sumPartials = dalloc<double>(12 * particles::sumTaskChunks(N) + 2 * particles::kMaxSumTasks, __LINE__);
  sums = dalloc<double>(kSumSlots, __LINE__);
  boxRuns = dalloc<float>(6 * particles::boxRuns(N), __LINE__);
  boxRunsHost.assign(6 * particles::boxRuns(N), 0.0f);
  // A view into neighbourCount and not an allocation of its own, so it must never be freed.
  collidedFlag = neighbourCount ? neighbourCount + N : nullptr;
  particleKey = gpu::DoubleBuffer<std::uint32_t>(keyStore, keyStore ? keyStore + N : nullptr);
  particleIndex = gpu::DoubleBuffer<std::uint32_t>(indexStore, indexStore ? indexStore + N : nullptr);
  currentBuffer = 0;
  (void)allocate;
}

// Fills the allocated arrays with the start values of a run. The two pointers are stored even
// without device memory; everything else needs allocateMemory first.
void Particles::setDeviceMemoryInit(Poly* polygons_, double* nodeForce) {
  polygons = polygons_;
  nodeForceDevice = nodeForce;
  if (!memoryAllocated) return;
  timers[kUpdate].startTimer(TimerSend);
  const std::uint64_t N = n, G = gasCount, S = kindCount[2], H = kindCount[3], C = continuumCount;
  // Copies if both sides exist and the count is not 0, so arrays that this set of kinds does not
  // use need no test at each call.
  auto put = [](auto* dst, const auto* src, std::uint64_t count) {
    using T = std::remove_pointer_t<decltype(dst)>;
    if (dst && src && count) __copyArrayHtoD(count, sizeof(T), src, dst, __FILE__, __LINE__);
  };
  auto clear = [](auto* p, std::uint64_t count, int byte = 0) {
    using T = std::remove_pointer_t<decltype(p)>;
    if (p && count) __setArrayValue(byte, count, sizeof(T), p, __FILE__, __LINE__);
  };
  put(energyRatio, init.pdomain_xi, N);
  put(stepPosition, init.pdomain_coord, 4 * N);
  put(status, reinterpret_cast<const std::uint32_t*>(init.pdomain_leak), N);
  // Counted together with the largest radius, the fourth value of each coordinate entry.
  // constructParams below needs that radius for the cell size.
  activeCount = 0;
  rMax = 0.0f;
  for (std::uint64_t i = 0; i < N; ++i) {
    if (init.pdomain_leak && init.pdomain_leak[i] == 0) ++activeCount;
    if (init.pdomain_coord) rMax = std::max(rMax, init.pdomain_coord[4 * i + 3]);
  }
  params = constructParams(domainBox);
  clear(internalEnergyOut, N);
  clear(zeroArray, N);
  // Bytes of 0xff make every entry -1, the mark for no partner and no neighbour.
  clear(impulsePartner, N, 0xff);
  clear(neighbourList, std::max<std::uint64_t>(neighbourListSize, 1), 0xff);
  clear(flowVelocity, 4 * G);
  if (reactant) {
    if (init.pdomain_reactant && init.pdomain_oxygen && init.pdomain_relrate && init.pdomain_threshold) {
      put(reactant, init.pdomain_reactant, G);
      put(oxygen, init.pdomain_oxygen, G);
      put(releaseRate, init.pdomain_relrate, G);
      put(threshold, init.pdomain_threshold, G);
    } else {
      for (float* a : {reactant, oxygen, releaseRate, threshold}) clear(a, G);
    }
  }
  if (S > 0 && !soilUniform && init.pdomain_cmat_soil) {
    put(grainStiffness, init.pdomain_cmat_soil, S);
    put(grainFriction, init.pdomain_cmat_soil + S, S);
    put(grainDamping, init.pdomain_cmat_soil + 2 * S, S);
    put(shearCap, init.pdomain_cmat_soil + 3 * S, S);
  }
  if (H > 0) {
    if (stress) {
      if (init.pdomain_stress) put(stress, init.pdomain_stress, 6 * H);
      else clear(stress, 6 * H);
    }
    clear(viscousStress, 6 * H);
    // The second block of the host's SPH values, the same column that checkPropertiesSph reads as
    // col(2, j).
    if (init.pdomain_cmat_sph) put(smoothingLength, init.pdomain_cmat_sph + H, H);
    put(history, init.pdomain_hist, historySize);
    if (init.pdomain_pres) put(pressure, init.pdomain_pres, H);
    for (float* a : {initialPressure, couplingScalar, volStrainInc}) clear(a, H);
    // The kernel sums of the host (a run continued from a dump has those of
    // its last step, which a lone particle of eroded elements keeps).
    if (init.pdomain_dens) put(sphKernelSum, init.pdomain_dens, H);
    else clear(sphKernelSum, H);
    clear(devStrainInc, 6 * H);
    clear(velGrad, 9 * H);
    clear(gradCorrection, 12 * H);
    for (float* a : {smoothDisplacement, impulseWeight, extraForce, surfaceOut, surfaceWork}) clear(a, 4 * H);
    put(curveIndex, init.lc_idat, curveIndexSize);
    put(curveData, init.lc_val, curveDataSize);
  }
  if (C > 0) {
    clear(referenceGap, C);
    clear(reducedFlag, C);
    clear(contactHistory, 8 * C);
  }
  // Comes last, because a saved state has to replace the values that were cleared or uploaded
  // above.
  restoreState();
  timers[kUpdate].stopTimer(TimerSend);
}

// Control words of a saved state (Particles::kStateWords).
namespace {
// These positions are the format of the saved words: restoreState reads them back by the same
// names, so changing the order would misread states saved earlier.
enum {
  kSaved, kSweep, kDynamicGrid, kFlowActive, kFirstStep, kActiveCount, kParticleCount, kLargestSpeed, kContactSaved
};
}  // namespace

std::uint64_t Particles::contactStateWords() const {
  if (!memoryAllocated || !structureContact || !contact) return 0;
  // Counted in 32-bit words: four floats of position per particle, then eight 16-bit values, or
  // four words, per continuum particle, then the part of the face contact. With 1000 particles,
  // 200 of them continuum, the first two parts take 4800 words.
  return 4 * n + 4 * continuumCount + contact->stateWords();
}

void Particles::saveState(std::int32_t* words, float* stressHost, float* a, float* b, std::int32_t* contactState,
                          std::uint64_t contactWords) {
  if (words == nullptr) return;
  // Cleared before the early return, so a state without device memory has kSaved at 0 and
  // restoreState passes over it.
  for (int k = 0; k < kStateWords; ++k) words[k] = 0;
  if (!memoryAllocated || n == 0) return;
  GPU_CHECK(gpu::rt::setDevice(devicePlan.device));
  words[kSaved] = 1;
  words[kSweep] = stepCounter;
  words[kDynamicGrid] = dynamicGrid ? 1 : 0;
  words[kFlowActive] = static_cast<std::int32_t>(flowActive);
  words[kFirstStep] = firstStep ? 1 : 0;
  words[kActiveCount] = static_cast<std::int32_t>(activeCount);
  words[kParticleCount] = static_cast<std::int32_t>(n);
  // Stores the bits of the float in the integer word, so that it comes back without rounding.
  std::memcpy(&words[kLargestSpeed], &largestSpeed, sizeof(float));
  const std::uint64_t cw = contactStateWords();
  if (cw > 0 && contactState && contactWords >= cw) {
    // The positions uploaded by the last step are the next one's previous
    // positions; the contact histories are 16 bytes per continuum particle.
    const std::uint64_t N = n, C = continuumCount;
    const float* last = positionBuffers + 4 * N * static_cast<std::uint64_t>(currentBuffer);
    download(reinterpret_cast<float*>(contactState), last, 4 * N, streams[0]);
    if (C > 0)
      download(reinterpret_cast<std::uint16_t*>(contactState + 4 * N),
               static_cast<const std::uint16_t*>(contactHistory), 8 * C, streams[0]);
    wait(streams[0]);
    contact->saveState(contactState + 4 * N + 4 * C);
    words[kContactSaved] = previousPositions ? 1 : 0;
  }
  const std::uint64_t G = gasCount, H = kindCount[3], s = kindStart[3];
  gpu::rt::Stream s0 = streams[0];
  if (stressHost && stress) download(stressHost, static_cast<const float*>(stress), 6 * H, s0);
  std::vector<float> v;
  if (a && viscousStress) {
    v.assign(6 * H, 0.0f);
    download(v.data(), static_cast<const float*>(viscousStress), 6 * H, s0);
    // The download is just queued until here; v may be read, and reused for the next array, once
    // the stream is done.
    wait(s0);
    // The device keeps six blocks of H values, the host six values per particle, counted over all
    // kinds. With H = 100, component 1 of smoothed particle 2 moves from v[102] to a[6 * (s + 2) +
    // 1].
    for (std::uint64_t j = 0; j < H; ++j)
      for (int c = 0; c < 6; ++c) a[6 * (s + j) + c] = v[c * H + j];
  }
  if (b && flowVelocity && G > 0) {
    v.assign(4 * G, 0.0f);
    download(v.data(), static_cast<const float*>(flowVelocity), 4 * G, s0);
    wait(s0);
    // Gas and smoothed particles share the array b, at six floats per particle of which four are
    // used. Gas lies at the front and the smoothed block starts at s, so the two never overlap.
    for (std::uint64_t g = 0; g < G; ++g)
      for (int c = 0; c < 4; ++c) b[6 * g + c] = v[4 * g + c];
  }
  if (b && impulseWeight && H > 0) {
    v.assign(4 * H, 0.0f);
    download(v.data(), static_cast<const float*>(impulseWeight), 4 * H, s0);
    wait(s0);
    for (std::uint64_t j = 0; j < H; ++j)
      for (int c = 0; c < 4; ++c) b[6 * (s + j) + c] = v[4 * j + c];
  }
  wait(s0);
}

// A state saved by saveState for this particle set replaces the start
// values (set-up is otherwise the same as for a run from the start).
void Particles::restoreState() {
  const std::int32_t* w = init.pdomain_igpu;
  // A state for another number of particles is ignored and the run keeps its start values.
  if (w == nullptr || w[kSaved] != 1 || w[kParticleCount] != static_cast<std::int32_t>(n)) return;
  stepCounter = w[kSweep];
  dynamicGrid = w[kDynamicGrid] != 0;
  flowActive = w[kFlowActive] > 0 ? static_cast<std::uint64_t>(w[kFlowActive]) : 0;
  firstStep = w[kFirstStep] != 0;
  activeCount = w[kActiveCount] > 0 ? static_cast<std::uint64_t>(w[kActiveCount]) : 0;
  std::memcpy(&largestSpeed, &w[kLargestSpeed], sizeof(float));
  const std::uint64_t cw = contactStateWords();
  if (w[kContactSaved] == 1 && cw > 0 && init.pdomain_cstate && init.pdomain_cstate_words >= cw) {
    const std::uint64_t N = n, C = continuumCount;
    const std::int32_t* in = init.pdomain_cstate;
    // The first sort afterwards switches currentBuffer, which turns these positions into the
    // previous ones. Setting previousPositions keeps that sort from overwriting them with the
    // current positions.
    __copyArrayHtoD(4 * N, sizeof(float), in, positionBuffers + 4 * N * static_cast<std::uint64_t>(currentBuffer),
                    __FILE__, __LINE__);
    if (C > 0) __copyArrayHtoD(8 * C, sizeof(std::uint16_t), in + 4 * N, contactHistory, __FILE__, __LINE__);
    contact->restoreState(in + 4 * N + 4 * C);
    previousPositions = true;
  }
  const std::uint64_t G = gasCount, H = kindCount[3], s = kindStart[3];
  std::vector<float> v;
  const float* a = init.pdomain_astress;
  const float* b = init.pdomain_norm;
  if (a && viscousStress) {
    v.assign(6 * H, 0.0f);
    // The reverse of the reordering in saveState: six values per particle become six blocks of H.
    for (std::uint64_t j = 0; j < H; ++j)
      for (int c = 0; c < 6; ++c) v[c * H + j] = a[6 * (s + j) + c];
    __copyArrayHtoD(6 * H, sizeof(float), v.data(), viscousStress, __FILE__, __LINE__);
  }
  if (b && flowVelocity && G > 0) {
    v.assign(4 * G, 0.0f);
    for (std::uint64_t g = 0; g < G; ++g)
      for (int c = 0; c < 4; ++c) v[4 * g + c] = b[6 * g + c];
    __copyArrayHtoD(4 * G, sizeof(float), v.data(), flowVelocity, __FILE__, __LINE__);
  }
  if (b && impulseWeight && H > 0) {
    v.assign(4 * H, 0.0f);
    for (std::uint64_t j = 0; j < H; ++j)
      for (int c = 0; c < 4; ++c) v[4 * j + c] = b[6 * (s + j) + c];
    __copyArrayHtoD(4 * H, sizeof(float), v.data(), impulseWeight, __FILE__, __LINE__);
  }
}

CfdParticleParam Particles::getCfdParticleParams() {
  CfdParticleParam r{};
  const std::uint64_t s = kindStart[3];
  // Arrays that cover all particles are shifted to the first smoothed one; those that exist for
  // smoothed particles alone start there already. The energies passed on below begin at the first
  // continuum particle and are not shifted. The pointers remain owned by this object.
  r.sphStatus = status ? status + s : nullptr;
  r.sortKeys = &particleKey;
  r.sortValues = &particleIndex;
  r.sphPosition = stepPosition ? stepPosition + 4 * s : nullptr;
  r.sphForce = force ? force + 4 * s : nullptr;
  r.sphVelocity = stepVelocity ? stepVelocity + 4 * s : nullptr;
  r.couplingScalar = couplingScalar;
  r.surfaceOut = surfaceOut;
  r.surfaceWork = surfaceWork;
  r.continuumKineticEnergy = continuumKineticEnergy;
  r.dampingEnergy = dampingEnergy;
  r.couplingIndex = couplingIndex;
  for (int k = 0; k < 4; ++k) r.kindCount[k] = kindCount[k];
  r.sphStart = s;
  r.event = &events[9];
  r.memoryAllocated = &memoryAllocated;
  return r;
}

std::pair<std::uint64_t, std::uint64_t> Particles::countActiveGas(const std::int32_t* s, std::uint64_t count) {
  if (count == 0 || s == nullptr) return {0, 0};
  // A twentieth of the gas, rounded down: 50 of 1000 particles. Below 20 particles it is 0, and
  // the early exit in the loop can never be taken.
  const std::uint64_t floor = count / 20;
  std::uint64_t c = count;
  for (std::uint64_t i = 0; i < count; ++i) {
    if (s[i] == 1) --c;
    // Stops as soon as too few can remain. With 1000 particles the 951st one of status 1 leaves
    // 49, and the count is reported as 0.
    if (c < floor) return {0, floor};
  }
  return {c, floor};
}

// ---------------------------------------------------------------------------
void Particles::executeCollision(const ParticlesPpCollisionParam& p) {
  if (n == 0 || !memoryAllocated) return;
  GPU_CHECK(gpu::rt::setDevice(devicePlan.device));
  // A run may begin without active particles. Until some appear in the host's status array the
  // steps do nothing, and stepCounter does not advance.
  if (activeCount == 0) {
    const auto* st = word<const std::int32_t>(p, particle_words::status);
    for (std::uint64_t i = 0; i < n && st; ++i)
      if (st[i] == 0) ++activeCount;
    if (activeCount == 0) return;
  }
  time = static_cast<float>(p.time);
  dt = static_cast<float>(p.dt);
  dtPrevious = static_cast<float>(p.dtPrevious);
  // The mean of this step and the last, so 2 after 4 gives 3; the face contact, the collisions and
  // the coordinate update use it.
  dtMid = 0.5f * (dt + dtPrevious);
  ++stepCounter;
  setDeviceMemory(p);
  calculateSort(p, true);
  if (structureContact) {
    contactCount = calculateStructure(p);
    // The face contact works on the force and velocity arrays after the first sort, so the sorted
    // copies and the gas flow are made again, this time without uploading anything.
    if (flowActive != 0 && contactCount != 0) calculateSort(p, false);
  }
  calculateCollision(p);
  calculateStress(p);
  calculateVelocity(p);
  calculateCoordinate(p);
  // Has to sit between the coordinate update and the download, so that the host receives the
  // smoothed positions.
  if (kindCount[3] > 0) calculateSmoothCoord();
  getDeviceMemory(p);
  // While a gas grid presses on them, the free surface of the smoothed
  // particles follows every step (the coupling reads it before the next).
  if (autoSurface != 0 && kindCount[3] > 0) {
    calculateSurface(word<float>(p, particle_words::surface));
    if (autoSurfaceWait != 0) wait(streams[3]);
  }
  // Cleared at the very end, because setDeviceMemory and calculateStress both do extra work in the
  // first step.
  firstStep = false;
}

void Particles::setContactFaces(std::int32_t count, const std::int32_t* nodes, const std::int32_t* type,
                                const std::int32_t* part) {
  if (contact) contact->setFaces(count, nodes, type, part);
}

// The contact triangles follow the structure's exterior faces of now.
bool Particles::updateFacePartArrays() { return !contact || contact->updateFaces(); }

void Particles::setDeviceMemory(const ParticlesPpCollisionParam& p) {
  if (structureContact && p.surfaceChanged != 0) updateFacePartArrays();
  // Host arrays of the store may move between steps: nothing is kept or
  // page-locked. The initial pressures of the smoothed particles go up once.
  if (firstStep && kindCount[3] > 0) {
    timers[kSph].startTimer(TimerSend);
    // The start pressures (the hydrostatic pressure of a column under
    // gravity) are held per particle; the smoothed particles start from
    // them on top of their initial pressures.
    const float* p0 = word<const float>(p, particle_words::pressure0);
    if (p0) {
      const std::uint64_t H = kindCount[3];
      __copyArrayHtoD(H, sizeof(float), p0 + kindStart[3], initialPressure, __FILE__, __LINE__);
      std::vector<float> start(H);
      __copyArrayDtoH(H, sizeof(float), pressure, start.data(), __FILE__, __LINE__);
      // Adds the start pressure to what the set-up uploaded: 5 with a start pressure of 100
      // becomes 105. initialPressure keeps the start pressure by itself.
      for (std::uint64_t k = 0; k < H; ++k) start[k] += p0[kindStart[3] + k];
      __copyArrayHtoD(H, sizeof(float), start.data(), pressure, __FILE__, __LINE__);
    }
    timers[kSph].stopTimer(TimerSend);
  }
}

void Particles::calculateSort(const ParticlesPpCollisionParam& p, bool upload_) {
  const std::uint64_t N = n;
  gpu::rt::Stream s0 = streams[0], s1 = streams[1];
  const auto* hostStatus = word<const std::int32_t>(p, particle_words::status);
  const auto* hostCoord = word<const float>(p, particle_words::coordinates);
  timers[kSetup].startTimer(TimerSend);
  // Particles the host placed since the last step (released reserves, new
  // layers, converted elements) may be larger than any at the set-up: the
  // grid follows the largest radius of now, as a run continued from a dump
  // sets it up.
  if (upload_ && p.hostAdded != 0 && hostCoord) {
    rMax = 0.0f;
    for (std::uint64_t i = 0; i < N; ++i) rMax = std::max(rMax, hostCoord[4 * i + 3]);
  }
  // Starts from the whole domain in each sort; calculateDynamicGrid may put a tighter grid in its
  // place. The second sort of a step does not call that and so works on the whole domain.
  params = constructParams(domainBox);
  // With structure contact the buffer of the last step keeps the previous
  // positions.
  if (upload_ && structureContact) currentBuffer ^= 1;
  // The first step of this module (also of a continued run) starts with
  // previous positions equal to the current ones.
  float* current = positionBuffers + 4 * N * static_cast<std::uint64_t>(currentBuffer);
  if (upload_) {
    upload(status, reinterpret_cast<const std::uint32_t*>(hostStatus), N, s0);
    upload(current, hostCoord, 4 * N, s0);
    if (!previousPositions && structureContact)
      copyOnDevice(positionBuffers + 4 * N * static_cast<std::uint64_t>(currentBuffer ^ 1),
                   static_cast<const float*>(current), 4 * N, s0);
    previousPositions = true;
    // The face contact takes the neighbour list as its candidate list and
    // reads each particle's candidates by their count; the collision phase
    // ends each particle's list itself. Neither needs the list cleared.
    fill(impulsePartner, 0xff, N, s1);
    fill(impulseFlag, 0, N, s1);
    // The local flow runs while a twentieth of the gas is in the domain,
    // counted every step: gas particles riding in elements until these
    // fail, and gas slots that prescribed states fill, join it later.
    if (p.powderBurn == 0) flowActive = countActiveGas(hostStatus, gasCount).first;
    // Once dynamicGrid is off no step turns it on again.
    if (dynamicGrid) {
      if (hostStatus && hostCoord) calculateDynamicGrid(current);
      else dynamicGrid = false;
    }
  }
  // Both cell arrays are cleared before every sort: a cell the reorder does
  // not visit keeps no range of an earlier sort.
  fill(cellStart, 0, maxCells + 2, s1);
  fill(cellEnd, 0, maxCells + 2, s1);
  // Hashing reads the uploads of the first stream, and the reorder fills the cell arrays cleared
  // on the second, so both must be finished.
  wait(s0);
  wait(s1);
  timers[kSetup].stopTimer(TimerSend);
  timers[kSetup].startTimer(TimerCompute);
  particles::kernelParticleHash(particleKey.Current(), particleIndex.Current(), current, status, params, N, s0);
  // The sort may leave its result in the other half of each DoubleBuffer, so Current() has to be
  // asked again afterwards and not kept in a variable.
  cub_sort::kernelSortPairUint(particleKey, particleIndex, cub, static_cast<std::int32_t>(N), s0);
  // Travels on the second stream while the first one sorts; the waits below bring both together
  // before the reorder reads the velocities.
  if (upload_) upload(velocities, word<const float>(p, particle_words::velocities), 4 * N, s1);
  wait(s0);
  wait(s1);
  particles::kernelParticleReorderDataAndFindCellStart(cellStart, cellEnd, stepPosition, stepVelocity,
                                                       particleKey.Current(), particleIndex.Current(), current,
                                                       velocities, N, maxCells, s0);
  if (upload_) {
    upload(internalEnergy, word<const float>(p, particle_words::internalEnergy), N, s1);
    float* hostForce = word<float>(p, particle_words::force);
    upload(force, static_cast<const float*>(hostForce), 4 * N, s1);
    // The upload has to be finished before the host array is cleared, or zeros could be sent in
    // place of the forces.
    wait(s1);
    // The host forces are cleared once they have been sent.
    if (hostForce) std::memset(hostForce, 0, 4 * N * sizeof(float));
  }
  if (flowActive != 0) calculateFlow();
  // Flow velocities given by the host replace the computed ones, which is why this is queued
  // behind calculateFlow on the same stream.
  if (hostFlow != nullptr && gasCount > 0) upload(flowVelocity, hostFlow, 4 * gasCount, s0);
  wait(s0);
  wait(s1);
  timers[kSetup].stopTimer(TimerCompute);
}

void Particles::calculateDynamicGrid(const float* positions) {
  if (n == 0 || !boxRuns) {
    dynamicGrid = false;
    return;
  }
  // Runs of particles on the device's threads, then the runs in order with
  // the same comparisons: the box of one loop over the particles.
  gpu::rt::Stream s0 = streams[0];
  const std::uint64_t R = particles::boxRuns(n);
  wait(s0);
  particles::kernelParticleBox(status, positions, n, boxRuns, s0);
  download(boxRunsHost.data(), static_cast<const float*>(boxRuns), 6 * R, s0);
  wait(s0);
  // Begins inverted, so that a pass that finds no particle leaves the lower bound above the upper
  // one; the test after the loop recognises this and drops the dynamic grid.
  float box[6] = {1e20f, 1e20f, 1e20f, -1e20f, -1e20f, -1e20f};
  for (std::uint64_t r = 0; r < R; ++r)
    for (int a = 0; a < 3; ++a) {
      box[a] = std::min(box[a], boxRunsHost[6 * r + a]);
      box[3 + a] = std::max(box[3 + a], boxRunsHost[6 * r + 3 + a]);
    }
  if (box[0] > box[3]) {
    dynamicGrid = false;
    return;
  }
  bool inside = true;
  // One particle beyond the domain is enough to give up the tight grid. params has not been
  // changed at this point, so the grid of the whole domain stays in force.
  for (int a = 0; a < 3; ++a) inside = inside && box[a] >= domainBox[a] && box[3 + a] <= domainBox[3 + a];
  if (!inside) {
    dynamicGrid = false;
    return;
  }
  params = constructParams(box);
  // The tight grid stays for this step even if it saves little, but from 60 percent of the full
  // volume upwards it is not worth finding again. With a full volume of 100, a box of 70 switches
  // it off for the steps to come.
  if (static_cast<double>(gridVolume) > 0.6 * static_cast<double>(staticGridVolume)) dynamicGrid = false;
}

void Particles::calculateFlow() {
  gpu::rt::Stream s0 = streams[0];
  // Cleared before the kernel, which needs the sorted positions, velocities and cell ranges;
  // calculateSort therefore calls this after its reorder.
  zero(flowKineticEnergy, gasCount, s0);
  zero(flowVariance, gasCount, s0);
  particles::kernelParticleFlow(status, cellStart, cellEnd, stepPosition, stepVelocity, particleIndex.Current(),
                                flowVelocity, flowVariance, flowKineticEnergy, n, s0);
}

std::uint32_t Particles::calculateStructure(const ParticlesPpCollisionParam& p) {
  using namespace particle_words;
  const std::uint64_t N = n;
  timers[kStructure].startTimer(TimerCompute);
  particles_contact::ParticlesPsCollisionParam q{};
  q.hostNodeCoord = word<const double>(p, nodeCoordinates);
  q.hostNodeForce = word<double>(p, nodeForce);
  q.hostNodeMass = word<const double>(p, nodeMass);
  float* gap = word<float>(p, particle_words::referenceGap);
  // The host array covers every particle, while the contact deals with continuum particles, which
  // start right after the gas.
  q.hostReferenceGap = gap ? gap + gasCount : nullptr;
  q.hostReducedFlag = word<const std::uint32_t>(p, particle_words::reducedFlag);
  // The neighbour list is lent to the contact as working space; calculateCollision builds the real
  // list in it afterwards.
  q.candidateList = neighbourList;
  q.candidateCount = neighbourCount;
  q.exclusionFlag = status;
  q.impulseFlag = impulseFlag;
  q.forceOut = force;
  q.velocity = velocities;
  q.position = positionBuffers + 4 * N * static_cast<std::uint64_t>(currentBuffer);
  q.previousPosition = positionBuffers + 4 * N * static_cast<std::uint64_t>(currentBuffer ^ 1);
  q.contactTimeStep = contactTimeStep;
  q.referenceGap = referenceGap;
  q.dissipatedEnergy = dissipatedEnergy;
  q.reducedFlag = reinterpret_cast<std::uint32_t*>(reducedFlag);
  q.contactHistory = contactHistory;
  q.dt = static_cast<double>(dtMid);
  q.time = p.time;
  q.penaltyCount = static_cast<std::uint32_t>(continuumCount);
  q.particleCount = static_cast<std::uint32_t>(N);
  // Without node data there is no contact to compute. The timer has to be stopped on this path as
  // well.
  if (!q.hostNodeCoord || !q.hostNodeForce || !q.hostNodeMass) {
    timers[kStructure].stopTimer(TimerCompute);
    return 0;
  }
  // The search distance follows the largest radius and the way a particle can go in the step. The
  // speed is the maximum that getDeviceMemory found in the last step: 200 with a step of 1e-6
  // gives 2e-4.
  contact->setReach(rMax, largestSpeed * dtMid);
  const std::uint32_t r = contact->calculateSearch(q, kindStart, stepCounter);
  // The host's step limit is left untouched when there was no contact.
  if (r > 0)
    if (double* step = word<double>(p, contactStep)) *step = contact->minimumTimeStep(contactTimeStep, N);
  timers[kStructure].stopTimer(TimerCompute);
  return r;
}

void Particles::calculateCollision(const ParticlesPpCollisionParam& p) {
  const std::uint64_t N = n;
  gpu::rt::Stream s0 = streams[0], s1 = streams[1];
  timers[kCollision].startTimer(TimerCompute);
  fill(impulsePartner, 0xff, N, s0);
  // Goes through the eight sign triples in turn: step 10 uses triple 2, which starts at entry 6 of
  // the table.
  const int k = stepCounter > 0 ? stepCounter % 8 : 0;
  particles::kernelParticleCollision(status, impulseFlag, neighbourCount, neighbourList, impulsePartner, cellStart,
                                     cellEnd, stepPosition, stepVelocity, smoothingLength, particleIndex.Current(), N,
                                     maxNeighbours, octantTable + 3 * k, params, dtMid, 0, s0);
  upload(mass, word<const float>(p, particle_words::mass), N, s1);
  zero(internalEnergyOut, N, s1);
  zero(collidedFlag, N, s1);
  wait(s0);
  wait(s1);
  // The structure contact and the collision kernel have both had these flags. They are cleared
  // after the kernel is done, so that the velocity phase starts from zeros.
  zero(impulseFlag, N, s0);
  wait(s0);
  timers[kCollision].stopTimer(TimerCompute);
}

void Particles::calculateStress(const ParticlesPpCollisionParam& p) {
  const std::uint64_t N = n, H = kindCount[3];
  gpu::rt::Stream s0 = streams[0], s1 = streams[1];
  const float* current = positionBuffers + 4 * N * static_cast<std::uint64_t>(currentBuffer);
  // Until now stepPosition and stepVelocity held the copies in cell order that the grid search
  // needs. From here on the phases address particles by their own index, so the unsorted values
  // are put back.
  copyOnDevice(stepPosition, current, 4 * N, s0);
  copyOnDevice(stepVelocity, static_cast<const float*>(velocities), 4 * N, s0);
  zero(frictionEnergy, kindCount[2], s1);
  zero(contactEnergy, continuumCount, s1);
  zero(dampingEnergy, continuumCount, s1);
  zero(continuumKineticEnergy, continuumCount, s1);
  // The structure contact of the step has written the dissipated energy.
  if (!structureContact) zero(dissipatedEnergy, 2 * continuumCount, s1);
  zero(volumetricEnergy, H, s1);
  zero(plasticWork, H, s1);
  zero(gasKineticEnergy, gasCount, s1);
  // The energies above have to be cleared for the other kinds too, so the return for a set without
  // smoothed particles comes after them and waits for both streams.
  if (H == 0) {
    wait(s0);
    wait(s1);
    return;
  }
  timers[kSph].startTimer(TimerCompute);
  // The velocity gradient pass writes every kernel sum (0 for a particle
  // that is off); a lone particle of eroded elements keeps the one it had.
  fill(velGrad, 0, 9 * H, s1);
  fill(gradCorrection, 0, 12 * H, s1);
  wait(s0);
  for (std::size_t k = 0; k < sphMaterials.size(); ++k) runSphMaterial(sphMaterials[k], k, p);
  // In the first step the kernel sums go to the host as the start densities.
  if (firstStep) {
    wait(s1);
    download(word<float>(p, particle_words::density0), static_cast<const float*>(sphKernelSum), H, s1);
  }
  wait(s0);
  wait(s1);
  timers[kSph].stopTimer(TimerCompute);
}

// The smoothed-particle phases of one material: its velocity gradient, then
// the stress update of its material model (strain increment and rotation
// around the model's kernel).
void Particles::runSphMaterial(const SphMaterialParam& mp, std::size_t, const ParticlesPpCollisionParam&) {
  const std::uint64_t H = kindCount[3], first = static_cast<std::uint64_t>(mp.first),
                      count = static_cast<std::uint64_t>(mp.count);
  if (count == 0 || H == 0) return;
  gpu::rt::Stream s0 = streams[0];
  // Two argument blocks follow. The first describes whole arrays and is used with first and count;
  // the second, for the material model, mostly points at the material's first particle.
  particles::SphKinematicsArrays a;
  a.materials = sphProperties;
  a.materialCount = static_cast<int>(std::min<std::uint64_t>(sphMaterialCount, particles::kMaxSubParts));
  a.neighbourList = reinterpret_cast<const std::uint32_t*>(neighbourList);
  a.particleCount = n;
  a.maxNeighbours = static_cast<std::uint32_t>(maxNeighbours);
  a.sphStart = kindStart[3];
  a.S = H;
  a.status = status;
  a.positions = stepPosition;
  a.velocities = stepVelocity;
  a.impulseWeight = impulseWeight;
  a.extraForce = extraForce;
  a.smoothingLength = smoothingLength;
  a.smoothDisplacement = smoothDisplacement;
  a.volStrainInc = volStrainInc;
  a.sphKernelSum = sphKernelSum;
  a.velGrad = velGrad;
  a.gradCorrection = gradCorrection;
  a.history = history;
  a.soilCount = kindCount[2];
  a.symmetry = static_cast<unsigned>(params.symmetryMask) & 7u;
  a.dt = dt;
  a.keepsLone = mp.converted;
  // The structure contact of the step leaves each particle's largest depth
  // and the host's reduced-contact flags (0 or 1 as 32-bit words).
  a.maxDepth = depthsForSph();
  a.reducedFlag = reinterpret_cast<const std::int32_t*>(reducedFlag);
  particles::kernelParticleSPHVelgrad(a, first, count, s0);
  particles::ParticlesMatArray m;
  m.matProps = mp.matParams.data();
  m.curveIndex = curveIndex;
  m.curveData = curveData;
  m.status = status + kindStart[3] + first;
  m.velGrad = velGrad;
  m.positions = stepPosition + 4 * kindStart[3];
  // Shifting by first is enough for arrays of several components as well, as each component is a
  // block of H values. With H = 1000 and first = 200, component 2 of the material's particle 5
  // lies at 200 + 2000 + 5 = 2205.
  m.volStrainInc = volStrainInc + first;
  m.pressure = pressure + first;
  m.devStrainInc = devStrainInc + first;
  // Either array may be missing, depending on the materials present, and a null pointer has to
  // reach the model as null and not as an offset.
  m.viscousStress = viscousStress ? viscousStress + first : nullptr;
  m.stress = stress ? stress + first : nullptr;
  m.history = history + first;
  m.historyBase = history;
  m.maxDepth = a.maxDepth;
  m.reducedFlag = a.reducedFlag;
  particles::ParticlesMatParam q;
  q.count = count;
  q.materialCount = sphMaterialCount;
  q.particleCount = n;
  q.S = H;
  q.start = first;
  q.maxNeighbours = maxNeighbours;
  q.symmetry = a.symmetry;
  q.dt = dt;
  q.dtPrevious = dtPrevious;
  // The opposite of keepsLone above: particles converted from elements are kept when alone and do
  // not erode.
  q.erodes = !mp.converted;
  particles::runSphMaterial(static_cast<int>(mp.materialType), m, q, s0);
}

void Particles::calculateVelocity(const ParticlesPpCollisionParam& p) {
  const std::uint64_t N = n, H = kindCount[3];
  gpu::rt::Stream s0 = streams[0], s1 = streams[1];
  timers[kVelocity].startTimer(TimerCompute);
  const float* current = positionBuffers + 4 * N * static_cast<std::uint64_t>(currentBuffer);
  // These blocks are filled by position, so their order has to follow the fields of the
  // structures. Arrays that the present kinds do not need are passed as null.
  const particles::VelArrays v{impulseFlag, status, collidedFlag, neighbourList, impulsePartner, mass,
                               stepPosition, stepVelocity, force, flowVelocity};
  const particles::GasArrays g{reactant, oxygen, releaseRate, threshold};
  const particles::SoilArrays s{grainStiffness, shearCap, grainFriction, grainDamping};
  const particles::SphArrays h{smoothingLength, gradCorrection, nullptr, pressure, history, impulseWeight, extraForce};
  const particles::EnergyArrays e{contactEnergy,  dampingEnergy,    frictionEnergy,   volumetricEnergy,
                                  plasticWork,    internalEnergy,   internalEnergyOut, gasKineticEnergy,
                                  continuumKineticEnergy, energyRatio};
  particles::kernelParticleApplyVelocity(v, g, s, h, e, current, velocities, velGrad, stress, params, dt, dtPrevious,
                                         p.impulseSmoothing, maxNeighbours, N, s0);
  if (H > 0) {
    // Contact offsets of the smoothed particles that had none, from the
    // force phase's inputs (the phase itself only reads them).
    particles::SphForceArrays f;
    f.materials = sphProperties;
    f.materialCount = static_cast<int>(std::min<std::uint64_t>(sphMaterialCount, particles::kMaxSubParts));
    f.neighbourList = reinterpret_cast<const std::uint32_t*>(neighbourList);
    f.particleCount = N;
    f.maxNeighbours = static_cast<std::uint32_t>(maxNeighbours);
    f.sphStart = kindStart[3];
    f.S = H;
    f.status = status;
    f.positions = current;
    f.velocities = velocities;
    f.smoothingLength = smoothingLength;
    f.pressure = pressure;
    f.stress = stress;
    f.velGrad = velGrad;
    f.gradCorrection = gradCorrection;
    f.history = history;
    f.extraForce = extraForce;
    f.symmetry = static_cast<unsigned>(params.symmetryMask) & 7u;
    f.dt = dt;
    particles::kernelParticleSPHContactOffset(f, s0);
  }
  if (H > 0) {
    const std::uint64_t base = kindStart[3];
    // Density and pressure are host arrays over all particles and need the offset of the smoothed
    // block; stress and history cover smoothed particles alone and are written from their
    // beginning.
    float* density = word<float>(p, particle_words::density);
    float* pres = word<float>(p, particle_words::pressure);
    download(density ? density + base : nullptr, static_cast<const float*>(sphKernelSum), H, s1);
    download(pres ? pres + base : nullptr, static_cast<const float*>(pressure), H, s1);
    // The stress array also exists when there are only viscous materials, but the host receives it
    // just when an elastic one is present.
    if (elasticMaterialCount > 0) download(word<float>(p, particle_words::stress), static_cast<const float*>(stress), 6 * H, s1);
    download(word<float>(p, particle_words::history), static_cast<const float*>(history), historySize, s1);
  }
  wait(s0);
  wait(s1);
  timers[kVelocity].stopTimer(TimerCompute);
}

void Particles::calculateCoordinate(const ParticlesPpCollisionParam& p) {
  const std::uint64_t N = n;
  gpu::rt::Stream s0 = streams[0], s1 = streams[1];
  timers[kUpdate].startTimer(TimerCompute);
  // The energies at the end of the step go into the host array from which the next step's sort
  // uploads internalEnergy.
  download(word<float>(p, particle_words::internalEnergy), static_cast<const float*>(internalEnergyOut), N, s1);
  particles::kernelParticleUpdateCoordinates(status, stepPosition, stepVelocity, contactTimeStep, dampingEnergy,
                                             velocities, dt, dtMid, N, p.speedCapContinuum, p.speedCapGas, s0);
  // Queued behind the coordinate update because it needs the final velocities. It overwrites force
  // with each particle's momentum, which getDeviceMemory then sums, so the forces are gone after
  // this line.
  particles::kernelParticleEnergyMomentum(status, stepVelocity, force, N, s0);
  wait(s0);
  wait(s1);
  timers[kUpdate].stopTimer(TimerCompute);
}

// Coordinate smoothing: the smoothed particles move by minus the smoothing
// displacement their velocity gradient pass left them.
void Particles::calculateSmoothCoord() {
  const std::uint64_t H = kindCount[3], s = kindStart[3];
  if (H == 0) return;
  // Moves positions alone; the velocities stay as calculateCoordinate left them.
  particles::kernelParticleSPHSmoothCoord(status + s, stepPosition + 4 * s, smoothDisplacement, H, streams[0]);
  wait(streams[0]);
}

void Particles::getDeviceMemory(const ParticlesPpCollisionParam& p) {
  const std::uint64_t N = n, G = gasCount;
  gpu::rt::Stream s0 = streams[0], s1 = streams[1];
  timers[kUpdate].startTimer(TimerReceive);
  download(word<float>(p, particle_words::coordinates), static_cast<const float*>(stepPosition), 4 * N, s1);
  download(word<float>(p, particle_words::velocities), static_cast<const float*>(stepVelocity), 4 * N, s1);
  download(word<std::uint32_t>(p, particle_words::status), static_cast<const std::uint32_t*>(status), N, s1);
  download(word<float>(p, particle_words::flowVariance), static_cast<const float*>(flowVariance), G, s1);
  if (reactant) {
    download(word<float>(p, particle_words::reactant), static_cast<const float*>(reactant), G, s1);
    download(word<float>(p, particle_words::oxygen), static_cast<const float*>(oxygen), G, s1);
  }
  // Ordered reductions per kind into the result slots, all in one pass.
  zero(sums, kSumSlots, s0);
  particles::SumTasks tasks;
  tasks.count = 0;
  tasks.chunks = 0;
  // Adds one reduction to the list. Each takes its own run of chunks in sumPartials: after a task
  // of 3 chunks the next one starts at chunk 3. stride and comp select one component of a packed
  // array, and mode 1 keeps the largest value instead of the sum.
  auto task = [&](const void* in, std::uint64_t count, int stride, int comp, int slot, int mode) {
    particles::SumTask& q = tasks.task[tasks.count++];
    q.in = in;
    q.n = count;
    q.first = tasks.chunks;
    q.stride = stride;
    q.comp = comp;
    q.slot = slot;
    q.mode = mode;
    tasks.chunks += particles::sumTaskChunks(count);
  };
  auto sum = [&](const float* in, std::uint64_t count, int slot) { task(in, count, 1, 0, slot, 0); };
  if (G > 0) task(collidedFlag, N, 1, 0, kCollidedSlot, 2);
  const bool flow = flowActive != 0;
  for (int k = 0; k < 4; ++k) {
    const std::uint64_t first = kindStart[k], count = kindCount[k];
    if (count == 0) continue;
    const int slot = kKindSlots * k;
    for (int a = 0; a < 3; ++a) task(force + 4 * first, count, 4, a, slot + a, 0);
    // contactTimeStep has two uses within a step. The structure contact takes its time step limit
    // from it, and after calculateCoordinate it holds the particles' speeds, of which the largest
    // is wanted here.
    task(contactTimeStep + first, count, 1, 0, slot + kMaxSpeed, 1);
    if (k < 2) {
      // Kinds 0 and 1 lie at the front of the particle arrays, so their start is also their index
      // in the gas arrays.
      const std::uint64_t g = first;
      sum(gasKineticEnergy + g, count, slot + kKinetic);
      // Flow energy is summed only when the flow was computed, or for kind 1 under powder burn;
      // otherwise the slot keeps its zero.
      if (flow || (k == 1 && p.powderBurn == 1)) sum(flowKineticEnergy + g, count, slot + kFlowEnergy);
    } else {
      // The continuum arrays begin with kind 2, so the gas in front has to be subtracted: with
      // starts 0, 100, 100 and 150, kind 3 begins at 50.
      const std::uint64_t c = first - kindStart[2];
      sum(continuumKineticEnergy + c, count, slot + kKinetic);
      sum(contactEnergy + c, count, slot + kContact);
      sum(dampingEnergy + c, count, slot + kDamping);
      sum(dissipatedEnergy + c, count, slot + kDissipated);
      // The second half of dissipatedEnergy holds the energy stored in the face springs,
      // continuumCount entries further on.
      sum(dissipatedEnergy + continuumCount + c, count, slot + kSpring);
      if (k == 2) sum(frictionEnergy, count, slot + kFriction);
      if (k == 3) {
        sum(volumetricEnergy, count, slot + kVolumetric);
        // There are kMaxSubParts slots for plastic work, and the read-back loop below uses the
        // same bound.
        for (std::size_t m = 0; m < sphMaterials.size() && m < static_cast<std::size_t>(particles::kMaxSubParts); ++m)
          sum(plasticWork + sphMaterials[m].first, static_cast<std::uint64_t>(sphMaterials[m].count),
              kPlasticSlot + static_cast<int>(m));
      }
    }
  }
  particles::kernelParticleSums(tasks, sumPartials, sums, s0);
  double r[kSumSlots] = {};
  download(r, static_cast<const double*>(sums), kSumSlots, s0);
  wait(s0);
  wait(s1);
  using namespace particle_words;
  auto out = [&](int w) { return word<double>(p, w); };
  // set writes values that describe the present moment, such as kinetic energy. add is for what
  // was lost during this step and piles up in the host's totals, such as friction and damping.
  // Both pass over outputs the host did not supply.
  auto set = [&](int w, double v) {
    if (double* d = out(w)) *d = v;
  };
  auto add = [&](int w, double v) {
    if (double* d = out(w)) *d += v;
  };
  // The number of flagged particles is halved to give collisions, as each involves two: 10 flags
  // add 5.
  if (G > 0)
    if (auto* c = word<std::int32_t>(p, collisionCounter))
      *c += static_cast<std::int32_t>(static_cast<std::uint64_t>(r[kCollidedSlot]) / 2);
  const int momentumWord[4] = {airMomentum, heMomentum, soilMomentum, sphMomentum};
  const int speedWord[4] = {airMaxSpeed, heMaxSpeed, soilMaxSpeed, sphMaxSpeed};
  // Found anew in every step, over the kinds present, for the search distance of the next
  // structure contact.
  largestSpeed = 0.0f;
  for (int k = 0; k < 4; ++k) {
    if (kindCount[k] == 0) continue;
    const double* slot = r + kKindSlots * k;
    if (double* m = out(momentumWord[k]))
      for (int a = 0; a < 3; ++a) m[a] = slot[kMomentum + a];
    set(speedWord[k], slot[kMaxSpeed]);
    largestSpeed = std::max(largestSpeed, static_cast<float>(slot[kMaxSpeed]));
  }
  // Loads of the particles on the parts of the structure.
  if (structureContact && contactCount != 0 && init.partCount > 0)
    contact->addPartLoads(out(partLoads), kindCount, static_cast<double>(dtMid));
  if (kindCount[0] > 0) {
    set(airFlowEnergy, flow ? r[kFlowEnergy] : 0.0);
    set(airKineticEnergy, r[kKinetic]);
  }
  if (kindCount[1] > 0) {
    set(heFlowEnergy, flow || p.powderBurn == 1 ? r[kKindSlots + kFlowEnergy] : 0.0);
    set(heKineticEnergy, r[kKindSlots + kKinetic]);
  }
  if (kindCount[2] > 0) {
    const double* s = r + 2 * kKindSlots;
    add(soilFrictionEnergy, s[kFriction]);
    add(soilDampingEnergy, s[kDamping]);
    set(soilContactEnergy, s[kContact] + s[kSpring]);
    set(soilKineticEnergy, s[kKinetic]);
    add(contactDissipation, s[kDissipated]);
  }
  if (kindCount[3] > 0) {
    const double* s = r + 3 * kKindSlots;
    // The total and the values per material come from the same slots; the host may ask for the
    // total without supplying the array per material.
    double total = 0.0;
    float* perMaterial = word<float>(p, materialPlasticWork);
    for (std::size_t m = 0; m < sphMaterials.size() && m < static_cast<std::size_t>(particles::kMaxSubParts); ++m) {
      total += r[kPlasticSlot + m];
      if (perMaterial) perMaterial[m] = static_cast<float>(r[kPlasticSlot + m]);
    }
    set(sphPlasticWork, total);
    add(sphDampingEnergy, s[kDamping]);
    set(sphVolumetricEnergy, s[kVolumetric]);
    set(sphContactEnergy, s[kContact] + s[kSpring]);
    set(sphKineticEnergy, s[kKinetic]);
    add(contactDissipation, s[kDissipated]);
  }
  timers[kUpdate].stopTimer(TimerReceive);
}

void Particles::executeSurfaceCalculation(float* out) {
  // Tested before the device is touched, because the calculation reads positions that exist only
  // after allocation.
  if (kindCount[3] == 0 || activeCount == 0 || !memoryAllocated) return;
  GPU_CHECK(gpu::rt::setDevice(devicePlan.device));
  // With the automatic calculation on, the step has already computed it.
  if (autoSurface != 0 && time != 0.0f) return;
  calculateSurface(out);
  wait(streams[3]);
}

// Free surface of the smoothed particles, after the step: they are hashed
// into the grid of the step alone (the step's sort buffers and cell arrays
// are reused), then the two passes and the normalisation; out (four floats
// per module particle) receives the result of the smoothed block.
void Particles::calculateSurface(float* out) {
  const std::uint64_t H = kindCount[3], s = kindStart[3];
  if (H == 0) return;
  gpu::rt::Stream s3 = streams[3];
  fill(cellStart, 0, maxCells + 2, s3);
  fill(cellEnd, 0, maxCells + 2, s3);
  zero(surfaceOut, 4 * H, s3);
  zero(surfaceWork, 4 * H, s3);
  // The key array is cleared over all n entries, although just the first H are hashed and sorted
  // for the surface.
  zero(particleKey.Current(), n, s3);
  // The pointers start at the smoothed block, so the sorted indices run from 0 to H - 1 within it.
  // The arrays handed to the surface kernel below are shifted in the same way.
  particles::kernelParticleHash(particleKey.Current(), particleIndex.Current(), stepPosition + 4 * s, status + s,
                                params, H, s3);
  cub_sort::kernelSortPairUint(particleKey, particleIndex, cub, static_cast<std::int32_t>(H), s3);
  grid::kernelGridFindCellStart(reinterpret_cast<std::int32_t*>(cellStart), reinterpret_cast<std::int32_t*>(cellEnd),
                                particleKey.Current(), static_cast<std::uint32_t>(H),
                                static_cast<std::uint32_t>(maxCells), s3);
  particles::SphSurfaceArrays a;
  a.materials = sphProperties;
  a.materialCount = static_cast<int>(std::min<std::uint64_t>(sphMaterialCount, particles::kMaxSubParts));
  a.status = status + s;
  a.positions = stepPosition + 4 * s;
  a.sortedIndex = particleIndex.Current();
  a.cellStart = cellStart;
  a.cellEnd = cellEnd;
  for (int c = 0; c < 3; ++c) a.gridMin[c] = params.gridMin[c], a.cellSize[c] = params.cellSize[c];
  for (int c = 0; c < 3; ++c) a.cellCount[c] = params.cellCount[c];
  a.symmetry = static_cast<unsigned>(params.symmetryMask) & 7u;
  a.reach = 3.0f, a.threshold = 0.5f, a.normaliser = 0.58445f;
  a.count = H;
  particles::kernelParticleSPHCalcSurface(a, surfaceOut, surfaceWork, s3);
  // Just queued: out is complete once the caller has waited for stream 3.
  if (out) download(out + 4 * s, static_cast<const float*>(surfaceOut), 4 * H, s3);
}

void Particles::setAutoSurfaceCalculation(int on, int wait_) {
  autoSurface = on;
  autoSurfaceWait = wait_;
}

void Particles::setDeviceMemoryArray(int kind, int block, float* values) {
  if (!memoryAllocated) return;
  GPU_CHECK(gpu::rt::setDevice(devicePlan.device));
  const std::uint64_t H = kindCount[3];
  gpu::rt::Stream s0 = streams[0];
  // kind selects the array: 6 is stress, 9 one block of history, 18 pressure and 30 the grain
  // properties. Other numbers change nothing. block matters for history alone, where block 2
  // starts at 2 * H.
  if (kind == 6) upload(stress, static_cast<const float*>(values), 6 * H, s0);
  else if (kind == 9 && block >= 0 && static_cast<std::uint64_t>(block) < historyCount)
    upload(history ? history + static_cast<std::uint64_t>(block) * H : nullptr, static_cast<const float*>(values), H, s0);
  else if (kind == 18) upload(pressure, static_cast<const float*>(values), H, s0);
  else if (kind == 30 && !soilUniform && values) {
    // The grain properties of the soil block (its first four components,
    // one block of kindCount[2] values each), after grains were released.
    const std::uint64_t S = kindCount[2];
    upload(grainStiffness, static_cast<const float*>(values), S, s0);
    upload(grainFriction, static_cast<const float*>(values) + S, S, s0);
    upload(grainDamping, static_cast<const float*>(values) + 2 * S, S, s0);
    upload(shearCap, static_cast<const float*>(values) + 3 * S, S, s0);
  }
  // Keeps the caller's values in use until they are on the device; after the return the caller may
  // change or free them.
  wait(s0);
}

// The face contact's timers run inside the structure and update timers:
// its lines are a breakdown, not part of the sum.
float Particles::getTimerTotal() const {
  float t = 0.0f;
  for (const Timer& x : timers) t += x.getTotalTime();
  return t;
}

void Particles::printTimerResult() const {
  // Phases that never ran are left out of the report.
  for (int k = 0; k < 8; ++k)
    if (timers[k].getTotalTime() > 0.0f) timers[k].printTimerResult(1, kTimerLabels[k]);
  if (particleStructureFlag != 0 && contact) contact->printTimerResult();
}

void Particles::releaseMemory() {
  if (!memoryAllocated) return;
  GPU_CHECK(gpu::rt::setDevice(devicePlan.device));
  // Cleared first, so that the destructor finds nothing to do after an explicit release and the
  // other methods treat the object as unallocated.
  memoryAllocated = false;
  if (contact) contact->releaseMemory();
  for (int k = 0; k < kStreams; ++k) {
    if (streams[k]) gpu::rt::streamDestroy(streams[k]);
    if (events[k]) gpu::rt::eventDestroy(events[k]);
    streams[k] = nullptr;
    events[k] = nullptr;
  }
  // The list holds the addresses of the members, so dfree clears the members themselves. An array
  // newly added to allocateDeviceMemory has to be entered in this list or the next one.
  for (std::uint32_t** a : {&status, &impulseFlag, &neighbourCount, &couplingIndex, &keyStore, &indexStore,
                            &cellStart, &cellEnd})
    dfree(*a);
  // Pointed into neighbourCount, which has just been freed.
  collidedFlag = nullptr;
  dfree(neighbourList);
  dfree(impulsePartner);
  for (float** a : {&positionBuffers, &velocities, &stepPosition, &stepVelocity, &force, &zeroArray, &mass,
                    &internalEnergy, &internalEnergyOut, &contactTimeStep, &energyRatio, &gasKineticEnergy,
                    &flowVelocity, &flowKineticEnergy, &flowVariance, &reactant, &oxygen, &releaseRate, &threshold,
                    &frictionEnergy, &grainStiffness, &grainFriction, &grainDamping, &shearCap,
                    &continuumKineticEnergy, &contactEnergy, &dampingEnergy, &referenceGap, &reducedFlag,
                    &dissipatedEnergy, &volumetricEnergy, &plasticWork, &velGrad, &gradCorrection, &sphKernelSum, &pressure,
                    &initialPressure, &volStrainInc, &smoothingLength, &couplingScalar, &devStrainInc,
                    &smoothDisplacement, &impulseWeight, &extraForce, &surfaceOut, &surfaceWork, &stress,
                    &viscousStress, &history})
    dfree(*a);
  dfree(contactHistory);
  dfree(curveIndex);
  dfree(curveData);
  dfree(sumPartials);
  dfree(boxRuns);
  dfree(sums);
  // Both buffers still refer to the freed key and index arrays and are replaced by empty ones.
  particleKey = gpu::DoubleBuffer<std::uint32_t>();
  particleIndex = gpu::DoubleBuffer<std::uint32_t>();
  // With counts of zero, the methods that test for smoothed particles return without touching the
  // released arrays.
  for (auto& c : kindCount) c = 0;
}
