// libFuzzer target: the restart-dump reader (a continued run's -d file) on
// arbitrary file contents, from a fresh store each time. A dump it refuses
// ends the run with its message; a crash, a sanitizer report or an
// allocation sized by an unchecked record is a finding.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "solver/store/database.h"
#include "solver/store/dump.h"
#include "solver/store/globals.h"
#include "tests/fuzz/stop_guard.h"

namespace {
std::string g_dump;
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("korvane_dump_fuzz_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir / "out");
  std::filesystem::current_path(dir);
  g_dump = (dir / "korvane_database01.bin").string();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (std::FILE* f = std::fopen(g_dump.c_str(), "wb")) {
    if (size > 0) std::fwrite(data, 1, size, f);
    std::fclose(f);
  } else {
    return 0;
  }
  db_release_all();
  reset_global_blocks();
  (void)db_set_output_folder("out/");
  db_startup();
  (void)FUZZ_READ(read_dump_file(g_dump));
  return 0;
}
