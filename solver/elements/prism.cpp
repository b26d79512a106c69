/*
 * Computes what a step needs from the nodes of the three prism families: point volumes and
 * parameter derivatives, deformation gradients, strains and nodal forces. The Jacobian pass runs
 * first, since it fills volume, dxi_dx and fmat; the strain pass turns fmat into rotations and
 * strain increments, and the force pass combines stress with dxi_dx and rmat. The linear prism has
 * its own code because it stores a nine-value inverse from a doubled table, while the other two
 * share templates that work on twelve derivatives per point. Reference resets rewrite ini_fmat so
 * that a later Jacobian pass carries on from the stored gradient.
 */
#include "solver/elements/prism.h"

#include <cmath>

#include "solver/step/compute.h"
#include "solver/store/database_functions.h"
#include "solver/elements/element_shape.h"
#include "solver/store/globals.h"
#include "solver/materials/mat_main.h"
#include "solver/elements/solid_kernels.h"

namespace {

using solid::identity;

// pril: derivatives by (L1, L2, zeta) doubled, as the stored inverse expects.
struct PrilTable {
  solid::Table<7, 6, 6, 3> t;
  PrilTable() {
    // Doubling all three derivative columns scales the Jacobian by 2, its inverse by 1/2 and its
    // determinant by 8. The factor cancels where this table meets an inverse formed from it, so
    // the two must not be mixed with undoubled values.
    for (auto& p : t.dn)
      for (auto& n : p)
        for (double& d : n) d *= 2.0;
  }
};
// Built on the first call and shared from then on; a local static is initialised once even when
// several threads arrive together, and references into it stay valid.
const solid::Table<7, 6, 6, 3>& pril_table() {
  static const PrilTable t;
  return t.t;
}

template <int F, int N, int P>
const solid::Table<F, N, P, 4>& table() {
  return solid::table_of<F, N, P, 4>();
}

// Twelve derivatives of (L1, L2, L3, zeta) from the tangents; returns det J.
inline double derivatives(const double (&g)[4][3], double* dl) {
  double j[9], b[9], det = 0.0;
  for (int r = 0; r < 3; ++r) {
    // The area coordinates sum to 1, so only L2, L3 and zeta are independent: a step along L2
    // takes the same amount off L1, which gives the tangent g[1] - g[0].
    j[r] = g[1][r] - g[0][r];
    j[r + 3] = g[2][r] - g[0][r];
    j[r + 6] = g[3][r];
  }
  inv_3x3(j, b, det);
  for (int c = 0; c < 3; ++c) {
    // Row c of b holds the derivatives of L2, L3 and zeta by coordinate c. L1 = 1 - L2 - L3 gives
    // the first entry: with 0.5 and 0.25 for L2 and L3 it is -0.75, so the three area derivatives
    // sum to zero.
    dl[4 * c] = -(b[3 * c] + b[1 + 3 * c]);
    dl[4 * c + 1] = b[3 * c];
    dl[4 * c + 2] = b[1 + 3 * c];
    dl[4 * c + 3] = b[2 + 3 * c];
  }
  return det;
}

// F is both the family number and the iglobal slot of its element count; N and P are nodes and
// points per element. Points are evaluated together when take accepts the element and one by one
// otherwise; both routes end in the same stores.
template <int F, int N, int P>
void dxidx(const int32_t* node, const double* node_coord, double* dxi_dx, const double* dxi_dy, double* volume,
           double* fmat, const int32_t* fail, const int32_t* inifmat_flg, const double* ini_fmat) {
  const int32_t count = iglobal(F);
  const auto& t = table<F, N, P>();
  static const solid::TangentLanes<N, P> weights(t.dn);
  // The set-up pass writes the derivatives over dxi_dy, each point's before
  // its gradient is formed: there the points go one by one.
  const bool in_place = dxi_dx == dxi_dy;
  solid::TangentPoints<N, P> b;
  for (int32_t e = 0; e < count; ++e) {
    // fail is read once per element, so after one point inverts the remaining points are still
    // worked through and may report the same element again.
    if (fail[e] == 1) continue;
    double x[N][3];
    solid::gather(node + N * int64_t{e}, node_coord, x);
    const bool lanes = !in_place && b.take(true, weights, x, dxi_dy + 12 * P * int64_t{e});
    for (int p = 0; p < P; ++p) {
      // A 28-point element takes 12 * 28 = 336 derivative values, so offsets leave the 32-bit
      // range at about 6.39 million elements; hence the 64-bit index.
      const int64_t q = P * int64_t{e} + p;
      double g[4][3] = {}, dlp[12], fp[9], det = 0.0;
      const double* dl = solid::point_derivatives(b, lanes, p, x, t.dn[p], derivatives, g, dlp, det);
      const double* f = fp;
      // A correctly oriented prism has a negative determinant here.
      const double v = -t.w[p] * det;
      double* dx = dxi_dx + 12 * q;
      // Written as v > 0 so that a NaN determinant also takes the erosion branch. That branch
      // leaves volume[q] as it was, zeroes the derivatives and passes on an identity gradient.
      if (v > 0.0) {
        volume[q] = v;
        // This store has to precede the gradient. When dxi_dy is the same buffer, the tangents are
        // then multiplied by their own derivatives and the set-up pass gets the identity.
        for (int k = 0; k < 12; ++k) dx[k] = dl[k];
        if (lanes) f = b.f[p];
        else
          solid::gradient(g, dxi_dy + 12 * q, fp);
      } else {
        erode_element(e + 1, F, 5);
        for (int k = 0; k < 12; ++k) dx[k] = 0.0;
        for (int k = 0; k < 9; ++k) fp[k] = identity[k];
      }
      solid::store_f(f, ini_fmat, 9 * q, inifmat_flg[e] == 1, fmat + 9 * q);
    }
  }
}

// Adds the increments from polar_points to the running strain with no volumetric correction. The
// run length 256 / P gives 28 elements of 9 points or 9 elements of 28 points, 252 points either
// way.
template <int F, int P>
void plain_strain(const double* fmat, double* rmat, double* umat, double* uinv, double* strain, double* deps,
                  int32_t* invflg, const int32_t* fail) {
  const int32_t count = iglobal(F);
  if (count <= 0) return;
  // Cleared ahead of the GPU test, so the flags start at zero on both routes.
  for (int32_t e = 0; e < count; ++e) invflg[e] = 0;
  if (element_work_on_gpu()) return;
  solid::element_runs(count, 256 / P, [&](int32_t e) { return fail[e] == 1; }, [&](int32_t e0, int32_t e1) {
    solid::polar_points(P * int64_t{e0}, P * int64_t{e1 - e0}, fmat, rmat, umat, uinv, deps);
    for (int64_t k = 6 * P * int64_t{e0}; k < 6 * P * int64_t{e1}; ++k) strain[k] += deps[k];
  });
}

}  // namespace

