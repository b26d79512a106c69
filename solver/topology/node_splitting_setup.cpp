// Node splitting set-up. The first pass runs before the node tables exist:
// every split-capable solid element (its material's failure type is 2 or
// more) gets its own copy of each node it shares with another such element,
// the copies appended to the NODE records and the element cards rewritten
// to use them; the copies of one original node form a split group. Once the
// faces, edges and node tables exist the groups get their topology (member
// rows with owner element, faces and integration point, coincident faces,
// coincident edges), and once the materials are set up their properties.
#include "solver/topology/node_splitting_setup.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "solver/report/error.h"
#include "solver/store/database.h"
#include "solver/store/database_faces.h"
#include "solver/store/database_functions.h"
#include "solver/store/globals.h"
#include "solver/topology/init_mesh_words.h"
#include "solver/topology/init_solid.h"

namespace {

constexpr int kElementNodes[10] = {0, 4, 8, 10, 27, 20, 64, 6, 18, 40};
constexpr int kCornerNodes[10] = {0, 4, 8, 4, 8, 4, 8, 6, 6, 6};
constexpr int kElementEdges[10] = {0, 6, 12, 6, 12, 6, 12, 9, 9, 9};
// Integration points of a cubic hexahedron standing for each corner: the
// corner point, then the points next to it along the element's first,
// second and third pair of faces.
constexpr int32_t kErodeType4Points[8][4] = {{1, 9, 16, 25},  {2, 10, 11, 27}, {3, 13, 12, 29}, {4, 14, 15, 31},
                                             {5, 17, 24, 26}, {6, 18, 19, 28}, {7, 21, 20, 30}, {8, 22, 23, 32}};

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

// Failure type of a part's material, negated when cracks along material
// interfaces are not allowed.
int32_t signed_failure_type(int32_t part) {
  const int32_t t = material_slot(part, 81);
  return material_slot(part, 98) == 1 ? -t : t;
}

int32_t& list_word(int32_t row, int col) { return db_segment(ip_split_list)(12 * (int64_t{row} - 1) + col); }

}  // namespace

