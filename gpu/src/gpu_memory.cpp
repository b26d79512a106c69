/*
 * Allocates, frees, copies and fills device and host memory and keeps the books on it. The
 * functions with leading underscores turn element counts into bytes, call the runtime and hand its
 * status to __gpuErrorCheck with the caller's file and line. Allocations add a record to a list in
 * alloct under books_lock; a free finds it by address and sets its size to 0, so sums over a list
 * count live blocks. In prediction mode device requests leave just their sizes, which
 * getUsedMemoryModule later adds up by source file. CachedAllocator and CubStorage hold reusable
 * scratch memory outside those lists.
 */
#include "gpu/gpu_memory.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <system_error>

#include "gpu/device_handler.h"
#include "gpu/gpu_error.h"
#include "gpu/nvml.h"

namespace {
// The books of allocations, page-locked ranges and used bytes: the device
// pool's workers allocate and page-lock for their own devices at the same
// time, so every reader and writer of the books holds this lock. Recursive:
// the allocation functions call the small book functions.
std::recursive_mutex& books_lock() {
  static std::recursive_mutex m;
  return m;
}
using BooksGuard = std::lock_guard<std::recursive_mutex>;
}  // namespace

namespace alloct {
namespace {

// Prints the records of one list that still have a size when the tracker is destroyed. The
// trackers are static, so this happens at normal process exit, and it prints nothing unless
// leak_output was switched on.
struct AllocationTracker {
  std::vector<MemoryPtr>* list;
  const char* name;
  bool leak_output = false;
  ~AllocationTracker() {
    if (!leak_output) return;
    for (const MemoryPtr& r : *list) {
      if (r.size == 0) continue;
      std::string f = r.file ? r.file : "";
      // Keeps the part after the last separator, trying the backslash first: "gpu/src/contact.cpp"
      // is printed as "contact.cpp".
      auto cut = f.find_last_of('\\');
      if (cut == std::string::npos) cut = f.find_last_of('/');
      if (cut != std::string::npos) f = f.substr(cut + 1);
      std::printf(" %s memory not freed: <%s>, line %i\n", name, f.c_str(), r.line);
    }
    std::fflush(stdout);
  }
};

// Lists outlive their trackers: the trackers are destroyed first at exit.
std::vector<MemoryPtr>& deviceList() {
  // Created with new and not deleted, so the list can still be read while static objects are being
  // destroyed.
  static auto* l = new std::vector<MemoryPtr>;
  return *l;
}
std::vector<MemoryPtr>& hostList() {
  static auto* l = new std::vector<MemoryPtr>;
  return *l;
}
std::vector<MemoryPtr>& pinnedList() {
  static auto* l = new std::vector<MemoryPtr>;
  return *l;
}
// Start address and byte count of each host range booked by __pageLockMemory.
std::vector<std::pair<void*, std::uint64_t>>& lockedList() {
  static auto* l = new std::vector<std::pair<void*, std::uint64_t>>;
  return *l;
}

struct Trackers {
  AllocationTracker device{&deviceList(), "GPU (device)"};
  AllocationTracker pinned{&pinnedList(), "CPU (pinned)"};
  AllocationTracker host{&hostList(), "CPU (paged)"};
};

// The trackers come into being on the first call, which setMemoryLeakageOutput or
// getMemoryLeakageOutput makes.
Trackers& trackers() {
  static Trackers t;
  return t;
}

}  // namespace

// Sets all three trackers together, which is why getMemoryLeakageOutput can read the device one
// alone. The error reports switch the output off before the run is stopped.
void setMemoryLeakageOutput(bool on) {
  trackers().device.leak_output = trackers().pinned.leak_output = trackers().host.leak_output = on;
}
bool getMemoryLeakageOutput() { return trackers().device.leak_output; }

// Kind 0 is device, 1 pageable host, 2 pinned host; other values give null. It takes no lock
// itself: whoever walks or changes the list must hold books_lock.
std::vector<MemoryPtr>* getAllcationList(int kind) {
  switch (kind) {
    case 0: return &deviceList();
    case 1: return &hostList();
    case 2: return &pinnedList();
    default: return nullptr;
  }
}

// Freed records add 0, so the sum is what is still held. Device records carry the size raised to
// the alignment; host records leave out the 16-byte header.
std::uint64_t getAllocatedSize(int kind) {
  BooksGuard g(books_lock());
  const auto* l = getAllcationList(kind);
  if (!l) return 0;
  std::uint64_t s = 0;
  for (const MemoryPtr& r : *l) s += r.size;
  return s;
}

// Matches the start address alone: a pointer into the middle of a booked range is not found.
bool pageLockedFindPtr(const void* ptr) {
  BooksGuard g(books_lock());
  for (auto& r : lockedList())
    if (r.first == ptr) return true;
  return false;
}
void pageLockedPush(std::pair<void*, std::uint64_t> range) {
  BooksGuard g(books_lock());
  lockedList().push_back(range);
}
std::uint64_t getPageLockedSize() {
  BooksGuard g(books_lock());
  std::uint64_t s = 0;
  for (auto& r : lockedList()) s += r.second;
  return s;
}

}  // namespace alloct

