/*
 * Checks the bookkeeping around the solver's preprocessing: progress percentages, stage order and
 * names, the face attribute name block, and the global words set from GPU keyword records. The
 * stage tests work on plain values and need no store. The store tests append integer records
 * through the fixture, call one setter, then read the result back with iglobal. Records pile up
 * within a test, so the order of appends and setter calls decides what each call sees.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "solver/store/database.h"
#include "solver/store/globals.h"
#include "solver/prep/preprocess.h"
#include "solver/prep/preprocess_keywords.h"
#include "tests/solver/database_test_support.h"

namespace {

using Flags = std::array<int32_t, preprocess::kStageSlots + 1>;

// Slots are numbered from 1 and index the array directly, which is why Flags has one element more
// than kStageSlots; element 0 stays zero here.
Flags flagged(std::initializer_list<int> slots) {
  Flags f{};
  for (int s : slots) f[static_cast<size_t>(s)] = 1;
  return f;
}

// The divisor is the number of flagged slots plus one for the closing line, and slot 9 brings one
// more. Six flags give 100/7 = 14.3, so 14; eleven flags give 100/12 = 8.3, so 8; no flags leave
// 100/1.
TEST(PreprocessStages, ProgressStepRoundsTheShareOfEachPrintedLine) {
  struct Case {
    const char* what;
    Flags flags;
    int32_t step;
  } cases[] = {
      {"no stage", flagged({}), 100},
      {"nodes only: six stages and Finished", flagged({1, 2, 3, 30, 32, 4}), 14},
      {"with contact: 100/8 = 12.5 rounds up", flagged({1, 2, 3, 30, 32, 4, 5}), 13},
      {"GPU stage adds the memory line: 100/9", flagged({1, 2, 3, 30, 32, 4, 9}), 11},
      {"blank slots never count beyond their flag", flagged({1, 2, 3, 30, 32, 4, 5, 6, 7, 17, 25, 26}), 8},
  };
  for (const auto& c : cases) EXPECT_EQ(preprocess::progress_step(c.flags), c.step) << c.what;
}

TEST(PreprocessStages, RunOrderCoversEveryNamedSlotOnceAndEndsWithTheGpu) {
  std::set<int> seen;
  // A non-empty name and a successful insert on every run, together with the set size of 34, fix
  // the number of runs at 34 and keep the unnamed slots 29 and 33 out of the order.
  for (int run = 1; run <= preprocess::kStageRuns; ++run) {
    const int slot = preprocess::stage_slot(run);
    EXPECT_FALSE(preprocess::stage_name(slot).empty()) << "run " << run;
    EXPECT_TRUE(seen.insert(slot).second) << "slot " << slot << " runs twice";
  }
  EXPECT_EQ(seen.size(), 34u);
  EXPECT_TRUE(preprocess::stage_name(29).empty());
  EXPECT_TRUE(preprocess::stage_name(33).empty());
  EXPECT_EQ(preprocess::stage_name(preprocess::stage_slot(1)), "Element connectivity");
  EXPECT_EQ(preprocess::stage_name(preprocess::stage_slot(4)), "Element properties - pass 2");
  EXPECT_EQ(preprocess::stage_name(preprocess::stage_slot(34)), "Initializing GPU");
  for (int slot = 1; slot <= preprocess::kStageSlots; ++slot)
    EXPECT_LT(preprocess::stage_name(slot).size(), 60u) << slot;
}

TEST(PreprocessStages, FaceValueNamesAreNullEndedAndBlankPadded) {
  char block[600];
  // The filler makes any byte the call leaves untouched show up as an 'x' in the comparisons
  // below.
  std::memset(block, 'x', sizeof block);
  init_set_face_attribute_names(block);
  EXPECT_STREQ(block, "Gas pressure (CFD)");
  EXPECT_STREQ(block + 40 * 8, "Normalized friction");
  // Names sit 40 bytes apart. This one has 19 characters, so the null is at offset 19 and blanks
  // fill the remaining 20 bytes.
  EXPECT_EQ(block[40 * 8 + 19], '\0');
  EXPECT_EQ(std::string(block + 40 * 8 + 20, 20), std::string(20, ' '));
  EXPECT_STREQ(block + 40 * 12, "Peak impulse intensity");
  // Offset 520 plus 80 bytes ends exactly at the 600 bytes of the block, so a larger index or
  // stride here would read past it.
  EXPECT_EQ(std::string(block + 40 * 13, 80), std::string(80, ' ')) << "slots 14 and 15 hold no name";
}

// Keyword store records written as the keyword route stores them.
class PreprocessStore : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    allocate_small_heaps();
  }
  // One call stores one record: the values go in and the keyword's record count rises by one. Both
  // steps belong together, and the tests give all records of a keyword the same length.
  static void add_ints(int32_t kw, std::vector<int32_t> values) {
    db_append(ip_ikey, kw, values.data(), static_cast<int32_t>(values.size()));
    ++ip_pointer_count(kw);
  }
};

TEST_F(PreprocessStore, RecordValuesAreReadByRecordWidth) {
  add_ints(preprocess::kw::gpu_memory, {0, 4000});
  add_ints(preprocess::kw::gpu_memory, {1, 0});
  // The arguments after the keyword are the field and then the record, both counted from 1.
  EXPECT_EQ(preprocess::record_int(preprocess::kw::gpu_memory, 2, 1), 4000);
  EXPECT_EQ(preprocess::record_int(preprocess::kw::gpu_memory, 1, 2), 1);
  EXPECT_EQ(preprocess::record_int(preprocess::kw::gpu_memory, 3, 1), 0) << "past the record width";
  EXPECT_EQ(preprocess::record_int(preprocess::kw::gpu_memory, 1, 3), 0) << "past the last record";
  EXPECT_EQ(preprocess::record_real(preprocess::kw::time, 1), 0.0) << "no record stored";
}

TEST_F(PreprocessStore, MemoryCapsKeepTheLastCapOfADevice) {
  add_ints(preprocess::kw::gpu_memory, {0, 4000});
  add_ints(preprocess::kw::gpu_memory, {0, 6000});
  add_ints(preprocess::kw::gpu_memory, {1, 0});
  // Device -3 is taken as device 0, so this record also replaces the 4000 and 6000 stored before
  // it, leaving the single pair (0, 700).
  add_ints(preprocess::kw::gpu_memory, {-3, 700});
  set_gpu_memory_cap();
  EXPECT_EQ(iglobal(w::gpu_memory_cap1), 0) << "a negative device becomes 0";
  EXPECT_EQ(iglobal(w::gpu_memory_cap2), 700) << "the last cap of a device wins";
  EXPECT_EQ(iglobal(w::gpu_memory_cap3), -1) << "a cap of 0 takes no pair";
  EXPECT_EQ(iglobal(w::gpu_memory_cap4), 0);
}

TEST_F(PreprocessStore, GpuSwitchesFromCommandsAndTheCommandLine) {
  // No command, no device: all off.
  set_gpu_flags(1, -1);
  // Must run before any record is appended, since later calls in this test find the stored
  // commands.
  for (int w = 30; w <= 37; ++w) EXPECT_EQ(iglobal(w), 0) << w;
  EXPECT_EQ(iglobal(w::gpu_device), -1);
  // Command-line device: all switches on, device kept.
  set_gpu_flags(1, 1);
  for (int w = 30; w <= 37; ++w) EXPECT_EQ(iglobal(w), 1) << w;
  EXPECT_EQ(iglobal(w::gpu_device), 1);
  // Two *GPU commands: the second applies; *TRIM keeps time integration on the CPU.
  add_ints(preprocess::kw::gpu, {1, 1, 1, 1, 0, 0, 0, 0});
  add_ints(preprocess::kw::gpu, {0, 1, 0, 1, 0, 0, 0, 0});
  set_gpu_flags(1, -1);
  EXPECT_EQ(iglobal(w::gpu_elements), 1);
  // The first record holds 1 in its first four fields, so a 0 here can come only from the second
  // record.
  EXPECT_EQ(iglobal(w::gpu_particles), 0);
  EXPECT_EQ(iglobal(w::gpu_contact), 1);
  add_ints(preprocess::kw::trim, {1});
  add_ints(preprocess::kw::gpu, {1, 0, 0, 0, 0, 0, 0, 0});
  set_gpu_flags(1, -1);
  EXPECT_EQ(iglobal(w::gpu_time_integration), 0);
}

TEST_F(PreprocessStore, AdvancedGroupsFillTheirDeviceLists) {
  // Eight values per group make seven groups; group 2 therefore starts at index 8 with its device
  // count, followed by the device numbers.
  std::vector<int32_t> groups(56, 0);
  groups[8] = 3;  // group 2: element processing on three devices
  groups[9] = 4;
  groups[10] = 5;
  groups[11] = 6;
  add_ints(preprocess::kw::gpu_advanced, groups);
  set_gpu_flags(1, 2);
  EXPECT_EQ(iglobal(w::gpu_elements), 3);
  EXPECT_EQ(iglobal(w::gpu_group2_device1), 4);
  EXPECT_EQ(iglobal(w::gpu_group2_device2), 5);
  EXPECT_EQ(iglobal(w::gpu_group2_device3), 6);
  // The stored value behind this entry is 0, a valid device number, so entries beyond the count of
  // three must read -1 instead.
  EXPECT_EQ(iglobal(w::gpu_group2_device4), -1);
  EXPECT_EQ(iglobal(w::gpu_time_integration), 0) << "the command-line device switches nothing on after the advanced command";
  EXPECT_EQ(iglobal(w::gpu_device), 2);
}

}  // namespace
