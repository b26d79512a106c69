// Poisson disk sampler (see poisson_disk_sampler.h).
#include "solver/components/poisson_disk_sampler.h"

#include <algorithm>
#include <cmath>

namespace particle_distribution {

namespace {

// Fills a box by dart throwing: generateSamples places one random seed point, then takes samples
// off a queue and throws candidates into the shell around them until the queue runs dry. A
// candidate outside the box or too close to a stored point is dropped; the others go through
// store, which updates the sample array, the cell lists and the queue together. The background
// grid, a dense array or a hash map, limits the distance tests to nearby cells. These containers
// refer to samples by index, so samples are appended and not moved or removed.
constexpr float kPi = 3.14159265358979f;
constexpr int64_t kDenseCells = 50000000;
constexpr int kAttempts = 30;

}  // namespace

bool PoissonDiskSampler::sparseGrid(int64_t nx, int64_t ny, int64_t nz) {
  // Products past 2^62 are sparse as well.
  const double cells = static_cast<double>(nx) * static_cast<double>(ny) * static_cast<double>(nz);
  return cells > static_cast<double>(kDenseCells);
}

int64_t PoissonDiskSampler::cellCount(double extent, double cell) {
  // The extra cell takes points on the upper end: an extent of 9 with cell size 3 gives 3 + 1 = 4
  // cells, and a point at offset 9 falls into index 3.
  const double n = std::ceil(extent / cell) + 1.0;
  // The negated comparison also sends a NaN quotient to -1.
  if (!(n >= 1.0) || n > 2147483647.0) return -1;
  return static_cast<int64_t>(n);
}

PoissonDiskSampler::PoissonDiskSampler(float coarse, float fine, float3 lo, float3 hi, Distance grading, float width,
                                       uint64_t estimate)
    : grading_(std::move(grading)), width_(width), engine_(1u) {
  const float f = coarse == fine ? 0.9f : 0.845f;
  rc_ = f * coarse;
  rf_ = f * fine;
  uniform_flag_ = coarse == fine ? 1.0f : 0.0f;
  const float l[3] = {lo.x, lo.y, lo.z}, h[3] = {hi.x, hi.y, hi.z};
  for (int a = 0; a < 3; ++a) {
    lo_[a] = l[a] - fine / 2;
    hi_[a] = h[a] + fine / 2;
  }
  // With this width the cell's diagonal equals the coarse radius; the fixed two-cell reach in
  // tooClose depends on it.
  cs_ = rc_ / 1.7320508f;
  for (int a = 0; a < 3; ++a) n_[a] = std::max<int64_t>(cellCount(static_cast<double>(hi_[a] - lo_[a]), cs_), 1);
  sparse_ = sparseGrid(n_[0], n_[1], n_[2]);
  const size_t reserve = static_cast<size_t>(std::min<uint64_t>(estimate, 1u << 30));
  if (sparse_) {
    sparse_head_.max_load_factor(1.0f);
    sparse_head_.reserve(reserve);
  } else {
    dense_head_.assign(static_cast<size_t>(n_[0] * n_[1] * n_[2]), -1);
  }
  samples_.reserve(reserve);
  next_.reserve(reserve);
}

float PoissonDiskSampler::uniform() {
  float u = static_cast<float>(engine_()) * 2.3283064e-10f;
  // Draws close to 2^32 round up in float and can give 1.0; the largest float below 1 replaces
  // them, so the range stays [0, 1).
  if (u >= 1.0f) u = 0.99999994f;
  return u;
}

float PoissonDiskSampler::radiusAt(const float3& p) const {
  if (!grading_) return rc_;
  const float d = grading_(p);
  // Without a width the radius jumps at the geometry's surface. Otherwise it is linear: rf_ 1, rc_
  // 3, width 4 and distance 1 give s = 0.25 and a radius of 1.5.
  float s = width_ > 0 ? d / width_ : (d > 0 ? 1.0f : 0.0f);
  s = std::clamp(s, 0.0f, 1.0f);
  return (1 - s) * rf_ + s * rc_;
}

int64_t PoissonDiskSampler::axisCell(float p, int axis) const {
  return static_cast<int64_t>((p - lo_[axis]) / cs_);
}

int32_t PoissonDiskSampler::head(int64_t cell) const {
  if (!sparse_) return dense_head_[static_cast<size_t>(cell)];
  const auto it = sparse_head_.find(cell);
  return it == sparse_head_.end() ? -1 : it->second;
}

void PoissonDiskSampler::store(const Sample& s) {
  const float p[3] = {s.x, s.y, s.z};
  int64_t i[3];
  for (int a = 0; a < 3; ++a) i[a] = std::clamp<int64_t>(axisCell(p[a], a), 0, n_[a] - 1);
  const int64_t cell = cellIndex(i[0], i[1], i[2]);
  // Taken before the push. next_ grows by one entry per sample, so next_[k] is the link of sample
  // k, and the new sample becomes the head of its cell's list.
  const int32_t k = static_cast<int32_t>(samples_.size());
  samples_.push_back(s);
  if (sparse_) {
    auto [it, fresh] = sparse_head_.try_emplace(cell, -1);
    next_.push_back(it->second);
    it->second = k;
  } else {
    next_.push_back(dense_head_[static_cast<size_t>(cell)]);
    dense_head_[static_cast<size_t>(cell)] = k;
  }
  active_.push_back(k);
}

// Uniform spacing: the stored samples within r_c of the candidate lie at
// most two cells away (a cell is r_c / sqrt(3) wide), so two cells are
// searched on every side. Graded spacing: the reach follows the larger of the
// two radii.
bool PoissonDiskSampler::tooClose(const float3& c, float ra) const {
  const float p[3] = {c.x, c.y, c.z};
  int64_t reach = 2;
  float limit = rc_;
  if (uniform_flag_ != 1.0f) reach = static_cast<int64_t>(std::ceil(std::max(rc_, ra) / cs_)) + 1;
  int64_t lo[3], hi[3];
  for (int a = 0; a < 3; ++a) {
    const int64_t i = axisCell(p[a], a);
    lo[a] = std::max<int64_t>(i - reach, 0);
    hi[a] = std::min<int64_t>(i + reach, n_[a] - 1);
    if (lo[a] > hi[a]) return false;
  }
  for (int64_t iz = lo[2]; iz <= hi[2]; ++iz)
    for (int64_t iy = lo[1]; iy <= hi[1]; ++iy)
      for (int64_t ix = lo[0]; ix <= hi[0]; ++ix)
        for (int32_t k = head(cellIndex(ix, iy, iz)); k >= 0; k = next_[static_cast<size_t>(k)]) {
          const Sample& s = samples_[static_cast<size_t>(k)];
          const float dx = c.x - s.x, dy = c.y - s.y, dz = c.z - s.z;
          const float d2 = dx * dx + dy * dy + dz * dz;
          if (uniform_flag_ == 1.0f) {
            if (d2 < limit * limit) return true;
          } else {
            // The smaller radius decides: with radii 1 and 3 a distance of 1.2 is accepted.
            const float m = std::min(s.r, ra);
            if (d2 < m * m) return true;
          }
        }
  return false;
}

std::vector<float3> PoissonDiskSampler::generateSamples() {
  if (samples_.empty()) {
    float3 p;
    p.x = lo_[0] + (hi_[0] - lo_[0]) * uniform();
    p.y = lo_[1] + (hi_[1] - lo_[1]) * uniform();
    p.z = lo_[2] + (hi_[2] - lo_[2]) * uniform();
    store({p.x, p.y, p.z, radiusAt(p)});
  }
  while (!active_.empty()) {
    const int32_t a = active_.front();
    active_.pop_front();
    // Copied, because store can reallocate samples_ while sa is still in use.
    const Sample sa = samples_[static_cast<size_t>(a)];
    bool accepted = false;
    for (int t = 0; t < kAttempts; ++t) {
      const float r0 = uniform_flag_ == 1.0f ? rc_ : sa.r;
      // All three numbers are drawn before the box test, so an attempt advances the random stream
      // equally whether or not it is rejected; reordering the draws changes the points.
      const float rho = r0 + (2 * r0 - r0) * uniform();
      const float theta = 2 * kPi * uniform();
      const float phi = kPi * uniform();
      const float3 c{sa.x + rho * std::sin(phi) * std::cos(theta), sa.y + rho * std::sin(phi) * std::sin(theta),
                     sa.z + rho * std::cos(phi)};
      if (c.x < lo_[0] || c.x > hi_[0] || c.y < lo_[1] || c.y > hi_[1] || c.z < lo_[2] || c.z > hi_[2]) continue;
      if (tooClose(c, sa.r)) continue;
      store({c.x, c.y, c.z, radiusAt(c)});
      accepted = true;
    }
    // A sample goes back to the end of the queue only if its batch placed a point, so crowded
    // samples drop out and the loop ends.
    if (accepted) active_.push_back(a);
  }
  std::vector<float3> out(samples_.size());
  for (size_t k = 0; k < samples_.size(); ++k) out[k] = {samples_[k].x, samples_[k].y, samples_[k].z};
  return out;
}

}  // namespace particle_distribution
