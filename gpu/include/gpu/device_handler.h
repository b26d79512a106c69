/*
 * Declares how the devices of a run are found, filtered, ordered and chosen, with DevicePlan
 * values passed between the steps in vectors. The handler's own state is two id lists, and the
 * planner's is two integers given at construction. Sorting and its comparators are static, so they
 * cannot depend on a planner's settings. Most results come back through reference or pointer
 * parameters.
 */
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "gpu/device_plan.h"

// Device discovery: one DevicePlan per usable device (compute capability
// 5.0 or higher), peers, filters for the planner.
class DeviceHandler {
 public:
  std::uint64_t getNumValidDevices();
  int getDeviceLimitMode(const char* file, int line);
  void getDeviceInfo(int device, std::uint64_t* freeBytes, std::uint64_t* usedBytes);
  void getAllDevices(std::vector<DevicePlan>& out, int unused);
  std::vector<int> getPeerDevices(const DevicePlan& plan, const std::vector<DevicePlan>& all);
  void getConditionalDeviceList(const std::vector<DevicePlan>& all, std::vector<DevicePlan>& out,
                                const std::vector<int>* positions, int sortMode, bool excludeTimeout);
  void reduceDeviceList(std::vector<DevicePlan>& list, int count);
  void getBestDevices(std::vector<std::pair<int, std::uint64_t>>& out);
  static int convertSmVer2Cores(int major, int minor);

  // Copies the ids, so the caller may free its array afterwards; the previous list is replaced,
  // not extended. The array must hold at least count entries: {2, 5} with count 2 stores both, and
  // count 0 leaves the list empty.
  void setOccupiedList(const int* list, int count) { occupied.assign(list, list + count); }
  void getOccupiedList(std::vector<int>& out) const { out = occupied; }
  void setUsedList(const int* list, int count) { used.assign(list, list + count); }
  void getUsedList(std::vector<int>& out) const { out = used; }

 private:
  std::vector<int> occupied;
  std::vector<int> used;
};

int _ConvertSMVer2Cores(int major, int minor);
// Shares its name with a DeviceHandler member, so an unqualified call inside that class picks the
// member; reaching this one from there takes a leading ::.
int getDeviceLimitMode(const char* file, int line);
void getDeviceInfo(int device, std::uint64_t* freeBytes, std::uint64_t* usedBytes);
void checkCudaCompatibility();
void setDevicePlannerData(const std::vector<DevicePlan>& chosen, const std::vector<DevicePlan>& all);
int getDevicePlannerData(std::vector<DevicePlan>& chosen, std::vector<DevicePlan>& all);
void clearDevicePlannerData();
int getDeviceBusID(int device);
bool deviceUsable(int major, int minor);

// Chooses the devices of a run.
class GpuPlanner {
 public:
  GpuPlanner() = default;
  explicit GpuPlanner(int benchmark) : benchmark(benchmark) {}
  GpuPlanner(int benchmark, int debugFlags) : benchmark(benchmark), debugFlags(debugFlags) {}

  // Both output lists have the same type, so swapping chosen and all still compiles.
  int getDevices(std::uint64_t validDeviceCount, int requestedDevice, int sortMode, std::uint64_t deviceCount,
                 const std::vector<int>& requestedIds, std::vector<DevicePlan>& chosen, std::vector<DevicePlan>& all);
  int getDevices(std::uint64_t validDeviceCount, int requestedDevice, int sortMode, std::uint64_t deviceCount,
                 std::vector<DevicePlan>& chosen, std::vector<DevicePlan>& all);
  static void sortList(std::vector<DevicePlan>& list, int sortMode);
  // Takes both plans by value, so each comparison copies two whole structs, 256-byte names
  // included.
  static bool deviceMemorySort(DevicePlan a, DevicePlan b);
  static bool devicePerformanceSort(DevicePlan a, DevicePlan b);
  static bool deviceProcessSort(DevicePlan a, DevicePlan b);
  static bool deviceP2pSort(DevicePlan a, DevicePlan b);
  // Prints the message of a non-zero code and ends the process with status 1.
  static void getErrorMsg(int code);
  void getInfo(char* driver, int driverLength, char* nvml, int nvmlLength);
  void getInfoCuda(int* driver, int* runtime);

 private:
  int benchmark = 0;
  int debugFlags = 0;
};
