// The 27-node quadratic (hexq) and 64-node cubic (hexc) hexahedra on the CPU.
//
// Passes run over all iglobal(w::hexq_count) / iglobal(w::hexc_count) elements on the store's
// segments as handed in (element 1 of each), point index fastest; inverse
// Jacobians and deformation gradients nine per point, column by column.
#pragma once
#include <cstdint>

// The Jacobian and force passes of both families take the tensor-product
// kernels where the family's functions and points allow; `on` forces the
// per-point kernels, the reference for the others.
void hex_higher_dense_kernels(bool on);
// Whether family 4 or 6 runs the tensor-product kernels now.
bool hex_higher_tensor_form(int32_t family);

void hexq_dn_dxi();
void hexc_dn_dxi();
void hexq_sf(const double* xi, double* n);
void hexc_sf(const double* xi, double* n);
// dN_n/dxi_c at point p (from 0): [n * 3 + c].
const double* hexq_dn(int32_t p);
const double* hexc_dn(int32_t p);

// Jacobian passes; dxi_dx may alias dxi_dy and volume inivol (set-up pass).
void hexq_dxidx(const int32_t* node, const double* node_coord, double* dxi_dx, const double* dxi_dy, double* volume,
                const double* inivol, double* fmat, int32_t* fail, const int32_t* inifmat_flg, const double* ini_fmat,
                const int32_t* pid, const int32_t* part_matid, const int32_t* mat_type);
// Also renews the element size (esize, may be null) from the size factors
// size_sf (four per element, may be null: no factors).
void hexc_dxidx(const int32_t* node, const double* node_coord, double* dxi_dx, const double* dxi_dy, double* volume,
                const double* inivol, double* fmat, int32_t* fail, const int32_t* inifmat_flg, const double* ini_fmat,
                const int32_t* pid, const int32_t* part_matid, const int32_t* mat_type, double* esize,
                const double* size_sf);

void hexq_compute_strain(const double* fmat, double* rmat, double* umat, const int32_t* fail, double* strain,
                         double* deps, int32_t* invflg, const int32_t* pid, const int32_t* part_matid,
                         const int32_t* mat_type, double* uinv);
void hexc_compute_strain(const double* fmat, double* rmat, double* umat, double* uinv, double* strain, double* deps,
                         int32_t* invflg, const int32_t* fail, const int32_t* pid, const int32_t* part_matid,
                         const int32_t* mat_type);

void hexq_internal_forces(const int32_t* node, const double* volume, const double* stress, const double* dxi_dx,
                          const double* rmat, const int32_t* fail, const int32_t* pid, const int32_t* part_matid,
                          const int32_t* mat_type, double* node_force);
void hexc_internal_forces(const int32_t* node, const double* volume, const double* stress, const double* dxi_dx,
                          const double* rmat, const int32_t* fail, const int32_t* pid, const int32_t* part_matid,
                          const int32_t* mat_type, double* node_force);

// Deformation gradient of point ip (from 1) of element (from 1).
void hexq_compute_fmat(int32_t element, int32_t ip, const double* node_coord, const double* dxi_dy,
                       const int32_t* inifmat_flg, const double* ini_fmat, int32_t with_initial, double* f);
void hexc_compute_fmat(int32_t element, int32_t ip, const double* node_coord, const double* dxi_dy,
                       const int32_t* inifmat_flg, const double* ini_fmat, int32_t with_initial, double* f);

// Resisting force of one element (3 reals per node, node by node), with the
// sign opposite to the force pass; nothing for an eroded element.
void hexq_internal_forces_single(int32_t element, double* f);
void hexc_internal_forces_single(int32_t element, double* f);
// The same with the coordinates given.
void hexc_internal_forces_single_1(int32_t element, double* f, const double* node_coord);

// Reference reset of one cubic hexahedron whose nodes moved: the next
// Jacobian pass returns the stored deformation gradient; volume_ratio is the
// new over the old element volume.
void hexc_inifmat(const double* fmat, double* ini_fmat, double* dxi_dx, const double* dxi_dy, double* volume,
                  double* esize, const int32_t* node, const int32_t* fail, const double* node_coord,
                  double& volume_ratio, int32_t element);
// Element volume at the current coordinates over its stored volume.
double hexc_volume_ratio(int32_t element);
