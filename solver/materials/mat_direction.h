#pragma once
// Material axes of solid elements set before the first step: a triad per
// element (first direction, in-plane second direction, normal) written into
// the nine texture state variables of every integration point of materials
// that keep their axes there.
#include <cstdint>

// *INITIAL_MATERIAL_DIRECTION_VECTOR, _WRAP and _PATH in input order.
void init_mat_direction();

// Unit direction, at parametric point xi of a hexahedron, of a small step
// along the parametric axis normal to local face `face` into the element;
// zero for other families and faces.
void init_state_normal(int32_t element, int32_t family, int32_t face, const double* xi, double* normal);
