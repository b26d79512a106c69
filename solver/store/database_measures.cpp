/*
 * Supplies whole-element quantities: volumes, masses, stiffness, time step and scaling factors,
 * centres, boxes, face normals and the position of a point relative to an element. Stored
 * quantities are read by family code and element number, with a neutral value for families not
 * served. Geometric ones first fetch the element's node list and then work on nodal triples,
 * through two list routines that callers can also use with their own coordinate array. The
 * containment and distance tests rest on a search for parametric coordinates, which are then
 * compared with the limits of the element's shape.
 */
#include "solver/store/database_measures.h"

#include <algorithm>
#include <cmath>

#include "solver/store/database_access.h"
#include "solver/store/database_faces.h"
#include "solver/store/database_functions.h"
#include "solver/elements/element_shape.h"
#include "solver/store/globals.h"
#include "solver/util/math.h"
#include "solver/geometry/primitive.h"

namespace {

using rslot = db_slot<'r'>;
using sslot = db_slot<'s'>;

constexpr rslot fam_volume[10] = DB_FAMILY_SLOTS('r', volume);
constexpr rslot fam_inivol[10] = DB_FAMILY_SLOTS('r', inivol);
constexpr rslot fam_mass[10] = DB_FAMILY_SLOTS('r', mass);
constexpr rslot fam_esize[10] = DB_FAMILY_SLOTS('r', esize);
constexpr rslot fam_stiffness[10] = DB_FAMILY_SLOTS('r', stiffness);
constexpr rslot fam_tstiff[10] = DB_FAMILY_SLOTS('r', tstiff);
constexpr rslot fam_mscale[10] = DB_FAMILY_SLOTS('r', mscale);
constexpr sslot fam_dt[10] = DB_FAMILY_SLOTS('s', dt);
constexpr sslot fam_sms[10] = DB_FAMILY_SLOTS('s', sms);

// Corner numbers of each local face, counted from 1; a zero in fourth place marks a triangle.
constexpr int8_t itet_face[4][4] = {{1, 3, 2, 0}, {1, 2, 4, 0}, {3, 4, 2, 0}, {1, 4, 3, 0}};
constexpr int8_t ihex_face[6][4] = {{1, 5, 8, 4}, {2, 3, 7, 6}, {1, 2, 6, 5}, {4, 8, 7, 3}, {1, 4, 3, 2}, {5, 6, 7, 8}};
constexpr int8_t ipri_face[5][4] = {{1, 4, 3, 2}, {2, 3, 6, 5}, {5, 6, 4, 1}, {1, 2, 5, 0}, {3, 4, 6, 0}};

double sum_points(rslot seg, int32_t element, int32_t P) {
  const double* r = db_span(seg, (int64_t{element} - 1) * P + 1, P);
  double s = 0.0;
  for (int q = 0; q < P; ++q) s += r[q];
  return s;
}

// Corner count used by the centre operations; 0 for a code they do not serve.
int corner_count(int32_t family) {
  if (is_solid_family(family)) return db_family_corners[family];
  switch (family) {
  case 91: return 3;
  case 92:
  case 100: return 4;
  case 200: return 2;
  default: return 0;
  }
}

// count is in single values, three per node: node 5 needs a count of at least 15 and starts 12
// values in. The test is done in 64 bits so that a large node number cannot overflow it.
const double* node_values(const double* x, int64_t count, int32_t node) {
  if (node < 1 || 3 * int64_t{node} > count || x == nullptr) db_fatal("Error: exceeding pointer array size");
  return x + 3 * (int64_t{node} - 1);
}

// Averages the corner nodes alone, so further nodes of higher-order elements have no part. seg
// decides what is averaged, coordinates or velocities.
void centre(int32_t element, int32_t family, rslot seg, double* out) {
  out[0] = out[1] = out[2] = 0.0;
  const int c = corner_count(family);
  if (c == 0) return;
  int32_t nodes[64] = {};
  element_nodes(element, family, nodes);
  const auto x = db_segment(seg);
  node_list_centre(nodes, c, x.data(), x.count, out);
}

const double* node_x(int32_t node) { return db_span(ip_node_coord, 3 * (int64_t{node} - 1) + 1, 3); }

} // namespace

