/*
 * Computes geometry, strains and nodal forces of tetrahedra with 4, 10 and 20 nodes (families 1, 3
 * and 5, with 1, 4 and 10 integration points). The dxidx functions turn node coordinates into
 * spatial derivatives, point volumes and deformation gradients; the strain functions turn the
 * gradients into rotation, stretch and strain; the force functions combine stress, rotation,
 * derivatives and volumes and subtract the result from node_force. They must therefore run in that
 * order, with the stresses brought up to date before the forces. Elements with fail equal to 1 are
 * passed over and keep their earlier values.
 */
#include "solver/elements/tet.h"

#include <algorithm>
#include <cmath>

#include "solver/step/compute.h"
#include "solver/store/database_functions.h"
#include "solver/elements/element_shape.h"
#include "solver/store/globals.h"
#include "solver/materials/mat_main.h"
#include "solver/util/math.h"
#include "solver/elements/solid_kernels.h"

namespace {

using solid::gradient;
using solid::identity;
using solid::tangents;

template <int F, int N, int P>
const solid::Table<F, N, P, 4>& table() {
  return solid::table_of<F, N, P, 4>();
}

// Twelve derivatives dL_a/dx_j ([a + 4j]) from the tangents; returns det J.
inline double derivatives(const double (&g)[4][3], double* dl) {
  double j[9], b[9], det = 0.0;
  for (int c = 0; c < 3; ++c)
    for (int r = 0; r < 3; ++r) j[r + 3 * c] = g[c + 1][r] - g[0][r];
  inv_3x3(j, b, det);
  for (int jj = 0; jj < 3; ++jj) {
    dl[4 * jj] = -(b[3 * jj] + b[1 + 3 * jj] + b[2 + 3 * jj]);
    for (int k = 0; k < 3; ++k) dl[k + 1 + 4 * jj] = b[k + 3 * jj];
  }
  return det;
}

template <int F, int N, int P>
void fmat_at(const double* node_coord, const double* dxi_dy, int32_t element, int32_t ip, double* f) {
  int32_t nodes[N];
  element_nodes(element, F, nodes);
  double x[N][3], g[4][3];
  solid::gather(nodes, node_coord, x);
  tangents(x, table<F, N, P>().dn[ip - 1], g);
  // element and ip count from 1: element 3, ip 2 of a four-point family reads from 12 * (4 * 2 +
  // 1) = 108. The initial deformation is not multiplied in here, unlike in the dxidx functions.
  gradient(g, dxi_dy + 12 * (P * (int64_t{element} - 1) + ip - 1), f);
}

}  // namespace

// These calls only make sure the table is built; a later use would otherwise build it.
void tetl_dn_dxi() { (void)table<1, 4, 1>(); }
void tetq_dn_dxi() { (void)table<3, 10, 4>(); }
void tetc_dn_dxi() { (void)table<5, 20, 10>(); }

// l is used as given, without the scaling to sum 1 that the tables apply to their points.
void tetl_sf(const double* l, double* n) { element_sfun(l, 1, n); }
void tetq_sf(const double* l, double* n) { element_sfun(l, 3, n); }
void tetc_sf(const double* l, double* n) { element_sfun(l, 5, n); }

// Here p counts from 0. The result points at four derivatives for each node, node after node, in a
// static table that stays valid; another family gives null.
const double* tet_dn(int32_t family, int32_t p) {
  switch (family) {
  case 1: return &table<1, 4, 1>().dn[p][0][0];
  case 3: return &table<3, 10, 4>().dn[p][0][0];
  case 5: return &table<5, 20, 10>().dn[p][0][0];
  default: return nullptr;
  }
}

