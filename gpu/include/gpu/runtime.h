#pragma once

#include <cstddef>
#include <cstdint>

// The device layer: the one interface through which the GPU engine reaches a
// device. The CUDA back end maps every call onto the CUDA runtime; the host
// back end emulates devices on the CPU (gpu/emulation.h). Status numbers are
// the CUDA runtime's.
namespace gpu::rt {

using Status = int;

inline constexpr Status success = 0;
inline constexpr Status errorInvalidValue = 1;
inline constexpr Status errorMemoryAllocation = 2;
inline constexpr Status errorInitializationError = 3;
inline constexpr Status errorInvalidConfiguration = 9;
inline constexpr Status errorInvalidSymbol = 13;
inline constexpr Status errorInsufficientDriver = 35;
inline constexpr Status errorNoDevice = 100;
inline constexpr Status errorInvalidDevice = 101;
inline constexpr Status errorNoKernelImageForDevice = 209;
inline constexpr Status errorPeerAccessUnsupported = 217;
inline constexpr Status errorInvalidResourceHandle = 400;
inline constexpr Status errorPeerAccessAlreadyEnabled = 704;
inline constexpr Status errorPeerAccessNotEnabled = 705;
inline constexpr Status errorLaunchFailure = 719;

// Pointer-sized handles; null is the device's legacy default stream, which
// orders itself with every other stream of its device.
struct StreamRecord;
struct EventRecord;
using Stream = StreamRecord*;
using Event = EventRecord*;

enum MemcpyKind : int { HostToHost = 0, HostToDevice = 1, DeviceToHost = 2, DeviceToDevice = 3, Default = 4 };

struct DeviceProps {
  char name[256];
  int major;
  int minor;
  int clockRateKHz;
  int multiProcessorCount;
  int pciBusId;
  int kernelExecTimeoutEnabled;
  std::size_t textureAlignment;
  int integrated;
  int managedMemory;
  int unifiedAddressing;
  std::size_t totalGlobalMem;
  int maxGridSizeX;
};

// Devices and versions.
Status getDeviceCount(int* count);
Status setDevice(int device);
Status getDevice(int* device);
Status getDeviceProperties(DeviceProps* props, int device);
Status deviceReset();
Status deviceSynchronize();
Status driverGetVersion(int* version);
Status runtimeGetVersion(int* version);
Status memGetInfo(std::size_t* freeBytes, std::size_t* totalBytes);
// The calling thread's last error, cleared by getLastError.
Status getLastError();
Status peekAtLastError();
const char* getErrorString(Status status);

// Memory.
Status malloc(void** ptr, std::size_t bytes);
Status free(void* ptr);
Status mallocHost(void** ptr, std::size_t bytes);
Status freeHost(void* ptr);
// Registers an existing host range as page-locked and portable.
Status hostRegister(void* ptr, std::size_t bytes);
Status memcpy(void* dst, const void* src, std::size_t bytes, MemcpyKind kind);
Status memcpyAsync(void* dst, const void* src, std::size_t bytes, MemcpyKind kind, Stream stream);
Status memset(void* ptr, int value, std::size_t bytes);
Status memsetAsync(void* ptr, int value, std::size_t bytes, Stream stream);
Status memcpyPeer(void* dst, int dstDevice, const void* src, int srcDevice, std::size_t bytes);
Status memcpyPeerAsync(void* dst, int dstDevice, const void* src, int srcDevice, std::size_t bytes, Stream stream);

// Streams and events.
Status streamCreate(Stream* stream);
Status streamDestroy(Stream stream);
Status streamSynchronize(Stream stream);
Status eventCreate(Event* event);
Status eventDestroy(Event event);
Status eventRecord(Event event, Stream stream);
Status eventSynchronize(Event event);
Status streamWaitEvent(Stream stream, Event event);
Status eventElapsedTime(float* ms, Event start, Event stop);

// Peers.
Status deviceCanAccessPeer(int* canAccess, int device, int peerDevice);
Status deviceEnablePeerAccess(int peerDevice);

// A hint that launches follow soon: the host back end wakes its sleeping
// launch workers now (the CUDA back end does nothing).
void expectLaunches();

// Host work: fn(ctx, first, last) over pieces [first, last) of [0, count),
// each piece at most `piece` long and run once, in no set order. The host
// back end spreads the pieces over its launch workers (the calling thread
// among them); the CUDA back end runs them in order on the calling thread.
// fn must not throw.
void hostPieces(std::size_t count, std::size_t piece, void (*fn)(void* ctx, std::size_t first, std::size_t last),
                void* ctx);

// Threads that hostPieces spreads its pieces over, the calling thread among
// them (1 where the pieces run in turn).
int hostPieceThreads();

// hostPieces' pieces one after the other on the calling thread (where they
// are not spread over workers).
inline void hostPiecesInTurn(std::size_t count, std::size_t piece,
                             void (*fn)(void* ctx, std::size_t first, std::size_t last), void* ctx) {
  if (piece == 0) piece = count;
  for (std::size_t first = 0; first < count; first += piece) fn(ctx, first, count - first < piece ? count : first + piece);
}

}  // namespace gpu::rt
