/*
 * Reads device facts such as free memory, running processes, link width and error counts from
 * NVML, which is loaded at run time so that the program also starts on machines without it. open
 * fills a table of function pointers and sets status when the library is usable; without it the
 * queries return at once. Queries about devices go through scanDevices, which puts NVML's init and
 * shutdown around the loop and hands each device to a callback. An output that cannot be obtained
 * keeps the caller's value.
 */
#include "gpu/nvml.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace {

// NVML's published records (the fields used here).
using nvmlReturn_t = int;
using nvmlDevice_t = void*;
// NVML writes a record through a pointer to this type, so the order and width of the fields have
// to stay as they are, even though bus is the one field read here.
struct nvmlPciInfo_t {
  char busIdLegacy[16];
  unsigned int domain;
  unsigned int bus;
  unsigned int device;
  unsigned int pciDeviceId;
  unsigned int pciSubSystemId;
  char busId[32];
};
struct nvmlMemory_t {
  unsigned long long total;
  unsigned long long free;
  unsigned long long used;
};
struct nvmlProcessInfo_t {
  unsigned int pid;
  unsigned long long usedGpuMemory;
};
// All bits set is what NVML returns for memory use it cannot report. It has to be filtered out
// before the shift to MiB, which would turn it into a huge but ordinary-looking number.
constexpr unsigned long long kNotAvailable = ~0ull;
constexpr int kMaxProcesses = 32;

}  // namespace

// A pointer that is null after open stands for a function this library does not export. Each one
// is tested before its call except init, whose presence open has already checked.
struct NvmlDynlink::Api {
  nvmlReturn_t (*init)() = nullptr;
  nvmlReturn_t (*shutdown)() = nullptr;
  nvmlReturn_t (*getCount)(unsigned int*) = nullptr;
  nvmlReturn_t (*getHandleByIndex)(unsigned int, nvmlDevice_t*) = nullptr;
  nvmlReturn_t (*getPciInfo)(nvmlDevice_t, nvmlPciInfo_t*) = nullptr;
  nvmlReturn_t (*getMemoryInfo)(nvmlDevice_t, nvmlMemory_t*) = nullptr;
  nvmlReturn_t (*getDriverModel)(nvmlDevice_t, int*, int*) = nullptr;
  nvmlReturn_t (*getDriverVersion)(char*, unsigned int) = nullptr;
  nvmlReturn_t (*getNvmlVersion)(char*, unsigned int) = nullptr;
  nvmlReturn_t (*getComputeRunningProcesses)(nvmlDevice_t, unsigned int*, nvmlProcessInfo_t*) = nullptr;
  nvmlReturn_t (*getCurrPcieLinkWidth)(nvmlDevice_t, unsigned int*) = nullptr;
  nvmlReturn_t (*getEccMode)(nvmlDevice_t, int*, int*) = nullptr;
  nvmlReturn_t (*getTotalEccErrors)(nvmlDevice_t, int, int, unsigned long long*) = nullptr;
};

namespace {

template <class F>
void resolve(void* handle, const char* name, F& fn) {
  fn = reinterpret_cast<F>(dlsym(handle, name));
}

// Runs body(handle, pci) for every NVML device in index order until body
// returns false or a handle or PCI query fails; NVML is initialised around it.
template <class F>
void scanDevices(NvmlDynlink::Api& api, F body) {
  if (api.init() != 0) return;
  unsigned int count = 0;
  if (api.getCount && api.getCount(&count) == 0 && api.getHandleByIndex && api.getPciInfo) {
    // NVML is initialised by now, so the loop is left with break and not with return: shutdown
    // below has to be reached.
    for (unsigned int i = 0; i < count; ++i) {
      nvmlDevice_t dev = nullptr;
      nvmlPciInfo_t pci{};
      if (api.getHandleByIndex(i, &dev) != 0 || api.getPciInfo(dev, &pci) != 0) break;
      if (!body(dev, pci)) break;
    }
  }
  if (api.shutdown) api.shutdown();
}

}  // namespace

NvmlDynlink::NvmlDynlink() { open("libnvidia-ml.so.1"); }
NvmlDynlink::NvmlDynlink(const std::string& library) { open(library); }

NvmlDynlink::~NvmlDynlink() {
  if (status && handle) dlclose(handle);
  delete api;
}

void NvmlDynlink::open(const std::string& library) {
  status = false;
  handle = dlopen(library.c_str(), RTLD_LAZY | RTLD_GLOBAL);
  if (!handle) return;
  void* init = dlsym(handle, "nvmlInit");
  Dl_info info{};
  // A library from a stubs directory is there to link against and answers no queries, so it is
  // treated as absent. dladdr tells which file the function really came from.
  if (!init || (dladdr(init, &info) != 0 && info.dli_fname && std::strstr(info.dli_fname, "/stubs/"))) {
    dlclose(handle);
    handle = nullptr;
    return;
  }
  api = new Api;
  resolve(handle, "nvmlInit", api->init);
  resolve(handle, "nvmlShutdown", api->shutdown);
  resolve(handle, "nvmlDeviceGetCount", api->getCount);
  resolve(handle, "nvmlDeviceGetHandleByIndex", api->getHandleByIndex);
  resolve(handle, "nvmlDeviceGetPciInfo", api->getPciInfo);
  resolve(handle, "nvmlDeviceGetMemoryInfo", api->getMemoryInfo);
  resolve(handle, "nvmlDeviceGetDriverModel", api->getDriverModel);
  resolve(handle, "nvmlSystemGetDriverVersion", api->getDriverVersion);
  resolve(handle, "nvmlSystemGetNVMLVersion", api->getNvmlVersion);
  resolve(handle, "nvmlDeviceGetComputeRunningProcesses", api->getComputeRunningProcesses);
  resolve(handle, "nvmlDeviceGetCurrPcieLinkWidth", api->getCurrPcieLinkWidth);
  resolve(handle, "nvmlDeviceGetEccMode", api->getEccMode);
  resolve(handle, "nvmlDeviceGetTotalEccErrors", api->getTotalEccErrors);
  status = true;
}