NodeSplittingCount init_node_splitting(int32_t stage) {
  NodeSplittingCount result;
  iglobal(w::split_group_count) = 0;
  const int32_t parts = iglobal(w::part_count);
  std::vector<char> split_part(static_cast<size_t>(std::max(parts, 0)) + 1, 0);
  bool any = false;
  for (int32_t p = 1; p <= parts; ++p)
    if (material_slot(p, 81) >= 2) split_part[static_cast<size_t>(p)] = 1, any = true;
  if (!any) return result;

  // Node id map: user id to NODE record.
  const init_mesh::Records node_records(init_mesh::kw_node);
  const int32_t N = node_records.count;
  int32_t largest = 0;
  for (int32_t r = 1; r <= N; ++r) largest = std::max(largest, node_records.i(r, 1));
  if (largest < 1) return result;
  std::vector<int32_t> map(static_cast<size_t>(largest) + 1, 0);
  for (int32_t r = 1; r <= N; ++r)
    if (const int32_t id = node_records.i(r, 1); id >= 1) map[static_cast<size_t>(id)] = r;
  auto valid = [&](int32_t id) { return id >= 1 && id <= largest && map[static_cast<size_t>(id)] != 0; };

  // Node marks: use count (later the group), first owner (-1 excluded),
  // signed failure type of the first owner.
  std::vector<int32_t> mark1(static_cast<size_t>(largest) + 1, 0), mark2(mark1), mark3(mark1);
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
        if (c >= 1 && c <= largest) mark2[static_cast<size_t>(c)] = -1;
      }
    }
  }

  // Corner lists of the split-capable elements, node by node.
  std::vector<int32_t> start(static_cast<size_t>(largest) + 2, 0);
  for (const Element& e : split)
    for (int k = 0; k < kCornerNodes[e.family]; ++k)
      if (valid(e.nodes[k])) ++start[static_cast<size_t>(e.nodes[k]) + 1];
  for (int32_t c = 1; c <= largest; ++c) start[static_cast<size_t>(c) + 1] += start[static_cast<size_t>(c)];
  std::vector<int32_t> uses(static_cast<size_t>(start[static_cast<size_t>(largest) + 1]));
  {
    std::vector<int32_t> at(start.begin(), start.end());
    for (size_t j = 0; j < split.size(); ++j)
      for (int k = 0; k < kCornerNodes[split[j].family]; ++k)
        if (valid(split[j].nodes[k])) uses[static_cast<size_t>(at[static_cast<size_t>(split[j].nodes[k])]++)] = static_cast<int32_t>(j);
  }

  // A corner node whose split-capable elements are not all joined through
  // faces (three shared corners or more) is not split.
  std::vector<int32_t> fan, fan_mark, queue, next;
  for (int32_t c = 1; c <= largest; ++c) {
    if (mark2[static_cast<size_t>(c)] == -1) continue;
    const int32_t b = start[static_cast<size_t>(c)], n = start[static_cast<size_t>(c) + 1] - b;
    if (n <= 1) continue;
    fan.assign(uses.begin() + b, uses.begin() + b + n);
    fan_mark.assign(static_cast<size_t>(n), 0);
    fan_mark[0] = 1;
    queue.assign(1, 0);
    while (!queue.empty()) {
      next.clear();
      for (const int32_t a : queue) {
        const Element& ea = split[static_cast<size_t>(fan[static_cast<size_t>(a)])];
        for (int32_t q = 0; q < n; ++q) {
          if (fan_mark[static_cast<size_t>(q)] != 0) continue;
          const Element& eb = split[static_cast<size_t>(fan[static_cast<size_t>(q)])];
          int shared = 0;
          for (int i = 0; i < kCornerNodes[ea.family]; ++i)
            for (int j = 0; j < kCornerNodes[eb.family]; ++j)
              if (ea.nodes[i] == eb.nodes[j]) ++shared;
          if (shared >= 3) {
            fan_mark[static_cast<size_t>(q)] = 1;
            next.push_back(q);
          }
        }
      }
      queue.swap(next);
    }
    if (std::find(fan_mark.begin(), fan_mark.end(), 0) != fan_mark.end()) mark2[static_cast<size_t>(c)] = -1;
  }

  // Copies: every further split-capable element of a node gets its own copy.
  // Stage 2 appends the NODE records and notes for each record of a split
  // node the record of its original and its owning element.
  const bool write = stage == 2;
  std::vector<int32_t> original_of, owner_of;
  if (write) {
    original_of.assign(static_cast<size_t>(N) + 1, 0);
    owner_of.assign(static_cast<size_t>(N) + 1, 0);
  }
  const int64_t iw = std::max<int64_t>(node_records.iw, 1), rw = node_records.rw;
  std::vector<int32_t> irec;
  std::vector<double> rrec;
  for (const Element& e : split) {
    const int32_t p = part_u2i(e.part, 0);
    const int32_t t = signed_failure_type(p);
    int32_t renamed[64][2];
    int renames = 0;
    for (int k = 0; k < kElementNodes[e.family]; ++k) {
      const int32_t c = e.nodes[k];
      if (!valid(c)) continue;
      int32_t& owner = mark2[static_cast<size_t>(c)];
      if (owner == 0) {
        mark1[static_cast<size_t>(c)] = 1;
        owner = e.id;
        mark3[static_cast<size_t>(c)] = t;
        if (write) {
          const int32_t r = map[static_cast<size_t>(c)];
          original_of[static_cast<size_t>(r)] = r;
          owner_of[static_cast<size_t>(r)] = e.id;
        }
      } else if (owner > 0) {
        ++mark1[static_cast<size_t>(c)];
        ++result.copies;
        const int32_t id = largest + result.copies;
        if (write) {
          // The copy's NODE record: its id, the original's coordinates and
          // the original's source position (into room sized beforehand).
          const int32_t r = map[static_cast<size_t>(c)];
          irec.assign(static_cast<size_t>(iw), 0);
          rrec.assign(static_cast<size_t>(rw), 0.0);
          irec[0] = id;
          for (int64_t w = 0; w < std::min<int64_t>(rw, 3); ++w) rrec[static_cast<size_t>(w)] = node_records.r(r, w + 1);
          if (rw >= 4) rrec[3] = std::nearbyint(static_cast<double>(static_cast<float>(node_records.r(r, 4))));
          const auto positions = db_segment(ip_ipos, init_mesh::kw_node);
          int32_t prec[3] = {};
          for (int w = 0; w < 3; ++w)
            if (3 * int64_t{r} <= positions.count) prec[w] = positions(3 * (int64_t{r} - 1) + w + 1);
          db_append(ip_ikey, init_mesh::kw_node, irec.data(), static_cast<int32_t>(iw));
          db_append(ip_rkey, init_mesh::kw_node, rrec.data(), static_cast<int32_t>(rw));
          if (positions.count >= 3 * int64_t{N}) db_append(ip_ipos, init_mesh::kw_node, prec, 3);
          original_of.push_back(r);
          owner_of.push_back(e.id);
          renamed[renames][0] = c;
          renamed[renames][1] = id;
          ++renames;
        }
      }
    }
    if (write && renames > 0) {
      // Card slots by value: a node repeated on a degenerate card follows.
      const init_mesh::Records cards(init_mesh::card_id[e.family]);
      int32_t* card = cards.iptr(e.index);
      if (card != nullptr)
        for (int s = 0; s < init_mesh::card_slots[e.family]; ++s)
          for (int q = 0; q < renames; ++q)
            if (card[s + 2] == renamed[q][0]) {
              card[s + 2] = renamed[q][1];
              break;
            }
    }
  }

  // Groups by ascending original node id.
  int32_t groups = 0;
  std::vector<int32_t> group_of(static_cast<size_t>(largest) + 1, 0);
  for (int32_t c = 1; c <= largest; ++c) {
    if (mark1[static_cast<size_t>(c)] <= 1) continue;
    ++groups;
    if (write) db_segment(ip_split_ptr)(groups) = mark1[static_cast<size_t>(c)];
    group_of[static_cast<size_t>(c)] = groups;
  }
  result.groups = groups;
  iglobal(w::split_group_count) = groups;
  if (!write || groups == 0) return result;

  // Member rows: the original first, then its copies in creation order.
  auto ptr = db_segment(ip_split_ptr);
  for (int32_t k = 2; k <= groups + 1; ++k) ptr(k) += ptr(k - 1);
  const int32_t records_now = N + result.copies;
  for (int32_t j = records_now; j >= 1; --j) {
    const int32_t r = original_of[static_cast<size_t>(j)];
    if (r == 0) continue;
    const int32_t c = node_records.i(r, 1);
    if (c < 1 || c > largest) continue;
    const int32_t k = group_of[static_cast<size_t>(c)];
    if (k < 1 || k > groups) continue;
    const int32_t p = ptr(k);
    db_segment(ip_split_idata)(10 * (int64_t{k} - 1) + 2) = mark3[static_cast<size_t>(c)];
    // All the slots of a group start in one copy group.
    db_segment(ip_split_idata)(10 * (int64_t{k} - 1) + 1) = 1;
    list_word(p, 1) = j <= N ? node_records.i(j, 1) : largest + (j - N);
    list_word(p, 4) = owner_of[static_cast<size_t>(j)];
    ptr(k) = p - 1;
  }
  for (int32_t k = 1; k <= groups + 1; ++k) ptr(k) += 1;
  return result;
}

