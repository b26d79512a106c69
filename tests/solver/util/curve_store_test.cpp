/*
 * The curve and path services are run on a global store that the tests fill by hand, so record
 * layouts and numbering are visible here. Curves are placed directly into their segments, while
 * paths go through the keyword store and a counting pass before a filling pass. Some services take
 * user ids and others take record numbers counted from 1, and the tests use both. Global counts
 * have to agree with the segments before a service is called.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <vector>

#include "solver/util/curve.h"
#include "solver/store/database.h"
#include "tests/solver/store_fill.h"

namespace {

class CurveStore : public ::testing::Test {
protected:
    void SetUp() override {
        db_release_all();
        reset_global_blocks();
        db_startup();
    }
    void TearDown() override { db_release_all(); }
    // Two curves, user ids 5 and 9: (0,0),(1,10) and (0,2),(1,2),(3,0).
    void two_curves() {
        // Four records of ten integers: two for the curves and two as room for their integral
        // curves. A record starts with the user id, the first and last pair and the type. Pairs
        // are counted from 1 through the shared value segment, so the curves own pairs 1 to 2 and
        // 3 to 5.
        std::vector<int> idat(40, 0);
        idat[0] = 5, idat[1] = 1, idat[2] = 2, idat[3] = 1;
        idat[10] = 9, idat[11] = 3, idat[12] = 5, idat[13] = 1;
        fill(ip_lc_idat, idat);
        fill(ip_lc_rdat, std::vector<double>(40, 0.0));
        fill(ip_lc_val, std::vector<double>{0, 0, 1, 10, 0, 2, 1, 2, 3, 0});
        // Indexed by user id minus 1 and holding the record number; 0 marks an id without a curve.
        std::vector<int> map(9, 0);
        map[4] = 1;
        map[8] = 2;
        fill(ip_lc_u2i, map);
        iglobal(w::largest_curve_id) = 9;
        iglobal(w::curve_count) = 2;
        iglobal(w::curve_records) = 2;
    }
};

}  // namespace

TEST_F(CurveStore, EvaluationByIdAndIntegralCurves) {
    two_curves();
    EXPECT_EQ(curve_u2i(5, 0), 1);
    EXPECT_EQ(curve_u2i(9, 23), 2);
    // These cover ids below 1, an unused slot within the map, and an id above the largest one.
    for (int bad : {0, -3, 6, 10}) EXPECT_EQ(curve_u2i(bad, 0), 0) << "user id " << bad;
    double r;
    load_curve(curve_u2i(5, 0), 3.0, r);
    EXPECT_EQ(r, 30.0);
    // curve_end takes a user id, while curve_max_f, integrate_curve and load_curve take record
    // numbers. An undefined id gives 1e20 here instead of stopping.
    EXPECT_EQ(curve_end(9), 3.0);
    EXPECT_EQ(curve_end(7), 1e20);
    EXPECT_EQ(curve_max_f(2), 2.0);
    EXPECT_NEAR(integrate_curve(2, 0, 3), 4.0, 1e-12);
    rglobal(w::time) = 0.5;
    load_curve_f_of_t();
    EXPECT_EQ(db_segment(ip_lc_rdat)(2), 5.0) << "per-step value of curve 5 at t = 0.5";
    // The integral of record n is appended as record n + 2, so the count goes from 2 to 4. Record
    // 3 at x = 1 is the area under y = 10x, which is 5.
    init_load_curve_integral();
    EXPECT_EQ(iglobal(w::curve_records), 4);
    EXPECT_EQ(iglobal(w::curve_integral_count), 2);
    load_curve(4, 3.0, r);
    EXPECT_NEAR(r, 4.0, 1e-12) << "integral curve of curve 9 at its end";
    load_curve(3, 1.0, r);
    EXPECT_NEAR(r, 5.0, 1e-12) << "integral curve of curve 5 at x = 1";
}

// The second argument of curve_u2i decides how an undefined id ends: with 0 it returns 0, with a
// keyword number such as 23 it stops the run.
TEST_F(CurveStore, UndefinedIdWithKeywordIsFatalAndNamesTheId) {
    two_curves();
    auto ask = [](int id) {
        dup2(2, 1);
        curve_u2i(id, 23);
    };
    EXPECT_EXIT(ask(77), ::testing::ExitedWithCode(1), "Invalid curve/function ID \\(77\\)");
}

TEST_F(CurveStore, PathsFromTheKeywordStore) {
    fill(ip_ikey.at(62), std::vector<int>{7, 0, 0, 8, 0, 0});
    // Points are x, y, z triples and -1e20 closes a path. Three points and two points make 5
    // triples, hence the 15 values expected.
    fill(ip_rkey.at(62), std::vector<double>{0, 0, 0, 3, 0, 0, 3, 4, 0, -1e20, 1, 1, 1, 2, 2, 2, -1e20});
    ip_pointer_count(62) = 2;
    int values, largest;
    // The first pass only reports sizes; the segments have to be resized from them before
    // init_curve_3d_2 fills them.
    init_curve_3d_1(values, largest);
    EXPECT_EQ(values, 15);
    EXPECT_EQ(largest, 8);
    iglobal(w::path_count) = 2;
    db_resize(ip_lc3d_idat, 0, 20);
    db_resize(ip_lc3d_rdat, 0, 20);
    db_resize(ip_lc3d_u2i, 0, largest);
    db_resize(ip_lc3d_val, 0, values);
    db_resize(ip_lc3d_length, 0, values / 3);
    init_curve_3d_2();
    double p[3];
    // Here the path is named by user id. Length 5 on path 7 is 3 along x and then 2 along y. With
    // mode 1 the position is a fraction, so 1 on path 8 is its end point.
    path_coordinate(7, 5, 0, p);
    EXPECT_NEAR(p[1], 2.0, 1e-12);
    path_coordinate(8, 1, 1, p);
    EXPECT_NEAR(p[0], 2.0, 1e-12);
    EXPECT_NEAR(db_segment(ip_lc3d_length)(3), 7.0, 1e-12);
    EXPECT_EQ(db_segment(ip_lc3d_u2i)(8), 2);
    double nr[3], d;
    const double q[3] = {4, 2, 0};
    distance_to_path(q, 1, nr, d);
    EXPECT_NEAR(d, 1.0, 1e-12);
}

TEST_F(CurveStore, RepeatedPathIdStops) {
    fill(ip_ikey.at(62), std::vector<int>{7, 0, 0, 7, 0, 0});
    fill(ip_rkey.at(62), std::vector<double>{0, 0, 0, 1, 0, 0, -1e20, 0, 0, 0, 1, 0, 0, -1e20});
    ip_pointer_count(62) = 2;
    iglobal(w::path_count) = 2;
    // Sized by hand for two paths of two points: 12 values and 4 lengths.
    db_resize(ip_lc3d_idat, 0, 20);
    db_resize(ip_lc3d_u2i, 0, 7);
    db_resize(ip_lc3d_val, 0, 12);
    db_resize(ip_lc3d_length, 0, 4);
    auto run = [] {
        dup2(2, 1);
        init_curve_3d_2();
    };
    EXPECT_EXIT(run(), ::testing::ExitedWithCode(1), "Multiply defined curve/function ID");
}

namespace {
// Holds t itself as last passed to set_t; the doubling happens in function_of_t.
double twice_t = 0.0;
double function_of_t(int, int) { return 2.0 * twice_t; }
void set_t(int k, double v) {
    if (k == engine_var_t) twice_t = v;
}
}  // namespace

TEST_F(CurveStore, PerStepServices) {
    two_curves();
    // Record 3: a function of time evaluated by the engine once per step.
    auto idat = db_segment(ip_lc_idat);
    // First pair 6 and last pair 5 make an empty range, since a type 2 record owns no pairs and
    // the curves use five.
    idat(21) = 12, idat(22) = 6, idat(23) = 5, idat(24) = 2, idat(25) = 3;
    iglobal(w::function_count) = 1;
    iglobal(w::curve_records) = 3;
    set_curve_function_hooks(function_of_t, set_t);
    rglobal(w::time) = 0.25;
    load_curve_f_of_t();
    // The hooks are global, so they are removed before other tests can run into them.
    set_curve_function_hooks(nullptr, nullptr);
    EXPECT_EQ(db_segment(ip_lc_rdat)(22), 0.5) << "field 2 of the function's state record holds 2 t";
    load_curve_output_mark();
    EXPECT_EQ(db_segment(ip_lc_idat)(25), 0) << "arg_type of a type 2 record cleared each step";
    // Scripts may evaluate only curves while pre-processing runs.
    const struct {
        // With w::curve_cache nonzero the function in record 3 is refused. Id 4 lies past the last
        // record, and 0 is no record number.
        int preprocessing, id;
        bool valid;
    } cases[] = {{1, 2, true}, {1, 3, false}, {0, 3, true}, {0, 4, false}, {0, 0, false}};
    for (const auto& c : cases) {
        iglobal(w::curve_cache) = c.preprocessing;
        EXPECT_EQ(python_curve_internal_valid(c.id), c.valid) << "id " << c.id << " pre-processing " << c.preprocessing;
    }
    // Per-part words 54 to 56 reset each step.
    fill(ip_part_rdata, std::vector<double>(2000, 7.0));
    iglobal(w::part_count) = 2;
    function_reset();
    for (int p = 0; p < 2; ++p) {
        EXPECT_EQ(db_segment(ip_part_rdata)(1000 * p + 54), 0.0);
        EXPECT_EQ(db_segment(ip_part_rdata)(1000 * p + 55), 0.0);
        EXPECT_EQ(db_segment(ip_part_rdata)(1000 * p + 56), -1.0);
        EXPECT_EQ(db_segment(ip_part_rdata)(1000 * p + 57), 7.0);
    }
}
