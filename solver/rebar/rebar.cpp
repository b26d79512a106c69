// Rebar records, host search, hinges, force update, transfer to the hosts and
// the rows of rebar.out.
#include "solver/rebar/rebar.h"

#include "solver/components/duplicated_nodes.h"

#include <algorithm>
#include <functional>
#include <cmath>
#include <string>
#include <vector>

#include "solver/connectors/spring_3d.h"
#include "solver/elements/element_shape.h"
#include "solver/materials/mat_main.h"
#include "solver/report/ascii_output.h"
#include "solver/report/error.h"
#include "solver/report/file_names.h"
#include "solver/report/info.h"
#include "solver/geometry/set_definitions.h"
#include "solver/deck/keyword.h"
#include "solver/report/fortran_format.h"
#include "solver/run/timer.h"
#include "solver/step/compute_segments.h"
#include "solver/step/frequency_cutoff.h"
#include "solver/store/database.h"
#include "solver/store/database_access.h"
#include "solver/store/database_faces.h"
#include "solver/store/database_functions.h"
#include "solver/store/database_measures.h"
#include "solver/store/globals.h"
#include "solver/topology/init_mesh_words.h"
#include "solver/topology/init_misc.h"
#include "solver/util/curve.h"
#include "solver/util/math.h"

namespace {

// Models reinforcing bars as two-node trusses embedded in solid elements. The set-up counts and
// fills group, node and truss records, finds the host element of each bar node and adds springs,
// couplings and hinges. In a step, rebar_force_update puts truss and hinge forces on the bar
// nodes, rebar_transfer_forces hands them with the nodes' mass to the hosts as far as the bond
// holds, and rebar_update_velo then moves the bar nodes with their hosts. The methods share the
// six record segments fetched by records(). init_rebar_1 must come first, as its counts size those
// segments.
constexpr int32_t kElement = rebar_element_keyword;
constexpr int32_t kComponent = rebar_component_keyword;
// Cells along an axis the box corners give no extent.
constexpr int32_t kFlatBox = 16671;
constexpr int32_t kPart = 10;
constexpr int32_t kRebarMaterial = 38;
// Corner nodes by element family; families count from 1, so entry 0 is a filler. Families 1, 3 and
// 5 are tetrahedra, 2, 4 and 6 hexahedra, 7 to 9 prisms, and the higher orders list their corners
// alone.
constexpr int kCorners[10] = {0, 4, 8, 4, 8, 4, 8, 6, 6, 6};

// Word k (from 1) of record r (from 1) of a 100-word record segment.
template <typename T>
T& at(T* base, int64_t r, int k) {
  // Record 3, word 5 is offset 204. Code that takes the address of word 1 then counts from 0, so
  // rt[4] and at(R.rt, t, 5) are the same word; keep this shift in mind when following a word
  // between methods.
  return base[100 * (r - 1) + (k - 1)];
}

// Plain pointers into the store: i and r stand for integer and real words, g, n and t for groups,
// nodes and trusses. They hold as long as the segments are not resized, so fetch them again after
// a call that may grow the store.
struct Records {
  int32_t* ig = nullptr;
  double* rg = nullptr;
  int32_t* in = nullptr;
  double* rn = nullptr;
  int32_t* it = nullptr;
  double* rt = nullptr;
  int32_t groups = 0, nodes = 0, trusses = 0;
};

Records records() {
  Records r;
  r.groups = iglobal(w::rebar_set_count);
  r.nodes = iglobal(w::rebar_node_count);
  r.trusses = iglobal(w::rebar_truss_count);
  // Widened before the product, so that a large count does not overflow 32 bits.
  r.ig = seg::need(ip_rebar_iglob, 100 * int64_t{r.groups});
  r.rg = seg::need(ip_rebar_rglob, 100 * int64_t{r.groups});
  r.in = seg::need(ip_rebar_inode, 100 * int64_t{r.nodes});
  r.rn = seg::need(ip_rebar_rnode, 100 * int64_t{r.nodes});
  r.it = seg::need(ip_rebar_itruss, 100 * int64_t{r.trusses});
  r.rt = seg::need(ip_rebar_rtruss, 100 * int64_t{r.trusses});
  return r;
}

double bar_curve(int32_t curve, double x) {
  // Curve id 0 means no curve and gives 0.
  double y = 0.0;
  if (curve != 0) load_curve(curve, x, y);
  return y;
}

// Material data of a rebar part, checked against the command instance.
struct BarMaterial {
  double rho = 0, E = 0, d = 0, p8 = 0, p9 = 0, Wc = 0, bond = 0, p13 = 0;
  int32_t curve = 0, bend = 0, slip_curve = 0;
};

BarMaterial bar_material(int32_t part, int32_t keyword, int32_t instance, int32_t field) {
  // Stops a part whose material is not the bar material before its parameter words are read with
  // the wrong meaning.
  if (part_mtype(part) != kRebarMaterial) korvane::error0(keyword, instance, 1, field, 4, 1);
  const int32_t k = part_u2k(part_i2u(part));
  const init_mesh::Records parts(kPart);
  BarMaterial m;
  // The bar diameter comes from the part record, not from the material; a missing record counts as
  // zero and is refused on the next line.
  m.d = k >= 1 ? parts.r(k, 1) : 0.0;
  if (!(m.d != 0.0)) korvane::error0(kPart, k, 1, 4, 206, 1);
  const int32_t mid = part_mid(part);
  const double* s = &db_word(ip_mat_parm, 200 * int64_t{mid - 1} + 1);
  m.rho = s[0];
  m.E = s[1];
  // Curve ids and switches are stored among real parameters, so they are rounded rather than cut:
  // 6.9999999 must give 7.
  m.curve = static_cast<int32_t>(std::lround(s[6]));
  m.p8 = s[7];
  m.p9 = s[8];
  m.Wc = s[9];
  m.bend = static_cast<int32_t>(std::lround(s[11]));
  m.p13 = s[12];
  m.slip_curve = static_cast<int32_t>(std::lround(s[13]));
  // With a slip curve the strength starts at the curve's value for zero slip, and the constant is
  // ignored.
  m.bond = m.slip_curve != 0 ? bar_curve(m.slip_curve, 0.0) : s[10];
  return m;
}

// The properties of truss t between internal nodes n1 and n2.
void rebar_generate_truss(int32_t n1, int32_t n2, const BarMaterial& m, int32_t* it, double* rt, int32_t eid) {
  // Fills the material and geometry words of one truss, lowers the common bar time step and adds
  // half the bar's mass to either end node. Stress, plastic strain and damage words are left as
  // they are. Calling it again for a truss adds mass again, so the caller has to take the old mass
  // off first, as rebar_change_part does.
  auto x = db_segment(ip_node_coord);
  auto mass = db_segment(ip_node_mass);
  double v[3];
  for (int d = 0; d < 3; ++d) v[d] = x(3 * int64_t{n2} - 2 + d) - x(3 * int64_t{n1} - 2 + d);
  const double L0 = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  // The factor is a quarter of pi: a diameter of 0.02 gives an area of 3.14e-4.
  const double A = 0.785398 * m.d * m.d;
  double f = 1.0;
  const double tol = rglobal(w::symmetry_tolerance);
  // A bar that lies in an active symmetry plane has half its section in the model, and one in two
  // planes a quarter. Both ends must be within the tolerance; a bar that merely starts on the
  // plane keeps its full section.
  for (int p = 0; p < 3; ++p)
    if (iglobal(165 + p) != 0 &&
        std::max(std::fabs(x(3 * int64_t{n1} - 2 + p)), std::fabs(x(3 * int64_t{n2} - 2 + p))) <= tol)
      f *= 0.5;
  double bond = m.bond;
  // Neither a curve nor a strength given means a bond that in practice does not slip.
  if (m.slip_curve == 0 && bond == 0.0) bond = 1e20;
  it[2] = m.curve;
  it[10] = m.bend;
  it[11] = eid;
  rt[0] = m.rho * A * L0;
  rt[1] = m.E;
  rt[2] = f * A;
  rt[3] = std::sqrt(f) * m.d;
  // Scaled by the root of f so that the diameter fits the reduced area: f = 0.25 halves it.
  rt[4] = L0;
  rt[5] = L0;
  // Word 5 keeps the reference length; word 6 is the length at the last update and moves with the
  // bar.
  rt[6] = m.Wc;
  rt[9] = bond;
  rt[12] = std::sqrt(f) * m.d;
  rt[13] = m.p8;
  rt[14] = m.p9;
  // No limit yet; init_rebar_4 lowers this word for trusses with coupling springs.
  rt[16] = 1e20;
  // Without a curve there is no necking strain, and the huge value keeps the mesh-dependent part
  // of the damage from starting.
  rt[18] = m.curve != 0 ? necking_strain(m.curve) : 1e20;
  rt[19] = m.p13;
  rt[20] = m.slip_curve;
  // This is the inverse of the wave speed, so the step is a length times c: density 7850 and
  // modulus 2.1e11 give 1.93e-4, and a bar of 0.01 has a step of 1.93e-6.
  const double c = std::sqrt(m.rho / m.E);
  const double dt = L0 * c;
  double dtb = 1e20;
  // Bending limits the step for short, thick bars alone: with L0 = 0.01 and d = 0.02 the effective
  // length is about 0.0068 instead of 0.01, so dtb rules.
  if (m.bend == 1) {
    const double M = (1.3 * L0) * (1.3 * L0);
    dtb = (M / m.d) * std::sqrt((12 * m.d * m.d + 16 * M) / (9 * m.d * m.d + 48 * M)) * c;
  }
  // A running minimum over the trusses made so far. init_rebar_4 derives its spring stiffness from
  // it, so the trusses must be complete by then.
  rglobal(w::dt_rebars) = std::min({rglobal(w::dt_rebars), dt, dtb});
  mass(n1) += 0.5 * m.rho * A * L0;
  mass(n2) += 0.5 * m.rho * A * L0;
}

// Element boxes, sizes and the bucket grid over the eligible hosts.
struct HostGrid {
  // Box of the hosts and bar nodes, and the cell size along each axis. The size defaults to 1 so
  // that a division by it is defined.
  double lo[3] = {0, 0, 0}, hi[3] = {0, 0, 0}, h[3] = {1, 1, 1};
  int32_t n[3] = {1, 1, 1};
  std::vector<int32_t> ptr;      // cell c: entries ptr[c] .. ptr[c+1]-1
  std::vector<int32_t> entries;  // pairs (element, family), last entered first
  // Stays true when no element is eligible; the callers leave early on it.
  bool empty = true;

