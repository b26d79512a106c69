// Node and element text series and the boundary-motion deck.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "tests/solver/database_test_support.h"
#include "solver/materials/mat_history_info.h"
#include "solver/report/ascii_output.h"
#include "solver/output/output_driver_series.h"

namespace {

// Fills the solver's global store by hand, calls the series writers directly and compares the text
// files they produce character by character. Each test runs inside the temporary directory,
// because the files are opened by bare name; TearDown closes the units and restores the old
// directory before the base class cleans up. Store segments are set through fill, and the node
// tests share the small model of two_nodes. Values are picked by fixed offsets: 13 characters for
// the time, 10 for each id and 13 for each quantity.
class SeriesTest : public StoreTest {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        allocate_small_heaps(2000);
        old_ = std::filesystem::current_path();
        std::filesystem::current_path(dir_);
    }
    void TearDown() override {
        korvane::ascii_close_all();
        std::filesystem::current_path(old_);
        StoreTest::TearDown();
    }
    template <char H>
    static void fill(db_slot<H> seg, std::initializer_list<double> values) {
        // The last argument is the difference between the wanted and the present length, so a
        // segment can be filled again with a list of another size.
        db_resize(seg, 0, static_cast<int64_t>(values.size()) - db_segment(seg).size());
        auto v = db_segment(seg);
        int64_t k = 1;
        for (double x : values) v(k++) = static_cast<typename db_heap_type<H>::type>(x);
    }
    static std::vector<std::string> lines(const std::string& path) {
        std::ifstream in(path);
        std::vector<std::string> out;
        for (std::string l; std::getline(in, l);) out.push_back(l);
        return out;
    }
    // User numbers 12 and 30 stand for internal nodes 1 and 2. Node 30 has moved from x = 3.5 to
    // 4, a displacement of 0.5, and only it has a velocity.
    void two_nodes() {
        iglobal(w::node_count) = 2;
        fill(ip_node_i2u, {12, 30});
        fill(ip_node_coord, {1.0, 2, 3, 4, 5, 6});
        fill(ip_node_ini_coord, {1.0, 2, 3, 3.5, 5, 6});
        fill(ip_node_velo, {0.0, 0, 0, 7, 8, 9});
        fill(ip_node_acc, {0.0, 0, 0, 0, 0, 0});
    }
    std::filesystem::path old_;
};

TEST_F(SeriesTest, NodeLinesCarryDisplacementsAndNoImpulseWithoutContactPressure) {
    two_nodes();
    iglobal(w::output_node_count) = 2;
    fill(ip_output_inode, {1, 2});
    // Deliberately not zero, so that the zero in the impulse column must come from the writer and
    // not from the input.
    fill(ip_node_impulse, {5, 5});
    ASSERT_TRUE(korvane::ascii_open(104, "node.out", korvane::AsciiStatus::unknown));
    rglobal(w::time) = 0.5;
    korvane::write_output_node();
    korvane::ascii_close(104);
    const auto l = lines("node.out");
    ASSERT_EQ(l.size(), 2u);
    // 13 for the time, 10 for the node number and 16 quantities of 13 make 231 characters.
    EXPECT_EQ(l[0].size(), 13u + 10u + 16u * 13u);
    EXPECT_EQ(l[0].substr(0, 23), " 0.500000E+00        12");
    EXPECT_EQ(l[0].substr(23 + 3 * 13, 13), "  0.00000E+00") << "zero displacement";
    EXPECT_EQ(l[1].substr(23 + 3 * 13, 13), "  0.50000E+00") << "dx of node 30";
    EXPECT_EQ(l[1].substr(23 + 15 * 13, 13), "  0.00000E+00") << "impulse without contact pressure output";
}

