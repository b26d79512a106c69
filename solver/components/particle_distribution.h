// Particle distribution generator (*GENERATE_PARTICLE_DISTRIBUTION): SPH
// particles filling a geometry at a coarse spacing that grades down to a fine
// spacing near an optional second geometry, relaxed towards an even spacing
// with kernel sums over neighbours and ghost particles beyond the surface
// and the symmetry planes, and written as a particle list file.
//
// The pre-processing driver calls particle_distribution_ (commands of the
// keyword route) or particle_distribution_new_ (commands of the deck
// reader) once in its stage "SPH particle distribution".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "solver/components/poisson_disk_sampler.h"

namespace particle_distribution {

struct int3 {
  int32_t x = 0, y = 0, z = 0;
};

// A geometry of the model as the generator tests it: kind (0 none) and the
// 16 values of its data record.
struct Geometry {
  int32_t kind = 0;
  double record[16] = {};
};
// Signed distance (negative inside) and the unit direction towards the
// nearest surface; a distance of 3.4028235e38 with a zero direction when no
// surface lies within the search radius.
struct Distance {
  float d = 3.4028235e38f;
  float3 n;
};
Distance geometry_distance(const Geometry& g, const float3& p, float radius);
// Kind 0 is inside everywhere.
bool geometry_inside(const Geometry& g, const float3& p);

// The values of one command as both routes deliver them (integers and reals
// in field order) with its title and its instance (from 1).
struct CommandValues {
  std::vector<int32_t> ints;
  std::vector<double> reals;
  std::string title;
  int32_t instance = 1;
};

class ParticleDistribution {
 public:
  ParticleDistribution(const CommandValues& command, const int32_t symmetry[3], int32_t domain_count);
  void initialize();
  void runSimulation();
  void writeOutput();

  // Steps of initialize and of the relaxation (public for their tests).
  uint64_t countParticles();
  void clampBoundsToSymmetry();
  bool isInsideSymmetryDomain(const float3& p) const;
  void distributeParticlesPoisson(uint64_t estimate);
  void defineGhostParticles();
  void fillCells();
  void computeCollisionList();
  void computeDensitiesForces(int32_t iteration, int32_t kernel);
  void computePressuresAverageDensity();
  float updatePositions(int32_t iteration, float step);
  void checkParticlesBounds();
  void setSubId();
  float localSpacing(const float3& p) const;

  const std::vector<float3>& positions() const { return position_; }
  const std::vector<float>& spacings() const { return spacing_; }
  const std::vector<uint8_t>& active() const { return active_; }
  int32_t side(int axis) const { return side_[axis]; }
  const float* boxLower() const { return lower_; }
  const float* boxUpper() const { return upper_; }
  // The last particle list file written.
  const std::string& listFile() const { return list_file_; }

 private:
  int3 getGridPos(const float3& p) const;
  int64_t getGridIndex(int3 c) const;
  int64_t getGridIndex(const float3& p) const { return getGridIndex(getGridPos(p)); }
  void writeInfo(const std::string& text) const;
  void tableLine(const std::string& text) const;
  [[noreturn]] void stopAt(int32_t line, int32_t field, int32_t message) const;

  // Command.
  CommandValues command_;
  int32_t line_ = 2;  // data line 2 as the messages count it
  int32_t subdomain_id_ = 0, global_id_ = 0, fine_id_ = 0, subid_geometry_id_ = 0, subdomain_id2_ = 0;
  int32_t max_iterations_ = 0, kernel_ = 0, output_interval_ = 1;
  float coarse_ = 0, fine_ = 0, width_ = 0, k_ = 0;
  // Relaxation weights.
  float kernel_weight_ = 0.1f, step_base_ = 1.0f, size_correction_ = 1.0f, close_weight_ = 0.05f;
  Geometry global_, fine_geometry_, subid_geometry_;
  int32_t symmetry_flags_ = 0, side_[3] = {0, 0, 0};
  int32_t domain_count_ = 0;
  // Box and cell grid.
  float lower_[3] = {}, upper_[3] = {}, extent_[3] = {};
  float cell_ = 0;
  int64_t cells_[3] = {1, 1, 1};
  // Particles.
  uint64_t count_ = 0;
  std::vector<float3> position_, kernel_force_, overlap_force_, close_force_;
  std::vector<float> spacing_, density_, pressure_;
  std::vector<int32_t> sub_id_;
  std::vector<uint8_t> active_;
  std::vector<std::vector<float3>> ghosts_;
  // Collision lists in compressed rows: list entries start_[i] .. start_[i + 1] - 1.
  std::vector<int64_t> collision_start_;
  std::vector<int32_t> collision_;
  // Cell lists: dense (starts per cell) or, for grids beyond the dense
  // limit, the particles sorted by cell with their cell numbers.
  bool sparse_cells_ = false;
  std::vector<int64_t> cell_start_;
  std::vector<int32_t> cell_entries_;
  std::vector<int64_t> cell_keys_;
  // Density statistics.
  float rho_avg_ = 0, rho_max_ = 0, rho_min_ = 0, dist_min_ = 0;
  std::string list_file_;
};

// Entry points of the pre-processing driver.
void particle_distribution_();
void particle_distribution_new_();

}  // namespace particle_distribution
