#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

#include "gpu/cfd.h"
#include "gpu/contact_modules.h"
#include "gpu/device_plan.h"
#include "gpu/module_params.h"

// GPU modules of features whose subsystem has no GPU path in this build:
// particles and the vulnerable-area assessment. Each class carries the operations the engine routes to it;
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


class Vaa {
 public:
  Vaa(const VaaInitParam& init, int debugOptions, int modelVersion, std::int32_t* stopRequest, bool report,
      const std::string& reportPath);
  void executeVaa(const VaaParam& p);
  void copyInitializationData(const float* reals, const std::int32_t* a, const std::int32_t* b, const std::int32_t* c,
                              const std::int32_t* d, const std::int32_t* e, std::int32_t count);
  void releaseMemory();
  float getTimerTotal() const;
  void printTimerResult() const;
};
