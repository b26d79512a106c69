#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <vector>

#include "gpu/element_strains.h"
#include "gpu/material_elastic.h"
#include "gpu/emulation.h"
#include "gpu/runtime.h"
#include "gpu/store_stream.h"
#include "solver/util/math_inline.h"
#include <random>

namespace {

using namespace gpu;

constexpr int kCorner[8][3] = {{-1, -1, -1}, {1, -1, -1}, {1, 1, -1}, {-1, 1, -1},
                               {-1, -1, 1},  {1, -1, 1},  {1, 1, 1},  {-1, 1, 1}};

template <class T>
T* upload(const std::vector<T>& v) {
  void* p = nullptr;
  EXPECT_EQ(rt::malloc(&p, std::max<std::size_t>(1, v.size()) * sizeof(T)), rt::success);
  EXPECT_EQ(rt::memcpy(p, v.data(), v.size() * sizeof(T), rt::HostToDevice), rt::success);
  return static_cast<T*>(p);
}

template <class T>
std::vector<T> download(const T* p, std::size_t n) {
  std::vector<T> v(n);
  EXPECT_EQ(rt::memcpy(v.data(), p, n * sizeof(T), rt::DeviceToHost), rt::success);
  return v;
}

std::vector<double> dnTable() {
  const double g = 1.0 / std::sqrt(3.0);
  std::vector<double> dn(8 * 8 * 3);
  for (int a = 0; a < 8; ++a)
    for (int p = 0; p < 8; ++p)
      for (int c = 0; c < 3; ++c) {
        const int o1 = (c + 1) % 3, o2 = (c + 2) % 3;
        dn[(a * 8 + p) * 3 + c] =
            kCorner[a][c] * (1 + kCorner[a][o1] * g * kCorner[p][o1]) * (1 + kCorner[a][o2] * g * kCorner[p][o2]) / 8;
      }
  return dn;
}

// One linear hexahedron: reference cube of side 2 at the origin, current
// position x = M X + shift. Runs the strain chain (reference step first for
// dxi/dy and the initial volumes, then the deformed step).
struct Chain {
  std::vector<double> rotation, stretch, stretchInv, increment, strain, volume;
  std::vector<std::int32_t> erosion;
};

Chain runChain(const double M[3][3], int threads = 2) {
  emu::setWorkerThreads(threads);
  const std::uint64_t N = 8;
  std::vector<double> X(24), x(24);
  for (int a = 0; a < 8; ++a)
    for (int j = 0; j < 3; ++j) X[3 * a + j] = kCorner[a][j];
  for (int a = 0; a < 8; ++a)
    for (int j = 0; j < 3; ++j) x[3 * a + j] = M[j][0] * X[3 * a] + M[j][1] * X[3 * a + 1] + M[j][2] * X[3 * a + 2] + 0.3;
  std::vector<std::int32_t> conn = {1, 2, 3, 4, 5, 6, 7, 8};
  auto* dconn = upload(conn);
  auto* ero = upload(std::vector<std::int32_t>{0});
  auto* rig = upload(std::vector<std::int32_t>{0});
  auto* dn = upload(dnTable());
  auto* jac = upload(std::vector<double>(9 * N));
  auto* dxiDy = upload(std::vector<double>(9 * N));
  auto* dxiDx = upload(std::vector<double>(9 * N));
  auto* v0 = upload(std::vector<double>(N));
  auto* v = upload(std::vector<double>(N));
  auto* F = upload(std::vector<double>(9 * N));
  auto* R = upload(std::vector<double>(9 * N));
  std::vector<double> eye(6 * N, 0.0);
  for (std::uint64_t i = 0; i < N; ++i) eye[6 * i] = eye[6 * i + 1] = eye[6 * i + 2] = 1.0;
  auto* Uo = upload(eye);
  auto* Uio = upload(eye);
  auto* U = upload(std::vector<double>(6 * N));
  auto* Ui = upload(std::vector<double>(6 * N));
  auto* inc = upload(std::vector<double>(6 * N));
  auto* strain = upload(std::vector<double>(6 * N));
  const std::vector<double> w(8, 1.0);
  auto* dX = upload(X);
  auto* dx = upload(x);
  element::defgrad::kernelDxDxi(ero, rig, jac, dn, dconn, dX, 1, 8, 8, 2, nullptr);
  element::defgrad::kernelInverseAsymm(ero, rig, jac, dxiDy, v0, w.data(), 8, N, 2, nullptr);
  element::defgrad::kernelDxDxi(ero, rig, jac, dn, dconn, dx, 1, 8, 8, 2, nullptr);
  element::defgrad::kernelInverseAsymm(ero, rig, jac, dxiDx, v, w.data(), 8, N, 2, nullptr);
  element::defgrad::kernelFMatrix(ero, rig, jac, dxiDy, nullptr, nullptr, F, 8, N, false, 2, nullptr);
  element::strains::kernelPolarDecomposition(ero, rig, F, R, U, Ui, 8, N, nullptr);
  element::strains::kernelStrains(ero, rig, U, Uo, Ui, Uio, inc, 8, 1 << 30, N, nullptr);
  element::strains::kernelAverageDilatation(ero, rig, v0, v, strain, inc, N, 2, nullptr);
  EXPECT_EQ(rt::deviceSynchronize(), rt::success);
  Chain c{download(R, 9 * N),      download(U, 6 * N),      download(Ui, 6 * N), download(inc, 6 * N),
          download(strain, 6 * N), download(v, N), download(ero, 1)};
  for (void* p : std::initializer_list<void*>{dconn, ero, rig, dn, jac, dxiDy, dxiDx, v0, v, F, R, Uo, Uio, U, Ui,
                                              inc, strain, dX, dx})
    rt::free(p);
  return c;
}

void rotationAbout(double axis0, double axis1, double axis2, double angle, double Q[3][3]) {
  const double l = std::sqrt(axis0 * axis0 + axis1 * axis1 + axis2 * axis2);
  const double k[3] = {axis0 / l, axis1 / l, axis2 / l}, c = std::cos(angle), s = std::sin(angle);
  const double K[3][3] = {{0, -k[2], k[1]}, {k[2], 0, -k[0]}, {-k[1], k[0], 0}};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) Q[i][j] = (i == j ? c : 0.0) + s * K[i][j] + (1 - c) * k[i] * k[j];
}

void checkRotatedStretch(const double (&d)[3]);

TEST(ElementStrains, RigidRotationGivesItsRotationAndNoStrain) {
  double Q[3][3];
  rotationAbout(1.0, -2.0, 0.5, 1.1, Q);
  const Chain c = runChain(Q);
  EXPECT_EQ(c.erosion[0], 0);
  for (int p = 0; p < 8; ++p) {
    for (int a = 0; a < 3; ++a)
      for (int j = 0; j < 3; ++j) EXPECT_NEAR(c.rotation[9 * p + 3 * a + j], Q[j][a], 1e-12) << "R_" << j << a;
    for (int k = 0; k < 6; ++k) {
      EXPECT_NEAR(c.stretch[6 * p + k], k < 3 ? 1.0 : 0.0, 1e-12) << "stretch component " << k;
      EXPECT_NEAR(c.strain[6 * p + k], 0.0, 1e-12) << "strain component " << k << " of point " << p;
    }
    EXPECT_NEAR(c.volume[p], 1.0, 1e-12) << "point volume";
  }
}

TEST(ElementStrains, RotatedStretchSplitsIntoRotationAndStretchWithLogVolumetricStrain) {
  // Distinct principal stretches, and uniaxial ones with a double principal
  // value along each axis in turn (a bar in tension or compression).
  const double cases[4][3] = {{1.1, 0.95, 1.02}, {0.9, 1.0, 1.0}, {1.0, 1.05, 1.0}, {1.0, 1.0, 0.97}};
  for (const auto& d : cases) {
    SCOPED_TRACE(testing::Message() << "stretches " << d[0] << ", " << d[1] << ", " << d[2]);
    checkRotatedStretch(d);
  }
}

void checkRotatedStretch(const double (&d)[3]) {
  double Q[3][3], M[3][3];
  rotationAbout(0.3, 0.2, 1.0, -0.7, Q);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) M[i][j] = Q[i][j] * d[j];
  const Chain c = runChain(M);
  const double volumetric = std::log(d[0] * d[1] * d[2]);
  for (int p = 0; p < 8; ++p) {
    for (int a = 0; a < 3; ++a)
      for (int j = 0; j < 3; ++j) EXPECT_NEAR(c.rotation[9 * p + 3 * a + j], Q[j][a], 1e-12) << "R_" << j << a;
    for (int k = 0; k < 3; ++k) {
      EXPECT_NEAR(c.stretch[6 * p + k], d[k], 1e-12) << "principal stretch " << k;
      EXPECT_NEAR(c.stretchInv[6 * p + k], 1.0 / d[k], 1e-12) << "inverse stretch " << k;
      // Increment (d - 1)(1/d + 1)/2 before the volumetric correction.
      const double raw = (d[k] - 1.0) * 0.5 * (1.0 / d[k] + 1.0);
      EXPECT_NEAR(c.strain[6 * p + k] - raw, c.strain[6 * p] - (d[0] - 1.0) * 0.5 * (1.0 / d[0] + 1.0), 1e-12)
          << "the volumetric correction is the same for every normal component";
    }
    EXPECT_NEAR(c.strain[6 * p] + c.strain[6 * p + 1] + c.strain[6 * p + 2], volumetric, 1e-12)
        << "volumetric strain of point " << p << " against ln(V/V0)";
    for (int k = 3; k < 6; ++k) EXPECT_NEAR(c.strain[6 * p + k], 0.0, 1e-12) << "shear " << k;
  }
}

TEST(ElementStrains, InvertedElementErodesWithCodeFive) {
  const double M[3][3] = {{-1, 0, 0}, {0, 1, 0}, {0, 0, 1}};  // mirror: negative Jacobian
  const Chain c = runChain(M);
  EXPECT_EQ(c.erosion[0], 5);
  EXPECT_EQ(c.volume[0], 1e-20);
}

