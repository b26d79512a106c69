// *DEFINE_ELEMENT_SET: set-up and the set files written at the end of a run.
#include "solver/bc/define_element_set.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "solver/geometry/set_definitions.h"
#include "solver/report/error.h"
#include "solver/report/file_names.h"
#include "solver/report/fortran_format.h"
#include "solver/report/info.h"
#include "solver/store/database.h"
#include "solver/store/database_access.h"
#include "solver/store/database_functions.h"
#include "solver/store/database_history.h"
#include "solver/store/globals.h"
#include "solver/step/compute_segments.h"
#include "solver/topology/init_mesh_words.h"
#include "solver/util/curve.h"

namespace {

// Set-up turns each command into one fixed-size record of integers, and the end-of-run pass works
// from those records alone. The records hold the user's set id but internal curve and part
// numbers, so set-up must have run first. The end-of-run pass keeps one mark per user element
// number, which carries an element from selection by the function, through growth into neighbours,
// to the written list. The marks are shared by the commands and cleared for each one.
constexpr int32_t kw = define_element_set_keyword;
constexpr int32_t w_commands = 2994, w_largest_element = 149;
// The first 100 words of a record are kept for its header, which leaves 900 for part numbers.
constexpr int32_t kRecord = 1000, kPartRoom = kRecord - 100;

std::string label(const std::string& name) {
  std::string s = "  " + name;
  if (s.size() < 30) s.resize(30, ' ');
  return s;
}

}  // namespace

void init_define_element_set() {
  const init_mesh::Records rec(kw);
  const int32_t commands = std::min(iglobal(w_commands), rec.count);
  if (commands < 1) return;
  using korvane::write_blank;
  using korvane::write_cinfo;
  using korvane::write_iinfo;
  write_iinfo("[ DEFINE ELEMENT SET ]", 0, 22, 0);
  write_blank();
  // Command k owns the 1000 words from 1000 * (k - 1), so command 2 starts at word 1000.
  int32_t* iset = seg::need(ip_define_iset, kRecord * int64_t{commands});
  // There are at least two entries even in a model without parts, so writing parts[0] below stays
  // in bounds.
  std::vector<int> parts(static_cast<size_t>(std::max(iglobal(w::part_count), 1)) + 1, 0);
  for (int32_t k = 1; k <= commands; ++k) {
    std::string title;
    int32_t titled = 0;
    korvane::set_title(init_mesh::record_title(rec.text(k, 160), 160), title, titled, 160);
    while (!title.empty() && title.back() == ' ') title.pop_back();
    // A title card pushes the data card down by one, and the errors below point at the card the
    // user wrote.
    const int32_t line = titled != 0 ? 3 : 2;
    korvane::error_code(kw, k, line, 0);
    const int32_t cid = rec.i(k, 1), type = rec.i(k, 2), entity = rec.i(k, 3), fn_user = rec.i(k, 4),
                  padding = rec.i(k, 5);
    const int32_t fn = curve_u2i(fn_user, 0);
    if (fn == 0) korvane::error1(kw, k, line, 3, 143, 1, fn_user, 0, 0);
    // The id names the file and fills the eight columns of its id line.
    if (cid < 1 || cid > 99999999) korvane::error1(kw, k, line - 1, 1, 875, 1, cid, 0, 0);
    int32_t count = 0;
    if (type == 6) {
      const int32_t p = part_u2i(entity, 0);
      // An unknown part would select nothing in silence.
      if (p < 1) korvane::error1(kw, k, line, 2, 1, 1, entity, 0, 0);
      parts[0] = p;
      count = 1;
    } else {
      int id = entity;
      mark_parts_in_set(parts.data(), count, id, 0);
      if (id == -1) korvane::error1(kw, k, line, 2, 277, 1, entity, 0, 0);
      // User part numbers are replaced in place by internal ones, the numbering in which the
      // single-part branch also stores its part.
      for (int32_t j = 0; j < count; ++j) parts[static_cast<size_t>(j)] = part_u2i(parts[static_cast<size_t>(j)], 0);
    }
    if (count > kPartRoom) korvane::error1(kw, k, line, 2, 876, 1, count, 0, 0);
    int32_t* r = iset + kRecord * int64_t{k - 1};
    r[0] = cid, r[1] = type, r[2] = entity, r[3] = fn, r[4] = count, r[5] = padding;
    for (int32_t j = 0; j < count; ++j) r[100 + j] = parts[static_cast<size_t>(j)];
    write_iinfo(label("COMMAND ID"), cid, 30, 1);
    write_cinfo(label("TITLE"), title, 30, static_cast<int32_t>(title.size()));
    char name[21] = {};
    get_entity_type(type, name);
    const std::string entity_name(name, strnlen(name, 20));
    write_cinfo(label("Entity type"), entity_name, 30, static_cast<int32_t>(entity_name.size()));
    write_iinfo(label("Entity ID"), entity, 30, 1);
    write_iinfo(label("Function ID"), fn_user, 30, 1);
    write_iinfo(label("Padding"), padding, 30, 1);
    write_blank();
  }
}

