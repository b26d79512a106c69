// Spatial hash of polygon boxes, cell tables and the broad collision test of
// the GPU contact search.
#include <cmath>

#include "gpu/constant.h"
#include "gpu/contact_kernels.h"
#include "gpu/device_math.h"
#include "gpu/src/cuda/common/hash_tables.h"

namespace contact {

KORVANE_CONSTANT(ContactParams, cparams, 1);

namespace {
// Grid of the current search; the host pass of a CUDA build never runs
// kernels.
KORVANE_HD inline const ContactParams& grid() {
#if defined(__CUDA_ARCH__) || !defined(__CUDACC__)
  return cparams[0];
#else
  static const ContactParams none{};
  return none;
#endif
}
}  // namespace

namespace {

using hash_tables::run;
using P3 = hash_tables::V3;
using hash_tables::cross;
using hash_tables::dot;
using hash_tables::len;
using hash_tables::sub;
using hash_tables::xyz;
using hash_tables::faceShape;

// Shell faces of polygons q (the point's) and o that share corner nodes meet
// only once folded back onto each other: seen from the shared nodes (the line
// through them, when they share two) their centres lie within 30 degrees of
// one direction. The contact thickness `thick` of point p then tapers to the
// shared nodes: p, at distance s from them, touches through thick s / l,
// where l is the farthest q's face reaches from them and at least 2 thick.
// Negative where the point may not touch o (not folded, more than two shared
// corners, or p on the shared nodes); `thick` itself where the faces share no
// corner. The pass forms the same on the host.
KORVANE_HD inline float foldedShellThickness(const std::int32_t* faceNodeList, const std::int32_t* polygonFaceStart,
                                             const std::int32_t* faceType, const gpu::Float4* nodes, std::int32_t q,
                                             std::int32_t o, P3 p, float thick) {
  const std::int32_t* u = faceNodeList + polygonFaceStart[q];
  const std::int32_t* v = faceNodeList + polygonFaceStart[o];
  const int nu = faceType[q] % 2 == 0 ? 3 : 4, nv = faceType[o] % 2 == 0 ? 3 : 4;
  std::int32_t shared[4];
  int ns = 0;
  for (int i = 0; i < nu; ++i)
    for (int j = 0; j < nv; ++j)
      if (u[i] == v[j]) {
        if (ns < 4) shared[ns] = u[i];
        ++ns;
        break;
      }
  if (ns == 0) return thick;
  if (ns > 2) return -1.0f;
  const P3 origin = xyz(nodes[shared[0]]);
  P3 e{0.0f, 0.0f, 0.0f};
  if (ns == 2) {
    e = sub(xyz(nodes[shared[1]]), origin);
    const float le = len(e);
    if (!(le > 0.0f)) return -1.0f;
    e = {e.x / le, e.y / le, e.z / le};
  }
  auto off = [&](P3 r) {
    const float along = dot(r, e);
    return P3{r.x - along * e.x, r.y - along * e.y, r.z - along * e.z};
  };
  P3 w[2];
  for (int f = 0; f < 2; ++f) {
    const std::int32_t* c = f == 0 ? u : v;
    const int nc = f == 0 ? nu : nv;
    P3 m{0.0f, 0.0f, 0.0f};
    for (int k = 0; k < nc; ++k) {
      const P3 x = xyz(nodes[c[k]]);
      m = {m.x + x.x, m.y + x.y, m.z + x.z};
    }
    w[f] = off(sub(P3{m.x / nc, m.y / nc, m.z / nc}, origin));
  }
  const float la = len(w[0]), lb = len(w[1]);
  if (!(la > 0.0f && lb > 0.0f) || !(dot(w[0], w[1]) >= 0.8660254f * la * lb)) return -1.0f;
  float reach = 2.0f * thick;
  for (int k = 0; k < nu; ++k) reach = gpu::maxf(reach, len(off(sub(xyz(nodes[u[k]]), origin))));
  const float sp = len(off(sub(p, origin)));
  if (!(sp > 0.01f * reach)) return -1.0f;
  return thick * gpu::minf(1.0f, sp / reach);
}

struct kernel_calculate_hash {
  std::uint32_t *key, *index;
  const gpu::Float4* boxes;
  const std::int32_t* activity;
  std::uint32_t n;
  KORVANE_HD void operator()(const gpu::Index& idx) const {
    const std::uint32_t i = idx.globalX();
    if (i >= n) return;
    const ContactParams g = grid();
    const gpu::Float4 b = boxes[i];
    key[i] = (activity[i] & 3) != 1 ? g.nx * g.ny * g.nz + 1u
                                    : hash_tables::cellKey(b.x, b.y, b.z, g.originX, g.originY, g.originZ, g.endX,
                                                           g.endY, g.endZ, g.cellX, g.cellY, g.cellZ, g.nx, g.ny, g.nz);
    index[i] = i;
  }
};

// Largest reach of a group's hashed boxes: each thread of the one block takes
// every kReachThreads-th box, the first thread the largest of theirs. A
// largest value does not depend on the order it is taken in.
struct kernel_group_reach {
  static constexpr unsigned kReachThreads = 256;
  static constexpr int phases = 2;
  struct Shared {
    float largest[kReachThreads];
    bool unbounded[kReachThreads];
    float lo[kReachThreads][3], hi[kReachThreads][3];
    bool unplaced[kReachThreads];
    std::int32_t group[kReachThreads];  // exclusion group of all, 0 none, -1 several
  };
  const gpu::Float4* boxes;
  const std::int32_t* activity;
  std::uint32_t n;
  float radius;
  float* reach;
  float* extent;  // may be null
  // With the polygons' exclusion groups and the group's polygon numbers
  // (both may be null): the exclusion group all of its hashed polygons are
  // in (0: none or not all in one).
  const std::int32_t* exclusion;
  const std::uint32_t* polygon;
  std::int32_t* common;
  KORVANE_HD void phase(int p, const gpu::Index& idx, Shared& s) const {
    const unsigned t = idx.threadIdx.x;
    if (p == 0) {
      float m = 0.0f;
      bool open = false, lost = false;
      float lo[3] = {INFINITY, INFINITY, INFINITY}, hi[3] = {-INFINITY, -INFINITY, -INFINITY};
      std::int32_t one = -2;  // none seen yet
      for (std::uint32_t i = t; i < n; i += kReachThreads) {
        if ((activity[i] & 3) != 1) continue;
        if (exclusion != nullptr && polygon != nullptr) {
          const std::int32_t e = exclusion[polygon[i]];
          one = one == -2 || one == e ? e : -1;
        }
        const gpu::Float4 b = boxes[i];
        const float w = b.w;
        if (!(w <= 3.4e38f)) open = true;  // not a number or infinite
        else if (w > m) m = w;
        const float c[3] = {b.x, b.y, b.z};
        for (int d = 0; d < 3; ++d) {
          if (!(fabsf(c[d]) <= 3.4e38f)) lost = true;
          if (c[d] < lo[d]) lo[d] = c[d];
          if (c[d] > hi[d]) hi[d] = c[d];
        }
      }
      s.largest[t] = m;
      s.unbounded[t] = open;
      s.unplaced[t] = lost;
      s.group[t] = one;
      for (int d = 0; d < 3; ++d) {
        s.lo[t][d] = lo[d];
        s.hi[t][d] = hi[d];
      }
      return;
    }
    if (t != 0) return;
    float m = 0.0f;
    bool open = false, lost = false;
    float lo[3] = {INFINITY, INFINITY, INFINITY}, hi[3] = {-INFINITY, -INFINITY, -INFINITY};
    for (unsigned k = 0; k < kReachThreads; ++k) {
      if (s.largest[k] > m) m = s.largest[k];
      open = open || s.unbounded[k];
      lost = lost || s.unplaced[k];
      for (int d = 0; d < 3; ++d) {
        if (s.lo[k][d] < lo[d]) lo[d] = s.lo[k][d];
        if (s.hi[k][d] > hi[d]) hi[d] = s.hi[k][d];
      }
    }
    reach[0] = open ? INFINITY : 1.01f * m + radius;
    if (common != nullptr) {
      std::int32_t one = -2;
      for (unsigned k = 0; k < kReachThreads; ++k)
        if (s.group[k] != -2) one = one == -2 || one == s.group[k] ? s.group[k] : -1;
      common[0] = one > 0 ? one : 0;
    }
    if (extent == nullptr) return;
    // A centre that is not a number or infinite bounds nothing.
    for (int d = 0; d < 3; ++d) {
      extent[d] = lost ? -INFINITY : lo[d];
      extent[3 + d] = lost ? INFINITY : hi[d];
    }
  }
};

// Distance from a coordinate at `t` cells from the grid origin to cell `k` of
// its axis, less a margin for the rounding of `t` and of the cell positions
// of the hashed boxes, times the cell width; 0 for cell 0, which also holds
// the boxes on the end face of the grid, and for a coordinate that is not a
// number.
KORVANE_HD inline float cellGap(float t, std::int32_t k, float width) {
  if (k == 0) return 0.0f;
  const float lo = static_cast<float>(k), hi = lo + 1.0f;
  float d = t < lo ? lo - t : t > hi ? t - hi : 0.0f;
  d -= 1.0e-6f * (fabsf(t) + hi + 2.0f);
  return d > 0.0f ? d * width : 0.0f;
}

struct kernel_collision {
  // A walk over the cells around a point: worth the workers from 1024 points.
  static constexpr unsigned long long hostThreadWeight = 16;
  CollisionArgs a;