// Four-coordinate inverses from given Jacobian rows J[c] = dx/dxi_c: a
// tetrahedron is valid for a positive weighted determinant, a quadratic or
// cubic prism for a negative one (its volume is the magnitude); the other
// sign erodes with code 5, volume 1e-20 and zero derivatives.
TEST(ElementStrains, TetrahedraAndPrismsOfFourCoordinatesTakeTheirOwnSign) {
  emu::setWorkerThreads(1);
  struct Case {
    int type;
    double axial;  // z of row 3 (tetrahedra: the fourth corner; prisms: dx/dzeta)
    int code;
    double volume;
    double dxdx[4];  // dxi_c/dx for c = 0..3
  } cases[] = {{1, 1.0, 0, 0.5, {-1, 1, 0, 0}}, {1, -1.0, 5, 1e-20, {0, 0, 0, 0}},
               {8, -1.0, 0, 0.5, {-1, 1, 0, 0}}, {8, 1.0, 5, 1e-20, {0, 0, 0, 0}}};
  for (const Case& c : cases) {
    SCOPED_TRACE("type " + std::to_string(c.type) + ", axial " + std::to_string(c.axial));
    // Row 0 at the origin, rows 1 and 2 along x and y (from row 0 for both
    // forms), row 3 along z (from row 0 for tetrahedra, as is for prisms).
    const double J[4][3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, c.axial}};
    std::vector<double> jac(12);
    for (int r = 0; r < 4; ++r)
      for (int k = 0; k < 3; ++k) jac[3 * r + k] = J[r][k];
    auto* ero = upload(std::vector<std::int32_t>{0});
    auto* rig = upload(std::vector<std::int32_t>{0});
    auto* dj = upload(jac);
    auto* dx = upload(std::vector<double>(12, 9.0));
    auto* v = upload(std::vector<double>(1));
    const std::vector<double> w = {0.5};
    element::defgrad::kernelInverseAsymm(ero, rig, dj, dx, v, w.data(), 1, 1, c.type, nullptr);
    EXPECT_EQ(download(ero, 1)[0], c.code);
    EXPECT_DOUBLE_EQ(download(v, 1)[0], c.volume);
    const auto d = download(dx, 12);
    for (int k = 0; k < 4; ++k) EXPECT_DOUBLE_EQ(d[k], c.dxdx[k]) << "dxi_" << k << "/dx";
    for (void* p : std::initializer_list<void*>{ero, rig, dj, dx, v}) rt::free(p);
  }
}

// Quadratic tetrahedra: with every volume ratio 1 each point's volumetric
// increment moves 0.98 of the way to the element's volume-weighted mean; the
// strain takes the evened-out increment.
TEST(ElementStrains, QuadraticTetrahedronEvensOutItsVolumetricIncrement) {
  emu::setWorkerThreads(1);
  const std::vector<double> vol = {1.0, 2.0, 3.0, 4.0};
  std::vector<double> inc(24, 0.0);
  for (int p = 0; p < 4; ++p) inc[6 * p] = 0.01 * (p + 1), inc[6 * p + 3] = 0.002;
  double mean = 0.0;
  for (int p = 0; p < 4; ++p) mean += vol[p] * inc[6 * p] / 10.0;
  auto* ero = upload(std::vector<std::int32_t>{0});
  auto* rig = upload(std::vector<std::int32_t>{0});
  auto* v0 = upload(vol);
  auto* v = upload(vol);
  auto* strain = upload(std::vector<double>(24, 0.0));
  auto* d = upload(inc);
  element::strains::kernelAveragePressure(ero, rig, v0, v, strain, d, 4, 3, nullptr);
  const auto out = download(d, 24), eps = download(strain, 24);
  for (int p = 0; p < 4; ++p) {
    const double tr = out[6 * p] + out[6 * p + 1] + out[6 * p + 2];
    EXPECT_NEAR(tr, inc[6 * p] + 0.98 * (mean - inc[6 * p]), 1e-15) << "point " << p;
    EXPECT_EQ(out[6 * p + 3], 0.002) << "shear unchanged";
    for (int k = 0; k < 6; ++k) EXPECT_EQ(eps[6 * p + k], out[6 * p + k]);
  }
  for (void* q : std::initializer_list<void*>{ero, rig, v0, v, strain, d}) rt::free(q);
}

TEST(ElementStrains, IncrementAboveOneErodesWithCodeEight) {
  emu::setWorkerThreads(1);
  for (const double top : {2.0, 2.0000001}) {
    std::vector<double> un(6, 0.0), one(6, 0.0);
    one[0] = one[1] = one[2] = 1.0;
    un = one;
    un[0] = top;
    auto* ero = upload(std::vector<std::int32_t>{0});
    auto* rig = upload(std::vector<std::int32_t>{0});
    auto* a = upload(un);
    auto* b = upload(one);
    auto* inc = upload(std::vector<double>(6));
    element::strains::kernelStrains(ero, rig, a, b, b, b, inc, 1, 1 << 30, 1, nullptr);
    const auto code = download(ero, 1)[0];
    const auto value = download(inc, 6)[0];
    EXPECT_EQ(code, top == 2.0 ? 0 : 8) << "increment " << value;
    EXPECT_EQ(value, top - 1.0) << "the increment is stored either way";
    for (void* p : std::initializer_list<void*>{ero, rig, a, b, inc}) rt::free(p);
  }
}

TEST(ElementStrains, OneAndEightWorkerThreadsAreBitIdentical) {
  double Q[3][3], M[3][3];
  rotationAbout(2.0, 1.0, -1.0, 0.4, Q);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) M[i][j] = Q[i][j] * (1.0 + 0.03 * (i + 2 * j));
  const Chain a = runChain(M, 1), b = runChain(M, 8);
  EXPECT_EQ(a.strain, b.strain);
  EXPECT_EQ(a.rotation, b.rotation);
}

// The device arrays of a decomposition of N points, eight to an element:
// codes, gradients (strided) and the rotations and stretches it forms.
struct PolarArrays {
  std::int32_t* ero;
  std::int32_t* rig;
  double *F, *R, *U, *Ui;
  PolarArrays(const std::vector<double>& strided, std::uint64_t N)
      : ero(upload(std::vector<std::int32_t>(N / 8, 0))),
        rig(upload(std::vector<std::int32_t>(N / 8, 0))),
        F(upload(strided)),
        R(upload(std::vector<double>(9 * N))),
        U(upload(std::vector<double>(6 * N))),
        Ui(upload(std::vector<double>(6 * N))) {}
  ~PolarArrays() {
    for (void* p : std::initializer_list<void*>{ero, rig, F, R, U, Ui}) rt::free(p);
  }
};

TEST(ElementStrains, PolarDecompositionAndIncrementAgreeWithTheCpuPath) {
  emu::setWorkerThreads(4);
  constexpr std::uint64_t N = 64;
  std::mt19937_64 rng(11);
  std::uniform_real_distribution<double> u(-0.25, 0.25);
  std::vector<double> strided(9 * N), pointMajor(9 * N), uOld(6 * N), uiOld(6 * N);
  for (std::uint64_t i = 0; i < N; ++i) {
    double Q[3][3];
    rotationAbout(u(rng), u(rng), 1.0, 8.0 * u(rng), Q);
    double S[3][3];  // symmetric stretch near the identity
    for (int a = 0; a < 3; ++a)
      for (int b = a; b < 3; ++b) S[a][b] = S[b][a] = (a == b ? 1.0 : 0.0) + u(rng);
    for (int a = 0; a < 3; ++a)
      for (int j = 0; j < 3; ++j) {
        double f = 0.0;
        for (int k = 0; k < 3; ++k) f += Q[j][k] * S[k][a];
        strided[(3 * a + j) * N + i] = f;
        pointMajor[9 * i + 3 * a + j] = f;
      }
    // Previous stretch: the CPU decomposition of a nearby gradient.
    double Fo[9], Ro[9];
    for (int k = 0; k < 9; ++k) Fo[k] = pointMajor[9 * i + k] * (1.0 + 0.01 * u(rng));
    mathk::polar_decomposition(Fo, Ro, &uOld[6 * i], &uiOld[6 * i]);
  }
  const PolarArrays a(strided, N);
  auto* Uo = upload(uOld);
  auto* Uio = upload(uiOld);
  auto* inc = upload(std::vector<double>(6 * N));
  element::strains::kernelPolarDecomposition(a.ero, a.rig, a.F, a.R, a.U, a.Ui, 8, N, nullptr);
  element::strains::kernelStrains(a.ero, a.rig, a.U, Uo, a.Ui, Uio, inc, 8, 1 << 30, N, nullptr);
  const auto r = download(a.R, 9 * N), s = download(a.U, 6 * N), si = download(a.Ui, 6 * N), d = download(inc, 6 * N);
  for (std::uint64_t i = 0; i < N; ++i) {
    double rc[9], uc[6], uic[6], dc[6];
    mathk::polar_decomposition(&pointMajor[9 * i], rc, uc, uic);
    mathk::strain_increment(uc, &uOld[6 * i], uic, &uiOld[6 * i], dc);
    for (int k = 0; k < 9; ++k) ASSERT_NEAR(r[9 * i + k], rc[k], 1e-10) << "rotation value " << k << " of point " << i;
    for (int k = 0; k < 6; ++k) {
      ASSERT_NEAR(s[6 * i + k], uc[k], 1e-10) << "stretch " << k << " of point " << i;
      ASSERT_NEAR(si[6 * i + k], uic[k], 1e-10) << "inverse stretch " << k << " of point " << i;
      ASSERT_NEAR(d[6 * i + k], dc[k], 1e-10) << "strain increment " << k << " of point " << i;
    }
  }
  for (void* p : std::initializer_list<void*>{Uo, Uio, inc}) rt::free(p);
}

