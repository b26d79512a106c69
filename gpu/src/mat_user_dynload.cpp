/*
 * Loads a user's material library, checks that it fits this program and calls its functions by
 * name. openLibrary either returns a handle to a library with the matching interface version or
 * ends the program, so a constructed MaterialModelUser holds an open library until its destructor
 * closes it. The two call methods look a name up, remember the function found and return false
 * when there is none.
 */
#include "gpu/mat_user_dynload.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace user_material {

std::string absolutePath(const std::string& path) {
  if (path.empty()) return {};
  std::error_code ec;
  const std::filesystem::path p = std::filesystem::absolute(path, ec);
  return ec ? path : p.lexically_normal().string();
}

namespace {

[[noreturn]] void refuse(const std::string& path, const std::string& why) {
  std::printf(" Error loading %s\n", path.c_str());
  std::fflush(stdout);
  if (!why.empty()) std::fprintf(stderr, " Error: %s\n", why.c_str());
  std::fflush(stderr);
  std::exit(1);
}

}  // namespace

void* openLibrary(const std::string& given) {
  // An absolute path: the loader never searches its library paths for it.
  const std::string path = absolutePath(given);
  struct stat st {};
  if (path.empty() || ::stat(path.c_str(), &st) != 0) refuse(path, "no such file");
  if (!S_ISREG(st.st_mode)) refuse(path, "not a regular file");
  // RTLD_NOW resolves the library's undefined functions here, so a missing one is reported at load
  // and not in the middle of a run.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* why = dlerror();
    refuse(path, why ? why : "");
  }
  using AbiFn = std::int32_t (*)();
  const auto abi = reinterpret_cast<AbiFn>(dlsym(handle, "mat_user_abi_version"));
  if (!abi) refuse(path, "the library does not export mat_user_abi_version");
  // Asked before any other library function is called, since the records exchanged later must have
  // the same layout on both sides.
  const std::int32_t version = abi();
  if (version != kUserMaterialAbi)
    refuse(path, "user material interface version " + std::to_string(version) + ", this build needs " +
                     std::to_string(kUserMaterialAbi));
  return handle;
}

void* findSymbol(void* handle, const std::string& name) { return handle ? dlsym(handle, name.c_str()) : nullptr; }

}  // namespace user_material

MaterialModelUser::MaterialModelUser(const std::string& path) : handle(user_material::openLibrary(path)), loaded(true) {}

MaterialModelUser::~MaterialModelUser() {
  // Emptied first: addresses taken from the library are no longer valid once dlclose has unloaded
  // it.
  gpuFunctions.entries.clear();
  configFunctions.entries.clear();
  if (handle) dlclose(handle);
}

bool MaterialModelUser::callFunction(const std::string& name, UserMatHost host, UserMatDevice device,
                                     gpu::rt::Stream stream) {
  lastGpuFunction = getProcAddress(name);
  if (!lastGpuFunction) return false;
  lastGpuFunction(host, device, stream);
  return true;
}

bool MaterialModelUser::callFunctionConfig(const std::string& name, UserMatConfig* config, UserMatProp* prop) {
  lastConfigFunction = getProcAddressConfig(name);
  if (!lastConfigFunction) return false;
  lastConfigFunction(config, prop);
  return true;
}
