/*
 * Turns the cards of the nine solid families into per-family node, part and history tables, and
 * later checks the elements and shares out their mass. Cards are first counted per node and
 * entered by user id in u2i and u2k; init_solid_5 then reads them back through these tables and
 * gives each element its final index. The global counts of families 1 to 9 mean cards at first and
 * elements once init_solid_4 has run. The node-to-element offsets are shared with the shells,
 * whose init_shell_1 must run between init_solid_1 and init_solid_2. The check for inverted
 * elements depends on node coordinates kept earlier by keep_given_node_coordinates.
 */
#include "solver/topology/init_solid.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "input_parser/element_volume_check.h"
#include "input_parser/parser_interface.h"
#include "solver/deck/keyword.h"
#include "solver/deck/m_parser.h"
#include "solver/store/database.h"
#include "solver/store/database_access.h"
#include "solver/store/database_functions.h"
#include "solver/elements/element_shape.h"
#include "solver/elements/element_tables.h"
#include "solver/elements/mirror_nodes.h"
#include "solver/mesh/mesh_binary.h"
#include "solver/report/error.h"
#include "solver/store/globals.h"
#include "solver/report/info.h"
#include "solver/topology/init_mesh_words.h"
#include "solver/report/screen.h"
#include "solver/step/compute_segments.h"

using namespace init_mesh;
using namespace element_tables;

namespace {

constexpr db_slot<'i'> fam_node[10] = DB_FAMILY_SLOTS('i', node);
constexpr db_slot<'i'> fam_pid[10] = DB_FAMILY_SLOTS('i', pid);
constexpr db_slot<'i'> fam_i2u[10] = DB_FAMILY_SLOTS('i', i2u);
constexpr db_slot<'l'> fam_lochis[10] = DB_FAMILY_SLOTS('l', lochis);
constexpr db_slot<'r'> fam_mass[10] = DB_FAMILY_SLOTS('r', mass);
constexpr db_slot<'r'> fam_mscale[10] = DB_FAMILY_SLOTS('r', mscale);

// Cards of family f: element id, part id, node slots.
// Line within its record and field of value v of a solid element card: a
// split card (an id line and a node line that the merge joins) has its node
// ids on its second line; the values of any other card fill the keyword's
// lines in turn.
void card_place(int32_t keyword, int32_t record, int32_t v, int32_t& row, int32_t& field) {
  row = 1;
  field = v;
  if (v >= 3 && keyword::card_integer_count(keyword, 2) == 0 && record_kept_line_count(keyword, record) == 2) {
    row = 2;
    field = v - 2;
    return;
  }
  for (int32_t c = 1;; ++c) {
    const int32_t n = keyword::card_integer_count(keyword, c);
    row = c;
    if (n <= 0 || field <= n) return;
    field -= n;
  }
}

int32_t card_count(int f) { return std::min(iglobal(f), ip_pointer_count(card_id[f])); }

// Word j (from 1) of element e's record in u2i (3 words) or u2k (2 words).
int32_t& u2i_word(int64_t e, int j) { return db_segment(ip_element_u2i)(3 * (e - 1) + j); }

// Node index of a user id (0 when there is none), as node_u2i(id, 0) gives
// it, from a view of the id table taken once.
struct NodeIndex {
  // View and limit are taken when the object is made, so make it after the last step that may move
  // or refill the id table.
  db_view<int32_t> table = db_segment(ip_node_u2i);
  int32_t largest = iglobal(w::largest_node_id);
  int32_t operator()(int32_t id) const { return id >= 1 && id <= largest && id <= table.count ? table(id) : 0; }
};

void check_element_tables() {
  const int64_t L = iglobal(w::largest_element_id);
  if (db_segment(ip_element_u2i).count < 3 * L || db_segment(ip_element_u2k).count < 2 * L)
    db_fatal("element id tables smaller than the largest element id");
}

void check_ccon() {
  // The extra word beyond the node count holds the end of the last node's range.
  if (db_segment(ip_node_ccon1).count < int64_t{iglobal(w::node_count)} + 1)
    db_fatal("node-to-element offsets not sized");
}

} // namespace

