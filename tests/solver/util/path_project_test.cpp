/*
 * Projects a path onto a small surface held in the global database and checks the points, the
 * error exits and the response to moving nodes. The fixture fills the database by hand, project()
 * registers one projection with id 11 and runs its set-up, and path_proj then evaluates it by id,
 * position s and component. The fixture has to be filled before project(), and project() has to
 * run before any evaluation.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <vector>

#include "solver/store/database.h"
#include "solver/util/path_project.h"
#include "solver/geometry/set_definitions.h"
#include "tests/solver/store_fill.h"

namespace {

// One flat exterior square (0..2, 0..2, z = 0), face set 5; path 7 above it.
class PathProjection : public ::testing::Test {
protected:
    void SetUp() override {
        // The database is global, so leftovers of an earlier test are released before anything is
        // filled.
        db_release_all();
        reset_global_blocks();
        db_startup();
        fill(ip_node_coord, std::vector<double>{0, 0, 0, 2, 0, 0, 2, 2, 0, 0, 2, 0});
        fill(ip_node_u2i, std::vector<int>{1, 2, 3, 4});
        iglobal(w::node_count) = iglobal(w::largest_node_id) = 4;
        fill(ip_face_1, std::vector<int>{1, 2, 3, 4, 2, 0});
        fill(ip_face_ext, std::vector<int>{1});
        fill(ip_face_4, std::vector<int>{1, 1});  // no nodes beyond the corners
        fill(ip_face_area, std::vector<double>{4});
        fill(ip_face_norm, std::vector<double>{0, 0, 1});
        fill(ip_face_center, std::vector<double>{1, 1, 0});
        iglobal(w::face_count) = 1;
        fill(ip_ikey.at(kw_set_face), std::vector<int>{5, 1, 2, 3, 4, set_terminator});
        ip_pointer_count(kw_set_face) = 1;
        fill(ip_lc3d_idat, std::vector<int>{7, 1, 3, 0, 0, 0, 0, 0, 0, 0});
        // Three path points at x = 0.5, 1.0 and 1.5, with y = 1 and uneven heights. The heights
        // must vanish in the projection, since the surface lies at z = 0.
        fill(ip_lc3d_val, std::vector<double>{0.5, 1, 0.3, 1.0, 1, 0.2, 1.5, 1, 0.3});
        iglobal(w::path_count) = 1;
    }
    void TearDown() override { db_release_all(); }
    void project(int kind, int entity, int path) {
        fill(ip_ikey.at(path_project_keyword), std::vector<int>{11, 0, kind, entity, path});
        ip_pointer_count(path_project_keyword) = 1;
        int total = 0;
        // Set-up takes two passes in this order, and total carries over from the first to the
        // second.
        init_path_project(total, 1);
        init_path_project(total, 2);
    }
};

}  // namespace

TEST_F(PathProjection, PointsFollowTheSurface) {
    project(3, 5, 7);
    // In the rows for component 1 the expected x is 0.5 + s: s = 0.25 gives 0.75.
    const struct {
        double s;
        int comp;
        double want;
    } cases[] = {{0.5, 1, 1.0}, {0.5, 3, 0.0}, {0.25, 1, 0.75}, {0.0, 1, 0.5}, {1.0, 1, 1.5},
                 {0.5, 4, 1.0}, {0.5, 9, 1.0}, {0.5, 10, 0.0}, {-0.5, 1, 0.0}};
    for (const auto& c : cases)
        EXPECT_NEAR(path_proj(11, c.s, c.comp), c.want, 1e-9) << "s = " << c.s << " component " << c.comp;
    EXPECT_EQ(path_proj(12, 0.5, 1), 0.0) << "unknown projection";
    // The surface moves: projected points move with it.
    auto x = db_segment(ip_node_coord);
    // The segment counts from 1 with three values per node, so 3 * n is the z of node n. Set-up is
    // not repeated, so evaluation has to read the current coordinates.
    for (int n = 1; n <= 4; ++n) x(3 * n) = 2.0;
    EXPECT_NEAR(path_proj(11, 0.5, 3), 2.0, 1e-12);
}

TEST_F(PathProjection, SetUpErrors) {
    auto run = [&](int kind, int entity, int path) {
        // Death tests match their pattern against standard error, so standard output is sent there
        // too. This happens in the child process and leaves the parent's output alone.
        dup2(2, 1);
        project(kind, entity, path);
    };
    // The fixture holds only path 7 and face set 5, so 99 and 42 name nothing.
    EXPECT_EXIT(run(3, 5, 99), ::testing::ExitedWithCode(1), "Invalid path ID \\(99\\)");
    EXPECT_EXIT(run(3, 42, 7), ::testing::ExitedWithCode(1), "Invalid entity ID \\(42\\)");
    EXPECT_EXIT(run(0, 1, 7), ::testing::ExitedWithCode(1), "Projected point outside surface");
}
