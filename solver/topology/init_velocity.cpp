/*
 * Turns the initial velocity commands into nodal velocities in pass 1 and into particle velocities
 * in pass 2. For each command a Field is filled from its record, the nodes it reaches are marked,
 * and the field is evaluated at each marked node and added to, or put in place of, what earlier
 * commands left there, so command order matters. Where a command names parts, the value is first
 * scaled by those parts' share of the node's lumped mass. After the last command the copies of
 * split nodes are given one velocity, and pass 1 also converts the wanted velocities into the
 * nodal values that reproduce them through the constraint lists.
 */
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "solver/util/curve.h"
#include "solver/store/database.h"
#include "solver/store/database_access.h"
#include "solver/store/database_functions.h"
#include "solver/elements/element_tables.h"
#include "solver/report/error.h"
#include "solver/store/globals.h"
#include "solver/report/info.h"
#include "solver/topology/init_mesh_words.h"
#include "solver/topology/init_misc.h"
#include "solver/topology/init_solid.h"
#include "solver/deck/keyword.h"
#include "solver/geometry/primitive.h"
#include "solver/geometry/set_definitions.h"

using namespace init_mesh;
using namespace element_tables;

namespace {

// Elements in visiting order: families 1 to 9, then the shells.
template <class Fn> void visit_elements(Fn&& each) {
  for (int f = 1; f <= 9; ++f)
    for (int32_t e = 1; e <= iglobal(f); ++e) each(e, f);
  // Shells carry the family code 100 here, which element_pid, element_nodes and element_node_mass
  // receive in place of a solid family.
  for (int32_t s = 1; s <= iglobal(w::shell_count); ++s) each(s, 100);
}

// Element index within its family, and the family code as visit_elements hands it out (1 to 9, or
// 100 for shells).
struct Visit {
  int32_t e;
  int f;
};

// Adds one element's lumped node masses to m, which is indexed by node number less 1. The
// mass-scaling extra mass comes back in a separate array and is left out, so the shares rest on
// the unscaled mass. Empty node slots (0) are skipped.
void add_element_mass(int32_t e, int f, double* m) {
  double nodal[64], added[64];
  int32_t nodes[64];
  element_node_mass(e, f, nodal, added);
  element_nodes(e, f, nodes);
  const int n = f == 100 ? 4 : num_element_node[f];
  for (int k = 0; k < n; ++k)
    if (nodes[k] > 0) m[nodes[k] - 1] += nodal[k];
}

}  // namespace

// Part 0 stands for the whole model. Like the list version it adds to m, so the caller clears m
// first.
void init_velocity_mass_frac(int32_t part, double* m) { init_velocity_mass_frac_parts(&part, 1, m); }

// Adds the node masses of the listed parts to m without clearing it. A part listed twice is
// counted twice, and in a list of several parts a number outside 1..np adds nothing.
void init_velocity_mass_frac_parts(const int32_t* parts, int count, double* m) {
  const int32_t np = iglobal(w::part_count);
  // A single part needs no sorting: one scan adds its elements directly, in the same visiting
  // order as the sorted path.
  if (count == 1 && parts[0] != 0) {
    visit_elements([&](int32_t e, int f) {
      if (element_pid(e, f) == parts[0]) add_element_mass(e, f, m);
    });
    return;
  }
  if (np < 1 || count < 1) return;
  // One pass sorts the elements by part, each part's in visiting order.
  std::vector<int32_t> first(static_cast<size_t>(np) + 2, 0), pid;
  // The part of each element is kept in visiting order, so that the second visit can read it back
  // by a running counter instead of looking it up again.
  visit_elements([&](int32_t e, int f) {
    const int32_t p = element_pid(e, f);
    pid.push_back(p);
    if (p >= 1 && p <= np) ++first[static_cast<size_t>(p) + 1];
  });
  // Each count was stored one slot beyond its part, so the running sum makes first[p] the start of
  // part p and first[p + 1] its end. With 3 elements in part 1 and 2 in part 2 the counts {0, 0,
  // 3, 2} become {0, 0, 3, 5}: part 1 holds entries 0 to 2, part 2 entries 3 and 4.
  for (size_t p = 1; p < first.size(); ++p) first[p] += first[p - 1];
  std::vector<Visit> order(static_cast<size_t>(first.back()));
  // Separate write positions, since first must keep the starts for the ranges read below.
  std::vector<int32_t> fill(first.begin(), first.end());
  size_t k = 0;
  visit_elements([&](int32_t e, int f) {
    // The counter moves on for skipped elements too; it matches pid only as long as both visits
    // run in the same order.
    const int32_t p = pid[k++];
    if (p >= 1 && p <= np) order[static_cast<size_t>(fill[static_cast<size_t>(p)]++)] = {e, f};
  });
  for (int j = 0; j < count; ++j) {
    const int32_t p = parts[j];
    // 0 takes every part in turn.
    const size_t from = p == 0 ? 0 : p >= 1 && p <= np ? static_cast<size_t>(first[static_cast<size_t>(p)]) : 0;
    // A part number out of range gets from = to = 0, an empty range.
    const size_t to = p == 0 ? order.size() : p >= 1 && p <= np ? static_cast<size_t>(first[static_cast<size_t>(p) + 1]) : 0;
    for (size_t i = from; i < to; ++i) add_element_mass(order[i].e, order[i].f, m);
  }
}