// The counts 15 and 20 are the points per element of the two shell kinds and have to agree with
// the layout of their segments.
double element_volume(int32_t element, int32_t family) {
  if (is_solid_family(family)) return sum_points(fam_volume[family], element, element_nip(family));
  if (family == 91) return sum_points(ip_shellt_volume, element, 15);
  if (family == 92) return sum_points(ip_shellq_volume, element, 20);
  if (family == 100) return db_word(ip_shell_volume, element);
  return 0.0;
}

double element_inivol(int32_t element, int32_t family) {
  if (is_solid_family(family)) return sum_points(fam_inivol[family], element, element_nip(family));
  if (family == 100) return db_word(ip_shell_volume, element);
  return 0.0;
}

void element_center(int32_t element, int32_t family, double* point) { centre(element, family, ip_node_coord, point); }

void element_center_initial(int32_t element, int32_t family, double* point) {
  if (family == 91 || family == 92) {
    point[0] = point[1] = point[2] = 0.0;
    return;
  }
  centre(element, family, ip_node_ini_coord, point);
}

void element_center_velocity(int32_t element, int32_t family, double* v) {
  if (!is_solid_family(family) && family != 100) {
    v[0] = v[1] = v[2] = 0.0;
    return;
  }
  centre(element, family, ip_node_velo, v);
}

double element_mass(int32_t element, int32_t family) {
  if (is_solid_family(family)) return db_word(fam_mass[family], element);
  if (family == 91) return db_word(ip_shellt_mass, element);
  if (family == 92) return db_word(ip_shellq_mass, element);
  if (family == 100) return db_word(ip_shell_mass, element);
  return 0.0;
}

double element_size(int32_t element, int32_t family) {
  return is_solid_family(family) ? db_word(fam_esize[family], element) : 0.0;
}

double element_stiffness(int32_t element, int32_t family, int32_t k) {
  rslot seg{0, 0};
  if (is_solid_family(family)) seg = fam_stiffness[family];
  else if (family == 91) seg = ip_shellt_stiffness;
  else if (family == 92) seg = ip_shellq_stiffness;
  else return 0.0;
  // k is checked here because 7 would still be a valid word of the segment, the first of the next
  // element. Element 3 with k = 2 reads word 14.
  if (k < 1 || k > 6) db_fatal("Error: exceeding pointer array size");
  return db_word(seg, (int64_t{element} - 1) * 6 + k);
}

double element_bulk_modulus(int32_t element, int32_t family) {
  return is_solid_family(family) ? db_word(fam_stiffness[family], (int64_t{element} - 1) * 6 + 2) : 0.0;
}

// Longitudinal wave speed sqrt((4/3 G + K) / rho), with the first two stiffness values as G and K.
// Density is the first of the material's 200 parameters, so material 3 reads word 401. G = 80e9, K
// = 160e9 and rho = 8000 give about 5774.
double element_speed_of_sound(int32_t element, int32_t family) {
  if (!is_solid_family(family)) return 0.0;
  const double* s = db_span(fam_stiffness[family], (int64_t{element} - 1) * 6 + 1, 2);
  const int32_t m = element_mat_id(element, family);
  const double rho = db_word(ip_mat_parm, (int64_t{m} - 1) * 200 + 1);
  return std::sqrt((1.333333 * s[0] + s[1]) / rho);
}

void store_thermal_stiffness(int32_t element, int32_t family, double value) {
  if (is_solid_family(family)) db_word(fam_tstiff[family], element) = value;
}

double thermal_stiffness(int32_t element, int32_t family) {
  return is_solid_family(family) ? db_word(fam_tstiff[family], element) : 0.0;
}

