// Face centres, areas and normals; element sizes of the solid families.
#include "solver/topology/node_splitting.h"
#include <algorithm>
#include <array>
#include <cmath>
#include <vector>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "solver/step/compute.h"
#include "solver/step/compute_segments.h"
#include "solver/store/database_faces.h"
#include "solver/store/database_functions.h"
#include "solver/store/database_ip.h"
#include "solver/elements/element_shape.h"
#include "solver/store/globals.h"
#include "solver/report/m_attention.h"
#include "solver/util/math.h"
#include "solver/util/math_inline.h"
#include "solver/util/math_face.h"
#include "solver/elements/shapefun.h"
#include "solver/run/timer.h"
#include "solver/util/host_pieces.h"
#include "gpu/include/gpu/gpu_entry.h"

namespace {

// Loops over items that do not depend on one another: on the GPU path in
// pieces over the engine's workers, on the CPU path in turn. Either way each
// item gets the same bits.
template <class F>
void host_loop(int64_t n, F&& f) {
  // Pieces may run at the same time, so the body passed in must write nothing but the entries of
  // its own items. With no items, the CPU path does not call it at all.
  if (gpu_engine_exists()) host_pieces::run(n, f);
  else if (n > 0) f(int64_t{0}, n);
}

// Works in three stages: centre, size, area and normal per face, then the largest size, then the
// particle contact data, which read the new centres and normals. The global maximum is zeroed
// before the early return, so a model without faces reports 0 and not an old value.
void compute_face_area_1(int32_t check_collapsed) {
  rglobal(w::face_size_max) = 0.0;
  const int64_t nf = iglobal(w::face_count), n = iglobal(w::node_count);
  if (nf <= 0) return;
  double size_max = 0.0;
  const int32_t* face1 = seg::need(ip_face_1, 6 * nf);
  // The sign chooses the side of the normal: positive keeps the direction given by the corner
  // order, negative turns it round, and zero leaves the stored normal as it was.
  const int32_t* ext = seg::need(ip_face_ext, nf);
  const int32_t* fstatic = seg::optional(ip_face_static, nf);
  const double* x = seg::need(ip_node_coord, 3 * n);
  double* center = seg::need(ip_face_center, 3 * nf);
  double* area = seg::need(ip_face_area, nf);
  double* size = seg::need(ip_face_size, nf);
  double* norm = seg::need(ip_face_norm, 3 * nf);
  // Filled from inside the face loop without a lock, four entries per face. This is why a run that
  // checks for collapsed faces stays on one thread further down.
  std::vector<int32_t> collapsed;
  // One face as written; two neighbouring quadrilaterals that are renewed in
  // full go through the two lanes below with the same operations in the same
  // order, so each lane gives the bits of the one-face form.
  auto one = [&](int64_t i, double& size_max) {
    // State 2 keeps all stored values, state 1 renews the centre alone, and state 0 renews
    // everything. A missing array counts as state 0 for all faces.
    const int32_t st = fstatic ? fstatic[i] : 0;
    if (st == 2) return;
    // Each face record holds six integers: up to four 1-based corner nodes, with 0 in the fourth
    // place for a triangle, and then the face kind at index 4.
    const int32_t* c = face1 + 6 * i;
    const bool tri = c[3] == 0;
    const double* x1 = x + 3 * (int64_t{c[0]} - 1);
    const double* x2 = x + 3 * (int64_t{c[1]} - 1);
    const double* x3 = x + 3 * (int64_t{c[2]} - 1);
    // A triangle reuses its third corner here, so that no address is formed from node number 0.
    const double* x4 = tri ? x3 : x + 3 * (int64_t{c[3]} - 1);
    double d1[3], d2[3], nv[3];
    for (int d = 0; d < 3; ++d) {
      center[3 * i + d] = tri ? (x1[d] + x2[d] + x3[d]) * 0.3333333333333333 : (x1[d] + x2[d] + x3[d] + x4[d]) * 0.25;
      // Half the length of d1 x d2 is the area in both cases. A unit square has diagonals (1,1)
      // and (-1,1), cross product 2 and area 1; the triangle (0,0), (1,0), (0,1) has (0,1) and
      // (-1,1), cross product 1 and area 0.5.
      d1[d] = x3[d] - x1[d];
      d2[d] = tri ? x3[d] - x2[d] : x4[d] - x2[d];
    }
    if (st == 1) return;
    size[i] = std::sqrt(std::max(mathk::dot(d1, d1), mathk::dot(d2, d2)));
    // The argument order matters for a size that is not a number: std::max returns its first
    // argument unless that is smaller, so such a size enters the maximum and the next face's size
    // replaces it again. The result then depends on the order of the faces.
    size_max = std::max(size[i], size_max);
    mathk::cross(d1, d2, nv);
    double a = 0.0;
    mathk::normalize(nv, a);
    // A zero cross product means the corners span no area. The nodes are listed by their user
    // numbers, with 0 filling the fourth place of a triangle so that the groups stay four wide.
    if (check_collapsed == 1 && a == 0.0)
      for (int k = 0; k < 4; ++k) collapsed.push_back(k < 3 || !tri ? node_i2u(c[k]) : 0);
    area[i] = 0.5 * a;
    if (ext[i] != 0)
      for (int d = 0; d < 3; ++d) norm[3 * i + d] = ext[i] > 0 ? nv[d] : -nv[d];
  };
  // Handles the faces from first up to but not including last and folds their sizes into the
  // caller's maximum. Faces 0 to 4, for example, go as the pairs 0-1 and 2-3, and face 4 goes
  // alone.
  auto range = [&](int64_t first, int64_t last, double& size_max) {
    int64_t i = first;
#if defined(__SSE2__)
    for (; i + 1 < last; i += 2) {
      const int32_t* ca = face1 + 6 * i;
      const int32_t* cb = ca + 6;
      // One triangle or one static face is enough to send both faces through the one-face form.
      // They still go in face order, which keeps the order of the size maximum.
      if ((fstatic && (fstatic[i] != 0 || fstatic[i + 1] != 0)) || ca[3] == 0 || cb[3] == 0) {
        one(i, size_max);
        one(i + 1, size_max);
        continue;
      }
      __m128d X[4][3];
      for (int k = 0; k < 4; ++k) {
        const double* pa = x + 3 * (int64_t{ca[k]} - 1);
        const double* pb = x + 3 * (int64_t{cb[k]} - 1);
        // _mm_set_pd takes the high lane first, so face i sits in the low lane and face i + 1 in
        // the high lane. The storel and storeh calls below rely on this.
        for (int d = 0; d < 3; ++d) X[k][d] = _mm_set_pd(pb[d], pa[d]);
      }
      __m128d d1[3], d2[3];
      for (int d = 0; d < 3; ++d) {
        const __m128d c = _mm_mul_pd(_mm_add_pd(_mm_add_pd(_mm_add_pd(X[0][d], X[1][d]), X[2][d]), X[3][d]), _mm_set1_pd(0.25));
        _mm_storel_pd(center + 3 * i + d, c);
        _mm_storeh_pd(center + 3 * (i + 1) + d, c);
        d1[d] = _mm_sub_pd(X[2][d], X[0][d]);
        d2[d] = _mm_sub_pd(X[3][d], X[1][d]);
      }
      auto dot = [](const __m128d* u, const __m128d* v) {
        return _mm_add_pd(_mm_add_pd(_mm_mul_pd(u[0], v[0]), _mm_mul_pd(u[1], v[1])), _mm_mul_pd(u[2], v[2]));
      };
      // max(a, b) as std::max(a, b): b only when a < b.
      const __m128d sz = _mm_sqrt_pd(_mm_max_pd(dot(d2, d2), dot(d1, d1)));
      _mm_storel_pd(size + i, sz);
      _mm_storeh_pd(size + i + 1, sz);
      // The two sizes are folded one after the other, as the one-face form would do, so that the
      // result also agrees when a size is not a number.
      size_max = std::max(size[i], size_max);
      size_max = std::max(size[i + 1], size_max);
      __m128d nv[3] = {_mm_sub_pd(_mm_mul_pd(d1[1], d2[2]), _mm_mul_pd(d1[2], d2[1])),
                       _mm_sub_pd(_mm_mul_pd(d1[2], d2[0]), _mm_mul_pd(d1[0], d2[2])),
                       _mm_sub_pd(_mm_mul_pd(d1[0], d2[1]), _mm_mul_pd(d1[1], d2[0]))};
      const __m128d len = _mm_sqrt_pd(dot(nv, nv));
      // Where the length is zero the mask keeps the undivided zero vector, since 0/0 would put a
      // not-a-number into the normal. A length that is itself not a number compares as unequal and
      // is divided.
      const __m128d nonzero = _mm_cmpneq_pd(len, _mm_setzero_pd());
      for (auto& v : nv) v = _mm_or_pd(_mm_and_pd(nonzero, _mm_div_pd(v, len)), _mm_andnot_pd(nonzero, v));
      const __m128d half = _mm_mul_pd(_mm_set1_pd(0.5), len);
      _mm_storel_pd(area + i, half);
      _mm_storeh_pd(area + i + 1, half);
      // The lanes are unpacked because the sign of ext and the collapse test can differ between
      // the two faces.
      double lens[2], n[3][2];
      _mm_storeu_pd(lens, len);
      for (int d = 0; d < 3; ++d) _mm_storeu_pd(n[d], nv[d]);
      for (int l = 0; l < 2; ++l) {
        const int64_t f = i + l;
        if (check_collapsed == 1 && lens[l] == 0.0)
          for (int k = 0; k < 4; ++k) collapsed.push_back(node_i2u(face1[6 * f + k]));
        if (ext[f] != 0)
          for (int d = 0; d < 3; ++d) norm[3 * f + d] = ext[f] > 0 ? n[d][l] : -n[d][l];
      }
    }
#endif
    // Takes the odd face left over by the pairs, or the whole range where SSE2 is not available.
    for (; i < last; ++i) one(i, size_max);
  };
  // Splitting is refused when collapsed faces are gathered, because the pieces would push into one
  // shared vector, and for fewer than four pieces' worth of faces.
  if (check_collapsed == 1 || !gpu_engine_exists() || !host_pieces::spread() || nf < 4 * host_pieces::kPiece) {
    range(0, nf, size_max);
  } else {
    // On the engine's workers: each piece folds its faces' sizes from zero;
    // the pieces' largest sizes give the run's in any order unless a size is
    // not a number (its piece then reports one), when the fold over all faces
    // in turn decides.
    const int64_t pieces = (nf + host_pieces::kPiece - 1) / host_pieces::kPiece;
    // Kept between calls and never shrunk, so entries past the current number of pieces may be
    // left from an earlier call; the loops below stop at pieces. Being static, it also rules out
    // two calls at the same time.
    static std::vector<double> largest;
    if (static_cast<int64_t>(largest.size()) < pieces) largest.resize(static_cast<size_t>(pieces));
    host_pieces::run(nf, [&](int64_t first, int64_t last) {
      // A worker's range may span several pieces, so it is cut again at the piece size. The slot a
      // / kPiece is right only if each range starts on a multiple of that size.
      for (int64_t a = first; a < last; a += host_pieces::kPiece) {
        const int64_t b = std::min(a + host_pieces::kPiece, last);
        double m = 0.0;
        range(a, b, m);
        // The maximum in m can lose a not-a-number when a later face follows it, so the sizes are
        // looked through again. Static faces are left out because their sizes were not renewed
        // here.
        for (int64_t k = a; k < b; ++k)
          if ((fstatic ? fstatic[k] : 0) == 0 && std::isnan(size[k])) m = std::nan("");
        largest[static_cast<size_t>(a / host_pieces::kPiece)] = m;
      }
    });
    bool number = true;
    for (int64_t k = 0; k < pieces; ++k) {
      number = number && !std::isnan(largest[static_cast<size_t>(k)]);
      size_max = std::max(largest[static_cast<size_t>(k)], size_max);
    }
    // Repeats the fold over the stored sizes in face order, which gives the same value as the
    // one-thread path. The sizes themselves need no new computation.
    if (!number) {
      size_max = 0.0;
      for (int64_t k = 0; k < nf; ++k)
        if ((fstatic ? fstatic[k] : 0) == 0) size_max = std::max(size[k], size_max);
    }
  }
  // Faces with a non-zero static state add nothing to this maximum, so it is 0 when there are no
  // others.
  rglobal(w::face_size_max) = size_max;
  if (iglobal(w::pdomain_count) != 0) {
    // Velocity box, largest node speed and padding for the particle contacts.
    const double* v = seg::need(ip_node_velo, 3 * n);
    // Six floats per face: the smallest x, y and z velocity of the corners, then the largest.
    float* box = seg::need(ip_face_velo, 6 * nf);
    double* vmax = seg::need(ip_face_vmax, nf);
    double* padding = seg::need(ip_face_padding, nf);
    // Entries i and i + 1 bound the face's extra nodes in face5, counted from 1, which is why nf +
    // 1 entries are needed and why face5 is read at j - 1.
    const int32_t* face4 = seg::need(ip_face_4, nf + 1);
    const int32_t* face5 = db_segment(ip_face_5).ptr;
    constexpr double big = 1.0000000200408773e20;
    for (int64_t i = 0; i < nf; ++i) {
      if (ext[i] == 0) continue;
      float* b = box + 6 * i;
      // A face in state 2 gets a zero velocity box and zero speed, while its padding keeps the
      // stored value.
      if ((fstatic ? fstatic[i] : 0) == 2) {
        for (int k = 0; k < 6; ++k) b[k] = 0.0f;
        vmax[i] = 0.0;
        continue;
      }
      const double* nv = norm + 3 * i;
      // Offset of the plane through the face centre along the normal. A node's distance from the
      // face plane is then |n.x - e|, which is zero for all nodes of a flat face.
      const double e = mathk::dot(nv, center + 3 * i);
      double dist = 0.0, speed2 = 0.0, lo[3] = {big, big, big}, hi[3] = {-big, -big, -big};
      auto visit = [&](int32_t node, bool corner) {
        const double* xk = x + 3 * (int64_t{node} - 1);
        const double* vk = v + 3 * (int64_t{node} - 1);
        dist = std::max(dist, std::fabs(mathk::dot(nv, xk) - e));
        speed2 = std::max(speed2, mathk::dot(vk, vk));
        // Only corners widen the velocity box; extra nodes count towards the distance and the
        // largest speed.
        if (corner)
          for (int d = 0; d < 3; ++d) {
            lo[d] = std::min(lo[d], vk[d]);
            hi[d] = std::max(hi[d], vk[d]);
          }
      };
      const int32_t* c = face1 + 6 * i;
      for (int k = 0; k < 4; ++k)
        if (c[k] >= 1) visit(c[k], true);
      for (int d = 0; d < 3; ++d) {
        b[d] = static_cast<float>(lo[d]);
        b[3 + d] = static_cast<float>(hi[d]);
      }
      for (int32_t j = face4[i]; j < face4[i + 1]; ++j)
        if (face5[j - 1] >= 1) visit(face5[j - 1], false);
      // Squared speeds are compared in the loop, so one root per face is enough.
      vmax[i] = std::sqrt(speed2);
      // The padding is the largest distance of a node from the face plane plus 30 percent: a node
      // 0.01 off the plane gives 0.013.
      padding[i] = 1.3 * dist;
    }
  }
  if (!collapsed.empty()) {
    m_attention::attention_create_log(6);
    m_attention::attention_add_string("note", "Collapsed element faces");
    m_attention::attention_add_ints("elements", collapsed.data(), static_cast<int32_t>(collapsed.size()));
    m_attention::attention_push_log();
  }
}

// One row per solid family: its number, integration points and faces per element, words of size
// factors per element, and the factor applied to volume over largest face area. A cube of edge a
// in family 2 has a^3 / a^2 = a and so gets 0.96 a.
struct SizeRule {
  int32_t family, points, faces, sf_words;
  double factor;
};
constexpr SizeRule size_rules[] = {{1, 1, 4, 2, 2.7},  {2, 8, 6, 4, 0.96}, {3, 4, 4, 2, 1.5},
                                   {4, 27, 6, 4, 0.8}, {5, 10, 4, 2, 1.2000000000000002},
                                   {7, 6, 5, 3, 0.8},  {8, 9, 5, 3, 0.5},  {9, 28, 5, 3, 0.1}};
constexpr db_slot<'r'> fam_size_sf[10] = DB_FAMILY_SLOTS('r', size_sf);

void compute_element_size_2(const SizeRule& r) {
  // The family number itself is the index of the global that holds the family's element count.
  const int32_t f = r.family, count = iglobal(f);
  if (count <= 0) return;
  const double* volume = seg::need(seg::fam_volume[f], int64_t{r.points} * count);
  double* esize = seg::need(seg::fam_esize[f], count);
  // Faces, size factors and face areas may each be absent. Without factors the scales stay 1;
  // without faces or areas the size comes from the volume.
  const int32_t* faces = seg::optional(seg::fam_face[f], int64_t{r.faces} * count);
  const double* sf = seg::optional(fam_size_sf[f], int64_t{r.sf_words} * count);
  const int32_t nf = iglobal(w::face_count);
  const double* area = seg::optional(ip_face_area, nf);
  const bool tet = f == 1 || f == 3 || f == 5, hex = f == 2 || f == 4;
  // Faces of one direction (a hexahedron's opposite pair, a prism's ends or
  // sides, all of a tetrahedron's) share the scale of their size factor.
  auto sizes = [&](int64_t first, int64_t last) {
    for (int64_t e = first; e < last; ++e) {
      double v = 0.0;
      // The element volume is the sum over its integration points, which lie next to one another
      // in the array.
      for (int32_t p = 0; p < r.points; ++p) v += volume[int64_t{r.points} * e + p];
      double H = 0.0;
      if (faces != nullptr && area != nullptr) {
        const double* w = sf ? sf + int64_t{r.sf_words} * e : nullptr;
        double scale[3] = {1.0, 1.0, 1.0};
        // The last word of an element's factors multiplies all its scales, and the words before it
        // belong to the directions. A hexahedron with words 0, 3, 0, 1 gets the scales 1, 2, 1, so
        // the areas of its third and fourth faces count half.
        if (w != nullptr) {
          if (tet) {
            scale[0] = std::sqrt(1.0 + w[0]) * w[1];
          } else if (hex) {
            for (int j = 0; j < 3; ++j) scale[j] = std::sqrt(1.0 + w[j]) * w[3];
          } else {
            scale[0] = std::sqrt(1.0 + w[0]) * w[2];
            scale[1] = std::sqrt(1.0 + w[1]) * w[2];
          }
        }
        for (int32_t k = 1; k <= r.faces; ++k) {
          const int32_t face = faces[int64_t{r.faces} * e + k - 1];
          // Face numbers start at 1; entries outside the stored faces are passed over and cannot
          // become the largest face.
          if (face < 1 || face > nf) continue;
          // For a hexahedron, k = 1 and 2 take scale 0, 3 and 4 take scale 1, 5 and 6 take scale
          // 2. In the five-face families the first three faces share scale 0 and a weight of 0.6,
          // and the last two share scale 1.
          const double s = tet ? scale[0] : hex ? scale[(k - 1) / 2] : scale[k <= 3 ? 0 : 1];
          const double weight = !tet && !hex && k <= 3 ? 0.6 : 1.0;
          // A zero scale is skipped, as it would divide by zero. H ends as the largest weighted
          // and scaled area, so volume over H measures the element's thickness across that face.
          if (s != 0.0) H = std::max(H, weight * area[face - 1] / s);
        }
      }
      // Without face areas the size follows the volume alone (a cube of edge
      // a gets the same size as through its faces).
      if (H <= 0.0) H = std::cbrt(v * v);
      // With H from the volume alone, v = 8 gives H = 4 and v / H = 2, the edge of that cube. An
      // element with neither volume nor area gets 0 and no division by zero.
      esize[e] = H > 0.0 ? r.factor * v / H : 0.0;
    }
  };
  host_loop(count, sizes);
}

// Integration rules of the node normals per face kind: points and weights.
struct FaceRule {
  // Only the first count rows are filled. Triangle points are three coordinates that add up to 1,
  // with weights adding up to about 0.5; quadrilateral points use two coordinates from -1 to 1,
  // with weights adding up to about 4. These sums are the areas of the reference shapes.
  int count;
  double p[9][3];
  double w[9];
};
constexpr double t_a = 0.108104, t_b = 0.445948, t_c = 0.816848, t_d = 0.091576;
constexpr double q2 = 0.5773500204086304, q3 = 0.7746000289916992;
constexpr double w3a = 0.3086400032043457, w3b = 0.49382999539375305, w3c = 0.790120005607605;
constexpr FaceRule rule_tri1 = {1, {{0.3333333333333333, 0.3333333333333333, 0.3333333333333333}}, {0.5}};
constexpr FaceRule rule_tri6 = {6,
                                {{t_a, t_b, t_b}, {t_b, t_a, t_b}, {t_b, t_b, t_a}, {t_c, t_d, t_d}, {t_d, t_c, t_d},
                                 {t_d, t_d, t_c}},
                                {0.5 * 0.2233815, 0.5 * 0.2233815, 0.5 * 0.2233815, 0.5 * 0.1099517,
                                 0.5 * 0.1099517, 0.5 * 0.1099517}};
constexpr FaceRule rule_quad4 = {4, {{-q2, -q2, 0}, {-q2, q2, 0}, {q2, -q2, 0}, {q2, q2, 0}}, {1, 1, 1, 1}};
constexpr FaceRule rule_quad9 = {9,
                                 {{-q3, -q3, 0}, {-q3, 0, 0}, {-q3, q3, 0}, {0, -q3, 0}, {0, 0, 0}, {0, q3, 0},
                                  {q3, -q3, 0}, {q3, 0, 0}, {q3, q3, 0}},
                                 {w3a, w3b, w3a, w3b, w3c, w3b, w3a, w3b, w3a}};
// Indexed by face kind: the odd kinds 1, 3, 5 are triangles and the even kinds 2, 4, 6
// quadrilaterals. Index 0 is a filler, as kinds start at 1.
constexpr int face_kind_nodes[7] = {0, 3, 4, 6, 9, 10, 16};

// Kinds 4 and 6 both fall to the default, so callers must have ruled out kinds outside 1 to 6
// beforehand.
const FaceRule& face_rule(int kind) {
  switch (kind) {
  case 1: return rule_tri1;
  case 3:
  case 5: return rule_tri6;
  case 2: return rule_quad4;
  default: return rule_quad9;
  }
}

}  // namespace

