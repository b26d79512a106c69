#include "gpu/element_strains.h"

#include <cmath>
#include <type_traits>

#include "gpu/gpu_error.h"
#if !defined(KORVANE_CUDA)
#include "gpu/emulation.h"
#endif
#include "gpu/kernel.h"
#include "gpu/store_stream.h"
#include "element_lanes.h"
#include "../materials/elastic_lanes.h"
#include "hex_forces_host.h"

#if !defined(__CUDACC__)
#include "solver/util/lane_transpose.h"
#endif

namespace {

template <class K>
void run(const K& k, std::uint64_t threads, unsigned block, gpu::rt::Stream stream, const char* name, int line) {
  if (threads == 0) return;
  gpu::launch(k, gpu::Dim{static_cast<unsigned>((threads + block - 1) / block), 1}, gpu::Dim{block, 1}, stream);
  __checkMsg(name, __FILE__, line);
}

bool hexLike(int type) { return type == 2 || type == 4 || type == 6 || type == 7; }
// Tetrahedra, quadratic and cubic prisms: four natural coordinates.
bool fourCoordinates(int type) { return type == 1 || type == 3 || type == 5 || type == 8 || type == 9; }
bool prism4(int type) { return type == 8 || type == 9; }

// Block sizes of the hexahedral Jacobian kernels.
unsigned jacobianBlock(int type) {
  switch (type) {
    case 2: return 256;
    case 4: return 189;
    case 6: return 320;
    default: return 192;
  }
}

KORVANE_HD inline bool inactive(const std::int32_t* erosion, const std::int32_t* rigid, std::uint64_t e) {
  return rigid[e] != 0 || erosion[e] > 0;
}

// The nine rows of a point array (value v of point i at v n + i) are read
// and written three at a time over the block's points: with a point count
// that is a multiple of 512 all nine rows of a point share one cache set.
template <unsigned Block>
KORVANE_HD inline void loadRows(const double* rows, std::uint64_t n, std::uint64_t i, unsigned t, int group,
                                double (*to)[Block]) {
  for (int v = 3 * group; v < 3 * group + 3; ++v) to[v][t] = rows[v * n + i];
}

#if !defined(__CUDACC__)
// K values of each of count points stored point after point (src[K pt + k])
// into the rows of a block's storage (rows[k][pt]) and back, four points at
// a time by lane shuffles (the values only move: the same bits).
template <int K, unsigned Block>
inline void pointsToRows(const double* src, double (*rows)[Block], unsigned count) {
  unsigned pt = 0;
  for (; pt + 4 <= count; pt += 4) {
    const double* p = src + K * pt;
    int k = 0;
    for (; k + 4 <= K; k += 4) {
      soa::v4 a, b, c, d;
      soa::load4(p + k, a), soa::load4(p + K + k, b), soa::load4(p + 2 * K + k, c), soa::load4(p + 3 * K + k, d);
      soa::transpose4(a, b, c, d);
      soa::store4(&rows[k][pt], a), soa::store4(&rows[k + 1][pt], b);
      soa::store4(&rows[k + 2][pt], c), soa::store4(&rows[k + 3][pt], d);
    }
    if (K - k >= 2) {
      soa::v2 a, b, c, d;
      __builtin_memcpy(&a, p + k, sizeof a), __builtin_memcpy(&b, p + K + k, sizeof b);
      __builtin_memcpy(&c, p + 2 * K + k, sizeof c), __builtin_memcpy(&d, p + 3 * K + k, sizeof d);
      const soa::v4 ac = __builtin_shufflevector(a, c, 0, 1, 2, 3), bd = __builtin_shufflevector(b, d, 0, 1, 2, 3);
      soa::store4(&rows[k][pt], __builtin_shufflevector(ac, bd, 0, 4, 2, 6));
      soa::store4(&rows[k + 1][pt], __builtin_shufflevector(ac, bd, 1, 5, 3, 7));
      k += 2;
    }
    for (; k < K; ++k)
      for (unsigned j = 0; j < 4; ++j) rows[k][pt + j] = p[K * j + k];
  }
  for (; pt < count; ++pt)
    for (int k = 0; k < K; ++k) rows[k][pt] = src[K * pt + k];
}

template <int K, unsigned Block>
inline void rowsToPoints(const double (*rows)[Block], double* dst, unsigned count) {
  unsigned pt = 0;
  for (; pt + 4 <= count; pt += 4) {
    double* p = dst + K * pt;
    int k = 0;
    for (; k + 4 <= K; k += 4) {
      soa::v4 a, b, c, d;
      soa::load4(&rows[k][pt], a), soa::load4(&rows[k + 1][pt], b);
      soa::load4(&rows[k + 2][pt], c), soa::load4(&rows[k + 3][pt], d);
      soa::transpose4(a, b, c, d);
      soa::store4(p + k, a), soa::store4(p + K + k, b), soa::store4(p + 2 * K + k, c), soa::store4(p + 3 * K + k, d);
    }
    if (K - k >= 2) {
      soa::v4 x, y;
      soa::load4(&rows[k][pt], x), soa::load4(&rows[k + 1][pt], y);
      const soa::v4 ac = __builtin_shufflevector(x, y, 0, 4, 2, 6), bd = __builtin_shufflevector(x, y, 1, 5, 3, 7);
      const soa::v2 a = __builtin_shufflevector(ac, ac, 0, 1), c = __builtin_shufflevector(ac, ac, 2, 3);
      const soa::v2 b = __builtin_shufflevector(bd, bd, 0, 1), d = __builtin_shufflevector(bd, bd, 2, 3);
      __builtin_memcpy(p + k, &a, sizeof a), __builtin_memcpy(p + K + k, &b, sizeof b);
      __builtin_memcpy(p + 2 * K + k, &c, sizeof c), __builtin_memcpy(p + 3 * K + k, &d, sizeof d);
      k += 2;
    }
    for (; k < K; ++k)
      for (unsigned j = 0; j < 4; ++j) p[K * j + k] = rows[k][pt + j];
  }
  for (; pt < count; ++pt)
    for (int k = 0; k < K; ++k) dst[K * pt + k] = rows[k][pt];
}
#endif

}  // namespace

namespace element::defgrad {

// Jacobian of C natural coordinates at each point: jacobian[3c + j] =
// sum over the element's nodes of dN/dxi_c x_j. The nodes need not equal the
// points (cubic prisms: 40 nodes, 28 points).
template <unsigned C>
struct kernel_dx_dxi {
  const std::int32_t* rigid;
  double* jacobian;
  const double* dn;
  const std::int32_t* connectivity;
  const double* coord;
  std::uint64_t n;  // points
  unsigned q, nodes;
  KORVANE_HD void operator()(const gpu::Index& idx) const {
    const std::uint64_t i = idx.globalX();
    if (i >= n) return;
    const std::uint64_t e = i / q, p = i % q;
    if (rigid[e] != 0) return;
    double j[3 * C] = {};
    for (unsigned a = 0; a < nodes; ++a) {
      const double* x = coord + 3 * (std::uint64_t(connectivity[e * nodes + a]) - 1);
      const double* d = dn + (a * q + p) * C;
      for (unsigned c = 0; c < C; ++c)
        for (int k = 0; k < 3; ++k) j[3 * c + k] += d[c] * x[k];
    }
    for (unsigned v = 0; v < 3 * C; ++v) jacobian[v * n + i] = j[v];
  }
};

// Cofactors of A (co[r][c]) and its determinant, expanded along the first
// column.
KORVANE_HD inline double cofactors(const double A[3][3], double co[3][3]) {
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) {
      const int r1 = (r + 1) % 3, r2 = (r + 2) % 3, c1 = (c + 1) % 3, c2 = (c + 2) % 3;
      co[r][c] = A[r1][c1] * A[r2][c2] - A[r1][c2] * A[r2][c1];
    }
  return A[0][0] * co[0][0] + A[1][0] * co[1][0] + A[2][0] * co[2][0];
}

// A point's Jacobian inverse and volume from the Jacobian rows in the
// block's storage: (J^-1)[a][c] = co[c][a] / det, value 3a + c; the volume
// is the point weight times det.
template <class S>
KORVANE_HD inline void pointInverse(S& s, std::size_t t, double weight) {
  double J[3][3];
  for (int c = 0; c < 3; ++c)
    for (int k = 0; k < 3; ++k) J[c][k] = s.J[3 * c + k][t];
  double co[3][3];
  const double det = cofactors(J, co);
  s.v[t] = weight * det;
  const double inv = 1.0 / det;
  for (int a = 0; a < 3; ++a)
    for (int c = 0; c < 3; ++c) s.inv[3 * a + c][t] = co[c][a] * inv;
}

// The Jacobian sums over the Q nodes of point p of the block's element el
// (value v at [v][p E + el]).
template <unsigned Q, unsigned E, class S>
KORVANE_HD inline void jacobianLanes(S& KORVANE_OWN_STORAGE s, const double* dn, unsigned el, unsigned p) {
  double j[9] = {};
  KORVANE_UNROLL
  for (unsigned a = 0; a < Q; ++a) {
    const double* d = dn + (a * Q + p) * 3;
    KORVANE_UNROLL
    for (unsigned c = 0; c < 3; ++c)
      KORVANE_UNROLL
      for (int k = 0; k < 3; ++k) j[3 * c + k] += d[c] * s.x[k][std::size_t{a} * E + el];
  }
  KORVANE_UNROLL
  for (unsigned v = 0; v < 9; ++v) s.J[v][std::size_t{p} * E + el] = j[v];
}

// Phases 0 to 2 read the Jacobian's rows (points past the end take the
// identity), phase 3 inverts every point's Jacobian (a plain loop over the
// block's points), phase 4 takes the results in the order of the block's
// points (so a point sees the code an earlier point of its element set),
// phases 5 to 7 write the inverse's rows.
template <unsigned Block>
struct kernel_asym_hex {
  std::int32_t* erosion;
  const std::int32_t* rigid;
  const double* jacobian;
  double* dxiDx;
  double* volume;
  double w[64];
  std::uint64_t n;
  unsigned q;
  static constexpr int phases = 8;
  struct Shared {
    double J[9][Block];
    double inv[9][Block];
    double v[Block];
    unsigned char keep[Block];
  };
  KORVANE_HD void phase(int ph, const gpu::Index& idx, Shared& s) const {
    const unsigned t = idx.threadIdx.x;
    const std::uint64_t i = idx.globalX();
    if (ph < 3) {
      if (i < n) loadRows<Block>(jacobian, n, i, t, ph, s.J);
      else
        for (int v = 3 * ph; v < 3 * ph + 3; ++v) s.J[v][t] = v % 4 == 0 ? 1.0 : 0.0;
      return;
    }
    if (ph == 3) {
      pointInverse(s, t, w[i < n ? i % q : 0]);
      return;
    }
    if (i >= n) return;
    if (ph > 4) {
      if (s.keep[t])
        for (int v = 3 * (ph - 5); v < 3 * (ph - 5) + 3; ++v) dxiDx[v * n + i] = s.inv[v][t];
      return;
    }
    const std::uint64_t e = i / q;
    s.keep[t] = 0;
    if (inactive(erosion, rigid, e)) return;
    const double v = s.v[t];
    s.keep[t] = 1;
    if (!(v > 0.0 || v != v)) {
      erosion[e] = 5;
      for (int k = 0; k < 9; ++k) s.inv[k][t] = 0.0;
    }
    volume[i] = v > 1e-20 ? v : 1e-20;
  }
};

// Inverse of the four-coordinate Jacobians. Tetrahedra: rows J[c] - J[0]
// (c = 1..3), valid for a positive weighted determinant. Prisms: rows
// J[1] - J[0], J[2] - J[0], J[3], valid for a negative one (the volume is
// its magnitude). A determinant that is not a number passes.
struct kernel_asym_tet {
  std::int32_t* erosion;
  const std::int32_t* rigid;
  const double* jacobian;
  double* dxiDx;
  double* volume;
  double w[64];
  std::uint64_t n;
  unsigned q;
  bool prism;
  KORVANE_HD void operator()(const gpu::Index& idx) const {
    const std::uint64_t i = idx.globalX();
    if (i >= n) return;
    const std::uint64_t e = i / q;
    if (inactive(erosion, rigid, e)) return;
    double J[4][3];
    for (int c = 0; c < 4; ++c)
      for (int k = 0; k < 3; ++k) J[c][k] = jacobian[(3 * c + k) * n + i];
    double A[3][3];
    for (int k = 0; k < 3; ++k) {
      A[0][k] = J[1][k] - J[0][k];
      A[1][k] = J[2][k] - J[0][k];
      A[2][k] = prism ? J[3][k] : J[3][k] - J[0][k];
    }
    double co[3][3];
    const double det = cofactors(A, co);
    const double v = w[i % q] * det;
    const bool valid = prism ? (v < 0.0 || v != v) : (v > 0.0 || v != v);
    if (valid) {
      const double inv = 1.0 / det;
      for (int a = 0; a < 3; ++a) {
        // B[a][k] = (A^-1)[a][k] = co[k][a] / det = dL_(k+1)/dx_a.
        const double b0 = co[0][a] * inv, b1 = co[1][a] * inv, b2 = co[2][a] * inv;
        dxiDx[(4 * a + 0) * n + i] = prism ? -(b0 + b1) : -(b0 + b1 + b2);
        dxiDx[(4 * a + 1) * n + i] = b0;
        dxiDx[(4 * a + 2) * n + i] = b1;
        dxiDx[(4 * a + 3) * n + i] = b2;
      }
    } else {
      erosion[e] = 5;
      for (int k = 0; k < 12; ++k) dxiDx[k * n + i] = 0.0;
    }
    const double m = prism ? -v : v;
    volume[i] = m > 1e-20 ? m : 1e-20;
  }
};

