// Face shape functions and the location of a point on an element face.
#pragma once

// Triangle face: reads L1, L2 of coords, writes L3 = 1 - L1 - L2 back;
// n[10] shape functions, dn[20] derivatives by L1 (first ten) and L2 (next ten).
// Code 1 linear (3 nodes), 3 quadratic (6), any other cubic (10).
void shapefun_tri(double* n, double* dn, double* coords, int code);
// Quadrilateral face: n[16], dn[32] derivatives by xi1 (first sixteen) and xi2.
// Code 2 bilinear (4 nodes), 4 biquadratic (9), any other bicubic (16).
void shapefun_quad(double* n, double* dn, const double* coords, int code);
void shapefun_quad2(double* n, const double* coords, int code);

// Area coordinates l[3] of point x in the plane of the triangle with corners
// a, b, c; n gets the unit normal, h[3] the heights over the edges opposite
// the corners. Returns twice the area; 0, and nothing but n written, for a
// degenerate triangle.
double triangle_area_coordinates(const double* a, const double* b, const double* c, const double* x, double* l,
                               double* n, double* h);

// Nodes used by a face of the given shape code (3, 6, 10, 4, 9 or 16).
int face_shape_node_count(int code);

// Workers: node coordinates `xyz` (three reals per node, node k at 3(k-1)),
// the face's node list (1-based node indices, corners first), shape code.
// coords: triangle (L1, L2, L3), quadrilateral (xi1, xi2, 0). flag 1 gives
// the outside measure in length units. Failure: distance 1e10, outside 1e10.
void face_parloc_point_tri(const double* xyz, const double* x, const int* nodes, int code, double* coords,
                           double& distance, double& outside, int flag);
void face_parloc_point_quad(const double* xyz, const double* x, const int* nodes, int code, double* coords,
                            double& distance, double& outside, int flag);

// Entry point on the model's face table (`ip_face_1`, interior nodes from
// `ip_face_4`/`ip_face_5`, `ip_face_ext`, `ip_node_coord`); returns the distance.
double face_parloc_point(const double* x, int face, double* coords, double& distance, double& outside, int flag);
