// Face bucket sort against a brute-force pass over the face ranges.
#include "solver/contact/face_bucket.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <set>
#include <vector>

#include "solver/util/bucket_cell.h"

namespace {

// A strip of nq quadrilaterals of varying size along x, tilted in z, with
// every third face unflagged, and one fast-moving node.
struct Strip {
  // Each face takes six entries of face1: four 1-based node numbers in the first four places, then
  // 2 and 0. The coordinate and velocity arrays hold three values per node, so node n starts at 3
  // * (n - 1).
  std::vector<int32_t> face1, faces, flag;
  std::vector<double> coord, velo;
  explicit Strip(int nq) {
    double x = 0.0;
    // Column k adds nodes 2k + 1 (at y = 0) and 2k + 2 (at y = 1 + 0.1 k), so nq faces need nq + 1
    // columns.
    for (int k = 0; k <= nq; ++k) {
      const double z = 0.3 * std::sin(0.7 * k);
      coord.insert(coord.end(), {x, 0.0, z, x, 1.0 + 0.1 * k, z + 0.05});
      velo.insert(velo.end(), {0.0, 0.0, 0.0, 0.0, 0.0, 0.0});
      // The widths cycle through 0.2, 0.35, 0.5 and 0.65, so faces cover different numbers of
      // buckets.
      x += 0.2 + 0.15 * (k % 4);
    }
    // Needs at least two quadrilaterals, or node 6 does not exist. It is a corner of faces 2 and
    // 3; face 3 is unflagged, so only face 2 shows the sweep in the sorted lists.
    velo[3 * 5 + 2] = 40.0;  // node 6 moves fast along z
    for (int k = 0; k < nq; ++k) {
      const int a = 2 * k + 1;
      // The corners run around the quadrilateral, not column by column: face 1 is 1, 3, 4, 2.
      face1.insert(face1.end(), {a, a + 2, a + 3, a + 1, 2, 0});
      faces.push_back(k + 1);
      flag.push_back(k % 3 == 2 ? 0 : 1);
    }
  }
};

// Buckets a face must be listed in: those its widened (and swept) box overlaps.
std::set<int64_t> expected_buckets(const Strip& s, int32_t face, const int32_t* counts, const double* lo,
                                   const double* edge, double span) {
  // The box starts inverted, so the first corner sets both ends.
  double a[3] = {1e20, 1e20, 1e20}, b[3] = {-1e20, -1e20, -1e20};
  for (int c = 0; c < 4; ++c) {
    const int n = s.face1[6 * (face - 1) + c] - 1;
    for (int d = 0; d < 3; ++d) {
      const double x = s.coord[3 * n + d], m = s.velo[3 * n + d] * span;
      // Both ends of the motion enter the minimum and the maximum, so the box covers the sweep
      // whatever the sign of the velocity. With a span of 0.01, node 6 moves 0.4 along z.
      a[d] = std::min({a[d], x, x + m});
      b[d] = std::max({b[d], x, x + m});
    }
  }
  // One margin serves all three directions, taken from the longest side after the sweep. A face
  // that is thin along one axis is therefore widened there as well.
  const double w = 0.2 * std::max({b[0] - a[0], b[1] - a[1], b[2] - a[2]});
  std::set<int64_t> out;
  for (int64_t l = 1; l <= counts[2]; ++l)
    for (int64_t j = 1; j <= counts[1]; ++j)
      for (int64_t i = 1; i <= counts[0]; ++i) {
        const int64_t idx[3] = {i, j, l};
        bool overlap = true;
        for (int d = 0; d < 3; ++d) {
          // Bucket i covers [lo + (i-1) e, lo + i e); the first and last are open outward.
          const double c0 = idx[d] == 1 ? -1e30 : lo[d] + (idx[d] - 1) * edge[d];
          const double c1 = idx[d] == counts[d] ? 1e30 : lo[d] + idx[d] * edge[d];
          // The comparisons differ on purpose: a bucket owns its lower boundary but not its upper
          // one. A box ending exactly on a boundary is also listed in the bucket above, while one
          // starting there is not listed in the bucket below.
          overlap = overlap && a[d] - w < c1 && b[d] + w >= c0;
        }
        // Bucket numbers are 1-based with x running fastest: in a 21 x 2 x 2 grid, cell (3, 2, 1)
        // is 3 + 21 = 24.
        if (overlap) out.insert(i + counts[0] * (j - 1) + counts[0] * counts[1] * (l - 1));
      }
  return out;
}

}  // namespace

