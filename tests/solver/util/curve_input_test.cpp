/*
 * Curve and function input is written straight into the keyword store and read by init_load_curve;
 * the tests then check the records, values, output files and fatal messages. The fixture gives
 * each CurveInput test a fresh store and an output folder of its own. The input, w::end_time and
 * w::run_report are shared global state, so they are set before init_load_curve, which scales,
 * samples and writes the curve files.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "solver/report/ascii_output_periodic.h"
#include "solver/util/curve.h"
#include "solver/util/curve_input.h"
#include "solver/store/database.h"
#include "solver/expr/parser.h"
#include "tests/solver/store_fill.h"

namespace {

class CurveInput : public ::testing::Test {
protected:
    // The store is global, so what an earlier test left is released and the blocks reset before
    // db_startup. The process id and test name in the folder name keep tests that run at the same
    // time from sharing files.
    void SetUp() override {
        db_release_all();
        reset_global_blocks();
        db_startup();
        parser_reset();
        dir_ = std::filesystem::temp_directory_path() /
               ("korvane_curves_" + std::to_string(::getpid()) + "_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        std::filesystem::create_directories(dir_);
        ASSERT_TRUE(db_set_output_folder(dir_.string() + "/"));
    }
    void TearDown() override {
        db_set_output_folder("");
        std::filesystem::remove_all(dir_);
        db_release_all();
    }
    // Curves: (id, sx, sy, pairs).
    struct Curve {
        int id;
        // A scale of 0 leaves the values as written: 2 and 3 turn (1, 3) into (2, 9), while 0 and
        // 0 keep it.
        double sx, sy;
        std::vector<double> xy;
    };
    // Describes the whole curve input, since the count is set to cs.size() at the end. The integer
    // and text parts have a fixed length per curve (5 and 161); the real part varies with the
    // number of pairs.
    void curves(const std::vector<Curve>& cs) {
        std::vector<int> iv;
        std::vector<double> rv;
        std::vector<char> cv;
        for (const auto& c : cs) {
            iv.insert(iv.end(), {c.id, 2, 5, 0, 0});
            rv.insert(rv.end(), {c.sx, c.sy});
            rv.insert(rv.end(), c.xy.begin(), c.xy.end());
            // The integer part holds no pair count, so this mark is what separates one curve's
            // pairs from the next curve's scales.
            rv.push_back(-1e20);
            std::string t = "curve " + std::to_string(c.id);
            t.resize(161, ' ');
            cv.insert(cv.end(), t.begin(), t.end());
        }
        fill(ip_ikey.at(curve_keyword), iv);
        fill(ip_rkey.at(curve_keyword), rv);
        fill(ip_ckey.at(curve_keyword), cv);
        ip_pointer_count(curve_keyword) = static_cast<int>(cs.size());
    }
    // Each function takes 7 integers, 102 reals left at zero and 320 characters: a blank title of
    // 160, then the expression. An expression longer than 160 characters would be cut by the
    // resize.
    void functions(const std::vector<std::pair<int, std::string>>& fs) {
        std::vector<int> iv;
        std::vector<double> rv;
        std::vector<char> cv;
        for (const auto& [id, text] : fs) {
            iv.insert(iv.end(), {id, 0, 0, 0, 0, 0, 0});
            rv.resize(rv.size() + 102, 0.0);
            std::string t(160, ' ');
            std::string e = text;
            e.resize(160, ' ');
            cv.insert(cv.end(), t.begin(), t.end());
            cv.insert(cv.end(), e.begin(), e.end());
        }
        fill(ip_ikey.at(function_keyword), iv);
        fill(ip_rkey.at(function_keyword), rv);
        fill(ip_ckey.at(function_keyword), cv);
        ip_pointer_count(function_keyword) = static_cast<int>(fs.size());
    }
    std::filesystem::path dir_;
};

}  // namespace

// Two curves give four records, because each curve also gets an integral curve: records 3 and 4
// belong to records 1 and 2. Curve 5 is stored as (0, 3) and (2, 9). Record 4 at x = 3 is the area
// under (0, 2), (1, 2), (3, 0), that is 2 + 2 = 4.
TEST_F(CurveInput, CurvesAreScaledStoredEchoedAndIntegrated) {
    curves({{5, 2, 3, {0, 1, 1, 3}}, {1234567, 0, 0, {0, 2, 1, 2, 3, 0}}});
    iglobal(w::run_report) = 1;
    init_load_curve();
    EXPECT_EQ(iglobal(w::largest_curve_id), 1234567);
    EXPECT_EQ(iglobal(w::curve_records), 4);
    const int c5 = curve_u2i(5, 0);
    ASSERT_EQ(c5, 1);
    double r;
    load_curve(c5, 2, r);
    EXPECT_EQ(r, 9.0) << "pair (1, 3) scaled by 2 and 3";
    load_curve(c5, 0, r);
    EXPECT_EQ(r, 3.0);
    load_curve(4, 3, r);
    EXPECT_NEAR(r, 4.0, 1e-12) << "integral curve of the unscaled curve at its end";
    std::ifstream f(dir_ / "curve_000005.out");
    ASSERT_TRUE(f.good()) << "curve file of id 5";
    std::string all((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    EXPECT_NE(all.find("#--------------|--------------|\n#       x      |       y      |\n"), std::string::npos);
    EXPECT_NE(all.find("   0.000000E+00   3.000000E+00\n   2.000000E+00   9.000000E+00\n"), std::string::npos) << all;
    // Ids are padded to six digits after an underscore; a seven-digit id takes the place of the
    // underscore.
    EXPECT_TRUE(std::filesystem::exists(dir_ / "curve1234567.out"));
}

TEST_F(CurveInput, FunctionsOfOneMaterialVariableBecomeTables) {
    curves({{1, 0, 0, {0, 0, 1, 1}}});
    functions({{8, "100*epsp+5"}, {9, "7"}});
    rglobal(w::end_time) = 0.0;
    init_load_curve();
    const int f8 = curve_u2i(8, 0), f9 = curve_u2i(9, 0);
    // Functions are numbered after the curves, so with one curve in the input the first function
    // is record 2.
    ASSERT_EQ(f8, 2);
    const int* idat = db_segment(ip_lc_idat).data();
    EXPECT_EQ(lc_i(idat, f8, 5), 1) << "argument: plastic strain";
    EXPECT_EQ(lc_i(idat, f8, 4), 1) << "sampled into a table";
    EXPECT_EQ(lc_i(idat, f8, 3) - lc_i(idat, f8, 2) + 1, 2) << "a linear law keeps its two end points";
    double r;
    load_curve(f8, 0.5, r);
    EXPECT_NEAR(r, 55.0, 1e-9);
    load_curve(f8, 20, r);
    EXPECT_NEAR(r, 2005.0, 1e-6) << "extended beyond the sampled range";
    EXPECT_EQ(lc_i(idat, f9, 4), 1) << "a constant is a two-point table";
    load_curve(f9, 3.0, r);
    EXPECT_EQ(r, 7.0);
    int mode, n, g;
    double a, b;
    check_discretize(2, 2, 0, mode, n, a, b, g);
    EXPECT_EQ(n, 100000);
    EXPECT_EQ(g, 1);
    // Has to be set before the next call, whose result for a depends on it.
    iglobal(w::unit_system) = 4;
    check_discretize(0, 3, 0, mode, n, a, b, g);
    EXPECT_EQ(a, -459.0);
    check_discretize(1, 0, 3, mode, n, a, b, g);
    EXPECT_EQ(mode, 0) << "time function with end time 0 is not sampled";
}

TEST_F(CurveInput, BadCurvesStopTheRun) {
    // EXPECT_EXIT runs this in a child process, so the exit does not end the test program, and the
    // next curves() call starts from the parent's store. Only standard error is matched, hence the
    // dup2 that joins standard output to it.
    auto run = [] {
        dup2(2, 1);
        init_load_curve();
    };
    // Both points have x = 0; equal abscissas are refused just as decreasing ones are.
    curves({{3, 0, 0, {0, 0, 0, 1}}});
    EXPECT_EXIT(run(), ::testing::ExitedWithCode(1), "Curve is not a function");
    curves({{3, 0, 0, {0, 0}}});
    EXPECT_EXIT(run(), ::testing::ExitedWithCode(1), "Too few data points in curve");
    // The pattern asks for the message twice, and (.|\n)* lets the match run over several lines.
    curves({{3, 0, 0, {0, 0, 1, 1}}, {3, 0, 0, {0, 0, 1, 1}}});
    EXPECT_EXIT(run(), ::testing::ExitedWithCode(1), "Multiply defined curve/function ID \\(3\\)(.|\n)*Multiply defined");
    curves({{0, 0, 0, {0, 0, 1, 1}}});
    EXPECT_EXIT(run(), ::testing::ExitedWithCode(1), "Invalid curve/function ID");
    // Increasing abscissas under a negative scale: the detail names the
    // point before and the scale.
    curves({{3, -1, 0, {0, 0, 1, 1}}});
    // Scaled by -1, the abscissas 0 and 1 become 0 and -1, which decrease. The message quotes them
    // as written, before scaling.
    EXPECT_EXIT(run(), ::testing::ExitedWithCode(1), "Curve is not a function(.|\n)*x = 1.* after x = 0(.|\n)*abscissa scale -1");
}

// A negative abscissa scale takes abscissas written in decreasing order (the
// first point has none before it to compare with).
TEST_F(CurveInput, NegativeAbscissaScaleTakesDecreasingAbscissas) {
    curves({{3, -1, 0, {1, 0, 0, 1}}});
    rglobal(w::end_time) = 0.0;
    init_load_curve();
    double r;
    load_curve(curve_u2i(3, 0), -0.25, r);
    EXPECT_NEAR(r, 0.75, 1e-12) << "the points (-1, 0) and (0, 1)";
}

// The function stays a type 2 record, so its file grows by one row per load_curve_ascii_out call.
// The variable t has to be set before each call: 0 gives 1 and 0.5 gives 2.
TEST_F(CurveInput, OncePerStepFunctionFilesGrowAtOutputTimes) {
    functions({{21, "2*t+1"}});
    rglobal(w::end_time) = 0.0;  // end time 0: a function of time is not sampled
    iglobal(w::run_report) = 1;
    init_load_curve();
    const int f = curve_u2i(21, 0);
    EXPECT_EQ(lc_i(db_segment(ip_lc_idat).data(), f, 4), 2);
    for (double t : {0.0, 0.5}) {
        rglobal(w::time) = t;
        curve_engine_variable(engine_var_t, t);
        load_curve_ascii_out();
    }
    std::ifstream in(dir_ / "function_000021.out");
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(all.find("#.Time"), std::string::npos) << all;
    EXPECT_NE(all.find("   0.000000E+00   1.000000E+00\n   5.000000E-01   2.000000E+00\n"), std::string::npos) << all;
}

TEST_F(CurveInput, CurvesNamedForUserOutputGetNoFile) {
    curves({{5, 0, 0, {0, 1, 1, 3}}, {6, 0, 0, {0, 1, 1, 3}}});
    // Two records of four integers with the curve id in second place. An id without a curve, here
    // 99, does not stop the run.
    fill(ip_ikey.at(output_user_keyword), std::vector<int>{1, 5, 2, 0, 3, 99, 4, -1});
    ip_pointer_count(output_user_keyword) = 2;  // ids 5, then 99 (no such curve)
    iglobal(w::run_report) = 1;
    init_load_curve();
    EXPECT_FALSE(std::filesystem::exists(dir_ / "curve_000005.out")) << "named by the user output";
    EXPECT_TRUE(std::filesystem::exists(dir_ / "curve_000006.out"));
    // Field 10 of the curve's record marks it as named by the user output.
    EXPECT_EQ(lc_i(db_segment(ip_lc_idat).data(), curve_u2i(5, 0), 10), 1);
}

TEST(CurveOutput, FunctionFilesAreATextSeries) {
    // Only the addresses are compared and no writer is called, so this test needs neither the
    // store nor an output folder.
    EXPECT_EQ(korvane::ascii_row_writers().load_curve_ascii_out, &load_curve_ascii_out);
}
