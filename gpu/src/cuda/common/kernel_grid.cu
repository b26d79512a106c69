// Uniform-grid hash of points with a value filter, and its cell tables.
#include <cmath>

#include "gpu/contact_kernels.h"
#include "hash_tables.h"

namespace grid {

namespace {

template <std::uint32_t Mode>
struct kernel_calculate_hash {
  std::uint32_t *key, *index;
  const gpu::Float4* points;
  const std::uint32_t* flags;
  Vec3 origin, end, cell;
  Cells3 cells;
  HashCriterion c;
  std::uint32_t n;

  KORVANE_HD bool passes(std::uint32_t i) const {
    if constexpr (Mode == 0) {
      return true;
    } else {
      const float v = c.values[static_cast<std::uint64_t>(c.stride) * i + c.offset];
      if constexpr (Mode == 1) return v > c.threshold;
      if constexpr (Mode == 2) return v < c.threshold;
      return v == c.threshold;
    }
  }

  KORVANE_HD void operator()(const gpu::Index& idx) const {
    const std::uint32_t i = idx.globalX();
    if (i >= n) return;
    const gpu::Float4 p = points[i];
    key[i] = (flags[i] != c.flagValue || !passes(i))
                 ? cells.x * cells.y * cells.z + 1u
                 : hash_tables::cellKey(p.x, p.y, p.z, origin.x, origin.y, origin.z, end.x, end.y, end.z, cell.x,
                                        cell.y, cell.z, cells.x, cells.y, cells.z);
    index[i] = i;
  }
};

template <std::uint32_t Mode>
void hashWith(std::uint32_t* key, std::uint32_t* index, const gpu::Float4* points, const std::uint32_t* flags,
              Vec3 origin, Vec3 end, Vec3 cellSize, Cells3 cells, HashCriterion criterion, std::uint32_t n,
              gpu::rt::Stream stream) {
  hash_tables::run(kernel_calculate_hash<Mode>{key, index, points, flags, origin, end, cellSize, cells, criterion, n},
                   n, 256, stream, "kernel_calculate_hash", __FILE__, __LINE__);
}

}  // namespace

void kernelGridCalculateHash(std::uint32_t* key, std::uint32_t* index, const gpu::Float4* points,
                             const std::uint32_t* flags, Vec3 origin, Vec3 end, Vec3 cellSize, Cells3 cells,
                             HashCriterion criterion, std::uint32_t n, gpu::rt::Stream stream) {
  switch (criterion.mode) {
    case 1: hashWith<1>(key, index, points, flags, origin, end, cellSize, cells, criterion, n, stream); break;
    case 2: hashWith<2>(key, index, points, flags, origin, end, cellSize, cells, criterion, n, stream); break;
    case 3: hashWith<3>(key, index, points, flags, origin, end, cellSize, cells, criterion, n, stream); break;
    default: hashWith<0>(key, index, points, flags, origin, end, cellSize, cells, criterion, n, stream); break;
  }
}

void kernelGridFindCellStart(std::int32_t* start, std::int32_t* end, const std::uint32_t* sortedKeys,
                             std::uint32_t n, std::uint32_t cells, gpu::rt::Stream stream) {
  (void)cells;
  hash_tables::run(hash_tables::CellStartKernel{sortedKeys, start, end, n}, n, hash_tables::kTableBlock, stream,
                   "kernel_find_cell_start", __FILE__, __LINE__);
}

}  // namespace grid
