// Powder burn in the gas grid. The powder elements (material type 39, linear
// hexahedra and prisms) form grains: groups of elements joined through
// shared corner nodes. A grain lit by an ignition point, or heated and
// pressed beyond the ignition temperature and pressure of its material by
// the gas around it, burns at the rate of the material's burn-rate function
// of the gas pressure, surface temperature and gas speed at its faces. Its
// exterior nodes recede along the regression vector of their faces (a
// plane, an edge or a corner receding by the burnt distance), and the
// volume burnt is handed to its burning faces as burning factors, which the
// gas pressure step turns into mass and energy of the cells in front of the
// faces. Grains without stiffness move as rigid bodies under the gas loads.
#include "solver/loads/powder_burn.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "gpu/include/gpu/gpu_entry.h"
#include "solver/cfd/cfd_grid.h"
#include "solver/deck/keyword.h"
#include "solver/elements/element_reference.h"
#include "solver/loads/loads.h"
#include "solver/loads/powder_burn_store.h"
#include "solver/materials/mat_main.h"
#include "solver/report/ascii_output.h"
#include "solver/report/echo_fields.h"
#include "solver/report/error.h"
#include "solver/report/file_names.h"
#include "solver/report/info.h"
#include "solver/store/database.h"
#include "solver/store/database_access.h"
#include "solver/store/database_faces.h"
#include "solver/store/database_functions.h"
#include "solver/store/database_history.h"
#include "solver/store/database_ip.h"
#include "solver/store/database_measures.h"
#include "solver/store/globals.h"
#include "solver/topology/init_mesh_words.h"
#include "solver/util/coordinate_system.h"
#include "solver/util/curve.h"

namespace {

using namespace korvane::echo_fields;
using namespace powder_burn_store;

// Set-up groups the powder elements into grains, builds the per-grain, per-face and per-node store
// and lights the grains near ignition points. Pass 1 of a step updates mass, rate and shape and
// leaves a volume to release on the burning faces. The gas step reads that release face by face,
// takes off the fraction it could place, and hands back pressure, speed and temperature, which
// steer the next pass 1. Pass 2 moves the grains without stiffness from the nodal accelerations.
// The calls are linked by the store and the flag g_on; with a particle domain the geometry work
// goes to other routines.
constexpr int32_t kw_part = 10, kw_particle_domain = 132, kw_shape = 107, kw_ignite = 120, kw_control = 228, kw_inhibition = 230;
constexpr int unit_series = 126, slot_series = 41;

// Messages of this module.
constexpr int32_t msg_no_gas_grid = 13401;  // powder burn needs a gas grid
constexpr int32_t msg_fraction = 13402;     // erosion volume fraction outside [0, 1)
constexpr int32_t msg_symmetry = 13403;     // symmetry planes with powder burn
constexpr int32_t msg_no_rate = 13404;      // a burning material without a burn-rate function
constexpr int32_t msg_commands = 13405;     // burn commands without a burning powder in a gas grid
constexpr int32_t msg_two_controls = 13406; // a second IB control

// True once the gas-grid set-up is complete. The functions called from the gas step test it first
// and return without touching the store while it is false.
bool g_on = false;

// ---------------------------------------------------------------- access
const double* mparm(int32_t material) { return db_span(ip_mat_parm, 200 * (int64_t{material} - 1) + 1, 200); }
// Material parameter k (from 1) of a grain's material.
double mp(int32_t g, int k) { return mparm(ig(g, 1))[k - 1]; }


// Families without an entry give 0, so loops over their corners do nothing.
int32_t corner_count(int32_t family) { return family == 2 ? 8 : family == 7 ? 6 : family == 1 ? 4 : 0; }

double dot3(const double* a, const double* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
void cross3(const double* a, const double* b, double* c) {
  c[0] = a[1] * b[2] - a[2] * b[1];
  c[1] = a[2] * b[0] - a[0] * b[2];
  c[2] = a[0] * b[1] - a[1] * b[0];
}
double norm3(const double* a) { return std::sqrt(dot3(a, a)); }
// A zero vector is left as it is instead of being divided by zero; callers rely on this when
// normals cancel.
void normalise(double* a) {
  const double l = norm3(a);
  if (l > 0.0)
    for (int k = 0; k < 3; ++k) a[k] /= l;
}

// Face words.
const double* fnormal(int32_t f) { return db_span(ip_face_norm, 3 * (int64_t{f} - 1) + 1, 3); }
const double* fcentre(int32_t f) { return db_span(ip_face_center, 3 * (int64_t{f} - 1) + 1, 3); }
// Four words are copied even for a triangle, so n needs room for 4; the return value tells how
// many of them are corners.
int32_t face_corners(int32_t f, int32_t* n) {
  const int32_t* r = db_span(ip_face_1, 6 * (int64_t{f} - 1) + 1, 6);
  const int type = r[4];
  const bool quad = type == 2 || type == 4 || type == 6;
  for (int k = 0; k < 4; ++k) n[k] = r[k];
  return quad ? 4 : 3;
}

// The values are stored column by column, one word per face. With 100 faces, column 12 of face 5
// is word 11 * 100 + 5 = 1105. Callers check face_values_kept first, since the columns may not
// exist.
float& face_value(int b, int32_t f) {
  const int64_t nf = iglobal(w::face_count);
  return db_segment(ip_face_val)(int64_t{b - 1} * nf + f);
}
bool face_values_kept() { return db_segment(ip_face_val).count >= 15 * int64_t{iglobal(w::face_count)}; }

// Burn rate function with the gas state of a face or grain.
double burn_rate_function(int32_t fn, double p, double T, double v) {
  // The function reads its arguments from variables of the curve engine, so all three have to be
  // set before the curve is evaluated.
  curve_engine_variable(151, p);
  curve_engine_variable(168, T);
  curve_engine_variable(169, v);
  double r = 0.0;
  load_curve(fn, rglobal(w::time), r);
  return r;
}

// ---------------------------------------------------------------- set-up


void read_control() {
  // The defaults are written before the early return, so the step routines find valid words in a
  // model without this command.
  const init_mesh::Records rec(kw_control);
  idata(2) = 0;
  idata(6) = 0;
  rdata(4) = 0.1;
  rdata(5) = 0.0;
  rdata(6) = 0.0;
  if (rec.count != 1) return;
  const int32_t id = rec.i(1, 1), gid = rec.i(1, 2), fast = rec.i(1, 3);
  const double width = rec.r(1, 1), factor = rec.r(1, 2), fe = rec.r(1, 3), activation = rec.r(1, 4);
  // The fraction must stay below 1, because later steps divide by 1 - fe.
  if (!(fe >= 0.0 && fe < 1.0)) stop(kw_control, 1, 1, 5, msg_fraction);
  idata(2) = 1;
  // The second integer has two meanings. With a width it is the coordinate system of the
  // deactivated zone; with a width of zero it is the geometry whose faces take part in the
  // back-face pressure.
  if (width != 0.0) {
    if (gid != 0) {
      const int32_t c = csys_u2i(gid, 0);
      if (c == 0) stop(kw_control, 1, 1, 2, 13);
      idata(3) = c;
    }
    rdata(3) = width;
  } else if (gid >= 1) {
    std::vector<int32_t> faces;
    int32_t id_in = gid;
    const int32_t m = load_faces_of_entity(9, id_in, kw_control, faces);
    if (m != 0) stop(kw_control, 1, 1, 2, m);
    // The geometry's faces follow the three impulse words per node.
    grow("ip_pburn_impulse", "r", static_cast<int64_t>(faces.size()));
    // The view is taken after the segment has grown, as growing can move it. Face numbers are kept
    // as reals behind the 3 * node_count impulse words.
    auto imp = db_segment(ip_pburn_impulse);
    const int64_t base = 3LL * iglobal(w::node_count);
    for (size_t k = 0; k < faces.size(); ++k) imp(base + 1 + static_cast<int64_t>(k)) = faces[k];
    // First and last position of the face list, counted from 1 behind the impulse words.
    idata(4) = 1;
    idata(5) = static_cast<int32_t>(faces.size());
  }
  // Zero selects the default of 0.1, and a negative entry is the way to ask for a factor of zero.
  // The echo below prints the entered number, not the one stored.
  rdata(4) = factor == 0.0 ? 0.1 : factor < 0.0 ? 0.0 : factor;
  rdata(5) = fe;
  rdata(6) = activation;
  idata(6) = fast != 0 ? 1 : 0;
  korvane::write_iinfo("[ IB CONTROL ]", 0, 14, 0);
  korvane::write_blank();
  echo_i("  Command ID", id);
  if (width == 0.0 && gid >= 1) {
    echo_i("  Geometry ID", gid);
  } else {
    echo_i("  Coordinate system ID", width == 0.0 ? 0 : gid);
    echo_r("  Width of deactivate zone", width);
  }
  echo_r("  Energy correction factor", factor);
  echo_r("  Erosion volume fraction", fe);
  echo_r("  Activation time", activation);
  echo_c("  Fast gas deposit", fast != 0 ? "yes" : "no");
  korvane::write_blank();
}

// Largest eigenvalue of a symmetric 3 x 3 matrix.
double largest_eigenvalue(const double I[3][3]) {
  // Closed trigonometric solution, without iteration. The matrix is shifted by its mean diagonal q
  // and scaled by p, and the angle follows from the determinant of the result.
  const double p1 = I[0][1] * I[0][1] + I[0][2] * I[0][2] + I[1][2] * I[1][2];
  const double q = (I[0][0] + I[1][1] + I[2][2]) / 3.0;
  // A diagonal matrix has its eigenvalues on the diagonal. Leaving here also avoids the division
  // by p, which is zero for a multiple of the unit matrix.
  if (p1 == 0.0) return std::max({I[0][0], I[1][1], I[2][2]});
  const double p2 = (I[0][0] - q) * (I[0][0] - q) + (I[1][1] - q) * (I[1][1] - q) + (I[2][2] - q) * (I[2][2] - q) + 2.0 * p1;
  const double p = std::sqrt(p2 / 6.0);
  double B[3][3];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) B[i][j] = (I[i][j] - (i == j ? q : 0.0)) / p;
  const double det = B[0][0] * (B[1][1] * B[2][2] - B[1][2] * B[2][1]) - B[0][1] * (B[1][0] * B[2][2] - B[1][2] * B[2][0]) +
                     B[0][2] * (B[1][0] * B[2][1] - B[1][1] * B[2][0]);
  // Rounding can push half the determinant slightly past 1, where acos would return NaN.
  const double r = std::clamp(det / 2.0, -1.0, 1.0);
  return q + 2.0 * p * std::cos(std::acos(r) / 3.0);
}

}  // namespace

