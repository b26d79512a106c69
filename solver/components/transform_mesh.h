// Mesh transforms: *TRANSFORM_MESH_CARTESIAN and *TRANSFORM_MESH_CYLINDRICAL
// move the nodes of entities by deck functions of their position in a local
// coordinate system, in ascending order of their transformation ids, once
// the face table exists (before the higher-order nodes are placed).
#pragma once

// Checks, echoes ("[ TRANSFORM MESH ]") and applies every transform; does
// nothing without transform commands.
void init_transform_mesh();
