#pragma once
// Solid element cards: checks, element id tables, per-family connectivity
// ordered by part, history locations; the lumping of an element's mass over
// its nodes and the stored cards of single elements.
#include <array>
#include <cstdint>

// Largest element id over the solid and shell cards; solid ids of
// 500,000,000 or more stop the run.
void init_element_1();
// Linear prism card repair, corner-node checks and corner counts per node
// into ip_node_ccon1.
void init_solid_1();
// Solid entries of the node-to-element list and the element id tables;
// duplicated element ids stop the run with their list.
void init_solid_2();
// New families of the elements selected by "*CHANGE_P-ORDER" cards.
void init_solid_3();
// Family counts moved to the current families after order changes.
void init_solid_4();
// Per-family i2u, node, pid and lochis segments (ordered by part, then id).
// Returns the history sizes in the order tetl, tetq, tetc, hexl, hexq, hexc,
// pril, priq, pric and the largest part id found on a solid card.
std::array<int64_t, 9> init_solid_5(int32_t& largest_part_id);
// Elements with an empty node slot: at most ten listed, then the run stops.
void check_for_bad_elements();
// Keeps the node coordinates of the node records as the model gives them,
// before the set-up's mesh changes (holes, refinement, relocations) move
// nodes; refuse_inverted_elements reads and then drops them.
void keep_given_node_coordinates();
// Solid elements whose node order runs against their family's (inside out:
// a mirrored or imported mesh; the linear element of their corners, at the
// coordinates as given, is upright at every integration point in the
// mirrored order) stop the set-up at the first one's card, with its id, the
// point and the volume there and how many more there are. Elements whose
// corners the set-up made are not looked at.
void refuse_inverted_elements();

// Lumped node shares of an element's mass and of its mass-scaling extra
// mass (at least the family's node count of room in both arrays).
void element_node_mass(int32_t element, int32_t family, double* node_mass, double* added_mass);
// Lumping weight of node position j (from 1) of solid family f in the node
// mass set-up; the per-element service uses its own rounded table.
double node_mass_weight(int32_t f, int32_t j);
double element_node_mass_weight(int32_t f, int32_t j);

// Stored card of one solid element (card position and card family).
void get_element_keyword_data(int32_t index, int32_t family, int32_t& element_id, int32_t& part_id, int32_t* nodes);
void set_element_keyword_data(int32_t index, int32_t family, int32_t element_id, int32_t part_id,
                              const int32_t* nodes);

// Shells: node checks and counts, entries and ids, shell table, triangle
// and quadrilateral tables, thickness, history layout and element types.
void init_shell_1();
void init_shell_2();
void init_shell_3();
void init_shell_type_list(int32_t pass);
void init_shell_thickness();
// Returns the history totals + 1 of triangles and quadrilaterals.
void init_shell_history(int64_t& total_t, int64_t& total_q);
void init_shell_type();
void init_shell_tensor();