// out[3a + j] = sum over c < C of A[3c + j] B[C a + c]; one value of the
// block's points a phase, so that a phase reads 2 C + 1 of the arrays' rows
// (all of them at once can share cache sets when the point count is a
// multiple of 512). Inactive points get the identity; whether a point is
// active is read once, in the first phase, and the value phases select.
template <unsigned C>
struct kernel_f_matrix {
  static constexpr unsigned Block = 256;
  const std::int32_t* erosion;
  const std::int32_t* rigid;
  const double* a;
  const double* b;
  double* out;
  std::uint64_t n;
  unsigned q;
  static constexpr int phases = 10;
  struct Shared {
    double active[Block];
  };
  KORVANE_HD void phase(int p, const gpu::Index& idx, Shared& sh) const {
    const unsigned t = idx.threadIdx.x;
    const std::uint64_t i = idx.globalX();
    if (i >= n) return;
    if (p == 0) {
      sh.active[t] = inactive(erosion, rigid, i / q) ? 0.0 : 1.0;
      return;
    }
    const unsigned k = static_cast<unsigned>(p - 1), r = k / 3, j = k % 3;
    double s = 0.0;
    for (unsigned c = 0; c < C; ++c) s += a[(3 * c + j) * n + i] * b[(C * r + c) * n + i];
    out[k * n + i] = sh.active[t] != 0.0 ? s : (k % 4 == 0 ? 1.0 : 0.0);
  }
};

// The hexahedral Jacobians with the block's elements' nodes read once: each
// point's thread reads the node of its number (nodes = points) into the
// block's storage, then forms its sums over the element's nodes in the same
// order as kernel_dx_dxi. The block holds whole elements.
template <unsigned Block>
struct kernel_dx_dxi_hex {
  const std::int32_t* rigid;
  double* jacobian;
  const double* dn;
  const std::int32_t* connectivity;
  const double* coord;
  std::uint64_t n;  // points
  unsigned q;       // points (and nodes) per element
  static constexpr int phases = 2;
  struct Shared {
    double x[Block][3];
  };
  KORVANE_HD void phase(int ph, const gpu::Index& idx, Shared& s) const {
    const unsigned t = idx.threadIdx.x;
    const std::uint64_t i = idx.globalX();
    if (i >= n) return;
    const std::uint64_t e = i / q, p = i % q;
    if (ph == 0) {
      const double* x = coord + 3 * (std::uint64_t(connectivity[i]) - 1);
      for (int k = 0; k < 3; ++k) s.x[t][k] = x[k];
      return;
    }
    if (rigid[e] != 0) return;
    const unsigned b = t - static_cast<unsigned>(p);
    double j[9] = {};
    for (unsigned a = 0; a < q; ++a) {
      const double* x = s.x[b + a];
      const double* d = dn + (a * q + p) * 3;
      for (unsigned c = 0; c < 3; ++c)
        for (int k = 0; k < 3; ++k) j[3 * c + k] += d[c] * x[k];
    }
    for (unsigned v = 0; v < 9; ++v) jacobian[v * n + i] = j[v];
  }
};

// The Jacobians, their inverses, the point volumes and the deformation
// gradients of hexahedral families whose nodes are their points, in one pass
// over a block's elements: the Jacobian of a point stays in the block's
// storage from its sums to its inverse and the gradient instead of going
// through the point arrays twice more. Each value is formed as the three
// separate kernels form it (kernel_dx_dxi_hex, kernel_asym_hex,
// kernel_f_matrix), so the results are theirs bit for bit; the Jacobian rows
// are written too unless `jacobian` is null (and dxiDx and the volumes
// unless they are: the gradient of a past step formed again).
// The sums and the inverses run as lanes over the block's elements (one row
// of the block's storage per value and point); the phases that read or write
// point arrays take the block's points in order. Phase 3 takes the results
// in the order of the block's points, so that a point sees the code an
// earlier point of its element set, and the phases after it see the codes
// of all the element's points.
template <unsigned Block, unsigned Q>
struct kernel_geometry_hex {
  static_assert(Block % Q == 0 && Q <= 64, "a block holds whole elements");
  static constexpr unsigned E = Block / Q;
  using Lanes = gpu::ElementLanes<Q, E>;
  std::int32_t* erosion;
  const std::int32_t* rigid;
  double* jacobian;
  const double* dn;
  const std::int32_t* connectivity;
  const double* coord;
  double* dxiDx;
  double* volume;
  const double* dxiDy;
  double* defGrad;
  double w[64];
  std::uint64_t n;  // points
  static constexpr int phases = 8;
  // Value v of point p of the block's element el at [v][p E + el].
  struct Shared {
    double x[3][Block];
    double J[9][Block];
    double inv[9][Block];
    double v[Block];
    double active[Block];
    unsigned char keep[Block];
  };
  KORVANE_HD void phase(int ph, const gpu::Index& idx, Shared& KORVANE_OWN_STORAGE s) const {
    if (ph == 1) {
      // The sums over the element's nodes. Points past the end (zero) and
      // rigid elements write no value from them nor from their inverses.
      jacobianLanes<Q, E>(s, dn, Lanes::element(idx), Lanes::point(idx));
      return;
    }
    if (ph == 2) {
      const unsigned el = Lanes::element(idx), p = Lanes::point(idx);
      pointInverse(s, std::size_t{p} * E + el, w[p]);
      return;
    }
    const unsigned pt = Lanes::flat(idx), t = pt % Q * E + pt / Q;
    const std::uint64_t i = std::uint64_t{idx.blockIdx.x} * Block + pt;
    if (ph == 0) {
      if (i >= n) {
        for (int k = 0; k < 3; ++k) s.x[k][t] = 0.0;
        return;
      }
      const double* x = coord + 3 * (std::uint64_t(connectivity[i]) - 1);
      for (int k = 0; k < 3; ++k) s.x[k][t] = x[k];
      return;
    }
    if (i >= n) return;
    const std::uint64_t e = i / Q;
    if (ph == 3) {
      if (jacobian != nullptr && rigid[e] == 0)
        for (unsigned v = 0; v < 9; ++v) jacobian[v * n + i] = s.J[v][t];
      s.keep[t] = 0;
      if (inactive(erosion, rigid, e)) return;
      const double v = s.v[t];
      s.keep[t] = 1;
      if (!(v > 0.0 || v != v)) {
        erosion[e] = 5;
        for (int k = 0; k < 9; ++k) s.inv[k][t] = 0.0;
      }
      if (volume) volume[i] = v > 1e-20 ? v : 1e-20;
      return;
    }
    if (ph == 4) {
      if (s.keep[t] && dxiDx)
        for (int v = 0; v < 9; ++v) dxiDx[v * n + i] = s.inv[v][t];
      s.active[t] = inactive(erosion, rigid, e) ? 0.0 : 1.0;
      return;
    }
    // F[3r + j] = sum_c J[3c + j] dxiDy[3r + c], three rows a phase.
    for (unsigned k = 3 * static_cast<unsigned>(ph - 5); k < 3 * static_cast<unsigned>(ph - 4); ++k) {
      const unsigned r = k / 3, j = k % 3;
      double v = 0.0;
      for (unsigned c = 0; c < 3; ++c) v += s.J[3 * c + j][t] * dxiDy[(3 * r + c) * n + i];
      defGrad[k * n + i] = s.active[t] != 0.0 ? v : (k % 4 == 0 ? 1.0 : 0.0);
    }
  }
};

void kernelDxDxi(const std::int32_t* /*erosion*/, const std::int32_t* rigid, double* jacobian,
                 const double* dnDxiTable, const std::int32_t* connectivity, const double* nodeCoord,
                 std::uint64_t numElements, std::uint32_t nodesPerElement, std::uint32_t ipPerElement, int elementType,
                 gpu::rt::Stream stream) {
  if (fourCoordinates(elementType) && ipPerElement > 0) {
    // One thread per point: 256 threads for ltet, 160 for qtet, 320 for ctet,
    // 288 for qpri and 280 (ten elements) for cpri.
    const unsigned block = elementType == 1 ? 256 : elementType == 3 ? 160 : elementType == 5 ? 320
                           : elementType == 8 ? 288 : 280;
    run(kernel_dx_dxi<4>{rigid, jacobian, dnDxiTable, connectivity, nodeCoord, numElements * ipPerElement,
                         ipPerElement, nodesPerElement},
        numElements * ipPerElement, block, stream, "kernel_compute_dx_dxi", __LINE__);
    return;
  }
  if (!hexLike(elementType) || nodesPerElement != ipPerElement) {
    __checkMsg("kernel_compute_dx_dxi", __FILE__, __LINE__);
    return;
  }
  const std::uint64_t points = numElements * ipPerElement;
  switch (jacobianBlock(elementType)) {
    case 256:
      run(kernel_dx_dxi_hex<256>{rigid, jacobian, dnDxiTable, connectivity, nodeCoord, points, ipPerElement}, points,
          256, stream, "kernel_compute_dx_dxi", __LINE__);
      break;
    case 189:
      run(kernel_dx_dxi_hex<189>{rigid, jacobian, dnDxiTable, connectivity, nodeCoord, points, ipPerElement}, points,
          189, stream, "kernel_compute_dx_dxi", __LINE__);
      break;
    case 320:
      run(kernel_dx_dxi_hex<320>{rigid, jacobian, dnDxiTable, connectivity, nodeCoord, points, ipPerElement}, points,
          320, stream, "kernel_compute_dx_dxi", __LINE__);
      break;
    default:
      run(kernel_dx_dxi_hex<192>{rigid, jacobian, dnDxiTable, connectivity, nodeCoord, points, ipPerElement}, points,
          192, stream, "kernel_compute_dx_dxi", __LINE__);
      break;
  }
}

void kernelInverseAsymm(std::int32_t* erosion, const std::int32_t* rigid, const double* jacobian, double* dxiDx,
                        double* volume, const double* weights, std::uint32_t ipPerElement, std::uint64_t pointCount,
                        int elementType, gpu::rt::Stream stream) {
  if (fourCoordinates(elementType) && ipPerElement > 0 && ipPerElement <= 64) {
    const bool prism = prism4(elementType);
    kernel_asym_tet k{erosion, rigid, jacobian, dxiDx, volume, {}, pointCount, ipPerElement, prism};
    for (unsigned p = 0; p < ipPerElement; ++p) k.w[p] = weights[p];
    // Whole elements per block: 144 for qpri, 224 for cpri, 160 otherwise.
    const unsigned block = elementType == 8 ? 144 : elementType == 9 ? 224 : 160;
    run(k, pointCount, block, stream, prism ? "kernel_asym_prism" : "kernel_asym_tet", __LINE__);
    return;
  }
  if (!hexLike(elementType) || ipPerElement == 0 || ipPerElement > 64) {
    __checkMsg("kernel_asym_hex", __FILE__, __LINE__);
    return;
  }
  if (elementType == 4) {
    kernel_asym_hex<189> k{erosion, rigid, jacobian, dxiDx, volume, {}, pointCount, ipPerElement};
    for (unsigned p = 0; p < ipPerElement; ++p) k.w[p] = weights[p];
    run(k, pointCount, 189, stream, "kernel_asym_hex", __LINE__);
    return;
  }
  kernel_asym_hex<192> k{erosion, rigid, jacobian, dxiDx, volume, {}, pointCount, ipPerElement};
  for (unsigned p = 0; p < ipPerElement; ++p) k.w[p] = weights[p];
  run(k, pointCount, 192, stream, "kernel_asym_hex", __LINE__);
}

