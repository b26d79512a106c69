// Solid and shell shape functions at a parametric point, integration-point
// positions and weights of every element family, and the shape-function
// values at the integration points (`solid_n`).
#pragma once
#include <cstdint>

// Integration points per element: families 1-9, 91 (15), 92 (20); 0 otherwise.
int32_t element_nip(int32_t family);
// Nodes per element for the shape functions: 1-9, 91 (3), 92 and 100 (4),
// 101 (2); 0 otherwise.
int32_t element_sfun_nodes(int32_t family);

// Shape-function values at xi (4 reals) for families 1-9, 91, 92, 100, 101;
// nothing written for any other code. Tetrahedra: four volume coordinates;
// hexahedra: xi1..xi3 in [-1, 1]; prisms: three area coordinates and the
// axial coordinate xi4 in [-1, 1].
void element_sfun(const double* xi, int32_t family, double* n);
// Non-negative shape functions of the geometry: the same as element_sfun
// for the linear families, products of non-negative quadratic and cubic
// factors for the others.
void element_sfun_geo(const double* xi, int32_t family, double* n);
// The family's own shape functions (families 1-9; nothing otherwise).
void iso_parametric_shapefun_solid(int32_t family, const double* xi, double* n);

// Parametric position (4 reals, the fourth 0 for hexahedra) of point q of a
// solid family; nullptr outside 1-9 or q outside 1..nip.
const double* ip_parametric_position(int32_t family, int32_t q);
// Quadrature weight of point q (tetq, hexq, tetc, hexc, priq, pric); 0 otherwise.
double ip_quadrature_weight(int32_t family, int32_t q);

// N_f(q, j) of `solid_n`: value of node j's shape function at point q of solid
// family f (point index fastest); tetl has the four values 0.25.
double solid_n(int32_t family, int32_t q, int32_t j);
// Block of family f in `solid_n` (nip(f) x nodes(f), point fastest).
const double* solid_n_block(int32_t family);
// Derivatives of the family's own shape functions at xi (families 1, 3, 4,
// 5, 6): by xi_c at d[3 * node + c] for the hexahedra, by the volume
// coordinate L_a at d[4 * node + a] for the tetrahedra.
void element_sfun_deriv(const double* xi, int32_t family, double* d);
// Grid positions (i, j, k), 1..4, of the 64 nodes of the cubic hexahedron.
const int8_t (*hexc_grid())[3];
