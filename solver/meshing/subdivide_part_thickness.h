// Thickness subdivision of solid sheets (*SUBDIVIDE_PART_THICKNESS): the
// hexahedra and prisms of a part that have a face on the side of the sheet
// nearest to a reference point become stacks of element layers through the
// thickness, one table row per layer (its part, its share of the thickness
// or its length, its number of element layers, whether it joins the next),
// on the stored mesh records before any connectivity exists.
#pragma once

// All commands in deck order; each sees the mesh the earlier ones left.
void subdivide_part_thickness();
