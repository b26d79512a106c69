// Segments held by another memory: typed access fetches a held segment once,
// before anything of it is read or written; other segments and heaps are left
// alone; marks go with the store's contents.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "solver/step/compute_segments.h"
#include "solver/store/database.h"
#include "solver/store/database_access.h"
#include "solver/store/database_ip.h"
#include "tests/solver/store_mesh_support.h"

namespace {

using store_mesh::make;

// The other memory: the values a fetch brings, and the fetches made.
struct Remote {
  std::vector<std::pair<int, int32_t>> fetches;
};
Remote remote;

void fetch(int heap, int32_t slot) {
  remote.fetches.emplace_back(heap, slot);
  if (heap == 3) {
    auto v = db_segment(db_slot<'r'>{slot, slot + 1});
    for (int64_t k = 1; k <= v.count; ++k) v(k) = 100.0 + static_cast<double>(k);
  } else if (heap == 4) {
    auto v = db_segment(db_slot<'s'>{slot, slot + 1});
    for (int64_t k = 1; k <= v.count; ++k) v(k) = 200.0f + static_cast<float>(k);
  }
}

// One linear hexahedron with eight points: stress, strain, rotation and
// point energies on the host, each filled with its own value.
class HeldSegments : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    allocate_small_heaps(1000);
    iglobal(w::hexl_count) = 1;
    for (auto [slot, n] : {std::pair{ip_hexl_stress, 48}, {ip_hexl_strain, 48}, {ip_hexl_rmat, 72}})
      for (auto& x : make(slot, n)) x = 1.0;
    for (auto& x : make(ip_hexl_eint, 8)) x = 2.0f;
    make(ip_hexl_fail, 1);
    remote = Remote{};
    db_held::set_fetcher(&fetch);
  }
  void TearDown() override {
    db_held::forget_all();
    db_held::set_fetcher(nullptr);
    StoreTest::TearDown();
  }
};

// Every typed path a reader takes to a held stress fetches it first and
// once; a second read and the neighbouring segments fetch nothing.
TEST_F(HeldSegments, EveryTypedReadFetchesOnceFirst) {
  const std::vector<std::pair<std::string, std::function<double()>>> reads = {
      {"db_segment", [] { return db_segment(ip_hexl_stress)(7); }},
      {"db_span", [] { return db_span(ip_hexl_stress, 7, 1)[0]; }},
      {"db_word", [] { return db_word(ip_hexl_stress, 7); }},
      {"seg::need", [] { return seg::need(ip_hexl_stress, 48)[6]; }},
      {"seg::optional", [] { return seg::optional(ip_hexl_stress, 48)[6]; }},
      {"stress accessor", [] {
         double s[6] = {};
         get_stress_tensor(1, 2, 2, s);
         return s[0];
       }},
  };
  for (const auto& [name, read] : reads) {
    SCOPED_TRACE(name);
    for (auto& x : db_segment(ip_hexl_stress)) x = 1.0;
    remote = Remote{};
    db_held::hold(3, ip_hexl_stress.first);
    EXPECT_EQ(read(), 107.0) << "the fetched value";
    EXPECT_EQ(read(), 107.0);
    ASSERT_EQ(remote.fetches.size(), 1u);
    EXPECT_EQ(remote.fetches[0], std::make_pair(3, ip_hexl_stress.first));
    EXPECT_EQ(db_held::count.load(), 0u);
    EXPECT_EQ(db_segment(ip_hexl_strain)(7), 1.0) << "not held: the host values";
    EXPECT_EQ(remote.fetches.size(), 1u);
  }
}

// A write through typed access lands on the fetched values and stays: no
// later fetch overwrites it.
TEST_F(HeldSegments, WriteAfterFetchStays) {
  db_held::hold(3, ip_hexl_rmat.first);
  db_word(ip_hexl_rmat, 3) = -5.0;
  EXPECT_EQ(db_segment(ip_hexl_rmat)(3), -5.0);
  EXPECT_EQ(db_segment(ip_hexl_rmat)(4), 104.0);
  EXPECT_EQ(remote.fetches.size(), 1u);
}

// The float heap's point energies, and a slot of the same number on the
// double heap stays untouched.
TEST_F(HeldSegments, FloatHeapSlotsAreHeldApart) {
  db_held::hold(4, ip_hexl_eint.first);
  EXPECT_EQ(db_segment(ip_hexl_stress)(1), 1.0);
  EXPECT_TRUE(remote.fetches.empty());
  EXPECT_EQ(db_segment(ip_hexl_eint)(8), 208.0f);
  ASSERT_EQ(remote.fetches.size(), 1u);
  EXPECT_EQ(remote.fetches[0].first, 4);
}

// The owner of the other copy reaches the host segments without fetching;
// marks made meanwhile hold after it.
TEST_F(HeldSegments, BypassReachesHostValuesAndKeepsMarks) {
  db_held::hold(3, ip_hexl_stress.first);
  {
    const db_held::Bypass bypass;
    EXPECT_EQ(db_segment(ip_hexl_stress)(1), 1.0);
    db_held::hold(3, ip_hexl_strain.first);
    EXPECT_EQ(db_segment(ip_hexl_strain)(1), 1.0);
    {
      const db_held::Bypass inner;
      EXPECT_EQ(db_segment(ip_hexl_stress)(2), 1.0);
    }
    EXPECT_EQ(db_segment(ip_hexl_stress)(3), 1.0);
  }
  EXPECT_TRUE(remote.fetches.empty());
  EXPECT_EQ(db_held::count.load(), 2u);
  EXPECT_EQ(db_segment(ip_hexl_strain)(1), 101.0);
  EXPECT_EQ(db_segment(ip_hexl_stress)(1), 101.0);
  EXPECT_EQ(remote.fetches.size(), 2u);
}

// Whole-heap writers take every held slot; new store contents (start-up, a
// dump read back, release) forget the marks without fetching.
TEST_F(HeldSegments, TakeAllAndNewContents) {
  db_held::hold(3, ip_hexl_stress.first);
  db_held::hold(3, ip_hexl_stress.first);
  db_held::hold(4, ip_hexl_eint.first);
  EXPECT_EQ(db_held::count.load(), 2u) << "a slot is held once";
  db_held::take_all();
  EXPECT_EQ(remote.fetches.size(), 2u);
  EXPECT_EQ(db_held::count.load(), 0u);
  EXPECT_EQ(db_arrays::ra[db_segment(ip_hexl_stress).start], 101.0);

  remote = Remote{};
  db_held::hold(3, ip_hexl_strain.first);
  db_new_generation();
  EXPECT_EQ(db_held::count.load(), 0u);
  EXPECT_EQ(db_segment(ip_hexl_strain)(1), 1.0);
  EXPECT_TRUE(remote.fetches.empty());
}

}  // namespace