bool powder_burn_cfd_on() {
  // A continued run finds the set-up in the restored store.
  if (!g_on && iglobal(w::powder_burn) == 1 && iglobal(w::gas_grid) == 1 && db_segment(ip_pburn_idata).count >= 100 &&
      db_segment(ip_pburn_idata)(1) >= 1)
    g_on = true;
  return g_on;
}
bool powder_burn_fast_deposit() { return g_on && idata(6) != 0; }

// The order inside matters: checks first, then the grouping into grains, then all the growing of
// segments, then the filling. The flag is cleared at the start and set at the end, so it never
// marks a half-built store.
void init_powder_burn() {
  g_on = false;
  const int32_t nodes = iglobal(w::node_count), nfaces = iglobal(w::face_count), parts = iglobal(w::part_count);
  if (iglobal(w::powder_burn) != 1) {
    // The commands of the burn have nothing to act on.
    for (int32_t k : {kw_ignite, kw_shape, kw_control, kw_inhibition})
      if (init_mesh::Records(k).count > 0) stop(k, 1, 1, 1, msg_commands);
    return;
  }
  // A grain that recedes takes its receded shape as its reference.
  hold_initial_deformation();
  // A burning powder feeds the gas grid, or recedes in a particle domain
  // that carries its part's particles.
  if (iglobal(w::gas_grid) != 1) {
    // Without a gas grid, powder parts are accepted if a particle domain exists; the set-up then
    // passes to the domain routine and g_on stays false.
    const bool domain = init_mesh::Records(kw_particle_domain).count > 0;
    for (int32_t p = 1; p <= parts; ++p)
      if (part_mtype(p) == 39 && !domain) stop(kw_part, p, 1, 2, msg_no_gas_grid);
    // The shape functions and the IB commands act on the gas grid only.
    for (int32_t k : {kw_shape, kw_control, kw_inhibition})
      if (init_mesh::Records(k).count > 0) stop(k, 1, 1, 1, msg_commands);
    if (iglobal(w::symmetry_plane_x) != 0 || iglobal(w::symmetry_plane_y) != 0 || iglobal(w::symmetry_plane_z) != 0)
      stop(kw_part, 1, 1, 2, msg_symmetry);
    init_powder_burn_domain();
    return;
  }
  // The control words exist once in the store, so a second command would have nowhere to go.
  if (init_mesh::Records(kw_control).count > 1) stop(kw_control, 2, 1, 1, msg_two_controls);
  // Powder elements and their family.
  for (int32_t f = 1; f <= 9; ++f)
    for (int32_t e = 1; e <= iglobal(f); ++e)
      if (element_mat_type(e, f) == 39 && f != 2 && f != 7) stop(kw_part, element_pid(e, f), 1, 2, 325);
  for (int32_t p = 1; p <= parts; ++p) {
    if (part_mtype(p) != 39) continue;
    const double* P = mparm(part_mid(p));
    // The function number is stored as a real in the material words and is rounded before use.
    // Zero means that none was given.
    if (std::lround(P[10]) == 0) stop(1039, part_mid(p), 2, 5, msg_no_rate);
  }
  grow("ip_pburn_idata", "i", 100);
  grow("ip_pburn_rdata", "r", 100);
  // Node marks: the (material, part) of the powder elements at each corner.
  std::vector<int32_t> mark_mat(static_cast<size_t>(nodes) + 1, 0), mark_part(static_cast<size_t>(nodes) + 1, 0);
  mark_powder_nodes({2, 7}, corner_count, mark_mat, mark_part);
  // Grains by fronts from the lowest unassigned marked node.
  auto ccon1 = db_segment(ip_node_ccon1), ccon2 = db_segment(ip_node_ccon2);
  // Grain number of each node, 0 while unassigned. It is what stops the fronts from visiting a
  // node twice.
  std::vector<int32_t> node_grain(static_cast<size_t>(nodes) + 1, 0);
  std::vector<std::vector<Elem>> grain_elems;
  std::vector<int32_t> grain_mat, grain_part;
  // Separate flags for hexahedra and prisms, because element numbers start at 1 in each family.
  std::vector<char> taken_h(static_cast<size_t>(iglobal(2)) + 1, 0), taken_p(static_cast<size_t>(iglobal(7)) + 1, 0);
  // Grains are numbered by their lowest node. From this seed a front spreads: the powder elements
  // at the front's nodes join the grain, and their unassigned corners form the next front, until
  // no new corner is found. Two elements that share a single corner thus end up in one grain.
  for (int32_t seed = 1; seed <= nodes; ++seed) {
    if (mark_mat[static_cast<size_t>(seed)] == 0 || node_grain[static_cast<size_t>(seed)] != 0) continue;
    const int32_t g = static_cast<int32_t>(grain_elems.size()) + 1;
    grain_elems.emplace_back();
    grain_mat.push_back(mark_mat[static_cast<size_t>(seed)]);
    grain_part.push_back(mark_part[static_cast<size_t>(seed)]);
    std::vector<int32_t> front{seed}, next;
    node_grain[static_cast<size_t>(seed)] = g;
    while (!front.empty()) {
      next.clear();
      for (int32_t n : front) {
        for (int32_t k = ccon1(n); k < ccon1(n + 1); ++k) {
          const int32_t e = ccon2(2 * int64_t{k} - 1), f = ccon2(2 * int64_t{k});
          if ((f != 2 && f != 7) || element_mat_type(e, f) != 39) continue;
          // An element is reached from several of its corners, and the flag lets it join the list
          // once.
          char& t = f == 2 ? taken_h[static_cast<size_t>(e)] : taken_p[static_cast<size_t>(e)];
          if (t != 0) continue;
          t = 1;
          grain_elems.back().push_back({e, f});
          int32_t c[8];
          element_corner_nodes(e, f, c);
          for (int q = 0; q < corner_count(f); ++q) {
            const int32_t m = c[q];
            if (mark_mat[static_cast<size_t>(m)] == 0 || node_grain[static_cast<size_t>(m)] != 0) continue;
            node_grain[static_cast<size_t>(m)] = g;
            next.push_back(m);
          }
        }
      }
      front.swap(next);
    }
  }
  const int32_t G = static_cast<int32_t>(grain_elems.size());
  if (G == 0) stop(kw_ignite, 1, 1, 1, 301);
  int64_t m_total = 0;
  for (auto& list : grain_elems) {
    // Sorted by user number, so the order in the grain does not depend on the path the fronts
    // took.
    std::sort(list.begin(), list.end(), [](const Elem& a, const Elem& b) {
      return element_i2u(a.e, a.f) < element_i2u(b.e, b.f);
    });
    m_total += static_cast<int64_t>(list.size());
  }
  grow("ip_pburn_igrain", "i", int64_t{kGrainInts} * G);
  grow("ip_pburn_rgrain", "r", int64_t{kGrainReals} * G);
  // One pointer more than there are grains: grain g owns the entries from ptr(g) to ptr(g + 1) -
  // 1.
  grow("ip_pburn_ptr_node", "i", int64_t{G} + 1);
  grow("ip_pburn_ptr_element", "i", int64_t{G} + 1);
  int64_t n_total = 0;
  for (int32_t n = 1; n <= nodes; ++n)
    if (node_grain[static_cast<size_t>(n)] != 0) ++n_total;
  grow("ip_pburn_node", "i", n_total);
  grow("ip_pburn_element", "i", 2 * m_total);
  grow("ip_pburn_ip_vol", "s", m_total);
  grow("ip_pburn_n2g", "i", nodes);
  grow("ip_pburn_inert", "i", nfaces);
  grow("ip_pburn_tface", "r", nfaces);
  grow("ip_pburn_fdata", "r", 5LL * nfaces);
  grow("ip_pburn_rface", "s", nfaces);
  grow("ip_pburn_ndata", "r", 5LL * nodes);
  grow("ip_pburn_pnode", "s", nodes);
  grow("ip_pburn_tnode", "s", nodes);
  grow("ip_pburn_nsmall", "i", nodes);
  grow("ip_pburn_fsmall", "i", nfaces);
  grow("ip_pburn_impulse", "r", 3LL * nodes);
  // (Growing moves the segments behind: views are taken again.)
  ccon1 = db_segment(ip_node_ccon1);
  ccon2 = db_segment(ip_node_ccon2);
  // Inert faces: those of the inhibition geometries, and every face with a
  // node on an element of another material.
  auto inert = db_segment(ip_pburn_inert);
  std::fill(inert.begin(), inert.end(), 0);
  {
    const init_mesh::Records rec(kw_inhibition);
    for (int32_t i = 1; i <= rec.count; ++i) {
      int32_t gid = rec.i(i, 2);
      // The geometry is resolved to its faces, and a failure number becomes the message of the
      // stop.
      std::vector<int32_t> faces;
      const int32_t m = load_faces_of_entity(9, gid, kw_inhibition, faces);
      if (m != 0) stop(kw_inhibition, i, 1, 2, m);
      for (int32_t f : faces)
        if (f >= 1 && f <= nfaces) inert(f) = 1;
    }
  }
  // Marks nodes that touch an element of another material type. A face with even one such corner
  // becomes inert below, so it neither burns nor receives a burning factor.
  std::vector<char> foreign(static_cast<size_t>(nodes) + 1, 0);
  for (int32_t n = 1; n <= nodes; ++n)
    for (int32_t k = ccon1(n); k < ccon1(n + 1); ++k)
      if (element_mat_type(ccon2(2 * int64_t{k} - 1), ccon2(2 * int64_t{k})) != 39) foreign[static_cast<size_t>(n)] = 1;
  for (int32_t f = 1; f <= nfaces; ++f) {
    int32_t c[4];
    const int nc = face_corners(f, c);
    for (int k = 0; k < nc; ++k)
      if (c[k] >= 1 && foreign[static_cast<size_t>(c[k])] != 0) inert(f) = 1;
  }
  // Grain records and lists.
  auto ptr_e = db_segment(ip_pburn_ptr_element), ptr_n = db_segment(ip_pburn_ptr_node);
  auto elist = db_segment(ip_pburn_element), nlist = db_segment(ip_pburn_node);
  auto ipvol = db_segment(ip_pburn_ip_vol);
  auto n2g = db_segment(ip_pburn_n2g);
  auto tface = db_segment(ip_pburn_tface), fdata = db_segment(ip_pburn_fdata);
  std::fill(n2g.begin(), n2g.end(), 0);
  idata(1) = G;
  rdata(2) = 0.0;
  int64_t at = 0;
  std::vector<int32_t> grain_nodes;
  for (int32_t g = 1; g <= G; ++g) {
    ig(g, 1) = grain_mat[static_cast<size_t>(g - 1)];
    ig(g, 6) = grain_part[static_cast<size_t>(g - 1)];
    // mp counts the material words from 1 and P counts from 0: word 9 here is P[8], the energy per
    // mass used below.
    rg(g, 7) = mp(g, 9);
    ptr_e(g) = static_cast<int32_t>(at) + 1;
    double mass = 0.0;
    const double* P = mparm(ig(g, 1));
    for (const Elem& x : grain_elems[static_cast<size_t>(g - 1)]) {
      ++at;
      elist(2 * at - 1) = x.e;
      elist(2 * at) = x.f;
      // The smallest integration-point volume at the start is kept as the yardstick by which the
      // step update recognises collapsed elements.
      ipvol(at) = static_cast<float>(ip_volume_min(x.e, x.f));
      const double m = element_mass(x.e, x.f);
      mass += m;
      // Chemical energy of the unburnt powder. The step update rebuilds this sum from zero every
      // time.
      rdata(2) += m * (P[8] + P[22]);
      int32_t c[8];
      element_corner_nodes(x.e, x.f, c);
      for (int q = 0; q < corner_count(x.f); ++q) n2g(c[q]) = g;
      // Start temperature: T0, or the element's first state variable.
      double T = P[18];
      const int32_t nip = iglobal(259 + x.f);
      // With no start temperature in the material, the value already held by the element is read;
      // otherwise the material's value is written to all integration points of the element.
      if (T == 0.0) {
        get_history_variable(x.e, x.f, 1, 1, T);
      } else {
        for (int32_t q = 1; q <= nip; ++q) store_history_variable(x.e, x.f, q, 1, T);
      }
      rg(g, 9) = T;
      int32_t fl[6], nf = 0;
      element_face_list(x.e, x.f, fl, nf);
      for (int k = 0; k < nf; ++k) {
        if (fl[k] < 1) continue;
        tface(fl[k]) = T;
        // Word 1 of a face is the heating time P[13]. If the material names a heat function
        // instead, it is minus that function's user number, so the sign tells the two apart.
        fdata(5 * int64_t{fl[k] - 1} + 1) = std::lround(P[20]) == 0 ? P[13] : -static_cast<double>(curve_i2u(static_cast<int32_t>(std::lround(P[20]))));
      }
    }
    ptr_e(g + 1) = static_cast<int32_t>(at) + 1;
    rg(g, 8) = mass;
    rg(g, 1) = mass;
  }
  int64_t nat = 0;
  for (int32_t g = 1; g <= G; ++g) {
    ptr_n(g) = static_cast<int32_t>(nat) + 1;
    // Scanning the nodes in rising order gives each grain a sorted node list, and the running
    // count supplies its pointers.
    for (int32_t n = 1; n <= nodes; ++n)
      if (n2g(n) == g) grain_nodes.push_back(n), ++nat;
    ptr_n(g + 1) = static_cast<int32_t>(nat) + 1;
  }
  for (int64_t k = 0; k < nat; ++k) nlist(k + 1) = grain_nodes[static_cast<size_t>(k)];
  // Rigid grains start with the motion their nodes were given and their
  // centre, which the gas-grid box test reads from the first step on.
  {
    const auto x = db_segment(ip_node_coord), v = db_segment(ip_node_velo), mass = db_segment(ip_node_mass);
    for (int32_t g = 1; g <= G; ++g) {
      // Material word 2 is the stiffness. Grains that have one are moved by their elements and
      // need no rigid-body state.
      if (mp(g, 2) > 0.0) continue;
      double M = 0.0, s[3] = {0, 0, 0}, p[3] = {0, 0, 0};
      for (int32_t k = ptr_n(g); k < ptr_n(g + 1); ++k) {
        const int32_t n = nlist(k);
        M += mass(n);
        for (int a = 0; a < 3; ++a) s[a] += mass(n) * x(3 * int64_t{n - 1} + a + 1), p[a] += mass(n) * v(3 * int64_t{n - 1} + a + 1);
      }
      if (!(M > 0.0)) continue;
      const double c[3] = {s[0] / M, s[1] / M, s[2] / M};
      double J[3][3] = {}, Lm[3] = {0, 0, 0};
      for (int32_t k = ptr_n(g); k < ptr_n(g + 1); ++k) {
        const int32_t n = nlist(k);
        double r[3], u[3], rxu[3];
        // Velocity relative to the centre, so that the mean motion does not enter the angular
        // momentum.
        for (int a = 0; a < 3; ++a) r[a] = x(3 * int64_t{n - 1} + a + 1) - c[a], u[a] = v(3 * int64_t{n - 1} + a + 1) - p[a] / M;
        const double r2 = dot3(r, r);
        for (int i = 0; i < 3; ++i)
          for (int j = 0; j < 3; ++j) J[i][j] += mass(n) * ((i == j ? r2 : 0.0) - r[i] * r[j]);
        cross3(r, u, rxu);
        for (int a = 0; a < 3; ++a) Lm[a] += mass(n) * rxu[a];
      }
      // The largest principal moment stands for all axes, here and in the pass 2 update. It is
      // zero only if the nodes coincide, and the spin is then set to zero.
      const double Imax = largest_eigenvalue(J);
      for (int a = 0; a < 3; ++a) {
        // Words 11 to 13 hold the velocity, 14 to 16 the spin and 17 to 19 the centre. Pass 2
        // continues from these words in the first step.
        rg(g, 11 + a) = p[a] / M;
        rg(g, 14 + a) = Imax > 0.0 ? Lm[a] / Imax : 0.0;
        rg(g, 17 + a) = c[a];
      }
    }
  }
  // Burn-area curves of the parts.
  {
    const init_mesh::Records rec(kw_shape);
    for (int32_t i = 1; i <= rec.count; ++i) {
      const int32_t pid = rec.i(i, 2), cid = rec.i(i, 3);
      // Checked before any grain is touched, so an unknown part or curve stops the run even if no
      // grain would use it.
      if (part_u2i(pid, 0) == 0) stop(kw_shape, i, 2, 1, 1);
      if (curve_u2i(cid, 0) == 0) stop(kw_shape, i, 2, 2, 10);
    }
    for (int32_t g = 1; g <= G; ++g) {
      ig(g, 7) = 0;
      // Largest burnt depth. Without a curve it is 1e20, and the limit on the depth in the step
      // update has no effect.
      rg(g, 41) = 1e20;
      for (int32_t i = 1; i <= rec.count; ++i) {
        // The first command that names the grain's part wins, because the loop ends after a match.
        if (part_u2i(rec.i(i, 2), 0) != ig(g, 6)) continue;
        const int32_t c = curve_u2i(rec.i(i, 3), 0);
        double xmax = 0.0, y = 0.0;
        curve_xmax_and_fval(c, xmax, y);
        ig(g, 7) = c;
        rg(g, 41) = xmax;
        // Area integrated over depth is the grain's volume: a constant area of 2 over a depth of 3
        // gives 6.
        rg(g, 42) = integrate_curve(c, 0.0, xmax);
        rg(g, 40) = 0.0;
        const double* P = mparm(ig(g, 1));
        // The chemical energy of a grain with a curve is that of its volume.
        double m_el = 0.0;
        for (int32_t k = ptr_e(g); k < ptr_e(g + 1); ++k) m_el += element_mass(elist(2 * int64_t{k} - 1), elist(2 * int64_t{k}));
        // Takes the energy of the element mass back out and puts in that of the curve's volume, so
        // the grain is not counted twice.
        rdata(2) += (P[8] + P[22]) * (P[0] * rg(g, 42) - m_el);
        rg(g, 1) = P[0] * rg(g, 42);
        break;
      }
    }
  }
  // Run report.
  korvane::write_iinfo("[ POWDER BURN CFD ]", 0, 19, 0);
  korvane::write_blank();
  for (int32_t p = 1; p <= parts; ++p) {
    if (part_mtype(p) != 39) continue;
    int32_t count = 0, curve = 0;
    double volume = 0.0;
    // Grains of one part share its curve and hence its volume, so the values of the last one found
    // serve for the whole part.
    for (int32_t g = 1; g <= G; ++g)
      if (ig(g, 6) == p) ++count, curve = ig(g, 7), volume = rg(g, 42);
    echo_i("  Part ID", part_i2u(p));
    echo_i("  Number of grains", count);
    if (curve == 0) {
      echo_c("  Grain volume", "unknown");
      echo_c("  Grain burn area", "true");
    } else {
      echo_r("  Grain volume", volume);
      echo_i("  Grain burn area curve ID", curve_i2u(curve));
    }
    korvane::write_blank();
  }
  // Ignition.
  {
    const init_mesh::Records rec(kw_ignite);
    const auto x = db_segment(ip_node_coord);
    for (int32_t i = 1; i <= rec.count; ++i) {
      const double px = rec.r(i, 1);
      if (px == -1e20) break;
      const double p[3] = {px, rec.r(i, 2), rec.r(i, 3)};
      const double radius = rec.r(i, 5), T = rec.r(i, 6), rmin = rec.r(i, 7), eighth = rec.r(i, 8);
      for (int32_t g = 1; g <= G; ++g)
        for (int32_t k = ptr_n(g); k < ptr_n(g + 1); ++k) {
          const int32_t n = nlist(k);
          double d2 = 0.0;
          for (int a = 0; a < 3; ++a) d2 += (x(3 * int64_t{n - 1} + a + 1) - p[a]) * (x(3 * int64_t{n - 1} + a + 1) - p[a]);
          // One node inside the radius is enough to light the grain. The search in this grain then
          // ends, so the start temperature goes only to the faces at the first node found.
          if (!(std::sqrt(d2) < radius)) continue;
          // -1 means lit but not yet processed; the first step update turns it into 1.
          ig(g, 5) = -1;
          rg(g, 9) = T;
          rg(g, 20) = rec.r(i, 4);
          // Lower limit of the burn rate of this grain, applied wherever the rate function is
          // evaluated.
          rg(g, 21) = rmin;
          rg(g, 22) = eighth != 0.0 ? eighth : 1.0;
          std::vector<int32_t> faces;
          int32_t nf = 0;
          get_faces_using_node(n, faces, nf);
          for (int32_t q = 0; q < nf; ++q) tface(faces[static_cast<size_t>(q)]) = T;
          break;
        }
    }
  }
  // Placed after the last use of the views above, because reading the control can grow a segment
  // and leave them pointing to old storage.
  read_control();
  // Text series.
  korvane::ascii_open(unit_series, korvane::file_name_path(slot_series), korvane::AsciiStatus::unknown);
  korvane::write_unit_system_out(unit_series);
  g_on = true;
}