bool NvmlDynlink::fileExists(const std::string& path) {
  if (FILE* f = std::fopen(path.c_str(), "r")) {
    std::fclose(f);
    return true;
  }
  return false;
}

void NvmlDynlink::nvmlGetSystemInfo(char* driver, int, char* nvml, int) {
  // Both buffers need room for 100 characters, the length that is passed on to the library.
  if (!status || api->init() != 0) return;
  if (api->getDriverVersion && api->getDriverVersion(driver, 100) == 0 && api->getNvmlVersion)
    api->getNvmlVersion(nvml, 100);
  if (api->shutdown) api->shutdown();
}

void NvmlDynlink::nvmlGetDeviceInfo(int pciBus, std::uint64_t* freeMb, std::int32_t* found) {
  if (!status) return;
  scanDevices(*api, [&](nvmlDevice_t dev, const nvmlPciInfo_t& pci) {
    // Returning true goes on to the next device, returning false ends the scan.
    if (static_cast<int>(pci.bus) != pciBus) return true;
    nvmlMemory_t mem{};
    // The outputs are written after this query has succeeded, so an untouched found means no
    // answer. The shift turns bytes into MiB: 8589934592 becomes 8192.
    if (!api->getMemoryInfo || api->getMemoryInfo(dev, &mem) != 0) return false;
    *freeMb = mem.free >> 20;
    *found = 1;
    return true;
  });
}

void NvmlDynlink::nvmlGetProcInfo(int pciBus, std::uint64_t* usedMb) {
  if (!status) return;
  const unsigned int self = static_cast<unsigned int>(getpid());
  scanDevices(*api, [&](nvmlDevice_t dev, const nvmlPciInfo_t& pci) {
    if (static_cast<int>(pci.bus) != pciBus || !api->getComputeRunningProcesses) return true;
    nvmlProcessInfo_t procs[kMaxProcesses];
    // Goes in as the capacity of procs and comes back as the number of processes. With more than
    // 32 of them NVML reports an error and usedMb keeps its value.
    unsigned int n = kMaxProcesses;
    if (api->getComputeRunningProcesses(dev, &n, procs) != 0) return true;
    for (unsigned int i = 0; i < n && i < static_cast<unsigned int>(kMaxProcesses); ++i)
      if (procs[i].pid == self && procs[i].usedGpuMemory != kNotAvailable) *usedMb = procs[i].usedGpuMemory >> 20;
    return true;
  });
}

void NvmlDynlink::nvmlComplementDeviceInfo(std::vector<DevicePlan>& plans) {
  if (!status) return;
  scanDevices(*api, [&](nvmlDevice_t dev, const nvmlPciInfo_t& pci) {
    nvmlMemory_t mem{};
    // Each query has its own success flag, so one that the device does not support leaves just its
    // own fields of the plan alone.
    const bool memOk = api->getMemoryInfo && api->getMemoryInfo(dev, &mem) == 0;
    nvmlProcessInfo_t procs[kMaxProcesses];
    unsigned int n = kMaxProcesses;
    const bool procOk = api->getComputeRunningProcesses && api->getComputeRunningProcesses(dev, &n, procs) == 0;
    unsigned int width = 0;
    const bool widthOk = api->getCurrPcieLinkWidth && api->getCurrPcieLinkWidth(dev, &width) == 0;
    int model = -1, pending = -1;
    const bool modelOk = api->getDriverModel && api->getDriverModel(dev, &model, &pending) == 0;
    for (DevicePlan& p : plans) {
      if (p.pci_bus_id != static_cast<int>(pci.bus)) continue;
      if (memOk && modelOk && model == 0) {
        p.free_mb = mem.free >> 20;
        p.used_mb = mem.used >> 20;
      }
      if (procOk) p.process_count = static_cast<std::int32_t>(n);
      if (widthOk) p.link_width = static_cast<std::int32_t>(width);
    }
    return true;
  });
}

void NvmlDynlink::nvmlGetEccInfo(int pciBus, std::int32_t* mode, std::int32_t counterType, std::uint64_t* corrected,
                                 std::uint64_t* uncorrected) {
  if (!status) return;
  scanDevices(*api, [&](nvmlDevice_t dev, const nvmlPciInfo_t& pci) {
    if (static_cast<int>(pci.bus) != pciBus) return true;
    int current = 0, pending = 0;
    if (!api->getEccMode || api->getEccMode(dev, &current, &pending) != 0) return false;
    *mode = current;
    // With error correction off the two counters are not written. With it on they are assigned
    // together, after both reads have succeeded.
    if (current != 0) {
      unsigned long long c = 0, u = 0;
      if (!api->getTotalEccErrors || api->getTotalEccErrors(dev, 0, counterType, &c) != 0 ||
          api->getTotalEccErrors(dev, 1, counterType, &u) != 0)
        return false;
      *corrected = c;
      *uncorrected = u;
    }
    return true;
  });
}
