#include "solver/topology/merge.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "solver/connectors/spring.h"
#include "solver/contact/face_bucket.h"
#include "solver/elements/shapefun.h"
#include "solver/geometry/primitive.h"
#include "solver/geometry/set_definitions.h"
#include "solver/meshing/split_elements.h"
#include "solver/prep/preprocess.h"
#include "solver/report/error.h"
#include "solver/report/file_names.h"
#include "solver/report/ascii_output.h"
#include "solver/report/m_attention.h"
#include "solver/report/fortran_format.h"
#include "solver/report/info.h"
#include "solver/report/screen.h"
#include "solver/step/compute_segments.h"
#include "solver/store/database.h"
#include "solver/store/database_access.h"
#include "solver/store/database_faces.h"
#include "solver/store/database_functions.h"
#include "solver/store/globals.h"
#include "solver/topology/augfac.h"
#include "solver/topology/init_misc.h"
#include "solver/topology/merge_sph.h"
#include "solver/util/curve.h"
#include "solver/util/math_face.h"
#include "solver/util/math_inline.h"

namespace {

using korvane::error0;
using korvane::error1;

constexpr int32_t kMerge = 35, kNodeToFace = 126, kMergeFailure = 83;
constexpr int32_t kNfn[7] = {0, 3, 4, 6, 9, 10, 16};

template <char H>
typename db_heap_type<H>::type* room(db_slot<H> s, int64_t n) {
  const auto v = db_segment(s);
  if (v.ptr == nullptr || v.count < n) db_resize(s, 0, n - v.count);
  return db_segment(s).ptr;
}

bool is_triangle(int32_t kind) { return kind == 1 || kind == 3 || kind == 5; }

// The mesh tables the set-up reads.
struct Mesh {
  int64_t nodes = 0, faces = 0;
  const int32_t* face1 = nullptr;
  const int32_t* face2 = nullptr;
  const int32_t* face3 = nullptr;
  const int32_t* face4 = nullptr;
  const int32_t* face5 = nullptr;
  const int32_t* ext = nullptr;
  const int32_t* nf_ptr = nullptr;
  const int32_t* nf_list = nullptr;
  double* coord = nullptr;
  double* ini = nullptr;
  const double* velo = nullptr;
  const double* nnorm = nullptr;
  const double* fnorm = nullptr;
  const double* farea = nullptr;
  const double* fcenter = nullptr;
};

Mesh mesh() {
  Mesh m;
  m.nodes = iglobal(w::node_count);
  m.faces = iglobal(w::face_count);
  m.face1 = seg::need(ip_face_1, 6 * m.faces);
  m.face2 = seg::need(ip_face_2, m.faces + 1);
  m.face3 = db_segment(ip_face_3).ptr;
  m.face4 = seg::optional(ip_face_4, m.faces + 1);
  m.face5 = db_segment(ip_face_5).ptr;
  m.ext = seg::need(ip_face_ext, m.faces);
  m.nf_ptr = seg::optional(ip_node_face_ptr, m.nodes + 1);
  m.nf_list = db_segment(ip_node_face_list).ptr;
  m.coord = seg::need(ip_node_coord, 3 * m.nodes);
  m.ini = seg::optional(ip_node_ini_coord, 3 * m.nodes);
  m.velo = seg::optional(ip_node_velo, 3 * m.nodes);
  m.nnorm = seg::need(ip_node_norm, 3 * m.nodes);
  m.fnorm = seg::need(ip_face_norm, 3 * m.faces);
  m.farea = seg::need(ip_face_area, m.faces);
  m.fcenter = seg::need(ip_face_center, 3 * m.faces);
  return m;
}

int32_t face_kind(const Mesh& m, int32_t f) {
  const int32_t* w = m.face1 + 6 * (int64_t{f} - 1);
  return w[4] >= 1 && w[4] <= 6 ? w[4] : (w[3] != 0 ? 2 : 1);
}

// Node list of face f (corners first, then the further nodes); returns the kind.
int32_t face_nodes(const Mesh& m, int32_t f, int32_t* nodes) {
  const int32_t* w = m.face1 + 6 * (int64_t{f} - 1);
  const int32_t kind = face_kind(m, f);
  const int32_t corners = is_triangle(kind) ? 3 : 4;
  for (int32_t k = 0; k < corners; ++k) nodes[k] = w[k];
  if (kind >= 3 && m.face4 != nullptr && m.face5 != nullptr)
    for (int32_t k = corners; k < kNfn[kind]; ++k) nodes[k] = m.face5[m.face4[f - 1] - 1 + (k - corners)];
  return kind;
}

// The element that first owns face f.
void first_owner(const Mesh& m, int32_t f, int32_t& element, int32_t& family) {
  const int32_t j = m.face2[f - 1];
  element = m.face3[2 * (int64_t{j} - 1)];
  family = m.face3[2 * (int64_t{j} - 1) + 1];
}

bool exterior(const Mesh& m, int32_t f) { return m.ext[f - 1] != 0; }

// ------------------------------------------------------------ face location

void node_xyz(const double* xyz, int32_t n, double* x) {
  for (int d = 0; d < 3; ++d) x[d] = xyz[3 * (int64_t{n} - 1) + d];
}

void unit(double* v) {
  double l = 0.0;
  mathk::normalize(v, l);
}

// step = J^-1 r with J = [t1 t2 c] (columns).
void solve_step(const double* t1, const double* t2, const double* c, const double* r, double* step) {
  double j[9], inv[9], det = 0.0;
  for (int d = 0; d < 3; ++d) {
    j[d] = t1[d];
    j[3 + d] = t2[d];
    j[6 + d] = c[d];
  }
  mathk::inv_3x3(j, inv, det);
  for (int i = 0; i < 3; ++i) step[i] = inv[i] * r[0] + inv[3 + i] * r[1] + inv[6 + i] * r[2];
}

void locate_triangle(const double* xyz, const double* p, const double* nn, const int32_t* nodes, int32_t kind,
                     FaceLocation& loc, double* h) {
  const int32_t nfn = kNfn[kind];
  double X[10][3], U[10][3];
  for (int32_t i = 0; i < nfn; ++i) {
    node_xyz(xyz, nodes[i], X[i]);
    node_xyz(nn, nodes[i], U[i]);
  }
  double e23[3], e31[3], e12[3], b[3];
  for (int d = 0; d < 3; ++d) {
    e23[d] = X[2][d] - X[1][d];
    e31[d] = X[0][d] - X[2][d];
    e12[d] = X[1][d] - X[0][d];
  }
  mathk::cross(e23, e31, b);
  const double blen = std::sqrt(mathk::dot(b, b));
  for (double& v : loc.shape) v = 0.0;
  if (blen == 0.0) {
    loc.d = 1e10;
    h[0] = h[1] = h[2] = 0.0;
    return;
  }
  const double area = 0.5 * blen;
  double nc[3] = {b[0] / blen, b[1] / blen, b[2] / blen};
  double m23[3], m31[3];
  mathk::cross(nc, e23, m23);
  mathk::cross(nc, e31, m31);
  unit(m23);
  unit(m31);
  h[0] = 2 * area / std::sqrt(mathk::dot(e23, e23));
  h[1] = 2 * area / std::sqrt(mathk::dot(e31, e31));
  h[2] = 2 * area / std::sqrt(mathk::dot(e12, e12));
  double pa[3], pb[3];
  for (int d = 0; d < 3; ++d) {
    pa[d] = p[d] - X[0][d];
    pb[d] = p[d] - X[1][d];
  }
  double* L = loc.coords;
  L[0] = 1 + mathk::dot(m23, pa) / h[0];
  L[1] = 1 + mathk::dot(m31, pb) / h[1];
  L[2] = 1 - L[0] - L[1];
  double d = mathk::dot(nc, pa);
  for (int k = 0; k < 3; ++k) loc.normal[k] = nc[k];
  const double hmax2 = std::max(h[0], h[1]), hmax3 = std::max(hmax2, h[2]);
  double N[10], dN[20];
  auto outside_range = [&](double hmax) {
    const double hi = std::max({L[0], L[1], L[2]}), lo = std::min({L[0], L[1], L[2]});
    return hi > 1.5 || lo < -0.5 || std::abs(d) > hmax;
  };
  if (outside_range(hmax2)) {
    // The flat result: its shape values are those of the point as located.
    shapefun_tri(N, dN, L, kind);
    for (int32_t i = 0; i < nfn; ++i) loc.shape[i] = N[i];
    loc.d = d;
    return;
  }
  double Y[10][3], r[3];
  auto offset = [&]() {
    for (int32_t i = 0; i < nfn; ++i)
      for (int k = 0; k < 3; ++k) Y[i][k] = X[i][k] + d * U[i][k];
  };
  auto residual = [&]() {
    shapefun_tri(N, dN, L, kind);
    for (int k = 0; k < 3; ++k) {
      r[k] = -p[k];
      for (int32_t i = 0; i < nfn; ++i) r[k] += N[i] * Y[i][k];
    }
  };
  offset();
  residual();
  for (int32_t it = 1;; ++it) {
    if (it == 401) break;
    double t1[3] = {0, 0, 0}, t2[3] = {0, 0, 0}, c[3] = {0, 0, 0};
    for (int32_t i = 0; i < nfn; ++i)
      for (int k = 0; k < 3; ++k) {
        t1[k] += dN[i] * Y[i][k];
        t2[k] += dN[10 + i] * Y[i][k];
        c[k] += N[i] * U[i][k];
      }
    unit(c);
    double n[3];
    mathk::cross(t1, t2, n);
    unit(n);
    double s[3];
    solve_step(t1, t2, c, r, s);
    const double len = std::sqrt(s[0] * s[0] + s[1] * s[1]);
    double scale = len > 0.5 ? 0.5 / len : 1.0;
    if (it > 100) scale *= 0.5;
    if (it > 200) scale *= 0.2;
    if (it > 300) scale *= 0.1;
    L[0] -= scale * s[0];
    L[1] -= scale * s[1];
    d -= scale * s[2];
    L[2] = 1 - L[0] - L[1];
    if (outside_range(hmax3)) break;
    offset();
    double a[3], q[3], on[3];
    for (int k = 0; k < 3; ++k) {
      a[k] = Y[2][k] - Y[1][k];
      q[k] = Y[0][k] - Y[2][k];
    }
    mathk::cross(a, q, on);
    unit(on);
    if (mathk::dot(on, n) < 0.0) break;
    residual();
    for (int k = 0; k < 3; ++k) loc.normal[k] = n[k];
    if (mathk::dot(r, r) <= 1e-7 * area) {
      for (int32_t i = 0; i < nfn; ++i) loc.shape[i] = N[i];
      loc.d = d;
      return;
    }
  }
  loc.d = 1e10;
  for (int32_t i = 0; i < nfn; ++i) loc.shape[i] = N[i];
}

void locate_quadrilateral(const double* xyz, const double* p, const double* nn, const double* face_normal,
                          double face_area, const int32_t* nodes, int32_t kind, int32_t slave, FaceLocation& loc,
                          double& lxi, double& leta) {
  const int32_t nfn = kind == 4 ? 9 : kind == 6 ? 16 : 4;
  const int32_t code = kind == 4 || kind == 6 ? kind : 2;
  double X[16][3], nrm[16][3], U[16][3];
  for (int32_t i = 0; i < nfn; ++i) {
    node_xyz(xyz, nodes[i], X[i]);
    node_xyz(nn, nodes[i], nrm[i]);
  }
  for (double& v : loc.shape) v = 0.0;
  double* xi = loc.coords;
  double d = loc.d;
  bool face_mode = false;
  for (int k = 0; k < 4; ++k) face_mode = face_mode || mathk::dot(face_normal, nrm[k]) < 0.1;
  double N[16], dN[32];
  shapefun_quad(N, dN, xi, code);
  double t1[3] = {0, 0, 0}, t2[3] = {0, 0, 0}, n[3];
  for (int32_t i = 0; i < nfn; ++i)
    for (int k = 0; k < 3; ++k) {
      t1[k] += dN[i] * X[i][k];
      t2[k] += dN[16 + i] * X[i][k];
    }
  mathk::cross(t1, t2, n);
  unit(n);
  double ns[3];
  node_xyz(nn, slave, ns);
  for (int32_t i = 0; i < nfn; ++i)
    for (int k = 0; k < 3; ++k) U[i][k] = mathk::dot(nrm[i], ns) > -0.1 ? n[k] : nrm[i][k];
  double a[3], b[3];
  for (int k = 0; k < 3; ++k) {
    a[k] = X[1][k] + X[2][k] - X[0][k] - X[3][k];
    b[k] = X[2][k] + X[3][k] - X[0][k] - X[1][k];
  }
  lxi = 0.5 * std::sqrt(mathk::dot(a, a));
  leta = 0.5 * std::sqrt(mathk::dot(b, b));
  double Y[16][3], r[3];
  auto offset = [&]() {
    for (int32_t i = 0; i < nfn; ++i)
      for (int k = 0; k < 3; ++k) Y[i][k] = X[i][k] + d * (face_mode ? n[k] : U[i][k]);
  };
  auto position = [&](double* x) {
    for (int k = 0; k < 3; ++k) {
      x[k] = 0.0;
      for (int32_t i = 0; i < nfn; ++i) x[k] += N[i] * Y[i][k];
    }
  };
  offset();
  double x[3];
  position(x);
  for (int k = 0; k < 3; ++k) r[k] = x[k] - p[k];
  const double root_area = std::sqrt(face_area);
  int32_t limited = 0;
  for (int32_t it = 1;; ++it) {
    for (int k = 0; k < 3; ++k) t1[k] = t2[k] = 0.0;
    double c[3] = {0, 0, 0};
    for (int32_t i = 0; i < nfn; ++i)
      for (int k = 0; k < 3; ++k) {
        t1[k] += dN[i] * Y[i][k];
        t2[k] += dN[16 + i] * Y[i][k];
        c[k] += N[i] * nrm[i][k];
      }
    mathk::cross(t1, t2, n);
    unit(n);
    if (face_mode) {
      for (int k = 0; k < 3; ++k) c[k] = n[k];
    } else {
      unit(c);
    }
    double s[3];
    solve_step(t1, t2, c, r, s);
    const double len = std::sqrt(s[0] * s[0] + s[1] * s[1]);
    double limit = 0.1;
    if (it >= 50) {
      face_mode = true;
      limit = 0.05;
    }
    double scale = 1.0;
    if (len > limit) {
      if (++limited >= 60) break;
      scale = limit / len;
    }
    xi[0] -= scale * s[0];
    xi[1] -= scale * s[1];
    d -= scale * s[2];
    xi[2] = 0.0;
    if (std::max(xi[0], xi[1]) > 1.5 || std::min(xi[0], xi[1]) < -1.5 || std::abs(d) > root_area) break;
    offset();
    double e[3], f[3], on[3];
    for (int k = 0; k < 3; ++k) {
      e[k] = Y[2][k] - Y[0][k];
      f[k] = Y[3][k] - Y[1][k];
    }
    mathk::cross(e, f, on);
    unit(on);
    if (mathk::dot(on, n) < 0.0) break;
    if (len > 0.05) shapefun_quad(N, dN, xi, code);
    else shapefun_quad2(N, xi, code);
    position(x);
    if (it == 101) break;
    for (int k = 0; k < 3; ++k) r[k] = x[k] - p[k];
    if (mathk::dot(r, r) <= 1e-7 * face_area) {
      if (std::abs(n[0]) + std::abs(n[1]) + std::abs(n[2]) == 0.0) {
        shapefun_quad(N, dN, xi, code);
        for (int k = 0; k < 3; ++k) t1[k] = t2[k] = 0.0;
        for (int32_t i = 0; i < nfn; ++i)
          for (int k = 0; k < 3; ++k) {
            t1[k] += dN[i] * Y[i][k];
            t2[k] += dN[16 + i] * Y[i][k];
          }
        mathk::cross(t1, t2, n);
        unit(n);
      }
      for (int k = 0; k < 3; ++k) loc.normal[k] = n[k];
      for (int32_t i = 0; i < nfn; ++i) loc.shape[i] = N[i];
      loc.d = d;
      return;
    }
  }
  for (int k = 0; k < 3; ++k) loc.normal[k] = n[k];
  for (int32_t i = 0; i < nfn; ++i) loc.shape[i] = N[i];
  loc.d = 1e10;
}

}  // namespace

