// Hash, cell-table, polygon-geometry and broad-collision kernels of the GPU
// contact search on emulated devices.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "gpu/contact_kernels.h"
#include "gpu/emulation.h"
#include "gpu/gpu_error.h"
#include "gpu/gpu_memory.h"
#include "gpu/runtime.h"
#include "gpu/sort_reduce.h"
#include "tests/gpu/device_arrays.h"

namespace {

using namespace gpu;

using gpu::test::device;
using gpu::test::host;

// Device array of n value-initialised elements. Tests that must prove a kernel writes its zeros
// itself use a marker fill instead.
template <class T>
T* zeros(std::size_t n) {
  return device(std::vector<T>(n, T{}));
}
// Gives each test a fresh one-device machine and a stream. The termination flag is global state,
// so it is cleared before the test and checked after it: a kernel that reports an error by asking
// for termination fails the test even if its outputs look right.
struct ContactKernels : ::testing::Test {
  void SetUp() override {
    emu::configure("devices=1");
    setPendingTermination(false);
    rt::streamCreate(&stream);
  }
  void TearDown() override {
    rt::streamDestroy(stream);
    EXPECT_FALSE(getPendingTermination());
  }
  rt::Stream stream = nullptr;
};

// Grid of unit cells over the cube from 0 to cells on each axis. The origin and the remaining
// fields keep the zeros of the value initialisation, so a point's cell number along an axis is
// simply its coordinate rounded down.
contact::ContactParams unitGrid(std::uint32_t cells) {
  contact::ContactParams g{};
  g.endX = g.endY = g.endZ = static_cast<float>(cells);
  g.cellX = g.cellY = g.cellZ = 1.0f;
  g.nx = g.ny = g.nz = cells;
  g.rx = g.ry = g.rz = 1;
  return g;
}

// The key of cell (i, j, k) is (k ny + j) nx + i, and boxes that take no part get the number of
// cells plus 1, here 65. Box 1 at (1.5, 2.5, 3.5) lies in cell (1, 2, 3) and gets (3 x 4 + 2) x 4
// + 1 = 57.
TEST_F(ContactKernels, PolygonHashKeysBoundaryInsideBeyondAndInactiveOutside) {
  const contact::ContactParams g = unitGrid(4);
  // The smallest float above 4. Together with the box at exactly 4 it fixes the limit to the last
  // bit: the end face still belongs to the grid, the next number does not.
  const float beyond = std::nextafter(4.0f, 5.0f);
  const std::vector<Float4> boxes = {{0.5f, 0.5f, 0.5f, 0.1f}, {1.5f, 2.5f, 3.5f, 0.1f}, {0.0f, 0.0f, 0.0f, 0.1f},
                                     {4.0f, 1.0f, 1.0f, 0.1f}, {beyond, 1.0f, 1.0f, 0.1f}, {0.5f, 0.5f, 0.5f, 0.1f},
                                     {0.5f, 0.5f, 0.5f, 0.1f}};
  // The last two boxes have the position of box 0 but are not hashed. The word 4 is not zero, yet
  // its bit 0 is clear, so the kernel has to test that bit and not the whole word.
  const std::vector<std::int32_t> activity = {1, 1, 1, 1, 1, 0, 4};
  auto* key = zeros<std::uint32_t>(7);
  auto* index = zeros<std::uint32_t>(7);
  contact::kernelContactCalculateHash(key, index, device(boxes), device(activity), &g, 7, stream);
  rt::streamSynchronize(stream);
  const std::uint32_t outside = 4 * 4 * 4 + 1;
  // x = 4 lies on the end face: cell 4 wraps to 0 through the modulo.
  EXPECT_EQ(host(key, 7), (std::vector<std::uint32_t>{0, (3 * 4 + 2) * 4 + 1, 0, (1 * 4 + 1) * 4 + 0, outside,
                                                       outside, outside}));
  EXPECT_EQ(host(index, 7), (std::vector<std::uint32_t>{0, 1, 2, 3, 4, 5, 6}));
}

// Runs of keys that cross block boundaries, with keys that never occur.
TEST_F(ContactKernels, CellTablesFromSortedKeysAcrossBlocks) {
  std::vector<std::uint32_t> keys;
  for (std::uint32_t k = 0; k < 700; ++k) keys.push_back(3 * (k / 100));  // keys 0, 3, ..., 18
  const std::uint32_t n = static_cast<std::uint32_t>(keys.size()), cells = 20;
  // The tables start at 77, so the zeros expected for cells without a key must come from the
  // kernel. A caller may therefore hand over the tables of the step before.
  auto* start = device(std::vector<std::int32_t>(cells, 77));
  auto* end = device(std::vector<std::int32_t>(cells, 77));
  contact::kernelContactFindCellStart(start, end, device(keys), n, cells, stream);
  rt::streamSynchronize(stream);
  const auto s = host(start, cells), e = host(end, cells);
  for (std::uint32_t c = 0; c < cells; ++c) {
    // The seven keys present are 0, 3, ..., 18, each in a run of 100. For cell 6 the run is number
    // 2 and covers entries 200 to 299: start 200, end 300, the end being one past the last entry.
    // Cell 19 is empty, with start and end both 0.
    if (c % 3 == 0 && c / 3 < 7) {
      EXPECT_EQ(s[c], static_cast<int>(100 * (c / 3))) << c;
      EXPECT_EQ(e[c], static_cast<int>(100 * (c / 3) + 100)) << c;
    } else {
      EXPECT_EQ(s[c], 0) << c;
      EXPECT_EQ(e[c], 0) << c;
    }
  }
  // The size-bin table gives the same; the count per bin is end - start.
  auto* s2 = zeros<std::int32_t>(cells);
  auto* e2 = zeros<std::int32_t>(cells);
  auto* count = zeros<std::int32_t>(cells);
  // Unlike the first table kernel, this one is given tables that are already zero. The count
  // kernel after it works from its two results, so the order of the calls matters; bin 6 gives 300
  // - 200 = 100 and the empty bin 7 gives 0 - 0.
  contact::kernelFindStartEnd(s2, e2, device(keys), n, static_cast<std::int32_t>(cells));
  contact::kernelCalcNumPerCell(count, s2, e2, static_cast<std::int32_t>(cells), stream);
  rt::streamSynchronize(stream);
  EXPECT_EQ(host(s2, cells), s);
  const auto c = host(count, cells);
  EXPECT_EQ(c[6], 100);
  EXPECT_EQ(c[7], 0);
}

TEST_F(ContactKernels, ReorderGathersBoxesAndActivityIntoSortedOrder) {
  // After the sort, entry s of the index array names the box that belongs in slot s: slot 0 takes
  // box 2, slot 1 box 0 and slot 2 box 1. The radii 10, 11 and 12 and the activity words serve as
  // labels that show where each box went.
  const std::vector<std::uint32_t> sortedKeys = {1, 1, 4}, sortedIndex = {2, 0, 1};
  const std::vector<Float4> boxes = {{0, 0, 0, 10}, {0, 0, 0, 11}, {0, 0, 0, 12}};
  const std::vector<std::int32_t> act = {5, 6, 7};
  auto* start = zeros<std::int32_t>(6);
  auto* end = zeros<std::int32_t>(6);
  auto* boxOut = zeros<Float4>(3);
  auto* actOut = zeros<std::int32_t>(3);
  contact::kernelContactReorderDataAndFindCellStart(start, end, device(sortedKeys), device(sortedIndex), boxOut, actOut,
                                                    device(boxes), device(act), 3, 6);
  // Key 1 fills slots 0 and 1, so cell 1 runs from 0 to 2; key 4 has slot 2, so cell 4 runs from 2
  // to 3. A start of 0 alone does not mean an empty cell, as cell 1 shows; start and end have to
  // be compared.
  EXPECT_EQ(host(start, 6), (std::vector<std::int32_t>{0, 0, 0, 0, 2, 0}));
  EXPECT_EQ(host(end, 6), (std::vector<std::int32_t>{0, 2, 0, 0, 3, 0}));
  const auto b = host(boxOut, 3);
  EXPECT_EQ(b[0].w, 12.0f);
  EXPECT_EQ(b[1].w, 10.0f);
  EXPECT_EQ(b[2].w, 11.0f);
  EXPECT_EQ(host(actOut, 3), (std::vector<std::int32_t>{7, 5, 6}));
}

TEST_F(ContactKernels, GridHashFilters) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Points 0, 1 and 2 lie in cells 0, 1 and 2 of the 2 x 2 x 2 grid. Point 3 is inside but has
  // flag 0, and point 4 is flagged but lies beyond x = 2, so both get the outside key 9 in every
  // mode.
  const std::vector<Float4> pts = {{0.5f, 0.5f, 0.5f, 0}, {1.5f, 0.5f, 0.5f, 0}, {0.5f, 1.5f, 0.5f, 0},
                                   {0.5f, 0.5f, 1.5f, 0}, {2.5f, 0.5f, 0.5f, 0}};
  const std::vector<std::uint32_t> flags = {1, 1, 1, 0, 1};
  // The value of point i is entry 2 i + 1: 2, 3, not a number, 2 and 2. The 9s in between are
  // larger than both non-zero thresholds, so a wrong stride or offset would change the keys of
  // mode 1.
  const std::vector<float> values = {9, 2.0f, 9, 3.0f, 9, nan, 9, 2.0f, 9, 2.0f};  // stride 2, offset 1
  const std::uint32_t out = 2 * 2 * 2 + 1;
  struct Case {
    std::uint32_t mode;
    float threshold;
    std::vector<std::uint32_t> keys;
  };
  // Mode 1 keeps values above the threshold (3 > 2.5, point 1), mode 2 those below it (2 < 2.5,
  // point 0) and mode 3 those equal to it. Point 2 holds no number and fails all three
  // comparisons, while modes 0 and 7 do not look at the value and give it its cell.
  const Case cases[] = {
      {0, 0.0f, {0, 1, 2, out, out}},    // every in-box point with the flag
      {7, 0.0f, {0, 1, 2, out, out}},    // an unknown mode hashes like mode 0
      {1, 2.5f, {out, 1, out, out, out}},  // value > threshold; NaN fails
      {2, 2.5f, {0, out, out, out, out}},
      {3, 2.0f, {0, out, out, out, out}},  // only exact equality
  };
  for (const Case& c : cases) {
    auto* key = zeros<std::uint32_t>(5);
    auto* index = zeros<std::uint32_t>(5);
    grid::HashCriterion crit{device(values), c.mode, 2, 1, c.threshold, 1};
    grid::kernelGridCalculateHash(key, index, device(pts), device(flags), {0, 0, 0}, {2, 2, 2}, {1, 1, 1}, {2, 2, 2},
                                  crit, 5, stream);
    rt::streamSynchronize(stream);
    EXPECT_EQ(host(key, 5), c.keys) << "mode " << c.mode;
  }
}