// Uniaxial compression off the coordinate axes (two stretches equal and
// above the third, then a rotation): the engine's decomposition gives the
// stretch and the rotation, where the cofactors of the equal pair are
// rounding noise.
// Principal stretches d (given the point's number and a seeded strain e)
// in a principal frame turned at random, the whole turned again: the
// decomposition of F = R0 U gives U and R0 back to within 1e-6 of the strain
// and 1e-9.
void expectTurnedStretchesDecompose(std::uint64_t seed, void (*stretches)(std::uint64_t i, double e, double (&d)[3])) {
  emu::setWorkerThreads(2);
  constexpr std::uint64_t N = 64;
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::vector<double> strided(9 * N), exactU(6 * N), exactR(9 * N);
  for (std::uint64_t i = 0; i < N; ++i) {
    double d[3];
    stretches(i, -0.05 * std::fabs(u(rng)) - 1e-4, d);
    double Q[3][3], R0[3][3];
    rotationAbout(u(rng), u(rng), 1.0, 3.0 * u(rng), Q);
    rotationAbout(1.0, u(rng), u(rng), 3.0 * u(rng), R0);
    double U[3][3];
    for (int a = 0; a < 3; ++a)
      for (int b = 0; b < 3; ++b) {
        U[a][b] = 0.0;
        for (int k = 0; k < 3; ++k) U[a][b] += Q[a][k] * d[k] * Q[b][k];
      }
    const int ix[6][2] = {{0, 0}, {1, 1}, {2, 2}, {0, 1}, {1, 2}, {2, 0}};
    for (int k = 0; k < 6; ++k) exactU[6 * i + k] = U[ix[k][0]][ix[k][1]];
    for (int a = 0; a < 3; ++a)
      for (int j = 0; j < 3; ++j) {
        double f = 0.0;
        for (int k = 0; k < 3; ++k) f += R0[j][k] * U[k][a];
        strided[(3 * a + j) * N + i] = f;
        exactR[9 * i + 3 * a + j] = R0[j][a];
      }
  }
  const PolarArrays a(strided, N);
  element::strains::kernelPolarDecomposition(a.ero, a.rig, a.F, a.R, a.U, a.Ui, 8, N, nullptr);
  const auto r = download(a.R, 9 * N), s = download(a.U, 6 * N);
  for (std::uint64_t i = 0; i < N; ++i) {
    double strain = 0.0;
    for (int k = 0; k < 6; ++k) strain = std::max(strain, std::fabs(exactU[6 * i + k] - (k < 3 ? 1.0 : 0.0)));
    for (int k = 0; k < 6; ++k)
      EXPECT_NEAR(s[6 * i + k], exactU[6 * i + k], 1e-6 * strain) << "stretch " << k << " of point " << i;
    for (int k = 0; k < 9; ++k) EXPECT_NEAR(r[9 * i + k], exactR[9 * i + k], 1e-9) << "rotation " << k << " of point " << i;
  }
}

TEST(ElementStrains, UniaxialCompressionOffTheAxesDecomposes) {
  expectTurnedStretchesDecompose(17, [](std::uint64_t i, double e, double (&d)[3]) {
    d[0] = 1.0 + e;
    d[1] = 1.0 - 0.3 * e;
    d[2] = 1.0 - 0.3 * e * (i % 3 == 0 ? 1.0 : 1.0 + 1e-10);
  });
}

TEST(ElementStrains, TurnedUniformStretchDecomposes) {
  // Three equal stretches (a block turned under uniform expansion or
  // compression), exactly or to 1e-13 of the strain: rounding alone splits
  // the values of F^T F - I, and the value apart must not be taken from
  // Newton steps on a polynomial whose slope is rounding too.
  expectTurnedStretchesDecompose(23, [](std::uint64_t i, double e, double (&d)[3]) {
    const double v = 1.0 - e;
    d[0] = v;
    d[1] = i % 4 == 1 ? v * (1.0 + 1e-13 * e) : v;
    d[2] = i % 4 == 2 ? v * (1.0 - 1e-13 * e) : v;
  });
}
}  // namespace

namespace {

// A block of nx x ny x nz linear hexahedra with distorted nodes (seeded), an
// element turned inside out (a corner pulled through the opposite face) and
// a rigid one: the Jacobians, inverses, volumes, codes and deformation
// gradients of the one-launch hexahedral pass and of the three separate
// kernels, on the given worker count.
struct GeometryRun {
  std::vector<double> jacobian, dxiDx, volume, defGrad;
  std::vector<std::int32_t> erosion;
};

// The families of the one-launch geometry: element type, points (= nodes).
struct HexShape {
  int type;
  unsigned q;
};

// A distorted 7x5x6 block of linear hexahedra, or for the other point counts
// 37 elements on random nodes of a 3 x 3 x 3 box with a random shape function
// table (some elements inside out, at some of their points). One element
// rigid, one eroded before the step.
struct HexModel {
  std::uint64_t E, N, nodes;
  std::vector<double> x, table, dxiDy, w;
  std::vector<std::int32_t> conn, rigid, erosion;
};

HexModel hexModel(HexShape shape) {
  const unsigned q = shape.q;
  const bool block = q == 8;
  const int nx = 7, ny = 5, nz = 6, mx = nx + 1, my = ny + 1;
  HexModel m;
  m.E = block ? std::uint64_t(nx) * ny * nz : 37;
  m.N = q * m.E;
  m.nodes = block ? std::uint64_t(mx) * my * (nz + 1) : 90;
  const std::uint64_t E = m.E, N = m.N, nodes = m.nodes;
  std::mt19937 gen(55 + q);
  std::uniform_real_distribution<double> jitter(-0.2, 0.2), box(0.0, 3.0);
  std::vector<double>& x = m.x;
  x.assign(3 * nodes, 0.0);
  std::vector<std::int32_t>& conn = m.conn;
  std::vector<double>& table = m.table;
  table = dnTable();
  if (block) {
    for (int k = 0; k <= nz; ++k)
      for (int j = 0; j <= ny; ++j)
        for (int i = 0; i <= nx; ++i) {
          const std::uint64_t a = std::uint64_t(i + mx * (j + my * k));
          x[3 * a] = i + jitter(gen);
          x[3 * a + 1] = j + jitter(gen);
          x[3 * a + 2] = k + jitter(gen);
        }
    for (int k = 0; k < nz; ++k)
      for (int j = 0; j < ny; ++j)
        for (int i = 0; i < nx; ++i)
          for (const auto& c : kCorner)
            conn.push_back(1 + (i + (c[0] > 0)) + mx * ((j + (c[1] > 0)) + my * (k + (c[2] > 0))));
    // Element 17 inside out: its last corner pulled through the element.
    const std::uint64_t turned = std::uint64_t(conn[8 * 17 + 6] - 1);
    for (int c = 0; c < 3; ++c) x[3 * turned + c] -= 2.5;
  } else {
    std::uniform_int_distribution<int> pick(1, static_cast<int>(nodes));
    for (double& v : x) v = box(gen);
    for (std::uint64_t k = 0; k < N; ++k) conn.push_back(pick(gen));
    // Gradient row c of every point mostly node c: the sign of a point's
    // volume mostly that of the element's first three nodes.
    table.assign(std::size_t(q) * q * 3, 0.0);
    for (unsigned a = 0; a < q; ++a)
      for (unsigned p = 0; p < q; ++p)
        for (unsigned c = 0; c < 3; ++c) table[(a * q + p) * 3 + c] = jitter(gen) + (a == c ? 3.0 : 0.0);
  }
  m.rigid.assign(E, 0);
  m.erosion.assign(E, 0);
  m.rigid[block ? 40 : 30] = 1;
  m.erosion[3] = 2;  // eroded before the step
  m.dxiDy.resize(9 * N);
  for (double& v : m.dxiDy) v = jitter(gen);
  m.w.resize(q);
  for (unsigned p = 0; p < q; ++p) m.w[p] = block ? 1.0 : 0.5 + box(gen);
  return m;
}

GeometryRun geometryRun(bool fused, int threads, HexShape shape = {2, 8}, bool keepJacobian = true) {
  emu::setWorkerThreads(threads);
  const unsigned q = shape.q;
  const HexModel m = hexModel(shape);
  const std::uint64_t E = m.E, N = m.N;
  const std::vector<double>& w = m.w;
  auto* dconn = upload(m.conn);
  auto* ero = upload(m.erosion);
  auto* rig = upload(m.rigid);
  auto* dn = upload(m.table);
  auto* dx = upload(m.x);
  auto* dy = upload(m.dxiDy);
  // Outputs start from a pattern that shows which values a pass leaves.
  auto* jac = upload(std::vector<double>(9 * N, 7.0));
  auto* dxiDx = upload(std::vector<double>(9 * N, 7.0));
  auto* v = upload(std::vector<double>(N, 7.0));
  auto* F = upload(std::vector<double>(9 * N, 7.0));
  if (fused) {
    EXPECT_TRUE(element::defgrad::kernelGeometry(ero, rig, keepJacobian ? jac : nullptr, dn, dconn, dx, dxiDx, v,
                                                 w.data(), dy, F, q, q, N, shape.type, nullptr));
  } else {
    element::defgrad::kernelDxDxi(ero, rig, jac, dn, dconn, dx, E, q, q, shape.type, nullptr);
    element::defgrad::kernelInverseAsymm(ero, rig, jac, dxiDx, v, w.data(), q, N, shape.type, nullptr);
    element::defgrad::kernelFMatrix(ero, rig, jac, dy, nullptr, nullptr, F, q, N, false, shape.type, nullptr);
  }
  EXPECT_EQ(rt::deviceSynchronize(), rt::success);
  GeometryRun r{download(jac, 9 * N), download(dxiDx, 9 * N), download(v, N), download(F, 9 * N), download(ero, E)};
  for (void* p : std::initializer_list<void*>{dconn, ero, rig, dn, dx, dy, jac, dxiDx, v, F}) rt::free(p);
  return r;
}

template <class T>
void expectSameBits(const std::vector<T>& a, const std::vector<T>& b, const char* what) {
  ASSERT_EQ(a.size(), b.size()) << what;
  std::size_t differ = 0, first = a.size();
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::memcmp(&a[i], &b[i], sizeof(T)) != 0) {
      ++differ;
      first = std::min(first, i);
    }
  EXPECT_EQ(differ, 0u) << what << ": " << differ << " values differ, the first at " << first;
}

}  // namespace

