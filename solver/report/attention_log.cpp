/*
 * Collects findings as TOML entries and keeps a log file on disk up to date with them. One log and
 * at most one open entry live in file-level state, so the calls must run in order: create the log,
 * open an entry, add fields, push. The add calls do nothing without an open entry. Pushing turns
 * the entry into text, adds it to the in-memory copy of the whole file, and then appends to the
 * file or rewrites it.
 */
#include "solver/report/attention_log.h"

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string_view>
#include <utility>
#include <vector>

#include <toml++/toml.h>

#include "solver/report/file_names.h"
#include "solver/store/globals.h"

namespace korvane {

namespace {

// One table whose keys keep the order in which they were added; a name given
// twice gets a numbered key ("name_2") so the file stays valid TOML.
struct OrderedTable {
  // A toml::table sorts its keys, so each field gets a table of its own and the vector holds the
  // order.
  std::vector<std::pair<std::string, toml::table>> fields;  // each a one-key table

  bool has(const std::string& key) const {
    for (const auto& f : fields)
      if (f.first == key) return true;
    return false;
  }

  // Spaces turn into underscores before the duplicate check. Adding "wall id" three times gives
  // "wall_id", "wall_id_2" and "wall_id_3".
  template <class V>
  void add(std::string name, V&& value) {
    for (char& c : name)
      if (c == ' ') c = '_';
    if (name.empty()) name = "field";
    std::string key = name;
    for (int n = 2; has(key); ++n) key = name + "_" + std::to_string(n);
    toml::table t;
    t.insert(key, std::forward<V>(value));
    fields.emplace_back(key, std::move(t));
  }

  void write(std::ostream& os) const {
    for (const auto& f : fields) os << toml::toml_formatter{f.second} << "\n";
  }
};

struct Entry {
  OrderedTable table;
  // While set, added fields are ignored, and pushing replaces those already present with a note.
  bool concealed = false;
};

struct Log {
  std::string path;
  OrderedTable engine;
  std::string text;         // the file's text: engine table and every entry
  std::uintmax_t on_disk = 0;  // bytes of `text` the file holds (0: none written)
};

std::unique_ptr<Log> g_log;
std::optional<Entry> g_entry;

// Null when there is no log, no entry, or a concealed one; the add functions rely on this to drop
// their values.
Entry* open_entry() {
  if (!g_log || !g_entry) return nullptr;
  if (g_entry->concealed) return nullptr;
  return &*g_entry;
}

toml::date_time now_local() {
  const std::time_t t = std::time(nullptr);
  std::tm lt{};
  localtime_r(&t, &lt);
  // std::tm counts years from 1900 and months from 0; the UTC offset comes in seconds and is
  // stored in minutes, so 3600 becomes 60.
  toml::date d{lt.tm_year + 1900, lt.tm_mon + 1, lt.tm_mday};
  toml::time tm{lt.tm_hour, lt.tm_min, lt.tm_sec, 0};
  toml::time_offset off{0, static_cast<int>(lt.tm_gmtoff / 60)};
  return toml::date_time{d, tm, off};
}

// The shape follows count and row: one value with row 0 is a scalar, several with row 0 a flat
// array. With a positive row the values are nested, so five values with row 2 give rows of 2, 2
// and 1.
template <class T>
void add_numeric(const char* name, const T* values, std::int32_t count, std::int32_t row) {
  Entry* e = open_entry();
  if (!e || !name || count <= 0 || !values) return;
  using Stored = std::conditional_t<std::is_integral_v<T>, std::int64_t, double>;
  if (row <= 0 && count == 1) {
    e->table.add(name, static_cast<Stored>(values[0]));
    return;
  }
  toml::array a;
  if (row <= 0) {
    for (std::int32_t i = 0; i < count; ++i) a.push_back(static_cast<Stored>(values[i]));
  } else {
    for (std::int32_t i = 0; i < count; i += row) {
      toml::array r;
      for (std::int32_t k = i; k < count && k < i + row; ++k) r.push_back(static_cast<Stored>(values[k]));
      a.push_back(std::move(r));
    }
  }
  e->table.add(name, std::move(a));
}

std::string entry_text(const Entry& e) {
  std::ostringstream os;
  os << "\n[[log]]\n";
  e.table.write(os);
  return os.str();
}

// Writes the whole text through a temporary file renamed into place.
bool replace_file(const std::string& path, const std::string& text) {
  // The temporary name sits in the same directory, so the rename stays on one file system and
  // readers see either the old or the new file.
  const std::string tmp = path + ".tmp";
  {
    korvane::ResultFileStream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out << text;
    // Flushing brings buffered write errors to light before the old file is replaced.
    out.flush();
    if (!out) {
      std::error_code ec;
      std::filesystem::remove(tmp, ec);
      return false;
    }
  }
  std::error_code ec;
  std::filesystem::rename(tmp, path, ec);
  if (ec) {
    std::filesystem::remove(tmp, ec);
    return false;
  }
  return true;
}

// Brings the file up to the log's text. The file holds every entry pushed so
// far; while it is still the one this log wrote, only the new entry's text
// is appended (a whole rewrite per entry would be quadratic in the entries).
void write_file(Log& log, const std::string& added) {
  if (log.path.empty() || is_input_deck(log.path)) return;
  // Exceptions end here, so a logging failure does not reach the extern "C" callers.
  try {
    // The engine table is produced with the first pushed entry; until then no file is written.
    if (log.text.empty()) {
      std::ostringstream os;
      os << "[engine]\n";
      log.engine.write(os);
      log.text = os.str();
    }
    // Added before any disk access, so an entry whose write fails is still included in the next
    // full rewrite.
    log.text += added;
    std::error_code ec;
    // Append only if the size still matches. With 400 bytes recorded, a 400-byte file is extended;
    // a 390-byte, missing or symlinked one goes to the full rewrite.
    if (log.on_disk > 0 && !std::filesystem::is_symlink(log.path, ec) &&
        std::filesystem::file_size(log.path, ec) == log.on_disk && !ec) {
      korvane::ResultFileStream out(log.path, std::ios::binary | std::ios::app);
      if (out) {
        out << added;
        out.flush();
        if (out) {
          log.on_disk = log.text.size();
          return;
        }
      }
    }
    // Also reached after a failed append, replacing whatever part of it was written. Zero forces
    // another full rewrite next time.
    log.on_disk = replace_file(log.path, log.text) ? log.text.size() : 0;
  } catch (...) {
  }
}

}  // namespace

std::string attention_log_path() { return g_log ? g_log->path : std::string(); }

// Discards an unpushed entry without writing it; a file already on disk stays.
void attention_reset() {
  g_log.reset();
  g_entry.reset();
}

}  // namespace korvane

