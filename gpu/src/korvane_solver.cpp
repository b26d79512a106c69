/*
 * Spreads a finite-element step's GPU work over one or more CUDA devices and keeps track of which
 * device holds what. The create calls build modules and element templates; setAndAllocateMemory
 * then plans the devices, checks memory, allocates the node arrays and places the modules, so the
 * run calls must come after it. A position in devicePlans, deviceIds and the per-device node
 * arrays means the same device throughout. Element work is cut into one block per element device,
 * and the devices' nodal forces are summed by getTotalForce followed by getTotalForceSync. Between
 * runContactPre and runContactSync a pool thread may still be clearing contact results.
 */
#include "gpu/korvane_solver.h"
#include "solver/report/result_file.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include "gpu/device_handler.h"
#include "gpu/gpu_error.h"
#include "gpu/gpu_memory.h"
#include "gpu/nvml.h"
#include "gpu/nvtx.h"
#include "gpu/vector_ops.h"

KorvaneSolver* korvane_solver = nullptr;

namespace {

// Element types in member order (linear, quadratic, cubic; tetrahedra,
// hexahedra, prisms).
constexpr int kMemberOrder[9] = {1, 2, 7, 3, 4, 8, 5, 6, 9};
// Element types in placement order.
constexpr int kPlacementOrder[9] = {1, 2, 7, 3, 4, 8, 5, 6, 9};

// Pairs of a debug bit, written as decimal text, and its report line. gpuPlanner turns the text
// back into a number and prints the lines whose bit is set: debugOptions 12 matches 4 and 8 and
// gives two lines.
const char* const kDebugTexts[][2] = {
    {"1", "  - CUDA kernel synchronization"},      {"2", "  - CUDA function synchronization"},
    {"4", "  - Print memory leakage"},             {"8", "  - Print debug data log"},
    {"16", "  - Pinned memory disabled"},          {"32", "  - GPU P2P functionality disabled"},
    {"1024", "  - Simulation of multi-GPU on single-GPU"}};

// Indexed by the row numbers of the figures array in setAndAllocateMemory, total last. A row that
// moves here has to move there as well, and in writeMemoryTable, which treats index 10 as the
// total.
const char* const kRowLabels[11] = {"  CUDA context:           ", "  General:                ",
                                    "  Element processing:     ", "  Polygon:                ",
                                    "  Contact:                ", "  Selective mass scaling: ",
                                    "  Time integration:       ", "  Particles:              ",
                                    "  Vulnerability analysis: ", "  Fluid mechanics:        ",
                                    "  Total:                  "};

// The attribute lets the compiler check the arguments against the format string, as it does for
// printf.
std::string formatted(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string formatted(const char* fmt, ...) {
  // vsnprintf cuts text after 1023 characters, so this serves single report lines rather than
  // whole tables.
  char buf[1024];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  return buf;
}

// Peers 1 and 3 give "(P2P access with devices 1, 3)"; an empty list gives an empty string, so the
// caller can test the list and add its own spacing.
std::string peerNote(const std::vector<int>& peers) {
  if (peers.empty()) return "";
  std::string s = peers.size() == 1 ? "(P2P access with device " : "(P2P access with devices ";
  for (std::size_t k = 0; k < peers.size(); ++k) s += (k ? ", " : "") + std::to_string(peers[k]);
  return s + ")";
}

// Opens, appends and closes on each call, so the text is in the file even when the run ends
// straight afterwards, as on the memory error paths. If the file can't be opened, the text is
// dropped silently.
void appendToFile(const std::string& path, const std::string& text) {
  if (FILE* f = korvane::open_result_file(path, "a")) {
    std::fputs(text.c_str(), f);
    std::fclose(f);
  }
}

// Runs work on the calling thread with device `device` selected, then
// selects the caller's device again: with one device, handing the work to a
// pool thread and waiting for it would only cost two wake-ups.
template <class Work>
void onCallingThread(int device, Work&& work) {
  // The selected CUDA device is a property of the host thread, so the caller's choice is read
  // before the switch and can be put back once work returns.
  int callerDevice = 0;
  GPU_CHECK(gpu::rt::getDevice(&callerDevice));
  GPU_CHECK(gpu::rt::setDevice(device));
  work();
  GPU_CHECK(gpu::rt::setDevice(callerDevice));
}

}  // namespace

// Maps an element type number to its index in elementTemplates and elementBlocks. The numbers
// don't follow the slots: type 7 sits in slot 2 and type 5 in slot 6.
int elementTypeSlot(int elementType) {
  for (int k = 0; k < 9; ++k)
    if (kMemberOrder[k] == elementType) return k;
  // Callers that take a type from outside test for this -1 before they use the slot as an array
  // index.
  return -1;
}

// Only records settings, empties the report file and sets up pools, timers and tables. No device
// arrays are allocated here; that waits for setAndAllocateMemory, because the modules that decide
// the memory need are created in between.
KorvaneSolver::KorvaneSolver(std::int32_t nodeCount_, std::uint64_t requestedDevices, const std::int32_t* table,
                             std::int32_t requestedDevice_, std::int32_t devicePriority_, const std::int32_t* caps,
                             std::int32_t debugOptions_, std::int32_t modelVersion_, std::int32_t benchmarkMode_,
                             std::int32_t runLog, std::string engineVersion_, std::string outputFolder_,
                             std::string userMaterialLibrary_, std::int32_t* stopRequest_)
    : numDevices(requestedDevices),
      numElementDevices(requestedDevices),
      nodeDofCount(3 * nodeCount_),
      nodeCount(nodeCount_),
      benchmarkMode(benchmarkMode_),
      requestedDevice(requestedDevice_),
      devicePriority(devicePriority_),
      stopRequest(stopRequest_),
      debugOptions(debugOptions_),
      modelVersion(modelVersion_),
      reportEnabled(runLog == 1),
      engineVersion(std::move(engineVersion_)),
      outputFolder(std::move(outputFolder_)),
      userMaterialLibrary(std::move(userMaterialLibrary_)) {
  // The file name is appended without a separator, so outputFolder has to end with one already.
  reportPath = outputFolder + "gpu.info";
  setGPUFilePath(reportPath);
  debug_flags::setBits(debugOptions);
  // Bit 4 switches the exit report of unreleased tracked memory on.
  if (debugOptions & 4) alloct::setMemoryLeakageOutput(true);
  // A nonzero runLog empties the file of an earlier run, but only the value 1 sets reportEnabled.
  // With 2, for instance, the file starts empty and the regular report sections aren't written to
  // it.
  if (runLog != 0)
    if (FILE* f = korvane::open_result_file(reportPath, "w")) std::fclose(f);
  numValidDevices = DeviceHandler().getNumValidDevices();
  deviceTableRows = 7;
  // One worker per device, counted before the plan is known, and at least one so that the pool can
  // run tasks even if zero devices were asked for. gpuPlanner may change numDevices later, but the
  // pool keeps this size.
  const std::uint64_t workers = std::max<std::uint64_t>(1, std::max(numDevices, numElementDevices));
  devicePool = std::make_unique<gpu::ThreadPool>(workers);
  // A pool of its own for the contact reset, which runs beside the main thread and so neither
  // waits behind per-device tasks nor takes a worker from them.
  singlePool = std::make_unique<gpu::ThreadPool>(1);
  // Seven rows of ten device numbers, where -1 marks a free entry. A null table therefore has to
  // be filled with -1: the zeros of the allocation would read as requests for device 0.
  deviceTable = new std::int32_t[70]();
  if (table) std::memcpy(deviceTable, table, 70 * sizeof(std::int32_t));
  else std::fill(deviceTable, deviceTable + 70, -1);
  // caps holds up to 100 pairs of device number and cap in MB, ended early by a device number of
  // -1. {0, 4000, 1, 2000, -1} caps device 0 at 4000 MB and device 1 at 2000 MB; a repeated device
  // keeps its last value.
  if (caps)
    for (int k = 0; k < 100; ++k) {
      if (caps[2 * k] == -1) break;
      memoryCaps[caps[2 * k]] = caps[2 * k + 1];
    }
  transferTimer = std::make_unique<Timer>(reportPath);
  forceTimer = std::make_unique<Timer>(reportPath);
  repacker = std::make_unique<ElementProcessingRepacker>();
}

// Order matters here: the timer report needs living timers and modules, device memory has to be
// freed while its context exists, and the device reset comes last because it destroys whatever
// this process still holds on the device.
KorvaneSolver::~KorvaneSolver() {
  if (reportEnabled) printTimerResult();
  transferTimer.reset();
  forceTimer.reset();
  devicePool.reset();
  singlePool.reset();
  delete[] deviceTable;
  deviceTable = nullptr;
  // The node arrays exist only after allocateDeviceMemory, so the loop runs over deviceCoords and
  // does nothing if the solver is destroyed before setAndAllocateMemory.
  if (nodeDofCount > 0)
    for (std::size_t i = 0; i < deviceCoords.size() && i < deviceIds.size(); ++i) {
      // The buffers are released with the device selected on which allocateDeviceMemory created
      // them.
      gpu_api::setDevice(static_cast<int>(deviceIds[i]));
      GPU_CHECK(gpu::rt::free(deviceCoords[i]));
      GPU_CHECK(gpu::rt::free(deviceForces[i]));
      GPU_CHECK(gpu::rt::free(deviceNodeMaps[i]));
      GPU_CHECK(gpu::rt::free(deviceNodeCounts[i]));
      GPU_CHECK(gpu::rt::freeHost(hostForceBuffers[i]));
      GPU_CHECK(gpu::rt::freeHost(hostCountBuffers[i]));
    }
  for (int slot = 0; slot < 9; ++slot) {
    // Blocks are made only from a template, so a slot without a template has no blocks to release.
    if (!elementTemplates[static_cast<std::size_t>(slot)]) continue;
    delete elementTemplates[static_cast<std::size_t>(slot)];
    elementTemplates[static_cast<std::size_t>(slot)] = nullptr;
    for (ElementProcessing* b : elementBlocks[static_cast<std::size_t>(slot)]) {
      b->releaseMemory();
      delete b;
    }
    elementBlocks[static_cast<std::size_t>(slot)].clear();
  }
  // Frees a module's device memory on the device it was placed on, then deletes it and nulls the
  // pointer. A device of -1 means the module was never placed, so no device is selected first.
  // Null modules are skipped, which lets the calls below name all of them.
  auto release = [](auto*& module, int device) {
    if (!module) return;
    if (device >= 0) gpu_api::setDevice(device);
    module->releaseMemory();
    delete module;
    module = nullptr;
  };
  release(conjugateGradient, conjugateGradientDevice);
  release(particles, particlesDevice);
  release(timeIntegration, timeIntegrationDevice);
  release(contact, contactDevice);
  release(vaa, vaaDevice);
  release(cfd, cfdDevice);
  // polygonDevices grows together with polygons; the bounds test gives -1, meaning no device
  // selection, should it be shorter.
  for (std::size_t i = 0; i < polygons.size(); ++i)
    release(polygons[i], i < polygonDevices.size() ? polygonDevices[i] : -1);
  polygons.clear();
  delete polygonTemplate;
  polygonTemplate = nullptr;
  // A failure during the release was reported where it happened; the run
  // ends without writing results from freed modules (gpu_destroy_ sets the
  // exit status).
  if (streams) {
    // streams is allocated in allocateDeviceMemory, so without that step there are neither streams
    // to destroy nor devices to reset. Each stream goes before the reset of its device, which
    // would invalidate it.
    for (std::size_t i = 0; i < deviceIds.size(); ++i) {
      gpu_api::setDevice(static_cast<int>(deviceIds[i]));
      if (streams[i]) GPU_CHECK(gpu::rt::streamDestroy(streams[i]));
      GPU_CHECK(gpu::rt::deviceReset());
    }
    __freeHost(streams, __FILE__, __LINE__);
    streams = nullptr;
  }
}

// Stores a template that describes all elements of one type. The blocks that do the work are cut
// from it later by createMultiElementProcessing. An unknown type is ignored.
void KorvaneSolver::createElementProcessing(int elementType, const ElemProcessInitParam& init) {
  const int slot = elementTypeSlot(elementType);
  if (slot < 0) return;
  // The four null pointers stand where a block gets the node arrays of its device; none are
  // allocated yet when templates are made.
  const GlobalInitParam global{nullptr, nullptr, nullptr, nullptr, transferTimer.get(), debugOptions, modelVersion};
  // The new module is complete before the old template is deleted, so an exception in its
  // constructor leaves the old one in place.
  auto module = std::make_unique<ElementProcessing>(elementType, 1, init, global, userMaterialLibrary, reportPath);
  delete elementTemplates[static_cast<std::size_t>(slot)];
  elementTemplates[static_cast<std::size_t>(slot)] = module.release();
  ++moduleCount;
}

// Returns a copy of the pointer list, in device position order. The solver still owns the blocks,
// so callers mustn't delete them. An unknown type or one without a template gives an empty list,
// which lets callers loop without a test.
std::vector<ElementProcessing*> KorvaneSolver::getElementProcessingVector(int elementType) const {
  const int slot = elementTypeSlot(elementType);
  if (slot < 0 || !elementTemplates[static_cast<std::size_t>(slot)]) return {};
  return elementBlocks[static_cast<std::size_t>(slot)];
}

void KorvaneSolver::setRotationReadNext(bool read) {
  for (const auto& blocks : elementBlocks)
    for (ElementProcessing* b : blocks) b->setRotationReadNext(read);
}

// ---------------------------------------------------------------------------
// Device planning

void KorvaneSolver::gpuPlanner(int requested, int priority) {
  // Devices named in deviceTable, each once, in order of first mention. The element row is read
  // first, so its devices lead the list.
  std::vector<int> requestedIds;
  std::uint64_t elementCount = 0;
  auto note = [&](int id) {
    if (std::find(requestedIds.begin(), requestedIds.end(), id) == requestedIds.end()) requestedIds.push_back(id);
  };
  // Row 1 holds the element devices. elementCount counts entries while note drops repeats, so a
  // row of 0, 1, 1 gives a count of 3 but only two ids.
  for (int k = 0; k < 10; ++k)
    if (deviceTable[10 + k] != -1) {
      ++elementCount;
      note(deviceTable[10 + k]);
    }
  for (int row : {0, 2, 3, 4, 5, 6})
    for (int k = 0; k < 10; ++k)
      if (deviceTable[10 * row + k] != -1) note(deviceTable[10 * row + k]);
  // Explicit requests replace the counts passed to the constructor. In multi-GPU simulation (flag
  // 1024) the given counts stay, since the copies of one device made below depend on numDevices
  // being larger than the number of real devices.
  if (!requestedIds.empty() && !debug_flags::getFlag(1024)) {
    numDevices = requestedIds.size();
    numElementDevices = elementCount;
  }
  // Two or four element devices override the caller's priority. These are the only counts for
  // which setAndAllocateMemory tries to pair devices for peer access.
  const int sortMode = (numElementDevices == 2 || numElementDevices == 4) ? 6 : priority;
  GpuPlanner planner(benchmarkMode, debugOptions);
  std::vector<DevicePlan> all;
  devicePlans.clear();
  const int code =
      planner.getDevices(numValidDevices, requested, sortMode, numDevices, requestedIds, devicePlans, all);
  // The simulation repeats the first plan until there are numDevices of them, so one physical
  // device then stands at several positions and gets a set of node arrays for each.
  if (debug_flags::getFlag(1024) && !devicePlans.empty())
    while (devicePlans.size() < numDevices) devicePlans.push_back(devicePlans.front());
  // A negative cap is raised to 0, and 0 means no cap to the code that reads memory_cap_mb.
  for (DevicePlan& p : devicePlans) {
    auto it = memoryCaps.find(p.device);
    if (it != memoryCaps.end()) p.memory_cap_mb = static_cast<std::uint64_t>(std::max(it->second, 0));
  }
  // With one device and one cap, the cap applies whatever device number it was given for, as the
  // planner may have chosen a different device.
  if (numDevices == 1 && memoryCaps.size() == 1 && !devicePlans.empty())
    devicePlans.front().memory_cap_mb = static_cast<std::uint64_t>(std::max(memoryCaps.begin()->second, 0));
  if (code != 0) GpuPlanner::getErrorMsg(code);
  // The rest of this method and the placement code read devicePlans.front(), so an empty plan has
  // to be caught here.
  if (devicePlans.empty()) GpuPlanner::getErrorMsg(5);

  // [ GENERAL INFO ]
  char driver[100] = "", nvmlVersion[100] = "";
  planner.getInfo(driver, 100, nvmlVersion, 100);
  int cudaDriver = 0, cudaRuntime = 0;
  planner.getInfoCuda(&cudaDriver, &cudaRuntime);
  reportBuffer << "[ GENERAL INFO ]\n\n";
  reportBuffer << "  Solver version: " << engineVersion << "\n";
  if (driver[0]) reportBuffer << "  Driver version: " << driver << "\n";
  if (!driver[0] && !nvmlVersion[0]) {
    reportBuffer << "  Couldn't extract driver version.\n";
  } else {
    reportBuffer << "  NVML version:   " << (nvmlVersion[0] ? nvmlVersion : "-") << "\n";
    // CUDA packs its version as 1000 times the major plus 10 times the minor number: 12040 gives
    // 12040 / 1000 = 12 and 40 / 10 = 4, printed as 12.4. A zero means no version was obtained and
    // the line is left out.
    if (cudaRuntime) reportBuffer << formatted("  CUDA (runtime): %d.%d\n", cudaRuntime / 1000, (cudaRuntime % 100) / 10);
    if (cudaDriver) reportBuffer << formatted("  CUDA (driver):  %d.%d\n", cudaDriver / 1000, (cudaDriver % 100) / 10);
  }
  if (debugOptions != 0) {
    reportBuffer << "\n[ DEBUG OPTION(S) ENABLED ]\n\n";
    for (const auto& t : kDebugTexts)
      if (debugOptions & std::atoi(t[0])) reportBuffer << t[1] << "\n";
  }
  // [ AVAILABLE DEVICES ] and error-correction notes
  NvmlDynlink nvml;
  DeviceHandler handler;
  bool anyEcc = false;
  std::ostringstream ecc;
  reportBuffer << "\n[ AVAILABLE DEVICES ]\n\n";
  for (const DevicePlan& d : all) {
    reportBuffer << formatted("  Device %d: %5zu MB [%s]", d.device, static_cast<std::size_t>(d.free_mb), d.name);
    if (d.kernel_timeout) {
      reportBuffer << " (unsafe)";
    } else if (all.size() > 1) {
      const auto peers = handler.getPeerDevices(d, all);
      if (!peers.empty()) reportBuffer << " " << peerNote(peers);
    }
    // mode stays 0 if the query doesn't set it, and the device is then listed without
    // error-correction details. The first query fetches the volatile counts; the aggregate ones
    // are asked for only when the mode is on.
    std::int32_t mode = 0;
    std::uint64_t vc = 0, vu = 0, ac = 0, au = 0;
    nvml.nvmlGetEccInfo(d.pci_bus_id, &mode, 0, &vc, &vu);
    if (mode) {
      nvml.nvmlGetEccInfo(d.pci_bus_id, &mode, 1, &ac, &au);
      anyEcc = true;
      if (vu != 0)
        reportBuffer << " (ecc - errors: " << vu << ")";
      else
        reportBuffer << " (ecc)";
      // The details are gathered aside because they belong in a section after the device list,
      // which is still being written.
      ecc << "  Device " << d.device << " [" << d.name << "]\n      Volatile\n          Correctable:   " << vc
          << "\n          Uncorrectable: " << vu << "\n      Aggregate\n          Correctable:   " << ac
          << "\n          Uncorrectable: " << au << "\n\n";
    }
    reportBuffer << "\n";
  }
  if (anyEcc) {
    reportBuffer << "\n[ ECC ERROR INFO ]\n\n" << ecc.str();
    reportBuffer << "  Explanation:\n    Volatile counts are reset each time the driver loads.\n"
                    "    Aggregate counts persist across reboots.\n";
  }
  // Reset unused devices.
  bool resetTitle = false;
  // A device that isn't in the plan is reset so that this process keeps no context on it. Devices
  // in the plan are passed over, as are those that report no free memory.
  for (const DevicePlan& d : all) {
    const bool used = std::any_of(devicePlans.begin(), devicePlans.end(), [&](const DevicePlan& p) {
      return p.device == d.device;
    });
    if (used || d.free_mb == 0) continue;
    GPU_CHECK(gpu::rt::setDevice(d.device));
    GPU_CHECK(gpu::rt::deviceReset());
    if (debug_flags::getFlag(8)) {
      // The heading is written with the first reset only, so the section doesn't appear when no
      // device was reset.
      if (!resetTitle) reportBuffer << "\n[ DEVICE RESET ]\n\n";
      resetTitle = true;
      reportBuffer << "  cudaDeviceReset() on device " << d.device << "\n";
    }
  }
  if (!memoryCaps.empty()) {
    reportBuffer << "\n[ MEMORY CAP ]\n\n";
    for (const DevicePlan& d : devicePlans)
      if (d.memory_cap_mb)
        reportBuffer << formatted("  Device %d: %5zu MB [%s]\n", d.device, static_cast<std::size_t>(d.memory_cap_mb),
                                  d.name);
    reportBuffer << "\n  Note: Memory cap is only applicable for VAA tool.\n";
  }
  gpu_api::setDevice(devicePlans.front().device);
  contextSize = 0;
  std::uint64_t largest = 0;
  std::string screen;
  reportBuffer << "\n[ DEVICE(S) IN USE ]\n\n";
  deviceIds.clear();
  // Records the chosen devices in plan order. deviceIds gets exactly the leading entries of
  // devicePlans, which is why one position can index both.
  for (std::uint64_t k = 0; k < numDevices && k < devicePlans.size(); ++k) {
    const DevicePlan& d = devicePlans[k];
    deviceIds.push_back(static_cast<std::uint32_t>(d.device));
    gpu_api::setDevice(d.device);
    // CUDA creates its context lazily. Allocating and freeing one pinned byte forces it into
    // being, so that the memory reading that follows can include what the context takes.
    void* one = __allocHostPinned(1, 1, __FILE__, __LINE__);
    __freeHostPinned(one, __FILE__, __LINE__);
    const std::uint64_t used = gpu_api::getProcUsedMemory(0, devicePlans.front().pci_bus_id);
    if (used != 0) {
      // The sum goes into the memory table as the context row, while the largest single value
      // becomes the reserved size below. A reading of 0 changes neither.
      contextSize += used;
      largest = std::max(largest, used);
    }
    reportBuffer << "  Using device " << d.device << " [" << d.name << "]\n";
    if (!reportEnabled) screen += std::string(" Using device [") + d.name + "]\n";
  }
  if (all.size() > 1) gpu_api::setReservedSize(static_cast<int>(largest));
  reportBuffer << "\n";
  if (reportEnabled) {
    appendBuffer();
  } else {
    // Seventy spaces and a carriage return blank the current console line before the device names
    // are written over it.
    std::cout << std::string(70, ' ') << "\r" << screen << "\n";
    std::cout.flush();
  }
}

// Writes out the buffered report and empties it. str("") drops the text and clear() resets the
// stream's state flags; both are needed before the buffer is used again.
void KorvaneSolver::appendBuffer() {
  appendToFile(reportPath, reportBuffer.str());
  reportBuffer.str("");
  reportBuffer.clear();
}

// ---------------------------------------------------------------------------
// Memory sizing and placement

int KorvaneSolver::getModuleDevice(int module, std::uint64_t mb) {
  // Module number to deviceTable row. Only the first entry of that row is read, since these
  // modules run on a single device. A module without an entry here is placed automatically.
  static const std::unordered_map<int, int> rowOf = {{2, 3}, {3, 0}, {4, 0}, {5, 2}, {6, 1}, {7, 5}, {8, 6}};
  // Free memory in MB at this moment, so modules already placed count as used. Only the
  // vulnerability module is held to the user's cap, as the note in the report says.
  auto limitOf = [&](std::size_t pos) {
    const DevicePlan& p = devicePlans[pos];
    std::uint64_t limit = gpu_api::getFreeMemory(p.device, p.pci_bus_id);
    if (module == ModuleVaa && p.memory_cap_mb != 0) limit = std::min(limit, p.memory_cap_mb);
    return limit;
  };
  auto row = rowOf.find(module);
  // A device requested in the table is binding: if it's too small or not in the plan the answer is
  // -1, and no other device is tried here. placeModule then decides on a fallback.
  if (row != rowOf.end() && deviceTable[10 * row->second] != -1) {
    const int wanted = deviceTable[10 * row->second];
    for (std::size_t pos = 0; pos < devicePlans.size() && pos < numDevices; ++pos)
      if (devicePlans[pos].device == wanted) return mb < limitOf(pos) ? static_cast<int>(pos) : -1;
    return -1;
  }
  if (numDevices == 0 || devicePlans.empty()) return -1;
  // Without a request the last position is tried first, then the others from the front. Element
  // blocks fill the positions from 0, so this keeps single-device modules away from them where
  // there are devices to spare.
  const std::size_t last = std::min<std::size_t>(numDevices, devicePlans.size()) - 1;
  if (mb <= limitOf(last)) return static_cast<int>(last);
  for (std::size_t pos = 0; pos < last; ++pos)
    if (limitOf(pos) > mb) return static_cast<int>(pos);
  return -1;
}

// Decides how many devices share the elements and in what parts. It first tries equal parts on n
// devices, then on fewer; only if no equal split fits does it fill the devices one after another.
// The size of the result becomes numElementDevices.
std::vector<double> KorvaneSolver::elementFractions(std::uint64_t figure, std::uint64_t n) {
  std::vector<double> fractions;
  if (n == 0 || figure == 0) return fractions;
  n = std::min<std::uint64_t>(n, devicePlans.size());
  for (std::uint64_t m = n; m >= 1; --m) {
    std::uint64_t smallest = 65536;
    for (std::uint64_t k = 0; k < m; ++k)
      smallest = std::min(smallest, gpu_api::getFreeMemory(devicePlans[k].device, devicePlans[k].pci_bus_id));
    // An equal split has to fit the smallest of the first m devices. With 3000 MB needed and 8000
    // and 1000 MB free, 1500 doesn't fit into 1000, so m drops to 1 and the result is {1.0}.
    if (figure / m < smallest) {
      fractions.assign(m, 1.0 / static_cast<double>(m));
      return fractions;
    }
  }
  // Uneven split. For 9000 MB with 8000 and 3000 MB free, and no kernel timeout, the first device
  // takes 0.9 * 8000 = 7200 MB or 0.8, and the second, which could hold 2700, takes the remaining
  // 1800 or 0.2.
  std::uint64_t remaining = figure;
  for (std::uint64_t k = 0; k < n; ++k) {
    const DevicePlan& d = devicePlans[k];
    // Part of the free memory stays unused as a margin, and a larger part on devices with a kernel
    // timeout, which the device list marks as well.
    const double factor = d.kernel_timeout ? 0.75 : 0.9;
    const auto share = static_cast<std::uint64_t>(
        static_cast<double>(gpu_api::getFreeMemory(d.device, d.pci_bus_id)) * factor);
    if (share == 0) continue;
    // The device that can hold all that's left takes exactly that, so the fractions then add up to
    // 1 and later devices get no block.
    if (share >= remaining) {
      fractions.push_back(static_cast<double>(remaining) / static_cast<double>(figure));
      break;
    }
    fractions.push_back(static_cast<double>(share) / static_cast<double>(figure));
    remaining -= share;
  }
  return fractions;
}

// Cuts the elements of one type into a block per fraction and places block i on device position i.
// The blocks are appended in that order, and the array transfer methods rely on it when they pair
// blocks[i] with deviceIds[i].
void KorvaneSolver::createMultiElementProcessing(int elementType, const std::vector<double>& fractions,
                                                 const ElemProcessInitParam& init,
                                                 std::vector<ElementProcessing*>& blocks) {
  const std::size_t k = fractions.size();
  if (k == 0) return;
  const long long v = init.numElements;
  long long start = 0;
  for (std::size_t i = 0; i < k; ++i) {
    long long first, count;
    if (v > static_cast<long long>(k)) {
      first = start;
      // Counts are rounded to whole elements and the last block takes the rest, so none is lost or
      // doubled. Seven elements in halves give roundf(3.5) = 4 for the first block and 7 - 4 = 3
      // for the second.
      count = i + 1 == k ? v - start : static_cast<long long>(std::roundf(static_cast<float>(v) *
                                                                          static_cast<float>(fractions[i])));
      // Rounding up several times could ask for more elements than are left; the clamp ends at
      // zero instead of going past v.
      count = std::max(0LL, std::min(count, v - start));
      start += count;
    } else {
      first = static_cast<long long>(i) * v;
      count = v;
    }
    // The repacked parameters describe only this block's elements. runBlocks reads elementOffset
    // and pointsPerElement back from them when it cuts the runtime records.
    const ElemProcessInitParam cut =
        repacker->repackInitParam(init, elementType, static_cast<int>(first), static_cast<int>(count));
    // Each block is bound to the node arrays of its own device position, so forces of different
    // element types on one device go into the same array.
    const GlobalInitParam global{deviceCoords[i], deviceForces[i], deviceNodeMaps[i], deviceNodeCounts[i],
                                 transferTimer.get(), debugOptions, modelVersion};
    auto block = std::make_unique<ElementProcessing>(elementType, static_cast<int>(k), cut, global,
                                                     userMaterialLibrary, reportPath);
    // The device has to be selected before allocateMemory, since CUDA allocates on the device that
    // is current for the thread.
    gpu_api::setDevice(static_cast<int>(deviceIds[i]));
    block->setDevicePlan(devicePlans[i]);
    block->getMaterialInfo(cut);
    block->allocateMemory();
    block->setDeviceMemoryInit();
    blocks.push_back(block.release());
  }
  checkCUDAError();
}

// Gives each device position a stream, coordinate, force, node map and count arrays, plus two
// pinned host buffers. They are pushed back in position order and indexed that way everywhere.
// Their contents are undefined until setDeviceMemory and setInitForce have run.
void KorvaneSolver::allocateDeviceMemory() {
  // Allocated zeroed, so a stream that was never created stays null and the destructor skips it.
  streams = static_cast<gpu::rt::Stream*>(__callocHost(numDevices, sizeof(gpu::rt::Stream), __FILE__, __LINE__));
  for (std::size_t i = 0; i < numDevices && i < deviceIds.size(); ++i) {
    gpu_api::setDevice(static_cast<int>(deviceIds[i]));
    if (streams) GPU_CHECK(gpu::rt::streamCreate(&streams[i]));
    // A failed allocation reports its size.
    auto block = [](bool host, std::size_t bytes) {
      void* p = nullptr;
      GPU_CHECK_BYTES(host ? gpu::rt::mallocHost(&p, bytes) : gpu::rt::malloc(&p, bytes), bytes);
      return p;
    };
    const std::size_t dofs = sizeof(double) * static_cast<std::size_t>(nodeDofCount);
    const std::size_t nodes = sizeof(std::int32_t) * static_cast<std::size_t>(nodeCount);
    // Host buffers that receive a device's partial result before the host adds it up.
    // getNodeBasedData copies to them asynchronously, which CUDA can do without the host waiting
    // only if the memory is page-locked.
    hostForceBuffers.push_back(static_cast<double*>(block(true, dofs)));
    hostCountBuffers.push_back(static_cast<std::int32_t*>(block(true, nodes)));
    deviceCoords.push_back(static_cast<double*>(block(false, dofs)));
    deviceForces.push_back(static_cast<double*>(block(false, dofs)));
    deviceNodeMaps.push_back(static_cast<std::int32_t*>(block(false, nodes)));
    deviceNodeCounts.push_back(static_cast<std::int32_t*>(block(false, nodes)));
  }
}

// Rows with a zero figure are left out unless all is set; the total is printed in either case. The
// prefix indents the table where it's part of a longer message.
void KorvaneSolver::writeMemoryTable(const char* prefix, std::ostream& out, const std::array<std::uint64_t, 11>& f,
                                     bool all) {
  for (int r = 0; r < 10; ++r)
    if (all || f[static_cast<std::size_t>(r)] != 0)
      out << prefix << kRowLabels[r] << formatted("%5d MB\n", static_cast<int>(f[static_cast<std::size_t>(r)]));
  out << prefix << kRowLabels[10] << formatted("%5d MB\n\n", static_cast<int>(f[10]));
}

// Lists device numbers in ascending order and adds percentages only if there are several: {1, 0.5}
// and {0, 0.5} become " MB [device 0 (50%), 1 (50%)]". The sort works on a copy, so the caller's
// order by position is kept.
std::string KorvaneSolver::deviceShareText(const std::vector<std::pair<int, double>>& shares, bool showShares) const {
  auto sorted = shares;
  std::stable_sort(sorted.begin(), sorted.end(), [](auto& a, auto& b) { return a.first < b.first; });
  std::string s = " MB [device";
  for (std::size_t k = 0; k < sorted.size(); ++k) {
    s += (k ? ", " : " ") + std::to_string(sorted[k].first);
    if (showShares && sorted.size() > 1) s += formatted(" (%.0f%%)", sorted[k].second * 100.0);
  }
  return s + "]";
}

// Turns the created modules into placed ones. Devices are planned first, then the memory need is
// compared with what is free, and only then are the node arrays and modules allocated, so a model
// that is too large ends with a table rather than a failed allocation halfway.
void KorvaneSolver::setAndAllocateMemory() {
  gpu::ProfileRange range("setAndAllocateMemory");
  gpuPlanner(requestedDevice, devicePriority);
  std::uint64_t available = 0;
  for (std::size_t k = 0; k < numDevices && k < devicePlans.size(); ++k)
    available += gpu_api::getFreeMemory(devicePlans[k].device, devicePlans[k].pci_bus_id);
  // Figures in row order: context, general, element processing, polygon,
  // contact, selective mass scaling, time integration, particles,
  // vulnerability analysis, fluid mechanics, total.
  std::array<std::uint64_t, 11> fig{};
  fig[0] = contextSize;
  // Each array of nodeDofCount doubles is rounded up to 2 MiB blocks. One million nodes have
  // 3000000 values or 24000000 bytes, which is 12 blocks; times 2 * 2 that makes 48 MB per device.
  if (moduleCount != 0)
    fig[1] = numDevices * 2 * 2 * ((8ull * static_cast<std::uint64_t>(nodeDofCount) + 2097151) / 2097152);
  bool holdsElements = false;
  for (ElementProcessing* t : elementTemplates)
    if (t) {
      fig[2] += t->getAllocatedSize();
      holdsElements = holdsElements || t->getNumElements() > 0;
    }
  // A small model can report 0 MB although it has elements. The figure is raised to 1, because a
  // zero would skip the creation of the element blocks further down.
  if (fig[2] == 0 && holdsElements) fig[2] = 1;
  if (polygonTemplate) fig[3] = polygonTemplate->getAllocatedSize();
  if (contact) fig[4] = contact->getAllocatedSize();
  if (conjugateGradient) fig[5] = conjugateGradient->getAllocatedSize();
  if (timeIntegration) fig[6] = timeIntegration->getAllocatedSize();
  if (particles) fig[7] = particles->getAllocatedSize();
  if (cfd) fig[9] = cfd->getAllocatedSize();
  if (vaa) fig[8] = vaa->getAllocatedSize();
  // The vulnerability module, row 8, is left out of the sum: placeVaa fits its batch size to the
  // memory that remains and has its own error message. The total row therefore excludes it too.
  std::uint64_t required = 0;
  for (int r = 0; r < 10; ++r)
    if (r != 8) required += fig[static_cast<std::size_t>(r)];
  fig[10] = required;
  // The memory check always runs; gpu.info gets the tables whatever the
  // run-log switch says, since the message points there.
  if (static_cast<std::int32_t>(available) < static_cast<std::int64_t>(required)) {
    std::ostringstream out;
    out << "[ MEMORY ALLOCATION ERROR ]\n\n"
        << "  The total amount of required GPU memory exceeds the available memory\n"
        << "  for the specific device. If the reported available memory is larger\n"
        << "  than the required, but the error still persists, one of the following\n"
        << "  reasons might explain the problem:\n\n"
        << "  - Another process might have claimed some memory while this simulation was still initializing.\n"
        << "  - The reported amount of required memory (below) is an approximation and not 100% accurate.\n"
        << formatted("  - For TCC-enabled multi-GPU systems, the solver reserves some memory (%d MB) for each device.\n",
                     gpu_api::getReservedSize())
        << "    This is due to prevent the CUDA context from failing when starting additional simulations.\n\n"
        << "  Required GPU memory:\n";
    writeMemoryTable("  ", out, fig, false);
    // The free memory is printed under the label of the total row, so it lines up with the
    // required figures above it.
    out << "  Free GPU memory:\n" << "  " << kRowLabels[10] << formatted("%5d MB\n\n", static_cast<int>(available));
    appendToFile(reportPath, out.str());
    std::fprintf(stderr,
                 " GPU memory allocation error: the modules need %d MB, the devices have %d MB free. Please check"
                 " gpu.info for information.\n",
                 static_cast<int>(required), static_cast<int>(available));
    // The message is flushed before the process ends here; nothing has been allocated for the node
    // arrays yet.
    std::fflush(stderr);
    std::exit(1);
  }
  if (debug_flags::getFlag(8)) {
    std::ostringstream out;
    out << "[ REQUIRED GPU MEMORY ]\n\n";
    writeMemoryTable("", out, fig, false);
    appendToFile(reportPath, out.str());
  }
  // The node arrays come before the modules, because time integration, polygon and element modules
  // are handed pointers into them.
  allocateDeviceMemory();
  setDeviceMemory();
  reportBuffer << "[ INITIAL MEMORY USAGE ]\n\n";
  std::vector<std::pair<int, double>> every;
  // Context and node arrays exist on each device in use, so their two report rows show equal
  // shares.
  for (std::uint32_t id : deviceIds) every.emplace_back(static_cast<int>(id), 1.0 / static_cast<double>(deviceIds.size()));
  if (fig[0]) reportBuffer << kRowLabels[0] << formatted("%5d", static_cast<int>(fig[0])) << deviceShareText(every, true) << "\n";
  if (fig[1]) reportBuffer << kRowLabels[1] << formatted("%5d", static_cast<int>(fig[1])) << deviceShareText(every, true) << "\n";
  if (conjugateGradient) {
    // From here on modules are placed one at a time, and each placement sees the free memory left
    // by those before it. Changing the order can therefore change which device a module gets.
    const int pos = placeModule(ModuleSelectiveMassScaling, fig[5]);
    conjugateGradientDevice = devicePlans[static_cast<std::size_t>(pos)].device;
    gpu_api::setDevice(conjugateGradientDevice);
    conjugateGradient->allocateMemory();
    conjugateGradient->setDevicePlan(devicePlans[static_cast<std::size_t>(pos)]);
    conjugateGradient->setDeviceMemoryInit();
  }
  if (timeIntegration) {
    const int pos = placeModule(ModuleTimeIntegration, fig[6]);
    timeIntegrationDevice = devicePlans[static_cast<std::size_t>(pos)].device;
    gpu_api::setDevice(timeIntegrationDevice);
    timeIntegration->setDevicePlan(devicePlans[static_cast<std::size_t>(pos)]);
    timeIntegration->allocateMemory();
    // The module works on the coordinate array of the device it was placed on, so the position
    // picks both the plan and the array.
    timeIntegration->setDeviceMemoryInit(deviceCoords[static_cast<std::size_t>(pos)]);
  }
  if (vaa) placeVaa();
  if (contact && polygonTemplate) {
    // The contact module with the polygon module of its device.
    const int pos = placeModule(ModuleContact, fig[3] + fig[4]);
    contactDevice = devicePlans[static_cast<std::size_t>(pos)].device;
    gpu_api::setDevice(contactDevice);
    // The template only supplies its parameters; a second object is built and placed. The contact
    // module gets a pointer to it and reads it on the same device, which is why their memory needs
    // were added for one placement.
    auto* poly = new Poly(polygonTemplate->getInitParam(), debugOptions, modelVersion, reportEnabled, reportPath);
    polygons.push_back(poly);
    polygonDevices.push_back(contactDevice);
    poly->setDevicePlan(devicePlans[static_cast<std::size_t>(pos)]);
    poly->allocateMemory();
    poly->setDeviceMemoryInit(deviceCoords[static_cast<std::size_t>(pos)]);
    contact->allocateMemory();
    contact->setDevicePlan(devicePlans[static_cast<std::size_t>(pos)]);
    contact->setDeviceMemoryInit(poly, deviceCoords[static_cast<std::size_t>(pos)]);
  }
  int particlesPos = -1;
  if (particles) {
    // Every particle on one device.
    const int pos = placeModule(ModuleParticles, fig[7]);
    // Kept so that a coupled gas grid can be put at the same position.
    particlesPos = pos;
    particlesDevice = devicePlans[static_cast<std::size_t>(pos)].device;
    gpu_api::setDevice(particlesDevice);
    particles->setDevicePlan(devicePlans[static_cast<std::size_t>(pos)]);
    // The gas grid's coupling reads the particles' free surfaces.
    if (cfd) particles->setAutoSurfaceCalculation(1, 0);
    particles->allocateMemory();
    particles->setDeviceMemoryInit(nullptr, nullptr);
  }
  if (cfd) {
    // The gas grid: after the particle module, which hands it the arrays of
    // the gas-particle coupling (none in a model without one).
    // Its coupling kernels read the particles' arrays in place, so a gas grid
    // coupled with smoothed particles goes on the particles' device, whatever
    // device the gas grid was given.
    const int pos = particles && cfd->getSphCouplingFlag() != 0 && particles->getCfdParticleParams().kindCount[3] > 0
                        ? particlesPos
                        : placeModule(ModuleCfd, fig[9]);
    cfdDevice = devicePlans[static_cast<std::size_t>(pos)].device;
    gpu_api::setDevice(cfdDevice);
    cfd->setDevicePlan(devicePlans[static_cast<std::size_t>(pos)]);
    cfd->allocateMemory();
    // Without particles the gas grid gets a default-constructed coupling record.
    cfd->setDeviceMemoryInit(particles ? particles->getCfdParticleParams() : CfdParticleParam{});
  }
  if (fig[2] != 0) {
    const std::vector<double> fractions = elementFractions(fig[2], numElementDevices);
    // The split may use fewer devices than asked for. The count is corrected here, and the peer
    // check and pressure smoothing go by it later.
    numElementDevices = fractions.size();
    for (int type : kPlacementOrder) {
      const int slot = elementTypeSlot(type);
      ElementProcessing* t = elementTemplates[static_cast<std::size_t>(slot)];
      if (t) createMultiElementProcessing(type, fractions, t->getInitParam(), elementBlocks[static_cast<std::size_t>(slot)]);
    }
    // Peer access between the element devices, pair by pair.
    p2pEnabled = false;
    // Devices are paired as (0, 1) and (2, 3), matching the pairs in setNodeBasedData and
    // getNodeBasedData. One pair without access turns the peer path off for all, since those
    // methods have no mixed form.
    if (fractions.size() == 2 || fractions.size() == 4) {
      bool every_pair = true;
      for (std::size_t a = 0; a + 1 < fractions.size(); a += 2) {
        const DevicePlan& A = devicePlans[a];
        const DevicePlan& B = devicePlans[a + 1];
        int can = 0;
        // The driver is asked only if the planner put the second device first in the peer list of
        // the first; otherwise can stays 0 and the pair fails.
        if (A.peers[0] == B.device) GPU_CHECK(gpu::rt::deviceCanAccessPeer(&can, A.device, B.device));
        if (!can || debug_flags::getFlag(32)) {
          every_pair = false;
          continue;
        }
        // Peer access is granted in one direction: the device selected here may now reach the
        // memory of B. That is the direction used when the first device of a pair adds its
        // partner's array to its own.
        gpu_api::setDevice(A.device);
        const gpu::rt::Status s = gpu::rt::deviceEnablePeerAccess(B.device);
        // Access that is already enabled is fine here. getLastError clears the recorded error, so
        // a later check doesn't take it for a failure.
        if (s == gpu::rt::errorPeerAccessAlreadyEnabled)
          gpu::rt::getLastError();
        else
          GPU_CHECK(s);
      }
      p2pEnabled = every_pair && !debug_flags::getFlag(32);
    }
    std::vector<std::pair<int, double>> shares;
    for (std::size_t k = 0; k < fractions.size(); ++k) shares.emplace_back(static_cast<int>(deviceIds[k]), fractions[k]);
    reportBuffer << kRowLabels[2] << formatted("%5d", static_cast<int>(fig[2])) << deviceShareText(shares, true)
                 << (p2pEnabled ? " (P2P)" : "") << "\n";
  }
  // contactDevice stays -1 if contact was created without a polygon template, as the pair is
  // placed only together.
  if (contact && contactDevice != -1) {
    reportBuffer << kRowLabels[3] << formatted("%5d", static_cast<int>(fig[3])) << " MB [device " << contactDevice
                 << "]\n";
    reportBuffer << kRowLabels[4] << formatted("%5d", static_cast<int>(fig[4])) << " MB [device " << contactDevice
                 << "]\n";
  }
  if (conjugateGradient)
    reportBuffer << kRowLabels[5] << formatted("%5d", static_cast<int>(fig[5])) << " MB [device "
                 << conjugateGradientDevice << "]\n";
  if (timeIntegration)
    reportBuffer << kRowLabels[6] << formatted("%5d", static_cast<int>(fig[6])) << " MB [device "
                 << timeIntegrationDevice << "]\n";
  if (vaa && vaaDevice != -1)
    reportBuffer << kRowLabels[8] << formatted("%5d", static_cast<int>(vaaMemory)) << " MB [device " << vaaDevice
                 << "]\n";
  if (cfd)
    reportBuffer << kRowLabels[9] << formatted("%5d", static_cast<int>(fig[9])) << " MB [device " << cfdDevice
                 << "]\n";
  if (fig[10]) reportBuffer << kRowLabels[10] << formatted("%5d", static_cast<int>(fig[10])) << " MB\n";
  if (reportEnabled) appendBuffer();
  totalAllocatedSize = static_cast<std::uint32_t>(fig[10]);
  checkCUDAError();
}

// ---------------------------------------------------------------------------
// Node data across devices

bool KorvaneSolver::checkP2p() {
  // Set even if peer access is off, so the question is settled on the first transfer and later
  // ones read p2pEnabled directly.
  p2pChecked = true;
  if (!p2pEnabled) return false;
  auto can = [](std::uint32_t a, std::uint32_t b) {
    int c = 0;
    GPU_CHECK(gpu::rt::deviceCanAccessPeer(&c, static_cast<int>(a), static_cast<int>(b)));
    return c != 0;
  };
  // Asks the driver once more for the pairs in use and turns the peer path off if one fails. For
  // counts other than two or four the flag is left as it is.
  if (numElementDevices == 2) p2pEnabled = can(deviceIds[0], deviceIds[1]);
  else if (numElementDevices == 4) p2pEnabled = can(deviceIds[0], deviceIds[1]) && can(deviceIds[2], deviceIds[3]);
  return p2pEnabled;
}

// Copies one host array to all devices and returns when the copies are done. It stops transfer
// timer 1, so callers have to start that timer before each call. The futures list is only working
// space and comes back empty.
template <class T>
void KorvaneSolver::setNodeBasedData(std::vector<T*> device, const T* host, std::vector<std::future<void>>& futures,
                                     std::uint64_t count, gpu::rt::Stream* st) {
  const bool peer = p2pChecked ? p2pEnabled : checkP2p();
  const std::size_t bytes = count * sizeof(T);
  const std::size_t d = std::min(device.size(), static_cast<std::size_t>(numDevices));
  if (peer && d == 2) {
    // Both copies are started first and waited for afterwards, so the two devices are filled at
    // the same time.
    for (std::size_t i = 0; i < 2; ++i) {
      gpu::rt::setDevice(static_cast<int>(deviceIds[i]));
      GPU_CHECK(gpu::rt::memcpyAsync(device[i], host, bytes, gpu::rt::HostToDevice, st[i]));
    }
    for (std::size_t i = 0; i < 2; ++i) {
      gpu::rt::setDevice(static_cast<int>(deviceIds[i]));
      GPU_CHECK(gpu::rt::streamSynchronize(st[i]));
    }
  } else if (peer && d == 4) {
    for (std::size_t a = 0; a < 4; a += 2) {
      gpu::rt::setDevice(static_cast<int>(deviceIds[a]));
      GPU_CHECK(gpu::rt::memcpyAsync(device[a], host, bytes, gpu::rt::HostToDevice, st[a]));
      // The second device of a pair is filled from the first, not from the host. Both copies are
      // queued on the first device's stream, which runs them in order, so the array has arrived
      // there before it is passed on; one wait covers both.
      GPU_CHECK(gpu::rt::memcpyPeerAsync(device[a + 1], static_cast<int>(deviceIds[a + 1]), device[a],
                                         static_cast<int>(deviceIds[a]), bytes, st[a]));
      GPU_CHECK(gpu::rt::streamSynchronize(st[a]));
    }
  } else if (debug_flags::getFlag(1024)) {
    // The tasks hold a reference to the device parameter and the raw host pointer. This works
    // because the futures are waited for below, before the parameter goes out of scope.
    for (std::size_t i = 0; i < d; ++i)
      futures.push_back(devicePool->enqueue([this, i, &device, host, bytes] {
        gpu::rt::setDevice(static_cast<int>(deviceIds[i]));
        GPU_CHECK(gpu::rt::memcpy(device[i], host, bytes, gpu::rt::HostToDevice));
      }));
  } else {
    for (std::size_t i = 0; i < d; ++i) {
      gpu::rt::setDevice(static_cast<int>(deviceIds[i]));
      GPU_CHECK(gpu::rt::memcpy(device[i], host, bytes, gpu::rt::HostToDevice));
    }
  }
  // get() also rethrows an exception from a task on the calling thread.
  for (auto& f : futures) f.get();
  futures.clear();
  // The copies above changed this thread's device. The one gpu_api reports is selected again, or
  // device 0 if it reports a negative number.
  gpu::rt::setDevice(gpu_api::getCurrentDevice() >= 0 ? gpu_api::getCurrentDevice() : 0);
  checkCUDAError();
  transferTimer->stopTimer(1);
}

// Starts the transfer of all device arrays to the host; the values in host are the full sum only
// after getNodeBasedDataSync. Device 0 copies straight into host and the others into their staging
// buffers. Both calls have to be given the same futures list, and st has to be the member streams,
// because the second call waits on those.
template <class T>
void KorvaneSolver::getNodeBasedData(T* host, std::vector<T*> device, std::vector<T*> staging,
                                     std::vector<std::future<void>>& futures, std::uint64_t count,
                                     gpu::rt::Stream* st, int dataType) {
  const bool peer = p2pChecked ? p2pEnabled : checkP2p();
  const std::size_t bytes = count * sizeof(T);
  const std::size_t d = std::min(device.size(), static_cast<std::size_t>(numDevices));
  (void)dataType;
  // Adds device array `from` into `into` on stream `stream` (current device: into's).
  auto add = [](T* into, const T* from, std::uint64_t n, gpu::rt::Stream stream) {
    // Chosen at compile time: doubles go to the kernel that also takes a grid size, the other type
    // to the integer kernel.
    if constexpr (std::is_same_v<T, double>)
      kernelVectorAddDouble(into, from, gpu_api::getMaxGridSize(), n, stream);
    else
      kernelVectorAddInt(into, from, n, stream);
  };
  if (peer && d == 2) {
    gpu::rt::setDevice(static_cast<int>(deviceIds[0]));
    // Device 0 adds its partner's array into its own, so device[0] holds the sum afterwards and
    // only one copy to the host is needed. Calling this again without refilling the arrays would
    // add the partner's values a second time.
    add(device[0], device[1], count, st[0]);
    GPU_CHECK(gpu::rt::memcpyAsync(host, device[0], bytes, gpu::rt::DeviceToHost, st[0]));
  } else if (peer && d == 4) {
    // Each pair is reduced on its first device: the first result goes to host and the second to
    // staging[1], even though it comes from device 2. The sync step adds these two.
    for (std::size_t h = 0; h < 2; ++h)
      futures.push_back(devicePool->enqueue([=, this] {
        gpu::rt::setDevice(static_cast<int>(deviceIds[2 * h]));
        add(device[2 * h], device[2 * h + 1], count, st[2 * h]);
        GPU_CHECK(gpu::rt::memcpyAsync(h == 0 ? host : staging[1], device[2 * h], bytes, gpu::rt::DeviceToHost,
                                       st[2 * h]));
      }));
  } else if (d == 1) {
    // With one device the copy is complete on return and no future is left behind, so the sync
    // call has nothing to do.
    onCallingThread(static_cast<int>(deviceIds[0]), [&] {
      GPU_CHECK(gpu::rt::memcpyAsync(host, device[0], bytes, gpu::rt::DeviceToHost, st[0]));
      GPU_CHECK(gpu::rt::streamSynchronize(st[0]));
    });
  } else {
    for (std::size_t i = 0; i < d; ++i)
      futures.push_back(devicePool->enqueue([=, this] {
        gpu::rt::setDevice(static_cast<int>(deviceIds[i]));
        GPU_CHECK(
            gpu::rt::memcpyAsync(i == 0 ? host : staging.at(i), device[i], bytes, gpu::rt::DeviceToHost, st[i]));
        GPU_CHECK(gpu::rt::streamSynchronize(st[i]));
      }));
  }
}

// Second half of getNodeBasedData: waits for the copies and adds the staging buffers into host. It
// has to follow exactly once, since running the addition again would count the other devices
// twice.
template <class T>
void KorvaneSolver::getNodeBasedDataSync(T* host, std::vector<T*> staging, std::vector<std::future<void>>& futures,
                                         std::uint64_t count) {
  const std::size_t d = static_cast<std::size_t>(numDevices);
  // The two-device sum was already formed on device 0, so only its stream has to finish.
  if (p2pEnabled && d == 2) {
    gpu::rt::setDevice(static_cast<int>(deviceIds[0]));
    GPU_CHECK(gpu::rt::streamSynchronize(streams[0]));
  } else if (p2pEnabled && d == 4) {
    // The futures only tell that the add and copy have been queued. Waiting for them first makes
    // sure the work is in the streams before the streams are synchronized.
    for (auto& f : futures) f.get();
    futures.clear();
    for (std::size_t i : {std::size_t{0}, std::size_t{2}}) {
      gpu::rt::setDevice(static_cast<int>(deviceIds[i]));
      GPU_CHECK(gpu::rt::streamSynchronize(streams[i]));
    }
    // staging[1] holds the sum of devices 2 and 3; host already holds that of 0 and 1.
    for (std::uint64_t k = 0; k < count; ++k) host[k] += staging.at(1)[k];
  } else {
    for (auto& f : futures) f.get();
    futures.clear();
    // Starts at 1 because device 0 wrote directly into host. For three devices, staging buffers 1
    // and 2 are added.
    for (std::size_t i = 1; i < d; ++i) {
      const T* s = staging.at(i);
      for (std::uint64_t k = 0; k < count; ++k) host[k] += s[k];
    }
  }
}

// The template bodies are in this source file, so the types used elsewhere have to be instantiated
// here or callers in other files wouldn't link.
template void KorvaneSolver::setNodeBasedData<double>(std::vector<double*>, const double*,
                                                      std::vector<std::future<void>>&, std::uint64_t,
                                                      gpu::rt::Stream*);
template void KorvaneSolver::setNodeBasedData<std::int32_t>(std::vector<std::int32_t*>, const std::int32_t*,
                                                            std::vector<std::future<void>>&, std::uint64_t,
                                                            gpu::rt::Stream*);
template void KorvaneSolver::getNodeBasedData<double>(double*, std::vector<double*>, std::vector<double*>,
                                                      std::vector<std::future<void>>&, std::uint64_t,
                                                      gpu::rt::Stream*, int);
template void KorvaneSolver::getNodeBasedData<std::int32_t>(std::int32_t*, std::vector<std::int32_t*>,
                                                            std::vector<std::int32_t*>,
                                                            std::vector<std::future<void>>&, std::uint64_t,
                                                            gpu::rt::Stream*, int);
template void KorvaneSolver::getNodeBasedDataSync<double>(double*, std::vector<double*>,
                                                          std::vector<std::future<void>>&, std::uint64_t);
template void KorvaneSolver::getNodeBasedDataSync<std::int32_t>(std::int32_t*, std::vector<std::int32_t*>,
                                                                std::vector<std::future<void>>&, std::uint64_t);

// Clears the coordinates, node maps and counts on all devices in parallel. The force arrays aren't
// touched; setInitForce and zeroOnDevices clear those. Each task selects its device, as a pool
// thread may have used another one before.
void KorvaneSolver::setDeviceMemory() {
  transferTimer->startTimer(0);
  std::vector<std::future<void>> done;
  for (std::size_t i = 0; i < numDevices && i < deviceIds.size(); ++i)
    done.push_back(devicePool->enqueue([this, i] {
      GPU_CHECK(gpu::rt::setDevice(static_cast<int>(deviceIds[i])));
      GPU_CHECK(gpu::rt::memset(deviceCoords[i], 0, sizeof(double) * static_cast<std::size_t>(nodeDofCount)));
      GPU_CHECK(gpu::rt::memset(deviceNodeMaps[i], 0, sizeof(std::int32_t) * static_cast<std::size_t>(nodeCount)));
      GPU_CHECK(gpu::rt::memset(deviceNodeCounts[i], 0, sizeof(std::int32_t) * static_cast<std::size_t>(nodeCount)));
    }));
  for (auto& f : done) f.get();
  transferTimer->stopTimer(0);
}

// Zeroes the nodal forces on each device. The force arrays are shared by the element blocks of a
// device and are summed over devices later, so a leftover value would end up in the total.
void KorvaneSolver::setInitForce() {
  forceTimer->startTimer(1);
  const auto zero = [this](std::size_t i) {
    GPU_CHECK(gpu::rt::memset(deviceForces[i], 0, sizeof(double) * static_cast<std::size_t>(nodeDofCount)));
  };
  // A single device is handled without the pool, so the current thread's device is put back
  // afterwards.
  if (numDevices == 1 && !deviceIds.empty()) {
    onCallingThread(static_cast<int>(deviceIds[0]), [&] { zero(0); });
  } else {
    std::vector<std::future<void>> done;
    for (std::size_t i = 0; i < numDevices && i < deviceIds.size(); ++i)
      done.push_back(devicePool->enqueue([this, i, zero] {
        GPU_CHECK(gpu::rt::setDevice(static_cast<int>(deviceIds[i])));
        zero(i);
      }));
    for (auto& f : done) f.get();
  }
  checkCUDAError();
  forceTimer->stopTimer(1);
}

// Sends the coordinates of all nodes to each device, not just those its elements use, so node
// numbers stay valid everywhere.
void KorvaneSolver::setInitCoord(double* coords) {
  // Page-locking is done once, for the array of the first call, and lets CUDA copy without an
  // intermediate buffer. Callers are expected to pass the same array each time.
  if (!coordLocked) __pageLockMemory(coords, static_cast<std::uint64_t>(nodeDofCount), sizeof(double), __FILE__, __LINE__);
  coordLocked = true;
  // Stopped inside setNodeBasedData once the copies are complete.
  transferTimer->startTimer(1);
  std::vector<std::future<void>> local;
  setNodeBasedData<double>(deviceCoords, coords, local, static_cast<std::uint64_t>(nodeDofCount), streams);
}

void KorvaneSolver::setNodeMapping(std::int32_t* map) {
  // Locked on the first call only, as for the coordinates, but with one integer per node instead
  // of three doubles.
  if (!mapLocked) __pageLockMemory(map, static_cast<std::uint64_t>(nodeCount), sizeof(std::int32_t), __FILE__, __LINE__);
  mapLocked = true;
  transferTimer->startTimer(1);
  std::vector<std::future<void>> local;
  setNodeBasedData<std::int32_t>(deviceNodeMaps, map, local, static_cast<std::uint64_t>(nodeCount), streams);
}

// Collects the damping energy and starts bringing the nodal forces to the host. With several
// devices force is incomplete on return, and the host must not read or write it until
// getTotalForceSync has run. In between, the host can do other work.
void KorvaneSolver::getTotalForce(double* force, double& dampingEnergy) {
  gpu::ProfileRange range("getTotalForce");
  // force is the direct target of device 0's asynchronous copy, which is why it's page-locked like
  // the staging buffers.
  if (!forceLocked) __pageLockMemory(force, static_cast<std::uint64_t>(nodeDofCount), sizeof(double), __FILE__, __LINE__);
  forceLocked = true;
  forceTimer->startTimer(2);
  // The energy is passed by reference through all blocks. Types without a template give an empty
  // list and are skipped.
  for (int type = 1; type <= 9; ++type)
    for (ElementProcessing* b : getElementProcessingVector(type)) b->getDampingEnergy(dampingEnergy);
  // The futures are kept in the member pendingForceCopies, which is how the sync call finds them.
  getNodeBasedData<double>(force, deviceForces, hostForceBuffers, pendingForceCopies,
                           static_cast<std::uint64_t>(nodeDofCount), streams, 2);
  checkCUDAError();
  forceTimer->stopTimer(2);
}

// Waits for the copies begun by getTotalForce and adds the devices' parts. The same force array
// has to be passed, since device 0's part is already in it.
void KorvaneSolver::getTotalForceSync(double* force) {
  forceTimer->startTimer(2);
  getNodeBasedDataSync<double>(force, hostForceBuffers, pendingForceCopies, static_cast<std::uint64_t>(nodeDofCount));
  checkCUDAError();
  forceTimer->stopTimer(2);
}

// ---------------------------------------------------------------------------
// Report

void KorvaneSolver::printRemainingBuffer() {
  // With reporting off the text stays in the buffer. An empty buffer or a file that doesn't open
  // also leaves everything as it was, so nothing is lost for a later call.
  if (!reportEnabled) return;
  const std::string text = reportBuffer.str();
  if (text.empty()) return;
  FILE* f = korvane::open_result_file(reportPath, "a");
  if (!f) return;
  std::fputs(text.c_str(), f);
  std::fputs("\n", f);
  std::fclose(f);
  reportBuffer.str("");
  reportBuffer.clear();
}

// Writes the closing time table. The destructor calls it first, while all modules and timers still
// exist.
void KorvaneSolver::printTimerResult() {
  FILE* f = korvane::open_result_file(reportPath, "a");
  if (!f) return;
  const float general = transferTimer->getTotalTime() + forceTimer->getTotalTime();
  std::fputs("\n[ GPU TIMING INFO ]\n\n", f);
  std::fputs("  --------------------------------------------------------------------\n", f);
  std::fputs("  MODULE                     TOTAL     COMPUTE        SEND     RECEIVE\n", f);
  std::fputs("  --------------------------------------------------------------------\n", f);
  std::fprintf(f, "  %-22s%10.3f\n", "General", static_cast<double>(general));
  // The flush puts the heading into the file before the timer prints, so lines that reach the same
  // file through another handle come after it.
  std::fflush(f);
  transferTimer->printTimerResult(1, "get/set");
  std::fflush(f);
  forceTimer->printTimerResult(1, "forces");
  float element = 0.0f;
  for (int slot = 0; slot < 9; ++slot)
    if (elementTemplates[static_cast<std::size_t>(slot)])
      for (ElementProcessing* b : elementBlocks[static_cast<std::size_t>(slot)]) element += b->getTimerTotal();
  // The section is skipped when no block has spent time, for example because the run ended before
  // the first step.
  if (element != 0.0f) {
    std::fprintf(f, "  %-22s%10.3f\n", "Element processing", static_cast<double>(element));
    std::fflush(f);
    for (int slot = 0; slot < 9; ++slot)
      if (elementTemplates[static_cast<std::size_t>(slot)])
        for (ElementProcessing* b : elementBlocks[static_cast<std::size_t>(slot)]) b->printTimerResult();
  }
  float modules = 0.0f;
  // Prints the module's total, flushes, lets the module print its own details and adds the total
  // to the sum. The callback runs after the flush so that its lines follow their heading.
  auto line = [&](const char* label, float total, auto print) {
    std::fprintf(f, "  %-22s%10.3f\n", label, static_cast<double>(total));
    std::fflush(f);
    print();
    modules += total;
  };
  if (contact) line("Contact", contact->getTimerTotal(), [&] { contact->printTimerResult(); });
  if (polygonTemplate) {
    float total = 0.0f;
    for (Poly* m : polygons) total += m->getTimerTotal();
    line("Polygon", total, [&] {
      for (Poly* m : polygons) m->printTimerResult();
    });
  }
  if (particles) line("Particles", particles->getTimerTotal(), [&] { particles->printTimerResult(); });
  if (timeIntegration || conjugateGradient) {
    // Both modules share one row, and either may be absent, so an absent one counts as zero.
    const float total = (timeIntegration ? timeIntegration->getTimerTotal() : 0.0f) +
                        (conjugateGradient ? conjugateGradient->getTimerTotal() : 0.0f);
    line("Time integration", total, [&] {
      if (timeIntegration) timeIntegration->printTimerResult();
      if (conjugateGradient) conjugateGradient->printTimerResult();
    });
  }
  if (vaa) line("Vulnerable analysis", vaa->getTimerTotal(), [&] { vaa->printTimerResult(); });
  if (cfd) line("Fluid mechanics", cfd->getTimerTotal(), [&] { cfd->printTimerResult(); });
  // Adds the three separate sums: node transfers and forces, element blocks, and the single-device
  // modules.
  std::fprintf(f, "  %-22s%10.3f\n\n", "Total time", static_cast<double>(general + element + modules));
  std::fclose(f);
}

// ---------------------------------------------------------------------------
// Element work across devices

template <class Record, class Cut, class Run>
void KorvaneSolver::runBlocks(int elementType, const Record& record, Cut cut, Run run) {
  // Common path of the strain, stress and force steps. cut reduces a record for all elements to
  // the part of one block, using the element offset and points per element fixed when the block
  // was made; run executes the step on it. The method returns when all blocks are done.
  gpu::ProfileRange range("element blocks");
  const std::vector<ElementProcessing*> blocks = getElementProcessingVector(elementType);
  if (blocks.size() == 1) {
    // One block runs on the calling thread, which would only wait for it:
    // handing it to a pool thread and back costs two wake-ups a step. The
    // block selects its own device; the caller's is put back.
    int callerDevice = 0;
    GPU_CHECK(gpu::rt::getDevice(&callerDevice));
    const ElemProcessInitParam init = blocks[0]->getInitParam();
    run(*blocks[0], cut(record, init.elementOffset, init.pointsPerElement));
    gpu_api::setDevice(callerDevice);
    checkCUDAError();
    return;
  }
  std::vector<std::future<void>> futures;
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    const ElemProcessInitParam init = blocks[i]->getInitParam();
    // The record is cut on the calling thread, before the task is queued, so the repacker isn't
    // used from several threads at once.
    const Record part = cut(record, init.elementOffset, init.pointsPerElement);
    // The task gets its own copy of the cut record, as part ends with the loop pass. No device is
    // selected here: the block does that itself.
    futures.push_back(devicePool->enqueue([blocks, i, part, run] { run(*blocks[i], part); }));
  }
  for (auto& f : futures) f.get();
  checkCUDAError();
}

