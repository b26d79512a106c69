#pragma once

#include <cstdint>

#include "gpu/material_model.h"
#include "gpu/runtime.h"

// GPU material models of the registry besides the elastic one. Each model
// has getProp (its constant properties), supports (whether it has a kernel
// for a material's parameter row) and runMat (queues the batch's update on
// the stream without waiting; points of eroded elements are left alone).
// Model parameters travel with each launch, so batches of one model on
// several streams or devices do not share a constant block.
namespace material::metal {
MatProperties getProp();
bool supports(const double* row);
void runMat(MatArray a, MatParam p, gpu::rt::Stream stream);
}  // namespace material::metal

namespace material::jc {
MatProperties getProp();
bool supports(const double* row);
void runMat(MatArray a, MatParam p, gpu::rt::Stream stream);
// The update in one of its two forms, which give the same bits: a thread per
// point running the point's stages in turn (runMat's on a device), or the
// stages as phases of a block, whose powers and logarithm then run side by
// side over the block's points (runMat's on the host back end).
enum class Form { point, phased };
void runMatAs(Form form, MatArray a, MatParam p, gpu::rt::Stream stream);
}  // namespace material::jc

namespace material::hoek_brown {
MatProperties getProp();
bool supports(const double* row);
void runMat(MatArray a, MatParam p, gpu::rt::Stream stream);
}  // namespace material::hoek_brown

// Regularisation factor of cubic hexahedra: per active element, the strain
// difference of its point groups 0..7 and 56..63 against their sum, scaled by
// `scale` and capped at `cap`, into one single-precision value per element.
// Any other element type launches nothing.
void kernelComputeRegularization(const std::int32_t* elementErosion, const double* strain, float* factor,
                                 double scale, double cap, std::uint64_t ipPerElement, std::uint64_t elementCount,
                                 std::uint64_t elementType, std::uint64_t maxGridSize, gpu::rt::Stream stream);

namespace material::creep {
MatProperties getProp();
bool supports(const double* row);
void runMat(MatArray a, MatParam p, gpu::rt::Stream stream);
}  // namespace material::creep

namespace material::granular_cap {
MatProperties getProp();
bool supports(const double* row);
void runMat(MatArray a, MatParam p, gpu::rt::Stream stream);
}  // namespace material::granular_cap

namespace material::hjc_concrete {
MatProperties getProp();
bool supports(const double* row);
void runMat(MatArray a, MatParam p, gpu::rt::Stream stream);
}  // namespace material::hjc_concrete

namespace material::ceramic_icoce {
MatProperties getProp();
bool supports(const double* row);
void runMat(MatArray a, MatParam p, gpu::rt::Stream stream);
}  // namespace material::ceramic_icoce

namespace material::fluid {
MatProperties getProp();
bool supports(const double* row);
void runMat(MatArray a, MatParam p, gpu::rt::Stream stream);
}  // namespace material::fluid

namespace material::hot_forming_legacy {
MatProperties getProp();
bool supports(const double* row);
void runMat(MatArray a, MatParam p, gpu::rt::Stream stream);
}  // namespace material::hot_forming_legacy

namespace material::glass {
MatProperties getProp();
bool supports(const double* row);
void runMat(MatArray a, MatParam p, gpu::rt::Stream stream);
}  // namespace material::glass

namespace material::foam {
MatProperties getProp();
bool supports(const double* row);
void runMat(MatArray a, MatParam p, gpu::rt::Stream stream);
}  // namespace material::foam

namespace material::ceramic {
MatProperties getProp();
bool supports(const double* row);
void runMat(MatArray a, MatParam p, gpu::rt::Stream stream);
}  // namespace material::ceramic

namespace material::cable {
MatProperties getProp();
bool supports(const double* row);
void runMat(MatArray a, MatParam p, gpu::rt::Stream stream);
}  // namespace material::cable

namespace material::bergstrom {
MatProperties getProp();
bool supports(const double* row);
void runMat(MatArray a, MatParam p, gpu::rt::Stream stream);
}  // namespace material::bergstrom

namespace material::bergstrom_classic {
MatProperties getProp();
bool supports(const double* row);
void runMat(MatArray a, MatParam p, gpu::rt::Stream stream);
}  // namespace material::bergstrom_classic

namespace material::hss {
MatProperties getProp();
bool supports(const double* row);
void runMat(MatArray a, MatParam p, gpu::rt::Stream stream);
}  // namespace material::hss

namespace material::hot_forming {
MatProperties getProp();
bool supports(const double* row);
void runMat(MatArray a, MatParam p, gpu::rt::Stream stream);
}  // namespace material::hot_forming

// Concretes, ceramics, rubbers, tissue, viscous foam and orthotropic solids.
namespace material::mhjc_concrete {
MatProperties getProp();
bool supports(const double* row);
void runMat(MatArray a, MatParam p, gpu::rt::Stream stream);
}  // namespace material::mhjc_concrete

namespace material::mm_ceramic {
MatProperties getProp();
bool supports(const double* row);
void runMat(MatArray a, MatParam p, gpu::rt::Stream stream);
}  // namespace material::mm_ceramic

namespace material::mm_ost_ceramic {
MatProperties getProp();
bool supports(const double* row);
void runMat(MatArray a, MatParam p, gpu::rt::Stream stream);
}  // namespace material::mm_ost_ceramic

