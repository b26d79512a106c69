// Elements into gas cells. A solid of a part with gas data that the element
// activation removes frees the blocked cells inside it and fills them with
// the part's gas or explosive (waiting for a run-time detonation); an eroded
// explosive element (material types 68, 71, 72) hands its products to the
// cells inside it: density, energy and velocity from its own integration
// points and nodes, the products' law and constants.
#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "gpu/include/gpu/gpu_entry.h"
#include "solver/cfd/cfd.h"
#include "solver/cfd/cfd_grid.h"
#include "solver/cfd/cfd_internal.h"
#include "solver/elements/element_shape.h"
#include "solver/store/database.h"
#include "solver/store/database_access.h"
#include "solver/store/database_faces.h"
#include "solver/store/database_functions.h"
#include "solver/store/database_history.h"
#include "solver/store/database_measures.h"
#include "solver/store/globals.h"
#include "solver/util/curve.h"

namespace {

using namespace gasgrid;

// The host gas arrays of this activation pass are the GPU's once fetched.
bool g_host_current = false;

// Brings the gas state to the host at most once per activation pass. A second fetch would
// overwrite cells that earlier elements of the pass have already filled. In state 2,
// map_element_state_to_cfd_get_data has fetched it already.
void host_state_current() {
  if (g_host_current || db_segment(ip_cfd_idata)(iw::mapped) == 2) return;
  cfd_fetch_state();
  gpu_cfd_get_database_data_(db_segment(ip_cfd_prop).data());
  g_host_current = true;
}

// Cell ranges (from 1) of a box.
bool cell_range(const Grid& g, const double* box, int64_t lo[3], int64_t hi[3]) {
  // The box holds three minima, then three maxima. On an axis of 10 cells, indices -2 to 3 are
  // clipped to 1 to 3, while 12 to 15 become 12 to 10 and give false. After false, the later axes
  // are not set.
  for (int a = 0; a < 3; ++a) {
    lo[a] = std::max<int64_t>(1, g.index(a, box[a]));
    hi[a] = std::min<int64_t>(g.n[a], g.index(a, box[3 + a]));
    if (lo[a] > hi[a]) return false;
  }
  return true;
}

// Energy of a cell as the grid's sums count it: internal, kinetic and, while
// its detonation is ahead, the energy its explosive holds back.
struct CellEnergy {
  double total = 0.0, held = 0.0;
};
CellEnergy cell_energy(const Grid& g, int64_t c) {
  const double V = g.volume(), t = rglobal(w::time);
  const float rho = db_word(ip_cfd_densg, c);
  const auto velo = db_segment(ip_cfd_velo);
  double v2 = 0.0;
  for (int a = 1; a <= 3; ++a) v2 += static_cast<double>(velo(4 * (c - 1) + a)) * velo(4 * (c - 1) + a);
  CellEnergy e;
  // Both energy terms are per unit mass, hence the density. The amount counts only while the
  // cell's time lies ahead, so a cell at 1e20 holds it and one at -1e20 does not.
  if (db_word(ip_cfd_tdet, c) > t)
    e.held = V * rho * db_word(ip_cfd_eta, c) *
             (static_cast<double>(db_word(ip_cfd_eoff, c)) + db_word(ip_cfd_prop, 6 * g.cells + c));
  // The stored energy is per unit volume. With V = 2, energy 5, density 3 and squared speed 4 this
  // gives 2 * (5 + 6) = 22 plus the held part.
  e.total = V * (db_word(ip_cfd_enrg, c) + 0.5 * rho * v2) + e.held;
  return e;
}

// The energy an explosive cell holds back joins the grid's undetonated
// energy. The gas a removed element leaves is not the element's own energy:
// it enters the model's balance (entered); the products of an eroded element
// carry the element's energy, which leaves the structure with it.
struct Handover {
  const Grid& g;
  int64_t c;
  bool entered;
  CellEnergy before;
  // Takes the energy of the cell as it is now, so the object has to be created before the first
  // write to the cell.
  Handover(const Grid& grid, int64_t cell, bool enters)
      : g(grid), c(cell), entered(enters), before(cell_energy(grid, cell)) {}
  // Books the change when the scope ends, by which time the cell's writes must be done. An early
  // exit from the scope is booked as well.
  ~Handover() {
    const CellEnergy after = cell_energy(g, c);
    if (entered) rglobal(w::gas_handed_energy) += after.total - before.total;
    rglobal(w::gas_undetonated_energy) += after.held - before.held;
  }
};

// The inside test stops its search as soon as a point is clearly inside: its
// parametric point is a rough one. Newton steps on the element's own map
// place it (hexahedra and prisms; the tetrahedra's is exact).
void refine_parametric_point(int32_t element, int32_t family, const double* x, double* xi) {
  // Families 1, 3 and 5, the tetrahedra, fall through both tests and return unchanged.
  const bool hex = family == 2 || family == 4 || family == 6;
  const bool prism = family == 7 || family == 8 || family == 9;
  if (!hex && !prism) return;
  // A prism has four coordinates, of which the first three sum to one. Newton works on 0, 1 and 3
  // and derives number 2: 0.2 and 0.3 give 0.5.
  const int var[3] = {0, 1, prism ? 3 : 2};
  auto map = [&](const double* u, double* X) {
    double q[4] = {xi[0], xi[1], xi[2], xi[3]};
    for (int a = 0; a < 3; ++a) q[var[a]] = u[a];
    if (prism) q[2] = 1.0 - q[0] - q[1];
    xi_coord(element, family, q, X);
  };
  double u[3] = {xi[var[0]], xi[var[1]], xi[var[2]]};
  for (int it = 0; it < 30; ++it) {
    double X[3], J[9], r[3];
    map(u, X);
    for (int a = 0; a < 3; ++a) r[a] = x[a] - X[a];
    for (int b = 0; b < 3; ++b) {
      double w[3] = {u[0], u[1], u[2]}, Y[3];
      // Forward difference for column b of the Jacobian; row a holds the change of coordinate a.
      w[b] += 1e-6;
      map(w, Y);
      for (int a = 0; a < 3; ++a) J[3 * a + b] = (Y[a] - X[a]) / 1e-6;
    }
    const double det = J[0] * (J[4] * J[8] - J[5] * J[7]) - J[1] * (J[3] * J[8] - J[5] * J[6]) +
                       J[2] * (J[3] * J[7] - J[4] * J[6]);
    // A singular map allows no step. The iteration works on the copy u, so xi keeps the rough
    // point it came in with.
    if (det == 0.0 || !std::isfinite(det)) return;
    double d[3];
    // Cramer's rule: column b is replaced by the residual, and the determinant of that matrix over
    // det is the step in direction b.
    for (int b = 0; b < 3; ++b) {
      double M[9];
      std::copy(J, J + 9, M);
      for (int a = 0; a < 3; ++a) M[3 * a + b] = r[a];
      d[b] = (M[0] * (M[4] * M[8] - M[5] * M[7]) - M[1] * (M[3] * M[8] - M[5] * M[6]) +
              M[2] * (M[3] * M[7] - M[4] * M[6])) /
             det;
    }
    for (int a = 0; a < 3; ++a) u[a] += d[a];
    if (std::abs(d[0]) + std::abs(d[1]) + std::abs(d[2]) < 1e-12) break;
  }
  // The last iterate is written back even if the 30 steps ended without meeting the tolerance.
  for (int a = 0; a < 3; ++a) xi[var[a]] = u[a];
  if (prism) xi[2] = 1.0 - xi[0] - xi[1];
}

// Both tables are indexed by family, 1 to 9, and entry 0 is a filler. The largest entries, 64
// nodes and 8 corners, set the sizes of the local arrays below, so a larger family would need
// those enlarged too.
constexpr int kNodes[10] = {0, 4, 8, 10, 27, 20, 64, 6, 18, 40};
constexpr int kCorners[10] = {0, 4, 8, 4, 8, 4, 8, 6, 6, 6};

}  // namespace

