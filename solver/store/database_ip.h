// Integration-point geometry and tensors of the data store: positions,
// volumes, weights, parametric positions, exterior faces next to a point;
// stress, strain, stretch, rotation and deformation gradients, pressure and
// Lode parameter, failure flags and field values.
//
// Family codes outside those served give the neutral result. Element and
// point numbers outside the element's record are refused with the store's
// fault message (" Error: exceeding pointer array size").
#pragma once
#include <cstdint>

// ------------------------------------------------------------ geometry
void ip_coord(int32_t element, int32_t family, int32_t point, double* xyz);
void ip_coord_initial(int32_t element, int32_t family, int32_t point, double* xyz);
double element_ip_vfrac(int32_t point, int32_t family);
double ip_volume(int32_t element, int32_t family, int32_t point);
double ip_volume_min(int32_t element, int32_t family);
double ip_initial_volume(int32_t element, int32_t family, int32_t point);
void set_ip_initial_volume(int32_t element, int32_t family, int32_t point, double volume);
void ip_external_face(int32_t element, int32_t family, int32_t point, int32_t* faces, double* areas);
void ip_parloc(int32_t family, int32_t point, double* position);
void face_to_local_ip_list(int32_t face, int32_t* points);

// ------------------------------------------------------------ tensors
void get_stress_tensor(int32_t element, int32_t family, int32_t point, double* s);
void set_stress_tensor(int32_t element, int32_t family, int32_t point, const double* s);
void scale_stress_tensor(int32_t element, int32_t family, double factor);
void get_strain_tensor(int32_t element, int32_t family, int32_t point, double* e);
void set_strain_tensor(int32_t element, int32_t family, int32_t point, const double* e);
void get_umat_tensor(int32_t element, int32_t family, int32_t point, double* u);
void set_umat_tensor(int32_t element, int32_t family, int32_t point, const double* u);
void get_deformation_gradient(int32_t element, int32_t family, int32_t point, double* f);
void set_deformation_gradient(int32_t element, int32_t family, int32_t point, const double* f);
void get_init_deformation_gradient(int32_t element, int32_t family, int32_t point, double* f);
void set_init_deformation_gradient(int32_t element, int32_t family, int32_t point, const double* f);
void set_ini_fmat(int32_t element, int32_t family, int32_t point, const double* f);
void get_rmat_tensor(int32_t element, int32_t family, int32_t point, double* r);
void set_rmat_tensor(int32_t element, int32_t family, int32_t point, const double* r);
void get_stress_tensor_global(int32_t element, int32_t family, int32_t point, double* s);
void get_strain_tensor_global(int32_t element, int32_t family, int32_t point, double* e);
double ip_pressure(int32_t element, int32_t family, int32_t point);
// Lode parameter of three principal stresses; the values become deviatoric.
double lode_parameter_eigval(double& s1, double& s2, double& s3);
void set_failure_flag(int32_t element, int32_t family, int32_t flag);
int32_t get_failure_flag(int32_t element, int32_t family);
void get_field_values(int32_t element, int32_t family, int32_t point, double* values);
// Orientation of a quadrilateral shell point (R read and written, 9 values).
int32_t get_tensor_orientation(int32_t element, int32_t family, int32_t point, double* r);
