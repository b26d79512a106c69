// The penalty pass of the CPU path: every contact point of every active
// slave triangle against its previous master and its candidates, with the
// pair law (penalty, damping, friction, wear, heat) and the step's sums.
#include <algorithm>
#include <cmath>
#include <vector>

#include "solver/contact/contact.h"
#include "solver/contact/contact_internal.h"
#include "solver/contact/contact_pass.h"
#include "solver/report/error.h"
#include <string>
#include "gpu/include/gpu/gpu_entry.h"
#include "solver/run/timer.h"
#include "solver/store/database.h"
#include "solver/store/database_faces.h"
#include "solver/store/database_functions.h"
#include "solver/store/globals.h"
#include "solver/util/curve.h"
#include "solver/util/math_face.h"

using namespace contact_detail;

namespace {
// A contact whose sides never touched in the run.
constexpr int32_t kUntouchedContact = 16741;
}  // namespace

namespace contact_detail {

PassData pass_data() {
  PassData d;
  const Buffers b = contact_buffers();
  d.xf = b.xf, d.xf0 = b.xf0, d.xc = b.xc, d.xc0 = b.xc0;
  d.xf_slot = db_segment(ip_csup_xf_ptr).data();
  d.x = db_segment(ip_node_coord).data();
  const auto xi0 = db_segment(ip_node_ini_coord);
  d.x_initial = xi0.count >= 3 * int64_t{iglobal(w::node_count)} ? xi0.data() : nullptr;
  const auto ft = db_segment(ip_face_t);
  d.face_temperature = ft.count >= iglobal(w::face_count) ? ft.data() : nullptr;
  d.xi = db_segment(ip_csup_xi).data();
  d.qw = db_segment(ip_csup_qw).data();
  d.conn = db_segment(ip_csup_conn).data();
  d.face = db_segment(ip_csup_face).data();
  d.part = db_segment(ip_csup_part).data();
  d.active = db_segment(ip_csup_active).data();
  d.ptr = db_segment(ip_csup_ptr_pene).data();
  d.element = db_segment(ip_csup_element).data();
  d.edge = db_segment(ip_csup_edge).data();
  d.master = db_segment(ip_csup_master).data();
  d.mark = db_segment(ip_csup_mark).data();
  d.coll = db_segment(ip_csup_gpu_coll).data();
  d.p2e = db_segment(ip_csup_p2e).data();
  d.p2p = db_segment(ip_csup_p2p_cid).data();
  d.exclude = db_segment(ip_csup_exclude).data();
  d.face_ext = db_segment(ip_face_ext).data();
  d.face_1 = db_segment(ip_face_1).data();
  const auto face_neigh = db_segment(ip_face_neigh);
  d.face_neigh = face_neigh.count >= 4 * int64_t{iglobal(w::face_count)} ? face_neigh.data() : nullptr;
  d.idat = db_segment(ip_csup_idat).data();
  d.rdat = db_segment(ip_csup_rdat).data();
  d.norm = db_segment(ip_csup_norm).data();
  d.h[0] = db_segment(ip_csup_h1).data();
  d.h[1] = db_segment(ip_csup_h2).data();
  d.h[2] = db_segment(ip_csup_h3).data();
  d.parloc = db_segment(ip_csup_parloc).data();
  d.wtri = db_segment(ip_csup_wtri).data();
  d.tthick = db_segment(ip_csup_tthick).data();
  d.pthick = db_segment(ip_csup_pthick).data();
  d.dens = db_segment(ip_csup_dens).data();
  d.crv = db_segment(ip_csup_crv).data();
  d.dt = db_segment(ip_csup_dt).data();
  d.tdisp = db_segment(ip_csup_tdisp).data();
  d.dmin = db_segment(ip_csup_dmin).data();
  d.dist = db_segment(ip_csup_gpu_dist).data();
  d.pene = db_segment(ip_csup_pene).data();
  d.offset = db_segment(ip_csup_offset).data();
  d.fvec = db_segment(ip_csup_fvec).data();
  d.force = db_segment(ip_csup_force).data();
  d.npene = db_segment(ip_csup_npene).data();
  d.ndisp = db_segment(ip_csup_ndisp).data();
  d.mscale = db_segment(ip_csup_mscale).data();
  d.addmass = db_segment(ip_csup_addmass).data();
  d.pstiff = db_segment(ip_csup_p2p_data).data();
  d.part_matid = db_segment(ip_part_matid).data();
  d.mat_type = db_segment(ip_mat_type).data();
  d.nmat = iglobal(w::material_count);
  d.face_cforce = db_segment(ip_face_cforce).data();
  d.face_area = db_segment(ip_face_area).data();
  d.face_val = db_segment(ip_face_val).data();
  d.face_val_count = db_segment(ip_face_val).count;
  d.part_rdata = db_segment(ip_part_rdata).data();
  d.node_mass = db_segment(ip_node_mass).data();
  const auto merge = db_segment(ip_node_merge);
  d.node_merge = merge.count >= iglobal(w::node_count) ? merge.data() : nullptr;
  const auto n2f = db_segment(ip_merge_n2f);
  d.merge_n2f = n2f.count >= iglobal(w::node_count) ? n2f.data() : nullptr;
  d.edge_1 = db_segment(ip_edge_1).data();
  d.edge_sharp = db_segment(ip_edge_sharp).data();
  const auto node_norm = db_segment(ip_node_norm);
  d.node_norm = node_norm.count >= 3 * int64_t{iglobal(w::node_count)} ? node_norm.data() : nullptr;
  if (iglobal(w::symmetry_plane_x) + iglobal(w::symmetry_plane_y) + iglobal(w::symmetry_plane_z) != 0) {
    const auto code = db_segment(ip_symm_plane_node);
    const auto dir = db_segment(ip_symm_plane_dir);
    if (code.count >= iglobal(w::node_count) && dir.count >= 9) d.symm_code = code.data(), d.symm_dir = dir.data();
  }
  d.nn = iglobal(w::node_count);
  d.nf = iglobal(w::face_count);
  d.np = iglobal(w::part_count);
  d.nc = iglobal(w::contact_count);
  d.ntri = iglobal(w::contact_triangles);
  d.npoints = iglobal(w::contact_points);
  d.slots = iglobal(w::contact_slots);
  d.time = rglobal(w::time);
  d.dt_step = rglobal(w::dt);
  d.first_step = rglobal(w::time) == rglobal(w::start_time);
  d.relaxing = iglobal(w::relaxation_commands) > 0;
  d.surfaces_changed = iglobal(w::topology_changed) != 0;
  d.target_dt = rglobal(w::dt_min);
  d.x_old = db_segment(ip_node_old_coord).data();
  if (const auto v = db_segment(ip_node_velo); v.count >= 3 * d.nn) d.v = v.data();
  if (const auto ps = db_segment(ip_csup_pstate); ps.count >= kPointStateWords * d.npoints && d.npoints > 0)
    d.pstate = ps.data();
  if (iglobal(w::gpu_contact) > 0) {
    const int64_t t = d.ntri, n = d.npoints;
    auto take = [](auto seg, int64_t count) { return seg.count >= count ? seg.data() : nullptr; };
    d.slide = take(db_segment(ip_csup_slide), t);
    d.teleport = take(db_segment(ip_csup_teleport), t);
    d.iclad = take(db_segment(ip_csup_iclad), n);
    d.mtri = take(db_segment(ip_csup_mtri), n);
    d.sclad = take(db_segment(ip_csup_sclad), 4 * n);
    d.gauss = take(db_segment(ip_csup_gpu_gauss), 16 * n);
  }
  return d;
}

}  // namespace contact_detail

