/*
 * Turns the stored "PART" records into per-part tables and reports on them, with small title, copy
 * and set helpers beside. The records are flattened into one list of id occurrences, and
 * count_parts makes the length of that list the part count the other part routines loop over. Both
 * init_part_i2u and init_part_info rebuild the list and take its entries in ascending id order, so
 * a part index means the same occurrence in both. The first stores material ids as the records
 * hold them and the second replaces them with material indices, so it has to run second. The
 * element lists, the part report and the gas grid flag then work by part index.
 */
#include "solver/topology/init_misc.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "solver/report/ascii_output.h"
#include "solver/util/curve.h"
#include "solver/report/file_names.h"
#include "solver/store/database.h"
#include "solver/store/database_access.h"
#include "solver/store/database_functions.h"
#include "solver/store/database_history.h"
#include "solver/elements/element_tables.h"
#include "solver/report/error.h"
#include "solver/store/globals.h"
#include "solver/report/info.h"
#include "solver/topology/init_mesh_words.h"
#include "solver/topology/init_solid.h"
#include "solver/deck/keyword.h"
#include "solver/report/m_attention.h"
#include "solver/materials/mat_main.h"
#include "solver/geometry/set_definitions.h"

using namespace init_mesh;
using namespace element_tables;

// ------------------------------------------------------------ titles

std::string title_adjust(std::string_view title, int32_t id, int32_t n) {
  // The result is 160 characters wide on every path, padded with blanks, so callers can copy or
  // print it as a fixed field.
  std::string result(160, ' ');
  char field[16];
  // Eight columns hold -9999999 to 99999999; an id outside that range shows as asterisks instead
  // of widening the field.
  if (id > 99999999 || id < -9999999) std::snprintf(field, sizeof field, "********");
  else std::snprintf(field, sizeof field, "%8d", id);
  const std::string_view idtext = keyword::trim_text(field);
  const std::string_view head = title.substr(0, std::min<size_t>(10, title.size()));
  // Only the first ten characters decide whether there is a title: a title that starts with ten
  // blanks is replaced by the bare id, without brackets.
  if (head.find_first_not_of(' ') == std::string_view::npos) {
    result.replace(0, idtext.size(), idtext);
    return result;
  }
  // The marker is exactly ten characters long, so it can equal the head. It gives a fully blank
  // result, without even the id, unlike a blank title.
  if (head == "-no title-") return result;
  const size_t m = static_cast<size_t>(std::clamp<int32_t>(n, 0, 160));
  const std::string_view t = title.substr(0, std::min(m, title.size()));
  result.replace(0, t.size(), t);
  // If the cut to n characters leaves only blanks, find_last_not_of returns npos and the addition
  // wraps to 0, so L is 0 and the id starts at position 1.
  const size_t L = t.find_last_not_of(' ') + 1;
  // "(" one blank after the title, the id left-aligned, ")" after it; the
  // title end gives way when the id would not fit.
  std::string tail = "(" + std::string(idtext) + ")";
  // For "Wheel rim" and id 42, L is 9 and the tail "(42)" goes to positions 10 to 13, leaving
  // position 9 blank. With a title of 160 characters the tail moves back to 156, and position 155
  // is blanked below to keep the gap.
  size_t at = L + 1;
  if (at + tail.size() > 160) at = 160 - tail.size();
  result.replace(at, tail.size(), tail);
  if (at > 0 && at < L + 1) result[at - 1] = ' ';
  return result;
}

// A zero or negative n copies nothing. The destination must not begin inside the source range, as
// std::copy_n does not allow for that overlap.
void copy_real_data(const double* source, double* destination, int64_t n) {
  if (n > 0) std::copy_n(source, n, destination);
}

// The cast folds both bounds into one comparison: 0 to 7 pass, while -1 becomes 4294967295 and
// fails.
bool gpu_advanced_count_is_valid(int32_t count) { return static_cast<uint32_t>(count) <= 7u; }

// ------------------------------------------------------------ parts

