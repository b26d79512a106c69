/*
 * Measures the wall thickness of a part at sensor points: it finds a first exterior face near the
 * point, then the opposite face along a line through the material. The sensor's words carry the
 * state between calls, namely position, face pair, measuring axis and last thickness, so one
 * result steers the next search. A measurement tries the neighbourhood of the known pair first and
 * falls back on the faces of the whole part. Set-up has to fill the words before the periodic
 * routine runs, which moves the sensors with their elements, measures those inside their time
 * window and writes rows when they are due.
 */
#include "solver/output/output_sensor_thickness.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "solver/deck/keyword.h"
#include "solver/elements/element_shape.h"
#include "solver/geometry/set_definitions.h"
#include "solver/output/output_sensor.h"
#include "solver/output/thickness.h"
#include "solver/report/ascii_output.h"
#include "solver/report/ascii_output_periodic.h"
#include "solver/report/error.h"
#include "solver/report/file_names.h"
#include "solver/report/info.h"
#include "solver/store/database.h"
#include "solver/store/database_faces.h"
#include "solver/store/database_functions.h"
#include "solver/store/globals.h"
#include "solver/topology/init_misc.h"
#include "solver/topology/init_mesh_words.h"
#include "solver/util/math_face.h"

namespace korvane {

namespace {

constexpr int kKeyword = 161;
constexpr int kUnit = 142;
constexpr int kSlot = 64;
constexpr int kWords = 100;
// Stands for no thickness found, and also serves as the end time of a sensor without one.
constexpr double kNone = 1e20;
constexpr size_t kTrackLimit = 1000;
// Cosine below which a face counts as lying along a measuring line.
constexpr double kGrazing = 1e-3;

const char* const kRule =
    "#------------------------------------------------------------------------------------------------------|--------|";
const char* const kHead =
    "#                                                title                                                 |   id   |";

// Words of a sensor (from 0): integers and reals.
enum IWord { kId, kFixed, kFirst, kOpposite, kPart, kElement, kFamily };
// Offsets of the first word of a group: the axis fills 4 to 6, the parametric point 9 to 12 and
// the direction 13 to 15, so a new word must not land in these gaps.
enum RWord { kX = 0, kThickness = 3, kAxis = 4, kBegin = 7, kEnd = 8, kXi = 9, kDirection = 13 };

double dot(const double* a, const double* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
void cross(const double* a, const double* b, double* c) {
  c[0] = a[1] * b[2] - a[2] * b[1];
  c[1] = a[2] * b[0] - a[0] * b[2];
  c[2] = a[0] * b[1] - a[1] * b[0];
}
// Returns false for a zero or NaN length and leaves the vector as it was. Callers use this to
// learn whether an axis or a direction was given at all.
bool unit(double* a) {
  const double l = std::sqrt(dot(a, a));
  if (!(l > 0.0)) return false;
  for (int c = 0; c < 3; ++c) a[c] /= l;
  return true;
}
// Node numbers start at 1. A 0 in a face's node list would point ahead of the segment, hence the
// tests for nd below 1 where optional nodes can occur.
const double* xyz(int32_t n) { return db_segment(ip_node_coord).data() + 3 * int64_t{n - 1}; }

// 3 x 3 system J d = r by Cramer's rule, J given by its columns.
bool solve3(const double* c0, const double* c1, const double* c2, const double* r, double* d) {
  double x[3];
  cross(c1, c2, x);
  const double det = dot(c0, x);
  // An exactly zero or non-finite determinant is refused, and the callers then give up their
  // iteration. Columns (2,0,0), (0,4,0), (0,0,5) with r = (2,8,5) have determinant 40 and give d =
  // (1,2,1).
  if (det == 0.0 || !std::isfinite(det)) return false;
  double y[3];
  d[0] = dot(r, x) / det;
  cross(r, c2, y);
  d[1] = dot(c0, y) / det;
  cross(c1, r, y);
  d[2] = dot(c0, y) / det;
  return true;
}

// Current unit outward normal of a face from its corners.
void face_normal(int32_t f, double* n) {
  int32_t nd[16];
  get_face_nodes(f, nd);
  double a[3], b[3];
  if (face_type(f) % 2 == 1) {
    for (int c = 0; c < 3; ++c) a[c] = xyz(nd[1])[c] - xyz(nd[0])[c], b[c] = xyz(nd[2])[c] - xyz(nd[0])[c];
  } else {
    // The cross product of the diagonals uses all four corners, which gives a mean normal for a
    // warped face. The sign follows the node order of the face.
    for (int c = 0; c < 3; ++c) a[c] = xyz(nd[2])[c] - xyz(nd[0])[c], b[c] = xyz(nd[3])[c] - xyz(nd[1])[c];
  }
  cross(a, b, n);
  unit(n);
}

// Squared length of the longer corner diagonal of face f (of its longest
// edge for a triangle).
double face_size2(int32_t f) {
  int32_t nd[16];
  get_face_nodes(f, nd);
  const int corners = face_type(f) % 2 == 1 ? 3 : 4;
  double largest = 0.0;
  for (int a = 0; a < corners; ++a)
    for (int b = a + 1; b < corners; ++b) {
      double d2 = 0.0;
      for (int c = 0; c < 3; ++c) d2 += (xyz(nd[b])[c] - xyz(nd[a])[c]) * (xyz(nd[b])[c] - xyz(nd[a])[c]);
      largest = std::max(largest, d2);
    }
  return largest;
}

// Where the line through p along dir meets face f: 0 no hit, 1 or 2 the
// triangle of the corners that was hit; xi the parametric point and at the
// point on the face (also without a hit).
int project(int32_t f, const double* p, const double* dir, double* xi, double* at) {
  int32_t nd[16];
  get_face_nodes(f, nd);
  const bool tri = face_type(f) % 2 == 1;
  int32_t hit = 0;
  double lam[3] = {0.0, 0.0, 0.0};
  xi[0] = xi[1] = xi[2] = 0.0;
  thickness_parloc_tri(xyz(nd[0]), xyz(nd[1]), xyz(nd[2]), p, dir, hit, lam);
  int which = hit == 1 ? 1 : 0;
  if (tri) {
    std::copy_n(lam, 3, xi);
  } else if (hit == 1) {
    // Turns the three weights into quadrilateral coordinates, with corners 1 to 3 at (-1,-1),
    // (1,-1) and (1,1). Weights (0.5, 0, 0.5) lie halfway along the shared diagonal and give (0,
    // 0).
    xi[0] = -lam[0] + lam[1] + lam[2], xi[1] = -lam[0] - lam[1] + lam[2];
  } else if (nd[3] >= 1) {
    // The other half of the quadrilateral, corners 3, 4 and 1 in that order, so the mapping
    // changes its signs. The same diagonal midpoint gives (0, 0) here as well, and the halves join
    // without a jump.
    thickness_parloc_tri(xyz(nd[2]), xyz(nd[3]), xyz(nd[0]), p, dir, hit, lam);
    if (hit == 1) which = 2;
    xi[0] = lam[0] - lam[1] - lam[2], xi[1] = lam[0] + lam[1] - lam[2];
  }
  // Evaluated from the parametric point of the face itself, so on a curved face the point lies on
  // the face and not on the flat triangle used for the hit.
  face_coord_at_parametric_location(f, xi, at);
  return which;
}

// Normal projection of p onto face f: signed distance along the face's
// normal, parametric point and how far outside the face it lies.
struct Foot {
  // The large defaults mean that no foot was found; measure tests outside, which is lowered solely
  // on convergence.
  double q = 1e10, outside = 1e10;
  double xi[3] = {0.0, 0.0, 0.0};
};

// Starts from the projection onto the flat corner triangle and refines it by Newton steps on X(l)
// + q * N = P. N stays the normal of the flat triangle throughout, so q is a distance along that
// fixed direction.
Foot foot_on_triangle(int32_t f, const double* P) {
  Foot r;
  int32_t nd[16];
  get_face_nodes(f, nd);
  const int32_t type = face_type(f);
  const int m = type == 1 ? 3 : type == 3 ? 6 : 10;
  const double *x1 = xyz(nd[0]), *x2 = xyz(nd[1]), *x3 = xyz(nd[2]);
  double e32[3], e13[3], N[3];
  for (int c = 0; c < 3; ++c) e32[c] = x3[c] - x2[c], e13[c] = x1[c] - x3[c];
  cross(e32, e13, N);
  const double len = std::sqrt(dot(N, N));
  if (!(len > 0.0)) return r;
  const double A = 0.5 * len;
  for (double& v : N) v /= len;
  double u1[3], u2[3];
  cross(N, e32, u1);
  cross(N, e13, u2);
  unit(u1), unit(u2);
  const double h1 = 2.0 * A / std::sqrt(dot(e32, e32)), h2 = 2.0 * A / std::sqrt(dot(e13, e13));
  const double p1[3] = {P[0] - x1[0], P[1] - x1[1], P[2] - x1[2]};
  const double p2[3] = {P[0] - x2[0], P[1] - x2[1], P[2] - x2[2]};
  // A coordinate is 1 at its corner and falls to 0 over the height to the opposite edge. With
  // corners (0,0), (1,0), (0,1) and the point (0.25, 0.25), h1 is 0.707 and the projection -0.354,
  // so l[0] = 1 - 0.5 = 0.5.
  double l[3] = {dot(u1, p1) / h1 + 1.0, dot(u2, p2) / h2 + 1.0, 0.0};
  l[2] = 1.0 - l[0] - l[1];
  double q = dot(N, p1);
  r.q = q;
  auto out_of_bounds = [&] { return std::max({l[0], l[1], l[2]}) > 1.5 || std::min({l[0], l[1], l[2]}) < -0.5; };
  // Ends early when the flat estimate is far off the face or the point is farther away than the
  // larger height. q is already set here, but outside still holds its default, so measure drops
  // the face.
  if (out_of_bounds() || std::fabs(q) > std::max(h1, h2)) return r;
  for (int step = 1; step <= 400; ++step) {
    double n[10], dn[20];
    shapefun_tri(n, dn, l, type);
    double X[3] = {}, X1[3] = {}, X2[3] = {};
    for (int k = 0; k < m; ++k) {
      if (nd[k] < 1) continue;
      for (int c = 0; c < 3; ++c) {
        X[c] += n[k] * xyz(nd[k])[c];
        X1[c] += dn[k] * xyz(nd[k])[c];
        // Derivatives for the second coordinate start at entry 10. There is no third set, because
        // l[2] is tied to the other two and restored after each step.
        X2[c] += dn[10 + k] * xyz(nd[k])[c];
      }
    }
    const double res[3] = {X[0] + q * N[0] - P[0], X[1] + q * N[1] - P[1], X[2] + q * N[2] - P[2]};
    // A squared distance against an area, so the tolerance scales with the face: for A = 1 the
    // point has to be met within about 3.2e-4.
    if (dot(res, res) <= 1e-7 * A) {
      r.q = q;
      r.outside = std::max({0.0, -l[0], -l[1], -l[2]});
      std::copy_n(l, 3, r.xi);
      return r;
    }
    double d[3];
    if (!solve3(X1, X2, N, res, d)) break;
    const double dl = std::hypot(d[0], d[1]);
    // One step moves the coordinates by at most 0.5: a step of length 2 is scaled by 0.25. After
    // 100 steps a further factor of 0.5, then 0.1 and 0.01, damps an iteration that swings to and
    // fro.
    double s = dl > 0.5 ? 0.5 / dl : 1.0;
    if (step > 100) s *= step <= 200 ? 0.5 : step <= 300 ? 0.1 : 0.01;
    l[0] -= s * d[0], l[1] -= s * d[1], q -= s * d[2];
    l[2] = 1.0 - l[0] - l[1];
    if (out_of_bounds()) break;
  }
  r.q = 1e10;
  return r;
}

// The same iteration on a quadrilateral, started at its centre. The normal is taken from the
// tangents there and then held fixed.
Foot foot_on_quad(int32_t f, const double* P) {
  Foot r;
  int32_t nd[16];
  get_face_nodes(f, nd);
  const int32_t type = face_type(f);
  const int m = type == 2 ? 4 : type == 4 ? 9 : 16;
  auto eval = [&](const double* xi, double* X, double* X1, double* X2) {
    double n[16], dn[32];
    shapefun_quad(n, dn, xi, type);
    for (int c = 0; c < 3; ++c) X[c] = X1[c] = X2[c] = 0.0;
    for (int k = 0; k < m; ++k) {
      if (nd[k] < 1) continue;
      for (int c = 0; c < 3; ++c) {
        X[c] += n[k] * xyz(nd[k])[c];
        X1[c] += dn[k] * xyz(nd[k])[c];
        X2[c] += dn[16 + k] * xyz(nd[k])[c];
      }
    }
  };
  double xi[2] = {0.0, 0.0}, q = 0.0, X[3], X1[3], X2[3], N[3];
  eval(xi, X, X1, X2);
  cross(X1, X2, N);
  if (!unit(N)) return r;
  const double *c1 = xyz(nd[0]), *c2 = xyz(nd[1]), *c3 = xyz(nd[2]), *c4 = xyz(nd[3]);
  double d1[3], d2[3], dn[3];
  for (int c = 0; c < 3; ++c) d1[c] = c3[c] - c1[c], d2[c] = c4[c] - c2[c];
  cross(d1, d2, dn);
  // A face whose normal at the centre points against that of its corner diagonals is folded over,
  // and no foot is sought on it.
  if (dot(dn, N) < 0.0) return r;
  double m12[3], m34[3], m23[3], m41[3];
  for (int c = 0; c < 3; ++c) {
    m12[c] = 0.5 * (c1[c] + c2[c]) - 0.5 * (c3[c] + c4[c]);
    m23[c] = 0.5 * (c2[c] + c3[c]) - 0.5 * (c4[c] + c1[c]);
  }
  std::copy_n(m12, 3, m34), std::copy_n(m23, 3, m41);
  // The vectors join the midpoints of opposite edges, so the product of their lengths stands in
  // for the area: a 2 x 3 rectangle gives a squared tolerance of 6e-7.
  const double tol = 1e-7 * std::sqrt(dot(m34, m34)) * std::sqrt(dot(m41, m41));
  int limited = 0;
  for (int step = 1; step <= 100; ++step) {
    eval(xi, X, X1, X2);
    const double res[3] = {X[0] + q * N[0] - P[0], X[1] + q * N[1] - P[1], X[2] + q * N[2] - P[2]};
    if (dot(res, res) <= tol) {
      r.q = q;
      // Distance past the edges in parametric units, 0 inside: (1.05, 0.3) gives 0.05, which
      // measure still accepts.
      r.outside = std::hypot(std::max(0.0, std::fabs(xi[0]) - 1.0), std::max(0.0, std::fabs(xi[1]) - 1.0));
      r.xi[0] = xi[0], r.xi[1] = xi[1];
      return r;
    }
    double d[3];
    if (!solve3(X1, X2, N, res, d)) break;
    const double limit = step < 50 ? 0.5 : 0.1, dl = std::hypot(d[0], d[1]);
    double s = 1.0;
    if (dl > limit) {
      s = limit / dl;
      // Shortened steps are counted, and the tenth one ends the search, as an iteration that keeps
      // being cut back is not settling on this face.
      if (++limited > 9) break;
    }
    xi[0] -= s * d[0], xi[1] -= s * d[1], q -= s * d[2];
    if (std::fabs(xi[0]) > 1.5 || std::fabs(xi[1]) > 1.5) break;
  }
  r.q = 1e10;
  return r;
}

// Tells three outcomes apart: a thickness with both faces, a first face without an opposite one,
// and a rejected pair. update keeps the sensor's stored pair in the second case and clears it in
// the third.
struct Measure {
  double thickness = kNone;
  int32_t first = 0, opposite = 0;
  bool rejected = false;
};

// The second stage of a measurement from the point P on its first face F1
// (at parametric point xi): the opposite face along the line from the face
// into the part. `axis` in: the axis that found F1 (or none), out: the
// measuring axis.
Measure through(const std::vector<int32_t>& candidates, const double* P, int32_t F1, const double* xi, bool has_axis,
                double* axis) {
  Measure out;
  const auto ext = db_segment(ip_face_ext);
  double p1[3], nF1[3], u[3], at1[3] = {xi[0], xi[1], xi[2]};
  face_coord_at_parametric_location(F1, at1, p1);
  face_normal(F1, nF1);
  for (int c = 0; c < 3; ++c) u[c] = P[c] - p1[c];
  // A point on the first face (within a millionth of the face's size, where
  // P - p1 is rounding and points anywhere) is measured along the line that
  // found the face: the axis, or the face's normal.
  if (!(dot(u, u) > 1e-12 * face_size2(F1)))
    for (int c = 0; c < 3; ++c) u[c] = has_axis ? axis[c] : nF1[c];
  if (!unit(u)) {
    out.first = F1;
    return out;
  }
  // The normal of the first face points outward, so turning the line against it makes it run into
  // the part, whichever side of the face P lies on.
  if (dot(u, nF1) > 0.0)
    for (double& v : u) v = -v;
  std::copy_n(u, 3, axis);
  double best2 = kNone, nF2[3] = {0.0, 0.0, 0.0};
  int32_t F2 = 0;
  for (int32_t G : candidates) {
    if (G < 1 || G > ext.count || ext(G) == 0) continue;
    double n[3], gx[3], at[3];
    face_normal(G, n);
    // Keeps faces whose outward normal is within about 26 degrees of the line, that is, faces
    // where the line leaves the part. The first face drops out here, since its own normal points
    // against u.
    if (dot(n, u) < 0.9) continue;
    if (project(G, P, u, gx, at) == 0) continue;
    // Measured from the point on the first face and not from P. In a wall 4 thick with the sensor
    // 1 below the first face, t is 4 and not 3.
    const double d[3] = {at[0] - p1[0], at[1] - p1[1], at[2] - p1[2]};
    const double t = std::sqrt(dot(d, d));
    if (t < best2) F2 = G, best2 = t, std::copy_n(n, 3, nF2);
  }
  out.first = F1;
  if (F2 == 0) return out;
  // Parallel opposite faces give -1. The limit of -0.2 asks for more than about 101 degrees
  // between the outward normals, so faces meeting at a right-angled corner are turned down.
  if (dot(nF1, nF2) > -0.2) {
    // Faces that do not face each other: no thickness, the pair forgotten.
    out.first = 0;
    out.rejected = true;
    for (int c = 0; c < 3; ++c) axis[c] = 0.0;
    return out;
  }
  // The mean of both normals, pointing out of the first face: (0,0,1) and (0,0,-1) give (0,0,1).
  // Its sign does not matter to the next measurement, which compares absolute distances and turns
  // the line inward again.
  for (int c = 0; c < 3; ++c) axis[c] = nF1[c] - nF2[c];
  unit(axis);
  out.opposite = F2;
  out.thickness = best2;
  return out;
}

// One measurement over the candidate faces (exterior faces only).
Measure measure(const std::vector<int32_t>& candidates, const double* P, double* axis, double* direction) {
  const auto ext = db_segment(ip_face_ext);
  // Both vectors are normalised in place in the caller's arrays. A stored axis takes precedence
  // over a given direction, and with neither the nearest foot on a face decides.
  const bool has_axis = unit(axis);
  const bool has_direction = unit(direction);
  struct First {
    int32_t face;
    double s, xi[3], size;
  };
  std::vector<First> firsts;
  double best = kNone;
  for (int32_t G : candidates) {
    if (G < 1 || G > ext.count || ext(G) == 0) continue;
    double s = kNone, xi[3], at[3];
    if (has_axis) {
      // A face along the line (a side wall at the point's edge) meets it
      // nowhere or everywhere: it is no face the line finds.
      double n[3];
      face_normal(G, n);
      if (std::fabs(dot(n, axis)) < kGrazing) continue;
      if (project(G, P, axis, xi, at) == 0) continue;
      const double d[3] = {at[0] - P[0], at[1] - P[1], at[2] - P[2]};
      s = dot(d, axis);
    } else if (has_direction) {
      double n[3];
      face_normal(G, n);
      // The direction just selects faces whose outward normal lies within about 26 degrees of it;
      // the distance is then taken along the normal of the face itself.
      if (dot(n, direction) < 0.9) continue;
      if (project(G, P, n, xi, at) == 0) continue;
      const double d[3] = {at[0] - P[0], at[1] - P[1], at[2] - P[2]};
      s = dot(d, n);
    } else {
      const Foot ft = face_type(G) % 2 == 1 ? foot_on_triangle(G, P) : foot_on_quad(G, P);
      // A tenth of overhang is allowed, so that a point close to a shared edge does not slip
      // between two neighbouring faces.
      if (!(ft.outside < 0.1)) continue;
      s = ft.q;
      std::copy_n(ft.xi, 3, xi);
    }
    // Also refuses NaN, which would upset the comparisons for the nearest face.
    if (!(std::fabs(s) < kNone)) continue;
    First f{G, s, {xi[0], xi[1], xi[2]}, std::sqrt(face_size2(G))};
    if (std::fabs(s) < std::fabs(best)) best = s;
    firsts.push_back(f);
  }
  if (firsts.empty()) return Measure{};
  // The nearest face; without an axis or a direction, a point as near to
  // several faces (on an edge or a corner of the wall) is measured from each
  // of them, and the thinnest way through is its thickness.
  const First* nearest = nullptr;
  for (const First& f : firsts)
    if (nearest == nullptr || std::fabs(f.s) < std::fabs(nearest->s)) nearest = &f;
  // With a line prescribed there is one answer to look for, so ties between faces are not tried
  // out.
  if (has_axis || has_direction) return through(candidates, P, nearest->face, nearest->xi, has_axis, axis);
  Measure chosen;
  double chosen_axis[3] = {0.0, 0.0, 0.0};
  bool found = false;
  for (const First& f : firsts) {
    // The slack is a millionth of the size of the face being compared, enough to treat distances
    // that differ by rounding as equal.
    if (&f != nearest && !(std::fabs(f.s) <= std::fabs(best) + 1e-6 * f.size)) continue;
    // through overwrites the axis it is given, so each trial gets its own copy.
    double a[3] = {axis[0], axis[1], axis[2]};
    const Measure m = through(candidates, P, f.face, f.xi, false, a);
    // The result from the nearest face is the fallback while no trial has found an opposite face,
    // so a failure or a rejected pair is still reported to update.
    if (&f == nearest && !found) chosen = m, std::copy_n(a, 3, chosen_axis);
    if (m.opposite != 0 && (!found || m.thickness < chosen.thickness)) {
      chosen = m, std::copy_n(a, 3, chosen_axis);
      found = true;
    }
  }
  std::copy_n(chosen_axis, 3, axis);
  return chosen;
}

std::vector<int32_t> part_faces(int32_t part_uid) {
  const int32_t F = iglobal(w::face_count);
  std::vector<int> marks(static_cast<size_t>(std::max(F, 1)), 0);
  int id = part_uid;
  // Marks by the user id of the part, which is why the sensor words keep that id and not the
  // internal index. Interior faces may be among the marked ones; measure and through skip them.
  mark_faces_in_entity(marks.data(), 6, id, kKeyword);
  std::vector<int32_t> faces;
  for (int32_t f = 1; f <= F; ++f)
    if (marks[static_cast<size_t>(f - 1)] == 1) faces.push_back(f);
  return faces;
}

// The known pair and the exterior faces sharing a corner with it; empty when
// the neighbourhood is larger than the tracking list.
std::vector<int32_t> tracked_faces(int32_t f1, int32_t f2) {
  std::vector<int32_t> faces{f1, f2};
  const auto ptr = db_segment(ip_node_face_ptr);
  const auto list = db_segment(ip_node_face_list);
  const auto ext = db_segment(ip_face_ext);
  for (int32_t f : {f1, f2}) {
    int32_t nd[16];
    get_face_nodes(f, nd);
    for (int c = 0; c < 4; ++c) {
      const int32_t n = nd[c];
      if (n < 1 || n + 1 > ptr.count) continue;
      // The faces of node n are entries ptr(n) to ptr(n + 1) - 1 of the list. With ptr(8) = 21 and
      // ptr(9) = 25, node 8 has the faces in entries 21 to 24.
      for (int32_t k = ptr(n); k < ptr(n + 1) && k <= list.count; ++k) {
        const int32_t g = list(k);
        if (g < 1 || g > ext.count || ext(g) == 0) continue;
        if (std::find(faces.begin(), faces.end(), g) != faces.end()) continue;
        // An incomplete list could miss the thinner way through, so an empty one is returned and
        // update searches the whole part.
        if (faces.size() >= kTrackLimit) return {};
        faces.push_back(g);
      }
    }
  }
  return faces;
}

// Measures sensor k; stores the result unless no thickness was found.
void update(int32_t* iw, double* rw) {
  double axis[3] = {rw[kAxis], rw[kAxis + 1], rw[kAxis + 2]};
  double direction[3] = {rw[kDirection], rw[kDirection + 1], rw[kDirection + 2]};
  Measure m;
  bool done = false;
  if (iw[kFirst] != 0 && iw[kOpposite] != 0) {
    const auto faces = tracked_faces(iw[kFirst], iw[kOpposite]);
    if (!faces.empty()) {
      // Works on a copy, because measure changes the axis; after a failed attempt the full search
      // starts from the stored axis again.
      double a[3] = {axis[0], axis[1], axis[2]};
      m = measure(faces, rw + kX, a, direction);
      done = m.first != 0 && m.opposite != 0;
      if (done) std::copy_n(a, 3, axis);
    }
  }
  // Scans the faces of the whole part, which is the costly way. It is taken when no pair is known
  // or when tracking did not yield both faces.
  if (!done) m = measure(part_faces(iw[kPart]), rw + kX, axis, direction);
  // Without a result the thickness reads 0. After a plain miss the old pair and axis remain for
  // the next try, whereas a rejected pair is cleared, so the next search begins from the direction
  // or the nearest face.
  if (m.thickness >= kNone || m.rejected) {
    rw[kThickness] = 0.0;
    if (m.rejected) {
      iw[kFirst] = iw[kOpposite] = 0;
      for (int c = 0; c < 3; ++c) rw[kAxis + c] = 0.0;
    }
    return;
  }
  iw[kFirst] = m.first, iw[kOpposite] = m.opposite;
  rw[kThickness] = m.thickness;
  // With an axis stored, the next measurement follows it, so the given direction matters until the
  // first success and again after a rejection.
  std::copy_n(axis, 3, rw + kAxis);
}

void write_rows() {
  if (!ascii_unit(kUnit)) return;
  const int32_t n = iglobal(w::thickness_sensor_count);
  auto idata = db_segment(ip_sensor_thk_idata);
  auto rdata = db_segment(ip_sensor_thk_rdata);
  for (int32_t k = 1; k <= n; ++k) {
    const int32_t* iw = idata.data() + int64_t{kWords} * (k - 1);
    const double* rw = rdata.data() + int64_t{kWords} * (k - 1);
    // Sensors outside their time window get a row too, with the last thickness stored for them.
    ascii_write(kUnit, "(e13.6,i10,7e13.5)", rglobal(w::time), iw[kId], rw[kX], rw[kX + 1], rw[kX + 2],
                rw[kThickness], rw[kAxis], rw[kAxis + 1], rw[kAxis + 2]);
  }
}

}  // namespace

void init_output_sensor_thickness() {
  using init_mesh::lab;
  const init_mesh::Records rec(kKeyword);
  const int32_t n = rec.count;
  // Set before the early return, so that the periodic routine finds 0 when there are no sensors.
  iglobal(w::thickness_sensor_count) = n;
  if (n <= 0) return;
  const bool file = iglobal(w::run_report) == 1;
  if (file && ascii_open(kUnit, file_name_path(kSlot), AsciiStatus::unknown)) {
    write_unit_system_out(kUnit);
    ascii_write_line(kUnit, kRule);
    ascii_write_line(kUnit, kHead);
    ascii_write_line(kUnit, kRule);
  }
  write_iinfo("[ OUTPUT SENSOR THICKNESS ]", 0, 27, 0);
  write_blank();
  for (int32_t k = 1; k <= n; ++k)
    for (int32_t j = k + 1; j <= n; ++j)
      if (rec.i(j, 1) == rec.i(k, 1)) error1(kKeyword, j, 1, 1, 110, 1, rec.i(j, 1), 0, 0);
  auto idata = init_mesh::size_segment(ip_sensor_thk_idata, int64_t{kWords} * n);
  auto rdata = init_mesh::size_segment(ip_sensor_thk_rdata, int64_t{kWords} * n);
  init_mesh::size_segment(ip_sensor_thk_face, 1000 * int64_t{n});
  for (int32_t k = 1; k <= n; ++k) {
    int32_t* iw = idata.data() + int64_t{kWords} * (k - 1);
    double* rw = rdata.data() + int64_t{kWords} * (k - 1);
    const int32_t id = rec.i(k, 1), fixed = rec.i(k, 3), transform = rec.i(k, 4);
    int32_t part_uid = rec.i(k, 2);
    double x[3] = {rec.r(k, 1), rec.r(k, 2), rec.r(k, 3)};
    // An end time of 0 means no end: it becomes 1e20, which the window test in the periodic
    // routine does not reach.
    const double tb = rec.r(k, 4), td = rec.r(k, 5) == 0.0 ? kNone : rec.r(k, 5);
    if (transform != 0) {
      // Position and part id are both transformed before they are used, so the lookup, the stored
      // words and the echo agree.
      keyword::include_transform_coordinate(x, transform);
      int32_t nid = 0, eid = 0, pid = 0;
      keyword::include_transform_id_off(nid, eid, pid, transform);
      part_uid += pid;
    }
    const int32_t part = part_u2i(part_uid, 0);
    if (part == 0) error1(kKeyword, k, 1, 2, 1, 1, part_uid, 0, 0);
    // Zeros carry meaning here: no known face pair, no host element and no axis yet, which sends
    // the first measurement through the full search.
    std::fill_n(iw, kWords, 0);
    std::fill_n(rw, kWords, 0.0);
    iw[kId] = id, iw[kFixed] = fixed, iw[kPart] = part_uid;
    std::copy_n(x, 3, rw + kX);
    rw[kBegin] = tb, rw[kEnd] = td;
    for (int c = 0; c < 3; ++c) rw[kDirection + c] = rec.r(k, 6 + c);
    // A fixed sensor keeps element 0 and stays at its coordinates. Any other one gets an element
    // and a parametric point, through which it later follows the deformation.
    if (fixed == 0) locate_in_part(x, part, iw[kElement], iw[kFamily], rw + kXi);
    // A sensor active from the start is measured at once on the initial shape, so its first
    // tracked search already has a pair to begin from.
    if (tb <= 0.0) update(iw, rw);

    std::string title;
    int32_t nonblank = 0;
    set_title(rec.text(k, 160), title, nonblank, 160);
    title = title_adjust(title, id, 160);
    if (file) write_entity_row(kUnit, title.substr(0, 100), 100, id);
    std::string shown = title;
    shown.erase(shown.find_last_not_of(' ') + 1);
    write_cinfo(lab("  TITLE"), shown, 30, static_cast<int32_t>(shown.size()));
    write_iinfo(lab("  Sensor ID"), id, 30, 1);
    write_iinfo(lab("  Part ID"), part_uid, 30, 1);
    write_rinfo(lab("  x0"), x[0], 30);
    write_rinfo(lab("  y0"), x[1], 30);
    write_rinfo(lab("  z0"), x[2], 30);
    write_cinfo(lab("  Fixed"), fixed != 0 ? "yes" : "no", 30, fixed != 0 ? 3 : 2);
    write_rinfo(lab("  tb"), tb, 30);
    write_rinfo(lab("  td"), td, 30);
    write_rinfo(lab("  nx"), rw[kDirection], 30);
    write_rinfo(lab("  ny"), rw[kDirection + 1], 30);
    write_rinfo(lab("  nz"), rw[kDirection + 2], 30);
    write_blank();
  }
  if (file) ascii_write_line(kUnit, "#");
  // Hooked up here and not at program start, and just when there is at least one sensor, because
  // of the return above.
  ascii_row_writers().output_sensor_thickness = output_sensor_thickness;
}

void output_sensor_thickness() {
  const int32_t n = iglobal(w::thickness_sensor_count);
  if (n <= 0) return;
  auto idata = db_segment(ip_sensor_thk_idata);
  auto rdata = db_segment(ip_sensor_thk_rdata);
  const double time = rglobal(w::time);
  for (int32_t k = 1; k <= n; ++k) {
    int32_t* iw = idata.data() + int64_t{kWords} * (k - 1);
    double* rw = rdata.data() + int64_t{kWords} * (k - 1);
    // The position is renewed before measuring, and outside the time window too, so a sensor that
    // becomes active later starts from where its material is by then.
    if (iw[kFixed] == 0 && iw[kElement] != 0) {
      int32_t nd[64];
      double N[64];
      element_nodes(iw[kElement], iw[kFamily], nd);
      element_sfun(rw + kXi, iw[kFamily], N);
      double x[3] = {0.0, 0.0, 0.0};
      for (int32_t q = 0; q < element_sfun_nodes(iw[kFamily]); ++q)
        if (nd[q] >= 1)
          for (int c = 0; c < 3; ++c) x[c] += N[q] * xyz(nd[q])[c];
      std::copy_n(x, 3, rw + kX);
    }
    // Both ends of the window are included.
    if (rw[kBegin] <= time && time <= rw[kEnd]) update(iw, rw);
  }
  // Measuring happens at each call, but rows are written when the series is due. This keeps the
  // stored pair close to the current shape between rows.
  if (ascii_series_due()) write_rows();
}

}  // namespace korvane
