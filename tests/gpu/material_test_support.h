/*
 * Supplies tests with the device memory and parameter structs for a run of a material kernel,
 * along with host-side helpers that rotate tensors. A test builds a Batch, which starts as zeros
 * with unit volumes and element sizes, overwrites the host rows or single device arrays, and
 * passes arrays() and params() to the kernel. Results come back through get(), which waits for the
 * device first. The structs only borrow the batch's memory, so the batch has to outlive the run,
 * and arrays() has to be taken again after a buffer is refilled.
 */
#pragma once

// Device buffers and a material batch for tests of the GPU material kernels.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "gpu/material_model.h"
#include "gpu/runtime.h"

namespace mat_gpu_test {

// A device copy of a host vector, freed with the buffer.
template <class T>
struct Buffer {
  T* p = nullptr;
  std::size_t n = 0;
  Buffer() = default;
  explicit Buffer(const std::vector<T>& v) { set(v); }
  // The buffer owns its device block; a copy would free the same pointer twice. This also makes
  // Batch non-copyable.
  Buffer(const Buffer&) = delete;
  Buffer& operator=(const Buffer&) = delete;
  ~Buffer() {
    if (p) gpu::rt::free(p);
  }
  // Replaces the block even when the size is unchanged, so a pointer taken from p before the call
  // is dangling afterwards.
  void set(const std::vector<T>& v) {
    if (p) gpu::rt::free(p);
    n = v.size();
    void* q = nullptr;
    // An empty vector still asks for one element's bytes, not zero; n stays 0, so both copy
    // directions are skipped for it.
    EXPECT_EQ(gpu::rt::malloc(&q, std::max<std::size_t>(1, n) * sizeof(T)), gpu::rt::success);
    p = static_cast<T*>(q);
    if (n) {
      EXPECT_EQ(gpu::rt::memcpy(p, v.data(), n * sizeof(T), gpu::rt::HostToDevice), gpu::rt::success);
    }
  }
  std::vector<T> get() const {
    std::vector<T> v(n);
    // A kernel may still be running when its launch returns; without this wait the copy could pick
    // up unfinished results.
    EXPECT_EQ(gpu::rt::deviceSynchronize(), gpu::rt::success);
    if (n) {
      EXPECT_EQ(gpu::rt::memcpy(v.data(), p, n * sizeof(T), gpu::rt::DeviceToHost), gpu::rt::success);
    }
    return v;
  }
};

// Every array of a batch of `elements` elements of `q` points, with
// `nsv` state variables per point, filled with zeros (erosion 0).
struct Batch {
  std::uint64_t q, elements, n;
  int nsv;
  // These two rows stay in host memory and are handed over as host pointers, so a test changes
  // them by plain assignment, without set().
  std::vector<double> row = std::vector<double>(200, 0.0), eosRow = std::vector<double>(50, 0.0);
  Buffer<std::int32_t> ipFailed, erosion, curveTable;
  Buffer<double> curvePoints, volInc, strain, strainInc, strainIncPrev, stress, volume0, volume, state, eosState,
      defGrad, rotation, stretch, size, stiffness, bulk, shear, visc, aux, temperature;
  Buffer<float> smoothed, damageOut, plasticOut, elementAux;

  Batch(std::uint64_t q_, std::uint64_t elements_, int nsv_) : q(q_), elements(elements_), n(q_ * elements_), nsv(nsv_) {
    auto d = [](std::uint64_t k, double v = 0.0) { return std::vector<double>(k, v); };
    ipFailed.set(std::vector<std::int32_t>(n, 0));
    erosion.set(std::vector<std::int32_t>(elements, 0));
    curveTable.set(std::vector<std::int32_t>(10, 0));
    curvePoints.set(d(2));
    volInc.set(d(n));
    strain.set(d(6 * n));
    strainInc.set(d(6 * n));
    strainIncPrev.set(d(6 * n));
    stress.set(d(6 * n));
    volume0.set(d(n, 1.0));
    volume.set(d(n, 1.0));
    state.set(d(static_cast<std::uint64_t>(nsv) * n));
    eosState.set(d(2 * n));
    // Deformation gradient, rotation and stretch start as zeros, not as the identity; a test of a
    // model that reads them has to fill them first.
    defGrad.set(d(9 * n));
    rotation.set(d(9 * n));
    stretch.set(d(6 * n));
    size.set(d(elements, 1.0));
    stiffness.set(d(6 * elements));
    bulk.set(d(n));
    shear.set(d(n));
    visc.set(d(n));
    aux.set(d(n));
    temperature.set(d(n));
    smoothed.set(std::vector<float>(n, 0.0f));
    damageOut.set(std::vector<float>(n, 0.0f));
    plasticOut.set(std::vector<float>(n, 0.0f));
    elementAux.set(std::vector<float>(elements, 0.0f));
  }

