#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "gpu/runtime.h"

// GPU error reporting: the first failing runtime call or kernel check (on any
// thread) is written to standard error and to gpu.info and sets the
// pending-termination flag. Reported on the solver's (main) thread, it ends
// the run at once; reported on a worker thread, the stop is deferred to the
// main thread's next checkCUDAError. A device error ends the run with status
// 1 and writes no further result frame.
namespace debug_flags {
void setBits(int word);
bool getFlag(int bits);
int getBits();
}  // namespace debug_flags

namespace gpu {
// Routine that ends the run with an exit status after flushing the solver
// core's reports (the solver core installs it; std::exit otherwise).
void setStopHook(void (*hook)(int));
[[noreturn]] void stopRun(int status);
// Routine that writes a numbered message of the solver core with a value and
// ends the run (the solver core installs it).
void setModelErrorHook(void (*hook)(int message, int value));
// Reports a numbered message and ends the run with status 1.
[[noreturn]] void modelError(int message, int value);
// Routine that names a contact node beyond the range of the contact search
// (internal node number, from 1) and ends the run (the solver core installs it).
void setContactNodeHook(void (*hook)(int node));
// A contact node beyond the range of the contact search, reported like a
// device error: the first report wins; on the solver's thread the run ends
// at once, on a worker thread at the solver's next checkCUDAError.
void contactNodeOutOfRange(int node);
}  // namespace gpu

void setGPUFilePath(const std::string& path);
const std::string& getGPUFilePath();
bool getPendingTermination();
void setPendingTermination(bool value);
std::pair<std::uint64_t, const char*> memoryHumanReadable(std::uint64_t bytes);

void __gpuErrorCheck(gpu::rt::Status status, std::uint64_t bytes, const char* file, int line);
void __gpuErrorCheck(gpu::rt::Status status, const char* file, int line);
void __checkMsg(const char* kernel, const char* file, int line);
// Ends the process with status 1 when a GPU failure is pending; nothing
// otherwise.
void checkCUDAError();

#define GPU_CHECK(call) __gpuErrorCheck((call), __FILE__, __LINE__)
// The same for an allocation of `bytes`: a failure reports the size.
#define GPU_CHECK_BYTES(call, bytes) __gpuErrorCheck((call), static_cast<std::uint64_t>(bytes), __FILE__, __LINE__)