TEST_F(SeriesTest, ElementLinesPerIntegrationPointWithDamageCapped) {
    iglobal(w::hexl_count) = 1;
    iglobal(w::hexl_points) = 8;
    iglobal(w::output_element_count) = 1;
    fill(ip_output_element, {1, 2});
    fill(ip_hexl_i2u, {501});
    fill(ip_hexl_pid, {1});
    fill(ip_part_matid, {1});
    fill(ip_mat_type, {3});
    iglobal(w::part_count) = 1;
    // Material type 3 gets two state variables per point: plastic strain first, damage second.
    number_of_state_variables(3) = 2;
    location_of_damage_level(3) = 2;
    location_of_plastic_strain_level(3) = 1;
    fill(ip_hexl_lochis, {1});
    std::vector<double> history;
    // With p counted from 0, point 4 holds plastic strain 0.3, point 3 damage 1.0 and point 8
    // damage 3.5, the value that has to be capped.
    for (int p = 0; p < 8; ++p) history.insert(history.end(), {0.1 * p, 0.5 * p});
    db_resize(ip_hexl_history, 0, 16);
    std::copy(history.begin(), history.end(), db_segment(ip_hexl_history).data());
    db_resize(ip_hexl_stress, 0, 48);
    db_resize(ip_hexl_strain, 0, 48);
    db_resize(ip_hexl_volume, 0, 8);
    // Each point owns six consecutive stresses, so xx of point 8 is entry 7 * 6 = 42.
    for (int k = 0; k < 48; ++k) db_segment(ip_hexl_stress).data()[k] = k;
    ASSERT_TRUE(korvane::ascii_open(105, "element.out", korvane::AsciiStatus::unknown));
    korvane::write_output_element();
    korvane::ascii_close(105);
    const auto l = lines("element.out");
    ASSERT_EQ(l.size(), 8u);
    EXPECT_EQ(l[7].substr(13, 20), "       501         8");
    EXPECT_EQ(l[7].substr(33, 13), "  0.42000E+02") << "stress xx of point 8";
    EXPECT_EQ(l[3].substr(33 + 13 * 13, 13), "  0.30000E+00") << "plastic strain of point 4";
    EXPECT_EQ(l[2].substr(33 + 14 * 13, 13), "  0.10000E+01") << "damage 1.0 of point 3";
    EXPECT_EQ(l[7].substr(33 + 14 * 13, 13), "  0.10000E+01") << "damage 3.5 is capped at 1";
}

TEST_F(SeriesTest, BoundaryMotionDeck) {
    two_nodes();
    // No node is listed for the text series, yet write_output_node still has to record the motion
    // samples.
    iglobal(w::output_node_count) = 0;
    iglobal(w::recorded_node_curves) = 2;
    fill(ip_node_icurve, {1, 1, 2, 2});
    // Two nodes with three components fill these six places in one sample, so the second call has
    // to find more room.
    fill(ip_node_rcurve, {0, 0, 0, 0, 0, 0});  // room for one sample only
    fill(ip_node_rtime, {0, 0, 0});
    rglobal(w::time) = 0.001;
    korvane::write_output_node();
    rglobal(w::time) = 0.002;
    korvane::write_output_node();  // the extra sample of the final pass
    EXPECT_EQ(iglobal(w::recorded_node_samples), 2);
    korvane::write_node_bc_curve();
    const auto l = lines("node_bc_motion.k");
    ASSERT_GE(l.size(), 12u);
    EXPECT_EQ(l[0], "*BC_MOTION");
    EXPECT_EQ(l[1], "12      ");
    EXPECT_EQ(l[2], "N, 12               ");
    EXPECT_EQ(l[3], "D, X, 1             ");
    EXPECT_EQ(l[5], "D, Z, 3             ");
    EXPECT_EQ(l[6], "*CURVE");
    EXPECT_EQ(l[7], "1       ");
    EXPECT_EQ(l[8], "  0.1000E-02,  0.0000E+00");
    // Searched for and not indexed, since its position depends on how many curve lines come before
    // it.
    const auto v = std::find(l.begin(), l.end(), "V, X, 4             ");
    EXPECT_NE(v, l.end()) << "a velocity node writes V lines";
    EXPECT_EQ(l.back(), "*END");
    // velocity node 30: x curve (4) samples 7, 7
    const auto curve4 = std::find(l.begin(), l.end(), "4       ");
    ASSERT_NE(curve4, l.end());
    // The curve number is followed by one line per sample, so two lines further down is the sample
    // at 0.002 s, the one that exceeded the initial room.
    EXPECT_EQ(*(curve4 + 2), "  0.2000E-02,  0.7000E+01");
}

TEST_F(SeriesTest, NoRecordedNodeWritesNoDeck) {
    korvane::write_node_bc_curve();
    EXPECT_FALSE(std::filesystem::exists("node_bc_motion.k"));
}

}  // namespace