// This and the two methods below differ only in the record type, the repacker method that cuts it
// and the block method that runs it. The waiting and the error check are in runBlocks.
void KorvaneSolver::runElementStrainsRotations(int elementType, const DefgradRuntimeParam& p) {
  runBlocks(
      elementType, p,
      [this, elementType](const DefgradRuntimeParam& r, int offset, int points) {
        return repacker->repackDefgradParam(r, elementType, offset, points);
      },
      [](ElementProcessing& b, const DefgradRuntimeParam& r) { b.computeStrainsRotations(r); });
}

void KorvaneSolver::runElementStressUpdate(int elementType, const StressParam& p) {
  runBlocks(
      elementType, p,
      [this, elementType](const StressParam& r, int offset, int points) {
        return repacker->repackStressParam(r, elementType, offset, points);
      },
      [](ElementProcessing& b, const StressParam& r) { b.computeStressUpdate(r); });
}

void KorvaneSolver::runElementForces(int elementType, const InternalForcesParam& p) {
  runBlocks(
      elementType, p,
      [this, elementType](const InternalForcesParam& r, int offset, int points) {
        return repacker->repackInternalForceParam(r, elementType, offset, points);
      },
      [](ElementProcessing& b, const InternalForcesParam& r) { b.computeInternalForces(r); });
}

