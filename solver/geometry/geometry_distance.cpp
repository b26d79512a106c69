/*
 * Measures how far a point lies from a box, sphere, pipe, meshed part or a combination of them:
 * negative inside, positive outside, with a direction towards the surface. getDistance resolves
 * combinations by looking up their members, and getDistanceEntity picks the routine by kind.
 * Boxes, spheres and pipes are solved in their local frame, so toFrame must supply the axes that
 * later turn the direction back to global. Parts stay in global axes and search a bucket grid of
 * faces through the table pointers given to the constructor. A default Distance is the answer
 * where no surface applies.
 */
#include "solver/geometry/geometry_distance.h"

#include <algorithm>
#include <cmath>

#include "solver/geometry/primitive.h"

namespace geometry {

namespace {

inline float3 sub(const float3& a, const float3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline float3 add(const float3& a, const float3& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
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
// A local vector back in global axes (the axes are the rows of the frame).
inline float3 to_global(const float3& d, const float3 axes[3]) {
  return add(add(scale(axes[0], d.x), scale(axes[1], d.y)), scale(axes[2], d.z));
}

// Distance from p to the segment ab.
float segment_distance(const float3& a, const float3& b, const float3& p) {
  const float3 ab = sub(b, a);
  const float l2 = dot(ab, ab);
  // The clamp moves a foot point beyond either end back to that end. A segment of zero length
  // takes t = 0 and gives the distance to a.
  float t = l2 > 0.0f ? dot(sub(p, a), ab) / l2 : 0.0f;
  t = std::clamp(t, 0.0f, 1.0f);
  return norm(sub(p, add(a, scale(ab, t))));
}

// Radii of a pipe at the axial fraction s: inner, outer.
void pipe_radii(const float* r, float s, float& ri, float& ro) {
  const float ri1 = std::min(r[6], r[7]), ro1 = std::max(r[6], r[7]);
  float ri2 = std::min(r[8], r[9]), ro2 = std::max(r[8], r[9]);
  if (ro2 == 0.0f) {
    ri2 = ri1;
    ro2 = ro1;
  } else if (ri2 == 0.0f) {
    ri2 = ri1;
  }
  ri = (1.0f - s) * ri1 + s * ri2;
  ro = (1.0f - s) * ro1 + s * ro2;
}

}  // namespace

// Moves p into the frame named by record[15]: a positive number picks a system from csys, -1 takes
// the axes and origin stored in the record, and otherwise p stays global with unit axes, so
// to_global changes nothing. Both directions use plain dot products and sums, which keep lengths
// only if the axes are orthonormal.
template <class Derived>
float3 GeometryBase<Derived>::toFrame(const float3& p, const float* record, const double* csys, float3 axes[3]) {
  axes[0] = {1.0f, 0.0f, 0.0f};
  axes[1] = {0.0f, 1.0f, 0.0f};
  axes[2] = {0.0f, 0.0f, 1.0f};
  const float frame = record[15];
  float3 o{};
  if (frame > 0.0f && csys != nullptr) {
    // Each system takes 100 reals, origin first and then the three axes, so system 2 starts at
    // real 100.
    const double* c = csys + 100 * (static_cast<int64_t>(frame) - 1);
    o = {static_cast<float>(c[0]), static_cast<float>(c[1]), static_cast<float>(c[2])};
    for (int k = 0; k < 3; ++k)
      axes[k] = {static_cast<float>(c[3 + 3 * k]), static_cast<float>(c[4 + 3 * k]), static_cast<float>(c[5 + 3 * k])};
  } else if (frame == -1.0f) {
    axes[0] = rec3(record, 6);
    axes[1] = rec3(record, 9);
    // The record has room for two axes only; the third follows as their right-handed cross
    // product.
    axes[2] = cross(axes[0], axes[1]);
    o = rec3(record, 12);
  } else {
    return p;
  }
  const float3 d = sub(p, o);
  return {dot(axes[0], d), dot(axes[1], d), dot(axes[2], d)};
}

// The template body is defined in this source file, so each class that uses it needs its
// instantiation here to link.
template class GeometryBase<GeometryDistance>;
template class GeometryBase<GeometryInside>;

// Default lookup for the members of a combination. It works on a copy of the id because
// get_geo_data can set it to -1, which becomes kind 0 and leads to a default Distance.
void geometry_record(int32_t id, int32_t& kind, float* record) {
  int gid = id, k = 0;
  double d[16];
  get_geo_data(gid, k, d, 0);
  kind = gid == -1 ? 0 : k;
  for (int v = 0; v < 16; ++v) record[v] = static_cast<float>(d[v]);
}

GeometryDistance::GeometryDistance(const int32_t* first_buckets, const int32_t* list_starts, const int32_t* face_list,
                                   const int32_t* face_table, const int3* bucket_counts, const double* csys_reals,
                                   const double3* bounding_boxes, const double3* face_centres,
                                   const double3* face_normals, const double3* node_coords)
    : first_buckets_(first_buckets),
      list_starts_(list_starts),
      face_list_(face_list),
      face_table_(face_table),
      bucket_counts_(bucket_counts),
      csys_reals_(csys_reals),
      bounding_boxes_(bounding_boxes),
      face_centres_(face_centres),
      face_normals_(face_normals),
      node_coords_(node_coords),
      lookup_(geometry_record) {}

// Kind 10 lists up to eight signed ids, ended by the first 0, and works through them in order: a
// positive id adds its body, a negative one cuts it away. Order counts, since a cut acts only on
// the result so far and a later body can fill it again. Members go straight to getDistanceEntity,
// so a combination inside a combination is not resolved.
Distance GeometryDistance::getDistance(const float3& point, int32_t kind, const float* record, float radius) const {
  if (kind != 10) return getDistanceEntity(point, kind, record, radius);
  Distance result;
  for (int m = 0; m < 8; ++m) {
    const int32_t id = static_cast<int32_t>(record[m]);
    if (id == 0) break;
    int32_t member_kind = 0;
    float member[16];
    lookup_(std::abs(id), member_kind, member);
    if (id > 0) {
      // A point already inside the union, or on its surface, is not measured against further added
      // bodies.
      if (!(result.distance > 0.0f)) continue;
      const Distance d = getDistanceEntity(point, member_kind, member, radius);
      if (d.distance < result.distance) result = d;
    } else {
      if (!(result.distance < 0.0f)) continue;
      const Distance d = getDistanceEntity(point, member_kind, member, radius);
      // The cut body counts with its sign turned, and the larger value wins. From -5, a member at
      // distance 2 gives -2, as its wall is now the nearest surface; a member at -1 gives 1,
      // because the point lies in the cut.
      if (d.distance <= 0.0f || -d.distance > result.distance) result = {-d.distance, d.direction};
    }
  }
  return result;
}

Distance GeometryDistance::getDistanceEntity(const float3& point, int32_t kind, const float* record,
                                             float radius) const {
  float3 axes[3];
  // axes is filled only for kinds 1 to 3, and only their branches may read it.
  const float3 p = kind >= 1 && kind <= 3 ? toFrame(point, record, csys_reals_, axes) : point;
  switch (kind) {
  case 1: {
    Distance d = processBox(p, record);
    d.direction = to_global(d.direction, axes);
    return d;
  }
  case 2: return processSphere(p, record, axes);
  case 3: return processPipe(p, record, axes);
  case 6: return processPart(point, record, radius);
  default: return Distance{};
  }
}

// Each excess is the signed distance beyond one face. In a box from 0 to 10 the point (2, 5, 5)
// has the largest excess -2 and gets direction (-1, 0, 0); the point (13, 14, 5) is 3 and 4 beyond
// two faces, which makes 5.
Distance GeometryDistance::processBox(const float3& p, const float* r) {
  const float lo[3] = {r[0], r[1], r[2]}, hi[3] = {r[3], r[4], r[5]}, x[3] = {p.x, p.y, p.z};
  float excess[6];
  for (int a = 0; a < 3; ++a) {
    excess[a] = lo[a] - x[a];
    excess[3 + a] = x[a] - hi[a];
  }
  const float m = *std::max_element(excess, excess + 6);
  Distance out;
  if (m > 0.0f) {
    float s[3];
    for (int a = 0; a < 3; ++a) s[a] = x[a] < lo[a] ? lo[a] - x[a] : x[a] > hi[a] ? hi[a] - x[a] : 0.0f;
    const float3 v{s[0], s[1], s[2]};
    const float len = norm(v);
    // A tiny excess can underflow to 0 when squared; this keeps the division below from dividing
    // by zero.
    if (!(len > 0.0f)) return Distance{};
    out.distance = len;
    out.direction = scale(v, 1.0f / len);
    return out;
  }
  out.distance = m;
  float dir[3] = {0.0f, 0.0f, 0.0f};
  for (int a = 0; a < 3; ++a) {
    // The exact comparison works because m is a copy of one of these entries. Between the two
    // faces of one axis the upper one wins a tie.
    if (excess[a] == m) dir[a] = -1.0f;
    if (excess[3 + a] == m) dir[a] = 1.0f;
  }
  out.direction = {dir[0], dir[1], dir[2]};
  return out;
}

// The two radii may come in either order; a smaller one above zero makes a hollow shell, and the
// nearer of the two surfaces decides. With radii 10 and 4, a point at 5 from the centre gives -1
// and points inwards, one at 3 gives 1 and points outwards.
Distance GeometryDistance::processSphere(const float3& p, const float* r, const float3 axes[3]) {
  const float3 c = rec3(r, 0);
  const float R = std::max(r[3], r[4]), hole = std::min(r[3], r[4]);
  const float3 d = sub(p, c);
  const float g = norm(d);
  Distance out;
  if (g == 0.0f) return {0.0f, {}};
  const float3 u = scale(d, 1.0f / g);
  if (hole > 0.0f && std::fabs(g - R) > std::fabs(hole - g)) {
    out.distance = hole - g;
    out.direction = out.distance >= 0.0f ? u : scale(u, -1.0f);
  } else {
    out.distance = g - R;
    out.direction = out.distance > 0.0f ? scale(u, -1.0f) : u;
  }
  out.direction = to_global(out.direction, axes);
  return out;
}

// Splits the point into w along the axis and rho across it. For a solid pipe of length 10 and
// radius 2, w = 4 and rho = 1.5 give -0.5 towards the mantle, while w = 13 and rho = 6 lie 3
// beyond the end and 4 outside, so 5. On a tapered pipe the radial gap is taken across the axis,
// not square to the slope.
Distance GeometryDistance::processPipe(const float3& p, const float* r, const float3 axes[3]) {
  const float3 p1 = rec3(r, 0), p2 = rec3(r, 3);
  const float3 axis = sub(p2, p1);
  const float len = norm(axis);
  if (len == 0.0f) return {0.0f, {}};
  const float3 e = scale(axis, 1.0f / len);
  const float3 d = sub(p, p1);
  const float w = dot(d, e);
  const float3 q = sub(d, scale(e, w));
  const float rho = norm(q);
  float3 n;
  if (rho > 0.0f) {
    n = scale(q, 1.0f / rho);
  } else {
    // On the axis: any direction across it.
    const float3 t = std::fabs(e.x) < 0.9f ? float3{1.0f, 0.0f, 0.0f} : float3{0.0f, 1.0f, 0.0f};
    const float3 c = cross(e, t);
    n = scale(c, 1.0f / norm(c));
  }
  float ri = 0.0f, ro = 0.0f;
  pipe_radii(r, w / len, ri, ro);
  // Excesses: behind P1, beyond P2, in the hole, outside the mantle.
  const float ex[4] = {-w, w - len, ri > 0.0f ? ri - rho : -kFar, rho - ro};
  float m = ex[0];
  int at = 0;
  for (int k = 1; k < 4; ++k)
    if (ex[k] >= m) m = ex[k], at = k;
  Distance out;
  if (m < 0.0f) {
    out.distance = m;
    const float3 dirs[4] = {scale(e, -1.0f), e, scale(n, -1.0f), n};
    out.direction = to_global(dirs[at], axes);
    return out;
  }
  if (m == 0.0f) return {0.0f, {}};
  float3 v{};
  if (w > len) v = scale(e, -(w - len));
  else if (w < 0.0f) v = scale(e, std::fabs(w));
  if (ri > 0.0f && rho < ri) v = add(v, scale(n, ri - rho));
  if (rho > ro) v = sub(v, scale(n, rho - ro));
  const float lv = norm(v);
  if (!(lv > 0.0f)) return Distance{};
  out.distance = lv;
  out.direction = to_global(scale(v, 1.0f / lv), axes);
  return out;
}

// Unsigned distance; the caller adds the sign. It rules out the regions of the corners and edges
// one after another, so the last line is reached only when the foot point lies within the face.
float GeometryDistance::dist_to_triangle(const float3& a, const float3& b, const float3& c, const float3& p) {
  const float3 ab = sub(b, a), ac = sub(c, a);
  const float3 nrm = cross(ab, ac);
  const float area2 = dot(nrm, nrm);
  // A triangle without area has no usable normal, so its edges are measured instead.
  if (!(area2 > 0.0f))
    return std::min({segment_distance(a, b, p), segment_distance(b, c, p), segment_distance(c, a, p)});
  // Regions of the closest point (vertex, edge, face).
  const float3 ap = sub(p, a);
  const float d1 = dot(ab, ap), d2 = dot(ac, ap);
  if (d1 <= 0.0f && d2 <= 0.0f) return norm(ap);
  const float3 bp = sub(p, b);
  const float d3 = dot(ab, bp), d4 = dot(ac, bp);
  if (d3 >= 0.0f && d4 <= d3) return norm(bp);
  // Zero or less means the point projects on or beyond edge ab. For a = (0,0,0), b = (4,0,0), c =
  // (0,4,0) and p = (1,-2,0) it is 4 * -8 - -12 * -8 = -128, and the distance to ab is 2.
  const float vc = d1 * d4 - d3 * d2;
  if (vc <= 0.0f && d1 >= 0.0f && d3 <= 0.0f) return segment_distance(a, b, p);
  const float3 cp = sub(p, c);
  const float d5 = dot(ab, cp), d6 = dot(ac, cp);
  if (d6 >= 0.0f && d5 <= d6) return norm(cp);
  const float vb = d5 * d2 - d1 * d6;
  if (vb <= 0.0f && d2 >= 0.0f && d6 <= 0.0f) return segment_distance(a, c, p);
  const float va = d3 * d6 - d5 * d4;
  if (va <= 0.0f && (d4 - d3) >= 0.0f && (d5 - d6) >= 0.0f) return segment_distance(b, c, p);
  return std::fabs(dot(nrm, ap)) / std::sqrt(area2);
}

// Searches the buckets around p for the nearest face, whose side of p gives the sign. The radius
// limits only which buckets are visited, so the distance returned can be larger than it.
Distance GeometryDistance::processPart(const float3& p, const float* record, float radius) const {
  const int32_t g = static_cast<int32_t>(record[1]);
  if (g < 1 || bucket_counts_ == nullptr) return Distance{};
  const int3 nb = bucket_counts_[g - 1];
  const float3 lo = f3(bounding_boxes_[2 * (g - 1)]), hi = f3(bounding_boxes_[2 * (g - 1) + 1]);
  const int32_t n[3] = {nb.x, nb.y, nb.z};
  const float l[3] = {lo.x, lo.y, lo.z}, u[3] = {hi.x, hi.y, hi.z}, x[3] = {p.x, p.y, p.z};
  int32_t from[3], to[3];
  for (int a = 0; a < 3; ++a) {
    // k is buckets per unit length, and the range is widened by one bucket each way before it is
    // cut to the grid. Five buckets over 0 to 10 with x = 5 and radius 1 give buckets 1 to 4. An
    // axis without buckets ends with to = -1 and returns the default.
    const float k = n[a] == 0 ? 0.0f : n[a] / (u[a] - l[a]);
    from[a] = std::max(static_cast<int32_t>(std::trunc((x[a] - radius - l[a]) * k)) - 1, 0);
    to[a] = std::min(static_cast<int32_t>(std::trunc((x[a] + radius - l[a]) * k)) + 1, n[a] - 1);
    if (from[a] > to[a]) return Distance{};
  }
  Distance out;
  float best = kFar;
  const int64_t first = first_buckets_[g - 1];
  for (int32_t iz = from[2]; iz <= to[2]; ++iz)
    for (int32_t iy = from[1]; iy <= to[1]; ++iy) {
      // Buckets run fastest along x, so the lists of neighbours in a row are contiguous and one
      // range covers them. Reading the start after to[0] requires list_starts_ to hold one entry
      // past the last bucket.
      const int64_t row = first + int64_t{n[0]} * (iy + int64_t{n[1]} * iz);
      const int32_t begin = list_starts_[row + from[0]], end = list_starts_[row + to[0] + 1];
      for (int32_t e = begin; e < end; ++e) {
        const int32_t entry = face_list_[e - 1];
        const int32_t f = std::abs(entry);
        if (f < 1) continue;
        float3 normal = f3(face_normals_[f - 1]);
        // The sign of a list entry is the orientation of the face; a negative one turns the stored
        // normal round.
        if (entry < 0) normal = scale(normal, -1.0f);
        const float V = dot(sub(p, f3(face_centres_[f - 1])), normal);
        if (std::fabs(V) > best) continue;
        const int32_t* c = face_table_ + 6 * int64_t{f - 1};
        const float3 a = f3(node_coords_[c[0] - 1]), b = f3(node_coords_[c[1] - 1]), cc = f3(node_coords_[c[2] - 1]);
        float d = dist_to_triangle(a, b, cc, p);
        // A fourth node that differs from the third makes the face a quadrilateral, measured as a
        // second triangle across the diagonal; 0 or a repeated third node means a triangle.
        if (c[3] != 0 && c[3] != c[2]) d = std::min(d, dist_to_triangle(cc, f3(node_coords_[c[3] - 1]), a, p));
        if (d < best) {
          best = d;
          out.distance = V >= 0.0f ? d : -d;
          // The direction is the normal of the nearest face, turned towards it, not the line to
          // the closest point.
          out.direction = out.distance >= 0.0f ? scale(normal, -1.0f) : normal;
        }
      }
    }
  return out;
}

}  // namespace geometry
