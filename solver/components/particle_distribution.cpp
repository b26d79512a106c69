// Particle distribution generator: commands, checks, echo, count estimate,
// placement by Poisson disk sampling and the particle list file (see
// particle_distribution.h; the relaxation is in particle_relaxation.cpp).
#include "solver/components/particle_distribution.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>

#include "input_parser/keyword_catalogue.h"
#include "solver/deck/m_parser.h"
#include "solver/geometry/primitive.h"
#include "solver/particles/particle_list_file.h"
#include "solver/prep/preprocess.h"
#include "solver/report/error.h"
#include "solver/report/info.h"
#include "solver/store/globals.h"

namespace particle_distribution {

namespace {

// Serves both as the record keyword read through preprocess and as the command code passed with
// each error.
constexpr int32_t kKeyword = 220;
constexpr float kFar = 3.4028235e38f;
constexpr int32_t kInvalidGeometry = 5;
constexpr int32_t kInvalidValue = 171;
constexpr int32_t kNotAvailable = 380;
constexpr int32_t kTooManyParticles = 1175;
constexpr uint64_t kParticleLimit = 1000000000;
// Memory a particle takes in the relaxation (its arrays, its ghosts and
// about a hundred collision entries).
constexpr double kBytesPerParticle = 600.0;

// The precision counts significant digits, not decimals, since the stream stays in its default
// format: with 6, 0.25 prints as 0.25 and 1234567 as 1.23457e+06.
std::string to_string_custom(float v, int precision) {
  std::ostringstream s;
  s.precision(precision);
  s << v;
  return s.str();
}

std::string to_string_custom(int32_t v) { return std::to_string(v); }

// The kinds that both geometry queries below accept. Kind 0 and the -1 that initialize sets for an
// absent geometry fall outside it, so they get no distance.
bool distance_kind(int32_t kind) { return kind == 1 || kind == 2 || kind == 3 || kind == 6 || kind == 10; }

// The largest count the relaxation can hold: 10^9, or what the memory of the
// machine holds.
uint64_t particle_limit() {
  // sysconf gives -1 when it can't tell, and the fixed limit then stands alone.
  const long pages = sysconf(_SC_PHYS_PAGES), page = sysconf(_SC_PAGE_SIZE);
  if (pages <= 0 || page <= 0) return kParticleLimit;
  // With 16 GiB, 17179869184 / 600 allows about 28.6 million particles; the fixed limit takes over
  // only from 600 GB upwards.
  const double fit = static_cast<double>(pages) * static_cast<double>(page) / kBytesPerParticle;
  return std::min<uint64_t>(kParticleLimit, static_cast<uint64_t>(fit));
}

}  // namespace

// Wraps the global function of the same name, which works in double on the raw record. An
// unsupported kind or an unusable result returns the default Distance, so callers must test the
// size of d before they use it.
Distance geometry_distance(const Geometry& g, const float3& p, float radius) {
  Distance r;
  if (!distance_kind(g.kind)) return r;
  const double x[3] = {p.x, p.y, p.z};
  double d = 0.0, n[3] = {0, 0, 0};
  ::geometry_distance(x, g.record, g.kind, radius, d, n);
  // Written as a negation so that a NaN distance is turned away together with the huge ones.
  if (!(d < 1e19)) return r;
  r.d = static_cast<float>(d);
  r.n = {static_cast<float>(n[0]), static_cast<float>(n[1]), static_cast<float>(n[2])};
  return r;
}

// Kind 0 contains every point, whereas an absent geometry (kind -1) and the unsupported kinds
// contain none.
bool geometry_inside(const Geometry& g, const float3& p) {
  if (g.kind == 0) return true;
  if (!distance_kind(g.kind)) return false;
  const double x[3] = {p.x, p.y, p.z};
  int inside = 0;
  ::geometry_inside(x, g.record, g.kind, inside, 0.0);
  return inside == 1;
}

ParticleDistribution::ParticleDistribution(const CommandValues& command, const int32_t symmetry[3],
                                           int32_t domain_count)
    : command_(command), domain_count_(domain_count) {
  // Bit a stands for axis a: symmetry flags {1, 0, 1} give 1 + 4 = 5. Which half is kept is
  // settled later, in countParticles.
  for (int a = 0; a < 3; ++a)
    if (symmetry[a] != 0) symmetry_flags_ |= 1 << a;
}

// The checks in initialize have no return after this call, so they count on control not coming
// back from it.
void ParticleDistribution::stopAt(int32_t line, int32_t field, int32_t message) const {
  korvane::error0(kKeyword, command_.instance, line, field, message, 1);
  korvane::stop_code(1);
}

void ParticleDistribution::writeInfo(const std::string& text) const {
  const std::string line = text + "\n";
  korvane::write_rawinfo(line, static_cast<int32_t>(line.size()));
}

// Uses the same switch on domain_count_ as the table head at the end of initialize, so head and
// rows land in the same place. The flush makes each row visible at once on the console.
void ParticleDistribution::tableLine(const std::string& text) const {
  if (domain_count_ > 0) {
    writeInfo(text);
  } else {
    std::printf("%s\n", text.c_str());
    std::fflush(stdout);
  }
}

// The order of the steps matters: raw values are checked before zeros are replaced by defaults,
// the geometries are fetched before the box is measured, and the particles are placed before the
// per-particle arrays are sized. runSimulation comes after it.
void ParticleDistribution::initialize() {
  std::string title = command_.title;
  // Record text may be padded with NUL characters; as blanks they are trimmed with the rest, so a
  // padded empty title counts as no title.
  std::replace(title.begin(), title.end(), '\0', ' ');
  title.erase(title.find_last_not_of(" \t\r\n\f\v") + 1);
  if (title.find_first_not_of(" \t\r\n\f\v") == std::string::npos) title.clear();
  command_.title = title;
  // Line number of the geometry and spacing line, used in messages: 3 with a title line, 2
  // without. The subdomain line is line_ - 1 and the sub-ID line is line_ + 1.
  line_ = title.empty() ? 2 : 3;
  // A list shorter than expected reads as 0, the same as a field left empty, so the defaults below
  // cover both routes.
  auto ival = [&](size_t k) { return k < command_.ints.size() ? command_.ints[k] : 0; };
  auto rval = [&](size_t k) { return k < command_.reals.size() ? static_cast<float>(command_.reals[k]) : 0.0f; };
  subdomain_id_ = ival(0);
  global_id_ = ival(2);
  fine_id_ = ival(3);
  subid_geometry_id_ = ival(4);
  subdomain_id2_ = ival(5);
  max_iterations_ = ival(6);
  kernel_ = ival(7);
  coarse_ = rval(0);
  fine_ = rval(1);
  width_ = rval(2);
  k_ = rval(3);
  // A choice this build does not have is refused.
  auto refuse = [&](int32_t line, int32_t field, const std::string& what) {
    korvane::error2(kKeyword, command_.instance, line, field, kNotAvailable, 1, what, 1,
                    static_cast<int32_t>(what.size()));
    korvane::stop_code(1);
  };
  // Values without a meaning have no effect: each is named with a warning
  // at its field, never passed over unsaid.
  auto unused = [&](int32_t line, int32_t field) {
    korvane::warning_at_field(kKeyword, command_.instance, line, field, 912);
  };
  if (ival(1) != 0) unused(line_ - 1, 2);
  // Maps the list index to its place in the deck: index 4 is field 7 of the spacing line, and
  // index 5 to 8 are fields 5 to 8 of the line after it.
  for (size_t k = 4; k < command_.reals.size(); ++k)
    if (command_.reals[k] != 0.0) unused(k == 4 ? line_ : line_ + 1, k == 4 ? 7 : static_cast<int32_t>(k));
  if (global_id_ == 0) stopAt(line_, 1, kInvalidGeometry);
  // A spacing, width, factor or count below 0 has no meaning either.
  if (!(coarse_ > 0)) stopAt(line_, 3, kInvalidValue);
  // A zero fine spacing is accepted only without a fine geometry, where it later becomes the
  // coarse spacing.
  if (fine_id_ != 0 && fine_ == 0) stopAt(line_, 4, kInvalidValue);
  if (fine_ < 0) stopAt(line_, 4, kInvalidValue);
  if (width_ < 0) stopAt(line_, 5, kInvalidValue);
  if (k_ < 0) stopAt(line_, 6, kInvalidValue);
  // Infinity passes the sign checks above, and a NaN passes the tests for values below 0, so both
  // are caught here.
  if (!std::isfinite(coarse_) || !std::isfinite(fine_) || !std::isfinite(width_) || !std::isfinite(k_))
    stopAt(line_, 3, kInvalidValue);
  count_ = 0;
  output_interval_ = 1;
  // From here on a zero means "not given". A coarse spacing of 0.5 with nothing else set gives a
  // fine spacing of 0.5, a width of 10, a factor of 2.5 and 12 iterations.
  if (fine_id_ == 0 && fine_ == 0) fine_ = coarse_;
  if (width_ == 0) width_ = 20 * coarse_;
  if (k_ == 0) k_ = 2.5f;
  if (max_iterations_ == 0) max_iterations_ = 12;
  // Geometries.
  auto fetch = [&](int32_t& id, Geometry& g) {
    g = Geometry{};
    if (id == 0) {
      // An absent geometry gets -1 to keep it apart from kind 0, which the checks below report as
      // an invalid geometry. Code that asks whether a geometry is present therefore tests kind >
      // 0.
      g.kind = -1;
      return;
    }
    int kind = 0;
    get_geo_data(id, kind, g.record, 0);
    g.kind = kind;
    // For kind 3, slots 8 and 9 take over slots 6 and 7 only when both are zero; if either is set,
    // the pair stays as given.
    if (kind == 3 && g.record[8] == 0.0 && g.record[9] == 0.0) {
      g.record[8] = g.record[6];
      g.record[9] = g.record[7];
    }
  };
  fetch(global_id_, global_);
  fetch(fine_id_, fine_geometry_);
  fetch(subid_geometry_id_, subid_geometry_);
  if (global_.kind == 0) stopAt(line_, 1, kInvalidGeometry);
  if (fine_id_ != 0 && fine_geometry_.kind == 0) stopAt(line_, 2, kInvalidGeometry);
  if (subid_geometry_id_ != 0 && subid_geometry_.kind == 0) stopAt(line_ + 1, 1, kInvalidGeometry);
  auto kind_refused = [&](const Geometry& g, int32_t line, int32_t field) {
    // The test on kind > 0 lets the optional geometries through when they are absent.
    if (g.kind > 0 && !distance_kind(g.kind))
      refuse(line, field, "a geometry of kind " + std::to_string(g.kind) +
                              " in *GENERATE_PARTICLE_DISTRIBUTION (box, sphere, pipe, part or composite)");
  };
  kind_refused(global_, line_, 1);
  kind_refused(fine_geometry_, line_, 2);
  kind_refused(subid_geometry_, line_ + 1, 1);
  // Box.
  get_geo_bounds(global_.record, global_.kind, lower_, upper_, 0);
  for (int a = 0; a < 3; ++a) extent_[a] = upper_[a] - lower_[a];
  // Must run on the whole box, before the clamp: it compares the volume on both sides of each
  // symmetry plane and sets side_, which the clamp reads. The extents are then taken again from
  // the clamped box.
  const uint64_t estimate = countParticles();
  clampBoundsToSymmetry();
  for (int a = 0; a < 3; ++a) extent_[a] = upper_[a] - lower_[a];
  // Particle limit.
  const uint64_t limit = particle_limit();
  if (estimate > limit) {
    korvane::error1(kKeyword, command_.instance, line_, 3, kTooManyParticles, 1,
                    static_cast<int32_t>(std::min<uint64_t>(limit, 2147483647)), 0, 0);
    korvane::stop_code(1);
  }
  // The sampler fills the box grown by half the fine spacing on each side
  // with points about the coarse spacing apart: a fine spacing far above the
  // coarse one would give it more points than the limit.
  double sampled = 1.0;
  // For an extent of 10 with both spacings 1, each axis gives ceil(11 / 0.845) + 1 = 15, so the
  // bound is 15 * 15 * 15 = 3375 points.
  for (int a = 0; a < 3; ++a)
    sampled *= std::ceil((static_cast<double>(extent_[a]) + fine_) / (0.845 * coarse_)) + 1.0;
  if (!(sampled <= static_cast<double>(limit))) {
    korvane::error1(kKeyword, command_.instance, line_, 4, kTooManyParticles, 1,
                    static_cast<int32_t>(std::min<uint64_t>(limit, 2147483647)), 0, 0);
    korvane::stop_code(1);
  }
  // Cell grid of the relaxation.
  cell_ = k_ * fine_;
  double cells = 1.0;
  for (int a = 0; a < 3; ++a) {
    const double n = std::ceil(static_cast<double>(extent_[a]) / cell_) + 1.0;
    // The range is tested before the cast because converting a double that does not fit the
    // integer is undefined. The -1 leads to the refusal on the next line.
    cells_[a] = n >= 1.0 && n < 2147483647.0 ? static_cast<int64_t>(n) : -1;
    if (cells_[a] < 1) stopAt(line_, 4, kInvalidValue);
    cells *= n;
  }
  // Keeps the product of the three counts below 2^63, about 9.22e18, so a running cell number fits
  // a signed 64-bit integer.
  if (cells > 9.0e18) stopAt(line_, 4, kInvalidValue);
  distributeParticlesPoisson(estimate);
  // From here the number of particles really placed counts, not the estimate; the arrays below are
  // sized to it and share the index of position_.
  count_ = position_.size();
  const size_t n = position_.size();
  kernel_force_.assign(n, float3{});
  overlap_force_ = close_force_ = kernel_force_;
  spacing_.assign(n, 0.0f);
  density_ = pressure_ = spacing_;
  // Every particle starts in the first subdomain.
  sub_id_.assign(n, subdomain_id_);
  active_.assign(n, 1);
  ghosts_.assign(n, {});
  collision_start_.assign(n + 1, 0);
  collision_.clear();
  const std::string kernel_name = kernel_ == 0 ? "Cubic spline" : kernel_ == 1 ? "Wendland C2" : kernel_ == 2 ? "Wendland C4" : "";
  auto label = [](const std::string& l) { return korvane::report_label(l); };
  writeInfo(label("  Subdomain ID") + to_string_custom(subdomain_id_));
  writeInfo(label("  TITLE") + command_.title);
  writeInfo(label("  Sampling method") + "poisson disk sampling");
  writeInfo(label("  Output interval") + to_string_custom(output_interval_));
  writeInfo(label("  Max number of iterations") + to_string_custom(max_iterations_));
  writeInfo(label("  Geometry ID 1 (global)") + to_string_custom(global_id_));
  writeInfo(label("  Geometry ID 2 (fine)") + to_string_custom(fine_id_));
  writeInfo(label("  Particle spacing (coarse)") + to_string_custom(coarse_, 6));
  writeInfo(label("  Particle spacing (fine)") + to_string_custom(fine_, 6));
  writeInfo(label("  Transition zone width") + to_string_custom(width_, 6));
  writeInfo(label("  Smoothing length factor") + to_string_custom(k_, 6));
  writeInfo(label("  SPH kernel type") + kernel_name);
  writeInfo(label("  Geometry ID 3 (Sub-ID2)") + to_string_custom(subid_geometry_id_));
  writeInfo(label("  Subdomain ID2") + to_string_custom(subdomain_id2_));
  char head[96];
  std::snprintf(head, sizeof head, "\n %-7s%-10s%-10s%-10s%-10s%-9s%-10s", "Iter", "Rho_min", "Rho_max", "Rho_avg",
                "Err_max", "Err_avg", "Dist_min");
  if (domain_count_ > 0) {
    writeInfo(head);
  } else {
    std::printf("\n Particle count estimate: %llu%s\n", static_cast<unsigned long long>(count_), head);
    std::fflush(stdout);
  }
}

// Blends linearly from the fine spacing at the fine geometry to the coarse one at width_ and
// beyond. With fine 0.5, coarse 2, width 10 and d = 4, t is 0.4 and the spacing 0.6 * 0.5 + 0.4 *
// 2 = 1.1. A d of 0 or below gives the fine spacing, and so does every point when there is no fine
// geometry.
float ParticleDistribution::localSpacing(const float3& p) const {
  if (fine_geometry_.kind <= 0) return fine_;
  const float d = geometry_distance(fine_geometry_, p, width_).d;
  const float t = std::clamp(width_ > 0 ? d / width_ : 1.0f, 0.0f, 1.0f);
  return (1 - t) * fine_ + t * coarse_;
}

// Estimates the count by summing volume / spacing^3 over a regular grid of points in the box, kept
// apart by octant so that the halves cut off by symmetry can be left out afterwards. A volume of
// 1000 at spacing 0.5 counts 8000 particles. It also sets side_ for the later steps.
uint64_t ParticleDistribution::countParticles() {
  const double ex = extent_[0], ey = extent_[1], ez = extent_[2];
  double negative[3] = {0, 0, 0}, positive[3] = {0, 0, 0}, octant[8] = {};
  // The cube root sets a grid step of about E / 100 on each axis: a cube of side 10 takes about
  // 101 points per axis. A box without volume gives E = 0, takes no points and yields an estimate
  // of 0.
  const double E = std::cbrt(ex * ey * ez);
  if (E > 0 && std::isfinite(E)) {
    const double fx = std::floor(100 * ex / E) + 1, fy = std::floor(100 * ey / E) + 1, fz = std::floor(100 * ez / E) + 1;
    // About 10^6 points whatever the box; a box of one very long side takes
    // more along it, never more than 10^7 in all.
    if (fx * fy * fz <= 1.0e7) {
      const int64_t nx = static_cast<int64_t>(fx), ny = static_cast<int64_t>(fy), nz = static_cast<int64_t>(fz);
      // Volume that each grid point stands for.
      const double V = ex * ey * ez / (fx * fy * fz);
      for (int64_t i = 0; i < nx; ++i)
        for (int64_t j = 0; j < ny; ++j)
          for (int64_t k = 0; k < nz; ++k) {
            // The 0.5 puts the points at cell centres, so none lies on the faces of the box.
            const float3 p{lower_[0] + static_cast<float>((i + 0.5) / fx) * extent_[0],
                           lower_[1] + static_cast<float>((j + 0.5) / fy) * extent_[1],
                           lower_[2] + static_cast<float>((k + 0.5) / fz) * extent_[2]};
            if (!geometry_inside(global_, p)) continue;
            const float d = geometry_distance(global_, p, 0.0f).d;
            // A positive distance drops the point even though the inside test passed; a value of
            // 1e10 or more is not taken as a distance and keeps it. distributeParticlesPoisson
            // applies the same two tests, so estimate and placement cover the same region.
            if (d > 0 && d < 1.0e10f) continue;
            const float c[3] = {p.x, p.y, p.z};
            // A coordinate of exactly 0 counts as positive, in agreement with the octant number
            // below.
            for (int a = 0; a < 3; ++a) (c[a] < 0 ? negative[a] : positive[a]) += V;
            // Bit 0 is x, bit 1 is y and bit 2 is z, set for coordinates from 0 up: the point (1,
            // -1, 2) falls in octant 4 + 0 + 1 = 5.
            const int o = 4 * (p.z >= 0) + 2 * (p.y >= 0) + (p.x >= 0);
            double s;
            if (fine_geometry_.kind > 0) {
              s = localSpacing(p);
            } else {
              // Without a fine geometry the distance to the global geometry is used instead: a d
              // of 0 or below gives t = 0 and the fine spacing.
              const double t = std::clamp(width_ > 0 ? static_cast<double>(d) / width_ : 1.0, 0.0, 1.0);
              s = (1 - t) * fine_ + t * coarse_;
            }
            octant[o] += V / (s * s * s);
          }
    }
  }
  // On a symmetry axis the side with more volume is kept, and a tie goes to the positive side; 0
  // marks an axis without symmetry. Volumes of 300 below and 700 above give 1.
  for (int a = 0; a < 3; ++a)
    side_[a] = (symmetry_flags_ >> a & 1) == 0 ? 0 : negative[a] > positive[a] ? -1 : 1;
  double sum = 0;
  for (int o = 0; o < 8; ++o) {
    bool kept = true;
    for (int a = 0; a < 3; ++a) {
      // The bits follow the octant numbering above: side_[0] = 1 drops the octants 0, 2, 4 and 6,
      // whose x bit is clear.
      const bool up = (o >> a & 1) != 0;
      if ((side_[a] == 1 && !up) || (side_[a] == -1 && up)) kept = false;
    }
    if (kept) sum += octant[o];
  }
  if (!(sum < 1.8e19)) return UINT64_MAX;
  return static_cast<uint64_t>(std::llround(sum));
}

// Needs side_ from countParticles. Bounds of -3 to 5 with side 1 become 0 to 5; a box already
// wholly on the kept side stays as it is.
void ParticleDistribution::clampBoundsToSymmetry() {
  for (int a = 0; a < 3; ++a) {
    if (side_[a] == 1) lower_[a] = std::max(lower_[a], 0.0f);
    if (side_[a] == -1) upper_[a] = std::min(upper_[a], 0.0f);
  }
}

// An axis without symmetry has side 0, so its product is 0 and passes. Points on a symmetry plane
// pass for the same reason.
bool ParticleDistribution::isInsideSymmetryDomain(const float3& p) const {
  return static_cast<float>(side_[0]) * p.x >= 0 && static_cast<float>(side_[1]) * p.y >= 0 &&
         static_cast<float>(side_[2]) * p.z >= 0;
}

// Samples the clamped box and keeps the points that belong to the global geometry. Without a fine
// geometry the sampler receives an empty grading function.
void ParticleDistribution::distributeParticlesPoisson(uint64_t estimate) {
  PoissonDiskSampler::Distance grading;
  if (fine_geometry_.kind > 0) {
    // Copies are captured, so the grading function does not depend on this object.
    const Geometry g = fine_geometry_;
    const float w = width_;
    grading = [g, w](const float3& p) { return geometry_distance(g, p, w).d; };
  }
  PoissonDiskSampler sampler(coarse_, fine_, {lower_[0], lower_[1], lower_[2]}, {upper_[0], upper_[1], upper_[2]},
                             grading, width_, estimate);
  const std::vector<float3> samples = sampler.generateSamples();
  for (const float3& p : samples) {
    // The sampler works on a box, and one grown beyond the bounds, so points across a symmetry
    // plane or outside the geometry have to be dropped here.
    if (!isInsideSymmetryDomain(p) || !geometry_inside(global_, p)) continue;
    const float d = geometry_distance(global_, p, 0.0f).d;
    if (d > 0 && d < 1.0e10f) continue;
    position_.push_back(p);
  }
}

// Packs the active particles into three lists filled in step: entry i of size and ids belongs to
// the coordinates from 3 * i on.
void ParticleDistribution::writeOutput() {
  std::vector<float> xyz, size;
  std::vector<int32_t> ids;
  for (size_t i = 0; i < position_.size(); ++i) {
    if (!active_[i]) continue;
    xyz.insert(xyz.end(), {position_[i].x, position_[i].y, position_[i].z});
    size.push_back(spacing_[i]);
    ids.push_back(sub_id_[i]);
  }
  const particle_list::Writer context{kKeyword, command_.instance, 1, 1};
  list_file_ = particle_list::output_particle_distribution(xyz.data(), size.data(), ids.data(),
                                                           static_cast<int64_t>(ids.size()), context);
}

namespace {

void run_all(const std::vector<CommandValues>& commands) {
  korvane::write_rawinfo("[ PARTICLE DISTRIBUTION GENERATION ]\n", 38);
  korvane::write_rawinfo("\n", 1);
  const int32_t symmetry[3] = {iglobal(165), iglobal(166), iglobal(167)};
  for (const CommandValues& c : commands) {
    // Each command gets an object of its own, so no positions or defaults carry over from one
    // command to the next.
    ParticleDistribution d(c, symmetry, iglobal(w::pdomain_count));
    d.initialize();
    d.runSimulation();
  }
}

}  // namespace

// Keyword route: record columns count from 1 and the lists from 0, so integer column 3 becomes
// ints[2], the global geometry id in initialize.
void particle_distribution_() {
  std::vector<CommandValues> commands;
  const int32_t n = preprocess::records(kKeyword);
  for (int32_t r = 1; r <= n; ++r) {
    CommandValues c;
    c.instance = r;
    for (int32_t k = 1; k <= 8; ++k) c.ints.push_back(preprocess::record_int(kKeyword, k, r));
    // Columns 5 to 9 are read only so that initialize can warn when one of them is not zero.
    for (int32_t k = 1; k <= 9; ++k) c.reals.push_back(preprocess::record_real(kKeyword, k, r));
    c.title = preprocess::record_text(kKeyword, 1, 160, r);
    commands.push_back(c);
  }
  run_all(commands);
}

void particle_distribution_new_() {
  std::vector<CommandValues> commands;
  const int32_t id = input_parser::GENERATE_PARTICLE_DISTRIBUTION + 1;
  const int32_t n = m_parser::num_cmds(id);
  for (int32_t j = 1; j <= n; ++j) {
    int32_t status = 1;
    // The values arrive in the shared m_parser::cmd_data, so they are copied into c before the
    // next call.
    m_parser::parser_get_command(id, j, status);
    if (status != 0) continue;
    const auto& d = m_parser::cmd_data;
    CommandValues c;
    // The instance is the command's own number, even when an earlier one was skipped, so messages
    // point to the right command.
    c.instance = j;
    c.ints.assign(d.int_values.begin(), d.int_values.end());
    c.reals.assign(d.real_values.begin(), d.real_values.end());
    c.title.assign(d.title.data(), d.title.size());
    // Values the deck reader's lines do not carry: the keyword route reads
    // them, and those without a meaning must be 0 there too.
    if (j <= preprocess::records(kKeyword)) {
      // Cuts or pads the list to exactly four values, so that columns 5 to 9 land at index 4 to 8
      // as in the keyword route.
      c.reals.resize(4);
      for (int32_t k = 5; k <= 9; ++k) c.reals.push_back(preprocess::record_real(kKeyword, k, j));
    }
    commands.push_back(c);
  }
  run_all(commands);
}

}  // namespace particle_distribution
