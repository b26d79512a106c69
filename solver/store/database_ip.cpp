/*
 * Locates, copies and evaluates the values held at integration points in the flat, one-based
 * segments of the data store. An accessor picks a segment by family code, point_record turns
 * element and point into a position, and a fixed number of values is copied out or in. Positions,
 * exterior faces and global tensors are then derived from those records and from nodes and shape
 * values. No state is kept here beyond constant tables, so results depend on what the store holds
 * at the call.
 */
#include "solver/store/database_ip.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

#include "solver/store/database_access.h"
#include "solver/store/database_functions.h"
#include "solver/elements/element_shape.h"
#include "solver/store/globals.h"
#include "solver/util/math.h"

namespace {

using rslot = db_slot<'r'>;
using islot = db_slot<'i'>;

constexpr rslot fam_volume[10] = DB_FAMILY_SLOTS('r', volume);
constexpr rslot fam_inivol[10] = DB_FAMILY_SLOTS('r', inivol);
constexpr rslot fam_stress[10] = DB_FAMILY_SLOTS('r', stress);
constexpr rslot fam_strain[10] = DB_FAMILY_SLOTS('r', strain);
constexpr rslot fam_umat[10] = DB_FAMILY_SLOTS('r', umat);
constexpr rslot fam_fmat[10] = DB_FAMILY_SLOTS('r', fmat);
constexpr rslot fam_ini_fmat[10] = DB_FAMILY_SLOTS('r', ini_fmat);
constexpr rslot fam_rmat[10] = DB_FAMILY_SLOTS('r', rmat);
constexpr rslot fam_field[10] = DB_FAMILY_SLOTS('r', field);
constexpr islot fam_inifmat_flg[10] = DB_FAMILY_SLOTS('i', inifmat_flg);
constexpr islot fam_fail[10] = DB_FAMILY_SLOTS('i', fail);

// In-plane shape values of the shell points (single precision, widened).
constexpr float shell_tri_n[3][3] = {{0.4f, 0.4f, 0.2f}, {0.2f, 0.4f, 0.4f}, {0.4f, 0.2f, 0.4f}};
// Opposite corners are two steps apart, so (i + 2) % 4 is the node across from point i and the
// other two are neighbours. A row sums to one, 0.62201 + 0.04465 + 2 * 0.16667 = 1, which keeps a
// constant field constant.
double shell_quad_n(int i, int j) {  // in-plane point i, node j, both 0..3
  if (i == j) return static_cast<double>(0.62201f);
  if ((i + 2) % 4 == j) return static_cast<double>(0.04465f);
  return static_cast<double>(0.16667f);
}

// First element of point q's record of c values (P points per element).
int64_t point_pos(int32_t e, int32_t P, int32_t q, int32_t c) {
  // A point beyond P would land in the next element's record, where a check on the segment's
  // bounds finds nothing wrong, so it is tested first. With 8 points of 6 values, element 2, point
  // 3 starts at 48 + 12 + 1 = 61.
  db_check_point(q, P);
  return (int64_t{e} - 1) * c * P + (int64_t{q} - 1) * c + 1;
}

// Record of point q of a solid or shell kind; for tetl the point is not used
// when ignore_tetl_point is set.
double* point_record(rslot seg, int32_t e, int32_t f, int32_t q, int32_t c, bool ignore_tetl_point) {
  const int32_t P = element_nip(f);
  if (f == 1 && ignore_tetl_point) q = 1;
  return db_span(seg, point_pos(e, P, q, c), c);
}

// Chooses the segment for a family. The slot {0, 0} means not served, and a caller that has not
// filtered the family itself must test first == 0 before forming a position.
rslot six_slot(rslot const* table, int32_t f, bool shells, rslot shellt, rslot shellq) {
  if (is_solid_family(f)) return table[f];
  if (shells && f == 91) return shellt;
  if (shells && f == 92) return shellq;
  return rslot{0, 0};
}

// Sums shape value times node coordinates; coords selects current or initial ones. The output is
// zeroed first, so a family that is neither solid nor 91 or 92 comes back as the origin.
void node_sum(int32_t element, int32_t family, int32_t point, rslot coords, double* xyz) {
  xyz[0] = xyz[1] = xyz[2] = 0.0;
  int32_t nodes[64] = {};
  if (is_solid_family(family)) {
    const int32_t P = element_nip(family), M = db_family_nodes[family];
    db_check_point(point, P);
    element_nodes(element, family, nodes);
    for (int j = 1; j <= M; ++j) {
      const double n = solid_n(family, point, j);
      const double* x = db_span(coords, 3 * (int64_t{nodes[j - 1]} - 1) + 1, 3);
      for (int d = 0; d < 3; ++d) xyz[d] += n * x[d];
    }
  } else if (family == 91 || family == 92) {
    const int32_t m = family == 91 ? 3 : 4, P = element_nip(family);
    db_check_point(point, P);
    element_nodes(element, family, nodes);
    // Points m apart share an in-plane position and differ in layer: for family 92, point 6 gives
    // 5 % 4 = 1, the same in-plane point as 2.
    const int i = (point - 1) % m;
    double x[4][3] = {};
    for (int j = 0; j < m; ++j) {
      const double* p = db_span(coords, 3 * (int64_t{nodes[j]} - 1) + 1, 3);
      const double n = family == 91 ? static_cast<double>(shell_tri_n[i][j]) : shell_quad_n(i, j);
      for (int d = 0; d < 3; ++d) {
        x[j][d] = p[d];
        xyz[d] += n * p[d];
      }
    }
    // Through-thickness position: the point's signed distance along the unit normal.
    const rslot zseg = family == 91 ? ip_shellt_zpos : ip_shellq_zpos;
    const auto zv = db_segment(zseg);
    const int64_t k = (int64_t{element} - 1) * P + point;
    // The offset is applied only where a thickness position is held; with a shorter or empty
    // segment the result stays on the surface through the nodes.
    if (k >= 1 && k <= zv.count) {
      double a[3], b[3], nrm[3], len = 0.0;
      for (int d = 0; d < 3; ++d) {
        // A triangle uses two edges, a quadrilateral its diagonals, which gives one normal even
        // when the four nodes are not in a plane. Both follow the node order by the right-hand
        // rule, so that order decides the side of a positive offset.
        a[d] = family == 91 ? x[1][d] - x[0][d] : x[2][d] - x[0][d];
        b[d] = family == 91 ? x[2][d] - x[0][d] : x[3][d] - x[1][d];
      }
      cross(a, b, nrm);
      normalize(nrm, len);
      for (int d = 0; d < 3; ++d) xyz[d] += zv(k) * nrm[d];
    }
  }
}

// Points next to each local face (rows ended by zeros).
constexpr int8_t hexl_fp[6][4] = {{1, 5, 8, 4}, {2, 3, 7, 6}, {1, 2, 6, 5}, {4, 8, 7, 3}, {1, 4, 3, 2}, {5, 6, 7, 8}};
constexpr int8_t tetq_fp[4][3] = {{1, 3, 2}, {1, 2, 4}, {3, 4, 2}, {1, 4, 3}};
constexpr int8_t hexq_fp[6][9] = {{1, 5, 8, 4, 12, 16, 17, 20, 21}, {2, 3, 7, 6, 10, 14, 18, 19, 22},
                                  {1, 2, 6, 5, 9, 13, 17, 18, 23},  {4, 8, 7, 3, 11, 15, 19, 20, 24},
                                  {1, 4, 3, 2, 9, 10, 11, 12, 25},  {5, 6, 7, 8, 13, 14, 15, 16, 26}};
constexpr int8_t tetc_fp[4][6] = {{1, 3, 2, 7, 9, 10}, {1, 2, 4, 6, 7, 8}, {2, 3, 4, 5, 8, 10}, {1, 3, 4, 5, 6, 9}};
constexpr int8_t hexc_fp[6][16] = {{1, 5, 8, 4, 15, 16, 23, 24, 25, 26, 31, 32, 33, 34, 35, 36},
                                   {2, 3, 7, 6, 11, 12, 19, 20, 27, 28, 29, 30, 37, 38, 39, 40},
                                   {1, 2, 6, 5, 9, 10, 17, 18, 25, 26, 27, 28, 41, 42, 43, 44},
                                   {4, 8, 7, 3, 13, 14, 21, 22, 29, 30, 31, 32, 45, 46, 47, 48},
                                   {1, 4, 3, 2, 9, 10, 11, 12, 13, 14, 15, 16, 49, 50, 51, 52},
                                   {5, 6, 7, 8, 17, 18, 19, 20, 21, 22, 23, 24, 53, 54, 55, 56}};
// Prism sides 1-3 (L1 = 0, L3 = 0, L2 = 0) and ends 4 (zeta = -1), 5 (zeta = +1).
constexpr int8_t pril_fp[5][4] = {{1, 4, 6, 3}, {3, 6, 5, 2}, {2, 5, 4, 1}, {1, 3, 2, 0}, {6, 4, 5, 0}};
// The two ends have three points against six on a side; aggregate initialization fills the rest of
// those rows with the zeros that end a list.
constexpr int8_t priq_fp[5][6] = {{1, 4, 3, 2, 7, 8}, {2, 3, 6, 5, 8, 9}, {5, 6, 4, 1, 7, 9}, {1, 2, 5}, {3, 4, 6}};
constexpr int8_t pric_fp[5][12] = {{1, 4, 3, 2, 7, 8, 9, 10, 11, 12, 19, 20},
                                   {2, 3, 6, 5, 8, 9, 13, 14, 16, 17, 21, 22},
                                   {5, 6, 4, 1, 11, 12, 13, 14, 15, 18, 23, 24},
                                   {1, 2, 5, 7, 15, 16},
                                   {3, 4, 6, 10, 17, 18}};

// The row length comes from the table's type. A face number out of range copies nothing and leaves
// the list as the caller set it.
template <size_t R, size_t C>
void copy_row(const int8_t (&t)[R][C], int32_t d, int32_t* points) {
  if (d < 1 || d > static_cast<int32_t>(R)) return;
  for (size_t k = 0; k < C; ++k) points[k] = t[d - 1][k];
}

// A non-solid family leaves out as it was, so a caller that may pass one has to preset the array.
// The point is range-checked even for family 1, unlike in get_stress_tensor.
void copy_nine_out(rslot const* table, int32_t e, int32_t f, int32_t q, double* out) {
  if (!is_solid_family(f)) return;
  std::memcpy(out, point_record(table[f], e, f, q, 9, false), 9 * sizeof(double));
}
void copy_nine_in(rslot const* table, int32_t e, int32_t f, int32_t q, const double* in) {
  if (!is_solid_family(f)) return;
  std::memcpy(point_record(table[f], e, f, q, 9, false), in, 9 * sizeof(double));
}

} // namespace

