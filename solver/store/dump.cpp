#include "solver/store/dump.h"
#include "solver/report/result_file.h"

#include <sys/stat.h>

#include <cerrno>
#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "solver/contact/contact_pass.h"
#include "solver/elements/shellt.h"
#include "solver/store/database.h"
#include "solver/store/database_memory.h"
#include "solver/report/error.h"
#include "solver/report/file_names.h"
#include "solver/store/globals.h"
#include "solver/run/version.h"

static_assert(std::endian::native == std::endian::little, "the dump file is little-endian");

int64_t dump_max_subrecord = 2147483639;

namespace {

dump_services g_services;

constexpr int dump_slot = 16;               // file-name slot of the dump path
constexpr int heap_order[5] = {2, 3, 4, 5, 1};  // i, r, s, c, l
constexpr size_t heap_esize[6] = {0, 8, 4, 8, 4, 1};
constexpr int version_width = 20;

std::string version_text() {
  char v[version_width];
  get_engine_version(v, version_width);
  return std::string(v, version_width);
}

// ---------------------------------------------------------------- writing

// A dump that could not be written whole stops the run with the file and
// the system's reason; its partial file goes, the dump of that name before
// it stays.
[[noreturn]] void dump_not_written(const std::string& path, const std::string& partial, int error) {
  std::string reason = korvane::take_write_fault_reason(partial);
  if (reason.empty()) reason = std::strerror(error != 0 ? error : EIO);
  std::remove(partial.c_str());
  korvane::error_list(15911, {path + ": " + reason});
  stop_code(1);
}

class record_writer {
public:
  record_writer(std::FILE* f, std::string path, std::string partial)
      : f_(f), path_(std::move(path)), partial_(std::move(partial)) {}

  // One record, split into framed subrecords when longer than the limit.
  void record(const void* data, int64_t bytes) {
    const char* p = static_cast<const char*>(data);
    int64_t left = bytes;
    bool first = true;
    do {
      const int64_t n = std::min(left, dump_max_subrecord);
      const bool last = n == left;
      const int32_t lead = static_cast<int32_t>(last ? n : -n);
      const int32_t trail = static_cast<int32_t>(first ? n : -n);
      put(&lead, 4);
      put(p, n);
      put(&trail, 4);
      p += n;
      left -= n;
      first = false;
    } while (left > 0);
  }
  template <class T> void value(const T& v) { record(&v, sizeof v); }

  // One record of `bytes` bytes given in pieces (framed as record() frames
  // it): begin, then pieces adding up to `bytes`.
  void begin(int64_t bytes) {
    left_ = bytes;
    first_ = true;
    open_subrecord();
  }
  void piece(const void* data, int64_t bytes) {
    const char* p = static_cast<const char*>(data);
    while (bytes > 0) {
      const int64_t n = std::min(bytes, sub_left_);
      put(p, n);
      p += n;
      bytes -= n;
      sub_left_ -= n;
      left_ -= n;
      if (sub_left_ == 0) {
        const int32_t trail = static_cast<int32_t>(first_ ? sub_ : -sub_);
        put(&trail, 4);
        first_ = false;
        if (left_ > 0) open_subrecord();
      }
    }
  }

private:
  void open_subrecord() {
    sub_ = sub_left_ = std::min(left_, dump_max_subrecord);
    const int32_t lead = static_cast<int32_t>(sub_ == left_ ? sub_ : -sub_);
    put(&lead, 4);
  }
  void put(const void* p, int64_t n) {
    if (n > 0 && std::fwrite(p, 1, static_cast<size_t>(n), f_) != static_cast<size_t>(n)) {
      const int e = errno;
      std::fclose(f_);
      dump_not_written(path_, partial_, e);
    }
  }
  std::FILE* f_;
  std::string path_;
  std::string partial_;
  int64_t left_ = 0, sub_ = 0, sub_left_ = 0;
  bool first_ = true;
};

template <class T> const T* heap_data(int h) {
  switch (h) {
  case 1: return reinterpret_cast<const T*>(db_arrays::la);
  case 2: return reinterpret_cast<const T*>(db_arrays::ia);
  case 3: return reinterpret_cast<const T*>(db_arrays::ra);
  case 4: return reinterpret_cast<const T*>(db_arrays::sa);
  default: return reinterpret_cast<const T*>(db_arrays::ca);
  }
}

char* heap_bytes(int h) {
  switch (h) {
  case 1: return reinterpret_cast<char*>(db_arrays::la);
  case 2: return reinterpret_cast<char*>(db_arrays::ia);
  case 3: return reinterpret_cast<char*>(db_arrays::ra);
  case 4: return reinterpret_cast<char*>(db_arrays::sa);
  default: return db_arrays::ca;
  }
}

// The double heap's used positions 1 to used, the values of kept slots (held
// by their owner, the host's pages given back) taken from the owner in place
// of the heap's: the same bytes as the heap after fetching them.
void write_double_heap(record_writer& w, int64_t used) {
  const char* base = heap_bytes(3);
  std::vector<std::pair<int64_t, int32_t>> kept;
  for (int32_t s = 1; s <= db_slot_count_r; ++s)
    if (db_held::kept(s)) kept.emplace_back(db_start<'r'>(s), s);
  std::sort(kept.begin(), kept.end());
  w.begin(used * 8);
  int64_t at = 1;  // next heap position to write
  std::vector<double> temporary;
  for (const auto& [start, slot] : kept) {
    int64_t count = 0;
    const double* values = db_held::kept_values(slot, count, temporary);
    if (values == nullptr || count <= 0 || start < at || start + count - 1 > used) {
      // The owner cannot give them: fetched home, they go out from the heap.
      db_held::take(3, slot);
      continue;
    }
    w.piece(base + 8 * at, 8 * (start - at));
    w.piece(values, 8 * count);
    at = start + count;
  }
  w.piece(base + 8 * at, 8 * (used + 1 - at));
}

// Words of record 2: capacities, used ends, slot counts, increments, each in heap order i, r, s, c, l.
int size_word(int group, int k) { return 5 * group + heap_order[k]; }

} // namespace

