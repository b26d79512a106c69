/*
 * Sorts element faces into a regular grid of buckets with a two-pass counting sort, so that each
 * bucket becomes a slice of one shared list. contact_sort_master_faces drives the work: it boxes
 * the chosen nodes, lets bucket_size pick the grid and calls bucket_sort_faces, repeating both
 * with a smaller target while the list would overflow. The ranges array carries each face's bucket
 * span from the counting pass to the filling pass. Node, face and bucket numbers count from 1,
 * hence the "- 1" offsets. flip_face shares no state with the sort.
 */
#include "solver/contact/face_bucket.h"

#include "solver/util/bucket_cell.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr int32_t kFaceNodes[7] = {0, 3, 4, 6, 9, 10, 16};
constexpr int32_t kCapacity = 40;

// Lowest and highest bucket of one face, per axis.
void face_range(const FaceBucketInput& in, int32_t face, const int32_t* counts, const double* grid_min,
                const double* edge, double time_span, int32_t* r) {
  const int32_t* w = in.face_1 + 6 * (int64_t{face} - 1);
  // A kind word outside 1 to 6 falls back on the corners: kind 2 with a fourth corner, kind 1
  // without.
  const int32_t kind = w[4] >= 1 && w[4] <= 6 ? w[4] : (w[3] != 0 ? 2 : 1);
  int32_t nodes[16];
  int32_t nn = 0;
  // A zero corner repeats the third one, which leaves the box unchanged and keeps 0 from being
  // used as a node index.
  for (int k = 0; k < 4; ++k) nodes[nn++] = w[k] != 0 ? w[k] : w[2];
  if (kind >= 3 && in.face_4 != nullptr && in.face_5 != nullptr) {
    // Odd kinds have three corners and even kinds four; kind 6 adds 16 - 4 = 12 nodes, which just
    // fills the array.
    const int32_t first = in.face_4[face - 1], extra = kFaceNodes[kind] - (kind % 2 == 1 ? 3 : 4);
    for (int32_t k = 0; k < extra && nn < 16; ++k) nodes[nn++] = in.face_5[first - 1 + k];
  }
  double lo[3] = {1e20, 1e20, 1e20}, hi[3] = {-1e20, -1e20, -1e20};
  for (int32_t k = 0; k < nn; ++k) {
    const int64_t n = nodes[k] - 1;
    for (int d = 0; d < 3; ++d) {
      const double x = in.coord[3 * n + d];
      const double s = in.velo != nullptr && time_span != 0.0 ? in.velo[3 * n + d] * time_span : 0.0;
      // The box covers the node both where it is and where it ends up: x = 5 with s = -2 spans 3
      // to 5.
      lo[d] = std::min(lo[d], x + std::min(0.0, s));
      hi[d] = std::max(hi[d], x + std::max(0.0, s));
    }
  }
  // The largest extent sets the margin on all axes, so a flat face gets thickness: 1 by 1 by 0
  // becomes 1.4 by 1.4 by 0.4.
  const double widen = 0.2 * std::max({hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2]});
  for (int d = 0; d < 3; ++d) {
    const double a = (lo[d] - widen - grid_min[d]) / edge[d], b = (hi[d] + widen - grid_min[d]) / edge[d];
    // Far outside the grid the truncation would overflow: clamp first.
    const double big = 2.0e9;
    int32_t i0 = static_cast<int32_t>(std::clamp(a, -big, big)) + 1;
    // Only the low end is raised to 1 and only the high end cut to the count. A face well off the
    // grid thus gets an empty range (b = -1.5 gives i1 = 0) and enters no bucket.
    if (i0 <= 0) i0 = 1;
    const int32_t i1 = std::min(counts[d], static_cast<int32_t>(std::clamp(b, -big, big)) + 1);
    r[d] = i0;
    r[3 + d] = i1;
  }
}

}  // namespace

