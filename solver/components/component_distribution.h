// Component distributions (*GENERATE_COMPONENT_DISTRIBUTION): random,
// non-overlapping copies of one component (sphere, cylinder, pipe or box)
// packed into a geometry and written as the include deck "glist_<ID>.k" in
// the output folder, which a later run includes to mesh them through the
// component generators. The packing treats every component as a ball of a
// clearance diameter slightly above its circumscribed diameter.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace component_distribution {

// A geometry of the model: kind and the 16 values of its data record.
struct Geometry {
  int32_t kind = 0;
  double record[16] = {};
};

// Signed distance (negative inside, 1e20 when no surface lies within the
// search radius) and the unit direction towards the nearest surface.
void geometry_distance(const Geometry& g, const double* p, double radius, double& distance, double* direction);
bool geometry_inside(const Geometry& g, const double* p);

// Bucket grid of the packing: origin, extent and cell counts; cells are
// numbered from 1, x fastest.
struct Grid {
  float origin[3] = {0, 0, 0};
  double extent[3] = {0, 0, 0};
  int32_t n[3] = {1, 1, 1};
  int64_t cells() const { return int64_t{n[0]} * n[1] * n[2]; }
  int32_t cell_axis(float p, int a) const;
  int64_t cell(const float* p) const;
  // Cell range of the ball (p, r) on axis a; false when it is empty.
  bool range(const float* p, double r, int a, int32_t& lower, int32_t& upper) const;
};

// Sampling of the geometry: inside volume, proposed count, kept sides of the
// symmetry planes (in: the model's switches; out: +1, -1 or 0) and the
// candidate landing points (deeper than 0.4 d0 inside).
struct Count {
  int64_t count = 0;
  double volume = 0;
  std::vector<double> candidates;  // three per point
};
Count count_component_distribution(const Geometry& g, double d0, int32_t sides[3]);

// N random centres inside the geometry on the kept sides (the shared random
// generator reseeded with 1); false when a component found no place in 10000
// draws.
bool initial_component_distribution(const Geometry& g, double d0, int64_t N, const int32_t sides[3],
                                    std::vector<float>& positions, std::vector<float>& radii);

// Components sorted into the grid: starts (cells + 1 entries, from 1) and
// the order (component numbers from 1).
void bucket_sort_component_distribution(const std::vector<float>& positions, int64_t N, const Grid& grid,
                                        std::vector<int64_t>& starts, std::vector<int32_t>& order);
// Neighbour lists (each component lists itself too); pointers N + 1.
void neighbor_list_component_distribution(const std::vector<int64_t>& starts, const std::vector<int32_t>& order,
                                          std::vector<int64_t>& pointers, std::vector<int32_t>& list,
                                          const std::vector<float>& positions, const std::vector<float>& radii,
                                          const Grid& grid, int64_t N);
// Moves component k (from 1) to the best of up to 10000 random landing
// places near the candidate points; returns the best overlap found.
double component_reposition(const Geometry& g, int64_t k, const std::vector<int32_t>& removed,
                            std::vector<float>& positions, double D, const std::vector<int64_t>& starts,
                            const std::vector<int32_t>& order, const Grid& grid, const Count& count,
                            const int32_t sides[3]);

// Writes the include deck; returns its path. The writer's errors stop the
// run in the context of command instance `instance`.
std::string output_component_distribution(const std::vector<float>& centres, const double r[3], int32_t type,
                                          int32_t id, int64_t n, int32_t instance);

// The stage entry: every *GENERATE_COMPONENT_DISTRIBUTION record in turn.
void generate_component_distribution();

}  // namespace component_distribution