namespace {

// Derivatives and non-negative shape values of each face kind at the points
// of its rule; fixed for a kind, so formed once.
struct FaceRuleValues {
  // Each row holds the derivatives along the first direction and then the second. The second set
  // starts at 10 for triangles and at 16 for quadrilaterals, whatever the number of nodes.
  double dval[9][32];
  double b[9][16];
};

const FaceRuleValues& face_rule_values(int kind) {
  // Built on the first call. The language lets one thread initialise a local static while others
  // wait, so workers may arrive here together.
  static const auto tables = [] {
    std::array<FaceRuleValues, 7> t{};
    for (int kind = 1; kind <= 6; ++kind) {
      const FaceRule& r = face_rule(kind);
      for (int q = 0; q < r.count; ++q) {
        double point[3] = {r.p[q][0], r.p[q][1], r.p[q][2]};
        double val[16];
        if (kind % 2 == 1) shapefun_tri(val, t[kind].dval[q], point, kind);
        else shapefun_quad(val, t[kind].dval[q], point, kind);
        shapefun_b(point, kind, t[kind].b[q]);
      }
    }
    return t;
  }();
  return tables[static_cast<size_t>(kind)];
}

// Normal and area shares of the M nodes of one face over the Q points of its
// rule (S: stride of the second derivatives), added to the nodes.
template <int M, int Q, int S>
void face_normal_shares(const int32_t* nodes, const double* x, const FaceRule& r, const FaceRuleValues& rv,
                        bool reversed, double (*acc)[4]) {
  // The caller hands over unset or reused memory, so the rows are cleared here. All M node numbers
  // must be at least 1, because they are turned into coordinate addresses next.
  for (int k = 0; k < M; ++k) acc[k][0] = acc[k][1] = acc[k][2] = acc[k][3] = 0.0;
  const double* xk[M];
  for (int k = 0; k < M; ++k) xk[k] = x + 3 * (int64_t{nodes[k]} - 1);
  for (int q = 0; q < Q; ++q) {
    const double* dval = rv.dval[q];
    const double* b = rv.b[q];
    double t1[3] = {0, 0, 0}, t2[3] = {0, 0, 0};
    for (int k = 0; k < M; ++k)
      for (int d = 0; d < 3; ++d) {
        t1[d] += dval[k] * xk[k][d];
        t2[d] += dval[S + k] * xk[k][d];
      }
    double nv[3];
    // The cross product of the two tangents points along the normal, and its length is the area
    // per unit of the reference shape. For the flat triangle (0,0), (1,0), (0,1) the length is 1,
    // and with the weight 0.5 it gives dA = 0.5.
    mathk::cross(t1, t2, nv);
    // Turning the face round changes the normal shares alone; the area shares stay as they are.
    if (reversed)
      for (double& c : nv) c = -c;
    double a = 0.0;
    mathk::normalize(nv, a);
    const double dA = r.w[q] * a;
    for (int k = 0; k < M; ++k) {
      for (int d = 0; d < 3; ++d) acc[k][d] += b[k] * dA * nv[d];
      acc[k][3] += b[k] * dA;
    }
  }
}

// The M shares of a face (rows of normal x, y, z and area) added to its nodes.
void add_shares(const int32_t* nodes, int m, const double (*acc)[4], double* norm, double* area) {
  // Neighbouring faces share nodes, so two threads must not run this on the same arrays, and the
  // order of the calls decides the rounding of the sums.
  for (int k = 0; k < m; ++k) {
    const int64_t i = int64_t{nodes[k]} - 1;
    for (int d = 0; d < 3; ++d) norm[3 * i + d] += acc[k][d];
    area[i] += acc[k][3];
  }
}

// Nodes of a face by kind (corners, then edge and inner nodes).
constexpr int face_share_count[7] = {0, 3, 4, 6, 9, 10, 16};

// The shares of a face of the given kind.
void face_shares(int kind, const int32_t* nodes, const double* x, bool reversed, double (*acc)[4]) {
  const FaceRule& r = face_rule(kind);
  const FaceRuleValues& rv = face_rule_values(kind);
  // The template numbers must agree with the tables: nodes of the kind, points of its rule, and
  // stride 10 or 16. Kind 5, for instance, has ten nodes but uses the six-point rule.
  switch (kind) {
  case 1: face_normal_shares<3, 1, 10>(nodes, x, r, rv, reversed, acc); break;
  case 2: face_normal_shares<4, 4, 16>(nodes, x, r, rv, reversed, acc); break;
  case 3: face_normal_shares<6, 6, 10>(nodes, x, r, rv, reversed, acc); break;
  case 4: face_normal_shares<9, 9, 16>(nodes, x, r, rv, reversed, acc); break;
  case 5: face_normal_shares<10, 6, 10>(nodes, x, r, rv, reversed, acc); break;
  default: face_normal_shares<16, 9, 16>(nodes, x, r, rv, reversed, acc); break;
  }
}

}  // namespace

