#include "gpu/element_processing.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "gpu/element_checks.h"
#include "gpu/element_forces.h"
#include "gpu/gpu_element_entry.h"
#include "gpu/gpu_entry.h"
#include "gpu/element_strains.h"
#include "gpu/gpu_error.h"
#include "gpu/gpu_memory.h"
#include "gpu/kernel.h"
#include "gpu/material_global.h"
#include "gpu/smooth_pressure.h"
#include "gpu/sort_reduce.h"
#include "gpu/vector_ops.h"

namespace {

const char* kindWord(int type) {
  static constexpr const char* kWords[10] = {"-", "ltet", "lhex", "qtet", "qhex", "ctet", "chex", "lpri", "qpri", "cpri"};
  return type >= 1 && type <= 9 ? kWords[type] : kWords[0];
}

// Rotation rows left unstored and formed again within this many strain
// launches make the next kRowsStoreSteps launches store them (a host that
// reads the rotations every step, or frames every few steps).
constexpr int kRowsReadOften = 8;
constexpr int kRowsStoreSteps = 32;

// Whether two parameter blocks give the same elastic update of a taken
// block: every value but the time step, which such an update does not read.
// (Compared as bytes: the block has no padding.)
static_assert(sizeof(material::elastic::Params) == 23 * sizeof(double) + 2 * sizeof(std::int32_t));
bool sameUpdate(material::elastic::Params a, material::elastic::Params b) {
  a.dt = b.dt = 0.0;
  return std::memcmp(&a, &b, sizeof a) == 0;
}

template <class T>
T* deviceArray(std::uint64_t count) {
  if (count == 0) return nullptr;
  return static_cast<T*>(__allocDevice(count, sizeof(T), __FILE__, __LINE__));
}

template <class T>
void release(T*& p) {
  if (p) __freeDevice(p, __FILE__, __LINE__);
  p = nullptr;
}

// Point-major host values (c per point) to the strided device layout.
void toStride(const double* in, double* out, std::uint64_t points, int c) {
  for (std::uint64_t i = 0; i < points; ++i)
    for (int j = 0; j < c; ++j) out[i + std::uint64_t(j) * points] = in[i * c + j];
}

}  // namespace

int elementComponents(int elementType) {
  switch (elementType) {
    case 1: case 3: case 5: case 8: case 9: return 12;
    default: return 9;
  }
}

bool ElementProcessing::typeBuilt(int elementType) { return elementType >= 1 && elementType <= 9; }

namespace {

const MaterialModel& registry() {
  static const MaterialModel models(mat_user_library_path());
  return models;
}

}  // namespace

bool ElementProcessing::materialBuilt(int materialType, const double* matParams) {
  return registry().checkSupportedMaterial(materialType, matParams);
}

ElementProcessing::ElementProcessing(int elementType, int blockNumber, const ElemProcessInitParam& init,
                                     const GlobalInitParam& global, std::string userMaterialLibrary,
                                     std::string reportPath)
    : elementType(elementType),
      blockNumber(blockNumber),
      init(init),
      global(global),
      userMaterialLibrary(std::move(userMaterialLibrary)),
      reportPath(std::move(reportPath)),
      historyStart(init.lochis && init.numElements > 0 ? init.lochis[0] - 1 : 0),
      energyPrimed(init.materialOnGpu != 0),
      strainsTimer(std::make_unique<Timer>(this->reportPath)),
      stressTimer(std::make_unique<Timer>(this->reportPath)),
      forcesTimer(std::make_unique<Timer>(this->reportPath)),
      model(std::make_unique<MaterialModel>(this->userMaterialLibrary.c_str())) {}

ElementProcessing::~ElementProcessing() = default;

std::uint64_t ElementProcessing::pointCount() const {
  return std::uint64_t(std::max(0, init.numElements)) * std::uint64_t(std::max(0, init.pointsPerElement));
}

int ElementProcessing::nComp() const { return elementComponents(elementType); }

std::uint64_t ElementProcessing::getSlotCount() const {
  return pointCount() * element::iforces::slotsPerThread(elementType);
}

std::uint64_t ElementProcessing::getAllocatedSize() {
  gpu_api::setPredictionMode(true);
  allocateDeviceMemory();
  gpu_api::setPredictionMode(false);
  return gpu_api::getUsedMemoryModule(__FILE__);
}

void ElementProcessing::getMaterialInfo(const ElemProcessInitParam& in) {
  runs.clear();
  rigidHost.assign(static_cast<std::size_t>(std::max(0, in.numElements)), 0);
  allRigid = true;
  hasEos = false;
  int previousMaterial = -1;
  double previousLimits[5] = {-1.0, -1.0, -1.0, -1.0, -1.0};
  incrementLimit = 0.0;
  const std::int64_t firstHistory = in.lochis && in.numElements > 0 ? in.lochis[0] : 1;
  for (int e = 0; e < in.numElements; ++e) {
    const int part = in.pid ? in.pid[e] : 0;
    const int material = part >= 1 && in.part_matid ? in.part_matid[part - 1] : 0;
    const int type = material >= 1 && in.mat_type ? in.mat_type[material - 1] : 0;
    rigidHost[static_cast<std::size_t>(e)] = type == 4 ? 1 : 0;
    const double* row = part >= 1 && in.part_rdata ? in.part_rdata + 1000 * std::int64_t(part - 1) : nullptr;
    auto at = [row](int k) { return row ? row[k - 1] : 0.0; };
    const double limits[5] = {at(7), at(8), at(9), at(90), at(91) > 0.0 ? at(91) : 100.0};
    // The strain launch erodes above the largest limit of the block's
    // non-rigid runs; the stress update checks the runs below it.
    if (type != 4) incrementLimit = std::max(incrementLimit, limits[4]);
    bool fresh = material != previousMaterial;
    for (int k = 0; k < 5; ++k) fresh = fresh || limits[k] != previousLimits[k];
    if (!fresh) continue;
    if (!runs.empty()) runs.back().elementCount = e - runs.back().firstElement;
    MaterialParam r{};
    r.materialType = type;
    r.materialIndex = material - 1;
    r.firstElement = e;
    r.elementCount = in.numElements - e;
    r.historyOffset = in.lochis ? in.lochis[e] - firstHistory : 0;
    const int t = std::max(type, 1);
    r.numStateVariables = in.number_of_state_variables ? in.number_of_state_variables[t - 1] : 0;
    r.temperatureLocation = in.location_of_temperature ? in.location_of_temperature[t - 1] - 1 : -1;
    r.damageLocationA = in.damage_location_2 ? in.damage_location_2[t - 1] - 1 : -1;
    r.damageLocationB = in.damage_location_4 ? in.damage_location_4[t - 1] - 1 : -1;
    r.damageLocationC = in.damage_location_5 ? in.damage_location_5[t - 1] - 1 : -1;
    r.props = model->getProperties(type);
    r.plasticStrainLocation = in.location_of_plastic_strain_level ? in.location_of_plastic_strain_level[t - 1] - 1 : -1;
    r.eosId = part >= 1 && in.part_eosid ? in.part_eosid[part - 1] : 0;
    if (r.eosId > 0) {
      // The bulk modulus and viscosity come from the equation of state: both
      // fold as maxima; the model's shear and auxiliary folds stay.
      hasEos = true;
      r.props.stiffnessMode = (r.props.stiffnessMode & 0xC3) | 0x28;
    }
    r.erosionStrain = limits[0];
    r.erosionVolStrain = limits[1];
    r.erosionPlasticStrain = limits[2];
    r.erosionTemperature = limits[3];
    r.erosionDamage = at(92);
    r.strainIncrementLimit = limits[4];
    r.partIndex = part;
    runs.push_back(r);
    previousMaterial = material;
    std::copy(limits, limits + 5, previousLimits);
  }
  for (const MaterialParam& r : runs)
    if (r.materialType != 4) allRigid = false;
  if (incrementLimit == 0.0) incrementLimit = 100.0;
  runModuli.assign(2 * runs.size(), 0.0);
}

bool ElementProcessing::checkMaterialExists(int materialType) const {
  for (const MaterialParam& r : runs)
    if (r.materialType == materialType) return true;
  return false;
}

void ElementProcessing::allocateMemory() {
  if (init.numElements <= 0) return;
  allocateDeviceMemory();
  weights.assign(init.ip_weights ? init.ip_weights : nullptr,
                 init.ip_weights ? init.ip_weights + std::max(0, init.pointsPerElement) : nullptr);
  if (weights.empty()) weights.assign(static_cast<std::size_t>(std::max(0, init.pointsPerElement)), 1.0);
  // The start values go up through the staging buffer, which is let go
  // once they are on the device (see setDeviceMemoryInit).
  staging.assign(static_cast<std::size_t>(std::max<std::uint64_t>(nComp(), 9) * pointCount()), 0.0);
  stagingF.assign(static_cast<std::size_t>(std::max(1, init.pointsPerElement)), 0.0f);
  const std::size_t row = elementType >= 7 ? 4 : 3, points = static_cast<std::size_t>(std::max(0, init.pointsPerElement));
  if (init.ip_coords != nullptr && points <= 64) pointCoordinates.assign(init.ip_coords, init.ip_coords + row * points);
}