  // Gives the 1-based cell of x and false outside the grid. With lo = 0, h = 2 and n = 5, x = 10
  // first yields cell 6 and is then folded back into cell 5.
  bool cell_of(const double* x, int32_t* c) const {
    for (int d = 0; d < 3; ++d) {
      c[d] = static_cast<int32_t>((x[d] - lo[d]) / h[d]) + 1;
      // A point on the upper bound of the box belongs to the last cell.
      if (c[d] == n[d] + 1 && x[d] <= hi[d]) c[d] = n[d];
      if (c[d] < 1 || c[d] > n[d]) return false;
    }
    return true;
  }
  // Numbers the cells from 1, x running fastest: in a grid of 4 by 3 by 2, cell (1,2,1) is 5 and
  // (1,1,2) is 13.
  int64_t cell_number(const int32_t* c) const {
    return c[0] + int64_t{c[1] - 1} * n[0] + int64_t{c[2] - 1} * n[0] * n[1];
  }
};

// An element can be a host if its material number lies within the model's material table.
bool eligible(int32_t e, int32_t f) {
  const int32_t m = element_mat_id(e, f);
  return m >= 1 && m <= iglobal(w::material_count);
}

HostGrid build_host_grid() {
  HostGrid g;
  // The node count bounds the number of cells and scales the number of entries; at least 1, since
  // it is divided by below.
  const int64_t N = std::max<int32_t>(1, iglobal(w::node_count));
  auto x = db_segment(ip_node_coord);
  double lo[3] = {1e300, 1e300, 1e300}, hi[3] = {-1e300, -1e300, -1e300};
  auto take = [&](int32_t node) {
    for (int d = 0; d < 3; ++d) {
      lo[d] = std::min(lo[d], x(3 * int64_t{node} - 2 + d));
      hi[d] = std::max(hi[d], x(3 * int64_t{node} - 2 + d));
    }
  };
  int32_t nodes[64];
  int64_t hosts = 0;
  for (int32_t f = 1; f <= 9; ++f)
    for (int32_t e = 1; e <= iglobal(f); ++e) {
      if (!eligible(e, f)) continue;
      ++hosts;
      element_nodes(e, f, nodes);
      // Corners are enough to size the box; mid-side nodes are not looked at.
      for (int k = 0; k < kCorners[f]; ++k) take(nodes[k]);
    }
  if (hosts == 0) return g;
  const int32_t rn = iglobal(w::rebar_node_count);
  if (rn > 0) {
    const int32_t* in = seg::need(ip_rebar_inode, 100 * int64_t{rn});
    // Bar nodes widen the box too, so a bar that sticks out of the solids still falls into a cell
    // and is then turned down by the inside test.
    for (int32_t r = 1; r <= rn; ++r) take(at(in, r, 2));
  }
  g.empty = false;
  double len[3];
  for (int d = 0; d < 3; ++d) {
    g.lo[d] = lo[d];
    g.hi[d] = hi[d];
    len[d] = hi[d] - lo[d];
  }
  // Cubes of this edge would fill the box with about one cell per node.
  double cell = std::cbrt(len[0] * len[1] * len[2] / static_cast<double>(N));
  // A flat box has no volume and would give a zero edge; the longest side takes its place, with a
  // floor for a box shrunk to a point.
  if (!(cell > 0.0)) cell = std::max({len[0], len[1], len[2], 1e-30});
  for (int d = 0; d < 3; ++d) g.n[d] = static_cast<int32_t>(len[d] / cell) + 1;
  // Rounding up can overshoot the bound, so the longest directions lose a cell at a time. A box of
  // 2 by 2 by 2 with N = 8 has edge 1 and starts at 3 by 3 by 3; all three directions tie and drop
  // to 2, and 8 cells pass.
  while (int64_t{g.n[0]} * g.n[1] * g.n[2] > N) {
    const int32_t top = std::max({g.n[0], g.n[1], g.n[2]});
    for (int d = 0; d < 3; ++d)
      if (g.n[d] == top) g.n[d] = std::max(1, g.n[d] - 1);
    if (g.n[0] == 1 && g.n[1] == 1 && g.n[2] == 1) break;
  }
  // Element boxes in cell ranges; the grid coarsens until the entries fit.
  double factor = 1.0;
  std::vector<int32_t> range;
  for (;;) {
    for (int d = 0; d < 3; ++d) {
      // The factor shrinks and is applied to counts already shrunk, so the grid coarsens faster
      // each time: 100 cells go to 90 and then to 72.
      g.n[d] = std::max(1, static_cast<int32_t>(g.n[d] * factor));
      // Recomputed from the final count so that the cells span the box exactly.
      g.h[d] = len[d] / g.n[d];
      if (!(g.h[d] > 0.0)) g.h[d] = 1.0;
    }
    const int64_t cells = int64_t{g.n[0]} * g.n[1] * g.n[2];
    // Counts go into entry c for cell c, which leaves entry 0 at zero as the start of the running
    // sum.
    g.ptr.assign(static_cast<size_t>(cells + 2), 0);
    range.clear();
    int64_t total = 0;
    for (int32_t f = 1; f <= 9; ++f)
      for (int32_t e = 1; e <= iglobal(f); ++e) {
        if (!eligible(e, f)) continue;
        element_nodes(e, f, nodes);
        double bl[3] = {1e300, 1e300, 1e300}, bh[3] = {-1e300, -1e300, -1e300};
        for (int k = 0; k < kCorners[f]; ++k)
          for (int d = 0; d < 3; ++d) {
            bl[d] = std::min(bl[d], x(3 * int64_t{nodes[k]} - 2 + d));
            bh[d] = std::max(bh[d], x(3 * int64_t{nodes[k]} - 2 + d));
          }
        int32_t a[3], b[3];
        for (int d = 0; d < 3; ++d) {
          // Clamped to the grid, so an element on the upper face of the box is entered in the last
          // cell and not beyond it.
          a[d] = std::max(1, static_cast<int32_t>((bl[d] - g.lo[d]) / g.h[d]) + 1);
          b[d] = std::min(g.n[d], static_cast<int32_t>((bh[d] - g.lo[d]) / g.h[d]) + 1);
        }
        // The cell range is kept in eight words per element, so the fill below need not read the
        // nodes again.
        range.insert(range.end(), {e, f, a[0], a[1], a[2], b[0], b[1], b[2]});
        for (int32_t k = a[2]; k <= b[2]; ++k)
          for (int32_t j = a[1]; j <= b[1]; ++j)
            for (int32_t i = a[0]; i <= b[0]; ++i) {
              const int32_t c[3] = {i, j, k};
              ++g.ptr[static_cast<size_t>(g.cell_number(c))];
              ++total;
            }
      }
    const bool single = g.n[0] == 1 && g.n[1] == 1 && g.n[2] == 1;
    // Five entries per node is the accepted size. A single cell cannot be coarsened further, so it
    // is accepted whatever the total, which also ends the loop.
    if (total <= 5 * N || single) break;
    factor *= 0.9;
  }
  // Cumulative counts; entries go in at the top of their cell, moving down.
  const int64_t cells = int64_t{g.n[0]} * g.n[1] * g.n[2];
  // Counts of 2, 0 and 3 become 0, 2, 2, 5: the second cell is empty and the third holds positions
  // 2 to 4.
  for (int64_t c = 1; c <= cells; ++c) g.ptr[static_cast<size_t>(c)] += g.ptr[static_cast<size_t>(c - 1)];
  g.entries.assign(static_cast<size_t>(2 * g.ptr[static_cast<size_t>(cells)]), 0);
  // Starts at the end of each cell and is lowered before a write, so elements entered later stand
  // earlier in their cell. find_host takes the first match, so for a point on a shared face this
  // order decides the host.
  std::vector<int32_t> top(g.ptr.begin() + 1, g.ptr.begin() + 1 + cells);
  for (size_t r = 0; r < range.size(); r += 8) {
    for (int32_t k = range[r + 4]; k <= range[r + 7]; ++k)
      for (int32_t j = range[r + 3]; j <= range[r + 6]; ++j)
        for (int32_t i = range[r + 2]; i <= range[r + 5]; ++i) {
          const int32_t c[3] = {i, j, k};
          const size_t s = static_cast<size_t>(--top[static_cast<size_t>(g.cell_number(c) - 1)]);
          g.entries[2 * s] = range[r];
          g.entries[2 * s + 1] = range[r + 1];
        }
  }
  // Cell c (from 1) holds positions ptr[c-1] .. ptr[c]-1 (from 0).
  return g;
}

// Position of parametric point xi of element e (family f).
void position_at(int32_t e, int32_t f, const double* xi, double* p) {
  // Uses the nodes of the whole family, mid-side nodes included, so the point lies on the curved
  // element and not on its corner shape.
  int32_t nodes[64];
  double w[64];
  element_nodes(e, f, nodes);
  element_sfun(xi, f, w);
  const double* x = db_segment(ip_node_coord).ptr;
  p[0] = p[1] = p[2] = 0.0;
  for (int k = 0; k < db_family_nodes[f]; ++k)
    for (int d = 0; d < 3; ++d) p[d] += w[k] * x[3 * (nodes[k] - 1) + d];
}

// The inside test of the element search stops once the side is clear; the
// bond needs the parametric point itself. Newton steps on three independent
// coordinates (hexahedra xi1..3; tetrahedra xi1..3 with xi4 = 1 - xi1 - xi2
// - xi3; prisms xi1, xi2, xi4 with xi3 = 1 - xi1 - xi2).
void refine_xi(int32_t e, int32_t f, const double* x, double* xi) {
  const bool tet = f == 1 || f == 3 || f == 5, prism = f >= 7;
  // The three coordinates that Newton may move; the remaining one of a tetrahedron or prism is set
  // by close().
  const int slot[3] = {0, 1, prism ? 3 : 2};
  auto close = [&](double* q) {
    if (tet) q[3] = 1.0 - q[0] - q[1] - q[2];
    if (prism) q[2] = 1.0 - q[0] - q[1];
  };
  double q[4] = {xi[0], xi[1], xi[2], xi[3]};
  close(q);
  for (int it = 0; it < 30; ++it) {
    double p[3], J[9], r[3];
    position_at(e, f, q, p);
    for (int d = 0; d < 3; ++d) r[d] = x[d] - p[d];
    for (int c = 0; c < 3; ++c) {
      double qs[4] = {q[0], q[1], q[2], q[3]};
      // Derivatives by forward differences. The dependent coordinate is closed again after the
      // shift, so the column holds the change along the constraint.
      qs[slot[c]] += 1e-6;
      close(qs);
      double ps[3];
      position_at(e, f, qs, ps);
      for (int d = 0; d < 3; ++d) J[3 * d + c] = (ps[d] - p[d]) / 1e-6;
    }
    double Ji[9], det = 0.0;
    inv_3x3(J, Ji, det);
    // A degenerate element has no inverse; the caller's coordinates then stay as they came in,
    // since xi is written at the end alone.
    if (!(std::fabs(det) > 0.0)) return;
    double step = 0.0;
    for (int c = 0; c < 3; ++c) {
      const double u = Ji[3 * c] * r[0] + Ji[3 * c + 1] * r[1] + Ji[3 * c + 2] * r[2];
      q[slot[c]] += u;
      step = std::max(step, std::fabs(u));
    }
    close(q);
    // Ends at rounding level; a point that does not settle keeps the result of the thirtieth step.
    if (step < 1e-14) break;
  }
  for (int k = 0; k < 4; ++k) xi[k] = q[k];
}

bool inside(int32_t f, const double* xi) {
  // The small margin lets a point on a face belong to the elements on both sides: a tetrahedron
  // coordinate of -0.000005 still counts as inside.
  if (f == 1 || f == 3 || f == 5) return std::min({xi[0], xi[1], xi[2], xi[3]}) >= -1e-5;
  if (f == 2 || f == 4 || f == 6) return std::max({std::fabs(xi[0]), std::fabs(xi[1]), std::fabs(xi[2])}) <= 1.00001;
  // Prisms mix both tests: three triangle coordinates that may not be negative and a height
  // between -1 and 1.
  return std::min({xi[0], xi[1], xi[2]}) >= -1e-5 && std::fabs(xi[3]) <= 1.00001;
}

// The first element of the grid cell of x that contains x: element, family
// and parametric coordinates; false when none.
bool find_host(const HostGrid& g, const double* x, double tolerance, int32_t& e, int32_t& f, double* xi) {
  int32_t c[3];
  // The outputs are written on success alone, so a caller's preset values survive a miss.
  if (g.empty || !g.cell_of(x, c)) return false;
  const int64_t cn = g.cell_number(c);
  for (int32_t s = g.ptr[static_cast<size_t>(cn - 1)]; s < g.ptr[static_cast<size_t>(cn)]; ++s) {
    const int32_t ce = g.entries[2 * static_cast<size_t>(s)], cf = g.entries[2 * static_cast<size_t>(s) + 1];
    double q[4] = {0, 0, 0, 0};
    // A quick location settles whether the point is inside; the costlier refinement runs for the
    // accepted element alone.
    parloc(ce, cf, x, q, tolerance);
    if (inside(cf, q)) {
      refine_xi(ce, cf, x, q);
      e = ce;
      f = cf;
      std::copy_n(q, 4, xi);
      return true;
    }
  }
  return false;
}

void write_rebar_out_head(const std::vector<int32_t>& group_of_part) {
  // No report means no file, and rebar_ascii_output then finds its unit closed and writes no rows.
  if (iglobal(w::run_report) != 1) return;
  if (!korvane::ascii_open(rebar_unit, korvane::file_name_path(38), korvane::AsciiStatus::unknown, true)) return;
  korvane::write_unit_system_out(rebar_unit);
  const char* rule = "#------------------------------------------|--------|";
  korvane::ascii_write_line(rebar_unit, rule);
  korvane::ascii_write_line(rebar_unit, "#                  title                   |   id   |");
  korvane::ascii_write_line(rebar_unit, rule);
  int32_t largest = 0;
  for (int32_t p = 1; p <= iglobal(w::part_count); ++p) largest = std::max(largest, part_i2u(p));
  // Goes through user ids rather than internal numbers, so the titles come out in rising id order;
  // ids without a part or without bars are passed over.
  for (int32_t id = 1; id <= largest; ++id) {
    const int32_t p = part_u2i(id, 0);
    if (p < 1 || group_of_part[static_cast<size_t>(p)] == 0) continue;
    char title[160];
    get_part_title(p, title);
    // The title is a fixed field of 160 characters without a terminator, hence the explicit
    // length.
    std::string shown = title_adjust(std::string_view(title, 160), id, 160);
    shown.resize(40, ' ');
    korvane::ascii_write_line(rebar_unit, korvane::fortran_write("(a2,a40,i10)", std::string("#%"), shown, id));
  }
  korvane::ascii_write_line(rebar_unit, "#");
}

// One *COMPONENT_REBAR instance in its local frame.
struct Lattice {
  // Low corner and extent in the local frame, and h, the wanted bar length.
  double lo[3] = {0, 0, 0}, len[3] = {0, 0, 0}, h = 0.0;
  // Per axis: cells, whether bars run along it, nodes inside a cell edge, and the cell count
  // raised to at least 1 so that it can divide.
  int32_t n[3] = {0, 0, 0}, bars_on[3] = {0, 0, 0}, inner[3] = {0, 0, 0}, grid[3] = {1, 1, 1};
  // Points of the lattice: 4, 2 and 1 cells give 5 * 3 * 2 = 30.
  int64_t lattice_nodes() const { return int64_t{n[0] + 1} * (n[1] + 1) * (n[2] + 1); }
  // Lattice lines along axis a: the product of (n + 1) of the other two.
  int64_t lines(int a) const { return int64_t{n[(a + 1) % 3] + 1} * (n[(a + 2) % 3] + 1); }
  int64_t inner_nodes() const {
    int64_t c = 0;
    // Two inner nodes per edge on those 6 lines of 4 cells make 48; an axis without bars adds
    // none.
    for (int a = 0; a < 3; ++a) c += int64_t{bars_on[a]} * n[a] * inner[a] * lines(a);
    return c;
  }
  int64_t bars() const {
    int64_t c = 0;
    // An edge with two inner nodes is three bars, so the same lines carry 4 * 3 * 6 = 72.
    // init_rebar_1 sizes the records from this sum, so it has to match the chains that
    // init_rebar_2 builds.
    for (int a = 0; a < 3; ++a) c += int64_t{bars_on[a]} * n[a] * (inner[a] + 1) * lines(a);
    return c;
  }
};

// The lattice of component c; refuses a box extent without cells or cells
// without extent.
Lattice component_lattice(const init_mesh::Records& comps, int32_t c) {
  // Depends on the input record alone, so repeated calls in init_rebar_1 and init_rebar_2 give the
  // same counts.
  Lattice g;
  for (int a = 0; a < 3; ++a) {
    const double p1 = comps.r(c, 1 + a), p2 = comps.r(c, 4 + a);
    // The two corners may come in either order.
    g.lo[a] = std::min(p1, p2);
    g.len[a] = std::max(p1, p2) - g.lo[a];
    const int32_t N = comps.i(c, 3 + a);
    // Cells along an axis the corners give no extent: named at the second
    // corner's coordinate (the corner line follows the title and the first
    // line), with both corners and the count.
    if (g.len[a] == 0.0 && N != 0) {
      const bool titled = !keyword::trim_text(init_mesh::record_title(comps.text(c, 80), 80)).empty();
      static const char* const kAxis[3] = {"x", "y", "z"};
      korvane::error_detail(std::string(kAxis[a]) + "1 = " + korvane::info_real_text(p1) + ", " + kAxis[a] + "2 = " +
                            korvane::info_real_text(p2) + " with N" + std::to_string(a + 1) + " = " + std::to_string(N));
      korvane::error0(kComponent, c, titled ? 3 : 2, 4 + a, kFlatBox, 1);
    }
    if (g.len[a] > 0.0 && N == 0) korvane::error1(kComponent, c, 1, 3 + a, 94, 1, N, 0, 0);
    // A negative count keeps its cells, but no bars are laid along that axis: -3 divides the axis
    // in three and switches its bars off.
    g.n[a] = std::abs(N);
    g.bars_on[a] = N >= 0 ? 1 : 0;
    g.grid[a] = std::max(1, g.n[a]);
  }
  // Without a wanted length the longest side is used, which leaves the cell edges undivided.
  g.h = comps.r(c, 7) != 0.0 ? comps.r(c, 7) : std::max({g.len[0], g.len[1], g.len[2]});
  // The small deduction keeps an exact fit from getting one node too many: a length of 10 in 2
  // cells with h = 1 gives 4.999999, so 4 inner nodes and 5 bars of length 1.
  for (int a = 0; a < 3; ++a)
    g.inner[a] = g.n[a] > 0 && g.h > 0.0 ? static_cast<int32_t>(g.len[a] / (g.n[a] * g.h) - 1e-6) : 0;
  for (int a = 0; a < 3; ++a) g.inner[a] = std::max(0, g.inner[a]);
  return g;
}

std::string report_label(std::string_view text) {
  std::string s = "  " + std::string(text);
  // Short labels are filled to the column of the values; a longer one is left whole.
  if (s.size() < 30) s.resize(30, ' ');
  return s;
}

}  // namespace

