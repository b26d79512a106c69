#pragma once

// User material libraries: the records passed across the library boundary,
// the loader shared by the GPU registry (MaterialModelUser) and the CPU
// material driver (LoadUserMaterial), and the flat entry points of the CPU
// side. A library is named only on the command line; it is opened by its
// absolute path with every symbol bound at load time, and it must export
// "mat_user_abi_version" returning kUserMaterialAbi.

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "gpu/material_model.h"
#include "gpu/runtime.h"

constexpr std::int32_t kUserMaterialAbi = 2;

struct UserMatProp {
  MatProperties props;
  std::int32_t damageGateLoc = -1;
};

struct UserMatOutputName {
  std::int32_t position;
  char name[40];
};

struct UserMatConfig {
  std::uint8_t gpuFlag = 0;
  std::uint8_t padding[3];
  std::int32_t numStateVariables = 0;
  std::int32_t plasticStrainLocation = 0;
  std::int32_t temperatureLocation = 0;
  std::int32_t textureLocation = 0;
  std::int32_t damageLocation = -1;
  std::int32_t damageFlag = 0;
  std::int32_t damageLocation2 = -1;
  std::int32_t outputList[50];
  UserMatOutputName outputNames[50];
  // Failure type of the material (0 or more), or, when failureSlot is above
  // 0, the 1-based slot of the material record that holds it.
  std::int32_t failureType = 0;
  std::int32_t failureSlot = 0;
  // Up to 25 1-based slots of the material record whose fields are curve or
  // function ids (0 ends the list); the solver checks each id and hands the
  // library the curve's internal index minus one.
  std::int32_t curveSlots[25] = {};
  UserMatConfig() {
    for (std::int32_t& v : outputList) v = -1;
    for (UserMatOutputName& n : outputNames) n.position = -1;
  }
};

struct UserMatHost {
  const double* params;
};

struct UserMatDevice {
  std::int32_t* ipFailed;
  std::int32_t* elementErosion;
  const std::int32_t* curveTable;
  const double* curvePoints;
  double* strain;
  double* strainIncrement;
  double* stress;
  double* defGradSoA;
  double* stretch;
  double* initialVolume;
  double* volume;
  double* stateVariables;
  double* eosState;
  void* reserved;
  double* shearModulus;
  double* bulkModulus;
  double* bulkViscosity;
  double* stiffnessAux;
  std::int32_t eosId;
  std::int32_t numStateVariables;
  std::int32_t ipPerElement;
  std::int32_t padding;
  std::uint64_t pointCount;
  std::uint64_t pointStride;
  double timeValue;
  double dt;
  double time;
};

struct UserMatCPU {
  std::int32_t* failedCount;
  std::int32_t* solverWord;
  const std::int32_t* passInt;
  const double* passReal;
  double* strain;
  double* strainIncrement;
  double* stress;
  double* defGrad;
  double* tensor;
  double* stateVariables;
  double* params;
  double* stiffness;
  double elementInitialVolume, elementVolume, pointInitialVolume, pointVolume;
  std::int32_t element, ip, family, padding;
  double dt, time;
  std::int32_t pointWord, padding2;
  std::int32_t* faces;
  double* faceValues;
  double* faceVectors;
};

struct UserMatInitCPU {
  const std::int32_t* passInt;
  const double* passReal;
  double* strain;
  double* stress;
  double* ipCoord;
  double* stateVariables;
  double* params;
  double* stiffness;
  std::int32_t element, ip, family, pointWord;
  std::int32_t* faces;
  double* faceValues;
  double* faceVectors;
};

static_assert(sizeof(UserMatProp) == 36 && sizeof(UserMatConfig) == 2540 && sizeof(UserMatHost) == 8 &&
                  sizeof(UserMatDevice) == 200 && sizeof(UserMatCPU) == 192 && sizeof(UserMatInitCPU) == 104,
              "user material records are a fixed binary interface");
static_assert(offsetof(UserMatConfig, outputList) == 32 && offsetof(UserMatConfig, outputNames) == 232 &&
              offsetof(UserMatConfig, failureType) == 2432 && offsetof(UserMatConfig, curveSlots) == 2440 &&
              offsetof(UserMatDevice, eosId) == 144 && offsetof(UserMatDevice, pointCount) == 160 &&
              offsetof(UserMatCPU, element) == 128 && offsetof(UserMatCPU, pointWord) == 160 &&
              offsetof(UserMatInitCPU, element) == 64);

using UserConfigFn = std::int16_t (*)(UserMatConfig*, UserMatProp*);
using UserGpuFn = std::int16_t (*)(UserMatHost, UserMatDevice, gpu::rt::Stream);
using UserInitFn = std::int16_t (*)(UserMatInitCPU);
using UserCpuFn = std::int16_t (*)(UserMatCPU);

namespace user_material {

// Absolute form of a library path (relative paths are taken from the
// working directory); empty for an empty path.
std::string absolutePath(const std::string& path);
// Opens the library or ends the process with " Error loading %s" (standard
// output) and " Error: %s" (standard error), status 1: a missing or
// unreadable file, a loader error or a library without the interface
// version this build speaks.
void* openLibrary(const std::string& path);
void* findSymbol(void* handle, const std::string& name);

// Symbol cache: a name is looked up in the library once; a miss stays
// cached as null.
template <class F>
struct Cache {
  std::vector<std::pair<std::string, F>> entries;
  F get(void* handle, const std::string& name) {
    for (const auto& e : entries)
      if (e.first == name) return e.second;
    F f = reinterpret_cast<F>(findSymbol(handle, name));
    entries.emplace_back(name, f);
    return f;
  }
};

}  // namespace user_material

// The GPU registry's view of the library.
class MaterialModelUser {
 public:
  explicit MaterialModelUser(const std::string& path);
  ~MaterialModelUser();
  MaterialModelUser(const MaterialModelUser&) = delete;
  MaterialModelUser& operator=(const MaterialModelUser&) = delete;

  bool checkPath() const { return loaded; }
  std::string getLastErrorAsString() const { return {}; }
  UserGpuFn getProcAddress(const std::string& name) { return gpuFunctions.get(handle, name); }
  UserConfigFn getProcAddressConfig(const std::string& name) { return configFunctions.get(handle, name); }
  bool callFunction(const std::string& name, UserMatHost host, UserMatDevice device, gpu::rt::Stream stream);
  bool callFunctionConfig(const std::string& name, UserMatConfig* config, UserMatProp* prop);
  std::size_t cachedNames() const { return gpuFunctions.entries.size() + configFunctions.entries.size(); }

 private:
  void* handle = nullptr;
  bool loaded = false;
  UserGpuFn lastGpuFunction = nullptr;
  UserConfigFn lastConfigFunction = nullptr;
  user_material::Cache<UserGpuFn> gpuFunctions;
  user_material::Cache<UserConfigFn> configFunctions;
};