// Nodes (x, y, z) per node; polygons as (a, b, c, edge bits) counted from 0.
struct Mesh {
  std::vector<double> coords;
  std::vector<std::int32_t> list;
  int nodes() const { return static_cast<int>(coords.size() / 3); }
  int polygons() const { return static_cast<int>(list.size() / 4); }
  // Single-precision copy of the nodes for kernels that take Float4 positions; the fourth
  // component is not used for a coordinate and stays 0.
  std::vector<Float4> floats() const {
    std::vector<Float4> f;
    for (int i = 0; i < nodes(); ++i)
      f.push_back({static_cast<float>(coords[3 * i]), static_cast<float>(coords[3 * i + 1]),
                   static_cast<float>(coords[3 * i + 2]), 0});
    return f;
  }
  // A square plate of m x m cells at height z split in triangles, facing up
  // or down.
  void plate(int m, double size, double z, bool up, double shift = 0.0) {
    // Node numbers start after the nodes already present, so several plates can share one mesh. A
    // plate adds 2 m m polygons in a fixed cell order, whichever way it faces; polygon t of one
    // plate therefore has its counterpart at the same place in the next plate of equal m.
    const int base = nodes();
    for (int j = 0; j <= m; ++j)
      for (int i = 0; i <= m; ++i) {
        coords.push_back(shift + size * i / m);
        coords.push_back(shift + size * j / m);
        coords.push_back(z);
      }
    for (int j = 0; j < m; ++j)
      for (int i = 0; i < m; ++i) {
        // Corners of the cell counted around it. With m = 2, base 0, i = 1 and j = 0 they are
        // nodes 1, 2, 5 and 4; the diagonal from a to c splits the cell into two triangles.
        const int a = base + j * (m + 1) + i, b = a + 1, c = a + m + 2, d = a + m + 1;
        const int tri[2][3] = {{a, b, c}, {a, c, d}};
        for (const auto& t : tri) {
          list.push_back(t[0]);
          // Swapping the second and third corner turns the normal round, which is all that
          // distinguishes a plate facing down from one facing up.
          list.push_back(up ? t[1] : t[2]);
          list.push_back(up ? t[2] : t[1]);
          list.push_back(0);
        }
      }
  }
};

TEST_F(ContactKernels, NormalAreaHeightAndBoxOfATriangle) {
  Mesh m;
  // Polygon 0 is a right triangle with legs 2 and 1, so its area is 1, and its height of 2 equals
  // twice the area over the edge of length 1. Polygon 1 has its three corners in one point and
  // would give 0 / 0 for a normal formed without a check.
  m.coords = {0, 0, 0, 2, 0, 0, 0, 1, 0, 5, 5, 5, 5, 5, 5, 5, 5, 5};
  m.list = {0, 1, 2, 0, 3, 4, 5, 0};
  auto* normal = zeros<Float4>(2);
  auto* height = zeros<float>(2);
  auto* act = device(std::vector<std::int32_t>{1, 1});
  contact::kernelContactPolygonNormalArea(act, device(m.list), device(m.coords), normal, height, 2, stream);
  rt::streamSynchronize(stream);
  const auto nv = host(normal, 2);
  EXPECT_FLOAT_EQ(nv[0].z, 1.0f);  // (a - b) x (a - c)
  EXPECT_FLOAT_EQ(nv[0].w, 1.0f);
  EXPECT_FLOAT_EQ(host(height, 2)[0], 2.0f);
  EXPECT_EQ(nv[1].w, 0.0f) << "a degenerate polygon gets no area and no NaN";
  EXPECT_EQ(host(height, 2)[1], 0.0f);

  auto* box = zeros<Float4>(2);
  auto* size = zeros<float>(2);
  // Widths of the boxes before the call; the kernel replaces them and compares the new width of a
  // polygon with the old one.
  auto* width = device(std::vector<float>{0.001f, 0.0f});
  const std::vector<float> zero(4, 0.0f);
  // The stored penetration 0.1 and the half budget 0.25 add up to the extrusion of 0.35. Polygon 0
  // becomes 2 + 0.5 = 2.5 by 1 + 0.5 = 1.5 by 0.7, and the 7 is the default width for polygons
  // whose own width cannot be used.
  contact::kernelContactPolygonBoundingBox(act, device(std::vector<float>{0.1f, 0}), device(std::vector<float>{0, 0}),
                                           device(m.list), device(m.floats()), box, 0.0f, 7.0f, 0.25f, size, width,
                                           device(zero), 2, stream);
  rt::streamSynchronize(stream);
  const auto b = host(box, 2);
  const auto w = host(width, 2), s = host(size, 2);
  // Extruded along z by 0.35 each way; x and y keep the triangle's extent
  // plus twice the half budget.
  EXPECT_FLOAT_EQ(b[0].x, 1.0f);
  EXPECT_FLOAT_EQ(b[0].y, 0.5f);
  EXPECT_FLOAT_EQ(b[0].z, 0.0f);
  // The fourth component is half the space diagonal of the extruded box, here about 1.5: the
  // radius of a sphere around the box centre that encloses the box.
  EXPECT_FLOAT_EQ(b[0].w, 0.5f * std::sqrt(2.5f * 2.5f + 1.5f * 1.5f + 0.7f * 0.7f));
  EXPECT_EQ(w[1], 7.0f) << "degenerate: default width";
  EXPECT_EQ(s[1], 0.0f);
  // The first polygon grew from 0.001 to 2.5: more than 1000-fold.
  EXPECT_EQ(w[0], 7.0f);
  EXPECT_EQ(host(act, 2)[0], 0) << "bit 0 of the activity word flipped";
}

TEST_F(ContactKernels, SizeGroupsAndBinWidths) {
  const std::vector<float> sizes = {0.5f, 1.0f, 1.5f, 9.0f, 0.0f};
  auto* index = zeros<std::uint32_t>(5);
  auto* key = zeros<std::uint32_t>(5);
  const std::vector<float> widths = {1.0f, 2.0f, 4.0f};
  contact::kernelSetBoxSizeOrder(device(sizes), index, key, widths.data(), 3, 5);
  // A width is the upper limit of its bin and belongs to it: size 1.0 stays in bin 0, 1.5 goes to
  // bin 1. Size 9 lies beyond the last width 4 and is put into the last bin instead of being
  // dropped.
  EXPECT_EQ(host(key, 5), (std::vector<std::uint32_t>{0, 0, 1, 2, 0}));
  contact::kernelSetBoxSizeOrderEven(device(sizes), index, key, 0.5f, 4, 5);
  // Even bins of width 0.5, again with the upper limit included: 0.5 falls in bin 0, 1.0 in bin 1
  // and 1.5 in bin 2. Size 9 is held at the last of the 4 bins and size 0 at the first.
  EXPECT_EQ(host(key, 5), (std::vector<std::uint32_t>{0, 1, 2, 3, 0}));
  EXPECT_EQ(host(index, 5), (std::vector<std::uint32_t>{0, 1, 2, 3, 4}));
  auto* width = zeros<float>(2);
  contact::kernelGetWidth(width, device(std::vector<std::uint32_t>{0, 1, 2, 3}), device(std::vector<std::int32_t>{1, 3}),
                          0.5f, 2);
  // The width of a group is the upper limit of the bin found at its given position: bin 1 at
  // position 1 gives 2 x 0.5 = 1, bin 3 at position 3 gives 4 x 0.5 = 2.
  EXPECT_EQ(host(width, 2), (std::vector<float>{1.0f, 2.0f}));
  auto* idx = device(std::vector<std::uint32_t>{2, 0, 1});
  contact::kernelSetCorrectIndex(idx, device(std::vector<std::uint32_t>{10, 11, 12}), 3, stream);
  rt::streamSynchronize(stream);
  // Each entry is replaced by the table entry it points to: 2 becomes 12, 0 becomes 10, 1 becomes
  // 11. This turns positions within a group back into polygon numbers.
  EXPECT_EQ(host(idx, 3), (std::vector<std::uint32_t>{12, 10, 11}));
}

