// Restart part list: the parts named by the restart reference of *OUTPUT or
// *OUTPUT_STATE, as internal part indices.
#include <algorithm>
#include <vector>

#include "solver/geometry/set_definitions.h"
#include "solver/prep/preprocess.h"
#include "solver/prep/preprocess_keywords.h"
#include "solver/report/error.h"
#include "solver/restart/restart.h"
#include "solver/store/database.h"
#include "solver/store/database_functions.h"
#include "solver/store/global_words.h"
#include "solver/store/globals.h"

namespace {

constexpr int32_t kOutput = preprocess::kw::output;
constexpr int32_t kOutputState = preprocess::kw::output_state;

// A reference that is not sound stops at its field: the entity type and id
// of *OUTPUT_STATE (line 1, fields 1 and 2) when that command gives the
// reference, else those of *OUTPUT (line 2, fields 3 and 4), with the value.
[[noreturn]] void refuse_reference(bool id_field, int32_t message, int32_t value) {
  const bool state = preprocess::records(kOutputState) == 1;
  const int32_t field = (state ? 1 : 3) + (id_field ? 1 : 0);
  korvane::error1(state ? kOutputState : kOutput, 1, state ? 1 : 2, field, message, 1, value, 0, 0);
  korvane::stop_code(1);
}

// Part user ids of the reference; the list is sized from the set it names.
std::vector<int> reference_parts() {
  int32_t& type = iglobal(w::restart_entity_type);
  int32_t& id = iglobal(w::restart_entity_id);
  if (type == 100) {
    type = 7;
    id = -100;
  }
  std::vector<int> parts;
  if (type == 7) {
    int64_t room = int64_t{std::max(0, iglobal(w::part_count))} + 1;
    room = std::max<int64_t>(room, db_segment(ip_part_set_list).count + 1);
    parts.assign(static_cast<size_t>(room), 0);
    int count = 0;
    int set = id;
    const int32_t asked = id;
    mark_parts_in_set(parts.data(), count, set, 0);
    id = set;
    if (id == -1) refuse_reference(true, 2, asked);
    parts.resize(static_cast<size_t>(std::max(0, count)));
  } else if (type == 6) {
    parts.push_back(id);
    if (part_u2i(id, 0) == 0) refuse_reference(true, 1, id);
  } else {
    refuse_reference(false, 11, type);
  }
  return parts;
}

bool reference_empty() { return iglobal(w::restart_entity_id) == 0 && iglobal(w::restart_entity_type) != 100; }

}  // namespace

void init_restart_list(int32_t mode) {
  const std::vector<int> parts = reference_parts();
  iglobal(w::restart_part_count) = static_cast<int32_t>(parts.size());
  if (mode != 2) return;
  auto list = db_segment(ip_restart_list);
  for (size_t k = 0; k < parts.size() && static_cast<int64_t>(k) < list.count; ++k)
    list(static_cast<int64_t>(k) + 1) = part_u2i(parts[k], kOutput);
}

void make_restart_list() {
  iglobal(w::restart_part_count) = 0;
  if (reference_empty()) return;
  init_restart_list(1);
  const int64_t want = iglobal(w::restart_part_count), have = db_segment(ip_restart_list).count;
  if (want > have) db_expand_long("ip_restart_list", 0, want - have, "i");
  init_restart_list(2);
}
