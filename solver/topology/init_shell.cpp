/*
 * Enters the shells into the model's database in stages and splits them into triangles and
 * quadrilaterals. The first three functions count node-to-element pairs on top of the solids'
 * counts, fill the pairs and id tables, then renumber the shells by user id and store their nodes
 * and parts. init_shell_type_list then makes the two lists that the remaining functions walk.
 * These stages must keep this order, interleaved with those of the solids, because each reads what
 * the one before left in the shared tables.
 */
#include <algorithm>

#include "solver/store/database.h"
#include "solver/store/database_functions.h"
#include "solver/report/error.h"
#include "solver/store/globals.h"
#include "solver/topology/init_mesh_words.h"
#include "solver/topology/init_solid.h"

using namespace init_mesh;

namespace {

int32_t shell_cards() { return std::min(iglobal(w::shell_count), ip_pointer_count(kw_element_shell)); }
int32_t& u2i_word(int64_t e, int j) { return db_segment(ip_element_u2i)(3 * (e - 1) + j); }
int32_t& u2k_word(int64_t e, int j) { return db_segment(ip_element_u2k)(2 * (e - 1) + j); }

// Internal nodes of a shell card (N4 = N3 for a triangle); unknown ids stop.
void card_nodes(const Records& rec, int32_t r, int32_t* n) {
  for (int k = 1; k <= 4; ++k) {
    const int32_t id = rec.i(r, k + 2);
    // A card of three nodes: say how a triangle is written.
    if (k == 4 && id == 0) korvane::error0(kw_element_shell, r, 1, k + 2, 834, 1);
    n[k - 1] = node_u2i(id, 0);
    if (n[k - 1] == 0) korvane::error1(kw_element_shell, r, 1, k + 2, 16, 1, id, 0, 1);
  }
}

} // namespace

// Must follow init_solid_1 and precede init_solid_2, as the running sum covers the counts of both
// element kinds. Afterwards c1(k) is the last pair of node k: counts of 2 and 3 become 2 and 5.
void init_shell_1() {
  const Records rec(kw_element_shell);
  const int32_t nn = iglobal(w::node_count);
  for (int32_t r = 1; r <= shell_cards(); ++r) {
    int32_t n[4];
    card_nodes(rec, r, n);
    auto c1 = db_segment(ip_node_ccon1);
    for (int k = 0; k < 3; ++k) c1(n[k]) += 1;
    // A triangle's repeated node is counted once, to match the pairs init_shell_2 writes.
    if (n[3] != n[2]) c1(n[3]) += 1;
  }
  auto c1 = db_segment(ip_node_ccon1);
  if (c1.count < int64_t{nn} + 1) db_fatal("node-to-element offsets not sized");
  int32_t sum = 0;
  for (int32_t k = 1; k <= nn; ++k) {
    sum += c1(k);
    c1(k) = sum;
  }
  c1(nn + 1) = sum;
}

// Runs after init_solid_2, which has taken its pairs from the end of the same ranges. Placing a
// pair lowers c1 by one, so once all are in, c1(k) is one below node k's first pair.
void init_shell_2() {
  const Records rec(kw_element_shell);
  const int32_t nn = iglobal(w::node_count);
  for (int32_t r = 1; r <= shell_cards(); ++r) {
    int32_t n[4];
    card_nodes(rec, r, n);
    for (int k = 0; k < 4; ++k) {
      if (k == 3 && n[3] == n[2]) break;
      auto c1 = db_segment(ip_node_ccon1);
      const int32_t p = c1(n[k]);
      auto c2 = db_segment(ip_node_ccon2);
      if (p < 1 || 2 * int64_t{p} > c2.count) db_fatal("node-to-element pairs not sized");
      // Only the user id is stored for now; init_shell_3 swaps it for index and family.
      c2(2 * int64_t{p} - 1) = rec.i(r, 1);
      c1(n[k]) = p - 1;
    }
  }
  int32_t c = 0;
  const int32_t L = iglobal(w::largest_element_id);
  for (int32_t r = 1; r <= shell_cards(); ++r) {
    const int32_t e = rec.i(r, 1);
    // The range test has to come first, as u2i_word indexes by e. A nonzero first word means that
    // a solid or an earlier shell has the id.
    if (e < 1 || e > L || u2i_word(e, 1) != 0)
      korvane::error1(kw_element_shell, r, 1, 1, e < 1 ? 9 : 27, 1, e, 0, 2);
    ++c;
    u2i_word(e, 1) = c;
    u2i_word(e, 2) = 100;
    u2i_word(e, 3) = 100;
    u2k_word(e, 1) = r;
    u2k_word(e, 2) = 100;
  }
  auto c1 = db_segment(ip_node_ccon1);
  // Turns the offsets into one-based starts: with counts 2 and 3, c1 goes from 0, 2, 5 to 1, 3, 6,
  // so node 2 owns pairs 3 to 5.
  for (int32_t k = 1; k <= nn + 1; ++k) c1(k) += 1;
}