void ElementProcessing::allocateDeviceMemory() {
  const std::uint64_t n = static_cast<std::uint64_t>(std::max(0, init.numElements));
  if (n == 0 || !typeBuilt(elementType) || init.numNodes <= 0) return;
  const std::uint64_t P = pointCount(), k = static_cast<std::uint64_t>(init.nodesPerElement);
  const std::uint64_t c = static_cast<std::uint64_t>(nComp()), nodes = static_cast<std::uint64_t>(init.numNodes);
  const std::uint64_t slots = getSlotCount();
  if (elementType == 6) sizeScale = deviceArray<double>(4 * n);
  elementSize = deviceArray<double>(n);
  connectivity = deviceArray<std::int32_t>(n * k);
  elementErosion = deviceArray<std::int32_t>(n);
  rigidFlag = deviceArray<std::int32_t>(n);
  pointEnergy = deviceArray<float>(P);
  elementEnergy = deviceArray<float>(n);
  dnDxiTable = deviceArray<double>(k * std::uint64_t(init.pointsPerElement) * (c == 12 ? 4 : 3));
  volume = deviceArray<double>(P);
  initialVolume = deviceArray<double>(P);
  stretchInv = deviceArray<double>(6 * P);
  // The one-launch strain step reads the previous inverse stretch from
  // stretchInv itself: its lagging copy is made when a step first takes the
  // separate kernels (an initial gradient handed over later).
  if (sumFinit(init.ini_fmat, P) ||
      !element::strains::strainsInOneLaunch(elementType, static_cast<std::uint32_t>(k),
                                            static_cast<std::uint32_t>(init.pointsPerElement)))
    stretchInvOld = deviceArray<double>(6 * P);
  stretch = deviceArray<double>(6 * P);
  incrementA = deviceArray<double>(6 * P);
  strain = deviceArray<double>(6 * P);
  incrementB = deviceArray<double>(6 * P);
  stress = deviceArray<double>(6 * P);
  if (hexUpdateBlock()) {
    stressNext = deviceArray<double>(6 * P);
    energyNext = deviceArray<float>(P);
  }
  rotation = deviceArray<double>(9 * P);
  defGrad = deviceArray<double>(9 * P);
  // The initial deformation gradient only where the model gives one other
  // than the identity (or the host hands one over later): nothing else
  // reads it.
  if (sumFinit(init.ini_fmat, P)) defGradInitial = deviceArray<double>(9 * P);
  if (stressOnGpu() && element::strains::strainsInOneLaunch(elementType, static_cast<std::uint32_t>(k),
                                                            static_cast<std::uint32_t>(init.pointsPerElement))) {
    gradientCoord = deviceArray<double>(3 * nodes);
    gradientCodes = deviceArray<std::int32_t>(n);
    if (hexUpdateBlock()) {
      gradientCoordBack = deviceArray<double>(3 * nodes);
      gradientCodesBack = deviceArray<std::int32_t>(n);
      rowFlags = deviceArray<std::uint8_t>(element::strains::hexRowBlocks(P));
      rowFlagsBack = deviceArray<std::uint8_t>(element::strains::hexRowBlocks(P));
    }
  }
  dxiDyInitial = deviceArray<double>(c * P);
  dxiDx = deviceArray<double>(c * P);
  scratch = deviceArray<double>(12 * P);
  // With node splitting the host reads the deformation gradient every step:
  // it is kept in the host's layout by the strain step.
  if (keepDefgradCopy()) defGradOut = deviceArray<double>(9 * P);
  forceNodeStart = deviceArray<std::uint32_t>(nodes);
  forceNodeEnd = deviceArray<std::uint32_t>(nodes);
  forceKey = deviceArray<std::uint32_t>(slots);
  forceSlot = deviceArray<std::uint32_t>(slots);
  forceSortedSlot = deviceArray<std::uint32_t>(slots);
  slotForce = deviceArray<double>(3 * slots);
  if (init.global507 != 0 && init.damp_data != nullptr && init.damp_stress != nullptr) {
    dampDataDevice = deviceArray<float>(2 * n);
    dampStress = deviceArray<float>(6 * P);
    dampEnergy = deviceArray<float>(P);
  }
  if (stressOnGpu()) {
    ipFailed = deviceArray<std::int32_t>(P);
    effPlasticStrain = deviceArray<float>(P);
    damage = deviceArray<float>(P);
    temperature = deviceArray<double>(P);
    if (init.numElementsLow > 0) history = deviceArray<double>(static_cast<std::uint64_t>(init.numElementsLow));
    elementStiffness = deviceArray<double>(6 * n);
    if (hasEos) eosState = deviceArray<double>(2 * P);
    smoothedPressure = deviceArray<float>(P);
    if (element::psmooth::smoothedType(elementType)) {
      const std::uint64_t corners = element::psmooth::cornerSlotCount(elementType, n);
      smoothKey = deviceArray<std::uint32_t>(corners);
      smoothValue = deviceArray<std::uint32_t>(corners);
      smoothSortedIndex = deviceArray<std::uint32_t>(corners);
      smoothNodeStart = deviceArray<std::uint32_t>(nodes);
      smoothNodeEnd = deviceArray<std::uint32_t>(nodes);
      cornerPressure = deviceArray<float>(corners);
    }
    elementFlag = deviceArray<float>(n);
    if (init.global19 > 0 && init.lc_idat && init.lc_val) {
      const std::uint64_t curves = static_cast<std::uint64_t>(init.global19);
      curveValueCount = 2 * static_cast<std::uint64_t>(std::max(0, init.lc_idat[10 * (curves - 1) + 2]));
      curveIndex = deviceArray<std::int32_t>(10 * curves);
      curveValues = deviceArray<double>(curveValueCount);
    }
  }
}

bool ElementProcessing::sumFinit(const double* iniFmat, std::uint64_t points) {
  if (iniFmat == nullptr || points == 0) return false;
  double trace = 0.0, off = 0.0;
  for (std::uint64_t i = 0; i < points; ++i) {
    const double* F = iniFmat + 9 * i;
    trace += F[0] + F[4] + F[8];
    off += F[1] + F[2] + F[3] + F[5] + F[6] + F[7];
  }
  const double g = std::abs(trace / double(points) - 3.0), h = std::abs(off / double(points));
  return g >= 1e-9 || h >= 1e-9;
}

void ElementProcessing::setDeviceMemoryInit() {
  // Nothing to upload without a connectivity.
  if (connectivity == nullptr || init.node == nullptr) return;
  const std::uint64_t n = std::uint64_t(init.numElements), P = pointCount();
  const std::uint64_t k = std::uint64_t(init.nodesPerElement);
  const int c = nComp();
  multiplyInitial = sumFinit(init.ini_fmat, P);
  if (init.dxi_dy) {
    toStride(init.dxi_dy, staging.data(), P, c);
    __copyArrayHtoD(std::uint64_t(c) * P, sizeof(double), staging.data(), dxiDyInitial, __FILE__, __LINE__);
  }
  if (init.ini_fmat) {
    toStride(init.ini_fmat, staging.data(), P, 9);
  } else {
    for (std::uint64_t i = 0; i < P; ++i)
      for (int j = 0; j < 9; ++j) staging[i + std::uint64_t(j) * P] = (j % 4 == 0) ? 1.0 : 0.0;
  }
  if (defGradInitial) __copyArrayHtoD(9 * P, sizeof(double), staging.data(), defGradInitial, __FILE__, __LINE__);
  __copyArrayHtoD(9 * P, sizeof(double), staging.data(), defGrad, __FILE__, __LINE__);
  defGradPending = false;
  if (init.shape_derivatives)
    __copyArrayHtoD(k * std::uint64_t(init.pointsPerElement) * (c == 12 ? 4 : 3), sizeof(double),
                    init.shape_derivatives, dnDxiTable, __FILE__, __LINE__);
  __copyArrayHtoD(n * k, sizeof(std::int32_t), init.node, connectivity, __FILE__, __LINE__);
  // Missing start values: unit stretches, no stress or strain, unit volumes.
  auto upload = [&](const double* host, double* device, std::uint64_t count, int per, bool unit) {
    if (host) {
      __copyArrayHtoD(count, sizeof(double), host, device, __FILE__, __LINE__);
      return;
    }
    for (std::uint64_t i = 0; i < count; ++i) staging[i] = unit && (per == 1 || i % per < 3) ? 1.0 : 0.0;
    __copyArrayHtoD(count, sizeof(double), staging.data(), device, __FILE__, __LINE__);
  };
  upload(init.umat, stretch, 6 * P, 6, true);
  upload(init.uinv, stretchInv, 6 * P, 6, true);
  if (stretchInvOld) upload(init.uinv, stretchInvOld, 6 * P, 6, true);
  inverseOldBehind = false;
  upload(init.stress, stress, 6 * P, 6, false);
  upload(init.strain, strain, 6 * P, 6, false);
  upload(init.inivol, initialVolume, P, 1, true);
  __copyArrayDtoD(P, sizeof(double), initialVolume, volume, __FILE__, __LINE__);
  __setArrayValue(0, 6 * P, sizeof(double), incrementA, __FILE__, __LINE__);
  __setArrayValue(0, 6 * P, sizeof(double), incrementB, __FILE__, __LINE__);
  if (dampDataDevice && init.damp_data && init.damp_stress) {
    __copyArrayHtoD(2 * n, sizeof(float), init.damp_data, dampDataDevice, __FILE__, __LINE__);
    __copyArrayHtoD(6 * P, sizeof(float), init.damp_stress, dampStress, __FILE__, __LINE__);
    __setArrayValue(0, P, sizeof(float), dampEnergy, __FILE__, __LINE__);
  }
  __setArrayValue(0, P, sizeof(float), pointEnergy, __FILE__, __LINE__);
  __setArrayValue(0, n, sizeof(float), elementEnergy, __FILE__, __LINE__);
  if (sizeScale) {
    if (init.size_sf) __copyArrayHtoD(4 * n, sizeof(double), init.size_sf, sizeScale, __FILE__, __LINE__);
    else
      for (std::uint64_t e = 0; e < n; ++e)
        for (int j = 0; j < 4; ++j) staging[4 * e + j] = j == 3 ? 1.0 : 0.0;
    if (!init.size_sf) __copyArrayHtoD(4 * n, sizeof(double), staging.data(), sizeScale, __FILE__, __LINE__);
  }
  if (init.esize) __copyArrayHtoD(n, sizeof(double), init.esize, elementSize, __FILE__, __LINE__);
  else __setArrayValue(0, n, sizeof(double), elementSize, __FILE__, __LINE__);
  __setArrayValue(0, n, sizeof(std::int32_t), elementErosion, __FILE__, __LINE__);
  if (rigidHost.size() == n)
    __copyArrayHtoD(n, sizeof(std::int32_t), rigidHost.data(), rigidFlag, __FILE__, __LINE__);
  else
    __setArrayValue(0, n, sizeof(std::int32_t), rigidFlag, __FILE__, __LINE__);
  if (stressOnGpu()) {
    if (history) __copyArrayHtoD(std::uint64_t(init.numElementsLow), sizeof(double), init.history, history, __FILE__, __LINE__);
    __setArrayValue(0, P, sizeof(float), effPlasticStrain, __FILE__, __LINE__);
    __setArrayValue(0, P, sizeof(float), damage, __FILE__, __LINE__);
    __setArrayValue(0, P, sizeof(std::int32_t), ipFailed, __FILE__, __LINE__);
    __setArrayValue(0, P, sizeof(double), temperature, __FILE__, __LINE__);
    __setArrayValue(0, P, sizeof(float), smoothedPressure, __FILE__, __LINE__);
    if (eosState) __setArrayValue(0, 2 * P, sizeof(double), eosState, __FILE__, __LINE__);
    eosStateLoaded = false;
    __setArrayValue(0, n, sizeof(float), elementFlag, __FILE__, __LINE__);
    if (init.stiffness) __copyArrayHtoD(6 * n, sizeof(double), init.stiffness, elementStiffness, __FILE__, __LINE__);
    else __setArrayValue(0, 6 * n, sizeof(double), elementStiffness, __FILE__, __LINE__);
    if (curveIndex) {
      __copyArrayHtoD(10 * std::uint64_t(init.global19), sizeof(std::int32_t), init.lc_idat, curveIndex, __FILE__,
                      __LINE__);
      if (curveValueCount)
        __copyArrayHtoD(curveValueCount, sizeof(double), init.lc_val, curveValues, __FILE__, __LINE__);
    }
  }
  if (!allocator) allocator = std::make_unique<CachedAllocator>();
  element::iforces::buildForceIndex(connectivity, forceKey, forceSlot, forceSortedSlot, forceNodeStart, forceNodeEnd,
                                    slotForce, static_cast<std::uint64_t>(init.numNodes), P, elementType, *allocator);
  // The start values are on the device (the copies wait for their ends):
  // the host's copy of a family's array goes, a later hand-over takes one
  // again.
  std::vector<double>().swap(staging);
}

