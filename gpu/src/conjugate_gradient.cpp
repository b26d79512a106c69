/*
 * Solves a sparse linear system on the GPU by conjugate gradients without a preconditioner. After
 * allocateMemory, setDeviceMemoryInit sends the matrix, and updateMatrixVal can later replace its
 * values while the sparsity stays. Each execute uploads a right-hand side and a mask of free
 * unknowns, iterates from zero and downloads the solution; how it ended is left in status,
 * iterations and ratio.
 */
#include "gpu/conjugate_gradient.h"

#include <cmath>
#include <utility>

#include "gpu/gpu_error.h"
#include "gpu/nodal_kernels.h"
#include "gpu/sort_reduce.h"
#include "gpu/vector_ops.h"

namespace {

template <class T>
T* dalloc(std::uint64_t count, int line) {
  return static_cast<T*>(__allocDevice(count, sizeof(T), __FILE__, line));
}

template <class T>
void dfree(T*& ptr) {
  if (ptr) __freeDevice(ptr, __FILE__, __LINE__);
  ptr = nullptr;
}

}  // namespace

ConjugateGradient::ConjugateGradient(const ConjugateInitParam& p, int debugOptions_, int modelVersion_,
                                     std::string reportPath_)
    : init(p),
      debugOptions(debugOptions_),
      modelVersion(modelVersion_),
      reportPath(std::move(reportPath_)),
      dofCount(static_cast<std::uint32_t>(std::max(p.dofCount, 0))),
      nonZeros(static_cast<std::uint32_t>(std::max(p.nonZeros, 0))),
      timer(reportPath),
      allocator(std::make_unique<CachedAllocator>()) {}

// Dry run of the allocation list. It assigns the member pointers, so it belongs before
// allocateMemory.
std::uint64_t ConjugateGradient::getAllocatedSize() {
  gpu_api::setPredictionMode(true);
  allocateDeviceMemory();
  gpu_api::setPredictionMode(false);
  return gpu_api::getUsedMemoryModule(__FILE__);
}

void ConjugateGradient::allocateHostMemory() {
  for (auto& s : streams) gpu::rt::streamCreate(&s);
}

void ConjugateGradient::allocateDeviceMemory() {
  // The row table has one row for three unknowns, so dofCount is expected to be a multiple of 3.
  const std::uint64_t n = dofCount, rows = dofCount / 3;
  mask = dalloc<std::int32_t>(n, __LINE__);
  b = dalloc<double>(n, __LINE__);
  values = dalloc<float>(nonZeros, __LINE__);
  columns = dalloc<std::int32_t>(nonZeros, __LINE__);
  rowStart = dalloc<std::int32_t>(rows + 1, __LINE__);
  p = dalloc<double>(n, __LINE__);
  r = dalloc<double>(n, __LINE__);
  x = dalloc<double>(n, __LINE__);
  q = dalloc<double>(n, __LINE__);
  terms = dalloc<double>(n, __LINE__);
}

void ConjugateGradient::allocateMemory() {
  allocateHostMemory();
  allocateDeviceMemory();
  allocated = true;
}

void ConjugateGradient::setDeviceMemoryInit() {
  timer.startTimer(TimerSend);
  __copyArrayHtoD(nonZeros, sizeof(float), init.values, values, __FILE__, __LINE__);
  __copyArrayHtoD(nonZeros, sizeof(std::int32_t), init.columns, columns, __FILE__, __LINE__);
  __copyArrayHtoD(dofCount / 3 + 1ull, sizeof(std::int32_t), init.rowStart, rowStart, __FILE__, __LINE__);
  timer.stopTimer(TimerSend);
}

// Expects the same number of entries in the same order as the matrix given at the start.
void ConjugateGradient::updateMatrixVal(const float* newValues) {
  timer.startTimer(TimerSend);
  __copyArrayHtoD(nonZeros, sizeof(float), newValues, values, __FILE__, __LINE__);
  timer.stopTimer(TimerSend);
}