TEST_F(ContactKernels, FaceBulgesOfFlatAndCurvedFaces) {
  // Nine-node quadrilateral (type 3) with its centre node raised by 0.3, a
  // flat four-node face (type 1), and a face on an interior side (no bulge).
  std::vector<Float4> nodes;
  for (int j = 0; j < 3; ++j)
    for (int i = 0; i < 3; ++i) nodes.push_back({float(i), float(j), (i == 1 && j == 1) ? 0.3f : 0.0f, 0});
  // corners 0 2 8 6, mid-sides 1 5 7 3, centre 4
  const std::vector<std::int32_t> faceNodes = {0, 2, 8, 6, 1, 5, 7, 3, 4, 0, 2, 8, 6};
  // Face 1 starts at entry 9, the four corners alone. Face 2 uses the nodes of the raised face 0
  // again but with orientation 0, so its zero bulge comes from the orientation and not from its
  // shape.
  const std::vector<std::int32_t> start = {0, 9, 0}, orientation = {1, 1, 0}, type = {3, 1, 3};
  auto* curv = zeros<float>(6);
  contact::kernelContactFaceCurvature(device(nodes), device(faceNodes), device(start), device(orientation),
                                      device(type), curv, 3, stream);
  auto* pcurv = zeros<float>(2);
  contact::kernelContactPolygonCurvature(device(std::vector<std::int32_t>{0}),
                                         device(std::vector<Float4>{{0, 0, 1, 4.0f}}), device(type), curv, pcurv, 1,
                                         stream);
  rt::streamSynchronize(stream);
  const auto c = host(curv, 6);
  // The bulges are measured from the mean height of the nine nodes, 0.3 / 9 = 0.033. The centre
  // stands 0.267 above it, the first value of the face's pair, and the other nodes lie 0.033 below
  // it, the second value.
  const float mean = 0.3f / 9.0f;
  EXPECT_FLOAT_EQ(c[0], 0.3f - mean);
  EXPECT_FLOAT_EQ(c[1], mean);
  EXPECT_EQ(c[2], 0.0f);
  EXPECT_EQ(c[3], 0.0f);
  EXPECT_EQ(c[4], 0.0f);
  EXPECT_EQ(c[5], 0.0f);
  // The polygon takes the bulge of its face 1.5-fold, 0.4 here, plus a small term of 2e-6 that is
  // present even where no bulge is known, as the next check shows.
  EXPECT_FLOAT_EQ(host(pcurv, 2)[0], 1.5f * (0.3f - mean) + 2e-6f);
  // A polygon whose face is not known reads no face's bulge (the bulges
  // before the array hold a value that would show).
  std::vector<float> guarded = {7.0f, 7.0f, 0.3f - mean, mean};
  // The kernel gets the address of the third entry. A face number of -1 used as an index would
  // read the pair before it, the two 7s, and would give a polygon bulge of over 10 instead of
  // 2e-6.
  auto* gcurv = device(guarded);
  contact::kernelContactPolygonCurvature(device(std::vector<std::int32_t>{-1, 0}),
                                         device(std::vector<Float4>{{0, 0, 1, 4.0f}, {0, 0, 1, 4.0f}}), device(type),
                                         gcurv + 2, pcurv = zeros<float>(4), 2, stream);
  rt::streamSynchronize(stream);
  const auto g = host(pcurv, 4);
  EXPECT_FLOAT_EQ(g[0], 2e-6f);
  EXPECT_FLOAT_EQ(g[1], 2e-6f);
  EXPECT_FLOAT_EQ(g[2], 1.5f * (0.3f - mean) + 2e-6f);
}

// Two plates facing each other across a gap, searched through the hash; the
// points are the centroids of the upper plate's triangles.
struct Search {
  Mesh mesh;
  std::vector<Float4> points;
  std::vector<std::int32_t> pointPolygon;
  // Exclusion group by polygon; 0 means that the polygon belongs to no group and may meet any
  // other.
  std::vector<std::int32_t> exclusion;
  int slots = 4;
  // Candidates each row counts as already held when the search starts, as after an earlier size
  // group. New ones go behind them, up to slots.
  int initialCount = 0;
  float radius = 0.1f;
  // The walk passes over cells beyond the group's largest reach.
  bool nearCellsOnly = false;
  // The grid ends on the box centre of the lower plate's polygons farthest
  // along x, in two cells along x: those polygons lie on the end face, which
  // the hash puts into cell 0.
  bool endOnFarthestBox = false;
  // A polygon whose box radius is not a number (never skipped past).
  bool unknownRadius = false;

  // Builds the lower plate facing up at z = 0 and the upper one facing down at z = gap, moved by
  // shift along x and y. Lower polygons come first in the numbering, so the first half of the
  // polygons is the lower plate throughout this struct and its tests.
  Search(int m, double gap, double shift) {
    mesh.plate(m, 1.0, 0.0, true);
    const int lower = mesh.polygons();
    mesh.plate(m, 1.0, gap, false, shift);
    const auto f = mesh.floats();
    for (int p = lower; p < mesh.polygons(); ++p) {
      const Float4 a = f[mesh.list[4 * p]], b = f[mesh.list[4 * p + 1]], c = f[mesh.list[4 * p + 2]];
      points.push_back({(a.x + b.x + c.x) / 3, (a.y + b.y + c.y) / 3, (a.z + b.z + c.z) / 3, 0});
      pointPolygon.push_back(p);
    }
    exclusion.assign(mesh.polygons(), 0);
  }

  // Candidate table (slot-major) and counts.
  std::pair<std::vector<std::int32_t>, std::vector<std::int32_t>> run(rt::Stream stream) const {
    // Runs the whole broad search in its required order: normals and float nodes, boxes, cell
    // size, hash, sort, reorder with cell table, collision. It builds all device arrays anew and
    // leaves the struct unchanged, so the same setup can be run twice and compared.
    const auto n = static_cast<std::uint32_t>(mesh.polygons());
    const auto np = static_cast<std::uint32_t>(points.size());
    auto* list = device(mesh.list);
    auto* coords = device(mesh.coords);
    auto* act = device(std::vector<std::int32_t>(n, 1));
    auto* normal = zeros<Float4>(n);
    auto* height = zeros<float>(n);
    auto* nodes = zeros<Float4>(mesh.nodes());
    contact::kernelContactPolygonNormalArea(act, list, coords, normal, height, n, stream);
    contact::kernelContactConvertCoordToFloat(coords, nodes, static_cast<std::uint32_t>(mesh.nodes()), stream);
    auto* box = zeros<Float4>(n);
    auto* size = zeros<float>(n);
    auto* width = zeros<float>(n);
    auto* curv = zeros<float>(2 * n);
    auto* pene = zeros<float>(n);
    auto* thick = zeros<float>(n);
    contact::kernelContactPolygonBoundingBox(act, pene, thick, list, nodes, box, 0.0f, 0.0f, radius, size, width, curv,
                                             n, stream);
    // The boxes' widths are read on the host next, so the launches that write them have to be
    // finished.
    rt::streamSynchronize(stream);
    float cell = 0.0f;
    // The largest box width becomes the edge of the cells. The grid spans 2 per axis and the
    // number of cells is rounded up, so that it covers the whole span: a width of 0.3 gives 7
    // cells, which reach 2.1.
    for (float w : host(width, n)) cell = std::max(cell, w);
    contact::ContactParams g{};
    g.originX = g.originY = g.originZ = -0.5f;
    g.endX = g.endY = g.endZ = 1.5f;
    g.cellX = g.cellY = g.cellZ = cell;
    g.nx = g.ny = g.nz = static_cast<std::uint32_t>(std::ceil(2.0f / cell));
    g.rx = g.ry = g.rz = 1;
    if (endOnFarthestBox || unknownRadius) {
      // The boxes are changed on the host between their kernel and the hash, and copied back
      // below; later steps all see the changed boxes.
      auto boxes = host(box, n);
      if (endOnFarthestBox) {
        float far = boxes[0].x;
        for (std::uint32_t o = 0; o < n / 2; ++o) far = std::max(far, boxes[o].x);  // of the lower plate
        g.endX = far;
        g.nx = 2;
        // Two cells end exactly at far, so a box centre at x = far has the cell number (far -
        // origin) / cell = 2, which the modulo turns into 0. This makes the case in which a
        // polygon at one end of the grid is stored in the cell at the other end.
        g.cellX = (far - g.originX) / 2.0f;
      }
      // Polygon n / 2 is the first of the upper plate.
      if (unknownRadius) boxes[n / 2].w = std::numeric_limits<float>::quiet_NaN();
      rt::memcpy(box, boxes.data(), sizeof(Float4) * n, rt::HostToDevice);
    }
    // The key of a polygon outside the grid is the number of cells plus 1, and the table needs an
    // entry for it: for 4 x 4 x 4 cells the key is 65 and the table has 66 entries.
    const std::uint32_t cells = g.nx * g.ny * g.nz + 2;
    auto* key = zeros<std::uint32_t>(n);
    auto* index = zeros<std::uint32_t>(n);
    // This call is given the grid, while the arguments of the later collision carry none. The hash
    // must therefore run first with the same grid, even where a test has no use for its keys.
    contact::kernelContactCalculateHash(key, index, box, act, &g, n, stream);
    CachedAllocator alloc;
    thrust_sort::kernelSortKeyUint(key, index, n, alloc, stream);
    auto* start = zeros<std::int32_t>(cells);
    auto* end = zeros<std::int32_t>(cells);
    auto* sbox = zeros<Float4>(n);
    auto* sact = zeros<std::int32_t>(n);
    // The reorder call below takes no stream, so the sorted keys have to be complete before it
    // starts.
    rt::streamSynchronize(stream);
    contact::kernelContactReorderDataAndFindCellStart(start, end, key, index, sbox, sact, box, act, n, cells);
    std::vector<std::int32_t> element;
    for (std::uint32_t p = 0; p < n; ++p) {
      element.push_back(static_cast<std::int32_t>(p + 1));
      element.push_back(1);
    }
    // Filled with -1, which is no polygon number: a slot the search did not write can be told from
    // a hit on polygon 0.
    auto* cand = device(std::vector<std::int32_t>(static_cast<std::size_t>(slots) * np, -1));
    auto* counts = device(std::vector<std::int32_t>(np, initialCount));
    float* reach = nullptr;
    std::int32_t* common = nullptr;
    auto* excl = device(exclusion);
    if (nearCellsOnly) {
      // The reach, then the extent of the boxes' centres.
      reach = zeros<float>(7);
      common = zeros<std::int32_t>(1);
      contact::kernelContactGroupReach(sbox, sact, n, radius, reach, stream, reach + 1, excl, index, common);
    }
    // The reach stays null for the full walk over the cells. The distance limit is passed squared:
    // with a radius of 0.1 the search diameter is 0.2 and the limit 0.04.
    contact::CollisionArgs a{cand,          counts,        device(pointPolygon), act,    excl,
                             device(element), list,        pene,                 zeros<float>(np), thick,
                             curv,          normal,        box,                  nodes,  device(points),
                             index,         start,         end,                  np,     slots,
                             radius,        4.0f * radius * radius, reach};
    if (nearCellsOnly) {
      a.extent = reach + 1;
      a.common = common;
    }
    contact::kernelContactCollision(a, stream);
    rt::streamSynchronize(stream);
    return {host(cand, static_cast<std::size_t>(slots) * np), host(counts, np)};
  }
};

