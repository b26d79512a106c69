/*
 * Checks which nodes a geometry command of kind 5 (grown from seed nodes) or kind 8 (grown from
 * the face nearest a point) selects on a two-element mesh. The fixture writes the mesh together
 * with its face tables and node-to-element lists, which must agree with one another because
 * nothing here derives them from the elements. A test then stores a single geometry command and
 * compares the nodes marked for it with a set written out by hand.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <set>
#include <vector>

#include "solver/store/database.h"
#include "solver/geometry/primitive.h"
#include "solver/geometry/set_definitions.h"
#include "tests/solver/store_fill.h"

namespace {

// Two hexahedra along x (x 0..1 part 100, x 1..2 part 200); node
// n = 1 + i + 3 j + 6 k at (i, j, k). Eleven faces: ten outer ones with
// outward normals and the interface x = 1.
class Seeds : public ::testing::Test {
protected:
    void SetUp() override {
        db_release_all();
        reset_global_blocks();
        db_startup();
        std::vector<double> xyz;
        std::vector<int> ids;
        for (int k = 0; k < 2; ++k)
            for (int j = 0; j < 2; ++j)
                for (int i = 0; i < 3; ++i) xyz.insert(xyz.end(), {double(i), double(j), double(k)});
        for (int n = 1; n <= 12; ++n) ids.push_back(n);
        fill(ip_node_coord, xyz);
        fill(ip_node_u2i, ids);
        fill(ip_node_i2u, ids);
        fill(ip_node_ext, std::vector<int>(12, 1));
        iglobal(w::node_count) = iglobal(w::largest_node_id) = 12;
        // The second element repeats nodes 2, 5, 8 and 11 of the first; these are the corners of
        // the interface.
        const std::vector<int> nodes = {1, 2, 5, 4, 7, 8, 11, 10, 2, 3, 6, 5, 8, 9, 12, 11};
        fill(ip_hexl_node, nodes);
        // These are positions in the part table, counted from 1, so the elements belong to user
        // parts 100 and 200.
        fill(ip_hexl_pid, std::vector<int>{1, 2});
        fill(ip_hexl_fail, std::vector<int>{0, 0});
        iglobal(w::hexl_count) = 2;
        fill(ip_part_i2u, std::vector<int>{100, 200});
        fill(ip_part_matid, std::vector<int>{1, 1});
        iglobal(w::part_count) = 2;
        iglobal(w::material_count) = 1;
        // Must number nodes as the coordinate loops above do: (2, 1, 1) gives 1 + 2 + 3 + 6 = 12,
        // the last node.
        auto c = [](int i, int j, int k) { return 1 + i + 3 * j + 6 * k; };
        // f2 holds where the owners of each face start in f3, counted from 1 in pairs, with one
        // closing entry. It begins 1, 2, 3, 5, so face 3, the interface, owns pairs 3 and 4.
        std::vector<int> f1, ext, f6, hexface(12, 0), f2{1}, f3;
        int nf = 0;
        // A face with its corners turned so that the diagonal normal points along `out`.
        auto face = [&](std::array<int, 4> q, std::array<double, 3> out, std::vector<int> owners) {
            auto x = [&](int n, int a) { return xyz[3 * (n - 1) + a]; };
            double d1[3], d2[3];
            for (int a = 0; a < 3; ++a) {
                d1[a] = x(q[2], a) - x(q[0], a);
                d2[a] = x(q[3], a) - x(q[1], a);
            }
            const double n[3] = {d1[1] * d2[2] - d1[2] * d2[1], d1[2] * d2[0] - d1[0] * d2[2],
                                 d1[0] * d2[1] - d1[1] * d2[0]};
            // Swapping the second and fourth corners reverses the turn and keeps the first corner.
            // Face 1 comes in as 1, 4, 10, 7 with its normal along +x; as `out` is -x, it is
            // stored as 1, 7, 10, 4.
            if (n[0] * out[0] + n[1] * out[1] + n[2] * out[2] < 0) std::swap(q[1], q[3]);
            ++nf;
            f1.insert(f1.end(), {q[0], q[1], q[2], q[3], 2, 0});
            // A face with one owner is an outer one; the interface has two and gets 0.
            ext.push_back(owners.size() == 1 ? 1 : 0);
            f6.insert(f6.end(), {owners.size() == 1 ? 1 : 0, 0, 0, 0});
            for (int e : owners) {
                // The face number goes into the first of the element's six slots that is still 0.
                // Element 1 ends with faces 1, 3, 4, 5, 6, 7 and element 2 with 2, 3, 8, 9, 10,
                // 11.
                for (int s = 0; s < 6; ++s)
                    if (hexface[6 * (e - 1) + s] == 0) {
                        hexface[6 * (e - 1) + s] = nf;
                        break;
                    }
                f3.insert(f3.end(), {e, 2});
            }
            f2.push_back(f2.back() + static_cast<int>(owners.size()));
        };
        face({c(0, 0, 0), c(0, 1, 0), c(0, 1, 1), c(0, 0, 1)}, {-1, 0, 0}, {1});  // 1: x = 0
        face({c(2, 0, 0), c(2, 1, 0), c(2, 1, 1), c(2, 0, 1)}, {1, 0, 0}, {2});   // 2: x = 2
        face({c(1, 0, 0), c(1, 1, 0), c(1, 1, 1), c(1, 0, 1)}, {1, 0, 0}, {1, 2});  // 3: interface
        for (int e = 1; e <= 2; ++e) {
            const int a = e - 1, b = e;
            face({c(a, 0, 0), c(b, 0, 0), c(b, 0, 1), c(a, 0, 1)}, {0, -1, 0}, {e});
            face({c(a, 1, 0), c(b, 1, 0), c(b, 1, 1), c(a, 1, 1)}, {0, 1, 0}, {e});
            face({c(a, 0, 0), c(b, 0, 0), c(b, 1, 0), c(a, 1, 0)}, {0, 0, -1}, {e});
            face({c(a, 0, 1), c(b, 0, 1), c(b, 1, 1), c(a, 1, 1)}, {0, 0, 1}, {e});
        }
        fill(ip_face_1, f1);
        fill(ip_face_ext, ext);
        fill(ip_face_6, f6);
        fill(ip_face_4, std::vector<int>(static_cast<size_t>(nf) + 1, 1));
        fill(ip_face_2, f2);
        fill(ip_face_3, f3);
        fill(ip_hexl_face, hexface);
        iglobal(w::face_count) = nf;
        // Node-to-element lists.
        std::vector<int> ccon1{1}, ccon2;
        // Same layout as the face owners: starts counted from 1 and a closing entry. Node 1 has
        // one element and node 2 has two, so the starts run 1, 2, 4, 5.
        for (int n = 1; n <= 12; ++n) {
            int count = 0;
            for (int e = 1; e <= 2; ++e)
                for (int k = 0; k < 8; ++k)
                    if (nodes[8 * (e - 1) + k] == n) {
                        ccon2.insert(ccon2.end(), {e, 2});
                        ++count;
                    }
            ccon1.push_back(ccon1.back() + count);
        }
        fill(ip_node_ccon1, ccon1);
        fill(ip_node_ccon2, ccon2);
    }
    void TearDown() override { db_release_all(); }
    // One geometry command: id, kind and its values c1.. .
    void geometry(int id, int kind, const std::vector<double>& c) {
        std::vector<double> r(21, 0.0);
        for (size_t k = 0; k < c.size(); ++k) r[5 + k] = c[k];
        fill(ip_ikey.at(geo_keyword), std::vector<int>{id, 0, kind, 0});
        fill(ip_rkey.at(geo_keyword), r);
        ip_pointer_count(geo_keyword) = 1;
        ip_pointer(geo_keyword, 2) = 4;
        ip_pointer(geo_keyword, 3) = 21;
    }
    // Marks are indexed from 0 by node, hence n + 1 for the id.
    std::set<int> nodes_of(int id) {
        std::vector<int> m(12, 0);
        mark_nodes_in_geometry(id, m.data(), 54);
        std::set<int> s;
        for (int n = 0; n < 12; ++n)
            if (m[static_cast<size_t>(n)] == 1) s.insert(n + 1);
        return s;
    }
};

const std::set<int> all = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};

}  // namespace

TEST_F(Seeds, RegionsGrowOverTheOuterSurface) {
    // Kind 5 takes two seed nodes and an angle, kind 8 a point, an angle, a part id and a
    // direction. Adjoining sides of the block meet at 90 degrees, so growth stops at the edges
    // with 45 and passes them with 100. Node 4 at (0, 1, 0) lies on the sides x = 0, y = 1 and z =
    // 0, which together miss only nodes 8 and 9. With part 100, nodes 9 and 12 drop out, while 8
    // and 11 stay because element 1 also holds them.
    const struct {
        int kind;
        std::vector<double> c;
        std::set<int> want;
        const char* what;
    } cases[] = {
        {5, {1, 10, 0}, {1, 4, 7, 10}, "two seed nodes on the x = 0 side, 45 degrees: that side alone"},
        {5, {1, 10, 100}, all, "100 degrees: the whole outer surface"},
        {5, {4, 0, 0}, {1, 2, 3, 4, 5, 6, 7, 10, 11, 12}, "one seed node: its three sides, grown over coplanar faces"},
        {8, {2.5, 0.5, 0.5, 0, 0}, {3, 6, 9, 12}, "nearest outer face to a point beyond x = 2"},
        {8, {0.5, 0.5, 1.2, 0, 0}, {7, 8, 9, 10, 11, 12}, "top: both coplanar faces"},
        {8, {0.5, 0.5, 1.2, 30, 0, 0, 0, 1}, {7, 8, 9, 10, 11, 12}, "facing +z within 30 degrees"},
        {8, {0.5, 0.5, 1.2, 0, 100}, {7, 8, 10, 11}, "top, nodes of part 100 only"},
    };
    for (const auto& c : cases) {
        geometry(4, c.kind, c.c);
        EXPECT_EQ(nodes_of(4), c.want) << c.what;
    }
}

TEST_F(Seeds, SeedNodesOffEveryCommonFaceStop) {
    auto run = [this](std::vector<double> c) {
        // Only stderr is matched by EXPECT_EXIT, so stdout is joined to it in the child.
        dup2(2, 1);
        geometry(4, 5, c);
        nodes_of(4);
    };
    // Nodes 1 and 12 are opposite corners of the whole block, at (0, 0, 0) and (2, 1, 1), and
    // share no side.
    EXPECT_EXIT(run({1, 12, 0}), ::testing::ExitedWithCode(1), "Seed nodes must belong to the same face");
    EXPECT_EXIT(run({77, 0, 0}), ::testing::ExitedWithCode(1), "Invalid node ID \\(77\\)");
}
