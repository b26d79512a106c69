// A point behind a master face is beside the body, not in it, when it lies
// beyond the face's edge and in front of the face that folds away across it.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "solver/contact/contact_pass.h"

namespace {

using contact_detail::PassData;

// The bottom face of a unit block (outward -z, nodes 1 to 4) and the face
// across its edge x = 1 (nodes 3, 4 and 5, 6), shaped as the case says.
enum class Across { kSide, kFlat, kHollow, kFold10, kFold30, kNone };

struct Surface {
  std::vector<double> x;
  std::vector<int32_t> conn, face_1, face_neigh;
  PassData d;
  explicit Surface(Across across) {
    const double up = across == Across::kFold10 ? std::tan(10.0 * M_PI / 180.0)
                      : across == Across::kFold30 ? std::tan(30.0 * M_PI / 180.0)
                                                  : 0.0;
    x = {0, 0, 0, 0, 1, 0, 1, 1, 0, 1, 0, 0};
    if (across == Across::kSide) {
      x.insert(x.end(), {1, 1, 1, 1, 0, 1});
      face_1 = {1, 2, 3, 4, 2, 2, 4, 3, 5, 6, 2, 2};
    } else {
      const double z = across == Across::kHollow ? -1.0 : up;
      x.insert(x.end(), {2, 1, z, 2, 0, z});
      face_1 = {1, 2, 3, 4, 2, 2, 4, 3, 5, 6, 2, 2};
    }
    // Triangle 1 of the bottom face holds the edge 3-4; its edge 3-1 is the
    // face's diagonal.
    conn = {4, 3, 1};
    face_neigh = {0, 0, across == Across::kNone ? 0 : 2, 0, 0, 0, 0, 1};
    d.x = x.data();
    d.conn = conn.data();
    d.face_1 = face_1.data();
    d.face_neigh = face_neigh.data();
    d.nf = 2;
  }
};

TEST(ContactConvexEdge, APointBesideAConvexEdgeIsNotInTheBody) {
  const double edge_sin = std::sin(20.0 * M_PI / 180.0);  // the default edge angle
  const double nm[3] = {0.0, 0.0, -1.0};
  struct Case {
    std::string what;
    Across across;
    double xp[3];
    bool beside;
  } cases[] = {
      {"beside the block's side, above its bottom", Across::kSide, {1.02, 0.5, 0.05}, true},
      {"beside the side, near the block's corner", Across::kSide, {1.001, 0.999, 0.2}, true},
      {"in the block next to its edge", Across::kSide, {0.98, 0.5, 0.05}, false},
      // A point a symmetric mesh puts right under the rim lies on either side
      // of the side's plane by round-off: under the face, on every side alike.
      {"on the side's plane, to round-off", Across::kSide, {1.0 + 1e-13, 0.5, 0.05}, false},
      {"just beside the side", Across::kSide, {1.0 + 1e-5, 0.5, 0.05}, true},
      {"beyond the edge of a flat surface", Across::kFlat, {1.02, 0.5, 0.05}, false},
      {"beyond the edge of a hollow", Across::kHollow, {1.02, 0.5, 0.05}, false},
      {"before a fold under the edge angle", Across::kFold10, {1.5, 0.5, 0.05}, false},
      {"before a fold over the edge angle", Across::kFold30, {1.5, 0.5, 0.05}, true},
      {"behind a fold over the edge angle", Across::kFold30, {1.02, 0.5, 0.05}, false},
      {"beyond the face's diagonal", Across::kSide, {0.2, 0.8, 0.05}, false},
      {"beyond an edge with no face across", Across::kNone, {1.02, 0.5, 0.05}, false},
  };
  // The same cases with the whole surface, point and normal turned about an
  // oblique axis: the answer is the body's, not the axes'.
  const double a = 0.7, ax[3] = {1.0 / std::sqrt(3.0), 1.0 / std::sqrt(3.0), 1.0 / std::sqrt(3.0)};
  double R[9];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      R[3 * i + j] = (i == j ? std::cos(a) : 0.0) + (1.0 - std::cos(a)) * ax[i] * ax[j];
  R[1] -= std::sin(a) * ax[2], R[2] += std::sin(a) * ax[1], R[3] += std::sin(a) * ax[2];
  R[5] -= std::sin(a) * ax[0], R[6] -= std::sin(a) * ax[1], R[7] += std::sin(a) * ax[0];
  const auto turn = [&](const double* v, double* w) {
    for (int i = 0; i < 3; ++i) w[i] = R[3 * i] * v[0] + R[3 * i + 1] * v[1] + R[3 * i + 2] * v[2];
  };
  for (const bool turned : {false, true})
    for (const Case& c : cases) {
      Surface s(c.across);
      double xp[3], n[3];
      for (int k = 0; k < 3; ++k) xp[k] = c.xp[k], n[k] = nm[k];
      if (turned) {
        for (std::size_t k = 0; k + 2 < s.x.size(); k += 3) {
          const double v[3] = {s.x[k], s.x[k + 1], s.x[k + 2]};
          turn(v, &s.x[k]);
        }
        turn(c.xp, xp);
        turn(nm, n);
      }
      EXPECT_EQ(contact_detail::beside_convex_edge(s.d, 1, 1, edge_sin, n, xp), c.beside)
          << c.what << (turned ? " (turned)" : "");
    }
}

}  // namespace
