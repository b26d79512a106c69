// New reference shape of one solid element whose nodes were moved while its
// deformation state is kept (trimming, slab removal).
#pragma once
#include <cstdint>

// Resets element (from 1) of family 2, 6, 7 or 9 to its current node
// positions, flags its initial deformation gradient and returns the new over
// the old element volume; other families keep their reference (ratio 1).
double element_set_inifmat(int32_t element, int32_t family);
