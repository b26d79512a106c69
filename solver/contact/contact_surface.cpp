// Contact surfaces: faces selected by the contact definitions, their contact
// triangles and the contact points of each triangle.
#include <algorithm>
#include <climits>
#include <cmath>
#include <vector>

#include "solver/contact/contact.h"
#include "solver/contact/contact_internal.h"
#include "solver/report/error.h"
#include "solver/store/database.h"
#include "solver/store/database_faces.h"
#include "solver/store/database_functions.h"
#include "solver/store/database_memory.h"
#include "solver/store/globals.h"
#include "solver/util/math.h"

using namespace contact_detail;

namespace contact_detail {

// Entries 5 and 6 of a face's record hold its two types. The smaller positive one wins, and a zero
// sixth entry means there is no second type: 4 and 2 give 2, while 4 and 0 give 4. Callers use the
// result to choose the subdivision and the point rule, and odd types are triangles, even types
// quadrilaterals.
int32_t contact_face_type(int32_t f) {
  const auto f1 = db_segment(ip_face_1);
  int32_t t = f1(6 * int64_t{f - 1} + 5);
  const int32_t t2 = f1(6 * int64_t{f - 1} + 6);
  if (t2 > 0 && t2 < t) t = t2;
  return t;
}

// A pair is a one-based index into the owner list, which stores element and family side by side.
// Family 100 is replaced by the family and element number of the triangle or quadrilateral behind
// it, so code that has to recognise shells must read ip_face_3 directly, as owner_is_shell does.
void contact_owner(int32_t pair, int32_t& element, int32_t& family) {
  const auto f3 = db_segment(ip_face_3);
  element = f3(2 * int64_t{pair} - 1);
  family = f3(2 * int64_t{pair});
  if (family == 100) shell_to_tri_or_quad(family, element);
}

}  // namespace contact_detail

namespace {

const double* node_x(int32_t n) { return db_segment(ip_node_coord).data() + 3 * int64_t{n - 1}; }

// The fourth corner of a triangular face is 0, so callers have to test c[3] before using it as a
// node number.
void corners(int32_t f, int32_t* c) {
  const auto f1 = db_segment(ip_face_1);
  for (int j = 0; j < 4; ++j) c[j] = f1(6 * int64_t{f - 1} + 1 + j);
}

// ip_face_2 holds offsets: the owners of face f are the pairs f2(f) up to f2(f + 1) - 1, and equal
// offsets mean no owner. The first owner alone decides, by its stored family.
bool owner_is_shell(int32_t f) {
  const auto f2 = db_segment(ip_face_2);
  const auto f3 = db_segment(ip_face_3);
  return f2(f) < f2(f + 1) && f3(2 * int64_t{f2(f)}) == 100;
}

// Gauss-Legendre points and weights of order n on [-1, 1].
void gauss_legendre(int n, double* x, double* w) {
  for (int i = 0; i < n; ++i) {
    // The cosine is a close first guess for the i-th root of the Legendre polynomial, counted from
    // +1 downwards. Newton steps then refine it, with the polynomial built by its three-term
    // recurrence and the derivative taken from the last two terms.
    double z = std::cos(M_PI * (i + 0.75) / (n + 0.5));
    double dp = 1.0;
    for (int it = 0; it < 100; ++it) {
      double p0 = 1.0, p1 = z;
      for (int k = 2; k <= n; ++k) {
        const double p2 = ((2.0 * k - 1.0) * z * p1 - (k - 1.0) * p0) / k;
        p0 = p1;
        p1 = p2;
      }
      if (n == 1) p0 = 1.0, p1 = z;
      dp = n * (z * p1 - p0) / (z * z - 1.0);
      const double dz = p1 / dp;
      z -= dz;
      if (std::abs(dz) < 1e-15) break;
    }
    // Roots are found in descending order and stored from the back, so x ascends.
    // csup_face_quad_list depends on this when it takes index 0 as the row next to -1 and index n
    // - 1 as the row next to +1.
    x[n - 1 - i] = z;
    w[n - 1 - i] = 2.0 / ((1.0 - z * z) * dp * dp);
  }
  // The single point is set to exactly 0, since the cosine guess leaves a tiny rounding remainder.
  if (n == 1) x[0] = 0.0, w[0] = 2.0;
}

// Orders up to 12 are used as they are and larger ones move up to 18, 24 or 48, so 13 becomes 18
// and 25 becomes 48. The result stays within 1 to 48, which is the length of the abscissa and
// weight arrays of the caller.
int raise_rule(int n) {
  if (n <= 12) return std::max(n, 1);
  if (n <= 18) return 18;
  if (n <= 24) return 24;
  return 48;
}

}  // namespace

