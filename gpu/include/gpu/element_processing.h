#pragma once

#include <cstdint>
#include <string>

#include "gpu/device_plan.h"
#include "gpu/gpu_params.h"

// Element-processing module of one element type and device block, in the
// engine's module life cycle (creation, size prediction, device plan,
// allocation, upload, release, timing). Its element kernels are not part of
// this build: available() is false and the solver core refuses a deck that
// needs them.
class ElementProcessing {
 public:
  ElementProcessing(int elementType, int blockNumber, const ElemProcessInitParam& init, const GlobalInitParam& global,
                    std::string userMaterialLibrary, std::string reportPath);

  static bool available() { return false; }

  std::uint64_t getAllocatedSize();
  void allocateMemory();
  void setDevicePlan(const DevicePlan& plan) { devicePlan = plan; }
  void setDeviceMemoryInit() {}
  void getMaterialInfo(const ElemProcessInitParam&) {}
  void releaseMemory() {}
  ElemProcessInitParam getInitParam() const { return init; }
  int getNumElements() const { return init.numElements; }
  int getElementType() const { return elementType; }
  const DevicePlan& getDevicePlan() const { return devicePlan; }
  const GlobalInitParam& getGlobalParam() const { return global; }
  float getTimerTotal() const { return 0.0f; }
  void printTimerResult() const {}
  void getDampingEnergy(double&) const {}

 private:
  int elementType;
  int blockNumber;
  ElemProcessInitParam init;
  GlobalInitParam global;
  std::string userMaterialLibrary;
  std::string reportPath;
  DevicePlan devicePlan{};
};

// Cuts engine-wide records into per-block records.
class ElementProcessingRepacker {
 public:
  // The record cut to elements first .. first + count - 1, the count limited
  // to the elements that exist.
  ElemProcessInitParam repackInitParam(const ElemProcessInitParam& init, int elementType, int first, int count) const;
};