// Clears the force arrays, the count arrays or both on all devices and returns when that's done.
// The list it's given is used for the tasks and is empty again afterwards.
void KorvaneSolver::zeroOnDevices(bool forces, bool counts, std::vector<std::future<void>>& futures) {
  for (std::size_t i = 0; i < numDevices && i < deviceIds.size(); ++i)
    futures.push_back(devicePool->enqueue([this, i, forces, counts] {
      GPU_CHECK(gpu::rt::setDevice(static_cast<int>(deviceIds[i])));
      if (forces)
        GPU_CHECK(gpu::rt::memset(deviceForces[i], 0, sizeof(double) * static_cast<std::size_t>(nodeDofCount)));
      if (counts)
        GPU_CHECK(gpu::rt::memset(deviceNodeCounts[i], 0, sizeof(std::int32_t) * static_cast<std::size_t>(nodeCount)));
    }));
  for (auto& f : futures) f.get();
  futures.clear();
}

// Averages pressure over nodes in two passes: blocks first add to the nodal arrays, then read them
// back as smoothed values. The force arrays serve as storage for the nodal sums in between, so
// this must not run while they hold forces that are still needed.
void KorvaneSolver::runElementPressureSmoothing(const SmoothPressureParam& p) {
  gpu::ProfileRange range("pressure smoothing");
  static constexpr int kSmoothed[6] = {2, 4, 6, 7, 8, 9};  // hexahedra and prisms
  std::vector<std::future<void>> futures;
  // The force arrays still hold the last step's nodal forces: both node
  // arrays start from zero.
  zeroOnDevices(true, true, futures);
  for (int type : kSmoothed) {
    // Blocks of one type run in parallel on their devices. The wait after them finishes a type
    // before the next one starts, and all types have to be through before the sums are used.
    for (ElementProcessing* b : getElementProcessingVector(type))
      futures.push_back(devicePool->enqueue([b, p] { b->computeNodePressure(p); }));
    for (auto& f : futures) f.get();
    futures.clear();
  }
  // A node on the border between two blocks has only part of its sum on each device. The parts are
  // added on the host and sent back, so all devices read the same totals. With one element device
  // the sums are complete already.
  if (numElementDevices > 1) {
    // Buffer 0 is the target as well as the first staging entry. The two don't clash, as device 0
    // writes to the target and the additions start with the other buffers.
    getNodeBasedData<double>(hostForceBuffers[0], deviceForces, hostForceBuffers, futures,
                             static_cast<std::uint64_t>(nodeDofCount), streams, 2);
    getNodeBasedDataSync<double>(hostForceBuffers[0], hostForceBuffers, futures,
                                 static_cast<std::uint64_t>(nodeDofCount));
    getNodeBasedData<std::int32_t>(hostCountBuffers[0], deviceNodeCounts, hostCountBuffers, futures,
                                   static_cast<std::uint64_t>(nodeCount), streams, 0);
    getNodeBasedDataSync<std::int32_t>(hostCountBuffers[0], hostCountBuffers, futures,
                                       static_cast<std::uint64_t>(nodeCount));
    // Started before each of the two calls, because setNodeBasedData stops this timer at its end.
    transferTimer->startTimer(1);
    setNodeBasedData<double>(deviceForces, hostForceBuffers[0], futures, static_cast<std::uint64_t>(nodeDofCount),
                             streams);
    transferTimer->startTimer(1);
    setNodeBasedData<std::int32_t>(deviceNodeCounts, hostCountBuffers[0], futures,
                                   static_cast<std::uint64_t>(nodeCount), streams);
  }
  // The second pass may start only now, when the nodal sums on each device cover all element types
  // and all devices.
  for (int type : kSmoothed) {
    for (ElementProcessing* b : getElementProcessingVector(type))
      futures.push_back(devicePool->enqueue([b] { b->computeSmoothedPressure(); }));
    for (auto& f : futures) f.get();
    futures.clear();
  }
  // Removes the pressure sums from the force arrays, so that they aren't counted as forces. The
  // counts can stay, as the next call clears them before use.
  zeroOnDevices(true, false, futures);
  checkCUDAError();
}

