/*
 * Builds the lists of elements and nodes chosen for output. Each routine walks the same records in
 * two modes: mode 1 only counts, so that the tables can be sized, and mode 2 repeats the walk and
 * fills them. Elements are written record by record, while nodes are first marked over all records
 * and then listed by internal number.
 */
#include <algorithm>
#include <vector>

#include "solver/store/database.h"
#include "solver/store/database_functions.h"
#include "solver/report/error.h"
#include "solver/store/globals.h"
#include "solver/topology/init_mesh_words.h"
#include "solver/topology/init_misc.h"
#include "solver/deck/keyword.h"
#include "solver/geometry/set_definitions.h"

using namespace init_mesh;

namespace {
constexpr int kw_output_element = 28;
constexpr int kw_output_node = 29;
} // namespace

void init_output_element(int32_t mode) {
  const Records rec(kw_output_element);
  iglobal(w::output_element_count) = 0;
  // After an error the count stays at the 0 set above and the table is not touched.
  if (mode == 2 && iglobal(w::error_state) != 0) return;
  int32_t total = iglobal(w::shell_count);
  for (int f = 1; f <= 9; ++f) total += iglobal(f);
  // Flat (element, family) pairs with room for each solid and shell once.
  std::vector<int> pairs(2 * static_cast<size_t>(std::max(total, 1)) + 2, 0);
  const int32_t L = iglobal(w::largest_element_id);
  int32_t count = 0;
  for (int32_t i = 1; i <= rec.count; ++i) {
    const int32_t kind = rec.i(i, 1), t = rec.i(i, 4);
    int32_t nid = 0, eid = 0, pid = 0;
    if (t != 0) keyword::include_transform_id_off(nid, eid, pid, t);
    int id = rec.i(i, 2) + eid;
    std::fill(pairs.begin(), pairs.end(), 0);
    if (kind == 4) {
      int32_t e = 0, f = 0;
      if (id >= 1 && id <= L) element_u2i(id, e, f);
      if (e == 0) korvane::error1(kw_output_element, i, 1, 2, 9, 1, id, 0, 0);
      pairs[0] = e;
      pairs[1] = f;
    } else if (kind == 5) {
      const int32_t given = id;
      // id comes back as -1 for an unknown set, so the message needs the copy.
      mark_set(id, kw_set_element, pairs.data(), 0);
      if (id == -1) korvane::error1(kw_output_element, i, 1, 2, 144, 1, given, 0, 0);
    } else {
      korvane::error0(kw_output_element, i, 1, 1, 11, 1);
    }
    // The pairs are cleared for each record, so an element named by two records is listed twice.
    // The third listed element fills places 5 and 6.
    for (size_t p = 0; p + 1 < pairs.size(); p += 2) {
      if (pairs[p] == 0) continue;
      ++count;
      if (mode != 2) continue;
      auto out = db_segment(ip_output_element);
      if (2 * int64_t{count} > out.count) db_fatal("init_output_element: list not sized");
      out(2 * int64_t{count} - 1) = pairs[p];
      out(2 * int64_t{count}) = pairs[p + 1];
    }
  }
  iglobal(w::output_element_count) = count;
}

void init_output_node(int32_t mode) {
  const Records rec(kw_output_node);
  const int32_t nn = iglobal(w::node_count);
  if (mode == 2 && iglobal(w::error_state) != 0) {
    iglobal(w::output_node_count) = iglobal(w::recorded_node_curves) = 0;
    return;
  }
  // marks and curve last over all records, so a node named several times is listed once; set is
  // cleared for each record that names a set.
  std::vector<int> marks(static_cast<size_t>(std::max(nn, 1)), 0), set(marks.size(), 0), curve(marks.size(), 0);
  for (int32_t i = 1; i <= rec.count; ++i) {
    korvane::error_code(kw_output_node, i, -1, -1);
    const int32_t kind = rec.i(i, 1), t = rec.i(i, 4), c = rec.i(i, 3);
    int32_t nid = 0, eid = 0, pid = 0;
    if (t != 0) keyword::include_transform_id_off(nid, eid, pid, t);
    int id = rec.i(i, 2) + nid;
    if (kind == 0) {
      const int32_t k = node_u2i(id, 0);
      if (k == 0) korvane::error1(kw_output_node, i, 1, 2, 16, 1, id, 0, 0);
      marks[static_cast<size_t>(k - 1)] = 1;
      curve[static_cast<size_t>(k - 1)] = c;
    } else if (kind == 1) {
      std::fill(set.begin(), set.end(), 0);
      const int32_t given = id;
      mark_set(id, kw_set_node, set.data(), 0);
      if (id == -1) korvane::error1(kw_output_node, i, 1, 2, 7, 1, given, 0, 0);
      // The later record wins at a shared node: its curve replaces the earlier one, and a curve of
      // 0 removes it.
      for (size_t k = 0; k < set.size(); ++k)
        if (set[k] == 1) marks[k] = 1, curve[k] = c;
    } else {
      korvane::error0(kw_output_node, i, 1, 1, 11, 1);
    }
  }
  // Nodes and curve entries are counted apart, since a node without a curve belongs to the first
  // list only.
  int32_t nodes = 0, curves = 0;
  for (int32_t k = 1; k <= nn; ++k) {
    if (marks[static_cast<size_t>(k - 1)] == 1) {
      ++nodes;
      if (mode == 2) db_segment(ip_output_inode)(nodes) = k;
    }
    if (curve[static_cast<size_t>(k - 1)] != 0) {
      ++curves;
      if (mode == 2) {
        auto ic = db_segment(ip_node_icurve);
        // Each curve entry takes two places, the node and then its curve: entry 2 fills places 3
        // and 4.
        ic(2 * int64_t{curves} - 1) = k;
        ic(2 * int64_t{curves}) = curve[static_cast<size_t>(k - 1)];
      }
    }
  }
  iglobal(w::output_node_count) = nodes;
  iglobal(w::recorded_node_curves) = curves;
}