TEST(ElementStrains, OneLaunchHexahedralGeometryGivesTheSeparateKernelsBits) {
  for (const HexShape shape : {HexShape{2, 8}, HexShape{7, 6}, HexShape{4, 27}, HexShape{6, 64}}) {
    SCOPED_TRACE("type " + std::to_string(shape.type));
    const GeometryRun three = geometryRun(false, 1, shape);
    if (shape.q == 8) {
      // The turned element is caught (code 5), the eroded one keeps its code.
      EXPECT_EQ(three.erosion[17], 5);
    } else {
      // Random shapes turn some elements inside out, not all.
      const auto caught = std::count(three.erosion.begin(), three.erosion.end(), 5);
      EXPECT_GT(caught, 0);
      EXPECT_LT(caught, 35);
    }
    EXPECT_EQ(three.erosion[3], 2);
    for (int threads : {1, 8}) {
      const GeometryRun one = geometryRun(true, threads, shape);
      expectSameBits(one.jacobian, three.jacobian, "Jacobian rows");
      expectSameBits(one.dxiDx, three.dxiDx, "dxi/dx");
      expectSameBits(one.volume, three.volume, "point volumes");
      expectSameBits(one.defGrad, three.defGrad, "deformation gradients");
      expectSameBits(one.erosion, three.erosion, "element codes");
    }
    // Without the Jacobian rows (the step's call) the other results are the
    // same and the rows keep what they held.
    const GeometryRun rowsLeft = geometryRun(true, 8, shape, false);
    EXPECT_TRUE(std::all_of(rowsLeft.jacobian.begin(), rowsLeft.jacobian.end(), [](double x) { return x == 7.0; }));
    expectSameBits(rowsLeft.dxiDx, three.dxiDx, "dxi/dx without the Jacobian rows");
    expectSameBits(rowsLeft.volume, three.volume, "point volumes without the Jacobian rows");
    expectSameBits(rowsLeft.defGrad, three.defGrad, "deformation gradients without the Jacobian rows");
    expectSameBits(rowsLeft.erosion, three.erosion, "element codes without the Jacobian rows");
  }
}

namespace {

// Polar decomposition and strain increments of a block of linear hexahedra
// (41 elements, the last block of points part full) with gradients near a
// rotation, a rigid element, one eroded before the step, one with a
// singular gradient at its fourth point (code 5: the points after it keep
// their stretch) and one stretched threefold at its third point (code 8:
// the points after it get no increment): the one-launch pass or the
// decomposition and the increments one after the other; with dilatation,
// then the element volumetric strain of linear hexahedra (point volumes
// that differ from the initial ones) and the strain advanced.
struct PolarRun {
  std::vector<double> rotation, stretch, stretchInv, stretchOld, stretchInvOld, increment, strain;
  std::vector<std::int32_t> erosion;
};

PolarRun polarRun(bool fused, int threads, bool dilatation) {
  emu::setWorkerThreads(threads);
  constexpr std::uint64_t E = 41, N = 8 * E;
  std::mt19937_64 rng(29);
  std::uniform_real_distribution<double> u(-0.1, 0.1);
  std::vector<double> F(9 * N), uOld(6 * N), uiOld(6 * N);
  for (std::uint64_t i = 0; i < N; ++i) {
    double Q[3][3];
    rotationAbout(u(rng), u(rng), 1.0, 10.0 * u(rng), Q);
    for (int a = 0; a < 3; ++a)
      for (int j = 0; j < 3; ++j) F[(3 * a + j) * N + i] = Q[j][a] + u(rng);
    const double o[6] = {1.0 + u(rng), 1.0 + u(rng), 1.0 + u(rng), 0.1 * u(rng), 0.1 * u(rng), 0.1 * u(rng)};
    for (int k = 0; k < 6; ++k) {
      uOld[6 * i + k] = o[k];
      uiOld[6 * i + k] = (k < 3 ? 2.0 - o[k] : -o[k]);
    }
  }
  std::vector<std::int32_t> rigid(E, 0), erosion(E, 0);
  rigid[6] = 1;
  erosion[11] = 3;
  const std::uint64_t singular = 8 * 20 + 3, stretched = 8 * 33 + 2;
  for (int v = 0; v < 9; ++v) F[v * N + singular] = 0.0;
  for (int v = 0; v < 9; ++v) F[v * N + stretched] = v == 0 ? 3.0 : (v % 4 == 0 ? 1.0 : 0.0);
  auto* ero = upload(erosion);
  auto* rig = upload(rigid);
  auto* dF = upload(F);
  auto* R = upload(std::vector<double>(9 * N, 7.0));
  auto* U = upload(std::vector<double>(6 * N, 7.0));
  auto* Ui = upload(std::vector<double>(6 * N, 7.0));
  auto* Uo = upload(uOld);
  auto* Uio = upload(uiOld);
  auto* inc = upload(std::vector<double>(6 * N, 7.0));
  std::vector<double> v0(N), v(N), eps(6 * N);
  for (std::uint64_t i = 0; i < N; ++i) {
    v0[i] = 1.0 + u(rng);
    v[i] = v0[i] * (1.0 + u(rng));
  }
  for (double& x : eps) x = 0.1 * u(rng);
  auto* dv0 = upload(v0);
  auto* dv = upload(v);
  auto* strain = upload(eps);
  if (fused) {
    element::strains::kernelPolarStrains(ero, rig, dF, R, Ui, Uo, Uio, inc, 8, N, nullptr, dilatation ? 2 : 0, dv0, dv,
                                         strain);
  } else {
    element::strains::kernelPolarDecomposition(ero, rig, dF, R, U, Ui, 8, N, nullptr, Uo);
    element::strains::kernelStrains(ero, rig, U, Uo, Ui, Uio, inc, 8, 1 << 30, N, nullptr, true);
    if (dilatation) element::strains::kernelAverageDilatation(ero, rig, dv0, dv, strain, inc, N, 2, nullptr);
  }
  EXPECT_EQ(rt::deviceSynchronize(), rt::success);
  PolarRun r{download(R, 9 * N),   download(U, 6 * N),   download(Ui, 6 * N),    download(Uo, 6 * N),
             download(Uio, 6 * N), download(inc, 6 * N), download(strain, 6 * N), download(ero, E)};
  for (void* p : std::initializer_list<void*>{ero, rig, dF, R, U, Ui, Uo, Uio, inc, dv0, dv, strain}) rt::free(p);
  return r;
}

}  // namespace

TEST(ElementStrains, OneLaunchPolarDecompositionAndIncrementsGiveTheSeparateKernelsBits) {
  for (const bool dilatation : {false, true}) {
    SCOPED_TRACE(dilatation ? "with the element dilatation" : "increments only");
    const PolarRun two = polarRun(false, 1, dilatation);
    EXPECT_EQ(two.erosion[20], 5) << "singular gradient";
    EXPECT_EQ(two.erosion[33], 8) << "increment above one";
    EXPECT_EQ(two.erosion[11], 3) << "eroded before the step";
    EXPECT_EQ(two.increment[6 * (8 * 33 + 3)], 0.0) << "no increment after the point that set code 8";
    EXPECT_EQ(two.increment[6 * (8 * 20 + 5)], 0.0) << "no increment in the element with code 5";
    for (int threads : {1, 8}) {
      SCOPED_TRACE(std::to_string(threads) + " worker(s)");
      const PolarRun one = polarRun(true, threads, dilatation);
      expectSameBits(one.rotation, two.rotation, "rotations");
      // The one-launch pass writes the new stretch only where the two
      // kernels leave it in the end: as the previous one of the next step.
      expectSameBits(one.stretchOld, two.stretch, "new stretches");
      expectSameBits(one.stretchInv, two.stretchInv, "new inverse stretches");
      expectSameBits(one.stretchOld, two.stretchOld, "stretches kept for the next step");
      expectSameBits(one.stretchInvOld, two.stretchInvOld, "inverse stretches kept for the next step");
      expectSameBits(one.increment, two.increment, "strain increments");
      expectSameBits(one.strain, two.strain, "strains");
      expectSameBits(one.erosion, two.erosion, "element codes");
    }
  }
}

