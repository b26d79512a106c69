// Particles and structure faces: a particle located on a linear, quadratic
// or cubic triangle or quadrilateral (Newton iterations on fixed local
// storage), the nodal shares of a face load, and the face bucket grid that
// the structure contacts rebuild every step.
#include "solver/particles/particle_faces.h"

#include <algorithm>
#include <cmath>

#include "solver/store/database_access.h"
#include "solver/store/database_faces.h"
#include "solver/util/math.h"
#include "solver/util/math_face.h"

namespace pdomain {

namespace {

inline double dot3(const double* a, const double* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
inline void cross3(const double* a, const double* b, double* c) {
  c[0] = a[1] * b[2] - a[2] * b[1];
  c[1] = a[2] * b[0] - a[0] * b[2];
  c[2] = a[0] * b[1] - a[1] * b[0];
}
// Scales v to length one in place and returns its former length. A zero vector stays zero instead
// of turning into NaN. Callers take half the returned length of a cross product as a face area.
inline double unit(double* v) {
  const double l = std::sqrt(dot3(v, v));
  if (l != 0.0)
    for (int k = 0; k < 3; ++k) v[k] /= l;
  return l;
}

// Indexed by face type, with slot 0 unused: odd types are triangles with 3, 6 or 10 nodes, even
// types quadrilaterals with 4, 9 or 16.
constexpr int32_t kTypeNodes[7] = {0, 3, 4, 6, 9, 10, 16};
// Nodes a type has beyond its corners, which the bucket sort reads from a separate list. Type 5
// has 3 corners and 7 more, the 10 of the table above.
constexpr int32_t kExtra[7] = {0, 0, 0, 3, 5, 7, 12};

// Solves p = S(xi) + d * n by Newton steps in two local coordinates and the distance d, with n the
// normal at the current point. The search starts from the xi and d found in loc, so these must
// hold a start point on entry. The reference point is read only when the clamped fallback runs.
void quad_location(const double* xyz, const double* p, const double* nnorm, const int32_t* nodes, int32_t type,
                   FaceLocation& loc, double& L1, double& L2, const double* reference, int32_t no_fallback) {
  const int nn = type == 4 ? 9 : type == 6 ? 16 : 4;
  const int code = type == 4 ? 4 : type == 6 ? 6 : 2;
  double P[16][3];
  for (int i = 0; i < nn; ++i)
    for (int a = 0; a < 3; ++a) P[i][a] = xyz[3 * (int64_t{nodes[i]} - 1) + a];
  double u[3], v[3];
  // u and v each sum two opposite edges, so half their length is the mean edge length in that
  // local direction: a 2 by 3 rectangle gives |u| = 4 and L1 = 2.
  for (int a = 0; a < 3; ++a) u[a] = P[1][a] + P[2][a] - P[0][a] - P[3][a], v[a] = P[2][a] + P[3][a] - P[0][a] - P[1][a];
  L1 = 0.5 * std::sqrt(dot3(u, u));
  L2 = 0.5 * std::sqrt(dot3(v, v));
  loc.size = std::max(L1, L2);
  double d13[3], d24[3], n0[3];
  for (int a = 0; a < 3; ++a) d13[a] = P[2][a] - P[0][a], d24[a] = P[3][a] - P[1][a];
  cross3(d13, d24, n0);
  // Half the cross product of the diagonals is the area: for a 2 by 3 rectangle the product has
  // length 12 and A is 6.
  const double A = 0.5 * unit(n0);
  for (int a = 0; a < 3; ++a) loc.normal[a] = n0[a];
  // Compared with a squared residual, so a converged point may miss p by about 0.0003 times the
  // square root of the area.
  const double tau = 1.0e-7 * A;
  double N[16], dN[32], r[3], n[3] = {n0[0], n0[1], n0[2]};
  double* xi = loc.xi;
  std::fill(loc.sf, loc.sf + 16, 0.0);
  auto residual = [&](bool with_d) {
    shapefun_quad(N, dN, xi, code);
    for (int a = 0; a < 3; ++a) {
      r[a] = -p[a] + (with_d ? loc.d * n[a] : 0.0);
      for (int i = 0; i < nn; ++i) r[a] += N[i] * P[i][a];
    }
  };
  residual(false);
  for (int k = 1;; ++k) {
    double t1[3] = {0, 0, 0}, t2[3] = {0, 0, 0};
    for (int i = 0; i < nn; ++i)
      for (int a = 0; a < 3; ++a) t1[a] += dN[i] * P[i][a], t2[a] += dN[16 + i] * P[i][a];
    cross3(t1, t2, n);
    unit(n);
    // The rows are the two tangents and the normal, and the step has to satisfy D[0]*t1 + D[1]*t2
    // + D[2]*n = r. That is the transposed system, which is why the inverse is read down its
    // columns below.
    const double J[9] = {t1[0], t1[1], t1[2], t2[0], t2[1], t2[2], n[0], n[1], n[2]};
    double Ji[9], det = 0.0, D[3];
    inv_3x3(J, Ji, det);
    for (int a = 0; a < 3; ++a) D[a] = Ji[a] * r[0] + Ji[3 + a] * r[1] + Ji[6 + a] * r[2];
    // A step longer than s in the local plane is shortened as a whole, distance part included, so
    // its direction is kept: D = (0.8, 0, 0.2) becomes (0.4, 0, 0.1) in the first ten steps. The
    // tighter limit afterwards damps an iteration that swings.
    const double s = k <= 10 ? 0.4 : 0.05, len = std::sqrt(D[0] * D[0] + D[1] * D[1]);
    if (len > s)
      for (double& x : D) x *= s / len;
    xi[0] -= D[0];
    xi[1] -= D[1];
    xi[2] = 0.0;
    loc.d -= D[2];
    // The face spans -1 to 1, so 1.5 lets an iterate cross the edge and come back. Past that, or
    // farther off than the square root of the area, the distance 1e10 fails the front reach test
    // of particle_domain_face_parloc.
    if (std::max(xi[0], xi[1]) > 1.5 || std::min(xi[0], xi[1]) < -1.5 || std::fabs(loc.d) > std::sqrt(A)) {
      loc.d = 1.0e10;
      return;
    }
    residual(true);
    for (int i = 0; i < nn; ++i) loc.sf[i] = N[i];
    // Step 31 returns before the tolerance test and the clamping, so loc.normal is then still the
    // one from the diagonals.
    if (k == 31) return;
    if (dot3(r, r) > tau) continue;
    for (int a = 0; a < 3; ++a) loc.normal[a] = n[a];
    break;
  }
  // With no_fallback set, a point beyond the edge is returned as it is, and
  // particle_domain_face_parloc judges it with a wider tolerance.
  if (no_fallback == 1 || std::max(std::fabs(xi[0]), std::fabs(xi[1])) <= 1.0) return;
  // The nearest surface point lies beyond the boundary: the clamped point.
  xi[0] = std::clamp(xi[0], -1.0, 1.0);
  xi[1] = std::clamp(xi[1], -1.0, 1.0);
  xi[2] = 0.0;
  // Shares and position must be taken anew, because those from the loop belong to the point beyond
  // the boundary.
  shapefun_quad(N, dN, xi, code);
  double x[3] = {0, 0, 0}, m[3] = {0, 0, 0}, w[3];
  for (int i = 0; i < nn; ++i) {
    loc.sf[i] = N[i];
    for (int a = 0; a < 3; ++a) x[a] += N[i] * P[i][a], m[a] += N[i] * nnorm[3 * (int64_t{nodes[i]} - 1) + a];
  }
  // w points from the particle to the reference point. The clamped point counts only if the
  // interpolated nodal normal m leans the same way, with a cosine above 0.1, which is an angle
  // below about 84 degrees.
  for (int a = 0; a < 3; ++a) w[a] = reference[a] - p[a];
  unit(w);
  unit(m);
  if (dot3(m, w) > 0.1) {
    double e[3];
    for (int a = 0; a < 3; ++a) e[a] = p[a] - x[a];
    const double l = unit(e);
    // The sign found by the iteration is kept and the normal turned to match, so p = x + d *
    // normal holds in both branches. With p 0.02 away from x and d negative, d becomes -0.02 and
    // the normal points from p to x.
    if (loc.d > 0.0) {
      loc.d = l;
      for (int a = 0; a < 3; ++a) loc.normal[a] = e[a];
    } else {
      loc.d = -l;
      for (int a = 0; a < 3; ++a) loc.normal[a] = -e[a];
    }
  } else {
    loc.d = 1.0e10;
  }
}

// Finds p on the face shifted by d along its nodal normals instead of along one face normal.
// Unlike quad_location it computes its own start point, so xi and d need not be set on entry. h
// receives the three triangle heights.
void tri_location(const double* xyz, const double* p, const double* nnorm, const int32_t* nodes, int32_t type,
                  FaceLocation& loc, double reach_behind, double* h, int32_t orientation) {
  const int nn = type == 3 ? 6 : type == 5 ? 10 : 3;
  const int code = type == 3 ? 3 : type == 5 ? 5 : 1;
  double P[10][3], Q[10][3], NN[10][3];
  for (int i = 0; i < nn; ++i)
    for (int a = 0; a < 3; ++a) P[i][a] = xyz[3 * (int64_t{nodes[i]} - 1) + a], NN[i][a] = nnorm[3 * (int64_t{nodes[i]} - 1) + a];
  double e1[3], e2[3], e3[3], n0[3];
  for (int a = 0; a < 3; ++a) e1[a] = P[2][a] - P[1][a], e2[a] = P[0][a] - P[2][a], e3[a] = P[1][a] - P[0][a];
  cross3(e1, e2, n0);
  const double A = 0.5 * unit(n0);
  for (int a = 0; a < 3; ++a) loc.normal[a] = n0[a];
  std::fill(loc.sf, loc.sf + 10, 0.0);
  double m1[3], m2[3];
  cross3(n0, e1, m1);
  cross3(n0, e2, m2);
  unit(m1);
  unit(m2);
  // Twice the area over an edge is the height on it, h[0] standing on the edge opposite the first
  // node. The heights turn local coordinates into lengths, here and in the caller.
  h[0] = 2.0 * A / std::sqrt(dot3(e1, e1));
  h[1] = 2.0 * A / std::sqrt(dot3(e2, e2));
  h[2] = 2.0 * A / std::sqrt(dot3(e3, e3));
  loc.size = std::max({h[0], h[1], h[2]});
  double* xi = loc.xi;
  double q1[3], q2[3];
  for (int a = 0; a < 3; ++a) q1[a] = p[a] - P[0][a], q2[a] = p[a] - P[1][a];
  // The coordinate is the height over the opposite edge as a share of h[0]: 1 at the node, 0 on
  // the edge, negative beyond it.
  xi[0] = 1.0 + dot3(m1, q1) / h[0];
  xi[1] = 1.0 + dot3(m2, q2) / h[1];
  xi[2] = 1.0 - xi[0] - xi[1];
  loc.d = dot3(n0, q1);
  // Written as !(A > 0.0) so that a NaN area is caught too. On this return the projection onto the
  // corner plane stands as the result and the shares are all zero.
  if (!(A > 0.0) || std::max({xi[0], xi[1], xi[2]}) > 1.5 || std::min({xi[0], xi[1], xi[2]}) < -0.5 ||
      std::fabs(loc.d) > std::max(h[0], h[1]))
    return;
  const double hmin = std::min({h[0], h[1], h[2]}), sigma = orientation == 0 ? 1.0 : -1.0;
  // Q has to be rebuilt after each change of d, before the residual and the corner normal are
  // taken, since both read it.
  auto offset = [&]() {
    for (int i = 0; i < nn; ++i)
      for (int a = 0; a < 3; ++a) Q[i][a] = P[i][a] + sigma * loc.d * NN[i][a];
  };
  double N[10], dN[20], r[3], n[3];
  auto residual = [&]() {
    shapefun_tri(N, dN, xi, code);
    for (int a = 0; a < 3; ++a) {
      r[a] = -p[a];
      for (int i = 0; i < nn; ++i) r[a] += N[i] * Q[i][a];
    }
  };
  offset();
  residual();
  bool converged = false;
  for (int k = 1;; ++k) {
    double T1[3] = {0, 0, 0}, T2[3] = {0, 0, 0};
    for (int i = 0; i < nn; ++i)
      for (int a = 0; a < 3; ++a) T1[a] += dN[i] * Q[i][a], T2[a] += dN[10 + i] * Q[i][a];
    cross3(T1, T2, n);
    unit(n);
    for (int a = 0; a < 3; ++a) loc.normal[a] = n[a];
    // The third row is the face normal although d moves the points along the nodal normals, so the
    // step is approximate where the two differ. Convergence is judged by the residual alone.
    const double M[9] = {T1[0], T1[1], T1[2], T2[0], T2[1], T2[2], n[0], n[1], n[2]};
    double D[3] = {0, 0, 0};
    leastsquare(M, D, r, 3, 3);
    // A non-finite solution is dropped before it touches xi or d, which keep the values of the
    // last usable step.
    if (!std::isfinite(D[0] + D[1] + D[2])) return;
    const double len = std::sqrt(D[0] * D[0] + D[1] * D[1]);
    if (len > 0.5)
      for (double& x : D) x *= 0.5 / len;
    // The factors multiply: full steps up to step 100, then 0.5, from step 201 on 0.1 and from
    // step 301 on 0.01.
    double f = 1.0;
    if (k > 100) f *= 0.5;
    if (k > 200) f *= 0.2;
    if (k > 300) f *= 0.1;
    for (double& x : D) x *= f;
    xi[0] -= D[0];
    xi[1] -= D[1];
    xi[2] = 1.0 - xi[0] - xi[1];
    loc.d -= D[2];
    // The worst overshoot times the smallest height is a length. With xi[1] = -0.2 as the worst
    // and hmin = 0.5 it is 0.1, so a reach_behind of 0.08 ends the search. The shares stay those
    // of the step before.
    if (std::max({std::max({xi[0], xi[1], xi[2]}) - 1.0, -std::min({xi[0], xi[1], xi[2]}), 0.0}) * hmin > reach_behind)
      return;
    if (std::fabs(loc.d) > std::max(reach_behind, loc.size)) return;
    offset();
    double a1[3], a2[3], nc[3];
    for (int a = 0; a < 3; ++a) a1[a] = Q[2][a] - Q[1][a], a2[a] = Q[0][a] - Q[2][a];
    cross3(a1, a2, nc);
    unit(nc);
    loc.factor = dot3(n, nc);
    if (loc.factor < 0.0) {
      loc.d = 1.0e10;
      return;
    }
    residual();
    for (int i = 0; i < nn; ++i) loc.sf[i] = N[i];
    if (k == 1000) return;
    if (dot3(r, r) <= 1.0e-7 * A) {
      converged = true;
      break;
    }
  }
  if (!converged) return;
  // d runs along the nodal normals, so the factor becomes the cosine between them and the face
  // normal, and the caller multiplies the two: d = 0.02 with a cosine of 0.5 counts as a height of
  // 0.01.
  double m[3] = {0, 0, 0};
  for (int i = 0; i < nn; ++i)
    for (int a = 0; a < 3; ++a) m[a] += N[i] * NN[i][a];
  if (orientation == 1)
    for (double& x : m) x = -x;
  unit(m);
  loc.factor = dot3(n, m);
}

// ---------------------------------------------------------------- smoothed-particle contact

void sph_quad_location(const double* xyz, const double* p, const int32_t* nodes, int32_t type, SphFaceLocation& loc,
                       double& L1, double& L2) {
  const int nn = type == 4 ? 9 : type == 6 ? 16 : 4;
  const int code = type == 4 ? 4 : type == 6 ? 6 : 2;
  double P[16][3];
  for (int i = 0; i < nn; ++i)
    for (int a = 0; a < 3; ++a) P[i][a] = xyz[3 * (int64_t{nodes[i]} - 1) + a];
  double u[3], v[3];
  for (int a = 0; a < 3; ++a) u[a] = P[1][a] + P[2][a] - P[0][a] - P[3][a], v[a] = P[2][a] + P[3][a] - P[0][a] - P[1][a];
  L1 = 0.5 * std::sqrt(dot3(u, u));
  L2 = 0.5 * std::sqrt(dot3(v, v));
  loc.size = std::max(L1, L2);
  double d13[3], d24[3], n[3];
  for (int a = 0; a < 3; ++a) d13[a] = P[2][a] - P[0][a], d24[a] = P[3][a] - P[1][a];
  cross3(d13, d24, n);
  const double tau = 1.0e-7 * 0.5 * unit(n);
  double* xi = loc.xi;
  double N[16], dN[32], r[3];
  auto residual = [&](bool with_g) {
    shapefun_quad(N, dN, xi, code);
    for (int a = 0; a < 3; ++a) {
      r[a] = -p[a] + (with_g ? loc.g * n[a] : 0.0);
      for (int i = 0; i < nn; ++i) r[a] += N[i] * P[i][a];
    }
  };
  residual(false);
  // The best iterate starts as the start point.
  SphFaceLocation best = loc;
  for (int a = 0; a < 3; ++a) best.normal[a] = n[a];
  for (int i = 0; i < nn; ++i) best.sf[i] = N[i];
  // An iterate replaces the start point only once its squared residual is below 1, and later ones
  // only when they beat the best so far.
  double q_best = 1.0;
  for (int k = 1;; ++k) {
    double t1[3] = {0, 0, 0}, t2[3] = {0, 0, 0};
    for (int i = 0; i < nn; ++i)
      for (int a = 0; a < 3; ++a) t1[a] += dN[i] * P[i][a], t2[a] += dN[16 + i] * P[i][a];
    // n is still the normal of the step before, at first that of the diagonals. It is renewed
    // after the solve and enters the next residual.
    const double J[9] = {t1[0], t1[1], t1[2], t2[0], t2[1], t2[2], n[0], n[1], n[2]};
    double Ji[9], det = 0.0, D[3];
    inv_3x3(J, Ji, det);
    for (int a = 0; a < 3; ++a) D[a] = Ji[a] * r[0] + Ji[3 + a] * r[1] + Ji[6 + a] * r[2];
    // A step over d is cut to alpha * d, which is below the limit itself: 0.45 in the first ten
    // steps, 0.25 up to step 20, then 0.02.
    const double d = k <= 20 ? 0.5 : 0.1, alpha = k <= 10 ? 0.9 : k <= 20 ? 0.5 : 0.2;
    const double s = std::sqrt(D[0] * D[0] + D[1] * D[1]);
    if (s > d)
      for (double& x : D) x *= alpha * d / s;
    cross3(t1, t2, n);
    unit(n);
    xi[0] -= D[0];
    xi[1] -= D[1];
    xi[2] = 0.0;
    loc.g -= D[2];
    residual(true);
    const double q = dot3(r, r);
    if (q < q_best) {
      best = loc;
      for (int a = 0; a < 3; ++a) best.normal[a] = n[a];
      for (int i = 0; i < nn; ++i) best.sf[i] = N[i];
      q_best = q;
    }
    // The last step goes back to the best point instead of keeping the latest. Its normal and
    // shares come along because they were stored with the coordinates.
    if (k == 51) {
      loc = best;
      return;
    }
    if (q <= tau) {
      for (int a = 0; a < 3; ++a) loc.normal[a] = n[a];
      std::fill(loc.sf, loc.sf + 16, 0.0);
      for (int i = 0; i < nn; ++i) loc.sf[i] = N[i];
      return;
    }
  }
}

// Shifts the whole face along the one corner normal, so n stays fixed through the loop and no
// nodal normals are needed. The tangents can come from the unshifted P, as a shift common to all
// nodes leaves them unchanged. On a flat three-node face the start values already are the
// solution.
void sph_tri_location(const double* xyz, const double* p, const int32_t* nodes, int32_t type, double c,
                      SphFaceLocation& loc, double* L) {
  const int nn = type == 3 ? 6 : type == 5 ? 10 : 3;
  const int code = type == 3 ? 3 : type == 5 ? 5 : 1;
  double P[10][3], Q[10][3];
  for (int i = 0; i < nn; ++i)
    for (int a = 0; a < 3; ++a) P[i][a] = xyz[3 * (int64_t{nodes[i]} - 1) + a];
  std::fill(loc.sf, loc.sf + 16, 0.0);
  double e1[3], e2[3], e3[3], n[3];
  // The edges are numbered differently from tri_location: e3 lies opposite the first node, e1
  // opposite the second. L still follows the nodes, L[0] being the height from the first.
  for (int a = 0; a < 3; ++a) e1[a] = P[0][a] - P[2][a], e2[a] = P[1][a] - P[0][a], e3[a] = P[2][a] - P[1][a];
  cross3(e3, e1, n);
  const double A = 0.5 * unit(n);
  for (int a = 0; a < 3; ++a) loc.normal[a] = n[a];
  double* xi = loc.xi;
  if (!(A > 0.0)) {
    loc.g = 1.0e10;
    return;
  }
  L[0] = 2.0 * A / std::sqrt(dot3(e3, e3));
  L[1] = 2.0 * A / std::sqrt(dot3(e1, e1));
  L[2] = 2.0 * A / std::sqrt(dot3(e2, e2));
  loc.size = std::max({L[0], L[1], L[2]});
  const double hmin = std::min({L[0], L[1], L[2]});
  double c1[3], c2[3], q1[3], q2[3];
  cross3(n, e3, c1);
  cross3(n, e1, c2);
  unit(c1);
  unit(c2);
  for (int a = 0; a < 3; ++a) q1[a] = p[a] - P[0][a], q2[a] = p[a] - P[1][a];
  xi[0] = dot3(c1, q1) / L[0] + 1.0;
  xi[1] = dot3(c2, q2) / L[1] + 1.0;
  xi[2] = 1.0 - xi[0] - xi[1];
  loc.g = dot3(n, q1);
  if (std::max({xi[0], xi[1], xi[2]}) > 1.5 || std::min({xi[0], xi[1], xi[2]}) < -0.5 ||
      std::fabs(loc.g) > std::max(L[0], L[1]))
    return;
  double N[10], dN[20], r[3];
  auto evaluate = [&]() {
    for (int i = 0; i < nn; ++i)
      for (int a = 0; a < 3; ++a) Q[i][a] = P[i][a] + loc.g * n[a];
    shapefun_tri(N, dN, xi, code);
    for (int a = 0; a < 3; ++a) {
      r[a] = -p[a];
      for (int i = 0; i < nn; ++i) r[a] += N[i] * Q[i][a];
    }
  };
  evaluate();
  for (int k = 1;; ++k) {
    for (int i = 0; i < nn; ++i) loc.sf[i] = N[i];
    double t1[3] = {0, 0, 0}, t2[3] = {0, 0, 0};
    for (int i = 0; i < nn; ++i)
      for (int a = 0; a < 3; ++a) t1[a] += dN[i] * P[i][a], t2[a] += dN[10 + i] * P[i][a];
    const double M[9] = {t1[0], t1[1], t1[2], t2[0], t2[1], t2[2], n[0], n[1], n[2]};
    double D[3] = {0, 0, 0};
    leastsquare(M, D, r, 3, 3);
    if (!std::isfinite(D[0] + D[1] + D[2])) return;
    const double s = std::sqrt(D[0] * D[0] + D[1] * D[1]);
    if (s > 0.5)
      for (double& x : D) x *= 0.5 / s;
    double f = 1.0;
    if (k > 100) f *= 0.5;
    if (k > 200) f *= 0.2;
    if (k > 300) f *= 0.1;
    for (double& x : D) x *= f;
    xi[0] -= D[0];
    xi[1] -= D[1];
    xi[2] = 1.0 - xi[0] - xi[1];
    loc.g -= D[2];
    // Beyond the contact radius the iteration has nothing more to find;
    // the shape values stay those of the previous point.
    const double out = std::max({std::max({xi[0], xi[1], xi[2]}) - 1.0, -std::min({xi[0], xi[1], xi[2]}), 0.0});
    if (c < out * hmin || c < std::fabs(loc.g)) return;
    evaluate();
    if (k == 1000 || dot3(r, r) <= 1.0e-7 * A) {
      for (int i = 0; i < nn; ++i) loc.sf[i] = N[i];
      return;
    }
  }
}

}  // namespace

void particle_sph_face_parloc(const double* xyz, const double* p, const int32_t* nodes, int32_t type, double c,
                              SphFaceLocation& loc) {
  if (type == 1 || type == 3 || type == 5) {
    double L[3] = {0, 0, 0};
    sph_tri_location(xyz, p, nodes, type, c, loc, L);
    loc.m = 0.0;
    // The largest distance by which the point lies outside an edge, 0 when inside: xi[0] = -0.1
    // with L[0] = 2 gives 0.2.
    for (int i = 0; i < 3; ++i) loc.m = std::max({loc.m, (loc.xi[i] - 1.0) * L[i], -loc.xi[i] * L[i]});
  } else {
    double L1 = 0.0, L2 = 0.0;
    sph_quad_location(xyz, p, nodes, type, loc, L1, L2);
    // Local coordinates cover an edge in two units, hence the half: xi[0] = 1.2 on a length of 3
    // lies 0.3 outside.
    loc.m = std::max(std::max(std::fabs(loc.xi[0]) - 1.0, 0.0) * L1 / 2.0,
                     std::max(std::fabs(loc.xi[1]) - 1.0, 0.0) * L2 / 2.0);
  }
}

int32_t face_type_nodes(int32_t type) { return type >= 1 && type <= 6 ? kTypeNodes[type] : 0; }

// contact is set to 1 but not cleared here, so a caller that reuses loc has to reset it. measure
// is the overshoot in local coordinates, outside the same overshoot as a length.
void particle_domain_face_parloc(const double* xyz, const double* p, const double* nnorm, const int32_t* nodes,
                                 int32_t type, FaceLocation& loc, int32_t orientation, double reach_behind,
                                 double reach_front, const double* reference, int32_t no_fallback) {
  loc.factor = 1.0;
  bool test;
  if (type == 1 || type == 3 || type == 5) {
    double h[3] = {0, 0, 0};
    tri_location(xyz, p, nnorm, nodes, type, loc, reach_behind, h, orientation);
    const double* x = loc.xi;
    loc.measure = std::max(-std::min({x[0], x[1], x[2], 0.0}), std::max({x[0], x[1], x[2], 1.0}) - 1.0);
    loc.outside = 0.0;
    for (int i = 0; i < 3; ++i) loc.outside = std::max({loc.outside, (x[i] - 1.0) * h[i], -x[i] * h[i]});
    test = loc.measure < 0.003;
  } else {
    double L1 = 0.0, L2 = 0.0;
    quad_location(xyz, p, nnorm, nodes, type, loc, L1, L2, reference, no_fallback);
    loc.factor = 1.0;
    const double* x = loc.xi;
    loc.measure = std::max({std::fabs(x[0]), std::fabs(x[1]), 1.0}) - 1.0;
    loc.outside = std::max(0.5 * std::max(std::fabs(x[0]) - 1.0, 0.0) * L1, 0.5 * std::max(std::fabs(x[1]) - 1.0, 0.0) * L2);
    // Without the fallback a point is not clamped to the edge, so twice the overshoot is allowed:
    // xi[0] = 1.008 passes only when no_fallback is 1.
    test = loc.measure < 0.005 || (loc.measure < 0.01 && no_fallback == 1);
  }
  if (!test) return;
  const double fd = loc.factor * loc.d;
  // Each side has its own reach, and both tests are strict. A distance of exactly 0 goes to the
  // second one, so it makes no contact when reach_behind is 0.
  if (loc.d > 0.0 ? fd < reach_front : fd > -reach_behind) loc.contact = 1;
}

// Nodal shares of a uniform load, which add up to one within rounding. Types 4 and 6 are products
// of the line weights 1/6, 4/6, 1/6 and 1/8, 3/8, 3/8, 1/8, so a mid-edge node of type 4 gets 1/6
// * 4/6 = 0.111111. Other types leave zeros.
void get_sf(int32_t type, double* sf) {
  std::fill(sf, sf + 16, 0.0);
  switch (type) {
    case 1: std::fill(sf, sf + 3, 0.333333); break;
    case 2: std::fill(sf, sf + 4, 0.25); break;
    // The corners get nothing, because a corner shape function of the quadratic triangle
    // integrates to zero.
    case 3: std::fill(sf + 3, sf + 6, 1.0 / 3.0); break;
    case 4:
      std::fill(sf, sf + 4, 0.027778);
      std::fill(sf + 4, sf + 8, 0.111111);
      sf[8] = 0.444444;
      break;
    case 5:
      std::fill(sf, sf + 3, 0.03333333);
      std::fill(sf + 3, sf + 9, 0.075);
      sf[9] = 0.45;
      break;
    case 6:
      std::fill(sf, sf + 4, 0.015625);
      std::fill(sf + 4, sf + 12, 0.046875);
      std::fill(sf + 12, sf + 16, 0.140625);
      break;
    default: break;
  }
}

// Moves the shares towards nodes whose vector points more along face_vector and rescales them to a
// sum of one.
void adjust_sf2(double* sf, const int32_t* nodes, int32_t n, const double* face_vector, const double* node_vectors,
                double unit_velocity) {
  if (n <= 0) return;
  double c[16], cmin = 1.0e20;
  for (int32_t i = 0; i < n && i < 16; ++i) {
    c[i] = dot3(node_vectors + 3 * (int64_t{nodes[i]} - 1), face_vector);
    cmin = std::min(cmin, c[i]);
  }
  // The shift makes each c[i] + f at least zero, so no share changes sign. With c = (-1, 0, 1, 2),
  // shares of 0.25 and f = 1, the weights are 0, 1, 2, 3, g is 1.5 and the shares become 0, 1/6,
  // 1/3 and 1/2.
  const double f = std::max(-cmin, 1000.0 * unit_velocity);
  double g = 0.0;
  for (int32_t i = 0; i < n && i < 16; ++i) g += (c[i] + f) * sf[i];
  // All nodes moving away at the shift leave the uniform shares.
  if (!(g > 0.0)) return;
  for (int32_t i = 0; i < n && i < 16; ++i) sf[i] = (c[i] + f) * sf[i] / g;
}

int32_t face_node_list(int32_t face, int32_t* nodes) {
  get_face_nodes(face, nodes);
  const int32_t type = db_word(ip_face_1, 6 * (int64_t{face} - 1) + 5);
  return face_type_nodes(type);
}

// Box of the listed nodes, minima first. If no node qualifies it stays inverted, and the bucket
// sort then rejects every face against it.
void particle_domain_bucket_boundary(const double* xyz, const int32_t* list, const int32_t* ext, const int32_t* free,
                                     int32_t n, double* box) {
  for (int a = 0; a < 3; ++a) box[a] = 1.0e20, box[3 + a] = -1.0e20;
  if (n < 1) return;
  // The value -10 in the first slot takes the whole list, and neither ext nor free is read per
  // node. Otherwise a node needs ext 1 and free 0.
  const bool all = ext[0] == -10;
  for (int32_t k = 0; k < n; ++k) {
    const int32_t v = list[k];
    if (!all && (ext[v - 1] != 1 || free[v - 1] != 0)) continue;
    for (int a = 0; a < 3; ++a) {
      const double x = xyz[3 * (int64_t{v} - 1) + a];
      box[a] = std::min(box[a], x), box[3 + a] = std::max(box[3 + a], x);
    }
  }
}

// Counting sort of faces into a grid of buckets: count, sum up, then fill. ptr needs one slot more
// than there are buckets, buk room for 40 entries per listed face, ranges six words per face.
bool particle_domain_bucket_sort_faces(const int32_t* face_1, const int32_t* face_4, const int32_t* face_5,
                                       const int32_t* face_ext, const double* xyz, const double* velo,
                                       const int32_t* list, int32_t n, int32_t* ptr, int32_t* buk, int32_t* ranges,
                                       const int32_t* counts, const double* box, const double* size, int32_t offset,
                                       double t, double& scale, double margin) {
  const int64_t cap = 40LL * n, G = int64_t{counts[0]} * counts[1] * counts[2];
  const int64_t nx = counts[0], nxy = int64_t{counts[0]} * counts[1];
  for (int64_t b = 0; b <= G; ++b) ptr[b] = 0;
  for (int32_t j = 1; j <= n; ++j) {
    const int32_t f = list[j - 1];
    // No range is written for such a face, so the filling pass must repeat this test before it
    // reads one.
    if (face_ext[f - 1] == 0) continue;
    const int32_t* w = face_1 + 6 * (int64_t{f} - 1);
    const int32_t type = w[4];
    // A zero fourth node is replaced by the third, so the corners always fill four slots. The
    // repeat does not change the bounding box.
    int32_t nodes[16] = {w[0], w[1], w[2], w[3] != 0 ? w[3] : w[2]};
    int32_t nn = 4;
    const int32_t extra = type >= 1 && type <= 6 ? kExtra[type] : 0;
    for (int32_t k = 0; k < extra; ++k) nodes[nn++] = face_5[face_4[f - 1] - 1 + k];
    double lo[3] = {1e20, 1e20, 1e20}, hi[3] = {-1e20, -1e20, -1e20};
    for (int32_t k = 0; k < nn; ++k)
      for (int a = 0; a < 3; ++a) {
        const int64_t at = 3 * (int64_t{nodes[k]} - 1) + a;
        // The box grows only towards the side the node moves to: x = 1 with s = -0.2 spans 0.8 to
        // 1. A null velo means no sweep.
        const double x = xyz[at], s = velo ? velo[at] * t : 0.0;
        lo[a] = std::min(lo[a], x + std::min(s, 0.0)), hi[a] = std::max(hi[a], x + std::max(s, 0.0));
      }
    int32_t* r = ranges + 6 * (int64_t{j} - 1);
    if (lo[0] > box[3] || lo[1] > box[4] || lo[2] > box[5] || hi[0] < box[0] || hi[1] < box[1] || hi[2] < box[2]) {
      r[0] = -1;
      continue;
    }
    const double K = 0.3 * margin * std::max({hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2]});
    for (int a = 0; a < 3; ++a) {
      // The clamp comes before the cast because converting a double outside the integer range is
      // undefined. Buckets count from 1: an offset of 0.25 with size 0.1 gives 2.5, cut to 2,
      // hence bucket 3.
      r[a] = std::max(static_cast<int32_t>(std::clamp((lo[a] - K - box[a]) / size[a], -2.0e9, 2.0e9)) + 1, 1);
      r[3 + a] = std::min(static_cast<int32_t>(std::clamp((hi[a] + K - box[a]) / size[a], -2.0e9, 2.0e9)) + 1, counts[a]);
    }
    for (int32_t k = r[2]; k <= r[5]; ++k)
      for (int32_t jj = r[1]; jj <= r[4]; ++jj)
        for (int32_t i = r[0]; i <= r[3]; ++i) ++ptr[i + (jj - 1) * nx + (k - 1) * nxy - 1];
  }
  for (int64_t b = 1; b <= G; ++b) ptr[b] += ptr[b - 1];
  const int64_t total = G >= 1 ? ptr[G - 1] : 0;
  ptr[G] = static_cast<int32_t>(total);
  // On overflow buk is untouched and ptr holds running sums, not starts, so neither is usable.
  // With n = 100 the room is 4000, and a total of 5000 gives a scale of 0.99 * 0.8 = 0.792.
  if (total > cap) {
    scale = 0.99 * static_cast<double>(static_cast<float>(cap)) / static_cast<double>(static_cast<float>(total));
    return false;
  }
  scale = total == 0 ? 1.0 : static_cast<double>(static_cast<float>(cap) / static_cast<float>(total));
  for (int32_t j = 1; j <= n; ++j) {
    const int32_t f = list[j - 1];
    const int32_t* r = ranges + 6 * (int64_t{j} - 1);
    if (face_ext[f - 1] == 0 || r[0] == -1) continue;
    for (int32_t k = r[2]; k <= r[5]; ++k)
      for (int32_t jj = r[1]; jj <= r[4]; ++jj)
        for (int32_t i = r[0]; i <= r[3]; ++i) {
          // ptr holds the end of each bucket, so filling runs backwards and leaves the count of
          // entries before it. The stored value is the position in the list plus offset - 1, not
          // the face number.
          int32_t& q = ptr[i + (jj - 1) * nx + (k - 1) * nxy - 1];
          buk[q - 1] = j + offset - 1;
          --q;
        }
  }
  // Turns those counts into starts from 1. Bucket counts 2, 0, 3 sum to 2, 2, 5, become 0, 2, 2
  // after filling and end as 1, 3, 3 with 6 in the last slot, so a bucket ends just before the
  // next start.
  for (int64_t b = 0; b <= G; ++b) ptr[b] += 1;
  return true;
}

}  // namespace pdomain
