// Particles and structure faces: the location of a particle on a face, the
// nodal shares of a face load and the face bucket grid of the contacts.
// Internal to solver/particles.
#pragma once

#include <cstdint>

namespace pdomain {

// Result of locating a particle on a face.
struct FaceLocation {
  double xi[3] = {0, 0, 0};   // parametric point (triangles: area coordinates)
  double d = 0.0;             // signed distance along the normal (1e10: failed)
  double normal[3] = {0, 0, 0};
  double sf[16] = {};         // shape functions at the point
  int32_t contact = 0;        // 1 when in contact (never cleared here)
  double outside = 0.0;       // distance outside the face boundary
  double measure = 0.0;       // parametric excess outside the face
  double factor = 1.0;        // normal factor of triangles (1 for quadrilaterals)
  double size = 0.0;          // characteristic length of the face
};

// Locates point p on the face (16 node numbers from 1, corners first, type 1
// to 6) over the node coordinates and node normals (three per node). Quads
// start from loc.xi and loc.d as given; triangles from their own start.
void particle_domain_face_parloc(const double* xyz, const double* p, const double* nnorm, const int32_t* nodes,
                                 int32_t type, FaceLocation& loc, int32_t orientation, double reach_behind,
                                 double reach_front, const double* reference, int32_t no_fallback);

// Location of a point for the smoothed-particle contact: the parametric
// point (triangles: area coordinates), the signed gap g along the unit
// normal n (positive on the side n points to), the distance m by which the
// point lies outside the face, the face size and the shape values.
struct SphFaceLocation {
  double xi[3] = {0, 0, 0};
  double g = 0.0, m = 0.0, size = 0.0;
  double normal[3] = {0, 0, 0};
  double sf[16] = {};
};
// Locates p on the face (node numbers from 1, corners first, type 1 to 6):
// a damped Newton iteration on quadrilaterals from loc.xi and loc.g, a
// linear estimate refined by damped least squares on triangles, which stops
// when the located point leaves the contact radius c.
void particle_sph_face_parloc(const double* xyz, const double* p, const int32_t* nodes, int32_t type, double c,
                              SphFaceLocation& loc);

// Shares of a uniform face load by face type (16 values).
void get_sf(int32_t type, double* sf);
// Shares weighted by the speed of each node along the face vector, shifted
// by at least 1000 m/s; they sum to 1.
void adjust_sf2(double* sf, const int32_t* nodes, int32_t n, const double* face_vector, const double* node_vectors,
                double unit_velocity);

// Face node list of a face of the face table (corners, then the further
// nodes; 16 entries, 0 beyond the face's nodes) and its node count.
int32_t face_node_list(int32_t face, int32_t* nodes);
// Nodes of a face type.
int32_t face_type_nodes(int32_t type);

// Box of the listed nodes that are exterior and not free (all when ext[0]
// is -10): lower corner then upper corner; 1e20, -1e20 when none.
void particle_domain_bucket_boundary(const double* xyz, const int32_t* list, const int32_t* ext, const int32_t* free,
                                     int32_t n, double* box);

// Sorts the listed faces (face numbers from 1) whose exterior flag is not 0
// into the grid (counts, box x0..z1, cell sizes); each face's box is swept
// by its nodes' velocities over t and widened by 0.3 margin times its
// largest extent. ptr gets cells + 1 starts (from 1) into buk (capacity 40
// per listed face); ranges six per list entry, -1 first when the face
// misses the grid. Returns false (and the shrink factor) on overflow.
bool particle_domain_bucket_sort_faces(const int32_t* face_1, const int32_t* face_4, const int32_t* face_5,
                                       const int32_t* face_ext, const double* xyz, const double* velo,
                                       const int32_t* list, int32_t n, int32_t* ptr, int32_t* buk, int32_t* ranges,
                                       const int32_t* counts, const double* box, const double* size, int32_t offset,
                                       double t, double& scale, double margin);

}  // namespace pdomain
