// Shared pieces of the contact sources (not for other subsystems).
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace contact_detail {

// Text unit of contact.out.
inline constexpr int contact_out_unit = 101;

// One *CONTACT command with its defaults applied.
struct ContactDef {
  int32_t record = 0, id = 0, level = 2, sharp = 0;
  int32_t type[2] = {}, entity[2] = {};
  int32_t merged = 0, geo_initial = 0, geo_fly = 0, wear[2] = {}, thermal = 0, one_way = 0, internal_off = 0;
  double line2[4] = {};  // friction, penalty stiffness, activation, deactivation
  int32_t fcn[4] = {};   // their function references (user ids)
  double damping = 0.2, initial_offset = 0, max_initial = 0, max_offset = 0, edge_angle = 20, sticking = 0,
         heat = 0;
  std::string title;
  bool titled = false;
};

ContactDef read_contact(int32_t record);
// The 160-character title slot of record k of a keyword.
std::string command_title(int32_t keyword, int32_t k);
std::vector<int32_t> contact_order();

extern std::vector<int32_t> g_face_flag;
extern std::vector<int32_t> g_face_geo;

// Face selection of one definition (node marks in, face flags raised); the
// faces it selects are added to `chosen` when given.
void contact_select_faces(const ContactDef& d, const int* node_marks, int32_t* face_work, int32_t bit,
                          std::vector<int32_t>* chosen = nullptr);
// Master faces of each contact (record order), faces in id order: the faces
// a definition selects whose owner parts include one of its master parts
// (entity 2, and entity 1 too unless the contact is one-way). Interior faces
// selected for erosion are listed; they find their neighbours once exposed.
extern std::vector<std::vector<int32_t>> g_master_faces;
// ip_cont_ptr_mf, ip_cont_mface and ip_cont_neigh from g_master_faces, with
// the neighbours of the exterior master faces.
void contact_master_face_lists();
// Contact triangles of the selected faces: pass 1 counts, pass 2 writes.
void contact_triangulate(int32_t pass);
void contact_exclude_opposite_faces();

// Nodes per face type 1..6.
inline constexpr int32_t face_type_nodes[7] = {0, 3, 4, 6, 9, 10, 16};

// The face coordinates of a step (ip_csup_xf, ip_csup_xf0) hold a row for
// each face that carries contact triangles, exterior or not (an interior
// face selected for erosion is filled once it is exposed), and none for the
// other faces. ip_csup_xf_ptr(f) is the first node of face f's row counted
// from 0 and ip_csup_xf_ptr(f + 1) - ip_csup_xf_ptr(f) its nodes (three
// words each): the nodes of the larger of the face's two owner types, so
// that the row holds the face whichever owner remains. Made once the
// triangles are known; the rows' order is the faces' own.
void contact_face_coord_slots();
// The row of face f (from 1) in a face coordinate buffer.
inline double* face_coord_row(double* buffer, const int32_t* slot, int32_t f) {
  return buffer + 3 * int64_t{slot[f - 1]};
}
inline const double* face_coord_row(const double* buffer, const int32_t* slot, int32_t f) {
  return buffer + 3 * int64_t{slot[f - 1]};
}
// Share of an element's lumped mass on the nodes of one of its faces of the
// given type: face nodes over element nodes for a solid family (1 to 9); a
// shell (kind 100, or its families 91 and 92) has all its nodes on its face.
inline double contact_face_mass_share(int32_t face_type, int32_t kind) {
  constexpr int32_t element_nodes[10] = {0, 4, 8, 10, 27, 20, 64, 6, 18, 40};
  if (kind >= 1 && kind <= 9 && face_type >= 1 && face_type <= 6)
    return static_cast<double>(face_type_nodes[face_type]) / element_nodes[kind];
  return 1.0;
}
// Face type of face f (the lower second type when it is positive and smaller).
int32_t contact_face_type(int32_t f);
// Whether a contact point at face-parametric place xi of a face of the type
// given sits on a corner of its face (the corner points the set-up adds;
// no other point of a face's list lies there).
inline bool contact_corner_point(const double* xi, int32_t type) {
  if (type % 2 == 1)
    return (xi[0] == 1.0 && xi[1] == 0.0) || (xi[0] == 0.0 && xi[1] == 1.0) || (xi[0] == 0.0 && xi[1] == 0.0);
  return (xi[0] == 1.0 || xi[0] == -1.0) && (xi[1] == 1.0 || xi[1] == -1.0);
}
// Whether faces a and b share a corner node (face_1: six integers per face,
// the first four its corners, 0 for the fourth of a triangle). A shell's
// contact surface stands half its thickness off its mid-surface, so at every
// fold or corner of a shell structure the faces next to a face (across an
// edge or a corner node) reach into its thickness: they never touch it, in
// whichever contact, when either face is a shell's.
inline bool faces_share_corner(const int32_t* face_1, int32_t a, int32_t b) {
  const int32_t* u = face_1 + 6 * int64_t{a - 1};
  const int32_t* v = face_1 + 6 * int64_t{b - 1};
  for (int i = 0; i < 4; ++i)
    if (u[i] > 0 && (u[i] == v[0] || u[i] == v[1] || u[i] == v[2] || u[i] == v[3])) return true;
  return false;
}
// Two shell faces that share corner nodes meet only once they are folded
// back onto each other: seen from the nodes they share (the line through
// them, when they share two), their centres lie within 30 degrees of one
// direction. Their contact thickness then tapers from the full thickness at
// the far side of the point's face to nothing at the shared nodes: a point
// at distance s from them touches through L s / l, where l is the farthest
// the point's face reaches from them, and at least 2 L. All the points of a
// closing flank thus meet its partner together, as it closes to the angle
// whose sine is L / l (the flank's far edge a thickness L off its partner),
// and none is met deep at once: at 30 degrees every point is still s / 2 off
// the partner's plane against at most s / 2 of thickness. A shared node's
// own point (s below a hundredth of l) never touches.
inline constexpr double kFoldCos = 0.86602540378443865;  // cos 30 degrees

// Whether shell faces a and b, which share corner nodes, are folded back
// onto each other (face_1 as for faces_share_corner; x: node coordinates).
// Faces sharing more than two corners never are.
inline bool shell_faces_folded(const int32_t* face_1, const double* x, int32_t a, int32_t b, double* origin = nullptr,
                               double* axis = nullptr) {
  const int32_t* u = face_1 + 6 * int64_t{a - 1};
  const int32_t* v = face_1 + 6 * int64_t{b - 1};
  int32_t shared[4];
  int ns = 0;
  for (int i = 0; i < 4; ++i)
    if (u[i] > 0 && (u[i] == v[0] || u[i] == v[1] || u[i] == v[2] || u[i] == v[3])) shared[ns++] = u[i];
  if (ns < 1 || ns > 2) return false;
  const double* o = x + 3 * int64_t{shared[0] - 1};
  double e[3] = {0.0, 0.0, 0.0};
  if (ns == 2) {
    const double* o2 = x + 3 * int64_t{shared[1] - 1};
    for (int j = 0; j < 3; ++j) e[j] = o2[j] - o[j];
    const double le = std::sqrt(e[0] * e[0] + e[1] * e[1] + e[2] * e[2]);
    if (!(le > 0.0)) return false;
    for (int j = 0; j < 3; ++j) e[j] /= le;
  }
  double w[2][3];
  for (int f = 0; f < 2; ++f) {
    const int32_t* c = f == 0 ? u : v;
    const int nc = c[3] > 0 ? 4 : 3;
    for (int j = 0; j < 3; ++j) {
      double m = 0.0;
      for (int k = 0; k < nc; ++k) m += x[3 * int64_t{c[k] - 1} + j];
      w[f][j] = m / nc - o[j];
    }
    const double along = w[f][0] * e[0] + w[f][1] * e[1] + w[f][2] * e[2];
    for (int j = 0; j < 3; ++j) w[f][j] -= along * e[j];
  }
  const double la = std::sqrt(w[0][0] * w[0][0] + w[0][1] * w[0][1] + w[0][2] * w[0][2]);
  const double lb = std::sqrt(w[1][0] * w[1][0] + w[1][1] * w[1][1] + w[1][2] * w[1][2]);
  if (!(la > 0.0 && lb > 0.0)) return false;
  if (!(w[0][0] * w[1][0] + w[0][1] * w[1][1] + w[0][2] * w[1][2] >= kFoldCos * la * lb)) return false;
  if (origin != nullptr)
    for (int j = 0; j < 3; ++j) origin[j] = o[j], axis[j] = e[j];
  return true;
}

// The contact thickness a point at xp of shell face a has against a shell
// face folded onto it, for the full thickness L, from the shared nodes' origin
// and axis that shell_faces_folded gives; -1 where the point sits on them.
inline double folded_thickness_at(const int32_t* face_1, const double* x, int32_t a, const double* o, const double* e,
                                  const double* xp, double L) {
  auto off = [&](const double* q) {
    double r[3] = {q[0] - o[0], q[1] - o[1], q[2] - o[2]};
    const double along = r[0] * e[0] + r[1] * e[1] + r[2] * e[2];
    for (int j = 0; j < 3; ++j) r[j] -= along * e[j];
    return std::sqrt(r[0] * r[0] + r[1] * r[1] + r[2] * r[2]);
  };
  const int32_t* u = face_1 + 6 * int64_t{a - 1};
  double reach = 2.0 * L;
  for (int k = 0; k < 4; ++k)
    if (u[k] > 0) reach = std::max(reach, off(x + 3 * int64_t{u[k] - 1}));
  const double s = off(xp);
  if (!(s > 0.01 * reach)) return -1.0;
  return L * std::min(1.0, s / reach);
}

// The contact thickness a point at xp of shell face a has against shell face
// b, folded onto it (shell_faces_folded), for the full thickness L; -1 where
// the point may not touch face b.
inline double folded_shell_thickness(const int32_t* face_1, const double* x, int32_t a, int32_t b, const double* xp,
                                     double L) {
  double o[3], e[3];
  if (!shell_faces_folded(face_1, x, a, b, o, e)) return -1.0;
  return folded_thickness_at(face_1, x, a, o, e, xp, L);
}

// Owner pair p of a face: element and family.
void contact_owner(int32_t pair, int32_t& element, int32_t& family);

// Current and previous coordinate buffers of this step.
struct Buffers {
  double* xf;
  double* xf0;
  double* xc;
  double* xc0;
};
Buffers contact_buffers();

// Per-thread function variables: words 11379..11406 of the global reals
// for the thread that evaluates curves and functions.
void contact_function_vars_begin();
void contact_function_vars_end();

}  // namespace contact_detail
