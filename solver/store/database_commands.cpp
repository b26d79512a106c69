// Command-instance utilities: duplicate removal, source positions, entity
// names, parameter descriptions, text forms of numbers.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>
#include <unordered_map>
#include <vector>

#include "solver/store/database.h"
#include "solver/store/database_functions.h"
#include "solver/store/set_member_places.h"
#include "solver/store/globals.h"

namespace {

// Instance layout of the two keywords whose duplicates are removed.
constexpr int64_t mat_ints = 2, mat_reals = 62, mat_chars = 160;
constexpr int64_t part_reals = 8, part_chars = 160;

// Offset (0-based) of the integer block of each part instance, walking the
// length words; false when a block does not fit the given number of words.
bool part_offsets(const int32_t* ikey, int64_t count, int64_t words, std::vector<int64_t>* offsets) {
  int64_t pos = 0;
  for (int64_t k = 0; k < count; ++k) {
    if (pos >= words) return false;
    const int64_t n = ikey[pos];
    if (n < 0 || pos + n + 4 > words) return false;
    if (offsets) offsets->push_back(pos);
    pos += n + 4;
  }
  if (offsets) offsets->push_back(pos);
  return true;
}

} // namespace

void compare_i_vectors(const int32_t* a, const int32_t* b, int32_t n, int32_t& same) {
  for (int32_t j = 0; j < n; ++j)
    if (a[j] != b[j]) {
      same = 0;
      return;
    }
}

void compare_r_vectors(const double* a, const double* b, int32_t n, int32_t& same) {
  for (int32_t j = 0; j < n; ++j)
    if (!(a[j] == b[j])) {
      same = 0;
      return;
    }
}

namespace {

uint64_t mix_word(uint64_t h, uint64_t v) {
  h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
  return h * 0xff51afd7ed558ccdULL;
}

// Hash of the compared words of an instance: zeros of either sign hash alike,
// as they compare equal.
uint64_t instance_hash(const int32_t* iv, int64_t ni, const double* rv, int64_t nr) {
  uint64_t h = static_cast<uint64_t>(ni);
  for (int64_t k = 0; k < ni; ++k) h = mix_word(h, static_cast<uint32_t>(iv[k]));
  for (int64_t k = 0; k < nr; ++k) {
    const double d = rv[k] == 0.0 ? 0.0 : rv[k];
    uint64_t b;
    std::memcpy(&b, &d, sizeof b);
    h = mix_word(h, b);
  }
  return h;
}

// Marks each instance that equals an earlier kept one; the kept instances are
// the first of each set of equal instances (one containing NaN equals none).
// same(a, b) compares two instances. Linear in the count: each instance is
// compared only with kept instances of its hash.
template <class Hash, class Same>
std::vector<char> mark_duplicates(int64_t count, Hash hash, Same same) {
  std::vector<char> dup(static_cast<size_t>(count), 0);
  size_t size = 16;
  while (size < 2 * static_cast<size_t>(count)) size *= 2;
  std::vector<uint64_t> keys(size);
  std::vector<int64_t> kept(size, -1);
  for (int64_t k = 0; k < count; ++k) {
    const uint64_t h = hash(k);
    size_t slot = h & (size - 1);
    for (; kept[slot] >= 0; slot = (slot + 1) & (size - 1))
      if (keys[slot] == h && same(kept[slot], k)) {
        dup[k] = 1;
        break;
      }
    if (!dup[k]) keys[slot] = h, kept[slot] = k;
  }
  return dup;
}

} // namespace

