/*
 * Cuts slabs off solid parts during a run and leaves the remaining mesh with a flat surface.
 * init_trim_slab checks the commands and packs each into a 100-word record; trim_slab reads these
 * at run time and hands each one whose curve has turned positive to remove_slab, once. There,
 * elements are failed, uncovered corners go onto the plane, trim_slab_smooth evens out the nodes
 * near it and trim_slab_map carries stress and history over. These steps share a node array mark
 * (0 outside the parts, 1 kept, 2 beyond the cut) and a working copy of the coordinates, written
 * back only after the mapping.
 */
#include "solver/meshing/trim_slab.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "gpu/include/gpu/gpu_entry.h"
#include "solver/elements/element_reference.h"
#include "solver/elements/element_shape.h"
#include "solver/geometry/set_definitions.h"
#include "solver/prep/preprocess.h"
#include "solver/report/echo_fields.h"
#include "solver/report/error.h"
#include "solver/report/info.h"
#include "solver/step/compute_segments.h"
#include "solver/store/database.h"
#include "solver/store/database_faces.h"
#include "solver/store/database_functions.h"
#include "solver/store/database_history.h"
#include "solver/store/database_ip.h"
#include "solver/store/database_measures.h"
#include "solver/store/database_memory.h"
#include "solver/store/globals.h"
#include "solver/topology/trim_node_values.h"
#include "solver/util/coordinate_system.h"
#include "solver/util/curve.h"
#include "solver/util/math_face.h"

