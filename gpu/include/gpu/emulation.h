#pragma once

// Host back end: emulated devices. The setting KORVANE_GPU_EMULATION (read at
// the first device call) describes them as `key=value` items separated by
// ';' (see README.md). Lists of per-device values use '/'.
//
//   devices=N        number of devices, 0 to 16 (default 1)
//   memory=MB        device memory in MB (default 8192)
//   cc=M.m           compute capability (default 8.0)
//   grid=N           largest grid size in x (default 2147483647)
//   timeout=0|1      kernel run-time limit (display watchdog) (default 0)
//   peers=all|none|a-b/c-d   which devices reach each other (default all)
//   threads=N        worker threads that run the blocks of a launch
//                    (default: the number of cores)
//   defer=0|1        queue async copies, fills and launches until their
//                    stream is synchronised (debug aid, default 0)
//   driver=V, runtime=V   CUDA versions reported, 1000*major+10*minor (default 0)
//   fail=call:status[:skip]  the named call fails with status after skip
//                    successful calls (calls: getDeviceCount, malloc,
//                    mallocHost, memcpy, memcpyAsync, memset, launch,
//                    deviceSynchronize, streamSynchronize, enablePeer)

#include <cstddef>
#include <string>

#include "gpu/runtime.h"

namespace gpu::emu {

// Replaces the emulated machine by the one the text describes (same form as
// the environment setting). Frees every emulated allocation. Throws
// std::invalid_argument on a bad text.
void configure(const std::string& text);
// Reads KORVANE_GPU_EMULATION (once); a bad setting ends the process with a
// message. Called by every device call; tests call configure() instead.
void configureFromEnvironment();

// Worker threads that run the blocks of a launch, the calling thread included.
void setWorkerThreads(int threads);
int workerThreads();

void setDeferred(bool on);
void injectFailure(const std::string& call, rt::Status status, int skip = 0);
void clearFailures();

// Bytes of device memory allocated on the device.
std::size_t usedBytes(int device);

}  // namespace gpu::emu