namespace {

int32_t n2g_word(int32_t node, int col) {
  const auto v = db_segment(ip_split_n2g);
  const int64_t at = 2 * (int64_t{node} - 1) + col;
  return node >= 1 && at <= v.count ? v(at) : 0;
}

// Corners (up to four, the fourth 0 for a triangle) of face f.
void face_corners(int32_t f, int32_t* c) {
  const auto face1 = db_segment(ip_face_1);
  for (int k = 0; k < 4; ++k) c[k] = face1(6 * (int64_t{f} - 1) + k + 1);
}

// Faces of element (index, family) that hold node j among their nodes,
// in the element's face order.
int faces_of_element_at(int32_t index, int32_t family, int32_t node, int32_t* out, int room) {
  int32_t list[6] = {}, n = 0;
  element_face_list(index, family, list, n);
  int count = 0;
  for (int k = 0; k < n && count < room; ++k) {
    if (list[k] < 1) continue;
    int32_t nodes[16] = {};
    get_face_nodes(list[k], nodes);
    for (int q = 0; q < 16; ++q)
      if (nodes[q] == node) {
        out[count++] = list[k];
        break;
      }
  }
  return count;
}

// Groups of coincident non-corner nodes on faces between split-capable
// elements (see the caller): appended behind the groups of the first pass,
// their rows holding the internal node index, copy number 1 and the owner's
// user id; returns the number of groups made (iglobal(215) grows by it).
int32_t init_node_splitting_coincident(int32_t groups) {
  const int64_t nodes = iglobal(w::node_count), faces = iglobal(w::face_count);
  const auto f2 = db_segment(ip_face_2), f3 = db_segment(ip_face_3), f4 = db_segment(ip_face_4),
             f5 = db_segment(ip_face_5), c1 = db_segment(ip_node_ccon1), c2 = db_segment(ip_node_ccon2);
  const auto coord = db_segment(ip_node_coord);
  const auto type = db_segment(ip_node_type);
  if (f4.count < faces + 1 || c1.count < nodes + 1 || coord.count < 3 * nodes) return 0;
  auto type_of = [&](int32_t n) { return n >= 1 && n <= type.count ? type(n) : 0; };
  auto split_capable = [&](int32_t e, int32_t fam) {
    const int32_t m = element_mat_id(e, fam);
    const auto parm = db_segment(ip_mat_parm);
    return m >= 1 && 200 * int64_t{m} <= parm.count && std::lround(parm(200 * (int64_t{m} - 1) + 81)) >= 2;
  };
  std::vector<char> seen(static_cast<size_t>(nodes) + 1, 0);
  struct Member {
    int32_t node, owner;
  };
  std::vector<std::pair<int32_t, int32_t>> candidates;
  std::vector<Member> members;
  std::vector<std::vector<Member>> made;
  int32_t n_rows = 0;
  for (int64_t f = 1; f <= faces; ++f) {
    bool capable = f2(f + 1) > f2(f);
    for (int32_t q = f2(f); q < f2(f + 1) && capable; ++q) {
      const int32_t e = f3(2 * int64_t{q} - 1), fam = f3(2 * int64_t{q});
      capable = fam >= 1 && fam <= 9 && split_capable(e, fam);
    }
    if (!capable || f4(f + 1) <= f4(f)) continue;
    // Elements around the groups of the face's corners.
    candidates.clear();
    int32_t corner[4];
    face_corners(static_cast<int32_t>(f), corner);
    if (corner[3] == 0) corner[3] = corner[2];
    for (int a = 0; a < 4; ++a) {
      const int32_t g = n2g_word(corner[a], 2);
      if (g <= 0 || g > groups) continue;
      const auto ptr = db_segment(ip_split_ptr);
      for (int32_t p = ptr(g); p < ptr(g + 1); ++p) {
        const int32_t m = list_word(p, 1);
        if (m < 1 || m > nodes) continue;
        for (int32_t q = c1(m); q < c1(m + 1); ++q) {
          const std::pair<int32_t, int32_t> ef{c2(2 * int64_t{q} - 1), c2(2 * int64_t{q})};
          if (ef.second >= 1 && ef.second <= 9 && std::find(candidates.begin(), candidates.end(), ef) == candidates.end())
            candidates.push_back(ef);
        }
      }
    }
    for (int32_t at = f4(f); at < f4(f + 1); ++at) {
      const int32_t c = f5(at);
      if (c < 1 || c > nodes) continue;
      if (n2g_word(c, 2) > 0) {
        seen[static_cast<size_t>(c)] = 1;
        continue;
      }
      if (seen[static_cast<size_t>(c)]) continue;
      int32_t owner = 0;
      int32_t list[64];
      for (const auto& [e, fam] : candidates) {
        element_nodes(e, fam, list);
        if (std::find(list, list + kElementNodes[fam], c) != list + kElementNodes[fam]) owner = element_i2u(e, fam);
      }
      members.assign(1, Member{c, owner});
      const double* xc = coord.data() + 3 * (int64_t{c} - 1);
      for (const auto& [e, fam] : candidates) {
        element_nodes(e, fam, list);
        for (int k = 0; k < kElementNodes[fam]; ++k) {
          const int32_t a = list[k];
          if (a < 1 || a > nodes || a == c || seen[static_cast<size_t>(a)] || type_of(a) != type_of(c)) continue;
          const double* xa = coord.data() + 3 * (int64_t{a} - 1);
          if (std::hypot(xa[0] - xc[0], xa[1] - xc[1], xa[2] - xc[2]) >= 1e-10) continue;
          seen[static_cast<size_t>(a)] = 1;
          members.push_back(Member{a, element_i2u(e, fam)});
        }
      }
      seen[static_cast<size_t>(c)] = 1;
      if (members.size() < 2) continue;
      made.push_back(members);
      n_rows += static_cast<int32_t>(members.size());
    }
  }
  const int32_t m = static_cast<int32_t>(made.size());
  if (m == 0) return 0;
  // Room for the groups and their rows, then the rows behind the others.
  const int32_t rows = db_segment(ip_split_ptr)(groups + 1) - 1;
  init_mesh::size_segment(ip_split_ptr, int64_t{groups} + m + 1);
  init_mesh::size_segment(ip_split_idata, 10 * (int64_t{groups} + m));
  init_mesh::size_segment(ip_split_rdata, 15 * (int64_t{groups} + m));
  if (db_segment(ip_split_list).count < 12 * (int64_t{rows} + n_rows))
    init_mesh::size_segment(ip_split_list, 12 * (int64_t{rows} + n_rows));
  if (db_segment(ip_split_dmg).count < 2 * (int64_t{rows} + n_rows))
    init_mesh::size_segment(ip_split_dmg, 2 * (int64_t{rows} + n_rows));
  auto ptr = db_segment(ip_split_ptr);
  auto idata = db_segment(ip_split_idata);
  auto n2g = db_segment(ip_split_n2g);
  int32_t row = rows;
  for (int32_t k = 0; k < m; ++k) {
    const int32_t g = groups + k + 1;
    ptr(g + 1) = ptr(g) + static_cast<int32_t>(made[static_cast<size_t>(k)].size());
    idata(10 * (int64_t{g} - 1) + 1) = 1;
    for (const Member& mb : made[static_cast<size_t>(k)]) {
      ++row;
      list_word(row, 1) = mb.node;
      list_word(row, 2) = 1;
      list_word(row, 3) = 0;
      list_word(row, 4) = mb.owner;
      n2g(2 * (int64_t{mb.node} - 1) + 1) = row;
      n2g(2 * (int64_t{mb.node} - 1) + 2) = g;
    }
  }
  iglobal(w::split_group_count) = groups + m;
  return m;
}

}  // namespace

