// *SPRINGBACK: once the run reaches its end time, the model goes on moving
// under its internal forces while the stage takes kinetic energy out of it,
// until the largest displacement since the stage began has settled.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "solver/meshing/forming.h"

#include "solver/prep/preprocess.h"
#include "solver/report/error.h"
#include "solver/step/compute.h"
#include "solver/step/compute_segments.h"
#include "solver/store/database.h"
#include "solver/store/database_functions.h"
#include "solver/store/database_memory.h"
#include "solver/store/globals.h"

namespace {

constexpr int32_t kSpringback = 40;

// The stage record: words 1 to 8 from the command (tolerance, sampling
// interval, velocity scale factor, sample timer, reference kinetic energy,
// started flag, two values kept as given); then the sample counts and the
// running largest displacement, the work series of the next analysis and the
// last six largest displacements, so that the whole state of a running stage
// travels with a store dump.
constexpr int64_t kSeriesCount = 9, kSampleCount = 10, kLargest = 11;
constexpr int64_t kSeries = 21, kSeriesLength = 50, kWindow = kSeries + kSeriesLength, kWindowLength = 6;
constexpr int64_t kRecordWords = kWindow + kWindowLength - 1;

double* stage_record() {
  const auto v = db_segment(ip_sback_data);
  return v.ptr != nullptr && v.count >= kRecordWords ? v.ptr - 1 : nullptr;  // 1-based
}

void room(const char* name, db_slot<'r'> slot, int64_t want) {
  const int64_t have = db_segment(slot).count;
  if (have < want) db_expand_long(name, 0, want - have, "r");
}

// Elastic energy of the parts' elements, as the energy balance counts it.
// The work series of the stage adds it to the plastic and viscous work: the
// motion of a part unloading elastically shows in it, while the plastic work
// alone stays constant and would leave the stage without a frequency.
double elastic_energy() {
  const int32_t parts = iglobal(w::part_count);
  const double* rdata = seg::optional(ip_part_rdata, 1000 * int64_t{parts});
  double e = 0.0;
  for (int32_t p = 1; p <= parts && rdata != nullptr; ++p)
    if (part_mid(p) != iglobal(w::material_count) + 1) e += rdata[1000 * (int64_t{p} - 1) + 23];
  return e;
}

}  // namespace

void fourier(const double* x, double& mean, double* amplitude, int32_t n, int32_t kmax, double f) {
  if (n < 1) return;
  double sum = 0.0;
  for (int32_t j = 0; j < n; ++j) sum += x[j];
  mean = sum / n;
  const int32_t k_last = std::min(kmax, n);
  for (int32_t k = 1; k <= k_last; ++k) {
    const double omega = M_PI * f * static_cast<double>(k) / static_cast<double>(n - 1);
    double c = 0.0, s = 0.0;
    for (int32_t j = 0; j < n; ++j) {
      const double d = x[j] - mean;
      c += d * std::cos(static_cast<double>(j) * omega);
      s += d * std::sin(static_cast<double>(j) * omega);
    }
    amplitude[k - 1] = std::sqrt(c * c + s * s) / n;
  }
}

void init_springback(bool dump) {
  const int32_t count = preprocess::records(kSpringback);
  if (count >= 2) korvane::error0(kSpringback, 2, 0, 0, 20, 1);
  iglobal(w::springback_running) = count == 1 ? 1 : 0;
  if (count != 1) return;
  using preprocess::record_real;
  // A tolerance of 0 (or below) would never end the stage: the run would not end.
  if (!(record_real(kSpringback, 1) > 0.0)) korvane::error0(kSpringback, 1, 1, 1, 256, 1);
  const double c = record_real(kSpringback, 3);
  if (!(c >= 0.0 && c <= 1.0)) korvane::error0(kSpringback, 1, 1, 3, 1090, 1);
  for (int32_t k = 7; k <= 8; ++k)
    if (record_real(kSpringback, k) != 0.0) korvane::warning_at_field(kSpringback, 1, 1, k, 912);
  // A continued run keeps the stage that the dump holds running: its factor,
  // clocks and samples go on; the tolerance and interval are the deck's.
  const double* held = stage_record();
  const bool running = dump && held != nullptr && held[6] != 0.0;
  room("ip_sback_data", ip_sback_data, kRecordWords);
  room("ip_sback_coord", ip_sback_coord, 3LL * iglobal(w::node_count));
  double* s = stage_record();
  if (running) {
    s[1] = record_real(kSpringback, 1);
    s[2] = record_real(kSpringback, 2);
    return;
  }
  for (int64_t k = 1; k <= kRecordWords; ++k) s[k] = k <= 8 ? record_real(kSpringback, static_cast<int32_t>(k)) : 0.0;
}

