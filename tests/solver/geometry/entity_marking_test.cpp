/*
 * Checks how nodes, faces, parts and elements are marked from an entity given by kind and id,
 * against a small model written straight into the solver's global store. The fixture rebuilds that
 * store for each test, and the tests then replace single tables where they need other sets. The
 * marking calls read the store and write flags into arrays owned by the caller, indexed by
 * internal number, which a helper turns into sets of 1-based numbers for comparison. Fatal errors
 * end the process, so those cases run as death tests in a child and leave the parent's store
 * unchanged. The later tests cover logical expressions, the set records and warnings written to
 * files, and part marking from stored commands.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "solver/report/attention_log.h"
#include "solver/store/database.h"
#include "solver/report/file_names.h"
#include "solver/report/info.h"
#include "solver/geometry/primitive.h"
#include "solver/geometry/set_definitions.h"
#include "tests/solver/store_fill.h"

namespace {

// Two hexahedra side by side (x 0..1 part 100 material 10, x 1..2 part 200
// material 20); node n = 1 + i + 3 j + 6 k at (i, j, k). Four faces: x = 0,
// the interface x = 1, x = 2, and the top of the first element.
class Marking : public ::testing::Test {
protected:
    // The store and the global blocks are shared by the whole process, so they are released, reset
    // and started again before anything is filled. Arrays and their counts are separate: each
    // table filled here needs its matching iglobal count as well.
    void SetUp() override {
        db_release_all();
        reset_global_blocks();
        db_startup();
        std::vector<double> xyz;
        std::vector<int> u2i, i2u;
        for (int k = 0; k < 2; ++k)
            for (int j = 0; j < 2; ++j)
                for (int i = 0; i < 3; ++i) xyz.insert(xyz.end(), {double(i), double(j), double(k)});
        for (int n = 1; n <= 12; ++n) {
            // User and internal node numbers are the same here, so expected node sets can be read
            // either way. Parts and materials differ: internal 1 and 2 are user 100 and 200, and
            // 10 and 20.
            u2i.push_back(n);
            i2u.push_back(n);
        }
        fill(ip_node_coord, xyz);
        fill(ip_node_u2i, u2i);
        fill(ip_node_i2u, i2u);
        iglobal(w::node_count) = 12;
        iglobal(w::largest_node_id) = 12;
        fill(ip_hexl_node, std::vector<int>{1, 2, 5, 4, 7, 8, 11, 10, 2, 3, 6, 5, 8, 9, 12, 11});
        // These are internal part indices, not user ids. Material 20 is found through the chain:
        // internal material 2, used by internal part 2 (user 200), which owns element 2 and so
        // nodes 2, 3, 5, 6, 8, 9, 11 and 12.
        fill(ip_hexl_pid, std::vector<int>{1, 2});
        fill(ip_hexl_fail, std::vector<int>{0, 0});
        iglobal(w::hexl_count) = 2;
        fill(ip_part_i2u, std::vector<int>{100, 200});
        fill(ip_part_matid, std::vector<int>{1, 2});
        fill(ip_mat_i2u, std::vector<int>{10, 20});
        iglobal(w::part_count) = 2;
        iglobal(w::material_count) = 2;
        fill(ip_element_u2i, std::vector<int>{1, 0, 2, 2, 0, 2});
        iglobal(w::largest_element_id) = 2;
        // Six integers per face, the first four being its corner nodes. The centres below follow
        // the same face order with three values each, so face 4 has its centre at (0.5, 0.5, 1).
        fill(ip_face_1, std::vector<int>{1, 7, 10, 4, 2, 0, 2, 5, 11, 8, 2, 0, 3, 6, 12, 9, 2, 0, 7, 8, 11, 10, 2, 0});
        fill(ip_face_center, std::vector<double>{0, .5, .5, 1, .5, .5, 2, .5, .5, .5, .5, 1});
        fill(ip_face_size, std::vector<double>{1, 1, 1, 1});
        iglobal(w::face_count) = 4;
        // Geometries: 1 box x <= 1, 2 box x >= 1, 3 composite 1 - 2.
        geometries({{1, 1, {-0.5, -1, -1, 1.5, 2, 2}}, {2, 1, {0.75, -1, -1, 2.5, 2, 2}}, {3, 10, {1, -2}}});
        // Raw sets: node sets 3 {1, 0, 2} and 8 {2, 5, 11, 8}; face set 6; element set 4 {1};
        // geometry sets 9 {1, -2} and 19 {-1, 1}.
        raw(kw_set_node, {3, 1, 0, 2, set_terminator, 8, 2, 5, 11, 8, set_terminator});
        raw(kw_set_face, {6, 3, 6, 12, 9, set_terminator});
        raw(kw_set_element, {4, 1, set_terminator});
        raw(kw_set_geometry, {9, 1, -2, set_terminator, 19, -1, 1, set_terminator});
        fill(ip_part_set_id, std::vector<int>{7});
        // The pointer array has one entry more than there are sets: set k owns the list entries
        // from ptr(k) up to, but not including, ptr(k + 1), counted from 1. With {1, 2}, set 7
        // owns entry 1, which is part 100.
        fill(ip_part_set_ptr, std::vector<int>{1, 2});
        fill(ip_part_set_list, std::vector<int>{100});
        int total = 0;
        // Element sets are built in two passes. The first leaves in total the size needed for the
        // list, and the second may run only after the id, pointer and list arrays have been
        // allocated.
        init_element_set(total, 1);
        fill(ip_element_set_id, std::vector<int>{0});
        fill(ip_element_set_ptr, std::vector<int>{0, 0});
        fill(ip_element_set_list, std::vector<int>(2 * total, 0));
        init_element_set(total, 2);
    }
    void TearDown() override { db_release_all(); }

    // Stores sets in the flat form id, members, terminator, and takes the number of terminators as
    // the set count. A set without its terminator would therefore not be counted; {4, 1, 1, end,
    // 5, end} gives two sets, the second one empty.
    void raw(int keyword, const std::vector<int>& v) {
        fill(ip_ikey.at(keyword), v);
        int n = 0;
        for (int x : v) n += x == set_terminator;
        ip_pointer_count(keyword) = n;
    }
    using Geo = GeometryRecord;
    // The fixture's boxes keep their limits away from the node planes: box 1 spans x from -0.5 to
    // 1.5 and box 2 from 0.75 to 2.5. Nodes at x = 1 are thus inside both, and no result depends
    // on how a point on a boundary is treated.
    void geometries(const std::vector<Geo>& g) { fill_geometries(geo_keyword, g); }
    // Only flags equal to exactly 1 count, and position k becomes number k + 1, to match the
    // store's numbering from 1.
    static std::set<int> marked(const std::vector<int>& m) {
        std::set<int> s;
        for (size_t k = 0; k < m.size(); ++k)
            if (m[k] == 1) s.insert(static_cast<int>(k) + 1);
        return s;
    }
};

// The two elements share the interface nodes 2, 5, 8 and 11, so these appear in both sets.
const std::set<int> elem1 = {1, 2, 4, 5, 7, 8, 10, 11}, elem2 = {2, 3, 5, 6, 8, 9, 11, 12};

}  // namespace

// Members of a geometry set act in the order given. Set 9 {1, -2} marks the eight nodes of box 1
// and then clears those at x = 1, leaving 1, 4, 7 and 10; set 19 {-1, 1} subtracts from nothing
// first and so ends with all eight.
TEST_F(Marking, NodesOfEveryEntityKind) {
    std::set<int> all;
    for (int n = 1; n <= 12; ++n) all.insert(n);
    const struct {
        int kind, id;
        std::set<int> want;
        const char* what;
    } cases[] = {
        {0, 5, {5}, "N: one node"},
        {1, 3, {1, 2}, "NS: node set, zero member a blank"},
        {2, 20, elem2, "M: material 20"},
        {5, 4, elem1, "ES: element set"},
        {6, 200, elem2, "P: part"},
        {7, 7, elem1, "PS: part set"},
        {8, 9, {1, 4, 7, 10}, "GS: geometry 1 minus geometry 2"},
        {8, 19, elem1, "GS: a subtraction before anything is marked does nothing"},
        {9, 1, elem1, "G: box"},
        {9, 3, {1, 4, 7, 10}, "G: composite 1 - 2"},
        {100, 0, all, "ALL"},
    };
    for (const auto& c : cases) {
        std::vector<int> m(12, 0);
        // Working copies, because the call takes kind and id by reference and overwrites one of
        // them when the reference cannot be resolved.
        int kind = c.kind, id = c.id;
        mark_nodes_in_entity(m.data(), kind, id, 0);
        EXPECT_EQ(marked(m), c.want) << c.what;
        EXPECT_EQ(id, c.id) << c.what << ": id kept";
    }
    // Marks accumulate; a subtracting geometry-set member also clears earlier marks.
    std::vector<int> m(12, 0);
    int kind = 0, id = 3;
    mark_nodes_in_entity(m.data(), kind, id, 0);
    // The array is deliberately not cleared between the calls. Node 3 is marked by the first, and
    // the member -2 of set 9 then clears it along with the nodes at x = 1.
    kind = 8, id = 9;
    mark_nodes_in_entity(m.data(), kind, id, 0);
    EXPECT_EQ(marked(m), (std::set<int>{1, 4, 7, 10})) << "node 3 lies inside geometry 2";
}

// With a last argument of 0 a bad reference is handed back to the caller: an unknown id becomes -1
// while the kind stays. Kinds 3 and 4 mark no nodes at all, so there the kind becomes -1 and the
// id stays, even though face set 6 exists.
TEST_F(Marking, UndefinedReferencesWithoutContext) {
    const struct {
        int kind, id;
        int want_kind, want_id;
    } cases[] = {{0, 99, 0, -1}, {1, 55, 1, -1}, {6, 999, 6, -1}, {7, 88, 7, -1}, {8, 66, 8, -1},
                 {9, 77, 9, -1}, {5, 44, 5, -1}, {3, 6, -1, 6}, {4, 1, -1, 1}};
    for (const auto& c : cases) {
        std::vector<int> m(12, 0);
        int kind = c.kind, id = c.id;
        mark_nodes_in_entity(m.data(), kind, id, 0);
        EXPECT_EQ(kind, c.want_kind) << "kind " << c.kind << " id " << c.id;
        EXPECT_EQ(id, c.want_id) << "kind " << c.kind << " id " << c.id;
        EXPECT_TRUE(marked(m).empty()) << "kind " << c.kind << " marks nothing";
    }
}

// A nonzero last argument turns the same bad references into a fatal stop with exit status 1
// instead of a -1 for the caller.
TEST_F(Marking, UndefinedReferencesWithContextAreFatalAndNameTheId) {
    struct Case {
        int kind, id;
        const char* pattern;
    } cases[] = {{0, 99, "Invalid node ID \\(99\\)"},
                 {1, 55, "Invalid node set ID \\(55\\)"},
                 {5, 44, "Invalid element set ID \\(44\\)"},
                 {6, 999, "Invalid part ID \\(999\\)"},
                 {7, 88, "Part set does not exist \\(88\\)"},
                 {9, 77, "Invalid geometry ID \\(77\\)"},
                 {3, 6, "Invalid entity type"}};
    for (const auto& c : cases) {
        auto run = [&] {
            // Death tests match their pattern against stderr only, so stdout is pointed at it to
            // let messages printed there be seen. This happens in the child, and the parent's
            // output is not affected.
            dup2(2, 1);
            std::vector<int> m(12, 0);
            int kind = c.kind, id = c.id;
            mark_nodes_in_entity(m.data(), kind, id, 41);
        };
        EXPECT_EXIT(run(), ::testing::ExitedWithCode(1), c.pattern) << "kind " << c.kind;
    }
}

// Geometries select a face by its centre, not by its corners. For set 9, box 1 takes the centres
// at x = 0, 1 and 0.5 (faces 1, 2 and 4), and box 2, starting at 0.75, removes face 2 again. Kinds
// that do not select faces leave the array untouched.
TEST_F(Marking, FacesOfEntities) {
    const struct {
        int kind, id;
        std::set<int> want;
        const char* what;
    } cases[] = {
        {1, 8, {2}, "NS: faces covered by the set's nodes"},
        {3, 6, {3}, "FS: the set's face"},
        {6, 100, {1, 2, 4}, "P: faces of part 100, the interface included"},
        {7, 7, {1, 2, 4}, "PS"},
        {8, 9, {1, 4}, "GS: centres in 1, not in 2"},
        {9, 1, {1, 2, 4}, "G: centres in the box"},
        {9, 3, {1, 4}, "G: composite as a geometry set"},
        {0, 5, {}, "N: ignored"},
        {2, 10, {}, "M: ignored"},
        {5, 4, {}, "ES: ignored"},
        {100, 0, {}, "ALL: ignored"},
    };
    for (const auto& c : cases) {
        std::vector<int> f(4, 0);
        int id = c.id;
        mark_faces_in_entity(f.data(), c.kind, id, 0);
        EXPECT_EQ(marked(f), c.want) << c.what;
    }
    std::vector<int> f(4, 0);
    int id = 77;
    mark_faces_in_entity(f.data(), 9, id, 0);
    EXPECT_EQ(id, -1);
}

TEST_F(Marking, PartsAndElements) {
    int parts[4], count = 0;
    // The negative id -100 gives both parts, and the list holds user ids rather than internal
    // indices.
    int id = -100;
    mark_parts_in_set(parts, count, id, 0);
    ASSERT_EQ(count, 2);
    EXPECT_EQ(parts[0], 100);
    EXPECT_EQ(parts[1], 200);
    id = 7;
    mark_parts_in_entity(parts, count, 7, id, 0);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(parts[0], 100);
    // No part 321 exists in the model: for kind 6 the id goes into the list as given, without
    // being looked up.
    id = 321;
    mark_parts_in_entity(parts, count, 6, id, 0);
    EXPECT_EQ(parts[0], 321);
    // Parts with a corner node inside geometry 2 (x >= 1): both touch x = 1.
    int gid = 2, kind;
    double d[16];
    // Fills in the type and the data of geometry 2, which the marking call below needs as input.
    // The marks in pm are indexed by internal part number.
    get_geo_data(gid, kind, d, 0);
    int pm[2] = {0, 0};
    mark_parts_in_set_2(pm, d, kind);
    EXPECT_EQ(pm[0] + pm[1], 2);
    // Elements whose nodes are all marked.
    int em[2] = {9, 9};
    id = 200;
    mark_elements_in_set(6, id, 2, em, 0);
    EXPECT_EQ(em[0], 0);
    EXPECT_EQ(em[1], 1);
    id = 3;  // node set {1, 2}: no element complete
    mark_elements_in_set(1, id, 2, em, 0);
    EXPECT_EQ(em[0] + em[1], 0);
}

TEST_F(Marking, GeometrySetsAreChecked) {
    // The fixture's own geometry sets must pass first; this call runs in the test process itself,
    // where a fatal stop would end the whole run.
    init_geo_set();
    raw(kw_set_geometry, {9, 1, -2, set_terminator, 9, 1, set_terminator});
    auto dup = [] {
        dup2(2, 1);
        init_geo_set();
    };
    EXPECT_EXIT(dup(), ::testing::ExitedWithCode(1), "Duplicated geometry set ID");
    // The zero member is not what gets reported: the message names -42, with the sign it has in
    // the set.
    raw(kw_set_geometry, {9, 1, 0, -42, set_terminator});
    EXPECT_EXIT(dup(), ::testing::ExitedWithCode(1), "Invalid geometry ID \\(-42\\)");
}

namespace {

// Logical expression definitions (user id, 80-character text) in their keyword slot.
void define_expressions(const std::vector<std::pair<int, std::string>>& defs) {
    std::vector<int> ids;
    std::string text;
    for (const auto& [id, t] : defs) {
        ids.push_back(id);
        std::string s = t;
        // Every text takes exactly 80 characters, padded with blanks or cut, so the text of record
        // k starts at character 80 (k - 1) + 1.
        s.resize(80, ' ');
        text += s;
    }
    // The last argument is a change in size, not a new size, hence the wanted length minus the
    // current one. It may be negative when the slot held more before.
    db_resize(ip_ikey.at(kw_logical_expression), 0,
              static_cast<int64_t>(ids.size()) - db_segment(ip_ikey.at(kw_logical_expression)).size());
    db_resize(ip_ckey.at(kw_logical_expression), 0,
              static_cast<int64_t>(text.size()) - db_segment(ip_ckey.at(kw_logical_expression)).size());
    for (size_t k = 0; k < ids.size(); ++k) db_segment(ip_ikey.at(kw_logical_expression))(k + 1) = ids[k];
    for (size_t k = 0; k < text.size(); ++k) db_segment(ip_ckey.at(kw_logical_expression))(k + 1) = text[k];
    ip_pointer_count(kw_logical_expression) = static_cast<int>(ids.size());
    // Entry 2 is the number of integers per record, here just the id.
    ip_pointer(kw_logical_expression, 2) = 1;
}

}  // namespace

// Brackets of both kinds group terms. In "P100 - [G2 - (G3)]" the inner part is the nodes at x = 1
// and x = 2, and taking these from part 100 leaves 1, 4, 7 and 10.
TEST_F(Marking, LogicalExpressionsOfPartsPartSetsAndGeometries) {
    // Part 100: x 0..1, part 200: x 1..2, part set 7 = {100}; geometry 2: x >= 1,
    // geometry 3: x = 0 only; node set 3 takes no part.
    std::set<int> all;
    for (int n = 1; n <= 12; ++n) all.insert(n);
    const std::set<int> x0 = {1, 4, 7, 10}, x1 = {2, 5, 8, 11}, x2 = {3, 6, 9, 12};
    std::set<int> x02 = x0;
    x02.insert(x2.begin(), x2.end());
    const struct {
        const char* text;
        std::set<int> want;
    } cases[] = {
        {"P100", elem1},
        {"P100 - G2", x0},
        {"P100 + P200", all},
        {"P100 && P200", x1},
        {"P100 && P200 || G3", {1, 2, 4, 5, 7, 8, 10, 11}},
        {"PS7 - P200", x0},
        {"P100 + P200 - (P100 && P200)", x02},
        {"- P100 P200 + G3", x0},
        {"P100 - [G2 - (G3)]", x0},
        {"NS3", {}},
        {"P100 && G2 - G2", {}},
    };
    for (const auto& c : cases) {
        // The array goes in full of ones, yet "NS3" must give an empty set: the evaluator has to
        // discard earlier marks, whereas mark_nodes_in_entity adds to them.
        std::vector<int> m(12, 1);
        mark_nodes_in_logical_expression_1(c.text, m.data());
        EXPECT_EQ(marked(m), c.want) << c.text;
    }
}

// No command defines logical expressions: a reference of kind 10 stops with
// message 47 and its id, also when keyword slot 67 holds records (they are
// rigid-body inertia records, never expressions).
TEST_F(Marking, UndefinedLogicalExpressionStopsAndNamesTheId) {
    auto run = [](bool slot_filled) {
        dup2(2, 1);
        // Runs in the child only, so the slot stays as it was in the parent. The stored id 8 is
        // the very one referred to, which shows that the slot is not searched.
        if (slot_filled) define_expressions({{8, "P100"}});
        std::vector<int> m(12, 0);
        int kind = 10, id = 8;
        mark_nodes_in_entity(m.data(), kind, id, 41);
    };
    EXPECT_EXIT(run(false), ::testing::ExitedWithCode(1), "Invalid logical expression ID \\(8\\)");
    EXPECT_EXIT(run(true), ::testing::ExitedWithCode(1), "Invalid logical expression ID \\(8\\)");
}

namespace {

// Records (code, id, list) of a binary info file.
struct Record {
    int code, id;
    std::vector<int> list;
};

// Each record is a byte count, the payload (code, id, list) and one closing word, all of 32 bits.
// A node set {1, 2} has a count of 16: four payload words, of which the last two are the list, and
// the next record begins six words on. The file must consist of whole records.
std::vector<Record> binary_records(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    // Stream buffer iterators keep bytes that look like white space. The extra parentheses stop
    // the line from being parsed as a function declaration.
    std::vector<char> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto word = [&](size_t i) {
        int32_t w;
        // Copying the bytes avoids reading an int through a char buffer, which need not be aligned
        // for it.
        std::memcpy(&w, b.data() + 4 * i, 4);
        return w;
    };
    std::vector<Record> out;
    for (size_t i = 0; 4 * (i + 1) <= b.size();) {
        const int bytes = word(i);
        Record r{word(i + 1), word(i + 2), {}};
        for (int k = 2; k < bytes / 4; ++k) r.list.push_back(word(i + 1 + k));
        out.push_back(r);
        i += 2 + bytes / 4;
    }
    return out;
}

}  // namespace

TEST_F(Marking, SetEchoRecordsAndEmptySets) {
    namespace fs = std::filesystem;
    // The process id in the name keeps test processes running at the same time out of each other's
    // files.
    const fs::path dir = fs::temp_directory_path() / ("korvane_set_echo_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    iglobal(w::run_report) = 1;
    ASSERT_TRUE(korvane::set_output_folder(dir.string()));
    korvane::output_file_names();
    ASSERT_TRUE(korvane::open_run_report(false));
    ASSERT_TRUE(korvane::open_binary_info());
    attention_create((dir / "korvane.attn").c_str(), "1", "1");
    // Node set 12 repeats a node, 13 has only zeros; element set 4 repeats
    // element 1, 5 is empty; part set 7 = {100}, part set 8 empty.
    raw(kw_set_node, {3, 1, 0, 2, set_terminator, 12, 5, 5, set_terminator, 13, 0, 0, set_terminator});
    raw(kw_set_element, {4, 1, 1, set_terminator, 5, set_terminator});
    fill(ip_part_set_id, std::vector<int>{7, 8});
    // Set 8 starts and ends at entry 2 and is therefore empty; the list from the fixture, {100},
    // still serves set 7. The count has to be set by hand because part sets do not go through
    // raw().
    fill(ip_part_set_ptr, std::vector<int>{1, 2, 2});
    ip_pointer_count(kw_set_part) = 2;
    fill(ip_hexl_mass, std::vector<double>{2.0, 6.0});
    write_face_list();
    write_node_set_info();
    write_element_set_info();
    write_part_set_info();
    // The files are read back below, so buffered output has to reach the disk first. The run
    // report is only flushed here and stays open until the end of the test.
    korvane::close_binary_info();
    korvane::flush_run_report();
    korvane::attention_reset();

    std::map<std::pair<int, int>, std::vector<int>> got;
    for (const auto& r : binary_records(dir / "korvane.bnfo")) got[{r.code, r.id}] = r.list;
    const struct {
        int code, id;
        std::vector<int> list;
        const char* what;
    } want[] = {
        {1001, 0, {1, 7, 10, 4, 2, 5, 11, 8, 3, 6, 12, 9, 7, 8, 11, 10}, "face corners as user ids"},
        {2001, 3, {1, 2}, "node set, zero member left out"},
        {2001, 12, {5}, "node set, repeated node once"},
        {2003, 4, {1, 1}, "element set, repeated element twice"},
        {2004, 7, {100}, "part set"},
        {2004, 8, {}, "empty part set still written"},
    };
    for (const auto& w : want) {
        const auto key = std::make_pair(w.code, w.id);
        // The presence check must come before got[key], which would insert an empty list for a
        // missing key and let the empty part set 8 pass without a record.
        ASSERT_TRUE(got.count(key)) << w.what;
        EXPECT_EQ(got[key], w.list) << w.what;
    }
    EXPECT_FALSE(got.count(std::make_pair(2001, 13))) << "no record for a node set of zeros";
    EXPECT_FALSE(got.count(std::make_pair(2003, 5))) << "no record for an empty element set";

    std::ifstream attn(dir / "korvane.attn");
    std::stringstream ss;
    ss << attn.rdbuf();
    const std::string log = ss.str();
    for (const char* text : {"Empty node set", "node_set_id = 13", "Empty element set", "element_set_id = 5",
                             "Empty part set", "part_set_id = 8"})
        EXPECT_NE(log.find(text), std::string::npos) << text << " in\n" << log;

    std::ifstream info(dir / "korvane.info");
    std::stringstream is;
    is << info.rdbuf();
    const std::string report = is.str();
    // Part set 7 holds element 1 (mass 2, centre (0.5, 0.5, 0.5)).
    for (const char* text : {"  Mass                        2.0", "  x-center of gravity         0.5",
                             "  TITLE                       -no title-"})
        EXPECT_NE(report.find(text), std::string::npos) << text << " in\n" << report;
    korvane::close_run_report();
    fs::remove_all(dir);
}

TEST_F(Marking, PartsInGeometriesBeforeTheElementTablesExist) {
    // The same two hexahedra as stored node and element commands, node
    // coordinates not yet in the store: the parts come from the commands.
    std::vector<int> ids;
    std::vector<double> reals;
    for (int n = 1; n <= 12; ++n) {
        ids.push_back(n);
        // Taken from the store while the coordinates are still there; they are emptied further
        // down. Node n has its x, y and z at 3n - 2 to 3n, and two zeros make up the five reals
        // per node declared below.
        const auto x = db_segment(ip_node_coord);
        reals.insert(reals.end(), {x(3 * n - 2), x(3 * n - 1), x(3 * n), 0, 0});
    }
    const int hex_card = 3;
    struct Case {
        int geometry;
        std::vector<int> want;  // marks of parts 100 and 200
    } cases[] = {{2, {1, 1}}, {3, {1, 0}}};
    // Gives the marks of both parts for one geometry, so the same question can be put before and
    // after the source of the data changes. Geometry 3 keeps only nodes at x = 0, hence part 100
    // alone.
    auto marks_of = [](int g) {
        int kind = 0;
        double d[16];
        get_geo_data(g, kind, d, 0);
        std::vector<int> pm(2, 0);
        mark_parts_in_set_2(pm.data(), d, kind);
        return pm;
    };
    for (const auto& c : cases) EXPECT_EQ(marks_of(c.geometry), c.want) << "element tables, geometry " << c.geometry;
    fill(ip_ikey.at(1), ids);
    fill(ip_rkey.at(1), reals);
    ip_pointer(1, 2) = 1;
    ip_pointer(1, 3) = 5;
    ip_pointer_count(1) = 12;
    // Ten integers per element: its id, the part and eight nodes. The part is a user id here (100,
    // 200), unlike the internal index in ip_hexl_pid, yet the marks must come out in the same
    // positions.
    fill(ip_ikey.at(hex_card), std::vector<int>{1, 100, 1, 2, 5, 4, 7, 8, 11, 10, 2, 200, 2, 3, 6, 5, 8, 9, 12, 11});
    ip_pointer(hex_card, 2) = 10;
    ip_pointer_count(hex_card) = 2;
    // With the coordinates gone, the second round has to find node positions and parts in the
    // stored commands, and must reach the same marks as the first.
    fill(ip_node_coord, std::vector<double>{});
    for (const auto& c : cases) EXPECT_EQ(marks_of(c.geometry), c.want) << "stored commands, geometry " << c.geometry;
}