// Each block gets the same array pointer, and block i is read with device i selected, which
// matches the order in which createMultiElementProcessing placed them.
void KorvaneSolver::getElementProcessingArray(int elementType, int kind, double* array) {
  transferTimer->startTimer(2);
  const auto blocks = getElementProcessingVector(elementType);
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    gpu_api::setDevice(static_cast<int>(deviceIds[i]));
    blocks[i]->getDeviceMemoryArrayD(kind, array);
  }
  checkCUDAError();
  transferTimer->stopTimer(2);
}

// Gives direct access to a block's values instead of a copy into the caller's array. That works
// only if one block holds all elements; otherwise the result is null and the caller has to use
// getElementProcessingArray.
const double* KorvaneSolver::elementProcessingArrayOnHost(int elementType, int kind) {
  const auto blocks = getElementProcessingVector(elementType);
  if (blocks.size() != 1) return nullptr;
  gpu_api::setDevice(static_cast<int>(deviceIds[0]));
  const double* array = blocks[0]->deviceArrayOnHost(kind);
  checkCUDAError();
  return array;
}

void KorvaneSolver::elementProcessingHostCopyGivenBack(int elementType, int kind) {
  for (ElementProcessing* block : getElementProcessingVector(elementType)) block->hostCopyGivenBack(kind);
}