  // Gap measure of point p against polygon o: distance outside the triangle
  // and normal gap beyond the bulge allowance, less the thicknesses. The
  // distance outside is measured in the triangle's plane (the normal gap
  // holds the rest); a point behind the triangle that holds a penetration
  // stands outside an edge only by what exceeds the band the fine search
  // lets a penetrating point have beyond an edge (0.4 of its depth), as a
  // point held deep under a dented surface's node lies a little outside
  // every face around the node.
  KORVANE_HD float distanceSquared(std::uint32_t t, std::int32_t q, std::int32_t o, P3 p) const {
    const std::int32_t* l = a.list + 4 * o;
    const P3 pa = xyz(a.nodes[l[0]]), pb = xyz(a.nodes[l[1]]), pc = xyz(a.nodes[l[2]]);
    const P3 nrm = xyz(a.normal[o]);
    const float twoA = 2.0f * a.normal[o].w;
    if (!(twoA > 0.0f)) return 3.4e38f;
    const float h[3] = {twoA / len(sub(pb, pc)), twoA / len(sub(pc, pa)), twoA / len(sub(pa, pb))};
    float lam[3];
    lam[0] = dot(nrm, cross(sub(pb, p), sub(pc, p))) / twoA;
    lam[1] = dot(nrm, cross(sub(pc, p), sub(pa, p))) / twoA;
    lam[2] = 1.0f - lam[0] - lam[1];
    const float s = dot(nrm, sub(p, pc));
    const float beta = 4.0f * (lam[0] * lam[1] + lam[1] * lam[2] + lam[0] * lam[2]);
    const P3 corner[3] = {pa, pb, pc};
    const float band = 0.4f * gpu::minf(gpu::maxf(-s, 0.0f), 3.0f * a.penetration[q]);
    float e = 0.0f;
    for (int k = 0; k < 3; ++k) {
      if (lam[k] > 1.0f && band == 0.0f) {
        const P3 r = sub(p, corner[k]);
        const float rn = dot(nrm, r);
        e = gpu::maxf(e, len(P3{r.x - rn * nrm.x, r.y - rn * nrm.y, r.z - rn * nrm.z}));
      }
      if (lam[k] < 0.0f) e = gpu::maxf(e, -h[k] * lam[k] - band);
    }
    const float g = gpu::maxf(gpu::maxf(s - a.curvature[2 * o] * beta, -s - (a.curvature[2 * o + 1] * beta + 3.0f * a.penetration[q])),
                          0.0f);
    float d2 = e * e + g * g;
    const float thick = a.pointThickness[t] + a.polygonThickness[o];
    if (thick > 0.0f) {
      const float d = gpu::maxf(sqrtf(d2) - thick, 0.0f);
      d2 = d * d;
    }
    return d2;
  }

