/*
 * Checks how the data store names, sizes and moves its segments. The store is process-wide state,
 * so the fixture releases and resets it before each test and releases it again afterwards. The
 * tests then look slots up by name, read the segment starts after start-up, and grow one segment
 * to see its neighbour shift with its contents intact.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "solver/database.h"

namespace {

// Fresh store: start-up done, heaps unallocated, scratch files in a temp folder.
class StoreTest : public ::testing::Test {
protected:
  void SetUp() override {
    db_release_all();
    reset_global_blocks();
    dir_ = std::filesystem::temp_directory_path() /
           ("korvane_store_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
    db_set_output_folder(dir_.string() + "/");
    db_memory_check::retry_wait_ms = 0;
    db_startup();
  }
  void TearDown() override {
    db_release_all();
    db_set_output_folder("");
    std::filesystem::remove_all(dir_);
  }
  std::filesystem::path dir_;
};

// One expected slot range: first belongs to it, limit is one past its end, so 1 and 1001 mean 1000
// slots.
struct Lookup {
  const char* name;
  const char* heap;
  int64_t first;
  int64_t limit;
};

TEST_F(StoreTest, LookupGivesSlotsOfCatalogue) {
  const Lookup cases[] = {
      {"ip_ikey", "i", 1, 1001},         {"ip_ifcn", "i", 1001, 2001},   {"ip_ipos", "i", 2001, 3001},
      {"ip_tetl_node", "i", 3135, 3136}, {"ip_iend", "i", 3795, 3796},   {"ip_node_coord", "r", 2039, 2040},
      {"ip_sms_val", "s", 1, 2},         {"ip_ckey", "c", 1, 1001},      {"ip_cend", "c", 1023, 1024},
      {"ip_lend", "l", 12, 13},          {"ip_ikey   ", "int", 1, 1001}, {"ip_sph_iptr", "i", 3404, 3504},
      {"ip_sph_id", "i", 3504, 3505},    {"ip_petrify_solid", "i", 3704, 3713},
      {"ip_apollo_idata", "i", 3713, 3714}, {"ip_sph_sptr", "s", 262, 362}, {"ip_frag_mass", "s", 362, 363},
      {"ip_node_bc", "i", 3090, 3091},   {"ip_blast_1d_P", "r", 2528, 2529},
  };
  // Both results start at -1, which no case expects, so a lookup that leaves them unset fails.
  for (const auto& c : cases) {
    int64_t first = -1, limit = -1;
    db_pointer_id(c.name, first, limit, c.heap);
    EXPECT_EQ(first, c.first) << c.name << " in heap " << c.heap;
    EXPECT_EQ(limit, c.limit) << c.name << " in heap " << c.heap;
  }
  // The lookup itself must write this entry: cleared to 0, it reads 420 afterwards.
  db_array_size(14) = 0;
  int64_t f, l;
  db_pointer_id("ip_sms_val", f, l, "s");
  EXPECT_EQ(db_array_size(14), 420);
  // Checked at compile time; index 0 gives the same slot as index 1.
  static_assert(ip_tetl_node.first == 3135 && ip_ikey.at(1000).first == 1000 && ip_ikey.at(0).first == 1);
}

TEST_F(StoreTest, StartupLeavesEveryStartAtOne) {
  for (int s = 1; s <= db_slot_count_i; ++s) ASSERT_EQ(ipi_names(s), 1) << "slot " << s;
  for (int s = 1; s <= db_slot_count_c; ++s) ASSERT_EQ(ipc_names(s), 1) << "slot " << s;
  auto v = db_segment(ip_node_coord);
  EXPECT_EQ(v.size(), 0);
  EXPECT_EQ(v.filled, 0);
}

TEST_F(StoreTest, GrowingEarlierSegmentMovesLaterOnes) {
  db_expand("ip_tetl_node", 0, 8, "i");
  db_expand("ip_hexl_node", 0, 16, "i");
  {
    // This view is dropped before the next expand moves the segment; a new one is fetched
    // afterwards.
    auto hex = db_segment(ip_hexl_node);
    ASSERT_EQ(hex.size(), 16);
    for (int k = 1; k <= 16; ++k) hex(k) = 100 + k;
  }
  const int64_t hex_start = ipi_names(ip_hexl_node);
  // The count is added to the present size: 8 + 4 = 12, so the later segment starts 4 further on
  // and positions 9 to 12 must read zero.
  db_expand("ip_tetl_node", 0, 4, "i");
  EXPECT_EQ(ipi_names(ip_hexl_node), hex_start + 4);
  EXPECT_EQ(db_pointer(1, ip_hexl_node, 2), ipi_names(ip_hexl_node));
  auto tet = db_segment(ip_tetl_node);
  EXPECT_EQ(tet.size(), 12);
  for (int k = 9; k <= 12; ++k) EXPECT_EQ(tet(k), 0) << "opened position " << k;
  auto hex = db_segment(ip_hexl_node);
  for (int k = 1; k <= 16; ++k) EXPECT_EQ(hex(k), 100 + k) << "element " << k << " after move";
  EXPECT_EQ(ipi_names(ip_iend), db_array_size(7) + 1);
}

} // namespace
