// Particle output values of a result frame: the smoothed output velocity of
// the gas particles on a coarse grid of the domain box, and on a grid of
// about 50 particles per cell the gas pressure, the gas temperature, the
// output velocity of the soil grains and the released fraction of the
// explosive; the temperature of smoothed particles from their history and,
// on the GPU particle path, their free surface from the engine.
// Runs once per frame, never in the step.
#include <algorithm>
#include <cmath>
#include <vector>

#include "gpu/include/gpu/gpu_entry.h"
#include "solver/particles/particle_domain.h"
#include "solver/particles/particle_internal.h"
#include "solver/store/database_access.h"
#include "solver/store/database_ip.h"

namespace pdomain {

namespace {

template <char H>
typename db_heap_type<H>::type* room(db_slot<H> s, int64_t n) {
  const auto v = db_segment(s);
  return n >= 0 && v.count >= n && v.ptr != nullptr ? v.ptr : nullptr;
}

inline int64_t truncate(double v) { return static_cast<int64_t>(std::clamp(v, -2.0e9, 2.0e9)); }

// Work storage of the output grids, kept between frames.
struct OutputWork {
  std::vector<double> mass, sum;                                // velocity output: per coarse cell
  std::vector<double> gas, other, r3gas, r3other, ke, mom, vbar;  // per cell
  std::vector<double> pcell, nvel, npres, ncount;               // pressure per cell; node sums
};
OutputWork& work() {
  static OutputWork w;
  return w;
}

// Mass-weighted mean velocity of the gas particles on a coarse grid of the
// box, interpolated back between cell centres.
void velocity_output(const int32_t* idata, const float* rdata, const float* coord, const float* velo,
                     const float* mass, const int32_t* leak, float* vout) {
  const int32_t gas = idata[0] + idata[1];
  if (gas < 1) return;
  int32_t n[3];
  double lo[3], d[3];
  double span = 0.0;
  for (int a = 0; a < 3; ++a) span = std::max(span, static_cast<double>(rdata[3 + a]) - rdata[a]);
  const double m = 0.001 * span;
  for (int a = 0; a < 3; ++a) {
    n[a] = std::max(1, idata[9 + a] / 2);
    lo[a] = rdata[a] - m;
    d[a] = (rdata[3 + a] + m - lo[a]) / n[a];
    if (!(d[a] > 0.0)) return;
  }
  const int64_t cells = int64_t{n[0]} * n[1] * n[2];
  OutputWork& w = work();
  w.mass.assign(static_cast<size_t>(cells), 0.0);
  w.sum.assign(3 * static_cast<size_t>(cells), 0.0);
  auto cell_of = [&](const float* x, int64_t* c) {
    for (int a = 0; a < 3; ++a) {
      c[a] = truncate((x[a] - lo[a]) / d[a]) + 1;
      if (c[a] < 1 || c[a] > n[a]) return false;
    }
    return true;
  };
  for (int32_t p = 1; p <= gas; ++p) {
    if (leak[p - 1] != 0) continue;
    int64_t c[3];
    const float* x = coord + 4 * (int64_t{p} - 1);
    if (!cell_of(x, c)) continue;
    const int64_t b = c[0] - 1 + (c[1] - 1) * n[0] + (c[2] - 1) * int64_t{n[0]} * n[1];
    w.mass[static_cast<size_t>(b)] += mass[p - 1];
    for (int a = 0; a < 3; ++a) w.sum[3 * static_cast<size_t>(b) + a] += mass[p - 1] * velo[4 * (int64_t{p} - 1) + a];
  }
  for (int64_t b = 0; b < cells; ++b)
    if (w.mass[static_cast<size_t>(b)] > 0.0)
      for (int a = 0; a < 3; ++a) w.sum[3 * static_cast<size_t>(b) + a] /= w.mass[static_cast<size_t>(b)];
  for (int32_t p = 1; p <= gas; ++p) {
    if (leak[p - 1] != 0) continue;
    int64_t c[3];
    const float* x = coord + 4 * (int64_t{p} - 1);
    if (!cell_of(x, c)) continue;
    // Per direction the two cells and the weight of the first.
    int64_t k0[3], k1[3];
    double w0[3];
    for (int a = 0; a < 3; ++a) {
      const double s = (x[a] - lo[a]) / d[a], t = static_cast<double>(c[a]) - s;
      if (t <= 0.5) k0[a] = c[a], k1[a] = c[a] + 1, w0[a] = t + 0.5;
      else k0[a] = c[a] - 1, k1[a] = c[a], w0[a] = t - 0.5;
      k0[a] = std::clamp<int64_t>(k0[a], 1, n[a]);
      k1[a] = std::clamp<int64_t>(k1[a], 1, n[a]);
      if (k0[a] == k1[a]) w0[a] = 1.0;
    }
    double v[3] = {0.0, 0.0, 0.0};
    for (int corner = 0; corner < 8; ++corner) {
      double weight = 1.0;
      int64_t k[3];
      for (int a = 0; a < 3; ++a) {
        const bool second = (corner >> a) & 1;
        if (second && k0[a] == k1[a]) weight = 0.0;
        k[a] = second ? k1[a] : k0[a];
        weight *= second ? 1.0 - w0[a] : w0[a];
      }
      if (weight == 0.0) continue;
      const size_t b = static_cast<size_t>(k[0] - 1 + (k[1] - 1) * n[0] + (k[2] - 1) * int64_t{n[0]} * n[1]);
      for (int a = 0; a < 3; ++a) v[a] += weight * w.sum[3 * b + a];
    }
    for (int a = 0; a < 3; ++a) vout[4 * (int64_t{p} - 1) + a] = static_cast<float>(v[a]);
  }
}

// Pressure, temperature, soil output velocity and released fraction on the
// output grid of about 50 particles per cell.
void gas_pressure(const int32_t* idata, const float* rdata, const float* rsub, int64_t rsub_count, const int32_t* id,
                  const float* coord, const float* velo, const float* mass, const int32_t* leak, float* pres,
                  float* vout, const float* cinit, float* bout, float* temp, float* vthermal) {
  const int32_t n_air = idata[0], n_he = idata[1], n_soil = idata[2], N = n_air + n_he + n_soil + idata[3];
  const int32_t gas = n_air + n_he;
  if (N <= 100) return;
  const float* box = rdata + 70;
  double span = 0.0;
  for (int a = 0; a < 3; ++a) span = std::max(span, static_cast<double>(box[3 + a]) - box[a]);
  const double m = 0.001 * span;
  double lo[3], L[3], d[3];
  for (int a = 0; a < 3; ++a) {
    lo[a] = box[a] - m;
    L[a] = box[3 + a] + m - lo[a];
    if (!(L[a] > 0.0)) return;
  }
  const double nb = std::nearbyint(N / 50.0), q = std::cbrt(nb / (L[0] * L[1] * L[2]));
  int32_t n[3];
  for (int a = 0; a < 3; ++a) {
    n[a] = std::max<int32_t>(1, static_cast<int32_t>(std::min(std::nearbyint(L[a] * q), 1.0e4)));
    d[a] = L[a] / n[a];
  }
  const double Vc = d[0] * d[1] * d[2];
  const int64_t cells = int64_t{n[0]} * n[1] * n[2];
  const int64_t nodes = int64_t{n[0] + 1} * (n[1] + 1) * (n[2] + 1);
  OutputWork& w = work();
  const size_t C = static_cast<size_t>(cells);
  for (auto* v : {&w.gas, &w.other, &w.r3gas, &w.r3other, &w.ke, &w.pcell}) v->assign(C, 0.0);
  w.mom.assign(3 * C, 0.0);
  w.vbar.assign(3 * C, 0.0);
  w.nvel.assign(3 * static_cast<size_t>(nodes), 0.0);
  w.npres.assign(static_cast<size_t>(nodes), 0.0);
  w.ncount.assign(static_cast<size_t>(nodes), 0.0);
  auto cell_of = [&](const float* x, int64_t* c) {
    for (int a = 0; a < 3; ++a) c[a] = std::clamp<int64_t>(truncate((x[a] - lo[a]) / d[a]) + 1, 1, n[a]);
    return static_cast<size_t>(c[0] - 1 + (c[1] - 1) * n[0] + (c[2] - 1) * int64_t{n[0]} * n[1]);
  };
  for (int32_t p = 1; p <= N; ++p) {
    if (leak[p - 1] != 0) continue;
    int64_t c[3];
    const float* x = coord + 4 * (int64_t{p} - 1);
    const float* v = velo + 4 * (int64_t{p} - 1);
    const size_t b = cell_of(x, c);
    const double pm = mass[p - 1], r3 = static_cast<double>(x[3]) * x[3] * x[3];
    if (p <= gas) {
      w.gas[b] += pm;
      w.r3gas[b] += r3;
      w.ke[b] += 0.5 * pm * (static_cast<double>(v[0]) * v[0] + static_cast<double>(v[1]) * v[1] + static_cast<double>(v[2]) * v[2]);
    } else {
      w.other[b] += pm;
      w.r3other[b] += r3;
    }
    for (int a = 0; a < 3; ++a) w.mom[3 * b + a] += pm * v[a];
  }
  constexpr double kSphere = 4.0 * M_PI / 3.0;
  for (size_t b = 0; b < C; ++b) {
    const double phi = kSphere * w.r3gas[b] / Vc, Vo = kSphere * w.r3other[b];
    const double M = std::max(w.gas[b] + w.other[b], 1.0e-40);
    double u2 = 0.0;
    for (int a = 0; a < 3; ++a) {
      w.vbar[3 * b + a] = w.mom[3 * b + a] / M;
      u2 += w.vbar[3 * b + a] * w.vbar[3 * b + a];
    }
    // A cell that the other particles fill has no room for gas: no gas
    // pressure rather than an infinite one.
    const double free = Vc - Vo;
    const double thermal = w.ke[b] - 0.5 * w.gas[b] * u2;
    w.pcell[b] = free > 0.0 ? 2.0 / 3.0 * thermal / free * (1.0 + 2.4 * phi + 18.0 * phi * phi + 15.0 * phi * phi * phi) : 0.0;
    // The mean square thermal speed of the cell's gas.
    w.ke[b] = w.gas[b] > 0.0 ? std::max(2.0 * thermal / w.gas[b], 0.0) : 0.0;
  }
  // On the CPU path nothing else measures the thermal speed of the gas:
  // the thermal speed of a gas particle is that of its cell.
  if (iglobal(w::gpu_particles) < 1 && vthermal)
    for (int32_t p = 1; p <= gas; ++p) {
      if (leak[p - 1] != 0) continue;
      int64_t c[3];
      vthermal[p - 1] = static_cast<float>(w.ke[cell_of(coord + 4 * (int64_t{p} - 1), c)]);
    }
  // Temperatures of the gas particles, with the molar mass of their sub-domain.
  const double uv = rglobal(10090) > 0.0 ? rglobal(10090) : 1.0;
  for (int32_t p = 1; p <= gas; ++p) {
    const int32_t r = id[p - 1];
    if (r == 0 || 100LL * r > rsub_count) continue;
    const double M = rsub[100LL * (r - 1) + 10];
    temp[p - 1] = static_cast<float>(M * std::max(static_cast<double>(vthermal[p - 1]), 0.0) / 24.9435f / (uv * uv));
  }
  const int64_t sx = 1, sy = n[0] + 1, sz = int64_t{n[0] + 1} * (n[1] + 1);
  for (int64_t k = 0; k < n[2]; ++k)
    for (int64_t j = 0; j < n[1]; ++j)
      for (int64_t i = 0; i < n[0]; ++i) {
        const size_t b = static_cast<size_t>(i + j * n[0] + k * int64_t{n[0]} * n[1]);
        for (int corner = 0; corner < 8; ++corner) {
          const size_t nd = static_cast<size_t>((i + (corner & 1)) * sx + (j + ((corner >> 1) & 1)) * sy + (k + ((corner >> 2) & 1)) * sz);
          for (int a = 0; a < 3; ++a) w.nvel[3 * nd + a] += w.vbar[3 * b + a];
          w.npres[nd] += w.pcell[b];
          w.ncount[nd] += 1.0;
        }
      }
  for (int64_t nd = 0; nd < nodes; ++nd) {
    const double c = std::max(w.ncount[static_cast<size_t>(nd)], 1.0);
    for (int a = 0; a < 3; ++a) w.nvel[3 * static_cast<size_t>(nd) + a] /= c;
    w.npres[static_cast<size_t>(nd)] /= c;
  }
  for (int32_t p = 1; p <= n_air + n_he + n_soil; ++p) {
    if (leak[p - 1] != 0) continue;
    int64_t c[3];
    const float* x = coord + 4 * (int64_t{p} - 1);
    cell_of(x, c);
    double xi[3];
    for (int a = 0; a < 3; ++a) xi[a] = static_cast<double>(c[a]) - (x[a] - lo[a]) / d[a];
    double P = 0.0, v[3] = {0.0, 0.0, 0.0};
    for (int corner = 0; corner < 8; ++corner) {
      double weight = 1.0;
      int64_t at = 0;
      for (int a = 0; a < 3; ++a) {
        const bool up = (corner >> a) & 1;
        weight *= up ? 1.0 - xi[a] : xi[a];
        at += (c[a] - 1 + (up ? 1 : 0)) * (a == 0 ? sx : a == 1 ? sy : sz);
      }
      P += weight * w.npres[static_cast<size_t>(at)];
      for (int a = 0; a < 3; ++a) v[a] += weight * w.nvel[3 * static_cast<size_t>(at) + a];
    }
    pres[p - 1] = static_cast<float>(P);
    // The gas particles keep the velocity of the coarse grid; the soil
    // grains take the velocity of the gas and grains around them.
    if (p > gas)
      for (int a = 0; a < 3; ++a) vout[4 * (int64_t{p} - 1) + a] = static_cast<float>(v[a]);
  }
  for (int32_t p = 1; p <= N; ++p) bout[p - 1] = 0.0f;
  for (int32_t p = n_air + 1; p <= gas; ++p) bout[p - 1] = 1.0f - cinit[5 * (int64_t{p} - 1) + 2];
  const double cap = rglobal(w::velocity_cap_gas);
  if (cap > 0.0)
    for (int32_t p = 1; p <= gas; ++p) {
      float* v = vout + 4 * (int64_t{p} - 1);
      const double s = std::sqrt(static_cast<double>(v[0]) * v[0] + static_cast<double>(v[1]) * v[1] + static_cast<double>(v[2]) * v[2]);
      if (s > cap)
        for (int a = 0; a < 3; ++a) v[a] = static_cast<float>(v[a] * (cap / s));
    }
}

// Temperatures of the smoothed particles of the thermal materials.
void sph_temperature(const int32_t* idata, const int32_t* isph, int64_t isph_count, const float* hist, float* temp) {
  const int32_t n_sph = idata[3], first = idata[0] + idata[1] + idata[2];
  if (!hist) return;
  for (int32_t j = 1; j <= idata[39] && 100LL * j <= isph_count; ++j) {
    const int32_t* r = isph + 100LL * (j - 1);
    if ((r[1] != 3 && r[1] != 41) || r[2] > r[3]) continue;
    for (int32_t s = std::max(r[2], 1); s <= std::min(r[3], n_sph); ++s)
      temp[first + s - 1] = hist[3LL * n_sph + s - 1];
  }
}

}  // namespace

void particle_output_values() {
  if (iglobal(w::pdomain_present) != 1) return;
  int32_t* idata = room(ip_pdomain_idata, 100);
  float* rdata = room(ip_pdomain_rdata, 100);
  if (!idata || !rdata) return;
  const int64_t N = int64_t{idata[0]} + idata[1] + idata[2] + idata[3];
  if (N < 1) return;
  float* coord = room(ip_pdomain_coord, 4 * N);
  float* velo = room(ip_pdomain_velo, 4 * N);
  float* mass = room(ip_pdomain_mass, N);
  int32_t* leak = room(ip_pdomain_leak, N);
  float* vout = room(ip_pdomain_vout, 4 * N);
  float* pres = room(ip_pdomain_pres, N);
  float* temp = room(ip_pdomain_temp, N);
  float* bout = room(ip_pdomain_bout, N);
  float* cinit = room(ip_pdomain_cinit, 5 * N);
  float* vthermal = room(ip_pdomain_vthermal, N);
  int32_t* id = room(ip_pdomain_id, N);
  if (!coord || !velo || !mass || !leak || !vout) return;
  velocity_output(idata, rdata, coord, velo, mass, leak, vout);
  const auto rsub = db_segment(ip_pdomain_rsub);
  if (pres && temp && bout && cinit && vthermal && id && rsub.ptr)
    gas_pressure(idata, rdata, rsub.ptr, rsub.count, id, coord, velo, mass, leak, pres, vout, cinit, bout, temp, vthermal);
  const auto isph = db_segment(ip_pdomain_isph);
  if (idata[3] > 0 && temp && isph.ptr)
    sph_temperature(idata, isph.ptr, isph.count, room(ip_pdomain_hist, 4LL * idata[3]), temp);
  // Smoothed particles show their own velocity (and mass, the fourth word):
  // nothing smooths it over a grid, and the frames and the fragment finder
  // read it from the output velocities.
  for (int64_t k = 4 * (N - idata[3]); k < 4 * N; ++k) vout[k] = velo[k];
  // The frame's free-surface particles: the unit outward normal and the
  // surface value of every smoothed particle (with a gas grid, the gas
  // coupling owns the engine's surfaces).
  if (idata[3] > 0 && iglobal(w::gpu_particles) >= 1 && iglobal(w::gas_grid) == 0)
    if (float* surface = room(ip_cfd_sph_vec, 4 * N)) gpu_particles_surface_calculation_(surface);
}

}  // namespace pdomain
