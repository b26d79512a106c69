// Elastic energy of the triangular and quadrilateral shells and their share
// of the part sums: mass, kinetic energy, momentum, volume, elastic energy;
// the solid elements' part sums read in place against the element-by-element
// forms.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>

#include "solver/step/compute.h"
#include "solver/store/database_functions.h"
#include "solver/store/database_measures.h"
#include "solver/topology/init_solid.h"
#include "solver/util/math.h"
#include "tests/solver/database_test_support.h"
#include "tests/solver/hex_mesh_support.h"

namespace {

using hex_mesh::Elastic;
using hex_mesh::sized;

constexpr int kTri = 91, kQuad = 92;

// Deviatoric plus volumetric energy density of a stress, written out.
double density(const double* s, double G, double K) {
  const double m = (s[0] + s[1] + s[2]) / 3.0;
  const double ss = (s[0] - m) * (s[0] - m) + (s[1] - m) * (s[1] - m) + (s[2] - m) * (s[2] - m) +
                    2.0 * (s[3] * s[3] + s[4] * s[4] + s[5] * s[5]);
  return ss / (4.0 * G) + m * m / (2.0 * K) * (1.0 - 0.3400000035762787 * m / K);
}

// One hexahedron supplies the part and the material; a triangular shell
// (nodes 5, 6, 7 on the top face) and a quadrilateral shell (nodes 1, 2, 4, 3 on
// the bottom face) of the same part join it.
class ShellEnergy : public StoreTest {
 protected:
  static constexpr double h = 0.1, t = 0.004;
  const Elastic mat;

