#include "solver/elements/hexl.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "solver/elements/solid_kernels.h"
#include "solver/step/compute.h"
#include "solver/store/database.h"
#include "solver/store/database_functions.h"
#include "solver/store/database_ip.h"
#include "solver/materials/mat_main.h"
#include "solver/store/globals.h"
#include "solver/util/math.h"
#include "solver/util/lane_transpose.h"
#include "solver/util/math_inline.h"

namespace {

constexpr double corner[8][3] = {{-1, -1, -1}, {1, -1, -1}, {1, 1, -1}, {-1, 1, -1},
                                 {-1, -1, 1},  {1, -1, 1},  {1, 1, 1},  {-1, 1, 1}};

struct DnTable {
  // dn[(p * 8 + n) * 3 + d]: derivative d of node n at point p.
  std::array<double, 3 * 8 * 8> dn{};
  constexpr DnTable() {
    for (int p = 0; p < 8; ++p) {
      const double x = hexl_gauss * corner[p][0], y = hexl_gauss * corner[p][1], z = hexl_gauss * corner[p][2];
      for (int n = 0; n < 8; ++n) {
        const double a = corner[n][0], b = corner[n][1], c = corner[n][2];
        dn[(p * 8 + n) * 3 + 0] = a * (1 + b * y) * (1 + c * z) / 8;
        dn[(p * 8 + n) * 3 + 1] = b * (1 + a * x) * (1 + c * z) / 8;
        dn[(p * 8 + n) * 3 + 2] = c * (1 + a * x) * (1 + b * y) / 8;
      }
    }
  }
};
constexpr DnTable table;

inline int32_t type_of(int32_t e, const int32_t* pid, const int32_t* part_matid, const int32_t* mat_type) {
  if (part_matid == nullptr || mat_type == nullptr) return 0;
  const int32_t p = pid[e];
  if (p < 1 || p > iglobal(w::part_count)) return 0;
  const int32_t m = part_matid[p - 1];
  return m >= 1 && m <= iglobal(w::material_count) ? mat_type[m - 1] : 0;
}

// J(r, c) = sum_n x_n,r dN_n/dxi_c at point p (column by column).
inline void jacobian(const double (&x)[8][3], int p, double* j) {
  for (int k = 0; k < 9; ++k) j[k] = 0.0;
  const double* d = &table.dn[p * 24];
  for (int n = 0; n < 8; ++n)
    for (int c = 0; c < 3; ++c)
      for (int r = 0; r < 3; ++r) j[r + 3 * c] += x[n][r] * d[n * 3 + c];
}

// The Jacobians of all eight points from the element's nodal combinations:
// with dN_n/dxi = a_n (1 + b_n eta)(1 + c_n zeta) / 8 (and alike), column 0 at
// (xi, eta, zeta) is A + eta AB + zeta AC + eta zeta ABC, where A = sum a_n x_n / 8,
// AB = sum a_n b_n x_n / 8, ...; columns 1 and 2 likewise.
// The seven combinations side by side in eight lanes, k[r][c] for
// coordinate r and combination c (A, B, C, AB, BC, AC, ABC, unused); each
// sums its node terms in node order.
enum Combination { kA, kB, kC, kAB, kBC, kAC, kABC };
struct Combinations {
  double k[3][8];
};

// Node weights of the combinations by lane: the corner signs over 8.
struct CombinationWeights {
  double w[8][8];
  constexpr CombinationWeights() : w{} {
    for (int n = 0; n < 8; ++n) {
      const double a = corner[n][0], b = corner[n][1], c = corner[n][2];
      const double lanes[8] = {a, b, c, a * b, b * c, a * c, a * b * c, 0.0};
      for (int l = 0; l < 8; ++l) w[n][l] = lanes[l] * 0.125;
    }
  }
};
constexpr CombinationWeights combination_weights;

[[gnu::always_inline]] inline void combinations(const double (&x)[8][3], Combinations& m) {
  using v4 = double __attribute__((vector_size(32)));
  v4 k[3][2] = {};
  for (int n = 0; n < 8; ++n)
    for (int h = 0; h < 2; ++h) {
      v4 w;
      __builtin_memcpy(&w, &combination_weights.w[n][4 * h], sizeof w);
      for (int r = 0; r < 3; ++r) k[r][h] += w * x[n][r];
    }
  __builtin_memcpy(m.k, k, sizeof m.k);
}

inline void mat_mul(const double* a, const double* b, double* c) {
  for (int i = 0; i < 3; ++i)
    for (int k = 0; k < 3; ++k) c[i + 3 * k] = a[i] * b[3 * k] + a[i + 3] * b[1 + 3 * k] + a[i + 6] * b[2 + 3 * k];
}

inline void gather(const int32_t* nodes, const double* coord, double (&x)[8][3]) {
  for (int n = 0; n < 8; ++n) {
    const double* c = coord + 3 * (int64_t{nodes[n]} - 1);
    x[n][0] = c[0];
    x[n][1] = c[1];
    x[n][2] = c[2];
  }
}

constexpr double identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};

}  // namespace

