/*
 * Walks the materials in order and, for each one that has output directions, scans the user
 * element ids for its surviving elements. One pass only counts, so that the caller can size the
 * arrays; the other fills them and must see the same model state for those counts to hold. For
 * each direction, get_vec_direction supplies a unit vector per integration point, and these are
 * summed and normalised again. The lists are packed material by material, with 1-based start
 * offsets separating them.
 */
#include "solver/step/element_directions.h"

#include <cmath>

#include "solver/materials/mat_history_info.h"
#include "solver/step/compute_segments.h"
#include "solver/store/database.h"
#include "solver/store/database_functions.h"
#include "solver/store/database_history.h"
#include "solver/store/database_ip.h"
#include "solver/store/globals.h"

namespace {

// Integration points averaged per solid family.
constexpr int32_t kPoints[10] = {0, 1, 8, 4, 8, 4, 8, 6, 6, 6};

int32_t material_type(int32_t material) { return db_segment(ip_mat_type).ptr[material - 1]; }

// Material and word both count from 1, with 200 words per material: word 15 of material 2 is
// mat_parm[214].
double word(const double* mat_parm, int32_t material, int32_t w) { return mat_parm[200 * int64_t{material - 1} + w - 1]; }

void unit(double* v) {
  const double l = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  // A zero vector stays zero instead of being divided by its length.
  if (l > 0.0)
    for (int c = 0; c < 3; ++c) v[c] /= l;
}

}  // namespace

int32_t collect_element_ndir(const double* mat_parm, int32_t type, int32_t material) {
  switch (type) {
  case 3:
  case 6:
  case 9:
  case 33: return 3;
  case 26: return static_cast<int32_t>(std::lround(word(mat_parm, material, 15)));
  case 44: {
    int32_t n = 0;
    for (int32_t w = 19; w <= 22; ++w) n += word(mat_parm, material, w) > 0.0 ? 1 : 0;
    return n;
  }
  // Zero makes both collection passes skip the material.
  default: return 0;
  }
}

void get_vec_direction(int32_t element, int32_t family, int32_t point, int32_t type, int32_t material, int32_t k,
                       double* result) {
  double v[3] = {0.0, 0.0, 0.0};
  if (type == 26) {
    double ab[6];
    get_history_variable_range(element, family, point, 2, 7, ab);
    // The angles follow the count in word 15, so direction 1 reads word 16. They are in radians
    // from the first stored axis towards the second: 0 gives ab[0..2], pi/2 gives ab[3..5].
    const double theta = word(db_segment(ip_mat_parm).ptr, material, 15 + k);
    for (int c = 0; c < 3; ++c) v[c] = std::cos(theta) * ab[c] + std::sin(theta) * ab[3 + c];
  } else {
    // Each direction takes three consecutive history variables, so k = 2 starts 3 after the first.
    const int32_t first = location_of_texture(type) + 3 * (k - 1);
    get_history_variable_range(element, family, point, first, first + 2, v);
  }
  double F[9];
  if (rglobal(w::time) == rglobal(w::start_time)) get_init_deformation_gradient(element, family, point, F);
  else get_deformation_gradient(element, family, point, F);
  // F is stored by columns: F[r + 3 * c] is row r, column c.
  for (int r = 0; r < 3; ++r) result[r] = F[r] * v[0] + F[r + 3] * v[1] + F[r + 6] * v[2];
  // Removing the stretch gives every point equal weight in the element average.
  unit(result);
}

void collect_element_directions_1(int32_t& n_elements, int32_t& n_directions, int32_t& n_materials,
                                  const double* mat_parm) {
  n_elements = n_directions = n_materials = 0;
  for (int32_t i = 1; i <= iglobal(w::material_count); ++i) {
    const int32_t n = collect_element_ndir(mat_parm, material_type(i), i);
    if (n <= 0) continue;
    bool first = true;
    for (int32_t j = 1; j <= iglobal(w::largest_element_id); ++j) {
      int32_t e = 0, f = 0;
      element_u2i(j, e, f);
      if (e == 0 || element_fail(e, f) == 1 || element_mat_id(e, f) != i) continue;
      n_elements += 1;
      n_directions += n;
      // Counted at the first matching element, so a material with no surviving element gets no
      // entry.
      if (first) n_materials += 1, first = false;
    }
  }
}