bool kernelGeometry(std::int32_t* erosion, const std::int32_t* rigid, double* jacobian, const double* dnDxiTable,
                    const std::int32_t* connectivity, const double* nodeCoord, double* dxiDx, double* volume,
                    const double* weights, const double* dxiDyInitial, double* defGrad, std::uint32_t nodesPerElement,
                    std::uint32_t ipPerElement, std::uint64_t pointCount, int elementType, gpu::rt::Stream stream) {
  if (!hexLike(elementType) || nodesPerElement != ipPerElement || ipPerElement == 0 || ipPerElement > 64) return false;
  // Whole elements, up to 128 points a block (the block's storage is 23 kB);
  // the point count of an element is a constant of the kernel.
  auto launch = [&](auto shape) {
    constexpr unsigned Q = decltype(shape)::value, B = 128 / Q * Q;
    kernel_geometry_hex<B, Q> k{erosion, rigid, jacobian, dnDxiTable, connectivity, nodeCoord, dxiDx, volume,
                                dxiDyInitial, defGrad, {}, pointCount};
    for (unsigned p = 0; p < Q; ++p) k.w[p] = weights[p];
    if (pointCount == 0) return;
    gpu::launch(k, gpu::Dim{static_cast<unsigned>((pointCount + B - 1) / B), 1}, decltype(k)::Lanes::block(), stream);
    __checkMsg("kernel_geometry_hex", __FILE__, __LINE__);
  };
  switch (ipPerElement) {
    case 8: launch(std::integral_constant<unsigned, 8>{}); return true;
    case 6: launch(std::integral_constant<unsigned, 6>{}); return true;
    case 27: launch(std::integral_constant<unsigned, 27>{}); return true;
    case 64: launch(std::integral_constant<unsigned, 64>{}); return true;
    default: return false;
  }
}

// Element size of the cubic hexahedra: the largest scaled |grad xi_c|^2 over
// the element's points (a maximum: the same in any order), 1.4 / sqrt of it.
struct kernel_elem_size {
  const std::int32_t* erosion;
  const std::int32_t* rigid;
  const double* dxiDx;
  double* size;
  const double* scale;
  std::uint64_t n;  // point count (stride of dxiDx)
  std::uint64_t elements;
  unsigned q;
  KORVANE_HD void operator()(const gpu::Index& idx) const {
    const std::uint64_t e = idx.globalX();
    if (e >= elements || inactive(erosion, rigid, e)) return;
    const double s[4] = {scale ? scale[4 * e] : 0.0, scale ? scale[4 * e + 1] : 0.0, scale ? scale[4 * e + 2] : 0.0,
                         scale ? scale[4 * e + 3] : 1.0};
    double m = 1e-20;
    if (s[3] > 0.0)
      for (unsigned p = 0; p < q; ++p) {
        const std::uint64_t i = e * q + p;
        for (int c = 0; c < 3; ++c) {
          double g = 0.0;
          for (int a = 0; a < 3; ++a) {
            const double d = dxiDx[(3 * a + c) * n + i];
            g += d * d;
          }
          const double v = g / ((1.0 + s[c]) * s[3]);
          if (v > m) m = v;
        }
      }
    size[e] = 1.4 / std::sqrt(m);
  }
};

void kernelElementSize(const std::int32_t* erosion, const std::int32_t* rigid, const double* dxiDx,
                       double* elementSize, const double* sizeScale, std::uint32_t ipPerElement,
                       std::uint64_t pointCount, int elementType, gpu::rt::Stream stream) {
  if (elementType != 6 || ipPerElement == 0) {
    __checkMsg("kernel_elem_size", __FILE__, __LINE__);
    return;
  }
  const std::uint64_t elements = pointCount / ipPerElement;
  run(kernel_elem_size{erosion, rigid, dxiDx, elementSize, sizeScale, pointCount, elements, ipPerElement}, elements,
      192, stream, "kernel_elem_size", __LINE__);
}

void kernelFMatrix(const std::int32_t* erosion, const std::int32_t* rigid, const double* jacobian,
                   const double* dxiDyInitial, double* relative, const double* defGradInitial, double* defGrad,
                   std::uint32_t ipPerElement, std::uint64_t pointCount, bool multiplyInitial, int elementType,
                   gpu::rt::Stream stream) {
  if (ipPerElement == 0) {
    __checkMsg("kernel_f_matrix", __FILE__, __LINE__);
    return;
  }
  double* first = multiplyInitial ? relative : defGrad;
  if (hexLike(elementType))
    run(kernel_f_matrix<3>{erosion, rigid, jacobian, dxiDyInitial, first, pointCount, ipPerElement}, pointCount,
        kernel_f_matrix<3>::Block, stream, "kernel_f_matrix", __LINE__);
  else
    run(kernel_f_matrix<4>{erosion, rigid, jacobian, dxiDyInitial, first, pointCount, ipPerElement}, pointCount,
        kernel_f_matrix<4>::Block, stream, "kernel_f_matrix", __LINE__);
  if (multiplyInitial)
    run(kernel_f_matrix<3>{erosion, rigid, relative, defGradInitial, defGrad, pointCount, ipPerElement}, pointCount,
        kernel_f_matrix<3>::Block, stream, "kernel_f_matrix", __LINE__);
}

}  // namespace element::defgrad

