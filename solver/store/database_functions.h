#pragma once
// Accessors of the data store: user ids and internal indices, element
// topology and flags, command-instance utilities.
//
// Accessors never report errors; a family code an accessor does not serve
// gives a neutral result. Only node_u2i, part_u2i and csys_u2i report an
// undefined id, and only with a nonzero context (keyword id of the command).
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// ------------------------------------------------------------ element families

// Family codes: 1 tetl, 2 hexl, 3 tetq, 4 hexq, 5 tetc, 6 hexc, 7 pril, 8 priq,
// 9 pric, 91 triangular shell, 92 quadrilateral shell, 100 shell-list entry,
// 101 truss as two-node line, 200 rebar truss. Tables indexed by codes 0..9.
inline constexpr int32_t db_family_nodes[10] = {0, 4, 8, 10, 27, 20, 64, 6, 18, 40};
inline constexpr int32_t db_family_corners[10] = {0, 4, 8, 4, 8, 4, 8, 6, 6, 6};
inline constexpr int32_t db_family_faces[10] = {0, 4, 6, 4, 6, 4, 6, 5, 5, 5};
inline constexpr int32_t db_family_edges[10] = {0, 6, 12, 6, 12, 6, 12, 9, 9, 9};
constexpr bool is_solid_family(int32_t f) { return f >= 1 && f <= 9; }

// ------------------------------------------------------------ user ids

int32_t node_u2i(int32_t id, int32_t context);
int32_t node_i2u(int32_t index);
int32_t node_u2k(int32_t id);
void element_u2i(int32_t id, int32_t& index, int32_t& family);
int32_t element_i2u(int32_t index, int32_t family);
void element_i2k(int32_t index, int32_t family, int32_t& position, int32_t& family_read);
int32_t part_u2i(int32_t id, int32_t context);
int32_t part_i2u(int32_t index);
int32_t part_u2k(int32_t id);
int32_t part2rigid(int32_t part);
int32_t part_i2r(int32_t part);
int32_t mat_u2i(int32_t id);
int32_t mat_i2u(int32_t index);
int32_t eos_i2u(int32_t index);
int32_t curve_i2u(int32_t index);
int32_t curve_3d_u2i(int32_t id);
int32_t path_u2i(int32_t id);
int32_t csys_u2i(int32_t id, int32_t context);
int32_t field_u2i(int32_t id);
int32_t table_u2i(int32_t id);
int32_t sensor_u2i(int32_t id);
int32_t sensor_thickness_u2i(int32_t id);
int32_t joint_u2i(int32_t id);
int32_t section_u2i(int32_t id);
// Position (from 1) of the first element of array[0..n) equal to value; 0 when none.
int32_t search_in_array(int32_t value, const int32_t* array, int32_t n);

int32_t mat_type(int32_t material);
int32_t part_mid(int32_t part);
int32_t part_mtype(int32_t part);
int32_t csys_type(int32_t csys);
int32_t argument_type(int32_t curve);
// Copies the part's 160 title characters into title.
void get_part_title(int32_t part, char* title);

// ------------------------------------------------------------ element topology

void element_nodes(int32_t index, int32_t family, int32_t* nodes);
void element_corner_nodes(int32_t index, int32_t family, int32_t* nodes);
int32_t element_pid(int32_t index, int32_t family);
int32_t element_mat_id(int32_t index, int32_t family);
int32_t element_mat_type(int32_t index, int32_t family);
int32_t element_eos(int32_t index, int32_t family);
int32_t element_fail(int32_t index, int32_t family);
void set_element_failure(int32_t index, int32_t family, int32_t value);
int32_t element_face(int32_t local_face, int32_t index, int32_t family);
int32_t element_edge(int32_t local_edge, int32_t index, int32_t family);
int32_t element_global_corner(int32_t index, int32_t family);
// Pairs (index, family) of the elements sharing a corner node; list must hold
// room for every such element.
void element_neighbor_list(int32_t index, int32_t family, int32_t* list, int32_t& count);
// The same into a list that grows as needed (two words per neighbour).
void element_neighbor_list(int32_t index, int32_t family, std::vector<int32_t>& list, int32_t& count);
// Six pairs (index, family): the live neighbour across each face, 0 for none.
void element_face_neighbor_list(int32_t index, int32_t family, int32_t* pairs);
void reset_exterior_element();
void mark_exterior_element(int32_t index, int32_t family);
int32_t get_element_restart(int32_t index, int32_t family);
void set_element_restart(int32_t index, int32_t family);
int32_t element_erode_mapping(int32_t index, int32_t family);
void set_element_erode_mapping(int32_t index, int32_t family, int32_t value);
double element_part_thickness(int32_t index, int32_t family);
void set_element_part_thickness(int32_t index, int32_t family, double value);
int32_t node_splitting_group(int32_t node);
void node_splitting_group_list(int32_t node, int32_t* list, int32_t& count);
void split_node_2_node_list(int32_t node, int32_t& count, int32_t* list);
void shell_to_tri_or_quad(int32_t& family, int32_t& index);
int32_t face_shell(int32_t face);
int32_t local_shell_edge(int32_t shell, int32_t node_a, int32_t node_b);
int32_t edge_symm(int32_t code_1, int32_t code_2);
// Flags (x, y, z) of the node constraint codes 0..7.
inline constexpr int32_t active_symm_plane[8][3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1},
                                                    {1, 1, 0}, {0, 1, 1}, {1, 0, 1}, {1, 1, 1}};