void tetl_dxidx(const int32_t* node, const double* node_coord, double* dxi_dx, const double* dxi_dy, double* volume,
                double* fmat, const int32_t* inifmat_flg, const double* ini_fmat, const int32_t* fail,
                const int32_t* pid, const int32_t* part_matid, const int32_t* mat_type) {
  const int32_t count = iglobal(w::tetl_count);
  const bool at_start = rglobal(w::time) == rglobal(w::start_time);
  const auto& t = table<1, 4, 1>();
  solid::TetlLanes b;
  for (int32_t e0 = 0; e0 < count; e0 += 8) {
    const int n = std::min(8, count - e0);
    for (int l = 0; l < 8; ++l) {
      // The last batch is padded with its last element: with 10 elements, lanes 2 to 7 of the
      // second batch read element 9 again.
      const int64_t e = e0 + (l < n ? l : n - 1);
      for (int k = 0; k < 4; ++k) {
        const double* c = node_coord + 3 * (int64_t{node[4 * e + k]} - 1);
        for (int r = 0; r < 3; ++r) b.x[k][r][l] = c[r];
      }
      for (int k = 0; k < 12; ++k) b.dy[k][l] = dxi_dy[12 * e + k];
    }
    // Failed elements are computed too and dropped below, so their node numbers must still be
    // valid. All of the batch's dxi_dy has been copied by now, so dxi_dx may be the same array.
    solid::tetl_lanes(t.dn[0], b);
    for (int l = 0; l < n; ++l) {
      const int32_t e = e0 + l;
      if (fail[e] == 1) continue;
      // After the start time, elements of material type 4 keep the derivatives, volume and
      // gradient they had.
      if (!at_start && solid::type_of(e, pid, part_matid, mat_type) == 4) continue;
      const double det = b.det[l];
      // Written as a negation so that a NaN determinant also erodes the element. Nothing is stored
      // for it then.
      if (!(det > 0.0)) {
        erode_element(e + 1, 1, 5);
        continue;
      }
      for (int k = 0; k < 12; ++k) dxi_dx[12 * int64_t{e} + k] = b.dl[k][l];
      volume[e] = det / 6.0;
      double f[9];
      for (int k = 0; k < 9; ++k) f[k] = b.f[k][l];
      solid::store_f(f, ini_fmat, 9 * int64_t{e}, inifmat_flg[e] == 1, fmat + 9 * int64_t{e});
    }
  }
}

void tetq_dxidx(const int32_t* node, const double* node_coord, double* dxi_dx, const double* dxi_dy, double* volume,
                const double* prev_volume, double* fmat, const int32_t* inifmat_flg, const double* ini_fmat,
                const int32_t* fail) {
  const int32_t count = iglobal(w::tetq_count);
  const auto& t = table<3, 10, 4>();
  static const solid::TangentLanes<10, 4> weights(t.dn);
  // The set-up pass writes the derivatives over dxi_dy, each point's before
  // its gradient is formed: there the points go one by one.
  const bool in_place = dxi_dx == dxi_dy;
  solid::TangentPoints<10, 4> b;
  for (int32_t e = 0; e < count; ++e) {
    if (fail[e] == 1) continue;
    double x[10][3];
    solid::gather(node + 10 * int64_t{e}, node_coord, x);
    // take refuses an element with a non-finite node coordinate. It then goes point by point,
    // where zero weights are skipped and that node spoils only the points it has weight in.
    const bool lanes = !in_place && b.take(false, weights, x, dxi_dy + 48 * int64_t{e});
    double s = 0.0, deficit = 0.0;
    for (int p = 0; p < 4; ++p) {
      const int64_t q = 4 * int64_t{e} + p;
      double g[4][3] = {}, dlp[12], fp[9], det = 0.0;
      const double* dl = solid::point_derivatives(b, lanes, p, x, t.dn[p], derivatives, g, dlp, det);
      // Each of the four points holds a quarter of the volume det / 6.
      const double y = det / 24.0;
      const double threshold = 0.001 * prev_volume[q];
      double* dx = dxi_dx + 12 * q;
      // With a previous volume of 2, the threshold is 0.002. A point at y = -0.001 is stored as
      // 0.002 and adds 0.003 to the deficit, while s keeps the real -0.001. A NaN volume also
      // lands in the other branch.
      if (y > threshold) {
        volume[q] = y;
        for (int k = 0; k < 12; ++k) dx[k] = dl[k];
      } else {
        erode_element(e + 1, 3, 5);
        volume[q] = threshold;
        // With zero derivatives the point adds nothing to the nodal forces.
        for (int k = 0; k < 12; ++k) dx[k] = 0.0;
        deficit += threshold - y;
      }
      s += y;
      // When dxi_dx is dxi_dy, this reads the derivatives just written, so a valid point gets the
      // identity as its gradient. Moving it before the store would change that.
      if (!lanes) gradient(g, dxi_dy + 12 * q, fp);
      solid::store_f(lanes ? b.f[p] : fp, ini_fmat, 9 * q, inifmat_flg[e] == 1, fmat + 9 * q);
    }
    // Scales the volumes back to the real total. With the other three points at 2, s = 5.999 and
    // the stored volumes add to 6.002, so each is multiplied by 5.999 / 6.002. A negative total is
    // left unscaled.
    if (deficit != 0.0 && s >= 0.0 && s + deficit != 0.0)
      for (int p = 0; p < 4; ++p) volume[4 * int64_t{e} + p] *= s / (s + deficit);
  }
}

