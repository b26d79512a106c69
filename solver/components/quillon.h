// QUILLON lattice fill of a part: the part's solid elements turned into
// particles at the centres of the cubic cells they reach, written as the
// particle list file plist_1.bin (id 1, size the cell edge) into the output
// folder. Only one QUILLON command is allowed in a deck.
#pragma once

// Does nothing without a QUILLON command.
void quillon();
