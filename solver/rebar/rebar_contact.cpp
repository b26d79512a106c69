// Rebar contact: every step the rebar nodes are kept out of the exterior
// faces of other parts by a penalty force along the line from the face point
// to the node, with a little damping; the reaction goes to the face nodes.
// The forces go into a slice of their own (ip_node_cforce): the force
// transfer hands a rebar node's share to its host, the acceleration step adds
// the rest.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "solver/contact/face_bucket.h"
#include "solver/rebar/rebar.h"
#include "solver/run/timer.h"
#include "solver/step/compute_segments.h"
#include "solver/store/database.h"
#include "solver/store/database_faces.h"
#include "solver/store/database_functions.h"
#include "solver/store/globals.h"
#include "solver/util/math.h"
#include "solver/util/math_face.h"

namespace {

// Mass weights of face nodes by node kind (ip_node_type2, 1 to 13).
constexpr double kKindWeight[14] = {1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 0.1, 0.2, 2.5, 0.1406, 0.8438, 5.0625, 0.1};
// Indexed by face kind: odd kinds are triangles (3, 6, 10 nodes), even kinds quadrilaterals (4, 9,
// 16). Entry 0 only fills the unused kind 0.
constexpr int kFaceNodes[7] = {0, 3, 4, 6, 9, 10, 16};

// Word k of record r, both counted from 1, in a segment of 100-word records: r = 2, k = 8 is
// base[107]. Pointers taken from it, such as w in the contact pass, count from 0, so w[29] is word
// 30.
template <typename T>
T& at(T* base, int64_t r, int k) {
  return base[100 * (r - 1) + (k - 1)];
}

void unit(double* v) {
  double len = 0.0;
  normalize(v, len);
}

// Node numbers count from 1. Coordinates and node normals share the layout of three words per
// node, so this gathers either of them.
void load(const double* xyz, const int32_t* nodes, int n, double (*X)[3]) {
  for (int i = 0; i < n; ++i)
    for (int k = 0; k < 3; ++k) X[i][k] = xyz[3 * (int64_t{nodes[i]} - 1) + k];
}

// (da, db, dd) = J^-1 r with the columns t1, t2, c of J; a singular J gives 0.
void newton_step(const double* t1, const double* t2, const double* c, const double* r, double* s) {
  double j[9], inv[9], det = 0.0;
  for (int k = 0; k < 3; ++k) {
    j[3 * k] = t1[k];
    j[3 * k + 1] = t2[k];
    j[3 * k + 2] = c[k];
  }
  inv_3x3(j, inv, det);
  // Written as a negated test so that a NaN determinant also gives the zero step. The caller's
  // iterate then stays where it is for that update.
  if (!(std::fabs(det) > 0.0)) {
    s[0] = s[1] = s[2] = 0.0;
    return;
  }
  for (int i = 0; i < 3; ++i) s[i] = inv[3 * i] * r[0] + inv[3 * i + 1] * r[1] + inv[3 * i + 2] * r[2];
}

// X are the nodes of the face itself, not of the surface shifted by d, so the result is the true
// gap between P and the face.
double distance_to(const double* P, const double (*X)[3], const double* N, int n) {
  double q[3] = {P[0], P[1], P[2]};
  for (int i = 0; i < n; ++i)
    for (int k = 0; k < 3; ++k) q[k] -= N[i] * X[i][k];
  return std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2]);
}

}  // namespace