TEST_F(ContactKernels, CollisionFindsTheFacingPlateOnly) {
  Search s(4, 0.05, 0.0);
  const auto [cand, counts] = s.run(stream);
  const auto np = s.points.size();
  const Mesh& m = s.mesh;
  const int lower = m.polygons() / 2;
  for (std::size_t t = 0; t < np; ++t) {
    ASSERT_GT(counts[t], 0) << "point " << t;
    for (int k = 0; k < counts[t]; ++k) {
      // The table is slot-major: candidate k of point t stands at k np + t, so the candidates of
      // one point are np entries apart.
      const int o = cand[k * np + t];
      EXPECT_LT(o, lower) << "only the lower plate faces the point";
    }
  }
  // The triangle right below the point (same cell of the plate) is found
  // unless the slots filled up first.
  for (std::size_t t = 0; t < np; ++t) {
    bool below = false;
    // Point t is the centroid of upper polygon lower + t, and both plates number their triangles
    // alike, so with no shift the lower polygon right below it has the number t. It may be missing
    // only where the row had no free slot left.
    for (int k = 0; k < counts[t]; ++k) below = below || cand[k * np + t] == static_cast<int>(t);
    EXPECT_TRUE(below || counts[t] == s.slots) << t;
  }
}

TEST_F(ContactKernels, CollisionHonoursExclusionGroupsAndFullRows) {
  Search s(2, 0.05, 0.0);
  for (auto& e : s.exclusion) e = 3;  // one body: never paired with itself
  const auto [cand, counts] = s.run(stream);
  for (int c : counts) EXPECT_EQ(c, 0);
  // The gap of 0.5 exceeds the search diameter of 2 x 0.1 = 0.2, with no stored penetration to
  // widen it.
  Search far(2, 0.5, 0.0);  // gap well beyond the search diameter
  for (int c : far.run(stream).second) EXPECT_EQ(c, 0);
  Search full(2, 0.05, 0.0);  // rows already filled by an earlier group
  full.initialCount = full.slots;
  const auto [fullCand, fullCounts] = full.run(stream);
  // A full row is neither counted further nor written: the counts stay at 4 and the -1 in each
  // slot remains, so nothing runs over into other rows.
  for (int c : fullCounts) EXPECT_EQ(c, full.slots);
  for (int o : fullCand) EXPECT_EQ(o, -1);
}

// The reach is 1.01 times the largest radius among the hashed boxes plus the search radius: 1.01 x
// 2.5 + 0.125 = 2.65. It has to be an upper bound, since the walk skips cells farther away. A
// radius that is infinite or not a number therefore gives an infinite reach, with which nothing is
// skipped.
TEST_F(ContactKernels, GroupReachIsTheLargestHashedBoxReach) {
  struct Case {
    const char* what;
    std::size_t boxes;
    std::size_t largestAt;  // npos: no active box
    bool inactiveLarger, unknown, infinite;
  };
  constexpr std::size_t none = static_cast<std::size_t>(-1);
  const Case cases[] = {{"one box", 1, 0, false, false, false},
                        {"largest past the first block of strides", 1000, 777, false, false, false},
                        {"last of a part-filled stride", 513, 512, true, false, false},
                        {"inactive larger ones are not hashed", 300, 5, true, false, false},
                        {"a radius that is not a number", 300, 7, false, true, false},
                        {"an infinite radius", 300, 7, false, false, true},
                        {"no active box", 40, none, true, false, false}};
  for (const Case& c : cases) {
    std::vector<Float4> boxes(c.boxes);
    std::vector<std::int32_t> act(c.boxes, c.largestAt == none ? 0 : 1);
    // Ordinary radii run from 0.25 to 0.346, well below the 2.5 of the one largest box, so a
    // result that missed that box cannot pass by chance.
    for (std::size_t i = 0; i < c.boxes; ++i) boxes[i] = {0, 0, 0, 0.25f + 0.001f * static_cast<float>(i % 97)};
    float largest = 0.0f;
    if (c.largestAt != none) {
      boxes[c.largestAt].w = 2.5f;
      act[c.largestAt] = 5;  // other bits than 0 and 1 do not matter
      // Taken before the larger inactive radii are set below; the order matters, because those
      // must not enter the expected value.
      for (std::size_t i = 0; i < c.boxes; ++i) largest = std::max(largest, boxes[i].w);
    }
    if (c.inactiveLarger)
      for (std::size_t i = 0; i < c.boxes; i += 3)
        if (i != c.largestAt) {
          boxes[i].w = 9.0f;
          act[i] = i % 2 ? 2 : 0;  // not hashed either way
        }
    if (c.unknown) boxes[3].w = std::numeric_limits<float>::quiet_NaN();
    if (c.infinite) boxes[3].w = std::numeric_limits<float>::infinity();
    // Box 3 is made active so that its radius must be seen; an inactive box with such a radius
    // would rightly have no effect.
    if (c.unknown || c.infinite) act[3] = 1;
    // Starts at -1, which no case expects: even without an active box the kernel has to write the
    // search radius 0.125.
    auto* reach = device(std::vector<float>{-1.0f});
    contact::kernelContactGroupReach(device(boxes), device(act), static_cast<std::uint32_t>(c.boxes), 0.125f, reach,
                                     stream);
    rt::streamSynchronize(stream);
    const float got = host(reach, 1)[0];
    if (c.unknown || c.infinite) EXPECT_EQ(got, std::numeric_limits<float>::infinity()) << c.what;
    else if (c.largestAt == none) EXPECT_EQ(got, 1.01f * 0.0f + 0.125f) << c.what;
    else EXPECT_EQ(got, 1.01f * largest + 0.125f) << c.what;
  }
}

// The extent and the common group let the search rule out points without walking their cells. Both
// have to err on the wide side: a centre that is not finite opens the extent on all axes, and a
// group is reported only when all hashed boxes share it, otherwise 0.
TEST_F(ContactKernels, GroupReachGivesTheHashedBoxesExtentAndTheirCommonExclusionGroup) {
  const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* what;
    std::size_t boxes;
    bool noneActive, nanCentre, infiniteCentre;
    std::int32_t group, otherGroupAt;  // exclusion group of all, and one box of group 5 (npos: none)
    bool otherActive;
    std::int32_t common;
  };
  constexpr std::int32_t none = -1;
  const Case cases[] = {{"one group", 700, false, false, false, 4, none, false, 4},
                        {"an inactive box of another group", 700, false, false, false, 4, 301, false, 4},
                        {"an active box of another group", 700, false, false, false, 4, 301, true, 0},
                        {"no group", 300, false, false, false, 0, none, false, 0},
                        {"a centre that is not a number", 300, false, true, false, 2, none, false, 2},
                        {"an infinite centre", 300, false, false, true, 2, none, false, 2},
                        {"no active box", 40, true, false, false, 4, none, false, 0}};
  for (const Case& c : cases) {
    std::vector<Float4> boxes(c.boxes);
    std::vector<std::int32_t> act(c.boxes, c.noneActive ? 0 : 1), exclusion(c.boxes, c.group);
    std::vector<std::uint32_t> polygon(c.boxes);
    float lo[3] = {inf, inf, inf}, hi[3] = {-inf, -inf, -inf};
    for (std::size_t i = 0; i < c.boxes; ++i) {
      // Box i is polygon (i * 11) mod boxes: the exclusion groups are read
      // through the polygon numbers.
      polygon[i] = static_cast<std::uint32_t>((i * 11) % c.boxes);
      // 11 shares no factor with 700, 300 or 40, so the polygon numbers are a permutation and each
      // box has a polygon of its own. Reading the groups by box number instead would pick the
      // wrong entry: box 301 is polygon 511.
      const float f = static_cast<float>(i);
      boxes[i] = {0.01f * f - 2.0f, std::sin(f), 0.5f - 0.002f * f, 0.1f};
      // Every fifth box is not hashed and is moved to x = 50 and z = -50, far outside the others.
      // If the kernel took it into account, the extent would show it at once.
      if (i % 5 == 0) {
        act[i] = c.noneActive ? 0 : i % 2 ? 2 : 0;  // not hashed
        boxes[i].x = 50.0f;
        boxes[i].z = -50.0f;
        continue;
      }
      const float centre[3] = {boxes[i].x, boxes[i].y, boxes[i].z};
      for (int d = 0; d < 3; ++d) {
        lo[d] = std::min(lo[d], centre[d]);
        hi[d] = std::max(hi[d], centre[d]);
      }
    }
    if (c.otherGroupAt != none) {
      const auto at = static_cast<std::size_t>(c.otherGroupAt);
      // The one differing group is set after the expected extent was formed. That extent still
      // holds when box 301 is switched off, because its centre (1.01, -0.56, -0.10) is not the
      // outermost along any axis.
      exclusion[polygon[at]] = 5;
      act[at] = c.otherActive ? 1 : 0;
    }
    // Box 3 is hashed, and only one of its coordinates is spoilt, yet all three axes are expected
    // to open up.
    if (c.nanCentre) boxes[3].y = nan;
    if (c.infiniteCentre) boxes[3].z = -inf;
    auto* reach = device(std::vector<float>(7, -1.0f));
    auto* common = device(std::vector<std::int32_t>{-7});
    contact::kernelContactGroupReach(device(boxes), device(act), static_cast<std::uint32_t>(c.boxes), 0.125f, reach,
                                     stream, reach + 1, device(exclusion), device(polygon), common);
    rt::streamSynchronize(stream);
    const auto got = host(reach, 7);
    for (int d = 0; d < 3; ++d) {
      if (c.nanCentre || c.infiniteCentre) {
        EXPECT_EQ(got[1 + d], -inf) << c.what << ", axis " << d;
        EXPECT_EQ(got[4 + d], inf) << c.what << ", axis " << d;
      } else if (c.noneActive) {
        // With no hashed box the lowest centre is plus infinity and the highest minus infinity: an
        // empty extent that contains no point, the opposite of the open one above.
        EXPECT_EQ(got[1 + d], inf) << c.what << ", axis " << d;
        EXPECT_EQ(got[4 + d], -inf) << c.what << ", axis " << d;
      } else {
        EXPECT_EQ(got[1 + d], lo[d]) << c.what << ", axis " << d;
        EXPECT_EQ(got[4 + d], hi[d]) << c.what << ", axis " << d;
      }
    }
    EXPECT_EQ(host(common, 1)[0], c.common) << c.what;
  }
}

