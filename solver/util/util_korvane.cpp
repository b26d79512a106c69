/*
 * Gathers small services of the solver core: the set-up progress line, text replacement and
 * splitting, file renaming, process end and a listing of open output units. The progress routines
 * share one flag, which decides whether the line is printed but not whether the stage is recorded.
 * Console routines flush after writing, so their output appears at once. The text routines work on
 * std::string internally and copy back into the caller's fixed-length buffers where the interface
 * needs it.
 */
#include "solver/util/util_korvane.h"
#include "solver/report/file_names.h"
#include "solver/report/result_file.h"

#include "solver/report/ascii_output.h"
#include "solver/store/database_memory.h"

#include <unistd.h>

#include <algorithm>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>
#include <system_error>
#include <vector>

namespace util {
bool enable_progressbar = true;
}  // namespace util

// Exactly 1 switches the line on; every other value switches it off.
extern "C" void toggle_progress_(int32_t flag) { util::enable_progressbar = (flag == 1); }

extern "C" void print_progress_(int32_t percent, const char* stage, std::size_t stage_length) {
  {
    // The name must be zero-terminated although its length is passed, because strlen scans it.
    // Blanks that pad it are dropped.
    std::string_view name(stage, std::min<std::size_t>(stage_length, std::strlen(stage)));
    while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
    // Comes before the flag is tested, so the current stage is recorded even when no line is
    // printed.
    set_memory_activity("the set-up stage \"" + std::string(name) + "\"");
  }
  if (!util::enable_progressbar) return;
  // One bar cell stands for 3 percent, rounded to nearest: 50 gives 17 cells and 100 gives 33.
  const float cells = std::floor(static_cast<float>(percent) / 3.0f + 0.5f);
  // The limits also protect the padding below, where 33 - k is converted to an unsigned length and
  // must not be negative.
  int k = cells < 0.0f ? 0 : (cells > 33.0f ? 33 : static_cast<int>(cells));
  std::string line = " ";
  char pct[16];
  std::snprintf(pct, sizeof pct, "%3d", static_cast<int>(percent));
  line += pct;
  line += "% |";
  line.append(static_cast<std::size_t>(k), '=');
  line.append(static_cast<std::size_t>(33 - k), ' ');
  line += "| ";
  std::size_t n = stage_length < 59 ? stage_length : 59;
  for (std::size_t i = 0; i < n && stage[i] != '\0'; ++i) line += stage[i];
  line += '\n';
  std::fputs(line.c_str(), stdout);
  std::fflush(stdout);
}

extern "C" void clear_progress_() {
  // A terminal blanks the bar's line; a log keeps an empty line, without the
  // carriage return that garbles it.
  static const bool terminal = ::isatty(STDOUT_FILENO) == 1;
  std::string line = terminal ? std::string(70, ' ') + "\r\n" : std::string("\n");
  std::fputs(line.c_str(), stdout);
  std::fflush(stdout);
}

// The C conventions keep the dot as decimal point in printed and parsed numbers. If the system
// lacks this locale, setlocale leaves the current one in force.
extern "C" void set_locale_() { std::setlocale(LC_ALL, "C.UTF-8"); }

extern "C" void korvane_rename_file_(const char* from, int32_t from_length, const char* to, int32_t to_length,
                                     int32_t& status) {
  // Failure is the preset, so a null name or a length below 1 returns 1 without touching the disk.
  status = 1;
  if (!from || !to || from_length <= 0 || to_length <= 0) return;
  std::error_code ec;
  // Names are taken at their full given length, so trailing blanks count as part of them. The
  // error_code overload reports a failed rename through ec instead of throwing.
  std::filesystem::rename(std::string(from, static_cast<std::size_t>(from_length)),
                          std::string(to, static_cast<std::size_t>(to_length)), ec);
  status = ec ? 1 : 0;
}

void replace_all(std::string& text, const std::string& from, const std::string& to) {
  // An empty search text matches at every position, and the loop below would not end.
  if (from.empty()) return;
  std::size_t pos = 0;
  while ((pos = text.find(from, pos)) != std::string::npos) {
    text.replace(pos, from.size(), to);
    // Continues behind the inserted text, so a replacement that contains the search text, such as
    // "a" by "aa", is not expanded again.
    pos += to.size();
  }
}

extern "C" void str_replace_int_(const char* placeholder, int32_t value, char* text, std::size_t length) {
  std::string s(text, length);
  replace_all(s, placeholder, std::to_string(value));
  std::memcpy(text, s.data(), s.size() < length ? s.size() : length);
}