  // Whether the faces of polygons q and o share a corner node.
  KORVANE_HD bool shareCorner(std::int32_t q, std::int32_t o) const {
    const std::int32_t* u = a.faceNodeList + a.polygonFaceStart[q];
    const std::int32_t* v = a.faceNodeList + a.polygonFaceStart[o];
    const int nu = a.faceType[q] % 2 == 0 ? 3 : 4, nv = a.faceType[o] % 2 == 0 ? 3 : 4;
    for (int i = 0; i < nu; ++i)
      for (int j = 0; j < nv; ++j)
        if (u[i] == v[j]) return true;
    return false;
  }

  // What a point's walk last learnt of a face: whether it shares a corner
  // with the point's, and whether the two are folded for the point at the
  // contact thickness `thick` (-1: not yet asked). The polygons of a face (a
  // shell's two triangles on either side) mostly follow one another in a
  // cell's run.
  struct FaceMemo {
    std::int32_t start = -1, type = -1;
    bool share = false;
    std::int32_t folded = -1;
    float thick = 0.0f;
  };
  KORVANE_HD static bool sameFloat(float x, float y) {
    return x == y && (x != 0.0f || copysignf(1.0f, x) == copysignf(1.0f, y));
  }
  KORVANE_HD bool sharesCorner(std::int32_t q, std::int32_t o, FaceMemo& m) const {
    const std::int32_t start = a.polygonFaceStart[o], type = a.faceType[o];
    if (start != m.start || type != m.type) {
      m.start = start;
      m.type = type;
      m.share = shareCorner(q, o);
      m.folded = -1;
    }
    return m.share;
  }

  KORVANE_HD bool pairs(std::uint32_t t, std::int32_t q, std::int32_t o, P3 p, FaceMemo& memo) const {
    if (o == q) return false;
    if (a.exclusion[q] != 0 && a.exclusion[o] == a.exclusion[q]) return false;
    const gpu::Float4 b = a.box[o];
    if (len(sub(p, xyz(b))) >= 1.01f * b.w + a.radius) return false;
    if (a.element[2 * q] == a.element[2 * o] && a.element[2 * q + 1] == a.element[2 * o + 1]) return false;
    const bool shell = a.element[2 * q + 1] == 100 || a.element[2 * o + 1] == 100;
    // A point on a shell's free edge meets a surface at any angle; any other
    // meets only a polygon turned towards it (a shell's either way).
    if (a.pointEdge == nullptr || a.pointEdge[t] == 0) {
      float d = dot(xyz(a.normal[q]), xyz(a.normal[o]));
      if (shell) d = -fabsf(d);
      if (d > -0.05f) return false;
    }
    // A shell's surface stands half its thickness off its mid-surface: the
    // faces next to a face reach into it at every fold and never touch it,
    // but where two shells' faces are folded back onto each other (tried in
    // scan once the polygon is near).
    if (!(shell && a.faceNodeList != nullptr && sharesCorner(q, o, memo))) return true;
    return a.element[2 * q + 1] == 100 && a.element[2 * o + 1] == 100;
  }