namespace {

bool triangle_active(int32_t flag) { return (flag & 1) != 0 && (flag & 2) == 0; }

// A face within about 1 degree of the master's plane lies flat on it: its
// corner points leave the contact to the face's other points.
constexpr double kFlatFace = 0.9998;
// A partner's face finer than a node's face: its area as meshed below this
// share of the node's face's (equal meshes, which differ by round-off, are
// not).
constexpr double kFinerFace = 0.9;
// What an offset pressed out gently keeps of its excess over the contact's
// initial penetration offset from one step to the next.
constexpr double kOffsetPressKeeps = 0.999;
// The let-go mark of a spring that holds nothing against the face that let
// it go (see ps_spring_let_go).
constexpr double kLetGoMark = 1e-300;

double dot3(const double* a, const double* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

void cross3(const double* a, const double* b, double* c) {
  c[0] = a[1] * b[2] - a[2] * b[1];
  c[1] = a[2] * b[0] - a[0] * b[2];
  c[2] = a[0] * b[1] - a[1] * b[0];
}

int32_t face_nodes_of(const PassData& /*d*/, int32_t f, int32_t* nodes) {
  get_face_nodes(f, nodes);
  const int32_t type = contact_face_type(f);
  return type >= 1 && type <= 6 ? face_type_nodes[type] : 0;
}

}  // namespace

bool contact_detail::beside_convex_edge(const PassData& d, int32_t r, int32_t fr, double edge_sin, const double* nm,
                                        const double* xp, int* edge) {
  if (d.face_neigh == nullptr || fr < 1 || fr > d.nf) return false;
  const int32_t* rc = d.conn + 3 * (r - 1);
  const int32_t* c4 = d.face_1 + 6 * int64_t{fr - 1};
  const int corners = c4[3] == c4[2] || c4[3] == 0 ? 3 : 4;
  auto at = [&](int32_t n) { return d.x + 3 * int64_t{n - 1}; };
  // Where the point projects on r now, from the corners' coordinates.
  double l[3];
  {
    const double *a = at(rc[0]), *b = at(rc[1]), *c = at(rc[2]);
    const double ab[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]}, ac[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
    double n[3];
    cross3(ab, ac, n);
    const double nn = dot3(n, n);
    if (!(nn > 0.0)) return false;
    const double* cc[3] = {a, b, c};
    for (int i = 0; i < 2; ++i) {
      const double *u = cc[(i + 1) % 3], *v = cc[(i + 2) % 3];
      const double pu[3] = {u[0] - xp[0], u[1] - xp[1], u[2] - xp[2]}, pv[3] = {v[0] - xp[0], v[1] - xp[1], v[2] - xp[2]};
      double w[3];
      cross3(pu, pv, w);
      l[i] = dot3(n, w) / nn;
    }
    l[2] = 1.0 - l[0] - l[1];
  }
  // Face normal by the face convention, (x3 - x1) x (x4 - x2) with x4 = x3
  // on a triangle; its sign against nm turns it outward for both faces.
  auto face_normal = [&](const int32_t* c, double* n) {
    const int32_t k4 = c[3] == 0 ? c[2] : c[3];
    const double *a = at(c[0]), *b = at(c[1]), *e = at(c[2]), *f = at(k4);
    const double u[3] = {e[0] - a[0], e[1] - a[1], e[2] - a[2]}, v[3] = {f[0] - b[0], f[1] - b[1], f[2] - b[2]};
    cross3(u, v, n);
    return dot3(n, n) > 0.0;
  };
  double nr[3];
  if (!face_normal(c4, nr)) return false;
  const double sgn = dot3(nr, nm) < 0.0 ? -1.0 : 1.0;
  const double fold_cos = std::sqrt(std::max(1.0 - edge_sin * edge_sin, 0.0));
  for (int i = 0; i < 3; ++i) {
    if (!(l[i] < 0.0)) continue;
    const int32_t a = rc[(i + 1) % 3], b = rc[(i + 2) % 3];
    int k = -1;
    for (int j = 0; j < corners && k < 0; ++j) {
      const int32_t p = c4[j], q = c4[(j + 1) % corners];
      if ((p == a && q == b) || (p == b && q == a)) k = j;
    }
    if (k < 0) continue;  // a diagonal inside the face
    const int32_t fn = d.face_neigh[4 * int64_t{fr - 1} + k];
    if (fn < 1 || fn > d.nf || fn == fr) continue;
    double n2[3];
    const int32_t* c2 = d.face_1 + 6 * int64_t{fn - 1};
    if (!face_normal(c2, n2)) continue;
    // Faces turned the same way run their common edge in opposite senses; a
    // shell neighbour meshed the other way round is turned back.
    {
      const int32_t p = c4[k], q = c4[(k + 1) % corners];
      const int corners2 = c2[3] == c2[2] || c2[3] == 0 ? 3 : 4;
      for (int j = 0; j < corners2; ++j)
        if (c2[j] == p && c2[(j + 1) % corners2] == q)
          for (double& v : n2) v = -v;
    }
    const double *xa = at(a), *xb = at(b), *xo = at(rc[i]);
    double te[3] = {xb[0] - xa[0], xb[1] - xa[1], xb[2] - xa[2]};
    const double le = std::sqrt(dot3(te, te));
    if (!(le > 0.0)) continue;
    for (double& v : te) v /= le;
    // The neighbour's normal square to the edge, and r's in-plane direction
    // out across the edge.
    const double n2t = dot3(n2, te);
    for (int j = 0; j < 3; ++j) n2[j] = sgn * (n2[j] - n2t * te[j]);
    const double ln = std::sqrt(dot3(n2, n2));
    if (!(ln > 0.0)) continue;
    for (double& v : n2) v /= ln;
    double out[3] = {xa[0] - xo[0], xa[1] - xo[1], xa[2] - xo[2]};
    const double ot = dot3(out, te), on = dot3(out, nm);
    for (int j = 0; j < 3; ++j) out[j] -= ot * te[j] + on * nm[j];
    if (!(dot3(n2, out) > 0.0) || !(dot3(n2, nm) < fold_cos)) continue;  // not a convex fold
    // A point on the neighbour's plane (to a millionth of the edge: a
    // partner's point that a symmetric mesh puts right under the edge lies
    // on either side of it by round-off) is under the face.
    const double rel[3] = {xp[0] - xa[0], xp[1] - xa[1], xp[2] - xa[2]};
    if (dot3(n2, rel) > 1e-6 * le) {
      if (edge != nullptr) *edge = i;
      return true;
    }
  }
  return false;
}

bool contact_detail::on_rounded_edge(const PassData& d, int32_t r, int32_t fr, double edge_sin, const double* nm,
                                     const double* xp, double reach, double* n, double& gap, double* l) {
  int i = -1;
  if (!(reach > 0.0) || !beside_convex_edge(d, r, fr, edge_sin, nm, xp, &i) || i < 0) return false;
  const int32_t* rc = d.conn + 3 * (r - 1);
  const double* xa = d.x + 3 * int64_t{rc[(i + 1) % 3] - 1};
  const double* xb = d.x + 3 * int64_t{rc[(i + 2) % 3] - 1};
  const double ab[3] = {xb[0] - xa[0], xb[1] - xa[1], xb[2] - xa[2]};
  const double ll = dot3(ab, ab);
  if (!(ll > 0.0)) return false;
  const double t = std::clamp((dot3(ab, xp) - dot3(ab, xa)) / ll, 0.0, 1.0);
  double rad[3];
  for (int j = 0; j < 3; ++j) rad[j] = xp[j] - (xa[j] + t * ab[j]);
  const double dist = std::sqrt(dot3(rad, rad));
  // Within the reach of the edge, on the body's outer side of the face.
  if (!(dist > 1e-9 * std::sqrt(ll)) || dot3(rad, nm) < 0.0) return false;
  gap = reach - dist;
  if (!(dist < reach)) return false;
  for (int j = 0; j < 3; ++j) n[j] = rad[j] / dist;
  l[i] = 0.0;
  l[(i + 1) % 3] = 1.0 - t;
  l[(i + 2) % 3] = t;
  return true;
}

namespace {

// Parameters of one contact for one pair.
struct PairParams {
  int32_t c = 0;
  double K = 0, Kt = 0, D = 0, mu = 0;
  int32_t friction_fn = 0, wear_slave = 0, wear_master = 0;
  double side = 1.0, allowance = 0.0, L = 0.0;
  bool two_sided = false;
  // The contact's penalty stiffness is the user's (a value or a function).
  bool given = false;
  // Shell faces that share a node and are not folded onto each other (or the
  // point sits on the shared nodes): the point does not touch the face.
  bool refused = false;
  double as = 0.0, am = 0.0;
  // Edge of the point: sharp flag and the nodes of its first mesh edge.
  bool sharp = false;
  int32_t edge_nodes[4] = {};
};

bool contact_live(const PassData& d, int32_t c) {
  const double* r = d.rdat + 100 * int64_t{c - 1};
  return d.time >= r[27] && d.time <= r[28];
}

// What an evaluation on the GPU path adds: the master's face-parametric
// record from the GPU search (u, v, gap, edge distance) instead of a
// projection, the same-master flag, the allowance, the lower contact bound
// (below 0 for a contact that holds in tension) and the one-way option of
// the contact.
struct GpuEval {
  const float* rec = nullptr;
  bool same_master = false;
  bool either_two_sided = false;
  double allowance = 0.0;
  double lower = 0.0;
  int32_t one_way = 0;
};

// The node that corner point p of face f (of type ts) stands for: the face
// node whose shape function is 1 there.
int32_t corner_node(const PassData& d, int32_t p, int32_t f, int32_t ts) {
  double N[16];
  calculate_shape_functions(N, d.xi + 3 * int64_t{p - 1}, ts);
  const int32_t* c4 = d.face_1 + 6 * int64_t{f - 1};
  const int corners = ts % 2 == 1 ? 3 : 4;
  int best = 0;
  for (int k = 1; k < corners; ++k)
    if (N[k] > N[best]) best = k;
  return c4[best];
}

// The outward normal of node n with the faces its symmetry planes mirror: on
// each plane through the node the component across the plane cancels (the
// pole of a quarter sphere has one face of its four).
void node_normal_mirrored(const PassData& d, int32_t n, double* nv) {
  for (int j = 0; j < 3; ++j) nv[j] = d.node_norm[3 * int64_t{n - 1} + j];
  if (d.symm_code == nullptr) return;
  const int32_t code = d.symm_code[n - 1];
  if (code < 1 || code > 7) return;
  for (int k = 0; k < 3; ++k) {
    if (active_symm_plane[code][k] == 0) continue;
    const double* a = d.symm_dir + 3 * k;
    const double c = nv[0] * a[0] + nv[1] * a[1] + nv[2] * a[2];
    for (int j = 0; j < 3; ++j) nv[j] -= c * a[j];
  }
  const double l = std::sqrt(nv[0] * nv[0] + nv[1] * nv[1] + nv[2] * nv[2]);
  if (l > 0.0)
    for (int j = 0; j < 3; ++j) nv[j] /= l;
}

// The state words of point p, null when the pass keeps none.
double* point_state(const PassData& d, int32_t p) {
  return d.pstate != nullptr ? d.pstate + int64_t{kPointStateWords} * (p - 1) : nullptr;
}
int32_t state_contact(const double* ps, PointStateWord w) { return static_cast<int32_t>(ps[w]); }

// A run's first step: no corner or spring holds anything yet.
void reset_point_state(const PassData& d) {
  if (d.first_step && d.pstate != nullptr) std::fill(d.pstate, d.pstate + kPointStateWords * d.npoints, 0.0);
}

// A point out of contact: a corner's held energy is dissipated.
void release_corner(const PassData& d, int32_t p) {
  double* ps = point_state(d, p);
  if (ps == nullptr) return;
  const int32_t c = state_contact(ps, ps_corner_contact);
  if (ps[ps_corner_held] > 0.0 && c >= 1 && c <= d.nc) d.rdat[100 * int64_t{c - 1} + 31] += ps[ps_corner_held];
  ps[ps_corner_push] = ps[ps_corner_held] = ps[ps_corner_contact] = 0.0;
}

// The point's spring holds nothing.
void clear_spring(double* ps) {
  if (ps != nullptr)
    ps[ps_spring_energy] = ps[ps_spring_contact] = ps[ps_spring_let_go] = ps[ps_spring_stiffness] = 0.0;
}

// The corners of face f as meshed (the initial coordinates); a triangle
// repeats its third corner as the fourth.
struct MeshedCorners {
  const double* x[4];
  bool triangle;
};
inline MeshedCorners meshed_corners(const PassData& d, int32_t f) {
  const int32_t* c = d.face_1 + 6 * int64_t{f - 1};
  const int32_t k4 = c[3] == 0 ? c[2] : c[3];
  return {{d.x_initial + 3 * int64_t{c[0] - 1}, d.x_initial + 3 * int64_t{c[1] - 1},
           d.x_initial + 3 * int64_t{c[2] - 1}, d.x_initial + 3 * int64_t{k4 - 1}},
          c[3] == 0};
}

// Whether face f meets a neighbour across one of its edges at an angle, as
// meshed (the initial coordinates), between the flat face's and the edge
// angle's (edge: its cosine): the face lies on a surface meshed curved (a
// sphere; the pole's face of a quarter model meets its neighbours across
// the edges off the symmetry planes), not on a flat one that dishes or
// bulges as it deforms (a soft plate under a block), nor on a block's edge.
bool meshed_curved(const PassData& d, int32_t f, double edge) {
  if (d.x_initial == nullptr || d.face_neigh == nullptr) return false;
  auto normal = [&](int32_t g, double* n) {
    const MeshedCorners m = meshed_corners(d, g);
    const double *a = m.x[0], *b = m.x[1], *e = m.x[2], *h = m.x[3];
    const double u[3] = {e[0] - a[0], e[1] - a[1], e[2] - a[2]}, v[3] = {h[0] - b[0], h[1] - b[1], h[2] - b[2]};
    cross3(u, v, n);
    const double l = std::sqrt(dot3(n, n));
    if (!(l > 0.0)) return false;
    for (int j = 0; j < 3; ++j) n[j] /= l;
    return true;
  };
  const int32_t* c4 = d.face_1 + 6 * int64_t{f - 1};
  const int corners = c4[3] == 0 ? 3 : 4;
  double n0[3];
  if (!normal(f, n0)) return false;
  for (int k = 0; k < corners; ++k) {
    const int32_t g = d.face_neigh[4 * int64_t{f - 1} + k];
    double n1[3];
    if (g < 1 || g > d.nf || g == f || !normal(g, n1)) continue;
    const double c = std::abs(dot3(n0, n1));
    if (c < kFlatFace && c >= edge) return true;
  }
  return false;
}

// The area of face f as meshed (the initial coordinates), or as it stands
// where those are not kept.
double meshed_area(const PassData& d, int32_t f) {
  if (d.x_initial == nullptr) return d.face_area[f - 1];
  const MeshedCorners m = meshed_corners(d, f);
  const double *a = m.x[0], *b = m.x[1], *e = m.x[2], *h = m.x[3];
  double n[3];
  if (m.triangle) {
    const double u[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]}, v[3] = {e[0] - a[0], e[1] - a[1], e[2] - a[2]};
    cross3(u, v, n);
  } else {
    const double u[3] = {e[0] - a[0], e[1] - a[1], e[2] - a[2]}, v[3] = {h[0] - b[0], h[1] - b[1], h[2] - b[2]};
    cross3(u, v, n);
  }
  return 0.5 * std::sqrt(dot3(n, n));
}

// Whether face fp of a partner is finer, as meshed, than face fn next to a
// node: its area below kFinerFace of fn's.
bool finer_face(const PassData& d, int32_t fp, int32_t fn) {
  return meshed_area(d, fp) < kFinerFace * meshed_area(d, fn);
}

// The penetration by which a corner point p of slave triangle q (on face fq
// of type ts, normal ns, at xp, penetration ge) pushes its node against a
// master of normal nm; see the pair law.
double corner_reach(const PassData& d, int32_t p, int32_t q, int32_t fq, int32_t ts, const double* ns,
                    const double* nm, double cos_t, double edge_cos, const double* xp, double ge, bool& curved) {
  curved = false;
  // Only a face turned towards the master, but not lying flat on it (a flat
  // face's corner still learns whether its node is a curved surface's, so
  // that what it held is handed over by the node's own share).
  const bool flat = -cos_t > kFlatFace;
  if (ge <= 0.0 || !(cos_t < -edge_cos)) return 0.0;
  const int32_t* c4 = d.face_1 + 6 * int64_t{fq - 1};
  double centre[3] = {0, 0, 0};
  int nc = 0;
  for (int k = 0; k < 4; ++k)
    if (c4[k] > 0) {
      for (int j = 0; j < 3; ++j) centre[j] += d.x[3 * int64_t{c4[k] - 1} + j];
      ++nc;
    }
  if (nc == 0) return 0.0;
  for (double& v : centre) v /= nc;
  // How far the corner stands off its face's centre along the master normal
  // (a face lying flat on the master stands off by nothing), and no further
  // than its node stands out of its own surface: the face's centre behind
  // the plane through the node across the node's outward normal. A node of a
  // flat or hollow surface stands out by nothing, whichever way the master
  // leans (a plate's node under a sphere's pole would otherwise push the
  // sphere along whichever facet around the pole it found first), and a face
  // leaning less than about a degree off that plane (as flat as a face lying
  // on the master) leaves the node to its points.
  const double rc[3] = {centre[0] - xp[0], centre[1] - xp[1], centre[2] - xp[2]};
  double off = std::abs(dot3(nm, rc));
  const int32_t node = corner_node(d, p, fq, ts);
  if (d.node_norm != nullptr && node > 0) {
    double nv[3];
    node_normal_mirrored(d, node, nv);
    // (edge_cos holds the contact's rd[5], the sine of its edge angle.)
    const double edge = std::sqrt(std::max(1.0 - edge_cos * edge_cos, 0.0));
    curved = dot3(nv, ns) >= edge && meshed_curved(d, fq, edge);
    if (flat) return 0.0;
    const double out = -dot3(nv, rc);
    off = out > std::sqrt(1.0 - kFlatFace * kFlatFace) * std::sqrt(dot3(rc, rc)) ? std::min(off, out) : 0.0;
  }
  if (flat || off <= 0.0) return 0.0;
  // The face's own points take the push over as they touch. At the node of
  // a curved surface (its normal within the edge angle of the face's, and
  // the surface meshed curved: a sphere's pole) the node keeps its share of the face at its own depth
  // and hands over what the face's points put on it, each by its share there
  // (the corner's linear or bilinear shape function at the point), over the
  // corner's own weight: the node's force grows as long as it sinks. Handed
  // over by twice the deepest point, as at a block's corner or edge, a pole
  // lost more than its points took up as they touched, and the force fell
  // while the sphere went on sinking (the more so the finer the sphere).
  int32_t t0 = q;
  while (t0 > 1 && d.face[t0 - 2] == fq) --t0;
  const double* xc = d.xi + 3 * int64_t{p - 1};
  auto share = [&](const double* xk) {
    if (ts % 2 == 1) return xc[0] == 1.0 ? xk[0] : xc[1] == 1.0 ? xk[1] : 1.0 - xk[0] - xk[1];
    return 0.25 * (1.0 + xk[0] * xc[0]) * (1.0 + xk[1] * xc[1]);
  };
  double deepest = 0.0, carried = 0.0;
  for (int32_t t = t0; t <= d.ntri && d.face[t - 1] == fq; ++t) {
    const float* nt = d.norm + 4 * (t - 1);
    if (nt[0] * ns[0] + nt[1] * ns[1] + nt[2] * ns[2] <= 0.0) continue;
    for (int32_t k = d.ptr[t - 1]; k < d.ptr[t]; ++k) {
      const double* xk = d.xi + 3 * int64_t{k - 1};
      if (contact_corner_point(xk, ts)) continue;
      deepest = std::max(deepest, double{d.pene[k - 1]});
      const double push = double{d.pene[k - 1]} - double{d.offset[k - 1]};
      if (push > 0.0) carried += double{d.wtri[2 * (t - 1)]} * d.qw[k - 1] * std::max(share(xk), 0.0) * push;
    }
  }
  const double wc = double{d.wtri[2 * (q - 1)]} * d.qw[p - 1];
  const double reach = curved && wc > 0.0 ? ge - carried / wc : ge - 2.0 * deepest;
  return std::max(std::min(reach, 0.25 * off), 0.0);
}

// Whether the place xi on master face fr (of type tr, outward normal nm
// there) lies within a quarter of the way from one of the face's corners to
// its centre where the corner's node stands out of a curved surface: its
// normal within the edge angle (edge_sin: its sine) of the face's, and the
// face's centre behind the plane through the node across that normal (a
// sphere's pole, a node of a cylinder's side; not a block's corner or rim, not
// a node of a flat or hollow surface). There the faces' slopes are the
// mesh's, not the body's: the node's own corner points carry the contact
// (they push along the partner's normal), and a partner's point pushing along
// the face there would push sideways (a ball landing with its pole on a
// plate's point was pushed along by an eighth to a quarter of that point's
// force and set spinning).
bool node_carries(const PassData& d, int32_t fr, int32_t tr, const double* xi, const double* nm, double edge_sin) {
  if (d.node_norm == nullptr) return false;
  const int32_t* c4 = d.face_1 + 6 * int64_t{fr - 1};
  int k = -1;
  if (tr % 2 == 1) {
    for (int i = 0; i < 3; ++i)
      if (xi[i] >= 0.75) k = i;
  } else {
    static const double cq[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
    for (int i = 0; i < 4; ++i)
      if (std::abs(xi[0] - cq[i][0]) <= 0.25 && std::abs(xi[1] - cq[i][1]) <= 0.25) k = i;
  }
  if (k < 0 || c4[k] < 1) return false;
  const int32_t node = c4[k];
  double nv[3];
  node_normal_mirrored(d, node, nv);
  if (dot3(nv, nm) < std::sqrt(std::max(1.0 - edge_sin * edge_sin, 0.0))) return false;
  const int corners = tr % 2 == 1 ? 3 : 4;
  const double* xn = d.x + 3 * int64_t{node - 1};
  double rc[3] = {0.0, 0.0, 0.0};
  for (int i = 0; i < corners; ++i)
    for (int j = 0; j < 3; ++j) rc[j] += (d.x[3 * int64_t{c4[i] - 1} + j] - xn[j]) / corners;
  return -dot3(nv, rc) > std::sqrt(1.0 - kFlatFace * kFlatFace) * std::sqrt(dot3(rc, rc));
}

// One evaluation of contact point p of slave triangle q against master r.
// Returns true when the point comes into contact; dist receives its distance.
bool pair_law(const PassData& d, ContactScratch& s, int32_t p, int32_t q, int32_t r, PairParams& pp, double& dist,
              int32_t npoints_q, const GpuEval* gpu = nullptr) {
  const int32_t c = pp.c;
  double* rd = d.rdat + 100 * int64_t{c - 1};
  double nm[3] = {d.norm[4 * (r - 1)], d.norm[4 * (r - 1) + 1], d.norm[4 * (r - 1) + 2]};
  const double ns[3] = {d.norm[4 * (q - 1)], d.norm[4 * (q - 1) + 1], d.norm[4 * (q - 1) + 2]};
  double cos_t = dot3(ns, nm);
  const int32_t fq = d.face[q - 1], fr = d.face[r - 1];
  // Step 1: orientation and adjacency.
  bool adjacent = false;
  bool settled = false;
  if (cos_t <= 0.0) {
    const double ec = rd[5];
    if (-ec < cos_t && !(gpu && gpu->same_master)) {
      // Nearly perpendicular: adjacent only across a sharp edge whose nodes
      // do not turn towards the master.
      settled = !pp.sharp;
      if (!settled && d.node_norm != nullptr)
        for (int k = 0; k < 4 && !settled; ++k) {
          const int32_t n = pp.edge_nodes[k];
          if (n < 1) continue;
          const int32_t* rcn = d.conn + 3 * (r - 1);
          if (n != rcn[0] && n != rcn[1] && n != rcn[2]) continue;
          const double* nn = d.node_norm + 3 * int64_t{n - 1};
          if (nn[0] * nm[0] + nn[1] * nm[1] + nn[2] * nm[2] > -0.1) settled = true;
        }
    }
    if (settled) {
      adjacent = false;
    } else if (fq == fr) {
      adjacent = true;
    } else {
      int32_t c4[4];
      for (int k = 0; k < 4; ++k) c4[k] = d.face_1[6 * int64_t{fq - 1} + k];
      for (int k = 0; k < 4 && !adjacent; ++k)
        for (int j = 0; j < 3; ++j)
          if (c4[k] != 0 && c4[k] == d.conn[3 * (r - 1) + j]) adjacent = true;
    }
  }
  if (gpu) {
    const bool valid = cos_t <= 0.0 && !settled && (!adjacent || cos_t <= -0.5);
    if (!valid && !gpu->either_two_sided) {
      dist = 0.0;
      return false;
    }
  }
  // Step 2: area balance.
  double K = pp.K, Kt = pp.Kt;
  if (pp.as > pp.am && pp.as > 0.0) {
    K *= pp.am / pp.as;
    Kt *= pp.am / pp.as;
  }
  const double mq = d.dens[q - 1], mr = d.dens[r - 1];
  const int32_t slave_part = d.part[q - 1];
  const double rho = part_density_of(slave_part);
  // Step 3: initial allowance. The points that start behind their partner
  // were found at the set-up and hold their depth as their stored
  // penetration and offset; the allowance takes in those of faces that meet
  // within round-off (the GPU path's points lie within its single precision).
  double A0 = 0.0;
  if (d.first_step && !adjacent) {
    A0 = rd[23] != 0.0 ? rd[23] : (rho > 0.0 && pp.as > 0.0 ? 0.2 * mq / (rho * pp.as) * std::abs(cos_t) : 0.0);
  }
  // Step 4: reach.
  double hq[3], hr[3];
  for (int i = 0; i < 3; ++i) {
    hq[i] = d.h[i][4 * (q - 1) + 3];
    hr[i] = d.h[i][4 * (r - 1) + 3];
  }
  const double fr_ = npoints_q == 1 ? 0.5 : npoints_q == 3 ? 0.25 : npoints_q == 6 ? 0.17 : 0.1;
  const double R = (gpu ? double{d.slide[q - 1]} : std::max({hq[0], hq[1], hq[2]})) * fr_;
  // Step 5: projection onto the master plane.
  const double* xp = d.xc + 3 * int64_t{p - 1};
  const double* xp0 = d.xc0 + 3 * int64_t{p - 1};
  const int32_t* rc = d.conn + 3 * (r - 1);
  const double* X[3];
  for (int k = 0; k < 3; ++k) X[k] = d.x + 3 * int64_t{rc[k] - 1};
  const double dv[3] = {xp[0] - X[2][0], xp[1] - X[2][1], xp[2] - X[2][2]};
  double l[3];
  for (int i = 0; i < 2; ++i) {
    const float* g = d.h[i] + 4 * (r - 1);
    l[i] = hr[i] > 0.0 ? (g[0] * dv[0] + g[1] * dv[1] + g[2] * dv[2]) / hr[i] : -1e30;
  }
  l[2] = 1.0 - l[0] - l[1];
  double proj[3];
  for (int k = 0; k < 3; ++k) proj[k] = l[0] * X[0][k] + l[1] * X[1][k] + l[2] * X[2][k];
  double Nm[16] = {}, Ns[16] = {};
  int32_t mnodes[16], snodes[16];
  int32_t nmn = 0, nsn = 0;
  const int32_t tr = contact_face_type(fr);
  // GPU path: the surface point of the master face at the record's (u, v),
  // now and one step earlier.
  double xg[3] = {}, xg0[3] = {};
  if (gpu) {
    // At the start the nodes have no earlier position yet (the step before
    // the first is the first itself, as for the faces of the CPU path).
    const double* x_before = d.first_step ? d.x : d.x_old;
    nmn = face_nodes_of(d, fr, mnodes);
    const double xi[3] = {gpu->rec[0], gpu->rec[1], tr % 2 == 1 ? 1.0 - gpu->rec[0] - gpu->rec[1] : 0.0};
    calculate_shape_functions(Nm, xi, tr);
    for (int k = 0; k < nmn; ++k)
      for (int j = 0; j < 3; ++j) {
        xg[j] += Nm[k] * d.x[3 * int64_t{mnodes[k] - 1} + j];
        xg0[j] += Nm[k] * x_before[3 * int64_t{mnodes[k] - 1} + j];
      }
    for (int j = 0; j < 3; ++j) proj[j] = xg[j];
  }
  // Each side of a shell is a set of triangles of its own, facing out of
  // that side: a point is pushed back out of the side it came in by, also
  // once it is pressed past the shell's mid-surface (turned towards the
  // point, the master's normal pushed it on through once it got there).
  const double delta = nm[0] * (proj[0] - xp[0]) + nm[1] * (proj[1] - xp[1]) + nm[2] * (proj[2] - xp[2]);
  if (gpu && nmn > 0) {
    // The curved face's normal at the record's point replaces the triangle's,
    // as on the CPU path: the search measured the record's gap along it, and
    // a point on a face corner or diagonal pushes the same way whichever of
    // the face's triangles won the search (the flat normal of a triangle of a
    // curved face leans off the face's own).
    double xi[3] = {gpu->rec[0], gpu->rec[1], tr % 2 == 1 ? 1.0 - gpu->rec[0] - gpu->rec[1] : 0.0};
    double N[16], dN[32];
    int stride = 16;
    if (tr % 2 == 1) {
      shapefun_tri(N, dN, xi, tr);
      stride = 10;
    } else {
      shapefun_quad(N, dN, xi, tr);
    }
    double t1[3] = {}, t2[3] = {};
    for (int k = 0; k < nmn; ++k)
      for (int j = 0; j < 3; ++j) {
        t1[j] += dN[k] * d.x[3 * int64_t{mnodes[k] - 1} + j];
        t2[j] += dN[stride + k] * d.x[3 * int64_t{mnodes[k] - 1} + j];
      }
    double n[3];
    cross3(t1, t2, n);
    const double ln = std::sqrt(dot3(n, n));
    if (ln > 0.0) {
      const double sgn = dot3(n, nm) < 0.0 ? -1.0 : 1.0;
      for (int j = 0; j < 3; ++j) nm[j] = sgn * n[j] / ln;
    }
  }
  double g = pp.L + delta;
  // A shell's contact surface rounds its convex edges: a point beside the
  // body at such an edge (past the face's edge and in front of the face
  // across it) within the contact's thickness of the edge touches the edge
  // and is pushed straight away from it. Without it a point on a folded
  // tube's corner line, just outside both walls, was taken by neither face.
  bool rounded = false;
  // Short of the rounded edge, how far off it the point lies (the distance
  // the point's next evaluation waits for).
  double off_edge = -1.0;
  if (g > 0.0 && pp.two_sided && d.tthick[r - 1] > 0.0f && (l[0] < 0.0 || l[1] < 0.0 || l[2] < 0.0)) {
    double n_edge[3], g_edge = 1.0, l_edge[3];
    const bool on_edge = on_rounded_edge(d, r, fr, rd[5], nm, xp, pp.L, n_edge, g_edge, l_edge);
    if (!on_edge && g_edge <= 0.0) off_edge = -g_edge;
    if (on_edge) {
      rounded = true;
      for (int j = 0; j < 3; ++j) nm[j] = n_edge[j], l[j] = l_edge[j];
      g = g_edge;
    }
  }
  const double P = d.pene[p - 1];
  double O = d.offset[p - 1];
  // Step 6: acceptance.
  double b[3];
  for (int i = 0; i < 3; ++i) b[i] = (!d.first_step && g > 0.0 && hr[i] > 0.0) ? std::min(g / hr[i], 1.0) + 0.1 : 0.1;
  const double C = d.crv[q - 1] + d.crv[r - 1];
  const double reach = 0.5 * R + pp.allowance + C;
  // A point that crossed the master face within the step: within reach in
  // front of it at the step's start (old positions of the point and of the
  // face) and behind it now, over the face both times. However deep it is
  // now, it is a candidate: a fast body does not pass through a face between
  // two evaluations. The acceptance below measures the step's relative
  // motion.
  bool crossed = false;
  if (!gpu && !pp.two_sided && !d.first_step && g >= reach && d.x_old != nullptr) {
    const double* X0[3];
    for (int k = 0; k < 3; ++k) X0[k] = d.x_old + 3 * int64_t{rc[k] - 1};
    const double dv0[3] = {xp0[0] - X0[2][0], xp0[1] - X0[2][1], xp0[2] - X0[2][2]};
    double l0[3];
    for (int i = 0; i < 2; ++i) {
      const float* gv = d.h[i] + 4 * (r - 1);
      l0[i] = hr[i] > 0.0 ? (gv[0] * dv0[0] + gv[1] * dv0[1] + gv[2] * dv0[2]) / hr[i] : -1e30;
    }
    l0[2] = 1.0 - l0[0] - l0[1];
    double g0 = pp.L;
    for (int k = 0; k < 3; ++k) g0 += nm[k] * (l0[0] * X0[0][k] + l0[1] * X0[1][k] + l0[2] * X0[2][k] - xp0[k]);
    crossed = g0 < reach && l0[0] >= -b[0] && l0[1] >= -b[1] && l0[2] >= -b[2];
  }
  bool candidate = gpu != nullptr || (l[0] >= -b[0] && l[1] >= -b[1] && l[2] >= -b[2] && (std::abs(g) < reach || crossed));
  // Narrow band of a penetrating point: edges flagged in ip_csup_edge get
  // none. The flags are those of the master triangle, whose corners the
  // coordinates l refer to (as on the GPU path's search).
  // The band grows with the depth; for a point that was not in contact with
  // this triangle on the last step it grows with no more than the depth the
  // step's travel can have brought (the pass's travel bound): a point held
  // beside the triangle's edge while it sank behind its plane (a block's
  // corner in the fold of a dent) is not taken up deep all at once, and
  // pushed along this triangle's normal, once the band has grown past it.
  double e[3] = {0.0, 0.0, 0.0};
  if (g > 0.0) {
    const int32_t* ec = d.edge + 3 * (r - 1);
    const double gb = !gpu && !d.first_step && d.master[p - 1] != r ? std::min(g, d.rdat[98]) : g;
    e[0] = std::min(0.4 * gb / hr[0], 0.2 * b[0]);
    e[1] = std::min(0.2 * b[1], 0.4 * gb / hr[1]);
    e[2] = std::min(0.2 * b[2], 0.4 * gb / hr[2]);
    for (int i = 0; i < 3; ++i)
      if (ec[i] == 1) e[i] = 0.0;
  }
  bool narrow_fail = !gpu && !rounded && candidate && g > 0.0 && !(l[0] >= -e[0] && l[1] >= -e[1] && l[2] >= -e[2]);
  // Behind the face but beside the body at a convex edge: no penetration.
  if (candidate && !narrow_fail && g > 0.0 && !pp.two_sided && beside_convex_edge(d, r, fr, rd[5], nm, xp))
    narrow_fail = true;
  // The search hands a point past a shell's edge over for the rounded edge
  // (its record marked so); where the edge is not convex it stays out.
  if (gpu && !rounded && gpu->rec[3] <= -1.0e37f) narrow_fail = true;
  double ge = 0.0, pressed = 0.0;
  bool in_contact = false, touching = false;
  double u[3] = {0, 0, 0};
  if (!candidate || narrow_fail) {
    double k1 = 0.0;
    if (narrow_fail) {
      k1 = 1e300;
      for (int i = 0; i < 3; ++i) k1 = std::min(k1, hr[i] * l[i]);
      k1 = std::abs(k1);
    } else {
      for (int i = 0; i < 3; ++i) k1 = std::max(k1, -hr[i] * l[i]);
    }
    const double k2 = std::max(std::abs(g) - C, 0.0);
    dist = std::sqrt(k1 * k1 + k2 * k2);
  }
  // Step 7: the projection moved onto the element face itself, which is
  // curved for faces of more than three nodes; its normal replaces the
  // master normal.
  const float* pl = d.parloc + 6 * (r - 1);
  const double* cf = face_coord_row(d.xf, d.xf_slot, fr);
  const double* cf0 = face_coord_row(d.xf0, d.xf_slot, fr);
  auto face_location = [&](double* xi) {
    xi[0] = l[0] * pl[0] + l[1] * pl[2] + l[2] * pl[4];
    xi[1] = l[0] * pl[1] + l[1] * pl[3] + l[2] * pl[5];
    xi[2] = tr % 2 == 1 ? 1.0 - xi[0] - xi[1] : 0.0;
  };
  bool curved_fail = false;
  double xim[3] = {0.0, 0.0, 0.0};  // where the point meets the master face
  if (!gpu && rounded) nmn = face_nodes_of(d, fr, mnodes);
  if (!gpu && candidate && !narrow_fail && !rounded) {
    nmn = face_nodes_of(d, fr, mnodes);
    double xi[3], N[16], dN[32];
    face_location(xi);
    int stride = 16;
    if (tr % 2 == 1) {
      shapefun_tri(N, dN, xi, tr);
      stride = 10;
    } else {
      shapefun_quad(N, dN, xi, tr);
    }
    double xs[3] = {}, t1[3] = {}, t2[3] = {};
    for (int k = 0; k < nmn; ++k)
      for (int j = 0; j < 3; ++j) {
        xs[j] += N[k] * cf[3 * k + j];
        t1[j] += dN[k] * cf[3 * k + j];
        t2[j] += dN[stride + k] * cf[3 * k + j];
      }
    double n[3];
    cross3(t1, t2, n);
    const double ln = std::sqrt(dot3(n, n));
    if (ln > 0.0) {
      const double sgn = dot3(n, nm) < 0.0 ? -1.0 : 1.0;
      for (int j = 0; j < 3; ++j) nm[j] = sgn * n[j] / ln;
    }
    double dt_[3] = {xs[0] - xp[0], xs[1] - xp[1], xs[2] - xp[2]};
    const double dn = dot3(dt_, nm);
    for (int j = 0; j < 3; ++j) dt_[j] -= dn * nm[j];
    for (int i = 0; i < 2; ++i) {
      const float* gv = d.h[i] + 4 * (r - 1);
      if (hr[i] > 0.0) l[i] -= (gv[0] * dt_[0] + gv[1] * dt_[1] + gv[2] * dt_[2]) / hr[i];
    }
    l[2] = 1.0 - l[0] - l[1];
    const double* band = g > 0.0 ? e : b;
    if (!(l[0] >= -band[0] && l[1] >= -band[1] && l[2] >= -band[2])) {
      curved_fail = true;
      const double k1 = std::max({0.0, -hr[2] * l[2], -std::min(hr[0] * l[0], hr[1] * l[1])});
      const double k2 = std::max(std::abs(g) - C, 0.0);
      dist = std::sqrt(k1 * k1 + k2 * k2);
    }
  }
  if (candidate && !narrow_fail && !curved_fail) {
    double xs[3] = {}, xs0[3] = {};
    if (gpu && rounded) {
      // The edge point, on the nodes' coordinates now and one step earlier.
      const double* x_before = d.first_step ? d.x : d.x_old;
      face_location(xim);
      calculate_shape_functions(Nm, xim, tr);
      for (int k = 0; k < nmn; ++k)
        for (int j = 0; j < 3; ++j) {
          xs[j] += Nm[k] * d.x[3 * int64_t{mnodes[k] - 1} + j];
          xs0[j] += Nm[k] * x_before[3 * int64_t{mnodes[k] - 1} + j];
        }
    } else if (gpu) {
      for (int j = 0; j < 3; ++j) xs[j] = xg[j], xs0[j] = xg0[j];
      xim[0] = gpu->rec[0], xim[1] = gpu->rec[1], xim[2] = tr % 2 == 1 ? 1.0 - gpu->rec[0] - gpu->rec[1] : 0.0;
    } else {
      double* xi = xim;
      face_location(xi);
      calculate_shape_functions(Nm, xi, tr);
      for (int k = 0; k < nmn; ++k)
        for (int j = 0; j < 3; ++j) {
          xs[j] += Nm[k] * cf[3 * k + j];
          xs0[j] += Nm[k] * cf0[3 * k + j];
        }
    }
    for (int j = 0; j < 3; ++j) u[j] = (xp[j] - xp0[j]) - (xs[j] - xs0[j]);
    const double un = dot3(nm, u);
    const double ut = std::sqrt(std::max(dot3(u, u) - un * un, 0.0));
    g = nm[0] * (xs[0] - xp[0]) + nm[1] * (xs[1] - xp[1]) + nm[2] * (xs[2] - xp[2]) + pp.L;
    const double m = un < 0.0 ? 1.5 * (-un) + 0.7 * ut : 0.7 * (-un) + 0.7 * ut;
    double G = std::max(1.1 * P + A0 + m, 0.0);
    if (g > G && P == 0.0 && cos_t < -0.8 && !adjacent) {
      int jbest = 0;
      double best = -1e300;
      for (int i = 0; i < 3; ++i) {
        const float* gv = d.h[i] + 4 * (r - 1);
        const double v = (gv[0] * u[0] + gv[1] * u[1] + gv[2] * u[2]) / hr[i];
        if (v > best) best = v, jbest = i;
      }
      const double reach = gpu ? std::abs(double{gpu->rec[3]}) : hr[jbest] * l[jbest];
      // A point sliding onto the face is taken behind it within an allowance
      // set by the thinner of the two elements: set by the slave's alone, a
      // coarse block's point was taken deep behind a fine plate's face, all
      // of it kept as an offset.
      if (1.5 * ut > reach && rho > 0.0 && pp.as > 0.0) {
        double slide = std::min(0.5 * mq / (rho * pp.as), std::sqrt(1.0 - std::min(cos_t * cos_t, 1.0)) * R);
        const double rho_m = part_density_of(d.part[r - 1]);
        if (mr > 0.0 && rho_m > 0.0 && pp.am > 0.0) slide = std::min(slide, 0.5 * mr / (rho_m * pp.am));
        G += slide;
      }
    }
    // A point in contact may sink the contact's max penetration offset
    // further in a step than its motion allows, the excess kept as offset.
    if ((gpu ? gpu->allowance : pp.allowance) > 0.0) G += rd[32];
    if (P + m < g && g < G) O = std::max(O, g - (P + m));
    // An offset shrinks as the point comes out.
    O = std::max(std::min(O, g), 0.0);
    // A point taken in contact at the start that holds no penetration yet
    // (the set-up's and a restart's points hold theirs) keeps its depth as
    // its offset; a relaxation run pushes it out by what exceeds the initial
    // penetration offset.
    if (d.first_step && P == 0.0) O = d.relaxing ? std::min(rd[24], g) : std::max(g, 0.0);
    // A contact with a sticking strength holds a point slightly off the
    // surface (GPU path): the gap is then negative and pulls it back.
    const double lower = gpu ? gpu->lower : 0.0;
    if (g > lower && g < G) {
      in_contact = true;
      d.pene[p - 1] = static_cast<float>(g);
      // A contact that gives an initial penetration offset presses what a
      // point holds beyond it out gently, by a fixed share of the excess
      // each step (two parts fitted into each other take up their fit); the
      // work the press does on the point's spring is counted as external work.
      if (const double keep = rd[24]; keep > 0.0 && O > keep && !d.first_step) {
        const double before = O;
        O = keep + kOffsetPressKeeps * (O - keep);
        pressed = before - O;
      }
      ge = g > 0.0 ? std::max(1.0 - O / g, 0.0) * g : g;
    } else if (std::abs(g) < 0.001 * (gpu ? R : std::min({hr[0], hr[1], hr[2]}))) {
      d.pene[p - 1] = 0.0f;
      touching = true;
    }
    d.offset[p - 1] = static_cast<float>(std::max(O, 0.0));
    dist = std::abs(g);
  }
  if (off_edge >= 0.0 && !in_contact) dist = std::min(dist, off_edge);
  // The face the point was last in contact with: left in front of it (its
  // spring gave back what it held on the way out), or let go while the point
  // is still behind it (see ps_spring_let_go).
  double* const ps = point_state(d, p);
  if ((gpu ? d.mtri[p - 1] == r : d.master[p - 1] == r) && !in_contact && ps != nullptr) {
    if (g <= 0.0) clear_spring(ps);
    else if (ps[ps_spring_energy] > 0.0) {
      const double depth = std::max(g - O, 0.0);
      ps[ps_spring_let_go] =
          std::max(std::min(0.5 * ps[ps_spring_stiffness] * depth * depth, ps[ps_spring_energy]), kLetGoMark);
    }
  }
  // A face corner stands for its node where its face is turned towards the
  // master but does not lie flat on it (more than about a degree off its
  // plane); it pushes only by what the node reaches beyond the face's own
  // points (the corners are evaluated after them): at the node of a curved
  // surface by what its share of the face at its own depth exceeds what the
  // points put on the node, elsewhere by what its penetration exceeds twice
  // the deepest of them on this side, and by no more than the
  // corner lies off the face's centre along the master normal or its node
  // stands out of its own surface (the face's centre behind it along the
  // node's normal), over the quarter of the way to the centre where the
  // face's points next to it sit. A face lying flat on the master, or partly
  // under it, leaves its corners to its other points (a corner already
  // pushing as its face comes flat hands its push over as a falling reach
  // does, below), and so does a node of a flat or hollow surface; the node of
  // a convex surface (a sphere's pole, a block's corner) is caught as it
  // arrives and handed over to the face's points as they touch. Corners push only between two parts: in self
  // contact a face's corners lie on the faces next to it.
  const int32_t ts = contact_face_type(fq);
  const bool corner = contact_corner_point(d.xi + 3 * int64_t{p - 1}, ts);
  const bool corner_between = corner && in_contact && d.part[q - 1] != d.part[r - 1];
  const bool corner_flat = -cos_t > kFlatFace;
  // A corner pushing, or holding a handed-over push, in this contact.
  const bool corner_was_pushing = corner_between && ps != nullptr && state_contact(ps, ps_corner_contact) == c &&
                                  (ps[ps_corner_push] > 0.0 || ps[ps_corner_held] > 0.0);
  const bool corner_pushes = corner_between && (!corner_flat || corner_was_pushing);
  const double own = ge;
  // A face's point that meets the other side next to a node standing out of
  // its curved surface leaves the contact there to that node (see
  // node_carries): its depth is held as its offset, so that it pushes only by
  // what it goes deeper once it is past the node's quarter, and what its
  // spring held when it was handed over is dissipated. Its depth counts in
  // the contact's largest penetration and offset as a pushing point's does.
  // A partner finer than the node's faces keeps its points: they resolve the
  // zone round the node themselves (the node then pushes for its own side).
  if (!corner && ge > 0.0 && pp.side == 2.0 && d.part[q - 1] != d.part[r - 1] &&
      node_carries(d, fr, tr, xim, nm, rd[5]) && !finer_face(d, fq, fr)) {
    if (ps != nullptr && ps[ps_spring_energy] > 0.0 && state_contact(ps, ps_spring_contact) == c)
      rd[31] += ps[ps_spring_energy];
    d.offset[p - 1] = static_cast<float>(g);
    if (g > rd[18]) {
      rd[18] = g;
      d.idat[100 * int64_t{c - 1} + 11] = node_i2u(d.conn[3 * (q - 1)]);
    }
    rd[29] = std::max(rd[29], g);
    ge = 0.0;
  }
  bool curved_node = false;
  if (corner && ge != 0.0)
    ge = corner_pushes ? corner_reach(d, p, q, fq, ts, ns, nm, cos_t, rd[5], xp, ge, curved_node) : 0.0;
  // In a contact of both ways each side's points push with half their faces'
  // area, the two halves making the pair's stiffness. The node of a curved
  // surface against a partner no finer than its faces is given the zone round
  // it by the partner's points (see above): under the automatic stiffness it
  // pushes for both sides, with twice its own share (its damping stays its
  // own side's). Pushing for its side alone, a sphere's pole held half the
  // pair's stiffness: on a rigid wall it sank twice as deep as the pair's
  // stiffness allows and peaked near half Hertz's force. A given stiffness
  // keeps its meaning for every point, the node's too, and so does the
  // least stiffness a contact holds for its impact pressure (taken for the
  // points as they push).
  const double node_share =
      curved_node && pp.side == 2.0 && !pp.given && rd[40] == 0.0 && !finer_face(d, fr, fq) ? 2.0 : 1.0;
  // The point's force per unit depth. A spring held in contact from the step
  // before (of the same contact, whichever face of it the point now lies
  // on) keeps the one it was caught with; only a spring caught afresh takes
  // the stiffness of now, over its face's area of now. Re-read every step, a
  // held spring's stored energy moved with the faces' areas with no work
  // done on it: a plate denting under the springs stretched its faces, the
  // springs grew stiffer, and let go compressed into the damping energy, the
  // balance gaining what the stretch put in (a projectile on a yielding
  // plate, +1.1 %); on an elastic plate the faces shrink back as the springs
  // unload, and the balance lost as much.
  const double k_point = in_contact && ps != nullptr && ps[ps_spring_stiffness] > 0.0 &&
                                 state_contact(ps, ps_spring_contact) == c
                             ? ps[ps_spring_stiffness]
                             : d.wtri[2 * (q - 1)] * K * d.qw[p - 1] * pp.as * node_share;
  // A corner hands its push over to its face's points as they come in and
  // takes it back as they let go. Its spring keeps what it pushed the step
  // before, grown by its own penetration since: what the reach takes off that
  // is held for the corner as long as it stays in contact, and the corner
  // takes back no more than the energy it holds so. Taken back freely, the
  // corner's spring would come back compressed with no work done on it (a
  // block's corner sunk in a soft plate, its face's points letting go as the
  // block lifts off, pushed the block off harder than it came in).
  // A corner lying flat on the master before it pushes pushes nothing but
  // stays in contact with it, its penetration kept: as its face turns off the
  // master it is taken as it stands (a corner met only then, already deep,
  // would be refused or taken with all of it as an offset) and its push grows
  // from nothing by its own further penetration. A corner pushing as its face
  // comes flat keeps its spring's energy as held (its reach falls to
  // nothing): let go, a sphere's pole dropped what its spring held unbooked
  // each time its face came flat on a wall, and the energy balance fell.
  if (corner_between && corner_flat && !corner_pushes && ps != nullptr) {
    release_corner(d, p);
    ps[ps_corner_contact] = c;
  }
  if (corner_pushes && ps != nullptr) {
    double& corner_push = ps[ps_corner_push];
    double& corner_held = ps[ps_corner_held];
    if (P > 0.0 && state_contact(ps, ps_corner_contact) == c) {
      const double kp = k_point, un = dot3(nm, u);
      // The energy the corner's spring holds, over the step's approach.
      auto stored = [&](double x) { return x > 0.0 ? 0.5 * kp * x * std::max(x + un, 0.0) : 0.0; };
      const double push = std::max(ge, 0.0);
      const double base = std::clamp(corner_push + (g - P), 0.0, std::max(own, 0.0));
      double next = push;
      if (push < base) {
        corner_held += stored(base) - stored(push);
      } else if (push > base) {
        const double room = corner_held + stored(base);
        const double limit = kp > 0.0 ? 0.5 * (-un + std::sqrt(un * un + 8.0 * room / kp)) : base;
        next = std::min(push, std::max(limit, base));
        corner_held = std::max(corner_held - (stored(next) - stored(base)), 0.0);
      }
      if (ge > 0.0 || next > 0.0) ge = next;
      corner_push = next;
      rd[15] += corner_held;
    } else {
      // A fresh contact starts from the reach.
      release_corner(d, p);
      corner_push = std::max(ge, 0.0);
      ps[ps_corner_contact] = c;
    }
  }
  // A corner sits on its node, and nodes meet nodes (a ball's pole on the
  // plate's node under it, a block's corner on a wall's vertex): it pushes
  // along the master surface's own normal there, its node normals blended at
  // the projection, not along the face that the search found first among
  // those around the master's node (each leans its own way once the surface
  // dents or bulges). A node on a sharp edge of the master (its normal more
  // than the edge angle off the face's) lends the face's normal instead. The
  // master's node normals point out of the master, as its face's does.
  if (corner && ge > 0.0 && !pp.two_sided && d.node_norm != nullptr && nmn > 0) {
    // The contact keeps the sine of its edge angle.
    const double edge_cos = std::sqrt(std::max(1.0 - rd[5] * rd[5], 0.0));
    double sm[3] = {0.0, 0.0, 0.0};
    for (int k = 0; k < nmn; ++k) {
      if (Nm[k] == 0.0) continue;
      double nv[3];
      node_normal_mirrored(d, mnodes[k], nv);
      const double* use = dot3(nv, nm) >= edge_cos ? nv : nm;
      for (int j = 0; j < 3; ++j) sm[j] += Nm[k] * use[j];
    }
    const double l = std::sqrt(dot3(sm, sm));
    if (l > 0.0)
      for (int j = 0; j < 3; ++j) nm[j] = sm[j] / l;
  }
  // Step 8: relative velocity and time-step data.
  double v[3] = {0, 0, 0};
  if (!d.first_step)
    for (int j = 0; j < 3; ++j) v[j] = u[j] / std::max(d.dt_step, 1e-20);
  const double k = K * pp.as;
  if (!corner || ge > 0.0)
    for (const int32_t t : {q, r}) {
      float* w = d.dt + 2 * (t - 1);
      if (k > w[0]) w[0] = static_cast<float>(k);
      w[1] = static_cast<float>(c);
    }
  float& dm = d.dmin[2 * int64_t{p} - 1];
  dm = std::min(dm, static_cast<float>(dist));
  if (in_contact || touching) dm = 0.0f;
  // A spring let go by its face this step and caught by another face of its
  // contact keeps its stiffness; what it held against the face that let it
  // go beyond what it holds against the new one, both at the point's place
  // of now, no spring holds any longer, and is given up as the contact's
  // damping energy (as a spring let go and dropped gives up what it held).
  // Left unbooked, the balance lost it at every such hand-over: a
  // projectile's points passing the rim of the dent they pressed in a
  // yielding plate, 0.2 J of the impact's 61.5 J under a soft penalty.
  double handed = 0.0;
  if (in_contact && ps != nullptr && ps[ps_spring_let_go] > 0.0 && state_contact(ps, ps_spring_contact) == c) {
    handed = ps[ps_spring_let_go];
    rd[31] += handed;
  }
  if (in_contact) clear_spring(ps);
  // A point held at its offset touches its partner without pushing: its area
  // is in contact, and its nodes record how deep they are, so that the
  // searches keep the faces within reach.
  const bool at_offset = in_contact && ge == 0.0 && g > 0.0 && O > 0.0 && !corner;
  if (at_offset) rd[35] += 2.0 * d.qw[p - 1] * pp.as;
  if (!at_offset && (!in_contact || ge == 0.0 || (ge < 0.0 && !gpu))) return in_contact;
  // Step 9: penetration records.
  const int32_t* qc = d.conn + 3 * (q - 1);
  for (int j = 0; j < 3; ++j) {
    float* a = d.npene + 5 * int64_t{qc[j] - 1};
    if (a[0] < g) {
      a[0] = static_cast<float>(g);
      for (int i = 0; i < 3; ++i) a[2 + i] = static_cast<float>(-nm[i]);
    }
    float* bm = d.npene + 5 * int64_t{rc[j] - 1};
    if (bm[0] < g) {
      bm[0] = static_cast<float>(g);
      for (int i = 0; i < 3; ++i) bm[2 + i] = static_cast<float>(nm[i]);
    }
  }
  if (at_offset) return true;
  // Step 10: normal and damping force.
  const double wt = d.wtri[2 * (q - 1)];
  const double wp = d.qw[p - 1];
  const double Ap = wp * pp.as;
  const double Fn = k_point * ge;
  double F[3] = {-Fn * nm[0], -Fn * nm[1], -Fn * nm[2]};
  const double vn_s = dot3(v, nm);
  const double vn[3] = {vn_s * nm[0], vn_s * nm[1], vn_s * nm[2]};
  const double vt[3] = {v[0] - vn[0], v[1] - vn[1], v[2] - vn[2]};
  const double vnl = std::abs(vn_s);
  double Fd = pp.D * wp * std::sqrt(std::min(mq, mr) * std::min(pp.as, pp.am)) * vnl;
  // Against a separation the damping takes off no more than the penalty's
  // push (none where a sticking contact pulls): a contact without sticking
  // strength never pulls.
  if (vn_s > 0.0) Fd = std::min(Fd, std::max(Fn, 0.0));
  if (vnl > 0.0)
    for (int j = 0; j < 3; ++j) F[j] += Fd * vn[j] / vnl;
  // Step 11: function variables of the pair. Contacts that evaluate functions
  // run their step on the main thread, which owns these words.
  if (pp.friction_fn != 0 || pp.wear_slave != 0 || pp.wear_master != 0) {
    rglobal(11379) = wt * Ap > 0.0 ? 0.5 * pp.side * Fn / (wt * Ap) : 0.0;
    const double* x0 = d.x + 3 * int64_t{qc[0] - 1};
    const double* x1 = d.x + 3 * int64_t{qc[1] - 1};
    const double* x2 = d.x + 3 * int64_t{qc[2] - 1};
    for (int j = 0; j < 3; ++j) {
      rglobal(11380 + j) = (x0[j] + x1[j] + x2[j]) / 3.0;
      rglobal(11383 + j) = v[j];
    }
    if (d.face_temperature != nullptr) rglobal(11396) = 0.5 * (d.face_temperature[fq - 1] + d.face_temperature[fr - 1]);
    rglobal(11397) = std::sqrt(dot3(vt, vt));
    if (d.x_initial != nullptr) {
      const double* y0 = d.x_initial + 3 * int64_t{qc[0] - 1};
      const double* y1 = d.x_initial + 3 * int64_t{qc[1] - 1};
      const double* y2 = d.x_initial + 3 * int64_t{qc[2] - 1};
      for (int j = 0; j < 3; ++j) rglobal(11404 + j) = (y0[j] + y1[j] + y2[j]) / 3.0;
    }
  }
  // Step 12: friction. A corner that pushes its node holds it as a face's
  // point does: in a point contact (a ball's pole on a plate) the corners
  // alone carry the contact.
  double mu = pp.mu;
  if (pp.friction_fn != 0) {
    double arg = wt * Ap > 0.0 ? 0.5 * pp.side * Fn / (wt * Ap) : 0.0;
    if (argument_type(pp.friction_fn) == 3) arg = rglobal(11396);
    double val = 0.0;
    load_curve(pp.friction_fn, arg, val);
    mu = val;
  }
  double Ft = 0.0, slip = 1.0, Tl = 0.0;
  double Fr[3] = {0, 0, 0};
  // Work of the stick spring given up when the friction limit falls below
  // the force the spring held (the normal force drops, as at the end of an
  // impact): the spring slips back from its stored length a to the new
  // limit length c at once, and 0.5 k (a - c)^2 of its energy, beyond the
  // slip at the new limit that W_s counts, is dissipated.
  double released = 0.0, stored = 0.0;
  float* sv = d.fvec + 3 * int64_t{p - 1};
  if (mu > 0.0) {
    const double S[3] = {sv[0], sv[1], sv[2]};
    const double sn = dot3(S, nm);
    const double S_t[3] = {S[0] - sn * nm[0], S[1] - sn * nm[1], S[2] - sn * nm[2]};
    stored = std::sqrt(dot3(S_t, S_t));
    double T[3] = {sv[0] + d.dt_step * vt[0], sv[1] + d.dt_step * vt[1], sv[2] + d.dt_step * vt[2]};
    const double tn = dot3(T, nm);
    for (int j = 0; j < 3; ++j) T[j] -= tn * nm[j];
    Tl = std::sqrt(dot3(T, T));
    const double k_stick = Kt * wt * Ap;
    Ft = k_stick * Tl;
    if (Ft > mu * Fn && Fn > 0.0) {
      slip = mu * Fn / Ft;
      Ft = mu * Fn;
      const double limit = slip * Tl;
      if (stored > limit) released = 0.5 * k_stick * (stored - limit) * (stored - limit);
    }
    for (int j = 0; j < 3; ++j) {
      Fr[j] = Tl > 0.0 ? Ft * T[j] / Tl : 0.0;
      sv[j] = static_cast<float>(Tl > 0.0 ? slip * T[j] : 0.0);
    }
  }
  // Step 13: wear.
  // The GPU path counts a one-way contact's wear twice. Wear grows with the
  // face's weights, which the corners stand apart from: the face's points
  // wear it.
  const int64_t nf = d.nf;
  const double wear_factor = gpu && gpu->one_way == 1 ? 2.0 : 1.0;
  if (d.face_val_count >= 15 * nf && !corner) {
    float* col8 = d.face_val + 7 * nf;
    if (pp.wear_slave != 0) {
      double val = 0.0;
      load_curve(pp.wear_slave, d.time, val);
      col8[fq - 1] += static_cast<float>(wear_factor * 0.5 * val * wt * wp * d.dt_step);
    }
    if (pp.wear_master != 0 && pp.am > 0.0) {
      double val = 0.0;
      load_curve(pp.wear_master, d.time, val);
      col8[fr - 1] += static_cast<float>(wear_factor * 0.5 * val * wt * wp * (pp.as / pp.am) * d.dt_step);
    }
  }
  // Step 14: energies and sums.
  double Fnd[3];
  for (int j = 0; j < 3; ++j) {
    Fnd[j] = F[j];
    F[j] += Fr[j];
  }
  const double Ws = (1.0 - slip) * Tl * Ft + released;
  const double Wd = Fd * vnl * d.dt_step;
  s.heat[fq - 1] += 0.5 * (Ws + Wd);
  s.heat[fr - 1] += 0.5 * (Ws + Wd);
  for (int j = 0; j < 3; ++j) rd[12 + j] += std::abs(F[j]);
  // The stored energy is measured where the kinetic energy of the same row
  // stands, at the row's time: the springs' forces of now over their lengths
  // of now (the stick spring as stored).
  const double held = std::max(corner ? ge : g - O, 0.0);
  rd[15] += 0.5 * (held * Fn + Ft * std::min(stored, slip * Tl));
  // What the press of the offset put into the point's spring this step.
  if (pressed > 0.0 && ge > 0.0) {
    const double was = std::max(ge - pressed, 0.0);
    rd[kPressWorkSlot - 1] += 0.5 * Fn / ge * (ge * ge - was * was);
  }
  if (double* ps = point_state(d, p)) {
    ps[ps_spring_energy] = 0.5 * held * Fn;
    rd[31] -= std::min(std::max(ps[ps_spring_energy], 0.0), handed);
    ps[ps_spring_contact] = c;
    ps[ps_spring_let_go] = 0.0;
    ps[ps_spring_stiffness] = k_point;
  }
  rd[30] += Ws;
  rd[31] += Wd;
  rd[35] += 2.0 * Ap;
  if (g > rd[18]) {
    rd[18] = g;
    d.idat[100 * int64_t{c - 1} + 11] = node_i2u(qc[0]);
  }
  rd[29] = std::max(rd[29], O);
  d.part_rdata[1000 * int64_t{slave_part - 1} + 59] = 1.0;
  d.part_rdata[1000 * int64_t{d.part[r - 1] - 1} + 59] = 1.0;
  // Step 15: mass-scaling requests.
  if (d.target_dt > 0.0 && k > 0.0) {
    const double fq_ = csup_mscale_factor(q), fr2 = csup_mscale_factor(r);
    const double dtq = std::sqrt(mq * fq_ / k), dtr = std::sqrt(mr * fr2 / k);
    auto request = [&](int32_t f, double dtx, double fx) {
      if (d.target_dt <= dtx || dtx <= 0.0) return;
      const double x = (d.target_dt - dtx) / dtx * ((d.target_dt - dtx) / dtx) * fx;
      float* ms = d.mscale + 2 * int64_t{f - 1};
      if (x > ms[0]) {
        ms[0] = static_cast<float>(x);
        ms[1] = static_cast<float>(c);
      }
    };
    request(fq, dtq, fq_);
    request(fr, dtr, fr2);
  }
  // Step 16: face results and scatter.
  float* cs = d.face_cforce + 6 * int64_t{fq - 1};
  float* cm = d.face_cforce + 6 * int64_t{fr - 1};
  for (int j = 0; j < 3; ++j) {
    cs[j] -= static_cast<float>(Fnd[j]);
    cm[j] += static_cast<float>(Fnd[j]);
    cs[3 + j] -= static_cast<float>(Fr[j]);
    cm[3 + j] += static_cast<float>(Fr[j]);
  }
  if (d.face_val_count >= 15 * nf) {
    float* col7 = d.face_val + 6 * nf;
    float* col9 = d.face_val + 8 * nf;
    if (pp.as > 0.0) col7[fq - 1] += static_cast<float>(0.5 * Fn / pp.as), col9[fq - 1] += static_cast<float>(0.5 * Ft / pp.as);
    if (pp.am > 0.0) col7[fr - 1] += static_cast<float>(0.5 * Fn / pp.am), col9[fr - 1] += static_cast<float>(0.5 * Ft / pp.am);
  }
  calculate_shape_functions(Ns, d.xi + 3 * int64_t{p - 1}, ts);
  nsn = face_nodes_of(d, fq, snodes);
  for (int kx = 0; kx < nsn; ++kx)
    for (int j = 0; j < 3; ++j) d.force[3 * int64_t{snodes[kx] - 1} + j] -= static_cast<float>(Ns[kx] * F[j]);
  for (int kx = 0; kx < nmn; ++kx)
    for (int j = 0; j < 3; ++j) d.force[3 * int64_t{mnodes[kx] - 1} + j] += static_cast<float>(Nm[kx] * F[j]);
  return true;
}

// Pair parameters of contact entry e (signed index) for slave q and master b.
void pair_params(const PassData& d, int32_t e, int32_t q, int32_t b, int32_t p, double sharpness,
                 const int32_t* edge_nodes, PairParams& pp, int next_to = -1) {
  const int32_t c = std::abs(e);
  const int32_t* id = d.idat + 100 * int64_t{c - 1};
  const double* rd = d.rdat + 100 * int64_t{c - 1};
  pp.c = c;
  double K = rd[0];
  if (id[17] != 0) load_curve(id[17], d.time, K);
  pp.given = rd[0] != 0.0 || id[17] != 0;
  if (K == 0.0) {
    const int32_t ps = d.part[q - 1], pm = d.part[b - 1];
    K = d.pstiff[(ps - 1) + int64_t{d.np} * (pm - 1)];
  }
  pp.K = K;
  pp.Kt = 0.1 * K;
  pp.D = std::sqrt(K) * rd[25];
  pp.mu = rd[1];
  pp.friction_fn = id[13];
  pp.wear_slave = e > 0 ? id[1] : id[2];
  pp.wear_master = e > 0 ? id[2] : id[1];
  const int32_t rev = d.p2p[(d.part[b - 1] - 1) + int64_t{d.np} * (d.part[q - 1] - 1)];
  pp.side = std::abs(rev) == c ? 2.0 : 1.0;
  pp.allowance = d.pene[p - 1];
  if (pp.allowance == 0.0) {
    const double ns[3] = {d.norm[4 * (q - 1)], d.norm[4 * (q - 1) + 1], d.norm[4 * (q - 1) + 2]};
    for (int j = 0; j < 3; ++j) {
      const float* a = d.npene + 5 * int64_t{d.conn[3 * (b - 1) + j] - 1};
      if (a[2] * ns[0] + a[3] * ns[1] + a[4] * ns[2] > 0.05) pp.allowance = std::max(pp.allowance, double{a[1]});
    }
  }
  pp.L = d.p2e[2 * int64_t{p} - 1] < 0 ? d.tthick[b - 1] : d.pthick[p - 1] + d.tthick[b - 1];
  pp.two_sided = d.element[2 * (b - 1) + 1] == 100;
  pp.refused = false;
  const int32_t fq = d.face[q - 1], fb = d.face[b - 1];
  // next_to: whether the faces share a corner node, when the caller knows
  // (1 or 0), or -1.
  if (pp.two_sided && d.element[2 * (q - 1) + 1] == 100 && fq != fb &&
      (next_to < 0 ? faces_share_corner(d.face_1, fq, fb) : next_to == 1)) {
    // Shell faces that share a node: a thickness tapered to the shared nodes
    // once they are folded onto each other, no contact otherwise.
    pp.L = folded_shell_thickness(d.face_1, d.x, fq, fb, d.xc + 3 * int64_t{p - 1}, pp.L);
    pp.refused = !(pp.L >= 0.0);
    if (pp.refused) pp.L = 0.0;
  }
  pp.as = 0.5 * d.face_area[d.face[q - 1] - 1];
  pp.am = 0.5 * d.face_area[d.face[b - 1] - 1];
  pp.sharp = sharpness > rd[4];
  for (int k = 0; k < 4; ++k) pp.edge_nodes[k] = edge_nodes[k];
}

bool all_merged(const PassData& d, int32_t t) {
  if (d.node_merge == nullptr) return false;
  for (int j = 0; j < 3; ++j) {
    const int32_t n = d.conn[3 * (t - 1) + j];
    if (d.node_merge[n - 1] == 0) return false;
    if (d.merge_n2f != nullptr && d.merge_n2f[n - 1] < 0) return false;
  }
  return true;
}

}  // namespace

double part_density_of(int32_t part) {
  const int32_t m = part_mid(part);
  if (m < 1 || m > iglobal(w::material_count)) return 0.0;
  const auto parm = db_segment(ip_mat_parm);
  return parm(200 * int64_t{m - 1} + 1);
}

namespace {

// Start of a pass: mass-scaling requests decay, per-step sums and marks
// cleared, activation and deactivation functions of the contacts looked at.
void reset_pass(const PassData& d) {
  // No corner or spring holds anything from an earlier run or point set.
  reset_point_state(d);
  for (int64_t f = 0; f < d.nf; ++f) d.mscale[2 * f] *= 0.99f;
  std::fill(d.addmass, d.addmass + int64_t{d.nc} * d.nn, 0.0f);
  std::fill(d.dt, d.dt + 2 * int64_t{d.ntri}, 0.0f);
  std::fill(d.mark, d.mark + d.ntri, 0);
  std::fill(d.face_cforce, d.face_cforce + 6 * int64_t{d.nf}, 0.0f);
  for (int32_t c = 1; c <= d.nc; ++c) {
    double* rd = d.rdat + 100 * int64_t{c - 1};
    int32_t* id = d.idat + 100 * int64_t{c - 1};
    rd[2] = static_cast<float>(1e20);
    for (int k : {13, 14, 15, 16, 19, 30, 31, 32, 36}) rd[k - 1] = 0.0;
    id[11] = 0;
    if (id[4] != 0 && rd[27] > d.time) {
      double val = 0.0;
      load_curve(id[4], d.time, val);
      if (val > 0.0) rd[27] = d.time;
    }
    if (id[5] != 0 && rd[28] > d.time) {
      double val = 0.0;
      load_curve(id[5], d.time, val);
      if (val > 0.0) rd[28] = d.time;
    }
  }
  for (int64_t p = 0; p < d.npoints; ++p) d.dmin[2 * p + 1] = 1e20f;
}

// Whether each contact has two parts within reach of each other. Each part
// has a box round the nodes of its contact faces, the range of its nodes'
// travel over the last step axis by axis, the length of its fastest node's
// travel, its largest triangle height and its contact thickness (a shell's
// points push that far off its faces). The parts are within reach while
// their boxes, grown by both contact thicknesses, a twentieth of their
// largest triangle heights and four steps of their fastest nodes' travel,
// meet, and along every axis on which the boxes lie apart the parts close:
// the farthest one part's nodes went towards the other over the last step is
// more than the least the other's went the same way. A gap between boxes is
// never more than the gap between the parts, and the fastest nodes' travel
// is at least the closing travel, so parts that close are within reach four
// steps of their closing travel before a point can touch its partner; parts
// that open, or slide along each other apart, are not. On the first step,
// which has no travel yet, the nodes' speeds over the step of the elements
// behind the contact's faces (or the mass-scaling target, if longer) stand
// for it, and parts within the reach count whether they close or not. Once
// a point of the contact has pushed in the run, parts within that reach must
// also close within four steps of their closing travel over what of each
// lies within the reach of the other (see the pair loop). Node coordinates
// and speeds only: the same on both paths, whichever pairs each evaluates.
std::vector<int32_t> near_contact;
std::vector<int32_t> contact_pairs;  // (part a, part b, contact), from the part-pair matrix
// Per part: box (lo 3, hi 3), travel range (least 3, most 3), contact
// thickness, fastest node's travel, largest triangle height.
constexpr int kReachWords = 15;
constexpr double kFastestSteps = 4.0, kHeightShare = 0.05;
std::vector<double> part_reach;
// The active exterior contact faces of each part, by part (part_face_at[p]
// is where part p's faces start in part_faces), formed each step.
std::vector<int32_t> part_faces, part_face_at, face_part_scratch;

// The polygon poly (n corners) clipped to the box [lo, hi]: the box of what
// is left grows ext (lo 3, hi 3). Whether anything is left.
bool clip_into(const double (*poly)[3], int n, const double* lo, const double* hi, double* ext) {
  double a[16][3], b[16][3];
  for (int k = 0; k < n; ++k)
    for (int j = 0; j < 3; ++j) a[k][j] = poly[k][j];
  for (int plane = 0; plane < 6 && n > 0; ++plane) {
    const int j = plane / 2;
    const double bound = plane % 2 == 0 ? lo[j] : hi[j], sign = plane % 2 == 0 ? 1.0 : -1.0;
    int m = 0;
    for (int k = 0; k < n; ++k) {
      const double* p = a[k];
      const double* q = a[(k + 1) % n];
      const double dp = sign * (p[j] - bound), dq = sign * (q[j] - bound);
      if (dp >= 0.0) {
        for (int i = 0; i < 3; ++i) b[m][i] = p[i];
        ++m;
      }
      if ((dp >= 0.0) != (dq >= 0.0)) {
        const double s = dp / (dp - dq);
        for (int i = 0; i < 3; ++i) b[m][i] = p[i] + s * (q[i] - p[i]);
        b[m][j] = bound;
        ++m;
      }
    }
    n = m;
    for (int k = 0; k < n; ++k)
      for (int i = 0; i < 3; ++i) a[k][i] = b[k][i];
  }
  for (int k = 0; k < n; ++k)
    for (int j = 0; j < 3; ++j) ext[j] = std::min(ext[j], a[k][j]), ext[3 + j] = std::max(ext[3 + j], a[k][j]);
  return n > 0;
}

// Whether point x lies inside the tetrahedron of the corners c.
bool inside_tetrahedron(const double (*c)[3], const double* x) {
  auto volume = [](const double* a, const double* b, const double* e, const double* f) {
    const double u[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]}, v[3] = {e[0] - a[0], e[1] - a[1], e[2] - a[2]},
                 w[3] = {f[0] - a[0], f[1] - a[1], f[2] - a[2]};
    return u[0] * (v[1] * w[2] - v[2] * w[1]) - u[1] * (v[0] * w[2] - v[2] * w[0]) + u[2] * (v[0] * w[1] - v[1] * w[0]);
  };
  const double whole = volume(c[0], c[1], c[2], c[3]);
  if (!(std::abs(whole) > 0.0)) return false;
  const double parts[4] = {volume(x, c[1], c[2], c[3]), volume(c[0], x, c[2], c[3]), volume(c[0], c[1], x, c[3]),
                           volume(c[0], c[1], c[2], x)};
  for (double v : parts)
    if (v * whole < 0.0) return false;
  return true;
}

// What of part p lies within the box [lo, hi]: the box of its contact
// surface there (pos, lo 3 and hi 3: a triangular face clipped to the box,
// a four-node face's tetrahedron, in which its bilinear surface lies,
// clipped to it, other faces whole) and the range of the last step's travel
// of the nodes of its faces that meet the box (u, least 3 and most 3).
// Whether anything of it does.
bool part_within(const PassData& d, int32_t p, const double* lo, const double* hi, double* pos, double* u) {
  for (int j = 0; j < 6; ++j) pos[j] = u[j] = j < 3 ? 1e300 : -1e300;
  bool any = false;
  for (int32_t k = part_face_at[p]; k < part_face_at[p + 1]; ++k) {
    int32_t fn[16];
    const int32_t nfn = face_nodes_of(d, part_faces[k], fn);
    double c[16][3], flo[3] = {1e300, 1e300, 1e300}, fhi[3] = {-1e300, -1e300, -1e300};
    int nc = 0;
    bool whole = true;
    for (int q = 0; q < nfn; ++q) {
      if (fn[q] < 1) continue;
      for (int j = 0; j < 3; ++j) {
        c[nc][j] = d.x[3 * int64_t{fn[q] - 1} + j];
        flo[j] = std::min(flo[j], c[nc][j]), fhi[j] = std::max(fhi[j], c[nc][j]);
        whole = whole && c[nc][j] >= lo[j] && c[nc][j] <= hi[j];
      }
      ++nc;
    }
    bool meets = nc > 0;
    for (int j = 0; j < 3; ++j) meets = meets && fhi[j] >= lo[j] && flo[j] <= hi[j];
    if (!meets) continue;
    bool in = true;
    if (whole || (nc != 3 && nc != 4)) {
      for (int j = 0; j < 3; ++j) pos[j] = std::min(pos[j], flo[j]), pos[3 + j] = std::max(pos[3 + j], fhi[j]);
    } else if (nc == 3) {
      in = clip_into(c, 3, lo, hi, pos);
    } else {
      static constexpr int kSides[4][3] = {{0, 1, 2}, {0, 2, 3}, {0, 1, 3}, {1, 2, 3}};
      in = false;
      for (const auto& t : kSides) {
        const double tri[3][3] = {{c[t[0]][0], c[t[0]][1], c[t[0]][2]},
                                  {c[t[1]][0], c[t[1]][1], c[t[1]][2]},
                                  {c[t[2]][0], c[t[2]][1], c[t[2]][2]}};
        in = clip_into(tri, 3, lo, hi, pos) || in;
      }
      for (int corner = 0; corner < 8; ++corner) {
        const double x[3] = {corner & 1 ? hi[0] : lo[0], corner & 2 ? hi[1] : lo[1], corner & 4 ? hi[2] : lo[2]};
        if (!inside_tetrahedron(c, x)) continue;
        in = true;
        for (int j = 0; j < 3; ++j) pos[j] = std::min(pos[j], x[j]), pos[3 + j] = std::max(pos[3 + j], x[j]);
      }
    }
    if (!in) continue;
    any = true;
    for (int q = 0; q < nfn; ++q) {
      if (fn[q] < 1) continue;
      for (int j = 0; j < 3; ++j) {
        const int64_t i = 3 * int64_t{fn[q] - 1} + j;
        u[j] = std::min(u[j], d.x[i] - d.x_old[i]), u[3 + j] = std::max(u[3 + j], d.x[i] - d.x_old[i]);
      }
    }
  }
  return any;
}

void contact_parts_near(const PassData& d) {
  near_contact.assign(static_cast<size_t>(std::max(d.nc, 0)), 0);
  if (contact_pairs.empty() || d.first_step) {
    contact_pairs.clear();
    for (int32_t b = 1; b <= d.np; ++b)
      for (int32_t a = 1; a <= d.np; ++a)
        if (const int32_t e = d.p2p[(a - 1) + int64_t{d.np} * (b - 1)]; e != 0 && std::abs(e) <= d.nc)
          contact_pairs.insert(contact_pairs.end(), {a, b, std::abs(e)});
  }
  part_reach.assign(kReachWords * static_cast<size_t>(d.np + 1), 0.0);
  for (int32_t p = 0; p <= d.np; ++p)
    for (int j = 0; j < 12; ++j) part_reach[kReachWords * p + j] = j % 6 < 3 ? 1e300 : -1e300;
  const bool travel = d.x_old != nullptr && !d.first_step;
  face_part_scratch.clear();
  int32_t last_face = 0;
  for (int32_t t = 1; t <= d.ntri; ++t) {
    const int32_t p = d.part[t - 1], f = d.face[t - 1];
    if (p < 1 || p > d.np || d.face_ext[f - 1] == 0 || !triangle_active(d.active[t - 1])) continue;
    double* r = part_reach.data() + kReachWords * p;
    r[12] = std::max(r[12], double{d.tthick[t - 1]});
    for (int32_t k = d.ptr[t - 1]; k < d.ptr[t]; ++k) r[12] = std::max(r[12], double{d.pthick[k - 1]});
    for (int k = 0; k < 3; ++k) r[14] = std::max(r[14], double{d.h[k][4 * (t - 1) + 3]});
    // All the nodes of the face (the triangles of a face follow each other).
    if (f == last_face) continue;
    last_face = f;
    face_part_scratch.insert(face_part_scratch.end(), {p, f});
    int32_t fn[16];
    const int32_t nfn = face_nodes_of(d, f, fn);
    for (int k = 0; k < nfn; ++k) {
      const int64_t n = fn[k] - 1;
      if (n < 0) continue;
      double u2 = 0.0;
      for (int j = 0; j < 3; ++j) {
        const double x = d.x[3 * n + j];
        const double u = travel ? x - d.x_old[3 * n + j] : d.v != nullptr ? d.v[3 * n + j] : 0.0;
        r[j] = std::min(r[j], x);
        r[3 + j] = std::max(r[3 + j], x);
        r[6 + j] = std::min(r[6 + j], u);
        r[9 + j] = std::max(r[9 + j], u);
        u2 += u * u;
      }
      r[13] = std::max(r[13], std::sqrt(u2));
    }
  }
  part_face_at.assign(static_cast<size_t>(d.np) + 2, 0);
  for (size_t k = 0; k < face_part_scratch.size(); k += 2) ++part_face_at[face_part_scratch[k] + 1];
  for (int32_t p = 1; p <= d.np + 1; ++p) part_face_at[p] += part_face_at[p - 1];
  part_faces.resize(face_part_scratch.size() / 2);
  // Each part's faces into its run (part_face_at[p] moves on to the run's
  // end as they are placed, and is set back to its start after).
  for (size_t k = 0; k < face_part_scratch.size(); k += 2)
    part_faces[part_face_at[face_part_scratch[k]]++] = face_part_scratch[k + 1];
  for (int32_t p = d.np + 1; p >= 1; --p) part_face_at[p] = part_face_at[p - 1];
  part_face_at[0] = 0;
  for (size_t k = 0; k + 2 < contact_pairs.size(); k += 3) {
    const int32_t c = contact_pairs[k + 2];
    // A contact that pushes in this step counts whatever its reach.
    if (near_contact[c - 1] != 0 || d.rdat[100 * int64_t{c - 1} + 35] > 0.0) continue;
    const double* A = part_reach.data() + kReachWords * contact_pairs[k];
    const double* B = part_reach.data() + kReachWords * contact_pairs[k + 1];
    if (!(A[0] <= A[3] && B[0] <= B[3])) continue;
    const double thick = A[12] + B[12], heights = kHeightShare * (A[14] + B[14]);
    // The first step's travel: the speeds over the elements' step.
    const double el_dt = d.rdat[100 * int64_t{c - 1} + 41];
    const double per_step = travel ? 1.0 : el_dt > 0.0 ? std::max(el_dt, d.target_dt) : 0.0;
    bool near = true;
    for (int j = 0; j < 3 && near; ++j) {
      // B beyond A along j, or A beyond B: the gap and the closing travel.
      double gap = 0.0, closing = 0.0;
      if (B[j] > A[3 + j]) gap = B[j] - A[3 + j], closing = A[9 + j] - B[6 + j];
      else if (A[j] > B[3 + j]) gap = A[j] - B[3 + j], closing = B[9 + j] - A[6 + j];
      if (gap <= thick) continue;
      const double ahead = kFastestSteps * (A[13] + B[13]) * per_step;
      near = gap - thick <= heights + ahead && (closing > 0.0 || !travel);
    }
    // Once a point of the contact has pushed in the run, the parts have met:
    // what of each lies within that reach of the other's box (its surface
    // clipped to the box; the travel of the nodes of its faces there) must
    // also come within four steps of its closing travel of what of the other
    // lies there, along every axis on which the two lie apart. A shell
    // plate's edges that curl up past a block's sides, or the block's far
    // side ringing, do not hold the pair once the plate has left; the
    // approach before the first touch is the reach's above, step for step.
    const int32_t a = contact_pairs[k], b = contact_pairs[k + 1];
    if (near && travel && a != b && d.rdat[100 * int64_t{c - 1} + 69] > 0.0) {
      const double m = thick + heights + kFastestSteps * (A[13] + B[13]);
      double ga[6], gb[6], pa[6], ua[6], pb[6], ub[6];
      for (int j = 0; j < 3; ++j) ga[j] = B[j] - m, ga[3 + j] = B[3 + j] + m, gb[j] = A[j] - m, gb[3 + j] = A[3 + j] + m;
      near = part_within(d, a, ga, ga + 3, pa, ua) && part_within(d, b, gb, gb + 3, pb, ub);
      for (int j = 0; j < 3 && near; ++j) {
        double gap = 0.0, closing = 0.0;
        if (pb[j] > pa[3 + j]) gap = pb[j] - pa[3 + j], closing = ua[3 + j] - ub[j];
        else if (pa[j] > pb[3 + j]) gap = pa[j] - pb[3 + j], closing = ub[3 + j] - ua[j];
        if (gap <= thick) continue;
        near = closing > 0.0 && gap - thick <= kFastestSteps * closing;
      }
    }
    if (near) near_contact[c - 1] = 1;
  }
}

// End of a pass: distance reserves, added masses of the mass-scaling
// requests, contact time steps and energy sums.
void close_pass(const PassData& d, ContactScratch& s) {
  for (int64_t p = 0; p < d.npoints; ++p) d.dmin[2 * p] = std::min(d.dmin[2 * p], d.dmin[2 * p + 1]);
  if (d.target_dt > 0.0) {
    for (int32_t c = 1; c <= d.nc; ++c) d.rdat[100 * int64_t{c - 1} + 3] = 0.0;
    for (int32_t f = 1; f <= d.nf; ++f) {
      const float x = d.mscale[2 * int64_t{f - 1}];
      if (!(x > 0.0f)) continue;
      s.mass_scaling_requested = true;
      const int32_t c = static_cast<int32_t>(std::lround(d.mscale[2 * int64_t{f - 1} + 1]));
      if (c < 1 || c > d.nc) continue;
      int32_t fn[16];
      const int32_t n = face_nodes_of(d, f, fn);
      for (int k = 0; k < n; ++k) {
        float& a = d.addmass[int64_t{fn[k] - 1} * d.nc + (c - 1)];
        a = std::max(a, static_cast<float>(d.node_mass[fn[k] - 1] * x));
      }
    }
  }
  // The contact step: while a contact is live and a point of it pushes in
  // this step, or two of its parts are within reach of each other and close
  // on each other (see contact_parts_near), the smallest contact step of its
  // part pairs from the set-up's pair stiffness table, which holds their
  // omega dt / 2 at its limit; the same on both paths. A contact held for its
  // impact counts it on the same terms: from the step its parts come within
  // reach to the step they part. The first step's stands for the set-up's
  // estimate.
  contact_parts_near(d);
  for (int32_t c = 1; c <= d.nc; ++c) {
    double* rd = d.rdat + 100 * int64_t{c - 1};
    const bool counts = near_contact[c - 1] != 0 || rd[35] > 0.0;
    rd[2] = counts && rd[39] > 0.0 && contact_live(d, c) ? std::min(rd[39], 1e20) : 1e20;
  }
  if (d.first_step) {
    double first = 1e20;
    for (int32_t c = 1; c <= d.nc; ++c) first = std::min(first, d.rdat[100 * int64_t{c - 1} + 2]);
    d.rdat[33] = first;
  }
  for (int32_t c = 1; c <= d.nc; ++c) {
    double* rd = d.rdat + 100 * int64_t{c - 1};
    // Real 70: a point of the contact has pushed in this run.
    if (rd[35] > 0.0) rd[69] = 1.0;
    rd[16] += rd[30];
    rd[17] += rd[31];
    if (d.idat[100 * int64_t{c - 1} + 15] == 0) rd[35] *= 0.5;
  }
}

// Whether candidate b may be evaluated for slave t: active, exterior, a
// contact between the parts that is live now, not merged, not excluded, not
// two rigid faces turned away; e receives the signed contact entry.
bool candidate_checks(const PassData& d, int32_t t, int32_t b, int32_t& e, bool& next_to) {
  next_to = false;
  if (!triangle_active(d.active[b - 1])) return false;
  const int32_t ft = d.face[t - 1], fb = d.face[b - 1];
  if (d.face_ext[fb - 1] == 0) return false;
  if (d.element[2 * (t - 1) + 1] == 100 && d.element[2 * (b - 1) + 1] == 100 && fb == ft) return false;
  if ((d.element[2 * (t - 1) + 1] == 100 || d.element[2 * (b - 1) + 1] == 100) && faces_share_corner(d.face_1, ft, fb)) {
    next_to = true;
    if (!(d.element[2 * (t - 1) + 1] == 100 && d.element[2 * (b - 1) + 1] == 100 &&
          shell_faces_folded(d.face_1, d.x, ft, fb)))
      return false;
  }
  const int32_t pt = d.part[t - 1];
  e = d.p2p[(pt - 1) + int64_t{d.np} * (d.part[b - 1] - 1)];
  if (e == 0 || !contact_live(d, std::abs(e))) return false;
  if (d.idat[100 * int64_t{std::abs(e) - 1} + 14] == 0 && (all_merged(d, t) || all_merged(d, b))) return false;
  if (d.exclude[ft - 1] == fb) return false;
  if (part_mtype(pt) == 4 && part_mtype(d.part[b - 1]) == 4) {
    const auto fn = db_segment(ip_face_norm);
    const float* nt = d.norm + 4 * (t - 1);
    const float* nb = d.norm + 4 * (b - 1);
    if (nt[0] * fn(3 * ft - 2) + nt[1] * fn(3 * ft - 1) + nt[2] * fn(3 * ft) < 0.0) return false;
    if (nb[0] * fn(3 * fb - 2) + nb[1] * fn(3 * fb - 1) + nb[2] * fn(3 * fb) < 0.0) return false;
  }
  return true;
}

// Sharpness of the edges at point p and the nodes of its first mesh edge.
double point_sharpness(const PassData& d, int32_t p, int32_t* edge_nodes, bool gpu_rule) {
  const int32_t e1 = d.p2e[2 * int64_t{p} - 2], e2 = d.p2e[2 * int64_t{p} - 1];
  for (int k = 0; k < 4; ++k) edge_nodes[k] = e1 > 0 ? d.edge_1[6 * int64_t{e1 - 1} + k] : 0;
  if (e1 == -1) return 100.0;
  if (gpu_rule) {
    if (e1 <= 0) return 0.0;
    double a = d.edge_sharp[e1 - 1];
    if (e2 != 0) a = std::max(a, d.edge_sharp[std::abs(e2) - 1]);
    return a;
  }
  return e2 != 0 ? d.edge_sharp[std::abs(e2) - 1] : e1 > 0 ? d.edge_sharp[e1 - 1] : 0.0;
}

// The point loses its stored penetration, offset and stick vector. A
// spring its face let go this step still compressed (the point behind it,
// out of contact) gives up what it holds against that face as the contact's
// damping energy: no spring of the model stores it any longer. Booked only
// where the face let it go beside a convex edge, the others left the balance
// in silence, the more the softer the penalty (the springs hold deeper).
void lose_state(const PassData& d, int32_t p) {
  release_corner(d, p);
  if (double* ps = point_state(d, p)) {
    const int32_t c = state_contact(ps, ps_spring_contact);
    if (ps[ps_spring_let_go] > 0.0 && c >= 1 && c <= d.nc) d.rdat[100 * int64_t{c - 1} + 31] += ps[ps_spring_let_go];
    clear_spring(ps);
  }
  d.pene[p - 1] = 0.0f;
  d.offset[p - 1] = 0.0f;
  for (int j = 0; j < 3; ++j) d.fvec[3 * int64_t{p - 1} + j] = 0.0f;
}

// What the stick spring of point p of slave triangle q holds under the
// parameters of its pair: 0.5 k |s|^2, with the pair's tangential stiffness
// over the point's area (the contact elastic energy counts the same).
struct HeldStick {
  double energy = 0.0;
  int32_t contact = 0, master_face = 0;
};
HeldStick held_stick(const PassData& d, const PairParams& pp, int32_t p, int32_t q, int32_t master) {
  const float* sv = d.fvec + 3 * int64_t{p - 1};
  const double s2 = double{sv[0]} * sv[0] + double{sv[1]} * sv[1] + double{sv[2]} * sv[2];
  HeldStick h;
  if (s2 == 0.0) return h;
  double Kt = pp.Kt;
  if (pp.as > pp.am && pp.as > 0.0) Kt *= pp.am / pp.as;
  h.energy = 0.5 * Kt * d.wtri[2 * (q - 1)] * d.qw[p - 1] * pp.as * s2;
  h.contact = pp.c;
  h.master_face = d.face[master - 1];
  return h;
}

// A point that leaves contact with a stretched stick spring gives its energy
// up as friction work of the contact, like a spring that slips back.
void lose_state(const PassData& d, ContactScratch& s, int32_t p, int32_t slave_face, const HeldStick& h) {
  if (h.energy > 0.0 && h.contact >= 1 && h.contact <= d.nc) {
    d.rdat[100 * int64_t{h.contact - 1} + 30] += h.energy;
    s.heat[slave_face - 1] += 0.5 * h.energy;
    s.heat[h.master_face - 1] += 0.5 * h.energy;
  }
  lose_state(d, p);
}

// Allowance of candidate b in candidate pass 1 (facing triangles, a wider
// allowance the more they tilt) or 2 (the steeper ones); false when b is not
// for this pass.
bool pass_allowance(const PassData& d, int pass, int32_t t, int32_t b, double R, double P, double& allow) {
  const float* nt = d.norm + 4 * (t - 1);
  const float* nb = d.norm + 4 * (b - 1);
  double cs = nt[0] * nb[0] + nt[1] * nb[1] + nt[2] * nb[2];
  if (d.element[2 * (t - 1) + 1] == 100 || d.element[2 * (b - 1) + 1] == 100) cs = -std::abs(cs);
  if (pass == 1) {
    if (cs < -0.8) allow = R * std::sqrt(1.0 - std::min(cs * cs, 1.0)) + P;
    else if (cs <= -0.707) allow = P;
    else return false;
  } else {
    if (cs <= -0.707) return false;
    allow = P;
  }
  return true;
}

// Evaluation record of the GPU path for slave t against master m of
// contact c, with the search record `rec`.
GpuEval gpu_eval(const PassData& d, int32_t t, int32_t m, int32_t c, const float* rec) {
  GpuEval ev;
  ev.rec = rec;
  ev.either_two_sided = d.element[2 * (t - 1) + 1] == 100 || d.element[2 * (m - 1) + 1] == 100;
  ev.one_way = d.idat[100 * int64_t{c - 1} + 15];
  return ev;
}

// Whether the face-parametric place of search record rec lies on the face
// of triangle t, within its outline.
bool over_face(const PassData& d, int32_t t, const float* rec) {
  const double u = rec[0], v = rec[1];
  if (contact_face_type(d.face[t - 1]) % 2 == 1) return u >= 0.0 && v >= 0.0 && u + v <= 1.0;
  return std::abs(u) <= 1.0 && std::abs(v) <= 1.0;
}

// Contact points of triangle t (points first to last - 1) that its face's
// corners do not add: the reach of the pair law counts these.
int32_t face_points(const PassData& d, int32_t t, int32_t first, int32_t last) {
  const int32_t type = contact_face_type(d.face[t - 1]);
  int32_t n = 0;
  for (int32_t p = first; p < last; ++p)
    if (!contact_corner_point(d.xi + 3 * int64_t{p - 1}, type)) ++n;
  return n;
}

double reach_factor(int32_t points) { return points == 1 ? 0.5 : points == 3 ? 0.25 : points == 6 ? 0.17 : 0.1; }

// Whether a corner point of slave triangle t is evaluated against triangle b
// (see the pair law): between two parts, the faces turned towards each
// other. A corner whose face lies flat on the master is evaluated too but
// does not push: it keeps its penetration, so that it is taken as it stands
// once its face turns. (A pair of parts without a contact is left to the
// caller.)
bool corner_evaluated(const PassData& d, int32_t t, int32_t b) {
  if (d.part[t - 1] == d.part[b - 1]) return false;
  const int32_t e = d.p2p[(d.part[t - 1] - 1) + int64_t{d.np} * (d.part[b - 1] - 1)];
  if (e == 0) return true;
  const float* a = d.norm + 4 * (t - 1);
  const float* m = d.norm + 4 * (b - 1);
  double c = double{a[0]} * m[0] + double{a[1]} * m[1] + double{a[2]} * m[2];
  if (d.element[2 * (b - 1) + 1] == 100) c = -std::abs(c);
  return c < -d.rdat[100 * int64_t{std::abs(e) - 1} + 5];
}

// Visits the contact points of every active exterior triangle, face by
// face: the points of the face's triangles first, then its corner points,
// which read the penetrations of the others. f(t, p, n, corner) gets the
// triangle, the point, the triangle's count of points that are not corners
// and whether the point is a corner.
template <class F>
void for_face_points(const PassData& d, F&& f) {
  for (int32_t t0 = 1; t0 <= d.ntri;) {
    const int32_t face = d.face[t0 - 1];
    int32_t t1 = t0;
    while (t1 < d.ntri && d.face[t1] == face) ++t1;
    if (d.face_ext[face - 1] != 0) {
      const int32_t type = contact_face_type(face);
      for (int corners = 0; corners < 2; ++corners)
        for (int32_t t = t0; t <= t1; ++t) {
          if (!triangle_active(d.active[t - 1])) continue;
          const int32_t first = d.ptr[t - 1], last = d.ptr[t];
          if (last <= first) continue;
          const int32_t n = face_points(d, t, first, last);
          for (int32_t p = first; p < last; ++p)
            if (contact_corner_point(d.xi + 3 * int64_t{p - 1}, type) == (corners == 1)) f(t, p, n, corners == 1);
        }
    }
    t0 = t1 + 1;
  }
}

// A point's spring pressed against a face that erosion has taken out of the
// surface (its element gone, the face no longer on the outside), or on a face
// of its own so taken out, holds energy that no spring of the model stores
// any longer: it left with the eroded element, and the contact gives it up
// as its damping energy, as a spring let go beside an edge gives up what it
// held. Dropped, it would leave the energy balance in silence. Faces leave
// the surface only where the model's surfaces changed since the pass before.
void release_eroded_springs(const PassData& d, bool gpu) {
  if (d.pstate == nullptr || d.ptr == nullptr || !(d.surfaces_changed || d.first_step)) return;
  const int32_t* last_master = gpu ? d.mtri : d.master;
  for (int32_t t = 1; t <= d.ntri; ++t) {
    const int32_t first = d.ptr[t - 1], last = d.ptr[t];
    const bool own_gone = d.face_ext[d.face[t - 1] - 1] == 0;
    for (int32_t p = first; p < last; ++p) {
      double* ps = point_state(d, p);
      if (!(ps[ps_spring_energy] > 0.0)) continue;
      const int32_t m = last_master != nullptr ? last_master[p - 1] : 0;
      if (!own_gone && !(m >= 1 && m <= d.ntri && d.face_ext[d.face[m - 1] - 1] == 0)) continue;
      const int32_t c = state_contact(ps, ps_spring_contact);
      if (c >= 1 && c <= d.nc) d.rdat[100 * int64_t{c - 1} + 31] += ps[ps_spring_energy];
      clear_spring(ps);
    }
  }
}

}  // namespace

