#pragma once
// Node and element text series (node.out on unit 104, element.out on unit
// 105) and the boundary-motion deck recorded from the node series.

namespace korvane {

// One sample of node.out for every listed node, then one boundary-motion
// sample when nodes are recorded.
void write_output_node();
// One sample of element.out: one line per integration point of every listed
// solid or shell element (shell values in global axes).
void write_output_element();
// Writes node_bc_motion.k in the output folder from the recorded samples;
// nothing when no node is recorded.
void write_node_bc_curve();

}  // namespace korvane