TEST(FaceBucket, GridCountsFollowTheTarget) {
  struct Case {
    int32_t target;
    double box[6];
    int32_t counts[3];
  } cases[] = {
      {1, {0, 0, 0, 1, 1, 1}, {1, 1, 1}},
      {8, {0, 0, 0, 2, 2, 2}, {2, 2, 2}},
      {100, {0, 0, 0, 10, 1, 1}, {21, 2, 2}},
      {27, {0, 0, 0, 1, 1, 0}, {0, 0, 0}},  // flat box
  };
  for (const Case& c : cases) {
    // The negative lengths are markers that show whether bucket_size wrote to edge.
    double edge[3] = {-1, -1, -1};
    int32_t counts[3];
    bucket_size(c.target, c.box, edge, counts);
    if (c.counts[0] == 0) {
      EXPECT_EQ(counts[0] + counts[1] + counts[2], 0);
      EXPECT_EQ(edge[0], -1.0) << "a flat box leaves the edge lengths";
      continue;
    }
    EXPECT_LE(int64_t{counts[0]} * counts[1] * counts[2], c.target);
    for (int d = 0; d < 3; ++d) {
      EXPECT_GE(counts[d], 1);
      // The buckets must fill the box exactly, with no remainder at the upper end.
      EXPECT_NEAR(edge[d] * counts[d], c.box[3 + d] - c.box[d], 1e-12);
    }
  }
}

// The cut of a grid's counts is the one that lowering the largest counts one
// by one gives, and a long, thin box (a billion cells along one side) is cut
// to the room at once.
TEST(FaceBucket, CountsAreCutAsLoweringTheLargestWould) {
  // Counts tied for the largest drop together in a pass. For 7 x 9 x 8 within 100 the products run
  // 504, 448, 343, 216, 125, 64, ending at 4 x 4 x 4.
  auto lowered = [](std::array<int32_t, 3> c, double most) {
    while (static_cast<double>(c[0]) * c[1] * c[2] > most) {
      const int32_t top = std::max({c[0], c[1], c[2]});
      if (top == 1) break;
      for (int32_t& v : c)
        if (v == top) --v;
    }
    return c;
  };
  const std::array<int32_t, 3> counts[] = {{1, 1, 1}, {46, 46, 1}, {21, 2, 2}, {7, 9, 8}, {300, 1, 2},
                                           {50, 50, 50}, {1, 4000, 1}, {13, 13, 400}};
  for (const auto& c : counts)
    for (const double most : {1.0, 7.0, 100.0, 1000.0, 1e5}) {
      std::array<int32_t, 3> cut = c;
      korvane::limit_cell_counts(cut.data(), most);
      EXPECT_EQ(cut, lowered(c, most)) << c[0] << " x " << c[1] << " x " << c[2] << " within " << most;
    }
  // This case is checked against fixed numbers, since the pass-by-pass reference would need about
  // two billion passes.
  int32_t thin[3] = {1, 2000000000, 1};
  korvane::limit_cell_counts(thin, 1000.0);
  EXPECT_EQ(thin[0] * thin[2], 1);
  EXPECT_EQ(thin[1], 1000);
  // The face grid over such a box keeps to its target.
  double edge[3];
  int32_t grid[3];
  const double box[6] = {0, 0, 0, 1, 1e9, 1};
  bucket_size(1000, box, edge, grid);
  EXPECT_EQ(grid[0] * grid[2], 1);
  EXPECT_EQ(grid[1], 1000);
}