// Finds the largest user id among solids and shells. The id tables are indexed directly by user
// id, so their size follows this value and not the number of elements: a single id of 1000000 asks
// for 3000000 words in u2i.
void init_element_1() {
  int32_t largest = 0;
  for (int f = 1; f <= 9; ++f) {
    const Records rec(card_id[f]);
    for (int32_t r = 1; r <= card_count(f); ++r) {
      const int32_t e = rec.i(r, 1);
      if (e >= 500000000) {
        m_parser::name_reader_element(e);
        korvane::error1(card_id[f], r, 1, 1, 311, 1, e, 0, 2);
      }
      largest = std::max(largest, e);
    }
  }
  const Records sh(kw_element_shell);
  const int32_t ns = std::min(iglobal(w::shell_count), sh.count);
  for (int32_t r = 1; r <= ns; ++r) largest = std::max(largest, sh.i(r, 1));
  iglobal(w::largest_element_id) = largest;
}

// First of the two passes over the corners: it counts them per node and refuses unknown nodes and
// repeated corners. Only corners are counted, and init_solid_2 must visit the same ones, or its
// pairs would run into a neighbouring node's range.
void init_solid_1() {
  check_ccon();
  {
    const Records rec(card_id[7]);
    for (int32_t r = 1; r <= card_count(7); ++r) {
      int32_t* c = rec.iptr(r);
      // Words 6 and 7 are node slots 5 and 6. When they repeat, slot 7 moves into slot 6: nodes 1
      // 2 3 4 5 5 6 become 1 2 3 4 5 6. This must precede the test for repeated corners below,
      // which would refuse the card.
      if (c != nullptr && rec.iw >= 9 && c[6] == c[7]) c[7] = c[8];
    }
  }
  const NodeIndex node_index;
  const auto c1 = db_segment(ip_node_ccon1);
  for (int f = 1; f <= 9; ++f) {
    const Records rec(card_id[f]);
    const int nc = num_corner_nodes[f];
    for (int32_t r = 1; r <= card_count(f); ++r) {
      int32_t corners[8];
      const int32_t* card = rec.iptr(r);
      // Reads straight from the record where it can and falls back to rec.i for a value beyond its
      // width or when there is no record pointer; j counts from 1.
      auto word = [&](int64_t j) { return card != nullptr && j <= rec.iw ? card[j - 1] : rec.i(r, j); };
      for (int k = 1; k <= nc; ++k) {
        const int32_t id = word(k + 2);
        const int32_t n = node_index(id);
        if (n == 0) {
          int32_t row = 1, field = k + 2;
          // Translates the value's number into the line and field as the user wrote them, so that
          // the message points at the right place in the deck.
          card_place(card_id[f], r, record_written_value(card_id[f], r, k + 2), row, field);
          korvane::error_code(card_id[f], r, row, field);
          if (f <= 6) korvane::error1(card_id[f], r, row, field, 16, 1, id, 0, 1);
          korvane::error1(card_id[f], r, row, field, 107, 1, rec.i(r, 1), 0, 2);
        }
        c1(n) += 1;
        corners[k - 1] = id;
      }
      // The position of the last corner read stays the error position.
      korvane::error_code(card_id[f], r, 1, nc + 2);
      if (duplicates_in_list(corners, nc) != 0) korvane::error1(card_id[f], r, 1, 1, 317, 1, rec.i(r, 1), 0, 2);
    }
  }
}