// Asking for the table and dropping the result is enough to have it built before a pass needs it.
void pril_dn_dxi() { (void)pril_table(); }
const double* pril_dn(int32_t p) { return &pril_table().dn[p][0][0]; }
void priq_dn_dxi() { (void)table<8, 18, 9>(); }
void pric_dn_dxi() { (void)table<9, 40, 28>(); }
void pril_sf(const double* xi, double* n) { element_sfun(xi, 7, n); }
void priq_sf(const double* xi, double* n) { element_sfun(xi, 8, n); }
void pric_sf(const double* xi, double* n) { element_sfun(xi, 9, n); }

// Follows the scheme of dxidx with a 3 x 3 Jacobian whose inverse is stored whole. Here a positive
// determinant marks the valid point, and inivol is needed only for inverted ones.
void pril_dxidx(const int32_t* node, const double* node_coord, double* dxi_dx, const double* dxi_dy, double* volume,
                const double* inivol, double* fmat, const int32_t* fail, const int32_t* inifmat_flg,
                const double* ini_fmat) {
  const int32_t count = iglobal(w::pril_count);
  const auto& t = pril_table();
  for (int32_t e = 0; e < count; ++e) {
    if (fail[e] == 1) continue;
    double x[6][3];
    solid::gather(node + 6 * int64_t{e}, node_coord, x);
    for (int p = 0; p < 6; ++p) {
      const int64_t q = 6 * int64_t{e} + p;
      double j[9], jinv[9], det = 0.0, f[9];
      solid::jacobian(x, t.dn[p], j);
      inv_3x3(j, jinv, det);
      double* dx = dxi_dx + 9 * q;
      // The doubled table makes det eight times the plain determinant, and each of the six points
      // takes a sixth of that: a plain determinant of 3 arrives as 24 and gives 24 / 48 = 0.5.
      if (det / 48.0 > 0.0) {
        volume[q] = det / 48.0;
        for (int k = 0; k < 9; ++k) dx[k] = jinv[k];
        solid::mat_mul(j, dxi_dy + 9 * q, f);
      } else {
        erode_element(e + 1, 7, 5);
        // Unlike dxidx, an inverted point gets a new volume here: its ratio to inivol becomes
        // 1e-12 rather than zero or negative.
        volume[q] = 1e-12 * inivol[q];
        for (int k = 0; k < 9; ++k) dx[k] = 0.0;
        for (int k = 0; k < 9; ++k) f[k] = identity[k];
      }
      solid::store_f(f, ini_fmat, 9 * q, inifmat_flg[e] == 1, fmat + 9 * q);
    }
  }
}

