// Petrified node groups (*PETRIFY): between its activation and deactivation a
// command's nodes are gathered into connected groups, and every group moves
// each step as one rigid body under the sum of its nodal forces. The position
// update puts every listed node at the position computed here; the elements of
// a group leave the stable time step.
#include "solver/rigid/rigid.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <string>
#include <vector>

#include "solver/geometry/set_definitions.h"
#include "solver/prep/preprocess.h"
#include "solver/report/error.h"
#include "solver/report/fortran_format.h"
#include "solver/report/info.h"
#include "solver/report/screen.h"
#include "solver/step/compute_segments.h"
#include "solver/store/database.h"
#include "solver/store/database_functions.h"
#include "solver/store/globals.h"
#include "solver/topology/init_mesh_words.h"
#include "solver/util/curve.h"
#include "solver/util/math.h"

namespace {

// Key under which the command records are fetched; the errors and warnings of the set-up carry it
// too.
constexpr int32_t kKwPetrify = 187;

// Command c (1-based) of the keyword store: integers, reals and function
// references of its two lines (id line: command id and one further integer;
// data line: entity type, entity id, the two times, one integer).
struct Command {
  int32_t id = 0, type = 0, entity = 0, on_fn = 0, off_fn = 0;
  double on = 0.0, off = 0.0;
};

std::string label(const char* text) { return korvane::report_label(text); }

// The result starts at zero, and zero counts as "not switched" for the callers, which test for a
// value above zero.
double value_at(int32_t fn, double t) {
  double y = 0.0;
  load_curve(fn, t, y);
  return y;
}

// Group number of every node from the flags (0 = to be petrified): nodes of
// one element join one group; numbers follow the lowest node of a group.
void petrify_group_nodes(std::vector<int32_t>& flags) {
  // The flags change meaning on the way through: on entry 0 asks for petrifying and any other
  // value excludes the node, on return 0 means no group and 1, 2, 3 are group numbers. A caller
  // must therefore hand in the inverse of a "wanted" mark.
  const int64_t nn = static_cast<int64_t>(flags.size());
  std::vector<int32_t> root(static_cast<size_t>(nn));
  std::iota(root.begin(), root.end(), 0);
  // Follows the chain to the root and halves the path as it goes, so later searches stay short.
  // Joins below hang the higher root under the lower one, which makes every root the lowest node
  // of its group; the numbering further down relies on that.
  auto find = [&](int32_t a) {
    while (root[static_cast<size_t>(a)] != a) a = root[static_cast<size_t>(a)] = root[static_cast<size_t>(root[static_cast<size_t>(a)])];
    return a;
  };
  const int32_t parts = iglobal(w::part_count);
  const auto eptr = db_segment(ip_part_eptr);
  const auto elist = db_segment(ip_part_elist);
  int32_t en[64];
  // The entries of eptr are 1-based positions of (element, family) pairs, and part p owns the
  // half-open range up to the entry of p + 1. Pair k = 3 sits in elist(5) and elist(6), hence the
  // test of 2 k against the list length.
  for (int32_t p = 1; p <= parts && p + 1 <= eptr.count; ++p)
    for (int32_t k = eptr(p); k < eptr(p + 1) && 2 * int64_t{k} <= elist.count; ++k) {
      const int32_t e = elist(2 * int64_t{k} - 1), f = elist(2 * int64_t{k});
      const int32_t count = f >= 1 && f <= 9 ? db_family_nodes[f] : (f == 91 ? 3 : (f == 92 || f == 100) ? 4 : 2);
      // Slots that element_nodes leaves unfilled must read as zero: they turn into n = -1 and are
      // skipped, where a leftover from the previous element would join foreign nodes.
      std::fill(en, en + 64, 0);
      element_nodes(e, f, en);
      int32_t first = -1;
      for (int j = 0; j < count; ++j) {
        const int32_t n = en[j] - 1;
        // Excluded nodes are passed over entirely, so two groups that meet only at such a node
        // stay apart.
        if (n < 0 || n >= nn || flags[static_cast<size_t>(n)] != 0) continue;
        if (first < 0) {
          first = find(n);
          continue;
        }
        const int32_t a = find(n);
        // first has to remain a root for the next node of the element. With nodes 5, 8 and 3
        // (indices 4, 7, 2), index 7 is hung under 4, then 4 under 2, and first moves on to 2.
        if (a != first) root[static_cast<size_t>(std::max(a, first))] = std::min(a, first), first = std::min(a, first);
      }
    }
  // Indexed by root, with 0 for a root not met yet. Walking the nodes upwards hands out numbers in
  // the order of the lowest nodes; a wanted node that no element joins to another forms a group of
  // its own.
  std::vector<int32_t> number(static_cast<size_t>(nn), 0);
  int32_t groups = 0;
  for (int64_t n = 0; n < nn; ++n) {
    if (flags[static_cast<size_t>(n)] != 0) continue;
    const int32_t r = find(static_cast<int32_t>(n));
    if (number[static_cast<size_t>(r)] == 0) number[static_cast<size_t>(r)] = ++groups;
  }
  // Overwriting in place works because each entry depends on its own old flag and on the finished
  // tables, not on other flags.
  for (int64_t n = 0; n < nn; ++n)
    flags[static_cast<size_t>(n)] = flags[static_cast<size_t>(n)] != 0 ? 0 : number[static_cast<size_t>(find(static_cast<int32_t>(n)))];
}

void write_switch_line(int32_t id, bool on) {
  std::string line = " Petrify ID " + std::to_string(id) + (on ? " activated at time " : " deactivated at time ");
  std::string t = korvane::fortran_write("(e10.3)", rglobal(w::time));
  t.erase(0, t.find_first_not_of(' '));
  line += t;
  // Pads to a fixed width without cutting: the longest case, an 11 character id being deactivated,
  // gives 12 + 11 + 21 + 10 = 54 characters.
  line.resize(55, ' ');
  screen_and_report(line);
}

// Rebuilds the groups and the petrified element flags from the commands in
// force.
void regroup(const int32_t* idata, int32_t commands) {
  const int64_t nn = iglobal(w::node_count);
  // The segment is a table of nn rows. Its first column takes the group lists built here, and
  // column c + 1 holds the node marks of command c that init_petrify wrote, at c nn + 1 onwards.
  auto column = db_segment(ip_petrify_node);
  auto ptr = db_segment(ip_petrify_ptr);
  const int32_t* free_flag = seg::optional(ip_node_free, nn);
  for (int32_t f = 1; f <= 9; ++f) {
    auto s = db_segment(ip_petrify_solid.at(f));
    std::fill(s.data(), s.data() + s.count, 0);
  }
  // Clears the first column only. The marks behind it are needed again at every later switch and
  // are not rebuilt.
  std::fill(column.data(), column.data() + nn, 0);
  std::fill(ptr.data(), ptr.data() + ptr.count, 0);
  std::vector<int32_t> flags(static_cast<size_t>(nn), 0);
  // Offset 6 counts from zero and is the same entry that petrify() calls word 7, the in-force
  // state. A node wanted by several commands is simply marked once, so overlapping commands share
  // one group and a release of one leaves the node petrified by the other.
  for (int32_t c = 1; c <= commands; ++c)
    if (idata[100 * (c - 1) + 6] == 1)
      for (int64_t n = 0; n < nn; ++n)
        if (column(int64_t{c} * nn + n + 1) > 0) flags[static_cast<size_t>(n)] = 1;
  // Turns "wanted" into the 0 that petrify_group_nodes expects. A free node is excluded here even
  // when a command lists it.
  for (int64_t n = 0; n < nn; ++n)
    flags[static_cast<size_t>(n)] = (free_flag != nullptr && free_flag[n] == 1) ? 1 : 1 - flags[static_cast<size_t>(n)];
  petrify_group_nodes(flags);
  // Tied nodes join the group of their master face.
  const int32_t* merge_face = seg::optional(ip_node_merge_face, nn);
  const int32_t* n2f = seg::optional(ip_merge_n2f, nn);
  const int32_t* mtype = seg::optional(ip_merge_type, nn);
  const int32_t* face = seg::optional(ip_face_1, 6 * int64_t{iglobal(w::face_count)});
  if (merge_face != nullptr && n2f != nullptr && mtype != nullptr && face != nullptr)
    for (int64_t k = 0; k < nn; ++k) {
      const int32_t g = flags[static_cast<size_t>(k)], f = merge_face[k];
      // A tie counts only for a grouped node with a valid face; nodes with a negative n2f entry or
      // with type 2 keep their own group.
      if (g == 0 || n2f[k] < 0 || f < 1 || f > iglobal(w::face_count) || mtype[k] == 2) continue;
      // The first corner stands for the whole face. If that corner belongs to no group, the tied
      // node changes nothing.
      const int32_t corner = face[6 * (int64_t{f} - 1)];
      if (corner < 1 || corner > nn) continue;
      const int32_t h = flags[static_cast<size_t>(corner - 1)];
      if (h < 1 || h == g) continue;
      // Every member of both groups is relabelled at once, so chains of ties close up: if 3 is
      // tied to 2 and later 2 to 1, all three end as 1. The number given up leaves a gap, which
      // the packing below removes.
      const int32_t lo = std::min(g, h);
      for (int32_t& x : flags)
        if (x == g || x == h) x = lo;
    }
  // Group lists in column 1, the non-empty groups numbered in order.
  int32_t top = 0;
  for (int32_t g : flags) top = std::max(top, g);
  // The count of group g is kept at index g + 1, hence the two extra entries. These stay plain
  // counts and are not summed up.
  std::vector<int32_t> start(static_cast<size_t>(top) + 2, 0);
  for (int32_t g : flags)
    if (g > 0) ++start[static_cast<size_t>(g) + 1];
  std::vector<int32_t> fill(static_cast<size_t>(top) + 1, 0);
  int32_t groups = 0, pos = 1;
  // Packs the groups and gives each its first 1-based list position. Counts 2, 0, 3 give ptr = 1,
  // 3, and the closing entry after the loop is 6.
  for (int32_t g = 1; g <= top; ++g) {
    if (start[static_cast<size_t>(g) + 1] == 0) continue;
    ++groups;
    ptr(groups) = pos;
    fill[static_cast<size_t>(g)] = pos;
    pos += start[static_cast<size_t>(g) + 1];
  }
  // The closing entry gives the last group its end. The zeros left behind it stop the group loop
  // in petrify(), which runs only while the pointers rise; with no group at all, 0 > 0 stops it at
  // once.
  if (groups >= 1) ptr(groups + 1) = pos;
  for (int64_t n = 0; n < nn; ++n)
    if (const int32_t g = flags[static_cast<size_t>(n)]; g > 0) column(fill[static_cast<size_t>(g)]++) = static_cast<int32_t>(n + 1);
  // Elements all of whose nodes are in groups.
  int32_t en[64];
  // Marks start from the zeros set at the top, so an element whose nodes were released loses its
  // mark with the next regroup.
  for (int32_t f = 1; f <= 9; ++f) {
    auto s = db_segment(ip_petrify_solid.at(f));
    for (int32_t e = 1; e <= iglobal(f) && e <= s.count; ++e) {
      element_nodes(e, f, en);
      bool all = true;
      for (int j = 0; j < db_family_nodes[f] && all; ++j)
        all = en[j] >= 1 && en[j] <= nn && flags[static_cast<size_t>(en[j] - 1)] != 0;
      if (all) s(e) = 1;
    }
  }
}

}  // namespace

