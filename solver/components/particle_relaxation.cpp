// Relaxation of a particle distribution: ghost particles beyond the surface
// and the symmetry planes, cell and collision lists, SPH kernel sums, moves,
// the progress table and the particle list files (see particle_distribution.h).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numeric>
#include <sstream>

#include "solver/components/particle_distribution.h"
#include "solver/report/error.h"
#include "solver/report/info.h"

namespace particle_distribution {

namespace {

// Largest float. Minimum searches start from it so that the first real value replaces it; a
// minimum that still holds it found nothing.
constexpr float kFar = 3.4028235e38f;
constexpr int32_t kKeyword = 220;
constexpr int32_t kTooCoarse = 1176;
// Dense cell lists up to this many cells; beyond, the particles sorted by cell.
constexpr int64_t kDenseCellLimit = 50000000;

float3 operator+(float3 a, float3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
float3 operator-(float3 a, float3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
float3 operator*(float s, float3 a) { return {s * a.x, s * a.y, s * a.z}; }
float dot(float3 a, float3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
float length(float3 a) { return std::sqrt(dot(a, a)); }
float component(const float3& p, int a) { return a == 0 ? p.x : a == 1 ? p.y : p.z; }

// Precision counts significant digits, not decimals: 1234567 with precision 6 gives 1.23457e+06.
std::string to_string_custom(float v, int precision) {
  std::ostringstream s;
  s.precision(precision);
  s << v;
  return s.str();
}

}  // namespace

// Points outside the box land in the edge cells, so they still have a valid cell and neighbour
// searches, clamped the same way, still find them.
int3 ParticleDistribution::getGridPos(const float3& p) const {
  int32_t c[3];
  for (int a = 0; a < 3; ++a) {
    const float v = (component(p, a) - lower_[a]) / cell_;
    // The float is limited before the cast because converting an out-of-range float to an integer
    // is undefined; 2.0e9 also fits int32_t. A non-finite value goes to cell 0.
    int64_t i = std::isfinite(v) ? static_cast<int64_t>(std::clamp(v, -1.0f, 2.0e9f)) : 0;
    c[a] = static_cast<int32_t>(std::clamp<int64_t>(i, 0, cells_[a] - 1));
  }
  return {c[0], c[1], c[2]};
}

int64_t ParticleDistribution::getGridIndex(int3 c) const {
  const int64_t x = std::clamp<int64_t>(c.x, 0, cells_[0] - 1), y = std::clamp<int64_t>(c.y, 0, cells_[1] - 1),
                z = std::clamp<int64_t>(c.z, 0, cells_[2] - 1);
  // x runs fastest, then y, then z: in a grid of 10 x 5 x 3 cells, cell (2, 1, 1) has index 2 + 10
  // + 50 = 62.
  return x + cells_[0] * y + cells_[0] * cells_[1] * z;
}

// Each iteration goes from ghosts through lists, densities and forces, and statistics to moves,
// and then drops particles that left the domain. The order matters: ghosts also set the spacings
// that the lists and kernel sums read, and the statistics need the new densities.
void ParticleDistribution::runSimulation() {
  // Starts above the 0.2 limit so that the first iteration builds the lists. Afterwards it sums
  // the largest move of each iteration relative to the particle spacing, and the lists are reused
  // until that sum passes 0.2.
  float accumulated = 1.2f;
  for (int32_t n = 1; n <= max_iterations_; ++n) {
    // The weight of the overlap force decays with the iteration but keeps a floor: with a base of
    // 1, iteration 4 uses 0.25 and iterations from 10 on use 0.1.
    const float step = std::max(step_base_ / static_cast<float>(n), 0.1f);
    defineGhostParticles();
    if (accumulated > 0.2f) {
      fillCells();
      computeCollisionList();
      accumulated = 0;
    }
    computeDensitiesForces(n, kernel_);
    computePressuresAverageDensity();
    accumulated += updatePositions(n, step);
    if (subid_geometry_id_ != 0 && !position_.empty()) setSubId();
    checkParticlesBounds();
    if (domain_count_ == 0 && n % output_interval_ == 0) writeOutput();
  }
  // Without relaxation the particles still carry their local spacing and
  // the ids of the sub-id geometry.
  if (max_iterations_ < 1) {
    for (size_t i = 0; i < position_.size(); ++i) spacing_[i] = localSpacing(position_[i]) * size_correction_;
    if (subid_geometry_id_ != 0) setSubId();
    checkParticlesBounds();
  }
  double volume = 0;
  for (float s : spacing_) volume += static_cast<double>(s) * s * s;
  auto label = [](const std::string& l) { return korvane::report_label(l); };
  writeInfo("");
  writeInfo(label("  Number of particles") + std::to_string(count_));
  writeInfo(label("  Volume") + to_string_custom(static_cast<float>(volume), 6));
  writeInfo(label("  Size correction factor") + to_string_custom(size_correction_, 6));
  writeInfo("");
  writeOutput();
}

// Sets the spacing of each active particle, pushes particles closer than half a spacing to a
// boundary back inside, and mirrors them across it. Up to three passes let a particle near an edge
// or corner get a ghost for each face; a later pass starts from the position the earlier one
// corrected.
void ParticleDistribution::defineGhostParticles() {
  for (auto& g : ghosts_) g.clear();
  for (size_t i = 0; i < position_.size(); ++i) {
    if (!active_[i]) continue;
    float3 p = position_[i];
    const float s = localSpacing(p), h = k_ * s;
    float3 previous{};
    for (int pass = 0; pass < 3; ++pass) {
      const Distance r = geometry_distance(global_, p, h);
      if (r.d > 1.0e10f) break;
      float d = r.d;
      float3 n = r.n;
      for (int a = 0; a < 3; ++a) {
        if (side_[a] == 0) continue;
        // Signed distance to the symmetry plane, negative on the kept side. Taking the larger of
        // this and the surface distance treats the domain as the intersection of the geometry and
        // the half-spaces.
        const float plane = -static_cast<float>(side_[a]) * component(p, a);
        if (plane > d) {
          d = plane;
          n = float3{};
          (a == 0 ? n.x : a == 1 ? n.y : n.z) = -static_cast<float>(side_[a]);
        }
      }
      // Stops when the boundary is beyond the kernel support, or when the normal is within 60
      // degrees of the previous one, which means the same face was found again.
      if (h <= -d || dot(n, previous) >= 0.5f) break;
      float3 g;
      // Deep enough particles are mirrored in place: with s = 1 and d = -0.8 the ghost lies 1.6
      // along n, 0.8 beyond the boundary.
      if (s / 2 + d <= 0) {
        g = p - (2 * d) * n;
      } else if (d <= 0) {
        // With s = 1 and d = -0.2 the particle moves 0.3 inwards to a depth of 0.5, and its ghost
        // sits one spacing away, 0.5 outside.
        p = p - (s / 2 + d) * n;
        g = p + s * n;
      } else {
        p = p + (s / 2 + d) * n;
        g = p - s * n;
      }
      if (!geometry_inside(global_, g)) {
        ghosts_[i].push_back(g);
        previous = n;
      }
    }
    position_[i] = p;
    spacing_[i] = s * size_correction_;
  }
}

void ParticleDistribution::fillCells() {
  const int64_t total = cells_[0] * cells_[1] * cells_[2];
  sparse_cells_ = total > kDenseCellLimit;
  cell_entries_.clear();
  cell_keys_.clear();
  if (!sparse_cells_) {
    // Counts go one slot late so that the running sum turns them into starts: cells with 2, 0 and
    // 1 particles give 0, 2, 2, 3. The last entry is the number of active particles.
    cell_start_.assign(static_cast<size_t>(total) + 1, 0);
    for (size_t i = 0; i < position_.size(); ++i)
      if (active_[i]) ++cell_start_[static_cast<size_t>(getGridIndex(position_[i])) + 1];
    for (int64_t c = 0; c < total; ++c) cell_start_[static_cast<size_t>(c) + 1] += cell_start_[static_cast<size_t>(c)];
    cell_entries_.assign(static_cast<size_t>(cell_start_.back()), 0);
    // A separate write cursor per cell, because cell_start_ must keep the starts for the lookups.
    std::vector<int64_t> fill(cell_start_.begin(), cell_start_.end() - 1);
    for (size_t i = 0; i < position_.size(); ++i)
      if (active_[i]) cell_entries_[static_cast<size_t>(fill[static_cast<size_t>(getGridIndex(position_[i]))]++)] =
          static_cast<int32_t>(i);
    return;
  }
  // Particles sorted by cell, each cell's particles in index order.
  std::vector<std::pair<int64_t, int32_t>> pairs;
  for (size_t i = 0; i < position_.size(); ++i)
    if (active_[i]) pairs.emplace_back(getGridIndex(position_[i]), static_cast<int32_t>(i));
  // Pairs order by cell and then by index, the same order the dense layout gives, so the neighbour
  // order does not depend on the layout.
  std::sort(pairs.begin(), pairs.end());
  for (const auto& [c, i] : pairs) {
    cell_keys_.push_back(c);
    cell_entries_.push_back(i);
  }
}

// Builds one row of neighbours per particle from the cell lists, which fillCells must have filled
// for the current positions. Inactive particles get an empty row, which keeps the row starts valid
// for every index.
void ParticleDistribution::computeCollisionList() {
  const size_t n = position_.size();
  collision_start_.assign(n + 1, 0);
  collision_.clear();
  auto visit = [&](int64_t cell, auto&& take) {
    if (!sparse_cells_) {
      for (int64_t e = cell_start_[static_cast<size_t>(cell)]; e < cell_start_[static_cast<size_t>(cell) + 1]; ++e)
        take(cell_entries_[static_cast<size_t>(e)]);
      return;
    }
    // An empty cell has no key, so the range is empty and nothing is visited.
    auto [a, b] = std::equal_range(cell_keys_.begin(), cell_keys_.end(), cell);
    for (auto it = a; it != b; ++it) take(cell_entries_[static_cast<size_t>(it - cell_keys_.begin())]);
  };
  for (size_t i = 0; i < n; ++i) {
    collision_start_[i] = static_cast<int64_t>(collision_.size());
    if (!active_[i]) continue;
    const float3 p = position_[i];
    const float r = k_ * spacing_[i];
    const int3 lo = getGridPos(p - float3{r, r, r}), hi = getGridPos(p + float3{r, r, r});
    for (int32_t z = lo.z; z <= hi.z; ++z)
      for (int32_t y = lo.y; y <= hi.y; ++y)
        for (int32_t x = lo.x; x <= hi.x; ++x)
          visit(getGridIndex(int3{x, y, z}), [&](int32_t j) {
            if (static_cast<size_t>(j) == i || !active_[static_cast<size_t>(j)]) return;
            const float3 q = position_[static_cast<size_t>(j)];
            const float dx = p.x - q.x, dy = p.y - q.y, dz = p.z - q.z;
            if (std::fabs(dx) > r || std::fabs(dy) > r || std::fabs(dz) > r) return;
            // The smaller spacing sets the reach, so the relation is mutual: with k_ = 2 and
            // spacings 1 and 0.5 both particles use h = 1. As h never exceeds r, the cells
            // searched cover every such neighbour.
            const float h = k_ * std::min(spacing_[i], spacing_[static_cast<size_t>(j)]);
            if (dx * dx + dy * dy + dz * dz <= h * h) collision_.push_back(j);
          });
  }
  collision_start_[n] = static_cast<int64_t>(collision_.size());
}

// Sums density and three separate forces over the listed neighbours and their ghosts. Results are
// only stored per particle, and positions stay fixed here, so the outcome does not depend on the
// order in which particles are moved.
void ParticleDistribution::computeDensitiesForces(int32_t iteration, int32_t kernel) {
  std::fill(kernel_force_.begin(), kernel_force_.end(), float3{});
  std::fill(overlap_force_.begin(), overlap_force_.end(), float3{});
  std::fill(close_force_.begin(), close_force_.end(), float3{});
  dist_min_ = kFar;
  const float k3 = k_ * k_ * k_;
  for (size_t i = 0; i < position_.size(); ++i) {
    if (!active_[i]) continue;
    const float3 pi = position_[i];
    const float si = spacing_[i];
    float dens = 0;
    float3 fk{}, fo{}, fc{}, offset{};
    int32_t count = 0;
    for (int64_t e = collision_start_[i]; e < collision_start_[i + 1]; ++e) {
      const size_t j = static_cast<size_t>(collision_[static_cast<size_t>(e)]);
      // Lists can outlive a neighbour: checkParticlesBounds may have deactivated it since they
      // were built.
      if (!active_[j]) continue;
      const float sj = spacing_[j];
      const float h = k_ * std::min(si, sj);
      const float P = sj * sj * sj * si * si * (pressure_[i] + pressure_[j]);
      auto point = [&](const float3& c) {
        const float3 r = pi - c;
        const float rho = length(r);
        // Coincident points have no direction and would divide by zero. The range is tested again
        // because particles have moved since the lists were built and ghosts were never filtered
        // by distance.
        if (rho == 0 || rho / h > 1) return;
        const float q = rho / h;
        const float3 u = (1.0f / rho) * r;
        dist_min_ = std::min(dist_min_, rho);
        const float h4 = h * h * h * h;
        float W, G;
        // Kernel 0 is a cubic spline, 1 a Wendland C2 and any other value a Wendland C4 kernel. G
        // is the slope of W in q divided by h^4; change both together. The two spline branches
        // meet at q = 0.5 with W of about 0.6366.
        if (kernel == 0) {
          if (q < 0.5f) {
            W = 2.5465f * (6 * q * q * q - 6 * q * q + 1);
            G = -30.558f * (q - 1.5f * q * q) / h4;
          } else {
            W = 5.093f * (1 - q) * (1 - q) * (1 - q);
            G = -15.279f * (1 - q) * (1 - q) / h4;
          }
        } else if (kernel == 1) {
          const float a = 1 - q;
          W = 3.3423f * a * a * a * a * (1 + 4 * q);
          G = -66.845f * q * a * a * a / h4;
        } else {
          const float a = 1 - q, a5 = a * a * a * a * a;
          W = 4.9239f * a5 * a * (11.6667f * q * q + 6 * q + 1);
          G = -91.913f * q * a5 * (5 * q + 1) / h4;
        }
        // G is zero or negative and u points from the neighbour to this particle, so positive
        // pressures push the pair apart.
        fk = fk - (G * P) * u;
        if (kernel == 0 || iteration < 12) {
          // Pushes apart points closer than 0.9 of the smaller spacing: spacing 1 and distance 0.6
          // give 0.3. With kernels other than 0 this and the close force act only in the first 11
          // iterations.
          fo = fo + std::max(0.9f * std::min(si, sj) - rho, 0.0f) * u;
          if (q < 0.3f) fc = fc + ((0.3f - q) * h) * u;
        }
        // W lacks the usual 1/h^3; multiplied by a volume of (h / k_)^3 that factor reduces to
        // 1/k_^3, so the density is dimensionless.
        dens += W / k3;
        offset = offset + r;
        ++count;
      };
      point(position_[j]);
      for (const float3& g : ghosts_[j]) point(g);
    }
    if (count > 0) {
      const float3 mean = (1.0f / static_cast<float>(count)) * offset;
      // A mean offset above 0.24 spacings means the neighbours lie mostly to one side; the close
      // force is then dropped.
      if (dot(mean, mean) > (0.24f * si) * (0.24f * si)) fc = float3{};
    }
    density_[i] = dens;
    kernel_force_[i] = fk;
    overlap_force_[i] = fo;
    close_force_[i] = fc;
  }
}

void ParticleDistribution::computePressuresAverageDensity() {
  rho_avg_ = 0;
  rho_max_ = 0;
  rho_min_ = kFar;
  if (position_.empty()) rho_avg_ = 1;
  double sum = 0;
  int64_t count = 0;
  for (size_t i = 0; i < position_.size(); ++i) {
    if (!active_[i]) continue;
    pressure_[i] = 1;
    if (density_[i] == 0) continue;
    rho_max_ = std::max(rho_max_, density_[i]);
    rho_min_ = std::min(rho_min_, density_[i]);
    // Only particles without ghosts enter the average, which keeps the boundary layer out of it;
    // the minimum and maximum include that layer.
    if (ghosts_[i].empty()) {
      sum += density_[i];
      ++count;
    }
  }
  if (!position_.empty()) rho_avg_ = count > 0 ? static_cast<float>(sum / static_cast<double>(count)) : 1.0f;
}

float ParticleDistribution::updatePositions(int32_t iteration, float step) {
  // Caps a move at a fraction of the fine spacing, for coarse particles too: 50 iterations give
  // 0.02, 3 give the upper limit 0.2 and 1000 the lower limit 0.01.
  const float m = std::clamp(1.0f / static_cast<float>(max_iterations_), 0.01f, 0.2f);
  float largest = 0;
  double sum = 0;
  for (size_t i = 0; i < position_.size(); ++i) {
    if (!active_[i]) continue;
    const float3 D = kernel_weight_ * kernel_force_[i] + close_weight_ * close_force_[i] + step * overlap_force_[i];
    const float size = length(D);
    if (size == 0) continue;
    const float move = std::min(size, m * fine_);
    position_[i] = position_[i] + (move / size) * D;
    const float rel = move / spacing_[i];
    largest = std::max(largest, rel);
    sum += rel;
  }
  const float average = position_.empty() ? 0.0f : static_cast<float>(sum / static_cast<double>(position_.size()));
  char row[96];
  // An unset minimum of kFar prints 45 characters instead of 10, so the row can exceed the buffer;
  // snprintf then cuts it short.
  std::snprintf(row, sizeof row, " %4d%10.5f%10.5f%10.5f%10.5f%10.5f%10.5f", iteration, rho_min_, rho_max_, rho_avg_,
                largest, average, dist_min_);
  tableLine(row);
  return largest;
}

void ParticleDistribution::checkParticlesBounds() {
  bool any = false;
  for (size_t i = 0; i < position_.size(); ++i) {
    if (!active_[i]) continue;
    // Particles are flagged rather than erased, so the indices held in the collision lists and the
    // parallel arrays stay valid.
    if (!geometry_inside(global_, position_[i]) || !isInsideSymmetryDomain(position_[i])) active_[i] = 0;
    any = any || active_[i] != 0;
  }
  // Also reached with no particles at all, as the loop then leaves the flag false.
  if (!any) {
    korvane::error0(kKeyword, command_.instance, line_, 3, kTooCoarse, 1);
    korvane::stop_code(1);
  }
}

// A geometry of kind 0 contains every point and would give all active particles subdomain_id2_, so
// runSimulation calls this only when a sub-id geometry is set.
void ParticleDistribution::setSubId() {
  for (size_t i = 0; i < position_.size(); ++i)
    if (active_[i]) sub_id_[i] = geometry_inside(subid_geometry_, position_[i]) ? subdomain_id2_ : subdomain_id_;
}

}  // namespace particle_distribution