void face_parloc_merge(const double* xyz, const double* p, const double* node_normal, const int32_t* nodes,
                       int32_t kind, int32_t slave, double tolerance, const double* face_normal, double face_area,
                       FaceLocation& loc) {
  if (is_triangle(kind)) {
    double h[3];
    locate_triangle(xyz, p, node_normal, nodes, kind, loc, h);
    const double* L = loc.coords;
    const double q = std::max(-std::min({0.0, L[0], L[1], L[2]}), std::max({1.0, L[0], L[1], L[2]}) - 1);
    if (loc.d != 1e10 && q < 0.005 && std::abs(loc.d) < tolerance) loc.found = 1;
    loc.outside = std::max({0.0, (L[0] - 1) * h[0], (L[1] - 1) * h[1], (L[2] - 1) * h[2], -L[0] * h[0],
                            -L[1] * h[1], -L[2] * h[2]});
    return;
  }
  double lxi = 0.0, leta = 0.0;
  locate_quadrilateral(xyz, p, node_normal, face_normal, face_area, nodes, kind, slave, loc, lxi, leta);
  const double axi = std::abs(loc.coords[0]), aeta = std::abs(loc.coords[1]);
  double a = std::abs(loc.d);
  if (axi > 1) a = std::max(a, 0.5 * (axi - 1) * lxi);
  if (aeta > 1) a = std::max(a, 0.5 * (aeta - 1) * leta);
  if (loc.d != 1e10 && a < tolerance) loc.found = 1;
  loc.outside = std::max({0.0, 0.5 * (axi - 1) * lxi, 0.5 * (aeta - 1) * leta});
}