// Clears the node sums, adds the shares of the exposed faces, scales the normals to unit length
// and finally fits them to the symmetry planes. Each step needs the one before it to be complete
// for all nodes.
void update_node_normal_2() {
  const int64_t n = iglobal(w::node_count), nf = iglobal(w::face_count);
  if (n <= 0) return;
  double* norm = seg::need(ip_node_norm, 3 * n);
  double* area = seg::need(ip_node_area, n);
  const int32_t* nstatic = seg::optional(ip_node_static, n);
  const int32_t* free_flag = seg::optional(ip_node_free, n);
  const double* rad = seg::optional(ip_node_rad, n);
  const double* x = seg::need(ip_node_coord, 3 * n);
  host_loop(n, [&](int64_t first, int64_t last) {
    for (int64_t i = first; i < last; ++i) {
      if (nstatic == nullptr || nstatic[i] == 0) {
        norm[3 * i] = norm[3 * i + 1] = norm[3 * i + 2] = 0.0;
        area[i] = 0.0;
      }
      // A free node gets the area of a circle of its own radius; a radius of 2 gives 12.5664.
      if (free_flag != nullptr && rad != nullptr && free_flag[i] == 1) area[i] = 3.1416 * rad[i] * rad[i];
    }
  });
  const int32_t* face1 = nf > 0 ? seg::need(ip_face_1, 6 * nf) : nullptr;
  const int32_t* ext = nf > 0 ? seg::need(ip_face_ext, nf) : nullptr;
  const int32_t* fstatic = seg::optional(ip_face_static, nf);
  // Returns the face kind, or 0 for a face that adds nothing: ext is zero, the face is static, or
  // its kind lies outside 1 to 6. Both paths below use this test, so they take the same faces.
  auto counted = [&](int64_t u) {
    if (ext[u] == 0 || (fstatic != nullptr && fstatic[u] != 0)) return 0;
    const int kind = face1[6 * u + 4];
    return kind < 1 || kind > 6 ? 0 : kind;
  };
  if (!gpu_engine_exists() || !host_pieces::spread() || nf < 4 * host_pieces::kPiece) {
    for (int64_t u = 0; u < nf; ++u) {
      const int kind = counted(u);
      if (kind == 0) continue;
      int32_t nodes[16];
      get_face_nodes(static_cast<int32_t>(u + 1), nodes);
      double acc[16][4];
      face_shares(kind, nodes, x, ext[u] == -1, acc);
      add_shares(nodes, face_share_count[kind], acc, norm, area);
    }
  } else {
    // On the engine's workers the faces' shares are formed in pieces, then
    // added to the nodes in face order as in turn.
    const int32_t* face4 = seg::need(ip_face_4, nf + 1);
    const int32_t* face5 = db_segment(ip_face_5).ptr;
    // Buffers kept between calls that only grow. Entries past the current count are old and must
    // not be read.
    static std::vector<int64_t> listed, first_of_piece;
    static std::vector<int32_t> nodes_of;
    static std::vector<double> shares;
    // The faces that add shares, in face order: counted, then listed, in
    // pieces of the face numbers.
    const int64_t pieces = (nf + host_pieces::kPiece - 1) / host_pieces::kPiece;
    if (static_cast<int64_t>(first_of_piece.size()) < pieces + 1) first_of_piece.resize(static_cast<size_t>(pieces + 1));
    host_pieces::run(nf, [&](int64_t first, int64_t last) {
      for (int64_t a = first; a < last; a += host_pieces::kPiece) {
        int64_t c = 0;
        for (int64_t u = a; u < std::min(a + host_pieces::kPiece, last); ++u) c += counted(u) != 0;
        // Each count is stored one slot further on, so that the running sum turns slot k into the
        // start of piece k. Counts of 3, 0 and 2 become 0, 3, 3, 5: the third piece writes from
        // entry 3, and 5 is the total.
        first_of_piece[static_cast<size_t>(a / host_pieces::kPiece + 1)] = c;
      }
    });
    first_of_piece[0] = 0;
    for (int64_t k = 1; k <= pieces; ++k) first_of_piece[static_cast<size_t>(k)] += first_of_piece[static_cast<size_t>(k - 1)];
    const int64_t count = first_of_piece[static_cast<size_t>(pieces)];
    if (static_cast<int64_t>(listed.size()) < count) listed.resize(static_cast<size_t>(count));
    host_pieces::run(nf, [&](int64_t first, int64_t last) {
      // Each range writes its own stretch of the list, so the workers need no lock and the list
      // comes out in face order.
      int64_t j = first_of_piece[static_cast<size_t>(first / host_pieces::kPiece)];
      for (int64_t u = first; u < last; ++u)
        if (counted(u) != 0) listed[static_cast<size_t>(j++)] = u;
    });
    if (static_cast<int64_t>(nodes_of.size()) < 16 * count) nodes_of.resize(static_cast<size_t>(16 * count));
    // Sixteen nodes by four values per face, the room of the largest kind, so that each face has a
    // fixed place.
    if (static_cast<int64_t>(shares.size()) < 64 * count) shares.resize(static_cast<size_t>(64 * count));
    host_pieces::run(count, [&](int64_t first, int64_t last) {
      for (int64_t j = first; j < last; ++j) {
        const int64_t u = listed[static_cast<size_t>(j)];
        int32_t* nodes = nodes_of.data() + 16 * j;
        std::fill(nodes, nodes + 16, 0);
        const int32_t* rec = face1 + 6 * u;
        for (int k = 0; k < 4; ++k) nodes[k] = rec[k];
        // Extra nodes follow the corners directly, from slot 3 for a triangle and slot 4 for a
        // quadrilateral. Three corners and three extra nodes fill the six slots of kind 3; the
        // clamp keeps a long list inside the 16 slots.
        const int lead = rec[3] != 0 ? 4 : 3;
        const int m = std::clamp(face4[u + 1] - face4[u], 0, 16 - lead);
        for (int k = 0; k < m; ++k) nodes[lead + k] = face5[face4[u] - 1 + k];
        if (nodes[3] == nodes[2]) nodes[3] = 0;
        face_shares(rec[4], nodes, x, ext[u] == -1, reinterpret_cast<double(*)[4]>(shares.data() + 64 * j));
      }
    });
    // Done on one thread in list order, so the sums match the one-thread path bit for bit.
    for (int64_t j = 0; j < count; ++j)
      add_shares(nodes_of.data() + 16 * j, face_share_count[face1[6 * listed[static_cast<size_t>(j)] + 4]],
                 reinterpret_cast<const double(*)[4]>(shares.data() + 64 * j), norm, area);
  }
  host_loop(n, [&](int64_t first, int64_t last) {
    for (int64_t i = first; i < last; ++i) {
      double len = 0.0;
      // Only the direction is kept from the summed normal; the node area stays the plain sum of
      // its shares.
      mathk::normalize(norm + 3 * i, len);
    }
  });
  if (iglobal(w::symmetry_plane_x) == 1 || iglobal(w::symmetry_plane_y) == 1 || iglobal(w::symmetry_plane_z) == 1) {
    const int32_t* code = seg::optional(ip_symm_plane_node, n);
    const double* dir = seg::optional(ip_symm_plane_dir, 9);
    if (code == nullptr || dir == nullptr) return;
    for (int64_t i = 0; i < n; ++i) {
      // The code is the 1-based row of the plane direction; nodes with another code lie outside
      // this step.
      if (code[i] < 1 || code[i] > 3) continue;
      const double* d = dir + 3 * (code[i] - 1);
      double* v = norm + 3 * i;
      const double c = mathk::dot(v, d);
      // A normal that runs almost along the plane direction, within about 11 degrees for unit
      // vectors, is left alone, as taking that part away would leave a short remainder of little
      // meaning.
      if (std::fabs(c) >= 0.98) continue;
      // Removes the part along d so that the normal lies in the symmetry plane. The normal (0.6,
      // 0.8, 0) with d = (1, 0, 0) becomes (0, 0.8, 0), and (0, 1, 0) once scaled.
      for (int k = 0; k < 3; ++k) v[k] -= c * d[k];
      double len = 0.0;
      mathk::normalize(v, len);
    }
  }
}