// ---------------------------------------------------------------- per step

namespace {

// Scratch of the burn update, kept between steps.
struct Scratch {
  std::vector<int32_t> faces;             // burning faces of the grain
  std::vector<std::pair<int32_t, int32_t>> node_face;  // (node, face) of the burning faces
  std::vector<int32_t> inert_faces;       // exterior inert faces of the grain's elements
  std::vector<std::pair<int32_t, int32_t>> node_inert;
};
// Cleared for each grain but never released, so the lists keep their capacity and steps need few
// new allocations. Nothing in it carries over from one grain to the next.
Scratch sc;

// Regression vector of a node from its burning faces fb[0..nb) (small faces
// of this node left out) and the inert faces fi[0..ni).
bool symmetry_planes() {
  return iglobal(w::symmetry_plane_x) != 0 || iglobal(w::symmetry_plane_y) != 0 || iglobal(w::symmetry_plane_z) != 0;
}

// The normals are gathered into at most three directions, weighted by area, and v is scaled so
// that moving the node by -v times the burnt distance shifts each of those face planes by about
// that distance. v is longer than 1 at edges and corners, and it can come out as zero.
void regression_vector(int32_t node, const int32_t* fb, int nb, const int32_t* fi, int ni, double* v) {
  const auto fsmall = db_segment(ip_pburn_fsmall);
  const auto area = db_segment(ip_face_area);
  double grp[3][3] = {};
  int groups = 0;
  for (int k = 0; k < nb; ++k) {
    const int32_t f = fb[k];
    if (fsmall(f) == node) continue;
    const double* n = fnormal(f);
    int best = -1;
    double bd = -2.0;
    for (int q = 0; q < groups; ++q) {
      double u[3] = {grp[q][0], grp[q][1], grp[q][2]};
      normalise(u);
      const double d = dot3(u, n);
      // While there are fewer than three groups a face joins one only at a cosine above 0.8, about
      // 37 degrees, and otherwise opens a new group. Once three exist it goes to the closest,
      // however far off.
      if (groups < 3 ? d > 0.8 && d >= bd : d >= bd) bd = d, best = q;
    }
    if (best < 0 && groups < 3) best = groups++;
    if (best < 0) continue;
    for (int a = 0; a < 3; ++a) grp[best][a] += area(f) * n[a];
  }
  v[0] = v[1] = v[2] = 0.0;
  for (int q = 0; q < groups; ++q) normalise(grp[q]);
  // Flat surface or edge: the unit sum of the directions, divided by the smallest cosine to a
  // face. On a right-angled edge the sum is (0.707, 0.707, 0) and the cosine 0.707, which gives
  // (1, 1, 0).
  if (groups == 1 || groups == 2) {
    for (int q = 0; q < groups; ++q)
      for (int a = 0; a < 3; ++a) v[a] += grp[q][a];
    normalise(v);
    double lowest = 1.0;
    for (int k = 0; k < nb; ++k) {
      const double d = dot3(v, fnormal(fb[k]));
      // Faces nearly at right angles to the vector or turned away from it would ask for an endless
      // length. Values just above 1 come from rounding.
      if (d < 0.01 || d > 1.0) continue;
      lowest = std::min(lowest, d);
    }
    // The floor of 0.5 limits the lengthening at sharp edges to a factor of 2.
    const double s = std::max(0.5, lowest);
    for (int a = 0; a < 3; ++a) v[a] /= s;
  } else if (groups == 3) {
    double d[3] = {1.0, 1.0, 1.0};
    // Two groups that face opposite ways cannot both get a full unit from one vector. Their share
    // drops to 0.001, which leaves the third direction in charge.
    for (int q = 0; q < 3; ++q)
      for (int r = 0; r < 3; ++r)
        if (r != q && dot3(grp[q], grp[r]) < -0.8) d[q] = 0.001;
    double c23[3], c31[3], c12[3];
    cross3(grp[1], grp[2], c23);
    cross3(grp[2], grp[0], c31);
    cross3(grp[0], grp[1], c12);
    const double triple = dot3(grp[0], c23);
    if (triple != 0.0) {
      // Solves v . n = d for the three directions by cross products. At the corner of a cube this
      // gives (1, 1, 1). If the directions lie in one plane the triple product is zero and the
      // node stays where it is.
      for (int a = 0; a < 3; ++a) v[a] = (d[0] * c23[a] + d[1] * c31[a] + d[2] * c12[a]) / triple;
      const double l = norm3(v);
      // Nearly coplanar directions make the solution very long, so its length is limited to 3.
      if (l > 3.0)
        for (int a = 0; a < 3; ++a) v[a] *= 3.0 / l;
    }
  }
  if (ni > 0) {
    double n[3] = {0.0, 0.0, 0.0};
    for (int k = 0; k < ni; ++k)
      for (int a = 0; a < 3; ++a) n[a] += fnormal(fi[k])[a];
    normalise(n);
    // Along the inert faces: the part of the vector across them is taken
    // out and the rest lengthened so that the burning faces keep their
    // rate (the vector keeps its length, which carries the edge and corner
    // factors of the groups).
    const double length = norm3(v);
    if (length > 0.0) {
      const double d = dot3(v, n) / length;
      for (int a = 0; a < 3; ++a) v[a] -= d * length * n[a];
      normalise(v);
      // Example: v = (0.6, 0.8, 0) against an inert normal (0, 1, 0) has d = 0.8. What is left is
      // the direction (1, 0, 0), and dividing by sqrt(1 - 0.64) = 0.6 gives a length of 1.67. The
      // floor of 0.5 limits the gain to 2.
      const double s = std::max(std::sqrt(std::max(1.0 - d * d, 0.0)), 0.5);
      for (int a = 0; a < 3; ++a) v[a] *= length / s;
    }
  }
  // The mark remains on nodes none of whose elements keep more than a fifth of their starting
  // size. They recede a tenth faster.
  if (db_segment(ip_pburn_nsmall)(node) == 1)
    for (int a = 0; a < 3; ++a) v[a] *= 1.1;
  // A node on a symmetry plane recedes in the plane.
  if (symmetry_planes()) {
    const auto code = db_segment(ip_symm_plane_node);
    const int32_t c = node <= code.count ? code(node) : 0;
    if (c >= 1 && c <= 7)
      for (int a = 0; a < 3; ++a)
        if (active_symm_plane[c][a] != 0) v[a] = 0.0;
  }
}

// Works grain by grain: mass, element sweep, optional load on dry faces, burn rate and recession,
// burning factors, grain record. Face areas, normals and centres are those present at entry;
// moving the nodes does not refresh them here, so the nodes of a grain can be moved in any order.
void update_geometry_cfd() {
  using namespace gasgrid;
  const int32_t G = idata(1);
  const double dt = rglobal(w::dt), t = rglobal(w::time);
  const double fe = rdata(5);
  auto ptr_e = db_segment(ip_pburn_ptr_element);
  auto elist = db_segment(ip_pburn_element);
  auto ipvol = db_segment(ip_pburn_ip_vol);
  auto inert = db_segment(ip_pburn_inert);
  auto rface = db_segment(ip_pburn_rface);
  auto fdata = db_segment(ip_pburn_fdata);
  auto tface = db_segment(ip_pburn_tface);
  auto nsmall = db_segment(ip_pburn_nsmall), fsmall = db_segment(ip_pburn_fsmall);
  auto ndata = db_segment(ip_pburn_ndata);
  auto pnode = db_segment(ip_pburn_pnode), tnode = db_segment(ip_pburn_tnode);
  const auto ext = db_segment(ip_face_ext);
  const auto area = db_segment(ip_face_area);
  const auto psmooth = db_segment(ip_cfd_psmooth);
  auto x = db_segment(ip_node_coord), u = db_segment(ip_node_disp);
  auto force = db_segment(ip_node_cfd_force);
  const auto crd = db_segment(ip_cfd_rdata);
  // Added to the stored pressures before they go to the rate function.
  const double p_ref = crd(rw::p_amb);
  const bool fv = face_values_kept();
  std::fill(fsmall.begin(), fsmall.end(), 0);
  // Starts as "small" for all nodes; the element sweep clears the mark at the corners of elements
  // that are still large enough.
  std::fill(nsmall.begin(), nsmall.end(), 1);
  // The total of the chemical energy is rebuilt from the grains and from the volume still on their
  // faces.
  rdata(2) = 0.0;
  int burning = 0;
  double tot_mass = 0.0, tot_area = 0.0, sum_p = 0.0, sum_T = 0.0, sum_r = 0.0, wsum = 0.0;
  double pmin = 1e20, pmax = -1e20, Tmin = 1e20, Tmax = -1e20, rmin = 1e20, rmax = -1e20;
  for (int32_t g = 1; g <= G; ++g) {
    if (ig(g, 5) == -1) ig(g, 5) = 1;
    const double* P = mparm(ig(g, 1));
    const double rho = P[0], E = P[1];
    const bool rigid = !(E > 0.0);
    double e0 = P[8];
    // If the material names an energy curve, its value at the burnt depth replaces the constant
    // energy.
    if (std::lround(P[19]) != 0) load_curve(static_cast<int32_t>(std::lround(P[19])), rg(g, 40), e0);
    const double eta = P[22];
    // Mass.
    const double old_mass = rg(g, 1);
    double mass = 0.0, dm = 0.0;
    // Grains without stiffness, or without a stored mass, get their mass from the remaining shape.
    // The others lose mass by the burnt volume rate recorded in the step before.
    if (E == 0.0 || old_mass == 0.0) {
      if (ig(g, 7) != 0) {
        // What is left is the area curve integrated from the burnt depth to the end. With an area
        // of 2 and a depth of 1 out of 3, a volume of 4 remains; at zero the elements are eroded.
        mass = rho * integrate_curve(ig(g, 7), rg(g, 40), rg(g, 41));
        if (mass == 0.0)
          for (int32_t k = ptr_e(g); k < ptr_e(g + 1); ++k) erode_element(elist(2 * int64_t{k} - 1), elist(2 * int64_t{k}), 3);
      } else {
        for (int32_t k = ptr_e(g); k < ptr_e(g + 1); ++k) {
          const int32_t e = elist(2 * int64_t{k} - 1), f = elist(2 * int64_t{k});
          if (element_fail(e, f) == 1) continue;
          const double V0 = element_inivol(e, f), r = V0 > 0.0 ? element_volume(e, f) / V0 : 0.0;
          // An element counts as used up at the volume fraction fe, and its mass is scaled to
          // reach zero there. With fe = 0.2, an element at 0.6 of its volume has (0.6 - 0.2) / 0.8
          // = half its mass left.
          if (r <= fe)
            erode_element(e, f, 2);
          else
            mass += rho * V0 * (r - fe) / (1.0 - fe);
        }
      }
      if (mass != 0.0) dm = (mass < old_mass ? mass - old_mass : 0.0) - rg(g, 44);
    } else {
      // Word 26 is the volume burnt per time in the last step; the floor keeps the mass from going
      // negative.
      mass = std::max(old_mass - rho * rg(g, 26) * dt, 0.0);
      dm = mass < old_mass ? mass - old_mass : 0.0;
    }
    // A used-up grain leaves here and takes no part in the sums and extremes of the series.
    if (mass == 0.0) {
      rg(g, 1) = 0.0;
      rg(g, 5) = 0.0;
      continue;
    }
    // Word 45 is mass whose elements have eroded but which has not yet been released to the gas;
    // its energy still counts.
    rdata(2) += (mass + rg(g, 45)) * (e0 + eta);
    // Element sweep and burning faces.
    double eroded = 0.0, ext_area = 0.0, wet = 0.0, wT = 0.0, wp = 0.0, wv = 0.0, previous = 0.0;
    sc.faces.clear();
    sc.node_face.clear();
    sc.inert_faces.clear();
    sc.node_inert.clear();
    for (int32_t k = ptr_e(g); k < ptr_e(g + 1); ++k) {
      const int32_t e = elist(2 * int64_t{k} - 1), f = elist(2 * int64_t{k});
      if (element_fail(e, f) == 1) continue;
      const double V0 = element_inivol(e, f), V = element_volume(e, f), r = V0 > 0.0 ? V / V0 : 0.0;
      const double vmin = ip_volume_min(e, f), v0 = ipvol(k);
      if (r < fe) {
        erode_element(e, f, 3);
        continue;
      }
      // An integration point below one hundredth of its starting volume marks a collapsed element.
      // It is removed before it can turn inside out, and its remaining mass goes into eroded.
      if (vmin < 0.01 * v0) {
        erode_element(e, f, 3);
        eroded += rho * V0 * (r - fe) / (1.0 - fe);
        continue;
      }
      int32_t fl[6], nf = 0;
      element_face_list(e, f, fl, nf);
      // Between one hundredth and one tenth, the element is removed only if it has folded: its
      // centre then lies on the outer side of one of its exterior faces.
      if (vmin < 0.1 * v0) {
        double c[3];
        element_center(e, f, c);
        bool inward = false;
        for (int q = 0; q < nf; ++q) {
          if (fl[q] < 1 || ext(fl[q]) == 0) continue;
          const double* fc = fcentre(fl[q]);
          const double d[3] = {c[0] - fc[0], c[1] - fc[1], c[2] - fc[2]};
          if (dot3(d, fnormal(fl[q])) > 0.0) inward = true;
        }
        if (inward) {
          erode_element(e, f, 3);
          eroded += rho * V;
          continue;
        }
      }
      if (vmin > 0.2 * v0) {
        int32_t c[8];
        element_corner_nodes(e, f, c);
        for (int q = 0; q < corner_count(f); ++q) nsmall(c[q]) = 0;
      }
      for (int q = 0; q < nf; ++q) {
        const int32_t fc = fl[q];
        if (fc < 1 || ext(fc) == 0) continue;
        int32_t cn[4];
        const int n = face_corners(fc, cn);
        // Inert faces are kept apart. They carry no release, but they steer the direction in which
        // shared nodes recede.
        if (inert(fc) != 0) {
          sc.inert_faces.push_back(fc);
          for (int a = 0; a < n; ++a) sc.node_inert.emplace_back(cn[a], fc);
          continue;
        }
        sc.faces.push_back(fc);
        for (int a = 0; a < n; ++a) sc.node_face.emplace_back(cn[a], fc);
        ext_area += area(fc);
        // Whatever the gas step did not place is still on the face. It is collected before the
        // face is cleared and is handed out again with the new volume.
        previous += rface(fc);
        rface(fc) = 0.0f;
        // Burnt depth, stored on the face so that the heat function can read it.
        if (fv) face_value(12, fc) = static_cast<float>(rg(g, 40));
        // A positive smoothed pressure marks a face that the gas reaches. The grain's mean
        // temperature, pressure and speed are taken over these faces, weighted by area.
        if (psmooth(2 * int64_t{fc} - 1) > 0.0f) {
          wet += area(fc);
          wT += area(fc) * tface(fc);
          wp += area(fc) * fdata(5 * int64_t{fc - 1} + 2);
          wv += area(fc) * fdata(5 * int64_t{fc - 1} + 3);
        }
      }
    }
    // Sorting brings the pairs of one node together. The runs over equal nodes and the binary
    // searches below depend on it.
    std::sort(sc.node_face.begin(), sc.node_face.end());
    std::sort(sc.node_inert.begin(), sc.node_inert.end());
    // Small faces at each burning node.
    for (size_t a = 0; a < sc.node_face.size();) {
      size_t b = a;
      double largest = 0.0;
      while (b < sc.node_face.size() && sc.node_face[b].first == sc.node_face[a].first)
        largest = std::max(largest, area(sc.node_face[b].second)), ++b;
      // Faces below a hundredth of the largest face at the node are left out of its regression
      // groups, since the normal of a shrunken face says little about the surface.
      for (size_t c = a; c < b; ++c)
        if (area(sc.node_face[c].second) < 0.01 * largest) fsmall(sc.node_face[c].second) = sc.node_face[a].first;
      a = b;
    }
    const double T_w = wet > 0.0 ? wT / wet : 0.0, p_w = wet > 0.0 ? wp / wet : 0.0, v_w = wet > 0.0 ? wv / wet : 0.0;
    // IB load on the faces the gas does not reach.
    if (idata(2) == 1 && t >= rdata(6) && wet > 0.0) {
      // Faces with no gas pressure get the mean pressure of the wetted ones, once the control is
      // active and at least one face is wet.
      double origin[3] = {0, 0, 0}, ax[3] = {1, 0, 0}, ay[3], az[3], vel[3];
      int kind = 0;
      const bool zone = idata(3) != 0;
      if (zone) get_csys_data(idata(3), 0, 0, kind, origin, ax, ay, az, vel);
      for (int32_t fc : sc.faces) {
        if (psmooth(2 * int64_t{fc} - 1) != 0.0f) continue;
        if (zone) {
          const double* c = fcentre(fc);
          const double d[3] = {c[0] - origin[0], c[1] - origin[1], c[2] - origin[2]};
          // With a coordinate system, faces closer than the width to the plane through its origin,
          // measured along its first axis, receive no load.
          if (std::fabs(dot3(d, ax)) < rdata(3)) continue;
        }
        if (fv) face_value(1, fc) = static_cast<float>(p_w);
        int32_t cn[4];
        const int n = face_corners(fc, cn);
        const double share = n == 4 ? 0.25 : 0.3333;
        const double* nv = fnormal(fc);
        // The pressure pushes against the outward normal, in equal shares to the corners.
        for (int a = 0; a < n; ++a)
          for (int d = 0; d < 3; ++d) force(3 * int64_t{cn[a] - 1} + d + 1) -= share * p_w * area(fc) * nv[d];
      }
    }
    const double burn_area = ig(g, 7) != 0 ? [&] {
      double a = 0.0;
      load_curve(ig(g, 7), rg(g, 40), a);
      return a;
    }() : ext_area;
    // Burn rate and regression.
    const bool local = std::lround(P[14]) != 0;
    const int32_t rate_fn = static_cast<int32_t>(std::lround(P[10]));
    double rate = 0.0;
    // A grain lit at set-up has its ignition temperature in word 9, so it counts as hot before the
    // gas has warmed its faces.
    const double T = std::max(T_w, rg(g, 9));
    if (local) {
      // Each exterior node burns by the gas state of its burning faces,
      // and recedes faster where the surface curves (edges, corners).
      double node_area = 0.0, rate_area = 0.0;
      for (size_t a = 0; a < sc.node_face.size();) {
        size_t b = a;
        const int32_t node = sc.node_face[a].first;
        while (b < sc.node_face.size() && sc.node_face[b].first == node) ++b;
        // Room for 32 faces of each sort per node; the loops stop there, so further ones are
        // ignored.
        int32_t fb[32], fi[32];
        int nb = 0, ni = 0;
        double Tn = 0.0, pn = 0.0, vn = 0.0, an = 0.0;
        for (size_t c = a; c < b && nb < 32; ++c) {
          const int32_t fc = sc.node_face[c].second;
          fb[nb++] = fc;
          int32_t cn[4];
          Tn += tface(fc), pn += fdata(5 * int64_t{fc - 1} + 2), vn += fdata(5 * int64_t{fc - 1} + 3);
          an += area(fc) / face_corners(fc, cn);
        }
        Tn /= nb, pn /= nb, vn /= nb;
        pnode(node) = static_cast<float>(pn);
        tnode(node) = static_cast<float>(Tn);
        double rn = 0.0;
        // Each node has to pass the temperature and pressure limits by the state of its own faces,
        // so part of a grain can burn while the rest is cold. The first node to pass marks the
        // whole grain as lit.
        if (Tn >= P[11] && pn >= P[12]) {
          ig(g, 5) = 1;
          rn = std::max(rg(g, 21), burn_rate_function(rate_fn, pn + p_ref, Tn, vn));
        }
        ndata(5 * int64_t{node - 1} + 1) = rn;
        // Each face gives an equal part of its area to its corners, and these shares weight the
        // grain's mean rate.
        node_area += an;
        rate_area += an * rn;
        if (rn > 0.0) {
          // Face numbers start at 1, so the pair (node, 0) sorts ahead of the node's first entry
          // and the search lands on it.
          auto lo = std::lower_bound(sc.node_inert.begin(), sc.node_inert.end(), std::make_pair(node, 0));
          for (; lo != sc.node_inert.end() && lo->first == node && ni < 32; ++lo) fi[ni++] = lo->second;
          double v[3];
          regression_vector(node, fb, nb, fi, ni, v);
          // Signed sines between the vector and the faces' normals, negative
          // where the face centre lies ahead of the node along the vector.
          double vu[3] = {v[0], v[1], v[2]}, kmin = 1.0, kmax = -1.0;
          normalise(vu);
          const double xn[3] = {x(3 * int64_t{node - 1} + 1), x(3 * int64_t{node - 1} + 2), x(3 * int64_t{node - 1} + 3)};
          for (int k = 0; k < nb; ++k) {
            const double cs = dot3(vu, fnormal(fb[k]));
            double sn = std::sqrt(std::max(1.0 - cs * cs, 0.0));
            const double* fc = fcentre(fb[k]);
            const double d[3] = {fc[0] - xn[0], fc[1] - xn[1], fc[2] - xn[2]};
            if (dot3(d, vu) > 0.0) sn = -sn;
            kmin = std::min(kmin, sn), kmax = std::max(kmax, sn);
          }
          // Between 0.8 and 1.2, and 1 on a flat surface. On a right-angled convex edge both sines
          // are about 0.707, which gives 1.14.
          const double bend = 1.0 + 0.1 * (kmin + kmax);
          for (int d = 0; d < 3; ++d) {
            // Scaled by 1 - fe because an element releases all its mass over that part of its
            // volume. Without the factor the shape would shrink faster than the mass it stands
            // for.
            const double step = -v[d] * bend * rn * (1.0 - fe) * dt;
            x(3 * int64_t{node - 1} + d + 1) += step;
            // The displacement takes the same step as the position, so their difference, the
            // reference position, does not move.
            u(3 * int64_t{node - 1} + d + 1) += step;
          }
        }
        a = b;
      }
      rate = node_area > 0.0 ? rate_area / node_area : 0.0;
    } else if (ig(g, 5) == 1 || (T >= P[11] && p_w >= P[12])) {
      ig(g, 5) = 1;
      rate = std::max(rg(g, 21), burn_rate_function(static_cast<int32_t>(std::lround(P[10])), p_w + p_ref, T, v_w));
      if (rigid) {
        // A rigid grain whose centre has left the box of the gas grid keeps its lit state but does
        // not burn.
        for (int a = 0; a < 3; ++a)
          if (rg(g, 17 + a) < crd(rw::box + a) || rg(g, 17 + a) > crd(rw::box + 3 + a)) rate = 0.0;
      }
    }
    // The depth cannot pass the end of the area curve.
    rg(g, 40) = std::min(rg(g, 40) + rate * dt, rg(g, 41));
    // With a uniform rate the burning nodes recede along the same regression vector, but without
    // the curvature factor of the local branch.
    if (rate > 0.0 && !local) {
      for (size_t a = 0; a < sc.node_face.size();) {
        size_t b = a;
        const int32_t node = sc.node_face[a].first;
        while (b < sc.node_face.size() && sc.node_face[b].first == node) ++b;
        int32_t fb[32], fi[32];
        int nb = 0, ni = 0;
        for (size_t c = a; c < b && nb < 32; ++c) fb[nb++] = sc.node_face[c].second;
        auto lo = std::lower_bound(sc.node_inert.begin(), sc.node_inert.end(), std::make_pair(node, 0));
        for (; lo != sc.node_inert.end() && lo->first == node && ni < 32; ++lo) fi[ni++] = lo->second;
        double v[3];
        regression_vector(node, fb, nb, fi, ni, v);
        ndata(5 * int64_t{node - 1} + 1) = rate;
        for (int d = 0; d < 3; ++d) {
          const double s = -v[d] * rate * (1.0 - fe) * dt;
          x(3 * int64_t{node - 1} + d + 1) += s;
          u(3 * int64_t{node - 1} + d + 1) += s;
        }
        pnode(node) = static_cast<float>(p_w);
        tnode(node) = static_cast<float>(T);
        a = b;
      }
    }
    // Burning factors: the volume still to release and the volume burnt in
    // this step, spread over the faces by how far their pressure lies below
    // the reference.
    double H = rg(g, 45);
    // A rigid grain releases the mass its shape has lost, a deformable one its burn area times the
    // rate.
    double burnt = rigid ? -dm / rho : burn_area * rate * dt;
    double new_factors = 0.0;
    if (local) {
      // Each face releases its area times the mean rate of its nodes; a
      // rigid grain's faces are scaled to the volume it lost. What the gas
      // step has not placed yet goes out with them.
      double sum = 0.0, held = 0.0, plain = 0.0;
      for (int32_t fc : sc.faces) {
        int32_t cn[4];
        const int n = face_corners(fc, cn);
        double rf = 0.0;
        for (int k = 0; k < n; ++k) rf += ndata(5 * int64_t{cn[k] - 1} + 1);
        rf /= n;
        double f = area(fc) * rf * dt;
        plain += f;
        // Held-back mass leaves with the regular release, up to a tenth of what the face burns,
        // until the store H is empty.
        if (H > 0.0) {
          const double dh = std::min(0.1 * rf * rho * area(fc) * dt, H);
          H -= dh;
          held += dh;
          f *= 1.1;
        }
        rface(fc) = static_cast<float>(f);
        // The gas step gets twice this word as its deposit limit, so 1e20 amounts to no limit in
        // the local branch.
        fdata(5 * int64_t{fc - 1} + 4) = 1e20;
        sum += f;
      }
      // For a deformable grain the target equals the sum and the scale is 1. For a rigid grain the
      // face values only set the proportions, and the mass lost sets the total.
      const double target = rigid ? (-dm + held) / rho : sum;
      const double scale = sum > 0.0 ? target / sum : 0.0;
      for (int32_t fc : sc.faces) {
        const double f = rface(fc) * scale + (ext_area > 0.0 ? previous * area(fc) / ext_area : 0.0);
        rface(fc) = static_cast<float>(f);
        new_factors += f;
      }
      // For a deformable grain this leaves out the held-back part: that mass has already left the
      // grain's balance and must not be taken from it again in the next step.
      burnt = rigid ? target : plain;
    }
    double release = rigid ? -dm : 0.0;
    if (rigid && !local) {
      if (H > 0.0) {
        // At most a fifth of the regular release is added from the held mass. With H = 5 and a
        // release of 10, 2 are taken, 12 go out and 3 stay.
        const double tk = std::min(H, 0.2 * release);
        H -= tk;
        release += tk;
      }
    }
    const double volume = previous + (rigid ? release / rho : burnt);
    if (!local && volume > 0.0 && !sc.faces.empty()) {
      double psum = 0.0, phigh = -1e20;
      int pc = 0;
      for (int32_t fc : sc.faces) {
        const double p = psmooth(2 * int64_t{fc} - 1);
        if (p > 0.0) psum += p, ++pc;
        phigh = std::max(phigh, p);
      }
      const double p_mean = psum / std::max(pc, 1) + p_ref, p_max = phigh + p_ref;
      // If a wetted face lies below the mean pressure, only such faces share the volume; otherwise
      // all faces share it, measured against the highest pressure. With no ambient pressure, equal
      // areas and pressures of 1, 2 and 6, the mean is 3 and the shares are 2/3, 1/3 and 0.
      bool below = false;
      for (int32_t fc : sc.faces) {
        const double p = psmooth(2 * int64_t{fc} - 1);
        if (p > 0.0 && p < p_mean) below = true;
      }
      const double ref = below ? p_mean : p_max;
      double S = 0.0;
      for (int32_t fc : sc.faces) {
        const double p = psmooth(2 * int64_t{fc} - 1);
        if (below && !(p > 0.0 && p <= p_mean)) continue;
        S += area(fc) * (ref - p);
      }
      for (int32_t fc : sc.faces) {
        const double p = psmooth(2 * int64_t{fc} - 1);
        const bool part = !below || (p > 0.0 && p <= p_mean);
        double w = 0.0;
        if (part) w = S > 0.0 ? area(fc) * (ref - p) / S : 0.0;
        // With equal pressures the weights vanish, and the volume is spread by area instead.
        if (!(S > 0.0)) w = area(fc) / ext_area;
        rface(fc) = static_cast<float>(volume * w);
        new_factors += volume * w;
        // The reference pressure is stored for the gas step, which derives its deposit limit from
        // it.
        if (part) fdata(5 * int64_t{fc - 1} + 4) = ref;
      }
    }
    // The volume handed to the faces and not yet in the gas keeps its
    // chemical energy until the gas step places it.
    rdata(2) += rho * new_factors * (e0 + eta);
    // Grain record.
    rg(g, 1) = mass;
    rg(g, 4) = p_w;
    rg(g, 5) = burn_area;
    rg(g, 6) = rate;
    rg(g, 10) = T_w;
    // For a deformable grain this volume rate sets the mass loss at the start of the next update.
    rg(g, 26) = dt > 0.0 ? (rigid ? new_factors : burnt) / dt : 0.0;
    rg(g, 34) = rg(g, 35) = T;
    rg(g, 36) = rg(g, 37) = p_w;
    rg(g, 38) = rg(g, 39) = rate;
    rg(g, 44) = eroded;
    // Held mass not yet released, plus the remains of the elements removed in this sweep.
    rg(g, 45) = H + eroded;
    // A deformable grain takes its receded shape as its reference.
    if (!rigid && rate > 0.0) {
      for (int32_t k = ptr_e(g); k < ptr_e(g + 1); ++k) {
        const int32_t e = elist(2 * int64_t{k} - 1), f = elist(2 * int64_t{k});
        if (element_fail(e, f) == 1) continue;
        double ratio = 1.0;
        element_set_inifmat(e, f, ratio);
      }
    }
    // State variables of the grain's elements.
    double sv[4] = {T, p_w, rate, v_w};
    // The first state variable is the temperature of the first burning face, not the grain's mean,
    // as long as a burning face exists.
    if (!sc.faces.empty()) sv[0] = tface(sc.faces.front());
    for (int32_t k = ptr_e(g); k < ptr_e(g + 1); ++k) {
      const int32_t e = elist(2 * int64_t{k} - 1), f = elist(2 * int64_t{k});
      if (element_fail(e, f) == 1) continue;
      for (int32_t q = 1; q <= iglobal(259 + f); ++q)
        for (int s = 0; s < 4; ++s) store_history_variable(e, f, q, s + 1, sv[s]);
    }
    if (ig(g, 5) == 1) ++burning;
    tot_mass += mass;
    tot_area += burn_area;
    // Sums weighted by burn area; they are divided by the total area when the line is written.
    sum_p += burn_area * p_w;
    sum_T += burn_area * T_w;
    sum_r += burn_area * rate;
    wsum += burn_area;
    pmin = std::min(pmin, p_w), pmax = std::max(pmax, p_w);
    Tmin = std::min(Tmin, T), Tmax = std::max(Tmax, T);
    rmin = std::min(rmin, rate), rmax = std::max(rmax, rate);
  }
  if (series_due()) {
    const double wn = wsum > 0.0 ? wsum : 1.0;
    // The maximum is still below the minimum only if no grain was counted; the maxima are then set
    // to 0 so that the line does not show -1e20.
    if (pmax < pmin) pmin = 1e20, pmax = 0.0, Tmin = 1e20, Tmax = 0.0, rmin = 1e20, rmax = 0.0;
    korvane::ascii_write(unit_series, "(e13.6,i10,11e13.5)", t, burning, tot_mass, tot_area, sum_p / wn, pmin, pmax,
                         sum_T / wn, Tmin, Tmax, sum_r / wn, rmin, rmax);
  }
}

// Replaces the separate motion of a rigid grain's nodes by one translation and one rotation.
// Positions are not changed here: each node gets the velocity that carries it to its rigid target
// within dt, and its acceleration is cleared so that nothing is added on top.
void rigid_update_cfd() {
  const int32_t G = idata(1);
  const double dt = rglobal(w::dt);
  // Velocities belong to the middle of a step, so the accelerations act over the mean of the old
  // and the new step.
  const double dth = 0.5 * (rglobal(w::dt_old) + dt);
  auto ptr_n = db_segment(ip_pburn_ptr_node), nlist = db_segment(ip_pburn_node);
  auto x = db_segment(ip_node_coord), v = db_segment(ip_node_velo), acc = db_segment(ip_node_acc);
  const auto mass = db_segment(ip_node_mass);
  const auto free = db_segment(ip_node_free);
  const bool has_free = free.count >= iglobal(w::node_count);
  for (int32_t g = 1; g <= G; ++g) {
    if (mp(g, 2) > 0.0) continue;
    double M = 0.0, s[3] = {0, 0, 0}, J[3][3] = {};
    // Nodes with a nonzero flag are left out of mass, forces and motion alike.
    auto moved = [&](int32_t n) { return !(has_free && free(n) != 0); };
    for (int32_t k = ptr_n(g); k < ptr_n(g + 1); ++k) {
      const int32_t n = nlist(k);
      if (!moved(n)) continue;
      const double m = mass(n);
      M += m;
      for (int a = 0; a < 3; ++a) s[a] += m * x(3 * int64_t{n - 1} + a + 1);
    }
    if (!(M > 0.0)) continue;
    const double c[3] = {s[0] / M, s[1] / M, s[2] / M};
    double F[3] = {0, 0, 0}, T[3] = {0, 0, 0}, rmax = 0.0;
    for (int32_t k = ptr_n(g); k < ptr_n(g + 1); ++k) {
      const int32_t n = nlist(k);
      if (!moved(n)) continue;
      const double m = mass(n);
      double r[3], f[3];
      // Mass times acceleration recovers the nodal force. This has to happen before the loop below
      // clears the accelerations.
      for (int a = 0; a < 3; ++a) r[a] = x(3 * int64_t{n - 1} + a + 1) - c[a], f[a] = m * acc(3 * int64_t{n - 1} + a + 1);
      const double r2 = dot3(r, r);
      for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) J[i][j] += m * ((i == j ? r2 : 0.0) - r[i] * r[j]);
      double rxf[3];
      cross3(r, f, rxf);
      for (int a = 0; a < 3; ++a) F[a] += f[a], T[a] += rxf[a];
      rmax = std::max(rmax, std::sqrt(r2));
    }
    const double Imax = largest_eigenvalue(J);
    double vel[3], wh[3];
    for (int a = 0; a < 3; ++a) {
      vel[a] = rg(g, 11 + a) + F[a] / M * dth;
      // Half of the spin gain goes in before the rotation and the other half when the spin is
      // stored, so the grain turns with the mean spin of the step.
      wh[a] = rg(g, 14 + a) + (Imax > 0.0 ? 0.5 * T[a] / Imax * dth : 0.0);
    }
    const double cap = rglobal(w::velocity_cap_node);
    // If the outermost node would move faster than a tenth of the velocity cap by rotation alone,
    // the spin is lowered by one percent in this step.
    if (cap != 0.0 && rmax * norm3(wh) > 0.1 * cap)
      for (double& w : wh) w *= 0.99;
    const double wl = norm3(wh), angle = wl * dt;
    double R[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    // Rotation matrix for the angle about the unit axis k. A quarter turn about z takes the x
    // direction to y; without spin the unit matrix stays and the division by wl is avoided.
    if (wl > 0.0) {
      const double k[3] = {wh[0] / wl, wh[1] / wl, wh[2] / wl}, cs = std::cos(angle), sn = std::sin(angle);
      for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) R[i][j] = cs * (i == j ? 1.0 : 0.0) + (1.0 - cs) * k[i] * k[j];
      R[0][1] -= sn * k[2], R[0][2] += sn * k[1], R[1][0] += sn * k[2];
      R[1][2] -= sn * k[0], R[2][0] -= sn * k[1], R[2][1] += sn * k[0];
    }
    const double cn[3] = {c[0] + vel[0] * dt, c[1] + vel[1] * dt, c[2] + vel[2] * dt};
    for (int32_t k = ptr_n(g); k < ptr_n(g + 1); ++k) {
      const int32_t n = nlist(k);
      if (!moved(n)) continue;
      double r[3];
      for (int a = 0; a < 3; ++a) r[a] = x(3 * int64_t{n - 1} + a + 1) - c[a];
      for (int a = 0; a < 3; ++a) {
        const double target = cn[a] + R[a][0] * r[0] + R[a][1] * r[1] + R[a][2] * r[2];
        // The target is the moved centre plus the turned arm. Dividing the distance by dt keeps
        // the arms between the nodes rigid, which adding the rotational velocity directly would
        // not.
        v(3 * int64_t{n - 1} + a + 1) = dt > 0.0 ? (target - x(3 * int64_t{n - 1} + a + 1)) / dt : 0.0;
        acc(3 * int64_t{n - 1} + a + 1) = 0.0;
      }
    }
    for (int a = 0; a < 3; ++a) {
      rg(g, 11 + a) = vel[a];
      rg(g, 14 + a) = wh[a] + (Imax > 0.0 ? 0.5 * T[a] / Imax * dth : 0.0);
      rg(g, 17 + a) = cn[a];
      rg(g, 27 + a) = F[a];
      rg(g, 30 + a) = T[a];
    }
  }
  rglobal(3) = dth;
}

}  // namespace

