#pragma once

// Shared parts of the rubber kernels (Mooney-Rivlin, Yeoh): the thermal
// card of the row, the arrays a point reads and writes with its launch, the
// thermal part of the volumetric strain, the heat capacity and heating, and
// the filtered deviatoric strain rates of the viscous terms.

#include <cstdint>

#include "gpu/device_math.h"
#include "gpu/gpu_error.h"
#include "gpu/kernel.h"
#include "gpu/material_device.h"
#include "gpu/material_model.h"
#include "kernel_mat_solid.h"

namespace material::rubber {

struct Thermal {
  std::int32_t expansionCurve, heatCapacityCurve;
  double alpha, cp, heatFraction, tRef;
};

// Thermal card of a rubber row: expansion and heat capacity curves (entries
// 76 and 77, 0 for none), expansion coefficient, heat capacity, heat
// fraction and reference temperature.
inline Thermal thermalFromRow(const double* P) {
  return Thermal{gpu::nint(P[76]) - 1, gpu::nint(P[77]) - 1, P[70], P[71], P[73], P[74]};
}

KORVANE_HD inline double heatCapacity(const Thermal& th, const std::int32_t* table, const double* pts, double t) {
  return th.heatCapacityCurve >= 0 ? device::curveValue(table, pts, th.heatCapacityCurve, t) : th.cp;
}

// Total volumetric strain less the thermal expansion at temperature t.
KORVANE_HD inline double mechanicalVolumetricStrain(const Thermal& th, const std::int32_t* table, const double* pts,
                                                    const double* strain, double t) {
  double ev = strain[0] + strain[1] + strain[2];
  if (th.expansionCurve >= 0)
    ev += 3.0 * (device::curveValue(table, pts, th.expansionCurve, th.tRef) -
                 device::curveValue(table, pts, th.expansionCurve, t));
  else
    ev -= th.alpha * (t - th.tRef);
  return ev;
}

// Deviatoric strain increment, tensor shears.
KORVANE_HD inline void deviatoricIncrement(const double* deps, double* de) {
  const double dm = (deps[0] + deps[1] + deps[2]) / 3.0;
  for (int c = 0; c < 3; ++c) de[c] = deps[c] - dm;
  for (int c = 3; c < 6; ++c) de[c] = 0.5 * deps[c];
}

// One viscous term of modulus g and decay time beta on its rate state h;
// adds 2 g h to sv and returns the decay factor.
KORVANE_HD inline double viscousTerm(double g, double beta, double dt, const double* de, double* h, double* sv) {
  const double e = beta > 0.0 ? std::exp(-dt / beta) : 0.0;
  for (int c = 0; c < 6; ++c) {
    h[c] = e * h[c] + (1.0 - e) * de[c] / dt;
    sv[c] += 2.0 * g * h[c];
  }
  return e;
}

// Adds the viscous stress v to s; returns its work density on the
// deviatoric increment de (shears counted twice).
KORVANE_HD inline double addViscous(const double* v, const double* de, double* s) {
  double w = 0.0;
  for (int k = 0; k < 6; ++k) {
    s[k] += v[k];
    w += (k < 3 ? 1.0 : 2.0) * v[k] * de[k];
  }
  return w;
}

// C = F^T F of a deformation gradient stored component by component
// (component k of point i at k * stride + i, column by column): the stress
// is formed in the unrotated frame that the element forces turn by R.
KORVANE_HD inline void rightCauchyGreen(const double* F, std::uint64_t stride, std::uint64_t i, double* f, double* c) {
  for (int k = 0; k < 9; ++k) f[k] = F[k * stride + i];
  auto cc = [f](int r, int s) { return f[3 * r] * f[3 * s] + f[3 * r + 1] * f[3 * s + 1] + f[3 * r + 2] * f[3 * s + 2]; };
  c[0] = cc(0, 0), c[1] = cc(1, 1), c[2] = cc(2, 2), c[3] = cc(0, 1), c[4] = cc(1, 2), c[5] = cc(2, 0);
}

KORVANE_HD inline double det3(const double* f) {
  return f[0] * (f[4] * f[8] - f[7] * f[5]) - f[3] * (f[1] * f[8] - f[7] * f[2]) + f[6] * (f[1] * f[5] - f[4] * f[2]);
}

// Temperature t raised by the work density dw at density rho (unchanged
// without a heat capacity or a density).
KORVANE_HD inline double heated(const Thermal& th, const std::int32_t* table, const double* pts, double rho, double dw,
                                double t) {
  const double cp = heatCapacity(th, table, pts, t);
  if (cp != 0.0 && rho > 0.0) t += dw / (rho * cp);
  return t;
}

// The arrays a rubber kernel reads and writes, point by point: q points an
// element, n points in all, the deformation gradient component by component
// at stride.
struct RubberPoints {
  const std::int32_t* erosion;
  const std::int32_t* curveTable;
  const double* curvePoints;
  double* stress;
  const double* strain;
  const double* strainInc;
  const double* defGrad;
  double* sv;
  const double* eosState;
  std::int32_t eosId;
  double* decay;
  std::int32_t nsv;
  std::uint64_t stride, q, n;

  KORVANE_HD bool skipped(std::uint64_t i) const { return i >= n || erosion[i / q] > 0; }

  // Mean stress of point i at temperature t: from the equation of state
  // when the part has one, else K times the mechanical volumetric strain ev.
  KORVANE_HD double meanStress(const Thermal& th, double K, std::uint64_t i, double t, double& ev) const {
    ev = mechanicalVolumetricStrain(th, curveTable, curvePoints, strain + 6 * i, t);
    return eosId != 0 ? -eosState[i] : K * ev;
  }

  KORVANE_HD void store(std::uint64_t i, const double* s, double dec) const {
    double* sig = stress + 6 * i;
    for (int k = 0; k < 6; ++k) sig[k] = s[k];
    decay[i] = dec;
  }
};

// The points of a material block as a launch.
inline RubberPoints rubberPoints(const MatArray& a, const MatParam& p) {
  return RubberPoints{a.elementErosion, a.curveTable,     a.curvePoints,       a.stress,
                      a.strain,         a.strainIncrement, a.defGradSoA,        a.stateVariables,
                      a.eosState,       p.eosId,           a.stiffnessAux,      p.numStateVariables,
                      p.pointStride,    p.ipPerElement,    p.pointCount};
}

// Launches kernel k over its points, 192 threads a block.
template <class Kernel>
void launchRubber(const Kernel& k, gpu::rt::Stream stream, const char* file, int line) {
  if (k.pts.n == 0 || k.pts.q == 0) return;
  gpu::launch(k, gpu::Dim{solid::blocksOf(k.pts.n, 192), 1}, gpu::Dim{192, 1}, stream);
  __checkMsg("kernel", file, line);
}

}  // namespace material::rubber
