#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "gpu/device_plan.h"
#include "gpu/gpu_memory.h"
#include "gpu/module_params.h"
#include "gpu/runtime.h"
#include "gpu/sort_reduce.h"
#include "gpu/timer.h"

// Nodal time integration of the whole model on one device: per step the
// force and mass sums with the link and tie transfers, the accelerations by
// regular mass scaling, and the velocity and coordinate update with
// constraint codes, velocity limit, petrified nodes, symmetry walls and the
// external work of the step. Index arrays of the store are 1-based; the
// module keeps 0-based copies on the device.
class TimeIntegration {
 public:
  TimeIntegration(const TimeIntegrationInitParam& init, int debugOptions, int modelVersion, std::string reportPath);
  ~TimeIntegration();
  TimeIntegration(const TimeIntegration&) = delete;
  TimeIntegration& operator=(const TimeIntegration&) = delete;

  void setDevicePlan(const DevicePlan& plan) { devicePlan = plan; }
  // Predicted device memory in MB (prediction mode: nothing is allocated).
  std::uint64_t getAllocatedSize();
  void allocateMemory();
  // Keeps the engine's coordinate array of the device and uploads the
  // static data (level lists, link and tie tables, gather indexes).
  void setDeviceMemoryInit(double* coordinates);
  void executeAccelerationSetup(const AccelerationSetupParam& p);
  void executeAcceleration(const AccelerationParam& p);
  void executeTimeIntegration(const TimeintParam& p);
  float getTimerTotal() const;
  void printTimerResult() const;
  void releaseMemory();

  // Routine that clears the external, damping and tie force vectors of the
  // host while the results of the step come back.
  static void setForceResetHook(void (*hook)());

  const TimeIntegrationInitParam& getInitParam() const { return init; }

 private:
  void allocateDeviceMemory();
  void calculateAcceleration(const AccelerationParam& p);
  void calculateTimeIntegration(const TimeintParam& p);
  void getDeviceMemory(const TimeintParam& p);
  void buildGather(const std::int32_t* keys, std::uint64_t entries, std::uint32_t* slotOf, std::uint32_t* runStart,
                   std::uint32_t* runEnd);
  // Whether the step's linked level slices cover one run [first, last) of
  // the level list in level order (the one-pass kernels' condition).
  bool linkedRun(const std::int32_t* levelOffsets, std::int32_t& first, std::int32_t& last) const;

  TimeIntegrationInitParam init;
  int debugOptions;
  int modelVersion;
  std::string reportPath;
  DevicePlan devicePlan{};
  std::uint32_t n = 0;
  std::uint64_t linkEntries = 0;   // L1
  std::uint64_t tieEntries = 0;    // L2
  std::uint64_t splitEntries = 0;  // S
  bool tieSwitch = false;
  // Every node follows only itself (one link entry, to the node) and
  // appears at most once in the linked level list, and nothing is tied or
  // split: the steps then run in one pass per node.
  bool ownLinks = false;
  bool allocated = false;
  std::uint32_t petrifyLength = 0;
  // Results of the step's one-pass update that the kernel wrote into the
  // store itself (host back end): their copies back are left out.
  struct Written {
    bool velocity = false, coords = false, speed = false;
  } written;
  Timer accelerationTimer;
  Timer integrationTimer;
  std::unique_ptr<CachedAllocator> allocator;

  gpu::rt::Stream streams[6] = {};
  gpu::rt::Event events[6] = {};
  float* workSums = nullptr;  // pinned: external, damping, limit energy
  std::int32_t* splitStaging = nullptr;

  double* coords = nullptr;  // the engine's array, not owned
  double *oldCoords = nullptr, *acc = nullptr, *vel = nullptr, *force = nullptr, *mass = nullptr,
         *addMass = nullptr, *extraMass = nullptr, *rebarForce = nullptr;
  float* contactMass = nullptr;
  double *extForce = nullptr, *dampForce = nullptr, *damperForce = nullptr, *tieForce = nullptr;
  double *planeNormals = nullptr, *planePoints = nullptr;
  std::int32_t *linkedList = nullptr, *tiedList = nullptr, *tieState = nullptr;
  std::int32_t* linkedPosition = nullptr;  // each node's place in the linked level list (ownLinks)
  std::int32_t *codes = nullptr, *rigid = nullptr, *freeFlags = nullptr, *planeCodes = nullptr;
  std::int32_t *linkOffsets = nullptr, *partners = nullptr;
  double* linkWeights = nullptr;
  std::int32_t *tieOffsets = nullptr, *masters = nullptr;
  double *tieWeights = nullptr, *tieRecords = nullptr;
  std::int32_t* petrifyList = nullptr;
  double* petrifyCoords = nullptr;
  double* speed = nullptr;
  float *extWork = nullptr, *dampWork = nullptr, *limitEnergy = nullptr;
  std::int32_t* limitFlag = nullptr;
  std::int32_t *splitOffsets = nullptr, *splitNodes = nullptr, *splitPieces = nullptr, *splitCounts = nullptr;
  gpu::Float4* linkSlots = nullptr;
  std::uint32_t *linkSlotOf = nullptr, *linkTargets = nullptr, *linkStart = nullptr, *linkEnd = nullptr;
  gpu::Float4* tieSlots = nullptr;
  std::uint32_t *tieSlotOf = nullptr, *tieTargets = nullptr, *tieStart = nullptr, *tieEnd = nullptr;
};
