// A metal block through the whole program: material input, set-up and the
// material update of every step.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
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

// One face of the block pulled away fast: the part's geometric erosion strain
// removes the element, and the list names it with code 2. With its only
// element gone the run stops with an error.
TEST(MaterialRun, StretchedBlockIsErodedByItsGeometricStrain) {
    const fs::path dir = fs::temp_directory_path() / ("korvane_matrun_e_" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "out");
    const std::string deck = std::string(KORVANE_TEST_DECKS) + "/materials/stretched_block.k";
    const RunResult r = run_korvane("-i " + deck + " -o " + (dir / "out").string(), dir.string());
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.out.find("Every element of the model has eroded"), std::string::npos) << r.out;
    const std::string list = read_file_text((dir / "out" / "eroded_elements.info").string());
    const auto row = list.rfind("\n  ");
    ASSERT_NE(row, std::string::npos) << list;
    const std::string last = list.substr(row + 1, 45);
    EXPECT_EQ(last.substr(0, 10), "         1") << "element id";
    EXPECT_EQ(last.substr(14, 8), "       1") << "part id";
    EXPECT_EQ(last.substr(39, 6), "     2") << "large geometric strain";
    EXPECT_EQ(list.find("\n  ", list.find("\n  ") + 1), std::string::npos) << "one row only";
    fs::remove_all(dir);
}

// Every material card and the two-line equation-of-state cards pass the deck
// reader without a warning: no unknown keyword, no real refused in an id field.
TEST(MaterialRun, DeckReaderReadsEveryMaterialCard) {
    const fs::path dir = fs::temp_directory_path() / ("korvane_matrun_c_" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    const std::string deck = std::string(KORVANE_TEST_DECKS) + "/materials/all_cards.k";
    const RunResult r = run_korvane("-i " + deck + " -o " + dir.string() + " m=1", dir.string());
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("Success: no warnings or errors."), std::string::npos) << r.out;
    fs::remove_all(dir);
}

