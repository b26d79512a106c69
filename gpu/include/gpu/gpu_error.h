#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "gpu/runtime.h"

// GPU error reporting with a deferred stop: the first failing runtime call or
// kernel check (on any thread) is written to standard error and to gpu.info
// and sets the pending-termination flag; the main thread ends the run at its
// next checkCUDAError.
namespace debug_flags {
void setBits(int word);
bool getFlag(int bits);
int getBits();
}  // namespace debug_flags

namespace gpu {
// Routine that writes the result output of the current state before a GPU
// failure ends the run (the solver core installs it with the engine).
void setResultOutputHook(void (*hook)());
// Routine that ends the run with an exit status after flushing the solver
// core's reports (the solver core installs it; std::exit otherwise).
void setStopHook(void (*hook)(int));
[[noreturn]] void stopRun(int status);
// Routine that writes a numbered message of the solver core with a value and
// ends the run (the solver core installs it).
void setModelErrorHook(void (*hook)(int message, int value));
// Reports a numbered message and ends the run with status 1.
[[noreturn]] void modelError(int message, int value);
}  // namespace gpu

void setGPUFilePath(const std::string& path);
const std::string& getGPUFilePath();
bool getPendingTermination();
void setPendingTermination(bool value);
std::pair<std::uint64_t, const char*> memoryHumanReadable(std::uint64_t bytes);

void __gpuErrorCheck(gpu::rt::Status status, std::uint64_t bytes, const char* file, int line);
void __gpuErrorCheck(gpu::rt::Status status, const char* file, int line);
void __checkMsg(const char* kernel, const char* file, int line);
// Ends the process with status 1 (after the result output) when a GPU
// failure is pending; nothing otherwise.
void checkCUDAError();

#define GPU_CHECK(call) __gpuErrorCheck((call), __FILE__, __LINE__)