namespace {

// One id occurrence of the "PART" records.
struct PartOccurrence {
  // material and eos are the ids as stored in the record; only the part id has the include's
  // offset added.
  int32_t record, id_with_offset, material, eos, include;
  // False for an entry that names no part: an empty id list, a zero id, or whatever follows a zero
  // in the same list.
  bool valid;
  int32_t written;  // the id as the deck wrote it, before the include's offset
};

// Two materials under one *MAT_ keyword: the second's line is read as a
// later line of the first (its first field, the id, as the first field of
// that line), and a part that names the second finds no material. Such a
// line stops the run at itself, the part's line and the id in the message.
constexpr int32_t kMaterialOnALaterLine = 17301;
// Searches the later lines of each material record for the missing id and raises an error for each
// hit. The caller passes only nonzero ids, since 0 would match every zero field.
void refuse_material_on_a_later_line(int32_t material, int32_t part_record, int32_t part_line) {
  constexpr int32_t kMaterialKeyword = 9, kCardLines = 8, kFirstLineReals = 6;
  const int32_t count = ip_pointer_count(kMaterialKeyword);
  const int64_t wi = std::max<int64_t>(ip_pointer(kMaterialKeyword, 2), 1), wr = ip_pointer(kMaterialKeyword, 3);
  const auto ints = db_segment(ip_ikey.at(kMaterialKeyword));
  const auto reals = db_segment(ip_rkey.at(kMaterialKeyword));
  const auto texts = db_segment(ip_ckey.at(kMaterialKeyword));
  const int64_t wc = count > 0 ? texts.filled / count : 0;
  for (int32_t r = 1; r <= count; ++r)
    for (int32_t line = 2; line <= kCardLines; ++line) {
      const int64_t at = int64_t{r - 1} * wr + kFirstLineReals + 8 * (line - 2) + 1;
      // The second test keeps the search inside record r when records are narrower than eight
      // lines. Comparing for equality is exact here, because a double represents every 32-bit
      // integer.
      if (at > reals.count || at > int64_t{r} * wr || reals(at) != static_cast<double>(material)) continue;
      const int64_t type_at = int64_t{r - 1} * wi + 2;
      const int32_t type = type_at <= ints.count ? ints(type_at) : 0;
      bool titled = false;
      for (int64_t c = int64_t{r - 1} * wc + 1; c <= int64_t{r} * wc && c <= texts.count && !titled; ++c)
        titled = texts(c) != ' ' && texts(c) != '\0';
      // Where the part stands, as its own report would name it.
      korvane::error_code(kw_part, part_record, part_line, 2);
      char file[101];
      std::memset(file, ' ', 100);
      file[100] = '\0';
      int32_t at_line = 0, at_field = 0;
      get_file_and_line(kw_part, file, at_line, at_field);
      korvane::error_detail("material ID " + std::to_string(material) + ", named by *PART at line " +
                            std::to_string(at_line) + " in file " + std::string(korvane::trim(std::string_view(file, 100))) +
                            "; a material takes a keyword line of its own (a record of the command takes " +
                            std::to_string(kCardLines) + " lines)");
      // A title takes a line of its own ahead of the data, so it moves the reported line down by
      // one.
      korvane::error0(1000 + type, r, line + (titled ? 1 : 0), 1, kMaterialOnALaterLine, 1);
    }
}

// Walks records of varying length: the id count n, the n ids, then material, equation of state and
// include, n + 4 integers in all. For example 2, 11, 12, 5, 0, 0 gives parts 11 and 12, both with
// material 5, and the next record starts 6 further on.
std::vector<PartOccurrence> part_occurrences() {
  std::vector<PartOccurrence> out;
  const auto key = db_segment(ip_ikey.at(kw_part));
  const int64_t filled = std::min(key.filled, key.count);
  int64_t pos = 1;
  for (int32_t r = 1; r <= ip_pointer_count(kw_part); ++r) {
    if (pos > filled) break;
    const int64_t n = key(pos);
    // A negative count or a record that runs past the filled part of the segment ends the walk, so
    // nothing beyond the stored values is read.
    if (n < 0 || pos + n + 3 > filled) break;
    const int32_t mid = key(pos + n + 1), eos = key(pos + n + 2), inc = key(pos + n + 3);
    int32_t nid = 0, eid = 0, pid = 0;
    if (inc != 0) keyword::include_transform_id_off(nid, eid, pid, inc);
    bool ended = false;
    // A record whose id list is empty (a line of commas, or an id of 0)
    // names no part: an occurrence that is no id, refused as the deck
    // wrote it.
    if (n == 0) out.push_back({r, 0, mid, eos, inc, false, 0});
    for (int64_t j = 1; j <= n; ++j) {
      const int32_t id = key(pos + j);
      // Once a zero is met the rest of the list is void, but each entry still yields an
      // occurrence. Ids 11, 0, 12 give one valid occurrence and two invalid ones, and all three
      // count as parts.
      if (id == 0) ended = true;
      out.push_back({r, ended ? 0 : id + pid, mid, eos, inc, !ended, ended ? 0 : id});
    }
    pos += n + 4;
  }
  return out;
}

// Index of the smallest positive id not yet taken; -1 when none is left.
// The occurrences with a positive id in the order the parts take them: by
// id, an earlier occurrence first among equal ids (one sort, not a search
// of all occurrences for each part).
class OpenOccurrences {
 public:
  // Ids from 1000000000 upwards are left out, as init_part_i2u uses that number to fill parts
  // without an id. Ids 20, 10, 20 give the order 1, 0, 2 of positions in occ.
  explicit OpenOccurrences(const std::vector<PartOccurrence>& occ) {
    for (size_t k = 0; k < occ.size(); ++k)
      if (occ[k].valid && occ[k].id_with_offset > 0 && occ[k].id_with_offset < 1000000000) order_.push_back(static_cast<int>(k));
    std::stable_sort(order_.begin(), order_.end(),
                     [&occ](int a, int b) { return occ[static_cast<size_t>(a)].id_with_offset < occ[static_cast<size_t>(b)].id_with_offset; });
  }
  // The next occurrence, marked taken; -1 when none is left.
  int next(std::vector<char>& taken) {
    // Each call moves on by one, so a pass over all parts needs a fresh object; taken must have
    // one entry for each occurrence.
    if (at_ >= order_.size()) return -1;
    const int k = order_[at_++];
    taken[static_cast<size_t>(k)] = 1;
    return k;
  }