double element_dt(int32_t element, int32_t family) {
  return is_solid_family(family) ? static_cast<double>(db_word(fam_dt[family], element)) : 0.0;
}

double element_mscale(int32_t element, int32_t family) {
  return is_solid_family(family) ? db_word(fam_mscale[family], (int64_t{element} - 1) * 2 + 1) : 1.0;
}

// An element has three floats: factor, contact factor and rotational factor. The middle one is
// left alone because store_sms_factor_contact writes it, so the two can be called in either order.
void store_sms_factor(int32_t element, int32_t family, double factor, double rotational) {
  if (!is_solid_family(family)) return;
  float* r = db_span(fam_sms[family], (int64_t{element} - 1) * 3 + 1, 3);
  r[0] = static_cast<float>(factor);
  r[2] = static_cast<float>(rotational);
}

void store_sms_factor_contact(int32_t element, int32_t family, double factor) {
  if (!is_solid_family(family)) return;
  db_word(fam_sms[family], (int64_t{element} - 1) * 3 + 2) = static_cast<float>(factor);
}

double sms_factor(int32_t element, int32_t family) {
  if (!is_solid_family(family) || iglobal(w::sms_mode) == 0) return 0.0;
  return db_word(fam_sms[family], (int64_t{element} - 1) * 3 + 1);
}

// A stored value below 1, such as a record still at zero, is raised to 1.
double rms_factor(int32_t element, int32_t family) {
  if (!is_solid_family(family) || iglobal(w::sms_mode) == 0) return 1.0;
  return std::max(static_cast<double>(db_word(fam_sms[family], (int64_t{element} - 1) * 3 + 3)), 1.0);
}

// Unlike sms_factor, this also reads the record when sms_mode is 0 but the cluster count is not.
double sms_factor_contact(int32_t element, int32_t family) {
  if (!is_solid_family(family) || (iglobal(w::sms_mode) == 0 && iglobal(w::sms_cluster_count) == 0)) return 0.0;
  return db_word(fam_sms[family], (int64_t{element} - 1) * 3 + 2);
}

// Uses the family's whole node list, not just the corners. An unserved family keeps the inverted
// box, 1e20 to -1e20, which has no effect when merged by minimum and maximum.
void element_bounding_box(int32_t element, int32_t family, double* box) {
  for (int d = 0; d < 3; ++d) {
    box[d] = 1e20;
    box[3 + d] = -1e20;
  }
  int n = 0;
  if (is_solid_family(family)) n = db_family_nodes[family];
  else if (family == 100) n = 4;
  else return;
  int32_t nodes[64] = {};
  element_nodes(element, family, nodes);
  const auto x = db_segment(ip_node_coord);
  node_list_box(nodes, n, x.data(), x.count, box);
}

void node_list_centre(const int32_t* nodes, int corners, const double* x, int64_t count, double* out) {
  out[0] = out[1] = out[2] = 0.0;
  for (int k = 0; k < corners; ++k) {
    if (nodes[k] == 0) continue;
    const double* v = node_values(x, count, nodes[k]);
    for (int d = 0; d < 3; ++d) out[d] += v[d];
  }
  for (int d = 0; d < 3; ++d) out[d] /= corners;
}

void node_list_box(const int32_t* nodes, int n, const double* x, int64_t count, double* box) {
  for (int d = 0; d < 3; ++d) {
    box[d] = 1e20;
    box[3 + d] = -1e20;
  }
  for (int k = 0; k < n; ++k) {
    // Zero marks an unused place in the list; if every entry is zero the box stays inverted.
    if (nodes[k] == 0) continue;
    const double* v = node_values(x, count, nodes[k]);
    for (int d = 0; d < 3; ++d) {
      box[d] = std::min(box[d], v[d]);
      box[3 + d] = std::max(box[3 + d], v[d]);
    }
  }
}

