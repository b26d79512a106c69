// Pre-stressed bolts: bodies of a part grouped and located (centre, axis,
// length, symmetry copies), bolts paired with nuts or blind holes, and the
// bolt-end and thread faces appended to the face-load records.
#include <algorithm>
#include <cmath>
#include <string>
#include <string_view>
#include <vector>

#include "solver/geometry/set_definitions.h"
#include "solver/loads/loads.h"
#include "solver/loads/prestress.h"
#include "solver/report/error.h"
#include "solver/report/info.h"
#include "solver/step/compute.h"
#include "solver/store/database.h"
#include "solver/store/database_access.h"
#include "solver/store/database_functions.h"
#include "solver/store/globals.h"
#include "solver/topology/init_mesh_words.h"
#include "solver/util/curve.h"
#include "solver/util/math.h"

namespace {

// Both tables are indexed by element family 1 to 9, with entry 0 as filler. An element's node list
// holds its corners first, so a position q below kCorners is a corner and one from there up to
// kNodes is a higher-order node.
constexpr int kNodes[10] = {0, 4, 8, 10, 27, 20, 64, 6, 18, 40};
constexpr int kCorners[10] = {0, 4, 8, 4, 8, 4, 8, 6, 6, 6};
constexpr int32_t msg_no_axis = 454;

double dot3(const double* a, const double* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

}  // namespace

namespace loads {

// Splits the marked nodes into connected bodies by growing waves from the first node still
// unassigned. On entry mark holds 1 for a candidate node; on return it holds the node's position
// in the work list, or 0, so the caller has to refill it before using it again. The bodies are
// stored end to end: body g takes nodes starts[g-1] to starts[g]-1, counted from 1. With no
// candidates, starts stays {1} and there are no bodies.
void prestress_sort(std::vector<int32_t>& mark, BoltGroups& groups) {
  groups.nodes.clear();
  groups.starts.assign(1, 1);
  const int32_t n = iglobal(w::node_count);
  const auto type = db_segment(ip_node_type);
  // The sign of an entry is its state: positive is a node not reached yet, negative is one reached
  // in the current wave, and 0 is one already placed in a body or dropped.
  std::vector<int32_t> work;
  work.reserve(static_cast<size_t>(n));
  for (int32_t k = 1; k <= n; ++k) {
    // A node past the end of the type array passes as type 1.
    if (mark[static_cast<size_t>(k - 1)] == 1 && (k > type.count || type(k) == 1)) {
      work.push_back(k);
      mark[static_cast<size_t>(k - 1)] = static_cast<int32_t>(work.size());
    } else {
      mark[static_cast<size_t>(k - 1)] = 0;
    }
  }
  const auto ccon1 = db_segment(ip_node_ccon1);
  const auto ccon2 = db_segment(ip_node_ccon2);
  const bool split = iglobal(w::split_group_count) > 0;
  const auto n2g = db_segment(ip_split_n2g);
  const auto sptr = db_segment(ip_split_ptr);
  const auto slist = db_segment(ip_split_list);
  // Only a positive entry is turned negative, so a node met through several elements still joins
  // the next wave once, and a placed node cannot come back.
  auto reach = [&](int32_t node) {
    const int32_t m = node >= 1 && node <= n ? mark[static_cast<size_t>(node - 1)] : 0;
    if (m > 0 && work[static_cast<size_t>(m - 1)] > 0) work[static_cast<size_t>(m - 1)] = -work[static_cast<size_t>(m - 1)];
  };
  std::vector<int32_t> wave, next;
  int32_t en[64];
  for (size_t seed = 0; seed < work.size(); ++seed) {
    if (work[seed] == 0) continue;
    const int32_t s = std::abs(work[seed]);
    work[seed] = 0;
    groups.nodes.push_back(s);
    wave.assign(1, s);
    while (!wave.empty()) {
      for (int32_t node : wave) {
        // Nodes of one split group share no element, so the element search alone would break the
        // body apart here. The first word of each 12-word row in the list is a node of the group.
        if (split && 2 * int64_t{node} <= n2g.count) {
          const int32_t g = n2g(2 * int64_t{node});
          if (g > 0 && g + 1 <= sptr.count)
            for (int32_t r = sptr(g); r < sptr(g + 1); ++r)
              if (12 * int64_t{r} - 11 <= slist.count) reach(slist(12 * int64_t{r} - 11));
        }
        if (node + 1 > ccon1.count) continue;
        for (int32_t k = ccon1(node); k < ccon1(node + 1); ++k) {
          if (2 * int64_t{k} > ccon2.count) break;
          const int32_t e = ccon2(2 * int64_t{k} - 1), f = ccon2(2 * int64_t{k});
          if (f < 1 || f > 9) continue;
          element_nodes(e, f, en);
          for (int q = 0; q < kNodes[f]; ++q) {
            const int32_t nd = en[q];
            if (nd < 1 || nd > n) continue;
            if (q < kCorners[f]) {
              reach(nd);
            } else {
              // A higher-order node is dropped instead of reached. It carries no wave of its own,
              // and without this it would be left over and later seed a separate body of one node.
              const int32_t m = mark[static_cast<size_t>(nd - 1)];
              if (m > 0) work[static_cast<size_t>(m - 1)] = 0;
            }
          }
        }
      }
      next.clear();
      // The negative entries become the next wave and are zeroed as they are taken. The whole work
      // list is scanned once per wave, so a wave's nodes enter the body in ascending order.
      for (int32_t& v : work)
        if (v < 0) {
          next.push_back(-v);
          groups.nodes.push_back(-v);
          v = 0;
        }
      wave.swap(next);
    }
    // Closes the body with the start of the following one, so bodies of 5 and 3 nodes give starts
    // 1, 6, 9.
    groups.starts.push_back(static_cast<int32_t>(groups.nodes.size()) + 1);
  }
}

// Finds each body's centre and axis from the mass moments of its nodes, completed by mirror images
// where the model is cut by symmetry planes. The length is then measured along the axis and the
// axis is turned towards the longer side. Needs the groups from prestress_sort; factor becomes the
// number of copies that make up the full body.
void prestress_location(int32_t keyword, int32_t instance, BoltGroups& g) {
  const int32_t count = g.count();
  g.axis.assign(3 * static_cast<size_t>(std::max(count, 0)), 0.0);
  g.centre.assign(3 * static_cast<size_t>(std::max(count, 0)), 0.0);
  g.length.assign(static_cast<size_t>(std::max(count, 0)), 0.0);
  g.factor.assign(static_cast<size_t>(std::max(count, 0)), 1.0);
  const auto mass = db_segment(ip_node_mass);
  const auto x = db_segment(ip_node_coord);
  const auto code = db_segment(ip_symm_plane_node);
  const auto merge = db_segment(ip_node_merge);
  const auto pc = db_segment(ip_symm_plane_coord);
  const auto pd = db_segment(ip_symm_plane_dir);
  const bool planes = iglobal(w::symmetry_plane_x) == 1 || iglobal(w::symmetry_plane_y) == 1 ||
                      iglobal(w::symmetry_plane_z) == 1;
  std::vector<double> copies;
  for (int32_t grp = 1; grp <= count; ++grp) {
    const int32_t first = g.starts[static_cast<size_t>(grp - 1)], last = g.starts[static_cast<size_t>(grp)] - 1;
    int flag[3] = {0, 0, 0};
    // A plane counts for the body as soon as one of its nodes lies on it.
    if (planes)
      for (int32_t p = first; p <= last; ++p) {
        const int32_t nd = g.nodes[static_cast<size_t>(p - 1)];
        const int32_t c = nd <= code.count ? code(nd) : 0;
        if (c == 7) korvane::error0(keyword, instance, 0, 0, 82, 1);
        if (c >= 1 && c <= 7)
          for (int d = 0; d < 3; ++d) flag[d] |= active_symm_plane[c][d];
      }
    double* axis = &g.axis[3 * static_cast<size_t>(grp - 1)];
    double* cen = &g.centre[3 * static_cast<size_t>(grp - 1)];
    // A first guess may mirror the body in a plane that crosses its axis, so the moments are
    // repeated after such a plane is dropped. Every repeat clears at least one of three flags,
    // which bounds the loop at four rounds.
    for (;;) {
      // Copies of every node mirrored in the flagged planes, with their weights.
      double M = 0.0, S[3] = {}, I[6] = {};
      int factor = 1;
      for (int32_t p = first; p <= last; ++p) {
        const int32_t nd = g.nodes[static_cast<size_t>(p - 1)];
        // A node with a positive merge entry counts with twice its mass.
        const double wgt = mass(nd) * (nd <= merge.count && merge(nd) > 0 ? 2.0 : 1.0);
        copies.assign({x(3 * int64_t{nd} - 2), x(3 * int64_t{nd} - 1), x(3 * int64_t{nd})});
        for (int pl = 0; pl < 3; ++pl) {
          if (!flag[pl] || 3 * (pl + 1) > pc.count || 3 * (pl + 1) > pd.count) continue;
          const double* C = &pc(3 * pl + 1);
          const double* nrm = &pd(3 * pl + 1);
          // The count is taken before new copies are added, so each plane mirrors what the earlier
          // planes produced but not its own images. Two planes turn one node into 2 and then 4
          // copies.
          const size_t have = copies.size();
          for (size_t c = 0; c < have; c += 3) {
            // The point is copied out because push_back may move the vector's storage while its
            // images are being added.
            const double P[3] = {copies[c], copies[c + 1], copies[c + 2]};
            const double s = (P[0] - C[0]) * nrm[0] + (P[1] - C[1]) * nrm[1] + (P[2] - C[2]) * nrm[2];
            for (int d = 0; d < 3; ++d) copies.push_back(P[d] - 2.0 * s * nrm[d]);
          }
        }
        factor = static_cast<int>(copies.size() / 3);
        for (size_t c = 0; c < copies.size(); c += 3) {
          const double cx = copies[c], cy = copies[c + 1], cz = copies[c + 2];
          M += wgt;
          S[0] += wgt * cx;
          S[1] += wgt * cy;
          S[2] += wgt * cz;
          // The moments are summed about the origin in the order xx, yy, zz, xy, yz, zx, with the
          // products carrying their minus sign as in an inertia tensor.
          I[0] += wgt * (cy * cy + cz * cz);
          I[1] += wgt * (cx * cx + cz * cz);
          I[2] += wgt * (cx * cx + cy * cy);
          I[3] -= wgt * cx * cy;
          I[4] -= wgt * cy * cz;
          I[5] -= wgt * cz * cx;
        }
      }
      g.factor[static_cast<size_t>(grp - 1)] = factor;
      if (!(M > 0.0)) korvane::error0(keyword, instance, 0, 0, msg_no_axis, 1);
      for (int d = 0; d < 3; ++d) cen[d] = S[d] / M;
      // Parallel-axis shift from the origin to the centre of mass. It needs the final M and
      // centre, so it can only follow the node loop.
      I[0] -= M * (cen[1] * cen[1] + cen[2] * cen[2]);
      I[1] -= M * (cen[0] * cen[0] + cen[2] * cen[2]);
      I[2] -= M * (cen[0] * cen[0] + cen[1] * cen[1]);
      I[3] += M * cen[0] * cen[1];
      I[4] += M * cen[1] * cen[2];
      I[5] += M * cen[2] * cen[0];
      double ev[3];
      eigval_3x3_symm(I, ev);
      const double prod = ev[0] * ev[1] * ev[2];
      // A body on one line (or one node) has no axis of revolution.
      if (!(prod > 0.0) || !std::isfinite(prod)) korvane::error0(keyword, instance, 0, 0, msg_no_axis, 1);
      // Dividing by the geometric mean of the eigenvalues brings the tensor near unit size for the
      // eigenvector solver, whatever the units of mass and length. The directions do not change.
      const double q = std::cbrt(prod);
      double Is[6], es[3], vec[9];
      for (int k = 0; k < 6; ++k) Is[k] = I[k] / q;
      for (int k = 0; k < 3; ++k) es[k] = ev[k] / q;
      eigvec_3x3_symm(Is, es, vec);
      double d[3];
      // d is the gap from each eigenvalue to its nearest neighbour. A body of revolution has two
      // nearly equal moments across its axis, so the isolated one belongs to the axis: moments 2,
      // 9 and 9.1 give gaps 7, 0.1 and 0.1, and the first is picked. On a tie the last one wins.
      for (int i = 0; i < 3; ++i)
        d[i] = std::min(std::fabs(ev[i] - ev[(i + 1) % 3]), std::fabs(ev[i] - ev[(i + 2) % 3]));
      const double dmax = std::max({d[0], d[1], d[2]});
      int pick = 0;
      for (int i = 0; i < 3; ++i)
        if (d[i] == dmax) pick = i;
      for (int k = 0; k < 3; ++k) axis[k] = vec[3 * pick + k];
      bool cleared = false;
      // A plane that contains the axis has a normal at right angles to it. A larger component
      // along the axis means the plane cuts across the body, and mirroring there would lengthen it
      // instead of completing its section.
      for (int pl = 0; pl < 3; ++pl)
        if (flag[pl] && 3 * (pl + 1) <= pd.count && std::fabs(dot3(&pd(3 * pl + 1), axis)) > 0.1) {
          flag[pl] = 0;
          cleared = true;
        }
      if (!cleared) break;
    }
    // The extremes start at 0, the centre's own position, and are taken over the real nodes only,
    // without the mirror images.
    double hi = 0.0, lo = 0.0, hi1 = 0.0, lo1 = 0.0;
    for (int32_t p = first; p <= last; ++p) {
      const int32_t nd = g.nodes[static_cast<size_t>(p - 1)];
      const double r[3] = {x(3 * int64_t{nd} - 2) - cen[0], x(3 * int64_t{nd} - 1) - cen[1], x(3 * int64_t{nd}) - cen[2]};
      const double dd = dot3(r, axis);
      hi = std::max(hi, dd);
      lo = std::min(lo, dd);
      // Nodes with a merge entry reach 10 percent further in the direction test only, not in the
      // length. With ends at +50 and -50 and merged nodes at the lower one, lo1 is -55 and the
      // axis is turned towards them.
      const double d1 = (nd <= merge.count && merge(nd) != 0) ? 1.1 * dd : dd;
      hi1 = std::max(hi1, d1);
      lo1 = std::min(lo1, d1);
    }
    g.length[static_cast<size_t>(grp - 1)] = std::fabs(hi - lo);
    // bolt_faces looks for end faces on the positive side only, so the sign chosen here decides
    // which end of the bolt is loaded.
    if (std::fabs(lo1) > hi1)
      for (int k = 0; k < 3; ++k) axis[k] = -axis[k];
  }
}

}  // namespace loads

namespace {

using init_mesh::Records;

// Faces picked on one body. The area is that of the modelled faces until the caller multiplies it
// by the symmetry factor.
struct Selection {
  std::vector<int32_t> faces;
  double area = 0.0;
  // The bolt and nut searches set this before their direction and distance tests, so it can name
  // the body in an error even when no face is selected. The hole search sets it only for a
  // selected face.
  int32_t last_node = 0;  // first node of the last face that lies on the body
  // Selected bolt face farthest along the axis, or 0 if there is none; the nut and hole searches
  // leave it at 0.
  int32_t reference = 0;
  double centre[3] = {};  // area-weighted centre of the selected faces
};

// A zero fourth node means a triangle. Only corners are tested, which suits groups from which
// higher-order nodes were dropped.
bool face_on_marked(const int32_t* c, const std::vector<int32_t>& mark) {
  const int corners = c[3] == 0 ? 3 : 4;
  for (int q = 0; q < corners; ++q)
    if (c[q] < 1 || mark[static_cast<size_t>(c[q] - 1)] == 0) return false;
  return true;
}

// Clears the whole array first, so one mark array can serve body after body.
void mark_group(const loads::BoltGroups& g, int32_t grp, std::vector<int32_t>& mark) {
  std::fill(mark.begin(), mark.end(), 0);
  for (int32_t p = g.starts[static_cast<size_t>(grp - 1)]; p < g.starts[static_cast<size_t>(grp)]; ++p)
    mark[static_cast<size_t>(g.nodes[static_cast<size_t>(p - 1)] - 1)] = 1;
}

// Far-end faces of a bolt: facing along the axis, beyond half its length.
Selection bolt_faces(const std::vector<int32_t>& mark, const double* axis, const double* c, double length) {
  Selection s;
  const int32_t nf = iglobal(w::face_count);
  const auto ext = db_segment(ip_face_ext);
  const auto nrm = db_segment(ip_face_norm);
  const auto cen = db_segment(ip_face_center);
  double best = -1e300;
  for (int32_t f = 1; f <= nf; ++f) {
    if (ext(f) == 0) continue;
    const int32_t* fc = db_span(ip_face_1, 6 * (int64_t{f} - 1) + 1, 6);
    if (!face_on_marked(fc, mark)) continue;
    s.last_node = fc[0];
    const double* n = &nrm(3 * int64_t{f} - 2);
    const double r[3] = {cen(3 * int64_t{f} - 2) - c[0], cen(3 * int64_t{f} - 1) - c[1], cen(3 * int64_t{f}) - c[2]};
    const double along = dot3(r, axis);
    // The normal must lie within about 18 degrees of the axis and the face centre more than half a
    // length from the centre of mass. For a bolt of length 100 whose head pulls the centre to 40
    // from that end, the tip lies at 60 and passes the limit of 50.
    if (dot3(n, axis) <= 0.95 || along <= 0.5 * length) continue;
    double a = 0.0;
    get_face_area(f, a);
    s.area += a;
    s.faces.push_back(f);
    if (along > best) {
      best = along;
      s.reference = f;
    }
  }
  return s;
}

// Distance of a point from the axis line: the part of r along the axis is removed and the rest
// measured. This holds only for an axis of unit length.
double axis_distance(const double* x, const double* c, const double* axis) {
  const double r[3] = {x[0] - c[0], x[1] - c[1], x[2] - c[2]};
  const double t = dot3(r, axis);
  const double p[3] = {r[0] - t * axis[0], r[1] - t * axis[1], r[2] - t * axis[2]};
  return std::sqrt(dot3(p, p));
}

// Thread faces of a nut: along the axis, every corner on the bolt's radius.
Selection nut_faces(const std::vector<int32_t>& mark, const double* axis, const double* c, double R) {
  Selection s;
  const int32_t nf = iglobal(w::face_count);
  const auto ext = db_segment(ip_face_ext);
  const auto nrm = db_segment(ip_face_norm);
  const auto x = db_segment(ip_node_coord);
  for (int32_t f = 1; f <= nf; ++f) {
    if (ext(f) == 0) continue;
    const int32_t* fc = db_span(ip_face_1, 6 * (int64_t{f} - 1) + 1, 6);
    if (!face_on_marked(fc, mark)) continue;
    s.last_node = fc[0];
    if (std::fabs(dot3(&nrm(3 * int64_t{f} - 2), axis)) >= 0.05) continue;
    // A zero radius, which results when no bolt end face was found, selects nothing and keeps the
    // division below from running. For R = 5 each corner must lie between 4.25 and 5.75 from the
    // bolt's axis.
    bool on = R > 0.0;
    const int corners = fc[3] == 0 ? 3 : 4;
    for (int q = 0; q < corners && on; ++q)
      on = std::fabs(axis_distance(&x(3 * int64_t{fc[q]} - 2), c, axis) - R) / R < 0.15;
    if (!on) continue;
    double a = 0.0;
    get_face_area(f, a);
    s.area += a;
    s.faces.push_back(f);
  }
  return s;
}

// Wall faces of a blind hole around a bolt.
Selection hole_faces(const std::vector<int32_t>& mark, const double* axis, const double* c, double length, double R) {
  Selection s;
  const int32_t nf = iglobal(w::face_count);
  const auto ext = db_segment(ip_face_ext);
  const auto nrm = db_segment(ip_face_norm);
  const auto cen = db_segment(ip_face_center);
  for (int32_t f = 1; f <= nf; ++f) {
    if (ext(f) == 0) continue;
    const int32_t* fc = db_span(ip_face_1, 6 * (int64_t{f} - 1) + 1, 6);
    if (!face_on_marked(fc, mark)) continue;
    const bool tri = fc[4] % 2 == 1;
    // Faces with an odd fifth word may tilt about 11 degrees from the axis direction, the others
    // less than a tenth of a degree.
    if (std::fabs(dot3(&nrm(3 * int64_t{f} - 2), axis)) > (tri ? 0.2 : 0.001)) continue;
    const double* p = &cen(3 * int64_t{f} - 2);
    const double r[3] = {p[0] - c[0], p[1] - c[1], p[2] - c[2]};
    // The limit is the full bolt length on either side of the bolt's centre, so walls somewhat
    // beyond the bolt's ends still count.
    if (std::fabs(dot3(r, axis)) > length) continue;
    // Here the face centre is tested, not the corners, with a wider band of 30 percent: 3.5 to 6.5
    // for R = 5.
    if (!(R > 0.0) || std::fabs(axis_distance(p, c, axis) / R - 1.0) > 0.3) continue;
    double a = 0.0;
    get_face_area(f, a);
    s.area += a;
    s.faces.push_back(f);
    s.last_node = fc[0];
    // Summed as area times position and divided by the total area after the loop, which is skipped
    // when nothing was selected.
    for (int d = 0; d < 3; ++d) s.centre[d] += a * p[d];
  }
  if (s.area > 0.0)
    for (double& v : s.centre) v /= s.area;
  return s;
}

// Pads to the 30 columns that the report calls are given; a longer name is kept whole.
std::string label(std::string_view name) {
  std::string s = "  ";
  s += name;
  if (s.size() < 30) s.resize(30, ' ');
  return s;
}

void echo_faces(const Selection& s) {
  for (int32_t f : s.faces) {
    const int32_t* fc = db_span(ip_face_1, 6 * (int64_t{f} - 1) + 1, 6);
    const int32_t corners = fc[3] == 0 ? 3 : 4;
    korvane::write_ilist(std::span<const int32_t>(fc, static_cast<size_t>(corners)), 1, corners, 1);
  }
}

// Adds one face-load record. Any pass other than 2 only counts, so both passes must make the same
// calls for the count to match what is written. Rows follow the records already present: with 200
// of them, the first entry has k = 200 and begins at word 2001.
void put_entry(int32_t& entries, int32_t pass, int32_t face, int32_t curve, int32_t reference, double value,
               double start, double end) {
  ++entries;
  if (pass != 2) return;
  const int64_t k = int64_t{iglobal(w::face_load_records)} + entries - 1;
  int32_t* iw = db_span(ip_load_iface, 10 * k + 1, 10);
  double* rw = db_span(ip_load_rface, 10 * k + 1, 10);
  std::fill(iw, iw + 10, 0);
  std::fill(rw, rw + 10, 0.0);
  iw[0] = face;
  iw[1] = curve;
  iw[2] = reference;
  rw[0] = value;
  rw[1] = start;
  rw[2] = end;
}

// The global counter rises in every pass and pass 2 takes its row from the new value, so pass 2
// has to start with the counter at the number of records already stored.
void put_bolt_record(int32_t pass, const int32_t words[5]) {
  ++iglobal(w::bolt_records);
  if (pass != 2) return;
  int32_t* b = db_span(ip_bolt_idata, 10 * (int64_t{iglobal(w::bolt_records)} - 1) + 1, 10);
  std::fill(b, b + 10, 0);
  std::copy(words, words + 5, b);
}

// The bolt's nodes must not share elements with another part.
void merged_node_check(int32_t kw, int32_t k, const loads::BoltGroups& g, int32_t grp, int32_t part) {
  const auto ccon1 = db_segment(ip_node_ccon1);
  const auto ccon2 = db_segment(ip_node_ccon2);
  for (int32_t p = g.starts[static_cast<size_t>(grp - 1)]; p < g.starts[static_cast<size_t>(grp)]; ++p) {
    const int32_t nd = g.nodes[static_cast<size_t>(p - 1)];
    if (nd + 1 > ccon1.count) continue;
    // Walks the elements around the node; one element whose part differs from the bolt's is enough
    // to raise the error.
    for (int32_t j = ccon1(nd); j < ccon1(nd + 1); ++j)
      if (2 * int64_t{j} <= ccon2.count && element_pid(ccon2(2 * int64_t{j} - 1), ccon2(2 * int64_t{j})) != part)
        korvane::error1(kw, k, 1, 1, 226, 1, node_i2u(nd), 0, 0);
  }
}

// One bolt command as read. The _user fields hold ids as the user gave them, and bolt, other and
// curve hold the internal numbers, where 0 means not found. A nonzero missing lets a through bolt
// without nut faces be skipped quietly.
struct BoltCommand {
  int32_t id = 0, bolt_user = 0, other_user = 0, curve_user = 0, missing = 0;
  int32_t bolt = 0, other = 0, curve = 0;
  double scale = 1.0, start = 0.0, end = 1e20;
};

BoltCommand read_bolt(int32_t kw, const Records& rec, int32_t k) {
  BoltCommand c;
  c.id = rec.i(k, 1);
  c.bolt_user = rec.i(k, 2);
  c.other_user = rec.i(k, 3);
  c.curve_user = rec.i(k, 4);
  c.missing = rec.i(k, 5);
  c.scale = rec.r(k, 1);
  c.start = rec.r(k, 2);
  c.end = rec.r(k, 3);
  // A zero field stands for its default: scale 1 and an end time of 1e20, in effect no end. A
  // scale of exactly zero therefore cannot be asked for.
  if (c.scale == 0.0) c.scale = 1.0;
  if (c.end == 0.0) c.end = 1e20;
  c.bolt = part_u2i(c.bolt_user, 0);
  if (c.bolt == 0) korvane::error1(kw, k, 1, 1, 1, 1, c.bolt_user, 0, 0);
  c.other = part_u2i(c.other_user, 0);
  if (c.other == 0) korvane::error1(kw, k, 1, 2, 1, 1, c.other_user, 0, 0);
  // The curve is required, so an id of 0 raises the same error as an unknown one.
  c.curve = c.curve_user != 0 ? curve_u2i(c.curve_user, 0) : 0;
  if (c.curve == 0) korvane::error1(kw, k, 1, 3, 10, 1, c.curve_user, 0, 0);
  return c;
}

void echo_command(const BoltCommand& c, bool blind, int32_t bolts, int32_t nuts, int32_t pairs) {
  korvane::write_iinfo(label("BOLT PART ID"), c.bolt_user, 30, 1);
  korvane::write_iinfo(label(blind ? "HOLE PART ID" : "NUT PART ID"), c.other_user, 30, 1);
  korvane::write_iinfo(label("Pre-stress curve ID"), c.curve_user, 30, 1);
  korvane::write_rinfo(label("Curve scale factor"), c.scale, 30);
  korvane::write_rinfo(label("Start time"), c.start, 30);
  korvane::write_rinfo(label("End time"), c.end, 30);
  if (!blind) {
    korvane::write_iinfo(label("Number of bolts"), bolts, 30, 1);
    korvane::write_iinfo(label("Number of nuts"), nuts, 30, 1);
    korvane::write_iinfo(label("Number of bolt/nut pairs"), pairs, 30, 1);
  } else {
    korvane::write_iinfo(label("Number of bolt/hole pairs"), pairs, 30, 1);
  }
  korvane::write_blank();
}

}  // namespace

// Runs once to count and once, as pass 2, to write and report. Bodies, pairs and faces are found
// afresh in each pass, and entries is the caller's running count, which put_entry advances.
void init_prestress(int32_t& entries, int32_t pass) {
  constexpr int32_t kw = kw_prestress_bolt;
  const Records rec(kw);
  const int32_t n = iglobal(w::node_count);
  std::vector<int32_t> mark(static_cast<size_t>(std::max(n, 1)), 0);
  loads::BoltGroups bolts, nuts;
  int32_t pair = 0;
  if (pass == 2 && rec.count > 0) {
    korvane::write_iinfo("[ PRE-STRESSED BOLTS ]", 0, 22, 0);
    korvane::write_blank();
  }
  for (int32_t k = 1; k <= rec.count; ++k) {
    const BoltCommand c = read_bolt(kw, rec, k);
    // A command without an id is known by its record number.
    const int32_t ident = c.id != 0 ? c.id : k;
    std::fill(mark.begin(), mark.end(), 0);
    mark_nodes_in_part(c.bolt_user, mark.data());
    loads::prestress_sort(mark, bolts);
    std::fill(mark.begin(), mark.end(), 0);
    mark_nodes_in_part(c.other_user, mark.data());
    loads::prestress_sort(mark, nuts);
    loads::prestress_location(kw, k, bolts);
    loads::prestress_location(kw, k, nuts);
    // The pairs of the instance: counted before the echo, made below.
    struct Made {
      int32_t bolt, nut;
      Selection b, s;
    };
    std::vector<Made> made;
    for (int32_t i = 1; i <= bolts.count(); ++i) {
      merged_node_check(kw, k, bolts, i, c.bolt);
      const double* a = &bolts.axis[3 * static_cast<size_t>(i - 1)];
      const double* cb = &bolts.centre[3 * static_cast<size_t>(i - 1)];
      int32_t nut = 0;
      double best = 1e20;
      // Picks the nut closest to the bolt's axis line, with distance along the axis counting only
      // about 3 percent. A nut on the axis 100 away scores sqrt(0.001 * 10000) = 3.2 and beats one
      // 10 to the side, which scores 10. Nuts are not reserved, so two bolts may choose the same
      // one.
      for (int32_t j = 1; j <= nuts.count(); ++j) {
        const double* cn = &nuts.centre[3 * static_cast<size_t>(j - 1)];
        const double d[3] = {cb[0] - cn[0], cb[1] - cn[1], cb[2] - cn[2]};
        const double t = dot3(d, a);
        // Rounding can make the difference slightly negative for a nut exactly on the axis, and
        // the square root needs it at 0 or above.
        const double r2 = std::max(dot3(d, d) - t * t, 0.0);
        const double m = std::sqrt(0.001 * t * t + r2);
        if (m < best) {
          best = m;
          nut = j;
        }
      }
      mark_group(bolts, i, mark);
      Selection b = bolt_faces(mark, a, cb, bolts.length[static_cast<size_t>(i - 1)]);
      // The full section is needed before the radius is derived from it: a quarter model with an
      // end area of 25 has factor 4, area 100 and radius 5.64, where 25 alone would give 2.82.
      b.area *= bolts.factor[static_cast<size_t>(i - 1)];
      Selection s;
      if (nut != 0) {
        mark_group(nuts, nut, mark);
        s = nut_faces(mark, a, cb, std::sqrt(b.area / M_PI));
        s.area *= nuts.factor[static_cast<size_t>(nut - 1)];
      }
      const int32_t words[5] = {1, ident, i, b.last_node, s.last_node};
      // A bolt without thread faces gets no record and no pair. Leaving here also keeps a zero nut
      // area out of the division in the pair loop.
      if (!(s.area > 0.0)) {
        if (c.missing == 0) korvane::error1(kw, k, 1, 2, 96, 1, b.last_node > 0 ? node_i2u(b.last_node) : 0, 0, 0);
        continue;
      }
      put_bolt_record(pass, words);
      made.push_back({i, nut, std::move(b), std::move(s)});
    }
    if (pass == 2) echo_command(c, false, bolts.count(), nuts.count(), static_cast<int32_t>(made.size()));
    for (const Made& m : made) {
      ++pair;
      // Scales the thread load so that both sides carry the same total force. With a bolt area of
      // 100, a nut area of 400 and scale 2, the bolt gets -2 and the nut 2 * 0.25 = 0.5, which is
      // 200 on each side.
      const double ratio = m.b.area / m.s.area;
      if (pass == 2) {
        korvane::write_iinfo(label("BOLT/NUT PAIR ID"), pair, 30, 1);
        korvane::write_rinfo(label("Bolt area"), m.b.area, 30);
        korvane::write_rinfo(label("Nut area"), m.s.area, 30);
        korvane::write_rlist(label("Bolt COG"), std::span<const double>(&bolts.centre[3 * static_cast<size_t>(m.bolt - 1)], 3), 30, 3);
        korvane::write_rlist(label("Nut COG"), std::span<const double>(&nuts.centre[3 * static_cast<size_t>(m.nut - 1)], 3), 30, 3);
        korvane::write_blank();
        korvane::write_iinfo(label("Bolt face list:"), 0, 30, 0);
        echo_faces(m.b);
      }
      // Stands outside the pass 2 block because the first pass has to count these entries too.
      for (int32_t f : m.b.faces) put_entry(entries, pass, f, c.curve, 0, -c.scale, c.start, c.end);
      if (pass == 2) {
        korvane::write_blank();
        korvane::write_iinfo(label("Nut face list:"), 0, 30, 0);
        echo_faces(m.s);
      }
      // The nut entries carry the bolt's outermost end face as reference, while the bolt's own
      // entries carry 0.
      for (int32_t f : m.s.faces) put_entry(entries, pass, f, c.curve, m.b.reference, c.scale * ratio, c.start, c.end);
      if (pass == 2) korvane::write_blank();
    }
  }
}

// Works like init_prestress, but the counterpart is the wall of a hole. The hole part is not split
// into bodies: its marks cover the whole part, and hole_faces picks the wall around each bolt by
// distance. Each bolt thus makes its own pair.
void init_prestress_blind(int32_t& entries, int32_t pass) {
  constexpr int32_t kw = kw_prestress_blind;
  const Records rec(kw);
  const int32_t n = iglobal(w::node_count);
  // The hole marks need their own array, since mark is overwritten for each bolt while the hole's
  // marks must last through the bolt loop.
  std::vector<int32_t> mark(static_cast<size_t>(std::max(n, 1)), 0), hole(static_cast<size_t>(std::max(n, 1)), 0);
  loads::BoltGroups bolts;
  int32_t pair = 0;
  if (pass == 2 && rec.count > 0) {
    korvane::write_iinfo("[ PRE-STRESSED BLIND HOLE BOLTS ]", 0, 33, 0);
    korvane::write_blank();
  }
  for (int32_t k = 1; k <= rec.count; ++k) {
    const BoltCommand c = read_bolt(kw, rec, k);
    const int32_t ident = c.id != 0 ? c.id : k;
    std::fill(mark.begin(), mark.end(), 0);
    mark_nodes_in_part(c.bolt_user, mark.data());
    loads::prestress_sort(mark, bolts);
    loads::prestress_location(kw, k, bolts);
    std::fill(hole.begin(), hole.end(), 0);
    mark_nodes_in_part(c.other_user, hole.data());
    if (pass == 2) echo_command(c, true, bolts.count(), 0, bolts.count());
    for (int32_t i = 1; i <= bolts.count(); ++i) {
      const double* a = &bolts.axis[3 * static_cast<size_t>(i - 1)];
      const double* cb = &bolts.centre[3 * static_cast<size_t>(i - 1)];
      const double len = bolts.length[static_cast<size_t>(i - 1)];
      mark_group(bolts, i, mark);
      Selection b = bolt_faces(mark, a, cb, len);
      b.area *= bolts.factor[static_cast<size_t>(i - 1)];
      Selection s = hole_faces(hole, a, cb, len, std::sqrt(b.area / M_PI));
      // The hole has no symmetry factor of its own and takes the bolt's, so the factor cancels in
      // the ratio: 25 * 4 over 60 * 4 is the same as 25 over 60. The reported areas are still
      // those of the full bolt and hole.
      s.area *= bolts.factor[static_cast<size_t>(i - 1)];
      // The missing field of the command is not consulted here, so a bolt without wall faces
      // raises the error in any case.
      if (!(s.area > 0.0)) korvane::error1(kw, k, 1, 2, 299, 1, b.last_node > 0 ? node_i2u(b.last_node) : 0, 0, 0);
      // The record carries the instance and bolt number like a through bolt's.
      const int32_t words[5] = {2, ident, i, b.last_node, s.last_node};
      put_bolt_record(pass, words);
      ++pair;
      const double ratio = b.area / s.area;
      if (pass == 2) {
        korvane::write_iinfo(label("BOLT/HOLE PAIR ID"), pair, 30, 1);
        korvane::write_rinfo(label("Bolt area"), b.area, 30);
        korvane::write_rinfo(label("Hole area"), s.area, 30);
        korvane::write_rlist(label("Bolt COG"), std::span<const double>(cb, 3), 30, 3);
        korvane::write_rlist(label("Hole center"), std::span<const double>(s.centre, 3), 30, 3);
        korvane::write_blank();
        korvane::write_iinfo(label("Bolt face list:"), 0, 30, 0);
        echo_faces(b);
      }
      for (int32_t f : b.faces) put_entry(entries, pass, f, c.curve, 0, -c.scale, c.start, c.end);
      if (pass == 2) {
        korvane::write_blank();
        korvane::write_iinfo(label("Hole face list:"), 0, 30, 0);
        echo_faces(s);
      }
      // As with a nut, the wall load is scaled by the area ratio to balance the bolt end and
      // refers to the bolt's outermost face.
      for (int32_t f : s.faces) put_entry(entries, pass, f, c.curve, b.reference, c.scale * ratio, c.start, c.end);
      if (pass == 2) korvane::write_blank();
    }
  }
}
