// The face table of the result writers: corners as copy-group masters while
// nodes are split, a plain copy otherwise.
#include <gtest/gtest.h>

#include <vector>

#include "solver/store/globals.h"
#include "solver/topology/node_splitting_faces.h"

namespace {

// A quadrilateral (type 2) on nodes 1-4 and a triangle (type 1) on 3, 4, 5:
// nodes 4 and 6 are copies whose masters are 3 and 5.
const std::vector<int32_t> kFaces = {1, 2, 3, 4, 2, 77, 3, 4, 5, 0, 1, 88};
const std::vector<int32_t> kMasters = {1, 2, 3, 3, 5, 5};

struct Words {
  int32_t faces, groups;
  Words() : faces(iglobal(w::face_count)), groups(iglobal(w::split_group_count)) {}
  ~Words() {
    iglobal(w::face_count) = faces;
    iglobal(w::split_group_count) = groups;
  }
};

TEST(SplitFaceTable, WithoutSplitGroupsTheTableIsACopyWordForWord) {
  Words keep;
  iglobal(w::face_count) = 2;
  iglobal(w::split_group_count) = 0;
  std::vector<int32_t> out(12, -1);
  node_spltting_define_iface_1(kFaces.data(), out.data(), kMasters.data(), 0);
  EXPECT_EQ(out, kFaces);
  // A refresh does nothing without split groups.
  std::vector<int32_t> again(12, -1);
  node_spltting_define_iface_1(kFaces.data(), again.data(), kMasters.data(), 1);
  EXPECT_EQ(again, std::vector<int32_t>(12, -1));
}

TEST(SplitFaceTable, SplitCornersBecomeTheirMastersAndATriangleKeepsItsEmptyFourthCorner) {
  Words keep;
  iglobal(w::face_count) = 2;
  iglobal(w::split_group_count) = 2;
  std::vector<int32_t> out(12, 0);
  node_spltting_define_iface_1(kFaces.data(), out.data(), kMasters.data(), 0);
  EXPECT_EQ(out, (std::vector<int32_t>{1, 2, 3, 3, 2, 77, 3, 3, 5, 0, 1, 88}));

  // A refresh after the masters changed rewrites the corners only.
  const std::vector<int32_t> opened = {1, 2, 3, 4, 5, 5};
  out[4] = 9;
  out[11] = 9;
  node_spltting_define_iface_1(kFaces.data(), out.data(), opened.data(), 1);
  EXPECT_EQ(out, (std::vector<int32_t>{1, 2, 3, 4, 9, 77, 3, 4, 5, 0, 1, 9}));

  // Any other mode leaves the table alone.
  const std::vector<int32_t> before = out;
  node_spltting_define_iface_1(kFaces.data(), out.data(), kMasters.data(), 2);
  EXPECT_EQ(out, before);
}

}  // namespace