// ---------------------------------------------------------------------------

CachedAllocator::~CachedAllocator() {
  // free_all can throw, and an exception leaving a destructor would end the process through
  // std::terminate; it is turned into a message and exit status 1.
  try {
    free_all();
  } catch (const std::exception& e) {
    std::fprintf(stderr, " %s\n", e.what());
    std::exit(1);
  }
}

// Serves a request from the free blocks where it can: first one of exactly this size, then the
// smallest larger one, and the device just when neither exists. Throws std::bad_alloc when the
// device refuses.
char* CachedAllocator::allocate(std::ptrdiff_t bytes) {
  char* result = nullptr;
  std::ptrdiff_t size = bytes;
  auto exact = freeBlocks.find(bytes);
  if (exact != freeBlocks.end()) {
    result = exact->second;
    freeBlocks.erase(exact);
  } else {
    auto larger = freeBlocks.lower_bound(bytes);
    if (larger != freeBlocks.end()) {
      // A larger block is handed out whole and keeps its real size in the books. With a free block
      // of 4096 bytes, a request for 1000 takes it and records 4096, so it returns to freeBlocks
      // as 4096.
      size = larger->first;
      result = larger->second;
      freeBlocks.erase(larger);
    } else {
      void* p = nullptr;
      const gpu::rt::Status s = gpu::rt::malloc(&p, static_cast<std::size_t>(bytes));
      if (s != gpu::rt::success) {
        gpu::rt::getLastError();
        std::fprintf(stderr, "Thrust malloc error, tried to alllocate %lld ( %lld MB )\n", static_cast<long long>(bytes),
                     static_cast<long long>(bytes / 1048576));
        throw std::bad_alloc();
      }
      result = static_cast<char*>(p);
    }
  }
  allocatedBlocks.emplace(result, size);
  return result;
}

// Gives nothing back to the device: the block moves to freeBlocks under its recorded size. The
// size argument is ignored, since the caller knows what it asked for, not how large the block is.
void CachedAllocator::deallocate(char* ptr, std::size_t) {
  auto it = allocatedBlocks.find(ptr);
  if (it == allocatedBlocks.end()) return;  // not ours: ignored
  const std::ptrdiff_t size = it->second;
  allocatedBlocks.erase(it);
  freeBlocks.emplace(size, ptr);
}

// Releases blocks still handed out as well as the free ones, so pointers obtained from allocate
// must not be used afterwards.
void CachedAllocator::free_all() {
  auto release = [](char* p) {
    const gpu::rt::Status s = gpu::rt::free(p);
    gpu::rt::getLastError();
    if (s != gpu::rt::success) throw std::system_error(s, std::generic_category(), "device free failed");
  };
  for (auto& [size, p] : freeBlocks) release(p);
  for (auto& [p, size] : allocatedBlocks) release(p);
  freeBlocks.clear();
  allocatedBlocks.clear();
}

CubStorage::~CubStorage() {
  if (temp_storage) GPU_CHECK(gpu::rt::free(temp_storage));
  for (auto& r : results) GPU_CHECK(gpu::rt::free(r.result));
}