void update_node_normal() {
  timer_start_(14);
  // Normals are renewed on every third pass or after a change of topology, but the call below runs
  // on each pass and therefore has to come after it.
  if (iglobal(w::topology_changed) != 0 || iglobal(w::pass_counter) % 3 == 0) update_node_normal_2();
  // Copy-group masters and normals of split nodes.
  node_splitting(nullptr, 2);
  timer_stop_(14);
}

void compute_face_area(int32_t check_collapsed) {
  timer_start_(14);
  // Between the third passes the stored face values stay in use, unless the topology changed, the
  // run is at its start time or powder_burn is 1.
  if (iglobal(w::pass_counter) % 3 == 0 || iglobal(w::topology_changed) != 0 || rglobal(w::time) == rglobal(w::start_time) || iglobal(w::powder_burn) == 1)
    compute_face_area_1(check_collapsed);
  timer_stop_(14);
}

void compute_element_size() {
  timer_start_(8);
  // Reads the face areas as they are stored, so those must be renewed first if the sizes are to
  // follow the present shape.
  for (const SizeRule& r : size_rules) compute_element_size_2(r);
}

double element_size_init(int32_t element, int32_t family) {
  double size = 0.0;
  element_size_init_2(element, family, seg::optional(ip_face_area, iglobal(w::face_count)), size);
  return size;
}

