#include "solver/elements/shellt.h"

#include <algorithm>
#include <cmath>

#include "solver/store/database_functions.h"
#include "solver/materials/mat_main.h"
#include "solver/util/math.h"
#include "solver/elements/shell_kernels.h"

namespace {

using namespace shell;

constexpr double kLobatto[5] = {0.1, 49.0 / 90.0, 32.0 / 45.0, 49.0 / 90.0, 0.1};
constexpr double kHalfOuter = 0.17267316464601146;
constexpr double kHalfInner = 0.32732683535398854;

void node_positions(const ShellArrays& a, int64_t e, double* x) {
  for (int k = 0; k < 3; ++k) {
    const int64_t n = a.node[3 * e + k];
    for (int c = 0; c < 3; ++c) x[3 * k + c] = a.coord[3 * (n - 1) + c];
  }
}

// Edge j of the element: unit direction (global), length, height over it and
// the foot s of the altitude from the opposite vertex.
struct Edge {
  double d[3], len, h, s;
};
Edge edge_of(const double* x, int j, double area) {
  Edge g{};
  const int j1 = (j + 1) % 3, j2 = (j + 2) % 3;
  for (int c = 0; c < 3; ++c) g.d[c] = x[3 * j1 + c] - x[3 * j + c];
  g.len = std::sqrt(dot3(g.d, g.d));
  if (g.len > 0.0)
    for (int c = 0; c < 3; ++c) g.d[c] /= g.len;
  g.h = g.len > 0.0 ? 2.0 * area / g.len : 0.0;
  const double o[3] = {x[3 * j2] - x[3 * j], x[3 * j2 + 1] - x[3 * j + 1], x[3 * j2 + 2] - x[3 * j + 2]};
  g.s = g.len > 0.0 ? dot3(o, g.d) / g.len : 0.0;
  return g;
}

// Weights (xx, yy, xy) of the normal component across the edge.
void edge_transform(const Edge& g, const double* r, double* T) {
  const double c1 = dot3(g.d, r), c2 = dot3(g.d, r + 3);
  T[0] = c2 * c2;
  T[1] = c1 * c1;
  T[2] = -2.0 * c1 * c2;
}

// Couple F about edge j: -(1-s)F e3 on node j, -sF e3 on node j+1, +F e3 on the opposite vertex.
void edge_couple(const ShellArrays& a, int64_t e, int j, const Edge& g, double F, const double* e3, double* force) {
  const double w[3] = {-(1.0 - g.s) * F, -g.s * F, F};
  for (int q = 0; q < 3; ++q) {
    const int64_t n = a.node[3 * e + (j + q) % 3] - 1;
    for (int c = 0; c < 3; ++c) force[3 * n + c] += w[q] * e3[c];
  }
}

// Moment work-conjugate to the rotation increment of edge j: the edge's own
// point (a third of the element's points, counted three times).
double edge_moment(const ShellArrays& a, int64_t e, int j, const double* T, double h) {
  double M = 0.0;
  for (int k = 0; k < 5; ++k) {
    const int64_t p = 15 * e + 3 * k + j;
    const double* sg = a.stress + 6 * p;
    M += 3.0 * (sg[0] * T[0] + sg[1] * T[1] + sg[3] * T[2]) * a.volume[p] * a.zpos[p] / h;
  }
  return M;
}

}  // namespace

ShellArrays shellt_arrays() {
  ShellArrays a;
  const int32_t n = iglobal(w::shellt_count);
  if (n <= 0) return a;
  a.count = n;
  a.node = seg::need(ip_shellt_node, 3 * int64_t{n});
  a.pid = seg::need(ip_shellt_pid, n);
  a.to_shell = seg::need(ip_shellt_to_shell, n);
  a.fail = seg::need(ip_shellt_fail, n);
  a.edge = seg::optional(ip_shellt_edge, 3 * int64_t{n});
  a.edge_type = seg::optional(ip_shellt_edge_type, 3 * int64_t{n});
  a.rmat = seg::need(ip_shellt_rmat, 9 * int64_t{n});
  a.dxi_dx = seg::need(ip_shellt_dxi_dx, 9 * int64_t{n});
  a.lmat = seg::need(ip_shellt_lmat, 9 * int64_t{n});
  a.volume = seg::need(ip_shellt_volume, 15 * int64_t{n});
  a.thick = seg::need(ip_shellt_thick, 15 * int64_t{n});
  a.zpos = seg::need(ip_shellt_zpos, 15 * int64_t{n});
  a.stress = seg::need(ip_shellt_stress, 90 * int64_t{n});
  a.strain = seg::need(ip_shellt_strain, 90 * int64_t{n});
  a.deps = seg::need(ip_shellt_deps, 90 * int64_t{n});
  a.dang = seg::optional(ip_shellt_dang, 3 * int64_t{n});
  a.mbend = seg::optional(ip_shellt_mbend, 3 * int64_t{n});
  a.stiffness = seg::optional(ip_shellt_stiffness, 6 * int64_t{n});
  a.mscale = seg::optional(ip_shellt_mscale, 2 * int64_t{n});
  shell_tables(a);
  return a;
}

