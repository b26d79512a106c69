#include "solver/store/database.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <unordered_map>

#include <sys/mman.h>
#include <unistd.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "solver/report/error.h"
#include "solver/report/file_names.h"

namespace db_arrays {
int64_t* la = nullptr;
int32_t* ia = nullptr;
double* ra = nullptr;
float* sa = nullptr;
char* ca = nullptr;
} // namespace db_arrays

namespace db_blocks {
std::array<int64_t, 2 * db_max_slots * 5> db_pointer{};
std::array<int64_t, 20> db_array_size{};
std::array<int64_t, db_slot_count_l> ipl_names{};
std::array<int64_t, db_slot_count_i> ipi_names{};
std::array<int64_t, db_slot_count_r> ipr_names{};
std::array<int64_t, db_slot_count_s> ips_names{};
std::array<int64_t, db_slot_count_c> ipc_names{};
} // namespace db_blocks

int32_t db_mem_tmp = 0;

namespace {

// Per heap, the highest position that may have been written since its block
// was mapped (the used end is taken as written too): every position above it
// reads zero and its pages are not resident yet.
std::array<int64_t, 6> g_written_end{};

std::string_view trim_trailing(std::string_view s) {
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

char heap_letter(std::string_view heap) { return heap.empty() ? '\0' : heap.front(); }

// Name table per heap: name -> catalogue index.
const std::unordered_map<std::string_view, int>& name_table(int h) {
  static const auto tables = [] {
    std::array<std::unordered_map<std::string_view, int>, 6> t;
    for (int k = 0; k < static_cast<int>(std::size(db_catalogue)); ++k) {
      const auto& e = db_catalogue[k];
      t[db_heap_number(e.heap)].emplace(e.name, k);
    }
    return t;
  }();
  return tables[h];
}

void* heap_base(int h) {
  switch (h) {
  case 1: return db_arrays::la;
  case 2: return db_arrays::ia;
  case 3: return db_arrays::ra;
  case 4: return db_arrays::sa;
  case 5: return db_arrays::ca;
  default: return nullptr;
  }
}

void set_heap_base(int h, void* p) {
  switch (h) {
  case 1: db_arrays::la = static_cast<int64_t*>(p); break;
  case 2: db_arrays::ia = static_cast<int32_t*>(p); break;
  case 3: db_arrays::ra = static_cast<double*>(p); break;
  case 4: db_arrays::sa = static_cast<float*>(p); break;
  case 5: db_arrays::ca = static_cast<char*>(p); break;
  default: break;
  }
}

constexpr size_t heap_element_size(int h) {
  constexpr size_t sizes[6] = {0, sizeof(int64_t), sizeof(int32_t), sizeof(double), sizeof(float),
                               sizeof(char)};
  return sizes[h];
}

int64_t* start_table(int h) {
  switch (h) {
  case 1: return db_blocks::ipl_names.data();
  case 2: return db_blocks::ipi_names.data();
  case 3: return db_blocks::ipr_names.data();
  case 4: return db_blocks::ips_names.data();
  case 5: return db_blocks::ipc_names.data();
  default: return nullptr;
  }
}

// Slot selected by name and sub-index; fatal when beyond the segment's
// sub-slots or when it is the heap's sentinel (which never holds data).
int32_t select_slot(std::string_view name, int32_t sub, char letter) {
  int64_t first = 0, limit = 0;
  db_pointer_id(name, first, limit, std::string_view(&letter, 1));
  const int64_t s = first + std::max(sub, 1) - 1;
  if (s >= limit || s >= db_slot_counts[db_heap_number(letter)])
    db_fatal("Error: exceeding pointer array size");
  return static_cast<int32_t>(s);
}

void wait_retry() {
  std::printf(" Can not access file beacuse it is being used another process\n");
  std::printf(" Will wait and then try again\n");
  std::fflush(stdout);
  if (db_memory_check::retry_wait_ms > 0)
    std::this_thread::sleep_for(std::chrono::milliseconds(db_memory_check::retry_wait_ms));
}

std::string scratch_path(int digit) {
  return db_output_folder() + "mem" + std::to_string(digit) + ".tmp";
}

} // namespace

std::string db_output_folder() {
  const std::string_view folder = korvane::file_names().output_folder.raw();
  const auto b = folder.find_first_not_of(' ');
  if (b == std::string_view::npos) return {};
  const auto e = folder.find_last_not_of(' ');
  return std::string(folder.substr(b, e - b + 1));
}

bool db_set_output_folder(std::string_view folder) { return korvane::set_output_folder(folder); }

void db_fatal(std::string_view line1, std::string_view line2) {
  std::fflush(stdout);
  std::printf(" %.*s\n", static_cast<int>(line1.size()), line1.data());
  if (!line2.empty()) std::printf(" %.*s\n", static_cast<int>(line2.size()), line2.data());
  std::fflush(stdout);
  stop_code(1);
}

void db_pointer_id(std::string_view name, int64_t& first, int64_t& limit, std::string_view heap) {
  first = 0;
  limit = 1;
  const std::string_view key = trim_trailing(name);
  const int h = db_heap_number(heap_letter(heap));
  if (h != 0) {
    const auto& t = name_table(h);
    if (auto it = t.find(key); it != t.end()) {
      first = db_catalogue[it->second].first;
      limit = db_catalogue[it->second].limit;
    }
    db_array_size(10 + h) = db_slot_counts[h];
  }
  if (first == 0) db_fatal("Error: Invalid pointer name", "      " + std::string(key));
}

void db_pointer_update(std::string_view heap) {
  const int h = db_heap_number(heap_letter(heap));
  if (h == 0) return;
  int64_t* t = start_table(h);
  for (int s = 1; s <= db_slot_counts[h]; ++s) t[s - 1] = db_pointer(1, s, h);
}

namespace {
uint64_t g_generation = 0;
}  // namespace

uint64_t db_generation() { return g_generation; }
void db_new_generation() { ++g_generation; }

void db_startup() {
  db_new_generation();
  for (int h = 1; h <= 5; ++h)
    for (int s = 1; s <= db_max_slots; ++s) {
      db_pointer(1, s, h) = 1;
      db_pointer(2, s, h) = 0;
    }
  for (char c : {'l', 'i', 'r', 's', 'c'}) db_pointer_update(std::string_view(&c, 1));
}

void db_release_all() {
  db_new_generation();
  for (int h = 1; h <= 5; ++h) {
    db_memory_check::heap_block_free(heap_base(h));
    set_heap_base(h, nullptr);
  }
  db_blocks::db_pointer.fill(0);
  db_blocks::db_array_size.fill(0);
  db_blocks::ipl_names.fill(0);
  db_blocks::ipi_names.fill(0);
  db_blocks::ipr_names.fill(0);
  db_blocks::ips_names.fill(0);
  db_blocks::ipc_names.fill(0);
  db_mem_tmp = 0;
  g_written_end.fill(0);
}

// ---------------------------------------------------------------- resize

namespace {

template <class T> constexpr T fill_value() {
  if constexpr (std::is_same_v<T, char>) return ' ';
  else return T{};
}

// Makes the pages of heap positions from..to resident and writable in one
// call, in place of one page fault per page at the first touch. False when
// there is nothing to do or the kernel refuses (the pages then fault in as
// they are touched).
bool populate_positions(void* base, size_t esize, int64_t from, int64_t to) {
#ifdef MADV_POPULATE_WRITE
  static bool refused = false;
  if (refused || to < from) return false;
  static const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  const uintptr_t first = reinterpret_cast<uintptr_t>(base) + static_cast<uintptr_t>(from) * esize;
  const uintptr_t end = reinterpret_cast<uintptr_t>(base) + static_cast<uintptr_t>(to + 1) * esize;
  const uintptr_t lo = first & ~(page - 1), hi = (end + page - 1) & ~(page - 1);
  if (madvise(reinterpret_cast<void*>(lo), hi - lo, MADV_POPULATE_WRITE) == 0) return true;
  if (errno == EINVAL || errno == ENOSYS || errno == EPERM) refused = true;
#else
  (void)base, (void)esize, (void)from, (void)to;
#endif
  return false;
}

// Prepares heap H for a growth of its used end from used to used + grow
// (capacity already there): the fresh positions above the written end are
// made resident at once. Returns the last position that still needs the
// fill: positions above it read zero already (the heap's whole range when the
// fill is not zero or the pages could not be made resident).
template <char H> int64_t prepare_fresh(int64_t used, int64_t grow) {
  constexpr int h = db_heap_number(H);
  using T = typename db_heap_type<H>::type;
  int64_t& written = g_written_end[h];
  written = std::max(written, used);
  const int64_t fresh_from = written + 1, top = used + grow;
  int64_t fill_limit = top;
  if (!std::is_same_v<T, char> && populate_positions(db_heap_base<H>(), sizeof(T), fresh_from, top))
    fill_limit = written;
  written = std::max(written, top);
  return fill_limit;
}

#if defined(__SSE2__)
// Copies n bytes in 64-byte blocks with stores that bypass the cache, upwards
// when dst lies below src and downwards otherwise; the two ranges may overlap
// when they lie at least 64 bytes apart.
void stream_bytes(char* dst, const char* src, size_t n) {
  auto block = [](char* d, const char* s) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 16));
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 32));
    const __m128i e = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 48));
    _mm_stream_si128(reinterpret_cast<__m128i*>(d), a);
    _mm_stream_si128(reinterpret_cast<__m128i*>(d + 16), b);
    _mm_stream_si128(reinterpret_cast<__m128i*>(d + 32), c);
    _mm_stream_si128(reinterpret_cast<__m128i*>(d + 48), e);
  };
  if (dst < src) {
    const size_t head = std::min(n, (64 - (reinterpret_cast<uintptr_t>(dst) & 63)) & 63);
    std::memmove(dst, src, head);
    size_t k = head;
    for (; k + 64 <= n; k += 64) block(dst + k, src + k);
    _mm_sfence();
    std::memmove(dst + k, src + k, n - k);
  } else {
    const size_t tail = std::min(n, static_cast<size_t>(reinterpret_cast<uintptr_t>(dst + n) & 63));
    std::memmove(dst + n - tail, src + n - tail, tail);
    size_t k = n - tail;
    for (; k >= 64; k -= 64) block(dst + k - 64, src + k - 64);
    _mm_sfence();
    std::memmove(dst, src, k);
  }
}
#endif

