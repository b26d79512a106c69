// *MERGE_DUPLICATED_NODES: the nodes of a first entity (parts, a part set or
// all parts) that lie closer than a tolerance to a node of a second entity
// are removed from the stored node records, and the element records (solids,
// shells and rebar lines) that used them take the node that stays. The lines
// of rebar parts of the two entities are joined at their coincident nodes
// too. It works on the stored records before the node tables are built.
#pragma once
#include <cstdint>

// Pass 0 (right after the component generators): the commands with their
// early-merge flag set. Pass 2 (after the initial displacements): every
// command, with the echo "[ MERGE DUPLICATED NODES ]" and the counts of both
// passes. Nothing happens without commands or nodes.
void merge_duplicated_nodes(int32_t pass);
