/*
 * Checks how a straight hardening line is derived from a test curve and then read back from a
 * table. The fixture puts two curves in the store and moves into a scratch directory. Each test
 * passes integer and real data to init_specimen_1(), which fills idata, rdata and table, and the
 * checks read those arrays by index. specimen_function_1() then interpolates in the same table and
 * records in idata[5] the point it used, so it must follow the initialisation.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "solver/store/database.h"
#include "solver/geometry/specimen.h"
#include "tests/solver/store_fill.h"

namespace {

// One test curve (user id 3): stress 1000 x, and a flat one (user id 4) at 50.
class Specimen : public ::testing::Test {
protected:
    void SetUp() override {
        db_release_all();
        reset_global_blocks();
        db_startup();
        // Ten integers per curve: the user id, then the 1-based first and last point among the
        // pairs of ip_lc_val. Curve 4 therefore has points 3 and 4, (0, 50) and (1, 50).
        fill(ip_lc_idat, std::vector<int>{3, 1, 2, 1, 0, 0, 0, 0, 0, 0, 4, 3, 4, 1, 0, 0, 0, 0, 0, 0});
        fill(ip_lc_rdat, std::vector<double>(20, 0.0));
        fill(ip_lc_val, std::vector<double>{0, 0, 1, 1000, 0, 50, 1, 50});
        // Indexed by user id minus one: id 3 gives curve 1, id 4 gives curve 2.
        fill(ip_lc_u2i, std::vector<int>{0, 0, 1, 2});
        iglobal(w::largest_curve_id) = 4;
        // The output files open in the current directory, so process id and test name keep
        // concurrent tests apart.
        dir_ = std::filesystem::temp_directory_path() /
               ("korvane_specimen_" + std::to_string(::getpid()) + "_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        std::filesystem::create_directories(dir_);
        old_ = std::filesystem::current_path();
        std::filesystem::current_path(dir_);
    }
    void TearDown() override {
        close_specimen_files();
        std::filesystem::current_path(old_);
        std::filesystem::remove_all(dir_);
        db_release_all();
    }
    std::filesystem::path dir_, old_;
    std::vector<int> idata = std::vector<int>(1000);
    std::vector<double> rdata = std::vector<double>(1000), table = std::vector<double>(10000);
};

}  // namespace

TEST_F(Specimen, SlopeMeasuredWhereTheTestCurveExceedsTheLevel) {
    const int ci[5] = {1, 0, 3, 0, 0};
    // g = 100, h = 7, s = 1, a = 1, w = 0.02, r = 0.
    const double cr[12] = {100, 7, 1, 1, 0.02, 0};
    init_specimen_1(ci, cr, idata.data(), rdata.data(), table.data());
    // 0.09 gives 98.1 and 0.10 gives 110, so the scan stops at 0.10. The float product repeats
    // single-precision rounding.
    const double e = static_cast<double>(10.0f * 0.01f);  // first strain with 1000 e (1 + e) > 100
    const double e1 = e + 0.01, e2 = e1 + 0.01;
    // With e1 = 0.11 and e2 = 0.12 this is 1230.
    const double slope = 1000.0 * (1 + e1 + e2);  // d/de of 1000 e (1 + e) between e1 and e2
    EXPECT_NEAR(rdata[8], slope, 1e-6);
    EXPECT_NEAR(rdata[4], e1, 1e-12);
    EXPECT_NEAR(rdata[5], 1000 * e1, 1e-9);
    EXPECT_EQ(rdata[12], 10.0) << "r = 0 is stored as 10";
    EXPECT_EQ(idata[7], 500);
    // The 500 points are 0.01 apart, so the last lies at 4.99.
    EXPECT_NEAR(table[499], 100 + slope * 4.99, 1e-6);
    double v;
    specimen_function_1(idata.data(), table.data(), 0.005, v);
    EXPECT_NEAR(v, 100 + slope * 0.005, 1e-9);
    EXPECT_EQ(idata[5], 2);
    // Reset, because the previous call already left 2 here.
    idata[5] = 1;
    specimen_function_1(idata.data(), table.data(), 0.01, v);
    EXPECT_NEAR(v, 100 + slope * 0.01, 1e-9);
    EXPECT_EQ(idata[5], 2) << "fraction 0 uses the lower point";
    // Out of the table: clamped to its ends, never read beyond.
    specimen_function_1(idata.data(), table.data(), -1.0, v);
    EXPECT_EQ(v, 100.0);
    specimen_function_1(idata.data(), table.data(), 12.0, v);
    EXPECT_NEAR(v, table[499], 1e-12);
    EXPECT_EQ(idata[5], 500);
    std::ifstream slope_file("specimen_slope.out"), voce("specimen_voce.out");
    std::string all((std::istreambuf_iterator<char>(voce)), std::istreambuf_iterator<char>());
    EXPECT_EQ(all, "#.time\n#!sigy\n#!Q1\n#!Q2\n#!C1\n#!C2\n#!H\n");
}

TEST_F(Specimen, DefaultSlopeWhenTheLevelIsNeverReached) {
    const int ci[5] = {1, 0, 4, 0, 0};
    // 50 (1 + e) reaches only 99.5 at the last strain, 0.99, so the slope falls back to 7.
    const double never[12] = {100, 7, 1, 1, 0.02, 3};
    init_specimen_1(ci, never, idata.data(), rdata.data(), table.data());
    EXPECT_EQ(rdata[8], 7.0);
    EXPECT_EQ(rdata[4], 0.99);
    EXPECT_EQ(rdata[12], 3.0);
    const double first[12] = {10, 7, 1, 1, 0.02, 0};  // exceeded at e = 0
    init_specimen_1(ci, first, idata.data(), rdata.data(), table.data());
    EXPECT_NEAR(rdata[4], 0.01, 1e-15);
    EXPECT_NEAR(rdata[8], 50.0, 1e-9) << "slope of 50 (1 + e) between e = w/2 and w";
    // A scale of 0 skips the measurement, although the level 10 is exceeded.
    const double unscaled[12] = {10, 7, 0, 1, 0.02, 0};
    init_specimen_1(ci, unscaled, idata.data(), rdata.data(), table.data());
    EXPECT_EQ(rdata[8], 7.0);
    EXPECT_EQ(rdata[5], 50.0) << "largest ordinate of the test curve";
    // A nonzero start shows that the call really writes 0.
    double v = 9;
    specimen_function(0.5, v);
    EXPECT_EQ(v, 0.0) << "no specimen in the store";
}
