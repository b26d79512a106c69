// Face chunks, node splitting in the structure chunks, and the listings.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>

#include "model_fixture.h"
#include "zel_output/OutputAttributesToml.h"
#include "zel_output/output_attribute_names.h"
#include "zel_output/output_face_writer.h"
#include "zel_output/output_listing.h"
#include "zel_output/write_output.h"
#include "zel_reader.h"

namespace {

const Korvane::OutputAttributeSettings kDefaults{};
const zel_output::OutputAttributeNames kNames;

// Round-trips raw writer output through the file reader, since the reader takes a path. The
// process id and the static counter keep paths distinct between parallel runs and between calls in
// one process. The temporary stream closes at the end of its statement, so the bytes are flushed
// before the read. EXPECT_EQ doesn't return on failure, so the file is still removed.
std::vector<zel_reader::Chunk> chunks_of(const std::string& bytes) {
    static int serial = 0;
    const std::string path =
        testing::TempDir() + "/zel_faces_" + std::to_string(getpid()) + "_" + std::to_string(++serial) + ".bin";
    std::ofstream(path, std::ios::binary) << bytes;
    const auto f = zel_reader::read(path, false);
    EXPECT_EQ(f.error, "");
    std::remove(path.c_str());
    return f.chunks;
}

// Three faces, two exterior (0 and 2) and one interior (1). The views hold raw pointers into these
// vectors, so the object must outlive any view and the vectors must not be resized while one is in
// use.
struct Faces {
    // Six node entries per face, the first four being 1-based corners with 0 for a missing one.
    // Face 0 starts 1, 2, 3, 0 and comes out as 11, 12, 13, 0.
    std::vector<int> external{1, 0, 2}, nodes{1, 2, 3, 0, 1, 0, 4, 5, 6, 7, 2, 0, 2, 3, 4, 0, 1, 0};
    std::vector<int> elements{100, 0, 300}, parts{2, 0, 1};
    // Thirteen slots of three faces, indexed slot * 3 + face. Parentheses are needed, as braces
    // would build a two-element vector.
    std::vector<float> values = std::vector<float>(13 * 3, 0.0f);
    std::vector<char> names = std::vector<char>(13 * 40, ' ');
    std::vector<int> flags = std::vector<int>(13, 0);
    std::vector<int> node_ids{11, 12, 13, 14, 15, 16, 17}, part_ids{7, 9};
    // Must stay declared after node_ids and part_ids: members initialise in declaration order and
    // this one takes their data pointers.
    zel_output::IdMaps ids{7, node_ids.data(), 2, part_ids.data()};
    zel_output::FaceView view() {
        zel_output::FaceView v;
        v.face_count = 3;
        v.face_external = external.data();
        v.face_nodes = nodes.data();
        v.face_elements = elements.data();
        v.face_parts = parts.data();
        v.face_values = values.data();
        v.face_value_names = names.data();
        v.face_value_flags = flags.data();
        return v;
    }
};

TEST(FaceChunks, ExteriorFacesAndEnabledSlots) {
    Faces f;
    f.flags[6] = 1;
    const std::string name = "Contact pressure";
    std::copy(name.begin(), name.end(), f.names.begin() + 6 * 40);
    f.values[6 * 3 + 0] = 2.5f;
    f.values[6 * 3 + 1] = 99.0f;  // interior face: not written
    f.values[6 * 3 + 2] = -1.0f;
    zel_output::FaceWriter writer(5, 0, &kDefaults, &kNames, &f.ids);
    // One more entry than there are parts, so the unused last one can be checked as well.
    zel_output::MinMaxTable table(3);
    std::ostringstream out;
    writer.writeData(out, 4, table, 3, f.view());
    const auto c = chunks_of(out.str());
    ASSERT_EQ(c.size(), 2u) << "structure and the one enabled slot";
    EXPECT_EQ(c[0].tag, 1066);
    ASSERT_EQ(c[0].words(), 12u) << "two exterior faces of six words";
    EXPECT_EQ(c[0].i32(0), 100);
    // Part index 2 of face 0 maps to part_ids[1], which is 9.
    EXPECT_EQ(c[0].i32(1), 9);
    EXPECT_EQ(c[0].i32(2), 11);
    EXPECT_EQ(c[0].i32(5), 0) << "a missing fourth corner stays 0";
    EXPECT_EQ(c[0].i32(6), 300);
    EXPECT_EQ(c[1].tag, 1067);
    EXPECT_EQ(c[1].i32(0), 3995);
    EXPECT_EQ(c[1].name_at(4).substr(0, name.size()), name);
    // Eleven header words, one for the id and ten for the 40-character name, then one value per
    // exterior face.
    ASSERT_EQ(c[1].words(), 11u + 2u);
    EXPECT_EQ(c[1].f32(11), 2.5f);
    EXPECT_EQ(c[1].f32(12), -1.0f);
    // One entry per enabled slot. Part 1 owns only face 2 (-1.0) and part 2 only face 0 (2.5), so
    // each range comes from a single value.
    ASSERT_EQ(table[0].size(), 1u);
    EXPECT_EQ(table[0][0].partId, 7);
    EXPECT_EQ(table[0][0].min, -1.0f);
    EXPECT_EQ(table[1][0].max, 2.5f);
    EXPECT_EQ(table[2][0].partId, 0) << "a slot beyond the parts";
    EXPECT_EQ(table[2][0].min, 0.0f) << "a part without exterior faces";
}

TEST(FaceChunks, RefinedInterfaces) {
    // k = 1: k, 4 + 4 node ids, 2 element ids; then k = 0: k, 4 node ids, 1 element id
    std::vector<int> records{1, 1, 2, 3, 4, 5, 6, 7, 8, 50, 51, 0, 9, 9, 9, 9, 60};
    zel_output::RefineView v{2, records.data(), static_cast<std::int64_t>(records.size())};
    zel_output::FaceWriter writer(5, 0, &kDefaults, &kNames);
    std::ostringstream out;
    writer.setRefineInterface(out, 0, v);
    const auto c = chunks_of(out.str());
    ASSERT_EQ(c.size(), 1u);
    EXPECT_EQ(c[0].i32(0), 2);
    ASSERT_EQ(c[0].words(), 1u + records.size());
    // Word 0 is the record count, so the last of the 17 record words sits at index 17.
    EXPECT_EQ(c[0].i32(17), 60);

    std::vector<int> bad{-2, 0, 0, 0, 0, 0};
    std::ostringstream none;
    EXPECT_THROW(writer.setRefineInterface(none, 0, {1, bad.data(), 6}), zel_output::OutputError);
    // k = 3 needs 21 words but only 3 are given.
    std::vector<int> short_record{3, 1, 2};
    EXPECT_THROW(writer.setRefineInterface(none, 0, {1, short_record.data(), 3}), zel_output::OutputError)
        << "a record running past the array";
    // Both rejections must happen before any byte is written, so a bad record can't leave half a
    // chunk behind.
    EXPECT_TRUE(none.str().empty());
}

TEST(NodeSplitting, StructureMovesToEveryStateFile) {
    fixture::TempDir dir;
    std::filesystem::create_directory("out");
    fixture::Model model;
    std::vector<int> split(fixture::Model::kNodes, 0);
    // Indexed by node number minus one, holding a 1-based master; 0 leaves a node as it is.
    split[2] = 9;  // node 3 is written as node 9 in the connectivity
    zel_output::reset_output_manager();
    for (int f = 0; f < 2; ++f) {
        zel_output::OutputCall call;
        call.folder = "out/";
        // The counter starts at 1 while the state file names start at 0000.
        call.output_counter = f + 1;
        call.views = model.views();
        call.views.node.split_node_count = 1;
        call.views.node.split_to_master = split.data();
        zel_output::write_output_(call);
    }
    zel_output::reset_output_manager();
    const auto init = zel_reader::read("out/korvane.zel", true);
    ASSERT_EQ(init.error, "");
    EXPECT_FALSE(zel_reader::find(init.chunks, 1009)) << "no structure in the init file with node splitting";
    for (const char* name : {"out/korvane_0000.zel", "out/korvane_0001.zel"}) {
        const auto state = zel_reader::read(name, false);
        ASSERT_EQ(state.error, "");
        const zel_reader::Chunk* hex = nullptr;
        int structures = 0;
        for (const auto& c : state.chunks)
            if (c.tag == 1009) {
                ++structures;
                // Points into this iteration's chunks, so it can't be used after the state goes
                // out of scope.
                if (c.i32(0) == 2) hex = &c;
            }
        EXPECT_EQ(structures, 2) << name;
        ASSERT_TRUE(hex);
        EXPECT_EQ(hex->i32(11), 101);
        // Connectivity starts at word 11, so word 13 is the third corner: node 3 becomes 9,
        // written with id 109. Word 11 keeps 101 because its entry is 0.
        EXPECT_EQ(hex->i32(13), 109) << "split node mapped to its master";
    }
}

TEST(Listings, OutputsAndAttributes) {
    std::ostringstream out, attr;
    zel_output::print_output_list(out);
    zel_output::print_attribute_list(attr);
    // Column spacing is part of these matches, so a changed width in the listing fails them.
    EXPECT_NE(out.str().find(" 1021  range table of the frame"), std::string::npos) << out.str();
    EXPECT_NE(attr.str().find("sph.scalar       volumentric_strain"), std::string::npos) << attr.str();
    EXPECT_NE(attr.str().find("fe.scalar        principal_stress     off"), std::string::npos);
    EXPECT_NE(attr.str().find("    23  Displacement Z"), std::string::npos);
    // The search starts at the row for id 0, so only the id table from there on is checked.
    EXPECT_EQ(attr.str().find("Unknown\n", attr.str().find("    0  Stress XX")), std::string::npos)
        << "ids without a name are not listed";
}

}  // namespace
