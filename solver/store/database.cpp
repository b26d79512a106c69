#include "solver/store/database.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_map>

#include <sched.h>
#include <sys/mman.h>
#include <unistd.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "solver/report/error.h"
#include "solver/report/file_names.h"
#include "solver/store/database_memory.h"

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

// Address window of a heap: a reserved range of which [lo, hi) is readable
// and writable (page bounds). The heap's positions 0 to its capacity lie in
// [lo, hi); below position 0 there is room to move the base down, so that a
// resize can move the part in front of the changed slots instead of the part
// behind them. Pages below the base hold nothing.
struct Window {
  char* map = nullptr;
  size_t length = 0;
  char* lo = nullptr;
  char* hi = nullptr;
};
std::array<Window, 6> g_window{};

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
void db_new_generation() {
  ++g_generation;
  db_held::forget_all();
}

namespace db_held {

std::atomic<uint32_t> count{0};
std::array<uint8_t, db_slot_count_r + 1> mark_r{};
std::array<uint8_t, db_slot_count_s + 1> mark_s{};

namespace {
fetch_fn g_fetcher = nullptr;
uint32_t g_total = 0;   // slots marked
uint32_t g_kept = 0;    // of them kept by their owner (mark 2)
int g_bypass = 0;       // open bypasses
uint8_t* mark_of(int heap, int32_t slot) {
  if (heap == 3 && slot >= 1 && slot <= db_slot_count_r) return &mark_r[static_cast<size_t>(slot)];
  if (heap == 4 && slot >= 1 && slot <= db_slot_count_s) return &mark_s[static_cast<size_t>(slot)];
  return nullptr;
}
void publish() { count.store(g_bypass > 0 ? 0 : g_total, std::memory_order_relaxed); }
}  // namespace

void set_fetcher(fetch_fn fn) { g_fetcher = fn; }

void hold(int heap, int32_t slot) {
  uint8_t* m = mark_of(heap, slot);
  if (m == nullptr || *m != 0) return;
  *m = 1;
  ++g_total;
  publish();
}

void take(int heap, int32_t slot) {
  uint8_t* m = mark_of(heap, slot);
  if (m == nullptr || *m == 0) return;
  // Released before the fetch: the fetch itself reaches the segment through
  // typed access.
  if (*m == 2) --g_kept;
  *m = 0;
  --g_total;
  publish();
  if (g_fetcher != nullptr) g_fetcher(heap, slot);
}

void take_all() {
  for (int32_t s = 1; s <= db_slot_count_r && g_total > 0; ++s)
    if (mark_r[static_cast<size_t>(s)] != 0) take(3, s);
  for (int32_t s = 1; s <= db_slot_count_s && g_total > 0; ++s)
    if (mark_s[static_cast<size_t>(s)] != 0) take(4, s);
}

void forget(int heap, int32_t slot) {
  uint8_t* m = mark_of(heap, slot);
  if (m == nullptr || *m == 0) return;
  if (*m == 2) --g_kept;
  *m = 0;
  --g_total;
  publish();
}

namespace {
source_fn g_source = nullptr;
}  // namespace

void keep(int32_t slot) {
  uint8_t* m = mark_of(3, slot);
  if (m == nullptr) return;
  if (*m == 0) {
    ++g_total;
    publish();
  }
  if (*m != 2) ++g_kept;
  *m = 2;
}

bool any_kept() { return g_kept > 0; }

bool kept(int32_t slot) {
  const uint8_t* m = mark_of(3, slot);
  return m != nullptr && *m == 2;
}

void set_source(source_fn fn) { g_source = fn; }

const double* kept_values(int32_t slot, int64_t& count, std::vector<double>& temporary) {
  count = 0;
  return kept(slot) && g_source != nullptr ? g_source(slot, count, temporary) : nullptr;
}

void take_all_but_kept() {
  for (int32_t s = 1; s <= db_slot_count_r && g_total > g_kept; ++s)
    if (mark_r[static_cast<size_t>(s)] == 1) take(3, s);
  for (int32_t s = 1; s <= db_slot_count_s && g_total > g_kept; ++s)
    if (mark_s[static_cast<size_t>(s)] != 0) take(4, s);
}

void forget_all() {
  mark_r.fill(0);
  mark_s.fill(0);
  g_total = 0;
  g_kept = 0;
  publish();
}

void bypass_begin() {
  ++g_bypass;
  publish();
}

void bypass_end() {
  --g_bypass;
  publish();
}

}  // namespace db_held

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
  for (const char letter : {'l', 'i', 'r', 's', 'c'}) db_memory_check::heap_release(letter);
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