// Moves count positions of a heap from position from to position to (the
// ranges may overlap). A long move over a distance beyond the core's cache
// finds no destination line in cache: it stores around the cache instead of
// reading each line in before overwriting it.
template <class T> void move_positions(T* a, int64_t to, int64_t from, int64_t count) {
  if (count <= 0 || to == from) return;
  char* dst = reinterpret_cast<char*>(a + to);
  const char* src = reinterpret_cast<const char*>(a + from);
  const size_t n = static_cast<size_t>(count) * sizeof(T);
#if defined(__SSE2__)
  const size_t distance = static_cast<size_t>(std::abs(to - from)) * sizeof(T);
  const size_t least = std::max<size_t>(db_memory_check::stream_distance, 64);
  if (distance >= least && n >= least) {
    stream_bytes(dst, src, n);
    return;
  }
#endif
  std::memmove(dst, src, n);
}

template <char H> void resize_slot(int32_t s, int64_t change) {
  using T = typename db_heap_type<H>::type;
  constexpr int h = db_heap_number(H);
  constexpr int n = db_slot_counts[h];
  if (s < 1 || s >= n) db_fatal("Error: exceeding pointer array size");
  if (change == 0) return;  // nothing moves, nothing is opened or released
  const int64_t start = db_pointer(1, s, h);
  const int64_t next = db_pointer(1, s + 1, h);
  const int64_t used = db_array_size(5 + h);
  if (change < 0 && -change > next - start)
    db_fatal("Error: segment release larger than its room",
             "      slot " + std::to_string(s) + " of heap " + std::string(1, H) + ", room " +
                 std::to_string(next - start) + ", change " + std::to_string(change));
  const char letter = H;
  db_memory_check::db_alloc(used + change, std::string_view(&letter, 1));
  const int64_t fill_limit = change > 0 ? prepare_fresh<H>(used, change) : used;
  T* a = db_heap_base<H>();
  move_positions(a, next + change, next, used - next + 1);
  if (change > 0) std::fill(a + next, a + std::max(next, std::min(next + change, fill_limit + 1)), fill_value<T>());
  else if (change < 0) std::fill(a + used + change + 1, a + used + 1, fill_value<T>());
  // A release that cuts into the filled part ends the filled part with the room.
  const int64_t room_end = next + change - 1;
  if (db_pointer(2, s, h) > room_end) db_pointer(2, s, h) = room_end;
  for (int j = s + 1; j <= n; ++j) {
    db_pointer(1, j, h) += change;
    db_pointer(2, j, h) += change;
  }
  db_pointer_update(std::string_view(&letter, 1));
  db_array_size(5 + h) += change;
}

