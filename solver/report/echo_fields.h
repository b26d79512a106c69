// Labelled echo lines of the run report shared by the set-up echoes: the
// label set into the 30-column label field, then the value.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "solver/report/info.h"
#include "solver/store/database_functions.h"

namespace korvane::echo_fields {

inline std::string label(std::string_view text) { return report_label(text); }
inline void echo_i(std::string_view text, int32_t v) { write_iinfo(label(text), v, 30, 1); }
inline void echo_r(std::string_view text, double v) { write_rinfo(label(text), v, 30); }
inline void echo_c(std::string_view text, std::string_view v) {
  write_cinfo(label(text), v, 30, static_cast<int32_t>(v.size()));
}

// Text without its trailing blanks.
inline std::string trimmed(std::string s) {
  s.erase(s.find_last_not_of(' ') + 1);
  return s;
}

// Display name of an entity type ("PART", "PART_SET", ...), without padding.
inline std::string entity_name(int32_t type) {
  char name[21] = {};
  get_entity_type(type, name);
  return trimmed(std::string(name, 20));
}

}  // namespace korvane::echo_fields
