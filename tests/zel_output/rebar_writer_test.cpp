// Rebar chunks of the result database read back with the independent reader.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "zel_output/output_rebar_writer.h"
#include "zel_reader.h"

namespace {

using zel_output::MinMax;

// The reader takes only a path, so the bytes go through a temporary file whose name carries the
// process id, which keeps test processes running at once apart. The unnamed stream is destroyed at
// the end of its statement, so the data is flushed and closed before the read. A parse error fails
// the test but still returns the chunks read up to that point.
std::vector<zel_reader::Chunk> chunks_of(const std::string& bytes) {
  const auto path = std::filesystem::temp_directory_path() / ("korvane_rebar_chunks_" + std::to_string(::getpid()));
  std::ofstream(path, std::ios::binary) << bytes;
  const zel_reader::File f = zel_reader::read(path.string(), false);
  std::filesystem::remove(path);
  EXPECT_EQ(f.error, "");
  return f.chunks;
}

// Returns the first entry that matches both name and attribute, or null. The pointer leads into
// the row itself, so it must not be used after the row has grown.
const MinMax* find(const std::vector<MinMax>& row, const std::string& name, int attribute) {
  for (const MinMax& m : row)
    if (m.name == name && m.attribute == attribute) return &m;
  return nullptr;
}

TEST(RebarChunks, StructureFailureScalarsAndPartRanges) {
  // Three rebars of parts 7, 7 and 4 (part slots 1, 1, 2) over nodes 1-2,
  // 2-3 and 3-4 (user ids 11 to 14); the second has failed.
  std::vector<int> ints(300, 0);
  std::vector<double> reals(300, 0.0);
  const int slot[3] = {1, 1, 2}, part[3] = {7, 7, 4}, failed[3] = {0, 1, -1};
  for (int r = 0; r < 3; ++r) {
    // Each rebar owns 100 consecutive words in both arrays, hence 300 for three. Words 6 and 7 are
    // node indexes counted from 1: r = 2 gives nodes 3 and 4.
    ints[100 * r + 5] = slot[r];
    ints[100 * r + 6] = r + 1;
    ints[100 * r + 7] = r + 2;
    ints[100 * r + 8] = failed[r];
    ints[100 * r + 9] = part[r];
    reals[100 * r + 3] = 0.01 * (r + 1);    // diameter
    reals[100 * r + 10] = 100.0 * (r + 1);  // axial stress
  }
  const int node_ids[4] = {11, 12, 13, 14};
  zel_output::IdMaps ids;
  ids.node_count = 4;
  ids.node_ids = node_ids;
  zel_output::RebarView view{3, ints.data(), reals.data()};
  const double x[12] = {0, 0, 0, 1, 0, 0, 2, 0, 0, 3, 0, 0};
  const double x0[12] = {0, 0, 0, 1, 0, 0, 2, 0, 0, 2, 0, 0};
  const double v[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, -2};
  zel_output::NodeView nodes;
  nodes.node_count = 4;
  nodes.coordinates = x;
  nodes.initial_coordinates = x0;
  nodes.velocities = v;

  // Parts are listed once each in order of first appearance, not sorted: 7, 7, 4 gives 7, 4.
  EXPECT_EQ(zel_output::RebarWriter::internalToUserList(3, ints.data()), (std::vector<std::int32_t>{7, 4}));
  std::ostringstream init, state;
  zel_output::RebarWriter(5, 0, nullptr, nullptr, &ids).writeInit(init, 3, view);
  zel_output::MinMaxTable table(2);
  zel_output::RebarWriter(5, 0, nullptr, nullptr, &ids).writeData(state, 3, table, view, nodes);

  const auto structure = chunks_of(init.str());
  ASSERT_EQ(structure.size(), 1u);
  EXPECT_EQ(structure[0].tag, 1029);
  EXPECT_EQ(structure[0].frame, 0);
  // Three rebars of three 4-byte words: the part user id, then the user ids of both end nodes.
  ASSERT_EQ(structure[0].payload.size(), 36u);
  const int expected[9] = {7, 11, 12, 7, 12, 13, 4, 13, 14};
  for (int k = 0; k < 9; ++k) EXPECT_EQ(structure[0].i32(k), expected[k]) << "word " << k;

  const auto chunks = chunks_of(state.str());
  ASSERT_EQ(chunks.size(), 7u);
  EXPECT_EQ(chunks[0].tag, 1030);
  EXPECT_EQ(chunks[0].i32(0), 0);
  EXPECT_EQ(chunks[0].i32(1), 1);
  EXPECT_EQ(chunks[0].i32(2), 0) << "a negative failure word is not failed";
  const char* names[6] = {"Diameter", "Damage", "Effective plastic strain", "Axial stress", "Axial force",
                          "Shear stress"};
  for (int k = 0; k < 6; ++k) {
    EXPECT_EQ(chunks[1 + k].tag, 1031);
    EXPECT_EQ(chunks[1 + k].frame, 3);
    // 40 name bytes and three floats, so the value of rebar r is at word 10 + r. Word 11 of the
    // axial stress chunk is therefore the second rebar's 200.
    EXPECT_EQ(chunks[1 + k].payload.size(), 52u);
    EXPECT_EQ(chunks[1 + k].name_at(0), names[k]);
  }
  EXPECT_FLOAT_EQ(chunks[1].f32(10), 0.01f);
  EXPECT_FLOAT_EQ(chunks[1].f32(12), 0.03f);
  EXPECT_FLOAT_EQ(chunks[4].f32(11), 200.0f);
  // Ranges: row 0 is part 7, row 1 part 4.
  const MinMax* d7 = find(table[0], "Diameter", 53);
  const MinMax* d4 = find(table[1], "Diameter", 53);
  ASSERT_NE(d7, nullptr);
  ASSERT_NE(d4, nullptr);
  // Slot 1 covers the first two rebars, so its range runs from 0.01 to 0.02, while slot 2 has only
  // the third.
  EXPECT_FLOAT_EQ(d7->min, 0.01f);
  EXPECT_FLOAT_EQ(d7->max, 0.02f);
  EXPECT_EQ(d7->partId, 7);
  EXPECT_EQ(d7->entity, 8);
  EXPECT_EQ(d7->status, 5);
  EXPECT_FLOAT_EQ(d4->min, 0.03f);
  EXPECT_EQ(d4->partId, 4);
  // Six scalars, three coordinates, four displacements, four velocities.
  EXPECT_EQ(table[0].size(), 17u);
  EXPECT_EQ(table[1].size(), 17u);
  // Part 4's rebar ends at nodes 3 and 4: node 4 moved by 1 along x and moves at -2 along z.
  const MinMax* dx = find(table[1], "", 21);
  const MinMax* vm = find(table[1], "", 28);
  ASSERT_NE(dx, nullptr);
  ASSERT_NE(vm, nullptr);
  EXPECT_FLOAT_EQ(dx->max, 1.0f);
  // The only nonzero velocity component is -2, so a maximum of 2 shows that this entry ranges over
  // the magnitude and not over a signed component.
  EXPECT_FLOAT_EQ(vm->max, 2.0f);
  // The same frame written again widens the entries instead of adding more.
  std::ostringstream again;
  zel_output::RebarWriter(5, 0, nullptr, nullptr, &ids).writeData(again, 3, table, view, nodes);
  EXPECT_EQ(table[0].size(), 17u);
}

}  // namespace
