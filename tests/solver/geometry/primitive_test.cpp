/*
 * Checks the geometry primitives one by one: inside flags, signed distances, bounds, volumes,
 * distance to a face set and lookup of commands. Many tests hand a 16-value record straight to the
 * function under test, while composites, bounds and lookups go through commands(), which writes
 * the keyword store, and rec(), which reads a record back. The fixture writes the part's face and
 * bucket tables by hand, so part geometries work without running set-up. These tables live in the
 * global store, which is released around each test.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <vector>

#include "solver/store/database.h"
#include "solver/geometry/primitive.h"
#include "tests/solver/store_fill.h"

namespace {

// Store with a unit cube part (one bucket, six outer faces) and geometry
// commands in the keyword store.
class Geometry : public ::testing::Test {
protected:
    void SetUp() override {
        db_release_all();
        reset_global_blocks();
        db_startup();
        const double xyz[] = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0, 0, 0, 1, 1, 0, 1, 1, 1, 1, 0, 1, 1};
        // Corners run so that the right-hand rule gives the outward normal of the next table: 1,
        // 4, 3, 2 goes along +y and then +x, which gives -z. The rows of both tables must stay in
        // step.
        const int faces[6][4] = {{1, 4, 3, 2}, {5, 6, 7, 8}, {1, 2, 6, 5}, {3, 4, 8, 7}, {1, 5, 8, 4}, {2, 3, 7, 6}};
        const double normals[6][3] = {{0, 0, -1}, {0, 0, 1}, {0, -1, 0}, {0, 1, 0}, {-1, 0, 0}, {1, 0, 0}};
        fill_r(ip_node_coord, std::vector<double>(xyz, xyz + 24));
        iglobal(w::node_count) = 8;
        std::vector<int> f1, ext(6, 1), list;
        std::vector<double> cen, nrm, area(6, 1.0);
        for (int f = 0; f < 6; ++f) {
            double c[3] = {0, 0, 0};
            for (int k = 0; k < 4; ++k) {
                f1.push_back(faces[f][k]);
                for (int a = 0; a < 3; ++a) c[a] += 0.25 * xyz[3 * (faces[f][k] - 1) + a];
            }
            f1.push_back(2);
            f1.push_back(0);
            for (int a = 0; a < 3; ++a) {
                cen.push_back(c[a]);
                nrm.push_back(normals[f][a]);
            }
            list.push_back(f + 1);
        }
        fill_i(ip_face_1, f1);
        fill_i(ip_face_4, std::vector<int>(ext.size() + 1, 1));  // no nodes beyond the corners
        fill_i(ip_face_ext, ext);
        fill_r(ip_face_center, cen);
        fill_r(ip_face_norm, nrm);
        fill_r(ip_face_area, area);
        // Geometry 1 is the part: one bucket over the widened box.
        fill_r(ip_geo_list_bbuk, {-0.001, -0.001, -0.001, 1.001, 1.001, 1.001});
        fill_i(ip_geo_list_nbuk, {1, 1, 1});
        // Geometry 1 has no buckets before it and one of its own. That bucket's faces are entries
        // 1 up to, but not including, 7 of the face list.
        fill_i(ip_geo_buk0, {0, 1});
        fill_i(ip_geo_list_ptr, {1, 7});
        fill_i(ip_geo_list, list);
        fill_r(ip_geo_rdata, std::vector<double>(10, 0.0));
        // The id 60 sits at index 1, which is why part records below start with {60, 1}: the id,
        // then the index that set-up would otherwise write. Id 61 has no entry.
        fill_i(ip_geo_idata, {60, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    }
    void TearDown() override { db_release_all(); }

    // The fixed vector type lets callers pass plain brace lists.
    void fill_i(db_slot<'i'> s, const std::vector<int>& v) { fill(s, v); }
    void fill_r(db_slot<'r'> s, const std::vector<double>& v) { fill(s, v); }

    // Geometry commands: id, coordinate system, kind, values c1..c16.
    struct Command {
        int id, csys, kind;
        std::vector<double> c;
    };
    // Replaces all geometry commands: four integers and 21 reals per command, with c1 at offset 5
    // of the reals. Command 2 thus has its c1 at rk(27), as the store counts from 1.
    void commands(const std::vector<Command>& cmds) {
        std::vector<int> iv;
        std::vector<double> rv;
        for (const auto& c : cmds) {
            iv.insert(iv.end(), {c.id, c.csys, c.kind, 0});
            std::vector<double> r(21, 0.0);
            // At most 16 values fit, since 5 + 16 = 21; a longer list would write past the row.
            // Values not given stay 0.
            for (size_t k = 0; k < c.c.size(); ++k) r[5 + k] = c.c[k];
            rv.insert(rv.end(), r.begin(), r.end());
        }
        db_resize(ip_ikey.at(geo_keyword), 0, static_cast<int64_t>(iv.size()));
        db_resize(ip_rkey.at(geo_keyword), 0, static_cast<int64_t>(rv.size()));
        auto ik = db_segment(ip_ikey.at(geo_keyword));
        auto rk = db_segment(ip_rkey.at(geo_keyword));
        for (size_t k = 0; k < iv.size(); ++k) ik(k + 1) = iv[k];
        for (size_t k = 0; k < rv.size(); ++k) rk(k + 1) = rv[k];
        ip_pointer_count(geo_keyword) = static_cast<int>(cmds.size());
        // These two entries are the row widths used above, 4 integers and 21 reals, and must
        // change together with them.
        ip_pointer(geo_keyword, 2) = 4;
        ip_pointer(geo_keyword, 3) = 21;
    }
    // Returns the record as the lookup delivers it, which may differ from the command: see the
    // unbounded box in BoundsAndVolumes. The kind comes back through the argument.
    std::vector<double> rec(int id, int& kind) {
        std::vector<double> d(16);
        get_geo_data(id, kind, d.data(), 54);
        return d;
    }
};

// One point against one record; d may be shorter than 16 values because the loop pads it.
struct InsideCase {
    int kind;
    std::vector<double> d;
    double p[3];
    int want;
    const char* what;
};

}  // namespace

TEST_F(Geometry, InsideTestsOfEveryKind) {
    const std::vector<double> box = {0, 0, 0, 1, 2, 3};
    // With c5 = 0 the fourth value is the radius of a solid ball; in the shell below, the two
    // values are the inner and outer radius.
    const std::vector<double> sphere = {0, 0, 0, 2, 0};
    const std::vector<double> shell = {0, 0, 0, 1, 2};
    // The last two zeros are the radii at end 2. Left at 0 they take over the radii of end 1,
    // which the rim case at z = 4 depends on.
    const std::vector<double> pipe = {0, 0, 0, 0, 0, 4, 1, 2, 0, 0};
    // After the radii come the reference direction (1, 0, 0) and the angle of 90 degrees, measured
    // about the axis +z, so the sector covers x > 0, y > 0.
    const std::vector<double> sector = {0, 0, 0, 0, 0, 4, 0, 2, 0, 0, 1, 0, 0, 90};
    // The two axis cases at 9.4 and 9.7 bracket the recess: a cap of radius 4 over a rim of radius
    // 2 is 4 - sqrt(16 - 4) = 0.536 deep, which puts its lowest point at z = 9.464.
    const std::vector<double> efp = {0, 0, 0, 0, 0, 10, 2, 4, 3};
    // Radius 2 at the ends and 1 in the middle of a 10 long axis: y = 1.9 is inside at x = 1, but
    // 1.5 is already outside at x = 5.
    const std::vector<double> spec = {0, 0, 0, 10, 0, 0, 2, 1};
    // A point on the plane, the normal, and the side tolerance 1e-9, which lets the case at z = 1
    // count as inside.
    const std::vector<double> plane = {0, 0, 1, 0, 0, 1, 1e-9};
    // Centre and half axes. At x = 2.9 the sum is (1.9 / 2)^2 = 0.9025, inside; at x = 3 it is
    // exactly 1, which is excluded, unlike the surfaces of box and ball.
    const std::vector<double> ell = {1, 1, 1, 2, 1, 0.5};
    const std::vector<double> part = {60, 1};
    const InsideCase cases[] = {
        {1, box, {0.5, 1, 1.5}, 1, "box centre"},
        {1, box, {1, 2, 3}, 1, "box corner (on the boundary)"},
        {1, box, {1.01, 1, 1}, 0, "box just outside"},
        {2, sphere, {0, 2, 0}, 1, "ball surface"},
        {2, sphere, {0, 0, 0}, 1, "ball centre"},
        {2, sphere, {0, 2.01, 0}, 0, "outside ball"},
        {2, shell, {0, 0, 0}, 0, "shell centre"},
        {2, shell, {1.5, 0, 0}, 1, "in the shell wall"},
        {2, shell, {1, 0, 0}, 1, "inner shell surface"},
        {3, pipe, {1.5, 0, 2}, 1, "pipe wall"},
        {3, pipe, {0.5, 0, 2}, 0, "pipe bore"},
        {3, pipe, {2, 0, 4}, 1, "pipe rim at end 2 (radii of end 1)"},
        {3, pipe, {1.5, 0, 4.1}, 0, "beyond pipe end"},
        {3, sector, {0.05, 1, 2}, 1, "quarter sector from x towards y"},
        {3, sector, {1, 0.01, 2}, 1, "quarter sector near its start"},
        {3, sector, {-1, 0, 2}, 0, "outside the quarter sector"},
        {3, sector, {0.7, -0.7, 2}, 0, "just before the sector start"},
        {4, efp, {2.5, 0, 5}, 1, "efp cylinder wall"},
        {4, efp, {0, 0, 9.7}, 0, "efp recess on the axis"},
        {4, efp, {0, 0, 9.4}, 1, "efp just below the recess surface"},
        {4, efp, {0, 0, 5}, 1, "efp below the recess"},
        {4, efp, {3.5, 0, 5}, 0, "efp outside R3"},
        {7, spec, {1, 1.9, 0}, 1, "specimen wide end"},
        {7, spec, {5, 1.5, 0}, 0, "specimen narrow middle"},
        {7, spec, {5, 0.9, 0}, 1, "specimen middle core"},
        {7, spec, {-0.1, 0, 0}, 0, "before the specimen"},
        {9, plane, {5, 5, 0.5}, 1, "behind the plane"},
        {9, plane, {5, 5, 1}, 1, "on the plane (side tolerance)"},
        {9, plane, {5, 5, 1.5}, 0, "in front of the plane"},
        {11, ell, {2.9, 1, 1}, 1, "inside the ellipsoid"},
        {11, ell, {3, 1, 1}, 0, "on the ellipsoid (strict)"},
        {6, part, {0.5, 0.5, 0.5}, 1, "part interior"},
        {6, part, {1, 0.5, 0.5}, 1, "on a part face"},
        {6, part, {-0.5, 0.5, 0.5}, 0, "outside the part, inside its grid box on no axis"},
        {6, part, {0.5, 0.5, 1.0005}, 0, "outside the part, inside its grid box"},
        {6, part, {0.99, 0.01, 0.5}, 1, "near an edge inside"},
        {0, {}, {1e9, 0, 0}, 1, "kind 0: everywhere"},
    };
    for (const auto& c : cases) {
        // Padding with zeros completes the record. The last value matters even for a box, because
        // -1 there marks a turned one.
        std::vector<double> d = c.d;
        d.resize(16, 0.0);
        int in = 0;
        geometry_inside(c.p, d.data(), c.kind, in, 0.0);
        EXPECT_EQ(in, c.want) << c.what;
    }
    // Seed and composite kinds leave the flag of the single test unchanged.
    std::vector<double> d(16, 0.0);
    // The flag starts at 7, neither 0 nor 1, so that a write of either result would show.
    for (int k : {5, 8, 10, 12}) {
        int in = 7;
        const double p[3] = {0, 0, 0};
        geometry_inside_1(p, d.data(), k, in, 0.0);
        EXPECT_EQ(in, 7) << "kind " << k;
    }
}

// Members are applied in list order, a positive id setting the flag for points it holds and a
// negative one clearing it. At the centre {1, -2} goes 1, 0; {-2, 1} ends at 1 because the box
// comes last; {1, -2, 2} goes 1, 0, 1. The undefined member 99 adds nothing, so composite 6 is the
// ball alone.
TEST_F(Geometry, CompositesAddAndSubtractInOrder) {
    commands({{1, 0, 1, {0, 0, 0, 2, 2, 2}},
              {2, 0, 2, {1, 1, 1, 0.5}},
              {3, 0, 10, {1, -2}},
              {4, 0, 10, {-2, 1}},
              {5, 0, 10, {1, -2, 2}},
              {6, 0, 10, {99, 2}}});
    const double centre[3] = {1, 1, 1}, corner[3] = {0.1, 0.1, 0.1}, far[3] = {5, 5, 5};
    const struct {
        int id;
        const double* p;
        int want;
    } cases[] = {{3, centre, 0}, {3, corner, 1}, {3, far, 0}, {4, centre, 1}, {4, corner, 1},
                 {5, centre, 1}, {6, centre, 1}, {6, corner, 0}};
    for (const auto& c : cases) {
        int kind = 0, in = 0;
        const auto d = rec(c.id, kind);
        ASSERT_EQ(kind, 10);
        geometry_inside(c.p, d.data(), kind, in, 0.0);
        EXPECT_EQ(in, c.want) << "composite " << c.id << " at " << c.p[0];
    }
    double dist, dir[3];
    int kind = 0;
    const auto d = rec(3, kind);
    // The centre is inside the box but in the hole, so its distance is positive: 0.5 to the ball's
    // surface, nearer than the box faces at 1.
    geometry_distance(centre, d.data(), kind, 1.0, dist, dir);
    EXPECT_NEAR(dist, 0.5, 1e-12) << "centre of the hole: distance to the sphere surface";
    geometry_distance(corner, d.data(), kind, 1.0, dist, dir);
    EXPECT_NEAR(dist, -0.1, 1e-12) << "inside the box, near its corner";
}

// The distance is negative inside. The direction is a unit vector towards the nearest surface from
// either side, so point + |distance| * direction lands on it: for the shell, z = 1.5 is 0.5 from
// the inner radius 1 and 1.5 from the outer radius 3, giving -0.5 and -z. On a surface, box and
// ball still give the outward direction, the pipe a zero one. Kinds that are not measured give
// 1e20 and a zero direction.
TEST_F(Geometry, SignedDistancesAndDirections) {
    struct Case {
        int kind;
        std::vector<double> d;
        double p[3];
        double dist;
        double dir[3];
        const char* what;
    } cases[] = {
        {1, {0, 0, 0, 1, 2, 3}, {2, 1, 1}, 1, {-1, 0, 0}, "box, beyond x"},
        {1, {0, 0, 0, 1, 2, 3}, {2, 3, 1}, std::sqrt(2.0), {-1 / std::sqrt(2.0), -1 / std::sqrt(2.0), 0}, "box edge"},
        {1, {0, 0, 0, 1, 2, 3}, {0.9, 1, 1.5}, -0.1, {1, 0, 0}, "box inside near x = 1"},
        {1, {0, 0, 0, 1, 2, 3}, {1, 1, 1.5}, 0, {1, 0, 0}, "box face"},
        {2, {0, 0, 0, 2, 0}, {0, 3, 0}, 1, {0, -1, 0}, "ball outside"},
        {2, {0, 0, 0, 2, 0}, {0, 1.5, 0}, -0.5, {0, 1, 0}, "ball inside"},
        {2, {0, 0, 0, 1, 3}, {0, 0, 1.5}, -0.5, {0, 0, -1}, "shell wall near the inner surface"},
        {2, {0, 0, 0, 1, 3}, {0, 0, 0.5}, 0.5, {0, 0, 1}, "shell hollow"},
        {3, {0, 0, 0, 0, 0, 4, 1, 2, 0, 0}, {3, 0, 2}, 1, {-1, 0, 0}, "pipe outside radially"},
        {3, {0, 0, 0, 0, 0, 4, 1, 2, 0, 0}, {1.5, 0, -1}, 1, {0, 0, 1}, "pipe before end 1"},
        {3, {0, 0, 0, 0, 0, 4, 1, 2, 0, 0}, {1.8, 0, 2}, -0.2, {1, 0, 0}, "pipe wall near the outside"},
        {3, {0, 0, 0, 0, 0, 4, 1, 2, 0, 0}, {0.5, 0, 2}, 0.5, {1, 0, 0}, "pipe bore"},
        {6, {60, 1}, {2, 0.5, 0.5}, 1, {-1, 0, 0}, "part outside"},
        {6, {60, 1}, {0.75, 0.5, 0.5}, -0.25, {1, 0, 0}, "part inside"},
        {2, {0, 0, 0, 2, 0}, {0, 2, 0}, 0, {0, 1, 0}, "ball surface"},
        {3, {0, 0, 0, 0, 0, 4, 1, 2, 0, 0}, {2, 0, 2}, 0, {0, 0, 0}, "pipe on its outer wall"},
        {9, {0, 0, 0, 0, 0, 1}, {0, 0, 1}, 1e20, {0, 0, 0}, "plane: not measured"},
        {4, {0, 0, 0, 0, 0, 10, 2, 4, 3}, {0, 0, 5}, 1e20, {0, 0, 0}, "efp: not measured"},
        {7, {0, 0, 0, 10, 0, 0, 2, 1}, {5, 0, 0}, 1e20, {0, 0, 0}, "specimen: not measured"},
        {11, {1, 1, 1, 2, 1, 0.5}, {1, 1, 1}, 1e20, {0, 0, 0}, "ellipsoid: not measured"},
    };
    // By reference, because the padding changes the case's own record.
    for (auto& c : cases) {
        c.d.resize(16, 0.0);
        double dist, dir[3];
        geometry_distance(c.p, c.d.data(), c.kind, 5.0, dist, dir);
        EXPECT_NEAR(dist, c.dist, 1e-12) << c.what << ": distance";
        for (int a = 0; a < 3; ++a) EXPECT_NEAR(dir[a], c.dir[a], 1e-12) << c.what << ": direction " << a;
    }
}

TEST_F(Geometry, FramesAndOrientedBoxes) {
    // An oriented unit cube turned by 45 degrees about z at the origin.
    const double s = std::sqrt(0.5);
    // The box limits come first, then the local x axis (s, s, 0), the local y axis (-s, s, 0), the
    // origin and the -1 mark.
    std::vector<double> d = {0, 0, 0, 1, 1, 1, s, s, 0, -s, s, 0, 0, 0, 0, -1};
    int in = 0;
    // Both points change sides under the turn: p1 has local x = y = 1.2 * s = 0.849, inside,
    // though its global y is above 1; p2 has local y = -0.636, outside, though it would lie on the
    // unturned cube.
    const double p1[3] = {0, 1.2, 0.5}, p2[3] = {0.9, 0, 0.5};
    geometry_inside(p1, d.data(), 1, in, 0.0);
    EXPECT_EQ(in, 1);
    in = 0;
    geometry_inside(p2, d.data(), 1, in, 0.0);
    EXPECT_EQ(in, 0);
    float lo[3], hi[3];
    // With 0 as last argument the bounds enclose the turned corners: x runs from -s to s and y
    // from 0 to 2 * s, each sqrt(2) wide. With 1 they are the record's own limits.
    get_geo_bounds(d.data(), 1, lo, hi, 0);
    EXPECT_NEAR(hi[0] - lo[0], std::sqrt(2.0), 1e-6);
    EXPECT_NEAR(hi[1] - lo[1], std::sqrt(2.0), 1e-6);
    get_geo_bounds(d.data(), 1, lo, hi, 1);
    EXPECT_EQ(hi[0], 1.0f) << "own frame";
    double dist, dir[3];
    const double p3[3] = {-s, s, 0.5};  // beyond the local -y face? no: local x = 0, y = 1
    geometry_distance(p3, d.data(), 1, 1.0, dist, dir);
    EXPECT_NEAR(dist, 0.0, 1e-12);
}

// Bounds come from looked-up records, volumes from handwritten ones. The part's volume uses the
// tables of the fixture.
TEST_F(Geometry, BoundsAndVolumes) {
    commands({{1, 0, 1, {0, 0, 0, 0, 2, 3}},
              {2, 0, 9, {0, 0, 0, 0, 0, 1}},
              {3, 0, 2, {5, 5, 5, 1}},
              {4, 0, 10, {-3, 2}},
              {5, 0, 6, {60}}});
    int kind;
    // The lookup itself puts in the limits of -1e20 and 1e20, so what reads the record needs no
    // special case for an open direction.
    auto d = rec(1, kind);
    EXPECT_EQ(d[0], -1e20) << "x1 = x2 = 0: unbounded in x";
    EXPECT_EQ(d[3], 1e20);
    float lo[3], hi[3];
    get_geo_bounds(d.data(), kind, lo, hi, 0);
    EXPECT_EQ(lo[0], -1e20f);
    EXPECT_EQ(hi[1], 2.0f);
    // Sphere 3 reaches from 4 to 6 on each axis and plane 2 contributes just the origin, hence 0
    // to 6. A subtracted member still widens the bounds, so they can be larger than the composite.
    d = rec(4, kind);
    get_geo_bounds(d.data(), kind, lo, hi, 0);
    EXPECT_EQ(lo[0], 0.0f) << "composite with a plane includes the origin";
    EXPECT_EQ(hi[0], 6.0f) << "composite includes its subtracted sphere";
    d = rec(5, kind);
    EXPECT_EQ(d[1], 0.0) << "part record as written (set-up writes c2)";
    struct Vol {
        int kind;
        std::vector<double> d;
        double v;
    } vols[] = {{1, {0, 0, 0, 1, 2, 3}, 6},
                {2, {0, 0, 0, 1, 2}, 4.0 / 3.0 * M_PI * 7},
                {3, {0, 0, 0, 0, 0, 2, 1, 2, 5, 5}, M_PI * 3 * 2},
                {11, {0, 0, 0, 1, 2, 3}, 4.0 / 3.0 * M_PI * 6},
                {6, {60, 1}, 1.0},
                {9, {0, 0, 0, 0, 0, 1}, 0}};
    for (auto& c : vols) {
        c.d.resize(16, 0.0);
        double v;
        // The pipe record has radii 5 and 5 at end 2, yet the expected volume is pi * (4 - 1) * 2:
        // only the radii of end 1 enter. A plane encloses nothing and gives 0.
        get_geo_volume(c.d.data(), c.kind, v);
        EXPECT_NEAR(v, c.v, 1e-12) << "volume of kind " << c.kind;
    }
    // An ordinary value is cleared to 0 by the update, while -1e20 is kept.
    db_segment(ip_geo_rdata)(2) = 5.0;
    update_geo_data();
    EXPECT_EQ(db_segment(ip_geo_rdata)(2), 0.0);
    db_segment(ip_geo_rdata)(2) = -1e20;
    update_geo_data();
    EXPECT_EQ(db_segment(ip_geo_rdata)(2), -1e20);
    int first, last;
    // Both ends of the range are inclusive, so six faces give 1 and 6. An id that is not in the
    // table gives 0 and 0.
    geo_face_list_range(60, first, last);
    EXPECT_EQ(first, 1);
    EXPECT_EQ(last, 6);
    geo_face_list_range(61, first, last);
    EXPECT_EQ(first + last, 0);
}

TEST_F(Geometry, SurfaceDistance) {
    const double p[3] = {0.5, 0.5, 1.5};
    double dist;
    int nearest;
    double filt[3] = {0, 0, 0};
    // Without a list the first six faces are searched by number. The top face z = 1 is 0.5 away,
    // and a projection that falls inside a face has its distance scaled by 0.999.
    distance_to_surface(p, nullptr, 6, dist, 0, 1, 0, filt, nearest);
    EXPECT_NEAR(dist, 0.999 * 0.5, 1e-12) << "projection inside the top face";
    EXPECT_EQ(nearest, 2);
    const int list[2] = {3, 4};
    // With a list only faces 3 and 4, the planes y = 0 and y = 1, count. The point is 0.5 off
    // either plane and 0.5 above their upper edge, so both squares are 0.25 and one of them
    // carries the factor 0.999.
    distance_to_surface(p, list, 2, dist, 1, 1, 0, filt, nearest);
    EXPECT_NEAR(dist, std::sqrt(0.999 * 0.25 + 0.25), 1e-12) << "beyond an edge of a side face";
    // The filter direction need not have unit length, but it is overwritten, so a caller that
    // needs the old vector must keep a copy. Only face 1 has the normal (0, 0, -1), so it wins
    // although it is the farthest.
    double down[3] = {0, 0, -3};
    distance_to_surface(p, nullptr, 6, dist, 0, 1, 1, down, nearest);
    EXPECT_EQ(nearest, 1) << "only the bottom face faces down";
    EXPECT_EQ(down[2], -1.0) << "filter direction normalised in place";
    // With no faces to search the distance comes back as 1e20, the value that stands for not
    // measured elsewhere too.
    distance_to_surface(p, nullptr, 0, dist, 0, 1, 0, filt, nearest);
    EXPECT_EQ(dist, 1e20);
    EXPECT_EQ(nearest, 1);
}

TEST_F(Geometry, LookupErrors) {
    // Id 7 is defined twice on purpose; the store accepts this, and the error appears only when
    // that id is looked up.
    commands({{1, 0, 1, {0, 0, 0, 1, 1, 1}}, {7, 0, 1, {0, 0, 0, 1, 1, 1}}, {7, 0, 2, {0, 0, 0, 1}}});
    // Kind starts at 9 so that the reset to 0 can be seen. The id is passed by reference and is
    // overwritten with -1.
    int id = 42, kind = 9;
    double d[16];
    get_geo_data(id, kind, d, 0);
    EXPECT_EQ(id, -1) << "code 0: missing geometry marks the id";
    EXPECT_EQ(kind, 0);
    EXPECT_EQ(geo_transformation_id(1), 0);
    // A nonzero code makes a failed lookup end the program, so these calls need a child process,
    // with stdout joined to the stderr that EXPECT_EXIT reads.
    auto lookup = [](int gid, int code) {
        dup2(2, 1);
        int k;
        double r[16];
        get_geo_data(gid, k, r, code);
    };
    EXPECT_EXIT(lookup(42, 3001), ::testing::ExitedWithCode(1), "Invalid geometry ID \\(42\\)");
    EXPECT_EXIT(lookup(7, 3001), ::testing::ExitedWithCode(1), "Multiply defined geometry ID");
}
