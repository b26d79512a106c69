// Node splitting during the run. Every split group is one original node with
// one slot (member row) per split-capable element using it; slots with equal
// copy numbers form a copy group and move as one node. Each step the split
// decision accumulates the damage of the slots' integration points and
// activates groups, the crack opening gives the slots on the far side of a
// crack plane a new copy number (the crack faces become exterior), and the
// tie gives every copy group one velocity and acceleration. Stage 2 maps
// each slot to the master slot of its copy group and averages the normals.
#include "solver/topology/node_splitting.h"
#include "solver/topology/node_splitting_detail.h"
#include "solver/topology/regularize.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "gpu/include/gpu/gpu_entry.h"
#include "solver/elements/element_shape.h"
#include "solver/expr/parser.h"
#include "solver/materials/damage.h"
#include "solver/run/timer.h"
#include "solver/store/database.h"
#include "solver/store/database_access.h"
#include "solver/store/database_faces.h"
#include "solver/store/database_functions.h"
#include "solver/store/database_history.h"
#include "solver/store/database_ip.h"
#include "solver/store/database_measures.h"
#include "solver/store/globals.h"
#include "solver/util/math.h"

namespace {

// Runs node splitting through node_splitting(): stage 1 gathers slot damage, opens cracks and then
// ties the copy groups, and stage 2 rebuilds the node-to-master map and the normals from the copy
// numbers stage 1 left. The passes share the store's arrays through a Split view, so a copy number
// written in column 2 is seen at once by the steps after it. Connection is judged by faces: two
// slots hang together when one owns a face whose neighbour the other owns and that face is not
// exterior. Tie forces, whole-group normals and softening tractions between crack faces are
// separate entry points on the same data.
constexpr int kCopyTable = 1000;

using node_splitting_detail::Split;

// The view holds raw pointers into the store, so each entry point builds it anew rather than
// keeping one between calls.
Split split_view() {
  Split s;
  s.groups = iglobal(w::split_group_count);
  s.nodes = iglobal(w::node_count);
  s.faces = iglobal(w::face_count);
  s.ptr = db_segment(ip_split_ptr).data();
  s.list = db_segment(ip_split_list).data();
  s.idata = db_segment(ip_split_idata).data();
  s.rdata = db_segment(ip_split_rdata).data();
  s.n2g = db_segment(ip_split_n2g).data();
  s.n2m = db_segment(ip_split_n2m).data();
  s.fneigh = db_segment(ip_split_face_neigh).data();
  s.dmg = db_segment(ip_split_dmg).data();
  s.ndmg = db_segment(ip_split_ndmg).data();
  s.ct = db_segment(ip_split_ct_dmg).data();
  s.face1 = db_segment(ip_face_1).data();
  s.face4 = db_segment(ip_face_4).data();
  s.face5 = db_segment(ip_face_5).data();
  s.fext = db_segment(ip_face_ext).data();
  s.fnorm = db_segment(ip_face_norm).data();
  s.farea = db_segment(ip_face_area).data();
  s.coord = db_segment(ip_node_coord).data();
  s.next = db_segment(ip_node_ext).data();
  const auto fr = db_segment(ip_node_free);
  // The free-node marks are optional: a segment shorter than the node count is handed on as a null
  // pointer, so the marks are used for the whole model or not at all.
  s.nfree = fr.count >= s.nodes ? fr.data() : nullptr;
  return s;
}

// Material row entry k (1-based) of material m.
double mat(int32_t m, int k) {
  const auto parm = db_segment(ip_mat_parm);
  // Each material has a row of 200 values, so entry 82 of material 2 is parm(282). A material or
  // entry out of range reads as 0, which several of the criteria below take as "not given".
  const int64_t at = 200 * (int64_t{m} - 1) + k;
  return m >= 1 && at <= parm.count ? parm(at) : 0.0;
}
// Integer options are stored as doubles in the material rows, so they are rounded, not truncated:
// 2.9999 gives 3.
int32_t nint(double v) { return static_cast<int32_t>(std::lround(v)); }

// A family outside 1 to 9 counts as not failed, so a row without a valid element is not dropped
// here.
bool failed(int32_t e, int32_t f) { return f >= 1 && f <= 9 && element_fail(e, f) == 1; }

// Whether the material update runs on the engine: the points' state lives
// on the devices, their split damage comes back in the damage arrays.
bool state_on_engine() { return iglobal(w::gpu_materials) == 1 && gpu_engine_exists(); }

// Split damage of the elements' integration points and their failure flags,
// read through views fetched once per pass (the same values as
// damage_level_split and element_fail give; on the engine's material path
// the damage arrays it hands back, formed by the same rule).
struct DamageReader {
  // The views are indexed by element family 1 to 9; entry 0 is unused.
  db_view<int32_t> pid[10], fail[10];
  db_view<int64_t> lochis[10];
  db_view<double> history[10];
  db_view<float> engine[10];
  // Points per element, needed to step through the engine's packed damage array.
  int32_t points[10] = {};
  bool on_engine = false;
  db_view<int32_t> matid, type;
  db_view<double> parm;
  DamageReader() {
    static constexpr db_slot<'i'> fam_pid[10] = DB_FAMILY_SLOTS('i', pid);
    static constexpr db_slot<'i'> fam_fail[10] = DB_FAMILY_SLOTS('i', fail);
    static constexpr db_slot<'l'> fam_lochis[10] = DB_FAMILY_SLOTS('l', lochis);
    static constexpr db_slot<'r'> fam_history[10] = DB_FAMILY_SLOTS('r', history);
    static constexpr db_slot<'s'> fam_engine[10] = DB_FAMILY_SLOTS('s', gpu_dmg);
    on_engine = state_on_engine();
    for (int f = 1; f <= 9; ++f) {
      // The first nine global integers tell whether a family is in use; for an unused one the
      // views stay as constructed.
      if (iglobal(f) <= 0) continue;
      pid[f] = db_segment(fam_pid[f]);
      fail[f] = db_segment(fam_fail[f]);
      lochis[f] = db_segment(fam_lochis[f]);
      history[f] = db_segment(fam_history[f]);
      engine[f] = db_segment(fam_engine[f]);
      points[f] = element_nip(f);
    }
    matid = db_segment(ip_part_matid);
    type = db_segment(ip_mat_type);
    parm = db_segment(ip_mat_parm);
  }
  // Reads the failure flag from the cached view. An element number beyond the view counts as
  // intact, so an out-of-range number does not read past the array.
  bool failed(int32_t e, int32_t f) const {
    return f >= 1 && f <= 9 && e >= 1 && e <= fail[f].count && fail[f](e) == 1;
  }
  // Finds the split damage of point q of element e in one of two places, the engine's array or the
  // state variables on the host. A missing link on the way gives 0, so such a slot adds no damage
  // instead of stopping the run.
  double level(int32_t e, int32_t f, int32_t q) const {
    if (f < 1 || f > 9 || e < 1) return 0.0;
    if (on_engine) {
      // The single point of a linear tetrahedron whatever the row says.
      const int64_t at = (int64_t{e} - 1) * points[f] + (f == 1 ? 1 : q);
      // The engine array is packed element by element: with 8 points, point 5 of element 3 is
      // entry 2 * 8 + 5 = 21.
      return q >= 1 && at <= engine[f].count ? static_cast<double>(engine[f](at)) : 0.0;
    }
    // On the host the way is element, part, material, material type; the type decides how many
    // state variables a point has and which of them is the damage.
    if (e > pid[f].count || e > lochis[f].count) return 0.0;
    const int32_t p = pid[f](e);
    const int32_t m = p >= 1 && p <= matid.count ? matid(p) : 0;
    const int32_t t = m >= 1 && m <= type.count ? type(m) : 0;
    if (t < 1 || t > 100) return 0.0;
    const int32_t n = number_of_state_variables(t);
    if (n <= 0) return 0.0;
    // The state variables of an element lie point after point from lochis on. With lochis 101, 12
    // variables per point and q = 3 the base is 125, and variable 4 is entry 128.
    const int64_t base = lochis[f](e) + (int64_t{q} - 1) * n;
    // Limiting v to 1..n makes a location of 0, or one beyond the point's own variables, read as 0
    // and not as a value of a neighbouring point.
    auto value = [&](int32_t v) {
      const int64_t at = base + (v - 1);
      return v >= 1 && v <= n && at >= 1 && at <= history[f].count ? history[f](at) : 0.0;
    };
    // A damage card's criterion: the variable it fails by.
    const int32_t first = location_of_damage_level(300 + t);
    // Entry 80 of the material row is the number of the damage criterion, the same entry that
    // node_splitting_1 branches on.
    const int64_t kind_at = 200 * (int64_t{m} - 1) + 80;
    if (first > 0 && kind_at <= parm.count) {
      const int32_t kind = static_cast<int32_t>(std::lround(parm(kind_at)));
      // These criteria combine two variables into one split damage. Other criterion numbers, and
      // types without such a variable, fall through to the plain damage variable below.
      if (kind >= 1 && kind <= 20)
        return damage_for_splitting(kind, value(first), value(location_of_damage_level(400 + t)));
    }
    return value(location_of_damage_level(100 + t));
  }
};

// Integration points of a cubic hexahedron round each corner (the corner's
// octant of the 4 x 4 x 4 point grid).
constexpr int32_t kHexcCornerPoints[8][8] = {
    {1, 9, 16, 25, 33, 41, 49, 57}, {2, 10, 11, 27, 37, 42, 52, 58}, {3, 12, 13, 29, 38, 48, 51, 59},
    {4, 14, 15, 31, 36, 45, 50, 60}, {5, 17, 24, 26, 34, 44, 53, 61}, {6, 18, 19, 28, 40, 43, 54, 62},
    {7, 20, 21, 30, 39, 47, 55, 63}, {8, 22, 23, 32, 35, 46, 56, 64}};

// Damage level of a slot: the split damage at its integration point (the
// larger of two points for cubic hexahedra).
double damage_level(const Split& s, const DamageReader& dr, int32_t row) {
  const int32_t e = s.L(row, 4), f = s.L(row, 5), p = s.L(row, 6);
  // A slot without an integration point has no damage of its own; it can still change sides when
  // another slot of its copy group is the seed.
  if (f < 1 || f > 9 || p < 1) return 0.0;
  double d = dr.level(e, f, p);
  // Column 11 may name a second point for the slot of a cubic hexahedron; 0 means there is none.
  if (f == 6 && s.L(row, 11) >= 1) d = std::max(d, dr.level(e, f, s.L(row, 11)));
  return d;
}

// Nearest crack-front edge of the open faces of rows first..last: the
// distance of x from the edge's line, the face's normal and area / length.
double compute_crack_distance(const Split& s, const double* x, int32_t first, int32_t last, double* normal,
                              double& height) {
  // Without a usable edge the distance and the height stay at 1e20 and the normal at zero, and the
  // callers test the distance to see this.
  double d = 1e20;
  height = 1e20;
  normal[0] = normal[1] = normal[2] = 0.0;
  for (int32_t r = first; r <= last; ++r)
    for (int a = 7; a <= 9; ++a) {
      const int32_t f = s.L(r, a);
      // Closed faces have no crack front, so only faces already exterior are searched.
      if (f < 1 || s.fext[f - 1] != 1) continue;
      int32_t c[4];
      for (int q = 0; q < 4; ++q) c[q] = s.corner(f, q);
      // A fourth corner of 0 marks a triangle; the edge loop then closes from corner 3 back to
      // corner 1.
      const int n = c[3] == 0 ? 3 : 4;
      for (int q = 0; q < n; ++q) {
        const int32_t A = c[q], B = c[(q + 1) % n];
        const int32_t ra = s.row_of(A), rb = s.row_of(B);
        // Both ends of the edge must be split nodes whose rows carry the crack-front flag; an edge
        // with one end off the front is passed over.
        if (ra <= 0 || rb <= 0 || s.L(ra, 10) == 0 || s.L(rb, 10) == 0) continue;
        double t[3], y[3];
        for (int k = 0; k < 3; ++k) t[k] = s.x(B)[k] - s.x(A)[k], y[k] = x[k] - s.x(A)[k];
        const double len = std::sqrt(t[0] * t[0] + t[1] * t[1] + t[2] * t[2]);
        if (len <= 0.0) continue;
        for (double& v : t) v /= len;
        // With t of unit length, the length of t x y is the distance of the point from the edge's
        // line. The line is not cut off at the edge's ends.
        const double cx = t[1] * y[2] - t[2] * y[1], cy = t[2] * y[0] - t[0] * y[2], cz = t[0] * y[1] - t[1] * y[0];
        const double dist = std::sqrt(cx * cx + cy * cy + cz * cz);
        if (dist < d) {
          d = dist;
          for (int k = 0; k < 3; ++k) normal[k] = s.fnorm[3 * (int64_t{f} - 1) + k];
          // Size of the face measured away from the front: an area of 6 on an edge of length 2
          // gives 3 for a rectangle.
          height = s.farea[f - 1] / len;
        }
      }
    }
  return d;
}

// Families whose state variables the split decision wrote in this pass.
std::array<bool, 10> history_written{};

// The split decision: per slot the damage increment since the last step,
// with the crack-tip criteria at crack fronts; groups with a slot at 1 or
// more are activated.
void node_splitting_1(const Split& s) {
  if (iglobal(771) == 1) regularize_compute_eps_min_max();
  const double dt = rglobal(w::dt);
  // Holds only while the time still equals the start time, so the corner search below is done for
  // the initial damage alone.
  const bool first_step = rglobal(w::time) == rglobal(w::start_time);
  const DamageReader dr;
  for (int32_t k = 1; k <= s.groups; ++k) {
    const int32_t first = s.first(k), last = s.last(k);
    for (int32_t j = first; j <= last; ++j) {
      const int32_t e = s.L(j, 4), f = s.L(j, 5), p = s.L(j, 6), n = s.L(j, 1);
      // A skipped slot keeps its stored damage and level and does not activate its group.
      if (p == 0 || dr.failed(e, f)) continue;
      double a = s.D(j, 1);
      const double q = s.D(j, 2);
      // Column 2 of D keeps the level of the last pass, so the slot gathers differences: 0.30 then
      // and 0.35 now adds 0.05.
      const double level = damage_level(s, dr, j);
      // A cubic hexahedron's corner takes its first increment from the
      // most damaged of the eight points round the corner, so that damage
      // present at the start is seen wherever in the corner it sits.
      double from = level;
      if (f == 6 && p <= 8 && first_step) {
        from = 0.0;
        for (int32_t point : kHexcCornerPoints[p - 1]) from = std::max(from, dr.level(e, f, point));
      }
      const double inc = from - q;
      // The plain rule adds the increment to the slot's damage. The crack-front criteria below
      // that work out the damage themselves set add to 0, or the increment would be counted twice.
      double add = inc;
      // The material's criteria apply only to slots flagged in the last front update; elsewhere
      // the damage grows by the plain increment.
      if (s.L(j, 10) == 1) {
        const int32_t m = element_mat_id(e, f);
        const int32_t t = nint(mat(m, 80));
        if (t == 2 || t == 6) {
          // Entry 5 of the group decides whether the opening step turns the crack normal at
          // random, so the material at the front can switch the scatter on.
          s.I(k, 5) = nint(mat(m, 91));
          const double wc = mat(m, 82), gi = t == 2 ? mat(m, 83) : mat(m, 84);
          if (wc != 0.0 && gi != 0.0) {
            double x[3], nrm[3], h = 0.0;
            ip_coord(e, f, p, x);
            const double d = compute_crack_distance(s, x, first, last, nrm, h);
            // No front edge was found. The slot leaves before its level is stored, so the
            // increment of the next pass still covers this step's damage.
            if (d > 1e10) continue;
            // Zero was ruled out above, so this is a negative value: the slot is put at full
            // damage, which activates the group at once.
            if (gi <= 0.0) {
              a = 1.0;
            } else {
              const double scale = f == 3 ? 20.0 : f == 6 ? 8.0 : f == 2 ? 22.0 : 25.0;
              // The increment is enlarged with the distance from the front, because a point far
              // from the tip sees less of the tip's damage; the factor is held at 1 or more. In
              // family 3 with wc * d / gi = 0.01 it is 0.1 * 20 = 2, so an increment of 0.03 adds
              // 0.06.
              const double r = std::max(std::sqrt(wc * d / gi) * scale, 1.0);
              // The enlarged sum is kept per node, apart from the slot damage. Once it reaches 1,
              // node_splitting_2 treats the split as driven by the crack tip and not by damage.
              s.ct[n - 1] += r * inc;
              // The slot's own damage still grows by the plain increment, but this branch does not
              // carry it past 1.
              if (a < 1.0) a = std::min(a + inc, 1.0);
            }
            add = 0.0;
          }
        } else if (t == 8) {
          double x[3], st[6], ev[3], nrm[3], h = 0.0;
          ip_coord(e, f, p, x);
          get_stress_tensor_global(e, f, p, st);
          eigval_3x3_symm(st, ev);
          double b = damage_level_brittle(e, f, p);
          // A strength of 0 means no strength limit, so it is replaced by a value too large to be
          // reached.
          const double sigs = mat(m, 82) != 0.0 ? mat(m, 82) : 1e20, kc = mat(m, 83), as = mat(m, 85),
                       bs = mat(m, 86);
          const double d = compute_crack_distance(s, x, first, last, nrm, h);
          if (d < 1e20) {
            const double rho = mat(m, 1), young = mat(m, 2);
            // Three times the time an elastic wave, with speed sqrt(young / rho), needs to cross
            // the face height: 0.002 at a speed of 5000 gives 1.2e-6. It stays 0 without density
            // or stiffness, which the branches below test.
            const double tau = rho > 0.0 && young > 0.0 ? 3.0 * h / std::sqrt(young / rho) : 0.0;
            const double K = std::sqrt(3.141592653589793 * d) * 1.1716 * (f == 4 ? 1.12 : f == 6 ? 1.1 : f == 2 ? 1.37 : 1.0);
            // K is the stress intensity per unit stress at this distance, so kc / K is the stress
            // at which the toughness is reached. With kc = 50 and K = 0.05 that is 1000, and a
            // strength of 800 would lower the limit to 800.
            const double limit = std::min(K > 0.0 ? kc / K : 1e20, sigs);
            const double S = std::max({ev[0], ev[1], ev[2]});
            if (element_mat_type(e, f) == 47) {
              // Material type 47 keeps the intensity reached, which is kc when the stress stands
              // at the limit, as state variable 13. The family is marked so that node_splitting
              // sends the change back to the engine.
              store_history_variable(e, f, p, 13, std::max(limit > 0.0 ? S / limit * kc : 0.0, 0.0));
              history_written[static_cast<size_t>(f)] = true;
            }
            if (S <= limit) {
              // Below the limit the brittle level sinks again at the rate dt / tau, down to 0, so
              // a short stress peak does not open the crack.
              b = tau > 0.0 ? std::max(b - dt / tau, 0.0) : b;
            } else if (tau > 0.0) {
              // Above the limit the level grows by dt / tau times the overload to the power as.
              // With dt / tau = 0.1, twice the limit and as = 2 the step adds 0.4; the level is
              // capped at 3.
              double g = dt / tau;
              if (as != 0.0) g *= std::pow(S / limit, as);
              b = std::min(b + g, 3.0);
            } else {
              // Without a time scale there is nothing to integrate over, so the level jumps
              // straight to 1.
              b = 1.0;
            }
          }
          s.I(k, 5) = b == 1.0 ? nint(bs) : 0;
          // The slot takes the larger of its gathered damage and the brittle level, so a falling
          // brittle level does not take back damage already counted.
          a = std::max(a + inc, b);
          set_damage_level_brittle(e, f, p, b);
          add = 0.0;
        } else if (t == 100) {
          s.I(k, 5) = nint(mat(m, 86));
        }
      }
      s.D(j, 1) = a + add;
      // The slot's own level is stored even when the first increment came from other points of the
      // corner, so later increments follow the slot alone.
      s.D(j, 2) = level;
      // One slot at the threshold activates the whole group. The mark is not cleared by the passes
      // here, so node_splitting_2 goes on looking at the group in later steps.
      if (s.D(j, 1) >= 1.0 || s.ct[n - 1] >= 1.0) s.I(k, 8) = 1;
    }
  }
}

// Stamp array of damage_inertia_direction: one int32 per node, cleared at
// the first use in a pass.
std::vector<int32_t> g_stamp;
// node_splitting_2 resets this at its start, so the array is wiped at most once per pass, and not
// at all when no seed needs it.
bool g_stamp_clear = false;

// Stamps hold the number of the seed node that last visited a master. A new seed therefore finds
// the old stamps invalid without a wipe; node numbers start at 1, so 0 means unvisited.
int32_t* stamp_array(int64_t nodes) {
  if (!g_stamp_clear) {
    if (static_cast<int64_t>(g_stamp.size()) < nodes) g_stamp.resize(static_cast<size_t>(nodes));
    std::fill(g_stamp.begin(), g_stamp.end(), 0);
    g_stamp_clear = true;
  }
  return g_stamp.data();
}

// A zero vector is left as it is, so the dot products taken with it later are 0 and not NaN.
void unit(double* v) {
  const double l = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  if (l > 0.0)
    for (int k = 0; k < 3; ++k) v[k] /= l;
}

// Crack normal from the damage around the seed: the axis most nearly
// perpendicular to the damage-weighted directions to the neighbour masters.
void damage_inertia_direction(const Split& s, int32_t first, int32_t last, int32_t copy, int32_t seed, double* out) {
  int32_t* stamp = stamp_array(s.nodes);
  double J[6] = {};
  for (int32_t r = first; r <= last; ++r) {
    if (s.L(r, 2) != copy) continue;
    const int32_t e = s.L(r, 4), f = s.L(r, 5);
    if (f < 1 || f > 9) continue;
    int32_t nodes[64] = {};
    element_nodes(e, f, nodes);
    // The corner nodes lead the element's node list: four for families 1, 3 and 5, six from 7 on,
    // eight for the rest. Higher-order nodes are left out of the search.
    const int corners = (f == 1 || f == 3 || f == 5) ? 4 : (f >= 7 ? 6 : 8);
    for (int c = 0; c < corners; ++c) {
      // Neighbours are taken by master, so a node shared by several elements round the seed, or
      // present in several copies, is weighed once.
      const int32_t m = nodes[c] >= 1 ? s.n2m[nodes[c] - 1] : 0;
      if (m == 0 || stamp[m - 1] == seed) continue;
      stamp[m - 1] = seed;
      // Squaring favours damaged neighbours: 0.8 weighs 0.64 and 0.2 weighs 0.04, sixteen times
      // less.
      const double w = s.ndmg[m - 1] * s.ndmg[m - 1];
      double d[3];
      for (int q = 0; q < 3; ++q) d[q] = s.x(m)[q] - s.x(seed)[q];
      unit(d);
      // J is the inertia tensor of weighted points at unit distance, kept in the order xx, yy, zz,
      // xy, yz, xz.
      J[0] += w * (d[1] * d[1] + d[2] * d[2]);
      J[1] += w * (d[0] * d[0] + d[2] * d[2]);
      J[2] += w * (d[0] * d[0] + d[1] * d[1]);
      J[3] -= w * d[0] * d[1];
      J[4] -= w * d[1] * d[2];
      J[5] -= w * d[0] * d[2];
    }
  }
  double ev[3], vec[9];
  eigval_3x3_symm(J, ev);
  eigvec_3x3_symm(J, ev, vec);
  // The axis of the largest moment is the one the damaged directions lie farthest from. With equal
  // damage along x and y the moments are 1, 1 and 2, so z becomes the normal and the crack runs in
  // the xy plane through the damage.
  int best = 0;
  for (int q = 1; q < 3; ++q)
    if (ev[q] > ev[best]) best = q;
  for (int q = 0; q < 3; ++q) out[q] = vec[3 * best + q];
}

// A random unit vector within a cone of half-angle `spread` about v.
void random_vector_from_vector(const double* v, double* w, double spread) {
  double t[3];
  // Builds a vector perpendicular to v from two of its components; the tests choose a pair that
  // cannot both vanish for a unit v. For v = (0, 0, 1) the last case gives (-1, 0, 0).
  if (std::abs(v[0]) > 0.5) t[0] = v[1], t[1] = -v[0], t[2] = 0.0;
  else if (std::abs(v[1]) > 0.5) t[0] = 0.0, t[1] = v[2], t[2] = -v[1];
  else t[0] = -v[2], t[1] = 0.0, t[2] = v[0];
  unit(t);
  // v, t and sv form a right-angled frame, so the result has unit length if v has; a v of another
  // length would distort the cone.
  const double sv[3] = {v[1] * t[2] - v[2] * t[1], v[2] * t[0] - v[0] * t[2], v[0] * t[1] - v[1] * t[0]};
  const double phi = parser_random_uniform() * 6.2832;
  // The tilt is drawn in the angle and not over the cone's surface, so the directions gather
  // towards v.
  const double theta = parser_random_uniform() * spread;
  for (int q = 0; q < 3; ++q)
    w[q] = (std::cos(phi) * t[q] + std::sin(phi) * sv[q]) * std::sin(theta) + std::cos(theta) * v[q];
}

// Face numbers start at 1, so the empty entries of the face columns must not match one another;
// hence the test for a face above 0.
bool has_face(const Split& s, int32_t row, int32_t face) {
  return face > 0 && (s.L(row, 7) == face || s.L(row, 8) == face || s.L(row, 9) == face);
}

// Side marks of the rows of a group for a seed at a crack front: spread from
// the elements touching the crack-front neighbours through closed faces.
// Returns 1 when every row got a mark.
int32_t node_splitting_crack_tip(const Split& s, int32_t first, int32_t last, const double* n, int32_t seed,
                                 int32_t copy, int32_t* marks) {
  const int32_t rows = last - first + 1;
  if (rows <= 0) return 0;
  for (int32_t r = 0; r < rows; ++r) marks[r] = 0;
  const int32_t m0 = s.n2m[seed - 1];
  // Holds the master nodes of the neighbouring crack-front nodes. More than 100 of them makes the
  // routine give up with 0, and the caller then cuts by a plane.
  std::array<int32_t, 100> front{};
  int count = 0;
  for (int32_t r = first; r <= last; ++r) {
    if (s.L(r, 2) != copy) continue;
    for (int a = 7; a <= 9; ++a) {
      const int32_t f = s.L(r, a);
      // A face with a neighbour that is nevertheless exterior is an opened crack face; a face
      // without a neighbour is outer surface and says nothing about the crack.
      if (f < 1 || s.fneigh[f - 1] < 1 || s.fext[f - 1] != 1) continue;
      for (int q = 0; q < 4; ++q) {
        const int32_t c = s.corner(f, q);
        if (c < 1) continue;
        const int32_t m = s.n2m[c - 1];
        const int32_t rc = s.row_of(c);
        // Leaves out the seed itself and corners that do not lie on the front.
        if (m == m0 || rc <= 0 || s.L(rc, 10) != 1) continue;
        if (std::find(front.begin(), front.begin() + count, m) != front.begin() + count) continue;
        if (count == static_cast<int>(front.size())) return 0;
        front[static_cast<size_t>(count++)] = m;
      }
    }
  }
  for (int32_t r = first; r <= last; ++r) {
    if (s.L(r, 2) != copy || count == 0) continue;
    double centre[3];
    element_center(s.L(r, 4), s.L(r, 5), centre);
    bool marked = false;
    for (int a = 7; a <= 9 && !marked; ++a) {
      const int32_t f = s.L(r, a);
      // Now the closed faces: an element touching a front neighbour through one of these lies
      // directly ahead of the open crack, where the side has to be decided.
      if (f < 1 || s.fneigh[f - 1] < 1 || s.fext[f - 1] == 1) continue;
      for (int q = 0; q < 4 && !marked; ++q) {
        const int32_t c = s.corner(f, q);
        if (c < 1) continue;
        const int32_t m = s.n2m[c - 1];
        if (std::find(front.begin(), front.begin() + count, m) == front.begin() + count) continue;
        double d = 0.0;
        for (int k = 0; k < 3; ++k) d += (centre[k] - s.x(seed)[k]) * n[k];
        // The side is that of the element's centre relative to the plane through the seed with
        // normal n: 1 on the side n points to, 2 on the other.
        marks[r - first] = d > 0.0 ? 1 : 2;
        marked = true;
      }
    }
  }
  auto all_marked = [&]() {
    for (int32_t r = 0; r < rows; ++r)
      if (marks[r] == 0) return false;
    return true;
  };
  int32_t marked = 0;
  for (int32_t r = 0; r < rows; ++r) marked += marks[r] != 0 ? 1 : 0;
  // Without a single marked element there is nothing to spread from.
  if (marked == 0) return 0;
  // Each sweep carries the marks one element layer further through closed faces. Rows that stay
  // unmarked make the routine return 0, which sends the caller to the plane cut.
  for (int sweep = 0; sweep < 6; ++sweep) {
    if (all_marked()) return 1;
    for (int32_t i = first; i <= last; ++i) {
      // Marks set during a sweep are negative, so they do not spread until the sweep is over; a
      // side thus cannot run ahead just because of the row order.
      if (marks[i - first] <= 0) continue;
      for (int a = 7; a <= 9; ++a) {
        const int32_t f = s.L(i, a);
        if (f < 1) continue;
        const int32_t g = s.fneigh[f - 1];
        if (g < 1 || s.fext[f - 1] == 1 || s.fext[g - 1] == 1) continue;
        for (int32_t j = first; j <= last; ++j)
          if (marks[j - first] == 0 && has_face(s, j, g)) marks[j - first] = -marks[i - first];
      }
    }
    // Turns the fresh marks positive, which lets them spread in the next sweep.
    for (int32_t r = 0; r < rows; ++r) marks[r] = std::abs(marks[r]);
  }
  return 0;
}

// Rows of a list reached from its first row through closed faces (mark 3),
// the others 0.
void split_propagate_from_seed(const Split& s, const int32_t* rows, int32_t* marks, int32_t n, int32_t seed1 = 0,
                               int32_t seed2 = 0) {
  if (n <= 0) return;
  for (int32_t i = 0; i < n; ++i) marks[i] = 0;
  // The start is the row given as seed1, else seed2, else the first of the list; callers use the
  // seeds to say which piece counts as the reached one.
  int32_t start = -1;
  for (int32_t i = 0; i < n && start < 0; ++i)
    if (seed1 != 0 && rows[i] == seed1) start = i;
  for (int32_t i = 0; i < n && start < 0; ++i)
    if (seed2 != 0 && rows[i] == seed2) start = i;
  // Marks run from 0 (not reached) over 1 (found in this sweep) and 2 (to be expanded) to 3
  // (done).
  marks[start < 0 ? 0 : start] = 2;
  for (;;) {
    for (int32_t i = 0; i < n; ++i) {
      if (marks[i] != 2) continue;
      marks[i] = 3;
      for (int a = 7; a <= 9; ++a) {
        const int32_t f = s.L(rows[i], a);
        if (f < 1 || s.fext[f - 1] == 1) continue;
        const int32_t g = s.fneigh[f - 1];
        if (g < 1) continue;
        for (int32_t j = 0; j < n; ++j)
          if (marks[j] == 0 && has_face(s, rows[j], g)) marks[j] = 1;
      }
    }
    int32_t fresh = 0;
    for (int32_t i = 0; i < n; ++i)
      if (marks[i] == 1) marks[i] = 2, ++fresh;
    // A row passes through the marks once, so the loop ends, at the latest when the whole list is
    // done.
    if (fresh == 0) return;
  }
}

// Face-node positions (1-based, corners first) of the higher-order nodes on
// the two face edges that meet at a corner and inside the face, by face
// type 3 to 6 and corner.
constexpr int8_t kQtriNodes[3][2] = {{4, 6}, {4, 5}, {5, 6}};
constexpr int8_t kQquadNodes[4][3] = {{5, 8, 9}, {5, 6, 9}, {6, 7, 9}, {7, 8, 9}};
constexpr int8_t kCtriNodes[3][5] = {{4, 5, 8, 9, 10}, {4, 5, 6, 7, 10}, {6, 7, 8, 9, 10}};
constexpr int8_t kCquadNodes[4][8] = {{5, 6, 11, 12, 13, 14, 15, 16},
                                      {5, 6, 7, 8, 13, 14, 15, 16},
                                      {7, 8, 9, 10, 13, 14, 15, 16},
                                      {9, 10, 11, 12, 13, 14, 15, 16}};

// The mid-edge and interior nodes of an opened quadratic or cubic face near
// the corner that opened follow it to the new side: each is a split node of
// its own group, whose slots on the moving side (the rows owning a face of
// the list, the faces of the slots that took the new copy number) take a
// copy number of their own; every slot of such a group turns exterior.
void split_higher_order_face_nodes(const Split& s, int32_t first, int32_t last, int32_t f, const int32_t* faces,
                                   int32_t count) {
  // The fifth of the six integers per face is its type. Types 1 and 2 have no nodes beyond the
  // corners, and odd types are triangles.
  const int32_t type = s.face1[6 * (int64_t{f} - 1) + 4];
  if (type < 3 || type > 6) return;
  // Face-node list: the corners, then the higher-order nodes from the
  // position after the last corner on.
  const int corners = type % 2 == 1 ? 3 : 4;
  int32_t nodes[16] = {};
  for (int a = 0; a < 4; ++a) nodes[a] = s.corner(f, a);
  if (s.face4 != nullptr && s.face5 != nullptr)
    for (int32_t at = s.face4[f - 1], q = corners; at < s.face4[f] && q < 16; ++at, ++q) nodes[q] = s.face5[at - 1];
  // Looks for the corner of the face that is a slot node of the split group; without one the face
  // does not meet the crack here.
  int corner = -1;
  for (int32_t r = first; r <= last && corner < 0; ++r)
    for (int a = 0; a < corners; ++a)
      if (nodes[a] != 0 && s.L(r, 1) == nodes[a]) {
        corner = a;
        break;
      }
  if (corner < 0) return;
  const int8_t* near = type == 3 ? kQtriNodes[corner] : type == 4 ? kQquadNodes[corner] : type == 5 ? kCtriNodes[corner] : kCquadNodes[corner];
  const int n_near = type == 3 ? 2 : type == 4 ? 3 : type == 5 ? 5 : 8;
  for (int q = 0; q < n_near; ++q) {
    const int32_t h = nodes[near[q] - 1];
    if (h < 1 || h > s.nodes) continue;
    // n2g holds two integers per node, its row and its group; a group of 0 means the node cannot
    // split.
    const int32_t g = s.n2g[2 * (h - 1) + 1];
    if (g <= 0) continue;
    // The count itself is not raised here but by the recount that opens the tie. Faces opened in
    // the same split therefore give the same new number to a node they share.
    const int32_t c = s.I(g, 1);
    s.L(s.n2g[2 * (h - 1)], 2) = c + 1;
    if (c == 1) s.I(g, 6) = 1;
    for (int32_t p = s.first(g); p <= s.last(g); ++p) {
      s.next[s.L(p, 1) - 1] = 1;
      // Without a face list only the face's own node takes the new number.
      if (count <= 0) continue;
      for (int a = 7; a <= 9; ++a)
        if (s.L(p, a) >= 1 && std::find(faces, faces + count, s.L(p, a)) != faces + count) {
          s.L(p, 2) = c + 1;
          break;
        }
    }
  }
}

// Unit normal of a face from its diagonals.
void diagonal_normal(const Split& s, int32_t f, double* n) {
  const int32_t c1 = s.corner(f, 0), c2 = s.corner(f, 1), c3 = s.corner(f, 2);
  // For a triangle corner 3 stands in for corner 4, so the "diagonals" become two edges and the
  // cross product still gives the face normal.
  const int32_t c4 = s.corner(f, 3) != 0 ? s.corner(f, 3) : c3;
  double a[3], b[3];
  for (int k = 0; k < 3; ++k) a[k] = s.x(c3)[k] - s.x(c1)[k], b[k] = s.x(c4)[k] - s.x(c2)[k];
  n[0] = a[1] * b[2] - a[2] * b[1];
  n[1] = a[2] * b[0] - a[0] * b[2];
  n[2] = a[0] * b[1] - a[1] * b[0];
  unit(n);
}

// Branching control. A copy group that a split leaves in pieces joined only
// through the node means the crack branched there: the anti-branching test
// moves one piece to the other copy number (the one whose faces to open line
// up best with the crack faces already open on the new side), or rejects a
// split from a crack front outright.
constexpr int32_t kBranchRows = 200;

// Score of a candidate: how well the faces it would open line up with the
// open crack faces of the new side (1 when it opens none).
double branch_score(const Split& s, int32_t first, int32_t last, const int32_t* copy, int32_t fresh) {
  // open sums the normals of the crack faces already exterior on the new side, opening those of
  // the faces this candidate would expose.
  double open[3] = {}, opening[3] = {};
  // Tells whether the neighbour face also lies on the new side; such a face stays closed and
  // counts in neither sum.
  auto has_fresh_face = [&](int32_t g, int32_t self) {
    for (int32_t q = first; q <= last; ++q)
      if (q != self && copy[q - first] == fresh && has_face(s, q, g)) return true;
    return false;
  };
  for (int32_t r = first; r <= last; ++r) {
    if (copy[r - first] != fresh) continue;
    for (int a = 7; a <= 9; ++a) {
      const int32_t f = s.L(r, a);
      if (f < 1) continue;
      const int32_t g = s.fneigh[f - 1];
      if (g < 1) continue;
      double nf[3];
      diagonal_normal(s, f, nf);
      double* sum = s.fext[f - 1] == 1 ? open : has_fresh_face(g, r) ? nullptr : opening;
      if (sum != nullptr)
        for (int q = 0; q < 3; ++q) sum[q] += nf[q];
    }
  }
  const double lo = std::sqrt(open[0] * open[0] + open[1] * open[1] + open[2] * open[2]);
  const double ln = std::sqrt(opening[0] * opening[0] + opening[1] * opening[1] + opening[2] * opening[2]);
  // A candidate that opens nothing is taken as a perfect fit, and one with no open crack to
  // compare with gets the lowest score.
  if (ln == 0.0) return 1.0;
  if (lo == 0.0) return 0.0;
  // The size of the cosine between the two sums: open (0, 0, 2) against opening (0, 1, 1) gives 2
  // / (2 * 1.414) = 0.707.
  return std::abs(open[0] * opening[0] + open[1] * opening[1] + open[2] * opening[2]) / (lo * ln);
}

// Edits the copy numbers in place and returns true when the split has to be undone; the caller
// then restores them. seed and reference are row numbers, not nodes. A group with more than 200
// rows is left as it is.
bool node_splitting_anti_branching(const Split& s, int32_t seed, int32_t first, int32_t last, int32_t reference,
                                   int32_t old_copy, int32_t fresh, int32_t front) {
  const int32_t rows = last - first + 1;
  if (rows > kBranchRows) return false;
  std::array<int32_t, kBranchRows> saved{}, one{}, two{}, listed{}, marks{};
  for (int pass = 1; pass <= 2; ++pass)
    for (int side = 0; side < 2; ++side) {
      const int32_t key = side == 0 ? old_copy : fresh, other = side == 0 ? fresh : old_copy;
      for (int32_t r = first; r <= last; ++r) saved[static_cast<size_t>(r - first)] = s.L(r, 2);
      int32_t n = 0;
      for (int32_t r = first; r <= last; ++r)
        if (s.L(r, 2) == key && !failed(s.L(r, 4), s.L(r, 5))) listed[static_cast<size_t>(n++)] = r;
      // A single slot cannot be in pieces.
      if (n < 2) continue;
      split_propagate_from_seed(s, listed.data(), marks.data(), n, seed, reference);
      int32_t reached = 0;
      for (int32_t i = 0; i < n; ++i) reached += marks[static_cast<size_t>(i)] == 3 ? 1 : 0;
      const int32_t unreached = n - reached;
      // At a crack front the pieces get two rounds of repair. If the new side is still in pieces
      // in the second round, the split is a true branch and is rejected.
      if (front == 1 && reached > 0 && unreached > 0) {
        if (pass == 2 && side == 1) return true;
      } else if (reached == 0 || unreached == 0) {
        continue;
      }
      // Two candidates: one keeps the reached piece and gives the rest to the other side, two does
      // the opposite. Starting from the saved numbers keeps rows outside this copy group
      // unchanged.
      one = saved;
      two = saved;
      for (int32_t i = 0; i < n; ++i) {
        const size_t at = static_cast<size_t>(listed[static_cast<size_t>(i)] - first);
        if (marks[static_cast<size_t>(i)] == 3) two[at] = other;
        else one[at] = other;
      }
      const double s1 = branch_score(s, first, last, one.data(), fresh);
      const double s2 = branch_score(s, first, last, two.data(), fresh);
      // On equal scores the piece holding the start row stays where it is.
      const auto& chosen = s2 > s1 ? two : one;
      for (int32_t r = first; r <= last; ++r) s.L(r, 2) = chosen[static_cast<size_t>(r - first)];
    }
  return false;
}

// Each of the two copy groups of a split made whole again: the smaller piece
// of a copy group in pieces joins the other copy group.
void node_splitting_mend_branching(const Split& s, int32_t seed_node, int32_t old_copy, int32_t fresh, int32_t first,
                                   int32_t last) {
  static std::vector<int32_t> reach;
  reach.assign(static_cast<size_t>(last - first + 1), 0);
  for (int pass = 0; pass < 2; ++pass) {
    // The flood below starts at the first row of a copy group. When the seed node is the first row
    // of the whole group, the flag names the copy group it is in, so that its piece can be held in
    // place.
    const int32_t flag = s.L(first, 1) == seed_node ? (s.L(first, 2) == old_copy ? 1 : 2) : 0;
    int32_t n_old = 0, n_new = 0;
    for (int32_t r = first; r <= last; ++r) {
      n_old += s.L(r, 2) == old_copy ? 1 : 0;
      n_new += s.L(r, 2) == fresh ? 1 : 0;
    }
    for (int side = 0; side < 2; ++side) {
      const int32_t key = side == 0 ? old_copy : fresh, other = side == 0 ? fresh : old_copy;
      const int32_t count = side == 0 ? n_old : n_new;
      if (count <= 0) continue;
      // Both sides use the same marks, so they are wiped before each flood.
      std::fill(reach.begin(), reach.end(), 0);
      for (int32_t r = first; r <= last; ++r)
        if (s.L(r, 2) == key) {
          reach[static_cast<size_t>(r - first)] = 1;
          break;
        }
      // Spreads over closed faces between slots of the same copy number until a round adds
      // nothing.
      for (bool grew = true; grew;) {
        grew = false;
        for (int32_t r = first; r <= last; ++r) {
          if (reach[static_cast<size_t>(r - first)] != 1 || s.L(r, 2) != key) continue;
          for (int a = 7; a <= 9; ++a) {
            const int32_t f = s.L(r, a);
            if (f < 1 || s.fext[f - 1] == 1) continue;
            const int32_t g = s.fneigh[f - 1];
            if (g < 1) continue;
            for (int32_t q = first; q <= last; ++q)
              if (reach[static_cast<size_t>(q - first)] == 0 && s.L(q, 2) == key && has_face(s, q, g)) {
                reach[static_cast<size_t>(q - first)] = 1;
                grew = true;
              }
          }
        }
      }
      int32_t reached = 0;
      for (int32_t r = first; r <= last; ++r) reached += (reach[static_cast<size_t>(r - first)] == 1 && s.L(r, 2) == key) ? 1 : 0;
      if (reached >= count) continue;
      // The reached piece stays if it holds the seed or at least half the slots. With 2 of 6
      // reached and no seed flag, the two reached ones change sides.
      const bool move_unreached = flag == side + 1 || reached >= 0.5 * count;
      for (int32_t r = first; r <= last; ++r) {
        if (s.L(r, 2) != key) continue;
        const bool was = reach[static_cast<size_t>(r - first)] == 1;
        // Moves the unreached rows when move_unreached is set and the reached ones otherwise.
        if (was != move_unreached) s.L(r, 2) = other;
      }
    }
  }
}

// Crack normal at seed row j of group k by the group's mode.
bool crack_normal(const Split& s, int32_t k, int32_t j, int32_t mode, bool damage_driven, double* n) {
  const int32_t first = s.first(k), last = s.last(k), copy = s.L(j, 2);
  n[0] = n[1] = n[2] = 0.0;
  // Mode 2 looks for the largest stretch: of the slots' tensors B = F * F^T it takes the one with
  // the largest first eigenvalue, and its eigenvector becomes the normal.
  if (mode == 2) {
    double best = -1e20;
    for (int32_t r = first; r <= last; ++r) {
      if (s.L(r, 2) != copy || s.L(r, 6) < 1) continue;
      double F[9], B[6], ev[3], vec[9];
      get_deformation_gradient(s.L(r, 4), s.L(r, 5), s.L(r, 6), F);
      auto fm = [&](int a, int b) { return F[a + 3 * b]; };
      auto bb = [&](int a, int b) { return fm(a, 0) * fm(b, 0) + fm(a, 1) * fm(b, 1) + fm(a, 2) * fm(b, 2); };
      // The order xx, yy, zz, xy, yz, xz is the one the eigenvalue routines are given throughout
      // this code.
      B[0] = bb(0, 0), B[1] = bb(1, 1), B[2] = bb(2, 2), B[3] = bb(0, 1), B[4] = bb(1, 2), B[5] = bb(0, 2);
      eigval_3x3_symm(B, ev);
      eigvec_3x3_symm(B, ev, vec);
      if (ev[0] > best) {
        best = ev[0];
        for (int q = 0; q < 3; ++q) n[q] = vec[q];
      }
    }
    unit(n);
    return best > -1e20;
  }
  double sum[3] = {}, mean[6] = {};
  int32_t counted = 0;
  for (int32_t r = first; r <= last; ++r) {
    if (s.L(r, 2) != copy || s.L(r, 6) < 1) continue;
    double st[6], ev[3], vec[9];
    get_stress_tensor_global(s.L(r, 4), s.L(r, 5), s.L(r, 6), st);
    eigval_3x3_symm(st, ev);
    eigvec_3x3_symm(st, ev, vec);
    double wv[3] = {ev[0] * vec[0], ev[0] * vec[1], ev[0] * vec[2]};
    // An eigenvector has no preferred sign, so each one is turned towards the sum so far.
    // Otherwise (1, 0, 0) and (-0.9, 0, 0) would nearly cancel to 0.1 instead of adding up to 1.9.
    if (wv[0] * sum[0] + wv[1] * sum[1] + wv[2] * sum[2] < 0.0)
      for (double& v : wv) v = -v;
    for (int q = 0; q < 3; ++q) sum[q] += wv[q];
    for (int q = 0; q < 6; ++q) mean[q] += st[q];
    ++counted;
  }
  // No slot of the copy group has an integration point, hence no direction; the caller passes over
  // the seed.
  if (counted == 0) return false;
  if ((mode == 4 || mode == 6) && damage_driven) {
    for (double& v : mean) v /= counted;
    double ev[3];
    eigval_3x3_symm(mean, ev);
    // A Lode parameter near zero means shear, where the largest tension is a poor guide to the
    // crack. Modes 4 and 6 then take the direction from the surrounding damage, but not for splits
    // driven by the crack tip.
    if (std::abs(lode_parameter_eigval(ev[0], ev[1], ev[2])) < 0.2) {
      damage_inertia_direction(s, first, last, copy, s.L(j, 1), n);
      return true;
    }
  }
  for (int q = 0; q < 3; ++q) n[q] = sum[q];
  unit(n);
  return true;
}

// The crack opening of all activated groups, then the tie of the copy
// groups.
void node_splitting_2(const Split& s, const double* mass);

void recount(const Split& s) {
  for (int32_t k = 1; k <= s.groups; ++k) {
    // The count is the largest copy number in use and at least 1. Recounting also takes up numbers
    // set outside the group's own split, such as those of the higher-order face nodes, and lowers
    // the count after a split that was undone.
    int32_t nc = 1;
    for (int32_t r = s.first(k); r <= s.last(k); ++r) nc = std::max(nc, s.L(r, 2));
    if (nc != s.I(k, 1)) {
      s.I(k, 1) = nc;
      iglobal(w::split_changed) = 1;
    }
  }
}

// Adds the area of a face to entry 106 of its part's row of 1000 values, entry 2106 for part 3.
// The caller must call it before marking the face exterior, since that mark is what keeps a face
// from being counted again.
void add_crack_area(int32_t f) {
  int32_t part = 0;
  get_face_part(f, part);
  auto rd = db_segment(ip_part_rdata);
  if (part >= 1 && 1000 * int64_t{part} <= rd.count) rd(1000 * (int64_t{part} - 1) + 106) += db_segment(ip_face_area)(f);
}

// The tie of the copy groups and the crack-front bookkeeping.
void node_splitting_tie(const Split& s, const double* mass) {
  // The count must be up to date before the loops over copy numbers, or slots given a new number
  // in this pass would be left untied.
  recount(s);
  const int64_t n = s.nodes;
  double* v = db_segment(ip_node_velo).data();
  double* acc = db_segment(ip_node_acc).data();
  double* force = db_segment(ip_node_force).data();
  // The tie arrays are fetched only when there are ties; tied() then tests n2f for null first.
  const bool ties = iglobal(w::tie_count) > 0;
  const int32_t* n2f = ties ? db_segment(ip_merge_n2f).data() : nullptr;
  const int32_t* mtype = ties ? db_segment(ip_merge_type).data() : nullptr;
  double* rfail = ties ? db_segment(ip_merge_rfail).data() : nullptr;
  auto tied = [&](int32_t node) { return n2f != nullptr && n2f[node - 1] > 0 && mtype[node - 1] == 1; };
  for (int32_t k = 1; k <= s.groups; ++k) {
    const int32_t first = s.first(k), last = s.last(k), nc = s.I(k, 1);
    // With as many copies as slots each slot is on its own and there is nothing to tie.
    if (nc < 1 || nc >= last - first + 1) continue;
    for (int32_t c = 1; c <= nc; ++c) {
      double M = 0.0, F[3] = {}, P[3] = {}, T[3] = {}, Mt = 0.0;
      int32_t t_row = 0;
      for (int32_t r = first; r <= last; ++r) {
        if (s.L(r, 2) != c) continue;
        const int32_t u = s.L(r, 1);
        if (tied(u)) {
          t_row = r;
          Mt += mass[u - 1];
          // A tied slot carries its load in entries 10 to 12 of its tie's row of 20 values, so
          // this is gathered and not the node force.
          for (int q = 0; q < 3; ++q) T[q] += rfail[20 * (int64_t{n2f[u - 1]} - 1) + 9 + q];
        } else if (ties) {
          for (int q = 0; q < 3; ++q) T[q] += force[3 * (u - 1) + q];
        }
        if (s.is_free(u)) continue;
        M += mass[u - 1];
        for (int q = 0; q < 3; ++q) F[q] += force[3 * (u - 1) + q], P[q] += mass[u - 1] * v[3 * (u - 1) + q];
      }
      // A copy group with a tied slot follows that slot: the others take its position and
      // velocity, as averaging would pull it off its master face.
      if (t_row != 0) {
        const int32_t t = s.L(t_row, 1);
        for (int32_t r = first; r <= last; ++r) {
          if (s.L(r, 2) != c) continue;
          const int32_t u = s.L(r, 1);
          for (int q = 0; q < 3; ++q) {
            s.coord[3 * (u - 1) + q] = s.coord[3 * (t - 1) + q];
            v[3 * (u - 1) + q] = v[3 * (t - 1) + q];
          }
          // The engine's position update takes the moved coordinates up.
          if (u != t) iglobal(w::teleport_events) = 1;
          if (!tied(u)) continue;
          // The gathered force is shared over the tied slots by mass: masses 1 and 3 with a total
          // of 8 get 2 and 6.
          const double share = Mt > 0.0 ? mass[u - 1] / Mt : 0.0;
          for (int q = 0; q < 3; ++q) {
            rfail[20 * (int64_t{n2f[u - 1]} - 1) + 9 + q] = share * T[q];
            acc[3 * (u - 1) + q] = force[3 * (u - 1) + q] = 0.0;
          }
        }
        continue;
      }
      // A copy number without slots, or with massless ones, would divide by zero below.
      if (M <= 0.0) continue;
      for (int32_t r = first; r <= last; ++r) {
        if (s.L(r, 2) != c) continue;
        const int32_t u = s.L(r, 1);
        if (s.is_free(u)) continue;
        for (int q = 0; q < 3; ++q) {
          const double a = F[q] / M;
          // Sharing the momentum keeps its sum unchanged: masses 1 and 3 with velocities 4 and 0
          // both move on at 1. The forces are then set to mass times the common acceleration, so
          // they still add up to F.
          v[3 * (u - 1) + q] = P[q] / M;
          acc[3 * (u - 1) + q] = a;
          force[3 * (u - 1) + q] = mass[u - 1] * a;
        }
      }
    }
  }
  // Rows of eroded elements leave their copy groups for good.
  if (iglobal(w::eroded_this_pass) == 1)
    for (int32_t k = 1; k <= s.groups; ++k)
      for (int32_t r = s.first(k); r <= s.last(k); ++r)
        if (failed(s.L(r, 4), s.L(r, 5))) s.L(r, 2) = 0;
  // The searches below depend on the copy numbers and open faces, so they are left out in a pass
  // that changed no split.
  if (iglobal(w::split_changed) == 0) return;

  // Copy groups cut into pieces by cracks become one copy group per piece.
  static std::vector<int32_t> rows, marks;
  for (int32_t k = 1; k <= s.groups; ++k) {
    const int32_t first = s.first(k), last = s.last(k);
    bool moved = false;
    // The count grows inside the loop, so the new copy groups are visited too. If copy 1 is in
    // three pieces, the first stays, the other two both become copy 2, and the visit to copy 2
    // cuts off the last as copy 3.
    for (int32_t c = 1; c <= s.I(k, 1); ++c) {
      rows.clear();
      for (int32_t r = first; r <= last; ++r)
        if (s.L(r, 2) == c) rows.push_back(r);
      if (rows.size() < 2) continue;
      marks.resize(rows.size());
      split_propagate_from_seed(s, rows.data(), marks.data(), static_cast<int32_t>(rows.size()));
      bool any = false;
      for (size_t i = 0; i < rows.size(); ++i)
        if (marks[i] != 3 && (i == 0 || !failed(s.L(rows[i], 4), s.L(rows[i], 5)))) {
          s.L(rows[i], 2) = s.I(k, 1) + 1;
          any = true;
        }
      if (!any) continue;
      moved = true;
      s.I(k, 1) += 1;
      if (s.I(k, 1) == 2) s.I(k, 6) = 1;
    }
    if (!moved) continue;
    // The cut has exposed the node, so its slots all become exterior; stage 2 then averages
    // normals per copy group instead of treating the node as whole.
    for (int32_t r = first; r <= last; ++r) s.next[s.L(r, 1) - 1] = 1;
    iglobal(w::split_changed) = 1;
    iglobal(w::topology_changed) = 1;
  }

  // Crack-front flags: a copy group that holds both sides of an open face.
  for (int32_t k = 1; k <= s.groups; ++k)
    for (int32_t r = s.first(k); r <= s.last(k); ++r) s.L(r, 10) = 0;
  for (int32_t k = 1; k <= s.groups; ++k) {
    const int32_t first = s.first(k), last = s.last(k);
    // The counter covers copy numbers 1 to 10. Groups with more copies keep the cleared flags and
    // have no crack front.
    if (s.I(k, 1) > 10) continue;
    int32_t counter[11] = {};
    for (int32_t r = first; r <= last; ++r) {
      const int32_t c = s.L(r, 2);
      if (c < 1 || c > 10) continue;
      for (int a = 7; a <= 9; ++a) {
        const int32_t f = s.L(r, a);
        if (f < 1) break;
        const int32_t g = s.fneigh[f - 1];
        // An open crack face whose other side still belongs to the same copy group: the crack ends
        // at this node, which is what makes it a front.
        if (s.fext[f - 1] != 1 || g < 1 || last <= first) continue;
        for (int32_t q = first + 1; q <= last; ++q)
          if (q != r && s.L(q, 2) == c && has_face(s, q, g)) {
            ++counter[c];
            break;
          }
      }
    }
    for (int32_t r = first; r <= last; ++r) {
      const int32_t c = s.L(r, 2);
      if (c < 1) continue;
      // Slots off the front lose their crack-tip sum, so a node that becomes a front later starts
      // from 0.
      if (c <= 10 && counter[c] > 0) s.L(r, 10) = 1;
      else s.ct[s.L(r, 1) - 1] = 0.0;
    }
  }
  (void)n;
}

void node_splitting_2(const Split& s, const double* mass) {
  // The stamps of the last pass are void now, since the same node may be a seed again.
  g_stamp_clear = false;
  // Cleared before the recount, which may set it again.
  iglobal(w::split_changed) = 0;
  recount(s);
  if (iglobal(w::split_damage_mean) == 1) {
    for (int32_t k = 1; k <= s.groups; ++k) {
      const int32_t first = s.first(k), last = s.last(k);
      for (int32_t c = 1; c <= s.I(k, 1); ++c) {
        double sum = 0.0;
        int32_t count = 0;
        for (int32_t r = first; r <= last; ++r)
          if (s.L(r, 2) == c) sum += s.D(r, 1), ++count;
        // The mean weighs the neighbours in damage_inertia_direction; the max guards against a
        // copy number without slots.
        const double mean = sum / std::max(count, 1);
        for (int32_t r = first; r <= last; ++r)
          if (s.L(r, 2) == c) s.ndmg[s.L(r, 1) - 1] = mean;
      }
    }
  }
  // Damage present at the start opens no cascade of cracks.
  if (rglobal(w::time) == rglobal(w::start_time))
    for (int32_t k = 1; k <= s.groups; ++k) {
      const int32_t first = s.first(k), last = s.last(k);
      // Fully split groups and modes below 2 are left out.
      if (s.I(k, 1) == last - first + 1 || std::abs(s.I(k, 2)) < 2) continue;
      double largest = 0.0;
      for (int32_t r = first; r <= last; ++r) largest = std::max(largest, s.D(r, 1));
      // The whole part of the largest damage becomes the starting level of each slot, so 2.7 gives
      // level 2 and a higher threshold in the test further down.
      for (int32_t r = first; r <= last; ++r) s.L(r, 3) = static_cast<int32_t>(largest);
    }

  static std::vector<int32_t> marks, collected;
  for (int32_t k = 1; k <= s.groups; ++k) {
    const int32_t first = s.first(k), last = s.last(k), rows = last - first + 1;
    const int32_t mode = std::abs(s.I(k, 2));
    if (s.I(k, 8) != 1 || mode < 2 || mode > 6) continue;
    // The damage a slot has to gain for each further split, from the group's row of 15 values.
    const double inc = s.rdata[15 * (int64_t{k} - 1) + 13];
    for (int32_t j = first; j <= last; ++j) {
      const int32_t nc = s.I(k, 1);
      // There cannot be more copies than slots; this ends the search for the group.
      if (nc >= rows) break;
      if (failed(s.L(j, 4), s.L(j, 5))) continue;
      const int32_t level = s.L(j, 3), copy = s.L(j, 2), seed = s.L(j, 1);
      // Rows of eroded elements have copy number 0 and take no further part.
      if (copy < 1) continue;
      int32_t v = level;
      // After the first split modes 3 and 5 lift the level to at least 4 and 1000. With an
      // increment of 1 the damage must then reach 5 or 1001, which all but ends further splitting
      // in mode 5.
      if (nc >= 2 && mode == 3) v = std::max(level, 4);
      if (nc >= 2 && mode == 5) v = std::max(level, 1000);
      bool alone = true;
      for (int32_t r = first; r <= last; ++r)
        if (r != j && s.L(r, 2) == copy) alone = false;
      const bool damage_driven = s.ct[seed - 1] < 1.0;
      // A split by damage raises the level of the slots involved, so the next one needs more
      // damage; a split by the crack tip leaves the levels alone.
      int32_t step = 1;
      if (damage_driven) {
        // The threshold is 1 for the first split and rises with the level: level 2 with an
        // increment of 0.5 needs a damage of 2.
        if (s.D(j, 1) < v * inc + 1.0) continue;
        bool blocked = false;
        // Leaves the split to a later row of the same copy group if that has more damage. Earlier
        // rows have had their turn and do not block.
        for (int32_t r = j + 1; r <= last && !blocked; ++r) blocked = s.L(r, 2) == copy && s.D(r, 1) > s.D(j, 1);
        if (blocked) continue;
      } else {
        bool blocked = false;
        for (int32_t r = first; r <= last && !blocked; ++r)
          blocked = r != j && s.L(r, 2) == copy && s.ct[s.L(r, 1) - 1] > s.ct[seed - 1];
        if (blocked || alone) continue;
        // The crack-tip sum is used up for the whole copy group, so the next tip split has to
        // gather it afresh.
        for (int32_t r = first; r <= last; ++r)
          if (s.L(r, 2) == copy) s.ct[s.L(r, 1) - 1] = 0.0;
        step = 0;
      }
      if (alone) continue;
      if (nc < 2) s.I(k, 6) = 1;
      double n[3];
      if (!crack_normal(s, k, j, mode, damage_driven, n)) continue;
      // Scatters the crack direction by up to 0.5 rad about the computed normal.
      if (s.I(k, 5) == 1) {
        double w2[3];
        random_vector_from_vector(n, w2, 0.5);
        for (int q = 0; q < 3; ++q) n[q] = w2[q];
      }
      // The new number is only provisional here; the group's count is raised once the split has
      // passed the interface check.
      const int32_t fresh = nc + 1;
      bool sided = false;
      int32_t reference = 0;
      if (s.L(j, 10) == 1) {
        marks.resize(static_cast<size_t>(rows));
        if (node_splitting_crack_tip(s, first, last, n, seed, copy, marks.data()) == 1) {
          // At a crack front the sides follow the open crack: the slots marked like the seed move
          // to the new copy number and the others stay. If the marking fails, the plane cut below
          // takes over.
          const int32_t seed_mark = marks[static_cast<size_t>(j - first)];
          for (int32_t r = first; r <= last; ++r) {
            s.next[s.L(r, 1) - 1] = 1;
            if (marks[static_cast<size_t>(r - first)] == seed_mark) {
              s.L(r, 2) = fresh;
              s.L(r, 3) += step;
            }
          }
          sided = true;
        }
      }
      if (!sided) {
        // The best match between the crack normal and the closed or opened inner faces of the copy
        // group. If even the best face stands almost at right angles to the crack plane, no face
        // could open along it.
        double align = 0.0;
        for (int32_t r = first; r <= last; ++r) {
          if (s.L(r, 2) != copy) continue;
          for (int a = 7; a <= 9; ++a) {
            const int32_t f = s.L(r, a);
            if (f < 1 || s.fneigh[f - 1] < 1) continue;
            double nf[3];
            diagonal_normal(s, f, nf);
            align = std::max(align, std::abs(n[0] * nf[0] + n[1] * nf[1] + n[2] * nf[2]));
          }
        }
        // 0.15 is an angle of about 81 degrees between the normals, 0.3 about 73 degrees. No slot
        // has been changed yet, so the seed can simply be passed over.
        if ((mode == 2 || mode == 3 || mode == 5) && align < 0.15) continue;
        if ((mode == 4 || mode == 6) && level == 1 && align < 0.3) continue;
        int32_t low = 0, high = 0, moved = 0, members = 0;
        double cmin = 1e30, cmax = -1e30;
        for (int32_t r = first; r <= last; ++r) {
          if (s.L(r, 2) != copy || failed(s.L(r, 4), s.L(r, 5))) continue;
          double x[3], d[3];
          const int32_t p = s.L(r, 6);
          // A slot without an integration point is placed by the centre of its element.
          if (p >= 1) ip_coord(s.L(r, 4), s.L(r, 5), p, x);
          else element_center(s.L(r, 4), s.L(r, 5), x);
          for (int q = 0; q < 3; ++q) d[q] = x[q] - s.x(seed)[q];
          unit(d);
          // The cosine of the slot's direction from the seed against the normal; slots on the
          // negative side move to the new copy number.
          const double c = d[0] * n[0] + d[1] * n[1] + d[2] * n[2];
          ++members;
          if (c < 0.0) {
            s.L(r, 2) = fresh;
            ++moved;
          }
          s.L(r, 3) += step;
          s.next[s.L(r, 1) - 1] = 1;
          if (c < cmin) cmin = c, low = r;
          if (c > cmax) cmax = c, high = r;
        }
        // When the plane leaves all slots on one side, the extreme one is moved across, so with
        // two or more members both sides hold at least one slot.
        if (moved == 0 && low != 0) s.L(low, 2) = fresh;
        if (moved == members && high != 0) s.L(high, 2) = copy;
        // The slot farthest on the positive side serves the anti-branching test as starting row
        // for the side that does not hold the seed.
        reference = high;
      }
      // Cracks along the interface of two materials, where not allowed.
      if (s.I(k, 2) < 0) {
        // A negative mode forbids cracks along material interfaces: one pair of facing faces
        // between the two sides with different materials is enough to take the split back.
        bool reject = false;
        for (int32_t r = first; r <= last && !reject; ++r) {
          if (s.L(r, 2) != copy) continue;
          for (int32_t q = first; q <= last && !reject; ++q) {
            if (q == r || s.L(q, 2) != fresh) continue;
            if (element_mat_id(s.L(r, 4), s.L(r, 5)) == element_mat_id(s.L(q, 4), s.L(q, 5))) continue;
            for (int a = 7; a <= 9 && !reject; ++a) {
              const int32_t f = s.L(q, a);
              if (f < 1) continue;
              for (int b = 7; b <= 9 && !reject; ++b)
                reject = s.L(r, b) >= 1 && s.fneigh[s.L(r, b) - 1] == f;
            }
          }
        }
        if (reject) {
          for (int32_t r = first; r <= last; ++r)
            if (s.L(r, 2) == fresh) s.L(r, 2) = copy;
          continue;
        }
      }
      // The split holds: the faces between the two sides open.
      iglobal(w::split_changed) = 1;
      iglobal(w::topology_changed) = 1;
      s.I(k, 1) = fresh;
      // Must run before the faces are opened, since it works from the faces still closed between
      // the pieces. It takes the seed as a row, while the mending below takes the node number.
      if (node_splitting_anti_branching(s, j, first, last, reference, copy, fresh, s.L(j, 10))) {
        // Only the copy numbers are put back here; the group's count is set right by the recount
        // that opens the tie.
        for (int32_t r = first; r <= last; ++r)
          if (s.L(r, 2) == fresh) s.L(r, 2) = copy;
        continue;
      }
      node_splitting_mend_branching(s, seed, copy, fresh, first, last);
      // The faces of the slots now on the new side, each listed once.
      collected.clear();
      for (int32_t r = first; r <= last; ++r) {
        if (s.L(r, 2) != fresh) continue;
        for (int a = 7; a <= 9; ++a) {
          const int32_t f = s.L(r, a);
          if (f >= 1 && std::find(collected.begin(), collected.end(), f) == collected.end()) collected.push_back(f);
        }
      }
      for (const int32_t f : collected) {
        const int32_t g = s.fneigh[f - 1];
        // A neighbour in the list too means both sides moved together, so the face stays closed; a
        // face without a neighbour is outer surface already.
        if (g < 1 || std::find(collected.begin(), collected.end(), g) != collected.end()) continue;
        if (s.is_free(s.corner(f, 0))) continue;
        // Contact and crack area are updated when a face opens for the first time, so the test
        // must come before the flag is set.
        if (s.fext[f - 1] != 1) {
          iglobal(w::contact_renew) = 1;
          add_crack_area(f);
        }
        s.fext[f - 1] = 1;
        // The whole list is passed on so that the slots of the mid-edge and interior nodes move
        // with the same elements as the corner.
        split_higher_order_face_nodes(s, first, last, f, collected.data(), static_cast<int32_t>(collected.size()));
        // The facing side opens as well, and its area is added too, so a part's crack area counts
        // both faces of a crack.
        if (!s.is_free(s.corner(g, 0))) {
          if (s.fext[g - 1] != 1) {
            iglobal(w::contact_renew) = 1;
            add_crack_area(g);
          }
          s.fext[g - 1] = 1;
        }
      }
    }
  }
  node_splitting_tie(s, mass);
}

// Masters and normals per copy group.
void node_splitting_3(const Split& s) {
  double* norm = db_segment(ip_node_norm).data();
  // Tables by copy number, index 0 unused. They are static and keep old values, so entries are
  // cleared as the largest number of a group rises.
  static std::array<double, 3 * (kCopyTable + 1)> sums;
  static std::array<int32_t, kCopyTable + 1> master;
  for (int32_t k = 1; k <= s.groups; ++k) {
    const int32_t first = s.first(k), last = s.last(k), o = s.L(first, 1);
    // The node is still inside the material: its slots map to the first one, and the normals are
    // not touched.
    if (s.next[o - 1] != 1 && !s.is_free(o)) {
      for (int32_t r = first; r <= last; ++r) s.n2m[s.L(r, 1) - 1] = o;
      continue;
    }
    int32_t largest = 0;
    for (int32_t r = first; r <= last; ++r) {
      const int32_t u = s.L(r, 1), c = s.L(r, 2);
      if (s.is_free(u) || c < 1 || c > kCopyTable) continue;
      if (c > largest) {
        // Clears the numbers skipped over as well, since a later row of the group may still use
        // them.
        for (int32_t q = largest + 1; q <= c; ++q) {
          master[static_cast<size_t>(q)] = 0;
          for (int d = 0; d < 3; ++d) sums[3 * static_cast<size_t>(q) + d] = 0.0;
        }
        largest = c;
      }
      for (int d = 0; d < 3; ++d) sums[3 * static_cast<size_t>(c) + d] += norm[3 * (u - 1) + d];
      // The first slot of a copy group in row order becomes its master.
      if (master[static_cast<size_t>(c)] == 0) master[static_cast<size_t>(c)] = u;
    }
    for (int32_t c = 1; c <= largest; ++c) unit(&sums[3 * static_cast<size_t>(c)]);
    for (int32_t r = first; r <= last; ++r) {
      const int32_t u = s.L(r, 1), c = s.L(r, 2);
      if (s.is_free(u)) continue;
      // Slots of eroded elements, and copy numbers beyond the table, have no group to follow and
      // become their own master.
      if (c < 1 || c > kCopyTable) {
        s.n2m[u - 1] = u;
        continue;
      }
      s.n2m[u - 1] = master[static_cast<size_t>(c)];
      for (int d = 0; d < 3; ++d) norm[3 * (u - 1) + d] = sums[3 * static_cast<size_t>(c) + d];
    }
  }
}

}  // namespace