// Runs each setup twice, once over every neighbouring cell and once with reach, extent and common
// group, and demands the same table. The shortcuts may save work but not change a candidate, its
// slot or a count. The cases aim at what could make them differ: rows that fill up, cell 0 holding
// boxes from the far end, unknown radii and points outside the boxes.
TEST_F(ContactKernels, CollisionOverTheNearCellsGivesTheCandidatesOfEveryCell) {
  struct Case {
    const char* what;
    int m;
    double gap, shift;
    float radius;
    int slots, initialCount;
    bool endOnFarthestBox, unknownRadius, strayPoints;
    // Exclusion groups of the lower and the upper plate's polygons.
    std::int32_t lowerBody = 0, upperBody = 0;
  };
  const Case cases[] = {
      {"aligned plates, small reach", 12, 0.01, 0.0, 0.01f, 4, 0, false, false, false},
      {"shifted plates, rows fill up", 12, 0.012, 0.013, 0.01f, 2, 0, false, false, true},
      {"reach beyond the cell", 6, 0.03, 0.02, 0.1f, 4, 0, false, false, true},
      {"rows already partly filled", 10, 0.01, 0.005, 0.012f, 4, 2, false, false, false},
      {"boxes on the end face in cell 0", 12, 0.01, 0.004, 0.01f, 4, 0, true, false, true},
      {"a radius that is not a number", 12, 0.01, 0.0, 0.01f, 4, 0, false, true, false},
      {"points far beyond the boxes on every side", 8, 0.01, 0.0, 0.01f, 4, 0, false, false, true},
      {"two bodies", 10, 0.01, 0.003, 0.012f, 4, 0, false, false, true, 1, 2},
      {"one body that does not touch itself", 10, 0.01, 0.003, 0.012f, 4, 0, false, false, true, 3, 3},
      {"a body against polygons of no body", 10, 0.01, 0.003, 0.012f, 4, 0, false, false, false, 0, 3}};
  for (const Case& c : cases)
    for (int workers : {1, 8}) {
      // Each case is run with one and with eight workers, as blocks taken by different threads
      // must not change the result.
      emu::setWorkerThreads(workers);
      Search s(c.m, c.gap, c.shift);
      s.radius = c.radius;
      s.slots = c.slots;
      s.initialCount = c.initialCount;
      s.endOnFarthestBox = c.endOnFarthestBox;
      s.unknownRadius = c.unknownRadius;
      const int half = s.mesh.polygons() / 2;
      // The first half of the polygons is the lower plate and gets its body's group, the rest that
      // of the upper plate.
      for (int o = 0; o < s.mesh.polygons(); ++o) s.exclusion[static_cast<std::size_t>(o)] = o < half ? c.lowerBody : c.upperBody;
      if (c.strayPoints) {
        // Beyond the grid, just outside it, on the grid's far corner and not
        // a number; beyond the boxes' centres by a little more and a little
        // less than the reach on each side.
        const float nan = std::numeric_limits<float>::quiet_NaN();
        std::vector<Float4> stray = {Float4{5.0f, 0.5f, 0.5f, 0}, Float4{1.51f, 0.5f, 0.01f, 0},
                                     Float4{1.5f, 1.5f, 1.5f, 0}, Float4{0.995f, 0.995f, 0.005f, 0},
                                     Float4{nan, 0.5f, 0.5f, 0}};
        for (float off : {-0.004f, 0.004f, -0.03f, 0.03f})
          for (const Float4& p : {Float4{off, 0.5f, 0.005f, 0}, Float4{1.0f - off, 0.5f, 0.005f, 0},
                                  Float4{0.5f, off, 0.005f, 0}, Float4{0.5f, 1.0f - off, 0.005f, 0},
                                  Float4{0.5f, 0.5f, -off, 0}, Float4{0.5f, 0.5f, static_cast<float>(c.gap) - off, 0}})
            stray.push_back(p);
        for (const Float4& p : stray) {
          // A stray point counts as one of the upper plate: its polygon is the last one, so the
          // exclusion group and the facing direction of that plate apply to it.
          s.points.push_back(p);
          s.pointPolygon.push_back(s.mesh.polygons() - 1);
        }
      }
      const auto every = s.run(stream);
      s.nearCellsOnly = true;
      const auto near = s.run(stream);
      // The tables are compared slot by slot. With rows that fill up, this also requires both
      // walks to meet the candidates in the same order, since the first ones found keep the slots.
      EXPECT_EQ(every.first, near.first) << c.what << ", " << workers << " workers";
      EXPECT_EQ(every.second, near.second) << c.what << ", " << workers << " workers";
      int found = 0;
      // The counts include the entries the rows started with, so those are taken off; otherwise
      // the partly filled case would pass without a single find.
      for (int k : every.second) found += k - c.initialCount;
      // The upper plate's points meet no polygon of their own body.
      if (c.upperBody != 0 && c.lowerBody == c.upperBody) {
        EXPECT_EQ(found, 0) << c.what;
      } else {
        EXPECT_GT(found, 0) << c.what;
      }
      if (c.endOnFarthestBox) {
        // Points at the far end meet the polygons put into cell 0.
        const auto n = static_cast<std::int32_t>(s.mesh.polygons() / 2);
        const auto boxes = s.mesh.floats();
        int farHits = 0;
        for (std::size_t k = 0; k < every.first.size(); ++k) {
          const std::int32_t o = every.first[k];
          // Leaves out empty slots, which hold -1, and the polygons of the upper plate.
          if (o < 0 || o >= n) continue;
          const std::int32_t* l = &s.mesh.list[4 * o];
          // A hit counts when a corner of the lower polygon lies on the plate's far edge, x = 1.
          // Without this check the two walks could agree by both missing the polygons that were
          // wrapped into cell 0.
          farHits += std::max({boxes[l[0]].x, boxes[l[1]].x, boxes[l[2]].x}) > 0.99f;
        }
        EXPECT_GT(farHits, 0) << c.what;

      }
    }
}

TEST_F(ContactKernels, CollisionIsBitIdenticalForAnyWorkerCount) {
  Search s(12, 0.03, 0.013);
  // Three slots are fewer than the candidates many points can have, so the outcome depends on the
  // order in which a point's cells are walked, and that order has to be the same for any split of
  // the work.
  s.slots = 3;
  emu::setWorkerThreads(1);
  const auto one = s.run(stream);
  emu::setWorkerThreads(8);
  const auto eight = s.run(stream);
  EXPECT_EQ(one.first, eight.first);
  EXPECT_EQ(one.second, eight.second);
  int found = 0;
  for (int c : one.second) found += c;
  EXPECT_GT(found, 0);
}

}  // namespace

namespace {

// Faces with their polygons for the fine search; one contact point whose own
// polygon is the last one.
struct Fine {
  // The face tables are indexed by polygon, not by face: faceStart, faceType and the corner
  // parameters are stored for each polygon, and two polygons of one face repeat the same start in
  // faceNodes.
  std::vector<Float4> nodes;
  std::vector<std::int32_t> faceNodes, faceStart, list, element, faceType;
  std::vector<float> parloc;
  std::vector<Float4> normal;
  float tolerance = 0.05f;
  // Stored penetration reach of every polygon (the point's own is the last).
  float penetration = 0.0f;

  // Adds one polygon: face is the position of its face's first node in faceNodes, and uv holds two
  // parametric coordinates for each of the three corners. The corners must not lie on one line, as
  // the normal is divided by its length. The point's own polygon has to be added last, because
  // run, runMany and collide all take the last one for it.
  void polygon(int face, std::vector<int> corners, std::vector<float> uv, int type) {
    const auto at = [&](int k) { return nodes[corners[k]]; };
    // Same rule as in the normal kernel, (a - b) x (a - c): corners counted anticlockwise seen
    // from above give a normal along +z, and half the length of the product is the area.
    const float ax = at(0).x - at(1).x, ay = at(0).y - at(1).y, az = at(0).z - at(1).z;
    const float bx = at(0).x - at(2).x, by = at(0).y - at(2).y, bz = at(0).z - at(2).z;
    const float cx = ay * bz - az * by, cy = az * bx - ax * bz, cz = ax * by - ay * bx;
    const float l = std::sqrt(cx * cx + cy * cy + cz * cz);
    normal.push_back({cx / l, cy / l, cz / l, 0.5f * l});
    for (int c : corners) list.push_back(c);
    list.push_back(0);
    // The list length after the push gives 4, 8, 12 and so on, so no two polygons carry the same
    // number here.
    element.push_back(static_cast<std::int32_t>(list.size()));
    element.push_back(1);
    faceType.push_back(type);
    faceStart.push_back(face);
    for (float v : uv) parloc.push_back(v);
  }