// True only if there is at least one block and all of them agree; a type without blocks gives
// false, not a vacuous true.
bool KorvaneSolver::elementProcessingArraysReturned(int elementType) {
  const auto blocks = getElementProcessingVector(elementType);
  if (blocks.empty()) return false;
  for (const ElementProcessing* block : blocks)
    if (!block->arraysReturned()) return false;
  return true;
}

void KorvaneSolver::getElementProcessingArray(int elementType, int kind, float* array) {
  transferTimer->startTimer(2);
  const auto blocks = getElementProcessingVector(elementType);
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    gpu_api::setDevice(static_cast<int>(deviceIds[i]));
    blocks[i]->getDeviceMemoryArrayF(kind, array);
  }
  checkCUDAError();
  transferTimer->stopTimer(2);
}

void KorvaneSolver::setElementProcessingArray(int elementType, int kind, const double* array) {
  transferTimer->startTimer(1);
  const auto blocks = getElementProcessingVector(elementType);
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    gpu_api::setDevice(static_cast<int>(deviceIds[i]));
    blocks[i]->setDeviceMemoryArrayD(kind, array);
  }
  checkCUDAError();
  transferTimer->stopTimer(1);
}

void KorvaneSolver::setElementProcessingArray(int elementType, int kind, const float* array) {
  transferTimer->startTimer(1);
  const auto blocks = getElementProcessingVector(elementType);
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    gpu_api::setDevice(static_cast<int>(deviceIds[i]));
    blocks[i]->setDeviceMemoryArrayF(kind, array);
  }
  checkCUDAError();
  transferTimer->stopTimer(1);
}