 private:
  std::vector<int> order_;
  size_t at_ = 0;
};

// Starts from 0, so negative ids never count and a model without valid ids gives 0.
int32_t largest_occurrence(const std::vector<PartOccurrence>& occ) {
  int32_t L = 0;
  for (const auto& o : occ)
    if (o.valid) L = std::max(L, o.id_with_offset);
  return L;
}

} // namespace

// Invalid occurrences are counted too: each gets a part index for which init_part_info finds no
// open occurrence and raises an error.
void count_parts() {
  const auto occ = part_occurrences();
  iglobal(w::part_count) = static_cast<int32_t>(occ.size());
}

void init_part_i2u() {
  const auto occ = part_occurrences();
  std::vector<char> taken(occ.size(), 0);
  const int32_t n = iglobal(w::part_count);
  auto i2u = db_segment(ip_part_i2u);
  auto mat = db_segment(ip_part_matid);
  if (i2u.count < n || mat.count < n) db_fatal("part tables not sized");
  // Taking the maximum keeps a larger value that is already in the global word.
  iglobal(w::largest_part_id) = std::max(iglobal(w::largest_part_id), largest_occurrence(occ));
  OpenOccurrences open(occ);
  for (int32_t p = 1; p <= n; ++p) {
    const int k = open.next(taken);
    if (k < 0) {
      // The filler is larger than any id OpenOccurrences hands out, so the table stays in
      // ascending order to its end.
      i2u(p) = 1000000000;
      mat(p) = 0;
      continue;
    }
    i2u(p) = occ[static_cast<size_t>(k)].id_with_offset;
    // This is still the material id; init_part_info overwrites it with the material's index.
    mat(p) = occ[static_cast<size_t>(k)].material;
  }
}

