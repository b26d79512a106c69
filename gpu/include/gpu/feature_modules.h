#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

#include "gpu/cfd.h"
#include "gpu/contact_modules.h"
#include "gpu/device_plan.h"
#include "gpu/module_params.h"
#include "gpu/particles.h"

// A module the engine cannot build throws ModuleUnavailable from its
// constructor; the engine then refuses the deck with the "not available"
// message and holds no module.
namespace gpu {
struct ModuleUnavailable : std::runtime_error {
  explicit ModuleUnavailable(const std::string& module) : std::runtime_error(module) {}
};
}  // namespace gpu