void priq_dxidx(const int32_t* node, const double* node_coord, double* dxi_dx, const double* dxi_dy, double* volume,
                double* fmat, const int32_t* fail, const int32_t* inifmat_flg, const double* ini_fmat) {
  dxidx<8, 18, 9>(node, node_coord, dxi_dx, dxi_dy, volume, fmat, fail, inifmat_flg, ini_fmat);
}

void pric_dxidx(const int32_t* node, const double* node_coord, double* dxi_dx, const double* dxi_dy, double* volume,
                double* fmat, const int32_t* fail, const int32_t* inifmat_flg, const double* ini_fmat) {
  dxidx<9, 40, 28>(node, node_coord, dxi_dx, dxi_dy, volume, fmat, fail, inifmat_flg, ini_fmat);
}

namespace {

// Element e's strains from its points' increments, with the element's
// volumetric correction.
inline void pril_strain_element(int32_t e, double* strain, double* deps, const double* volume, const double* inivol) {
  double old[6][6], v = 0.0, v0 = 0.0;
  for (int p = 0; p < 6; ++p) {
    const int64_t q = 6 * int64_t{e} + p;
    for (int i = 0; i < 6; ++i) old[p][i] = strain[6 * q + i];
    for (int i = 0; i < 6; ++i) strain[6 * q + i] += deps[6 * q + i];
    v += volume[q];
    v0 += inivol[q];
  }
  // One logarithmic volume strain serves the whole element. If either sum is not positive it falls
  // back to zero, which then forces the trace at each point to zero.
  const double dv = v0 > 0.0 && v > 0.0 ? std::log(v / v0) : 0.0;
  for (int p = 0; p < 6; ++p) {
    const int64_t q = 6 * int64_t{e} + p;
    double* eps = strain + 6 * q;
    // Spreads the missing volume strain evenly over the three normal strains: with dv = 0.03 and a
    // point trace of 0.012, c is 0.006 and the trace becomes 0.03.
    const double c = (dv - (eps[0] + eps[1] + eps[2])) / 3.0;
    for (int i = 0; i < 3; ++i) eps[i] += c;
    // deps is rewritten against the saved strain so that it includes the correction and strain
    // still equals old plus deps. The shear increments come out unchanged up to rounding.
    for (int i = 0; i < 6; ++i) deps[6 * q + i] = eps[i] - old[p][i];
  }
}

}  // namespace