// Second pass over the corners, after init_shell_1 has summed the counts. It then enters each card
// under its user id and stops the run if an id occurs twice.
void init_solid_2() {
  check_ccon();
  check_element_tables();
  const NodeIndex node_index;
  const auto c1 = db_segment(ip_node_ccon1);
  const auto c2 = db_segment(ip_node_ccon2);
  for (int f = 1; f <= 9; ++f) {
    const Records rec(card_id[f]);
    for (int32_t r = 1; r <= card_count(f); ++r) {
      const int32_t* card = rec.iptr(r);
      auto word = [&](int64_t j) { return card != nullptr && j <= rec.iw ? card[j - 1] : rec.i(r, j); };
      for (int k = 1; k <= num_corner_nodes[f]; ++k) {
        const int32_t n = node_index(word(k + 2));
        if (n == 0) korvane::stop_code(1);
        // Each node's range is filled from its end: if c1(n) is 5, the first card goes to pair 5
        // and the next one to pair 4. What remains in c1 is finished by init_shell_2.
        const int32_t p = c1(n);
        if (p < 1 || 2 * int64_t{p} > c2.count) db_fatal("node-to-element pairs not sized");
        c2(2 * int64_t{p} - 1) = word(1);
        c1(n) = p - 1;
      }
    }
  }
  const int32_t L = iglobal(w::largest_element_id);
  // One flag per user id, so an id used three times is still listed once, and the list comes out
  // in ascending order.
  std::vector<char> flag(static_cast<size_t>(std::max(L, 1)) + 1, 0);
  bool dup = false;
  // Sized to the largest id above; a report may grow the store, so the
  // tables are viewed again after one.
  auto u2i = db_segment(ip_element_u2i);
  auto u2k = db_segment(ip_element_u2k);
  for (int f = 1; f <= 9; ++f) {
    const Records rec(card_id[f]);
    for (int32_t r = 1; r <= card_count(f); ++r) {
      const int32_t* card = rec.iptr(r);
      const int32_t e = card != nullptr && rec.iw >= 1 ? card[0] : rec.i(r, 1);
      if (e < 1 || e > L) {
        // An id below 1 is no element id at all: not one defined twice.
        korvane::error1(card_id[f], r, 1, 1, e < 1 ? 9 : 27, 1, e, 0, 2);
        u2i = db_segment(ip_element_u2i);
        u2k = db_segment(ip_element_u2k);
      }
      int32_t* ie = u2i.data() + 3 * (int64_t{e} - 1);
      if (ie[0] != 0) {
        // The first repeated id is named at both its data lines; the list
        // of every repeated id follows.
        if (!dup) {
          // Copied before the report, since ie points into a store that the report may move.
          const int32_t first = ie[0], family = ie[1];
          korvane::error1(card_id[family], first, 1, 1, 27, 0, e, 0, 0);
          const int32_t continuation = iglobal(w::report_continuation);
          iglobal(w::report_continuation) = -1;
          korvane::error1(card_id[f], r, 1, 1, 27, 0, e, 0, 0);
          iglobal(w::report_continuation) = continuation;
          u2i = db_segment(ip_element_u2i);
          u2k = db_segment(ip_element_u2k);
        }
        // The first card keeps the entry. Later ones are only flagged, and the scan goes on so
        // that the final list is complete.
        flag[static_cast<size_t>(e)] = 1;
        dup = true;
        continue;
      }
      // Word 1 is the card number until init_solid_5 puts the index there. Words 2 and 3 start
      // equal; where word 3 differs later, it is the family the element is to be built in.
      ie[0] = r;
      ie[1] = f;
      ie[2] = f;
      int32_t* ke = u2k.data() + 2 * (int64_t{e} - 1);
      // The card's number and family stay here even when the element changes family, because the
      // card must still be read with its own layout.
      ke[0] = r;
      ke[1] = f;
    }
  }
  if (!dup) return;
  std::vector<int32_t> ids;
  for (int32_t e = 1; e <= L; ++e)
    if (flag[static_cast<size_t>(e)]) ids.push_back(e);
  report_only("  Error: The model contains duplicated element ID's");
  korvane::write_blank();
  report_only("  List of duplicated elements:");
  korvane::write_ilist_compact(ids, 1, static_cast<int32_t>(ids.size()), 0);
  std::printf("\n\nError in command *ELEMENT_SOLID\nThe model contains duplicated element ID's (see korvane.info)\n\n");
  std::fflush(stdout);
  korvane::stop_code(1);
}

// Moves an element's count from the family of its card to the family it is to be built in. Word 2
// is left alone, so a second run before init_solid_5 would move the same elements again.
void init_solid_4() {
  check_element_tables();
  const int32_t L = iglobal(w::largest_element_id);
  for (int32_t e = 1; e <= L; ++e) {
    const int32_t cf = u2i_word(e, 2), f = u2i_word(e, 3);
    if (cf == 0 || cf == 100 || cf == f) continue;
    if (cf >= 1 && cf <= 9) iglobal(cf) -= 1;
    if (f >= 1 && f <= 9) iglobal(f) += 1;
  }
}