namespace {

// Used for the copy from the engine and for the way back, so both address the same host array.
constexpr db_slot<'r'> fam_history_slot[10] = DB_FAMILY_SLOTS('r', history);

// The element state the crack directions and the crack-front criteria read,
// from the engine when the material update runs there: the state variables
// (brittle crack fronts), the deformation gradients (strain-based
// directions), the rotations and stresses (stress-based and mixed
// directions), each only where some material asks for it. Arrays the
// engine already handed back in this step are not copied again.
void fetch_state_from_engine() {
  static constexpr db_slot<'r'> fam_fmat[10] = DB_FAMILY_SLOTS('r', fmat);
  static constexpr db_slot<'r'> fam_rmat[10] = DB_FAMILY_SLOTS('r', rmat);
  static constexpr db_slot<'r'> fam_stress[10] = DB_FAMILY_SLOTS('r', stress);
  auto get = [](int32_t f, int32_t kind, db_slot<'r'> slot) {
    double* a = db_segment(slot).ptr;
    // A family without the array has nothing to receive.
    if (a == nullptr) return;
    int32_t type = f;
    gpu_get_memory_double_(type, kind, a);
  };
  // Kind 9 is the state variables, 2 the deformation gradients, 1 the rotations and 6 the
  // stresses; rotations and stresses are fetched together.
  if (iglobal(w::split_copy_history) == 1)
    for (int32_t f = 1; f <= 9; ++f)
      if (iglobal(f) > 0) get(f, 9, fam_history_slot[f]);
  if (iglobal(w::split_user_material) == 1)
    for (int32_t f = 1; f <= 9; ++f)
      if (iglobal(f) > 0) get(f, 2, fam_fmat[f]);
  if (iglobal(w::split_copy_state) == 1)
    for (int32_t f = 1; f <= 9; ++f)
      if (iglobal(f) > 0) {
        get(f, 1, fam_rmat[f]);
        get(f, 6, fam_stress[f]);
      }
}

}  // namespace