namespace {

// hexModel's elements, nodes and rows repeated `copies` times (each copy its
// own nodes).
HexModel repeated(const HexModel& m, unsigned copies) {
  HexModel r = m;
  r.E = m.E * copies;
  r.N = m.N * copies;
  r.nodes = m.nodes * copies;
  r.x.clear();
  r.conn.clear();
  r.rigid.clear();
  r.erosion.clear();
  r.dxiDy.assign(9 * r.N, 0.0);
  for (unsigned c = 0; c < copies; ++c) {
    r.x.insert(r.x.end(), m.x.begin(), m.x.end());
    for (const std::int32_t a : m.conn) r.conn.push_back(a + static_cast<std::int32_t>(c * m.nodes));
    r.rigid.insert(r.rigid.end(), m.rigid.begin(), m.rigid.end());
    r.erosion.insert(r.erosion.end(), m.erosion.begin(), m.erosion.end());
    for (int v = 0; v < 9; ++v)
      for (std::uint64_t i = 0; i < m.N; ++i) r.dxiDy[v * r.N + c * m.N + i] = m.dxiDy[v * m.N + i];
  }
  return r;
}

// The strain step of linear hexahedra and prisms on hexModel's elements
// (the block's gradients near the identity), repeated `copies` times, from
// stretches near the identity: in every copy a singular gradient at the
// third point of element 25 and the fifth of element 12 (code 5 in the
// decomposition; hexahedra: no other element of 12's block of eight is
// inactive, 25's has one; hexahedra also at the last point of element 50,
// whose block of eight is otherwise active, so that every point of the
// block writes a rotation) and a previous
// stretch of 3 at the second point of element 33 (code 8 in the
// increments). Mode 0 runs the one-launch geometry and then the one-launch
// decomposition with the increments and the element dilatation, mode 1 the
// whole step in one launch, mode 2 the same without F, which is then formed
// again from the codes before the step, as a host fetch of the gradient does.
struct StepRun {
  std::vector<double> dxiDx, volume, defGrad, defGradAfterLaunch, rotation, stretchInv, stretchOld, stretchInvOld,
      increment, strain;
  std::vector<std::int32_t> erosion;
};

StepRun strainStepRun(HexShape shape, int mode, int threads, unsigned copies = 1) {
  emu::setWorkerThreads(threads);
  const unsigned q = shape.q;
  HexModel m = repeated(hexModel(shape), copies);
  const std::uint64_t E = m.E, N = m.N, copyN = N / copies;
  std::mt19937_64 rng(31);
  std::uniform_real_distribution<double> u(-0.1, 0.1);
  if (q == 8)
    for (std::uint64_t i = 0; i < N; ++i)
      for (int v = 0; v < 9; ++v) m.dxiDy[v * N + i] = (v % 4 == 0 ? 2.0 : 0.0) + 0.2 * u(rng);
  for (unsigned c = 0; c < copies; ++c)
    for (int v = 0; v < 9; ++v) {
      m.dxiDy[v * N + c * copyN + q * 25 + 2] = 0.0;
      m.dxiDy[v * N + c * copyN + q * 12 + 4] = 0.0;
      if (q == 8) m.dxiDy[v * N + c * copyN + q * 50 + 7] = 0.0;
    }
  std::vector<double> uOld(6 * N), uiOld(6 * N), v0(N), eps(6 * N);
  for (std::uint64_t i = 0; i < N; ++i) {
    const double o[6] = {1.0 + u(rng), 1.0 + u(rng), 1.0 + u(rng), 0.1 * u(rng), 0.1 * u(rng), 0.1 * u(rng)};
    for (int k = 0; k < 6; ++k) {
      uOld[6 * i + k] = o[k];
      uiOld[6 * i + k] = (k < 3 ? 2.0 - o[k] : -o[k]);
    }
    v0[i] = (q == 8 ? 1.0 : 10.0) * (1.0 + u(rng));
  }
  for (double& x : eps) x = 0.1 * u(rng);
  for (unsigned c = 0; c < copies; ++c)
    for (int k = 0; k < 6; ++k) {
      uOld[6 * (c * copyN + q * 33 + 1) + k] = k < 3 ? 3.0 : 0.0;
      uiOld[6 * (c * copyN + q * 33 + 1) + k] = k < 3 ? 1.0 / 3.0 : 0.0;
    }
  auto* dconn = upload(m.conn);
  auto* ero = upload(m.erosion);
  auto* rig = upload(m.rigid);
  auto* dn = upload(m.table);
  auto* dx = upload(m.x);
  auto* dy = upload(m.dxiDy);
  auto* dxiDx = upload(std::vector<double>(9 * N, 7.0));
  auto* v = upload(std::vector<double>(N, 7.0));
  auto* F = upload(std::vector<double>(9 * N, 7.0));
  auto* R = upload(std::vector<double>(9 * N, 7.0));
  // Between steps the separate kernels' two inverse stretch arrays hold the
  // same values, the one launch's one array.
  auto* Ui = upload(uiOld);
  auto* Uo = upload(uOld);
  auto* Uio = upload(uiOld);
  auto* inc = upload(std::vector<double>(6 * N, 7.0));
  auto* dv0 = upload(v0);
  auto* strain = upload(eps);
  auto* codesBefore = upload(m.erosion);
  StepRun r;
  if (mode == 0) {
    EXPECT_TRUE(element::defgrad::kernelGeometry(ero, rig, nullptr, dn, dconn, dx, dxiDx, v, m.w.data(), dy, F, q, q,
                                                 N, shape.type, nullptr));
    element::strains::kernelPolarStrains(ero, rig, F, R, Ui, Uo, Uio, inc, q, N, nullptr, shape.type, dv0, v, strain);
  } else {
    EXPECT_TRUE(element::strains::strainsInOneLaunch(shape.type, q, q));
    EXPECT_TRUE(element::strains::kernelStrainsHex(ero, rig, dn, dconn, dx, dxiDx, v, m.w.data(), dy,
                                                   mode == 2 ? nullptr : F, R, Ui, Uo, inc, dv0, strain, q, q, N,
                                                   shape.type, nullptr, mode == 3));
  }
  EXPECT_EQ(rt::deviceSynchronize(), rt::success);
  r.defGradAfterLaunch = download(F, 9 * N);
  if (mode == 2) {
    EXPECT_TRUE(element::defgrad::kernelGeometry(codesBefore, rig, nullptr, dn, dconn, dx, nullptr, nullptr,
                                                 m.w.data(), dy, F, q, q, N, shape.type, nullptr));
    EXPECT_EQ(rt::deviceSynchronize(), rt::success);
  }
  r.dxiDx = download(dxiDx, 9 * N);
  r.volume = download(v, N);
  r.defGrad = download(F, 9 * N);
  r.rotation = download(R, 9 * N);
  r.stretchInv = download(Ui, 6 * N);
  r.stretchOld = download(Uo, 6 * N);
  r.stretchInvOld = download(Uio, 6 * N);
  r.increment = download(inc, 6 * N);
  r.strain = download(strain, 6 * N);
  r.erosion = download(ero, E);
  for (void* p : std::initializer_list<void*>{dconn, ero, rig, dn, dx, dy, dxiDx, v, F, R, Ui, Uo, Uio, inc, dv0,
                                              strain, codesBefore})
    rt::free(p);
  return r;
}

}  // namespace

TEST(ElementStrains, OneLaunchStrainStepGivesTheGeometryAndDecompositionBits) {
  // One copy of the model stays in the caches (plain stores); enough copies
  // that the rows the launch writes without reading them pass
  // gpu::kStreamBytes go past the caches on the host (the inverses, volumes
  // and rotations: 19 values a point, fewer than the launch streams).
  for (const HexShape shape : {HexShape{2, 8}, HexShape{7, 6}})
    for (const bool large : {false, true}) {
      const unsigned copies =
          large ? static_cast<unsigned>(gpu::kStreamBytes / (19 * sizeof(double) * hexModel(shape).N)) + 1 : 1;
      SCOPED_TRACE("type " + std::to_string(shape.type) + ", " + std::to_string(copies) + " copies");
      const StepRun two = strainStepRun(shape, 0, 1, copies);
      const std::uint64_t last = two.erosion.size() - hexModel(shape).E;  // the last copy's first element
      for (const std::uint64_t first : {std::uint64_t{0}, last}) {
        EXPECT_EQ(two.erosion[first + 3], 2) << "eroded before the step";
        EXPECT_EQ(two.erosion[first + 25], 5) << "singular gradient";
        if (shape.q == 8) {
          EXPECT_EQ(two.erosion[first + 12], 5) << "singular gradient";
          EXPECT_EQ(two.erosion[first + 50], 5) << "singular gradient at the element's last point";
          EXPECT_EQ(two.erosion[first + 17], 5) << "element inside out";
          EXPECT_EQ(two.erosion[first + 33], 8) << "increment above one";
        }
      }
      if (shape.q == 8) {
        const auto plain = std::count(two.erosion.begin(), two.erosion.end(), 0);
        EXPECT_GT(plain, 190 * std::int64_t{copies}) << "most elements go through the whole step";
      }
      // Mode 3: the device's form of the one launch, a thread a point.
      for (int mode : {1, 2, 3})
        for (int threads : {1, 8}) {
          SCOPED_TRACE((mode == 1   ? std::string("F kept, ")
                        : mode == 2 ? std::string("F formed again, ")
                                    : std::string("a thread a point, F kept, ")) +
                       std::to_string(threads) + " worker(s)");
          const StepRun one = strainStepRun(shape, mode, threads, copies);
          expectSameBits(one.dxiDx, two.dxiDx, "dxi/dx");
          expectSameBits(one.volume, two.volume, "point volumes");
          expectSameBits(one.defGrad, two.defGrad, "deformation gradients");
          expectSameBits(one.rotation, two.rotation, "rotations");
          expectSameBits(one.stretchInv, two.stretchInv, "new inverse stretches");
          expectSameBits(one.stretchOld, two.stretchOld, "stretches kept for the next step");
          expectSameBits(one.stretchInv, two.stretchInvOld, "inverse stretches kept for the next step");
          expectSameBits(one.increment, two.increment, "strain increments");
          expectSameBits(one.strain, two.strain, "strains");
          expectSameBits(one.erosion, two.erosion, "element codes");
          if (mode == 2) {
            EXPECT_TRUE(std::all_of(one.defGradAfterLaunch.begin(), one.defGradAfterLaunch.end(),
                                    [](double x) { return x == 7.0; }))
                << "the launch without F leaves the gradient array alone";
          }
        }
    }
}

