#include "solver/elements/shell_edge.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "solver/step/compute_segments.h"
#include "solver/store/database_functions.h"
#include "solver/store/globals.h"
#include "solver/elements/shell_kernels.h"
#include "solver/elements/shellq.h"
#include "solver/elements/shellt.h"

namespace {

using namespace shell;

constexpr double kPi = 3.14159265358979323846;

// One live shell on an edge.
struct Entry {
  int kind;       // 1: 3-node, 2: 4-node
  int64_t index;  // from 0 within its kind
  int local;      // local edge from 0
  int sign;
  int32_t face;
  bool rigid;
};

struct Kinds {
  ShellArrays t, q;
  double* ang[2];
  double* prev[2];
  double* dang[2];
  const double* mbend[2];
  const int32_t* shell_pid;
  const int32_t* to_t;
  const int32_t* to_q;
  const int32_t* shell_face;
  const int32_t* edge1;
  const int32_t* edge2;
  const int32_t* edge3;
  const int32_t* symm;
};

inline const ShellArrays& arrays(const Kinds& k, int kind) { return kind == 1 ? k.t : k.q; }
inline int edges_of(int kind) { return kind == 1 ? 3 : 4; }
inline int64_t slot(const Entry& r) { return edges_of(r.kind) * r.index + r.local; }

// Normal e3 of a listed shell with its part along m removed, normalized.
void in_plane_normal(const Kinds& k, const Entry& r, const double* m, double s, double* x) {
  const double* e3 = arrays(k, r.kind).rmat + 9 * r.index + 6;
  const double d = dot3(e3, m);
  for (int c = 0; c < 3; ++c) x[c] = s * (e3[c] - d * m[c]);
  normalize3(x);
}

double signed_angle(const double* x, const double* y, const double* m, double s) {
  double a = std::acos(std::clamp(dot3(x, y), -1.0, 1.0));
  double xy[3];
  cross3(x, y, xy);
  if (dot3(xy, m) * s < 0.0) a = -a;
  return a;
}

inline double wrap(double a) {
  if (a < -kPi) a += 2 * kPi;
  if (a > kPi) a -= 2 * kPi;
  return a;
}

// Records of the live shells on edge g.
void local_list(const Kinds& k, int32_t g, std::vector<Entry>& out) {
  out.clear();
  for (int32_t p = k.edge2[g - 1]; p < k.edge2[g]; ++p) {
    const int32_t el = k.edge3[2 * int64_t{p - 1}], fam = k.edge3[2 * int64_t{p - 1} + 1];
    if (fam != 100 || el < 1 || el > iglobal(w::shell_count)) continue;
    Entry r{};
    const int32_t it = k.to_t != nullptr ? k.to_t[el - 1] : 0;
    r.kind = it > 0 ? 1 : 2;
    r.index = (it > 0 ? it : (k.to_q != nullptr ? k.to_q[el - 1] : 0)) - 1;
    const ShellArrays& a = arrays(k, r.kind);
    if (r.index < 0 || r.index >= a.count || a.fail[r.index] == 1 || a.edge == nullptr) continue;
    r.local = -1;
    for (int j = 0; j < edges_of(r.kind); ++j) {
      const int32_t en = a.edge[edges_of(r.kind) * r.index + j];
      if (en == g || en == -g) {
        r.local = j;
        r.sign = en > 0 ? 1 : -1;
        break;
      }
    }
    if (r.local < 0) continue;
    r.face = k.shell_face != nullptr ? k.shell_face[el - 1] : 0;
    seg::Materials m;
    m.part_matid = a.part_matid;
    m.mat_type = a.mat_type;
    r.rigid = seg::part_type(m, k.shell_pid[el - 1]) == 4;
    out.push_back(r);
  }
}

// t^3 E L^2 / A of a listed shell.
double hinge_stiffness(const Kinds& k, const Entry& r, double len) {
  const ShellArrays& a = arrays(k, r.kind);
  const int32_t part = a.pid[r.index];
  const double* row = material_row(a, part);
  const double t = a.part_rdata != nullptr ? a.part_rdata[1000 * int64_t{part - 1} + 1] : 0.0;
  const double A = face_area(a, r.index);
  return row != nullptr && A > 0.0 ? t * t * t * row[1] * len * len / A : 0.0;
}

}  // namespace