// Makes the scratch buffer at least this large; it does not shrink. The old buffer is freed before
// the new one is requested, so the two need not fit on the device together, but the contents are
// lost and earlier copies of the pointer become invalid.
void CubStorage::grow(std::int64_t bytes) {
  if (bytes <= temp_bytes) return;
  if (temp_storage) GPU_CHECK(gpu::rt::free(temp_storage));
  temp_storage = nullptr;
  GPU_CHECK_BYTES(gpu::rt::malloc(&temp_storage, static_cast<std::size_t>(bytes)), bytes);
  // A failed allocation leaves the size at 0, so the next call tries again instead of returning
  // early with a null buffer.
  temp_bytes = temp_storage ? bytes : 0;
}

// One device cell per key, created on first use and kept until the storage is destroyed. The byte
// count matters just on that first call, so a key has to be used with the same result size
// throughout.
void* CubStorage::resultCell(const void* key, std::int32_t bytes) {
  for (auto& r : results)
    if (r.key == key) return r.result;
  void* cell = nullptr;
  GPU_CHECK_BYTES(gpu::rt::malloc(&cell, static_cast<std::size_t>(bytes)), bytes);
  results.push_back({key, cell, bytes});
  return cell;
}

// ---------------------------------------------------------------------------

namespace gpu_api {
namespace {
// While on, the device allocation functions record what they would take and return null, the host
// ones return null, and the free functions do nothing.
bool prediction_mode = false;
// Requests recorded in prediction mode; a record's size drops to 0 once getUsedMemoryModule has
// counted it.
std::vector<alloct::MemoryPtr> list_prediction;
std::uint64_t gpu_used_mem = 0;
// The device is current per host thread, as the runtime's is: the device
// pool's workers each serve several devices in turn, and a device shared by
// all threads would let one worker skip the switch another worker made.
thread_local std::uint64_t current_mem_alignment = 0;
// -1 means not known yet: setDevice then asks the runtime.
thread_local int current_device = -1;
int reserved = 0;
// Read by worker tasks too: every thread stores the same value.
std::atomic<std::int64_t> max_grid_size{0};
std::atomic<bool> max_grid_size_set{false};

NvmlDynlink& nvml() {
  static NvmlDynlink n;
  return n;
}
}  // namespace

void setPredictionMode(bool on) { prediction_mode = on; }
bool getPredictionMode() { return prediction_mode; }

// Adds up the predicted requests of one source file and uses them up, so a second call gives 0
// until new ones are recorded. File names are compared as whole strings, path included.
std::uint64_t getUsedMemoryModule(const char* file) {
  BooksGuard g(books_lock());
  std::uint64_t bytes = 0;
  for (auto& r : list_prediction)
    if (r.size != 0 && r.file && std::strcmp(r.file, file) == 0) {
      bytes += r.size;
      r.size = 0;
    }
  // Megabytes, rounded up to a multiple of 2: 3000000 bytes reach into a second 2097152-byte unit,
  // which gives 4.
  return 2 * ((bytes + 2097151) / 2097152);
}

// Whole megabytes, rounded down: 3000000 bytes give 2.
std::uint64_t getUsedMemory() { return getUsedBytes() / 1048576; }
std::uint64_t getUsedBytes() {
  BooksGuard g(books_lock());
  return gpu_used_mem;
}

// Makes the device current for the calling thread and takes over its alignment from the planner
// data. Later allocations on this thread are booked with that alignment, so switching through the
// runtime directly would leave both values stale.
void setDevice(int device) {
  if (current_device == -1) {
    int d = 0;
    if (gpu::rt::getDevice(&d) == gpu::rt::success) current_device = d;
  }
  if (device == current_device) return;
  std::vector<DevicePlan> chosen, all;
  getDevicePlannerData(chosen, all);
  for (const DevicePlan& p : all)
    if (p.device == device) current_mem_alignment = p.mem_alignment;
  GPU_CHECK(gpu::rt::setDevice(device));
  current_device = device;
}

int getCurrentDevice() { return current_device; }
std::uint64_t getCurrentAlignment() { return current_mem_alignment; }
// Megabytes, with 10 added to what the caller asks: 100 is kept as 110. getFreeMemory subtracts
// the result.
void setReservedSize(int mb) { reserved = mb + 10; }
int getReservedSize() { return reserved; }

// Free megabytes on a device. Devices that share system memory are answered from the system's
// figures; for others the runtime is asked, which makes the device current on this thread.
std::uint64_t getFreeMemory(int device, int pciBusId) {
  std::uint64_t freeMb = 0;
  if (linux_uma_memory::getFreeMemoryMb(device, static_cast<std::uint64_t>(std::max(reserved, 0)), &freeMb, nullptr))
    return freeMb;
  std::uint64_t nvmlFree = 0;
  std::int32_t found = 0;
  nvml().nvmlGetDeviceInfo(pciBusId, &nvmlFree, &found);
  setDevice(device);
  std::size_t f = 0, t = 0;
  GPU_CHECK(gpu::rt::memGetInfo(&f, &t));
  const std::uint64_t mb = f / 1048576;
  // The NVML lookup decides just whether the reserve is taken off; the amount comes from
  // memGetInfo. The comparison keeps the unsigned difference from wrapping: 80 MB free with 110
  // reserved gives 0.
  if (found) {
    const auto r = static_cast<std::uint64_t>(std::max(reserved, 0));
    return mb > r ? mb - r : 0;
  }
  return mb;
}

// The runtime's own figure, with no reserve taken off. It too leaves the device current on this
// thread.
std::uint64_t getFreeMemoryCuda(int device) {
  setDevice(device);
  std::size_t f = 0, t = 0;
  GPU_CHECK(gpu::rt::memGetInfo(&f, &t));
  return f / 1048576;
}

std::uint64_t getProcUsedMemory(int, int pciBusId) {
  std::uint64_t mb = 0;
  nvml().nvmlGetProcInfo(pciBusId, &mb);
  return mb;
}

// Asks the runtime once and keeps the answer for all threads, so the limit of the device current
// at the first call is used for every device.
std::int64_t getMaxGridSize() {
  if (!max_grid_size_set.load(std::memory_order_acquire)) {
    int d = 0;
    GPU_CHECK(gpu::rt::getDevice(&d));
    gpu::rt::DeviceProps p{};
    GPU_CHECK(gpu::rt::getDeviceProperties(&p, d));
    max_grid_size.store(p.maxGridSizeX, std::memory_order_relaxed);
    // Set after the size, with release order, so a thread that sees the flag also sees the size.
    max_grid_size_set.store(true, std::memory_order_release);
  }
  return max_grid_size.load(std::memory_order_relaxed);
}

// Forgets the records without freeing the memory behind them. The device and alignment are per
// thread, so they are reset for the calling thread alone.
void resetForTests() {
  BooksGuard g(books_lock());
  prediction_mode = false;
  list_prediction.clear();
  gpu_used_mem = 0;
  current_mem_alignment = 0;
  current_device = -1;
  reserved = 0;
  max_grid_size_set = false;
  clearDevicePlannerData();
  for (int k = 0; k < 3; ++k) alloct::getAllcationList(k)->clear();
}

// Used by the allocation functions below.
void predict(std::uint64_t bytes, const char* file, int line) {
  BooksGuard g(books_lock());
  list_prediction.push_back({nullptr, bytes, file, line});
}
void addUsed(std::uint64_t bytes) {
  BooksGuard g(books_lock());
  gpu_used_mem += bytes;
}
void subUsed(std::uint64_t bytes) {
  BooksGuard g(books_lock());
  // Stops at 0 instead of wrapping: taking 150 from 100 leaves 0.
  gpu_used_mem -= std::min(gpu_used_mem, bytes);
}

}  // namespace gpu_api