// Numbers the elements within each family by part and then by user id, in two walks over the ids:
// one counts per family and part, the other places. If ids 10, 11 and 12 lie in parts 2, 1 and 2,
// they get indexes 2, 1 and 3. Returns the history size of each family.
std::array<int64_t, 9> init_solid_5(int32_t& largest_part_id) {
  check_element_tables();
  std::array<int64_t, 9> sizes{};
  largest_part_id = 0;
  const int32_t L = iglobal(w::largest_element_id);
  // At least one part is allowed for, because an element with an unknown part is counted under
  // part 1.
  const int32_t P = std::max(iglobal(w::part_count), 1);
  const bool model_check = iglobal(w::model_check) != 0;
  std::vector<int64_t> start(static_cast<size_t>(10 * (P + 1)), 0);
  auto cnt = [&](int f, int32_t p) -> int64_t& { return start[static_cast<size_t>(f * (P + 1) + p)]; };
  // Card record layouts of every family (the first stands in for no family).
  const std::array<Records, 10> cards{Records(card_id[1]), Records(card_id[1]), Records(card_id[2]), Records(card_id[3]),
                                Records(card_id[4]), Records(card_id[5]), Records(card_id[6]), Records(card_id[7]),
                                Records(card_id[8]), Records(card_id[9])};
  auto u2i_v = db_segment(ip_element_u2i);
  auto u2k_v = db_segment(ip_element_u2k);
  const PartIndex part_index;
  // The part of the element before: any id a card holds may be the first
  // one's (-1 too), so the first element always looks its part up.
  int32_t last_id = 0, last_p = 0;
  bool looked_up = false;
  for (int32_t e = 1; e <= L; ++e) {
    const int32_t f = u2i_v(3 * int64_t{e});
    if (f < 1 || f > 9) continue;
    // The card is read by the layout of cf, while the element is counted under f.
    const int32_t pos = u2k_v(2 * int64_t{e} - 1), cf = u2k_v(2 * int64_t{e});
    const int32_t pid = cards[static_cast<size_t>(cf)].i(pos, 2);
    largest_part_id = std::max(largest_part_id, pid);
    if (!looked_up || pid != last_id) {
      looked_up = true;
      korvane::error_code(card_id[cf], pos, 1, 2);
      last_p = part_index(pid);
      last_id = pid;
      if (last_p == 0) {
        // In a model check the report is made without the stop flag, and the element goes on under
        // part 1 so that further errors can still be found.
        korvane::error1(card_id[cf], pos, 1, 2, 1, model_check ? 0 : 1, pid, 0, 3);
        iglobal(w::error_state) = 2;
        last_p = 1;
        u2i_v = db_segment(ip_element_u2i);  // the report may have grown the store
        u2k_v = db_segment(ip_element_u2k);
      }
    }
    cnt(f, last_p) += 1;
  }
  for (int f = 1; f <= 9; ++f) {
    int64_t s = 0;
    for (int32_t p = 1; p <= P; ++p) {
      const int64_t c = cnt(f, p);
      // Counts become the number of elements in lower parts, which is where each part's numbering
      // starts: counts 1 and 2 turn into 0 and 1.
      cnt(f, p) = s;
      s += c;
    }
  }
  // The family counts are built up again by the loop below, from the elements actually placed.
  for (int f = 1; f <= 10; ++f) iglobal(f) = 0;
  // With all elements in part 1 the numbering starts from zero and simply follows the user ids, so
  // the indexes still run without gaps.
  const bool all_part_1 = iglobal(w::error_state) == 2 && model_check;
  const NodeIndex node_index;
  // Id tables, family tables and card records viewed once: nothing below
  // moves a segment.
  int32_t* const u2i = db_segment(ip_element_u2i).data();
  const int32_t* const u2k = db_segment(ip_element_u2k).data();
  db_view<int32_t> i2u[10], rows[10], pids[10];
  for (int f = 1; f <= 9; ++f) {
    i2u[f] = db_segment(fam_i2u[f]);
    rows[f] = db_segment(fam_node[f]);
    pids[f] = db_segment(fam_pid[f]);
  }
  looked_up = false;
  for (int32_t e = 1; e <= L; ++e) {
    const int32_t f = u2i[3 * int64_t{e} - 1];
    if (f < 1 || f > 9) continue;
    iglobal(f) += 1;
    const int32_t pos = u2k[2 * int64_t{e} - 2], cf = u2k[2 * int64_t{e} - 1];
    const Records& rec = cards[static_cast<size_t>(cf)];
    const int32_t* card = pos >= 1 ? rec.iptr(pos) : nullptr;
    auto word = [&](int64_t j) { return card != nullptr && j <= rec.iw ? card[j - 1] : rec.i(pos, j); };
    const int32_t pid = word(2);
    if (!looked_up || pid != last_id) {
      looked_up = true;
      last_p = part_index(pid);
      last_id = pid;
    }
    const int32_t p = last_p == 0 || all_part_1 ? 1 : last_p;
    // The increment both takes the next free place of this part and makes the index one-based.
    const int32_t i = static_cast<int32_t>(++cnt(f, p));
    u2i[3 * int64_t{e} - 3] = i;
    u2i[3 * int64_t{e} - 2] = f;
    const int n = num_element_node[f];
    if (i > i2u[f].count || int64_t{i} * n > rows[f].count || i > pids[f].count)
      db_fatal("per-family element segments not sized");
    i2u[f](i) = e;
    const int m = std::min(n, num_element_node[cf]);
    int32_t conv[64] = {};
    for (int j = 1; j <= m; ++j) {
      const int32_t id = word(j + 2);
      conv[j - 1] = node_index(id);
      if (conv[j - 1] == 0) {
        int32_t row = 1, field = j + 2;
        card_place(card_id[cf], pos, record_written_value(card_id[cf], pos, j + 2), row, field);
        korvane::error1(card_id[cf], pos, row, field, 16, 1, id, 0, 1);
      }
    }
    // An element built in another family than its card's takes over only its corners; the other
    // slots of its row are not written here.
    const int keep = cf == f ? n : num_corner_nodes[f];
    int32_t* row = rows[f].data() + int64_t{i - 1} * n;
    for (int j = 0; j < keep; ++j) row[j] = conv[j];
    pids[f](i) = p;
  }
  // The sizes are returned in the family order 1, 3, 5, 2, 4, 6, 7, 8, 9, not by family number.
  static constexpr int size_index[10] = {0, 0, 3, 1, 4, 2, 5, 6, 7, 8};
  for (int f = 1; f <= 9; ++f) {
    int64_t size = 0;
    const auto loc = db_segment(fam_lochis[f]);
    int32_t last_pid = -1, t = 0;
    for (int32_t i = 1; i <= iglobal(f); ++i) {
      const int32_t pid = pids[f](i);
      // Elements of one part lie together, so the material type is looked up once per run of equal
      // parts. Part indexes start at 1, so -1 forces the first lookup.
      if (pid != last_pid) {
        last_pid = pid;
        t = element_mat_type(i, f);
      }
      // Without a material type the element takes no history space and its location stays as it
      // was.
      if (t == 0) continue;
      if (i > loc.count) db_fatal("history locations not sized");
      // Locations are one-based: with 3 state variables and 8 integration points, elements start
      // at 1, 25 and 49.
      loc(i) = size + 1;
      const int32_t nsv = t >= 1 && t <= number_of_state_variables_words ? number_of_state_variables(t) : 0;
      size += int64_t{nsv} * element_nip(f);
    }
    sizes[static_cast<size_t>(size_index[f])] = size;
  }
  return sizes;
}

