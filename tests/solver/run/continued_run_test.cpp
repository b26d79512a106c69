#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/solver/database_test_support.h"
#include "solver/store/dump.h"
#include "solver/report/file_names.h"
#include "solver/run/main.h"
#include "solver/run/run_services.h"

namespace {

// A continued run from a dump: the archive is unpacked first, then the dump is
// read, then the result init file must be in the output folder.
class ContinuedRun : public StoreTest {
 protected:
  void TearDown() override {
    archive_extractor = nullptr;
    (void)korvane::set_output_folder("");
    korvane::output_file_names();
    StoreTest::TearDown();
  }
  // Writes dump 1 with the program's services; its archive holds the text
  // files of the folder (none unless the test wrote one).
  void write_dump() {
    install_run_services();
    ASSERT_TRUE(korvane::set_output_folder(dir_.string()));
    korvane::output_file_names();
    allocate_small_heaps(50);
    write_dump_file(1);
    dump = (dir_ / "korvane_database01.bin").string();
    ASSERT_TRUE(std::filesystem::exists(dump));
  }
  void run_core(const std::string& data_file) {
    std::vector<char> in(200, '\0');
    std::vector<char> data(200, '\0');
    std::memcpy(data.data(), data_file.data(), data_file.size());
    const std::string folder = dir_.string();
    korvane_core_main(in.data(), 0, data.data(), 1, folder.c_str(), "/tmp", "", "", "/bin/korvane", 0, 0, 2, 2, 100,
                      1, 0, 0, 0, 0, 0, -1);
  }
  std::string dump;
};

TEST_F(ContinuedRun, RefusedWhenTheArchiveCannotBeUnpacked) {
  write_dump();
  EXPECT_EXIT(STORE_STDOUT_TO_STDERR(run_core(dump)), testing::ExitedWithCode(1),
              "Error: archive extraction failed; refusing to continue");
  EXPECT_FALSE(std::filesystem::exists(dir_ / "korvane.info")) << "a report was opened before the refusal";
}

TEST_F(ContinuedRun, StopsAfterTheDumpWhenTheInitFileIsMissing) {
  // An archive with a text series but no init file unpacks fine.
  std::ofstream(dir_ / "energy.out") << "# energies\n";
  write_dump();
  ASSERT_TRUE(std::filesystem::exists(dir_ / "korvane_database01.dat"));
  EXPECT_EXIT(STORE_STDOUT_TO_STDERR(run_core(dump)), testing::ExitedWithCode(1), "Can not find korvane.zel");
  // A file that is no dump is refused as such before its archive is sought.
  const std::string junk = (dir_ / "junk.bin").string();
  std::ofstream(junk) << "not a dump";
  EXPECT_EXIT(STORE_STDOUT_TO_STDERR(run_core(junk)), testing::ExitedWithCode(1),
              "The file to continue from is no store dump of this program");
}

}  // namespace
