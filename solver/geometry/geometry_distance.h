// Distance to and inside tests of geometries in single precision: boxes,
// spheres, pipes, part surfaces (through the face bucket grid of the
// geometry set-up) and composites of up to eight members. The geometry
// record is the 16 values of get_geo_data as 32-bit reals; value 15 selects
// the frame (k > 0 coordinate system k, -1 the record's own axes in values
// 6-11 and origin in 12-14, otherwise global axes).
#pragma once

#include <array>
#include <cstdint>
#include <vector>

struct float3 {
  float x = 0.0f, y = 0.0f, z = 0.0f;
};
struct int3 {
  int32_t x = 0, y = 0, z = 0;
};
struct double3 {
  double x = 0.0, y = 0.0, z = 0.0;
};

namespace geometry {

// Distance result: the signed distance (positive outside, negative inside)
// and the unit direction from the point towards the nearest surface; the
// far result is the largest single-precision value with a zero direction.
struct Distance {
  float distance = 3.4028235e38f;
  float3 direction{};
};
inline constexpr float kFar = 3.4028235e38f;

// The data-store arrays both classes read (non-owning, 0-based pointers to
// the first entries): first bucket of each geometry (0-based offsets),
// per bucket the 1-based start of its faces in the face list (one entry
// more than buckets), the face list (face numbers from 1; a negative entry
// is a face whose normal points into the part), the face table (six
// integers per face, corners from 1), per geometry the bucket counts, the
// coordinate systems (100 reals each), per geometry the grid's lower and
// upper corner.
template <class Derived>
class GeometryBase {
 public:
  virtual ~GeometryBase() = default;

 protected:
  // The point in the geometry's frame and the frame's axes (rows).
  static float3 toFrame(const float3& p, const float* record, const double* csys, float3 axes[3]);
};

class GeometryDistance : public GeometryBase<GeometryDistance> {
 public:
  GeometryDistance(const int32_t* first_buckets, const int32_t* list_starts, const int32_t* face_list,
                   const int32_t* face_table, const int3* bucket_counts, const double* csys_reals,
                   const double3* bounding_boxes, const double3* face_centres, const double3* face_normals,
                   const double3* node_coords);

  Distance getDistance(const float3& point, int32_t kind, const float* record, float radius) const;
  Distance getDistanceEntity(const float3& point, int32_t kind, const float* record, float radius) const;
  static Distance processBox(const float3& p, const float* record);
  static Distance processSphere(const float3& p, const float* record, const float3 axes[3]);
  static Distance processPipe(const float3& p, const float* record, const float3 axes[3]);
  Distance processPart(const float3& p, const float* record, float radius) const;
  static float dist_to_triangle(const float3& a, const float3& b, const float3& c, const float3& p);

  // Member records of a composite, as get_geo_data gives them (kind 0 for
  // an id that names no geometry).
  using MemberLookup = void (*)(int32_t id, int32_t& kind, float* record);
  void setMemberLookup(MemberLookup lookup) { lookup_ = lookup; }

 private:
  const int32_t* first_buckets_;
  const int32_t* list_starts_;
  const int32_t* face_list_;
  const int32_t* face_table_;
  const int3* bucket_counts_;
  const double* csys_reals_;
  const double3* bounding_boxes_;
  const double3* face_centres_;
  const double3* face_normals_;
  const double3* node_coords_;
  MemberLookup lookup_;
};

class GeometryInside : public GeometryBase<GeometryInside> {
 public:
  GeometryInside(const int32_t* first_buckets, const int32_t* list_starts, const int32_t* face_list,
                 const int32_t* face_table, const int3* bucket_counts, const double* csys_reals,
                 const double3* bounding_boxes, const double3* node_coords, int32_t face_count);

  bool isInside(const float3& point, int32_t kind, const float* record, float tolerance);
  bool isInsideEntity(const float3& point, int32_t kind, const float* record, float tolerance);
  static bool isInsideBox(const float3& p, const float* record, float tolerance);
  static bool isInsideSphere(const float3& p, const float* record, float tolerance);
  static bool isInsidePipe(const float3& p, const float* record, float tolerance);
  bool isInsidePart(const float3& p, const float* record);
  static bool rayIntersectsTriangle(const float3& p, const float3& a, const float3& b, const float3& c, int axis);

  using MemberLookup = GeometryDistance::MemberLookup;
  void setMemberLookup(MemberLookup lookup) { lookup_ = lookup; }

 private:
  // Parity of the crossings of the ray from p along +axis.
  bool walk(const float3& p, int32_t g, int axis);

  const int32_t* first_buckets_;
  const int32_t* list_starts_;
  const int32_t* face_list_;
  const int32_t* face_table_;
  const int3* bucket_counts_;
  const double* csys_reals_;
  const double3* bounding_boxes_;
  const double3* node_coords_;
  int32_t face_count_;
  std::vector<int32_t> touched_;
  MemberLookup lookup_;
};

// The record of a geometry id converted to 32-bit reals (kind 0 and a zero
// record when no geometry has that id): get_geo_data without a report.
void geometry_record(int32_t id, int32_t& kind, float* record);

}  // namespace geometry