namespace element::strains {

namespace {

constexpr double kThird = 1.0 / 3.0;

// cos a and sin a of a = acos(c) / 3 (c in [-1, 1]) without library calls,
// so that the points of a block go through it side by side: (cos a, sin a) is
// the cube root of (c, sqrt(1 - c^2)) on the arc [0, pi/3], from fits in
// v = sqrt((1 + c) / 2) refined by two Newton steps (within 1 ulp for the
// cosine and 3 ulp for the sine; c = 1 gives exactly (1, 0)).
KORVANE_HD inline void thirdArc(double c, double& cu, double& su) {
  const double v = std::sqrt(0.5 + 0.5 * c), w = std::sqrt(0.5 - 0.5 * c);
  const double s = std::sqrt((1.0 - c) * (1.0 + c));
  double a = -0.0021034910103321569;
  a = a * v + 0.010501753595596462;
  a = a * v - 0.026399749349129396;
  a = a * v + 0.051474763346229135;
  a = a * v - 0.11080547089782609;
  a = a * v + 0.57733190207453022;
  a = a * v + 0.50000018596938545;
  double b = 0.012079504579211484;
  b = b * v - 0.056009032939298965;
  b = b * v + 0.12241411473816707;
  b = b * v - 0.18299646191828009;
  b = b * v + 0.23835696588698294;
  b = b * v - 0.33320180197488597;
  b = b * v + 0.86602407407320892;
  b *= w;
  for (int i = 0; i < 2; ++i) {
    const double x = a * a - b * b, y = 2.0 * a * b;
    const double rr = a * x - b * y - c, ri = a * y + b * x - s;
    a -= (rr * x + ri * y) * kThird;
    b -= (ri * x - rr * y) * kThird;
  }
  cu = a;
  su = b;
}

}  // namespace

// The strain increment of a point from its new and previous stretches and
// inverses (see kernelStrains).
struct kernel_compute_deps {
  std::int32_t* erosion;
  const std::int32_t* rigid;
  const double* un;
  double* uo;
  const double* uin;
  double* uio;
  double* inc;
  std::uint64_t n;
  unsigned q;
  bool advance;
  double limit = 1.0;  // largest magnitude of a component; above it (or NaN): code 8
  KORVANE_HD void operator()(const gpu::Index& idx) const {
    const std::uint64_t i = idx.globalX();
    if (i < n) at(i, un + 6 * i);
  }
  KORVANE_HD bool tooLarge(double x) const { return !(std::fabs(x) <= limit); }
  // With the point's new stretch given (six values), and its previous
  // inverse when given (else read from uio).
  KORVANE_HD void at(std::uint64_t i, const double* stretchNew, const double* inverseOld = nullptr) const {
    const std::uint64_t e = i / q;
    if (inactive(erosion, rigid, e)) {
      if (advance) {
        for (int k = 0; k < 6; ++k) inc[6 * i + k] = 0.0;
        store(i, stretchNew);
      }
      return;
    }
    double* o = inc + 6 * i;
    of(stretchNew, uo + 6 * i, uin + 6 * i, inverseOld ? inverseOld : uio + 6 * i, o);
    for (int k = 0; k < 6; ++k)
      if (tooLarge(o[k])) erosion[e] = 8;
    if (advance) store(i, stretchNew);
  }
  // The increment o from the new and previous stretches (un, uo) and their
  // inverses (uin, uio), six values each.
  KORVANE_HD static void of(const double* un, const double* uo, const double* uin, const double* uio, double* o) {
    auto full = [](const double* s, double m[3][3]) {
      m[0][0] = s[0], m[1][1] = s[1], m[2][2] = s[2];
      m[0][1] = m[1][0] = s[3];
      m[1][2] = m[2][1] = s[4];
      m[2][0] = m[0][2] = s[5];
    };
    double a[3][3], b[3][3], c[3][3], d[3][3];
    full(un, a);
    full(uo, b);
    full(uin, c);
    full(uio, d);
    double p[3][3];
    for (int r = 0; r < 3; ++r)
      for (int s = 0; s < 3; ++s) {
        double v = 0.0;
        for (int k = 0; k < 3; ++k) v += (a[r][k] - b[r][k]) * 0.5 * (c[k][s] + d[k][s]);
        p[r][s] = v;
      }
    o[0] = p[0][0];
    o[1] = p[1][1];
    o[2] = p[2][2];
    o[3] = p[0][1] + p[1][0];
    o[4] = p[1][2] + p[2][1];
    o[5] = p[2][0] + p[0][2];
  }
  // The new stretch and inverse become the previous ones of the next step
  // (the inverse kept in place when uio is uin).
  KORVANE_HD void store(std::uint64_t i, const double* stretchNew) const {
    for (int k = 0; k < 6; ++k) uo[6 * i + k] = stretchNew[k];
    if (uio != uin)
      for (int k = 0; k < 6; ++k) uio[6 * i + k] = uin[6 * i + k];
  }
};

// A point's strain e takes the increment d with its volumetric part moved
// so that the point's volumetric strain is the element's, tr; d becomes the
// increment taken.
KORVANE_HD inline void spreadDilatation(double* e, double* d, double tr) {
  double trial[3];
  for (int k = 0; k < 3; ++k) trial[k] = e[k] + d[k];
  const double shift = (tr - (trial[0] + trial[1] + trial[2])) / 3.0;
  for (int k = 0; k < 3; ++k) {
    const double now = trial[k] + shift;
    d[k] = now - e[k];
    e[k] = now;
  }
  for (int k = 3; k < 6; ++k) e[k] += d[k];
}

// One element per Q consecutive threads; sums by a fixed tree per element.
template <unsigned Block, unsigned Q>
struct kernel_avg_dilatation {
  const std::int32_t* erosion;
  const std::int32_t* rigid;
  const double* v0;
  const double* v;
  double* strain;
  double* inc;
  std::uint64_t n;
  static constexpr int phases = 3;
  struct Shared {
    double tr[Block];
  };
  KORVANE_HD void phase(int ph, const gpu::Index& idx, Shared& s) const {
    const unsigned t = idx.threadIdx.x, p = t % Q, b = t - p;
    const std::uint64_t i = idx.globalX();
    if (i >= n || inactive(erosion, rigid, i / Q)) return;
    if (ph == 0) return;
    if (ph == 1) {
      if (p == 0) {
        double a = 0.0, c = 0.0;
        for (unsigned k = 0; k < Q; ++k) {
          a += v[i + k];
          c += v0[i + k];
        }
        s.tr[b] = std::log(a / c);
      }
      return;
    }
    spreadDilatation(strain + 6 * i, inc + 6 * i, s.tr[b]);
  }
};

// The stages of the polar decomposition that work on a block's storage
// alone (3 to 9 of kernel_polar), for the point in slot t: F's rows in f
// (column-major F), the stage values in s, bad set by stage 7. A stage runs
// in parts (polarFirstPart): a part's values go to the rows for the next one,
// so that on the host, where a part is a loop over the block's points, no
// loop body waits on a long chain of roots and quotients (the points of
// the next turns of the loop overlap it).
template <unsigned Block>
struct PolarRows {
  double t[6][Block];  // T: 00, 11, 22, 01, 12, 02; then U
  // The mean value, the arc's scale sqrt(-p) (0 where the three values are
  // equal) and cosine, the cosine and sine of its third; then eigenvalues,
  // the refined one and whether they are distinct.
  double m[Block], p[Block], c[Block], cu[Block], su[Block];
  double nv[9][Block];  // eigenvectors, row by row
  double ui[6][Block];  // inverse stretch
  double r[9][Block];   // rotation
};

// The first part of stage 3 to 9 (10: the end of the last).
KORVANE_HD constexpr int polarFirstPart(int stage) {
  switch (stage) {
    case 3: return 0;
    case 4: return 1;
    case 5: return 2;
    case 6: return 4;
    case 7: return 5;
    case 8: return 8;
    case 9: return 9;
    default: return 10;
  }
}

template <unsigned Block>
KORVANE_HD inline void polarPointPart(int part, const double (&f)[9][Block], double (&bad)[Block],
                                      PolarRows<Block>& s, std::size_t t) {
  if (part == 0) {
    const double f0 = f[0][t], f1 = f[1][t], f2 = f[2][t], f3 = f[3][t], f4 = f[4][t],
                 f5 = f[5][t], f6 = f[6][t], f7 = f[7][t], f8 = f[8][t];
    const double t0 = (f0 * f0 + f1 * f1 + f2 * f2) - 1.0;
    const double t1 = (f3 * f3 + f4 * f4 + f5 * f5) - 1.0;
    const double t2 = (f6 * f6 + f7 * f7 + f8 * f8) - 1.0;
    const double t3 = f0 * f3 + f1 * f4 + f2 * f5;
    const double t4 = f3 * f6 + f4 * f7 + f5 * f8;
    const double t5 = f6 * f0 + f7 * f1 + f8 * f2;
    s.t[0][t] = t0;
    s.t[1][t] = t1;
    s.t[2][t] = t2;
    s.t[3][t] = t3;
    s.t[4][t] = t4;
    s.t[5][t] = t5;
    const double i1 = t0 + t1 + t2;
    const double i2 = t0 * t1 + t1 * t2 + t2 * t0 - t3 * t3 - t4 * t4 - t5 * t5;
    const double i3 = t0 * t1 * t2 + 2.0 * t3 * t4 * t5 - t0 * t4 * t4 - t1 * t5 * t5 - t2 * t3 * t3;
    const double m = i1 * kThird;
    const double qv = (i2 - i1 * m) * kThird;
    const double p = 0.0 < qv ? 0.0 : qv;
    const double sq = std::sqrt(-p);
    double c = (m * m * m - 0.5 * m * i2 + 0.5 * i3) / (-p * sq);
    c = c < -1.0 ? -1.0 : (1.0 < c ? 1.0 : c);
    s.m[t] = m;
    s.p[t] = p < -1e-50 ? sq : 0.0;  // 0: the three values are equal
    s.c[t] = c;
    return;
  }
  if (part == 1) {
    thirdArc(s.c[t], s.cu[t], s.su[t]);
    return;
  }
  const double A00 = s.t[0][t], A11 = s.t[1][t], A22 = s.t[2][t], A01 = s.t[3][t], A12 = s.t[4][t],
               A02 = s.t[5][t];
  if (part == 2) {
    const double m = s.m[t], sq = s.p[t];
    const bool flat = !(sq > 0.0);
    const double rr = 2.0 * sq;
    const double h = 0.86602540378443865 * rr * s.su[t];
    const double cu = s.cu[t];
    const double l0 = flat ? m : m + rr * cu;
    const double l1 = flat ? m : m - 0.5 * rr * cu - h;
    const double l2 = flat ? m : m - 0.5 * rr * cu + h;
    const bool distinct = !flat & !((l0 == l1) & (l1 == l2));
    // The first vector belongs to the eigenvalue farthest from the other
    // two, sharpened by Newton steps on the characteristic polynomial: with
    // a double eigenvalue (uniaxial stretch) the minors of the pair vanish,
    // and near one the closed form loses half the digits.
    const double g01 = std::fabs(l0 - l1), g12 = std::fabs(l1 - l2), g20 = std::fabs(l2 - l0);
    const double gap0 = g01 < g20 ? g01 : g20, gap1 = g12 < g01 ? g12 : g01, gap2 = g20 < g12 ? g20 : g12;
    s.m[t] = l0;
    s.p[t] = l1;
    s.c[t] = l2;
    s.cu[t] = (gap0 >= gap1) & (gap0 >= gap2) ? l0 : (gap1 >= gap2 ? l1 : l2);
    s.su[t] = distinct ? 1.0 : 0.0;
    // How far its Newton steps may take it (in the first vector's row, not
    // yet written): half its distance from the other two.
    const double gap12 = gap1 > gap2 ? gap1 : gap2;
    s.nv[0][t] = 0.5 * (gap0 > gap12 ? gap0 : gap12);
    return;
  }
  if (part == 3) {
    const double tr = A00 + A11 + A22;
    const double i2 = A00 * A11 + A11 * A22 + A22 * A00 - A01 * A01 - A12 * A12 - A02 * A02;
    const double i3 = A00 * (A11 * A22 - A12 * A12) - A01 * (A01 * A22 - A12 * A02) + A02 * (A01 * A12 - A11 * A02);
    // A step is taken only where it stays within half the value's distance
    // from the other two: with three (nearly) equal values the polynomial's
    // value and slope are rounding, and a step would throw the value off by
    // up to its own size (a turned block under uniform expansion).
    const double reach = s.nv[0][t];
    double ls = s.cu[t];
    for (int it = 0; it < 2; ++it) {
      const double pv = ((tr - ls) * ls - i2) * ls + i3, dp = (2.0 * tr - 3.0 * ls) * ls - i2;
      const double step = pv / dp;
      ls = std::fabs(step) < reach ? ls - step : ls;
    }
    s.cu[t] = ls;
    return;
  }
  if (part == 4) {
    // The first vector from the largest 2 x 2 minor of A - ls I.
    const double ls = s.cu[t];
    const double m00 = A00 - ls, m11 = A11 - ls, m22 = A22 - ls;
    const double n0 = m11 * m22 - A12 * A12, n1 = m00 * m22 - A02 * A02, n2 = m00 * m11 - A01 * A01;
    const double a0 = std::fabs(n0), a1 = std::fabs(n1), a2 = std::fabs(n2);
    // Minor 0 where it is the largest, else 1 where that is not below 2,
    // else 2; each value is one select on two others (nested selects on
    // one condition each vectorise, chains of comparisons do not).
    const bool p0 = (a0 >= a1) & (a0 >= a2), p1 = !p0 & (a1 >= a2);
    const double g12 = p1 ? a1 : a2, g = p0 ? a0 : g12;
    // The minor's solution (1, va, vb), (va, 1, vc) or (vb, vc, 1) times
    // the minor: the normalisation takes the scale and either sign serves.
    const double mn12 = p1 ? n1 : n2, mn = p0 ? n0 : mn12;
    const double va = A12 * A02 - A01 * m22, vb = A01 * A12 - A02 * m11, vc = A01 * A02 - A12 * m00;
    const bool found = g > 1e-20;
    const double x12 = p1 ? va : vb, y12 = p1 ? mn : vc, z12 = p1 ? vc : mn;
    const double xp = p0 ? mn : x12, yp = p0 ? va : y12, zp = p0 ? vb : z12;
    const double x0 = found ? xp : 1.0, y0 = found ? yp : 0.0, z0 = found ? zp : 0.0;
    const double r0 = 1.0 / std::sqrt(x0 * x0 + y0 * y0 + z0 * z0);
    s.nv[0][t] = x0 * r0;
    s.nv[1][t] = y0 * r0;
    s.nv[2][t] = z0 * r0;
    return;
  }
  if (part == 5) {
    // The other two from the symmetric 2 x 2 problem in the plane normal
    // to the first vector: the plane's axes (in the inverse stretch's
    // rows, not yet written) ...
    const double x0 = s.nv[0][t], y0 = s.nv[1][t], z0 = s.nv[2][t];
    const double ax = std::fabs(x0), ay = std::fabs(y0), az = std::fabs(z0);
    const bool alongX = (ax >= ay) & (ax >= az);
    double x1 = alongX ? -y0 : 0.0, y1 = alongX ? x0 : z0, z1 = alongX ? 0.0 : -y0;
    const double r1 = 1.0 / std::sqrt(x1 * x1 + y1 * y1 + z1 * z1);
    x1 *= r1;
    y1 *= r1;
    z1 *= r1;
    s.ui[0][t] = x1;
    s.ui[1][t] = y1;
    s.ui[2][t] = z1;
    s.ui[3][t] = y0 * z1 - z0 * y1;
    s.ui[4][t] = z0 * x1 - x0 * z1;
    s.ui[5][t] = x0 * y1 - y0 * x1;
    return;
  }
  if (part == 6) {
    // ... the plane problem's mean, half difference, off-diagonal value
    // and radius (in the rotation's rows, not yet written) ...
    const double x1 = s.ui[0][t], y1 = s.ui[1][t], z1 = s.ui[2][t], x2 = s.ui[3][t], y2 = s.ui[4][t],
                 z2 = s.ui[5][t];
    const double ax1 = A00 * x1 + A01 * y1 + A02 * z1, ay1 = A01 * x1 + A11 * y1 + A12 * z1,
                 az1 = A02 * x1 + A12 * y1 + A22 * z1;
    const double ax2 = A00 * x2 + A01 * y2 + A02 * z2, ay2 = A01 * x2 + A11 * y2 + A12 * z2,
                 az2 = A02 * x2 + A12 * y2 + A22 * z2;
    const double b11 = x1 * ax1 + y1 * ay1 + z1 * az1, b22 = x2 * ax2 + y2 * ay2 + z2 * az2,
                 b12 = x1 * ax2 + y1 * ay2 + z1 * az2;
    const double half = 0.5 * (b11 - b22);
    s.r[0][t] = 0.5 * (b11 + b22);
    s.r[1][t] = half;
    s.r[2][t] = b12;
    s.r[3][t] = std::sqrt(half * half + b12 * b12);
    return;
  }
  if (part == 7) {
    // ... and the vectors and eigenvalues.
    const double x0 = s.nv[0][t], y0 = s.nv[1][t], z0 = s.nv[2][t];
    const double x1 = s.ui[0][t], y1 = s.ui[1][t], z1 = s.ui[2][t], x2 = s.ui[3][t], y2 = s.ui[4][t],
                 z2 = s.ui[5][t];
    const double mean = s.r[0][t], half = s.r[1][t], b12 = s.r[2][t], radius = s.r[3][t];
    // Cosine and sine of the angle of the larger one's vector from e1:
    // half of atan2(b12, half), by the half-angle form that keeps its digits
    // (either sign of a vector gives the same stretch and rotation).
    const double cx = half >= 0.0 ? half + radius : b12, cy = half >= 0.0 ? b12 : radius - half;
    const double cl = std::sqrt(cx * cx + cy * cy);
    const double rcl = 1.0 / cl;
    const double c = cl > 0.0 ? cx * rcl : 1.0, sn = cl > 0.0 ? cy * rcl : 0.0;
    const bool distinct = s.su[t] != 0.0;
    const double d[9] = {distinct ? x0 : 1.0,
                         distinct ? y0 : 0.0,
                         distinct ? z0 : 0.0,
                         distinct ? c * x1 + sn * x2 : 0.0,
                         distinct ? c * y1 + sn * y2 : 1.0,
                         distinct ? c * z1 + sn * z2 : 0.0,
                         distinct ? c * x2 - sn * x1 : 0.0,
                         distinct ? c * y2 - sn * y1 : 0.0,
                         distinct ? c * z2 - sn * z1 : 1.0};
    for (int k = 0; k < 9; ++k) s.nv[k][t] = d[k];
    const double l0 = distinct ? s.cu[t] : s.m[t], l1 = distinct ? mean + radius : s.p[t],
                 l2 = distinct ? mean - radius : s.c[t];
    s.m[t] = l0;
    s.p[t] = l1;
    s.c[t] = l2;
    bad[t] = (l0 + 1.0 <= 0.0) | (l1 + 1.0 <= 0.0) | (l2 + 1.0 <= 0.0) ? 1.0 : 0.0;
    return;
  }
  if (part == 8) {
    // U and its inverse from the vectors and stretches sqrt(l + 1).
    const double l[3] = {s.m[t], s.p[t], s.c[t]};
    constexpr int ia[6] = {0, 1, 2, 0, 1, 2}, ib[6] = {0, 1, 2, 1, 2, 0};
    double u[6] = {}, ui[6] = {};
    for (int k = 0; k < 3; ++k) {
      const double d[3] = {s.nv[3 * k][t], s.nv[3 * k + 1][t], s.nv[3 * k + 2][t]};
      const double sk = std::sqrt(l[k] + 1.0), rk = 1.0 / sk;
      for (int cc = 0; cc < 6; ++cc) {
        u[cc] += sk * d[ia[cc]] * d[ib[cc]];
        ui[cc] += rk * d[ia[cc]] * d[ib[cc]];
      }
    }
    for (int k = 0; k < 6; ++k) {
      s.t[k][t] = u[k];
      s.ui[k][t] = ui[k];
    }
    return;
  }
  if (part == 9) {
    // R = F U^-1 from the inverse's rows (two stages: the values of one
    // would not fit the registers, and its loop would not run points side
    // by side): R_ja = sum over c of F_jc (U^-1)_ca.
    const double ui[3][3] = {{s.ui[0][t], s.ui[3][t], s.ui[5][t]},
                             {s.ui[3][t], s.ui[1][t], s.ui[4][t]},
                             {s.ui[5][t], s.ui[4][t], s.ui[2][t]}};
    for (int a = 0; a < 3; ++a)
      for (int j = 0; j < 3; ++j)
        s.r[3 * a + j][t] = f[j][t] * ui[0][a] + f[3 + j][t] * ui[1][a] + f[6 + j][t] * ui[2][a];
    return;
  }
}

template <unsigned Block>
KORVANE_HD inline void polarPointStage(int stage, const double (&f)[9][Block], double (&bad)[Block],
                                       PolarRows<Block>& s, std::size_t t) {
  for (int part = polarFirstPart(stage); part < polarFirstPart(stage + 1); ++part) polarPointPart(part, f, bad, s, t);
}

#if !defined(__CUDACC__)
// A stage for all of a host block's points, part by part (a stage has up
// to three; each loop's part is a constant where the stage is).
template <unsigned Block>
inline void polarRowsStage(int stage, const double (&f)[9][Block], double (&bad)[Block], PolarRows<Block>& s) {
  const int first = polarFirstPart(stage), end = polarFirstPart(stage + 1);
  for (std::size_t pt = 0; pt < Block; ++pt) polarPointPart(first, f, bad, s, pt);
  if (first + 1 < end)
    for (std::size_t pt = 0; pt < Block; ++pt) polarPointPart(first + 1, f, bad, s, pt);
  if (first + 2 < end)
    for (std::size_t pt = 0; pt < Block; ++pt) polarPointPart(first + 2, f, bad, s, pt);
}
#endif

// F = R U per point, in stages over the block's points: T = F^T F - I and
// its invariants, the cosine and sine of a third of the eigenvalue arc (a
// polynomial, no library calls), the eigenvalue farthest from the other two
// sharpened by Newton steps with its vector, the other two from the plane
// problem normal to it, then U, its inverse and R = F U^-1. The stages
// between the reading and the writing work on the block's storage alone,
// with selects in place of branches, so that on the host each is a plain
// loop over the block's points that the compiler runs several points of at
// once; points past the end compute on the identity. A block holds whole
// elements. A point whose element is inactive when its outputs are written
// (an earlier point of the element may have set the code in this launch)
// keeps its previous stretch; a stretch with a non-positive eigenvalue gives
// zero outputs and erosion code 5. With Increments, a last stage forms the
// strain increments of the block's points from the new stretches, as
// kernel_compute_deps does after the whole decomposition (the block holds
// whole elements, so the codes each point sees are the same), and stores
// them as the previous ones of the next step; no new-stretch array is
// written then (stretch is null). With Q > 1
// (linear hexahedra, 8 points, and prisms, 6), two more stages then give the
// points the volumetric strain of their element as kernel_avg_dilatation
// does and advance the strain.
template <unsigned Block, bool Increments = false, unsigned Q = 1>
struct kernel_polar {
  std::int32_t* erosion;
  const std::int32_t* rigid;
  const double* defGrad;
  double* rotation;
  double* stretch;
  double* stretchInv;
  const double* stretchOld;
  std::uint64_t n;
  unsigned q;
  kernel_compute_deps deps;  // with Increments only
  kernel_avg_dilatation<Block, Q> dilatation;  // with Q > 1 only
  static constexpr bool kDilatation = Increments && Q > 1;
  static constexpr int phases = Increments ? (kDilatation ? 14 : 12) : 11;
  struct Shared {
    double f[9][Block];  // defGrad's rows (column-major F), read three at a time
    PolarRows<Block> w;
    double bad[Block];    // 1 where an eigenvalue of F^T F is not positive; then 2 where the stretch is kept
    typename kernel_avg_dilatation<Block, Q>::Shared dil;  // element dilatations
  };
  KORVANE_HD void phase(int stage, const gpu::Index& idx, Shared& s) const {
    const unsigned t = idx.threadIdx.x;
    const std::uint64_t i = idx.globalX();
    if constexpr (kDilatation)
      if (stage >= 12) {
        dilatation.phase(stage - 11, idx, s.dil);
        return;
      }
    if (stage < 3) {
      if (i < n) loadRows<Block>(defGrad, n, i, t, stage, s.f);
      else
        for (int v = 3 * stage; v < 3 * stage + 3; ++v) s.f[v][t] = v % 4 == 0 ? 1.0 : 0.0;
      return;
    }
    if (stage < 10) {
      polarPointStage(stage, s.f, s.bad, s.w, t);
      return;
    }
    if (i >= n) return;
    if (stage == 11) {
      if constexpr (Increments) {
        // The new stretch as the write stage left it: computed, zero, or the
        // previous one kept.
        const double mode = s.bad[t];
        double un[6];
        for (int k = 0; k < 6; ++k) un[k] = mode == 0.0 ? s.w.t[k][t] : (mode == 1.0 ? 0.0 : stretchOld[6 * i + k]);
        deps.at(i, un);
      }
      return;
    }
    const std::uint64_t e = i / q;
    if (inactive(erosion, rigid, e)) {
      s.bad[t] = 2.0;
      if (stretchOld && stretch)
        for (int c = 0; c < 6; ++c) stretch[6 * i + c] = stretchOld[6 * i + c];
      return;
    }
    double* R = rotation + 9 * i;
    double* U = Increments ? nullptr : stretch + 6 * i;
    double* Ui = stretchInv + 6 * i;
    if (s.bad[t] != 0.0) {
      for (int k = 0; k < 9; ++k) R[k] = 0.0;
      for (int k = 0; k < 6; ++k) Ui[k] = 0.0;
      if (!Increments)
        for (int k = 0; k < 6; ++k) U[k] = 0.0;
      erosion[e] = 5;
      return;
    }
    for (int k = 0; k < 9; ++k) R[k] = s.w.r[k][t];
    if (!Increments)
      for (int k = 0; k < 6; ++k) U[k] = s.w.t[k][t];
    for (int k = 0; k < 6; ++k) Ui[k] = s.w.ui[k][t];
  }
};

// The whole strain step of linear hexahedra (8 points) and prisms (6) in one
// pass over a block's elements: kernel_geometry_hex's Jacobians, inverses,
// volumes and codes, F = J dxiDy, kernel_polar's decomposition with the
// increments and the element dilatation. F stays in the block's storage
// from its sums to the rotation and the increments (it goes to defGrad only
// when that is given, for the readers of the step's gradient); each value is
// formed as the separate kernels form it, so the results are theirs bit for
// bit. Every value of a point sits in the block's storage at the point's
// number in the block, pt = el Q + p (point p of the block's element el),
// so that the point arrays are read and written in order and no phase moves
// values between two layouts. On a device a thread takes one point (x the
// point, y the element); on the host a block is one thread that runs each
// phase as plain loops over the block's points whose lengths the compiler
// knows, so that the arithmetic runs several points side by side. The
// phases that read or set the codes take an element's points in order, so
// that a point sees the codes the earlier points of its element set, as in
// the separate kernels (elements do not share codes: any order of the
// elements gives the same results). The inverse stretch has one array: the
// previous one is read from it before the new one replaces it (the separate
// kernels copy the new one over a second array as the previous one of the
// next step).
// Host: the host form (a block is one thread); otherwise a thread a point,
// the device's form (which the host back end also runs, for its tests).
template <unsigned Block, unsigned Q, bool Host = gpu::kHostBackEnd>
struct kernel_strain_hex {
  static_assert(Block % Q == 0, "a block holds whole elements");
  static constexpr unsigned E = Block / Q;
  static constexpr bool kHost = Host;
  // A host block's one thread does the work of the block's points.
  static constexpr unsigned long long hostThreadWeight = kHost ? Block : 1;
  static gpu::Dim block() { return kHost ? gpu::Dim{1, 1} : gpu::Dim{Q, E}; }
  std::int32_t* erosion;
  const std::int32_t* rigid;
  const double* dn;
  const std::int32_t* connectivity;
  const double* coord;
  double* dxiDx;
  double* volume;
  const double* dxiDy;
  double* defGrad;  // null: F is not kept
  double* rotation;
  double* stretchInv;
  const double* stretchOld;
  const double* initialVolume;
  double* strain;
  kernel_compute_deps deps;
  double w[Block];  // point weights, by the point's number in the block
  std::uint64_t n;  // points
  // Host form: the rows that the launch writes without reading them (the
  // inverses, volumes, gradients, rotations and increments) go past the
  // caches in whole blocks (gpu::streamRow); else plain stores.
  bool stream;
  // Host form: the previous inverse stretches, stretches and strains are
  // asked for before the phases that read them (prefetchPoints).
  bool prefetch;
  // Host form of linear hexahedra: the elastic update of the block's
  // elements from the strains, increments and volumes the launch forms (see
  // material::elastic::HexUpdate), taken where updating is set.
  bool updating = false;
  material::elastic::ElementPass elastic{};
  const double* stressIn = nullptr;
  double* stressOut = nullptr;
  const float* energyIn = nullptr;
  float* energyOut = nullptr;
  // With the update, the forces of the block's elements from their new
  // stresses (slots in slot order, as kernelStressInternalForces stores
  // them), where given.
  double* slotForce = nullptr;
  double dnLanes[8][3][8] = {};  // with the forces: dN_a/dxi_r with the points in lanes, as the force launch has them
  // Host form of linear hexahedra with the forces (HexRows): the blocks
  // that leave their rotation and inverse rows unstored are marked in
  // rowsSkipped; rowsPending marks those the previous launch left, from
  // pendingCoord and pendingCodes (null: it stored all of its rows).
  std::uint8_t* rowsSkipped = nullptr;
  const std::uint8_t* rowsPending = nullptr;
  const double* pendingCoord = nullptr;
  std::int32_t* pendingCodes = nullptr;
  // Host form: the launch only forms and stores the rotation and inverse
  // rows (phases 0 to 15 without their other loads and stores), of the
  // blocks rowsPending marks (the rotations of those whose rotation rows
  // were left).
  bool rowsOnly = false;
  // With rowsSkipped: whether a block that leaves its inverse rows leaves
  // its rotation rows too (else it stores them).
  bool leaveRotation = true;
  static constexpr int phases = 19;
  // The geometry's values (which share the rows with the decomposition's).
  struct Geometry {
    double dn[3 * Q][Q];  // dN_a/dxi_c at point p: [3a + c][p]
    double x[3][Block];   // coordinate k of node a of element el: [k][el Q + a]
    double J[9][Block];
    double inv[9][Block];
    double v[Block];
    double keep[Block];    // 1 where the point's volume and inverse are written
    double active[Block];  // 1 where the element is active after the codes
  };
  struct Shared {
    double f[9][Block];  // F (column-major)
    bool formed;         // the previous launch's rows of the block are stored (host form)
    union {
      Geometry g;
      PolarRows<Block> w;
    };
    double bad[Block];  // as in kernel_polar
    double tr[E];       // the elements' volumetric strains
    double vol[Block];  // the point volumes as stored (host form)
    double inv[9][Block];  // the inverses as stored, kept for the forces (host form with the forces)
    bool allKept;       // every point of the block keeps its volume and inverse (host form)
  };