// Pass 1 changes the shape and fills the burning factors, and pass 2 moves the rigid grains by the
// nodal accelerations of the step. With a particle domain pass 1 goes to the domain routine and
// pass 2 does nothing here.
void powder_burn(int32_t pass) {
  const bool domain = powder_burn_domain_on();
  if (!domain && !powder_burn_cfd_on()) return;
  if (pass == 1) {
    // With the element work on the GPU engine the receded shapes are made
    // the elements' reference there too: the deformation gradients and the
    // volumes come back, and go out again with the new node positions.
    const bool gpu = iglobal(w::gpu_elements) >= 1 && gpu_engine_exists();
    // Codes of the arrays exchanged with the engine, in the order of the switch below: current and
    // initial deformation gradient, current and initial volume.
    static constexpr int32_t kinds[4] = {2, 3, 16, 17};
    auto arrays = [](int32_t family, int32_t kind) -> double* {
      const bool h = family == 2;
      switch (kind) {
        case 2: return (h ? db_segment(ip_hexl_fmat) : db_segment(ip_pril_fmat)).ptr;
        case 3: return (h ? db_segment(ip_hexl_ini_fmat) : db_segment(ip_pril_ini_fmat)).ptr;
        case 16: return (h ? db_segment(ip_hexl_volume) : db_segment(ip_pril_volume)).ptr;
        default: return (h ? db_segment(ip_hexl_inivol) : db_segment(ip_pril_inivol)).ptr;
      }
    };
    // Fetched before the update, since the copies on this side would otherwise be out of date when
    // the receded shape becomes the reference.
    if (gpu)
      for (int32_t f : {2, 7})
        for (int32_t k : kinds)
          if (iglobal(f) > 0) {
            int32_t type = f, kind = k;
            gpu_get_memory_double_(type, kind, arrays(f, k));
          }
    if (domain) powder_burn_update_geometry();
    else update_geometry_cfd();
    if (gpu) {
      // The new positions go out before the gradients and volumes that belong to them.
      if (iglobal(w::node_count) > 0) gpu_set_init_coord_(db_segment(ip_node_coord).ptr);
      for (int32_t f : {2, 7})
        for (int32_t k : kinds)
          if (iglobal(f) > 0) {
            int32_t type = f, kind = k;
            gpu_set_memory_double_(type, kind, arrays(f, k));
          }
    }
  }
  if (pass == 2 && !domain) rigid_update_cfd();
}