void remove_duplicated_command_1(int32_t* ikey, double* rkey, char* ckey, int32_t* ifcn, double* rfcn,
                                 int32_t keyword) {
  const int64_t count = ip_pointer_count(keyword);
  int64_t kept = 0;
  if (keyword == 9) {
    const auto dup = mark_duplicates(
        count, [&](int64_t k) { return instance_hash(ikey + k * mat_ints, mat_ints, rkey + k * mat_reals, mat_reals); },
        [&](int64_t a, int64_t b) {
          int32_t same = 1;
          compare_i_vectors(ikey + a * mat_ints, ikey + b * mat_ints, mat_ints, same);
          compare_r_vectors(rkey + a * mat_reals, rkey + b * mat_reals, mat_reals, same);
          return same != 0;
        });
    auto move_to = [](auto* seg, int64_t w, int64_t from, int64_t to) {
      if (from != to) std::copy(seg + from * w, seg + (from + 1) * w, seg + to * w);
    };
    for (int64_t k = 0; k < count; ++k) {
      if (dup[k]) continue;
      move_to(ikey, mat_ints, k, kept);
      move_to(rkey, mat_reals, k, kept);
      move_to(ckey, mat_chars, k, kept);
      move_to(ifcn, mat_ints, k, kept);
      move_to(rfcn, mat_reals, k, kept);
      ++kept;
    }
  } else if (keyword == 10) {
    std::vector<int64_t> off;
    part_offsets(ikey, count, INT64_MAX, &off);
    const auto dup = mark_duplicates(
        count,
        [&](int64_t k) { return instance_hash(ikey + off[k], off[k + 1] - off[k], rkey + k * part_reals, part_reals); },
        [&](int64_t a, int64_t b) {
          const int64_t na = off[a + 1] - off[a], nb = off[b + 1] - off[b];
          int32_t same = na == nb ? 1 : 0;
          if (same) compare_i_vectors(ikey + off[a], ikey + off[b], static_cast<int32_t>(na), same);
          compare_r_vectors(rkey + a * part_reals, rkey + b * part_reals, part_reals, same);
          return same != 0;
        });
    int64_t to = 0;
    for (int64_t k = 0; k < count; ++k) {
      if (dup[k]) continue;
      if (kept != k) {
        std::copy(ikey + off[k], ikey + off[k + 1], ikey + to);
        std::copy(rkey + k * part_reals, rkey + (k + 1) * part_reals, rkey + kept * part_reals);
        std::copy(ckey + k * part_chars, ckey + (k + 1) * part_chars, ckey + kept * part_chars);
      }
      to += off[k + 1] - off[k];
      ++kept;
    }
  } else {
    return;
  }
  ip_pointer_count(keyword) = static_cast<int32_t>(kept);
}

// The instances are checked against the filled parts of their segments first:
// a count or a length word that points past them leaves everything unchanged.
void remove_duplicated_command(int32_t keyword) {
  if (keyword != 9 && keyword != 10) return;
  const int64_t count = ip_pointer_count(keyword);
  if (count <= 1) return;
  const auto ik = db_segment(ip_ikey, keyword);
  const auto rk = db_segment(ip_rkey, keyword);
  const auto ck = db_segment(ip_ckey, keyword);
  const auto fi = db_segment(ip_ifcn, keyword);
  const auto fr = db_segment(ip_rfcn, keyword);
  if (keyword == 9) {
    if (count * mat_ints > ik.count || count * mat_reals > rk.count || count * mat_chars > ck.count ||
        count * mat_ints > fi.count || count * mat_reals > fr.count)
      return;
  } else {
    if (!part_offsets(ik.data(), count, ik.count, nullptr) || count * part_reals > rk.count ||
        count * part_chars > ck.count)
      return;
  }
  remove_duplicated_command_1(ik.data(), rk.data(), ck.data(), fi.data(), fr.data(), keyword);
}