void contact_detail::csup_cpu_pass(const PassData& d, ContactScratch& s) {
  timer_start_(21);
  reset_pass(d);
  release_eroded_springs(d, false);
  const double travel = d.rdat[98];
  double maxdisp = 0.0;
  for (int32_t t = 1; t <= d.ntri; ++t) {
    if (!triangle_active(d.active[t - 1])) continue;
    float m = 0.0f;
    for (int j = 0; j < 3; ++j) m = std::max(m, d.ndisp[4 * int64_t{d.conn[3 * (t - 1) + j] - 1} + 3]);
    d.tdisp[t - 1] = m;
    maxdisp = std::max(maxdisp, static_cast<double>(m));
  }
  const int32_t used = std::min(d.idat[30], d.slots);
  auto slot = [&](int32_t k, int32_t p) -> int64_t { return int64_t{k - 1} * d.npoints + (p - 1); };
  PairParams pp;
  // The triangles of a face, their points before the face's corners.
  for_face_points(d, [&](int32_t t, int32_t p, int32_t np_t, bool corner) {
    const int32_t ft = d.face[t - 1];
    const int32_t pt = d.part[t - 1];
    do {
      float& budget = d.dmin[2 * int64_t{p} - 2];
      budget -= static_cast<float>(travel);
      if (travel < budget) {
        const float red = static_cast<float>(1.1 * (d.tdisp[t - 1] + maxdisp));
        for (int32_t k = 1; k <= used; ++k) d.dist[slot(k, p)] -= red;
        continue;
      }
      if (d.coll[slot(1, p)] == 0) {
        lose_state(d, p);
        continue;
      }
      budget = 1e20f;
      bool done = false;
      HeldStick held;
      int32_t edge_nodes[4];
      const double sharpness = point_sharpness(d, p, edge_nodes, false);
      const int32_t m = d.master[p - 1];
      if (m != 0 && (d.active[m - 1] & 3) == 1 && (!corner || corner_evaluated(d, t, m))) {
        d.mark[m - 1] = p;
        const int32_t e = d.p2p[(pt - 1) + int64_t{d.np} * (d.part[m - 1] - 1)];
        if (e == 0 || !contact_live(d, std::abs(e))) continue;
        pair_params(d, e, t, m, p, sharpness, edge_nodes, pp);
        double dist = 0.0;
        if (!pp.refused && pair_law(d, s, p, t, m, pp, dist, np_t)) continue;
        held = held_stick(d, pp, p, t, m);
        for (int32_t k = 1; k <= used; ++k) d.dist[slot(k, p)] = 0.0f;
      }
      d.master[p - 1] = 0;
      const double hmax = std::max({d.h[0][4 * (t - 1) + 3], d.h[1][4 * (t - 1) + 3], d.h[2][4 * (t - 1) + 3]});
      const double R = hmax * reach_factor(np_t);
      for (int pass = 1; pass <= 2 && !done; ++pass)
        for (int32_t k = 1; k <= used; ++k) {
          const int32_t b = d.coll[slot(k, p)];
          if (b == 0) break;
          if (d.mark[b - 1] == p) continue;
          float& cd = d.dist[slot(k, p)];
          if (pass == 1) cd -= static_cast<float>(1.1 * (d.tdisp[t - 1] + d.tdisp[b - 1]));
          double allow;
          if (!pass_allowance(d, pass, t, b, R, d.pene[p - 1], allow)) continue;
          if (allow < cd) {
            float& second = d.dmin[2 * int64_t{p} - 1];
            second = std::min(second, cd);
            continue;
          }
          int32_t e = 0;
          bool next_to = false;
          if (!candidate_checks(d, t, b, e, next_to)) continue;
          if (corner && !corner_evaluated(d, t, b)) {
            // Looked at again once the triangles may have turned.
            float& second = d.dmin[2 * int64_t{p} - 1];
            second = std::min(second, cd);
            continue;
          }
          pair_params(d, e, t, b, p, sharpness, edge_nodes, pp, next_to ? 1 : 0);
          if (pp.refused) continue;
          double dist = 0.0;
          if (pair_law(d, s, p, t, b, pp, dist, np_t)) {
            d.master[p - 1] = b;
            done = true;
            break;
          }
          cd = static_cast<float>(dist);
        }
      if (!done) lose_state(d, s, p, ft, held);
    } while (false);
  });
  close_pass(d, s);
  timer_stop_(21);
}

