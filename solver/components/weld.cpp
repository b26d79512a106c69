// Weld generation (see weld.h): the projections onto the exterior faces,
// the section built at every path node with its frame carried along the
// path, the layers spread over the stretches between corners, and the
// deck "weld.k".
#include "solver/components/weld.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <set>
#include <string>
#include <utility>

#include "solver/geometry/set_definitions.h"
#include "solver/prep/preprocess.h"
#include "solver/report/error.h"
#include "solver/report/file_names.h"
#include "solver/report/fortran_format.h"
#include "solver/report/info.h"
#include "solver/store/database.h"
#include "solver/store/database_functions.h"
#include "solver/store/globals.h"

namespace weld {

namespace {

// Builds fillet welds as solid elements along node paths and writes them as a deck, after which
// the run ends. For each command, Weld resolves the path, gathers the exterior faces near it,
// builds one cross section per path node, and joins slices between the sections into elements. The
// sections share a moving frame: v_ and w_ are the leg directions, carried from node to node,
// turned at bends and re-aimed along the surfaces. Almost every placement goes back to
// weld_project, which searches the gathered faces. Node and element counters run on from one weld
// to the next.
constexpr int32_t kWeld = 72;
constexpr int32_t kSetNode = 12;
constexpr int32_t kInvalidNodeSet = 7;
constexpr int32_t kInvalidNode = 16;
constexpr int32_t kInvalidValue = 171;
constexpr int32_t kInvalidSectionType = 78;
constexpr int32_t kQuadWithoutOffset = 108;
constexpr int32_t kOffsetWithoutQuad = 109;
constexpr int32_t kCannotWrite = 1171;
constexpr int32_t kOverInput = 1172;
constexpr int32_t kShortPath = 12500;
constexpr int32_t kPathDoublesBack = 12501;
constexpr int32_t kNoFaceNearPath = 12502;
constexpr int32_t kFewerLayersThanStretches = 12503;
constexpr int32_t kNoSection = 12504;

int32_t user_id(int32_t k) { return node_i2u(k); }

Vec operator+(const Vec& a, const Vec& b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2]}; }
Vec operator-(const Vec& a, const Vec& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
Vec operator*(double s, const Vec& a) { return {s * a[0], s * a[1], s * a[2]}; }
double dot(const Vec& a, const Vec& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
Vec cross(const Vec& a, const Vec& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
double norm(const Vec& a) { return std::sqrt(dot(a, a)); }
// A zero vector stays zero instead of dividing by zero; the gap test in sections relies on it when
// the path node and R_ coincide.
Vec unit(const Vec& a) {
  const double l = norm(a);
  return l > 0 ? (1.0 / l) * a : Vec{0, 0, 0};
}

// Solves r = xi e1 + eta e2 + tau d; false when the system is singular.
bool solve3(const Vec& e1, const Vec& e2, const Vec& d, const Vec& r, Vec& out) {
  const Vec c12 = cross(e2, d), c20 = cross(d, e1), c01 = cross(e1, e2);
  const double det = dot(e1, c12);
  const double scale = norm(e1) * norm(e2) * norm(d);
  if (!(std::fabs(det) > 1e-14 * scale) || scale == 0) return false;
  out = {dot(r, c12) / det, dot(r, c20) / det, dot(r, c01) / det};
  return true;
}

}  // namespace

std::array<int32_t, 4> Faces::corners(int32_t f) const {
  // Rows hold six integers for one-based face numbers: four corners, then the shape. Odd shapes 1,
  // 3 and 5 are triangles, whose fourth corner is set to 0, the mark that callers test.
  const int32_t* row = table + 6 * static_cast<int64_t>(f - 1);
  std::array<int32_t, 4> c = {row[0], row[1], row[2], row[3]};
  const int32_t shape = row[4];
  if (shape == 1 || shape == 3 || shape == 5) c[3] = 0;
  return c;
}

// Writes x as p1 + xi e1 + eta e2 + tau d, which puts xp in the triangle's plane. Inside the
// triangle dist is the travel along d; outside, xp moves to the nearest corner or edge and dist
// grows by a penalty.
void weld_project_2(const Vec& p1, const Vec& p2, const Vec& p3, const Vec& x, const Vec& d, Vec& xp, double& dist,
                    Vec& local) {
  const Vec e1 = p2 - p1, e2 = p3 - p1, r = x - p1;
  const Vec n = unit(cross(e1, e2));
  if (!solve3(e1, e2, d, r, local)) local = {0, 0, 0};
  const double xi = local[0], eta = local[1], tau = local[2];
  xp = p1 + xi * e1 + eta * e2;
  if (xi + eta <= 1.000001 && xi >= -1e-6 && eta >= -1e-6) {
    dist = std::fabs(tau);
    return;
  }
  auto param = [&](const Vec& a, const Vec& b) {
    const double l2 = dot(b - a, b - a);
    return l2 > 0 ? dot(xp - a, b - a) / l2 : 0.0;
  };
  // Positions of xp along the three edges, 0 at the start and 1 at the end. A corner is nearest
  // when xp lies before the edge leaving it and past the edge arriving there.
  const double sA = param(p1, p2), sB = param(p2, p3), sC = param(p3, p1);
  double delta = 1e10;
  if (sA <= 0 && sC >= 1) {
    delta = norm(xp - p1);
    xp = p1;
  } else if (sB <= 0 && sA >= 1) {
    delta = norm(xp - p2);
    xp = p2;
  } else if (sC <= 0 && sB >= 1) {
    delta = norm(xp - p3);
    xp = p3;
  } else {
    const Vec* ends[3][2] = {{&p1, &p2}, {&p2, &p3}, {&p3, &p1}};
    const double s[3] = {sA, sB, sC};
    for (int e = 0; e < 3; ++e) {
      if (s[e] < 0 || s[e] > 1) continue;
      const Vec& a = *ends[e][0];
      const Vec& b = *ends[e][1];
      const Vec side = cross(xp - a, unit(b - a));
      // Negative means xp lies on the inner side of this edge, so another edge must be the one it
      // crossed.
      if (dot(side, n) < 0) continue;
      delta = norm(side);
      xp = a + s[e] * (b - a);
      break;
    }
  }
  // The sideways miss counts tenfold in the square, which favours triangles that are really hit:
  // tau 3 with a miss of 1 gives 4.36 and loses to a direct hit at 4. If no edge fits, delta stays
  // at 1e10 and such a triangle loses to any ordinary one.
  dist = std::sqrt(tau * tau + 10 * delta * delta);
}

// Keeps the candidate with the smallest dist among faces whose normal passes the test against f.
// If no face passes, xp and face stay as the caller set them, and the wrappers along and onto use
// this for their fallback values.
bool weld_project(const Faces& faces, const Vec& d, int kind, const Vec& f, int mode, double c, const Vec& x, Vec& xp,
                  int32_t& face) {
  double best = 1e20;
  bool found = false;
  for (int32_t k : faces.list) {
    const Vec n = faces.normal(k);
    const double nf = dot(n, f);
    // A mode other than 1 or 2 rejects all faces.
    if (!(mode == 1 ? nf > c : mode == 2 ? nf < c : false)) continue;
    const Vec dir = kind == 1 ? d : n;
    const std::array<int32_t, 4> q = faces.corners(k);
    // A quadrilateral is tried as triangles of corners 1, 2, 3 and 1, 3, 4, a triangle once.
    for (int t = 0; t < (q[3] != 0 ? 2 : 1); ++t) {
      const Vec a = faces.node(q[0]), b = faces.node(q[t == 0 ? 1 : 2]), e = faces.node(q[t == 0 ? 2 : 3]);
      Vec p, local;
      double dist;
      weld_project_2(a, b, e, x, dir, p, dist, local);
      if (dist < best) {
        best = dist;
        xp = p;
        face = k;
        found = true;
      }
    }
  }
  return found;
}

namespace {

// The elements (index, family) around node k.
std::set<std::pair<int32_t, int32_t>> elements_at(int32_t k) {
  std::set<std::pair<int32_t, int32_t>> out;
  const auto c1 = db_segment(ip_node_ccon1);
  const auto c2 = db_segment(ip_node_ccon2);
  if (k < 1 || k + 1 > c1.size()) return out;
  // c1 holds the start of each node's range, and the next node's start ends it. Entry p takes two
  // integers: p = 3 reads positions 5 and 6.
  for (int64_t p = c1(k); p < c1(k + 1); ++p)
    if (p >= 1 && 2 * p <= c2.size()) out.insert({c2(2 * p - 1), c2(2 * p)});
  return out;
}

}  // namespace

// Collects up to five faces within limit of x that do not adjoin node k's own elements, so what
// remains is the surface opposite the node. The slots are in no particular order; unused ones hold
// 0.
void weld_nearest(const Faces& faces, int32_t k, const Vec& x, double limit, int32_t slots[5], double distances[5]) {
  for (int s = 0; s < 5; ++s) {
    slots[s] = 0;
    distances[s] = 1e20;
  }
  const std::set<std::pair<int32_t, int32_t>> around = elements_at(k);
  for (int32_t f : faces.list) {
    std::array<int32_t, 4> q = faces.corners(f);
    const bool quad = q[3] != 0;
    if (!quad) q[3] = q[2];
    bool touching = false;
    // One corner shared with an element around k is enough to exclude a face, which also drops the
    // faces next to those elements.
    for (int c = 0; c < 4 && !touching; ++c)
      for (const auto& e : elements_at(q[static_cast<size_t>(c)]))
        if (around.count(e) != 0) {
          touching = true;
          break;
        }
    if (touching) continue;
    const Vec n = faces.normal(f);
    double best = 1e20;
    for (int t = 0; t < (quad ? 2 : 1); ++t) {
      Vec p, local;
      double dist;
      weld_project_2(faces.node(q[0]), faces.node(q[t == 0 ? 1 : 2]), faces.node(q[t == 0 ? 2 : 3]), x, n, p, dist, local);
      // Measures the true distance to the projected point, because dist carries the penalty for
      // missing the triangle.
      best = std::min(best, norm(p - x));
    }
    if (!(best <= limit)) continue;
    // The new face replaces the slot with the largest distance. Empty slots hold 1e20 and are
    // therefore filled first.
    int worst = 0;
    for (int s = 1; s < 5; ++s)
      if (distances[s] > distances[worst]) worst = s;
    if (best < distances[worst]) {
      slots[worst] = f;
      distances[worst] = best;
    }
  }
}

namespace {

// Template of the section: (leg 1, leg 2) fractions, boundary flags, the
// nodes each type uses and its cells.
constexpr double kMeshCoord[7][2] = {{0.0, 0.0}, {1.0, 0.0}, {0.0, 1.0}, {0.33, 0.33}, {0.5, 0.0}, {0.0, 0.5}, {0.5, 0.5}};
// The interior node and the middle of the long side, entries 4 and 7, lie inside or on the free
// surface of the weld and are not pulled onto faces.
constexpr int kOnBoundary[7] = {1, 1, 1, 0, 1, 1, 0};
constexpr int kNodes[4] = {0, 3, 7, 4};
// Node numbers start at 1, and a 0 in fourth place marks a triangle. Type 1 uses the single
// triangle, type 2 the three quadrilaterals around node 4, type 3 the last quadrilateral.
constexpr int kCells[5][4] = {{1, 3, 2, 0}, {1, 6, 4, 5}, {4, 6, 3, 7}, {2, 5, 4, 7}, {2, 4, 3, 1}};
constexpr int kFirstCell[4] = {0, 1, 2, 5}, kLastCell[4] = {0, 1, 4, 5};

struct Command {
  int32_t instance = 0;
  int32_t set = 0, type = 0, part = 0, layers = 0, dir1 = 0, dir2 = 0, k2 = 0, k1 = 0;
  double a = 0, r = 0;
};

[[noreturn]] void stop(const Command& c, int32_t line, int32_t field, int32_t message) {
  korvane::error0(kWeld, c.instance, line, field, message, 1);
  korvane::stop_code(1);
}

[[noreturn]] void stop_value(const Command& c, int32_t line, int32_t field, int32_t message, int32_t value) {
  korvane::error1(kWeld, c.instance, line, field, message, 1, value, 0, 0);
  korvane::stop_code(1);
}

Command read_command(int32_t o) {
  Command c;
  c.instance = o;
  auto ival = [&](int k) { return preprocess::record_int(kWeld, k, o); };
  c.set = ival(1);
  c.type = ival(2);
  c.part = ival(3);
  c.layers = ival(4);
  c.a = preprocess::record_real(kWeld, 1, o);
  c.r = preprocess::record_real(kWeld, 2, o);
  const int32_t d1 = ival(5), d2 = ival(6);
  c.k2 = ival(7);
  c.k1 = ival(8);
  // Direction nodes first, then the section checks, in this order.
  if (d1 != 0 && (c.dir1 = node_u2i(d1, 0)) == 0) stop_value(c, 1, 7, kInvalidNode, d1);
  if (d2 != 0 && (c.dir2 = node_u2i(d2, 0)) == 0) stop_value(c, 1, 8, kInvalidNode, d2);
  if (c.type < 1 || c.type > 3) stop(c, 1, 2, kInvalidSectionType);
  // Type 3 needs an offset and the other types must not have one. The negated comparisons further
  // down also catch NaN.
  if (c.type == 3 && c.r == 0) stop(c, 1, 6, kQuadWithoutOffset);
  if (c.type != 3 && c.r != 0) stop(c, 1, 6, kOffsetWithoutQuad);
  if (!(c.r >= 0) || !std::isfinite(c.r)) stop(c, 1, 6, kInvalidValue);
  if (c.part < 1) stop(c, 1, 3, kInvalidValue);
  if (c.layers < 0) stop(c, 1, 4, kInvalidValue);
  if (!(c.a > 0) || !std::isfinite(c.a)) stop(c, 1, 5, kInvalidValue);
  if (c.k2 != 0 && c.k2 != 1) stop(c, 2, 1, kInvalidValue);
  if (c.k1 != 0 && c.k1 != 1) stop(c, 2, 2, kInvalidValue);
  return c;
}

// One weld: its sections, slices and elements appended to the deck text.
class Weld {
 public:
  // Keeps references: the command must outlive the object, and the two counters are advanced in
  // the caller, so the next weld continues the numbering.
  Weld(const Command& c, int32_t& node_id, int32_t& element_id) : c_(c), node_id_(node_id), element_id_(element_id) {}

  void build(std::string& out) {
    // The order is fixed: the path supplies the coordinates for the face box, the faces serve the
    // projections of the sections, and the sections feed the slices.
    read_path();
    collect_faces();
    sections();
    slices_and_elements(out);
  }

 private:
  void read_path() {
    int id = c_.set, first = 0, last = 0, code = 0, spare = 0;
    find_set(id, kSetNode, first, last, code, spare, 0);
    if (id == -1) stop_value(c_, 1, 1, kInvalidNodeSet, c_.set);
    const auto raw = db_segment(ip_ikey.at(kSetNode));
    for (int p = first; p <= last; ++p) {
      const int32_t v = raw(p);
      if (v == 0) continue;
      const int32_t k = node_u2i(v, 0);
      if (k == 0) stop_value(c_, 1, 1, kInvalidNode, v);
      path_.push_back(k);
    }
    const size_t n = path_.size();
    closed_ = n >= 2 && path_.front() == path_.back();
    // A closed path repeats its first node, so four entries are three distinct points, the
    // smallest loop.
    if (n < 2 || (closed_ && n < 4)) stop(c_, 1, 1, kShortPath);
    const auto xyz = db_segment(ip_node_coord);
    // Must be set before the first call of x, which reads coordinates through faces_.
    faces_.xyz = xyz.data();
    for (size_t k = 1; k < n; ++k)
      if (norm(x(k + 1) - x(k)) == 0) stop(c_, 1, 1, kShortPath);
    // Turning angles.
    theta_.assign(n + 1, 0.0);
    auto angle = [](const Vec& a, const Vec& b) { return std::acos(std::clamp(dot(unit(a), unit(b)), -1.0, 1.0)); };
    for (size_t k = 2; k < n; ++k) theta_[k] = angle(x(k) - x(k - 1), x(k + 1) - x(k));
    // The last node is the first one again, so the segment before it starts at n - 1.
    if (closed_) theta_[1] = theta_[n] = angle(x(1) - x(n - 1), x(2) - x(1));
    // A path that turns back on itself has no section at its turn.
    for (size_t k = 1; k <= n; ++k)
      if (std::cos(theta_[k] / 2) < 0.1) stop(c_, 1, 1, kPathDoublesBack);
  }

  Vec x(size_t k) const { return faces_.node(path_[k - 1]); }

  void collect_faces() {
    Vec lo = x(1), hi = x(1);
    for (size_t k = 1; k <= path_.size(); ++k)
      for (int a = 0; a < 3; ++a) {
        lo[a] = std::min(lo[a], x(k)[a]);
        hi[a] = std::max(hi[a], x(k)[a]);
      }
    // The path's box grows by one percent of its diagonal plus the nominal leg length: a = 5 and a
    // diagonal of 100 give 1 + 7.07 = 8.07 on every side.
    const double grow = static_cast<double>(0.01f) * norm(hi - lo) + c_.a * std::sqrt(2.0);
    for (int a = 0; a < 3; ++a) {
      lo[a] -= grow;
      hi[a] += grow;
    }
    faces_.table = db_segment(ip_face_1).data();
    faces_.normals = db_segment(ip_face_norm).data();
    const auto ext = db_segment(ip_face_ext);
    const int32_t count = iglobal(w::face_count);
    for (int32_t f = 1; f <= count; ++f) {
      if (ext(f) != 1) continue;
      const std::array<int32_t, 4> q = faces_.corners(f);
      Vec flo{1e300, 1e300, 1e300}, fhi{-1e300, -1e300, -1e300};
      for (int32_t v : q) {
        if (v == 0) continue;
        for (int a = 0; a < 3; ++a) {
          flo[a] = std::min(flo[a], faces_.node(v)[a]);
          fhi[a] = std::max(fhi[a], faces_.node(v)[a]);
        }
      }
      bool overlap = true;
      // Boxes that merely touch count as overlapping, so a flat face in line with the box's side
      // is kept.
      for (int a = 0; a < 3; ++a) overlap = overlap && fhi[a] >= lo[a] && flo[a] <= hi[a];
      if (overlap) faces_.list.push_back(f);
    }
    if (faces_.list.empty()) stop(c_, 1, 1, kNoFaceNearPath);
  }

  // Projection along d onto faces with n.f > c (mode 1) or < c (mode 2).
  Vec along(const Vec& p, const Vec& d, const Vec& f, int mode, double c, const Vec& keep) const {
    Vec out = keep;
    int32_t face = 0;
    weld_project(faces_, d, 1, f, mode, c, p, out, face);
    return out;
  }
  // Projection along the face normals onto faces with n.f > c (mode 1).
  Vec onto(const Vec& p, const Vec& f, int mode, double c, int32_t* found = nullptr) const {
    Vec out = p;
    int32_t face = 0;
    weld_project(faces_, f, 2, f, mode, c, p, out, face);
    if (found) *found = face;
    return out;
  }
  // The product of two unit vectors is not below -1, so the limit -5 lets all faces through.
  Vec nearest(const Vec& p) const { return onto(p, {1, 0, 0}, 1, -5.0); }

  void turn(double phi) {
    // Turns u in the direction in which the path bends, given that b_ is next cross previous
    // direction. For a path going from x to y, b_ is (0, 0, -1), and u = (1, 0, 0) becomes (cos,
    // sin, 0).
    auto rotate = [&](Vec& u, double angle, const Vec& axis) { u = std::cos(angle) * u - std::sin(angle) * axis; };
    if (c_.k2 == 1) {
      rotate(w_, phi, cross(b_, w_));
    } else if (c_.k1 == 1) {
      rotate(v_, phi, cross(b_, v_));
    } else {
      // Without a fixed leg, each leg turns by its share of the angle, the sine of its angle to
      // b_. A leg parallel to the bend axis does not turn.
      const double sv = norm(cross(b_, v_));
      rotate(v_, phi * sv, unit(cross(b_, v_)));
      const double sw = norm(cross(b_, w_));
      rotate(w_, phi * sw, unit(cross(b_, w_)));
    }
  }

  // Lengthens the legs at a bend so that the weld keeps its size in the mitred section. With k2
  // set, L0 = 5 and a turn of 90 degrees, L2 becomes 5 / 0.7071 = 7.07 while L1 stays 5. If both
  // switches are set, k2 wins here and in turn.
  void legs(double theta, double L0, double& L1, double& L2) const {
    if (c_.k2 == 1) {
      L1 = L0;
      L2 = L0 / std::cos(theta / 2);
    } else if (c_.k1 == 1) {
      L1 = L0 / std::cos(theta / 2);
      L2 = L0;
    } else {
      const double s = norm(cross(b_, v_));
      L1 = L0 / std::cos(theta * s / 2);
      L2 = L0 / std::cos((theta - theta * s) / 2);
    }
  }

  void first_frame(double L0) {
    const size_t n = path_.size();
    const auto nn = db_segment(ip_node_norm);
    const int32_t p1 = path_[0];
    const Vec n1 = {nn(3 * int64_t{p1 - 1} + 1), nn(3 * int64_t{p1 - 1} + 2), nn(3 * int64_t{p1 - 1} + 3)};
    const Vec x1 = x(1);
    // A closed path starts in the bisecting direction of its last and first segments, an open one
    // along its first segment.
    t_ = closed_ ? unit(unit(x(2) - x1) + unit(x1 - x(n - 1))) : unit(x(2) - x1);
    auto perp = [&](const Vec& y) { return y - dot(y, t_) * t_; };
    if (c_.dir1 != 0) v_ = unit(perp(faces_.node(c_.dir1) - x1));
    if (c_.dir2 != 0) {
      int32_t g = 0;
      // Looks for the nearest face whose normal opposes the node's. Direction node 2 is then taken
      // from this point, not from the path node.
      R_ = onto(x1, n1, 2, 0.0, &g);
      w_ = unit(perp(faces_.node(c_.dir2) - R_));
      if (c_.dir1 == 0) {
        const Vec ng = g != 0 ? faces_.normal(g) : Vec{0, 0, 0};
        // With just the second direction given, a point lifted off that face is projected onto
        // faces that look towards w_; the line from the path node to it gives v_.
        v_ = unit(onto(x1 + (0.1 * L0) * ng, w_, 1, 0.3) - x1);
      }
      return;
    }
    if (c_.dir1 == 0) {
      int32_t slots[5];
      double distances[5];
      weld_nearest(faces_, p1, x1, L0, slots, distances);
      // The faces of the other part that face the node: their normals
      // oppose the node's. At an obtuse corner the node's normal (weighted
      // by the areas of its faces) can lean past the base's surface; then
      // the faces most opposed to it serve.
      double least = 1e30;
      for (int32_t s : slots)
        if (s != 0) least = std::min(least, dot(faces_.normal(s), n1));
      for (int32_t& s : slots) {
        if (s == 0) continue;
        const double along = dot(faces_.normal(s), n1);
        if (least > 0 ? along > least + 1e-9 : along > 0) s = 0;
      }
      for (int s = 0; s < 5; ++s) {
        if (slots[s] == 0) continue;
        // Normals within about 37 degrees of each other count once, so a finely meshed flat side
        // does not outweigh another side in the sum.
        for (int q = s + 1; q < 5; ++q)
          if (slots[q] != 0 && dot(faces_.normal(slots[q]), faces_.normal(slots[s])) > 0.8) slots[q] = 0;
      }
      Vec sum{0, 0, 0};
      for (int32_t s : slots)
        if (s != 0) sum = sum + faces_.normal(s);
      v_ = unit(sum);
      if (!closed_) v_ = unit(perp(v_));
    }
    w_ = unit(cross(v_, t_));
    // Puts w_ on the side to which the node's normal points.
    if (dot(cross(v_, t_), n1) < 0) w_ = -1.0 * w_;
  }

  // Walks the path once and carries the frame along. At a bend the frame turns by half the angle
  // before the section and by the other half after it, so the section lies in the mitre plane and
  // the full turn reaches the next node.
  void sections() {
    const size_t n = path_.size();
    const double L0 = c_.a * std::sqrt(2.0);
    m_ = kNodes[c_.type];
    section_.assign(n * static_cast<size_t>(m_), Vec{0, 0, 0});
    // Starting values for the projections: along returns the previous section's point when no face
    // fits.
    R_ = T_ = E_ = x(1);
    first_frame(L0);
    for (size_t k = 1; k <= n; ++k) {
      const Vec xk = x(k);
      const double h = theta_[k] / 2;
      double L1 = L0, L2 = L0;
      // The first frame was already set up in the bisecting direction, so it is not turned here;
      // b_ is still needed for the leg lengths and for the half turn afterwards.
      if (k == 1 && closed_) {
        if (h > 0) b_ = unit(cross(unit(x(2) - x(1)), unit(x(1) - x(n - 1))));
        legs(theta_[k], L0, L1, L2);
      } else if (k != 1 && !(k == n && !closed_)) {
        const Vec next = k == n ? x(2) : x(k + 1);
        const Vec tn = unit(next - xk), tp = unit(xk - x(k - 1)), mid = unit(tn + tp);
        if (h > 0) {
          b_ = unit(cross(tn, tp));
          turn(h);
        }
        if (k != n) {
          // Removing the component along the bisector puts both legs into the mitre plane.
          v_ = unit(v_ - dot(v_, mid) * mid);
          w_ = unit(w_ - dot(w_, mid) * mid);
        }
        legs(theta_[k], L0, L1, L2);
      }
      // Legs on the surfaces.
      R_ = along(xk, v_, v_, 2, -0.5, R_);
      // Aims the leg along the surface: a point one tenth of a leg out is projected onto faces
      // looking towards w_, and v_ is redirected to it. The second leg is treated likewise from
      // T_, with the roles of the two directions exchanged.
      v_ = unit(onto(xk + (0.1 * L0) * v_, w_, 1, 0.3) - xk);
      T_ = along(xk, v_, v_, 1, 0.3, T_);
      w_ = unit(onto(T_ + (0.1 * L2) * w_, v_, 1, 0.3) - T_);
      const double cw = std::clamp(dot(v_, w_), -1.0, 1.0);
      // Keeps the throat when the legs are not square to each other. At 90 degrees the factor is
      // 1, at 120 degrees 1 / (1.414 * 0.5) = 1.414; beyond about 124 degrees the cap of 1.5 holds
      // and the throat shrinks.
      const double f = std::min(1.5, 1.0 / (std::sqrt(2.0) * std::cos(std::acos(cw) / 2)));
      L1 *= f;
      L2 *= f;
      E_ = onto(T_ + L2 * w_, v_, 1, 0.3);
      // Decided at the first section for the whole weld: whether the legs' cross product runs
      // against the path, in which case the two ends of the elements are swapped.
      if (k == 1) flip_ = dot(cross(w_, v_), x(2) - x(1)) < 0;
      const Vec g = xk - R_;
      const double gv = std::fabs(dot(unit(g), v_));
      // The gap counts only if it runs nearly along v_: a length of 2 with cosine 0.95 gives 1.9,
      // with cosine 0.8 it gives 0.
      const double G = gv > 0.9 ? norm(g) * gv : 0.0;
      // At bends above about 29 degrees the end of leg 2 is pulled onto nearby faces that do not
      // look along w_. When several qualify, the next one starts from the point already moved.
      if (theta_[k] > 0.5) {
        int32_t slots[5];
        double distances[5];
        weld_nearest(faces_, path_[k - 1], E_, 0.3 * L0, slots, distances);
        for (int32_t s : slots) {
          if (s == 0) continue;
          const Vec ns = faces_.normal(s);
          if (!(dot(ns, w_) < 0.1)) continue;
          const std::array<int32_t, 4> q = faces_.corners(s);
          Vec p, local;
          double d1;
          weld_project_2(faces_.node(q[0]), faces_.node(q[1]), faces_.node(q[2]), E_, ns, p, d1, local);
          if (q[3] != 0) {
            Vec p2;
            double d2;
            weld_project_2(faces_.node(q[2]), faces_.node(q[3]), faces_.node(q[0]), E_, ns, p2, d2, local);
            // Of a quadrilateral's two triangles, the one with the smaller penalised distance
            // supplies the point.
            if (!(d1 < d2)) p = p2;
          }
          E_ = p;
        }
      }
      // From here on leg 2 points from R_ to the final end point, and this direction also goes on
      // to the next section.
      w_ = unit(E_ - R_);
      // Section nodes.
      Vec* y = &section_[(k - 1) * static_cast<size_t>(m_)];
      if (c_.type == 3) {
        // In type 3, nodes 1 and 3 lie on leg 1 and nodes 2 and 4 on leg 2, starting at the
        // offset; leg 2 adds the gap because it is measured from R_.
        y[0] = nearest(xk + c_.r * v_);
        y[1] = nearest(R_ + (G + c_.r) * w_);
        y[2] = nearest(xk + (c_.r + L1) * v_);
        y[3] = nearest(R_ + (G + c_.r + L2) * w_);
      } else {
        for (int i = 0; i < m_; ++i) {
          y[i] = T_ + (L1 * kMeshCoord[i][0]) * v_ + (L2 * kMeshCoord[i][1]) * w_;
          if (kOnBoundary[i] == 1) y[i] = nearest(y[i]);
        }
      }
      // A section without area (no leg direction found on the surfaces)
      // would mesh a weld of flat elements.
      const double area = norm(cross(L1 * v_, L2 * w_)) / 2;
      if (!(area > 1e-6 * L0 * L0)) stop_value(c_, 1, 1, kNoSection, user_id(path_[k - 1]));
      if (h > 0) turn(h);
    }
  }

  void slices_and_elements(std::string& out) {
    const size_t n = path_.size();
    // Path length along node 1 of the sections.
    std::vector<double> s(n + 1, 0.0);
    auto node1 = [&](size_t k) { return section_[(k - 1) * static_cast<size_t>(m_)]; };
    // A closed path measures its last step to the first section, because the ring ends there.
    for (size_t k = 2; k <= n; ++k) s[k] = s[k - 1] + norm((closed_ && k == n ? node1(1) : node1(k)) - node1(k - 1));
    const double L = s[n];
    int64_t M = 0;
    std::vector<double> q;
    if (c_.layers == 0) {
      // One layer per path segment: the slices are the sections.
      M = static_cast<int64_t>(n) - 1;
    } else {
      std::vector<double> bounds = {0.0};
      for (size_t k = 2; k < n; ++k)
        if (theta_[k] > 0.1) bounds.push_back(s[k]);
      bounds.push_back(L);
      const size_t stretches = bounds.size() - 1;
      if (static_cast<size_t>(c_.layers) < stretches) stop(c_, 1, 4, kFewerLayersThanStretches);
      std::vector<int64_t> count(stretches);
      int64_t sum = 0;
      for (size_t i = 0; i < stretches; ++i) {
        // Layers are shared out by length, at least one per stretch: 10 layers over lengths 70 and
        // 30 give 7 and 3.
        count[i] = std::max<int64_t>(1, std::llround(c_.layers * (bounds[i + 1] - bounds[i]) / L));
        sum += count[i];
      }
      // Rounding can give too many. Each round takes one from all stretches with the largest
      // count, so the total may end below the request: 5 layers on three equal stretches start as
      // 2, 2, 2 and end as 1, 1, 1. No count reaches 0, because the stop above ensures at least as
      // many layers as stretches.
      while (sum > c_.layers) {
        const int64_t largest = *std::max_element(count.begin(), count.end());
        for (int64_t& v : count)
          if (v == largest) {
            --v;
            --sum;
          }
      }
      M = sum;
      q.push_back(0.0);
      double at = 0.0;
      for (size_t i = 0; i < stretches; ++i)
        for (int64_t l = 0; l < count[i]; ++l) {
          at += (bounds[i + 1] - bounds[i]) / static_cast<double>(count[i]);
          q.push_back(at);
        }
      // Replaces the accumulated sum, whose rounding could leave the last slice off the end of the
      // path.
      q.back() = L;
    }
    // A closed weld has no end slice of its own; its last elements connect back to slice 1.
    const int64_t slices = closed_ ? M : M + 1;
    const int32_t base = node_id_;
    out += "*NODE\n";
    size_t k = 2;
    for (int64_t j = 1; j <= slices; ++j) {
      std::vector<Vec> y(static_cast<size_t>(m_));
      if (c_.layers != 0) {
        const double at = std::min(q[static_cast<size_t>(j - 1)], L);
        while (k < n && s[k] < at) ++k;
        // Weight of the section before the slice: with s of 10 and 20 and a slice at 12 it is 0.8.
        // k is not reset between slices because their positions ascend.
        const double lambda = (s[k] - at) / (s[k] - s[k - 1]);
        for (int i = 0; i < m_; ++i)
          y[static_cast<size_t>(i)] = (1 - lambda) * section_[(k - 1) * static_cast<size_t>(m_) + static_cast<size_t>(i)] +
                                      lambda * section_[(k - 2) * static_cast<size_t>(m_) + static_cast<size_t>(i)];
      } else {
        const size_t sec = std::min(static_cast<size_t>(j), n);
        for (int i = 0; i < m_; ++i) y[static_cast<size_t>(i)] = section_[(sec - 1) * static_cast<size_t>(m_) + static_cast<size_t>(i)];
      }
      for (int i = 0; i < m_; ++i) {
        // Interpolating between sections cuts straight across curved surfaces, so boundary nodes
        // are projected again.
        if (kOnBoundary[i] == 1 && (c_.type != 3 || i < 3)) y[static_cast<size_t>(i)] = nearest(y[static_cast<size_t>(i)]);
        const Vec& p = y[static_cast<size_t>(i)];
        out += korvane::deck_write("(i8,3e16.9)", ++node_id_, p[0], p[1], p[2]) + "\n";
      }
    }
    out += "*ELEMENT_SOLID\n";
    // Relies on the nodes having been written slice by slice, m_ at a time: base 1000, m_ 7, slice
    // 2 and node 3 give 1010.
    auto id = [&](int64_t slice, int c) { return base + static_cast<int32_t>((slice - 1) * m_ + c); };
    for (int64_t j = 1; j <= M; ++j) {
      int64_t A = j, B = closed_ && j == M ? 1 : j + 1;
      if (flip_) std::swap(A, B);
      for (int cell = kFirstCell[c_.type]; cell <= kLastCell[c_.type]; ++cell) {
        const int* cc = kCells[cell - 1];
        int32_t nodes[8];
        if (cc[3] != 0) {
          for (int i = 0; i < 4; ++i) {
            nodes[i] = id(A, cc[i]);
            nodes[4 + i] = id(B, cc[i]);
          }
        } else {
          // A triangular cell becomes an eight-node element with two collapsed edges: nodes 5 and
          // 6 coincide, and so do 7 and 8.
          const int32_t a[8] = {id(A, cc[1]), id(A, cc[0]), id(B, cc[0]), id(B, cc[1]),
                                id(A, cc[2]), id(A, cc[2]), id(B, cc[2]), id(B, cc[2])};
          std::copy(a, a + 8, nodes);
        }
        out += korvane::fortran_write("(10i8)", ++element_id_, c_.part, nodes[0], nodes[1], nodes[2], nodes[3], nodes[4],
                                      nodes[5], nodes[6], nodes[7]) +
               "\n";
      }
    }
  }

  const Command& c_;
  int32_t& node_id_;
  int32_t& element_id_;
  Faces faces_;
  std::vector<int32_t> path_;
  std::vector<double> theta_;
  bool closed_ = false, flip_ = false;
  int m_ = 0;
  Vec t_{0, 0, 0}, v_{0, 0, 0}, w_{0, 0, 0}, b_{0, 0, 0}, R_{0, 0, 0}, T_{0, 0, 0}, E_{0, 0, 0};
  std::vector<Vec> section_;
};

}  // namespace

void generate_weld() {
  const int32_t records = preprocess::records(kWeld);
  if (records < 1) return;
  // Numbering starts above the largest ids of the model, so the generated mesh does not collide
  // with it.
  int32_t node_id = iglobal(w::largest_node_id), element_id = iglobal(w::largest_element_id);
  // The whole deck is built before the file is written, so that a weld
  // that stops the run leaves no partial file behind.
  std::string deck;
  for (int32_t o = 1; o <= records; ++o) {
    const Command c = read_command(o);
    Weld(c, node_id, element_id).build(deck);
  }
  deck += "*END\n";
  const std::string path = korvane::output_path("weld.k");
  auto fail = [&](int32_t message) {
    korvane::error2(kWeld, 1, 0, 0, message, 1, path, 1, static_cast<int32_t>(path.size()));
    korvane::stop_code(1);
  };
  // Checked before the file is opened, since opening it for writing would empty the input deck.
  if (korvane::is_input_deck(path)) fail(kOverInput);
  std::FILE* f = korvane::create_result_file(path, "w");
  if (!f) fail(kCannotWrite);
  const bool written = std::fwrite(deck.data(), 1, deck.size(), f) == deck.size();
  // fclose stands first in the condition so that the file is closed even after a short write. It
  // can fail by itself when buffered data does not reach the disk; in both cases the incomplete
  // file is removed.
  if (std::fclose(f) != 0 || !written) {
    korvane::remove_result_file(path);
    fail(kCannotWrite);
  }
  const std::string line = " *** Termination after weld generation ***\n";
  std::printf("%s", line.c_str());
  std::fflush(stdout);
  korvane::write_rawinfo(line, static_cast<int32_t>(line.size()));
  // Ends the run with code 0, so with weld commands present the caller does not get control back.
  korvane::stop_code(0);
}

}  // namespace weld
