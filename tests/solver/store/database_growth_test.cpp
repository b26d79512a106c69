/*
 * Grows the store's typed heaps through db_alloc and checks the new capacity, the increment kept
 * for the next growth, the scratch file number and the survival of stored values. A request below
 * capacity changes nothing; any other adds a step or, where that falls short, goes to the request
 * plus one. The failure cases end the process, so they run as death tests.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "solver/store/database.h"
#include "solver/store/database_memory.h"
#include "tests/solver/database_test_support.h"

namespace {

struct StepCase {
  char heap;
  int64_t capacity;
  int64_t increment;
  int64_t step;
};

// The step is a tenth of the capacity, or a fifth on the c heap, rounded down, unless the last
// increment is larger: 6553601 gives 655360 with increment 0, but 20000000 with that increment.
TEST(HeapGrowth, StepIsLargestOfFractionAndLastStep) {
  const StepCase cases[] = {
      {'c', 200000000, 20000000, 40000000},  // twenty per cent for characters
      {'r', 500000000, 40000000, 50000000},
      {'i', 6553601, 20000000, 20000000},
      {'i', 6553601, 0, 655360},
      {'s', 0, 0, 0},
      {'l', 1000000000, 20000000, 100000000},
  };
  for (const auto& c : cases)
    EXPECT_EQ(db_memory_check::growth_step(c.capacity, c.increment, c.heap), c.step)
        << "heap " << c.heap << " capacity " << c.capacity << " increment " << c.increment;
}

TEST_F(StoreTest, FirstAllocationAndLaterGrowthAlternateScratchFiles) {
  db_memory_check::db_alloc(6553600, "i");
  EXPECT_EQ(db_array_size(2), 6553601);
  EXPECT_EQ(db_array_size(17), 0);
  EXPECT_EQ(db_mem_tmp, 1);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "mem1.tmp"));
  db_arrays::ia[1] = 11;
  db_arrays::ia[6553601] = 22;

  db_memory_check::db_alloc(6553600, "i");  // below capacity: nothing at all
  EXPECT_EQ(db_mem_tmp, 1);
  EXPECT_EQ(db_array_size(2), 6553601);

  db_array_size(17) = 20000000;
  // The kept increment of 20000000 outweighs a tenth of the capacity, 655360, so the heap grows to
  // 6553601 + 20000000 = 26553601.
  db_memory_check::db_alloc(6600000, "i");
  EXPECT_EQ(db_array_size(2), 26553601);
  EXPECT_EQ(db_array_size(17), 20000000);
  EXPECT_EQ(db_mem_tmp, 2);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "mem2.tmp"));
  EXPECT_EQ(db_arrays::ia[1], 11);
  EXPECT_EQ(db_arrays::ia[6553601], 22);
}

TEST_F(StoreTest, RequestEqualToCapacityOrFarBeyondGrows) {
  db_memory_check::db_alloc(99, "s");
  EXPECT_EQ(db_array_size(4), 100);
  // A request equal to the capacity already counts as too large.
  db_memory_check::db_alloc(100, "s");
  EXPECT_EQ(db_array_size(4), 110);  // ten per cent of 100
  EXPECT_EQ(db_array_size(19), 10);
  // One step of 11 would reach only 121, so the capacity becomes the request plus one, 1000111.
  db_memory_check::db_alloc(110 + 1000000, "s");
  EXPECT_EQ(db_array_size(4), 110 + 1000000 + 1);
}

TEST_F(StoreTest, SpillThroughScratchFileKeepsContents) {
  db_memory_check::db_alloc(1000, "r");
  // Filling up to 1001, the real capacity, exposes a copy that stops at the requested 1000.
  for (int p = 1; p <= 1001; ++p) db_arrays::ra[p] = p * 0.25;
  db_memory_check::force_spill = true;
  db_memory_check::db_alloc(5000, "r");
  EXPECT_FALSE(db_memory_check::force_spill);
  EXPECT_EQ(db_array_size(3), 5001);
  for (int p = 1; p <= 1001; ++p) ASSERT_EQ(db_arrays::ra[p], p * 0.25) << "position " << p << " after spill";
  EXPECT_FALSE(std::filesystem::exists(dir_ / "mem2.tmp"));

  db_memory_check::db_alloc(10, "c");
  std::memcpy(db_arrays::ca + 1, "abcdefghijk", 11);
  // The growth above cleared the flag, so a second spill has to ask for it again.
  db_memory_check::force_spill = true;
  db_memory_check::db_alloc(40, "c");
  EXPECT_EQ(std::string(db_arrays::ca + 1, 11), "abcdefghijk");
}

TEST_F(StoreTest, BadHeapLetterInGrowthEndsWithStatusOne) {
  EXPECT_EXIT(STORE_STDOUT_TO_STDERR(db_memory_check::db_alloc(10, "x")), ::testing::ExitedWithCode(1),
              "^ Invalid array type in db_alloc\n$");
}

TEST_F(StoreTest, ScratchFileRetriesAreBounded) {
  ASSERT_TRUE(db_set_output_folder((dir_ / "missing" / "").string()));
  EXPECT_EXIT(STORE_STDOUT_TO_STDERR(db_memory_check::db_alloc(10, "i")), ::testing::ExitedWithCode(1),
              "Will wait and then try again\n Error: Can not access file\n .*missing/mem[12]\\.tmp\n$");
}

} // namespace
