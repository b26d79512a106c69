// Crack list: for the elements whose material can crack (the MM ceramic,
// type 53), every node's list of the element corners that meet at it, and
// a flag array beside it for the crack routines.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "solver/materials/crack_list.h"
#include "solver/store/database.h"
#include "solver/store/database_functions.h"
#include "solver/store/globals.h"

namespace {

constexpr int32_t kCrackCapable = 53;
constexpr int kCorners[10] = {0, 4, 8, 4, 8, 4, 8, 6, 6, 6};

}  // namespace

void init_crack_list(int32_t& groups, int32_t& entries, int32_t pass) {
  groups = 0;
  entries = 0;
  const int64_t nodes = iglobal(w::node_count);
  std::vector<int32_t> end(static_cast<size_t>(nodes + 1), 0);
  // Corners per node, then their running end positions.
  for (int32_t f = 1; f <= 9; ++f)
    for (int32_t e = 1; e <= iglobal(f); ++e) {
      if (element_mat_type(e, f) != kCrackCapable) continue;
      int32_t c[8] = {};
      element_corner_nodes(e, f, c);
      for (int k = 0; k < kCorners[f]; ++k)
        if (c[k] >= 1 && c[k] <= nodes) ++end[static_cast<size_t>(c[k])];
      entries += kCorners[f];
    }
  std::vector<int32_t> count(end);
  for (int64_t n = 1; n <= nodes; ++n) end[static_cast<size_t>(n)] += end[static_cast<size_t>(n - 1)];
  // Records filled from the back of each node's range.
  int32_t* list = pass == 2 ? db_segment(ip_crack_list).data() : nullptr;
  for (int32_t f = 1; f <= 9; ++f)
    for (int32_t e = 1; e <= iglobal(f); ++e) {
      if (element_mat_type(e, f) != kCrackCapable) continue;
      int32_t c[8] = {};
      element_corner_nodes(e, f, c);
      for (int k = 0; k < kCorners[f]; ++k) {
        if (c[k] < 1 || c[k] > nodes) continue;
        const int32_t at = --end[static_cast<size_t>(c[k])];
        if (pass != 2) continue;
        int32_t* r = list + 4 * int64_t{at};
        r[0] = e;
        r[1] = f;
        r[2] = k + 1;
      }
    }
  if (pass == 2) db_segment(ip_crack_ptr)(1) = 1;
  for (int64_t n = 1; n <= nodes; ++n) {
    if (count[static_cast<size_t>(n)] == 0) continue;
    ++groups;
    if (pass == 2) db_segment(ip_crack_ptr)(groups + 1) = db_segment(ip_crack_ptr)(groups) + count[static_cast<size_t>(n)];
  }
  db_segment(ip_crack_idata)(1) = groups;
}
