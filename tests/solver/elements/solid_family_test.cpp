// Solid element families on a single element in the store: shape functions,
// volumes, rigid motion, constant strain, inversion and element size.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

#include "tests/solver/hex_mesh_support.h"
#include "tests/solver/solid_element_support.h"
#include "solver/step/compute.h"
#include "solver/step/compute_segments.h"
#include "solver/store/database.h"
#include "solver/store/database_access.h"
#include "solver/elements/element_shape.h"
#include "solver/elements/element_tables.h"
#include "solver/store/globals.h"
#include "solver/elements/hex_higher.h"
#include "solver/elements/element_reference.h"
#include "solver/elements/prism.h"

namespace {

using hex_mesh::sized;
using solid_element::distortion_det;
using solid_element::node_params;
using solid_element::nodes_of;
using solid_element::place;
using solid_element::prism;
using solid_element::tet;
using solid_element::twelve;

// For the prisms weight_sum is already the volume of the reference shape, since the triangle area
// 1/2 times the axis length 2 is 1. The tests use it both as the expected sum of the quadrature
// weights and as V in the expected element size.
struct Family {
  int f;
  const char* name;
  double weight_sum;  // volume of the unit reference shape as the rule integrates it
};
// Reference shapes: the tetrahedron (0,0,0) (1,0,0) (0,1,0) (0,0,1) of volume
// 1/6, the cube [-1, 1]^3 of volume 8.
const Family families[] = {{1, "tetl", 1.0 / 6.0}, {2, "hexl", 8.0},     {3, "tetq", 4.0 / 24.0},
                           {4, "hexq", 7.9999},    {5, "tetc", 0.1666678}, {6, "hexc", 7.9992},
                           {7, "pril", 1.0},       {8, "priq", 0.999996},  {9, "pric", 1.0}};

// Each table has ten entries so that the family number, 1 to 9, indexes it directly.
constexpr db_slot<'i'> s_node[10] = DB_FAMILY_SLOTS('i', node);
constexpr db_slot<'i'> s_fail[10] = DB_FAMILY_SLOTS('i', fail);
constexpr db_slot<'i'> s_pid[10] = DB_FAMILY_SLOTS('i', pid);
constexpr db_slot<'i'> s_iflg[10] = DB_FAMILY_SLOTS('i', inifmat_flg);
constexpr db_slot<'i'> s_inv[10] = DB_FAMILY_SLOTS('i', invflg);
constexpr db_slot<'r'> s_dx[10] = DB_FAMILY_SLOTS('r', dxi_dx);
constexpr db_slot<'r'> s_dy[10] = DB_FAMILY_SLOTS('r', dxi_dy);
constexpr db_slot<'r'> s_vol[10] = DB_FAMILY_SLOTS('r', volume);
constexpr db_slot<'r'> s_ivol[10] = DB_FAMILY_SLOTS('r', inivol);
constexpr db_slot<'r'> s_f[10] = DB_FAMILY_SLOTS('r', fmat);
constexpr db_slot<'r'> s_f0[10] = DB_FAMILY_SLOTS('r', ini_fmat);
constexpr db_slot<'r'> s_r[10] = DB_FAMILY_SLOTS('r', rmat);
constexpr db_slot<'r'> s_u[10] = DB_FAMILY_SLOTS('r', umat);
constexpr db_slot<'r'> s_ui[10] = DB_FAMILY_SLOTS('r', uinv);
constexpr db_slot<'r'> s_eps[10] = DB_FAMILY_SLOTS('r', strain);
constexpr db_slot<'r'> s_de[10] = DB_FAMILY_SLOTS('r', deps);
constexpr db_slot<'r'> s_sig[10] = DB_FAMILY_SLOTS('r', stress);

// One element of family f, reference size `size`, set up in a fresh store.
void build(int f, double size, bool distort = true) {
  // Every call allocates the heaps and sizes the segments again, so a pointer taken from
  // db_segment before a build has to be fetched again after it, as the rigid motion test does with
  // the nodal force.
  for (const char* h : {"l", "i", "r", "s", "c"}) db_memory_check::db_alloc(1000, h);
  // d is the number of derivatives stored per point: three directions times four dependent
  // coordinates (12) or three independent ones (9).
  const int nn = nodes_of(f), np = element_nip(f), d = twelve(f) ? 12 : 9;
  // The element counts of all nine families are cleared before one is set, so that a count left by
  // an earlier build of another family cannot bring that family into the passes.
  for (int k = 1; k <= 9; ++k) iglobal(k) = 0;
  iglobal(f) = 1;
  iglobal(w::node_count) = nn;
  iglobal(w::material_count) = 1;
  iglobal(w::part_count) = 1;
  rglobal(w::time) = rglobal(w::start_time) = 0.0;
  for (auto s : {ip_node_ini_coord, ip_node_coord, ip_node_force}) sized(s, 3 * nn);
  sized(s_node[f], nn);
  for (auto s : {s_fail[f], s_pid[f], s_iflg[f], s_inv[f]}) sized(s, 1);
  for (auto s : {s_dx[f], s_dy[f]}) sized(s, d * np);
  for (auto s : {s_f[f], s_f0[f], s_r[f]}) sized(s, 9 * np);
  for (auto s : {s_u[f], s_ui[f], s_eps[f], s_de[f], s_sig[f]}) sized(s, 6 * np);
  for (auto s : {s_vol[f], s_ivol[f]}) sized(s, np);
  // The store keeps earlier contents: start from zero.
  for (auto s : {s_dx[f], s_dy[f], s_f[f], s_f0[f], s_r[f], s_u[f], s_ui[f], s_eps[f], s_de[f], s_sig[f], s_vol[f],
                 s_ivol[f], ip_node_force})
    for (auto& v : db_segment(s)) v = 0.0;
  for (auto s : {s_fail[f], s_iflg[f], s_inv[f]}) db_segment(s).ptr[0] = 0;
  if (f == 6) sized(ip_hexc_esize, 1);
  for (auto s : {ip_part_matid, ip_mat_type}) sized(s, 1);
  // Part, material and node numbers in the store start at 1, hence the ones here and n + 1 in the
  // connectivity below.
  db_segment(ip_part_matid).ptr[0] = 1;
  db_segment(ip_mat_type).ptr[0] = 1;
  db_segment(s_pid[f]).ptr[0] = 1;
  const auto params = node_params(f);
  double* x0 = db_segment(ip_node_ini_coord).ptr;
  for (int n = 0; n < nn; ++n) {
    place(f, params[n], size, x0 + 3 * n, distort);
    db_segment(s_node[f]).ptr[n] = n + 1;
  }
  double* x = db_segment(ip_node_coord).ptr;
  // Current and initial positions start equal, so an element that is built but not deformed has
  // the identity as its deformation gradient.
  for (int i = 0; i < 3 * nn; ++i) x[i] = x0[i];
  double* u = db_segment(s_u[f]).ptr;
  double* ui = db_segment(s_ui[f]).ptr;
  double* r = db_segment(s_r[f]).ptr;
  for (int q = 0; q < np; ++q)
    for (int c = 0; c < 3; ++c) {
      // Stretch, inverse stretch and rotation start as the identity. The symmetric tensors keep
      // their three normal parts first, while the 3 x 3 rotation has its diagonal at words 0, 4
      // and 8, which is 4 * c. Left at zero, the first strain increment would be measured from a
      // collapsed state.
      u[6 * q + c] = ui[6 * q + c] = 1.0;
      r[9 * q + 4 * c] = 1.0;
    }
  // This has to come last, as it works from the coordinates, connectivity and counts set above. It
  // also fills the point volumes zeroed earlier: the volume test reads them straight after build,
  // with no other pass in between.
  compute_reference_jacobians();
}

// Moves every node by x = A X + b from its initial position.
void deform(const double (&a)[3][3], const double* b) {
  // The map is applied to the initial coordinates and not to the current ones, so a second call
  // replaces the first instead of adding to it. The reference reset tests depend on this when they
  // go from one affine map to another.
  const double* x0 = db_segment(ip_node_ini_coord).ptr;
  double* x = db_segment(ip_node_coord).ptr;
  for (int n = 0; n < iglobal(w::node_count); ++n)
    for (int r = 0; r < 3; ++r)
      x[3 * n + r] = a[r][0] * x0[3 * n] + a[r][1] * x0[3 * n + 1] + a[r][2] * x0[3 * n + 2] + b[r];
}

// Jacobian and strain passes, Hooke's law in the rotated frame, force pass.
void run_step(int f, double young = 200e9, double nu = 0.3) {
  // The order matters: the Jacobian pass supplies the deformation gradient and volumes, the strain
  // pass turns the gradient into strain, and the stress written here by hand stands in for a
  // material law before the force pass reads it.
  compute_dxi_dx();
  compute_strain();
  // These are the Lame constants. With young = 1e9 and nu = 0.25, as in the patch test, lam =
  // 0.25e9 / (1.25 * 0.5) = 4e8 and mu = 1e9 / 2.5 = 4e8. The formula divides by zero at nu = 0.5.
  const double lam = young * nu / ((1 + nu) * (1 - 2 * nu)), mu = young / (2 * (1 + nu));
  const double* eps = db_segment(s_eps[f]).ptr;
  double* sig = db_segment(s_sig[f]).ptr;
  for (int q = 0; q < element_nip(f); ++q) {
    const double* e = eps + 6 * q;
    const double tr = e[0] + e[1] + e[2];
    for (int i = 0; i < 3; ++i) sig[6 * q + i] = lam * tr + 2 * mu * e[i];
    // The shear terms take mu and not 2 * mu because the stored shear strains are engineering
    // strains, twice the tensor components.
    for (int i = 3; i < 6; ++i) sig[6 * q + i] = mu * e[i];
  }
  compute_internal_forces();
}

class SolidFamily : public ::testing::TestWithParam<Family> {};

// This test needs no store: it compares the interpolated position of a point with the position the
// same affine map gives directly. Agreement at points that are not nodes shows that the functions
// reproduce linear fields.
TEST_P(SolidFamily, PartitionOfUnityAndLinearFields) {
  const int f = GetParam().f;
  const auto params = node_params(f);
  // The arrays are sized for the largest family, the cubic hexahedron with 64 nodes; d leaves room
  // for four derivatives per node.
  double xn[64][3];
  for (int n = 0; n < nodes_of(f); ++n) place(f, params[n], 1.0, xn[n]);
  const std::array<double, 4> pts[3] = {{0.1, 0.2, 0.3, 0.4}, {0.25, 0.05, 0.6, 0.1}, {0.7, 0.1, 0.1, 0.1}};
  for (auto p : pts) {
    // The table holds tetrahedron coordinates that sum to 1, and other shapes remap them into
    // their own range. The first point becomes (0.1, 0.2, 0.7, 0.1) in a prism, with the first
    // three still summing to 1, and (-0.8, 0.6, 0.1) in a hexahedron.
    if (prism(f)) p = {p[0], p[1], 1 - p[0] - p[1], 2 * p[2] - 0.5};
    else if (!tet(f)) p = {2 * p[0] - 1, 1 - 2 * p[1], 2 * p[2] - 0.5, 0};
    double n[64], d[256], x[3] = {}, want[3];
    element_sfun(p.data(), f, n);
    double sum = 0.0;
    for (int a = 0; a < nodes_of(f); ++a) {
      sum += n[a];
      for (int r = 0; r < 3; ++r) x[r] += n[a] * xn[a][r];
    }
    EXPECT_NEAR(sum, 1.0, 1e-12);
    place(f, p, 1.0, want);
    for (int r = 0; r < 3; ++r) EXPECT_NEAR(x[r], want[r], 1e-12);
    if (f == 2 || prism(f)) continue;
    // Derivatives: sum to zero (hexahedra) or, by the dependent coordinate
    // removed, reproduce the linear map (tetrahedra).
    element_sfun_deriv(p.data(), f, d);
    // Derivatives are stored node by node, dim values each, so d[dim * a + c] belongs to node a
    // and coordinate c.
    const int dim = twelve(f) ? 4 : 3;
    for (int c = 0; c < dim; ++c) {
      double s = 0.0, g[3] = {};
      for (int a = 0; a < nodes_of(f); ++a) {
        s += d[dim * a + c];
        for (int r = 0; r < 3; ++r) g[r] += d[dim * a + c] * xn[a][r];
      }
      if (!tet(f)) {
        EXPECT_NEAR(s, 0.0, 1e-12);
        // dx/dxi_c = column c of the distortion, unit step in xi_c
        double e0[3], e1[3];
        // Subtracting the image of the origin removes any constant part of the map, which leaves
        // the column that g must match.
        std::array<double, 4> q0 = {0, 0, 0, 0}, q1 = q0;
        q1[c] = 1.0;
        place(f, q0, 1.0, e0);
        place(f, q1, 1.0, e1);
        for (int r = 0; r < 3; ++r) EXPECT_NEAR(g[r], e1[r] - e0[r], 1e-12);
      }
    }
  }
}

TEST_P(SolidFamily, VolumesSumToTheElementVolume) {
  const Family fam = GetParam();
  // The small size brings the volumes down by a factor of 1e6, which is why the sum is compared as
  // a ratio and not as a difference.
  for (double size : {1.0, 0.01}) {
    build(fam.f, size);
    const double* v = db_segment(s_vol[fam.f]).ptr;
    double sum = 0.0;
    for (int q = 0; q < element_nip(fam.f); ++q) {
      EXPECT_GT(v[q], 0.0);
      sum += v[q];
    }
    double wsum = fam.weight_sum;
    // For these families the table value is rounded and good only to 1e-6. The volume check at
    // 1e-12 needs the sum of the weights themselves, so it is formed here and then compared with
    // the table.
    if (fam.f == 4 || fam.f == 5 || fam.f == 6 || fam.f == 8 || fam.f == 9) {
      wsum = 0.0;
      for (int q = 1; q <= element_nip(fam.f); ++q) wsum += ip_quadrature_weight(fam.f, q);
    }
    EXPECT_NEAR(wsum, fam.weight_sum, 1e-6);
    if (fam.f >= 7) wsum *= 0.5 * 2.0;  // triangle of area 1/2 times the axis of length 2
    const double exact = wsum * distortion_det * size * size * size;
    // tetc points 1-4 sit on coordinates summing to 0.99999.
    EXPECT_NEAR(sum / exact, 1.0, fam.f == 5 ? 1e-4 : 1e-12) << size;
    // mass rho * sum of point volumes
    const double rho = 7800.0;
    EXPECT_NEAR(rho * sum, rho * exact, rho * exact * (fam.f == 5 ? 1e-4 : 1e-12));
  }
}

TEST_P(SolidFamily, RigidMotionGivesNoForce) {
  const int f = GetParam().f;
  build(f, 0.5);
  // A 1e-3 stretch sets the force scale.
  const double stretch[3][3] = {{1.001, 0, 0}, {0, 1, 0}, {0, 0, 1}}, none[3] = {};
  deform(stretch, none);
  run_step(f);
  double scale = 0.0;
  const double* force = db_segment(ip_node_force).ptr;
  for (int i = 0; i < 3 * iglobal(w::node_count); ++i) scale = std::max(scale, std::abs(force[i]));
  ASSERT_GT(scale, 0.0);

  // The element is built again because the stretch left its force, strain and stretch tensors in
  // the store; the strain increment of the rotation would otherwise start from the stretched
  // state.
  build(f, 0.5);
  const double t = 0.7, c = std::cos(t), s = std::sin(t);
  // This is a turn of 0.7 rad about z followed by one about x with cosine 0.6 and sine 0.8. The
  // angles are large on purpose of the check: a strain linear in the displacements would give 1 -
  // cos(0.7), about 0.24, where the true strain is zero.
  const double rot[3][3] = {{c, -s, 0}, {s * 0.6, c * 0.6, -0.8}, {s * 0.8, c * 0.8, 0.6}}, shift[3] = {3, -2, 1};
  deform(rot, shift);
  run_step(f);
  force = db_segment(ip_node_force).ptr;
  for (int i = 0; i < 3 * iglobal(w::node_count); ++i) EXPECT_NEAR(force[i], 0.0, 1e-9 * scale) << i;
}

TEST_P(SolidFamily, ConstantStrainPatch) {
  const int f = GetParam().f;
  build(f, 2.0);
  // Symmetric small stretch: every point takes the same strain and stress;
  // the forces balance and do the virtual work -sigma V of a linear field.
  const double a[3][3] = {{1.001, 0.0002, 0}, {0.0002, 0.9995, 0.0003}, {0, 0.0003, 1.0004}}, b[3] = {0.1, 0, 0};
  deform(a, b);
  const double young = 1e9, nu = 0.25;
  run_step(f, young, nu);
  const int np = element_nip(f);
  const double* eps = db_segment(s_eps[f]).ptr;
  const double* sig = db_segment(s_sig[f]).ptr;
  // Point 0 serves as the reference for all the others, so the test asks for a uniform strain
  // without fixing its value.
  for (int q = 1; q < np; ++q)
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(eps[6 * q + i], eps[i], 1e-12) << q;
  double vol = 0.0;
  // These are the volumes of the deformed shape, updated by the Jacobian pass in run_step, and
  // they go with the current coordinates used for the work below.
  const double* v = db_segment(s_vol[f]).ptr;
  for (int q = 0; q < np; ++q) vol += v[q];
  const double* force = db_segment(ip_node_force).ptr;
  const double* x = db_segment(ip_node_coord).ptr;
  double work[3][3] = {}, total[3] = {};
  for (int n = 0; n < iglobal(w::node_count); ++n)
    for (int i = 0; i < 3; ++i) {
      total[i] += force[3 * n + i];
      // The sum over nodes of f_i x_j equals minus stress times volume when the stress is uniform.
      // As the forces add up to zero, the shift b drops out of it.
      for (int j = 0; j < 3; ++j) work[i][j] += force[3 * n + i] * x[3 * n + j];
    }
  // The six stress words are ordered xx, yy, zz, xy, yz, xz.
  const double s[3][3] = {{sig[0], sig[3], sig[5]}, {sig[3], sig[1], sig[4]}, {sig[5], sig[4], sig[2]}};
  const double ref = std::abs(sig[0]) * vol;
  for (int i = 0; i < 3; ++i) {
    EXPECT_NEAR(total[i], 0.0, 1e-9 * ref);
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(work[i][j], -s[i][j] * vol, 1e-6 * ref) << i << j;
  }
}

TEST_P(SolidFamily, InvertedElementErodesWithNegativeVolume) {
  const int f = GetParam().f;
  build(f, 1.0);
  rglobal(w::time) = 1e-3;  // past the start time
  // Mirroring x gives a determinant of -1, so the volume is negative at every point and not just
  // at some.
  const double flip[3][3] = {{-1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, none[3] = {};
  deform(flip, none);
  compute_dxi_dx();
  EXPECT_EQ(db_segment(s_fail[f]).ptr[0], 1);
  // An eroded element is left alone by the later passes.
  double* sig = db_segment(s_sig[f]).ptr;
  // With a large stress in place, a force pass that did not skip the element would produce nonzero
  // forces. Without it, zero forces would prove nothing.
  for (int q = 0; q < element_nip(f); ++q) sig[6 * q] = 1e6;
  compute_strain();
  compute_internal_forces();
  const double* force = db_segment(ip_node_force).ptr;
  for (int i = 0; i < 3 * iglobal(w::node_count); ++i) EXPECT_EQ(force[i], 0.0);
}

TEST(HigherOrderHexahedra, SingleElementForcesOpposeTheForcePass) {
  for (int f : {4, 6}) {
    build(f, 1.0);
    const double a[3][3] = {{1.002, 0.0004, 0}, {0.0004, 0.999, 0}, {0, 0, 1.001}}, b[3] = {};
    deform(a, b);
    // The single-element functions receive only the element number and an output array, so the
    // state they work from has to be in the store before they are called.
    run_step(f);
    std::vector<double> single(3 * nodes_of(f));
    if (f == 4) hexq_internal_forces_single(1, single.data());
    else hexc_internal_forces_single(1, single.data());
    const double* force = db_segment(ip_node_force).ptr;
    double scale = 0.0;
    for (int i = 0; i < 3 * nodes_of(f); ++i) scale = std::max(scale, std::abs(force[i]));
    for (int i = 0; i < 3 * nodes_of(f); ++i) EXPECT_NEAR(single[i], -force[i], 1e-9 * scale) << f << " " << i;
  }
}

// Element size from the faces and volume (the cubic hexahedron from its own
// Jacobian pass), then the stable step, for one element of edge scale `size`.
struct SizeAndStep {
  double h, dt;
};
// Adds to build the faces, masses and material data that the size and step passes need, then runs
// those passes. It starts from a fresh store, so successive calls do not influence each other.
SizeAndStep size_and_step(int f, double size, bool distort) {
  build(f, size, distort);
  const int nf = element_tables::num_element_face[f];
  iglobal(w::face_count) = nf;
  for (auto s : {ip_face_1}) sized(s, 6 * nf);
  for (auto s : {ip_face_ext, seg::fam_face[f]}) sized(s, nf);
  sized(ip_face_4, nf + 1);
  sized(ip_face_5, 1);
  for (auto s : {ip_face_center, ip_face_norm}) sized(s, 3 * nf);
  for (auto s : {ip_face_area, ip_face_size}) sized(s, nf);
  int32_t* face1 = db_segment(ip_face_1).ptr;
  for (int k = 1; k <= nf; ++k) {
    const int* c = element_tables::face_corners(f, k);
    // The corner numbers are stored without a lookup through the connectivity, because build
    // numbers the nodes of the only element 1 to nn in local order. Word 4 of the six-word face
    // record takes the face type.
    for (int j = 0; j < 4; ++j) face1[6 * (k - 1) + j] = c[j];
    face1[6 * (k - 1) + 4] = element_tables::iface_type(f, k);
    db_segment(seg::fam_face[f]).ptr[k - 1] = k;
    db_segment(ip_face_ext).ptr[k - 1] = 0;
    db_segment(ip_face_4).ptr[k - 1] = 1;
  }
  db_segment(ip_face_4).ptr[nf] = 1;
  const int nn = nodes_of(f);
  for (auto s : {ip_node_mass, ip_node_addmass}) sized(s, nn);
  sized(ip_node_velo, 3 * nn);
  for (auto s : {seg::fam_esize[f], seg::fam_mass[f]}) sized(s, 1);
  sized(seg::fam_stiffness[f], 6);
  sized(seg::fam_mscale[f], 2);
  sized(seg::fam_dt[f], 1);
  sized(ip_mat_parm, 200);
  sized(ip_part_rdata, 1000);
  for (auto& v : db_segment(ip_node_velo)) v = 0.0;
  for (auto& v : db_segment(ip_part_rdata)) v = 0.0;
  for (auto& v : db_segment(seg::fam_mscale[f])) v = 0.0;
  db_segment(ip_mat_parm).ptr[0] = 7800.0;
  double* st = db_segment(seg::fam_stiffness[f]).ptr;
  for (int k = 0; k < 6; ++k) st[k] = 0.0;
  // The two stiffness values and the density 7800 are repeated in the element_wave_factor call of
  // the scaling test, so a change here has to be made there too.
  st[0] = 80e9;
  st[1] = 166.67e9;
  rglobal(w::time) = rglobal(w::start_time) = 0.0;
  rglobal(w::end_time) = 1.0;
  rglobal(w::dt_scale) = 0.9;
  rglobal(w::dt) = 1e-20;
  // The limits 0 and 1e10 lie far outside the element's own step, so they do not stand in the way
  // of the value under test.
  rglobal(w::dt_min) = 0.0;
  rglobal(w::dt_max) = 1e10;
  // The size pass divides volume by face area, so the Jacobian and face passes come before it, and
  // the step pass comes last because it needs the size.
  compute_dxi_dx();
  compute_face_area(0);
  compute_element_size();
  compute_time_step_size();
  return {db_segment(seg::fam_esize[f]).ptr[0], static_cast<double>(db_segment(seg::fam_dt[f]).ptr[0])};
}

TEST_P(SolidFamily, ElementSizeAndStableStepScaleWithTheElement) {
  const int f = GetParam().f;
  // Doubling a distorted element doubles its size and its stable step.
  const SizeAndStep one = size_and_step(f, 1.0, true), two = size_and_step(f, 2.0, true);
  ASSERT_GT(one.h, 0.0);
  EXPECT_NEAR(two.h / one.h, 2.0, 1e-12) << "size " << one.h << " -> " << two.h;
  EXPECT_NEAR(two.dt / one.dt, 2.0, 1e-6) << "step " << one.dt << " -> " << two.dt;
  double speed = 0.0;
  const double factor = element_wave_factor(80e9, 166.67e9, 7800.0, 0.0, 1.0, speed);
  // The expected step contains no dt_scale, although size_and_step sets it to 0.9: the element's
  // stored step is the unscaled one.
  EXPECT_NEAR(one.dt, factor * one.h, 1e-6 * one.dt) << "step = h / wave speed";
  // The constant on the undistorted reference shape at scale s: c_f V / A
  // with V the rule's volume and A the largest (prism sides weighted 0.6)
  // face: tetrahedron corner faces sqrt(3)/2 s^2, cube faces 4 s^2, prism
  // hypotenuse side 2 sqrt(2) s^2. The cubic hexahedron: 1.4 / 2 of its edge.
  // The cubic prism's constant 0.1 keeps it stable at the default scale.
  struct Shape {
    double cf, area;
  };
  // The table is indexed by family number, so entry 0 is a filler. The zero area of family 6 is
  // never divided by, since that family takes its own branch below.
  const Shape shapes[10] = {{},          {2.7, std::sqrt(3.0) / 2}, {0.96, 4.0}, {1.5, std::sqrt(3.0) / 2},
                            {0.8, 4.0},  {1.2000000000000002, std::sqrt(3.0) / 2},
                            {1.4, 0.0},  {0.8, 0.6 * 2 * std::sqrt(2.0)}, {0.5, 0.6 * 2 * std::sqrt(2.0)},
                            {0.1, 0.6 * 2 * std::sqrt(2.0)}};
  const double s = 0.01;
  const double h = size_and_step(f, s, false).h;
  // For hexl at s = 0.01 this gives 0.96 * 8 * 0.01 / 4 = 0.0192, and for hexc 1.4 * 0.01 = 0.014.
  const double want = f == 6 ? 1.4 * s : shapes[f].cf * GetParam().weight_sum * s / shapes[f].area;
  EXPECT_NEAR(h, want, 1e-6 * want) << GetParam().name << ": size of the reference shape " << h << ", expected "
                                    << want << " (c_f " << shapes[f].cf << ")";
}

double det3(const double (&a)[3][3]) {
  return a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) - a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
         a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
}

TEST_P(SolidFamily, ReferenceResetKeepsTheDeformationGradient) {
  const int f = GetParam().f;
  build(f, 1.0);
  const int np = element_nip(f);
  const double a1[3][3] = {{1.1, 0.05, 0.0}, {0.02, 0.95, 0.03}, {0.0, -0.04, 1.02}}, b1[3] = {0.1, 0.2, 0.3};
  deform(a1, b1);
  compute_dxi_dx();
  // A copy is needed because the Jacobian pass after the reset writes its gradients into the same
  // segment.
  const std::vector<double> before(db_segment(s_f[f]).ptr, db_segment(s_f[f]).ptr + 9 * np);
  std::vector<double> ratio_before(static_cast<size_t>(np));
  for (int q = 0; q < np; ++q) ratio_before[q] = db_segment(s_vol[f]).ptr[q] / db_segment(s_ivol[f]).ptr[q];
  // A trim moves the nodes: here another affine map of the initial shape.
  const double a2[3][3] = {{0.9, 0.1, 0.0}, {0.0, 1.2, 0.05}, {0.1, 0.0, 0.8}}, b2[3] = {-0.3, 0.0, 0.2};
  deform(a2, b2);
  // Both maps start from the initial shape, so the ratio of new to old volume is the ratio of
  // determinants: 0.8645 / 1.0662, about 0.811.
  const double want_ratio = det3(a2) / det3(a1);
  if (f == 6) {
    EXPECT_NEAR(hexc_volume_ratio(1), want_ratio, 1e-9) << "volume ratio before the reset";
  }
  double ratio = -7.0;  // the caller's value, kept where no ratio is reported
  element_set_inifmat(1, f, ratio);
  // Families 1, 3, 4, 5 and 8 have no reset: the call must leave both the ratio and the flag as
  // they were.
  const bool resets = f == 2 || f == 6 || f == 7 || f == 9;
  if (!resets) {
    EXPECT_EQ(ratio, -7.0);
    EXPECT_EQ(db_segment(s_iflg[f]).ptr[0], 0) << "family " << f << " has no reference reset";
    return;
  }
  if (f == 7) EXPECT_EQ(ratio, -7.0) << "the linear prism reports no volume ratio";
  else EXPECT_NEAR(ratio, want_ratio, 1e-9) << "new over old element volume";
  EXPECT_EQ(db_segment(s_iflg[f]).ptr[0], 1);
  if (f == 6) {
    EXPECT_NEAR(hexc_volume_ratio(1), 1.0, 1e-12) << "volume ratio right after the reset";
  }
  if (f == 7) {
    for (int q = 0; q < np; ++q)
      EXPECT_NEAR(db_segment(s_vol[f]).ptr[q] / db_segment(s_ivol[f]).ptr[q], ratio_before[q], 1e-12)
          << "point " << q + 1 << " volume ratio";
  }
  // The nodes still sit at the second map, yet the gradient has to come out as it was under the
  // first one. The reset therefore has to change the reference derivatives so that the new shape
  // carries the old deformation.
  compute_dxi_dx();
  const double* after = db_segment(s_f[f]).ptr;
  for (int k = 0; k < 9 * np; ++k)
    EXPECT_NEAR(after[k], before[static_cast<size_t>(k)], 1e-12) << GetParam().name << " F word " << k;
}

// A failed element keeps its arrays and the caller's ratio; its flag is
// raised all the same by the families that reset.
TEST_P(SolidFamily, ReferenceResetLeavesAFailedElement) {
  const int f = GetParam().f;
  build(f, 1.0);
  const int np = element_nip(f);
  compute_dxi_dx();
  const double a2[3][3] = {{0.9, 0.1, 0.0}, {0.0, 1.2, 0.05}, {0.1, 0.0, 0.8}}, b2[3] = {-0.3, 0.0, 0.2};
  deform(a2, b2);
  // The flag is set after the Jacobian pass so that real volumes are in the store, and no pass
  // runs after the move. Any change in them can then come only from the reset call.
  db_segment(s_fail[f]).ptr[0] = 1;
  const std::vector<double> volume(db_segment(s_vol[f]).ptr, db_segment(s_vol[f]).ptr + np);
  double ratio = -7.0;
  element_set_inifmat(1, f, ratio);
  EXPECT_EQ(ratio, -7.0);
  for (int q = 0; q < np; ++q) EXPECT_EQ(db_segment(s_vol[f]).ptr[q], volume[static_cast<size_t>(q)]);
  const bool resets = f == 2 || f == 6 || f == 7 || f == 9;
  EXPECT_EQ(db_segment(s_iflg[f]).ptr[0], resets ? 1 : 0);
}

// The family name becomes the last part of each test name, so names in the table have to be unique
// and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Families, SolidFamily, ::testing::ValuesIn(families),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CubicHexahedron, ElementSizeScalesWithTheEdge) {
  // Undistorted cube of edge h: size 1.4 h / 2 from the Jacobian pass.
  for (double h : {2.0, 0.02}) {
    for (const char* heap : {"l", "i", "r", "s", "c"}) db_memory_check::db_alloc(1000, heap);
    build(6, 1.0);
    double* x = db_segment(ip_node_coord).ptr;
    const auto params = node_params(6);
    for (int n = 0; n < 64; ++n)
      for (int r = 0; r < 3; ++r) x[3 * n + r] = 0.5 * h * params[n][r];
    rglobal(w::time) = 1.0;
    compute_dxi_dx();
    EXPECT_NEAR(db_segment(ip_hexc_esize).ptr[0], 0.7 * h, 1e-9 * h);
  }
}

}  // namespace