void init_shell_3() {
  const Records rec(kw_element_shell);
  const int32_t L = iglobal(w::largest_element_id);
  int32_t s = 0;
  const PartIndex part_index;
  auto family_of = db_segment(ip_element_u2i);
  // Walking by user id makes the index independent of card order: cards with ids 20 and 10 get
  // indexes 2 and 1.
  for (int32_t e = 1; e <= L; ++e) {
    if (family_of(3 * int64_t{e}) != 100) continue;
    ++s;
    const int32_t r = u2k_word(e, 1);
    korvane::error_code(kw_element_shell, r, -1, -1);
    u2i_word(e, 1) = s;
    u2i_word(e, 2) = 100;
    auto i2u = db_segment(ip_shell_i2u);
    auto sn = db_segment(ip_shell_node);
    auto sp = db_segment(ip_shell_pid);
    if (s > i2u.count || 4 * int64_t{s} > sn.count || s > sp.count) db_fatal("shell table not sized");
    i2u(s) = e;
    int32_t n[4];
    card_nodes(rec, r, n);
    for (int k = 0; k < 4; ++k) db_segment(ip_shell_node)(4 * int64_t{s - 1} + k + 1) = n[k];
    const int32_t pid = rec.i(r, 2);
    const int32_t p = part_index(pid);
    if (p == 0) korvane::error1(kw_element_shell, r, 1, 2, 1, 1, pid, 0, 3);
    db_segment(ip_shell_pid)(s) = p;
    const int32_t t = part_mtype(p);
    if (t != 1 && t != 3 && t != 4 && t != 28)
      korvane::error1(kw_element_shell, r, 1, 2, 338, 1, mat_i2u(part_mid(p)), 0, 4);
    family_of = db_segment(ip_element_u2i);  // a report may have grown the store
  }
  iglobal(w::shell_count) = s;
  // Node-to-element pairs from user ids to (index, family).
  const int32_t nn = iglobal(w::node_count);
  auto c1 = db_segment(ip_node_ccon1);
  auto c2 = db_segment(ip_node_ccon2);
  if (c1.count < int64_t{nn} + 1) return;
  const auto u2i = db_segment(ip_element_u2i);
  // Copies whatever u2i holds, so init_solid_5 must have set the solids' words by now. A second
  // run would take the new indexes for user ids.
  for (int32_t p = c1(1); p < c1(nn + 1); ++p) {
    const int32_t u = c2(2 * int64_t{p} - 1);
    if (u < 1 || u > L) continue;
    c2(2 * int64_t{p} - 1) = u2i(3 * int64_t{u} - 2);
    c2(2 * int64_t{p}) = u2i(3 * int64_t{u} - 1);
  }
}

// Any pass but 2 only counts. Pass 2 counts again from zero, so it gives the same numbers while it
// writes the tables: triangle, quadrilateral, triangle become triangle 1, quadrilateral 1,
// triangle 2.
void init_shell_type_list(int32_t pass) {
  const int32_t ns = iglobal(w::shell_count);
  iglobal(w::shellt_count) = iglobal(w::shellq_count) = 0;
  for (int32_t s = 1; s <= ns; ++s) {
    const auto sn = db_segment(ip_shell_node);
    const int32_t* n = sn.data() + 4 * int64_t{s - 1};
    const bool tri = n[2] == n[3];
    const int32_t t = tri ? ++iglobal(w::shellt_count) : ++iglobal(w::shellq_count);
    if (pass != 2) continue;
    const int32_t nodes[4] = {n[0], n[1], n[2], n[3]};
    const int32_t pid = db_segment(ip_shell_pid)(s);
    if (tri) {
      db_segment(ip_shellt_to_shell)(t) = s;
      db_segment(ip_shell_to_shellt)(s) = t;
      for (int k = 0; k < 3; ++k) db_segment(ip_shellt_node)(3 * int64_t{t - 1} + k + 1) = nodes[k];
      db_segment(ip_shellt_pid)(t) = pid;
    } else {
      db_segment(ip_shellq_to_shell)(t) = s;
      db_segment(ip_shell_to_shellq)(s) = t;
      for (int k = 0; k < 4; ++k) db_segment(ip_shellq_node)(4 * int64_t{t - 1} + k + 1) = nodes[k];
      db_segment(ip_shellq_pid)(t) = pid;
    }
  }
}

