/*
 * Runs the part-set and face-set builders on a small model written straight into the database
 * arrays, without reading a deck. Each builder is called twice with one shared total: the first
 * pass leaves the number of members there and the second fills the lists the tests read back.
 * Inputs that must stop the program run under EXPECT_EXIT, so the exit happens in a child process
 * and the test carries on.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "solver/store/database.h"
#include "solver/expr/parser.h"
#include "solver/geometry/set_definitions.h"
#include "tests/solver/store_fill.h"

namespace {

// Parts 1, 2, 5 (5 without material) and 102; one hexahedron of part 2.
class Sets : public ::testing::Test {
protected:
    void SetUp() override {
        db_release_all();
        reset_global_blocks();
        db_startup();
        parser_reset();
        fill(ip_part_i2u, std::vector<int>{1, 2, 5, 102});
        fill(ip_part_matid, std::vector<int>{1, 1, 0, 1});
        iglobal(w::part_count) = 4;
        iglobal(w::material_count) = 1;
        std::vector<double> xyz;
        for (int k = 0; k < 2; ++k)
            for (int j = 0; j < 2; ++j)
                for (int i = 0; i < 2; ++i) xyz.insert(xyz.end(), {double(i), double(j), double(k)});
        fill(ip_node_coord, xyz);
        fill(ip_node_u2i, std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8});
        fill(ip_node_i2u, std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8});
        iglobal(w::node_count) = iglobal(w::largest_node_id) = 8;
        // Nodes are numbered with x fastest, so going round the bottom square takes 4 before 3,
        // and round the top one 8 before 7.
        fill(ip_hexl_node, std::vector<int>{1, 2, 4, 3, 5, 6, 8, 7});
        fill(ip_hexl_pid, std::vector<int>{2});
        fill(ip_hexl_fail, std::vector<int>{0});
        iglobal(w::hexl_count) = 1;
        // Faces: bottom quad and a triangle.
        fill(ip_face_1, std::vector<int>{1, 3, 4, 2, 2, 0, 5, 6, 8, 0, 1, 0});
        iglobal(w::face_count) = 2;
    }
    void TearDown() override { db_release_all(); }
    // Part sets given by lines: (id, geometry, lines).
    void part_sets(const std::vector<std::pair<int, std::vector<std::string>>>& sets) {
        std::vector<int> iv;
        std::string text;
        for (const auto& [id, lines] : sets) {
            // Eight integers for each set, the same 8 that is stored as the stride below; only the
            // id is filled.
            iv.insert(iv.end(), {id, 0, 0, 0, 0, 0, 0, 0});
            // The text of a set is one blank line of 80 characters, its member lines padded to 80,
            // then a "*". Two member lines thus take 80 + 160 + 1 = 241 characters.
            text += std::string(80, ' ');
            for (auto l : lines) {
                l.resize(80, ' ');
                text += l;
            }
            text += "*";
        }
        fill(ip_ikey.at(kw_set_part), iv);
        fill(ip_ckey.at(kw_set_part), std::vector<char>(text.begin(), text.end()));
        ip_pointer_count(kw_set_part) = static_cast<int>(sets.size());
        ip_pointer(kw_set_part, 2) = 8;
    }
    // Takes the position of the set, counted from 1, and not its id. An empty set has equal start
    // and end pointers and gives an empty vector.
    std::vector<int> members(int k) {
        auto ptr = db_segment(ip_part_set_ptr);
        auto list = db_segment(ip_part_set_list);
        std::vector<int> m;
        for (int64_t p = ptr(k); p < ptr(k + 1); ++p) m.push_back(list(p));
        return m;
    }
    void build_part_sets() {
        int total = 0;
        init_part_set(total, 1);
        init_part_set(total, 2);
    }
};

}  // namespace

TEST_F(Sets, PartSetsFromLines) {
    // Part 102 is the fourth part, so expecting 102 and not 4 checks that the lists hold user ids
    // and not positions.
    part_sets({{10, {"102", "1"}}, {11, {"2", "-2"}}, {12, {"-2", "2", "1"}}, {13, {"5", "998..999"}},
               {14, {"1..3", "101..103"}}});
    build_part_sets();
    EXPECT_EQ(members(1), (std::vector<int>{1, 102})) << "ascending user ids";
    EXPECT_EQ(members(2), std::vector<int>{}) << "exclusion wins";
    EXPECT_EQ(members(3), std::vector<int>{1}) << "exclusion wins in either order";
    EXPECT_EQ(members(4), std::vector<int>{}) << "part without material and a range beyond the largest are skipped";
    EXPECT_EQ(members(5), (std::vector<int>{1, 2, 102})) << "a range takes the parts among its ids";
    int parts[8], count = 0, id = 10;
    mark_parts_in_set(parts, count, id, 0);
    EXPECT_EQ(count, 2);
    // Each set names a valid part, which leaves the repeated id 10 as the only reason to stop.
    part_sets({{10, {"1"}}, {10, {"2"}}});
    auto dup = [this] {
        // EXPECT_EXIT matches its pattern against stderr alone, so the child sends stdout there as
        // well.
        dup2(2, 1);
        build_part_sets();
    };
    EXPECT_EXIT(dup(), ::testing::ExitedWithCode(1), "Multiply defined part set ID");
    // An id written on its own names a part: one beyond the largest, one
    // between the parts and an excluded one that names nothing stop with it.
    for (const char* line : {"1, 999", "3", "2, -4"}) {
        part_sets({{10, {line}}});
        EXPECT_EXIT(dup(), ::testing::ExitedWithCode(1), "Invalid part ID") << line;
    }
}

TEST_F(Sets, FaceSets) {
    // After the leading 4 come the corners, four to a face: 5, 6, 8, 0 is face 2 and 1, 3, 4, 2 is
    // face 1. The list keeps this written order.
    fill(ip_ikey.at(kw_set_face), std::vector<int>{4, 5, 6, 8, 0, 1, 3, 4, 2, set_terminator});
    ip_pointer_count(kw_set_face) = 1;
    int total = 0;
    init_face_set(total, 1);
    EXPECT_EQ(total, 2);
    init_face_set(total, 2);
    EXPECT_EQ(db_segment(ip_face_set_list)(1), 2) << "the triangle";
    EXPECT_EQ(db_segment(ip_face_set_list)(2), 1);
    auto run = [this](std::vector<int> raw) {
        dup2(2, 1);
        fill(ip_ikey.at(kw_set_face), raw);
        int t = 0;
        init_face_set(t, 1);
        init_face_set(t, 2);
    };
    // A 0 is accepted as fourth corner, where it makes a triangle, but not here in third place.
    EXPECT_EXIT(run({4, 1, 2, 0, 4, set_terminator}), ::testing::ExitedWithCode(1), "Invalid node ID \\(0\\)");
    // All four nodes exist, so the node check passes and the search for a matching face is what
    // stops.
    EXPECT_EXIT(run({4, 1, 2, 7, 8, set_terminator}), ::testing::ExitedWithCode(1),
                "Invalid face with nodes: 1 2 7 8");
}