// Finds nodal values whose weighted sum over each node's constraint list gives the velocity wanted
// at that node. It repeats a damped Jacobi sweep: solve each row for its own node with the others
// held, average with the old values, limit overshoot, then measure the residual. If the tables are
// too short for the node count, the velocities stay as they are.
void correct_node_velocities() {
  const int32_t nn = iglobal(w::node_count);
  const auto type = db_segment(ip_node_type);
  const auto i1 = db_segment(ip_icon1);
  const auto i2 = db_segment(ip_icon2);
  const auto w = db_segment(ip_rcon2);
  auto v = db_segment(ip_node_velo);
  if (type.count < nn || i1.count < int64_t{nn} + 1 || v.count < 3 * int64_t{nn}) return;
  // The last list must end within both the node and the weight table, or the loops below would
  // read past them.
  if (i1(nn + 1) - 1 > std::min(i2.count, w.count)) return;
  // The wanted velocities are copied because they stay the right-hand side of every sweep, while v
  // itself is overwritten at the end.
  const std::vector<double> u(v.data(), v.data() + 3 * int64_t{nn});
  std::vector<double> cur(u), next(u.size());
  auto sq = [](const double* a) { return a[0] * a[0] + a[1] * a[1] + a[2] * a[2]; };
  // Largest squared wanted speed, the scale for the convergence test.
  double umax = 0.0;
  for (int32_t j = 0; j < nn; ++j) umax = std::max(umax, sq(&u[3 * static_cast<size_t>(j)]));
  // After 100 sweeps the last values are used even if the tolerance was not met.
  for (int sweep = 0; sweep < 100; ++sweep) {
    for (int32_t j = 1; j <= nn; ++j) {
      double* nw = &next[3 * static_cast<size_t>(j - 1)];
      const double* uj = &u[3 * static_cast<size_t>(j - 1)];
      if (type(j) == 1 || i1(j + 1) <= i1(j)) {
        std::copy_n(uj, 3, nw);
        continue;
      }
      // D is the node's weight in its own list and S the weighted sum of the other entries; a node
      // absent from its list keeps D = 1.
      double D = 1.0, S[3] = {0, 0, 0};
      bool self = false;
      for (int32_t p = i1(j); p < i1(j + 1); ++p) {
        const int32_t k = i2(p);
        if (k == j) {
          D = w(p);
          self = true;
          continue;
        }
        for (int d = 0; d < 3; ++d) S[d] += w(p) * cur[3 * static_cast<size_t>(k - 1) + static_cast<size_t>(d)];
      }
      if (!self) D = 1.0;
      // With own weight 0.5, a wanted value of 10 and S = 3 the row gives (10 - 3) / 0.5 = 14. A
      // weight of 1e-6 or less would blow the quotient up, so the wanted velocity is taken
      // instead.
      for (int d = 0; d < 3; ++d) nw[d] = D > 1e-6 ? (uj[d] - S[d]) / D : uj[d];
    }
    // Half of the new value and half of the old damp the oscillation a plain Jacobi sweep can
    // show. For a row result of 14 and an old value of 10 the node moves to 12. Type 1 nodes have
    // next equal to u and so do not move.
    for (size_t i = 0; i < cur.size(); ++i) cur[i] = 0.5 * next[i] + 0.5 * cur[i];
    double rmax = 0.0;
    for (int32_t j = 1; j <= nn; ++j) {
      if (type(j) == 1) continue;
      double* wj = &cur[3 * static_cast<size_t>(j - 1)];
      double P = 0.0;
      // Largest squared wanted speed among the nodes of the list; the scaling below acts only on a
      // node that is faster than this.
      for (int32_t p = i1(j); p < i1(j + 1); ++p) P = std::max(P, sq(&u[3 * static_cast<size_t>(i2(p) - 1)]));
      const double Q = sq(wj);
      if (Q > P && Q > 0.0)
        for (int d = 0; d < 3; ++d) wj[d] *= P / Q;
    }
    // The residual is taken after the limiting, so that the test judges the values that would be
    // written back.
    for (int32_t j = 1; j <= nn; ++j) {
      if (type(j) == 1) continue;
      double r[3];
      for (int d = 0; d < 3; ++d) r[d] = u[3 * static_cast<size_t>(j - 1) + static_cast<size_t>(d)];
      for (int32_t p = i1(j); p < i1(j + 1); ++p)
        for (int d = 0; d < 3; ++d) r[d] -= w(p) * cur[3 * static_cast<size_t>(i2(p) - 1) + static_cast<size_t>(d)];
      rmax = std::max(rmax, sq(r));
    }
    // Both quantities are squares, so the root gives a relative error: with a top speed of 100 the
    // sweeps end at a residual of 1e-4. The zero test comes first because a model at rest would
    // otherwise divide by 0.
    if (umax == 0.0 || std::sqrt(rmax / umax) <= static_cast<double>(1e-6f)) break;
  }
  std::copy(cur.begin(), cur.end(), v.data());
}