void init_node_splitting_topology() {
  const int32_t groups = iglobal(w::split_group_count);
  if (groups <= 0 || iglobal(w::model_check) != 0) return;
  iglobal(w::damage_arrays) = 1;
  const int64_t nodes = iglobal(w::node_count), faces = iglobal(w::face_count);
  // Rows for nodes made since the first pass, and the per-node tables.
  const int32_t rows = db_segment(ip_split_ptr)(groups + 1) - 1;
  init_mesh::size_segment(ip_split_list, 12 * std::max<int64_t>(rows, nodes));
  init_mesh::size_segment(ip_split_n2g, 2 * nodes);
  init_mesh::size_segment(ip_split_dmg, 2 * std::max<int64_t>(rows, nodes));
  init_mesh::size_segment(ip_split_ndmg, nodes);
  init_mesh::size_segment(ip_split_ct_dmg, nodes);
  init_mesh::size_segment(ip_node_cdir, 4 * nodes);
  init_mesh::size_segment(ip_split_face_neigh, faces);

  // Group map: member rows to internal node indices.
  const auto ptr = db_segment(ip_split_ptr);
  {
    auto n2g = db_segment(ip_split_n2g);
    for (int32_t k = 1; k <= groups; ++k)
      for (int32_t p = ptr(k); p < ptr(k + 1); ++p) {
        const int32_t j = node_u2i(list_word(p, 1), 0);
        list_word(p, 1) = j;
        list_word(p, 2) = 1;
        list_word(p, 3) = 0;
        if (j >= 1 && j <= nodes) {
          n2g(2 * (int64_t{j} - 1) + 1) = p;
          n2g(2 * (int64_t{j} - 1) + 2) = k;
        }
      }
  }

  // Groups of coincident nodes: on a face between split-capable elements
  // whose corners split, a mid-edge, face or interior node that belongs to
  // no group and lies where nodes of the elements around the corners' groups
  // lie (closer than 1e-10, of the same node type) is tied to them, each
  // node with the element that uses it as its owner, until a crack parts
  // them.
  const int32_t added = init_node_splitting_coincident(groups);
  const int32_t all = groups + added;
  const auto ptr_all = db_segment(ip_split_ptr);

  // Owner element and the faces of the owner at the member node.
  for (int32_t k = 1; k <= all; ++k)
    for (int32_t p = ptr_all(k); p < ptr_all(k + 1); ++p) {
      int32_t index = 0, family = 0;
      element_u2i(list_word(p, 4), index, family);
      list_word(p, 4) = index;
      list_word(p, 5) = family;
      int32_t owned[3] = {};
      if (index >= 1 && family >= 1 && family <= 9) faces_of_element_at(index, family, list_word(p, 1), owned, 3);
      for (int q = 0; q < 3; ++q) list_word(p, 7 + q) = owned[q];
    }

  // Coincident faces across a group: every corner of F equals a corner of
  // G or lies in the same group as one.
  {
    auto neigh = db_segment(ip_split_face_neigh);
    auto same = [&](int32_t a, int32_t b) {
      if (a == b) return true;
      const int32_t ga = n2g_word(a, 2);
      return ga > 0 && ga == n2g_word(b, 2);
    };
    auto coincide = [&](int32_t F, int32_t G) {
      int32_t cf[4], cg[4];
      face_corners(F, cf);
      face_corners(G, cg);
      if (cg[0] == 0 || cf[0] == 0 || F == G) return false;
      for (int a = 0; a < 4; ++a) {
        if (cf[a] == 0) continue;
        bool found = false;
        for (int b = 0; b < 4 && !found; ++b) found = cg[b] != 0 && same(cf[a], cg[b]);
        if (!found) return false;
      }
      return true;
    };
    for (int32_t k = 1; k <= all; ++k)
      for (int32_t p = ptr_all(k); p < ptr_all(k + 1); ++p)
        for (int a = 7; a <= 9; ++a) {
          const int32_t F = list_word(p, a);
          if (F < 1) continue;
          for (int32_t q = ptr_all(k); q < ptr_all(k + 1); ++q) {
            if (q == p) continue;
            for (int b = 7; b <= 9; ++b) {
              const int32_t G = list_word(q, b);
              if (G < 1 || !coincide(F, G)) continue;
              neigh(F) = G;
              neigh(G) = F;
            }
          }
        }
  }

  // Coincident edges: for an edge whose ends are both group members, the
  // edges of the other slots that join members of the same two groups.
  const int64_t edges = iglobal(w::edge_count);
  init_mesh::size_segment(ip_split_edge_ptr, edges + 1);
  std::vector<int32_t> found;
  std::vector<int32_t> start(static_cast<size_t>(edges) + 2, 1);
  {
    const auto edge1 = db_segment(ip_edge_1);
    const auto c1 = db_segment(ip_node_ccon1);
    const auto c2 = db_segment(ip_node_ccon2);
    auto first_element = [&](int32_t node, int32_t& e, int32_t& fam) {
      e = fam = 0;
      if (node < 1 || node + 1 > c1.count || c1(node + 1) <= c1(node)) return;
      e = c2(2 * int64_t{c1(node)} - 1);
      fam = c2(2 * int64_t{c1(node)});
    };
    for (int64_t e = 1; e <= edges; ++e) {
      start[static_cast<size_t>(e)] = static_cast<int32_t>(found.size()) + 1;
      const int32_t a0 = edge1(6 * (e - 1) + 1), b0 = edge1(6 * (e - 1) + 2);
      const int32_t k1 = n2g_word(a0, 2), k2 = n2g_word(b0, 2);
      if (k1 <= 0 || k2 <= 0) continue;
      for (int32_t pa = ptr_all(k1); pa < ptr_all(k1 + 1); ++pa) {
        const int32_t a = list_word(pa, 1);
        if (a == a0) continue;
        int32_t ea = 0, fa = 0;
        first_element(a, ea, fa);
        if (ea == 0 || fa < 1 || fa > 9) continue;
        for (int32_t pb = ptr_all(k2); pb < ptr_all(k2 + 1); ++pb) {
          const int32_t b = list_word(pb, 1);
          if (b == b0) continue;
          int32_t eb = 0, fb = 0;
          first_element(b, eb, fb);
          if (eb != ea || fb != fa) continue;
          for (int le = 1; le <= kElementEdges[fa]; ++le) {
            const int32_t g = element_edge(le, ea, fa);
            if (g < 1 || g > edges) continue;
            const int32_t ga = edge1(6 * (int64_t{g} - 1) + 1), gb = edge1(6 * (int64_t{g} - 1) + 2);
            if ((ga == a && gb == b) || (ga == b && gb == a)) found.push_back(g);
          }
        }
      }
    }
    start[static_cast<size_t>(edges) + 1] = static_cast<int32_t>(found.size()) + 1;
  }
  init_mesh::size_segment(ip_split_edge_neigh, static_cast<int64_t>(found.size()));
  {
    auto ep = db_segment(ip_split_edge_ptr);
    for (int64_t e = 1; e <= edges + 1; ++e) ep(e) = start[static_cast<size_t>(e)];
    auto en = db_segment(ip_split_edge_neigh);
    for (size_t q = 0; q < found.size(); ++q) en(static_cast<int64_t>(q) + 1) = found[q];
  }
}

