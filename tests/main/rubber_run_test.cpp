// A Mooney-Rivlin rubber block set vibrating by opposite velocities of its
// two faces, through the whole program on both deck routes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>

#include "run_binary.h"

namespace fs = std::filesystem;

struct RubberCase {
    const char* deck;
    const char* echo[3];
};

// Mooney-Rivlin and Yeoh blocks, each echoed with its card.
TEST(RubberRun, RubberBlocksVibrateStablyOnBothRoutes) {
    const fs::path dir = fs::temp_directory_path() / ("korvane_rubber_" + std::to_string(getpid()));
    const RubberCase cases[] = {
        {"rubber_block.k",
         {"  Type                        Mooney-Rivlin\n", "  Bulk modulus                2000.0\n",
          "  C2                          0.1\n"}},
        {"yeoh_block.k",
         {"  Type                        Yeoh\n", "  Bulk modulus                2000.0\n",
          "  C20                        -0.01\n"}},
    };
    for (const RubberCase& c : cases)
    for (const char* route : {"", " --disable-new-parser"}) {
        const std::string deck = std::string(KORVANE_TEST_DECKS) + "/materials/" + c.deck;
        fs::remove_all(dir);
        fs::create_directories(dir / "out");
        const RunResult r = run_korvane("-i " + deck + " -o " + (dir / "out").string() + route, dir.string());
        ASSERT_EQ(r.status, 0) << route << r.out << r.err;
        const std::string info = read_file_text((dir / "out" / "korvane.info").string());
        for (const char* line : c.echo) EXPECT_NE(info.find(line), std::string::npos) << c.deck << info;
        const auto rows = text_series_rows(read_file_text((dir / "out" / "energy.out").string()));
        ASSERT_GT(rows.size(), 20u);
        const double start = rows.front().back();
        double elastic = 0.0, first = 0.0, second = 0.0;
        const std::size_t half = rows.size() / 2;
        for (std::size_t i = 1; i < rows.size(); ++i) {
            elastic = std::max(elastic, rows[i].at(1));
            (i < half ? first : second) += rows[i].back();
        }
        first /= static_cast<double>(half - 1);
        second /= static_cast<double>(rows.size() - half);
        // The faces' kinetic energy (3.52 mJ) goes into the rubber and back.
        EXPECT_NEAR(start, 3.52, 1e-3) << route;
        EXPECT_GT(elastic, 0.9 * start) << c.deck << route << ": most of the kinetic energy never reached the rubber";
        // The reported balance rings with the block's volumetric mode; its
        // mean must not drift from the first half of the run to the second.
        EXPECT_LT(second, 1.05 * first) << c.deck << route << ": mean energy balance grew from " << first << " to " << second;
    }
    // A bulk modulus too small for the shear modulus gives a negative
    // Poisson's ratio.
    for (const RubberCase& c : cases) {
        std::string text = read_file_text(std::string(KORVANE_TEST_DECKS) + "/materials/" + c.deck);
        const std::size_t at = text.find("1, 1.1e-9, 2000.0");
        ASSERT_NE(at, std::string::npos);
        text.replace(at, 17, "1, 1.1e-9, 0.1");
        const fs::path bad = dir / "bad.k";
        std::FILE* f = std::fopen(bad.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
        const RunResult r = run_korvane("-i " + bad.string() + " -o " + (dir / "out").string(), dir.string());
        EXPECT_EQ(r.status, 1) << c.deck;
        EXPECT_NE(r.out.find(c.deck[0] == 'r' ? "Error in command *MAT_MOONEY_RIVLIN" : "Error in command *MAT_YEOH"),
                  std::string::npos)
            << r.out;
        EXPECT_NE(r.out.find("Inconsistent elastic properties"), std::string::npos) << c.deck << r.out;
    }
    fs::remove_all(dir);
}

// A free Mooney-Rivlin sheet of shells stretching and bending: the solved
// thickness keeps the nearly incompressible sheet's volume, and the energy
// it trades between kinetic and elastic stays balanced.
TEST(RubberRun, RubberSheetKeepsItsVolumeAndEnergyOnBothRoutes) {
    const fs::path dir = fs::temp_directory_path() / ("korvane_rubber_sheet_" + std::to_string(getpid()));
    const std::string deck = std::string(KORVANE_TEST_DECKS) + "/materials/rubber_sheet.k";
    for (const char* route : {"", " --disable-new-parser"}) {
        fs::remove_all(dir);
        fs::create_directories(dir / "out");
        const RunResult r = run_korvane("-i " + deck + " -o " + (dir / "out").string() + route, dir.string());
        ASSERT_EQ(r.status, 0) << route << r.out << r.err;
        const auto rows = text_series_rows(read_file_text((dir / "out" / "energy.out").string()));
        ASSERT_GT(rows.size(), 100u);
        const double start = rows.front().back();
        double elastic = 0.0, worst = 0.0;
        for (const auto& row : rows) {
            elastic = std::max(elastic, row.at(1));
            worst = std::max(worst, std::abs(row.back() - start));
        }
        EXPECT_NEAR(start, 132.33, 0.01) << route << ": kinetic energy at the start";
        EXPECT_GT(elastic, 0.9 * start) << route << ": most of the kinetic energy never reached the rubber";
        // The coarse sheet's sudden start rings by about 2 %.
        EXPECT_LT(worst, 0.03 * start) << route << ": energy balance off its start by " << worst;
        // part.out: column 2 (0-based) the volume of part 1, 1600 mm^3 at the
        // start, while the sheet stretches by about a third.
        const auto parts = text_series_rows(read_file_text((dir / "out" / "part.out").string()));
        int seen = 0;
        for (const auto& row : parts) {
            if (row.size() < 3 || row[1] != 1.0) continue;
            ++seen;
            EXPECT_NEAR(row[2], 1600.0, 0.02 * 1600.0) << route << ": sheet volume at t = " << row[0];
        }
        EXPECT_GT(seen, 20) << "too few part.out rows";
    }
    fs::remove_all(dir);
}