void init_part_info() {
  const auto occ = part_occurrences();
  std::vector<char> taken(occ.size(), 0);
  const int32_t n = iglobal(w::part_count), nmat = iglobal(w::material_count);
  const Records prec(kw_part);
  const Records crit(kw_erosion_criterion);
  iglobal(w::largest_part_id) = std::max(iglobal(w::largest_part_id), largest_occurrence(occ));
  // Both are indexed by part from 1. They remember the record and data line of each part for the
  // duplicate check at the end.
  std::vector<int32_t> instance(static_cast<size_t>(n) + 1, 0), line(static_cast<size_t>(n) + 1, 1);
  std::vector<int> parts(static_cast<size_t>(std::max(n, 1)) + 1);
  bool eos_used = false;
  // Part title table at the head of part.out.
  constexpr int part_unit = 106;
  // The file is opened only when the run report is on, and a failed open just drops the table; the
  // part set-up goes on.
  const bool table = iglobal(w::run_report) != 0 &&
                     korvane::ascii_open(part_unit, korvane::file_name_path(7), korvane::AsciiStatus::unknown, true);
  if (table) {
    static const char* const rule =
        "#--------------------------------------------------------------------------------------------|--------|";
    korvane::write_unit_system_out(part_unit);
    korvane::ascii_write_line(part_unit, rule);
    korvane::ascii_write_line(part_unit,
                              "#                                           title                                            |   id   |");
    korvane::ascii_write_line(part_unit, rule);
  }
  bool any_material = false;
  {
    auto rd = db_segment(ip_part_rdata);
    if (rd.count < 1000 * int64_t{n} || db_segment(ip_part_title).count < 160 * int64_t{n} ||
        db_segment(ip_part_eosid).count < n)
      db_fatal("part tables not sized");
  }
  // A criterion of one part must name a part of the model: the limits of an
  // unknown part would be set nowhere.
  for (int32_t q = 1; q <= crit.count; ++q) {
    const int32_t id = crit.i(q, 3);
    // Kind 6 names a single part. This runs before the loop below stores any id, so part_u2i must
    // already know the parts.
    if (crit.i(q, 2) != 6 || part_u2i(id, 0) >= 1) continue;
    std::string title;
    int32_t has_title = 0;
    korvane::set_title(record_title(crit.text(q, 80), 80), title, has_title, 80);
    korvane::error1(kw_erosion_criterion, q, has_title ? 3 : 2, 2, 1, 1, id, 0, 0);
  }
  OpenOccurrences open(occ);
  for (int32_t p = 1; p <= n; ++p) {
    const int k = open.next(taken);
    if (k < 0) {
      // The occurrence left over holds an id that is not positive: named as
      // the deck wrote it (a zero ends the id list and is named as 0).
      int32_t r = occ.empty() ? 1 : occ.back().record, written = 0, include = 0;
      for (size_t q = 0; q < occ.size(); ++q) {
        if (taken[q] || !occ[q].valid || occ[q].id_with_offset > 0) continue;
        r = occ[q].record;
        written = occ[q].written;
        include = occ[q].include;
        break;
      }
      std::string title;
      int32_t has_title = 0;
      korvane::set_title(record_title(prec.text(r, 160), 160), title, has_title, 160);
      korvane::error1(kw_part, r, has_title ? 2 : 1, 1, 1, 1, written, include, 3);
      // Nothing more is set for this part; its title, values and material keep what they had.
      continue;
    }
    const PartOccurrence& o = occ[static_cast<size_t>(k)];
    const int32_t r = o.record, u = o.id_with_offset, m = o.material;
    int32_t e = o.eos;
    instance[static_cast<size_t>(p)] = r;
    korvane::error_code(kw_part, r, -1, -1);
    std::string title;
    int32_t has_title = 0;
    korvane::set_title(record_title(prec.text(r, 160), 160), title, has_title, 160);
    const int32_t data_line = has_title ? 2 : 1;
    line[static_cast<size_t>(p)] = data_line;
    // An absent or zero shell thickness becomes 1.0.
    const double t = prec.r(r, 1) == 0.0 ? 1.0 : prec.r(r, 1);
    // Degrees to radians, so 30 is stored as about 0.5236; part_to_info_file converts back for the
    // report.
    const double angle = prec.r(r, 2) * 0.017453292519943295;
    // Slots 1 to 3 start with the part's own limits, slots 4 to 7 can come only from criteria;
    // slot 0 is unused.
    double c[8] = {0, prec.r(r, 3), prec.r(r, 4), prec.r(r, 5), 0, 0, 0, 0};
    for (int32_t q = 1; q <= crit.count; ++q) {
      int kind = crit.i(q, 2), id = crit.i(q, 3), count = 0;
      bool hit = false;
      // Kind 100 applies to every part. For kinds other than 100 and 6 the entity is expanded into
      // a list that is compared with the part's user id, not its index.
      if (kind == 100) hit = true;
      else if (kind == 6) hit = id == u;
      else {
        mark_parts_in_entity(parts.data(), count, kind, id, kw_erosion_criterion);
        for (int j = 0; j < count && !hit; ++j) hit = parts[static_cast<size_t>(j)] == u;
      }
      if (!hit) continue;
      // Only slots still at zero are filled, so the part's own value wins, and after it the first
      // matching criterion. If two criteria give 1e-7 and 2e-7 for the same slot, 1e-7 stays.
      for (int j = 1; j <= 7; ++j)
        if (c[j] == 0.0) c[j] = crit.r(q, j);
    }
    db_segment(ip_part_i2u)(p) = u;
    {
      auto tt = db_segment(ip_part_title);
      std::memset(tt.data() + 160 * int64_t{p - 1}, ' ', 160);
      std::memcpy(tt.data() + 160 * int64_t{p - 1}, title.data(), std::min<size_t>(title.size(), 160));
    }
    if (m != 0) {
      any_material = true;
      if (table) korvane::write_entity_row(part_unit, title_adjust(title, u, 80), 90, u);
    }
    int32_t found = 0;
    const auto mi2u = db_segment(ip_mat_i2u);
    const auto parm = db_segment(ip_mat_parm);
    for (int32_t km = 1; km <= nmat && km <= mi2u.count; ++km) {
      if (mi2u(km) != m || m == 0) continue;
      // Each material has 200 parameters, and number 100 holds an equation-of-state id as a real,
      // hence the rounding. It is used when the part names none; a part that names one as well is
      // an error.
      const int32_t me = 200 * int64_t{km} <= parm.count ? static_cast<int32_t>(std::lround(parm(200 * int64_t{km - 1} + 100))) : 0;
      if (me != 0) {
        if (e == 0) e = me;
        else korvane::error1(kw_part, r, data_line, 3, 161, 1, me, 0, 0);
      }
      found = km;
    }
    if (found == 0) {
      // Runs ahead of the general "not found" error so that the more exact message comes first.
      if (m != 0) refuse_material_on_a_later_line(m, r, data_line);
      if (m != 0) korvane::error1(kw_part, r, data_line, 2, 3, 1, m, o.include, 4);
      // One past the last material stands for "no material"; later code tests the index against
      // the material count before using it as one.
      found = nmat + 1;
    }
    db_segment(ip_part_matid)(p) = found;
    if (e > 0) {
      const auto ei2u = db_segment(ip_eos_i2u);
      int32_t ke = 0;
      for (int64_t j = 1; j <= ei2u.count; ++j)
        if (ei2u(j) == e) ke = static_cast<int32_t>(j);
      if (ke == 0) korvane::error1(kw_part, r, data_line, 3, 6, 1, e, 0, 0);
      // Only the materials with an equation-of-state step take their
      // pressure from the part's EOS: on any other it would be read and
      // never used.
      const int32_t type = found <= nmat ? db_word(ip_mat_type, found) : 0;
      // Tests the id on the part itself, so an equation of state taken over from the material is
      // not refused here.
      if (o.eos != 0 && !has_eos_step(type)) {
        korvane::error_detail("part ID " + std::to_string(u) + ", EOS ID " + std::to_string(o.eos) +
                              (m == 0 ? ": the part has no material" : ""));
        korvane::error1(kw_part, r, data_line, 3, 16692, 1, m, o.include, 4);
      }
      db_segment(ip_part_eosid)(p) = ke;
      eos_used = true;
    }
    auto rd = db_segment(ip_part_rdata);
    // row counts from 0 while the segment view counts from 1: row[5] here is value 6 of the part's
    // 1000.
    double* row = rd.data() + 1000 * int64_t{p - 1};
    row[1] = t;
    row[2] = angle;
    row[5] = c[1];
    row[6] = c[2];
    row[7] = c[3];
    row[8] = c[4];
    row[89] = c[6];
    // A zero or missing value becomes 100.
    row[90] = c[5] == 0.0 ? 100.0 : c[5];
    row[91] = c[7];
    if (c[7] != 0.0 && found <= nmat) {
      auto pm = db_segment(ip_mat_parm);
      // The flag belongs to the material, so it holds for every part that uses this material, not
      // just the one with the limit.
      if (200 * int64_t{found} <= pm.count) pm(200 * int64_t{found - 1} + 110) = 1.0;
    }
    taken[static_cast<size_t>(k)] = 1;
  }
  if (eos_used) iglobal(w::eos_in_use) = 1;
  if (table && any_material) {
    korvane::write_entity_row(part_unit, "TOTAL", 90, 0);
    korvane::ascii_write_line(part_unit, "#");
  }
  const auto i2u = db_segment(ip_part_i2u);
  for (int32_t i = 1; i <= n; ++i)
    for (int32_t j = i + 1; j <= n; ++j) {
      if (i2u(i) != i2u(j)) continue;
      // The error is placed at whichever part stands in the later record, leaving the first
      // definition as the accepted one.
      const size_t later = instance[static_cast<size_t>(i)] > instance[static_cast<size_t>(j)] ? static_cast<size_t>(i)
                                                                                              : static_cast<size_t>(j);
      korvane::error1(kw_part, instance[later], line[later], 1, 12, 1, i2u(i), 0, 3);
    }
}