const double* hexl_dn() { return table.dn.data(); }


void hexl_dn_dxi() {}

void hexl_sf(const double* xi, double* n) {
  for (int k = 0; k < 8; ++k)
    n[k] = (1 + corner[k][0] * xi[0]) * (1 + corner[k][1] * xi[1]) * (1 + corner[k][2] * xi[2]) / 8;
}

namespace {

// Natural coordinates of the eight points.
struct PointCoordinates {
  double x[8], y[8], z[8];
  constexpr PointCoordinates() : x{}, y{}, z{} {
    for (int p = 0; p < 8; ++p) {
      x[p] = hexl_gauss * corner[p][0];
      y[p] = hexl_gauss * corner[p][1];
      z[p] = hexl_gauss * corner[p][2];
    }
  }
};
constexpr PointCoordinates points;

// Jacobians, their inverses and determinants and the gradients J dxi/dy of
// the eight points of one element, lane by lane.
struct JacobianLanes {
  double dy[9][8];
  double jinv[9][8], det[8], f[9][8];
};

// The Jacobian j of point l from the element's combinations, its inverse
// and determinant.
[[gnu::always_inline]] inline void point_jacobian(const Combinations& m, int l, double (&j)[9], double (&jinv)[9],
                                                  double& det) {
  const double x = points.x[l], y = points.y[l], z = points.z[l];
  for (int r = 0; r < 3; ++r) {
    const double* k = m.k[r];
    j[r] = k[kA] + y * k[kAB] + z * k[kAC] + y * z * k[kABC];
    j[r + 3] = k[kB] + x * k[kAB] + z * k[kBC] + x * z * k[kABC];
    j[r + 6] = k[kC] + x * k[kAC] + y * k[kBC] + x * y * k[kABC];
  }
  det = 0.0;
  mathk::inv_3x3_lanes(j, jinv, det);
}

// The element's node coordinates xn come in; the combinations are formed here.
__attribute__((target_clones("avx2", "default"))) void hexl_jacobian_points(const double (&xn)[8][3],
                                                                            const double* dxi_dy, JacobianLanes& b) {
  Combinations m;
  combinations(xn, m);
  soa::load_lanes8(dxi_dy, b.dy);
  for (int l = 0; l < 8; ++l) {
    double j[9], jinv[9], det = 0.0;
    point_jacobian(m, l, j, jinv, det);
    for (int k = 0; k < 9; ++k) b.jinv[k][l] = jinv[k];
    b.det[l] = det;
    for (int i = 0; i < 3; ++i)
      for (int k = 0; k < 3; ++k)
        b.f[i + 3 * k][l] = j[i] * b.dy[3 * k][l] + j[i + 3] * b.dy[1 + 3 * k][l] + j[i + 6] * b.dy[2 + 3 * k][l];
  }
}

// dxi_dx (when the family keeps it), volumes and gradients of an element
// whose points are all upright.
__attribute__((target_clones("avx2", "default"))) void hexl_store_points(const JacobianLanes& b, double* dxi_dx,
                                                                         double* volume, double* fmat) {
  if (dxi_dx != nullptr) soa::store_lanes8(b.jinv, dxi_dx);
  for (int p = 0; p < 8; ++p) volume[p] = b.det[p];
  soa::store_lanes8(b.f, fmat);
}

}  // namespace

