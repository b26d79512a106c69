#pragma once
// Lists over the faces and edges of the mesh: face neighbours across face
// edges, edge-to-face and node-to-face lists, local face numbers, the
// exterior face bucket grid, shell edge references, node normals and areas,
// contact face neighbours and the particle contact parameters.
#include <cstdint>

// Free faces (one owner, no split partner) get their free neighbours in ip_face_6.
void init_face_3();
// Exterior faces get their exterior neighbours in ip_face_neigh.
void init_face_4();
// Mode 1 counts the (edge, face) entries, mode 2 fills ip_edge_face.
void init_edge_face_list(int32_t& count, int32_t mode);
// Local face number of every owner pair (ip_face_7).
void init_face_local_face_id();
// Pass 1 counts the (node, face) entries, pass 2 fills ip_node_face_list.
void init_node_face_list(int32_t& count, int32_t pass);
// Exterior faces sorted into a grid of buckets; mode 1 counts, mode 2 fills.
void init_bucket_sort_external_faces(int32_t& count, int32_t mode);
// Edge references and edge types of the triangular and quadrilateral shells.
void init_shell_edge();
// Mesh smoothing settings, node normals and areas of the exterior surface,
// the generated higher-order nodes moved onto the smooth surface, edge
// angles, initial coordinates.
void init_node_normal_2(int32_t n0);
// Adds the shares of area a of face f to its nodes.
void add_to_node_area(int32_t face, double area);
// Neighbours of the exterior master faces of every contact, after a step
// that changed the exterior faces (in the first step with the note on
// inconsistently oriented neighbouring master faces).
void init_contact_2();
// The same neighbours at the contact set-up, without the note.
void init_contact_neighbours();
// Particle contact: switch, values and box of the single "CONTACT_PARTICLE" command.
void init_contact_3(const int32_t* ints, const double* reals);
// Node and face of split copies as their originals (identity without node splitting).
int32_t split_id_2_original_id(int32_t node);
int32_t split_face_neighbor(int32_t face);
