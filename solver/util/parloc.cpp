/*
 * Takes the worst violation of the family's bounds and clamps it at zero, so points inside and on
 * the boundary both give d = 0.
 */
#include "solver/util/parloc.h"

#include <algorithm>
#include <cmath>

bool parloc_inside(const double* xi, int32_t family, double tol, double& d) {
  if (family == 2 || family == 4 || family == 6)
    d = std::max({std::fabs(xi[0]), std::fabs(xi[1]), std::fabs(xi[2])}) - 1.0;
  else if (family == 1 || family == 3 || family == 5)
    d = -std::min({xi[0], xi[1], xi[2], xi[3]});
  else
    d = std::max(std::fabs(xi[3]) - 1.0, -std::min({xi[0], xi[1], xi[2]}));
  d = std::max(d, 0.0);
  return d <= tol;
}
