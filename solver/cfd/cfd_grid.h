// The gas grid as the solver core's gas routines see it: counts, box and
// cell widths from the control and real words, the cell index rule, and
// the typed views of the per-cell segments.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "solver/store/database.h"
#include "solver/store/globals.h"

namespace gasgrid {

// Keyword-store ids of the gas commands.
inline constexpr std::int32_t kDomainKeyword = 199;
inline constexpr std::int32_t kDetonationKeyword = 201;
inline constexpr std::int32_t kSourceKeyword = 204;
inline constexpr std::int32_t kReactiveKeyword = 212;
inline constexpr std::int32_t kWindKeyword = 213;
inline constexpr std::int32_t kInteractionKeyword = 221;
inline constexpr std::int32_t kFaceDataKeyword = 222;
inline constexpr std::int32_t kMappingKeyword = 226;
inline constexpr std::int32_t kUndexKeyword = 237;
inline constexpr std::int32_t kBinaryKeyword = 108;

// Words of ip_cfd_idata (1-based) that several routines share.
namespace iw {
inline constexpr int nx = 2, ny = 3, nz = 4, elements = 5, faces = 6, interval = 7, update_on = 8, deact_fn = 9,
                     deactivated = 10, bc = 11, steps = 21, countdown = 23, xsmooth = 24, thick = 25, fsi = 26,
                     fsi_countdown = 27, e2c = 28, new_state = 29, wind = 30, mapped = 33, face_data = 34,
                     scheme = 35, heat_counter = 36, undex = 40, porous = 51, alternative = 52, regions = 80,
                     sensors = 81;
}
// Words of ip_cfd_rdata (1-based).
namespace rw {
inline constexpr int p_amb = 9, rho_amb = 10, c_amb = 11, box = 12, velocity_cap = 19, t_deact = 20, accumulated = 21,
                     last_step = 24, cv_air = 25, face_speed = 26, cmax = 31, vmax = 32, momentum = 33,
                     afterburn = 37, afterburn_left = 38, p_wind = 39, bubble = 40, viscosity = 53, he_cv = 54,
                     previous_call = 55, previous_heat = 56, reference_energy = 83;
}

struct Grid {
  std::int32_t n[3] = {0, 0, 0};
  float lo[3] = {0, 0, 0}, hi[3] = {0, 0, 0};
  float d[3] = {0, 0, 0};  // (hi - lo) / n in single precision
  std::int64_t cells = 0;
  float h() const { return std::min({d[0], d[1], d[2]}); }
  float volume() const { return d[0] * d[1] * d[2]; }
  // Linear index from 1 of cell (i, j, k), each from 1.
  std::int64_t at(std::int64_t i, std::int64_t j, std::int64_t k) const {
    return i + std::int64_t{n[0]} * (j - 1) + std::int64_t{n[0]} * n[1] * (k - 1);
  }
  // Centre of cell (i, j, k): the factor (i - 1/2) in single precision.
  double centre(int a, std::int64_t i) const {
    const float f = static_cast<float>(i) - 0.5f;
    return static_cast<double>(lo[a] + f * d[a]);
  }
  // Cell index along axis a of a coordinate: floor((x - lo)/d) + 1 (may lie
  // outside 1..n).
  std::int64_t index(int a, double x) const {
    return static_cast<std::int64_t>(std::floor((x - lo[a]) / d[a])) + 1;
  }
};

// The grid of the control and real words (zero counts without a grid).
Grid grid();

// The gas grid exists in this run.
inline bool gas_grid_on() { return iglobal(w::gas_grid) == 1; }

}  // namespace gasgrid