// A zero node index marks a slot that was never filled. Up to ten such elements are named before
// the run is stopped, so the tables must be complete by the time this is called.
void check_for_bad_elements() {
  int reported = 0;
  for (int f = 1; f <= 9 && reported < 10; ++f) {
    const int n = num_element_node[f];
    for (int32_t i = 1; i <= iglobal(f) && reported < 10; ++i) {
      int32_t nodes[64] = {};
      element_nodes(i, f, nodes);
      if (std::any_of(nodes, nodes + n, [](int32_t v) { return v == 0; })) {
        char line[64];
        std::snprintf(line, sizeof line, "Error: Bad element with ID=%-10d", element_i2u(i, f));
        screen_and_report(line);
        ++reported;
      }
    }
  }
  if (reported > 0) korvane::stop_code(1);
}

namespace {

// The node coordinates as the model gives them (the deck, binary meshes and
// generators), by user id, kept before the set-up's mesh changes move nodes.
struct GivenNode {
  int32_t id;
  double x[3];
};
// Sorted by id; filled by keep_given_node_coordinates and emptied by refuse_inverted_elements, so
// pointers into it last only until then.
std::vector<GivenNode> g_given_nodes;

const GivenNode* given_node(int32_t id) {
  // Finds the first entry of an id, which after the stable sort is the first card that gave it.
  const auto it = std::lower_bound(g_given_nodes.begin(), g_given_nodes.end(), id,
                                   [](const GivenNode& n, int32_t v) { return n.id < v; });
  return it != g_given_nodes.end() && it->id == id ? &*it : nullptr;
}

}  // namespace