void pril_compute_strain(const double* fmat, double* rmat, double* umat, double* uinv, double* strain, double* deps,
                         const double* volume, const double* inivol, int32_t* invflg, const int32_t* fail) {
  const int32_t count = iglobal(w::pril_count);
  if (count <= 0) return;
  for (int32_t e = 0; e < count; ++e) invflg[e] = 0;
  if (element_work_on_gpu()) return;
  // 42 elements of 6 points make 252 points a run. polar_points has to finish the run first,
  // because the correction starts from its deps.
  solid::element_runs(count, 42, [&](int32_t e) { return fail[e] == 1; }, [&](int32_t e0, int32_t e1) {
    solid::polar_points(6 * int64_t{e0}, 6 * int64_t{e1 - e0}, fmat, rmat, umat, uinv, deps);
    for (int32_t e = e0; e < e1; ++e) pril_strain_element(e, strain, deps, volume, inivol);
  });
}

void priq_compute_strain(const double* fmat, double* rmat, double* umat, double* uinv, double* strain, double* deps,
                         int32_t* invflg, const int32_t* fail) {
  plain_strain<8, 9>(fmat, rmat, umat, uinv, strain, deps, invflg, fail);
}

void pric_compute_strain(const double* fmat, double* rmat, double* umat, double* uinv, double* strain, double* deps,
                         int32_t* invflg, const int32_t* fail) {
  plain_strain<9, 28>(fmat, rmat, umat, uinv, strain, deps, invflg, fail);
}

void pril_internal_forces(const int32_t* node, const double* volume, const double* stress, const double* dxi_dx,
                          const double* rmat, const int32_t* fail, double* node_force) {
  const int32_t count = iglobal(w::pril_count);
  const auto& t = pril_table();
  // The doubled t.dn pairs with the halved inverse that pril_dxidx stored; with plain derivatives
  // the forces would come out half as large.
  solid::hex_family_forces<6, 6>(count, [&](int32_t e) { return fail[e] == 1; }, t.dn, node, volume, stress, dxi_dx,
                                 rmat, node_force);
}

void priq_internal_forces(const int32_t* node, const double* volume, const double* stress, const double* dxi_dx,
                          const double* rmat, const int32_t* fail, double* node_force) {
  const int32_t count = iglobal(w::priq_count);
  solid::param4_family_forces<18, 9>(count, [&](int32_t e) { return fail[e] == 1; }, table<8, 18, 9>().dn, node,
                                     volume, stress, dxi_dx, rmat, node_force);
}

void pric_internal_forces(const int32_t* node, const double* volume, const double* stress, const double* dxi_dx,
                          const double* rmat, const int32_t* fail, double* node_force) {
  const int32_t count = iglobal(w::pric_count);
  solid::param4_family_forces<40, 28>(count, [&](int32_t e) { return fail[e] == 1; }, table<9, 40, 28>().dn, node,
                                     volume, stress, dxi_dx, rmat, node_force);
}

// Works from the given coordinates and leaves the stored fmat alone. It tests neither fail nor the
// sign of the determinant, and for a family other than 7, 8 or 9 it returns with f unwritten.
void prism_compute_fmat(int32_t family, int32_t element, int32_t ip, const double* node_coord, const double* dxi_dy,
                        const int32_t* inifmat_flg, const double* ini_fmat, int32_t with_initial, double* f) {
  double g[9];
  if (family == 7) {
    int32_t nodes[6];
    element_nodes(element, 7, nodes);
    double x[6][3], j[9];
    solid::gather(nodes, node_coord, x);
    solid::jacobian(x, pril_table().dn[ip - 1], j);
    // element and ip count from 1: element 2, ip 3 is point 6 * 1 + 2 = 8, so its inverse starts
    // at value 72.
    solid::mat_mul(j, dxi_dy + 9 * (6 * (int64_t{element} - 1) + ip - 1), g);
  } else if (family == 8 || family == 9) {
    int32_t nodes[40];
    element_nodes(element, family, nodes);
    double tg[4][3];
    if (family == 8) {
      double x[18][3];
      solid::gather(nodes, node_coord, x);
      solid::tangents(x, table<8, 18, 9>().dn[ip - 1], tg);
    } else {
      double x[40][3];
      solid::gather(nodes, node_coord, x);
      solid::tangents(x, table<9, 40, 28>().dn[ip - 1], tg);
    }
    const int64_t P = family == 8 ? 9 : 28;
    solid::gradient(tg, dxi_dy + 12 * (P * (int64_t{element} - 1) + ip - 1), g);
  } else {
    return;
  }
  const int64_t P = element_nip(family);
  // f receives one 3 x 3 gradient, while ini_fmat is still offset to the point. The count from
  // element_nip must therefore agree with the 6, 9 or 28 used above.
  solid::store_f(g, ini_fmat, 9 * (P * (int64_t{element} - 1) + ip - 1),
                 inifmat_flg[element - 1] == 1 && with_initial == 1, f);
}