namespace {

// ------------------------------------------------------------ definitions

struct Definition {
  int32_t record = 0;  // keyword-store record (from 1)
  int32_t line = 1;    // data line of the command (1 the first line after the keyword)
  int32_t slave_type = 0, slave_id = 0, master_type = 0, master_id = 0;
  int32_t failure = 0, geometry = 0, penalty = 0, self_off = 0;
  double tolerance = 0.0, angle = 0.0;
  std::string title;
  std::vector<int32_t> slave_nodes, master_nodes, slave_faces, master_faces;
  // The refined-region merge (the last definition, of no *MERGE command):
  // its nodes are moved onto the faces they are tied to.
  bool refined = false;
};

// One tie of a slave node to a master face.
struct Tie {
  int32_t node = 0, face = 0, kind = 0, definition = 0, level = 0;
  double coords[3] = {0, 0, 0}, d = 0.0;
  int32_t masters[16] = {};
  double bernstein[16] = {}, standard[16] = {};
  int32_t count = 0;
  // A spring tie (penalty method) instead of a constraint, and its spring.
  bool spring = false;
  int32_t spring_number = 0;
  // A constraint tie dropped at set-up because the node's masters are tied
  // back to it (the node on the larger face lets go, the other holds).
  bool dropped = false;
};

std::vector<Definition> g_definitions;
std::vector<Tie> g_ties;
// Slave candidates of the refined-region merge (0: there is none).
size_t g_refined_slaves = 0;

const char* type_token(int32_t t) {
  switch (t) {
  case 1: return "NS";
  case 6: return "P";
  case 7: return "PS";
  case 9: return "G";
  case -9: return "SPH";
  case -7: return "DP";
  case 100: return "ALL";
  default: return "";
  }
}

std::string default_title(const Definition& d) {
  auto side = [](int32_t t, int32_t id, bool slave) {
    std::string s = type_token(t);
    if (id != 0) s += std::to_string(id);
    else if (slave) s += " ";
    return s;
  };
  return "Slave " + side(d.slave_type, d.slave_id, true) + " - Master " + side(d.master_type, d.master_id, false);
}

void refuse(int32_t k, const Definition& d, int32_t field, int32_t message) {
  error0(kMerge, k, d.line, field, message, 1);
}

// Parts (user ids) of a P, PS or ALL entity; an undefined one is refused.
std::vector<int32_t> entity_parts(int32_t k, const Definition& d, int32_t type, int32_t id, int32_t field) {
  std::vector<int32_t> parts;
  if (type == 6) {
    if (id < 1 || part_u2i(id, 0) == 0) refuse(k, d, field, 1);
    parts.push_back(id);
    return parts;
  }
  std::vector<int> list(static_cast<size_t>(std::max(iglobal(w::part_count), 1)) + 1);
  int count = 0, set = type == 100 ? -100 : id;
  mark_parts_in_set(list.data(), count, set, 0);
  if (set == -1) refuse(k, d, field, 2);
  parts.assign(list.begin(), list.begin() + count);
  return parts;
}

// Node marks of an NS or G entity; an undefined one is refused.
void entity_nodes(int32_t k, const Definition& d, int32_t type, int32_t id, int32_t field, std::vector<int>& marks) {
  std::fill(marks.begin(), marks.end(), 0);
  int ref = id;
  if (type == 1) {
    mark_set(ref, kw_set_node, marks.data(), 0);
    if (ref == -1) refuse(k, d, field, 7);
  } else {
    mark_nodes_in_geometry(ref, marks.data(), 0);
    if (ref == -1) refuse(k, d, field, 5);
  }
  // With node splitting the copies of a marked node (the first member of
  // its split group) are marked with it.
  const int64_t nodes = static_cast<int64_t>(marks.size());
  const int32_t groups = iglobal(w::split_group_count);
  const int32_t* ptr = groups > 0 ? seg::optional(ip_split_ptr, int64_t{groups} + 1) : nullptr;
  const int32_t* list = groups > 0 ? db_segment(ip_split_list).ptr : nullptr;
  if (ptr == nullptr || list == nullptr) return;
  for (int32_t g = 1; g <= groups; ++g) {
    if (ptr[g] <= ptr[g - 1]) continue;
    const int32_t source = list[12 * (int64_t{ptr[g - 1]} - 1)];
    if (source < 1 || source > nodes || marks[static_cast<size_t>(source - 1)] == 0) continue;
    for (int32_t e = ptr[g - 1]; e < ptr[g]; ++e)
      if (const int32_t q = list[12 * (int64_t{e} - 1)]; q >= 1 && q <= nodes) marks[static_cast<size_t>(q - 1)] = 1;
  }
}

// Merge level of further node j (from 1) of a face of the given kind.
int32_t further_level(int32_t kind, int32_t j) {
  switch (kind) {
  case 3: return j <= 3 ? 2 : 0;
  case 4: return j <= 4 ? 2 : j == 5 ? 3 : 0;
  case 5: return j <= 6 ? 2 : j == 7 ? 3 : 0;
  case 6: return j <= 8 ? 2 : j <= 12 ? 3 : 0;
  default: return 0;
  }
}

bool part_listed(const std::vector<int32_t>& parts, int32_t user_id) {
  return std::find(parts.begin(), parts.end(), user_id) != parts.end();
}

int32_t face_part_user_id(const Mesh& m, int32_t f) {
  int32_t e = 0, fam = 0;
  first_owner(m, f, e, fam);
  const int32_t p = element_pid(e, fam);
  return p >= 1 ? part_i2u(p) : 0;
}

void read_definitions(const Mesh& m, std::vector<int32_t>& level) {
  using preprocess::record_int;
  using preprocess::record_real;
  const int32_t n = preprocess::records(kMerge);
  g_definitions.assign(static_cast<size_t>(n), Definition{});
  std::vector<int> marks(static_cast<size_t>(std::max<int64_t>(m.nodes, 1)));
  for (int32_t k = 1; k <= n; ++k) {
    Definition& d = g_definitions[static_cast<size_t>(k - 1)];
    d.record = k;
    // Integer words: the id of the optional id line (0 without one), slave
    // type and id, master type and id, failure id, geometry id, penalty flag,
    // self-merge-off flag.
    const bool id_line = record_int(kMerge, 1, k) != 0;
    d.slave_type = record_int(kMerge, 2, k);
    d.slave_id = record_int(kMerge, 3, k);
    d.master_type = record_int(kMerge, 4, k);
    d.master_id = record_int(kMerge, 5, k);
    d.failure = record_int(kMerge, 6, k);
    d.geometry = record_int(kMerge, 7, k);
    d.penalty = record_int(kMerge, 8, k);
    d.self_off = record_int(kMerge, 9, k);
    d.tolerance = record_real(kMerge, 1, k);
    d.angle = record_real(kMerge, 2, k);
    std::string title = preprocess::record_text(kMerge, 1, 160, k);
    const size_t last = title.find_last_not_of(' ');
    title = last == std::string::npos ? std::string() : title.substr(title.find_first_not_of(' '));
    if (!title.empty()) title = title.substr(0, title.find_last_not_of(' ') + 1);
    // The data line follows the title line and the id line when there are.
    d.line = 1 + (title.empty() ? 0 : 1) + (id_line ? 1 : 0);
    d.title = title.empty() ? default_title(d) : title;
    d.title.resize(80, ' ');
    // Particle ties have no node lists; they are made once the particles are.
    // (Their values are named once, by the particle tie set-up.)
    if (check_particle_tie_definition(k, d.line, false)) continue;
    // Entity types.
    for (const auto& [type, field] : {std::pair{d.slave_type, 1}, std::pair{d.master_type, 3}})
      if (type != 1 && type != 6 && type != 7 && type != 9 && type != 100) refuse(k, d, field, 11);
    if (d.tolerance < 0.0) refuse(k, d, 5, 74);
    double geo[16] = {};
    int geo_kind = 0;
    if (d.geometry != 0) {
      int g = d.geometry;
      get_geo_data(g, geo_kind, geo, 0);
      if (g == -1) refuse(k, d, 7, 5);
    }
    if (d.failure != 0) {
      bool found = false;
      for (int32_t r = 1; r <= preprocess::records(kMergeFailure) && !found; ++r)
        found = record_int(kMergeFailure, 1, r) == d.failure;
      if (!found) refuse(k, d, 6, 70);
    }
    // Slave side.
    std::vector<int32_t> slave_parts, master_parts;
    const bool slave_by_nodes = d.slave_type == 1 || d.slave_type == 9;
    if (slave_by_nodes) {
      entity_nodes(k, d, d.slave_type, d.slave_id, 2, marks);
    } else {
      slave_parts = entity_parts(k, d, d.slave_type, d.slave_id, 2);
      // A rigid slave part is tied by springs: its nodes cannot follow a face.
      for (int32_t p : slave_parts) {
        const int32_t pi = part_u2i(p, 0);
        if (pi < 1 || part_mtype(pi) != 4 || d.penalty != 0) continue;
        d.penalty = 1;
        m_attention::attention_create_log(16);
        m_attention::attention_add_string("note", "Rigid slave part in *MERGE, shifting to penatly based method");
        m_attention::attention_add_string("merge_title", d.title.substr(0, 40).c_str());
        int32_t merge_id = k, part_id = p;
        m_attention::attention_add_int("merge_id", merge_id);
        m_attention::attention_add_int("part_id", part_id);
        m_attention::attention_push_log();
      }
    }
    if (d.master_type == 6 || d.master_type == 7 || d.master_type == 100)
      master_parts = entity_parts(k, d, d.master_type, d.master_id, 4);
    std::vector<int32_t> lev(static_cast<size_t>(m.nodes), 0);
    if (slave_by_nodes)
      for (int64_t i = 0; i < m.nodes; ++i) lev[i] = marks[i] != 0 ? 1 : 0;
    for (int32_t f = 1; f <= m.faces; ++f) {
      const int32_t* w = m.face1 + 6 * (int64_t{f} - 1);
      bool slave = false;
      if (slave_by_nodes) {
        slave = true;
        for (int c = 0; c < 4; ++c) {
          const int32_t node = w[c] != 0 ? w[c] : w[2];
          slave = slave && lev[node - 1] != 0;
        }
      } else if (exterior(m, f) && part_listed(slave_parts, face_part_user_id(m, f))) {
        slave = true;
        if (d.geometry != 0)
          for (int c = 0; c < 4 && slave; ++c) {
            double x[3];
            node_xyz(m.coord, w[c] != 0 ? w[c] : w[2], x);
            int inside = 0;
            geometry_inside(x, geo, geo_kind, inside, 0.0);
            slave = inside != 0;
          }
        if (slave) {
          int32_t nodes[16];
          const int32_t kind = face_nodes(m, f, nodes);
          const int32_t corners = is_triangle(kind) ? 3 : 4;
          for (int32_t c = 0; c < corners; ++c) lev[nodes[c] - 1] = 1;
          for (int32_t j = corners; j < kNfn[kind]; ++j) lev[nodes[j] - 1] = further_level(kind, j - corners + 1);
        }
      }
      if (slave) d.slave_faces.push_back(f);
    }
    for (int64_t i = 0; i < m.nodes; ++i)
      if (lev[i] != 0) {
        d.slave_nodes.push_back(static_cast<int32_t>(i + 1));
        level[i] = lev[i];
      }
    // Master side.
    const bool master_by_nodes = d.master_type == 1 || d.master_type == 9;
    if (master_by_nodes) entity_nodes(k, d, d.master_type, d.master_id, 4, marks);
    std::vector<char> master_mark(static_cast<size_t>(m.nodes), 0);
    for (int32_t f = 1; f <= m.faces; ++f) {
      int32_t nodes[16];
      const int32_t kind = face_nodes(m, f, nodes);
      bool master = false;
      if (master_by_nodes) {
        const int32_t corners = is_triangle(kind) ? 3 : 4;
        for (int32_t c = 0; c < corners; ++c) master = master || marks[nodes[c] - 1] != 0;
      } else {
        master = exterior(m, f) && part_listed(master_parts, face_part_user_id(m, f));
      }
      if (!master) continue;
      d.master_faces.push_back(f);
      for (int32_t j = 0; j < kNfn[kind]; ++j) master_mark[nodes[j] - 1] = 1;
    }
    for (int64_t i = 0; i < m.nodes; ++i)
      if (master_mark[i]) d.master_nodes.push_back(static_cast<int32_t>(i + 1));
  }
}

// Refined regions: the nodes where refined elements meet coarser ones (the
// refinement's lists of user ids; with node splitting every copy of such a
// node) are the first slave and master candidates of the refined-region
// merge. False when the model has no refined region.
bool mark_refined_region(const Mesh& m, std::vector<char>& slave, std::vector<char>& master) {
  const RefineInterfaceLists& lists = refine_interface_lists();
  if (lists.empty()) return false;
  auto mark = [&](const std::vector<int32_t>& ids, std::vector<char>& to) {
    for (int32_t id : ids)
      if (const int32_t k = id > 0 ? node_u2i(id, 0) : 0; k >= 1 && k <= m.nodes) to[static_cast<size_t>(k - 1)] = 1;
  };
  mark(lists.slave, slave);
  mark(lists.master, master);
  const int32_t groups = iglobal(w::split_group_count);
  const int32_t* n2g = groups > 0 ? seg::optional(ip_split_n2g, 2 * m.nodes) : nullptr;
  const int32_t* ptr = groups > 0 ? seg::optional(ip_split_ptr, int64_t{groups} + 1) : nullptr;
  const int32_t* list = db_segment(ip_split_list).ptr;
  if (n2g != nullptr && ptr != nullptr && list != nullptr)
    for (std::vector<char>* to : {&slave, &master}) {
      std::vector<char>& mk = *to;
      const std::vector<char> given(mk);
      for (int64_t i = 0; i < m.nodes; ++i) {
        const int32_t g = given[static_cast<size_t>(i)] != 0 ? n2g[2 * i + 1] : 0;
        if (g < 1 || g > groups) continue;
        for (int32_t e = ptr[g - 1]; e < ptr[g]; ++e)
          if (const int32_t q = list[12 * (int64_t{e} - 1)]; q >= 1 && q <= m.nodes) mk[static_cast<size_t>(q - 1)] = 1;
      }
    }
  return true;
}

// The slave and master candidates of the refined-region merge (node
// indices, ascending), for the pairing of refined and coarse faces.
void publish_refined_region(const std::vector<int32_t>& slave, const std::vector<char>& master) {
  RefineInterfaceLists& lists = refine_interface_lists();
  lists.slave_index = slave;
  lists.master_index.clear();
  for (size_t i = 0; i < master.size(); ++i)
    if (master[i] != 0) lists.master_index.push_back(static_cast<int32_t>(i + 1));
}

// Order ties: a face of a cubic element on the face of a quadratic element
// with the same corners (the two orders keep separate faces) has its further
// nodes tied to the quadratic face. They make the refined-region merge: its
// slave candidates the cubic faces' further nodes, its master candidates the
// quadratic faces' nodes. Returns the slave count.
size_t add_order_ties(const Mesh& m, std::vector<int32_t>& level) {
  const bool cubic = iglobal(5) + iglobal(6) + iglobal(9) > 0, quadratic = iglobal(3) + iglobal(4) + iglobal(8) > 0;
  std::vector<char> slave(static_cast<size_t>(m.nodes), 0), master(static_cast<size_t>(m.nodes), 0);
  const bool refined = mark_refined_region(m, slave, master);
  if (!refined && (!cubic || !quadratic)) return 0;
  for (int32_t f = 1; f <= m.faces && cubic && quadratic; ++f) {
    const int32_t kind = face_kind(m, f);
    if (kind != 3 && kind != 4) continue;
    int32_t corners[4];
    for (int c = 0; c < 4; ++c) corners[c] = m.face1[6 * (int64_t{f} - 1) + c];
    const int32_t g = corner_nodes_2_face_id(corners, 3);
    if (g <= 0 || g == f) continue;
    int32_t nodes[16];
    const int32_t nf = kNfn[face_nodes(m, f, nodes)];
    for (int32_t j = 0; j < nf; ++j)
      if (nodes[j] >= 1) master[static_cast<size_t>(nodes[j] - 1)] = 1;
    const int32_t kg = face_nodes(m, g, nodes);
    for (int32_t j = is_triangle(kg) ? 3 : 4; j < kNfn[kg]; ++j)
      if (nodes[j] >= 1) slave[static_cast<size_t>(nodes[j] - 1)] = 1;
  }
  Definition d;
  d.refined = true;
  d.title = "refined region merged to base mesh";
  d.title.resize(80, ' ');
  // A face with two or more slave corners whose corners are not all
  // master nodes hands its further nodes to the slave candidates.
  auto count_corners = [&](int32_t f, const std::vector<char>& mark, int32_t& nonzero) {
    int32_t in = 0;
    nonzero = 0;
    for (int c = 0; c < 4; ++c) {
      const int32_t q = m.face1[6 * (int64_t{f} - 1) + c];
      if (q < 1) continue;
      ++nonzero;
      in += mark[static_cast<size_t>(q - 1)] != 0 ? 1 : 0;
    }
    return in;
  };
  for (int32_t f = 1; f <= m.faces; ++f) {
    int32_t nonzero = 0;
    if (count_corners(f, slave, nonzero) < 2 || count_corners(f, master, nonzero) == nonzero) continue;
    int32_t nodes[16];
    const int32_t kind = face_nodes(m, f, nodes);
    for (int32_t j = is_triangle(kind) ? 3 : 4; j < kNfn[kind]; ++j)
      if (nodes[j] >= 1) slave[static_cast<size_t>(nodes[j] - 1)] = 2;
  }
  for (int64_t i = 0; i < m.nodes; ++i)
    if (slave[static_cast<size_t>(i)] != 0) {
      d.slave_nodes.push_back(static_cast<int32_t>(i + 1));
      level[static_cast<size_t>(i)] = 1;
    }
  if (d.slave_nodes.empty()) return 0;
  publish_refined_region(d.slave_nodes, master);
  std::vector<char> master_node(master);
  for (int32_t f = 1; f <= m.faces; ++f) {
    int32_t nonzero = 0;
    if (count_corners(f, slave, nonzero) >= 2) d.slave_faces.push_back(f);
    if (count_corners(f, master, nonzero) != nonzero || nonzero == 0) continue;
    d.master_faces.push_back(f);
    int32_t nodes[16];
    const int32_t kind = face_nodes(m, f, nodes);
    for (int32_t j = 0; j < kNfn[kind]; ++j)
      if (nodes[j] >= 1) master_node[static_cast<size_t>(nodes[j] - 1)] = 1;
  }
  for (int64_t i = 0; i < m.nodes; ++i)
    if (master_node[static_cast<size_t>(i)] != 0) d.master_nodes.push_back(static_cast<int32_t>(i + 1));
  g_definitions.push_back(std::move(d));
  return g_definitions.back().slave_nodes.size();
}

// *MERGE_NODE_TO_FACE: slave node and face of each record; undefined corners
// are refused, undefined slave nodes and corners that name no face skip it.
struct NodeToFace {
  int32_t node = 0, face = 0;
};

std::vector<NodeToFace> read_node_to_face(std::vector<int32_t>& level) {
  std::vector<NodeToFace> out;
  const int32_t n = preprocess::records(kNodeToFace);
  for (int32_t r = 1; r <= n; ++r) {
    const int32_t slave_id = preprocess::record_int(kNodeToFace, 1, r);
    int32_t corners[4] = {};
    for (int c = 0; c < 4; ++c) {
      const int32_t id = preprocess::record_int(kNodeToFace, 2 + c, r);
      if (id == 0 && c == 3) continue;
      corners[c] = id > 0 ? node_u2i(id, 0) : 0;
      if (corners[c] == 0) error1(kNodeToFace, r, 1, 2 + c, 16, 1, id, 0, 0);
    }
    const int32_t slave = slave_id > 0 ? node_u2i(slave_id, 0) : 0;
    if (slave == 0) continue;
    const int32_t face = corner_nodes_2_face_id(corners, 0);
    if (face <= 0) continue;
    level[slave - 1] = 1;
    out.push_back({slave, face});
  }
  return out;
}

// ------------------------------------------------------------ partner search

struct Grid {
  double min[3] = {0, 0, 0}, edge[3] = {1, 1, 1};
  int32_t counts[3] = {0, 0, 0};
  std::vector<int32_t> ptr, list, ranges;
};

// Bucket grid over the master nodes of a definition, shrunk until the face
// entries fit the list; false when the definition has nothing to sort.
bool build_grid(const Mesh& m, const Definition& d, Grid& g) {
  double box[6] = {1e20, 1e20, 1e20, -1e20, -1e20, -1e20};
  for (int32_t n : d.master_nodes)
    for (int k = 0; k < 3; ++k) {
      box[k] = std::min(box[k], m.coord[3 * (int64_t{n} - 1) + k]);
      box[3 + k] = std::max(box[3 + k], m.coord[3 * (int64_t{n} - 1) + k]);
    }
  const double margin = 0.001 * std::max({box[3] - box[0], box[4] - box[1], box[5] - box[2]});
  if (!(margin >= 0.0)) return false;
  for (int k = 0; k < 3; ++k) {
    box[k] -= margin;
    box[3 + k] += margin;
    g.min[k] = box[k];
  }
  const int32_t faces = static_cast<int32_t>(d.master_faces.size());
  FaceBucketInput in;
  in.face_1 = m.face1;
  in.face_4 = m.face4;
  in.face_5 = m.face5;
  in.face_flag = m.ext;
  in.coord = m.coord;
  in.velo = m.velo;
  in.faces = d.master_faces.data();
  in.face_count = faces;
  g.list.assign(40 * static_cast<size_t>(faces) + 1, 0);
  g.ranges.assign(6 * static_cast<size_t>(faces) + 1, 0);
  double f = 1.0;
  for (int attempt = 0; attempt < 200; ++attempt) {
    const int32_t target = std::max<int32_t>(1, static_cast<int32_t>(faces * f));
    bucket_size(target, box, g.edge, g.counts);
    if (g.counts[0] * int64_t{g.counts[1]} * g.counts[2] == 0) return false;
    g.ptr.assign(static_cast<size_t>(g.counts[0]) * g.counts[1] * g.counts[2] + 1, 0);
    int32_t status = 0;
    float factor = 1.0f;
    bucket_sort_faces(in, g.ptr.data(), g.list.data(), g.ranges.data(), g.counts, g.min, g.edge, 1, 0.0, status,
                      factor);
    if (status == 0) return true;
    f = factor;
  }
  return false;
}

int32_t bucket_of(const Grid& g, const double* x) {
  int32_t i[3];
  for (int k = 0; k < 3; ++k) {
    const double t = (x[k] - g.min[k]) / g.edge[k];
    i[k] = std::clamp(static_cast<int32_t>(std::clamp(t, -1.0, 2.0e9)) + 1, 1, g.counts[k]);
  }
  return i[0] + g.counts[0] * (i[1] - 1) + g.counts[0] * g.counts[1] * (i[2] - 1);
}

bool node_of_face(const int32_t* nodes, int32_t count, int32_t node) {
  return std::find(nodes, nodes + count, node) != nodes + count;
}

// Makes the tie of node to face at the located point, by a constraint or by
// a spring.
void make_tie(const Mesh& m, int32_t node, int32_t face, int32_t definition, const FaceLocation& loc,
              int32_t level, std::vector<double>& relocation, bool spring) {
  Tie t;
  t.spring = spring;
  t.node = node;
  t.face = face;
  t.definition = definition;
  t.level = level;
  for (int k = 0; k < 3; ++k) t.coords[k] = loc.coords[k];
  t.d = loc.d;
  int32_t nodes[16];
  int32_t kind = face_nodes(m, face, nodes);
  double point[3] = {0, 0, 0};
  for (int32_t j = 0; j < kNfn[kind]; ++j)
    for (int k = 0; k < 3; ++k) point[k] += loc.shape[j] * m.coord[3 * (int64_t{nodes[j]} - 1) + k];
  for (int k = 0; k < 3; ++k) relocation[3 * (int64_t{node} - 1) + k] += point[k] - m.coord[3 * (int64_t{node} - 1) + k];
  int32_t e = 0, fam = 0;
  first_owner(m, face, e, fam);
  if (element_mat_type(e, fam) == 4) kind = is_triangle(kind) ? 1 : 2;
  double xi[3] = {loc.coords[0], loc.coords[1], loc.coords[2]};
  if (!is_triangle(kind)) {
    xi[0] = std::clamp(xi[0], -1.0, 1.0);
    xi[1] = std::clamp(xi[1], -1.0, 1.0);
    shapefun_quad_b(t.bernstein, xi, kind);
    shapefun(xi, kind, t.standard);
  } else {
    shapefun_tri_b(t.bernstein, xi, kind);
    shapefun(xi, kind, t.standard);
  }
  t.kind = kind;
  t.count = kNfn[kind];
  for (int32_t j = 0; j < t.count; ++j) t.masters[j] = nodes[j];
  g_ties.push_back(t);
}

void search(const Mesh& m, std::vector<int32_t>& level, const std::vector<NodeToFace>& records) {
  g_ties.clear();
  std::vector<char> tied(static_cast<size_t>(m.nodes), 0), shell(static_cast<size_t>(m.nodes), 0);
  // The nodes of cubic elements other than their corners move as the
  // weighted sums of their motion lists, which a constraint to a face point
  // does not respect (a rigid turn of a block tied that way takes up strain
  // energy): they are tied by springs, which pull on the node itself.
  std::vector<char> cubic_further(static_cast<size_t>(m.nodes), 0);
  for (const auto& [family, corners] : {std::pair{5, 4}, std::pair{6, 8}, std::pair{9, 6}}) {
    const int64_t count = iglobal(family), per = db_family_nodes[family];
    const int32_t* en = count > 0 ? seg::optional(seg::fam_node[family], per * count) : nullptr;
    if (en == nullptr) continue;
    for (int64_t e = 0; e < count; ++e)
      for (int64_t q = corners; q < per; ++q)
        if (const int32_t k = en[per * e + q]; k >= 1 && k <= m.nodes) cubic_further[static_cast<size_t>(k - 1)] = 1;
  }
  std::vector<double> relocation(3 * static_cast<size_t>(m.nodes), 0.0);
  // Shell nodes pass the angle test.
  for (int32_t f = 1; f <= m.faces; ++f) {
    int32_t e = 0, fam = 0;
    first_owner(m, f, e, fam);
    if (fam != 91 && fam != 92 && fam != 100) continue;
    int32_t nodes[16];
    const int32_t kind = face_nodes(m, f, nodes);
    for (int32_t j = 0; j < kNfn[kind]; ++j) shell[nodes[j] - 1] = 1;
  }
  if (iglobal(w::shell_count) > 0) iglobal(w::merge_with_shells) = 1;
  auto node_faces = [&](int32_t node, auto&& visit) {
    if (m.nf_ptr == nullptr || m.nf_list == nullptr) return;
    for (int32_t k = m.nf_ptr[node - 1]; k < m.nf_ptr[node]; ++k) {
      const int32_t f = m.nf_list[k - 1];
      if (f >= 1 && f <= m.faces && exterior(m, f)) visit(f);
    }
  };
  // Nodes of rigid parts cannot follow a face: they are tied by springs.
  std::vector<int32_t> parts;
  auto rigid_node = [&](int32_t node) {
    int32_t count = 0;
    node_part_list(node, count, parts);
    for (int32_t q = 0; q < count; ++q)
      if (parts[static_cast<size_t>(q)] >= 1 && part_mtype(parts[static_cast<size_t>(q)]) == 4) return true;
    return false;
  };
  for (int32_t k = 1; k <= static_cast<int32_t>(g_definitions.size()); ++k) {
    const Definition& d = g_definitions[static_cast<size_t>(k - 1)];
    if (d.master_faces.empty()) continue;
    Grid g;
    if (!build_grid(m, d, g)) continue;
    const double a = d.angle * 0.017453 != 0.0 ? d.angle * 0.017453 : 0.45102681179626236;
    const double limit = -std::cos(a);
    std::vector<int32_t> own_parts;
    for (int32_t node : d.slave_nodes) {
      const double* x = m.coord + 3 * (int64_t{node} - 1);
      const int32_t b = bucket_of(g, x);
      // Exterior face around the node whose normal is most opposed to the candidate.
      // The ranking value is a dot product of unit vectors, which rounding can
      // put just below -1 (a node on the line between the two face centres):
      // the first found face must win whatever its value.
      int32_t best = 0;
      double best_c = -2.0, best_e = 1e20;
      FaceLocation best_loc;
      int32_t own_count = 0;
      if (d.self_off == 1) node_part_list(node, own_count, own_parts);
      for (int32_t q = g.ptr[b - 1]; q < g.ptr[b]; ++q) {
        const int32_t f = d.master_faces[static_cast<size_t>(g.list[q - 1] - 1)];
        int32_t nodes[16];
        const int32_t kind = face_nodes(m, f, nodes);
        if (d.self_off == 1 && own_count == 1) {
          int32_t e = 0, fam = 0;
          first_owner(m, f, e, fam);
          if (element_pid(e, fam) == own_parts[0]) continue;
        }
        if (!d.refined && node_of_face(nodes, kNfn[kind], node)) continue;
        if (d.refined) {
          // A refined-region node is tied only to a face turned against one
          // of the exterior faces around it.
          bool facing = false;
          node_faces(node, [&](int32_t s2) {
            facing = facing || mathk::dot(m.fnorm + 3 * (int64_t{s2} - 1), m.fnorm + 3 * (int64_t{f} - 1)) < -0.9;
          });
          if (!facing) continue;
        }
        const double tolerance = d.tolerance > 0.0 ? d.tolerance : 0.01 * std::sqrt(m.farea[f - 1]);
        const double* fn = m.fnorm + 3 * (int64_t{f} - 1);
        double mdot = 1.0;
        int32_t mface = 0;
        node_faces(node, [&](int32_t s) {
          const double c = mathk::dot(m.fnorm + 3 * (int64_t{s} - 1), fn);
          if (c <= mdot) {
            mdot = c;
            mface = s;
          }
        });
        if (mdot > limit && !shell[node - 1]) continue;
        FaceLocation loc;
        face_parloc_merge(m.coord, x, m.nnorm, nodes, kind, node, tolerance, fn, m.farea[f - 1], loc);
        if (loc.found != 1) continue;
        if (mface != 0) {
          double u[3], v[3];
          for (int k2 = 0; k2 < 3; ++k2) {
            u[k2] = x[k2] - m.fcenter[3 * (int64_t{f} - 1) + k2];
            v[k2] = x[k2] - m.fcenter[3 * (int64_t{mface} - 1) + k2];
          }
          unit(u);
          unit(v);
          const double c = mathk::dot(u, v);
          if (c >= best_c) {
            best_c = c;
            best = f;
            best_loc = loc;
          }
        } else {
          // A node without exterior faces (a shell node): the face it lies
          // nearest to, inside before outside.
          const double e = loc.outside + std::abs(loc.d);
          if (e < best_e) {
            best_e = e;
            best = f;
            best_loc = loc;
          }
        }
      }
      if (best == 0) continue;
      db_word(ip_node_merge_face, node) = best;
      if (d.refined) {
        // The node is moved onto the face, at the located point (limited to
        // the face), in its current and its initial place.
        int32_t nodes[16];
        const int32_t kind = face_nodes(m, best, nodes);
        double xi[3] = {best_loc.coords[0], best_loc.coords[1], 0.0};
        if (is_triangle(kind)) {
          xi[0] = std::clamp(xi[0], 0.0, 1.0);
          xi[1] = std::clamp(xi[1], 0.0, 1.0 - xi[0]);
          xi[2] = 1.0 - xi[0] - xi[1];
        } else {
          xi[0] = std::clamp(xi[0], -1.0, 1.0);
          xi[1] = std::clamp(xi[1], -1.0, 1.0);
        }
        double N[16] = {};
        shapefun(xi, kind, N);
        double point[3] = {0, 0, 0};
        for (int32_t j = 0; j < kNfn[kind]; ++j)
          for (int k2 = 0; k2 < 3; ++k2) point[k2] += N[j] * m.coord[3 * (int64_t{nodes[j]} - 1) + k2];
        for (int k2 = 0; k2 < 3; ++k2) {
          m.coord[3 * (int64_t{node} - 1) + k2] = point[k2];
          if (m.ini != nullptr) m.ini[3 * (int64_t{node} - 1) + k2] = point[k2];
        }
        best_loc.coords[0] = xi[0];
        best_loc.coords[1] = xi[1];
        best_loc.coords[2] = xi[2];
        for (int32_t j = 0; j < 16; ++j) best_loc.shape[j] = N[j];
        best_loc.d = 0.0;
        db_word(ip_node_refmerge, node) = 1;
      }
      if (level[node - 1] == 0) continue;
      // A node tied before (by an earlier definition) gets a spring.
      const bool spring = d.penalty == 1 || tied[node - 1] || rigid_node(node) || cubic_further[node - 1];
      make_tie(m, node, best, k, best_loc, level[node - 1], relocation, spring);
      if (!(spring && d.penalty == 1)) tied[node - 1] = 1;
    }
  }
  const int32_t n = static_cast<int32_t>(g_definitions.size());
  const int32_t split_groups = iglobal(w::split_group_count);
  const int32_t* split_n2g = split_groups > 0 ? seg::optional(ip_split_n2g, 2 * m.nodes) : nullptr;
  const int32_t* split_ptr = split_groups > 0 ? seg::optional(ip_split_ptr, int64_t{split_groups} + 1) : nullptr;
  const int32_t* split_list = split_groups > 0 ? db_segment(ip_split_list).ptr : nullptr;
  for (size_t j = 0; j < records.size(); ++j) {
    const int32_t node = records[j].node, f = records[j].face;
    int32_t nodes[16];
    const int32_t kind = face_nodes(m, f, nodes);
    FaceLocation loc;
    face_parloc_merge(m.coord, m.coord + 3 * (int64_t{node} - 1), m.nnorm, nodes, kind, node,
                      0.01 * std::sqrt(m.farea[f - 1]), m.fnorm + 3 * (int64_t{f} - 1), m.farea[f - 1], loc);
    if (loc.found != 1) continue;
    // With node splitting every node of the slave node's split group is
    // tied with it, at the same place on the face.
    std::vector<int32_t> group{node};
    if (split_n2g != nullptr && split_ptr != nullptr && split_list != nullptr)
      if (const int32_t g = split_n2g[2 * (int64_t{node} - 1) + 1]; g >= 1 && g <= split_groups) {
        group.clear();
        for (int32_t e = split_ptr[g - 1]; e < split_ptr[g]; ++e)
          if (const int32_t q = split_list[12 * (int64_t{e} - 1)]; q >= 1 && q <= m.nodes) group.push_back(q);
      }
    std::vector<double> none(3 * static_cast<size_t>(m.nodes), 0.0);
    for (const int32_t q : group) {
      const bool spring = tied[q - 1] || rigid_node(q) || cubic_further[q - 1];
      make_tie(m, q, f, n + 1, loc, level[q - 1] != 0 ? level[q - 1] : 1, none, spring);
      db_word(ip_node_merge_face, q) = f;
      db_word(ip_node_refmerge, q) = 1;
      tied[q - 1] = 1;
    }
  }
  for (int64_t i = 0; i < m.nodes; ++i)
    if (!tied[i]) level[i] = 0;
  // Relocation deck.
  const std::string path = korvane::file_name_path(89);
  if (std::FILE* out = korvane::create_result_file(path, "w")) {
    std::string text = korvane::fortran_write("(a14)", "*RELOCATE_NODE") + "\n";
    for (int64_t i = 0; i < m.nodes; ++i) {
      const double* r = relocation.data() + 3 * i;
      if (r[0] == 0.0 && r[1] == 0.0 && r[2] == 0.0) continue;
      text += korvane::deck_write("(i10,a2,e10.3,a2,e10.3,a2,e10.3)", node_i2u(static_cast<int32_t>(i + 1)), ", ", r[0],
                                  ", ", r[1], ", ", r[2]) +
              "\n";
    }
    text += korvane::fortran_write("(a4)", "*END") + "\n";
    std::fputs(text.c_str(), out);
    std::fclose(out);
  }
}

// Lists of the definitions in the store, for the later merge stages and the dump.
void store_lists(const Mesh& m, const std::vector<int32_t>& level) {
  const int64_t n = static_cast<int64_t>(g_definitions.size());
  int64_t counts[4] = {0, 0, 0, 0};
  for (const Definition& d : g_definitions) {
    counts[0] += static_cast<int64_t>(d.slave_nodes.size());
    counts[1] += static_cast<int64_t>(d.master_nodes.size());
    counts[2] += static_cast<int64_t>(d.slave_faces.size());
    counts[3] += static_cast<int64_t>(d.master_faces.size());
  }
  int32_t* ptr[4] = {room(ip_merge_ptr_sn, n + 1), room(ip_merge_ptr_mn, n + 1), room(ip_merge_ptr_sf, n + 1),
                     room(ip_merge_ptr_mf, n + 1)};
  int32_t* lists[4] = {room(ip_merge_snode, std::max<int64_t>(counts[0], 1)),
                       room(ip_merge_mnode, std::max<int64_t>(counts[1], 1)),
                       room(ip_merge_sface, std::max<int64_t>(counts[2], 1)),
                       room(ip_merge_mface, std::max<int64_t>(counts[3], 1))};
  // The pointers are fetched again: a later room() may have moved the heap.
  int64_t at[4] = {0, 0, 0, 0};
  for (int64_t k = 0; k < n; ++k) {
    const Definition& d = g_definitions[static_cast<size_t>(k)];
    const std::vector<int32_t>* src[4] = {&d.slave_nodes, &d.master_nodes, &d.slave_faces, &d.master_faces};
    for (int s = 0; s < 4; ++s) {
      ptr[s] = db_segment(s == 0 ? ip_merge_ptr_sn : s == 1 ? ip_merge_ptr_mn : s == 2 ? ip_merge_ptr_sf : ip_merge_ptr_mf).ptr;
      lists[s] = db_segment(s == 0 ? ip_merge_snode : s == 1 ? ip_merge_mnode : s == 2 ? ip_merge_sface : ip_merge_mface).ptr;
      ptr[s][k] = static_cast<int32_t>(at[s] + 1);
      for (int32_t v : *src[s]) lists[s][at[s]++] = v;
    }
  }
  for (int s = 0; s < 4; ++s) {
    ptr[s] = db_segment(s == 0 ? ip_merge_ptr_sn : s == 1 ? ip_merge_ptr_mn : s == 2 ? ip_merge_ptr_sf : ip_merge_ptr_mf).ptr;
    ptr[s][n] = static_cast<int32_t>(at[s] + 1);
  }
  int32_t* lev = room(ip_merge_level, std::max<int64_t>(m.nodes, 1));
  for (int64_t i = 0; i < m.nodes; ++i) lev[i] = level[static_cast<size_t>(i)];
  char* title = room(ip_merge_title, 80 * n + 80);
  for (int64_t k = 0; k < n; ++k)
    for (int c = 0; c < 80; ++c) title[80 * k + c] = g_definitions[static_cast<size_t>(k)].title[static_cast<size_t>(c)];
  room(ip_merge_data, 50 * n + 100);
}

// Head of "merge.out": the unit line and the table of the definitions'
// titles (a total row for two or more); the column block follows with the
// other text series' headers.
void write_merge_out_titles() {
  const int32_t n = static_cast<int32_t>(g_definitions.size());
  constexpr int kUnit = 114;
  if (n == 0 || iglobal(w::run_report) != 1) return;
  if (!korvane::ascii_open(kUnit, korvane::file_name_path(22), korvane::AsciiStatus::unknown, true)) return;
  korvane::write_unit_system_out(kUnit);
  static const char* const rule =
      "#----------------------------------------------------------------------------------|--------|";
  korvane::ascii_write_line(kUnit, rule);
  korvane::ascii_write_line(kUnit, "#                                      title                                       |   id   |");
  korvane::ascii_write_line(kUnit, rule);
  for (int32_t k = 1; k <= n; ++k)
    korvane::write_entity_row(kUnit, title_adjust(g_definitions[static_cast<size_t>(k - 1)].title, k, 80), 80, k);
  if (n >= 2) korvane::write_entity_row(kUnit, "TOTAL", 80, 0);
  korvane::ascii_write_line(kUnit, "#");
}

}  // namespace