void keep_given_node_coordinates() {
  const Records nodes(kw_node);
  g_given_nodes.clear();
  g_given_nodes.reserve(static_cast<size_t>(std::max(nodes.count, 0)));
  for (int32_t r = 1; r <= nodes.count; ++r)
    g_given_nodes.push_back({nodes.i(r, 1), {nodes.r(r, 1), nodes.r(r, 2), nodes.r(r, 3)}});
  std::stable_sort(g_given_nodes.begin(), g_given_nodes.end(),
                   [](const GivenNode& a, const GivenNode& b) { return a.id < b.id; });
}

// Stops the run when elements are given inside out, naming the one of lowest user id and the
// number found. An element counts only if its volume check is not positive and that of its
// mirrored corners is; a flat one, whose mirror image fails as well, passes here. Without kept
// coordinates nothing is checked.
void refuse_inverted_elements() {
  struct Found {
    int32_t element = 0, family = 0, user = 0, point = 0;
    double value = 0.0;
  } first;
  int64_t count = 0;
  // The linear element of each element's corners, as the model gives them:
  // inside out when its corners' mirrored order is upright at every point.
  static constexpr input_parser::ElementType kCorners[10] = {
      input_parser::ElementType::LTET, input_parser::ElementType::LTET,   input_parser::ElementType::LHEX,
      input_parser::ElementType::LTET, input_parser::ElementType::LHEX,   input_parser::ElementType::LTET,
      input_parser::ElementType::LHEX, input_parser::ElementType::LPRISM, input_parser::ElementType::LPRISM,
      input_parser::ElementType::LPRISM};
  std::vector<std::array<double, 3>> xyz;
  // The given node of each node index, looked up once a node and not at
  // every corner of every element: the nodes come mostly in id order, so
  // the next given node is tried before a search.
  std::vector<const GivenNode*> given_at;
  bool solids = false;
  for (int f = 1; f <= 9; ++f) solids = solids || iglobal(f) > 0;
  if (solids && !g_given_nodes.empty()) {
    const auto i2u = db_segment(ip_node_i2u);
    given_at.assign(static_cast<size_t>(std::max<int64_t>(i2u.count, 0)) + 1, nullptr);
    size_t next = 0;
    for (int64_t k = 1; k <= i2u.count; ++k) {
      const int32_t id = i2u(k);
      // The shortcut holds only at the first entry of an id, so it gives the same result as the
      // search. With ids 5, 5, 8, after the first 5 the next entry is a repeat, and node 8 is
      // found by searching.
      const bool first_of_id = next < g_given_nodes.size() && g_given_nodes[next].id == id &&
                               (next == 0 || g_given_nodes[next - 1].id < id);
      const GivenNode* g = first_of_id ? &g_given_nodes[next] : given_node(id);
      given_at[static_cast<size_t>(k)] = g;
      if (g != nullptr) next = static_cast<size_t>(g - g_given_nodes.data()) + 1;
    }
  }
  auto given_of = [&](int32_t node) -> const GivenNode* {
    if (node < 1) return nullptr;
    if (static_cast<size_t>(node) < given_at.size()) return given_at[static_cast<size_t>(node)];
    return given_node(node_i2u(node));
  };
  for (int f = 1; f <= 9 && !g_given_nodes.empty(); ++f) {
    const int n = num_element_node[f];
    if (iglobal(f) <= 0) continue;
    const int32_t* node = seg::need(fam_node[f], int64_t{n} * iglobal(f));
    const input_parser::ElementType type = kCorners[f];
    const int c = input_parser::nodesOf(type);
    xyz.resize(static_cast<size_t>(c));
    for (int32_t e = 1; e <= iglobal(f); ++e) {
      const int32_t* nd = node + int64_t{n} * (e - 1);
      bool known = true;
      for (int k = 0; k < c && known; ++k) {
        const GivenNode* g = given_of(nd[k]);
        known = g != nullptr;
        if (known)
          for (int d = 0; d < 3; ++d) xyz[static_cast<size_t>(k)][static_cast<size_t>(d)] = g->x[d];
      }
      // An element with a corner that has no given coordinates, such as a node added later, is
      // passed over.
      if (!known) continue;
      const input_parser::VolumeCheckResult r = input_parser::computeElementVolumeCheck(type, xyz);
      if (!r.applicable || r.integrationPoint == 0 || r.value > 0.0) continue;
      std::vector<std::array<double, 3>> turned = xyz;
      if (!mirror_nodes::mirror(c, turned.data()) || !(input_parser::computeElementVolumeCheck(type, turned).value > 0.0))
        continue;
      ++count;
      const int32_t u = element_i2u(e, f);
      // Indexes follow parts and not user ids, so the lowest id has to be sought over all
      // families.
      if (first.element == 0 || u < first.user) first = {e, f, u, r.integrationPoint, r.value};
    }
  }
  g_given_nodes.clear();
  g_given_nodes.shrink_to_fit();
  if (count == 0) return;
  int32_t pos = 0, cf = 0;
  element_i2k(first.element, first.family, pos, cf);
  // The card's own keyword is named, which may belong to another family than the element; without
  // a card family the element's family is used.
  const int32_t kw = cf >= 1 && cf <= 9 ? card_id[cf] : card_id[first.family];
  std::string text = "Element ID " + std::to_string(first.user) + " (" +
                     input_parser::elementTypeToString(static_cast<input_parser::ElementType>(first.family)) +
                     ") is inside out: the volume of its corners' element at integration point " +
                     std::to_string(first.point) + " is " + free_format_real(first.value);
  if (count > 1) text += "\n" + std::to_string(count) + " elements of the model are; this is the one of lowest id";
  text += "\nHint: its nodes run against the family's node order, as in a mirrored mesh or one written by another "
          "program; give them in the order of the element's card";
  korvane::error_detail(text);
  // The deck reader keeps the elements' lines itself.
  static constexpr const char* kCommand[10] = {"",           "ELEMENT_LTET",   "ELEMENT_SOLID",  "ELEMENT_QTET",
                                               "ELEMENT_QHEX", "ELEMENT_CTET",   "ELEMENT_CHEX",   "ELEMENT_LPRISM",
                                               "ELEMENT_QPRISM", "ELEMENT_CPRISM"};
  const char* file = nullptr;
  const char* read_under = nullptr;
  int32_t line = 0;
  const char* command = kCommand[cf >= 1 && cf <= 9 ? cf : first.family];
  if (3 * int64_t{pos} > db_segment(ip_ipos, kw).filled) {
    if (iglobal(w::deck_reader) == 1 && input_parser_element_source(first.user, &read_under, &file, &line) == 0 &&
        file != nullptr && *file != '\0')
      korvane::error_source(command, file, line);
    else if (const std::string mesh = bin_mesh_element_file(kw, pos); !mesh.empty())
      korvane::error_source(command, mesh, 0);
  }
  korvane::error1(kw, pos, 1, 1, 145, 1, first.user, 0, 2);
}

