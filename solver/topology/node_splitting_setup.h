#pragma once
// Node splitting set-up: node copies of the split-capable solid elements,
// the topology of the split groups and their properties.
#include <cstdint>

struct NodeSplittingCount {
  int32_t copies = 0;  // node copies the split-ready mesh gets
  int32_t groups = 0;  // split groups (nodes with more than one member)
};

// First pass over the stored mesh, before the node tables exist: stage 1
// counts the copies and groups (iglobal(215) := groups), stage 2 appends
// the copies to the NODE records, rewrites the element connectivity and
// fills ip_split_ptr, ip_split_list (user ids) and ip_split_idata column 2.
// The segments must be sized from the stage-1 counts before stage 2.
NodeSplittingCount init_node_splitting(int32_t stage);

// Group topology once faces, edges and node tables exist: group map,
// coincident faces, owner faces and edge neighbours (grows the segments it
// fills). Then, after the exterior faces are marked, the owner points.
void init_node_splitting_topology();
void init_node_splitting_owner_points();

// Group properties once the materials are set up: crack-front flags of
// groups between opposite exterior faces, split damage increments and the
// split-face softening parameters (iglobal(561)).
void init_node_splitting_properties();