namespace linux_uma_memory {
// Free memory of an integrated device, which shares the system's RAM, read from the MemAvailable
// line. Returns false, with the outputs untouched, when the device is of another kind or the
// figure cannot be read; getFreeMemory then goes on to the runtime.
bool getFreeMemoryMb(int device, std::uint64_t reserveMb, std::uint64_t* freeMb, std::uint64_t* totalMb,
                     const char* meminfoPath) {
  gpu::rt::DeviceProps p{};
  if (gpu::rt::getDeviceProperties(&p, device) != gpu::rt::success) {
    // As in the CUDA runtime, reading the last error clears it; otherwise __checkMsg could later
    // blame this failure on a kernel.
    gpu::rt::getLastError();
    return false;
  }
  if (!p.integrated || !p.managedMemory || !p.unifiedAddressing) return false;
  FILE* f = std::fopen(meminfoPath, "r");
  if (!f) return false;
  unsigned long long kb = 0;
  bool found = false;
  char line[256];
  while (std::fgets(line, sizeof line, f))
    if (std::sscanf(line, "MemAvailable: %llu kB", &kb) == 1) {
      found = true;
      break;
    }
  std::fclose(f);
  if (!found) return false;
  const std::uint64_t totalDev = p.totalGlobalMem / 1048576;
  // The system may have more available than the device can address, so its total is the cap. With
  // 8388608 kB available, a 16000 MB device and 110 reserved, this is 8192 and the result 8082.
  const std::uint64_t available = std::min<std::uint64_t>(kb / 1024, totalDev);
  *freeMb = reserveMb < available ? available - reserveMb : 0;
  if (totalMb) *totalMb = totalDev;
  return true;
}
}  // namespace linux_uma_memory

