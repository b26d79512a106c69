#pragma once
// Node tables from the "*NODE" records, and the nodes that higher-order
// elements add: ids, positions, constraint codes and node kinds.
#include <cstdint>

// Moves the coordinates of every node record by its include transform.
void init_node_transform();
// Checks the node ids of the records and sets the largest node id.
void init_node_1();
// Internal numbering by increasing user id, both id maps, constraint codes
// and coordinates; the driver has sized the node segments.
void init_node_2();
// Ids, positions and constraint codes of the nodes generated behind the
// first n0 nodes, then the initial coordinates of all nodes.
void init_node_3(int32_t n0);
// Node kinds (ip_node_type, ip_node_type2) by place in higher-order elements.
void init_node_4();
// Interior nodes generated behind the first n0 nodes re-placed between the
// face nodes.
void adjust_internal_nodes(int32_t n0);
// Intersection of two constraint codes 0..7 (directions fixed in both).
int32_t bc_intersection(int32_t a, int32_t b);