namespace {

// Number under which the preprocessor keeps this command's records; the errors and warnings below
// are raised with it as well.
constexpr int32_t kSlab = 177;
constexpr auto kSlabCount = w::trim_slab_count;
// Word 0 holds the command ID (-1 once carried out), 1 the coordinate system, 2 the curve, 3 the
// number of parts (0 means the whole model), and the part IDs start at word 10.
constexpr int32_t kRecord = 100;       // words of a slab record
// The IDs fill words 10 to 99, so this limit, the offset 10 and kRecord have to change together.
constexpr int32_t kMostParts = 90;     // part ids a record holds
constexpr int32_t kPart = 6, kPartSet = 7, kAll = 100;

// These tables are indexed by element family 1 to 9; entry 0 is a filler. Family 6, for example,
// has 8 corners, 64 nodes and 64 integration points.
constexpr int32_t kCorners[10] = {0, 4, 8, 4, 8, 4, 8, 6, 6, 6};
constexpr int32_t kNodes[10] = {0, 4, 8, 10, 27, 20, 64, 6, 18, 40};
constexpr int32_t kPoints[10] = {0, 1, 8, 4, 27, 10, 64, 6, 9, 28};

constexpr db_slot<'r'> kFmat[10] = DB_FAMILY_SLOTS('r', fmat);
constexpr db_slot<'r'> kIniFmat[10] = DB_FAMILY_SLOTS('r', ini_fmat);
constexpr db_slot<'r'> kStress[10] = DB_FAMILY_SLOTS('r', stress);
constexpr db_slot<'r'> kHistory[10] = DB_FAMILY_SLOTS('r', history);

bool tetrahedron(int32_t f) { return f == 1 || f == 3 || f == 5; }
bool prism(int32_t f) { return f >= 7 && f <= 9; }

double dot3(const double* a, const double* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
// Returns the length from before the scaling, which callers use as a distance or as a test for a
// usable direction; a zero vector stays zero.
double unit3(double* a) {
  const double l = std::sqrt(dot3(a, a));
  if (l > 0.0)
    for (int d = 0; d < 3; ++d) a[d] /= l;
  return l;
}

// Records count from 1. The result is null when the segment is absent or too short to hold record
// i completely.
int32_t* slab_record(int32_t i) {
  const auto v = db_segment(ip_trim_islab);
  return v.ptr != nullptr && int64_t{kRecord} * i <= v.count ? v.ptr + int64_t{kRecord} * (i - 1) : nullptr;
}

// Copies one kind of array for the nine families, from the device when get is true and to it
// otherwise. Families without elements or without a host array are passed over.
void gpu_arrays(int32_t kind, const db_slot<'r'>* slots, bool get) {
  for (int32_t f = 1; f <= 9; ++f) {
    if (iglobal(f) <= 0) continue;
    double* a = db_segment(slots[f]).ptr;
    if (a == nullptr) continue;
    int32_t type = f, k = kind;
    if (get) gpu_get_memory_double_(type, k, a);
    else gpu_set_memory_double_(type, k, a);
  }
}

// ------------------------------------------------------------ state mapping

// Natural coordinates clamped into the element, and how far outside they lay.
double outside_measure(int32_t f, const double* xi) {
  // Zero means inside or on the boundary; otherwise the largest overshoot of a single coordinate.
  // A hexahedron point at (1.2, 0, -1.05) gives 0.2.
  double m = 0.0;
  if (tetrahedron(f)) {
    for (int i = 0; i < 4; ++i) m = std::max({m, -xi[i], xi[i] - 1.0});
  } else if (prism(f)) {
    // A prism has three triangle coordinates from 0 to 1 and a fourth through the thickness from
    // -1 to 1, so the two kinds need separate tests.
    for (int i = 0; i < 3; ++i) m = std::max({m, -xi[i], xi[i] - 1.0});
    m = std::max(m, std::abs(xi[3]) - 1.0);
  } else {
    for (int i = 0; i < 3; ++i) m = std::max(m, std::abs(xi[i]) - 1.0);
  }
  return m;
}

void clamp_into(int32_t f, double* xi) {
  if (tetrahedron(f)) {
    for (int i = 0; i < 3; ++i) xi[i] = std::clamp(xi[i], 0.0, 1.0);
    // The last coordinate is derived from the others rather than clamped, so that the four still
    // sum to one: (1.1, -0.1, 0, 0) becomes (1, 0, 0, 0).
    xi[3] = 1.0 - xi[0] - xi[1] - xi[2];
  } else if (prism(f)) {
    for (int i = 0; i < 2; ++i) xi[i] = std::clamp(xi[i], 0.0, 1.0);
    xi[2] = 1.0 - xi[0] - xi[1];
    xi[3] = std::clamp(xi[3], -1.0, 1.0);
  } else {
    for (int i = 0; i < 3; ++i) xi[i] = std::clamp(xi[i], -1.0, 1.0);
  }
}

// Reduces a family to the linear element of the same shape. The nodal averages are interpolated
// from corners only, so a 27-node hexahedron uses the 8-node functions.
int32_t shape_class(int32_t f) { return tetrahedron(f) ? 1 : prism(f) ? 7 : 2; }

// An element needs both its number and its family to be identified, since numbering starts at 1 in
// each family.
struct Mapped {
  int32_t e, f;
};

// The mapping over the mapped elements of one material type: their nodal
// averages, a grid over their old configuration, and each new integration
// point's values from the host that holds it.
void map_group(const std::vector<Mapped>& list, int32_t nsv, const std::vector<int32_t>& mark) {
  const int64_t n = iglobal(w::node_count);
  const double* x = seg::need(ip_node_coord, 3 * n);
  // Each node's block holds the nsv history variables first and the six stress components after
  // them; point and the final split follow the same order.
  const int32_t values = nsv + 6;
  std::vector<double> store(static_cast<size_t>(values) * static_cast<size_t>(n), 0.0);
  std::vector<int32_t> contributions(static_cast<size_t>(n), 0);
  int32_t nodes[64];
  std::vector<double> point(static_cast<size_t>(values));
  auto point_values = [&](int32_t e, int32_t f, int32_t q) {
    for (int32_t k = 1; k <= nsv; ++k) get_history_variable(e, f, q, k, point[static_cast<size_t>(k - 1)]);
    get_stress_tensor(e, f, q, point.data() + nsv);
  };
  auto add_to = [&](int32_t node) {
    if (node < 1 || node > n) return;
    double* s = store.data() + static_cast<size_t>(values) * static_cast<size_t>(node - 1);
    for (int32_t v = 0; v < values; ++v) s[v] += point[static_cast<size_t>(v)];
    ++contributions[static_cast<size_t>(node - 1)];
  };
  // All averages are gathered before any point is written, so the result doesn't depend on the
  // order in which elements are mapped later.
  for (const Mapped& m : list) {
    element_nodes(m.e, m.f, nodes);
    // The 4-node tetrahedron has a single integration point, which therefore serves all four
    // corners.
    if (m.f == 1) {
      point_values(m.e, m.f, 1);
      for (int c = 0; c < 4; ++c) add_to(nodes[c]);
      continue;
    }
    // Integration point c gives its values to corner c. Points beyond the number of corners, such
    // as 9 to 27 of the 27-node hexahedron, don't contribute.
    for (int32_t c = 1; c <= kCorners[m.f] && c <= kPoints[m.f]; ++c) {
      point_values(m.e, m.f, c);
      add_to(nodes[c - 1]);
    }
  }
  for (int64_t i = 0; i < n; ++i) {
    // Nodes that received nothing are divided by 1 and keep their zeros.
    const double c = std::max(1, contributions[static_cast<size_t>(i)]);
    for (int32_t v = 0; v < values; ++v) store[static_cast<size_t>(values * i + v)] /= c;
  }
  // Search grid over the old configuration, about one mapped element a cell.
  const int64_t M = static_cast<int64_t>(list.size());
  if (M == 0 || n == 0) return;
  double lo[3] = {1e300, 1e300, 1e300}, hi[3] = {-1e300, -1e300, -1e300};
  for (int64_t i = 0; i < n; ++i)
    for (int d = 0; d < 3; ++d) {
      lo[d] = std::min(lo[d], x[3 * i + d]);
      hi[d] = std::max(hi[d], x[3 * i + d]);
    }
  double L[3];
  const double widest = std::max({hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2]});
  for (int d = 0; d < 3; ++d) {
    // The margin keeps nodes off the border of the grid and gives a flat model some thickness; the
    // floor on L prevents a division by zero when all nodes coincide.
    lo[d] -= 0.001 * widest;
    hi[d] += 0.001 * widest;
    L[d] = std::max(hi[d] - lo[d], 1e-300);
  }
  // Cells per unit length, chosen so that the box would hold M cubic cells. Long directions get
  // more cells than short ones, with at least one in each.
  const double c = std::cbrt(static_cast<double>(M) / (L[0] * L[1] * L[2]));
  int64_t cells[3];
  for (int d = 0; d < 3; ++d) cells[d] = std::max<int64_t>(1, std::llround(c * L[d]));
  // Rounding can overshoot M. With 20 elements in a cube each direction rounds from 2.71 to 3,
  // giving 27 cells; all three are the largest, so all drop to 2 and 8 cells remain.
  while (cells[0] * cells[1] * cells[2] > M) {
    const int64_t top = std::max({cells[0], cells[1], cells[2]});
    for (int64_t& k : cells)
      if (k == top && k > 1) --k;
    if (top == 1) break;
  }
  // Positions outside the old box fall into the border cells, so a point of the new shape still
  // finds a valid cell.
  auto cell_of = [&](double v, int d) {
    return std::clamp<int64_t>(static_cast<int64_t>(std::floor((v - lo[d]) / L[d] * static_cast<double>(cells[d]))), 0,
                               cells[d] - 1);
  };
  const int64_t total = cells[0] * cells[1] * cells[2];
  // The lists of the cells lie end to end in entries: cell k owns start[k] up to, but not
  // including, start[k + 1]. Counts are first stored one place further on, and the running sum
  // turns them into offsets.
  std::vector<int64_t> start(static_cast<size_t>(total) + 1, 0);
  std::vector<std::array<int64_t, 6>> boxes(static_cast<size_t>(M));
  for (int64_t k = 0; k < M; ++k) {
    element_nodes(list[static_cast<size_t>(k)].e, list[static_cast<size_t>(k)].f, nodes);
    // The box covers all nodes, not only corners, so that curved edges of higher-order elements
    // are included. An element is entered in each cell its box touches, hence often in several.
    double a[3] = {1e300, 1e300, 1e300}, b[3] = {-1e300, -1e300, -1e300};
    for (int32_t j = 0; j < kNodes[list[static_cast<size_t>(k)].f]; ++j) {
      if (nodes[j] < 1 || nodes[j] > n) continue;
      for (int d = 0; d < 3; ++d) {
        a[d] = std::min(a[d], x[3 * (nodes[j] - 1) + d]);
        b[d] = std::max(b[d], x[3 * (nodes[j] - 1) + d]);
      }
    }
    auto& box = boxes[static_cast<size_t>(k)];
    for (int d = 0; d < 3; ++d) {
      box[d] = cell_of(a[d], d);
      box[3 + d] = cell_of(b[d], d);
    }
    for (int64_t z = box[2]; z <= box[5]; ++z)
      for (int64_t y = box[1]; y <= box[4]; ++y)
        for (int64_t w = box[0]; w <= box[3]; ++w) ++start[static_cast<size_t>(w + cells[0] * (y + cells[1] * z)) + 1];
  }
  for (int64_t k = 0; k < total; ++k) start[static_cast<size_t>(k) + 1] += start[static_cast<size_t>(k)];
  std::vector<int64_t> entries(static_cast<size_t>(start[static_cast<size_t>(total)]));
  // A copy of the offsets serves as write position per cell, leaving start intact for the lookup.
  // The loops must visit the same cells as the counting pass.
  std::vector<int64_t> fill(start.begin(), start.end() - 1);
  for (int64_t k = 0; k < M; ++k) {
    const auto& box = boxes[static_cast<size_t>(k)];
    for (int64_t z = box[2]; z <= box[5]; ++z)
      for (int64_t y = box[1]; y <= box[4]; ++y)
        for (int64_t w = box[0]; w <= box[3]; ++w)
          entries[static_cast<size_t>(fill[static_cast<size_t>(w + cells[0] * (y + cells[1] * z))]++)] = k;
  }
  // Mapping: values are written to the points only, never to the nodal store.
  std::vector<double> history(static_cast<size_t>(nsv));
  double stress[6], xi[4] = {0.0, 0.0, 0.0, 0.0}, shape[8];
  for (const Mapped& m : list) {
    for (int32_t q = 1; q <= kPoints[m.f]; ++q) {
      double p[3];
      // During the mapping the initial coordinates temporarily hold the new shape, so this is the
      // point's new position, while ip_node_coord and the grid still describe the old one.
      ip_coord_initial(m.e, m.f, q, p);
      const int64_t cell = cell_of(p[0], 0) + cells[0] * (cell_of(p[1], 1) + cells[1] * cell_of(p[2], 2));
      const int64_t first = start[static_cast<size_t>(cell)], last = start[static_cast<size_t>(cell) + 1];
      // With no candidate in the cell the point keeps the values it has.
      if (first == last) continue;
      double best = 1e20, host_xi[4] = {0, 0, 0, 0};
      int64_t host = -1;
      for (int64_t k = first; k < last; ++k) {
        const Mapped& h = list[static_cast<size_t>(entries[static_cast<size_t>(k)])];
        parloc(h.e, h.f, p, xi, 0.0);
        const double out = outside_measure(h.f, xi);
        // A host containing the point scores 0. When none does, the one it overshoots least is
        // taken, and on equal scores the first in the cell wins.
        if (out < best) {
          best = out;
          host = entries[static_cast<size_t>(k)];
          std::copy(xi, xi + 4, host_xi);
        }
      }
      if (host < 0) continue;
      const Mapped& h = list[static_cast<size_t>(host)];
      // Clamping takes a point slightly outside its host to the nearest coordinate limits, so
      // values are not extrapolated along the clamped coordinates.
      clamp_into(h.f, host_xi);
      iso_parametric_shapefun_solid(shape_class(h.f), host_xi, shape);
      element_nodes(h.e, h.f, nodes);
      // Limits the writing to the number of variables the receiving element's material has. The
      // type is raised to at least 1 for the lookup.
      const int32_t own = std::min(nsv, number_of_state_variables(std::max(element_mat_type(m.e, m.f), 1)));
      for (int32_t v = 0; v < values; ++v) {
        double s = 0.0;
        for (int32_t cnr = 0; cnr < kCorners[h.f]; ++cnr)
          if (nodes[cnr] >= 1 && nodes[cnr] <= n)
            s += shape[cnr] * store[static_cast<size_t>(values) * static_cast<size_t>(nodes[cnr] - 1) + static_cast<size_t>(v)];
        if (v < nsv) history[static_cast<size_t>(v)] = s;
        else stress[v - nsv] = s;
      }
      for (int32_t k = 1; k <= own; ++k) store_history_variable(m.e, m.f, q, k, history[static_cast<size_t>(k - 1)]);
      set_stress_tensor(m.e, m.f, q, stress);
    }
  }
  (void)mark;
}

// ------------------------------------------------------------ sensors

void reattach_sensors(const std::vector<int32_t>& mark) {
  // Moves sensors whose element has been removed onto a surviving one. It has to run after the
  // last failures are set and the new coordinates are in place, as it reads both.
  const int32_t sensors = iglobal(w::sensor_count);
  const auto idata = db_segment(ip_sensor_idata);
  const auto rdata = db_segment(ip_sensor_rdata);
  if (sensors <= 0 || idata.count < 20LL * sensors || rdata.count < 100LL * sensors) return;
  const int64_t n = iglobal(w::node_count);
  const double* x = seg::need(ip_node_coord, 3 * n);
  int32_t nodes[64];
  for (int32_t s = 1; s <= sensors; ++s) {
    int32_t* iw = idata.ptr + 20LL * (s - 1);
    double* rw = rdata.ptr + 100LL * (s - 1);
    // Only sensors with 1 in word 19 are tied to an element here: word 1 is the node, 2 the
    // element, 3 its family and 4 the integration point.
    if (iw[19] != 1) continue;
    const int32_t node = iw[1], e = iw[2], f = iw[3];
    // Nodes with mark 0 lie outside the slab's parts. Those with mark 1 or 2 are considered, so a
    // sensor in the material cut away is reattached too.
    if (node < 1 || node > n || mark[static_cast<size_t>(node - 1)] == 0) continue;
    if (element_fail(e, f) == 0) continue;
    const double* xs = x + 3 * (node - 1);
    double best = 1e20;
    int32_t nearest = 0;
    for (int32_t fam = 1; fam <= 9; ++fam)
      for (int32_t k = 1; k <= iglobal(fam); ++k) {
        if (element_fail(k, fam) != 0) continue;
        element_nodes(k, fam, nodes);
        for (int32_t c = 0; c < kCorners[fam]; ++c) {
          const int32_t m = nodes[c];
          // The target must be a kept corner of an element that still exists; mark 1 alone isn't
          // enough, since all elements around such a node may be gone.
          if (m < 1 || m > n || mark[static_cast<size_t>(m - 1)] != 1) continue;
          const double* xm = x + 3 * (m - 1);
          const double d[3] = {xm[0] - xs[0], xm[1] - xs[1], xm[2] - xs[2]};
          const double r = std::sqrt(dot3(d, d));
          if (r < best) {
            best = r;
            nearest = m;
          }
        }
      }
    if (nearest == 0) continue;
    int32_t host = 0, host_f = 0;
    // The first surviving element containing the nearest node becomes host, in order of family and
    // then number, so the choice is repeatable.
    for (int32_t fam = 1; fam <= 9 && host == 0; ++fam)
      for (int32_t k = 1; k <= iglobal(fam) && host == 0; ++k) {
        if (element_fail(k, fam) != 0) continue;
        element_nodes(k, fam, nodes);
        for (int32_t c = 0; c < kNodes[fam]; ++c)
          if (nodes[c] == nearest) {
            host = k;
            host_f = fam;
            break;
          }
      }
    if (host == 0) continue;
    double closest = 1e20, xi[4] = {0, 0, 0, 0}, chosen[4] = {0, 0, 0, 0};
    int32_t point = 1;
    // Within the host, the integration point nearest the sensor's own node is taken and its
    // natural coordinates are stored with it.
    for (int32_t q = 1; q <= kPoints[host_f]; ++q) {
      double y[3];
      ip_coord(host, host_f, q, y);
      const double d[3] = {y[0] - xs[0], y[1] - xs[1], y[2] - xs[2]};
      const double r = std::sqrt(dot3(d, d));
      if (r < closest) {
        closest = r;
        point = q;
        parloc(host, host_f, y, xi, 0.0);
        std::copy(xi, xi + 4, chosen);
      }
    }
    // The node itself stays the same; only the element, its family, the point and the natural
    // coordinates are replaced.
    iw[1] = node;
    iw[2] = host;
    iw[3] = host_f;
    iw[4] = point;
    iw[7] = 0;
    std::copy(chosen, chosen + 4, rw + 9);
  }
}

// ------------------------------------------------------------ one removal

void remove_slab(int32_t* rec) {
  const int64_t n = iglobal(w::node_count), faces = iglobal(w::face_count);
  // The steps below work on the host arrays, so current values are fetched first and the changed
  // ones sent back at the end. Stress and history are exchanged only when the materials run on the
  // device.
  const bool gpu = iglobal(w::gpu_elements) >= 1;
  const bool gpu_materials = gpu && iglobal(w::gpu_materials) == 1;
  if (gpu) {
    gpu_arrays(2, kFmat, true);
    if (gpu_materials) {
      gpu_arrays(6, kStress, true);
      gpu_arrays(9, kHistory, true);
    }
  }
  // Marks the record as done. trim_slab skips records whose first word is below 1, so a slab is
  // removed once even if its curve stays positive.
  rec[0] = -1;
  int kind = 0;
  double o[3], e1[3], e2[3], e3[3], velocity[3];
  get_csys_data(rec[1], 0, 0, kind, o, e1, e2, e3, velocity);
  // The cutting plane passes through the system's origin o with e1 as its normal, and material on
  // the positive side is removed. Unit length makes the products with e1 true distances.
  unit3(e1);
  double* coord = seg::need(ip_node_coord, 3 * n);
  // New positions are collected in x while coord keeps the old shape, which the distances, the
  // face projections and the state mapping still need.
  std::vector<double> x(coord, coord + 3 * n);
  std::vector<int32_t> mark(static_cast<size_t>(n), 0), cut(static_cast<size_t>(n), 0);
  std::vector<double> weight(static_cast<size_t>(n), 0.0);
  std::vector<int32_t> face_mark(static_cast<size_t>(faces), 0);
  // Nodes of the slab's parts.
  if (rec[3] == 0) {
    std::fill(mark.begin(), mark.end(), 1);
  } else {
    for (int32_t k = 0; k < rec[3]; ++k) mark_nodes_in_part(rec[10 + k], mark.data());
  }
  int32_t nodes[64];
  // Also leaves the element's node numbers in the shared buffer nodes, overwriting what was there.
  auto corners_marked = [&](int32_t e, int32_t f, int32_t value) {
    element_nodes(e, f, nodes);
    for (int32_t c = 0; c < kCorners[f]; ++c)
      if (nodes[c] >= 1 && nodes[c] <= n && mark[static_cast<size_t>(nodes[c] - 1)] == value) return true;
    return false;
  };
  // Removal depth from the smallest element touching the parts.
  double vmin = 1e20;
  for (int32_t f = 1; f <= 9; ++f)
    for (int32_t e = 1; e <= iglobal(f); ++e)
      if (corners_marked(e, f, 1)) vmin = std::min(vmin, element_volume(e, f));
  // For a smallest volume of 8 the edge length is about 2 and the depth 3.6. Elements reaching
  // less far past the plane are kept and pressed back onto it, which spares thin remnants just
  // below.
  const double depth = 1.8 * std::cbrt(vmin);
  // Exterior faces of the parts and the largest of them.
  const int32_t* f1 = seg::optional(ip_face_1, 6 * faces);
  const int32_t* ext = seg::optional(ip_face_ext, faces);
  const double* size = seg::optional(ip_face_size, faces);
  double fmax = 0.0;
  // A face is assigned to the parts by its first node alone. The marked faces are later the
  // surface onto which cut boundary nodes are put back.
  for (int64_t g = 0; g < faces && f1 != nullptr && ext != nullptr; ++g) {
    const int32_t first = f1[6 * g];
    if (ext[g] == 0 || first < 1 || first > n || mark[static_cast<size_t>(first - 1)] != 1) continue;
    face_mark[static_cast<size_t>(g)] = 1;
    if (size != nullptr) fmax = std::max(fmax, size[g]);
  }
  auto distance = [&](const double* p) { return (p[0] - o[0]) * e1[0] + (p[1] - o[1]) * e1[1] + (p[2] - o[2]) * e1[2]; };
  // Nodes beyond the depth get mark 2. The smoothing weight is 1 on the plane and reaches 0 at
  // five times the largest face size: with fmax 2, a node at distance 5 gets 0.5.
  for (int64_t i = 0; i < n; ++i) {
    if (mark[static_cast<size_t>(i)] != 1) continue;
    const double d = distance(coord + 3 * i);
    if (d > depth) mark[static_cast<size_t>(i)] = 2;
    // Without exterior faces there is no size to fade over: nothing is smoothed.
    weight[static_cast<size_t>(i)] = fmax > 0.0 ? std::max(0.0, 1.0 - 0.2 * std::abs(d) / fmax) : 0.0;
  }
  // Elements reaching beyond the depth go; the corners they uncover are cut.
  auto remove = [&](int32_t e, int32_t f) {
    set_element_failure(e, f, 1);
    element_nodes(e, f, nodes);
    for (int32_t c = 0; c < kCorners[f]; ++c)
      if (nodes[c] >= 1 && nodes[c] <= n && mark[static_cast<size_t>(nodes[c] - 1)] == 1) cut[static_cast<size_t>(nodes[c] - 1)] = 1;
  };
  for (int32_t f = 1; f <= 9; ++f)
    for (int32_t e = 1; e <= iglobal(f); ++e)
      if (corners_marked(e, f, 2)) remove(e, f);
  // Elements left mostly uncovered go as well.
  for (bool removed = true; removed;) {
    removed = false;
    for (int32_t f = 1; f <= 9; ++f)
      for (int32_t e = 1; e <= iglobal(f); ++e) {
        if (element_fail(e, f) != 0) continue;
        element_nodes(e, f, nodes);
        int32_t count = 0;
        for (int32_t c = 0; c < kCorners[f]; ++c) {
          const int32_t m = nodes[c];
          if (m >= 1 && m <= n && mark[static_cast<size_t>(m - 1)] == 1 && cut[static_cast<size_t>(m - 1)] == 1) ++count;
        }
        // Four cut corners are one full side of a hexahedron, which can lie on the plane. With
        // five or more, moving them there would flatten the element. Tetrahedra never reach this
        // count.
        if (count > 4) {
          remove(e, f);
          removed = true;
        }
      }
  }
  // Cut nodes onto the plane; on the surface back onto the part's faces.
  const double* node_norm = seg::optional(ip_node_norm, 3 * n);
  const int32_t* node_ext = seg::optional(ip_node_ext, n);
  for (int64_t i = 0; i < n; ++i) {
    if (cut[static_cast<size_t>(i)] != 1) continue;
    double* p = x.data() + 3 * i;
    const double d = distance(coord + 3 * i);
    // Removes the distance along the normal: a node 0.5 above the plane moves by -0.5 e1. Nodes
    // below it are raised in the same way.
    for (int c = 0; c < 3; ++c) p[c] = coord[3 * i + c] - d * e1[c];
    if (node_ext == nullptr || node_ext[i] == 0 || node_norm == nullptr) continue;
    double best = 1e20, candidate[3];
    bool found = false;
    // The projection can leave the old outer surface where that is curved or slanted, so the
    // nearest suitable point on the part's faces is sought. The faces are still in their old shape
    // here.
    for (int64_t g = 0; g < faces; ++g) {
      if (face_mark[static_cast<size_t>(g)] != 1) continue;
      double xi[3] = {0.0, 0.0, 0.0}, a = 0.0, b = 0.0;
      face_parloc_point(p, static_cast<int>(g + 1), xi, a, b, 0);
      const double r = std::sqrt(a * a + b * b);
      // Written as a negation so that a distance that is not a number is rejected too.
      if (!(r < best)) continue;
      double q[3];
      face_coord_at_parametric_location(static_cast<int32_t>(g + 1), xi, q);
      double u[3] = {q[0] - p[0], q[1] - p[1], q[2] - p[2]};
      // A foot point already on the face has no direction to test: it stays.
      const bool on_face = unit3(u) <= 1e-6 * depth;
      // Accepts a foot point only if the way to it lies within 60 degrees of the node's normal, in
      // either sense. This keeps a node near an edge from being drawn sideways onto the adjoining
      // side. If no face qualifies, the node stays on the plane.
      if (on_face || std::abs(dot3(u, node_norm + 3 * i)) > 0.5) {
        std::copy(q, q + 3, candidate);
        best = r;
        found = true;
      }
    }
    if (found) std::copy(candidate, candidate + 3, p);
  }
  trim_slab_smooth(x.data(), mark, cut, weight);
  // Cubic hexahedra: their other nodes between the corners.
  for (int32_t e = 1; e <= iglobal(6); ++e) {
    if (!corners_marked(e, 6, 1)) continue;
    element_nodes(e, 6, nodes);
    double local[64][3];
    int32_t flags[64];
    for (int k = 0; k < 64; ++k) {
      for (int d = 0; d < 3; ++d) local[k][d] = x[3 * static_cast<size_t>(nodes[k] - 1) + static_cast<size_t>(d)];
      flags[k] = mark[static_cast<size_t>(nodes[k] - 1)];
    }
    hexc_higher_order_node_coord(local, flags);
    for (int k = 0; k < 64; ++k)
      for (int d = 0; d < 3; ++d) x[3 * static_cast<size_t>(nodes[k] - 1) + static_cast<size_t>(d)] = local[k][d];
  }
  // The state of a single part follows its reshaped elements.
  if (rec[3] == 1) {
    // The mapping needs both shapes at once: the new one is lent to the initial coordinates while
    // ip_node_coord holds the old. The true initial values are put back straight after, and this
    // block must stay ahead of the write to coord.
    double* ini = seg::need(ip_node_ini_coord, 3 * n);
    std::vector<double> saved(ini, ini + 3 * n);
    std::copy(x.begin(), x.end(), ini);
    trim_slab_map(mark);
    std::copy(saved.begin(), saved.end(), seg::need(ip_node_ini_coord, 3 * n));
  }
  std::copy(x.begin(), x.end(), coord);
  update_higher_order_displacements();
  // New stress-free shapes; elements that came out crushed or inverted go.
  for (int32_t f = 1; f <= 9; ++f)
    for (int32_t e = 1; e <= iglobal(f); ++e) {
      // Elements with a node of mark 1 among their first eight are renewed, whether or not the
      // node moved.
      element_nodes(e, f, nodes);
      bool touched = false;
      for (int32_t c = 0; c < std::min(8, kNodes[f]); ++c)
        touched = touched || (nodes[c] >= 1 && nodes[c] <= n && mark[static_cast<size_t>(nodes[c] - 1)] == 1);
      if (!touched) continue;
      double ratio = 1e20;
      element_set_inifmat(e, f, ratio);
      // The ratio is an output of the call above; its starting value of 1e20 keeps an element for
      // which none is set.
      if (ratio < 0.1) set_element_failure(e, f, 1);
    }
  // Comes after the crushed elements have been failed, so that sensors on those are moved as well.
  reattach_sensors(mark);
  if (gpu) {
    gpu_arrays(2, kFmat, false);
    gpu_arrays(3, kIniFmat, false);
    // Sent only when there are 8-node hexahedra, alongside the new initial shapes.
    if (iglobal(2) > 0) {
      int32_t type = 2, k = 17;
      gpu_set_memory_double_(type, k, db_segment(ip_hexl_inivol).ptr);
    }
    if (gpu_materials) {
      gpu_arrays(6, kStress, false);
      gpu_arrays(9, kHistory, false);
    }
  }
}

}  // namespace

