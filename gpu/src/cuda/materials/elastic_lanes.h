#pragma once

// The elastic pass of linear hexahedra with an element's eight points side
// by side, for the pass's own launch and for the strain step's launch that
// takes the update of its elements itself.

#include <cmath>
#include <cstdint>

#include "gpu/kernel.h"
#include "gpu/material_elastic.h"
#include "gpu/point_energy.h"
#include "stiffness_fold.h"

#if !defined(__CUDACC__)
#include "solver/util/lane_transpose.h"
#define KORVANE_LANE_LOOP _Pragma("GCC unroll 1")
#else
#define KORVANE_LANE_LOOP
#endif

namespace material::elastic {

// The pass of linear hexahedra without a damage criterion as the host runs
// it: one thread takes an element, its eight points side by side (a lane
// each), books their stress work, updates them and folds the element's
// stiffness words, so that the host's compiler runs the points' arithmetic
// in its vector lanes. Each point takes the operations of kernel<0>::point
// in the same order and the folds read the values the points leave in their
// arrays by the tree of FoldedPass: both give the same bits.
struct ElementPass {
  static constexpr unsigned Q = 8;
  Arrays m;
  Params c;
  material::fold::Words w;
  std::uint64_t elements;
  double decay;  // the filter's decay factor, the same at every point
  KORVANE_HD void operator()(const gpu::Index& idx) const {
    const std::uint64_t el = idx.globalX();
    if (el >= elements) return;
    const std::uint64_t i0 = Q * el;
    const std::int32_t code = m.elementErosion[el];
    const element::energy::StressWork& sw = m.work;
    const bool book = sw.energy != nullptr && code == 0 && sw.rigid[el] == 0;
    if (code > 0) {
      fold(el);
      return;
    }
    double gt[Q];
    update(i0, book, gt);
    fold(el, gt);
  }
  // Element el of the strain step's launch, whose code after the launch is
  // code: the operations of operator() on the strains x, increments de
  // (value k of point l at k Stride + l) and
  // volumes the launch formed (volumes read only where the work is booked),
  // from the element's stress and energies at stressIn and energyIn (its 48
  // and 8 values) to stressOut and energyOut (the points that take no update
  // or no work copy theirs). energyIn and energyOut are null when the work
  // is not booked.
  template <unsigned Stride>
  KORVANE_HD void element(std::uint64_t el, std::int32_t code, const double* x, const double* de,
                          const double (&volume)[Q], const double* stressIn, double* stressOut,
                          const float* energyIn, float* energyOut) const {
    const element::energy::StressWork& sw = m.work;
    const bool book = sw.energy != nullptr && code == 0 && sw.rigid[el] == 0;
    if (code > 0) {
      fold(el);
      for (unsigned k = 0; k < 6 * Q; ++k) stressOut[k] = stressIn[k];
    } else {
      double gt[Q];
      lanes<Stride>(x, de, volume, book, stressIn, stressOut, energyIn, energyOut, Q * el, gt);
      fold(el, gt);
    }
    if (!book && energyOut != nullptr)
      for (unsigned l = 0; l < Q; ++l) energyOut[l] = energyIn[l];
  }
  // The work s : d of the lanes' points onto their energies, as
  // element::energy::addStressWork books it. A component that is not a
  // number makes the sum one too, so the components are looked at only
  // when a sum is not a number.
  KORVANE_HD static void work(float (&energy)[Q], const double (&s)[6][Q], const double (&d)[6][Q],
                              const double (&volume)[Q]) {
    double sum[Q], held[Q], t[Q];
    float e[Q];
    KORVANE_LANE_LOOP
    for (unsigned l = 0; l < Q; ++l) {
      double w = 0.0;
      for (int k = 0; k < 6; ++k) w = std::fma(s[k][l], d[k][l], w);
      sum[l] = w;
    }
    KORVANE_LANE_LOOP
    for (unsigned l = 0; l < Q; ++l) held[l] = static_cast<double>(energy[l]);
    KORVANE_LANE_LOOP
    for (unsigned l = 0; l < Q; ++l)
      t[l] = held[l] + element::energy::midStepVolume(volume[l], d[0][l], d[1][l], d[2][l]) * (0.5 * sum[l]);
    KORVANE_LANE_LOOP
    for (unsigned l = 0; l < Q; ++l) e[l] = static_cast<float>(t[l]);
    bool open = false;
    KORVANE_LANE_LOOP
    for (unsigned l = 0; l < Q; ++l) open = open | (sum[l] != sum[l]);
    if (open)
      KORVANE_LANE_LOOP
      for (unsigned l = 0; l < Q; ++l) {
        bool nan = false;
        for (int k = 0; k < 6; ++k) nan = nan | (s[k][l] != s[k][l]) | (d[k][l] != d[k][l]);
        if (nan) e[l] = energy[l];
      }
    KORVANE_LANE_LOOP
    for (unsigned l = 0; l < Q; ++l) energy[l] = e[l];
  }
  // The six values of each of the eight points from src[6 l + k] into lanes
  // (dst[k][l]) and back.
  KORVANE_HD static void toLanes(const double* src, double (&dst)[6][Q]) {
#if defined(__CUDACC__)
    KORVANE_LANE_LOOP
    for (unsigned l = 0; l < Q; ++l)
      for (int k = 0; k < 6; ++k) dst[k][l] = src[6 * l + k];
#else
    soa::load_lanes8(src, dst);
#endif
  }
  KORVANE_HD static void fromLanes(const double (&src)[6][Q], double* dst) {
#if defined(__CUDACC__)
    KORVANE_LANE_LOOP
    for (unsigned l = 0; l < Q; ++l)
      for (int k = 0; k < 6; ++k) dst[6 * l + k] = src[k][l];
#else
    soa::store_lanes8(src, dst);
#endif
  }
  // The update of the element's points from their arrays, which leaves
  // their tangent shear moduli in gt.
  KORVANE_HD void update(std::uint64_t i0, bool book, double (&gt)[Q]) const {
    double x[6][Q], de[6][Q], vol[Q] = {};
    toLanes(m.strain + 6 * i0, x);
    toLanes(m.strainIncrement + 6 * i0, de);
    if (book)
      KORVANE_LANE_LOOP
      for (unsigned l = 0; l < Q; ++l) vol[l] = m.work.volume[i0 + l];
    double* stress = m.stress + 6 * i0;
    float* energy = book ? m.work.energy + i0 : nullptr;
    lanes<Q>(&x[0][0], &de[0][0], vol, book, stress, stress, energy, energy, i0, gt);
  }
  // The update of the points i0 .. i0 + 7 from their strains x, increments
  // de (value k of point l at k Stride + l) and volumes (read where book) in lanes: the stress from stressIn
  // (read for the first half of the work) into stressOut, the energies from
  // energyIn into energyOut where book (the same arrays in the pass's own
  // launch).
  template <unsigned Stride>
  KORVANE_HD void lanes(const double* xr, const double* der, const double (&vol)[Q], bool book,
                        const double* stressIn, double* stressOut, const float* energyIn, float* energyOut,
                        std::uint64_t i0, double (&gt)[Q]) const {
    // Value k of lane l at k Stride + l.
    const auto x = [xr](int k, unsigned l) { return xr[k * Stride + l]; };
    double de[6][Q];
    for (int k = 0; k < 6; ++k)
      for (unsigned l = 0; l < Q; ++l) de[k][l] = der[k * Stride + l];
    double s[6][Q];
    float energy[Q] = {};
    if (book) {
      KORVANE_LANE_LOOP
      for (unsigned l = 0; l < Q; ++l) energy[l] = energyIn[l];
      if (m.work.first) {
        toLanes(stressIn, s);
        work(energy, s, de, vol);
      }
    }
    double d[6][Q], tr[Q], p[Q];
    const double g2 = 2.0 * c.G;
    KORVANE_LANE_LOOP
    for (unsigned l = 0; l < Q; ++l) {
      tr[l] = x(0, l) + x(1, l) + x(2, l);
      const double mean = tr[l] / 3.0;
      for (int k = 0; k < 3; ++k) d[k][l] = x(k, l) - mean;
      for (int k = 3; k < 6; ++k) d[k][l] = x(k, l) / 2;
      for (int k = 0; k < 6; ++k) s[k][l] = g2 * d[k][l];
    }
    const double* sv = m.stateVariables + 10 * i0;
    if (m.eosId != 0) {
      KORVANE_LANE_LOOP
      for (unsigned l = 0; l < Q; ++l) p[l] = m.eosState[i0 + l];
    } else if (c.alpha != 0.0) {
      KORVANE_LANE_LOOP
      for (unsigned l = 0; l < Q; ++l) p[l] = -c.K * (tr[l] - c.alpha * (sv[10 * l + 6] - c.T0));
    } else {
      KORVANE_LANE_LOOP
      for (unsigned l = 0; l < Q; ++l) p[l] = -c.K * (tr[l] - 0.0);
    }
    if (c.pc != 0.0)
      KORVANE_LANE_LOOP
      for (unsigned l = 0; l < Q; ++l) p[l] = p[l] > c.pc ? p[l] : c.pc;
    KORVANE_LANE_LOOP
    for (unsigned l = 0; l < Q; ++l) gt[l] = c.G;
    if (c.a != 0.0 || c.b != 0.0)
      KORVANE_LANE_LOOP
      for (unsigned l = 0; l < Q; ++l) {
        const double qd = d[0][l] * d[0][l] + d[1][l] * d[1][l] + d[2][l] * d[2][l] +
                          2.0 * (d[3][l] * d[3][l] + d[4][l] * d[4][l] + d[5][l] * d[5][l]);
        const double se = std::sqrt(2.0 / 3.0 * qd);
        for (int k = 0; k < 6; ++k) s[k][l] += 2.0 * c.G * se * (c.a + c.b * se) * d[k][l];
        gt[l] = c.G * (1.0 + 2.0 * c.a * se + 3.0 * c.b * se * se);
      }
    const bool viscous = c.c != 0.0 && c.dt > 1e-20;
    if (viscous) {
      double* h = m.stateVariables + 10 * i0;
      KORVANE_LANE_LOOP
      for (unsigned l = 0; l < Q; ++l)
        for (int k = 0; k < 6; ++k) {
          const double r = decay * h[10 * l + k] + (1.0 - decay) * de[k][l] / c.dt;
          h[10 * l + k] = r;
          s[k][l] += (k < 3 ? 1.0 : 0.5) * c.c * r;
        }
    }
    KORVANE_LANE_LOOP
    for (unsigned l = 0; l < Q; ++l)
      for (int k = 0; k < 3; ++k) s[k][l] = s[k][l] - p[l];
    if (c.damp != 0.0)
      KORVANE_LANE_LOOP
      for (unsigned l = 0; l < Q; ++l) {
        double r = 0.0;
        for (int k = 0; k < 6; ++k) r += s[k][l] * x(k, l);
        if (r < 0.0)
          for (int k = 0; k < 6; ++k) s[k][l] *= 1.0 - c.damp;
      }
    const double aux = viscous ? decay : 0.0;
    if (m.stiffnessAux)
      KORVANE_LANE_LOOP
      for (unsigned l = 0; l < Q; ++l) m.stiffnessAux[i0 + l] = aux;
    if (m.bulkModulus)
      KORVANE_LANE_LOOP
      for (unsigned l = 0; l < Q; ++l) m.bulkModulus[i0 + l] = c.K;
    if (m.shearModulus)
      KORVANE_LANE_LOOP
      for (unsigned l = 0; l < Q; ++l) m.shearModulus[i0 + l] = gt[l];
    fromLanes(s, stressOut);
    if (book) {
      if (m.work.second) work(energy, s, de, vol);
      KORVANE_LANE_LOOP
      for (unsigned l = 0; l < Q; ++l) energyOut[l] = energy[l];
    }
  }
  // The element's words from the values its points hold, by the tree of
  // FoldedPass (widths 8, 4, 2).
  template <bool Max>
  KORVANE_HD static double tree(double (&v)[Q]) {
    static_assert(material::fold::treeSteps(Q) == 3, "three halving steps");
    for (unsigned r = 0; r < 4; ++r) v[r] = material::fold::keep<Max>(v[r], v[r + 4]);
    for (unsigned r = 0; r < 2; ++r) v[r] = material::fold::keep<Max>(v[r], v[r + 2]);
    return material::fold::keep<Max>(v[0], v[1]);
  }
  // An eroded element's words from what its arrays hold.
  KORVANE_HD void fold(std::uint64_t el) const {
    for (int j = 0; j < 4; ++j) {
      if (w.code[j] == 0) continue;
      double v[Q];
      KORVANE_LANE_LOOP
      for (unsigned l = 0; l < Q; ++l) v[l] = w.values[j][Q * el + l];
      w.stiffness[6 * el + j] = w.code[j] == 2 ? tree<true>(v) : tree<false>(v);
    }
  }
  // An updated element's words from the values its points were just given
  // (the shear moduli gt, the bulk modulus and the auxiliary value, the same
  // at every point), without reading them back; the bulk viscosity, which
  // the pass does not set, from its array.
  KORVANE_HD void fold(std::uint64_t el, const double (&gt)[Q]) const {
    const double aux = c.c != 0.0 && c.dt > 1e-20 ? decay : 0.0;
    for (int j = 0; j < 4; ++j) {
      if (w.code[j] == 0) continue;
      double v[Q];
      KORVANE_LANE_LOOP
      for (unsigned l = 0; l < Q; ++l) v[l] = j == 0 ? gt[l] : j == 1 ? c.K : j == 3 ? aux : w.values[j][Q * el + l];
      w.stiffness[6 * el + j] = w.code[j] == 2 ? tree<true>(v) : tree<false>(v);
    }
  }
};

// The pass of a block of the strain step's launch (see HexUpdate).
ElementPass hexUpdatePass(const HexUpdate& u);

}  // namespace material::elastic
