// Force interaction between parts (*LOAD_FORCE_INTERACT): side-1 elements
// paired with side-2 elements (by centres) or with points of the two centre
// lines, equal and opposite forces along the connecting lines; and the
// centre lines of parts with points fixed in elements.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "solver/elements/element_shape.h"
#include "solver/geometry/set_definitions.h"
#include "solver/geometry/shadowing.h"
#include "solver/loads/loads.h"
#include "solver/report/ascii_output.h"
#include "solver/report/error.h"
#include "solver/report/file_names.h"
#include "solver/report/info.h"
#include "solver/step/compute_segments.h"
#include "solver/store/database.h"
#include "solver/store/database_access.h"
#include "solver/store/database_faces.h"
#include "solver/store/database_functions.h"
#include "solver/store/database_measures.h"
#include "solver/store/globals.h"
#include "solver/topology/init_mesh_words.h"
#include "solver/topology/init_misc.h"
#include "solver/util/curve.h"

namespace {

constexpr int32_t kw_force_interact = 171;
constexpr int force_interact_unit = 146;
// Nodes per element, indexed by family 1 to 9; entry 0 only fills the unused index. The largest,
// 64, sets the size of the node buffers used with element_nodes below.
constexpr int kNodes[10] = {0, 4, 8, 10, 27, 20, 64, 6, 18, 40};
// Leading entries of an element's node list that are its corners. Side membership is tested on
// these alone, so a 10-node tetrahedron counts as soon as its 4 corners are marked.
constexpr int kCorners[10] = {0, 4, 8, 4, 8, 4, 8, 6, 6, 6};

double dist(const double* a, const double* b) {
  return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2]));
}

// Natural coordinates of an element's centre by family.
void centre_xi(int32_t family, double* xi) {
  const bool tet = family == 1 || family == 3 || family == 5;
  const bool prism = family >= 7;
  // Tetrahedra use four coordinates that sum to 1, hence 0.25 each; a hexahedron's centre is the
  // origin. For a prism the next line resets the first three to 1/3, leaving the fourth, the axial
  // one, at 0.
  for (int k = 0; k < 4; ++k) xi[k] = tet ? 0.25 : 0.0;
  if (prism) xi[0] = xi[1] = xi[2] = 1.0 / 3.0;
}

// Adds sign * N_i(xi) * F to the nodes of an element.
void spread(int32_t e, int32_t f, const double* xi, const double* F, double sign, double* ef) {
  // Element 0 stands for no partner and is passed over, as is a family outside 1 to 9, which would
  // index kNodes out of bounds.
  if (e <= 0 || f < 1 || f > 9) return;
  int32_t en[64];
  double N[64];
  element_nodes(e, f, en);
  iso_parametric_shapefun_solid(f, xi, N);
  for (int q = 0; q < kNodes[f]; ++q) {
    // Node numbers start at 1, while ef holds three components per node from index 0. The values
    // are added, so forces from other pairs and other loads at the node are kept.
    const int64_t nd = en[q] - 1;
    for (int d = 0; d < 3; ++d) ef[3 * nd + d] += sign * N[q] * F[d];
  }
}

}  // namespace