namespace {

// Velocity field of one command: a translation, a spin about a centre, and a velocity gradient
// along the three axes. init_velocity turns v0, spin and centre to global axes before the field is
// used, while raw keeps the translation as given on the card.
struct Field {
  double v0[3], spin[3], centre[3], grad[3];
  double R[9];  // by columns
  bool csys = false;
  int32_t include = 0;
  int32_t fcn[3] = {0, 0, 0};
  double raw[3];
  // Turns a vector in place from the command's axes to the global ones. A coordinate system takes
  // precedence over an include transformation; with neither the vector is unchanged.
  void rotate(double* a) const {
    if (csys) {
      double b[3];
      for (int i = 0; i < 3; ++i) b[i] = R[i] * a[0] + R[3 + i] * a[1] + R[6 + i] * a[2];
      std::copy_n(b, 3, a);
    } else if (include != 0) {
      keyword::include_transform_vector(a, include);
    }
  }
  // Velocity at point p; functions of the translation evaluated at p.
  void at(const double* p, bool functions, double* v) const {
    double t[3] = {v0[0], v0[1], v0[2]};
    // Functions supply components in the command's own axes, so the work starts from raw and the
    // finished vector is rotated as a whole. Starting from v0 would rotate the components without
    // a function twice.
    if (functions && (fcn[0] || fcn[1] || fcn[2])) {
      std::copy_n(raw, 3, t);
      // Current (x, y, z) and initial (X, Y, Z) position of the point: the same here.
      for (int d = 0; d < 3; ++d) {
        curve_engine_variable(152 + d, p[d]);
        curve_engine_variable(176 + d, p[d]);
      }
      for (int d = 0; d < 3; ++d)
        if (fcn[d] != 0) load_curve(fcn[d], 0.0, t[d]);
      rotate(t);
    }
    double d[3];
    for (int i = 0; i < 3; ++i) d[i] = p[i] - centre[i];
    // Translation plus spin x d plus the gradient terms. A spin of (0, 0, 2) at the offset d = (1,
    // 3, 0) adds -6 to vx and 2 to vy.
    v[0] = t[0] + spin[1] * d[2] - spin[2] * d[1] + grad[0] * d[0];
    v[1] = t[1] + spin[2] * d[0] - spin[0] * d[2] + grad[1] * d[1];
    v[2] = t[2] + spin[0] * d[1] - spin[1] * d[0] + grad[2] * d[2];
  }
};

// Extends marks from corner nodes to the further nodes of higher-order elements: an edge needs
// both its ends marked, a face all its corners. Only the mark value 1 counts.
void complete_marks(int* marks) {
  const auto e1 = db_segment(ip_edge_1);
  for (int32_t g = 1; g <= iglobal(w::edge_count) && 6 * int64_t{g} <= e1.count; ++g) {
    const int32_t* w = e1.data() + 6 * int64_t{g - 1};
    if (marks[w[0] - 1] != 1 || marks[w[1] - 1] != 1) continue;
    if (w[2] > 0) marks[w[2] - 1] = 1;
    if (w[3] > 0) marks[w[3] - 1] = 1;
  }
  const auto f1 = db_segment(ip_face_1);
  const auto f4 = db_segment(ip_face_4);
  const auto f5 = db_segment(ip_face_5);
  for (int32_t F = 1; F <= iglobal(w::face_count) && 6 * int64_t{F} <= f1.count; ++F) {
    const int32_t* w = f1.data() + 6 * int64_t{F - 1};
    // A triangular face has 0 as its fourth corner; testing the third corner twice avoids reading
    // marks[-1].
    const int32_t c4 = w[3] != 0 ? w[3] : w[2];
    if (marks[w[0] - 1] != 1 || marks[w[1] - 1] != 1 || marks[w[2] - 1] != 1 || marks[c4 - 1] != 1) continue;
    if (int64_t{F} + 1 > f4.count) continue;
    for (int32_t p = f4(F); p < f4(F + 1) && p <= f5.count; ++p)
      if (f5(p) > 0) marks[f5(p) - 1] = 1;
  }
}

void echo_real(const char* label, double v) { korvane::write_rinfo(lab(label), v, 30); }

// The slots that node splitting made of one node (its copy group, tied as one
// node from the start): the slots of each master slot, as start positions
// over one list. Empty without node splitting.
struct CopyGroups {
  std::vector<int32_t> master, start, slots;
  explicit CopyGroups(int32_t nn) {
    if (iglobal(w::split_group_count) <= 0) return;
    const auto n2m = db_segment(ip_split_n2m);
    // A table that is too short leaves master empty, and the object then acts as if there were no
    // node splitting.
    if (n2m.count < nn) return;
    master.resize(static_cast<size_t>(nn));
    start.assign(static_cast<size_t>(nn) + 2, 0);
    for (int32_t k = 1; k <= nn; ++k) {
      const int32_t m = n2m(k);
      // A slot with a master out of range becomes its own master, so each slot belongs to exactly
      // one group.
      master[static_cast<size_t>(k - 1)] = m >= 1 && m <= nn ? m : k;
      ++start[static_cast<size_t>(master[static_cast<size_t>(k - 1)]) + 1];
    }
    // Same counting sort as for the parts. Masters {1, 1, 3} give start = {0, 0, 2, 2, 3}: group 1
    // holds two slots, group 2 none, group 3 one.
    for (size_t i = 1; i < start.size(); ++i) start[i] += start[i - 1];
    slots.resize(static_cast<size_t>(nn));
    std::vector<int32_t> fill(start.begin(), start.end() - 1);
    for (int32_t k = 1; k <= nn; ++k) slots[static_cast<size_t>(fill[static_cast<size_t>(master[static_cast<size_t>(k - 1)])]++)] = k;
  }
  bool active() const { return !master.empty(); }
  // Each slot of the copy group of node k, k among them.
  template <class Fn> void each(int32_t k, Fn&& fn) const {
    if (!active()) {
      fn(k);
      return;
    }
    const int32_t m = master[static_cast<size_t>(k - 1)];
    for (int32_t i = start[static_cast<size_t>(m)]; i < start[static_cast<size_t>(m) + 1]; ++i) fn(slots[static_cast<size_t>(i)]);
  }
  // A command that reaches one slot of a node reaches all its slots.
  void spread(int* marks, int32_t nn) const {
    // Groups are flagged first and marks set afterwards, so that a mark on a later slot also
    // reaches the earlier slots of its group.
    if (!active()) return;
    std::vector<char> reached(static_cast<size_t>(nn) + 1, 0);
    for (int32_t k = 1; k <= nn; ++k)
      if (marks[k - 1] == 1) reached[static_cast<size_t>(master[static_cast<size_t>(k - 1)])] = 1;
    for (int32_t k = 1; k <= nn; ++k)
      if (reached[static_cast<size_t>(master[static_cast<size_t>(k - 1)])]) marks[k - 1] = 1;
  }
  // Every slot of a group takes the group's momentum over its mass, the
  // velocity the one node it replaces has: each slot brought the velocity
  // of its own element's part, weighted by its share of the node's mass.
  // A group whose slots agree keeps their velocity to the last bit.
  void tie(double* vel, const double* mass, int32_t nn) const {
    if (!active()) return;
    for (int32_t m = 1; m <= nn; ++m) {
      const int32_t from = start[static_cast<size_t>(m)], to = start[static_cast<size_t>(m) + 1];
      if (to - from < 2) continue;
      // Velocity of the master slot, used as the reference for the differences. It points into
      // vel, so the group's result must be complete before the copies below overwrite it.
      const double* v0 = vel + 3 * int64_t{m - 1};
      double M = 0.0, P[3] = {0.0, 0.0, 0.0};
      for (int32_t i = from; i < to; ++i) {
        const int32_t k = slots[static_cast<size_t>(i)];
        const double w = mass[k - 1];
        M += w;
        for (int d = 0; d < 3; ++d) P[d] += w * (vel[3 * int64_t{k - 1} + d] - v0[d]);
      }
      double v[3];
      // Masses 1 and 3 with velocities 10 and 2 give P = 3 * (2 - 10) = -24 and 10 - 24 / 4 = 4. A
      // group without mass takes its master slot's velocity.
      for (int d = 0; d < 3; ++d) v[d] = M > 0.0 ? v0[d] + P[d] / M : v0[d];
      for (int32_t i = from; i < to; ++i)
        std::copy_n(v, 3, vel + 3 * int64_t{slots[static_cast<size_t>(i)] - 1});
    }
  }
};


// Velocity of the particles first..last (from 1) still in the domain,
// replaced or added.
void set_particles(const Field& fd, int64_t first, int64_t last, bool replace, const double* geo, int geo_kind) {
  auto x = db_segment(ip_pdomain_coord);
  auto v = db_segment(ip_pdomain_velo);
  const auto leak = db_segment(ip_pdomain_leak);
  // Each particle has four words in both tables; the range is cut to the particles that the tables
  // hold.
  last = std::min({last, x.count / 4, v.count / 4});
  for (int64_t p = first; p <= last; ++p) {
    // Particles already out of the domain keep their rest.
    if (p <= leak.count && leak(p) == 1) continue;
    const double pos[3] = {x(4 * p - 3), x(4 * p - 2), x(4 * p - 1)};
    // Without a geometry the whole range is taken; with one, only the particles inside it.
    if (geo != nullptr) {
      int in = 0;
      geometry_inside(pos, geo, geo_kind, in, 0.0);
      if (in != 1) continue;
    }
    double w[3];
    fd.at(pos, true, w);
    for (int d = 0; d < 3; ++d) {
      float& slot = v(4 * p - 3 + d);
      slot = replace ? static_cast<float>(w[d]) : static_cast<float>(slot + w[d]);
    }
  }
}

} // namespace

