// Reactive particles in the gas grid (*CFD_REACTIVE_PARTICLE): a cloud of
// burning spheres listed by a table, carried by the gas through drag, lit
// by an ignition function and shrinking at the rate of a burn function
// while the burnt mass joins the gas around them with the heat of
// reaction. The particles live on the host; every gas step moves and burns
// them on the fetched gas state, and cfd_reactive_particle.out gets, per
// command, the mass and chemical energy left and their centre.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "solver/cfd/cfd_grid.h"
#include "solver/cfd/cfd_internal.h"
#include "solver/prep/preprocess.h"
#include "solver/report/ascii_output.h"
#include "solver/report/echo_fields.h"
#include "solver/report/error.h"
#include "solver/report/file_names.h"
#include "solver/report/fortran_format.h"
#include "solver/store/database.h"
#include "solver/store/database_functions.h"
#include "solver/store/globals.h"
#include "solver/util/curve.h"

namespace gasgrid {

namespace {

using korvane::echo_fields::trimmed;
using preprocess::record_int;
using preprocess::record_real;

// The same unit number serves the header written at set-up and the rows that
// cfd_reactive_particle_ascii appends later, so both must keep using this constant.
constexpr int kUnit = 161, kSlot = 94;
constexpr int kCommandCount = 3024;  // iglobal word: *CFD_REACTIVE_PARTICLE commands
constexpr double kSphere = 4.1887902047863905;  // 4 pi / 3

// Returns 1 when the record has a non-blank title and 0 otherwise. The error calls add it to their
// line number, because a title pushes the data lines of the command down by one.
int32_t title_lines(int32_t r) {
  const std::string t = preprocess::record_text(kReactiveKeyword, 1, 160, r);
  return t.find_first_not_of(' ') != std::string::npos ? 1 : 0;
}

// Shape of a table and where its values start in ip_table_val. The zero defaults make an
// unresolved table look like one without rows, so loops over it do nothing.
struct TableRef {
  int32_t cols = 0, rows = 0;
  int64_t start = 0;
};

// Each table has 100 integer words in the directory, of which words 2 to 4 are read here. Index 3
// gives b = 200 and reads words 202, 203 and 204.
TableRef table_ref(int32_t index) {
  TableRef t;
  if (index < 1) return t;
  const auto td = db_segment(ip_table_idata);
  const int64_t b = 100LL * (index - 1);
  t.cols = td(b + 2), t.rows = td(b + 3), t.start = td(b + 4);
  return t;
}

}  // namespace

// Message number raised when twice the particle radius exceeds the spacing that grid().h()
// returns.
constexpr int32_t kParticleLargerThanCell = 16402;

// Works in two rounds: the first checks every command and adds up the table rows, the second fills
// the particle arrays, which can only be sized once that sum is known. Both global counts are set
// before the early return, so without commands the step and output functions leave at once.
void init_cfd_reactive_particles() {
  const int32_t n = preprocess::records(kReactiveKeyword);
  iglobal(kCommandCount) = n;
  iglobal(w::reactive_particle_count) = 0;
  if (n < 1) return;
  // Twenty words per command. Integers: 1 id, 2 and 3 first and last particle, 4 burn curve, 5
  // ignition curve. Reals: 1 density, 2 radius, 3 drag, 5 gamma minus 1, 6 heat of reaction, 11
  // mass, 12 energy, 13 to 15 centre.
  db_expand_long("ip_cfd_rp_idata", 0, 20LL * n, "i");
  db_expand_long("ip_cfd_rp_rdata", 0, 20LL * n, "s");
  struct Command {
    int32_t table = 0, burn = 0, ignite = 0;
    TableRef t;
  };
  std::vector<Command> cmds(static_cast<size_t>(n));
  int64_t total = 0;
  const float cell_spacing = grid().h();
  for (int32_t r = 1; r <= n; ++r) {
    const int32_t h = title_lines(r);
    Command& c = cmds[static_cast<size_t>(r - 1)];
    const int32_t table_id = record_int(kReactiveKeyword, 2, r);
    c.table = table_u2i(table_id);
    if (c.table < 1) korvane::error1(kReactiveKeyword, r, 2 + h, 1, 216, 1, table_id, 0, 0);
    c.t = table_ref(c.table);
    // The first three columns are the coordinates, so a narrower table cannot place a particle and
    // gets the same message as an unknown one.
    if (c.t.cols < 3) korvane::error1(kReactiveKeyword, r, 2 + h, 1, 216, 1, table_id, 0, 0);
    const int32_t burn_id = record_int(kReactiveKeyword, 3, r), ignite_id = record_int(kReactiveKeyword, 4, r);
    c.burn = curve_u2i(burn_id, 0);
    if (c.burn < 1) korvane::error1(kReactiveKeyword, r, 3 + h, 1, 10, 1, burn_id, 0, 0);
    // An ignition id of 0 is allowed and leaves c.ignite at 0, which later marks the particles as
    // lit from the start.
    if (ignite_id != 0) {
      c.ignite = curve_u2i(ignite_id, 0);
      if (c.ignite < 1) korvane::error1(kReactiveKeyword, r, 3 + h, 2, 10, 1, ignite_id, 0, 0);
    }
    // Density and radius positive, drag, gamma above 1 and the heat of
    // reaction not negative.
    if (!(record_real(kReactiveKeyword, 1, r) > 0.0)) korvane::error0(kReactiveKeyword, r, 2 + h, 2, 171, 1);
    // The negated comparison also refuses a NaN, which a plain test for values at or below zero
    // would let through.
    if (!(record_real(kReactiveKeyword, 2, r) > 0.0)) korvane::error0(kReactiveKeyword, r, 2 + h, 3, 171, 1);
    if (record_real(kReactiveKeyword, 3, r) < 0.0) korvane::error0(kReactiveKeyword, r, 2 + h, 4, 171, 1);
    if (!(record_real(kReactiveKeyword, 5, r) > 1.0)) korvane::error0(kReactiveKeyword, r, 2 + h, 6, 171, 1);
    if (record_real(kReactiveKeyword, 6, r) < 0.0) korvane::error0(kReactiveKeyword, r, 2 + h, 7, 171, 1);
    // The particles burn as points of the cell that holds them: a particle
    // must fit in a cell, its diameter at most the smallest cell spacing.
    if (!(2.0 * record_real(kReactiveKeyword, 2, r) <= static_cast<double>(cell_spacing)))
      korvane::error0(kReactiveKeyword, r, 2 + h, 3, kParticleLargerThanCell, 1);
    total += c.t.rows;
  }
  if (iglobal(w::run_report) == 1 &&
      korvane::ascii_open(kUnit, korvane::file_name_path(kSlot), korvane::AsciiStatus::unknown)) {
    korvane::write_unit_system_out(kUnit);
    const std::string rule = "#----------------------------------------------------------------------------------|--------|";
    korvane::ascii_write_line(kUnit, rule);
    korvane::ascii_write_line(kUnit, "#                                      title                                       |   id   |");
    korvane::ascii_write_line(kUnit, rule);
    for (int32_t r = 1; r <= n; ++r) {
      std::string title = trimmed(preprocess::record_text(kReactiveKeyword, 1, 160, r));
      title.resize(80, ' ');
      korvane::ascii_write_line(kUnit, korvane::fortran_write("(a2,a80,i10)", "#%", title, record_int(kReactiveKeyword, 1, r)));
    }
    korvane::ascii_write_line(kUnit, "#");
  }
  // At least one entry is allocated, even when the tables hold no rows.
  db_expand_long("ip_cfd_rp_id", 0, std::max<int64_t>(total, 1), "i");
  db_expand_long("ip_cfd_rp_state", 0, 20 * std::max<int64_t>(total, 1), "s");
  auto I = db_segment(ip_cfd_rp_idata);
  auto R = db_segment(ip_cfd_rp_rdata);
  auto state = db_segment(ip_cfd_rp_state);
  const auto tv = db_segment(ip_table_val);
  int64_t count = 0;
  for (int32_t r = 1; r <= n; ++r) {
    const Command& c = cmds[static_cast<size_t>(r - 1)];
    const int64_t b = 20LL * (r - 1);
    I(b + 1) = record_int(kReactiveKeyword, 1, r);
    // Particles are numbered from 1 through all commands, with both ends of the range included.
    // Tables of 5 and 3 rows give 1 to 5 and 6 to 8; an empty table after them gives 9 to 8, a
    // range whose loop never runs.
    I(b + 2) = static_cast<int32_t>(count + 1);
    I(b + 3) = static_cast<int32_t>(count + c.t.rows);
    I(b + 4) = c.burn;
    I(b + 5) = c.ignite;
    for (int k = 1; k <= 4; ++k) R(b + k) = static_cast<float>(record_real(kReactiveKeyword, k, r));
    // Stored as gamma minus 1 because the burn step mixes this value straight into the ohm field
    // of the cells.
    R(b + 5) = static_cast<float>(record_real(kReactiveKeyword, 5, r) - 1.0);
    R(b + 6) = static_cast<float>(record_real(kReactiveKeyword, 6, r));
    for (int32_t j = 1; j <= c.t.rows; ++j) {
      const int64_t p = count + j, s = 20 * (p - 1);
      // Table values lie row by row. With 7 columns, row 2 and column 3 are found at start + 7 +
      // 2. A column the table lacks reads as 0.
      auto cell = [&](int col) { return col <= c.t.cols ? tv(c.t.start + int64_t{j - 1} * c.t.cols + (col - 1)) : 0.0; };
      for (int k = 0; k < 20; ++k) state(s + 1 + k) = 0.0f;
      for (int a = 1; a <= 3; ++a) state(s + a) = static_cast<float>(cell(a));
      if (c.t.cols > 6)
        for (int a = 4; a <= 6; ++a) state(s + a) = static_cast<float>(cell(a));
      // Word 7 is the current radius, 8 the burnt-out flag and 9 the lit flag. All particles of a
      // command start with the same radius.
      state(s + 7) = R(b + 2);
      state(s + 9) = c.ignite == 0 ? 1.0f : 0.0f;
    }
    count += c.t.rows;
  }
  iglobal(w::reactive_particle_count) = static_cast<int32_t>(total);
}

// Each live particle makes half a move with its old velocity, exchanges momentum with its cell
// through drag, makes the second half move with the new velocity and then burns. Particles are
// handled one after another, so a later one meets the gas as changed by those before it.
void cfd_reactive_particle(float step) {
  const int32_t np = iglobal(w::reactive_particle_count);
  if (np < 1) return;
  const Grid g = grid();
  const double s = step;
  // The step is a divisor in the drag limit below, so it must be positive.
  if (!(s > 0.0)) return;
  const double dx = (static_cast<double>(g.hi[0]) - g.lo[0]) / g.n[0];
  const double dy = (static_cast<double>(g.hi[1]) - g.lo[1]) / g.n[1];
  const double dz = (static_cast<double>(g.hi[2]) - g.lo[2]) / g.n[2];
  const double d[3] = {dx, dy, dz}, V = dx * dy * dz;
  auto I = db_segment(ip_cfd_rp_idata);
  auto R = db_segment(ip_cfd_rp_rdata);
  auto state = db_segment(ip_cfd_rp_state);
  auto gvel = db_segment(ip_cfd_velo);
  auto dens = db_segment(ip_cfd_densg), enrg = db_segment(ip_cfd_enrg), ohm = db_segment(ip_cfd_ohm);
  const auto pres = db_segment(ip_cfd_pres), prop = db_segment(ip_cfd_prop);
  const auto block = db_segment(ip_cfd_block);
  const double t = rglobal(w::time);
  double released = 0.0;
  for (int32_t r = 1; r <= iglobal(kCommandCount); ++r) {
    const int64_t b = 20LL * (r - 1);
    const double rho_p = R(b + 1), cd = R(b + 3), gm1 = R(b + 5), q = R(b + 6);
    double M = 0.0, Q = 0.0, cog[3] = {0.0, 0.0, 0.0};
    for (int32_t p = I(b + 2); p <= I(b + 3); ++p) {
      const int64_t o = 20LL * (p - 1);
      // A burnt-out particle keeps its last position and no longer counts in the mass, energy or
      // centre.
      if (std::lround(state(o + 8)) == 1) continue;
      double x[3], v[3];
      int64_t ic[3];
      for (int a = 0; a < 3; ++a) {
        x[a] = state(o + 1 + a), v[a] = state(o + 4 + a);
        // With a lower end of 0 and a spacing of 0.5, x = 1.2 gives 2.4, cut to 2, hence cell 3.
        // The clamp makes a particle that has left the box act on the nearest edge cell.
        ic[a] = std::clamp<int64_t>(static_cast<int64_t>((x[a] - static_cast<double>(g.lo[a])) / d[a]) + 1, 1, g.n[a]);
      }
      const double radius = state(o + 7);
      const int64_t c = g.at(ic[0], ic[1], ic[2]);
      const double rho_c = dens(c);
      double u[3] = {gvel(4 * (c - 1) + 1), gvel(4 * (c - 1) + 2), gvel(4 * (c - 1) + 3)};
      const double m = rho_p * kSphere * radius * radius * radius;
      // The sums use the radius and position read at the start of the step, before this step's
      // motion and burning.
      M += m, Q += m * q;
      for (int a = 0; a < 3; ++a) cog[a] += m * x[a];
      // Blocked neighbours stop the motion toward them.
      auto walls = [&](double* w) {
        for (int a = 0; a < 3; ++a) {
          // Distance in the cell numbering to the neighbour along the axis: 1 in x, a row in y, a
          // layer in z. On a 10 x 10 x 10 grid that is 1, 10 and 100.
          const int64_t stride = a == 0 ? 1 : (a == 1 ? g.n[0] : int64_t{g.n[0]} * g.n[1]);
          // Only the component pointing at the blocked neighbour is set to zero; moving away stays
          // possible. Edge cells have no outer neighbour to test, so the box ends do not stop a
          // particle here.
          if (ic[a] > 1 && block(c - stride) > 1) w[a] = std::max(w[a], 0.0);
          if (ic[a] < g.n[a] && block(c + stride) > 1) w[a] = std::min(w[a], 0.0);
        }
      };
      walls(v);
      double xh[3], dv[3], speed = 0.0;
      for (int a = 0; a < 3; ++a) {
        xh[a] = x[a] + 0.5 * v[a] * s;
        dv[a] = u[a] - v[a];
        speed += dv[a] * dv[a];
      }
      speed = std::sqrt(speed);
      if (speed > 0.0 && m > 0.0) {
        // The drag factor is limited to half the particle mass over the step. With m = 2 and s =
        // 0.1 the limit is 10, and the velocity change 10 * speed * 0.1 / 2 is half the relative
        // speed, so one step cannot carry the particle past the gas velocity.
        const double k = std::min(1.5707963267948966 * rho_c * radius * radius * cd * speed, 0.5 * m / s);
        const double F = k * speed;
        for (int a = 0; a < 3; ++a) {
          const double n = dv[a] / speed;
          v[a] += F * s * n / m;
          // The gas cell takes the opposite impulse, spread over its mass rho_c * V, so the
          // exchange conserves momentum. An empty cell is left alone to avoid dividing by zero.
          if (rho_c > 0.0) u[a] -= F * s * n / (rho_c * V);
        }
        // Drag may have turned the velocity back toward a blocked neighbour, so the limit is
        // applied again before the second half move.
        walls(v);
      }
      for (int a = 0; a < 3; ++a) {
        state(o + 1 + a) = static_cast<float>(xh[a] + 0.5 * v[a] * s);
        state(o + 4 + a) = static_cast<float>(v[a]);
      }
      if (q > 0.0) {
        const double cv = prop(12 * g.cells + c);
        // These global words are set anew for each particle ahead of the load_curve calls, which
        // are passed only the time. The speed is the relative one from before the drag.
        rglobal(11379) = pres(c);
        rglobal(11396) = rho_c * cv != 0.0 ? enrg(c) / (cv * rho_c) : 0.0;
        rglobal(11397) = speed;
        // Ignition works one way: once the curve gives a positive value the flag stays set, and
        // the particle already burns in this same step.
        if (std::lround(state(o + 9)) == 0 && I(b + 5) > 0) {
          double lit = 0.0;
          load_curve(I(b + 5), t, lit);
          if (lit > 0.0) state(o + 9) = 1.0f;
        }
        if (std::lround(state(o + 9)) == 1) {
          double w = 0.0;
          load_curve(I(b + 4), t, w);
          // The radius shrinks by rate times step and stops at zero: 0.01 with a rate of 2 and a
          // step of 0.001 leaves 0.008.
          const double r1 = std::max(radius - s * w, 0.0);
          const double dM = 12.566370614359172 * (radius * radius * radius - r1 * r1 * r1) * rho_p / 3.0;
          const double drho = dM / V, dE = q * dM;
          const double f = rho_c + drho > 0.0 ? drho / (rho_c + drho) : 0.0;
          // The 3 x 3 x 3 cells around, each by its own flag: the free ones
          // share what burnt.
          int64_t cells[27];
          // Free cells found so far. Neighbours outside the grid are skipped, so a particle in a
          // corner cell reaches at most 8 cells instead of 27.
          int N = 0;
          for (int64_t kk = ic[2] - 1; kk <= ic[2] + 1; ++kk)
            for (int64_t j = ic[1] - 1; j <= ic[1] + 1; ++j)
              for (int64_t i = ic[0] - 1; i <= ic[0] + 1; ++i) {
                if (i < 1 || i > g.n[0] || j < 1 || j > g.n[1] || kk < 1 || kk > g.n[2]) continue;
                const int64_t e = g.at(i, j, kk);
                if (block(e) == 0) cells[N++] = e;
              }
          for (int k = 0; k < N; ++k) {
            const int64_t e = cells[k];
            // Energy is held per unit volume, hence the division by V; drho has already been
            // divided by it.
            enrg(e) = static_cast<float>(enrg(e) + dE / N / V);
            dens(e) = static_cast<float>(dens(e) + drho / N);
            ohm(e) = static_cast<float>(ohm(e) * (1.0 - f / N) + f / N * gm1);
          }
          if (N > 0) released += dE;
          const double scale = rho_c + drho > 0.0 ? std::sqrt(rho_c / (rho_c + drho)) : 1.0;
          for (double& ua : u) ua *= scale;
          state(o + 7) = static_cast<float>(r1);
          // The exact comparison works because the floor above yields a true 0.0. From the next
          // step on the particle is skipped.
          if (r1 == 0.0) state(o + 8) = 1.0f;
        }
      }
      // Written back for every live particle, burning or not, since drag alone already changes the
      // gas velocity.
      for (int a = 0; a < 3; ++a) gvel(4 * (c - 1) + 1 + a) = static_cast<float>(u[a]);
    }
    if (I(b + 2) > I(b + 3)) {
      R(b + 11) = 0.0f, R(b + 12) = 0.0f;
      continue;
    }
    R(b + 11) = static_cast<float>(M);
    R(b + 12) = static_cast<float>(Q);
    // When nothing is left the centre keeps its last value rather than being divided by zero.
    if (M > 0.0)
      for (int a = 0; a < 3; ++a) R(b + 13 + a) = static_cast<float>(cog[a] / M);
  }
  // The heat of reaction enters the gas from outside: booked with the
  // sums of the next gas step, which hold it.
  cfd_coupling_book_later(released);
}

// Writes one row per command with the sums left by the latest cfd_reactive_particle call; nothing
// is recomputed here.
void cfd_reactive_particle_ascii() {
  if (iglobal(w::reactive_particle_count) < 1) return;
  const auto I = db_segment(ip_cfd_rp_idata);
  const auto R = db_segment(ip_cfd_rp_rdata);
  for (int32_t r = 1; r <= iglobal(kCommandCount); ++r) {
    const int64_t b = 20LL * (r - 1);
    korvane::ascii_write(kUnit, "(e13.6,i10,5e13.5)", rglobal(w::time), I(b + 1), R(b + 11), R(b + 12), R(b + 13),
                         R(b + 14), R(b + 15));
  }
}

}  // namespace gasgrid