// ------------------------------------------------------------ geometry

void ip_coord(int32_t element, int32_t family, int32_t point, double* xyz) {
  node_sum(element, family, point, ip_node_coord, xyz);
}

void ip_coord_initial(int32_t element, int32_t family, int32_t point, double* xyz) {
  if (!is_solid_family(family)) {
    xyz[0] = xyz[1] = xyz[2] = 0.0;
    return;
  }
  node_sum(element, family, point, ip_node_ini_coord, xyz);
}

// Fraction of the element volume that belongs to a point. The factors 6 and 0.125 are the inverses
// of the reference volumes, 1/6 for the unit tetrahedron and 8 for the cube from -1 to 1; families
// 2 and 7 share equally among 8 and 6 points.
double element_ip_vfrac(int32_t point, int32_t family) {
  switch (family) {
  case 1: return 1.0;
  case 2: return 0.125;
  case 3:
  case 5: return 6.0 * ip_quadrature_weight(family, point);
  case 4:
  case 6: return 0.125 * ip_quadrature_weight(family, point);
  case 7: return 0.16666666666666666;
  case 8:
  case 9: return ip_quadrature_weight(family, point);
  default: return 0.0;
  }
}

double ip_volume(int32_t element, int32_t family, int32_t point) {
  const rslot s = six_slot(fam_volume, family, true, ip_shellt_volume, ip_shellq_volume);
  if (s.first == 0) return 0.0;
  return *point_record(s, element, family, point, 1, true);
}

