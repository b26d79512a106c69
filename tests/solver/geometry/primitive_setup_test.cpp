/*
 * Runs the geometry set-up on a two-element mesh in the store and checks what it leaves for
 * lookups, inside tests and face lists. The fixture writes the mesh tables first, a test then
 * writes its geometry commands, and setup() or init_primitive_transform() turns these into data
 * that inside() reads back through get_geo_data. The store is global state, so the fixture
 * releases it before and after each test. The error cases run in child processes, because set-up
 * ends the program on bad input.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <vector>

#include "solver/store/database.h"
#include "solver/geometry/primitive.h"
#include "tests/solver/store_fill.h"

namespace {

// Two unit hexahedra along x: element 1 (part 100), element 2 (part 200);
// eleven faces with outward corner order of their first owner.
class GeometrySetup : public ::testing::Test {
protected:
    // Node number from grid position, 1-based with i running fastest: c(1, 1, 0) = 1 + 1 + 3 = 5
    // and c(2, 1, 1) = 12. SetUp appends the coordinates in the same order, so node n starts at
    // xyz[3 * (n - 1)].
    static int c(int i, int j, int k) { return 1 + i + 3 * j + 6 * k; }
    void SetUp() override {
        db_release_all();
        reset_global_blocks();
        db_startup();
        std::vector<double> xyz;
        std::vector<int> u2i, i2u;
        for (int k = 0; k < 2; ++k)
            for (int j = 0; j < 2; ++j)
                for (int i = 0; i < 3; ++i) xyz.insert(xyz.end(), {double(i), double(j), double(k)});
        for (int n = 1; n <= 12; ++n) u2i.push_back(n), i2u.push_back(n);
        fill(ip_node_coord, xyz);
        fill(ip_node_u2i, u2i);
        fill(ip_node_i2u, i2u);
        iglobal(w::node_count) = iglobal(w::largest_node_id) = 12;
        fill(ip_hexl_node, std::vector<int>{1, 2, 5, 4, 7, 8, 11, 10, 2, 3, 6, 5, 8, 9, 12, 11});
        fill(ip_hexl_pid, std::vector<int>{1, 2});
        fill(ip_hexl_fail, std::vector<int>{0, 0});
        iglobal(w::hexl_count) = 2;
        fill(ip_part_i2u, std::vector<int>{100, 200});
        iglobal(w::part_count) = 2;
        std::vector<int> f1, f2{1}, f3;
        std::vector<double> size;
        // Appends one face: six integers to f1 and one pair per owner to f3. f2 holds 1-based
        // starts counted in owners, not in integers, plus a closing entry: face 6 has two owners,
        // so f2 steps from 6 to 8 there and ends at 13 after the eleventh face.
        auto face = [&](std::array<int, 4> n, std::vector<int> owners) {
            f1.insert(f1.end(), {n[0], n[1], n[2], n[3], 2, 0});
            for (int e : owners) f3.insert(f3.end(), {e, 2});
            f2.push_back(f2.back() + static_cast<int>(owners.size()));
            size.push_back(1.0);
        };
        // Element 1 gives six faces and element 2 five, because the plane x = 1 is stored once
        // with both owners. Its corners turn outward for element 1 and therefore inward for
        // element 2.
        for (int e = 1; e <= 2; ++e) {
            const int i0 = e - 1, i1 = e;
            if (e == 1) face({c(i0, 0, 0), c(i0, 0, 1), c(i0, 1, 1), c(i0, 1, 0)}, {1});  // -x
            face({c(i0, 0, 0), c(i1, 0, 0), c(i1, 0, 1), c(i0, 0, 1)}, {e});              // -y
            face({c(i0, 1, 0), c(i0, 1, 1), c(i1, 1, 1), c(i1, 1, 0)}, {e});              // +y
            face({c(i0, 0, 0), c(i0, 1, 0), c(i1, 1, 0), c(i1, 0, 0)}, {e});              // -z
            face({c(i0, 0, 1), c(i1, 0, 1), c(i1, 1, 1), c(i0, 1, 1)}, {e});              // +z
            face({c(i1, 0, 0), c(i1, 1, 0), c(i1, 1, 1), c(i1, 0, 1)}, e == 1 ? std::vector<int>{1, 2} : std::vector<int>{2});
        }
        fill(ip_face_1, f1);
        fill(ip_face_4, std::vector<int>(size.size() + 1, 1));  // no nodes beyond the corners
        fill(ip_face_2, f2);
        fill(ip_face_3, f3);
        fill(ip_face_size, size);
        iglobal(w::face_count) = static_cast<int>(size.size());
        std::vector<double> cen;
        // A face takes six integers in f1, of which the first four are corners, and node numbers
        // start at 1: hence 6 * f + k and the - 1.
        for (size_t f = 0; f < size.size(); ++f)
            for (int a = 0; a < 3; ++a) {
                double s = 0;
                for (int k = 0; k < 4; ++k) s += 0.25 * xyz[3 * (f1[6 * f + k] - 1) + a];
                cen.push_back(s);
            }
        fill(ip_face_center, cen);
    }
    void TearDown() override { db_release_all(); }
    using Geo = GeometryRecord;
    void geometries(const std::vector<Geo>& g) { fill_geometries(geo_keyword, g); }
    // Needs the commands in the store already. Pass 2 follows pass 1 and is given the same count
    // variable.
    void setup() {
        int listed = 0;
        init_primitive(listed, 1);
        init_primitive(listed, 2);
    }
    // Goes through the stored record instead of a handwritten one, so a wrong result can come from
    // set-up, lookup or the inside test. The flag starts at 0 and is returned as geometry_inside
    // leaves it.
    int inside(int id, double x, double y, double z) {
        int kind = 0, in = 0;
        double d[16];
        get_geo_data(id, kind, d, 54);
        const double p[3] = {x, y, z};
        geometry_inside(p, d, kind, in, 0.0);
        return in;
    }
};

}  // namespace

TEST_F(GeometrySetup, PartGeometriesClassifyAcrossTheirInterface) {
    // Box 3 ends at x = 0.25. It holds the centre of face 1, (0, 0.5, 0.5), and no other, since
    // the remaining centres have x of 0.5 or more.
    geometries({{1, 6, {100}}, {2, 6, {200}}, {3, 1, {-1, -1, -1, 0.25, 2, 2}}});
    setup();
    auto nb = db_segment(ip_geo_list_nbuk);
    EXPECT_EQ(nb(1) * nb(2) * nb(3), 1) << "six outer faces: one bucket after the tie rule";
    const struct {
        int id;
        double x, y, z;
        int want;
        const char* what;
    } cases[] = {
        {1, 0.5, 0.5, 0.5, 1, "inside part 100"},
        {1, 1.0005, 0.5, 0.5, 0, "just past the interface, in part 100's grid box"},
        {1, 1.0, 0.5, 0.5, 1, "on the interface"},
        {2, 1.5, 0.5, 0.5, 1, "inside part 200"},
        {2, 0.9995, 0.5, 0.5, 0, "before the interface, in part 200's grid box"},
        {2, 0.9995, 0.3, 0.7, 0, "off-centre before the interface"},
        {2, 1.9, 0.99, 0.01, 1, "near an edge of part 200"},
        {2, 3.0, 0.5, 0.5, 0, "outside the grid box"},
    };
    for (const auto& c : cases) EXPECT_EQ(inside(c.id, c.x, c.y, c.z), c.want) << c.what;
    // Box geometry 3 lists the faces whose centres it holds (the x = 0 face), descending.
    int first, last;
    geo_face_list_range(3, first, last);
    ASSERT_EQ(last - first + 1, 1);
    EXPECT_EQ(db_segment(ip_geo_list)(first), 1);
    int kind;
    double d[16];
    int id = 2;
    get_geo_data(id, kind, d, 54);
    EXPECT_EQ(d[1], 2.0) << "c2 of a part geometry holds its own index";
    double dist, dir[3];
    // The point is 0.25 from the face x = 2, the nearest one of part 200; the check below sets a
    // lower bound and not this value.
    const double p[3] = {1.75, 0.5, 0.5};
    geometry_distance(p, d, kind, 1.0, dist, dir);
    EXPECT_GT(dist, -1.0);
}

TEST_F(GeometrySetup, SetUpErrors) {
    auto run = [] {
        // EXPECT_EXIT matches its pattern against the child's stderr, so stdout is joined to it to
        // catch messages printed there.
        dup2(2, 1);
        int listed = 0;
        init_primitive(listed, 1);
        init_primitive(listed, 2);
    };
    geometries({{1, 6, {999}}});
    EXPECT_EXIT(run(), ::testing::ExitedWithCode(1), "Invalid part ID \\(999\\)");
    geometries({{1, 4, {0, 0, 0, 0, 0, 1, 3, 2, 4}}});
    EXPECT_EXIT(run(), ::testing::ExitedWithCode(1), "R2 must be larger than R1");
    // Equal radii, R1 = R2 = 2, reach a different message from the pair 3 and 2 above; the axis is
    // also only 0.1 long here.
    geometries({{1, 4, {0, 0, 0, 0, 0, 0.1, 2, 2, 4}}});
    EXPECT_EXIT(run(), ::testing::ExitedWithCode(1), "R2 is too small");
}

TEST_F(GeometrySetup, IncludeTransformsTurnBoxesAndMovePoints) {
    // Transform 1: turn by 90 degrees about z, then shift by (10, 0, 0).
    const int32_t ti[6] = {0, 0, 0, 0, 0, 0};
    // Shift first, then the images of the x, y and z axes: x goes to +y, y to -x. The box centre
    // (0.5, 1, 1.5) turns to (-1, 0.5, 1.5) and shifts to (9, 0.5, 1.5).
    const double tr[15] = {10, 0, 0, 0, 1, 0, -1, 0, 0, 0, 0, 1, 0, 0, 0};
    db_append(ip_transform_idat, 0, ti, 6);
    db_append(ip_transform_rdat, 0, tr, 15);
    geometries({{1, 1, {0, 0, 0, 1, 2, 3}}, {2, 2, {1, 0, 0, 0.5}}, {3, 1, {0, 0, 0, 1, 2, 3}}});
    // A command has four integers and the last names its transform, so entries 4 and 8 belong to
    // commands 1 and 2. They must be set before init_primitive_transform reads them.
    db_segment(ip_ikey.at(geo_keyword))(4) = 1;   // box 1 in transform 1
    db_segment(ip_ikey.at(geo_keyword))(8) = 1;   // sphere 2 in transform 1
    init_primitive_transform();
    EXPECT_EQ(inside(1, 9.0, 0.5, 1.5), 1) << "image of the box centre";
    EXPECT_EQ(inside(1, 10.5, 0.5, 1.5), 0) << "where the untransformed box would be";
    EXPECT_EQ(inside(3, 0.5, 1.0, 1.5), 1) << "box without transform unchanged";
    EXPECT_EQ(inside(2, 10.0, 1.0, 0.0), 1) << "sphere centre moved to (10, 1, 0)";
    EXPECT_EQ(inside(2, 1.0, 0.0, 0.0), 0);
    int kind;
    double d[16];
    int id = 1;
    get_geo_data(id, kind, d, 54);
    // A turned box no longer fits global limits, so its record keeps the limits in the box's own
    // frame, here still 1, 2 and 3, and marks this with -1 in the last value.
    EXPECT_EQ(d[15], -1.0) << "oriented box";
    EXPECT_NEAR(d[3], 1.0, 1e-12);
    EXPECT_NEAR(d[4], 2.0, 1e-12);
    EXPECT_NEAR(d[5], 3.0, 1e-12);
}
