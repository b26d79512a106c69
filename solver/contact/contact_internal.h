// Shared pieces of the contact sources (not for other subsystems).
#pragma once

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