// Families 1 and 100 are read as one value per element. An unserved family returns 1e20, which
// drops out of a caller's running minimum, whereas ip_volume returns zero for it.
double ip_volume_min(int32_t element, int32_t family) {
  if (family == 1) return db_word(ip_tetl_volume, element);
  if (family == 100) return db_word(ip_shell_volume, element);
  const rslot s = six_slot(fam_volume, family, true, ip_shellt_volume, ip_shellq_volume);
  double v = 1e20;
  if (s.first == 0) return v;
  const int32_t P = element_nip(family);
  const double* r = db_span(s, (int64_t{element} - 1) * P + 1, P);
  for (int q = 0; q < P; ++q) v = std::min(v, r[q]);
  return v;
}

double ip_initial_volume(int32_t element, int32_t family, int32_t point) {
  if (!is_solid_family(family)) return 0.0;
  return *point_record(fam_inivol[family], element, family, point, 1, true);
}

void set_ip_initial_volume(int32_t element, int32_t family, int32_t point, double volume) {
  if (!is_solid_family(family)) return;
  *point_record(fam_inivol[family], element, family, point, 1, true) = volume;
}

void ip_external_face(int32_t element, int32_t family, int32_t point, int32_t* faces, double* areas) {
  for (int k = 0; k < 3; ++k) {
    faces[k] = 0;
    areas[k] = 0.0;
  }
  int32_t cand[3] = {0, 0, 0};
  double share = 0.0;
  if (family == 2 || family == 4 || family == 6) {
    // On each axis a coordinate below -t selects face 2k + 1, above t face 2k + 2, and between
    // them none. For family 2 a point with signs (-, +, +) gets candidates 1, 4 and 6. The wider
    // band of family 6 leaves out its inner points.
    const double t = family == 6 ? 0.8 : 0.1;
    share = family == 2 ? 0.25 : family == 4 ? 0.1111111111111111 : 0.0625;
    db_check_point(point, element_nip(family));
    const double* xi = ip_parametric_position(family, point);
    for (int k = 0; k < 3; ++k) cand[k] = xi[k] < -t ? 2 * k + 1 : xi[k] > t ? 2 * k + 2 : 0;
  } else if (family == 9) {
    share = 0.0625;
    db_check_point(point, element_nip(family));
    const double* xi = ip_parametric_position(family, point);
    if (xi[0] > 0.8) {
      cand[0] = 1;
      cand[1] = 3;
    } else if (xi[1] > 0.8) {
      cand[0] = 1;
      cand[1] = 2;
    } else {
      cand[0] = 2;
      cand[1] = 3;
    }
    cand[2] = xi[3] < 0.0 ? 4 : 5;
  } else {
    return;
  }
  for (int k = 0; k < 3; ++k) {
    // Results keep their candidate's place: if only the second face is exterior the list reads 0,
    // F, 0, so a caller has to look at all three entries rather than stop at the first zero.
    if (cand[k] == 0) continue;
    const int32_t F = element_face(cand[k], element, family);
    if (F < 1) continue;
    if (db_word(ip_face_ext, F) == 1) {
      faces[k] = F;
      areas[k] = db_word(ip_face_area, F) * share;
    }
  }
}