void set_dump_services(const dump_services& services) { g_services = services; }

void write_dump_file(int32_t n) {
  // The heaps go out whole: segments held elsewhere come home first, but
  // those their owner keeps, which go out from the owner.
  db_held::take_all_but_kept();
  korvane::set_number_field(dump_slot, n);
  const std::string path = korvane::file_name_path(dump_slot);
  // Written beside the dump and renamed over it when complete, so that a
  // failed write never destroys the dump it replaces.
  const std::string partial = path + ".part";
  std::FILE* f = korvane::create_result_file(partial.c_str(), "wb");
  if (!f) dump_not_written(path, partial, errno);
  record_writer w(f, path, partial);

  const std::string version = version_text();
  w.record(version.data(), version_width);

  int64_t sizes[20];
  for (int g = 0; g < 4; ++g)
    for (int k = 0; k < 5; ++k) sizes[5 * g + k] = db_array_size(size_word(g, k));
  w.record(sizes, sizeof sizes);

  for (int j = 1; j <= db_max_slots; ++j)
    for (int h : heap_order) {
      const int64_t slot[2] = {db_pointer(1, j, h), db_pointer(2, j, h)};
      w.record(slot, sizeof slot);
    }

  for (int k = 1; k <= ip_pointer_keywords; ++k) {
    char rec[44];
    const int32_t count = ip_pointer_count(k);
    std::memcpy(rec, &count, 4);
    for (int m = 0; m < 5; ++m) {
      const int64_t word = ip_pointer(k, heap_order[m]);
      std::memcpy(rec + 4 + 8 * m, &word, 8);
    }
    w.record(rec, sizeof rec);
  }

  std::vector<double> r(global_blocks::rglobal.begin(), global_blocks::rglobal.end());
  std::swap(r[36], r[37]);  // word 38 stands before word 37
  w.record(r.data(), static_cast<int64_t>(r.size() * sizeof(double)));
  w.record(global_blocks::iglobal.data(), iglobal_words * 4);
  w.record(global_blocks::long_global.data(), long_global_words * 8);
  for (int k = 1; k <= 50; ++k) w.value(timer(k));
  for (int k = 1; k <= 100; ++k) w.value(number_of_state_variables(k));
  for (int k = 1; k <= 200; ++k) w.value(location_of_damage_level(k));
  for (int k = 1; k <= 100; ++k) w.value(location_of_weldsim_yield_stress(k));
  for (int k = 1; k <= 100; ++k) w.value(location_of_crack_flag(k));

  for (int h : heap_order) {
    const int64_t used = db_array_size(5 + h);
    const char* base = heap_bytes(h);
    if (h == 3 && used > 0 && db_held::any_kept()) {
      write_double_heap(w, used);
      continue;
    }
    w.record(used > 0 ? base + heap_esize[h] : nullptr, used * static_cast<int64_t>(heap_esize[h]));
  }
  if (std::fclose(f) != 0 || std::rename(partial.c_str(), path.c_str()) != 0) dump_not_written(path, partial, errno);

  if (g_services.archive_output) {
    const std::string folder(korvane::file_names().output_folder.view());
    g_services.archive_output(folder.c_str(), path.c_str(), iglobal(w::archive_option));
  }
}