// face matters for solids alone; other families use their own node order. The result is a unit
// vector that follows the corner order by the right-hand rule.
void element_face_normal(int32_t element, int32_t family, int32_t face, double* normal) {
  int32_t nodes[64] = {};
  element_nodes(element, family, nodes);
  int k[4] = {1, 2, 3, 4};
  if (is_solid_family(family)) {
    const int8_t* row = nullptr;
    if (face < 1 || face > db_family_faces[family]) db_fatal("Error: exceeding pointer array size");
    if (family == 1 || family == 3 || family == 5) row = itet_face[face - 1];
    else if (family == 2 || family == 4 || family == 6) row = ihex_face[face - 1];
    else row = ipri_face[face - 1];
    for (int j = 0; j < 4; ++j) k[j] = row[j];
    // Repeating the third corner turns the second diagonal into the edge from corner 2 to corner
    // 3, so one cross product serves both shapes. Corners (0,0), (1,0), (0,1) give a = (0,1), b =
    // (-1,1) and a normal along +z.
    if (k[3] == 0) k[3] = k[2];
  } else if (nodes[3] == 0) {
    k[3] = 3;
  }
  double x[4][3] = {};
  for (int j = 0; j < 4; ++j) {
    const int32_t n = nodes[k[j] - 1];
    if (n == 0) continue;
    const double* p = node_x(n);
    for (int d = 0; d < 3; ++d) x[j][d] = p[d];
  }
  double a[3], b[3], len;
  for (int d = 0; d < 3; ++d) {
    a[d] = x[2][d] - x[0][d];
    b[d] = x[3][d] - x[1][d];
  }
  cross(a, b, normal);
  normalize(normal, len);
}

void element_inside(int32_t element, int32_t family, const double* point, double tolerance, const double* direction,
                    int32_t keep, double* xi, int32_t& inside) {
  inside = 1;
  if (!is_solid_family(family) && family != 100) return;
  element_inside_parloc(element, family, point, xi, tolerance, direction, keep);
  switch (family) {
  case 1:
  case 3:
  case 5:
    if (std::min({xi[0], xi[1], xi[2], xi[3]}) < -1e-5) inside = 0;
    break;
  case 2:
  case 4:
  case 6:
    if (std::max({std::fabs(xi[0]), std::fabs(xi[1]), std::fabs(xi[2])}) > 1.0001) inside = 0;
    break;
  case 7:
  case 8:
  case 9:
    if (std::min({xi[0], xi[1], xi[2]}) < -1e-5 || std::fabs(xi[3]) > 1.00001) inside = 0;
    break;
  default:
    if (xi[0] == -1000.0) inside = 0;
  }
  // A point the search could not place (not a number) is outside.
  if (std::isnan(xi[0]) || std::isnan(xi[1]) || std::isnan(xi[2]) || std::isnan(xi[3])) inside = 0;
}

// Zero inside the element, otherwise the distance to its faces. The limits have no margin, so a
// hexahedron coordinate of 1.00005 is outside here although element_inside accepts it. Non-solids
// also give zero, which a caller cannot tell from a point inside.
double element_dist(int32_t element, int32_t family, const double* point) {
  if (!is_solid_family(family)) return 0.0;
  double xi[4] = {0, 0, 0, 0};
  parloc(element, family, point, xi, 0.0);
  bool in = false;
  if (family == 1 || family == 3 || family == 5) in = std::min({xi[0], xi[1], xi[2], xi[3]}) >= 0.0;
  else if (family == 2 || family == 4 || family == 6)
    in = std::max({std::fabs(xi[0]), std::fabs(xi[1]), std::fabs(xi[2])}) <= 1.0;
  else in = std::min({xi[0], xi[1], xi[2]}) >= 0.0 && std::fabs(xi[3]) <= 1.0;
  if (in) return 0.0;
  int32_t faces[6], n;
  element_face_list(element, family, faces, n);
  double distance = 0.0, dir[3] = {0, 0, 0};
  int nearest = 0;
  distance_to_surface(point, faces, n, distance, 1, 0, 0, dir, nearest);
  return distance;
}