using korvane::g_entry;
using korvane::g_log;

extern "C" void attention_create(const char* path, const char* engine_version, const char* engine_build) {
  auto log = std::make_unique<korvane::Log>();
  log->path = path ? path : "";
  log->engine.add("description", std::string("This is a log file that reports suspicious input parameters"));
  log->engine.add("engine_version", std::string(engine_version ? engine_version : ""));
  const std::string build = engine_build ? engine_build : "";
  // strtol reports overflow through errno but never clears it, so an older error would otherwise
  // look like a failed conversion. A build such as "abc" or "3000000000" is kept as a string.
  errno = 0;
  char* end = nullptr;
  const long v = std::strtol(build.c_str(), &end, 10);
  if (end != build.c_str() && errno == 0 && v >= INT32_MIN && v <= INT32_MAX)
    log->engine.add("engine_build", static_cast<std::int64_t>(v));
  else
    log->engine.add("engine_build", build);
  log->engine.add("timestamp", korvane::now_local());
  // Replaces any earlier log and drops its open entry.
  g_log = std::move(log);
  g_entry.reset();
}

// Starts a fresh entry, discarding one not yet pushed. A tag of -1 means no tag field.
extern "C" void attention_create_log(std::int32_t tag) {
  if (!g_log) return;
  g_entry.emplace();
  // Findings made while secret input is echoed are withheld.
  if (iglobal(w::echo_off) == 1) g_entry->concealed = true;
  // Goes straight to the table, bypassing open_entry, so a concealed entry still gets its tag.
  if (tag != -1) g_entry->table.add("tag", static_cast<std::int64_t>(tag));
}

extern "C" void attention_add_int(const char* name, const std::int32_t* value) {
  korvane::add_numeric(name, value, 1, 0);
}

extern "C" void attention_add_ints(const char* name, const std::int32_t* values, std::int32_t count,
                                   std::int32_t row_length) {
  korvane::add_numeric(name, values, count, row_length);
}

extern "C" void attention_add_double(const char* name, const double* value) { korvane::add_numeric(name, value, 1, 0); }

extern "C" void attention_add_doubles(const char* name, const double* values, std::int32_t count,
                                      std::int32_t row_length) {
  korvane::add_numeric(name, values, count, row_length);
}

extern "C" void attention_add_string(const char* name, const char* text) {
  korvane::Entry* e = korvane::open_entry();
  if (!e || !name || !text) return;
  e->table.add(name, std::string(text));
}

// Reads count fixed-width slots laid end to end, each cut at its first NUL and stripped of
// trailing white space. A single string ignores width and is read up to its NUL.
extern "C" void attention_add_strings(const char* name, const char* packed, std::int32_t count, std::int32_t width) {
  korvane::Entry* e = korvane::open_entry();
  if (!e || !name || !packed || count <= 0) return;
  if (count == 1) {
    e->table.add(name, std::string(packed));
    return;
  }
  if (width < 0) return;
  toml::array a;
  for (std::int32_t i = 0; i < count; ++i) {
    std::string_view piece(packed + static_cast<std::size_t>(i) * static_cast<std::size_t>(width),
                           static_cast<std::size_t>(width));
    const std::size_t nul = piece.find('\0');
    if (nul != std::string_view::npos) piece = piece.substr(0, nul);
    while (!piece.empty() && std::string_view(" \t\n\r\f\v").find(piece.back()) != std::string_view::npos)
      piece.remove_suffix(1);
    a.push_back(std::string(piece));
  }
  e->table.add(name, std::move(a));
}

// May come after fields were added, since they are removed at push time.
extern "C" void attention_conceal_entry() {
  if (g_entry) g_entry->concealed = true;
}

extern "C" void attention_push_log() {
  if (!g_log || !g_entry) return;
  // Moved out and reset first, so a second push without a new entry does nothing.
  korvane::Entry e = std::move(*g_entry);
  g_entry.reset();
  if (e.concealed) {
    // Rebuilt from nothing but the tag, so no other field name or value reaches the log text.
    korvane::Entry shown;
    for (const auto& f : e.table.fields)
      if (f.first == "tag") shown.table.fields.push_back(f);
    shown.table.add("note", std::string("finding in secret input; details withheld"));
    e = std::move(shown);
  }
  const std::string added = korvane::entry_text(e);
  korvane::write_file(*g_log, added);
}