namespace {
// The record the keyword route is reading: its position is stored only once
// the record is whole, so a report from inside one of its fields (an
// expression that cannot be evaluated, say) takes the position from here.
struct RecordInReading {
  int32_t keyword = 0, file = 0, line = 0;
  std::vector<int32_t> lines;   // source lines of the record's lines so far
  std::vector<int32_t> stored;  // their lines in the merged deck store (0: none)
  std::vector<int8_t> kinds;    // 0 a data line, 1 a title, 2 an id line of one field
  std::string name;             // its keyword as the deck wrote it
};
RecordInReading g_in_reading;

// Source lines of the stored records, by keyword and the (file, first line)
// of their position records: those survive the reordering and copying of
// records that the set-up does. Nodes and elements, one line each, keep none.
struct RecordLines {
  std::vector<int32_t> lines, stored;
  std::vector<int8_t> kinds;
  int32_t name = -1;  // index into g_record_names
};
std::unordered_map<uint64_t, RecordLines> g_record_lines;
// Split solid element cards of the merge: kept over the reading's start.
std::unordered_map<uint64_t, RecordLines> g_split_lines;
// Keywords as the deck wrote them, each once.
std::vector<std::string> g_record_names;
// Element cards whose values the reading stores in another order than the
// deck wrote them (a solid card the merge rewrites as a prism or a
// tetrahedron, the elements of a mirroring include): the written place of
// each stored value, and the keyword as written when it is another.
struct CardForm {
  std::vector<int16_t> written;  // stored value j (from 1) stood at written value written[j - 1]
  std::string name;
};
std::unordered_map<uint64_t, CardForm> g_card_forms;
const CardForm* card_form(int32_t keyword, int32_t instance);
// Where the members of a set record were written: a run of members from
// `first` (0 for the first member after the set id) stands at line `line` of
// the record, in field `field` (a range gives one run for all of its ids).
struct MemberRun {
  int32_t first, line, field;
};
std::unordered_map<uint64_t, std::vector<MemberRun>> g_member_places;

uint64_t record_key(int32_t keyword, int32_t file, int32_t first_line) {
  return (static_cast<uint64_t>(static_cast<uint32_t>(first_line)) << 32) |
         (static_cast<uint64_t>(static_cast<uint32_t>(file) & 0x3fffffu) << 10) |
         (static_cast<uint64_t>(keyword) & 0x3ffu);
}

bool one_line_records(int32_t keyword) {
  return (keyword >= 1 && keyword <= 7) || keyword == 26 || keyword == 34 || keyword == 50 || keyword == 53;
}

// Line k of a record; a line past those the record holds (one the command
// lacks) stands where it would follow its last line.
int32_t line_of(const std::vector<int32_t>& lines, int32_t first_line, int32_t k) {
  if (lines.empty()) return first_line + k - 1;
  const int64_t n = static_cast<int64_t>(lines.size());
  if (k > n) return static_cast<int32_t>(lines.back() + (k - n));
  return lines[static_cast<size_t>(k - 1)];
}
}  // namespace

void note_record_in_reading(int32_t keyword, int32_t file, int32_t line, int32_t stored) {
  g_in_reading.keyword = keyword;
  g_in_reading.file = file;
  g_in_reading.line = line;
  g_in_reading.lines.clear();
  g_in_reading.stored.clear();
  g_in_reading.kinds.clear();
  g_in_reading.name.clear();
  if (keyword != 0) {
    g_in_reading.lines.push_back(line);
    g_in_reading.stored.push_back(stored);
    g_in_reading.kinds.push_back(0);
  }
}

void note_record_line_in_reading(int32_t line, int32_t stored) {
  if (g_in_reading.keyword == 0 || g_in_reading.lines.empty() || g_in_reading.lines.back() == line) return;
  g_in_reading.lines.push_back(line);
  g_in_reading.stored.push_back(stored);
  g_in_reading.kinds.push_back(0);
}

void note_record_name_in_reading(std::string_view name) {
  if (g_in_reading.keyword != 0) g_in_reading.name = std::string(name);
}

void note_record_line_kind(int32_t kind) {
  if (!g_in_reading.kinds.empty()) g_in_reading.kinds.back() = static_cast<int8_t>(kind);
}