// Fills the blocked cells whose centres lie inside the element with the part's gas (mode 1) or
// explosive (mode 2). The explosive argument is written only in mode 2, and only if the element's
// box meets the grid, so the caller has to give it a value beforehand.
void cfd_replace_eroded_element_with_gas(int32_t element, int32_t family, int32_t part, int32_t& explosive) {
  if (!gas_grid_on() || family < 1 || family > 9) return;
  const auto pr = db_segment(ip_part_rdata);
  const double* P = pr.data() + 1000 * int64_t{part - 1};
  // The mode is stored as a real; rounding keeps a value such as 1.9999 from being cut down to 1.
  const int mode = static_cast<int>(std::lround(P[299]));
  if (mode != 1 && mode != 2) return;
  const Grid g = grid();
  double box[6];
  element_bounding_box(element, family, box);
  int64_t lo[3], hi[3];
  if (!cell_range(g, box, lo, hi)) return;
  const int32_t mtype = element_mat_type(element, family);
  double plane2 = 0.0;
  if (mtype == 68) {
    const auto parm = db_segment(ip_mat_parm);
    plane2 = parm(200 * int64_t{element_mat_id(element, family) - 1} + 198);
  }
  double rho = P[300], ohm = 0.0, eoff = 0.0, eta = 0.0, energy = 0.0, jwl[4] = {0, 0, 0, 0};
  if (mode == 1) {
    // A gas at its own state: the internal energy per unit volume it was
    // given (the element's own energy is not carried over).
    ohm = P[301];
    energy = P[302];
  } else {
    explosive = 1;
    const double* set = P + 301;
    const int32_t n = iglobal(w::gas_detonations);
    const auto idet = db_segment(ip_cfd_idet);
    // The first command that names this part and has a further function decides. A negative value
    // at the current time selects the second constant set and clears the explosive flag; zero or
    // more keeps the first.
    for (int32_t r = 1; r <= n; ++r) {
      const int32_t* I = idet.data() + 100 * int64_t{r - 1};
      if (I[2] != part || I[7] == 0) continue;
      double v = 0.0;
      load_curve(I[7], rglobal(w::time), v);
      if (v < 0.0) {
        explosive = 0;
        set = P + 321;
      }
      break;
    }
    for (int k = 0; k < 4; ++k) jwl[k] = set[k];
    ohm = set[4];
    // Turns energy per volume into energy per mass: 10 at density 2 gives 5, and cell_energy
    // multiplies by the density again. Zero density gives 0 instead of a division by zero.
    eoff = rho != 0.0 ? set[5] / rho : 0.0;
    eta = 1.0;
  }
  // Has to come before the cell writes, which a later fetch would overwrite. Standing after the
  // early returns, it spares the transfer for elements that cannot touch the grid.
  host_state_current();
  const int64_t n = g.cells;
  auto block = db_segment(ip_cfd_block);
  auto dens = db_segment(ip_cfd_densg), enrg = db_segment(ip_cfd_enrg), om = db_segment(ip_cfd_ohm);
  auto et = db_segment(ip_cfd_eta), eo = db_segment(ip_cfd_eoff), td = db_segment(ip_cfd_tdet);
  auto velo = db_segment(ip_cfd_velo), prop = db_segment(ip_cfd_prop);
  const auto nv = db_segment(ip_node_velo);
  int32_t nodes[64] = {};
  element_nodes(element, family, nodes);
  bool placed = false;
  for (int64_t i = lo[0]; i <= hi[0]; ++i)
    for (int64_t j = lo[1]; j <= hi[1]; ++j)
      for (int64_t k = lo[2]; k <= hi[2]; ++k) {
        const int64_t c = g.at(i, j, k);
        // Open cells already hold gas and are left alone. This also keeps a second element from
        // refilling a cell that the first one opened.
        if (block(c) == 0) continue;
        const double x[3] = {g.centre(0, i), g.centre(1, j), g.centre(2, k)};
        double xi[4] = {};
        int32_t inside = 0;
        element_inside(element, family, x, 0.0, nullptr, 0, xi, inside);
        if (inside == 0) continue;
        refine_parametric_point(element, family, x, xi);
        double N[64] = {};
        element_sfun_geo(xi, family, N);
        double v[3] = {0, 0, 0};
        // The cell takes the velocity of the element at its centre, using the shape functions of
        // all the element's nodes.
        for (int m = 0; m < kNodes[family]; ++m)
          for (int a = 0; a < 3; ++a) v[a] += N[m] * nv(3 * int64_t{nodes[m] - 1} + a + 1);
        // Lives to the end of this iteration, so it sees the cell before and after the writes
        // below.
        const Handover h(g, c, true);
        block(c) = 0;
        for (int a = 0; a < 3; ++a) velo(4 * (c - 1) + a + 1) = static_cast<float>(v[a]);
        enrg(c) = static_cast<float>(energy);
        // Marks the cell as waiting, which makes it a possible seed for a run-time path. With an
        // eta of 0 the mark holds back no energy.
        td(c) = 1e20f;
        et(c) = static_cast<float>(eta);
        eo(c) = static_cast<float>(eoff);
        dens(c) = static_cast<float>(rho);
        om(c) = static_cast<float>(ohm);
        // The table is stored as blocks of n words, one block per constant: with n = 1000, the
        // first jwl value of cell 7 is word 2007. Blocks 6 to 8 are cleared so that nothing is
        // left from the cell's former content; cell_energy reads block 6.
        prop(c) = static_cast<float>(rho);
        prop(n + c) = static_cast<float>(plane2);
        for (int q = 0; q < 4; ++q) prop((2 + q) * n + c) = static_cast<float>(jwl[q]);
        for (int q = 6; q < 9; ++q) prop(q * n + c) = 0.0f;
        placed = true;
      }
  // If no cell was filled, the step limit and the countdown stay untouched.
  if (placed) {
    rglobal(w::gas_step_limit) = rglobal(w::dt);
    db_segment(ip_cfd_idata)(iw::countdown) = 1;
  }
}