void init_merge_setup() {
  g_definitions.clear();
  g_ties.clear();
  g_refined_slaves = 0;
  const int32_t definitions = preprocess::records(kMerge), records = preprocess::records(kNodeToFace);
  // Order ties need quadratic and cubic elements.
  const bool orders = iglobal(5) + iglobal(6) + iglobal(9) > 0 && iglobal(3) + iglobal(4) + iglobal(8) > 0;
  if (definitions == 0 && records == 0 && !orders && refine_interface_lists().empty()) return;
  const int64_t nodes = iglobal(w::node_count);
  if (nodes <= 0 || iglobal(w::face_count) <= 0) return;
  // Segments made here first: the mesh pointers are taken after any heap move.
  room(ip_node_merge, nodes);
  room(ip_node_merge_face, nodes);
  room(ip_merge_type, nodes);
  room(ip_node_refmerge, nodes);
  const Mesh m = mesh();
  std::vector<int32_t> level(static_cast<size_t>(m.nodes), 0);
  read_definitions(m, level);
  g_refined_slaves = add_order_ties(m, level);
  if (g_definitions.empty() && records == 0) return;
  const std::vector<NodeToFace> to_face = read_node_to_face(level);
  iglobal(w::merge_interface_records) = static_cast<int32_t>(g_definitions.size());
  write_merge_out_titles();
  if (iglobal(w::error_state) != 0) return;
  search(mesh(), level, to_face);
  store_lists(mesh(), level);
  // Constraint lengths and merge levels, before the higher-order lists are counted.
  int32_t* jcon1 = room(ip_jcon1, 2 * m.nodes + 2);
  int32_t* type = db_segment(ip_merge_type).ptr;
  // Spring ties are numbered behind the user springs.
  int32_t spring = preprocess::records(connector_spring_keyword);
  for (Tie& t : g_ties)
    if (t.spring) t.spring_number = ++spring;
  for (const Tie& t : g_ties) {
    if (t.spring) continue;
    jcon1[2 * (int64_t{t.node} - 1)] = t.count;
    jcon1[2 * (int64_t{t.node} - 1) + 1] = std::max(t.level, 1);
    type[t.node - 1] = 1;
  }
}