namespace {

// The decomposition of one point written plainly, operation for operation
// (F's rows f: column-major F): T = F^T F - I, its invariants, the third of
// the eigenvalue arc by its fit and two Newton steps, the eigenvalue
// farthest from the other two sharpened by two Newton steps, its vector
// from the largest minor, the other two from the plane problem, then U,
// U^-1 and R = F U^-1. Returns false for a non-positive eigenvalue of F^T F.
bool plainPolar(const double* f, double (&R)[9], double (&U)[6], double (&Ui)[6]) {
  const double A00 = (f[0] * f[0] + f[1] * f[1] + f[2] * f[2]) - 1.0;
  const double A11 = (f[3] * f[3] + f[4] * f[4] + f[5] * f[5]) - 1.0;
  const double A22 = (f[6] * f[6] + f[7] * f[7] + f[8] * f[8]) - 1.0;
  const double A01 = f[0] * f[3] + f[1] * f[4] + f[2] * f[5];
  const double A12 = f[3] * f[6] + f[4] * f[7] + f[5] * f[8];
  const double A02 = f[6] * f[0] + f[7] * f[1] + f[8] * f[2];
  const double i1 = A00 + A11 + A22;
  const double j2 = A00 * A11 + A11 * A22 + A22 * A00 - A01 * A01 - A12 * A12 - A02 * A02;
  const double j3 = A00 * A11 * A22 + 2.0 * A01 * A12 * A02 - A00 * A12 * A12 - A11 * A02 * A02 - A22 * A01 * A01;
  constexpr double third = 1.0 / 3.0;
  const double m = i1 * third;
  const double qv = (j2 - i1 * m) * third;
  const double p = 0.0 < qv ? 0.0 : qv;
  double c = (m * m * m - 0.5 * m * j2 + 0.5 * j3) / (-p * std::sqrt(-p));
  c = c < -1.0 ? -1.0 : (1.0 < c ? 1.0 : c);
  // cos and sin of acos(c) / 3.
  const double v = std::sqrt(0.5 + 0.5 * c), w = std::sqrt(0.5 - 0.5 * c), s = std::sqrt((1.0 - c) * (1.0 + c));
  const double fa[7] = {-0.0021034910103321569, 0.010501753595596462, -0.026399749349129396, 0.051474763346229135,
                        -0.11080547089782609,   0.57733190207453022,  0.50000018596938545};
  const double fb[7] = {0.012079504579211484, -0.056009032939298965, 0.12241411473816707, -0.18299646191828009,
                        0.23835696588698294,  -0.33320180197488597,  0.86602407407320892};
  double a = fa[0], b = fb[0];
  for (int k = 1; k < 7; ++k) {
    a = a * v + fa[k];
    b = b * v + fb[k];
  }
  b *= w;
  for (int it = 0; it < 2; ++it) {
    const double x = a * a - b * b, y = 2.0 * a * b;
    const double rr = a * x - b * y - c, ri = a * y + b * x - s;
    a -= (rr * x + ri * y) * third;
    b -= (ri * x - rr * y) * third;
  }
  double l[3];
  const bool flat = !(p < -1e-50);
  const double rr = 2.0 * std::sqrt(-p), h = 0.86602540378443865 * rr * b;
  if (flat) {
    l[0] = l[1] = l[2] = m;
  } else {
    l[0] = m + rr * a;
    l[1] = m - 0.5 * rr * a - h;
    l[2] = m - 0.5 * rr * a + h;
  }
  const bool distinct = !flat && !(l[0] == l[1] && l[1] == l[2]);
  double d[9] = {1.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 1.0};  // the vectors, one after the other
  if (distinct) {
    const double g01 = std::fabs(l[0] - l[1]), g12 = std::fabs(l[1] - l[2]), g20 = std::fabs(l[2] - l[0]);
    const double gap[3] = {std::min(g20, g01), std::min(g01, g12), std::min(g12, g20)};
    double ls = gap[0] >= gap[1] && gap[0] >= gap[2] ? l[0] : (gap[1] >= gap[2] ? l[1] : l[2]);
    const double det = A00 * (A11 * A22 - A12 * A12) - A01 * (A01 * A22 - A12 * A02) + A02 * (A01 * A12 - A11 * A02);
    const double reach = 0.5 * std::max({gap[0], gap[1], gap[2]});  // a step stays this near its start
    for (int it = 0; it < 2; ++it) {
      const double pv = ((i1 - ls) * ls - j2) * ls + det, dp = (2.0 * i1 - 3.0 * ls) * ls - j2;
      if (std::fabs(pv / dp) < reach) ls = ls - pv / dp;
    }
    const double m00 = A00 - ls, m11 = A11 - ls, m22 = A22 - ls;
    const double n[3] = {m11 * m22 - A12 * A12, m00 * m22 - A02 * A02, m00 * m11 - A01 * A01};
    int pick = 2;
    if (std::fabs(n[0]) >= std::fabs(n[1]) && std::fabs(n[0]) >= std::fabs(n[2])) pick = 0;
    else if (std::fabs(n[1]) >= std::fabs(n[2])) pick = 1;
    double x0 = 1.0, y0 = 0.0, z0 = 0.0;
    if (std::fabs(n[pick]) > 1e-20) {
      const double va = A12 * A02 - A01 * m22, vb = A01 * A12 - A02 * m11, vc = A01 * A02 - A12 * m00;
      const double e[3][3] = {{n[pick], va, vb}, {va, n[pick], vc}, {vb, vc, n[pick]}};  // times the minor
      x0 = e[pick][0], y0 = e[pick][1], z0 = e[pick][2];
    }
    const double r0 = 1.0 / std::sqrt(x0 * x0 + y0 * y0 + z0 * z0);
    x0 *= r0, y0 *= r0, z0 *= r0;
    double x1 = 0.0, y1 = z0, z1 = -y0;
    if (std::fabs(x0) >= std::fabs(y0) && std::fabs(x0) >= std::fabs(z0)) x1 = -y0, y1 = x0, z1 = 0.0;
    const double r1 = 1.0 / std::sqrt(x1 * x1 + y1 * y1 + z1 * z1);
    x1 *= r1, y1 *= r1, z1 *= r1;
    const double x2 = y0 * z1 - z0 * y1, y2 = z0 * x1 - x0 * z1, z2 = x0 * y1 - y0 * x1;
    const double p1[3] = {x1, y1, z1}, p2[3] = {x2, y2, z2};
    const double A[3][3] = {{A00, A01, A02}, {A01, A11, A12}, {A02, A12, A22}};
    double b11 = 0.0, b22 = 0.0, b12 = 0.0;
    for (int r = 0; r < 3; ++r) {
      const double a1 = A[r][0] * x1 + A[r][1] * y1 + A[r][2] * z1, a2 = A[r][0] * x2 + A[r][1] * y2 + A[r][2] * z2;
      b11 = r == 0 ? p1[r] * a1 : b11 + p1[r] * a1;
      b22 = r == 0 ? p2[r] * a2 : b22 + p2[r] * a2;
      b12 = r == 0 ? p1[r] * a2 : b12 + p1[r] * a2;
    }
    const double mean = 0.5 * (b11 + b22), half = 0.5 * (b11 - b22);
    const double radius = std::sqrt(half * half + b12 * b12);
    const double cx = half >= 0.0 ? half + radius : b12, cy = half >= 0.0 ? b12 : radius - half;
    const double cl = std::sqrt(cx * cx + cy * cy);
    const double rcl = 1.0 / cl;
    const double co = cl > 0.0 ? cx * rcl : 1.0, sn = cl > 0.0 ? cy * rcl : 0.0;
    const double e[9] = {x0, y0, z0, co * x1 + sn * x2, co * y1 + sn * y2, co * z1 + sn * z2,
                         co * x2 - sn * x1, co * y2 - sn * y1, co * z2 - sn * z1};
    std::copy(e, e + 9, d);
    l[0] = ls;
    l[1] = mean + radius;
    l[2] = mean - radius;
  }
  if (l[0] + 1.0 <= 0.0 || l[1] + 1.0 <= 0.0 || l[2] + 1.0 <= 0.0) return false;
  constexpr int ia[6] = {0, 1, 2, 0, 1, 2}, ib[6] = {0, 1, 2, 1, 2, 0};
  double rk[3];
  std::fill(U, U + 6, 0.0);
  std::fill(Ui, Ui + 6, 0.0);
  for (int k = 0; k < 3; ++k) {
    const double sk = std::sqrt(l[k] + 1.0);
    rk[k] = 1.0 / sk;
    for (int cc = 0; cc < 6; ++cc) {
      U[cc] += sk * d[3 * k + ia[cc]] * d[3 * k + ib[cc]];
      Ui[cc] += rk[k] * d[3 * k + ia[cc]] * d[3 * k + ib[cc]];
    }
  }
  // R = F U^-1.
  const double ui[3][3] = {{Ui[0], Ui[3], Ui[5]}, {Ui[3], Ui[1], Ui[4]}, {Ui[5], Ui[4], Ui[2]}};
  for (int r = 0; r < 3; ++r)
    for (int j = 0; j < 3; ++j) R[3 * r + j] = f[j] * ui[0][r] + f[3 + j] * ui[1][r] + f[6 + j] * ui[2][r];
  return true;
}

// Gradients (F's rows, column-major F) that take each way through the
// decomposition.
std::vector<std::array<double, 9>> polarCases() {
  const auto diag = [](double a, double b, double c) { return std::array<double, 9>{a, 0, 0, 0, b, 0, 0, 0, c}; };
  std::vector<std::array<double, 9>> cases = {
      diag(1.0, 1.0, 1.0),                        // T = 0: three equal eigenvalues
      diag(1.3, 1.0, 1.0),                        // two equal eigenvalues (uniaxial stretch) ...
      diag(1.0, 1.3, 1.0),                        // ... along each axis
      diag(1.0, 1.0, 1.3),
      diag(0.8, 0.8, 1.1),                        // the single one the smallest
      diag(1.1, 0.7, 1.1),
      diag(1.0 + 1e-12, 1.0, 1.0),                // the minors below their threshold
      diag(1.2, 1.1, 0.9),                        // three distinct, axes as they are
      diag(-1.1, 1.0, 1.0),                       // inside out
      diag(1.0, 1e-9, 1.0),                       // nearly flat, still positive
      {1.0, 0.0, 0.0, 0.5, 1.0, 0.0, 0.0, 0.0, 1.0},  // shears
      {1.0, 0.2, -0.1, 0.0, 1.0, 0.3, 0.0, 0.0, 1.0},
      {0.0, 1.0, 0.0, -1.0, 0.0, 0.0, 0.0, 0.0, 1.0},  // a quarter turn
      {0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0},   // singular: no decomposition
      // Stretches alike in two directions, in values whose sums are exact:
      // minors and vector components tie.
      {1.25, 0.125, 0.125, 0.125, 1.0, 0.25, 0.125, 0.25, 1.0},
      {1.0, 0.25, 0.125, 0.25, 1.0, 0.125, 0.125, 0.125, 1.25},
      {1.0, 0.125, 0.25, 0.125, 1.25, 0.125, 0.25, 0.125, 1.0},
      {1.0, 0.25, 0.25, 0.25, 1.0, 0.25, 0.25, 0.25, 1.0},
      {1.0, 0.25, 0.0, 0.25, 1.0, 0.0, 0.0, 0.0, 1.0},
      {1.0, 0.0, -0.25, 0.0, 1.0, 0.0, -0.25, 0.0, 1.0},
      {1.0, -0.25, 0.25, -0.25, 1.0, -0.25, 0.25, -0.25, 1.0},
      {0.75, 0.0, 0.0, 0.0, 1.0, 0.5, 0.0, 0.5, 1.0},
  };
  // The uniaxial stretches, a general one and a uniform one turned, and
  // gradients near a rotation.
  std::mt19937_64 rng(43);
  std::uniform_real_distribution<double> u(-0.2, 0.2);
  const std::array<double, 9> turned[4] = {diag(1.25, 1.0, 1.0), diag(0.9, 0.9, 1.2), diag(1.2, 1.05, 0.85),
                                           diag(1.001, 1.001, 1.001)};
  for (int k = 0; k < 60; ++k) {
    double Q[3][3];
    rotationAbout(u(rng), u(rng), 1.0 + u(rng), 15.0 * u(rng), Q);
    std::array<double, 9> f{};
    for (int a = 0; a < 3; ++a)
      for (int j = 0; j < 3; ++j) {
        if (k < 16) {
          // F = Q D: column a is D_aa times Q's column a.
          f[3 * a + j] = Q[j][a] * turned[k % 4][4 * a];
        } else {
          f[3 * a + j] = Q[j][a] + u(rng);
        }
      }
    cases.push_back(f);
  }
  return cases;
}

}  // namespace