bool powder_burn_mass_and_energy_increment_cfd(int32_t face, PowderRelease& r) {
  // Reset first, so a caller that ignores a false result finds an empty record instead of the
  // values of another face.
  r = PowderRelease{};
  if (!g_on) return false;
  const float factor = db_segment(ip_pburn_rface)(face);
  if (factor == 0.0f || db_segment(ip_pburn_inert)(face) != 0) return false;
  const int32_t part = face_pid(face);
  if (part < 1 || part_mtype(part) != 39) return false;
  const double* P = mparm(part_mid(part));
  // The factor is a volume, so density times factor is the mass to release: 1600 times 2e-9 gives
  // 3.2e-6.
  r.mass = static_cast<float>(P[0]) * factor;
  r.energy = r.mass * static_cast<float>(P[8]);
  r.gamma_minus_1 = static_cast<float>(P[7] - 1.0);
  r.covolume = static_cast<float>(P[9]);
  r.cv = static_cast<float>(P[6]);
  r.deposit_limit = static_cast<float>(2.0 * db_segment(ip_pburn_fdata)(5 * int64_t{face - 1} + 4));
  // The extra coefficients are filled in only if the reference value P[26] is set, which also
  // keeps a zero out of the power in the divisor.
  if (P[26] != 0.0) {
    r.nd = static_cast<float>(P[25]);
    r.md = static_cast<float>(P[24]);
    r.eta = static_cast<float>(P[22]);
    r.a_coefficient = static_cast<float>(P[23]) / std::pow(static_cast<float>(P[26]), static_cast<float>(P[25]));
  }
  return true;
}