void shell_angle(int32_t flag) {
  if (iglobal(w::shell_count) <= 0) return;
  if (flag == 1) {
    const ShellArrays t = shellt_arrays(), q = shellq_arrays();
    for (int32_t v = 1; v <= t.count; ++v) shellt_direction_1(v, t.rmat + 9 * int64_t{v - 1}, t.coord, t.node);
    for (int32_t v = 1; v <= q.count; ++v) shellq_direction_1(v, q.rmat + 9 * int64_t{v - 1}, q.coord, q.node);
  }
  shell_angle_1(flag, 1, iglobal(w::edge_count));
}

void shell_angle_1(int32_t flag, int32_t first, int32_t last) {
  const int32_t ne = iglobal(w::edge_count);
  if (ne <= 0 || last < first) return;
  Kinds k{};
  k.t = shellt_arrays();
  k.q = shellq_arrays();
  const int64_t nt = k.t.count, nq = k.q.count;
  k.ang[0] = seg::optional(ip_shellt_ang, 3 * nt);
  k.ang[1] = seg::optional(ip_shellq_ang, 4 * nq);
  k.prev[0] = seg::optional(ip_shellt_ang_prev, 12 * nt);
  k.prev[1] = seg::optional(ip_shellq_ang_prev, 16 * nq);
  k.dang[0] = seg::optional(ip_shellt_dang, 3 * nt);
  k.dang[1] = seg::optional(ip_shellq_dang, 4 * nq);
  k.mbend[0] = k.t.mbend;
  k.mbend[1] = k.q.mbend;
  for (int i = 0; i < 2; ++i)
    if ((i == 0 ? nt : nq) > 0 && (k.ang[i] == nullptr || k.prev[i] == nullptr || k.dang[i] == nullptr)) return;
  k.shell_pid = seg::need(ip_shell_pid, iglobal(w::shell_count));
  k.to_t = seg::optional(ip_shell_to_shellt, iglobal(w::shell_count));
  k.to_q = seg::optional(ip_shell_to_shellq, iglobal(w::shell_count));
  k.shell_face = seg::optional(ip_shell_face, iglobal(w::shell_count));
  k.edge1 = seg::optional(ip_edge_1, 6 * int64_t{ne});
  k.edge2 = seg::optional(ip_edge_2, int64_t{ne} + 1);
  if (k.edge1 == nullptr || k.edge2 == nullptr) return;
  k.edge3 = seg::optional(ip_edge_3, 2 * int64_t{k.edge2[ne] - 1});
  if (k.edge3 == nullptr) return;
  const double* coord = seg::need(ip_node_coord, 3 * int64_t{iglobal(w::node_count)});
  const bool symmetry = iglobal(w::symmetry_plane_x) + iglobal(w::symmetry_plane_y) + iglobal(w::symmetry_plane_z) != 0;
  k.symm = symmetry ? seg::optional(ip_symm_plane_node, iglobal(w::node_count)) : nullptr;

  std::vector<Entry> list;
  list.reserve(8);
  for (int32_t g = std::max(first, 1); g <= std::min(last, ne); ++g) {
    const int32_t na = k.edge1[6 * int64_t{g - 1}], nb = k.edge1[6 * int64_t{g - 1} + 1];
    double M[3];
    for (int c = 0; c < 3; ++c) M[c] = coord[3 * int64_t{nb - 1} + c] - coord[3 * int64_t{na - 1} + c];
    const double len = std::sqrt(dot3(M, M));
    normalize3(M);
    local_list(k, g, list);
    const size_t Q = list.size();
    if (Q == 0) continue;
    if (Q == 1) {
      const Entry& r = list[0];
      const int i = r.kind - 1;
      const int code = k.symm != nullptr ? edge_symm(k.symm[na - 1], k.symm[nb - 1]) : 0;
      if (code >= 1 && code <= 3) {
        const double* e3 = arrays(k, r.kind).rmat + 9 * r.index + 6;
        double X[3], Y[3], xy[3];
        for (int c = 0; c < 3; ++c) X[c] = Y[c] = r.sign * e3[c];
        Y[code - 1] = -Y[code - 1];
        double a = std::acos(std::clamp(dot3(X, Y), -1.0, 1.0));
        cross3(X, Y, xy);
        if (dot3(xy, M) < 0.0) a = -a;
        const double theta = r.sign * a;
        if (flag == 0) k.dang[i][slot(r)] = (theta - k.ang[i][slot(r)]) * 0.5;
        k.ang[i][slot(r)] = theta;
      } else if (flag == 0) {
        k.dang[i][slot(r)] = 0.0;
      }
      continue;
    }
    double S = 0.0, P = 0.0;
    int R = 0;
    for (const Entry& r : list) {
      S += hinge_stiffness(k, r, len);
      if (k.mbend[r.kind - 1] != nullptr) P += r.sign * k.mbend[r.kind - 1][slot(r)];
      if (r.rigid) ++R;
    }
    double corr = (R == 0 && S > 0.0) ? -0.01 * P / S : 0.0;
    for (size_t j = 0; j < Q; ++j) {
      const Entry& rj = list[j];
      if (rj.rigid) continue;
      const int i = rj.kind - 1;
      const int64_t sj = slot(rj);
      double* prev = k.prev[i] + 4 * sj;
      const double phi = k.ang[i][sj];
      double X[3];
      in_plane_normal(k, rj, M, 1.0, X);
      double sum = 0.0;
      for (size_t q = 0; q < Q; ++q) {
        const Entry& rk = list[q];
        if (q == j || (R > 0 && !rk.rigid)) continue;
        double Y[3];
        in_plane_normal(k, rk, M, -double(rk.sign) * rj.sign, Y);
        double a = signed_angle(X, Y, M, rj.sign);
        if (q < 4) {
          if (flag == 0) {
            if (a - prev[q] < -kPi) a += 2 * kPi;
            if (a - prev[q] > kPi) a -= 2 * kPi;
          }
          prev[q] = a;
        }
        sum += a;
      }
      double theta = sum / (R > 0 ? R : double(Q - 1));
      if (theta < -kPi) theta += 2 * kPi;
      const double change = std::fabs(theta - phi);
      if (Q == 2 && std::fabs(corr) > change) corr = corr * change / std::fabs(corr);
      double d = wrap(rj.sign * corr + theta - phi);
      if (R == 0) d *= 0.5;
      if (flag == 0) k.dang[i][sj] = d;
      k.ang[i][sj] = theta;
    }
  }
}

