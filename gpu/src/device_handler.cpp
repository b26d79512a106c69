/*
 * Finds the CUDA devices, describes each usable one in a DevicePlan and chooses those a run will
 * use. GpuPlanner::getDevices takes the list from getAllDevices, filters and sorts it, and saves a
 * successful choice in two file-level lists outside benchmark mode; later calls return that plan
 * until it is cleared. Measuring free memory resets the device, so planning belongs before any GPU
 * allocation. The planner reports failure by code, which getErrorMsg turns into a message and an
 * exit, whereas getAllDevices and checkCudaCompatibility end the program themselves.
 */
#include "gpu/device_handler.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "gpu/gpu_error.h"
#include "gpu/gpu_memory.h"
#include "gpu/nvml.h"
#include "gpu/runtime.h"

namespace {

constexpr const char* kDriverAddress = "https://www.nvidia.com/Download/index.aspx";

// A non-empty g_chosen is the sign that a plan exists. g_all also keeps the devices that were not
// chosen, for lookups by device number.
std::vector<DevicePlan> g_chosen;  // the planner's saved lists
std::vector<DevicePlan> g_all;

// Device count; "no device" counts as none rather than as a failure.
int deviceCount(const char* file, int line) {
  int n = 0;
  const gpu::rt::Status s = gpu::rt::getDeviceCount(&n);
  if (s == gpu::rt::errorNoDevice) {
    // Reading the last error clears it, so that a later check does not report this harmless case.
    gpu::rt::getLastError();
    return 0;
  }
  __gpuErrorCheck(s, file, line);
  return s == gpu::rt::success ? n : 0;
}

bool usableDevice(int device, gpu::rt::DeviceProps& p) {
  // Callers reuse one p for a whole loop, so it is reset to keep values of the previous device
  // out.
  p = gpu::rt::DeviceProps{};
  GPU_CHECK(gpu::rt::getDeviceProperties(&p, device));
  return deviceUsable(p.major, p.minor);
}

}  // namespace

// Accepts compute capability 5.0 and above: 5.2 gives 52 and passes, 3.7 gives 37 and fails. The
// pair 9999, 9999 has to be refused first, since it would pass the comparison.
bool deviceUsable(int major, int minor) {
  if (major == 9999 && minor == 9999) return false;
  return major * 10 + minor >= 50;
}

int _ConvertSMVer2Cores(int major, int minor) {
  static const struct {
    int key, cores;
  } table[] = {{0x30, 192}, {0x32, 192}, {0x35, 192}, {0x37, 192}, {0x50, 128}, {0x52, 128}, {0x53, 128},
               {0x60, 64},  {0x61, 128}, {0x62, 128}, {0x70, 64},  {0x72, 64},  {0x75, 64},  {0x80, 64},
               {0x86, 128}, {0x87, 128}, {0x90, 128}};
  // The key puts major and minor into one hexadecimal digit each, so 7.5 becomes 0x75 and finds 64
  // cores. A version outside the table gets 128, which affects the performance estimate in
  // getAllDevices but not whether a device is usable.
  const int key = major * 16 + minor;
  for (const auto& r : table)
    if (r.key == key) return r.cores;
  return 128;
}

int DeviceHandler::convertSmVer2Cores(int major, int minor) { return _ConvertSMVer2Cores(major, minor); }

std::uint64_t DeviceHandler::getNumValidDevices() {
  const int n = deviceCount(__FILE__, __LINE__);
  std::uint64_t valid = 0;
  gpu::rt::DeviceProps p;
  for (int i = 0; i < n; ++i)
    if (usableDevice(i, p)) ++valid;
  return valid;
}

// Returns 0 as soon as one usable device runs kernels without a time limit, and 1 if all are
// limited or there is none.
int getDeviceLimitMode(const char* file, int line) {
  const int n = deviceCount(file, line);
  gpu::rt::DeviceProps p;
  for (int i = 0; i < n; ++i)
    if (usableDevice(i, p) && p.kernelExecTimeoutEnabled == 0) return 0;
  return 1;
}

// The leading :: selects the free function; without it the method would call itself without end.
int DeviceHandler::getDeviceLimitMode(const char* file, int line) { return ::getDeviceLimitMode(file, line); }

