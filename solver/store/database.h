#pragma once
// The solver data store: five typed heaps cut into named segments.
//
// Heap positions are 1-based: db_arrays::ia[p] is position p (element 0 of
// every heap block is unused). Segment starts come from the start tables
// (ipi_names(slot) ...) or from a typed view (db_segment(ip_tetl_node)).
// A resize, an append that needs room and a heap growth move data: never keep
// a heap address or a start across such a call.
#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "solver/store/database_catalogue.h"
#include "solver/store/globals.h"

namespace db_arrays {
extern int64_t* la;  // heap 1, letter l
extern int32_t* ia;  // heap 2, letter i
extern double* ra;   // heap 3, letter r
extern float* sa;    // heap 4, letter s
extern char* ca;     // heap 5, letter c
} // namespace db_arrays

inline constexpr int db_max_slots = 10000;
inline constexpr int db_slot_count_l = 12;
inline constexpr int db_slot_count_i = 3798;
inline constexpr int db_slot_count_r = 2550;
inline constexpr int db_slot_count_s = 421;
inline constexpr int db_slot_count_c = 1023;

// Heap number (1 l, 2 i, 3 r, 4 s, 5 c) of a heap letter; 0 for any other letter.
constexpr int db_heap_number(char letter) {
  switch (letter) {
  case 'l': return 1;
  case 'i': return 2;
  case 'r': return 3;
  case 's': return 4;
  case 'c': return 5;
  default: return 0;
  }
}
inline constexpr char db_heap_letters[6] = {' ', 'l', 'i', 'r', 's', 'c'};
inline constexpr int db_slot_counts[6] = {0, db_slot_count_l, db_slot_count_i, db_slot_count_r,
                                          db_slot_count_s, db_slot_count_c};

namespace db_blocks {
extern std::array<int64_t, 2 * db_max_slots * 5> db_pointer;
extern std::array<int64_t, 20> db_array_size;
extern std::array<int64_t, db_slot_count_l> ipl_names;
extern std::array<int64_t, db_slot_count_i> ipi_names;
extern std::array<int64_t, db_slot_count_r> ipr_names;
extern std::array<int64_t, db_slot_count_s> ips_names;
extern std::array<int64_t, db_slot_count_c> ipc_names;
} // namespace db_blocks

// Segment descriptor: word 1 start, word 2 last filled, of slot s of heap h.
inline int64_t& db_pointer(int word, int slot, int heap) {
  return db_blocks::db_pointer[(word - 1) + 2 * (slot - 1) + 2 * db_max_slots * (heap - 1)];
}
// Size block, words 1-20: capacities, used ends, slot counts, growth increments
// (each group in heap-number order l, i, r, s, c).
inline int64_t& db_array_size(int word) { return db_blocks::db_array_size[word - 1]; }

// Start tables: entry s is the start of slot s of the heap.
inline int64_t& ipl_names(int s) { return db_blocks::ipl_names[s - 1]; }
inline int64_t& ipi_names(int s) { return db_blocks::ipi_names[s - 1]; }
inline int64_t& ipr_names(int s) { return db_blocks::ipr_names[s - 1]; }
inline int64_t& ips_names(int s) { return db_blocks::ips_names[s - 1]; }
inline int64_t& ipc_names(int s) { return db_blocks::ipc_names[s - 1]; }

// Digit of the heap scratch file used last (0 at start-up).
extern int32_t db_mem_tmp;

// Name lookup: first slot and limit (one past the last sub-slot) of a segment.
// An unknown name or heap letter is a fatal store fault.
void db_pointer_id(std::string_view name, int64_t& first, int64_t& limit, std::string_view heap);
// Copies the starts of the heap's slots from db_pointer into its start table.
void db_pointer_update(std::string_view heap);
// Start-up of the store: every slot of every heap gets start 1 and last filled 0,
// the start tables are refreshed. Heaps are not allocated here.
void db_startup();
// Releases the five heaps and zeroes every store block (process start state).
void db_release_all();
// Counter of the store's contents as a whole: start-up, release and a dump
// read back each begin a new one, so caches over store data know to rebuild.
uint64_t db_generation();
void db_new_generation();

// Resize: change the room of one segment by a signed amount.
void db_expand(std::string_view name, int32_t sub, int32_t change, std::string_view heap);
void db_expand_long(std::string_view name, int32_t sub, int64_t change, std::string_view heap);
void db_expand_dp(std::string_view name, int32_t sub, int64_t change, std::string_view heap);
void db_lexpand(std::string_view name, int32_t sub, int64_t change);
void db_iexpand(std::string_view name, int32_t sub, int64_t change);
void db_rexpand(std::string_view name, int32_t sub, int64_t change);
void db_sexpand(std::string_view name, int32_t sub, int64_t change);
void db_cexpand(std::string_view name, int32_t sub, int64_t change);