void shellt_direction_1(int32_t v, double* frame, const double* coord, const int32_t* shellt_node) {
  const int32_t* n = shellt_node + 3 * int64_t{v - 1};
  const double* x1 = coord + 3 * int64_t{n[0] - 1};
  const double* x2 = coord + 3 * int64_t{n[1] - 1};
  const double* x3 = coord + 3 * int64_t{n[2] - 1};
  double b[3];
  for (int c = 0; c < 3; ++c) {
    frame[c] = x2[c] - x1[c];
    b[c] = x3[c] - x1[c];
  }
  normalize3(frame);
  cross3(frame, b, frame + 6);
  normalize3(frame + 6);
  cross3(frame + 6, frame, frame + 3);
}

void shellt_velgrad(const ShellArrays& a) {
  for (int64_t e = 0; e < a.count; ++e) {
    if (skipped(a, e)) continue;
    double* r = a.rmat + 9 * e;
    shellt_direction_1(static_cast<int32_t>(e + 1), r, a.coord, a.node);
    double x[3][3], u[3][3];
    for (int k = 0; k < 3; ++k) {
      const int64_t n = a.node[3 * e + k] - 1;
      to_local(r, a.coord + 3 * n, x[k]);
      to_local(r, a.velo + 3 * n, u[k]);
    }
    double J[9], Ji[9], det = 0.0, ux[3], ue[3];
    for (int c = 0; c < 3; ++c) {
      J[c] = x[0][c] - x[2][c];
      J[3 + c] = x[1][c] - x[2][c];
      ux[c] = u[0][c] - u[2][c];
      ue[c] = u[1][c] - u[2][c];
    }
    cross3(J, J + 3, J + 6);
    normalize3(J + 6);
    inv_3x3(J, Ji, det);
    double* dxi = a.dxi_dx + 9 * e;
    double* L = a.lmat + 9 * e;
    if (!(det > 0.0)) {
      erode_element(static_cast<int32_t>(e + 1), 91, 5);
      std::fill_n(dxi, 9, 0.0);
      std::fill_n(L, 9, 0.0);
      continue;
    }
    std::copy_n(Ji, 9, dxi);
    for (int p = 0; p < 15; ++p) a.volume[15 * e + p] = det / 3.0 * a.thick[15 * e + p];
    // Lobatto positions from each layer's thickness, centred on the mid-surface.
    for (int m = 0; m < 3; ++m) {
      double tau[5], total = 0.0;
      for (int k = 0; k < 5; ++k) {
        tau[k] = a.thick[15 * e + 3 * k + m] / kLobatto[k];
        total += a.thick[15 * e + 3 * k + m];
      }
      double z[5];
      z[0] = 0.0;
      z[1] = (tau[0] + tau[1]) * kHalfOuter;
      z[2] = z[1] + (tau[1] + tau[2]) * kHalfInner;
      z[3] = z[2] + (tau[2] + tau[3]) * kHalfInner;
      z[4] = z[3] + (tau[3] + tau[4]) * kHalfOuter;
      for (int k = 0; k < 5; ++k)
        a.zpos[15 * e + 3 * k + m] = z[4] > 0.0 ? (z[k] / z[4] - 0.5) * total : z[k] - 0.5 * z[4];
    }
    for (int p = 0; p < 3; ++p)
      for (int q = 0; q < 3; ++q) L[p + 3 * q] = ux[p] * Ji[3 * q] + ue[p] * Ji[1 + 3 * q];
  }
}

void shellt_membrane_strain(const ShellArrays& a, double dt) {
  for (int64_t e = 0; e < a.count; ++e) {
    if (skipped(a, e)) continue;
    const PlaneStress ps = plane_stress(material_row(a, a.pid[e]));
    const double* L = a.lmat + 9 * e;
    for (int64_t p = 15 * e; p < 15 * e + 15; ++p) membrane_point_increment(a, p, L, ps, dt);
  }
}

void shellt_bending_strain(const ShellArrays& a) {
  if (a.dang == nullptr) return;
  for (int64_t e = 0; e < a.count; ++e) {
    if (skipped(a, e)) continue;
    const PlaneStress ps = plane_stress(material_row(a, a.pid[e]));
    double x[9];
    node_positions(a, e, x);
    const double A = face_area(a, e);
    for (int j = 0; j < 3; ++j) {
      const Edge g = edge_of(x, j, A);
      if (!(g.h > 0.0)) continue;
      double T[3];
      edge_transform(g, a.rmat + 9 * e, T);
      const double theta = a.dang[3 * e + j];
      for (int k = 0; k < 5; ++k) {
        const int64_t p = 15 * e + 3 * k + j;
        const double kz = a.zpos[p] * 2.0 * theta / g.h;
        const double add[3] = {kz * T[0], kz * T[1], kz * T[2]};
        bending_point_increment(a, p, add, ps);
      }
    }
  }
}

