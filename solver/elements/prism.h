// The prisms on the CPU: linear (pril, 6 nodes, 6 points), quadratic (priq,
// 18 nodes, 9 points) and cubic (pric, 40 nodes, 28 points).
//
// pril keeps the nine-value inverse of its Jacobian by (L1, L2, zeta) formed
// with twice the shape-function derivatives; priq and pric keep per point the
// twelve derivatives of (L1, L2, L3, zeta) by x, y, z (parameter fastest).
// Passes run over all iglobal(7..9) elements on the store's segments as
// handed in (element 1 of each).
#pragma once
#include <cstdint>

void pril_dn_dxi();
// dN_n/dxi_c of pril at point p (from 0), as its Jacobian pass uses them:
// [n * 3 + c].
const double* pril_dn(int32_t p);
void priq_dn_dxi();
void pric_dn_dxi();
// N at (L1, L2, L3, zeta); pril ignores L3 and uses 1 - L1 - L2.
void pril_sf(const double* xi, double* n);
void priq_sf(const double* xi, double* n);
void pric_sf(const double* xi, double* n);

// Jacobian passes (an inverted point erodes its element with code 5).
void pril_dxidx(const int32_t* node, const double* node_coord, double* dxi_dx, const double* dxi_dy, double* volume,
                const double* inivol, double* fmat, const int32_t* fail, const int32_t* inifmat_flg,
                const double* ini_fmat);
void priq_dxidx(const int32_t* node, const double* node_coord, double* dxi_dx, const double* dxi_dy, double* volume,
                double* fmat, const int32_t* fail, const int32_t* inifmat_flg, const double* ini_fmat);
void pric_dxidx(const int32_t* node, const double* node_coord, double* dxi_dx, const double* dxi_dy, double* volume,
                double* fmat, const int32_t* fail, const int32_t* inifmat_flg, const double* ini_fmat);

// Strain passes (eroded elements skipped); pril with the element's
// volumetric correction.
void pril_compute_strain(const double* fmat, double* rmat, double* umat, double* uinv, double* strain, double* deps,
                         const double* volume, const double* inivol, int32_t* invflg, const int32_t* fail);
void priq_compute_strain(const double* fmat, double* rmat, double* umat, double* uinv, double* strain, double* deps,
                         int32_t* invflg, const int32_t* fail);
void pric_compute_strain(const double* fmat, double* rmat, double* umat, double* uinv, double* strain, double* deps,
                         int32_t* invflg, const int32_t* fail);

// Force passes: subtract the element forces from node_force.
void pril_internal_forces(const int32_t* node, const double* volume, const double* stress, const double* dxi_dx,
                          const double* rmat, const int32_t* fail, double* node_force);
void priq_internal_forces(const int32_t* node, const double* volume, const double* stress, const double* dxi_dx,
                          const double* rmat, const int32_t* fail, double* node_force);
void pric_internal_forces(const int32_t* node, const double* volume, const double* stress, const double* dxi_dx,
                          const double* rmat, const int32_t* fail, double* node_force);

// Deformation gradient of point ip (from 1) of element (from 1).
void prism_compute_fmat(int32_t family, int32_t element, int32_t ip, const double* node_coord, const double* dxi_dy,
                        const int32_t* inifmat_flg, const double* ini_fmat, int32_t with_initial, double* f);

// Reference resets of one element whose nodes moved: the next Jacobian pass
// returns the stored deformation gradient. pril keeps each point's volume
// ratio; pric returns the new over the old element volume.
void pril_inifmat(const double* fmat, double* ini_fmat, double* dxi_dx, const double* dxi_dy, double* volume,
                  double* inivol, const int32_t* node, const int32_t* fail, const double* node_coord,
                  int32_t element);
void pric_inifmat(int32_t element, const double* fmat, double* ini_fmat, double* dxi_dx, const double* dxi_dy,
                  double* volume, const int32_t* fail, const double* node_coord, double& volume_ratio);
// Force-distribution function of node (1..40) of the cubic prism at
// (L1, L2, L3, zeta): non-negative, 0 for a node outside 1..40.
double pric_sfun_force(double l1, double l2, double l3, double zeta, int32_t node);