// Running sums of the amounts of a slot-ordered change list (entry j: the
// sum of changes 0..j-1); a slot outside the heap's data slots is fatal.
template <char H> std::vector<int64_t> running_shifts(const std::vector<std::pair<int32_t, int64_t>>& changes) {
  constexpr int n = db_slot_counts[db_heap_number(H)];
  std::vector<int64_t> shift(changes.size() + 1, 0);
  for (size_t j = 0; j < changes.size(); ++j) {
    if (changes[j].first < 1 || changes[j].first >= n) db_fatal("Error: exceeding pointer array size");
    shift[j + 1] = shift[j] + changes[j].second;
  }
  return shift;
}

// Moves the start and last filled words of every slot behind a changed slot
// by the sum of the changes before it, publishes the starts and the used end.
template <char H>
void shift_slots_behind(const std::vector<std::pair<int32_t, int64_t>>& changes, const std::vector<int64_t>& shift) {
  constexpr int h = db_heap_number(H);
  constexpr int n = db_slot_counts[h];
  size_t j = 0;
  for (int m = changes[0].first + 1; m <= n; ++m) {
    while (j < changes.size() && changes[j].first < m) ++j;
    db_pointer(1, m, h) += shift[j];
    db_pointer(2, m, h) += shift[j];
  }
  const char letter = H;
  db_pointer_update(std::string_view(&letter, 1));
  db_array_size(5 + h) += shift[changes.size()];
}

