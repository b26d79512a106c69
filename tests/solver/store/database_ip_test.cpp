/*
 * Compares the geometry, volume and tensor routines of the element store with values worked out by
 * hand or through the shape functions. The fixture tests follow one path: give the heaps room,
 * build a mesh or open segments with make, write numbers at computed 1-based positions, then call
 * the routine and compare. Many of them use element 2, so that a wrong stride per element or per
 * point shows up as a wrong value. Tests that loop over families restart the store for each one,
 * since the mesh lives in global heaps. The last test expects the process to end when an element
 * or point number is out of range.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "solver/store/database_faces.h"
#include "solver/store/database_ip.h"
#include "solver/store/database_measures.h"
#include "tests/solver/store_mesh_support.h"

namespace {

using namespace store_mesh;

// The base SetUp runs first and only then are the heaps given room, the same order as the
// db_startup and allocate_small_heaps pairs inside the family loops. A test can therefore open its
// segments at once.
class IpTest : public StoreTest {
protected:
  void SetUp() override {
    StoreTest::SetUp();
    allocate_small_heaps(1000);
  }
};

// The nine families the looping tests run over, split by is_hex, is_tet and a remainder of wedges.
// Other numbers in this file, such as 91, 92, 100, 101 and 200, are passed singly to check shells,
// lines or the answer for a family without data.
constexpr int solid_families[] = {1, 2, 3, 4, 5, 6, 7, 8, 9};

// ------------------------------------------------------------ shape functions

TEST(ElementShape, ShapeFunctionsAreOneAtTheirNodeAndZeroAtTheOthers) {
  for (int f : solid_families) {
    const int M = db_family_nodes[f];
    for (int j = 1; j <= M; ++j) {
      const P4 p = node_position(f, j);
      double n[64];
      element_sfun(p.data(), f, n);
      for (int i = 1; i <= M; ++i)
        EXPECT_NEAR(n[i - 1], i == j ? 1.0 : 0.0, 1e-12) << "family " << f << " N" << i << " at node " << j;
    }
  }
  // For family 92 the second function is (1 + xi1)(1 - xi2) / 4, so 0.3 and -0.4 give 0.25 * 1.3 *
  // 1.4 = 0.455. An off-centre point with unequal coordinates is used because swapped axes or
  // signs would go unseen at the centre. Family 101 starts with 1 - xi1 = 0.7.
  const double xi[4] = {0.3, -0.4, 0.0, 0.0};
  double n[4];
  element_sfun(xi, 92, n);
  EXPECT_NEAR(n[0] + n[1] + n[2] + n[3], 1.0, 1e-15);
  EXPECT_NEAR(n[1], 0.25 * 1.3 * 1.4, 1e-15);
  element_sfun(xi, 101, n);
  EXPECT_DOUBLE_EQ(n[0], 0.7);
}

TEST(ElementShape, PointPositionsFollowThePublishedTables) {
  struct Case {
    int f, q;
    double x[4];
  };
  // These three are rounded to single precision and then widened. EXPECT_DOUBLE_EQ allows only 4
  // units in the last place, so the plain double 0.7746, which differs from the widened float near
  // the eighth digit, would not match.
  const double g = static_cast<double>(0.7746f), b = static_cast<double>(0.8611f), c = static_cast<double>(0.34f);
  // Hexahedra use three coordinates and leave the fourth 0. Tetrahedra use four that sum to 1, as
  // in 3 * 0.1382 + 0.5854 = 1. Wedges use three that sum to 1, such as 0.6 + 0.2 + 0.2, and a
  // fourth along their axis.
  const Case cases[] = {
      {2, 7, {0.57735, 0.57735, 0.57735, 0}}, {3, 2, {0.1382, 0.5854, 0.1382, 0.1382}},
      {4, 9, {0, -g, -g, 0}},                 {4, 21, {-g, 0, 0, 0}},
      {4, 27, {0, 0, 0, 0}},                  {5, 6, {0.457, 0.043, 0.043, 0.457}},
      {6, 9, {-c, -b, -b, 0}},                {6, 33, {-b, -c, -c, 0}},
      {6, 48, {c, b, -c, 0}},                 {6, 64, {-c, c, c, 0}},
      {7, 5, {0.6, 0.2, 0.2, 0.57735}},       {8, 3, {0.1667, 0.6666, 0.1667, 0.7746}},
      {9, 7, {0.470142, 0.470142, 0.0597159, -0.8611}}, {9, 25, {0.3333333, 0.3333333, 0.3333333, -0.8611}},
  };
  for (const auto& k : cases) {
    const double* x = ip_parametric_position(k.f, k.q);
    // An ASSERT, because the next line reads through the pointer.
    ASSERT_NE(x, nullptr);
    for (int d = 0; d < 4; ++d) EXPECT_DOUBLE_EQ(x[d], k.x[d]) << "family " << k.f << " point " << k.q << " coordinate " << d + 1;
  }
}

// ------------------------------------------------------------ point geometry

TEST_F(IpTest, PointPositionsAreTheElementMapOfTheirParametricPositions) {
  for (int f : solid_families) {
    // A fresh store for each family: without it the segments of the family before would still be
    // in the heaps when build_solid opens new ones.
    db_startup();
    allocate_small_heaps(1000);
    build_solid(f);
    for (int q = 1; q <= element_nip(f); ++q) {
      double p[4] = {0, 0, 0, 0}, x[3], x0[3];
      ip_parloc(f, q, p);
      // The parametric position found here goes through element_map to give the expected point, so
      // ip_coord is checked against the shape functions and not against a second table. The
      // initial position is expected at half the current one, which tells the two coordinate sets
      // apart.
      const auto want = element_map(f, p, 2);
      ip_coord(2, f, q, x);
      ip_coord_initial(2, f, q, x0);
      for (int d = 0; d < 3; ++d) {
        // The tetc points 1-4 sum to 0.99999, which the cubic functions amplify.
        const double tol = f == 5 ? 1e-3 : 2e-4;
        EXPECT_NEAR(x[d], want[d], tol) << "family " << f << " point " << q << " axis " << d + 1;
        EXPECT_NEAR(x0[d], 0.5 * want[d], 0.5 * tol) << "initial, family " << f << " point " << q;
      }
    }
  }
}

TEST_F(IpTest, TetlPointIsTheNodeCentroidWhateverPointNumber) {
  build_solid(1);
  double x[3];
  ip_coord(1, 1, 1, x);
  // Each entry is the sum of one coordinate over the four nodes divided by 4, giving the point
  // (0.625, 0.45, 0.3).
  const double c[3] = {(2.0 + 0.5) / 4.0, (1.5 + 0.3) / 4.0, (0.2 + 1.0) / 4.0};
  for (int d = 0; d < 3; ++d) EXPECT_NEAR(x[d], c[d], 1e-14);
  // x still holds the centroid from the call above, so a zero sum of squares shows that all three
  // values were overwritten with 0 for family 100.
  ip_coord(1, 100, 1, x);
  EXPECT_EQ(x[0] * x[0] + x[1] * x[1] + x[2] * x[2], 0.0);
}

TEST(IpVolumeFraction, WeightsTurnIntoFractionsOfTheElement) {
  struct Case {
    int q, f;
    double want;
  };
  // Expected fractions are the point weight over the reference volume. Hexahedron weights sum to
  // 8, hence the factor 0.125; the weights of families 3 and 5 sum to 1/6, hence the factor 6, so
  // a point of family 3 gets 6 * 0.041667 = 0.250002. The point number comes before the family in
  // this call, unlike in ip_coord.
  const Case cases[] = {{1, 1, 1.0},
                        {5, 2, 0.125},
                        {2, 3, 6 * 0.041667},
                        {27, 4, 0.125 * 0.7023},
                        {9, 4, 0.125 * 0.2743},
                        {7, 5, 6 * 0.0058333},
                        {1, 6, 0.125 * static_cast<double>(0.0421f)},
                        {40, 6, 0.125 * static_cast<double>(0.1479f)},
                        {4, 7, 0.16666666666666666},
                        {8, 8, static_cast<double>(0.149764f)},
                        {25, 9, static_cast<double>(0.03913367f)},
                        {10, 9, static_cast<double>(0.023026973f)},
                        {1, 91, 0.0}};
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(element_ip_vfrac(c.q, c.f), c.want) << "point " << c.q << " family " << c.f;
  // The tabulated weights are rounded, so the sum is near 1 but not exact: four points of family 3
  // give 4 * 0.250002 = 1.000008.
  for (int f : solid_families) {
    double s = 0.0;
    for (int q = 1; q <= element_nip(f); ++q) s += element_ip_vfrac(q, f);
    EXPECT_NEAR(s, 1.0, 2e-4) << "fractions of family " << f;
  }
}

TEST_F(IpTest, PointVolumesAndTheirMinimumAndSum) {
  build_solid(4);
  // Two elements of 27 points make 54 values, and point q of element e sits at 27 * (e - 1) + q.
  // With v(k) = k the value names its own position: element 2, point 5 reads 27 + 5 = 32, and the
  // smallest value of element 2 is 28.
  auto v = make(ip_hexq_volume, 54);
  auto v0 = make(ip_hexq_inivol, 54);
  for (int k = 1; k <= 54; ++k) {
    v(k) = k;
    v0(k) = 2.0 * k;
  }
  EXPECT_EQ(ip_volume(2, 4, 5), 32.0);
  EXPECT_EQ(ip_volume_min(2, 4), 28.0);
  EXPECT_EQ(ip_initial_volume(2, 4, 27), 108.0);
  // Changes element 1 only, so the sums over element 2 further down are not disturbed.
  set_ip_initial_volume(1, 4, 3, -1.0);
  EXPECT_EQ(db_segment(ip_hexq_inivol)(3), -1.0);
  // With family 0 there is no point to compare, and the starting value of the minimum comes back.
  EXPECT_EQ(ip_volume_min(1, 0), 1e20);
  // Sum over points 28..54 of element 2.
  EXPECT_DOUBLE_EQ(element_volume(2, 4), (28.0 + 54.0) * 27 / 2);
  EXPECT_DOUBLE_EQ(element_inivol(2, 4), (28.0 + 54.0) * 27);
}

TEST_F(IpTest, ExteriorFacesNextToAPointShareTheirArea) {
  build_solid(2);
  auto faces = make(ip_hexl_face, 12);
  for (int k = 1; k <= 6; ++k) faces(k) = k;
  make(ip_face_ext, 6);
  make(ip_face_area, 6);
  // The views are taken once both segments have their room, because opening room in one segment
  // can move those behind it.
  auto ext = db_segment(ip_face_ext);
  auto area = db_segment(ip_face_area);
  for (int k = 1; k <= 6; ++k) {
    ext(k) = 1;
    area(k) = 4.0 * k;
  }
  int32_t f[3];
  double a[3];
  ip_external_face(1, 2, 1, f, a);  // point 1 at (-,-,-): faces 1, 3, 5
  EXPECT_EQ(f[0], 1);
  EXPECT_EQ(f[1], 3);
  EXPECT_EQ(f[2], 5);
  // In a 2 x 2 x 2 arrangement four points lie next to each face, so each takes a quarter of its
  // area: face 3 has area 4 * 3 = 12 and gives 3.
  EXPECT_DOUBLE_EQ(a[1], 3.0);
  // A value of -1 takes face 3 out of the exterior set. Its entry must become 0 in both arrays
  // while the entries of faces 1 and 5 keep their places.
  ext(3) = -1;
  ip_external_face(1, 2, 1, f, a);
  EXPECT_EQ(f[1], 0);
  EXPECT_EQ(a[1], 0.0);
  ip_external_face(1, 1, 1, f, a);
  EXPECT_EQ(f[0] + f[1] + f[2], 0);
}

// ------------------------------------------------------------ tensors

TEST_F(IpTest, TensorsAreReadAndWrittenAtTheirPoint) {
  build_solid(2);
  // Room for two elements in each: 2 * 8 points * 6 components = 96, 2 * 15 * 6 = 180 for the
  // triangular shell, and 2 * 8 * 9 = 144 for full 3 x 3 tensors. The flag segment has one entry
  // per element.
  make(ip_hexl_stress, 96);
  make(ip_hexl_strain, 96);
  make(ip_shellt_stress, 180);
  make(ip_hexl_fmat, 144);
  make(ip_hexl_ini_fmat, 144);
  make(ip_hexl_inifmat_flg, 2);
  const double s[6] = {1, 2, 3, 4, 5, 6};
  set_stress_tensor(2, 2, 8, s);
  auto st = db_segment(ip_hexl_stress);
  // Element 1 takes values 1 to 48, and points 1 to 7 of element 2 take the next 42, so point 8
  // fills positions 91 to 96.
  for (int k = 0; k < 6; ++k) EXPECT_EQ(st(48 + 43 + k), s[k]) << "value " << 43 + k << " of element 2";
  double out[9] = {7, 7, 7, 7, 7, 7, 7, 7, 7};
  get_stress_tensor(2, 2, 8, out);
  for (int k = 0; k < 6; ++k) EXPECT_EQ(out[k], s[k]);
  // Family 0 has no stress, yet the output is zeroed and does not keep the values of the call
  // before.
  get_stress_tensor(2, 0, 1, out);
  for (int k = 0; k < 6; ++k) EXPECT_EQ(out[k], 0.0);
  db_segment(ip_shellt_stress)(15 * 6 + 1) = 9.0;  // element 2, point 1
  get_stress_tensor(2, 91, 1, out);
  EXPECT_EQ(out[0], 9.0);
  set_stress_tensor(2, 91, 1, s);
  // The 9.0 stays although s[0] is 1: stress of family 91 can be read through these routines, but
  // set_stress_tensor leaves it as it was.
  EXPECT_EQ(db_segment(ip_shellt_stress)(91), 9.0);
  scale_stress_tensor(2, 2, 0.5);
  EXPECT_EQ(st(48 + 48), 3.0);
  std::fill(out, out + 9, 7.0);
  // Two different answers for a family without such data: the deformation gradient leaves the
  // caller's array alone, so the 7 survives, while get_umat_tensor writes zeros. Callers of the
  // first must initialise their array.
  get_deformation_gradient(1, 91, 1, out);
  EXPECT_EQ(out[8], 7.0);
  get_umat_tensor(1, 91, 1, out);
  EXPECT_EQ(out[5], 0.0);
  const double F[9] = {1, 0, 0, 0, 1, 0, 0, 0, 2};
  // Storing the gradient of one point also raises the flag of its element, and of no other.
  // Component 9 of point 3 in element 2 lies at 72 + 2 * 9 + 9 = 99.
  set_init_deformation_gradient(2, 2, 3, F);
  EXPECT_EQ(db_segment(ip_hexl_inifmat_flg)(2), 1);
  EXPECT_EQ(db_segment(ip_hexl_inifmat_flg)(1), 0);
  EXPECT_EQ(db_segment(ip_hexl_ini_fmat)(72 + 18 + 9), 2.0);
}

// R T R^T with R stored column by column.
void rotate(const double* R, const double* t6, double* out6) {
  // Six values are stored in the order xx, yy, zz, xy, yz, zx, so the shear between axes 1 and 3
  // is the sixth and not the fifth.
  const double T[3][3] = {{t6[0], t6[3], t6[5]}, {t6[3], t6[1], t6[4]}, {t6[5], t6[4], t6[2]}};
  double G[3][3] = {};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      for (int k = 0; k < 3; ++k)
        for (int l = 0; l < 3; ++l) G[i][j] += R[i + 3 * k] * T[k][l] * R[j + 3 * l];
  const double o[6] = {G[0][0], G[1][1], G[2][2], G[0][1], G[1][2], G[2][0]};
  for (int k = 0; k < 6; ++k) out6[k] = o[k];
}

TEST_F(IpTest, StressAndStrainInGlobalAxesOfARotatedElement) {
  build_solid(2);
  make(ip_hexl_stress, 96);
  make(ip_hexl_strain, 96);
  make(ip_hexl_rmat, 144);
  make(ip_shellt_stress, 180);
  make(ip_shellt_strain, 180);
  make(ip_shellt_rmat, 18);
  // Element axes turned 30 degrees about z, then 45 about x.
  const double c = std::cos(M_PI / 6), s = std::sin(M_PI / 6), r2 = std::sqrt(0.5);
  const double Rz[9] = {c, s, 0, -s, c, 0, 0, 0, 1};
  const double Rx[9] = {1, 0, 0, 0, r2, r2, 0, -r2, r2};
  double R[9] = {};
  // Builds R = Rx * Rz with both factors stored by columns, entry (i, j) at i + 3 * j. Two
  // rotations about different axes leave no component of the result trivially right, which one
  // turn about z would do for zz.
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      for (int k = 0; k < 3; ++k) R[i + 3 * j] += Rx[i + 3 * k] * Rz[k + 3 * j];
  const double sig[6] = {100, -20, 5, 30, -7, 12};
  const double eps[6] = {0.01, 0.02, -0.01, 0.004, 0.006, -0.008};  // engineering shear
  set_rmat_tensor(2, 2, 5, R);
  set_stress_tensor(2, 2, 5, sig);
  set_strain_tensor(2, 2, 5, eps);
  double want[6], got[6];
  rotate(R, sig, want);
  get_stress_tensor_global(2, 2, 5, got);
  for (int k = 0; k < 6; ++k) EXPECT_NEAR(got[k], want[k], 1e-12) << "global stress component " << k + 1;
  // The stored shear strains are engineering values, twice the tensor ones. They are halved before
  // rotating, 0.004 becoming 0.002, because R T R^T holds only for tensor components. The global
  // result is expected as tensor shear too, not doubled again.
  const double eps_t[6] = {eps[0], eps[1], eps[2], 0.5 * eps[3], 0.5 * eps[4], 0.5 * eps[5]};
  rotate(R, eps_t, want);
  get_strain_tensor_global(2, 2, 5, got);
  for (int k = 0; k < 6; ++k) EXPECT_NEAR(got[k], want[k], 1e-15) << "global strain component " << k + 1;
  // A triangular shell: one rotation for all 15 points.
  auto sr = db_segment(ip_shellt_rmat);
  for (int k = 0; k < 9; ++k) sr(9 + k + 1) = R[k];
  auto ss = db_segment(ip_shellt_stress);
  // Point 15 of element 2 starts after the 90 values of element 1 and 14 points of 6, at position
  // 175. Using the last point shows that the single rotation of the element is not looked up per
  // point.
  for (int k = 0; k < 6; ++k) ss(90 + 6 * 14 + k + 1) = sig[k];
  get_stress_tensor_global(2, 91, 15, got);
  rotate(R, sig, want);
  for (int k = 0; k < 6; ++k) EXPECT_NEAR(got[k], want[k], 1e-12) << "shell point 15 component " << k + 1;
  for (double& v : got) v = 3.0;
  // For family 200 the output must stay as the caller left it.
  get_stress_tensor_global(1, 200, 1, got);
  EXPECT_EQ(got[0], 3.0);
}

TEST_F(IpTest, PressureOfKnownStressStates) {
  build_solid(7);
  make(ip_pril_stress, 72);
  struct Case {
    double s[6];
    double p;
  };
  // Pressure is minus the mean of the first three components, so tension is negative: 300 in one
  // direction gives -300 / 3 = -100. The shears of 5 and 9 must not enter.
  const Case cases[] = {{{-2, -2, -2, 5, 5, 5}, 2.0}, {{300, 0, 0, 0, 0, 0}, -100.0}, {{1, -1, 0, 9, 9, 9}, 0.0}};
  for (const auto& c : cases) {
    set_stress_tensor(1, 7, 6, c.s);
    EXPECT_DOUBLE_EQ(ip_pressure(1, 7, 6), c.p);
  }
  EXPECT_EQ(ip_pressure(1, 92, 1), 0.0);
}

TEST(LodeParameter, KnownPrincipalStressStates) {
  // The factor 0.63662 is slightly larger than 2 / pi, so this middle value comes out near -3.6e-7
  // and not as exact 0. The last line of the test bounds it.
  const double zero = 1.0 - 0.63662 * M_PI / 2.0;
  struct Case {
    double s[3];
    double L;
  };
  const Case cases[] = {{{1, 0, 0}, 1.0},  {{-1, 0, 0}, -1.0}, {{1, 1, 1}, zero},     {{1, 0, -1}, zero},
                        {{2, 1, 0}, zero}, {{5, 2, 2}, 1.0},   {{-3, 0, 0}, -1.0},    {{NAN, 0, 0}, zero}};
  for (const auto& c : cases) {
    // Copies, because the function replaces its three arguments by their deviators: 5, 2, 2 with
    // mean 3 become 2, -1, -1. The untouched values in c.s are needed afterwards to check that.
    double a = c.s[0], b = c.s[1], d = c.s[2];
    const double L = lode_parameter_eigval(a, b, d);
    // NaN input gives the middle value and not NaN. The deviator checks are skipped, as NaN
    // compares unequal to itself.
    if (std::isnan(c.s[0])) {
      EXPECT_NEAR(L, zero, 1e-12);
      continue;
    }
    EXPECT_NEAR(L, c.L, 1e-6) << "principal stresses " << c.s[0] << " " << c.s[1] << " " << c.s[2];
    const double m = (c.s[0] + c.s[1] + c.s[2]) / 3.0;
    EXPECT_DOUBLE_EQ(a, c.s[0] - m);
    EXPECT_DOUBLE_EQ(d, c.s[2] - m);
  }
  EXPECT_NEAR(zero, 0.0, 1e-6);
}

// ------------------------------------------------------------ measures

TEST_F(IpTest, ElementCentreUsesTheCornerNodes) {
  for (int f : solid_families) {
    db_startup();
    allocate_small_heaps(1000);
    build_solid(f);
    double want[3] = {0, 0, 0};
    // The mean is taken over corners only; in families with further nodes on edges or faces,
    // including those would weigh the centre differently.
    const int c = db_family_corners[f];
    for (int j = 1; j <= c; ++j) {
      const P4 p = node_position(f, j);
      const auto x = element_map(f, p.data(), 2);
      for (int d = 0; d < 3; ++d) want[d] += x[d] / c;
    }
    double got[3];
    element_center(2, f, got);
    for (int d = 0; d < 3; ++d) EXPECT_NEAR(got[d], want[d], 1e-12) << "family " << f << " axis " << d + 1;
    element_center_initial(2, f, got);
    for (int d = 0; d < 3; ++d) EXPECT_NEAR(got[d], 0.5 * want[d], 1e-12) << "initial, family " << f;
  }
}

TEST_F(IpTest, ShellEntryCentreWeighsARepeatedThirdNodeTwice) {
  make(ip_shell_node, 4);
  make(ip_node_coord, 9);
  auto n = db_segment(ip_shell_node);
  n(1) = 1, n(2) = 2, n(3) = 3, n(4) = 3;
  auto x = db_segment(ip_node_coord);
  const double xs[9] = {0, 0, 0, 4, 0, 0, 0, 4, 0};
  for (int k = 0; k < 9; ++k) x(k + 1) = xs[k];
  double c[3], box[6];
  // The repeated node counts twice: x = (0 + 4 + 0 + 0) / 4 = 1 and y = (0 + 0 + 4 + 4) / 4 = 2. A
  // mean over three distinct nodes would give 4/3 for both.
  element_center(1, 100, c);
  EXPECT_DOUBLE_EQ(c[0], 1.0);
  EXPECT_DOUBLE_EQ(c[1], 2.0);
  // Family 91 has no nodes here, so the box stays inverted, minimum 1e20 and maximum -1e20, and
  // merging it with another box changes nothing. Minima are in entries 0 to 2 and maxima in 3 to
  // 5.
  element_bounding_box(1, 91, box);
  EXPECT_EQ(box[0], 1e20);
  EXPECT_EQ(box[3], -1e20);
  element_bounding_box(1, 100, box);
  EXPECT_EQ(box[4], 4.0);
}

// Unit cube 0..1 as a hexl element.
void unit_cube() {
  make(ip_hexl_node, 8);
  make(ip_node_coord, 24);
  auto n = db_segment(ip_hexl_node);
  auto x = db_segment(ip_node_coord);
  // Nodes 1 to 4 go round the lower face and 5 to 8 lie above them in the same order. The outward
  // direction of the normals depends on this order.
  const int c[8][3] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}};
  for (int j = 0; j < 8; ++j) {
    n(j + 1) = j + 1;
    for (int d = 0; d < 3; ++d) x(3 * j + d + 1) = c[j][d];
  }
  iglobal(w::hexl_count) = 1;
}

TEST_F(IpTest, FaceNormalsPointOutOfAUnitHexahedron) {
  unit_cube();
  const double want[6][3] = {{-1, 0, 0}, {1, 0, 0}, {0, -1, 0}, {0, 1, 0}, {0, 0, -1}, {0, 0, 1}};
  for (int f = 1; f <= 6; ++f) {
    double nrm[3];
    element_face_normal(1, 2, f, nrm);
    for (int d = 0; d < 3; ++d) EXPECT_NEAR(nrm[d], want[f - 1][d], 1e-15) << "face " << f << " axis " << d + 1;
  }
}

// Points just inside and just outside the middle of every face of element 2.
TEST_F(IpTest, PointsNearFacesAreInsideOrOutside) {
  for (int f : solid_families) {
    db_startup();
    allocate_small_heaps(1000);
    build_solid(f);
    // Parametric face centres and inward directions per family kind.
    std::vector<std::pair<P4, P4>> faces;  // (centre, inward step)
    if (is_hex(f)) {
      for (int a = 0; a < 3; ++a)
        for (int s : {-1, 1}) {
          P4 c{0, 0, 0, 0}, in{0, 0, 0, 0};
          c[a] = s;
          in[a] = -s;
          faces.push_back({c, in});
        }
    } else if (is_tet(f)) {
      for (int a = 0; a < 4; ++a) {
        // The step keeps the four coordinates summing to 1: moving 0.02 inward gives 0.02 and
        // three times 1/3 - 0.02/3, which is 0.98 in total. Otherwise the point would leave the
        // space the shape functions are defined on.
        P4 c{1.0 / 3, 1.0 / 3, 1.0 / 3, 1.0 / 3}, in{-1.0 / 3, -1.0 / 3, -1.0 / 3, -1.0 / 3};
        c[a] = 0.0;
        in[a] = 1.0;
        faces.push_back({c, in});
      }
    } else {
      for (int a = 0; a < 3; ++a) {
        P4 c{0.5, 0.5, 0.5, 0}, in{-0.5, -0.5, -0.5, 0};
        c[a] = 0.0;
        in[a] = 1.0;
        faces.push_back({c, in});
      }
      faces.push_back({{1.0 / 3, 1.0 / 3, 1.0 / 3, -1}, {0, 0, 0, 1}});
      faces.push_back({{1.0 / 3, 1.0 / 3, 1.0 / 3, 1}, {0, 0, 0, -1}});
    }
    int k = 0;
    for (const auto& [c, in] : faces) {
      ++k;
      // One step each way. For a hexahedron the coordinate across the face becomes 0.98, inside,
      // or 1.02, outside.
      for (double h : {0.02, -0.02}) {
        P4 p;
        for (int d = 0; d < 4; ++d) p[d] = c[d] + h * in[d];
        const auto x = element_map(f, p.data(), 2);
        double xi[4] = {0, 0, 0, 0};
        // Starts at a value that is neither answer, so a call that never sets it fails for both
        // steps.
        int32_t inside = -1;
        const double dir[3] = {0, 0, 0};
        element_inside(2, f, x.data(), 0.0, dir, 0, xi, inside);
        EXPECT_EQ(inside, h > 0 ? 1 : 0) << "family " << f << " face " << k << " step " << h;
      }
    }
  }
}

TEST_F(IpTest, HexahedronSearchStopsEarlyForAFarPoint) {
  make(ip_hexl_node, 8);
  make(ip_node_coord, 24);
  auto n = db_segment(ip_hexl_node);
  auto x = db_segment(ip_node_coord);
  // With corners at -1 and 1 the element map is the identity, so the exact parametric position
  // equals the point itself and each iterate can be computed by hand.
  const int c[8][3] = {{-1, -1, -1}, {1, -1, -1}, {1, 1, -1}, {-1, 1, -1}, {-1, -1, 1}, {1, -1, 1}, {1, 1, 1}, {-1, 1, 1}};
  for (int j = 0; j < 8; ++j) {
    n(j + 1) = j + 1;
    for (int d = 0; d < 3; ++d) x(3 * j + d + 1) = c[j][d];
  }
  const double p[3] = {11, 0, 0}, dir[3] = {0, 0, 0};
  double xi[4] = {0, 0, 0, 0};
  element_inside_parloc(1, 2, p, xi, 0.0, dir, 0);
  // The fourth iterate, 11 * (1 - 0.6^4) = 11 * 0.8704. A converged search would return 11.
  EXPECT_NEAR(xi[0], 9.5744, 1e-12);
  const double q[3] = {0.3, -0.2, 0.7};
  // Relaxation 0.4 on an exact map: after n steps xi = (1 - 0.6^n) x; the
  // fourth step is clearly inside (|a - 1| > 2 |c|) and ends the search.
  element_inside_parloc(1, 2, q, xi, 0.0, dir, 0);
  for (int d = 0; d < 3; ++d) EXPECT_NEAR(xi[d], 0.8704 * q[d], 1e-12) << "axis " << d + 1;
}

TEST(FaceInside, ToleranceAndNotANumber) {
  struct Case {
    double xi[3];
    int type;
    double tol;
    bool in;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The tolerance widens the limit: 1.05 passes with 0.1, 1.2 does not. In the triangular cases
  // the coordinates sum to 1 and a negative one is outside. Comparisons with NaN are false, so a
  // test written to reject values beyond the limit would let NaN through; it must come out as not
  // inside.
  const Case cases[] = {{{0.2, 0.3, 0.5}, 1, 0.0, true},  {{1.2, 0, 0}, 2, 0.1, false}, {{1.05, 0, 0}, 4, 0.1, true},
                        {{-0.01, 0.5, 0.51}, 3, 0.0, false}, {{nan, 0, 0}, 2, 0.1, false}, {{0.5, nan, 0}, 5, 0.1, false}};
  for (const auto& c : cases) EXPECT_EQ(face_inside(c.xi, c.type, c.tol), c.in) << "type " << c.type << " xi1 " << c.xi[0];
}

// ------------------------------------------------------------ refusals

TEST_F(IpTest, OutOfRangeElementsAndPointsAreRefused) {
  build_solid(2);
  make(ip_hexl_stress, 96);
  make(ip_hexl_volume, 16);
  double s[6];
  // Each EXPECT_EXIT call runs in a child process, so the parent's store survives for the next
  // one. The output is redirected because gtest matches the message against standard error.
  EXPECT_EXIT(STORE_STDOUT_TO_STDERR(get_stress_tensor(3, 2, 1, s)), ::testing::ExitedWithCode(1),
              "exceeding pointer array size");
  // Point 9 of element 1 would be values 49 to 54, which exist and belong to element 2. The point
  // number therefore needs its own check besides the end of the segment.
  EXPECT_EXIT(STORE_STDOUT_TO_STDERR(get_stress_tensor(1, 2, 9, s)), ::testing::ExitedWithCode(1),
              "exceeding pointer array size");
  EXPECT_EXIT(STORE_STDOUT_TO_STDERR(get_stress_tensor(0, 2, 1, s)), ::testing::ExitedWithCode(1),
              "exceeding pointer array size");
  EXPECT_EXIT(STORE_STDOUT_TO_STDERR(ip_coord(1, 2, 0, s)), ::testing::ExitedWithCode(1),
              "exceeding pointer array size");
  EXPECT_EXIT(STORE_STDOUT_TO_STDERR((void)element_volume(3, 2)), ::testing::ExitedWithCode(1),
              "exceeding pointer array size");
}

} // namespace