  // Whether two shells' polygons next to each other (sharing a corner node)
  // are folded back onto each other for point p, or the pair is not such.
  KORVANE_HD bool foldedIfNext(std::uint32_t t, std::int32_t q, std::int32_t o, P3 p, FaceMemo& m) const {
    if (a.faceNodeList == nullptr || a.element[2 * q + 1] != 100 || a.element[2 * o + 1] != 100) return true;
    const float thick = a.pointThickness[t] + a.polygonThickness[o];
    const bool known = m.start == a.polygonFaceStart[o] && m.type == a.faceType[o];
    // Faces that share no corner: the thickness itself.
    if (known && !m.share) return thick >= 0.0f;
    if (known && m.folded >= 0 && sameFloat(m.thick, thick)) return m.folded == 1;
    const bool folded =
        foldedShellThickness(a.faceNodeList, a.polygonFaceStart, a.faceType, a.nodes, q, o, p, thick) >= 0.0f;
    if (known) {
      m.folded = folded ? 1 : 0;
      m.thick = thick;
    }
    return folded;
  }

  // Candidates among entries j to last of the cell table.
  KORVANE_HD void scan(std::uint32_t t, std::int32_t q, P3 p, std::int32_t j, std::int32_t last,
                       std::int32_t& count, FaceMemo& memo) const {
    // A gap within the single precision of the coordinates is a touch: faces
    // that meet (or points held in their partner) stay candidates when the
    // travel budget of a model at rest falls below what the coordinates
    // resolve.
    const float resolved = 16.0f * 1.1920929e-7f * (fabsf(p.x) + fabsf(p.y) + fabsf(p.z));
    const float within = gpu::maxf(a.diameterSquared, resolved * resolved);
    for (; j < last && count < a.slots; ++j) {
      const auto o = static_cast<std::int32_t>(a.cellPolygon[j]);
      if (!pairs(t, q, o, p, memo)) continue;
      // The fold first: most faces next to the point's are not folded onto
      // it, and the face's polygons ask it once.
      if (foldedIfNext(t, q, o, p, memo) && distanceSquared(t, q, o, p) <= within) {
        a.candidates[static_cast<std::uint64_t>(count) * a.points_count + t] = o;
        ++count;
      }
    }
  }