TEST(ElementStrains, PolarDecompositionGivesThePlainPointFormsBits) {
  // The cases point after point over 15 elements of 8 points (two host
  // blocks, the last part full); element 2 rigid, element 9 eroded before
  // the launch, element 5 with the singular gradient at its fourth point
  // (code 5: the points after it keep their values).
  const std::vector<std::array<double, 9>> cases = polarCases();
  constexpr std::uint64_t E = 15, N = 8 * E;
  ASSERT_LE(cases.size(), N);
  std::vector<std::array<double, 9>> at(N);
  for (std::uint64_t i = 0; i < N; ++i) at[i] = cases[i % cases.size()];
  const std::uint64_t singular = 8 * 5 + 3;
  at[singular] = cases[13];
  // The first element holds the first eight cases; the block of the last
  // part-full one starts at point 64.
  std::vector<double> F(9 * N), uOld(6 * N);
  for (std::uint64_t i = 0; i < N; ++i) {
    for (int v = 0; v < 9; ++v) F[v * N + i] = at[i][v];
    for (int k = 0; k < 6; ++k) uOld[6 * i + k] = 0.5 + 0.25 * k + 1e-3 * double(i);
  }
  std::vector<std::int32_t> rigid(E, 0), erosion(E, 0);
  rigid[2] = 1;
  erosion[9] = 3;
  std::vector<double> R(9 * N, 7.0), U(6 * N, 7.0), Ui(6 * N, 7.0);
  std::vector<std::int32_t> codes = erosion;
  int decomposed = 0;
  for (std::uint64_t i = 0; i < N; ++i) {
    const std::uint64_t e = i / 8;
    if (rigid[e] != 0 || codes[e] > 0) {
      std::copy(uOld.begin() + 6 * i, uOld.begin() + 6 * i + 6, U.begin() + 6 * i);
      continue;
    }
    double r[9], s[6], si[6];
    if (!plainPolar(at[i].data(), r, s, si)) {
      codes[e] = 5;
      std::fill(r, r + 9, 0.0), std::fill(s, s + 6, 0.0), std::fill(si, si + 6, 0.0);
    } else {
      ++decomposed;
    }
    std::copy(r, r + 9, R.begin() + 9 * i);
    std::copy(s, s + 6, U.begin() + 6 * i);
    std::copy(si, si + 6, Ui.begin() + 6 * i);
  }
  ASSERT_EQ(codes[5], 5);
  EXPECT_GT(decomposed, 80);
  for (int threads : {1, 8}) {
    SCOPED_TRACE(std::to_string(threads) + " worker(s)");
    emu::setWorkerThreads(threads);
    auto* ero = upload(erosion);
    auto* rig = upload(rigid);
    auto* dF = upload(F);
    auto* dR = upload(std::vector<double>(9 * N, 7.0));
    auto* dU = upload(std::vector<double>(6 * N, 7.0));
    auto* dUi = upload(std::vector<double>(6 * N, 7.0));
    auto* dUo = upload(uOld);
    element::strains::kernelPolarDecomposition(ero, rig, dF, dR, dU, dUi, 8, N, nullptr, dUo);
    EXPECT_EQ(rt::deviceSynchronize(), rt::success);
    expectSameBits(download(dR, 9 * N), R, "rotations");
    expectSameBits(download(dU, 6 * N), U, "stretches");
    expectSameBits(download(dUi, 6 * N), Ui, "inverse stretches");
    expectSameBits(download(ero, E), codes, "element codes");
    for (void* p : std::initializer_list<void*>{ero, rig, dF, dR, dU, dUi, dUo}) rt::free(p);
  }
}

TEST(ElementStrains, OneLaunchStrainStepGivesThePlainPointFormsDecomposition) {
  // The one launch's rotations, stretches and inverses are those of its own
  // gradients, point by point, in the points that it decomposes.
  for (int threads : {1, 8}) {
    SCOPED_TRACE(std::to_string(threads) + " worker(s)");
    const StepRun one = strainStepRun(HexShape{2, 8}, 1, threads);
    const std::vector<std::int32_t> rigid = hexModel(HexShape{2, 8}).rigid;
    const std::uint64_t N = one.volume.size();
    int decomposed = 0;
    for (std::uint64_t i = 0; i < N && decomposed >= 0; ++i) {
      if (one.erosion[i / 8] != 0 || rigid[i / 8] != 0) continue;
      double f[9], r[9], s[6], si[6];
      for (int v = 0; v < 9; ++v) f[v] = one.defGrad[v * N + i];
      ASSERT_TRUE(plainPolar(f, r, s, si));
      ++decomposed;
      const bool same = std::memcmp(r, &one.rotation[9 * i], sizeof r) == 0 &&
                        std::memcmp(s, &one.stretchOld[6 * i], sizeof s) == 0 &&
                        std::memcmp(si, &one.stretchInv[6 * i], sizeof si) == 0;
      EXPECT_TRUE(same) << "point " << i;
      if (!same) decomposed = -1;
    }
    EXPECT_GT(decomposed, 1500);
  }
}