// ---------------------------------------------------------------- reading

namespace {

// Ends the run: the dump is not a readable store dump of this build.
[[noreturn]] void bad_dump(std::FILE* f) {
  if (f) std::fclose(f);
  error_code(0, 0, 0, 0);
  error(0, 103, 0, 0);
  stop_code(1);
}

class record_reader {
public:
  record_reader(std::FILE* f, int64_t file_size) : f_(f), size_(file_size) {}

  // Reads one record of exactly `bytes` bytes into out (out may be null to skip).
  bool exact(void* out, int64_t bytes) {
    int64_t got = 0;
    return read(static_cast<char*>(out), bytes, got) && got == bytes;
  }
  // Total byte count of the next record, which is skipped.
  bool skip(int64_t& bytes) { return read(nullptr, INT64_MAX, bytes); }
  int64_t tell() const { return pos_; }
  bool seek(int64_t pos) {
    pos_ = pos;
    return std::fseek(f_, static_cast<long>(pos), SEEK_SET) == 0;
  }

private:
  bool read_int(int32_t& v) {
    if (pos_ + 4 > size_ || std::fread(&v, 4, 1, f_) != 1) return false;
    pos_ += 4;
    return true;
  }
  // Reads the subrecords of one record, at most `limit` bytes in all.
  bool read(char* out, int64_t limit, int64_t& total) {
    total = 0;
    bool first = true;
    for (;;) {
      int32_t lead = 0, trail = 0;
      if (!read_int(lead) || lead == INT32_MIN) return false;
      const int64_t n = lead < 0 ? -int64_t{lead} : lead;
      if (n > limit - total || pos_ + n + 4 > size_) return false;
      if (out) {
        if (n > 0 && std::fread(out + total, 1, static_cast<size_t>(n), f_) != static_cast<size_t>(n)) return false;
      } else if (std::fseek(f_, static_cast<long>(n), SEEK_CUR) != 0) {
        return false;
      }
      pos_ += n;
      total += n;
      if (!read_int(trail)) return false;
      const int64_t expected_trail = first ? n : -n;
      if (trail != expected_trail && !(n == 0 && trail == 0)) return false;
      first = false;
      if (lead >= 0) return true;
    }
  }
  std::FILE* f_;
  int64_t size_;
  int64_t pos_ = 0;
};

// Everything of records 2 to 12, held until the whole file has been checked.
struct dump_blocks {
  int64_t sizes[20];
  std::vector<int64_t> pointer = std::vector<int64_t>(2 * db_max_slots * 5);
  std::vector<int32_t> kw_count = std::vector<int32_t>(ip_pointer_keywords);
  std::vector<int64_t> kw_word = std::vector<int64_t>(ip_pointer_keywords * 5);
  std::vector<double> rglobal = std::vector<double>(rglobal_words);
  std::vector<int32_t> iglobal = std::vector<int32_t>(iglobal_words);
  int64_t long_global[long_global_words];
  float timer[50];
  int32_t nsv[100], damage[200], weldsim[100], crack[100];