  KORVANE_HD void operator()(const gpu::Index& idx) const {
    const std::uint32_t t = idx.globalX();
    if (t >= a.points_count) return;
    const std::int32_t q = a.pointPolygon[t];
    std::int32_t count = a.counts[t];
    if ((a.activity[q] & 5) == 0 || count >= a.slots) return;
    const ContactParams& g = grid();
    const P3 p = xyz(a.points[t]);
    // A group whose polygons are all of the point's exclusion group holds
    // no partner of the point.
    if (a.reach != nullptr && a.common != nullptr && a.common[0] != 0 && a.exclusion[q] == a.common[0]) return;
    // A point farther than the largest reach from every hashed box's centre
    // on one axis meets none of them: it walks no cell. The margin on the
    // reach is far above the rounding of the distances the box test and this
    // test take (both a few parts in 1e7 of the distance); below 1e-15 the
    // squares the box test sums leave the normal numbers, and every point
    // walks.
    if (a.reach != nullptr && a.extent != nullptr) {
      const float limit = 1.001f * a.reach[0];
      if (limit > 1.0e-15f) {
        const float ox = gpu::maxf(a.extent[0] - p.x, p.x - a.extent[3]);
        const float oy = gpu::maxf(a.extent[1] - p.y, p.y - a.extent[4]);
        const float oz = gpu::maxf(a.extent[2] - p.z, p.z - a.extent[5]);
        if (ox > limit || oy > limit || oz > limit) return;
      }
    }
    FaceMemo memo;
    const auto nx = static_cast<std::int32_t>(g.nx), ny = static_cast<std::int32_t>(g.ny),
               nz = static_cast<std::int32_t>(g.nz);
    // A cell beyond the grid by more than the search reach finds nothing.
    const float tx = (p.x - g.originX) / g.cellX, ty = (p.y - g.originY) / g.cellY, tz = (p.z - g.originZ) / g.cellZ;
    const auto cx = hash_tables::clampedCell(floorf(tx), -2 - g.rx, nx + 1 + g.rx);
    const auto cy = hash_tables::clampedCell(floorf(ty), -2 - g.ry, ny + 1 + g.ry);
    const auto cz = hash_tables::clampedCell(floorf(tz), -2 - g.rz, nz + 1 + g.rz);
    if (a.reach == nullptr) {
      // Every cell around the point, one by one.
      for (std::int32_t z = cz - g.rz; z <= cz + g.rz && count < a.slots; ++z) {
        if (z < 0 || z >= nz) continue;
        for (std::int32_t y = cy - g.ry; y <= cy + g.ry && count < a.slots; ++y) {
          if (y < 0 || y >= ny) continue;
          for (std::int32_t x = cx - g.rx; x <= cx + g.rx && count < a.slots; ++x) {
            if (x < 0 || x >= nx) continue;
            const std::int32_t cell = (z * ny + y) * nx + x;
            scan(t, q, p, a.cellStart[cell], a.cellEnd[cell], count, memo);
          }
        }
      }
      a.counts[t] = count;
      return;
    }
    // A cell farther from the point than the largest reach holds no box that
    // the point meets (the limit is a little beyond the reach: the box test
    // rounds its distance). A walk of more than one cell each way reads
    // every cell.
    const bool near = g.rx <= 1 && g.ry <= 1 && g.rz <= 1;
    const float r = near ? 1.001f * a.reach[0] : INFINITY;
    const float limit = r * r;
    float gx[3], gy[3], gz[3];  // squared gaps to the cells before, at and after the point's
    for (int k = 0; k < 3; ++k) {
      const float ex = cellGap(tx, cx - 1 + k, g.cellX), ey = cellGap(ty, cy - 1 + k, g.cellY),
                  ez = cellGap(tz, cz - 1 + k, g.cellZ);
      gx[k] = ex * ex;
      gy[k] = ey * ey;
      gz[k] = ez * ez;
    }
    for (std::int32_t z = cz - g.rz; z <= cz + g.rz && count < a.slots; ++z) {
      if (z < 0 || z >= nz) continue;
      const float dz2 = near ? gz[z - cz + 1] : 0.0f;
      if (dz2 > limit) continue;
      for (std::int32_t y = cy - g.ry; y <= cy + g.ry && count < a.slots; ++y) {
        if (y < 0 || y >= ny) continue;
        const float dyz2 = near ? gy[y - cy + 1] + dz2 : 0.0f;
        if (dyz2 > limit) continue;
        std::int32_t xa = cx - g.rx > 0 ? cx - g.rx : 0, xb = cx + g.rx < nx - 1 ? cx + g.rx : nx - 1;
        if (near) {
          while (xa <= xb && gx[xa - cx + 1] + dyz2 > limit) ++xa;
          while (xb >= xa && gx[xb - cx + 1] + dyz2 > limit) --xb;
        }
        // The boxes of the cells of a row follow one another in the table
        // sorted by cell: cells xa to xb hold one run of it, in cell order.
        const std::int32_t row = (z * ny + y) * nx;
        std::int32_t j = 0, last = 0;
        for (std::int32_t x = xa; x <= xb; ++x)
          if (a.cellStart[row + x] < a.cellEnd[row + x]) {
            j = a.cellStart[row + x];
            break;
          }
        for (std::int32_t x = xb; x >= xa; --x)
          if (a.cellStart[row + x] < a.cellEnd[row + x]) {
            last = a.cellEnd[row + x];
            break;
          }
        scan(t, q, p, j, last, count, memo);
      }
    }
    a.counts[t] = count;
  }
};


// The last word of a result that stands for a shell's rounded edge.
constexpr float kRoundedEdgeMark = -1.0e38f;

struct FineEntry {
  std::int32_t polygon;
  float gap, u, v, edge;
};

template <int N>
struct kernel_fine_search {
  // Up to N candidate faces a point: worth the workers from 1024 points.
  static constexpr unsigned long long hostThreadWeight = 16;
  FineSearchArgs a;

  // Face position and tangents at (u, v) on the given coordinates. Linear
  // triangles and quadrilaterals take their own shape functions and node
  // count, known here; the sums are the same.
  KORVANE_HD void facePoint(std::int32_t o, const gpu::Float4* c, float u, float v, P3& x, P3& tu, P3& tv) const {
    const std::int32_t type = a.faceType[o];
    if (!a.shapeOfAnyType && type == 0) facePointOf<0>(o, c, u, v, x, tu, tv);
    else if (!a.shapeOfAnyType && type == 1) facePointOf<1>(o, c, u, v, x, tu, tv);
    else facePointOf<-1>(o, c, u, v, x, tu, tv);
  }

  // T: the face type, or -1 for the polygon's own.
  template <int T>
  KORVANE_HD void facePointOf(std::int32_t o, const gpu::Float4* c, float u, float v, P3& x, P3& tu, P3& tv) const {
    float n[16], du[16], dv[16];
    const int count = faceShape(T >= 0 ? T : a.faceType[o], u, v, n, du, dv);
    const std::int32_t* nodes = a.faceNodeList + a.polygonFaceStart[o];
    x = tu = tv = P3{0.0f, 0.0f, 0.0f};
    for (int k = 0; k < count; ++k) {
      const P3 p = xyz(c[nodes[k]]);
      x = {x.x + n[k] * p.x, x.y + n[k] * p.y, x.z + n[k] * p.z};
      tu = {tu.x + du[k] * p.x, tu.y + du[k] * p.y, tu.z + du[k] * p.z};
      tv = {tv.x + dv[k] * p.x, tv.y + dv[k] * p.y, tv.z + dv[k] * p.z};
    }
  }

