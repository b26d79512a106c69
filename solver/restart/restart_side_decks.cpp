// Restart side decks of springs, rebars, pre-stressed bolts and merged
// nodes, and the tie and refined-interface lines of the restart deck itself,
// built from their store segments.
#include <algorithm>
#include <cmath>
#include <string>
#include <type_traits>
#include <vector>

#include "solver/report/fixed_text.h"
#include "solver/report/fortran_format.h"
#include "solver/restart/restart.h"
#include "solver/store/database.h"
#include "solver/store/database_functions.h"
#include "solver/store/globals.h"

namespace restart {

namespace {

using korvane::deck_write;

// Entry k (from 1) of a segment; 0 outside it.
template <class V>
auto at(const V& v, int64_t k) {
  using T = std::remove_cvref_t<decltype(v(1))>;
  // Reading outside a segment gives 0 here, so an empty array reads as zeros and the loops below
  // need no bounds tests of their own.
  return k >= 1 && k <= v.count ? T(v(k)) : T{};
}

std::string field_int(int64_t v) { return std::to_string(v); }
std::string field_real(double v) { return std::string(korvane::trim(deck_write("(e12.5)", v))); }
std::string field_function(int32_t curve) { return ("fcn(" + std::to_string(curve_i2u(curve)) + ")").substr(0, 20); }

// A split node goes back to the node that ip_split_n2m holds for it; 0 there means the node is its
// own origin.
int32_t origin(int32_t n) {
  if (iglobal(w::split_group_count) == 0) return n;
  const auto n2m = db_segment(ip_split_n2m);
  const int32_t m = at(n2m, n);
  return m != 0 ? m : n;
}

bool marked(const std::vector<char>& marks, int32_t n) {
  return n >= 1 && static_cast<size_t>(n) <= marks.size() && marks[static_cast<size_t>(n - 1)] != 0;
}

}  // namespace

std::vector<std::string> spring_deck_lines() {
  std::vector<std::string> out{long_line("*CONNECTOR_SPRING")};
  const int32_t n = std::max(0, iglobal(w::spring_count));
  const auto data = db_segment(ip_spring_data);
  const auto ids = db_segment(ip_spring_i2u), fail = db_segment(ip_spring_fail);
  const auto psn = db_segment(ip_spring_ptr_sn), sn = db_segment(ip_spring_sn);
  const auto pmn = db_segment(ip_spring_ptr_mn), mn = db_segment(ip_spring_mn);
  for (int32_t i = 1; i <= n; ++i) {
    // Failed springs are left out, so the deck can hold fewer lines than the spring count.
    if (at(fail, i) == 1) continue;
    // Twenty words per spring, counted from 1: word 7 of spring 3 is entry 47. Function numbers
    // and the direction are kept as reals, hence the rounding.
    auto word = [&](int k) { return at(data, 20LL * (i - 1) + k); };
    const auto direction = std::lround(word(7));
    const auto stiffness = static_cast<int32_t>(std::lround(word(8)));
    const auto damping = static_cast<int32_t>(std::lround(word(9)));
    // Word 1 is doubled and word 3 changes its sign on the way to the deck. A function number of 0
    // means a constant, written as a number; otherwise the field becomes fcn(id) with the user id
    // of the curve. The node fields take two steps: the pointer array gives the place in the node
    // list.
    const std::string fields[9] = {
        field_int(at(ids, i)),
        field_int(node_i2u(at(sn, at(psn, i)))),
        field_int(node_i2u(at(mn, at(pmn, i)))),
        field_real(2.0 * word(1)),
        stiffness == 0 ? field_real(-word(3)) : field_function(stiffness),
        damping == 0 ? field_real(word(4)) : field_function(damping),
        field_real(word(5)),
        field_int(direction),
        field_real(word(2)),
    };
    std::string line = fields[0];
    for (int k = 1; k < 9; ++k) line += ", " + fields[k];
    out.push_back(long_line(line.substr(0, 160)));
  }
  out.push_back(long_line("*END"));
  return out;
}

std::vector<std::string> rebar_deck_lines() {
  const int32_t nodes = std::max(0, iglobal(w::rebar_node_count)), trusses = std::max(0, iglobal(w::rebar_truss_count));
  const auto inode = db_segment(ip_rebar_inode), itruss = db_segment(ip_rebar_itruss);
  const auto rtruss = db_segment(ip_rebar_rtruss);
  const auto coord = db_segment(ip_node_coord);
  auto ti = [&](int32_t t, int k) { return at(itruss, 100LL * (t - 1) + k); };
  auto model_node = [&](int32_t r) { return at(inode, 100LL * (r - 1) + 2); };
  // One place more than there are nodes lets rebar node numbers from 1 index directly. Nodes are
  // marked first so that the *NODE part lists just those that a kept truss uses; a word 9 other
  // than 0 drops a truss from the whole deck.
  std::vector<char> used(static_cast<size_t>(nodes) + 1, 0);
  for (int32_t t = 1; t <= trusses; ++t) {
    if (ti(t, 9) != 0) continue;
    for (int k : {1, 2})
      if (ti(t, k) >= 1 && ti(t, k) <= nodes) used[static_cast<size_t>(ti(t, k))] = 1;
  }
  std::vector<std::string> out{short_line("*NODE")};
  for (int32_t r = 1; r <= nodes; ++r) {
    if (!used[static_cast<size_t>(r)]) continue;
    // The rebar node's record points to a model node, whose id and coordinates are written: m = 4
    // reads entries 10 to 12.
    const int32_t m = model_node(r);
    out.push_back(short_line(deck_write("(i10,3(\",\",e16.9))", node_i2u(m), at(coord, 3LL * m - 2),
                                        at(coord, 3LL * m - 1), at(coord, 3LL * m))));
  }
  out.push_back(short_line("*ELEMENT_REBAR"));
  for (int32_t t = 1; t <= trusses; ++t)
    if (ti(t, 9) == 0)
      out.push_back(short_line(deck_write("(i10,3(\",\",i10))", ti(t, 12), ti(t, 10), node_i2u(model_node(ti(t, 1))),
                                          node_i2u(model_node(ti(t, 2))))));
  out.push_back(short_line("*INITIAL_STATE_REBAR"));
  for (int32_t t = 1; t <= trusses; ++t) {
    if (ti(t, 9) != 0) continue;
    auto tr = [&](int k) { return at(rtruss, 100LL * (t - 1) + k); };
    out.push_back(short_line(deck_write("(i10,5(\",\",e10.3))", ti(t, 12), tr(4), tr(5), tr(8), tr(9), tr(11))));
  }
  out.push_back(short_line("*END"));
  return out;
}

std::vector<std::string> bolt_deck_lines() {
  std::vector<std::string> out;
  const int32_t bolts = std::max(0, iglobal(w::bolt_records));
  // No bolts gives an empty list without *END, unlike the spring and rebar decks, which have their
  // keywords and *END even with no entries.
  if (bolts == 0) return out;
  const auto b = db_segment(ip_bolt_idata);
  // Two seed ids per bolt: 10001 and 10002 for the first, 10003 and 10004 for the second. The
  // lower goes with the nut node, the higher with the bolt node.
  int32_t g = 10001;
  for (int32_t k = 1; k <= bolts; ++k) {
    auto word = [&](int j) { return at(b, 10LL * (k - 1) + j); };
    const int32_t bolt_node = node_i2u(origin(word(4))), nut_node = node_i2u(origin(word(5)));
    auto id_text = [](int32_t v) { return std::string(korvane::trim(deck_write("(i8)", v))); };
    out.push_back(short_line("*MERGE"));
    out.push_back(short_line("\"bolt (" + id_text(word(2)) + "," + id_text(word(3)) + ")\""));
    out.push_back(short_line(deck_write("(a,i5,a,i5)", "G, ", g, ", G, ", g + 1)));
    out.push_back(short_line("*GEOMETRY_SEED_NODE"));
    out.push_back(short_line(deck_write("(i5)", g)));
    out.push_back(short_line(deck_write("(i9,a)", nut_node, ", 0, 95.0")));
    out.push_back(short_line("*GEOMETRY_SEED_NODE"));
    out.push_back(short_line(deck_write("(i10)", g + 1)));
    out.push_back(short_line(deck_write("(i9,a)", bolt_node, ", 0, 95.0")));
    g += 2;
  }
  out.push_back(short_line("*END"));
  return out;
}

void merge_lines(const std::vector<char>& marks, std::vector<std::string>& deck, std::vector<std::string>& side) {
  const int32_t nodes = std::max(0, iglobal(w::node_count));
  const auto n2f = db_segment(ip_merge_n2f), face = db_segment(ip_node_merge_face);
  const auto refined = db_segment(ip_node_refmerge), f1 = db_segment(ip_face_1);
  for (int32_t i = 1; i <= nodes; ++i) {
    const int32_t f = at(face, i);
    if (!marked(marks, i) || at(n2f, i) < 0 || f == 0) continue;
    int32_t c[4];
    for (int k = 0; k < 4; ++k) c[k] = at(f1, 6LL * (f - 1) + 1 + k);
    // A triangle has 0 as its fourth node; repeating the third gives the line four nodes and keeps
    // the mark test from failing on 0.
    if (c[3] == 0) c[3] = c[2];
    bool all = true;
    for (int32_t& v : c) {
      // The nodes are traced to their origin before the test, so marks must be set for the
      // original nodes.
      v = origin(v);
      all = all && marked(marks, v);
    }
    if (!all) continue;
    std::vector<std::string>& to = at(refined, i) != 0 ? deck : side;
    // The keyword goes in ahead of the first entry of an empty list, so a list that arrives with
    // other lines in it gets no keyword.
    if (to.empty()) to.push_back(deck_write("(a19)", "*MERGE_NODE_TO_FACE"));
    to.push_back(
        deck_write("(4(i10,\",\"),i10)", node_i2u(i), node_i2u(c[0]), node_i2u(c[1]), node_i2u(c[2]), node_i2u(c[3])));
  }
  // Just the side deck is closed; the lines in deck belong to the restart deck itself.
  if (!side.empty()) side.push_back(deck_write("(a4)", "*END"));
}

std::vector<std::string> refine_interface_lines(const std::vector<char>& marks) {
  std::vector<std::string> out;
  const int32_t faces = std::max(0, iglobal(w::face_count));
  const auto refine = db_segment(ip_face_refine), f1 = db_segment(ip_face_1);
  for (int32_t f = 1; f <= faces; ++f) {
    if (at(refine, f) != 1) continue;
    int32_t c[4];
    bool all = true;
    for (int k = 0; k < 4; ++k) {
      c[k] = at(f1, 6LL * (f - 1) + 1 + k);
      // Unlike in merge_lines, a node of 0 is passed over in the test and written as 0, and split
      // nodes are not traced back.
      if (c[k] > 0) all = all && marked(marks, c[k]);
    }
    if (!all) continue;
    if (out.empty()) out.push_back(deck_write("(a17)", "*REFINE_INTERFACE"));
    auto user = [](int32_t n) { return n > 0 ? node_i2u(n) : 0; };
    out.push_back(deck_write("(3(i10,\",\"),i10)", user(c[0]), user(c[1]), user(c[2]), user(c[3])));
  }
  return out;
}

}  // namespace restart