void ElementProcessing::releaseMemory() {
  release(connectivity);
  release(elementErosion);
  release(rigidFlag);
  release(pointEnergy);
  release(elementEnergy);
  release(dnDxiTable);
  release(volume);
  release(initialVolume);
  release(stretchInv);
  release(stretchInvOld);
  release(stretch);
  release(incrementA);
  release(strain);
  release(incrementB);
  release(stress);
  release(stressNext);
  release(energyNext);
  hexUpdatePlanned = hexUpdateTaken = hexForcesTaken = false;
  release(rotation);
  release(defGrad);
  release(defGradInitial);
  release(gradientCoord);
  release(gradientCodes);
  release(gradientCoordBack);
  release(gradientCodesBack);
  release(rowFlags);
  release(rowFlagsBack);
  defGradPending = false;
  rowsPending = rowsRotation = false;
  rowsLeftRun = rowsStoreSteps = 0;
  release(dxiDyInitial);
  release(dxiDx);
  release(scratch);
  release(defGradOut);
  for (gpu::rt::Stream& s : streams)
    if (s) {
      GPU_CHECK(gpu::rt::streamDestroy(s));
      s = nullptr;
    }
  copies.clear();
  timeCopies = true;
  firstStepDone = false;
  release(forceNodeStart);
  release(forceNodeEnd);
  release(forceKey);
  release(forceSlot);
  release(forceSortedSlot);
  release(slotForce);
  release(dampDataDevice);
  release(dampStress);
  release(dampEnergy);
  release(ipFailed);
  release(effPlasticStrain);
  release(damage);
  release(temperature);
  release(history);
  release(elementSize);
  release(sizeScale);
  release(elementStiffness);
  release(eosState);
  eosStateLoaded = false;
  release(softFactor);
  release(softEnergy);
  softElements = false;
  release(smoothedPressure);
  release(smoothKey);
  release(smoothValue);
  release(smoothSortedIndex);
  release(smoothNodeStart);
  release(smoothNodeEnd);
  release(cornerPressure);
  smoothIndexBuilt = false;
  release(elementFlag);
  release(curveIndex);
  release(curveValues);
  allocator.reset();
}

float ElementProcessing::getTimerTotal() const {
  return strainsTimer->getTotalTime() + stressTimer->getTotalTime() + forcesTimer->getTotalTime();
}

void ElementProcessing::printTimerResult() const {
  const std::string word = kindWord(elementType);
  strainsTimer->printTimerResult(1, (word + " strains").c_str());
  if (stressOnGpu()) stressTimer->printTimerResult(1, (word + " stress").c_str());
  forcesTimer->printTimerResult(1, (word + " forces").c_str());
}

// ---------------------------------------------------------------------------
// Strains and rotations

namespace {

// Material models whose kernels do not read the step's deformation gradient
// (all but the hyperelastic ones and the user models): with only these the
// one-launch strain step need not write it.
bool gradientUnread(int materialType) {
  static constexpr int kTypes[] = {1,  2,  3,  4,  7,  8,  9,  20, 21, 22, 24, 26, 27, 29, 31, 32, 33, 34, 35, 41,
                                   42, 43, 44, 45, 46, 47, 48, 50, 51, 53, 54, 55, 56, 57, 59, 60, 61, 67, 68, 69,
                                   71, 72, 73};
  for (int t : kTypes)
    if (t == materialType) return true;
  return false;
}

}  // namespace

bool ElementProcessing::keepsDefGrad() const {
  if (keepDefgradCopy()) return true;
  if (gradientCoord == nullptr || gradientCodes == nullptr || multiplyInitial || !stressOnGpu()) return true;
  // The kept coordinates are those of every node of the model: a block of
  // few elements in a large model writes its gradient instead.
  if (3 * std::uint64_t(std::max(0, init.numNodes)) > 9 * pointCount()) return true;
  for (const MaterialParam& r : runs)
    if (!gradientUnread(r.materialType)) return true;
  return false;
}

void ElementProcessing::ensureRows(bool forRotation) {
  if (!rowsPending || (forRotation && !rowsRotation)) return;
  if (rowsRotation) {
    if (rowsLeftRun < kRowsReadOften) rowsStoreSteps = kRowsStoreSteps;
    rowsLeftRun = 0;
  }
  rowsPending = rowsRotation = false;
  gpu_api::setDevice(devicePlan.device);
  element::strains::kernelStrainRowsHex(gradientCodes, rigidFlag, dnDxiTable, connectivity, gradientCoord, dxiDx,
                                        weights.data(), dxiDyInitial, rotation, rowFlags, pointCount(), nullptr);
  GPU_CHECK(gpu::rt::deviceSynchronize());
}