namespace {

// Jacobian part of element e: volumes, dxi_dx and the stored gradient of its
// points.
// fe: the element's 72 gradient values (its eight points').
inline void hexl_jacobian_element(int32_t e, int32_t type, const int32_t* node, const double* node_coord,
                                  double* dxi_dx, const double* dxi_dy, double* volume, const double* inivol,
                                  double* fe, const int32_t* inifmat_flg, const double* ini_fmat, JacobianLanes& b) {
  double x[8][3];
  gather(node + 8 * int64_t{e}, node_coord, x);
  hexl_jacobian_points(x, dxi_dy + 72 * int64_t{e}, b);
  if (inifmat_flg[e] != 1 && std::all_of(b.det, b.det + 8, [](double d) { return d > 0.0; })) {
    hexl_store_points(b, dxi_dx, volume + 8 * int64_t{e}, fe);
    return;
  }
  for (int p = 0; p < 8; ++p) {
    const int64_t q = 8 * int64_t{e} + p;
    const double det = b.det[p];
    double f[9];
    double* dx = dxi_dx != nullptr ? dxi_dx + 9 * p : nullptr;
    double* fm = fe + 9 * p;
    if (det > 0.0) {
      volume[q] = det;
      if (dx != nullptr)
        for (int k = 0; k < 9; ++k) dx[k] = b.jinv[k][p];
      for (int k = 0; k < 9; ++k) f[k] = b.f[k][p];
    } else if (type != 39) {
      erode_element(e + 1, 2, 5);
      volume[q] = 1e-12 * inivol[q];
      if (dx != nullptr)
        for (int k = 0; k < 9; ++k) dx[k] = 0.0;
      for (int k = 0; k < 9; ++k) f[k] = identity[k];
    } else {
      // Powder burn: an inverted point keeps its present (total) gradient.
      volume[q] = det;
      continue;
    }
    if (inifmat_flg[e] == 1) mat_mul(f, ini_fmat + 9 * q, fm);
    else
      for (int k = 0; k < 9; ++k) fm[k] = f[k];
  }
}

}  // namespace

void hexl_dxidx(const int32_t* node, const double* node_coord, double* dxi_dx, const double* dxi_dy, double* volume,
                const double* inivol, double* fmat, int32_t* fail, const int32_t* inifmat_flg, const double* ini_fmat,
                const int32_t* pid, const int32_t* part_matid, const int32_t* mat_type) {
  const int32_t count = iglobal(w::hexl_count);
  const bool at_start = rglobal(w::time) == rglobal(w::start_time);
  JacobianLanes b;
  // Without gradients in the store (the set-up's reference pass of a run
  // that holds none) each element's go to a scratch that nothing reads.
  double unheld[72];
  for (int32_t e = 0; e < count; ++e) {
    if (fail[e] == 1) continue;
    const int32_t type = type_of(e, pid, part_matid, mat_type);
    if (type == 4 && !at_start) continue;
    hexl_jacobian_element(e, type, node, node_coord, dxi_dx != nullptr ? dxi_dx + 72 * int64_t{e} : nullptr, dxi_dy,
                          volume, inivol, fmat != nullptr ? fmat + 72 * int64_t{e} : unheld, inifmat_flg, ini_fmat,
                          b);
  }
}

void hexl_batch_jacobians(int32_t e0, int32_t e1, const int32_t* node, const double* node_coord, double* dxi_dx,
                          const double* dxi_dy, double* volume, const double* inivol, double* fmat, const int32_t* fail,
                          const int32_t* inifmat_flg, const double* ini_fmat, const int32_t* pid,
                          const int32_t* part_matid, const int32_t* mat_type) {
  const bool at_start = rglobal(w::time) == rglobal(w::start_time);
  JacobianLanes b;
  for (int32_t e = e0; e < e1; ++e) {
    if (fail[e] == 1) continue;
    const int32_t type = type_of(e, pid, part_matid, mat_type);
    if (type == 4 && !at_start) continue;
    hexl_jacobian_element(e, type, node, node_coord, dxi_dx + 72 * int64_t{e - e0}, dxi_dy, volume, inivol,
                          hexl_batch_gradient(fmat, e0, e), inifmat_flg, ini_fmat, b);
  }
}

