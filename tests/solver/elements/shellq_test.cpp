// The 4-node shell: frame, kinematics, strain increments, forces and step on
// one element held in plain arrays.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "solver/store/globals.h"
#include "solver/elements/shellq.h"
#include "solver/elements/shellt.h"

namespace {

constexpr double kE = 2.0e11, kNu = 0.3, kRho = 7800.0;
// Half the through-thickness weights: the thickness share of each layer.
constexpr double kHalfW[5] = {0.05, 49.0 / 180.0, 16.0 / 45.0, 49.0 / 180.0, 0.05};

// A flat a x a square rotated by R and shifted, with its arrays.
struct OneShell {
  std::vector<double> coord, velo, rmat = std::vector<double>(9), dxi = std::vector<double>(36),
                                   lmat = std::vector<double>(36), volume = std::vector<double>(20),
                                   thick = std::vector<double>(20), zpos = std::vector<double>(20),
                                   stress = std::vector<double>(120), strain = std::vector<double>(120),
                                   deps = std::vector<double>(120), dang = std::vector<double>(4),
                                   mbend = std::vector<double>(4), warp = std::vector<double>(1),
                                   ewarp = std::vector<double>(1), stiffness = std::vector<double>(6),
                                   mscale = std::vector<double>(2), force, mat = std::vector<double>(200),
                                   rdata = std::vector<double>(1000), area;
  std::vector<int32_t> node = {1, 2, 3, 4}, pid = {1}, to_shell = {1}, fail = {0}, face = {1}, part_matid = {1},
                       mat_type = {1};
  double R[9];  // rows: global components of the local axes
  double a, t;
  ShellArrays arr;