// Each row of a table is one triangle, given by one-based local node numbers of the face. All rows
// run in the same sense in parameter space, which the inside test of init_csup_2 needs. A type
// outside 1 to 6 gives a count of 0 and leaves both output arrays untouched.
void subdivide_face(int32_t type, int32_t nodes_out[18][3], float corners_out[18][6], int32_t& count) {
  static const int32_t qtri[4][3] = {{1, 4, 6}, {4, 2, 5}, {4, 5, 6}, {6, 5, 3}};
  static const int32_t qquad[8][3] = {{1, 5, 8}, {9, 8, 5}, {2, 6, 5}, {9, 5, 6},
                                      {9, 7, 8}, {4, 8, 7}, {9, 6, 7}, {3, 7, 6}};
  static const int32_t ctri[9][3] = {{1, 4, 9}, {4, 5, 10}, {5, 2, 6}, {4, 10, 9}, {5, 6, 10},
                                     {9, 10, 8}, {10, 6, 7}, {10, 7, 8}, {8, 7, 3}};
  static const int32_t cquad[18][3] = {{1, 5, 12},  {5, 13, 12}, {6, 14, 5},  {13, 5, 14},  {2, 7, 6},
                                       {7, 14, 6},  {13, 16, 12}, {11, 12, 16}, {14, 15, 13}, {16, 13, 15},
                                       {7, 8, 14},  {15, 14, 8},  {11, 16, 10}, {4, 11, 10},  {15, 9, 16},
                                       {10, 16, 9}, {15, 8, 9},   {3, 9, 8}};
  // Triangular faces use the area coordinates of N1 and N2 as parameters, so N3 lies at (0, 0);
  // quadrilaterals use xi and eta from -1 to 1. The points of csup_face_quad_list use the same
  // systems and can be compared with these corners directly.
  static const float xi_tri[3][2] = {{1, 0}, {0, 1}, {0, 0}};
  static const float xi_qtri[6][2] = {{1, 0}, {0, 1}, {0, 0}, {0.5f, 0.5f}, {0, 0.5f}, {0.5f, 0}};
  static const float xi_ctri[10][2] = {{1, 0},
                                       {0, 1},
                                       {0, 0},
                                       {0.66667f, 0.33333f},
                                       {0.33333f, 0.66667f},
                                       {0, 0.66667f},
                                       {0, 0.33333f},
                                       {0.33333f, 0},
                                       {0.66667f, 0},
                                       {0.33333f, 0.33333f}};
  static const float xi_quad[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
  static const float xi_qquad[9][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}, {0, -1}, {1, 0}, {0, 1}, {-1, 0}, {0, 0}};
  static const float xi_cquad[16][2] = {{-1, -1},          {1, -1},          {1, 1},           {-1, 1},
                                        {-0.333f, -1},     {0.333f, -1},     {1, -0.333f},     {1, 0.333f},
                                        {0.333f, 1},       {-0.333f, 1},     {-1, 0.333f},     {-1, -0.333f},
                                        {-0.333f, -0.333f}, {0.333f, -0.333f}, {0.333f, 0.333f}, {-0.333f, 0.333f}};
  static const int32_t lin_tri[1][3] = {{2, 3, 1}};
  static const int32_t lin_quad[2][3] = {{2, 3, 1}, {4, 1, 3}};
  const int32_t(*list)[3] = nullptr;
  const float(*xi)[2] = nullptr;
  switch (type) {
    case 1: list = lin_tri, xi = xi_tri, count = 1; break;
    case 2: list = lin_quad, xi = xi_quad, count = 2; break;
    case 3: list = qtri, xi = xi_qtri, count = 4; break;
    case 4: list = qquad, xi = xi_qquad, count = 8; break;
    case 5: list = ctri, xi = xi_ctri, count = 9; break;
    case 6: list = cquad, xi = xi_cquad, count = 18; break;
    default: count = 0; return;
  }
  for (int t = 0; t < count; ++t)
    for (int c = 0; c < 3; ++c) {
      nodes_out[t][c] = list[t][c];
      corners_out[t][2 * c] = xi[list[t][c] - 1][0];
      corners_out[t][2 * c + 1] = xi[list[t][c] - 1][1];
    }
}

// Fills the point list of one face and returns its length. The weights of the regular points add
// up to 1, so they are fractions of the face; sharp points come on top of that. The caller has to
// provide room for the largest rule, because nothing here checks the size of out.
int32_t csup_face_quad_list(int32_t type, FacePoint* out, double& area_share, int32_t q1, int32_t q2, int32_t level,
                            int32_t sharp, bool exterior) {
  static const double share[7] = {0, 1.0, 0.5, 0.25, 0.125, 1.0 / 9.0, 1.0 / 18.0};
  // The table gives the fraction of the face that one triangle of subdivide_face covers, for
  // example 1/8 for type 4 with its eight triangles. It is returned multiplied by 4, and
  // init_csup_2 divides by 4 again.
  area_share = 4.0 * share[std::clamp(type, 0, 6)];
  int32_t n = 0;
  auto add = [&](double a, double b, double c, double w, int32_t c1, int32_t c2) {
    out[n].xi[0] = a;
    out[n].xi[1] = b;
    out[n].xi[2] = c;
    out[n].w = w;
    out[n].code[0] = c1;
    out[n].code[1] = c2;
    ++n;
  };
  if (type == 1 || type == 3 || type == 5) {
    struct Orbit {
      float a, b, w;
    };
    // A point whose area coordinate of an edge is small lies next to that
    // edge (codes 1: N1-N2, 2: N2-N3, 3: N3-N1); next to two edges, it lies
    // next to their corner.
    auto add_area = [&](double a, double b, double c, double w) {
      int32_t codes[2] = {0, 0}, k = 0;
      const double coord[3] = {a, b, c};
      const int32_t edge_of[3] = {2, 3, 1};
      for (int i = 0; i < 3; ++i)
        if (coord[i] < 0.1 && k < 2) codes[k++] = edge_of[i];
      add(a, b, c, w, codes[0], codes[1]);
    };
    if (q1 == 1) {
      // Symmetric rule of degree 6 with 12 points.
      const float r[3][3] = {{0.87382197f, 0.063089014f, 0.050844906f}, {0.50142651f, 0.24928675f, 0.11678628f}};
      for (int o = 0; o < 2; ++o) {
        const double a = r[o][0], b = r[o][1], w = r[o][2];
        add_area(a, b, b, w);
        add_area(b, a, b, w);
        add_area(b, b, a, w);
      }
      const double a = 0.63650250f, b = 0.31035245f, c = 0.053145050f, w = 0.082851076f;
      add_area(a, b, c, w);
      add_area(b, a, c, w);
      add_area(a, c, b, w);
      add_area(c, a, b, w);
      add_area(b, c, a, w);
      add_area(c, b, a, w);
    } else {
      // The finer rule has 19 points: the centroid, four orbits of three and one orbit of six.
      // Taking the third coordinate as 1 - a - b keeps each sum at 1 in spite of the rounded
      // constants.
      add_area(0.3333333f, 0.3333333f, 1 - 2 * 0.3333333f, 0.09713580f);
      const Orbit o3[4] = {{0.7974270f, 0.1012865f, 0.03133470f},
                           {0.05971587f, 0.4701421f, 0.07782754f},
                           {0.5357953f, 0.2321023f, 0.07964774f},
                           {0.9410383f, 0.02948086f, 0.02557768f}};
      for (const Orbit& o : o3) {
        add_area(o.a, o.b, 1.0 - o.a - o.b, o.w);
        add_area(o.b, o.a, 1.0 - o.a - o.b, o.w);
        add_area(o.b, 1.0 - o.a - o.b, o.a, o.w);
      }
      const double a = 0.7384168f, b = 0.2321023f, c = 0.02948086f, w = 0.04328354f;
      add_area(a, b, c, w);
      add_area(a, c, b, w);
      add_area(b, a, c, w);
      add_area(c, a, b, w);
      add_area(b, c, a, w);
      add_area(c, b, a, w);
    }
    // Mid-edge points add 0.03 to a weight sum that is already 1. The last step of init_csup_2
    // divides the excess out again.
    if (sharp >= 1) {
      add(0.0, 0.5, 0.5, 0.01f, 2, 0);
      add(0.5, 0.0, 0.5, 0.01f, 3, 0);
      add(0.5, 0.5, 0.0, 0.01f, 1, 0);
    }
    return n;
  }
  if (type != 2 && type != 4 && type != 6) return 0;
  const int k = type == 6 ? 4 : 3;
  // The order in each direction grows with the stretch of the face, q1 along xi and q2 along eta.
  // A type 2 face of level 3 with q1 = 5 and q2 = 1 gets 3 + 15 - 2 = 16, raised to 18, by 3 + 3 -
  // 2 = 4 points. At level 1 with q1 = q2 = 1 an exterior face gets 2 by 2 points and an interior
  // one a single point.
  const int e = k * q1, h = k * q2;
  int no, ng;
  if (level != 1) {
    no = level + e - 2;
    ng = level + h - 2;
  } else if (exterior) {
    no = std::max(e - 1, 1);
    ng = std::max(h - 1, 1);
  } else {
    no = std::max(e - 2, 1);
    ng = std::max(h - 2, 1);
  }
  no = raise_rule(no);
  ng = raise_rule(ng);
  double xo[48], wo[48], xg[48], wg[48];
  gauss_legendre(no, xo, wo);
  gauss_legendre(ng, xg, wg);
  // Points of the first and last row and column lie next to the edges
  // eta = -1 (code 1), xi = 1 (2), eta = 1 (3) and xi = -1 (4).
  auto quad_codes = [](int i, int n_i, int j, int n_j, int32_t* c) {
    // There is room for two codes. With a single point per direction all four conditions hold, and
    // the guards keep codes 1 and 2; from two points per direction on, a point meets at most two
    // conditions.
    int k = 0;
    c[0] = c[1] = 0;
    if (j == 0) c[k++] = 1;
    if (i == n_i - 1) c[k++] = 2;
    if (j == n_j - 1 && k < 2) c[k++] = 3;
    if (i == 0 && k < 2) c[k++] = 4;
  };
  for (int j = 0; j < ng; ++j)
    for (int i = 0; i < no; ++i) {
      int32_t c[2];
      quad_codes(i, no, j, ng, c);
      // One-dimensional weights add up to 2 in each direction, so the factor 0.25 brings the sum
      // over the face to 1.
      add(xo[i], xg[j], 0.0, 0.25 * wo[i] * wg[j], c[0], c[1]);
    }
  if (sharp >= 1) {
    // The cap of 12 per edge bounds the sharp points at 48 for the whole face, which the list size
    // in init_csup_2 relies on.
    const int ns = std::min(std::max(sharp, no), 12), ms = std::min(std::max(sharp, ng), 12);
    double xs[48], ws[48];
    gauss_legendre(ns, xs, ws);
    for (int i = 0; i < ns; ++i) {
      // The first and last point of an edge row also carry the code of the neighbouring edge,
      // because they lie next to the corner. Along eta = -1 the first point gets codes 1 and 4,
      // the last one 1 and 2.
      const int32_t end = i == 0 ? 4 : i == ns - 1 ? 2 : 0;
      add(xs[i], -1.0, 0.0, 0.01f, 1, end);
      add(xs[i], 1.0, 0.0, 0.01f, 3, end);
    }
    gauss_legendre(ms, xs, ws);
    for (int i = 0; i < ms; ++i) {
      const int32_t end = i == 0 ? 1 : i == ms - 1 ? 3 : 0;
      add(-1.0, xs[i], 0.0, 0.01f, 4, end);
      add(1.0, xs[i], 0.0, 0.01f, 2, end);
    }
  }
  return n;
}

