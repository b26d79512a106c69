#pragma once

// The per-element stiffness folds of the material pass: each element's point
// values folded by a halving tree (minimum or maximum) into one entry of its
// six stiffness words. The separate fold kernels and a material pass that
// folds its own values use the same tree, so both give the same bits.

#include <cstdint>

#include "gpu/kernel.h"

namespace material::fold {

// Number of halving steps that reduce Q values to one.
constexpr int treeSteps(unsigned q) {
  int s = 0;
  for (unsigned w = q; w > 1; w = (w + 1) / 2) ++s;
  return s;
}

// Width of the tree before step k (0-based).
KORVANE_HD inline unsigned treeWidth(unsigned q, int k) {
  unsigned w = q;
  for (int j = 0; j < k; ++j) w = (w + 1) / 2;
  return w;
}

// The value a fold keeps of the value it holds and the one it meets.
template <bool Max>
KORVANE_HD inline double keep(double held, double met) {
  return Max ? (met > held ? met : held) : (met < held ? met : held);
}

// The fold of each stiffness word: 0 none, 1 minimum, 2 maximum (the two
// bits of a stiffness mode's word, word 0 in the highest pair).
struct Words {
  const double* values[4] = {nullptr, nullptr, nullptr, nullptr};
  std::int32_t code[4] = {0, 0, 0, 0};
  double* stiffness = nullptr;  // 6 per element
};

// The folds of a stiffness mode (four 2-bit codes, bits 7-6 word 0 ... bits
// 1-0 word 3; 1 minimum, 2 maximum, 0 and 3 nothing) over the shear
// modulus, bulk modulus, bulk viscosity and auxiliary values.
inline Words words(std::int32_t mode, const double* shear, const double* bulk, const double* viscosity,
                   const double* aux, double* stiffness) {
  Words w;
  const double* src[4] = {shear, bulk, viscosity, aux};
  for (int j = 0; j < 4; ++j) {
    const std::int32_t c = (mode >> (6 - 2 * j)) & 3;
    w.values[j] = src[j];
    w.code[j] = c == 1 || c == 2 ? c : 0;
  }
  w.stiffness = stiffness;
  return w;
}

// A point pass that folds the values it leaves into its elements' words in
// the same launch. Point::point(i, e) updates point i of element e; the
// pass then folds Words::values as the fold kernels would after it. A block
// holds whole elements.
template <class Point, unsigned Block, unsigned Q>
struct FoldedPass {
  static_assert(Block % Q == 0, "a block holds whole elements");
  static constexpr int steps = treeSteps(Q);
  static constexpr int phases = 1 + steps;
  struct Shared {
    double v[4][Block];
  };
  Point k;
  Words w;
  std::uint64_t n;
  KORVANE_HD void phase(int p, const gpu::Index& idx, Shared& s) const {
    const unsigned t = idx.threadIdx.x, r = t % Q;
    const std::uint64_t i = idx.globalX();
    if (i >= n) return;
    if (p == 0) {
      k.point(i, i / Q);
      for (int j = 0; j < 4; ++j) s.v[j][t] = w.code[j] != 0 ? w.values[j][i] : 0.0;
    } else {
      // Tree step p - 1, as the fold kernels take it.
      const unsigned width = treeWidth(Q, p - 1), h = (width + 1) / 2;
      if (r + h < width)
        for (int j = 0; j < 4; ++j)
          s.v[j][t] = w.code[j] == 2   ? keep<true>(s.v[j][t], s.v[j][t + h])
                      : w.code[j] == 1 ? keep<false>(s.v[j][t], s.v[j][t + h])
                                       : s.v[j][t];
    }
    if (p == phases - 1 && r == 0)
      for (int j = 0; j < 4; ++j)
        if (w.code[j] != 0) w.stiffness[6 * (i / Q) + j] = s.v[j][t];
  }
};

}  // namespace material::fold