void init_petrify() {
  const init_mesh::Records rec(kKwPetrify);
  const int32_t commands = rec.count;
  // Stored before the early return, since petrify() and petrify_check() use a zero count as their
  // signal to do nothing.
  iglobal(w::petrify_count) = commands;
  if (commands < 1) return;
  const int64_t nn = iglobal(w::node_count);
  // Adds just the missing length, so a segment that is already long enough is left alone.
  auto grow_to = [](const char* name, int sub, const char* heap, int64_t n, int64_t have) {
    if (n > have) db_expand_long(name, sub, n - have, heap);
  };
  grow_to("ip_petrify_idata", 0, "i", 100LL * commands, db_segment(ip_petrify_idata).count);
  grow_to("ip_petrify_rdata", 0, "r", 100LL * commands, db_segment(ip_petrify_rdata).count);
  // Each node may be a group by itself, which takes nn pointers and one closing entry.
  grow_to("ip_petrify_ptr", 0, "i", nn + 1, db_segment(ip_petrify_ptr).count);
  // One column for the group lists and one of marks for each command.
  grow_to("ip_petrify_node", 0, "i", (commands + 1LL) * nn, db_segment(ip_petrify_node).count);
  grow_to("ip_petrify_coord", 0, "r", 3 * nn, db_segment(ip_petrify_coord).count);
  // The extra entry gives even a family without elements a segment of length one.
  for (int32_t f = 1; f <= 9; ++f)
    grow_to("ip_petrify_solid", f, "i", int64_t{iglobal(f)} + 1, db_segment(ip_petrify_solid.at(f)).count);
  // These views are taken after the last expansion, so they show the final lengths.
  auto idata = db_segment(ip_petrify_idata);
  auto rdata = db_segment(ip_petrify_rdata);
  auto column = db_segment(ip_petrify_node);
  const int32_t* rigid = seg::optional(ip_node_rigid, nn);
  korvane::write_iinfo("[ PETRIFY ]", 0, 11, 0);
  korvane::write_blank();
  std::vector<int> marks(static_cast<size_t>(std::max<int64_t>(nn, 1)), 0);
  for (int32_t c = 1; c <= commands; ++c) {
    std::string title;
    int32_t titled = 0;
    korvane::set_title(init_mesh::record_title(rec.text(c, 160), 160), title, titled, 160);
    while (!title.empty() && title.back() == ' ') title.pop_back();
    // The data line follows the title line and the id line, each when given.
    const int32_t line = 1 + (titled != 0 ? 1 : 0) + (rec.i(c, 1) != 0 ? 1 : 0);
    korvane::error_code(kKwPetrify, c, line, 0);
    // Each command owns 100 words, and idata(b + k) is its word k. Command 3 starts at b = 200.
    const int64_t b = 100LL * (c - 1);
    const int32_t type = rec.i(c, 3), entity = rec.i(c, 4);
    idata(b + 1) = rec.i(c, 1);
    idata(b + 2) = type;
    idata(b + 3) = entity;
    rdata(b + 1) = rec.r(c, 1);
    rdata(b + 2) = rec.r(c, 2);
    // The last integer of the data line selects nothing in this build: a
    // value there has no effect and is named with a warning.
    if (rec.i(c, 5) != 0) korvane::warning1(kKwPetrify, c, line, 5, 814, rec.i(c, 5));
    // The two references, activation then deactivation, go to words 4 and 5. They arrive as reals
    // and are rounded to the user's number, which is replaced by the internal one. A zero
    // reference leaves the switch to the time in rdata.
    for (int k = 0; k < 2; ++k) {
      const int32_t user = static_cast<int32_t>(std::lround(rec.fcn(c, 1 + k)));
      if (user == 0) continue;
      const int32_t fn = curve_u2i(user, 0);
      if (fn == 0) korvane::error1(kKwPetrify, c, line, 3 + k, 143, 1, user, 0, 0);
      idata(b + 4 + k) = fn;
    }
    // Parts and part sets only; a group of other entities would not be
    // petrified, so it stops here.
    if (type != 6 && type != 7) korvane::error1(kKwPetrify, c, line, 1, 277, 1, type, 0, 0);
    // Without this the nodes of earlier commands would be marked for this one too.
    std::fill(marks.begin(), marks.end(), 0);
    // Copies are passed because an unknown entity comes back as -1 in them, while the messages and
    // the echo still need the numbers as given.
    int kind = type, id = entity;
    mark_nodes_in_entity(marks.data(), kind, id, 0);
    if (id == -1 || kind == -1) {
      if (type == 6) korvane::error1(kKwPetrify, c, line, 2, 1, 1, entity, 0, 0);
      korvane::error1(kKwPetrify, c, line, 2, 277, 1, entity, 0, 0);
    }
    // Nodes marked as rigid are left out, so that a node is not moved by a rigid body and a
    // petrified group at once.
    for (int64_t n = 0; n < nn; ++n)
      column(int64_t{c} * nn + n + 1) = (marks[static_cast<size_t>(n)] != 0 && (rigid == nullptr || rigid[n] == 0)) ? 1 : 0;
    char name[21] = {};
    get_entity_type(type, name);
    std::string type_name(name);
    while (!type_name.empty() && type_name.back() == ' ') type_name.pop_back();
    korvane::write_iinfo(label("  COMMAND ID"), idata(b + 1), 30, 1);
    korvane::write_cinfo(label("  TITLE"), title.empty() ? std::string("-no title-") : title, 30, 160);
    korvane::write_cinfo(label("  Entity type"), type_name, 30, 20);
    korvane::write_iinfo(label("  Entity ID"), entity, 30, 1);
    for (int k = 0; k < 2; ++k) {
      const int32_t user = static_cast<int32_t>(std::lround(rec.fcn(c, 1 + k)));
      if (user != 0)
        korvane::write_iinfo(label(k == 0 ? "  Activation function ID" : "  Deactivation function ID"), user, 30, 1);
      else
        korvane::write_rinfo(label(k == 0 ? "  Activation time" : "  Deactivation time"), rdata(b + 1 + k), 30);
    }
    korvane::write_blank();
  }
}