// Strips the end alone; leading and inner white space stays. Text of nothing but white space
// becomes empty.
std::string remove_white_spaces(const std::string& text) {
  std::size_t end = text.find_last_not_of(" \t\f\v\n\r");
  return end == std::string::npos ? std::string() : text.substr(0, end + 1);
}

// The line a, "b,c" x, ,d gives the fields a / b,c / 0 / d: commas inside quotes do not split, and
// what stands between the closing quote and the next comma is dropped. An unclosed quote takes the
// rest of the line, and a trailing comma adds no field.
extern "C" void zelutil_split_line_(const char* line, char* fields, int32_t& count, int32_t maximum) {
  std::vector<std::string> stored;
  const char* p = line;
  auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (true) {
    while (*p && is_space(*p)) ++p;
    if (!*p) break;
    std::string field;
    if (*p == '"') {
      const char* close = std::strchr(p + 1, '"');
      if (!close) {
        field.assign(p + 1);
        p += std::strlen(p);
      } else {
        field.assign(p + 1, static_cast<std::size_t>(close - p - 1));
        const char* comma = std::strchr(close + 1, ',');
        p = comma ? comma + 1 : close + std::strlen(close);
      }
    } else {
      const char* comma = std::strchr(p, ',');
      if (comma) {
        field.assign(p, static_cast<std::size_t>(comma - p));
        p = comma + 1;
      } else {
        field.assign(p);
        p += field.size();
      }
    }
    if (field.empty()) field = "0";
    // Fields past the maximum are parsed but dropped, so count never exceeds it and the caller
    // needs room for maximum slots.
    if (static_cast<int32_t>(stored.size()) < maximum) stored.push_back(field);
  }
  for (std::size_t k = 0; k < stored.size(); ++k) {
    char* slot = fields + k * kSplitFieldWidth;
    // Slots are padded with blanks and carry no terminating zero; longer fields are cut.
    std::memset(slot, ' ', kSplitFieldWidth);
    std::memcpy(slot, stored[k].data(), stored[k].size() < kSplitFieldWidth ? stored[k].size() : kSplitFieldWidth);
  }
  count = static_cast<int32_t>(stored.size());
}

extern "C" void stop_code_(int32_t code) {
  // C++ and C streams are both flushed before the exit. std::exit runs exit handlers and static
  // destructors but does not unwind the locals of the callers.
  std::cout.flush();
  std::fflush(nullptr);
  std::exit(code);
}

extern "C" void print_pointer_address_(const void* address) {
  std::printf("%p\n", address);
  std::fflush(stdout);
}

extern "C" void nvtx_range_push_(const char*, ...) {}
extern "C" void nvtx_range_pop_() {}

void check_opened_files() {
  const std::string list = korvane::output_path("list_out.txt");
  std::FILE* out = korvane::create_result_file(list, "w");
  if (!out) return;
  std::error_code ec;
  // Both this folder and the file paths below are made canonical, so that links or relative parts
  // do not hide that a file lies inside it.
  const std::filesystem::path folder =
      std::filesystem::weakly_canonical(std::filesystem::absolute(list, ec), ec).parent_path();
  for (int unit = 100; unit <= 199; ++unit) {
    std::FILE* f = korvane::ascii_unit(unit);
    if (!f) continue;
    // A stream of the run's own files knows its path; another one by its
    // descriptor.
    std::string text = korvane::result_file_path(f);
    if (!text.empty()) {
      text = std::filesystem::weakly_canonical(std::filesystem::absolute(text, ec), ec).string();
    } else if (fileno(f) >= 0) {
      char name[4096] = {};
      const std::string link = "/proc/self/fd/" + std::to_string(fileno(f));
      // readlink writes no terminating zero, so the returned length delimits the name. A failure
      // leaves the text empty and the unit gets an empty line.
      const ssize_t n = readlink(link.c_str(), name, sizeof(name) - 1);
      if (n > 0) text.assign(name, static_cast<std::size_t>(n));
    }
    // A file of the output folder is listed by its name there: the first 40
    // characters of a whole path would mostly show the folder.
    if (!text.empty() && !folder.empty()) {
      const std::filesystem::path relative = std::filesystem::path(text).lexically_relative(folder);
      // With the folder /run/out, /run/out/a.txt is listed as a.txt, while /run/b.txt would become
      // ../b.txt and keeps its whole path.
      if (!relative.empty() && *relative.begin() != "..") text = relative.string();
    }
    if (text.size() > 40) text.resize(40);
    std::fprintf(out, "%s\n", text.c_str());
  }
  std::fclose(out);
}