void init_node_splitting_owner_points() {
  const int32_t groups = iglobal(w::split_group_count);
  if (groups <= 0 || iglobal(w::model_check) != 0) return;
  const auto ptr = db_segment(ip_split_ptr);
  auto idata = db_segment(ip_split_idata);
  const auto ext = db_segment(ip_face_ext);
  auto exterior = [&](int32_t face) { return face >= 1 && face <= ext.count && ext(face) != 0; };
  for (int32_t k = 1; k <= groups; ++k) {
    // Failure type 7 cracks as type 2 but keeps its own corner points.
    const int32_t t = idata(10 * (int64_t{k} - 1) + 2);
    if (t == 7) idata(10 * (int64_t{k} - 1) + 2) = 2;
    for (int32_t p = ptr(k); p < ptr(k + 1); ++p) {
      const int32_t e = list_word(p, 4), f = list_word(p, 5), j = list_word(p, 1);
      int32_t corner = 0;
      if (e >= 1 && f >= 1 && f <= 9) {
        int32_t nodes[64] = {};
        element_nodes(e, f, nodes);
        for (int c = 0; c < kCornerNodes[f]; ++c)
          if (nodes[c] == j) {
            corner = c + 1;
            break;
          }
      }
      int32_t point = f == 1 ? 1 : corner;
      if (f == 6 && t == 7 && corner >= 1) {
        // The corner's point on the side of the element's pair of exterior
        // faces (the first pair both of whose faces are exterior).
        int32_t list[6] = {}, n = 0;
        element_face_list(e, f, list, n);
        int option = 0;
        if (exterior(list[0]) && exterior(list[1])) option = 1;
        else if (exterior(list[2]) && exterior(list[3])) option = 2;
        else if (exterior(list[4]) && exterior(list[5])) option = 3;
        point = kErodeType4Points[corner - 1][option];
      }
      list_word(p, 6) = point;
      if (f == 6) list_word(p, 11) = corner + 56;
    }
  }
}