// Grows several slots of one heap (amounts >= 0, slots ascending and
// distinct): one growth, one pass that moves each block once (from the top
// down), the new rooms filled, the starts behind each grown slot shifted.
template <char H> void resize_slots(const std::vector<std::pair<int32_t, int64_t>>& grows) {
  using T = typename db_heap_type<H>::type;
  constexpr int h = db_heap_number(H);
  const size_t k = grows.size();
  if (k == 0) return;
  const std::vector<int64_t> shift = running_shifts<H>(grows);
  const int64_t used = db_array_size(5 + h);
  const char letter = H;
  db_memory_check::db_alloc(used + shift[k], std::string_view(&letter, 1));
  const int64_t fill_limit = prepare_fresh<H>(used, shift[k]);
  T* a = db_heap_base<H>();
  for (size_t j = k; j-- > 0;) {
    const int64_t next = db_pointer(1, grows[j].first + 1, h);
    const int64_t end = j + 1 < k ? db_pointer(1, grows[j + 1].first + 1, h) - 1 : used;
    move_positions(a, next + shift[j + 1], next, end - next + 1);
  }
  for (size_t j = 0; j < k; ++j) {
    const int64_t room = db_pointer(1, grows[j].first + 1, h) + shift[j];
    std::fill(a + room, a + std::max(room, std::min(room + grows[j].second, fill_limit + 1)), fill_value<T>());
  }
  shift_slots_behind<H>(grows, shift);
}

