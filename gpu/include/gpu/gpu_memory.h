#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "gpu/device_plan.h"
#include "gpu/runtime.h"

// Tracked memory: every device, host and pinned allocation, free, copy and
// fill of the GPU engine goes through these functions, which record each
// allocation with its source file and line, count device memory by the
// device's granularity and offer a prediction mode that only records sizes.
namespace alloct {

enum MemoryPtrType : int { Device = 0, Host = 1, HostPinned = 2 };

struct MemoryPtr {
  void* ptr;
  std::uint64_t size;
  const char* file;
  std::int32_t line;
};

void setMemoryLeakageOutput(bool on);
bool getMemoryLeakageOutput();
std::uint64_t getAllocatedSize(int kind);
std::vector<MemoryPtr>* getAllcationList(int kind);
bool pageLockedFindPtr(const void* ptr);
void pageLockedPush(std::pair<void*, std::uint64_t> range);
std::uint64_t getPageLockedSize();

}  // namespace alloct

// Device blocks for reuse by the sort and reduction wrappers; blocks go back
// to the device only when the allocator is destroyed.
class CachedAllocator {
 public:
  using value_type = char;
  CachedAllocator() = default;
  ~CachedAllocator();
  CachedAllocator(const CachedAllocator&) = delete;
  CachedAllocator& operator=(const CachedAllocator&) = delete;

  char* allocate(std::ptrdiff_t bytes);
  void deallocate(char* ptr, std::size_t count);
  void free_all();
  std::size_t waitingBlocks() const { return freeBlocks.size(); }

 private:
  std::multimap<std::ptrdiff_t, char*> freeBlocks;
  std::map<char*, std::ptrdiff_t> allocatedBlocks;
};

// Scratch of the CUB-style wrappers: grows, never shrinks; one result cell
// per reduced input array.
struct CubStorage {
  struct ReturnValue {
    const void* key;
    void* result;
    std::int32_t bytes;
  };
  std::int64_t temp_bytes = 0;
  void* temp_storage = nullptr;
  std::vector<ReturnValue> results;
  CubStorage() = default;
  CubStorage(const CubStorage&) = delete;
  CubStorage& operator=(const CubStorage&) = delete;
  ~CubStorage();
  void grow(std::int64_t bytes);
  void* resultCell(const void* key, std::int32_t bytes);
};

namespace gpu_api {

void setPredictionMode(bool on);
bool getPredictionMode();
std::uint64_t getUsedMemoryModule(const char* file);
std::uint64_t getUsedMemory();
std::uint64_t getUsedBytes();
void setDevice(int device);
int getCurrentDevice();
std::uint64_t getCurrentAlignment();
void setReservedSize(int mb);
int getReservedSize();
std::uint64_t getFreeMemory(int device, int pciBusId);
std::uint64_t getFreeMemoryCuda(int device);
std::uint64_t getProcUsedMemory(int unused, int pciBusId);
std::int64_t getMaxGridSize();
// Forgets every device and prediction record and the cached device state
// (a new run in the same process; tests).
void resetForTests();

}  // namespace gpu_api

namespace linux_uma_memory {
bool getFreeMemoryMb(int device, std::uint64_t reserveMb, std::uint64_t* freeMb, std::uint64_t* totalMb,
                     const char* meminfoPath = "/proc/meminfo");
}

void* __allocDevice(std::uint64_t count, int elementSize, const char* file, int line);
void* __allocDeviceError(std::uint64_t count, int elementSize, gpu::rt::Status* status, const char* file, int line);
void __freeDevice(void* ptr, const char* file, int line);
void* __allocHost(std::uint64_t bytes, const char* file, int line);
void* __callocHost(std::uint64_t count, int elementSize, const char* file, int line);
void* __allocHostPinned(std::uint64_t count, int elementSize, const char* file, int line);
void __freeHost(void* ptr, const char* file, int line);
void __freeHostPinned(void* ptr, const char* file, int line);
void __pageLockMemory(void* ptr, std::uint64_t count, int elementSize, const char* file, int line);
void __preAllocThrust(std::uint64_t count, int elementSize, CachedAllocator& allocator, const char* file, int line);
void __copyArrayHtoD(std::uint64_t count, int elementSize, const void* src, void* dst, const char* file, int line);
void __copyArrayDtoH(std::uint64_t count, int elementSize, const void* src, void* dst, const char* file, int line);
void __copyArrayDtoD(std::uint64_t count, int elementSize, const void* src, void* dst, const char* file, int line);
void __copyArrayHtoDAsync(std::uint64_t count, int elementSize, const void* src, void* dst, gpu::rt::Stream stream,
                          const char* file, int line);
void __copyArrayDtoHAsync(std::uint64_t count, int elementSize, const void* src, void* dst, gpu::rt::Stream stream,
                          const char* file, int line);
void __copyArrayDtoDAsync(std::uint64_t count, int elementSize, const void* src, void* dst, gpu::rt::Stream stream,
                          const char* file, int line);
void __setArrayValue(int value, std::uint64_t count, int elementSize, void* ptr, const char* file, int line);
void __setArrayValueAsync(int value, std::uint64_t count, int elementSize, void* ptr, gpu::rt::Stream stream,
                          const char* file, int line);