// Reads, checks and echoes the commands, then fills one record for each. Later steps rely on its
// checks for the coordinate system, the curve and the part list.
void init_trim_slab() {
  using namespace korvane::echo_fields;
  const int32_t count = preprocess::records(kSlab);
  // Stored even when zero, since trim_slab uses it to return at once.
  iglobal(kSlabCount) = count;
  if (count < 1) return;
  // The elements left behind a removed slab take their new shape as reference.
  hold_initial_deformation();
  // Grows the segment only by what it lacks.
  if (const int64_t have = db_segment(ip_trim_islab).count; have < int64_t{kRecord} * count)
    db_expand_long("ip_trim_islab", 0, int64_t{kRecord} * count - have, "i");
  korvane::write_iinfo("[ TRIM SLAB ]", 0, 13, 0);
  korvane::write_blank();
  std::vector<int> parts(static_cast<size_t>(std::max(iglobal(w::part_count), 1)) + 1);
  for (int32_t i = 1; i <= count; ++i) {
    using preprocess::record_int;
    std::string title;
    int32_t titled = 0;
    korvane::set_title(preprocess::record_text(kSlab, 1, 160, i), title, titled, 160);
    // An optional title takes a row of its own, so the data row is the third with a title and the
    // second without; messages have to point to the right one.
    const int32_t line = titled ? 3 : 2;
    const int32_t id = record_int(kSlab, 1, i), type = record_int(kSlab, 2, i);
    int entity = record_int(kSlab, 3, i);
    const int32_t csys_id = record_int(kSlab, 4, i), function_id = record_int(kSlab, 5, i);
    // A command that could never act is refused.
    if (id < 1) korvane::error1(kSlab, i, line - 1, 1, 233, 1, id, 0, 0);
    const int32_t csys = csys_u2i(csys_id, 0);
    if (csys == 0) korvane::error1(kSlab, i, line, 3, 13, 1, csys_id, 0, 0);
    const int32_t function = curve_u2i(function_id, 0);
    if (function == 0) korvane::error1(kSlab, i, line, 4, 143, 1, function_id, 0, 0);
    int listed = 0;
    if (type == kPartSet) {
      int set = entity;
      mark_parts_in_set(parts.data(), listed, set, 0);
      if (set == -1 || listed == 0) korvane::error1(kSlab, i, line, 2, 2, 1, entity, 0, 0);
      // A larger set would not fit into the part words of the record.
      if (listed > kMostParts) korvane::error1(kSlab, i, line, 2, 1094, 1, entity, 0, 0);
    } else if (type == kAll) {
      // Zero listed parts is how the record expresses the whole model; remove_slab then marks all
      // nodes.
      listed = 0;
    } else if (type == kPart) {
      if (part_u2i(entity, 0) == 0) korvane::error1(kSlab, i, line, 2, 1, 1, entity, 0, 0);
      // The list keeps IDs as given in the deck, not internal part numbers, which is why they are
      // translated again below.
      parts[0] = entity;
      listed = 1;
    } else {
      korvane::error1(kSlab, i, line, 1, 123, 1, type, 0, 0);
    }
    // Quadratic elements keep their mid-side nodes where they stand while
    // their corners go onto the plane and are smoothed, and they take no new
    // stress-free shape: the cut would leave them folded or strained.
    {
      // One flag per internal part number, so each element is checked by a single lookup. For the
      // whole model all flags start at 1.
      std::vector<char> in(static_cast<size_t>(std::max(iglobal(w::part_count), 0)) + 1, type == kAll ? 1 : 0);
      for (int k = 0; k < listed; ++k) {
        const int32_t p = part_u2i(parts[static_cast<size_t>(k)], 0);
        if (p >= 1 && p < static_cast<int32_t>(in.size())) in[static_cast<size_t>(p)] = 1;
      }
      for (const int32_t f : {3, 4, 8})
        for (int32_t e = 1; e <= iglobal(f); ++e) {
          const int32_t p = element_pid(e, f);
          if (p >= 1 && p < static_cast<int32_t>(in.size()) && in[static_cast<size_t>(p)] != 0)
            korvane::error1(kSlab, i, line, 2, 13302, 1, entity, 0, 0);
        }
    }
    // The values the deck gives beyond the four identifiers take no part:
    // named with a warning, they have no effect.
    for (int32_t k = 1; k <= 4; ++k)
      if (preprocess::record_real(kSlab, k, i) != 0.0) korvane::warning_at_field(kSlab, i, line, 4 + k, 912);
    if (record_int(kSlab, 6, i) != 0) korvane::warning_at_field(kSlab, i, line, 9, 912);
    echo_c("  TITLE", title);
    echo_i("  Command ID", id);
    echo_c("  Entity type", entity_name(type));
    echo_i("  Entity ID", entity);
    echo_i("  Coordinate system ID", csys_id);
    echo_i("  Function ID", function_id);
    korvane::write_blank();
    int32_t* rec = slab_record(i);
    // Clears the words that are not set below, among them 4 to 9 and the unused part places.
    std::fill(rec, rec + kRecord, 0);
    rec[0] = id;
    rec[1] = csys;
    rec[2] = function;
    rec[3] = listed;
    for (int k = 0; k < listed; ++k) rec[10 + k] = parts[static_cast<size_t>(k)];
  }
}