// Gives 0 for a family that is not solid. Unlike the pass over all elements, it applies no family
// factor and no size factors.
void element_size_init_2(int32_t element, int32_t family, const double* face_area, double& result) {
  result = 0.0;
  if (!is_solid_family(family)) return;
  int32_t faces[6] = {}, count = 0;
  element_face_list(element, family, faces, count);
  const int32_t n = element_nip(family);
  double v_min = 1e20, a_max = 0.0;
  // The smallest point volume stands for all points, which gives a size no larger than the summed
  // volume would. Eight points with a smallest volume of 0.1 and a largest face of 1 give 0.8.
  for (int32_t q = 1; q <= n; ++q) v_min = std::min(v_min, ip_volume(element, family, q));
  for (int32_t k = 0; k < count && face_area != nullptr; ++k)
    if (faces[k] >= 1 && faces[k] <= iglobal(w::face_count)) a_max = std::max(a_max, face_area[faces[k] - 1]);
  // Without face areas the size follows the volume alone.
  result = a_max > 0.0 ? n * v_min / a_max : std::cbrt(n * v_min);
}

// Integrates the area from the present coordinates and all nodes of the face, whereas the stored
// face area uses the corners alone. The store is not changed, and a face number or kind out of
// range gives 0.
void get_face_area(int32_t face, double& area) {
  area = 0.0;
  const int64_t nf = iglobal(w::face_count);
  if (face < 1 || face > nf) return;
  const int32_t kind = seg::need(ip_face_1, 6 * nf)[6 * (int64_t{face} - 1) + 4];
  if (kind < 1 || kind > 6) return;
  int32_t nodes[16];
  get_face_nodes(face, nodes);
  const double* x = seg::need(ip_node_coord, 3 * int64_t{iglobal(w::node_count)});
  const int m = face_kind_nodes[kind];
  const bool tri = kind % 2 == 1;
  constexpr double g[4] = {-0.8611000180244446, -0.3400000035762787, 0.3400000035762787, 0.8611000180244446};
  constexpr double w[4] = {0.1206900030374527, 0.22665999829769135, 0.22665999829769135, 0.1206900030374527};
  constexpr double wq[4][4] = {{w[0], w[1], w[1], w[0]},
                               {0.22665999829769135, 0.42598000168800354, 0.42598000168800354, 0.22665999829769135},
                               {0.22665999829769135, 0.42598000168800354, 0.42598000168800354, 0.22665999829769135},
                               {w[0], w[1], w[1], w[0]}};
  constexpr double ta = 0.108104, tb = 0.445948, tc = 0.816848, td = 0.091576;
  constexpr double tp[6][3] = {{ta, tb, tb}, {tb, ta, tb}, {tb, tb, ta}, {tc, td, td}, {td, tc, td}, {td, td, tc}};
  // The number of points depends on the shape alone, so a four-node face also gets the full 16.
  const int points = tri ? 6 : 16;
  for (int q = 0; q < points; ++q) {
    double point[3], weight;
    if (tri) {
      point[0] = tp[q][0], point[1] = tp[q][1], point[2] = tp[q][2];
      weight = 0.5 * (q < 3 ? 0.22338157892227173 : 0.1099516972899437);
    } else {
      // The point number is split into column q % 4 and row q / 4; q = 6 gives g[2], g[1] and the
      // weight wq[1][2].
      point[0] = g[q % 4], point[1] = g[q / 4], point[2] = 0.0;
      weight = wq[q / 4][q % 4];
    }
    double val[16], dval[32];
    if (tri) shapefun_tri(val, dval, point, kind);
    else shapefun_quad(val, dval, point, kind);
    const int stride = tri ? 10 : 16;
    double t1[3] = {0, 0, 0}, t2[3] = {0, 0, 0}, nv[3];
    for (int k = 0; k < m; ++k) {
      const double* xk = x + 3 * (int64_t{nodes[k]} - 1);
      for (int d = 0; d < 3; ++d) {
        t1[d] += dval[k] * xk[d];
        t2[d] += dval[stride + k] * xk[d];
      }
    }
    mathk::cross(t1, t2, nv);
    // Only the length of the cross product counts, so the side the face looks to makes no
    // difference here.
    area += std::sqrt(mathk::dot(nv, nv)) * weight;
  }
}
