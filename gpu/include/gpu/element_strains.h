#pragma once

#include <cstdint>

#include "gpu/runtime.h"

namespace material::elastic {
struct HexUpdate;
}

// Strains and rotations of the solid families: Jacobians from the node
// coordinates, inverse and point volume, deformation gradient, polar
// decomposition and the strain increment in the unrotated frame. Matrices
// per point are strided by the point count (value v of point i at
// v * pointCount + i); rotation, stretches and strains are point-major.
namespace element::defgrad {

// jacobian[3c + j] = dx_j/dxi_c; dnDxiTable entry (n * Q + p) * C + c, with C
// = 3 natural coordinates for hexahedra and the linear prism, 4 for
// tetrahedra and the quadratic and cubic prisms.
void kernelDxDxi(const std::int32_t* erosion, const std::int32_t* rigid, double* jacobian, const double* dnDxiTable,
                 const std::int32_t* connectivity, const double* nodeCoord, std::uint64_t numElements,
                 std::uint32_t nodesPerElement, std::uint32_t ipPerElement, int elementType, gpu::rt::Stream stream);

// dxiDx[C a + c] = dxi_c/dx_a and volume = max(w_p det J, 1e-20); a point with
// w_p det J <= 0 sets its element's code to 5 and zero derivatives (prisms of
// four coordinates: valid for a negative w_p det J, volume its magnitude).
void kernelInverseAsymm(std::int32_t* erosion, const std::int32_t* rigid, const double* jacobian, double* dxiDx,
                        double* volume, const double* weights, std::uint32_t ipPerElement, std::uint64_t pointCount,
                        int elementType, gpu::rt::Stream stream);

// F[3a + j] = sum_c J[3c + j] dxiDy[C a + c]; with multiplyInitial the
// relative gradient goes to `relative` and F = F_rel F_0. Identity for rigid
// and eroded elements.
void kernelFMatrix(const std::int32_t* erosion, const std::int32_t* rigid, const double* jacobian,
                   const double* dxiDyInitial, double* relative, const double* defGradInitial, double* defGrad,
                   std::uint32_t ipPerElement, std::uint64_t pointCount, bool multiplyInitial, int elementType,
                   gpu::rt::Stream stream);

// The three steps above in one launch for the hexahedral families whose
// nodes are their points (types 2, 4, 6 and 7), with the same results bit for
// bit: the Jacobian rows (in `jacobian`; none with a null `jacobian`, the
// step's own call, which reads them nowhere else), dxiDx, the volumes, the
// codes and F = J dxiDy (into defGrad; the caller multiplies by an initial
// gradient). With null dxiDx and volume only the codes and F are written.
// Returns false, launching nothing, for the other families.
bool kernelGeometry(std::int32_t* erosion, const std::int32_t* rigid, double* jacobian, const double* dnDxiTable,
                    const std::int32_t* connectivity, const double* nodeCoord, double* dxiDx, double* volume,
                    const double* weights, const double* dxiDyInitial, double* defGrad, std::uint32_t nodesPerElement,
                    std::uint32_t ipPerElement, std::uint64_t pointCount, int elementType, gpu::rt::Stream stream);

// Cubic hexahedra (type 6): elementSize = 1.4 / sqrt(m), m the largest
// |grad xi_c|^2 / ((1 + s_c) s_3) over the element's points and directions
// (s the element's four size factors; at least 1e-20). Rigid and eroded
// elements keep their size; other types launch nothing.
void kernelElementSize(const std::int32_t* erosion, const std::int32_t* rigid, const double* dxiDx,
                       double* elementSize, const double* sizeScale, std::uint32_t ipPerElement,
                       std::uint64_t pointCount, int elementType, gpu::rt::Stream stream);

}  // namespace element::defgrad

