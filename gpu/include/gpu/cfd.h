#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <vector>

#include "gpu/cfd_kernels.h"
#include "gpu/cfd_sph_kernels.h"
#include "gpu/device_plan.h"
#include "gpu/gpu_memory.h"
#include "gpu/module_params.h"
#include "gpu/runtime.h"
#include "gpu/sort_reduce.h"
#include "gpu/timer.h"

// What the particle module hands the gas module for the gas-particle
// coupling: its SPH arrays and counts. Without a particle module (or without
// SPH particles) the record is empty and the coupling stays off.
struct CfdParticleParam {
  std::uint32_t* sphStatus = nullptr;
  gpu::DoubleBuffer<std::uint32_t>* sortKeys = nullptr;
  gpu::DoubleBuffer<std::uint32_t>* sortValues = nullptr;
  float* sphPosition = nullptr;
  float* sphForce = nullptr;
  float* sphVelocity = nullptr;
  float* couplingScalar = nullptr;
  float* continuumKineticEnergy = nullptr;
  float* surfaceOut = nullptr;
  float* surfaceWork = nullptr;
  float* dampingEnergy = nullptr;
  std::uint32_t* couplingIndex = nullptr;
  std::uint64_t kindCount[4] = {0, 0, 0, 0};
  std::uint64_t sphStart = 0;
  gpu::rt::Event* event = nullptr;
  bool* memoryAllocated = nullptr;
};

// The gas grid on one device: created once from the grid set-up's arrays,
// advanced one gas step at a time by executeCfd, exchanging its cell arrays
// with the data store on demand. The host arrays of every exchange are those
// the caller passes; the store's heaps may move, so none is kept or pinned.
class Cfd {
 public:
  Cfd(const CfdInitParam& init, int deviceIndex, int moduleIndex, bool engineFlag, const std::string& reportPath);
  ~Cfd();
  Cfd(const Cfd&) = delete;
  Cfd& operator=(const Cfd&) = delete;

  static cfd::CfdGridParams constructGridParams(const CfdInitParam& init);
  static cfd::CfdGasParams constructGasParams(const CfdInitParam& init);
  // The coarser grid of the particle coupling; writes its counts and widths
  // into words 71-73 of the control and real words when it differs.
  static cfd::CfdGridParams constructSphGridParams(const cfd::CfdGridParams& grid, const CfdInitParam& init);

  void setDevicePlan(const DevicePlan& plan) { devicePlan = plan; }
  // Device memory in MB that allocateDeviceMemory takes (prediction mode).
  std::uint64_t getAllocatedSize();
  void printAllocatedSize(std::FILE* file);
  void allocateMemory();
  void setDeviceMemoryInit(const CfdParticleParam& particles);

  void executeCfd(const CfdParam& p);
  void executeCfdPressure(const CfdPressureParam& p);
  void getData(const CfdDataParam& p);
  void setData(const CfdDataParam& p);
  void setBuffers(const float* mass, const float* energy);
  void getDatabaseData(const CfdDatabaseDataParam& p);
  void setDatabaseData(const CfdDatabaseDataParam& p);
  void swapPointers();

  int getFeCouplingFlag() const { return feCouplingFlag; }
  int getSphCouplingFlag() const { return sphCouplingFlag; }
  float getTimerTotal() const;
  void printTimerResult() const;
  void releaseMemory();

  const cfd::CfdGridParams& gridParams() const { return grid; }
  std::uint64_t cellCount() const { return n; }

 private:
  void allocateHostMemory();
  void allocateDeviceMemory(bool real);
  void calculateCfd(const CfdParam& p);
  void getDeviceMemory(const CfdParam& p);
  cfd::CfdArrays arrays();
  // Gas-particle coupling: on while the flag is set and the particle module
  // holds its memory.
  bool couplingReady() const;
  cfd::CfdSphArrays sphArrays();
  void calculateSphBlockedCells();
  void calculateSphCoupling(const CfdPressureParam& p);
  void calculateSphSmoothForce(const CfdPressureParam& p);
  static constexpr float kSmoothReach = 2.5f, kSurfaceThreshold = 0.6f;
  std::vector<float> hostForce;  // the coupling forces read back (4 per smoothed particle)

  CfdInitParam init;
  CfdParticleParam particles{};
  DevicePlan devicePlan{};
  std::string reportPath;
  int deviceIndex = 0;
  int moduleIndex = 0;
  std::uint64_t n = 0, n2 = 0, sphCells = 0;
  std::int32_t geometryInterval = 0, updateOn = 0;
  int feCouplingFlag = 0, sphCouplingFlag = 0;
  std::uint64_t sphOffset = 0;
  cfd::CfdGridParams grid{}, sphGrid{};
  cfd::CfdGasParams gas{};
  bool recordsLoaded = false;

  static constexpr int kStreams = 10;
  gpu::rt::Stream streams[kStreams] = {};
  gpu::rt::Event events[kStreams] = {};
  CubStorage cub;
  std::unique_ptr<CachedAllocator> allocator;
  double* results = nullptr;  // pinned: the eight results of a step
  bool allocated = false;
  bool stepped = false;

  // Timers: flux and velocity, density and energy, advection, diffusion,
  // sph mark cells, sph force coupling, sph force smoothing.
  Timer timers[7];

  // Device arrays.
  float* state = nullptr;  // 4 n: the two (energy, density) pairs
  float* current = nullptr;
  float* other = nullptr;
  std::uint16_t* faceFactor = nullptr;
  std::int32_t* block = nullptr;
  float *pressure = nullptr, *ohm = nullptr, *energyOffset = nullptr, *detonationTime = nullptr, *eta = nullptr,
        *impermeability = nullptr;
  float *velocity = nullptr, *prop = nullptr;
  float *divergence = nullptr, *energyContent = nullptr, *kineticContent = nullptr, *ohmContent = nullptr,
        *offsetContent = nullptr;
  float *momentum = nullptr, *propContent = nullptr;
  float *reductionA = nullptr, *reductionB = nullptr;
  float *boundaryFlux = nullptr, *soundSpeed2 = nullptr, *speed2 = nullptr, *internalEnergy = nullptr,
        *kineticEnergy = nullptr, *stepFactor = nullptr;
  std::uint32_t* faceKey = nullptr;
  float *massBuffer = nullptr, *energyBuffer = nullptr, *massShare = nullptr, *energyShare = nullptr;
  double *sumPartials = nullptr, *sums = nullptr;  // partial sums; 8 results
  // The coupling of the last step per smoothed particle: force, starting
  // velocity, cell; partial sums of the work.
  float *lastForce = nullptr, *lastVelocity = nullptr;
  std::uint32_t* lastCell = nullptr;
  double* workPartials = nullptr;
};
