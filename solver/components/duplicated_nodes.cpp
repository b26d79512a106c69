#include "solver/components/duplicated_nodes.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "solver/deck/keyword.h"
#include "solver/geometry/set_definitions.h"
#include "solver/meshing/split_elements.h"
#include "solver/prep/preprocess.h"
#include "solver/report/echo_fields.h"
#include "solver/report/error.h"
#include "solver/report/info.h"
#include "solver/store/database.h"
#include "solver/store/database_functions.h"
#include "solver/store/globals.h"
#include "solver/topology/init_mesh_words.h"

namespace {

using init_mesh::Records;
using korvane::error0;
using korvane::error1;

constexpr int32_t kCommand = 93, kNode = 1, kShell = 26, kRebarLine = 118;
// Element commands of the solids and their node slots (from word 3 of a record).
constexpr int32_t kSolids[9] = {2, 3, 4, 5, 6, 7, 34, 53, 50};
constexpr int32_t kSolidSlots[9] = {4, 8, 10, 27, 20, 64, 8, 18, 40};

// Nodes removed by each command, over all passes.
std::vector<int32_t> g_removed;

struct Command {
  int32_t record = 0, line = 1;
  int32_t type[2] = {0, 0}, id[2] = {0, 0};
  int32_t early = 0;
  double tolerance = 0.0;
  std::string title;
};

Command read_command(int32_t l) {
  Command c;
  c.record = l;
  for (int s = 0; s < 2; ++s) {
    c.type[s] = preprocess::record_int(kCommand, 1 + 2 * s, l);
    c.id[s] = preprocess::record_int(kCommand, 2 + 2 * s, l);
    // All parts travel as the part set -100.
    if (c.type[s] == 100) {
      c.type[s] = 7;
      c.id[s] = -100;
    }
  }
  // A part named in an include takes the include's part id offset.
  if (const int32_t include = preprocess::record_int(kCommand, 6, l); include != 0)
    for (int s = 0; s < 2; ++s)
      if (c.type[s] == 6) {
        int32_t nid = 0, eid = 0, pid = 0;
        keyword::include_transform_id_off(nid, eid, pid, include);
        c.id[s] += pid;
      }
  c.early = preprocess::record_int(kCommand, 5, l);
  c.tolerance = preprocess::record_real(kCommand, 1, l);
  const std::string raw = preprocess::record_text(kCommand, 1, 160, l);
  int32_t nonblank = 0;
  korvane::set_title(raw, c.title, nonblank, 160);
  // The data line follows the title line when there is one.
  c.line = raw.find_first_not_of(" \0", 0, 2) != std::string::npos ? 2 : 1;
  return c;
}

// User ids of the parts of an entity (a part, a part set, or -100: every
// part whose record names a material); refused when it names none.
std::vector<int32_t> entity_parts(const Command& c, int s) {
  const int32_t type = c.type[s], id = c.id[s];
  std::vector<int32_t> parts;
  if (type == 6) {
    if (id < 1 || part_u2i(id, 0) == 0) error1(kCommand, c.record, c.line, 2 + 2 * s, 1, 1, id, 0, 0);
    parts.push_back(id);
    return parts;
  }
  if (type != 7) error0(kCommand, c.record, c.line, 1 + 2 * s, 11, 1);
  if (id == -100) {
    for (int32_t p = 1; p <= iglobal(w::part_count); ++p)
      if (part_mid(p) != 0) parts.push_back(part_i2u(p));
    return parts;
  }
  std::vector<int> list(static_cast<size_t>(std::max(iglobal(w::part_count), 1)) + 1);
  int count = 0, set = id;
  mark_parts_in_set(list.data(), count, set, 0);
  if (set == -1) error0(kCommand, c.record, c.line, 2 + 2 * s, 2, 1);
  parts.assign(list.begin(), list.begin() + count);
  return parts;
}

bool listed(const std::vector<int32_t>& parts, int32_t p) { return std::find(parts.begin(), parts.end(), p) != parts.end(); }

// Marks (by node id) the nodes of the solid elements of the listed parts.
void mark_solid_nodes(const std::vector<int32_t>& parts, int32_t largest, std::vector<char>& mark) {
  for (int k = 0; k < 9; ++k) {
    const Records rec(kSolids[k]);
    for (int32_t r = 1; r <= rec.count; ++r) {
      if (!listed(parts, rec.i(r, 2))) continue;
      for (int32_t j = 1; j <= kSolidSlots[k]; ++j)
        if (const int32_t id = rec.i(r, j + 2); id >= 1 && id <= largest) mark[static_cast<size_t>(id)] = 1;
    }
  }
}

// Rewrites the node slots of every element record whose node has a target.
void update_connectivity(const std::vector<int32_t>& target) {
  const int32_t largest = static_cast<int32_t>(target.size()) - 1;
  auto rewrite = [&](int32_t keyword, int32_t slots) {
    const Records rec(keyword);
    for (int32_t r = 1; r <= rec.count; ++r) {
      int32_t* w = rec.iptr(r);
      if (w == nullptr) continue;
      for (int32_t j = 1; j <= slots && j + 2 <= rec.iw; ++j) {
        int32_t& id = w[j + 1];
        if (id >= 1 && id <= largest && target[static_cast<size_t>(id)] != 0) id = target[static_cast<size_t>(id)];
      }
    }
  };
  for (int k = 0; k < 9; ++k) rewrite(kSolids[k], kSolidSlots[k]);
  rewrite(kShell, 4);
  // Rebar lines run between model nodes as well.
  rewrite(kRebarLine, 2);
}

// Removes the node records whose id has a target; returns their number.
int32_t compact_nodes(const std::vector<int32_t>& target) {
  const Records rec(kNode);
  const int32_t n = rec.count;
  const int64_t iw = std::max<int64_t>(rec.iw, 1), rw = rec.rw;
  auto ints = db_segment(ip_ikey, kNode);
  auto reals = db_segment(ip_rkey, kNode);
  auto pos = db_segment(ip_ipos, kNode);
  auto fcn = db_segment(ip_rfcn, kNode);
  const bool with_pos = pos.count >= 3LL * n, with_fcn = rw > 0 && fcn.count >= rw * n;
  // The hole a drilled node lies on stays with the node.
  auto hole = db_segment(ip_trim_nhole);
  const bool with_hole = hole.ptr != nullptr && hole.count >= n;
  const int32_t largest = static_cast<int32_t>(target.size()) - 1;
  int32_t kept = 0;
  for (int32_t r = 0; r < n; ++r) {
    const int32_t id = ints[iw * r];
    if (id >= 1 && id <= largest && target[static_cast<size_t>(id)] != 0) continue;
    if (kept != r) {
      for (int64_t k = 0; k < iw; ++k) ints[iw * kept + k] = ints[iw * r + k];
      for (int64_t k = 0; k < rw; ++k) reals[rw * kept + k] = reals[rw * r + k];
      if (with_pos)
        for (int k = 0; k < 3; ++k) pos[3LL * kept + k] = pos[3LL * r + k];
      if (with_fcn)
        for (int64_t k = 0; k < rw; ++k) fcn[rw * kept + k] = fcn[rw * r + k];
      if (with_hole) hole[kept] = hole[r];
    }
    // The constraint code and the include index are whole numbers.
    if (rw >= 5)
      for (int k = 3; k < 5; ++k) reals[rw * kept + k] = std::nearbyint(reals[rw * kept + k]);
    ++kept;
  }
  const int32_t removed = n - kept;
  if (removed == 0) return 0;
  // The freed entries of the holes' node data are no node's any more.
  if (with_hole)
    for (int32_t r = kept; r < n; ++r) hole[r] = 0;
  db_resize(ip_ikey, kNode, -iw * removed);
  if (rw > 0) db_resize(ip_rkey, kNode, -rw * removed);
  if (with_pos) db_resize(ip_ipos, kNode, -3LL * removed);
  if (with_fcn) db_resize(ip_rfcn, kNode, -rw * removed);
  ip_pointer_count(kNode) = kept;
  iglobal(w::node_count) = kept;
  return removed;
}

void run_command(const Command& c) {
  const Records rec(kNode);
  const int32_t n = rec.count;
  if (n < 1) return;
  int32_t largest = 0;
  double lo[3] = {1e300, 1e300, 1e300}, hi[3] = {-1e300, -1e300, -1e300};
  for (int32_t r = 1; r <= n; ++r) {
    largest = std::max(largest, rec.i(r, 1));
    for (int d = 0; d < 3; ++d) {
      lo[d] = std::min(lo[d], rec.r(r, d + 1));
      hi[d] = std::max(hi[d], rec.r(r, d + 1));
    }
  }
  iglobal(w::largest_node_id) = largest;
  // The model's extent: the diagonal of its nodes' bounding box.
  const double diagonal = std::hypot(hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2]);
  // Cell size of a grid of about one node per cell.
  const double widen = 1e-4 * std::max({hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2]});
  double L[3];
  for (int d = 0; d < 3; ++d) {
    lo[d] -= widen;
    hi[d] += widen;
    L[d] = hi[d] - lo[d];
  }
  // The cells are never smaller than the tolerance, so that every partner
  // within it lies in the 27 cells around a node: a tolerance is refused
  // only when it exceeds the model's extent.
  if (c.tolerance > diagonal) error0(kCommand, c.record, c.line, 5, 111, 1);
  if (!(c.tolerance > 0.0)) error0(kCommand, c.record, c.line, 5, 189, 1);
  const double h = std::max(std::cbrt(L[0] * L[1] * L[2] / n), c.tolerance);
  const std::vector<int32_t> parts_a = entity_parts(c, 0), parts_b = entity_parts(c, 1);
  int32_t cells[3];
  for (int d = 0; d < 3; ++d) cells[d] = std::max(1, static_cast<int32_t>(std::floor(L[d] / h)));
  while (int64_t{cells[0]} * cells[1] * cells[2] > n)
    for (int32_t& v : cells) v = std::max(1, v - 2);
  auto cell_of = [&](double x, int d) {
    return std::clamp(static_cast<int32_t>(std::floor((x - lo[d]) * cells[d] / L[d])), 0, cells[d] - 1);
  };
  const int64_t ncell = int64_t{cells[0]} * cells[1] * cells[2];
  std::vector<int32_t> start(static_cast<size_t>(ncell) + 1, 0), order(static_cast<size_t>(n), 0);
  std::vector<int32_t> cell_of_node(static_cast<size_t>(n), 0);
  for (int32_t r = 1; r <= n; ++r) {
    const int64_t cell = cell_of(rec.r(r, 1), 0) + int64_t{cells[0]} * (cell_of(rec.r(r, 2), 1) + int64_t{cells[1]} * cell_of(rec.r(r, 3), 2));
    cell_of_node[static_cast<size_t>(r - 1)] = static_cast<int32_t>(cell);
    ++start[static_cast<size_t>(cell) + 1];
  }
  for (int64_t k = 0; k < ncell; ++k) start[static_cast<size_t>(k) + 1] += start[static_cast<size_t>(k)];
  // Each node takes the last free place of its cell's block.
  std::vector<int32_t> free_end(start.begin() + 1, start.end());
  std::vector<int32_t> position(static_cast<size_t>(largest) + 1, 0);
  for (int32_t r = 1; r <= n; ++r) {
    const int32_t cell = cell_of_node[static_cast<size_t>(r - 1)];
    order[static_cast<size_t>(--free_end[static_cast<size_t>(cell)])] = r;
    if (const int32_t id = rec.i(r, 1); id >= 1) position[static_cast<size_t>(id)] = r;
  }
  std::vector<char> mark_a(static_cast<size_t>(largest) + 1, 0), mark_b(static_cast<size_t>(largest) + 1, 0);
  mark_solid_nodes(parts_a, largest, mark_a);
  mark_solid_nodes(parts_b, largest, mark_b);
  std::vector<int32_t> target(static_cast<size_t>(largest) + 1, 0);
  const double tol2 = c.tolerance * c.tolerance;
  for (int32_t j = 1; j <= largest; ++j) {
    const int32_t rj = position[static_cast<size_t>(j)];
    if (!mark_a[static_cast<size_t>(j)] || rj == 0) continue;
    const double xj[3] = {rec.r(rj, 1), rec.r(rj, 2), rec.r(rj, 3)};
    const int32_t ci[3] = {cell_of(xj[0], 0), cell_of(xj[1], 1), cell_of(xj[2], 2)};
    for (int32_t ix = std::max(ci[0] - 1, 0); ix <= std::min(ci[0] + 1, cells[0] - 1); ++ix)
      for (int32_t iy = std::max(ci[1] - 1, 0); iy <= std::min(ci[1] + 1, cells[1] - 1); ++iy)
        for (int32_t iz = std::max(ci[2] - 1, 0); iz <= std::min(ci[2] + 1, cells[2] - 1); ++iz) {
          const int64_t cell = ix + int64_t{cells[0]} * (iy + int64_t{cells[1]} * iz);
          for (int32_t q = start[static_cast<size_t>(cell)]; q < start[static_cast<size_t>(cell) + 1]; ++q) {
            const int32_t rk = order[static_cast<size_t>(q)], k = rec.i(rk, 1);
            if (k == j || k < 1 || k > largest || !mark_b[static_cast<size_t>(k)]) continue;
            // A pair marked both ways is taken from the side of the smaller id.
            if (mark_a[static_cast<size_t>(k)] && mark_b[static_cast<size_t>(j)] && k > j) continue;
            double d2 = 0.0;
            for (int d = 0; d < 3; ++d) d2 += (rec.r(rk, d + 1) - xj[d]) * (rec.r(rk, d + 1) - xj[d]);
            if (!(d2 < tol2)) continue;
            const int32_t t = std::max(k, target[static_cast<size_t>(k)]);
            if (t != j) target[static_cast<size_t>(j)] = t;
          }
        }
  }
  // Chains end at a node that stays.
  for (int32_t j = 1; j <= largest; ++j) {
    int32_t t = target[static_cast<size_t>(j)];
    for (int32_t steps = 0; t != 0 && target[static_cast<size_t>(t)] != 0 && steps <= largest; ++steps)
      t = target[static_cast<size_t>(t)];
    target[static_cast<size_t>(j)] = t;
  }
  const int32_t removed = compact_nodes(target);
  g_removed[static_cast<size_t>(c.record - 1)] += removed;
  int32_t kept_largest = 0;
  {
    const Records left(kNode);
    for (int32_t r = 1; r <= left.count; ++r) kept_largest = std::max(kept_largest, left.i(r, 1));
  }
  iglobal(w::largest_node_id) = kept_largest;
  if (removed > 0) update_connectivity(target);
  // The nodes where refined elements meet coarser ones follow as well.
  if (removed > 0) refine_lists_follow_merge(target);
}

