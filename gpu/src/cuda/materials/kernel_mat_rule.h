#pragma once

// Shared parts of the plasticity kernels that carry the material's damage
// rule (one instance per rule): the rule's card in the row, the check that
// the rule is built, and the arrays a point reads and writes.

#include <cstdint>

#include "gpu/device_math.h"
#include "gpu/material_model.h"

namespace material::rule {

// The damage rule of a row: rule number (entry 79, 0 to 20), erosion option
// (80) and the rule's twelve parameters (81 to 92).
struct DamageCard {
  std::int32_t damageType, erosion;
  double d[12];

  void readDamage(const double* P) {
    damageType = gpu::nint(P[79]), erosion = gpu::nint(P[80]);
    for (int k = 0; k < 12; ++k) d[k] = P[81 + k];
  }
};

inline bool ruleBuilt(const double* row) {
  const int D = gpu::nint(row[79]);
  return D >= 0 && D <= 20;
}

// The arrays a point of the block reads and writes: q points an element, n
// points in all, nsv history values a point.
struct RulePoints {
  std::int32_t* ipFailed;
  const std::int32_t* erosion;
  const std::int32_t* curveIndex;
  const double* curvePoints;
  double* stress;
  const double* strain;
  const double* strainIncrement;
  double* sv;
  std::int32_t nsv;
  std::uint64_t q, n;
};

inline RulePoints rulePoints(const MatArray& a, const MatParam& p) {
  return RulePoints{a.ipFailed, a.elementErosion,  a.curveTable,     a.curvePoints,      a.stress,
                    a.strain,   a.strainIncrement, a.stateVariables, p.numStateVariables, p.ipPerElement,
                    p.pointCount};
}

}  // namespace material::rule