void ip_parloc(int32_t family, int32_t point, double* position) {
  if (!is_solid_family(family)) return;
  const int32_t q = family == 1 ? 1 : point;
  db_check_point(q, element_nip(family));
  const double* xi = ip_parametric_position(family, q);
  // Families 2, 4 and 6 have three parametric coordinates and leave position[3] untouched; the
  // other solids fill four.
  const int n = (family == 2 || family == 4 || family == 6) ? 3 : 4;
  for (int k = 0; k < n; ++k) position[k] = xi[k];
}

// Reads the owners' local face numbers (ip_face_7), which the set-up does
// not hold (the heat step finds a face's local number itself): a caller
// grows and fills them first (init_face_local_face_id).
void face_to_local_ip_list(int32_t face, int32_t* points) {
  // The array must hold 16 entries, the longest row (hexc_fp). Clearing it supplies the zeros that
  // end shorter lists and the empty result for an unknown family or face number.
  std::fill(points, points + 16, 0);
  const int32_t first = db_word(ip_face_2, face);
  // An exterior face uses its first owner record, an interior face the one after it. With first =
  // 7, the exterior case reads words 13 and 14, the interior case 15 and 16; the second word of
  // the pair is the family.
  const int32_t pair = db_word(ip_face_ext, face) == 1 ? first : first + 1;
  const int32_t family = db_span(ip_face_3, 2 * (int64_t{pair} - 1) + 1, 2)[1];
  const int32_t d = db_word(ip_face_7, pair);
  switch (family) {
  case 1: points[0] = 1; break;
  case 2: copy_row(hexl_fp, d, points); break;
  case 3: copy_row(tetq_fp, d, points); break;
  case 4: copy_row(hexq_fp, d, points); break;
  case 5: copy_row(tetc_fp, d, points); break;
  case 6: copy_row(hexc_fp, d, points); break;
  case 7: copy_row(pril_fp, d, points); break;
  case 8: copy_row(priq_fp, d, points); break;
  case 9: copy_row(pric_fp, d, points); break;
  default: break;
  }
}

