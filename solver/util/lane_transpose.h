// Values 0..K-1 of L points, `stride` values apart (src[stride * p + k]),
// into lanes (dst[k][p]) and back, four points by four values at a time.
#pragma once

#include <cstdint>

namespace soa {

using v4 = double __attribute__((vector_size(32)));
using v2 = double __attribute__((vector_size(16)));

// Copying through memcpy lets p have any alignment; reading through a v4 pointer would demand a
// 32-byte boundary.
[[gnu::always_inline]] inline void load4(const double* p, v4& v) { __builtin_memcpy(&v, p, sizeof v); }

[[gnu::always_inline]] inline void store4(double* p, const v4& v) { __builtin_memcpy(p, &v, sizeof v); }

// Rows a, b, c, d become columns.
[[gnu::always_inline]] inline void transpose4(v4& a, v4& b, v4& c, v4& d) {
  // t0 is a0 b0 a2 b2 and t2 is c0 d0 c2 d2: their low halves join to a0 b0 c0 d0, their high
  // halves to a2 b2 c2 d2. All four temporaries are formed before a is overwritten. A second call
  // restores the rows, so both directions below use it.
  const v4 t0 = __builtin_shufflevector(a, b, 0, 4, 2, 6), t1 = __builtin_shufflevector(a, b, 1, 5, 3, 7);
  const v4 t2 = __builtin_shufflevector(c, d, 0, 4, 2, 6), t3 = __builtin_shufflevector(c, d, 1, 5, 3, 7);
  a = __builtin_shufflevector(t0, t2, 0, 1, 4, 5);
  b = __builtin_shufflevector(t1, t3, 0, 1, 4, 5);
  c = __builtin_shufflevector(t0, t2, 2, 3, 6, 7);
  d = __builtin_shufflevector(t1, t3, 2, 3, 6, 7);
}

// L must be a multiple of 4, since each pass fills lanes p to p + 3. The K values go in fours,
// then a pair, then singly: K = 7 is taken as 4 + 2 + 1. Nothing past a point's K values is read,
// so stride may exceed K.
template <int K, int L>
[[gnu::always_inline]] inline void rows_to_lanes(const double* src, int64_t stride, double (&dst)[K][L]) {
  for (int p = 0; p < L; p += 4) {
    int k = 0;
    for (; k + 4 <= K; k += 4) {
      v4 a, b, c, d;
      load4(src + stride * p + k, a);
      load4(src + stride * (p + 1) + k, b);
      load4(src + stride * (p + 2) + k, c);
      load4(src + stride * (p + 3) + k, d);
      transpose4(a, b, c, d);
      store4(&dst[k][p], a);
      store4(&dst[k + 1][p], b);
      store4(&dst[k + 2][p], c);
      store4(&dst[k + 3][p], d);
    }
    if (K - k >= 2) {
      // Two values of four points: pairs of points 0 and 2, 1 and 3 side by side.
      v2 a, b, c, d;
      __builtin_memcpy(&a, src + stride * p + k, sizeof a);
      __builtin_memcpy(&b, src + stride * (p + 1) + k, sizeof b);
      __builtin_memcpy(&c, src + stride * (p + 2) + k, sizeof c);
      __builtin_memcpy(&d, src + stride * (p + 3) + k, sizeof d);
      // ac holds a0 a1 c0 c1 and bd holds b0 b1 d0 d1, so picks 0, 4, 2, 6 give a0 b0 c0 d0: value
      // k of the four points in order.
      const v4 ac = __builtin_shufflevector(a, c, 0, 1, 2, 3), bd = __builtin_shufflevector(b, d, 0, 1, 2, 3);
      store4(&dst[k][p], __builtin_shufflevector(ac, bd, 0, 4, 2, 6));
      store4(&dst[k + 1][p], __builtin_shufflevector(ac, bd, 1, 5, 3, 7));
      k += 2;
    }
    for (; k < K; ++k)
      for (int q = p; q < p + 4; ++q) dst[k][q] = src[stride * q + k];
  }
}

// L must again be a multiple of 4. With stride above K, the entries between one point's K values
// and the next point are left as they were.
template <int K, int L>
[[gnu::always_inline]] inline void lanes_to_rows(const double (&src)[K][L], double* dst, int64_t stride) {
  for (int p = 0; p < L; p += 4) {
    int k = 0;
    for (; k + 4 <= K; k += 4) {
      v4 a, b, c, d;
      load4(&src[k][p], a);
      load4(&src[k + 1][p], b);
      load4(&src[k + 2][p], c);
      load4(&src[k + 3][p], d);
      transpose4(a, b, c, d);
      store4(dst + stride * p + k, a);
      store4(dst + stride * (p + 1) + k, b);
      store4(dst + stride * (p + 2) + k, c);
      store4(dst + stride * (p + 3) + k, d);
    }
    if (K - k >= 2) {
      v4 x, y;
      load4(&src[k][p], x);
      load4(&src[k + 1][p], y);
      // x holds value k and y value k + 1, so ac is x0 y0 x2 y2; its halves are the finished pairs
      // of points 0 and 2.
      const v4 ac = __builtin_shufflevector(x, y, 0, 4, 2, 6), bd = __builtin_shufflevector(x, y, 1, 5, 3, 7);
      const v2 a = __builtin_shufflevector(ac, ac, 0, 1), c = __builtin_shufflevector(ac, ac, 2, 3);
      const v2 b = __builtin_shufflevector(bd, bd, 0, 1), d = __builtin_shufflevector(bd, bd, 2, 3);
      __builtin_memcpy(dst + stride * p + k, &a, sizeof a);
      __builtin_memcpy(dst + stride * (p + 1) + k, &b, sizeof b);
      __builtin_memcpy(dst + stride * (p + 2) + k, &c, sizeof c);
      __builtin_memcpy(dst + stride * (p + 3) + k, &d, sizeof d);
      k += 2;
    }
    for (; k < K; ++k)
      for (int q = p; q < p + 4; ++q) dst[stride * q + k] = src[k][q];
  }
}

// rows_to_lanes for count (<= L) points; the lanes past count repeat the
// first point.
template <int K, int L>
[[gnu::always_inline]] inline void rows_to_lanes_padded(const double* src, int64_t stride, int count,
                                                        double (&dst)[K][L]) {
  if (count == L) {
    rows_to_lanes(src, stride, dst);
    return;
  }
  // Only points below count are read, so src may end there, but count 0 still reads the first
  // point. With count 5 and L 8, lanes 5 to 7 copy point 0.
  for (int l = 0; l < L; ++l)
    for (int k = 0; k < K; ++k) dst[k][l] = src[stride * (l < count ? l : 0) + k];
}

// Eight points' K values each, stored point after point (src[K * p + k]),
// into lanes (dst[k][p]) and back.
template <int K>
[[gnu::always_inline]] inline void load_lanes8(const double* src, double (&dst)[K][8]) {
  rows_to_lanes(src, K, dst);
}

template <int K>
[[gnu::always_inline]] inline void store_lanes8(const double (&src)[K][8], double* dst) {
  lanes_to_rows(src, dst, K);
}

}  // namespace soa
