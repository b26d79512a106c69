// Face centres, areas and normals; element sizes of the solid families.
#include <algorithm>
#include <cmath>
#include <vector>

#include "solver/compute.h"
#include "solver/compute_segments.h"
#include "solver/database_functions.h"
#include "solver/globals.h"
#include "solver/m_attention.h"
#include "solver/math.h"
#include "solver/timer.h"

namespace {

// Refreshes the stored face data and takes the largest face size anew into rglobal(11764), which
// stays 0 without faces. A face with static word 2 is skipped whole; with 1 it gets a new centre
// but keeps size, area and normal and does not enter the maximum.
void compute_face_area_1(int32_t check_collapsed) {
  rglobal(11764) = 0.0;
  const int64_t nf = iglobal(16), n = iglobal(11);
  if (nf <= 0) return;
  const int32_t* face1 = seg::need(ip_face_1, 6 * nf);
  const int32_t* ext = seg::need(ip_face_ext, nf);
  const int32_t* fstatic = seg::optional(ip_face_static, nf);
  const double* x = seg::need(ip_node_coord, 3 * n);
  double* center = seg::need(ip_face_center, 3 * nf);
  double* area = seg::need(ip_face_area, nf);
  double* size = seg::need(ip_face_size, nf);
  double* norm = seg::need(ip_face_norm, 3 * nf);
  std::vector<int32_t> collapsed;
  for (int64_t i = 0; i < nf; ++i) {
    const int32_t st = fstatic ? fstatic[i] : 0;
    if (st == 2) continue;
    const int32_t* c = face1 + 6 * i;
    // A triangle has 0 as its fourth corner, which must not be used as an index; x4 then points at
    // the third.
    const bool tri = c[3] == 0;
    const double* x1 = x + 3 * (int64_t{c[0]} - 1);
    const double* x2 = x + 3 * (int64_t{c[1]} - 1);
    const double* x3 = x + 3 * (int64_t{c[2]} - 1);
    const double* x4 = tri ? x3 : x + 3 * (int64_t{c[3]} - 1);
    double d1[3], d2[3], nv[3];
    for (int d = 0; d < 3; ++d) {
      center[3 * i + d] = tri ? (x1[d] + x2[d] + x3[d]) * 0.3333333333333333 : (x1[d] + x2[d] + x3[d] + x4[d]) * 0.25;
      // Half the length of d1 x d2 is the area for both shapes. A unit square has the diagonals
      // (1,1,0) and (-1,1,0), cross product 2, area 1; a right triangle with legs 1 gives 1 and
      // 0.5.
      d1[d] = x3[d] - x1[d];
      d2[d] = tri ? x3[d] - x2[d] : x4[d] - x2[d];
    }
    if (st == 1) continue;
    size[i] = std::sqrt(std::max(dot(d1, d1), dot(d2, d2)));
    rglobal(11764) = std::max(size[i], rglobal(11764));
    cross(d1, d2, nv);
    double a = 0.0;
    normalize(nv, a);
    // Four entries per collapsed face, the last 0 for a triangle, gathered so that one message
    // covers the whole loop.
    if (check_collapsed == 1 && a == 0.0)
      for (int k = 0; k < 4; ++k) collapsed.push_back(k < 3 || !tri ? node_i2u(c[k]) : 0);
    area[i] = 0.5 * a;
    // The sign of ext orients the normal; a face with ext 0 keeps what is stored.
    if (ext[i] != 0)
      for (int d = 0; d < 3; ++d) norm[3 * i + d] = ext[i] > 0 ? nv[d] : -nv[d];
  }
  if (!collapsed.empty()) {
    m_attention::attention_create_log(6);
    m_attention::attention_add_string("note", "Collapsed element faces");
    m_attention::attention_add_ints("elements", collapsed.data(), static_cast<int32_t>(collapsed.size()));
    m_attention::attention_push_log();
  }
}

struct SizeRule {
  int32_t family, points, faces, sf_words;
  double factor;
};
constexpr SizeRule size_rules[] = {{1, 1, 4, 2, 2.7},  {2, 8, 6, 4, 0.96}, {3, 4, 4, 2, 1.5},
                                   {4, 27, 6, 4, 0.8}, {5, 10, 4, 2, 1.2000000000000002},
                                   {7, 6, 5, 3, 0.8},  {8, 9, 5, 3, 0.5},  {9, 28, 5, 3, 0.5}};
constexpr db_slot<'r'> fam_size_sf[10] = DB_FAMILY_SLOTS('r', size_sf);

// Element size is factor times volume over the largest scaled face area. A cube of edge 2 without
// sf words has v = 8 and H = 4, so family 2 gives 0.96 * 8 / 4 = 1.92.
void compute_element_size_2(const SizeRule& r) {
  const int32_t f = r.family, count = iglobal(f);
  if (count <= 0) return;
  const double* volume = seg::need(seg::fam_volume[f], int64_t{r.points} * count);
  double* esize = seg::need(seg::fam_esize[f], count);
  const int32_t* faces = seg::optional(seg::fam_face[f], int64_t{r.faces} * count);
  const double* sf = seg::optional(fam_size_sf[f], int64_t{r.sf_words} * count);
  const double* area = seg::optional(ip_face_area, iglobal(16));
  const bool tet = f == 1 || f == 3 || f == 5, hex = f == 2 || f == 4;
  for (int32_t e = 0; e < count; ++e) {
    double v = 0.0;
    for (int32_t p = 0; p < r.points; ++p) v += volume[int64_t{r.points} * e + p];
    double H = 0.0;
    if (faces != nullptr && area != nullptr) {
      const double* w = sf ? sf + int64_t{r.sf_words} * e : nullptr;
      for (int32_t k = 1; k <= r.faces; ++k) {
        const int32_t face = faces[int64_t{r.faces} * e + k - 1];
        if (face < 1 || face > iglobal(16)) continue;
        double s = 1.0, weight = 1.0;
        if (w != nullptr) {
          // Which word corrects a face depends on the shape: tetrahedra share w[0], hexahedra use
          // one word per pair of faces (k = 1, 2 give w[0], k = 3, 4 give w[1]), the five-faced
          // families one for faces 1 to 3 and one for 4 and 5.
          if (tet) s = std::sqrt(1.0 + w[0]) * w[1];
          else if (hex) s = std::sqrt(1.0 + w[(k - 1) / 2]) * w[3];
          else s = std::sqrt(1.0 + w[k <= 3 ? 0 : 1]) * w[2];
        }
        if (!tet && !hex && k <= 3) weight = 0.6;
        // A zero scale would divide by zero, so such a face is left out; if none remains, the
        // volume fallback below applies.
        if (s != 0.0) H = std::max(H, weight * area[face - 1] / s);
      }
    }
    // Without face areas the size follows the volume alone (a cube of edge a
    // gets the same size as through its faces).
    if (H <= 0.0) H = std::cbrt(v * v);
    esize[e] = H > 0.0 ? r.factor * v / H : 0.0;
  }
}

}  // namespace

void compute_face_area(int32_t check_collapsed) {
  timer_start_(14);
  // When none of these conditions holds, areas, normals and centres stay as last computed, and
  // compute_element_size then works with those areas.
  if (iglobal(26) % 3 == 0 || iglobal(159) != 0 || rglobal(1) == rglobal(11637) || iglobal(555) == 1)
    compute_face_area_1(check_collapsed);
  timer_stop_(14);
}

void compute_element_size() {
  timer_start_(8);
  for (const SizeRule& r : size_rules) compute_element_size_2(r);
}
