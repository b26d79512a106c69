/*
 * Fills a small store, writes it as a numbered dump and checks both the bytes on disk and the
 * state that a read brings back. The fixture installs services that record their arguments in
 * g_calls, so a test can see what the dump code called. Round-trip tests copy the state first,
 * then release the store, then read, so equal values can only come from the file. Refusal tests
 * patch a good dump at computed offsets and read it inside EXPECT_EXIT, because the reader ends
 * the process with status 1.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "solver/store/database.h"
#include "solver/store/dump.h"
#include "solver/report/file_names.h"
#include "solver/store/globals.h"
#include "solver/run/version.h"
#include "tests/solver/database_test_support.h"

namespace {

std::vector<char> read_bytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::vector<char>(std::istreambuf_iterator<char>(in), {});
}

// The temporary stream closes at the end of the statement, so the bytes are on disk on return;
// trunc keeps nothing of a longer file written earlier under the same name.
void write_bytes(const std::filesystem::path& p, const std::vector<char>& b) {
  std::ofstream(p, std::ios::binary | std::ios::trunc).write(b.data(), static_cast<std::streamsize>(b.size()));
}

// Arguments the dump services received. An option of -1 means archive_output has not run, since
// the store built here uses 3.
struct Calls {
  std::string folder, path;
  int32_t option = -1;
  std::vector<std::string> modules, functions, codes;
};
// Lives at namespace scope because the service lambdas capture nothing; SetUp replaces it so that
// no calls carry over between tests.
Calls g_calls;

class DumpTest : public StoreTest {
protected:
  void SetUp() override {
    StoreTest::SetUp();
    ASSERT_TRUE(korvane::set_output_folder(dir_.string()));
    korvane::output_file_names();
    g_calls = Calls{};
    dump_services s;
    s.archive_output = [](const char* folder, const char* path, int32_t option) {
      g_calls.folder = folder, g_calls.path = path, g_calls.option = option;
    };
    // Each piece of code is a name at its zero-based position and its text 256 bytes further on,
    // both ending at a NUL. Position 0 of the test buffer gives "init:x = 1 + 1".
    s.python_code_restore = [](const char* buffer, const int32_t* pos, int32_t n) {
      for (int j = 0; j < n; ++j) g_calls.codes.emplace_back(std::string(buffer + pos[j]) + ":" + (buffer + pos[j] + 256));
    };
    s.python_engine_add_module = [](const char* name) { g_calls.modules.emplace_back(name); };
    // Hands out ids from 0 in the order of the requests: the first name makes the list one long
    // and gets id 0.
    s.python_engine_get_id = [](const char* name, int32_t& id, int32_t& status) {
      g_calls.functions.emplace_back(name);
      id = static_cast<int32_t>(g_calls.functions.size()) - 1;
      status = 0;
    };
    set_dump_services(s);
  }
  // These settings outlive a test, so they are put back here, which runs even when an assertion
  // stops the test early. The subrecord limit matters most: a leftover 7 would split the records
  // whose offsets other tests compute.
  void TearDown() override {
    set_dump_services({});
    dump_max_subrecord = 2147483639;
    (void)korvane::set_output_folder("");
    korvane::output_file_names();
    StoreTest::TearDown();
  }

  // A store with data in every heap, script names and code, and marked words
  // in every global block.
  void build_store() {
    allocate_small_heaps(50);
    for (int k = 1; k <= 40; ++k) {
      const int32_t v = 1000 + k;
      // Goes round keys 1 to 7 instead of filling one after the other: k = 1 goes to key 2, k = 7
      // to key 1. Keys 2 to 6 get six values each, keys 1 and 7 five.
      db_store("ip_ikey", k % 7 + 1, &v, 1, "i");
    }
    db_resize(ip_tetl_node, 0, 12);
    for (int k = 1; k <= 12; ++k) db_segment(ip_tetl_node)(k) = -k;
    db_resize(ip_node_coord, 0, 9);
    // Most thirds have no exact binary form, so a detour through float would change them and fail
    // the exact comparison.
    for (int k = 1; k <= 9; ++k) db_segment(ip_node_coord)(k) = k / 3.0;
    db_resize(ip_sph_sptr, 42, 3);
    db_segment(ip_sph_sptr, 42)(2) = 2.5f;
    db_resize(ip_lochis_slot(), 0, 4);
    // Needs more than 32 bits, so a heap l entry cut to int32_t would come back as 0.
    db_segment(ip_hexl_lochis)(4) = int64_t{1} << 40;
    // two modules, one function, one piece of code
    std::string script(2 * 320 + 41, '\0');
    script.replace(0, 3, "mod");
    script.replace(320, 4, "tool");
    script.replace(640, 6, "mod.fn");
    db_store("ip_script_python", 0, script.data(), static_cast<int32_t>(script.size()), "c");
    std::string code(300, '\0');
    code.replace(0, 4, "init");
    code.replace(256, 9, "x = 1 + 1");
    db_store("ip_python_buffer", 0, code.data(), 300, "c");
    const int32_t pos = 0;
    db_store("ip_python_position", 0, &pos, 1, "i");
    // The counts must match the names and code stored above: two module names 320 characters
    // apart, one function name at 640, one code position.
    iglobal(w::python_module_count) = 2;
    iglobal(w::python_function_count) = 1;
    iglobal(w::python_code_count) = 1;
    iglobal(w::gpu_elements) = 7;
    iglobal(w::archive_option) = 3;
    iglobal(w::cfd_particle_interactions) = -9;
    // Two different values in neighbouring words, because the file holds this pair in swapped
    // order; equal values would hide a mix-up.
    rglobal(w::particle_kinetic_energy) = 37.5;
    rglobal(w::particle_internal_energy) = 38.5;
    rglobal(w::warping_energy) = 1e300;
    long_global(12) = -5;
    timer(50) = 1.25f;
    number_of_state_variables(100) = 4;
    location_of_damage_level(200) = 6;
    location_of_damage_level(201) = 99;  // beyond what the dump saves
    location_of_weldsim_yield_stress(1) = 2;
    location_of_crack_flag(100) = 3;
    ip_pointer_count(9999) = 12;
    ip_pointer(9999, 5) = 77;
    ip_pointer(1, 1) = 88;
  }
  static db_slot<'l'> ip_lochis_slot() { return ip_hexl_lochis; }

  // The caller passes the digits as text, so the expected name does not depend on the number
  // formatting under test.
  std::filesystem::path dump_path(const char* digits) const {
    return dir_ / (std::string("korvane_database") + digits + ".bin");
  }
};

TEST_F(DumpTest, WrittenDumpReadsBackEqual) {
  build_store();
  write_dump_file(1);
  ASSERT_TRUE(std::filesystem::exists(dump_path("01")));
  EXPECT_EQ(g_calls.path, dump_path("01").string());
  EXPECT_EQ(g_calls.folder, dir_.string() + "/");
  EXPECT_EQ(g_calls.option, 3);

  // Snapshots for the comparison after the read. sizes counts from 0 while db_array_size counts
  // from 1: sizes[6] is word 7, the used end of heap i. The used ends of heaps l, i, r, s and c
  // are words 6 to 10, and heap data starts at index 1.
  const auto sizes = db_blocks::db_array_size;
  const auto pointer = db_blocks::db_pointer;
  const auto ig = global_blocks::iglobal;
  const auto rg = global_blocks::rglobal;
  const auto lg = global_blocks::long_global;
  const auto tm = global_blocks::timer;
  const auto kc = global_blocks::ip_pointer_count;
  const auto kw = global_blocks::ip_pointer_word;
  const auto nsv = global_blocks::number_of_state_variables;
  const auto crack = global_blocks::location_of_crack_flag;
  const std::vector<int32_t> ia(db_arrays::ia + 1, db_arrays::ia + 1 + sizes[6]);
  const std::vector<double> ra(db_arrays::ra + 1, db_arrays::ra + 1 + sizes[7]);
  const std::vector<float> sa(db_arrays::sa + 1, db_arrays::sa + 1 + sizes[8]);
  const std::string ca(db_arrays::ca + 1, db_arrays::ca + 1 + sizes[9]);
  const std::vector<int64_t> la(db_arrays::la + 1, db_arrays::la + 1 + sizes[5]);

  db_release_all();
  reset_global_blocks();
  // The trailing blanks check that a blank-padded path still opens the file.
  read_dump_file(dump_path("01").string() + "      ");

  for (int w = 1; w <= 20; ++w) {
    // Words 1 to 5 are heap capacities, which must come back larger than they were saved; the used
    // ends and other sizes from word 6 on must be unchanged.
    if (w <= 5) EXPECT_GT(db_array_size(w), sizes[w - 1]) << "capacity word " << w;
    else EXPECT_EQ(db_array_size(w), sizes[w - 1]) << "size word " << w;
  }
  EXPECT_TRUE(db_blocks::db_pointer == pointer);
  EXPECT_TRUE(global_blocks::iglobal == ig);
  EXPECT_TRUE(global_blocks::long_global == lg);
  EXPECT_TRUE(global_blocks::timer == tm);
  EXPECT_TRUE(global_blocks::ip_pointer_count == kc);
  EXPECT_TRUE(global_blocks::ip_pointer_word == kw);
  EXPECT_TRUE(global_blocks::number_of_state_variables == nsv);
  EXPECT_TRUE(global_blocks::location_of_crack_flag == crack);
  EXPECT_EQ(rglobal(w::particle_kinetic_energy), 37.5);
  EXPECT_EQ(rglobal(w::particle_internal_energy), 38.5);
  EXPECT_TRUE(global_blocks::rglobal == rg);
  EXPECT_EQ(location_of_damage_level(200), 6);
  EXPECT_EQ(location_of_damage_level(201), 0) << "words beyond 200 are not in the dump";
  EXPECT_EQ(location_of_weldsim_yield_stress(1), 2);
  EXPECT_EQ(std::vector<int32_t>(db_arrays::ia + 1, db_arrays::ia + 1 + sizes[6]), ia);
  EXPECT_EQ(std::vector<double>(db_arrays::ra + 1, db_arrays::ra + 1 + sizes[7]), ra);
  EXPECT_EQ(std::vector<float>(db_arrays::sa + 1, db_arrays::sa + 1 + sizes[8]), sa);
  EXPECT_EQ(std::string(db_arrays::ca + 1, db_arrays::ca + 1 + sizes[9]), ca);
  EXPECT_EQ(std::vector<int64_t>(db_arrays::la + 1, db_arrays::la + 1 + sizes[5]), la);
  // The named slot tables have to agree with the first pointer word of each slot after a read; the
  // last index picks the heap, 2 for i and 1 for l.
  for (int s = 1; s <= db_slot_count_i; ++s) ASSERT_EQ(ipi_names(s), db_pointer(1, s, 2)) << s;
  for (int s = 1; s <= db_slot_count_l; ++s) ASSERT_EQ(ipl_names(s), db_pointer(1, s, 1)) << s;
  EXPECT_EQ(db_segment(ip_hexl_lochis)(4), int64_t{1} << 40);
  EXPECT_EQ(db_segment(ip_sph_sptr, 42)(2), 2.5f);

  // The lists are compared whole, so a module, function or piece of code handed over twice during
  // the write or the read would fail too.
  EXPECT_EQ(g_calls.codes, std::vector<std::string>{"init:x = 1 + 1"});
  EXPECT_EQ(g_calls.modules, (std::vector<std::string>{"mod", "tool"}));
  EXPECT_EQ(g_calls.functions, std::vector<std::string>{"mod.fn"});
}

// Pins the byte layout. Every record stands between two 4-byte lengths, so record 1 with its 20
// bytes takes 28, and record 2 with twenty 8-byte words takes 168 and starts at 28.
TEST_F(DumpTest, FileLayoutOfRecords) {
  build_store();
  write_dump_file(4);
  const auto b = read_bytes(dump_path("04"));
  auto i32 = [&](size_t at) {
    int32_t v;
    std::memcpy(&v, b.data() + at, 4);
    return v;
  };
  auto f64 = [&](size_t at) {
    double v;
    std::memcpy(&v, b.data() + at, 8);
    return v;
  };
  EXPECT_EQ(i32(0), 20);
  char version[20];
  get_engine_version(version, 20);
  EXPECT_EQ(std::string(b.data() + 4, 20), std::string(version, 20));
  EXPECT_EQ(version[19], ' ') << "version text is blank padded";
  EXPECT_EQ(i32(24), 20);
  EXPECT_EQ(i32(28), 160);
  int64_t capacity_i;
  std::memcpy(&capacity_i, b.data() + 32, 8);
  EXPECT_EQ(capacity_i, db_array_size(2)) << "record 2 starts with the capacity of heap i";
  // Skips records 1 and 2, then 50000 framed records of 16 bytes (24 on disk) and 10000 of 44
  // bytes (52 on disk), which gives 1720196.
  const size_t rec5 = 28 + 168 + 50000 * 24 + 10000 * 52;
  EXPECT_EQ(i32(rec5), 94120);
  EXPECT_EQ(f64(rec5 + 4 + 36 * 8), 38.5) << "word 38 stands before word 37";
  EXPECT_EQ(f64(rec5 + 4 + 37 * 8), 37.5);
  const size_t rec6 = rec5 + 94128;
  EXPECT_EQ(i32(rec6), 13524);
  EXPECT_EQ(i32(rec6 + 4 + 30 * 4), 7) << "iglobal(w::gpu_elements)";
  const size_t heaps = rec6 + 13532 + 104 + 550 * 12;
  EXPECT_EQ(i32(heaps), 4 * db_array_size(7)) << "record 13 holds heap i up to its used end";
  size_t expected = heaps;
  // Heaps are written in the order i, r, s, c, l, while esize is indexed by heap number with l as
  // 1. Each adds its used entries times the entry size, plus 8 bytes of lengths; the equal total
  // shows that nothing follows heap l.
  for (int h : {2, 3, 4, 5, 1}) {
    const int64_t esize[6] = {0, 8, 4, 8, 4, 1};
    expected += 8 + static_cast<size_t>(esize[h] * db_array_size(5 + h));
  }
  EXPECT_EQ(b.size(), expected);
}

TEST_F(DumpTest, DumpNumberGoesIntoTheFileName) {
  allocate_small_heaps();
  for (auto [n, digits] : {std::pair{9, "09"}, {10, "10"}, {99, "99"}, {1, "01"}}) {
    write_dump_file(n);
    EXPECT_TRUE(std::filesystem::exists(dump_path(digits))) << "dump " << n;
    // The finished dump must stand under its final name with no .part file left beside it.
    EXPECT_FALSE(std::filesystem::exists(dump_path(digits).string() + ".part")) << "dump " << n;
    EXPECT_EQ(g_calls.path, dump_path(digits).string());
  }
}

TEST_F(DumpTest, LongRecordsAreSplitIntoFramedSubrecords) {
  build_store();
  // With this limit an 8-byte value never fits into one piece, so the reader has to join values
  // across pieces.
  dump_max_subrecord = 7;
  write_dump_file(2);
  const auto bytes = read_bytes(dump_path("02"));
  // Record 1 (20 bytes): 7 + 7 + 6, leading lengths -7, -7, 6; trailing 7, -7, -6.
  auto word = [&](size_t at) {
    int32_t v;
    std::memcpy(&v, bytes.data() + at, 4);
    return v;
  };
  // Data of the three pieces sits at 4 to 10, 19 to 25 and 34 to 39, with lengths on both sides. A
  // negative leading length says another piece follows, a negative trailing one that a piece came
  // before.
  EXPECT_EQ(word(0), -7);
  EXPECT_EQ(word(11), 7);
  EXPECT_EQ(word(15), -7);
  EXPECT_EQ(word(26), -7);
  EXPECT_EQ(word(30), 6);
  EXPECT_EQ(word(40), -6);
  const std::vector<int32_t> ia(db_arrays::ia + 1, db_arrays::ia + 1 + db_array_size(7));
  db_release_all();
  reset_global_blocks();
  read_dump_file(dump_path("02").string());
  EXPECT_EQ(std::vector<int32_t>(db_arrays::ia + 1, db_arrays::ia + 1 + db_array_size(7)), ia);
  EXPECT_EQ(rglobal(w::particle_internal_energy), 38.5);
}

// A segment whose current values another memory holds goes out with those
// values: the dump fetches it before writing the heap.
TEST_F(DumpTest, HeldSegmentsAreFetchedBeforeTheHeapsGoOut) {
  build_store();
  db_resize(ip_hexl_stress, 0, 6);
  db_resize(ip_hexl_eint, 0, 2);
  for (int k = 1; k <= 6; ++k) db_segment(ip_hexl_stress)(k) = 1.0;
  // Writes only the segment asked for, by heap number (3 is r, 4 is s) and slot. Its values differ
  // from those in the store, so reading back 7.5 and 3.0 proves the fetch came before the heap was
  // written.
  db_held::set_fetcher([](int heap, int32_t slot) {
    if (heap == 3 && slot == ip_hexl_stress.first)
      for (auto& x : db_segment(ip_hexl_stress)) x = 7.5;
    if (heap == 4 && slot == ip_hexl_eint.first)
      for (auto& x : db_segment(ip_hexl_eint)) x = 3.0f;
  });
  db_held::hold(3, ip_hexl_stress.first);
  db_held::hold(4, ip_hexl_eint.first);
  write_dump_file(6);
  db_held::set_fetcher(nullptr);
  // Writing the dump must also end both holds, not just copy the values.
  EXPECT_EQ(db_held::count.load(), 0u);
  db_release_all();
  read_dump_file(dump_path("06").string());
  for (int k = 1; k <= 6; ++k) EXPECT_EQ(db_segment(ip_hexl_stress)(k), 7.5) << k;
  EXPECT_EQ(db_segment(ip_hexl_eint)(2), 3.0f);
}

TEST_F(DumpTest, EmptyHeapIsAnEmptyRecord) {
  allocate_small_heaps();
  write_dump_file(3);
  const auto bytes = read_bytes(dump_path("03"));
  // Guards the subtraction below, which would wrap around for a file shorter than 8 bytes.
  ASSERT_GE(bytes.size(), 8u);
  int32_t lead, trail;
  std::memcpy(&lead, bytes.data() + bytes.size() - 8, 4);
  std::memcpy(&trail, bytes.data() + bytes.size() - 4, 4);
  EXPECT_EQ(lead, 0);  // heap l, the last record, holds nothing
  EXPECT_EQ(trail, 0);
  db_release_all();
  read_dump_file(dump_path("03").string());
  EXPECT_EQ(db_array_size(6), 0);
  // The used end is 0, yet the heap still gets room, so segments can be added after the read.
  EXPECT_GT(db_array_size(1), 100);
}

TEST_F(DumpTest, DumpOfAnotherVersionIsRefused) {
  build_store();
  write_dump_file(1);
  auto bytes = read_bytes(dump_path("01"));
  // The version text fills bytes 4 to 23, so changing both ends shows that all 20 characters
  // count, padding included.
  for (size_t at : {size_t{4}, size_t{23}}) {  // first character, and the last (a blank)
    auto changed = bytes;
    changed[at] = 'x';
    write_bytes(dump_path("05"), changed);
    dump_services s;
    s.attention_create_log = [](int32_t id) { std::fprintf(stderr, "attention %d\n", id); };
    s.attention_add_string = [](const char* k, const char* v) { std::fprintf(stderr, "%s=%s\n", k, v); };
    EXPECT_EXIT(
        {
          set_dump_services(s);
          STORE_STDOUT_TO_STDERR(read_dump_file(dump_path("05").string()));
        },
        ::testing::ExitedWithCode(1),
        "This version of the solver differs from the one generating the database file\n"
        "attention 5\nnote=This version.*\nthis_version=.*\ndatabase_version=")
        << "changed byte " << at;
  }
}

// A dump of a build whose store has fewer real segments (one that kept the
// contact's per-point state outside the store): refused with the heap and
// both counts, nothing of it placed.
TEST_F(DumpTest, DumpOfAnotherStoreLayoutIsRefusedWithItsSegmentCounts) {
  build_store();
  write_dump_file(1);
  auto bytes = read_bytes(dump_path("01"));
  // Record 2: capacities, used ends, then the slot counts in heap order i, r, s, c, l.
  const size_t at = 28 + 4 + 8 * (10 + 1);
  const int64_t slots = db_slot_count_r - 1;
  std::memcpy(bytes.data() + at, &slots, 8);
  write_bytes(dump_path("06"), bytes);
  EXPECT_EXIT(STORE_STDOUT_TO_STDERR(read_dump_file(dump_path("06").string())), ::testing::ExitedWithCode(1),
              "can not continue it\n.*heap r keeps " + std::to_string(db_slot_count_r - 1) + " segments in the dump, " +
                  std::to_string(db_slot_count_r) + " in this build");
}

TEST_F(DumpTest, TruncatedOrForeignDumpGivesErrorAndExitOne) {
  build_store();
  write_dump_file(1);
  const auto good = read_bytes(dump_path("01"));
  const size_t n = good.size();
  struct Case {
    const char* what;
    std::vector<char> bytes;
  };
  std::vector<Case> cases;
  // The cuts fall in different places: 0 is an empty file, 3 lies inside the first length, 30
  // inside the length of record 2. 1200100 is a record boundary with four of the 50000 slot
  // records missing, n - 9 is inside the data of heap l, and n - 1 inside the last length.
  for (size_t cut : {size_t{0}, size_t{3}, size_t{30}, size_t{500}, size_t{1200100}, n - 500, n - 9, n - 1})
    cases.push_back({"truncated", std::vector<char>(good.begin(), good.begin() + static_cast<long>(cut))});
  cases.push_back({"trailing bytes", good});
  cases.back().bytes.push_back('z');
  cases.push_back({"text file", std::vector<char>(good.size(), 'a')});
  std::memcpy(cases.back().bytes.data(), "\x14\0\0\0", 4);  // a plausible first length
  {
    auto b = good;  // a slot start that goes backwards: record 3, slot 2 of heap i
    const int64_t bad = 0;
    // Byte 320: records 1 and 2 end at 196, slot 1 takes five 24-byte records, one for each heap,
    // and 4 skips the length of the next one.
    std::memcpy(b.data() + 28 + 168 + 5 * 24 + 4, &bad, 8);
    cases.push_back({"inconsistent slots", b});
  }
  {
    auto b = good;  // a record length far beyond the file
    const int32_t huge = 0x7fffff00;
    std::memcpy(b.data() + 28, &huge, 4);
    cases.push_back({"huge length", b});
  }
  {
    auto b = good;  // record 6 (iglobal) one word short
    const size_t at = 28 + 168 + 50000 * 24 + 10000 * 52 + 94128;
    int32_t len;
    std::memcpy(&len, b.data() + at, 4);
    // Confirms that the offset really hits the length of record 6 before it is changed; otherwise
    // a layout change would make this case damage something else unnoticed.
    ASSERT_EQ(len, 13524);
    len -= 4;
    std::memcpy(b.data() + at, &len, 4);
    cases.push_back({"short global block", b});
  }
  for (const auto& c : cases) {
    write_bytes(dump_path("07"), c.bytes);
    EXPECT_EXIT(STORE_STDOUT_TO_STDERR(read_dump_file(dump_path("07").string())), ::testing::ExitedWithCode(1),
                "Error: Can not read binary database file")
        << c.what << ", " << c.bytes.size() << " bytes";
  }
  // A file that does not exist has to be named in the message; the backslashes make the dot
  // literal in the pattern.
  EXPECT_EXIT(STORE_STDOUT_TO_STDERR(read_dump_file((dir_ / "none.bin").string())), ::testing::ExitedWithCode(1),
              "none\\.bin");
}

} // namespace