// The particle grids lower every count above 1 by a cell a pass until the
// product fits: the one-step cut gives the same counts, and a count of 1e15
// (a particle far from the others) is cut at once.
TEST(FaceBucket, LoweringEveryCountInOneStepGivesTheCountsOfTheOneCellPasses) {
  // Unlike the cut of the largest counts, this keeps the differences between counts until one
  // reaches 1: 7 x 9 x 8 within 100 ends at 3 x 5 x 4 = 60. The test for a count above 1 ends the
  // loop for limits of 0 or -1, which no product can meet.
  auto passes = [](std::array<int64_t, 3> c, double most) {
    while (static_cast<double>(c[0]) * c[1] * c[2] > most && (c[0] > 1 || c[1] > 1 || c[2] > 1))
      for (int64_t& v : c)
        if (v > 1) --v;
    return c;
  };
  const std::array<int64_t, 3> counts[] = {{1, 1, 1}, {46, 46, 1}, {21, 2, 2}, {7, 9, 8}, {300, 1, 2},
                                           {50, 50, 50}, {1, 4000, 1}, {13, 13, 400}, {202, 202, 2}};
  for (const auto& c : counts)
    for (const double most : {-1.0, 0.0, 1.0, 7.0, 100.0, 999.0, 1e5}) {
      std::array<int64_t, 3> cut = c;
      korvane::lower_cell_counts(cut.data(), most);
      EXPECT_EQ(cut, passes(c, most)) << c[0] << " x " << c[1] << " x " << c[2] << " within " << most;
    }
  // The quotient 1e20 is held at 1e15, which fits a 64-bit count. Two passes would bring the
  // threes down to 1, after which the first count alone has to fall to 8.
  int64_t far[3] = {korvane::whole_cells(1e20), 3, 3};
  EXPECT_EQ(far[0], 1000000000000000);
  korvane::lower_cell_counts(far, 8.0);
  EXPECT_EQ(far[0], 8);
  EXPECT_EQ(far[1] * far[2], 1);
  for (const double q : {std::nan(""), -5.0, 0.5}) EXPECT_EQ(korvane::whole_cells(q), 0) << q;
}

TEST(FaceBucket, EachFaceListedInExactlyTheBucketsItsBoxOverlaps) {
  for (const double span : {0.0, 0.01}) {
    SCOPED_TRACE(span);
    const Strip s(24);
    const int32_t n = static_cast<int32_t>(s.faces.size());
    // The box uses the resting coordinates only. With the longer span, node 6 ends above it, and
    // the outward-open end buckets must still take its face.
    double box[6] = {1e20, 1e20, 1e20, -1e20, -1e20, -1e20};
    for (size_t i = 0; i < s.coord.size() / 3; ++i)
      for (int d = 0; d < 3; ++d) {
        box[d] = std::min(box[d], s.coord[3 * i + d]);
        box[3 + d] = std::max(box[3 + d], s.coord[3 * i + d]);
      }
    FaceBucketInput in;
    in.face_1 = s.face1.data();
    in.face_flag = s.flag.data();
    in.coord = s.coord.data();
    in.velo = s.velo.data();
    in.faces = s.faces.data();
    in.face_count = n;
    std::vector<int32_t> list(40 * static_cast<size_t>(n)), ranges(6 * static_cast<size_t>(n));
    double edge[3];
    int32_t counts[3], status = 1;
    float factor = 1.0f, f = 1.0f;
    std::vector<int32_t> ptr;
    int tries = 0;
    // Status starts at 1 to enter the loop. After a failed sort the returned factor scales the
    // face count into the next, smaller bucket target; the limit on tries turns endless failure
    // into a failed assertion below.
    while (status != 0 && tries++ < 50) {
      bucket_size(static_cast<int32_t>(n * f), box, edge, counts);
      // The grid may change on each try, so the pointers are sized and zeroed again. The extra
      // entry closes the last bucket.
      ptr.assign(static_cast<size_t>(counts[0]) * counts[1] * counts[2] + 1, 0);
      bucket_sort_faces(in, ptr.data(), list.data(), ranges.data(), counts, box, edge, 1, span, status, factor);
      if (status != 0) {
        EXPECT_LT(factor, 1.0f);
        f = factor;
      }
    }
    ASSERT_EQ(status, 0);
    const int64_t buckets = int64_t{counts[0]} * counts[1] * counts[2];
    std::vector<std::set<int64_t>> listed(static_cast<size_t>(n) + 1);
    for (int64_t b = 1; b <= buckets; ++b)
      for (int32_t q = ptr[b - 1]; q < ptr[b]; ++q) {
        const int32_t p = list[q - 1];
        // The range is asserted first because p indexes listed on the next line.
        ASSERT_TRUE(p >= 1 && p <= n);
        EXPECT_TRUE(listed[p].insert(b).second) << "face " << p << " listed twice in bucket " << b;
      }
    for (int32_t p = 1; p <= n; ++p) {
      if (s.flag[p - 1] == 0) {
        EXPECT_TRUE(listed[p].empty()) << "unflagged face " << p << " was sorted";
        continue;
      }
      // Comparing whole sets catches a missing bucket as well as a surplus one.
      EXPECT_EQ(listed[p], expected_buckets(s, p, counts, box, edge, span)) << "face " << p;
    }
  }
}