int32_t merge_spring_tie_count() {
  int32_t count = 0;
  for (const Tie& t : g_ties) count += t.spring ? 1 : 0;
  return count;
}

void init_merge_springs() {
  const int32_t records = iglobal(w::tie_count);
  const int32_t* ifail = records > 0 ? seg::optional(ip_merge_ifail, 10 * int64_t{records}) : nullptr;
  for (size_t q = 0; q < g_ties.size(); ++q) {
    const Tie& t = g_ties[q];
    if (!t.spring) continue;
    ++iglobal(w::spring_generated_count);
    const int32_t j = t.spring_number;
    define_spring_connectivity(j, t.node, t.masters, t.bernstein, t.standard, t.kind, t.definition);
    // The failure record of a breakable tie, which the spring's law reads.
    const int32_t record = static_cast<int32_t>(q + 1);
    if (ifail != nullptr && record <= records && ifail[10 * (record - 1) + 4] != 0)
      seg::need(ip_spring_data, 20 * int64_t{j})[20 * (j - 1) + 9] = record;
  }
}

namespace {

// Springs that hold the nodes the dependency levels released (out of cycles
// or too deep chains) to their force lists: side 1 the node's motion list,
// side 2 its force list. A released tie with a failure keeps it through its
// spring (record is its failure record, definition its merge number).
struct ConstraintSpring {
  int32_t node = 0, number = 0, record = 0, definition = 0;
};
std::vector<ConstraintSpring> g_constraint_springs;

}  // namespace

void init_merge_constraint_springs() {
  g_constraint_springs.clear();
  const int64_t n = iglobal(w::node_count);
  const int32_t* jcon1 = seg::optional(ip_jcon1, 2 * n + 2);
  const int32_t* jcon2 = db_segment(ip_jcon2).ptr;
  const double* scon2 = db_segment(ip_scon2).ptr;
  if (jcon1 == nullptr || jcon2 == nullptr || scon2 == nullptr) return;
  int32_t number = preprocess::records(connector_spring_keyword) + merge_spring_tie_count();
  for (int32_t k : augfac_released_nodes()) {
    // Only a list that ties the node to other nodes makes a spring.
    bool usable = false;
    for (int32_t s = jcon1[2 * (k - 1)]; s < jcon1[2 * k] && !usable; ++s)
      usable = jcon2[s - 1] >= 1 && jcon2[s - 1] <= n && jcon2[s - 1] != k &&
               (scon2[3 * (s - 1)] != 0.0 || scon2[3 * (s - 1) + 1] != 0.0);
    if (usable) g_constraint_springs.push_back({k, ++number, 0, 0});
  }
}

int32_t merge_constraint_spring_count() { return static_cast<int32_t>(g_constraint_springs.size()); }

void init_spring_merge() {
  if (g_constraint_springs.empty()) return;
  const int64_t n = iglobal(w::node_count);
  const int32_t* icon1 = seg::need(ip_icon1, n + 1);
  const int32_t* jcon1 = seg::need(ip_jcon1, 2 * n + 2);
  for (const ConstraintSpring& c : g_constraint_springs) {
    const int32_t k = c.node, j = c.number;
    int32_t* psn = seg::need(ip_spring_ptr_sn, int64_t{j} + 1);
    int32_t* pmn = seg::need(ip_spring_ptr_mn, int64_t{j} + 1);
    if (j == 1) psn[0] = pmn[0] = 1;
    const int32_t* icon2 = db_segment(ip_icon2).ptr;
    const double* rcon2 = db_segment(ip_rcon2).ptr;
    const int32_t* jcon2 = db_segment(ip_jcon2).ptr;
    const double* scon2 = db_segment(ip_scon2).ptr;
    // Side 1: the node's motion list; its force goes to the node alone.
    int32_t at = psn[j - 1];
    for (int32_t e = icon1[k - 1]; e < icon1[k] && at - psn[j - 1] < 16; ++e, ++at) {
      seg::need(ip_spring_sn, at)[at - 1] = icon2[e - 1];
      double* w = seg::need(ip_spring_ssf, 2 * int64_t{at});
      w[2 * (at - 1)] = icon2[e - 1] == k ? 1.0 : 0.0;
      w[2 * (at - 1) + 1] = rcon2[e - 1];
    }
    psn[j] = at;
    // Side 2: the force list, the standard shape values placing and
    // loading the point, the first factors moving it.
    at = pmn[j - 1];
    for (int32_t e = jcon1[2 * (k - 1)]; e < jcon1[2 * k] && at - pmn[j - 1] < 16; ++e) {
      const int32_t q = jcon2[e - 1];
      if (q < 1 || q > n || q == k) continue;
      seg::need(ip_spring_mn, at)[at - 1] = q;
      double* w = seg::need(ip_spring_msf, 2 * int64_t{at});
      w[2 * (at - 1)] = scon2[3 * (e - 1) + 1];
      w[2 * (at - 1) + 1] = scon2[3 * (e - 1)];
      ++at;
    }
    pmn[j] = at;
    double* data = seg::need(ip_spring_data, 20 * int64_t{j});
    data[20 * (j - 1) + 5] = static_cast<float>(c.definition);
    data[20 * (j - 1) + 9] = c.record;
    ++iglobal(w::spring_generated_count);
  }
}

void init_merge_spring_requests(const std::vector<char>& spring_request) {
  if (g_ties.empty()) return;
  const int64_t n = static_cast<int64_t>(spring_request.size());
  int32_t* type = seg::optional(ip_merge_type, n);
  bool changed = false;
  for (Tie& t : g_ties) {
    if (t.spring || t.node < 1 || t.node > n || spring_request[static_cast<size_t>(t.node - 1)] == 0) continue;
    t.spring = true;
    if (type != nullptr) type[t.node - 1] = 0;
    changed = true;
  }
  if (!changed) return;
  int32_t spring = preprocess::records(connector_spring_keyword);
  for (Tie& t : g_ties)
    if (t.spring) t.spring_number = ++spring;
}

void init_merge_fill() {
  if (g_ties.empty()) return;
  const int64_t n = iglobal(w::node_count);
  const int32_t* jcon1 = seg::need(ip_jcon1, 2 * n + 2);
  const int64_t entries = int64_t{jcon1[2 * n]} - 1;
  int32_t* jcon2 = seg::need(ip_jcon2, entries);
  double* scon2 = seg::need(ip_scon2, 3 * entries);
  for (const Tie& t : g_ties) {
    if (t.spring) continue;
    const int64_t first = jcon1[2 * (int64_t{t.node} - 1)] - 1, room_for = jcon1[2 * t.node] - 1 - first;
    double squares = 0.0;
    for (int32_t j = 0; j < t.count; ++j) squares += t.bernstein[j] * t.bernstein[j];
    for (int32_t j = 0; j < t.count && j < room_for; ++j) {
      jcon2[first + j] = t.masters[j];
      scon2[3 * (first + j)] = t.bernstein[j];
      scon2[3 * (first + j) + 1] = t.standard[j];
      scon2[3 * (first + j) + 2] = squares > 0.0 ? t.bernstein[j] * t.bernstein[j] / squares : 0.0;
    }
  }
}

// Mutual ties: where a node's masters are tied back to it, the tie of the
// node on the larger face is dropped (its force list is no longer walked),
// so that each pair keeps one direction. The release takes effect at once,
// so of two nodes on faces of equal size only one lets go.
void init_merge_4() {
  if (g_ties.empty()) return;
  const Mesh m = mesh();
  const int64_t n = m.nodes;
  const int32_t* jcon1 = seg::need(ip_jcon1, 2 * n + 2);
  const int32_t* jcon2 = db_segment(ip_jcon2).ptr;
  int32_t* dropped = seg::need(ip_jcon_free, n);
  if (jcon2 == nullptr || m.nf_ptr == nullptr || m.nf_list == nullptr) return;
  static constexpr double kScale[7] = {0.0, 2.0, 1.0, 0.5, 0.1111, 0.1111, 0.0625};
  auto holds = [&](int32_t q) { return jcon1[2 * q] - jcon1[2 * (q - 1)] >= 2 && dropped[q - 1] != 1; };
  auto masters_of = [&](int32_t q, auto&& visit) {
    for (int32_t s = jcon1[2 * (q - 1)]; s < jcon1[2 * q]; ++s)
      if (jcon2[s - 1] >= 1 && jcon2[s - 1] <= n) visit(jcon2[s - 1]);
  };
  std::vector<char> marked(static_cast<size_t>(n), 0);
  for (int32_t f = 1; f <= m.faces; ++f) {
    if (!exterior(m, f)) continue;
    int32_t nodes[16];
    const int32_t kind = face_nodes(m, f, nodes);
    const int32_t ncn = is_triangle(kind) ? 3 : 4, nfn = kNfn[kind];
    int32_t corners = 0, others = 0;
    for (int32_t j = 0; j < nfn; ++j)
      if (holds(nodes[j])) ++(j < ncn ? corners : others);
    if (!(corners == ncn || (nfn > ncn && others == nfn - ncn))) continue;
    const double* na = m.fnorm + 3 * (int64_t{f} - 1);
    const double area = kScale[kind] * m.farea[f - 1];
    for (int32_t j = 0; j < nfn; ++j) {
      const int32_t p = nodes[j];
      if (!holds(p)) continue;
      bool larger = false;
      masters_of(p, [&](int32_t r) {
        for (int32_t k = m.nf_ptr[r - 1]; k < m.nf_ptr[r] && !larger; ++k) {
          const int32_t w = m.nf_list[k - 1];
          if (w < 1 || w > m.faces) continue;
          larger = mathk::dot(na, m.fnorm + 3 * (int64_t{w} - 1)) < -0.1 && area > kScale[face_kind(m, w)] * m.farea[w - 1];
        }
      });
      if (larger) continue;
      masters_of(p, [&](int32_t r) {
        bool back = false;
        masters_of(r, [&](int32_t q) { back = back || q == p; });
        if (!back) return;
        dropped[r - 1] = 1;
        marked[static_cast<size_t>(r - 1)] = 1;
      });
    }
  }
  // Split copies of a released node let go with it.
  const int32_t groups = iglobal(w::split_group_count);
  if (groups > 0) {
    const int32_t* n2g = seg::optional(ip_split_n2g, 2 * n);
    const int32_t* ptr = seg::optional(ip_split_ptr, int64_t{groups} + 1);
    const int32_t* list = db_segment(ip_split_list).ptr;
    if (n2g != nullptr && ptr != nullptr && list != nullptr)
      for (int64_t i = 0; i < n; ++i) {
        const int32_t g = marked[static_cast<size_t>(i)] == 1 ? n2g[2 * i + 1] : 0;
        if (g < 1 || g > groups) continue;
        for (int32_t e = ptr[g - 1]; e < ptr[g]; ++e)
          if (const int32_t q = list[12 * (int64_t{e} - 1)]; q >= 1 && q <= n && marked[static_cast<size_t>(q - 1)] == 0)
            marked[static_cast<size_t>(q - 1)] = 2;
      }
  }
  int32_t* level = seg::need(ip_jcon1, 2 * n + 2);
  int32_t* type = seg::optional(ip_merge_type, n);
  for (int64_t i = 0; i < n; ++i) {
    if (marked[static_cast<size_t>(i)] == 0) continue;
    dropped[i] = 1;
    level[2 * i + 1] = 0;
    if (type != nullptr) type[i] = 0;
  }
  for (Tie& t : g_ties)
    if (!t.spring && marked[static_cast<size_t>(t.node - 1)] != 0) t.dropped = true;
}

// ------------------------------------------------------------ tie failure