void collect_element_directions_2(int32_t& n_materials, int32_t* directions_per_material, int32_t* element_starts,
                                  int32_t* direction_starts, int32_t* element_list, double* direction_list,
                                  int32_t* material_ids, const double* mat_parm) {
  n_materials = 0;
  element_starts[0] = direction_starts[0] = 1;
  int32_t elements = 0, directions = 0;
  for (int32_t i = 1; i <= iglobal(w::material_count); ++i) {
    const int32_t type = material_type(i);
    const int32_t n = collect_element_ndir(mat_parm, type, i);
    if (n <= 0) continue;
    bool first = true;
    for (int32_t j = 1; j <= iglobal(w::largest_element_id); ++j) {
      int32_t e = 0, f = 0;
      element_u2i(j, e, f);
      // The family range also guards the index into kPoints.
      if (e == 0 || f < 1 || f > 9 || element_fail(e, f) == 1 || element_mat_id(e, f) != i) continue;
      if (first) {
        first = false;
        material_ids[n_materials] = mat_i2u(i);
        directions_per_material[n_materials] = n;
        n_materials += 1;
      }
      // Stores the user id j, not the internal number e.
      element_list[elements++] = j;
      double* out = direction_list + 3 * int64_t{directions};
      for (int32_t k = 1; k <= n; ++k) {
        double sum[3] = {0.0, 0.0, 0.0}, d[3];
        for (int32_t p = 1; p <= kPoints[f]; ++p) {
          get_vec_direction(e, f, p, type, i, k, d);
          for (int c = 0; c < 3; ++c) sum[c] += d[c];
        }
        // Normalising the sum replaces dividing by the point count; point directions that cancel
        // exactly leave a zero vector.
        unit(sum);
        for (int c = 0; c < 3; ++c) out[3 * (k - 1) + c] = sum[c];
      }
      // Type 33 is reordered to d1, bisector, d2, overwriting the third direction. With d1 =
      // (1,0,0) and d2 = (0,1,0) the middle one is (0.707,0.707,0). The copies are needed because
      // d2's slot is overwritten first.
      if (type == 33 && n == 3) {
        double d1[3], d2[3], mid[3];
        for (int c = 0; c < 3; ++c) {
          d1[c] = out[c];
          d2[c] = out[3 + c];
          mid[c] = d1[c] + d2[c];
        }
        unit(mid);
        for (int c = 0; c < 3; ++c) {
          out[3 + c] = mid[c];
          out[6 + c] = d2[c];
        }
      }
      directions += n;
    }
    // Closes this material's range and opens the next: after 2 elements of 3 directions in the
    // first material, the entries are 3 and 7. If no element matched, n_materials has not moved
    // and the same values are rewritten.
    element_starts[n_materials] = elements + 1;
    direction_starts[n_materials] = directions + 1;
  }
}

void collect_element_directions(int32_t& n_elements, int32_t& n_directions, int32_t& n_materials,
                                int32_t* directions_per_material, int32_t* element_starts, int32_t* direction_starts,
                                int32_t* element_list, double* direction_list, int32_t* material_ids, int32_t mode) {
  const double* mat_parm = db_segment(ip_mat_parm).ptr;
  // Mode 1 leaves the list pointers untouched; the other modes leave n_elements and n_directions
  // unchanged.
  if (mode == 1) collect_element_directions_1(n_elements, n_directions, n_materials, mat_parm);
  else
    collect_element_directions_2(n_materials, directions_per_material, element_starts, direction_starts, element_list,
                                 direction_list, material_ids, mat_parm);
}