  int64_t& db_pointer(int word, int slot, int h) {
    return pointer[(word - 1) + 2 * (slot - 1) + 2 * db_max_slots * (h - 1)];
  }
  // Word w (1..20) of db_array_size as stored.
  int64_t size(int w) const {
    for (int g = 0; g < 4; ++g)
      for (int k = 0; k < 5; ++k)
        if (size_word(g, k) == w) return sizes[5 * g + k];
    return 0;
  }
};

// The store's invariants on the stored control blocks.
bool consistent(dump_blocks& b) {
  for (int h = 1; h <= 5; ++h) {
    const int n = db_slot_counts[h];
    const int64_t capacity = b.size(h), used = b.size(5 + h), slots = b.size(10 + h), step = b.size(15 + h);
    if (capacity < 0 || used < 0 || used > capacity || step < 0) return false;
    if (capacity > (INT64_MAX / 16) / static_cast<int64_t>(heap_esize[h])) return false;
    if (slots != 0 && slots != n) return false;
    if (b.db_pointer(1, 1, h) != 1 || b.db_pointer(1, n, h) != used + 1) return false;
    for (int s = 1; s < n; ++s) {
      const int64_t start = b.db_pointer(1, s, h), next = b.db_pointer(1, s + 1, h);
      const int64_t last = b.db_pointer(2, s, h);
      if (next < start || last < start - 1 || last > next - 1) return false;
    }
  }
  return true;
}

// State the store keeps per entity in segments whose width is a constant of
// this build (the contact's words per point, say), which another build may
// keep wider or narrower under the same segment and the same count of
// segments. Their readers take a segment short of the width as a feature
// that keeps no state and start afresh, so a dump holding another width
// would continue in silence as another run: it is refused. Each segment
// holds `words` words per entity, the entity count being word `count` of the
// dump's iglobal; a segment of rows holds whole rows of `words`, as many as
// the run came to need (their count is not fixed by the entities').
struct state_layout {
  int32_t slot;  // of the double heap
  const char* segment;
  int64_t words;
  iglobal_word count;
  const char* entities;
  bool rows;
};
constexpr state_layout state_layouts[] = {
    {ip_csup_pstate, "ip_csup_pstate", contact_detail::kPointStateWords, w::contact_points, "contact points", false},
    {ip_shellt_ang_prev, "ip_shellt_ang_prev", shellt_angle_words, w::shellt_count, "3-node shells", false},
    {ip_shellt_node_bend, "ip_shellt_node_bend", shellt_node_words, w::node_count, "nodes", true},
};

constexpr const char* other_build_hint = "Hint: continue it with the build that wrote it, or run the deck afresh";

// Stops the run when the dump is of a build whose store keeps other
// segments (15915); the file is closed before the stop.
void refuse_other_segments(dump_blocks& b, const std::string& path, std::FILE* f) {
  for (int h : heap_order) {
    const int64_t slots = b.size(10 + h);
    if (slots == 0 || slots == db_slot_counts[h]) continue;
    std::fclose(f);
    korvane::error_list(15915, {path + ": heap " + std::string(1, db_heap_letters[h]) + " keeps " +
                                    std::to_string(slots) + " segments in the dump, " +
                                    std::to_string(db_slot_counts[h]) + " in this build",
                                other_build_hint});
    stop_code(1);
  }
}

// Stops the run when the dump keeps per-entity state in another width than
// this build (15917); the control blocks are consistent. The file is closed
// before the stop.
void refuse_other_widths(dump_blocks& b, const std::string& path, std::FILE* f) {
  constexpr int r = db_heap_number('r');
  for (const state_layout& s : state_layouts) {
    const int64_t held = b.db_pointer(1, s.slot + 1, r) - b.db_pointer(1, s.slot, r);
    const int64_t n = b.iglobal[static_cast<size_t>(s.count.number - 1)];
    std::string expected;
    if (s.rows) {
      if (held % s.words == 0) continue;
      expected = "whole rows of " + std::to_string(s.words) + " words";
    } else {
      if (n >= 0 && held == s.words * n) continue;
      expected = std::to_string(s.words * std::max<int64_t>(n, 0)) + " (" + std::to_string(s.words) + " for each of its " +
                 std::to_string(n) + " " + s.entities + ")";
    }
    std::fclose(f);
    korvane::error_list(15917, {path + ": segment " + s.segment + " holds " + std::to_string(held) +
                                    " words in the dump, this build keeps " + expected,
                                other_build_hint});
    stop_code(1);
  }
}

// Records 2 to 12 into b; false when the file does not hold them as this
// build writes them.
bool read_blocks(record_reader& in, dump_blocks& b) {
  if (!in.exact(b.sizes, sizeof b.sizes)) return false;
  for (int j = 1; j <= db_max_slots; ++j)
    for (int h : heap_order) {
      int64_t slot[2];
      if (!in.exact(slot, sizeof slot)) return false;
      b.db_pointer(1, j, h) = slot[0];
      b.db_pointer(2, j, h) = slot[1];
    }
  for (int k = 0; k < ip_pointer_keywords; ++k) {
    char rec[44];
    if (!in.exact(rec, sizeof rec)) return false;
    std::memcpy(&b.kw_count[k], rec, 4);
    for (int m = 0; m < 5; ++m)
      std::memcpy(&b.kw_word[(heap_order[m] - 1) * ip_pointer_keywords + k], rec + 4 + 8 * m, 8);
  }
  if (!in.exact(b.rglobal.data(), rglobal_words * 8)) return false;
  std::swap(b.rglobal[36], b.rglobal[37]);
  if (!in.exact(b.iglobal.data(), iglobal_words * 4)) return false;
  if (!in.exact(b.long_global, sizeof b.long_global)) return false;
  for (auto& v : b.timer)
    if (!in.exact(&v, 4)) return false;
  for (auto* table : {&b.nsv[0], &b.damage[0], &b.weldsim[0], &b.crack[0]}) {
    const int n = table == b.damage ? 200 : 100;
    for (int k = 0; k < n; ++k)
      if (!in.exact(table + k, 4)) return false;
  }
  return true;
}

void restore_blocks(dump_blocks& b) {
  for (int g = 0; g < 4; ++g)
    for (int k = 0; k < 5; ++k) db_array_size(size_word(g, k)) = b.sizes[5 * g + k];
  std::copy(b.pointer.begin(), b.pointer.end(), db_blocks::db_pointer.begin());
  std::copy(b.kw_count.begin(), b.kw_count.end(), global_blocks::ip_pointer_count.begin());
  std::copy(b.kw_word.begin(), b.kw_word.end(), global_blocks::ip_pointer_word.begin());
  std::copy(b.rglobal.begin(), b.rglobal.end(), global_blocks::rglobal.begin());
  std::copy(b.iglobal.begin(), b.iglobal.end(), global_blocks::iglobal.begin());
  std::copy(std::begin(b.long_global), std::end(b.long_global), global_blocks::long_global.begin());
  std::copy(std::begin(b.timer), std::end(b.timer), global_blocks::timer.begin());
  std::copy(std::begin(b.nsv), std::end(b.nsv), global_blocks::number_of_state_variables.begin());
  std::copy(std::begin(b.damage), std::end(b.damage), global_blocks::location_of_damage_level.begin());
  std::copy(std::begin(b.weldsim), std::end(b.weldsim), global_blocks::location_of_weldsim_yield_stress.begin());
  std::copy(std::begin(b.crack), std::end(b.crack), global_blocks::location_of_crack_flag.begin());
}

// Name at a character offset of a character segment, cut at its first NUL
// or at the end of the field; never read beyond the segment.
std::string name_at(const db_view<char>& seg, int64_t offset, int64_t width) {
  if (offset < 0 || offset >= seg.count) return {};
  const int64_t n = std::min(width, seg.count - offset);
  const char* p = seg.data() + offset;
  return std::string(p, static_cast<size_t>(std::find(p, p + n, '\0') - p));
}

// Registers the script code and names of the earlier run again.
void restore_scripts(std::FILE* f) {
  const int32_t ncode = iglobal(w::python_code_count);
  if (ncode > 0 && g_services.python_code_restore) {
    const auto buffer = db_segment(ip_python_buffer);
    const auto positions = db_segment(ip_python_position);
    if (ncode > positions.count) bad_dump(f);
    for (int32_t j = 1; j <= ncode; ++j) {
      const int64_t p = positions(j);
      const char* begin = buffer.data();
      const char* end = begin + buffer.count;
      if (p < 0 || p + 256 >= buffer.count || std::find(begin + p, end, '\0') == end ||
          std::find(begin + p + 256, end, '\0') == end)
        bad_dump(f);
    }
    g_services.python_code_restore(buffer.data(), positions.data(), ncode);
  }
  const auto script = db_segment(ip_script_python);
  const int64_t modules = iglobal(w::python_module_count), functions = iglobal(w::python_function_count);
  if (modules < 0 || functions < 0 || 320 * modules + 41 * functions > script.count) bad_dump(f);
  for (int64_t m = 1; m <= modules && g_services.python_engine_add_module; ++m)
    g_services.python_engine_add_module(name_at(script, 320 * (m - 1), 320).c_str());
  for (int64_t k = 1; k <= functions && g_services.python_engine_get_id; ++k) {
    int32_t id = 0, status = 0;
    g_services.python_engine_get_id(name_at(script, 320 * modules + 41 * (k - 1), 41).c_str(), id, status);
  }
}

// A dump of this version whose store another build laid out stops the run
// here, before anything of the continued run touches the output folder; a
// dump this cannot read whole (another version, a damaged record) is left to
// read_dump_file, which reports it.
void refuse_dump_of_other_build(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return;
  int64_t file_size = -1;
  if (std::fseek(f, 0, SEEK_END) == 0) file_size = std::ftell(f);
  record_reader in(f, file_size);
  char version[version_width];
  auto b = std::make_unique<dump_blocks>();
  if (file_size < 0 || !in.seek(0) || !in.exact(version, version_width) ||
      std::string(version, version_width) != version_text() || !read_blocks(in, *b)) {
    std::fclose(f);
    return;
  }
  refuse_other_segments(*b, path, f);
  if (consistent(*b)) refuse_other_widths(*b, path, f);
  std::fclose(f);
}

} // namespace

