// Element-point springs: set-up of one spring and the force step of all.
#include "solver/connectors/spring_3d.h"

#include <algorithm>
#include <cmath>

#include "solver/elements/element_shape.h"
#include "solver/step/compute_segments.h"
#include "solver/store/database.h"
#include "solver/store/database_faces.h"
#include "solver/store/database_functions.h"
#include "solver/store/globals.h"

namespace {
constexpr int64_t kWords = 20;   // words of a spring record
constexpr int32_t kBlock = 1000;  // springs added when the segments are full
constexpr int32_t kRebarLine = 101;  // element family code of a rebar truss as a line
}  // namespace

void init_spring_3d(int32_t e1, int32_t e2, int32_t fam1, int32_t fam2, const double* xi1, const double* xi2,
                    double k, double m, int32_t dt_flag) {
  const int32_t n = ++iglobal(w::spring_3d_count);
  if (n > iglobal(w::spring_3d_room)) {
    iglobal(w::spring_3d_room) += kBlock;
    const int64_t want = kWords * iglobal(w::spring_3d_room);
    const int64_t have_i = db_segment(ip_spring_3d_idata).count, have_r = db_segment(ip_spring_3d_rdata).count;
    if (want > have_i) db_resize(ip_spring_3d_idata, 0, want - have_i);
    if (want > have_r) db_resize(ip_spring_3d_rdata, 0, want - have_r);
  }
  int32_t* iw = db_segment(ip_spring_3d_idata).data() + kWords * (n - 1);
  double* rw = db_segment(ip_spring_3d_rdata).data() + kWords * (n - 1);
  iw[0] = n;
  iw[1] = e1;
  iw[2] = fam1;
  iw[3] = e2;
  iw[4] = fam2;
  double x1[3], x2[3];
  xi_coord(e1, fam1, xi1, x1);
  xi_coord(e2, fam2, xi2, x2);
  const double L0 = std::sqrt((x2[0] - x1[0]) * (x2[0] - x1[0]) + (x2[1] - x1[1]) * (x2[1] - x1[1]) +
                              (x2[2] - x1[2]) * (x2[2] - x1[2]));
  for (int a = 0; a < 4; ++a) rw[a] = xi1[a], rw[4 + a] = xi2[a];
  rw[8] = k;
  rw[9] = L0;
  rw[10] = m;
  rw[11] = dt_flag == 1 && k > 0.0 ? 0.5 * std::sqrt(m / k) : 0.0;
  // Half the mass to each element by its geometric shape functions.
  auto mass = db_segment(ip_node_mass);
  const int32_t elements[2] = {e1, e2}, families[2] = {fam1, fam2};
  const double* points[2] = {xi1, xi2};
  for (int side = 0; side < 2; ++side) {
    int32_t nodes[64] = {};
    double N[64] = {};
    element_nodes(elements[side], families[side], nodes);
    element_sfun_geo(points[side], families[side], N);
    for (int j = 0; j < 64 && nodes[j] != 0; ++j)
      if (nodes[j] >= 1 && nodes[j] <= mass.count) mass(nodes[j]) += N[j] * 0.5 * m;
    // The mass moves with the start velocities of a solid's nodes; the force
    // step renews this energy from the first step on.
    const auto v = db_segment(ip_node_velo);
    if (families[side] != kRebarLine)
      for (int j = 0; j < 64 && nodes[j] != 0; ++j)
        if (nodes[j] >= 1 && 3 * int64_t{nodes[j]} <= v.count) {
          const double* u = v.data() + 3 * int64_t{nodes[j] - 1};
          rglobal(w::spring_kinetic_energy) += 0.25 * m * N[j] * (u[0] * u[0] + u[1] * u[1] + u[2] * u[2]);
        }
  }
}

void spring_3d_forces_1() {
  const int32_t n = iglobal(w::spring_3d_count);
  if (n < 1) return;
  const int64_t nodes_count = iglobal(w::node_count);
  const int32_t* idata = seg::need(ip_spring_3d_idata, kWords * n);
  const double* rdata = seg::need(ip_spring_3d_rdata, kWords * n);
  double* force = seg::need(ip_node_force, 3 * nodes_count);
  const double* velo = seg::need(ip_node_velo, 3 * nodes_count);
  // The springs' elastic energy, and the kinetic energy of the mass they put
  // on the nodes of a solid (a rebar line's nodes have theirs in the rebar
  // groups, whose node masses hold the spring's share), enter the connector
  // energies; the caller has reset both sums this step.
  double elastic = 0.0, kinetic = 0.0;
  for (int32_t s = 0; s < n; ++s) {
    const int32_t* iw = idata + kWords * s;
    const double* rw = rdata + kWords * s;
    const int32_t e1 = iw[1], f1 = iw[2], e2 = iw[3], f2 = iw[4];
    if (element_fail(e1, f1) != 0 || element_fail(e2, f2) != 0) continue;
    if (rw[11] != 0.0) rglobal(w::dt_springs) = std::min(rglobal(w::dt_springs), rw[11]);
    double x1[3], x2[3];
    xi_coord(e1, f1, rw, x1);
    xi_coord(e2, f2, rw + 4, x2);
    double d[3] = {x2[0] - x1[0], x2[1] - x1[1], x2[2] - x1[2]};
    const double L = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    if (!(L > 0.0)) continue;
    const double f = rw[8] * (L - rw[9]) / L;
    const double F[3] = {f * d[0], f * d[1], f * d[2]};
    elastic += 0.5 * rw[8] * (L - rw[9]) * (L - rw[9]);
    const int32_t elements[2] = {e1, e2}, families[2] = {f1, f2};
    for (int side = 0; side < 2; ++side) {
      int32_t nodes[64] = {};
      double N[64] = {};
      element_nodes(elements[side], families[side], nodes);
      element_sfun(rw + 4 * side, families[side], N);
      const double sign = side == 0 ? 1.0 : -1.0;
      for (int j = 0; j < 64 && nodes[j] != 0; ++j) {
        if (nodes[j] < 1 || nodes[j] > nodes_count) continue;
        double* g = force + 3 * int64_t{nodes[j] - 1};
        for (int a = 0; a < 3; ++a) g[a] += sign * N[j] * F[a];
      }
      if (families[side] == kRebarLine) continue;
      double G[64] = {};
      element_sfun_geo(rw + 4 * side, families[side], G);
      for (int j = 0; j < 64 && nodes[j] != 0; ++j) {
        if (nodes[j] < 1 || nodes[j] > nodes_count) continue;
        const double* v = velo + 3 * int64_t{nodes[j] - 1};
        kinetic += 0.25 * rw[10] * G[j] * (v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
      }
    }
  }
  rglobal(w::spring_elastic_energy) += elastic;
  rglobal(w::spring_kinetic_energy) += kinetic;
}
