// Spot welds: set-up with the weld point search, and the per-step force.
#include "solver/connectors/spot_weld.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "solver/deck/keyword.h"
#include "solver/elements/element_shape.h"
#include "solver/elements/shapefun.h"
#include "solver/geometry/set_definitions.h"
#include "solver/report/ascii_output.h"
#include "solver/report/error.h"
#include "solver/report/file_names.h"
#include "solver/report/fortran_format.h"
#include "solver/report/info.h"
#include "solver/report/m_attention.h"
#include "solver/step/compute_segments.h"
#include "solver/store/database.h"
#include "solver/store/database_access.h"
#include "solver/store/database_faces.h"
#include "solver/store/database_functions.h"
#include "solver/store/globals.h"
#include "solver/topology/init_mesh_words.h"
#include "solver/topology/init_misc.h"
#include "solver/util/math_face.h"

namespace {

// Builds spot welds at listed positions or at nodes, then applies their forces each step. Set-up
// runs twice over the same records: pass 1 counts weld points and starts the text output, pass 2
// fills the weld and point records and adds the weld mass to the nodes. At each position the
// search pairs faces that oppose each other closely enough and stores where the point sits on both
// sides. The step routine rebuilds those two points from current coordinates, turns their
// separation into a force with damage, and spreads it over the nodes by the same shape functions.
constexpr int32_t kwList = connector_spot_weld_keyword;
constexpr int32_t kwProp = prop_spot_weld_keyword;
constexpr int32_t kwNode = connector_spot_weld_node_keyword;
constexpr int kWeldUnit = 137;  // spot_weld.out
constexpr int kWeldFile = 57;
constexpr int64_t kWords = 100;      // spot weld records
constexpr int64_t kPointWords = 20;  // weld point records
// Faces beyond this number near one position are passed over, so the pair search, quadratic in the
// candidates, stays bounded.
constexpr size_t kMaxCandidates = 1000;
// Doubles as the start value of the step limit before a minimum is taken and as the echoed
// strength when the input strength is zero.
constexpr double kNoStrength = 1e20;

double dot3(const double* a, const double* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
double norm3(const double* a) { return std::sqrt(dot3(a, a)); }
// A zero vector is left as it is instead of being divided by zero, so callers may pass coincident
// points.
void unit3(double* a) {
  const double l = norm3(a);
  if (l > 0.0)
    for (int i = 0; i < 3; ++i) a[i] /= l;
}

// The kind is the fifth of the six words kept per face; faces are numbered from 1.
int32_t face_kind(int32_t face) { return db_segment(ip_face_1)(6 * int64_t{face - 1} + 5); }

// Unknown kinds give 0, which makes the node loops of the callers do nothing. The largest count,
// 16, is the size of the local node and weight arrays used for faces.
int32_t face_node_count(int32_t kind) {
  static const int32_t counts[7] = {0, 3, 4, 6, 9, 10, 16};
  return kind >= 1 && kind <= 6 ? counts[kind] : 0;
}

// Point on a face at the parametric location xi (two stored values; the
// third area coordinate of a triangle is rebuilt).
void face_point(int32_t face, double a, double b, const double* x, double* p) {
  const int32_t kind = face_kind(face);
  int32_t nodes[16] = {};
  get_face_nodes(face, nodes);
  const double xi[3] = {a, b, 1.0 - a - b};
  double n[16] = {};
  shapefun(xi, kind, n);
  p[0] = p[1] = p[2] = 0.0;
  for (int32_t k = 0; k < face_node_count(kind); ++k)
    for (int i = 0; i < 3; ++i) p[i] += n[k] * x[3 * int64_t{nodes[k] - 1} + i];
}

// Four parametric values of an anchor from its three stored ones.
void anchor_coordinates(int32_t family, const double* c, double* xi) {
  // Families 7 to 9 use two in-plane coordinates whose third is rebuilt, plus an independent
  // fourth. The others store three and rebuild the fourth from a sum of one: stored 0.2, 0.3, 0.1
  // gives 0.4. The storing code in search_position must drop the same coordinate that is rebuilt
  // here.
  if (family >= 7 && family <= 9) {
    xi[0] = c[0], xi[1] = c[1], xi[2] = 1.0 - c[0] - c[1], xi[3] = c[2];
  } else {
    xi[0] = c[0], xi[1] = c[1], xi[2] = c[2], xi[3] = 1.0 - c[0] - c[1] - c[2];
  }
}

// Properties of one spot weld being set up.
struct Weld {
  // gap_min and gap_max bound the gap within which a point is anchored in the elements. Node welds
  // leave both at zero, a window no gap can fall in, so their points stay on the faces.
  double tol = 0, F0 = 0, t0 = 0, gap_min = 0, gap_max = 0;
  // Fn and Ft are the normal and shear strengths, Wn and Wt the energies dissipated up to failure
  // in each mode. If either strength is zero the step routine applies no damage and the weld stays
  // elastic.
  double R = 0, h = 0, m = 0, k = 0, Fn = 0, Ft = 0, Wn = 0, Wt = 0;
  int32_t sheets = 2;
};

// Weld point search of one position; returns the number of weld points.
int32_t search_position(const double* P, const std::vector<int32_t>& face_marks, const Weld& w, int32_t pass,
                        int32_t first_point) {
  const auto nbuk = db_segment(ip_face_ext_nbuk);
  const auto bound = db_segment(ip_face_ext_bound);
  const auto ptr = db_segment(ip_face_ext_ptr);
  const auto buk = db_segment(ip_face_ext_buk);
  const auto centre = db_segment(ip_face_center);
  const auto normal = db_segment(ip_face_norm);
  const double* x = db_segment(ip_node_coord).data();
  // Without the cell grid of the exterior faces there is nothing to search, and the position
  // counts as unconnected.
  if (nbuk.count < 3 || bound.count < 6) return 0;
  const int32_t nb[3] = {nbuk(1), nbuk(2), nbuk(3)};
  int32_t lo[3], hi[3];
  for (int d = 0; d < 3; ++d) {
    // Cell indices start at 1. With bounds 0 to 10 in 5 cells, P = 5 gives 5 / 2 + 1 = 3.5, cell
    // 3, and cells 2 to 4 are searched. A position outside the grid is clamped to the border
    // cells.
    const double cell = (bound(4 + d) - bound(1 + d)) / nb[d];
    const double t = cell > 0.0 ? std::trunc((P[d] - bound(1 + d)) / cell + 1.0) : 1.0;
    // Limiting the value before the cast matters because converting a double outside the integer
    // range is undefined.
    const int32_t i = static_cast<int32_t>(std::max(-1e9, std::min(1e9, t)));
    lo[d] = std::max(1, std::min(i - 1, nb[d]));
    hi[d] = std::max(1, std::min(i + 1, nb[d]));
  }
  // Candidate faces in cell order.
  std::vector<int32_t> cand;
  for (int32_t ix = lo[0]; ix <= hi[0]; ++ix)
    for (int32_t iy = lo[1]; iy <= hi[1]; ++iy)
      for (int32_t iz = lo[2]; iz <= hi[2]; ++iz) {
        // Cells are numbered with x running fastest; the faces of cell c occupy ptr(c) up to, but
        // not including, ptr(c + 1).
        const int64_t c = ix + int64_t{iy - 1} * nb[0] + int64_t{iz - 1} * nb[0] * nb[1];
        for (int32_t q = ptr(c); q < ptr(c + 1); ++q) {
          const int32_t f = buk(q);
          if (face_marks[static_cast<size_t>(f - 1)] != 1 || cand.size() >= kMaxCandidates) continue;
          double xi[3] = {0, 0, 0}, r = 0.0, outside = 0.0;
          face_parloc_point(P, f, xi, r, outside, 0);
          const double big = std::max({std::fabs(xi[0]), std::fabs(xi[1]), std::fabs(xi[2])});
          // A coarse filter: the projection may lie well outside the face, but the offset from it
          // must be below h. The strict inside test follows once a pair has passed the cheaper
          // normal test.
          if (big <= 4.0 && std::fabs(r) < w.h) cand.push_back(f);
        }
      }
  auto sw_point_i = db_segment(ip_sw_point_idata);
  auto sw_point_r = db_segment(ip_sw_point_rdata);
  auto mass = db_segment(ip_node_mass);
  std::vector<double> pairs;
  int32_t accepted = 0;
  const size_t N = cand.size();
  // Joining a stack of n sheets takes n - 1 points, so three sheets stop the search after two
  // accepted pairs. The order of the candidates decides which pairs win.
  for (size_t i = 0; i + 1 < N && accepted < w.sheets - 1; ++i) {
    const int32_t A = cand[i];
    const double* nA = &normal(3 * int64_t{A - 1} + 1);
    const double* xA = &centre(3 * int64_t{A - 1} + 1);
    for (size_t j = i + 1; j < N; ++j) {
      const int32_t B = cand[j];
      const double* nB = &normal(3 * int64_t{B - 1} + 1);
      const double* xB = &centre(3 * int64_t{B - 1} + 1);
      double u[3] = {xB[0] - xA[0], xB[1] - xA[1], xB[2] - xA[2]};
      unit3(u);
      // B must lie ahead of A, or nearly level with it, and the normals must oppose each other:
      // for unit normals -0.5 means at least 120 degrees apart. A face can't pair with itself,
      // since its normal has a product of +1. Coincident centres leave u at zero and pass the
      // first test.
      if (!(dot3(u, nA) >= -0.1 && dot3(nA, nB) <= -0.5)) continue;
      double xa[3] = {0, 0, 0}, xb[3] = {0, 0, 0}, r = 0.0, outside = 0.0;
      face_parloc_point(P, A, xa, r, outside, 0);
      face_parloc_point(P, B, xb, r, outside, 0);
      // The position must project onto both faces, with a margin of 0.01 in parametric
      // coordinates.
      if (!face_inside(xa, face_kind(A), 0.01) || !face_inside(xb, face_kind(B), 0.01)) continue;
      double pA[3], pB[3];
      face_point(A, xa[0], xa[1], x, pA);
      face_point(B, xb[0], xb[1], x, pB);
      const double gd[3] = {pA[0] - pB[0], pA[1] - pB[1], pA[2] - pB[2]};
      const double g = norm3(gd);
      // The gap is measured between the two projected points, not from the position, so a position
      // somewhat off the sheets can still join them.
      if (g > w.tol) continue;
      const double q[3] = {0.5 * (pA[0] + pB[0]), 0.5 * (pA[1] + pB[1]), 0.5 * (pA[2] + pB[2])};
      // Within one position, midpoints closer than tol count as the same interface. This stops
      // neighbouring faces of the same two sheets from using up the points meant for the next
      // interface.
      bool duplicate = false;
      for (size_t k = 0; k < pairs.size(); k += 3) {
        const double e[3] = {q[0] - pairs[k], q[1] - pairs[k + 1], q[2] - pairs[k + 2]};
        if (norm3(e) < w.tol) duplicate = true;
      }
      // Also rejects a point that nearly coincides with one already stored for this weld, for
      // instance from a repeated table row. It compares against stored records, which exist only
      // while pass 2 fills them, so pass 1 counts without this test.
      if (pass == 2)
        for (int32_t p = first_point; p <= iglobal(w::spot_weld_count); ++p) {
          const double* qp = &sw_point_r(kPointWords * (p - 1) + 14);
          const double e[3] = {q[0] - qp[0], q[1] - qp[1], q[2] - qp[2]};
          if (norm3(e) < 0.01 * w.tol) duplicate = true;
        }
      if (duplicate) continue;
      // The count advances in both passes: in pass 1 it gives the number of point records needed,
      // in pass 2 it is the index of the record being filled.
      const int32_t p = ++iglobal(w::spot_weld_count);
      pairs.insert(pairs.end(), q, q + 3);
      ++accepted;
      if (pass == 2) {
        int32_t* iw = &sw_point_i(kPointWords * (p - 1) + 1);
        double* rw = &sw_point_r(kPointWords * (p - 1) + 1);
        // The difference of two opposed normals points from side A towards side B: (0,0,1) and
        // (0,0,-1) give (0,0,1). The step routine builds its normal the same way, and the sign of
        // tension depends on it.
        double n[3] = {nA[0] - nB[0], nA[1] - nB[1], nA[2] - nB[2]};
        unit3(n);
        iw[0] = p, iw[1] = A, iw[2] = B;
        rw[2] = xa[0], rw[3] = xa[1], rw[4] = xb[0], rw[5] = xb[1];
        for (int d = 0; d < 3; ++d) rw[13 + d] = q[d], rw[16 + d] = n[d];
        // The set-up gap becomes the unstretched length of the weld, so a point that starts with a
        // gap carries no elastic force from it.
        rw[19] = g;
        // Both sides are located at the same midpoint q, so the two material points coincide at
        // the start and the unstretched length is reset to zero.
        if (w.gap_min < g && g < w.gap_max) {
          // Anchored in the solid elements behind the faces.
          const int32_t faces[2] = {A, B};
          for (int s = 0; s < 2; ++s) {
            const int32_t first = db_segment(ip_face_2)(faces[s]);
            const auto owners = db_segment(ip_face_3);
            const int32_t e = owners(2 * int64_t{first} - 1), fam = owners(2 * int64_t{first});
            double xi[4] = {0, 0, 0, 0};
            if (is_solid_family(fam)) parloc(e, fam, q, xi, 1e-6);
            // Nonzero element numbers on both sides are what tells the step routine to use the
            // element anchors instead of the face locations.
            iw[3 + s] = e, iw[5 + s] = fam;
            // The third coordinate of families 7 to 9 follows from the first two, so the fourth is
            // stored in its place.
            if (fam >= 7 && fam <= 9) rw[6 + 3 * s] = xi[0], rw[7 + 3 * s] = xi[1], rw[8 + 3 * s] = xi[3];
            else rw[6 + 3 * s] = xi[0], rw[7 + 3 * s] = xi[1], rw[8 + 3 * s] = xi[2];
          }
          rw[19] = 0.0;
        }
        // Half the weld mass on each face, by the positive weights.
        const int32_t faces[2] = {A, B};
        const double* loc[2] = {xa, xb};
        for (int s = 0; s < 2; ++s) {
          const int32_t kind = face_kind(faces[s]);
          int32_t nodes[16] = {};
          get_face_nodes(faces[s], nodes);
          double bw[16] = {};
          shapefun_b(loc[s], kind, bw);
          for (int32_t k = 0; k < face_node_count(kind); ++k) mass(nodes[k]) += 0.5 * w.m * bw[k];
        }
      }
      // Each face A yields at most one point; the next interface has to be found from another
      // face.
      break;
    }
  }
  return accepted;
}

// Run-report lines of a weld point that has just failed: time, spot weld
// and point, and the strength of its mode mix.
void failure_note(double time, int32_t id, int32_t point, double strength) {
  korvane::write_blank();
  const std::string lines[3] = {" Spot weld failure at time " + korvane::fmt_es(time, 15, 7) + "\n",
                                "    ID:    " + std::to_string(id) + " point " + std::to_string(point) + "\n",
                                "    force: " + korvane::fmt_es(strength, 15, 7) + "\n"};
  for (const std::string& l : lines) korvane::write_rawinfo(l, static_cast<int32_t>(l.size()));
  korvane::flush_run_report();
}

void write_weld_echo(const std::string& label, double v) { korvane::write_rinfo(korvane::report_label(label), v, 30); }

}  // namespace

// Returns the number of welds and leaves the number of points in the global count. Pass 1 must
// come first, and the weld and point records must be sized from its results before pass 2 writes
// to them. Table welds are numbered ahead of node welds in both passes.
int32_t init_spot_weld(int32_t pass) {
  const init_mesh::Records lists(kwList), props(kwProp), node_welds(kwNode);
  const int64_t nn = iglobal(w::node_count), nf = iglobal(w::face_count);
  const bool log = iglobal(w::run_report) == 1;
  iglobal(w::spot_weld_count) = 0;
  int32_t welds = 0;
  // Node weld table: property, sheets, entity type, entity id, weld id.
  std::vector<int32_t> table(static_cast<size_t>(5 * std::max<int64_t>(nn, 1)), 0);
  int32_t largest_id = 1;
  for (int32_t c = 1; c <= node_welds.count; ++c) {
    const int32_t id = node_welds.i(c, 1), node_id = node_welds.i(c, 2);
    if (id < 1) korvane::error1(kwNode, c, 1, 1, 855, 1, id, 0, 0);
    const int32_t node = node_u2i(node_id, 0);
    if (node < 1) korvane::error1(kwNode, c, 1, 2, 16, 1, node_id, 1, 1);
    int32_t type = node_welds.i(c, 5), entity = node_welds.i(c, 6);
    // An entity type of 0 or 100 is turned into type 7 with entity -100, so node welds given
    // either way fall into the same group below.
    if (type == 0 || type == 100) type = 7, entity = -100;
    int32_t* e = &table[static_cast<size_t>(5 * (node - 1))];
    // Fewer than two sheets can't be joined, so the count is raised to 2. The table is indexed by
    // node and holds one entry for each.
    e[0] = node_welds.i(c, 3), e[1] = std::max(node_welds.i(c, 4), 2), e[2] = type, e[3] = entity, e[4] = id;
    largest_id = std::max(largest_id, id);
  }
  std::vector<int32_t> connection(static_cast<size_t>(largest_id) + 1, 0);
  std::vector<int32_t> face_marks(static_cast<size_t>(std::max<int64_t>(nf, 1)), 0);
  auto idata = db_segment(ip_sw_idata);
  auto rdata = db_segment(ip_sw_rdata);
  const auto x = db_segment(ip_node_coord);
  bool text = false;
  const int32_t records = lists.count + node_welds.count;
  for (int32_t rec = 1; rec <= records; ++rec) {
    const bool list = rec <= lists.count;
    const int32_t c = list ? rec : rec - lists.count;
    if (pass == 2 && list && c == 1) {
      korvane::write_iinfo("[ SPOT WELD (TABLE) ]", 0, 21, 0);
      korvane::write_blank();
    }
    if (pass == 2 && !list && c == 1) {
      korvane::write_iinfo("[ SPOT WELD (NODE) ]", 0, 20, 0);
      korvane::write_blank();
    }
    Weld w;
    std::string title;
    int32_t titled = 0, weld_id = 0, shown_id = 0, type = 0, entity = 0, table_id = 0, own_node = 0;
    int32_t l0 = 0, kw = kwList, ctx = c;
    if (list) {
      korvane::set_title(lists.text(c, 160), title, titled, 160);
      l0 = titled != 0 ? 1 : 0;
      weld_id = shown_id = lists.i(c, 1);
      w.sheets = std::max(lists.i(c, 2), 2);
      type = lists.i(c, 3), entity = lists.i(c, 4), table_id = lists.i(c, 5);
      w.tol = lists.r(c, 1), w.F0 = lists.r(c, 2), w.t0 = lists.r(c, 3), w.gap_min = lists.r(c, 4), w.gap_max = lists.r(c, 5);
      w.R = lists.r(c, 6), w.h = lists.r(c, 7), w.m = lists.r(c, 8), w.k = lists.r(c, 9);
      w.Fn = lists.r(c, 10), w.Ft = lists.r(c, 11), w.Wn = lists.r(c, 12), w.Wt = lists.r(c, 13);
      if (w.m == 0.0) korvane::error0(kwList, c, 3 + l0, 3, 281, 1);
      if (w.k == 0.0) korvane::error0(kwList, c, 3 + l0, 4, 282, 1);
    } else {
      const int32_t node = node_u2i(node_welds.i(c, 2), 0);
      const int32_t* e = &table[static_cast<size_t>(5 * (node - 1))];
      // The entry was cleared when an earlier record of the same group took this node along. If
      // nodes 10, 20 and 30 share property and entity, the first record makes one weld with all
      // three positions and the other two are skipped here.
      if (e[0] == 0) continue;
      own_node = node;
      const int32_t prop_id = e[0];
      int32_t prop = 0;
      for (int32_t p = 1; p <= props.count && prop == 0; ++p)
        if (props.i(p, 1) == prop_id) prop = p;
      if (prop == 0) korvane::error1(kwNode, c, 1, 3, 854, 1, prop_id, 0, 0);
      korvane::set_title(props.text(prop, 160), title, titled, 160);
      weld_id = node_welds.i(c, 1);
      shown_id = prop_id;
      type = e[2], entity = e[3];
      w.R = props.r(prop, 1), w.h = props.r(prop, 2), w.m = props.r(prop, 3), w.k = props.r(prop, 4);
      w.Fn = props.r(prop, 5), w.Ft = props.r(prop, 6), w.Wn = props.r(prop, 7), w.Wt = props.r(prop, 8);
      // Node welds search with their property's tolerance.
      w.tol = props.r(prop, 9);
      kw = kwProp, ctx = prop, l0 = titled != 0 ? 1 : 0;
      if (w.m == 0.0) korvane::error0(kwProp, prop, 2 + l0, 3, 281, 1);
      if (w.k == 0.0) korvane::error0(kwProp, prop, 2 + l0, 4, 282, 1);
    }
    // A negative mass or stiffness has no stable step.
    if (w.m < 0.0 || w.k < 0.0) korvane::error0(kw, ctx, (list ? 3 : 2) + l0, w.m < 0.0 ? 3 : 4, 856, 1);
    // Zero or less means that no limit has been set yet; it has to be made large before the
    // minimum is taken.
    if (rglobal(w::dt_springs) <= 0.0) rglobal(w::dt_springs) = kNoStrength;
    // Two masses m/2 joined by a spring k have a critical central-difference step of sqrt(m/k);
    // half of it is used. With m = 0.01 and k = 1e8 the limit is 5e-6.
    rglobal(w::dt_springs) = std::min(rglobal(w::dt_springs), 0.5 * std::sqrt(w.m / w.k));
    if (w.tol == 0.0) w.tol = 0.2 * w.h;
    ++welds;
    const int32_t first_point = iglobal(w::spot_weld_count) + 1;
    int32_t* iw = pass == 2 ? &idata(kWords * (welds - 1) + 1) : nullptr;
    double* rw = pass == 2 ? &rdata(kWords * (welds - 1) + 1) : nullptr;
    if (pass == 2) {
      iw[0] = weld_id, iw[1] = first_point;
      // The order is the one the step routine reads back. The ninth word accumulates dissipated
      // energy from zero. The eleventh is the preload shift, which starts at F0/k and so already
      // holds the full preload when t0 is zero.
      const double r[12] = {w.Fn, w.Ft, w.Wn, w.Wt, w.k, w.m, w.R, w.h, 0.0, w.F0, w.F0 / w.k, w.t0};
      std::copy(r, r + 12, rw);
    }
    const std::string display = title_adjust(title, shown_id, 100);
    // Table of positions.
    int32_t t_index = 0;
    if (list) {
      t_index = table_u2i(table_id);
      if (t_index < 1) korvane::error1(kwList, c, 2 + l0, 3, 216, 1, table_id, 0, 0);
    }
    // Ductility: the failure elongation must lie beyond the elastic limit.
    const int32_t dline = (list ? 3 : 2) + l0;
    // For positive strengths, passing in both pure modes covers every mix, because the mode
    // weights c² and s² sum to one. With Fn = 1000 and k = 1e6 the elastic limit is 0.001, so Wn
    // must exceed 0.5. Otherwise the damage formula would divide by zero or a negative length.
    if (w.Fn != 0.0 && !(2.0 * w.Wn / w.Fn > w.Fn / w.k)) korvane::error0(kw, ctx, dline, 7, 217, 1);
    if (w.Ft != 0.0 && !(2.0 * w.Wt / w.Ft > w.Ft / w.k)) korvane::error0(kw, ctx, dline, 8, 217, 1);
    std::fill(face_marks.begin(), face_marks.end(), 0);
    int32_t marked = entity;
    // An unknown part is turned into -1 here, so it skips the marking and ends in the same error
    // as an entity that the marking itself rejects.
    if (type == 6 && part_u2i(entity, 0) < 1) marked = -1;
    if (marked != -1) mark_faces_in_entity(face_marks.data(), type, marked, 0);
    if (marked == -1) korvane::error1(list ? kwList : kwNode, c, list ? 2 + l0 : 1, list ? 2 : 6, 141, 1, entity, 0, 0);
    int32_t valid = 0, unconnected = 0;
    auto unconnected_note = [&](int32_t position_id, const double* P) {
      if (!log) return;
      ++unconnected;
      m_attention::attention_create_log(25);
      m_attention::attention_add_string("note", "Unconnected spot weld");
      m_attention::attention_add_int("command_id", shown_id);
      m_attention::attention_add_int("spot_weld_id", position_id);
      m_attention::attention_add_doubles("coordinate", P, 3);
      m_attention::attention_push_log();
    };
    if (list) {
      const auto tr = db_segment(ip_table_idata);
      const auto tv = db_segment(ip_table_val);
      const int32_t* t = &tr(100 * int64_t{t_index - 1} + 1);
      const int32_t columns = t[1], rows = t[2], first = t[3], transform = t[4];
      for (int32_t row = 0; row < rows; ++row) {
        // Rows are stored one after another, with the position id in the first column and
        // coordinates in the next three. With first = 101 and 4 columns the second row starts at
        // 105. Absent columns count as zero.
        const int64_t at = first + int64_t{row} * columns;
        double P[3] = {columns >= 2 ? tv(at + 1) : 0.0, columns >= 3 ? tv(at + 2) : 0.0, columns >= 4 ? tv(at + 3) : 0.0};
        if (transform != 0) keyword::include_transform_coordinate(P, transform);
        const int32_t found = search_position(P, face_marks, w, pass, first_point);
        valid += found;
        if (pass == 2 && found == 0) unconnected_note(static_cast<int32_t>(std::lround(tv(at))), P);
      }
    } else {
      // Copied before the loop, because the loop clears the table entry of this very node.
      const int32_t prop_id = table[static_cast<size_t>(5 * (own_node - 1))];
      for (int64_t node = 1; node <= nn; ++node) {
        int32_t* e = &table[static_cast<size_t>(5 * (node - 1))];
        if (e[0] == 0 || e[0] != prop_id || e[2] != type || e[3] != entity) continue;
        // Clearing the entry marks the node as handled, so each node is searched once per pass.
        // The table is local and is rebuilt for the next pass.
        e[0] = 0;
        Weld wn = w;
        // Nodes of one group share all properties except the number of sheets, which is set for
        // each node.
        wn.sheets = e[1];
        const double* P = &x(3 * node - 2);
        const int32_t found = search_position(P, face_marks, wn, pass, first_point);
        valid += found;
        if (pass != 2) continue;
        // The sign records the outcome: a positive node number means connected, a negative one not
        // connected. The echo at the end tests for a positive value.
        if (found > 0) connection[static_cast<size_t>(e[4])] = static_cast<int32_t>(node);
        else {
          connection[static_cast<size_t>(e[4])] = -static_cast<int32_t>(node);
          unconnected_note(e[4], P);
        }
      }
    }
    if (pass == 2) {
      // First and last point delimit the weld's range. A weld without points gets last = first -
      // 1, and the step loop over it does not run.
      iw[2] = iglobal(w::spot_weld_count);
      if (list) {
        char name[21] = {};
        get_entity_type(type, name);
        korvane::write_iinfo(korvane::report_label("SPOT WELD LIST ID"), weld_id, 30, 1);
        korvane::write_cinfo(korvane::report_label("TITLE"), title, 30, 160);
        korvane::write_cinfo(korvane::report_label("Entity type"), std::string(name, 20), 30, 20);
        korvane::write_iinfo(korvane::report_label("Entity ID"), entity == -100 ? 0 : entity, 30, 1);
        korvane::write_iinfo(korvane::report_label("Table ID"), table_id, 30, 1);
        write_weld_echo("tol", w.tol);
        write_weld_echo("R", w.R);
        write_weld_echo("h", w.h);
        write_weld_echo("m", w.m);
        write_weld_echo("k", w.k);
        write_weld_echo("Fn", w.Fn == 0.0 ? kNoStrength : w.Fn);
        write_weld_echo("Ft", w.Ft == 0.0 ? kNoStrength : w.Ft);
        write_weld_echo("Wn", w.Wn);
        write_weld_echo("Wt", w.Wt);
        write_weld_echo("F0", w.F0);
        write_weld_echo("t0", w.t0);
        korvane::write_iinfo(korvane::report_label("Valid spot welds"), valid, 30, 1);
        korvane::write_iinfo(korvane::report_label("Unconnected spot welds"), unconnected, 30, 1);
        korvane::write_blank();
      }
    }
    if (pass == 1 && log) {
      // The file is opened and its header written at the first weld, so a model without welds
      // creates no file. The flag also guards the rows and the closing line.
      if (!text) {
        text = korvane::ascii_open(kWeldUnit, korvane::file_name_path(kWeldFile), korvane::AsciiStatus::unknown, true);
        if (text) {
          static const char* const rule =
              "#------------------------------------------------------------------------------------------------------|--------|";
          korvane::write_unit_system_out(kWeldUnit);
          korvane::ascii_write_line(kWeldUnit, rule);
          korvane::ascii_write_line(
              kWeldUnit,
              "#                                                title                                                 |   id   |");
          korvane::ascii_write_line(kWeldUnit, rule);
        }
      }
      if (text) korvane::write_entity_row(kWeldUnit, display, 100, shown_id);
    }
  }
  if (pass == 1 && text) korvane::ascii_write_line(kWeldUnit, "#");
  if (pass == 2) {
    for (int32_t c = 1; c <= node_welds.count; ++c) {
      const int32_t id = node_welds.i(c, 1);
      const int32_t node = node_u2i(node_welds.i(c, 2), 0);
      korvane::write_iinfo(korvane::report_label("SPOT WELD ID"), id, 30, 1);
      const double P[3] = {x(3 * int64_t{node} - 2), x(3 * int64_t{node} - 1), x(3 * int64_t{node})};
      korvane::write_rlist(korvane::report_label("Coordinate"), P, 30, 3);
      korvane::write_iinfo(korvane::report_label("Property ID"), node_welds.i(c, 3), 30, 1);
      korvane::write_iinfo(korvane::report_label("Number of sheets"), node_welds.i(c, 4), 30, 1);
      korvane::write_cinfo(korvane::report_label("Connected"),
                           id >= 1 && id < static_cast<int32_t>(connection.size()) && connection[static_cast<size_t>(id)] > 0 ? "yes" : "no",
                           30, 3);
      korvane::write_blank();
    }
    if (props.count > 0) {
      korvane::write_iinfo("[ SPOT WELD PROPERTIES ]", 0, 24, 0);
      korvane::write_blank();
      for (int32_t p = 1; p <= props.count; ++p) {
        std::string t;
        int32_t nb = 0;
        korvane::set_title(props.text(p, 160), t, nb, 160);
        korvane::write_iinfo(korvane::report_label("SPOT WELD PROPERTY ID"), props.i(p, 1), 30, 1);
        korvane::write_cinfo(korvane::report_label("TITLE"), t, 30, 160);
        static const char* const names[9] = {"tol", "R", "h", "m", "k", "Fn", "Ft", "Wn", "Wt"};
        static const int fields[9] = {9, 1, 2, 3, 4, 5, 6, 7, 8};
        for (int q = 0; q < 9; ++q) write_weld_echo(names[q], props.r(p, fields[q]));
        korvane::write_blank();
      }
    }
    iglobal(w::spot_weld_entities) = welds;
  }
  return welds;
}

// Adds to the node forces, so it must run after they are reset and before the accelerations are
// formed, with coordinates and face normals current. Damage, preload shift and dissipated energy
// persist in the records from step to step, so it may run only once per step.
void spot_weld_forces() {
  // Word 1098 counts the spot welds, word 1099 their weld points.
  const int32_t n = iglobal(w::spot_weld_entities);
  // Cleared before the early return, so a model without welds still reports zero energies.
  rglobal(w::weld_elastic_energy) = 0.0;
  rglobal(w::weld_dissipated_energy) = 0.0;
  if (n < 1) return;
  const int64_t nodes = iglobal(w::node_count), faces = iglobal(w::face_count);
  const int32_t points = iglobal(w::spot_weld_count);
  const int32_t* idata = seg::need(ip_sw_idata, kWords * n);
  double* rdata = seg::need(ip_sw_rdata, kWords * n);
  const int32_t* pidata = points > 0 ? seg::need(ip_sw_point_idata, kPointWords * points) : nullptr;
  double* prdata = points > 0 ? seg::need(ip_sw_point_rdata, kPointWords * points) : nullptr;
  const double* x = seg::need(ip_node_coord, 3 * nodes);
  const double* fn = seg::need(ip_face_norm, 3 * faces);
  double* force = seg::need(ip_node_force, 3 * nodes);
  const double time = rglobal(w::time);
  if (rglobal(w::dt_springs) <= 0.0) rglobal(w::dt_springs) = kNoStrength;
  const bool rows = iglobal(w::run_report) == 1 &&
                    (rglobal(w::since_series) >= rglobal(w::series_interval) || time >= rglobal(w::end_time));

  // Nodes and weights of one side of a weld point.
  struct Side {
    // Sized for the largest solid element as well as for faces, since one structure serves both
    // kinds of anchor.
    int32_t nodes[64];
    double w[64];
    int32_t count;
  };
  auto side_of = [&](const int32_t* iw, const double* rw, int s, Side& sd, double* p) {
    const int32_t face = iw[1 + s], element = iw[3 + s];
    p[0] = p[1] = p[2] = 0.0;
    // Both sides must have an element for the anchors to be used. If one is missing, both fall
    // back to the face locations, which keeps the two points consistent with the stored gap.
    if (iw[3] == 0 || iw[4] == 0) {
      const int32_t kind = face_kind(face);
      get_face_nodes(face, sd.nodes);
      const double xi[3] = {rw[2 + 2 * s], rw[3 + 2 * s], 1.0 - rw[2 + 2 * s] - rw[3 + 2 * s]};
      shapefun(xi, kind, sd.w);
      sd.count = face_node_count(kind);
    } else {
      const int32_t family = iw[5 + s];
      double xi[4];
      anchor_coordinates(family, rw + 6 + 3 * s, xi);
      iso_parametric_shapefun_solid(family, xi, sd.w);
      element_nodes(element, family, sd.nodes);
      sd.count = db_family_nodes[family];
    }
    // The same weights later distribute the force. Since they sum to one, the two sides receive
    // equal and opposite totals.
    for (int32_t k = 0; k < sd.count; ++k)
      for (int i = 0; i < 3; ++i) p[i] += sd.w[k] * x[3 * int64_t{sd.nodes[k] - 1} + i];
  };

  for (int32_t j = 1; j <= n; ++j) {
    const int32_t* iw = idata + kWords * (j - 1);
    double* rw = rdata + kWords * (j - 1);
    const double Fn = rw[0], Ft = rw[1], Wn = rw[2], Wt = rw[3], k = rw[4], m = rw[5], F0 = rw[9], t0 = rw[11];
    const double dtw = 0.5 * std::sqrt(m / k);
    rglobal(w::dt_springs) = std::min(rglobal(w::dt_springs), dtw);
    // The dissipated energy continues from the stored total, while the other quantities are
    // rebuilt each step.
    double Eel = 0.0, Fn_max = 0.0, Ft_max = 0.0, Dmax = 0.0, W = rw[8];
    int32_t nfail = 0;
    const bool law = Fn != 0.0 && Ft != 0.0;
    for (int32_t p = iw[1]; p <= iw[2]; ++p) {
      const int32_t* pi = pidata + kPointWords * (p - 1);
      double* pr = prdata + kPointWords * (p - 1);
      if (pi[1] == 0 || pi[2] == 0) continue;
      double D = pr[12];
      const double g0 = pr[19];
      // The exact comparison works because damage is capped with a minimum against 1.0, which
      // stores exactly that value at failure.
      if (D == 1.0) ++nfail, Dmax = 1.0;
      double nv[3] = {fn[3 * int64_t{pi[1] - 1}] - fn[3 * int64_t{pi[2] - 1}],
                      fn[3 * int64_t{pi[1] - 1} + 1] - fn[3 * int64_t{pi[2] - 1} + 1],
                      fn[3 * int64_t{pi[1] - 1} + 2] - fn[3 * int64_t{pi[2] - 1} + 2]};
      unit3(nv);
      Side s1, s2;
      double x1[3], x2[3];
      side_of(pi, pr, 0, s1, x1);
      side_of(pi, pr, 1, s2, x2);
      // A failed point carries no force for the rest of the run, but its position and normal are
      // still updated.
      if (D == 1.0) {
        for (int i = 0; i < 3; ++i) pr[13 + i] = x1[i], pr[16 + i] = nv[i];
        continue;
      }
      // d runs from side 2 to side 1, against nv when the sheets open. Tension therefore gives a
      // negative normal component, which explains the minus sign in Fn_max.
      double d[3] = {x1[0] - x2[0], x1[1] - x2[1], x1[2] - x2[2]};
      double len = norm3(d);
      double e[3] = {0, 0, 0};
      if (len > 0.0)
        for (int i = 0; i < 3; ++i) e[i] = d[i] / len;
      double delta = len - g0;
      double f[3] = {(1.0 - D) * k * delta * e[0], (1.0 - D) * k * delta * e[1], (1.0 - D) * k * delta * e[2]};
      if (F0 != 0.0) {
        // During the ramp the shift is chosen so that, without damage, the normal force after
        // subtraction is exactly -(time / t0) F0. With F0 = 1000 and time at half of t0, that is
        // 500 in tension. From t0 on the shift is frozen and the force follows the deformation.
        // The test also keeps t0 = 0 out of the division.
        if (time < t0) {
          rw[10] = ((time / t0) * F0 + dot3(f, nv)) / k;
        }
        const double s = rw[10];
        for (int i = 0; i < 3; ++i) f[i] -= (1.0 - D) * k * s * nv[i], d[i] -= s * nv[i];
        len = norm3(d);
        for (int i = 0; i < 3; ++i) e[i] = len > 0.0 ? d[i] / len : 0.0;
        delta = len - g0;
      }
      // c is the cosine between separation and normal, so its square weights the normal mode and
      // sn squared the shear mode. The lower bound of zero catches rounding that would put a
      // negative number under the root.
      const double c = dot3(e, nv), sn = std::sqrt(std::max(0.0, 1.0 - c * c));
      double F = norm3(f);
      // The direction is taken from f, not e, because f also carries the sign of compression. The
      // damage law below then changes only the magnitude.
      double u[3] = {0, 0, 0};
      if (F > 0.0)
        for (int i = 0; i < 3; ++i) u[i] = f[i] / F;
      if (law) {
        // A triangular law: the force rises with k to Fmax at de, then falls linearly to zero at
        // df. With Fmax = 1000, k = 1e6 and Wf = 5, de is 0.001 and df is 0.01.
        const double Fmax = Fn * c * c + Ft * sn * sn;
        const double de = (Fn / k) * c * c + (Ft / k) * sn * sn;
        const double Wf = Wn * c * c + Wt * sn * sn;
        const double df = 2.0 * Wf / Fmax;
        // Continuing that example, delta = 0.0055 gives 0.0045 / 0.009 = 0.5. Compression and
        // elastic stretch give zero or less, so they never raise the damage.
        const double Dt = std::min(1.0, (delta - de) / (df - de));
        if (Dt <= D) {
          // Unloading and reloading follow the straight line to the origin from the point where
          // damage last stopped. With D = 0.5 that point is at 0.0055 with force 500, so delta =
          // 0.002 gives about 182. For D = 0 the formula reduces to k times delta.
          F = Fmax * (1.0 - D) * std::fabs(delta) / ((1.0 - D) * de + D * df);
        } else {
          // Damage grows, so the force lies on the falling branch: 500 at Dt = 0.5. The energy
          // lost is proportional to the growth, here 5 * 0.5 = 2.5, and sums to Wf at failure if
          // the mode mix stays constant.
          F = Fmax * (1.0 - Dt);
          W += Wf * (Dt - D);
          if (Dt == 1.0) {
            // Reached once per point, since a failed point is skipped from the next step on; the
            // count at the top of the loop takes over then.
            ++nfail;
            if (iglobal(w::run_report) == 1) failure_note(time, iw[0], p, Fmax);
          }
          D = Dt;
        }
      }
      Ft_max = std::max(Ft_max, sn * F);
      Fn_max = std::max(Fn_max, -c * F);
      pr[12] = D;
      for (int i = 0; i < 3; ++i) pr[13 + i] = 0.5 * (x1[i] + x2[i]), pr[16 + i] = nv[i];
      const double Fv[3] = {F * u[0], F * u[1], F * u[2]};
      Eel += 0.5 * F * std::fabs(delta);
      Dmax = std::max(Dmax, D);
      // A stretched weld has Fv pointing from side 2 to side 1, so subtracting it on side 1 and
      // adding it on side 2 pulls the sheets together.
      for (int32_t q = 0; q < s1.count; ++q)
        for (int i = 0; i < 3; ++i) force[3 * int64_t{s1.nodes[q] - 1} + i] -= s1.w[q] * Fv[i];
      for (int32_t q = 0; q < s2.count; ++q)
        for (int i = 0; i < 3; ++i) force[3 * int64_t{s2.nodes[q] - 1} + i] += s2.w[q] * Fv[i];
    }
    rw[8] = W;
    rglobal(w::weld_elastic_energy) += Eel;
    // W is the weld's total since the start, so summing it anew each step gives the running total
    // for the model.
    rglobal(w::weld_dissipated_energy) += W;
    if (rows)
      korvane::ascii_write(kWeldUnit, "(e13.6,i10,5e13.5,i10,e13.6)", time, iw[0], Eel, W, Fn_max, Ft_max, Dmax, nfail,
                           dtw);
  }
}
