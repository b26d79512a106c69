#pragma once
// Pre-processing share of the mesh set-up: command titles, parts with their
// report, node masses and initial velocities.
#include <cstdint>
#include <string>
#include <string_view>

// "title (id)" in 160 characters; the id alone for a blank title; blank for
// "-no title-". Only the first n characters of the title are used.
std::string title_adjust(std::string_view title, int32_t id, int32_t n);
void copy_real_data(const double* source, double* destination, int64_t n);
bool gpu_advanced_count_is_valid(int32_t count);

// Parts: the number of part ids named by the "PART" records.
void count_parts();
// First ordering of the part ids (user ids and material user ids).
void init_part_i2u();
// Part tables: materials, equations of state, erosion limits, titles.
void init_part_info();
// Elements of every part (ip_part_eptr, ip_part_elist).
void init_part_element_list();
// Set ids of a set keyword (12 node sets, 13 face sets) defined twice stop the run.
void check_set(int32_t keyword);
// Explosive parts (material types 68, 71) marked for the gas grid (slot 131)
// when a gas domain is defined.
void part_to_cfd();
// "[ PART DATA ]" section; part masses into slot 10 of the attribute rows.
void part_to_info_file();

// Element and node masses, node radii and the bad-element screen.
void init_node_mass();

// Initial velocities of "*INITIAL_VELOCITY": pass 1 nodes (with echo),
// pass 2 particles.
void init_velocity(int32_t pass);
// Adds the element node masses of part p (0: all parts) into m (one per node).
void init_velocity_mass_frac(int32_t part, double* m);
// The same for each part of a list in turn (0: all parts), in the order of
// the list: the elements are sorted by part once.
void init_velocity_mass_frac_parts(const int32_t* parts, int count, double* m);
// Nodal values of higher-order nodes that interpolate the wanted velocities.
void correct_node_velocities();

// Node user ids of a part's element cards in the keyword store marked
// (marks indexed by user id, at least the largest node id).
void mark_nodes_in_part_kw(int32_t part_user_id, int32_t* marks, int32_t largest_node_id);
// "*INITIAL_DISPLACEMENT": moves the NODE records of single nodes and of parts.
void init_displacement();
// "*RELOCATE_NODE": moves single nodes after the node tables exist.
void relocate_node();
// Equation-of-state tables in increasing user id ("*EOS_" records, keyword 61).
void init_eos_data();
// "OUTPUT_ELEMENT" list: mode 1 counts (iglobal(w::output_element_count)), mode 2 fills ip_output_element.
void init_output_element(int32_t mode);
// "OUTPUT_NODE" lists: mode 1 counts (iglobal(w::output_node_count), curve entries iglobal(w::recorded_node_curves)),
// mode 2 fills ip_output_inode and ip_node_icurve.
void init_output_node(int32_t mode);