// Shrinks several slots of one heap (amounts < 0, slots ascending and
// distinct), with the end state of the releases one after the other: each
// block between two shrunk slots moves down once (from the bottom up), the
// vacated top is filled, the starts behind each shrunk slot shifted.
template <char H> void release_slots(const std::vector<std::pair<int32_t, int64_t>>& cuts) {
  using T = typename db_heap_type<H>::type;
  constexpr int h = db_heap_number(H);
  const size_t k = cuts.size();
  if (k == 0) return;
  const std::vector<int64_t> shift = running_shifts<H>(cuts);
  for (size_t j = 0; j < k; ++j) {
    const int32_t s = cuts[j].first;
    const int64_t room = db_pointer(1, s + 1, h) - db_pointer(1, s, h);
    if (-cuts[j].second > room)
      db_fatal("Error: segment release larger than its room",
               "      slot " + std::to_string(s) + " of heap " + std::string(1, H) + ", room " +
                   std::to_string(room) + ", change " + std::to_string(cuts[j].second));
  }
  const int64_t used = db_array_size(5 + h);
  T* a = db_heap_base<H>();
  for (size_t j = 0; j < k; ++j) {
    const int64_t from = db_pointer(1, cuts[j].first + 1, h);
    const int64_t last = j + 1 < k ? db_pointer(1, cuts[j + 1].first + 1, h) + cuts[j + 1].second - 1 : used;
    move_positions(a, from + shift[j + 1], from, last - from + 1);
  }
  std::fill(a + used + shift[k] + 1, a + used + 1, fill_value<T>());
  // A release that cuts into the filled part ends the filled part with the room.
  for (size_t j = 0; j < k; ++j) {
    const int32_t s = cuts[j].first;
    const int64_t room_end = db_pointer(1, s + 1, h) + cuts[j].second - 1;
    if (db_pointer(2, s, h) > room_end) db_pointer(2, s, h) = room_end;
  }
  shift_slots_behind<H>(cuts, shift);
}

template <char H> void store_slot(int32_t s, int32_t sub_for_resize, const typename db_heap_type<H>::type* values,
                                  int32_t count) {
  constexpr int h = db_heap_number(H);
  if (s < 1 || s >= db_slot_counts[h]) db_fatal("Error: exceeding pointer array size");
  if (count < 0)
    db_fatal("Error: negative append count", "      slot " + std::to_string(s) + " of heap " +
                                                 std::string(1, H) + ", count " + std::to_string(count));
  (void)sub_for_resize;
  const int64_t last = db_pointer(2, s, h);
  const int64_t next = db_pointer(1, s + 1, h);
  if (last + count >= next) resize_slot<H>(s, std::max<int64_t>(last + count - next + 1, 10000));
  if (count > 0) std::memcpy(db_heap_base<H>() + last + 1, values, static_cast<size_t>(count) * sizeof(*values));
  db_pointer(2, s, h) = last + count;
}

} // namespace

template <char H> void db_resize(db_slot<H> seg, int32_t sub, int64_t change) {
  const int32_t s = seg.first + std::max(sub, 1) - 1;
  if (s >= seg.limit) db_fatal("Error: exceeding pointer array size");
  resize_slot<H>(s, change);
}

template <char H>
void db_append(db_slot<H> seg, int32_t sub, const typename db_heap_type<H>::type* values, int32_t count) {
  const int32_t s = seg.first + std::max(sub, 1) - 1;
  if (s >= seg.limit) db_fatal("Error: exceeding pointer array size");
  store_slot<H>(s, sub, values, count);
}