// Several resizes at once, with the same end state as the calls one after
// the other: each heap's contents move once instead of once per resize.
// Amounts must not be negative (a negative one makes the whole list run one
// resize after the other).
struct db_expansion {
  std::string name;
  int32_t sub = 0;
  int64_t change = 0;
  char heap = 'i';
};
void db_expand_batch(const std::vector<db_expansion>& list);

// Append: copy count values behind the last filled position of one segment.
// values points at count elements of the heap's element type.
void db_store(std::string_view name, int32_t sub, const void* values, int32_t count,
              std::string_view heap);
void db_lstore(std::string_view name, int32_t sub, const int64_t* values, int32_t count);
void db_istore(std::string_view name, int32_t sub, const int32_t* values, int32_t count);
void db_rstore(std::string_view name, int32_t sub, const double* values, int32_t count);
void db_sstore(std::string_view name, int32_t sub, const float* values, int32_t count);
void db_cstore(std::string_view name, int32_t sub, const char* values, int32_t count);

namespace db_memory_check {
// Grows the heap so that position request is valid (capacity > request).
void db_alloc(int64_t request, std::string_view heap);
// As db_alloc, for a reservation ahead of a burst of resizes: under tight
// windows only the capacity rises (the window covers what is used).
void db_reserve(int64_t request, std::string_view heap);
// Heaps are never shrunk.
void db_shrink(std::string_view heap);
// The huge blocks (2 MiB) lying wholly within [data, data + bytes) of a heap
// go back to the system: they read zero until written again. For a segment whose values
// another memory keeps (a held slot, fetched before it is read).
void give_back_pages(void* data, size_t bytes);
// Growth step of a heap of the given capacity and last increment.
int64_t growth_step(int64_t capacity, int64_t increment, char heap);

// Heaps live in reserved address windows: a growth makes more of the window
// readable (fresh positions read zero) or moves its pages to a larger one
// without copying; a resize may move the heap's base instead of the data
// behind the changed slots. Releases heap h's window (the base becomes null).
void heap_release(char heap);

// Test hooks: make the next growth find no room for a second block (spill
// through the scratch file), and the wait between scratch-file retries.
extern bool force_spill;
extern int retry_wait_ms;
// Moves of data over at least this many bytes (and at least this long) store
// around the cache (never below 64 bytes).
extern size_t stream_distance;
// A resize moves whichever side of the changed slots holds fewer bytes (the
// part in front by moving the heap's base); false: always the part behind.
extern bool move_either_side;
// Heap windows that hold no address space beyond their readable range (set
// at start-up when the process has an address-space limit): a growth past a
// window's top extends it in place or moves it whole, and the part in front
// of a changed slot never moves down.
extern bool tight_windows;
// Threads that share the making resident of a large growth (0: the cores
// this process may run on, at most eight).
extern int populate_threads;
inline constexpr int max_file_retries = 10;
} // namespace db_memory_check

// Output folder text of the file-name block, without leading and trailing
// blanks, put in front of the store's file names (scratch files, memory-usage
// file). Empty means the working directory.
std::string db_output_folder();
// Sets the output folder text of the file-name block; false when too long.
bool db_set_output_folder(std::string_view folder);

// Fatal store fault: writes the lines on standard output (each after one
// blank) and ends the run through stop_code(1).
[[noreturn]] void db_fatal(std::string_view line1, std::string_view line2 = {});

// Element type of each heap.
template <char H> struct db_heap_type;
template <> struct db_heap_type<'l'> { using type = int64_t; };
template <> struct db_heap_type<'i'> { using type = int32_t; };
template <> struct db_heap_type<'r'> { using type = double; };
template <> struct db_heap_type<'s'> { using type = float; };
template <> struct db_heap_type<'c'> { using type = char; };

// Base pointer (position 0) and start table entry of a heap.
template <char H> inline typename db_heap_type<H>::type* db_heap_base() {
  if constexpr (H == 'l') return db_arrays::la;
  else if constexpr (H == 'i') return db_arrays::ia;
  else if constexpr (H == 'r') return db_arrays::ra;
  else if constexpr (H == 's') return db_arrays::sa;
  else return db_arrays::ca;
}
template <char H> inline int64_t db_start(int32_t slot) {
  if constexpr (H == 'l') return ipl_names(slot);
  else if constexpr (H == 'i') return ipi_names(slot);
  else if constexpr (H == 'r') return ipr_names(slot);
  else if constexpr (H == 's') return ips_names(slot);
  else return ipc_names(slot);
}

