/*
 * Exercises the segment store: five heaps, each cut into consecutive segments whose starts and
 * last-filled positions are kept in the db_pointer table. The tests resize or append by name, then
 * read the data back through db_segment and call expect_store_invariants, which checks that the
 * table still describes a gapless heap. Later tests run the same changes in several ways, such as
 * singly or batched, and compare StoreState snapshots. For this they rebuild the store from
 * nothing before each run, because heaps, tables and the db_memory_check settings are global. Some
 * tests also ask the kernel which pages are resident.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <numeric>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

#include "solver/store/database.h"
#include "tests/solver/database_test_support.h"

namespace {

TEST(SegmentCatalogue, TilesEverySlotOfEachHeap) {
  // Holds, for each heap, the slot at which the next catalogue entry has to start. Since limit is
  // one past an entry's last slot, it becomes the next expected start, and gaps and overlaps both
  // show as a mismatch.
  std::map<char, int> names, next = {{'l', 1}, {'i', 1}, {'r', 1}, {'s', 1}, {'c', 1}};
  std::set<std::string> seen;
  for (const auto& e : db_catalogue) {
    EXPECT_EQ(e.first, next[e.heap]) << e.name << " does not start where the one before it ends";
    EXPECT_GT(e.limit, e.first) << e.name;
    // One set serves all heaps, so a name may not be used again even in a different heap.
    EXPECT_TRUE(seen.insert(e.name).second) << e.name << " appears twice";
    EXPECT_EQ(std::strncmp(e.name, "ip_", 3), 0) << e.name;
    next[e.heap] = e.limit;
    ++names[e.heap];
  }
  const std::map<char, int> slots = {{'l', 12}, {'i', 3798}, {'r', 2550}, {'s', 421}, {'c', 1023}};
  const std::map<char, int> counts = {{'l', 12}, {'i', 694}, {'r', 552}, {'s', 322}, {'c', 24}};
  for (auto [h, n] : slots) {
    // After the last entry the expected start is one past the last slot, hence n + 1.
    EXPECT_EQ(next[h], n + 1) << "slot count of heap " << h;
    EXPECT_EQ(n, db_slot_counts[db_heap_number(h)]) << "heap " << h;
    EXPECT_EQ(names[h], counts.at(h)) << "names in heap " << h;
  }
  EXPECT_EQ(seen.size(), 1604u);
  // The end names occupy the last slot of their heap, so their first slot equals the slot count.
  static_assert(ip_lend.first == 12 && ip_iend.first == 3798 && ip_rend.first == 2550 &&
                ip_send.first == 421 && ip_cend.first == 1023);
  static_assert(ip_petrify_solid.subs() == 9 && ip_sph_sptr.subs() == 100 && ip_rkey.subs() == 1000);
}

// Expected half-open slot range of a name. The test of unknown names uses the same type and leaves
// the two numbers at 0 without reading them.
struct Lookup {
  const char* name;
  const char* heap;
  int64_t first;
  int64_t limit;
};

TEST_F(StoreTest, LookupGivesSlotsOfCatalogue) {
  // Trailing blanks in a name are ignored and a heap given as a word counts by its first letter.
  // Names with sub-slots cover a range: ip_sph_iptr has 3504 - 3404 = 100 of them, and ip_sph_id
  // follows at 3504.
  const Lookup cases[] = {
      {"ip_ikey", "i", 1, 1001},         {"ip_ifcn", "i", 1001, 2001},   {"ip_ipos", "i", 2001, 3001},
      {"ip_tetl_node", "i", 3135, 3136}, {"ip_iend", "i", 3798, 3799},   {"ip_node_coord", "r", 2039, 2040},
      {"ip_sms_val", "s", 1, 2},         {"ip_ckey", "c", 1, 1001},      {"ip_cend", "c", 1023, 1024},
      {"ip_lend", "l", 12, 13},          {"ip_ikey   ", "int", 1, 1001}, {"ip_sph_iptr", "i", 3404, 3504},
      {"ip_sph_id", "i", 3504, 3505},    {"ip_petrify_solid", "i", 3704, 3713},
      {"ip_apollo_idata", "i", 3713, 3714}, {"ip_sph_sptr", "s", 262, 362}, {"ip_frag_mass", "s", 362, 363},
      {"ip_node_bc", "i", 3090, 3091},   {"ip_blast_1d_P", "r", 2528, 2529},
  };
  for (const auto& c : cases) {
    int64_t first = -1, limit = -1;
    db_pointer_id(c.name, first, limit, c.heap);
    EXPECT_EQ(first, c.first) << c.name << " in heap " << c.heap;
    EXPECT_EQ(limit, c.limit) << c.name << " in heap " << c.heap;
  }
  // Entry 10 + h holds the slot count of heap h. It is cleared first to show that a lookup in heap
  // s sets it again, to 421.
  db_array_size(14) = 0;
  int64_t f, l;
  db_pointer_id("ip_sms_val", f, l, "s");
  EXPECT_EQ(db_array_size(14), 421);
  // Sub-index 0 means the same slot as sub-index 1.
  static_assert(ip_tetl_node.first == 3135 && ip_ikey.at(1000).first == 1000 && ip_ikey.at(0).first == 1);
}

TEST_F(StoreTest, LookupOfUnknownNameEndsWithMessageAndStatusOne) {
  // A leading blank, a different case, a name looked up in the wrong heap and an unknown heap
  // letter must all fail. Upper and lower case count, as ip_blast_1d_P exists and ip_blast_1d_p
  // does not.
  const Lookup bad[] = {{" ip_ikey", "i", 0, 0},       {"IP_IKEY", "i", 0, 0},   {"ip_node_coord", "i", 0, 0},
                        {"ip_node_bc", "r", 0, 0},     {"ip_blast_1d_p", "r", 0, 0}, {"ip_ikey", "x", 0, 0}};
  for (const auto& c : bad) {
    int64_t f, l;
    EXPECT_EXIT(STORE_STDOUT_TO_STDERR(db_pointer_id(c.name, f, l, c.heap)), ::testing::ExitedWithCode(1),
                "^ Error: Invalid pointer name\n       " + std::string(c.name) + "\n$")
        << c.name << " in heap " << c.heap;
  }
}

TEST_F(StoreTest, StartupLeavesEveryStartAtOneAndBadLetterUpdatesNothing) {
  for (int s = 1; s <= db_slot_count_i; ++s) ASSERT_EQ(ipi_names(s), 1) << "slot " << s;
  for (int s = 1; s <= db_slot_count_c; ++s) ASSERT_EQ(ipc_names(s), 1) << "slot " << s;
  // A segment's room is the distance from its start to the next slot's start. With every start at
  // 1, all segments are empty.
  auto v = db_segment(ip_node_coord);
  EXPECT_EQ(v.size(), 0);
  EXPECT_EQ(v.filled, 0);
  // Writes a start into the table behind the back of ipi_names, which is a separate copy. Only
  // db_pointer_update with the letter of the heap brings the copy up to date; an unknown letter
  // leaves it alone.
  db_pointer(1, 5, 2) = 77;
  db_pointer_update("x");
  EXPECT_EQ(ipi_names(5), 1);
  db_pointer_update("i");
  EXPECT_EQ(ipi_names(5), 77);
}

// Checks the invariants of the store for every heap.
void expect_store_invariants() {
  // Row 1 of the table is the start of a slot and row 2 its last filled position. An empty slot
  // has its last filled position one before its start, and a full one has it one before the next
  // start, which gives the two bounds below.
  for (int h = 1; h <= 5; ++h) {
    const int n = db_slot_counts[h];
    EXPECT_EQ(db_pointer(1, 1, h), 1) << "heap " << h;
    for (int s = 1; s < n; ++s) {
      // A failed ASSERT leaves only this helper; the test that called it goes on.
      ASSERT_LE(db_pointer(1, s, h), db_pointer(1, s + 1, h)) << "heap " << h << " slot " << s;
      ASSERT_GE(db_pointer(2, s, h), db_pointer(1, s, h) - 1) << "heap " << h << " slot " << s;
      ASSERT_LE(db_pointer(2, s, h), db_pointer(1, s + 1, h) - 1) << "heap " << h << " slot " << s;
    }
    // The last slot holds no data. It marks the end, one past the used part, so that the last real
    // segment has a next start to be measured against.
    EXPECT_EQ(db_pointer(1, n, h), db_array_size(5 + h) + 1) << "sentinel of heap " << h;
    EXPECT_LE(db_array_size(5 + h), db_array_size(h)) << "used end above capacity, heap " << h;
  }
  // The name arrays are copies of the starts that callers index directly, so a resize that changed
  // the table without refreshing them would send callers to old positions.
  for (int s = 1; s <= db_slot_count_i; ++s) ASSERT_EQ(ipi_names(s), db_pointer(1, s, 2)) << s;
  for (int s = 1; s <= db_slot_count_r; ++s) ASSERT_EQ(ipr_names(s), db_pointer(1, s, 3)) << s;
  for (int s = 1; s <= db_slot_count_c; ++s) ASSERT_EQ(ipc_names(s), db_pointer(1, s, 5)) << s;
}

TEST_F(StoreTest, GrowingEarlierSegmentMovesLaterOnesWithContents) {
  allocate_small_heaps(10);  // small, so that the resizes below also grow the heap
  db_expand("ip_tetl_node", 0, 8, "i");
  db_expand("ip_hexl_node", 0, 16, "i");
  for (int k = 1; k <= 16; ++k) db_segment(ip_hexl_node)(k) = 100 + k;
  // Recorded before the resize: both words of the later segment must move by the same 5 positions,
  // or its filled length would change.
  const int64_t hex_start = ipi_names(ip_hexl_node);
  const int64_t hex_last = db_pointer(2, ip_hexl_node, 2);
  db_expand("ip_tetl_node", 0, 5, "i");
  EXPECT_EQ(ipi_names(ip_hexl_node), hex_start + 5);
  EXPECT_EQ(db_pointer(2, ip_hexl_node, 2), hex_last + 5);
  // 8 + 5 integers in the first segment and 16 in the second.
  EXPECT_EQ(db_array_size(7), 29);
  auto tet = db_segment(ip_tetl_node);
  EXPECT_EQ(tet.size(), 13);
  for (int k = 9; k <= 13; ++k) EXPECT_EQ(tet(k), 0) << "opened position " << k;
  auto hex = db_segment(ip_hexl_node);
  for (int k = 1; k <= 16; ++k) EXPECT_EQ(hex(k), 100 + k) << "element " << k << " after move";
  expect_store_invariants();
}

TEST_F(StoreTest, ShrinkAndReleaseFillVacatedPositions) {
  allocate_small_heaps();
  db_expand("ip_file_list", 0, 10, "c");
  db_expand("ip_part_title", 0, 4, "c");
  std::memcpy(db_segment(ip_part_title).data(), "ABCD", 4);
  // Leaves 5 + 4 = 9 characters in use. The title moves from positions 11 to 14 down to 6 to 9,
  // and the five positions freed at the end, 10 to 14, are filled with blanks, the empty value of
  // the character heap.
  db_expand("ip_file_list", 0, -5, "c");
  EXPECT_EQ(std::string(db_segment(ip_part_title).data(), 4), "ABCD");
  EXPECT_EQ(db_array_size(10), 9);
  for (int64_t p = 10; p <= 14; ++p) EXPECT_EQ(db_arrays::ca[p], ' ') << "vacated position " << p;

  db_expand("ip_node_coord", 0, 6, "r");
  db_expand("ip_node_velo", 0, 3, "r");
  for (int k = 1; k <= 3; ++k) db_segment(ip_node_velo)(k) = k * 1.5;
  // Releasing all 6 values leaves a slot of length 0 and moves the 3 velocities to positions 1 to
  // 3. Positions 4 to 9 must then read 0 although some held data before.
  db_expand("ip_node_coord", 0, -6, "r");  // release whole room
  EXPECT_EQ(db_segment(ip_node_coord).size(), 0);
  EXPECT_EQ(db_segment(ip_node_velo)(3), 4.5);
  for (int64_t p = 4; p <= 9; ++p) EXPECT_EQ(db_arrays::ra[p], 0.0) << "vacated position " << p;
  expect_store_invariants();
}

// Every room a growth opens reads zero: positions that held data before the
// growth (moved or released), positions never handed out, and positions of a
// heap that grew on the way; the batch and the single resize alike.
TEST_F(StoreTest, OpenedRoomReadsZeroWhereverItLay) {
  struct Case {
    const char* what;
    int64_t heap_size;
    int64_t tet_first, tet_release, tet_grow;
    int64_t hex;
    bool spill = false;
  } cases[] = {
      {"grown room over moved data", 1000, 12, 0, 40, 30},
      {"grown room over a released room", 1000, 25, -25, 60, 10},
      {"grown room over released and never used positions", 1000, 50, -50, 300, 5},
      {"grown room across a heap growth", 20, 8, -3, 70, 9},
      {"grown room across a heap growth through the scratch file", 20, 8, -3, 70, 9, true},
      {"grown room over many fresh pages", 100, 8, -3, 300000, 9},
  };
  for (const bool batch : {false, true})
    for (const Case& c : cases) {
      db_release_all();
      reset_global_blocks();
      db_startup();
      allocate_small_heaps(c.heap_size);
      db_expand("ip_tetl_node", 0, static_cast<int32_t>(c.tet_first), "i");
      db_expand("ip_hexl_node", 0, static_cast<int32_t>(c.hex), "i");
      db_expand("ip_tetl_volume", 0, static_cast<int32_t>(c.tet_first), "r");
      // Nonzero marks, different per segment, so that anything left over in the opened room can be
      // told from a proper zero and traced to its source.
      for (auto& v : db_segment(ip_tetl_node)) v = -7;
      for (auto& v : db_segment(ip_hexl_node)) v = 11;
      for (auto& v : db_segment(ip_tetl_volume)) v = 2.5;
      if (c.tet_release != 0) {
        db_expand("ip_tetl_node", 0, static_cast<int32_t>(c.tet_release), "i");
        db_expand("ip_tetl_volume", 0, static_cast<int32_t>(c.tet_release), "r");
      }
      const int64_t kept = c.tet_first + c.tet_release;
      // Set after the preparation, so only the growth under test takes this path. Every case sets
      // it again, and the last one turns it off.
      db_memory_check::force_spill = c.spill;
      if (batch)
        db_expand_batch({{"ip_tetl_node", 0, c.tet_grow, 'i'}, {"ip_tetl_volume", 0, c.tet_grow, 'r'}});
      else {
        db_expand("ip_tetl_node", 0, static_cast<int32_t>(c.tet_grow), "i");
        db_expand("ip_tetl_volume", 0, static_cast<int32_t>(c.tet_grow), "r");
      }
      const auto tet = db_segment(ip_tetl_node);
      const auto vol = db_segment(ip_tetl_volume);
      // The size comes first, since the loop below takes its end from the view and would pass with
      // too short a room.
      ASSERT_EQ(tet.size(), kept + c.tet_grow) << c.what;
      for (int64_t k = 1; k <= tet.size(); ++k) {
        ASSERT_EQ(tet(k), k <= kept ? -7 : 0) << c.what << (batch ? ", batch" : "") << ", position " << k;
        ASSERT_EQ(vol(k), k <= kept ? 2.5 : 0.0) << c.what << (batch ? ", batch" : "") << ", position " << k;
      }
      for (const int32_t v : db_segment(ip_hexl_node)) ASSERT_EQ(v, 11) << c.what;
      expect_store_invariants();
    }
}

TEST_F(StoreTest, ShrinkKeepsTheStoreAndReturnsThePagesAboveTheUsedEnd) {
  allocate_small_heaps(100);
  db_expand("ip_tetl_node", 0, 300000, "i");
  db_expand("ip_hexl_node", 0, 16, "i");
  auto tet = db_segment(ip_tetl_node);
  for (int64_t k = 1; k <= tet.size(); ++k) tet(k) = static_cast<int32_t>(k);
  for (int k = 1; k <= 16; ++k) db_segment(ip_hexl_node)(k) = 100 + k;
  // Keeps 10 of the 300000 integers, so 26 positions stay in use at the front of a large area that
  // was written and is now free.
  db_expand("ip_tetl_node", 0, -299990, "i");
  const int64_t used = db_array_size(7), capacity = db_array_size(2);
  // Position 1 is the first one used, hence the + 1 at both ends of the range.
  const std::vector<int32_t> before(db_arrays::ia + 1, db_arrays::ia + 1 + used);
  for (const char* heap : {"c", "s", "i", "r", "l"}) db_memory_check::db_shrink(heap);
  EXPECT_EQ(db_array_size(7), used);
  EXPECT_EQ(db_array_size(2), capacity);
  EXPECT_TRUE(std::equal(before.begin(), before.end(), db_arrays::ia + 1));
  // The pages wholly above the used end are no longer resident.
  const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  // The start is rounded up and the end down to page borders. The page that also holds the last
  // used values must stay and is left out, as is the one holding the old used end.
  const uintptr_t lo = (reinterpret_cast<uintptr_t>(db_arrays::ia + used + 1) + page - 1) & ~(page - 1);
  const uintptr_t hi = reinterpret_cast<uintptr_t>(db_arrays::ia + used + 299990) & ~(page - 1);
  // Guards the test itself: without one whole free page there would be nothing to look at, and the
  // difference below would be meaningless.
  ASSERT_GT(hi, lo);
  std::vector<unsigned char> resident((hi - lo) / page);
  ASSERT_EQ(mincore(reinterpret_cast<void*>(lo), hi - lo, resident.data()), 0);
  // Only the lowest bit of a mincore entry tells whether the page is resident.
  for (size_t p = 0; p < resident.size(); ++p) ASSERT_EQ(resident[p] & 1, 0) << "page " << p;
  // Growing over them again opens a room that reads zero.
  db_expand("ip_tetl_node", 0, 299990, "i");
  tet = db_segment(ip_tetl_node);
  // The 10 kept values survive, and every position above them reads 0 although it held its own
  // number before the release.
  for (int64_t k = 1; k <= tet.size(); ++k) ASSERT_EQ(tet(k), k <= 10 ? k : 0) << "position " << k;
  for (int k = 1; k <= 16; ++k) EXPECT_EQ(db_segment(ip_hexl_node)(k), 100 + k);
  expect_store_invariants();
}

TEST_F(StoreTest, ResizeOfLastSegmentMovesOnlySentinel) {
  allocate_small_heaps();
  // Nothing lies behind this segment but the end marker, which goes from 1 to 8 with 7 values in
  // use.
  db_expand("ip_wtunnel_idata", 0, 7, "i");
  EXPECT_EQ(ipi_names(ip_iend), 8);
  EXPECT_EQ(db_array_size(7), 7);
  db_expand("ip_wtunnel_idata", 1, 0, "i");
  EXPECT_EQ(ipi_names(ip_iend), 8);
  db_expand("ip_wtunnel_idata", 0, 3, "x");  // other letters: no effect
  EXPECT_EQ(db_array_size(7), 7);
  expect_store_invariants();
}

TEST_F(StoreTest, SubIndexSelectsSubSlotAndIsBounded) {
  allocate_small_heaps();
  db_expand("ip_ikey", 0, 3, "i");
  EXPECT_EQ(db_segment(ip_ikey, 1).size(), 3);
  db_expand("ip_ikey", 1, 2, "i");
  EXPECT_EQ(db_segment(ip_ikey, 1).size(), 5);
  db_expand("ip_ikey", 1000, 4, "i");
  EXPECT_EQ(db_segment(ip_ikey, 1000).size(), 4);
  // Segments before it hold 3 + 2 values in sub-slot 1 and 4 in sub-slot 1000, so ip_ifcn starts
  // at 1 + 5 + 4 = 10.
  EXPECT_EQ(ipi_names(ip_ifcn), 10);
  // Sub-slot 1001 would be the first slot of ip_ifcn, a valid slot of another name, so the range
  // has to be checked against the name and not against the table.
  EXPECT_EXIT(STORE_STDOUT_TO_STDERR(db_expand("ip_ikey", 1001, 4, "i")), ::testing::ExitedWithCode(1),
              "^ Error: exceeding pointer array size\n$");
  int32_t v = 1;
  EXPECT_EXIT(STORE_STDOUT_TO_STDERR(db_store("ip_petrify_solid", 10, &v, 1, "i")), ::testing::ExitedWithCode(1),
              "^ Error: exceeding pointer array size\n$");
  // The end marker has no next slot that could move, so it cannot be given room.
  EXPECT_EXIT(STORE_STDOUT_TO_STDERR(db_expand("ip_iend", 0, 4, "i")), ::testing::ExitedWithCode(1),
              "exceeding pointer array size");
}

TEST_F(StoreTest, ReleaseBeyondRoomAndNegativeAppendAreRefused) {
  allocate_small_heaps();
  db_expand("ip_scratch_1", 0, 4, "i");
  EXPECT_EXIT(STORE_STDOUT_TO_STDERR(db_expand("ip_scratch_1", 0, -5, "i")), ::testing::ExitedWithCode(1),
              "segment release larger than its room");
  int32_t v = 0;
  EXPECT_EXIT(STORE_STDOUT_TO_STDERR(db_store("ip_ikey", 3, &v, -2, "i")), ::testing::ExitedWithCode(1),
              "negative append count");
}

TEST_F(StoreTest, AppendWidensRoomInStepsOfTenThousand) {
  allocate_small_heaps();
  std::vector<int32_t> v(12000);
  std::iota(v.begin(), v.end(), 1);
  const int64_t start = ipi_names(ip_ikey.at(5));
  // Five values open a full step of 10000, while the last filled position counts only what was
  // stored. The next 9995 fill that room exactly and must not widen it; one value more does, to
  // 20000.
  db_store("ip_ikey", 5, v.data(), 5, "i");
  EXPECT_EQ(db_segment(ip_ikey, 5).size(), 10000);
  EXPECT_EQ(db_pointer(2, ip_ikey.at(5), 2), start + 4);
  db_store("ip_ikey", 5, v.data(), 9995, "i");
  EXPECT_EQ(db_segment(ip_ikey, 5).size(), 10000);
  db_store("ip_ikey", 5, v.data(), 1, "i");
  EXPECT_EQ(db_segment(ip_ikey, 5).size(), 20000);
  EXPECT_EQ(db_segment(ip_ikey, 5).filled, 10001);

  // An append larger than one step into an empty segment opens just what it needs, 12000, and is
  // not rounded up to 20000.
  db_store("ip_ikey", 6, v.data(), 12000, "i");
  EXPECT_EQ(db_segment(ip_ikey, 6).size(), 12000);
  db_store("ip_ikey", 6, v.data(), 0, "i");
  EXPECT_EQ(db_segment(ip_ikey, 6).filled, 12000);
  auto seg5 = db_segment(ip_ikey, 5);
  // Each append continues at the last filled position: the second starts again with 1 at position
  // 6, ends with 9995 at position 10000, and the third puts 1 right after it.
  EXPECT_EQ(seg5(5), 5);
  EXPECT_EQ(seg5(6), 1);
  EXPECT_EQ(seg5(10000), 9995);
  EXPECT_EQ(seg5(10001), 1);
  expect_store_invariants();
}

TEST_F(StoreTest, AppendAcrossHeapGrowthKeepsEverySegment) {
  allocate_small_heaps(20);
  const char text[] = "first deck line";
  db_store("ip_ckey", 999, text, 15, "c");
  std::string big(30000, 'x');
  // A running alphabet instead of one repeated letter, so text shifted by a few positions would
  // not compare equal.
  for (int j = 0; j < 30000; ++j) big[j] = static_cast<char>('a' + j % 26);
  db_store("ip_ckey", 3, big.data(), 30000, "c");  // grows heap c, moves sub-slot 999
  EXPECT_GE(db_array_size(5), db_array_size(10) + 1);
  auto line = db_segment(ip_ckey, 999);
  EXPECT_EQ(std::string(line.data(), line.filled), "first deck line");
  auto seg3 = db_segment(ip_ckey, 3);
  EXPECT_EQ(std::string(seg3.data(), seg3.filled), big);
  db_cstore("ip_ckey", 999, "!", 1);
  // The view is taken again because the append may have moved the segment or changed its filled
  // length.
  line = db_segment(ip_ckey, 999);
  EXPECT_EQ(std::string(line.data(), line.filled), "first deck line!");
  expect_store_invariants();
}

TEST_F(StoreTest, TypedResizeAndAppendMatchNamedOnes) {
  allocate_small_heaps();
  const float v[3] = {1.f, 2.f, 3.f};
  db_append(ip_sph_sptr, 100, v, 3);
  db_resize(ip_frag_mass, 0, 4);
  EXPECT_EQ(db_segment(ip_sph_sptr, 100).filled, 3);
  EXPECT_EQ(db_segment(ip_sph_sptr, 100)(3), 3.f);
  EXPECT_EQ(db_segment(ip_frag_mass).size(), 4);
  // ip_frag_mass has the slot right after sub-slot 100, so the distance between the two starts is
  // the room opened for three values: the typed append widens in the same step of 10000 as the
  // named one.
  EXPECT_EQ(ips_names(ip_frag_mass), ips_names(ip_sph_sptr.at(100)) + 10000);
  expect_store_invariants();
}

} // namespace

namespace {
// Every start, last-filled word and used end, and the used positions of the
// integer, real and character heaps.
struct StoreState {
  std::vector<int64_t> words;
  std::vector<int32_t> ints;
  std::vector<double> reals;
  std::string chars;
  // Compares all four members, so two states are equal only if the tables and the listed contents
  // agree exactly.
  bool operator==(const StoreState&) const = default;
};

StoreState store_state() {
  StoreState s;
  for (int h = 1; h <= 5; ++h) {
    // The end marker is included, and both words are taken, so a difference in filled length shows
    // even where the data is the same.
    for (int k = 1; k <= db_slot_counts[h]; ++k) {
      s.words.push_back(db_pointer(1, k, h));
      s.words.push_back(db_pointer(2, k, h));
    }
    s.words.push_back(db_array_size(5 + h));
  }
  s.ints.assign(db_arrays::ia + 1, db_arrays::ia + 1 + db_array_size(7));
  s.reals.assign(db_arrays::ra + 1, db_arrays::ra + 1 + db_array_size(8));
  s.chars.assign(db_arrays::ca + 1, db_arrays::ca + 1 + db_array_size(10));
  return s;
}
}  // namespace

TEST_F(StoreTest, BatchOfResizesEndsAsTheResizesOneAfterTheOther) {
  // The cases cover what can go wrong when changes are combined: the same slot listed twice, where
  // 3 and 2 have to add up to 5, amounts of 0, growths and releases in one heap, and releases that
  // reach into filled positions.
  struct Case {
    const char* what;
    std::vector<db_expansion> list;
  } cases[] = {
      {"mixed heaps, one slot twice, a zero amount",
       {{"ip_hexl_volume", 0, 7, 'r'},
        {"ip_tetl_node", 0, 3, 'i'},
        {"ip_part_title", 0, 6, 'c'},
        {"ip_hexl_node", 0, 0, 'i'},
        {"ip_tetl_volume", 0, 40, 'r'},
        {"ip_tetl_node", 0, 2, 'i'},
        {"ip_hexl_node", 0, 9, 'i'}}},
      {"a trim among growths", {{"ip_hexl_node", 0, -4, 'i'}, {"ip_tetl_node", 0, 5, 'i'}}},
      {"releases only: one slot twice, a whole room, a cut into the filled part",
       {{"ip_hexl_volume", 0, -2, 'r'},
        {"ip_tetl_node", 0, -1, 'i'},
        {"ip_ikey", 5, -10000, 'i'},
        {"ip_hexl_node", 0, -6, 'i'},
        {"ip_tetl_node", 0, -3, 'i'},
        {"ip_part_title", 0, -4, 'c'},
        {"ip_tetl_volume", 0, 0, 'r'},
        {"ip_tetl_volume", 0, -3, 'r'}}},
      {"releases in one heap, growths in others, a trim among growths in a third",
       {{"ip_hexl_node", 0, -4, 'i'},
        {"ip_tetl_volume", 0, 6, 'r'},
        {"ip_tetl_node", 0, -1, 'i'},
        {"ip_part_title", 0, 3, 'c'},
        {"ip_hexl_volume", 0, 2, 'r'},
        {"ip_file_list", 0, -2, 'c'}}},
  };
  // Builds the same starting store for both ways. It is called again before the batch because the
  // resizes done one by one have already changed everything.
  auto prepare = [&] {
    db_release_all();
    reset_global_blocks();
    db_startup();
    allocate_small_heaps(10);  // small: the batch also grows the heaps
    db_expand("ip_tetl_node", 0, 4, "i");
    db_expand("ip_hexl_node", 0, 16, "i");
    for (int k = 1; k <= 16; ++k) db_segment(ip_hexl_node)(k) = 100 + k;
    db_expand("ip_tetl_volume", 0, 3, "r");
    db_expand("ip_hexl_volume", 0, 5, "r");
    for (int k = 1; k <= 5; ++k) db_segment(ip_hexl_volume)(k) = 0.5 * k;
    db_expand("ip_file_list", 0, 4, "c");
    db_expand("ip_part_title", 0, 4, "c");
    std::memcpy(db_segment(ip_part_title).data(), "ABCD", 4);
    // Six values in a room of 10000, so the release of 10000 in one of the cases takes the filled
    // part away along with the free part.
    const int32_t record[6] = {7, 8, 9, 10, 11, 12};
    db_istore("ip_ikey", 5, record, 6);
  };
  for (const Case& c : cases) {
    prepare();
    // A view of length 1 over the heap letter, since a single char has no terminating zero to be
    // passed as text.
    for (const db_expansion& e : c.list) db_expand_long(e.name, e.sub, e.change, std::string_view(&e.heap, 1));
    const StoreState one_by_one = store_state();
    prepare();
    db_expand_batch(c.list);
    EXPECT_TRUE(store_state() == one_by_one) << c.what;
    expect_store_invariants();
  }
}

// Segments behind a resized one keep their contents whether the move copies
// through the cache or stores around it: growths and releases of any length
// and distance (below, at and above one 64-byte block, odd lengths that leave
// a head and a tail), single and batched, in the integer and the real heap,
// and one move of several MiB at the shipped distance.
TEST_F(StoreTest, MovedSegmentsKeepTheirContentsWhateverTheMoveStores) {
  struct Step {
    int64_t tet, hex;  // changes of ip_tetl_node / ip_tetl_volume and of ip_hexl_node / ip_hexl_volume
    bool batch;
  };
  // The distance is in bytes. At 64, a growth by 16 integers moves the part behind by one block
  // exactly and the same count of reals by two, while 15 and 17 leave it off the block borders.
  // The amounts within a case go up and down, so data moves in both directions.
  struct Case {
    const char* what;
    int64_t middle, top;  // filled lengths of ip_hexl_* and ip_tetc_*
    std::vector<Step> steps;
    size_t distance;      // 0: the shipped distance
  } cases[] = {
      {"short moves over short distances", 40, 23, {{1, 0, false}, {15, 0, false}, {16, 3, true}, {-17, 0, false}, {-2, -1, true}}, 64},
      {"long odd moves over block distances", 1237, 3001, {{16, 0, false}, {17, 9, true}, {-16, 0, false}, {100, -7, true}, {-117, 0, false}}, 64},
      {"long moves over long distances", 5003, 7919, {{20000, 0, false}, {-19999, 3, true}, {4097, 4096, true}, {-4097, -4096, false}}, 4096},
      {"a move of several MiB at the shipped distance", 700001, 3, {{600000, 0, false}, {-600000, 0, false}, {300000, 300001, true}}, 0},
  };
  // Kept to be put back at the end, because the setting is global and later tests would otherwise
  // run with SIZE_MAX.
  const size_t shipped = db_memory_check::stream_distance;
  // Values name both segment and position: 10000000 per segment is far above the longest segment
  // of 700001, so no value occurs twice and a misplaced one always fails.
  auto value_i = [](int64_t k, int32_t seg) { return static_cast<int32_t>(seg * 10000000 + k); };
  auto value_r = [](int64_t k, int32_t seg) { return seg + 1.0 / static_cast<double>(k); };
  // The end state goes out through a reference because ASSERT can only be used where nothing is
  // returned. A failed ASSERT ends this run only, so the setting is still restored at the end of
  // the test.
  auto run = [&](const Case& c, size_t distance, StoreState& end) {
    db_release_all();
    reset_global_blocks();
    db_startup();
    allocate_small_heaps(50);
    db_memory_check::stream_distance = distance;
    db_expand_batch({{"ip_tetl_node", 0, 3, 'i'}, {"ip_hexl_node", 0, c.middle, 'i'}, {"ip_tetc_node", 0, c.top, 'i'},
                     {"ip_tetl_volume", 0, 3, 'r'}, {"ip_hexl_volume", 0, c.middle, 'r'}, {"ip_tetc_volume", 0, c.top, 'r'}});
    for (int64_t k = 1; k <= c.middle; ++k) {
      db_segment(ip_hexl_node)(k) = value_i(k, 1);
      db_segment(ip_hexl_volume)(k) = value_r(k, 1);
    }
    for (int64_t k = 1; k <= c.top; ++k) {
      db_segment(ip_tetc_node)(k) = value_i(k, 2);
      db_segment(ip_tetc_volume)(k) = value_r(k, 2);
    }
    // Filled length of the middle segment: a release cuts it, a growth opens zeros behind it.
    int64_t middle = c.middle, filled = c.middle;
    for (const Step& s : c.steps) {
      const std::vector<db_expansion> list = {{"ip_tetl_node", 0, s.tet, 'i'}, {"ip_tetl_volume", 0, s.tet, 'r'},
                                              {"ip_hexl_node", 0, s.hex, 'i'}, {"ip_hexl_volume", 0, s.hex, 'r'}};
      if (s.batch) db_expand_batch(list);
      else
        for (const db_expansion& e : list) db_expand_long(e.name, e.sub, e.change, std::string_view(&e.heap, 1));
      middle += s.hex;
      // A cut lowers the filled length for good, while a later growth does not raise it. In the
      // third case 5003 values grow by 3 to 5006, then by 4096 to 9102 and back, and positions
      // above 5003 read 0 throughout.
      filled = std::min(filled, middle);
      const auto hex = db_segment(ip_hexl_node);
      const auto hexv = db_segment(ip_hexl_volume);
      for (int64_t k = 1; k <= middle; ++k) {
        ASSERT_EQ(hex(k), k <= filled ? value_i(k, 1) : 0) << c.what << ", position " << k;
        ASSERT_EQ(hexv(k), k <= filled ? value_r(k, 1) : 0.0) << c.what << ", position " << k;
      }
      // The last segment is never resized but moves with every change in front of it, by the sum
      // of both amounts.
      const auto top = db_segment(ip_tetc_node);
      const auto topv = db_segment(ip_tetc_volume);
      for (int64_t k = 1; k <= c.top; ++k) {
        ASSERT_EQ(top(k), value_i(k, 2)) << c.what << ", position " << k;
        ASSERT_EQ(topv(k), value_r(k, 2)) << c.what << ", position " << k;
      }
      expect_store_invariants();
    }
    end = store_state();
  };
  for (const Case& c : cases) {
    StoreState streamed, cached;
    run(c, c.distance == 0 ? shipped : c.distance, streamed);
    // No move reaches a distance of SIZE_MAX, so this run copies everything the ordinary way and
    // serves as the reference.
    run(c, SIZE_MAX, cached);
    EXPECT_TRUE(streamed == cached) << c.what;
  }
  db_memory_check::stream_distance = shipped;
}

// A resize moves whichever side of the changed slots holds fewer bytes (the
// front by moving the heap's base): the larger part keeps its place in
// memory, and every start, last-filled word, used end and used position ends
// as when the part behind moves, also when the heap's window has to move to
// a new reservation for it. Later growths open rooms that read zero.
TEST_F(StoreTest, ResizesMoveTheSmallerSideWithTheSameEndState) {
  struct Case {
    const char* what;
    std::vector<std::vector<db_expansion>> steps;  // each a batch, or one resize when it has one entry
    const char* stays;                             // segment whose data keeps its address ("" none)
  } cases[] = {
      {"a growth between a small front and a large part behind",
       {{{"ip_tetl_node", 0, 1000, 'i'}}, {{"ip_tetl_volume", 0, 777, 'r'}}},
       "ip_hexl_node"},
      {"a growth between a large front and a small part behind",
       {{{"ip_face_1", 0, 5000, 'i'}}, {{"ip_edge_sharp", 0, 4321, 'r'}}},
       "ip_ikey"},
      {"releases of keyword rooms in front of the large part, then growths at the top",
       {{{"ip_ikey", 3, -200, 'i'}, {"ip_ikey", 5, -31, 'i'}, {"ip_rkey", 3, -200, 'r'}, {"ip_ckey", 3, -64, 'c'}},
        {{"ip_edge_1", 0, 3000, 'i'}, {"ip_edge_sharp", 0, 3000, 'r'}, {"ip_part_title", 0, 99, 'c'}},
        {{"ip_ikey", 5, -1, 'i'}}},
       "ip_hexl_node"},
      {"growths on both sides of the largest block",
       {{{"ip_tetl_node", 0, 300, 'i'}, {"ip_face_1", 0, 200, 'i'}, {"ip_edge_1", 0, 7, 'i'},
         {"ip_node_coord", 0, 90, 'r'}, {"ip_edge_sharp", 0, 11, 'r'}}},
       "ip_hexl_node"},
      {"a large growth and release in front move the base far down and back",
       {{{"ip_ikey", 2, 3000000, 'i'}, {"ip_rkey", 2, 2000000, 'r'}},
        {{"ip_face_1", 0, 10, 'i'}},
        {{"ip_ikey", 2, -3000000, 'i'}, {"ip_rkey", 2, -2000000, 'r'}},
        {{"ip_ikey", 2, 1000000, 'i'}, {"ip_rkey", 2, 999999, 'r'}}},
       "ip_hexl_node"},
      {"a release into the filled part and regrowths over the positions it left",
       {{{"ip_ikey", 3, -250, 'i'}, {"ip_rkey", 3, -77, 'r'}},
        {{"ip_ikey", 3, 600, 'i'}, {"ip_rkey", 3, 20, 'r'}},
        {{"ip_tetl_node", 0, -5, 'i'}},
        {{"ip_ikey", 1, 3, 'i'}}},
       "ip_hexl_node"},
  };
  auto prepare = [] {
    db_release_all();
    reset_global_blocks();
    db_startup();
    allocate_small_heaps(1000);
    // ip_hexl_node with 200000 integers is by far the largest part of its heap, with small
    // segments on both sides. It is what should stay in place whichever side is resized.
    db_expand_batch({{"ip_ikey", 3, 300, 'i'}, {"ip_ikey", 5, 40, 'i'}, {"ip_tetl_node", 0, 20, 'i'},
                     {"ip_hexl_node", 0, 200000, 'i'}, {"ip_face_1", 0, 30, 'i'}, {"ip_edge_1", 0, 9, 'i'},
                     {"ip_rkey", 3, 300, 'r'}, {"ip_tetl_volume", 0, 20, 'r'}, {"ip_node_coord", 0, 6, 'r'},
                     {"ip_hexl_volume", 0, 150000, 'r'}, {"ip_edge_sharp", 0, 12, 'r'},
                     {"ip_ckey", 3, 100, 'c'}, {"ip_part_title", 0, 5000, 'c'}});
    // Every used position gets a nonzero value, including room not counted as filled. Zeros after
    // a step can then only come from newly opened or cleared positions.
    for (int64_t p = 1; p <= db_array_size(7); ++p) db_arrays::ia[p] = static_cast<int32_t>(p * 7 + 1);
    for (int64_t p = 1; p <= db_array_size(8); ++p) db_arrays::ra[p] = 0.5 + static_cast<double>(p);
    for (int64_t p = 1; p <= db_array_size(10); ++p) db_arrays::ca[p] = static_cast<char>('a' + p % 26);
    const int32_t record[3] = {4, 5, 6};
    db_istore("ip_ikey", 3, record, 3);
  };
  // Returns a memory address and not a position. When the front part moves, the base of the heap
  // shifts and the start changes with it, so the position may differ while the data has not moved
  // at all. Only names of heap i can be asked for.
  auto address = [](const char* name) -> const void* {
    if (*name == '\0') return nullptr;
    int64_t first = 0, limit = 0;
    db_pointer_id(name, first, limit, "i");
    return db_arrays::ia + ipi_names(static_cast<int32_t>(first));
  };
  for (const Case& c : cases) {
    std::vector<StoreState> ends;
    // Three runs of the same steps. The first moves the part behind and is the reference, the
    // second may move either side, and the third also has tight windows, where the heap has to go
    // to a new reservation.
    for (const auto& [either_side, tight] : {std::pair{false, false}, {true, false}, {true, true}}) {
      db_memory_check::move_either_side = either_side;
      db_memory_check::tight_windows = tight;
      // Called after the two settings are in place, so the heaps of this run are also built under
      // them.
      prepare();
      for (const auto& step : c.steps) {
        const void* before = address(c.stays);
        if (step.size() == 1) db_expand_long(step[0].name, step[0].sub, step[0].change, std::string_view(&step[0].heap, 1));
        else db_expand_batch(step);
        // Only the second run can promise this: the reference moves the part behind, and with
        // tight windows the whole heap may change its address.
        if (either_side && !tight && before) {
          EXPECT_EQ(address(c.stays), before) << c.what << ": " << c.stays << " moved";
        }
        // Nothing below a heap's base stays resident (4 MiB looked at).
        if (either_side && !tight)
          for (const void* base : {static_cast<const void*>(db_arrays::ia), static_cast<const void*>(db_arrays::ra)}) {
            const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
            // Looks at the 4 MiB below the page holding the base, 1024 pages if a page is 4 KiB.
            const uintptr_t hi = reinterpret_cast<uintptr_t>(base) & ~(page - 1), lo = hi - (uintptr_t{4} << 20);
            std::vector<unsigned char> resident((hi - lo) / page);
            // mincore fails for addresses that are not mapped, so this also requires that the
            // range below the base is still reserved.
            ASSERT_EQ(mincore(reinterpret_cast<void*>(lo), hi - lo, resident.data()), 0) << c.what;
            EXPECT_EQ(std::count_if(resident.begin(), resident.end(), [](unsigned char r) { return (r & 1) != 0; }), 0)
                << c.what << ": pages below a base resident";
          }
        expect_store_invariants();
      }
      ends.push_back(store_state());
    }
    // Both runs are compared with the first one, so a difference points to the setting that caused
    // it.
    EXPECT_TRUE(ends[1] == ends[0]) << c.what;
    EXPECT_TRUE(ends[2] == ends[0]) << c.what << ", tight windows";
  }
}

// A large growth made resident by several threads or by one: the new room
// reads zero, the contents stay, and the room's pages are resident.
TEST_F(StoreTest, LargeGrowthReadsZeroWhateverThreadsMakeItResident) {
  for (const int threads : {1, 3}) {
    db_release_all();
    reset_global_blocks();
    db_startup();
    // Set before the heaps are allocated and well before the large growth that depends on it.
    // Everything is rebuilt for each thread count, so the second round does not find pages left by
    // the first.
    db_memory_check::populate_threads = threads;
    allocate_small_heaps(100);
    db_expand("ip_tetl_node", 0, 10, "i");
    db_expand("ip_hexl_node", 0, 1000, "i");
    for (int k = 1; k <= 1000; ++k) db_segment(ip_hexl_node)(k) = k;
    constexpr int64_t grow = 40000000;  // 160 MB
    db_expand_long("ip_hexl_node", 0, grow, "i");
    const auto hex = db_segment(ip_hexl_node);
    ASSERT_EQ(hex.size(), 1000 + grow);
    for (int k = 1; k <= 1000; ++k) ASSERT_EQ(hex(k), k) << threads << " threads";
    // One count over the 40 million new positions, equal to their number only if each of them is
    // 0.
    EXPECT_EQ(std::count(hex.begin() + 1000, hex.end(), 0), grow) << threads << " threads";
    const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    // Adding page to an int32_t pointer skips that many integers, four times a page in bytes.
    // After rounding down, the range still starts clear of the page shared with the 1000 old
    // values, and the end is rounded down to leave out a partly used last page.
    const uintptr_t lo = reinterpret_cast<uintptr_t>(hex.begin() + 1000 + page) & ~(page - 1);
    const uintptr_t hi = reinterpret_cast<uintptr_t>(hex.end()) & ~(page - 1);
    std::vector<unsigned char> resident((hi - lo) / page);
    ASSERT_EQ(mincore(reinterpret_cast<void*>(lo), hi - lo, resident.data()), 0);
    EXPECT_EQ(std::count_if(resident.begin(), resident.end(), [](unsigned char r) { return (r & 1) != 0; }),
              static_cast<std::ptrdiff_t>(resident.size()))
        << threads << " threads";
    expect_store_invariants();
  }
}