void init_shell_thickness() {
  // The array does not get in the way of w::shellt_count, since a name before :: is looked up
  // among namespaces and types only. The five shares add up to 0.999995.
  static constexpr float w[5] = {0.05f, 0.27222f, 0.355555f, 0.27222f, 0.05f};
  for (int type = 0; type < 2; ++type) {
    const int m = type == 0 ? 3 : 4;
    const int32_t count = type == 0 ? iglobal(w::shellt_count) : iglobal(w::shellq_count);
    for (int32_t t = 1; t <= count; ++t) {
      const int32_t p = db_segment(type == 0 ? ip_shellt_pid : ip_shellq_pid)(t);
      const double h = db_segment(ip_part_rdata)(1000 * int64_t{p - 1} + 2);
      auto th = db_segment(type == 0 ? ip_shellt_thick : ip_shellq_thick);
      for (int k = 1; k <= 5; ++k)
        for (int i = 1; i <= m; ++i) th(int64_t{t - 1} * 5 * m + m * (k - 1) + i) = static_cast<double>(w[k - 1]) * h;
    }
  }
}

// Element t owns entries loc(t) to loc(t + 1) - 1, and each total is one past the end. Two
// triangles with 2 state variables take 30 entries each: loc is 1, 31, 61 and total_t is 61.
void init_shell_history(int64_t& total_t, int64_t& total_q) {
  for (int type = 0; type < 2; ++type) {
    const int npts = type == 0 ? 15 : 20;
    const int32_t count = type == 0 ? iglobal(w::shellt_count) : iglobal(w::shellq_count);
    auto loc = db_segment(type == 0 ? ip_shellt_lochis : ip_shellq_lochis);
    if (loc.count < int64_t{count} + 1) db_fatal("shell history locations not sized");
    loc(1) = 1;
    for (int32_t t = 1; t <= count; ++t) {
      const int32_t p = db_segment(type == 0 ? ip_shellt_pid : ip_shellq_pid)(t);
      const int32_t mt = part_mtype(p);
      const int32_t nsv = mt >= 1 && mt <= number_of_state_variables_words ? number_of_state_variables(mt) : 0;
      loc(t + 1) = loc(t) + int64_t{npts} * nsv;
    }
    (type == 0 ? total_t : total_q) = loc(int64_t{count} + 1);
  }
}

// Has to follow init_shell_3, which finds shells by family 100; from here on the id table names
// them as 91 or 92.
void init_shell_type() {
  for (int32_t t = 1; t <= iglobal(w::shellt_count); ++t) {
    const int32_t u = element_i2u(t, 91);
    u2i_word(u, 1) = t;
    u2i_word(u, 2) = u2i_word(u, 3) = 91;
  }
  for (int32_t q = 1; q <= iglobal(w::shellq_count); ++q) {
    const int32_t u = element_i2u(q, 92);
    u2i_word(u, 1) = q;
    u2i_word(u, 2) = u2i_word(u, 3) = 92;
  }
}

void init_shell_tensor() {
  static constexpr double I[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  for (int type = 0; type < 2; ++type) {
    const int32_t count = type == 0 ? iglobal(w::shellt_count) : iglobal(w::shellq_count);
    auto r = db_segment(type == 0 ? ip_shellt_rmat : ip_shellq_rmat);
    // A segment with room for fewer elements is filled only as far as it goes.
    for (int64_t t = 0; t < count && 9 * (t + 1) <= r.count; ++t) std::copy_n(I, 9, r.data() + 9 * t);
  }
}
