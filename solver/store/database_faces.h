// Face and node queries of the data store, and parametric locations: faces
// by corners, faces at a node or bounding a part, face centres and boxes,
// node queries; points located in elements and on faces.
//
// Lists the caller reads grow as needed (std::vector overloads). Face, node
// and element numbers outside their segments are refused with the store's
// fault message.
#pragma once
#include <cstdint>
#include <vector>

// ------------------------------------------------------------ mesh services
// Global faces of an element in local order (six words, zero filled).
void element_face_list(int32_t element, int32_t family, int32_t* faces, int32_t& count);
// Same corners from any start, either direction; a fourth corner 0 marks a triangle.
inline void match_face(const int32_t* a, const int32_t* b, int32_t& start, int32_t& direction) {
  start = direction = 0;
  auto found = [&](int s, int dir) {
    start = s + 1;
    direction = dir;
  };
  if (a[3] != 0 && b[3] != 0) {
    for (int s = 0; s < 4; ++s) {
      if (a[s] != b[0]) continue;
      const int32_t next = a[(s + 1) & 3], across = a[(s + 2) & 3], prev = a[(s + 3) & 3];
      if (across != b[2]) continue;
      if (next == b[1] && prev == b[3]) return found(s, 1);
      if (prev == b[1] && next == b[3]) return found(s, -1);
    }
    return;
  }
  for (int s = 0; s < 3; ++s) {
    if (a[s] != b[0]) continue;
    const int32_t next = a[s == 2 ? 0 : s + 1], prev = a[s == 0 ? 2 : s - 1];
    if (next == b[1] && prev == b[2]) return found(s, 1);
    if (prev == b[1] && next == b[2]) return found(s, -1);
  }
}

// ------------------------------------------------------------ faces
int32_t face_type(int32_t face);
void face_type_min_max(int32_t face, int32_t& lowest, int32_t& highest);
void get_face_nodes(int32_t face, int32_t* nodes);  // 16 entries
int32_t face_nodes_2_face_id(const int32_t* ccon1, const int32_t* ccon2, const int32_t* face1,
                             const int32_t* corners, int32_t order);
int32_t corner_nodes_2_face_id(const int32_t* corners, int32_t order);
void face_center_initial(int32_t face, double* centre);
void face_center_true(int32_t face, double* centre);
void face_xmin_xmax(int32_t face, double* lo, double* hi);
void get_faces_using_node(int32_t node, std::vector<int32_t>& faces, int32_t& count);
void get_faces_using_node_2(int32_t node, int32_t element_user_id, std::vector<int32_t>& faces, int32_t& count);
int32_t face_pid(int32_t face);
int32_t get_face_part(int32_t face, int32_t& part);
int32_t external_face_id_to_element_id(int32_t face);
// Pairs (face, side) in list, two words each.
void get_external_part_faces(int32_t part, std::vector<int32_t>& list, int32_t& count);

// ------------------------------------------------------------ nodes
int32_t node_external(int32_t node);
void node_part_list(int32_t node, int32_t& count, std::vector<int32_t>& parts);
void node_coordinate(int32_t node_user_id, double* xyz);
void node_velocity(int32_t node_user_id, double* v);
double get_maximum_node_velocity();
void unmark_dummy_nodes(int32_t* marks);
int32_t particle2sid(int32_t particle);

// ------------------------------------------------------------ parametric locations
void xi_coord(int32_t element, int32_t family, const double* xi, double* x);
void coordinate_at_parametric_location(int32_t element, int32_t family, const double* xi, double* x);
void velocity_at_parametric_location(int32_t element, int32_t family, const double* xi, double* v);
void element_inside_parloc(int32_t element, int32_t family, const double* x, double* xi, double tolerance,
                           const double* direction, int32_t keep);
void element_inside_parloc_1(int32_t element, int32_t family, const double* x, double* xi, const double* coords,
                             double tolerance, const double* direction, int32_t keep);
// Parametric coordinates of x in the element (tolerance 0 means 1e-6).
void parloc(int32_t element, int32_t family, const double* x, double* xi, double tolerance);
void parloc_corner_node(const double* x, int32_t node, double* xi, int32_t& element, int32_t& family);
void face_coord_at_parametric_location(int32_t face, double* xi, double* x);
void face_normal_at_parametric_location(int32_t face, double* xi, double* n);
void face_parloc_at_face_node(int32_t face, int32_t node, double* xi);
bool face_inside(const double* xi, int32_t type, double tolerance);