TEST(FaceBucket, OverflowAsksForFewerBuckets) {
  const Strip s(3);
  FaceBucketInput in;
  in.face_1 = s.face1.data();
  in.coord = s.coord.data();
  in.faces = s.faces.data();
  in.face_count = 3;
  const double box[6] = {0, 0, -1, 2, 2, 1};
  const int32_t counts[3] = {40, 40, 40};
  const double edge[3] = {0.05, 0.05, 0.05};
  // The list has room for 120 entries. Face 1, widened by 0.2 * 1.1 = 0.22, reaches x = 0.42 and y
  // = 1.32, so it covers 9 x 27 = 243 buckets in a single z layer and cannot fit.
  std::vector<int32_t> ptr(64001), list(120), ranges(18);
  int32_t status = 0;
  float factor = 1.0f;
  bucket_sort_faces(in, ptr.data(), list.data(), ranges.data(), counts, box, edge, 1, 0.0, status, factor);
  EXPECT_EQ(status, 1);
  EXPECT_GT(factor, 0.0f);
  EXPECT_LT(factor, 1.0f);
}

TEST(FaceBucket, FlipTurnsTheFaceOver) {
  int32_t q[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  flip_face(q, 4);
  // Reversing the corners also reorders entries 5 to 7, while 8 and 9 stay. This fits entries 5 to
  // 8 lying on sides 1-2, 2-3, 3-4 and 4-1: the turned face starts with side 4-3, which carries 7,
  // and still ends with side 1-4.
  EXPECT_EQ(std::vector<int32_t>(q, q + 9), (std::vector<int32_t>{4, 3, 2, 1, 7, 6, 5, 8, 9}));
  flip_face(q, 4);
  EXPECT_EQ(std::vector<int32_t>(q, q + 9), (std::vector<int32_t>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
}

TEST(FaceBucket, MasterFacesFillAGridOverTheMarkedNodes) {
  // The grid spans the marked, not excluded nodes, widened by 0.001 of the
  // largest extent; each flagged face sits in the buckets its box swept over
  // 10 dt overlaps; a bucket's value is 1.5 times the largest of its faces'
  // corners.
  const Strip s(24);
  const int32_t n = static_cast<int32_t>(s.faces.size()), nodes = static_cast<int32_t>(s.coord.size() / 3);
  std::vector<int32_t> list_of_nodes(static_cast<size_t>(nodes)), mark(static_cast<size_t>(nodes), 1),
      excluded(static_cast<size_t>(nodes), 0);
  std::vector<double> value(static_cast<size_t>(nodes));
  for (int32_t k = 0; k < nodes; ++k) {
    list_of_nodes[static_cast<size_t>(k)] = k + 1;
    value[static_cast<size_t>(k)] = 0.1 * k;
  }
  excluded.back() = 1;  // the last node stays out of the box
  FaceBucketInput in;
  in.face_1 = s.face1.data();
  in.face_flag = s.flag.data();
  in.coord = s.coord.data();
  in.velo = s.velo.data();
  in.faces = s.faces.data();
  in.face_count = n;
  // One pointer per face plus one is enough only because the grid never has more buckets than
  // faces, which is checked below.
  std::vector<int32_t> list(40 * static_cast<size_t>(n)), ranges(6 * static_cast<size_t>(n)),
      ptr(static_cast<size_t>(n) + 1);
  // Two values are reserved per bucket. The -1 fill shows a bucket that was never written, since
  // an empty one is expected to hold 0.
  std::vector<double> top(2 * static_cast<size_t>(n), -1.0);
  MasterFaceGrid g;
  const double dt = 1e-3;
  contact_sort_master_faces(in, list_of_nodes.data(), nodes, mark.data(), excluded.data(), value.data(), dt,
                            ranges.data(), list.data(), ptr.data(), top.data(), g);
  double box[6] = {1e20, 1e20, 1e20, -1e20, -1e20, -1e20};
  for (int32_t k = 0; k + 1 < nodes; ++k)
    for (int d = 0; d < 3; ++d) {
      box[d] = std::min(box[d], s.coord[3 * static_cast<size_t>(k) + d]);
      box[3 + d] = std::max(box[3 + d], s.coord[3 * static_cast<size_t>(k) + d]);
    }
  // The strip is longest along x, at 10.2, so the margin is 0.0102 on every side.
  const double w = 0.001 * std::max({box[3] - box[0], box[4] - box[1], box[5] - box[2]});
  for (int d = 0; d < 3; ++d) EXPECT_NEAR(g.origin[d], box[d] - w, 1e-12);
  const int64_t buckets = int64_t{g.counts[0]} * g.counts[1] * g.counts[2];
  ASSERT_GE(buckets, 1);
  EXPECT_LE(buckets, n) << "no more buckets than faces";
  std::vector<std::set<int64_t>> listed(static_cast<size_t>(n) + 1);
  for (int64_t b = 1; b <= buckets; ++b) {
    double expect_top = 0.0;
    for (int32_t q = ptr[static_cast<size_t>(b - 1)]; q < ptr[static_cast<size_t>(b)]; ++q) {
      const int32_t p = list[static_cast<size_t>(q - 1)];
      listed[static_cast<size_t>(p)].insert(b);
      // Node k + 1 carries 0.1 k, so face 2 with nodes 3, 5, 6 and 4 contributes 1.5 * 0.5 = 0.75
      // to each of its buckets.
      for (int c = 0; c < 4; ++c) expect_top = std::max(expect_top, 1.5 * value[static_cast<size_t>(s.face1[6 * (p - 1) + c] - 1)]);
    }
    EXPECT_DOUBLE_EQ(top[static_cast<size_t>(2 * (b - 1))], expect_top) << "bucket " << b;
  }
  // The expected buckets are worked out on the returned grid, with 10 dt = 0.01 as the span, so
  // node 6 again sweeps 0.4 along z.
  for (int32_t p = 1; p <= n; ++p)
    EXPECT_EQ(listed[static_cast<size_t>(p)], s.flag[static_cast<size_t>(p - 1)] == 0
                                                  ? std::set<int64_t>()
                                                  : expected_buckets(s, p, g.counts, g.origin, g.edge, 10.0 * dt))
        << "face " << p;
}