namespace {

constexpr int32_t kIfail = 10, kRfail = 20, kDataWords = 50;
constexpr int32_t kCohesive = 1, kForce = 2, kFunction = 3, kBolt = 4;
// Messages of the failure set-up.
constexpr int32_t kCohesiveStrength = 821, kCohesiveEnergy = 822, kInvalidFunction = 143, kSplitCheckNotBuilt = 930,
                  kSpringSplitCheckNotBuilt = 12650;
// Global words that a failure function reads as fnorm and ftang.
constexpr int32_t kFnormWord = 11413, kFtangWord = 11414;

// Failure definition (record of the failure commands) with the given id; 0 when none.
int32_t failure_record(int32_t id) {
  for (int32_t r = 1; r <= preprocess::records(kMergeFailure); ++r)
    if (preprocess::record_int(kMergeFailure, 1, r) == id) return r;
  return 0;
}

void release(int32_t j, int32_t* ifail, int32_t* n2f) {
  const int32_t node = ifail[kIfail * (j - 1)];
  if (iglobal(w::run_report) == 1)
    screen_and_report(korvane::fortran_write("(a22,i8,a9,e11.3)", "Releasing merged node ", node_i2u(node), " at time ",
                                             rglobal(w::time)));
  ifail[kIfail * (j - 1) + 2] = 1;
  iglobal(w::contact_renew) = 1;
  // A spring tie lets go through its spring; the node's constraint row (of
  // another definition's tie, if any) stays.
  if (ifail[kIfail * (j - 1) + 7] != 0) return;
  n2f[node - 1] = -j;
  const int64_t n = iglobal(w::node_count);
  const int32_t* jcon1 = seg::need(ip_jcon1, 2 * n + 2);
  int32_t* jcon2 = db_segment(ip_jcon2).ptr;
  double* scon2 = db_segment(ip_scon2).ptr;
  const int32_t first = jcon1[2 * (node - 1)], last = jcon1[2 * node];
  for (int32_t s = first; s < last; ++s) {
    const double w = s == first ? 1.0 : 0.0;
    if (s == first) jcon2[s - 1] = node;
    for (int k = 0; k < 3; ++k) scon2[3 * (s - 1) + k] = w;
  }
}

// Unit normal and area of a face from its corners (the third corner stands
// for a missing fourth).
double corner_normal(const Mesh& m, int32_t f, double* n) {
  const int32_t* w = m.face1 + 6 * (int64_t{f} - 1);
  double x[4][3];
  for (int c = 0; c < 4; ++c) node_xyz(m.coord, w[c] != 0 ? w[c] : w[2], x[c]);
  double a[3], b[3];
  for (int k = 0; k < 3; ++k) {
    a[k] = x[2][k] - x[0][k];
    b[k] = w[3] != 0 ? x[3][k] - x[1][k] : x[2][k] - x[1][k];
  }
  mathk::cross(a, b, n);
  const double l = std::sqrt(mathk::dot(n, n));
  if (l > 0.0)
    for (int k = 0; k < 3; ++k) n[k] /= l;
  return 0.5 * l;
}

// Share of a face's area that the node at position j (from 0) of its node list carries.
double area_share(int32_t kind, int32_t j) {
  switch (kind) {
  case 1: return 1.0 / 3.0;
  case 2: return 0.25;
  case 3: return j < 3 ? 0.2381 : 0.0952;
  case 4: return j < 4 ? 0.0345 : j < 8 ? 0.1182 : 0.3892;
  case 5: return j < 3 ? 0.1711 : j < 9 ? 0.0608 : 0.1217;
  case 6: return j < 4 ? 0.017009 : j < 12 ? 0.04662 : 0.13975;
  default: return 0.0;
  }
}

// Tie area of every tied node: the shares of the slave faces of its
// definition whose master face is not turned away from them.
std::vector<double> tie_areas(const Mesh& m) {
  std::vector<double> area(static_cast<size_t>(m.nodes), 0.0);
  std::vector<int32_t> tie_of(static_cast<size_t>(m.nodes), 0);
  for (size_t j = 0; j < g_ties.size(); ++j) tie_of[static_cast<size_t>(g_ties[j].node - 1)] = static_cast<int32_t>(j + 1);
  for (size_t i = 0; i < g_definitions.size(); ++i) {
    const int32_t def = static_cast<int32_t>(i + 1);
    for (int32_t f : g_definitions[i].slave_faces) {
      int32_t nodes[16];
      const int32_t kind = face_nodes(m, f, nodes);
      double ns[3];
      const double a = corner_normal(m, f, ns);
      for (int32_t q = 0; q < kNfn[kind]; ++q) {
        const int32_t t = tie_of[static_cast<size_t>(nodes[q] - 1)];
        if (t == 0) continue;
        const Tie& tie = g_ties[static_cast<size_t>(t - 1)];
        if (tie.definition != def) continue;
        double nm[3];
        corner_normal(m, tie.face, nm);
        if (std::abs(mathk::dot(ns, nm)) <= 0.6) continue;
        area[static_cast<size_t>(nodes[q] - 1)] += area_share(kind, q) * a;
      }
    }
  }
  return area;
}

// Corners of master face f next to the tie point (xi, eta; L1, L2 for
// triangles) that belong to split groups: both corners of an edge the point
// lies on, the corner alone at a corner; 0 for none and for corners outside
// any split group. Does nothing without node splitting.
void split_check_corners(const Mesh& m, int32_t f, const double* c, int32_t& a, int32_t& b) {
  a = b = 0;
  const int32_t groups = iglobal(w::split_group_count);
  const int32_t* n2g = groups > 0 ? seg::optional(ip_split_n2g, 2 * m.nodes) : nullptr;
  if (n2g == nullptr || f < 1 || f > m.faces) return;
  const int32_t* w = m.face1 + 6 * (int64_t{f} - 1);
  int32_t x = 0, y = 0;
  if (is_triangle(face_kind(m, f))) {
    // Corner k sits where its area coordinate is 1; the edge across it where it is 0.
    const double l[3] = {c[0], c[1], 1.0 - c[0] - c[1]};
    const bool off[3] = {l[0] < 0.01, l[1] < 0.01, l[2] < 0.01};
    const int count = off[0] + off[1] + off[2];
    if (count == 1) {
      const int k = off[0] ? 0 : off[1] ? 1 : 2;
      x = w[(k + 1) % 3];
      y = w[(k + 2) % 3];
    } else if (count >= 2) {
      x = w[!off[0] ? 0 : !off[1] ? 1 : 2];
    }
  } else {
    // Corners 1 to 4 at (-1, -1), (1, -1), (1, 1), (-1, 1).
    const int sx = c[0] > 0.99 ? 1 : c[0] < -0.99 ? -1 : 0, sy = c[1] > 0.99 ? 1 : c[1] < -0.99 ? -1 : 0;
    auto corner = [&](int u, int v) { return w[u < 0 ? (v < 0 ? 0 : 3) : (v < 0 ? 1 : 2)]; };
    if (sx != 0 && sy != 0) {
      x = corner(sx, sy);
    } else if (sx != 0) {
      x = corner(sx, -1);
      y = corner(sx, 1);
    } else if (sy != 0) {
      x = corner(-1, sy);
      y = corner(1, sy);
    }
  }
  auto split = [&](int32_t q) { return q >= 1 && q <= m.nodes && n2g[2 * (int64_t{q} - 1)] > 0 ? q : 0; };
  a = split(x);
  b = split(y);
  if (a == 0) std::swap(a, b);
}

}  // namespace

void init_merge_heat() {
  // Ties dropped for a tie back to their node, and nodes released from tie
  // cycles (held by springs), carry no heat.
  const int32_t* type = seg::optional(ip_merge_type, iglobal(w::node_count));
  auto carries = [&](const Tie& t) { return !t.spring && !t.dropped && !(type != nullptr && type[t.node - 1] == 2); };
  int64_t count = 0;
  for (const Tie& t : g_ties) count += carries(t) ? 1 : 0;
  if (count == 0) return;
  const std::vector<double> area = tie_areas(mesh());
  double* r = room(ip_merge_heat, 5 * count);
  for (const Tie& t : g_ties) {
    if (!carries(t)) continue;
    r[0] = t.node;
    r[1] = t.face;
    r[2] = t.coords[0];
    r[3] = t.coords[1];
    r[4] = area[static_cast<size_t>(t.node - 1)];
    r += 5;
  }
}

void init_merge_fail() {
  const int32_t failures = preprocess::records(kMergeFailure);
  if (g_ties.empty() || failures == 0 || iglobal(w::error_state) != 0) return;
  // Parameters of every failure command, checked before any tie uses them.
  for (int32_t r = 1; r <= failures; ++r) {
    const int32_t type = preprocess::record_int(kMergeFailure, 2, r);
    const int32_t id = preprocess::record_int(kMergeFailure, 1, r);
    // With node splitting a sixth value of 1 asks for the split check of the
    // ties next to split corners; only the cohesive criterion makes it.
    if (type != kCohesive && iglobal(w::split_group_count) > 0 &&
        std::lround(preprocess::record_real(kMergeFailure, 6, r)) == 1)
      error1(kMergeFailure, r, 1, 7, kSplitCheckNotBuilt, 1, id, 0, 0);
    if (type == kCohesive) {
      // Both strengths divide the tractions; a single fracture energy of 0
      // would make its critical opening 0 and divide by it.
      for (int k = 1; k <= 2; ++k)
        if (!(preprocess::record_real(kMergeFailure, k, r) > 0.0))
          error1(kMergeFailure, r, 1, 1 + k, kCohesiveStrength, 1, id, 0, 0);
      const double gi = preprocess::record_real(kMergeFailure, 3, r), gii = preprocess::record_real(kMergeFailure, 4, r);
      if (gi < 0.0 || gii < 0.0 || ((gi == 0.0) != (gii == 0.0)))
        error1(kMergeFailure, r, 1, gi > 0.0 ? 5 : 4, kCohesiveEnergy, 1, id, 0, 0);
    } else if (type == kFunction) {
      const int32_t user = static_cast<int32_t>(std::lround(preprocess::record_real(kMergeFailure, 1, r)));
      if (curve_u2i(user, 0) == 0) error1(kMergeFailure, r, 1, 2, kInvalidFunction, 1, user, 0, 0);
    }
  }
  const int32_t m = static_cast<int32_t>(g_ties.size());
  const int64_t n = iglobal(w::node_count);
  const std::vector<double> area = tie_areas(mesh());
  std::vector<bool> spring_split_reported(static_cast<size_t>(failures), false);
  room(ip_merge_ifail, int64_t{kIfail} * m);
  room(ip_merge_rfail, int64_t{kRfail} * m);
  int32_t* ifail = db_segment(ip_merge_ifail).ptr;
  double* rfail = db_segment(ip_merge_rfail).ptr;
  int32_t* n2f = seg::need(ip_merge_n2f, n);
  const int32_t* type = seg::optional(ip_merge_type, n);
  for (int32_t j = 1; j <= m; ++j) {
    const Tie& t = g_ties[static_cast<size_t>(j - 1)];
    int32_t* iw = ifail + kIfail * (j - 1);
    double* rw = rfail + kRfail * (j - 1);
    for (int k = 0; k < kIfail; ++k) iw[k] = 0;
    for (int k = 0; k < kRfail; ++k) rw[k] = 0.0;
    iw[0] = t.node;
    iw[1] = t.face;
    iw[3] = t.definition;
    rw[0] = t.coords[0];
    rw[1] = t.coords[1];
    rw[8] = area[static_cast<size_t>(t.node - 1)];
    rw[13] = t.d;
    const int32_t id = t.definition <= static_cast<int32_t>(g_definitions.size())
                           ? g_definitions[static_cast<size_t>(t.definition - 1)].failure
                           : 0;
    const int32_t r = id != 0 ? failure_record(id) : 0;
    iw[7] = t.spring_number;
    // A spring tie fails through its spring, which finds this record through
    // word 10 of the spring (set when the springs are made).
    // A node released at set-up (its tie dropped for a tie back to it, or
    // from a dependency cycle) holds no constraint; a node released from a
    // cycle is held by its constraint spring, which takes over its failure.
    bool released = !t.spring && (t.dropped || (type != nullptr && type[t.node - 1] == 2));
    if (released && !t.dropped && r != 0)
      for (ConstraintSpring& c : g_constraint_springs)
        if (c.node == t.node && c.record == 0) {
          c.record = j;
          c.definition = t.definition;
          iw[7] = c.number;
          released = false;
          break;
        }
    if (r == 0 || released) {
      if (released) iw[2] = 1;
      if (n2f[t.node - 1] == 0) n2f[t.node - 1] = released ? -j : j;
      continue;
    }
    const int32_t kind = preprocess::record_int(kMergeFailure, 2, r);
    iw[4] = kind;
    double v[6];
    for (int k = 0; k < 6; ++k) v[k] = preprocess::record_real(kMergeFailure, k + 1, r);
    if (kind == kCohesive) {
      // Strengths of ties larger than the reference length are lowered.
      const double root = std::sqrt(rw[8]);
      if (v[4] > 0.0 && root > v[4]) {
        v[0] *= std::sqrt(v[4] / root);
        v[1] *= std::sqrt(v[4] / root);
      }
    } else if (kind == kForce || kind == kBolt) {
      if (v[0] == 0.0) v[0] = 1e20;
      if (v[1] == 0.0) v[1] = 1e20;
      if (v[2] == 0.0) v[2] = 2.0;
      if (v[3] == 0.0) v[3] = 2.0;
    } else if (kind == kFunction) {
      v[1] = curve_u2i(static_cast<int32_t>(std::lround(v[0])), 0);
    }
    for (int k = 0; k < 6; ++k) rw[2 + k] = v[k];
    if (std::lround(v[5]) == 1) {
      // A spring tie fails through its spring, which makes no split check:
      // under node splitting the value would be read and not acted on.
      if (kind == kCohesive && t.spring && iglobal(w::split_group_count) > 0 &&
          !spring_split_reported[static_cast<size_t>(r - 1)]) {
        error1(kMergeFailure, r, 1, 7, kSpringSplitCheckNotBuilt, 1, id, 0, 0);
        spring_split_reported[static_cast<size_t>(r - 1)] = true;
      }
      split_check_corners(mesh(), t.face, t.coords, iw[5], iw[6]);
    }
    n2f[t.node - 1] = j;
  }
  iglobal(w::tie_count) = m;
  iglobal(w::fracture_energy_tracked) = 1;
}