void bucket_size(int32_t target, const double* box, double* edge, int32_t* counts) {
  const double e[3] = {box[3] - box[0], box[4] - box[1], box[5] - box[2]};
  // Written as a negation so that a NaN volume is turned away too.
  if (!(e[0] * e[1] * e[2] > 0.0)) {
    counts[0] = counts[1] = counts[2] = 0;
    return;
  }
  const double t = static_cast<double>(static_cast<float>(std::max(target, 1)));
  const double d = std::cbrt(e[0] * e[1] * e[2] / t);
  // Raising a thin axis to one bucket can overshoot the target: a 100 by 1 by 0.01 box with target
  // 1 gives 100 buckets.
  for (int k = 0; k < 3; ++k) counts[k] = std::max<int32_t>(1, static_cast<int32_t>(std::min(e[k] / d, 2.0e9)));
  korvane::limit_cell_counts(counts, t);
  // Taken from the final counts, not from d, so that the buckets fill the box exactly.
  for (int k = 0; k < 3; ++k) edge[k] = e[k] / static_cast<double>(static_cast<float>(counts[k]));
}

void bucket_sort_faces(const FaceBucketInput& in, int32_t* ptr, int32_t* list, int32_t* ranges,
                       const int32_t* counts, const double* grid_min, const double* edge, int32_t list_offset,
                       double time_span, int32_t& status, float& factor) {
  const int64_t nx = counts[0], ny = counts[1], nz = counts[2], buckets = nx * ny * nz;
  for (int64_t b = 0; b <= buckets; ++b) ptr[b] = 0;
  status = 0;
  factor = 1.0f;
  auto bucket = [&](int64_t i, int64_t j, int64_t l) { return i + nx * (j - 1) + nx * ny * (l - 1); };
  for (int32_t p = 0; p < in.face_count; ++p) {
    const int32_t face = in.faces[p];
    if (in.face_flag != nullptr && in.face_flag[face - 1] == 0) continue;
    int32_t* r = ranges + 6 * int64_t{p};
    face_range(in, face, counts, grid_min, edge, time_span, r);
    for (int32_t l = r[2]; l <= r[5]; ++l)
      for (int32_t j = r[1]; j <= r[4]; ++j)
        for (int32_t i = r[0]; i <= r[3]; ++i) ++ptr[bucket(i, j, l) - 1];
  }
  // Running totals: ptr(b) ends past the last entry of bucket b.
  int64_t total = 0;
  for (int64_t b = 0; b < buckets; ++b) {
    total += ptr[b];
    ptr[b] = static_cast<int32_t>(std::min<int64_t>(total, INT32_MAX));
  }
  ptr[buckets] = static_cast<int32_t>(std::min<int64_t>(total, INT32_MAX));
  if (total > int64_t{kCapacity} * in.face_count) {
    status = 1;
    // With 100 faces and 8000 entries the factor is 0.99 * 4000 / 8000 = 0.495. On this return
    // list is untouched and ptr holds only running totals.
    factor = static_cast<float>(0.99 * kCapacity * in.face_count / static_cast<double>(total));
    return;
  }
  // Fill from the back of each bucket, so that a bucket lists its faces in
  // descending list order; then every pointer is moved to its first entry.
  for (int32_t p = 0; p < in.face_count; ++p) {
    const int32_t face = in.faces[p];
    // Must skip the same faces as the counting pass, because their ranges were never written.
    if (in.face_flag != nullptr && in.face_flag[face - 1] == 0) continue;
    const int32_t* r = ranges + 6 * int64_t{p};
    for (int32_t l = r[2]; l <= r[5]; ++l)
      for (int32_t j = r[1]; j <= r[4]; ++j)
        for (int32_t i = r[0]; i <= r[3]; ++i) {
          int32_t& at = ptr[bucket(i, j, l) - 1];
          list[at - 1] = list_offset + p;
          --at;
        }
  }
  // Bucket b now runs from ptr[b - 1] to ptr[b] - 1. Bucket sizes 2, 0, 1 give totals 2, 2, 3, 3,
  // after filling 0, 2, 2, 3, and here 1, 3, 3, 4.
  for (int64_t b = 0; b <= buckets; ++b) ++ptr[b];
}

