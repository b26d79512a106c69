// Material directions of solid elements for the result database: each
// reference direction pushed forward by the deformation gradient and averaged
// over the element's first integration points.
#pragma once
#include <cstdint>

// Number of output directions of material `material` (from 1) of type `type`.
int32_t collect_element_ndir(const double* mat_parm, int32_t type, int32_t material);
// Current unit direction k (from 1) at one integration point.
void get_vec_direction(int32_t element, int32_t family, int32_t point, int32_t type, int32_t material, int32_t k,
                       double* result);
// mode 1: counts (upper bounds: shells are counted); otherwise fills the
// lists, sized from the counts (starts hold M + 1 entries).
void collect_element_directions(int32_t& n_elements, int32_t& n_directions, int32_t& n_materials,
                                int32_t* directions_per_material, int32_t* element_starts, int32_t* direction_starts,
                                int32_t* element_list, double* direction_list, int32_t* material_ids, int32_t mode);
void collect_element_directions_1(int32_t& n_elements, int32_t& n_directions, int32_t& n_materials,
                                  const double* mat_parm);
void collect_element_directions_2(int32_t& n_materials, int32_t* directions_per_material, int32_t* element_starts,
                                  int32_t* direction_starts, int32_t* element_list, double* direction_list,
                                  int32_t* material_ids, const double* mat_parm);