// After an activation pass that placed elements: the grid gets the cells,
// and deferred detonations may start.
void cfd_activation_done(int32_t selector) {
  // State 2 means that an erosion pass has the gas on the host. Its own closing routine then does
  // the upload, so that the state returns to 1 as well.
  if (db_segment(ip_cfd_idata)(iw::mapped) == 2) {
    map_element_state_to_cfd_set_data();
  } else {
    gpu_cfd_set_data_(db_segment(ip_cfd_densg).data(), db_segment(ip_cfd_pres).data(), db_segment(ip_cfd_velo).data(),
                    db_segment(ip_cfd_eta).data(), db_segment(ip_cfd_enrg).data());
    gpu_cfd_set_database_data_(db_segment(ip_cfd_prop).data());
  }
  // The host copy goes stale as soon as the GPU moves on, so the next pass has to fetch again.
  g_host_current = false;
  // Comes last so that cells filled in this pass, waiting at 1e20, can serve as seeds.
  activate_element_cfd_detonation_path(selector);
}

// ------------------------------------------------------------ erosion

void map_element_state_to_cfd_get_data(int32_t family) {
  // Opens the erosion cycle and may be called repeatedly. The mapped word is 0 when the mapping is
  // off, 1 while the GPU has the current gas and 2 while the host has it; the fetch happens only
  // on the change from 1 to 2, so cells already written on the host survive.
  if (!gas_grid_on()) return;
  auto id = db_segment(ip_cfd_idata);
  if (id(iw::mapped) == 1) {
    cfd_fetch_state();
    gpu_cfd_get_database_data_(db_segment(ip_cfd_prop).data());
    id(iw::mapped) = 2;
  }
  // Words 41 to 49 do the same for the element history of families 1 to 9. The word is set to 2
  // even where no GPU copy is needed.
  if (family >= 1 && family <= 9 && id(40 + family) == 1) {
    if (iglobal(w::gpu_elements) > 0 && iglobal(w::gpu_materials) == 1 && iglobal(family) > 0) {
      static constexpr db_slot<'r'> history[10] = DB_FAMILY_SLOTS('r', history);
      int32_t type = family, kind = 9;
      gpu_get_memory_double_(type, kind, db_segment(history[family]).data());
    }
    id(40 + family) = 2;
  }
}