  int m;  // nodes: 4, or 3 for the right triangle on the first three corners
  OneShell(double side, double thickness, const double* rot, const double* shift, int nodes = 4)
      : a(side), t(thickness), m(nodes) {
    std::copy_n(rot, 9, R);
    const double local[4][2] = {{0, 0}, {side, 0}, {side, side}, {0, side}};
    const double tri[3][2] = {{0, 0}, {side, 0}, {0, side}};
    for (int n = 0; n < m; ++n) {
      const double* l = m == 4 ? local[n] : tri[n];
      for (int c = 0; c < 3; ++c) coord.push_back(R[c] * l[0] + R[3 + c] * l[1] + shift[c]);
    }
    if (m == 3) node = {1, 2, 3};
    velo.assign(3 * m, 0.0);
    force.assign(3 * m, 0.0);
    area = {m == 4 ? side * side : side * side / 2};
    for (int k = 0; k < 5; ++k)
      for (int i = 0; i < m; ++i) thick[m * k + i] = kHalfW[k] * t;
    mat[0] = kRho;
    mat[1] = kE;
    mat[2] = kNu;
    rdata[1] = t;
    arr.count = 1;
    arr.node = node.data();
    arr.pid = pid.data();
    arr.to_shell = to_shell.data();
    arr.fail = fail.data();
    arr.rmat = rmat.data();
    arr.dxi_dx = dxi.data();
    arr.lmat = lmat.data();
    arr.volume = volume.data();
    arr.thick = thick.data();
    arr.zpos = zpos.data();
    arr.stress = stress.data();
    arr.strain = strain.data();
    arr.deps = deps.data();
    arr.dang = dang.data();
    arr.mbend = mbend.data();
    arr.warp = warp.data();
    arr.ewarp = ewarp.data();
    arr.stiffness = stiffness.data();
    arr.mscale = mscale.data();
    arr.coord = coord.data();
    arr.velo = velo.data();
    arr.part_matid = part_matid.data();
    arr.mat_type = mat_type.data();
    arr.mat_parm = mat.data();
    arr.part_rdata = rdata.data();
    arr.shell_face = face.data();
    arr.face_area = area.data();
  }
  // Global vector of local components l.
  void global(const double* l, double* g) const {
    for (int c = 0; c < 3; ++c) g[c] = R[c] * l[0] + R[3 + c] * l[1] + R[6 + c] * l[2];
  }
  void forces() {
    force.assign(3 * m, 0.0);
    if (m == 4) {
      shellq_bending_moments(arr);
      shellq_membrane_forces(arr, force.data());
      shellq_bending_forces(arr, force.data());
    } else {
      shellt_bending_moments(arr);
      shellt_membrane_forces(arr, force.data());
      shellt_bending_forces(arr, force.data());
    }
  }
  void kinematics(double dt) {
    if (m == 4) {
      shellq_velgrad(arr);
      shellq_membrane_strain(arr, dt);
      shellq_bending_strain(arr, 0.0);
    } else {
      shellt_velgrad(arr);
      shellt_membrane_strain(arr, dt);
      shellt_bending_strain(arr);
    }
  }
};

struct Saved {
  int32_t i12 = iglobal(w::material_count), i14 = iglobal(w::part_count), i16 = iglobal(w::face_count), i22 = iglobal(w::shell_count), i2997 = iglobal(w::freq_cut_count);
  double r1 = rglobal(w::time), r3 = rglobal(w::dt_critical), r8 = rglobal(w::dt), r9 = rglobal(w::dt_min), r11637 = rglobal(w::start_time),
         r11763 = rglobal(w::dt_shell_min);
  Saved() {
    iglobal(w::material_count) = iglobal(w::part_count) = iglobal(w::face_count) = iglobal(w::shell_count) = 1;
    iglobal(w::freq_cut_count) = 0;
    rglobal(w::time) = 1.0;
    rglobal(w::start_time) = 0.0;
  }
  ~Saved() {
    iglobal(w::material_count) = i12, iglobal(w::part_count) = i14, iglobal(w::face_count) = i16, iglobal(w::shell_count) = i22, iglobal(w::freq_cut_count) = i2997;
    rglobal(w::time) = r1, rglobal(w::dt_critical) = r3, rglobal(w::dt) = r8, rglobal(w::dt_min) = r9, rglobal(w::start_time) = r11637,
    rglobal(w::dt_shell_min) = r11763;
  }
};

// Orientations: flat in xy, tilted about two axes.
struct Placement {
  const char* name;
  double R[9];
  double shift[3];
};
const double kC = std::cos(0.4), kS = std::sin(0.4), kC2 = std::cos(1.1), kS2 = std::sin(1.1);
const Placement kPlacements[] = {
    {"flat", {1, 0, 0, 0, 1, 0, 0, 0, 1}, {0, 0, 0}},
    // Local axes as columns of Rz(1.1)*Rx(0.4), stored e1, e2, e3.
    {"tilted",
     {kC2, kS2, 0, -kS2 * kC, kC2 * kC, kS, kS2 * kS, -kC2 * kS, kC},
     {3.0, -2.0, 5.0}},
};

class Shellq : public ::testing::TestWithParam<Placement> {
 protected:
  Saved saved;
};

TEST_P(Shellq, FrameAndJacobianOfASquare) {
  OneShell s(2.0, 0.01, GetParam().R, GetParam().shift);
  shellq_velgrad(s.arr);
  for (int r = 0; r < 9; ++r) EXPECT_NEAR(s.rmat[r], s.R[r], 1e-12) << "frame word " << r;
  double vol = 0.0;
  for (double v : s.volume) vol += v;
  // Volume weights times the density give the element mass rho*t*A.
  EXPECT_NEAR(kRho * vol, kRho * s.t * s.a * s.a, 1e-9 * kRho * s.t * s.a * s.a);
  for (int i = 0; i < 4; ++i) {
    double det = 1.0 / (s.dxi[9 * i] * s.dxi[9 * i + 4] - s.dxi[9 * i + 1] * s.dxi[9 * i + 3]);
    EXPECT_NEAR(det, s.a * s.a / 4.0, 1e-9) << "det J at point " << i + 1;
    EXPECT_NEAR(s.zpos[i], -s.t / 2, 1e-15);
    EXPECT_NEAR(s.zpos[16 + i], s.t / 2, 1e-15);
    EXPECT_NEAR(s.zpos[4 + i], -std::sqrt(3.0 / 7.0) * s.t / 2, 1e-15);
  }
}

TEST_P(Shellq, RigidMotionGivesNoStrainAndNoForce) {
  OneShell s(1.5, 0.02, GetParam().R, GetParam().shift);
  const double w[3] = {0.3, -0.7, 0.2}, v0[3] = {1.0, 2.0, -3.0};
  for (int n = 0; n < 4; ++n) {
    const double* x = &s.coord[3 * n];
    s.velo[3 * n] = v0[0] + w[1] * x[2] - w[2] * x[1];
    s.velo[3 * n + 1] = v0[1] + w[2] * x[0] - w[0] * x[2];
    s.velo[3 * n + 2] = v0[2] + w[0] * x[1] - w[1] * x[0];
  }
  rglobal(w::dt) = 1e-3;
  shellq_velgrad(s.arr);
  shellq_membrane_strain(s.arr, rglobal(w::dt));
  shellq_bending_strain(s.arr, rglobal(w::dt));
  for (int q = 0; q < 120; ++q) EXPECT_NEAR(s.deps[q], 0.0, 1e-15) << "strain increment word " << q;
  s.forces();
  shellq_warping_forces(s.arr, s.force.data());
  for (int q = 0; q < 12; ++q) EXPECT_NEAR(s.force[q], 0.0, 1e-9) << "force word " << q;
}

TEST_P(Shellq, MembraneTension) {
  OneShell s(2.0, 0.01, GetParam().R, GetParam().shift);
  // Stretching at rate r along e1: v = r * x1 * e1.
  const double rate = 50.0, dt = 1e-6;
  for (int n = 0; n < 4; ++n) {
    double d[3], x1 = 0.0;
    for (int c = 0; c < 3; ++c) d[c] = s.coord[3 * n + c] - GetParam().shift[c];
    for (int c = 0; c < 3; ++c) x1 += s.R[c] * d[c];
    for (int c = 0; c < 3; ++c) s.velo[3 * n + c] = rate * x1 * s.R[c];
  }
  shellq_velgrad(s.arr);
  shellq_membrane_strain(s.arr, dt);
  for (int p = 0; p < 20; ++p) {
    EXPECT_NEAR(s.deps[6 * p], rate * dt, 1e-12 * rate * dt) << "xx at point " << p + 1;
    EXPECT_NEAR(s.deps[6 * p + 1], 0.0, 1e-15);
    EXPECT_NEAR(s.deps[6 * p + 3], 0.0, 1e-15);
  }
  // Uniform tension sigma along e1: each loaded edge carries sigma*t*a, half per node.
  const double sigma = 1.0e8;
  for (int p = 0; p < 20; ++p) s.stress[6 * p] = sigma;
  s.forces();
  const double half = sigma * s.t * s.a / 2.0;
  const double expect_local[4] = {half, -half, -half, half};
  for (int n = 0; n < 4; ++n) {
    const double l[3] = {expect_local[n], 0.0, 0.0};
    double g[3];
    s.global(l, g);
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(s.force[3 * n + c], g[c], 1e-9 * half) << "node " << n + 1 << " comp " << c;
  }
}

TEST_P(Shellq, PureBendingStrainAndMoment) {
  OneShell s(1.0, 0.05, GetParam().R, GetParam().shift);
  // Edges 2 and 4 (along e2) turn by theta: curvature 2*theta/a about e2.
  const double theta = 1e-4, kappa = 2.0 * theta / s.a;
  s.dang = {0.0, theta, 0.0, theta};
  s.arr.dang = s.dang.data();
  shellq_velgrad(s.arr);
  shellq_membrane_strain(s.arr, 1e-6);
  shellq_bending_strain(s.arr, 0.0);
  for (int p = 0; p < 20; ++p) {
    EXPECT_NEAR(s.deps[6 * p], kappa * s.zpos[p], 1e-15) << "xx at point " << p + 1;
    EXPECT_NEAR(s.deps[6 * p + 1], 0.0, 1e-15);
  }
  // Plane-stress bending stress E' z kappa: moment per width E' kappa t^3/12.
  const double Ep = kE / (1 - kNu * kNu);
  for (int p = 0; p < 20; ++p) s.stress[6 * p] = Ep * s.deps[6 * p];
  s.forces();
  const double m = Ep * kappa * s.t * s.t * s.t / 12.0;
  EXPECT_NEAR(s.mbend[1], 0.5 * m * s.a, 1e-9 * m) << "moment of edge 2";
  EXPECT_NEAR(s.mbend[3], 0.5 * m * s.a, 1e-9 * m) << "moment of edge 4";
  EXPECT_NEAR(s.mbend[0], 0.0, 1e-9 * m);
  double sum[3] = {};
  for (int n = 0; n < 4; ++n)
    for (int c = 0; c < 3; ++c) sum[c] += s.force[3 * n + c];
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(sum[c], 0.0, 1e-9 * m) << "net force " << c;
}

// The right triangle: frame, mass, rigid motion, tension, step.
TEST_P(Shellq, TriangleKinematicsAndForces) {
  OneShell s(1.5, 0.02, GetParam().R, GetParam().shift, 3);
  s.kinematics(1e-3);
  for (int r = 0; r < 9; ++r) EXPECT_NEAR(s.rmat[r], s.R[r], 1e-12) << "frame word " << r;
  double vol = 0.0;
  for (int p = 0; p < 15; ++p) vol += s.volume[p];
  // The point volumes add up to twice the element volume.
  EXPECT_NEAR(kRho * 0.5 * vol, kRho * s.t * s.area[0], 1e-9 * kRho * s.t * s.area[0]);
  EXPECT_NEAR(s.zpos[0], -s.t / 2, 1e-15);
  EXPECT_NEAR(s.zpos[12], s.t / 2, 1e-15);
  // Rigid motion: no strain increment.
  const double w[3] = {0.3, -0.7, 0.2}, v0[3] = {1.0, 2.0, -3.0};
  for (int n = 0; n < 3; ++n) {
    const double* x = &s.coord[3 * n];
    s.velo[3 * n] = v0[0] + w[1] * x[2] - w[2] * x[1];
    s.velo[3 * n + 1] = v0[1] + w[2] * x[0] - w[0] * x[2];
    s.velo[3 * n + 2] = v0[2] + w[0] * x[1] - w[1] * x[0];
  }
  s.kinematics(1e-3);
  for (int q = 0; q < 90; ++q) EXPECT_NEAR(s.deps[q], 0.0, 1e-15) << "strain increment word " << q;
  // Uniform tension along e1: f_k = -t*A*sigma*dN_k/dx1, no moment.
  const double sigma = 1.0e8;
  for (int p = 0; p < 15; ++p) s.stress[6 * p] = sigma;
  s.forces();
  const double dn[3] = {-1.0 / s.a, 1.0 / s.a, 0.0};
  for (int n = 0; n < 3; ++n) {
    const double l[3] = {-s.t * s.area[0] * sigma * dn[n], 0.0, 0.0};
    double g[3];
    s.global(l, g);
    for (int c = 0; c < 3; ++c)
      EXPECT_NEAR(s.force[3 * n + c], g[c], 1e-9 * sigma * s.t * s.a) << "node " << n + 1 << " comp " << c;
  }
  for (int j = 0; j < 3; ++j) EXPECT_NEAR(s.mbend[j], 0.0, 1e-9 * sigma * s.t * s.t) << "moment of edge " << j + 1;
}

// Twisting the element (out-of-plane velocity omega x y in local axes, from
// its centre) gives every point the engineering shear increment
// -2 z omega dt and no normal increments; the twisting moment's force does the
// work the points book.
TEST_P(Shellq, TwistThroughThePoints) {
  OneShell s(1.0, 0.01, GetParam().R, GetParam().shift);
  const double omega = 0.3, dt = 1e-3;
  for (int n = 0; n < 4; ++n) {
    double l[3] = {0.0, 0.0, 0.0}, x[2];
    for (int c = 0; c < 2; ++c) {
      x[c] = 0.0;
      for (int d = 0; d < 3; ++d) x[c] += s.R[3 * c + d] * (s.coord[3 * n + d] - GetParam().shift[d]);
      x[c] -= 0.5;
    }
    l[2] = omega * x[0] * x[1];
    s.global(l, &s.velo[3 * n]);
  }
  rglobal(w::dt) = dt;
  shellq_velgrad(s.arr);
  shellq_membrane_strain(s.arr, dt);
  shellq_bending_strain(s.arr, dt);
  for (int p = 0; p < 20; ++p) {
    EXPECT_NEAR(s.deps[6 * p], 0.0, 1e-15) << "point " << p;
    EXPECT_NEAR(s.deps[6 * p + 1], 0.0, 1e-15) << "point " << p;
    EXPECT_NEAR(s.deps[6 * p + 3], -2.0 * s.zpos[p] * omega * dt, 1e-12 * s.t * omega * dt) << "point " << p;
  }
  // A shear stress tau at every point: the booked work sum(V tau dgamma) equals
  // the work of the twisting forces over the step.
  const double tau = 1e6;
  double booked = 0.0;
  for (int p = 0; p < 20; ++p) {
    s.stress[6 * p + 3] = tau * s.zpos[p] / s.t;
    booked += s.volume[p] * s.stress[6 * p + 3] * s.deps[6 * p + 3];
  }
  s.force.assign(12, 0.0);
  shellq_warping_forces(s.arr, s.force.data());
  double work = 0.0;
  for (int q = 0; q < 12; ++q) work -= s.force[q] * s.velo[q] * dt;
  EXPECT_NEAR(work, booked, 1e-9 * std::fabs(booked));
  EXPECT_GT(std::fabs(booked), 0.0);
}

// A quadrilateral crushed in its plane until one node lies almost on the
// line of its neighbours (a folded tube's corner element): at that node's
// point the rotations about its two edges measure nearly the same curvature.
// A hinge rotation theta about any edge still bends every point by no more
// than a few times 2 theta / h (h the element's length as its step takes it,
// here half the side): the point's curvature was left to grow as the inverse
// of the edges' misalignment (70 times 2 theta / h here, and hundreds of times
// in a tube's fold, where the point's bending then swung from step to step and
// gave energy no force had done). The square beside it bends by 2 theta / a.
TEST_P(Shellq, ACrushedPointBendsAsMuchAsARegularOne) {
  for (const double y4 : {1.0, 0.495}) {
    OneShell s(1.0, 0.01, GetParam().R, GetParam().shift);
    const double x4 = y4 == 1.0 ? 0.0 : 0.5;
    const double l4[3] = {x4, y4, 0.0};
    double g4[3];
    s.global(l4, g4);
    for (int c = 0; c < 3; ++c) s.coord[9 + c] = g4[c] + GetParam().shift[c];
    // The element's length: the shortest side, the area over the longest
    // side, sqrt(2) times the area over the longer diagonal.
    const double area = 0.5 * std::fabs(y4 - x4 + 1.0);
    const double lmin = std::min({1.0, std::hypot(x4, y4), std::hypot(x4 - 1.0, y4 - 1.0)});
    const double dmax = std::max(std::sqrt(2.0), std::hypot(x4 - 1.0, y4));
    const double h = std::min({lmin, area, std::sqrt(2.0) * area / dmax});
    s.area = {area};
    s.arr.face_area = s.area.data();
    double gain = 0.0;
    for (int j = 0; j < 4; ++j) {
      const double theta = 1e-4;
      s.dang = {0.0, 0.0, 0.0, 0.0};
      s.dang[j] = theta;
      s.arr.dang = s.dang.data();
      s.deps.assign(120, 0.0);
      s.arr.deps = s.deps.data();
      shellq_velgrad(s.arr);
      shellq_bending_strain(s.arr, 0.0);
      for (int p = 0; p < 20; ++p) {
        if (std::fabs(s.zpos[p]) < 0.4 * s.t) continue;
        for (const int c : {0, 1, 3}) {
          ASSERT_TRUE(std::isfinite(s.deps[6 * p + c])) << "edge " << j + 1 << ", point " << p + 1;
          gain = std::max(gain, std::fabs(s.deps[6 * p + c]) / (std::fabs(s.zpos[p]) * 2.0 * theta / h));
        }
      }
    }
    if (y4 == 1.0) {
      EXPECT_NEAR(gain, 1.0, 1e-9) << "the square's bending per 2 theta / a";
    } else {
      EXPECT_LE(gain, 4.0) << "the crushed element's largest bending strain per 2 theta / h (h = " << h << ")";
      EXPECT_GT(gain, 0.5) << "the crushed element's largest bending strain per 2 theta / h (h = " << h << ")";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Placements, Shellq, ::testing::ValuesIn(kPlacements),
                         [](const auto& info) { return std::string(info.param.name); });

// A metal shell point bent plastically thins its layers on the stretched side
// and thickens those on the other (each layer's thickness follows its own
// in-plane strain). The layers keep their shares of the point's thickness:
// the positions stay centred on the mid-surface, symmetric and spread over the
// point's thickness, and the point keeps the thickness the layers' updates
// give. Left uneven, a fold's layers on one side thinned to nothing and the
// positions left the mid-surface. Both shell kinds, the bent layers as a plastic
// bend of 40 % and of 300 % at the outer fibres would leave them.
TEST(ShellLayers, KeepTheirSharesOfThePointsThicknessAfterABend) {
  Saved saved;
  const double I[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1}, o[3] = {0, 0, 0};
  const double zeta[5] = {-1.0, -std::sqrt(3.0 / 7.0), 0.0, std::sqrt(3.0 / 7.0), 1.0};
  for (const int nodes : {4, 3})
    for (const double outer : {0.4, 3.0}) {
      OneShell s(1.0, 0.01, I, o, nodes);
      const int m = nodes;
      // Layer k's thickness strain from a bend with in-plane strain outer * zeta.
      double total = 0.0;
      for (int k = 0; k < 5; ++k)
        for (int i = 0; i < m; ++i) {
          s.thick[m * k + i] *= std::exp(outer * zeta[k]);
          if (i == 0) total += s.thick[m * k];
        }
      if (m == 4)
        shellq_velgrad(s.arr);
      else
        shellt_velgrad(s.arr);
      for (int i = 0; i < m; ++i) {
        double sum = 0.0;
        for (int k = 0; k < 5; ++k) sum += s.thick[m * k + i];
        EXPECT_NEAR(sum, total, 1e-12 * total) << m << " nodes, outer strain " << outer << ", point " << i + 1;
        for (int k = 0; k < 5; ++k) {
          EXPECT_NEAR(s.thick[m * k + i], kHalfW[k] * total, 1e-12 * total)
              << m << " nodes, outer strain " << outer << ", layer " << k + 1 << " of point " << i + 1;
          // Lobatto positions over the point's thickness, centred.
          EXPECT_NEAR(s.zpos[m * k + i], 0.5 * zeta[k] * total, 1e-12 * total)
              << m << " nodes, outer strain " << outer << ", position of layer " << k + 1 << " of point " << i + 1;
        }
      }
    }
}

TEST(ShellqTimeStep, ScalesWithTheEdgeAndThickness) {
  Saved saved;
  const double I[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1}, o[3] = {0, 0, 0};
  // Membrane dilatation wave speed, modulus E/(1-nu).
  const double c = std::sqrt(kE / ((1 - kNu) * kRho));
  struct Case {
    double a, t;
  };
  for (const Case k : {Case{1.0, 0.01}, Case{2.0, 0.01}, Case{0.5, 0.01}, Case{0.1, 0.05}}) {
    OneShell s(k.a, k.t, I, o);
    rglobal(w::dt_min) = 0.0;
    rglobal(w::dt_critical) = 1e20;
    rglobal(w::dt_shell_min) = 1e20;
    double dt = 1e20;
    int32_t el = 0, fam = 0;
    compute_time_step_size_shellq(s.arr, dt, el, fam);
    const double expect = 1.0 / std::sqrt(std::pow(c / k.a, 2) + std::pow(c * k.t / (k.a * k.a), 2));
    EXPECT_NEAR(dt, expect, 1e-5 * expect) << "a=" << k.a << " t=" << k.t;
    EXPECT_EQ(el, 1);
    EXPECT_EQ(fam, 92);
    EXPECT_EQ(rglobal(w::dt_critical), dt);
    // The right triangle's smallest height is a/sqrt(2); the constant-strain
    // triangle's limit is sqrt(8/9) of it.
    OneShell tri(k.a, k.t, I, o, 3);
    double dtt = 1e20;
    compute_time_step_size_shellt(tri.arr, dtt, el, fam);
    const double h = std::sqrt(8.0 / 9.0) * k.a / std::sqrt(2.0);
    const double expect_t = 1.0 / std::sqrt(std::pow(c / h, 2) + std::pow(c * k.t / (h * h), 2));
    EXPECT_NEAR(dtt, expect_t, 1e-5 * expect_t) << "triangle a=" << k.a << " t=" << k.t;
    EXPECT_EQ(fam, 91);
    // Rigid elements take no step.
    s.mat_type[0] = 4;
    double dt2 = 1e20;
    compute_time_step_size_shellq(s.arr, dt2, el, fam);
    EXPECT_EQ(dt2, 1e20);
  }
}

}  // namespace