#define DB_INSTANTIATE(H)                                                                          \
  template void db_resize<H>(db_slot<H>, int32_t, int64_t);                                       \
  template void db_append<H>(db_slot<H>, int32_t, const db_heap_type<H>::type*, int32_t);
DB_INSTANTIATE('l')
DB_INSTANTIATE('i')
DB_INSTANTIATE('r')
DB_INSTANTIATE('s')
DB_INSTANTIATE('c')
#undef DB_INSTANTIATE

void db_lexpand(std::string_view name, int32_t sub, int64_t change) { resize_slot<'l'>(select_slot(name, sub, 'l'), change); }
void db_iexpand(std::string_view name, int32_t sub, int64_t change) { resize_slot<'i'>(select_slot(name, sub, 'i'), change); }
void db_rexpand(std::string_view name, int32_t sub, int64_t change) { resize_slot<'r'>(select_slot(name, sub, 'r'), change); }
void db_sexpand(std::string_view name, int32_t sub, int64_t change) { resize_slot<'s'>(select_slot(name, sub, 's'), change); }
void db_cexpand(std::string_view name, int32_t sub, int64_t change) { resize_slot<'c'>(select_slot(name, sub, 'c'), change); }

void db_expand_batch(const std::vector<db_expansion>& list) {
  // Heaps are independent: each heap whose changes all have one sign moves
  // once; a heap with growths and releases takes its changes one by one.
  for (const char letter : {'l', 'i', 'r', 's', 'c'}) {
    bool grows_seen = false, cuts = false;
    for (const db_expansion& e : list)
      if (heap_letter(std::string_view(&e.heap, 1)) == letter) {
        grows_seen = grows_seen || e.change > 0;
        cuts = cuts || e.change < 0;
      }
    if (grows_seen && cuts) {
      for (const db_expansion& e : list)
        if (heap_letter(std::string_view(&e.heap, 1)) == letter)
          db_expand_long(e.name, e.sub, e.change, std::string_view(&e.heap, 1));
      continue;
    }
    std::vector<std::pair<int32_t, int64_t>> grows;
    for (const db_expansion& e : list)
      if (heap_letter(std::string_view(&e.heap, 1)) == letter && e.change != 0)
        grows.emplace_back(select_slot(e.name, e.sub, letter), e.change);
    std::sort(grows.begin(), grows.end());
    // One slot named twice grows by the sum.
    size_t w = 0;
    for (size_t r = 0; r < grows.size(); ++r) {
      if (w > 0 && grows[w - 1].first == grows[r].first) grows[w - 1].second += grows[r].second;
      else grows[w++] = grows[r];
    }
    grows.resize(w);
    switch (letter) {
    case 'l': cuts ? release_slots<'l'>(grows) : resize_slots<'l'>(grows); break;
    case 'i': cuts ? release_slots<'i'>(grows) : resize_slots<'i'>(grows); break;
    case 'r': cuts ? release_slots<'r'>(grows) : resize_slots<'r'>(grows); break;
    case 's': cuts ? release_slots<'s'>(grows) : resize_slots<'s'>(grows); break;
    default: cuts ? release_slots<'c'>(grows) : resize_slots<'c'>(grows); break;
    }
  }
}

void db_expand_long(std::string_view name, int32_t sub, int64_t change, std::string_view heap) {
  switch (heap_letter(heap)) {
  case 'l': db_lexpand(name, sub, change); break;
  case 'i': db_iexpand(name, sub, change); break;
  case 'r': db_rexpand(name, sub, change); break;
  case 's': db_sexpand(name, sub, change); break;
  case 'c': db_cexpand(name, sub, change); break;
  default: break;
  }
}

void db_expand_dp(std::string_view name, int32_t sub, int64_t change, std::string_view heap) {
  db_expand_long(name, sub, change, heap);
}