// Entry point per step. Stage 1 needs the nodal masses for the tie; stage 2 does not read them and
// relies on the copy numbers and exterior marks left by stage 1. Other stage values do nothing.
void node_splitting(const double* mass, int32_t stage) {
  if (iglobal(w::split_group_count) <= 0) return;
  const Split s = split_view();
  if (stage == 1) {
    const bool engine = state_on_engine();
    // Must come before the decision, which reads stresses and state variables from the host
    // arrays.
    if (engine) fetch_state_from_engine();
    timer_start_(48);
    // Cleared per pass so that only families written in this step go back to the engine.
    history_written.fill(false);
    node_splitting_1(s);
    timer_stop_(48);
    // State variables the crack fronts wrote go back to the engine, which
    // updates them from there.
    if (engine)
      for (int32_t f = 1; f <= 9; ++f)
        if (history_written[static_cast<size_t>(f)])
          if (double* a = db_segment(fam_history_slot[f]).ptr) {
            int32_t type = f, kind = 9;
            gpu_set_memory_double_(type, kind, a);
          }
    timer_start_(49);
    node_splitting_2(s, mass);
    timer_stop_(49);
  } else if (stage == 2) {
    timer_start_(50);
    node_splitting_3(s);
    timer_stop_(50);
  }
}

