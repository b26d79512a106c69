// Quadratic and cubic hexahedra: one template over node and point counts;
// the cubic family also keeps its element size and stops an element's
// Jacobian pass at its first inverted point.
#include "solver/elements/hex_higher.h"

#include <algorithm>
#include <cmath>

#include "solver/step/compute.h"
#include "solver/store/database.h"
#include "solver/store/database_functions.h"
#include "solver/store/database_ip.h"
#include "solver/store/globals.h"
#include "solver/elements/hex_tensor.h"
#include "solver/materials/mat_main.h"
#include "solver/elements/solid_kernels.h"

namespace {

using solid::identity;

// F is the family code, N its node count and P its point count; the code below uses <4, 27, 27>
// and <6, 64, 64>.
template <int F, int N, int P>
const solid::Table<F, N, P, 3>& table() {
  return solid::table_of<F, N, P, 3>();
}

// Switch for both families, read at each call of tensor(), so it takes effect from the next pass
// on.
bool dense_kernels = false;

// Points (and nodes) per direction of the family.
template <int F>
constexpr int rows = F == 4 ? 3 : 4;

// The family's tensor-product table, or null where its functions or points
// are not of that form (then the per-point kernels serve).
template <int F>
const solid::TensorTable<F, rows<F>>* tensor() {
  // One table per family, constructed on the first call even when the dense kernels are selected;
  // turning them off again therefore needs no rebuild.
  static const solid::TensorTable<F, rows<F>> t;
  return t.valid && !dense_kernels ? &t : nullptr;
}

// Tensor-product Jacobians of the quadratic and cubic lattices.
__attribute__((target_clones("avx2", "default"))) void lattice_jacobians(const solid::TensorTable<4, 3>& t,
                                                                         const double (&x)[3][27],
                                                                         double (&jac)[27][9]) {
  // target_clones compiles this body for AVX2 and for the baseline and selects one by processor at
  // run time. The overloads differ in table type, which lets element_jacobians pick the right one
  // at compile time.
  solid::tensor_jacobians(t, x, jac);
}

__attribute__((target_clones("avx2", "default"))) void lattice_jacobians(const solid::TensorTable<6, 4>& t,
                                                                         const double (&x)[3][64],
                                                                         double (&jac)[64][9]) {
  solid::tensor_jacobians(t, x, jac);
}

// Jacobians at all points of one element from its nodes.
template <int F, int N, int P>
void element_jacobians(const solid::TensorTable<F, rows<F>>* tt, const solid::Table<F, N, P, 3>& t,
                       const int32_t* nodes, const double* node_coord, double (&jac)[P][9]) {
  // The lattice kernel wants coordinates by component and in lattice order, hence the lookup
  // through node_at. Node numbers start at 1, and they are widened to 64 bits before the
  // multiplication so that large models do not overflow.
  if (tt != nullptr) {
    double x[3][N];
    for (int s = 0; s < N; ++s) {
      const double* c = node_coord + 3 * (int64_t{nodes[tt->node_at[s]]} - 1);
      x[0][s] = c[0];
      x[1][s] = c[1];
      x[2][s] = c[2];
    }
    lattice_jacobians(*tt, x, jac);
    return;
  }
  double x[N][3];
  solid::gather(nodes, node_coord, x);
  // Per-point form, used when there is no tensor table: nodes stay in element order and each point
  // has its own derivative block.
  for (int p = 0; p < P; ++p) solid::jacobian(x, t.dn[p], jac[p]);
}

// Jacobian pass over one family. For each element that is not skipped it forms J at the points,
// then the inverse, the point volume (weight times determinant) and the gradient F = J dxi_dy,
// where dxi_dy is the inverse Jacobian of the reference shape. Points without positive volume take
// the erosion branch. The cubic family also updates the element size when esize is given.
template <int F, int N, int P>
void dxidx(const int32_t* node, const double* node_coord, double* dxi_dx, const double* dxi_dy, double* volume,
           const double* inivol, double* fmat, int32_t* fail, const int32_t* inifmat_flg, const double* ini_fmat,
           const int32_t* pid, const int32_t* part_matid, const int32_t* mat_type, double* esize,
           const double* size_sf) {
  constexpr bool cubic = F == 6;
  const int32_t count = iglobal(F);
  // An exact comparison: true only while the time still equals the start time.
  const bool at_start = rglobal(w::time) == rglobal(w::start_time);
  const auto& t = table<F, N, P>();
  const auto* tt = tensor<F>();
  // The set-up pass writes the inverses over dxi_dy, each point's before its
  // gradient is formed: there the points go one by one.
  const bool in_place = dxi_dx == dxi_dy;
  for (int32_t e = 0; e < count; ++e) {
    if (fail[e] == 1) continue;
    // Elements of type 4 are handled at the start time only, so afterwards they keep the inverses
    // and volumes of that pass.
    if (!at_start && solid::type_of(e, pid, part_matid, mat_type) == 4) continue;
    double jac[P][9], jinvs[P][9], dets[P], fs[P][9];
    element_jacobians(tt, t, node + N * int64_t{e}, node_coord, jac);
    if (in_place)
      for (int p = 0; p < P; ++p) mathk::inv_3x3(jac[p], jinvs[p], dets[p]);
    else
      solid::jacobian_points(P, &jac[0][0], dxi_dy + 9 * P * int64_t{e}, &jinvs[0][0], dets, &fs[0][0]);
    // Neutral factors for a call without size_sf: the divisor (1 + 0) * 1 leaves the gradients
    // unscaled.
    double s[4] = {0.0, 0.0, 0.0, 1.0};
    if (size_sf != nullptr)
      for (int k = 0; k < 4; ++k) s[k] = size_sf[4 * int64_t{e} + k];
    // Largest |grad xi_c|^2 over the points; divided by the direction's
    // factor once (the same as the largest quotient: division rounds
    // monotonically).
    const bool sized = cubic && esize != nullptr;
    double g2[3] = {0.0, 0.0, 0.0};
    for (int p = 0; p < P; ++p) {
      const int64_t q = P * int64_t{e} + p;
      const double* jinv = jinvs[p];
      double* f = fs[p];
      const double v = t.w[p] * dets[p];
      if (sized)
        for (int c = 0; c < 3; ++c)
          g2[c] = std::max(g2[c], jinv[c] * jinv[c] + jinv[c + 3] * jinv[c + 3] + jinv[c + 6] * jinv[c + 6]);
      double* dx = dxi_dx + 9 * q;
      // A NaN volume also fails this test and goes to the other branch.
      if (v > 0.0) {
        volume[q] = v;
        for (int k = 0; k < 9; ++k) dx[k] = jinv[k];
        // Must follow the copy into dx: with shared storage dxi_dy now holds this point's new
        // inverse, so F = J J^-1 is the identity up to rounding.
        if (in_place) solid::mat_mul(jac[p], dxi_dy + 9 * q, f);
      } else {
        // The quadratic family asks for erosion at any time, the cubic one not at the start time.
        // Element numbers passed on start at 1.
        if (!cubic || !at_start) erode_element(e + 1, F, 5);
        // Keeps a tiny share of the initial volume instead of a zero or negative one; the zero
        // gradients set next remove the point's contribution to the nodal forces.
        volume[q] = 1e-12 * inivol[q];
        for (int k = 0; k < 9; ++k) dx[k] = 0.0;
        // Leaves the remaining points of a cubic element, and the gradient of this one, as the
        // previous pass stored them.
        if (cubic) break;
        for (int k = 0; k < 9; ++k) f[k] = identity[k];
      }
      // Applies the initial gradient only for a flagged element; otherwise the pass stores F as
      // formed.
      solid::store_f(f, ini_fmat, 9 * q, inifmat_flg[e] == 1, fmat + 9 * q);
    }
    if (sized) {
      double m = 1e-20;
      // A scale factor s[3] of zero or less leaves m at its floor of 1e-20, which makes the size
      // 1.4e10.
      if (s[3] > 0.0)
        for (int c = 0; c < 3; ++c) m = std::max(m, g2[c] / ((1.0 + s[c]) * s[3]));
      // For a cube of side 2 with neutral factors the inverse Jacobian is the identity, m is 1 and
      // the size is 1.4. The largest gradient decides, so the thinnest direction sets the size.
      esize[e] = 1.4 / std::sqrt(m);
    }
  }
}

// Splits F of each point into rotation and stretch and adds the strain increment to the total.
// Skipped elements keep their total strain.
template <int F, int P>
void compute_strain(const double* fmat, double* rmat, double* umat, double* uinv, double* strain, double* deps,
                    int32_t* invflg, const int32_t* fail, const int32_t* pid, const int32_t* part_matid,
                    const int32_t* mat_type) {
  const int32_t count = iglobal(F);
  if (count <= 0) return;
  // Cleared before the GPU test, so the flags are reset here even when the rest of the work is
  // done there.
  for (int32_t e = 0; e < count; ++e) invflg[e] = 0;
  if (element_work_on_gpu()) return;
  const auto skip = [&](int32_t e) { return fail[e] == 1 || solid::type_of(e, pid, part_matid, mat_type) == 4; };
  // Only the cubic family clears the increments of skipped elements; a quadratic element that is
  // skipped keeps its last ones.
  if (F == 6)
    for (int32_t e = 0; e < count; ++e)
      if (skip(e))
        for (int64_t k = 0; k < 6 * P; ++k) deps[6 * P * int64_t{e} + k] = 0.0;
  // The batch argument is 9 elements (243 points) for the quadratic family and 4 (256 points) for
  // the cubic one. Grouping neighbouring elements lets polar_points work on one unbroken block.
  solid::element_runs(count, P < 256 ? 256 / P : 1, skip, [&](int32_t e0, int32_t e1) {
    solid::polar_points(P * int64_t{e0}, P * int64_t{e1 - e0}, fmat, rmat, umat, uinv, deps);
    // Has to follow polar_points, which fills deps for the same range. Six components per point.
    for (int64_t k = 6 * P * int64_t{e0}; k < 6 * P * int64_t{e1}; ++k) strain[k] += deps[k];
  });
}

// Assembles the internal forces of a family into node_force, through the tensor kernels where a
// table exists and the shared per-point kernel otherwise. Both paths use the same skip rule.
template <int F, int N, int P>
void forces(const int32_t* node, const double* volume, const double* stress, const double* dxi_dx,
            const double* rmat, const int32_t* fail, const int32_t* pid, const int32_t* part_matid,
            const int32_t* mat_type, double* node_force) {
  const int32_t count = iglobal(F);
  const auto& t = table<F, N, P>();
  const auto* tt = tensor<F>();
  const auto skip = [&](int32_t e) { return fail[e] == 1 || solid::type_of(e, pid, part_matid, mat_type) == 4; };
  if (tt == nullptr) {
    solid::hex_family_forces<N, P>(count, skip, t.dn, node, volume, stress, dxi_dx, rmat, node_force);
    return;
  }
  for (int32_t e = 0; e < count; ++e) {
    if (skip(e)) continue;
    double a[P][3][3], fs[3][N];
    // Combines volume, stress, gradients and rotation into one 3x3 tensor per point, so that the
    // tensor kernel below needs no further element data.
    solid::hex_point_tensors(P * int64_t{e}, P, volume, stress, dxi_dx, rmat, &a[0][0][0]);
    solid::tensor_forces(*tt, a, fs);
    const int32_t* nodes = node + N * int64_t{e};
    for (int s = 0; s < N; ++s) {
      // Subtracted, so node_force receives the opposite sign to single_forces. Neighbouring
      // elements write to the same nodes, so running this loop in parallel would need separate
      // buffers or a colouring.
      double* out = node_force + 3 * (int64_t{nodes[tt->node_at[s]]} - 1);
      out[0] -= fs[0][s];
      out[1] -= fs[1][s];
      out[2] -= fs[2][s];
    }
  }
}

// Forms F at one point directly from the nodes, without reading the stored gradients. Element and
// ip start at 1; the initial gradient is applied only when the element is flagged and with_initial
// is 1.
template <int F, int N, int P>
void fmat_at(int32_t element, int32_t ip, const double* node_coord, const double* dxi_dy, const int32_t* inifmat_flg,
             const double* ini_fmat, int32_t with_initial, double* f) {
  int32_t nodes[N];
  element_nodes(element, F, nodes);
  double x[N][3], j[9], g[9];
  solid::gather(nodes, node_coord, x);
  solid::jacobian(x, table<F, N, P>().dn[ip - 1], j);
  // First value of the point: element 2, ip 1 of the quadratic family gives q = 27, hence offset
  // 243.
  const int64_t q = P * (int64_t{element} - 1) + ip - 1;
  solid::mat_mul(j, dxi_dy + 9 * q, g);
  solid::store_f(g, ini_fmat, 9 * q, inifmat_flg[element - 1] == 1 && with_initial == 1, f);
}

// Resisting force of one element from the given coordinates (positive sign):
// hexq takes its point volumes from the coordinates, hexc from the store.
template <int F, int N, int P>
void single_forces(int32_t element, const double* coord, double* f) {
  for (int k = 0; k < 3 * N; ++k) f[k] = 0.0;
  int32_t nodes[N];
  element_nodes(element, F, nodes);
  double x[N][3];
  solid::gather(nodes, coord, x);
  const auto& t = table<F, N, P>();
  for (int p = 0; p < P; ++p) {
    double j[9], jinv[9], det = 0.0, g[6];
    solid::jacobian(x, t.dn[p], j);
    inv_3x3(j, jinv, det);
    const double v = F == 4 ? det * t.w[p] : ip_volume(element, F, p + 1);
    get_stress_tensor_global(element, F, p + 1, g);
    // The six stress values are ordered 11, 22, 33, 12, 23, 13 and expanded to the full symmetric
    // tensor.
    const double sig[3][3] = {{g[0], g[3], g[5]}, {g[3], g[1], g[4]}, {g[5], g[4], g[2]}};
    for (int n = 0; n < N; ++n) {
      const double* d = t.dn[p][n];
      double dx[3];
      // Chain rule: entry 3 * m + c of the inverse is the derivative of xi_c by x_m, so the sum
      // gives the derivative of shape function n by x_m.
      for (int m = 0; m < 3; ++m) dx[m] = d[0] * jinv[3 * m] + d[1] * jinv[3 * m + 1] + d[2] * jinv[3 * m + 2];
      for (int i = 0; i < 3; ++i) f[3 * n + i] += v * (sig[i][0] * dx[0] + sig[i][1] * dx[1] + sig[i][2] * dx[2]);
    }
  }
}

}  // namespace