// Works in a fixed order: switch the commands, rebuild the groups if one switched, then compute
// the motion of each group. The motion reads the lists that regroup leaves behind, which stay
// valid until the next switch.
void petrify() {
  const int32_t commands = iglobal(w::petrify_count);
  if (commands < 1) return;
  const int64_t nn = iglobal(w::node_count);
  int32_t* idata = seg::need(ip_petrify_idata, 100 * int64_t{commands});
  double* rdata = seg::need(ip_petrify_rdata, 100 * int64_t{commands});
  const double t = rglobal(w::time), t0 = rglobal(w::start_time);
  // Switching.
  bool switched = false;
  for (int32_t c = 0; c < commands; ++c) {
    // Shifted by one so that I[k] and R[k] match the 1-based words written at set-up. Word 7 is
    // the in-force state, word 8 counts the switches and word 9 is a pending order.
    int32_t* I = idata + 100 * c - 1;  // I[k]: word k
    double* R = rdata + 100 * c - 1;
    // With word 6 at zero, a command that has gone on and off once is finished; only an order in
    // word 9 wakes it.
    if (I[6] == 0 && I[8] == 2 && I[9] == 0) continue;
    int action = 0;  // 1 activate, -1 deactivate
    // An order goes before functions and times and is cleared once taken, so it acts a single
    // time.
    if (I[9] == 1 || I[9] == -1) {
      action = I[9];
      I[9] = 0;
    } else if (I[7] == 1) {
      // A function, when given, replaces the time. A deactivation time of zero means the command
      // stays in force.
      if (I[5] != 0 ? value_at(I[5], t) > 0.0 : (R[2] > 0.0 && t > R[2])) action = -1;
    } else {
      // Time zero means the very first step, t equal to the start time. A positive time acts once
      // it has been passed: with 0.5 the switch comes at t = 0.51, not at 0.5 itself.
      if (I[4] != 0 ? value_at(I[4], t) > 0.0 : ((R[1] == 0.0 && t == t0) || (R[1] > 0.0 && t > R[1]))) action = 1;
    }
    if (action == 1) {
      write_switch_line(I[1], true);
      // Keeps the step size of the activation. Petrified elements no longer limit the step, so it
      // may grow from 1e-6 to 4e-6, and the release takes it back to 1e-6.
      if (t >= t0) R[3] = rglobal(w::dt);
      I[7] = 1;
    } else if (action == -1) {
      write_switch_line(I[1], false);
      // A release without a stored step keeps the present one.
      if (R[3] > 0.0) rglobal(w::dt) = std::min(rglobal(w::dt), R[3]);
      I[7] = 0;
    }
    if (action != 0) {
      ++I[8];
      switched = true;
    }
  }
  // Written every step, so the signal lasts for the step of the switch alone.
  iglobal(w::petrify_changed) = switched ? 1 : 0;
  if (switched) regroup(idata, commands);
  // Rigid motion of every group.
  const int32_t* column = seg::need(ip_petrify_node, nn);
  const int32_t* ptr = seg::need(ip_petrify_ptr, nn + 1);
  double* target = seg::need(ip_petrify_coord, 3 * nn);
  const double* x = seg::need(ip_node_coord, 3 * nn);
  double* v = seg::need(ip_node_velo, 3 * nn);
  double* a = seg::need(ip_node_acc, 3 * nn);
  const double* f = seg::need(ip_node_force, 3 * nn);
  const double* mass = seg::need(ip_node_mass, nn);
  const double* added = seg::optional(ip_node_addmass, nn);
  const int32_t* free_flag = seg::optional(ip_node_free, nn);
  // Velocities live half a step off the positions, so they advance over the mean of the last and
  // the present step.
  const double dt = 0.5 * (rglobal(w::dt_old) + rglobal(w::dt));
  if (!(dt > 0.0)) return;
  // Pointers are read from zero here: group g spans list positions ptr[g - 1] to ptr[g] - 1.
  for (int64_t g = 1; g <= nn && ptr[g] > ptr[g - 1]; ++g) {
    const int32_t first = ptr[g - 1], last = ptr[g] - 1;
    double M = 0.0, S[3] = {0, 0, 0}, P[3] = {0, 0, 0}, J[6] = {0, 0, 0, 0, 0, 0}, F[3] = {0, 0, 0};
    for (int32_t k = first; k <= last; ++k) {
      const int64_t n = column[k - 1] - 1;
      // Such a node adds neither mass nor force, yet the last loop over the group has no such test
      // and still carries it along.
      if (free_flag != nullptr && free_flag[n] != 0) continue;
      const double m = mass[n] + (added ? added[n] : 0.0);
      const double* xn = x + 3 * n;
      M += m;
      for (int d = 0; d < 3; ++d) {
        S[d] += m * xn[d];
        P[d] += m * v[3 * n + d];
        F[d] += f[3 * n + d];
      }
      // Second moments about the global origin, in the order xx, yy, zz, xy, yz, zx. Gathering
      // them together with the mass saves a second pass, since the shift to the centre follows
      // from the sums.
      J[0] += m * xn[0] * xn[0], J[1] += m * xn[1] * xn[1], J[2] += m * xn[2] * xn[2];
      J[3] += m * xn[0] * xn[1], J[4] += m * xn[1] * xn[2], J[5] += m * xn[2] * xn[0];
    }
    if (!(M > 0.0)) continue;
    const double C[3] = {S[0] / M, S[1] / M, S[2] / M}, V[3] = {P[0] / M, P[1] / M, P[2] / M};
    // Tensor about C, column by column.
    const double xx = J[0] - M * C[0] * C[0], yy = J[1] - M * C[1] * C[1], zz = J[2] - M * C[2] * C[2];
    // Parallel-axis shift. Two unit masses at x = 0 and x = 2 give a sum of 4, M = 2 and C = 1,
    // which leaves 4 - 2 = 2 about the centre.
    const double xy = J[3] - M * C[0] * C[1], yz = J[4] - M * C[1] * C[2], zx = J[5] - M * C[2] * C[0];
    const double I[9] = {yy + zz, -xy, -zx, -xy, xx + zz, -yz, -zx, -yz, xx + yy};
    double inv[9], det = 0.0;
    inv_3x3(I, inv, det);
    double L[3] = {0, 0, 0}, T[3] = {0, 0, 0};
    for (int32_t k = first; k <= last; ++k) {
      const int64_t n = column[k - 1] - 1;
      if (free_flag != nullptr && free_flag[n] != 0) continue;
      const double m = mass[n] + (added ? added[n] : 0.0);
      const double r[3] = {x[3 * n] - C[0], x[3 * n + 1] - C[1], x[3 * n + 2] - C[2]};
      const double u[3] = {v[3 * n] - V[0], v[3 * n + 1] - V[1], v[3 * n + 2] - V[2]};
      double ru[3], rf[3];
      cross(r, u, ru);
      cross(r, f + 3 * n, rf);
      for (int d = 0; d < 3; ++d) L[d] += m * ru[d], T[d] += rf[d];
    }
    // The angular momentum takes the whole impulse of the step, as the
    // momentum takes F dt.
    double Lh[3], w[3];
    for (int d = 0; d < 3; ++d) Lh[d] = L[d] + T[d] * dt;
    for (int i = 0; i < 3; ++i) w[i] = inv[i] * Lh[0] + inv[i + 3] * Lh[1] + inv[i + 6] * Lh[2];
    double Cn[3];
    // The velocity is advanced first and then moves the centre. With V = 2, F / M = 10 and dt =
    // 0.1 it becomes 3, and the centre moves by 0.3.
    for (int d = 0; d < 3; ++d) Cn[d] = C[d] + (V[d] + F[d] / M * dt) * dt;
    // Rotation by |w| dt about w (Rodrigues).
    const double wl = std::sqrt(w[0] * w[0] + w[1] * w[1] + w[2] * w[2]);
    double Q[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    // Without spin Q stays the identity, which avoids dividing by a zero length.
    if (wl > 0.0) {
      const double nx = w[0] / wl, ny = w[1] / wl, nz = w[2] / wl, th = wl * dt;
      const double c = std::cos(th), s = std::sin(th), o = 1.0 - c;
      // Q[i + 3 j] = R(i, j).
      Q[0] = c + nx * nx * o, Q[3] = nx * ny * o - nz * s, Q[6] = nx * nz * o + ny * s;
      Q[1] = ny * nx * o + nz * s, Q[4] = c + ny * ny * o, Q[7] = ny * nz * o - nx * s;
      Q[2] = nz * nx * o - ny * s, Q[5] = nz * ny * o + nx * s, Q[8] = c + nz * nz * o;
    }
    for (int32_t k = first; k <= last; ++k) {
      const int64_t n = column[k - 1] - 1;
      const double r[3] = {x[3 * n] - C[0], x[3 * n + 1] - C[1], x[3 * n + 2] - C[2]};
      // Targets are stored by list position, not by node number, so a reader must pair entry k
      // with column[k - 1]. A regroup changes that pairing.
      double* p = target + 3 * (int64_t{k} - 1);
      for (int i = 0; i < 3; ++i) {
        p[i] = Cn[i] + Q[i] * r[0] + Q[i + 3] * r[1] + Q[i + 6] * r[2];
        // This is the velocity that carries the node from x to its target in dt. The forces are
        // already contained in it, so the acceleration is set to zero.
        v[3 * n + i] = (p[i] - x[3 * n + i]) / dt;
        a[3 * n + i] = 0.0;
      }
    }
  }
}

// The range test on the family comes first because the segment table is indexed with it. An
// element beyond the segment counts as not petrified.
int32_t petrify_check(int32_t element, int32_t family) {
  if (iglobal(w::petrify_count) < 1 || family < 1 || family > 9) return 0;
  const auto s = db_segment(ip_petrify_solid.at(family));
  return element >= 1 && element <= s.count ? s(element) : 0;
}