// Solves sum N_i(L) (X_i + d U_i) = P for L[0], L[1] and d by Newton steps, with U the node
// normals. The start comes from the flat triangle through the three corners, so the values passed
// in L and d are not used.
void rebar_face_parloc_tri(const double* xyz, const double* P, const double* node_normal, const int32_t* nodes,
                           int32_t kind, double* L, double& d, double* N, double& distance) {
  const int n = kFaceNodes[kind];
  double X[10][3], U[10][3], Y[10][3], dN[20];
  // Entries beyond the face's own node count stay zero, and a degenerate triangle returns with all
  // ten at zero.
  for (int i = 0; i < 10; ++i) N[i] = 0.0;
  load(xyz, nodes, n, X);
  load(node_normal, nodes, n, U);
  double e32[3], e13[3], e21[3], b[3];
  for (int k = 0; k < 3; ++k) {
    e32[k] = X[2][k] - X[1][k];
    e13[k] = X[0][k] - X[2][k];
    e21[k] = X[1][k] - X[0][k];
  }
  cross(e32, e13, b);
  const double blen = std::sqrt(dot(b, b));
  // b is twice the corner triangle's area along its normal. Coincident or collinear corners give
  // no normal and no heights to divide by, so the location fails here.
  if (!(blen > 0.0)) {
    d = distance = 1e10;
    return;
  }
  const double area = 0.5 * blen;
  const double nc[3] = {b[0] / blen, b[1] / blen, b[2] / blen};
  double m23[3], m31[3];
  // m23 and m31 lie in the plane, square to their edges and pointing to the opposite corner, so L
  // falls from 1 at the corner to 0 on the edge. With corners (0,0,0), (1,0,0), (0,1,0) and P =
  // (0.25, 0.25, 0.1) the start is L = (0.5, 0.25, 0.25), d = 0.1.
  cross(nc, e32, m23);
  cross(nc, e13, m31);
  unit(m23);
  unit(m31);
  const double h1 = blen / std::sqrt(dot(e32, e32)), h2 = blen / std::sqrt(dot(e13, e13));
  const double h3 = blen / std::sqrt(dot(e21, e21)), hmax = std::max({h1, h2, h3});
  const double p1[3] = {P[0] - X[0][0], P[1] - X[0][1], P[2] - X[0][2]};
  const double p2[3] = {P[0] - X[1][0], P[1] - X[1][1], P[2] - X[1][2]};
  L[0] = 1.0 + dot(m23, p1) / h1;
  L[1] = 1.0 + dot(m31, p2) / h2;
  L[2] = 1.0 - L[0] - L[1];
  d = dot(nc, p1);
  auto hi = [&] { return std::max({L[0], L[1], L[2]}); };
  auto lo = [&] { return std::min({L[0], L[1], L[2]}); };
  if (hi() > 1.5 || lo() < -0.5 || std::fabs(d) > std::max(h1, h2)) {
    // Far from the face: the flat values.
    shapefun_tri(N, dN, L, kind);
    // Estimates how far P lies outside the triangle in its plane: L = (1.8, -0.3, -0.5) gives 0.8
    // hmax. This exit keeps the flat L and d and does not set the 1e10 of a failure.
    const double e = std::max({0.0, (hi() - 1.0) * hmax, -lo() * hmax});
    distance = std::sqrt(d * d + e * e);
    return;
  }
  // Reads d by reference, so it has to run again after each change of d and before the tangents or
  // the residual are formed from Y.
  auto offset = [&] {
    for (int i = 0; i < n; ++i)
      for (int k = 0; k < 3; ++k) Y[i][k] = X[i][k] + d * U[i][k];
  };
  double r[3];
  // The residual is surface point minus P, which is why the Newton step is subtracted from L and
  // d.
  auto residual = [&] {
    for (int k = 0; k < 3; ++k) {
      r[k] = -P[k];
      for (int i = 0; i < n; ++i) r[k] += N[i] * Y[i][k];
    }
  };
  offset();
  shapefun_tri(N, dN, L, kind);
  residual();
  // The loop ends only from inside: on convergence, when the iterate leaves the allowed range, or
  // at update 100.
  for (int update = 1;; ++update) {
    double t1[3] = {0, 0, 0}, t2[3] = {0, 0, 0}, c[3] = {0, 0, 0}, nrm[3], s[3];
    for (int i = 0; i < n; ++i)
      for (int k = 0; k < 3; ++k) {
        // The first ten entries of dN belong to L[0], the next ten to L[1]; L[2] is no unknown, as
        // it follows from the other two.
        t1[k] += dN[i] * Y[i][k];
        t2[k] += dN[10 + i] * Y[i][k];
        c[k] += N[i] * U[i][k];
      }
    // Scaling c to unit length changes only the size of the step in d. The residual test still
    // decides when the point is found.
    unit(c);
    cross(t1, t2, nrm);
    unit(nrm);
    newton_step(t1, t2, c, r, s);
    // Limits the in-plane step to 0.5 and shortens the step in d by the same factor, keeping its
    // direction: (0.6, 0.8, 0.2) becomes (0.3, 0.4, 0.1).
    const double len = std::sqrt(s[0] * s[0] + s[1] * s[1]);
    if (len > 0.5)
      for (double& v : s) v *= 0.5 / len;
    L[0] -= s[0];
    L[1] -= s[1];
    L[2] = 1.0 - L[0] - L[1];
    if (hi() > 1.5 || lo() < -0.5) break;
    d -= s[2];
    if (std::fabs(d) > hmax) break;
    offset();
    double a[3], q[3], on[3];
    for (int k = 0; k < 3; ++k) {
      a[k] = Y[2][k] - Y[1][k];
      q[k] = Y[0][k] - Y[2][k];
    }
    cross(a, q, on);
    unit(on);
    // The corner triangle of the shifted surface has turned over against the normal of this
    // update: d has gone past the point where converging node normals cross, and a solution there
    // would be meaningless.
    if (dot(on, nrm) < 0.0) break;
    shapefun_tri(N, dN, L, kind);
    if (update == 100) break;
    residual();
    // Squared length against area makes the tolerance independent of the length unit: an area of
    // 0.5 accepts a residual of about 2.2e-4.
    if (dot(r, r) <= 1e-7 * area) {
      distance = distance_to(P, X, N, n);
      return;
    }
  }
  // Every break above ends here. L and N keep the values of the last update, so a failure shows
  // only in d and the distance.
  d = distance = 1e10;
}