void keep_record_lines(int32_t keyword, std::string_view name) {
  if (g_in_reading.keyword != keyword || g_in_reading.lines.empty()) return;
  // Records of one line, or of lines that follow each other, find their
  // lines without a table; comment lines between the lines of an element
  // need one.
  if (one_line_records(keyword) &&
      g_in_reading.lines.back() - g_in_reading.lines.front() + 1 == static_cast<int32_t>(g_in_reading.lines.size()))
    return;
  RecordLines& r = g_record_lines[record_key(keyword, g_in_reading.file, g_in_reading.line)];
  r.lines = g_in_reading.lines;
  r.stored = g_in_reading.stored;
  r.kinds = g_in_reading.kinds;
  r.name = -1;
  if (name.empty()) return;
  for (size_t k = g_record_names.size(); k-- > 0;)
    if (g_record_names[k] == name) {
      r.name = static_cast<int32_t>(k);
      return;
    }
  g_record_names.emplace_back(name);
  r.name = static_cast<int32_t>(g_record_names.size() - 1);
}

void keep_split_record_lines(int32_t keyword, int32_t file, int32_t first_line, int32_t node_line) {
  RecordLines& r = g_split_lines[record_key(keyword, file, first_line)];
  r.lines = {first_line, node_line};
  r.stored = {0, 0};
  r.kinds = {0, 0};
  r.name = -1;
}

int32_t record_kept_line_count(int32_t keyword, int32_t instance) {
  if (keyword < 1 || keyword > 1000 || instance < 1) return 0;
  const auto pos = db_segment(ip_ipos, keyword);
  if (3 * int64_t{instance} > pos.filled) return 0;
  const auto it = g_record_lines.find(record_key(keyword, pos(3 * (instance - 1) + 1), pos(3 * (instance - 1) + 2)));
  return it == g_record_lines.end() ? 0 : static_cast<int32_t>(it->second.lines.size());
}

int32_t record_stored_line(int32_t keyword, int32_t instance, int32_t k, int32_t field) {
  if (keyword < 1 || keyword > 1000 || instance < 1 || k < 1) return 0;
  const auto pos = db_segment(ip_ipos, keyword);
  if (3 * int64_t{instance} <= pos.filled)
    k = record_data_line(keyword, pos(3 * (instance - 1) + 1), pos(3 * (instance - 1) + 2), k, field);
  else if (g_in_reading.keyword == keyword)
    k = record_data_line(keyword, g_in_reading.file, g_in_reading.line, k, field);
  const RecordLines* r = nullptr;
  RecordLines reading;
  if (3 * int64_t{instance} <= pos.filled) {
    const int32_t file = pos(3 * (instance - 1) + 1), first = pos(3 * (instance - 1) + 2);
    if (g_in_reading.keyword == keyword && g_in_reading.file == file && g_in_reading.line == first) {
      reading.lines = g_in_reading.lines;
      reading.stored = g_in_reading.stored;
      r = &reading;
    } else if (const auto it = g_record_lines.find(record_key(keyword, file, first)); it != g_record_lines.end()) {
      r = &it->second;
    }
  } else if (3 * int64_t{instance - 1} == pos.filled && g_in_reading.keyword == keyword) {
    reading.lines = g_in_reading.lines;
    reading.stored = g_in_reading.stored;
    r = &reading;
  }
  if (r == nullptr || static_cast<size_t>(k) > r->stored.size()) return 0;
  return r->stored[static_cast<size_t>(k - 1)];
}

std::string record_deck_name(int32_t keyword, int32_t instance) {
  if (keyword < 1 || keyword > 1000 || instance < 1) return {};
  const auto pos = db_segment(ip_ipos, keyword);
  // The record in reading, before its position is stored.
  if (3 * int64_t{instance} > pos.filled)
    return 3 * int64_t{instance - 1} == pos.filled && g_in_reading.keyword == keyword ? g_in_reading.name
                                                                                       : std::string();
  const auto it = g_record_lines.find(record_key(keyword, pos(3 * (instance - 1) + 1), pos(3 * (instance - 1) + 2)));
  if (it == g_record_lines.end() || it->second.name < 0) {
    const CardForm* c = card_form(keyword, instance);
    return c != nullptr ? c->name : std::string();
  }
  return g_record_names[static_cast<size_t>(it->second.name)];
}

