// Regions of *REFINE geometries that are made of the mesh itself: the
// volume a part's outer faces enclose (*GEOMETRY_PART) and the surface
// regions grown from a seed node or from the face nearest to a seed point
// (*GEOMETRY_SEED_NODE, *GEOMETRY_SEED_COORDINATE), also as members of a
// composite. The refinement runs on the stored records before any face table
// exists, so these regions are built here from the faces of the stored
// linear solids.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace refine {

// A linear solid of the stored mesh: its part user id and its corners as
// node records (from 1); 4 corners a tetrahedron, 6 a prism, 8 a hexahedron.
struct Solid {
  int32_t part = 0;
  int32_t corners = 0;
  int32_t c[8] = {};
};

// The stored mesh: node coordinates by record (3 per record, record r at
// 3 (r - 1)), the record of each node user id (0 when none), the solids.
struct StoredMesh {
  const double* xyz = nullptr;
  int32_t nodes = 0;
  const std::vector<int32_t>* record_of_id = nullptr;
  const std::vector<Solid>* solids = nullptr;
};

// Geometry data of an id without the checks that need the model's faces
// (seed nodes on the outer surface): id -1 and kind 0 when there is none.
void stored_geometry(int& id, int& kind, double* d);

// Whether the geometry (kind and data) is one of the kinds above or a
// composite with such a member.
bool made_of_mesh(int kind, const double* d);

class Region {
 public:
  // The region of geometry `id` over the mesh, for the *REFINE command of
  // record `record` whose data line is `line` (the context of messages).
  Region(int id, const StoredMesh& mesh, int record, int line);
  ~Region();
  Region(const Region&) = delete;
  Region& operator=(const Region&) = delete;

  // Solid s (0-based in the mesh's list): its centroid inside a volume, one
  // of its faces (every corner) in a surface region.
  bool solid_inside(size_t s) const;
  // Node record n: its position inside a volume, the node in a surface region.
  bool node_inside(int32_t n) const;

  struct Member;

 private:
  std::vector<std::unique_ptr<Member>> members_;
  std::vector<int> signs_;
  bool composite_ = false;
  StoredMesh mesh_;
};

}  // namespace refine
