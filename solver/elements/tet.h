// The tetrahedra on the CPU: linear (tetl, 4 nodes, 1 point), quadratic
// (tetq, 10 nodes, 4 points) and cubic (tetc, 20 nodes, 10 points).
//
// Points carry the twelve derivatives dL_a/dx_j of the four volume
// coordinates (a fastest) in place of an inverse Jacobian. Passes run over
// all elements of the family (iglobal 1, 3, 5) on the store's segments as
// handed in (element 1 of each); point index fastest inside an element.
#pragma once
#include <cstdint>

void tetl_dn_dxi();
void tetq_dn_dxi();
void tetc_dn_dxi();
// N at a point given by its four volume coordinates (not normalised).
void tetl_sf(const double* l, double* n);
void tetq_sf(const double* l, double* n);
void tetc_sf(const double* l, double* n);
// dN_n/dL_a at point p (from 0) of family 1, 3 or 5: [n * 4 + a].
const double* tet_dn(int32_t family, int32_t p);

// Jacobian passes. dxi_dx may alias dxi_dy and, for tetq, volume may alias
// prev_volume (the set-up pass on the initial coordinates). An inverted
// point erodes its element with code 5.
void tetl_dxidx(const int32_t* node, const double* node_coord, double* dxi_dx, const double* dxi_dy, double* volume,
                double* fmat, const int32_t* inifmat_flg, const double* ini_fmat, const int32_t* fail,
                const int32_t* pid, const int32_t* part_matid, const int32_t* mat_type);
void tetq_dxidx(const int32_t* node, const double* node_coord, double* dxi_dx, const double* dxi_dy, double* volume,
                const double* prev_volume, double* fmat, const int32_t* inifmat_flg, const double* ini_fmat,
                const int32_t* fail);
void tetc_dxidx(const int32_t* node, const double* node_coord, double* dxi_dx, const double* dxi_dy, double* volume,
                double* fmat, const int32_t* inifmat_flg, const double* ini_fmat, const int32_t* fail);

// Strain passes (eroded elements are skipped; tetl also skips rigid ones).
void tetl_compute_strain(const double* fmat, double* rmat, double* umat, double* uinv, double* strain, double* deps,
                         const int32_t* fail, const int32_t* pid, const int32_t* part_matid, const int32_t* mat_type);
// With the element's volumetric averaging of the increment.
void tetq_compute_strain(const double* fmat, double* rmat, double* umat, double* uinv, double* strain, double* deps,
                         const double* volume, const double* inivol, int32_t* invflg, const int32_t* fail);
void tetc_compute_strain(const double* fmat, double* rmat, double* umat, double* uinv, double* strain, double* deps,
                         int32_t* invflg, const int32_t* fail);

// Force passes: subtract the element forces from node_force.
void tetl_internal_forces(const int32_t* node, const double* volume, const double* stress, const double* dxi_dx,
                          const double* rmat, const int32_t* fail, const int32_t* pid, const int32_t* part_matid,
                          const int32_t* mat_type, double* node_force);
void tetq_internal_forces(const int32_t* node, const double* volume, const double* stress, const double* dxi_dx,
                          const double* rmat, const int32_t* fail, double* node_force);
void tetc_internal_forces(const int32_t* node, const double* volume, const double* stress, const double* dxi_dx,
                          const double* rmat, const int32_t* fail, double* node_force);

// Deformation gradient of point ip (from 1) of element (from 1), without F0.
void tetl_compute_fmat(const double* node_coord, const double* dxi_dy, int32_t element, double* f);
void tetq_compute_fmat(const double* node_coord, const double* dxi_dy, int32_t element, int32_t ip, double* f);
void tetc_compute_fmat(const double* node_coord, const double* dxi_dy, int32_t element, int32_t ip, double* f);