namespace material::mm_concrete {
MatProperties getProp();
bool supports(const double* row);
void runMat(MatArray a, MatParam p, gpu::rt::Stream stream);
}  // namespace material::mm_concrete

namespace material::mooney_rivlin {
MatProperties getProp();
bool supports(const double* row);
void runMat(MatArray a, MatParam p, gpu::rt::Stream stream);
}  // namespace material::mooney_rivlin

namespace material::yeoh {
MatProperties getProp();
bool supports(const double* row);
void runMat(MatArray a, MatParam p, gpu::rt::Stream stream);
}  // namespace material::yeoh

namespace material::tissue_dispersed {
MatProperties getProp();
bool supports(const double* row);
void runMat(MatArray a, MatParam p, gpu::rt::Stream stream);
}  // namespace material::tissue_dispersed

namespace material::viscous_foam {
MatProperties getProp();
bool supports(const double* row);
void runMat(MatArray a, MatParam p, gpu::rt::Stream stream);
}  // namespace material::viscous_foam

namespace material::ortho {
MatProperties getProp();
bool supports(const double* row);
void runMat(MatArray a, MatParam p, gpu::rt::Stream stream);
}  // namespace material::ortho

namespace material::ml_ortho {
MatProperties getProp();
bool supports(const double* row);
void runMat(MatArray a, MatParam p, gpu::rt::Stream stream);
}  // namespace material::ml_ortho

namespace material::forming_r {
MatProperties getProp();
bool supports(const double* row);
void runMat(MatArray a, MatParam p, gpu::rt::Stream stream);
}  // namespace material::forming_r
namespace material::jc_field {
MatProperties getProp();
bool supports(const double* row);
void runMat(MatArray a, MatParam p, gpu::rt::Stream stream);
}  // namespace material::jc_field

namespace material::za {
MatProperties getProp();
bool supports(const double* row);
void runMat(MatArray a, MatParam p, gpu::rt::Stream stream);
}  // namespace material::za

namespace material::steinberg_guinan {
MatProperties getProp();
bool supports(const double* row);
void runMat(MatArray a, MatParam p, gpu::rt::Stream stream);
}  // namespace material::steinberg_guinan

namespace material::viso_plastic {
MatProperties getProp();
bool supports(const double* row);
void runMat(MatArray a, MatParam p, gpu::rt::Stream stream);
}  // namespace material::viso_plastic

namespace material::hybrix {
MatProperties getProp();
bool supports(const double* row);
void runMat(MatArray a, MatParam p, gpu::rt::Stream stream);
}  // namespace material::hybrix

namespace material::soil {
MatProperties getProp();
bool supports(const double* row);
void runMat(MatArray a, MatParam p, gpu::rt::Stream stream);
}  // namespace material::soil

namespace material::jh_ceramic {
MatProperties getProp();
bool supports(const double* row);
void runMat(MatArray a, MatParam p, gpu::rt::Stream stream);
}  // namespace material::jh_ceramic

namespace material::trip {
MatProperties getProp();
bool supports(const double* row);
void runMat(MatArray a, MatParam p, gpu::rt::Stream stream);
}  // namespace material::trip

namespace material::lee_tarver {
MatProperties getProp();
bool supports(const double* row);
void runMat(MatArray a, MatParam p, gpu::rt::Stream stream);
}  // namespace material::lee_tarver

namespace material::concrete {
MatProperties getProp();
bool supports(const double* row);
void runMat(MatArray a, MatParam p, gpu::rt::Stream stream);
}  // namespace material::concrete

namespace material::concrete_legacy {
MatProperties getProp();
bool supports(const double* row);
void runMat(MatArray a, MatParam p, gpu::rt::Stream stream);
}  // namespace material::concrete_legacy

namespace material::concrete_2021 {
MatProperties getProp();
bool supports(const double* row);
void runMat(MatArray a, MatParam p, gpu::rt::Stream stream);
}  // namespace material::concrete_2021

namespace material::explosive_jwl {
MatProperties getProp();
bool supports(const double* row);
void runMat(MatArray a, MatParam p, gpu::rt::Stream stream);
}  // namespace material::explosive_jwl

namespace material::fabric {
MatProperties getProp();
bool supports(const double* row);
void runMat(MatArray a, MatParam p, gpu::rt::Stream stream);
}  // namespace material::fabric

namespace material::fabric_isotropic {
MatProperties getProp();
bool supports(const double* row);
void runMat(MatArray a, MatParam p, gpu::rt::Stream stream);
}  // namespace material::fabric_isotropic

namespace material::concrete_internal {
MatProperties getProp();
bool supports(const double* row);
void runMat(MatArray a, MatParam p, gpu::rt::Stream stream);
}  // namespace material::concrete_internal

namespace material::explosive_init {
MatProperties getProp();
bool supports(const double* row);
void runMat(MatArray a, MatParam p, gpu::rt::Stream stream);
}  // namespace material::explosive_init

namespace material::explosive_hvrb {
MatProperties getProp();
bool supports(const double* row);
void runMat(MatArray a, MatParam p, gpu::rt::Stream stream);
}  // namespace material::explosive_hvrb