namespace {

// Two strain steps of linear hexahedra with the elastic update and its
// forces in the launch, on hexModel's block repeated `copies` times (its
// eroded, rigid and inside-out elements, the singular points and the code
// 8 of strainStepRun's first step). Between the steps element 66 of every
// copy is eroded (its block of eight active in the first step) and the
// nodes move on, one of them far enough to turn element 100 inside out
// (another block active in the first step). leave: the launches may leave
// rotation and inverse rows unstored (HexRows), formed again as a host
// fetch does, after the first step where fetchBetween is set (then the
// second launch has none pending) and after the second; otherwise every row
// is stored. rotation: the rotation rows may be left too (else only the
// inverses). The rows of the first step are those after it (fetched).
struct RowsRun {
  std::vector<double> rotation1, dxiDx1, rotation, dxiDx, volume, stress, slots, strain, increment, stretchInv,
      stretchOld, moduli;
  std::vector<float> energy;
  std::vector<std::int32_t> erosion;
  std::vector<std::uint8_t> left1, left2;
  bool leftAny = false;
};

RowsRun rowsRun(bool leave, int threads, unsigned copies, bool fetchBetween, bool rotation = true) {
  emu::setWorkerThreads(threads);
  const HexModel base = hexModel(HexShape{2, 8});
  HexModel m = repeated(base, copies);
  const std::uint64_t E = m.E, N = m.N, copyN = N / copies, copyE = base.E;
  std::mt19937_64 rng(31);
  std::uniform_real_distribution<double> u(-0.1, 0.1);
  for (std::uint64_t i = 0; i < N; ++i)
    for (int v = 0; v < 9; ++v) m.dxiDy[v * N + i] = (v % 4 == 0 ? 2.0 : 0.0) + 0.2 * u(rng);
  for (unsigned c = 0; c < copies; ++c)
    for (int v = 0; v < 9; ++v) {
      m.dxiDy[v * N + c * copyN + 8 * 25 + 2] = 0.0;
      m.dxiDy[v * N + c * copyN + 8 * 12 + 4] = 0.0;
      m.dxiDy[v * N + c * copyN + 8 * 50 + 7] = 0.0;
    }
  std::vector<double> uOld(6 * N), uiOld(6 * N), v0(N), eps(6 * N), sigma(6 * N);
  for (std::uint64_t i = 0; i < N; ++i) {
    const double o[6] = {1.0 + u(rng), 1.0 + u(rng), 1.0 + u(rng), 0.1 * u(rng), 0.1 * u(rng), 0.1 * u(rng)};
    for (int k = 0; k < 6; ++k) {
      uOld[6 * i + k] = o[k];
      uiOld[6 * i + k] = (k < 3 ? 2.0 - o[k] : -o[k]);
    }
    v0[i] = 1.0 + u(rng);
  }
  for (double& x : eps) x = 0.1 * u(rng);
  for (double& x : sigma) x = u(rng);
  for (unsigned c = 0; c < copies; ++c)
    for (int k = 0; k < 6; ++k) {
      uOld[6 * (c * copyN + 8 * 33 + 1) + k] = k < 3 ? 3.0 : 0.0;
      uiOld[6 * (c * copyN + 8 * 33 + 1) + k] = k < 3 ? 1.0 / 3.0 : 0.0;
    }
  // The second step's nodes: moved by a little, element 100's seventh node
  // through its element.
  std::vector<double> x2 = m.x;
  for (double& x : x2) x += 0.02 * u(rng);
  for (unsigned c = 0; c < copies; ++c) {
    const std::uint64_t turned = std::uint64_t(m.conn[8 * (c * copyE + 100) + 6] - 1);
    for (int k = 0; k < 3; ++k) x2[3 * turned + k] -= 2.5;
  }
  auto* dconn = upload(m.conn);
  auto* ero = upload(m.erosion);
  auto* rig = upload(m.rigid);
  auto* dn = upload(m.table);
  auto* dy = upload(m.dxiDy);
  auto* coord1 = upload(m.x);
  auto* coord2 = upload(x2);
  auto* codes1 = upload(m.erosion);
  auto* codes2 = upload(m.erosion);
  auto* dxiDx = upload(std::vector<double>(9 * N, 7.0));
  auto* v = upload(std::vector<double>(N, 7.0));
  auto* R = upload(std::vector<double>(9 * N, 7.0));
  auto* Ui = upload(uiOld);
  auto* Uo = upload(uOld);
  auto* inc = upload(std::vector<double>(6 * N, 7.0));
  auto* dv0 = upload(v0);
  auto* strain = upload(eps);
  double* stress[2] = {upload(sigma), upload(std::vector<double>(6 * N, 7.0))};
  float* energy[2] = {upload(std::vector<float>(N, 0.5f)), upload(std::vector<float>(N, 7.0f))};
  auto* moduli = upload(std::vector<double>(4 * N, 7.0));
  auto* stiffness = upload(std::vector<double>(6 * E, 0.0));
  auto* slots = upload(std::vector<double>(24 * E, 7.0));
  const std::uint64_t blocks = element::strains::hexRowBlocks(N);
  std::uint8_t* flags[2] = {upload(std::vector<std::uint8_t>(blocks, 9)), upload(std::vector<std::uint8_t>(blocks, 9))};
  material::elastic::HexUpdate update;
  update.c = material::elastic::Params{};
  update.c.G = 1.0;
  update.c.K = 2.0;
  update.c.pc = -1e20;
  update.c.dt = 1e-6;
  update.shearModulus = moduli;
  update.bulkModulus = moduli + N;
  update.bulkViscosity = moduli + 2 * N;
  update.stiffnessAux = moduli + 3 * N;
  update.elementStiffness = stiffness;
  update.rigid = rig;
  update.first = update.second = true;
  update.slotForce = slots;
  RowsRun r;
  for (int step = 0; step < 2; ++step) {
    if (step == 1) {
      // Element 66 eroded between the launches.
      std::vector<std::int32_t> codes = download(ero, E);
      for (unsigned c = 0; c < copies; ++c) codes[c * copyE + 66] = 2;
      EXPECT_EQ(rt::memcpy(ero, codes.data(), E * sizeof(std::int32_t), rt::HostToDevice), rt::success);
    }
    std::int32_t* codesAtStart = step == 0 ? codes1 : codes2;
    EXPECT_EQ(rt::memcpy(codesAtStart, ero, E * sizeof(std::int32_t), rt::DeviceToDevice), rt::success);
    update.stressIn = stress[step];
    update.stressOut = stress[1 - step];
    update.energyIn = energy[step];
    update.energyOut = energy[1 - step];
    element::strains::HexRows rows;
    rows.skipped = flags[step];
    rows.rotation = rotation;
    if (step == 1 && r.leftAny && !fetchBetween) {
      rows.pending = flags[0];
      rows.pendingCoord = coord1;
      rows.pendingCodes = codes1;
    }
    EXPECT_TRUE(element::strains::kernelStrainsHex(ero, rig, dn, dconn, step == 0 ? coord1 : coord2, dxiDx, v,
                                                   m.w.data(), dy, nullptr, R, Ui, Uo, inc, dv0, strain, 8, 8, N, 2,
                                                   nullptr, false, &update, leave ? &rows : nullptr));
    EXPECT_EQ(rt::deviceSynchronize(), rt::success);
    EXPECT_EQ(rows.left, leave);
    if (step == 0) r.leftAny = rows.left;
    if (rows.left && (step == 1 || fetchBetween)) {
      element::strains::kernelStrainRowsHex(codesAtStart, rig, dn, dconn, step == 0 ? coord1 : coord2, dxiDx,
                                            m.w.data(), dy, R, flags[step], N, nullptr);
      EXPECT_EQ(rt::deviceSynchronize(), rt::success);
    }
    if (step == 0) {
      r.rotation1 = download(R, 9 * N);
      r.dxiDx1 = download(dxiDx, 9 * N);
    }
  }
  r.left1 = download(flags[0], blocks);
  r.left2 = download(flags[1], blocks);
  r.rotation = download(R, 9 * N);
  r.dxiDx = download(dxiDx, 9 * N);
  r.volume = download(v, N);
  r.stress = download(stress[0], 6 * N);
  r.energy = download(energy[0], N);
  r.slots = download(slots, 24 * E);
  r.strain = download(strain, 6 * N);
  r.increment = download(inc, 6 * N);
  r.stretchInv = download(Ui, 6 * N);
  r.stretchOld = download(Uo, 6 * N);
  r.moduli = download(moduli, 4 * N);
  r.erosion = download(ero, E);
  for (void* p : std::initializer_list<void*>{dconn, ero, rig, dn, dy, coord1, coord2, codes1, codes2, dxiDx, v, R,
                                              Ui, Uo, inc, dv0, strain, stress[0], stress[1], energy[0], energy[1],
                                              moduli, stiffness, slots, flags[0], flags[1]})
    rt::free(p);
  return r;
}

}  // namespace

TEST(ElementStrains, StrainLaunchLeavingRowsUnstoredGivesTheStoredRowsBits) {
  // Of the blocks of eight elements, 0-3 and 5-7 hold an inactive or
  // failing element in the first step; 4 (its element 33 set to code 8
  // after its rows), 8 (element 66 eroded between the steps) and 12
  // (element 100 inside out in the second step) leave their rows in the
  // first step and keep some in the second; the last block is part-filled.
  // Enough copies make the rows go past the caches.
  const unsigned large = static_cast<unsigned>(gpu::kStreamBytes / (31 * sizeof(double) * hexModel({2, 8}).N)) | 1;
  for (const unsigned copies : {1u, large + 2}) {
    const RowsRun stored = rowsRun(false, 1, copies, false);
    const std::uint64_t blocks = element::strains::hexRowBlocks(stored.volume.size());
    ASSERT_NE(stored.volume.size() % element::strains::kHexRowBlock, 0u) << "the last block is part-filled";
    for (const bool rotation : {true, false})
      for (const bool fetchBetween : {false, true})
        for (const int threads : {1, 8}) {
          SCOPED_TRACE(std::to_string(copies) + " copies, " + std::to_string(threads) + " worker(s)" +
                       (fetchBetween ? ", rows fetched after the first step" : "") +
                       (rotation ? "" : ", rotations stored"));
          const RowsRun left = rowsRun(true, threads, copies, fetchBetween, rotation);
          const std::uint8_t both = rotation ? element::strains::kHexRowsInverse | element::strains::kHexRowsRotation
                                             : element::strains::kHexRowsInverse;
          for (const unsigned b : {0u, 1u, 2u, 3u, 5u, 6u, 7u}) EXPECT_EQ(left.left1[b], 0) << "block " << b;
          for (const unsigned b : {4u, 8u, 12u, 20u}) EXPECT_EQ(left.left1[b], both) << "block " << b;
          EXPECT_EQ(left.left1[blocks - 1], both) << "the part-filled last block";
          for (const unsigned b : {4u, 8u, 12u}) EXPECT_EQ(left.left2[b], 0) << "block " << b << " in the second step";
          EXPECT_EQ(left.left2[20], both);
          EXPECT_EQ(left.erosion[100], 5) << "element 100 turned inside out in the second step";
          if (fetchBetween || !rotation)
            expectSameBits(left.rotation1, stored.rotation1, "rotations after the first step");
          if (fetchBetween) {
            expectSameBits(left.dxiDx1, stored.dxiDx1, "dxi/dx fetched after the first step");
          } else {
            if (rotation) {
              EXPECT_EQ(left.rotation1[9 * 64 * 20], 7.0) << "block 20's rotation rows left unstored";
            }
            EXPECT_EQ(left.dxiDx1[64 * 20], 7.0) << "block 20's dxi/dx rows left unstored";
          }
          expectSameBits(left.rotation, stored.rotation, "rotations");
          expectSameBits(left.dxiDx, stored.dxiDx, "dxi/dx");
          expectSameBits(left.volume, stored.volume, "point volumes");
          expectSameBits(left.stress, stored.stress, "stresses");
          expectSameBits(left.energy, stored.energy, "point energies");
          expectSameBits(left.slots, stored.slots, "force slots");
          expectSameBits(left.strain, stored.strain, "strains");
          expectSameBits(left.increment, stored.increment, "strain increments");
          expectSameBits(left.stretchInv, stored.stretchInv, "inverse stretches");
          expectSameBits(left.stretchOld, stored.stretchOld, "stretches");
          expectSameBits(left.moduli, stored.moduli, "moduli");
          expectSameBits(left.erosion, stored.erosion, "element codes");
        }
  }
}