void ElementProcessing::computeStrainsRotations(const DefgradRuntimeParam& p) {
  if (allRigid || init.numElements <= 0 || connectivity == nullptr) return;
  gpu_api::setDevice(devicePlan.device);
  const std::uint64_t n = std::uint64_t(init.numElements), P = pointCount();
  const std::uint32_t q = static_cast<std::uint32_t>(init.pointsPerElement);
  const std::uint32_t k = static_cast<std::uint32_t>(init.nodesPerElement);
  const std::int64_t grid = gpu_api::getMaxGridSize();
  incrementIndex = 1 - incrementIndex;
  onHost.fill(0);
  defgradReordered = false;
  strainsTimer->startTimer(0);
  if (p.fail) __copyArrayHtoD(n, sizeof(std::int32_t), p.fail, elementErosion, __FILE__, __LINE__);
  if (elementType != 6 && p.esize) __copyArrayHtoD(n, sizeof(double), p.esize, elementSize, __FILE__, __LINE__);
  double* jacobian = scratch;
  // Inactive points keep their stretch and get a zero increment; the new
  // stretches replace the old ones as the increments are formed.
  double* increment = currentIncrement();
  // Linear hexahedra and prisms run the whole step in one launch. Their
  // gradient goes to defGrad only for its readers on the device; else the
  // coordinates and codes it is formed from are kept for a host fetch.
  const bool oneLaunch = !multiplyInitial && element::strains::strainsInOneLaunch(elementType, k, q);
  const bool gradientOut = !oneLaunch || keepsDefGrad();
  // The planned elastic update and its forces go with the launch, which
  // may then leave rotation and inverse rows unstored: the rows a launch
  // without them would keep are stored first.
  const bool updating = oneLaunch && hexUpdatePlanned && stressNext != nullptr && energyNext != nullptr;
  const bool leaveRows = updating && init.global507 == 0 && !gradientOut && rowFlags != nullptr;
  const bool leaveRotation = leaveRows && rowsStoreSteps == 0 && !rotationReadNext;
  if (leaveRows && rowsStoreSteps > 0) --rowsStoreSteps;
  if (!leaveRows) ensureRows();
  const bool chained = leaveRows && rowsPending;
  if (chained) {
    std::swap(gradientCoord, gradientCoordBack);
    std::swap(gradientCodes, gradientCodesBack);
    std::swap(rowFlags, rowFlagsBack);
  }
  defGradPending = !gradientOut;
  if (!gradientOut) {
    __copyArrayDtoD(3 * std::uint64_t(init.numNodes), sizeof(double), global.nodeBufferA, gradientCoord, __FILE__,
                    __LINE__);
    __copyArrayDtoD(n, sizeof(std::int32_t), elementErosion, gradientCodes, __FILE__, __LINE__);
  }
  hexUpdateTaken = hexForcesTaken = false;
  if (oneLaunch) {
    // The planned elastic update goes with the launch, into the arrays the
    // stress update takes in place of the stress and point energies.
    material::elastic::HexUpdate update;
    if (updating) {
      update.c = hexUpdateParams;
      update.stiffnessMode = runs[0].props.stiffnessMode;
      update.shearModulus = scratch + P;
      update.bulkModulus = scratch + 2 * P;
      update.bulkViscosity = scratch + 4 * P;
      update.stiffnessAux = scratch + 3 * P;
      update.elementStiffness = elementStiffness;
      update.stressIn = stress;
      update.stressOut = stressNext;
      update.energyIn = pointEnergy;
      update.energyOut = energyNext;
      update.rigid = rigidFlag;
      update.first = update.second = true;
      // The forces too, unless a damping stress joins the stress first.
      if (init.global507 == 0) update.slotForce = slotForce;
    }
    element::strains::HexRows rows;
    rows.skipped = rowFlags;
    rows.rotation = leaveRotation;
    if (chained) {
      rows.pending = rowFlagsBack;
      rows.pendingCoord = gradientCoordBack;
      rows.pendingCodes = gradientCodesBack;
    }
    element::strains::kernelStrainsHex(elementErosion, rigidFlag, dnDxiTable, connectivity, global.nodeBufferA, dxiDx,
                                       volume, weights.data(), dxiDyInitial, gradientOut ? defGrad : nullptr,
                                       rotation, stretchInv, stretch, increment, initialVolume, strain, k, q, P,
                                       elementType, nullptr, false, updating ? &update : nullptr,
                                       leaveRows ? &rows : nullptr, incrementLimit);
    rowsPending = rows.left;
    rowsRotation = rows.left && leaveRotation;
    if (rowsRotation) ++rowsLeftRun;
    hexUpdateTaken = updating;
    hexForcesTaken = updating && update.slotForce != nullptr;
    inverseOldBehind = true;
  } else if (element::defgrad::kernelGeometry(elementErosion, rigidFlag, nullptr, dnDxiTable, connectivity,
                                              global.nodeBufferA, dxiDx, volume, weights.data(), dxiDyInitial,
                                              multiplyInitial ? rotation : defGrad, k, q, P, elementType, nullptr)) {
    // Hexahedral families go through one launch for their geometry (the
    // same values, the Jacobian rows not kept: only the separate kernels read
    // them); with an initial gradient the relative one is formed in the
    // rotation array first.
    if (multiplyInitial)
      element::defgrad::kernelFMatrix(elementErosion, rigidFlag, rotation, defGradInitial, nullptr, nullptr, defGrad,
                                      q, P, false, 2, nullptr);
  } else {
    element::defgrad::kernelDxDxi(elementErosion, rigidFlag, jacobian, dnDxiTable, connectivity, global.nodeBufferA,
                                  n, k, q, elementType, nullptr);
    element::defgrad::kernelInverseAsymm(elementErosion, rigidFlag, jacobian, dxiDx, volume, weights.data(), q, P,
                                         elementType, nullptr);
    element::defgrad::kernelFMatrix(elementErosion, rigidFlag, jacobian, dxiDyInitial, rotation, defGradInitial,
                                    defGrad, q, P, multiplyInitial, elementType, nullptr);
  }
  // The step's gradient in the host's layout, for the background copy of the
  // force step and the host's reads.
  if (defGradOut != nullptr) {
    kernelReorderFromStride(defGrad, defGradOut, 9, 0, P, grid, P, nullptr);
    defgradReordered = true;
  }
  if (elementType == 6) {
    element::defgrad::kernelElementSize(elementErosion, rigidFlag, dxiDx, elementSize, sizeScale, q, P, elementType,
                                        nullptr);
    if (p.esize) __copyArrayDtoH(n, sizeof(double), elementSize, p.esize, __FILE__, __LINE__);
  }
  // Linear hexahedra and prisms take their element's volumetric strain in
  // the same launch.
  const bool dilatation = elementType == 2 || elementType == 7;
  // The one launch keeps the inverse stretch in stretchInv alone.
  if (!oneLaunch && stretchInvOld == nullptr) {
    stretchInvOld = deviceArray<double>(6 * P);
    if (stretchInvOld == nullptr) {  // reported; the run ends at its next check
      strainsTimer->stopTimer(0);
      return;
    }
    inverseOldBehind = true;
  }
  if (!oneLaunch && inverseOldBehind) {
    __copyArrayDtoD(6 * P, sizeof(double), stretchInv, stretchInvOld, __FILE__, __LINE__);
    inverseOldBehind = false;
  }
  if (!oneLaunch)
    element::strains::kernelPolarStrains(elementErosion, rigidFlag, defGrad, rotation, stretchInv, stretch,
                                         stretchInvOld, increment, q, P, nullptr, dilatation ? elementType : 0,
                                         initialVolume, volume, strain, incrementLimit);
  if (p.volume) __copyArrayDtoH(P, sizeof(double), volume, p.volume, __FILE__, __LINE__);
  if (elementType == 3)
    element::strains::kernelAveragePressure(elementErosion, rigidFlag, initialVolume, volume, strain, increment, P,
                                            elementType, nullptr);
  else if (!dilatation)
    kernelVectorAddDouble(strain, increment, grid, 6 * P, nullptr);
  GPU_CHECK(gpu::rt::deviceSynchronize());
  strainsTimer->stopTimer(0);
  if (!stressOnGpu()) {
    strainsTimer->startTimer(2);
    if (p.deps) __copyArrayDtoH(6 * P, sizeof(double), increment, p.deps, __FILE__, __LINE__);
    if (p.fail) __copyArrayDtoH(n, sizeof(std::int32_t), elementErosion, p.fail, __FILE__, __LINE__);
    strainsTimer->stopTimer(2);
  }
}

// ---------------------------------------------------------------------------
// Stress update

void ElementProcessing::energyStep(const StressParam& p, gpu::rt::Stream stream) {
  forcesTimer->startTimer(0);
  const std::uint32_t q = static_cast<std::uint32_t>(init.pointsPerElement);
  // Batches are consecutive runs of elements: one launch for each stretch
  // of batches whose pass leaves the work to this kernel.
  std::size_t k = 0;
  while (k < runs.size()) {
    if (stressWorkInPass(p, runs[k])) {
      ++k;
      continue;
    }
    const std::uint64_t E = std::uint64_t(runs[k].firstElement), P0 = E * q;
    std::uint64_t elements = 0;
    for (; k < runs.size() && !stressWorkInPass(p, runs[k]); ++k) elements += std::uint64_t(runs[k].elementCount);
    element::energy::kernelComputeEnergy(elementErosion + E, rigidFlag + E, stress + 6 * P0,
                                         currentIncrement() + 6 * P0, volume + P0, pointEnergy + P0, q,
                                         gpu_api::getMaxGridSize(), elements * q, stream);
  }
  forcesTimer->stopTimer(0);
}

bool ElementProcessing::stressWorkInPass(const StressParam& p, const MaterialParam& run) const {
  if (run.materialType == 4 || !model->formsStressWork(run.materialType)) return false;
  // No erosion check may change an element's code between the two halves:
  // neither the strain checks before the pass nor the checks after it.
  if (run.erosionStrain > 0.0 || run.erosionVolStrain != 0.0 || run.erosionPlasticStrain != 0.0 ||
      run.erosionTemperature != 0.0 || run.erosionDamage != 0.0)
    return false;
  return roundSwitch(p.mat_parm[200 * std::int64_t(run.materialIndex) + 80]) <= 0;
}

bool ElementProcessing::hexUpdateBlock() const {
  if (!gpu::kHostBackEnd || elementType != 2 || init.pointsPerElement != 8 || init.nodesPerElement != 8 ||
      !stressOnGpu() || runs.size() != 1)
    return false;
  // On one worker the fused launch's extra operations cost more than the
  // waits on memory they save: it runs where several workers share them.
  if (element::strains::launchWorkers() <= 1) return false;
  const MaterialParam& r = runs[0];
  return r.materialType == 1 && r.eosId == 0 && r.firstElement == 0 && r.elementCount == init.numElements &&
         r.numStateVariables == 10 && r.erosionStrain <= 0.0 && r.erosionVolStrain == 0.0 &&
         r.erosionPlasticStrain == 0.0 && r.erosionTemperature == 0.0 && r.erosionDamage == 0.0;
}

bool ElementProcessing::hexUpdateFrom(const StressParam& p, material::elastic::Params* c) const {
  // A soft element's update starts from its material stress, which only the
  // update itself restores.
  if (softElements) return false;
  if (stressNext == nullptr || multiplyInitial || p.mat_parm == nullptr || !hexUpdateBlock()) return false;
  const MaterialParam& run = runs[0];
  const double* row = p.mat_parm + 200 * std::int64_t(run.materialIndex);
  if (!stressWorkInPass(p, run) || !material::elastic::supports(row)) return false;
  *c = material::elastic::paramsFromRow(row, p.timeStep);
  return material::elastic::hexUpdateTakes(*c);
}