void hexq_internal_forces_single(int32_t element, double* f) {
  // Cleared before the failure test, so a failed element returns 81 zeros.
  for (int k = 0; k < 81; ++k) f[k] = 0.0;
  if (element_fail(element, 4) == 1) return;
  single_forces<4, 27, 27>(element, db_segment(ip_node_coord).ptr, f);
}

void hexc_internal_forces_single(int32_t element, double* f) {
  for (int k = 0; k < 192; ++k) f[k] = 0.0;
  if (element_fail(element, 6) == 1) return;
  hexc_internal_forces_single_1(element, f, db_segment(ip_node_coord).ptr);
}

// Does not test for failure; hexc_internal_forces_single does that before it calls this. Taking
// the coordinates as an argument allows positions other than the stored ones.
void hexc_internal_forces_single_1(int32_t element, double* f, const double* node_coord) {
  single_forces<6, 64, 64>(element, node_coord, f);
}

void hex_higher_dense_kernels(bool on) { dense_kernels = on; }
// Also false while the dense kernels are selected, whatever form the family's table has.
bool hex_higher_tensor_form(int32_t family) {
  if (family == 4) return tensor<4>() != nullptr;
  if (family == 6) return tensor<6>() != nullptr;
  return false;
}

// Requests the table and drops the result; nothing is returned to the caller.
void hexq_dn_dxi() { (void)table<4, 27, 27>(); }
void hexc_dn_dxi() { (void)table<6, 64, 64>(); }
void hexq_sf(const double* xi, double* n) { element_sfun(xi, 4, n); }
void hexc_sf(const double* xi, double* n) { element_sfun(xi, 6, n); }
// The point index p starts at 0 here, unlike the ip arguments elsewhere in these functions.
const double* hexq_dn(int32_t p) { return &table<4, 27, 27>().dn[p][0][0]; }
const double* hexc_dn(int32_t p) { return &table<6, 64, 64>().dn[p][0][0]; }

