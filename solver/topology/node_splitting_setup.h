#pragma once
// Node splitting set-up: the counting pass over the stored mesh.
#include <cstdint>

struct NodeSplittingCount {
  int32_t copies = 0;  // node copies the split-ready mesh would get
  int32_t groups = 0;  // split groups (nodes with more than one member)
  // The element (card position and family) and internal part of the first
  // copy made for a material whose failure type is 2 to 4 (0 when none).
  int32_t first_element = 0, first_family = 0, first_part = 0;
};

// Counts the node copies and split groups of the solid elements whose
// material has a failure type of 2 or more; sets iglobal(215) to the group
// count. Reads the stored NODE and element commands and the material table.
NodeSplittingCount init_node_splitting_count();