void springback() {
  if (iglobal(w::springback_running) != 1 || rglobal(w::time) < rglobal(w::end_time)) return;
  double* s = stage_record();
  if (s == nullptr) return;
  const int64_t n = iglobal(w::node_count);
  double* u = seg::optional(ip_node_disp, 3 * n);
  double* v = seg::optional(ip_node_velo, 3 * n);
  double* a = seg::optional(ip_node_acc, 3 * n);
  double* ref = seg::optional(ip_sback_coord, 3 * n);
  if (n > 0 && (u == nullptr || v == nullptr || a == nullptr || ref == nullptr)) return;
  const double* mass = seg::optional(ip_node_mass, n);
  const int32_t* bc = seg::optional(ip_node_bc, n);
  const int32_t* rigid = seg::optional(ip_node_rigid, n);
  auto deformable = [&](int64_t i) { return mass != nullptr && (rigid == nullptr || rigid[i] == 0); };
  // First pass: the model starts from rest in its formed shape; the kinetic
  // energy taken out counts as damping energy, so the balance holds.
  if (s[6] == 0.0) {
    double removed = 0.0;
    for (int64_t i = 0; i < n; ++i)
      if (deformable(i)) removed += 0.5 * mass[i] * (v[3 * i] * v[3 * i] + v[3 * i + 1] * v[3 * i + 1] + v[3 * i + 2] * v[3 * i + 2]);
    rglobal(w::damping_energy) += removed;
    std::fill(v, v + 3 * n, 0.0);
    std::copy(u, u + 3 * n, ref);
    s[kSeriesCount] = s[kSampleCount] = s[kLargest] = 0.0;
    s[6] = 1.0;
  }
  const double dt = rglobal(w::dt_old);
  const double timer = s[4] + dt;
  if (timer < s[2]) {
    s[4] = timer;
    return;
  }
  // A sampling instant: energies of the present velocities and stresses
  // (from the GPU engine when the elements step there).
  if (iglobal(w::gpu_elements) > 0) {
    collect_series_data_from_gpu();
    gpu_part_energies();
  }
  compute_energies(2);
  // Largest displacement since the stage began, and the settling test over
  // the last six samples against the largest sample so far.
  const int64_t m = static_cast<int64_t>(s[kSampleCount]) + 1;
  s[kSampleCount] = static_cast<double>(m);
  double h2 = 0.0;
  for (int64_t i = 0; i < n; ++i) {
    double d2 = 0.0;
    for (int c = 0; c < 3; ++c) d2 += (u[3 * i + c] - ref[3 * i + c]) * (u[3 * i + c] - ref[3 * i + c]);
    h2 = std::max(h2, d2);
  }
  const double h = std::sqrt(h2);
  s[kWindow + (m - 1) % kWindowLength] = h;
  s[kLargest] = std::max(s[kLargest], h);
  if (m > 10) {
    double wmax = s[kWindow], wmin = s[kWindow];
    for (int64_t k = 1; k < kWindowLength; ++k) {
      wmax = std::max(wmax, s[kWindow + k]);
      wmin = std::min(wmin, s[kWindow + k]);
    }
    // A model that has not moved at all in eleven samples is at rest.
    if (s[kLargest] == 0.0 || s[1] > (wmax - wmin) / s[kLargest]) iglobal(w::springback_running) = 0;
  }
  // Every 50 samples the dominant oscillation of the work gives the factor.
  const int64_t count = static_cast<int64_t>(s[kSeriesCount]) + 1;
  s[kSeries + count - 1] = rglobal(w::internal_energy) + elastic_energy();
  s[kSeriesCount] = static_cast<double>(count);
  if (count == kSeriesLength) {
    double mean = 0.0, amplitude[kSeriesLength];
    fourier(s + kSeries, mean, amplitude, kSeriesLength, kSeriesLength, 0.1);
    int32_t peak = 0;
    double best = 0.0;
    for (int32_t k = 1; k <= kSeriesLength; ++k)
      if (std::abs(amplitude[k - 1]) > best) {
        best = std::abs(amplitude[k - 1]);
        peak = k;
      }
    // The frequency 0.05 k / (50 ds) of the peak damped over one interval ds:
    // exp(-(pi / 10) F ds) = exp(-pi k / 10000), whatever the interval.
    s[3] = peak > 0 ? std::exp(-M_PI * peak / 10000.0) : 1.0;
    s[kSeriesCount] = 0.0;
  }
  // Damping at a sample where the kinetic energy has fallen: the velocity
  // update that follows scales the velocities by about c.
  if (s[5] > rglobal(w::kinetic_energy) && dt > 0.0) {
    const double c = s[3], kick = (c - 1.0) / dt;
    // The energy the kick takes out of the velocity update that follows
    // (v + h a, h the mean of the two steps, in the free directions).
    const double h = 0.5 * (rglobal(w::dt_old) + rglobal(w::dt));
    double removed = 0.0;
    for (int64_t i = 0; i < n; ++i) {
      const int32_t code = bc != nullptr && bc[i] >= 0 && bc[i] <= 7 ? bc[i] : 0;
      for (int d = 0; d < 3; ++d) {
        const int64_t k = 3 * i + d;
        const double before = v[k] + h * a[k], after = v[k] + h * (a[k] + v[k] * kick);
        if (deformable(i) && active_symm_plane[code][d] == 0) removed += 0.5 * mass[i] * (before * before - after * after);
        a[k] += v[k] * kick;
      }
    }
    rglobal(w::damping_energy) += removed;
    rglobal(w::kinetic_energy) *= c * c;
    rglobal(w::kinetic_energy_physical) *= c * c;
  }
  s[5] = rglobal(w::kinetic_energy);
  s[4] = 0.0;
}