void ElementProcessing::materialUpdate(const StressParam& p, const MaterialParam& run, std::int32_t stressWorkHalves,
                                       gpu::rt::Stream stream, bool taken) {
  const std::uint32_t q = static_cast<std::uint32_t>(init.pointsPerElement);
  const std::uint64_t E = std::uint64_t(run.firstElement), P0 = E * q;
  const std::uint64_t points = std::uint64_t(run.elementCount) * q;
  std::int32_t* codes = elementErosion + E;
  if (run.materialType == 4) return;  // rigid: nothing to update
  if (run.erosionStrain > 0.0) kernelStrainErosion(codes, strain + 6 * P0, run.erosionStrain, 2, q, points, stream);
  if (run.erosionVolStrain != 0.0)
    kernelVolumetricStrainErosion(codes, strain + 6 * P0, run.erosionVolStrain, 3, q, points, stream);
  // The strain launch checked the increments against the block's largest
  // limit; a part with a smaller one checks its own before its update.
  if (run.strainIncrementLimit < incrementLimit)
    kernelStrainIncrementErosion(codes, currentIncrement() + 6 * P0, run.strainIncrementLimit, 8, q, points, stream);
  const std::uint64_t P = pointCount();
  if (taken) {
    // The strain launch's update becomes the step's stress and energies.
    std::swap(stress, stressNext);
    std::swap(pointEnergy, energyNext);
  }
  MatArray a;
  a.matParams = p.mat_parm + 200 * std::int64_t(run.materialIndex);
  a.eosParams = run.eosId > 0 && p.eos_parm ? p.eos_parm + 50 * std::int64_t(run.eosId - 1) : nullptr;
  a.ipFailed = ipFailed + P0;
  a.elementErosion = codes;
  a.curveTable = curveIndex;
  a.curvePoints = curveValues;
  a.volStrainIncrement = a.volStrainIncrementEos = scratch + P0;
  a.strain = strain + 6 * P0;
  a.strainIncrement = currentIncrement() + 6 * P0;
  a.strainIncrementPrev = previousIncrement() + 6 * P0;
  a.stress = stress + 6 * P0;
  a.initialVolume = initialVolume + P0;
  a.volume = volume + P0;
  a.stateVariables = history ? history + run.historyOffset : nullptr;
  a.eosState = eosState ? eosState + P0 : nullptr;
  a.defGradSoA = defGradPending ? nullptr : defGrad + P0;
  a.rotation = rotation + 9 * P0;
  a.stretch = stretch + 6 * P0;
  a.elementSize = elementSize + E;
  a.elementStiffness = elementStiffness + 6 * E;
  a.shearModulus = scratch + P + P0;
  a.bulkModulus = scratch + 2 * P + P0;
  a.stiffnessAux = scratch + 3 * P + P0;
  a.bulkViscosity = scratch + 4 * P + P0;
  a.temperature = temperature + P0;
  a.smoothedPressure = smoothedPressure + P0;
  a.damageOut = damage + P0;
  a.effPlasticStrainOut = effPlasticStrain + P0;
  a.elementAux = elementFlag + E;
  a.pointEnergy = pointEnergy + P0;
  a.rigidFlag = rigidFlag + E;
  MatParam m;
  m.props = run.props;
  m.thermalCoupling = p.global207;
  // The damage erosion check reads the damage the model hands out.
  m.damageOutput = p.global1111 != 0 || run.erosionDamage != 0.0 ? 1 : 0;
  m.splitDamage = init.nodeSplitting != 0;
  m.eosId = run.eosId;
  m.damageSplitLocation = run.damageLocationA;
  m.damageLocation = run.damageLocationB;
  m.damageLocation2 = run.damageLocationC;
  m.temperatureLocation = run.temperatureLocation;
  m.plasticStrainLocation = run.plasticStrainLocation;
  m.numStateVariables = run.numStateVariables;
  m.ipPerElement = q;
  m.elementCount = std::uint64_t(run.elementCount);
  m.elementType = std::uint64_t(elementType);
  m.pointCount = points;
  m.pointStride = P;
  m.maxGridSize = static_cast<std::uint64_t>(gpu_api::getMaxGridSize());
  m.timeValue = p.previousTimeStep;
  m.dt = p.timeStep;
  m.time = p.time;
  m.thermalEnabled = true;
  m.stressWorkHalves = stressWorkHalves;
  // Taken, the strain launch ran the elastic pass (its stress work and
  // stiffness folds with it): the registry runs only the steps around it.
  if (!taken) ensureRows(true);
  model->runMaterialModel(run.materialType, a, m, stream, taken);
  if (run.erosionPlasticStrain != 0.0)
    kernelEffectiveStrainErosion(codes, effPlasticStrain + P0, run.erosionPlasticStrain, 9, q, points, stream);
  if (run.erosionTemperature != 0.0) {
    // Without thermal coupling the temperature lives only in the model's
    // state variables (adiabatic heating): the check reads it from there.
    if (m.thermalCoupling == 0 && run.temperatureLocation >= 0 && a.stateVariables)
      kernelMatExtractThermal(a.temperature, a.stateVariables, run.numStateVariables, run.temperatureLocation,
                              points, stream);
    kernelTemperatureErosion(codes, temperature + P0, run.erosionTemperature, 11, q, points, stream);
  }
  if (run.erosionDamage != 0.0) kernelDamageErosion(codes, damage + P0, run.erosionDamage, 12, q, points, stream);
}

void ElementProcessing::computeStressUpdate(const StressParam& p) {
  if (allRigid || init.numElements <= 0 || connectivity == nullptr || !stressOnGpu()) return;
  gpu_api::setDevice(devicePlan.device);
  const std::uint64_t n = std::uint64_t(init.numElements), P = pointCount();
  // Soft elements go on from their material stress; their work is booked
  // with it and taken xi times at the end.
  if (softElements)
    element::soft::kernelSoftStress(softFactor, stress, pointEnergy, softEnergy, 0,
                                    static_cast<std::uint32_t>(init.pointsPerElement), P, nullptr);
  // The stress work's first half is booked from the second step on (the
  // first update starts from the initial stress).
  const bool firstHalf = energyPrimed;
  energyPrimed = true;
  if (firstHalf) energyStep(p, nullptr);
  if (eosState) {
    // The first step takes the solver core's pressures and energies (zero in
    // a fresh run, the dumped ones in a continued run).
    if (!eosStateLoaded && p.eosdata) {
      __copyArrayHtoD(P, sizeof(double), p.eosdata, eosState, __FILE__, __LINE__);
      __copyArrayHtoD(P, sizeof(double), p.eosdata + p.eosStride, eosState + P, __FILE__, __LINE__);
    }
    eosStateLoaded = true;
    kernelUpdateEOS(currentIncrement(), scratch, volume, eosState, 1, P, nullptr);
  }
  stressTimer->startTimer(0);
  // The strain launch's update is taken when it was planned with the
  // parameters this update reads and nothing it read changed since.
  material::elastic::Params now{};
  const bool taken = hexUpdateTaken && firstHalf && hexUpdateFrom(p, &now) && sameUpdate(now, hexUpdateParams);
  hexUpdateTaken = false;
  hexForcesTaken = hexForcesTaken && taken;
  for (std::size_t r = 0; r < runs.size(); ++r) {
    const MaterialParam& run = runs[r];
    materialUpdate(p, run, stressWorkInPass(p, run) ? (firstHalf ? 1 : 0) | 2 : 0, nullptr, taken);
    if (p.mat_parm != nullptr && run.materialIndex >= 0 && r < runModuli.size() / 2) {
      const double* m = p.mat_parm + 200 * std::int64_t(run.materialIndex);
      runModuli[2 * r] = m[196];
      runModuli[2 * r + 1] = m[197];
    }
  }
  GPU_CHECK(gpu::rt::deviceSynchronize());
  if (p.fail) __copyArrayDtoH(n, sizeof(std::int32_t), elementErosion, p.fail, __FILE__, __LINE__);
  // The points' damage for the host's readers (node splitting, the damage
  // queries), into the family's damage array.
  if (p.global1111 != 0 && p.gpu_dmg != nullptr && damage != nullptr) {
    if (!firstStepDone) __pageLockMemory(p.gpu_dmg, P, sizeof(float), __FILE__, __LINE__);
    __copyArrayDtoH(P, sizeof(float), damage, p.gpu_dmg, __FILE__, __LINE__);
  }
  for (const MaterialParam& run : runs)
    if (run.props.stiffnessMode != 0 && p.stiffness && run.materialType != 4)
      __copyArrayDtoH(6 * std::uint64_t(run.elementCount), sizeof(double), elementStiffness + 6 * run.firstElement,
                      p.stiffness + 6 * run.firstElement, __FILE__, __LINE__);
  energyStep(p, nullptr);
  if (eosState) {
    kernelUpdateEOS(currentIncrement(), scratch, volume, eosState, 0, P, nullptr);
    GPU_CHECK(gpu::rt::deviceSynchronize());
    // Both halves go back, so that a dump of the run holds the pressures too.
    if (p.eosdata) {
      __copyArrayDtoH(P, sizeof(double), eosState, p.eosdata, __FILE__, __LINE__);
      __copyArrayDtoH(P, sizeof(double), eosState + P, p.eosdata + p.eosStride, __FILE__, __LINE__);
    }
  }
  if (softElements)
    element::soft::kernelSoftStress(softFactor, stress, pointEnergy, softEnergy, 1,
                                    static_cast<std::uint32_t>(init.pointsPerElement), P, nullptr);
  GPU_CHECK(gpu::rt::deviceSynchronize());
  checkCUDAError();
  // The next strain launch takes the update with these parameters (the
  // stress work's first half is booked from now on).
  hexUpdatePlanned = hexUpdateFrom(p, &hexUpdateParams);
  stressTimer->stopTimer(0);
}

// ---------------------------------------------------------------------------
// Pressure smoothing