// Works on one element, numbered from 1. It writes ini_fmat but not inifmat_flg, which must be 1
// for the element before the Jacobian pass applies the new values.
void pril_inifmat(const double* fmat, double* ini_fmat, double* dxi_dx, const double* dxi_dy, double* volume,
                  double* inivol, const int32_t* node, const int32_t* fail, const double* node_coord,
                  int32_t element) {
  const int64_t e = element - 1;
  if (fail[e] == 1) return;
  double x[6][3];
  solid::gather(node + 6 * e, node_coord, x);
  for (int p = 0; p < 6; ++p) {
    const int64_t q = 6 * e + p;
    // Taken before volume is overwritten, and used below to rescale inivol. With volume 0.8 and
    // inivol 1 the ratio is 0.8; a new volume of 0.4 then gives inivol 0.5, so the point keeps its
    // compression.
    const double r = volume[q] / inivol[q];
    double j[9], jinv[9], det = 0.0, g[9], ginv[9], gdet = 0.0;
    solid::jacobian(x, pril_table().dn[p], j);
    inv_3x3(j, jinv, det);
    for (int k = 0; k < 9; ++k) dxi_dx[9 * q + k] = jinv[k];
    volume[q] = det / 48.0;
    // ini_fmat = G^-1 F with G the gradient at the new coordinates.
    solid::mat_mul(j, dxi_dy + 9 * q, g);
    // The next Jacobian pass forms G again at these coordinates, and G * (G^-1 F) = F, so fmat
    // does not jump at the reset.
    inv_3x3(g, ginv, gdet);
    solid::mat_mul(ginv, fmat + 9 * q, ini_fmat + 9 * q);
    inivol[q] = volume[q] / r;
  }
}

// Does for the cubic prism what pril_inifmat does for the linear one, but leaves initial volumes
// to the caller through volume_ratio. For a failed element volume_ratio is not written.
void pric_inifmat(int32_t element, const double* fmat, double* ini_fmat, double* dxi_dx, const double* dxi_dy,
                  double* volume, const int32_t* fail, const double* node_coord, double& volume_ratio) {
  const int64_t e = element - 1;
  if (fail[e] == 1) return;
  const auto& t = table<9, 40, 28>();
  int32_t nodes[40];
  element_nodes(element, 9, nodes);
  double x[40][3];
  solid::gather(nodes, node_coord, x);
  double v_old = 0.0, v_new = 0.0;
  for (int p = 0; p < 28; ++p) {
    const int64_t q = 28 * e + p;
    double g[4][3], G[9], Ginv[9], gdet = 0.0;
    solid::tangents(x, t.dn[p], g);
    const double v = -t.w[p] * derivatives(g, dxi_dx + 12 * q);
    // The old volume must be added before the next line replaces it; dxi_dx was already refreshed
    // by the derivatives call above.
    v_old += volume[q];
    volume[q] = v;
    v_new += v;
    solid::gradient(g, dxi_dy + 12 * q, G);
    inv_3x3(G, Ginv, gdet);
    solid::mat_mul(Ginv, fmat + 9 * q, ini_fmat + 9 * q);
  }
  volume_ratio = v_new / v_old;
}

double pric_sfun_force(double l1, double l2, double l3, double zeta, int32_t node) {
  if (node < 1 || node > 40) return 0.0;
  const double xi[4] = {l1, l2, l3, zeta};
  double n[40];
  // All 40 values are evaluated to return one, so a caller looping over the nodes repeats the
  // whole evaluation 40 times.
  element_sfun_geo(xi, 9, n);
  return n[node - 1];
}