void getDeviceInfo(int device, std::uint64_t* freeBytes, std::uint64_t* usedBytes) {
  GPU_CHECK(gpu::rt::setDevice(device));
  std::size_t f = 0, t = 0;
  GPU_CHECK(gpu::rt::memGetInfo(&f, &t));
  *freeBytes = f;
  *usedBytes = t - f;
  // The reset destroys what this process holds on the device, so the query must not run once
  // buffers exist there.
  GPU_CHECK(gpu::rt::deviceReset());
}

void DeviceHandler::getDeviceInfo(int device, std::uint64_t* freeBytes, std::uint64_t* usedBytes) {
  // If the device cannot be selected, the outputs stay untouched. Callers here set them to 0
  // first, so such a device shows no free memory.
  if (gpu::rt::setDevice(device) != gpu::rt::success) {
    gpu::rt::getLastError();
    return;
  }
  std::size_t f = 0, t = 0;
  GPU_CHECK(gpu::rt::memGetInfo(&f, &t));
  std::uint64_t umaFree = 0, umaTotal = 0;
  // When this source has figures for the device, they replace the runtime's and are converted from
  // MB to bytes. The used amount is held at 0 if free exceeds total, because the unsigned
  // difference would wrap.
  if (linux_uma_memory::getFreeMemoryMb(device, 0, &umaFree, &umaTotal)) {
    *freeBytes = umaFree * 1048576;
    *usedBytes = umaFree < umaTotal ? (umaTotal - umaFree) * 1048576 : 0;
  } else {
    *freeBytes = f;
    *usedBytes = t - f;
  }
  GPU_CHECK(gpu::rt::deviceReset());
}

// Refills out in ascending device number. Unusable devices are skipped, so a position in the list
// can differ from the device number. The list can come back empty when devices exist but none is
// usable.
void DeviceHandler::getAllDevices(std::vector<DevicePlan>& out, int) {
  out.clear();
  int n = 0;
  const gpu::rt::Status s = gpu::rt::getDeviceCount(&n);
  if (s == gpu::rt::errorInsufficientDriver) {
    std::fprintf(stderr, " Error: CUDA Driver and Runtime version may be mismatched.\n");
    std::fprintf(stderr, "        Please, visit %s and download the latest driver.\n", kDriverAddress);
    std::exit(1);
  }
  if (s == gpu::rt::errorNoDevice) {
    gpu::rt::getLastError();
    n = 0;
  } else {
    GPU_CHECK(s);
  }
  if (n == 0) {
    std::fprintf(stderr, " Error: No device supporting CUDA\n");
    std::exit(1);
  }
  for (int i = 0; i < n; ++i) {
    gpu::rt::DeviceProps p;
    if (!usableDevice(i, p)) continue;
    DevicePlan d{};
    std::snprintf(d.name, sizeof d.name, "%s", p.name);
    d.device = i;
    d.pci_bus_id = p.pciBusId;
    std::uint64_t freeBytes = 0, usedBytes = 0;
    getDeviceInfo(i, &freeBytes, &usedBytes);
    d.free_mb = freeBytes / 1048576;
    d.used_mb = usedBytes / 1048576;
    d.memory_cap_mb = 0;
    d.kernel_timeout = p.kernelExecTimeoutEnabled ? 1 : 0;
    d.major = p.major;
    d.minor = p.minor;
    // The 64-bit casts are needed before the division: 1500000 kHz x 40 multiprocessors x 64 cores
    // is 3.84e9, beyond a 32-bit int, while the stored result is 3840000.
    const std::uint64_t perf = static_cast<std::uint64_t>(p.clockRateKHz) *
                               static_cast<std::uint64_t>(p.multiProcessorCount) *
                               static_cast<std::uint64_t>(convertSmVer2Cores(p.major, p.minor)) / 1000;
    d.performance = static_cast<std::int32_t>(perf);
    d.process_count = 0;
    // -1 marks an empty peer slot, and a score of -1 a device without peers.
    for (int& peer : d.peers) peer = -1;
    d.p2p_score = -1;
    d.link_width = 0;
    d.mem_alignment = p.textureAlignment;
    out.push_back(d);
  }
  {
    NvmlDynlink nvml;
    // This runs before the peer pass, because the score there reads process_count as it stands
    // after this call.
    nvml.nvmlComplementDeviceInfo(out);
  }
  for (DevicePlan& b : out) {
    int kept = 0;
    for (const DevicePlan& i : out) {
      if (i.device == b.device) continue;
      int can = 0;
      GPU_CHECK(gpu::rt::deviceCanAccessPeer(&can, b.device, i.device));
      if (!can) continue;
      // At most four peers are kept, but the score is rewritten for each one, so the last peer in
      // the list decides it. Devices 2 and 3 without processes score 10 * 2 + 3 = 23, and each
      // process on either adds 100. Both members of a pair compute the same value for it.
      if (kept < 4) b.peers[kept++] = i.device;
      b.p2p_score = 10 * std::min(b.device, i.device) + std::max(b.device, i.device) +
                    100 * (b.process_count + i.process_count);
    }
  }
  // Two cards with equal use and nearly equal free memory are levelled to the lower value, so 8110
  // and 8104 MB both become 8104. The memory sort then sees a tie and decides by link width.
  if (out.size() == 2 && out[0].used_mb == out[1].used_mb) {
    const std::uint64_t lo = std::min(out[0].free_mb, out[1].free_mb);
    const std::uint64_t hi = std::max(out[0].free_mb, out[1].free_mb);
    if (hi - lo <= 9) out[0].free_mb = out[1].free_mb = lo;
  }
}

