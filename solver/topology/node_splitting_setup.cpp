// Node splitting set-up, counting pass: which solid elements can crack, and
// how many node copies and split groups the mesh would get. A part can crack
// when the failure type of its material (slot 81) is 2 or more; a node used
// by several such elements, by no other element, and (for a corner node)
// with its elements joined through faces, gets one copy per further element.
#include "solver/topology/node_splitting_setup.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "solver/report/error.h"
#include "solver/store/database.h"
#include "solver/store/database_functions.h"
#include "solver/store/globals.h"
#include "solver/topology/init_mesh_words.h"
#include "solver/topology/init_solid.h"

namespace {

constexpr int kElementNodes[10] = {0, 4, 8, 10, 27, 20, 64, 6, 18, 40};
constexpr int kCornerNodes[10] = {0, 4, 8, 4, 8, 4, 8, 6, 6, 6};

struct Element {
  int32_t index = 0, family = 0, id = 0, part = 0;
  int32_t nodes[64] = {};
};

// Nearest integer of material slot k (1-based) of the material of part p.
int32_t material_slot(int32_t part, int k) {
  const auto matid = db_segment(ip_part_matid);
  const auto parm = db_segment(ip_mat_parm);
  if (part < 1 || part > matid.count) return 0;
  const int64_t m = matid(part);
  const int64_t at = 200 * (m - 1) + k;
  return m >= 1 && at <= parm.count ? static_cast<int32_t>(std::lround(parm(at))) : 0;
}

}  // namespace

NodeSplittingCount init_node_splitting_count() {
  NodeSplittingCount result;
  iglobal(w::split_group_count) = 0;
  const int32_t parts = iglobal(w::part_count);
  std::vector<char> split_part(static_cast<size_t>(std::max(parts, 0)) + 1, 0);
  bool any = false;
  for (int32_t p = 1; p <= parts; ++p)
    if (material_slot(p, 81) >= 2) split_part[static_cast<size_t>(p)] = 1, any = true;
  if (!any) return result;

  // Node user ids of the NODE records.
  const init_mesh::Records node_records(init_mesh::kw_node);
  int32_t largest = 0;
  for (int32_t r = 1; r <= node_records.count; ++r) largest = std::max(largest, node_records.i(r, 1));
  if (largest < 1) return result;
  std::vector<char> known(static_cast<size_t>(largest) + 1, 0);
  for (int32_t r = 1; r <= node_records.count; ++r)
    if (const int32_t id = node_records.i(r, 1); id >= 1) known[static_cast<size_t>(id)] = 1;
  auto valid = [&](int32_t id) { return id >= 1 && id <= largest && known[static_cast<size_t>(id)]; };

  // Elements of splittable parts; nodes of the others are excluded.
  std::vector<int32_t> first_owner(static_cast<size_t>(largest) + 1, 0);  // -1 excluded
  std::vector<Element> split;
  for (int f = 1; f <= 9; ++f) {
    for (int32_t i = 1; i <= iglobal(f); ++i) {
      Element e;
      e.index = i;
      e.family = f;
      get_element_keyword_data(i, f, e.id, e.part, e.nodes);
      const int32_t p = part_u2i(e.part, 0);
      if (p < 1) korvane::error1(init_mesh::card_id[f], i, 1, 2, 1, 1, e.part, 0, 0);
      if (split_part[static_cast<size_t>(p)]) {
        split.push_back(e);
        continue;
      }
      for (int k = 0; k < kElementNodes[f]; ++k) {
        const int32_t c = e.nodes[k];
        if (c == 0) korvane::error1(init_mesh::card_id[f], i, 1, k + 3, 107, 1, e.id, 0, 0);
        if (c >= 1 && c <= largest) first_owner[static_cast<size_t>(c)] = -1;
      }
    }
  }

  // Corner lists of the splittable elements, node by node.
  std::vector<int32_t> start(static_cast<size_t>(largest) + 2, 0);
  for (const Element& e : split)
    for (int k = 0; k < kCornerNodes[e.family]; ++k)
      if (valid(e.nodes[k])) ++start[static_cast<size_t>(e.nodes[k]) + 1];
  for (int32_t c = 1; c <= largest + 0; ++c) start[static_cast<size_t>(c) + 1] += start[static_cast<size_t>(c)];
  std::vector<int32_t> uses(static_cast<size_t>(start[static_cast<size_t>(largest) + 1]));
  {
    std::vector<int32_t> at(start.begin(), start.end());
    for (size_t j = 0; j < split.size(); ++j)
      for (int k = 0; k < kCornerNodes[split[j].family]; ++k)
        if (valid(split[j].nodes[k])) uses[static_cast<size_t>(at[static_cast<size_t>(split[j].nodes[k])]++)] = static_cast<int32_t>(j);
  }

  // A corner node whose elements are not all joined through faces (three
  // shared corners or more) is not split.
  std::vector<int32_t> fan, mark, queue, next;
  for (int32_t c = 1; c <= largest; ++c) {
    if (first_owner[static_cast<size_t>(c)] == -1) continue;
    const int32_t b = start[static_cast<size_t>(c)], n = start[static_cast<size_t>(c) + 1] - b;
    if (n <= 1) continue;
    fan.assign(uses.begin() + b, uses.begin() + b + n);
    mark.assign(static_cast<size_t>(n), 0);
    mark[0] = 1;
    queue.assign(1, 0);
    while (!queue.empty()) {
      next.clear();
      for (const int32_t a : queue) {
        const Element& ea = split[static_cast<size_t>(fan[static_cast<size_t>(a)])];
        for (int32_t q = 0; q < n; ++q) {
          if (mark[static_cast<size_t>(q)] != 0) continue;
          const Element& eb = split[static_cast<size_t>(fan[static_cast<size_t>(q)])];
          int shared = 0;
          for (int i = 0; i < kCornerNodes[ea.family]; ++i)
            for (int j = 0; j < kCornerNodes[eb.family]; ++j)
              if (ea.nodes[i] == eb.nodes[j]) ++shared;
          if (shared >= 3) {
            mark[static_cast<size_t>(q)] = 1;
            next.push_back(q);
          }
        }
      }
      queue.swap(next);
    }
    if (std::find(mark.begin(), mark.end(), 0) != mark.end()) first_owner[static_cast<size_t>(c)] = -1;
  }

  // Copies: every further splittable element of a node gets its own copy.
  std::vector<int32_t> members(static_cast<size_t>(largest) + 1, 0);
  for (const Element& e : split) {
    for (int k = 0; k < kElementNodes[e.family]; ++k) {
      const int32_t c = e.nodes[k];
      if (!valid(c)) continue;
      int32_t& owner = first_owner[static_cast<size_t>(c)];
      if (owner == 0) {
        owner = e.id;
        members[static_cast<size_t>(c)] = 1;
      } else if (owner > 0) {
        ++members[static_cast<size_t>(c)];
        ++result.copies;
        const int32_t p = part_u2i(e.part, 0);
        const int32_t t = material_slot(p, 81);
        if (result.first_part == 0 && t >= 2 && t <= 4) {
          result.first_part = p;
          result.first_element = e.index;
          result.first_family = e.family;
        }
      }
    }
  }
  for (int32_t c = 1; c <= largest; ++c)
    if (members[static_cast<size_t>(c)] > 1) ++result.groups;
  iglobal(w::split_group_count) = result.groups;
  return result;
}
