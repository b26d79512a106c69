/*
 * Checks the frames that init_csys builds and update_csys moves, by filling the global store by
 * hand instead of reading a deck. A test writes its commands with the fixture, runs the init_csys
 * passes in ascending order, and reads the axes back through get_csys_data or straight from the
 * result segments. Tests of moving frames then change node coordinates or the time in the store
 * and call update_csys before reading again. Since the store is global, the fixture releases it on
 * both sides of each test. Segments read through db_segment(...)(i) count from 1, while the C++
 * vectors used to fill them count from 0.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "solver/util/coordinate_system.h"
#include "solver/store/database.h"
#include "solver/report/fortran_format.h"
#include "solver/store/globals.h"
#include "tests/solver/store_fill.h"
#include "tests/solver/store_mesh_support.h"

namespace {

double dot3(const double* a, const double* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

class Csys : public ::testing::Test {
protected:
    void SetUp() override {
        db_release_all();
        reset_global_blocks();
        db_startup();
    }
    void TearDown() override { db_release_all(); }
    // One system command. The tests use kind 0 for an origin and two directions, 1 for node ids, 2
    // for a central axis, 3 for points, 4 for directions driven by curves and 5 for a frame tied
    // to its host element. The meaning of the nine reals changes with the kind.
    struct Cmd {
        int id, kind;
        std::vector<double> r;  // nine reals
        // Curve ids, slot for slot with the nine reals: f[3] and f[4] drive the x and y components
        // of the first direction. Zero means no curve.
        std::vector<int> f = std::vector<int>(9, 0);
        int curve = 0;  // curve-output switch
    };
    // Flattens the commands into the three input segments: five integers, nine reals and nine
    // curve ids (stored as reals) per command. The result segments get 20 integers and 100 reals
    // per system, zeroed, so init_csys has to run again after each call before frames are read.
    void systems(const std::vector<Cmd>& cmds) {
        std::vector<int> iv;
        std::vector<double> rv, fv;
        for (const auto& c : cmds) {
            iv.insert(iv.end(), {c.id, 0, c.curve, c.kind, 0});
            rv.insert(rv.end(), c.r.begin(), c.r.end());
            fv.insert(fv.end(), c.f.begin(), c.f.end());
        }
        fill(ip_ikey.at(csys_keyword), iv);
        fill(ip_rkey.at(csys_keyword), rv);
        fill(ip_rfcn.at(csys_keyword), fv);
        ip_pointer_count(csys_keyword) = static_cast<int>(cmds.size());
        fill(ip_csys_idat, std::vector<int>(20 * cmds.size(), 0));
        fill(ip_csys_rdat, std::vector<double>(100 * cmds.size(), 0.0));
    }
    // k is the position in the command list, counted from 1, and not the id: the embedded test
    // defines id 3 and reads it with k = 1.
    void axes(int k, double* o, double* x, double* y, double* z) {
        int kind;
        double v[3];
        get_csys_data(k, 0, 0, kind, o, x, y, z, v);
    }
    static void near3(const double* a, std::initializer_list<double> b, const char* what) {
        int i = 0;
        for (double w : b) {
            EXPECT_NEAR(a[i], w, 1e-12) << what << " component " << i;
            ++i;
        }
    }
};

}  // namespace

TEST_F(Csys, FixedFramesFromTwoDirections) {
    const double s = std::sqrt(0.5);
    systems({{1, 0, {1, 2, 3, 0, 0, 0, 0, 0, 0}},
             {2, 0, {0, 0, 0, 0, 0, 2, 0, 0, 0}},
             {3, 0, {0, 0, 0, 1, 1, 0, -1, 3, 0}},
             {4, 3, {0, 0, 0, 2, 0, 0, 4, 0, 0}},
             {5, 2, {0, 0, 0, 0, 0, 1, 1, 0, 0}}});
    for (int pass = 1; pass <= 4; ++pass) init_csys(pass);
    double o[3], x[3], y[3], z[3];
    axes(1, o, x, y, z);
    near3(o, {1, 2, 3}, "both vectors zero: origin");
    near3(x, {1, 0, 0}, "global x");
    near3(z, {0, 0, 1}, "global z");
    axes(2, o, x, y, z);
    // The second direction is zero here, so y cannot come from the input and the set-up has to
    // pick one itself.
    near3(x, {0, 0, 1}, "x only");
    near3(y, {1, 0, 0}, "y built from the largest component of x");
    axes(3, o, x, y, z);
    near3(x, {s, s, 0}, "x");
    // The input (-1, 3, 0) has the component sqrt(2) along x = (s, s, 0). Taking away (1, 1, 0)
    // leaves (-2, 2, 0), which has the unit vector (-s, s, 0).
    near3(y, {-s, s, 0}, "y orthogonalised");
    near3(z, {0, 0, 1}, "z");
    // Points 0, 2 and 4 on the x-axis span no plane. For this kind that gives a zero y-axis and no
    // stop, unlike parallel directions of kind 0, which end the run in InputErrors.
    axes(4, o, x, y, z);
    near3(x, {1, 0, 0}, "collinear points: unit x");
    near3(y, {0, 0, 0}, "collinear points: zero y");
    axes(5, o, x, y, z);
    near3(x, {0, 0, 1}, "cylindrical central axis");
    near3(y, {0, 0, 0}, "cylindrical y reads zero after set-up");
    // Transform round trip.
    const double p[3] = {0.3, -1.2, 4};
    double l[3], g[3];
    // The last argument picks the way: 1 goes from global to local, 0 back. System 3 is used
    // because its axes are turned by 45 degrees, so a transform that only copied one way would not
    // return to p.
    csys_transform_coordinate(p, l, 3, 1);
    csys_transform_coordinate(l, g, 3, 0);
    near3(g, {0.3, -1.2, 4}, "local and back");
    csys_transform_coordinate(p, l, 0, 1);
    near3(l, {0.3, -1.2, 4}, "index 0 copies");
}

TEST_F(Csys, NodeSystemsMoveWithTheirNodes) {
    fill(ip_node_coord, std::vector<double>{1, 1, 1, 3, 1, 1, 1, 4, 1});
    fill(ip_node_u2i, std::vector<int>{1, 2, 3});
    iglobal(w::largest_node_id) = 3;
    iglobal(w::node_count) = 3;
    // The reals hold node ids here, and a zero means that the node is not given: system 2 has two
    // nodes, system 3 just one.
    systems({{1, 1, {1, 2, 3, 0, 0, 0, 0, 0, 0}}, {2, 1, {1, 2, 0, 0, 0, 0, 0, 0, 0}}, {3, 1, {1, 0, 0, 0, 0, 0, 0, 0, 0}}});
    for (int pass = 2; pass <= 4; ++pass) init_csys(pass);
    double o[3], x[3], y[3], z[3];
    axes(2, o, x, y, z);
    near3(x, {1, 0, 0}, "nodes 1 and 2: unit x");
    near3(y, {0, 0, 0}, "nodes 1 and 2: zero y");
    axes(3, o, x, y, z);
    near3(x, {0, 0, 0}, "node 1 only: zero axes in set-up");
    update_csys(2);
    axes(3, o, x, y, z);
    near3(x, {1, 0, 0}, "node 1 only: global axes after the update");
    // Move node 2 up: the frame of system 1 turns.
    db_segment(ip_node_coord)(4) = 1;
    // Entries 4 to 6 belong to node 2, which goes from (3, 1, 1) to (1, 1, 3), straight above node
    // 1. The x-axis from node 1 to node 2 thus becomes (0, 0, 1).
    db_segment(ip_node_coord)(6) = 3;
    update_csys(2);
    axes(1, o, x, y, z);
    near3(x, {0, 0, 1}, "x follows node 2");
    EXPECT_NEAR(dot3(x, y), 0.0, 1e-12);
}

TEST_F(Csys, FunctionSystemsStayOrthonormal) {
    // Curve 7: x component of the axis, cos-like ramp 1 -> 0 over t in [0, 1]; curve 8: 0 -> 1.
    fill(ip_lc_idat, std::vector<int>{7, 1, 2, 1, 0, 0, 0, 0, 0, 0, 8, 3, 4, 1, 0, 0, 0, 0, 0, 0});
    fill(ip_lc_rdat, std::vector<double>(20, 0.0));
    // Pairs of time and value: points 1 and 2 belong to curve 7, points 3 and 4 to curve 8, as the
    // curve integers above say.
    fill(ip_lc_val, std::vector<double>{0, 1, 1, 0, 0, 0, 1, 1});
    // Maps a curve id to its position, with id 7 at index 6. It needs an entry up to the largest
    // id, 8.
    std::vector<int> map(8, 0);
    map[6] = 1;
    map[7] = 2;
    fill(ip_lc_u2i, map);
    iglobal(w::largest_curve_id) = 8;
    Cmd c{1, 4, {0, 0, 0, 0, 0, 0, 0, 0, 1}};
    c.f[3] = 7;
    c.f[4] = 8;
    systems({c});
    for (int pass = 1; pass <= 4; ++pass) init_csys(pass);
    // Between the ends the driven vector is not of unit length: at t = 0.3 it is (0.7, 0.3, 0), of
    // length 0.76, so the update has to normalise it. The expected angle is atan2(0.3, 0.7), about
    // 23 degrees.
    for (double t : {0.0, 0.3, 0.5, 1.0}) {
        rglobal(w::time) = t;
        update_csys(1);
        double o[3], x[3], y[3], z[3];
        axes(1, o, x, y, z);
        EXPECT_NEAR(dot3(x, x), 1.0, 1e-12) << "t = " << t;
        EXPECT_NEAR(dot3(y, y), 1.0, 1e-12) << "t = " << t;
        EXPECT_NEAR(dot3(x, y), 0.0, 1e-12) << "t = " << t;
        EXPECT_NEAR(std::atan2(x[1], x[0]), std::atan2(t, 1 - t), 1e-12) << "axis turned by the curves at t = " << t;
    }
}

TEST_F(Csys, InputErrors) {
    // EXPECT_EXIT matches its pattern against stderr only, so stdout is sent there first. The
    // statement runs in a child process, which leaves the descriptors and the store of the test
    // itself as they were.
    auto run = [](int pass) {
        dup2(2, 1);
        init_csys(pass);
    };
    systems({{4, 0, {0, 0, 0, 1, 0, 0, 0, 0, 0}}, {4, 0, {0, 0, 0, 1, 0, 0, 0, 0, 0}}});
    EXPECT_EXIT(run(1), ::testing::ExitedWithCode(1), "Multiply defined systems");
    // The directions (1, 0, 0) and (2, 0, 0) are parallel and define no plane.
    systems({{4, 0, {0, 0, 0, 1, 0, 0, 2, 0, 0}}});
    EXPECT_EXIT(run(1), ::testing::ExitedWithCode(1), "Invalid directions");
    // Curve 99 is not in the store; this is checked in pass 4, whereas duplicate ids and parallel
    // directions already stop pass 1.
    Cmd f{5, 4, {0, 0, 0, 1, 0, 0, 0, 1, 0}};
    f.f[0] = 99;
    systems({f});
    EXPECT_EXIT(run(4), ::testing::ExitedWithCode(1), "Invalid function ID \\(99\\)");
    systems({{6, 0, {0, 0, 0, 1, 0, 0, 0, 1, 0}}});
    init_csys(1);
    auto ask = [] {
        dup2(2, 1);
        int kind;
        double o[3], x[3], y[3], z[3], v[3];
        get_csys_data(17, 1, 54, kind, o, x, y, z, v);
    };
    EXPECT_EXIT(ask(), ::testing::ExitedWithCode(1), "Invalid coordinate system ID \\(17\\)");
}

TEST_F(Csys, TextSeriesFile) {
    const auto dir = std::filesystem::temp_directory_path() / ("korvane_csys_series_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    ASSERT_TRUE(db_set_output_folder(dir.string() + "/"));
    iglobal(w::run_report) = 1;
    systems({{12, 0, {1, 2, 3, 1, 0, 0, 0, 1, 0}}});
    for (int pass = 1; pass <= 4; ++pass) init_csys(pass);
    rglobal(w::time) = 0.5;
    rglobal(w::end_time) = 1.0;
    rglobal(w::series_interval) = 0.1;
    // 0.2 since the last output exceeds the interval of 0.1, so the first update writes a row;
    // with 0.0 the second one must not.
    rglobal(w::since_series) = 0.2;
    update_csys(1);
    rglobal(w::since_series) = 0.0;
    update_csys(1);  // not due
    // The file has to be closed before it is read back, or buffered rows could be absent.
    close_coordinate_system_file();
    std::ifstream in(dir / "coordinate_system.out");
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(all.find("#----------------------------------------------------------------------------------|--------|\n#                                      title                                       |   id   |\n"),
              std::string::npos)
        << all;
    EXPECT_NE(all.find("#%12" + std::string(78, ' ') + "        12\n#\n"), std::string::npos) << all;
    const std::string row = " 0.500000E+00        12         0  0.10000E+01  0.20000E+01  0.30000E+01  0.10000E+01";
    EXPECT_NE(all.find(row), std::string::npos) << all;
    EXPECT_EQ(all.find(row), all.rfind(row)) << "one line: the second update was not due";
    db_set_output_folder("");
    std::filesystem::remove_all(dir);
}

TEST_F(Csys, IncludeTransformTurnsTheFrame) {
    const int32_t ti[6] = {0, 0, 0, 0, 0, 0};
    const double tr[15] = {10, 0, 0, 0, 1, 0, -1, 0, 0, 0, 0, 1, 0, 0, 0};  // 90 degrees about z, then +10 x
    db_append(ip_transform_idat, 0, ti, 6);
    db_append(ip_transform_rdat, 0, tr, 15);
    systems({{1, 0, {1, 0, 0, 1, 0, 0, 0, 1, 0}}});
    // The fifth integer of a command is the number of its include transform; systems() leaves it
    // at 0, so it is set afterwards.
    db_segment(ip_ikey.at(csys_keyword))(5) = 1;
    for (int pass = 1; pass <= 4; ++pass) init_csys(pass);
    double o[3], x[3], y[3], z[3];
    axes(1, o, x, y, z);
    // The origin (1, 0, 0) turns to (0, 1, 0) and then moves by 10 in x. Moving first would give
    // (0, 11, 0).
    near3(o, {10, 1, 0}, "origin moved");
    near3(x, {0, 1, 0}, "x turned");
    near3(y, {-1, 0, 0}, "y turned");
    near3(z, {0, 0, 1}, "z kept");
    near3(&db_segment(ip_csys_rdat)(73), {0, 1, 0}, "placement basis x turned");
    near3(&db_segment(ip_csys_rdat)(76), {-1, 0, 0}, "placement basis y turned");
}

namespace {

// Turns every node of the store by 90 degrees about z and moves it by (dx, 0, 0).
void turn_nodes(double dx) {
    auto x = db_segment(ip_node_coord);
    for (int64_t n = 0; 3 * (n + 1) <= x.size(); ++n) {
        // Both old values are copied first, since the first store below overwrites the x that the
        // second one needs.
        const double px = x(3 * n + 1), py = x(3 * n + 2);
        x(3 * n + 1) = -py + dx;
        x(3 * n + 2) = px;
    }
}

std::string read_file(const std::string& name) {
    std::ifstream in(name);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace

TEST_F(Csys, EmbeddedSystemsFollowTheirHostElement) {
    // Two hexahedra (family 2): element 1 around the origin, element 2 shifted by 10 in x.
    store_mesh::build_solid(2);
    const struct {
        double x, y, z;
        int element;
    } cases[] = {{0, 0, 0, 1}, {0.5, 0.3, 0.1, 1}, {10.2, 0.1, 0, 2}};
    for (const auto& c : cases) {
        systems({{3, 5, {c.x, c.y, c.z, 1, 0, 0, 0, 1, 0}}});
        for (int pass = 1; pass <= 4; ++pass) init_csys(pass);
        // Integer 8 of the result record is the host element and integer 9 its family. The third
        // point, at x = 10.2, lies in the shifted element and so must find host 2.
        EXPECT_EQ(db_segment(ip_csys_idat)(8), c.element) << "host of (" << c.x << ", " << c.y << ", " << c.z << ")";
        EXPECT_EQ(db_segment(ip_csys_idat)(9), 2);
    }
    // The system moves and turns with the element.
    systems({{3, 5, {0.5, 0.3, 0.1, 1, 0, 0, 0, 1, 0}}});
    for (int pass = 1; pass <= 4; ++pass) init_csys(pass);
    turn_nodes(4.0);
    update_csys(1);
    double o[3], x[3], y[3], z[3];
    axes(1, o, x, y, z);
    const double tol = 1e-9;
    // The origin (0.5, 0.3, 0.1) turns to (-0.3, 0.5, 0.1) and then moves by 4 in x.
    EXPECT_NEAR(o[0], -0.3 + 4.0, tol);
    EXPECT_NEAR(o[1], 0.5, tol);
    EXPECT_NEAR(o[2], 0.1, tol);
    for (int d = 0; d < 3; ++d) {
        const double wx[3] = {0, 1, 0}, wy[3] = {-1, 0, 0}, wz[3] = {0, 0, 1};
        EXPECT_NEAR(x[d], wx[d], tol) << "x-axis turned, component " << d;
        EXPECT_NEAR(y[d], wy[d], tol) << "y-axis turned, component " << d;
        EXPECT_NEAR(z[d], wz[d], tol) << "z-axis kept, component " << d;
    }
}

TEST_F(Csys, EmbeddedSystemOutsideEveryElementStops) {
    store_mesh::build_solid(2);
    // x = 5 lies in the gap between the elements around 0 and 10.
    systems({{3, 5, {5, 0, 0, 1, 0, 0, 0, 1, 0}}});
    auto run = [] {
        dup2(2, 1);
        for (int pass = 1; pass <= 4; ++pass) init_csys(pass);
    };
    EXPECT_EXIT(run(), ::testing::ExitedWithCode(1), "The coordinate system origin is not inside an element");
}

TEST_F(Csys, EmbeddedSystemCurveFiles) {
    store_mesh::build_solid(2);
    iglobal(w::run_report) = 1;
    Cmd c{21, 5, {0, 0, 0, 1, 0, 0, 0, 1, 0}};
    c.curve = 1;
    systems({c});
    for (int pass = 1; pass <= 4; ++pass) init_csys(pass);
    rglobal(w::time) = 0.0;
    rglobal(w::end_time) = 10.0;
    rglobal(w::series_interval) = 0.5;
    rglobal(w::since_series) = 0.0;
    update_csys(2);  // start point: zero velocities, new files
    EXPECT_EQ(read_file("csys_curve_vx_21.1"), "*CURVE\n     101\n  0.0000E+00,  0.0000E+00\n");
    // Half a turn per second about z and a drift of 2 in x over 0.5 s.
    auto x = db_segment(ip_node_coord);
    // 0.25 rad within 0.5 s. The system's origin lies on the axis of the turn, so the turn adds
    // nothing to its velocity and vx is the shift alone, 1.0 / 0.5 = 2.
    const double a = 0.25, ca = std::cos(a), sa = std::sin(a);
    for (int64_t n = 0; 3 * (n + 1) <= x.size(); ++n) {
        const double px = x(3 * n + 1), py = x(3 * n + 2);
        x(3 * n + 1) = ca * px - sa * py + 1.0;
        x(3 * n + 2) = sa * px + ca * py;
    }
    rglobal(w::time) = 0.5;
    rglobal(w::since_series) = 0.5;
    update_csys(1);
    update_csys(2);
    EXPECT_EQ(read_file("csys_curve_vx_21.1"),
              "*CURVE\n     101\n  0.0000E+00,  0.0000E+00\n  0.5000E+00,  0.2000E+01\n");
    const std::string wz = read_file("csys_curve_ohmz_21.6");
    EXPECT_EQ(wz.substr(0, 16), "*CURVE\n     106\n");
    // Finite-difference rate of the axes: sin(0.25) / 0.5 about the local z-axis.
    EXPECT_NE(wz.find(korvane::fmt_e(std::sin(a) / 0.5, 12, 4)), std::string::npos) << wz;
    rglobal(w::since_series) = 0.1;  // not due
    update_csys(2);
    // First and last match coincide only if the time 0.5 was written once, so a row from the
    // update that was not due would show up here.
    EXPECT_EQ(read_file("csys_curve_vy_21.2").find("0.5000E+00"), read_file("csys_curve_vy_21.2").rfind("0.5000E+00"));
}