// Asks the runtime again instead of reading plan.peers, so the result is not limited to four
// devices.
std::vector<int> DeviceHandler::getPeerDevices(const DevicePlan& plan, const std::vector<DevicePlan>& all) {
  std::vector<int> peers;
  for (const DevicePlan& d : all) {
    if (d.device == plan.device) continue;
    int can = 0;
    GPU_CHECK(gpu::rt::deviceCanAccessPeer(&can, plan.device, d.device));
    if (can) peers.push_back(d.device);
  }
  return peers;
}

// Appends to out without clearing it. positions holds indices into all, not device numbers, and
// null admits every position. Devices with a kernel time limit are left out only for sort modes up
// to 2, negative ones included, and only if excludeTimeout is set.
void DeviceHandler::getConditionalDeviceList(const std::vector<DevicePlan>& all, std::vector<DevicePlan>& out,
                                             const std::vector<int>* positions, int sortMode, bool excludeTimeout) {
  for (std::size_t k = 0; k < all.size(); ++k) {
    if (positions && std::find(positions->begin(), positions->end(), static_cast<int>(k)) == positions->end()) continue;
    if (all[k].kernel_timeout && sortMode <= 2 && excludeTimeout) continue;
    out.push_back(all[k]);
  }
}

// Removes from the back and stops at the first device number below count, so the list must be in
// ascending device order. With count = 2, devices 0, 1, 2, 3 become 0, 1, but the order 3, 0 stays
// whole.
void DeviceHandler::reduceDeviceList(std::vector<DevicePlan>& list, int count) {
  while (!list.empty() && list.back().device >= count) list.pop_back();
}

// Appends pairs of device number and free MB, using a fresh memory reading. Setting mb to 0 drops
// a device, so one with less than 1 MB free drops out as well.
void DeviceHandler::getBestDevices(std::vector<std::pair<int, std::uint64_t>>& out) {
  std::vector<DevicePlan> all;
  getAllDevices(all, 0);
  const int limitMode = getDeviceLimitMode(__FILE__, __LINE__);
  for (const DevicePlan& d : all) {
    std::uint64_t f = 0, u = 0;
    getDeviceInfo(d.device, &f, &u);
    std::uint64_t mb = f / 1048576;
    // A device with a time limit is passed over only if another usable one has none, so a machine
    // with only limited devices still gets a result.
    if (d.kernel_timeout && limitMode != 1 && all.size() >= 2) mb = 0;
    if (std::find(occupied.begin(), occupied.end(), d.device) != occupied.end()) mb = 0;
    if (mb != 0) out.emplace_back(d.device, mb);
  }
}