// Same equation as for the triangle, but xi[0], xi[1] and d are input as well as output and must
// hold start values. A nonzero face_flag shifts all nodes along face_normal instead of their own
// normals.
void rebar_face_parloc_quad(const double* xyz, const double* P, const double* node_normal, const double* face_normal,
                            const int32_t* nodes, int32_t kind, double* xi, double& d, double* N, int32_t face_flag,
                            double& distance) {
  const int n = kind == 4 ? 9 : kind == 6 ? 16 : 4;
  const int code = kind == 4 || kind == 6 ? kind : 2;
  double X[16][3], U[16][3], Y[16][3], dN[32];
  load(xyz, nodes, n, X);
  if (face_flag == 0) load(node_normal, nodes, n, U);
  else
    for (int i = 0; i < n; ++i)
      for (int k = 0; k < 3; ++k) U[i][k] = face_normal[k];
  shapefun_quad(N, dN, xi, code);
  double t1[3] = {0, 0, 0}, t2[3] = {0, 0, 0}, nrm[3];
  for (int i = 0; i < n; ++i)
    for (int k = 0; k < 3; ++k) {
      t1[k] += dN[i] * X[i][k];
      t2[k] += dN[16 + i] * X[i][k];
    }
  if (face_flag == 0) {
    cross(t1, t2, nrm);
    unit(nrm);
  } else {
    for (int k = 0; k < 3; ++k) nrm[k] = face_normal[k];
  }
  auto offset = [&] {
    for (int i = 0; i < n; ++i)
      for (int k = 0; k < 3; ++k) Y[i][k] = X[i][k] + d * U[i][k];
  };
  double r[3];
  auto residual = [&] {
    for (int k = 0; k < 3; ++k) {
      r[k] = -P[k];
      for (int i = 0; i < n; ++i) r[k] += N[i] * Y[i][k];
    }
  };
  offset();
  residual();
  // There is no residual test: all 50 updates run unless xi leaves the range of 2.5 or the shifted
  // face turns over.
  for (int it = 1; it <= 50; ++it) {
    double c[3] = {0, 0, 0}, s[3];
    for (int k = 0; k < 3; ++k) t1[k] = t2[k] = 0.0;
    for (int i = 0; i < n; ++i)
      for (int k = 0; k < 3; ++k) {
        t1[k] += dN[i] * Y[i][k];
        t2[k] += dN[16 + i] * Y[i][k];
        c[k] += N[i] * U[i][k];
      }
    if (face_flag == 0) {
      cross(t1, t2, nrm);
      unit(nrm);
      unit(c);
    } else {
      for (int k = 0; k < 3; ++k) c[k] = nrm[k] = face_normal[k];
    }
    newton_step(t1, t2, c, r, s);
    const double len = std::sqrt(s[0] * s[0] + s[1] * s[1]);
    const double scale = len > 0.5 ? 0.5 / len : 1.0;
    xi[2] = 0.0;
    xi[0] -= scale * s[0];
    xi[1] -= scale * s[1];
    d -= scale * s[2];
    if (std::max(xi[0], xi[1]) > 2.5 || std::min(xi[0], xi[1]) < -2.5) {
      d = distance = 1e10;
      return;
    }
    offset();
    if (face_flag == 0) {
      double a[3], q[3], on[3];
      for (int k = 0; k < 3; ++k) {
        // The cross product of the two diagonals gives the normal of the shifted face from its
        // four corners, for the same turn-over test as in the triangle.
        a[k] = Y[2][k] - Y[0][k];
        q[k] = Y[3][k] - Y[1][k];
      }
      cross(a, q, on);
      unit(on);
      if (dot(on, nrm) < 0.0) {
        d = distance = 1e10;
        return;
      }
    }
    // After a small step only the shape values are renewed. The derivatives stay those of the last
    // larger step, while the tangents still follow the new Y.
    if (len > 0.05) shapefun_quad(N, dN, xi, code);
    else shapefun_quad2(N, xi, code);
    residual();
  }
  // The distance of the last shape values (each iteration would give it).
  distance = distance_to(P, X, N, n);
}

