#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

#include "gpu/cfd.h"
#include "gpu/contact_modules.h"
#include "gpu/device_plan.h"
#include "gpu/module_params.h"

// GPU modules of features whose subsystem has no GPU path in this build:
// particles. Each class carries the operations the engine routes to it;
// constructing one throws ModuleUnavailable, so the engine refuses the deck
// when the solver core asks for the module and never holds one.
namespace gpu {
struct ModuleUnavailable : std::runtime_error {
  explicit ModuleUnavailable(const std::string& module) : std::runtime_error(module) {}
};
}  // namespace gpu

class Particles {
 public:
  Particles(const ParticlesInitParam& init, int debugOptions, int modelVersion, const std::string& reportPath);
  void executeCollision(const ParticlesPpCollisionParam& p);
  void executeSurfaceCalculation(float* flags);
  void setAutoSurfaceCalculation(int on, int interval);
  void setDeviceMemoryArray(int kind, int block, float* array);
  void releaseMemory();
  float getTimerTotal() const;
  void printTimerResult() const;
};