void checkCudaCompatibility() {
  auto stop = [] {
    std::fprintf(stderr, " Error: This software requires a CUDA 11 compatible driver.\n");
    std::fprintf(stderr, "        Please, visit %s and download the latest driver.\n\n", kDriverAddress);
    std::exit(1);
  };
  int driver = 0;
  GPU_CHECK(gpu::rt::driverGetVersion(&driver));
  if (driver == 0) return;
  // CUDA codes a version as 1000 * major + 10 * minor, so 11000 is 11.0. A version of 0 counts as
  // unknown and ends the check without an error.
  if (driver < 11000) stop();
  int runtime = 0;
  GPU_CHECK(gpu::rt::runtimeGetVersion(&runtime));
  if (runtime == 0) return;
  // Only major versions are compared: driver 12000 with runtime 12040 passes, driver 11080 with
  // runtime 12010 stops.
  if (driver / 1000 < runtime / 1000) stop();
}

void setDevicePlannerData(const std::vector<DevicePlan>& chosen, const std::vector<DevicePlan>& all) {
  g_chosen = chosen;
  g_all = all;
}

// Overwrites both lists even when no plan is saved, leaving them empty. The return value is the
// number of chosen devices, so 0 means there is no plan.
int getDevicePlannerData(std::vector<DevicePlan>& chosen, std::vector<DevicePlan>& all) {
  chosen = g_chosen;
  all = g_all;
  return static_cast<int>(g_chosen.size());
}

void clearDevicePlannerData() {
  g_chosen.clear();
  g_all.clear();
}

// Works only after a plan has been saved and gives -1 for an unknown device.
int getDeviceBusID(int device) {
  for (const DevicePlan& d : g_all)
    if (d.device == device) return d.pci_bus_id;
  return -1;
}

// ---------------------------------------------------------------------------

bool GpuPlanner::deviceMemorySort(DevicePlan a, DevicePlan b) {
  if (a.free_mb != b.free_mb) return a.free_mb > b.free_mb;
  return a.link_width > b.link_width;
}
bool GpuPlanner::devicePerformanceSort(DevicePlan a, DevicePlan b) {
  if (a.performance != b.performance) return a.performance > b.performance;
  return a.link_width > b.link_width;
}
bool GpuPlanner::deviceProcessSort(DevicePlan a, DevicePlan b) {
  if (a.process_count != b.process_count) return a.process_count < b.process_count;
  return a.link_width > b.link_width;
}
bool GpuPlanner::deviceP2pSort(DevicePlan a, DevicePlan b) {
  if (a.p2p_score != b.p2p_score) return a.p2p_score > b.p2p_score;
  return a.link_width > b.link_width;
}

// Modes 3 to 5 sort like 0 to 2; they differ in getConditionalDeviceList, which keeps time-limited
// devices for them. Other values, negatives among them, leave the order as it is.
void GpuPlanner::sortList(std::vector<DevicePlan>& list, int sortMode) {
  switch (sortMode) {
    case 0:
    case 3: std::sort(list.begin(), list.end(), deviceMemorySort); break;
    case 1:
    case 4: std::sort(list.begin(), list.end(), devicePerformanceSort); break;
    case 2:
    case 5: std::sort(list.begin(), list.end(), deviceProcessSort); break;
    case 6: std::sort(list.begin(), list.end(), deviceP2pSort); break;
    default: break;
  }
}

int GpuPlanner::getDevices(std::uint64_t validDeviceCount, int requestedDevice, int sortMode,
                           std::uint64_t deviceCount, std::vector<DevicePlan>& chosen, std::vector<DevicePlan>& all) {
  return getDevices(validDeviceCount, requestedDevice, sortMode, deviceCount, {}, chosen, all);
}