namespace loads {

// Builds the centre points of a part from its outer faces. faces holds count pairs of face number
// and side. A ray goes from each face centre against its normal, and the midpoint to a face it
// hits becomes a point. points is sized for count entries, but only the first npoints are valid on
// return.
void center_line(const std::vector<int32_t>& faces, int32_t count, std::vector<double>& points, int32_t& npoints) {
  npoints = 0;
  points.assign(3 * static_cast<size_t>(std::max(count, 0)), 0.0);
  std::vector<double> distance(static_cast<size_t>(std::max(count, 0)), 0.0);
  const auto centre = db_segment(ip_face_center);
  const auto x = db_segment(ip_node_coord);
  auto corners = [](int32_t f, int32_t* c) {
    const int32_t* fc = db_span(ip_face_1, 6 * (int64_t{f} - 1) + 1, 6);
    for (int q = 0; q < 4; ++q) c[q] = fc[q];
    // A triangle has 0 as its fourth corner; repeating the third lets the diagonal cross product
    // below serve both shapes.
    if (c[3] == 0) c[3] = c[2];
  };
  auto X = [&](int32_t n) { return &x(3 * int64_t{n} - 2); };
  for (int32_t i = 0; i < count; ++i) {
    const int32_t f = faces[2 * static_cast<size_t>(i)], side = faces[2 * static_cast<size_t>(i) + 1];
    const double* Ci = &centre(3 * int64_t{f} - 2);
    int32_t c[4];
    corners(f, c);
    const double a[3] = {X(c[2])[0] - X(c[0])[0], X(c[2])[1] - X(c[0])[1], X(c[2])[2] - X(c[0])[2]};
    const double b[3] = {X(c[3])[0] - X(c[1])[0], X(c[3])[1] - X(c[1])[1], X(c[3])[2] - X(c[1])[2]};
    // The cross product of the diagonals gives the face normal, also for a warped quadrilateral.
    double n[3] = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
    const double len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    // A face with no area has no direction to shoot along, so it yields no point.
    if (!(len > 0.0)) continue;
    // Scales to unit length and turns the ray by side: with side 1 it runs against the
    // corner-order normal, with side -1 along it.
    for (double& v : n) v *= -side / len;
    // Only later faces are tried, so two opposite faces give one point and not two. The search
    // stops at the first hit in list order, which need not be the nearest face.
    for (int32_t k = i + 1; k < count; ++k) {
      const int32_t g = faces[2 * static_cast<size_t>(k)];
      int32_t d[4];
      corners(g, d);
      int hit = 0;
      double unused = 0.0;
      shadow_parloc_tri(X(d[0]), X(d[1]), X(d[2]), Ci, n, hit, 0, unused, 0.0);
      const int32_t* gc = db_span(ip_face_1, 6 * (int64_t{g} - 1) + 1, 6);
      // A quadrilateral is tested as triangles 0-1-2 and 0-2-3, the second only if the first was
      // missed. Triangular faces skip it because their two last corners coincide.
      if (hit == 0 && gc[3] != 0) shadow_parloc_tri(X(d[0]), X(d[2]), X(d[3]), Ci, n, hit, 0, unused, 0.0);
      if (hit == 0) continue;
      const double* Ck = &centre(3 * int64_t{g} - 2);
      for (int q = 0; q < 3; ++q) points[3 * static_cast<size_t>(npoints) + q] = 0.5 * (Ci[q] + Ck[q]);
      distance[static_cast<size_t>(npoints)] = dist(Ci, Ck);
      ++npoints;
      break;
    }
  }
  if (npoints == 0) return;
  double h = 1e20;
  for (int32_t p = 0; p < npoints; ++p) h = std::min(h, distance[static_cast<size_t>(p)]);
  int32_t kept = 0;
  for (int32_t p = 0; p < npoints; ++p) {
    // Drops points whose two faces lie three or more times as far apart as the closest pair, such
    // as rays running lengthwise through a slender part. With distances 1.0, 2.5 and 4.0, h is 1.0
    // and the third point goes.
    if (!(distance[static_cast<size_t>(p)] < 3.0 * h)) continue;
    // Packing in place works because kept never exceeds p, so no point is overwritten before it
    // has been read.
    for (int q = 0; q < 3; ++q) points[3 * static_cast<size_t>(kept) + q] = points[3 * static_cast<size_t>(p) + q];
    ++kept;
  }
  npoints = kept;
}

// Finds for each point the first element in entries first to last (counted from 1, inclusive) that
// contains it, and returns the element, family and natural coordinates. A point found in no
// element leaves its outputs untouched, so the caller must zero them beforehand.
void center_point_location(const int32_t* elements, int32_t first, int32_t last, const double* points,
                           int32_t* located, double* xi, int32_t npoints) {
  for (int32_t p = 0; p < npoints; ++p) {
    for (int32_t m = first; m <= last; ++m) {
      const int32_t e = elements[2 * (m - 1)], f = elements[2 * (m - 1) + 1];
      double s[4] = {};
      parloc(e, f, points + 3 * p, s, 1e-4);
      // out measures how far the coordinates leave the element's range: -1 to 1 for hexahedra, 0
      // to 1 for tetrahedra, and for prisms 0 to 1 in the first three with -1 to 1 in the fourth.
      double out = 0.0;
      if (f == 2 || f == 4 || f == 6) {
        out = std::max(std::max({std::fabs(s[0]), std::fabs(s[1]), std::fabs(s[2])}) - 1.0, 0.0);
      } else if (f == 1 || f == 3 || f == 5) {
        out = -1e300;
        for (int k = 0; k < 4; ++k) out = std::max({out, s[k] - 1.0, -s[k]});
      } else {
        out = std::max({s[0] - 1.0, s[1] - 1.0, s[2] - 1.0, std::fabs(s[3]) - 1.0, -s[0], -s[1], -s[2]});
      }
      // The small tolerance keeps points on a shared boundary from falling between elements. A
      // hexahedron coordinate of 1.0005 gives 0.0005 and is accepted; 1.002 is rejected.
      if (!(out <= 0.001)) continue;
      for (int k = 0; k < 4; ++k) xi[4 * p + k] = s[k];
      located[2 * p] = e;
      located[2 * p + 1] = f;
      break;
    }
  }
}

// Returns the point's number counted from 1, with 0 for an empty line. On a tie the lowest number
// wins.
int32_t nearest_center_point(const double* point, const std::vector<double>& points, int32_t npoints) {
  int32_t best = 0;
  double d = 1e20;
  for (int32_t p = 0; p < npoints; ++p) {
    const double e = dist(point, &points[3 * static_cast<size_t>(p)]);
    if (e < d) {
      d = e;
      best = p + 1;
    }
  }
  return best;
}

}  // namespace loads

