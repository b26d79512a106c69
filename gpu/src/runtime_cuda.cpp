// CUDA back end of the device layer: every call maps onto the CUDA runtime.
#if defined(KORVANE_CUDA)

#include <cuda_runtime.h>

#include <cstring>

#include "gpu/runtime.h"

namespace gpu::rt {
namespace {
// Forwards the device layer's calls to the CUDA runtime, so that callers use Status, Stream and
// Event and no CUDA type. Handles and status codes are cast, not translated, on the way in and
// out, and no state is kept here. Errors are handed back as the call's result, and the current
// device and last error are those the CUDA runtime holds for the calling host thread. Only the
// host work in pieces runs without CUDA.
Status st(cudaError_t e) { return static_cast<Status>(e); }
// A null Stream becomes the null CUDA stream, which is the default stream.
cudaStream_t cs(Stream s) { return reinterpret_cast<cudaStream_t>(s); }
cudaEvent_t ce(Event e) { return reinterpret_cast<cudaEvent_t>(e); }
}  // namespace

Status getDeviceCount(int* count) { return st(cudaGetDeviceCount(count)); }
Status setDevice(int device) { return st(cudaSetDevice(device)); }
Status getDevice(int* device) { return st(cudaGetDevice(device)); }

Status getDeviceProperties(DeviceProps* p, int device) {
  *p = DeviceProps{};
  cudaDeviceProp d;
  // The properties were cleared first, so a failed query leaves defaults in *p, not stale values.
  if (const cudaError_t e = cudaGetDeviceProperties(&d, device); e != cudaSuccess) return st(e);
  std::memcpy(p->name, d.name, sizeof p->name);
  // A name cut to the size of p->name would otherwise lack its terminator.
  p->name[sizeof p->name - 1] = '\0';
  p->major = d.major;
  p->minor = d.minor;
  int v = 0;
  // The field is set only if the query succeeds; a failure here leaves the default and does not
  // fail the whole call.
  if (cudaDeviceGetAttribute(&v, cudaDevAttrClockRate, device) == cudaSuccess) p->clockRateKHz = v;
  p->multiProcessorCount = d.multiProcessorCount;
  p->pciBusId = d.pciBusID;
  // v may still hold the clock rate, so without this test a failed query would store that as the
  // timeout flag.
  if (cudaDeviceGetAttribute(&v, cudaDevAttrKernelExecTimeout, device) == cudaSuccess) p->kernelExecTimeoutEnabled = v;
  p->textureAlignment = d.textureAlignment;
  p->integrated = d.integrated;
  p->managedMemory = d.managedMemory;
  p->unifiedAddressing = d.unifiedAddressing;
  p->totalGlobalMem = d.totalGlobalMem;
  p->maxGridSizeX = d.maxGridSize[0];
  return success;
}

Status deviceReset() { return st(cudaDeviceReset()); }
Status deviceSynchronize() { return st(cudaDeviceSynchronize()); }
Status driverGetVersion(int* version) { return st(cudaDriverGetVersion(version)); }
Status runtimeGetVersion(int* version) { return st(cudaRuntimeGetVersion(version)); }
Status memGetInfo(std::size_t* freeBytes, std::size_t* totalBytes) { return st(cudaMemGetInfo(freeBytes, totalBytes)); }
// Reading the error also resets it to success; peekAtLastError leaves it in place.
Status getLastError() { return st(cudaGetLastError()); }
Status peekAtLastError() { return st(cudaPeekAtLastError()); }
const char* getErrorString(Status status) { return cudaGetErrorString(static_cast<cudaError_t>(status)); }

Status malloc(void** ptr, std::size_t bytes) { return st(cudaMalloc(ptr, bytes)); }
Status free(void* ptr) { return st(cudaFree(ptr)); }
Status mallocHost(void** ptr, std::size_t bytes) { return st(cudaMallocHost(ptr, bytes)); }
Status freeHost(void* ptr) { return st(cudaFreeHost(ptr)); }
Status hostRegister(void* ptr, std::size_t bytes) { return st(cudaHostRegister(ptr, bytes, cudaHostRegisterPortable)); }
Status memcpy(void* dst, const void* src, std::size_t bytes, MemcpyKind kind) {
  // The cast needs MemcpyKind to number its values as cudaMemcpyKind does: host to device is 1,
  // device to host 2.
  return st(cudaMemcpy(dst, src, bytes, static_cast<cudaMemcpyKind>(kind)));
}
Status memcpyAsync(void* dst, const void* src, std::size_t bytes, MemcpyKind kind, Stream stream) {
  // May return before the bytes have moved, so both buffers must outlive the copy; synchronizing
  // the stream ensures that it has ended.
  return st(cudaMemcpyAsync(dst, src, bytes, static_cast<cudaMemcpyKind>(kind), cs(stream)));
}
Status memset(void* ptr, int value, std::size_t bytes) { return st(cudaMemset(ptr, value, bytes)); }
Status memsetAsync(void* ptr, int value, std::size_t bytes, Stream stream) {
  return st(cudaMemsetAsync(ptr, value, bytes, cs(stream)));
}
Status memcpyPeer(void* dst, int dstDevice, const void* src, int srcDevice, std::size_t bytes) {
  return st(cudaMemcpyPeer(dst, dstDevice, src, srcDevice, bytes));
}
Status memcpyPeerAsync(void* dst, int dstDevice, const void* src, int srcDevice, std::size_t bytes, Stream stream) {
  return st(cudaMemcpyPeerAsync(dst, dstDevice, src, srcDevice, bytes, cs(stream)));
}

Status streamCreate(Stream* stream) {
  // Starts as null so that a failed creation hands back a null handle with the error.
  cudaStream_t s = nullptr;
  const cudaError_t e = cudaStreamCreate(&s);
  *stream = reinterpret_cast<Stream>(s);
  return st(e);
}
Status streamDestroy(Stream stream) { return st(cudaStreamDestroy(cs(stream))); }
Status streamSynchronize(Stream stream) { return st(cudaStreamSynchronize(cs(stream))); }
Status eventCreate(Event* event) {
  cudaEvent_t e = nullptr;
  const cudaError_t r = cudaEventCreate(&e);
  *event = reinterpret_cast<Event>(e);
  return st(r);
}
Status eventDestroy(Event event) { return st(cudaEventDestroy(ce(event))); }
Status eventRecord(Event event, Stream stream) { return st(cudaEventRecord(ce(event), cs(stream))); }
Status eventSynchronize(Event event) { return st(cudaEventSynchronize(ce(event))); }
// The wait is queued on the stream: later work there is held back, while the host thread goes on.
Status streamWaitEvent(Stream stream, Event event) { return st(cudaStreamWaitEvent(cs(stream), ce(event), 0)); }
// Both events must have been recorded and completed, otherwise CUDA returns an error.
Status eventElapsedTime(float* ms, Event start, Event stop) { return st(cudaEventElapsedTime(ms, ce(start), ce(stop))); }

Status deviceCanAccessPeer(int* canAccess, int device, int peerDevice) {
  return st(cudaDeviceCanAccessPeer(canAccess, device, peerDevice));
}
// Access is granted one way, from the current device to the peer's memory; the reverse needs a
// second call with the peer current.
Status deviceEnablePeerAccess(int peerDevice) { return st(cudaDeviceEnablePeerAccess(peerDevice, 0)); }

void expectLaunches() {}

// Must agree with hostPieces, which uses no worker threads here.
int hostPieceThreads() { return 1; }

void hostPieces(std::size_t count, std::size_t piece, void (*fn)(void*, std::size_t, std::size_t), void* ctx) {
  hostPiecesInTurn(count, piece, fn, ctx);
}

}  // namespace gpu::rt

#endif  // KORVANE_CUDA