// Moves the forces of the untied slots of a copy group onto one of its tied slots, so that the tie
// carries the load of the whole copy group. The total is kept: 3 and 4 on untied slots and 1 on
// the tied one become 0, 0 and 8.
void node_splitting_merge_forces() {
  if (iglobal(w::split_group_count) <= 0 || iglobal(w::tie_count) <= 0) return;
  const Split s = split_view();
  const int32_t* n2f = db_segment(ip_merge_n2f).data();
  double* force = db_segment(ip_node_force).data();
  for (int32_t k = 1; k <= s.groups; ++k) {
    const int32_t first = s.first(k), last = s.last(k);
    for (int32_t c = 1; c <= s.I(k, 1); ++c) {
      bool untied = false;
      int32_t t = 0;
      for (int32_t r = first; r <= last; ++r) {
        if (s.L(r, 2) != c) continue;
        if (n2f[s.L(r, 1) - 1] < 1) untied = true;
        else t = s.L(r, 1);
      }
      // Nothing to move when the slots are all tied or all untied.
      if (!untied || t == 0) continue;
      for (int32_t r = first; r <= last; ++r) {
        const int32_t u = s.L(r, 1);
        if (s.L(r, 2) != c || n2f[u - 1] >= 1) continue;
        for (int q = 0; q < 3; ++q) {
          force[3 * (t - 1) + q] += force[3 * (u - 1) + q];
          force[3 * (u - 1) + q] = 0.0;
        }
      }
    }
  }
}