int32_t record_data_line(int32_t keyword, int32_t file, int32_t first_line, int32_t k, int32_t field) {
  if (k < 1 || field < 1) return k;
  const std::vector<int8_t>* kinds = nullptr;
  if (g_in_reading.keyword == keyword && g_in_reading.file == file && g_in_reading.line == first_line) {
    kinds = &g_in_reading.kinds;
  } else if (const auto it = g_record_lines.find(record_key(keyword, file, first_line)); it != g_record_lines.end()) {
    kinds = &it->second.kinds;
  }
  if (kinds == nullptr) return k;
  const auto kind = [&](int32_t j) { return j >= 1 && static_cast<size_t>(j) <= kinds->size() ? (*kinds)[static_cast<size_t>(j - 1)] : 0; };
  // A title has no fields, an id line only its first: a field there is on
  // the data line after them.
  while (kind(k) == 1) ++k;
  if (kind(k) == 2 && field >= 2) ++k;
  return k;
}

int32_t record_source_line(int32_t keyword, int32_t file, int32_t first_line, int32_t k) {
  if (k < 1) return first_line;
  if (g_in_reading.keyword == keyword && g_in_reading.file == file && g_in_reading.line == first_line)
    return line_of(g_in_reading.lines, first_line, k);
  const auto it = g_record_lines.find(record_key(keyword, file, first_line));
  return it == g_record_lines.end() ? first_line + k - 1 : line_of(it->second.lines, first_line, k);
}

void clear_split_record_lines() {
  g_split_lines.clear();
  g_card_forms.clear();
}

void keep_card_form(int32_t keyword, int32_t file, int32_t first_line, const std::vector<int16_t>& written,
                    std::string_view name) {
  CardForm& c = g_card_forms[record_key(keyword, file, first_line)];
  c.written = written;
  c.name = std::string(name);
}

void move_card_values(int32_t keyword, int32_t file, int32_t first_line, const std::vector<int16_t>& from) {
  CardForm& c = g_card_forms[record_key(keyword, file, first_line)];
  std::vector<int16_t> moved(from.size());
  for (size_t j = 0; j < from.size(); ++j) {
    const int16_t f = from[j];
    moved[j] = f >= 1 && static_cast<size_t>(f) <= c.written.size() ? c.written[static_cast<size_t>(f - 1)] : f;
  }
  c.written = std::move(moved);
}

namespace {
const CardForm* card_form(int32_t keyword, int32_t instance) {
  if (keyword < 1 || keyword > 1000 || instance < 1 || g_card_forms.empty()) return nullptr;
  const auto pos = db_segment(ip_ipos, keyword);
  if (3 * int64_t{instance} > pos.filled) return nullptr;
  const auto it = g_card_forms.find(record_key(keyword, pos(3 * (instance - 1) + 1), pos(3 * (instance - 1) + 2)));
  return it == g_card_forms.end() ? nullptr : &it->second;
}
}  // namespace

int32_t record_written_value(int32_t keyword, int32_t instance, int32_t v) {
  const CardForm* c = card_form(keyword, instance);
  if (c == nullptr || v < 1 || static_cast<size_t>(v) > c->written.size()) return v;
  return c->written[static_cast<size_t>(v - 1)];
}

void keep_member_places(int32_t keyword, int32_t file, int32_t first_line, const std::vector<int32_t>& runs) {
  std::vector<MemberRun>& kept = g_member_places[record_key(keyword, file, first_line)];
  kept.clear();
  for (size_t j = 0; j + 2 < runs.size(); j += 3) kept.push_back({runs[j], runs[j + 1], runs[j + 2]});
}

bool record_member_place(int32_t keyword, int32_t instance, int64_t member, int32_t& line, int32_t& field) {
  if (keyword < 1 || keyword > 1000 || instance < 1 || member < 0 || g_member_places.empty()) return false;
  const auto pos = db_segment(ip_ipos, keyword);
  if (3 * int64_t{instance} > pos.filled) return false;
  const auto it = g_member_places.find(record_key(keyword, pos(3 * (instance - 1) + 1), pos(3 * (instance - 1) + 2)));
  if (it == g_member_places.end() || it->second.empty() || member < it->second.front().first) return false;
  const auto& runs = it->second;
  const auto after = std::upper_bound(runs.begin(), runs.end(), member,
                                      [](int64_t m, const MemberRun& r) { return m < r.first; });
  line = std::prev(after)->line;
  field = std::prev(after)->field;
  return true;
}