void hexl_reference_gradients(int32_t count, const int32_t* node, const double* ini_coord, double* fmat) {
  static constexpr double unset[72] = {};
  JacobianLanes b;
  for (int32_t e = 0; e < count; ++e) {
    double x[8][3];
    gather(node + 8 * int64_t{e}, ini_coord, x);
    hexl_jacobian_points(x, unset, b);
    soa::store_lanes8(b.f, fmat + 72 * int64_t{e});
  }
}

double* hexl_batch_gradient(double* fmat, int32_t e0, int32_t e) {
  if (fmat != nullptr) return fmat + 72 * int64_t{e};
  // One batch's gradients, 72 values an element from e0: made once.
  static std::vector<double> batch(72 * static_cast<size_t>(kHexlBatch));
  return batch.data() + 72 * int64_t{e - e0};
}

namespace {

// Total strain of element e's points with the element's volumetric
// correction, and the increment that reaches it.
inline void hexl_strain_element(int32_t e, double* strain, double* deps, const double* volume, const double* inivol) {
  double old_normal[8][3];
  double v = 0.0, v0 = 0.0;
  for (int p = 0; p < 8; ++p) {
    const int64_t q = 8 * int64_t{e} + p;
    double* eps = strain + 6 * q;
    const double* de = deps + 6 * q;
    for (int i = 0; i < 3; ++i) old_normal[p][i] = eps[i];
    for (int i = 0; i < 6; ++i) eps[i] += de[i];
    v += volume[q];
    v0 += inivol[q];
  }
  const double dv = std::log(v / v0);
  for (int p = 0; p < 8; ++p) {
    const int64_t q = 8 * int64_t{e} + p;
    double* eps = strain + 6 * q;
    double* de = deps + 6 * q;
    const double c = (dv - (eps[0] + eps[1] + eps[2])) / 3.0;
    for (int i = 0; i < 3; ++i) {
      eps[i] += c;
      de[i] = eps[i] - old_normal[p][i];
    }
  }
}

}  // namespace

void hexl_compute_strain(const double* fmat, double* rmat, double* umat, double* uinv, double* strain, double* deps,
                         const double* volume, const double* inivol, int32_t* invflg, const int32_t* fail,
                         const int32_t* pid, const int32_t* part_matid, const int32_t* mat_type) {
  const int32_t count = iglobal(w::hexl_count);
  if (count <= 0) return;
  if (fmat == nullptr) db_fatal("Error: deformation gradients of the linear hexahedra not held");
  for (int32_t e = 0; e < count; ++e) invflg[e] = 0;
  const bool cpu = !element_work_on_gpu();
  if (!cpu && iglobal(w::gpu_materials) == 1) return;
  for (int32_t e = 0; e < count; ++e) {
    if (fail[e] == 1 || type_of(e, pid, part_matid, mat_type) == 4) continue;
    if (cpu) solid::polar_strain_eight(8 * int64_t{e}, fmat, rmat, umat, uinv, strain, deps, volume, inivol);
    else
      hexl_strain_element(e, strain, deps, volume, inivol);
  }
}