  // Phase 0: the shape function table (a copy of its own order, read along
  // the points) and the element's node coordinates; points past the end
  // take zero coordinates.
  KORVANE_HD void coordinates(Shared& KORVANE_OWN_STORAGE s, unsigned pt, std::uint64_t base, unsigned count) const {
    if (pt >= count) {
      for (int k = 0; k < 3; ++k) s.g.x[k][pt] = 0.0;
      return;
    }
    const double* x = coord + 3 * (std::uint64_t(connectivity[base + pt]) - 1);
    for (int k = 0; k < 3; ++k) s.g.x[k][pt] = x[k];
  }
  // Phase 1: the Jacobian sums of point p of element el over its nodes, in
  // node order (element::defgrad::jacobianLanes' sums).
  KORVANE_HD void jacobian(Shared& KORVANE_OWN_STORAGE s, unsigned el, unsigned p) const {
    double j[9] = {};
    KORVANE_UNROLL
    for (unsigned a = 0; a < Q; ++a)
      KORVANE_UNROLL
      for (unsigned c = 0; c < 3; ++c)
        KORVANE_UNROLL
        for (int k = 0; k < 3; ++k) j[3 * c + k] += s.g.dn[3 * a + c][p] * s.g.x[k][el * Q + a];
    KORVANE_UNROLL
    for (unsigned v = 0; v < 9; ++v) s.g.J[v][el * Q + p] = j[v];
  }
  // Phase 3: the point's code and volume.
  KORVANE_HD void codes(Shared& KORVANE_OWN_STORAGE s, unsigned pt, std::uint64_t base) const {
    const std::uint64_t i = base + pt, e = base / Q + pt / Q;
    s.g.keep[pt] = 0.0;
    if (inactive(erosion, rigid, e)) return;
    const double v = s.g.v[pt];
    s.g.keep[pt] = 1.0;
    if (!(v > 0.0 || v != v)) {
      erosion[e] = 5;
      for (int k = 0; k < 9; ++k) s.g.inv[k][pt] = 0.0;
    }
    volume[i] = v > 1e-20 ? v : 1e-20;
  }
  // Phases 5 to 7: F[3r + j] = sum_c J[3c + j] dxiDy[3r + c], identity for
  // inactive elements.
  KORVANE_HD double gradient(const Shared& KORVANE_OWN_STORAGE s, unsigned k, unsigned pt, std::uint64_t i) const {
    const unsigned r = k / 3, j = k % 3;
    double v = 0.0;
    for (unsigned c = 0; c < 3; ++c) v += s.g.J[3 * c + j][pt] * dxiDy[(3 * r + c) * n + i];
    return s.g.active[pt] != 0.0 ? v : (k % 4 == 0 ? 1.0 : 0.0);
  }
  // Phase 15: kernel_polar's write stage; the previous inverse stretch is
  // kept in the block's storage for the increment.
  KORVANE_HD void write(Shared& KORVANE_OWN_STORAGE s, unsigned pt, std::uint64_t base) const {
    const std::uint64_t i = base + pt, e = base / Q + pt / Q;
    for (int k = 0; k < 6; ++k) s.w.nv[k][pt] = stretchInv[6 * i + k];
    if (inactive(erosion, rigid, e)) {
      s.bad[pt] = 2.0;
      return;
    }
    double* R = rotation + 9 * i;
    double* Ui = stretchInv + 6 * i;
    if (s.bad[pt] != 0.0) {
      for (int k = 0; k < 9; ++k) R[k] = 0.0;
      for (int k = 0; k < 6; ++k) Ui[k] = 0.0;
      erosion[e] = 5;
      return;
    }
    for (int k = 0; k < 9; ++k) R[k] = s.w.r[k][pt];
    for (int k = 0; k < 6; ++k) Ui[k] = s.w.ui[k][pt];
  }
  // Phase 16: the increment from the new stretch as the write stage left it
  // (computed, zero, or the previous one kept).
  KORVANE_HD void increment(const Shared& KORVANE_OWN_STORAGE s, unsigned pt, std::uint64_t base) const {
    const std::uint64_t i = base + pt;
    const double mode = s.bad[pt];
    double un[6];
    for (int k = 0; k < 6; ++k) un[k] = mode == 0.0 ? s.w.t[k][pt] : (mode == 1.0 ? 0.0 : stretchOld[6 * i + k]);
    double uiOld[6];
    for (int k = 0; k < 6; ++k) uiOld[k] = s.w.nv[k][pt];
    deps.at(i, un, uiOld);
  }
  // Phases 17 and 18: kernel_avg_dilatation's sums of element el and the
  // spread of its volumetric strain over point pt.
  KORVANE_HD void dilatation(Shared& KORVANE_OWN_STORAGE s, unsigned el, std::uint64_t base) const {
    const std::uint64_t i = base + el * Q;
    if (inactive(erosion, rigid, base / Q + el)) return;
    double a = 0.0, c = 0.0;
    for (unsigned k = 0; k < Q; ++k) {
      a += volume[i + k];
      c += initialVolume[i + k];
    }
    s.tr[el] = std::log(a / c);
  }
  KORVANE_HD void spread(const Shared& KORVANE_OWN_STORAGE s, unsigned pt, std::uint64_t base) const {
    const std::uint64_t i = base + pt;
    if (inactive(erosion, rigid, base / Q + pt / Q)) return;
    spreadDilatation(strain + 6 * i, deps.inc + 6 * i, s.tr[pt / Q]);
  }

