// Wall thickness of solid parts, measured from their bounding faces: one
// value per element (the family's thick segment) and per boundary face.
#pragma once
#include <cstdint>

namespace korvane {

// Where the line through p along the unit direction n meets the plane of the
// triangle a, b, c: barycentric coordinates lambda (for a, b, c). hit is set
// to 1 when the point lies on the triangle up to 0.01 and is never cleared;
// a triangle without area seen along n leaves lambda and hit unchanged.
void thickness_parloc_tri(const double* a, const double* b, const double* c, const double* p, const double* n,
                          int32_t& hit, double* lambda);

// Mode 1 measures, any other mode hands the element thicknesses to the
// material state; nothing happens unless a regularised damage model or the
// sheet-thickness output asks for thicknesses.
void thickness(int32_t mode);
// Measures the face thicknesses of every part whatever the switches, for
// set-ups that take normals from part-boundary faces.
void measure_all_face_thickness();

// The measured element thickness into state variable 28 of metal and 18 of
// viscous-foam points.
void thickness_2();

// Size matrix of a solid element (families 1 to 9): three columns along its
// principal extents, each the extent's length times the family factor,
// stored column by column in s (nine values). Face centres are read from
// face_centre (three per face, by face index from 1); `element_size_matrix`
// takes them from the corners of the element's faces at the current
// coordinates.
void element_size_matrix_1(int32_t element, int32_t family, double* s, const double* coord,
                           const double* face_centre);
void element_size_matrix(int32_t element, int32_t family, double* s);

}  // namespace korvane