// ---------------------------------------------------------------------------

namespace {
std::uint64_t bytesOf(std::uint64_t count, int elementSize) { return count * static_cast<std::uint64_t>(elementSize); }

// Sits in the 16 bytes in front of the pointer the caller gets. The position is the index of the
// block's record in its list.
struct HostHeader {
  std::uint64_t position;
  std::uint64_t bytes;
};
// The offset is written as a plain 16 in hostBlock and freeHostBlock, so the header must keep that
// size; it also keeps the caller's pointer on a 16-byte boundary when the block is.
static_assert(sizeof(HostHeader) == 16);

// Allocates a host block with its header and books it. A pinned failure is reported; a pageable
// one returns null without a report, so the caller has to test for it.
void* hostBlock(std::uint64_t bytes, int kind, const char* file, int line) {
  auto* list = alloct::getAllcationList(kind);
  void* block = nullptr;
  if (kind == alloct::HostPinned) {
    const gpu::rt::Status s = gpu::rt::mallocHost(&block, bytes + 16);
    if (s != gpu::rt::success) {
      gpu::rt::getLastError();
      __gpuErrorCheck(s, bytes, file, line);
      return nullptr;
    }
  } else {
    block = std::malloc(bytes + 16);
    if (!block) return nullptr;
  }
  BooksGuard g(books_lock());
  auto* h = static_cast<HostHeader*>(block);
  h->position = list->size();
  h->bytes = bytes;
  // The record holds the start of the block, not the caller's pointer; freeHostBlock steps back 16
  // bytes before it compares.
  list->push_back({block, bytes, file, line});
  return static_cast<char*>(block) + 16;
}

void freeHostBlock(void* ptr, int kind, const char* file, int line) {
  if (!ptr) return;
  void* block = static_cast<char*>(ptr) - 16;
  BooksGuard g(books_lock());
  // Freed records stay in the list, and a new block may get an old address. The size test skips
  // those dead records; an address with no live record of this kind is ignored.
  for (auto& r : *alloct::getAllcationList(kind))
    if (r.ptr == block && r.size != 0) {
      if (kind == alloct::HostPinned)
        __gpuErrorCheck(gpu::rt::freeHost(block), file, line);
      else
        std::free(block);
      r.size = 0;
    }
}

// Common path of the device allocations. With a status pointer the failure is left to the caller;
// without one it is reported, which ends the run on the solver's thread, while a worker gets null
// back.
void* deviceAlloc(std::uint64_t count, int elementSize, gpu::rt::Status* status, const char* file, int line) {
  const std::uint64_t bytes = bytesOf(count, elementSize);
  if (gpu_api::getPredictionMode()) {
    gpu_api::predict(bytes, file, line);
    return nullptr;
  }
  void* p = nullptr;
  const gpu::rt::Status s = gpu::rt::malloc(&p, bytes);
  if (status)
    *status = s;
  else
    __gpuErrorCheck(s, bytes, file, line);
  if (s != gpu::rt::success) return nullptr;
  // Small requests are booked at the alignment: with an alignment of 2097152, 1000 bytes count as
  // 2097152. The record keeps this figure so the free can subtract it again.
  const std::uint64_t counted = std::max(bytes, gpu_api::getCurrentAlignment());
  BooksGuard g(books_lock());
  gpu_api::addUsed(counted);
  alloct::getAllcationList(0)->push_back({p, counted, file, line});
  return p;
}
}  // namespace