namespace {

// Weights of A(i, c) in the point sums: 1, the two other point coordinates
// and their product, by point and column.
struct SumWeights {
  double w[8][3][4];
  constexpr SumWeights() : w{} {
    for (int p = 0; p < 8; ++p) {
      const double px = hexl_gauss * corner[p][0], py = hexl_gauss * corner[p][1], pz = hexl_gauss * corner[p][2];
      const double rows[3][4] = {{1.0, py, pz, py * pz}, {1.0, px, pz, px * pz}, {1.0, px, py, px * py}};
      for (int c = 0; c < 3; ++c)
        for (int k = 0; k < 4; ++k) w[p][c][k] = rows[c][k];
    }
  }
};
constexpr SumWeights sum_weights;

// Corner signs by node, for the nodal forces of all nodes side by side.
struct CornerLanes {
  double a[8], b[8], c[8], bc[8], ac[8], ab[8];
  constexpr CornerLanes() : a{}, b{}, c{}, bc{}, ac{}, ab{} {
    for (int n = 0; n < 8; ++n) {
      a[n] = corner[n][0];
      b[n] = corner[n][1];
      c[n] = corner[n][2];
      bc[n] = corner[n][1] * corner[n][2];
      ac[n] = corner[n][0] * corner[n][2];
      ab[n] = corner[n][0] * corner[n][1];
    }
  }
};
constexpr CornerLanes corner_lanes;

// Nodal forces f[i][n] of one element from its points' rotated stresses:
// A(i, c) = V sum_m sigma_im dxi_c/dx_m lane by lane, with sigma shifted to
// the element's mean pressure; the point sums of A(i, c) weighted by 1, the
// two other point coordinates and their product; the forces from the
// derivative factors a_n (1 + b_n eta)(1 + c_n zeta) / 8 (and alike).
[[gnu::always_inline]] inline void force_points(const double* stress, const double* rmat, const double (&jinv)[9][8],
                                                const double* volume, double (&f)[3][8]) {
  double t[6][8], q[9][8], a[9][8], mean[8], shift[8];
  soa::load_lanes8(stress, t);
  soa::load_lanes8(rmat, q);
  double vsum = 0.0, smean = 0.0;
  for (int p = 0; p < 8; ++p) {
    mean[p] = (t[0][p] + t[1][p] + t[2][p]) / 3.0;
    smean += mean[p] * volume[p];
    vsum += volume[p];
  }
  smean = vsum != 0.0 ? smean / vsum : 0.0;
  for (int p = 0; p < 8; ++p) shift[p] = smean - mean[p];
  for (int l = 0; l < 8; ++l) {
    // R T R^T as mathk::transform_tensor forms it.
    const double tt[3][3] = {{t[0][l], t[3][l], t[5][l]}, {t[3][l], t[1][l], t[4][l]}, {t[5][l], t[4][l], t[2][l]}};
    double rq[3][3];
    for (int r = 0; r < 3; ++r)
      for (int i = 0; i < 3; ++i) rq[r][i] = q[3 * i + r][l];
    double w[3][3];
    for (int i = 0; i < 3; ++i)
      for (int c = 0; c < 3; ++c) w[i][c] = tt[i][0] * rq[c][0] + tt[i][1] * rq[c][1] + tt[i][2] * rq[c][2];
    const auto r = [&](int x, int c) { return rq[x][0] * w[0][c] + rq[x][1] * w[1][c] + rq[x][2] * w[2][c]; };
    double g[6];
    g[0] = r(0, 0);
    g[1] = r(1, 1);
    g[2] = (t[0][l] + t[1][l] + t[2][l]) - g[0] - g[1];
    g[3] = r(0, 1);
    g[4] = r(1, 2);
    g[5] = r(2, 0);
    g[0] += shift[l];
    g[1] += shift[l];
    g[2] += shift[l];
    const double sig[3][3] = {{g[0], g[3], g[5]}, {g[3], g[1], g[4]}, {g[5], g[4], g[2]}};
    const double vp = volume[l];
    for (int i = 0; i < 3; ++i)
      for (int c = 0; c < 3; ++c)
        a[3 * i + c][l] = vp * (sig[i][0] * jinv[c][l] + sig[i][1] * jinv[c + 3][l] + sig[i][2] * jinv[c + 6][l]);
  }
  // Each of the 36 sums runs over the points in order, four weights at a time.
  using v4 = double __attribute__((vector_size(32)));
  v4 s[3][3] = {};
  for (int p = 0; p < 8; ++p)
    for (int i = 0; i < 3; ++i)
      for (int c = 0; c < 3; ++c) {
        v4 w;
        __builtin_memcpy(&w, sum_weights.w[p][c], sizeof w);
        s[i][c] += w * a[3 * i + c][p];
      }
  const CornerLanes& m = corner_lanes;
  for (int i = 0; i < 3; ++i) {
    double x[3][4];
    for (int c = 0; c < 3; ++c) __builtin_memcpy(x[c], &s[i][c], sizeof x[c]);
    for (int h = 0; h < 8; h += 4) {
      v4 ma, mb, mc, mbc, mac, mab;
      __builtin_memcpy(&ma, m.a + h, sizeof ma);
      __builtin_memcpy(&mb, m.b + h, sizeof mb);
      __builtin_memcpy(&mc, m.c + h, sizeof mc);
      __builtin_memcpy(&mbc, m.bc + h, sizeof mbc);
      __builtin_memcpy(&mac, m.ac + h, sizeof mac);
      __builtin_memcpy(&mab, m.ab + h, sizeof mab);
      const v4 r = 0.125 * (ma * (x[0][0] + mb * x[0][1] + mc * x[0][2] + mbc * x[0][3]) +
                            mb * (x[1][0] + ma * x[1][1] + mc * x[1][2] + mac * x[1][3]) +
                            mc * (x[2][0] + ma * x[2][1] + mb * x[2][2] + mab * x[2][3]));
      __builtin_memcpy(&f[i][h], &r, sizeof r);
    }
  }
}

// With the stored dxi_dx of the points.
__attribute__((target_clones("avx2", "default"))) void hexl_force_points(const double* stress, const double* rmat,
                                                                         const double* dxi_dx, const double* volume,
                                                                         double (&f)[3][8]) {
  double jinv[9][8];
  soa::load_lanes8(dxi_dx, jinv);
  force_points(stress, rmat, jinv, volume, f);
}

// With dxi_dx formed again from the element's node coordinates xn as the
// Jacobian pass of the step formed it (those of an inverted point are zero).
__attribute__((target_clones("avx2", "default"))) void hexl_force_points_formed(const double (&xn)[8][3],
                                                                                const double* stress,
                                                                                const double* rmat,
                                                                                const double* volume,
                                                                                double (&f)[3][8]) {
  Combinations m;
  combinations(xn, m);
  double jinv[9][8];
  for (int l = 0; l < 8; ++l) {
    double j[9], ji[9], det = 0.0;
    point_jacobian(m, l, j, ji, det);
    for (int k = 0; k < 9; ++k) jinv[k][l] = det > 0.0 ? ji[k] : 0.0;
  }
  force_points(stress, rmat, jinv, volume, f);
}

}  // namespace

