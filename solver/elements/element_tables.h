#pragma once
// Local face and edge numbering of the solid element families, face types
// and the positions of the higher-order nodes in the element node lists.
#include <cstdint>

namespace element_tables {

// Corner cycles of the local faces (outward by the right-hand rule); a
// prism pads its triangles with 0.
inline constexpr int tet_face[4][4] = {{1, 3, 2, 0}, {1, 2, 4, 0}, {3, 4, 2, 0}, {1, 4, 3, 0}};
inline constexpr int hex_face[6][4] = {{1, 5, 8, 4}, {2, 3, 7, 6}, {1, 2, 6, 5},
                                       {4, 8, 7, 3}, {1, 4, 3, 2}, {5, 6, 7, 8}};
inline constexpr int pri_face[5][4] = {{1, 4, 3, 2}, {2, 3, 6, 5}, {5, 6, 4, 1}, {1, 2, 5, 0}, {3, 4, 6, 0}};

// End corners of the local edges.
inline constexpr int tet_edge[6][2] = {{1, 2}, {2, 3}, {3, 1}, {2, 4}, {3, 4}, {1, 4}};
inline constexpr int hex_edge[12][2] = {{1, 2}, {2, 3}, {3, 4}, {4, 1}, {5, 6}, {6, 7},
                                        {7, 8}, {8, 5}, {1, 5}, {2, 6}, {3, 7}, {4, 8}};
inline constexpr int pri_edge[9][2] = {{1, 2}, {2, 3}, {3, 4}, {4, 1}, {5, 6}, {1, 5}, {2, 5}, {3, 6}, {4, 6}};
inline constexpr int shell_edge[4][2] = {{1, 2}, {2, 3}, {3, 4}, {4, 1}};

// Local edges under the face edges (edge k joins cycle corners k and k+1);
// negative when the element edge runs against the cycle.
inline constexpr int tet_face_edge[4][4] = {{-3, -2, -1, 0}, {1, 4, -6, 0}, {5, -4, 2, 0}, {6, -5, 3, 0}};
inline constexpr int hex_face_edge[6][4] = {{9, -8, -12, 4}, {2, 11, -6, -10}, {1, 10, -5, -9},
                                            {12, -7, -11, 3}, {-4, -3, -2, -1}, {5, 6, 7, 8}};
inline constexpr int pri_face_edge[5][4] = {{-4, -3, -2, -1}, {2, 8, -5, -7}, {5, -9, 4, 6}, {1, 7, -6, 0}, {3, 9, -8, 0}};

inline constexpr int num_element_face[10] = {0, 4, 6, 4, 6, 4, 6, 5, 5, 5};
inline constexpr int num_element_edge[10] = {0, 6, 12, 6, 12, 6, 12, 9, 9, 9};
inline constexpr int num_corner_nodes[10] = {0, 4, 8, 4, 8, 4, 8, 6, 6, 6};
inline constexpr int num_element_node[10] = {0, 4, 8, 10, 27, 20, 64, 6, 18, 40};
inline constexpr int element_order[10] = {0, 1, 1, 2, 2, 3, 3, 1, 2, 3};
// Non-corner nodes of face types 0..6.
inline constexpr int nface_extra[7] = {0, 0, 0, 3, 5, 7, 12};
inline constexpr int iface_num_corner_nodes[7] = {0, 3, 4, 3, 4, 3, 4};

constexpr bool is_tet(int f) { return f == 1 || f == 3 || f == 5; }
constexpr bool is_hex(int f) { return f == 2 || f == 4 || f == 6; }
constexpr bool is_prism(int f) { return f == 7 || f == 8 || f == 9; }

// Face cycles and edge ends of each family (prisms' for any other code), and
// the triangular local faces of each family, bit k - 1 for face k.
inline constexpr const int (*family_face_table[10])[4] = {pri_face, tet_face, hex_face, tet_face, hex_face,
                                                          tet_face, hex_face, pri_face, pri_face, pri_face};
inline constexpr const int (*family_edge_table[10])[2] = {pri_edge, tet_edge, hex_edge, tet_edge, hex_edge,
                                                          tet_edge, hex_edge, pri_edge, pri_edge, pri_edge};
inline constexpr unsigned family_triangles[10] = {0, 0xf, 0, 0xf, 0, 0xf, 0, ~0u << 3, ~0u << 3, ~0u << 3};
constexpr int family_slot(int f) { return static_cast<unsigned>(f) <= 9u ? f : 0; }

// Corner cycle (4 entries, 0 padded) of local face k (from 1) of family f.
inline const int* face_corners(int f, int k) { return family_face_table[family_slot(f)][k - 1]; }
inline int face_corner_count(int f, int k) { return (family_triangles[family_slot(f)] >> (k - 1)) & 1 ? 3 : 4; }
// Face type of local face k of family f.
inline int iface_type(int f, int k) {
  const int o = element_order[f];
  return face_corner_count(f, k) == 3 ? 2 * o - 1 : 2 * o;
}
inline const int* edge_corners(int f, int k) { return family_edge_table[family_slot(f)][k - 1]; }
inline const int* face_edges(int f, int k) {
  if (is_tet(f)) return tet_face_edge[k - 1];
  if (is_hex(f)) return hex_face_edge[k - 1];
  return pri_face_edge[k - 1];
}

// Position of the first inner node of local edge k (order 2: the mid node;
// order 3: the node next to the edge's first corner, the second follows).
inline int edge_node_position(int f, int k) {
  switch (f) {
  case 3: return 4 + k;
  case 4: return 8 + k;
  case 8: return 6 + k;
  case 5: return 2 * k + 3;
  case 6: return 2 * k + 7;
  case 9: return 2 * k + 5;
  default: return 0;
  }
}
// Position of the (first) face node of local face k; 0 for a face without one.
// Cubic quadrilateral faces hold a block of four, one per face corner.
inline int face_node_position(int f, int k) {
  switch (f) {
  case 4: return 20 + k;
  case 8: return k <= 3 ? 15 + k : 0;
  case 5: return 16 + k;
  case 6: return 4 * k + 29;
  case 9: return k <= 3 ? 4 * k + 21 : 33 + k;
  default: return 0;
  }
}

} // namespace element_tables