// A counting sort of the elements by part. The offsets are added to, so they must be zero on
// entry. Afterwards the entries of part p run from ptr(p) to ptr(p + 1) - 1, each an element
// number and its family.
void init_part_element_list() {
  const int32_t n = iglobal(w::part_count);
  auto ptr = db_segment(ip_part_eptr);
  if (ptr.count < int64_t{n} + 1) db_fatal("part element offsets not sized");
  auto each = [&](auto&& fn) {
    for (int f = 1; f <= 9; ++f)
      for (int32_t e = 1; e <= iglobal(f); ++e) fn(e, f);
    // Shells are listed with 100 in the family column, after the solid families 1 to 9.
    for (int32_t s = 1; s <= iglobal(w::shell_count); ++s) fn(s, 100);
  };
  each([&](int32_t e, int32_t f) {
    const int32_t p = element_pid(e, f);
    // Elements without a valid part are skipped; the fill pass below must apply the same test, or
    // its entries would not match the counts.
    if (p >= 1 && p <= n) ptr(p) += 1;
  });
  int32_t sum = 0;
  // Turns counts into end positions. With 2 and 3 elements in two parts, 2, 3, 0 becomes 2, 5, 5.
  for (int32_t p = 1; p <= n + 1; ++p) {
    sum += ptr(p);
    ptr(p) = sum;
  }
  auto list = db_segment(ip_part_elist);
  if (list.count < 2 * int64_t{sum}) db_fatal("part element list not sized");
  each([&](int32_t e, int32_t f) {
    const int32_t p = element_pid(e, f);
    if (p < 1 || p > n) return;
    const int32_t k = ptr(p);
    list(2 * int64_t{k} - 1) = e;
    list(2 * int64_t{k}) = f;
    // Each part is filled from its end backwards, so its elements stand in the reverse of the
    // order visited. In the example the offsets finish at 0, 2, 5.
    ptr(p) = k - 1;
  });
  // Moves each offset from one before the part's first entry onto it: 0, 2, 5 becomes 1, 3, 6, and
  // the extra last value closes the last part.
  for (int32_t p = 1; p <= n + 1; ++p) ptr(p) += 1;
}

