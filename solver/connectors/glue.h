// *CONNECTOR_GLUE_LINE and *CONNECTOR_GLUE_SURFACE: cohesive glue between
// the exterior faces of two entities, as a bead along a path (glue points
// spaced along it) or as a layer over the whole common area (one connector
// per node of the first side). Each glue point holds a point on a face of
// side 1 and the material point of the element behind the side-2 face that
// coincided with it at set-up; the opening between the two gives an elastic
// traction with mixed-mode damage and failure.
#pragma once

#include <cstdint>

inline constexpr int32_t connector_glue_line_keyword = 144;
inline constexpr int32_t connector_glue_surface_keyword = 147;

// Set-up in two passes: pass 1 counts the glue points (returned in count),
// pass 2 fills the point records the caller has sized by that count. The
// caller has sized the line records (100 words per glue line) before pass 1.
void init_glue_line(int32_t& count, int32_t pass);
void init_glue_surface(int32_t& count, int32_t pass);

// Per step, before the accelerations: forces on the nodes of both sides,
// damage, the glue energy totals, the connector step limit and the rows of
// glue_line.out / glue_surface.out. The line step clears the energy totals,
// the surface step adds to them: call the line step first.
void glue_line_forces();
void glue_surface_forces();
