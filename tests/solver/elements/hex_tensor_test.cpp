// The tensor-product Jacobian and force kernels of the quadratic and cubic
// hexahedra against the per-point kernels, on randomly distorted, rotated
// and scaled elements.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "tests/solver/solid_element_support.h"
#include "solver/elements/element_shape.h"
#include "solver/store/globals.h"
#include "solver/elements/hex_higher.h"

namespace {

// Restores the tensor-product kernels when a test ends.
struct DenseKernels {
  explicit DenseKernels(bool on) { hex_higher_dense_kernels(on); }
  ~DenseKernels() { hex_higher_dense_kernels(false); }
};

// Separate elements of one family with their point data.
struct Block {
  int f = 0, nodes = 0, nip = 0, count = 0;
  std::vector<int32_t> node, fail, flag;
  std::vector<double> x0, x, dxi_dy, inivol, ini_fmat, dxi_dx, volume, fmat, esize, size_sf, stress, rmat, force;

  void jacobians(const double* coord, double* dx, double* vol, double* es, const double* sf) {
    if (f == 4)
      hexq_dxidx(node.data(), coord, dx, dxi_dy.data(), vol, inivol.data(), fmat.data(), fail.data(), flag.data(),
                 ini_fmat.data(), nullptr, nullptr, nullptr);
    else
      hexc_dxidx(node.data(), coord, dx, dxi_dy.data(), vol, inivol.data(), fmat.data(), fail.data(), flag.data(),
                 ini_fmat.data(), nullptr, nullptr, nullptr, es, sf);
  }
  void forces() {
    std::fill(force.begin(), force.end(), 0.0);
    if (f == 4)
      hexq_internal_forces(node.data(), volume.data(), stress.data(), dxi_dx.data(), rmat.data(), fail.data(),
                           nullptr, nullptr, nullptr, force.data());
    else
      hexc_internal_forces(node.data(), volume.data(), stress.data(), dxi_dx.data(), rmat.data(), fail.data(),
                           nullptr, nullptr, nullptr, force.data());
  }
};

// Rotation matrix (row r, column c at [3 * r + c]) of a random unit quaternion.
void random_rotation(std::mt19937& rng, double* q) {
  std::normal_distribution<double> g;
  double a = g(rng), b = g(rng), c = g(rng), d = g(rng);
  const double s = 1.0 / std::sqrt(a * a + b * b + c * c + d * d);
  a *= s, b *= s, c *= s, d *= s;
  const double m[9] = {a * a + b * b - c * c - d * d, 2 * (b * c - a * d), 2 * (b * d + a * c),
                       2 * (b * c + a * d), a * a - b * b + c * c - d * d, 2 * (c * d - a * b),
                       2 * (b * d - a * c), 2 * (c * d + a * b), a * a - b * b - c * c + d * d};
  std::copy(m, m + 9, q);
}

// Element e: the reference cube through a random affine map near the identity,
// every node moved a little on its own, rotated, shifted, scaled by `size`.
void place_random(Block& b, int e, double size, std::mt19937& rng) {
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  double a[9], rot[9];
  for (int k = 0; k < 9; ++k) a[k] = (k % 4 == 0 ? 1.0 : 0.0) + 0.15 * u(rng);
  random_rotation(rng, rot);
  const auto params = solid_element::node_params(b.f);
  for (int n = 0; n < b.nodes; ++n) {
    double y[3];
    const auto& p = params[n];
    for (int r = 0; r < 3; ++r) y[r] = a[3 * r] * p[0] + a[3 * r + 1] * p[1] + a[3 * r + 2] * p[2] + 0.04 * u(rng);
    double* x = &b.x0[3 * (int64_t{e} * b.nodes + n)];
    for (int r = 0; r < 3; ++r)
      x[r] = size * (rot[3 * r] * y[0] + rot[3 * r + 1] * y[1] + rot[3 * r + 2] * y[2] + 2.0 * (e + 1));
  }
}

Block make(int f, int count, std::mt19937& rng) {
  Block b;
  b.f = f;
  b.count = count;
  b.nodes = element_sfun_nodes(f);
  b.nip = element_nip(f);
  const int64_t q = int64_t{count} * b.nip;
  b.node.resize(int64_t{count} * b.nodes);
  for (size_t k = 0; k < b.node.size(); ++k) b.node[k] = static_cast<int32_t>(k + 1);
  b.fail.assign(count, 0);
  b.flag.assign(count, 0);
  b.x0.resize(3 * b.node.size());
  b.force.assign(3 * b.node.size(), 0.0);
  for (auto* v : {&b.dxi_dy, &b.dxi_dx, &b.fmat, &b.ini_fmat, &b.rmat}) v->assign(9 * q, 0.0);
  for (auto* v : {&b.inivol, &b.volume}) v->assign(q, 0.0);
  b.stress.assign(6 * q, 0.0);
  b.esize.assign(count, 0.0);
  b.size_sf.assign(4 * int64_t{count}, 0.0);
  const double sizes[3] = {1e-3, 1.0, 40.0};
  for (int e = 0; e < count; ++e) place_random(b, e, sizes[e % 3], rng);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  // The deformed position: every node moved by up to 1 % of the element's size.
  b.x = b.x0;
  for (size_t k = 0; k < b.x.size(); ++k) b.x[k] += 0.01 * sizes[k / (3 * b.nodes) % 3] * u(rng);
  // Element 1 carries an initial deformation gradient.
  b.flag[1] = 1;
  for (int64_t k = 0; k < q; ++k) {
    for (int c = 0; c < 9; ++c) b.ini_fmat[9 * k + c] = (c % 4 == 0 ? 1.0 : 0.0) + 0.05 * u(rng);
    for (int c = 0; c < 6; ++c) b.stress[6 * k + c] = 1e8 * u(rng);
    random_rotation(rng, &b.rmat[9 * k]);
  }
  for (int e = 0; e < count; ++e)
    for (int c = 0; c < 4; ++c) b.size_sf[4 * e + c] = c == 3 ? 1.0 + 0.5 * (u(rng) + 1.0) : 0.3 * (u(rng) + 1.0);
  return b;
}

// Set-up pass, one step's Jacobian pass and the force pass.
void run(Block& b) {
  iglobal(b.f) = b.count;
  rglobal(w::time) = rglobal(w::start_time) = 0.0;
  std::fill(b.dxi_dy.begin(), b.dxi_dy.end(), 0.0);
  b.jacobians(b.x0.data(), b.dxi_dy.data(), b.inivol.data(), nullptr, nullptr);
  rglobal(w::time) = 1e-6;
  b.jacobians(b.x.data(), b.dxi_dx.data(), b.volume.data(), b.esize.data(), b.size_sf.data());
  b.forces();
}

// Largest difference of two per-element blocks of `width` values, against
// the largest magnitude of the reference in that element.
double worst(const std::vector<double>& got, const std::vector<double>& want, int64_t width) {
  double out = 0.0;
  for (size_t e0 = 0; e0 < want.size(); e0 += width) {
    double scale = 0.0, diff = 0.0;
    for (int64_t k = 0; k < width; ++k) {
      scale = std::max(scale, std::abs(want[e0 + k]));
      diff = std::max(diff, std::abs(got[e0 + k] - want[e0 + k]));
    }
    if (scale > 0.0) out = std::max(out, diff / scale);
  }
  return out;
}

class TensorKernels : public ::testing::TestWithParam<int> {};

TEST_P(TensorKernels, MatchThePerPointKernels) {
  const int f = GetParam();
  ASSERT_TRUE(hex_higher_tensor_form(f)) << "family " << f << " does not take the tensor-product kernels";
  std::mt19937 rng(7 + f);
  Block tensor = make(f, 6, rng);
  Block dense = tensor;
  run(tensor);
  {
    DenseKernels on(true);
    EXPECT_FALSE(hex_higher_tensor_form(f));
    run(dense);
  }
  for (int32_t e = 0; e < tensor.count; ++e) ASSERT_EQ(tensor.fail[e], 0) << "element " << e << " eroded";
  const int64_t p = tensor.nip;
  const struct {
    const char* name;
    const std::vector<double>& got;
    const std::vector<double>& want;
    int64_t width;
  } cases[] = {{"reference dxi/dx", tensor.dxi_dy, dense.dxi_dy, 9 * p},
               {"initial volume", tensor.inivol, dense.inivol, p},
               {"dxi/dx", tensor.dxi_dx, dense.dxi_dx, 9 * p},
               {"volume", tensor.volume, dense.volume, p},
               {"F", tensor.fmat, dense.fmat, 9 * p},
               {"nodal force", tensor.force, dense.force, 3 * int64_t{tensor.nodes}},
               {"element size", tensor.esize, dense.esize, 1}};
  for (const auto& c : cases) {
    if (f == 4 && c.width == 1) continue;  // only the cubic family keeps its size
    EXPECT_LE(worst(c.got, c.want, c.width), 1e-12) << c.name << ", family " << f;
  }
  // Not a comparison of zeros.
  double largest = 0.0;
  for (double v : dense.force) largest = std::max(largest, std::abs(v));
  EXPECT_GT(largest, 0.0);
}

INSTANTIATE_TEST_SUITE_P(Hexahedra, TensorKernels, ::testing::Values(4, 6),
                         [](const ::testing::TestParamInfo<int>& i) { return i.param == 4 ? "hexq" : "hexc"; });

}  // namespace