// ---------------------------------------------------------------- heap windows

namespace {

constexpr size_t kHugeBlock = size_t{2} << 20;

uintptr_t page_bytes() {
  static const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  return page;
}
char* page_down(char* p) { return reinterpret_cast<char*>(reinterpret_cast<uintptr_t>(p) & ~(page_bytes() - 1)); }
char* page_up(char* p) { return page_down(p + page_bytes() - 1); }
size_t round_up(size_t n, size_t to) { return (n + to - 1) / to * to; }

// Reserves address space (nothing readable, no memory) with at least `below`
// bytes under and `above` bytes from a point that lies `offset` bytes into a
// 2 MiB block. Large reservations are tried first: address space costs
// nothing and spares later moves of the window.
bool reserve_window(Window& w, size_t below, size_t above, uintptr_t offset, char*& point) {
  const size_t need = round_up(below, kHugeBlock) + round_up(above, kHugeBlock) + 2 * kHugeBlock;
  for (const size_t want : {size_t{1} << 40, size_t{1} << 37, size_t{1} << 34, size_t{0}}) {
    if (want != 0 && (want < 4 * need || db_memory_check::tight_windows)) continue;
    const size_t length = want != 0 ? want : need;
    void* m = mmap(nullptr, length, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (m == MAP_FAILED) continue;
#ifdef MADV_HUGEPAGE
    // Large pages where the system lends them on request: a store of a
    // million elements then faults in a few hundred pages, not a million.
    madvise(m, length, MADV_HUGEPAGE);
#endif
    const uintptr_t at = reinterpret_cast<uintptr_t>(m) + round_up(below, kHugeBlock) + kHugeBlock + (length - need) / 2;
    point = reinterpret_cast<char*>((at & ~(kHugeBlock - 1)) + offset);
    w.map = static_cast<char*>(m);
    w.length = length;
    return true;
  }
  return false;
}

// Bytes from lo that cover up to b: whole pages, and past 2 MiB up to the
// next 2 MiB boundary.
size_t tight_length(const char* lo, const char* b) {
  const size_t length = round_up(std::max<size_t>(static_cast<size_t>(b - lo), 1), page_bytes());
  if (length < kHugeBlock) return length;
  return static_cast<size_t>(round_up(reinterpret_cast<uintptr_t>(lo) + length, kHugeBlock) -
                             reinterpret_cast<uintptr_t>(lo));
}

// A mapping of length bytes with the given protection that starts offset
// bytes past a 2 MiB boundary; null when the room for it cannot be had.
char* aligned_map(size_t length, int protection, uintptr_t offset) {
  const size_t room = length + kHugeBlock;
  void* m = mmap(nullptr, room, protection, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (m == MAP_FAILED) return nullptr;
  char* lo = static_cast<char*>(m);
  char* at = reinterpret_cast<char*>(round_up(reinterpret_cast<uintptr_t>(lo) - offset, kHugeBlock) + offset);
  if (at < lo) at += kHugeBlock;
  if (at > lo) munmap(lo, static_cast<size_t>(at - lo));
  if (lo + room > at + length) munmap(at + length, static_cast<size_t>(lo + room - (at + length)));
  return at;
}

// A tight window is its readable range alone: no address space is held
// below its base or above its top, so that under an address-space limit the
// store takes what it holds and little more. Its base never moves down, and
// it grows at its top in place or is moved whole by the system.
//
// A window of 2 MiB or more is opened on a 2 MiB boundary, its top is kept
// on one, and a move keeps its place within a 2 MiB block: the system lends
// large pages only to whole aligned blocks, and a window moved to another
// place within a block has its large pages broken up into small ones.
bool tight_open(Window& w, int h, size_t bytes) {
  size_t length = round_up(std::max<size_t>(bytes, 1), page_bytes());
  if (length >= kHugeBlock) length = round_up(length, kHugeBlock);
  void* m = length >= kHugeBlock ? aligned_map(length, PROT_READ | PROT_WRITE, 0) : nullptr;
  if (m == nullptr) m = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (m == MAP_FAILED) return false;
#ifdef MADV_HUGEPAGE
  madvise(m, length, MADV_HUGEPAGE);
#endif
  w.map = w.lo = static_cast<char*>(m);
  w.length = length;
  w.hi = w.lo + length;
  set_heap_base(h, m);
  return true;
}

bool tight_cover(Window& w, int h, char* a, char* b) {
  if (a < w.lo) return false;
  if (b <= w.hi) return true;
  char* base = static_cast<char*>(heap_base(h));
  const size_t held = static_cast<size_t>(w.hi - w.lo), want = tight_length(w.lo, b);
  // In place where the room above is free; otherwise moved whole, to an
  // aligned place where one can be had.
  void* m = mremap(w.lo, held, want, 0);
  if (m == MAP_FAILED && want >= kHugeBlock) {
    if (char* to = aligned_map(want, PROT_NONE, reinterpret_cast<uintptr_t>(w.lo) & (kHugeBlock - 1))) {
      m = mremap(w.lo, held, want, MREMAP_MAYMOVE | MREMAP_FIXED, to);
      if (m == MAP_FAILED) munmap(to, want);
    }
  }
  if (m == MAP_FAILED) m = mremap(w.lo, held, want, MREMAP_MAYMOVE);
  if (m == MAP_FAILED) return false;
#ifdef MADV_HUGEPAGE
  madvise(m, want, MADV_HUGEPAGE);
#endif
  const ptrdiff_t delta = static_cast<char*>(m) - w.lo;
  w.map = w.lo = static_cast<char*>(m);
  w.length = want;
  w.hi = w.lo + want;
  set_heap_base(h, base + delta);
  return true;
}

// A fresh window for heap h whose bytes from the base read zero.
bool window_open(int h, size_t bytes) {
  Window& w = g_window[h];
  if (db_memory_check::tight_windows) return tight_open(w, h, bytes);
  char* point = nullptr;
  if (!reserve_window(w, bytes, bytes, 0, point)) return false;
  char* hi = page_up(point + bytes);
  if (mprotect(point, static_cast<size_t>(hi - point), PROT_READ | PROT_WRITE) != 0) {
    munmap(w.map, w.length);
    w = Window{};
    return false;
  }
  w.lo = point;
  w.hi = hi;
  set_heap_base(h, point);
  return true;
}

// Makes the bytes from base + from to base + to of heap h readable and
// writable. When they leave the reservation, the readable pages move to a
// larger one without copying and the base moves with them. False when the
// memory cannot be had (nothing has changed then).
bool window_cover(int h, ptrdiff_t from, ptrdiff_t to) {
  Window& w = g_window[h];
  char* base = static_cast<char*>(heap_base(h));
  char* a = page_down(base + from);
  char* b = page_up(base + to);
  if (a >= w.lo && b <= w.hi) return true;
  if (db_memory_check::tight_windows) return tight_cover(w, h, a, b);
  if (a < w.map || b > w.map + w.length) {
    const size_t held = static_cast<size_t>(w.hi - w.lo);
    const size_t below = 2 * static_cast<size_t>(std::max<ptrdiff_t>(w.lo - a, 0)) + held;
    const size_t above = 2 * static_cast<size_t>(std::max(b, w.hi) - w.lo);
    Window n;
    char* point = nullptr;
    if (!reserve_window(n, below, above, reinterpret_cast<uintptr_t>(w.lo) & (kHugeBlock - 1), point)) return false;
    if (mremap(w.lo, held, held, MREMAP_MAYMOVE | MREMAP_FIXED, point) == MAP_FAILED) {
      munmap(n.map, n.length);
      return false;
    }
    if (w.lo > w.map) munmap(w.map, static_cast<size_t>(w.lo - w.map));
    if (w.map + w.length > w.hi) munmap(w.hi, static_cast<size_t>(w.map + w.length - w.hi));
    const ptrdiff_t delta = point - w.lo;
    n.lo = point;
    n.hi = point + held;
    w = n;
    set_heap_base(h, base + delta);
    a += delta;
    b += delta;
  }
  if (a < w.lo) {
    if (mprotect(a, static_cast<size_t>(w.lo - a), PROT_READ | PROT_WRITE) != 0) return false;
    w.lo = a;
  }
  if (b > w.hi) {
    if (mprotect(w.hi, static_cast<size_t>(b - w.hi), PROT_READ | PROT_WRITE) != 0) return false;
    w.hi = b;
  }
  return true;
}

// The pages wholly below the base of heap h hold nothing: back to the system.
void window_drop_below_base(int h) {
  Window& w = g_window[h];
  char* cut = page_down(static_cast<char*>(heap_base(h)));
  if (cut <= w.lo) return;
  if (db_memory_check::tight_windows) {
    // Address space below a tight window's base is given back whole.
    if (munmap(w.lo, static_cast<size_t>(cut - w.lo)) == 0) {
      w.length -= static_cast<size_t>(cut - w.lo);
      w.map = w.lo = cut;
    }
    return;
  }
  if (madvise(w.lo, static_cast<size_t>(cut - w.lo), MADV_DONTNEED) == 0 &&
      mprotect(w.lo, static_cast<size_t>(cut - w.lo), PROT_NONE) == 0)
    w.lo = cut;
}

} // namespace

// ---------------------------------------------------------------- resize

namespace {

template <class T> constexpr T fill_value() {
  if constexpr (std::is_same_v<T, char>) return ' ';
  else return T{};
}

// Threads that share one populate call: the cores the process may run on,
// at most eight, one per 16 MiB at least.
constexpr int kMostPopulateThreads = 8;
constexpr size_t kPopulateShare = size_t{16} << 20;

int populate_thread_count(size_t bytes) {
  static const int cores = [] {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
    return std::clamp(CPU_COUNT(&set), 1, kMostPopulateThreads);
  }();
  const int wanted = db_memory_check::populate_threads > 0 ? db_memory_check::populate_threads : cores;
  return static_cast<int>(std::clamp<size_t>(bytes / kPopulateShare, 1, static_cast<size_t>(wanted)));
}

// Makes the pages from lo to hi (page bounds) resident and writable in place
// of one page fault per page at the first touch. A large range is split over
// short-lived threads that do nothing else and are joined before the return.
// False when the kernel refuses (the pages then fault in as they are touched).
bool populate_range(char* lo, char* hi) {
#ifdef MADV_POPULATE_WRITE
  static bool refused = false;
  if (refused || hi <= lo) return false;
  const size_t bytes = static_cast<size_t>(hi - lo);
  const int threads = populate_thread_count(bytes);
  const size_t share = round_up((bytes + static_cast<size_t>(threads) - 1) / static_cast<size_t>(threads), kHugeBlock);
  std::array<int, kMostPopulateThreads> error{};
  auto populate = [&](int t) {
    char* a = lo + std::min(bytes, static_cast<size_t>(t) * share);
    char* b = lo + std::min(bytes, static_cast<size_t>(t + 1) * share);
    if (a < b && madvise(a, static_cast<size_t>(b - a), MADV_POPULATE_WRITE) != 0) error[static_cast<size_t>(t)] = errno;
  };
  std::array<std::thread, kMostPopulateThreads> workers;
  for (int t = 1; t < threads; ++t) {
    try {
      workers[static_cast<size_t>(t)] = std::thread(populate, t);
    } catch (const std::system_error&) {
      populate(t);
    }
  }
  populate(0);
  for (auto& w : workers)
    if (w.joinable()) w.join();
  for (const int e : error) {
    if (e == 0) continue;
    if (e == EINVAL || e == ENOSYS || e == EPERM) refused = true;
    return false;
  }
  return true;
#else
  (void)lo, (void)hi;
  return false;
#endif
}

// The pages of heap positions from..to (relative to base) made resident.
bool populate_positions(void* base, size_t esize, int64_t from, int64_t to) {
  if (to < from) return false;
  char* b = static_cast<char*>(base);
  return populate_range(page_down(b + from * static_cast<ptrdiff_t>(esize)),
                        page_up(b + (to + 1) * static_cast<ptrdiff_t>(esize)));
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

// Blocks of a slot-ordered change list: block 0 runs from the start of slot
// 1 (position 1 once the store has started) up to the first changed slot's
// new end and stays; block j (1..k) runs from the
// slot behind changed slot j-1 up to changed slot j's new end (the used end
// for the last) and moves by shift[j]. A release drops the cut-off end of its
// slot's room, which lies between two blocks.
struct Blocks {
  std::vector<int64_t> first, count;
};
template <char H>
Blocks change_blocks(const std::vector<std::pair<int32_t, int64_t>>& changes, int64_t used) {
  constexpr int h = db_heap_number(H);
  const size_t k = changes.size();
  Blocks b;
  b.first.assign(k + 1, db_pointer(1, 1, h));
  b.count.assign(k + 1, 0);
  for (size_t j = 0; j <= k; ++j) {
    if (j > 0) b.first[j] = db_pointer(1, changes[j - 1].first + 1, h);
    const int64_t last = j < k ? db_pointer(1, changes[j].first + 1, h) + std::min<int64_t>(changes[j].second, 0) - 1 : used;
    b.count[j] = last - b.first[j] + 1;
  }
  return b;
}

// Shift of the block that stays in place: the largest block's (block 0, whose
// shift is 0, on a tie). The heap's base then moves by it and the other
// blocks move by their shift less it.
inline int64_t staying_shift(const Blocks& b, const std::vector<int64_t>& shift) {
  if (!db_memory_check::move_either_side) return 0;
  size_t best = 0;
  for (size_t j = 1; j < b.count.size(); ++j)
    if (b.count[j] > b.count[best]) best = j;
  return shift[best];
}

// Moves the blocks by their shift less the base shift d, each once: those
// that move down from the bottom up, those that move up from the top down.
template <class T> void move_blocks(T* a, const Blocks& b, const std::vector<int64_t>& shift, int64_t d) {
  const size_t n = b.count.size();
  for (size_t j = 0; j < n; ++j)
    if (shift[j] < d) move_positions(a, b.first[j] + shift[j] - d, b.first[j], b.count[j]);
  for (size_t j = n; j-- > 0;)
    if (shift[j] > d) move_positions(a, b.first[j] + shift[j] - d, b.first[j], b.count[j]);
}

// Grows several slots of one heap (amounts > 0, slots ascending and
// distinct): one growth, each block moved once, the new rooms filled, the
// starts behind each grown slot shifted. When the blocks in front of the
// largest one hold fewer bytes than those behind it, the heap's base moves
// down and the front moves instead.
template <char H> void resize_slots(const std::vector<std::pair<int32_t, int64_t>>& grows) {
  using T = typename db_heap_type<H>::type;
  constexpr int h = db_heap_number(H);
  constexpr ptrdiff_t e = sizeof(T);
  const size_t k = grows.size();
  if (k == 0) return;
  const std::vector<int64_t> shift = running_shifts<H>(grows);
  const int64_t used = db_array_size(5 + h);
  const int64_t top = used + shift[k];
  const char letter = H;
  db_memory_check::db_alloc(top, std::string_view(&letter, 1));
  const Blocks blocks = change_blocks<H>(grows, used);
  int64_t d = staying_shift(blocks, shift);
  if (d > 0 && !window_cover(h, -d * e, 0)) d = 0;
  T* a = db_heap_base<H>();
  // Fresh pages: under the old base for the front, above the written end
  // for the top. Positions (new numbering) above written + d read zero.
  int64_t& written = g_written_end[h];
  written = std::max(written, used);
  if (d > 0) populate_positions(a, sizeof(T), 1 - d, 0);
  const bool zero_top = !std::is_same_v<T, char> && populate_positions(a, sizeof(T), written + 1, top - d);
  const int64_t fill_limit = zero_top ? written + d : top;
  written = std::max(written + d, top);
  move_blocks(a, blocks, shift, d);
  if (d != 0) set_heap_base(h, a - d);
  a = db_heap_base<H>();
  // Rooms above the written end read zero already.
  for (size_t j = 0; j < k; ++j) {
    const int64_t room = db_pointer(1, grows[j].first + 1, h) + shift[j];
    std::fill(a + room, a + std::max(room, std::min(room + grows[j].second, fill_limit + 1)), fill_value<T>());
  }
  shift_slots_behind<H>(grows, shift);
}

// Shrinks several slots of one heap (amounts < 0, slots ascending and
// distinct), with the end state of the releases one after the other: each
// block moves once, the vacated top is filled, the starts behind each shrunk
// slot shifted. When the blocks in front of the largest one hold fewer bytes
// than those behind it, the heap's base moves up and the front moves instead;
// the pages then left below the base go back to the system.
template <char H> void release_slots(const std::vector<std::pair<int32_t, int64_t>>& cuts) {
  using T = typename db_heap_type<H>::type;
  constexpr int h = db_heap_number(H);
  constexpr ptrdiff_t e = sizeof(T);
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
  const Blocks blocks = change_blocks<H>(cuts, used);
  int64_t d = staying_shift(blocks, shift);
  // The base moves up by -d: the positions kept above it must stay covered
  // (of a tight window, those in use).
  const int64_t kept = db_memory_check::tight_windows ? used : db_array_size(h);
  if (d < 0 && !window_cover(h, 0, (kept + 1 - d) * e)) d = 0;
  T* a = db_heap_base<H>();
  move_blocks(a, blocks, shift, d);
  if (d != 0) set_heap_base(h, a - d);
  a = db_heap_base<H>();
  // The vacated top: positions above written + d read zero already.
  int64_t& written = g_written_end[h];
  written = std::max(written, used) + d;
  const int64_t fill_end = std::is_same_v<T, char> ? used : std::min(used, written);
  std::fill(a + used + shift[k] + 1, a + std::max(used + shift[k], fill_end) + 1, fill_value<T>());
  if (d != 0) window_drop_below_base(h);
  // A release that cuts into the filled part ends the filled part with the room.
  for (size_t j = 0; j < k; ++j) {
    const int32_t s = cuts[j].first;
    const int64_t room_end = db_pointer(1, s + 1, h) + cuts[j].second - 1;
    if (db_pointer(2, s, h) > room_end) db_pointer(2, s, h) = room_end;
  }
  shift_slots_behind<H>(cuts, shift);
}

// Resize of one slot: a growth or a release of one.
template <char H> void resize_slot(int32_t s, int64_t change) {
  if (s < 1 || s >= db_slot_counts[db_heap_number(H)]) db_fatal("Error: exceeding pointer array size");
  if (change > 0) resize_slots<H>({{s, change}});
  else if (change < 0) release_slots<H>({{s, change}});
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
bool move_either_side = true;
bool tight_windows = false;
int populate_threads = 0;

int64_t growth_step(int64_t capacity, int64_t increment, char heap) {
  const float fraction = heap == 'c' ? 0.2f : 0.1f;
  const float f = static_cast<float>(capacity) * fraction;
  return std::max(static_cast<int64_t>(f), increment);
}

void heap_release(char heap) {
  const int h = db_heap_number(heap);
  if (h == 0) return;
  Window& w = g_window[h];
  if (w.map) munmap(w.map, w.length);
  w = Window{};
  set_heap_base(h, nullptr);
}

// What the store holds and what the machine allows, for a report of memory
// the machine would not give.
std::string store_held_text() {
  double held = 0.0;
  for (int k = 1; k <= 5; ++k) held += static_cast<double>(db_array_size(k)) * static_cast<double>(heap_element_size(k));
  return "the store holds " + memory_text(held) + " in all; this machine allows " +
         memory_text(static_cast<double>(memory_limit_bytes()));
}

namespace {

// Memory the machine would not give: the size asked, what the store holds
// and what the machine allows ("Failed to allocate CPU memory").
[[noreturn]] void store_out_of_memory(int h, size_t bytes, int64_t n) {
  const std::vector<std::string> items = {
      std::string("heap ") + db_heap_letters[h] + " of the data store grows to " +
          memory_text(static_cast<double>(bytes)) + " (" + std::to_string(n) + " values of " +
          std::to_string(heap_element_size(h)) + " bytes)",
      store_held_text(),
      "Hint: a command whose counts or sizes make the model this large (components, particles, cells) sets the size"};
  korvane::error_list(286, items);
  stop_code(1);
}

// Bytes of heap h that a tight window covers: up to the highest position
// asked for, not the capacity (the capacity's growth steps would otherwise
// take address space that nothing uses).
size_t tight_bytes(int h, int64_t request) { return (static_cast<size_t>(request) + 2) * heap_element_size(h); }

}  // namespace

namespace {
// Highest position a tight window must cover for this call (the request, or
// the used end for a reservation, which only raises the capacity).
int64_t g_cover_request = -1;
}  // namespace

void db_reserve(int64_t request, std::string_view heap) {
  const int h = db_heap_number(heap_letter(heap));
  g_cover_request = h == 0 ? -1 : db_array_size(5 + h);
  db_alloc(request, heap);
  g_cover_request = -1;
}

void db_alloc(int64_t request, std::string_view heap) {
  const char letter = heap_letter(heap);
  const int h = db_heap_number(letter);
  if (h == 0) db_fatal("Invalid array type in db_alloc");
  const int64_t capacity = db_array_size(h);
  const int64_t covered_request = g_cover_request >= 0 ? std::min(g_cover_request, request) : request;
  if (request < capacity) {
    if (tight_windows && heap_base(h) != nullptr &&
        !window_cover(h, 0, static_cast<ptrdiff_t>(tight_bytes(h, covered_request))))
      store_out_of_memory(h, tight_bytes(h, covered_request), covered_request + 1);
    return;
  }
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
    scratch = korvane::create_result_file(path, "w+b");
    if (scratch) break;
    if (attempt + 1 >= max_file_retries) db_fatal("Error: Can not access file", "      " + path);
    wait_retry();
  }

  // A failure leaves no scratch file behind.
  auto fail = [&](std::string_view line1, std::string_view line2) {
    std::fclose(scratch);
    korvane::remove_result_file(path);
    db_fatal(line1, line2);
  };
  const int64_t step = growth_step(capacity, db_array_size(15 + h), letter);
  db_array_size(15 + h) = step;
  const int64_t n = std::max(request + 1, capacity + step);
  const size_t esize = heap_element_size(h);
  void* old = heap_base(h);

  const size_t bytes = (static_cast<size_t>(n) + 1) * esize;
  const size_t cover = tight_windows ? std::min(bytes, tight_bytes(h, covered_request)) : bytes;
  auto out_of_memory = [&]() {
    std::fclose(scratch);
    korvane::remove_result_file(path);
    store_out_of_memory(h, bytes, n);
  };
  if (capacity == 0) {
    if (old || !window_open(h, cover)) out_of_memory();
    g_written_end[h] = 0;
  } else if (spill || !window_cover(h, 0, static_cast<ptrdiff_t>(cover))) {
    // Park the old contents in the scratch file while the new block is made
    // (of a tight window, the positions it covers).
    const int64_t covered = tight_windows ? static_cast<int64_t>((g_window[h].hi - static_cast<char*>(old)) / static_cast<ptrdiff_t>(esize)) - 1 : capacity;
    const size_t count = static_cast<size_t>(std::clamp<int64_t>(covered, 0, capacity));
    const char* src = static_cast<const char*>(old) + esize;
    if (std::fwrite(src, esize, count, scratch) != count || std::fflush(scratch) != 0)
      fail("Error: Can not write file", "      " + path + ": " + std::strerror(errno));
    heap_release(letter);
    if (!window_open(h, std::max(cover, (count + 1) * esize))) out_of_memory();
    std::rewind(scratch);
    if (std::fread(static_cast<char*>(heap_base(h)) + esize, esize, count, scratch) != count)
      fail("Error: Can not read file", "      " + path);
    g_written_end[h] = std::max<int64_t>(g_written_end[h], static_cast<int64_t>(count));
  }
  db_array_size(h) = n;

  std::fclose(scratch);
  // A file already gone (another run sharing the folder removed it) is deleted.
  for (int attempt = 0; korvane::remove_result_file(path) != 0 && errno != ENOENT; ++attempt) {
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

void give_back_pages(void* data, size_t bytes) {
  // Whole huge blocks only: the heaps' huge pages around them stay whole.
  constexpr uintptr_t block = kHugeBlock;
  const uintptr_t a = reinterpret_cast<uintptr_t>(data);
  const uintptr_t lo = (a + block - 1) & ~(block - 1), hi = (a + bytes) & ~(block - 1);
  if (data != nullptr && hi > lo) madvise(reinterpret_cast<void*>(lo), hi - lo, MADV_DONTNEED);
}

} // namespace db_memory_check

void memory_shortage(double bytes, std::string_view what_for) {
  std::fflush(stdout);
  const std::string asked = bytes > 0.0 ? memory_text(bytes) + " for " : std::string("memory for ");
  korvane::error_list(286, {asked + std::string(what_for), db_memory_check::store_held_text()});
  stop_code(1);
}
