// Companion commands of *VAA and the services the assessment shares.
#include "solver/vaa/vaa_commands.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "input_parser/keyword_catalogue.h"
#include "solver/deck/m_parser.h"
#include "solver/fragment/fragment.h"
#include "solver/geometry/set_definitions.h"
#include "solver/prep/preprocess.h"
#include "solver/report/error.h"
#include "solver/report/info.h"
#include "solver/report/screen.h"
#include "solver/store/database_functions.h"
#include "solver/store/database_history.h"
#include "solver/topology/init_mesh_words.h"
#include "solver/vaa/vaa_internal.h"

namespace vaa {

namespace {

// Selects where the companion commands come from: the deck reader or the keyword store. Counts and
// readers both ask it, so an instance number refers to the same source in each.
bool reader_on() { return iglobal(w::deck_reader) == 1; }

// Solver command ids of the deck reader (its command id plus one).
constexpr int32_t kReaderMasking = input_parser::VAA_MASKING + 1;
constexpr int32_t kReaderSpall = input_parser::VAA_SPALL + 1;
constexpr int32_t kReaderVital = input_parser::VAA_VITAL_VOLUME + 1;

std::string trimmed(std::string_view s) {
  const size_t a = s.find_first_not_of(' ');
  if (a == std::string_view::npos) return {};
  const size_t b = s.find_last_not_of(' ');
  return std::string(s.substr(a, b - a + 1));
}

// A name written in double quotes is the text between them.
std::string unquoted(std::string s) {
  // The length test keeps a lone quote character from serving as both opening and closing quote.
  // Blanks just inside the quotes go too.
  if (s.size() >= 2 && s.front() == '"' && s.back() == '"') s = trimmed(s.substr(1, s.size() - 2));
  return s;
}

// Instance i of a deck-reader command into cmd_data; a failed fetch ends the run.
const m_parser::Command_struct& fetch(int32_t command, int32_t i, const char* name, bool reals) {
  // Preset to failure, so a fetch that leaves the status alone is refused. The returned reference
  // is to the shared cmd_data, so callers copy what they need before the next fetch.
  int32_t status = 1;
  m_parser::parser_get_command(command, i, status);
  const auto& c = m_parser::cmd_data;
  if (status != 0 || c.int_values.empty() || (reals && c.real_values.empty()))
    fatal_text(std::string("Could not retrieve *") + name + " instance " + std::to_string(i));
  return c;
}

float to_float(double v) { return static_cast<float>(v); }

// Part user ids of a masking or vital-volume entity (part or part set); an
// unknown set gives none.
std::vector<int32_t> entity_parts(int32_t type, int32_t id) {
  // Type 7 is a part set; any other type is taken as a single part and its id handed on unchecked.
  // The set id is copied because parts_of_set writes to its argument.
  if (type == 7) {
    int32_t set = id;
    return parts_of_set(set, 0);
  }
  return {id};
}

}  // namespace

void fatal_text(const std::string& text) {
  std::string t = text;
  while (!t.empty() && t.back() == ' ') t.pop_back();
  screen_and_report("Error: " + t);
  // Callers do not guard the code after a fatal_text call, so the stop has to follow the message
  // here.
  korvane::stop_code(1);
}

int32_t command_count() { return preprocess::records(kKeyword); }

Command read_command() {
  Command c;
  const init_mesh::Records rec(kKeyword);
  // No record gives a default Command, so callers check command_count() before they use the
  // fields.
  if (rec.count < 1) return c;
  for (int64_t k = 1; k <= rec.iw; ++k) c.ints.push_back(rec.i(1, k));
  for (int64_t k = 1; k <= rec.rw; ++k) c.reals.push_back(rec.r(1, k));
  c.raw_title = init_mesh::record_title(rec.text(1, 160), 160);
  std::string title;
  korvane::set_title(c.raw_title, title, c.has_title, 160);
  c.title = trimmed(title);
  if (c.title.empty()) c.title = "-no title-";
  return c;
}

bool command_is_vaa() {
  const init_mesh::Records rec(kKeyword);
  // The last integer of the record tells the two assessment commands apart: 1 marks *VAA, anything
  // else the older command.
  return rec.count >= 1 && rec.iw >= 1 && rec.i(1, rec.iw) == 1;
}

std::vector<int32_t> parts_of_set(int32_t& id, int32_t context) {
  // mark_parts_in_set fills a bare array, so the list is first made as long as all set entries and
  // all parts together, then cut to the count returned.
  const int64_t room = std::max<int64_t>(db_segment(ip_part_set_list).size(), 0) + iglobal(w::part_count) + 1;
  std::vector<int32_t> list(static_cast<size_t>(room), 0);
  int count = 0;
  int set = id;
  mark_parts_in_set(list.data(), count, set, context);
  // The set number is handed back through id. The vital-volume checks read -1 there as an unknown
  // set, as opposed to a known but empty one, so pass a copy when the deck id is still needed for
  // a message.
  id = set;
  list.resize(static_cast<size_t>(std::max(count, 0)));
  return list;
}

// Inverts the fragment lists into one array indexed by user element id, where 0 means no fragment.
// The element lists lie back to back: counts of 2 and 3 make entries 1 to 2 belong to fragment 1
// and entries 3 to 5 to fragment 2.
std::vector<int32_t> element_fragment_map() {
  const int32_t largest = std::max(iglobal(w::largest_element_id), 1);
  std::vector<int32_t> map(static_cast<size_t>(largest) + 1, 0);
  const int32_t fragments = iglobal(1081);
  const auto num = db_segment(ip_frag_num);
  const auto list = db_segment(ip_frag_list);
  int64_t at = 0;
  for (int32_t f = 1; f <= fragments && f <= num.size(); ++f)
    for (int32_t k = 0; k < num(f) && at < list.size(); ++k) {
      // The position advances even when the id is out of range and skipped; otherwise later
      // fragments would read their neighbours' entries. An element listed twice keeps the last
      // fragment.
      const int32_t u = list(++at);
      if (u >= 1 && u <= largest) map[static_cast<size_t>(u)] = f;
    }
  return map;
}

// ------------------------------------------------------------------ counts

int32_t vaa_num_masking() {
  return reader_on() ? m_parser::num_cmds(kReaderMasking) : preprocess::records(kKwMasking);
}
int32_t vaa_num_fragments() {
  return reader_on() ? m_parser::num_cmds(kReaderSpall) : preprocess::records(kKwSpall);
}
int32_t vaa_num_vital_volumes() {
  return reader_on() ? m_parser::num_cmds(kReaderVital) : preprocess::records(kKwVital);
}

// ---------------------------------------------------------------- readers

void vaa_get_masking_entity(int32_t i, int32_t& command_id, int32_t& entity_type, int32_t& entity_id) {
  if (reader_on()) {
    const auto& c = fetch(kReaderMasking, i, "VAA_MASKING", false);
    // fetch() guarantees just one integer, so the three read below are checked here.
    if (c.int_values.size() < 3)
      fatal_text("*VAA_MASKING instance " + std::to_string(i) + " requires coid, entype and enid");
    command_id = c.int_value(1), entity_type = c.int_value(2), entity_id = c.int_value(3);
    return;
  }
  const init_mesh::Records rec(kKwMasking);
  command_id = rec.i(i, 1), entity_type = rec.i(i, 2), entity_id = rec.i(i, 3);
}

void vaa_get_fragment(int32_t i, int32_t& material_id, float& cone_angle, float& cone_height, float& intensity) {
  if (reader_on()) {
    const auto& c = fetch(kReaderSpall, i, "VAA_SPALL", true);
    // Missing reals read as 0. vaa_validate_fragments then refuses a zero cone angle or height,
    // while a zero intensity passes.
    auto real = [&](size_t k) { return k < c.real_values.size() ? c.real_values[k] : 0.0; };
    material_id = c.int_value(1);
    cone_angle = to_float(real(0)), cone_height = to_float(real(1)), intensity = to_float(real(2));
    return;
  }
  const init_mesh::Records rec(kKwSpall);
  // The store counts both its integer and its real columns from 1, so r(i, 1) is the same value as
  // real(0) of the deck reader.
  material_id = rec.i(i, 1);
  cone_angle = to_float(rec.r(i, 1)), cone_height = to_float(rec.r(i, 2)), intensity = to_float(rec.r(i, 3));
}

void vaa_get_vital_volume(int32_t i, std::string& title, int32_t& command_id, int32_t& entity_type,
                          int32_t& entity_id, float& sensitivity) {
  if (reader_on()) {
    const auto& c = fetch(kReaderVital, i, "VAA_VITAL_VOLUME", true);
    // Both sources end in the same steps, blanks trimmed and then quotes removed, so the title
    // does not depend on which one was read.
    title = unquoted(trimmed(std::string_view(c.title.data(), c.title.size()).substr(0, 160)));
    // Integers are counted from 1 and missing ones read as 0, which leaves it to the vital-volume
    // checks to refuse them with a proper message.
    auto integer = [&](int k) { return k <= static_cast<int>(c.int_values.size()) ? c.int_value(k) : 0; };
    command_id = integer(1), entity_type = integer(2), entity_id = integer(3);
    sensitivity = to_float(c.real_values.empty() ? 0.0 : c.real_values[0]);
    return;
  }
  const init_mesh::Records rec(kKwVital);
  std::string t;
  int32_t nonblank = 0;
  korvane::set_title(init_mesh::record_title(rec.text(i, 160), 160), t, nonblank, 160);
  title = unquoted(trimmed(t));
  command_id = rec.i(i, 1), entity_type = rec.i(i, 2), entity_id = rec.i(i, 3);
  sensitivity = to_float(rec.r(i, 1));
}

// ------------------------------------------------------------ mark builders

void vaa_build_masking_parts(std::vector<int32_t>& part_marks) {
  // Indexed by internal part number; slot 0 stays unused so that part p sits at index p. Cleared
  // once, so the marks of all instances add up.
  part_marks.assign(static_cast<size_t>(std::max(iglobal(w::part_count), 0)) + 1, 0);
  const int32_t n = vaa_num_masking();
  for (int32_t i = 1; i <= n; ++i) {
    int32_t coid = 0, type = 0, id = 0;
    vaa_get_masking_entity(i, coid, type, id);
    for (int32_t u : entity_parts(type, id)) {
      // Deck ids are turned into internal numbers here. A part that is not known is skipped
      // without a message, since reporting it is the task of vaa_validate_masking.
      const int32_t p = part_u2i(u, 0);
      if (p >= 1 && p < static_cast<int32_t>(part_marks.size())) part_marks[static_cast<size_t>(p)] = 1;
    }
  }
}

void vaa_build_masking_nodes(std::vector<int32_t>& node_marks) {
  node_marks.assign(static_cast<size_t>(std::max(iglobal(w::node_count), 0)) + 1, 0);
  const int32_t n = vaa_num_masking();
  for (int32_t i = 1; i <= n; ++i) {
    int32_t coid = 0, type = 0, id = 0;
    vaa_get_masking_entity(i, coid, type, id);
    // The node variant passes the entity type and id straight on, so parts and part sets are
    // resolved inside mark_nodes_in_entity rather than by entity_parts.
    mark_nodes_in_entity(marks_from_1(node_marks), type, id, 0);
  }
}

void vaa_load_fragment_materials(std::vector<float>& material_table) {
  const int32_t n = vaa_num_fragments();
  for (int32_t i = 1; i <= n; ++i) {
    int32_t mid = 0;
    float ang = 0, h = 0, f = 0;
    vaa_get_fragment(i, mid, ang, h, f);
    const int32_t m = mat_u2i(mid);
    // Each material owns ten floats starting at ten times its internal number, and the spall data
    // fill the last three: material 3 uses entries 37 to 39. The caller provides the table; a
    // material that is unknown or lies past its end is skipped.
    const size_t row = 10 * static_cast<size_t>(m);
    if (m < 1 || row + 10 > material_table.size()) continue;
    material_table[row + 7] = ang;
    material_table[row + 8] = h;
    material_table[row + 9] = f;
  }
}

void vaa_masking_error(const std::string& text) { fatal_text(text); }
void vaa_fragment_error(const std::string& text) { fatal_text(text); }
void vaa_vital_volume_error(const std::string& text) { fatal_text(text); }

// ------------------------------------------------------------------ checks

void vaa_validate_masking() {
  const int32_t n = vaa_num_masking();
  // The requirements below apply to decks that use the command; without an instance nothing is
  // checked.
  if (n < 1) return;
  if (command_count() != 1) vaa_masking_error("*VAA_MASKING requires exactly one *VAA command");
  if (!command_is_vaa()) vaa_masking_error("*VAA_MASKING is not supported with *VULNERABLE_AREA_ASSESSMENT");
  std::set<int32_t> ids;
  // A refusal of an instance stops at its data line and field with a
  // numbered message; the check's own text follows it.
  auto refuse = [](int32_t i, int32_t field, int32_t message, int32_t value, const std::string& text) {
    korvane::error_detail(text);
    korvane::error1(kKwMasking, i, 1, field, message, 1, value, 0, 0);
    // Ends the run even if error1 comes back, so the checks after a refusal can rely on the value
    // having passed.
    korvane::stop_code(1);
  };
  for (int32_t i = 1; i <= n; ++i) {
    int32_t coid = 0, type = 0, id = 0;
    vaa_get_masking_entity(i, coid, type, id);
    const std::string at = "*VAA_MASKING instance " + std::to_string(i);
    if (coid < 1) refuse(i, 1, 233, coid, at + " has a non-positive command ID");
    // insert() reports false for an id already in the set, so the second instance of a pair is the
    // one refused.
    if (!ids.insert(coid).second) vaa_masking_error("Duplicate *VAA_MASKING command ID: " + std::to_string(coid));
    if (type != 6 && type != 7) refuse(i, 2, 123, type, at + " entity type must be P or PS");
    // The message number follows the entity type, 2 for a part set and 1 for a part.
    if (id < 1) refuse(i, 3, type == 7 ? 2 : 1, id, at + " has a non-positive entity ID");
    if (type == 7) {
      int32_t set = id;
      const std::vector<int32_t> parts = parts_of_set(set, 0);
      if (parts.empty()) refuse(i, 3, 2, id, "Unknown or empty *VAA_MASKING part set: " + std::to_string(id));
      bool elements = false;
      for (int32_t u : parts) {
        const int32_t p = part_u2i(u, 0);
        // Has to come before empty_part, which takes an internal part number.
        if (p < 1)
          refuse(i, 3, 1, u,
                 "*VAA_MASKING part set " + std::to_string(id) + " contains an unknown part " + std::to_string(u));
        // One part with elements is enough for a set: a set of an empty and a filled part passes.
        // A part named directly must have elements itself.
        elements = elements || empty_part(p) == 0;
      }
      if (!elements) refuse(i, 3, 92, id, "*VAA_MASKING part set contains no elements: " + std::to_string(id));
    } else {
      const int32_t p = part_u2i(id, 0);
      if (p < 1) refuse(i, 3, 1, id, "Unknown *VAA_MASKING part: " + std::to_string(id));
      if (empty_part(p) != 0) refuse(i, 3, 92, id, "*VAA_MASKING part contains no elements: " + std::to_string(id));
    }
  }
}

void vaa_validate_fragments() {
  const int32_t n = vaa_num_fragments();
  if (n < 1) return;
  if (command_count() != 1) korvane::error0(kKwSpall, 1, 1, 1, 354, 1);
  if (!command_is_vaa()) korvane::error0(kKwSpall, 1, 1, 1, 357, 1);
  // Spall data are refused without a vital volume, so this command depends on both *VAA and
  // *VAA_VITAL_VOLUME.
  if (vaa_num_vital_volumes() < 1) korvane::error0(kKwSpall, 1, 1, 1, 358, 1);
  const Command c = read_command();
  // Integer 7 of the command names the table by its deck id; the record below is reached through
  // the internal number, counted from 1.
  const int32_t table = table_u2i(c.i(7));
  if (table < 1) korvane::error1(kKeyword, 1, 2 + c.has_title, 5, 216, 1, c.i(7), 0, 0);
  std::set<int32_t> first_column;
  {
    const auto td = db_segment(ip_table_idata);
    const auto tv = db_segment(ip_table_val);
    // Follows the record layout written by init_table, read here with positions from 1: table 2
    // has b = 100, so its columns, rows and first cell are at 102, 103 and 104. A change of that
    // layout has to be made here as well.
    const int64_t b = 100LL * (table - 1);
    const int32_t cols = td(b + 2), rows = td(b + 3), start = td(b + 4);
    for (int32_t r = 1; r <= rows && cols >= 1; ++r) {
      const int64_t at = start + int64_t{r - 1} * cols;
      // The first column holds material ids as reals, hence the rounding. With the first cell at
      // 13 and 4 columns, the id of row 2 is at 17.
      if (at >= 1 && at <= tv.size()) first_column.insert(static_cast<int32_t>(std::lround(tv(at))));
    }
  }
  std::set<int32_t> mids;
  for (int32_t i = 1; i <= n; ++i) {
    int32_t mid = 0;
    float ang = 0, h = 0, f = 0;
    vaa_get_fragment(i, mid, ang, h, f);
    if (mid < 1) korvane::error1(kKwSpall, i, 1, 1, 3, 1, mid, 0, 0);
    // NaN compares false with every limit and would pass the range tests, so finiteness is tested
    // first. Both limits are excluded: 0 and 180 degrees are refused.
    if (!std::isfinite(ang) || ang <= 0.0f || ang >= 180.0f) korvane::error0(kKwSpall, i, 1, 2, 359, 1);
    if (!std::isfinite(h) || h <= 0.0f) korvane::error0(kKwSpall, i, 1, 3, 360, 1);
    // Zero is allowed here, unlike for angle and height.
    if (!std::isfinite(f) || f < 0.0f) korvane::error0(kKwSpall, i, 1, 4, 361, 1);
    if (!mids.insert(mid).second) korvane::error1(kKwSpall, i, 1, 1, 50, 1, mid, 0, 0);
    if (mat_u2i(mid) < 1) korvane::error1(kKwSpall, i, 1, 1, 3, 1, mid, 0, 0);
    // A known material is not enough: it also needs a row of its own in the command's table, found
    // by the ids collected above.
    if (first_column.count(mid) == 0) korvane::error1(kKwSpall, i, 1, 1, 362, 1, mid, 0, 0);
  }
}

void vaa_validate_vital_volumes() {
  const int32_t n = vaa_num_vital_volumes();
  if (n < 1) return;
  if (command_count() != 1) korvane::error0(kKwVital, 1, 1, 1, 354, 1);
  // The older command's run has no vital volumes: they would be read and
  // never used.
  if (!command_is_vaa()) korvane::error0(kKwVital, 1, 1, 1, 357, 1);
  const Command c = read_command();
  const int32_t line = 2 + c.has_title;
  // Integers 5 and 6 of the command are the type and id of the protected entity, against which
  // each vital volume is checked further down.
  const int32_t ptype = c.i(5), pid = c.i(6);
  if (ptype != 6 && ptype != 7) korvane::error0(kKeyword, 1, line, 3, 123, 1);
  // Parts of the protected entity.
  std::vector<int32_t> protected_part(static_cast<size_t>(std::max(iglobal(w::part_count), 0)) + 1, 0);
  if (ptype == 7) {
    int32_t set = pid;
    const std::vector<int32_t> parts = parts_of_set(set, 0);
    // Unknown and empty sets get different messages, so the -1 has to be tested before the empty
    // list, which alone would not tell them apart.
    if (set == -1) korvane::error1(kKeyword, 1, line, 4, 277, 1, pid, 0, 0);
    if (parts.empty()) korvane::error1(kKeyword, 1, line, 4, 278, 1, pid, 0, 0);
    bool elements = false;
    for (int32_t u : parts) {
      const int32_t p = part_u2i(u, 0);
      // Unknown parts of the protected set are passed over, whereas an unknown part in a vital
      // volume's set is an error below.
      if (p < 1) continue;
      protected_part[static_cast<size_t>(p)] = 1;
      elements = elements || empty_part(p) == 0;
    }
    if (!elements) korvane::error1(kKeyword, 1, line, 4, 92, 1, pid, 0, 0);
  } else {
    const int32_t p = part_u2i(pid, 0);
    if (p < 1) korvane::error1(kKeyword, 1, line, 4, 1, 1, pid, 0, 0);
    if (empty_part(p) != 0) korvane::error1(kKeyword, 1, line, 4, 92, 1, pid, 0, 0);
    // The test for p < 1 has to stop the run before this line, because p is used as an index.
    protected_part[static_cast<size_t>(p)] = 1;
  }
  for (int32_t i = 1; i <= n; ++i) {
    std::string title;
    int32_t coid = 0, type = 0, id = 0;
    float s = 0;
    vaa_get_vital_volume(i, title, coid, type, id, s);
    if (title.empty()) korvane::error0(kKwVital, i, 1, 1, 245, 1);
    if (coid < 1) korvane::error1(kKwVital, i, 2, 1, 233, 1, coid, 0, 0);
    // Reading instance j fetches again into shared storage, which is harmless because the values
    // of instance i are already copied to locals. The later of two equal ids is reported.
    for (int32_t j = 1; j < i; ++j) {
      std::string t2;
      int32_t c2 = 0, ty2 = 0, id2 = 0;
      float s2 = 0;
      vaa_get_vital_volume(j, t2, c2, ty2, id2, s2);
      if (c2 == coid) korvane::error1(kKwVital, i, 2, 1, 208, 1, coid, 0, 0);
    }
    if (type != 6 && type != 7) korvane::error0(kKwVital, i, 2, 2, 123, 1);
    if (id < 1) korvane::error1(kKwVital, i, 2, 3, type == 6 ? 1 : 2, 1, id, 0, 0);
    // Both ends are valid, so a sensitivity of exactly 0 or 1 is accepted.
    if (!std::isfinite(s) || s < 0.0f || s > 1.0f) korvane::error0(kKwVital, i, 2, 4, 355, 1);
    if (type == 7) {
      int32_t set = id;
      const std::vector<int32_t> parts = parts_of_set(set, 0);
      if (set == -1) korvane::error1(kKwVital, i, 2, 3, 277, 1, id, 0, 0);
      if (parts.empty()) korvane::error1(kKwVital, i, 2, 3, 278, 1, id, 0, 0);
      bool elements = false;
      for (int32_t u : parts) {
        const int32_t p = part_u2i(u, 0);
        if (p < 1) korvane::error1(kKwVital, i, 2, 3, 1, 1, u, 0, 0);
        // Every part of a vital volume must belong to the protected entity: with parts 1, 2 and 3
        // protected, a set of 2 and 4 is refused at 4. The message names the offending part, not
        // the set.
        if (protected_part[static_cast<size_t>(p)] == 0) korvane::error1(kKwVital, i, 2, 3, 356, 1, u, 0, 0);
        elements = elements || empty_part(p) == 0;
      }
      if (!elements) korvane::error1(kKwVital, i, 2, 3, 92, 1, id, 0, 0);
    } else {
      const int32_t p = part_u2i(id, 0);
      if (p < 1) korvane::error1(kKwVital, i, 2, 3, 1, 1, id, 0, 0);
      if (empty_part(p) != 0) korvane::error1(kKwVital, i, 2, 3, 92, 1, id, 0, 0);
      // The same membership rule for a single part. It comes after the unknown-part test because p
      // indexes the marks.
      if (protected_part[static_cast<size_t>(p)] == 0) korvane::error1(kKwVital, i, 2, 3, 356, 1, id, 0, 0);
    }
  }
}

}  // namespace vaa