  // Evaluates point t against polygon o; false when the candidate is
  // rejected.
  KORVANE_HD bool evaluate(std::uint32_t t, std::int32_t q, std::int32_t o, const ContactParams& g,
                           FineEntry& out) const {
    const std::int32_t* l = a.list + 4 * o;
    const P3 corner[3] = {xyz(a.nodes[l[0]]), xyz(a.nodes[l[1]]), xyz(a.nodes[l[2]])};
    const P3 p = xyz(a.points[t]);
    const P3 nrm = xyz(a.normal[o]);
    const float twoA = 2.0f * a.normal[o].w;
    if (!(twoA > 0.0f)) return false;
    float h[3];
    P3 m[3];  // in-plane unit normals of the edges, towards the opposite corner
    for (int k = 0; k < 3; ++k) {
      const P3 e = sub(corner[(k + 2) % 3], corner[(k + 1) % 3]);
      h[k] = twoA / len(e);
      const P3 c = cross(nrm, e);
      const float lc = len(c);
      m[k] = {c.x / lc, c.y / lc, c.z / lc};
    }
    float lam[3];
    lam[0] = dot(nrm, cross(sub(corner[1], p), sub(corner[2], p))) / twoA;
    lam[1] = dot(nrm, cross(sub(corner[2], p), sub(corner[0], p))) / twoA;
    lam[2] = 1.0f - lam[0] - lam[1];
    // Each side of a shell is a polygon set of its own, facing out of it.
    const float s = -dot(nrm, sub(p, corner[2]));
    float thick = a.pointThickness[t] + a.polygonThickness[o];
    // Two shells' faces folded onto each other: the thickness tapers to the
    // nodes they share.
    if (a.element[2 * q + 1] == 100 && a.element[2 * o + 1] == 100) {
      thick = foldedShellThickness(a.faceNodeList, a.polygonFaceStart, a.faceType, a.nodes, q, o, p, thick);
      if (!(thick >= 0.0f)) return false;
    }
    float G = thick + s;
    float tau[3];
    for (int k = 0; k < 3; ++k) {
      tau[k] = (G > 0.0f && g.time > 0.0f) ? 0.1f + gpu::minf(1.0f, G / h[k]) : 0.1f;
      if (lam[k] < -tau[k]) return false;
    }
    // Narrow band of a penetrating point.
    const bool penetrating = G > 0.0f;
    float band[3] = {0.0f, 0.0f, 0.0f};
    if (penetrating)
      for (int k = 0; k < 3; ++k) {
        band[k] = (l[3] >> k) & 1 ? 0.0f : gpu::minf(0.2f * tau[k], 0.4f * G / h[k]);
        if (lam[k] < -band[k]) {
          // Past an edge of a shell: its contact surface rounds the edge, so
          // a point within the contact's thickness of the edge, on the
          // face's outer side, touches the edge point nearest it. The pass
          // keeps it only at a convex edge; its last word marks it
          // (kRoundedEdgeMark) for the pass.
          if (!(a.polygonThickness[o] > 0.0f)) return false;
          const P3 ea = corner[(k + 1) % 3], eb = corner[(k + 2) % 3];
          const P3 ab = sub(eb, ea);
          const float ll = dot(ab, ab);
          if (!(ll > 0.0f)) return false;
          const float te = gpu::minf(1.0f, gpu::maxf(0.0f, dot(ab, sub(p, ea)) / ll));
          const P3 rad = sub(p, P3{ea.x + te * ab.x, ea.y + te * ab.y, ea.z + te * ab.z});
          const float dist = len(rad);
          if (!(dist < thick) || dot(rad, nrm) < 0.0f) return false;
          float le[3];
          le[k] = 0.0f;
          le[(k + 1) % 3] = 1.0f - te;
          le[(k + 2) % 3] = te;
          const float* pe = a.parloc + 6 * o;
          out = FineEntry{o + 1, thick - dist, le[0] * pe[0] + le[1] * pe[2] + le[2] * pe[4],
                          le[0] * pe[1] + le[1] * pe[3] + le[2] * pe[5], kRoundedEdgeMark};
          return true;
        }
      }
    const float* pl = a.parloc + 6 * o;
    const bool quad = a.faceType[o] == 1 || a.faceType[o] == 3 || a.faceType[o] == 5;
    float u = 0.0f, v = 0.0f;
    P3 x{}, nf{};
    for (int pass = 0; pass < 5; ++pass) {
      u = lam[0] * pl[0] + lam[1] * pl[2] + lam[2] * pl[4];
      v = lam[0] * pl[1] + lam[1] * pl[3] + lam[2] * pl[5];
      P3 tu, tv;
      facePoint(o, a.nodes, u, v, x, tu, tv);
      nf = cross(tu, tv);
      const float ln = len(nf);
      if (ln > 0.0f) nf = {nf.x / ln, nf.y / ln, nf.z / ln};
      else nf = nrm;
      if (dot(nf, nrm) < 0.0f) nf = {-nf.x, -nf.y, -nf.z};
      P3 r = sub(x, p);
      const float rn = dot(r, nf);
      r = {r.x - rn * nf.x, r.y - rn * nf.y, r.z - rn * nf.z};
      lam[0] -= 0.5f * dot(m[0], r) / h[0];
      lam[1] -= 0.5f * dot(m[1], r) / h[1];
      lam[2] = 1.0f - lam[0] - lam[1];
    }
    const float outside = quad ? gpu::maxf(0.0f, gpu::maxf(fabsf(u) - 1.0f, fabsf(v) - 1.0f))
                               : gpu::maxf(gpu::maxf(gpu::maxf(0.0f, u - 1.0f), gpu::maxf(v - 1.0f, -u)),
                                       gpu::maxf(gpu::maxf(-v, -u - v), u + v - 1.0f));
    // The projection on the face itself may lie beyond the face's outline:
    // a penetrating point stays while it keeps within its narrow band (a
    // point held deep under a dented surface's node projects beyond every
    // face around the node, the further the deeper it is).
    bool beyond = outside > 0.15f;
    if (beyond && penetrating) beyond = lam[0] < -band[0] || lam[1] < -band[1] || lam[2] < -band[2];
    if (beyond) return false;
    G = thick + dot(nf, sub(x, p));
    P3 xPrev, tu, tv;
    facePoint(o, a.previousNodes, u, v, xPrev, tu, tv);
    const P3 moved = sub(p, xyz(a.previousPoints[t]));
    const P3 d = sub(moved, sub(x, xPrev));
    const float dn = dot(nf, d);
    const float dt = sqrtf(gpu::maxf(0.0f, dot(d, d) - dn * dn));
    const float allowance = dn * (dn < 0.0f ? -1.5f : -0.7f) + 0.7f * dt;
    const float hmin = gpu::minf(h[0], gpu::minf(h[1], h[2]));
    const bool inside = G > 0.0f && G < gpu::maxf(0.0f, 1.1f * a.penetration[q] + a.tolerance + allowance) + a.height[q];
    if (!inside && !(fabsf(G) < 0.001f * hmin + a.tolerance)) return false;
    int fastest = 0;
    float rate = -3.4e38f;
    for (int k = 0; k < 3; ++k) {
      const float r = dot(m[k], d) / h[k];
      if (r > rate) {
        rate = r;
        fastest = k;
      }
    }
    out = FineEntry{o + 1, G, u, v, h[fastest] * lam[fastest]};
    return true;
  }