// Passes null for esize and size_sf, which switches the size update off.
void hexq_dxidx(const int32_t* node, const double* node_coord, double* dxi_dx, const double* dxi_dy, double* volume,
                const double* inivol, double* fmat, int32_t* fail, const int32_t* inifmat_flg, const double* ini_fmat,
                const int32_t* pid, const int32_t* part_matid, const int32_t* mat_type) {
  dxidx<4, 27, 27>(node, node_coord, dxi_dx, dxi_dy, volume, inivol, fmat, fail, inifmat_flg, ini_fmat, pid,
                   part_matid, mat_type, nullptr, nullptr);
}

void hexc_dxidx(const int32_t* node, const double* node_coord, double* dxi_dx, const double* dxi_dy, double* volume,
                const double* inivol, double* fmat, int32_t* fail, const int32_t* inifmat_flg, const double* ini_fmat,
                const int32_t* pid, const int32_t* part_matid, const int32_t* mat_type, double* esize,
                const double* size_sf) {
  dxidx<6, 64, 64>(node, node_coord, dxi_dx, dxi_dy, volume, inivol, fmat, fail, inifmat_flg, ini_fmat, pid,
                   part_matid, mat_type, esize, size_sf);
}

// uinv comes last here but follows umat in hexc_compute_strain. The neighbouring arguments are
// pointers to double, so a mixed-up call can compile without an error.
void hexq_compute_strain(const double* fmat, double* rmat, double* umat, const int32_t* fail, double* strain,
                         double* deps, int32_t* invflg, const int32_t* pid, const int32_t* part_matid,
                         const int32_t* mat_type, double* uinv) {
  compute_strain<4, 27>(fmat, rmat, umat, uinv, strain, deps, invflg, fail, pid, part_matid, mat_type);
}