// Gives all slots of a group one common normal whatever their copy numbers, so it replaces the
// per-copy normals of stage 2. Opposite normals that cancel leave a zero vector.
void node_splitting_3b() {
  if (iglobal(w::split_group_count) <= 0) return;
  const Split s = split_view();
  double* norm = db_segment(ip_node_norm).data();
  for (int32_t k = 1; k <= s.groups; ++k) {
    double sum[3] = {};
    for (int32_t r = s.first(k); r <= s.last(k); ++r)
      for (int d = 0; d < 3; ++d) sum[d] += norm[3 * (s.L(r, 1) - 1) + d];
    unit(sum);
    for (int32_t r = s.first(k); r <= s.last(k); ++r)
      for (int d = 0; d < 3; ++d) norm[3 * (s.L(r, 1) - 1) + d] = sum[d];
  }
}

// Puts a softening traction between the two faces of an open crack, so that the fracture energy is
// released over an opening distance and not at once.
void node_splitting_csoft() {
  if (iglobal(561) == 0 || iglobal(w::split_group_count) <= 0) return;
  const Split s = split_view();
  double* csoft = db_segment(ip_split_csoft).data();
  const double* centre = db_segment(ip_face_center).data();
  double* force = db_segment(ip_node_force).data();
  // Shares of the face force per node by face type. Nine-node faces give 4 * 0.027778 + 4 *
  // 0.111111 + 0.444444 = 1, so the nodes together carry the full traction.
  auto weights = [](int32_t type, int count, double* w) {
    for (int q = 0; q < count; ++q) w[q] = 0.0;
    switch (type) {
    case 1: for (int q = 0; q < 3; ++q) w[q] = 1.0 / 3.0; break;
    case 2: for (int q = 0; q < 4; ++q) w[q] = 0.25; break;
    case 3: for (int q = 0; q < 3; ++q) w[q] = 1.0 / 3.0; break;
    case 4:
      for (int q = 0; q < 4; ++q) w[q] = 0.027778;
      for (int q = 4; q < 8; ++q) w[q] = 0.111111;
      w[8] = 0.444444;
      break;
    case 5:
      for (int q = 0; q < 3; ++q) w[q] = 0.032;
      for (int q = 3; q < 9; ++q) w[q] = 0.07533;
      w[9] = 0.452;
      break;
    case 6:
      for (int q = 0; q < 4; ++q) w[q] = 0.015625;
      for (int q = 4; q < 12; ++q) w[q] = 0.046875;
      for (int q = 12; q < 16; ++q) w[q] = 0.140625;
      break;
    default: break;
    }
  };
  for (int32_t f = 1; f <= s.faces; ++f) {
    const int32_t g = s.fneigh[f - 1];
    // Handles each pair once, from its lower-numbered face; a missing neighbour is 0 and drops out
    // by the same test before it is used as an index.
    if (g < f || s.fext[f - 1] != 1 || s.fext[g - 1] != 1) continue;
    // Five values per face: the fracture energy, the strength and the largest opening so far lead
    // the row. A pair with either of the first two at 0 has no softening.
    double* row = csoft + 5 * (int64_t{f} - 1);
    if (row[0] == 0.0 || row[1] == 0.0) continue;
    const double* nf = s.fnorm + 3 * (int64_t{f} - 1);
    double u = 0.0;
    // The opening is the distance between the face centres along the normal of f, positive when
    // the faces have moved apart.
    for (int q = 0; q < 3; ++q) u += (centre[3 * (int64_t{g} - 1) + q] - centre[3 * (int64_t{f} - 1) + q]) * nf[q];
    double T = 0.0, dissipated = 0.0;
    if (!split_face_traction(row[0], row[1], row[2], u, T, dissipated)) continue;
    const double A = s.farea[f - 1];
    for (int side = 0; side < 2; ++side) {
      const int32_t face = side == 0 ? f : g;
      int32_t nodes[16] = {};
      get_face_nodes(face, nodes);
      double w[16];
      weights(s.face1[6 * (int64_t{face} - 1) + 4], 16, w);
      // Face f is pulled along its own normal towards g, and g the opposite way, so the pair adds
      // no net force.
      const double sign = side == 0 ? 1.0 : -1.0;
      for (int q = 0; q < 16; ++q) {
        if (nodes[q] < 1 || w[q] == 0.0) continue;
        for (int d = 0; d < 3; ++d) force[3 * (int64_t{nodes[q]} - 1) + d] += sign * w[q] * A * T * nf[d];
      }
    }
    rglobal(w::fracture_energy) += A * dissipated;
  }
}

