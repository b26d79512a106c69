// Test entry point: every test process runs in a fresh private working
// folder, so that files written relative to the working folder (scratch
// files of the store, run reports) never meet those of a parallel test.
// The folders tests make under testing::TempDir() go into a second private
// folder beside it, outside the working folder as the system's temporary
// folder is, and both are removed when the process ends.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

int main(int argc, char** argv) {
  // A re-executed death-test child stays in its parent's folder.
  bool death_test_child = false;
  for (int i = 1; i < argc; ++i)
    if (std::string(argv[i]).find("internal_run_death_test") != std::string::npos) death_test_child = true;

  testing::InitGoogleTest(&argc, argv);
  if (death_test_child) return RUN_ALL_TESTS();

  namespace fs = std::filesystem;
  std::string pattern = (fs::temp_directory_path() / "korvane-test-XXXXXX").string();
  const char* dir = mkdtemp(pattern.data());
  if (dir == nullptr || !fs::exists(dir)) return 2;
  std::string tmp_pattern = (fs::temp_directory_path() / "korvane-tmp-XXXXXX").string();
  const char* tmp = mkdtemp(tmp_pattern.data());
  if (tmp == nullptr || !fs::exists(tmp)) return 2;
  setenv("TEST_TMPDIR", tmp, 1);
  std::error_code ec;
  fs::current_path(dir, ec);
  if (ec) return 2;

  const int status = RUN_ALL_TESTS();

  fs::current_path(fs::temp_directory_path(), ec);
  fs::remove_all(dir, ec);
  fs::remove_all(tmp, ec);
  return status;
}
