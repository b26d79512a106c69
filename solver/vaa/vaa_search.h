// What a sample point of a trajectory lies in (a masking part, an armour
// element with its armour factor, the protected volume or vital volumes),
// found through the target cell grid; the edge factor that weakens armour
// near the rims of plates; the point-to-triangle distance.
#pragma once

#include <cstdint>
#include <vector>

namespace vaa {

// The target cell grid and the assessment element list (1-based views).
struct CellGrid {
  const int32_t* ptr = nullptr;   // cells + 1 starts (1-based positions)
  const int32_t* list = nullptr;  // list positions
  const int32_t* ids = nullptr;   // signed element numbers
  const int32_t* kinds = nullptr;
  const float* rha = nullptr;
  // Boxes of the solid elements (six per element, a little wider than the
  // element): a point outside an element's box is not tested against it.
  const double* box = nullptr;
  int64_t elements = 0;
  bool outside_box(int32_t k, const double* p) const {
    if (box == nullptr) return false;
    const double* b = box + 6 * int64_t{k - 1};
    return p[0] < b[0] || p[1] < b[1] || p[2] < b[2] || p[0] > b[3] || p[1] > b[4] || p[2] > b[5];
  }
  int32_t begin(int64_t cell) const { return ptr[cell - 1]; }
  int32_t end(int64_t cell) const { return ptr[cell]; }
  int32_t entry(int32_t q) const { return list[q - 1]; }
  int32_t id(int32_t k) const { return ids[k - 1]; }
  int32_t kind(int32_t k) const { return kinds[k - 1]; }
  float factor(int32_t k) const { return rha[k - 1]; }
};
CellGrid cell_grid();
// The element boxes of the grid's elements (shells get boxes that hold everything).
std::vector<double> element_boxes(const CellGrid& g);

// The element that held the previous sample of the trajectory.
struct SearchCache {
  int32_t id = 0, family = 0, index = 0;
  double xi[4] = {0, 0, 0, 0};
  void clear() { id = family = index = 0; }
};

struct SearchResult {
  int masked = 0;
  double found = 0.0;
  double rha = 0.0;
  int32_t element = 0, family = 0;
  int target_reached = 0;
};

void vaa_search_cell(const CellGrid& g, const double* p, int64_t cell, int32_t keep_highest,
                     const int32_t* masking_part, int32_t masking_count, SearchResult& out, SearchCache& cache,
                     const double* d);
// The vital-volume form: every volume containing p gets volume_inside[v] = 1
// (volume_part[p_index + rows v], v from 0).
void vaa_search_cell_multi(const CellGrid& g, const double* p, int64_t cell, int32_t keep_highest,
                           const int32_t* masking_part, int32_t masking_count, const int32_t* volume_part,
                           int64_t rows, int32_t nvv, int32_t* volume_inside, SearchResult& out, const double* d);

// Edge data of the cells and faces.
struct EdgeData {
  const int32_t* start = nullptr;  // 1-based, cells + 1
  const int32_t* list = nullptr;   // 1-based
  const int32_t* face_material = nullptr;  // by face, 1-based
  const float* eprop = nullptr;    // two per face
  const float* materials = nullptr;  // ten per material, row m at 10 m
  const int32_t* fragment_map = nullptr;  // by element user id
  int32_t switch_on = 0;
};
double vaa_edge_effect(const EdgeData& e, int32_t material, int32_t fragment, int64_t cell, const double* p);

double vaa_tri_dist(const double* a, const double* b, const double* c, const double* p);

}  // namespace vaa