  KORVANE_HD void operator()(const gpu::Index& idx) const {
    const std::uint32_t t = idx.globalX();
    const std::uint32_t n = a.points_count;
    if (t >= n) return;
    const std::int32_t count = a.counts[t] < N ? a.counts[t] : N;
    const ContactParams g = grid();
    const std::int32_t q = a.pointPolygon[t];
    FineEntry list[N];
    int found = 0;
    for (std::int32_t k = 0; k < count; ++k) {
      const std::int32_t o = a.candidates[static_cast<std::uint64_t>(k) * n + t];
      if (evaluate(t, q, o, g, list[found])) ++found;
    }
    // Penetrating entries by increasing gap (stable), then the nearest other.
    for (int i = 1; i < found; ++i) {
      const FineEntry e = list[i];
      const float key = e.gap > 0.0f ? fabsf(e.gap) : 3.4e38f;
      int j = i;
      while (j > 0 && (list[j - 1].gap > 0.0f ? fabsf(list[j - 1].gap) : 3.4e38f) > key) {
        list[j] = list[j - 1];
        --j;
      }
      list[j] = e;
    }
    // The polygon the point was last in contact with stays among the three
    // penetrating slots, in the last one, when three shallower ones would
    // crowd it out (a point deep under a block's face, near its edge, lies
    // behind the side faces too, and less deep): the pass tries it first.
    const std::int32_t last = a.lastMaster != nullptr ? a.lastMaster[t] : 0;
    if (last > 0)
      for (int i = 3; i < found && list[i].gap > 0.0f; ++i)
        if (list[i].polygon == last) {
          list[2] = list[i];
          break;
        }
    int written = 0;
    for (int i = 0; i < found && written < 3 && list[i].gap > 0.0f; ++i) write(t, written++, list[i]);
    int best = -1;
    for (int i = 0; i < found; ++i)
      if (list[i].gap <= 0.0f && (best < 0 || fabsf(list[i].gap) < fabsf(list[best].gap))) best = i;
    if (best >= 0) write(t, written++, list[best]);
    for (int k = written; k < kResultSlots; ++k) {
      a.resultPolygon[static_cast<std::uint64_t>(k) * n + t] = 0;
      a.resultGauss[static_cast<std::uint64_t>(k) * n + t] = gpu::Float4{0.0f, 0.0f, 0.0f, 0.0f};
    }
    a.resultCount[t] = written;
  }

