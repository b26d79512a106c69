// *BOLT_FAILURE: bolt set-up from table points and the per-step force,
// energy and failure check.
#include "solver/bc/bolt_failure.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "solver/deck/keyword.h"
#include "solver/geometry/set_definitions.h"
#include "solver/loads/prestress.h"
#include "solver/materials/mat_main.h"
#include "solver/report/ascii_output.h"
#include "solver/report/error.h"
#include "solver/report/file_names.h"
#include "solver/report/info.h"
#include "solver/store/database.h"
#include "solver/store/database_access.h"
#include "solver/store/database_faces.h"
#include "solver/store/database_functions.h"
#include "solver/store/database_history.h"
#include "solver/store/globals.h"
#include "solver/step/compute_segments.h"
#include "solver/topology/init_mesh_words.h"
#include "solver/topology/init_misc.h"

namespace {

// Turns table points into bolts, then turns the contact forces on a bolt into section forces, a
// damage value and, at damage 1, erosion. The set-up splits a part's nodes into bodies, gives a
// table row its nearest body and stores node and element lists behind pointer arrays, which pass 1
// leaves as running totals and pass 2 turns into list starts. The step function reads those lists,
// refreshes the axis held in the bolt's real data and writes force, energy and damage back there.
// Both passes must meet the same records and mesh, because bolt numbers follow from row order.
constexpr int32_t kw = bolt_failure_keyword;
constexpr int32_t w_bolts = 3020, w_split = 215;
constexpr int kSections = 1000;

// Two leading blanks and padding to 30 characters line the echoed values up; a longer name is kept
// whole.
std::string label(const std::string& name) {
  std::string s = "  " + name;
  if (s.size() < 30) s.resize(30, ' ');
  return s;
}

double dot3(const double* a, const double* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// The elements of a part reached from a seed node over shared nodes,
// breadth first; each as (element, family).
void elements_from_seed(int32_t seed, int32_t part, std::vector<int32_t>& out) {
  out.clear();
  const int32_t n = iglobal(w::node_count);
  if (seed < 1 || seed > n) return;
  const int32_t* ccon1 = seg::need(ip_node_ccon1, n + 1);
  const int32_t* ccon2 = db_segment(ip_node_ccon2).ptr;
  const bool split = iglobal(w_split) > 0;
  const auto n2g = db_segment(ip_split_n2g);
  const auto sptr = db_segment(ip_split_ptr);
  const auto slist = db_segment(ip_split_list);
  // Node states: 0 is unseen, -1 is waiting for the next front, 1 is finished or never to be
  // expanded.
  std::vector<int8_t> node_mark(static_cast<size_t>(n) + 1, 0);
  // Families run from 1 to 9, so slot 0 stays empty; the marks keep an element shared by several
  // front nodes from being listed twice.
  std::vector<std::vector<int8_t>> element_mark(10);
  for (int32_t f = 1; f <= 9; ++f) element_mark[static_cast<size_t>(f)].assign(static_cast<size_t>(std::max(iglobal(f), 0)) + 1, 0);
  std::vector<int32_t> front{seed}, next;
  node_mark[static_cast<size_t>(seed)] = 1;
  int32_t en[64];
  while (!front.empty()) {
    for (int32_t f : front) {
      for (int32_t j = ccon1[f - 1]; j < ccon1[f]; ++j) {
        const int32_t e = ccon2[2 * (j - 1)], fam = ccon2[2 * (j - 1) + 1];
        // Elements of other parts are neither listed nor crossed, so the search cannot leak
        // through nodes shared with a neighbour part.
        if (fam < 1 || fam > 9 || element_pid(e, fam) != part) continue;
        int8_t& m = element_mark[static_cast<size_t>(fam)][static_cast<size_t>(e)];
        if (m != 0) continue;
        m = 1;
        out.push_back(e);
        out.push_back(fam);
        element_nodes(e, fam, en);
        for (int32_t k = 0; k < db_family_nodes[fam]; ++k) {
          const int32_t v = en[k];
          if (v < 1 || v > n || node_mark[static_cast<size_t>(v)] != 0) continue;
          // Only corner nodes carry the search on. The other nodes of a higher-order element go
          // straight to 1 and never enter a front.
          node_mark[static_cast<size_t>(v)] = k < db_family_corners[fam] ? -1 : 1;
        }
      }
      // Where nodes are split, neighbouring elements may hold different nodes of one group.
      // Queueing the whole group lets the search step across such an interface instead of stopping
      // there.
      if (split && 2 * int64_t{f} <= n2g.count) {
        const int32_t g = n2g(2 * int64_t{f});
        if (g > 0 && g + 1 <= sptr.count)
          for (int32_t r = sptr(g); r < sptr(g + 1); ++r) {
            if (12 * int64_t{r} - 11 > slist.count) continue;
            const int32_t v = slist(12 * int64_t{r} - 11);
            if (v >= 1 && v <= n && node_mark[static_cast<size_t>(v)] == 0) node_mark[static_cast<size_t>(v)] = -1;
          }
      }
    }
    next.clear();
    // Rebuilding the front by a scan in node order makes the element order repeatable, which both
    // passes rely on. The scan costs one walk over all nodes per layer.
    for (int32_t v = 1; v <= n; ++v)
      if (node_mark[static_cast<size_t>(v)] == -1) node_mark[static_cast<size_t>(v)] = 1, next.push_back(v);
    front.swap(next);
  }
}

}  // namespace

void init_bolt_failure(int32_t& node_total, int32_t& element_total, int32_t pass) {
  node_total = 0;
  element_total = 0;
  // Cleared before the early return, so a deck without this keyword leaves the step function
  // nothing to do.
  iglobal(w_bolts) = 0;
  const init_mesh::Records rec(kw);
  if (rec.count < 1) return;
  using korvane::write_blank;
  using korvane::write_cinfo;
  using korvane::write_iinfo;
  using korvane::write_rinfo;
  const bool text = iglobal(w::run_report) == 1;
  if (pass == 2) {
    write_iinfo("[ BOLT FAILURE ]", 0, 16, 0);
    write_blank();
    if (text && korvane::ascii_open(bolt_force_unit, korvane::file_name_path(93), korvane::AsciiStatus::unknown, true)) {
      korvane::write_unit_system_out(bolt_force_unit);
      static const char* const rule =
          "#----------------------------------------------------------------------------------|--------|";
      korvane::ascii_write_line(bolt_force_unit, rule);
      korvane::ascii_write_line(bolt_force_unit,
                                "#                                      title                                       |   id   |");
      korvane::ascii_write_line(bolt_force_unit, rule);
    }
  }
  const int32_t n = iglobal(w::node_count), nf = iglobal(w::face_count);
  int32_t* nptr = seg::need(ip_bforce_nptr, 1);
  int32_t* eptr = seg::need(ip_bforce_eptr, 1);
  const int64_t ptr_room = std::min(db_segment(ip_bforce_nptr).count, db_segment(ip_bforce_eptr).count);
  const int32_t* node_ext = seg::optional(ip_node_ext, n);
  const int32_t* face_ext = nf > 0 ? seg::optional(ip_face_ext, nf) : nullptr;
  const int32_t* n2m = iglobal(w_split) > 0 ? seg::optional(ip_split_n2m, n) : nullptr;
  const auto tables = db_segment(ip_table_idata);
  const auto values = db_segment(ip_table_val);
  loads::BoltGroups groups;
  int32_t grouped_part = 0;
  std::vector<int32_t> marks(static_cast<size_t>(std::max(n, 1)), 0), bolt_marks(static_cast<size_t>(n) + 1, 0);
  std::vector<int32_t> elements;
  int32_t bolts = 0;
  for (int32_t k = 1; k <= rec.count; ++k) {
    std::string title;
    int32_t titled = 0;
    korvane::set_title(init_mesh::record_title(rec.text(k, 160), 160), title, titled, 160);
    while (!title.empty() && title.back() == ' ') title.pop_back();
    const int32_t line = titled != 0 ? 3 : 2;
    korvane::error_code(kw, k, line, 0);
    const int32_t cid = rec.i(k, 1), part_user = rec.i(k, 2), table_user = rec.i(k, 3);
    const double fn_fail = rec.r(k, 1), ft_fail = rec.r(k, 2), energy_fail = rec.r(k, 3);
    const int32_t table = table_u2i(table_user);
    const int32_t part = part_u2i(part_user, 0);
    if (part == 0) korvane::error1(kw, k, line, 1, 1, 1, part_user, 0, 0);
    // The grouping is rebuilt only when the part changes from the previous command; consecutive
    // commands on one part share it.
    if (part_user != grouped_part) {
      std::fill(marks.begin(), marks.end(), 0);
      mark_nodes_in_part(part_user, marks.data());
      for (auto& m : marks) m = m != 0 ? 1 : 0;
      loads::prestress_sort(marks, groups);
      loads::prestress_location(kw, k, groups);
      grouped_part = part_user;
    }
    if (table == 0) korvane::error1(kw, k, line, 2, 216, 1, table_user, 0, 0);
    // A table header takes 100 words, and its fourth word is the 1-based position of the first
    // value. With first = 101 and 4 columns, row r = 2 starts at offset 100 + 8 = 108.
    const int32_t* t = tables.data() + 100 * int64_t{table - 1};
    const int32_t columns = t[1], rows = t[2], first = t[3], transform = t[4];
    if (columns < 4) korvane::error1(kw, k, line, 2, 879, 1, table_user, 0, 0);
    if (pass == 2) {
      write_cinfo(label("TITLE"), title, 30, static_cast<int32_t>(title.size()));
      write_iinfo(label("Command ID"), cid, 30, 1);
      write_iinfo(label("Part ID"), part_user, 30, 1);
      write_iinfo(label("Table ID"), table_user, 30, 1);
      write_iinfo(label("Number of bolts"), rows, 30, 1);
      write_rinfo(label("fn_fail"), fn_fail, 30);
      write_rinfo(label("ft_fail"), ft_fail, 30);
      write_rinfo(label("energy_fail"), energy_fail, 30);
      write_blank();
    }
    for (int32_t r = 0; r < rows; ++r) {
      const double* row = values.data() + (first - 1) + int64_t{r} * columns;
      // The id is stored as a real number, so it is rounded: 6.9999 gives 7 where a plain cast
      // would give 6.
      const int32_t bolt_id = static_cast<int32_t>(std::lround(row[0]));
      double p[3] = {row[1], row[2], row[3]};
      keyword::include_transform_coordinate(p, transform);
      if (pass == 2 && text && korvane::ascii_unit(bolt_force_unit) != nullptr)
        korvane::write_entity_row(bolt_force_unit, title_adjust(titled != 0 ? title : "", bolt_id, 160), 80, bolt_id);
      int32_t best = 0;
      double best_d = 1e20;
      // The smallest distance from body centre to point wins, and the strict comparison keeps the
      // earlier body on a tie. Bodies are not reserved, so two rows near one body make two bolts
      // on it.
      for (int32_t g = 1; g <= groups.count(); ++g) {
        const double* c = &groups.centre[3 * static_cast<size_t>(g - 1)];
        const double d = std::sqrt((c[0] - p[0]) * (c[0] - p[0]) + (c[1] - p[1]) * (c[1] - p[1]) + (c[2] - p[2]) * (c[2] - p[2]));
        if (d < best_d) best_d = d, best = g;
      }
      // Without a body in range the row makes no bolt and uses no bolt number, in either pass.
      if (best == 0) continue;
      ++bolts;
      // The pointer segments hold one word per bolt and one more.
      if (bolts + 1 > ptr_room) korvane::error1(kw, k, line, 2, 880, 1, bolts, 0, 0);
      std::fill(bolt_marks.begin(), bolt_marks.end(), 0);
      // Accepts exterior nodes only, and of split nodes only those whose n2m entry is zero or the
      // node itself.
      auto bolt_node = [&](int32_t v) {
        return v >= 1 && v <= n && node_ext != nullptr && node_ext[v - 1] == 1 &&
               (n2m == nullptr || n2m[v - 1] == 0 || n2m[v - 1] == v);
      };
      int32_t seed = 0;
      for (int32_t q = groups.starts[static_cast<size_t>(best - 1)]; q < groups.starts[static_cast<size_t>(best)]; ++q) {
        const int32_t v = groups.nodes[static_cast<size_t>(q - 1)];
        if (!bolt_node(v)) continue;
        bolt_marks[static_cast<size_t>(v)] = 1;
        if (seed == 0) seed = v;
      }
      int32_t fnodes[16];
      // Adds nodes of exterior faces that the grouping did not supply. The first node of a face
      // decides whether the face belongs to the bolt, and a zero entry ends its node list.
      for (int32_t f = 1; f <= nf && face_ext != nullptr; ++f) {
        if (face_ext[f - 1] != 1) continue;
        get_face_nodes(f, fnodes);
        if (fnodes[0] < 1 || fnodes[0] > n || bolt_marks[static_cast<size_t>(fnodes[0])] != 1) continue;
        for (int j = 1; j < 16 && fnodes[j] != 0; ++j)
          if (bolt_node(fnodes[j])) bolt_marks[static_cast<size_t>(fnodes[j])] = 1;
      }
      elements.clear();
      // Any accepted node can serve as seed, since the body is connected through its elements.
      // With no seed the element list stays empty.
      if (seed != 0) elements_from_seed(seed, part, elements);
      const int32_t ecount = static_cast<int32_t>(elements.size() / 2);
      int32_t ncount = 0;
      for (int32_t v = 1; v <= n; ++v) ncount += bolt_marks[static_cast<size_t>(v)];
      if (pass == 1) {
        nptr[bolts - 1] = ncount;
        eptr[bolts - 1] = ecount;
      } else {
        int32_t* nlist = db_segment(ip_bforce_nlist).ptr;
        int32_t* elist = db_segment(ip_bforce_elist).ptr;
        // Fills the bolt's range from its end downwards. The pointer enters as the last position
        // and leaves one below the first, so the nodes are stored in descending order.
        for (int32_t v = 1; v <= n; ++v)
          if (bolt_marks[static_cast<size_t>(v)] != 0) nlist[nptr[bolts - 1] - 1] = v, --nptr[bolts - 1];
        for (int32_t j = 0; j < ecount; ++j) {
          const int32_t at = eptr[bolts - 1];
          elist[2 * (at - 1)] = elements[static_cast<size_t>(2 * j)];
          elist[2 * (at - 1) + 1] = elements[static_cast<size_t>(2 * j + 1)];
          --eptr[bolts - 1];
        }
        // Both records take 20 words per bolt. The real one holds the axis in 0 to 2, the limits
        // in 3 to 5, then normal force, shear force, energy and damage in 6 to 9, which the step
        // function updates.
        int32_t* id = seg::need(ip_bforce_idata, 20 * int64_t{bolts}) + 20 * int64_t{bolts - 1};
        double* rd = seg::need(ip_bforce_rdata, 20 * int64_t{bolts}) + 20 * int64_t{bolts - 1};
        id[0] = bolt_id;
        for (int d = 0; d < 3; ++d) rd[d] = groups.axis[3 * static_cast<size_t>(best - 1) + d];
        rd[3] = fn_fail, rd[4] = ft_fail, rd[5] = energy_fail;
      }
      node_total += ncount;
      element_total += ecount;
    }
  }
  iglobal(w_bolts) = bolts;
  if (pass == 1) {
    nptr = seg::need(ip_bforce_nptr, bolts + 1);
    eptr = seg::need(ip_bforce_eptr, bolts + 1);
    nptr[bolts] = 0, eptr[bolts] = 0;
    // Counts become running totals, that is, the last position of each bolt. Counts 3 and 2 give
    // 3, 5 and a closing 5.
    for (int32_t b = 1; b <= bolts; ++b) nptr[b] += nptr[b - 1], eptr[b] += eptr[b - 1];
  } else {
    // After the downward fill the example's pointers stand at 0, 3 and 5; adding one gives the
    // starts 1, 4 and 6, so bolt b ends just before the start of bolt b + 1.
    for (int32_t b = 0; b <= bolts; ++b) ++nptr[b], ++eptr[b];
    if (text && korvane::ascii_unit(bolt_force_unit) != nullptr) korvane::ascii_write_line(bolt_force_unit, "#");
  }
}

// Cuts the bolt into 1000 slices along its axis and sums contact forces from the low end. The
// running sum at a slice is taken as the force carried by that cross-section; inertia does not
// enter it.
void bolt_failure() {
  const int32_t bolts = iglobal(w_bolts);
  if (bolts < 1) return;
  const int32_t n = iglobal(w::node_count);
  const int32_t* id = seg::need(ip_bforce_idata, 20 * int64_t{bolts});
  double* rdata = seg::need(ip_bforce_rdata, 20 * int64_t{bolts});
  const int32_t* nptr = seg::need(ip_bforce_nptr, bolts + 1);
  const int32_t* eptr = seg::need(ip_bforce_eptr, bolts + 1);
  const int32_t* nlist = db_segment(ip_bforce_nlist).ptr;
  const int32_t* elist = db_segment(ip_bforce_elist).ptr;
  const double* x = seg::need(ip_node_coord, 3 * int64_t{n});
  // Without contact data the forces count as zero, but the energy check still runs.
  const float* contact = iglobal(w::contact_count) != 0 ? seg::optional(ip_csup_force, 3 * int64_t{n}) : nullptr;
  const double t = rglobal(w::time);
  const bool row_due = iglobal(w::run_report) == 1 && korvane::ascii_unit(bolt_force_unit) != nullptr &&
                       (rglobal(w::since_series) >= rglobal(w::series_interval) || t >= rglobal(w::end_time));
  // One static buffer serves all bolts and is zeroed before both of its uses, so this function
  // must not run on two threads at once.
  static std::array<double, 3 * kSections> bins;
  float energy[64];
  auto force_of = [&](int32_t v, double* f) {
    for (int d = 0; d < 3; ++d) f[d] = contact != nullptr ? static_cast<double>(contact[3 * (v - 1) + d]) : 0.0;
  };
  for (int32_t b = 0; b < bolts; ++b) {
    double* rd = rdata + 20 * int64_t{b};
    // An alias into the stored record: a new axis written here is the starting axis of the next
    // step.
    double* axis = rd;
    double fn = 0.0, ft = 0.0, eint = rd[8], damage = rd[9];
    // Damage 1 is final. A failed bolt skips the check, reports zero forces and keeps its last
    // energy.
    if (damage != 1.0) {
      const int32_t n0 = nptr[b], n1 = nptr[b + 1];
      if (n1 > n0) {
        double dmin = 1e300, dmax = -1e300;
        for (int32_t q = n0; q < n1; ++q) {
          const double d = dot3(x + 3 * (nlist[q - 1] - 1), axis);
          dmin = std::min(dmin, d), dmax = std::max(dmax, d);
        }
        const double w = (dmax - dmin) / kSections;
        auto section = [&](int32_t v, int32_t& k, int32_t& kb) {
          const double d = dot3(x + 3 * (v - 1), axis);
          // For a length of 50 the slice width is 0.05, so a node 20.02 above the low end falls in
          // slice 401. The topmost node can compute as 1001, hence the clamp for indexing; a flat
          // bolt puts all nodes in slice 1.
          k = w > 0.0 ? static_cast<int32_t>(std::floor((d - dmin) / w)) + 1 : 1;
          kb = std::clamp(k, 1, kSections);
        };
        bins.fill(0.0);
        for (int32_t q = n0; q < n1; ++q) {
          int32_t k, kb;
          double f[3];
          section(nlist[q - 1], k, kb);
          force_of(nlist[q - 1], f);
          for (int d = 0; d < 3; ++d) bins[3 * (kb - 1) + d] += f[d];
        }
        double S[3] = {0, 0, 0}, best_s = 0.0, shear[3] = {0, 0, 0};
        int32_t o = 1;
        // Finds the slice with the largest force across the axis and keeps that force's unit
        // direction for the second sum. The clamp at zero guards the root against rounding.
        for (int32_t k = 1; k <= kSections; ++k) {
          for (int d = 0; d < 3; ++d) S[d] += bins[3 * (k - 1) + d];
          const double a = dot3(S, axis);
          const double s = std::sqrt(std::max(0.0, dot3(S, S) - a * a));
          if (s > best_s) {
            best_s = s, o = k;
            for (int d = 0; d < 3; ++d) shear[d] = (S[d] - a * axis[d]) / s;
          }
        }
        bins.fill(0.0);
        double lo[3] = {0, 0, 0}, hi[3] = {0, 0, 0};
        int32_t n_lo = 0, n_hi = 0;
        for (int32_t q = n0; q < n1; ++q) {
          const int32_t v = nlist[q - 1];
          int32_t k, kb;
          double f[3];
          section(v, k, kb);
          force_of(v, f);
          if (k <= 100) {
            for (int d = 0; d < 3; ++d) lo[d] += x[3 * (v - 1) + d];
            ++n_lo;
          } else if (k >= 901) {
            for (int d = 0; d < 3; ++d) hi[d] += x[3 * (v - 1) + d];
            ++n_hi;
          }
          // Within 49 slices of the peak, the part of a nodal force that acts against the peak
          // shear is removed, so opposing contact there cannot cancel it. A force with -30 along
          // the shear direction loses that part and keeps the rest.
          if (kb >= o - 49 && kb <= o + 49) {
            const double u = dot3(f, shear);
            if (u < 0.0)
              for (int d = 0; d < 3; ++d) f[d] -= u * shear[d];
          }
          for (int d = 0; d < 3; ++d) bins[3 * (kb - 1) + d] += f[d];
        }
        // The new axis joins the mean positions of the lowest and highest tenth of the slices. It
        // must wait until the loop above ends, because the slice lookup reads the axis through the
        // same pointer. If either end has no nodes, the old axis stays.
        if (n_lo > 0 && n_hi > 0) {
          double a[3];
          for (int d = 0; d < 3; ++d) a[d] = hi[d] / n_hi - lo[d] / n_lo;
          const double l = std::sqrt(dot3(a, a));
          if (l > 0.0)
            for (int d = 0; d < 3; ++d) axis[d] = a[d] / l;
        }
        for (int d = 0; d < 3; ++d) S[d] = 0.0;
        for (int32_t k = 1; k <= kSections; ++k) {
          for (int d = 0; d < 3; ++d) S[d] += bins[3 * (k - 1) + d];
          const double a = dot3(S, axis);
          // The sum starts at the low end, so tension shows as a negative axial part: a = -5000
          // gives fn = 5000. Pure compression leaves fn at 0.
          fn = std::max(fn, -a);
          ft = std::max(ft, std::sqrt(std::max(0.0, dot3(S, S) - a * a)));
        }
      }
      // Energy is summed afresh over the points of the bolt's elements, not added to the previous
      // step's value.
      eint = 0.0;
      for (int32_t j = eptr[b]; j < eptr[b + 1]; ++j) {
        const int32_t e = elist[2 * (j - 1)], fam = elist[2 * (j - 1) + 1];
        get_element_internal_energy(e, fam, energy);
        for (int32_t p = 0; p < iglobal(259 + fam) && p < 64; ++p) eint += static_cast<double>(energy[p]);
      }
      const double fn_fail = rd[3], ft_fail = rd[4], energy_fail = rd[5];
      // Ratios of 0.6 and 0.8 combine to F = 1. The force criterion needs both limits positive; -1
      // marks a criterion that is switched off.
      const double F = fn_fail > 0.0 && ft_fail > 0.0 ? std::sqrt((fn / fn_fail) * (fn / fn_fail) + (ft / ft_fail) * (ft / ft_fail)) : -1.0;
      const double E = energy_fail > 0.0 ? eint / energy_fail : -1.0;
      double D = 0.0;
      // With both criteria active the smaller one counts, so F = 1.2 and E = 0.6 give damage 0.6
      // and no failure. With neither, damage stays 0. Below 1 the value may fall again in a later
      // step.
      if (F > -1.0 && E > -1.0) D = std::min(F, E);
      else if (F > -1.0) D = F;
      else if (E > -1.0) D = E;
      damage = std::min(D, 1.0);
      // The exact comparison works because the minimum above returns 1.0 itself once D reaches it.
      if (damage == 1.0)
        for (int32_t j = eptr[b]; j < eptr[b + 1]; ++j) erode_element(elist[2 * (j - 1)], elist[2 * (j - 1) + 1], 10);
    }
    rd[6] = fn, rd[7] = ft, rd[8] = eint, rd[9] = damage;
    if (row_due)
      korvane::ascii_write(bolt_force_unit, "(e13.6,i10,7e13.5)", t, id[20 * int64_t{b}], fn, ft,
                           static_cast<double>(static_cast<float>(eint)), damage, axis[0], axis[1], axis[2]);
  }
}