// ------------------------------------------------------------ tensors

void get_stress_tensor(int32_t element, int32_t family, int32_t point, double* s) {
  const rslot seg = six_slot(fam_stress, family, true, ip_shellt_stress, ip_shellq_stress);
  if (seg.first == 0) {
    std::fill(s, s + 6, 0.0);
    return;
  }
  std::memcpy(s, point_record(seg, element, family, point, 6, true), 6 * sizeof(double));
}

// Shell stresses can be read through get_stress_tensor but not written here: a call for a shell
// returns without effect.
void set_stress_tensor(int32_t element, int32_t family, int32_t point, const double* s) {
  if (!is_solid_family(family)) return;
  std::memcpy(point_record(fam_stress[family], element, family, point, 6, true), s, 6 * sizeof(double));
}

void scale_stress_tensor(int32_t element, int32_t family, double factor) {
  if (!is_solid_family(family)) return;
  const int64_t n = 6 * int64_t{element_nip(family)};
  double* r = db_span(fam_stress[family], (int64_t{element} - 1) * n + 1, n);
  for (int64_t k = 0; k < n; ++k) r[k] *= factor;
}

void get_strain_tensor(int32_t element, int32_t family, int32_t point, double* e) {
  const rslot seg = six_slot(fam_strain, family, true, ip_shellt_strain, ip_shellq_strain);
  if (seg.first == 0) {
    std::fill(e, e + 6, 0.0);
    return;
  }
  std::memcpy(e, point_record(seg, element, family, point, 6, true), 6 * sizeof(double));
}

void set_strain_tensor(int32_t element, int32_t family, int32_t point, const double* e) {
  if (!is_solid_family(family)) return;
  std::memcpy(point_record(fam_strain[family], element, family, point, 6, true), e, 6 * sizeof(double));
}

void get_umat_tensor(int32_t element, int32_t family, int32_t point, double* u) {
  if (!is_solid_family(family)) {
    std::fill(u, u + 6, 0.0);
    return;
  }
  std::memcpy(u, point_record(fam_umat[family], element, family, point, 6, true), 6 * sizeof(double));
}

void set_umat_tensor(int32_t element, int32_t family, int32_t point, const double* u) {
  if (!is_solid_family(family)) return;
  std::memcpy(point_record(fam_umat[family], element, family, point, 6, true), u, 6 * sizeof(double));
}