// Reads the values of a single element, numbered from 1 over all blocks. A number below 1 or past
// the last element leaves result unchanged.
void KorvaneSolver::getElementProcessingElement(int elementType, int kind, int element, double* result) {
  transferTimer->startTimer(2);
  const auto blocks = getElementProcessingVector(elementType);
  int before = 0;
  for (std::size_t i = 0; i < blocks.size() && element > 0; ++i) {
    const int n = blocks[i]->getNumElements();
    // Finds the block that holds the element. With blocks of 5 and 3 elements, element 7 fails 0 +
    // 5 > 6, passes 5 + 3 > 6 and is read as number 7 - 1 - 5 = 1, counted from 0, of the second
    // block.
    if (before + n > element - 1) {
      gpu_api::setDevice(static_cast<int>(deviceIds[i]));
      blocks[i]->getDeviceMemoryElementD(kind, element - 1 - before, result);
      break;
    }
    before += n;
  }
  checkCUDAError();
  transferTimer->stopTimer(2);
}

// ---------------------------------------------------------------------------
// Single-device modules: creation and operations

void KorvaneSolver::createConjugateGradient(const ConjugateInitParam& init) {
  // The new module is built before the old one is deleted, so an exception in the constructor
  // leaves the old pointer valid. It gets its device later, in setAndAllocateMemory.
  auto module = std::make_unique<ConjugateGradient>(init, debugOptions, modelVersion, reportPath);
  delete conjugateGradient;
  conjugateGradient = module.release();
  ++moduleCount;
}