bool split_face_traction(double gc, double sigma_c, double& largest, double u, double& traction, double& energy) {
  traction = energy = 0.0;
  if (gc == 0.0 || sigma_c == 0.0) return false;
  // Starting the softening at a tenth of dc gives the rise a finite slope and keeps the division
  // by g0 defined on a fresh face.
  const double dc = gc / sigma_c, g0 = std::max(0.1 * dc, largest);
  // No traction when the crack is fully softened, when the faces overlap or when the opening is
  // beyond dc.
  if (!(dc > g0) || u < 0.0 || u > dc) return false;
  // Softening from sigma_c to 0 at dc; below g0 a linear rise to the line.
  traction = u > g0 ? sigma_c * (1.0 - u / dc) : sigma_c * (1.0 - g0 / dc) * u / g0;
  // Unloading leaves the largest opening as it was, so no energy is released. After 0.01 in the
  // example above, going back to 0.005 gives a traction of 25, halfway down the line to the
  // origin.
  largest = std::max(u, g0);
  const double e = largest / dc, e0 = g0 / dc;
  energy = 0.5 * sigma_c * dc * ((1.0 - e0) * (1.0 - e0) - (1.0 - e) * (1.0 - e));
  return true;
}

namespace node_splitting_detail {

// Gives code outside this file access to the file-local routine through the detail header; the
// forwarders below do the same for theirs.
void propagate(const Split& s, const int32_t* rows, int32_t* marks, int32_t n, int32_t seed1, int32_t seed2) {
  split_propagate_from_seed(s, rows, marks, n, seed1, seed2);
}
// True means the split must be undone by the caller. seed and reference are rows, unlike in
// mend_branching, which takes a node number.
bool anti_branching(const Split& s, int32_t seed, int32_t first, int32_t last, int32_t reference, int32_t old_copy,
                    int32_t fresh, int32_t front) {
  return node_splitting_anti_branching(s, seed, first, last, reference, old_copy, fresh, front);
}
void mend_branching(const Split& s, int32_t seed_node, int32_t old_copy, int32_t fresh, int32_t first, int32_t last) {
  node_splitting_mend_branching(s, seed_node, old_copy, fresh, first, last);
}
void higher_order_face_nodes(const Split& s, int32_t first, int32_t last, int32_t f, const int32_t* faces,
                             int32_t count) {
  split_higher_order_face_nodes(s, first, last, f, faces, count);
}

}  // namespace node_splitting_detail