// Writes the state of one eroded explosive element into the cells whose centres it contains. The
// get_data call for its family has to come first: it brings gas and history to the host and sets
// state 2, without which the set_data routine sends nothing.
void map_element_state_to_cfd(int32_t element, int32_t family, int32_t code) {
  if (!gas_grid_on() || family < 1 || family > 9) return;
  auto id = db_segment(ip_cfd_idata);
  if (id(iw::mapped) == 0) return;
  const int32_t type = element_mat_type(element, family);
  if (type != 68 && type != 71 && type != 72) return;
  const auto parm = db_segment(ip_mat_parm);
  const int64_t base = 200 * int64_t{element_mat_id(element, family) - 1};
  auto M = [&](int k) { return parm(base + k); };
  double A, B, R1, R2, omega, b, cv;
  const double rho0 = M(1);
  // With A and B at zero the exponential terms vanish, and p = omega * e / (1 - b * rho) remains.
  // R1 and R2 are still nonzero because the pressure formula divides by them.
  if (type == 68) {
    A = 0.0, B = 0.0, R1 = 4.0, R2 = 1.0, omega = M(12), b = M(26), cv = M(29);
  } else {
    A = M(15), B = M(16), R1 = M(17), R2 = M(18), omega = M(19), b = 0.0, cv = M(22);
  }
  if (cv == 0.0) cv = 714.11;
  const Grid g = grid();
  double box[6];
  element_bounding_box(element, family, box);
  int64_t lo[3], hi[3];
  if (!cell_range(g, box, lo, hi)) return;
  // Corner values: density, energy per volume and burn fraction of the
  // integration point at each corner (one point serves a 4-node tetrahedron).
  const int nc = kCorners[family];
  double rc[8] = {}, ec[8] = {}, lc[8] = {};
  for (int q = 0; q < nc; ++q) {
    const int32_t point = family == 1 ? 1 : q + 1;
    get_history_variable(element, family, point, 3, rc[q]);
    get_history_variable(element, family, point, 7, ec[q]);
    // Types 71 and 72 count as fully burnt; only type 68 reads its fraction from the history.
    lc[q] = 1.0;
    if (type == 68) get_history_variable(element, family, point, 10, lc[q]);
  }
  // Cells are collected before any is written, because their number enters the share phi.
  struct Inside {
    int64_t cell;
    double xi[4];
  };
  std::vector<Inside> cells;
  for (int64_t i = lo[0]; i <= hi[0]; ++i)
    for (int64_t j = lo[1]; j <= hi[1]; ++j)
      for (int64_t k = lo[2]; k <= hi[2]; ++k) {
        const double x[3] = {g.centre(0, i), g.centre(1, j), g.centre(2, k)};
        Inside c{g.at(i, j, k), {0, 0, 0, 0}};
        int32_t inside = 0;
        element_inside(element, family, x, 0.0, nullptr, 0, c.xi, inside);
        if (inside == 0) continue;
        refine_parametric_point(element, family, x, c.xi);
        cells.push_back(c);
      }
  // An element lying between cell centres hands over nothing. The return also keeps the cell count
  // in phi above zero.
  if (cells.empty()) return;
  const double V = g.volume();
  // Programmed deactivation hands over the whole state; the other codes
  // spread the element's mass and energy over the cells it covers.
  const double phi =
      code == 6 ? 1.0 : std::min(1.0, element_volume(element, family) / (static_cast<double>(cells.size()) * V));
  // Corner values need the shape functions of the corner-only family: 1 with 4 corners, 2 with 8
  // or 7 with 6, in agreement with nc.
  const int32_t linear = family == 1 || family == 3 || family == 5 ? 1 : (family == 2 || family == 4 || family == 6 ? 2 : 7);
  int32_t nodes[64] = {};
  element_nodes(element, family, nodes);
  const auto nv = db_segment(ip_node_velo);
  auto dens = db_segment(ip_cfd_densg), enrg = db_segment(ip_cfd_enrg), pres = db_segment(ip_cfd_pres);
  auto velo = db_segment(ip_cfd_velo), om = db_segment(ip_cfd_ohm), et = db_segment(ip_cfd_eta);
  auto mapped = db_segment(ip_cfd_mapped), block = db_segment(ip_cfd_block);
  auto prop = db_segment(ip_cfd_prop);
  const int64_t n = g.cells;
  for (const Inside& c : cells) {
    double N[8] = {};
    element_sfun_geo(c.xi, linear, N);
    double rho = 0.0, e = 0.0, lambda = 0.0, v[3] = {0, 0, 0};
    for (int q = 0; q < nc; ++q) {
      rho += N[q] * rc[q];
      e += N[q] * ec[q];
      lambda += N[q] * lc[q];
      // Only the first nc entries of the node list are used, so the corners have to come first in
      // it.
      for (int a = 0; a < 3; ++a) v[a] += N[q] * nv(3 * int64_t{nodes[q] - 1} + a + 1);
    }
    // An element of volume 3 covering 4 cells of volume 1 has phi = 0.75. Density 8 becomes 6, and
    // 4 * 6 equals the element's mass of 24. As phi is capped at 1, a cell does not get more than
    // the element's own density.
    rho *= phi;
    e *= phi;
    // Keeps the divisor 1 - b * rho at 0.2 or more: b = 0.001 caps the density at 800. Without the
    // cap, the pressure would grow without bound near 1 / b and change sign beyond it.
    if (b > 0.0) rho = std::min({rho, 0.8 / b, rho0});
    double p = omega * e / (1.0 - b * rho);
    if (R1 != 0.0 && R2 != 0.0) {
      // Relative volume, held at 0.9 or more. Density 2000 against rho0 = 1600 gives 0.8, which is
      // raised to 0.9; zero density takes 0.9 too and avoids the division.
      const double Vr = rho > 0.0 ? std::max(rho0 / rho, 0.9) : 0.9;
      p += A * lambda * (1.0 - omega / (R1 * Vr)) * std::exp(-R1 * Vr) +
           B * lambda * (1.0 - omega / (R2 * Vr)) * std::exp(-R2 * Vr);
    }
    const int64_t x = c.cell;
    // Created before the writes. With false only the held energy is booked, since the products
    // bring energy the model already had.
    const Handover h(g, x, false);
    dens(x) = static_cast<float>(rho);
    enrg(x) = static_cast<float>(e);
    pres(x) = static_cast<float>(p);
    for (int a = 0; a < 3; ++a) velo(4 * (x - 1) + a + 1) = static_cast<float>(v[a]);
    om(x) = static_cast<float>(omega);
    et(x) = 1.0f;
    mapped(x) = 1;
    block(x) = 0;
    prop(x) = static_cast<float>(rho0);
    // A and B are stored already scaled by the burn fraction, matching the pressure computed
    // above.
    prop(2 * n + x) = static_cast<float>(A * lambda);
    prop(3 * n + x) = static_cast<float>(B * lambda);
    prop(4 * n + x) = static_cast<float>(R1);
    prop(5 * n + x) = static_cast<float>(R2);
    prop(11 * n + x) = static_cast<float>(b);
    prop(12 * n + x) = static_cast<float>(cv);
    // The products' speed limits the step.
    const double speed = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    double step = std::min(rglobal(w::gas_step_limit), rglobal(w::dt));
    // Lets the products cross at most a tenth of g.h() per step: 0.01 at speed 1000 gives 1e-6. A
    // cell at rest sets no limit of its own.
    if (speed > 0.0) step = std::min(step, 0.1 * static_cast<double>(g.h()) / speed);
    rglobal(w::gas_step_limit) = step;
    rglobal(w::dt_gas) = step;
    // Writing the step back makes the limit shrink from cell to cell, so the fastest one decides.
    rglobal(w::dt) = step;
  }
}