namespace {

// Effective velocity and mass of a node: those of its constraint list, or
// its own when it has none.
void effective(int32_t node, const int32_t* icon1, const int32_t* icon2, const double* rcon2, const double* velo,
               const double* mass, double* v, double& mm) {
  v[0] = v[1] = v[2] = 0.0;
  mm = 0.0;
  if (icon1 != nullptr && icon1[node] > icon1[node - 1]) {
    for (int32_t k = icon1[node - 1]; k < icon1[node]; ++k) {
      const int32_t q = icon2[k - 1];
      for (int d = 0; d < 3; ++d) v[d] += rcon2[k - 1] * velo[3 * (int64_t{q} - 1) + d];
      mm += rcon2[k - 1] * mass[q - 1];
    }
    return;
  }
  for (int d = 0; d < 3; ++d) v[d] = velo[3 * (int64_t{node} - 1) + d];
  mm = mass[node - 1];
}

// Separation of the released cohesive ties: a force that pulls the node and
// its face point together and falls to 0 as they part; the energy it takes
// is the tie's word 15. Forces go to ip_node_mforce.
void separate_released_ties() {
  const int32_t m = iglobal(w::tie_count);
  if (m <= 0) return;
  const int64_t n = iglobal(w::node_count), faces = iglobal(w::face_count);
  const int64_t defs = std::max<int64_t>(iglobal(w::merge_interface_records), 0) + 1;
  int32_t* ifail = seg::optional(ip_merge_ifail, int64_t{kIfail} * m);
  double* rfail = seg::optional(ip_merge_rfail, int64_t{kRfail} * m);
  double* data = seg::optional(ip_merge_data, kDataWords * defs);
  double* mforce = seg::optional(ip_node_mforce, 3 * n);
  if (ifail == nullptr || rfail == nullptr || data == nullptr || mforce == nullptr) return;
  const double* x = seg::need(ip_node_coord, 3 * n);
  const double* velo = seg::need(ip_node_velo, 3 * n);
  const double* mass = seg::need(ip_node_mass, n);
  const int32_t* free_flag = seg::optional(ip_node_free, n);
  const int32_t* ext = seg::optional(ip_face_ext, faces);
  const int32_t* face1 = seg::need(ip_face_1, 6 * faces);
  const int32_t* icon1 = seg::optional(ip_icon1, n + 1);
  const int32_t* icon2 = icon1 != nullptr ? db_segment(ip_icon2).ptr : nullptr;
  const double* rcon2 = icon1 != nullptr ? db_segment(ip_rcon2).ptr : nullptr;
  for (int32_t j = 1; j <= m; ++j) {
    int32_t* iw = ifail + kIfail * (j - 1);
    double* rw = rfail + kRfail * (j - 1);
    const int32_t node = iw[0], face = iw[1];
    if (iw[7] != 0 || face == 0 || iw[2] != 1) continue;
    if (free_flag != nullptr && free_flag[node - 1] == 1) continue;
    if (ext == nullptr || ext[face - 1] == 0) continue;
    if (iw[4] == kForce) {
      iw[2] = 2;
      continue;
    }
    if (iw[4] != kCohesive) continue;
    double* R = data + kDataWords * (iw[3] - 1);
    const double A = rw[8], sig = rw[2], tau = rw[3], gi = rw[4], gii = rw[5], p = rw[7];
    if (gi == 0.0 && gii == 0.0) {
      iw[2] = 2;
      continue;
    }
    // Face point, tangents and normal at the tie point.
    int32_t nodes[16] = {};
    get_face_nodes(face, nodes);
    const int32_t kind = face1[6 * (int64_t{face} - 1) + 4];
    const int32_t nfn = kNfn[kind >= 1 && kind <= 6 ? kind : 2];
    double N[16] = {}, dN[32] = {};
    double c[3] = {rw[0], rw[1], 0.0};
    if (is_triangle(kind)) {
      double dt[20] = {};
      shapefun_tri(N, dt, c, kind);
      for (int i = 0; i < 10; ++i) dN[i] = dt[i], dN[16 + i] = dt[10 + i];
    } else {
      c[0] = std::clamp(c[0], -1.0, 1.0);
      c[1] = std::clamp(c[1], -1.0, 1.0);
      shapefun_quad(N, dN, c, kind >= 1 && kind <= 6 ? kind : 2);
    }
    double t1[3] = {0, 0, 0}, t2[3] = {0, 0, 0}, point[3] = {0, 0, 0}, vm[3] = {0, 0, 0}, mm = 0.0;
    for (int32_t i = 0; i < nfn; ++i) {
      const int32_t q = nodes[i];
      if (q < 1) continue;
      double vq[3], mq = 0.0;
      effective(q, icon1, icon2, rcon2, velo, mass, vq, mq);
      for (int d = 0; d < 3; ++d) {
        const double xq = x[3 * (int64_t{q} - 1) + d];
        t1[d] += dN[i] * xq;
        t2[d] += dN[16 + i] * xq;
        point[d] += N[i] * xq;
        vm[d] += N[i] * vq[d];
      }
      mm += N[i] * mq;
    }
    double nrm[3];
    mathk::cross(t1, t2, nrm);
    unit(nrm);
    double delta[3];
    for (int d = 0; d < 3; ++d) delta[d] = x[3 * (int64_t{node} - 1) + d] - point[d];
    const double length = std::sqrt(mathk::dot(delta, delta));
    double vs[3], ms = 0.0;
    effective(node, icon1, icon2, rcon2, velo, mass, vs, ms);
    const double damping = 0.01 * std::min(ms, mm);
    double h[3];
    for (int d = 0; d < 3; ++d) h[d] = damping * (vs[d] - vm[d]);
    const double dn = 2.0 * gi / sig, dtc = 2.0 * gii / tau;
    double X[3] = {0, 0, 0};
    bool separated = false;
    if (p != 0.0) {
      const double beta = rw[18];
      const double df = beta * dn + (1.0 - beta) * dtc, T = beta * sig + (1.0 - beta) * tau;
      const double Y = std::max(rw[12], length);
      rw[12] = Y;
      double P = 0.0;
      if (Y > df || (p >= 1.0 && Y >= df)) {
        separated = true;
      } else if (Y < p * df) {
        // Rising: the tie holds the elastic energy of its opening (the energy
        // the softening takes on from at Y = p df).
        P = T / (p * df) * length * A;
        rw[14] = 0.5 * A * T * length * length / (p * df);
      } else {
        const double kY = T * (df - Y) / (Y * (1.0 - p) * df);
        rw[14] = 0.5 * A * (T * Y - kY * Y * p * df) + 0.5 * A * kY * length * length;
        P = kY * length * A;
      }
      if (!separated)
        for (int d = 0; d < 3; ++d) X[d] = (length > 0.0 ? P * delta[d] / length : 0.0) + h[d];
    } else {
      const double dN0 = mathk::dot(delta, nrm);
      double w[3];
      for (int d = 0; d < 3; ++d) w[d] = delta[d] - dN0 * nrm[d];
      const double wt = std::sqrt(std::max(length * length - dN0 * dN0, 0.0));
      double u[3] = {w[0], w[1], w[2]};
      unit(u);
      const double Z = std::max(dN0 - rw[13], 0.0);
      const double cur = std::sqrt((wt / dtc) * (wt / dtc) + (Z / dn) * (Z / dn));
      const double D = std::max(rw[12], cur);
      if (D > 0.0) {
        const double a = sig * (Z / dn) / D, b = tau * (wt / dtc) / D;
        if (D > 1.0) {
          rw[12] = 1.0;
          rw[14] = 0.5 * A * (Z / D * a + wt / D * b);
          separated = true;
        } else {
          rw[12] = D;
          rw[14] = A * (1.0 - 0.5 * D) * (wt * b + Z * a);
          if (D == 1.0) {
            separated = true;
          } else if (cur == 0.0) {
            // Closed: no force.
          } else if (D > 1e-4) {
            for (int d = 0; d < 3; ++d) X[d] = (1.0 - D) * A * (a * nrm[d] + b * u[d]) + h[d];
          } else {
            // Just released: the tie's force at release, fading.
            for (int d = 0; d < 3; ++d) {
              rw[15 + d] *= 0.99;
              X[d] = -rw[15 + d];
            }
          }
        }
      } else {
        rw[12] = D;
        rw[14] = 0.0;
      }
    }
    if (separated) {
      R[8] += A;
      iw[2] = 2;
      continue;
    }
    for (int d = 0; d < 3; ++d) {
      R[d] -= X[d];
      mforce[3 * (int64_t{node} - 1) + d] -= X[d];
    }
    for (int32_t i = 0; i < nfn; ++i)
      if (nodes[i] >= 1)
        for (int d = 0; d < 3; ++d) mforce[3 * (int64_t{nodes[i]} - 1) + d] += N[i] * X[d];
  }
}

// Mode 2, once per pass before the joints: the separation of released ties,
// then at a text output the delamination energy and the rows of "merge.out"
// (the sums of the previous step's ties); the sums are then cleared.
void merge_output_and_clear() {
  const int64_t defs = iglobal(w::merge_interface_records);
  if (defs <= 0) return;
  double* data = seg::optional(ip_merge_data, kDataWords * defs);
  if (data == nullptr) return;
  separate_released_ties();
  for (int64_t k = 0; k < defs; ++k) data[kDataWords * k + 10] = data[kDataWords * k + 7];
  if (rglobal(w::since_series) >= rglobal(w::series_interval)) {
    // Delamination energy of each definition: the energies of its ties.
    const int32_t m = iglobal(w::tie_count);
    const int32_t* ifail = m > 0 ? seg::optional(ip_merge_ifail, int64_t{kIfail} * m) : nullptr;
    const double* rfail = m > 0 ? seg::optional(ip_merge_rfail, int64_t{kRfail} * m) : nullptr;
    if (ifail != nullptr && rfail != nullptr) {
      double before = 0.0, after = 0.0;
      for (int64_t k = 0; k < defs; ++k) {
        before += data[kDataWords * k + 9];
        data[kDataWords * k + 9] = 0.0;
      }
      for (int32_t j = 1; j <= m; ++j) {
        const int32_t def = ifail[kIfail * (j - 1) + 3];
        if (def >= 1 && def <= defs) data[kDataWords * (def - 1) + 9] += rfail[kRfail * (j - 1) + 14];
      }
      for (int64_t k = 0; k < defs; ++k) after += data[kDataWords * k + 9];
      rglobal(w::fracture_energy) += after - before;
    }
    constexpr int kUnit = 114;
    const double t = rglobal(w::time);
    double total[12] = {};
    for (int64_t k = 0; k < defs; ++k) {
      const double* R = data + kDataWords * k;
      const double force = std::sqrt(R[0] * R[0] + R[1] * R[1] + R[2] * R[2]);
      korvane::ascii_write(kUnit, "(e13.6,i10,10e13.5)", t, static_cast<int32_t>(k + 1), R[0], R[1], R[2], force, R[8],
                           R[9], R[11], R[12], R[13], R[14]);
      for (int q = 0; q < 3; ++q) total[q] += R[q];
      total[4] += R[8];
      total[5] += R[9];
      total[6] = std::max(total[6], R[11]);
      total[7] = std::max(total[7], R[12]);
      total[8] += R[13];
      total[9] += R[14];
    }
    if (defs >= 2) {
      const double force = std::sqrt(total[0] * total[0] + total[1] * total[1] + total[2] * total[2]);
      korvane::ascii_write(kUnit, "(e13.6,i10,10e13.5)", t, int32_t{0}, total[0], total[1], total[2], force,
                           total[4], total[5], total[6], total[7], total[8], total[9]);
    }
  }
  for (int64_t k = 0; k < defs; ++k)
    for (int q = 0; q < 7; ++q) data[kDataWords * k + q] = 0.0;
}

}  // namespace