void ElementProcessing::computeNodePressure(const SmoothPressureParam& p) {
  if (allRigid || init.numElements <= 0 || connectivity == nullptr || cornerPressure == nullptr) return;
  gpu_api::setDevice(devicePlan.device);
  stressTimer->startTimer(1);
  const std::uint64_t nodes = static_cast<std::uint64_t>(init.numNodes);
  const std::uint64_t corners = element::psmooth::cornerSlotCount(elementType, std::uint64_t(init.numElements));
  if (!smoothIndexBuilt || p.rebuild > 0) {
    GPU_CHECK(gpu::rt::memset(smoothNodeStart, 0, nodes * sizeof(std::uint32_t)));
    GPU_CHECK(gpu::rt::memset(smoothNodeEnd, 0, nodes * sizeof(std::uint32_t)));
    element::psmooth::kernelSetIndex(smoothKey, smoothValue, connectivity, global.nodeIntBufferA,
                                     static_cast<std::uint32_t>(init.nodesPerElement), elementType, corners, nullptr);
    thrust_sort::kernelSortKeyUint(smoothKey, smoothValue, corners, *allocator, nullptr);
    element::iforces::kernelForcesFindNodeStart(smoothNodeStart, smoothNodeEnd, smoothKey, smoothValue,
                                                smoothSortedIndex, corners);
    smoothIndexBuilt = true;
  }
  element::psmooth::kernelCollectPressure(smoothSortedIndex, stress, cornerPressure,
                                          static_cast<std::uint32_t>(init.pointsPerElement), elementType, corners,
                                          nullptr);
  element::psmooth::kernelSumNodePressure(smoothNodeStart, smoothNodeEnd, cornerPressure, global.nodeBufferB,
                                          global.nodeIntBufferB, nodes, nullptr);
  GPU_CHECK(gpu::rt::deviceSynchronize());
  checkCUDAError();
  stressTimer->stopTimer(1);
}

void ElementProcessing::computeSmoothedPressure() {
  if (allRigid || init.numElements <= 0 || connectivity == nullptr || cornerPressure == nullptr) return;
  gpu_api::setDevice(devicePlan.device);
  stressTimer->startTimer(2);
  element::psmooth::kernelSmoothedPressure(connectivity, global.nodeIntBufferA, global.nodeBufferB,
                                           global.nodeIntBufferB, smoothedPressure, pointCoordinates.data(),
                                           static_cast<std::uint32_t>(init.pointsPerElement),
                                           static_cast<std::uint32_t>(init.nodesPerElement), elementType,
                                           pointCount(), nullptr);
  GPU_CHECK(gpu::rt::deviceSynchronize());
  checkCUDAError();
  stressTimer->stopTimer(2);
}

// ---------------------------------------------------------------------------
// Internal forces

void ElementProcessing::setDeviceMemory(const InternalForcesParam& p) {
  const std::uint64_t P = pointCount();
  if (!firstStepDone) {
    // The arrays the background copies fill, page-locked once so that those
    // copies can run while the device computes.
    if (p.stress) __pageLockMemory(p.stress, 6 * P, sizeof(double), __FILE__, __LINE__);
    if (p.strain) __pageLockMemory(p.strain, 6 * P, sizeof(double), __FILE__, __LINE__);
    if (p.rmat) __pageLockMemory(p.rmat, 9 * P, sizeof(double), __FILE__, __LINE__);
    if (p.fmat) __pageLockMemory(p.fmat, 9 * P, sizeof(double), __FILE__, __LINE__);
    if (p.history && init.numElementsLow > 0)
      __pageLockMemory(p.history + historyStart, std::uint64_t(init.numElementsLow), sizeof(double), __FILE__,
                       __LINE__);
  }
  if (!stressOnGpu() && p.stress) __copyArrayHtoD(6 * P, sizeof(double), p.stress, stress, __FILE__, __LINE__);
}

std::vector<ElementProcessing::MemTransfer> ElementProcessing::candidateCopies(const InternalForcesParam& p) const {
  const std::uint64_t P = pointCount();
  std::vector<MemTransfer> list;
  if (defGradOut != nullptr && p.fmat) list.push_back({9 * P, 8, defGradOut, p.fmat, 2});
  // The stress goes from its copy taken before the damping stress is added,
  // so the copy never sees the damped values the force kernels use.
  if (stressOnGpu() && p.stress) list.push_back({6 * P, 8, stressToCopy(), p.stress, 6});
  if (p.rmat) list.push_back({9 * P, 8, rotation, p.rmat, 1});
  if (p.strain) list.push_back({6 * P, 8, strain, p.strain, 7});
  return list;
}

void ElementProcessing::getDeviceMemory(const InternalForcesParam& p) {
  for (MemTransfer& t : copies) {
    // The solver core's arrays are taken from this step's record: a store
    // that has grown since the copies were chosen has moved them.
    t.destination = t.kind == 6 ? p.stress : t.kind == 1 ? p.rmat : t.kind == 2 ? p.fmat : p.strain;
    if (t.destination == nullptr) continue;
    // A gradient the host wrote since the strain step is not the kept one.
    if (t.kind == 2 && !defgradReordered) continue;
    if (t.kind == 6) t.source = stressToCopy();
    __copyArrayDtoHAsync(t.count, t.bytes, t.source, t.destination, streams[0], __FILE__, __LINE__);
    onHost[static_cast<std::size_t>(t.kind)] = 1;
  }
}

void ElementProcessing::copyArrayTiming(const InternalForcesParam& p,
                                        std::vector<std::pair<float, MemTransfer>>* timed) {
  gpu::rt::Event start = nullptr, stop = nullptr;
  GPU_CHECK(gpu::rt::eventCreate(&start));
  GPU_CHECK(gpu::rt::eventCreate(&stop));
  for (const MemTransfer& t : candidateCopies(p)) {
    GPU_CHECK(gpu::rt::eventRecord(start, nullptr));
    __copyArrayDtoHAsync(t.count, t.bytes, t.source, t.destination, streams[0], __FILE__, __LINE__);
    GPU_CHECK(gpu::rt::eventRecord(stop, nullptr));
    GPU_CHECK(gpu::rt::deviceSynchronize());
    float ms = 0.0f;
    GPU_CHECK(gpu::rt::eventElapsedTime(&ms, start, stop));
    timed->emplace_back(ms, t);
  }
  GPU_CHECK(gpu::rt::eventDestroy(start));
  GPU_CHECK(gpu::rt::eventDestroy(stop));
}

void ElementProcessing::computeInternalForces(const InternalForcesParam& p) {
  if (allRigid || init.numElements <= 0 || connectivity == nullptr) return;
  gpu_api::setDevice(devicePlan.device);
  const std::uint64_t P = pointCount();
  const std::uint32_t q = static_cast<std::uint32_t>(init.pointsPerElement);
  if (streams[0] == nullptr)
    for (gpu::rt::Stream& s : streams) GPU_CHECK(gpu::rt::streamCreate(&s));
  setDeviceMemory(p);
  forcesTimer->startTimer(0);
  gpu::rt::Event start = nullptr, stop = nullptr;
  if (timeCopies) {
    GPU_CHECK(gpu::rt::eventCreate(&start));
    GPU_CHECK(gpu::rt::eventCreate(&stop));
    GPU_CHECK(gpu::rt::eventRecord(start, nullptr));
  }
  // The damping stress is added and taken off in the same steps only. The
  // step's stress is then kept in the second half of scratch: the source of
  // the background stress copy and what the stress returns to once the
  // damping stress is taken off again. The force kernel turns the stress in
  // its own block storage and writes no point array but its slots. Undamped,
  // it leaves the stress as it is and the copy reads it there.
  const bool damped = stiffnessDamping() && p.time != p.global11637 && p.timeStep > 0.0;
  stressKept = damped;
  if (damped) {
    __copyArrayDtoD(6 * P, sizeof(double), stress, outputStress(), __FILE__, __LINE__);
    __setArrayValue(0, P, sizeof(float), dampEnergy, __FILE__, __LINE__);
    element::damping::kernelStiffnessDampingAdd(elementErosion, dampDataDevice, currentIncrement(), volume, dampEnergy,
                                                dampStress, stress, p.timeStep, q, P);
    dampingEnergy = kernelReductionFloatAdd(dampEnergy, P, *allocator, nullptr);
  }
  // The force launch reads the rotation and inverse rows, the background
  // copies the rotation.
  const bool forcesTaken = hexForcesTaken && !damped;
  if (!forcesTaken) ensureRows();
  if (p.rmat != nullptr) ensureRows(true);
  getDeviceMemory(p);
  // The stress turned into the global frame stays in the force launch's
  // block storage; the launch stores the slots in slot order and the sum
  // reads them in the node-sorted order of the index.
  // The strain launch formed the slots with the step's update when nothing
  // they are formed from changed since.
  if (!forcesTaken)
    element::forces::kernelStressInternalForces(elementErosion, rigidFlag, volume, stress, rotation, dxiDx,
                                                dnDxiTable, slotForce, q, P, elementType, gpu_api::getMaxGridSize(),
                                                streams[1]);
  hexForcesTaken = false;
  element::forces::kernelSumSlotForces(forceNodeStart, forceNodeEnd, forceKey, forceSlot, slotForce,
                                       global.nodeBufferB, static_cast<std::uint64_t>(init.numNodes), streams[1]);
  if (timeCopies) {
    // The copies that fit, in their order, within the force kernels' own
    // time (and a tenth) are queued for every later step.
    GPU_CHECK(gpu::rt::eventRecord(stop, nullptr));
    GPU_CHECK(gpu::rt::deviceSynchronize());
    float forceTime = 0.0f;
    GPU_CHECK(gpu::rt::eventElapsedTime(&forceTime, start, stop));
    GPU_CHECK(gpu::rt::eventDestroy(start));
    GPU_CHECK(gpu::rt::eventDestroy(stop));
    std::vector<std::pair<float, MemTransfer>> timed;
    copyArrayTiming(p, &timed);
    float budget = 1.1f * forceTime;
    for (const auto& [ms, t] : timed) {
      if (budget - ms <= 0.0f) continue;
      copies.push_back(t);
      budget -= ms;
    }
    timeCopies = false;
  }
  GPU_CHECK(gpu::rt::deviceSynchronize());
  checkCUDAError();
  // Taking the damping stress off by subtraction would leave rounding in the
  // stress that the host's copy does not have: the kept stress is put back.
  if (damped) __copyArrayDtoD(6 * P, sizeof(double), outputStress(), stress, __FILE__, __LINE__);
  forcesTimer->stopTimer(0);
  firstStepDone = true;
}