// ------------------------------------------------------------ lumping

namespace {

// Share of an element's mass that node j carries, j counting from 1 in the family's node order.
// The shares add up to one, in some families only to rounding: ten nodes of family 3 give 4 x 5/32
// + 6 x 1/16 = 1. The two tables differ in families 5 and 7 alone, so callers must not mix them.
double weight(int32_t f, int32_t j, bool setup_table) {
  switch (f) {
  case 1: return 0.25;
  case 2: return 0.125;
  case 3: return j <= 4 ? 5.0 / 32.0 : 1.0 / 16.0;
  case 4: return j <= 8 ? 125.0 / 1728.0 : j <= 20 ? 25.0 / 864.0 : j <= 26 ? 5.0 / 432.0 : 1.0 / 216.0;
  case 5:
    if (setup_table) return j <= 4 ? 0.095 : j <= 16 ? 0.033778 : 0.053667;
    return j <= 4 ? 0.080153 : j <= 16 ? 0.034335 : 0.066843;
  case 6: return j <= 8 ? 1.0 / 27.0 : j <= 32 ? 1.0 / 54.0 : j <= 56 ? 1.0 / 108.0 : 1.0 / 216.0;
  case 7: return setup_table ? 1.0 / 6.0 : 0.166667;
  case 8: return j <= 6 ? 0.088235 : j <= 15 ? 0.031372 : 0.062745;
  case 9:
    if (j <= 6) return 25.0 / 448.0;
    if (j <= 8) return 5.0 / 224.0;
    if (j <= 10) return 25.0 / 896.0;
    if (j <= 12) return 5.0 / 224.0;
    if (j <= 16) return 25.0 / 896.0;
    if (j <= 24) return 5.0 / 224.0;
    if (j <= 36) return 5.0 / 448.0;
    if (j <= 38) return 0.03198939732142857;
    return 0.015994977937745194;
  default: return 0.0;
  }
}

} // namespace

