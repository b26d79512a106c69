// Poisson disk sampler: points in an axis-aligned box that keep a minimum
// distance from each other, one value everywhere (uniform) or graded from a
// fine value near a grading geometry to a coarse value over a transition
// width. The same inputs give the same points (the engine starts from the
// seed 1).
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <random>
#include <unordered_map>
#include <vector>

namespace particle_distribution {

struct float3 {
  float x = 0, y = 0, z = 0;
};

class PoissonDiskSampler {
 public:
  struct Sample {
    float x, y, z, r;
  };
  // Signed distance of a point to the grading geometry (negative inside);
  // empty without one.
  using Distance = std::function<float(const float3&)>;

  // coarse and fine spacing l and m, the box [lo, hi], the grading distance
  // with its transition width, and the estimated count (for reservations).
  // The spacings must be above 0.
  PoissonDiskSampler(float coarse, float fine, float3 lo, float3 hi, Distance grading, float width,
                     uint64_t estimate);
  // Runs the sampling to its end; the positions in acceptance order (the
  // seed point first). A second call continues from the empty queue and
  // returns the same points.
  std::vector<float3> generateSamples();

  // Cell counts and the sparse flag of the background grid.
  int64_t cells(int axis) const { return n_[axis]; }
  bool sparse() const { return sparse_; }
  float coarseRadius() const { return rc_; }
  float fineRadius() const { return rf_; }
  const std::vector<Sample>& samples() const { return samples_; }
  // True when a grid of these counts takes the hash map (beyond 50,000,000 cells).
  static bool sparseGrid(int64_t nx, int64_t ny, int64_t nz);
  // Cells along one axis for an extent and a cell size; -1 when they pass
  // 2^31 - 1.
  static int64_t cellCount(double extent, double cell);

 private:
  float uniform();
  float radiusAt(const float3& p) const;
  int64_t cellIndex(int64_t ix, int64_t iy, int64_t iz) const { return ix + n_[0] * (iy + n_[1] * iz); }
  int64_t axisCell(float p, int axis) const;
  int32_t head(int64_t cell) const;
  void store(const Sample& s);
  bool tooClose(const float3& c, float ra) const;

  float rc_, rf_, uniform_flag_;
  float lo_[3], hi_[3];
  Distance grading_;
  float width_;
  float cs_;
  int64_t n_[3] = {1, 1, 1};
  bool sparse_ = false;
  // Cell lists as linked lists: the first sample of each cell and, per
  // sample, the next one of its cell (-1 ends a list).
  std::vector<int32_t> dense_head_;
  std::unordered_map<int64_t, int32_t> sparse_head_;
  std::vector<int32_t> next_;
  std::vector<Sample> samples_;
  std::deque<int32_t> active_;
  std::mt19937 engine_;
};

}  // namespace particle_distribution