void tetc_dxidx(const int32_t* node, const double* node_coord, double* dxi_dx, const double* dxi_dy, double* volume,
                double* fmat, const int32_t* inifmat_flg, const double* ini_fmat, const int32_t* fail) {
  const int32_t count = iglobal(w::tetc_count);
  const auto& t = table<5, 20, 10>();
  static const solid::TangentLanes<20, 10> weights(t.dn);
  // The set-up pass writes the derivatives over dxi_dy, each point's before
  // its gradient is formed: there the points go one by one.
  const bool in_place = dxi_dx == dxi_dy;
  solid::TangentPoints<20, 10> b;
  for (int32_t e = 0; e < count; ++e) {
    if (fail[e] == 1) continue;
    double x[20][3];
    solid::gather(node + 20 * int64_t{e}, node_coord, x);
    const bool lanes = !in_place && b.take(false, weights, x, dxi_dy + 120 * int64_t{e});
    for (int p = 0; p < 10; ++p) {
      const int64_t q = 10 * int64_t{e} + p;
      double g[4][3] = {}, dlp[12], fp[9], det = 0.0;
      const double* dl = solid::point_derivatives(b, lanes, p, x, t.dn[p], derivatives, g, dlp, det);
      const double* f = fp;
      double* dx = dxi_dx + 12 * q;
      if (det > 0.0) {
        for (int k = 0; k < 12; ++k) dx[k] = dl[k];
        volume[q] = det * t.w[p];
        if (lanes) f = b.f[p];
        else
          gradient(g, dxi_dy + 12 * q, fp);
      } else {
        // An inverted point erodes the element (recorded), the rest of its
        // points are still brought up to date.
        erode_element(e + 1, 5, 5);
        // The volume of an inverted point is not written and keeps its earlier value; zero
        // derivatives take the point out of the forces, and the identity gives the strain step a
        // usable gradient.
        for (int k = 0; k < 12; ++k) dx[k] = 0.0;
        for (int k = 0; k < 9; ++k) fp[k] = identity[k];
      }
      solid::store_f(f, ini_fmat, 9 * q, inifmat_flg[e] == 1, fmat + 9 * q);
    }
  }
}

void tetl_compute_strain(const double* fmat, double* rmat, double* umat, double* uinv, double* strain, double* deps,
                         const int32_t* fail, const int32_t* pid, const int32_t* part_matid, const int32_t* mat_type) {
  if (element_work_on_gpu()) return;
  const int32_t count = iglobal(w::tetl_count);
  // tetl_internal_forces uses the same test, so an element left out here gets no forces there
  // either.
  const auto skip = [&](int32_t e) { return fail[e] == 1 || solid::type_of(e, pid, part_matid, mat_type) == 4; };
  solid::element_runs(count, 256, skip, [&](int32_t e0, int32_t e1) {
    solid::polar_points(e0, e1 - e0, fmat, rmat, umat, uinv, deps);
    for (int64_t k = 6 * int64_t{e0}; k < 6 * int64_t{e1}; ++k) strain[k] += deps[k];
  });
}

namespace {

// Element e's strains from its points' increments, evened out over the
// element's volume.
inline void tetq_strain_element(int32_t e, double* strain, double* deps, const double* volume, const double* inivol) {
  const int64_t q0 = 4 * int64_t{e};
  double g = 1e300;
  for (int p = 0; p < 4; ++p) g = std::min(g, inivol[q0 + p] != 0.0 ? volume[q0 + p] / inivol[q0 + p] : 1.0);
  g = std::min(g, 1.0);
  // g is the smallest volume ratio of the points, at most 1. The factor is 1 down to g = 0.8,
  // about 0.996 at g = 0.5, and falls to 0 at g = -0.2 and below, where the evening out stops.
  const double h = g >= 0.8 ? 1.0 : std::pow(std::max(g + 0.2, 0.0), 0.01);
  double a[4], av = 0.0, vs = 0.0;
  for (int p = 0; p < 4; ++p) {
    const int64_t q = q0 + p;
    const double* de = deps + 6 * q;
    a[p] = de[0] + de[1] + de[2];
    av += a[p] * volume[q];
    vs += volume[q];
  }
  av = vs != 0.0 ? av / vs : 0.0;
  for (int p = 0; p < 4; ++p) {
    const int64_t q = q0 + p;
    double* de = deps + 6 * q;
    // With h = 1, a mean of 0.002 and a point at 0.005, c is -0.001 and the point's normal
    // increments then add to 0.002. The mean is weighted by the current volumes, so tetq_dxidx has
    // to run first. Shears are not touched.
    const double c = h * (av - a[p]) / 3.0;
    de[0] += c;
    de[1] += c;
    de[2] += c;
    for (int i = 0; i < 6; ++i) strain[6 * q + i] += de[i];
  }
}

}  // namespace