void get_deformation_gradient(int32_t element, int32_t family, int32_t point, double* f) {
  copy_nine_out(fam_fmat, element, family, point, f);
}
void set_deformation_gradient(int32_t element, int32_t family, int32_t point, const double* f) {
  copy_nine_in(fam_fmat, element, family, point, f);
}
// A model that gives no element an initial deformation holds no initial
// gradients: every one is the identity.
void get_init_deformation_gradient(int32_t element, int32_t family, int32_t point, double* f) {
  if (is_solid_family(family) && db_segment(fam_ini_fmat[family]).count == 0) {
    for (int k = 0; k < 9; ++k) f[k] = k % 4 == 0 ? 1.0 : 0.0;
    return;
  }
  copy_nine_out(fam_ini_fmat, element, family, point, f);
}
void set_init_deformation_gradient(int32_t element, int32_t family, int32_t point, const double* f) {
  if (!is_solid_family(family)) return;
  // The getter can answer with the identity when the segment is empty, but a write has no place to
  // go, so it is reported as fatal.
  if (db_segment(fam_ini_fmat[family]).count == 0) db_fatal("Error: initial deformation gradients not held");
  copy_nine_in(fam_ini_fmat, element, family, point, f);
  // The flag belongs to the whole element, so setting a single point marks it.
  db_word(fam_inifmat_flg[family], element) = 1;
}
void set_ini_fmat(int32_t element, int32_t family, int32_t point, const double* f) {
  set_init_deformation_gradient(element, family, point, f);
}
void get_rmat_tensor(int32_t element, int32_t family, int32_t point, double* r) {
  copy_nine_out(fam_rmat, element, family, point, r);
}
void set_rmat_tensor(int32_t element, int32_t family, int32_t point, const double* r) {
  copy_nine_in(fam_rmat, element, family, point, r);
}

// Turns the frame in the columns of r so that its third axis follows the direction stored for the
// point, reversed when l is negative. Families other than 92 leave r alone. The return value is 0
// on each path and does not tell whether r changed.
int32_t get_tensor_orientation(int32_t element, int32_t family, int32_t point, double* r) {
  if (family != 92) return 0;
  const int i = (point - 1) % 4 + 1;
  // Four in-plane points of nine values make 36 words per element, shared by the layers: element
  // 2, point 6 has i = 2 and starts at 36 + 9 + 1 = 46.
  const double* rec = db_span(ip_shellq_dxi_dx, (int64_t{element} - 1) * 36 + (i - 1) * 9 + 1, 9);
  const double g = rec[2], h = rec[5], l = rec[8];
  if (g * g + h * h + l * l <= 1e-20) return 0;
  // For a unit vector (g, h, l), m1 and m2 are unit vectors at right angles to it and to each
  // other. Taking |l| keeps the divisor at 1 or more, even for l = -1. With (0.6, 0, 0.8), d is
  // 0.5556, m1 is (0.8, 0, -0.6) and m2 is (0, 1, 0).
  const double d = 1.0 / (std::fabs(l) + 1.0);
  const double s = std::signbit(l) ? -1.0 : 1.0;
  const double m1[3] = {1.0 - g * g * d, -g * h * d, -s * g};
  const double m2[3] = {-g * h * d, 1.0 - h * h * d, -s * h};
  double c1[3], c2[3], c3[3];
  for (int a = 0; a < 3; ++a) {
    c1[a] = r[a] * m1[0] + r[3 + a] * m1[1] + r[6 + a] * m1[2];
    c2[a] = r[a] * m2[0] + r[3 + a] * m2[1] + r[6 + a] * m2[2];
  }
  cross(c1, c2, c3);
  // r is overwritten only now, because both products above read its old columns.
  for (int a = 0; a < 3; ++a) {
    r[a] = c1[a];
    r[3 + a] = c2[a];
    r[6 + a] = c3[a];
  }
  return 0;
}