// The normal follows the right-hand rule for the order x1, x2, x3, so reversing the corners turns
// it round. With (1,0,0), (0,1,0) and the origin it is (0,0,1) and the area is 0.5. A triangle
// without area gets a zero normal instead of a division by zero.
void csup_triangle_normal_and_area(const double* x1, const double* x2, const double* x3, double* n, double& area) {
  const double a[3] = {x1[0] - x3[0], x1[1] - x3[1], x1[2] - x3[2]};
  const double b[3] = {x2[0] - x3[0], x2[1] - x3[1], x2[2] - x3[2]};
  const double c[3] = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
  const double l = std::sqrt(c[0] * c[0] + c[1] * c[1] + c[2] * c[2]);
  for (int d = 0; d < 3; ++d) n[d] = l > 0.0 ? c[d] / l : 0.0;
  area = 0.5 * l;
}

// Each result holds four values: the unit direction in the plane from the opposite edge towards
// the corner, then the height over that edge. For (1,0,0), (0,1,0) and the origin, h1 is (1,0,0)
// with height 2 * 0.5 / 1 = 1. The normal and area have to come from the same corner order,
// otherwise the directions turn inwards or the heights are off.
void csup_triangle_height(const double* x1, const double* x2, const double* x3, const double* n, double area,
                          double* h1, double* h2, double* h3) {
  auto record = [&](const double* p, const double* q, double sign, double* h) {
    const double e[3] = {p[0] - q[0], p[1] - q[1], p[2] - q[2]};
    const double v[3] = {sign * (n[1] * e[2] - n[2] * e[1]), sign * (n[2] * e[0] - n[0] * e[2]),
                         sign * (n[0] * e[1] - n[1] * e[0])};
    const double l = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    for (int d = 0; d < 3; ++d) h[d] = l > 0.0 ? v[d] / l : 0.0;
    // Since n is a unit vector normal to the edge, l equals the edge length, and twice the area
    // divided by it is the height.
    h[3] = l > 0.0 ? 2.0 * area / l : 0.0;
  };
  record(x2, x3, -1.0, h1);
  record(x1, x3, 1.0, h2);
  record(x2, x1, 1.0, h3);
}

// Answers 1 when the faces inside a part may join the contact surface, 0 when they may not. The
// tests run in order and the first match decides: a missing material or type 4 gives 0 even if a
// later property would have said 1.
int32_t csup_check_internal(int32_t part) {
  const int32_t m = part_mid(part);
  if (m < 1 || m > iglobal(w::material_count)) return 0;
  const int32_t type = part_mtype(part);
  if (type == 4) return 0;
  const auto parm = db_segment(ip_mat_parm);
  const double* row = parm.data() + 200 * int64_t{m - 1};
  if (std::lround(row[79]) != 0) return 1;
  const auto pr = db_segment(ip_part_rdata);
  const double* r = pr.data() + 1000 * int64_t{part - 1};
  if (r[5] > 0.0 || r[6] != 0.0 || r[7] != 0.0 || r[8] != 0.0) return 1;
  if (type > 61) return 0;
  for (int t : {20, 21, 26, 29, 31, 34, 36, 39, 44, 51, 61})
    if (type == t) return 1;
  if (type >= 10 && type <= 19) return std::lround(row[80]) > 0 ? 1 : 0;
  return 0;
}