void echo_command(const Command& c) {
  using namespace korvane::echo_fields;
  echo_c("  TITLE", trimmed(c.title));
  echo_c("  Entity type 1", entity_name(c.type[0]));
  echo_i("  Entity ID 1", c.id[0]);
  echo_c("  Entity type 2", entity_name(c.type[1]));
  echo_i("  Entity ID 2", c.id[1]);
  echo_r("  Tolerance", c.tolerance);
  echo_c("  Early merge", c.early == 1 ? "yes" : "no");
  echo_i("  Number of merged nodes", g_removed[static_cast<size_t>(c.record - 1)]);
  korvane::write_blank();
}

}  // namespace

void merge_duplicated_nodes(int32_t pass) {
  const int32_t commands = preprocess::records(kCommand);
  if (commands < 1) return;
  if (pass == 0 || g_removed.size() != static_cast<size_t>(commands)) g_removed.assign(static_cast<size_t>(commands), 0);
  if (preprocess::records(kNode) < 1) return;
  for (int32_t l = 1; l <= commands; ++l) {
    const Command c = read_command(l);
    if (pass == 0 && c.early == 0) continue;
    run_command(c);
  }
}

void merge_duplicated_nodes_count(int32_t command, int32_t nodes) {
  if (command >= 1 && command <= static_cast<int32_t>(g_removed.size())) g_removed[static_cast<size_t>(command - 1)] += nodes;
}

void merge_duplicated_nodes_echo() {
  const int32_t commands = preprocess::records(kCommand);
  if (commands < 1 || g_removed.size() != static_cast<size_t>(commands)) return;
  korvane::write_iinfo("[ MERGE DUPLICATED NODES ]", 0, 26, 0);
  korvane::write_blank();
  for (int32_t l = 1; l <= commands; ++l) echo_command(read_command(l));
}