// ---------------------------------------------------------------- set-up

void init_rebar_1(int32_t& new_nodes) {
  // Checks the input and counts the records to make room for. The caller gets the number of
  // component nodes back and has to add them to the model before init_rebar_2, which looks for
  // them at the end of the node list.
  new_nodes = 0;
  const init_mesh::Records lines(kElement);
  iglobal(w::rebar_set_count) = 0;
  iglobal(w::rebar_node_count) = 0;
  iglobal(w::rebar_truss_count) = lines.count;
  if (lines.count == 0 && init_mesh::Records(kComponent).count == 0) return;
  // Marks by internal number, with entry 0 as a filler. Marking makes a part or node count once
  // however many lines name it.
  std::vector<char> part_mark(static_cast<size_t>(iglobal(w::part_count)) + 1, 0);
  std::vector<char> node_mark(static_cast<size_t>(iglobal(w::node_count)) + 1, 0);
  for (int32_t r = 1; r <= lines.count; ++r) {
    if (lines.i(r, 1) < 1) korvane::error1(kElement, r, 1, 1, 9, 1, lines.i(r, 1), 0, 0);
    const int32_t p = part_u2i(lines.i(r, 2), 0);
    if (p == 0) korvane::error1(kElement, r, 1, 2, 1, 1, lines.i(r, 2), 0, 0);
    part_mark[static_cast<size_t>(p)] = 1;
    for (int k : {3, 4}) {
      const int32_t n = node_u2i(lines.i(r, k), 0);
      // Unknown ids are refused here, so init_rebar_2 reads the same fields without checking
      // again.
      if (n == 0) korvane::error1(kElement, r, 1, k, 16, 1, lines.i(r, k), 0, 0);
      node_mark[static_cast<size_t>(n)] = 1;
    }
    const int32_t n1 = node_u2i(lines.i(r, 3), 0), n2 = node_u2i(lines.i(r, 4), 0);
    // Two equal ends would make a bar of zero length.
    if (n1 == n2) korvane::error1(kElement, r, 1, 4, 907, 1, lines.i(r, 1), 0, 0);
  }
  // Three bars in a row over four nodes count four nodes, not six.
  for (char m : node_mark) iglobal(w::rebar_node_count) += m;
  const init_mesh::Records comps(kComponent);
  for (int32_t c = 1; c <= comps.count; ++c) {
    const int32_t p = part_u2i(comps.i(c, 2), 0);
    if (p == 0) korvane::error1(kComponent, c, 1, 2, 1, 1, comps.i(c, 2), 0, 0);
    part_mark[static_cast<size_t>(p)] = 1;
    const Lattice g = component_lattice(comps, c);
    // Components do not share nodes with each other or with the element lines at this point, so
    // their nodes are added in full.
    const int64_t nodes = g.lattice_nodes() + g.inner_nodes();
    iglobal(w::rebar_node_count) += static_cast<int32_t>(nodes);
    new_nodes += static_cast<int32_t>(nodes);
    iglobal(w::rebar_truss_count) += static_cast<int32_t>(g.bars());
  }
  // One group per part with bars, whichever of the two commands brought them.
  for (char m : part_mark) iglobal(w::rebar_set_count) += m;
}