namespace contact_detail {

void contact_select_faces(const ContactDef& d, const int* marks, int32_t* face_work, int32_t bit,
                          std::vector<int32_t>* chosen) {
  const int32_t nf = iglobal(w::face_count);
  const auto refine = db_segment(ip_face_refine);
  const auto ext = db_segment(ip_face_ext);
  const auto f2 = db_segment(ip_face_2);
  auto fc = db_segment(ip_face_contact);
  for (int32_t f = 1; f <= nf; ++f) {
    // The refinement array can be shorter than the face count, so its length is tested first; a
    // face beyond its end counts as not refined.
    if (refine.count >= f && refine(f) == 1) continue;
    int32_t c[4];
    corners(f, c);
    int32_t cl = 1;
    int32_t first_type = 0, last_type = 0;
    for (int32_t p = f2(f); p < f2(f + 1); ++p) {
      int32_t e, fam;
      contact_owner(p, e, fam);
      const int32_t part = element_pid(e, fam);
      // With internal_off at 0 the parts decide about interior faces, with 1 no interior face gets
      // in, and with any other value cl keeps its starting value of 1.
      if (d.internal_off == 0) cl = csup_check_internal(part);
      const int32_t mt = part_mtype(part);
      if (p == f2(f)) first_type = mt;
      last_type = mt;
    }
    if (d.internal_off == 1) cl = 0;
    bool all = true;
    for (int j = 0; j < 4; ++j)
      if (c[j] != 0 && marks[c[j] - 1] == 0) all = false;
    if (!all) continue;
    // Exterior faces pass whatever cl says. An interior face needs cl = 1 and is still refused
    // when its first and last owner both have type 4.
    if (ext(f) == 0 && !(cl == 1 && !(first_type == 4 && last_type == 4))) continue;
    // A node of the surface beyond what the search grids stops here, before
    // the shape test below can leave its stretched face out unseen.
    int32_t fn[16];
    get_face_nodes(f, fn);
    for (const int32_t n : fn)
      if (n > 0 && !contact_node_in_range(node_x(n))) contact_node_out_of_range(n, d.id);
    const double* x1 = node_x(c[0]);
    const double* x2 = node_x(c[1]);
    const double* x3 = node_x(c[2]);
    // A triangle repeats its third corner as the fourth, so the second diagonal becomes the edge
    // from N2 to N3 and the cross product still measures twice the area.
    const double* x4 = node_x(c[3] != 0 ? c[3] : c[2]);
    const double d1[3] = {x3[0] - x1[0], x3[1] - x1[1], x3[2] - x1[2]};
    const double d2[3] = {x4[0] - x2[0], x4[1] - x2[1], x4[2] - x2[2]};
    const double cr[3] = {d1[1] * d2[2] - d1[2] * d2[1], d1[2] * d2[0] - d1[0] * d2[2], d1[0] * d2[1] - d1[1] * d2[0]};
    // The double root turns the cross product into a length that can be compared with the
    // diagonals. For two diagonals of length 1 the face is left out when the sine of the angle
    // between them is below 1e-6, which is a face collapsed to a line.
    const double lc = std::sqrt(std::sqrt(cr[0] * cr[0] + cr[1] * cr[1] + cr[2] * cr[2]));
    const double l1 = std::sqrt(d1[0] * d1[0] + d1[1] * d1[1] + d1[2] * d1[2]);
    const double l2 = std::sqrt(d2[0] * d2[0] + d2[1] * d2[1] + d2[2] * d2[2]);
    if (lc < 0.001 * std::max(l1, l2)) continue;
    // Flags are set here and not cleared, so calls for several contacts build the union of their
    // faces. Level and sharp keep the largest request, and a shared face thus gets the finest rule
    // that one of its contacts asks for.
    g_face_flag[static_cast<size_t>(f)] = 1;
    if (chosen != nullptr) chosen->push_back(f);
    face_work[2 * (f - 1)] = std::max(face_work[2 * (f - 1)], d.level);
    face_work[2 * (f - 1) + 1] = std::max(face_work[2 * (f - 1) + 1], d.sharp);
    if (fc.count >= f) fc(f) |= bit;
    // The particle coupling leaves the activation geometry of the contacts'
    // faces alone.
    int32_t& g = g_face_geo[static_cast<size_t>(f)];
    // A value of -1 means that no contact has set the geometry yet. Two contacts with different
    // values, say 2 and then 3, leave 0, and contact_triangulate turns a remaining -1 into 0 as
    // well.
    if (g == -1) g = d.geo_fly;
    else if (g != d.geo_fly && bit == 1) g = 0;
  }
}

// Opposite faces sit next to each other in the element's face list, as entries 0 and 1, 2 and 3, 4
// and 5. Where both are exterior, the element is the whole thickness of the body there, and each
// face is recorded as the partner of the other. A segment shorter than the face count turns the
// step off.
void contact_exclude_opposite_faces() {
  auto ex = db_segment(ip_csup_exclude);
  const auto ext = db_segment(ip_face_ext);
  if (ex.count < iglobal(w::face_count)) return;
  for (const int32_t fam : {2, 4, 6})
    for (int32_t e = 1; e <= iglobal(fam); ++e) {
      int32_t faces[6] = {}, n = 0;
      element_face_list(e, fam, faces, n);
      for (int pr = 0; pr < 3; ++pr) {
        const int32_t a = faces[2 * pr], b = faces[2 * pr + 1];
        if (a < 1 || b < 1 || ext(a) == 0 || ext(b) == 0) continue;
        ex(a) = b;
        ex(b) = a;
      }
    }
}

// Pass 2 writes the triangle arrays, any other pass only counts. Both passes must see the same
// flags and coordinates, or the numbers no longer fit the arrays. Triangles come out in ascending
// face order with all those of a face together, and init_csup_2 relies on that order.
void contact_triangulate(int32_t pass) {
  const int32_t nf = iglobal(w::face_count), nn = iglobal(w::node_count), np = iglobal(w::part_count);
  const auto ext = db_segment(ip_face_ext);
  const auto f2 = db_segment(ip_face_2);
  std::vector<char> node_mark(static_cast<size_t>(nn) + 1, 0);
  int32_t ntri = 0, exterior = 0;
  for (int32_t f = 1; f <= nf; ++f) {
    if (g_face_flag[static_cast<size_t>(f)] == 0) continue;
    const int32_t type = contact_face_type(f);
    int32_t e = 0, fam = 0;
    if (f2(f) < f2(f + 1)) contact_owner(f2(f), e, fam);
    const int32_t part = e > 0 ? element_pid(e, fam) : 0;
    const int32_t mtype = part > 0 ? part_mtype(part) : 0;
    int32_t fn[16];
    get_face_nodes(f, fn);
    int32_t tri[18][3];
    float cor[18][6];
    int32_t count = 0;
    subdivide_face(type, tri, cor, count);
    const int sides = owner_is_shell(f) ? 2 : 1;
    for (int side = 0; side < sides; ++side)
      for (int t = 0; t < count; ++t) {
        int32_t nodes[3];
        float pc[6];
        for (int c = 0; c < 3; ++c) {
          // The second side of a shell takes the corners in reverse, which turns the normal to the
          // other side. The parameter coordinates are reversed with the nodes, so each corner
          // keeps its own pair.
          const int cc = side == 0 ? c : 2 - c;
          nodes[c] = fn[tri[t][cc] - 1];
          pc[2 * c] = cor[t][2 * cc];
          pc[2 * c + 1] = cor[t][2 * cc + 1];
        }
        const double* a = node_x(nodes[0]);
        const double* b = node_x(nodes[1]);
        const double* c = node_x(nodes[2]);
        const double u[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
        const double v[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
        const double cr[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
        // Faces with coinciding nodes produce triangles without area. Leaving them out before the
        // count keeps both passes equal, and their nodes are not marked on their account.
        if (cr[0] == 0.0 && cr[1] == 0.0 && cr[2] == 0.0) continue;
        ++ntri;
        if (ext(f) != 0) ++exterior;
        for (int k = 0; k < 3; ++k) node_mark[static_cast<size_t>(nodes[k])] = 1;
        if (pass != 2) continue;
        auto conn = db_segment(ip_csup_conn);
        for (int k = 0; k < 3; ++k) conn(3 * int64_t{ntri - 1} + 1 + k) = nodes[k];
        db_segment(ip_csup_face)(ntri) = f;
        db_segment(ip_csup_part)(ntri) = part;
        auto pl = db_segment(ip_csup_parloc);
        for (int k = 0; k < 6; ++k) pl(6 * int64_t{ntri - 1} + 1 + k) = pc[k];
        auto wt = db_segment(ip_csup_wtri);
        wt(2 * int64_t{ntri} - 1) = 1.0f;
        wt(2 * int64_t{ntri}) = 0.0f;
        db_segment(ip_csup_idgeo)(ntri) = std::max(0, g_face_geo[static_cast<size_t>(f)]);
        // The table has one entry per pair of parts, and this is the diagonal one: with 10 parts,
        // part 3 reads entry 3 + 10 * 2 = 23. The 64-bit product keeps the index from overflowing
        // with many parts.
        const bool self = part > 0 && db_segment(ip_csup_p2p_cid)(part + int64_t{np} * (part - 1)) != 0;
        if (part > 0 && (mtype == 4 || !self)) db_segment(ip_csup_gpu_part)(ntri) = part;
      }
  }
  iglobal(w::contact_triangles) = ntri;
  iglobal(w::contact_exterior_triangles) = exterior;
  int32_t nodes = 0;
  auto list = db_segment(ip_csup_node);
  for (int32_t n = 1; n <= nn; ++n)
    if (node_mark[static_cast<size_t>(n)] != 0) {
      ++nodes;
      // The nodes come out in ascending order, once each, because they are gathered through marks.
      // The count goes on even when the list is too short, so the global word holds the full
      // number.
      if (pass == 2 && list.count >= nodes) list(nodes) = n;
    }
  iglobal(w::contact_nodes) = nodes;
}

// Builds running offsets into the face coordinate arrays. Face f owns the rows from slot(f) up to
// slot(f + 1), and a face without triangles owns none: faces with 4 nodes, no triangles and 3
// nodes give slots 0, 4, 4, 7. The extra entry at nf + 1 closes the last face.
void contact_face_coord_slots() {
  const int32_t nf = iglobal(w::face_count), ntri = iglobal(w::contact_triangles);
  const auto face = db_segment(ip_csup_face);
  const auto f1 = db_segment(ip_face_1);
  std::vector<char> carries(static_cast<size_t>(std::max(nf, 0)) + 1, 0);
  for (int32_t t = 1; t <= ntri && t <= face.count; ++t)
    if (face(t) >= 1 && face(t) <= nf) carries[static_cast<size_t>(face(t))] = 1;
  const int64_t have = db_segment(ip_csup_xf_ptr).count;
  if (have < int64_t{nf} + 1) db_expand_long("ip_csup_xf_ptr", 0, int64_t{nf} + 1 - have, "i");
  auto slot = db_segment(ip_csup_xf_ptr);
  int64_t rows = 0;
  for (int32_t f = 1; f <= nf; ++f) {
    // Rows are counted in 64 bits and the stored slot is clamped, so the cast cannot overflow
    // before the total is tested after the loop.
    slot(f) = static_cast<int32_t>(std::min<int64_t>(rows, INT32_MAX));
    if (carries[static_cast<size_t>(f)] == 0) continue;
    int32_t nodes = 0;
    // Both types of the face are looked at and the larger node count is reserved, whereas
    // contact_face_type reports the smaller type.
    for (int k = 5; k <= 6; ++k) {
      const int32_t type = f1(6 * int64_t{f - 1} + k);
      if (type >= 1 && type <= 6) nodes = std::max(nodes, face_type_nodes[type]);
    }
    rows += nodes;
  }
  // The estimate covers two arrays with 24 bytes per row, three values each.
  if (rows > INT32_MAX) memory_shortage(2.0 * 24.0 * static_cast<double>(rows), "the contact faces' coordinates");
  slot(int64_t{nf} + 1) = static_cast<int32_t>(rows);
  for (const char* s : {"ip_csup_xf", "ip_csup_xf0"})
    if (rows > 0) db_expand_long(s, 0, 3 * rows, "r");
}

}  // namespace contact_detail

namespace {

// Corner nodes of face edge code c (1..4) of a face with corners c4.
void edge_corners(const int32_t* c4, bool quad, int32_t code, int32_t& a, int32_t& b) {
  // Code c joins corner c to the next one and the last code wraps to the first corner: code 3 of a
  // triangle gives N3 and N1, code 4 of a quadrilateral N4 and N1. The code must be at least 1, or
  // the index falls before the array.
  const int32_t n = quad ? 4 : 3;
  a = c4[code - 1];
  b = c4[code % n];
}

// The mesh edge between nodes a and b among the edges of element (e, family).
int32_t mesh_edge(int32_t e, int32_t family, int32_t a, int32_t b) {
  const auto e1 = db_segment(ip_edge_1);
  const int32_t edges = family == 100 ? 4 : family == 1 || family == 3 || family == 5 ? 6
                        : family >= 7 && family <= 9 ? 9 : 12;
  for (int32_t k = 1; k <= edges; ++k) {
    const int32_t g = element_edge(k, e, family);
    if (g < 1 || e1.count < 6 * int64_t{g}) continue;
    const int32_t x = e1(6 * int64_t{g - 1} + 1), y = e1(6 * int64_t{g - 1} + 2);
    if ((x == a && y == b) || (x == b && y == a)) return g;
  }
  return 0;
}

// The count is the difference of two offsets, so entry g + 1 must exist; a shorter segment gives
// 0. A result of 1 marks a free edge.
int32_t faces_on_edge(int32_t g) {
  const auto e2 = db_segment(ip_edge_2);
  return e2.count > g ? e2(g + 1) - e2(g) : 0;
}

// Every corner of a face is a contact point of its own, after the face's
// other points (their places in a triangle's list stay as they were). Each
// stands for the corner's share of the face, 1 / corners of its weight,
// apart from the weight of the other points: it pushes only by what its node
// reaches beyond the face's own points (see the pass). Corner codes are the
// two face edges that meet there.
int32_t add_corner_points(int32_t type, FacePoint* out, int32_t n) {
  struct Corner {
    double xi[3];
    int32_t code[2];
  };
  static constexpr Corner tri[3] = {{{1, 0, 0}, {3, 1}}, {{0, 1, 0}, {1, 2}}, {{0, 0, 1}, {2, 3}}};
  static constexpr Corner quad[4] = {
      {{-1, -1, 0}, {4, 1}}, {{1, -1, 0}, {1, 2}}, {{1, 1, 0}, {2, 3}}, {{-1, 1, 0}, {3, 4}}};
  const bool triangle = type % 2 == 1;
  const Corner* c = triangle ? tri : quad;
  const int32_t nc = triangle ? 3 : 4;
  for (int32_t k = 0; k < nc; ++k) {
    // The codes are still face edge codes at this point, and init_csup_2 turns them into mesh
    // edges. The list must have room for three or four more entries.
    FacePoint& q = out[n++];
    for (int d = 0; d < 3; ++d) q.xi[d] = c[k].xi[d];
    q.w = 1.0 / nc;
    q.code[0] = c[k].code[0];
    q.code[1] = c[k].code[1];
  }
  return n;
}

// Shell edge points: two per face edge, at the Gauss points of the edge.
int32_t add_shell_edge_points(int32_t type, FacePoint* out, int32_t n) {
  auto put = [&](double a, double b, int32_t code) {
    FacePoint& q = out[n++];
    q.xi[0] = a;
    q.xi[1] = b;
    q.xi[2] = type % 2 == 1 ? 1.0 - a - b : 0.0;
    // The weight stays 0 until init_csup_2 knows the thickness and the triangle, and there it is
    // replaced by one taken from the edge length.
    q.w = 0.0;
    q.code[0] = code;
    q.code[1] = 0;
  };
  if (type % 2 == 1) {
    // These are the two Gauss points moved to the range 0 to 1, (1 - 0.57735) / 2 = 0.21132 and
    // its mirror image.
    for (const double s : {0.21132486540518708, 0.7886751345948129}) {
      put(s, 1.0 - s, 1);  // N1-N2
      put(0.0, s, 2);      // N2-N3
      put(s, 0.0, 3);      // N3-N1
    }
  } else {
    for (const double s : {-0.5773502691896258, 0.5773502691896258}) {
      put(s, -1.0, 1);
      put(1.0, s, 2);
      put(s, 1.0, 3);
      put(-1.0, s, 4);
    }
  }
  return n;
}

// A corner point of an exterior face whose corner folds back (the faces
// around the corner node turn against this face) is switched off.
void disable_folded_corner(int32_t f, int32_t* code) {
  const auto e1 = db_segment(ip_edge_1);
  const int32_t a1 = e1(6 * int64_t{code[0] - 1} + 1), b1 = e1(6 * int64_t{code[0] - 1} + 2);
  const int32_t a2 = e1(6 * int64_t{code[1] - 1} + 1), b2 = e1(6 * int64_t{code[1] - 1} + 2);
  // The corner is the node that both mesh edges share: edges 5-8 and 8-9 give node 8. Edges
  // without a common node leave the point as it is.
  const int32_t c = (a1 == a2 || a1 == b2) ? a1 : (b1 == a2 || b1 == b2) ? b1 : 0;
  if (c == 0) return;
  const auto nn = db_segment(ip_node_norm);
  const auto fn = db_segment(ip_face_norm);
  const auto ext = db_segment(ip_face_ext);
  if (nn.count < 3 * int64_t{c} || fn.count < 3 * int64_t{f}) return;
  auto face_dot = [&](int32_t g) {
    return fn(3 * int64_t{f} - 2) * fn(3 * int64_t{g} - 2) + fn(3 * int64_t{f} - 1) * fn(3 * int64_t{g} - 1) +
           fn(3 * int64_t{f}) * fn(3 * int64_t{g});
  };
  const double dn = nn(3 * int64_t{c} - 2) * fn(3 * int64_t{f} - 2) + nn(3 * int64_t{c} - 1) * fn(3 * int64_t{f} - 1) +
                    nn(3 * int64_t{c}) * fn(3 * int64_t{f});
  // A node normal close to the face normal means the surface is nearly flat there, and the search
  // through the neighbouring faces is skipped.
  if (dn >= 0.9) return;
  std::vector<int32_t> faces;
  int32_t count = 0;
  get_faces_using_node(c, faces, count);
  double smallest = 1.0;
  for (int32_t k = 0; k < count; ++k)
    if (ext(faces[static_cast<size_t>(k)]) != 0) smallest = std::min(smallest, face_dot(faces[static_cast<size_t>(k)]));
  // Exterior faces at the node count as folded back once their normal is a little more than a
  // right angle away from this one. The first code of -1 also takes the point out of the weight
  // sum at the end of init_csup_2.
  if (smallest < -0.1) {
    code[0] = -1;
    code[1] = 0;
  }
}

}  // namespace

// Point numbers start at 1, and a number outside the stored points answers false instead of
// reading past the segment. The face type is needed because triangles and quadrilaterals have
// their corners at different parameters.
bool contact_point_on_corner(int32_t p, int32_t f) {
  const auto xi = db_segment(ip_csup_xi);
  if (p < 1 || 3 * int64_t{p} > xi.count) return false;
  return contact_corner_point(&xi(3 * int64_t{p} - 2), contact_face_type(f));
}

// Hands the points of each face to its triangles. Pass 1 counts them and reports contacts that
// share an identifier, pass 2 repeats the same walk and stores the data. The arrays must hold the
// counted number of points before pass 2 starts, and face_work must carry the levels gathered by
// contact_select_faces.
void init_csup_2(const int32_t* face_work, int64_t& points, int32_t pass) {
  const int32_t nc = iglobal(w::contact_count), ntri = iglobal(w::contact_triangles);
  if (pass == 1)
    for (int32_t a = 1; a <= nc; ++a)
      for (int32_t b = a + 1; b <= nc; ++b)
        if (csup_i(a, 1) == csup_i(b, 1)) {
          const ContactDef d = read_contact(b);
          korvane::error0(kw_contact, b, 1 + (d.titled ? 1 : 0), 1, 166, 1);
        }
  const auto conn = db_segment(ip_csup_conn);
  const auto face = db_segment(ip_csup_face);
  const auto ext = db_segment(ip_face_ext);
  auto area = db_segment(ip_csup_area);
  for (int32_t t = 1; t <= ntri; ++t) {
    double n[3], a;
    csup_triangle_normal_and_area(node_x(conn(3 * t - 2)), node_x(conn(3 * t - 1)), node_x(conn(3 * t)), n, a);
    area(t) = static_cast<float>(a);
  }
  // The largest face needs 48 * 48 = 2304 Gauss points, 48 sharp points, 8 shell edge points and 4
  // corners, 2364 in all. A higher order in raise_rule would need a longer list.
  std::vector<FacePoint> list(2400);
  std::vector<char> given(2400);
  int32_t count = 0, current_face = 0;
  double share = 1.0;
  int64_t p = 0;
  for (int32_t t = 1; t <= ntri; ++t) {
    const int32_t f = face(t);
    const int32_t type = contact_face_type(f);
    // The list is built once per face and reused for its other triangles, which works because they
    // follow one another.
    if (f != current_face) {
      current_face = f;
      const int32_t level = std::max(1, face_work[2 * (f - 1)]);
      const int32_t sharp = face_work[2 * (f - 1) + 1];
      int32_t q1 = 1, q2 = 1;
      if (type % 2 == 1) {
        // Levels 1 and 2 give 1 and select the 12-point rule, higher levels the 19-point rule.
        q1 = q2 = std::max(level - 1, 1);
      } else if (level > 2) {
        int32_t c[4];
        corners(f, c);
        const double* x1 = node_x(c[0]);
        const double* x2 = node_x(c[1]);
        const double* x3 = node_x(c[2]);
        const double* x4 = node_x(c[3]);
        double a1[3], a2[3];
        for (int d = 0; d < 3; ++d) {
          // These vectors are twice the mean extent of the face along xi and eta. Divided by the
          // shorter one they give the stretch, so a face of 5 by 1 gets q1 = 5 and q2 = 1. If one
          // extent is zero both factors stay 1.
          a1[d] = x2[d] + x3[d] - x1[d] - x4[d];
          a2[d] = x3[d] + x4[d] - x1[d] - x2[d];
        }
        const double D1 = std::sqrt(a1[0] * a1[0] + a1[1] * a1[1] + a1[2] * a1[2]);
        const double D2 = std::sqrt(a2[0] * a2[0] + a2[1] * a2[1] + a2[2] * a2[2]);
        const double m = std::min(D1, D2);
        if (m > 0.0) {
          q1 = static_cast<int32_t>(std::lround(D1 / m));
          q2 = static_cast<int32_t>(std::lround(D2 / m));
        }
      }
      count = csup_face_quad_list(type, list.data(), share, q1, q2, level, sharp, ext(f) != 0);
      const bool shell = owner_is_shell(f);
      const int32_t regular = count;
      if (shell && ext(f) != 0) count = add_shell_edge_points(type, list.data(), count);
      // Face-edge codes become mesh edges of the face's first element; a
      // shell edge point stays only on a free edge, marked by the negative
      // second code.
      int32_t c4[4];
      corners(f, c4);
      const bool quad = type % 2 == 0;
      int32_t e = 0, fam = 0;
      const auto f2 = db_segment(ip_face_2);
      if (f2(f) < f2(f + 1)) {
        const auto f3 = db_segment(ip_face_3);
        // Read without contact_owner, so that a shell keeps family 100 and mesh_edge searches its
        // own edges.
        e = f3(2 * int64_t{f2(f)} - 1);
        fam = f3(2 * int64_t{f2(f)});
      }
      // The list is compacted in place. The write position never passes the read position, so no
      // point is overwritten before it has been looked at.
      int32_t kept = 0;
      for (int32_t k = 0; k < count; ++k) {
        FacePoint q = list[static_cast<size_t>(k)];
        for (int j = 0; j < 2; ++j) {
          if (q.code[j] <= 0) continue;
          int32_t a = 0, b = 0;
          edge_corners(c4, quad, q.code[j], a, b);
          q.code[j] = e > 0 ? mesh_edge(e, fam, a, b) : 0;
        }
        if (k >= regular) {
          if (q.code[0] < 1 || faces_on_edge(q.code[0]) != 1) continue;
          q.code[1] = -q.code[0];
        }
        list[static_cast<size_t>(kept++)] = q;
      }
      count = kept;
      // The corners come after the filter, so they do not pass the free edge test meant for shell
      // edge points. A face type without a rule has no points and gets no corners either.
      if (count > 0) {
        const int32_t with_corners = add_corner_points(type, list.data(), count);
        for (int32_t k = count; k < with_corners; ++k) {
          FacePoint& q = list[static_cast<size_t>(k)];
          for (int j = 0; j < 2; ++j) {
            int32_t a = 0, b = 0;
            edge_corners(c4, quad, q.code[j], a, b);
            q.code[j] = e > 0 ? mesh_edge(e, fam, a, b) : 0;
          }
        }
        count = with_corners;
      }
      // Marks which points already belong to a triangle. A point on the line between two triangles
      // passes the test for both, and the mark keeps it from being stored twice.
      std::fill(given.begin(), given.end(), 0);
    }
    // Shells: every triangle of the face, on either side and whether or not
    // it receives points, lies half the thickness out of the mid-surface.
    double half = 0.0;
    if (pass == 2) {
      // Holds the number of the triangle's first point. The points of t run up to the entry of t +
      // 1 exclusive, so a triangle without points has two equal entries.
      db_segment(ip_csup_ptr_pene)(t) = static_cast<int32_t>(p + 1);
      const int32_t part = db_segment(ip_csup_part)(t);
      half = owner_is_shell(f) && part > 0 ? 0.5 * db_segment(ip_part_rdata)(1000 * int64_t{part - 1} + 2) : 0.0;
      db_segment(ip_csup_tthick)(t) = static_cast<float>(half);
    }
    const auto pl = db_segment(ip_csup_parloc);
    const double s = share / 4.0;
    // The reversed side of a shell face takes the face's points again.
    if (count > 0 && std::all_of(given.begin(), given.begin() + count, [](char g) { return g != 0; }))
      std::fill(given.begin(), given.end(), 0);
    for (int32_t k = 0; k < count; ++k) {
      if (given[static_cast<size_t>(k)] != 0) continue;
      const FacePoint& q = list[static_cast<size_t>(k)];
      bool inside = true;
      for (int e = 0; e < 3 && inside; ++e) {
        const int ia = (e + 1) % 3, ib = (e + 2) % 3;
        const double xa = pl(6 * int64_t{t - 1} + 1 + 2 * ia), ya = pl(6 * int64_t{t - 1} + 2 + 2 * ia);
        const double xb = pl(6 * int64_t{t - 1} + 1 + 2 * ib), yb = pl(6 * int64_t{t - 1} + 2 + 2 * ib);
        const double l2 = (xa - xb) * (xa - xb) + (ya - yb) * (ya - yb);
        // The sign tells on which side of the edge the point lies, and the positive factors only
        // scale the tolerance. In the first triangle of a linear quadrilateral, (1/3, -1/3) gives
        // 0.67 against the diagonal and is inside, while (-1/3, 1/3) gives -0.67 and is left for
        // the second triangle.
        const double v = ((q.xi[0] - xb) * (ya - yb) + (q.xi[1] - yb) * (xb - xa)) * 8.0 * s / l2;
        if (v < -1e-4) inside = false;
      }
      if (!inside) continue;
      given[static_cast<size_t>(k)] = 1;
      ++p;
      if (pass != 2) continue;
      auto xi = db_segment(ip_csup_xi);
      for (int d = 0; d < 3; ++d) xi(3 * p - 2 + d) = q.xi[d];
      db_segment(ip_csup_qw)(p) = q.w;
      int32_t code[2] = {q.code[0], q.code[1]};
      // Both codes are positive only for points next to or on a corner. Free edge points have a
      // negative second code and are passed over.
      if (ext(f) != 0 && code[0] > 0 && code[1] > 0) disable_folded_corner(f, code);
      auto p2e = db_segment(ip_csup_p2e);
      p2e(2 * p - 1) = code[0];
      p2e(2 * p) = code[1];
      // A point carries its triangle's thickness; a point on a free edge
      // stands for the edge's side face of half the thickness.
      db_segment(ip_csup_pthick)(p) = static_cast<float>(half);
      if (code[1] < 0 && area(t) > 0.0f) {
        const auto e1 = db_segment(ip_edge_1);
        const int32_t g = -code[1];
        const double* xa = node_x(e1(6 * int64_t{g - 1} + 1));
        const double* xb = node_x(e1(6 * int64_t{g - 1} + 2));
        const double len = std::sqrt((xa[0] - xb[0]) * (xa[0] - xb[0]) + (xa[1] - xb[1]) * (xa[1] - xb[1]) +
                                     (xa[2] - xb[2]) * (xa[2] - xb[2]));
        // An edge of length 2 with half thickness 0.05 on a triangle of area 2 gets 2 * 0.05 / 2 =
        // 0.05. The two points of the edge together stand for its length times the full thickness.
        db_segment(ip_csup_qw)(p) = len * half / area(t);
      }
    }
  }
  if (pass == 2) {
    // The closing entry lets the loops below, and other readers of the offsets, find the end of
    // the last triangle.
    db_segment(ip_csup_ptr_pene)(ntri + 1) = static_cast<int32_t>(p + 1);
    // Weights of a face above 1 in sum (sharp edge points) are scaled back.
    const auto ptr = db_segment(ip_csup_ptr_pene);
    auto qw = db_segment(ip_csup_qw);
    int32_t t0 = 1;
    while (t0 <= ntri) {
      int32_t t1 = t0;
      while (t1 + 1 <= ntri && face(t1 + 1) == face(t0)) ++t1;
      const auto p2e = db_segment(ip_csup_p2e);
      double sum = 0.0;
      const int32_t type = contact_face_type(face(t0));
      const auto xi = db_segment(ip_csup_xi);
      auto counted = [&](int32_t k) {
        // Switched-off points and corners stay out of both the sum and the scaling, so corners
        // keep their full 1 / corners.
        return p2e(2 * int64_t{k} - 1) >= 0 && !contact_corner_point(&xi(3 * int64_t{k} - 2), type);
      };
      for (int32_t k = ptr(t0); k < ptr(t1 + 1); ++k)
        if (counted(k)) sum += qw(k);
      // A triangular face with three sharp points adds up to 1.03, and each counted weight is
      // divided by that. A sum below 1, as after a point was switched off, is not scaled up.
      if (sum > 1.0)
        for (int32_t k = ptr(t0); k < ptr(t1 + 1); ++k)
          if (counted(k)) qw(k) /= sum;
      t0 = t1 + 1;
    }
  }
  points = p;
}
