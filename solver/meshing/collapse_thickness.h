// Collapsed-thickness mesh (*COLLAPSE_PART_THICKNESS): for the selected parts
// every exterior face is paired with the face across the part, and the
// pairs no farther apart than 1.5 times the thinnest pair become one element
// each, from one face to the other. The mesh of these elements and their
// nodes is written as test_mesh.k in the output folder; the model of the run
// is left as it is.
#pragma once

void init_collapse_thickness();