void contact_detail::csup_gpu_pass(const PassData& d, ContactScratch& s) {
  timer_start_(21);
  reset_pass(d);
  // From here on the GPU results, the cleared forces and distances and this
  // step's point coordinates, normals and heights are on the host.
  gpu_contact_sync_();
  release_eroded_springs(d, true);
  const int32_t used = std::min(d.idat[30], 4);
  auto slot = [&](int32_t k, int32_t p) -> int64_t { return int64_t{k - 1} * d.npoints + (p - 1); };
  auto record = [&](int32_t k, int32_t p) { return d.gauss + 4 * slot(k, p); };
  if (d.first_step)
    for (int32_t p = 1; p <= d.npoints; ++p) {
      int32_t& m = d.master[p - 1];
      if (m == 0) continue;
      int32_t found = 0;
      for (int32_t k = 1; k <= used && found == 0; ++k)
        if (d.coll[slot(k, p)] == m) found = k;
      m = found;
    }
  const double travel = d.rdat[98];
  PairParams pp;
  for_face_points(d, [&](int32_t t, int32_t p, int32_t np_t, bool corner) {
    const int32_t ft = d.face[t - 1];
    const int32_t pt = d.part[t - 1];
    const float* nt = d.norm + 4 * (t - 1);
    do {
      float& budget = d.dmin[2 * int64_t{p} - 2];
      budget -= static_cast<float>(travel);
      if (travel < budget) continue;
      int32_t b1 = d.coll[slot(1, p)];
      const int32_t stick = d.iclad[p - 1];
      if (b1 == 0) b1 = stick;
      if (b1 == 0) {
        // Out of every face's reach: a spring the point held has given back
        // what it held on the way out, and one caught again starts afresh.
        d.master[p - 1] = 0;
        clear_spring(point_state(d, p));
        continue;
      }
      budget = 1e20f;
      int32_t edge_nodes[4];
      const double sharpness = point_sharpness(d, p, edge_nodes, true);
      GpuEval ev;  // its lower bound stays for the point's later evaluations
      bool done = false;
      HeldStick held;
      int32_t s_master = d.master[p - 1];
      if (s_master != 0) {
        // The previous master is the triangle the point was last in contact
        // with, in whichever slot the search ranks it now, while the point
        // lies over its face: at a fold the face across it may take the
        // first slot with a smaller gap along its own plane, and once the
        // point is handed to it, its penetration along that plane is no
        // measure of the next step's on the face it lies over. When the
        // triangle has left the slots, or the point has passed beyond its
        // face, the last contact's slot is taken (when it holds a triangle).
        // A sticking master is evaluated with its own record, whichever slot
        // its triangle now has.
        if (stick == 0 && d.mtri[p - 1] != 0)
          for (int32_t k = 1; k <= used; ++k)
            if (d.coll[slot(k, p)] == d.mtri[p - 1]) {
              const int32_t b = s_master <= used ? d.coll[slot(s_master, p)] : 0;
              if (b == 0 || over_face(d, d.mtri[p - 1], record(k, p))) s_master = k;
              break;
            }
        d.master[p - 1] = s_master;
        int32_t m = stick != 0 ? stick : d.coll[slot(s_master, p)];
        const float* rec = stick != 0 ? d.sclad + 4 * int64_t{p - 1} : record(s_master, p);
        if (m != 0 && (d.active[m - 1] & 3) == 1 && (!corner || corner_evaluated(d, t, m))) {
          d.mark[m - 1] = p;
          const int32_t e = d.p2p[(pt - 1) + int64_t{d.np} * (d.part[m - 1] - 1)];
          if (e == 0) continue;
          const int32_t c = std::abs(e);
          pair_params(d, e, t, m, p, sharpness, edge_nodes, pp);
          ev = gpu_eval(d, t, m, c, rec);
          ev.allowance = d.pene[p - 1];
          ev.lower = pp.K != 0.0 ? -d.rdat[100 * int64_t{c - 1} + 36] / pp.K : 0.0;
          if (!contact_live(d, c)) continue;
          ev.same_master = m == d.mtri[p - 1];
          double dist = 0.0;
          if (!pp.refused && pair_law(d, s, p, t, m, pp, dist, np_t, &ev)) {
            d.mtri[p - 1] = m;
            const float P = d.pene[p - 1];
            float* sc = d.sclad + 4 * int64_t{p - 1};
            if (ev.lower < P && P < 0.0f) {
              d.iclad[p - 1] = m;
              if (sc != rec)
                for (int j = 0; j < 4; ++j) sc[j] = rec[j];
            } else {
              d.iclad[p - 1] = 0;
              for (int j = 0; j < 4; ++j) sc[j] = 0.0f;
            }
            continue;
          }
          held = held_stick(d, pp, p, t, m);
          for (int32_t k = 1; k <= used; ++k) d.dist[slot(k, p)] = 0.0f;
          d.iclad[p - 1] = 0;
          for (int j = 0; j < 4; ++j) d.sclad[4 * int64_t{p - 1} + j] = 0.0f;
        }
      }
      if (d.teleport != nullptr && d.teleport[t - 1] != 0) {
        lose_state(d, s, p, ft, held);
        continue;
      }
      d.master[p - 1] = 0;
      const double R = d.slide[t - 1] * reach_factor(np_t);
      if (used < 1) {
        lose_state(d, s, p, ft, held);
        continue;
      }
      double allowance = d.pene[p - 1];
      bool raised = false;
      // The candidates the point lies over first, then those it lies beyond
      // (each in the search's order): at a fold the face across, whose plane
      // runs nearer, would take the point from the face it lies over.
      int32_t order[4];
      int32_t n_order = 0;
      for (int over = 1; over >= 0; --over)
        for (int32_t k = 1; k <= used; ++k) {
          const int32_t b = d.coll[slot(k, p)];
          if (b == 0) break;
          if (over_face(d, b, record(k, p)) == (over == 1)) order[n_order++] = k;
        }
      for (int pass = 1; pass <= 2 && !done; ++pass)
        for (int32_t i = 0; i < n_order; ++i) {
          const int32_t k = order[i];
          const int32_t b = d.coll[slot(k, p)];
          if (!triangle_active(d.active[b - 1]) || (d.teleport != nullptr && d.teleport[b - 1] == 1) ||
              d.mark[b - 1] == p)
            continue;
          double allow;
          if (!pass_allowance(d, pass, t, b, R, allowance, allow)) continue;
          float& cd = d.dist[slot(k, p)];
          if (allow < cd) {
            float& second = d.dmin[2 * int64_t{p} - 1];
            second = std::min(second, cd);
            continue;
          }
          int32_t e = 0;
          bool next_to = false;
          if (!candidate_checks(d, t, b, e, next_to)) continue;
          if (corner && !corner_evaluated(d, t, b)) {
            // Looked at again once the triangles may have turned.
            float& second = d.dmin[2 * int64_t{p} - 1];
            second = std::min(second, cd);
            continue;
          }
          pair_params(d, e, t, b, p, sharpness, edge_nodes, pp, next_to ? 1 : 0);
          if (pp.refused) continue;
          if (allowance == 0.0 && !raised) {
            // Once per point and step: the penetration recorded at the
            // candidate's nodes along this triangle's normal.
            for (int j = 0; j < 3; ++j) {
              const float* a = d.npene + 5 * int64_t{d.conn[3 * (b - 1) + j] - 1};
              if (a[2] * nt[0] + a[3] * nt[1] + a[4] * nt[2] > 0.05) allowance = std::max(allowance, double{a[1]});
            }
            raised = true;
          }
          const double lower = ev.lower;
          ev = gpu_eval(d, t, b, std::abs(e), record(k, p));
          ev.allowance = allowance;
          ev.lower = lower;
          d.mark[b - 1] = p;
          double dist = 0.0;
          if (pair_law(d, s, p, t, b, pp, dist, np_t, &ev)) {
            d.mtri[p - 1] = b;
            d.master[p - 1] = k;
            done = true;
            break;
          }
          cd = static_cast<float>(dist);
        }
      if (!done) lose_state(d, s, p, ft, held);
    } while (false);
  });
  close_pass(d, s);
  timer_stop_(21);
}