// Runs twice over the same commands: pass 1 only counts, while pass 2 repeats the count and fills
// the segments. The totals come back in n1, n2, e1 and e2, and both passes must select the same
// nodes and elements for the segment sizes to hold.
void init_force_interact(int32_t pass, int32_t& n1, int32_t& n2, int32_t& e1, int32_t& e2) {
  n1 = n2 = e1 = e2 = 0;
  const init_mesh::Records rec(kw_force_interact);
  const int32_t commands = iglobal(w::load_force_interact_records);
  const int32_t nodes = iglobal(w::node_count);
  std::vector<int32_t> m1(static_cast<size_t>(std::max(nodes, 1))), m2(m1.size());
  std::vector<int32_t> faces;
  std::vector<double> line[2];
  int32_t npoints[2] = {0, 0};
  int32_t en[64];
  // The report is opened and its title table written in pass 1 only, so pass 2 does not repeat
  // them.
  const bool out = pass == 1 && iglobal(w::run_report) == 1;
  if (out) {
    korvane::ascii_open(force_interact_unit, korvane::file_name_path(67), korvane::AsciiStatus::unknown);
    korvane::write_unit_system_out(force_interact_unit);
  }
  for (int32_t I = 1; I <= commands; ++I) {
    int32_t word[10];
    for (int k = 1; k <= 9; ++k) word[k] = rec.i(I, k);
    std::string title(rec.text(I, 160));
    title.resize(160, ' ');
    std::string shown;
    int32_t nonblank = 0;
    korvane::set_title(title, shown, nonblank, 160);
    // The data line follows the title line and the id line, each when the
    // deck gives it (an id line of 0 too): the record's first line, past
    // those, holds a field beyond the first.
    const int32_t data_line = 1;
    const int32_t fn = curve_u2i(word[6], 0);
    if (fn == 0) korvane::error1(kw_force_interact, I, data_line, 5, 10, 1, word[6], 0, 0);
    // The marks are reused by every command and must be cleared, or nodes of an earlier command
    // would join this one.
    std::fill(m1.begin(), m1.end(), 0);
    std::fill(m2.begin(), m2.end(), 0);
    int32_t kind1 = word[2], id1 = word[3], kind2 = word[4], id2 = word[5];
    korvane::error_code(kw_force_interact, I, data_line, 2);
    mark_nodes_in_entity(m1.data(), kind1, id1, kw_force_interact);
    korvane::error_code(kw_force_interact, I, data_line, 4);
    mark_nodes_in_entity(m2.data(), kind2, id2, kw_force_interact);
    if (pass == 2 && word[7] == 1)
      for (int s = 0; s < 2; ++s) {
        // Reset per command because npoints outlives the loop body. A side whose kind is not 6
        // keeps zero points, and its elements then get no force point.
        npoints[s] = 0;
        const int32_t type = s == 0 ? word[2] : word[4], id = s == 0 ? word[3] : word[5];
        if (type != 6) continue;
        int32_t count = 0;
        get_external_part_faces(part_u2i(id, 0), faces, count);
        loads::center_line(faces, count, line[s], npoints[s]);
      }
    int32_t* idata = pass == 2 ? db_span(ip_forcint_idata, 100 * (int64_t{I} - 1) + 1, 100) : nullptr;
    if (idata) {
      // The counters run on across commands, so each command owns a slice from the count before it
      // plus 1 up to the count after it. If command 1 has 5 side-1 elements and command 2 none,
      // the slices are 1 to 5 and 6 to 5; a start above the end means empty.
      idata[10] = n1 + 1;
      idata[12] = n2 + 1;
      idata[14] = e1 + 1;
      idata[16] = e2 + 1;
    }
    if (out) {
      if (I == 1) {
        static const char* const rule = "#--------------------------------------------------------------|--------|";
        korvane::ascii_write_line(force_interact_unit, rule);
        korvane::ascii_write_line(force_interact_unit,
                                  "#                            title                             |   id   |");
        korvane::ascii_write_line(force_interact_unit, rule);
      }
      korvane::write_entity_row(force_interact_unit, title_adjust(shown, word[1], 160), 60, word[1]);
      if (I == commands) korvane::ascii_write_line(force_interact_unit, "#");
    }
    for (int32_t k = 1; k <= nodes; ++k) {
      if (m1[static_cast<size_t>(k - 1)] != 0) {
        ++n1;
        if (pass == 2) db_word(ip_forcint_node_1, n1) = k;
      }
      if (m2[static_cast<size_t>(k - 1)] != 0) {
        ++n2;
        if (pass == 2) db_word(ip_forcint_node_2, n2) = k;
      }
    }
    for (int f = 1; f <= 9; ++f)
      for (int32_t e = 1; e <= iglobal(f); ++e) {
        element_nodes(e, f, en);
        bool a = true, b = true;
        for (int q = 0; q < kCorners[f]; ++q) {
          const int32_t nd = en[q];
          const bool in = nd >= 1 && nd <= nodes;
          // The range test comes first so that a node number outside 1 to nodes never indexes the
          // marks. One element may belong to both sides.
          a = a && in && m1[static_cast<size_t>(nd - 1)] != 0;
          b = b && in && m2[static_cast<size_t>(nd - 1)] != 0;
        }
        if (a) {
          ++e1;
          if (pass == 2) {
            db_word(ip_forcint_element_1, 2 * int64_t{e1} - 1) = e;
            db_word(ip_forcint_element_1, 2 * int64_t{e1}) = f;
          }
        }
        if (b) {
          ++e2;
          if (pass == 2) {
            db_word(ip_forcint_element_2, 2 * int64_t{e2} - 1) = e;
            db_word(ip_forcint_element_2, 2 * int64_t{e2}) = f;
          }
        }
      }
    // Pass 1 ends here for each command; the pairing below needs the lists that pass 2 has just
    // filled.
    if (!idata) continue;
    idata[0] = word[1];
    idata[1] = fn;
    idata[2] = word[7];
    idata[3] = word[8];
    idata[4] = word[9];
    idata[11] = n1;
    idata[13] = n2;
    idata[15] = e1;
    idata[17] = e2;
    const int32_t* list1 = db_segment(ip_forcint_element_1).ptr;
    const int32_t* list2 = db_segment(ip_forcint_element_2).ptr;
    double c[3], d[3];
    // Form 0 pairs each side-1 element with the side-2 element whose centre is closest, comparing
    // all of them. Several side-1 elements may share one partner.
    if (word[7] == 0) {
      for (int32_t m = idata[14]; m <= idata[15]; ++m) {
        element_center(list1[2 * (m - 1)], list1[2 * (m - 1) + 1], c);
        double best = 1e20;
        for (int32_t j = idata[16]; j <= idata[17]; ++j) {
          element_center(list2[2 * (j - 1)], list2[2 * (j - 1) + 1], d);
          const double r = dist(c, d);
          if (r < best) {
            best = r;
            db_word(ip_forcint_enear_1, 2 * int64_t{m} - 1) = list2[2 * (j - 1)];
            db_word(ip_forcint_enear_1, 2 * int64_t{m}) = list2[2 * (j - 1) + 1];
          }
        }
      }
    } else if (word[7] == 1) {
      std::vector<int32_t> loc[2];
      std::vector<double> xi[2];
      for (int s = 0; s < 2; ++s) {
        // Zeros mark points that lie in no element; force_interact skips pairs with element 0.
        loc[s].assign(2 * static_cast<size_t>(npoints[s]), 0);
        xi[s].assign(4 * static_cast<size_t>(npoints[s]), 0.0);
        loads::center_point_location(s == 0 ? list1 : list2, s == 0 ? idata[14] : idata[16],
                                     s == 0 ? idata[15] : idata[17], line[s].data(), loc[s].data(), xi[s].data(),
                                     npoints[s]);
      }
      for (int32_t m = idata[14]; m <= idata[15]; ++m) {
        element_center(list1[2 * (m - 1)], list1[2 * (m - 1) + 1], c);
        const int32_t j1 = loads::nearest_center_point(c, line[0], npoints[0]);
        // The side-2 point is the one nearest to the chosen side-1 point, not to the element
        // itself, so elements sharing a side-1 point also share the side-2 point.
        const int32_t j2 = j1 > 0 ? loads::nearest_center_point(&line[0][3 * static_cast<size_t>(j1 - 1)], line[1], npoints[1]) : 0;
        if (j1 > 0) {
          db_word(ip_forcint_enear_1, 2 * int64_t{m} - 1) = loc[0][2 * static_cast<size_t>(j1 - 1)];
          db_word(ip_forcint_enear_1, 2 * int64_t{m}) = loc[0][2 * static_cast<size_t>(j1 - 1) + 1];
          for (int k = 0; k < 4; ++k) db_word(ip_forcint_xi_1, 4 * (int64_t{m} - 1) + 1 + k) = xi[0][4 * static_cast<size_t>(j1 - 1) + k];
        }
        if (j2 > 0) {
          db_word(ip_forcint_enear_2, 2 * int64_t{m} - 1) = loc[1][2 * static_cast<size_t>(j2 - 1)];
          db_word(ip_forcint_enear_2, 2 * int64_t{m}) = loc[1][2 * static_cast<size_t>(j2 - 1) + 1];
          for (int k = 0; k < 4; ++k) db_word(ip_forcint_xi_2, 4 * (int64_t{m} - 1) + 1 + k) = xi[1][4 * static_cast<size_t>(j2 - 1) + k];
        }
      }
    }
  }
}

