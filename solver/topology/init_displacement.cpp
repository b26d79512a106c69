/*
 * Shifts nodes at two stages: init_displacement edits the coordinates in the NODE records, for
 * single nodes or whole parts, while relocate_node works on the coordinate arrays of the database
 * and so needs the internal node numbers to exist. mark_nodes_in_part_kw gathers the nodes of a
 * part from the element cards.
 */
#include <algorithm>
#include <cmath>
#include <vector>

#include "solver/store/database.h"
#include "solver/store/database_functions.h"
#include "solver/report/error.h"
#include "solver/store/globals.h"
#include "solver/topology/init_mesh_words.h"
#include "solver/topology/init_misc.h"
#include "solver/deck/keyword.h"

using namespace init_mesh;

namespace {
constexpr int kw_initial_displacement = 22;
constexpr int kw_relocate_node = 25;
} // namespace

// Only sets marks and never clears them, so the caller must zero the array, which holds
// largest_node_id entries with node id at marks[id - 1]. Empty slots (0) fall outside the range
// test.
void mark_nodes_in_part_kw(int32_t part_user_id, int32_t* marks, int32_t largest_node_id) {
  static constexpr int keywords[10] = {2, 3, 4, 5, 6, 7, 34, 53, 50, 26};
  static constexpr int slots[10] = {4, 8, 10, 27, 20, 64, 8, 18, 40, 4};
  for (int k = 0; k < 10; ++k) {
    const Records rec(keywords[k]);
    for (int32_t r = 1; r <= rec.count; ++r) {
      if (rec.i(r, 2) != part_user_id) continue;
      for (int j = 1; j <= slots[k]; ++j) {
        const int32_t id = rec.i(r, j + 2);
        if (id >= 1 && id <= largest_node_id) marks[id - 1] = 1;
      }
    }
  }
}

// An id that names no NODE record is reported (fatal), not passed over.
void init_displacement() {
  const Records nodes(kw_node);
  const Records disp(kw_initial_displacement);
  const int32_t n = std::min(iglobal(w::node_count), nodes.count);
  int32_t largest = 0;
  for (int32_t c = 1; c <= n; ++c) largest = std::max(largest, nodes.i(c, 1));
  iglobal(w::largest_node_id) = largest;
  // record is indexed by id with entry 0 unused, marks by id - 1.
  std::vector<int32_t> record(static_cast<size_t>(largest) + 1, 0), marks(static_cast<size_t>(std::max(largest, 1)), 0);
  for (int32_t c = 1; c <= n; ++c) {
    const int32_t id = nodes.i(c, 1);
    if (id >= 1) record[static_cast<size_t>(id)] = c;
  }
  // Adds to the current position, so several records naming one node accumulate: 0.5 and 0.5 move
  // it by 1.0.
  auto move = [&](int32_t c, const double* d) {
    for (int k = 0; k < 3; ++k) nodes.set_r(c, k + 1, nodes.r(c, k + 1) + d[k]);
  };
  for (int32_t i = 1; i <= disp.count; ++i) {
    korvane::error_code(kw_initial_displacement, i, -1, -1);
    const int32_t kind = disp.i(i, 1), id = disp.i(i, 2), t = disp.i(i, 3);
    int32_t nid = 0, eid = 0, pid = 0;
    if (t != 0) keyword::include_transform_id_off(nid, eid, pid, t);
    double d[3] = {disp.r(i, 1), disp.r(i, 2), disp.r(i, 3)};
    if (t != 0) keyword::include_transform_vector(d, t);
    if (kind == 0) {
      // The include offset applies to the id before the lookup: id 5 with offset 1000 means node
      // 1005.
      const int32_t u = id + nid;
      if (u < 1 || u > largest || record[static_cast<size_t>(u)] == 0)
        korvane::error1(kw_initial_displacement, i, 1, 2, 16, 1, id, t, 1);
      move(record[static_cast<size_t>(u)], d);
    } else if (kind == 6) {
      // Without this reset the nodes of an earlier part would move again. Marking first also makes
      // a node shared by several elements move once per record.
      std::fill(marks.begin(), marks.end(), 0);
      mark_nodes_in_part_kw(id + pid, marks.data(), largest);
      for (int32_t u = 1; u <= largest; ++u)
        if (marks[static_cast<size_t>(u - 1)] == 1 && record[static_cast<size_t>(u)] != 0)
          move(record[static_cast<size_t>(u)], d);
    } else {
      korvane::error0(kw_initial_displacement, i, 1, 1, 11, 1);
    }
  }
}

void relocate_node() {
  const Records rec(kw_relocate_node);
  for (int32_t i = 1; i <= rec.count; ++i) {
    const int32_t id = rec.i(i, 1), t = rec.i(i, 2);
    const int32_t k = node_u2i(id, 0);
    if (k == 0) korvane::error1(kw_relocate_node, i, 1, 1, 16, 1, id, 0, 1);
    double d[3] = {rec.r(i, 1), rec.r(i, 2), rec.r(i, 3)};
    if (t != 0) keyword::include_transform_vector(d, t);
    auto x = db_segment(ip_node_coord);
    auto x0 = db_segment(ip_node_ini_coord);
    for (int c = 0; c < 3; ++c) {
      x(3 * int64_t{k} - 2 + c) += d[c];
      // The initial position follows the moved one, so the shift does not count as displacement.
      // Indices start at 1: node 2 holds entries 4 to 6.
      x0(3 * int64_t{k} - 2 + c) = x(3 * int64_t{k} - 2 + c);
    }
  }
}