  void build() {
    hex_mesh::build(1, 1, 1, h, h, h, mat);
    iglobal(w::shellt_count) = iglobal(w::shellq_count) = 1;
    sized(ip_shellt_node, 3);
    sized(ip_shellq_node, 4);
    for (auto s : {ip_shellt_pid, ip_shellq_pid, ip_shellt_fail, ip_shellq_fail}) sized(s, 1);
    for (auto s : {ip_shellt_mass, ip_shellq_mass}) sized(s, 1);
    for (auto s : {ip_shellt_mscale, ip_shellq_mscale}) sized(s, 2);
    sized(ip_shellt_stress, 90);
    sized(ip_shellt_strain, 90);
    sized(ip_shellt_volume, 15);
    sized(ip_shellt_eint, 15);
    sized(ip_shellq_stress, 120);
    sized(ip_shellq_strain, 120);
    sized(ip_shellq_volume, 20);
    sized(ip_shellq_eint, 20);
    const int32_t tri[3] = {5, 6, 7}, quad[4] = {1, 2, 4, 3};
    std::copy_n(tri, 3, db_segment(ip_shellt_node).ptr);
    std::copy_n(quad, 4, db_segment(ip_shellq_node).ptr);
    db_segment(ip_shellt_pid).ptr[0] = db_segment(ip_shellq_pid).ptr[0] = 1;
    // Layer shares of the thickness; the triangle's fifteen point volumes add
    // up to twice its volume, the quadrilateral's twenty to its volume.
    const double share[5] = {0.05, 49.0 / 180.0, 16.0 / 45.0, 49.0 / 180.0, 0.05};
    for (int k = 0; k < 5; ++k) {
      for (int m = 0; m < 3; ++m) db_segment(ip_shellt_volume).ptr[3 * k + m] = 2.0 * (h * h / 2) * t * share[k] / 3;
      for (int i = 0; i < 4; ++i) db_segment(ip_shellq_volume).ptr[4 * k + i] = h * h * t * share[k] / 4;
    }
    db_segment(ip_shellt_mass).ptr[0] = mat.rho * t * h * h / 2;
    db_segment(ip_shellq_mass).ptr[0] = mat.rho * t * h * h;
  }
  static int points(int family) { return family == kTri ? 15 : 20; }
  static double* stress(int family, int q) {
    return db_segment(family == kTri ? ip_shellt_stress : ip_shellq_stress).ptr + 6 * (q - 1);
  }
  static double* strain(int family, int q) {
    return db_segment(family == kTri ? ip_shellt_strain : ip_shellq_strain).ptr + 6 * (q - 1);
  }
  static double volume(int family, int q) {
    return db_segment(family == kTri ? ip_shellt_volume : ip_shellq_volume).ptr[q - 1];
  }
  static float* eint(int family) { return db_segment(family == kTri ? ip_shellt_eint : ip_shellq_eint).ptr; }
  static double energy(int family) { return family == kTri ? elastic_energy_shellt(1) : elastic_energy(1, kQuad); }
};

TEST_F(ShellEnergy, ElasticEnergyByMaterialTypeAndStressField) {
  const double G = mat.shear(), K = mat.bulk();
  const double sig[6] = {2.0e8, -0.5e8, 0.0, 0.7e8, 0.1e8, -0.2e8};
  // Through-thickness layer factors of a pure bending field: the middle layer
  // (points 7 to 9 of the triangle) carries no stress.
  const double bend[5] = {-1.0, -0.5, 0.0, 0.5, 1.0};
  enum Field { Uniform, Bending };
  struct Case {
    const char* name;
    int family, type;
    double p9;
    Field field;
    double shear = 0.0;  // engineering shear xy of every point
  } cases[] = {
      {"triangle, metal, uniform stress", kTri, 3, 0.0, Uniform},
      {"triangle, metal, bending stress", kTri, 3, 0.0, Bending},
      {"triangle, rigid", kTri, 4, 0.0, Uniform},
      {"triangle, elastic, point energies", kTri, 1, 0.0, Uniform},
      {"triangle, elastic model law, volumetric strain", kTri, 1, 1.0, Uniform},
      {"triangle, elastic model law, shear strain", kTri, 1, 1.0, Uniform, 2.0e-3},
      {"quadrilateral, metal, uniform stress", kQuad, 3, 0.0, Uniform},
      {"quadrilateral, metal, bending stress", kQuad, 3, 0.0, Bending},
      {"quadrilateral, rigid", kQuad, 4, 0.0, Uniform},
      {"quadrilateral, elastic, point energies", kQuad, 1, 0.0, Uniform},
  };
  for (const Case& c : cases) {
    SetUp();
    build();
    db_segment(ip_mat_type).ptr[0] = c.type;
    db_segment(ip_mat_parm).ptr[8] = c.p9;
    const int n = points(c.family), per_layer = n / 5;
    const double ev = -0.006;  // volumetric strain of every point
    double expected = 0.0, eint_sum = 0.0;
    for (int q = 1; q <= n; ++q) {
      const double f = c.field == Uniform ? 1.0 : bend[(q - 1) / per_layer];
      double s[6];
      for (int i = 0; i < 6; ++i) s[i] = stress(c.family, q)[i] = f * sig[i];
      for (int i = 0; i < 3; ++i) strain(c.family, q)[i] = ev / 3;
      strain(c.family, q)[3] = c.shear;
      eint(c.family)[q - 1] = 0.25f * static_cast<float>(q);
      eint_sum += 0.25 * q;
      const double V = volume(c.family, q);
      // The triangle's (doubled) point volumes weigh half, in a uniform
      // (membrane) field and in one that vanishes on its middle layer alike.
      const double scale = c.family == kQuad ? 1.0 : 0.5;
      if (c.type == 1 && c.p9 == 0.0) continue;
      // G gamma^2 / 2 of an engineering shear gamma.
      if (c.type == 1) expected += 0.5 * V * (K * (std::exp(-ev) + ev - 1.0) + 0.5 * G * c.shear * c.shear);
      else if (c.type != 4) expected += scale * V * density(s, G, K);
    }
    if (c.type == 1 && c.p9 == 0.0) expected = eint_sum;
    const double got = energy(c.family);
    if (c.type == 4) {
      EXPECT_EQ(got, 0.0) << c.name;
    } else {
      EXPECT_GT(expected, 0.0) << c.name;
      EXPECT_NEAR(got, expected, 1e-9 * expected) << c.name;
    }
    TearDown();
  }
}

TEST_F(ShellEnergy, PartSumsTakeTheShells) {
  build();
  iglobal(w::hexl_count) = 0;  // the part's elements are the two shells alone
  db_segment(ip_mat_type).ptr[0] = 3;
  const double v[3] = {3.0, -4.0, 12.0};  // |v| = 13 m/s
  auto velo = db_segment(ip_node_velo);
  for (int i = 0; i < 8; ++i)
    for (int d = 0; d < 3; ++d) velo.ptr[3 * i + d] = v[d];
  // One stressed point in each shell, so that both reach the elastic energy.
  stress(kTri, 8)[0] = 1.0e8;
  stress(kQuad, 11)[0] = 1.0e8;
  const double elastic = elastic_energy_shellt(1) + elastic_energy(1, kQuad);
  ASSERT_GT(elastic, 0.0);
  compute_part_sums();
  const double* w = db_segment(ip_part_rdata).ptr - 1;
  const double A = 1.5 * h * h, mass = mat.rho * t * A;
  EXPECT_NEAR(w[10], mass, 1e-12 * mass) << "mass";
  EXPECT_NEAR(w[13], 0.5 * mass * 169.0, 1e-12 * mass * 169.0) << "kinetic energy";
  for (int d = 0; d < 3; ++d) {
    EXPECT_NEAR(w[15 + d], v[d], 1e-12 * 13.0) << "mean velocity " << d;
    EXPECT_NEAR(w[25 + d], mass * v[d], 1e-12 * mass * 13.0) << "momentum " << d;
  }
  EXPECT_NEAR(w[23], t * A, 1e-12 * t * A) << "volume: the triangle counts once";
  EXPECT_NEAR(w[24], elastic, 1e-12 * elastic) << "elastic energy";
  // Centre of gravity: two thirds of the mass on the bottom face, one third
  // at the triangle's centroid (h/3, h/3, h) on the top.
  EXPECT_NEAR(w[22], h / 3, 1e-12) << "height of the centre of gravity";
}

// A 3 x 2 x 2 block of hexahedra with moved nodes, velocities, stresses,
// strains and point energies; the part sums of its solids against the same
// sums formed element by element through the one-element services, in the
// same order, bit for bit.
class SolidPartSums : public StoreTest {
 protected:
  static constexpr int ne = 12;
  const Elastic mat;