void set_member_place(int32_t keyword, int32_t instance, int64_t member, int32_t& line, int32_t& field) {
  if (record_member_place(keyword, instance, member, line, field)) return;
  const int64_t per_line = keyword == 13 ? 4 : 8;
  line = 2 + static_cast<int32_t>(std::max<int64_t>(member, 0) / per_line);
  field = 1 + static_cast<int32_t>(std::max<int64_t>(member, 0) % per_line);
}

void clear_record_lines() {
  g_record_lines.clear();
  g_member_places.clear();
  g_record_names.clear();
  for (const auto& [key, r] : g_split_lines) g_record_lines[key] = r;
  note_record_in_reading(0, 0, 0);
}

void get_file_and_line(int32_t keyword, char* file100, int32_t& line, int32_t& field) {
  int64_t file_index = 0;
  if (keyword >= 10000) {
    iglobal(w::error_instance) = 1;
    line = iglobal(w::error_field);
    field = 0;
    file_index = iglobal(w::error_row);
  } else {
    const int32_t i = iglobal(w::error_instance), r = iglobal(w::error_row);
    line = 0;
    field = iglobal(w::error_field);
    if (keyword >= 1 && keyword <= 1000) {
      const auto pos = db_segment(ip_ipos, keyword);
      if (i >= 1 && 3 * int64_t{i} <= pos.filled) {
        file_index = pos(3 * (i - 1) + 1);
        line = pos(3 * (i - 1) + 2);
        if (r > 0)
          line = record_source_line(keyword, static_cast<int32_t>(file_index), line,
                                    record_data_line(keyword, static_cast<int32_t>(file_index), line, r, field));
        else if (r < 0) line += r;
      } else if (i >= 1 && 3 * int64_t{i - 1} == pos.filled && g_in_reading.keyword == keyword && g_in_reading.line > 0) {
        file_index = g_in_reading.file;
        line = g_in_reading.line;
        if (r > 0) line = line_of(g_in_reading.lines, line, record_data_line(keyword, g_in_reading.file, line, r, field));
      }
    }
  }
  std::memset(file100, ' ', 100);
  const auto files = db_segment(ip_file_list);
  if (file_index >= 1 && 200 * file_index <= files.count)
    std::memcpy(file100, files.data() + 200 * (file_index - 1), 100);
}

int32_t conceal_flag(int32_t keyword, int32_t instance) {
  if (keyword < 1 || keyword > 1000) return 0;
  const auto pos = db_segment(ip_ipos, keyword);
  return instance >= 1 && 3 * int64_t{instance} <= pos.count ? pos(3 * (instance - 1) + 3) : 0;
}

void get_entity_type(int32_t code, char* name20) {
  const char* name = "";
  switch (code) {
  case 0: name = "Node"; break;
  case 1: name = "Node set"; break;
  case 2: name = "Material"; break;
  case 3: name = "Face set"; break;
  case 4: name = "Element"; break;
  case 5: name = "Element set"; break;
  case 6: name = "Part"; break;
  case 7: name = "Part set"; break;
  case 8: name = "Geometry set"; break;
  case 9: name = "Geometry"; break;
  case 100: name = "ALL"; break;
  case -7: name = "Discrete particle"; break;
  case -9: name = "SPH"; break;
  case -11: name = "Path"; break;
  default: break;
  }
  std::memset(name20, ' ', 20);
  std::memcpy(name20, name, std::strlen(name));
}

void store_parameter_description(int32_t parameter, const char* line160, int32_t p, int32_t q) {
  if (q - 1 < p + 1 || p < 0 || q > 161) return;
  auto v = db_segment(ip_parm_cname);
  if (parameter < 1 || 80 * int64_t{parameter} > v.count) return;
  const int32_t n = std::min(q - 1 - p, 80);
  std::memcpy(v.data() + 80 * (parameter - 1), line160 + p, static_cast<size_t>(n));
}

