#include "gpu/vector_ops.h"

#include "gpu/gpu_error.h"
#include "gpu/kernel.h"

namespace vec_ops {

template <class T>
struct kernel_vector_add {
  T* dst;
  const T* src;
  std::uint64_t n;
  KORVANE_HD void operator()(const gpu::Index& i) const {
    const unsigned k = i.globalX();
    if (k < n) dst[k] = dst[k] + src[k];
  }
};

template <class T>
struct kernel_vector_add_safe {
  T* dst;
  const T* src;
  std::uint64_t n;
  KORVANE_HD void operator()(const gpu::Index& i) const {
    const std::uint64_t first = 6ull * i.globalX();
    for (std::uint64_t k = first; k < first + 6 && k < n; ++k) dst[k] = dst[k] + src[k];
  }
};

struct kernel_vector_mult_double {
  double* out;
  const double* a;
  const double* b;
  std::uint64_t n;
  KORVANE_HD void operator()(const gpu::Index& i) const {
    const unsigned k = i.globalX();
    if (k < n) out[k] = a[k] * b[k];
  }
};

struct kernel_vector_mult {
  double* x;
  const std::int32_t* f;
  std::uint64_t n;
  KORVANE_HD void operator()(const gpu::Index& i) const {
    const unsigned k = i.globalX();
    if (k < n) x[k] = x[k] * static_cast<double>(f[k]);
  }
};

struct kernel_blas_dot {
  double* out;
  const double* x;
  const double* y;
  std::uint64_t n;
  KORVANE_HD void operator()(const gpu::Index& i) const {
    const unsigned k = i.globalX();
    if (k < n) out[k] = x[k] * y[k];
  }
};

struct kernel_blas_axpy {
  double a;
  const double* x;
  double* y;
  std::uint64_t n;
  KORVANE_HD void operator()(const gpu::Index& i) const {
    const unsigned k = i.globalX();
#if defined(__CUDA_ARCH__)
    if (k < n) y[k] = fma(a, x[k], y[k]);
#else
    if (k < n) y[k] = __builtin_fma(a, x[k], y[k]);
#endif
  }
};

struct kernel_blas_scal {
  double a;
  double* x;
  std::uint64_t n;
  KORVANE_HD void operator()(const gpu::Index& i) const {
    const unsigned k = i.globalX();
    if (k < n) x[k] = x[k] * a;
  }
};

template <class T>
struct kernel_set_mem {
  T* x;
  T value;
  std::uint64_t n;
  KORVANE_HD void operator()(const gpu::Index& i) const {
    const unsigned k = i.globalX();
    if (k < n) x[k] = value;
  }
};

struct kernel_set_index {
  std::uint32_t* x;
  std::uint64_t n;
  KORVANE_HD void operator()(const gpu::Index& i) const {
    const unsigned k = i.globalX();
    if (k < n) x[k] = k;
  }
};

template <class T>
struct kernel_subtract {
  T* x;
  T value;
  std::int32_t stride, offset;
  T fill;
  std::uint64_t n;
  KORVANE_HD void operator()(const gpu::Index& i) const {
    const unsigned t = i.globalX();
    if (t >= n) return;
    const unsigned k = static_cast<unsigned>(static_cast<std::int32_t>(t) * stride + offset);
    if constexpr (sizeof(T) == 4 && T(-1) < T(0)) {
      const T v = x[k] - value;
      x[k] = v < 0 ? fill : v;
    } else {
      x[k] = x[k] < value ? fill : x[k] - value;
    }
  }
};

struct kernel_reorder_from_stride {
  const double* src;
  double* dst;
  std::uint32_t components, offset;
  std::uint64_t ld;
  std::uint64_t total;
  KORVANE_HD void operator()(const gpu::Index& i) const {
    const unsigned t = i.globalX();
    if (t >= total) return;
    const unsigned j = t + offset;
    const unsigned q = j / components, r = j % components;
    const std::uint32_t s = static_cast<std::uint32_t>(r * ld + q);
    dst[t] = src[s];
  }
};

}  // namespace vec_ops

namespace {

unsigned blocksFor(std::uint64_t n, unsigned block) { return static_cast<unsigned>((n + block - 1) / block); }

template <class K>
void run(const K& k, std::uint64_t threads, unsigned block, gpu::rt::Stream stream, const char* name, int line) {
  if (threads == 0) return;
  gpu::launch(k, gpu::Dim{blocksFor(threads, block), 1}, gpu::Dim{block, 1}, stream);
  __checkMsg(name, __FILE__, line);
}

}  // namespace

int vectorAddDoubleBlock(std::int64_t g, std::uint64_t n) {
  const auto G = static_cast<std::uint64_t>(g);
  if (n < 128 * G) return 128;
  if (n < 256 * G) return 256;
  if (n < 512 * G) return 512;
  return 0;
}

