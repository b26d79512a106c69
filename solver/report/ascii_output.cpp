/*
 * Keeps a table of C streams indexed by unit number and sends the text result files through it.
 * write_ascii_file_headers walks the catalogue, skips files whose condition is false, picks a
 * variant, opens or reopens its path and writes the column lines and the banner; later records go
 * to the same unit through ascii_write_line. The unit names and the hooks are state shared by
 * these functions. Both have to be in place before the headers are written, because the unit line
 * and the marking of active columns depend on them.
 */
#include "solver/report/ascii_output.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include "solver/report/error.h"
#include "solver/report/file_names.h"
#include "solver/report/fixed_text.h"
#include "solver/report/fortran_format.h"
#include "solver/store/globals.h"
#include "solver/report/messages_units.h"

namespace korvane {

namespace {

constexpr int kMaxUnit = 300;
// Slot 0 stays unused so that a unit number is its own index, hence 301 entries.
std::array<std::FILE*, kMaxUnit + 1> g_units{};
AsciiCatalogueHooks g_hooks;

// Four fields of 15 characters: mass at 0, length at 15, time at 30, temperature at 45.
std::string& unit_names() {
  static std::string s(60, ' ');
  return s;
}

bool valid_unit(int unit) { return unit >= 1 && unit <= kMaxUnit; }

}  // namespace

namespace detail {
// An id outside the keyword range answers 0, which the catalogue conditions treat as not in use.
std::int32_t kw(int keyword_id) {
  if (keyword_id < 1 || keyword_id > ip_pointer_keywords) return 0;
  return ::ip_pointer_count(keyword_id);
}
// Without a hook the count is 0, so the conditions that need particles of some kind are false.
std::int32_t pc(int kind) { return g_hooks.particle_count ? g_hooks.particle_count(kind) : 0; }
std::int32_t particle_domain_control(int k) {
  return g_hooks.particle_domain_control ? g_hooks.particle_domain_control(k) : 0;
}
std::int32_t cfd_control(int k) { return g_hooks.cfd_control ? g_hooks.cfd_control(k) : 0; }
}  // namespace detail

// Replaces all three hooks together: a hook set earlier by set_ascii_cfd_control_hook is lost
// unless it is also in hooks, so call that setter afterwards.
void set_ascii_catalogue_hooks(const AsciiCatalogueHooks& hooks) { g_hooks = hooks; }
void set_ascii_cfd_control_hook(std::int32_t (*hook)(int k)) { g_hooks.cfd_control = hook; }

bool ascii_open(int unit, const std::string& path, AsciiStatus status, bool quiet) {
  if (!valid_unit(unit)) {
    if (!quiet) std::fprintf(stderr, " Error: invalid output unit %d for file %s\n", unit, path.c_str());
    return false;
  }
  // Closing comes before the checks, so a refused open leaves the unit unconnected instead of
  // still tied to its former file.
  ascii_close(unit);
  if (is_input_deck(path)) {
    if (!quiet) std::fprintf(stderr, " Error: output file %s is an input deck; it is not overwritten\n", path.c_str());
    return false;
  }
  // The error_code form does not throw; a path that can not be examined counts as not existing.
  std::error_code ec;
  const bool exists = std::filesystem::exists(path, ec);
  const char* mode = "w";
  if (status == AsciiStatus::new_file) {
    if (exists) {
      if (!quiet) std::fprintf(stderr, " Error: output file %s already exists\n", path.c_str());
      return false;
    }
  } else if (status == AsciiStatus::old_append) {
    if (!exists) return false;
    mode = "a";
  }
  std::FILE* f = create_result_file(path, mode);
  if (!f) {
    if (!quiet) std::fprintf(stderr, " Error: can not open output file %s: %s\n", path.c_str(), std::strerror(errno));
    return false;
  }
  g_units[static_cast<std::size_t>(unit)] = f;
  return true;
}

std::FILE* ascii_unit(int unit) { return valid_unit(unit) ? g_units[static_cast<std::size_t>(unit)] : nullptr; }

void ascii_close(int unit) {
  if (!valid_unit(unit)) return;
  auto& f = g_units[static_cast<std::size_t>(unit)];
  if (f) std::fclose(f);
  // Clearing the slot makes a second close do nothing and lets ascii_unit report the unit as
  // unconnected.
  f = nullptr;
}

void ascii_close_all() {
  for (int u = 1; u <= kMaxUnit; ++u) ascii_close(u);
}

void ascii_write_line(int unit, std::string_view line) {
  std::FILE* f = ascii_unit(unit);
  if (!f) return;
  std::fwrite(line.data(), 1, line.size(), f);
  std::fputc('\n', f);
}

std::string ascii_header_line(std::string_view text, std::int32_t quantity, std::size_t field) {
  text = text.substr(0, std::min(text.size(), field));
  std::size_t p = text.find('*');
  // For "#. Time*" the star has index 7 and p becomes 8: seven characters are copied, index 7
  // stays blank and the label starts at index 8. Without a star the label starts at field.
  p = p == std::string_view::npos ? field : p + 1;  // 1-based position of the "*"
  // 160 is the widest field, 120, plus the 40 label characters, so the copies stay inside the
  // line.
  std::string line(160, ' ');
  std::copy_n(text.begin(), std::min(p - 1, text.size()), line.begin());
  const std::string label = get_unit_string(quantity);
  // Copies 40 characters whatever the label holds, so get_unit_string has to return at least that
  // many.
  std::copy_n(label.begin(), 40, line.begin() + static_cast<std::ptrdiff_t>(p));
  return std::string(trim_right(line));
}

void write_ascii_header_line(int unit, std::string_view text, std::int32_t quantity) {
  ascii_write_line(unit, ascii_header_line(text, quantity, 120));
}

void write_ascii_header_line_abscissa(int unit, std::string_view text, std::int32_t quantity) {
  ascii_write_line(unit, ascii_header_line(text, quantity, 60));
}

std::string& unit_string() { return unit_names(); }

void set_unit_string(std::string_view mass, std::string_view length, std::string_view time,
                     std::string_view temperature) {
  // Filled aside and assigned last, so the arguments may be views into the stored names
  // themselves.
  std::string s(60, ' ');
  const std::string_view parts[4] = {mass, length, time, temperature};
  for (std::size_t i = 0; i < 4; ++i) {
    std::string_view p = parts[i].substr(0, std::min<std::size_t>(parts[i].size(), 15));
    std::copy(p.begin(), p.end(), s.begin() + static_cast<std::ptrdiff_t>(15 * i));
  }
  unit_names() = s;
}

// Length is printed before mass: kg, m, s and K stored in that order give "# UNIT SYSTEM:
// m/kg/s/K".
std::string unit_system_line() {
  if (iglobal(w::unit_system) == 0) return "# UNIT SYSTEM: undefined";
  std::string s = unit_names();
  // unit_string hands out a writable reference, so the length may have changed; 60 characters keep
  // the last field, at 45, in range.
  s.resize(60, ' ');
  auto name = [&](int k) { return std::string(trim(std::string_view(s).substr(static_cast<std::size_t>(15 * k), 15))); };
  std::string line = "# UNIT SYSTEM: " + name(1) + "/" + name(0) + "/" + name(2) + "/" + name(3);
  if (line.size() > 80) line.resize(80);
  return std::string(trim_right(line));
}

void write_unit_system_out(int unit) {
  ascii_write_line(unit, unit_system_line());
  ascii_write_line(unit, "#");
}

// Width 60 gives 2 + 60 + 10 = 72 characters. A longer title is cut and a negative width counts as
// 0, so the id column does not move.
void write_entity_row(int unit, std::string_view title, int width, std::int32_t id) {
  std::string row = "#%";
  std::string t(title.substr(0, std::min<std::size_t>(title.size(), static_cast<std::size_t>(std::max(width, 0)))));
  t.resize(static_cast<std::size_t>(std::max(width, 0)), ' ');
  row += t + fmt_i(id, 10);
  ascii_write_line(unit, row);
}

const AsciiVariant& ascii_variant(const AsciiFile& f) {
  // pblast/psoil: the soil files when the deck has powder-burn shape functions.
  if (f.variant_count == 2 && detail::kw(107) != 0) return f.variants[1];
  return f.variants[0];
}

namespace {

// Text centred in w characters, an odd blank on the left; cut to w.
std::string centre(std::string_view s, std::size_t w) {
  if (s.size() > w) s = s.substr(0, w);
  // For "id" in 9 characters, left is (9 - 2 + 1) / 2 = 4 and 3 blanks follow.
  const std::size_t left = (w - s.size() + 1) / 2;
  std::string out(left, ' ');
  out += s;
  out.resize(w, ' ');
  return out;
}

// A closing bar yields one more, empty cell, and an empty row yields one empty cell.
std::vector<std::string> split_cells(std::string_view row) {
  std::vector<std::string> cells;
  std::size_t a = 0;
  for (;;) {
    std::size_t b = row.find('|', a);
    cells.emplace_back(row.substr(a, b == std::string_view::npos ? std::string_view::npos : b - a));
    if (b == std::string_view::npos) break;
    a = b + 1;
  }
  return cells;
}

// Field widths of a record format such as "(1p,12e15.7,2i10,e13.5)".
std::vector<std::size_t> format_widths(const char* format) {
  // Traced for "(1p,12e15.7,2i10,e13.5)": 1p has no known letter and adds nothing, then come
  // twelve 15s, two 10s and one 13, in all 15 widths.
  std::vector<std::size_t> widths;
  if (!format) return widths;
  const std::string_view f(format);
  std::size_t i = 0;
  while (i < f.size()) {
    // One item between commas: [repeat] letter width [.digits], or a scale such as 1p.
    while (i < f.size() && (f[i] == '(' || f[i] == ',' || f[i] == ' ')) ++i;
    std::size_t repeat = 0;
    while (i < f.size() && f[i] >= '0' && f[i] <= '9') repeat = repeat * 10 + static_cast<std::size_t>(f[i++] - '0');
    if (i < f.size() && (f[i] == 'e' || f[i] == 'i' || f[i] == 'f' || f[i] == 'a')) {
      ++i;
      std::size_t w = 0;
      while (i < f.size() && f[i] >= '0' && f[i] <= '9') w = w * 10 + static_cast<std::size_t>(f[i++] - '0');
      widths.insert(widths.end(), std::max<std::size_t>(repeat, 1), w);
    }
    while (i < f.size() && f[i] != ',') ++i;
  }
  return widths;
}

}  // namespace

std::vector<std::size_t> ascii_banner_widths(const AsciiFile& f, const AsciiVariant& v) {
  // Each cell is one character narrower than the data field below it; the
  // first cell follows the leading "#".
  const std::vector<std::size_t> fields = format_widths(f.record_format);
  std::vector<std::size_t> widths;
  for (int k = 0; k < v.column_count; ++k) {
    // The default holds when the format is empty or has fewer fields than there are columns.
    std::size_t w = k == 0 ? (f.unit == 108 ? 14 : 12) : 12;
    if (static_cast<std::size_t>(k) < fields.size() && fields[static_cast<std::size_t>(k)] > 1)
      w = fields[static_cast<std::size_t>(k)] - 1;
    widths.push_back(w);
  }
  // At least one width keeps the ruler and the rows from being empty.
  if (widths.empty()) widths.push_back(12);
  return widths;
}

std::vector<std::string> ascii_banner_lines(const AsciiFile& f, const AsciiVariant& v) {
  const std::vector<std::size_t> widths = ascii_banner_widths(f, v);
  const std::size_t n = widths.size();
  std::string ruler = "#";
  for (std::size_t w : widths) ruler += std::string(w, '-') + "|";
  std::vector<std::string> out{"#", ruler};
  for (int i = 0; i < v.banner_row_count; ++i) {
    // Cells in column order; "text>k" spans k columns, "-" is a ruled cell.
    std::string line = "#";
    std::size_t c = 0;
    for (const std::string& cell : split_cells(v.banner_rows[i])) {
      if (c >= n) break;
      std::string text = cell;
      std::size_t span = 1;
      const std::size_t gt = text.rfind('>');
      if (gt != std::string::npos && gt + 1 < text.size()) {
        span = std::max<std::size_t>(1, static_cast<std::size_t>(std::atoi(text.c_str() + gt + 1)));
        text.resize(gt);
      }
      // Clipping the span keeps widths[k] in range when a row asks for more columns than are left.
      span = std::min(span, n - c);
      // A spanning cell also takes over the bars between its columns: three cells of 12 give 36 +
      // 2 = 38.
      std::size_t w = span - 1;
      for (std::size_t k = c; k < c + span; ++k) w += widths[k];
      line += (text == "-" ? std::string(w, '-') : centre(text, w)) + "|";
      c += span;
    }
    for (; c < n; ++c) line += std::string(widths[c], ' ') + "|";
    out.push_back(line);
  }
  out.push_back(ruler);
  return out;
}


std::string ascii_column_block(const AsciiFile& f, const AsciiVariant& v) {
  std::string out;
  for (int i = 0; i < v.column_count; ++i) {
    const AsciiColumn& c = v.columns[i];
    std::string text = c.text;
    // An inactive column keeps its line and only changes its mark from "#!" to "#.", so the later
    // columns keep their position.
    if (c.condition != 0 && !ascii_condition(c.condition) && text.rfind("#!", 0) == 0) text[1] = '.';
    out += ascii_header_line(text, c.quantity, 120) + "\n";
  }
  for (const auto& l : ascii_banner_lines(f, v)) out += l + "\n";
  return out;
}

namespace {

void write_block(const AsciiFile& f, const AsciiVariant& v) {
  std::FILE* u = ascii_unit(f.unit);
  if (!u) return;
  const std::string block = ascii_column_block(f, v);
  std::fwrite(block.data(), 1, block.size(), u);
}

}  // namespace

void write_ascii_file_headers(std::int32_t continued) {
  for (std::size_t i = 0; i < kAsciiFileCount; ++i) {
    const AsciiFile& f = kAsciiFiles[i];
    if (!ascii_condition(f.condition)) continue;
    const AsciiVariant& v = ascii_variant(f);
    const std::string path = file_name_path(v.slot);
    if (continued == 1) {
      // A file that can be appended to already has its header, so nothing is written to it.
      if (ascii_open(f.unit, path, AsciiStatus::old_append, true)) continue;
      const AsciiStatus st = f.continued_open == AsciiReopen::unknown ? AsciiStatus::unknown : AsciiStatus::new_file;
      if (!ascii_open(f.unit, path, st)) {
        // A refused new file ends in stop_code, while a file of status unknown is merely left out.
        if (st == AsciiStatus::new_file) stop_code(1);
        continue;
      }
      if (f.continued_open != AsciiReopen::new_without_unit_line) write_unit_system_out(f.unit);
      write_block(f, v);
      continue;
    }
    if (f.fresh_open == AsciiOpen::here_unknown || f.fresh_open == AsciiOpen::here_new) {
      const AsciiStatus st = f.fresh_open == AsciiOpen::here_new ? AsciiStatus::new_file : AsciiStatus::unknown;
      if (!ascii_open(f.unit, path, st)) {
        if (st == AsciiStatus::new_file) stop_code(1);
        continue;
      }
      write_unit_system_out(f.unit);
    } else if (!ascii_unit(f.unit)) {
      // The feature's set-up did not connect its file: open it here so that
      // the header does not go astray.
      if (!ascii_open(f.unit, path, AsciiStatus::unknown)) continue;
      write_unit_system_out(f.unit);
    }
    write_block(f, v);
  }
}

void flush_ascii_buffers(std::int32_t& request) {
  if (request != 1) return;
  // The range is fixed; the request is cleared even when none of these units is connected.
  for (int u = 99; u <= 163; ++u)
    if (std::FILE* f = ascii_unit(u)) std::fflush(f);
  request = 0;
}

bool flush_open_ascii_units() {
  // The loop goes on after a failure, so one bad stream does not keep the others from being
  // flushed.
  bool ok = true;
  for (std::FILE* f : g_units)
    if (f && std::fflush(f) != 0) ok = false;
  return ok;
}

}  // namespace korvane
