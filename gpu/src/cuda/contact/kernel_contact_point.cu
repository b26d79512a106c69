// Contact points placed on the deformed element faces with the face shape
// functions: single-precision weights, double-precision positions.
#include <algorithm>

#include "gpu/contact_kernels.h"
#include "gpu/src/cuda/common/hash_tables.h"
#include "gpu/src/cuda/contact/step_geometry.h"

namespace contact {

namespace {

using geometry::kernel_convert_coord_to_float;
using geometry::kernel_point;
using geometry::kernel_polygon_normal_area;

// The step's polygon geometry, single-precision node positions and the
// points of one face type in one launch: thread i does the work of thread i
// of each of the three kernels (each bounds its own count).
template <int Type>
struct kernel_step_geometry {
  static constexpr unsigned long long hostThreadWeight = 4;
  kernel_polygon_normal_area polygons;
  kernel_convert_coord_to_float nodes;
  kernel_point<Type> points;
  KORVANE_HD void operator()(const gpu::Index& idx) const {
    polygons(idx);
    nodes(idx);
    points(idx);
  }
};

}  // namespace

void kernelContactPoint(const std::int32_t* order, const std::uint32_t* faceStart, const float* parloc,
                        const std::int32_t* faceNodes, const double* coords, gpu::Float4* pos, double* posDouble,
                        std::uint32_t n, std::int32_t faceType, gpu::rt::Stream stream) {
  const auto launch = [&](auto k) { hash_tables::run(k, n, 256, stream, "kernel_point", __FILE__, __LINE__); };
  switch (faceType) {
    case 1: launch(kernel_point<0>{order, faceStart, parloc, faceNodes, coords, pos, posDouble, n}); break;
    case 2: launch(kernel_point<1>{order, faceStart, parloc, faceNodes, coords, pos, posDouble, n}); break;
    case 3: launch(kernel_point<2>{order, faceStart, parloc, faceNodes, coords, pos, posDouble, n}); break;
    case 4: launch(kernel_point<3>{order, faceStart, parloc, faceNodes, coords, pos, posDouble, n}); break;
    case 5: launch(kernel_point<4>{order, faceStart, parloc, faceNodes, coords, pos, posDouble, n}); break;
    case 6: launch(kernel_point<5>{order, faceStart, parloc, faceNodes, coords, pos, posDouble, n}); break;
    default: break;
  }
}

void kernelContactStepGeometry(const StepGeometryArgs& a, gpu::rt::Stream stream) {
  const kernel_polygon_normal_area polygons{a.activity, a.list, a.polygonCoords, a.normal, a.height, a.polygons};
  const kernel_convert_coord_to_float nodes{a.polygonCoords, a.nodeFloat, a.nodes};
  const std::uint64_t threads = std::max({a.polygons, a.nodes, a.points});
  const auto launch = [&](auto k) {
    using P = decltype(k);
    const P points{a.order, a.faceStart, a.parloc, a.faceNodes, a.pointCoords, a.pos, a.posDouble, a.points};
    hash_tables::run(kernel_step_geometry<P::type>{polygons, nodes, points}, threads, 256, stream,
                     "kernel_step_geometry", __FILE__, __LINE__);
  };
  switch (a.faceType) {
    case 1: launch(kernel_point<0>{}); break;
    case 2: launch(kernel_point<1>{}); break;
    case 3: launch(kernel_point<2>{}); break;
    case 4: launch(kernel_point<3>{}); break;
    case 5: launch(kernel_point<4>{}); break;
    case 6: launch(kernel_point<5>{}); break;
    default:
      kernelContactPolygonNormalArea(a.activity, a.list, a.polygonCoords, a.normal, a.height, a.polygons, stream);
      kernelContactConvertCoordToFloat(a.polygonCoords, a.nodeFloat, a.nodes, stream);
      break;
  }
}

}  // namespace contact
