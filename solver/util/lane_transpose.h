// Eight points' K values each, stored point after point (src[K * p + k]),
// into lanes (dst[k][p]) and back, four points by four values at a time.
#pragma once

namespace soa {

using v4 = double __attribute__((vector_size(32)));

[[gnu::always_inline]] inline void load4(const double* p, v4& v) { __builtin_memcpy(&v, p, sizeof v); }

[[gnu::always_inline]] inline void store4(double* p, const v4& v) { __builtin_memcpy(p, &v, sizeof v); }

// Rows a, b, c, d become columns.
[[gnu::always_inline]] inline void transpose4(v4& a, v4& b, v4& c, v4& d) {
  const v4 t0 = __builtin_shufflevector(a, b, 0, 4, 2, 6), t1 = __builtin_shufflevector(a, b, 1, 5, 3, 7);
  const v4 t2 = __builtin_shufflevector(c, d, 0, 4, 2, 6), t3 = __builtin_shufflevector(c, d, 1, 5, 3, 7);
  a = __builtin_shufflevector(t0, t2, 0, 1, 4, 5);
  b = __builtin_shufflevector(t1, t3, 0, 1, 4, 5);
  c = __builtin_shufflevector(t0, t2, 2, 3, 6, 7);
  d = __builtin_shufflevector(t1, t3, 2, 3, 6, 7);
}

template <int K>
[[gnu::always_inline]] inline void load_lanes8(const double* src, double (&dst)[K][8]) {
  for (int p = 0; p < 8; p += 4) {
    int k = 0;
    for (; k + 4 <= K; k += 4) {
      v4 a, b, c, d;
      load4(src + K * p + k, a);
      load4(src + K * (p + 1) + k, b);
      load4(src + K * (p + 2) + k, c);
      load4(src + K * (p + 3) + k, d);
      transpose4(a, b, c, d);
      store4(&dst[k][p], a);
      store4(&dst[k + 1][p], b);
      store4(&dst[k + 2][p], c);
      store4(&dst[k + 3][p], d);
    }
    for (; k < K; ++k)
      for (int q = p; q < p + 4; ++q) dst[k][q] = src[K * q + k];
  }
}

template <int K>
[[gnu::always_inline]] inline void store_lanes8(const double (&src)[K][8], double* dst) {
  for (int p = 0; p < 8; p += 4) {
    int k = 0;
    for (; k + 4 <= K; k += 4) {
      v4 a, b, c, d;
      load4(&src[k][p], a);
      load4(&src[k + 1][p], b);
      load4(&src[k + 2][p], c);
      load4(&src[k + 3][p], d);
      transpose4(a, b, c, d);
      store4(dst + K * p + k, a);
      store4(dst + K * (p + 1) + k, b);
      store4(dst + K * (p + 2) + k, c);
      store4(dst + K * (p + 3) + k, d);
    }
    for (; k < K; ++k)
      for (int q = p; q < p + 4; ++q) dst[K * q + k] = src[k][q];
  }
}

}  // namespace soa