void tetq_compute_strain(const double* fmat, double* rmat, double* umat, double* uinv, double* strain, double* deps,
                         const double* volume, const double* inivol, int32_t* invflg, const int32_t* fail) {
  const int32_t count = iglobal(w::tetq_count);
  if (count <= 0) return;
  // Cleared before the GPU return, and for failed elements as well.
  for (int32_t e = 0; e < count; ++e) invflg[e] = 0;
  if (element_work_on_gpu()) return;
  solid::element_runs(count, 64, [&](int32_t e) { return fail[e] == 1; }, [&](int32_t e0, int32_t e1) {
    solid::polar_points(4 * int64_t{e0}, 4 * int64_t{e1 - e0}, fmat, rmat, umat, uinv, deps);
    for (int32_t e = e0; e < e1; ++e) tetq_strain_element(e, strain, deps, volume, inivol);
  });
}

void tetc_compute_strain(const double* fmat, double* rmat, double* umat, double* uinv, double* strain, double* deps,
                         int32_t* invflg, const int32_t* fail) {
  const int32_t count = iglobal(w::tetc_count);
  if (count <= 0) return;
  for (int32_t e = 0; e < count; ++e) invflg[e] = 0;
  if (element_work_on_gpu()) return;
  // 25 elements make at most 250 points a run. The increments are added as they come, without the
  // evening out of the ten-node element.
  solid::element_runs(count, 25, [&](int32_t e) { return fail[e] == 1; }, [&](int32_t e0, int32_t e1) {
    solid::polar_points(10 * int64_t{e0}, 10 * int64_t{e1 - e0}, fmat, rmat, umat, uinv, deps);
    for (int64_t k = 60 * int64_t{e0}; k < 60 * int64_t{e1}; ++k) strain[k] += deps[k];
  });
}

void tetl_internal_forces(const int32_t* node, const double* volume, const double* stress, const double* dxi_dx,
                          const double* rmat, const int32_t* fail, const int32_t* pid, const int32_t* part_matid,
                          const int32_t* mat_type, double* node_force) {
  const int32_t count = iglobal(w::tetl_count);
  const auto skip = [&](int32_t e) { return fail[e] == 1 || solid::type_of(e, pid, part_matid, mat_type) == 4; };
  // One point an element, so a run holds up to 64 elements; the ten-node family takes 16 and the
  // twenty-node family 6.
  solid::param4_family_forces<4, 1>(count, skip, table<1, 4, 1>().dn, node, volume, stress, dxi_dx, rmat, node_force);
}

void tetq_internal_forces(const int32_t* node, const double* volume, const double* stress, const double* dxi_dx,
                          const double* rmat, const int32_t* fail, double* node_force) {
  const int32_t count = iglobal(w::tetq_count);
  solid::param4_family_forces<10, 4>(count, [&](int32_t e) { return fail[e] == 1; }, table<3, 10, 4>().dn, node,
                                     volume, stress, dxi_dx, rmat, node_force);
}

void tetc_internal_forces(const int32_t* node, const double* volume, const double* stress, const double* dxi_dx,
                          const double* rmat, const int32_t* fail, double* node_force) {
  const int32_t count = iglobal(w::tetc_count);
  solid::param4_family_forces<20, 10>(count, [&](int32_t e) { return fail[e] == 1; }, table<5, 20, 10>().dn, node,
                                     volume, stress, dxi_dx, rmat, node_force);
}

void tetl_compute_fmat(const double* node_coord, const double* dxi_dy, int32_t element, double* f) {
  fmat_at<1, 4, 1>(node_coord, dxi_dy, element, 1, f);
}
void tetq_compute_fmat(const double* node_coord, const double* dxi_dy, int32_t element, int32_t ip, double* f) {
  fmat_at<3, 10, 4>(node_coord, dxi_dy, element, ip, f);
}
// ip runs from 1 to 10 and is not checked.
void tetc_compute_fmat(const double* node_coord, const double* dxi_dy, int32_t element, int32_t ip, double* f) {
  fmat_at<5, 20, 10>(node_coord, dxi_dy, element, ip, f);
}