void define_element_set() {
  const int32_t commands = iglobal(w_commands);
  if (commands < 1) return;
  const int32_t* iset = seg::need(ip_define_iset, kRecord * int64_t{commands});
  const int32_t largest = std::max(iglobal(w_largest_element), 0);
  const int32_t* u2i = seg::need(ip_element_u2i, 3 * int64_t{largest});
  std::vector<int8_t> mark(static_cast<size_t>(largest) + 1);
  std::vector<int32_t> neighbours;
  for (int32_t k = 0; k < commands; ++k) {
    const int32_t* r = iset + kRecord * int64_t{k};
    const int32_t cid = r[0], fn = r[3], count = r[4], padding = r[5];
    const int32_t* parts = r + 100;
    auto in_parts = [&](int32_t p) { return std::find(parts, parts + count, p) != parts + count; };
    std::fill(mark.begin(), mark.end(), 0);
    for (int32_t family = 1; family <= 9; ++family) {
      const int32_t points = iglobal(259 + family);
      for (int32_t e = 1; e <= iglobal(family); ++e) {
        if (!in_parts(element_pid(e, family))) continue;
        double d = 0.0, eps = 0.0;
        // Both maxima start from zero, so a negative level counts as zero.
        for (int32_t ip = 1; ip <= points; ++ip) {
          d = std::max(d, damage_level(e, family, ip));
          eps = std::max(eps, plastic_strain_level(e, family, ip));
        }
        // Both maxima are stored before load_curve runs, so a function that reads these words sees
        // the present element and not the one before.
        rglobal(11399) = d;
        rglobal(11390) = eps;
        double value = 0.0;
        load_curve(fn, eps, value);
        const int32_t u = element_i2u(e, family);
        // A value of exactly zero does not select the element. Mark 2 means selected with
        // neighbours still to be visited.
        if (value > 0.0 && u >= 1 && u <= largest) mark[static_cast<size_t>(u)] = 2;
      }
    }
    // Marks are 0 outside, 1 in the set and already spread, 2 to spread in this layer, 3 added in
    // this layer. With 5, 6 and 7 in a row and only 5 selected, a padding of 1 adds 6 and a
    // padding of 2 adds 7 as well. Zero padding adds nothing.
    for (int32_t layer = 0; layer < padding; ++layer) {
      for (int32_t u = 1; u <= largest; ++u) {
        if (mark[static_cast<size_t>(u)] != 2) continue;
        mark[static_cast<size_t>(u)] = 1;
        const int32_t e = u2i[3 * (u - 1)], family = u2i[3 * (u - 1) + 2];
        if (e < 1) continue;
        int32_t n = 0;
        element_neighbor_list(e, family, neighbours, n);
        for (int32_t j = 0; j < n; ++j) {
          const int32_t ne = neighbours[static_cast<size_t>(2 * j)], nf = neighbours[static_cast<size_t>(2 * j + 1)];
          const int32_t nu = element_i2u(ne, nf);
          if (nu < 1 || nu > largest || mark[static_cast<size_t>(nu)] != 0) continue;
          // Growth stays within the command's parts. Mark 3 keeps a higher-numbered neighbour,
          // which this same sweep still reaches, from spreading one layer too early.
          if (in_parts(element_pid(ne, nf))) mark[static_cast<size_t>(nu)] = 3;
        }
      }
      for (auto& m : mark)
        if (m == 3) m = 2;
    }
    const std::string path = korvane::output_path("element_set_" + std::to_string(cid) + ".k");
    // A path that is one of the run's input decks is never opened for writing; the command reports
    // an error and the next one goes on.
    std::FILE* f = korvane::is_input_deck(path) ? nullptr : korvane::create_result_file(path, "w");
    if (f == nullptr) {
      korvane::error1(kw, k + 1, 0, 0, 877, 1, cid, 0, 0);
      continue;
    }
    std::string text = "*SET_ELEMENT\n" + korvane::fmt_i(cid, 8) + "\n";
    int32_t on_line = 0;
    // Any nonzero mark belongs to the set, and ids come out in ascending order. Ten elements give
    // a line of eight and a line of two; an empty set still gets its header and end line.
    for (int32_t u = 1; u <= largest; ++u) {
      if (mark[static_cast<size_t>(u)] == 0) continue;
      text += korvane::fmt_i(u, 10);
      if (++on_line == 8) text += "\n", on_line = 0;
    }
    if (on_line != 0) text += "\n";
    text += "*END\n";
    std::fputs(text.c_str(), f);
    std::fclose(f);
  }
}
