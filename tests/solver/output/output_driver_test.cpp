// Output-time driver: the due tests, safe file-name components and a result
// frame written from the data store.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "tests/zel_output/zel_reader.h"
#include "tests/solver/database_test_support.h"
#include "solver/store/database_functions.h"
#include "solver/report/ascii_output_periodic.h"
#include "solver/report/file_names.h"
#include "solver/output/output_driver_series.h"
#include "solver/output/output_driver.h"
#include "zel_output/write_output.h"

namespace {

// Checks when output falls due, how dump indices and file names are formed, and what a result
// frame holds once written. The timing and naming tests call plain functions with literal
// arguments and compare the answers. The frame test works through shared state instead: it fills
// the data store by hand, lets the writer turn that into files in a temporary folder, and reads
// the files back with zel_reader. The heaps must be allocated before the store is filled, and the
// output folder set before the frame is written.
TEST(OutputTimes, FrameTest) {
    struct Case {
        double since, interval, time, end;
        int override_end, first, final_pass;
        bool due;
    };
    // The second row shows that the interval test is inclusive: 0.1 since the last frame with an
    // interval of 0.1 is due, while 0.05 is not. Time 1.1 past the end 1.0 is due even with
    // nothing elapsed, unless the override flag is set. The last two rows have 0.0 elapsed and
    // time before the end, so only the first or final flag can make them due.
    const Case cases[] = {
        {0.05, 0.1, 0.5, 1.0, 0, 0, 0, false},  {0.1, 0.1, 0.5, 1.0, 0, 0, 0, true},
        {0.0, 0.1, 1.1, 1.0, 0, 0, 0, true},    {0.0, 0.1, 1.1, 1.0, 1, 0, 0, false},
        {0.0, 0.1, 0.0, 1.0, 0, 1, 0, true},    {0.0, 0.1, 0.7, 1.0, 0, 0, 1, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(korvane::output_frame_due(c.since, c.interval, c.time, c.end, c.override_end, c.first, c.final_pass),
                  c.due)
            << "since " << c.since << " time " << c.time << " override " << c.override_end;
}

TEST(OutputTimes, DumpTestAndIndexCycle) {
    // This call and the next have 5.0 against 1.0, the final pass and a request all in favour of a
    // dump, so a false result proves that the suppressing argument wins over every one of them.
    EXPECT_FALSE(korvane::output_dump_due(0, 1, 5.0, 1.0, 1, 1)) << "mode 1 never dumps";
    EXPECT_FALSE(korvane::output_dump_due(1, 0, 5.0, 1.0, 1, 1)) << "dumps suppressed";
    // With 0.0 against 1e20 the interval cannot trigger, which leaves the final-pass flag here and
    // the request flag below as the sole cause.
    EXPECT_TRUE(korvane::output_dump_due(0, 0, 0.0, 1e20, 1, 0)) << "final pass";
    EXPECT_TRUE(korvane::output_dump_due(0, -1, 0.0, 1e20, 0, 1)) << "request";
    EXPECT_FALSE(korvane::output_dump_due(0, 0, 0.5, 1.0, 0, 0));
    int index = 0;
    std::vector<int> seen;
    // Each result is fed back as the next input. Starting from 0 with a limit of 2 the index goes
    // 1, 2, then back to 1, so 0 is a start value that does not come back.
    for (int k = 0; k < 5; ++k) seen.push_back(index = korvane::next_dump_index(index, 2));
    EXPECT_EQ(seen, (std::vector<int>{1, 2, 1, 2, 1}));
}

// Compares function addresses only; no row is written here.
TEST(OutputTimes, SeriesWritersJoinTheTextSeries) {
    EXPECT_EQ(korvane::ascii_row_writers().write_output_node, &korvane::write_output_node);
    EXPECT_EQ(korvane::ascii_row_writers().write_output_element, &korvane::write_output_element);
}

TEST(OutputNames, ComponentsStayInTheFolder) {
    // Separators of both kinds become underscores, which makes dots inside a longer name harmless.
    // A name that is nothing but "." or ".." has no separator to replace, so it gets a leading
    // underscore instead.
    const std::pair<const char*, const char*> cases[] = {
        {"../../etc/passwd", ".._.._etc_passwd"}, {"a/b", "a_b"},   {"..", "_.."},
        {".", "_."},                               {"", "_"},         {"dir\\x", "dir_x"},
        {"title 1", "title 1"},
    };
    for (const auto& [in, out] : cases) {
        const std::string name = korvane::output_name_component(in);
        EXPECT_EQ(name, out) << in;
        // Normalising works on the text alone and needs no /out on disk. A ".." left as it is
        // would collapse the path to "/", and the parent check would fail.
        const auto path = (std::filesystem::path("/out") / name).lexically_normal();
        EXPECT_EQ(path.parent_path(), "/out") << in;
    }
}

class ResultFrameTest : public StoreTest {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        allocate_small_heaps(4000);
    }
    // Makes a store segment hold exactly the given values. The resize is given the difference to
    // the current size, so 4 values for a segment of 6 ask for -2. The cast lets one list of
    // doubles fill integer and real heaps alike.
    template <char H>
    static void fill(db_slot<H> seg, std::initializer_list<double> values) {
        db_resize(seg, 0, static_cast<int64_t>(values.size()) - db_segment(seg).size());
        auto v = db_segment(seg);
        // Segment views are indexed from 1.
        int64_t k = 1;
        for (double x : values) v(k++) = static_cast<typename db_heap_type<H>::type>(x);
    }
};

TEST_F(ResultFrameTest, OneTetrahedronFromTheStore) {
    // one linear tetrahedron of part 5 (material type 2), nodes 10..13
    iglobal(w::tetl_count) = 1;
    iglobal(w::node_count) = 4;
    iglobal(w::part_count) = 1;
    iglobal(w::frame_counter) = 1;
    iglobal(w::header_option) = 1;
    rglobal(w::time) = 0.25;
    rglobal(w::dt) = 1e-3;
    fill(ip_node_i2u, {10, 11, 12, 13});
    fill(ip_part_i2u, {5});
    fill(ip_tetl_i2u, {77});
    // Connectivity, part and material links are 1-based positions in the store, not the ids in the
    // file: position 4 is node 13, and part position 1 is part 5.
    fill(ip_tetl_node, {1, 2, 3, 4});
    fill(ip_tetl_pid, {1});
    fill(ip_tetl_fail, {0});
    fill(ip_tetl_lochis, {1});
    // Eight entries, matching the state variable count set for material type 2 below. The third,
    // 400, is the value expected back as the temperature.
    fill(ip_tetl_history, {0.02, 0, 400, 0.5, 0, 0, 0, 0});
    fill(ip_tetl_stress, {10.0, 20.0, 30.0, 0.0, 0.0, 0.0});
    fill(ip_tetl_strain, {0.0, 0.0, 0.0, 0.0, 0.0, 0.0});
    fill(ip_tetl_deps, {0.0, 0.0, 0.0, 0.0, 0.0, 0.0});
    // An identity matrix, so a rotation by it leaves the stresses as filled.
    fill(ip_tetl_rmat, {1.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 1.0});
    fill(ip_tetl_volume, {0.5});
    fill(ip_tetl_mass, {3.5});
    fill(ip_mat_type, {2});
    fill(ip_part_matid, {1});
    number_of_state_variables(2) = 8;
    fill(ip_node_coord, {0.0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1});
    fill(ip_node_ini_coord, {0.0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1});
    fill(ip_node_velo, {1.0, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0});
    fill(ip_node_acc, {0.0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    fill(ip_node_mass, {1.0, 1, 1, 1});
    fill(ip_csup_penetration, {0, 0, 0, 0});
    fill(ip_node_mscale, {0, 0, 0, 0});
    // Only the fourth node is flagged, so the free-node chunk must start with id 13.
    fill(ip_node_free, {0, 0, 0, 1});

    ASSERT_TRUE(korvane::set_output_folder(dir_.string()));
    korvane::output_file_names();
    // The manager is reset before the write, so that nothing from an earlier test carries over,
    // and again after it, before the files are read.
    zel_output::reset_output_manager();
    korvane::write_result_frame();
    zel_output::reset_output_manager();

    const std::string folder = dir_.string() + "/";
    const auto init = zel_reader::read(folder + "korvane.zel", true);
    ASSERT_EQ(init.error, "");
    const auto* ids = zel_reader::find(init.chunks, 1004);
    ASSERT_TRUE(ids);
    // Entries count from 0, so the fourth node id is entry 3. The element id, part id and mass
    // below are found at entry 1.
    EXPECT_EQ(ids->i32(3), 13);
    const auto* elements = zel_reader::find(init.chunks, 1005);
    ASSERT_TRUE(elements);
    EXPECT_EQ(elements->i32(1), 77);
    EXPECT_EQ(zel_reader::find(init.chunks, 1006)->i32(1), 5);
    EXPECT_FLOAT_EQ(zel_reader::find(init.chunks, 1064)->f32(1), 3.5f);
    const auto* frame = zel_reader::find(init.chunks, 1000);
    ASSERT_TRUE(frame);
    // A frame counter of 1 in the store gives frame 0 here and the suffix 0000 in the state file's
    // name.
    EXPECT_EQ(frame->frame, 0);
    EXPECT_FLOAT_EQ(frame->f32(0), 0.25f);

    const auto state = zel_reader::read(folder + "korvane_0000.zel", false);
    ASSERT_EQ(state.error, "");
    const auto* free_nodes = zel_reader::find(state.chunks, 1032);
    ASSERT_TRUE(free_nodes);
    EXPECT_EQ(free_nodes->i32(0), 13);
    EXPECT_FLOAT_EQ(zel_reader::find(state.chunks, 1065)->f32(1), 0.5f);
    const zel_reader::Chunk* stress = nullptr;
    const zel_reader::Chunk* temperature = nullptr;
    // The tag alone does not identify these chunks, so the stress is picked by its second integer
    // and the temperature by its name. Both pointers refer into state.chunks and stay valid as
    // long as state does.
    for (const auto& c : state.chunks) {
        if (c.tag == 1010 && c.i32(1) == 4001) stress = &c;
        if (c.tag == 1008 && c.name_at(12) == "Temperature") temperature = &c;
    }
    ASSERT_TRUE(stress);
    const auto s = zel_reader::element_values(*stress).values;
    ASSERT_EQ(s.size(), 6u);
    EXPECT_FLOAT_EQ(s[2], 30.0f);
    ASSERT_TRUE(temperature);
    EXPECT_FLOAT_EQ(zel_reader::element_values(*temperature).values.at(0), 400.0f);
}

}  // namespace
