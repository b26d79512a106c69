// End-to-end: a plate of two 4-node shells and a 3-node shell moving as a
// rigid body runs through the loop with the shell kinematics, forces and step.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "tests/main/run_binary.h"

namespace fs = std::filesystem;

TEST(ShellRun, TranslatingPlateRunsToTheEnd) {
  const fs::path dir = fs::temp_directory_path() / ("korvane_shell_" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "out");
  fs::copy_file(std::string(KORVANE_TEST_DECKS) + "/elements/shell_plate.k", dir / "deck.k");
  const RunResult r = run_korvane("x=0 -i deck.k -o out", dir.string());
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("Termination at time"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("NaN"), std::string::npos) << r.out;
  fs::remove_all(dir);
}

// What the store holds for a plate of 200 x 200 four-node shells of an
// elastic material, by the run report's count of the store's used memory:
// the points' stresses, strains and increments, the history, the membrane's
// rates and the element and node tables, under 7 KiB a shell (each in-plane
// point keeps three membrane rates: with the whole 3 x 3 gradient it is
// 7.1 KiB).
TEST(ShellRun, AQuadrilateralShellOfAnElasticPlateHoldsUnderSevenKilobytesOfStore) {
  const fs::path dir = fs::temp_directory_path() / ("korvane_shell_store_" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "out");
  constexpr int n = 200;
  {
    std::FILE* f = std::fopen((dir / "plate.k").c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs("*UNIT_SYSTEM\nSI\n*TIME\n1.0e-9\n*NODE\n", f);
    const auto node = [](int i, int j) { return 1 + i + (n + 1) * j; };
    for (int j = 0; j <= n; ++j)
      for (int i = 0; i <= n; ++i) std::fprintf(f, "%d, %g, %g, 0\n", node(i, j), 0.01 * i, 0.01 * j);
    std::fputs("*ELEMENT_SHELL\n", f);
    for (int j = 0; j < n; ++j)
      for (int i = 0; i < n; ++i)
        std::fprintf(f, "%d, 1, %d, %d, %d, %d\n", 1 + i + n * j, node(i, j), node(i + 1, j), node(i + 1, j + 1),
                     node(i, j + 1));
    std::fputs("*MAT_ELASTIC\n1, 7800.0, 210.0e9, 0.3\n*PART\n1, 1, 0, 0.002\n*END\n", f);
    std::fclose(f);
  }
  const RunResult r = run_korvane("-i plate.k -o out", dir.string());
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const std::string text = read_file_text((dir / "out" / "korvane.info").string());
  const std::string row = "  CPU: ";
  const std::size_t at = text.find(row, text.find("[ MEMORY USAGE ]"));
  ASSERT_NE(at, std::string::npos) << text;
  const double mb = std::stod(text.substr(at + row.size()));
  const double per = mb * 1048576.0 / (n * n);
  EXPECT_LT(per, 7.0 * 1024.0) << "store bytes a shell (" << mb << " MB for " << n * n << ")";
  EXPECT_GT(per, 5.0 * 1024.0) << "store bytes a shell (" << mb << " MB for " << n * n << ")";
  fs::remove_all(dir);
}
