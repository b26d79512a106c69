// Face shape functions at a point: Lagrange values and the non-negative
// values used to spread face quantities over the face nodes.
//
// Triangles take the area coordinates L(3), quadrilaterals (xi, eta). Kinds:
// 1, 3 the linear and quadratic triangle, 2, 4 the linear and quadratic
// quadrilateral; any other value selects the cubic face of the routine's
// shape. Only as many entries are written as the face has nodes.
#pragma once

// Lagrange values on a triangle (3, 6 or 10 nodes).
void shapefun_tri2(double* n, const double* l, int kind);
// Non-negative values on a triangle.
void shapefun_tri_b(double* n, const double* l, int kind);
// Non-negative values on a quadrilateral (4, 9 or 16 nodes).
void shapefun_quad_b(double* n, const double* xi, int kind);
// By kind: odd kinds are triangles, all others (zero and negative ones
// included) quadrilaterals.
void shapefun(const double* point, int kind, double* n);
void shapefun_b(const double* point, int kind, double* n);