void flip_face(int32_t* nodes, int32_t kind) {
  static constexpr int8_t order[7][16] = {
      {},
      {3, 2, 1, 1},
      {4, 3, 2, 1},
      {3, 2, 1, 5, 4, 6},
      {4, 3, 2, 1, 7, 6, 5, 8, 9},
      {3, 2, 1, 7, 6, 5, 4, 9, 8, 10},
      {4, 3, 2, 1, 10, 9, 8, 7, 6, 5, 12, 11, 16, 15, 14, 13}};
  static constexpr int32_t count[7] = {0, 4, 4, 6, 9, 10, 16};
  if (kind < 1 || kind > 6) return;
  // The copy is needed because the reordering reads nodes it has already overwritten. Kind 1 also
  // writes a fourth word, repeating the new third corner, so its array needs four entries.
  int32_t old[16];
  for (int32_t k = 0; k < count[kind]; ++k) old[k] = nodes[k];
  for (int32_t k = 0; k < count[kind]; ++k) nodes[k] = old[order[kind][k] - 1];
}

void contact_sort_master_faces(const FaceBucketInput& in, const int32_t* node_list, int32_t node_count,
                               const int32_t* node_mark, const int32_t* node_excluded, const double* node_value,
                               double dt, int32_t* ranges, int32_t* list, int32_t* ptr, double* bucket_max,
                               MasterFaceGrid& grid) {
  double box[6] = {1e20, 1e20, 1e20, -1e20, -1e20, -1e20};
  const bool all = node_mark != nullptr && node_mark[0] == -10;
  for (int32_t k = 0; k < node_count; ++k) {
    const int32_t n = node_list[k];
    if (!all && (node_mark == nullptr || node_mark[n - 1] != 1 || (node_excluded != nullptr && node_excluded[n - 1] != 0)))
      continue;
    for (int d = 0; d < 3; ++d) {
      box[d] = std::min(box[d], in.coord[3 * (int64_t{n} - 1) + d]);
      box[3 + d] = std::max(box[3 + d], in.coord[3 * (int64_t{n} - 1) + d]);
    }
  }
  grid = MasterFaceGrid{};
  // No node was chosen, so the box is still inverted; the grid goes back with zero counts and the
  // arrays unwritten.
  if (box[0] > box[3]) return;
  // Gives nodes lying in one plane a box with volume. A single node still has none and leaves at
  // the zero-count test below.
  const double widen = 0.001 * std::max({box[3] - box[0], box[4] - box[1], box[5] - box[2]});
  for (int d = 0; d < 3; ++d) {
    box[d] -= widen;
    box[3 + d] += widen;
  }
  int32_t target = in.face_count < 2 ? 1 : in.face_count - 1;
  float factor = 1.0f;
  int32_t status = 1;
  while (status != 0) {
    // The factor is below 1 after an overflow, so the target falls on each retry until the list
    // fits or the target reaches 1, where it cannot shrink further.
    target = std::max(1, static_cast<int32_t>(static_cast<float>(target) * factor));
    bucket_size(target, box, grid.edge, grid.counts);
    if (grid.counts[0] < 1 || grid.counts[1] < 1 || grid.counts[2] < 1) return;
    bucket_sort_faces(in, ptr, list, ranges, grid.counts, box, grid.edge, 1, 10.0 * dt, status, factor);
    if (status != 0 && target == 1) break;
  }
  for (int d = 0; d < 3; ++d) grid.origin[d] = box[d];
  if (bucket_max == nullptr) return;
  const int64_t buckets = int64_t{grid.counts[0]} * grid.counts[1] * grid.counts[2];
  for (int64_t b = 1; b <= buckets; ++b) {
    double top = 0.0;
    // List entries are positions in in.faces counted from 1, because the sort was called with
    // list_offset 1.
    for (int32_t e = ptr[b - 1]; e < ptr[b]; ++e) {
      const int32_t face = in.faces[list[e - 1] - 1];
      const int32_t* w = in.face_1 + 6 * (int64_t{face} - 1);
      for (int k = 0; k < 4; ++k)
        if (w[k] != 0 && node_value != nullptr) top = std::max(top, 1.5 * node_value[w[k] - 1]);
    }
    bucket_max[2 * (b - 1)] = top;
  }
}
