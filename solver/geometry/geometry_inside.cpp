/*
 * Tests points against geometry records in single precision. isInside answers kind 0 directly,
 * folds the signed members of a composite one after another, and passes the other kinds to
 * isInsideEntity, which moves the point into the record's frame for kinds 1 to 3 and picks the
 * shape test. A part is tested by isInsidePart, which casts rays along the axes with walk and
 * counts the faces that rayIntersectsTriangle finds ahead of the point. The walks share the
 * per-thread face flags and the object's touched_ list, and both must be clear again when a walk
 * ends, so one object serves one thread at a time.
 */
#include <algorithm>
#include <cmath>

#include "solver/geometry/geometry_distance.h"

namespace geometry {

namespace {

inline float3 sub(const float3& a, const float3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline float3 scale(const float3& a, float s) { return {a.x * s, a.y * s, a.z * s}; }
inline float dot(const float3& a, const float3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline float3 cross(const float3& a, const float3& b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
inline float norm(const float3& a) { return std::sqrt(dot(a, a)); }
inline float3 f3(const double3& d) {
  return {static_cast<float>(d.x), static_cast<float>(d.y), static_cast<float>(d.z)};
}
inline float3 rec3(const float* r, int at) { return {r[at], r[at + 1], r[at + 2]}; }
inline float comp(const float3& a, int k) { return k == 0 ? a.x : k == 1 ? a.y : a.z; }

// Faces met by the current walk, one flag per face of the model (per thread).
thread_local std::vector<uint8_t> g_face_flags;

}  // namespace

// The pointers are kept as given, so the arrays must outlive this object. Composite members are
// looked up with geometry_record until setMemberLookup replaces it.
GeometryInside::GeometryInside(const int32_t* first_buckets, const int32_t* list_starts, const int32_t* face_list,
                               const int32_t* face_table, const int3* bucket_counts, const double* csys_reals,
                               const double3* bounding_boxes, const double3* node_coords, int32_t face_count)
    : first_buckets_(first_buckets),
      list_starts_(list_starts),
      face_list_(face_list),
      face_table_(face_table),
      bucket_counts_(bucket_counts),
      csys_reals_(csys_reals),
      bounding_boxes_(bounding_boxes),
      node_coords_(node_coords),
      face_count_(face_count),
      lookup_(geometry_record) {
  // A walk adds a face to touched_ at most once, so this capacity spares push_back any
  // reallocation.
  touched_.reserve(static_cast<size_t>(std::max(face_count, 0)));
}

// Members act in order: a positive id adds its volume and a negative id cuts it away. With members
// 3, -5 and a point in both, 3 sets inside to true and -5 sets it back to false.
bool GeometryInside::isInside(const float3& point, int32_t kind, const float* record, float tolerance) {
  if (kind == 0) return true;
  if (kind != 10) return isInsideEntity(point, kind, record, tolerance);
  bool inside = false;
  for (int m = 0; m < 8; ++m) {
    const int32_t id = static_cast<int32_t>(record[m]);
    // The first zero ends the member list; values after it are not read.
    if (id == 0) break;
    // An adding member matters only while the point is outside and a cutting member only while it
    // is inside, so the others skip the lookup and the test.
    if ((id < 0) != inside) continue;
    int32_t member_kind = 0;
    float member[16];
    lookup_(std::abs(id), member_kind, member);
    // A member that names no geometry holds no point.
    const bool in = member_kind != 0 && isInsideEntity(point, member_kind, member, tolerance);
    inside = id < 0 ? !in : in;
  }
  return inside;
}

// A part is tested with the untransformed point because its grid and nodes are used as stored.
// Kinds without a case, a composite as member among them, hold no point.
bool GeometryInside::isInsideEntity(const float3& point, int32_t kind, const float* record, float tolerance) {
  float3 axes[3];
  const float3 p = kind >= 1 && kind <= 3 ? toFrame(point, record, csys_reals_, axes) : point;
  switch (kind) {
  case 1: return isInsideBox(p, record, tolerance);
  case 2: return isInsideSphere(p, record, tolerance);
  case 3: return isInsidePipe(p, record, tolerance);
  case 6: return isInsidePart(point, record);
  default: return false;
  }
}

// The corners may come in either order. The comparison is negated so that a coordinate that is not
// a number counts as outside.
bool GeometryInside::isInsideBox(const float3& p, const float* r, float tol) {
  const float x[3] = {p.x, p.y, p.z};
  for (int a = 0; a < 3; ++a)
    if (!(std::min(r[a], r[3 + a]) - tol <= x[a] && x[a] <= std::max(r[a], r[3 + a]) + tol)) return false;
  return true;
}

// The two radii may come in either order, and a smaller radius of zero means a solid sphere. The
// slack grows with the radius: with radius 100 and no tolerance, points up to 100.0001 pass.
bool GeometryInside::isInsideSphere(const float3& p, const float* r, float tol) {
  const float d = norm(sub(p, rec3(r, 0)));
  const float R = std::max(r[3], r[4]), hole = std::min(r[3], r[4]);
  if (hole > 0.0f && d < std::max(hole - 1.0e-6f * hole - tol, 0.0f)) return false;
  return d <= R + 1.0e-6f * R + tol;
}

// Splits the point's offset into w along the axis and q square to it, then checks length, sector
// and radii in that order.
bool GeometryInside::isInsidePipe(const float3& p, const float* r, float tol) {
  const float3 p1 = rec3(r, 0);
  const float3 axis = sub(rec3(r, 3), p1);
  const float len = norm(axis);
  // A pipe without length holds no point.
  if (!(len > 0.0f)) return false;
  const float3 e = scale(axis, 1.0f / len);
  const float3 d = sub(p, p1);
  const float w = dot(d, e);
  if (w < -tol || w > len + tol) return false;
  const float3 q = sub(d, scale(e, w));
  const float rho = norm(q);
  // Value 13 is the sector's opening in degrees, and zero means the full circle. A point on the
  // axis has no angle and skips this test.
  if (r[13] > 0.0f && rho > 0.0f) {
    float3 t1 = rec3(r, 10);
    // Only the part of the reference direction square to the axis counts. If it is parallel to the
    // axis nothing remains, and the sector is not applied.
    t1 = sub(t1, scale(e, dot(t1, e)));
    const float l1 = norm(t1);
    if (l1 > 0.0f) {
      t1 = scale(t1, 1.0f / l1);
      float3 t2 = cross(e, t1);
      t2 = scale(t2, 1.0f / norm(t2));
      const float3 n = scale(q, 1.0f / rho);
      const float c = dot(n, t1);
      float angle = c >= 1.0f ? 0.0f : std::acos(std::max(c, -1.0f)) * 57.295776f;
      // acos covers only half a turn, so the side along t2 decides the rest: a point opposite t2
      // has c = 0 and 90 degrees, which becomes 270.
      if (dot(n, t2) < 0.0f) angle = c >= 1.0f ? 360.0f : 360.0f - angle;
      if (angle > r[13]) return false;
    }
  }
  const float ri1 = std::min(r[6], r[7]), ro1 = std::max(r[6], r[7]);
  float ri2 = std::min(r[8], r[9]), ro2 = std::max(r[8], r[9]);
  // Zero radii at the far end are taken from the near end. Radii 1, 2 and 0, 3 give an inner
  // radius of 1 throughout and an outer one growing from 2 to 3.
  if (ro2 == 0.0f) {
    ri2 = ri1;
    ro2 = ro1;
  } else if (ri2 == 0.0f) {
    ri2 = ri1;
  }
  const float s = w / len;
  const float ri = (1.0f - s) * ri1 + s * ri2, ro = (1.0f - s) * ro1 + s * ro2;
  if (ri > 0.0f && rho < std::max(ri - tol, 0.0f)) return false;
  return rho <= ro + tol;
}

// Projects the triangle along the ray with p as origin, so the ray hits where the origin lies
// inside the projection. The winding does not matter, because its sign cancels in the weights.
bool GeometryInside::rayIntersectsTriangle(const float3& p, const float3& a, const float3& b, const float3& c,
                                           int axis) {
  const int iu = axis == 0 ? 1 : 0, iv = axis == 2 ? 1 : 2;
  const float ua = comp(a, iu) - comp(p, iu), va = comp(a, iv) - comp(p, iv);
  const float ub = comp(b, iu) - comp(p, iu), vb = comp(b, iv) - comp(p, iv);
  const float uc = comp(c, iu) - comp(p, iu), vc = comp(c, iv) - comp(p, iv);
  if ((ua > 0.0f && ub > 0.0f && uc > 0.0f) || (ua < 0.0f && ub < 0.0f && uc < 0.0f)) return false;
  if ((va > 0.0f && vb > 0.0f && vc > 0.0f) || (va < 0.0f && vb < 0.0f && vc < 0.0f)) return false;
  const float D = (ub - ua) * (vc - va) - (uc - ua) * (vb - va);
  auto l2 = [](float du, float dv) { return du * du + dv * dv; };
  const float L2 = std::max({l2(ub - ua, vb - va), l2(uc - ub, vc - vb), l2(ua - uc, va - vc)});
  // Compares twice the projected area with the longest edge squared, so the limit does not depend
  // on model size. It drops triangles seen edge-on and keeps D away from zero for the divisions
  // below.
  if (1.0e-6f * L2 > std::fabs(D)) return false;
  // For projected corners (-1,-1), (3,-1), (-1,3), D is 16 and the weights are 0.5, 0.25 and 0.25.
  const float la = (ub * vc - vb * uc) / D;
  const float lb = (uc * va - ua * vc) / D;
  const float lc = 1.0f - la - lb;
  if (!(la > 1.0e-8f && lb > 1.0e-8f && lc > 1.0e-8f)) return false;
  const float pw = comp(p, axis);
  const float aw = comp(a, axis), bw = comp(b, axis), cw = comp(c, axis);
  const float hit = la * aw + lb * bw + lc * cw;
  // The hit must lie ahead of p by a margin relative to the triangle's distance along the axis, so
  // a face through p itself is not counted.
  return hit > pw + 1.0e-6f * std::max({std::fabs(aw - pw), std::fabs(bw - pw), std::fabs(cw - pw)});
}

// Starts in the bucket that holds p and goes up to the end of the grid along the axis. Faces
// behind p in the first bucket are turned away by the hit test.
bool GeometryInside::walk(const float3& p, int32_t g, int axis) {
  const int3 nb = bucket_counts_[g - 1];
  const int32_t n[3] = {nb.x, nb.y, nb.z};
  const float3 lo = f3(bounding_boxes_[2 * (g - 1)]), hi = f3(bounding_boxes_[2 * (g - 1) + 1]);
  const float l[3] = {lo.x, lo.y, lo.z}, u[3] = {hi.x, hi.y, hi.z}, x[3] = {p.x, p.y, p.z};
  int32_t at[3];
  for (int a = 0; a < 3; ++a) {
    const float size = n[a] > 0 ? (u[a] - l[a]) / n[a] : 0.0f;
    at[a] = size > 0.0f ? static_cast<int32_t>(std::floor((x[a] - l[a]) / size)) : 0;
    // A point on the upper face of the grid lies in its last bucket.
    at[a] = std::clamp(at[a], 0, std::max(n[a] - 1, 0));
  }
  if (g_face_flags.size() < static_cast<size_t>(std::max(face_count_, 0)))
    g_face_flags.resize(static_cast<size_t>(face_count_), 0);
  int32_t count = 0;
  const int64_t first = first_buckets_[g - 1];
  for (; at[axis] < n[axis]; ++at[axis]) {
    bool outside = false;
    for (int a = 0; a < 3; ++a) outside = outside || at[a] < 0 || at[a] >= n[a];
    if (outside) break;
    // The x index runs fastest: in a 4 x 3 x 2 grid, position (1, 2, 1) is bucket 1 + 4 * (2 + 3 *
    // 1) = 21 after the geometry's first.
    const int64_t b = first + at[0] + int64_t{n[0]} * (at[1] + int64_t{n[1]} * at[2]);
    for (int32_t e = list_starts_[b]; e < list_starts_[b + 1]; ++e) {
      const int32_t f = std::abs(face_list_[e - 1]);
      // A face may be listed in several buckets; counting it twice would spoil the parity.
      if (f < 1 || f > face_count_ || g_face_flags[static_cast<size_t>(f - 1)]) continue;
      g_face_flags[static_cast<size_t>(f - 1)] = 1;
      touched_.push_back(f);
      const int32_t* c = face_table_ + 6 * int64_t{f - 1};
      const float3 A = f3(node_coords_[c[0] - 1]), B = f3(node_coords_[c[1] - 1]), C = f3(node_coords_[c[2] - 1]);
      // A four-node face is split along the diagonal A-C, and at most one of its halves is
      // counted. A fourth corner of zero or equal to the third marks a triangle.
      if (rayIntersectsTriangle(p, A, B, C, axis)) {
        ++count;
      } else if (c[3] != 0 && c[3] != c[2] && rayIntersectsTriangle(p, C, f3(node_coords_[c[3] - 1]), A, axis)) {
        ++count;
      }
    }
  }
  // Clearing just the flags that were set keeps the cost tied to the faces met, not to the model
  // size, and leaves the flags ready for the next walk.
  for (int32_t f : touched_) g_face_flags[static_cast<size_t>(f - 1)] = 0;
  touched_.clear();
  return count % 2 == 1;
}

bool GeometryInside::isInsidePart(const float3& p, const float* record) {
  const int32_t g = static_cast<int32_t>(record[1]);
  if (g < 1 || bucket_counts_ == nullptr) return false;
  const float3 lo = f3(bounding_boxes_[2 * (g - 1)]), hi = f3(bounding_boxes_[2 * (g - 1) + 1]);
  if (p.x < lo.x || p.y < lo.y || p.z < lo.z || p.x > hi.x || p.y > hi.y || p.z > hi.z) return false;
  // Majority of three rays: when the x and y rays agree the answer stands, otherwise the z ray
  // decides. One ray that slips through an edge is thus outvoted.
  const bool x = walk(p, g, 0), y = walk(p, g, 1);
  return x == y ? x : walk(p, g, 2);
}

}  // namespace geometry