// Typed view of one segment: its room (start to the next slot's start - 1).
// v(k) is element k counted from 1; data() is element 1.
template <class T>
struct db_view {
  T* ptr = nullptr;
  int64_t count = 0;   // room
  int64_t start = 1;   // heap position of element 1
  int64_t filled = 0;  // elements up to last filled
  T& operator()(int64_t k) const { return ptr[k - 1]; }
  T& operator[](int64_t i) const { return ptr[i]; }
  T* data() const { return ptr; }
  int64_t size() const { return count; }
  bool empty() const { return count == 0; }
  T* begin() const { return ptr; }
  T* end() const { return ptr + count; }
};

// Segments whose current values another memory holds (the compute engine's
// copy of an element array after a launch): the host copy is out of date
// until fetched. Typed access to such a segment fetches first, so every
// reader through db_segment, db_span and db_word sees the current values.
// Only slots of the double and float heaps are ever held.
namespace db_held {
// Number of slots now held (zero on the host path: one load and a branch).
// The contact thread reads it beside the main thread, which alone writes it.
extern std::atomic<uint32_t> count;
// Per-slot marks of the double and float heaps, index = slot.
extern std::array<uint8_t, db_slot_count_r + 1> mark_r;
extern std::array<uint8_t, db_slot_count_s + 1> mark_s;
// Brings the values of one held slot to the host (set by the owner of the
// other copy); without one a held slot is only released.
using fetch_fn = void (*)(int heap, int32_t slot);
void set_fetcher(fetch_fn fn);
// Marks a slot held (its values are elsewhere until fetched).
void hold(int heap, int32_t slot);
// Fetches one slot when it is held and releases it.
void take(int heap, int32_t slot);
// Fetches every held slot (whole-heap writers, the end of the engine).
void take_all();
// Forgets every mark without fetching (the host data were replaced).
void forget_all();
// Forgets one slot's mark without fetching (its values are no longer wanted).
void forget(int heap, int32_t slot);
// Held slots of the double heap whose owner keeps them for good (the host
// gave back its pages): typed access still fetches them, but a whole-heap
// writer takes their values from the owner without bringing them home.
void keep(int32_t slot);
bool any_kept();
bool kept(int32_t slot);
// The values of a kept slot as the owner has them: `count` values from the
// segment's first on, in place or in `temporary`; null when it has none.
using source_fn = const double* (*)(int32_t slot, int64_t& count, std::vector<double>& temporary);
void set_source(source_fn fn);
const double* kept_values(int32_t slot, int64_t& count, std::vector<double>& temporary);
// Fetches every held slot but the kept ones.
void take_all_but_kept();
template <char H> inline void check(int32_t slot) {
  if constexpr (H == 'r' || H == 's') {
    if (count.load(std::memory_order_relaxed) != 0) [[unlikely]] {
      const uint8_t m = H == 'r' ? mark_r[static_cast<size_t>(slot)] : mark_s[static_cast<size_t>(slot)];
      if (m != 0) take(db_heap_number(H), slot);
    }
  }
}
// Slots held while it lives are not fetched through typed access: for the
// owner of the other copy, whose launches take the host segments as
// destinations or leave them alone.
void bypass_begin();
void bypass_end();
class Bypass {
 public:
  Bypass() { bypass_begin(); }
  ~Bypass() { bypass_end(); }
  Bypass(const Bypass&) = delete;
  Bypass& operator=(const Bypass&) = delete;
};
}  // namespace db_held

// View of the segment in a slot (a plain segment, or seg.at(j) for a sub-slot).
template <char H>
inline db_view<typename db_heap_type<H>::type> db_segment(db_slot<H> seg) {
  constexpr int h = db_heap_number(H);
  db_held::check<H>(seg.first);
  const int32_t s = seg.first;
  const int64_t start = db_start<H>(s);
  const int64_t next = s < db_slot_counts[h] ? db_start<H>(s + 1) : start;
  db_view<typename db_heap_type<H>::type> v;
  auto* base = db_heap_base<H>();
  v.ptr = base ? base + start : nullptr;
  v.count = next - start;
  v.start = start;
  v.filled = db_pointer(2, s, h) - start + 1;
  return v;
}
template <char H>
inline db_view<typename db_heap_type<H>::type> db_segment(db_slot<H> seg, int32_t sub) {
  return db_segment(seg.at(sub));
}

// Resize and append by slot constant (same work as the name-based calls).
template <char H> void db_resize(db_slot<H> seg, int32_t sub, int64_t change);
template <char H>
void db_append(db_slot<H> seg, int32_t sub, const typename db_heap_type<H>::type* values, int32_t count);