// Moves the surface temperature of a powder face towards that of the gas and stores pressure and
// speed for the next burn update.
void powder_burn_set_face_values_cfd(int32_t face, float pressure, double tangential_speed, float energy_sum,
                                     float density_sum) {
  if (!g_on) return;
  const int32_t part = face_pid(face);
  if (part < 1 || part_mtype(part) != 39) return;
  const double* P = mparm(part_mid(part));
  const double dt = rglobal(w::dt);
  // Temperature from energy over mass and specific heat; a face without gas in front of it gives
  // 0.
  const double T_gas = density_sum > 0.0f ? energy_sum / (density_sum * P[6]) : 0.0;
  auto tface = db_segment(ip_pburn_tface);
  auto fdata = db_segment(ip_pburn_fdata);
  const double T = tface(face);
  double w = 1.0;
  const int32_t heat = static_cast<int32_t>(std::lround(P[20]));
  if (heat == 0) {
    const double tau = fdata(5 * int64_t{face - 1} + 1);
    // Exponential approach, which stays stable for steps of any length. With dt equal to tau the
    // weight is 0.632, so a face at 300 under gas at 1300 reaches 932. A time of zero or less
    // takes the gas temperature at once.
    w = tau > 0.0 ? 1.0 - std::exp(-dt / tau) : 1.0;
  } else {
    // The heat function sees the pressure stored by the previous call, because the new one is
    // written at the end.
    curve_engine_variable(151, fdata(5 * int64_t{face - 1} + 2));
    curve_engine_variable(168, T);
    curve_engine_variable(169, tangential_speed);
    curve_engine_variable(167, face_values_kept() ? face_value(12, face) : 0.0);
    double value = 0.0;
    load_curve(heat, rglobal(w::time), value);
    // Limited to 1 so that the surface cannot overshoot the gas temperature.
    w = std::min(value * dt, 1.0);
  }
  tface(face) = T + (T_gas - T) * w;
  fdata(5 * int64_t{face - 1} + 2) = pressure;
  fdata(5 * int64_t{face - 1} + 3) = tangential_speed;
}

