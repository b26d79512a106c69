#include "solver/report/info.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "solver/report/file_names.h"
#include "solver/report/fixed_text.h"
#include "solver/report/fortran_format.h"
#include "solver/store/globals.h"

namespace korvane {

namespace {

std::FILE* g_report = nullptr;
std::FILE* g_binfo = nullptr;
std::int32_t (*g_node_i2u)(std::int32_t) = nullptr;

bool report_on() { return iglobal(w::run_report) != 0 && g_report != nullptr; }
bool echo_suppressed() { return iglobal(w::echo_off) == 1; }

void put_line(std::string_view s) {
  std::fwrite(s.data(), 1, s.size(), g_report);
  std::fputc('\n', g_report);
}

std::FILE* open_output(const std::string& path, const char* mode, const char* what) {
  if (is_input_deck(path)) {
    std::fprintf(stderr, " Error: %s file %s is an input deck; it is not overwritten\n", what, path.c_str());
    return nullptr;
  }
  std::FILE* f = create_result_file(path, mode);
  if (!f)
    std::fprintf(stderr, " Error: can not open %s file %s: %s\n", what, path.c_str(), std::strerror(errno));
  return f;
}

}  // namespace

bool open_run_report(bool append) {
  close_run_report();
  g_report = open_output(file_name_path(11), append ? "a" : "w", "run report");
  return g_report != nullptr;
}

bool open_binary_info(bool append) {
  close_binary_info();
  g_binfo = open_output(file_name_path(25), append ? "ab" : "wb", "binary info");
  // Unbuffered: each record reaches the file whole or not at all.
  if (g_binfo) std::setvbuf(g_binfo, nullptr, _IONBF, 0);
  return g_binfo != nullptr;
}

void close_binary_info() {
  if (g_binfo) std::fclose(g_binfo);
  g_binfo = nullptr;
}

void close_run_report() {
  if (g_report) std::fclose(g_report);
  g_report = nullptr;
}

std::FILE* run_report_stream() { return g_report; }

void flush_run_report() {
  if (g_report) std::fflush(g_report);
}

bool secret_echo_active() { return echo_suppressed(); }

void set_info_node_i2u(std::int32_t (*fn)(std::int32_t)) { g_node_i2u = fn; }

std::string info_integer_text(std::int32_t value) { return std::string(trim(fmt_i(value, 10))); }

std::string info_real_text(double x) {
  const double thr = static_cast<double>(1.0e-5f);
  const double a = std::fabs(x);
  if (x == 0.0 || (a > thr && a < 1.0e4)) {
    int n = static_cast<int>(6.0 - std::log10(std::max(a, thr)));
    n = std::clamp(n, 1, 8);
    std::string s = fmt_f(x, 12, n);
    // Blank trailing zeros, keeping the first digit after the point.
    for (std::size_t i = s.size(); i-- > 0;) {
      if (s[i] == ' ') continue;
      if (s[i] == '0' && i > 0 && s[i - 1] != '.') {
        s[i] = ' ';
        continue;
      }
      break;
    }
    return std::string(trim(s));
  }
  return std::string(trim(fmt_e(x, 12, 4, 0, 1)));
}

std::string report_label(std::string_view text) {
  std::string out(text);
  out.resize(30, ' ');
  return out;
}

std::string info_line(std::string_view label, std::string_view value, std::int32_t width) {
  int w = width;
  if (!value.empty() && value.front() == '-') --w;
  w = std::max(w, 0);
  std::string out;
  if (static_cast<int>(label.size()) >= w)
    out.assign(label.substr(0, static_cast<std::size_t>(w)));
  else
    out = std::string(static_cast<std::size_t>(w) - label.size(), ' ') + std::string(label);
  out += value;
  return out;
}

void write_blank() {
  if (!report_on()) return;
  put_line("");
}

void write_iinfo(std::string_view label, std::int32_t value, std::int32_t width, std::int32_t mode) {
  if (!report_on() || echo_suppressed()) return;
  if (mode == 0) {
    put_line(width == 0 ? std::string() : info_line(label, "", width));
    return;
  }
  put_line(info_line(label, info_integer_text(value), width));
}

void write_rinfo(std::string_view label, double value, std::int32_t width, std::int32_t) {
  if (!report_on() || echo_suppressed()) return;
  put_line(info_line(label, info_real_text(value), width));
}

void write_cinfo(std::string_view label, std::string_view text, std::int32_t width, std::int32_t length) {
  if (!report_on() || echo_suppressed()) return;
  std::size_t n = length > 0 ? std::min<std::size_t>({static_cast<std::size_t>(length), text.size(), 400}) : 0;
  std::string_view t = trim(text.substr(0, n));
  std::string line = info_line(label, "", width);
  line += t;
  put_line(line);
  std::fflush(g_report);
}

void write_rawinfo(std::string_view text, std::int32_t length) {
  if (!report_on() || echo_suppressed() || length <= 0) return;
  std::size_t n = std::min<std::size_t>({static_cast<std::size_t>(length), text.size(), 1000});
  std::fwrite(text.data(), 1, n, g_report);
  std::fflush(g_report);
}

namespace {

// Entries first..last of a 1-based list; empty when a position is outside.
std::vector<std::int32_t> take(std::span<const std::int32_t> list, std::int32_t first, std::int32_t last,
                               std::int32_t mode) {
  std::vector<std::int32_t> v;
  const std::int32_t step = first <= last ? 1 : -1;
  for (std::int32_t k = first;; k += step) {
    if (k < 1 || static_cast<std::size_t>(k) > list.size()) break;
    std::int32_t x = list[static_cast<std::size_t>(k - 1)];
    if (mode != 0) x = g_node_i2u ? g_node_i2u(x) : x;
    v.push_back(x);
    if (k == last) break;
  }
  return v;
}

}  // namespace

void write_ilist(std::span<const std::int32_t> list, std::int32_t first, std::int32_t last, std::int32_t mode) {
  if (!report_on() || echo_suppressed() || last == 0 || (mode != 0 && mode != 1)) return;
  std::vector<std::int32_t> v = take(list, first, last, mode);
  std::string line;
  for (std::size_t i = 0; i < v.size(); ++i) {
    line += fmt_i(v[i], 10);
    if ((i + 1) % 8 == 0 || i + 1 == v.size()) {
      put_line(line);
      line.clear();
    }
  }
}

void write_ilist_compact(std::span<const std::int32_t> list, std::int32_t first, std::int32_t last,
                         std::int32_t mode) {
  if (!report_on() || echo_suppressed() || last == 0) return;
  std::vector<std::int32_t> v = take(list, first, last, mode == 0 ? 0 : 1);
  auto num = [](std::int32_t x) { return std::string(trim(fmt_i(x, 8))); };
  auto emit = [](const std::string& text) {
    std::string line = "  " + text;
    line.resize(102, ' ');
    put_line(line);
  };
  std::string text;
  std::size_t i = 0;
  while (i < v.size()) {
    std::size_t j = i;
    while (j + 1 < v.size() && static_cast<std::int64_t>(v[j + 1]) == static_cast<std::int64_t>(v[j]) + 1) ++j;
    if (text.size() > 70) {
      emit(text);
      text.clear();
    }
    if (!text.empty()) text += ", ";
    text += num(v[i]);
    if (j == i + 1) text += ", " + num(v[j]);
    else if (j > i + 1) text += ".." + num(v[j]);
    i = j + 1;
  }
  emit(text);
}

void write_rlist(std::string_view label, std::span<const double> values, std::int32_t width, std::int32_t count) {
  if (!report_on() || echo_suppressed()) return;
  std::string field;
  const std::size_t n = std::min<std::size_t>({static_cast<std::size_t>(std::max(count, 0)), values.size(), 16});
  for (std::size_t i = 0; i < n; ++i) field += fmt_e(values[i], 12, 4, 0, 1);
  std::string_view f = trim(field);
  put_line(info_line(label, f, width));
}

namespace {

void put_record(std::int32_t kind, std::int32_t id, const void* data, std::size_t bytes) {
  // Words go out little-endian, the whole record in one write: a write
  // that fails leaves the file at its last whole record.
  std::vector<unsigned char> rec;
  rec.reserve(16 + bytes);
  auto le32 = [&](std::uint32_t x) {
    for (int k = 0; k < 4; ++k) rec.push_back(static_cast<unsigned char>(x >> (8 * k)));
  };
  const std::uint32_t n = static_cast<std::uint32_t>(8 + bytes);
  le32(n);
  le32(static_cast<std::uint32_t>(kind));
  le32(static_cast<std::uint32_t>(id));
  const unsigned char* p = static_cast<const unsigned char*>(data);
  for (std::size_t i = 0; i + 4 <= bytes; i += 4) {
    std::uint32_t w;
    std::memcpy(&w, p + i, 4);
    le32(w);
  }
  le32(n);
  std::fwrite(rec.data(), 1, rec.size(), g_binfo);
}

}  // namespace

void write_ibnfo(std::int32_t kind, std::int32_t id, std::span<const std::int32_t> values, std::int32_t count) {
  if (iglobal(w::run_report) == 0 || !g_binfo) return;
  const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(std::max(count, 0)), values.size());
  put_record(kind, id, values.data(), 4 * n);
}

void write_sbnfo(std::int32_t kind, std::int32_t id, std::span<const float> values, std::int32_t count) {
  if (iglobal(w::run_report) == 0 || !g_binfo) return;
  const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(std::max(count, 0)), values.size());
  put_record(kind, id, values.data(), 4 * n);
}

void set_title(std::string_view raw, std::string& title, std::int32_t& nonblank, std::int32_t width) {
  const std::size_t w = static_cast<std::size_t>(std::max(width, 0));
  std::string_view t = trim(raw);
  nonblank = t.empty() ? 0 : 1;
  title.assign(t.substr(0, std::min(t.size(), w)));
  if (t.empty() && raw.size() >= 80) title = "-no title-";
  title.resize(w, ' ');
}

}  // namespace korvane