void KorvaneSolver::createTimeIntegration(const TimeIntegrationInitParam& init) {
  auto module = std::make_unique<TimeIntegration>(init, debugOptions, modelVersion, reportPath);
  delete timeIntegration;
  timeIntegration = module.release();
  ++moduleCount;
}

void KorvaneSolver::refuseModule() { gpu::modelError(480, 0); }

void KorvaneSolver::createParticles(const ParticlesInitParam& init) {
  try {
    delete particles;
    particles = new Particles(init, requestedDevice, static_cast<int>(moduleCount), reportPath);
    ++moduleCount;
  } catch (const gpu::ModuleUnavailable&) {
    refuseModule();
  }
}

void KorvaneSolver::createContact(const ContactInitParam& init) {
  delete contact;
  contact = new Contact(init, debugOptions, modelVersion, reportEnabled, reportPath);
  ++moduleCount;
}

void KorvaneSolver::createPolygon(const PolygonInitParam& init) {
  delete polygonTemplate;
  polygonTemplate = new Poly(init, debugOptions, modelVersion, reportEnabled, reportPath);
  ++moduleCount;
}

void KorvaneSolver::createVaa(const VaaInitParam& init) {
  try {
    delete vaa;
    vaa = new Vaa(init, debugOptions, modelVersion, stopRequest, reportEnabled, reportPath);
    ++moduleCount;
  } catch (const std::exception& e) {
    std::fprintf(stderr, " VAA initialization failed: %s\n", e.what());
    gpu::stopRun(1);
  } catch (...) {
    std::fprintf(stderr, " VAA initialization failed with an unknown exception\n");
    gpu::stopRun(1);
  }
}

void KorvaneSolver::createCfd(const CfdInitParam& init) {
  delete cfd;
  cfd = new Cfd(init, requestedDevice, static_cast<int>(moduleCount), reportEnabled, reportPath);
  ++moduleCount;
}

// Takes over a module built elsewhere. On true the solver owns it and deletes it in its
// destructor; on false, for a null pointer or if a module is already set, nothing changes and the
// caller keeps it.
bool KorvaneSolver::attachVaa(Vaa* module) {
  if (module == nullptr || vaa != nullptr) return false;
  vaa = module;
  ++moduleCount;
  return true;
}

// The vulnerable-area module takes as many trajectory-grid rows per batch as
// its predicted memory lets the device hold (one row less than the last that
// fits, at least one).
void KorvaneSolver::placeVaa() {
  // Entry k is the predicted memory in MB for k + 1 grid rows per batch, so the first entry is the
  // least the module can run with.
  const std::vector<std::uint64_t> estimates = vaa->computeMemoryUsageEstimates();
  if (estimates.empty() || devicePlans.empty() || numDevices == 0) return;
  // The device is chosen by the smallest need. How many rows it can take is worked out afterwards
  // from its free memory and cap.
  int pos = getModuleDevice(ModuleVaa, estimates.front());
  std::uint64_t limit = 0;
  if (pos >= 0) {
    const DevicePlan& p = devicePlans[static_cast<std::size_t>(pos)];
    limit = gpu_api::getFreeMemory(p.device, p.pci_bus_id);
    if (p.memory_cap_mb != 0) limit = std::min(limit, p.memory_cap_mb);
  }
  // Counts the leading estimates within the limit and stops at the first one above it. Without a
  // device it stays 0, which leads to the error below.
  std::size_t fit = 0;
  while (pos >= 0 && fit < estimates.size() && estimates[fit] <= limit) ++fit;
  if (fit == 0) {
    std::ostringstream out;
    out << "[ INSUFFICIENT MEMORY ]\n\n"
        << "  The minimum amount of necessary GPU memory is greater than the specified cap.\n\n"
        << "  Minimum required GPU memory:\n"
        << formatted("    Vulnerability analysis: %5d MB\n", static_cast<int>(estimates.front()));
    appendToFile(reportPath, out.str());
    std::fprintf(stderr,
                 " The minimum amount of necessary GPU memory is greater than the specified cap. Please check gpu.info "
                 "for information.\n");
    std::fflush(stderr);
    gpu::stopRun(1);
  }
  // With estimates 100, 200, 300 and 400 and a limit of 350, three fit and two rows are used,
  // leaving a margin for the prediction. If only one fits, one row is used; if all fit, the full
  // number is taken without the deduction.
  const std::size_t rows = fit < estimates.size() ? std::max<std::size_t>(fit - 1, 1) : fit;
  const DevicePlan& plan = devicePlans[static_cast<std::size_t>(pos)];
  vaaDevice = plan.device;
  // Kept for the report, since the figure table was filled before the number of rows was known.
  vaaMemory = estimates[rows - 1];
  gpu_api::setDevice(vaaDevice);
  vaa->setDevicePlan(plan);
  vaa->setRowMultiple(static_cast<int>(rows));
  vaa->allocateMemory();
  vaa->setDeviceMemoryInit();
}

// Like getModuleDevice, but where that finds no fitting device it falls back to the last position
// in use. The estimates are approximate and the total was already checked, so the allocation is
// attempted there.
int KorvaneSolver::placeModule(int module, std::uint64_t mb) {
  int pos = getModuleDevice(module, mb);
  if (pos < 0) pos = static_cast<int>(std::min<std::size_t>(numDevices, devicePlans.size())) - 1;
  return pos;
}

void KorvaneSolver::runConjugateGradient(const ConjugateRuntimeParam& p) {
  if (!conjugateGradient) return;
  gpu_api::setDevice(conjugateGradientDevice);
  conjugateGradient->execute(p);
  checkCUDAError();
  // A solve that did not reach its tolerance is an error of the run, not a
  // result: the accelerations would be wrong.
  using S = ConjugateGradient::Status;
  const S s = conjugateGradient->lastStatus();
  // A zero right-hand side has the zero vector as its solution, so it counts as solved along with
  // normal convergence.
  if (s == S::Converged || s == S::ZeroRightHandSide) return;
  const int iterations = conjugateGradient->lastIterations();
  // Both texts take the iteration number first and the residual ratio second, so one argument list
  // serves either.
  const std::string text =
      formatted(s == S::Breakdown ? "  Selective mass scaling: conjugate-gradient breakdown at iteration %d "
                                    "(residual ratio %.3e)\n"
                                  : "  Selective mass scaling: no convergence in %d iterations (residual ratio "
                                    "%.3e)\n",
                iterations, conjugateGradient->lastResidualRatio());
  // The report gets the details only if it's switched on, while the error that follows is raised
  // in any case and carries the iteration count.
  if (reportEnabled) appendToFile(reportPath, "\n[ SOLVER ERROR ]\n\n" + text);
  gpu::modelError(s == S::Breakdown ? 482 : 481, iterations);
}

void KorvaneSolver::setMassMatrixVal(const float* values) {
  // The device is -1 until setAndAllocateMemory has placed the solver; values given before that
  // are ignored, because there is no device array to receive them.
  if (conjugateGradientDevice == -1 || !conjugateGradient) return;
  gpu_api::setDevice(conjugateGradientDevice);
  conjugateGradient->updateMatrixVal(values);
  checkCUDAError();
}