void hexc_compute_strain(const double* fmat, double* rmat, double* umat, double* uinv, double* strain, double* deps,
                         int32_t* invflg, const int32_t* fail, const int32_t* pid, const int32_t* part_matid,
                         const int32_t* mat_type) {
  compute_strain<6, 64>(fmat, rmat, umat, uinv, strain, deps, invflg, fail, pid, part_matid, mat_type);
}

void hexq_internal_forces(const int32_t* node, const double* volume, const double* stress, const double* dxi_dx,
                          const double* rmat, const int32_t* fail, const int32_t* pid, const int32_t* part_matid,
                          const int32_t* mat_type, double* node_force) {
  forces<4, 27, 27>(node, volume, stress, dxi_dx, rmat, fail, pid, part_matid, mat_type, node_force);
}

void hexc_internal_forces(const int32_t* node, const double* volume, const double* stress, const double* dxi_dx,
                          const double* rmat, const int32_t* fail, const int32_t* pid, const int32_t* part_matid,
                          const int32_t* mat_type, double* node_force) {
  forces<6, 64, 64>(node, volume, stress, dxi_dx, rmat, fail, pid, part_matid, mat_type, node_force);
}

void hexq_compute_fmat(int32_t element, int32_t ip, const double* node_coord, const double* dxi_dy,
                       const int32_t* inifmat_flg, const double* ini_fmat, int32_t with_initial, double* f) {
  fmat_at<4, 27, 27>(element, ip, node_coord, dxi_dy, inifmat_flg, ini_fmat, with_initial, f);
}