void db_expand(std::string_view name, int32_t sub, int32_t change, std::string_view heap) {
  db_expand_long(name, sub, static_cast<int64_t>(change), heap);
}

// ---------------------------------------------------------------- append

void db_lstore(std::string_view name, int32_t sub, const int64_t* v, int32_t n) { store_slot<'l'>(select_slot(name, sub, 'l'), sub, v, n); }
void db_istore(std::string_view name, int32_t sub, const int32_t* v, int32_t n) { store_slot<'i'>(select_slot(name, sub, 'i'), sub, v, n); }
void db_rstore(std::string_view name, int32_t sub, const double* v, int32_t n) { store_slot<'r'>(select_slot(name, sub, 'r'), sub, v, n); }
void db_sstore(std::string_view name, int32_t sub, const float* v, int32_t n) { store_slot<'s'>(select_slot(name, sub, 's'), sub, v, n); }
void db_cstore(std::string_view name, int32_t sub, const char* v, int32_t n) { store_slot<'c'>(select_slot(name, sub, 'c'), sub, v, n); }

void db_store(std::string_view name, int32_t sub, const void* values, int32_t count, std::string_view heap) {
  switch (heap_letter(heap)) {
  case 'l': db_lstore(name, sub, static_cast<const int64_t*>(values), count); break;
  case 'i': db_istore(name, sub, static_cast<const int32_t*>(values), count); break;
  case 'r': db_rstore(name, sub, static_cast<const double*>(values), count); break;
  case 's': db_sstore(name, sub, static_cast<const float*>(values), count); break;
  case 'c': db_cstore(name, sub, static_cast<const char*>(values), count); break;
  default: break;
  }
}

// ---------------------------------------------------------------- growth

