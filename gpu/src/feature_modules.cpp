#include "gpu/feature_modules.h"

// None of these modules can be constructed in this build; their operations
// exist for the engine's routing and are never reached.

Particles::Particles(const ParticlesInitParam&, int, int, const std::string&) {
  throw gpu::ModuleUnavailable("particles");
}
void Particles::executeCollision(const ParticlesPpCollisionParam&) {}
void Particles::executeSurfaceCalculation(float*) {}
void Particles::setAutoSurfaceCalculation(int, int) {}
void Particles::setDeviceMemoryArray(int, int, float*) {}
void Particles::releaseMemory() {}
float Particles::getTimerTotal() const { return 0.0f; }
void Particles::printTimerResult() const {}