void get_parameter_description(int32_t parameter, char* text80) {
  const auto v = db_segment(ip_parm_cname);
  if (parameter >= 1 && 80 * int64_t{parameter} <= v.count) std::memcpy(text80, v.data() + 80 * (parameter - 1), 80);
  else std::memset(text80, ' ', 80);
}

namespace {

// Fortran E11.4 of a non-negative value: " 0.dddd E+ee", the E dropped for
// exponents of three digits; NaN and Infinity right-adjusted.
std::string e11_4(double x) {
  std::string s;
  if (std::isnan(x)) s = "NaN";
  else if (std::isinf(x)) s = "Infinity";
  else if (x == 0.0) s = "0.0000E+00";
  else {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.3e", x);  // d.ddde+xx
    const int exp10 = std::atoi(buf + 6) + 1;
    const int a = std::abs(exp10);
    char tail[16];
    if (a <= 99) std::snprintf(tail, sizeof tail, "E%c%02d", exp10 < 0 ? '-' : '+', a);
    else std::snprintf(tail, sizeof tail, "%c%03d", exp10 < 0 ? '-' : '+', a);
    s = std::string("0.") + buf[0] + buf[2] + buf[3] + buf[4] + tail;
  }
  if (s.size() > 11) return std::string(11, '*');
  return std::string(11 - s.size(), ' ') + s;
}

} // namespace

void write_rval_to_string(double value, char* text13) {
  char t[14];
  std::memset(t, ' ', 14);  // t[1..13]
  const double a = std::fabs(value);
  constexpr double tiny = 9.999999747378752e-06;
  if ((a > tiny && a < 100000.0) || value == 0.0) {
    int d = static_cast<int>(7.0 - std::log10(std::max(a, tiny)));
    d = std::clamp(d, 1, 8);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%12.*f", d, a);
    const size_t len = std::strlen(buf);
    if (len > 12) std::memset(t + 2, '*', 12);
    else std::memcpy(t + 2, buf, 12);
    for (int c = 13; c >= 2; --c) {
      if (t[c] != '0' || t[c - 1] == '.') break;
      t[c] = ' ';
    }
  } else {
    const std::string e = e11_4(a / 10.0);
    std::memcpy(t + 2, e.data(), 11);
    t[3] = t[5];
    for (int c = 5; c <= 11; ++c) t[c] = t[c + 1];
    t[12] = ' ';
  }
  // Left-adjust characters 2 to 13.
  int first = 2;
  while (first <= 13 && t[first] == ' ') ++first;
  char out[14];
  std::memset(out, ' ', 14);
  for (int c = first, o = 2; c <= 13; ++c, ++o) out[o] = t[c];
  out[1] = value < 0 ? '-' : ' ';
  std::memcpy(text13, out + 1, 13);
}

void write_ival_to_string(int32_t value, char* text13) {
  const std::string digits = std::to_string(value);
  const std::string s = value >= 0 ? " " + digits : digits;
  std::memset(text13, ' ', 13);
  std::memcpy(text13, s.data(), std::min<size_t>(s.size(), 13));
}

int32_t duplicates_in_list(const int32_t* list, int32_t n) {
  for (int32_t i = 0; i + 1 < n; ++i)
    for (int32_t j = i + 1; j < n; ++j)
      if (list[j] == list[i]) return i + 1;
  return 0;
}

void reset_time_history_data_1(double* part_rdata) {
  for (int64_t p = 1; p <= iglobal(w::part_count); ++p)
    for (int w : {105, 115, 120, 205}) part_rdata[1000 * (p - 1) + w - 1] = 0.0;
}

void reset_time_history_data() {
  const auto v = db_segment(ip_part_rdata);
  if (int64_t{iglobal(w::part_count)} * 1000 > v.count) return;
  reset_time_history_data_1(v.data());
}
