// A metal block through the whole program: material input, set-up and the
// material update of every step.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "run_binary.h"

namespace fs = std::filesystem;

TEST(MaterialRun, MetalBlockRunsThroughItsStepsAndIsEchoed) {
    const fs::path dir = fs::temp_directory_path() / ("korvane_matrun_" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "out");
    const std::string deck = std::string(KORVANE_TEST_DECKS) + "/materials/metal_block.k";
    const RunResult r = run_korvane("-i " + deck + " -o " + (dir / "out").string(), dir.string());
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    const std::string info = read_file_text((dir / "out" / "korvane.info").string());
    EXPECT_NE(info.find("[ MATERIAL PROPERTIES ]"), std::string::npos);
    EXPECT_NE(info.find("  Type                        metal\n"), std::string::npos) << info;
    EXPECT_NE(info.find("  lcid                        3\n"), std::string::npos);
    EXPECT_FALSE(fs::exists(dir / "out" / "eroded_elements.info")) << "nothing eroded";
    fs::remove_all(dir);
}