namespace db_memory_check {

bool force_spill = false;
int retry_wait_ms = 2000;
size_t stream_distance = size_t{4} << 20;

int64_t growth_step(int64_t capacity, int64_t increment, char heap) {
  const float fraction = heap == 'c' ? 0.2f : 0.1f;
  const float f = static_cast<float>(capacity) * fraction;
  return std::max(static_cast<int64_t>(f), increment);
}

// Heap blocks are anonymous mappings behind a one-line header that keeps
// the mapping's length: fresh pages read zero and are only made resident
// when written, and a growth remaps the pages instead of copying them (the
// old and the new block never exist side by side).
namespace {
constexpr size_t kBlockHeader = 64;

size_t& mapped_length(void* block) { return *reinterpret_cast<size_t*>(static_cast<char*>(block) - kBlockHeader); }
}  // namespace

void* heap_block_alloc(size_t bytes) {
  const size_t length = bytes + kBlockHeader;
  void* m = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (m == MAP_FAILED) return nullptr;
  void* block = static_cast<char*>(m) + kBlockHeader;
  mapped_length(block) = length;
  return block;
}

void* heap_block_grow(void* block, size_t bytes) {
  if (!block) return heap_block_alloc(bytes);
  void* m = static_cast<char*>(block) - kBlockHeader;
  const size_t length = bytes + kBlockHeader;
  if (length <= mapped_length(block)) return block;
  void* r = mremap(m, mapped_length(block), length, MREMAP_MAYMOVE);
  if (r == MAP_FAILED) return nullptr;
  void* moved = static_cast<char*>(r) + kBlockHeader;
  mapped_length(moved) = length;
  return moved;
}

void heap_block_free(void* block) {
  if (!block) return;
  munmap(static_cast<char*>(block) - kBlockHeader, mapped_length(block));
}


void db_alloc(int64_t request, std::string_view heap) {
  const char letter = heap_letter(heap);
  const int h = db_heap_number(letter);
  if (h == 0) db_fatal("Invalid array type in db_alloc");
  const int64_t capacity = db_array_size(h);
  if (request < capacity) return;
  const bool spill = force_spill;
  force_spill = false;

  // Scratch file of this growth; the digit alternates between 1 and 2.
  std::FILE* scratch = nullptr;
  std::string path;
  for (int attempt = 0; !scratch; ++attempt) {
    db_mem_tmp = db_mem_tmp == 2 ? 1 : db_mem_tmp + 1;
    path = scratch_path(db_mem_tmp);
    // A deck of that name is read, never overwritten: the scratch file moves aside.
    if (korvane::is_input_deck(path)) path += ".scratch";
    scratch = std::fopen(path.c_str(), "w+b");
    if (scratch) break;
    if (attempt + 1 >= max_file_retries) db_fatal("Error: Can not access file", "      " + path);
    wait_retry();
  }

  // A failure leaves no scratch file behind.
  auto fail = [&](std::string_view line1, std::string_view line2) {
    std::fclose(scratch);
    std::remove(path.c_str());
    db_fatal(line1, line2);
  };
  const int64_t step = growth_step(capacity, db_array_size(15 + h), letter);
  db_array_size(15 + h) = step;
  const int64_t n = std::max(request + 1, capacity + step);
  const size_t esize = heap_element_size(h);
  void* old = heap_base(h);

  if (capacity == 0) {
    void* block = old ? nullptr : heap_block_alloc((static_cast<size_t>(n) + 1) * esize);
    if (!block) fail("Error, out of memory", "");
    set_heap_base(h, block);
    g_written_end[h] = 0;
  } else {
    void* block = spill ? nullptr : heap_block_grow(old, (static_cast<size_t>(n) + 1) * esize);
    if (block) {
      set_heap_base(h, block);
    } else {
      // Park the old contents in the scratch file while the new block is made.
      const size_t count = static_cast<size_t>(capacity);
      const char* src = static_cast<const char*>(old) + esize;
      if (std::fwrite(src, esize, count, scratch) != count || std::fflush(scratch) != 0)
        fail("Error: Can not write file", "      " + path);
      heap_block_free(old);
      set_heap_base(h, nullptr);
      block = heap_block_alloc((static_cast<size_t>(n) + 1) * esize);
      if (!block) fail("Error, out of memory", "");
      std::rewind(scratch);
      if (std::fread(static_cast<char*>(block) + esize, esize, count, scratch) != count)
        fail("Error: Can not read file", "      " + path);
      set_heap_base(h, block);
      g_written_end[h] = std::max(g_written_end[h], capacity);
    }
  }
  db_array_size(h) = n;

  std::fclose(scratch);
  // A file already gone (another run sharing the folder removed it) is deleted.
  for (int attempt = 0; std::remove(path.c_str()) != 0 && errno != ENOENT; ++attempt) {
    if (attempt + 1 >= max_file_retries) db_fatal("Error: Can not delete file", "      " + path);
    wait_retry();
  }
}

// Capacity and contents stay as they are (heaps are never shrunk); the pages
// that lie wholly above the used end of a zero-filled heap read zero either
// way and go back to the system.
void db_shrink(std::string_view heap) {
  const char letter = heap_letter(heap);
  const int h = db_heap_number(letter);
  if (h == 0 || letter == 'c' || !heap_base(h)) return;
  const int64_t used = db_array_size(5 + h);
  int64_t& written = g_written_end[h];
  if (written <= used) return;
  const size_t esize = heap_element_size(h);
  static const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  const uintptr_t base = reinterpret_cast<uintptr_t>(heap_base(h));
  const uintptr_t lo = (base + static_cast<uintptr_t>(used + 1) * esize + page - 1) & ~(page - 1);
  const uintptr_t hi = (base + static_cast<uintptr_t>(written + 1) * esize + page - 1) & ~(page - 1);
  if (hi <= lo || madvise(reinterpret_cast<void*>(lo), hi - lo, MADV_DONTNEED) != 0) return;
  written = std::max(used, static_cast<int64_t>((lo - base + esize - 1) / esize) - 1);
}

} // namespace db_memory_check