  // Part 2 (material 2 of type `type2`) takes every third element.
  void build(int type1, double p9, int type2) {
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    hex_mesh::build(3, 2, 2, 0.1, 0.1, 0.1, mat, [&](double* x) {
      for (int d = 0; d < 3; ++d) x[d] += 0.01 * u(rng);
    });
    iglobal(w::part_count) = iglobal(w::material_count) = 2;
    for (auto s : {ip_part_matid, ip_mat_type, ip_part_i2u, ip_part_eosid}) sized(s, 2);
    sized(ip_part_eptr, 3);
    sized(ip_mat_parm, 400);
    sized(ip_part_rdata, 2000);
    db_segment(ip_part_matid).ptr[1] = 2;
    db_segment(ip_part_i2u).ptr[1] = 2;
    db_segment(ip_mat_type).ptr[0] = type1;
    db_segment(ip_mat_type).ptr[1] = type2;
    double* parm = db_segment(ip_mat_parm).ptr;
    for (int k = 0; k < 200; ++k) parm[200 + k] = parm[k];
    parm[8] = p9;
    int32_t* pid = db_segment(ip_hexl_pid).ptr;
    for (int e = 0; e < ne; ++e) pid[e] = e % 3 == 2 ? 2 : 1;
    const int nn = iglobal(w::node_count);
    double* v = db_segment(ip_node_velo).ptr;
    for (int i = 0; i < 3 * nn; ++i) v[i] = 20.0 * u(rng);
    double* sig = db_segment(ip_hexl_stress).ptr;
    double* eps = db_segment(ip_hexl_strain).ptr;
    for (int i = 0; i < 48 * ne; ++i) {
      sig[i] = 3.0e8 * u(rng);
      eps[i] = 2.0e-3 * u(rng);
    }
    float* eint = db_segment(ip_hexl_eint).ptr;
    for (int q = 0; q < 8 * ne; ++q) eint[q] = static_cast<float>(5.0 + u(rng));
  }
};

TEST_F(SolidPartSums, InPlaceEqualTheElementByElementForms) {
  struct Case {
    const char* name;
    int type1;
    double p9;
    int type2;
    double shear;  // 0 keeps the material's
    bool failed, scaled;
  } cases[] = {
      {"elastic, point energies", 1, 0.0, 1, 0.0, false, false},
      {"elastic model law from the strains", 1, 1.0, 1, 0.0, false, false},
      {"metal: stress energy of the points", 3, 0.0, 3, 0.0, false, false},
      {"metal without a shear modulus", 3, 0.0, 3, -1.0, false, false},
      {"metal and rigid parts, a failed element, scaled masses", 3, 0.0, 4, 0.0, true, true},
      {"elastic and metal parts in turn", 1, 0.0, 3, 0.0, true, true},
  };
  for (const Case& c : cases) {
    SetUp();
    build(c.type1, c.p9, c.type2);
    if (c.shear < 0.0) db_segment(ip_mat_parm).ptr[196] = 0.0;
    if (c.failed) db_segment(ip_hexl_fail).ptr[4] = 1;
    if (c.scaled)
      for (int e = 0; e < ne; e += 2) db_segment(ip_hexl_mscale).ptr[2 * e] = 1.0 + 0.1 * e;
    // Element by element, in order.
    const double* v = db_segment(ip_node_velo).ptr;
    const double* x = db_segment(ip_node_coord).ptr;
    const int32_t* node = db_segment(ip_hexl_node).ptr;
    double ref[3][128] = {};  // ref[p][k]: word k of part p
    for (int e = 1; e <= ne; ++e) {
      const int p = element_pid(e, 2);
      double* w = ref[p];
      double m[8], a[8];
      element_node_mass(e, 2, m, a);
      if (element_fail(e, 2) == 1) {
        for (int k = 0; k < 8; ++k) {
          const double* vi = v + 3 * (node[8 * (e - 1) + k] - 1);
          w[19] += 0.5 * m[k] * dot(vi, vi);
          for (int d = 0; d < 3; ++d) w[93 + d] += m[k] * vi[d];
        }
        continue;
      }
      w[24] += elastic_energy(e, 2);
      for (int k = 0; k < 8; ++k) {
        const double* vi = v + 3 * (node[8 * (e - 1) + k] - 1);
        const double* xi = x + 3 * (node[8 * (e - 1) + k] - 1);
        const double v2 = dot(vi, vi);
        w[10] += m[k];
        w[11] += a[k];
        w[13] += 0.5 * m[k] * v2;
        w[14] += 0.5 * a[k] * v2;
        double l[3];
        cross(xi, vi, l);
        for (int d = 0; d < 3; ++d) {
          const double x1 = xi[(d + 1) % 3], x2 = xi[(d + 2) % 3];
          w[15 + d] += m[k] * vi[d];
          w[25 + d] += (m[k] + a[k]) * vi[d];
          w[20 + d] += (m[k] + a[k]) * xi[d];
          w[28 + d] += m[k] * l[d];
          w[31 + d] += m[k] * (x1 * x1 + x2 * x2);
          w[34 + d] -= m[k] * xi[d] * x1;
        }
      }
      w[23] += element_volume(e, 2);
    }
    compute_part_sums();
    for (int p = 1; p <= 2; ++p) {
      const double* got = db_segment(ip_part_rdata).ptr + 1000 * (p - 1) - 1;
      const double* w = ref[p];
      const double M = w[10], Ma = w[11];
      struct Word {
        int word;
        double expected;
      } words[] = {{10, M}, {11, Ma}, {13, w[13]}, {14, w[14]}, {19, w[19]}, {23, w[23]}, {24, w[24]}};
      for (const Word& k : words) EXPECT_EQ(got[k.word], k.expected) << c.name << ", part " << p << ", word " << k.word;
      for (int d = 0; d < 3; ++d) {
        EXPECT_EQ(got[15 + d], w[15 + d] / M) << c.name << ", part " << p << ", mean velocity " << d;
        EXPECT_EQ(got[20 + d], w[20 + d] / (M + Ma)) << c.name << ", part " << p << ", centre of gravity " << d;
        EXPECT_EQ(got[25 + d], w[25 + d]) << c.name << ", part " << p << ", momentum " << d;
        EXPECT_EQ(got[28 + d], w[28 + d]) << c.name << ", part " << p << ", angular momentum " << d;
        EXPECT_EQ(got[31 + d], w[31 + d]) << c.name << ", part " << p << ", second moment " << d;
        EXPECT_EQ(got[34 + d], w[34 + d]) << c.name << ", part " << p << ", product moment " << d;
        EXPECT_EQ(got[93 + d], w[93 + d]) << c.name << ", part " << p << ", eroded momentum " << d;
      }
    }
    EXPECT_GT(ref[1][24], 0.0) << c.name;
    if (c.type2 != 4) {
      EXPECT_GT(ref[2][24], 0.0) << c.name;
    }
    TearDown();
  }
}

}  // namespace
