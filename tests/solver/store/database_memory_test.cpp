/*
 * Checks how the five heaps get their first capacity, how that capacity is carried from run to run
 * in a small text file, how later stages reserve room, and how keyword data is given back. The
 * tests read db_array_size by position: h is the capacity of heap h, 5 + h its used end and 15 + h
 * its growth increment, with heaps 1 to 5 being l, i, r, s and c. A capacity is one more than the
 * request behind it, which explains the many values ending in 1. The memory file is written first,
 * read by allocate_initial_memory and removed by it.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "solver/store/database.h"
#include "solver/store/database_memory.h"
#include "tests/solver/database_test_support.h"

namespace {

class MemoryTest : public StoreTest {
protected:
  // The stream is a temporary that closes at the end of the statement, so the text is on disk
  // before the allocation that follows reads it. A file from an earlier case is replaced.
  void write_mem_file(const std::string& text) { std::ofstream(dir_ / "korvane.mem") << text; }
};

TEST_F(MemoryTest, DefaultsWithoutMemoryUsageFile) {
  allocate_initial_memory();
  // Entry 0 is a filler, as heaps are counted from 1.
  const int64_t cap[6] = {0, 6553601, 6553601, 6553601, 6553601, 2000001};
  const int64_t inc[6] = {0, 20000000, 20000000, 40000000, 20000000, 20000000};
  for (int h = 1; h <= 5; ++h) {
    EXPECT_EQ(db_array_size(h), cap[h]) << "capacity of heap " << db_heap_letters[h];
    EXPECT_EQ(db_array_size(15 + h), inc[h]) << "growth increment of heap " << db_heap_letters[h];
  }
  // Samples about 1600 positions per heap. Heap c is left out because its capacity of 2000001 is
  // below the loop's end.
  for (int64_t p = 1; p <= 6553600; p += 4099) {
    ASSERT_EQ(db_arrays::ia[p], 0) << p;
    ASSERT_EQ(db_arrays::ra[p], 0.0) << p;
    ASSERT_EQ(db_arrays::la[p], 0) << p;
    ASSERT_EQ(db_arrays::sa[p], 0.0f) << p;
  }
  EXPECT_EQ(db_mem_tmp, 1);  // five growths: 1, 2, 1, 2, 1
}

struct MemFileCase {
  const char* text;
  int64_t c, s, i, r;
};

TEST_F(MemoryTest, PresizesFromMemoryUsageFileAndDeletesIt) {
  // The last number for a name wins, an unknown name is skipped, and a missing number counts as 0.
  // A request of 0 ends as capacity 2, so it is first raised to 1. A line of asterisks or a
  // malformed number ends the reading: what came before it holds, and the valid lines after it are
  // ignored, leaving their heaps at the default.
  const MemFileCase cases[] = {
      {"ca     300000\nsa    1000000\nia    9000000\nra   12000000\n", 300001, 1000001, 9000001, 12000001},
      {"ia         0\n", 2000001, 6553601, 2, 6553601},
      {"ia\n", 2000001, 6553601, 2, 6553601},
      {"xa       500\nsa       700\n", 2000001, 701, 6553601, 6553601},
      {"ia       500\nia       600\n", 2000001, 6553601, 601, 6553601},
      {"ca       300\n**********\nsa       700\n", 301, 6553601, 6553601, 6553601},
      {"ca       300\nsa   12x\nia       700\n", 301, 6553601, 6553601, 6553601},
  };
  for (const auto& c : cases) {
    // Heaps of the case before must be released and the tables restarted, or the allocation would
    // not start from nothing.
    db_release_all();
    db_startup();
    write_mem_file(c.text);
    allocate_initial_memory();
    EXPECT_EQ(db_array_size(5), c.c) << c.text;
    EXPECT_EQ(db_array_size(4), c.s) << c.text;
    EXPECT_EQ(db_array_size(2), c.i) << c.text;
    EXPECT_EQ(db_array_size(3), c.r) << c.text;
    EXPECT_EQ(db_array_size(1), 6553601) << c.text;
    EXPECT_FALSE(std::filesystem::exists(dir_ / "korvane.mem")) << c.text;
  }
}

TEST_F(MemoryTest, WritesFourFixedFormLinesThatReadBack) {
  // Only the recorded capacities are set, with no heap allocated. The writer needs nothing else,
  // which also allows the very large number further down.
  db_array_size(5) = 2000001;
  db_array_size(4) = 6553601;
  db_array_size(2) = 26553601;
  db_array_size(3) = 46553601;
  write_file_memory_usage();
  std::ifstream in(dir_ / "korvane.mem");
  std::stringstream ss;
  ss << in.rdbuf();
  // Lines come in the order c, s, i, r, with numbers aligned on the right. The reader takes its
  // arguments in another order, i, r, s, c.
  EXPECT_EQ(ss.str(), "ca    2000001\nsa    6553601\nia   26553601\nra   46553601\n");
  int64_t i = 1, r = 1, s = 1, c = 1;
  read_file_memory_usage(i, r, s, c);
  EXPECT_EQ(c, 2000001);
  EXPECT_EQ(s, 6553601);
  EXPECT_EQ(i, 26553601);
  EXPECT_EQ(r, 46553601);

  // Eleven digits are too many for the number field, so asterisks are written. The reader must
  // then leave i at the 5 set beforehand.
  db_array_size(2) = 12345678901;
  write_file_memory_usage();
  i = 5;
  read_file_memory_usage(i, r, s, c);
  EXPECT_EQ(i, 5) << "a capacity written as asterisks must not be read";
}

TEST_F(MemoryTest, GlobalReservationGrowsOnlyPositiveCounts) {
  allocate_small_heaps(10);
  db_expand("ip_scratch_1", 0, 8, "i");
  // Only the 100, meant for heap i, asks for room; the zeros and the -5 must neither grow nor
  // shrink a heap. The 8 positions already used come on top of the request.
  alloc_memory_global(0, -5, 100, 0);
  EXPECT_GT(db_array_size(2), db_array_size(7) + 100);
  for (int h : {1, 3, 4, 5}) EXPECT_EQ(db_array_size(h), 11) << "heap " << db_heap_letters[h];
}

TEST_F(MemoryTest, StageReservationsFollowTheirFormulas) {
  allocate_small_heaps(10);
  alloc_memory_elements(2);  // no elements: 0 in r and s, 1.2*3 = 3 in i
  EXPECT_EQ(db_array_size(3), 11);
  EXPECT_EQ(db_array_size(4), 11);
  EXPECT_EQ(db_array_size(2), 11);  // 3 < 11: already room
  alloc_memory_nodes(3);
  alloc_memory_contact(4, 10, 10);
  for (int h = 1; h <= 5; ++h) EXPECT_EQ(db_array_size(h), 11) << "unknown stages reserve nothing";

  iglobal(w::node_count) = 100;  // nodes
  alloc_memory_nodes(1);
  // Nothing is used yet, so 300 values of heap r end in capacity 301 and 301 values of heap i in
  // 302.
  EXPECT_EQ(db_array_size(3), 301);  // 3N, request used end + 300
  EXPECT_EQ(db_array_size(2), 302);  // 3N + 1
  iglobal(w::tetl_count) = 10;                   // ten tetl
  long_global(3) = 1000;
  alloc_memory_elements(2);
  // B = 40, G = 60: r = 1.2*(1000 + 240 + 400), s = 1.2*240, i = 1.2*(1600 + 1080 + 3)
  EXPECT_EQ(db_array_size(3), std::max<int64_t>(301 + 30, 1968 + 1));
  EXPECT_EQ(db_array_size(4), 288 + 1);
  EXPECT_EQ(db_array_size(2), 3219 + 1);
}

TEST_F(MemoryTest, RemovingKeywordDataEmptiesListedKeywordsOnly) {
  allocate_small_heaps();
  const int32_t iv[4] = {1, 2, 3, 4};
  const double rv[2] = {1.5, 2.5};
  // Keyword 2 is one that gets emptied and 53 one that is kept. Both receive the same data, so any
  // difference afterwards comes from the removal alone.
  for (int k : {2, 53}) {
    db_store("ip_ikey", k, iv, 4, "i");
    db_store("ip_rkey", k, rv, 2, "r");
    db_store("ip_ckey", k, "text", 4, "c");
    db_store("ip_ifcn", k, iv, 4, "i");
    ip_pointer_count(k) = 1;
  }
  const int64_t used_i = db_array_size(7);
  db_remove_keyword_data();
  for (auto view : {db_segment(ip_ikey, 2).size(), db_segment(ip_rkey, 2).size(), db_segment(ip_ckey, 2).size()})
    EXPECT_EQ(view, 0);
  EXPECT_EQ(db_segment(ip_ikey, 2).filled, 0);
  EXPECT_EQ(db_segment(ip_ckey, 2).filled, 0);
  EXPECT_EQ(ip_pointer_count(2), 0);
  // The four integers had opened a room of 10000, and the whole room is given back, not just the
  // filled part. ip_ifcn of keyword 2 is in the same heap and stays, as the last check shows.
  EXPECT_EQ(db_array_size(7), used_i - 10000);
  EXPECT_EQ(ip_pointer_count(53), 1);
  EXPECT_EQ(db_segment(ip_ikey, 53).filled, 4);
  EXPECT_EQ(db_segment(ip_ikey, 53)(4), 4);
  EXPECT_EQ(std::string(db_segment(ip_ckey, 53).data(), 4), "text");
  EXPECT_EQ(db_segment(ip_ifcn, 2).filled, 4);
}

} // namespace
