// Regular grid of face buckets: a list of faces sorted into the cells of an
// axis-aligned grid with at most as many cells as faces, so that the faces
// near a point are found in the one cell holding the point.
#pragma once

#include <cstdint>
#include <functional>

struct FaceGrid {
  int32_t nx = 1, ny = 1, nz = 1;
  double box[6] = {0, 0, 0, 0, 0, 0};  // xmin, ymin, zmin, xmax, ymax, zmax
};

// Sorts faces[0..n-1] (internal face indices, n >= 1) into the grid. start
// holds n + 1 integers, items q * n + 1; the faces of cell c (from 1) are
// items[start[c - 1] - 1 .. start[c] - 2], and start[C] - 1 is the number of
// entries. Within a cell the faces stand in the reverse of the list order.
// The grid is coarsened until the entries stay below q * n.
void bucket_sort_faces2(const int32_t* faces, int32_t n, int32_t q, int32_t* start, int32_t* items, FaceGrid& grid);

// The worker on explicit node coordinates (three per node, node k at
// 3 (k - 1)) and a source of face node lists (16 entries, a list ends at
// its first 0).
using FaceNodesOf = std::function<void(int32_t face, int32_t* nodes16)>;
void bucket_sort_faces2_1(const int32_t* faces, int32_t n, int32_t q, int32_t* start, int32_t* items,
                          FaceGrid& grid, const double* xyz, const FaceNodesOf& nodes_of);

// The cell (from 1) of a point; points outside the box go to the nearest
// border cell.
int32_t face_grid_cell(const FaceGrid& grid, const double* x);
