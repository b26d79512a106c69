#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "gpu/device_plan.h"
#include "gpu/gpu_memory.h"
#include "gpu/module_params.h"
#include "gpu/runtime.h"
#include "gpu/timer.h"

// Conjugate-gradient solve of the selective-mass-scaling system M a = f on
// one device: single-precision matrix values in compressed rows (one row per
// node, applied to its three components), double-precision vectors, free
// directions selected by an integer mask. Every solve starts from zero.
class ConjugateGradient {
 public:
  // Outcome of the last solve.
  enum class Status { Converged, ZeroRightHandSide, NotConverged, Breakdown };
  static constexpr int kMaxIterations = 200;
  static constexpr double kTolerance = 1e-8;

  ConjugateGradient(const ConjugateInitParam& init, int debugOptions, int modelVersion, std::string reportPath);
  ~ConjugateGradient() = default;
  ConjugateGradient(const ConjugateGradient&) = delete;
  ConjugateGradient& operator=(const ConjugateGradient&) = delete;

  void setDevicePlan(const DevicePlan& plan) { devicePlan = plan; }
  std::uint64_t getAllocatedSize();
  void allocateMemory();
  void setDeviceMemoryInit();
  void updateMatrixVal(const float* values);
  void execute(const ConjugateRuntimeParam& p);
  void getDeviceMemory(const ConjugateRuntimeParam& p);
  float getTimerTotal() const { return timer.getTotalTime(); }
  void printTimerResult() const { timer.printTimerResult(1, "sms"); }
  void releaseMemory();

  Status lastStatus() const { return status; }
  int lastIterations() const { return iterations; }
  // Squared residual of the last iterate over the initial one.
  double lastResidualRatio() const { return ratio; }

 private:
  void allocateHostMemory();
  void allocateDeviceMemory();
  void setDeviceMemory(const ConjugateRuntimeParam& p);
  void calculateAcceleration();
  double dot(const double* a, const double* b);

  ConjugateInitParam init;
  int debugOptions;
  int modelVersion;
  std::string reportPath;
  DevicePlan devicePlan{};
  std::uint32_t dofCount = 0;
  std::uint32_t nonZeros = 0;
  Timer timer;
  std::unique_ptr<CachedAllocator> allocator;
  gpu::rt::Stream streams[3] = {};
  bool allocated = false;
  double alpha = 0.0, beta = 0.0, rho = 0.0, rhoNew = 0.0;
  Status status = Status::Converged;
  int iterations = 0;
  double ratio = 0.0;

  std::int32_t* mask = nullptr;
  double* b = nullptr;
  float* values = nullptr;
  std::int32_t* columns = nullptr;
  std::int32_t* rowStart = nullptr;
  double *p = nullptr, *r = nullptr, *x = nullptr, *q = nullptr, *terms = nullptr;
};