void kernelVectorMultDouble(double* out, const double* a, const double* b, std::uint64_t n) {
  run(vec_ops::kernel_vector_mult_double{out, a, b, n}, n, 512, nullptr, "kernel_vector_mult_double", __LINE__);
}
void kernelVectorMult(double* x, const std::int32_t* k, std::uint64_t n) {
  run(vec_ops::kernel_vector_mult{x, k, n}, n, 512, nullptr, "kernel_vector_mult", __LINE__);
}
void kernelVectorAddInt(std::int32_t* dst, const std::int32_t* src, std::uint64_t n, gpu::rt::Stream stream) {
  run(vec_ops::kernel_vector_add<std::int32_t>{dst, src, n}, n, 256, stream, "kernel_vector_add", __LINE__);
}
void kernelVectorAddFloat(float* dst, const float* src, std::uint64_t n, gpu::rt::Stream stream) {
  run(vec_ops::kernel_vector_add<float>{dst, src, n}, n, 256, stream, "kernel_vector_add", __LINE__);
}
void kernelVectorAddDouble(double* dst, const double* src, std::int64_t maxGridSize, std::uint64_t n,
                           gpu::rt::Stream stream) {
  const int block = vectorAddDoubleBlock(maxGridSize, n);
  if (block > 0)
    run(vec_ops::kernel_vector_add<double>{dst, src, n}, n, static_cast<unsigned>(block), stream, "kernel_vector_add",
        __LINE__);
  else
    run(vec_ops::kernel_vector_add_safe<double>{dst, src, n}, (n + 5) / 6, 512, stream, "kernel_vector_add_safe",
        __LINE__);
}
void kernelBLASdot(double* out, const double* x, const double* y, std::uint64_t n) {
  run(vec_ops::kernel_blas_dot{out, x, y, n}, n, 256, nullptr, "kernel_blas_dot", __LINE__);
}
void kernelBLASaxpy(double a, const double* x, double* y, std::uint64_t n) {
  run(vec_ops::kernel_blas_axpy{a, x, y, n}, n, 256, nullptr, "kernel_blas_axpy", __LINE__);
}
void kernelBLASscal(double a, double* x, std::uint64_t n) {
  run(vec_ops::kernel_blas_scal{a, x, n}, n, 256, nullptr, "kernel_blas_scal", __LINE__);
}
void kernelSetMemFloat(float* x, float value, std::uint64_t n, gpu::rt::Stream stream) {
  run(vec_ops::kernel_set_mem<float>{x, value, n}, n, 512, stream, "kernel_set_mem", __LINE__);
}
void kernelSetMemDouble(double* x, double value, std::uint64_t n, gpu::rt::Stream stream) {
  run(vec_ops::kernel_set_mem<double>{x, value, n}, n, 512, stream, "kernel_set_mem", __LINE__);
}
void kernelSetMemInt(std::int32_t* x, std::int32_t value, std::uint64_t n, gpu::rt::Stream stream) {
  run(vec_ops::kernel_set_mem<std::int32_t>{x, value, n}, n, 512, stream, "kernel_set_mem", __LINE__);
}
void kernelSetMemUint(std::uint32_t* x, std::uint32_t value, std::uint64_t n, gpu::rt::Stream stream) {
  run(vec_ops::kernel_set_mem<std::uint32_t>{x, value, n}, n, 512, stream, "kernel_set_mem", __LINE__);
}
void kernelSetIndexUint(std::uint32_t* x, std::uint64_t n) {
  run(vec_ops::kernel_set_index{x, n}, n, 256, nullptr, "kernel_set_index", __LINE__);
}
void kernelSubstractInt(std::int32_t* x, std::int32_t value, std::int32_t stride, std::int32_t offset,
                        std::int32_t fill, std::uint64_t n) {
  run(vec_ops::kernel_subtract<std::int32_t>{x, value, stride, offset, fill, n}, n, 256, nullptr, "kernel_subtract",
      __LINE__);
}
void kernelSubstractUint(std::uint32_t* x, std::uint32_t value, std::int32_t stride, std::int32_t offset,
                         std::uint64_t n) {
  run(vec_ops::kernel_subtract<std::uint32_t>{x, value, stride, offset, 0u, n}, n, 256, nullptr, "kernel_subtract",
      __LINE__);
}
void kernelReorderFromStride(const double* src, double* dst, std::uint32_t components, std::uint32_t offset,
                             std::uint64_t leadingDimension, std::int64_t maxGridSize, std::uint64_t entries,
                             gpu::rt::Stream stream) {
  const std::uint64_t total = entries * components;
  const unsigned block =
      total < (static_cast<std::uint64_t>(maxGridSize) * 256) / components ? 256u : 512u;
  run(vec_ops::kernel_reorder_from_stride{src, dst, components, offset, leadingDimension, total}, total, block, stream,
      "kernel_reorder_from_stride", __LINE__);
}