void hexl_batch_forces(int32_t e0, int32_t e1, const int32_t* node, const double* volume, const double* stress,
                       const double* dxi_dx, const double* rmat, const int32_t* fail, const char* eroded,
                       const int32_t* pid, const int32_t* part_matid, const int32_t* mat_type, double* node_force) {
  double f[3][8];
  for (int32_t e = e0; e < e1; ++e) {
    if (fail[e] == 1 || eroded[e - e0] != 0 || type_of(e, pid, part_matid, mat_type) == 4) continue;
    const int64_t q0 = 8 * int64_t{e};
    const int32_t* nodes = node + q0;
    hexl_force_points(stress + 6 * q0, rmat + 9 * q0, dxi_dx + 72 * int64_t{e - e0}, volume + q0, f);
    for (int n = 0; n < 8; ++n) {
      double* out = node_force + 3 * (int64_t{nodes[n]} - 1);
      out[0] -= f[0][n];
      out[1] -= f[1][n];
      out[2] -= f[2][n];
    }
  }
}

void hexl_internal_forces(const int32_t* node, const double* node_coord, const double* volume, const double* stress,
                          const double* dxi_dx, const double* rmat, const int32_t* fail, const int32_t* pid,
                          const int32_t* part_matid, const int32_t* mat_type, double* node_force) {
  const int32_t count = iglobal(w::hexl_count);
  double f[3][8];
  for (int32_t e = 0; e < count; ++e) {
    if (fail[e] == 1 || type_of(e, pid, part_matid, mat_type) == 4) continue;
    const int64_t q0 = 8 * int64_t{e};
    const int32_t* nodes = node + q0;
    if (dxi_dx != nullptr) hexl_force_points(stress + 6 * q0, rmat + 9 * q0, dxi_dx + 9 * q0, volume + q0, f);
    else {
      double x[8][3];
      gather(nodes, node_coord, x);
      hexl_force_points_formed(x, stress + 6 * q0, rmat + 9 * q0, volume + q0, f);
    }
    for (int n = 0; n < 8; ++n) {
      double* out = node_force + 3 * (int64_t{nodes[n]} - 1);
      out[0] -= f[0][n];
      out[1] -= f[1][n];
      out[2] -= f[2][n];
    }
  }
}