// A card of a type without a model gets to the same set-up check on both
// routes (it used to stop at the deck reader as an unknown keyword).
TEST(MaterialRun, BothRoutesReachTheMaterialCheckOfAGranularCard) {
    const fs::path dir = fs::temp_directory_path() / ("korvane_matrun_g_" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "out");
    const std::string deck = std::string(KORVANE_TEST_DECKS) + "/health/fluid_bar.k";
    std::string text = read_file_text(deck);
    const std::size_t at = text.find("*MAT_FLUID");
    ASSERT_NE(at, std::string::npos);
    text.replace(at, 10, "*MAT_GRANULAR");
    const fs::path granular = dir / "granular_bar.k";
    {
        std::FILE* f = std::fopen(granular.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
    }
    std::string first;
    for (const char* route : {"", " --disable-new-parser"}) {
        const RunResult r = run_korvane("-i " + granular.string() + " -o " + (dir / "out").string() + route, dir.string());
        EXPECT_EQ(r.status, 1) << route << r.out;
        EXPECT_EQ(r.out.find("Unsupported command"), std::string::npos) << route << r.out;
        const std::size_t e = r.out.find("Error in command *MAT_GRANULAR");
        ASSERT_NE(e, std::string::npos) << route << r.out;
        const std::string message = r.out.substr(e, r.out.find("Error termination", e) - e);
        if (first.empty()) first = message;
        EXPECT_EQ(message, first) << "route" << route;
    }
    fs::remove_all(dir);
}

// A Steinberg-Guinan block squeezed by its initial velocity on both routes:
// it runs, is echoed with its Gruneisen equation of state, and works plastically.
// Y0 above Ymax stops at the field of Ymax.
TEST(MaterialRun, SteinbergGuinanBlockRunsOnBothRoutes) {
    const fs::path dir = fs::temp_directory_path() / ("korvane_matrun_sg_" + std::to_string(getpid()));
    const std::string deck = std::string(KORVANE_TEST_DECKS) + "/materials/sg_block.k";
    for (const char* route : {"", " --disable-new-parser"}) {
        fs::remove_all(dir);
        fs::create_directories(dir / "out");
        const RunResult r = run_korvane("-i " + deck + " -o " + (dir / "out").string() + route, dir.string());
        ASSERT_EQ(r.status, 0) << route << r.out << r.err;
        const std::string info = read_file_text((dir / "out" / "korvane.info").string());
        EXPECT_NE(info.find("  Type                        Steinberg-Guinan\n"), std::string::npos) << info;
        EXPECT_NE(info.find("  Reference melt temp. Tm0    2310.0\n"), std::string::npos) << info;
        EXPECT_NE(info.find("  Equation-of-state type      Gruneisen"), std::string::npos) << info;
        const auto rows = text_series_rows(read_file_text((dir / "out" / "energy.out").string()));
        ASSERT_FALSE(rows.empty());
        EXPECT_GT(rows.back().at(2), 0.1) << "plastic work of the squeezed block [J]";
        EXPECT_LT(rows.back().at(2), 4.91) << "plastic work above the initial kinetic energy [J]";
    }
    std::string text = read_file_text(deck);
    const std::size_t at = text.find("0.34e9, 2.5e9,");
    ASSERT_NE(at, std::string::npos);
    text.replace(at, 6, "3.4e9");
    const fs::path bad = dir / "bad.k";
    std::FILE* f = std::fopen(bad.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
    const RunResult r = run_korvane("-i " + bad.string() + " -o " + (dir / "out").string(), dir.string());
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("at line 24,2 in file"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Invalid Steinberg-Guinan strength or hardening parameter"), std::string::npos) << r.out;
    fs::remove_all(dir);
}

// A Zerilli-Armstrong block squeezed on both routes: echoed, worked
// plastically; without its thermal card it stops with message 203.
TEST(MaterialRun, ZerilliArmstrongBlockRunsOnBothRoutes) {
    const fs::path dir = fs::temp_directory_path() / ("korvane_matrun_za_" + std::to_string(getpid()));
    const std::string deck = std::string(KORVANE_TEST_DECKS) + "/materials/za_block.k";
    for (const char* route : {"", " --disable-new-parser"}) {
        fs::remove_all(dir);
        fs::create_directories(dir / "out");
        const RunResult r = run_korvane("-i " + deck + " -o " + (dir / "out").string() + route, dir.string());
        ASSERT_EQ(r.status, 0) << route << r.out << r.err;
        const std::string info = read_file_text((dir / "out" / "korvane.info").string());
        EXPECT_NE(info.find("  Type                        Zerilli-Armstrong\n"), std::string::npos) << info;
        EXPECT_NE(info.find("  B0                          8.9000E+08\n"), std::string::npos) << info;
        const auto rows = text_series_rows(read_file_text((dir / "out" / "energy.out").string()));
        ASSERT_FALSE(rows.empty());
        EXPECT_GT(rows.back().at(2), 0.1) << "plastic work of the squeezed block [J]";
    }
    std::string text = read_file_text(deck);
    const std::size_t at = text.find("1, 8960, 1.24e11, 0.34, 0, 1, 0, 0");
    ASSERT_NE(at, std::string::npos);
    text.replace(at, 34, "1, 8960, 1.24e11, 0.34, 0, 0, 0, 0");
    const fs::path bad = dir / "bad.k";
    std::FILE* f = std::fopen(bad.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
    const RunResult r = run_korvane("-i " + bad.string() + " -o " + (dir / "out").string(), dir.string());
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("Thermal property command ID is missing"), std::string::npos) << r.out;
    // Young's modulus as a curve over temperature: an unknown curve stops
    // the run on both routes, a known one is echoed with its id.
    text = read_file_text(deck);
    text.replace(text.find("1.24e11"), 7, "crv(99)");
    const std::string curve = "*CURVE\n99\n0, 1.3e11\n1000, 1.0e11\n*END\n";
    for (const bool with_curve : {false, true}) {
        const std::string body = with_curve ? text.substr(0, text.rfind("*END")) + curve : text;
        f = std::fopen(bad.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(body.data(), 1, body.size(), f);
        std::fclose(f);
        for (const char* route : {"", " --disable-new-parser"}) {
            const RunResult c = run_korvane("-i " + bad.string() + " -o " + (dir / "out").string() + route, dir.string());
            if (with_curve) {
                EXPECT_EQ(c.status, 0) << route << c.out;
                const std::string info = read_file_text((dir / "out" / "korvane.info").string());
                EXPECT_NE(info.find("  Young's modulus (curve ID)  99\n"), std::string::npos) << info;
            } else {
                EXPECT_EQ(c.status, 1) << route;
                EXPECT_NE(c.out.find("at line 23,3 in file"), std::string::npos) << route << c.out;
                EXPECT_NE(c.out.find("Invalid curve/function ID (99)"), std::string::npos) << route << c.out;
            }
        }
    }
    fs::remove_all(dir);
}

// A water bar pushed at one end on both routes: it runs to its end time, and
// the work done on it is found as its internal and kinetic energy.
TEST(MaterialRun, FluidBarRunsAndKeepsItsEnergyBalance) {
    const fs::path dir = fs::temp_directory_path() / ("korvane_matrun_fl_" + std::to_string(getpid()));
    const std::string deck = std::string(KORVANE_TEST_DECKS) + "/health/fluid_bar.k";
    for (const char* route : {"", " --disable-new-parser"}) {
        fs::remove_all(dir);
        fs::create_directories(dir / "out");
        const RunResult r = run_korvane("-i " + deck + " -o " + (dir / "out").string() + route, dir.string());
        ASSERT_EQ(r.status, 0) << route << r.out << r.err;
        const std::string info = read_file_text((dir / "out" / "korvane.info").string());
        EXPECT_NE(info.find("  Type                        fluid\n"), std::string::npos) << info;
        const auto rows = text_series_rows(read_file_text((dir / "out" / "energy.out").string()));
        ASSERT_FALSE(rows.empty());
        const auto& last = rows.back();
        const double internal = last.at(1), kinetic = last.at(7), work = last.at(11);
        EXPECT_GT(internal, 0.0) << "compression energy of the water";
        EXPECT_GT(work, 1e-6) << "work of the pushed end [J]";
        EXPECT_NEAR(internal + kinetic, work, 0.05 * work)
            << "internal " << internal << " + kinetic " << kinetic << " against the work " << work;
    }
    fs::remove_all(dir);
}

// A visco-plastic block with a viscosity curve on both routes; a viscosity
// curve that does not exist stops the run at its field.
TEST(MaterialRun, ViscoPlasticBlockRunsOnBothRoutes) {
    const fs::path dir = fs::temp_directory_path() / ("korvane_matrun_vp_" + std::to_string(getpid()));
    const std::string deck = std::string(KORVANE_TEST_DECKS) + "/materials/vp_block.k";
    for (const char* route : {"", " --disable-new-parser"}) {
        fs::remove_all(dir);
        fs::create_directories(dir / "out");
        const RunResult r = run_korvane("-i " + deck + " -o " + (dir / "out").string() + route, dir.string());
        ASSERT_EQ(r.status, 0) << route << r.out << r.err;
        const std::string info = read_file_text((dir / "out" / "korvane.info").string());
        EXPECT_NE(info.find("  Type                        visco-plastic\n"), std::string::npos) << info;
        EXPECT_NE(info.find("  lcv                         5\n"), std::string::npos) << info;
        const auto rows = text_series_rows(read_file_text((dir / "out" / "energy.out").string()));
        ASSERT_FALSE(rows.empty());
        EXPECT_GT(rows.back().at(2), 0.0) << "plastic and viscous work of the squeezed block [J]";
    }
    std::string text = read_file_text(deck);
    text.replace(text.find("30, 0, 0, 5, 1.0e-6"), 19, "30, 0, 0, 6, 1.0e-6");
    const fs::path bad = dir / "bad.k";
    std::FILE* f = std::fopen(bad.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
    const RunResult r = run_korvane("-i " + bad.string() + " -o " + (dir / "out").string(), dir.string());
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("at line 24,6 in file"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Invalid curve/function ID (6)"), std::string::npos) << r.out;
    fs::remove_all(dir);
}

// A creep block on both routes; Young's modulus naming no function stops
// the run at its field.
TEST(MaterialRun, CreepBlockRunsOnBothRoutes) {
    const fs::path dir = fs::temp_directory_path() / ("korvane_matrun_cr_" + std::to_string(getpid()));
    const std::string deck = std::string(KORVANE_TEST_DECKS) + "/materials/creep_block.k";
    for (const char* route : {"", " --disable-new-parser"}) {
        fs::remove_all(dir);
        fs::create_directories(dir / "out");
        const RunResult r = run_korvane("-i " + deck + " -o " + (dir / "out").string() + route, dir.string());
        ASSERT_EQ(r.status, 0) << route << r.out << r.err;
        const std::string info = read_file_text((dir / "out" / "korvane.info").string());
        EXPECT_NE(info.find("  Type                        creep\n"), std::string::npos) << info;
        EXPECT_NE(info.find("  c0                          3.0\n"), std::string::npos) << info;
        const auto rows = text_series_rows(read_file_text((dir / "out" / "energy.out").string()));
        ASSERT_FALSE(rows.empty());
        EXPECT_EQ(rows.front().at(1), 0.0) << "no stress at rest";
        EXPECT_GT(rows.back().at(2), 0.0) << "creep and plastic work of the squeezed block [J]";
    }
    std::string text = read_file_text(deck);
    text.replace(text.find("1, 11340, 1.6e10,"), 17, "1, 11340, fcn(99),");
    const fs::path bad = dir / "bad.k";
    std::FILE* f = std::fopen(bad.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
    const RunResult r = run_korvane("-i " + bad.string() + " -o " + (dir / "out").string(), dir.string());
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("at line 23,3 in file"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Invalid curve/function ID (99)"), std::string::npos) << r.out;
    fs::remove_all(dir);
}