// ------------------------------------------------------------ command instances

void remove_duplicated_command(int32_t keyword);
void remove_duplicated_command_1(int32_t* ikey, double* rkey, char* ckey, int32_t* ifcn, double* rfcn,
                                 int32_t keyword);
void compare_i_vectors(const int32_t* a, const int32_t* b, int32_t n, int32_t& same);
void compare_r_vectors(const double* a, const double* b, int32_t n, int32_t& same);
// Source position of the instance named by the error context iglobal(512..515).
void get_file_and_line(int32_t keyword, char* file100, int32_t& line, int32_t& field);
// Source position of the keyword record being read (its first line), for
// reports raised before the record is stored; keyword 0 clears it.
// `stored` is the line's place in the merged deck store (0: none).
void note_record_in_reading(int32_t keyword, int32_t file, int32_t line, int32_t stored = 0);
// The next line of the record being read (after its first one) is source
// line `line`: comment lines between the lines of a record are skipped, so
// line k of a record is not always its first line + k - 1.
void note_record_line_in_reading(int32_t line, int32_t stored = 0);
// The keyword of the record being read as the deck wrote it (its reports
// name it so when its keyword id has another display name).
void note_record_name_in_reading(std::string_view name);
// The line last noted of the record being read is a title (1) or an id
// line of one field (2).
void note_record_line_kind(int32_t kind);
// Line k of a stored record as the data line a report on `field` means: a
// title line holds no field and an id line only its first, so a report on
// a field there is on the data line after them (callers that count the
// record's lines from its first data line).
int32_t record_data_line(int32_t keyword, int32_t file, int32_t first_line, int32_t k, int32_t field);
// The record being read is stored: its lines and its keyword as the deck
// wrote it (`name`, without "*") are kept for the reports of the set-up, by
// keyword and the (file, first line) of its position record.
void keep_record_lines(int32_t keyword, std::string_view name);
// A solid element written on an id line and a node line that the merge
// joins into one card: the card's record keeps both lines.
void keep_split_record_lines(int32_t keyword, int32_t file, int32_t first_line, int32_t node_line);
// Number of lines a stored record keeps a table of (0 for none).
int32_t record_kept_line_count(int32_t keyword, int32_t instance);
// Place in the merged deck store of line k (from 1) of stored record
// `instance` of keyword (or of the record being read), as the data line of
// `field` (record_data_line); 0 when not known.
int32_t record_stored_line(int32_t keyword, int32_t instance, int32_t k, int32_t field);
// The keyword as the deck wrote it of stored record `instance` of keyword;
// empty when it was not kept.
std::string record_deck_name(int32_t keyword, int32_t instance);
// Source line of line k (1-based: its first line, title and id lines
// included) of the stored record of keyword whose position record holds
// (file, first_line); a k past the lines the record read gives its last
// line. first_line + k - 1 for records whose lines were not kept.
int32_t record_source_line(int32_t keyword, int32_t file, int32_t first_line, int32_t k);
// Forgets every record's lines (a new deck reading).
void clear_record_lines();
// Forgets the split cards of an earlier merge.
void clear_split_record_lines();
// An element card whose values are stored in another order than written:
// stored value j (from 1) stood at written value written[j - 1] of the
// card's lines; `name` the keyword as written when the merge filed the card
// under another (a six-node *ELEMENT_SOLID card read as a prism), else empty.
void keep_card_form(int32_t keyword, int32_t file, int32_t first_line, const std::vector<int16_t>& written,
                    std::string_view name);
// The stored values of a record were moved: value j now holds what value
// from[j - 1] held (the node order of a mirrored element).
void move_card_values(int32_t keyword, int32_t file, int32_t first_line, const std::vector<int16_t>& from);
// The written value of stored value v of a record (v for a card stored as written).
int32_t record_written_value(int32_t keyword, int32_t instance, int32_t v);
int32_t conceal_flag(int32_t keyword, int32_t instance);
// Display name of an entity kind, 20 characters blank padded.
void get_entity_type(int32_t code, char* name20);
void store_parameter_description(int32_t parameter, const char* line160, int32_t p, int32_t q);
void get_parameter_description(int32_t parameter, char* text80);
// 13-character text forms of numbers for echoes.
void write_rval_to_string(double value, char* text13);
void write_ival_to_string(int32_t value, char* text13);
int32_t duplicates_in_list(const int32_t* list, int32_t n);
void reset_time_history_data();
void reset_time_history_data_1(double* part_rdata);
