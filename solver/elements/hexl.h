// The 8-node linear hexahedron on the CPU: shape functions, Jacobian pass,
// strain pass, force pass and the single-point deformation gradient.
//
// Passes run over all iglobal(w::hexl_count) elements of the family on the store's
// segments as handed in (pointers to element 1 of each segment). Matrices are
// stored column by column, nine per integration point; symmetric tensors as
// six components xx, yy, zz, xy, yz, zx; the point index runs fastest.
#pragma once
#include <cstdint>

inline constexpr int hexl_nip = 8;
// Stored abscissa of the 2x2x2 rule (the points sit at the corners scaled by it).
inline constexpr double hexl_gauss = 0.57735;

// Parametric derivatives dN(dir, point, node), direction fastest.
const double* hexl_dn();
// Fills the hexl blocks of the shape-function tables.
void hexl_dn_dxi();
// N_1..N_8 at one parametric point.
void hexl_sf(const double* xi, double* n);

// Jacobian pass. dxi_dx may alias dxi_dy and volume may alias inivol (the
// set-up pass on the initial coordinates); a null dxi_dx is not stored.
void hexl_dxidx(const int32_t* node, const double* node_coord, double* dxi_dx, const double* dxi_dy, double* volume,
                const double* inivol, double* fmat, int32_t* fail, const int32_t* inifmat_flg, const double* ini_fmat,
                const int32_t* pid, const int32_t* part_matid, const int32_t* mat_type);

// Strain pass: rotation and stretch, strain increment, total strain with the
// element's volumetric correction.
void hexl_compute_strain(const double* fmat, double* rmat, double* umat, double* uinv, double* strain, double* deps,
                         const double* volume, const double* inivol, int32_t* invflg, const int32_t* fail,
                         const int32_t* pid, const int32_t* part_matid, const int32_t* mat_type);

// Batch forms for elements e0 ... e1 - 1 (0-based): dxi_dx is the batch's
// own block, 72 values an element from e0; the forces leave out the
// elements failed or marked in eroded (by e - e0).
void hexl_batch_jacobians(int32_t e0, int32_t e1, const int32_t* node, const double* node_coord, double* dxi_dx,
                          const double* dxi_dy, double* volume, const double* inivol, double* fmat, const int32_t* fail,
                          const int32_t* inifmat_flg, const double* ini_fmat, const int32_t* pid,
                          const int32_t* part_matid, const int32_t* mat_type);
// The gradients of element e of a batch from e0: its 72 values in fmat,
// or, where the store holds none (fmat null: a run that steps its linear
// hexahedra batch by batch and reads their gradients nowhere else), in the
// batch's scratch, which lives from the Jacobians to the strains of the batch.
double* hexl_batch_gradient(double* fmat, int32_t e0, int32_t e);
// The gradients the set-up's reference pass leaves (the reference
// Jacobians times the derivatives not yet formed): for a store that makes
// them after that pass.
void hexl_reference_gradients(int32_t count, const int32_t* node, const double* ini_coord, double* fmat);
void hexl_batch_forces(int32_t e0, int32_t e1, const int32_t* node, const double* volume, const double* stress,
                       const double* dxi_dx, const double* rmat, const int32_t* fail, const char* eroded,
                       const int32_t* pid, const int32_t* part_matid, const int32_t* mat_type, double* node_force);
// Force pass: subtracts the element forces from node_force. Without dxi_dx
// (null: a model that fits the machine only so, or one whose element work
// was meant for the GPU engine) the points' derivatives are
// formed again from node_coord, the coordinates of the step's Jacobian pass,
// as that pass formed them (the same bits; a longer pass).
void hexl_internal_forces(const int32_t* node, const double* node_coord, const double* volume, const double* stress,
                          const double* dxi_dx, const double* rmat, const int32_t* fail, const int32_t* pid,
                          const int32_t* part_matid, const int32_t* mat_type, double* node_force);

// Deformation gradient of point ip (from 1) of element (from 1); stores the
// point's Jacobian determinant as its reference volume.
void hexl_compute_fmat(int32_t element, int32_t ip, const double* node_coord, double* inivol, const double* dxi_dy,
                       const int32_t* inifmat_flg, const double* ini_fmat, int32_t with_initial, double* f);

// Reference reset of one element (from 1) whose node coordinates changed:
// keeps each point's deformation gradient and volume ratio; returns the new
// over the old element volume and renews the element size (a null dxi_dx is
// not stored).
void hexl_inifmat(const double* fmat, double* ini_fmat, double* dxi_dx, const double* dxi_dy, double* volume,
                  double* inivol, double* esize, const int32_t* node, const int32_t* fail, const double* node_coord,
                  double& volume_ratio, int32_t element);

// Internal force vector of one element (24 reals, node by node, x, y, z),
// with the sign of the element's resistance (the force pass subtracts it).
void hexl_internal_forces_single(int32_t element, double* f);

// The breathing mode of one element with its lumped mass (rho V / 8 at each
// node): the node motions u_a = dV/dx_a, the volume gradients as the 2x2x2
// rule integrates them (the volume the element's mean pressure reads).
// The mean pressure alone gives it the squared frequency 8 K / rho * bulk,
// bulk = sum |dV/dx_a|^2 / V^2; its deviatoric strain energy over its
// kinetic-energy norm is G / rho * shear (0 for a cube, whose breathing is a
// pure dilatation). Both 0 for an element of no volume or an inverted point.
struct HexlBreathing {
  double bulk = 0.0;
  double shear = 0.0;
};
HexlBreathing hexl_breathing(const int32_t* nodes, const double* node_coord);