  // Host form: the block's previous inverse stretches, stretches and
  // strains (6 values a point, point after point) are read only by the
  // write and increment phases. Where several workers share the memory and
  // the model does not stay in the caches, the core's own prefetch does not
  // follow streams read in bursts this far apart; each array's lines are
  // then asked for in an earlier phase, one array a phase (each phase's
  // requests among its own work, not all at once). One worker does not
  // wait on them as long, and the requests would only cost it.
  KORVANE_HD void prefetchPoints(const double* rows, std::uint64_t base, unsigned count) const {
#if defined(__CUDA_ARCH__)
    (void)rows, (void)base, (void)count;
#else
    if (!prefetch) return;
    for (unsigned l = 0; l < 6 * count; l += 8) __builtin_prefetch(rows + 6 * base + l, 0, 2);
#endif
  }

  // The elastic update of the block's elements at the end of phase 16, from
  // the strain and increment rows as stored (F's rows hold the increments,
  // the eigenvector rows the strains) and the volumes of the codes phase,
  // each element with its code after the launch; then its forces from the
  // new stresses, the rotation rows, the inverses and volumes as stored.
  // Streamed, the stresses go through the inverse stretch's rows (free once
  // the increments are stored).
  KORVANE_HD void update(Shared& KORVANE_OWN_STORAGE s, std::uint64_t base, unsigned count) const {
    // In place the stress lines are in the caches (just read): plain stores.
    const bool streamed = stream && stressOut != stressIn;
    double* const staged = streamed ? &s.w.ui[0][0] : stressOut + 6 * base;

    for (unsigned el = 0; el < count / Q; ++el) {
      const std::uint64_t e = base / Q + el, i0 = base + el * Q;
      const std::int32_t code = erosion[e];
      const bool book = energyOut != nullptr && code == 0 && rigid[e] == 0;
      double vol[Q];
      for (unsigned l = 0; l < Q; ++l) vol[l] = book ? s.vol[el * Q + l] : 0.0;
      elastic.template element<Block>(e, code, &s.w.nv[0][el * Q], &s.f[0][el * Q], vol, stressIn + 6 * i0, staged + 6 * el * Q,
                      energyOut ? energyIn + i0 : nullptr, energyOut ? energyOut + i0 : nullptr);
#if !defined(__CUDACC__)
      if (slotForce != nullptr) forces(s, e, el, staged + 6 * el * Q);
#endif
    }
    if (streamed) gpu::streamRow(stressOut + 6 * base, staged, 6 * count);
  }

#if !defined(__CUDACC__)
  // The rotation and inverse rows of the block that the previous launch
  // left unstored, formed again from its coordinates and codes and stored
  // (its rows-only form; a block of every point kept sets no code there).
  [[gnu::noinline]] void formPending(const gpu::Index& idx) const {
    kernel_strain_hex r = *this;
    r.coord = pendingCoord;
    r.erosion = pendingCodes;
    r.rowsOnly = true;
    r.rowsSkipped = nullptr;
    r.prefetch = false;
    r.updating = false;
    r.slotForce = nullptr;
    r.defGrad = nullptr;
    Shared s;
    for (int ph = 0; ph <= 15; ++ph) r.phase(ph, idx, s);
  }

  // kernel_forces_hex_host's element of the block's element el from its
  // stresses at sigma (48 values, as stored) and the block's rows.
  void forces(const Shared& KORVANE_OWN_STORAGE s, std::uint64_t e, unsigned el, const double* sigma) const {
    using hex_host::V4;
    double* out = slotForce + 24 * e;
    if (rigid[e] != 0 || erosion[e] > 0) {
      for (unsigned i = 0; i < 24; i += 4) hex_host::store(out + i, V4{});
      return;
    }
    V4 S[6][2], R[9][2], G[9][2], W[2];
    for (unsigned h = 0; h < 2; ++h) {
      const unsigned pt = el * Q + 4 * h;
      V4 l[4];
      hex_host::lanes4(sigma + 24 * h, 6, l);
      for (unsigned j = 0; j < 4; ++j) S[j][h] = l[j];
      hex_host::lanes2(sigma + 24 * h + 4, 6, l);
      S[4][h] = l[0];
      S[5][h] = l[1];
      for (unsigned j = 0; j < 9; ++j) hex_host::load(R[j][h], &s.w.r[j][pt]);
      for (unsigned v = 0; v < 9; ++v) hex_host::load(G[v][h], &s.inv[v][pt]);
      hex_host::load(W[h], &s.vol[pt]);
    }
    hex_host::forces(S, R, G, W, dnLanes, out);
  }
#endif