void report_untouched_contacts() {
  const int32_t nc = iglobal(w::contact_count);
  const auto rd = db_segment(ip_csup_rdat);
  if (nc < 1 || rd.count < 100 * int64_t{nc}) return;
  // Only a contact of two sides with contact points can tell: one against
  // an element-free component pushes through that component.
  const int32_t np = iglobal(w::part_count), ntri = iglobal(w::contact_triangles);
  const auto part = db_segment(ip_csup_part);
  const auto p2p = db_segment(ip_csup_p2p_cid);
  std::vector<char> faces(static_cast<size_t>(np) + 1, 0);
  for (int32_t t = 1; t <= std::min<int64_t>(ntri, part.count); ++t)
    if (part(t) >= 1 && part(t) <= np) faces[static_cast<size_t>(part(t))] = 1;
  std::vector<char> seen(static_cast<size_t>(nc) + 1, 0);
  for (int32_t a = 1; a <= np; ++a)
    for (int32_t b = 1; b <= np; ++b) {
      const int32_t c = std::abs(p2p(a + int64_t{np} * (b - 1)));
      if (c >= 1 && c <= nc && faces[static_cast<size_t>(a)] != 0 && faces[static_cast<size_t>(b)] != 0)
        seen[static_cast<size_t>(c)] = 1;
    }
  std::vector<std::string> items;
  for (int32_t c = 1; c <= nc; ++c)
    if (seen[static_cast<size_t>(c)] != 0 && rd(100 * int64_t{c - 1} + 70) == 0.0)
      items.push_back("contact ID " + std::to_string(csup_i(c, 1)));
  if (!items.empty()) korvane::warning_list(kUntouchedContact, items);
}
