#pragma once
// Section cuts (*OUTPUT_SECTION): point sections sampled on a grid over the
// cut plane and bound to integration points; force, moment, area, mean
// temperature, centroid and axes written to section.out.

namespace korvane {

// Builds every section from the deck, starts section.out and echoes them.
void init_section_output();
// Evaluates every section; appends the rows of section.out when the series
// is due.
void section_output();

}  // namespace korvane