  // Curves as (x, y) lists, curve c (0-based) from the first list on.
  void curves(const std::vector<std::vector<double>>& xy) {
    std::vector<std::int32_t> table(10 * xy.size(), 0);
    std::vector<double> pts;
    for (std::size_t c = 0; c < xy.size(); ++c) {
      // Each curve takes ten table entries, of which entry 1 is its first point and entry 2 its
      // last, both counted from 1 over all curves. A curve of two points followed by one of three
      // gives (1, 2) and (3, 5); an empty list gives a last point one below its first.
      table[10 * c + 1] = static_cast<std::int32_t>(pts.size() / 2 + 1);
      pts.insert(pts.end(), xy[c].begin(), xy[c].end());
      table[10 * c + 2] = static_cast<std::int32_t>(pts.size() / 2);
    }
    curveTable.set(table);
    curvePoints.set(pts);
  }

  MatArray arrays() {
    MatArray a;
    a.matParams = row.data();
    a.eosParams = eosRow.data();
    a.ipFailed = ipFailed.p;
    a.elementErosion = erosion.p;
    a.curveTable = curveTable.p;
    a.curvePoints = curvePoints.p;
    a.volStrainIncrement = volInc.p;
    a.strain = strain.p;
    // Both volumetric increments share one buffer, so filling volInc sets the two together.
    a.volStrainIncrementEos = volInc.p;
    a.strainIncrement = strainInc.p;
    a.strainIncrementPrev = strainIncPrev.p;
    a.stress = stress.p;
    a.initialVolume = volume0.p;
    a.volume = volume.p;
    a.stateVariables = state.p;
    a.eosState = eosState.p;
    a.defGradSoA = defGrad.p;
    a.rotation = rotation.p;
    a.stretch = stretch.p;
    a.elementSize = size.p;
    a.elementStiffness = stiffness.p;
    a.bulkModulus = bulk.p;
    a.shearModulus = shear.p;
    a.bulkViscosity = visc.p;
    a.stiffnessAux = aux.p;
    a.temperature = temperature.p;
    a.smoothedPressure = smoothed.p;
    a.damageOut = damageOut.p;
    a.effPlasticStrainOut = plasticOut.p;
    a.elementAux = elementAux.p;
    return a;
  }

  MatParam params(std::uint64_t elementType, double dt) const {
    MatParam p;
    // The material's props are not set here; the caller assigns them before the run. The time
    // value equals one step and does not advance, however often a test calls this.
    p.numStateVariables = nsv;
    p.ipPerElement = q;
    p.elementCount = elements;
    p.elementType = elementType;
    p.pointCount = n;
    p.pointStride = n;
    p.maxGridSize = 2147483647;
    p.dt = dt;
    p.timeValue = dt;
    p.time = 1.0;
    return p;
  }
};

// Rotates a symmetric tensor (xx, yy, zz, xy, yz, zx; `engineering` shears
// halved before and doubled after) by R (row-major): R T R^T.
inline std::vector<double> rotate(const std::vector<double>& t, const double (&R)[3][3], bool engineering) {
  // Engineering shears are twice the tensor components: a shear of 0.002 enters the matrix as
  // 0.001, and the division by f on return restores the doubled form.
  const double f = engineering ? 0.5 : 1.0;
  const double m[3][3] = {{t[0], f * t[3], f * t[5]}, {f * t[3], t[1], f * t[4]}, {f * t[5], f * t[4], t[2]}};
  double o[3][3] = {};
  // The full double sum is formed for all nine entries; the result is symmetric because m is, so
  // the return reads the upper triangle and takes zx from o[2][0].
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      for (int k = 0; k < 3; ++k)
        for (int l = 0; l < 3; ++l) o[i][j] += R[i][k] * m[k][l] * R[j][l];
  return {o[0][0], o[1][1], o[2][2], o[0][1] / f, o[1][2] / f, o[2][0] / f};
}

// A rotation by angle a about the unit axis u.
inline void rotation(const double (&u)[3], double a, double (&R)[3][3]) {
  // Rodrigues' formula; R is orthogonal only if u has length 1. For u = (0, 0, 1) and a = 90
  // degrees, R[1][0] = 1 and R[0][1] = -1, so the x axis turns onto y.
  const double c = std::cos(a), s = std::sin(a), t = 1 - c;
  R[0][0] = c + u[0] * u[0] * t, R[0][1] = u[0] * u[1] * t - u[2] * s, R[0][2] = u[0] * u[2] * t + u[1] * s;
  R[1][0] = u[1] * u[0] * t + u[2] * s, R[1][1] = c + u[1] * u[1] * t, R[1][2] = u[1] * u[2] * t - u[0] * s;
  R[2][0] = u[2] * u[0] * t - u[1] * s, R[2][1] = u[2] * u[1] * t + u[0] * s, R[2][2] = c + u[2] * u[2] * t;
}

}  // namespace mat_gpu_test
