// Element-point springs: linear axial springs between a parametric point of
// one element and a parametric point of another. The ends move with their
// elements and the force is spread over the element nodes by the elements'
// shape functions. No damping, failure, energies or output of their own.
#pragma once

#include <cstdint>

// Appends one spring between point xi1 of element e1 (family fam1) and point
// xi2 of e2 (fam2), with stiffness k and mass m (half to the nodes of each
// element by the geometric shape functions). The free length is the
// distance of the two points now. dt_flag 1: the spring limits the connector
// step to 0.5 sqrt(m / k). The segments grow by 1000 springs when full.
void init_spring_3d(int32_t e1, int32_t e2, int32_t fam1, int32_t fam2, const double* xi1, const double* xi2,
                    double k, double m, int32_t dt_flag);

// Per step, from the spring step: the force of every spring whose elements
// are both intact, on the nodes of both elements.
void spring_3d_forces_1();