namespace {
void tensor_global(int32_t element, int32_t family, int32_t point, double* out, bool strain) {
  double R[9];
  if (is_solid_family(family)) {
    std::memcpy(R, point_record(fam_rmat[family], element, family, point, 9, false), sizeof R);
  } else if (family == 91 || family == 92) {
    // Shells hold one rotation per element, solids one per point.
    db_check_point(point, element_nip(family));
    std::memcpy(R, db_span(family == 91 ? ip_shellt_rmat : ip_shellq_rmat, (int64_t{element} - 1) * 9 + 1, 9),
                sizeof R);
  } else {
    return;
  }
  (void)get_tensor_orientation(element, family, point, R);
  double t[6];
  const rslot seg = strain ? six_slot(fam_strain, family, true, ip_shellt_strain, ip_shellq_strain)
                           : six_slot(fam_stress, family, true, ip_shellt_stress, ip_shellq_stress);
  std::memcpy(t, point_record(seg, element, family, point, 6, false), sizeof t);
  // Stored shear strains are of engineering size, twice the tensor component, and the rotation
  // works on tensor components. The result is not scaled back, so its shear terms follow a
  // different convention from get_strain_tensor.
  if (strain)
    for (int k = 3; k < 6; ++k) t[k] *= 0.5;
  transform_tensor2(t, R, out, 0);
}
} // namespace

void get_stress_tensor_global(int32_t element, int32_t family, int32_t point, double* s) {
  tensor_global(element, family, point, s, false);
}
void get_strain_tensor_global(int32_t element, int32_t family, int32_t point, double* e) {
  tensor_global(element, family, point, e, true);
}

double ip_pressure(int32_t element, int32_t family, int32_t point) {
  if (!is_solid_family(family)) return 0.0;
  const double* s = point_record(fam_stress[family], element, family, point, 6, true);
  // Compression is positive: normal stresses of -3, -6 and -9 give 6.
  return -(s[0] + s[1] + s[2]) / 3.0;
}

// Stresses 300, 0, 0 become 200, -100, -100 with q = 300 and xi = 1, so the result is 1; pure
// shear 100, 0, -100 gives about 0. The order of the three values does not matter.
double lode_parameter_eigval(double& s1, double& s2, double& s3) {
  const double m = (s1 + s2 + s3) / 3.0;
  s1 -= m;
  s2 -= m;
  s3 -= m;
  const double q = std::sqrt(1.5 * (s1 * s1 + s2 * s2 + s3 * s3));
  double xi = 0.0;
  // Rounding can push the ratio just past 1, where acos yields NaN, hence the clamp. A purely
  // hydrostatic state has q = 0 and keeps xi = 0, which avoids the division.
  if (q > 0.0) xi = std::clamp(13.5 * s1 * s2 * s3 / (q * q * q), -1.0, 1.0);
  const double L = 1.0 - 0.63662 * std::acos(xi);
  // The factor is 2/pi rounded up, so xi = -1 would land slightly below -1 without this clamp.
  return std::clamp(L, -1.0, 1.0);
}

void set_failure_flag(int32_t element, int32_t family, int32_t flag) {
  if (!is_solid_family(family)) return;
  db_word(fam_fail[family], element) = flag;
}

int32_t get_failure_flag(int32_t element, int32_t family) {
  if (!is_solid_family(family)) return 0;
  return db_word(fam_fail[family], element);
}

void get_field_values(int32_t element, int32_t family, int32_t point, double* values) {
  const int32_t n = iglobal(w::field_count);
  if (n <= 0 || !is_solid_family(family)) return;
  // A positive count in words 260 to 268 replaces element_nip as the stride. It has to match the
  // layout of the segment, otherwise elements after the first are read from the wrong positions.
  const int32_t P = iglobal(259 + family) > 0 ? iglobal(259 + family) : element_nip(family);
  const double* r = db_span(fam_field[family], point_pos(element, P, point, n), n);
  std::memcpy(values, r, sizeof(double) * n);
}
