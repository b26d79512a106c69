// Footprints of the point connectors: searches, weights, axes.
#include "solver/connectors/footprint.h"

#include <algorithm>
#include <cmath>

#include "solver/elements/element_shape.h"
#include "solver/geometry/set_definitions.h"
#include "solver/store/database.h"
#include "solver/store/database_access.h"
#include "solver/store/database_faces.h"
#include "solver/store/database_functions.h"
#include "solver/store/globals.h"

namespace connector {

namespace {

double dot3(const double* a, const double* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// Marks the part's nodes with 1 after clearing every mark.
void mark_part(int32_t part, std::vector<int32_t>& marks) {
  // The marks are resized to the current node count, so entry i belongs to node i + 1. The
  // searches below consider nodes marked 1 and raise the chosen ones to 2.
  const int64_t n = iglobal(w::node_count);
  marks.assign(static_cast<size_t>(std::max<int64_t>(n, 0)), 0);
  if (n > 0) mark_nodes_in_part(part, marks.data());
}

bool is_hexahedron(int32_t family) { return family == 2 || family == 4 || family == 6; }

}  // namespace

bool rivet_node_search(int32_t part, const double* o, const double* a, double R, double h,
                       std::vector<int32_t>& marks, Footprint& fp) {
  mark_part(part, marks);
  const auto x = db_segment(ip_node_coord);
  fp = Footprint{};
  for (size_t i = 0; i < marks.size(); ++i) {
    if (marks[i] != 1) continue;
    const double* xi = x.data() + 3 * i;
    const double d[3] = {xi[0] - o[0], xi[1] - o[1], xi[2] - o[2]};
    const double s = dot3(d, a);
    // With a of unit length, s is the distance along the axis and Pythagoras gives the radius: d =
    // (3, 4, 2) and an axis along z give s = 2 and r = 5. The max keeps rounding from putting a
    // negative number under the root for nodes on the axis.
    const double r = std::sqrt(std::max(0.0, dot3(d, d) - s * s));
    if (r < R && std::fabs(s) < h) {
      marks[i] = 2;
      fp.nodes.push_back(static_cast<int32_t>(i + 1));
    }
  }
  if (fp.nodes.size() >= 4) return true;
  // A failed search leaves no trace: chosen nodes fall back to the plain part mark and the
  // footprint is empty.
  for (int32_t& m : marks) m = m == 2 ? 1 : m;
  fp.nodes.clear();
  return false;
}

bool damper_node_search(int32_t part, const double* o, const double* a, double R, double h,
                        std::vector<int32_t>& marks, Footprint& fp) {
  mark_part(part, marks);
  const auto x = db_segment(ip_node_coord);
  const auto nrm = db_segment(ip_node_norm);
  fp = Footprint{};
  std::vector<int32_t> face, side;
  for (size_t i = 0; i < marks.size(); ++i) {
    if (marks[i] != 1) continue;
    const double* xi = x.data() + 3 * i;
    // A node beyond the end of the stored normals gets a zero normal. It then passes the facing
    // test below and counts as a side node.
    const double nu[3] = {nrm.count >= 3 * static_cast<int64_t>(i + 1) ? nrm.data()[3 * i] : 0.0,
                          nrm.count >= 3 * static_cast<int64_t>(i + 1) ? nrm.data()[3 * i + 1] : 0.0,
                          nrm.count >= 3 * static_cast<int64_t>(i + 1) ? nrm.data()[3 * i + 2] : 0.0};
    const double d[3] = {xi[0] - o[0], xi[1] - o[1], xi[2] - o[2]};
    const double s = dot3(d, a);
    const double r = std::sqrt(std::max(0.0, dot3(d, d) - s * s));
    // The normal must not point away from the origin. The limit 0.99 on the cosine admits normals
    // within about 8 degrees of the axis, in either sense, as face nodes.
    if (dot3(d, nu) <= 0.0 && r < R && std::fabs(s) < h) {
      (std::fabs(dot3(a, nu)) >= 0.99 ? face : side).push_back(static_cast<int32_t>(i + 1));
    }
  }
  // Five face nodes suffice and the side nodes are dropped. Four face nodes and one side node are
  // used together, while three nodes in all fail. Marks are raised only after this choice, so a
  // failure leaves them at 1.
  if (face.size() >= 5) {
    fp.nodes = face;
  } else if (face.size() + side.size() >= 4) {
    fp.nodes = face;
    fp.nodes.insert(fp.nodes.end(), side.begin(), side.end());
    // Joining the two lists breaks the increasing index order, which the sort restores.
    std::sort(fp.nodes.begin(), fp.nodes.end());
  } else {
    return false;
  }
  for (const int32_t k : fp.nodes) marks[static_cast<size_t>(k - 1)] = 2;
  return true;
}

bool element_search(int32_t part_index, const double* o, const double* a, double h, Footprint& fp) {
  fp = Footprint{};
  const int32_t largest = iglobal(w::largest_element_id);
  const double pm[3] = {o[0] - h * a[0], o[1] - h * a[1], o[2] - h * a[2]};
  const double pp[3] = {o[0] + h * a[0], o[1] + h * a[1], o[2] + h * a[2]};
  for (int32_t id = 1; id <= largest; ++id) {
    int32_t e = 0, fam = 0;
    element_u2i(id, e, fam);
    if (e < 1 || fam == 0 || element_pid(e, fam) != part_index) continue;
    // Element footprints are formed on hexahedra; the other families of the
    // part are passed over.
    if (!is_hexahedron(fam)) continue;
    double xm[4] = {0, 0, 0, 0}, xp[4] = {0, 0, 0, 0};
    parloc(e, fam, pm, xm, 0.0);
    parloc(e, fam, pp, xp, 0.0);
    double span[3];
    int t = 0;
    // The thickness direction is the parametric coordinate that changes most along the axis
    // segment; on a tie the lower index wins.
    for (int i = 0; i < 3; ++i) {
      span[i] = std::fabs(xp[i] - xm[i]);
      if (span[i] > span[t]) t = i;
    }
    // Both ends on the same side of the mid-surface means the segment does not cross it. An end
    // exactly on the surface counts as crossing.
    if (xp[t] * xm[t] > 0.0) continue;
    bool inside = true;
    for (int i = 0; i < 3; ++i) {
      if (i == t) continue;
      const double mid = std::fabs(0.5 * (xp[i] + xm[i]));
      // The segment's midpoint must lie inside the element in the other two coordinates. A value
      // of exactly 1 is accepted only for the first coordinate, and only when that is not the
      // thickness direction.
      if (!(mid < 1.0 || (i == 0 && t != 0 && mid <= 1.0))) inside = false;
    }
    if (!inside || span[t] <= 0.0) continue;
    // Rescales the segment to cover about two parametric units, the full thickness. With h = 5 and
    // a span of 4, L is 2.5. The shorter segment makes the linear interpolation below closer in
    // distorted elements.
    const double L = 2.0 * h / span[t];
    const double qm[3] = {o[0] - L * a[0], o[1] - L * a[1], o[2] - L * a[2]};
    const double qp[3] = {o[0] + L * a[0], o[1] + L * a[1], o[2] + L * a[2]};
    double em[4] = {0, 0, 0, 0}, ep[4] = {0, 0, 0, 0};
    parloc(e, fam, qm, em, 0.0);
    parloc(e, fam, qp, ep, 0.0);
    const double den = std::fabs(ep[t]) + std::fabs(em[t]);
    // Linear interpolation to the zero of the thickness coordinate: values -0.5 and 1.5 give lam =
    // 0.25, a quarter of the way from qm to qp.
    const double lam = den > 0.0 ? std::fabs(em[t]) / den : 0.5;
    double q0[3];
    for (int i = 0; i < 3; ++i) q0[i] = lam * qp[i] + (1.0 - lam) * qm[i];
    double z[4] = {0, 0, 0, 0};
    parloc(e, fam, q0, z, 0.0);
    // The interpolated point is checked again in all three coordinates, with one percent of slack,
    // because the earlier test used only the segment's midpoint.
    if (std::fabs(z[0]) > 1.01 || std::fabs(z[1]) > 1.01 || std::fabs(z[2]) > 1.01) continue;
    fp.element = e;
    fp.family = fam;
    // Stored from 1, so that 0 can stand for a node footprint; users of the value subtract 1
    // again.
    fp.thickness = t + 1;
    for (int i = 0; i < 3; ++i) fp.zeta[i] = z[i];
    fp.zeta[t] = 0.0;
    int32_t nodes[64] = {};
    element_nodes(e, fam, nodes);
    const int32_t count = db_family_nodes[fam];
    fp.nodes.assign(nodes, nodes + count);
    return count >= 4;
  }
  return false;
}

void define_sfun(const int32_t* nodes, int32_t count, const double* x, const double* e1, const double* e2,
                 const double* o, double* w, double* point, int32_t element, int32_t family, const double* zeta) {
  point[0] = point[1] = point[2] = 0.0;
  if (count < 1) return;
  if (element != 0) {
    double xi[4] = {zeta[0], zeta[1], zeta[2], 0.0};
    double n[64] = {};
    element_sfun(xi, family, n);
    for (int32_t k = 0; k < count; ++k) w[k] = n[k];
  } else if (count == 1) {
    w[0] = 1.0;
  } else {
    double suu = 0, svv = 0, suv = 0, su = 0, sv = 0;
    for (int32_t k = 0; k < count; ++k) {
      const double* p = x + 3 * int64_t{nodes[k] - 1};
      const double d[3] = {p[0] - o[0], p[1] - o[1], p[2] - o[2]};
      const double u = dot3(d, e1), v = dot3(d, e2);
      suu += u * u, svv += v * v, suv += u * v, su += u, sv += v;
    }
    // Solves for al and be so that the weights 1 - al u - be v have zero first moments in u and v,
    // which puts the weighted centre on the axis. Nodes at u = 3, 3, -1, -1 and v = 1, -1, 1, -1
    // give al = 0.2, be = 0 and normalised weights 0.125, 0.125, 0.375, 0.375. Nothing here keeps
    // a weight positive.
    const double D = suu * svv - suv * suv;
    double al = 0.0, be = 0.0;
    // Nodes nearly on one line through o make the system singular; al and be then stay 0 and the
    // weights are equal.
    if (D > 1e-4 * std::max(suu, svv)) {
      al = (svv * su - suv * sv) / D;
      be = (suu * sv - suv * su) / D;
    }
    double sum = 0.0;
    for (int32_t k = 0; k < count; ++k) {
      const double* p = x + 3 * int64_t{nodes[k] - 1};
      const double d[3] = {p[0] - o[0], p[1] - o[1], p[2] - o[2]};
      w[k] = 1.0 - al * dot3(d, e1) - be * dot3(d, e2);
      sum += w[k];
    }
    for (int32_t k = 0; k < count; ++k) w[k] = sum != 0.0 ? w[k] / sum : 1.0 / count;
  }
  for (int32_t k = 0; k < count; ++k) {
    const double* p = x + 3 * int64_t{nodes[k] - 1};
    for (int i = 0; i < 3; ++i) point[i] += w[k] * p[i];
  }
}

void axis_weights(int32_t family, int32_t thickness, const double* zeta, int32_t count, double* dw) {
  double lo[4] = {zeta[0], zeta[1], zeta[2], 0.0}, hi[4] = {zeta[0], zeta[1], zeta[2], 0.0};
  // The thickness entry of zeta is replaced by both ends, so its stored zero plays no part here.
  // The difference of the two sets of shape functions gives the vector from the lower to the upper
  // face.
  lo[thickness - 1] = -1.0;
  hi[thickness - 1] = 1.0;
  double nl[64] = {}, nh[64] = {};
  element_sfun(lo, family, nl);
  element_sfun(hi, family, nh);
  for (int32_t k = 0; k < count && k < 64; ++k) dw[k] = nh[k] - nl[k];
}

void axial_direction(int32_t element, int32_t family, int32_t thickness, const double* zeta, const int32_t* nodes,
                     int32_t count, const double* x, const double* normals, const double* r, double* axis) {
  axis[0] = axis[1] = axis[2] = 0.0;
  if (element != 0) {
    // The element's points at -1 and +1 of the thickness coordinate: the
    // footprint lists the element's nodes in element order.
    double dw[64] = {};
    axis_weights(family, thickness, zeta, count, dw);
    for (int32_t k = 0; k < count && k < 64; ++k) {
      const double* p = x + 3 * int64_t{nodes[k] - 1};
      for (int i = 0; i < 3; ++i) axis[i] += dw[k] * p[i];
    }
    const double l = std::sqrt(dot3(axis, axis));
    if (l > 0.0)
      for (int i = 0; i < 3; ++i) axis[i] /= l;
    if (dot3(axis, r) < 0.0)
      for (int i = 0; i < 3; ++i) axis[i] = -axis[i];
    return;
  }
  if (normals == nullptr) return;
  for (int32_t k = 0; k < count; ++k) {
    const double* n = normals + 3 * int64_t{nodes[k] - 1};
    // Each normal is turned to the side of r before it is added, so opposed normals do not cancel
    // and the sum needs no flip afterwards. Without normals, or with a zero sum, the axis stays
    // zero.
    const double s = dot3(n, r) >= 0.0 ? 1.0 : -1.0;
    for (int i = 0; i < 3; ++i) axis[i] += s * n[i];
  }
  const double l = std::sqrt(dot3(axis, axis));
  if (l > 0.0)
    for (int i = 0; i < 3; ++i) axis[i] /= l;
}

// On entry the pointer of block j must hold the block's last position, and on return it holds the
// first. With last position 12 and four nodes, places 12 down to 9 are filled and the pointer ends
// at 9.
void store_footprints(const Footprint (&side)[2], const int32_t (&cnt)[2], db_view<int32_t> (&lists)[2],
                      db_view<int32_t> (&ptrs)[2], int32_t j, int32_t* iw, double* rw) {
  for (int s = 0; s < 2; ++s) {
    const Footprint& f = side[s];
    if (f.element == 0) {
      for (const int32_t node : f.nodes) lists[s](ptrs[s](j)) = node, ptrs[s](j) -= 1;
    } else {
      // Element order has to survive here, because the shape function weights are matched to the
      // nodes by position.
      const int32_t first = ptrs[s](j) - cnt[s] + 1;
      for (int32_t q = 0; q < cnt[s]; ++q) lists[s](first + q) = f.nodes[static_cast<size_t>(q)];
      ptrs[s](j) -= cnt[s];
    }
    ptrs[s](j) += 1;
    iw[2 + 3 * s] = f.element;
    iw[3 + 3 * s] = f.family;
    iw[4 + 3 * s] = f.thickness;
    for (int i = 0; i < 3; ++i) rw[50 + 3 * s + i] = f.zeta[i];
  }
}

}  // namespace connector