void* __allocDevice(std::uint64_t count, int elementSize, const char* file, int line) {
  return deviceAlloc(count, elementSize, nullptr, file, line);
}

void* __allocDeviceError(std::uint64_t count, int elementSize, gpu::rt::Status* status, const char* file, int line) {
  // A local status keeps the failure from being reported even when the caller passes no pointer.
  // In prediction mode it stays success although the result is null.
  gpu::rt::Status local = gpu::rt::success;
  void* p = deviceAlloc(count, elementSize, &local, file, line);
  if (status) *status = local;
  return p;
}

// Frees a block through its live record; an address that is not booked, or was freed before, is
// ignored.
void __freeDevice(void* ptr, const char* file, int line) {
  if (gpu_api::getPredictionMode() || !ptr) return;
  BooksGuard g(books_lock());
  for (auto& r : *alloct::getAllcationList(0))
    if (r.ptr == ptr && r.size != 0) {
      __gpuErrorCheck(gpu::rt::free(ptr), file, line);
      gpu_api::subUsed(std::max(r.size, gpu_api::getCurrentAlignment()));
      r.size = 0;
    }
}

void* __allocHost(std::uint64_t bytes, const char* file, int line) {
  if (gpu_api::getPredictionMode()) return nullptr;
  return hostBlock(bytes, alloct::Host, file, line);
}

void* __callocHost(std::uint64_t count, int elementSize, const char* file, int line) {
  const std::uint64_t bytes = bytesOf(count, elementSize);
  void* p = __allocHost(bytes, file, line);
  if (p) std::memset(p, 0, bytes);
  return p;
}

// Debug bit 16 swaps pinned memory for pageable memory, booked in the host list. __freeHostPinned
// tests the same bit to pick the list and the free function, so it must not change while such
// blocks are alive.
void* __allocHostPinned(std::uint64_t count, int elementSize, const char* file, int line) {
  if (gpu_api::getPredictionMode()) return nullptr;
  const std::uint64_t bytes = bytesOf(count, elementSize);
  if (debug_flags::getFlag(16)) return hostBlock(bytes, alloct::Host, file, line);
  return hostBlock(bytes, alloct::HostPinned, file, line);
}

void __freeHost(void* ptr, const char* file, int line) {
  if (gpu_api::getPredictionMode()) return;
  freeHostBlock(ptr, alloct::Host, file, line);
}

void __freeHostPinned(void* ptr, const char* file, int line) {
  if (gpu_api::getPredictionMode()) return;
  freeHostBlock(ptr, debug_flags::getFlag(16) ? alloct::Host : alloct::HostPinned, file, line);
}

void __pageLockMemory(void* ptr, std::uint64_t count, int elementSize, const char* file, int line) {
  // Looked up, registered and booked under one hold of the lock: two workers
  // page-locking the same range register it once.
  BooksGuard g(books_lock());
  if (debug_flags::getFlag(16) || !ptr || alloct::pageLockedFindPtr(ptr)) return;
  const std::uint64_t bytes = bytesOf(count, elementSize);
  // A failure report reads the books through getAllocatedSize on this same thread, which works
  // because the lock is recursive.
  __gpuErrorCheck(gpu::rt::hostRegister(ptr, bytes), file, line);
  alloct::pageLockedPush({ptr, bytes});
}

