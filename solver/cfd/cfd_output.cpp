// Output of the gas grid: the grid totals (cfd.out), the gas force, impulse
// and work of the interacting parts (cfd_contact.out) and the gas sensors
// (cfd_sensor.out), each row from the host arrays the caller fetched.
#include <algorithm>
#include <cmath>

#include "gpu/include/gpu/gpu_entry.h"
#include "solver/cfd/cfd_grid.h"
#include "solver/cfd/cfd_internal.h"
#include "solver/report/ascii_output.h"
#include "solver/store/database.h"
#include "solver/store/globals.h"

namespace gasgrid {

namespace {

constexpr int kCfdUnit = 159, kContactUnit = 163, kSensorUnit = 158;

struct Sample {
  int64_t cell = 0;
};

// The cell a sensor samples: the cell of the point, or the neighbour with
// the largest positive pressure when the point's cell has none, or (with a
// search radius) the nearest cell with a positive pressure.
int64_t sampled_cell(const Grid& g, const double* x, double radius, bool radius_search) {
  const auto pres = db_segment(ip_cfd_pres);
  int64_t i0[3];
  for (int a = 0; a < 3; ++a) {
    const double d = (static_cast<double>(g.hi[a]) - g.lo[a]) / g.n[a];
    const double q = (x[a] - g.lo[a]) / d;
    // Floor plus one gives an index from 1: q = 2.5 lies in cell 3. A point exactly on the upper
    // face gives n + 1, so the clamp below puts it, like any point outside the box, into the
    // nearest border cell.
    int64_t i = static_cast<int64_t>(std::floor(q)) + 1;
    if (q < 0.0) i = 1;
    i0[a] = std::min<int64_t>(std::max<int64_t>(i, 1), g.n[a]);
  }
  const int64_t c0 = g.at(i0[0], i0[1], i0[2]);
  int64_t c = c0;
  // Zero pressure marks a cell without a usable sample. The search covers the surrounding block of
  // up to 27 cells, cut at the grid's edges; if none is positive, c stays the point's own cell.
  if (pres(c0) == 0.0f) {
    float best = 0.0f;
    for (int64_t k = std::max<int64_t>(1, i0[2] - 1); k <= std::min<int64_t>(g.n[2], i0[2] + 1); ++k)
      for (int64_t j = std::max<int64_t>(1, i0[1] - 1); j <= std::min<int64_t>(g.n[1], i0[1] + 1); ++j)
        for (int64_t i = std::max<int64_t>(1, i0[0] - 1); i <= std::min<int64_t>(g.n[0], i0[0] + 1); ++i) {
          const int64_t q = g.at(i, j, k);
          if (pres(q) > best) best = pres(q), c = q;
        }
  }
  if (radius_search && pres(c) == 0.0f && radius > 0.0) {
    const double dmin = std::min({static_cast<double>(g.hi[0] - g.lo[0]) / g.n[0],
                                  static_cast<double>(g.hi[1] - g.lo[1]) / g.n[1],
                                  static_cast<double>(g.hi[2] - g.lo[2]) / g.n[2]});
    // The smallest cell width makes the index range wide enough on every axis: radius 0.25 with
    // width 0.1 gives 2 + 1 = 3 cells each way.
    const int64_t n = static_cast<int64_t>(radius / dmin) + 1;
    // Starting from the radius rejects farther cells. Distances run between cell centres, not from
    // the sensor's point, and on a tie the later cell wins.
    double best = radius;
    for (int64_t k = std::max<int64_t>(1, i0[2] - n); k <= std::min<int64_t>(g.n[2], i0[2] + n); ++k)
      for (int64_t j = std::max<int64_t>(1, i0[1] - n); j <= std::min<int64_t>(g.n[1], i0[1] + n); ++j)
        for (int64_t i = std::max<int64_t>(1, i0[0] - n); i <= std::min<int64_t>(g.n[0], i0[0] + n); ++i) {
          const int64_t q = g.at(i, j, k);
          if (!(pres(q) > 0.0f)) continue;
          const double dx = (i - i0[0]) * static_cast<double>(g.d[0]), dy = (j - i0[1]) * static_cast<double>(g.d[1]);
          const double dz = (k - i0[2]) * static_cast<double>(g.d[2]);
          const double d = std::sqrt(dx * dx + dy * dy + dz * dz);
          if (d <= best) best = d, c = q;
        }
  }
  return c;
}

}  // namespace

// Writes one row of grid totals and one row per listed part. The totals mix sums taken here over
// the cells with words that other routines keep in the store, so the fetch has to come before the
// loop.
void cfd_ascii() {
  const Grid g = grid();
  auto rd = db_segment(ip_cfd_rdata);
  const auto id = db_segment(ip_cfd_idata);
  if (g.cells == 0) return;
  if (rglobal(w::time) > rglobal(w::start_time)) {
    cfd_fetch_state();
    gpu_cfd_get_database_data_(db_segment(ip_cfd_prop).data());
  }
  const double V = static_cast<double>(g.d[0]) * g.d[1] * g.d[2];
  const auto dens = db_segment(ip_cfd_densg), eta = db_segment(ip_cfd_eta), prop = db_segment(ip_cfd_prop);
  double M = 0.0, X = 0.0;
  const int64_t n = g.cells;
  // prop is stored in planes of n values, so 6 * n + c is cell c in the plane at offset 6. Both
  // sums are per unit volume until multiplied by V.
  for (int64_t c = 1; c <= n; ++c) {
    M += dens(c);
    X += dens(c) * prop(6 * n + c) * eta(c);
  }
  M *= V;
  X *= V;
  // Gas still waiting in the cells' buffers is not in the density array and would be missing from
  // the mass column.
  M += waiting_gas().mass;
  // X is what is left to burn; the row below prints the stored afterburn total minus X.
  rd(rw::afterburn_left) = static_cast<float>(X);
  if (iglobal(w::powder_burn) == 1) rglobal(w::gas_undetonated_energy) = 0.0;
  korvane::ascii_write(kCfdUnit, "(e13.6,12e13.5,i8)", rglobal(w::time), rglobal(w::gas_step_limit),
                       rglobal(w::gas_internal_energy), rglobal(w::gas_kinetic_energy),
                       rglobal(w::gas_undetonated_energy), static_cast<double>(rd(rw::afterburn)) - X,
                       rglobal(w::gas_boundary_flux), static_cast<double>(rd(rw::momentum)),
                       static_cast<double>(rd(rw::momentum + 1)), static_cast<double>(rd(rw::momentum + 2)),
                       static_cast<double>(rd(rw::cmax)), static_cast<double>(rd(rw::vmax)), M, id(iw::steps));
  const auto plist = db_segment(ip_cfd_cont_plist);
  const auto pr = db_segment(ip_part_rdata);
  for (int32_t p = 1; p <= iglobal(w::part_count) && p < plist.count; ++p) {
    if (plist(p) == 0) continue;
    const double* r = pr.data() + 1000 * int64_t{p - 1};
    korvane::ascii_write(kContactUnit, "(e13.6,i10,7e13.5)", rglobal(w::time), plist(p), r[330], r[331], r[332],
                         r[333], r[334], r[335], r[336]);
  }
}

// Samples the gas at each gas sensor. A positive step also carries moving sensors along; a step of
// exactly zero writes the output rows instead, so one call never does both.
void cfd_sensor(float step) {
  const Grid g = grid();
  if (g.cells == 0) return;
  const int32_t n = iglobal(w::sensor_count);
  auto sid = db_segment(ip_sensor_idata);
  auto srd = db_segment(ip_sensor_rdata);
  const auto id = db_segment(ip_cfd_idata);
  const auto rd = db_segment(ip_cfd_rdata);
  const auto pres = db_segment(ip_cfd_pres), dens = db_segment(ip_cfd_densg), eta = db_segment(ip_cfd_eta);
  const auto enrg = db_segment(ip_cfd_enrg), velo = db_segment(ip_cfd_velo), prop = db_segment(ip_cfd_prop);
  const float pref = rd(rw::p_amb);
  for (int32_t s = 1; s <= n; ++s) {
    int32_t* I = sid.data() + 20 * int64_t{s - 1};
    double* R = srd.data() + 100 * int64_t{s - 1};
    const int32_t type = I[19];
    if (type != 6 && type != 7) continue;
    double x[3] = {R[0], R[1], R[2]};
    if (type == 7) {
      const auto state = db_segment(ip_cfd_rp_state);
      const int32_t np = iglobal(w::reactive_particle_count);
      // The nearest particle is picked once, at time zero, by squared distance, and its number is
      // kept in I[18] for later calls. Without particles the range test below fails and the sensor
      // stays at its stored point.
      if (rglobal(w::time) == 0.0) {
        double best = 1e20;
        int32_t at = 1;
        for (int32_t q = 1; q <= np; ++q) {
          double d = 0.0;
          for (int k = 0; k < 3; ++k) d += (state(20 * int64_t{q - 1} + k + 1) - R[k]) * (state(20 * int64_t{q - 1} + k + 1) - R[k]);
          if (d < best) best = d, at = q;
        }
        I[18] = at;
      }
      const int32_t q = I[18];
      if (q >= 1 && q <= np)
        for (int k = 0; k < 3; ++k) x[k] = state(20 * int64_t{q - 1} + k + 1);
    }
    const int64_t c = sampled_cell(g, x, R[3], type == 6);
    const float p = pres(c) - pref;
    // The explosive fraction splits the density: eta 0.25 and density 4 give 3 for the air and 1
    // for the explosive.
    const float rho_air = (1.0f - eta(c)) * dens(c), rho_he = eta(c) * dens(c);
    const double cv = prop(12 * g.cells + c);
    const float T = dens(c) > 0.0f ? static_cast<float>(enrg(c) / (cv * dens(c))) : 0.0f;
    const double v[3] = {velo(4 * (c - 1) + 1), velo(4 * (c - 1) + 2), velo(4 * (c - 1) + 3)};
    const double vabs = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    // The overpressure is stored with its sign turned, the same value in three consecutive words.
    for (int k = 40; k <= 42; ++k) R[k] = -static_cast<double>(p);
    // For type 6, I[18] is a flag that lets the sensor drift with the gas; for type 7 the same
    // word holds a particle number.
    if (type == 6 && step > 0.0f && I[18] == 1) {
      double vv[3] = {v[0], v[1], v[2]};
      for (int a = 0; a < 3; ++a) {
        // Words bc to bc + 2 belong to the lower faces, bc + 3 to bc + 5 to the upper ones. Where
        // the word is 1, a sensor beyond the face is set back onto it and loses its outward
        // velocity. The test precedes the move, so a sensor may end a step outside the box.
        if (id(iw::bc + a) == 1 && R[a] < g.lo[a]) {
          R[a] = g.lo[a];
          vv[a] = std::max(vv[a], 0.0);
        } else if (id(iw::bc + 3 + a) == 1 && R[a] > g.hi[a]) {
          R[a] = g.hi[a];
          vv[a] = std::min(vv[a], 0.0);
        }
      }
      for (int a = 0; a < 3; ++a) R[a] += static_cast<double>(step) * vv[a];
    }
    if (step == 0.0f)
      korvane::ascii_write(kSensorUnit, "(e13.6,i10,11e13.5)", rglobal(w::time), I[0], x[0], x[1], x[2], v[0], v[1],
                           v[2], vabs, static_cast<double>(p), static_cast<double>(rho_air),
                           static_cast<double>(rho_he), static_cast<double>(T));
  }
}

}  // namespace gasgrid