// Carries out the slabs that have fallen due at the current time, in deck order, each on the mesh
// left by those before it.
void trim_slab() {
  const int32_t count = iglobal(kSlabCount);
  if (count == 0) return;
  bool removed = false;
  for (int32_t i = 1; i <= count; ++i) {
    int32_t* rec = slab_record(i);
    if (rec == nullptr || rec[0] < 1) continue;
    double value = 0.0;
    load_curve(rec[2], rglobal(w::time), value);
    // The curve acts as a switch: the slab goes at the first call where its value is above zero.
    // With values 0, 0, 1, 1 at successive calls, it is removed at the third.
    if (!(value > 0.0)) continue;
    remove_slab(rec);
    removed = true;
  }
  // The faces and their normals follow the new surface, as after erosion.
  if (removed) {
    // Raised once for all slabs removed in this call, and not at all when none was.
    iglobal(w::topology_changed) = 1;
    iglobal(w::contact_renew) = 1;
  }
}

// Moves kept nodes towards the mean of their neighbours, in place in x. Cut nodes stay fixed so
// the new surface remains where it was put, and the node and face normals used are those from
// before the cut.
void trim_slab_smooth(double* x, const std::vector<int32_t>& mark, const std::vector<int32_t>& cut,
                      const std::vector<double>& weight) {
  const int64_t n = iglobal(w::node_count), faces = iglobal(w::face_count);
  // The elements around the nodes are listed for the nodes of the element
  // cards, which come first: higher-order nodes added when a model is raised
  // to a higher order have no entries, as none of them is a corner.
  const auto ccon1 = db_segment(ip_node_ccon1);
  // The pointer array has one closing entry more than it has nodes, hence the minus one.
  const int64_t covered = std::min<int64_t>(n, ccon1.count - 1);
  const int32_t* c1 = covered >= 1 ? ccon1.ptr : nullptr;
  // The pointers count from 1, so the closing one minus 1 is the number of entries, each a pair of
  // element and family.
  const int32_t* c2 = c1 != nullptr ? seg::optional(ip_node_ccon2, 2 * (int64_t{c1[covered]} - 1)) : nullptr;
  const int32_t* fp = seg::optional(ip_node_face_ptr, n + 1);
  const int32_t* fl = fp != nullptr ? seg::optional(ip_node_face_list, int64_t{fp[n]} - 1) : nullptr;
  const int32_t* node_ext = seg::optional(ip_node_ext, n);
  const int32_t* face_ext = seg::optional(ip_face_ext, faces);
  const double* nn = seg::optional(ip_node_norm, 3 * n);
  const double* fn = seg::optional(ip_face_norm, 3 * faces);
  if (c1 == nullptr || c2 == nullptr) return;
  // Neighbours: the corner nodes of mark 1 of the elements around the node.
  std::vector<int64_t> start(static_cast<size_t>(n) + 1, 0);
  std::vector<int32_t> neighbours;
  int32_t nodes[64];
  for (int64_t j = 0; j < n; ++j) {
    start[static_cast<size_t>(j)] = static_cast<int64_t>(neighbours.size());
    if (mark[static_cast<size_t>(j)] != 1 || j >= covered) continue;
    for (int32_t k = c1[j]; k < c1[j + 1]; ++k) {
      const int32_t e = c2[2 * (k - 1)], f = c2[2 * (k - 1) + 1];
      if (!is_solid_family(f)) continue;
      element_nodes(e, f, nodes);
      for (int32_t c = 0; c < kCorners[f]; ++c) {
        const int32_t m = nodes[c];
        if (m < 1 || m > n || m == j + 1 || mark[static_cast<size_t>(m - 1)] != 1) continue;
        // Elements sharing an edge name the same neighbour repeatedly; searching this node's
        // stretch keeps it single, so each neighbour counts once in the mean.
        if (std::find(neighbours.begin() + start[static_cast<size_t>(j)], neighbours.end(), m) == neighbours.end())
          neighbours.push_back(m);
      }
    }
  }
  start[static_cast<size_t>(n)] = static_cast<int64_t>(neighbours.size());
  // New positions are used as soon as they exist, within the same sweep, so the result depends on
  // the node order.
  for (int sweep = 0; sweep < 10; ++sweep)
    for (int64_t j = 0; j < n; ++j) {
      if (mark[static_cast<size_t>(j)] != 1 || cut[static_cast<size_t>(j)] == 1) continue;
      double* xj = x + 3 * j;
      const double* nj = nn != nullptr ? nn + 3 * j : nullptr;
      // Crease: the exterior face whose normal deviates most from the node's.
      double threshold = 0.8, t[3] = {0.0, 0.0, 0.0};
      bool crease = false;
      if (nj != nullptr && fn != nullptr && fp != nullptr && fl != nullptr && face_ext != nullptr)
        for (int32_t k = fp[j]; k < fp[j + 1]; ++k) {
          const int32_t g = fl[k - 1];
          if (g < 1 || g > faces || face_ext[g - 1] == 0) continue;
          const double c = dot3(nj, fn + 3 * (g - 1));
          if (c < threshold) {
            threshold = c;
            const double* ng = fn + 3 * (g - 1);
            // The cross product of the two normals runs along the edge. It vanishes for opposite
            // normals, and then no direction is available and the node isn't treated as a crease.
            t[0] = nj[1] * ng[2] - nj[2] * ng[1];
            t[1] = nj[2] * ng[0] - nj[0] * ng[2];
            t[2] = nj[0] * ng[1] - nj[1] * ng[0];
            crease = unit3(t) > 0.0;
          }
        }
      const int64_t first = start[static_cast<size_t>(j)], last = start[static_cast<size_t>(j) + 1];
      // The node counts in its own mean, which damps the movement and avoids dividing by zero
      // without neighbours. On a line, a node at 0 with neighbours at 1 and 2 aims for 1, and a
      // weight of 0.5 moves it to 0.5.
      double a[3] = {xj[0], xj[1], xj[2]};
      for (int64_t k = first; k < last; ++k)
        for (int d = 0; d < 3; ++d) a[d] += x[3 * (neighbours[static_cast<size_t>(k)] - 1) + d];
      for (double& v : a) v /= static_cast<double>(1 + last - first);
      if (node_ext != nullptr && node_ext[j] == 1 && nj != nullptr) {
        // Puts the target back into the tangent plane through the node, so that a surface node
        // slides along the surface and does not sink into the part.
        double r[3] = {xj[0] - a[0], xj[1] - a[1], xj[2] - a[2]};
        const double along = dot3(r, nj);
        for (int d = 0; d < 3; ++d) a[d] += along * nj[d];
      }
      double s[3] = {a[0] - xj[0], a[1] - xj[1], a[2] - xj[2]};
      // On a crease only the movement along the edge is kept; any other would round the edge off.
      if (crease) {
        const double along = dot3(s, t);
        for (int d = 0; d < 3; ++d) s[d] = along * t[d];
      }
      for (int d = 0; d < 3; ++d) xj[d] += weight[static_cast<size_t>(j)] * s[d];
    }
}

