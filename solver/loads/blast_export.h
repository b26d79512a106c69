// Blast-load export (*EXPORT_PRESSURE): the impulses gas and soil particles
// deliver to a set of exterior faces are recorded during the run, and after
// it the faces are grouped by impulse per area and time of peak pressure and
// written as a deck of pressure pulses ("blast_export.inc" in the output
// folder) that a later structural run includes.
#pragma once

#include <cstdint>

// Set-up of the one command (pre-processing, "External loads - pass 2"):
// switches the export on (iglobal 769), stores its values and marks its faces.
void init_blast_export_function();

// Per-face recording for the particle contacts while the export is on: the
// export marks (1 for an export face) and the ten words per face, word 2
// (index 1) the running normal momentum the contacts decrease. Null while
// the export is off.
struct BlastExportFaces {
  int32_t* iface = nullptr;
  double* rface = nullptr;
};
BlastExportFaces blast_export_faces();

// Samples the faces' mean pressures at the chosen interval (end of every pass
// of the gas-particle contact while the export is on).
void blast_export_function_update();

// After the time loop: groups the faces and writes the deck.
void blast_export_function_sort();