int GpuPlanner::getDevices(std::uint64_t validDeviceCount, int requestedDevice, int sortMode,
                           std::uint64_t deviceCount, const std::vector<int>& requestedIds,
                           std::vector<DevicePlan>& chosen, std::vector<DevicePlan>& all) {
  // A saved plan wins over all arguments; call clearDevicePlannerData first to plan anew. Without
  // one, this call empties chosen, which the steps below rely on when they append.
  if (getDevicePlannerData(chosen, all) > 0) return 0;
  if (validDeviceCount == 0) return 1;
  DeviceHandler handler;
  handler.getAllDevices(all, benchmark);
  auto byDevice = [&](int id) -> const DevicePlan* {
    for (const DevicePlan& d : all)
      if (d.device == id) return &d;
    return nullptr;
  };
  // Benchmark mode takes one device, number 0 by default, without checking its free memory or
  // saving the plan.
  if (benchmark) {
    const int target = requestedDevice == -1 ? 0 : requestedDevice;
    if (all.empty()) return 2;
    const DevicePlan* d = byDevice(target);
    if (!d) return 6;
    chosen.push_back(*d);
    return 0;
  }
  if (requestedIds.empty() && requestedDevice == -1) {
    bool noLimit = false;
    for (const DevicePlan& d : all)
      if (d.kernel_timeout == 0) noLimit = true;
    // Negative modes keep device order but leave out watchdog devices as mode 0 does.
    std::vector<DevicePlan> candidates;
    // Time-limited devices are excluded only when an unlimited one exists, so candidates cannot
    // become empty through this rule alone.
    handler.getConditionalDeviceList(all, candidates, nullptr, sortMode, noLimit);
    sortList(candidates, sortMode);
    chosen = candidates;
    if (chosen.size() > deviceCount) chosen.resize(deviceCount);
  } else if (requestedIds.empty()) {
    const DevicePlan* d = byDevice(requestedDevice);
    if (!d) return 4;
    chosen.push_back(*d);
  } else {
    // Numbers that match no usable device are skipped here; the count check at the end notices if
    // too few remain.
    for (int id : requestedIds)
      if (const DevicePlan* d = byDevice(id)) chosen.push_back(*d);
  }
  if (chosen.empty()) return 2;
  std::uint64_t largest = 0;
  // One device with at least 1 MB free is enough to go on; the others are not checked.
  for (const DevicePlan& d : chosen) largest = std::max(largest, d.free_mb);
  if (largest == 0) return 2;
  // Flag bit 1024 accepts fewer devices than asked for. Otherwise 2 found of 4 requested gives
  // code 3, with chosen filled but no plan saved.
  if (chosen.size() >= deviceCount || (debugFlags & 1024)) {
    setDevicePlannerData(chosen, all);
    return 0;
  }
  return 3;
}

// Code 0 and unlisted codes return quietly, so the result of getDevices can be passed in directly;
// a listed code ends the program.
void GpuPlanner::getErrorMsg(int code) {
  const char* text = nullptr;
  switch (code) {
    case 1: text = "  Error: No CUDA 5.2 (or higher) capable devices found."; break;
    case 2: text = "  Error: All CUDA 5.2 (or higher) capable devices are either busy or unavailable."; break;
    case 3:
      text =
          " Error: The system contains less number of CUDA 5.2 (or higher)\n"
          "        capable devices than specified for the simulation";
      break;
    case 4: text = "  Error: The requested GPU is not among the usable CUDA 5.2 (or higher) capable devices."; break;
    case 5: text = "  Error: No usable GPU could be chosen."; break;
    case 6: text = " Error: the requested GPU is not available."; break;
    default: return;
  }
  std::printf("\n%s\n", text);
  std::fflush(stdout);
  std::exit(1);
}

void GpuPlanner::getInfo(char* driver, int driverLength, char* nvml, int nvmlLength) {
  NvmlDynlink lib;
  lib.nvmlGetSystemInfo(driver, driverLength, nvml, nvmlLength);
}

void GpuPlanner::getInfoCuda(int* driver, int* runtime) {
  *driver = 0;
  *runtime = 0;
  // A failed query leaves 0, the value checkCudaCompatibility treats as unknown, and the error is
  // cleared at the end.
  if (gpu::rt::driverGetVersion(driver) != gpu::rt::success) *driver = 0;
  if (gpu::rt::runtimeGetVersion(runtime) != gpu::rt::success) *runtime = 0;
  gpu::rt::getLastError();
}