void hexl_compute_fmat(int32_t element, int32_t ip, const double* node_coord, double* inivol, const double* dxi_dy,
                       const int32_t* inifmat_flg, const double* ini_fmat, int32_t with_initial, double* f) {
  int32_t nodes[8];
  element_nodes(element, 2, nodes);
  double x[8][3];
  gather(nodes, node_coord, x);
  const int64_t q = 8 * (int64_t{element} - 1) + (ip - 1);
  double j[9], jinv[9], det = 0.0;
  jacobian(x, ip - 1, j);
  mathk::inv_3x3(j, jinv, det);
  inivol[q] = det;
  double g[9];
  mat_mul(j, dxi_dy + 9 * q, g);
  if (inifmat_flg[element - 1] == 1 && with_initial == 1) mat_mul(g, ini_fmat + 9 * q, f);
  else
    for (int k = 0; k < 9; ++k) f[k] = g[k];
}

void hexl_inifmat(const double* fmat, double* ini_fmat, double* dxi_dx, const double* dxi_dy, double* volume,
                  double* inivol, double* esize, const int32_t* node, const int32_t* fail, const double* node_coord,
                  double& volume_ratio, int32_t element) {
  const int64_t e = element - 1;
  if (fail[e] == 1) return;
  double x[8][3];
  gather(node + 8 * e, node_coord, x);
  double g_max = 1e-20, v_old = 0.0, v_new = 0.0;
  for (int p = 0; p < 8; ++p) {
    const int64_t q = 8 * e + p;
    const double ratio = volume[q] / inivol[q];
    double j[9], jinv[9], det = 0.0;
    jacobian(x, p, j);
    mathk::inv_3x3(j, jinv, det);
    const double vp = det;  // weight 1
    if (dxi_dx != nullptr)
      for (int k = 0; k < 9; ++k) dxi_dx[9 * q + k] = jinv[k];
    for (int r = 0; r < 3; ++r)
      g_max = std::max(g_max, jinv[r] * jinv[r] + jinv[r + 3] * jinv[r + 3] + jinv[r + 6] * jinv[r + 6]);
    v_old += volume[q];
    volume[q] = vp;
    v_new += vp;
    // ini_fmat = (J dxi_dy)^-1 F_old: the next Jacobian pass gives F_old again.
    double g[9], ginv[9], gdet = 0.0;
    mat_mul(j, dxi_dy + 9 * q, g);
    mathk::inv_3x3(g, ginv, gdet);
    mat_mul(ginv, fmat + 9 * q, ini_fmat + 9 * q);
    inivol[q] = vp / ratio;
  }
  volume_ratio = v_new / v_old;
  esize[e] = 1.8 / std::sqrt(g_max);
}

