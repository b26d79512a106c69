// Element measures of the data store: volumes, centres, mass, size,
// stiffness, time step, mass-scaling factors, bounding box, face normals,
// inside test, distance and speed of sound.
#pragma once
#include <cstdint>

double element_volume(int32_t element, int32_t family);
double element_inivol(int32_t element, int32_t family);
void element_center(int32_t element, int32_t family, double* point);
void element_center_initial(int32_t element, int32_t family, double* point);
void element_center_velocity(int32_t element, int32_t family, double* v);
double element_mass(int32_t element, int32_t family);
double element_size(int32_t element, int32_t family);
double element_stiffness(int32_t element, int32_t family, int32_t k);
double element_bulk_modulus(int32_t element, int32_t family);
double element_speed_of_sound(int32_t element, int32_t family);
void store_thermal_stiffness(int32_t element, int32_t family, double value);
double thermal_stiffness(int32_t element, int32_t family);
double element_dt(int32_t element, int32_t family);
double element_mscale(int32_t element, int32_t family);
void store_sms_factor(int32_t element, int32_t family, double factor, double rotational);
void store_sms_factor_contact(int32_t element, int32_t family, double factor);
double sms_factor(int32_t element, int32_t family);
double rms_factor(int32_t element, int32_t family);
double sms_factor_contact(int32_t element, int32_t family);
void element_bounding_box(int32_t element, int32_t family, double* box);
// Centre of the first `corners` nodes of a list (divided by their count) and
// box of its first n nodes, over vectors of three values per node (count
// values in all); zero entries are passed over.
void node_list_centre(const int32_t* nodes, int corners, const double* x, int64_t count, double* out);
void node_list_box(const int32_t* nodes, int n, const double* x, int64_t count, double* box);
void element_face_normal(int32_t element, int32_t family, int32_t face, double* normal);
void element_inside(int32_t element, int32_t family, const double* point, double tolerance, const double* direction,
                    int32_t keep, double* xi, int32_t& inside);
double element_dist(int32_t element, int32_t family, const double* point);