  // Results (polygon + 1 per slot, gauss per slot) and the count.
  struct Out {
    std::vector<std::int32_t> polygon;
    std::vector<Float4> gauss;
    int count;
  };
  // Searches the given candidates for one point that has not moved since the step before. The
  // largest argument replaces the largest candidate count passed to the kernel; at its default of
  // -1 the true number is used.
  Out run(Float4 point, std::vector<std::int32_t> candidates, rt::Stream stream, int largest = -1) const {
    const auto np = static_cast<std::size_t>(polygonsCount());
    std::vector<std::int32_t> table(static_cast<std::size_t>(kMaxCandidates), 0);
    for (std::size_t k = 0; k < candidates.size(); ++k) table[k] = candidates[k];
    // The results start at -7, so a test can tell a search that found nothing, count 0, from one
    // that was never launched, count -7.
    auto* resPoly = device(std::vector<std::int32_t>(4, -7));
    auto* resGauss = zeros<Float4>(4);
    auto* resCount = device(std::vector<std::int32_t>{-7});
    contact::FineSearchArgs a{device(table),
                              device(std::vector<std::int32_t>{static_cast<std::int32_t>(candidates.size())}),
                              device(std::vector<std::int32_t>{static_cast<std::int32_t>(np) - 1}),
                              tolerance,
                              device(faceNodes),
                              device(faceStart),
                              device(list),
                              device(element),
                              device(faceType),
                              device(std::vector<float>(np, 0.1f)),
                              device(std::vector<float>(np, penetration)),
                              zeros<float>(1),
                              zeros<float>(np),
                              device(parloc),
                              device(normal),
                              device(nodes),
                              device(nodes),
                              device(std::vector<Float4>{point}),
                              device(std::vector<Float4>{point}),
                              resPoly,
                              resGauss,
                              resCount,
                              1};
    contact::ContactParams g{};
    g.time = 1.0f;
    // A hash over zero polygons with null arrays: it is called for the parameters alone, which the
    // fine search does not receive in its own arguments.
    contact::kernelContactCalculateHash(nullptr, nullptr, nullptr, nullptr, &g, 0, stream);
    contact::kernelContactFineSearch(a, largest < 0 ? static_cast<int>(candidates.size()) : largest, stream);
    rt::streamSynchronize(stream);
    return {host(resPoly, 4), host(resGauss, 4), host(resCount, 1)[0]};
  }
  // Every point against the same candidates in one launch (the point's own
  // polygon is the last one); slot-major results and the counts.
  struct Many {
    std::vector<std::int32_t> polygon, count;
    std::vector<Float4> gauss;
  };
  // Unlike run, this form gives the points a motion and no stored penetration, and it can choose
  // between the two forms of the face loop through anyType.
  Many runMany(const std::vector<Float4>& points, const std::vector<std::int32_t>& candidates, bool anyType,
               rt::Stream stream) const {
    const auto polys = static_cast<std::size_t>(polygonsCount());
    const std::size_t n = points.size();
    std::vector<std::int32_t> table(candidates.size() * n);
    // Slot-major as in the broad search: candidate k of point t is entry k n + t, here the same
    // candidate for all points of a slot.
    for (std::size_t k = 0; k < candidates.size(); ++k)
      for (std::size_t t = 0; t < n; ++t) table[k * n + t] = candidates[k];
    std::vector<Float4> previous = points;
    for (Float4& q : previous) q.z += 0.003f;  // moving down onto the faces
    auto* resPoly = device(std::vector<std::int32_t>(4 * n, -7));
    auto* resGauss = zeros<Float4>(4 * n);
    auto* resCount = device(std::vector<std::int32_t>(n, -7));
    contact::FineSearchArgs a{device(table),
                              device(std::vector<std::int32_t>(n, static_cast<std::int32_t>(candidates.size()))),
                              device(std::vector<std::int32_t>(n, static_cast<std::int32_t>(polys) - 1)),
                              tolerance,
                              device(faceNodes),
                              device(faceStart),
                              device(list),
                              device(element),
                              device(faceType),
                              device(std::vector<float>(polys, 0.1f)),
                              zeros<float>(polys),
                              zeros<float>(n),
                              zeros<float>(polys),
                              device(parloc),
                              device(normal),
                              device(nodes),
                              device(nodes),
                              device(points),
                              device(previous),
                              resPoly,
                              resGauss,
                              resCount,
                              static_cast<std::uint32_t>(n),
                              anyType};
    contact::ContactParams g{};
    g.time = 1.0f;
    contact::kernelContactCalculateHash(nullptr, nullptr, nullptr, nullptr, &g, 0, stream);
    contact::kernelContactFineSearch(a, static_cast<int>(candidates.size()), stream);
    rt::streamSynchronize(stream);
    return {host(resPoly, 4 * n), host(resCount, n), host(resGauss, 4 * n)};
  }
  int polygonsCount() const { return static_cast<int>(list.size() / 4); }
  static constexpr int kMaxCandidates = 46;

  // Broad collision of one point (its polygon the last) against every
  // polygon, all in one cell; the candidates found, in table order.
  std::vector<std::int32_t> collide(Float4 point, float radius, rt::Stream stream) const {
    const auto n = static_cast<std::uint32_t>(polygonsCount());
    std::vector<std::int32_t> pairs;
    std::vector<std::uint32_t> order;
    for (std::uint32_t o = 0; o < n; ++o) {
      pairs.push_back(static_cast<std::int32_t>(o + 1));
      pairs.push_back(1);
      // The sorted order equals the polygon order, and the cell runs from 0 to n, so candidates
      // are found in rising polygon number.
      order.push_back(o);
    }
    const std::int32_t slots = 8;
    auto* cand = device(std::vector<std::int32_t>(slots, -1));
    auto* counts = device(std::vector<std::int32_t>{0});
    contact::CollisionArgs a{cand,
                             counts,
                             device(std::vector<std::int32_t>{static_cast<std::int32_t>(n) - 1}),
                             device(std::vector<std::int32_t>(n, 1)),
                             device(std::vector<std::int32_t>(n, 0)),
                             device(pairs),
                             device(list),
                             device(std::vector<float>(n, penetration)),
                             zeros<float>(1),
                             zeros<float>(n),
                             zeros<float>(2 * n),
                             device(normal),
                             device(std::vector<Float4>(n, Float4{0, 0, 0, 100})),
                             device(nodes),
                             device(std::vector<Float4>{point}),
                             device(order),
                             device(std::vector<std::int32_t>{0}),
                             device(std::vector<std::int32_t>{static_cast<std::int32_t>(n)}),
                             1,
                             slots,
                             radius,
                             4.0f * radius * radius};
    contact::ContactParams g{};
    // One cell from -50 to 50 on each axis; the parameters are again handed over by an empty hash
    // call before the search.
    g.originX = g.originY = g.originZ = -50.0f;
    g.endX = g.endY = g.endZ = 50.0f;
    g.cellX = g.cellY = g.cellZ = 100.0f;
    g.nx = g.ny = g.nz = 1;
    g.rx = g.ry = g.rz = 1;
    contact::kernelContactCalculateHash(nullptr, nullptr, nullptr, nullptr, &g, 0, stream);
    contact::kernelContactCollision(a, stream);
    rt::streamSynchronize(stream);
    const auto found = host(cand, slots);
    // The row has 8 slots and the unused ones hold -1; the result is cut to the number of
    // candidates found.
    return std::vector<std::int32_t>(found.begin(), found.begin() + host(counts, 1)[0]);
  }
};

// Two three-node faces meeting in a valley along the y axis, each rising
// away from it by `slope`, and a polygon facing down above them (the
// polygon of the points).
Fine valley(float slope) {
  Fine f;
  f.nodes = {{0, -2, 0, 0}, {0, 2, 0, 0}, {-2, 0, 2 * slope, 0}, {2, 0, 2 * slope, 0},
             {0, 0, 5, 0},  {1, 0, 5, 0}, {0, 1, 5, 0}};
  f.faceNodes = {0, 1, 2, 1, 0, 3, 4, 5, 6};
  // Both faces share the edge between nodes 0 and 1 but run along it in opposite directions, so
  // that both normals point up: (8 s, 0, 8) and (-8 s, 0, 8) before scaling, with s the slope. The
  // third polygon is wound the other way and faces down at z = 5.
  f.polygon(0, {0, 1, 2}, {1, 0, 0, 1, 0, 0}, 0);
  f.polygon(3, {1, 0, 3}, {1, 0, 0, 1, 0, 0}, 0);
  f.polygon(6, {4, 6, 5}, {1, 0, 0, 1, 0, 0}, 0);
  return f;
}

}  // namespace

TEST_F(ContactKernels, FineSearchLocatesThePointOnAFlatQuadrilateral) {
  Fine f;
  f.nodes = {{0, 0, 0, 0}, {1, 0, 0, 0}, {1, 1, 0, 0}, {0, 1, 0, 0}, {0, 0, 5, 0}, {1, 0, 5, 0}, {0, 1, 5, 0}};
  f.faceNodes = {0, 1, 2, 3, 4, 5, 6};
  f.polygon(0, {0, 1, 2}, {-1, -1, 1, -1, 1, 1}, 1);
  f.polygon(0, {0, 2, 3}, {-1, -1, 1, 1, -1, 1}, 1);
  f.polygon(4, {4, 6, 5}, {1, 0, 0, 1, 0, 0}, 0);  // the point's own polygon, facing down
  const auto r = f.run({0.7f, 0.3f, -0.01f, 0}, {0, 1}, stream);
  // The point (0.7, 0.3) lies 0.4 / sqrt(2) = 0.28 beyond the diagonal as seen from the second
  // triangle, far more than the tolerance of 0.05.
  ASSERT_EQ(r.count, 1) << "the other triangle of the face lies beyond its edge";
  // Results count polygons from 1, so 1 is polygon 0, and a 0 marks a slot without a result.
  EXPECT_EQ(r.polygon, (std::vector<std::int32_t>{1, 0, 0, 0}));
  // The corner parameters run from -1 to 1 over the unit square: u = 2 x 0.7 - 1 = 0.4 and v = 2 x
  // 0.3 - 1 = -0.4. The third component is the gap, positive for a point behind the face.
  EXPECT_NEAR(r.gauss[0].x, 0.4f, 1e-5);
  EXPECT_NEAR(r.gauss[0].y, -0.4f, 1e-5);
  EXPECT_NEAR(r.gauss[0].z, 0.01f, 1e-6);
  // Too deep for the reach of the point's polygon: rejected.
  EXPECT_EQ(f.run({0.7f, 0.3f, -0.5f, 0}, {0, 1}, stream).count, 0);
  // 46 candidates: nothing launched, results untouched.
  const auto none = f.run({0.7f, 0.3f, -0.01f, 0}, {0, 1}, stream, 46);
  // Count and polygon still hold the marker -7. A caller that sees a largest count of 46 thus gets
  // the results it put in before, not a count of 0.
  EXPECT_EQ(none.count, -7);
  EXPECT_EQ(none.polygon[0], -7);
}