  KORVANE_HD void write(std::uint32_t t, int slot, const FineEntry& e) const {
    const std::uint64_t at = static_cast<std::uint64_t>(slot) * a.points_count + t;
    a.resultPolygon[at] = e.polygon;
    a.resultGauss[at] = gpu::Float4{e.u, e.v, e.gap, e.edge};
  }
};

template <int N>
void fineSearch(const FineSearchArgs& a, gpu::rt::Stream stream) {
  run(kernel_fine_search<N>{a}, a.points_count, 256, stream, "kernel_fine_search", __FILE__, __LINE__);
}

}  // namespace

void kernelContactSetGrid(const ContactParams* params, gpu::rt::Stream stream) {
  __gpuErrorCheck(gpu::copyToSymbol(cparams, params, 1, stream), __FILE__, __LINE__);
}

void kernelContactCalculateHash(std::uint32_t* key, std::uint32_t* index, const gpu::Float4* boxes,
                                const std::int32_t* activity, const ContactParams* params, std::uint32_t n,
                                gpu::rt::Stream stream) {
  __gpuErrorCheck(gpu::copyToSymbol(cparams, params, 1, stream), __FILE__, __LINE__);
  run(kernel_calculate_hash{key, index, boxes, activity, n}, n, 256, stream, "kernel_calculate_hash", __FILE__,
      __LINE__);
}

void kernelContactReorderDataAndFindCellStart(std::int32_t* start, std::int32_t* end, const std::uint32_t* sortedKeys,
                                              const std::uint32_t* sortedIndex, gpu::Float4* boxOut,
                                              std::int32_t* activityOut, const gpu::Float4* boxIn,
                                              const std::int32_t* activityIn, std::uint32_t n, std::uint32_t cells) {
  __gpuErrorCheck(gpu::rt::memset(start, 0, sizeof(std::int32_t) * cells), __FILE__, __LINE__);
  __gpuErrorCheck(gpu::rt::memset(end, 0, sizeof(std::int32_t) * cells), __FILE__, __LINE__);
  run(hash_tables::CellStartKernel{sortedKeys, start, end, n, sortedIndex, boxOut, activityOut, boxIn, activityIn}, n,
      hash_tables::kTableBlock, nullptr, "kernel_reorder_data", __FILE__, __LINE__);
  __gpuErrorCheck(gpu::rt::deviceSynchronize(), __FILE__, __LINE__);
}

void kernelContactFindCellStart(std::int32_t* start, std::int32_t* end, const std::uint32_t* sortedKeys,
                                std::uint32_t n, std::uint32_t cells, gpu::rt::Stream stream) {
  __gpuErrorCheck(gpu::rt::memsetAsync(start, 0, sizeof(std::int32_t) * cells, stream), __FILE__, __LINE__);
  __gpuErrorCheck(gpu::rt::memsetAsync(end, 0, sizeof(std::int32_t) * cells, stream), __FILE__, __LINE__);
  run(hash_tables::CellStartKernel{sortedKeys, start, end, n}, n, hash_tables::kTableBlock, stream,
      "kernel_find_cell_start", __FILE__, __LINE__);
}

void kernelContactGroupReach(const gpu::Float4* boxes, const std::int32_t* activity, std::uint32_t n, float radius,
                             float* reach, gpu::rt::Stream stream, float* extent, const std::int32_t* exclusion,
                             const std::uint32_t* polygon, std::int32_t* common) {
  gpu::launch(kernel_group_reach{boxes, activity, n, radius, reach, extent, exclusion, polygon, common}, gpu::Dim{1, 1},
              gpu::Dim{kernel_group_reach::kReachThreads, 1}, stream);
  __checkMsg("kernel_group_reach", __FILE__, __LINE__);
}

void kernelContactCollision(const CollisionArgs& args, gpu::rt::Stream stream) {
  const kernel_collision k{args};
#if defined(__CUDACC__)
  cudaFuncSetCacheConfig(gpu::detail::deviceKernel<kernel_collision>, cudaFuncCachePreferL1);
#endif
  run(k, args.points_count, 256, stream, "kernel_collision", __FILE__, __LINE__);
}

}  // namespace contact

namespace contact {

void kernelContactFineSearch(const FineSearchArgs& a, std::int32_t largestCount, gpu::rt::Stream stream) {
  if (!fineSearchRuns(largestCount)) return;
  switch ((largestCount + 4) / 5) {
    case 1: fineSearch<5>(a, stream); break;
    case 2: fineSearch<10>(a, stream); break;
    case 3: fineSearch<15>(a, stream); break;
    case 4: fineSearch<20>(a, stream); break;
    case 5: fineSearch<25>(a, stream); break;
    case 6: fineSearch<30>(a, stream); break;
    case 7: fineSearch<35>(a, stream); break;
    case 8: fineSearch<40>(a, stream); break;
    default: fineSearch<45>(a, stream); break;
  }
}

}  // namespace contact
