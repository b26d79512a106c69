#pragma once
// Mesh smoothing of the generated higher-order nodes: the "*SMOOTH_MESH"
// commands and the parts' smoothing angles become per-node settings, the
// inner nodes of quadratic and cubic edges on smooth pieces of the surface
// move onto circular arcs through the corner nodes, the movement is carried
// into layers of quadratic and cubic hexahedra where the command asks for
// it, and the face-interior nodes are put back between their edge nodes.
#include <cstdint>
#include <vector>

namespace smooth_mesh {

struct Settings {
  std::vector<int32_t> interior, keep_end_angles, has_csys, rm_node, rm_face, placed, moved;
  std::vector<double> alpha, max_edge_length, origin, axis, disp;
  int32_t csys_type = 0;
  int32_t node_count = 0;
};

// Steps before the node normals: the commands (echo "[ SMOOTH MESH ]") and
// the part defaults; n0 is the node count before the higher-order nodes.
Settings settings(int32_t n0);
// Curved placement of the generated edge nodes (after the node normals).
void place_edge_nodes(Settings& s, int32_t n0);
// Interior relaxation of quadratic and cubic hexahedra.
void relax_interior(Settings& s);
// Centre and interior nodes of quadratic and cubic faces.
void place_face_nodes(const Settings& s, int32_t n0);

}  // namespace smooth_mesh