void powder_burn_reduce_rface(int32_t face, float placed_fraction) {
  if (!g_on) return;
  auto r = db_segment(ip_pburn_rface);
  // Takes the placed share off the face: of a factor of 4 with 0.25 placed, 3 remains and is
  // collected by the next update. The floor at zero prevents a negative rest if the fraction
  // exceeds 1.
  r(face) = r(face) * std::max(1.0f - placed_fraction, 0.0f);
}

void ib_control_back_face_pressure() {
  // Also leaves when the list has a single face, which has no other face to take a pressure from.
  if (!g_on || idata(5) <= idata(4)) return;
  const auto imp = db_segment(ip_pburn_impulse);
  const int64_t base = 3LL * iglobal(w::node_count);
  auto ps = db_segment(ip_cfd_psmooth);
  const bool fv = face_values_kept();
  double sum = 0.0;
  int count = 0;
  for (int32_t k = idata(4); k <= idata(5); ++k) {
    const int32_t f = static_cast<int32_t>(imp(base + k));
    // The mean counts faces under positive pressure only, each with the same weight whatever its
    // area.
    if (ps(2 * int64_t{f} - 1) > 0.0f) sum += ps(2 * int64_t{f} - 1), ++count;
  }
  const double P = sum / std::max(count, 1);
  for (int32_t k = idata(4); k <= idata(5); ++k) {
    const int32_t f = static_cast<int32_t>(imp(base + k));
    // Faces that already have a pressure keep it; the others take the mean, which is 0 if the gas
    // reaches none of them.
    if (ps(2 * int64_t{f} - 1) > 0.0f) continue;
    ps(2 * int64_t{f} - 1) = static_cast<float>(P);
    if (fv) face_value(1, f) = static_cast<float>(P);
  }
}