TEST_F(ContactKernels, FineSearchMeasuresTheGapToTheCurvedFace) {
  // Nine-node face on the unit square, centre node raised by 0.1: the face
  // is z = 0.1 (1 - u^2)(1 - v^2); its polygons are flat at z = 0.
  Fine f;
  for (int j = 0; j < 3; ++j)
    for (int i = 0; i < 3; ++i) f.nodes.push_back({0.5f * i, 0.5f * j, (i == 1 && j == 1) ? 0.1f : 0.0f, 0});
  f.nodes.push_back({0, 0, 5, 0});
  f.nodes.push_back({1, 0, 5, 0});
  f.nodes.push_back({0, 1, 5, 0});
  f.faceNodes = {0, 2, 8, 6, 1, 5, 7, 3, 4, 9, 10, 11};
  f.polygon(0, {0, 2, 8}, {-1, -1, 1, -1, 1, 1}, 3);
  f.polygon(0, {0, 8, 6}, {-1, -1, 1, 1, -1, 1}, 3);
  f.polygon(9, {9, 11, 10}, {1, 0, 0, 1, 0, 0}, 0);
  // The point stands at u = 0.2 and v = -0.2, where the face has the height 0.1 x 0.96 x 0.96 =
  // 0.0922. It is put 0.02 below that, at 0.0722, which is under the curved face but above the
  // flat polygon: judged by the polygon it would not penetrate at all.
  const float surface = 0.1f * (1 - 0.04f) * (1 - 0.04f);
  const Float4 p{0.6f, 0.4f, surface - 0.02f, 0};
  const auto r = f.run(p, {1, 0}, stream);
  ASSERT_EQ(r.count, 1);
  // Polygon 0 is found although polygon 1 stood first in the table; the point lies 0.14 beyond the
  // diagonal from polygon 1.
  EXPECT_EQ(r.polygon[0], 1);
  // The located face point is the foot of the normal through the point.
  const double u = r.gauss[0].x, v = r.gauss[0].y;
  // The face point is worked out again from the returned parameters, independently of the kernel;
  // d leads from the contact point to it.
  const double X[3] = {0.5 + 0.5 * u, 0.5 + 0.5 * v, 0.1 * (1 - u * u) * (1 - v * v)};
  const double d[3] = {X[0] - p.x, X[1] - p.y, X[2] - p.z};
  // Derivatives of the face position by u and by v. At the foot of a normal the offset d is
  // perpendicular to both, so the two scaled products below have to be close to 0.
  const double tu[3] = {0.5, 0, -0.2 * u * (1 - v * v)}, tv[3] = {0, 0.5, -0.2 * v * (1 - u * u)};
  const double dist = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
  EXPECT_LT(std::fabs(d[0] * tu[0] + d[1] * tu[1] + d[2] * tu[2]) / dist, 0.01);
  EXPECT_LT(std::fabs(d[0] * tv[0] + d[1] * tv[1] + d[2] * tv[2]) / dist, 0.01);
  EXPECT_NEAR(r.gauss[0].z, dist, 1e-5) << "gap to the bulge, not to the flat polygon";
  EXPECT_NEAR(u, 0.2, 0.01);
  EXPECT_NEAR(v, -0.2, 0.01);
}

TEST_F(ContactKernels, FineSearchRanksThreePenetratingThenTheNearestOther) {
  Fine f;
  // The point is at z = 0 and the faces look up, so faces 0 to 2 lie above it and are penetrated
  // by 0.03, 0.01 and 0.02; faces 3 and 4 lie below it and have gaps of -0.002 and -0.001.
  const float heights[5] = {0.03f, 0.01f, 0.02f, -0.002f, -0.001f};
  for (int k = 0; k < 5; ++k) {
    const int b = static_cast<int>(f.nodes.size());
    f.nodes.push_back({-1, -1, heights[k], 0});
    f.nodes.push_back({2, -1, heights[k], 0});
    f.nodes.push_back({-1, 2, heights[k], 0});
    for (int c = 0; c < 3; ++c) f.faceNodes.push_back(b + c);
    f.polygon(b, {b, b + 1, b + 2}, {1, 0, 0, 1, 0, 0}, 0);
  }
  const int own = static_cast<int>(f.nodes.size());
  f.nodes.push_back({0, 0, 5, 0});
  f.nodes.push_back({1, 0, 5, 0});
  f.nodes.push_back({0, 1, 5, 0});
  for (int c = 0; c < 3; ++c) f.faceNodes.push_back(own + c);
  f.polygon(own, {own, own + 2, own + 1}, {1, 0, 0, 1, 0, 0}, 0);
  const auto r = f.run({0, 0, 0, 0}, {0, 1, 2, 3, 4}, stream);
  ASSERT_EQ(r.count, 4);
  // In polygon numbers from 1, the penetrated faces come by rising depth: 2 (0.01), 3 (0.02), 1
  // (0.03). The fourth slot takes the nearest face that is not penetrated, number 5 at 0.001;
  // number 4 at 0.002 finds no place.
  EXPECT_EQ(r.polygon, (std::vector<std::int32_t>{2, 3, 1, 5}));
  EXPECT_NEAR(r.gauss[0].z, 0.01f, 1e-6);
  EXPECT_NEAR(r.gauss[3].z, -0.001f, 1e-6);
  // Parametric point of a three-node face: its area coordinates.
  EXPECT_NEAR(r.gauss[0].x, 1.0f / 3.0f, 1e-5);
  EXPECT_NEAR(r.gauss[0].y, 1.0f / 3.0f, 1e-5);
}

TEST_F(ContactKernels, FineSearchOnLinearFacesGivesTheBitsOfTheLoopOverAnyFace) {
  // A warped four-node face (two polygons), three-node faces at several
  // heights and a curved nine-node face (which both forms take through the
  // same loop), under a grid of points at several depths.
  Fine f;
  f.nodes = {{0, 0, 0, 0}, {1, 0, 0.01f, 0}, {1, 1, 0.06f, 0}, {0, 1, -0.02f, 0}};
  f.faceNodes = {0, 1, 2, 3};
  f.polygon(0, {0, 1, 2}, {-1, -1, 1, -1, 1, 1}, 1);
  f.polygon(0, {0, 2, 3}, {-1, -1, 1, 1, -1, 1}, 1);
  for (int k = 0; k < 3; ++k) {
    const int b = static_cast<int>(f.nodes.size());
    // The three faces lie at about -0.01, 0.005 and 0.02, between the point layers at 0.03, 0.01,
    // -0.01 and -0.03, so that points stand on both sides of each face.
    const float h = 0.015f * static_cast<float>(k) - 0.01f;
    f.nodes.push_back({-0.2f, -0.1f, h, 0});
    f.nodes.push_back({1.3f, 0.1f, h + 0.004f, 0});
    f.nodes.push_back({0.1f, 1.2f, h - 0.003f, 0});
    const int start = static_cast<int>(f.faceNodes.size());
    for (int c = 0; c < 3; ++c) f.faceNodes.push_back(b + c);
    f.polygon(start, {b, b + 1, b + 2}, {1, 0, 0, 1, 0, 0}, 0);
  }
  const int nine = static_cast<int>(f.nodes.size());
  for (int j = 0; j < 3; ++j)
    for (int i = 0; i < 3; ++i)
      f.nodes.push_back({0.5f * i, 0.5f * j, (i == 1 && j == 1) ? 0.05f : 0.002f * static_cast<float>(i - j), 0});
  const int nineStart = static_cast<int>(f.faceNodes.size());
  for (int k : {0, 2, 8, 6, 1, 5, 7, 3, 4}) f.faceNodes.push_back(nine + k);
  f.polygon(nineStart, {nine, nine + 2, nine + 8}, {-1, -1, 1, -1, 1, 1}, 3);
  const int own = static_cast<int>(f.nodes.size());
  f.nodes.push_back({0, 0, 5, 0});
  f.nodes.push_back({1, 0, 5, 0});
  f.nodes.push_back({0, 1, 5, 0});
  const int ownStart = static_cast<int>(f.faceNodes.size());
  for (int c = 0; c < 3; ++c) f.faceNodes.push_back(own + c);
  f.polygon(ownStart, {own, own + 2, own + 1}, {1, 0, 0, 1, 0, 0}, 0);
  std::vector<Float4> points;
  for (int k = 0; k < 4; ++k)
    for (int j = 0; j < 9; ++j)
      for (int i = 0; i < 9; ++i)  // the grid runs past the faces' edges; 4 x 81 points: a part-filled block
        points.push_back({-0.1f + 0.15f * i, -0.1f + 0.15f * j, 0.03f - 0.02f * static_cast<float>(k), 0});
  const std::vector<std::int32_t> candidates = {0, 1, 2, 3, 4, 5};
  for (int workers : {1, 8}) {
    emu::setWorkerThreads(workers);
    // The last flag but the stream picks the form: true runs the loop that handles any face type,
    // false the one with its own path for linear faces.
    const auto any = f.runMany(points, candidates, true, stream);
    const auto own = f.runMany(points, candidates, false, stream);
    EXPECT_EQ(any.count, own.count) << workers << " workers";
    EXPECT_EQ(any.polygon, own.polygon) << workers << " workers";
    ASSERT_EQ(any.gauss.size(), own.gauss.size());
    // Compared as bytes and not as floats, so that a change in the last bit or in the sign of a
    // zero is caught.
    EXPECT_EQ(std::memcmp(any.gauss.data(), own.gauss.data(), sizeof(Float4) * any.gauss.size()), 0)
        << workers << " workers";
    // The numbers count from 1: 1 and 2 are the halves of the warped face, 3 to 5 the triangles, 6
    // the curved face. Each kind has to turn up among the results, or the comparison would say
    // nothing about it.
    int quads = 0, triangles = 0, curved = 0;
    for (std::int32_t o : any.polygon) {
      quads += o == 1 || o == 2;
      triangles += o >= 3 && o <= 5;
      curved += o == 6;
    }
    EXPECT_GT(quads, 0);
    EXPECT_GT(triangles, 0);
    EXPECT_GT(curved, 0);
  }
}

namespace {

// Polygons, nodes and points of one face type for the step geometry: node
// positions on a bumpy sheet, polygons on the nodes (some off, one with two
// equal corners), the points of faces of the type in a shuffled order.
struct StepGeometry {
  std::vector<double> coords;
  std::vector<std::int32_t> activity, list, order, faceNodes;
  std::vector<std::uint32_t> faceStart;
  std::vector<float> parloc;
  std::uint32_t polygons = 0, nodes = 0, points = 0;
  std::int32_t type = 1;  // 1 to 6