void ConjugateGradient::setDeviceMemory(const ConjugateRuntimeParam& prm) {
  timer.startTimer(TimerSend);
  __copyArrayHtoDAsync(dofCount, sizeof(double), prm.rightHandSide, b, streams[0], __FILE__, __LINE__);
  __copyArrayHtoDAsync(dofCount, sizeof(std::int32_t), prm.mask, mask, streams[1], __FILE__, __LINE__);
  // The start guess is 0, so the first residual is simply the right-hand side and needs no matrix
  // product.
  __setArrayValue(0, dofCount, sizeof(double), x, __FILE__, __LINE__);
  // Two streams carry the uploads, and both must be done before the iteration reads b and the
  // mask.
  __gpuErrorCheck(gpu::rt::deviceSynchronize(), __FILE__, __LINE__);
  timer.stopTimer(TimerSend);
}

void ConjugateGradient::execute(const ConjugateRuntimeParam& prm) {
  if (dofCount == 0) return;
  setDeviceMemory(prm);
  timer.startTimer(TimerCompute);
  calculateAcceleration();
  timer.stopTimer(TimerCompute);
  // The solution is fetched whatever the status, so the caller has to consult status before
  // relying on it.
  getDeviceMemory(prm);
}

void ConjugateGradient::getDeviceMemory(const ConjugateRuntimeParam& prm) {
  timer.startTimer(TimerReceive);
  __copyArrayDtoH(dofCount, sizeof(double), x, prm.solution, __FILE__, __LINE__);
  timer.stopTimer(TimerReceive);
}

// Writes the products into terms and adds them up on the device. terms is shared by all calls, so
// only one dot product can be formed at a time.
double ConjugateGradient::dot(const double* a, const double* c) {
  kernelBLASdot(terms, a, c, dofCount);
  return kernelReductionDoubleAdd(terms, dofCount, *allocator, nullptr);
}

// Example with a matrix of twice the identity and b = (4, 0, 0): rho is 16, q is (8, 0, 0), pq is
// 32 and alpha 0.5. Then x becomes (2, 0, 0), the residual is 0 and the loop ends as converged
// after one pass.
void ConjugateGradient::calculateAcceleration() {
  const std::uint64_t n = dofCount;
  const std::int64_t grid = gpu_api::getMaxGridSize();
  iterations = 0;
  ratio = 0.0;
  // Removes the constrained unknowns from the right-hand side. The product q is masked in the same
  // way, so r, p and x stay 0 there.
  kernelVectorMult(b, mask, n);
  __copyArrayDtoD(n, sizeof(double), b, r, __FILE__, __LINE__);
  __copyArrayDtoD(n, sizeof(double), b, p, __FILE__, __LINE__);
  const double rho0 = dot(r, r);
  rho = rho0;
  // The zero start vector already solves this case, and going on would divide by rho0.
  if (rho0 == 0.0) {
    status = Status::ZeroRightHandSide;
    return;
  }
  // Stands if the loop runs out; x then holds the last iterate.
  status = Status::NotConverged;
  for (int it = 1; it <= kMaxIterations; ++it) {
    iterations = it;
    spmv::kernelSparseMatrixVectorMultCSR(values, rowStart, columns, p, q, grid, dofCount);
    kernelVectorMult(q, mask, n);
    const double pq = dot(p, q);
    // The mass matrix is positive on the free directions: a product that is
    // not positive (or not a number) means the system cannot be solved.
    if (!(pq > 0.0)) {
      status = Status::Breakdown;
      ratio = rho / rho0;
      return;
    }
    alpha = rho / pq;
    kernelBLASaxpy(alpha, p, x, n);
    kernelBLASaxpy(-alpha, q, r, n);
    rhoNew = dot(r, r);
    beta = rhoNew / rho;
    rho = rhoNew;
    // Forms p = r + beta * p in two steps: scale p, then add r.
    kernelBLASscal(beta, p, n);
    kernelBLASaxpy(1.0, r, p, n);
    // A ratio of squared norms, so a residual reduced to 1e-3 of its start gives 1e-6 to compare
    // with kTolerance.
    ratio = rhoNew / rho0;
    if (std::isnan(ratio)) {
      status = Status::Breakdown;
      return;
    }
    if (ratio <= kTolerance) {
      status = Status::Converged;
      return;
    }
  }
}

void ConjugateGradient::releaseMemory() {
  // A second call finds the flag cleared and returns.
  if (!allocated) return;
  for (auto& s : streams) {
    if (s) gpu::rt::streamDestroy(s);
    s = nullptr;
  }
  dfree(mask), dfree(b), dfree(values), dfree(columns), dfree(rowStart);
  dfree(p), dfree(r), dfree(x), dfree(q), dfree(terms);
  allocated = false;
}
