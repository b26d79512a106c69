// Remesh box export: every box of the box generator that asked for it (the
// refine and coarsen directions of its second line) is written after the
// time loop as a hexahedral mesh deck remesh_box_<n>.k in the output folder:
// the box's deformed shape, the element count doubled along the refine
// direction and halved along the coarsen direction, the node positions
// smoothed. Nothing in the model changes.
#pragma once

void remesh_component_box();