void init_node_splitting_properties() {
  const int32_t groups = iglobal(w::split_group_count);
  if (groups <= 0 || iglobal(w::model_check) != 0) return;
  const auto ptr = db_segment(ip_split_ptr);
  const auto ext = db_segment(ip_face_ext);
  const auto norm = db_segment(ip_face_norm);
  const auto parm = db_segment(ip_mat_parm);
  auto normal = [&](int32_t f) { return norm.data() + 3 * (int64_t{f} - 1); };
  // Groups that already sit between two opposite exterior faces: a crack
  // front in the input mesh.
  for (int32_t k = 1; k <= groups; ++k) {
    const int32_t p1 = ptr(k), p2 = ptr(k + 1) - 1;
    int32_t flag = 0;
    if (p2 > p1)
      for (int32_t p = p1; p <= p2 && flag == 0; ++p)
        for (int a = 7; a <= 9; ++a) {
          const int32_t f = list_word(p, a);
          if (f < 1 || ext(f) == 0) continue;
          for (int32_t q = p1 + 1; q <= p2; ++q)
            for (int b = 7; b <= 9; ++b) {
              const int32_t g = list_word(q, b);
              if (g < 1 || ext(g) == 0) continue;
              const double* nf = normal(f);
              const double* ng = normal(g);
              if (nf[0] * ng[0] + nf[1] * ng[1] + nf[2] * ng[2] < -0.9) flag = 1;
            }
        }
    for (int32_t p = p1; p <= p2; ++p) list_word(p, 10) = flag;
  }
  // Split damage increment of each group: that of its first owner's material.
  auto rdata = db_segment(ip_split_rdata);
  for (int32_t k = 1; k <= groups; ++k) {
    const int32_t p = ptr(k);
    const int32_t m = element_mat_id(list_word(p, 4), list_word(p, 5));
    double inc = m >= 1 && 200 * int64_t{m} <= parm.count ? parm(200 * (int64_t{m} - 1) + 104) : 0.0;
    if (inc == 0.0) inc = 1.0;
    rdata(15 * (int64_t{k} - 1) + 14) = inc;
  }
  // Split-face softening of the two concrete models.
  const int64_t faces = iglobal(w::face_count);
  init_mesh::size_segment(ip_split_csoft, 5 * faces);
  auto csoft = db_segment(ip_split_csoft);
  const auto neigh = db_segment(ip_split_face_neigh);
  const auto f2 = db_segment(ip_face_2);
  const auto f3 = db_segment(ip_face_3);
  for (int64_t f = 1; f <= faces; ++f) {
    if (neigh(f) < 1 || f2(f + 1) - f2(f) != 1) continue;
    const int32_t e = f3(2 * int64_t{f2(f)} - 1), fam = f3(2 * int64_t{f2(f)});
    const int32_t m = element_mat_id(e, fam), t = element_mat_type(e, fam);
    if (m < 1 || (t != 21 && t != 34)) continue;
    const double* row = parm.data() + 200 * (int64_t{m} - 1) - 1;
    csoft(5 * (f - 1) + 1) = row[83];
    csoft(5 * (f - 1) + 2) = t == 21 ? row[12] : row[13];
    iglobal(561) = 1;
  }
}