// The time integration calls are no-ops without the module, so callers needn't test for it. Like
// the other run calls, they select the module's recorded device first, because the previous call
// may have left another one selected.
void KorvaneSolver::runAccelerationSetup(const AccelerationSetupParam& p) {
  if (!timeIntegration) return;
  gpu_api::setDevice(timeIntegrationDevice);
  timeIntegration->executeAccelerationSetup(p);
  checkCUDAError();
}

void KorvaneSolver::runAcceleration(const AccelerationParam& p) {
  if (!timeIntegration) return;
  gpu_api::setDevice(timeIntegrationDevice);
  timeIntegration->executeAcceleration(p);
  checkCUDAError();
}

void KorvaneSolver::runTimeIntegration(const TimeintParam& p) {
  if (!timeIntegration) return;
  gpu_api::setDevice(timeIntegrationDevice);
  timeIntegration->executeTimeIntegration(p);
  checkCUDAError();
}

void KorvaneSolver::runParticles(const ParticlesPpCollisionParam& p) {
  if (!particles) return;
  gpu_api::setDevice(particlesDevice);
  particles->executeCollision(p);
  checkCUDAError();
}

void KorvaneSolver::runParticlesSurfaceCalculation(float* flags) {
  if (!particles) return;
  gpu_api::setDevice(particlesDevice);
  particles->executeSurfaceCalculation(flags);
  checkCUDAError();
}

// Frees the particles' device memory but keeps the module object, so the pointer stays set and its
// timer can still be reported.
void KorvaneSolver::runParticlesFreeMemory() {
  if (!particles) return;
  gpu_api::setDevice(particlesDevice);
  particles->releaseMemory();
  checkCUDAError();
}

void KorvaneSolver::setParticlesAutoSurface(int on, int interval) {
  if (!particles) return;
  gpu_api::setDevice(particlesDevice);
  particles->setAutoSurfaceCalculation(on, interval);
  checkCUDAError();
}

void KorvaneSolver::saveParticlesState(std::int32_t* words, float* stress, float* a, float* b,
                                       std::int32_t* contactState, std::int64_t contactWords) {
  if (!particles) return;
  gpu_api::setDevice(particlesDevice);
  // A negative word count is passed on as 0; converted directly to an unsigned number it would
  // become a huge size.
  particles->saveState(words, stress, a, b, contactState,
                       contactWords > 0 ? static_cast<std::uint64_t>(contactWords) : 0);
  checkCUDAError();
}

// Tells the caller how large the contactState array for saveParticlesState has to be; 0 without
// particles.
std::int64_t KorvaneSolver::particlesContactStateWords() const {
  return particles ? static_cast<std::int64_t>(particles->contactStateWords()) : 0;
}

void KorvaneSolver::setParticlesGasFlow(const float* flow) {
  if (particles) particles->setGasFlow(flow);
}

void KorvaneSolver::setParticlesContactFaces(std::int32_t count, const std::int32_t* nodes, const std::int32_t* type,
                                             const std::int32_t* part) {
  if (particles) particles->setContactFaces(count, nodes, type, part);
}

void KorvaneSolver::addParticlesContactFaceImpulses(double* out, std::int32_t faces) const {
  if (particles) particles->addContactFaceImpulses(out, faces);
}

// Counted as a transfer: timer 1 covers data sent to a device and timer 2 data read back, here and
// in the gas grid methods below.
void KorvaneSolver::setParticlesArray(int kind, int block, float* array) {
  if (!particles) return;
  transferTimer->startTimer(1);
  gpu_api::setDevice(particlesDevice);
  particles->setDeviceMemoryArray(kind, block, array);
  checkCUDAError();
  transferTimer->stopTimer(1);
}

void KorvaneSolver::runCfd(const CfdParam& p) {
  if (!cfd) return;
  gpu_api::setDevice(cfdDevice);
  cfd->executeCfd(p);
  checkCUDAError();
}

void KorvaneSolver::runCfdPressure(const CfdPressureParam& p) {
  if (!cfd) return;
  gpu_api::setDevice(cfdDevice);
  cfd->executeCfdPressure(p);
  checkCUDAError();
}

// The early return comes before the timer starts, so a model without a gas grid never leaves it
// running.
void KorvaneSolver::getCfdDatabaseData(const CfdDatabaseDataParam& p) {
  if (!cfd) return;
  transferTimer->startTimer(2);
  gpu_api::setDevice(cfdDevice);
  cfd->getDatabaseData(p);
  checkCUDAError();
  transferTimer->stopTimer(2);
}

void KorvaneSolver::setCfdDatabaseData(const CfdDatabaseDataParam& p) {
  if (!cfd) return;
  transferTimer->startTimer(1);
  gpu_api::setDevice(cfdDevice);
  cfd->setDatabaseData(p);
  checkCUDAError();
  transferTimer->stopTimer(1);
}

void KorvaneSolver::getCfdData(const CfdDataParam& p) {
  if (!cfd) return;
  transferTimer->startTimer(2);
  gpu_api::setDevice(cfdDevice);
  cfd->getData(p);
  checkCUDAError();
  transferTimer->stopTimer(2);
}

void KorvaneSolver::setCfdData(const CfdDataParam& p) {
  if (!cfd) return;
  transferTimer->startTimer(1);
  gpu_api::setDevice(cfdDevice);
  cfd->setData(p);
  checkCUDAError();
  transferTimer->stopTimer(1);
}

void KorvaneSolver::setCfdBuffers(const float* mass, const float* energy) {
  if (!cfd) return;
  transferTimer->startTimer(1);
  gpu_api::setDevice(cfdDevice);
  cfd->setBuffers(mass, energy);
  checkCUDAError();
  transferTimer->stopTimer(1);
}

void KorvaneSolver::runContact(const ContactParam& p) {
  if (!contact) return;
  gpu_api::setDevice(contactDevice);
  contact->executeContactList(p);
  checkCUDAError();
}

// Returns -1 without a module. The result is otherwise the module's own, which the caller has to
// interpret.
int KorvaneSolver::runVaa(const VaaParam& p) {
  if (!vaa) return -1;
  // An attached module may never have been placed by placeVaa. Its device is then -1, and the
  // current device is left as it is.
  if (vaaDevice >= 0) gpu_api::setDevice(vaaDevice);
  const int result = vaa->executeVaa(p);
  checkCUDAError();
  return result;
}

// First half of the contact step: applies any restored search state, updates the polygon geometry
// together with the contact points, starts the contact search and queues the clearing of the
// results. runContactSync has to be called before the host uses the contact arrays.
void KorvaneSolver::runContactPre(const ContactPreParam& p) {
  const int device = contactDevice != -1 ? contactDevice : particlesDevice;
  if (device == -1 || polygons.empty()) {
    checkCUDAError();
    return;
  }
  gpu_api::setDevice(device);
  Poly* poly = polygons.front();
  if (contactDevice == -1 || !contact) {
    poly->executePolygonPre(p);
    checkCUDAError();
    return;
  }
  // Restored data is held back until here, when the module has been placed and its device is
  // selected. It's applied once, before the tolerance and search of the first step, and then
  // dropped so later steps keep their own state.
  if (!pendingContactSearchState.empty()) {
    contact->restoreSearchState(pendingContactSearchState.data());
    pendingContactSearchState.clear();
  }
  if (!pendingContactSearchBlock.empty()) {
    contact->restoreSearchBlock(pendingContactSearchBlock.data(), pendingContactSearchBlock.size());
    pendingContactSearchBlock = {};
  }
  // The travel budget and the search request, then the step's polygon
  // geometry with the contact points in the same launch, and their copies to
  // the host.
  poly->calculateTolerance(p);
  poly->executePolygonGeometry(p, &contact->contactPoints());
  contact->executeContactPre(p);
  // The reset clears the host force and distance arrays beside the main
  // thread; runContactSync waits for it. The slots it clears are those of
  // the last fine search, taken now: the search of this step changes them.
  Contact* module = contact;
  const std::uint64_t slots = module->resultSlots();
  // The record is captured by value because the task outlives this call. Arrays it points to have
  // to stay valid until runContactSync has waited for the task.
  contactFuture = singlePool->enqueue([module, p, slots] { module->executeContactReset(p, slots); });
  checkCUDAError();
}

void KorvaneSolver::runPolygonSetup(const PolygonSetupParam& p) {
  if (polygons.empty()) return;
  // The polygon module is asked for its own device here, so this doesn't depend on the contact
  // module having been placed.
  gpu_api::setDevice(polygons.front()->device());
  polygons.front()->executePolygonSetup(p);
  checkCUDAError();
}

void KorvaneSolver::runContactSync() {
  // get() makes the future invalid, so a second call in the same step, or a call without a
  // preceding runContactPre, returns at once.
  if (!contactFuture.valid()) return;
  // The clearing has to end before synchronize, as both concern the contact results on the host.
  contactFuture.get();
  gpu_api::setDevice(contactDevice);
  if (contact) contact->synchronize();
  checkCUDAError();
}

// Passes the new active list to all polygon modules in parallel and waits for them. The arrays are
// only read through raw pointers in the tasks, so they may be changed or freed once this returns.
void KorvaneSolver::setContactActiveList(const std::int32_t* active, const std::int32_t* faces,
                                         const std::int32_t* faceData, const float* faceValues) {
  std::vector<std::future<void>> done;
  for (std::size_t i = 0; i < polygonDevices.size() && i < polygons.size(); ++i) {
    Poly* module = polygons[i];
    done.push_back(devicePool->enqueue(
        [module, active, faces, faceData, faceValues] { module->updateActiveList(active, faces, faceData, faceValues); }));
  }
  for (auto& f : done) f.get();
  checkCUDAError();
}

void KorvaneSolver::saveContactSearchState(double* words) {
  if (contact) contact->saveSearchState(words);
}

void KorvaneSolver::restoreContactSearchState(const double* words) {
  // Copies kSearchStateWords values, so the caller's array may go afterwards. They reach the
  // contact module in the next runContactPre.
  pendingContactSearchState.assign(words, words + Contact::kSearchStateWords);
}

// First of two steps for saving: forms the block and returns its length, so the caller can provide
// an array for copyContactSearchBlock. An old block is dropped first, so without contact the
// length 0 and the stored block agree.
std::int64_t KorvaneSolver::formContactSearchBlock() {
  contactSearchBlock = {};
  if (!contact) return 0;
  gpu_api::setDevice(contactDevice);
  contactSearchBlock = contact->searchBlock();
  checkCUDAError();
  return static_cast<std::int64_t>(contactSearchBlock.size());
}

void KorvaneSolver::copyContactSearchBlock(std::int32_t* words, std::int64_t count) const {
  // Copies at most count words and never more than the block has; a negative count becomes 0
  // before the conversion to an unsigned size.
  const auto n = std::min(static_cast<std::size_t>(std::max<std::int64_t>(count, 0)), contactSearchBlock.size());
  std::copy(contactSearchBlock.begin(), contactSearchBlock.begin() + static_cast<std::ptrdiff_t>(n), words);
}

// Checks a saved block and keeps it for the next runContactPre. The return value is the reason for
// refusal, and an empty text means it was accepted.
std::string KorvaneSolver::restoreContactSearchBlock(const std::int32_t* words, std::int64_t count) {
  if (!contact) return "the model has no GPU contact";
  const auto n = static_cast<std::uint64_t>(std::max<std::int64_t>(count, 0));
  std::string fault = contact->searchBlockFault(words, n);
  // Stored only if the check found no fault, so a refused block leaves an earlier pending one in
  // place.
  if (fault.empty()) pendingContactSearchBlock.assign(words, words + n);
  return fault;
}

// Hands the previous coordinates to the polygon modules, in parallel, when a run is resumed.
void KorvaneSolver::setContactUpdatePrevCoord(const double* coords) {
  std::vector<std::future<void>> done;
  for (std::size_t i = 0; i < polygonDevices.size() && i < polygons.size(); ++i) {
    Poly* module = polygons[i];
    done.push_back(devicePool->enqueue([module, coords] { module->updatePrevCoord(coords); }));
  }
  for (auto& f : done) f.get();
  // Comes after the wait, so the contact module resumes only when all polygon modules have taken
  // over the coordinates.
  if (contact) contact->resumePrevious();
  checkCUDAError();
}


