// Sets and entity marking: an entity reference (`entity_type` code and id)
// turned into marks over nodes, faces, elements or a list of parts.
//
// Entity kinds: 0 node, 1 node set, 2 material, 3 face set, 4 element,
// 5 element set, 6 part, 7 part set, 8 geometry set, 9 geometry,
// 10 logical expression, 100 all. Mark arrays are caller-owned, 1-based by
// internal index (marks[k - 1]). Context keyword 0: nothing is reported and
// the id (or the kind) becomes -1; otherwise an undefined reference is fatal
// under that keyword.
#pragma once

inline constexpr int set_terminator = -14378;
inline constexpr int kw_set_part = 11, kw_set_node = 12, kw_set_face = 13, kw_set_element = 14,
                     kw_set_geometry = 91;

// Raw set records in the keyword store.
void find_set(int& id, int keyword, int& first, int& last, int& record_code, int& spare, int context);
void mark_set(int& id, int keyword, int* out, int context);

void mark_nodes_in_entity(int* node_marks, int& kind, int& id, int context);
void mark_faces_in_entity(int* face_marks, int kind, int& id, int context);
void mark_parts_in_entity(int* parts, int& count, int kind, int& id, int context);
void mark_parts_in_set(int* parts, int& count, int& id, int context);
void mark_parts_in_set_2(int* part_marks, const double* geometry, int kind);
void mark_elements_in_set(int kind, int& id, int family, int* element_marks, int context);
void mark_elements_in_set_1(const int* node_table, int nodes_per_element, int elements, const int* node_marks,
                            int* element_marks);
void mark_nodes_in_set(int kind, int& id, int* node_marks, int context);
void add_higher_order_nodes(int* node_marks);

// Nodes in a geometry (composites add and subtract members) and of an element set.
void mark_nodes_in_geometry(int& id, int* node_marks, int command_code);
// False when no element set has the id.
bool mark_nodes_in_element_set(int id, int* node_marks);
// Nodes of every live element of a part (by user id) and the end nodes of
// its rebar trusses; `with_rebar` false leaves the truss ends out.
void mark_nodes_in_part(int part_user_id, int* node_marks, bool with_rebar = true);
// The same for every part of a list of internal part indices, in one pass
// (indices outside 1..part count mark nothing).
void mark_nodes_in_parts(const int* parts, int count, int* node_marks);
// The same for a list of part user ids (unknown ids mark nothing).
void mark_nodes_in_part_ids(const int* part_user_ids, int count, int* node_marks);
// Node marking by logical expression (entity kind 10): definitions are the
// instances of keyword slot `kw_logical_expression` (a user id in the integer
// data, an 80-character expression in the text). An undefined id is fatal
// (message 47) under the caller's command.
inline constexpr int kw_logical_expression = 67;
void mark_nodes_in_logical_expression(int user_id, int* node_marks, int command);
// Evaluates one expression of parts (P), part sets (PS) and geometries (G)
// joined by + - && || and parentheses; the result replaces node_marks.
void mark_nodes_in_logical_expression_1(const char* text, int* node_marks);

// Region grown over outer faces from a seed: seed_kind 0 one or two node user
// ids (second 0 for one), 1 a face index. The work array holds two halves of
// max(nodes, faces) entries; the first receives node marks (set_kind 12) or
// face marks (13). Angle in degrees, 0 for 45; a non-zero direction (made a
// unit vector in place) replaces the bend test by the facing test.
void set_seed(const int* seeds, int set_kind, int* work, double angle, int seed_kind, double* direction);

// Set definitions during pre-processing (two passes: 1 counts, 2 fills).
void init_element_set(int& total, int pass);
void init_geo_set();
void init_part_set(int& total, int pass);
void init_face_set(int& total, int pass);
// Echo of the sets into the run report and the binary info file.
void write_face_list();
void write_node_set_info();
void write_element_set_info();
void write_part_set_info();
// Face of the model with the given corner nodes (fourth 0 for a triangle); 0 when none.
int face_with_corner_nodes(const int* corners);