TEST(CubicPrism, ForceDistributionFunctions) {
  // The three triangle coordinates sum to 1 and avoid 1/3 and 2/3, where cubic Lagrange functions
  // vanish. At such a value the loop below would take a bottom node for one off the layer.
  const double l1 = 0.2, l2 = 0.3, l3 = 0.5, z = 0.4;
  EXPECT_DOUBLE_EQ(pric_sfun_force(l1, l2, l3, z, 1), l1 * l1 * (1 - z) * (1 - z) / 4);
  EXPECT_DOUBLE_EQ(pric_sfun_force(l1, l2, l3, z, 9), l2 * l2 * (1 - z) * (1 - z) * (1 + z) / 4);
  EXPECT_DOUBLE_EQ(pric_sfun_force(l1, l2, l3, z, 40), 6 * l1 * l2 * l3 * (1 + z) * (1 + z) * (1 - z) / 4);
  // Node numbers run from 1 to 40; the numbers just outside that range give zero.
  EXPECT_EQ(pric_sfun_force(l1, l2, l3, z, 0), 0.0);
  EXPECT_EQ(pric_sfun_force(l1, l2, l3, z, 41), 0.0);
  // On the bottom layer only the bottom nodes carry force; all are >= 0.
  double sum = 0.0;
  for (int n = 1; n <= 40; ++n) {
    const double v = pric_sfun_force(l1, l2, l3, -1.0, n);
    EXPECT_GE(v, 0.0) << "node " << n;
    sum += v;
    double xi[4] = {l1, l2, l3, -1.0}, lag[40];
    element_sfun(xi, 9, lag);
    // A Lagrange function that vanishes at z = -1 marks a node off the bottom layer, which spares
    // the test a list of node numbers.
    if (std::fabs(lag[n - 1]) < 1e-15 && n != 40) {
      EXPECT_EQ(v, 0.0) << "node " << n << " off the bottom layer";
    }
  }
  // Zero at every node would meet all the checks in the loop, so the sum has to show that some
  // force is carried.
  EXPECT_GT(sum, 0.0);
}
