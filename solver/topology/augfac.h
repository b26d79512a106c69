// Motion and force lists of the higher-order nodes: the motion of a node
// inside an edge, face or element as a weighted sum over the nodes that
// hold it, and the ties of the interior nodes of an edge or face shared with
// a lower-order neighbour to its corners, with the dependency levels the
// acceleration and the nodal update walk through.
#pragma once
#include <cstdint>
#include <vector>

// Pass 1: list lengths into ip_icon1 and column 1 of ip_jcon1 (start
// positions, created here), kinds into column 2; returns the two totals.
// A node that the merged-node set-up tied to a face and that is tied here
// too (an inner node of a mixed-order edge or face) keeps the force length
// of its tie here and is marked in spring_request (one flag per node, when
// given): its merge tie becomes a spring.
void init_augfac_1(int64_t& motion_total, int64_t& force_total, std::vector<char>* spring_request = nullptr);
// Room for the lists of pass 1 (entries, pointer tables and level lists).
void alloc_augfac_lists(int64_t motion_total, int64_t force_total);
// Pass 2: fills the lists and the levels (iglobal 176); released counts
// the nodes taken out of dependency cycles.
void init_augfac_2(int32_t& released);
// The nodes pass 2 released (out of cycles, too deep chains), ascending:
// they move on their own, and springs tie them to their force lists.
const std::vector<int32_t>& augfac_released_nodes();
// Node splitting: the higher-order nodes of a split face whose neighbour
// across the split group is of lower order move as the plain interpolation
// of the face corners (their motion lists rewritten).
void init_node_splitting_7();
