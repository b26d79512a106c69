// The 4-node shell on the CPU: element frame, velocity gradient, membrane and
// bending strain increments, membrane, bending and warping forces, critical
// time step.
//
// Passes run over all 4-node shells on the store's segments as handed in
// (pointers to element 1 of each segment). Per element: 4 in-plane points,
// 5 through-thickness points each; material point p = 4*(k-1) + i. Matrices
// are stored column by column, nine per in-plane point; tensors as xx, yy,
// zz, xy, yz, zx in the tangent frame of the point's normal.
#pragma once
#include <cstdint>

inline constexpr int shellq_nip = 20;

// Arrays of one shell pass (4-node counts shown; the 3-node shell keeps 3
// nodes and edges, one matrix and 15 points); a pass reads the ones it needs.
struct ShellArrays {
  int32_t count = 0;
  const int32_t* node = nullptr;   // 4 per element
  const int32_t* pid = nullptr;    // 1
  const int32_t* to_shell = nullptr;
  int32_t* fail = nullptr;
  const int32_t* edge = nullptr;   // 4, signed
  const int32_t* edge_type = nullptr;  // elements listed on the edge
  double* rmat = nullptr;          // 9
  double* dxi_dx = nullptr;        // 36
  double* lmat = nullptr;          // rates xx, yy and xy + yx: 3 per in-plane point (12), a triangle 3
  double* volume = nullptr;        // 20
  double* thick = nullptr;         // 20
  double* zpos = nullptr;          // 20
  double* stress = nullptr;        // 120
  double* strain = nullptr;        // 120
  double* deps = nullptr;          // 120
  const double* dang = nullptr;    // 4
  double* mbend = nullptr;         // 4
  double* warp = nullptr;          // 1
  double* ewarp = nullptr;         // 1
  const double* stiffness = nullptr;  // 6
  double* mscale = nullptr;        // 2
  // Shared tables.
  const double* coord = nullptr;
  const double* velo = nullptr;
  const int32_t* part_matid = nullptr;
  const int32_t* mat_type = nullptr;
  const double* mat_parm = nullptr;
  double* part_rdata = nullptr;
  const int32_t* shell_face = nullptr;
  const double* face_area = nullptr;
  double* edge_mbend = nullptr;  // per edge: signed moment sum, shells fed, rotation measured
  int64_t edges = 0;
  // Edge lists (start of each edge's entries, entries of element and kind)
  // and the generic shell numbering, to find the neighbour across an edge.
  const int32_t* edge_ptr = nullptr;
  const int32_t* edge_list = nullptr;
  const int32_t* to_t = nullptr;
  const int32_t* to_q = nullptr;
  int32_t shells = 0;
  const int32_t* shell_pid = nullptr;  // part of each generic shell
};

// Arrays of the store for the 4-node shells (count 0 when there are none).
ShellArrays shellq_arrays();

// Element frame e1, e2, e3 of element v (from 1).
void shellq_direction_1(int32_t v, double* frame, const double* coord, const int32_t* shellq_node);
// Tangent frame t1, t2 (6 values) of the unit vector a.
void shellq_tangent_frame(const double* a, double* t);
// Weights (xx, yy, xy) of the normal component across direction d.
void shellq_bending_transform(const double* d, const double* n, double* T);
// Unit normals at the four points (local components) of the nodes x (12 values).
void shellq_surface_normals(const double* x, const double* rmat, double* normals);

// The velocity gradient of the strains is taken on the configuration of the
// middle of the step dt that the nodes' velocities made (dt 0: the present
// one); frames, inverse Jacobians, volumes and positions are the present ones.
void shellq_velgrad(const ShellArrays& a, double dt = 0.0);
void shellq_membrane_strain(const ShellArrays& a, double dt);
void shellq_bending_strain(const ShellArrays& a, double dt);
// Force passes subtract from node_force.
void shellq_membrane_forces(const ShellArrays& a, double* node_force);
// Edge moments of the step, fed into the shared edge moments; the bending
// forces then apply the shared moments (all moment passes before any force pass).
void shellq_bending_moments(const ShellArrays& a);
void shellq_bending_forces(const ShellArrays& a, double* node_force);
void shellq_warping_forces(const ShellArrays& a, double* node_force);
// Lowers dt_min (with its element and family) when a shell has a smaller step.
void compute_time_step_size_shellq(const ShellArrays& a, double& dt_min, int32_t& elem_min, int32_t& family_min);
