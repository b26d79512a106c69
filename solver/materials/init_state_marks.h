#pragma once
// Shared pieces of the set-ups that fill integration-point quantities of the
// solid elements an entity names: node marks of the entity, the test that all
// nodes of an element are marked, and the point variables of the expression
// engine at a position.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "solver/geometry/set_definitions.h"
#include "solver/report/error.h"
#include "solver/store/database.h"
#include "solver/store/database_access.h"
#include "solver/store/database_ip.h"
#include "solver/store/database_functions.h"
#include "solver/store/globals.h"
#include "solver/util/curve.h"

namespace init_state {

// The members (internal node indices) of every split group: the node copies
// that split-capable solids get stand for the node they copy.
inline std::vector<std::vector<int32_t>> split_groups() {
  std::vector<std::vector<int32_t>> out;
  const int32_t groups = iglobal(w::split_group_count), nodes = iglobal(w::node_count);
  if (groups <= 0) return out;
  const auto ptr = db_segment(ip_split_ptr);
  const auto list = db_segment(ip_split_list);
  for (int32_t k = 1; k <= groups && k + 1 <= ptr.count; ++k) {
    std::vector<int32_t> members;
    for (int64_t p = ptr(k); p < ptr(k + 1); ++p) {
      const int64_t at = 12 * (p - 1) + 1;
      const int32_t j = p >= 1 && at <= list.count ? list(at) : 0;
      if (j >= 1 && j <= nodes) members.push_back(j);
    }
    if (members.size() > 1) out.push_back(std::move(members));
  }
  return out;
}

// A mark on one member of a split group marks every member.
inline void spread_over_split_groups(std::vector<int>& marks) {
  for (const auto& members : split_groups()) {
    int mark = 0;
    for (int32_t j : members) mark = std::max(mark, marks[static_cast<size_t>(j - 1)]);
    if (mark != 0)
      for (int32_t j : members) marks[static_cast<size_t>(j - 1)] = mark;
  }
}

// Whether an element set of this user id was defined.
inline bool element_set_defined(int32_t id) {
  const auto ids = db_segment(ip_element_set_id);
  for (int64_t s = 1; s <= ids.count; ++s)
    if (ids(s) == id) return true;
  return false;
}

// Node marks of an entity; an entity that does not exist stops the run with
// the message of its kind and its id against (line, field), and an entity
// kind that selects no nodes with the invalid-entity-type message and the
// kind against the field before it.
inline std::vector<int> mark_entity(int32_t code, int32_t record, int32_t line, int32_t field, int32_t type,
                                    int32_t id) {
  std::vector<int> marks(static_cast<size_t>(std::max(iglobal(w::node_count), 1)) + 1, 0);
  if (type == 2 && mat_u2i(id) == 0) korvane::error1(code, record, line, field, 3, 1, id, 0, 0);
  if (type == 5 && !element_set_defined(id)) korvane::error1(code, record, line, field, 144, 1, id, 0, 0);
  int kind = type, entity = id;
  mark_nodes_in_entity(marks.data(), kind, entity, 0);
  if (kind == -1) korvane::error1(code, record, line, std::max(field - 1, 1), 11, 1, type, 0, 0);
  if (entity == -1) {
    const int32_t message = type == 0 ? 16 : type == 1 ? 7 : type == 6 ? 1 : type == 7 ? 2 : type == 8 ? 89 : 5;
    korvane::error1(code, record, line, field, message, 1, id, 0, 0);
  }
  spread_over_split_groups(marks);
  return marks;
}

// All nodes of the element marked (`nodes` first nodes of its table).
inline bool element_marked(const std::vector<int>& marks, int32_t e, int32_t f, int32_t nodes) {
  int32_t list[64] = {};
  element_nodes(e, f, list);
  for (int32_t k = 0; k < nodes; ++k)
    if (list[k] != 0 && (list[k] < 1 || marks[static_cast<size_t>(list[k] - 1)] == 0)) return false;
  return true;
}

// Point variables x, y, z and X, Y, Z of the expression engine at p.
inline void set_point(const double* p) {
  for (int a = 0; a < 3; ++a) {
    curve_engine_variable(152 + a, p[a]);
    curve_engine_variable(176 + a, p[a]);
  }
}

inline double curve_at(int32_t c, double x) {
  double y = 0.0;
  load_curve(c, x, y);
  return y;
}

inline int32_t points_of(int32_t family) { return iglobal(259 + family); }

// Elastic energy per volume of a strain (engineering shears) in a linear
// elastic solid of shear modulus g and bulk modulus k.
inline double elastic_work(const double* e, double g, double k) {
  const double ev = e[0] + e[1] + e[2];
  double dev = 0.0;
  for (int c = 0; c < 3; ++c) dev += (e[c] - ev / 3.0) * (e[c] - ev / 3.0);
  for (int c = 3; c < 6; ++c) dev += 0.5 * e[c] * e[c];
  return g * dev + 0.5 * k * ev * ev;
}

// Elastic energy that initial strains put into points of the linear elastic
// law (type 1 without viscosity), whose elastic energy is the work done on
// the points: the point's internal energy takes it, so that the elastic
// energy starts from the stored amount and falls to zero (not below) as the
// strain springs back. The run counts it as energy held at the start, and
// each part's share, being no work of the run, stays out of its plastic work.
double& stored_elastic_energy();
inline void keep_elastic_energy(int32_t e, int32_t f, int32_t i, const double* before, const double* after) {
  if (element_mat_type(e, f) != 1) return;
  const auto parm = db_segment(ip_mat_parm);
  const int64_t base = 200LL * (element_mat_id(e, f) - 1);
  if (parm(base + 9) != 0.0) return;
  const double g = parm(base + 197), k = parm(base + 198);
  const double stored = ip_volume(e, f, i) * (elastic_work(after, g, k) - elastic_work(before, g, k));
  stored_elastic_energy() += stored;
  if (f < 1 || f > 9) return;
  static constexpr db_slot<'s'> eint[10] = DB_FAMILY_SLOTS('s', eint);
  float& w = db_word(eint[f], (int64_t{e} - 1) * points_of(f) + i);
  const float was = w;
  w = static_cast<float>(w + stored);
  // What the 32-bit point energy took, to the last bit, is energy the part
  // held from the start, not plastic work of the run: the part record's
  // adjustment of its plastic work (a word of the store, so that a continued
  // run keeps it) takes it off.
  const int32_t p = element_pid(e, f);
  auto pr = db_segment(ip_part_rdata);
  if (p >= 1 && 1000 * int64_t{p} <= pr.size()) pr.data()[1000 * (int64_t{p} - 1) + 62] -= double{w} - double{was};
}

}  // namespace init_state
