/*
 * Runs the per-point mathematics of the solid elements in groups of eight: polar decomposition
 * with strain increments, Jacobian inverse with deformation gradient, and tangents of elements
 * with four parameters. The caller's arrays hold one point after another; each group is turned
 * into lanes ([component][lane]), worked on and turned back. The functions outside the unnamed
 * namespace split or forward the work to cloned functions, into which the shared lane bodies are
 * inlined. umat and uinv are both input and output: the old stretch is read from them before the
 * new one is written.
 */
#include <cmath>

#include "solver/elements/solid_kernels.h"
#include "solver/util/lane_transpose.h"
#include "solver/util/polar_lanes.h"

namespace solid {

namespace {

// Up to eight consecutive points in lanes; lanes past n repeat the last
// point and are not stored.
// f: the gradients of point q0 and the points after it.
template <bool Full>
[[gnu::always_inline]] inline void polar_lanes(mathk::PolarLanes<8>& b, int64_t q0, int n, const double* f,
                                               double* rmat, double* umat, double* uinv, double* deps) {
  // The full form takes exactly eight points and ignores n. f already points at the gradient of
  // q0, while the other arrays are indexed by absolute point number.
  if (Full) {
    soa::load_lanes8(f, b.f);
    soa::load_lanes8(umat + 6 * q0, b.u_old);
    soa::load_lanes8(uinv + 6 * q0, b.ui_old);
  } else {
    for (int p = 0; p < 8; ++p) {
      // n must be at least 1. With q0 = 16 and n = 3, lanes 0 to 2 read points 16 to 18 and the
      // rest read point 18 again, so nothing past the run is touched.
      const int64_t q = q0 + (p < n ? p : n - 1);
      for (int k = 0; k < 9; ++k) b.f[k][p] = f[9 * (q - q0) + k];
      for (int k = 0; k < 6; ++k) {
        b.u_old[k][p] = umat[6 * q + k];
        b.ui_old[k][p] = uinv[6 * q + k];
      }
    }
  }
  mathk::polar_lanes_invariants(b);
  mathk::polar_lanes_angles(b);
  mathk::polar_lanes_finish(b);
  if (Full) {
    soa::store_lanes8(b.r, rmat + 9 * q0);
    soa::store_lanes8(b.u, umat + 6 * q0);
    soa::store_lanes8(b.ui, uinv + 6 * q0);
    // polar_eight_strain passes null because it still corrects b.de in the lanes and stores it
    // itself. The padded form below has no such test and needs a real deps.
    if (deps != nullptr) soa::store_lanes8(b.de, deps + 6 * q0);
    return;
  }
  for (int p = 0; p < n; ++p) {
    const int64_t q = q0 + p;
    for (int k = 0; k < 9; ++k) rmat[9 * q + k] = b.r[k][p];
    for (int k = 0; k < 6; ++k) {
      umat[6 * q + k] = b.u[k][p];
      uinv[6 * q + k] = b.ui[k][p];
      deps[6 * q + k] = b.de[k][p];
    }
  }
}

// polar_lanes has to be inlined here: compiled once as an ordinary function, it would use the
// default target even when called from the avx2 clone.
__attribute__((target_clones("avx2", "default"))) void polar_eight(int64_t q0, const double* fmat, double* rmat,
                                                                   double* umat, double* uinv, double* deps) {
  mathk::PolarLanes<8> b;
  polar_lanes<true>(b, q0, 8, fmat + 9 * q0, rmat, umat, uinv, deps);
}

__attribute__((target_clones("avx2", "default"))) void polar_fewer(int64_t q0, int n, const double* fmat,
                                                                   double* rmat, double* umat, double* uinv,
                                                                   double* deps) {
  mathk::PolarLanes<8> b;
  polar_lanes<false>(b, q0, n, fmat + 9 * q0, rmat, umat, uinv, deps);
}

// The increments stay in lanes for the strain update.
__attribute__((target_clones("avx2", "default"))) void polar_eight_strain(int64_t q0, const double* f8,
                                                                          double* rmat, double* umat, double* uinv,
                                                                          double* strain, double* deps,
                                                                          const double* volume, const double* inivol) {
  mathk::PolarLanes<8> b;
  polar_lanes<true>(b, q0, 8, f8, rmat, umat, uinv, nullptr);
  double eps[6][8], old[3][8];
  soa::load_lanes8(strain + 6 * q0, eps);
  for (int i = 0; i < 3; ++i)
    for (int l = 0; l < 8; ++l) old[i][l] = eps[i][l];
  for (int i = 0; i < 6; ++i)
    for (int l = 0; l < 8; ++l) eps[i][l] += b.de[i][l];
  double v = 0.0, v0 = 0.0;
  for (int p = 0; p < 8; ++p) {
    v += volume[q0 + p];
    v0 += inivol[q0 + p];
  }
  // The ratio is of sums over the eight points, so one negative point volume does no harm while
  // both totals stay positive.
  const double dv = std::log(v / v0);
  for (int l = 0; l < 8; ++l) {
    // Volumes adding to 8.08 over an initial 8 give dv = 0.00995. A lane whose normal strains add
    // to 0.0065 gets c = 0.00115 on each of the three, and they then add to dv; shears and the
    // differences between normal parts are unchanged.
    const double c = (dv - (eps[0][l] + eps[1][l] + eps[2][l])) / 3.0;
    for (int i = 0; i < 3; ++i) {
      eps[i][l] += c;
      // Taken from the totals, so that deps includes the shift and still equals new strain minus
      // old.
      b.de[i][l] = eps[i][l] - old[i][l];
    }
  }
  soa::store_lanes8(eps, strain + 6 * q0);
  soa::store_lanes8(b.de, deps + 6 * q0);
}

// Eight points' Jacobians j (nine values each, point after point) and
// dxi_dy in lanes.
[[gnu::always_inline]] inline void jacobian_lanes(const double* jac, const double* dy, double* jinv, double* det,
                                                  double* f) {
  double j[9][8], d[9][8], ji[9][8], g[9][8];
  soa::load_lanes8(jac, j);
  soa::load_lanes8(dy, d);
  for (int l = 0; l < 8; ++l) {
    double a[9], inv[9], dl = 0.0;
    for (int k = 0; k < 9; ++k) a[k] = j[k][l];
    mathk::inv_3x3_lanes(a, inv, dl);
    for (int k = 0; k < 9; ++k) ji[k][l] = inv[k];
    det[l] = dl;
    // a is held by columns, so a[i], a[i + 3], a[i + 6] is row i of J, multiplied here by column k
    // of dxi_dy.
    for (int i = 0; i < 3; ++i)
      for (int k = 0; k < 3; ++k)
        g[i + 3 * k][l] = a[i] * d[3 * k][l] + a[i + 3] * d[1 + 3 * k][l] + a[i + 6] * d[2 + 3 * k][l];
  }
  soa::store_lanes8(ji, jinv);
  soa::store_lanes8(g, f);
}

__attribute__((target_clones("avx2", "default"))) void jacobian_eight(const double* jac, const double* dy,
                                                                      double* jinv, double* det, double* f) {
  jacobian_lanes(jac, dy, jinv, det, f);
}

// Fewer than eight: the lanes past n repeat the last point and are not kept.
__attribute__((target_clones("avx2", "default"))) void jacobian_fewer(int n, const double* jac, const double* dy,
                                                                      double* jinv, double* det, double* f) {
  // The lane body reads and writes eight whole points, so a tail works in local buffers. With n =
  // 3, 27 values each of jinv and f and 3 of det are copied out, leaving the caller's memory past
  // the last point alone.
  double j[72], d[72], ji[72], dt[8], g[72];
  for (int p = 0; p < 8; ++p) {
    const int q = p < n ? p : n - 1;
    __builtin_memcpy(j + 9 * p, jac + 9 * q, 9 * sizeof(double));
    __builtin_memcpy(d + 9 * p, dy + 9 * q, 9 * sizeof(double));
  }
  jacobian_lanes(j, d, ji, dt, g);
  __builtin_memcpy(jinv, ji, 9 * sizeof(double) * n);
  __builtin_memcpy(f, g, 9 * sizeof(double) * n);
  __builtin_memcpy(det, dt, sizeof(double) * n);
}

template <bool Prism>
[[gnu::always_inline]] inline void tangent_lanes(int nodes, int batches, const double* w, const bool* live,
                                                 const double (*x)[3], const double* dly, double* dl, double* det,
                                                 double* f) {
  for (int b = 0; b < batches; ++b) {
    // Whole groups are written, so dl, det and f need room for 8 * batches points. Lanes past the
    // last point have zero weights, and their results carry no meaning.
    const double* wb = w + 32 * nodes * b;
    const bool* lb = live + 4 * nodes * b;
    double g[4][3][8] = {};
    for (int n = 0; n < nodes; ++n)
      for (int a = 0; a < 4; ++a) {
        if (!lb[4 * n + a]) continue;
        const double* s = wb + 32 * n + 8 * a;
        for (int r = 0; r < 3; ++r) {
          const double xr = x[n][r];
          for (int l = 0; l < 8; ++l) g[a][r][l] += s[l] * xr;
        }
      }
    double dy[12][8], d[12][8], ff[9][8];
    soa::load_lanes8(dly + 96 * b, dy);
    for (int l = 0; l < 8; ++l) {
      double j[9], bi[9], dd = 0.0;
      for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
          j[r + 3 * c] = Prism && c == 2 ? g[3][r][l] : g[c + 1][r][l] - g[0][r][l];
      mathk::inv_3x3_lanes(j, bi, dd);
      det[8 * b + l] = dd;
      for (int c = 0; c < 3; ++c) {
        // The first coordinate is one minus the others, so its derivative is minus their sum; a
        // prism's axis is independent and left out. With J the identity and c = 2, the four values
        // are -1, 0, 0, 1 for a tetrahedron and 0, 0, 0, 1 for a prism.
        d[4 * c][l] = Prism ? -(bi[3 * c] + bi[1 + 3 * c]) : -(bi[3 * c] + bi[1 + 3 * c] + bi[2 + 3 * c]);
        for (int k = 0; k < 3; ++k) d[4 * c + k + 1][l] = bi[k + 3 * c];
      }
      for (int c = 0; c < 3; ++c)
        for (int i = 0; i < 3; ++i)
          ff[i + 3 * c][l] = g[0][i][l] * dy[4 * c][l] + g[1][i][l] * dy[1 + 4 * c][l] +
                             g[2][i][l] * dy[2 + 4 * c][l] + g[3][i][l] * dy[3 + 4 * c][l];
    }
    soa::store_lanes8(d, dl + 96 * b);
    soa::store_lanes8(ff, f + 72 * b);
  }
}

__attribute__((target_clones("avx2", "default"))) void tangent_tets(int nodes, int batches, const double* w,
                                                                    const bool* live, const double (*x)[3],
                                                                    const double* dly, double* dl, double* det,
                                                                    double* f) {
  tangent_lanes<false>(nodes, batches, w, live, x, dly, dl, det, f);
}

__attribute__((target_clones("avx2", "default"))) void tangent_prisms(int nodes, int batches, const double* w,
                                                                      const bool* live, const double (*x)[3],
                                                                      const double* dly, double* dl, double* det,
                                                                      double* f) {
  tangent_lanes<true>(nodes, batches, w, live, x, dly, dl, det, f);
}

}  // namespace

void tangent_points(bool prism, int nodes, int batches, const double* w, const bool* live, const double (*x)[3],
                    const double* dly, double* dl, double* det, double* f) {
  if (prism) tangent_prisms(nodes, batches, w, live, x, dly, dl, det, f);
  else
    tangent_tets(nodes, batches, w, live, x, dly, dl, det, f);
}

void jacobian_points(int n, const double* jac, const double* dy, double* jinv, double* det, double* f) {
  int s = 0;
  // n = 20 makes full groups at 0 and 8 and a tail of 4 at 16; n = 0 does nothing.
  for (; s + 8 <= n; s += 8) jacobian_eight(jac + 9 * s, dy + 9 * s, jinv + 9 * s, det + s, f + 9 * s);
  if (s < n) jacobian_fewer(n - s, jac + 9 * s, dy + 9 * s, jinv + 9 * s, det + s, f + 9 * s);
}

void polar_strain_eight(int64_t q0, const double* fmat, double* rmat, double* umat, double* uinv, double* strain,
                        double* deps, const double* volume, const double* inivol) {
  polar_eight_strain(q0, fmat + 9 * q0, rmat, umat, uinv, strain, deps, volume, inivol);
}

void polar_strain_eight_of(int64_t q0, const double* f8, double* rmat, double* umat, double* uinv, double* strain,
                           double* deps, const double* volume, const double* inivol) {
  // f8 goes through unshifted, while the other arrays are still indexed from q0.
  polar_eight_strain(q0, f8, rmat, umat, uinv, strain, deps, volume, inivol);
}

void polar_points(int64_t q0, int64_t n, const double* fmat, double* rmat, double* umat, double* uinv,
                  double* deps) {
  int64_t s = 0;
  // The arrays stay put and the point number moves, because the kernels add the offset themselves.
  // q0 = 40 and n = 11 give points 40 to 47, then 48 to 50 padded.
  for (; s + 8 <= n; s += 8) polar_eight(q0 + s, fmat, rmat, umat, uinv, deps);
  if (s < n) polar_fewer(q0 + s, static_cast<int>(n - s), fmat, rmat, umat, uinv, deps);
}

}  // namespace solid
