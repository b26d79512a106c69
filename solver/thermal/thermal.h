#pragma once
// Thermal analysis: the heat step that advances the integration-point
// temperatures of solid elements at the pace of the thermal stable step,
// heat conduction between and inside elements, and the part thermal
// energies.
#include <cstdint>

// Integration-point numbers of a family next to one of its local faces
// (1-based, at most 16); count 0 for a family outside 1 to 9.
void element_face_ip_list(int32_t family, int32_t local_face, int32_t* list, int32_t& count);

// Depth of point p behind local face q in parametric coordinates, 0 on the
// face to 1 on the opposite side.
double parametric_distance(int32_t family, int32_t p, int32_t q);

// Conduction set-up, pass 1 counts (words 207 and 208), pass 2 fills.
void init_heat_flux(int32_t pass);
// Conduction over the accumulated heat interval.
void heat_flux();

// Sets the heat-step switch at the end of the set-up.
void init_thermal_switch();
// The heat step; called once per pass of the main loop.
void thermal();
// Heat across contacts with a thermal function and across ties; called once
// per pass after the contact step has been joined.
void thermal_contact();
// Whether some contact has a thermal function.
bool contact_heat_transfer();
// Face heat buffer into the temperatures of the points behind each face.
void calculate_face_temperature();
// Entry 42 of every part: the heat above the reference temperature.
void compute_thermal_energy_by_part();

// Material record (200 reals, 0-based) of an element; nullptr without one.
const double* element_material_record(int32_t element, int32_t family);
// Temperature position of the element's material type (0 none).
int32_t element_temperature_position(int32_t element, int32_t family);
// Heat capacity of the material record at temperature t.
double material_heat_capacity(const double* parm, double t);
// Volume-weighted mean temperature of the element's points.
double element_mean_temperature(int32_t element, int32_t family, int32_t position);
// Integration points of a solid family (0 outside 1 to 9).
int32_t family_points(int32_t family);