void init_rebar_2() {
  const init_mesh::Records lines(kElement);
  Records R = records();
  const int32_t parts = iglobal(w::part_count);
  std::vector<int32_t> part_mark(static_cast<size_t>(parts) + 1, 0);
  std::vector<int32_t> node_mark(static_cast<size_t>(iglobal(w::node_count)) + 1, 0);
  std::vector<int32_t> node_part(static_cast<size_t>(iglobal(w::node_count)) + 1, 0);
  auto rdata = db_segment(ip_part_rdata);
  for (int32_t r = 1; r <= lines.count; ++r) {
    const int32_t p = part_u2i(lines.i(r, 2), 0);
    const int32_t n1 = node_u2i(lines.i(r, 3), 0), n2 = node_u2i(lines.i(r, 4), 0);
    rdata(1000 * int64_t{p - 1} + 53) = 1.0;
    part_mark[static_cast<size_t>(p)] = 1;
    node_mark[static_cast<size_t>(n1)] = node_mark[static_cast<size_t>(n2)] = 1;
    // For a node shared by two parts the later line decides, and with it the group that gets the
    // node's kinetic and hinge energy.
    node_part[static_cast<size_t>(n1)] = node_part[static_cast<size_t>(n2)] = p;
  }
  const init_mesh::Records comps(kComponent);
  for (int32_t c = 1; c <= comps.count; ++c) part_mark[static_cast<size_t>(part_u2i(comps.i(c, 2), 0))] = 1;
  int32_t groups = 0;
  for (int32_t p = 1; p <= parts; ++p) {
    if (part_mark[static_cast<size_t>(p)] == 0) continue;
    // From here on the mark is the group number, given in the order of the internal part numbers,
    // and no longer a flag.
    part_mark[static_cast<size_t>(p)] = ++groups;
    at(R.ig, groups, 1) = part_i2u(p);
  }
  // Needs the marks as they now stand: non-zero for parts with a group.
  write_rebar_out_head(part_mark);
  // Nodes of the components are the last of the model.
  int64_t generated = 0;
  for (int32_t c = 1; c <= comps.count; ++c) {
    const Lattice g = component_lattice(comps, c);
    generated += g.lattice_nodes() + g.inner_nodes();
  }
  // With 1000 nodes of which 60 were generated, the old nodes end at 940 and the first new one is
  // 941.
  const int32_t N0 = iglobal(w::node_count) - static_cast<int32_t>(generated);
  int32_t nodes = 0;
  for (int32_t n = 1; n <= N0; ++n) {
    if (node_mark[static_cast<size_t>(n)] == 0) continue;
    // The mark turns into the rebar node number, which the truss records below refer to.
    node_mark[static_cast<size_t>(n)] = ++nodes;
    at(R.in, nodes, 2) = n;
    at(R.in, nodes, 7) = part_mark[static_cast<size_t>(node_part[static_cast<size_t>(n)])];
  }
  int32_t t = 0;
  for (int32_t r = 1; r <= lines.count; ++r) {
    const int32_t p = part_u2i(lines.i(r, 2), 0);
    const int32_t n1 = node_u2i(lines.i(r, 3), 0), n2 = node_u2i(lines.i(r, 4), 0);
    const BarMaterial m = bar_material(p, kElement, r, 2);
    ++t;
    int32_t* it = &at(R.it, t, 1);
    // Words 1 and 2 hold rebar node numbers, words 7 and 8 the model nodes behind them; the two
    // must be changed together, as init_rebar_merge does. Word 6 is the group, word 10 the user
    // part id and word 13 the penalty option.
    it[0] = node_mark[static_cast<size_t>(n1)];
    it[1] = node_mark[static_cast<size_t>(n2)];
    it[5] = part_mark[static_cast<size_t>(p)];
    it[6] = n1;
    it[7] = n2;
    it[9] = lines.i(r, 2);
    it[12] = lines.i(r, 5);
    rebar_generate_truss(n1, n2, m, it, &at(R.rt, t, 1), lines.i(r, 1));
  }
  int32_t eid = 0;
  // Generated bars take ids above the largest one given: with lines up to 500 the first gets 501.
  for (int32_t r = 1; r <= lines.count; ++r) eid = std::max(eid, lines.i(r, 1));
  if (comps.count > 0) {
    korvane::write_iinfo("[ COMPONENT REBAR ]", 0, 19, 0);
    korvane::write_blank();
  }
  int32_t next_node = N0;
  auto x = db_segment(ip_node_coord);
  auto x0 = db_segment(ip_node_ini_coord);
  for (int32_t c = 1; c <= comps.count; ++c) {
    const int32_t p = part_u2i(comps.i(c, 2), 0);
    const int32_t group = part_mark[static_cast<size_t>(p)];
    const BarMaterial m = bar_material(p, kComponent, c, 2);
    // Without a coordinate system the local frame is the global one.
    double origin[3] = {0, 0, 0}, axis[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    const int32_t csys = comps.i(c, 6);
    if (csys != 0) {
      const int32_t k = csys_u2i(csys, 0);
      if (k == 0) korvane::error1(kComponent, c, 1, 6, 13, 1, csys, 0, 0);
      const double* rd = &db_word(ip_csys_rdat, 100 * int64_t{k - 1} + 1);
      for (int d = 0; d < 3; ++d) {
        origin[d] = rd[d];
        // The record holds the origin in words 1 to 3 and the three axes one after the other from
        // word 4.
        for (int a = 0; a < 3; ++a) axis[a][d] = rd[3 + 3 * a + d];
      }
    }
    const Lattice g = component_lattice(comps, c);
    // A new node at local point q: its rebar node record and coordinates.
    auto add_node = [&](const double* q) {
      double y[3];
      for (int d = 0; d < 3; ++d) y[d] = origin[d] + q[0] * axis[0][d] + q[1] * axis[1][d] + q[2] * axis[2][d];
      // The transformation of an include applies to the point already turned into the global
      // frame, so it comes second.
      if (comps.i(c, 8) != 0) keyword::include_transform_coordinate(y, comps.i(c, 8));
      const int32_t n = ++next_node;
      // Current and initial coordinates start out equal; setting one alone would show up as a
      // displacement.
      for (int d = 0; d < 3; ++d) x(3 * int64_t{n} - 2 + d) = x0(3 * int64_t{n} - 2 + d) = y[d];
      ++nodes;
      at(R.in, nodes, 2) = n;
      at(R.in, nodes, 7) = group;
      // Returns the rebar node number, not the model node; the lattice and the chains store the
      // former.
      return nodes;
    };
    const int32_t nx = g.n[0], ny = g.n[1], nz = g.n[2];
    std::vector<int32_t> lattice(static_cast<size_t>(g.lattice_nodes()));
    auto lat = [&](int32_t i, int32_t j, int32_t k) -> int32_t& {
      // The first axis runs fastest, as in the loops that fill it.
      return lattice[static_cast<size_t>(i + (nx + 1) * (j + (ny + 1) * k))];
    };
    for (int32_t k = 0; k <= nz; ++k)
      for (int32_t j = 0; j <= ny; ++j)
        for (int32_t i = 0; i <= nx; ++i) {
          // Dividing by grid rather than n is what lets an axis without cells work: its single
          // point is 0 / 1 and lands on the low corner.
          const double q[3] = {g.lo[0] + double(i) / g.grid[0] * g.len[0], g.lo[1] + double(j) / g.grid[1] * g.len[1],
                               g.lo[2] + double(k) / g.grid[2] * g.len[2]};
          lat(i, j, k) = add_node(q);
        }
    // Inner nodes, axis by axis, then the bars in the same order.
    struct Chain {
      // End points and inner nodes of one cell edge, as rebar node numbers.
      int32_t from, to;
      std::vector<int32_t> inner;
    };
    std::vector<Chain> chains;
    auto edge = [&](int a, int32_t i, int32_t j, int32_t k) {
      // Cell edge along axis a ending at lattice point (i, j, k).
      int32_t lo[3] = {i, j, k};
      --lo[a];
      Chain ch{lat(lo[0], lo[1], lo[2]), lat(i, j, k), {}};
      const int32_t idx[3] = {i, j, k};
      for (int32_t s = 1; s <= g.inner[a]; ++s) {
        double q[3];
        for (int d = 0; d < 3; ++d) q[d] = g.lo[d] + double(idx[d]) / g.grid[d] * g.len[d];
        // Steps evenly from the lower end of the cell: with length 10, 2 cells and 4 inner nodes,
        // the first node of the second cell lies at 5 + 1 = 6.
        q[a] = g.lo[a] + double(idx[a] - 1) / g.grid[a] * g.len[a] + double(s) / ((g.inner[a] + 1) * g.grid[a]) * g.len[a];
        ch.inner.push_back(add_node(q));
      }
      chains.push_back(ch);
    };
    // The loops visit n cells on each line of the axis, the same product that inner_nodes() and
    // bars() count. Their nesting fixes the numbers of the new nodes.
    if (g.bars_on[0])
      for (int32_t k = 0; k <= nz; ++k)
        for (int32_t j = 0; j <= ny; ++j)
          for (int32_t i = 1; i <= nx; ++i) edge(0, i, j, k);
    if (g.bars_on[1])
      for (int32_t i = 0; i <= nx; ++i)
        for (int32_t k = 0; k <= nz; ++k)
          for (int32_t j = 1; j <= ny; ++j) edge(1, i, j, k);
    if (g.bars_on[2])
      for (int32_t j = 0; j <= ny; ++j)
        for (int32_t i = 0; i <= nx; ++i)
          for (int32_t k = 1; k <= nz; ++k) edge(2, i, j, k);
    for (const Chain& ch : chains) {
      std::vector<int32_t> run{ch.from};
      run.insert(run.end(), ch.inner.begin(), ch.inner.end());
      run.push_back(ch.to);
      // Neighbours in the run become bars, so an edge without inner nodes gives one bar from end
      // to end.
      for (size_t b = 0; b + 1 < run.size(); ++b) {
        ++t;
        int32_t* it = &at(R.it, t, 1);
        it[0] = run[b];
        it[1] = run[b + 1];
        it[5] = group;
        it[6] = at(R.in, run[b], 2);
        it[7] = at(R.in, run[b + 1], 2);
        it[9] = comps.i(c, 2);
        it[12] = static_cast<int32_t>(std::lround(comps.r(c, 8)));
        // Reads the coordinates of both model nodes, so these must have been written by add_node
        // before.
        rebar_generate_truss(it[6], it[7], m, it, &at(R.rt, t, 1), ++eid);
      }
    }
    // Echo.
    const std::string title(init_mesh::record_title(comps.text(c, 80), 80));
    const std::string shown(keyword::trim_text(title));
    korvane::write_cinfo(report_label("TITLE"), shown, 30, static_cast<int32_t>(shown.size()));
    korvane::write_iinfo(report_label("Component ID"), comps.i(c, 1), 30, 1);
    korvane::write_iinfo(report_label("Part ID"), comps.i(c, 2), 30, 1);
    korvane::write_iinfo(report_label("Coordinate system ID"), csys, 30, 1);
    korvane::write_iinfo(report_label("N1"), nx, 30, 1);
    korvane::write_iinfo(report_label("N2"), ny, 30, 1);
    korvane::write_iinfo(report_label("N3"), nz, 30, 1);
    static constexpr const char* kLo[3] = {"x1", "y1", "z1"};
    static constexpr const char* kHi[3] = {"x2", "y2", "z2"};
    for (int a = 0; a < 3; ++a) korvane::write_rinfo(report_label(kLo[a]), g.lo[a], 30);
    for (int a = 0; a < 3; ++a) korvane::write_rinfo(report_label(kHi[a]), g.lo[a] + g.len[a], 30);
    korvane::write_rinfo(report_label("h"), g.h, 30);
    korvane::write_iinfo(report_label("penalty"), static_cast<int32_t>(std::lround(comps.r(c, 8))), 30, 1);
    korvane::write_blank();
  }
  // Sums the bar masses into word 1 of the group and word 10 of the part once the trusses from
  // both commands exist.
  for (int32_t k = 1; k <= t; ++k) {
    const double m = at(R.rt, k, 1);
    at(R.rg, at(R.it, k, 6), 1) += m;
    const int32_t p = part_u2i(at(R.it, k, 10), 0);
    rdata(1000 * int64_t{p - 1} + 10) += m;
  }
}

int32_t rebar_change_part(int32_t from, int32_t to, const std::function<bool(const double*)>& inside,
                          int32_t keyword, int32_t instance, int32_t line, int32_t field) {
  // Gives the trusses whose midpoint passes the test the material of another part and returns how
  // many were changed. A from of 0 takes bars of any part. The spring limit in word 17 goes back
  // to its start value here, so a change made after init_rebar_4 would lose it.
  if (iglobal(w::rebar_truss_count) == 0) return 0;
  // May be 0 for an unknown part; that is reported at the first truss to be changed, so a command
  // that selects no bar passes quietly.
  const int32_t target = part_u2i(to, 0);
  Records R = records();
  auto x = db_segment(ip_node_coord);
  auto mass = db_segment(ip_node_mass);
  auto rdata = db_segment(ip_part_rdata);
  int32_t count = 0;
  for (int32_t t = 1; t <= R.trusses; ++t) {
    int32_t* it = &at(R.it, t, 1);
    double* rt = &at(R.rt, t, 1);
    if (from != 0 && it[9] != from) continue;
    const int32_t n1 = it[6], n2 = it[7];
    double mid[3];
    for (int d = 0; d < 3; ++d) mid[d] = 0.5 * (x(3 * int64_t{n1} - 2 + d) + x(3 * int64_t{n2} - 2 + d));
    if (!inside(mid)) continue;
    ++count;
    // The target part's bar material in place of the old one: the truss
    // keeps its group, nodes and element id; its mass leaves the old part
    // and its nodes and comes with the new material.
    if (target == 0 || part_mtype(target) != kRebarMaterial) korvane::error1(keyword, instance, line, field, 4, 1, to, 0, 0);
    const BarMaterial m = bar_material(target, keyword, instance, field);
    // Saved before rebar_generate_truss overwrites it; the old share has to leave the nodes, the
    // group and the part with the old value.
    const double old_mass = rt[0];
    mass(n1) -= 0.5 * old_mass;
    mass(n2) -= 0.5 * old_mass;
    at(R.rg, it[5], 1) -= old_mass;
    const int32_t source = part_u2i(it[9], 0);
    if (source >= 1) rdata(1000 * int64_t{source - 1} + 10) -= old_mass;
    const int32_t eid = it[11];
    rebar_generate_truss(n1, n2, m, it, rt, eid);
    it[9] = to;
    at(R.rg, it[5], 1) += rt[0];
    rdata(1000 * int64_t{target - 1} + 10) += rt[0];
    // Set so that the target part is marked like the parts of the element lines in init_rebar_2.
    rdata(1000 * int64_t{target - 1} + 53) = 1.0;
  }
  return count;
}

void init_rebar_state() {
  const init_mesh::Records lines(rebar_state_keyword);
  // Needs the trusses in place, as the lines refer to their element ids.
  if (lines.count == 0 || iglobal(w::rebar_truss_count) == 0) return;
  Records R = records();
  // The line of each element id; a later line for the same id wins.
  int32_t largest = 0;
  for (int32_t t = 1; t <= R.trusses; ++t) largest = std::max(largest, at(R.it, t, 12));
  std::vector<int32_t> line_of(static_cast<size_t>(largest) + 1, 0);
  for (int32_t k = 1; k <= lines.count; ++k) {
    const int32_t id = lines.i(k, 1);
    // Ids outside the range of the trusses would not fit the table; they are left out and get a
    // warning at the end.
    if (id >= 1 && id <= largest) line_of[static_cast<size_t>(id)] = k;
  }
  std::vector<char> used(static_cast<size_t>(lines.count) + 1, 0);
  for (int32_t t = 1; t <= R.trusses; ++t) {
    const int32_t k = line_of[static_cast<size_t>(at(R.it, t, 12))];
    if (k == 0) continue;
    used[static_cast<size_t>(k)] = 1;
    // Diameter, reference length, damage, plastic strain and axial stress.
    int w = 1;
    // Real fields 1 to 5 of the line go to these words in this order.
    for (int word : {4, 5, 8, 9, 11}) at(R.rt, t, word) = lines.r(k, w++);
    // The elastic energy of the preset stress is there from the start: the
    // group shows it before the first update and keeps it as stored energy.
    const double E = at(R.rt, t, 2), sig = at(R.rt, t, 11);
    if (E > 0.0) {
      // An area of 1e-4, length 0.1, stress 2e8 and modulus 2e11 give an energy of 1. Area and
      // length must already be those of the line, where it sets them.
      const double We = 0.5 * at(R.rt, t, 3) * at(R.rt, t, 5) * sig * sig / E;
      at(R.rg, at(R.it, t, 6), 3) += We;
      // rebar_force_update clears word 3 in each step, while word 7 is not touched there.
      at(R.rg, at(R.it, t, 6), 7) += We;
    }
  }
  // A line that names no truss sets nothing: say so at the line.
  for (int32_t k = 1; k <= lines.count; ++k) {
    const int32_t id = lines.i(k, 1);
    // A line replaced by a later one for the same id is no mistake worth a warning.
    const bool overridden = id >= 1 && id <= largest && line_of[static_cast<size_t>(id)] != k;
    if (!used[static_cast<size_t>(k)] && !overridden) korvane::warning1(rebar_state_keyword, k, 1, 1, 909, id);
  }
}

void init_rebar_merge() {
  const init_mesh::Records recs(rebar_merge_keyword);
  const int32_t groups = iglobal(w::rebar_set_count);
  if (recs.count == 0 || groups == 0) return;
  // The commands' tolerances and selections were checked when the nodes of
  // the elements were merged.
  const auto x = db_segment(ip_node_coord);
  const Records R = records();
  auto node_mass = db_segment(ip_node_mass);
  const int32_t parts = iglobal(w::part_count);
  std::vector<int> list(static_cast<size_t>(parts) + 1);
  for (int32_t c = 1; c <= recs.count; ++c) {
    // Compared strictly below, so a tolerance of 0 joins nothing.
    const double tol = recs.r(c, 1);
    // The two selections: user ids of their rebar parts (other parts hold
    // no rebar nodes).
    std::vector<int32_t> chosen[2];
    for (int e = 0; e < 2; ++e) {
      int32_t type = recs.i(c, 1 + 2 * e);
      int32_t id = recs.i(c, 2 + 2 * e);
      if (type == 100) {
        type = 7;
        id = -100;
      }
      // A part read from an include takes the include's part id offset.
      if (type == 6 && recs.i(c, 6) != 0) {
        int32_t nid = 0, eid = 0, pid = 0;
        keyword::include_transform_id_off(nid, eid, pid, recs.i(c, 6));
        id += pid;
      }
      int count = 0;
      // Fills the front of the list with count part ids, so the list has to have room for the
      // whole part table.
      mark_parts_in_entity(list.data(), count, type, id, rebar_merge_keyword);
      for (int k = 0; k < count; ++k) chosen[e].push_back(list[static_cast<size_t>(k)]);
    }
    // Rebar nodes of each selection, by the part of their group.
    std::vector<char> inA(static_cast<size_t>(R.nodes) + 1, 0), inB(static_cast<size_t>(R.nodes) + 1, 0);
    for (int32_t r = 1; r <= R.nodes; ++r) {
      // A node is selected through the part of its group, which is compared as a user id.
      const int32_t uid = at(R.ig, at(R.in, r, 7), 1);
      inA[static_cast<size_t>(r)] = std::find(chosen[0].begin(), chosen[0].end(), uid) != chosen[0].end();
      inB[static_cast<size_t>(r)] = std::find(chosen[1].begin(), chosen[1].end(), uid) != chosen[1].end();
    }
    // rep[j] is the node that takes the place of j; 0 means j stays.
    std::vector<int32_t> rep(static_cast<size_t>(R.nodes) + 1, 0);
    int32_t merged = 0;
    for (int32_t j = 1; j <= R.nodes; ++j) {
      if (!inA[static_cast<size_t>(j)]) continue;
      const int32_t gj = at(R.in, j, 2);
      for (int32_t i = 1; i <= R.nodes; ++i) {
        if (i == j || !inB[static_cast<size_t>(i)]) continue;
        // Nodes in both selections meet twice. Taking the pair from the higher number alone avoids
        // a loop: of 3 and 7, node 7 is replaced by 3 and not the other way round as well.
        if (inB[static_cast<size_t>(j)] && inA[static_cast<size_t>(i)] && j < i) continue;
        const int32_t gi = at(R.in, i, 2);
        // Rebar nodes that are one model node already (joined with the
        // element nodes) are not merged again.
        if (gi == gj) continue;
        double d2 = 0.0;
        for (int d = 0; d < 3; ++d) d2 += (x(3 * int64_t{gj} - 2 + d) - x(3 * int64_t{gi} - 2 + d)) *
                                          (x(3 * int64_t{gj} - 2 + d) - x(3 * int64_t{gi} - 2 + d));
        if (!(std::sqrt(d2) < tol)) continue;
        // Counts nodes that vanish, not pairs, so a node with two matches counts once.
        if (rep[static_cast<size_t>(j)] == 0) ++merged;
        rep[static_cast<size_t>(j)] = i;
        node_mass(gi) += node_mass(gj);
        // Cleared at once, so a further match of the same node adds nothing and the total mass
        // stays the same.
        node_mass(gj) = 0.0;
      }
    }
    auto root = [&](int32_t r) {
      // Follows a chain such as 9 to 5 to 2 down to the node that remains; the step limit ends the
      // walk if the links should ever form a ring.
      for (int32_t steps = 0; rep[static_cast<size_t>(r)] != 0 && steps <= R.nodes; ++steps) r = rep[static_cast<size_t>(r)];
      return r;
    };
    for (int32_t t = 1; t <= R.trusses; ++t)
      for (int end = 0; end < 2; ++end) {
        const int32_t r = root(at(R.it, t, 1 + end));
        at(R.it, t, 1 + end) = r;
        // The model node follows the rebar node, or forces and positions would still use the
        // replaced one.
        at(R.it, t, 7 + end) = at(R.in, r, 2);
      }
    // The echo counts the rebar nodes with the element nodes.
    merge_duplicated_nodes_count(c, merged);
  }
}

void init_rebar_3() {
  if (iglobal(w::rebar_node_count) == 0) return;
  Records R = records();
  const HostGrid g = build_host_grid();
  // Without hosts the bar nodes keep host 0, which the step routines read as free.
  if (g.empty) return;
  auto x = db_segment(ip_node_coord);
  for (int32_t r = 1; r <= R.nodes; ++r) {
    const int32_t node = at(R.in, r, 2);
    double p[3];
    for (int d = 0; d < 3; ++d) p[d] = x(3 * int64_t{node} - 2 + d);
    int32_t e = 0, f = 0;
    double xi[4];
    // On a miss the host words stay 0 and the node moves with its bars; the search below is there
    // to place the warning.
    if (!find_host(g, p, 1e-10, e, f, xi)) {
      // A bar end outside every solid moves with its bar alone; the warning
      // stands at the first line that names the node.
      const int32_t uid = node_i2u(node);
      const init_mesh::Records lines(kElement);
      int32_t line = 0, field = 0;
      // Nodes generated by a component stand in no element line, so line and field remain 0 for
      // them.
      for (int32_t k = 1; k <= lines.count && line == 0; ++k)
        for (int q : {3, 4})
          if (line == 0 && lines.i(k, q) == uid) {
            line = k;
            field = q;
          }
      korvane::warning1(kElement, line, 1, field, 908, uid);
      continue;
    }
    // Words 3 and 4 name the current host and change when the node slips; 23 and 24 keep the first
    // one. The coordinates are doubled in the same way, and the difference between the two sets is
    // what the slip is measured from.
    at(R.in, r, 3) = at(R.in, r, 23) = e;
    at(R.in, r, 4) = at(R.in, r, 24) = f;
    at(R.in, r, 8) = element_pid(e, f);
    for (int k = 0; k < 4; ++k) at(R.rn, r, 1 + k) = at(R.rn, r, 21 + k) = xi[k];
  }
  if (iglobal(w::run_report) == 1 && iglobal(w::rebar_contact) == 1) {
    constexpr int kContact = 101;
    // The unit may be open already from other contacts; the head is written by whoever opens it.
    if (!korvane::ascii_unit(kContact)) {
      if (!korvane::ascii_open(kContact, korvane::file_name_path(2), korvane::AsciiStatus::unknown, true)) return;
      korvane::write_unit_system_out(kContact);
      korvane::ascii_write_line(kContact, "#------------------------------------------|--------|");
      korvane::ascii_write_line(kContact, "#                  title                   |   id   |");
      korvane::ascii_write_line(kContact, "#------------------------------------------|--------|");
    }
    korvane::ascii_write_line(kContact, korvane::fortran_write("(a42,i10)", std::string("#%Rebar -> FE"), 0));
    korvane::ascii_write_line(kContact, "#");
  }
}

void init_rebar_4() {
  // Coupling springs: trusses with the penalty option are tied to the host
  // material along their length by element-point springs at equally spaced
  // points (the end nodes are tied by the bond of the force transfer).
  if (iglobal(w::rebar_truss_count) == 0) return;
  // Looks for the penalty option first, since building the grid is costly and most steps below
  // need it.
  bool wanted = false;
  {
    const Records R = records();
    for (int32_t t = 1; t <= R.trusses; ++t) wanted = wanted || at(R.it, t, 13) != 0;
  }
  if (!wanted) return;
  const HostGrid g = build_host_grid();
  if (g.empty) return;
  const int32_t trusses = iglobal(w::rebar_truss_count);
  auto host_size = [](int32_t e, int32_t f) {
    // Edge of a cube of the same volume, divided by the order of the element: a volume of 8 gives
    // 2, and 1 for a quadratic one. Higher orders thus get more coupling points.
    double h = std::cbrt(std::max(0.0, element_volume(e, f)));
    if (f == 3 || f == 4 || f == 8) h *= 0.5;
    else if (f == 5 || f == 6 || f == 9) h /= 3.0;
    return h;
  };
  for (int32_t t = 1; t <= trusses; ++t) {
    // The spring segments may grow below: the records are fetched anew.
    const Records R = records();
    if (at(R.it, t, 13) == 0) continue;
    const int32_t r1 = at(R.it, t, 1), r2 = at(R.it, t, 2);
    const int32_t e1 = at(R.in, r1, 3), f1 = at(R.in, r1, 4), e2 = at(R.in, r2, 3), f2 = at(R.in, r2, 4);
    // A bar with a free end gets no springs, so init_rebar_3 has to run first.
    if (e1 == 0 || e2 == 0) continue;
    const double h = std::min(host_size(e1, f1), host_size(e2, f2));
    const int32_t n1 = at(R.it, t, 7), n2 = at(R.it, t, 8);
    const auto x = db_segment(ip_node_coord);
    double a[3], b[3];
    for (int d = 0; d < 3; ++d) a[d] = x(3 * int64_t{n1} - 2 + d), b[d] = x(3 * int64_t{n2} - 2 + d);
    const double L = std::sqrt((b[0] - a[0]) * (b[0] - a[0]) + (b[1] - a[1]) * (b[1] - a[1]) + (b[2] - a[2]) * (b[2] - a[2]));
    if (!(h > 0.0)) continue;
    // One point per host size along the bar. A bar shorter than half that size rounds to 0 and
    // gets none; the upper bound keeps an extreme ratio from overflowing.
    const int64_t n = std::llround(std::min(L / h, 1e6));
    const double truss_mass = at(R.rt, t, 1);
    for (int64_t k = 1; k <= n; ++k) {
      // Three points sit at 0.25, 0.5 and 0.75: the ends are left out.
      const double tk = static_cast<double>(k) / static_cast<double>(n + 1);
      double p[3];
      for (int d = 0; d < 3; ++d) p[d] = (1.0 - tk) * a[d] + tk * b[d];
      int32_t e = 0, f = 0;
      double xi[4] = {0, 0, 0, 0};
      // A point in a gap between the solids gets no spring; the others keep their share unchanged.
      if (!find_host(g, p, 1e-8, e, f, xi)) continue;
      const double m = 0.1 * std::max(element_mass(e, f), truss_mass) / static_cast<double>(n);
      const double dt = rglobal(w::dt_rebars);
      // Chosen to suit the current bar step: the root of m / stiffness is that step, so the limit
      // below comes out as half of it.
      const double stiffness = m / (dt * dt);
      const double along[4] = {tk, 0.0, 0.0, 0.0};
      init_spring_3d(t, e, 101, f, along, xi, stiffness, m, 0);
      // Fetched after init_spring_3d, which may have moved the segments; the pointers in R must
      // not be used for this write.
      double& limit = at(records().rt, t, 17);
      limit = std::min(limit, 0.5 * std::sqrt(m / stiffness));
    }
  }
}

void init_rebar_5() {
  const init_mesh::Records recs(rebar_coupling_keyword);
  if (recs.count == 0 || iglobal(w::rebar_truss_count) == 0) return;
  korvane::write_iinfo("[ COUPLING REBAR ]", 0, 18, 0);
  korvane::write_blank();
  Records R = records();
  const int32_t parts = iglobal(w::part_count);
  std::vector<int> rebar(static_cast<size_t>(parts) + 1), concrete(static_cast<size_t>(parts) + 1);
  for (int32_t r = 1; r <= recs.count; ++r) {
    int rebar_id = recs.i(r, 3), concrete_id = recs.i(r, 5);
    int na = 0, nb = 0;
    mark_parts_in_entity(rebar.data(), na, recs.i(r, 2), rebar_id, rebar_coupling_keyword);
    mark_parts_in_entity(concrete.data(), nb, recs.i(r, 4), concrete_id, rebar_coupling_keyword);
    std::vector<int32_t> hosts;
    // The host part kept in a node's word 8 is an internal number, so the concrete ids are
    // converted before they are compared.
    for (int k = 0; k < nb; ++k) hosts.push_back(part_u2i(concrete[static_cast<size_t>(k)], 0));
    auto in_concrete = [&](int32_t P) {
      // Host 0 means no host and does not count as concrete.
      return P != 0 && std::find(hosts.begin(), hosts.end(), P) != hosts.end();
    };
    const int32_t mode = recs.i(r, 6);
    int32_t counter = 0;
    for (int k = 0; k < na; ++k)
      for (int32_t t = 1; t <= R.trusses; ++t) {
        int32_t* it = &at(R.it, t, 1);
        // Passing over deleted bars keeps a second command, or a part listed twice, from counting
        // them again.
        if (it[8] != 0 || it[9] != rebar[static_cast<size_t>(k)]) continue;
        if (mode == 0) {
          // Both ends have to lie in the concrete; one end outside or without a host deletes the
          // bar. Word 9 set to 1 makes rebar_force_update skip it.
          if (!in_concrete(at(R.in, it[0], 8)) || !in_concrete(at(R.in, it[1], 8))) {
            it[8] = 1;
            ++counter;
          }
          continue;
        }
        for (int32_t end : {it[0], it[1]}) {
          const int32_t P = at(R.in, end, 8);
          if (P != 0 && !in_concrete(P)) {
            // The other modes keep the bar and untie the end from its host. Word 8 is cleared as
            // well, so a node shared by two bars is counted once.
            at(R.in, end, 3) = at(R.in, end, 4) = at(R.in, end, 8) = 0;
            ++counter;
          }
        }
      }
    const std::string title(keyword::trim_text(init_mesh::record_title(recs.text(r, 160), 160)));
    char type_a[21] = {}, type_b[21] = {};
    get_entity_type(recs.i(r, 2), type_a);
    get_entity_type(recs.i(r, 4), type_b);
    const std::string ta(keyword::trim_text(std::string_view(type_a, 20)));
    const std::string tb(keyword::trim_text(std::string_view(type_b, 20)));
    korvane::write_cinfo(report_label("TITLE"), title, 30, static_cast<int32_t>(title.size()));
    korvane::write_iinfo(report_label("Command ID"), recs.i(r, 1), 30, 1);
    korvane::write_cinfo(report_label("Rebar entity type"), ta, 30, static_cast<int32_t>(ta.size()));
    korvane::write_iinfo(report_label("Rebar entity ID"), recs.i(r, 3), 30, 1);
    korvane::write_cinfo(report_label("Concrete entity type"), tb, 30, static_cast<int32_t>(tb.size()));
    korvane::write_iinfo(report_label("Concrete entity ID"), recs.i(r, 5), 30, 1);
    korvane::write_iinfo(report_label(mode == 0 ? "Deleted rebar elements" : "Deactivated coupling points"), counter,
                         30, 1);
    korvane::write_blank();
  }
}

void init_rebar_hinge() {
  if (iglobal(w::rebar_truss_count) == 0) return;
  Records R = records();
  for (int32_t t = 1; t <= R.trusses; ++t) {
    const int32_t a = at(R.it, t, 1), b = at(R.it, t, 2);
    for (int32_t n : {a, b}) {
      // Modulus, initial yield stress and diameter for the hinge at this node; where bars differ,
      // the last one to be visited decides.
      at(R.rn, n, 41) = at(R.rt, t, 2);
      at(R.rn, n, 42) = bar_curve(at(R.it, t, 3), 0.0);
      at(R.rn, n, 43) = at(R.rt, t, 4);
    }
    // The words above are set for the ends of every truss, but a bar without the bending option
    // creates no links.
    if (at(R.it, t, 11) == 0) continue;
    // Words 27 and 28 keep the trusses towards the neighbours of words 25
    // and 26: a hinge whose truss has failed carries no moment.
    auto link = [&](int32_t end, int32_t partner) {
      int32_t& w25 = at(R.in, end, 25);
      int32_t& w26 = at(R.in, end, 26);
      // The first two neighbours fill words 25 and 26. A third turns word 25 into -1, which marks
      // a branching point; no hinge is defined there.
      if (w25 == 0) {
        w25 = partner;
        at(R.in, end, 27) = t;
      } else if (w26 == 0) {
        w26 = partner;
        at(R.in, end, 28) = t;
      } else {
        w25 = -1;
      }
    };
    link(a, b);
    link(b, a);
  }
  auto x = db_segment(ip_node_coord);
  for (int32_t n = 1; n <= R.nodes; ++n) {
    int32_t& w25 = at(R.in, n, 25);
    int32_t& w26 = at(R.in, n, 26);
    // A bar end has one neighbour and a branch is marked -1; both are cleared, so later code can
    // test for 0 alone.
    if (w25 == -1 || w26 == 0) {
      w25 = w26 = 0;
      at(R.in, n, 27) = at(R.in, n, 28) = 0;
      continue;
    }
    double u[2][3];
    const int32_t self = at(R.in, n, 2);
    const int32_t other[2] = {at(R.in, w25, 2), at(R.in, w26, 2)};
    for (int s = 0; s < 2; ++s) {
      for (int d = 0; d < 3; ++d) u[s][d] = x(3 * int64_t{other[s]} - 2 + d) - x(3 * int64_t{self} - 2 + d);
      double len;
      normalize(u[s], len);
    }
    double c[3];
    cross(u[0], u[1], c);
    // Rounding can lift the sine just above 1, where the arc sine has no value.
    const double s = std::clamp(std::sqrt(dot(c, c)), -1.0, 1.0);
    double theta = std::asin(s);
    // The angle measures the bend away from a straight bar: opposite directions give 0, a right
    // angle pi / 2, and two bars 60 degrees apart give 180 - 60 = 120 degrees.
    if (dot(u[0], u[1]) > 0.0) theta = 3.141592653589793 - theta;
    // The angle at the start is the rest angle, so a bar that is bent in the input is free of
    // moment.
    at(R.rn, n, 40) = theta;
  }
}

namespace {

// Velocity of the host element at a bar node: its other nodes' velocities
// weighed by the bar node's shape function values g.
void host_velocity_at(const int32_t* nodes, const double* g, int32_t f, int32_t node, const double* v, double vh[3]) {
  vh[0] = vh[1] = vh[2] = 0.0;
  for (int k = 0; k < db_family_nodes[f]; ++k) {
    // A bar node merged into its host would otherwise feed on its own velocity.
    if (nodes[k] == node) continue;
    for (int d = 0; d < 3; ++d) vh[d] += g[k] * v[3 * (nodes[k] - 1) + d];
  }
}

}  // namespace

int32_t rebar_share_start_velocity() {
  // Makes bars and hosts start with one velocity without changing the momentum. First the momentum
  // the bar nodes have in excess is gathered on the host nodes, then the hosts move, and last the
  // bar nodes take the new host velocity. Returns the number of bar nodes that differed from their
  // host.
  if (iglobal(w::rebar_truss_count) == 0 || iglobal(w::rebar_node_count) == 0) return 0;
  Records R = records();
  const int64_t n = iglobal(w::node_count);
  if (n <= 0) return 0;
  double* v = seg::need(ip_node_velo, 3 * n);
  const double* mass = seg::need(ip_node_mass, n);
  // Host node momentum to add and the mass it spreads over (the node's own
  // and the shares of the bar nodes it carries).
  std::vector<double> push(3 * static_cast<size_t>(n), 0.0), carried(static_cast<size_t>(n), 0.0);
  std::vector<char> host(static_cast<size_t>(n), 0);
  int32_t nodes[64];
  double g[64];
  int32_t shared = 0;
  auto tied = [&](int32_t r) {
    const int32_t* in = &at(R.in, r, 1);
    // Host present, a valid family and no slip; a slipping node keeps a velocity of its own.
    return in[2] != 0 && in[3] >= 1 && in[3] <= 9 && in[5] == 0;
  };
  for (int32_t r = 1; r <= R.nodes; ++r) {
    if (!tied(r)) continue;
    const int32_t* in = &at(R.in, r, 1);
    const int32_t node = in[1], f = in[3];
    element_nodes(in[2], f, nodes);
    element_sfun_geo(&at(R.rn, r, 1), f, g);
    double vh[3];
    host_velocity_at(nodes, g, f, node, v, vh);
    const double* vr = v + 3 * (node - 1);
    const double dv[3] = {vr[0] - vh[0], vr[1] - vh[1], vr[2] - vh[2]};
    const double scale = dot(vr, vr) + dot(vh, vh);
    const double m = mass[node - 1];
    for (int k = 0; k < db_family_nodes[f]; ++k) {
      if (nodes[k] == node || nodes[k] < 1) continue;
      host[static_cast<size_t>(nodes[k] - 1)] = 1;
      // Counted also for bar nodes that already move with the host, since their mass has to be
      // moved along.
      carried[static_cast<size_t>(nodes[k] - 1)] += g[k] * m;
    }
    // Rounding apart, the bar already moves with its host.
    if (!(dot(dv, dv) > 1e-24 * scale) || !(m > 0.0)) continue;
    // The test above compares squares, so the limit is a relative speed of 1e-12.
    ++shared;
    for (int k = 0; k < db_family_nodes[f]; ++k) {
      if (nodes[k] == node || nodes[k] < 1) continue;
      for (int d = 0; d < 3; ++d) push[3 * static_cast<size_t>(nodes[k] - 1) + static_cast<size_t>(d)] += g[k] * m * dv[d];
    }
  }
  if (shared == 0) return 0;
  double* vabs = seg::optional(ip_node_vabs, n);
  for (int64_t k = 0; k < n; ++k) {
    if (!host[static_cast<size_t>(k)]) continue;
    // A host node of mass 3 at rest with a bar node of mass 1 at speed 8 gets 8 / 4 = 2; both then
    // move at 2 and the momentum is still 8.
    const double M = mass[k] + carried[static_cast<size_t>(k)];
    if (!(M > 0.0)) continue;
    for (int d = 0; d < 3; ++d) v[3 * k + d] += push[3 * static_cast<size_t>(k) + static_cast<size_t>(d)] / M;
    // The stored speed has to follow the velocity where that segment exists.
    if (vabs) vabs[k] = std::sqrt(dot(v + 3 * k, v + 3 * k));
  }
  // A second round, as a host node may carry several bar nodes: the velocities are read once the
  // hosts are complete.
  for (int32_t r = 1; r <= R.nodes; ++r) {
    if (!tied(r)) continue;
    const int32_t* in = &at(R.in, r, 1);
    const int32_t node = in[1], f = in[3];
    element_nodes(in[2], f, nodes);
    element_sfun_geo(&at(R.rn, r, 1), f, g);
    double vh[3];
    host_velocity_at(nodes, g, f, node, v, vh);
    for (int d = 0; d < 3; ++d) v[3 * (node - 1) + d] = vh[d];
    if (vabs) vabs[node - 1] = std::sqrt(dot(vh, vh));
  }
  return shared;
}

// ---------------------------------------------------------------- per step

double rebar_stress_update(RebarMaterialState& s, double de, double dt) {
  // Advances the axial stress by a strain increment, with return to the yield curve, and gives
  // back the plastic strain added. The state passed in is changed; the caller copies it back to
  // the truss words. Zero strain leaves the state as it is.
  if (de == 0.0) return 0.0;
  const double trial = s.sig + s.E * de;
  rglobal(11390) = s.eps;
  const double sy = bar_curve(s.curve, s.eps);
  double dep = 0.0;
  if (std::fabs(trial) <= sy) {
    s.sig = trial;
    return 0.0;
  }
  // Plastic strain for a flat yield curve, and so the largest it can be when the curve rises.
  const double delta = (std::fabs(trial) - sy) / s.E;
  const double s2 = bar_curve(s.curve, s.eps + delta);
  const double step = std::max(dt, 1e-20);
  if (s.q == 0.0 || s.eps0 == 0.0) {
    // The slope comes from the curve over that strain. With E = 200000, yield 400, trial stress
    // 600 and a curve value of 402, delta is 0.001, H is 2000, dep 0.00099 and the stress ends at
    // about 402.
    const double H = (s2 - sy) / delta;
    dep = delta * s.E / (H + s.E);
  } else {
    // The yield stress is raised by a factor that depends on the plastic strain rate, which
    // depends on the yield stress in turn. The rate is sought between lo and hi, beginning at 0.
    double r = 0.0, f = 1.0, lo = 0.0, hi = delta / step;
    for (int pass = 1; pass <= 100; ++pass) {
      // At this rate the raised yield stress is above the trial stress, so there would be no
      // plastic flow: the rate is too high and goes back close to the lower bound.
      if (f * sy > std::fabs(trial)) {
        hi = std::min(hi, r);
        r = 0.9 * lo + 0.1 * hi;
        f = std::pow(1.0 + r / s.eps0, s.q);
        continue;
      }
      const double g = std::fabs(trial) - f * sy;
      dep = g / (f * s2 - f * sy + g) * g / s.E;
      // The rate that follows from the strain just found; the true one lies between it and the
      // assumed rate, so both tighten the bounds.
      const double r2 = dep / step;
      if (r2 > r) {
        lo = std::max(lo, r);
        hi = std::min(hi, r2);
      } else if (r2 < r) {
        hi = std::min(hi, r);
        lo = std::max(lo, r2);
      }
      const double f2 = std::pow(1.0 + r2 / s.eps0, s.q);
      // Ends when the factor changes by less than one part in ten thousand; after 100 passes the
      // last strain is taken.
      if (std::fabs(f2 / f - 1.0) <= 1e-4) break;
      r = 0.5 * (lo + hi);
      f = std::pow(1.0 + r / s.eps0, s.q);
    }
  }
  s.eps += dep;
  // Moves the stress back towards zero, whichever its sign.
  s.sig = trial > 0.0 ? trial - s.E * dep : trial + s.E * dep;
  // Damage grows in tension alone, and a zero Wc switches it off.
  if (s.Wc != 0.0 && s.sig > 0.0) {
    double dD = s.sig * dep / s.Wc;
    // Beyond the necking strain the growth is scaled by the bar length, to make failure less
    // dependent on the mesh: L0 = 30, d0 = 10 and k = 1.5 double it.
    if (s.k != 0.0 && s.eps >= s.eps_n) dD *= s.L0 / (s.d0 * s.k);
    s.D += dD;
  }
  return dep;
}

// Updates stress, section, time step and energies of the trusses and adds their axial forces and
// the hinge moments to the node forces. It also leaves the axis, bond area and bond strength in
// the node records, which rebar_transfer_forces needs, so it has to run before that one.
void rebar_force_update() {
  if (iglobal(w::rebar_truss_count) == 0) return;
  timer_start_(3);
  Records R = records();
  const int64_t n = iglobal(w::node_count);
  const double* x = seg::need(ip_node_coord, 3 * n);
  double* force = seg::need(ip_node_force, 3 * n);
  double* addmass = seg::optional(ip_node_addmass, n);
  auto rdata = db_segment(ip_part_rdata);
  const double dt = rglobal(w::dt), dtmin = rglobal(w::dt_min);
  // Elastic energy is summed afresh in each step, whereas the plastic work in 10196 keeps growing.
  // The group words follow the same split: 1 and 3 are cleared, 4 to 6 add up.
  rglobal(10195) = 0.0;
  rglobal(w::dt_rebars) = 1e20;
  for (int32_t g = 1; g <= R.groups; ++g) at(R.rg, g, 1) = at(R.rg, g, 3) = 0.0;
  for (int32_t r = 1; r <= R.nodes; ++r) at(R.rn, r, 5) = at(R.rn, r, 6) = at(R.rn, r, 7) = at(R.rn, r, 30) = 0.0;
  for (int32_t t = 1; t <= R.trusses; ++t) {
    int32_t* it = &at(R.it, t, 1);
    double* rt = &at(R.rt, t, 1);
    const int32_t p = part_u2i(it[9], 0);
    // Full damage or the deletion mark takes the bar out of the step for good.
    if (rt[7] >= 1.0 || it[8] == 1) {
      // The elastic energy the truss held at its last update leaves with it:
      // its group keeps it as eroded energy (once, while the stress is set).
      if (rt[10] != 0.0 && rt[1] > 0.0) at(R.rg, it[5], 6) += 0.5 * rt[2] * rt[4] * rt[10] * rt[10] / rt[1];
      it[8] = 1;
      rt[10] = rt[11] = 0.0;
      continue;
    }
    const int32_t a = it[0], b = it[1];
    // Word 30 also tells that a live bar is attached: it stays 0 for a node whose bars have all
    // failed, and the force transfer skips that node.
    for (int32_t e : {a, b}) at(R.rn, e, 30) = std::max(at(R.rn, e, 30), 0.5 * rt[12]);
    double e[3];
    for (int d = 0; d < 3; ++d) e[d] = x[3 * (it[7] - 1) + d] - x[3 * (it[6] - 1) + d];
    double L;
    normalize(e, L);
    const double Lprev = rt[5];
    // The increment relates to the length at the last update, not to the reference length.
    const double de = Lprev > 0.0 ? (L - Lprev) / Lprev : 0.0;
    RebarMaterialState s;
    s.E = rt[1];
    s.sig = rt[10];
    s.eps = rt[8];
    s.D = rt[7];
    s.q = rt[13];
    s.eps0 = rt[14];
    s.Wc = rt[6];
    s.k = rt[19];
    s.eps_n = rt[18];
    s.L0 = rt[4];
    s.d0 = rt[12];
    s.curve = it[2];
    const double dep = rebar_stress_update(s, de, dt);
    const double Lsafe = L > 0.0 ? L : rt[4];
    // Plastic flow is taken to keep the volume: an area of 100 at length 10 becomes 80 at 12.5. A
    // collapsed bar falls back on the reference length to avoid a division by zero.
    const double A = rt[2] * rt[4] / Lsafe;
    const double dnew = 2.0 * std::sqrt(A / 3.141592653);
    const double N = s.sig * A;
    // Time step, mass scaling and erosion.
    const double m = rt[0];
    // Density is mass over current volume, so this is again the inverse of the wave speed.
    const double slow = std::sqrt(m / (Lsafe * A) / s.E);
    const double dta = Lsafe * slow;
    const double Q = (1.3 * Lsafe) * (1.3 * Lsafe);
    const double dtb = (Q / dnew) * std::sqrt((12 * dnew * dnew + 16 * Q) / (9 * dnew * dnew + 48 * Q)) * slow;
    double dtr = std::min({rt[16], dta, dtb});
    if (dtmin > dtr && addmass != nullptr) {
      // The step grows with the root of the mass. To double it, a bar needs four times its mass,
      // so 3 m is added, half of it at each end.
      const double extra = 0.5 * m * ((dtmin / dtr) * (dtmin / dtr) - 1.0);
      addmass[at(R.in, a, 2) - 1] += extra;
      addmass[at(R.in, b, 2) - 1] += extra;
    }
    rglobal(w::dt_rebars) = std::min(rglobal(w::dt_rebars), dtr);
    // A frequency cut-off over the truss raises its step to the target.
    if (iglobal(w::freq_cut_count) > 0) freq_cut_rebar_dt(t, dtr);
    if (p >= 1) {
      double& w52 = rdata(1000 * int64_t{p - 1} + 52);
      // Word 52 keeps the smallest step of the part and word 51 the element that sets it; 0 means
      // that none has been entered yet.
      if (w52 == 0.0 || dtr < w52) {
        w52 = dtr;
        rdata(1000 * int64_t{p - 1} + 51) = it[11];
      }
      const double limit = rdata(1000 * int64_t{p - 1} + 6);
      // A part may set a step below which its bars are removed. The forces of this step are still
      // applied; the mark takes effect at the next update.
      if (dtb < limit || dta < limit) {
        erode_element(t, 200, 1);
        it[8] = 1;
      }
    }
    // Energies.
    const double dWp = L * A * std::fabs(s.sig) * dep;
    const double We = 0.5 * A * L * s.sig * s.sig / s.E;
    rglobal(10196) += dWp;
    rglobal(10195) += We;
    const int32_t g = it[5];
    at(R.rg, g, 1) += m;
    at(R.rg, g, 3) += We;
    at(R.rg, g, 4) += dWp;
    for (int32_t end : {a, b}) {
      // Half the bar's surface, pi / 2 times length times diameter, goes to each end as a vector
      // along the axis. Two aligned bars of length 10 and diameter 10 add up to 314 at their
      // common node.
      for (int d = 0; d < 3; ++d) at(R.rn, end, 5 + d) += 1.57075 * L * dnew * e[d];
      at(R.rn, end, 9) = rt[9];
      at(R.rn, end, 45) = std::nearbyint(rt[20]);
    }
    rt[5] = L;
    rt[3] = dnew;
    rt[10] = s.sig;
    rt[11] = N;
    rt[7] = s.D;
    rt[8] = s.eps;
    rt[15] = dep / std::max(dt, 1e-20);
    // Bond stress at the ends as rebar_transfer_forces last left it.
    rt[17] = std::max(at(R.rn, a, 16), at(R.rn, b, 16));
    for (int d = 0; d < 3; ++d) {
      // Tension pulls the first node towards the second and the second back, so the pair adds no
      // net force.
      force[3 * (it[6] - 1) + d] += N * e[d];
      force[3 * (it[7] - 1) + d] -= N * e[d];
    }
  }
  for (int32_t r = 1; r <= R.nodes; ++r) {
    double len;
    // Splits the summed vector into the bar axis at the node and, in word 8, the surface the bond
    // acts on.
    normalize(&at(R.rn, r, 5), len);
    at(R.rn, r, 8) = len;
  }
  // Hinges.
  for (int32_t i = 1; i <= R.nodes; ++i) {
    const int32_t na = at(R.in, i, 25), nb = at(R.in, i, 26);
    if (na == 0 || nb == 0) continue;
    // A hinge whose truss has failed or eroded holds nothing.
    const int32_t ta = at(R.in, i, 27), tb = at(R.in, i, 28);
    if ((ta >= 1 && at(R.it, ta, 9) != 0) || (tb >= 1 && at(R.it, tb, 9) != 0)) continue;
    const int32_t gi = at(R.in, i, 2), ga = at(R.in, na, 2), gb = at(R.in, nb, 2);
    double u1[3], u2[3], L1, L2;
    for (int d = 0; d < 3; ++d) {
      u1[d] = x[3 * (ga - 1) + d] - x[3 * (gi - 1) + d];
      u2[d] = x[3 * (gb - 1) + d] - x[3 * (gi - 1) + d];
    }
    normalize(u1, L1);
    normalize(u2, L2);
    double c[3], s;
    cross(u1, u2, c);
    normalize(c, s);
    double phi = std::asin(std::min(1.0, std::max(-1.0, s)));
    if (dot(u1, u2) > 0.0) phi = 3.141592653589793 - phi;
    double& theta0 = at(R.rn, i, 40);
    const double Eh = at(R.rn, i, 41), sy = at(R.rn, i, 42), dh = at(R.rn, i, 43);
    // Change of angle spread over half of either bar, which makes it a curvature.
    double kappa = 2.0 * (phi - theta0) / (L1 + L2);
    const double ky = 2.0 * sy / (Eh * dh);
    double plastic = 0.0;
    // Beyond first yield the curvature is cut and the rest angle follows. With both lengths 10, ky
    // = 0.01 and a change of 0.3, the curvature 0.03 is cut to 0.01, 0.1 of the angle stays
    // elastic and 0.2 becomes plastic.
    if (std::fabs(kappa) > ky) {
      kappa = std::copysign(ky, kappa);
      const double t_new = phi - 0.5 * kappa * (L1 + L2);
      plastic = std::fabs(theta0 - t_new);
      // Bound by reference to word 40, so the permanent bend is kept for the next step.
      theta0 = t_new;
    }
    // Modulus times curvature times the second moment of area of a round section.
    const double M = kappa * Eh * 3.141592653589793 * dh * dh * dh * dh / 64.0;
    double t1[3], t2[3], l;
    cross(c, u1, t1);
    normalize(t1, l);
    cross(u2, c, t2);
    normalize(t2, l);
    for (int d = 0; d < 3; ++d) {
      // The moment is applied as forces across each bar, M / L at the far node with the opposite
      // at the hinge, so the three forces add up to zero.
      force[3 * (ga - 1) + d] -= (M / L1) * t1[d];
      force[3 * (gb - 1) + d] -= (M / L2) * t2[d];
      force[3 * (gi - 1) + d] += (M / L1) * t1[d] + (M / L2) * t2[d];
    }
    // The hinge's elastic energy and plastic work belong to the group of
    // its node, as the trusses' do, so that the part sums see them.
    // |M|: a hinge closed below its rest angle holds energy as well.
    const double We = 0.5 * std::fabs(M) * std::fabs(theta0 - phi), dWp = std::fabs(M) * plastic;
    rglobal(10195) += We;
    rglobal(10196) += dWp;
    at(R.rg, at(R.in, i, 7), 3) += We;
    at(R.rg, at(R.in, i, 7), 4) += dWp;
  }
  timer_stop_(3);
}

void rebar_transfer_forces() {
  // Hands the force and mass of a bar node to the nodes of its host. While the bond holds, the
  // whole force goes over; once it slips, the bar keeps the axial rest beyond the bond force.
  // Afterwards the bar node carries no force, and rebar_update_velo sets its motion from the host.
  if (iglobal(w::rebar_truss_count) == 0) return;
  timer_start_(4);
  Records R = records();
  const int64_t n = iglobal(w::node_count);
  const double* x = seg::need(ip_node_coord, 3 * n);
  double* force = seg::need(ip_node_force, 3 * n);
  const double* mass = seg::need(ip_node_mass, n);
  double* addmass = seg::need(ip_node_addmass, n);
  const bool contact = iglobal(w::rebar_contact) == 1;
  double* cforce = contact ? seg::optional(ip_node_cforce, 3 * n) : nullptr;
  int32_t nodes[64];
  double w[64], g[64];
  for (int32_t r = 1; r <= R.nodes; ++r) {
    int32_t* in = &at(R.in, r, 1);
    double* rn = &at(R.rn, r, 1);
    if (rn[29] == 0.0 || in[2] == 0) continue;
    if (element_fail(in[2], in[3]) == 1) {
      // A failed host releases the node, which from then on moves with its bars.
      in[2] = in[3] = 0;
      continue;
    }
    const int32_t node = in[1];
    const double* xr = x + 3 * (node - 1);
    int32_t e = in[2], f = in[3];
    int nn = db_family_nodes[f];
    const int32_t P0 = element_pid(e, f);
    element_nodes(e, f, nodes);
    element_sfun(rn, f, w);
    // Where the previously held point of the host is now. It is taken before the search, as the
    // slip increment has to compare the same material point in both steps.
    double p_old[3] = {0, 0, 0};
    for (int k = 0; k < nn; ++k)
      for (int d = 0; d < 3; ++d) p_old[d] += w[k] * x[3 * (nodes[k] - 1) + d];
    if (in[5] == 1) {
      // A slipping node looks for the element that now holds it.
      int32_t fe = 0, ff = 0;
      double xi[4] = {0, 0, 0, 0};
      // The node is looked for in the elements around the old host's corners, since in one step it
      // cannot go far.
      for (int k = 0; k < kCorners[f] && fe == 0; ++k) parloc_corner_node(xr, nodes[k], xi, fe, ff);
      // Leaving the solid or entering another part ends the coupling.
      if (fe == 0 || element_pid(fe, ff) != P0) {
        in[2] = in[3] = 0;
        continue;
      }
      refine_xi(fe, ff, xr, xi);
      in[2] = e = fe;
      in[3] = f = ff;
      for (int k = 0; k < 4; ++k) rn[k] = xi[k];
      nn = db_family_nodes[f];
      element_nodes(e, f, nodes);
      element_sfun(rn, f, w);
    }
    element_sfun_geo(rn, f, g);
    double p[3] = {0, 0, 0};
    for (int k = 0; k < nn; ++k)
      for (int d = 0; d < 3; ++d) p[d] += w[k] * x[3 * (nodes[k] - 1) + d];
    double p_prev[3], x_prev[3];
    for (int d = 0; d < 3; ++d) {
      // Host point and node position of the last step are read before they are replaced by the
      // current ones.
      p_prev[d] = rn[33 + d];
      x_prev[d] = rn[36 + d];
      rn[33 + d] = p[d];
      rn[36 + d] = xr[d];
    }
    double fr[3];
    for (int d = 0; d < 3; ++d) fr[d] = force[3 * (node - 1) + d] + (cforce ? cforce[3 * (node - 1) + d] : 0.0);
    const double* ev = rn + 4;
    const double fa = dot(fr, ev);
    const double A = rn[7];
    // Mean bond stress: the axial force over the surface found by rebar_force_update; without
    // surface there is none.
    const double q = A > 0.0 ? std::fabs(fa) / A : 0.0;
    double S = rn[8];
    // With a slip curve the strength depends on how far the node is from the point it was first
    // bonded to. Equal coordinates mean that it has not moved, and the stored strength stands.
    if (rn[44] != 0.0 && (rn[0] != rn[20] || rn[1] != rn[21] || rn[2] != rn[22])) {
      const int32_t e0 = in[22], f0 = in[23];
      int32_t n0[64];
      double w0[64];
      element_nodes(e0, f0, n0);
      element_sfun(rn + 20, f0, w0);
      double p0[3] = {0, 0, 0};
      for (int k = 0; k < db_family_nodes[f0]; ++k)
        for (int d = 0; d < 3; ++d) p0[d] += w0[k] * x[3 * (n0[k] - 1) + d];
      const double slip = std::sqrt((p0[0] - xr[0]) * (p0[0] - xr[0]) + (p0[1] - xr[1]) * (p0[1] - xr[1]) +
                                    (p0[2] - xr[2]) * (p0[2] - xr[2]));
      S = bar_curve(static_cast<int32_t>(std::lround(rn[44])), slip);
    }
    double fh[3];
    if (in[5] == 0 && q <= S) {
      for (int d = 0; d < 3; ++d) {
        fh[d] = fr[d];
        // Nothing is held back, so rebar_update_velo finds no axial rest for this node.
        rn[9 + d] = 0.0;
      }
      rn[15] = q;
    } else {
      // The bond acts like a stiff spring that reaches full strength at this small slip, one
      // hundredth of the root of the surface.
      const double delta = 0.01 * std::sqrt(A);
      double s;
      if (in[5] == 0) {
        in[5] = 1;
        // At the first slip the spring starts fully stretched against the pull, so the bond stress
        // begins at its limit instead of dropping to zero.
        s = fa > 0.0 ? -delta : fa < 0.0 ? delta : 0.0;
      } else {
        double ds = 0.0;
        // Movement of the node less that of the host material, along the bar.
        for (int d = 0; d < 3; ++d) ds += ((xr[d] - x_prev[d]) - (p_old[d] - p_prev[d])) * ev[d];
        s = rn[43] - ds;
      }
      double tau = delta > 0.0 ? S * s / delta : 0.0;
      if (std::fabs(tau) > S) {
        const double ratio = S / std::fabs(tau);
        // Work lost by the slip beyond the limit: with S = 5, delta = 0.1 and s = 0.2 the trial
        // stress is 10, half the slip is plastic and the loss is 0.1 * A * 5.
        const double E = (1.0 - ratio) * std::fabs(s) * A * S;
        at(R.rg, in[6], 5) += E;
        rglobal(10194) += E;
        tau *= ratio;
        // The spring is cut back with the stress, so a reversal unloads it from the limit at once.
        s *= ratio;
      }
      rn[43] = s;
      rn[15] = std::fabs(tau);
      const double Fb = A * tau;
      for (int d = 0; d < 3; ++d) {
        const double keep = (fa + Fb) * ev[d];
        // The host receives the lateral force in full and the opposite of the bond force along the
        // axis.
        fh[d] = fr[d] - keep;
        rn[9 + d] = keep;
      }
    }
    const double mr = mass[node - 1] + addmass[node - 1];
    for (int k = 0; k < nn; ++k) {
      // Force is spread with the weights w and mass with the weights g of element_sfun_geo; the
      // two sets must not be swapped, as the velocities are read back with g.
      for (int d = 0; d < 3; ++d) force[3 * (nodes[k] - 1) + d] += w[k] * fh[d];
      addmass[nodes[k] - 1] += g[k] * mr;
    }
    // Cancels the node's own mass, since it has just been given to the host; left in, it would
    // count twice. mr is taken before this for the same reason.
    addmass[node - 1] = -mass[node - 1];
    // Cleared once handed over, so that the node is not accelerated by it as well.
    for (int d = 0; d < 3; ++d) force[3 * (node - 1) + d] = 0.0;
    if (cforce)
      for (int d = 0; d < 3; ++d) cforce[3 * (node - 1) + d] = 0.0;
  }
  timer_stop_(4);
}

void rebar_kinetic_energy() {
  // Sums the kinetic energy of the groups from the velocities as they stand, without moving a
  // node; rebar_update_velo does the same sum as it goes.
  if (iglobal(w::rebar_truss_count) == 0) return;
  Records R = records();
  const int64_t n = iglobal(w::node_count);
  const double* v = seg::need(ip_node_velo, 3 * n);
  const double* mass = seg::need(ip_node_mass, n);
  for (int32_t g = 1; g <= R.groups; ++g) at(R.rg, g, 2) = 0.0;
  rglobal(10197) = 0.0;
  for (int32_t r = 1; r <= R.nodes; ++r) {
    const int32_t node = at(R.in, r, 2);
    const double* vr = v + 3 * (node - 1);
    const double ke = 0.5 * mass[node - 1] * dot(vr, vr);
    // Goes by the node's group, so a node shared by two parts counts for one of them.
    at(R.rg, at(R.in, r, 7), 2) += ke;
    rglobal(10197) += ke;
  }
}

void rebar_update_velo() {
  // Sets the velocity of bar nodes from their hosts and sums the kinetic energy. It reads the host
  // nodes' velocities and the axial force kept by rebar_transfer_forces, so it follows both.
  if (iglobal(w::rebar_truss_count) == 0) return;
  timer_start_(11);
  Records R = records();
  const int64_t n = iglobal(w::node_count);
  double* v = seg::need(ip_node_velo, 3 * n);
  const double* mass = seg::need(ip_node_mass, n);
  const double dt = rglobal(w::dt);
  for (int32_t g = 1; g <= R.groups; ++g) at(R.rg, g, 2) = 0.0;
  rglobal(10197) = 0.0;
  int32_t nodes[64];
  double g[64];
  for (int32_t r = 1; r <= R.nodes; ++r) {
    int32_t* in = &at(R.in, r, 1);
    double* rn = &at(R.rn, r, 1);
    const int32_t node = in[1];
    double* vr = v + 3 * (node - 1);
    // A node without a host keeps the velocity it has.
    if (in[2] != 0) {
      const int32_t e = in[2], f = in[3];
      element_nodes(e, f, nodes);
      element_sfun_geo(rn, f, g);
      double vh[3] = {0, 0, 0};
      for (int k = 0; k < db_family_nodes[f]; ++k)
        for (int d = 0; d < 3; ++d) vh[d] += g[k] * v[3 * (nodes[k] - 1) + d];
      if (in[5] == 0) {
        for (int d = 0; d < 3; ++d) vr[d] = vh[d];
      } else {
        const double* ev = rn + 4;
        const double va = dot(vr, ev), vn = dot(vh, ev);
        const double m = mass[node - 1];
        const double fs = dot(rn + 9, ev);
        // The axial rest left after the bond accelerates the node along the bar; a node without
        // mass gets none.
        const double push = m > 0.0 ? fs / m * dt : 0.0;
        for (int d = 0; d < 3; ++d) {
          // Across the bar the node follows the host, along it its own motion: with the axis in x,
          // host velocity (2, 3, 0), own axial speed 5 and a push of 0.1 the result is (5.1, 3,
          // 0).
          vr[d] = vh[d] - vn * ev[d] + va * ev[d] + push * ev[d];
          rn[12 + d] = va * ev[d];
        }
      }
    }
    // Used up here; otherwise a node released in the next step would still hold an old force.
    for (int d = 0; d < 3; ++d) rn[9 + d] = 0.0;
    const double ke = 0.5 * mass[node - 1] * dot(vr, vr);
    at(R.rg, in[6], 2) += ke;
    rglobal(10197) += ke;
  }
  timer_stop_(11);
}

void rebar_ascii_output() {
  const int32_t groups = iglobal(w::rebar_set_count);
  // The unit is open if init_rebar_2 wrote the head, so a run without report leaves here.
  if (groups < 1 || !korvane::ascii_unit(rebar_unit)) return;
  const int32_t* ig = seg::need(ip_rebar_iglob, 100 * int64_t{groups});
  const double* rg = seg::need(ip_rebar_rglob, 100 * int64_t{groups});
  for (int32_t g = 1; g <= groups; ++g) {
    const double* r = rg + 100 * (g - 1);
    // The row gives time, user part id, mass, kinetic, elastic and plastic energy, and the energy
    // lost in bond slip.
    korvane::ascii_write_line(rebar_unit, korvane::fortran_write("(e13.6,i10,5e13.5)", rglobal(w::time), ig[100 * (g - 1)],
                                                                 r[0], r[1], r[2], r[3], r[4]));
  }
}

void rebar_sensor() {
  const int32_t sensors = iglobal(w::sensor_count);
  if (iglobal(w::rebar_sensor_count) == 0 || sensors < 1 || !korvane::ascii_unit(rebar_sensor_unit)) return;
  const int32_t* sd = seg::need(ip_sensor_idata, 20 * int64_t{sensors});
  Records R = records();
  const int64_t n = iglobal(w::node_count);
  const double* x = seg::need(ip_node_coord, 3 * n);
  const double* v = seg::need(ip_node_velo, 3 * n);
  for (int32_t k = 0; k < sensors; ++k) {
    const int32_t* iw = sd + 20 * int64_t{k};
    // Sensors of other kinds share the table; a 3 in the last word marks one on a bar.
    if (iw[19] != 3) continue;
    const int32_t node = iw[1], r = iw[2], t = iw[3];
    const double* rt = &at(R.rt, t, 1);
    const int32_t* in = &at(R.in, r, 1);
    const double* rn = &at(R.rn, r, 1);
    const double* xr = x + 3 * (node - 1);
    const double* vr = v + 3 * (node - 1);
    // How far the node has slid from the host material point it was bonded to.
    double slip = 0.0;
    // The same comparison as in the force transfer: differing coordinates mean that the node has
    // left its first bonding point.
    if (in[22] != 0 && (rn[20] != rn[0] || rn[21] != rn[1] || rn[22] != rn[2])) {
      double p[3];
      position_at(in[22], in[23], rn + 20, p);
      slip = std::sqrt((p[0] - xr[0]) * (p[0] - xr[0]) + (p[1] - xr[1]) * (p[1] - xr[1]) + (p[2] - xr[2]) * (p[2] - xr[2]));
    }
    // After position and velocity come axial stress, bond stress, axial force, bond force as
    // stress times surface, plastic strain, its rate, damage and slip.
    korvane::ascii_write_line(
        rebar_sensor_unit,
        korvane::fortran_write("(e13.6,i10,14e13.5)", rglobal(w::time), iw[0], xr[0], xr[1], xr[2], vr[0], vr[1], vr[2],
                               rt[10], rn[15], rt[11], rn[15] * rn[7], rt[8], rt[15], rt[7], slip));
  }
}