double node_mass_weight(int32_t f, int32_t j) { return weight(f, j, true); }
double element_node_mass_weight(int32_t f, int32_t j) { return weight(f, j, false); }

// Splits an element's mass among its nodes and gives the part added by mass scaling separately.
// For family 2 with mass 8 and scale 1.5, each node gets 1 and an added 0.5. Both arrays need room
// for all nodes of the element; for an unknown family they are left untouched.
void element_node_mass(int32_t element, int32_t family, double* node_mass, double* added_mass) {
  if (family == 100) {
    const auto m = db_segment(ip_shell_mass);
    const double mass = element >= 1 && element <= m.count ? m(element) : 0.0;
    const auto sn = db_segment(ip_shell_node);
    const bool tri = sn(4 * int64_t{element}) == sn(4 * int64_t{element} - 1);
    for (int k = 0; k < 4; ++k) {
      // Four values are written even for a triangle, whose fourth share is zero because that node
      // repeats the third.
      node_mass[k] = tri ? (k < 3 ? mass / 3.0 : 0.0) : mass / 4.0;
      added_mass[k] = 0.0;
    }
    return;
  }
  double mass = 0, scale = 1;
  int n = 0;
  if (family >= 1 && family <= 9) {
    mass = db_segment(fam_mass[family])(element);
    const auto ms = db_segment(fam_mscale[family]);
    // The scale is the first of two words per element; where the segment is too short it counts as
    // 1.
    scale = 2 * int64_t{element} <= ms.count ? ms(2 * int64_t{element} - 1) : 1.0;
    n = num_element_node[family];
  } else if (family == 91 || family == 92) {
    mass = db_segment(family == 91 ? ip_shellt_mass : ip_shellq_mass)(element);
    const auto ms = db_segment(family == 91 ? ip_shellt_mscale : ip_shellq_mscale);
    scale = 2 * int64_t{element} <= ms.count ? ms(2 * int64_t{element} - 1) : 1.0;
    n = family == 91 ? 3 : 4;
  } else {
    return;
  }
  // Node weights of the solid families, tabulated once.
  static const auto weights = [] {
    std::array<std::array<double, 64>, 10> t{};
    for (int f = 1; f <= 9; ++f)
      for (int j = 1; j <= num_element_node[f]; ++j) t[static_cast<size_t>(f)][static_cast<size_t>(j - 1)] = weight(f, j, false);
    return t;
  }();
  const double* w = family <= 9 ? weights[static_cast<size_t>(family)].data() : nullptr;
  // A scale below 1 is treated as 1, so no mass is taken away.
  const double extra = std::max(scale, 1.0) - 1.0;
  for (int k = 0; k < n; ++k) {
    node_mass[k] = (w ? w[k] : family == 91 ? 1.0 / 3.0 : 0.25) * mass;
    added_mass[k] = node_mass[k] * extra;
  }
}

// The index is the card's number in its keyword, not the element's index in the family, and the
// node ids returned are user ids. The nodes array must hold all nodes of the family.
void get_element_keyword_data(int32_t index, int32_t family, int32_t& element_id, int32_t& part_id, int32_t* nodes) {
  const Records rec(card_id[family]);
  element_id = rec.i(index, 1);
  part_id = rec.i(index, 2);
  const int n = num_element_node[family];
  for (int k = 1; k <= n; ++k) nodes[k - 1] = rec.i(index, k + 2);
  // Same folding as in init_solid_1, but on the copy only; a card already folded there is not
  // changed again.
  if (family == 7 && rec.i(index, 8) == rec.i(index, 7)) nodes[5] = rec.i(index, 9);
}

// Overwrites the card in place, so tables already built from it do not follow. A card without a
// record is silently left alone, and the record must be wide enough for the two ids and all nodes
// of the family.
void set_element_keyword_data(int32_t index, int32_t family, int32_t element_id, int32_t part_id,
                              const int32_t* nodes) {
  const Records rec(card_id[family]);
  int32_t* c = rec.iptr(index);
  if (c == nullptr) return;
  c[0] = element_id;
  c[1] = part_id;
  for (int k = 0; k < num_element_node[family]; ++k) c[k + 2] = nodes[k];
}