// Applies the forces for the current time. The partners chosen in init_force_interact stay fixed;
// only the positions, distance and direction are worked out anew on each call.
void force_interact() {
  const int32_t commands = iglobal(w::load_force_interact_records);
  if (commands == 0) return;
  const int64_t nodes = iglobal(w::node_count);
  const int32_t* idata = seg::need(ip_forcint_idata, 100 * int64_t{commands});
  const int32_t* list1 = db_segment(ip_forcint_element_1).ptr;
  const int32_t* near1 = db_segment(ip_forcint_enear_1).ptr;
  const int32_t* near2 = db_segment(ip_forcint_enear_2).ptr;
  const double* xi1 = db_segment(ip_forcint_xi_1).ptr;
  const double* xi2 = db_segment(ip_forcint_xi_2).ptr;
  double* ef = seg::need(ip_node_eforce, 3 * nodes);
  const double t = rglobal(w::time);
  const bool due = iglobal(w::run_report) == 1 && (rglobal(w::since_series) >= rglobal(w::series_interval) || t >= rglobal(w::end_time));
  for (int32_t I = 0; I < commands; ++I) {
    const int32_t* R = idata + 100 * I;
    double S[3] = {0.0, 0.0, 0.0}, P = 0.0;
    if ((R[2] == 0 || R[2] == 1) && R[14] <= R[15]) {
      for (int32_t m = R[14]; m <= R[15]; ++m) {
        const int64_t k = m - 1;
        int32_t ea = 0, fa = 0, eb = 0, fb = 0;
        double A[3] = {}, B[3] = {}, sa[4], sb[4];
        if (R[2] == 0) {
          ea = list1[2 * k];
          fa = list1[2 * k + 1];
          eb = near1[2 * k];
          fb = near1[2 * k + 1];
          if (eb <= 0) continue;  // side 2 has no element to pair with
          element_center(ea, fa, A);
          element_center(eb, fb, B);
          centre_xi(fa, sa);
          centre_xi(fb, sb);
        } else {
          ea = near1[2 * k];
          fa = near1[2 * k + 1];
          eb = near2[2 * k];
          fb = near2[2 * k + 1];
          // Both ends are needed for a line of action, so a pair lacking either adds nothing to
          // the forces or the sums.
          if (ea <= 0 || eb <= 0) continue;  // a force point lies in no element
          for (int q = 0; q < 4; ++q) {
            sa[q] = xi1[4 * k + q];
            sb[q] = xi2[4 * k + q];
          }
          coordinate_at_parametric_location(ea, fa, sa, A);
          coordinate_at_parametric_location(eb, fb, sb, B);
        }
        // Points from side 2 to side 1, so a positive curve value pushes the sides apart. With A
        // at (3,0,0), B at (1,0,0) and a value of 10, r is 2, and the sides get +10 and -10 along
        // x.
        double d[3] = {A[0] - B[0], A[1] - B[1], A[2] - B[2]};
        const double r = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
        // Coincident points leave d at zero, which makes the force zero instead of dividing by
        // zero.
        if (r > 0.0)
          for (double& v : d) v /= r;
        // load_curve is not handed the distance, so it is put in the global before the call; keep
        // this order.
        rglobal(w::point_load_distance) = r;
        double f = 0.0;
        load_curve(R[1], t, f);
        // With R[4] at 0 the curve value is a force per volume. The volume is that of the side-1
        // list element, which in form 1 can differ from ea, the element holding the force point.
        if (R[4] == 0) f *= element_volume(list1[2 * k], list1[2 * k + 1]);
        const double F[3] = {f * d[0], f * d[1], f * d[2]};
        spread(ea, fa, sa, F, 1.0, ef);
        spread(eb, fb, sb, F, -1.0, ef);
        for (int q = 0; q < 3; ++q) S[q] += F[q];
        // Adds f for each pair with a nonzero distance, since d has unit length. Unlike S, P does
        // not cancel by direction: two pairs of 10 along +x and -x give S of 0 but P of 20.
        P += F[0] * d[0] + F[1] * d[1] + F[2] * d[2];
      }
    }
    // Each command gets a row when output is due, with zeros if it had no pairs. The five reals
    // are the side-1 force sum, its magnitude and P.
    if (due)
      korvane::ascii_write(force_interact_unit, "(e13.6,i10,5e13.5)", t, R[0], S[0], S[1], S[2],
                           std::sqrt(S[0] * S[0] + S[1] * S[1] + S[2] * S[2]), P);
  }
  (void)nodes;
}
