// Contact points placed by the GPU contact-point kernel land where the CPU
// path's face shape functions put them, for all six face types.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "gpu/contact_kernels.h"
#include "gpu/emulation.h"
#include "gpu/runtime.h"
#include "solver/contact/contact.h"
#include "solver/contact/contact_internal.h"

namespace {

template <class T>
T* on_device(const std::vector<T>& v) {
  void* p = nullptr;
  EXPECT_EQ(gpu::rt::malloc(&p, v.size() * sizeof(T) + 16), gpu::rt::success);
  gpu::rt::memcpy(p, v.data(), v.size() * sizeof(T), gpu::rt::HostToDevice);
  return static_cast<T*>(p);
}

TEST(ContactGpuPoints, KernelPositionsMatchTheFaceShapeFunctionsOfEveryFaceType) {
  gpu::emu::configure("devices=1");
  // A warped face: 16 nodes at scattered positions (only the first 3, 4, 6,
  // 9, 10 or 16 belong to a face of the type).
  std::vector<double> coords;
  for (int k = 0; k < 16; ++k)
    coords.insert(coords.end(), {std::sin(1.3 * k) + 0.1 * k, std::cos(0.7 * k) - 0.05 * k, 0.3 * std::sin(2.1 * k)});
  std::vector<std::int32_t> nodes(16);
  for (int k = 0; k < 16; ++k) nodes[static_cast<std::size_t>(k)] = k;
  // Parametric points: area coordinates (L1, L2) on triangles, (r, s) on
  // quadrilaterals.
  const double points[3][2] = {{0.2, 0.3}, {0.61, 0.05}, {-0.45, 0.8}};
  double* dCoords = on_device(coords);
  std::int32_t* dNodes = on_device(nodes);
  for (int type = 1; type <= 6; ++type)
    for (const auto& q : points) {
      const bool triangle = type % 2 == 1;
      const double r = triangle ? std::abs(q[0]) * 0.5 : q[0], s = triangle ? std::abs(q[1]) * 0.5 : q[1];
      const std::vector<float> parloc = {static_cast<float>(r), static_cast<float>(s)};
      const std::vector<std::int32_t> order = {0};
      const std::vector<std::uint32_t> start = {0};
      auto* pos = on_device(std::vector<gpu::Float4>(1));
      auto* posDouble = on_device(std::vector<double>(3));
      contact::kernelContactPoint(on_device(order), on_device(start), on_device(parloc), dNodes, dCoords, pos,
                                  posDouble, 1, type, nullptr);
      ASSERT_EQ(gpu::rt::deviceSynchronize(), gpu::rt::success);
      double got[3];
      gpu::rt::memcpy(got, posDouble, sizeof got, gpu::rt::DeviceToHost);
      const double xi[3] = {r, s, triangle ? 1.0 - r - s : 0.0};
      double n[16] = {};
      calculate_shape_functions(n, xi, type);
      const int count = contact_detail::face_type_nodes[type];
      for (int a = 0; a < 3; ++a) {
        double want = 0.0;
        for (int k = 0; k < count; ++k) want += n[k] * coords[3 * static_cast<std::size_t>(k) + a];
        // Weights in single precision.
        EXPECT_NEAR(got[a], want, 2e-6) << "face type " << type << " at (" << r << ", " << s << "), axis " << a;
      }
    }
}

}  // namespace
