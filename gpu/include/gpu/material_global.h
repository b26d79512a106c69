#pragma once

#include <cstdint>

#include "gpu/runtime.h"

// Small kernels shared by the material models and the registry: elastic
// trial updates, per-element stiffness folds, the material failure check and
// copies between the state variables and the output arrays. One thread per
// integration point; element of point i = i / ipPerElement. Strain
// increments carry engineering shears.

// Elastic trial: normal stresses get 2G e_k + K tr (bulk part only where the
// variant has one), shears G gamma. With the rate flag the effective
// deviatoric strain rate sqrt(2/3 e:e) / dt goes to rate.
void kernelMatElasticUpdate(const std::int32_t* elementErosion, const double* strainIncrement, double* stress,
                            double* rate, double G, double K, double dt, bool withRate, std::uint64_t ipPerElement,
                            std::uint64_t pointCount, gpu::rt::Stream stream);
// Deviatoric trial only; the trace of the increment goes to volIncrement.
void kernelMatElasticUpdateGranular(const std::int32_t* elementErosion, const double* strainIncrement, double* stress,
                                    double* volIncrement, double G, std::uint64_t ipPerElement,
                                    std::uint64_t pointCount, gpu::rt::Stream stream);
// Deviatoric trial plus the rate.
void kernelMatElasticUpdateHJCConcrete(const std::int32_t* elementErosion, const double* strainIncrement,
                                       double* stress, double* rate, double G, double dt, std::uint64_t ipPerElement,
                                       std::uint64_t pointCount, gpu::rt::Stream stream);
// Trial with the rate and per-point moduli from state variables 1 and 2 of
// a 22-variable block.
void kernelMatElasticUpdateJCField(const std::int32_t* elementErosion, const double* strainIncrement, double* stress,
                                   double* rate, const double* stateVariables, double dt, std::uint64_t ipPerElement,
                                   std::uint64_t pointCount, gpu::rt::Stream stream);
void kernelMatElasticUpdateFoam(const std::int32_t* elementErosion, const double* strainIncrement, double* stress,
                                double G, double K, std::uint64_t ipPerElement, std::uint64_t pointCount,
                                gpu::rt::Stream stream);

// elementStiffness[6e + slot] = maximum (minimum) of values over the points
// of element e, eroded or not. An element type outside 1..9 launches nothing.
void kernelMatStiffMax(const double* values, double* elementStiffness, std::int32_t slot, std::uint64_t ipPerElement,
                       std::uint64_t pointCount, std::uint64_t elementType, gpu::rt::Stream stream);
void kernelMatStiffMin(const double* values, double* elementStiffness, std::int32_t slot, std::uint64_t ipPerElement,
                       std::uint64_t pointCount, std::uint64_t elementType, gpu::rt::Stream stream);
// Active elements with at least max(1, points / 4) failed points get erosion
// code 4. Runs on the default stream.
void kernelMatCheckFailure(const std::int32_t* ipFailed, std::int32_t* elementErosion, std::uint64_t ipPerElement,
                           std::uint64_t pointCount, std::uint64_t elementType, gpu::rt::Stream stream);

// Points of active elements whose damage (the state variable at loc)
// has reached 1 are marked failed; a position outside the state variables
// launches nothing.
void kernelMatMarkDamageFailure(std::int32_t* ipFailed, const std::int32_t* elementErosion,
                                const double* stateVariables, std::int32_t numStateVariables, std::int32_t loc,
                                std::uint64_t ipPerElement, std::uint64_t pointCount, gpu::rt::Stream stream);

// Copies; a position of -1 launches nothing.
void kernelMatExtractEqPlStrain(float* out, const double* stateVariables, std::int32_t numStateVariables,
                                std::int32_t loc, std::uint64_t pointCount, gpu::rt::Stream stream);
void kernelMatExtractThermal(double* temperature, const double* stateVariables, std::int32_t numStateVariables,
                             std::int32_t loc, std::uint64_t pointCount, gpu::rt::Stream stream);
void kernelMatModifyThermal(const double* temperature, double* stateVariables, std::int32_t numStateVariables,
                            std::int32_t loc, std::uint64_t pointCount, gpu::rt::Stream stream);
void kernelMatExtractDamageSplit(float* damageOut, const double* stateVariables, std::int32_t numStateVariables,
                                 std::int32_t loc, std::uint64_t pointCount, gpu::rt::Stream stream);
// Damage of criterion N from the values A, B at the two positions: N = 2, 6,
// 12 the larger, N = 8 B, otherwise A.
void kernelMatExtractPropDamage(float* damageOut, const double* stateVariables, std::int32_t criterion,
                                std::int32_t numStateVariables, std::int32_t locA, std::int32_t locB,
                                std::uint64_t pointCount, gpu::rt::Stream stream);
// The damage node splitting accumulates (split_damage::ofPoint): the
// criterion's variable of a damage card of kind N at the type's first and
// second damage positions, the type's node-splitting damage at locSplit
// without a card; positions of -1 read nothing.
void kernelMatExtractSplitDamage(float* damageOut, const double* stateVariables, std::int32_t criterion,
                                 std::int32_t numStateVariables, std::int32_t locSplit, std::int32_t locA,
                                 std::int32_t locB, std::uint64_t pointCount, gpu::rt::Stream stream);

// Points per element of a GPU solid element type 1..9 (0 otherwise).
std::uint32_t pointsOfElementType(std::uint64_t elementType);

// Equations of state.
namespace eos {

// s1, s2, s3: the Hugoniot fit's terms in eta, eta^2, eta^3 (the card's s,
// S2 and S3); q1, q2: viscosity coefficients (0: 1.5 and 0.06).
struct Gruneisen {
  double density, stiffnessM, bulkModulusK, s1, gamma0, viscLength, q1, q2, dt, time, s2, s3;
};

struct GenericEos {
  double density, stiffnessM, gamma;
  std::int32_t coldCurve, thermalCurve;  // 0-based curve numbers
  double dt, time;
};

}  // namespace eos

// Energy half step: E -= 0.5 V p tr(de); with the write flag also stores
// tr(de) into volStrainIncrement. The point count is the stride of eosState.
void kernelUpdateEOS(const double* strainIncrement, double* volStrainIncrement, const double* volume,
                     double* eosState, std::uint32_t write, std::uint64_t pointCount, gpu::rt::Stream stream);
void kernelEOSGruneisen(const std::int32_t* elementErosion, const double* volStrainIncrementEos, const double* strain,
                        const double* volume, const double* initialVolume, const double* elementSize,
                        double* eosState, double* bulkModulus, double* bulkViscosity, const eos::Gruneisen& record,
                        std::uint64_t pointStride, std::uint64_t ipPerElement, std::uint64_t pointCount,
                        gpu::rt::Stream stream);
void kernelEOSGeneric(const std::int32_t* elementErosion, const std::int32_t* curveTable, const double* curvePoints,
                      const double* volStrainIncrementEos, const double* strain, const double* initialVolume,
                      const double* elementSize, double* eosState, double* bulkModulus, double* bulkViscosity,
                      const eos::GenericEos& record, std::uint64_t pointStride, std::uint64_t ipPerElement,
                      std::uint64_t pointCount, gpu::rt::Stream stream);
