#include "gpu/element_strains.h"

#include <cmath>

#include "gpu/gpu_error.h"
#include "gpu/kernel.h"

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

// Phases 0 to 2 read the Jacobian's rows, phase 3 inverts it (in the order of
// the block's points, so a point sees the code an earlier point of its
// element set), phases 4 to 6 write the inverse's rows.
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
  static constexpr int phases = 7;
  struct Shared {
    double J[9][Block];
    double inv[9][Block];
    unsigned char keep[Block];
  };
  KORVANE_HD void phase(int ph, const gpu::Index& idx, Shared& s) const {
    const unsigned t = idx.threadIdx.x;
    const std::uint64_t i = idx.globalX();
    if (i >= n) return;
    if (ph < 3) {
      loadRows<Block>(jacobian, n, i, t, ph, s.J);
      return;
    }
    if (ph > 3) {
      if (s.keep[t])
        for (int v = 3 * (ph - 4); v < 3 * (ph - 4) + 3; ++v) dxiDx[v * n + i] = s.inv[v][t];
      return;
    }
    const std::uint64_t e = i / q;
    s.keep[t] = 0;
    if (inactive(erosion, rigid, e)) return;
    double J[3][3];
    for (int c = 0; c < 3; ++c)
      for (int k = 0; k < 3; ++k) J[c][k] = s.J[3 * c + k][t];
    double co[3][3];
    const double det = cofactors(J, co);
    const double v = w[i % q] * det;
    s.keep[t] = 1;
    if (v > 0.0 || v != v) {
      const double inv = 1.0 / det;
      // (J^-1)[a][c] = co[c][a] / det; value 3a + c.
      for (int a = 0; a < 3; ++a)
        for (int c = 0; c < 3; ++c) s.inv[3 * a + c][t] = co[c][a] * inv;
    } else {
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
// multiple of 512).
template <unsigned C>
struct kernel_f_matrix {
  const std::int32_t* erosion;
  const std::int32_t* rigid;
  const double* a;
  const double* b;
  double* out;
  std::uint64_t n;
  unsigned q;
  static constexpr int phases = 9;
  struct Shared {
    char unused;
  };
  KORVANE_HD void phase(int k, const gpu::Index& idx, Shared&) const {
    const std::uint64_t i = idx.globalX();
    if (i >= n) return;
    if (inactive(erosion, rigid, i / q)) {
      out[k * n + i] = (k % 4 == 0) ? 1.0 : 0.0;
      return;
    }
    const unsigned r = static_cast<unsigned>(k) / 3, j = static_cast<unsigned>(k) % 3;
    double s = 0.0;
    for (unsigned c = 0; c < C; ++c) s += a[(3 * c + j) * n + i] * b[(C * r + c) * n + i];
    out[k * n + i] = s;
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
  run(kernel_dx_dxi<3>{rigid, jacobian, dnDxiTable, connectivity, nodeCoord, numElements * ipPerElement,
                       ipPerElement, nodesPerElement},
      numElements * ipPerElement, jacobianBlock(elementType), stream, "kernel_compute_dx_dxi", __LINE__);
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
    run(kernel_f_matrix<3>{erosion, rigid, jacobian, dxiDyInitial, first, pointCount, ipPerElement}, pointCount, 256,
        stream, "kernel_f_matrix", __LINE__);
  else
    run(kernel_f_matrix<4>{erosion, rigid, jacobian, dxiDyInitial, first, pointCount, ipPerElement}, pointCount, 256,
        stream, "kernel_f_matrix", __LINE__);
  if (multiplyInitial)
    run(kernel_f_matrix<3>{erosion, rigid, relative, defGradInitial, defGrad, pointCount, ipPerElement}, pointCount,
        256, stream, "kernel_f_matrix", __LINE__);
}

}  // namespace element::defgrad

namespace element::strains {

namespace {

// Eigenvector of the symmetric M = A - lambda I from the allowed 2 x 2
// minors (mask bit k allows minor k); returns the chosen minor or -1.
KORVANE_HD int eigenvector(const double A[3][3], double lambda, int mask, double v[3]) {
  const double m00 = A[0][0] - lambda, m11 = A[1][1] - lambda, m22 = A[2][2] - lambda;
  const double m01 = A[0][1], m12 = A[1][2], m02 = A[0][2];
  const double minor[3] = {m11 * m22 - m12 * m12, m00 * m22 - m02 * m02, m00 * m11 - m01 * m01};
  int pick = -1;
  double g = 0.0;
  for (int k = 0; k < 3; ++k)
    if ((mask >> k & 1) && (pick < 0 || std::fabs(minor[k]) > g)) {
      pick = k;
      g = std::fabs(minor[k]);
    }
  if (pick < 0 || g <= 1e-20) return -1;
  const double m = minor[pick];
  if (pick == 0) {
    v[0] = 1.0;
    v[1] = (m12 * m02 - m01 * m22) / m;
    v[2] = (m01 * m12 - m02 * m11) / m;
  } else if (pick == 1) {
    v[0] = (m12 * m02 - m01 * m22) / m;
    v[1] = 1.0;
    v[2] = (m01 * m02 - m12 * m00) / m;
  } else {
    v[0] = (m01 * m12 - m02 * m11) / m;
    v[1] = (m01 * m02 - m12 * m00) / m;
    v[2] = 1.0;
  }
  return pick;
}

KORVANE_HD void normalise(double v[3]) {
  const double r = 1.0 / std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  for (int k = 0; k < 3; ++k) v[k] *= r;
}

}  // namespace

// F = R U per point, in stages over the block's points: the invariants of
// A = F^T F - I, the eigenvalues from them (acos, cos, sin), the first vector
// and the plane problem's coefficients, its angle (atan2, cos, sin), then the
// outputs. A point's values between stages live in its slots of the block's
// storage, so each stage is a short loop over the points that the core runs
// several points of at once. A point whose element is inactive when its
// outputs are written (an earlier point of the element may have set the code
// in this launch) keeps its previous stretch, as when each point runs alone.
template <unsigned Block>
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
  static constexpr int phases = 8;
  struct Shared {
    double F[9][Block];  // defGrad's rows, read three at a time
    double a[6][Block];  // A: 00, 11, 22, 01, 12, 02
    double r[Block];     // cosine of three times the first angle
    double s[Block];
    double qm[Block];
    double l[3][Block];
    double d0[3][Block];
    double e1[3][Block];
    double e2[3][Block];
    double mean[Block];
    double radius[Block];
    double half[Block];
    double b12[Block];
    double c[Block];
    double sn[Block];
    unsigned char state[Block];  // 0 skip, 1 all equal, 2 spread, 3 distinct
  };
  KORVANE_HD static void loadF(const Shared& s, unsigned t, double F[3][3]) {
    for (int a = 0; a < 3; ++a)
      for (int j = 0; j < 3; ++j) F[j][a] = s.F[3 * a + j][t];
  }
  KORVANE_HD static void fullA(const Shared& s, unsigned t, double A[3][3]) {
    A[0][0] = s.a[0][t], A[1][1] = s.a[1][t], A[2][2] = s.a[2][t];
    A[0][1] = A[1][0] = s.a[3][t];
    A[1][2] = A[2][1] = s.a[4][t];
    A[0][2] = A[2][0] = s.a[5][t];
  }
  KORVANE_HD void phase(int stage, const gpu::Index& idx, Shared& s) const {
    const unsigned t = idx.threadIdx.x;
    const std::uint64_t i = idx.globalX();
    if (i >= n) return;
    if (stage < 3) {
      loadRows<Block>(defGrad, n, i, t, stage, s.F);
      return;
    }
    const int ph = stage - 3;
    const std::uint64_t e = i / q;
    if (ph == 0) {
      if (inactive(erosion, rigid, e)) {
        s.state[t] = 0;
        return;
      }
      double F[3][3];  // F[j][a] = dx_j/dX_a
      loadF(s, t, F);
      double A[3][3];
      for (int a = 0; a < 3; ++a)
        for (int b = 0; b < 3; ++b) A[a][b] = F[0][a] * F[0][b] + F[1][a] * F[1][b] + F[2][a] * F[2][b] - (a == b);
      s.a[0][t] = A[0][0], s.a[1][t] = A[1][1], s.a[2][t] = A[2][2];
      s.a[3][t] = A[0][1], s.a[4][t] = A[1][2], s.a[5][t] = A[0][2];
      const double tr = A[0][0] + A[1][1] + A[2][2], qm = tr / 3.0;
      const double tt = -((A[0][0] - A[1][1]) * (A[0][0] - A[1][1]) + (A[1][1] - A[2][2]) * (A[1][1] - A[2][2]) +
                          (A[2][2] - A[0][0]) * (A[2][2] - A[0][0]) +
                          6.0 * (A[0][1] * A[0][1] + A[1][2] * A[1][2] + A[2][0] * A[2][0])) /
                        18.0;
      s.qm[t] = qm;
      s.state[t] = 1;
      if (tt < 0.0) {
        const double sq = std::sqrt(-tt);
        const double det = A[0][0] * (A[1][1] * A[2][2] - A[1][2] * A[2][1]) -
                           A[0][1] * (A[1][0] * A[2][2] - A[1][2] * A[2][0]) +
                           A[0][2] * (A[1][0] * A[2][1] - A[1][1] * A[2][0]);
        const double i2 = A[0][0] * A[1][1] + A[1][1] * A[2][2] + A[2][2] * A[0][0] - A[0][1] * A[0][1] -
                          A[1][2] * A[1][2] - A[2][0] * A[2][0];
        double r = (det / 2.0 - i2 * tr / 6.0 + tr * tr * tr / 27.0) / (sq * -tt);
        r = r < -1.0 ? -1.0 : (r > 1.0 ? 1.0 : r);
        s.r[t] = r;
        s.s[t] = sq;
        s.state[t] = 2;
      }
      return;
    }
    const int state = s.state[t];
    if (ph == 1) {
      const double qm = s.qm[t];
      double l[3] = {qm, qm, qm};
      if (state == 2) {
        const double sq = s.s[t];
        const double phi = std::acos(s.r[t]) / 3.0, c = std::cos(phi), sn = std::sin(phi), r3 = std::sqrt(3.0);
        l[0] = qm + 2.0 * sq * c;
        l[1] = qm - sq * c - r3 * sq * sn;
        l[2] = qm - sq * c + r3 * sq * sn;
      }
      for (int k = 0; k < 3; ++k) s.l[k][t] = l[k];
      if (state != 0 && !(l[0] == l[1] && l[1] == l[2])) s.state[t] = 3;
      return;
    }
    if (ph == 2) {
      if (state != 3) return;
      double A[3][3];
      fullA(s, t, A);
      const double l[3] = {s.l[0][t], s.l[1][t], s.l[2][t]};
      const double tr = A[0][0] + A[1][1] + A[2][2];
      // The first vector belongs to the eigenvalue farthest from the other
      // two, sharpened by Newton steps on the characteristic polynomial: with
      // a double eigenvalue (uniaxial stretch) the minors of the pair vanish,
      // and near one the closed form loses half the digits.
      double gap[3];
      for (int k = 0; k < 3; ++k) {
        const double a = std::fabs(l[k] - l[(k + 1) % 3]), b = std::fabs(l[k] - l[(k + 2) % 3]);
        gap[k] = a < b ? a : b;
      }
      const int simple = gap[0] >= gap[1] && gap[0] >= gap[2] ? 0 : (gap[1] >= gap[2] ? 1 : 2);
      double l1 = l[simple];
      const double i2 = A[0][0] * A[1][1] + A[1][1] * A[2][2] + A[2][2] * A[0][0] - A[0][1] * A[0][1] -
                        A[1][2] * A[1][2] - A[2][0] * A[2][0];
      const double i3 = A[0][0] * (A[1][1] * A[2][2] - A[1][2] * A[2][1]) -
                        A[0][1] * (A[1][0] * A[2][2] - A[1][2] * A[2][0]) +
                        A[0][2] * (A[1][0] * A[2][1] - A[1][1] * A[2][0]);
      for (int it = 0; it < 2; ++it) {
        const double p = ((tr - l1) * l1 - i2) * l1 + i3, dp = (2.0 * tr - 3.0 * l1) * l1 - i2;
        if (dp != 0.0) l1 -= p / dp;
      }
      double d0[3];
      if (eigenvector(A, l1, 7, d0) < 0) d0[0] = 1.0, d0[1] = 0.0, d0[2] = 0.0;
      normalise(d0);
      // The other two from the symmetric 2 x 2 problem in the plane normal to
      // the first vector.
      double e1[3], e2[3];
      const double ax = std::fabs(d0[0]), ay = std::fabs(d0[1]), az = std::fabs(d0[2]);
      if (ax >= ay && ax >= az) e1[0] = -d0[1], e1[1] = d0[0], e1[2] = 0.0;
      else e1[0] = 0.0, e1[1] = d0[2], e1[2] = -d0[1];
      normalise(e1);
      e2[0] = d0[1] * e1[2] - d0[2] * e1[1];
      e2[1] = d0[2] * e1[0] - d0[0] * e1[2];
      e2[2] = d0[0] * e1[1] - d0[1] * e1[0];
      auto form = [&A](const double* u, const double* v) {
        double sum = 0.0;
        for (int r = 0; r < 3; ++r) sum += u[r] * (A[r][0] * v[0] + A[r][1] * v[1] + A[r][2] * v[2]);
        return sum;
      };
      const double b11 = form(e1, e1), b22 = form(e2, e2), b12 = form(e1, e2);
      const double mean = 0.5 * (b11 + b22), half = 0.5 * (b11 - b22);
      for (int k = 0; k < 3; ++k) {
        s.d0[k][t] = d0[k];
        s.e1[k][t] = e1[k];
        s.e2[k][t] = e2[k];
      }
      s.l[0][t] = l1;
      s.mean[t] = mean;
      s.radius[t] = std::sqrt(half * half + b12 * b12);
      s.half[t] = half;
      s.b12[t] = b12;
      return;
    }
    if (ph == 3) {
      if (state != 3) return;
      const double angle = 0.5 * std::atan2(s.b12[t], s.half[t]);
      s.c[t] = std::cos(angle);
      s.sn[t] = std::sin(angle);
      return;
    }
    if (inactive(erosion, rigid, e)) {
      if (stretchOld)
        for (int c = 0; c < 6; ++c) stretch[6 * i + c] = stretchOld[6 * i + c];
      return;
    }
    double d[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    double l[3] = {s.l[0][t], s.l[1][t], s.l[2][t]};
    if (state == 3) {
      const double c = s.c[t], sn = s.sn[t];
      for (int k = 0; k < 3; ++k) {
        const double e1 = s.e1[k][t], e2 = s.e2[k][t];
        d[0][k] = s.d0[k][t];
        d[1][k] = c * e1 + sn * e2;
        d[2][k] = c * e2 - sn * e1;
      }
      l[1] = s.mean[t] + s.radius[t];
      l[2] = s.mean[t] - s.radius[t];
    }
    double* R = rotation + 9 * i;
    double* U = stretch + 6 * i;
    double* Ui = stretchInv + 6 * i;
    if (l[0] + 1.0 <= 0.0 || l[1] + 1.0 <= 0.0 || l[2] + 1.0 <= 0.0) {
      for (int k = 0; k < 9; ++k) R[k] = 0.0;
      for (int k = 0; k < 6; ++k) U[k] = Ui[k] = 0.0;
      erosion[e] = 5;
      return;
    }
    double F[3][3];
    loadF(s, t, F);
    double u[6] = {}, ui[6] = {}, r9[9] = {};
    constexpr int ia[6] = {0, 1, 2, 0, 1, 2}, ib[6] = {0, 1, 2, 1, 2, 0};
    for (int k = 0; k < 3; ++k) {
      const double rk = 1.0 / std::sqrt(l[k] + 1.0), sk = 1.0 / rk;
      for (int c = 0; c < 6; ++c) {
        u[c] += sk * d[k][ia[c]] * d[k][ib[c]];
        ui[c] += rk * d[k][ia[c]] * d[k][ib[c]];
      }
      double fd[3];
      for (int j = 0; j < 3; ++j) fd[j] = F[j][0] * d[k][0] + F[j][1] * d[k][1] + F[j][2] * d[k][2];
      for (int a = 0; a < 3; ++a)
        for (int j = 0; j < 3; ++j) r9[3 * a + j] += rk * fd[j] * d[k][a];
    }
    for (int k = 0; k < 9; ++k) R[k] = r9[k];
    for (int c = 0; c < 6; ++c) {
      U[c] = u[c];
      Ui[c] = ui[c];
    }
  }
};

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
  KORVANE_HD void operator()(const gpu::Index& idx) const {
    const std::uint64_t i = idx.globalX();
    if (i >= n) return;
    const std::uint64_t e = i / q;
    if (inactive(erosion, rigid, e)) {
      if (advance) {
        for (int k = 0; k < 6; ++k) inc[6 * i + k] = 0.0;
        store(i);
      }
      return;
    }
    auto full = [](const double* s, double m[3][3]) {
      m[0][0] = s[0], m[1][1] = s[1], m[2][2] = s[2];
      m[0][1] = m[1][0] = s[3];
      m[1][2] = m[2][1] = s[4];
      m[2][0] = m[0][2] = s[5];
    };
    double a[3][3], b[3][3], c[3][3], d[3][3];
    full(un + 6 * i, a);
    full(uo + 6 * i, b);
    full(uin + 6 * i, c);
    full(uio + 6 * i, d);
    double p[3][3];
    for (int r = 0; r < 3; ++r)
      for (int s = 0; s < 3; ++s) {
        double v = 0.0;
        for (int k = 0; k < 3; ++k) v += (a[r][k] - b[r][k]) * 0.5 * (c[k][s] + d[k][s]);
        p[r][s] = v;
      }
    double* o = inc + 6 * i;
    o[0] = p[0][0];
    o[1] = p[1][1];
    o[2] = p[2][2];
    o[3] = p[0][1] + p[1][0];
    o[4] = p[1][2] + p[2][1];
    o[5] = p[2][0] + p[0][2];
    for (int k = 0; k < 6; ++k)
      if (std::fabs(o[k]) > 1.0) erosion[e] = 8;
    if (advance) store(i);
  }
  // The new stretch and inverse become the previous ones of the next step.
  KORVANE_HD void store(std::uint64_t i) const {
    for (int k = 0; k < 6; ++k) {
      uo[6 * i + k] = un[6 * i + k];
      uio[6 * i + k] = uin[6 * i + k];
    }
  }
};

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
    double* e = strain + 6 * i;
    double* d = inc + 6 * i;
    double trial[3];
    for (int k = 0; k < 3; ++k) trial[k] = e[k] + d[k];
    const double shift = (s.tr[b] - (trial[0] + trial[1] + trial[2])) / 3.0;
    for (int k = 0; k < 3; ++k) {
      const double now = trial[k] + shift;
      d[k] = now - e[k];
      e[k] = now;
    }
    for (int k = 3; k < 6; ++k) e[k] += d[k];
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
  // 128 points a block: the stages' values of a point stay in the block's
  // storage (about 37 kB).
  run(kernel_polar<128>{erosion, rigid, defGrad, rotation, stretch, stretchInv, stretchOld, pointCount, ipPerElement},
      pointCount, 128, stream, "kernel_polar", __LINE__);
}

void kernelStrains(std::int32_t* erosion, const std::int32_t* rigid, const double* stretchNew, double* stretchOld,
                   const double* stretchInvNew, double* stretchInvOld, double* increment, std::uint32_t ipPerElement,
                   std::int64_t /*maxGridSize*/, std::uint64_t pointCount, gpu::rt::Stream stream, bool advance) {
  if (ipPerElement == 0) return;
  run(kernel_compute_deps{erosion, rigid, stretchNew, stretchOld, stretchInvNew, stretchInvOld, increment, pointCount,
                          ipPerElement, advance},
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
