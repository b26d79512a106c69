// New reference shape of one solid element whose nodes were moved while its
// deformation state is kept (trimming, slab removal).
#pragma once
#include <cstdint>

// Resets element (from 1) of family 2, 6, 7 or 9 to its current node
// positions and flags its initial deformation gradient (also when it has
// failed, which leaves its arrays as they are). ratio receives the new over
// the old element volume from families 2, 6 and 9 when the element has not
// failed; it keeps the caller's value for a linear prism, a failed element
// and every other family.
void element_set_inifmat(int32_t element, int32_t family, double& ratio);

// The initial deformation gradients (9 values per point, every solid family)
// are held only in a model that gives some element one: the set-up of each
// feature that sets them (initial states and restart data, activation,
// powder burn, trimming, slab removal) asks for them first. Until then every
// element's initial gradient is the identity. Set-up only: it grows the
// store.
void hold_initial_deformation();
// Whether family f (1 to 9) holds its initial deformation gradients.
bool initial_deformation_held(int32_t family);