void hexc_compute_fmat(int32_t element, int32_t ip, const double* node_coord, const double* dxi_dy,
                       const int32_t* inifmat_flg, const double* ini_fmat, int32_t with_initial, double* f) {
  fmat_at<6, 64, 64>(element, ip, node_coord, dxi_dy, inifmat_flg, ini_fmat, with_initial, f);
}

// Makes the current shape of one cubic element its new volume reference while F is kept. A failed
// element returns at once, with arrays and volume_ratio untouched.
void hexc_inifmat(const double* fmat, double* ini_fmat, double* dxi_dx, const double* dxi_dy, double* volume,
                  double* esize, const int32_t* node, const int32_t* fail, const double* node_coord,
                  double& volume_ratio, int32_t element) {
  const int64_t e = element - 1;
  if (fail[e] == 1) return;
  const auto& t = table<6, 64, 64>();
  double x[64][3];
  solid::gather(node + 64 * e, node_coord, x);
  double m = 1e-20, v_old = 0.0, v_new = 0.0;
  for (int p = 0; p < 64; ++p) {
    const int64_t q = 64 * e + p;
    double j[9], jinv[9], det = 0.0;
    solid::jacobian(x, t.dn[p], j);
    mathk::inv_3x3(j, jinv, det);
    for (int k = 0; k < 9; ++k) dxi_dx[9 * q + k] = jinv[k];
    // The stored volume has to be added before the next line overwrites it, or the ratio would
    // lose its old part.
    v_old += volume[q];
    volume[q] = t.w[p] * det;
    v_new += volume[q];
    // ini_fmat = (J dxi_dy)^-1 F: the next Jacobian pass gives F again.
    double g[9], ginv[9], gdet = 0.0;
    solid::mat_mul(j, dxi_dy + 9 * q, g);
    mathk::inv_3x3(g, ginv, gdet);
    solid::mat_mul(ginv, fmat + 9 * q, ini_fmat + 9 * q);
    for (int c = 0; c < 3; ++c) m = std::max(m, jinv[c] * jinv[c] + jinv[c + 3] * jinv[c + 3] + jinv[c + 6] * jinv[c + 6]);
  }
  // Ratio of the sums over the 64 points, so a distorted element gives one overall value rather
  // than a point average.
  volume_ratio = v_new / v_old;
  esize[e] = 1.8 / std::sqrt(m);
}

// Same ratio as hexc_inifmat computes, but read-only: the stored volumes stay as they are. It does
// not test for failure.
double hexc_volume_ratio(int32_t element) {
  const auto& t = table<6, 64, 64>();
  int32_t nodes[64];
  element_nodes(element, 6, nodes);
  double x[64][3];
  solid::gather(nodes, db_segment(ip_node_coord).ptr, x);
  const double* volume = db_segment(ip_hexc_volume).ptr + 64 * (int64_t{element} - 1);
  double v_now = 0.0, v_stored = 0.0;
  for (int p = 0; p < 64; ++p) {
    double j[9], jinv[9], det = 0.0;
    solid::jacobian(x, t.dn[p], j);
    // Called for the determinant; the inverse is not used here.
    mathk::inv_3x3(j, jinv, det);
    v_now += t.w[p] * det;
    v_stored += volume[p];
  }
  return v_now / v_stored;
}