void merge_fail(int32_t mode) {
  if (mode != 1) {
    merge_output_and_clear();
    return;
  }
  const int32_t m = iglobal(w::tie_count);
  if (m <= 0) return;
  const int64_t n = iglobal(w::node_count), defs = std::max<int64_t>(iglobal(w::merge_interface_records), 0) + 1;
  int32_t* ifail = seg::optional(ip_merge_ifail, int64_t{kIfail} * m);
  double* rfail = seg::optional(ip_merge_rfail, int64_t{kRfail} * m);
  double* data = seg::optional(ip_merge_data, kDataWords * defs);
  if (ifail == nullptr || rfail == nullptr || data == nullptr) return;
  int32_t* n2f = seg::need(ip_merge_n2f, n);
  const double* acc = seg::need(ip_node_acc, 3 * n);
  const double* mass = seg::need(ip_node_mass, n);
  const int32_t* free_flag = seg::optional(ip_node_free, n);
  const int32_t* ext = seg::optional(ip_face_ext, iglobal(w::face_count));
  const int32_t* jcon1 = seg::need(ip_jcon1, 2 * n + 2);
  const int32_t* jcon2 = db_segment(ip_jcon2).ptr;
  const double* scon2 = db_segment(ip_scon2).ptr;
  for (int64_t k = 0; k < defs; ++k) {
    double* R = data + kDataWords * k;
    R[11] = R[12] = 0.0;
    for (int q = 20; q < 26; ++q) R[q] = 0.0;
  }
  // A split group has opened once it holds more than one copy group.
  const int32_t groups = iglobal(w::split_group_count);
  const int32_t* n2g = groups > 0 ? seg::optional(ip_split_n2g, 2 * n) : nullptr;
  const int32_t* sidata = groups > 0 ? seg::optional(ip_split_idata, 10 * int64_t{groups}) : nullptr;
  auto opened = [&](int32_t q) {
    const int32_t g = n2g != nullptr && sidata != nullptr && q >= 1 && q <= n ? n2g[2 * (int64_t{q} - 1) + 1] : 0;
    return g >= 1 && g <= groups && sidata[10 * (int64_t{g} - 1)] > 1;
  };
  // Cohesive spring ties fail through their springs alone; the others
  // take part in the sums and criteria.
  auto active = [&](int32_t j) {
    const int32_t* iw = ifail + kIfail * (j - 1);
    const int32_t face = iw[1];
    return iw[2] == 0 && !(iw[7] != 0 && iw[4] == kCohesive) && iw[4] >= kCohesive && iw[4] <= kBolt &&
           !(free_flag != nullptr && free_flag[iw[0] - 1] == 1) && face != 0 && ext != nullptr && ext[face - 1] != 0;
  };
  // Tie force: the force the masters exert on the slave node, its mass
  // times its acceleration (that of its tie point) less its own force.
  auto tie_force = [&](int32_t j, double* f, double* nrm) {
    const int32_t* iw = ifail + kIfail * (j - 1);
    const double* rw = rfail + kRfail * (j - 1);
    const int32_t node = iw[0];
    double a[3] = {0, 0, 0};
    for (int32_t s = jcon1[2 * (node - 1)]; s < jcon1[2 * node]; ++s)
      for (int d = 0; d < 3; ++d) a[d] += scon2[3 * (s - 1)] * acc[3 * (int64_t{jcon2[s - 1]} - 1) + d];
    double xi[3] = {rw[0], rw[1], 0.0};
    face_normal_at_parametric_location(iw[1], xi, nrm);
    // A spring tie's force is its spring's (words 10 to 12 hold it negated).
    for (int d = 0; d < 3; ++d) f[d] = iw[7] != 0 ? -rw[9 + d] : mass[node - 1] * a[d] - rw[9 + d];
    const double fn = mathk::dot(f, nrm);
    double* R = data + kDataWords * (iw[3] - 1);
    for (int d = 0; d < 3; ++d) {
      R[d] += f[d];
      R[4 + d] += f[d] - fn * nrm[d];
    }
    R[3] -= fn;
    if (iw[4] != kBolt) return;
    // The bolt's axis: the cross products of the tie normals with the first
    // one, each turned to the side of the sum so far (normals around a
    // thread all cross the first one along the axis).
    double* ref = R + 20;
    double* axis = R + 23;
    if (ref[0] == 0.0 && ref[1] == 0.0 && ref[2] == 0.0) {
      for (int d = 0; d < 3; ++d) ref[d] = nrm[d];
      return;
    }
    double c[3];
    mathk::cross(nrm, ref, c);
    const double sign = mathk::dot(c, axis) > 0.0 ? 1.0 : -1.0;
    for (int d = 0; d < 3; ++d) axis[d] += sign * c[d];
  };
  for (int32_t j = 1; j <= m; ++j) {
    if (!active(j) || ifail[kIfail * (j - 1) + 4] == kCohesive) continue;
    double f[3], nrm[3];
    tie_force(j, f, nrm);
  }
  // Criteria. The summed ones: all ties of a definition see the same sums.
  const double dt = rglobal(w::dt);
  for (int32_t j = 1; j <= m; ++j) {
    if (!active(j)) continue;
    const int32_t* iw = ifail + kIfail * (j - 1);
    double* rw = rfail + kRfail * (j - 1);
    double* R = data + kDataWords * (iw[3] - 1);
    if (iw[4] == kCohesive) {
      // Traction on the tie's area; only tension loads it normally.
      double f[3], nrm[3];
      tie_force(j, f, nrm);
      const double A = rw[8];
      if (!(A > 0.0)) continue;
      double g[3];
      for (int d = 0; d < 3; ++d) g[d] = -f[d] / A;
      const double gn = mathk::dot(g, nrm);
      const double s = std::max(gn, 0.0), t = std::sqrt(std::max(mathk::dot(g, g) - gn * gn, 0.0));
      R[11] = std::max(R[11], s);
      R[12] = std::max(R[12], t);
      double D = std::sqrt((s / rw[2]) * (s / rw[2]) + (t / rw[3]) * (t / rw[3]));
      if (s + t > 0.0) rw[18] = s / std::sqrt(s * s + t * t);
      // Split check: a tie next to split corners whose groups have opened
      // lets go, so that the crack passes through the interface. Its area
      // counts as delaminated here only when no separation law follows
      // (which counts it once the tie has parted).
      if (iw[5] != 0 && opened(iw[5]) && (iw[6] == 0 || opened(iw[6]))) {
        D += 1.0;
        if (rw[4] == 0.0 && rw[5] == 0.0) R[8] += A;
      }
      if (D >= 1.0) {
        for (int d = 0; d < 3; ++d) rw[15 + d] = f[d] / D;
        release(j, ifail, n2f);
      }
      continue;
    }
    if (iw[4] == kFunction) {
      rglobal(kFnormWord) = R[3];
      rglobal(kFtangWord) = std::sqrt(R[4] * R[4] + R[5] * R[5] + R[6] * R[6]);
      double value = 0.0;
      load_curve(static_cast<int32_t>(std::lround(rw[3])), rglobal(w::time), value);
      if (value >= 1.0) R[7] = 1.0;
      if (R[7] >= 1.0) release(j, ifail, n2f);
      continue;
    }
    if (R[7] >= 1.0) {
      release(j, ifail, n2f);
      continue;
    }
    if (iw[4] == kBolt) {
      // Axial and shear parts of the summed force about the bolt's axis
      // (a zero axis leaves the whole force as shear).
      double b[3] = {R[23], R[24], R[25]};
      unit(b);
      const double axial = R[0] * b[0] + R[1] * b[1] + R[2] * b[2];
      double s[3];
      for (int d = 0; d < 3; ++d) s[d] = R[d] - axial * b[d];
      const double shear = std::sqrt(mathk::dot(s, s));
      double F = std::sqrt(std::pow(std::abs(axial) / rw[2], rw[4]) + std::pow(shear / rw[3], rw[5]));
      if (!std::isfinite(F)) F = 0.0;
      R[7] = F >= 1.0 ? 1.0 : 0.0;
      if (R[7] >= 1.0) release(j, ifail, n2f);
      continue;
    }
    // Tension only: a compressed interface does not load the tie.
    const double normal = std::max(R[3], 0.0);
    const double shear = std::sqrt(R[4] * R[4] + R[5] * R[5] + R[6] * R[6]);
    double F = std::sqrt(std::pow(normal / rw[2], rw[4]) + std::pow(shear / rw[3], rw[5]));
    if (!std::isfinite(F)) F = 0.0;
    if (F < 1.0) {
      R[7] = 0.0;
      continue;
    }
    R[7] = rw[6] == 0.0 ? 1.0 : std::min(1.0, R[10] + dt / rw[6]);
    if (R[7] >= 1.0) release(j, ifail, n2f);
  }
}

void init_merge_info() {
  const int32_t n = static_cast<int32_t>(g_definitions.size());
  if (n == 0 && preprocess::records(kNodeToFace) == 0) return;
  auto label = [](const char* text) {
    std::string l = text;
    l.resize(30, ' ');
    return l;
  };
  auto text = [&](const char* name, const std::string& value) {
    korvane::write_cinfo(label(name), value, 30, static_cast<int32_t>(value.size()));
  };
  korvane::write_iinfo("[ MERGE DEFINITIONS ]", 0, 21, 0);
  korvane::write_blank();
  auto entity = [](int32_t code) {
    char name[21] = {};
    get_entity_type(code, name);
    std::string s(name, 20);
    const size_t end = s.find_last_not_of(" \0");
    return end == std::string::npos ? std::string() : s.substr(0, end + 1);
  };
  for (int32_t i = 1; i <= n; ++i) {
    const Definition& d = g_definitions[static_cast<size_t>(i - 1)];
    // The refined-region merge has no command to echo.
    if (d.refined) continue;
    korvane::write_iinfo(label("  COMMAND ID"), i, 30, 1);
    std::string title = d.title;
    const size_t end = title.find_last_not_of(' ');
    text("  TITLE", end == std::string::npos ? std::string("-no title-") : title.substr(0, end + 1));
    text("  Slave type", entity(d.slave_type));
    korvane::write_iinfo(label("  Slave ID"), d.slave_id, 30, 1);
    text("  Master type", entity(d.master_type));
    korvane::write_iinfo(label("  Master ID"), d.master_id, 30, 1);
    korvane::write_rinfo(label("  Tolerance"), d.tolerance, 30);
    text("  Self merge turned off", d.self_off != 0 ? "yes" : "no");
    int32_t tied = 0;
    for (const Tie& t : g_ties) tied += t.definition == i ? 1 : 0;
    korvane::write_iinfo(label("  Number of merged nodes"), tied, 30, 1);
    const int32_t r = d.failure != 0 ? failure_record(d.failure) : 0;
    const int32_t failure_type = r != 0 ? preprocess::record_int(kMergeFailure, 2, r) : 0;
    if (failure_type == 2 || failure_type == 4) {
      korvane::write_iinfo(label("  Failure ID"), d.failure, 30, 1);
      text("  Failure type", failure_type == 2 ? "force" : "blind hole bolt");
      korvane::write_rinfo(label("  Tensile failure force"), preprocess::record_real(kMergeFailure, 1, r), 30);
      korvane::write_rinfo(label("  Shear failure force"), preprocess::record_real(kMergeFailure, 2, r), 30);
    } else if (failure_type == 1) {
      korvane::write_iinfo(label("  Failure ID"), d.failure, 30, 1);
      text("  Failure type", "cohesive");
      const char* names[5] = {"  sig_fail", "  tau_fail", "  GI", "  GII", "  Reference length"};
      for (int q = 0; q < 5; ++q)
        korvane::write_rinfo(label(names[q]), preprocess::record_real(kMergeFailure, q + 1, r), 30);
    }
    if (d.geometry != 0) korvane::write_iinfo(label(" Geometry ID"), d.geometry, 30, 1);
    korvane::write_blank();
  }
  if (preprocess::records(kNodeToFace) > 0) {
    korvane::write_iinfo(label("  COMMAND ID"), n + 1, 30, 1);
    text("  TITLE", "automatic merge");
    int32_t tied = 0;
    for (const Tie& t : g_ties) tied += t.definition == n + 1 ? 1 : 0;
    korvane::write_iinfo(label("  Number of merged nodes"), tied, 30, 1);
    korvane::write_blank();
  }
}

void write_merge_nodes() {
  if (g_ties.empty()) return;
  const int32_t n = static_cast<int32_t>(g_definitions.size());
  const Mesh m = mesh();
  std::vector<int32_t> nodes, faces;
  for (int32_t i = 1; i <= n + 1; ++i) {
    nodes.clear();
    faces.clear();
    // Ties in node order (a node's constraint before its spring).
    std::vector<const Tie*> ties;
    for (const Tie& t : g_ties)
      if (t.definition == i && !t.dropped) ties.push_back(&t);
    std::stable_sort(ties.begin(), ties.end(), [](const Tie* a, const Tie* b) { return a->node < b->node; });
    for (const Tie* t : ties) {
      int32_t corners[4] = {};
      for (int c = 0; c < 4; ++c) corners[c] = m.face1[6 * (int64_t{t->face} - 1) + c];
      int32_t face = corner_nodes_2_face_id(corners, 2);
      if (face <= 0) face = corner_nodes_2_face_id(corners, 0);
      nodes.push_back(node_i2u(t->node));
      faces.push_back(face > 0 ? face : t->face);
    }
    if (nodes.empty()) continue;
    korvane::write_ibnfo(4001, i, nodes, static_cast<int32_t>(nodes.size()));
    korvane::write_ibnfo(4002, i, faces, static_cast<int32_t>(faces.size()));
  }
}

double merge_interface_energy() {
  if (iglobal(w::merge_interface_records) <= 0 && g_ties.empty() && iglobal(w::particle_face_ties) <= 0) return 0.0;
  // The definitions and the record after them (node-to-face ties, ties of
  // particles made from eroded elements).
  const int64_t n = iglobal(w::merge_interface_records) + 1;
  const double* data = seg::optional(ip_merge_data, kDataWords * n);
  if (data == nullptr) return 0.0;
  double e = 0.0;
  for (int64_t k = 0; k < n; ++k) e += data[kDataWords * k + 13] + data[kDataWords * k + 14];
  return e;
}

void set_element_merge_sf(int32_t element, int32_t family, double factor) {
  static constexpr int32_t kWords[10] = {0, 2, 4, 2, 4, 2, 4, 3, 3, 3};
  static constexpr db_slot<'r'> kSizeSf[10] = DB_FAMILY_SLOTS('r', size_sf);
  if (family < 1 || family > 9 || element < 1) return;
  double* sf = seg::optional(kSizeSf[family], int64_t{kWords[family]} * element);
  if (sf == nullptr) return;
  double& value = sf[int64_t{kWords[family]} * element - 1];
  value = std::min(value == 0.0 ? 1.0 : value, factor);
}

void init_merge_3() {
  if (g_ties.empty()) return;
  const int64_t n = iglobal(w::node_count);
  const double* mass = seg::optional(ip_node_mass, n);
  const int32_t* type = seg::optional(ip_node_type, n);
  const int32_t* jcon1 = seg::optional(ip_jcon1, 2 * n + 2);
  const int32_t* merge_type = seg::optional(ip_merge_type, n);
  if (mass == nullptr || jcon1 == nullptr) return;
  const int32_t* jcon2 = db_segment(ip_jcon2).ptr;
  const double* scon2 = db_segment(ip_scon2).ptr;
  // Mass deficit of each constraint-tied node: higher-order nodes need a
  // multiple of their own mass attached through their masters.
  std::vector<double> deficit(static_cast<size_t>(n), 0.0);
  bool any = false;
  double r = 0.0;
  // Clustered mass scaling: a node of a cluster counts with its mass scaled
  // by 3 (1 + sf) of its cluster's command.
  const int32_t clusters = iglobal(w::sms_cluster_count);
  const int32_t* n2c = clusters > 0 ? seg::optional(ip_sms_cluster_n2c, n) : nullptr;
  const double* cluster_data = n2c != nullptr ? seg::optional(ip_sms_cluster_data, 20 * int64_t{clusters}) : nullptr;
  const double* cluster_sf = cluster_data != nullptr ? db_segment(ip_sms_cluster_sf).ptr : nullptr;
  const int64_t sf_count = cluster_sf != nullptr ? db_segment(ip_sms_cluster_sf).count : 0;
  for (const Tie& t : g_ties) {
    if (t.spring || t.dropped || (merge_type != nullptr && merge_type[t.node - 1] == 2)) continue;
    const int32_t k = type != nullptr ? type[t.node - 1] : 1;
    if (k == 1) r = 0.0;
    else if (k == 2) r = 8.0;
    else if (k == 3) r = 12.0;
    double m = mass[t.node - 1];
    if (const int32_t c = cluster_sf != nullptr ? n2c[t.node - 1] : 0; c >= 1 && c <= clusters) {
      const int64_t k = std::lround(cluster_data[20 * (int64_t{c} - 1)]);
      if (k >= 1 && k <= sf_count) m *= 3.0 * (1.0 + cluster_sf[k - 1]);
    }
    double attached = 0.0;
    for (int32_t s = jcon1[2 * (t.node - 1)]; s < jcon1[2 * t.node]; ++s)
      if (jcon2[s - 1] >= 1) attached += mass[jcon2[s - 1] - 1] * scon2[3 * (s - 1)];
    if (m > 0.0 && r > attached / m) {
      deficit[static_cast<size_t>(t.node - 1)] += r - attached / m;
      any = true;
    }
  }
  if (!any) return;
  std::vector<int32_t> ids;
  std::vector<float> values;
  for (int32_t f = 1; f <= 9; ++f) {
    const int32_t count = iglobal(f), per = db_family_nodes[f];
    if (count <= 0) continue;
    const int32_t* nodes = seg::optional(seg::fam_node[f], int64_t{per} * count);
    if (nodes == nullptr) continue;
    for (int32_t e = 1; e <= count; ++e) {
      double factor = 1.0;
      for (int32_t q = 0; q < per; ++q) {
        const int32_t node = nodes[int64_t{per} * (e - 1) + q];
        if (node == 0) break;
        factor = std::min(factor, 1.0 / (1.0 + 0.3 * deficit[static_cast<size_t>(node - 1)]));
      }
      set_element_merge_sf(e, f, factor);
      if (factor < 1.0) {
        ids.push_back(element_i2u(e, f));
        values.push_back(static_cast<float>((1.0 - std::sqrt(factor)) * 100.0));
      }
    }
  }
  if (ids.empty()) return;
  korvane::write_ibnfo(4003, 0, ids, static_cast<int32_t>(ids.size()));
  korvane::write_sbnfo(4004, 0, values, static_cast<int32_t>(values.size()));
}