  KORVANE_HD void phase(int ph, const gpu::Index& idx, Shared& KORVANE_OWN_STORAGE s) const {
    const std::uint64_t base = std::uint64_t{idx.blockIdx.x} * Block;
    const unsigned count = n - base < Block ? static_cast<unsigned>(n - base) : Block;
    if constexpr (kHost) {
      if (rowsOnly) {
        const std::uint8_t left = rowsPending[idx.blockIdx.x];
        if (ph > 15 || left == 0 || (ph > 4 && (left & kHexRowsRotation) == 0)) return;
      }
      if (ph == 0) {
        // The update's stresses and energies are asked for at the start:
        // they are read at the end of the block's phases.
        if (updating) {
          for (unsigned k = 0; k < 6 * count; k += 8) __builtin_prefetch(stressIn + 6 * base + k);
          if (energyIn)
            for (unsigned k = 0; k < count; k += 16) __builtin_prefetch(energyIn + base + k);
        }
        for (unsigned a = 0; a < Q; ++a)
          for (unsigned p = 0; p < Q; ++p)
            for (unsigned c = 0; c < 3; ++c) s.g.dn[3 * a + c][p] = dn[(a * Q + p) * 3 + c];
        for (unsigned pt = 0; pt < Block; ++pt) coordinates(s, pt, base, count);
        prefetchPoints(stretchInv, base, count);
      } else if (ph == 1) {
        // jacobian()'s sums with an element's points side by side: each
        // value of each point over the nodes in node order, the three
        // values of a coordinate together (a node's coordinate read once).
        for (unsigned el = 0; el < E; ++el) {
          KORVANE_UNROLL
          for (unsigned k = 0; k < 3; ++k) {
            double j[3][Q] = {};
            KORVANE_UNROLL
            for (unsigned a = 0; a < Q; ++a) {
              const double x = s.g.x[k][el * Q + a];
              KORVANE_UNROLL
              for (unsigned c = 0; c < 3; ++c)
                KORVANE_UNROLL
                for (unsigned p = 0; p < Q; ++p) j[c][p] += s.g.dn[3 * a + c][p] * x;
            }
            KORVANE_UNROLL
            for (unsigned c = 0; c < 3; ++c)
              KORVANE_UNROLL
              for (unsigned p = 0; p < Q; ++p) s.g.J[3 * c + k][el * Q + p] = j[c][p];
          }
        }
      } else if (ph == 2) {
        prefetchPoints(stretchOld, base, count);
        for (unsigned pt = 0; pt < Block; ++pt) element::defgrad::pointInverse(s.g, pt, w[pt]);
      } else if (ph == 3) {
        // codes() point by point with the element's code read once: only
        // the element's own points change it. A block of active elements
        // whose points all have a valid volume sets no code: its points go
        // side by side.
        bool valid = true;
        for (unsigned el = 0; el < count / Q; ++el) valid &= !inactive(erosion, rigid, base / Q + el);
        // Valid: v > 0 or v not a number, that is not v <= 0.
        unsigned flat = 0;
        for (unsigned pt = 0; pt < count; ++pt) flat += s.g.v[pt] <= 0.0 ? 1u : 0u;
        if (valid && flat == 0) {
          for (unsigned pt = 0; pt < count; ++pt) {
            const double v = s.g.v[pt];
            s.g.keep[pt] = 1.0;
            s.g.active[pt] = 1.0;
            s.vol[pt] = v > 1e-20 ? v : 1e-20;
          }
          s.allKept = true;
          return;
        }
        bool all = true;
        for (unsigned el = 0; el < count / Q; ++el) {
          const std::uint64_t e = base / Q + el;
          bool dead = inactive(erosion, rigid, e);
          for (unsigned p = 0; p < Q; ++p) {
            const unsigned pt = el * Q + p;
            s.g.keep[pt] = dead ? 0.0 : 1.0;
            all &= !dead;
            if (dead) continue;
            const double v = s.g.v[pt];
            if (!(v > 0.0 || v != v)) {
              erosion[e] = 5;
              dead = true;
              for (int k = 0; k < 9; ++k) s.g.inv[k][pt] = 0.0;
            }
            s.vol[pt] = v > 1e-20 ? v : 1e-20;
          }
          // The element's code after its points is its code for the rest
          // of the launch.
          for (unsigned p = 0; p < Q; ++p) s.g.active[el * Q + p] = dead ? 0.0 : 1.0;
        }
        s.allKept = all;
      } else if (ph == 4) {
        // The volumes and inverses of the kept points: whole rows where
        // every point is kept (no masked stores), else point by point.
        const bool all = s.allKept;
        if (rowsOnly) {
          for (unsigned v = 0; v < 9; ++v)
            for (unsigned pt = 0; pt < count; ++pt)
              if (all || s.g.keep[pt] != 0.0) dxiDx[v * n + base + pt] = s.g.inv[v][pt];
          return;
        }
        if (slotForce != nullptr)
          for (unsigned v = 0; v < 9; ++v)
            for (unsigned pt = 0; pt < count; ++pt) s.inv[v][pt] = s.g.inv[v][pt];
        // Where the block may leave its rows unstored (every point kept so
        // far), the inverses wait in s.inv for the write phase; a block that
        // keeps some points' rows takes the previous launch's ones first
        // where it left them unstored.
        const bool wait = all && rowsSkipped != nullptr;
        s.formed = false;
#if !defined(__CUDACC__)
        if (!all && rowsPending != nullptr && rowsPending[idx.blockIdx.x] != 0) {
          formPending(idx);
          s.formed = true;
        }
#endif
        if (all && stream) {
          gpu::streamRow(volume + base, s.vol, count);
          if (!wait)
            for (unsigned v = 0; v < 9; ++v) gpu::streamRow(dxiDx + v * n + base, s.g.inv[v], count);
        } else if (all) {
          for (unsigned pt = 0; pt < count; ++pt) volume[base + pt] = s.vol[pt];
          if (!wait)
            for (unsigned v = 0; v < 9; ++v)
              for (unsigned pt = 0; pt < count; ++pt) dxiDx[v * n + base + pt] = s.g.inv[v][pt];
        } else {
          for (unsigned pt = 0; pt < count; ++pt)
            if (s.g.keep[pt] != 0.0) {
              volume[base + pt] = s.vol[pt];
              for (unsigned v = 0; v < 9; ++v) dxiDx[v * n + base + pt] = s.g.inv[v][pt];
            }
        }
      } else if (ph <= 7) {
        // gradient(): the three values 3r + j of row r of dxiDy side by
        // side (the row read once).
        const unsigned r = static_cast<unsigned>(ph - 5);
        const double* y0 = dxiDy + 3 * r * n + base;
        const double* y1 = y0 + n;
        const double* y2 = y1 + n;
        // The same rows of the next block are asked for now (nine rows of
        // the array are more streams than the core's own prefetch follows).
        for (unsigned l = 0; l < Block && base + Block + l < n; l += 8)
          for (unsigned v = 0; v < 3; ++v) __builtin_prefetch(y0 + v * n + Block + l);
        for (unsigned pt = 0; pt < count; ++pt) {
          const bool active = s.g.active[pt] != 0.0;
          const double a0 = y0[pt], a1 = y1[pt], a2 = y2[pt];
          for (unsigned j = 0; j < 3; ++j) {
            double v = 0.0;
            v += s.g.J[j][pt] * a0;
            v += s.g.J[3 + j][pt] * a1;
            v += s.g.J[6 + j][pt] * a2;
            s.f[3 * r + j][pt] = active ? v : (3 * r + j) % 4 == 0 ? 1.0 : 0.0;
          }
        }
        for (unsigned k = 3 * r; k < 3 * r + 3; ++k) {
          const double one = k % 4 == 0 ? 1.0 : 0.0;
          if (defGrad && stream)
            gpu::streamRow(defGrad + k * n + base, s.f[k], count);
          else if (defGrad)
            for (unsigned pt = 0; pt < count; ++pt) defGrad[k * n + base + pt] = s.f[k][pt];
          // Points past the end decompose the identity.
          for (unsigned pt = count; pt < Block; ++pt) s.f[k][pt] = one;
        }
      } else if (ph <= 14) {
        if (ph == 8) prefetchPoints(strain, base, count);
        polarRowsStage(ph - 5, s.f, s.bad, s.w);
      } else if (ph == 15) {
        // write(): the previous inverse stretches into the block's rows
        // first (every point reads its own before it writes the new one),
        // then the codes element by element with the element's code read
        // once, and the stores. Where every point writes a rotation and an
        // inverse (the computed ones, or zeros after a non-positive
        // eigenvalue) they go as whole blocks of rows, else point by point
        // for the points that do (not those of an element inactive by then:
        // set 2). Streamed, the rotations go through F's rows (no longer
        // read) in the order of the rotation array.
        if (!rowsOnly) pointsToRows<6>(stretchInv + 6 * base, s.w.nv, count);
        bool every = true;
        for (unsigned el = 0; el < count / Q; ++el) {
          const std::uint64_t e = base / Q + el;
          bool dead = inactive(erosion, rigid, e);
          for (unsigned p = 0; p < Q; ++p) {
            const unsigned pt = el * Q + p;
            if (dead) {
              s.bad[pt] = 2.0;
              every = false;
            } else if (s.bad[pt] != 0.0) {
              erosion[e] = 5;
              dead = true;
            }
          }
        }
        // A block whose points all stayed kept, every one with its rotation,
        // leaves its rotation and inverse rows in the block's storage for the
        // forces (read again by kernelStrainRowsHex); else the inverses that
        // waited are stored now, after the previous launch's rows where it
        // left them unstored.
        bool left = false;
        if (rowsSkipped != nullptr) {
          bool bad = false;
          for (unsigned pt = 0; pt < count; ++pt) bad |= s.bad[pt] != 0.0;
          left = s.allKept && every && !bad;
          rowsSkipped[idx.blockIdx.x] =
              left ? static_cast<std::uint8_t>(kHexRowsInverse | (leaveRotation ? kHexRowsRotation : 0)) : 0;
          if (!left) {
#if !defined(__CUDACC__)
            if (rowsPending != nullptr && rowsPending[idx.blockIdx.x] != 0 && !s.formed) formPending(idx);
#endif
            if (s.allKept && stream)
              for (unsigned v = 0; v < 9; ++v) gpu::streamRow(dxiDx + v * n + base, s.inv[v], count);
            else if (s.allKept)
              for (unsigned v = 0; v < 9; ++v)
                for (unsigned pt = 0; pt < count; ++pt) dxiDx[v * n + base + pt] = s.inv[v][pt];
          }
        }
        if (left && leaveRotation) {
          rowsToPoints<6>(s.w.ui, stretchInv + 6 * base, count);
        } else if (every) {
          for (unsigned pt = 0; pt < count; ++pt) {
            const bool zero = s.bad[pt] != 0.0;
            for (int k = 0; k < 9; ++k) s.w.r[k][pt] = zero ? 0.0 : s.w.r[k][pt];
            for (int k = 0; k < 6; ++k) s.w.ui[k][pt] = zero ? 0.0 : s.w.ui[k][pt];
          }
          if (stream) {
            double* const staged = &s.f[0][0];
            rowsToPoints<9>(s.w.r, staged, count);
            gpu::streamRow(rotation + 9 * base, staged, 9 * count);
          } else {
            rowsToPoints<9>(s.w.r, rotation + 9 * base, count);
          }
          if (!rowsOnly) rowsToPoints<6>(s.w.ui, stretchInv + 6 * base, count);
        } else {
          for (unsigned pt = 0; pt < count; ++pt) {
            const double mode = s.bad[pt];
            if (mode == 2.0) continue;
            double* R = rotation + 9 * (base + pt);
            for (int k = 0; k < 9; ++k) R[k] = mode == 0.0 ? s.w.r[k][pt] : 0.0;
            if (rowsOnly) continue;
            double* Ui = stretchInv + 6 * (base + pt);
            for (int k = 0; k < 6; ++k) Ui[k] = mode == 0.0 ? s.w.ui[k][pt] : 0.0;
          }
        }
      } else if (ph == 16) {
        // increment(), dilatation() and spread(): the previous stretches
        // into F's rows (no longer read), the increments of all points side
        // by side (the new stretch as the write stage left it: computed,
        // zero, or the previous one kept; the new inverse likewise), then
        // element by element the codes and the element's volumetric strain
        // (elements do not share codes: an element's code after its own
        // points is its code after all points), and the spread and the
        // stores side by side again.
        pointsToRows<6>(stretchOld + 6 * base, s.f, count);
        for (unsigned pt = 0; pt < count; ++pt) {
          const double mode = s.bad[pt];
          double un[6], uo[6], uin[6], uio[6], o[6];
          for (int k = 0; k < 6; ++k) {
            uo[k] = s.f[k][pt];
            uio[k] = s.w.nv[k][pt];
            un[k] = mode == 0.0 ? s.w.t[k][pt] : (mode == 1.0 ? 0.0 : uo[k]);
            uin[k] = mode == 0.0 ? s.w.ui[k][pt] : (mode == 1.0 ? 0.0 : uio[k]);
          }
          kernel_compute_deps::of(un, uo, uin, uio, o);
          bool big = false;
          for (int k = 0; k < 6; ++k) {
            big |= deps.tooLarge(o[k]);
            s.w.t[k][pt] = un[k];
            s.f[k][pt] = o[k];
          }
          s.f[6][pt] = big ? 1.0 : 0.0;
        }
        // Per point: the element's volumetric strain (m) and what the
        // point does with it (c): 2 takes it, 1 keeps its increment (an
        // inactive element's point before or at the one that set code 8),
        // 0 gets a zero increment.
        for (unsigned el = 0; el < count / Q; ++el) {
          const std::uint64_t e = base / Q + el, i0 = base + el * Q;
          // The points whose increments are kept: up to the first one
          // above one in magnitude (code 8), none in an inactive element.
          bool dead = inactive(erosion, rigid, e);
          unsigned kept = dead ? 0 : Q;
          for (unsigned p = 0; p < Q && !dead; ++p)
            if (s.f[6][el * Q + p] != 0.0) {
              erosion[e] = 8;
              dead = true;
              kept = p + 1;
            }
          double tr = 0.0;
          if (!dead) {
            // The volumes as the codes phase stored them (an element active
            // here stored all of its points').
            double a = 0.0, c = 0.0;
            for (unsigned k = 0; k < Q; ++k) {
              a += s.vol[el * Q + k];
              c += initialVolume[i0 + k];
            }
            tr = std::log(a / c);
          }
          for (unsigned p = 0; p < Q; ++p) {
            s.w.m[el * Q + p] = tr;
            s.w.c[el * Q + p] = !dead ? 2.0 : (p < kept ? 1.0 : 0.0);
          }
        }
        // spreadDilatation() side by side, the strains of the points of
        // inactive elements as they were and their increments kept or zero.
        pointsToRows<6>(strain + 6 * base, s.w.nv, count);
        for (unsigned pt = 0; pt < count; ++pt) {
          const bool spread = s.w.c[pt] == 2.0, keep = s.w.c[pt] != 0.0;
          double e[6], d[6];
          for (int k = 0; k < 6; ++k) {
            e[k] = s.w.nv[k][pt];
            d[k] = s.f[k][pt];
          }
          double trial[3];
          for (int k = 0; k < 3; ++k) trial[k] = e[k] + d[k];
          const double shift = (s.w.m[pt] - (trial[0] + trial[1] + trial[2])) / 3.0;
          for (int k = 0; k < 3; ++k) {
            const double now = trial[k] + shift;
            s.f[k][pt] = spread ? now - e[k] : (keep ? d[k] : 0.0);
            s.w.nv[k][pt] = spread ? now : e[k];
          }
          for (int k = 3; k < 6; ++k) {
            s.f[k][pt] = keep ? d[k] : 0.0;
            s.w.nv[k][pt] = spread ? e[k] + d[k] : e[k];
          }
        }
        rowsToPoints<6>(s.w.nv, strain + 6 * base, count);
        rowsToPoints<6>(s.w.t, deps.uo + 6 * base, count);
        // Streamed, the increments go through the inverse stretch's rows
        // (no longer read) in the order of the increment array.
        if (stream) {
          double* const staged = &s.w.ui[0][0];
          rowsToPoints<6>(s.f, staged, count);
          gpu::streamRow(deps.inc + 6 * base, staged, 6 * count);
        } else {
          rowsToPoints<6>(s.f, deps.inc + 6 * base, count);
        }
        if constexpr (Q == material::elastic::ElementPass::Q)
          if (updating) update(s, base, count);
      }
    } else {
      const unsigned p = idx.threadIdx.x, el = idx.threadIdx.y, pt = el * Q + p;
      if (ph == 0) {
        for (unsigned m = pt; m < 3 * Q * Q; m += Block) {
          const unsigned c = m % 3, q = m / 3 % Q, a = m / (3 * Q);
          s.g.dn[3 * a + c][q] = dn[m];
        }
        coordinates(s, pt, base, count);
      } else if (ph == 1) {
        jacobian(s, el, p);
      } else if (ph == 2) {
        element::defgrad::pointInverse(s.g, pt, w[pt]);
      } else if (ph >= 8 && ph <= 14) {
        polarPointStage(ph - 5, s.f, s.bad, s.w, pt);
      } else if (ph >= 5 && ph <= 7 && pt >= count) {
        for (int k = 3 * (ph - 5); k < 3 * (ph - 4); ++k) s.f[k][pt] = k % 4 == 0 ? 1.0 : 0.0;
      } else if (pt >= count) {
        return;
      } else if (ph == 3) {
        codes(s, pt, base);
      } else if (ph == 4) {
        if (s.g.keep[pt] != 0.0)
          for (unsigned v = 0; v < 9; ++v) dxiDx[v * n + base + pt] = s.g.inv[v][pt];
        s.g.active[pt] = inactive(erosion, rigid, base / Q + el) ? 0.0 : 1.0;
      } else if (ph <= 7) {
        for (unsigned k = 3 * static_cast<unsigned>(ph - 5); k < 3 * static_cast<unsigned>(ph - 4); ++k) {
          const double f = gradient(s, k, pt, base + pt);
          s.f[k][pt] = f;
          if (defGrad) defGrad[k * n + base + pt] = f;
        }
      } else if (ph == 15) {
        write(s, pt, base);
      } else if (ph == 16) {
        increment(s, pt, base);
      } else if (ph == 17) {
        if (p == 0) dilatation(s, el, base);
      } else {
        spread(s, pt, base);
      }
    }
  }
};

// Quadratic tetrahedra: each point's volumetric increment moves towards the
// element's volume-weighted mean by w = 0.98 m^0.05 (m the smallest volume
// ratio of the element's points); the strain then takes the increment.
template <unsigned Block, unsigned Q>
struct kernel_avg_pressure {
  const std::int32_t* erosion;
  const std::int32_t* rigid;
  const double* v0;
  const double* v;
  double* strain;
  double* inc;
  std::uint64_t n;
  static constexpr int phases = 2;
  struct Shared {
    double mean[Block];
    double weight[Block];
  };
  KORVANE_HD void phase(int ph, const gpu::Index& idx, Shared& s) const {
    const unsigned t = idx.threadIdx.x, p = t % Q, b = t - p;
    const std::uint64_t i = idx.globalX();
    if (i >= n || inactive(erosion, rigid, i / Q)) return;
    if (ph == 0) {
      if (p == 0) {
        double m = 0.0, sum = 0.0, vol = 0.0;
        for (unsigned k = 0; k < Q; ++k) {
          const double r = v[i + k] / v0[i + k];
          m = k == 0 || r < m ? r : m;
          const double* d = inc + 6 * (i + k);
          sum += v[i + k] * (d[0] + d[1] + d[2]);
          vol += v[i + k];
        }
        s.mean[b] = vol != 0.0 ? sum / vol : 0.0;
        s.weight[b] = m == 1.0 ? 0.98 : 0.98 * std::pow(m, 0.05);
      }
      return;
    }
    double* d = inc + 6 * i;
    double* e = strain + 6 * i;
    const double shift = s.weight[b] * (s.mean[b] - (d[0] + d[1] + d[2])) / 3.0;
    for (int k = 0; k < 3; ++k) d[k] += shift;
    for (int k = 0; k < 6; ++k) e[k] += d[k];
  }
};

}  // namespace element::strains

