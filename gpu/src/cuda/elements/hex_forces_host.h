#pragma once

// The forces of a linear hexahedron on the host back end with its eight
// points side by side in two lanes of four (points 0-3 and 4-7), shared by
// the force launch and the strain step's launch that forms them itself.

#if !defined(__CUDACC__)
#include "gpu/kernel.h"

namespace hex_host {

using V4 = double __attribute__((vector_size(32)));
using V2 = double __attribute__((vector_size(16)));

[[gnu::always_inline]] inline void load(V4& v, const double* p) { __builtin_memcpy(&v, p, sizeof v); }
[[gnu::always_inline]] inline void store(double* p, const V4& v) { __builtin_memcpy(p, &v, sizeof v); }

// Values j .. j + 3 of four points `stride` apart (src + stride * r) as
// four lanes d[0 .. 3] (lane r is point r).
[[gnu::always_inline]] inline void lanes4(const double* src, unsigned stride, V4* d) {
  V4 a, b, c, e;
  load(a, src);
  load(b, src + stride);
  load(c, src + 2 * stride);
  load(e, src + 3 * stride);
  const V4 t0 = __builtin_shufflevector(a, b, 0, 4, 2, 6), t1 = __builtin_shufflevector(a, b, 1, 5, 3, 7);
  const V4 t2 = __builtin_shufflevector(c, e, 0, 4, 2, 6), t3 = __builtin_shufflevector(c, e, 1, 5, 3, 7);
  d[0] = __builtin_shufflevector(t0, t2, 0, 1, 4, 5);
  d[1] = __builtin_shufflevector(t1, t3, 0, 1, 4, 5);
  d[2] = __builtin_shufflevector(t0, t2, 2, 3, 6, 7);
  d[3] = __builtin_shufflevector(t1, t3, 2, 3, 6, 7);
}

// Values j, j + 1 of four points as two lanes.
[[gnu::always_inline]] inline void lanes2(const double* src, unsigned stride, V4* d) {
  V2 a, b, c, e;
  __builtin_memcpy(&a, src, sizeof a);
  __builtin_memcpy(&b, src + stride, sizeof b);
  __builtin_memcpy(&c, src + 2 * stride, sizeof c);
  __builtin_memcpy(&e, src + 3 * stride, sizeof e);
  const V4 ac = __builtin_shufflevector(a, c, 0, 1, 2, 3), be = __builtin_shufflevector(b, e, 0, 1, 2, 3);
  d[0] = __builtin_shufflevector(ac, be, 0, 4, 2, 6);
  d[1] = __builtin_shufflevector(ac, be, 1, 5, 3, 7);
}

// r = a . b over three lanes, in order.
[[gnu::always_inline]] inline void dot(const V4* a, const V4* b, V4& r) { r = a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// The sums over the eight points of four values (lanes h[i][0] of points
// 0-3 and h[i][1] of points 4-7), each by the tree over strides 4, 2 and 1,
// as one vector of the four sums.
[[gnu::always_inline]] inline void tree4(const V4 (*h)[2], V4& r) {
  V4 s[4];
  KORVANE_UNROLL
  for (int i = 0; i < 4; ++i) s[i] = h[i][0] + h[i][1];  // stride 4
  const V4 p01 = __builtin_shufflevector(s[0], s[1], 0, 1, 4, 5) + __builtin_shufflevector(s[0], s[1], 2, 3, 6, 7);
  const V4 p23 = __builtin_shufflevector(s[2], s[3], 0, 1, 4, 5) + __builtin_shufflevector(s[2], s[3], 2, 3, 6, 7);
  r = __builtin_shufflevector(p01, p23, 0, 2, 4, 6) + __builtin_shufflevector(p01, p23, 1, 3, 5, 7);  // 2, 1
}

// The element's 24 slot forces in slot order into out, from the points'
// stresses S, rotations R, gradient rows G and volumes W in lanes (h = 0
// for points 0-3, 1 for points 4-7) and the shape derivatives dn[a][r][k]
// (node a, natural coordinate r, point k): the turn, the element mean by
// its tree, the point products, the node sums and their tree over the
// points, as kernel_forces' element-mean form forms them.
[[gnu::always_inline]] inline void forces(const V4 (&S)[6][2], const V4 (&R)[9][2], const V4 (&G)[9][2],
                                          const V4 (&W)[2], const double (&dn)[8][3][8], double* out) {
  // The turned stress T and its mean M (kernel_transform_tensor::turn).
  V4 T[6][2], M[2];
  KORVANE_UNROLL
  for (unsigned h = 0; h < 2; ++h) {
    const V4 c[3][3] = {{R[0][h], R[3][h], R[6][h]}, {R[1][h], R[4][h], R[7][h]}, {R[2][h], R[5][h], R[8][h]}};
    const V4 m[3][3] = {
        {S[0][h], S[3][h], S[5][h]}, {S[3][h], S[1][h], S[4][h]}, {S[5][h], S[4][h], S[2][h]}};
    V4 sc[3][3];
    KORVANE_UNROLL
    for (int k = 0; k < 3; ++k)
      KORVANE_UNROLL
      for (int a = 0; a < 3; ++a) sc[k][a] = m[a][0] * c[k][0] + m[a][1] * c[k][1] + m[a][2] * c[k][2];
    dot(c[0], sc[0], T[0][h]);
    dot(c[1], sc[1], T[1][h]);
    T[2][h] = (S[0][h] + S[1][h] + S[2][h]) - T[0][h] - T[1][h];
    dot(c[0], sc[1], T[3][h]);
    dot(c[1], sc[2], T[4][h]);
    dot(c[2], sc[0], T[5][h]);
    M[h] = (T[0][h] + T[1][h] + T[2][h]) / 3.0;
  }
  // The element's mean by the tree over strides 4, 2 and 1.
  const V4 a4 = W[0] * M[0] + W[1] * M[1], w4 = W[0] + W[1];
  const double a = (a4[0] + a4[2]) + (a4[1] + a4[3]), w = (w4[0] + w4[2]) + (w4[1] + w4[3]);
  const double avg = w != 0.0 ? a / w : M[0][0];
  // The point products F[3 k + c] (gradient row k, force component c).
  V4 F[9][2];
  KORVANE_UNROLL
  for (unsigned h = 0; h < 2; ++h) {
    const V4 shift = avg - M[h];
    const V4 g0 = T[0][h] + shift, g1 = T[1][h] + shift, g2 = T[2][h] + shift, g3 = T[3][h], g4 = T[4][h],
             g5 = T[5][h], v = W[h];
    KORVANE_UNROLL
    for (unsigned k = 0; k < 3; ++k) {
      const V4 gx = G[k][h], gy = G[3 + k][h], gz = G[6 + k][h];
      F[3 * k + 0][h] = v * (g0 * gx + g3 * gy + g5 * gz);
      F[3 * k + 1][h] = v * (g3 * gx + g1 * gy + g4 * gz);
      F[3 * k + 2][h] = v * (g5 * gx + g4 * gy + g2 * gz);
    }
  }
  // Node a's force component c: per point the sum over the gradient rows,
  // then the tree over the points; four (a, c) at a time in slot order.
  KORVANE_UNROLL
  for (unsigned i = 0; i < 24; i += 4) {
    V4 x[4][2];
    KORVANE_UNROLL
    for (unsigned j = 0; j < 4; ++j) {
      const unsigned node = (i + j) / 3, c = (i + j) % 3;
      KORVANE_UNROLL
      for (unsigned h = 0; h < 2; ++h) {
        V4 d0, d1, d2;
        load(d0, &dn[node][0][4 * h]);
        load(d1, &dn[node][1][4 * h]);
        load(d2, &dn[node][2][4 * h]);
        x[j][h] = ((V4{} + d0 * F[c][h]) + d1 * F[3 + c][h]) + d2 * F[6 + c][h];
      }
    }
    V4 sum;
    tree4(x, sum);
    store(out + i, -sum);
  }
}

}  // namespace hex_host
#endif