namespace element::strains {

// F = R U; rotation (9, value 3a + j = R_ja), stretch and its inverse (6
// each). A non-positive eigenvalue of F^T F sets code 5 and zero outputs.
// With stretchOld, points of inactive elements take their stretch from it.
void kernelPolarDecomposition(std::int32_t* erosion, const std::int32_t* rigid, const double* defGrad,
                              double* rotation, double* stretch, double* stretchInv, std::uint32_t ipPerElement,
                              std::uint64_t pointCount, gpu::rt::Stream stream, const double* stretchOld = nullptr);

// Symmetric part of (U_new - U_old)(U_new^-1 + U_old^-1)/2 in engineering
// form; a component above incrementLimit in magnitude, or not a number, sets
// code 8. With advance, points
// of inactive elements get a zero increment and every point's new stretch
// and inverse are copied over the old ones once read (the step's end).
void kernelStrains(std::int32_t* erosion, const std::int32_t* rigid, const double* stretchNew, double* stretchOld,
                   const double* stretchInvNew, double* stretchInvOld, double* increment, std::uint32_t ipPerElement,
                   std::int64_t maxGridSize, std::uint64_t pointCount, gpu::rt::Stream stream, bool advance = false,
                   double incrementLimit = 1.0);

// kernelPolarDecomposition (with stretchOld) and then kernelStrains (with
// advance) in one launch, with the same results: each block of points forms
// its increments right after its decomposition. The new stretch goes
// straight into stretchOld (the previous stretch of the next step), as
// kernelStrains leaves it. With dilatationType 2 (linear hexahedra) or 7
// (linear prisms), kernelAverageDilatation of that type follows in the same
// launch; with 0 the strain is left alone.
void kernelPolarStrains(std::int32_t* erosion, const std::int32_t* rigid, const double* defGrad, double* rotation,
                        double* stretchInvNew, double* stretchOld, double* stretchInvOld,
                        double* increment, std::uint32_t ipPerElement, std::uint64_t pointCount,
                        gpu::rt::Stream stream, int dilatationType = 0, const double* initialVolume = nullptr,
                        const double* volume = nullptr, double* strain = nullptr, double incrementLimit = 1.0);

// The strain step of linear hexahedra (type 2, 8 points) and prisms (type 7,
// 6 points) in one launch: element::defgrad::kernelGeometry (without the
// Jacobian rows) and kernelPolarStrains with the element dilatation, with the
// same results bit for bit. F goes to defGrad only when it is given (null:
// the gradient stays in the launch). The inverse stretch has one array: the
// previous one (kernelPolarStrains' stretchInvOld) is read from stretchInv
// before the new one replaces it. Returns false, launching nothing, for
// the other families (strainsInOneLaunch false). The host back end runs a
// block as one thread of plain loops over its points; threadPerPoint runs
// the device's form instead, a thread a point (the same bits: for tests).
// With update (linear hexahedra in the host form only; false and nothing
// launched otherwise) each block also takes the elastic update of its
// elements from the strains, increments and volumes it has formed, as
// material::elastic::HexUpdate describes.
//
// With update and its forces (slotForce) and rows, a block of linear
// hexahedra (kHexRowBlock points, whole elements) whose elements are all
// active before and after its rows are formed, every point with a valid
// volume and a positive-definite stretch, leaves its inverse rows and, with
// rows->rotation, its rotation rows unstored (the forces take them from the
// block's storage): rows->skipped[b] holds which (kHexRowsInverse,
// kHexRowsRotation) for such a block b and 0 for the others, and
// rows->left says whether the launch marked them (false: every row stored,
// skipped untouched). kernelStrainRowsHex stores a marked block's rows
// later from the launch's coordinates and its codes as they were at its
// start. rows->pending marks the blocks the previous such launch left (null:
// none), with its coordinates and codes: a block of those that does not
// leave its rows in this launch stores the previous ones first, so that its
// points that keep their rows (inactive, or set inactive before their rows)
// keep the previous launch's.
bool strainsInOneLaunch(int elementType, std::uint32_t nodesPerElement, std::uint32_t ipPerElement);
inline constexpr unsigned kHexRowBlock = 64;
inline constexpr std::uint8_t kHexRowsInverse = 1, kHexRowsRotation = 2;
struct HexRows {
  std::uint8_t* skipped = nullptr;  // hexRowBlocks(pointCount) flags
  bool rotation = true;
  const std::uint8_t* pending = nullptr;
  const double* pendingCoord = nullptr;
  std::int32_t* pendingCodes = nullptr;
  bool left = false;
};
std::uint64_t hexRowBlocks(std::uint64_t pointCount);

// Worker threads that run a launch's blocks on the host back end (1 on a
// device).
int launchWorkers();
bool kernelStrainsHex(std::int32_t* erosion, const std::int32_t* rigid, const double* dnDxiTable,
                      const std::int32_t* connectivity, const double* nodeCoord, double* dxiDx, double* volume,
                      const double* weights, const double* dxiDyInitial, double* defGrad, double* rotation,
                      double* stretchInv, double* stretchOld, double* increment, const double* initialVolume,
                      double* strain, std::uint32_t nodesPerElement, std::uint32_t ipPerElement,
                      std::uint64_t pointCount, int elementType, gpu::rt::Stream stream,
                      bool threadPerPoint = false, const material::elastic::HexUpdate* update = nullptr,
                      HexRows* rows = nullptr, double incrementLimit = 1.0);
// The inverse and rotation rows that a launch of kernelStrainsHex left
// unstored (skipped), formed with the launch's own operations from its
// coordinates and its codes at its start; nothing else is written. Host
// back end only (nothing on a device, where no launch leaves rows).
void kernelStrainRowsHex(std::int32_t* erosion, const std::int32_t* rigid, const double* dnDxiTable,
                         const std::int32_t* connectivity, const double* nodeCoord, double* dxiDx,
                         const double* weights, const double* dxiDyInitial, double* rotation,
                         const std::uint8_t* skipped, std::uint64_t pointCount, gpu::rt::Stream stream);

// Linear hexahedra (8 points) and prisms (6): every point's volumetric
// strain becomes ln(V / V0) of its element; strain advanced by the increment.
void kernelAverageDilatation(const std::int32_t* erosion, const std::int32_t* rigid, const double* initialVolume,
                             const double* volume, double* strain, double* increment, std::uint64_t pointCount,
                             int elementType, gpu::rt::Stream stream);

// Quadratic tetrahedra (type 3): the volumetric increments of an element's
// points move by 0.98 m^0.05 of their distance to the element's
// volume-weighted mean (m its smallest volume ratio); strain advanced.
void kernelAveragePressure(const std::int32_t* erosion, const std::int32_t* rigid, const double* initialVolume,
                           const double* volume, double* strain, double* increment, std::uint64_t pointCount,
                           int elementType, gpu::rt::Stream stream);

}  // namespace element::strains