void hexl_internal_forces_single(int32_t element, double* f) {
  for (int k = 0; k < 24; ++k) f[k] = 0.0;
  if (element_fail(element, 2) == 1) return;
  const auto coord = db_segment(ip_node_coord);
  int32_t nodes[8];
  element_nodes(element, 2, nodes);
  double x[8][3];
  gather(nodes, coord.ptr, x);
  double mean[8], vol[8], vsum = 0.0, smean = 0.0;
  for (int p = 0; p < 8; ++p) {
    double st[6];
    get_stress_tensor(element, 2, p + 1, st);
    mean[p] = (st[0] + st[1] + st[2]) / 3.0;
    vol[p] = ip_volume(element, 2, p + 1);
    smean += mean[p] * vol[p];
    vsum += vol[p];
  }
  smean = vsum != 0.0 ? smean / vsum : 0.0;
  for (int p = 0; p < 8; ++p) {
    double j[9], jinv[9], det = 0.0, g[6];
    jacobian(x, p, j);
    mathk::inv_3x3(j, jinv, det);
    get_stress_tensor_global(element, 2, p + 1, g);
    for (int i = 0; i < 3; ++i) g[i] += smean - mean[p];
    const double sig[3][3] = {{g[0], g[3], g[5]}, {g[3], g[1], g[4]}, {g[5], g[4], g[2]}};
    const double* d = table.dn.data() + p * 24;
    for (int n = 0; n < 8; ++n) {
      // dN_n/dx_m = sum_c dN_n/dxi_c dxi_c/dx_m
      double dx[3];
      for (int m = 0; m < 3; ++m) dx[m] = d[n * 3] * jinv[3 * m] + d[n * 3 + 1] * jinv[3 * m + 1] + d[n * 3 + 2] * jinv[3 * m + 2];
      for (int i = 0; i < 3; ++i) f[3 * n + i] += vol[p] * (sig[i][0] * dx[0] + sig[i][1] * dx[1] + sig[i][2] * dx[2]);
    }
  }
}

HexlBreathing hexl_breathing(const int32_t* nodes, const double* node_coord) {
  double x[8][3];
  gather(nodes, node_coord, x);
  // g[p][n] = det J dN_n/dx at point p: the cofactors of J times dN_n/dxi
  // (row r of the cofactors is d(det J)/d(J(r, .))); their sum over the
  // points is dV/dx_n.
  double g[8][8][3];
  double det[8];
  double b[8][3] = {};
  double volume = 0.0;
  for (int p = 0; p < 8; ++p) {
    double j[9];
    jacobian(x, p, j);
    const double c[9] = {j[4] * j[8] - j[7] * j[5], j[6] * j[5] - j[3] * j[8], j[3] * j[7] - j[6] * j[4],
                         j[7] * j[2] - j[1] * j[8], j[0] * j[8] - j[6] * j[2], j[6] * j[1] - j[0] * j[7],
                         j[1] * j[5] - j[4] * j[2], j[3] * j[2] - j[0] * j[5], j[0] * j[4] - j[3] * j[1]};
    det[p] = j[0] * c[0] + j[3] * c[3] + j[6] * c[6];
    volume += det[p];
    const double* d = &table.dn[p * 24];
    for (int n = 0; n < 8; ++n)
      for (int r = 0; r < 3; ++r) {
        g[p][n][r] = c[r] * d[n * 3] + c[r + 3] * d[n * 3 + 1] + c[r + 6] * d[n * 3 + 2];
        b[n][r] += g[p][n][r];
      }
  }
  HexlBreathing out;
  double bb = 0.0;
  for (int n = 0; n < 8; ++n) bb += b[n][0] * b[n][0] + b[n][1] * b[n][1] + b[n][2] * b[n][2];
  if (!(volume > 0.0) || !(bb > 0.0)) return out;
  // The deviatoric strain energy of the mode u_n = b_n, point by point:
  // grad u = sum_n b_n (x) g[p][n] / det J.
  double dev = 0.0;
  for (int p = 0; p < 8; ++p) {
    if (!(det[p] > 0.0)) return out;
    double a[3][3] = {};
    for (int n = 0; n < 8; ++n)
      for (int i = 0; i < 3; ++i)
        for (int k = 0; k < 3; ++k) a[i][k] += b[n][i] * g[p][n][k];
    const double tr = (a[0][0] + a[1][1] + a[2][2]) / 3.0;
    double s = 0.0;
    for (int i = 0; i < 3; ++i) {
      const double e = a[i][i] - tr;
      s += e * e;
      for (int k = i + 1; k < 3; ++k) {
        const double o = 0.5 * (a[i][k] + a[k][i]);
        s += 2.0 * o * o;
      }
    }
    dev += s / det[p];
  }
  out.bulk = bb / (volume * volume);
  out.shear = 16.0 * dev / (volume * bb);
  return out;
}
