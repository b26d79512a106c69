// Values of the *INITIAL_STATE cards checked against their elements before
// the integration points take them.
#pragma once

// Every card's integration point lies in its element; its initial volume is
// positive and within a factor of 1000 of its share of the element's volume;
// its strains are finite natural strains a solid can hold (normal ones within
// [-5, 5], a stretch of 1/148 to 148; shear ones within (-1, 1)); its internal
// energy is not negative. A value outside stops at its data line and field.
// Cards of elements that do not match their family are left to the restore,
// which refuses them.
void check_initial_state_cards();