namespace {

void edge_cylinders(bool radii) {
  const int64_t nt = iglobal(w::shellt_count), nq = iglobal(w::shellq_count);
  double* cyl = seg::optional(ip_shell_edge_cyl, 24 * nt + 32 * nq);
  if (cyl == nullptr) return;
  const double* coord = seg::need(ip_node_coord, 3 * int64_t{iglobal(w::node_count)});
  const double* rdata = radii ? seg::optional(ip_part_rdata, 1000 * int64_t{iglobal(w::part_count)}) : nullptr;
  for (int kind = 0; kind < 2; ++kind) {
    const int m = kind == 0 ? 3 : 4;
    const int64_t n = kind == 0 ? nt : nq;
    if (n == 0) continue;
    const int32_t* node = seg::need(kind == 0 ? ip_shellt_node : ip_shellq_node, m * n);
    const int32_t* pid = seg::need(kind == 0 ? ip_shellt_pid : ip_shellq_pid, n);
    for (int64_t e = 0; e < n; ++e)
      for (int j = 0; j < m; ++j, cyl += 8) {
        const int64_t a = node[m * e + j] - 1, b = node[m * e + (j + 1) % m] - 1;
        for (int c = 0; c < 3; ++c) {
          cyl[c] = coord[3 * a + c];
          cyl[3 + c] = coord[3 * b + c];
        }
        if (radii) cyl[6] = cyl[7] = rdata != nullptr ? 0.5 * rdata[1000 * int64_t{pid[e] - 1} + 1] : 0.0;
      }
  }
}

}  // namespace

void init_shell_edge_cylinders() { edge_cylinders(true); }
void update_shell_edge_cylinders() { edge_cylinders(false); }