// Each record starts with the set id and runs to a terminator, so the ids are found by walking the
// whole list. Of two sets with the same id, the later record gets the error.
void check_set(int32_t keyword) {
  const auto key = db_segment(ip_ikey.at(keyword));
  const int64_t filled = std::min(key.filled, key.count);
  std::vector<int32_t> ids;
  int64_t pos = 1;
  for (int32_t r = 1; r <= ip_pointer_count(keyword) && pos <= filled; ++r) {
    ids.push_back(key(pos));
    while (pos <= filled && key(pos) != set_terminator) ++pos;
    ++pos;
  }
  for (size_t i = 0; i < ids.size(); ++i)
    for (size_t j = i + 1; j < ids.size(); ++j)
      if (ids[i] == ids[j]) korvane::error1(keyword, static_cast<int32_t>(j) + 1, 1, 1, 19, 1, ids[i], 0, 0);
}

// Sums mass, first moment and element count for each part, then writes them out. The mass is added
// to what value 10 of the part already holds, so a second call would count the element masses
// twice.
void part_to_info_file() {
  const int32_t n = iglobal(w::part_count);
  if (n <= 0) return;
  std::vector<double> mom(3 * static_cast<size_t>(n), 0.0);
  std::vector<int32_t> count(static_cast<size_t>(n), 0);
  const int32_t L = iglobal(w::largest_element_id);
  // Tables viewed once: nothing in this pass moves a segment.
  static constexpr db_slot<'r'> fam_mass[10] = DB_FAMILY_SLOTS('r', mass);
  static constexpr db_slot<'i'> fam_rows[10] = DB_FAMILY_SLOTS('i', node);
  static constexpr db_slot<'i'> fam_part[10] = DB_FAMILY_SLOTS('i', pid);
  db_view<double> mass[10];
  db_view<int32_t> rows[10], pids[10];
  for (int f = 1; f <= 9; ++f) {
    mass[f] = db_segment(fam_mass[f]);
    rows[f] = db_segment(fam_rows[f]);
    pids[f] = db_segment(fam_part[f]);
  }
  const auto u2i = db_segment(ip_element_u2i);
  const auto x = db_segment(ip_node_coord);
  const auto rdata = db_segment(ip_part_rdata);
  // Goes through user ids rather than element numbers; ids that belong to no element give e = 0
  // and are passed over.
  for (int32_t u = 1; u <= L; ++u) {
    int32_t e = 0, f = 0;
    if (3 * int64_t{u} <= u2i.count) {
      e = u2i(3 * int64_t{u} - 2);
      f = u2i(3 * int64_t{u});
    } else {
      element_u2i(u, e, f);
    }
    if (e == 0) continue;
    const bool solid = f >= 1 && f <= 9;
    const int32_t p = solid ? pids[f](e) : element_pid(e, f);
    if (p < 1 || p > n) continue;
    // Elements that are neither solids nor shells of family 91 or 92 keep zero mass but are still
    // counted in their part.
    double m = 0.0;
    if (solid) {
      m = mass[f](e);
    } else if (f == 91 || f == 92) {
      m = db_segment(f == 91 ? ip_shellt_mass : ip_shellq_mass)(e);
    }
    double c[3] = {0, 0, 0};
    int32_t corners[8] = {};
    const int nc = solid ? num_corner_nodes[f] : f == 91 ? 3 : 4;
    if (solid) std::copy_n(rows[f].data() + int64_t{e - 1} * db_family_nodes[f], db_family_corners[f], corners);
    else element_corner_nodes(e, f, corners);
    // The element's centre is taken as the mean of its corner nodes. Masses 2 at x = 1 and 1 at x
    // = 4 give a moment of 6 and a part centre of x = 2.
    for (int j = 0; j < nc; ++j)
      if (corners[j] > 0)
        for (int d = 0; d < 3; ++d) c[d] += x(3 * int64_t{corners[j]} - 2 + d) / nc;
    count[static_cast<size_t>(p - 1)] += 1;
    rdata(1000 * int64_t{p - 1} + 10) += m;
    for (int d = 0; d < 3; ++d) mom[3 * static_cast<size_t>(p - 1) + static_cast<size_t>(d)] += m * c[d];
  }
  // Rebar trusses count in their part; their mass is already in slot 10.
  const auto truss = db_segment(ip_rebar_itruss);
  for (int64_t k = 1; k <= iglobal(w::rebar_truss_count) && 100 * k <= truss.count; ++k) {
    const int32_t p = part_u2i(truss(100 * (k - 1) + 10), 0);
    if (p >= 1 && p <= n) count[static_cast<size_t>(p - 1)] += 1;
  }
  korvane::write_iinfo("[ PART DATA ]", 0, 13, 0);
  korvane::write_blank();
  for (int32_t p = 1; p <= n; ++p) {
    const auto rd = db_segment(ip_part_rdata);
    const double* row = rd.data() + 1000 * int64_t{p - 1};
    char title[160];
    get_part_title(p, title);
    std::string_view tv(title, 160);
    const size_t end = tv.find_last_not_of(' ');
    tv = end == std::string_view::npos ? std::string_view{} : tv.substr(0, end + 1);
    korvane::write_iinfo(lab("  PART ID"), part_i2u(p), 30, 1);
    korvane::write_cinfo(lab("  TITLE"), tv, 30, 160);
    // The index one past the last material, set for a part without one, is reported as 0.
    korvane::write_iinfo(lab("  Material ID"), part_mid(p) <= iglobal(w::material_count) ? mat_i2u(part_mid(p)) : 0, 30, 1);
    const int32_t eos = db_segment(ip_part_eosid)(p);
    korvane::write_iinfo(lab("  Equation-of-state ID"), eos > 0 ? eos_i2u(eos) : 0, 30, 1);
    korvane::write_rinfo(lab("  Shell thickness"), row[1], 30);
    korvane::write_rinfo(lab("  Smoothing angle"), row[2] * 180.0 / 3.141592653589793, 30);
    korvane::write_rinfo(lab("  Erosion time step"), row[5], 30);
    if (row[6] == 0.0) korvane::write_cinfo(lab("  Erosion strain (geometric)"), "not active", 30, 40);
    else korvane::write_rinfo(lab("  Erosion strain (geometric)"), row[6], 30);
    if (row[7] == 0.0) korvane::write_cinfo(lab("  Volumetric erosion strain"), "not active", 30, 40);
    else korvane::write_rinfo(lab("  Volumetric erosion strain"), row[7], 30);
    korvane::write_iinfo(lab("  Discrete particles"), static_cast<int32_t>(std::lround(row[120])), 30, 1);
    korvane::write_rinfo(lab("  Discrete particle radius"), row[121], 30);
    korvane::write_rinfo(lab("  Discrete particle life span"), row[122], 30);
    korvane::write_rinfo(lab("  Mass"), row[9], 30);
    // The floor avoids a division by zero for a part without mass, whose centre is then reported
    // as 0.
    const double M = std::max(row[9], 1e-30);
    double g[3];
    for (int d = 0; d < 3; ++d) g[d] = mom[3 * static_cast<size_t>(p - 1) + static_cast<size_t>(d)] / M;
    // Components below 1e-4 of the largest are treated as round-off: for (2, 1e-5, 0.5) the limit
    // is 2e-4 and y is written as 0. Only the report is affected.
    const double tol = 1e-4 * std::max({std::fabs(g[0]), std::fabs(g[1]), std::fabs(g[2])});
    for (double& v : g)
      if (std::fabs(v) < tol) v = 0.0;
    korvane::write_rinfo(lab("  x-center of gravity"), g[0], 30);
    korvane::write_rinfo(lab("  y-center of gravity"), g[1], 30);
    korvane::write_rinfo(lab("  z-center of gravity"), g[2], 30);
    korvane::write_iinfo(lab("  Number of elements"), count[static_cast<size_t>(p - 1)], 30, 1);
    korvane::write_blank();
  }
}

// Does nothing unless the gas grid is on. Parts of material type 68 or 71 get value 131 set to 1;
// other parts are left as they are, not reset.
void part_to_cfd() {
  if (iglobal(w::gas_grid) != 1) return;
  auto rd = db_segment(ip_part_rdata);
  for (int32_t p = 1; p <= iglobal(w::part_count) && 1000 * int64_t{p} <= rd.count; ++p) {
    const int32_t t = part_mtype(p);
    if (t == 68 || t == 71) rd(1000 * int64_t{p - 1} + 131) = 1.0;
  }
}
