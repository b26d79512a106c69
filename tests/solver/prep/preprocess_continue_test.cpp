// A run continued from a store dump reaches the solver data of the fresh run.
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "solver/store/database.h"
#include "solver/store/database_memory.h"
#include "solver/store/dump.h"
#include "solver/report/file_names.h"
#include "solver/store/globals.h"
#include "solver/deck/keyword.h"
#include "solver/expr/parser.h"
#include "solver/prep/preprocess.h"
#include "solver/util/util_korvane.h"
#include "tests/solver/database_test_support.h"

namespace {

// Sets up the solver store in process, dumps it, wipes it and reads it back with a short
// continuation deck, so that a continued run can be compared with the fresh one. fresh_start has
// to come before the first read_deck, and the tests drop the keyword data before they write the
// dump. The store, the global words and the output folder belong to the process, not to the
// fixture.
class PreprocessContinue : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    ASSERT_TRUE(korvane::set_output_folder(dir_.string()));
    korvane::output_file_names();
    toggle_progress_(0);
  }
  // Undoes SetUp before the base class ends, because the folder and the progress switch are
  // process-wide and would reach the next test. The file names are built again after each folder
  // change.
  void TearDown() override {
    toggle_progress_(1);
    (void)korvane::set_output_folder("");
    korvane::output_file_names();
    StoreTest::TearDown();
  }
  // Keyword route over one deck text, as the start-up runs it.
  void read_deck(const std::string& name, const std::string& text) {
    const std::string path = (dir_ / name).string();
    std::ofstream(path) << text;
    iglobal(w::deck_reader) = 0;
    keyword::MergeInput input;
    input.files.push_back(path);
    keyword::merge_keyword(input);
    iglobal(w::keyword_route_stage) = 0;
    keyword::read_keyword();
  }
  void fresh_start() {
    // Word k takes entry k - 260 of the array: word 260 becomes 1, word 263 becomes 27 and word
    // 268 becomes 28.
    for (int k = 260; k <= 268; ++k) iglobal(k) = std::array<int32_t, 9>{1, 8, 4, 27, 10, 64, 6, 9, 28}[k - 260];
    iglobal(w::gpu_materials) = 1;
    allocate_initial_memory();
    init_parameter_table();
    db_expand("ip_file_tree", 0, 300000, "i");
  }
};

const char* kDeck =
    "*UNIT_SYSTEM\nSI\n*TIME\n2.0e-3, 0.7, 0.0, 1.0e-4\n*OUTPUT\n1.0e-4, 1.0e-5, 5.0e-4\n0, 0, P, 1, 4\n"
    "*MAT_ELASTIC\n1, 7800.0, 210.0e9, 0.3\n*PART\n1, 1\n*SET_PART\n10\n1\n*END\n";
// Repeats the *TIME and *OUTPUT values of kDeck but leaves out the fourth *TIME field, the
// material, the part and the part set; what is found of those after the reload has come from the
// dump.
const char* kContinuation = "*TIME\n2.0e-3, 0.7, 0.0\n*OUTPUT\n1.0e-4, 1.0e-5, 5.0e-4\n0, 0, P, 1, 4\n*END\n";

TEST_F(PreprocessContinue, SameTimeOutputAndPartSetsAsTheFreshRun) {
  fresh_start();
  read_deck("deck.k", kDeck);
  int32_t work = 0, device = -1;
  process_input_data(work, device);
  const auto fresh_i = global_blocks::iglobal;
  const auto fresh_r = global_blocks::rglobal;
  // Copies a segment into a vector of its own, since db_release_all drops the store it lies in;
  // decay_t strips reference and const from the element type.
  auto segment = [](auto slot) {
    const auto v = db_segment(slot);
    return std::vector<std::decay_t<decltype(v[0])>>(v.begin(), v.end());
  };
  const auto fresh_sets = segment(ip_part_set_list);
  const auto fresh_set_ptr = segment(ip_part_set_ptr);
  const auto fresh_mat = segment(ip_mat_parm);
  db_remove_keyword_data();
  write_dump_file(1);

  db_release_all();
  reset_global_blocks();
  db_startup();
  read_dump_file((dir_ / "korvane_database01.bin").string());
  db_expand("ip_file_tree", 0, 300000, "i");
  read_deck("continue.k", kContinuation);
  process_input_data_dump(device);

  // The words the run reads from the time and output settings.
  for (int w : {2, 4, 5, 6, 9, 10, 11, 11637, 10083})
    EXPECT_EQ(global_blocks::rglobal[w - 1], fresh_r[w - 1]) << "rglobal " << w;
  // Word numbers count from 1 and the blocks from 0, so word 14 is read at element 13. Inside the
  // loop the int w hides the w of names such as w::end_time.
  for (int w : {14, 29, 189, 209, 210, 211, 1961, 30, 31, 38, 186})
    EXPECT_EQ(global_blocks::iglobal[w - 1], fresh_i[w - 1]) << "iglobal " << w;
  EXPECT_EQ(segment(ip_part_set_list), fresh_sets);
  EXPECT_EQ(segment(ip_part_set_ptr), fresh_set_ptr);
  EXPECT_EQ(segment(ip_mat_parm), fresh_mat);
}

TEST_F(PreprocessContinue, ContinuationTimeIsCheckedAsInAFreshRun) {
  fresh_start();
  read_deck("deck.k", kDeck);
  int32_t work = 0, device = -1;
  process_input_data(work, device);
  db_remove_keyword_data();
  write_dump_file(1);
  const std::string dump = (dir_ / "korvane_database01.bin").string();
  // Goes back to the dumped state on each call, so no case sees the *TIME values of the one before
  // it.
  auto continue_with = [&](const std::string& text) {
    db_release_all();
    reset_global_blocks();
    db_startup();
    read_dump_file(dump);
    db_expand("ip_file_tree", 0, 300000, "i");
    read_deck("continue.k", text);
    process_input_data_dump(device);
  };
  // EXPECT_EXIT runs its statement in a child process, so the exit leaves this process's store as
  // it was. It matches the text against stderr, hence the redirected stdout.
  EXPECT_EXIT(STORE_STDOUT_TO_STDERR(continue_with("*TIME\n3.0e-3, -0.5\n*END\n")), testing::ExitedWithCode(1),
              "Negative time step scale factor");
  EXPECT_EXIT(STORE_STDOUT_TO_STDERR(continue_with("*TIME\n3.0e-3\n*OUTPUT\n-1.0\n*END\n")),
              testing::ExitedWithCode(1), "Negative output interval");
  continue_with("*TIME\n3.0e-3, 0.0\n*END\n");
  EXPECT_EQ(rglobal(w::end_time), 3.0e-3);
  EXPECT_EQ(rglobal(w::dt_scale), 0.7) << "a scale factor left 0 keeps the dumped run's";
  continue_with("*TIME\n3.0e-3, 0.5\n*END\n");
  EXPECT_EQ(rglobal(w::dt_scale), 0.5) << "a scale factor given replaces the dumped run's";
  EXPECT_EQ(rglobal(w::frame_interval), 1.0e-4) << "output settings of the dump stay without *OUTPUT";
}

}  // namespace