void init_rebar_contact() {
  if (iglobal(w::rebar_contact) != 1 || iglobal(w::rebar_node_count) == 0) return;
  const int64_t n = iglobal(w::node_count), faces = std::max<int32_t>(iglobal(w::face_count), 1);
  // Adds just the missing words, so a segment that is already large enough is left alone and a
  // repeated call is harmless.
  auto grow = [](const char* name, int64_t have, const char* heap, int64_t size) {
    if (have < size) db_expand_long(name, 0, size - have, heap);
  };
  grow("ip_rebar_cont_idata", db_segment(ip_rebar_cont_idata).count, "i", 100);
  grow("ip_rebar_cont_rdata", db_segment(ip_rebar_cont_rdata).count, "r", 100);
  grow("ip_rebar_cont_idmn", db_segment(ip_rebar_cont_idmn).count, "i", std::max<int64_t>(n, 1));
  grow("ip_rebar_cont_idmf", db_segment(ip_rebar_cont_idmf).count, "i", faces);
  grow("ip_rebar_cont_mfbuk", db_segment(ip_rebar_cont_mfbuk).count, "i", 6 * faces);
  grow("ip_rebar_cont_buk", db_segment(ip_rebar_cont_buk).count, "i", 40 * faces);
  // One entry more than faces, because the list of bucket b ends where that of b + 1 begins. The
  // grid must therefore not have more buckets than there are faces.
  grow("ip_rebar_cont_pbuk", db_segment(ip_rebar_cont_pbuk).count, "i", faces + 1);
  grow("ip_rebar_cont_vmax", db_segment(ip_rebar_cont_vmax).count, "r", 2 * faces);
  grow("ip_node_cforce", db_segment(ip_node_cforce).count, "r", 3 * std::max<int64_t>(n, 1));
  // The step's forces and energies (words 1 to 10) are written by the
  // contact pass, but the series row at the start time is written before the
  // first pass: it reads them as zero.
  double* rdata = seg::need(ip_rebar_cont_rdata, 100);
  for (int k = 0; k < 10; ++k) rdata[k] = 0.0;
}