// Closes the erosion cycle: clears the gas under particles, sends the host arrays to the GPU and
// returns to state 1. Outside state 2 it does nothing, so calls without a preceding fetch are
// harmless to the GPU data.
void map_element_state_to_cfd_set_data() {
  if (!gas_grid_on()) return;
  auto id = db_segment(ip_cfd_idata);
  if (id(iw::mapped) != 2) return;
  const Grid g = grid();
  const int64_t n = g.cells;
  auto dens = db_segment(ip_cfd_densg), enrg = db_segment(ip_cfd_enrg), pres = db_segment(ip_cfd_pres);
  // The gas under SPH particles of the first particle domain is removed.
  double er = 0.0, rr = 0.0;
  if (iglobal(w::pdomain_count) > 0) {
    const auto pd = db_segment(ip_pdomain_idata);
    // The first three counts precede the SPH particles in the coordinate array. A shorter table
    // gives zero particles, and the loop does not run.
    const int32_t nb = pd.count >= 4 ? pd(1) + pd(2) + pd(3) : 0, nsph = pd.count >= 4 ? pd(4) : 0;
    const auto coord = db_segment(ip_pdomain_coord);
    for (int32_t s = nb + 1; s <= nb + nsph; ++s) {
      // Half of the fourth word is the particle's reach. Cells are chosen by the box around it, so
      // those at the box corners are emptied too.
      const double r = 0.5 * coord(4 * int64_t{s - 1} + 4);
      double box[6];
      for (int a = 0; a < 3; ++a) {
        box[a] = coord(4 * int64_t{s - 1} + a + 1) - r;
        box[3 + a] = coord(4 * int64_t{s - 1} + a + 1) + r;
      }
      int64_t lo[3], hi[3];
      if (!cell_range(g, box, lo, hi)) continue;
      for (int64_t k = lo[2]; k <= hi[2]; ++k)
        for (int64_t j = lo[1]; j <= hi[1]; ++j)
          for (int64_t i = lo[0]; i <= hi[0]; ++i) {
            const int64_t c = g.at(i, j, k);
            // Cells share one volume, so plain sums of densities keep the totals. A cell under two
            // particles is counted once, as it is already zero the second time.
            er += enrg(c);
            rr += dens(c);
            enrg(c) = 0.0f;
            dens(c) = 0.0f;
            pres(c) = 0.0f;
          }
    }
    // The removed gas goes back in proportion to the density that is left: densities 3 and 1 with
    // 2 removed become 4.5 and 1.5. Emptied cells get no share, and if no gas is left, nothing is
    // given back.
    if (id(iw::e2c) == 1) {
      double S = 0.0;
      for (int64_t c = 1; c <= n; ++c) S += dens(c);
      if (S > 0.0)
        for (int64_t c = 1; c <= n; ++c) {
          const double f = dens(c) / S;
          enrg(c) = static_cast<float>(enrg(c) + er * f);
          dens(c) = static_cast<float>(dens(c) + rr * f);
        }
    }
  }
  gpu_cfd_set_data_(dens.data(), pres.data(), db_segment(ip_cfd_velo).data(), db_segment(ip_cfd_eta).data(),
                    enrg.data());
  gpu_cfd_set_database_data_(db_segment(ip_cfd_prop).data());
  g_host_current = false;
  id(iw::mapped) = 1;
  // Rearms the history fetch of the nine families, since their values on the host will be out of
  // date by the next cycle.
  for (int k = 41; k <= 49; ++k) id(k) = 1;
}
