/*
 * Evaluates a function at a set of nodes, elements or parts and writes the values as text. Set-up
 * resolves the entity of a command into data points, appends them to one list shared by all
 * collections and keeps the range of each in its integer block. The write pass checks the trigger
 * of a collection, stores one value per data point, then either appends a row to a history file or
 * creates a numbered file. Position, velocity and stress reach the function through global entries
 * set before it is evaluated.
 */
#include "solver/output/output_user_collection.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "solver/deck/keyword.h"
#include "solver/geometry/set_definitions.h"
#include "solver/report/error.h"
#include "solver/report/file_names.h"
#include "solver/report/fortran_format.h"
#include "solver/report/info.h"
#include "solver/store/database.h"
#include "solver/store/database_access.h"
#include "solver/store/database_functions.h"
#include "solver/store/database_ip.h"
#include "solver/store/database_measures.h"
#include "solver/store/globals.h"
#include "solver/topology/init_mesh_words.h"
#include "solver/util/curve.h"

namespace korvane {

namespace {

constexpr int kKeyword = 158;
constexpr int kWords = 100;
constexpr size_t kNameLimit = 160;
// Number of leading nodes tested per element family; entry 0 is a filler, so families 1 to 9 index
// directly.
constexpr int kCorners[10] = {0, 4, 8, 4, 8, 4, 8, 6, 6, 6};
constexpr int kNodes = 0, kElements = 4, kParts = 6;
constexpr db_slot<'s'> kEint[10] = DB_FAMILY_SLOTS('s', eint);

// Words of a collection in ip_output_uc_idata (from 0).
enum Word { kId, kTrigger, kForm, kType, kFunction, kExtensive, kFirst, kLast, kWrites };

// Lets unique_ptr own a C stream: clearing histories() or leaving a scope closes the file.
struct FileCloser {
  void operator()(std::FILE* f) const {
    if (f) std::fclose(f);
  }
};
// Time-history files of the collections, in command order (null for none).
std::vector<std::unique_ptr<std::FILE, FileCloser>>& histories() {
  static std::vector<std::unique_ptr<std::FILE, FileCloser>> files;
  return files;
}
// File-name bases (folder + title + "_" + id) in command order.
std::vector<std::string>& bases() {
  static std::vector<std::string> names;
  return names;
}

std::string trimmed(std::string_view s) {
  const size_t a = s.find_first_not_of(' ');
  if (a == std::string_view::npos) return {};
  return std::string(s.substr(a, s.find_last_not_of(' ') - a + 1));
}

std::string folder() { return trimmed(file_names().output_folder.view()); }

void write_line(std::FILE* f, const std::string& line) {
  if (!f) return;
  std::fputs(line.c_str(), f);
  std::fputc('\n', f);
}

// Element of the families 1 to 9 from its user id.
bool element_of(int32_t uid, int32_t& e, int32_t& fam) {
  element_u2i(uid, e, fam);
  return e >= 1 && fam >= 1 && fam <= 9;
}

// The function finds its local data in the globals, so node_value and element_value fill those
// before calling this.
double evaluate(int32_t function) {
  double v = 0.0;
  load_curve(function, rglobal(w::time), v);
  return v;
}

// n is an internal node number. A node whose free flag is 1 is not evaluated and counts as 0.
double node_value(int32_t n, int32_t function) {
  const auto free = db_segment(ip_node_free);
  if (n <= free.count && free(n) == 1) return 0.0;
  const double* x = db_segment(ip_node_coord).data() + 3 * int64_t{n - 1};
  const double* v = db_segment(ip_node_velo).data() + 3 * int64_t{n - 1};
  const double* x0 = db_segment(ip_node_ini_coord).data() + 3 * int64_t{n - 1};
  const auto norm = db_segment(ip_node_norm);
  // Without a stored normal the vector stays zero, which also makes the normal velocity zero.
  double nn[3] = {0.0, 0.0, 0.0};
  if (3 * int64_t{n} <= norm.count) std::copy_n(norm.data() + 3 * int64_t{n - 1}, 3, nn);
  for (int c = 0; c < 3; ++c) {
    rglobal(11380 + c) = x[c];
    rglobal(11383 + c) = v[c];
    rglobal(11387 + c) = nn[c];
    rglobal(11404 + c) = x0[c];
  }
  // Velocity along the normal: v = (2, 0, 1) and normal (0, 0, 1) give 1.
  rglobal(11386) = v[0] * nn[0] + v[1] * nn[1] + v[2] * nn[2];
  return evaluate(function);
}

// Sums function times volume over the integration points. Values 10 and 20 at points of volume 2
// and 6 give 20 + 120 = 140 when extensive, and 140 / 8 = 17.5 as the volume average otherwise. A
// user id that does not resolve and a failed element give 0.
double element_value(int32_t uid, int32_t function, bool extensive) {
  int32_t e = 0, fam = 0;
  if (!element_of(uid, e, fam) || element_fail(e, fam) == 1) return 0.0;
  double c[3], c0[3], v[3];
  element_center(e, fam, c);
  element_center_initial(e, fam, c0);
  element_center_velocity(e, fam, v);
  // Position and velocity are those of the element centre, set once for all points, unlike the
  // stress below.
  for (int k = 0; k < 3; ++k) {
    rglobal(11380 + k) = c[k];
    rglobal(11383 + k) = v[k];
    rglobal(11404 + k) = c0[k];
  }
  const int32_t points = iglobal(259 + fam);
  const float* eint = db_segment(kEint[fam]).data();
  double sum = 0.0, volume = 0.0;
  for (int32_t p = 1; p <= points; ++p) {
    const double vp = ip_volume(e, fam, p);
    double s[6];
    get_stress_tensor_global(e, fam, p, s);
    // Entries 101 to 103 name the point for hist(); cleared below so that
    // the material functions read their own history entries again.
    rglobal(11329) = e;
    rglobal(11330) = fam;
    rglobal(11331) = p;
    // Dividing the stored eint value by the point volume gives a density; without a positive
    // volume it is 0. The points of an element lie together: with 8 points, point 2 of element 3
    // is at index 16 + 2 - 1 = 17.
    rglobal(11418) = vp > 0.0 && eint != nullptr ? eint[int64_t{e - 1} * points + p - 1] / vp : 0.0;
    for (int k = 0; k < 6; ++k) rglobal(11419 + k) = s[k];
    sum += evaluate(function) * vp;
    volume += vp;
  }
  rglobal(11329) = rglobal(11330) = rglobal(11331) = 0.0;
  if (extensive) return sum;
  return volume > 0.0 ? sum / volume : 0.0;
}

// Trigger 0 follows the frame interval, 1 the series interval, other values the dump, including
// the last pass and a requested dump. The counters are read but not reset, so the write pass must
// run before their reset.
bool due(int32_t trigger) {
  if (trigger == 0) return rglobal(w::since_frame) >= rglobal(w::frame_interval);
  if (trigger == 1) return rglobal(w::since_series) >= rglobal(w::series_interval);
  return rglobal(w::since_dump) >= rglobal(w::dump_interval) || iglobal(w::last_pass) == 1 ||
         iglobal(w::dump_request) == 1;
}

// A continued run: the file bases come from the store, the time histories
// restored with the dump are continued.
void reopen_for_append(int32_t n) {
  histories().clear();
  bases().clear();
  auto idata = db_segment(ip_output_uc_idata);
  auto names = db_segment(ip_output_uc_cdata);
  for (int32_t k = 1; k <= n; ++k) {
    const int32_t* iw = idata.data() + int64_t{kWords} * (k - 1);
    std::string base(kNameLimit, ' ');
    for (size_t c = 0; c < kNameLimit; ++c) {
      const int64_t at = int64_t{kNameLimit} * (k - 1) + static_cast<int64_t>(c) + 1;
      if (at <= names.count) base[c] = names(at);
    }
    // For an all-blank slot the search gives npos, and npos + 1 wraps to 0, so the whole text is
    // erased.
    base.erase(base.find_last_not_of(' ') + 1);
    base = folder() + base;
    bases().push_back(base);
    std::FILE* f = nullptr;
    if (iw[kForm] != 0) {
      const std::string path = base + ".out";
      f = korvane::create_result_file(path.c_str(), "r+");
      if (f) std::fseek(f, 0, SEEK_END);
      else error1(kKeyword, k, 1, 1, 566, 1, iw[kId], 0, 0);
    }
    histories().emplace_back(f);
  }
}

}  // namespace

// Makes one path component of a title: a/b becomes a_b, an empty title becomes -no title-, and one
// of dots alone becomes _, since .. would name a directory. Dots within other titles stay.
std::string title_file_component(std::string_view title) {
  std::string s = trimmed(title);
  if (s.empty()) s = "-no title-";
  for (char& ch : s)
    if (ch == '/' || ch == '\\') ch = '_';
  if (s.find_first_not_of('.') == std::string::npos) s = "_";
  return s;
}

void init_output_user_collection() {
  using init_mesh::lab;
  const init_mesh::Records rec(kKeyword);
  const int32_t n = rec.count;
  // Set before the early return, so that the write pass sees a count of 0 and does nothing.
  iglobal(w::user_collection_count) = n;
  histories().clear();
  bases().clear();
  if (n <= 0) return;
  write_iinfo("[ OUTPUT USER COLLECTION ]", 0, 26, 0);
  write_blank();
  auto idata = init_mesh::size_segment(ip_output_uc_idata, int64_t{kWords} * n);
  auto names = init_mesh::size_segment(ip_output_uc_cdata, int64_t{kNameLimit} * n);
  std::vector<int32_t> list;
  const int32_t nodes = iglobal(w::node_count);
  std::vector<int> marks(static_cast<size_t>(std::max(nodes, 1)) + 1, 0);
  for (int32_t k = 1; k <= n; ++k) {
    int32_t* iw = idata.data() + int64_t{kWords} * (k - 1);
    const int32_t id = rec.i(k, 1), trigger = rec.i(k, 2), form = rec.i(k, 3);
    int32_t entity_type = rec.i(k, 4), entity_id = rec.i(k, 5);
    const int32_t type = rec.i(k, 6), fid = rec.i(k, 7), extensive = rec.i(k, 8);
    if (type != kNodes && type != kElements && type != kParts) error1(kKeyword, k, 3, 3, 563, 1, type, 0, 0);
    const int32_t function = curve_u2i(fid, 0);
    if (function == 0) error1(kKeyword, k, 3, 4, 10, 1, fid, 0, 0);

    const size_t first = list.size();
    // An undefined entity is named at its id on the entity line.
    error_code(kKeyword, k, 3, 2);
    if (type == kParts) {
      std::vector<int> parts(static_cast<size_t>(std::max(iglobal(w::part_count), 1)) + 1, 0);
      int count = 0, set = entity_id;
      mark_parts_in_set(parts.data(), count, set, kKeyword);
      for (int q = 0; q < count; ++q) list.push_back(parts[static_cast<size_t>(q)]);
    } else {
      // The marks are shared by all commands, so those of the previous one must be cleared.
      std::fill(marks.begin(), marks.end(), 0);
      int kind = entity_type, eid = entity_id;
      mark_nodes_in_entity(marks.data(), kind, eid, kKeyword);
      if (type == kNodes) {
        for (int32_t q = 1; q <= nodes; ++q)
          if (marks[static_cast<size_t>(q - 1)] == 1) list.push_back(q);
      } else {
        int32_t nd[64];
        for (int32_t fam = 1; fam <= 9; ++fam)
          for (int32_t e = 1; e <= iglobal(fam); ++e) {
            element_nodes(e, fam, nd);
            // One tested corner that is unmarked, or whose node number is out of range, drops the
            // element.
            bool all = true;
            for (int c = 0; c < kCorners[fam] && all; ++c)
              all = nd[c] >= 1 && nd[c] <= nodes && marks[static_cast<size_t>(nd[c] - 1)] == 1;
            // Elements are listed by user id, since element_u2i later gives back both number and
            // family; nodes and parts are listed by internal number.
            if (all) list.push_back(element_i2u(e, fam));
          }
      }
    }
    iw[kId] = id, iw[kTrigger] = trigger, iw[kForm] = form, iw[kType] = type;
    iw[kFunction] = function, iw[kExtensive] = extensive;
    // Ranges count from 1 and include both ends. Collections with 3, 0 and 2 points get 1 to 3, 4
    // to 3 and 4 to 5, so an empty one skips the loops.
    iw[kFirst] = static_cast<int32_t>(first) + 1, iw[kLast] = static_cast<int32_t>(list.size());
    iw[kWrites] = 0;

    std::string title;
    int32_t nonblank = 0;
    set_title(rec.text(k, 80), title, nonblank, 80);
    const std::string name = title_file_component(title) + "_" + std::to_string(id);
    const std::string base = folder() + name;
    // The longest name written: the base with "_NNNN.txt".
    if (base.size() + 9 > kNameLimit) error1(kKeyword, k, 1, 1, 564, 1, id, 0, 0);
    bases().push_back(base);
    // The name kept in the store for a continued run, whose output folder
    // may differ.
    for (size_t c = 0; c < kNameLimit; ++c) names(int64_t{kNameLimit} * (k - 1) + c + 1) = c < name.size() ? name[c] : ' ';
    std::FILE* f = nullptr;
    if (form != 0) {
      const std::string path = base + ".out";
      f = korvane::create_result_file(path.c_str(), "w");
      if (!f) error1(kKeyword, k, 1, 1, 565, 1, id, 0, 0);
      write_line(f, "#.t");
      // The header lines follow the list order, which is also the column order of the rows.
      for (size_t q = first; q < list.size(); ++q) {
        const int32_t v = list[q];
        std::string line = type == kNodes      ? "#!node " + std::to_string(node_i2u(v))
                           : type == kElements ? "#!element " + std::to_string(v)
                                               : "#!part " + std::to_string(part_i2u(v));
        // The cut at 20 still holds the longest prefix, 10 characters, and a ten-digit id.
        write_line(f, line.substr(0, 20));
      }
      std::fflush(f);
    }
    histories().emplace_back(f);

    char entity[21] = {};
    get_entity_type(entity_type, entity);
    const std::string shown = trimmed(title), entity_name = trimmed(std::string_view(entity, 20));
    write_iinfo(lab("  COMMAND ID"), id, 30, 1);
    write_cinfo(lab("  TITLE"), shown, 30, static_cast<int32_t>(shown.size()));
    write_cinfo(lab("  Entity type"), entity_name, 30, static_cast<int32_t>(entity_name.size()));
    write_iinfo(lab("  Entity ID"), entity_id == -100 ? 0 : entity_id, 30, 1);
    if (type != kParts) write_cinfo(lab("  Data point type"), type == kNodes ? "Nodes" : "Elements", 30, type == kNodes ? 5 : 8);
    write_iinfo(lab("  Number of data points"), static_cast<int32_t>(list.size() - first), 30, 1);
    write_iinfo(lab("  Function ID"), fid, 30, 1);
    write_iinfo(lab("  Extensive flag"), extensive, 30, 1);
    write_blank();
  }
  // At least one entry is reserved even without points. The value segment below has the same
  // length, so q indexes both.
  auto stored = init_mesh::size_segment(ip_output_uc_list, std::max<int64_t>(static_cast<int64_t>(list.size()), 1));
  std::copy(list.begin(), list.end(), stored.data());
  init_mesh::size_segment(ip_output_uc_val, std::max<int64_t>(static_cast<int64_t>(list.size()), 1));
}

void write_output_user_collection() {
  const int32_t n = iglobal(w::user_collection_count);
  if (n <= 0) return;
  auto idata = db_segment(ip_output_uc_idata);
  // Set-up leaves one base per command; a different count means that it has not run in this
  // process, so names and histories are taken up from the store.
  if (static_cast<int32_t>(bases().size()) != n) reopen_for_append(n);
  auto list = db_segment(ip_output_uc_list);
  auto values = db_segment(ip_output_uc_val);
  const double time = rglobal(w::time);
  for (int32_t k = 1; k <= n; ++k) {
    int32_t* iw = idata.data() + int64_t{kWords} * (k - 1);
    if (!due(iw[kTrigger])) continue;
    // Counted before the file is named, so the first one ends in _0001.
    iw[kWrites] += 1;
    const int32_t type = iw[kType], function = iw[kFunction];
    for (int32_t q = iw[kFirst]; q <= iw[kLast]; ++q) {
      const int32_t v = list(q);
      double value = 0.0;
      if (type == kNodes) value = node_value(v, function);
      else if (type == kElements) value = element_value(v, function, iw[kExtensive] != 0);
      else value = evaluate(function);
      values(q) = value;
    }
    if (iw[kForm] != 0) {
      std::FILE* f = histories()[static_cast<size_t>(k - 1)].get();
      std::string line = fortran_write("(e13.6)", time);
      for (int32_t q = iw[kFirst]; q <= iw[kLast]; ++q) line += fortran_write("(e13.5)", values(q));
      write_line(f, line);
      if (f) std::fflush(f);
      continue;
    }
    char number[16];
    // The remainder keeps the number at four digits, as the length check at set-up assumes: write
    // 10000 gives 0000 and 10001 gives 0001.
    std::snprintf(number, sizeof number, "%04d", iw[kWrites] % 10000);
    const std::string path = bases()[static_cast<size_t>(k - 1)] + "_" + number + ".txt";
    std::unique_ptr<std::FILE, FileCloser> f(korvane::create_result_file(path.c_str(), "w"));
    if (!f) {
      error1(kKeyword, k, 1, 1, 565, 1, iw[kId], 0, 0);
      return;
    }
    write_line(f.get(), "#");
    write_line(f.get(), fortran_write("(a9,e13.6)", "# Time = ", time));
    write_line(f.get(), "#");
    write_line(f.get(), type == kNodes ? "#  Node ID        Value" : "# Element ID        Value");
    // Nodes and parts are turned back into user ids here; elements already are.
    for (int32_t q = iw[kFirst]; q <= iw[kLast]; ++q) {
      const int32_t v = list(q);
      if (type == kNodes) write_line(f.get(), fortran_write("(i10,e13.5)", node_i2u(v), values(q)));
      else if (type == kElements) write_line(f.get(), fortran_write("(i12,e13.5)", v, values(q)));
      else write_line(f.get(), fortran_write("(i10,e13.5)", part_i2u(v), values(q)));
    }
  }
}

}  // namespace korvane