namespace {

// The deepest accepted face of one rebar node, copied out because the search overwrites its node
// list and shape values with the next candidate. n is the unit vector from the face point to the
// node.
struct Best {
  int32_t kind = 0, count = 0;
  int32_t nodes[16] = {};
  double shape[16] = {};
  double n[3] = {0, 0, 0};
};

// Each rebar node keeps four words between steps: w[29] its contact radius, w[30] the last depth,
// w[31] the last stiffness and w[32] the clearance that lets it skip the search.
void contact_rebar_1() {
  const int32_t rebar_nodes = iglobal(w::rebar_node_count);
  const int64_t nn = iglobal(w::node_count), nf = iglobal(w::face_count);
  int32_t* idata = seg::need(ip_rebar_cont_idata, 100);
  double* rdata = seg::need(ip_rebar_cont_rdata, 100);
  // Cleared before the return for no faces, so old forces do not linger. rdata[10], the damping
  // energy, lies outside this range and sums over the run.
  for (int k = 0; k < 10; ++k) rdata[k] = 0.0;
  int32_t* in = seg::need(ip_rebar_inode, 100 * int64_t{rebar_nodes});
  double* rn = seg::need(ip_rebar_rnode, 100 * int64_t{rebar_nodes});
  if (nf < 1) return;
  int32_t* idmn = seg::need(ip_rebar_cont_idmn, nn);
  int32_t* idmf = seg::need(ip_rebar_cont_idmf, nf);
  int32_t* ranges = seg::need(ip_rebar_cont_mfbuk, 6 * nf);
  int32_t* list = seg::need(ip_rebar_cont_buk, 40 * nf);
  int32_t* ptr = seg::need(ip_rebar_cont_pbuk, nf + 1);
  double* vmax = seg::need(ip_rebar_cont_vmax, 2 * nf);
  const double* x = seg::need(ip_node_coord, 3 * nn);
  const double* xold = seg::need(ip_node_old_coord, 3 * nn);
  const double* v = seg::need(ip_node_velo, 3 * nn);
  const double* mass = seg::need(ip_node_mass, nn);
  const double* nnorm = seg::need(ip_node_norm, 3 * nn);
  const int32_t* next = seg::need(ip_node_ext, nn);
  const int32_t* free_flag = seg::optional(ip_node_free, nn);
  const int32_t* kind2 = seg::optional(ip_node_type2, nn);
  const double* vabs = seg::optional(ip_node_vabs, nn);
  const int32_t* face1 = seg::need(ip_face_1, 6 * nf);
  const int32_t* face2 = seg::need(ip_face_2, nf);
  const int32_t* face3 = db_segment(ip_face_3).ptr;
  const int32_t* fext = seg::need(ip_face_ext, nf);
  const double* fnorm = seg::need(ip_face_norm, 3 * nf);
  double* cf = seg::need(ip_node_cforce, 3 * nn);
  const double dt = rglobal(w::dt), dt_prev = rglobal(w::dt_old);

  if (rglobal(w::time) == rglobal(w::start_time)) {
    for (int64_t i = 0; i < nn; ++i) idmn[i] = static_cast<int32_t>(i + 1);
    for (int64_t f = 0; f < nf; ++f) idmf[f] = static_cast<int32_t>(f + 1);
  }
  // Speed bound of the relative motion: the exterior nodes that are not free
  // and the rebar nodes themselves (a free bar moving onto a face at rest).
  double vm = 0.0;
  auto speed = [&](int64_t i) {
    const double* u = v + 3 * i;
    return std::sqrt(u[0] * u[0] + u[1] * u[1] + u[2] * u[2]);
  };
  for (int64_t i = 0; i < nn; ++i)
    if (next[i] == 1 && (free_flag == nullptr || free_flag[i] == 0)) vm = std::max(vm, speed(i));
  for (int32_t r = 1; r <= rebar_nodes; ++r) vm = std::max(vm, speed(at(in, r, 2) - 1));
  // Two bodies meeting at the top speed close at twice that speed.
  const double vmax2 = 2.0 * vm;

  // The sort runs on every third pass or after a topology change. Its grid is stored in idata and
  // rdata because the passes between read it from there.
  if (iglobal(w::topology_changed) != 0 || iglobal(w::pass_counter) % 3 == 0) {
    FaceBucketInput fb;
    fb.face_1 = face1;
    fb.face_4 = seg::optional(ip_face_4, nf + 1);
    fb.face_5 = db_segment(ip_face_5).ptr;
    fb.face_flag = fext;
    fb.coord = x;
    fb.velo = v;
    fb.faces = idmf;
    fb.face_count = static_cast<int32_t>(nf);
    MasterFaceGrid g;
    contact_sort_master_faces(fb, idmn, static_cast<int32_t>(nn), next, free_flag, vabs, dt, ranges, list, ptr, vmax,
                              g);
    for (int k = 0; k < 3; ++k) {
      idata[40 + k] = g.counts[k];
      rdata[40 + k] = g.origin[k];
      rdata[43 + k] = g.edge[k];
    }
  }
  const int32_t nb[3] = {idata[40], idata[41], idata[42]};
  const double x0[3] = {rdata[40], rdata[41], rdata[42]}, h[3] = {rdata[43], rdata[44], rdata[45]};
  idata[0] = 0;
  double pmax = 0.0;
  if (nb[0] < 1 || nb[1] < 1 || nb[2] < 1) return;

  for (int32_t i = 1; i <= rebar_nodes; ++i) {
    double* w = &at(rn, i, 1);
    const int32_t g = at(in, i, 2);
    const double r = w[29], p = w[30];
    // While a contact lasts, its stiffness may fall but not rise above the last step's value. A
    // new contact has no such cap.
    const double kcap = w[30] != 0.0 && w[31] != 0.0 ? w[31] : 1e20;
    // The clearance shrinks by the largest possible approach, and the search waits until it is
    // used up. With r = 5 it is at most 0.5; a bound of 20 and dt = 0.01 take 0.22 per step: 0.28,
    // 0.06, then a search.
    const double q = w[32] - 1.1 * vmax2 * dt;
    if (q > 0.0) {
      w[32] = q;
      continue;
    }
    if (r == 0.0) continue;
    w[30] = 0.0;
    // The search box reaches 0.1 r beyond the bar's radius, and gmin starts at that same 0.1 r: no
    // clearance is claimed beyond what was searched.
    const double R = 1.1 * r;
    double gmin = 0.1 * r, best_gap = 0.0;
    const double* P = x + 3 * (int64_t{g} - 1);
    const double* Pold = xold + 3 * (int64_t{g} - 1);
    const double* vg = v + 3 * (int64_t{g} - 1);
    int32_t b0[3], b1[3];
    for (int k = 0; k < 3; ++k) {
      const double low = P[k] + std::min(vg[k], 0.0) * 10.0 * dt_prev - R;
      const double high = P[k] + std::max(vg[k], 0.0) * 10.0 * dt_prev + R;
      // The clamp keeps the quotient within int32 before the cast. A box wholly outside the grid
      // ends with b0 > b1, so its loops do not run.
      b0[k] = std::max(1, static_cast<int32_t>(std::floor(std::clamp((low - x0[k]) / h[k], -2e9, 2e9))) + 1);
      b1[k] = std::min(nb[k], static_cast<int32_t>(std::floor(std::clamp((high - x0[k]) / h[k], -2e9, 2e9))) + 1);
    }
    const int32_t host_part = at(in, i, 8);
    Best best;
    bool found = false;
    for (int32_t ix = b0[0]; ix <= b1[0]; ++ix)
      for (int32_t iy = b0[1]; iy <= b1[1]; ++iy)
        for (int32_t iz = b0[2]; iz <= b1[2]; ++iz) {
          // Buckets count from 1 with x running fastest: in a grid of 4 x 3 x 2, bucket (2, 3, 2)
          // is 2 + 8 + 12 = 22.
          const int64_t bucket = ix + int64_t{nb[0]} * (iy - 1) + int64_t{nb[0]} * nb[1] * (iz - 1);
          for (int32_t e = ptr[bucket - 1]; e < ptr[bucket]; ++e) {
            const int32_t f = idmf[list[e - 1] - 1];
            const int32_t ext = fext[f - 1];
            // The element on the face's outer side; faces of the node's own
            // host part are never contacted.
            const int32_t pair = face2[f - 1] + (ext == -1 ? 1 : 0);
            int32_t el = face3[2 * (int64_t{pair} - 1)], fam = face3[2 * (int64_t{pair} - 1) + 1];
            if (fam == 100) shell_to_tri_or_quad(fam, el);
            // A node without a host part (0) is tested against every face.
            if (host_part != 0 && element_pid(el, fam) == host_part) continue;
            const int32_t kind = face1[6 * (int64_t{f} - 1) + 4];
            if (kind < 1 || kind > 6) continue;
            int32_t nodes[16];
            get_face_nodes(f, nodes);
            // Flipping comes before the location, so the shape values match the node order that
            // later receives the forces.
            if (ext == -1) flip_face(nodes, kind);
            const int count = kFaceNodes[kind];
            double N[16] = {}, coords[3] = {0, 0, 0}, d = 0.0, dist = 0.0;
            if (kind % 2 == 1) rebar_face_parloc_tri(x, P, nnorm, nodes, kind, coords, d, N, dist);
            else rebar_face_parloc_quad(x, P, nnorm, fnorm + 3 * (int64_t{f} - 1), nodes, kind, coords, d, N, 0, dist);
            // gap becomes P minus the face point, rel the motion of the node relative to that
            // point over the last step.
            double gap[3] = {P[0], P[1], P[2]}, rel[3] = {P[0] - Pold[0], P[1] - Pold[1], P[2] - Pold[2]};
            for (int k = 0; k < count; ++k)
              for (int c = 0; c < 3; ++c) {
                const int64_t at_k = 3 * (int64_t{nodes[k]} - 1) + c;
                gap[c] -= N[k] * x[at_k];
                rel[c] -= N[k] * (x[at_k] - xold[at_k]);
              }
            double s = 0.0;
            normalize(gap, s);
            const double facing = dot(gap, fnorm + 3 * (int64_t{f} - 1));
            // Keeps faces whose gap line is within about 45 degrees of the face normal, with the
            // bar's axis on the outer side.
            if (facing < 0.707) continue;
            const double a = s - r;
            // Taken before the contact tests, so that near faces without contact also limit the
            // clearance.
            gmin = std::min(gmin, a);
            // Negative a is overlap: r = 5 and s = 4.6 give -0.4. best_gap starts at 0, so only
            // overlaps pass, and a face met again in another bucket fails the strict comparison.
            if (!(a < best_gap) || a <= -r) continue;
            // Continuity with the previous step: the depth may change by the
            // relative motion of the step, measured along the gap line (which
            // the node normals tilt from the face normal), and a tolerance
            // keeps a contact at rest.
            const double m = 1.1 * std::sqrt(dot(rel, rel)) / facing, tol = 1e-6 * r;
            // With p = 0.4 and m = 0.11, depths from 0.29 to 0.51 pass. A new contact has p = 0,
            // so an overlap deeper than the step's own motion is not taken up.
            if (std::fabs(a) < p - m - tol || std::fabs(a) > p + m + tol) continue;
            if (kind % 2 == 1 ? std::min({coords[0], coords[1], coords[2]}) <= -1.0
                              : std::fabs(coords[0]) > 2.0 || std::fabs(coords[1]) > 2.0)
              continue;
            best_gap = a;
            best.kind = kind;
            best.count = count;
            std::copy(nodes, nodes + 16, best.nodes);
            std::copy(N, N + 16, best.shape);
            std::copy(gap, gap + 3, best.n);
            found = true;
          }
        }
    if (found) {
      const double a = best_gap, depth = std::fabs(a);
      if (depth > pmax) {
        pmax = depth;
        idata[0] = node_i2u(g);
      }
      double vrel[3] = {vg[0], vg[1], vg[2]};
      double mmin = mass[g - 1], mface = 1e300;
      for (int k = 0; k < best.count; ++k) {
        const int32_t fk = best.nodes[k];
        for (int c = 0; c < 3; ++c) vrel[c] -= best.shape[k] * v[3 * (int64_t{fk} - 1) + c];
        const int32_t t = kind2 != nullptr ? kind2[fk - 1] : 1;
        // The lightest weighted face node, or the bar node if lighter, sets the stiffness, so the
        // penalty suits the smallest mass it acts on.
        mface = std::min(mface, (t >= 1 && t <= 13 ? kKindWeight[t] : 1.0) * mass[fk - 1]);
      }
      mmin = std::min(mmin, mface);
      const double vn = dot(vrel, best.n);
      const double step = std::max(dt, 1e-20);
      // A mass of 2e-3 and dt = 1e-3 give k = 0.1 * 2e-3 / 1e-6 = 200. The floor on the step
      // avoids a division by zero.
      const double k = std::min(0.1 * mmin / (step * step), kcap);
      w[30] = depth;
      w[31] = k;
      double F[3];
      // F acts on the face; the node gets its opposite. With a = -0.4, k = 200, dt = 1e-3 and vn =
      // -10 the factor is -80 - 0.02 = -80.02: approach strengthens the push, separation weakens
      // it.
      for (int c = 0; c < 3; ++c) F[c] = (a * k + 0.01 * k * dt * vn) * best.n[c];
      for (int c = 0; c < 3; ++c) rdata[c] += F[c];
      rdata[4] += 0.5 * depth * std::sqrt(dot(F, F));
      // The damping part of the force dissipates k dt^2 vn^2 / 100 per step.
      rdata[10] += 0.01 * k * dt * dt * vn * vn;
      rdata[3] = pmax;
      for (int c = 0; c < 3; ++c) cf[3 * (int64_t{g} - 1) + c] -= F[c];
      // The shape values sum to one, so the face nodes together receive exactly the reaction to
      // the node's force.
      for (int kk = 0; kk < best.count; ++kk)
        for (int c = 0; c < 3; ++c) cf[3 * (int64_t{best.nodes[kk]} - 1) + c] += best.shape[kk] * F[c];
    }
    // An overlap gives 0 here, which forces a search in the next step.
    w[32] = std::max(0.0, gmin);
  }
}

}  // namespace

void contact_rebar() {
  if (iglobal(w::rebar_contact) != 1 || iglobal(w::rebar_node_count) == 0) return;
  const int64_t nn = iglobal(w::node_count);
  double* cf = seg::optional(ip_node_cforce, 3 * nn);
  if (cf == nullptr) return;
  // The pass only adds to the slice, so it must start from zero; a step without contact then also
  // leaves no old forces for its readers.
  std::fill(cf, cf + 3 * nn, 0.0);
  timer_start_(19);
  contact_rebar_1();
  timer_stop_(19);
}