void shellt_membrane_forces(const ShellArrays& a, double* node_force) {
  for (int64_t e = 0; e < a.count; ++e) {
    if (skipped(a, e)) continue;
    double N[6] = {};
    for (int64_t p = 15 * e; p < 15 * e + 15; ++p)
      for (int c = 0; c < 6; ++c) N[c] += a.volume[p] * a.stress[6 * p + c];
    // Rows of the symmetric resultant: xx xy zx / xy yy yz / zx yz zz.
    const double S[9] = {N[0], N[3], N[5], N[3], N[1], N[4], N[5], N[4], N[2]};
    const double* Ji = a.dxi_dx + 9 * e;
    double f[3][3];
    for (int c = 0; c < 3; ++c) {
      f[0][c] = S[3 * c] * Ji[0] + S[3 * c + 1] * Ji[3] + S[3 * c + 2] * Ji[6];
      f[1][c] = S[3 * c] * Ji[1] + S[3 * c + 1] * Ji[4] + S[3 * c + 2] * Ji[7];
      f[2][c] = -(f[0][c] + f[1][c]);
    }
    const double* r = a.rmat + 9 * e;
    for (int k = 0; k < 3; ++k) {
      const int64_t n = a.node[3 * e + k] - 1;
      for (int c = 0; c < 3; ++c)
        node_force[3 * n + c] -= 0.5 * (f[k][0] * r[c] + f[k][1] * r[3 + c] + f[k][2] * r[6 + c]);
    }
  }
}

void shellt_bending_moments(const ShellArrays& a) {
  for (int64_t e = 0; e < a.count; ++e) {
    if (skipped(a, e)) continue;
    double x[9];
    node_positions(a, e, x);
    const double A = face_area(a, e);
    for (int j = 0; j < 3; ++j) {
      const Edge g = edge_of(x, j, A);
      double M = 0.0;
      if (g.h > 0.0) {
        double T[3];
        edge_transform(g, a.rmat + 9 * e, T);
        M = edge_moment(a, e, j, T, g.h);
      }
      if (a.mbend != nullptr) a.mbend[3 * e + j] = M;
      feed_edge_moment(a, 3 * e + j, M);
    }
  }
}

void shellt_bending_forces(const ShellArrays& a, double* node_force) {
  if (a.mbend == nullptr) return;
  for (int64_t e = 0; e < a.count; ++e) {
    if (skipped(a, e)) continue;
    double x[9];
    node_positions(a, e, x);
    const double A = face_area(a, e);
    const double* r = a.rmat + 9 * e;
    for (int j = 0; j < 3; ++j) {
      const Edge g = edge_of(x, j, A);
      if (!(g.h > 0.0)) continue;
      const double M = hinge_moment(a, 3 * e + j, a.mbend[3 * e + j]);
      edge_couple(a, e, j, g, M / g.h, r + 6, node_force);
    }
  }
}

void compute_time_step_size_shellt(const ShellArrays& a, double& dt_min, int32_t& elem_min, int32_t& family_min) {
  for (int64_t e = 0; e < a.count; ++e) {
    if (skipped(a, e)) continue;
    const int32_t part = a.pid[e];
    const double* row = material_row(a, part);
    const double c = membrane_wave_speed(row);
    if (!(c > 0.0)) continue;
    double t = 0.0;
    for (int m = 0; m < 3; ++m) {
      double s = 0.0;
      for (int k = 0; k < 5; ++k) s += a.thick[15 * e + 3 * k + m];
      t = std::max(t, s);
    }
    double x[9], lmax = 0.0;
    node_positions(a, e, x);
    for (int j = 0; j < 3; ++j) {
      const int j1 = (j + 1) % 3;
      const double d[3] = {x[3 * j1] - x[3 * j], x[3 * j1 + 1] - x[3 * j + 1], x[3 * j1 + 2] - x[3 * j + 2]};
      lmax = std::max(lmax, std::sqrt(dot3(d, d)));
    }
    // The smallest height, times sqrt(8/9): the constant-strain triangle with
    // lumped mass is stable up to that fraction of height over wave speed.
    const double height = lmax > 0.0 ? 2.0 * face_area(a, e) / lmax : 0.0;
    const double h = 0.9428090415820634 * height;
    if (!(h > 0.0)) continue;
    double dte = 1.0 / std::sqrt((c / h) * (c / h) + (c * t / (h * h)) * (c * t / (h * h)));
    if (a.stiffness != nullptr) {
      const double s3 = a.stiffness[6 * e + 2], s4 = a.stiffness[6 * e + 3];
      if (s3 > 0.0) {
        const double z = (1.0 - s4) * s3 / height;
        dte *= std::sqrt(z * z + 1.0) - z;
      }
    }
    shell_step_bookkeeping(a, e, 91, dte, dt_min, elem_min, family_min);
  }
}
