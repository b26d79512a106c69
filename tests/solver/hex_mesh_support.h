/*
 * Builds a ready-to-run block of hexahedra directly in the global data store, without a deck, and
 * advances it in time. build() first sizes the segments, then writes coordinates, connectivity,
 * identity deformation state, faces and material data, and finally derives the masses from the
 * volumes that compute_reference_jacobians() leaves in the store. step() works on that same global
 * state, so build() has to come first. Ids kept in the store are 1-based, while the C++ loops
 * count from 0.
 */
#pragma once
// A block of 8-node hexahedra of one elastic part in the data store, with its
// faces, masses, material group and the segments of one explicit time step.
#include <cmath>
#include <cstdint>
#include <functional>
#include <vector>

#include "solver/step/compute.h"
#include "solver/store/database.h"
#include "solver/store/globals.h"
#include "solver/materials/mat_history_info.h"
#include "solver/materials/mat_main.h"

namespace hex_mesh {

// The defaults give a shear modulus of about 80.8e9 and a bulk modulus of 175e9. A Poisson's ratio
// of 0.5 would divide by zero in bulk().
struct Elastic {
  double rho = 7800.0, young = 210e9, poisson = 0.3;
  double shear() const { return young / (2.0 * (1.0 + poisson)); }
  double bulk() const { return young / (3.0 * (1.0 - 2.0 * poisson)); }
};

template <char H>
inline typename db_heap_type<H>::type* sized(db_slot<H> s, int64_t n) {
  // db_resize() takes the change in length, not the new length: a segment of 8 asked for 24 grows
  // by 16, and asking again for 24 changes it by 0. Don't keep the returned pointer across a later
  // resize.
  db_resize(s, 0, n - db_segment(s).size());
  return db_segment(s).ptr;
}

// nx x ny x nz elements of edge sizes (dx, dy, dz); move(X) gives the
// initial position of the grid point X (identity by default).
inline void build(int nx, int ny, int nz, double dx, double dy, double dz, const Elastic& m,
                  const std::function<void(double*)>& move = {}) {
  for (const char* h : {"l", "i", "r", "s", "c"}) db_memory_check::db_alloc(1000, h);
  const int ne = nx * ny * nz, nn = (nx + 1) * (ny + 1) * (nz + 1);
  // x runs fastest, then y, then z. With nx = 2 and ny = 1, id(1, 1, 1) is 1 + 1 + 3 * (1 + 2 * 1)
  // = 11. Subtract 1 before indexing an array with it.
  auto id = [&](int i, int j, int k) { return 1 + i + (nx + 1) * (j + (ny + 1) * k); };
  iglobal(w::hexl_count) = ne;
  iglobal(w::node_count) = nn;
  iglobal(w::material_count) = 1;
  iglobal(w::part_count) = 1;
  iglobal(w::hexl_points) = 8;
  rglobal(w::dt_scale) = 0.9;
  rglobal(w::dt_max) = 1e10;
  rglobal(w::mass_scale_max) = 1e20;
  rglobal(w::dt_old) = rglobal(w::dt) = 1e-20;  // a fresh run
  for (int w : {23, 31, 34, 11529, 11531, 11532, 11535, 11660}) rglobal(w) = 1e20;
  // Room first: growing a heap moves it, so the segments are filled after.
  for (auto s : {ip_node_ini_coord, ip_node_coord, ip_node_velo, ip_node_acc, ip_node_force, ip_node_old_coord,
                 ip_node_disp})
    sized(s, 3 * nn);
  for (auto s : {ip_node_mass, ip_node_addmass, ip_node_addstat, ip_node_vabs}) sized(s, nn);
  sized(ip_scratch_2, 6 * nn);
  sized(ip_node_bc, nn);
  sized(ip_hexl_node, 8 * ne);
  for (auto s : {ip_hexl_fail, ip_hexl_inifmat_flg, ip_hexl_invflg, ip_hexl_pid}) sized(s, ne);
  // Nine matrix entries at each of 8 points per element; the 48 below are six entries at each
  // point.
  for (auto s : {ip_hexl_dxi_dx, ip_hexl_dxi_dy, ip_hexl_fmat, ip_hexl_ini_fmat, ip_hexl_rmat}) sized(s, 72 * ne);
  for (auto s : {ip_hexl_umat, ip_hexl_uinv, ip_hexl_strain, ip_hexl_deps, ip_hexl_stress}) sized(s, 48 * ne);
  for (auto s : {ip_hexl_volume, ip_hexl_inivol}) sized(s, 8 * ne);
  sized(ip_hexl_eint, 8 * ne);
  for (auto s : {ip_hexl_esize, ip_hexl_mass}) sized(s, ne);
  sized(ip_hexl_dt, ne);
  sized(ip_hexl_mscale, 2 * ne);
  sized(ip_hexl_stiffness, 6 * ne);
  iglobal(w::face_count) = 6 * ne;
  sized(ip_face_1, 36 * ne);
  for (auto s : {ip_hexl_face, ip_face_ext}) sized(s, 6 * ne);
  sized(ip_face_4, 6 * ne + 1);
  sized(ip_face_5, 1);
  for (auto s : {ip_face_center, ip_face_norm}) sized(s, 18 * ne);
  for (auto s : {ip_face_area, ip_face_size}) sized(s, 6 * ne);
  for (auto s : {ip_part_matid, ip_mat_type, ip_part_i2u}) sized(s, 1);
  sized(ip_part_eptr, 2);
  sized(ip_mat_parm, 200);
  sized(ip_part_rdata, 1000);
  set_history_info();
  // Asked for only after set_history_info(); the count fixes both the history length and the
  // offsets in lochis.
  const int nsv = number_of_state_variables(1);
  sized(ip_hexl_lochis, ne);
  sized(ip_hexl_history, int64_t{nsv} * 8 * ne);
  sized(ip_solid_group, 20);
  sized(ip_part_eosid, 1);

  double* x0 = db_segment(ip_node_ini_coord).ptr;
  for (int k = 0; k <= nz; ++k)
    for (int j = 0; j <= ny; ++j)
      for (int i = 0; i <= nx; ++i) {
        double* p = x0 + 3 * (id(i, j, k) - 1);
        p[0] = i * dx;
        p[1] = j * dy;
        p[2] = k * dz;
        // Applied before the copy to the current coordinates, so a distorted block still starts
        // with both sets equal, and its reference volumes are those of the distorted shape.
        if (move) move(p);
      }
  double* x = db_segment(ip_node_coord).ptr;
  for (int i = 0; i < 3 * nn; ++i) x[i] = x0[i];
  int32_t* node = db_segment(ip_hexl_node).ptr;
  for (int k = 0; k < nz; ++k)
    for (int j = 0; j < ny; ++j)
      for (int i = 0; i < nx; ++i) {
        int32_t* c = node + 8 * (i + nx * (j + ny * k));
        // The four corners of the lower z layer, then the four above them in the same order. The
        // local face table further down relies on this order.
        const int32_t v[8] = {id(i, j, k),     id(i + 1, j, k),     id(i + 1, j + 1, k),     id(i, j + 1, k),
                              id(i, j, k + 1), id(i + 1, j, k + 1), id(i + 1, j + 1, k + 1), id(i, j + 1, k + 1)};
        for (int n = 0; n < 8; ++n) c[n] = v[n];
      }
  int32_t* pid = db_segment(ip_hexl_pid).ptr;
  double* stiff = db_segment(ip_hexl_stiffness).ptr;
  for (int e = 0; e < ne; ++e) {
    pid[e] = 1;
    // The same two moduli go into parm[196] and parm[197] below; keep both places in step.
    stiff[6 * e] = m.shear();
    stiff[6 * e + 1] = m.bulk();
  }
  double* u = db_segment(ip_hexl_umat).ptr;
  double* ui = db_segment(ip_hexl_uinv).ptr;
  for (int q = 0; q < 8 * ne; ++q)
    for (int c = 0; c < 3; ++c) u[6 * q + c] = ui[6 * q + c] = 1.0;
  double* ini = db_segment(ip_hexl_ini_fmat).ptr;
  double* f = db_segment(ip_hexl_fmat).ptr;
  double* r = db_segment(ip_hexl_rmat).ptr;
  for (int q = 0; q < 8 * ne; ++q)
    for (int c = 0; c < 3; ++c) ini[9 * q + 4 * c] = f[9 * q + 4 * c] = r[9 * q + 4 * c] = 1.0;
  // Faces: the six of every element on their own, corners in outward order
  // (shared faces twice; the areas and sizes do not care).
  int32_t* face4 = db_segment(ip_face_4).ptr;
  for (int u = 0; u <= 6 * ne; ++u) face4[u] = 1;  // linear faces: no further nodes
  int32_t* face1 = db_segment(ip_face_1).ptr;
  int32_t* eface = db_segment(ip_hexl_face).ptr;
  // 1-based corners of the faces at low x, high x, low y, high y, low z and high z. Reversing a
  // row would turn that face's normal inward.
  static const int local[6][4] = {{1, 5, 8, 4}, {2, 3, 7, 6}, {1, 2, 6, 5}, {4, 8, 7, 3}, {1, 4, 3, 2}, {5, 6, 7, 8}};
  for (int e = 0; e < ne; ++e)
    for (int k = 0; k < 6; ++k) {
      const int face = 6 * e + k;
      // Six integers per face, the corner ids first. The second element's first face is face = 6,
      // so its corners start at face1[36] and its stored id is 7.
      for (int c = 0; c < 4; ++c) face1[6 * face + c] = node[8 * e + local[k][c] - 1];
      face1[6 * face + 4] = 2;
      eface[face] = face + 1;
    }
  db_segment(ip_part_matid).ptr[0] = 1;
  db_segment(ip_mat_type).ptr[0] = 1;
  double* parm = db_segment(ip_mat_parm).ptr;
  parm[0] = m.rho;
  parm[1] = m.young;
  parm[2] = m.poisson;
  parm[196] = m.shear();
  parm[197] = m.bulk();
  db_segment(ip_part_i2u).ptr[0] = 1;
  int32_t* eptr = db_segment(ip_part_eptr).ptr;
  eptr[0] = 1;
  // One past the last element, so the part's range is eptr[0] up to but not including eptr[1]: 1
  // and 5 for four elements.
  eptr[1] = ne + 1;
  int64_t* lochis = db_segment(ip_hexl_lochis).ptr;
  // 1-based start of each element's history, 8 points of nsv values apart; the 64-bit product
  // avoids overflow on large blocks.
  for (int e = 0; e < ne; ++e) lochis[e] = 1 + int64_t{nsv} * 8 * e;
  // One material group of the hexahedra: elements 1..ne.
  iglobal(w::hexl_groups) = 1;
  int32_t* group = db_segment(ip_solid_group).ptr;
  group[1] = 1;
  group[11] = ne + 1;
  db_segment(ip_part_rdata).ptr[90] = 1e20;  // no erosion by the strain increment

  // Needs the coordinates and connectivity written above, and must precede the mass loop, which
  // reads the volumes.
  compute_reference_jacobians();
  // Fetched again, since the pointer would be stale if the call had moved the heap.
  node = db_segment(ip_hexl_node).ptr;
  const double* vol = db_segment(ip_hexl_volume).ptr;
  double* em = db_segment(ip_hexl_mass).ptr;
  double* nm = db_segment(ip_node_mass).ptr;
  for (int e = 0; e < ne; ++e) {
    double v = 0.0;
    for (int p = 0; p < 8; ++p) v += vol[8 * e + p];
    em[e] = m.rho * v;
    // Each corner gets an eighth of the element mass, and shared nodes add up their elements: unit
    // cubes at 7800 give 975 per corner and 1950 where two meet. The sums rely on node masses
    // starting at zero.
    for (int n = 0; n < 8; ++n) nm[node[8 * e + n] - 1] += em[e] / 8.0;
  }
}

// One pass of the explicit step in the main loop's order; returns the step taken.
inline double step() {
  compute_dxi_dx();
  compute_strain();
  mat_main();
  compute_internal_forces();
  compute_face_area(0);
  compute_element_size();
  // Runs before the integration, so this pass moves with the step computed from its own state.
  compute_time_step_size();
  compute_acceleration();
  time_integration();
  // Time advances only after the integration, so the calls above still see the time at the start
  // of the pass.
  rglobal(w::time) += rglobal(w::dt);
  iglobal(w::pass_counter) += 1;
  return rglobal(w::dt);
}

}  // namespace hex_mesh
