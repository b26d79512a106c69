#pragma once

#include <cstdint>

#include "gpu/runtime.h"

// Element-wise vector kernels, one host launcher each; every launch is
// followed by the kernel check. A count of 0 launches nothing.
void kernelVectorMultDouble(double* out, const double* a, const double* b, std::uint64_t n);
void kernelVectorMult(double* x, const std::int32_t* k, std::uint64_t n);
void kernelVectorAddInt(std::int32_t* dst, const std::int32_t* src, std::uint64_t n, gpu::rt::Stream stream);
void kernelVectorAddFloat(float* dst, const float* src, std::uint64_t n, gpu::rt::Stream stream);
void kernelVectorAddDouble(double* dst, const double* src, std::int64_t maxGridSize, std::uint64_t n,
                           gpu::rt::Stream stream);
void kernelBLASdot(double* out, const double* x, const double* y, std::uint64_t n);
void kernelBLASaxpy(double a, const double* x, double* y, std::uint64_t n);
void kernelBLASscal(double a, double* x, std::uint64_t n);
void kernelSetMemFloat(float* x, float value, std::uint64_t n, gpu::rt::Stream stream);
void kernelSetMemDouble(double* x, double value, std::uint64_t n, gpu::rt::Stream stream);
void kernelSetMemInt(std::int32_t* x, std::int32_t value, std::uint64_t n, gpu::rt::Stream stream);
void kernelSetMemUint(std::uint32_t* x, std::uint32_t value, std::uint64_t n, gpu::rt::Stream stream);
void kernelSetIndexUint(std::uint32_t* x, std::uint64_t n);
void kernelSubstractInt(std::int32_t* x, std::int32_t value, std::int32_t stride, std::int32_t offset,
                        std::int32_t fill, std::uint64_t n);
void kernelSubstractUint(std::uint32_t* x, std::uint32_t value, std::int32_t stride, std::int32_t offset,
                         std::uint64_t n);
void kernelReorderFromStride(const double* src, double* dst, std::uint32_t components, std::uint32_t offset,
                             std::uint64_t leadingDimension, std::int64_t maxGridSize, std::uint64_t entries,
                             gpu::rt::Stream stream);
// Block size the double vector addition picks for n values under grid limit G
// (0 for the six-per-thread variant).
int vectorAddDoubleBlock(std::int64_t maxGridSize, std::uint64_t n);