// ---------------------------------------------------------------------------
// Array exchange

namespace {

// Device array and values per point of a point-major kind (null for others).
struct KindView {
  double* array;
  int perPoint;
};

}  // namespace

void ElementProcessing::getStressEnergies(double* family) {
  gpu_api::setDevice(devicePlan.device);
  const std::uint32_t q = static_cast<std::uint32_t>(init.pointsPerElement);
  // The element sums go through the front of scratch, free between steps.
  for (std::size_t r = 0; r < runs.size() && r < runModuli.size() / 2; ++r) {
    const MaterialParam& run = runs[r];
    if (run.materialType == 4 || run.elementCount <= 0) continue;
    const std::uint64_t E = std::uint64_t(run.firstElement), P0 = E * q;
    element::energy::kernelStressEnergy(stress + 6 * P0, volume + P0, scratch + E, runModuli[2 * r],
                                        runModuli[2 * r + 1], q, std::uint64_t(run.elementCount), nullptr);
  }
  GPU_CHECK(gpu::rt::deviceSynchronize());
  __copyArrayDtoH(std::uint64_t(init.numElements), sizeof(double), scratch, family + init.elementOffset, __FILE__,
                  __LINE__);
}

const double* ElementProcessing::gradientRows() {
  const std::uint64_t P = pointCount();
  const std::int64_t grid = gpu_api::getMaxGridSize();
  if (defGradPending) {
    // The step's gradient as its one launch formed it (the same
    // operations on the same coordinates and codes).
    const std::uint32_t q = static_cast<std::uint32_t>(init.pointsPerElement);
    element::defgrad::kernelGeometry(gradientCodes, rigidFlag, nullptr, dnDxiTable, connectivity, gradientCoord,
                                     nullptr, nullptr, weights.data(), dxiDyInitial, defGrad,
                                     static_cast<std::uint32_t>(init.nodesPerElement), q, P, elementType, nullptr);
    defGradPending = false;
  }
  if (defGradOut != nullptr) {
    // Kept by the strain step unless the host wrote the gradient since.
    if (!defgradReordered) {
      kernelReorderFromStride(defGrad, defGradOut, 9, 0, P, grid, P, nullptr);
      GPU_CHECK(gpu::rt::deviceSynchronize());
      defgradReordered = true;
    }
    return defGradOut;
  }
  // The interleaved rows go through the rotated-stress part of scratch,
  // which is free between steps.
  kernelReorderFromStride(defGrad, scratch, 9, 0, P, grid, P, nullptr);
  GPU_CHECK(gpu::rt::deviceSynchronize());
  defgradReordered = true;
  return scratch;
}

void ElementProcessing::getDeviceMemoryArrayD(int kind, double* family) {
  if (init.numElements <= 0 || connectivity == nullptr || allRigid || kind < 0 || kind > 18 || family == nullptr)
    return;
  if (kind == 18) {
    getStressEnergies(family);
    return;
  }
  // The stretches come every time they are asked for: the host may have
  // given back its copy of them since the last copy (as it says of others,
  // hostCopyGivenBack).
  if (onHost[static_cast<std::size_t>(kind)] && kind != 4 && kind != 5) return;
  gpu_api::setDevice(devicePlan.device);
  const std::uint64_t P = pointCount(), P0 = std::uint64_t(init.elementOffset) * std::uint64_t(init.pointsPerElement);
  const std::int64_t grid = gpu_api::getMaxGridSize();
  switch (kind) {
    case 1:
      ensureRows(true);
      __copyArrayDtoH(9 * P, sizeof(double), rotation, family + 9 * P0, __FILE__, __LINE__);
      break;
    case 2: __copyArrayDtoH(9 * P, sizeof(double), gradientRows(), family + 9 * P0, __FILE__, __LINE__); break;
    case 4: __copyArrayDtoH(6 * P, sizeof(double), stretch, family + 6 * P0, __FILE__, __LINE__); break;
    case 5: __copyArrayDtoH(6 * P, sizeof(double), stretchInv, family + 6 * P0, __FILE__, __LINE__); break;
    case 6: __copyArrayDtoH(6 * P, sizeof(double), stress, family + 6 * P0, __FILE__, __LINE__); break;
    case 7: __copyArrayDtoH(6 * P, sizeof(double), strain, family + 6 * P0, __FILE__, __LINE__); break;
    case 8: __copyArrayDtoH(6 * P, sizeof(double), currentIncrement(), family + 6 * P0, __FILE__, __LINE__); break;
    case 9:
      if (history && init.numElementsLow > 0)
        __copyArrayDtoH(std::uint64_t(init.numElementsLow), sizeof(double), history, family + historyStart, __FILE__,
                        __LINE__);
      break;
    case 15: {
      ensureRows();
      const std::uint32_t c = static_cast<std::uint32_t>(nComp());
      kernelReorderFromStride(dxiDx, scratch, c, 0, P, grid, P, nullptr);
      GPU_CHECK(gpu::rt::deviceSynchronize());
      __copyArrayDtoH(c * P, sizeof(double), scratch, family + c * P0, __FILE__, __LINE__);
      break;
    }
    default: break;
  }
  onHost[static_cast<std::size_t>(kind)] = 1;
}

const double* ElementProcessing::deviceArrayOnHost(int kind) {
#if defined(KORVANE_CUDA)
  // Device memory: reached through copies only.
  (void)kind;
  return nullptr;
#else
  if (init.numElements <= 0 || connectivity == nullptr || allRigid || init.elementOffset != 0) return nullptr;
  gpu_api::setDevice(devicePlan.device);
  switch (kind) {
    case 1:
      // The rotation rows as the copy would find them.
      ensureRows(true);
      return rotation;
    // The gradient rows as the copy forms them (in scratch without a kept
    // copy: read before anything else asks the block for an array).
    case 2: return gradientRows();
    case 4: return stretch;
    case 5: return stretchInv;
    case 6: return stress;
    case 7: return strain;
    case 8: return currentIncrement();
    // The state variables as the copy lays them out from the family's first
    // value on.
    case 9: return historyStart == 0 && init.numElementsLow > 0 ? history : nullptr;
    default: return nullptr;
  }
#endif
}

void ElementProcessing::getDeviceMemoryArrayF(int kind, float* family) {
  if (init.numElements <= 0 || connectivity == nullptr || allRigid || kind < 0 || kind > 18 || family == nullptr)
    return;
  if (onHost[static_cast<std::size_t>(kind)]) return;
  gpu_api::setDevice(devicePlan.device);
  const std::uint64_t n = std::uint64_t(init.numElements), P = pointCount();
  const std::uint64_t E = std::uint64_t(init.elementOffset), P0 = E * std::uint64_t(init.pointsPerElement);
  switch (kind) {
    case 10:
      element::energy::kernelSumEnergy(elementErosion, rigidFlag, pointEnergy, elementEnergy,
                                       static_cast<std::uint32_t>(init.pointsPerElement), n, elementType, nullptr);
      __copyArrayDtoH(n, sizeof(float), elementEnergy, family + E, __FILE__, __LINE__);
      __setArrayValue(0, n, sizeof(float), elementEnergy, __FILE__, __LINE__);
      break;
    case 12:
      if (damage) __copyArrayDtoH(P, sizeof(float), damage, family + P0, __FILE__, __LINE__);
      break;
    case 13: __copyArrayDtoH(P, sizeof(float), pointEnergy, family + P0, __FILE__, __LINE__); break;
    default: break;
  }
  onHost[static_cast<std::size_t>(kind)] = 1;
}