// Frames of the result database: the gas state from the GPU, the explosive
// fraction and the temperature of every cell.
void cfd_frame_data() {
  if (!gasgrid::gas_grid_on()) return;
  using namespace gasgrid;
  // At the start time the host arrays are used as they stand; afterwards the GPU's state must be
  // fetched before the loop reads it.
  if (iglobal(w::gpu_gas_grid) == 1 && rglobal(w::time) > rglobal(w::start_time)) {
    cfd_fetch_state();
    gpu_cfd_get_database_data_(db_segment(ip_cfd_prop).data());
  }
  const Grid g = grid();
  const int64_t n = g.cells;
  auto mtype = db_segment(ip_cfd_mtype), temp = db_segment(ip_cfd_temp);
  const auto eta = db_segment(ip_cfd_eta), dens = db_segment(ip_cfd_densg), enrg = db_segment(ip_cfd_enrg);
  const auto prop = db_segment(ip_cfd_prop);
  for (int64_t c = 1; c <= n; ++c) {
    // The output array receives the explosive fraction itself, not a material number.
    mtype(c) = eta(c);
    const float cv = prop(12 * n + c), rho = dens(c);
    // Temperature is energy per volume over rho * cv; an empty cell or a vanishing heat capacity
    // gives 0 instead of a division by zero.
    temp(c) = rho > 0.0f && std::fabs(cv) > 1.0e-20f ? enrg(c) / (rho * cv) : 0.0f;
  }
}

// The whole gas state in the store before a dump.
void cfd_dump_data() {
  // Unlike the frame output there is no test of the time, so a dump at the start time fetches too.
  if (!gasgrid::gas_grid_on() || iglobal(w::gpu_gas_grid) == 0) return;
  cfd_fetch_state();
  gpu_cfd_get_database_data_(db_segment(ip_cfd_prop).data());
}