std::string store_dump_fault(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::strerror(errno);
  if (!S_ISREG(st.st_mode)) return "it is not a regular file";
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return std::strerror(errno);
  int32_t lead = 0, trail = 0;
  char version[version_width];
  const bool dump = std::fread(&lead, 4, 1, f) == 1 && lead == version_width &&
                    std::fread(version, 1, version_width, f) == static_cast<size_t>(version_width) &&
                    std::fread(&trail, 4, 1, f) == 1 && trail == version_width;
  std::fclose(f);
  if (!dump) return "it does not begin as a store dump does";
  refuse_dump_of_other_build(path);
  return {};
}

void read_dump_file(std::string_view path_field) {
  while (!path_field.empty() && path_field.back() == ' ') path_field.remove_suffix(1);
  const std::string path(path_field);
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) db_fatal("Error: Can not open file", "      " + path);
  int64_t file_size = -1;
  if (std::fseek(f, 0, SEEK_END) == 0) file_size = std::ftell(f);
  if (file_size < 0 || std::fseek(f, 0, SEEK_SET) != 0) bad_dump(f);
  record_reader in(f, file_size);

  // Version.
  char version[version_width];
  if (!in.exact(version, version_width)) bad_dump(f);
  const std::string mine = version_text();
  if (std::string(version, version_width) != mine) {
    const std::string theirs(version, version_width);
    const char* note = "This version of the solver differs from the one generating the database file";
    std::printf(" %s\n", note);
    std::fflush(stdout);
    if (g_services.attention_create_log) g_services.attention_create_log(5);
    if (g_services.attention_add_string) {
      auto trim = [](std::string s) { return s.erase(s.find_last_not_of(' ') + 1); };
      g_services.attention_add_string("note", note);
      g_services.attention_add_string("this_version", trim(mine).c_str());
      g_services.attention_add_string("database_version", trim(theirs).c_str());
    }
    if (g_services.attention_push_log) g_services.attention_push_log();
    std::fclose(f);
    stop_code(1);
  }

  // Control blocks and global blocks, kept aside until the file is checked.
  auto b = std::make_unique<dump_blocks>();
  if (!read_blocks(in, *b)) bad_dump(f);
  // Another build's store: its segments are not this build's, so nothing of
  // it can be placed.
  refuse_other_segments(*b, path, f);
  if (!consistent(*b)) bad_dump(f);
  refuse_other_widths(*b, path, f);

  // Heap records: each holds exactly its used range; nothing may follow.
  const int64_t heaps_at = in.tell();
  for (int h : heap_order) {
    int64_t bytes = 0;
    if (!in.skip(bytes) || bytes != b->size(5 + h) * static_cast<int64_t>(heap_esize[h])) bad_dump(f);
  }
  if (in.tell() != file_size) bad_dump(f);

  // The file is sound: restore.
  db_new_generation();
  restore_blocks(*b);
  for (int h : heap_order) db_memory_check::heap_release(db_heap_letters[h]);
  db_memory_check::tight_windows = address_space_limited();
  for (int h : heap_order) {
    const int64_t capacity = db_array_size(h);
    db_array_size(h) = 0;
    const char letter = db_heap_letters[h];
    db_memory_check::db_alloc(capacity, std::string_view(&letter, 1));
  }
  if (!in.seek(heaps_at)) bad_dump(f);
  for (int h : heap_order) {
    const int64_t bytes = db_array_size(5 + h) * static_cast<int64_t>(heap_esize[h]);
    if (!in.exact(heap_bytes(h) + heap_esize[h], bytes)) bad_dump(f);
  }
  for (char c : {'i', 'r', 's', 'c', 'l'}) db_pointer_update(std::string_view(&c, 1));

  restore_scripts(f);
  std::fclose(f);
}
