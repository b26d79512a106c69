// Geometries: records and lookup, inside tests, distances, bounds, volumes.
//
// Kinds: 1 box, 2 sphere, 3 pipe, 4 efp, 5 seed_node, 6 part, 7 specimen,
// 8 seed_coordinate, 9 plane, 10 composite, 11 ellipsoid. A geometry data
// record holds 16 reals d1..d16; d16 selects the frame (0 global, -1 oriented
// box, k >= 1 coordinate system k).
#pragma once

#include <cstdint>

inline constexpr int geo_keyword = 54;

// Command record of geometry g (1-based, deck order) in the keyword store:
// four integers (id, coordinate system id, kind, include transform) and the
// values c1..c16. Returns false when g is out of range.
bool geo_command(int g, int* ints, double* c);
// Writes the values back (include transforms rewrite them).
void geo_command_store(int g, const int* ints, const double* c);
int geo_count();

// Geometry data record by id. Command code 0: an undefined id gives id -1,
// kind 0 and a zero record; any other code is a fatal " Invalid geometry ID".
// `position`, when given, takes the geometry command's position (for a
// message at its own line; 0 when the id is not there).
void get_geo_data(int& id, int& kind, double* d, int command_code, int* position = nullptr);
int geo_transformation_id(int id);
void init_primitive_transform();

// Inside tests; the flag is set to 1 when inside (cleared by the caller).
void geometry_inside(const double* point, const double* d, int kind, int& inside, double tolerance);
void geometry_inside_1(const double* point, const double* d, int kind, int& inside, double tolerance);
// One triangle of the ray classification of part geometries (ray axis 1..3).
void geo_check_inside_b(const double* a, const double* b, const double* c, const double* p, double& hit,
                        double& nearest, int axis);
// Ray classification over signed face entries list[first..last] (1-based).
void geo_point_inside_part(const double* point, const int* list, int first, int last, const double* xyz,
                           const int* face1, double threshold, int& inside, int axis);

// Distances: negative inside; direction a unit vector towards the surface.
void geometry_distance(const double* point, const double* d, int kind, double radius, double& distance,
                       double* direction);
void geometry_distance_1(const double* point, const double* d, int kind, double radius, double& distance,
                         double* direction, const double* xyz);
// Point-to-triangle distance; updates both outputs when nearer than best.
void geo_check_inside(const double* a, const double* b, const double* c, const double* p, double& plane_distance,
                      double& best);
void distance_to_surface(const double* point, const int* list, int n, double& distance, int list_mode,
                         int outer_only, int direction_filter, double* filter_direction, int& nearest);
void distance_to_surface_1(const double* point, const int* list, int n, double& distance, int list_mode,
                           int outer_only, int direction_filter, double* filter_direction, int& nearest,
                           const double* xyz, const int* face1, const int* face_ext);

// Bounds (single precision) and volumes.
void get_geo_bounds(const double* d, int kind, float* lo, float* hi, int frame_mode);
void get_geo_volume(const double* d, int kind, double& volume);
void update_geo_data();
// Set-up of the face lists and part bucket grids: pass 1 counts the listed
// faces, pass 2 fills the lists, echoes the geometries and reports their
// nodes and faces.
void init_primitive(int& listed, int pass);
void geo_face_list_range(int id, int& first, int& last);

// Origin and axes of a frame value d16 (coordinate system k, or -1 with the
// record's own axes); false for the global frame.
bool geo_frame(const double* d, double* o, double* e1, double* e2, double* e3);
