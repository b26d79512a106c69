/*
 * Bends the generated mid-side nodes of higher-order solid elements off their straight chords, so
 * that edges follow the curved surface suggested by the face normals around their ends. The state
 * is one Settings object, filled first by settings() with per-node limits and switches and then
 * handed from step to step. place_edge_nodes() computes a normal at both ends of an edge, turns
 * them into an arc angle, and records each shift in disp and moved. relax_interior() reads disp
 * and passes the shifts on to opposite interior edge nodes. place_face_nodes() comes last, since
 * it rebuilds face nodes from the final edge nodes and skips faces without a moved one.
 */
#include "solver/topology/smooth_mesh.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "solver/geometry/set_definitions.h"
#include "solver/materials/init_state_marks.h"
#include "solver/meshing/split_elements.h"
#include "solver/prep/preprocess.h"
#include "solver/report/echo_fields.h"
#include "solver/report/error.h"
#include "solver/report/info.h"
#include "solver/store/database.h"
#include "solver/store/database_faces.h"
#include "solver/store/database_functions.h"
#include "solver/store/globals.h"
#include "solver/topology/init_face_lists.h"
#include "solver/util/coordinate_system.h"

namespace smooth_mesh {

namespace {

constexpr int32_t kCommand = 31, kPart = 10, kTrimHole = 166;
// Nodes per element, indexed by element family 1 to 9, entry 0 being a filler. The largest count,
// 64, sets the size of the node buffers used below.
constexpr int kNodesOf[10] = {0, 4, 8, 10, 27, 20, 64, 6, 18, 40};

struct V {
  double x = 0.0, y = 0.0, z = 0.0;
};
V operator+(V a, V b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
V operator-(V a, V b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
V operator*(double s, V a) { return {s * a.x, s * a.y, s * a.z}; }
double dot(V a, V b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
V cross(V a, V b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
double norm(V a) { return std::sqrt(dot(a, a)); }
// A zero vector comes back as zero instead of NaN. Later code relies on this: an empty group or a
// collapsed face has dot product 0 with everything and can be tested with zero().
V unit(V a) {
  const double l = norm(a);
  return l > 0.0 ? (1.0 / l) * a : V{};
}
bool zero(V a) { return a.x == 0.0 && a.y == 0.0 && a.z == 0.0; }

bool splitting() { return iglobal(w::split_group_count) > 0; }

// Segments count from 1, so node 5 occupies words 13 to 15. The index is widened to 64 bits before
// the multiplication, because three times a node number can exceed 32 bits.
V coord(int32_t n) {
  const auto x = db_segment(ip_node_coord);
  return {x(3 * int64_t{n} - 2), x(3 * int64_t{n} - 1), x(3 * int64_t{n})};
}
void set_coord(int32_t n, V v) {
  auto x = db_segment(ip_node_coord);
  x(3 * int64_t{n} - 2) = v.x, x(3 * int64_t{n} - 1) = v.y, x(3 * int64_t{n}) = v.z;
}
V ini(int32_t n) {
  const auto x = db_segment(ip_node_ini_coord);
  return {x(3 * int64_t{n} - 2), x(3 * int64_t{n} - 1), x(3 * int64_t{n})};
}
void set_ini(int32_t n, V v) {
  auto x = db_segment(ip_node_ini_coord);
  x(3 * int64_t{n} - 2) = v.x, x(3 * int64_t{n} - 1) = v.y, x(3 * int64_t{n}) = v.z;
}
V node_normal(int32_t n) {
  const auto x = db_segment(ip_node_norm);
  return {x(3 * int64_t{n} - 2), x(3 * int64_t{n} - 1), x(3 * int64_t{n})};
}
// Unlike the segments, these vectors count from 0: node 5 starts at entry 12.
V get3(const std::vector<double>& a, int32_t n) {
  const size_t b = 3 * static_cast<size_t>(n - 1);
  return {a[b], a[b + 1], a[b + 2]};
}
void put3(std::vector<double>& a, int32_t n, V v) {
  const size_t b = 3 * static_cast<size_t>(n - 1);
  a[b] = v.x, a[b + 1] = v.y, a[b + 2] = v.z;
}

// Maps a node copy made by splitting to the node it stands for. Zero and negative ids pass through
// unchanged, so an empty slot stays recognisable after the mapping.
int32_t mother(int32_t n) {
  if (n <= 0 || !splitting()) return n;
  const auto m = db_segment(ip_split_n2m);
  return n <= m.count && m(n) > 0 ? m(n) : n;
}
// Each face has six words, with k from 1 to 6: four corners (the fourth 0 for a triangle), then
// the lowest and the highest order among its elements.
int32_t fword(int32_t f, int k) { return db_segment(ip_face_1)(6 * int64_t{f - 1} + k); }

// Corners of face f (mapped to their mothers), c4 = c3 for a triangle.
int corners(int32_t f, int32_t* c) {
  for (int k = 0; k < 4; ++k) c[k] = mother(fword(f, k + 1));
  const bool tri = fword(f, 4) == 0;
  // Repeating the third corner lets face_normal() use one formula for both shapes, so callers must
  // pass all four entries even for a triangle.
  if (tri) c[3] = c[2];
  return tri ? 3 : 4;
}
// Cross product of the two diagonals, which also gives a mean normal for a warped quadrilateral. A
// face without area yields the zero vector.
V face_normal(const int32_t* c) { return unit(cross(coord(c[2]) - coord(c[0]), coord(c[3]) - coord(c[1]))); }

int32_t owners(int32_t f) {
  const auto f2 = db_segment(ip_face_2);
  return f2(f + 1) - f2(f);
}
// Any value of which other than 0 selects the last owner, so on a face with a single owner both
// choices give the same element.
void owner(int32_t f, int which, int32_t& e, int32_t& fam) {
  const auto f2 = db_segment(ip_face_2);
  const auto f3 = db_segment(ip_face_3);
  const int64_t p = which == 0 ? f2(f) : f2(f + 1) - 1;
  e = f3(2 * p - 1);
  fam = f3(2 * p);
}

// ------------------------------------------------------------ smoothing normal

constexpr int kFaceList = 1000;

// Scratch list of about 36 kB, emptied by resetting count alone; entries at or beyond count are
// stale.
struct FaceList {
  int count = 0;
  V n[kFaceList];
  double w[kFaceList];
  int32_t id[kFaceList];
  void add(int32_t f, V normal, double weight) {
    // A node with more listed faces than the list holds keeps the first ones:
    // a thousand faces at a node already describe its surface.
    if (count >= kFaceList) return;
    id[count] = f, n[count] = normal, w[count] = weight;
    ++count;
  }
};

// Faces around an ordinary node a for the edge (a, b) of part p.
void face_list_no_split(const Settings& s, int32_t a, int32_t b, int32_t p, FaceList& list, V& edge_sum) {
  list.count = 0;
  edge_sum = {};
  const auto c1 = db_segment(ip_node_ccon1);
  const auto c2 = db_segment(ip_node_ccon2);
  for (int32_t q = c1(a); q < c1(a + 1); ++q) {
    const int32_t el = c2(2 * int64_t{q} - 1), fam = c2(2 * int64_t{q});
    int32_t faces[6] = {}, nf = 0;
    element_face_list(el, fam, faces, nf);
    for (int j = 0; j < nf; ++j) {
      const int32_t f = faces[j];
      // Faces lying wholly on a tied refinement interface are left out, as they would add normals
      // that do not belong to the outer surface.
      if (f < 1 || s.rm_face[static_cast<size_t>(f - 1)] == 1) continue;
      int32_t c[4];
      const int nc = corners(f, c);
      bool has_a = false, has_b = false;
      for (int k = 0; k < nc; ++k) has_a |= c[k] == a, has_b |= c[k] == b;
      if (!has_a) continue;
      V n = face_normal(c);
      // A shared face counts only when a has the interior option, both owners are of one family
      // and exactly one of them is in part p. For p = 3, owners in parts 3 and 5 keep the normal,
      // 5 and 3 reverse it, and 3 and 3 drop the face.
      if (owners(f) > 1) {
        if (s.interior[static_cast<size_t>(a - 1)] != 1) continue;
        int32_t e1, f1, e2, f2;
        owner(f, 0, e1, f1);
        owner(f, 1, e2, f2);
        if (f1 != f2) continue;
        const int32_t p1 = element_pid(e1, f1), p2 = element_pid(e2, f2);
        if ((p1 == p) == (p2 == p)) continue;
        if (p2 == p) n = -1.0 * n;
      }
      double w = 1.0;
      // A triangle weighs by its angle at a, so that cutting one flat region into several
      // triangles does not change its share in the sum. A right angle weighs about 1.57, while a
      // quadrilateral counts 1. The clamp keeps rounding from pushing the cosine outside the range
      // of acos.
      if (nc == 3) {
        int k = 0;
        while (c[k] != a) ++k;
        const V u = unit(coord(c[(k + 1) % 3]) - coord(a)), v = unit(coord(c[(k + 2) % 3]) - coord(a));
        w = std::acos(std::clamp(dot(u, v), -1.0, 1.0));
      }
      list.add(f, n, w);
      if (has_b) edge_sum = edge_sum + n;
    }
  }
}

// Faces of split group g (the faces around a node that node splitting has
// grouped with its copies).
void face_list_split(const Settings& s, int32_t b, int32_t g, FaceList& list, V& edge_sum, bool& linear_owner) {
  list.count = 0;
  edge_sum = {};
  linear_owner = false;
  const auto ptr = db_segment(ip_split_ptr);
  const auto sl = db_segment(ip_split_list);
  // Each group member has 12 words, of which words 7 to 9 hold faces. Faces with a split neighbour
  // are skipped below because they still have a partner on the other side.
  for (int32_t m = ptr(g); m < ptr(g + 1); ++m)
    for (int w = 7; w <= 9; ++w) {
      const int32_t f = sl(12 * int64_t{m - 1} + w);
      if (f < 1 || s.rm_face[static_cast<size_t>(f - 1)] == 1 || split_face_neighbor(f) != 0) continue;
      int32_t c[4];
      const int nc = corners(f, c);
      const V n = face_normal(c);
      list.add(f, n, 1.0);
      bool has_b = false;
      for (int k = 0; k < nc; ++k) has_b |= c[k] == b;
      if (!has_b) continue;
      edge_sum = edge_sum + n;
      int32_t e, fam;
      owner(f, 0, e, fam);
      // Families 1 and 2 are the 4-node and 8-node elements, whose edges have no mid-side node to
      // follow a curve. One such owner on the edge makes smoothing_normal() give up on it.
      if (fam == 1 || fam == 2) linear_owner = true;
    }
}

// Result for one edge end. phi is the arc angle in radians that this end suggests, with 100
// meaning no usable angle. excluded tells that some face group there looks along the edge rather
// than across it.
struct NormalResult {
  V normal, edge_sum;
  double phi = 0.0;
  bool excluded = false;
};

// Smoothing normal at end a of the edge (a, b): the faces around a sorted into
// up to three groups of nearly parallel normals, the edge's group chosen and
// corrected against the others.
void smoothing_normal(const Settings& s, int32_t a, int32_t b, int32_t p, double alpha, int32_t split_group,
                      V reference, int& mode, NormalResult& out, FaceList& list) {
  // Sum of the coordinate system axes at both ends. When it is not zero, the group normals lose
  // their component along it further down and become radial.
  V A{};
  if (s.has_csys[static_cast<size_t>(a - 1)] == 1) A = A + get3(s.axis, a);
  if (s.has_csys[static_cast<size_t>(b - 1)] == 1) A = A + get3(s.axis, b);
  A = unit(A);
  // Points from b towards a, hence outwards past the end being treated. The sign matters for the
  // exclusion test and for the sign of phi in place_edge_nodes().
  const V t = unit(coord(a) - coord(b));
  out.excluded = false;
  if (split_group != 0) {
    bool linear = false;
    face_list_split(s, b, split_group, list, out.edge_sum, linear);
    if (linear) {
      // 100 exceeds any ordinary limit in radians, so place_edge_nodes() then leaves the edge as
      // it is.
      out.phi = 100.0;
      return;
    }
  } else {
    face_list_no_split(s, a, b, p, list, out.edge_sum);
  }
  const int n = list.count;
  // Grouping.
  const double c = std::cos(alpha);
  // Two normals belong together when they differ by less than alpha or are nearly parallel in
  // either sense. The absolute value also accepts opposite normals, about 2.6 degrees being the
  // tolerance of 0.999.
  auto close = [&](int i, int j) {
    const double d = dot(list.n[i], list.n[j]);
    return d > c || std::fabs(d) > 0.999;
  };
  int label[kFaceList];
  for (int i = 0; i < n; ++i) label[i] = 0;
  // Groups grow by chaining: with alpha = 25 degrees, normals at 0, 20 and 40 degrees form one
  // group although the outer two are 40 degrees apart. Only two groups are grown like this;
  // whatever remains goes into group 3 untested.
  for (int g = 1; g <= 2; ++g) {
    int first = -1;
    for (int i = 0; i < n && first < 0; ++i)
      if (label[i] == 0) first = i;
    if (first < 0) break;
    label[first] = g;
    for (bool changed = true; changed;) {
      changed = false;
      for (int i = 0; i < n; ++i) {
        if (label[i] != g) continue;
        for (int j = 0; j < n; ++j)
          if (label[j] == 0 && close(i, j)) label[j] = g, changed = true;
      }
    }
  }
  for (int i = 0; i < n; ++i)
    if (label[i] == 0) label[i] = 3;
  int count[4] = {0, 0, 0, 0};
  // Smallest dot product inside each group, a measure of its curvature. Empty and single-face
  // groups keep 1, which means flat.
  double m[4] = {1.0, 1.0, 1.0, 1.0};
  for (int i = 0; i < n; ++i) {
    ++count[label[i]];
    for (int j = i + 1; j < n; ++j)
      if (label[j] == label[i]) m[label[i]] = std::min(m[label[i]], dot(list.n[i], list.n[j]));
  }
  // Mode 1 reports that every group at this end is flat, so the end says nothing about curvature.
  // The caller may then repeat it in mode 2 with the other end's normal as reference; mode 2
  // itself is not changed here.
  if (std::min({m[1], m[2], m[3]}) > 0.999 && mode == 0) mode = 1;
  V S[4] = {};
  // Each normal is added with the sign that agrees with the running sum, so opposite normals in
  // one group reinforce rather than cancel.
  for (int i = 0; i < n; ++i) {
    V& sg = S[label[i]];
    sg = dot(sg, list.n[i]) >= 0.0 ? sg + list.w[i] * list.n[i] : sg - list.w[i] * list.n[i];
  }
  for (int g = 1; g <= 3; ++g) {
    if (!zero(A)) S[g] = S[g] - dot(S[g], A) * A;
    S[g] = unit(S[g]);
  }
  // Groups facing along the edge beyond node a (a rim or an end face).
  const double smax = std::max(1.01 * std::sin(alpha), 0.8);
  bool excl[4] = {false, false, false, false};
  double mp[4] = {0, 0, 0, 0};
  for (int g = 1; g <= 3; ++g) {
    excl[g] = dot(S[g], t) > smax;
    // The score 2 lies above every real dot product, so excluded groups and groups containing
    // opposed normals are chosen last.
    mp[g] = excl[g] || m[g] < 0.0 ? 2.0 : m[g];
  }
  int G = 1;
  double mmin = 0.0;
  // Mode 2 takes the group nearest to the other end's normal, which keeps a flat end on the same
  // surface as the curved one.
  if (mode == 2) {
    double best = dot(S[1], reference);
    for (int g = 2; g <= 3; ++g)
      if (dot(S[g], reference) > best) best = dot(S[g], reference), G = g;
    mmin = 0.9;
  } else {
    // Otherwise the most curved group wins, and a tie keeps the lower group number.
    for (int g = 2; g <= 3; ++g)
      if (mp[g] < mp[G]) G = g;
    mmin = mp[G];
    if (excl[3] && !excl[1] && !excl[2] && m[1] < 0.0 && m[2] < 0.0) G = 1, mmin = 2.0;
  }
  V N = S[G];
  // An empty group has a zero normal and therefore looks perpendicular to N in the tests below.
  // These flags tell it apart from a group that really is perpendicular.
  const bool ne[4] = {false, count[1] > 0, count[2] > 0, count[3] > 0};
  const double d1 = std::fabs(dot(N, S[1])), d2 = std::fabs(dot(N, S[2])), d3 = std::fabs(dot(N, S[3]));
  // Removes from N its component along group k, so that N lies in the tangent plane of that
  // group's surface.
  auto P = [&](int k) { return N - dot(N, S[k]) * S[k]; };
  // The direction tangent to both surfaces i and j, turned to the side of group k.
  auto crossed = [&](int i, int j, int k) {
    V v = cross(S[i], S[j]);
    return dot(v, S[k]) < 0.0 ? -1.0 * v : v;
  };
  // Below 0.2 means more than about 78 degrees from N. Such a group is a separate surface meeting
  // at a, and N is made exactly perpendicular to it, so that a node shifted along N stays on it.
  // At a box corner with N = S[1], both others are perpendicular and the cross product returns
  // S[1].
  const bool l1 = d1 < 0.2, l2 = d2 < 0.2, l3 = d3 < 0.2;
  if (l1 && l2) {
    if (ne[1] && ne[2]) N = crossed(1, 2, 3);
    else if (l3) {
      if (ne[2] && ne[3]) N = crossed(2, 3, 1);
      else if (ne[1] && ne[3]) N = crossed(3, 1, 2);
      else if (ne[1]) N = P(1);
      else if (ne[2]) N = P(2);
      else if (ne[3]) N = P(3);
    } else {
      if (ne[1]) N = P(1);
      else if (ne[2]) N = P(2);
    }
  } else if (l1 && !l2 && !l3) {
    if (ne[1]) N = P(1);
  } else if (l1 && !l2 && l3) {
    if (!ne[1]) {
      if (ne[3]) N = P(3);
    } else if (ne[3]) N = crossed(3, 1, 2);
    else N = P(1);
  } else if (!l1 && l2 && !l3) {
    if (ne[2]) N = P(2);
  } else if (!l1 && l2 && l3) {
    if (!ne[3]) {
      if (ne[2]) N = P(2);
    } else if (!ne[2]) N = P(3);
    else N = crossed(2, 3, 1);
  } else if (!l1 && !l2 && l3) {
    if (ne[3]) N = P(3);
  }
  N = unit(N);
  // With few faces in the chosen group its mean is easily tilted, so the part leaning towards an
  // excluded rim is removed once more.
  if (count[G] <= 3) {
    for (int g = 1; g <= 3; ++g)
      if (excl[g]) N = N - dot(N, S[g]) * S[g];
    N = unit(N);
  }
  out.normal = N;
  out.excluded = excl[1] || excl[2] || excl[3];
  // On a circular arc the end normal leans from the chord's perpendicular by half the arc angle,
  // hence the factor 2. For a 30 degree arc, the dot product with t is sin 15 = 0.259 and phi
  // becomes 0.524.
  out.phi = mmin >= -0.9 ? 2.0 * std::asin(std::min(std::fabs(dot(N, t)), 1.0)) : 100.0;
  out.edge_sum = unit(out.edge_sum);
}

int32_t split_group_of(int32_t n) {
  if (!splitting()) return 0;
  const auto g = db_segment(ip_split_n2g);
  // The map holds two words per node, the second being the group. Nodes past its end or with a
  // non-positive entry have no group, which selects the ordinary face list.
  const int32_t v = 2 * int64_t{n} <= g.count ? g(2 * int64_t{n}) : 0;
  return v > 0 ? v : 0;
}

}  // namespace

// ------------------------------------------------------------ settings

Settings settings(int32_t n0) {
  Settings s;
  const int32_t nn = iglobal(w::node_count), nf = iglobal(w::face_count);
  s.node_count = nn;
  const size_t N = static_cast<size_t>(std::max(nn, 1));
  s.interior.assign(N, 0);
  s.alpha.assign(N, 0.0);
  // Starts high because the part values are merged by minimum further down.
  std::vector<double> part_alpha(N, 100.0);
  s.max_edge_length.assign(N, 1e20);
  // Starts at 1 and is merged by minimum, so a single covering command with 0 switches it off for
  // a node.
  s.keep_end_angles.assign(N, 1);
  s.has_csys.assign(N, 0);
  s.origin.assign(3 * N, 0.0);
  s.axis.assign(3 * N, 0.0);
  s.rm_node.assign(N, 0);
  s.rm_face.assign(static_cast<size_t>(std::max(nf, 1)), 0);
  s.placed.assign(N, 0);
  s.moved.assign(N, 0);
  s.disp.assign(3 * N, 0.0);
  // Nodes tied where refined elements meet coarser ones, and the faces all
  // of whose corners are such nodes.
  {
    const RefineInterfaceLists& tied = refine_interface_lists();
    bool marked = false;
    for (const std::vector<int32_t>* list : {&tied.slave, &tied.master})
      for (const int32_t id : *list) {
        const int32_t k = id >= 1 ? node_u2i(id, 0) : 0;
        if (k >= 1 && k <= nn) s.rm_node[static_cast<size_t>(k - 1)] = 1;
        marked = marked || (k >= 1 && k <= nn);
      }
    // Copies inherit the mark of their mother, because the face test below reads the corner ids
    // without mapping them.
    if (splitting() && marked)
      for (int32_t k = 1; k <= nn; ++k) {
        const int32_t m = mother(k);
        if (m != k && m >= 1 && m <= nn) s.rm_node[static_cast<size_t>(k - 1)] = s.rm_node[static_cast<size_t>(m - 1)];
      }
    // Without a marked node no face has all its corners marked.
    const auto face1 = db_segment(ip_face_1);
    for (int32_t f = 1; marked && f <= nf && 6 * int64_t{f} <= face1.count; ++f) {
      const int32_t* c = face1.data() + 6 * int64_t{f - 1};
      const int32_t c4 = c[3] != 0 ? c[3] : c[2];
      bool all = true;
      for (const int32_t k : {c[0], c[1], c[2], c4})
        all = all && k >= 1 && k <= nn && s.rm_node[static_cast<size_t>(k - 1)] == 1;
      if (all) s.rm_face[static_cast<size_t>(f - 1)] = 1;
    }
  }
  const int32_t commands = preprocess::records(kCommand);
  // The nodes around trimmed holes would need their own adjustment between
  // the curved placement and the relaxation, which this build lacks: a model
  // with holes and generated higher-order nodes is not smoothed in silence.
  if (preprocess::records(kTrimHole) > 0 && n0 < nn) {
    auto data_line = [](int32_t kw, int32_t r) {
      std::string title;
      int32_t nonblank = 0;
      korvane::set_title(preprocess::record_text(kw, 1, 160, r), title, nonblank, 160);
      return nonblank == 1 ? 2 : 1;
    };
    if (commands > 0) korvane::error0(kCommand, 1, data_line(kCommand, 1), 1, 12400, 1);
    for (int32_t r = 1; r <= preprocess::records(kPart); ++r)
      if (preprocess::record_real(kPart, 2, r) != 0.0) korvane::error0(kPart, r, data_line(kPart, r), 0, 12400, 1);
  }
  using namespace korvane::echo_fields;
  double frame_origin[3] = {0, 0, 0}, frame_axis[3] = {0, 0, 0};
  for (int32_t r = 1; r <= commands; ++r) {
    if (r == 1) {
      korvane::write_iinfo("[ SMOOTH MESH ]", 0, 15, 0);
      korvane::write_blank();
    }
    int32_t v[9];
    for (int k = 1; k <= 8; ++k) v[k] = preprocess::record_int(kCommand, k, r);
    const double alpha_max = preprocess::record_real(kCommand, 1, r);
    double max_len = preprocess::record_real(kCommand, 2, r);
    std::string title;
    int32_t nonblank = 0;
    korvane::set_title(preprocess::record_text(kCommand, 1, 160, r), title, nonblank, 160);
    const int32_t line = nonblank == 1 ? 2 : 1;
    // Switches are 0 or 1, angles and lengths not negative; a value in the
    // two fields without a meaning has no effect.
    if (v[3] != 0 && v[3] != 1) korvane::error1(kCommand, r, line, 4, 171, 1, v[3], 0, 0);
    if (v[5] != 0 && v[5] != 1) korvane::error1(kCommand, r, line, 6, 171, 1, v[5], 0, 0);
    if (!(alpha_max >= 0.0) || !std::isfinite(alpha_max)) korvane::error0(kCommand, r, line, 3, 171, 1);
    if (!(max_len >= 0.0) || !std::isfinite(max_len)) korvane::error0(kCommand, r, line, 7, 171, 1);
    if (v[6] != 0) korvane::warning_at_field(kCommand, r, line, 8, 912);
    if (v[8] != 0) korvane::warning_at_field(kCommand, r, line + 1, 2, 912);
    echo_i("  COMMAND ID", r);
    echo_c("  TITLE", trimmed(title));
    echo_c("  Entity type", entity_name(v[1]));
    echo_i("  Entity ID", v[2] == -100 ? 0 : v[2]);
    echo_r("  alpha_max", alpha_max);
    echo_i("  Interior", v[3]);
    echo_i("  Geometry ID", v[4]);
    echo_i("  Coordinate system ID", v[7]);
    korvane::write_blank();
    // An undefined system or geometry stops at its field.
    if (v[7] != 0 && csys_u2i(v[7], 0) == 0) korvane::error1(kCommand, r, line + 1, 1, 13, 1, v[7], 0, 0);
    if (v[7] != 0) {
      int kind = 0;
      double x[3], y[3], z[3], vel[3];
      get_csys_data(v[7], 1, kCommand, kind, frame_origin, x, y, z, vel);
      // One kind is kept for the whole model, set by the last command that names a system, while
      // origin and axis are stored per node.
      s.csys_type = kind;
      for (int d = 0; d < 3; ++d) frame_axis[d] = x[d];
    }
    const double alpha = alpha_max * 3.141592653589793 / 180.0;
    // A length of 0 means no limit.
    if (max_len == 0.0) max_len = 1e20;
    int32_t type = v[1], id = v[2];
    if (type == 100) type = 7, id = -100;
    std::vector<int> marks = init_state::mark_entity(kCommand, r, line, 2, type, id);
    // A geometry narrows the entity's node set to the nodes that are also inside it. An id
    // returned as -1 is reported as an error.
    if (v[4] != 0) {
      std::vector<int> inside(N + 1, 0);
      int gid = v[4];
      korvane::error_code(kCommand, r, line, 5);
      mark_nodes_in_geometry(gid, inside.data(), kCommand);
      if (gid == -1) korvane::error0(kCommand, r, line, 5, 5, 1);
      for (size_t k = 0; k < N; ++k)
        if (inside[k] == 0) marks[k] = 0;
    }
    for (int32_t k = 1; k <= nn; ++k) {
      const size_t i = static_cast<size_t>(k - 1);
      if (marks[i] == 0) continue;
      if (v[3] == 1) s.interior[i] = 1;
      // Where commands overlap, the end-angle switch and the length take the smallest value, but
      // alpha is overwritten, so the last command covering the node decides it.
      s.keep_end_angles[i] = std::min(s.keep_end_angles[i], v[5]);
      s.max_edge_length[i] = std::min(s.max_edge_length[i], max_len);
      const bool exterior = node_external(k) == 1;
      // Zero stands for not set. A node neither exterior nor covered by the interior option
      // therefore falls back to the part value at the end, and so does a command whose alpha_max
      // is 0.
      s.alpha[i] = v[3] == 1 || exterior ? alpha : 0.0;
      if (v[7] != 0) {
        s.has_csys[i] = 1;
        put3(s.origin, k, {frame_origin[0], frame_origin[1], frame_origin[2]});
        put3(s.axis, k, {frame_axis[0], frame_axis[1], frame_axis[2]});
      }
    }
  }
  // Part defaults over the solid elements.
  const auto rdata = db_segment(ip_part_rdata);
  for (int32_t fam = 1; fam <= 9; ++fam) {
    const int32_t count = iglobal(fam);
    for (int32_t e = 1; e <= count; ++e) {
      const int32_t p = element_pid(e, fam);
      // Each part owns 1000 words of real data, so parts beyond the stored block are skipped
      // before reading.
      if (p < 1 || 1000 * int64_t{p} > rdata.count) continue;
      const double a = rdata(1000 * int64_t{p - 1} + 3);
      int32_t nodes[64] = {};
      element_nodes(e, fam, nodes);
      // A node shared by several parts gets the smallest of their values.
      for (int k = 0; k < kNodesOf[fam]; ++k)
        if (nodes[k] >= 1 && nodes[k] <= nn)
          part_alpha[static_cast<size_t>(nodes[k] - 1)] = std::min(part_alpha[static_cast<size_t>(nodes[k] - 1)], a);
    }
  }
  for (size_t i = 0; i < N; ++i)
    if (s.alpha[i] == 0.0) s.alpha[i] = part_alpha[i];
  return s;
}

// ------------------------------------------------------------ edge nodes

void place_edge_nodes(Settings& s, int32_t n0) {
  const int32_t ne = iglobal(w::edge_count);
  // Static storage keeps this large list off the stack. Each call of smoothing_normal() refills
  // it, so nothing in it outlasts the call.
  static FaceList list;
  for (int32_t e = 1; e <= ne; ++e) {
    const auto e1 = db_segment(ip_edge_1);
    const int64_t b = 6 * int64_t{e - 1};
    // Six words per edge: the two ends, up to two mid-side nodes, and the order in word 6.
    // Everything is mapped to mothers, so copies of one edge lead to the same nodes.
    const int32_t A = mother(e1(b + 1)), B = mother(e1(b + 2)), M1 = mother(e1(b + 3)), M2 = mother(e1(b + 4));
    const int32_t k = e1(b + 6);
    if (A < 1 || B < 1) continue;
    const size_t ia = static_cast<size_t>(A - 1), ib = static_cast<size_t>(B - 1);
    const V xa = coord(A), xb = coord(B);
    const double L = norm(xa - xb);
    if (!(L > 0.0)) continue;
    const V t = (1.0 / L) * (xa - xb);
    // The stricter of the two end limits applies to the length.
    if (L > std::min(s.max_edge_length[ia], s.max_edge_length[ib])) continue;
    // An edge with both ends tied stays put, since bending it would open a gap against the coarser
    // side. One tied end alone does not stop it.
    if (s.rm_node[ia] == 1 && s.rm_node[ib] == 1) continue;
    // Only generated nodes are moved; mid-side nodes numbered up to n0 keep their position.
    if (M1 <= n0) continue;
    // After a split, several edges can share one mother node. A second pass would measure its
    // shift from the position already changed and overwrite disp with nearly zero.
    if (splitting() && s.placed[static_cast<size_t>(M1 - 1)] == 1) continue;
    if (k != 2 && k != 3) continue;
    // Set before the angle tests, so an edge rejected below is not tried again through one of its
    // copies.
    s.placed[static_cast<size_t>(M1 - 1)] = 1;
    if (k == 3 && M2 > 0) s.placed[static_cast<size_t>(M2 - 1)] = 1;
    int32_t oe, of;
    {
      const auto e2 = db_segment(ip_edge_2);
      const auto e3 = db_segment(ip_edge_3);
      const int64_t p = e2(e);
      oe = e3(2 * p - 1), of = e3(2 * p);
    }
    const int32_t part = element_pid(oe, of);
    const double alpha = std::min(s.alpha[ia], s.alpha[ib]);
    const int32_t ga = split_group_of(A), gb = split_group_of(B);
    NormalResult ra, rb;
    int mode_a = 0, mode_b = 0;
    smoothing_normal(s, A, B, part, alpha, ga, V{}, mode_a, ra, list);
    smoothing_normal(s, B, A, part, alpha, gb, V{}, mode_b, rb, list);
    V edge_sum = rb.edge_sum;
    // Exactly one end is flat: it is repeated with the curved end's normal as reference. If both
    // ends are flat or both curved, the first results stand.
    if (mode_a == 1 && mode_b == 0) {
      mode_a = 2;
      smoothing_normal(s, A, B, part, alpha, ga, rb.normal, mode_a, ra, list);
      edge_sum = ra.edge_sum;
    } else if (mode_b == 1 && mode_a == 0) {
      mode_b = 2;
      smoothing_normal(s, B, A, part, alpha, gb, ra.normal, mode_b, rb, list);
      edge_sum = rb.edge_sum;
    }
    double phi_a = ra.phi, phi_b = rb.phi;
    // An excluded end tends to give too small an angle, which would win the minimum below. With
    // phi_a = 0.1 excluded and phi_b = 0.4, phi_a is raised to 0.4.
    if (s.keep_end_angles[ia] == 0 && s.keep_end_angles[ib] == 0) {
      if (ra.excluded) phi_a = std::max(phi_a, phi_b);
      if (rb.excluded) phi_b = std::max(phi_b, phi_a);
    }
    const double theta = std::acos(std::clamp(dot(ra.normal, rb.normal), -1.0, 1.0));
    // An angle beyond the limit at either end, or between the two normals, marks a real corner,
    // and the edge keeps its generated shape.
    if (theta > alpha || std::fabs(phi_a) > alpha || std::fabs(phi_b) > alpha) continue;
    double phi = std::min({theta, phi_a, phi_b});
    // Normals spreading apart towards the ends mean a convex surface and a shift along the mean
    // normal; converging ones reverse it.
    if (dot(ra.normal, t) - dot(rb.normal, t) < 0.0) phi = -phi;
    if (!(std::fabs(phi) < alpha)) continue;
    const V nm = unit(0.5 * (ra.normal + rb.normal));
    // A mean normal nearly tangent to the faces on the edge would push the node sideways, so the
    // edge is made straight instead. An edge without listed faces has a zero sum and ends here
    // too.
    if (std::fabs(dot(nm, edge_sum)) < 0.1) phi = 0.0;
    const V C = 0.5 * (xa + xb);
    auto finish = [&](int32_t M, V x) {
      V d = x - ini(M);
      if (s.has_csys[static_cast<size_t>(M - 1)] == 1 && s.csys_type == 2) {
        // In a system of kind 2 only the radial part of the shift is kept. A node on the axis has
        // no radial direction and does not move.
        V r = ini(M) - get3(s.origin, M);
        const V ax = get3(s.axis, M);
        r = unit(r - dot(r, ax) * ax);
        d = dot(d, r) * r;
        x = ini(M) + d;
      }
      put3(s.disp, M, d);
      s.moved[static_cast<size_t>(M - 1)] = 1;
      // Current and initial coordinates are written together, so the shift does not appear as
      // deformation.
      set_coord(M, x);
      set_ini(M, x);
    };
    if (k == 2) {
      V x = C;
      // Height of an arc over its chord. For L = 2 and phi = 60 degrees this is 0.134 * 1 / 0.5 =
      // 0.268. The test on phi avoids dividing by zero for a straight edge.
      if (phi != 0.0) x = C + ((1.0 - std::cos(0.5 * phi)) * (0.5 * L) / std::sin(0.5 * phi)) * nm;
      finish(M1, x);
    } else {
      // Height of a shallow arc at its third points, phi * L / 9: with L = 3 and phi = 0.6 both
      // nodes rise by 0.2.
      const double h = phi == 0.0 ? 0.0 : phi * L * 0.1111111111111111;
      finish(M1, 0.6666666666666666 * xa + 0.3333333333333333 * xb + h * nm);
      if (M2 > 0) finish(M2, 0.3333333333333333 * xa + 0.6666666666666666 * xb + h * nm);
    }
  }
}

// ------------------------------------------------------------ interior

namespace {

constexpr int kOpposite[6] = {2, 1, 4, 3, 6, 5};
// Local edge node numbers, counted from 1, around each of the six faces. Opposite faces run in
// opposite senses, so reading one list backwards pairs the nodes that lie across the element.
constexpr int kHexqFace[6][4] = {{17, 16, 20, 12}, {10, 19, 14, 18}, {9, 18, 13, 17},
                                 {20, 15, 19, 11}, {12, 11, 10, 9},  {13, 14, 15, 16}};
constexpr int kHexcFace[6][8] = {{25, 26, 24, 23, 32, 31, 15, 16}, {11, 12, 29, 30, 20, 19, 28, 27},
                                 {9, 10, 27, 28, 18, 17, 26, 25},  {31, 32, 22, 21, 30, 29, 13, 14},
                                 {16, 15, 14, 13, 12, 11, 10, 9},  {17, 18, 19, 20, 21, 22, 23, 24}};

// True for an outer face and for one between different parts or families. A face with one owner
// but a split neighbour counts as interior.
bool boundary(int32_t f) {
  if (owners(f) == 1) return !(splitting() && split_face_neighbor(f) != 0);
  int32_t e1, f1, e2, f2;
  owner(f, 0, e1, f1);
  owner(f, 1, e2, f2);
  return element_pid(e1, f1) != element_pid(e2, f2) || f1 != f2;
}

// Gives every copy the position of its mother, because edge placement writes to mothers only;
// without this the copies would keep the old coordinates.
void copy_split_mothers() {
  if (!splitting()) return;
  const int32_t nn = iglobal(w::node_count);
  const auto m = db_segment(ip_split_n2m);
  for (int32_t k = 1; k <= nn && k <= m.count; ++k)
    if (m(k) > 0 && m(k) != k) {
      set_coord(k, coord(m(k)));
      set_ini(k, ini(m(k)));
    }
}

}  // namespace

void relax_interior(Settings& s) {
  const int32_t nn = iglobal(w::node_count), nf = iglobal(w::face_count), ne = iglobal(w::edge_count);
  const int32_t nq = iglobal(4), nc = iglobal(6);
  if (nq + nc == 0) return;
  bool any = false;
  for (int32_t k = 0; k < nn && !any; ++k) any = s.interior[static_cast<size_t>(k)] == 1;
  // Without the interior option every displacement stays zero.
  if (!any) return;
  const size_t N = static_cast<size_t>(nn);
  // Marks nodes on sharp exterior features, where the node normal is more than about 26 degrees
  // off an adjoining face. The mid-side nodes of an edge with two sharp ends are marked as well,
  // and cubic elements leave all of these out.
  std::vector<int32_t> sharp(N, 0);
  {
    const auto ext = db_segment(ip_face_ext);
    for (int32_t f = 1; f <= nf; ++f) {
      if (ext(f) != 1) continue;
      int32_t c[4];
      const int n = corners(f, c);
      const V Nf = face_normal(c);
      for (int k = 0; k < n; ++k)
        if (std::fabs(dot(node_normal(c[k]), Nf)) < 0.9) sharp[static_cast<size_t>(c[k] - 1)] = 1;
    }
    const auto e1 = db_segment(ip_edge_1);
    for (int32_t e = 1; e <= ne; ++e) {
      const int64_t b = 6 * int64_t{e - 1};
      if (sharp[static_cast<size_t>(e1(b + 1) - 1)] == 1 && sharp[static_cast<size_t>(e1(b + 2) - 1)] == 1)
        for (int w = 3; w <= 4; ++w)
          if (e1(b + w) > 0) sharp[static_cast<size_t>(e1(b + w) - 1)] = 1;
    }
  }
  // U holds only the shift added by this relaxation; the shift from edge placement stays in disp.
  std::vector<double> U(3 * N, 0.0), sum(3 * N, 0.0), cnt(N, 0.0);
  for (int sweep = 0; sweep < 10; ++sweep) {
    std::fill(sum.begin(), sum.end(), 0.0);
    std::fill(cnt.begin(), cnt.end(), 0.0);
    for (int32_t fam : {4, 6}) {
      const bool cubic = fam == 6;
      const int per = cubic ? 8 : 4;
      const int32_t count = iglobal(fam);
      for (int32_t el = 1; el <= count; ++el) {
        int32_t nodes[64] = {};
        element_nodes(el, fam, nodes);
        int32_t faces[6] = {}, nfc = 0;
        element_face_list(el, fam, faces, nfc);
        for (int j = 0; j < 6; ++j) {
          const int32_t f = faces[j];
          if (f < 1 || boundary(f)) continue;
          const int o = kOpposite[j] - 1;
          int32_t recv[8], src[8];
          for (int q = 0; q < per; ++q) {
            recv[q] = nodes[(cubic ? kHexcFace[j][q] : kHexqFace[j][q]) - 1];
            // For the first face and q = 0, node 17 receives from node 18, the last entry of the
            // opposite list.
            src[q] = nodes[(cubic ? kHexcFace[o][per - 1 - q] : kHexqFace[o][per - 1 - q]) - 1];
            if (cubic) recv[q] = mother(recv[q]), src[q] = mother(src[q]);
          }
          bool all = true;
          for (int q = 0; q < per && all; ++q) all = recv[q] >= 1 && s.interior[static_cast<size_t>(recv[q] - 1)] == 1;
          if (!all) continue;
          int32_t c[4];
          corners(f, c);
          const V Nf = face_normal(c);
          for (int q = 0; q < per; ++q) {
            const int32_t r = recv[q], sn = src[q];
            if (sn < 1) continue;
            // The full shift of the source node so far, so movement travels inwards by further
            // element layers from sweep to sweep.
            const V d = get3(s.disp, sn) + get3(U, sn);
            const double dl = norm(d);
            const V h = unit(d), n = node_normal(r);
            // Only a shift that runs nearly along the face normal and nearly at right angles to
            // the receiver's own normal is passed on. Others would slide nodes within the face or
            // push them off a surface.
            const bool through = std::fabs(dot(h, Nf)) > 0.9 && std::fabs(dot(n, h)) < 0.1 && dl > 0.0;
            const size_t ir = static_cast<size_t>(r - 1);
            if (!cubic) {
              if (through) put3(sum, r, get3(sum, r) + d), cnt[ir] += 1.0;
            } else {
              if (sharp[ir] == 1) continue;
              // Cubic receivers count every source, so one that passes nothing lowers the mean,
              // whereas quadratic receivers average over contributing sources only.
              cnt[ir] += 1.0;
              if (through) put3(sum, r, get3(sum, r) + (d - dot(d, n) * n));
            }
          }
        }
      }
    }
    // Half the old value plus half the new mean: under a constant source d the shift goes 0.5 d,
    // 0.75 d and reaches about 0.999 d after ten sweeps. Updating after the whole sweep makes the
    // result independent of element order, apart from rounding.
    for (int32_t k = 1; k <= nn; ++k)
      put3(U, k, 0.5 * get3(U, k) + (0.5 / std::max(cnt[static_cast<size_t>(k - 1)], 1.0)) * get3(sum, k));
  }
  for (int32_t k = 1; k <= nn; ++k) {
    const V u = get3(U, k);
    if (!zero(u)) s.moved[static_cast<size_t>(k - 1)] = 1;
    // The initial coordinates already contain disp, so only u is added. The current coordinates
    // must be written first, because the next line changes the initial ones and u would otherwise
    // count twice.
    set_coord(k, ini(k) + u);
    set_ini(k, ini(k) + u);
  }
  copy_split_mothers();
}

// ------------------------------------------------------------ face nodes

void place_face_nodes(const Settings& s, int32_t n0) {
  // No face carries a trimmed-hole skip flag in this build.
  const int32_t nf = iglobal(w::face_count);
  const auto f4 = db_segment(ip_face_4);
  const auto f5 = db_segment(ip_face_5);
  // For each inner node of a cubic quadrilateral, two lines between edge nodes, each given by the
  // index of its near end and then its far end. The node belongs a third of the way along both.
  static constexpr int kLines[4][4] = {{1, 6, 8, 3}, {2, 5, 3, 8}, {5, 2, 4, 7}, {6, 1, 7, 4}};
  for (int32_t f = 1; f <= nf; ++f) {
    const int32_t type = fword(f, 6);
    // A face shared by elements of two orders keeps its nodes: its list holds
    // the layout of the higher order, not that of the lowest.
    if ((type != 4 && type != 5 && type != 6) || fword(f, 5) != type) continue;
    const int32_t p = f4(f);
    // The list holds the edge nodes first and the inner nodes after them: 4 and 1 for type 4, 6
    // and 1 for type 5, 8 and 4 for type 6.
    auto node = [&](int k) { return f5(p + k - 1); };
    if (node(1) <= n0) continue;
    // Only faces whose edge nodes moved: elsewhere the generated placement
    // stands (a warped face re-placed by these rules could fold its
    // elements, and a flat one would only pick up the iteration's tolerance).
    bool moved = false;
    // 2 * type - 4 is the number of edge nodes: 4, 6 or 8 for types 4, 5 and 6.
    for (int k = 1; k <= 2 * type - 4 && !moved; ++k) moved = s.moved[static_cast<size_t>(node(k) - 1)] == 1;
    if (!moved) continue;
    int32_t c[4];
    const int nc = corners(f, c);
    const V N = face_normal(c);
    if (zero(N)) continue;
    V C{};
    for (int k = 0; k < 4; ++k) C = C + 0.25 * coord(c[k]);
    if (type == 4) {
      const V m1 = coord(node(1)), m2 = coord(node(2)), m3 = coord(node(3)), m4 = coord(node(4));
      const int32_t z = node(5);
      const V a13 = 0.5 * (m1 + m3), a24 = 0.5 * (m2 + m4);
      // The heights of both mid-lines above the corner plane add up, as on a surface curved in two
      // directions: 0.02 and 0.01 lift the centre by 0.03.
      V P = coord(z) + (dot(a13 - C, N) + dot(a24 - C, N)) * N;
      const V g1 = m3 - m1, g2 = m4 - m2;
      const double q1 = dot(g1, g1), q2 = dot(g2, g2);
      // Shifts P until it projects onto the middle of both lines, correcting the larger error
      // first. d1 and d2 are fractions of the line lengths, so 0.001 is a relative tolerance.
      // Slanted lines disturb each other, hence the repetition; a line of zero length skips it.
      for (int it = 0; it < 100 && q1 > 0.0 && q2 > 0.0; ++it) {
        const double d1 = -dot(P - a13, g1) / q1, d2 = -dot(P - a24, g2) / q2;
        if (std::fabs(d1) > std::fabs(d2)) P = P + d1 * g1;
        else P = P + d2 * g2;
        if (std::max(std::fabs(d1), std::fabs(d2)) <= 0.001) break;
      }
      set_coord(z, P);
      set_ini(z, P);
    } else if (type == 5) {
      V e{}, k3{};
      for (int k = 1; k <= 6; ++k) e = e + (1.0 / 6.0) * coord(node(k));
      for (int k = 0; k < nc; ++k) k3 = k3 + (1.0 / 3.0) * coord(c[k]);
      // The weights add up to 1, so a flat, straight-sided triangle gets its centroid. If all six
      // edge nodes rise by h above the corners, the centre rises by 1.5 h.
      const V x = 1.5 * e - 0.5 * k3;
      set_coord(node(7), x);
      set_ini(node(7), x);
    } else {
      for (int q = 0; q < 4; ++q) {
        const int32_t z = node(9 + q);
        const V xa = coord(node(kLines[q][0])), xb = coord(node(kLines[q][1]));
        const V xc = coord(node(kLines[q][2])), xd = coord(node(kLines[q][3]));
        const V t1 = 0.6666666666666666 * xa + 0.3333333333333333 * xb;
        const V t2 = 0.6666666666666666 * xc + 0.3333333333333333 * xd;
        V P = coord(z) + (dot(t1 - C, N) + dot(t2 - C, N)) * N;
        const V g1 = xb - xa, g2 = xd - xc;
        const double q1 = dot(g1, g1), q2 = dot(g2, g2);
        for (int it = 0; it < 1000 && q1 > 0.0 && q2 > 0.0; ++it) {
          // The weighted sum equals P - t1, so this is the same correction as for the quadratic
          // face, aimed at the third point instead of the middle.
          const double d1 = -dot(0.6666666666666666 * (P - xa) + 0.3333333333333333 * (P - xb), g1) / q1;
          const double d2 = -dot(0.6666666666666666 * (P - xc) + 0.3333333333333333 * (P - xd), g2) / q2;
          if (std::fabs(d1) > std::fabs(d2)) P = P + d1 * g1;
          else P = P + d2 * g2;
          if (std::max(std::fabs(d1), std::fabs(d2)) <= 0.001) break;
        }
        set_coord(z, P);
        set_ini(z, P);
      }
    }
  }
}

}  // namespace smooth_mesh
