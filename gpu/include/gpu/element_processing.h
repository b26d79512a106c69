#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "gpu/device_plan.h"
#include "gpu/gpu_memory.h"
#include "gpu/gpu_params.h"

// Element-processing module of one element type and device block, in the
// engine's module life cycle (creation, size prediction, device plan,
// allocation, upload, release, timing). A block of a type with force
// kernels holds its connectivity and its force key index on the device,
// built once at upload; the strain, stress and time-integration kernels are
// not part of this build: available() is false and the solver core refuses a
// deck that needs them.
class ElementProcessing {
 public:
  ElementProcessing(int elementType, int blockNumber, const ElemProcessInitParam& init, const GlobalInitParam& global,
                    std::string userMaterialLibrary, std::string reportPath);

  static bool available() { return false; }

  std::uint64_t getAllocatedSize();
  void allocateMemory();
  void setDevicePlan(const DevicePlan& plan) { devicePlan = plan; }
  void setDeviceMemoryInit();
  void getMaterialInfo(const ElemProcessInitParam&) {}
  void releaseMemory();
  ElemProcessInitParam getInitParam() const { return init; }
  int getNumElements() const { return init.numElements; }
  int getElementType() const { return elementType; }
  const DevicePlan& getDevicePlan() const { return devicePlan; }
  const GlobalInitParam& getGlobalParam() const { return global; }
  float getTimerTotal() const { return 0.0f; }
  void printTimerResult() const {}
  void getDampingEnergy(double&) const {}

  // Step work of the block. Each makes the block's device current itself and
  // returns at once when the block is inactive or has no elements; without
  // the element kernels every block is inactive.
  void computeStrainsRotations(const DefgradRuntimeParam&) {}
  void computeStressUpdate(const StressParam&) {}
  void computeInternalForces(const InternalForcesParam&) {}
  void computeNodePressure(const SmoothPressureParam&) {}
  void computeSmoothedPressure() {}
  // Element arrays of the block's range between the device and a whole
  // host array of the type (nothing without element arrays on the device).
  void getDeviceMemoryArrayD(int, double*) {}
  void getDeviceMemoryArrayF(int, float*) {}
  void setDeviceMemoryArrayD(int, const double*) {}
  void setDeviceMemoryArrayF(int, const float*) {}
  void getDeviceMemoryElementD(int, int, double*) {}

 private:
  int elementType;
  int blockNumber;
  ElemProcessInitParam init;
  GlobalInitParam global;
  std::string userMaterialLibrary;
  std::string reportPath;
  DevicePlan devicePlan{};
  // Force key index of the block (device arrays; null when the type has no
  // force kernels or the block no elements).
  std::int32_t* connectivity = nullptr;
  std::uint32_t* forceKey = nullptr;
  std::uint32_t* forceSlot = nullptr;
  std::uint32_t* forceSortedSlot = nullptr;
  std::uint32_t* forceNodeStart = nullptr;
  std::uint32_t* forceNodeEnd = nullptr;
  double* slotForce = nullptr;
  std::unique_ptr<CachedAllocator> allocator;

 public:
  // Device arrays of the force index, for checks.
  const std::uint32_t* getForceKey() const { return forceKey; }
  const std::uint32_t* getForceSortedSlot() const { return forceSortedSlot; }
  const std::uint32_t* getForceNodeStart() const { return forceNodeStart; }
  const std::uint32_t* getForceNodeEnd() const { return forceNodeEnd; }
  std::uint64_t getSlotCount() const;
};

// Cuts engine-wide records into per-block records.
class ElementProcessingRepacker {
 public:
  // The record cut to elements first .. first + count - 1, the count limited
  // to the elements that exist.
  ElemProcessInitParam repackInitParam(const ElemProcessInitParam& init, int elementType, int first, int count) const;
  // Step records for a block: the engine-wide record, which the block reads
  // from its element offset on (the array layouts are the element module's).
  DefgradRuntimeParam repackDefgradParam(const DefgradRuntimeParam& p, int, int, int) const { return p; }
  StressParam repackStressParam(const StressParam& p, int, int, int) const { return p; }
  InternalForcesParam repackInternalForceParam(const InternalForcesParam& p, int, int, int) const { return p; }
};