// Warms the cache: the block is taken and given back at once, so it waits in freeBlocks and later
// requests up to its size need no device call. For 1000 elements of 4 bytes it is 4 * 18536 =
// 74144 bytes.
void __preAllocThrust(std::uint64_t count, int elementSize, CachedAllocator& allocator, const char* file, int line) {
  const std::uint64_t bytes = static_cast<std::uint64_t>(elementSize) * (count + 17536);
  if (gpu_api::getPredictionMode()) {
    gpu_api::predict(bytes, file, line);
    return;
  }
  // Counted as used here because the allocator does not touch the books; the block is not in the
  // device list.
  gpu_api::addUsed(std::max(bytes, gpu_api::getCurrentAlignment()));
  try {
    char* p = allocator.allocate(static_cast<std::ptrdiff_t>(bytes));
    allocator.deallocate(p, bytes);
  } catch (const std::bad_alloc&) {
    __gpuErrorCheck(gpu::rt::errorMemoryAllocation, bytes, file, line);
  }
}

namespace {
// Takes the source before the destination, while the runtime wants the destination first.
void copy(std::uint64_t count, int elementSize, const void* src, void* dst, gpu::rt::MemcpyKind kind, const char* file,
          int line) {
  __gpuErrorCheck(gpu::rt::memcpy(dst, src, bytesOf(count, elementSize), kind), file, line);
}
void copyAsync(std::uint64_t count, int elementSize, const void* src, void* dst, gpu::rt::MemcpyKind kind,
               gpu::rt::Stream stream, const char* file, int line) {
  __gpuErrorCheck(gpu::rt::memcpyAsync(dst, src, bytesOf(count, elementSize), kind, stream), file, line);
  // Debug bit 2 waits for the stream after each operation, so an error shows up at the call that
  // caused it. Without it the buffers must stay valid until the stream has done the copy.
  if (debug_flags::getFlag(2)) __gpuErrorCheck(gpu::rt::streamSynchronize(stream), file, line);
}
}  // namespace

void __copyArrayHtoD(std::uint64_t c, int e, const void* s, void* d, const char* f, int l) {
  copy(c, e, s, d, gpu::rt::HostToDevice, f, l);
}
void __copyArrayDtoH(std::uint64_t c, int e, const void* s, void* d, const char* f, int l) {
  copy(c, e, s, d, gpu::rt::DeviceToHost, f, l);
}
void __copyArrayDtoD(std::uint64_t c, int e, const void* s, void* d, const char* f, int l) {
  copy(c, e, s, d, gpu::rt::DeviceToDevice, f, l);
}
void __copyArrayHtoDAsync(std::uint64_t c, int e, const void* s, void* d, gpu::rt::Stream st, const char* f, int l) {
  copyAsync(c, e, s, d, gpu::rt::HostToDevice, st, f, l);
}
void __copyArrayDtoHAsync(std::uint64_t c, int e, const void* s, void* d, gpu::rt::Stream st, const char* f, int l) {
  copyAsync(c, e, s, d, gpu::rt::DeviceToHost, st, f, l);
}
void __copyArrayDtoDAsync(std::uint64_t c, int e, const void* s, void* d, gpu::rt::Stream st, const char* f, int l) {
  copyAsync(c, e, s, d, gpu::rt::DeviceToDevice, st, f, l);
}

// The value is written to every byte, not every element: 1 over 4-byte integers gives 16843009 in
// each, while 0 gives 0.
void __setArrayValue(int value, std::uint64_t count, int elementSize, void* ptr, const char* file, int line) {
  __gpuErrorCheck(gpu::rt::memset(ptr, value, bytesOf(count, elementSize)), file, line);
}

void __setArrayValueAsync(int value, std::uint64_t count, int elementSize, void* ptr, gpu::rt::Stream stream,
                          const char* file, int line) {
  __gpuErrorCheck(gpu::rt::memsetAsync(ptr, value, bytesOf(count, elementSize), stream), file, line);
  if (debug_flags::getFlag(2)) __gpuErrorCheck(gpu::rt::streamSynchronize(stream), file, line);
}
