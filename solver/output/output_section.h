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

// Whether the solid element holds the point (natural coordinates within the
// element's range), after a bounding-box test.
bool element_hosts_point(int element, int family, const double* p);
// The element's integration point nearest to x (the first of equals); the
// squared distance into best_distance when given.
int nearest_integration_point(int element, int family, const double* x, double* best_distance = nullptr);

}  // namespace korvane