namespace element::strains {

void kernelPolarDecomposition(std::int32_t* erosion, const std::int32_t* rigid, const double* defGrad,
                              double* rotation, double* stretch, double* stretchInv, std::uint32_t ipPerElement,
                              std::uint64_t pointCount, gpu::rt::Stream stream, const double* stretchOld) {
  if (ipPerElement == 0) return;
  // Up to 128 points a block (64 on the host), whole elements (at most 64
  // points each): the stages' values of a point stay in the block's storage
  // (46 kB, 23 kB on the host).
  constexpr unsigned kBlock = gpu::kHostBackEnd ? 64 : 128;
  const unsigned block = kBlock / ipPerElement * ipPerElement;
  run(kernel_polar<kBlock>{erosion, rigid, defGrad, rotation, stretch, stretchInv, stretchOld, pointCount,
                           ipPerElement, {}, {}},
      pointCount, block, stream, "kernel_polar", __LINE__);
}

void kernelPolarStrains(std::int32_t* erosion, const std::int32_t* rigid, const double* defGrad, double* rotation,
                        double* stretchInvNew, double* stretchOld, double* stretchInvOld,
                        double* increment, std::uint32_t ipPerElement, std::uint64_t pointCount,
                        gpu::rt::Stream stream, int dilatationType, const double* initialVolume,
                        const double* volume, double* strain, double incrementLimit) {
  if (ipPerElement == 0) return;
  constexpr unsigned kBlock = gpu::kHostBackEnd ? 64 : 128;
  const unsigned block = kBlock / ipPerElement * ipPerElement;
  const kernel_compute_deps deps{erosion,   rigid,      nullptr,      stretchOld, stretchInvNew, stretchInvOld,
                                 increment, pointCount, ipPerElement, true,  incrementLimit};
  const auto launch = [&]<unsigned Q>() {
    run(kernel_polar<kBlock, true, Q>{erosion, rigid, defGrad, rotation, nullptr, stretchInvNew, stretchOld,
                                      pointCount, ipPerElement, deps,
                                      {erosion, rigid, initialVolume, volume, strain, increment, pointCount}},
        pointCount, block, stream, "kernel_polar", __LINE__);
  };
  if (dilatationType == 2 && ipPerElement == 8) launch.template operator()<8>();
  else if (dilatationType == 7 && ipPerElement == 6) launch.template operator()<6>();
  else if (dilatationType == 0) launch.template operator()<1>();
  else __checkMsg("kernel_polar", __FILE__, __LINE__);
}

namespace {
// Worker threads of the host back end's launches (1 on a device).
int hostWorkers() {
#if defined(KORVANE_CUDA)
  return 1;
#else
  return gpu::emu::workerThreads();
#endif
}
}  // namespace

bool strainsInOneLaunch(int elementType, std::uint32_t nodesPerElement, std::uint32_t ipPerElement) {
  return nodesPerElement == ipPerElement &&
         ((elementType == 2 && ipPerElement == 8) || (elementType == 7 && ipPerElement == 6));
}

bool kernelStrainsHex(std::int32_t* erosion, const std::int32_t* rigid, const double* dnDxiTable,
                      const std::int32_t* connectivity, const double* nodeCoord, double* dxiDx, double* volume,
                      const double* weights, const double* dxiDyInitial, double* defGrad, double* rotation,
                      double* stretchInv, double* stretchOld, double* increment, const double* initialVolume,
                      double* strain, std::uint32_t nodesPerElement, std::uint32_t ipPerElement,
                      std::uint64_t pointCount, int elementType, gpu::rt::Stream stream, bool threadPerPoint,
                      const material::elastic::HexUpdate* update, HexRows* rows, double incrementLimit) {
  if (rows != nullptr) rows->left = false;
  if (!strainsInOneLaunch(elementType, nodesPerElement, ipPerElement)) return false;
  const bool host = gpu::kHostBackEnd && !threadPerPoint;
  if (update != nullptr && (!host || ipPerElement != 8)) return false;
  const kernel_compute_deps deps{erosion,   rigid,      nullptr,      stretchOld, stretchInv, stretchInv,
                                 increment, pointCount, ipPerElement, true,  incrementLimit};
  // Whole elements, up to 64 points a block: the block's storage (24 kB)
  // stays in the first-level cache on the host.
  const auto launch = [&]<unsigned Q, bool Host>() {
    constexpr unsigned B = 64 / Q * Q;
    kernel_strain_hex<B, Q, Host> k{erosion, rigid,      dnDxiTable,     connectivity, nodeCoord, dxiDx,
                              volume,  dxiDyInitial, defGrad,      rotation,     stretchInv, stretchOld,
                              initialVolume, strain, deps, {}, pointCount, false, false};
    // Rows past the caches when they do not stay there anyway.
    const std::uint64_t streamed = pointCount * sizeof(double) * ((defGrad ? 34 : 25) + (update ? 6 : 0));
    k.stream = Host && streamed >= gpu::kStreamBytes;
    k.prefetch = k.stream && hostWorkers() > 1;
    if (update != nullptr) {
      k.updating = true;
      k.elastic = material::elastic::hexUpdatePass(*update);
      k.stressIn = update->stressIn;
      k.stressOut = update->stressOut;
      k.energyIn = update->energyOut ? update->energyIn : nullptr;
      k.energyOut = update->energyOut;
      k.slotForce = update->slotForce;
      if (k.slotForce)
        for (unsigned a = 0; a < 8; ++a)
          for (unsigned r = 0; r < 3; ++r)
            for (unsigned p = 0; p < 8; ++p) k.dnLanes[a][r][p] = dnDxiTable[(a * 8 + p) * 3 + r];
      if constexpr (Host && B == kHexRowBlock)
        if (rows != nullptr && k.slotForce != nullptr) {
          k.rowsSkipped = rows->skipped;
          k.rowsPending = rows->pending;
          k.leaveRotation = rows->rotation;
          k.pendingCoord = rows->pendingCoord;
          k.pendingCodes = rows->pendingCodes;
          rows->left = true;
        }
    }
    for (unsigned p = 0; p < B; ++p) k.w[p] = weights[p % Q];
    if (pointCount == 0) return;
    gpu::launch(k, gpu::Dim{static_cast<unsigned>((pointCount + B - 1) / B), 1}, decltype(k)::block(), stream);
    __checkMsg("kernel_strain_hex", __FILE__, __LINE__);
  };
  if (ipPerElement == 8) host ? launch.template operator()<8, gpu::kHostBackEnd>() : launch.template operator()<8, false>();
  else host ? launch.template operator()<6, gpu::kHostBackEnd>() : launch.template operator()<6, false>();
  return true;
}

std::uint64_t hexRowBlocks(std::uint64_t pointCount) { return (pointCount + kHexRowBlock - 1) / kHexRowBlock; }

int launchWorkers() { return hostWorkers(); }

void kernelStrainRowsHex(std::int32_t* erosion, const std::int32_t* rigid, const double* dnDxiTable,
                         const std::int32_t* connectivity, const double* nodeCoord, double* dxiDx,
                         const double* weights, const double* dxiDyInitial, double* rotation,
                         const std::uint8_t* skipped, std::uint64_t pointCount, gpu::rt::Stream stream) {
  if constexpr (gpu::kHostBackEnd) {
    constexpr unsigned B = kHexRowBlock;
    const kernel_compute_deps deps{erosion, rigid, nullptr, nullptr, nullptr, nullptr, nullptr, pointCount, 8, true};
    kernel_strain_hex<B, 8, true> k{erosion, rigid,        dnDxiTable, connectivity, nodeCoord, dxiDx,
                                    nullptr, dxiDyInitial, nullptr,    rotation,     nullptr,   nullptr,
                                    nullptr, nullptr,      deps,       {},           pointCount, false, false};
    k.stream = pointCount * sizeof(double) * 18 >= gpu::kStreamBytes;
    k.rowsOnly = true;
    k.rowsPending = skipped;
    for (unsigned p = 0; p < B; ++p) k.w[p] = weights[p % 8];
    if (pointCount == 0) return;
    gpu::launch(k, gpu::Dim{static_cast<unsigned>((pointCount + B - 1) / B), 1}, decltype(k)::block(), stream);
    __checkMsg("kernel_strain_hex", __FILE__, __LINE__);
  } else {
    (void)erosion, (void)rigid, (void)dnDxiTable, (void)connectivity, (void)nodeCoord, (void)dxiDx, (void)weights;
    (void)dxiDyInitial, (void)rotation, (void)skipped, (void)pointCount, (void)stream;
  }
}

void kernelStrains(std::int32_t* erosion, const std::int32_t* rigid, const double* stretchNew, double* stretchOld,
                   const double* stretchInvNew, double* stretchInvOld, double* increment, std::uint32_t ipPerElement,
                   std::int64_t /*maxGridSize*/, std::uint64_t pointCount, gpu::rt::Stream stream, bool advance,
                   double incrementLimit) {
  if (ipPerElement == 0) return;
  run(kernel_compute_deps{erosion, rigid, stretchNew, stretchOld, stretchInvNew, stretchInvOld, increment, pointCount,
                          ipPerElement, advance, incrementLimit},
      pointCount, 256, stream, "kernel_compute_deps", __LINE__);
}

void kernelAverageDilatation(const std::int32_t* erosion, const std::int32_t* rigid, const double* initialVolume,
                             const double* volume, double* strain, double* increment, std::uint64_t pointCount,
                             int elementType, gpu::rt::Stream stream) {
  if (elementType == 2)
    run(kernel_avg_dilatation<256, 8>{erosion, rigid, initialVolume, volume, strain, increment, pointCount},
        pointCount, 256, stream, "kernel_compute_average_dilatation", __LINE__);
  else if (elementType == 7)
    run(kernel_avg_dilatation<192, 6>{erosion, rigid, initialVolume, volume, strain, increment, pointCount},
        pointCount, 192, stream, "kernel_compute_average_dilatation", __LINE__);
  else
    __checkMsg("kernel_compute_average_dilatation", __FILE__, __LINE__);
}

void kernelAveragePressure(const std::int32_t* erosion, const std::int32_t* rigid, const double* initialVolume,
                           const double* volume, double* strain, double* increment, std::uint64_t pointCount,
                           int elementType, gpu::rt::Stream stream) {
  if (elementType == 3)
    run(kernel_avg_pressure<256, 4>{erosion, rigid, initialVolume, volume, strain, increment, pointCount}, pointCount,
        256, stream, "kernel_avg_pressure", __LINE__);
  else
    __checkMsg("kernel_avg_pressure", __FILE__, __LINE__);
}

}  // namespace element::strains
