// Parametric location: how far a parametric point of an element family lies
// outside the family's reference domain.
#pragma once
#include <cstdint>

// d = the distance outside (0 inside): hexahedra max |xi| - 1, tetrahedra
// -min L, prisms and other codes max(|zeta| - 1, -min L); true when d <= tol.
bool parloc_inside(const double* xi, int32_t family, double tol, double& d);