void ElementProcessing::setDeviceMemoryArrayD(int kind, const double* family) {
  // What the host hands over may be read by the step's update or forces.
  hexUpdateTaken = hexForcesTaken = false;
  if (init.numElements <= 0 || connectivity == nullptr || kind < 0 || kind > 19 || family == nullptr) return;
  gpu_api::setDevice(devicePlan.device);
  const std::uint64_t P = pointCount(), P0 = std::uint64_t(init.elementOffset) * std::uint64_t(init.pointsPerElement);
  switch (kind) {
    case 1:
      // The inverse rows left unstored stay the launch's.
      ensureRows();
      __copyArrayHtoD(9 * P, sizeof(double), family + 9 * P0, rotation, __FILE__, __LINE__);
      break;
    case 2:
    case 3:
      if (kind == 3 && defGradInitial == nullptr) defGradInitial = deviceArray<double>(9 * P);
      if (kind == 3 && defGradInitial == nullptr) break;
      if (staging.size() < 9 * P) staging.assign(9 * P, 0.0);
      toStride(family + 9 * P0, staging.data(), P, 9);
      __copyArrayHtoD(9 * P, sizeof(double), staging.data(), kind == 2 ? defGrad : defGradInitial, __FILE__, __LINE__);
      if (kind == 2) defgradReordered = defGradPending = false;
      if (kind == 3) multiplyInitial = true;
      break;
    case 4: __copyArrayHtoD(6 * P, sizeof(double), family + 6 * P0, stretch, __FILE__, __LINE__); break;
    case 5: __copyArrayHtoD(6 * P, sizeof(double), family + 6 * P0, stretchInv, __FILE__, __LINE__); break;
    case 6: __copyArrayHtoD(6 * P, sizeof(double), family + 6 * P0, stress, __FILE__, __LINE__); break;
    case 7: __copyArrayHtoD(6 * P, sizeof(double), family + 6 * P0, strain, __FILE__, __LINE__); break;
    case 8: __copyArrayHtoD(6 * P, sizeof(double), family + 6 * P0, currentIncrement(), __FILE__, __LINE__); break;
    case 9:
      if (history && init.numElementsLow > 0)
        __copyArrayHtoD(std::uint64_t(init.numElementsLow), sizeof(double), family + historyStart, history, __FILE__,
                        __LINE__);
      break;
    case 14:
      // Temperatures only: gathered from the family's state variables run by
      // run into the staging buffer, uploaded into the block's temperature
      // array and written into the device state variables at each run's
      // temperature position; the other state variables stay as they are.
      if (history == nullptr || temperature == nullptr) break;
      if (staging.size() < P) staging.assign(P, 0.0);
      for (const MaterialParam& run : runs) {
        const std::int32_t loc = run.temperatureLocation, nsv = run.numStateVariables;
        if (loc < 0 || nsv <= 0 || loc >= nsv || run.elementCount <= 0) continue;
        const std::uint64_t q = std::uint64_t(init.pointsPerElement);
        const std::uint64_t first = std::uint64_t(run.firstElement) * q, points = std::uint64_t(run.elementCount) * q;
        const double* source = family + historyStart + run.historyOffset + loc;
        for (std::uint64_t k = 0; k < points; ++k) staging[k] = source[k * std::uint64_t(nsv)];
        __copyArrayHtoD(points, sizeof(double), staging.data(), temperature + first, __FILE__, __LINE__);
        kernelMatModifyThermal(temperature + first, history + run.historyOffset, nsv, loc, points, nullptr);
      }
      GPU_CHECK(gpu::rt::deviceSynchronize());
      onHost[9] = 0;
      break;
    case 16: __copyArrayHtoD(P, sizeof(double), family + P0, volume, __FILE__, __LINE__); break;
    case 17: __copyArrayHtoD(P, sizeof(double), family + P0, initialVolume, __FILE__, __LINE__); break;
    case 19: {
      // The stress factors of the soft elements, one per element of the
      // family (1 for every other element).
      const std::uint64_t n = std::uint64_t(init.numElements);
      const double* f = family + init.elementOffset;
      softElements = std::any_of(f, f + n, [](double x) { return x != 1.0; });
      if (!softElements) break;
      if (softFactor == nullptr) softFactor = deviceArray<double>(n);
      if (softEnergy == nullptr) softEnergy = deviceArray<float>(P);
      __copyArrayHtoD(n, sizeof(double), f, softFactor, __FILE__, __LINE__);
      break;
    }
    default: break;
  }
  onHost[static_cast<std::size_t>(kind)] = 0;
}

void ElementProcessing::setDeviceMemoryArrayF(int kind, const float* family) {
  hexUpdateTaken = hexForcesTaken = false;
  if (init.numElements <= 0 || connectivity == nullptr || kind < 0 || kind > 18 || family == nullptr) return;
  gpu_api::setDevice(devicePlan.device);
  const std::uint64_t P = pointCount(), P0 = std::uint64_t(init.elementOffset) * std::uint64_t(init.pointsPerElement);
  if (kind == 12 && damage) __copyArrayHtoD(P, sizeof(float), family + P0, damage, __FILE__, __LINE__);
  if (kind == 13) __copyArrayHtoD(P, sizeof(float), family + P0, pointEnergy, __FILE__, __LINE__);
  onHost[static_cast<std::size_t>(kind)] = 0;
}

void ElementProcessing::getDeviceMemoryElementD(int kind, int element, double* values) {
  if (init.numElements <= 0 || connectivity == nullptr || element < 0 || element >= init.numElements || !values)
    return;
  gpu_api::setDevice(devicePlan.device);
  const std::uint64_t q = std::uint64_t(init.pointsPerElement), first = std::uint64_t(element) * q;
  const KindView views[9] = {{nullptr, 0},       {rotation, 9}, {nullptr, 0}, {nullptr, 0}, {stretch, 6},
                             {stretchInv, 6},    {stress, 6},   {strain, 6},  {currentIncrement(), 6}};
  if (kind == 1) ensureRows(true);
  if (kind >= 1 && kind <= 8 && views[kind].array) {
    const std::uint64_t c = std::uint64_t(views[kind].perPoint);
    __copyArrayDtoH(c * q, sizeof(double), views[kind].array + c * first, values, __FILE__, __LINE__);
  } else if (kind == 11 && effPlasticStrain) {
    __copyArrayDtoH(q, sizeof(float), effPlasticStrain + first, stagingF.data(), __FILE__, __LINE__);
    for (std::uint64_t i = 0; i < q; ++i) values[i] = static_cast<double>(stagingF[i]);
  }
}

// ---------------------------------------------------------------------------
// Repacking

ElemProcessInitParam ElementProcessingRepacker::repackInitParam(const ElemProcessInitParam& init, int elementType,
                                                               int first, int count) const {
  ElemProcessInitParam cut = init;
  const int N = init.numElements;
  const int a = std::max(0, first);
  const int n = a + count <= N ? std::max(0, count) : std::max(N - a, 0);
  const std::int64_t p = init.pointsPerElement, k = init.nodesPerElement, c = elementComponents(elementType);
  const std::int64_t P = std::int64_t(a) * p;
  auto move = [](auto* ptr, std::int64_t by) { return ptr ? ptr + by : ptr; };
  if (init.lochis && a < N) {
    const std::int64_t start = init.lochis[a];
    cut.numElementsLow = a + n >= N ? static_cast<std::int32_t>(init.numElementsLow - start + 1)
                                    : static_cast<std::int32_t>(init.lochis[a + n] - start);
    cut.history = move(init.history, start - 1);
  } else {
    cut.numElementsLow = 0;
  }
  cut.node = move(init.node, std::int64_t(a) * k);
  cut.dxi_dy = move(init.dxi_dy, c * P);
  cut.ini_fmat = move(init.ini_fmat, 9 * P);
  cut.uinv = move(init.uinv, 6 * P);
  cut.inivol = move(init.inivol, P);
  cut.umat = move(init.umat, 6 * P);
  cut.stress = move(init.stress, 6 * P);
  cut.strain = move(init.strain, 6 * P);
  cut.size_sf = move(init.size_sf, 4 * std::int64_t(a));
  cut.esize = move(init.esize, a);
  cut.stiffness = move(init.stiffness, 6 * std::int64_t(a));
  cut.damp_data = move(init.damp_data, 2 * std::int64_t(a));
  cut.damp_stress = move(init.damp_stress, 6 * P);
  cut.pid = move(init.pid, a);
  cut.lochis = move(init.lochis, a);
  cut.numElements = n;
  cut.elementOffset = a;
  return cut;
}

DefgradRuntimeParam ElementProcessingRepacker::repackDefgradParam(const DefgradRuntimeParam& p, int elementType,
                                                                 int first, int ipPerElement) const {
  const std::int64_t a = first, P = a * ipPerElement, c = elementComponents(elementType);
  DefgradRuntimeParam r = p;
  auto move = [](auto* ptr, std::int64_t by) { return ptr ? ptr + by : ptr; };
  r.fail = move(p.fail, a);
  r.esize = move(p.esize, a);
  r.dxi_dx = move(p.dxi_dx, c * P);
  r.volume = move(p.volume, P);
  r.deps = move(p.deps, 6 * P);
  return r;
}

StressParam ElementProcessingRepacker::repackStressParam(const StressParam& p, int, int first,
                                                         int ipPerElement) const {
  const std::int64_t a = first, P = a * ipPerElement;
  StressParam r = p;
  auto move = [](auto* ptr, std::int64_t by) { return ptr ? ptr + by : ptr; };
  r.fail = move(p.fail, a);
  r.stress = move(p.stress, 6 * P);
  r.rmat = move(p.rmat, 9 * P);
  r.stiffness = move(p.stiffness, 6 * a);
  r.gpu_dmg = move(p.gpu_dmg, P);
  r.eosdata = move(p.eosdata, P);
  return r;
}

InternalForcesParam ElementProcessingRepacker::repackInternalForceParam(const InternalForcesParam& p, int, int first,
                                                                        int ipPerElement) const {
  const std::int64_t P = std::int64_t(first) * ipPerElement;
  InternalForcesParam r = p;
  auto move = [](auto* ptr, std::int64_t by) { return ptr ? ptr + by : ptr; };
  r.stress = move(p.stress, 6 * P);
  r.strain = move(p.strain, 6 * P);
  r.fmat = move(p.fmat, 9 * P);
  r.rmat = move(p.rmat, 9 * P);
  return r;
}

bool gpu_element_type_built(int32_t elementType) { return ElementProcessing::typeBuilt(elementType); }

bool gpu_stress_update_built(int32_t materialType, const double* matParams) {
  return ElementProcessing::materialBuilt(materialType, matParams);
}

bool gpu_stress_update_with_eos_built(int32_t materialType) {
  // The models whose kernels read the pressure of the equation-of-state step.
  static constexpr int32_t kTypes[] = {1, 2, 3, 8, 28, 41, 50, 57, 62, 63};
  return std::find(std::begin(kTypes), std::end(kTypes), materialType) != std::end(kTypes);
}