// Both passes read and check every command. Pass 1 sets node velocities and writes the echo; pass
// 2 sets the velocities of particles, from geometry and particle commands.
void init_velocity(int32_t pass) {
  const Records rec(kw_initial_velocity);
  const int32_t nn = iglobal(w::node_count), n = rec.count;
  if (n < 1) return;
  std::vector<double> total(static_cast<size_t>(std::max(nn, 1)), 0.0), cmd(total.size(), 0.0);
  // Node masses over the whole model, the denominator of the part shares and the weights for tying
  // split copies.
  init_velocity_mass_frac(0, total.data());
  std::vector<int> marks(static_cast<size_t>(std::max(nn, 1)), 0);
  const CopyGroups copies(nn);
  std::vector<int> parts(static_cast<size_t>(std::max(iglobal(w::part_count), 1)) + 1, 0);
  double vmin[3] = {1e20, 1e20, 1e20}, vmax[3] = {-1e20, -1e20, -1e20};
  int32_t group = 0, group_first = 0;
  // Nodes of solids whose part has no material, looked up once; none when
  // every part has one.
  std::vector<int32_t> bare;
  bool bare_known = false;
  // Built at the first call and reused by later commands. The scan over all element ids runs only
  // if some part has a material index above the material count. A node may be listed repeatedly,
  // which does no harm as its mark is merely cleared.
  auto bare_nodes = [&]() -> const std::vector<int32_t>& {
    if (bare_known) return bare;
    bare_known = true;
    const auto mid = db_segment(ip_part_matid);
    bool any = false;
    for (int64_t p = 1; p <= mid.count && !any; ++p) any = mid(p) > iglobal(w::material_count);
    const int32_t L = iglobal(w::largest_element_id);
    for (int32_t u = 1; u <= L && any; ++u) {
      int32_t e = 0, f = 0;
      element_u2i(u, e, f);
      if (e == 0 || f < 1 || f > 9 || element_mat_id(e, f) <= iglobal(w::material_count)) continue;
      int32_t nodes[64] = {};
      element_nodes(e, f, nodes);
      for (int k = 0; k < num_element_node[f]; ++k)
        if (nodes[k] > 0) bare.push_back(nodes[k]);
    }
    return bare;
  };
  if (pass == 1) {
    korvane::write_iinfo("[ INITIAL VELOCITIES ]", 0, 22, 0);
    korvane::write_blank();
  }
  for (int32_t i = 1; i <= n; ++i) {
    // Commands that do not select parts leave these masses at 0, which below means that their
    // velocity is not scaled.
    std::fill(cmd.begin(), cmd.end(), 0.0);
    int32_t kind = rec.i(i, 1), id = rec.i(i, 2);
    const int32_t csys_id = rec.i(i, 3), include = rec.i(i, 4), replace = rec.i(i, 5);
    std::string title;
    int32_t has_title = 0;
    korvane::set_title(record_title(rec.text(i, 160), 160), title, has_title, 160);
    Field fd{};
    for (int d = 0; d < 3; ++d) {
      fd.v0[d] = fd.raw[d] = rec.r(i, 1 + d);
      fd.spin[d] = rec.r(i, 4 + d);
      fd.centre[d] = rec.r(i, 7 + d);
      fd.grad[d] = rec.r(i, 10 + d);
    }
    if (csys_id != 0) {
      const int32_t c = csys_u2i(csys_id, 0);
      if (c == 0) korvane::error1(kw_initial_velocity, i, 2, 7, 13, 1, csys_id, 0, 0);
      const auto cr = db_segment(ip_csys_rdat);
      fd.csys = true;
      for (int k = 0; k < 9; ++k) fd.R[k] = cr(100 * int64_t{c - 1} + 4 + k);
      double o[3] = {cr(100 * int64_t{c - 1} + 1), cr(100 * int64_t{c - 1} + 2), cr(100 * int64_t{c - 1} + 3)};
      // Translation, spin and centre are given in the local system. The centre is a point, so it
      // also needs the origin added after its rotation; the other two are directions.
      fd.rotate(fd.v0);
      fd.rotate(fd.spin);
      fd.rotate(fd.centre);
      for (int d = 0; d < 3; ++d) fd.centre[d] += o[d];
    } else if (include != 0) {
      fd.include = include;
      fd.rotate(fd.v0);
      fd.rotate(fd.spin);
      keyword::include_transform_coordinate(fd.centre, include);
    }
    const bool node_cmd = kind == 0;
    // Consecutive node commands share one echo block, written at the last of them. The test i == n
    // comes first so that no record past the end is read.
    const bool echo_due = !node_cmd || i == n || rec.i(i + 1, 1) != 0;
    if (node_cmd && group == 0) group_first = i;
    for (int d = 0; d < 3; ++d) {
      const int32_t ref = static_cast<int32_t>(std::lround(rec.fcn(i, 1 + d)));
      if (ref == 0) continue;
      fd.fcn[d] = curve_u2i(ref, 0);
      if (fd.fcn[d] == 0) korvane::error1(kw_initial_velocity, i, 1, 3 + d, 10, 1, ref, 0, 0);
    }
    const int32_t shown_kind = kind, shown_id = kind == 100 ? 0 : id;
    // The all-parts entity is handled as a part set with the id -100; the echo uses the values
    // saved just before.
    if (kind == 100) kind = 7, id = -100;
    if (kind != 0) std::fill(marks.begin(), marks.end(), 0);
    bool applies_to_nodes = true;
    switch (kind) {
    case 0: {
      const int32_t k = node_u2i(id, 0);
      if (k == 0) korvane::error1(kw_initial_velocity, i, 1, 2, 16, 1, id, include, 1);
      if (pass == 1) {
        double v[3];
        fd.at(db_segment(ip_node_coord).data() + 3 * int64_t{k - 1}, false, v);
        auto vel = db_segment(ip_node_velo);
        // The velocity is evaluated once, at the named node, and given to all its split copies so
        // that they start alike.
        copies.each(k, [&](int32_t slot) {
          for (int d = 0; d < 3; ++d) vel(3 * int64_t{slot} - 2 + d) += v[d];
        });
        for (int d = 0; d < 3; ++d) {
          vmin[d] = std::min(vmin[d], v[d]);
          vmax[d] = std::max(vmax[d], v[d]);
        }
      }
      ++group;
      applies_to_nodes = false;
      break;
    }
    case 1: {
      int sid = id;
      mark_set(sid, kw_set_node, marks.data(), 0);
      if (sid == -1) korvane::error1(kw_initial_velocity, i, 1, 2, 7, 1, id, 0, 0);
      // The marks are completed before they are spread, so that the edge and face nodes added here
      // reach their split copies as well.
      complete_marks(marks.data());
      copies.spread(marks.data(), nn);
      break;
    }
    case 6:
    case 7: {
      int count = 0, sid = id;
      mark_parts_in_entity(parts.data(), count, kind, sid, 0);
      if (sid == -1) korvane::error1(kw_initial_velocity, i, 1, 2, 2, 1, id, 0, 0);
      // The parts' nodes and masses, each part of the list in turn, in one
      // pass over the elements.
      std::vector<int32_t> listed;
      for (int j = 0; j < count; ++j) {
        const int32_t pu = parts[static_cast<size_t>(j)];
        if (pu == 0) continue;
        const int32_t p = part_u2i(pu, 0);
        if (p == 0) korvane::error1(kw_initial_velocity, i, 1, 2, 1, 1, pu, include, 3);
        listed.push_back(p);
      }
      const int n_listed = static_cast<int>(listed.size());
      mark_nodes_in_parts(listed.data(), n_listed, marks.data());
      // Every part once in part order adds the masses as the total did.
      bool all_parts = n_listed == iglobal(w::part_count);
      for (int j = 0; j < n_listed && all_parts; ++j) all_parts = listed[static_cast<size_t>(j)] == j + 1;
      if (all_parts) cmd = total;
      else init_velocity_mass_frac_parts(listed.data(), n_listed, cmd.data());
      break;
    }
    case 9: {
      int gid = id;
      // In pass 2 this command acts on particles, which are tested against the geometry directly,
      // so no node marks are needed.
      if (pass == 1) {
        mark_nodes_in_geometry(gid, marks.data(), 0);
        if (gid == -1) korvane::error1(kw_initial_velocity, i, 1, 2, 5, 1, id, 0, 0);
        complete_marks(marks.data());
        copies.spread(marks.data(), nn);
      }
      break;
    }
    case 10:
      mark_nodes_in_logical_expression(id, marks.data(), kw_initial_velocity);
      complete_marks(marks.data());
      copies.spread(marks.data(), nn);
      break;
    case -7:
    case -9:
      applies_to_nodes = false;
      break;
    default:
      korvane::error0(kw_initial_velocity, i, 1, 1, 11, 1);
    }
    // Nodes of elements whose part has no material get nothing.
    if (applies_to_nodes)
      for (const int32_t k : bare_nodes()) marks[static_cast<size_t>(k - 1)] = 0;
    if (pass == 1 && applies_to_nodes) {
      auto x = db_segment(ip_node_coord);
      for (int32_t k = 1; k <= nn; ++k) {
        if (marks[static_cast<size_t>(k - 1)] != 1) continue;
        double v[3];
        fd.at(x.data() + 3 * int64_t{k - 1}, true, v);
        // A node shared by several parts gets each part's velocity weighted by mass. If part A
        // brings 1 of a node's mass of 4 with velocity 10 and part B brings 3 with velocity 20,
        // the commands add 2.5 and 15, which makes 17.5, the momentum over the mass.
        const double mc = cmd[static_cast<size_t>(k - 1)], mt = total[static_cast<size_t>(k - 1)];
        if (mc != 0.0 && mt != 0.0)
          for (double& c : v) c *= mc / mt;
        auto vel = db_segment(ip_node_velo);
        for (int d = 0; d < 3; ++d) {
          double& slot = vel(3 * int64_t{k} - 2 + d);
          slot = replace != 0 ? v[d] : slot + v[d];
        }
      }
    }
    if (pass == 2 && iglobal(w::particle_count) > 0 && (kind == -7 || kind == -9 || kind == 9)) {
      if (kind == 9) {
        int gid = id, gkind = 0;
        double geo[16];
        get_geo_data(gid, gkind, geo, 0);
        if (gid == -1) korvane::error1(kw_initial_velocity, i, 1, 2, 5, 1, id, 0, 0);
        set_particles(fd, 1, iglobal(w::particle_count), replace != 0, geo, gkind);
      } else {
        const auto dom = db_segment(ip_pdomain_ipart);
        int64_t first = 1;
        bool found = false;
        // The sub-domain slots, their particles in slot order.
        const int32_t slots = iglobal(w::pdomain_subdomains) + iglobal(w::pdomain_extra_domains);
        for (int32_t d = 1; d <= slots && 10 * int64_t{d} <= dom.count; ++d) {
          // Particles are numbered slot after slot, so the counts of the slots passed give the
          // start: with 100 particles in slot 1 and 50 in slot 2, the second slot covers 101 to
          // 150.
          const int32_t count = dom(10 * int64_t{d - 1} + 3);
          if (dom(10 * int64_t{d - 1} + 1) == id) {
            set_particles(fd, first, first + count - 1, replace != 0, nullptr, 0);
            found = true;
            break;
          }
          first += count;
        }
        if (!found) korvane::error1(kw_initial_velocity, i, 1, 2, 141, 1, id, 0, 0);
      }
    }
    if (pass != 1 || !echo_due) continue;
    char name[21];
    get_entity_type(shown_kind, name);
    const std::string kind_text = keyword::pad(std::string_view(name, 20), 20);
    // Several node commands in a row are summed up by their number and the range of their
    // velocities; a single one is echoed in full like the other kinds.
    if (node_cmd && group > 1) {
      korvane::write_iinfo(lab("  COMMAND ID"), group_first, 30, 1);
      korvane::write_cinfo(lab("  Entity type"), keyword::trim_text(kind_text), 30, 40);
      korvane::write_iinfo(lab("  Number of nodes"), group, 30, 1);
      echo_real("  min vx", vmin[0]);
      echo_real("  min vy", vmin[1]);
      echo_real("  min vz", vmin[2]);
      echo_real("  max vx", vmax[0]);
      echo_real("  max vy", vmax[1]);
      echo_real("  max vz", vmax[2]);
    } else {
      korvane::write_iinfo(lab("  COMMAND ID"), i, 30, 1);
      korvane::write_cinfo(lab("  TITLE"), keyword::trim_text(title), 30, 160);
      korvane::write_cinfo(lab("  Entity type"), keyword::trim_text(kind_text), 30, 40);
      korvane::write_iinfo(lab("  Entity ID"), shown_id, 30, 1);
      korvane::write_iinfo(lab("  Coordinate system ID"), csys_id, 30, 1);
      static const char* const v0_labels[3] = {"  vx0", "  vy0", "  vz0"};
      static const char* const f_labels[3] = {"  vx0 (function ID)", "  vy0 (function ID)", "  vz0 (function ID)"};
      for (int d = 0; d < 3; ++d) {
        if (fd.fcn[d] != 0) korvane::write_iinfo(lab(f_labels[d]), curve_i2u(fd.fcn[d]), 30, 1);
        else echo_real(v0_labels[d], fd.v0[d]);
      }
      // Spin and centre appear here in global axes, after the coordinate system or include
      // transformation, and may differ from the card.
      echo_real("  spin_x", fd.spin[0]);
      echo_real("  spin_y", fd.spin[1]);
      echo_real("  spin_z", fd.spin[2]);
      echo_real("  x0", fd.centre[0]);
      echo_real("  y0", fd.centre[1]);
      echo_real("  z0", fd.centre[2]);
      echo_real("  dvx/dx", fd.grad[0]);
      echo_real("  dvy/dy", fd.grad[1]);
      echo_real("  dvz/dz", fd.grad[2]);
    }
    korvane::write_blank();
    // The next run of node commands starts with a fresh count and range.
    group = 0;
    std::fill(vmin, vmin + 3, 1e20);
    std::fill(vmax, vmax + 3, -1e20);
  }
  // The slots of a split node take the node's velocity before the nodal
  // values of higher-order elements are formed from the velocities wanted at
  // the nodes (so that they are formed as without node splitting), and again
  // after, so that every copy group moves as one node from the start.
  auto vel = db_segment(ip_node_velo);
  const bool tied = vel.count >= 3 * int64_t{nn};
  if (tied) copies.tie(vel.data(), total.data(), nn);
  // Limited to pass 1 because the result replaces the wanted velocities; a second run would treat
  // the converted values as wanted ones.
  if (pass == 1) correct_node_velocities();
  if (tied) copies.tie(vel.data(), total.data(), nn);
  auto vabs = db_segment(ip_node_vabs);
  for (int32_t k = 1; k <= nn && k <= vabs.count; ++k) {
    const double* v = vel.data() + 3 * int64_t{k - 1};
    // The speed is taken from the nodal values as stored now, after conversion and tying.
    vabs(k) = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  }
}