// Expects the old shape in ip_node_coord and the new one in the initial coordinates, as
// remove_slab arranges before calling.
void trim_slab_map(const std::vector<int32_t>& mark) {
  const int64_t n = iglobal(w::node_count);
  // Mapped elements, grouped by their material type: history variables are
  // carried only between elements whose variables mean the same.
  std::vector<int32_t> types;
  std::vector<std::vector<Mapped>> groups;
  int32_t nodes[64];
  for (int32_t f = 1; f <= 9; ++f)
    for (int32_t e = 1; e <= iglobal(f); ++e) {
      element_nodes(e, f, nodes);
      bool marked = false;
      for (int32_t c = 0; c < kCorners[f]; ++c)
        marked = marked || (nodes[c] >= 1 && nodes[c] <= n && mark[static_cast<size_t>(nodes[c] - 1)] == 1);
      if (!marked) continue;
      // Each type gets its own group and so its own nodal averages; at a node between two
      // materials their values are not mixed, stress included.
      const int32_t type = element_mat_type(e, f);
      const auto at = std::find(types.begin(), types.end(), type);
      if (at == types.end()) {
        types.push_back(type);
        groups.push_back({{e, f}});
      } else {
        groups[static_cast<size_t>(at - types.begin())].push_back({e, f});
      }
    }
  for (size_t g = 0; g < groups.size(); ++g) {
    // For a type outside the table no history variables are carried, but the stress still is.
    const int32_t nsv = types[g] >= 1 && types[g] <= number_of_state_variables_words ? number_of_state_variables(types[g]) : 0;
    map_group(groups[g], std::max(nsv, 0), mark);
  }
}