  StepGeometry(std::int32_t faceType, std::uint32_t polygonCount, std::uint32_t nodeCount, std::uint32_t pointCount)
      : polygons(polygonCount), nodes(nodeCount), points(pointCount), type(faceType) {
    for (std::uint32_t n = 0; n < nodes; ++n) {
      // The nodes form rows of 37. The last term, 1e-9 n, is too fine for single precision at most
      // of these heights, so rounding to float at a different point of the calculation can show up
      // in the bits.
      const double x = 0.01 * (n % 37), y = 0.013 * (n / 37);
      coords.insert(coords.end(), {x, y, 0.002 * std::sin(31.0 * x) * std::cos(17.0 * y) + 1e-9 * n});
    }
    // A node whose position is not a number: every value formed from it too.
    coords[3 * (nodes / 2) + 1] = std::numeric_limits<double>::quiet_NaN();
    for (std::uint32_t p = 0; p < polygons; ++p) {
      // Corners a, a + 1 and a + 38 are a node, its right neighbour and the node above that one.
      // The modulo wraps them at the end of the nodes, which gives some long polygons but no index
      // out of range.
      const std::int32_t a = static_cast<std::int32_t>((7 * p) % nodes);
      const std::int32_t b = static_cast<std::int32_t>((7 * p + 1) % nodes);
      // A polygon with two equal corners has no area; it must come out of both forms with the same
      // bits as well.
      const std::int32_t c = p % 97 == 5 ? b : static_cast<std::int32_t>((7 * p + 38) % nodes);
      list.insert(list.end(), {a, b, c, static_cast<std::int32_t>(p % 8)});
      activity.push_back(p % 11 == 3 ? 2 : p % 13 == 4 ? 4 : 1);  // 2: off
    }
    // Nodes per face for types 1 to 6: 3, 4, 6, 9, 10 and 16. The face node list is filled with
    // this stride, and the start of each face is recorded before its nodes are added.
    const int per = type == 1 ? 3 : type == 2 ? 4 : type == 3 ? 6 : type == 4 ? 9 : type == 5 ? 10 : 16;
    for (std::uint32_t q = 0; q < points; ++q) {
      // 7919 is prime and larger than the point counts used, so this is a permutation: each point
      // is placed exactly once, but in a scattered order.
      order.push_back(static_cast<std::int32_t>((q * 7919u) % points));
      faceStart.push_back(static_cast<std::uint32_t>(faceNodes.size()));
      for (int k = 0; k < per; ++k) faceNodes.push_back(static_cast<std::int32_t>((5 * q + 3 * k) % nodes));
      parloc.insert(parloc.end(), {0.11f + 0.7f * static_cast<float>(q % 5) / 5.0f, 0.2f * static_cast<float>(q % 3)});
    }
  }

  // Every output array, filled with a marker first: the launches leave the
  // same slots untouched.
  struct Out {
    std::vector<Float4> normal, nodeFloat, pos;
    std::vector<float> height;
    std::vector<double> posDouble;
  };
  Out run(bool oneLaunch, rt::Stream stream) const {
    // A finite marker no calculation here is likely to produce. Slots of polygons that are off
    // must keep it in both forms, so a launch that cleared them would be found.
    const float mark = -12345.5f;
    auto* act = device(activity);
    auto* lst = device(list);
    auto* xyz = device(coords);
    auto* normal = device(std::vector<Float4>(polygons, Float4{mark, mark, mark, mark}));
    auto* height = device(std::vector<float>(polygons, mark));
    auto* nodeFloat = device(std::vector<Float4>(nodes, Float4{mark, mark, mark, mark}));
    auto* pos = device(std::vector<Float4>(points, Float4{mark, mark, mark, mark}));
    auto* posDouble = device(std::vector<double>(3 * std::size_t{points}, -1.5));
    auto* ord = device(order);
    auto* start = device(faceStart);
    auto* uv = device(parloc);
    auto* fn = device(faceNodes);
    // The two ways under comparison: one launch that does all three jobs, or the normal,
    // conversion and point kernels one after another. Both start from equal inputs and freshly
    // marked outputs.
    if (oneLaunch) {
      const contact::StepGeometryArgs a{act,   lst,  xyz, normal, height, polygons, nodeFloat, nodes, ord,
                                        start, uv,   fn,  xyz,    pos,    posDouble, points,   type};
      contact::kernelContactStepGeometry(a, stream);
    } else {
      contact::kernelContactPolygonNormalArea(act, lst, xyz, normal, height, polygons, stream);
      contact::kernelContactConvertCoordToFloat(xyz, nodeFloat, nodes, stream);
      contact::kernelContactPoint(ord, start, uv, fn, xyz, pos, posDouble, points, type, stream);
    }
    rt::streamSynchronize(stream);
    return {host(normal, polygons), host(nodeFloat, nodes), host(pos, points), host(height, polygons),
            host(posDouble, 3 * std::size_t{points})};
  }
};

// Equality of the bits. An ordinary comparison would fail on the values formed from the node that
// is not a number, as such a value differs from itself; it would also take 0 and -0 as equal.
// Empty arrays are equal without a call on their pointers.
template <class T>
bool sameBytes(const std::vector<T>& a, const std::vector<T>& b) {
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0);
}

}  // namespace

TEST_F(ContactKernels, StepGeometryLaunchGivesTheSeparateKernelsBits) {
  // Every face type; the polygons, the nodes or the points the most, a last
  // block part-filled, none of one kind.
  struct Case {
    std::int32_t type;
    std::uint32_t polygons, nodes, points;
  };
  // The one launch has to cover three lists of different lengths, so each of them is the longest
  // in some case. The last two cases have no polygons and no points, where that part must do
  // nothing.
  const Case cases[] = {{1, 5000, 700, 3001},  {2, 900, 4500, 2000}, {3, 300, 1000, 4700}, {4, 4100, 4099, 4098},
                        {5, 257, 300, 7001},   {6, 1200, 500, 999},  {2, 0, 600, 4400},    {2, 4500, 640, 0}};
  for (const Case& c : cases)
    for (int workers : {1, 8}) {
      emu::setWorkerThreads(workers);
      const StepGeometry g(c.type, c.polygons, c.nodes, c.points);
      const auto separate = g.run(false, stream), one = g.run(true, stream);
      const std::string what = "face type " + std::to_string(c.type) + ", " + std::to_string(c.points) +
                               " points, " + std::to_string(workers) + " workers";
      EXPECT_TRUE(sameBytes(one.normal, separate.normal)) << what;
      EXPECT_TRUE(sameBytes(one.height, separate.height)) << what;
      EXPECT_TRUE(sameBytes(one.nodeFloat, separate.nodeFloat)) << what;
      EXPECT_TRUE(sameBytes(one.pos, separate.pos)) << what;
      EXPECT_TRUE(sameBytes(one.posDouble, separate.posDouble)) << what;
      // Without points the order list is empty and has no last entry. Otherwise the point handled
      // last must have lost its marker, which guards against both forms leaving out the same tail.
      if (c.points > 0) {
        const Float4 p = one.pos[static_cast<std::size_t>(g.order.back())];
        EXPECT_NE(p.x, -12345.5f) << what << ": the last point is placed";
      }
    }
  emu::setWorkerThreads(1);
}

TEST_F(ContactKernels, APointHeldDeepUnderAValleyKeepsTheFacesAroundIt) {
  // A point 2 deep under the valley line (its polygon holding that
  // penetration) lies a little beyond the valley edge of both faces: 0.39
  // along each face, within the band a penetrating point has beyond an edge.
  // Both the broad and the fine search keep both faces; before, the broad
  // search measured it 0.39 outside against a search diameter of 0.02 and
  // the fine search rejected it as 0.19 outside the face's outline, and the
  // point was let go inside the other body.
  Fine f = valley(0.2f);
  f.penetration = 2.0f;
  const Float4 deep{0.0f, 0.0f, -2.0f, 0.0f};
  // In order to be kept here, the faces must be measured with the stored penetration of 2 taken
  // into account; the search diameter is only 0.02.
  EXPECT_EQ(f.collide(deep, 0.01f, stream), (std::vector<std::int32_t>{0, 1}));
  const auto r = f.run(deep, {0, 1}, stream);
  ASSERT_EQ(r.count, 2);
  // The distance from the point to each inclined plane is its depth 2 times the cosine of the
  // slope, 1 / sqrt(1 + 0.2 x 0.2), which is 1.96.
  for (int k = 0; k < 2; ++k) EXPECT_NEAR(r.gauss[k].z, 2.0f / std::sqrt(1.04f), 1e-4) << "slot " << k;
  // Further from the valley only the face above the point holds it: the
  // other lies beyond its band.
  const auto off = f.run({0.8f, 0.0f, -2.0f, 0.0f}, {0, 1}, stream);
  // Along the second face the foot of the point lies (0.8 - 0.4) / 1.02 = 0.39 inside the valley
  // edge. Along the first it lies (0.8 + 0.4) / 1.02 = 1.18 beyond the edge, about three times as
  // far as in the case before.
  ASSERT_EQ(off.count, 1);
  EXPECT_EQ(off.polygon[0], 2);
  // Without a stored penetration the point is as far as its depth: no
  // candidate for the broad search.
  f.penetration = 0.0f;
  EXPECT_TRUE(f.collide(deep, 0.01f, stream).empty());
}

TEST_F(ContactKernels, CollisionMeasuresTheDistanceToATriangleCorner) {
  // A point in front of the valley's faces, beyond the outer corner of the
  // first one: its distance to that corner is the in-plane distance and the
  // height over the plane together. Search diameter 0.02 (radius 0.01).
  Fine f = valley(0.0f);
  // The fields place the point relative to the corner at (-2, 0, 0): how far beyond it along x,
  // and how high above the plane. The slope is 0, so both faces lie in the plane z = 0.
  struct Case {
    float beyond, height;
    bool candidate;
  } cases[] = {{0.012f, 0.012f, true},    // 0.017 from the corner (counted 0.021 before)
               {0.005f, 0.005f, true},
               {0.016f, 0.016f, false},   // 0.023 from the corner
               {0.0f, 0.021f, false}};
  for (const Case& c : cases) {
    const auto found = f.collide({-2.0f - c.beyond, 0.0f, c.height, 0.0f}, 0.01f, stream);
    // Candidates come in rising polygon number, so the first face, if it was found, is entry 0.
    // The last case stands right above the corner, and its height of 0.021 alone exceeds the
    // diameter of 0.02.
    const bool first = !found.empty() && found[0] == 0;
    EXPECT_EQ(first, c.candidate) << "beyond " << c.beyond << ", height " << c.height;
  }
}
