// Node redistribution (*REDISTRIBUTE_MESH_CARTESIAN): the nodes of an entity
// move along chosen axes so that their spacing changes from a centre towards
// the ends of the entity's extent, by a power law, an exponential law or a
// graded law with a uniform core, in the global frame or in a coordinate
// system; at set-up, before any geometry of the mesh is derived.
#pragma once

void redistribute_mesh_cartesian();
