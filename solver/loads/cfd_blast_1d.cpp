// One-dimensional blast solver. A spherical charge (or a hollow shell of
// explosive) detonates from a radius outward and inward at its detonation
// speed, each cell taking the explosive's energy in 1/cfl steps; the gas
// (ideal, with the JWL products law blended in above a density) then moves
// on a uniform radial grid by first-order HLL fluxes with the spherical
// source terms, until the shock reaches the termination radius or the run's
// end time. Everything is SI; no unit conversion applies.
#include "solver/loads/cfd_blast_1d.h"

#include "io/bout.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "solver/cfd/cfd_materials.h"
#include "solver/prep/preprocess.h"
#include "solver/report/ascii_output.h"
#include "solver/report/error.h"
#include "solver/report/file_names.h"
#include "solver/report/fortran_format.h"
#include "solver/report/info.h"
#include "solver/report/screen.h"
#include "solver/store/globals.h"

namespace {

using preprocess::record_int;
using preprocess::record_real;
using preprocess::records;

// Command numbers under which the record readers find the blasts, the gas and explosive
// definitions and the sensors; the error calls name the same numbers.
constexpr int32_t kBlast = 224;
constexpr int32_t kDefinition = 200;
constexpr int32_t kSensor = 100;
// Messages of the output files.
constexpr int32_t kCannotWrite = 1171;
constexpr int32_t kOverInput = 1172;
constexpr int32_t kSensorOutside = 12300;
// Lower bound for densities used as divisors and for the ideal-gas pressure; shock_velocity also
// takes it as the smallest usable slope sum and write_state as the smallest printed product
// fraction.
constexpr double kFloor = 9.999999960041972e-13;  // 1e-12 in single precision


// One instance with its definitions resolved.
struct Blast {
    // record is the 1-based record number that messages point to, while coid is the user's id and
    // goes into the file names. n is the number of cells.
    int32_t record = 0, coid = 0, sim_type = 0, gas_gid = 0, he_gid = 0, n = 0, n_prints = 0, i_write = 0;
    double mass = 0, r_in = 0, r_max = 0, r_term = 0, t_det = 0, r_init = 0, rho_switch = 0, cfl = 0.5;
    // Gas: density, ratio of specific heats, specific energy, heat capacity, b.
    double rho_a = 0, gamma = 0, e_a = 0, cv_a = 0, b_air = 0;
    // Explosive: density, JWL constants, energy per volume, speed, heat capacity.
    double rho_e = 0, A = 0, B = 0, R1 = 0, R2 = 0, omega = 0, E0 = 0, D = 0, cv_e = 0;
    // The selectors are stored without their sign. Both found flags stay false when no definition
    // matches, and the constants are then 0, which check_cfd_blast_1d reports.
    bool gas_found = false, he_found = false;
    int32_t gas_selector = 0, he_selector = 0;
    // Records of the gas and explosive definitions taken (0: none).
    int32_t gas_record = 0, he_record = 0;
};

// Line of a record counted from the keyword line (a title line counts).
int32_t line_of(int32_t r, int32_t line) {
    const std::string title = preprocess::record_text(kBlast, 1, 160, r);
    return line + (title.find_first_not_of(' ') != std::string::npos ? 1 : 0);
}

// Collects one record, applies the defaults and resolves its two definitions. The checks and the
// run both call it, so they judge and use the same values. Integer and real fields are numbered
// separately.
Blast read_blast(int32_t r) {
    Blast b;
    b.record = r;
    b.coid = record_int(kBlast, 1, r);
    b.sim_type = record_int(kBlast, 2, r);
    b.gas_gid = record_int(kBlast, 3, r);
    b.he_gid = record_int(kBlast, 4, r);
    b.n = record_int(kBlast, 5, r);
    b.n_prints = record_int(kBlast, 6, r);
    b.i_write = record_int(kBlast, 7, r);
    b.mass = record_real(kBlast, 1, r);
    b.r_in = record_real(kBlast, 2, r);
    b.r_max = record_real(kBlast, 3, r);
    b.r_term = record_real(kBlast, 4, r);
    b.t_det = record_real(kBlast, 5, r);
    b.r_init = record_real(kBlast, 6, r);
    b.rho_switch = record_real(kBlast, 7, r);
    b.cfl = record_real(kBlast, 8, r);
    // A zero in the deck means the default of 0.5, so the range check later sees 0.5 and not 0.
    if (b.cfl == 0.0) b.cfl = 0.5;
    // Type 1 doubles the charge: 5 kg in the deck becomes 10 kg here. It happens before
    // charge_radius and the scaled-distance test of airblast_table, which therefore both see the
    // doubled mass.
    if (b.sim_type == 1) b.mass *= 2.0;
    // Definitions in deck order up to the first with selector 0; a later
    // match overrides an earlier one.
    const int32_t defs = records(kDefinition);
    for (int32_t k = 1; k <= defs; ++k) {
        const int32_t id = record_int(kDefinition, 1, k), kind = record_int(kDefinition, 2, k);
        // The sign is dropped for the choice of constants; check_cfd_blast_1d looks at the signed
        // value again to tell an explosive taken from a material.
        const int32_t selector = std::abs(record_int(kDefinition, 4, k));
        if (selector == 0) break;
        auto real = [&](int j) { return record_real(kDefinition, j, k); };
        if (kind == 1 && id == b.gas_gid) {
            b.gas_found = true;
            b.gas_record = k;
            b.gas_selector = selector;
            if (selector == 1) {
                b.rho_a = real(1), b.gamma = real(2), b.e_a = real(3), b.cv_a = real(4), b.b_air = real(5);
            } else {
                // Built-in air. With these values the ambient pressure is 0.4 * 1.2 * 208364 =
                // about 100015 Pa and the temperature 208364 / 711.14 = 293 K.
                b.rho_a = 1.2000000476837158, b.gamma = 1.399999976158142, b.e_a = 208364.015625;
                b.cv_a = 711.1400146484375, b.b_air = 0.0;
            }
        }
        if (kind == 2 && id == b.he_gid) {
            b.he_found = true;
            b.he_record = k;
            b.he_selector = selector;
            if (selector == 1) {
                b.rho_e = real(1), b.A = real(2), b.B = real(3), b.R1 = real(4), b.R2 = real(5);
                b.omega = real(6), b.E0 = real(7), b.D = real(8);
            } else if (const gasgrid::BuiltinExplosive* e = gasgrid::builtin_explosive(-selector)) {
                b.rho_e = e->rho0, b.A = e->A, b.B = e->B, b.R1 = e->R1, b.R2 = e->R2, b.omega = e->omega;
                b.E0 = e->e0, b.D = e->D;
            }
            // The explosive's heat capacity comes from the definition for built-in explosives too,
            // as the table lookup above does not set it.
            b.cv_e = real(11);
        }
    }
    // Has to wait until the loop is over, because the gas definition may stand after the
    // explosive's in the deck.
    if (b.cv_e == 0.0) b.cv_e = b.cv_a;
    return b;
}

// Outer radius of the charge, from mass = rho_e * 4/3 pi (rc^3 - r_in^3). For 10 kg at 1600 kg/m3
// without a cavity, 30 / (12.566 * 1600) = 0.001492, whose cube root is 0.1143 m.
double charge_radius(const Blast& b) {
    return std::pow(3.0 * b.mass / (12.566370964050293 * b.rho_e) + b.r_in * b.r_in * b.r_in, 0.3333333432674408);
}

// Common beginning of the output names, for instance cfd_blast_1d_coid12; the id is what keeps the
// files of several blasts apart.
std::string stem(const Blast& b) { return korvane::output_path("cfd_blast_1d_coid" + std::to_string(b.coid)); }

// A file of the run's output that would replace an input of the run, or that
// cannot be created, stops the run at the command's id.
[[noreturn]] void cannot_write(const Blast& b, int32_t message, const std::string& path) {
    korvane::error2(kBlast, b.record, line_of(b.record, 1), 1, message, 1, path, 1, static_cast<int32_t>(path.size()));
    korvane::stop_code(1);
}

void check_not_input(const Blast& b, const std::string& path) {
    if (korvane::is_input_deck(path)) cannot_write(b, kOverInput, path);
}

// Returns an open file that the caller closes. The result is not null, since cannot_write does not
// return. The input test comes first because opening for writing would already destroy the deck.
std::FILE* open_output(const Blast& b, const std::string& path) {
    check_not_input(b, path);
    std::FILE* f = korvane::create_result_file(path.c_str(), "w");
    if (f == nullptr) cannot_write(b, kCannotWrite, path);
    return f;
}

std::string e_fmt(double v, int w, int d) { return korvane::fmt_e(v, w, d); }

// ------------------------------------------------------------ the grid

struct State {
    // Refers to the caller's Blast without copying it, so that object must outlive the State;
    // run_instance keeps both as locals, the Blast declared first.
    const Blast& b;
    int32_t n;
    double dr, p0, rc;
    // Cells are 1..n, with ghosts at 0 and n+1. r[j] is the outer face of cell j, so a cell's
    // centre is r[k-1] + dr/2. rho, m, E and s are densities per volume of mass, momentum, total
    // energy and combustion products; phi is the explosive's fill fraction, beta the part of it
    // burnt so far and tb the time the cell is lit.
    std::vector<double> r, P, rho, m, E, s, phi, tb, beta, T, vol;
    // Air-blast records per cell (1..n).
    std::vector<double> ta, tn, dur, peak, imp, vel;
    // Flags that go from 0 to 1 once, so a second shock through a cell changes neither its arrival
    // time nor its duration.
    std::vector<int32_t> arrived, ended;
    // front is the outermost cell among those most recently reached by the shock, phase_end the
    // same for cells whose positive phase is over. ic0 is the cell index at the charge surface and
    // iterm the one that ends the run.
    int32_t front = 0, phase_end = 0, ic0 = 0, iterm = 0;
    int32_t written = 0;  // state files so far

    // Sizes the arrays and derives the grid. It divides by n, r_max and, through charge_radius,
    // the explosive's density, so these must be positive as check_cfd_blast_1d demands.
    explicit State(const Blast& blast) : b(blast), n(blast.n) {
        const size_t c = static_cast<size_t>(n) + 2;
        r.assign(c, 0.0);
        for (auto* v : {&P, &rho, &m, &E, &s}) v->assign(c, 0.0);
        for (auto* v : {&phi, &tb, &beta, &T, &vol, &ta, &tn, &dur, &peak, &imp, &vel}) v->assign(c, 0.0);
        arrived.assign(c, 0);
        ended.assign(c, 0);
        dr = b.r_max / n;
        p0 = (b.gamma - 1.0) * b.rho_a * b.e_a;
        rc = charge_radius(b);
        for (int32_t j = 0; j <= n; ++j) r[static_cast<size_t>(j)] = j * dr;
        for (int32_t i = 1; i <= n; ++i) {
            const double a = r[static_cast<size_t>(i - 1)], o = r[static_cast<size_t>(i)];
            // Shell volume, 4/3 pi times the difference of the cubed face radii. The update does
            // not use it; it serves the mass and energy totals.
            vol[static_cast<size_t>(i)] = 4.188790321350098 * (o * o * o - a * a * a);
        }
        // With r_max 2 m and 1000 cells, dr is 0.002 m: a charge radius of 0.1143 m gives ic0 =
        // floor(57.15) = 57 and a termination radius of 1.5 m gives iterm = 750.
        ic0 = static_cast<int32_t>(std::floor(rc / dr));
        iterm = static_cast<int32_t>(std::lround(b.r_term / b.r_max * n));
        front = ic0;
    }
    size_t at(int32_t i) const { return static_cast<size_t>(i); }

    // Pressure from the conserved densities, ghosts included. ghosts() must have run first,
    // otherwise the outermost faces would see the pressure of old ghost values.
    void pressure() {
        for (int32_t i = 0; i <= n + 1; ++i) {
            const size_t k = at(i);
            const double rp = std::max(rho[k], kFloor);
            const double u = rho[k] != 0.0 ? m[k] / rho[k] : 0.0;
            // Specific internal energy: total energy per mass less the kinetic part.
            const double e = E[k] / rp - 0.5 * u * u;
            const double pig = (b.gamma - 1.0) * rp * e;
            // Above the switch density the JWL pressure and the ideal-gas pressure are weighted by
            // the products' mass fraction y: y = 0 gives the ideal gas alone, y = 1 JWL alone.
            // This branch has no lower bound, so P can become negative here; hll takes its
            // magnitude under the square roots.
            if (rp > b.rho_switch) {
                const double y = rho[k] != 0.0 ? s[k] / rho[k] : 0.0;
                P[k] = (b.A * std::exp(-b.R1 * b.rho_e / rp) + b.B * std::exp(-b.R2 * b.rho_e / rp) + b.omega * rp * e) * y +
                       (1.0 - y) * pig;
            } else {
                P[k] = std::max(pig, kFloor);
            }
        }
    }
    // Internal energy over the heat capacity mixed by mass fraction. Ghost cells are left out, and
    // their T stays 0. The density must not be 0 here, as it divides without a floor.
    void temperature() {
        for (int32_t i = 1; i <= n; ++i) {
            const size_t k = at(i);
            const double u = m[k] / rho[k], y = s[k] / rho[k];
            const double e = (E[k] - 0.5 * rho[k] * u * u) / rho[k];
            const double cv = (1.0 - y) * b.cv_a + y * b.cv_e;
            T[k] = cv != 0.0 ? e / cv : 0.0;
        }
    }
    // The centre is a wall: the ghost mirrors the first cell's momentum.
    void ghosts() {
        // The negated momentum makes the velocities at the centre face cancel, so no mass crosses
        // r = 0. At the outer end the last cell is copied unchanged, which lets the flow leave the
        // grid.
        rho[0] = rho[1], m[0] = -m[1], E[0] = E[1], s[0] = s[1];
        rho[at(n + 1)] = rho[at(n)], m[at(n + 1)] = m[at(n)], E[at(n + 1)] = E[at(n)], s[at(n + 1)] = s[at(n)];
    }
};

// Fluxes of mass, momentum, energy and products for one cell's state, in the order in which hll
// and the update index them. The velocity goes back through u for the wave speeds.
void physical_flux(double rho, double m, double E, double s, double p, double* f, double& u) {
    const double rp = std::max(rho, kFloor);
    u = m / rp;
    f[0] = rp * u;
    f[1] = m * u + p;
    f[2] = (std::max(E, kFloor) + p) * u;
    f[3] = s * u;
}

// Flux through face j, between cells j and j+1; faces 0 and n use the ghosts. The sound speed is
// that of the ideal gas, also where the JWL law sets the pressure.
void hll(const State& g, int32_t j, double gamma, double* f) {
    const size_t L = static_cast<size_t>(j), R = L + 1;
    double fl[4], fr[4], ul = 0, ur = 0;
    physical_flux(g.rho[L], g.m[L], g.E[L], g.s[L], g.P[L], fl, ul);
    physical_flux(g.rho[R], g.m[R], g.E[R], g.s[R], g.P[R], fr, ur);
    const double cl = std::sqrt(gamma * std::fabs(g.P[L]) / g.rho[L]);
    const double cr = std::sqrt(gamma * std::fabs(g.P[R]) / g.rho[R]);
    // Slowest and fastest signal from the two sides. If both move outward the inner cell's flux is
    // taken whole, if both move inward the outer cell's; in between the two are blended.
    const double sl = std::min(ul - cl, ur - cr), sr = std::max(ul + cl, ur + cr);
    if (sl >= 0.0) {
        std::copy(fl, fl + 4, f);
    } else if (sr <= 0.0) {
        std::copy(fr, fr + 4, f);
    } else {
        const double uL[4] = {g.rho[L], g.m[L], g.E[L], g.s[L]}, uR[4] = {g.rho[R], g.m[R], g.E[R], g.s[R]};
        for (int c = 0; c < 4; ++c) f[c] = (sr * fl[c] - sl * fr[c] + sl * sr * (uR[c] - uL[c])) / (sr - sl);
    }
    // Replaces the blended products flux by the mass flux times the mass fraction of the cell the
    // mass comes from, so products move with the gas. A mass flux of 3 out of an inner cell with
    // fraction 0.5 carries 1.5.
    f[3] = f[0] >= 0.0 ? f[0] * g.s[L] / g.rho[L] : f[0] * g.s[R] / g.rho[R];
}

// ------------------------------------------------------------ outputs

void header(std::FILE* f, const char* text, int32_t quantity) {
    std::fprintf(f, "%s\n", korvane::ascii_header_line(text, quantity, 120).c_str());
}

// Writes the grid as one numbered text file. The number is g.written before it is raised, so the
// initial state is _state0000; the count also steers the schedule in run_instance and is mirrored
// in iglobal(143).
void write_state(State& g, double t) {
    char name[32];
    std::snprintf(name, sizeof name, "_state%04d.out", std::clamp(g.written, 0, 9999));
    ++g.written;
    iglobal(143) = g.written;
    std::FILE* f = open_output(g.b, stem(g.b) + name);
    std::fprintf(f, "%s\n#\n# time = %s\n", korvane::unit_system_line().c_str(), e_fmt(t, 13, 3).c_str());
    static constexpr struct {
        const char* text;
        int32_t q;
    } heads[] = {{"#.Radius*", 21},
                 {"#!Mass density*", 4},
                 {"#!Velocity*", 7},
                 {"#!Pressure*", 27},
                 {"#!Momentum density*", 16},
                 {"#!Kinetic energy density*", 6},
                 {"#!Internal energy density*", 6},
                 {"#!Total energy density*", 6},
                 {"#!Temperature*", 8},
                 {"#!Total energy (each spherical shell)*", 6},
                 {"#!Total energy (summing along axis)*", 6},
                 {"#!Mass fraction combustion products*", 0}};
    for (const auto& h : heads) header(f, h.text, h.q);
    const char* rule =
        "#-------------|-------------|-------------|-------------|-------------|-------------|-------------|-------------|-------------|-------------|-------------|-------------|";
    std::fprintf(f, "#\n%s\n%s\n%s\n", rule,
                 "#      rad    |     rho     |      vel    |      pres   |     mom     |   E_k_dens  |  E_i_dens   | E_tot_dens  |    Temp     |     E_tot   |  E_tot_sum  |     eta     |",
                 rule);
    // Energy summed outward from the centre; the last row therefore holds the total of the grid.
    double sum = 0.0;
    for (int32_t i = 1; i <= g.n; ++i) {
        const size_t k = g.at(i);
        const double u = g.m[k] / g.rho[k], ek = 0.5 * g.rho[k] * u * u;
        sum += g.E[k] * g.vol[k];
        // The order must follow the header list and the column titles above, as the values carry
        // no names of their own.
        const double v[12] = {g.r[k - 1] + g.dr / 2, g.rho[k], u, g.P[k], g.m[k], ek, g.E[k] - ek, g.E[k], g.T[k],
                              g.E[k] * g.vol[k], sum, std::max(g.s[k] / g.rho[k], kFloor)};
        std::string row;
        for (double x : v) row += e_fmt(x, 14, 4);
        std::fprintf(f, "%s\n", row.c_str());
    }
    std::fclose(f);
}

// Records the blast history of the cells after a step, with the clock of the step's beginning. It
// has to be called once per step, since the impulse is summed here.
void track(State& g, double t, double dt) {
    int32_t arrived = 0, ended = 0;
    for (int32_t i = 1; i <= g.n; ++i) {
        const size_t k = g.at(i);
        const double p = g.P[k];
        // The shock has arrived once the pressure exceeds ambient by 50 Pa: with 100000 Pa
        // ambient, 100040 is not yet an arrival and 100060 is.
        if (p > g.p0 + 50.0 && g.arrived[k] == 0) {
            g.arrived[k] = 1;
            g.ta[k] = t;
            arrived = i;
        }
        // The positive phase ends at the first pressure below ambient after the arrival. Until
        // then dur stays 0.
        if (p < g.p0 && g.arrived[k] == 1 && g.ended[k] == 0) {
            g.ended[k] = 1;
            g.tn[k] = t;
            ended = i;
        }
        if (g.ended[k] == 1) g.dur[k] = g.tn[k] - g.ta[k];
        // The true peak overpressure.
        if (p - g.p0 > g.peak[k]) g.peak[k] = p - g.p0;
        // Impulse of the positive phase: overpressure times step, from arrival until the phase
        // ends. Unlike the sensors' sum, it ignores negative overpressure.
        if (g.arrived[k] == 1 && g.ended[k] == 0) g.imp[k] += std::max(p - g.p0, 0.0) * dt;
    }
    // Because i runs outward, arrived holds the outermost cell newly reached in this step. While
    // the detonation still runs inside the charge, front can fall below its starting value ic0; a
    // step without a new arrival leaves it alone.
    if (arrived > 0) g.front = arrived;
    if (ended > 0) g.phase_end = ended;
}

// Fits a straight line of arrival time against radius over up to 11 cells around each cell and
// takes the inverse slope as the speed. Needs the final arrival times, so it runs after the time
// loop.
void shock_velocity(State& g) {
    const int32_t f = std::min(g.front, g.n);
    for (int32_t k = 1; k <= f; ++k) {
        // The window is cut at the ends: cell 3 uses cells 1 to 8 when the front is further out.
        const int32_t a = std::max(1, k - 5), z = std::min(f, k + 5);
        double xm = 0, tm = 0;
        // The inner face stands in for the cell centre; on a uniform grid the offset of dr/2 drops
        // out of the differences.
        for (int32_t j = a; j <= z; ++j) xm += g.r[g.at(j - 1)], tm += g.ta[g.at(j)];
        xm /= (z - a + 1), tm /= (z - a + 1);
        double sxx = 0, sxt = 0;
        for (int32_t j = a; j <= z; ++j) {
            sxx += (g.r[g.at(j - 1)] - xm) * (g.r[g.at(j - 1)] - xm);
            sxt += (g.r[g.at(j - 1)] - xm) * (g.ta[g.at(j)] - tm);
        }
        // Cells 0.002 m apart reached 1e-6 s after one another give 2000 m/s. Without a rising
        // arrival time, as with a single cell, the slope is unusable and 1.0 is stored.
        g.vel[g.at(k)] = sxt > kFloor ? sxx / sxt : 1.0;
    }
}

// Writes peak pressure, impulse, velocity, arrival and duration against distance. It prints g.vel,
// so shock_velocity must have run before.
void airblast_table(State& g) {
    int32_t e = 0;
    // Picks the last row. Near the charge, for 8 kg within 0.6 * 2 = 1.2 m, it is the cell before
    // the termination cell; further out it is the cell with the highest final pressure between the
    // charge surface and the termination cell, taken as the place of the shock.
    if (g.b.r_term < 0.6000000238418579 * std::pow(g.b.mass, 0.3333333432674408)) {
        e = g.iterm - 1;
    } else if (g.ic0 <= g.iterm) {
        double best = -1e300;
        for (int32_t i = std::max(g.ic0, 1); i <= std::min(g.iterm, g.n); ++i)
            if (g.P[g.at(i)] > best) best = g.P[g.at(i)], e = i;
    }
    e = std::min(e, g.n);
    std::FILE* f = open_output(g.b, stem(g.b) + "_airblast.out");
    std::fprintf(f, "%s\n#\n", korvane::unit_system_line().c_str());
    header(f, "#. Distance*", 35);
    header(f, "#! Incident pressure*", 27);
    header(f, "#! Incident impulse*", 17);
    header(f, "#! Shock velocity*", 7);
    header(f, "#! Arrival time*", 3);
    header(f, "#! Positive phase duration*", 3);
    // Last cell whose positive phase has ended; 0 if none has.
    const int32_t h = g.phase_end;
    // Impulse and duration are passed in because, for the outer cells, they come from another cell
    // than the remaining columns.
    auto row = [&](int32_t j, double impulse, double duration) {
        const size_t k = g.at(j);
        const double v[6] = {g.r[k - 1] + g.dr / 2, g.peak[k], impulse, g.vel[k], g.ta[k], duration};
        std::string s;
        for (double x : v) s += e_fmt(x, 14, 5);
        std::fprintf(f, "%s\n", s.c_str());
    };
    // Up to h the rows show what track recorded for the cell itself. Cells whose inner face is not
    // beyond the charge radius are skipped, here and below.
    for (int32_t j = 1; j <= h; ++j)
        if (g.r[g.at(j - 1)] > g.rc) row(j, g.imp[g.at(j)], g.dur[g.at(j)]);
    // Beyond h the positive phase was still under way at the end of the run, so its impulse and
    // duration are incomplete; the values of cell h are repeated instead, or 0 if there is no such
    // cell.
    for (int32_t j = h + 1; j <= e; ++j)
        if (g.r[g.at(j - 1)] > g.rc) row(j, h > 0 ? g.imp[g.at(h)] : 0.0, h > 0 ? g.dur[g.at(h)] : 0.0);
    std::fclose(f);
}

// The deck of the final radial state, values in exponent form so that no
// constant or energy density loses digits or overflows its field. A
// magnitude below what a deck's real field keeps (a trace of products far
// out, say) is written as 0, so that the deck reads back.
void mapping_deck(State& g) {
    std::FILE* f = open_output(g.b, stem(g.b) + "_mapping.k");
    const Blast& b = g.b;
    auto v = [](double x) { return korvane::deck_write("(es17.9e3)", x); };
    std::fprintf(f, "*CFD_BLAST_1D_MAPPING\n\"Optional title\"\n%-20d\n", b.coid);
    std::fprintf(f, "%s, %s, %s, %s, %s, %s, %s, %s\n", v(b.rho_e).c_str(), v(b.A).c_str(), v(b.B).c_str(),
                 v(b.R1).c_str(), v(b.R2).c_str(), v(b.omega).c_str(), v(b.E0).c_str(), v(b.cv_e).c_str());
    // The gas line holds gamma - 1 and not gamma: a ratio of 1.4 is written as 0.4.
    std::fprintf(f, "%s, %s, %s\n", v(b.gamma - 1.0).c_str(), v(b.cv_a).c_str(), v(b.b_air).c_str());
    for (int32_t i = 1; i <= g.n; ++i) {
        const size_t k = g.at(i);
        // One row per cell: centre, density, velocity, total energy per volume and products' mass
        // fraction. Velocity and fraction are divided out of the densities, while the energy stays
        // per volume.
        std::fprintf(f, "%s, %s, %s, %s, %s\n", v(g.r[k - 1] + g.dr / 2).c_str(), v(g.rho[k]).c_str(),
                     v(g.m[k] / g.rho[k]).c_str(), v(g.E[k]).c_str(), v(g.s[k] / g.rho[k]).c_str());
    }
    std::fclose(f);
}

// Fills the label to the 49 columns the report calls are told; a longer label would be cut.
std::string padded(const char* label) {
    std::string s(label);
    s.resize(49, ' ');
    return s;
}

// Reports the set-up with totals summed over the grid. It must follow the filling of phi and rho.
void echo(const State& g, int32_t instance) {
    const Blast& b = g.b;
    double explosive = 0, total_mass = 0, energy = 0;
    for (int32_t i = 1; i <= g.n; ++i) {
        const size_t k = g.at(i);
        // Mass as the cells represent it, from volume and fill fraction; it can differ slightly
        // from the mass in the deck, most of all on a coarse grid.
        explosive += g.vol[k] * b.rho_e * g.phi[k];
        total_mass += g.vol[k] * g.rho[k];
        energy += g.vol[k] * (b.E0 * g.phi[k] + g.rho[k] * b.e_a * (1.0 - g.phi[k]));
    }
    korvane::write_iinfo("[ CFD BLAST 1D ]", 0, 30, 0);
    korvane::write_blank();
    auto i = [](const char* l, int32_t v) { korvane::write_iinfo(padded(l), v, 49, 1); };
    auto r = [](const char* l, double v) { korvane::write_rinfo(padded(l), v, 49); };
    i("  COMMAND ID", b.coid);
    i("  Decleration number in input file", instance);
    r("  Cell size", g.dr);
    r("  r0 (r_min)", 0.0);
    r("  r1 (r_max)", b.r_max);
    i("  Number of cells", g.n);
    i("  Number of faces", g.n + 1);
    r("  Explosive mass", explosive);
    r("  Explosive density", b.rho_e);
    r("  Explosive Spesific internal energy", b.E0 / b.rho_e);
    r("  Explosive heat capasity at constant volume", b.cv_e);
    r("  Explosive heat capasity ratio", b.gamma);
    r("  Explosive detonation velocity", b.D);
    r("  Gas mass", total_mass - explosive);
    r("  Gas density", b.rho_a);
    r("  Gas spesific internal energy", b.e_a);
    r("  Gas heat capasity at constant volume", b.cv_a);
    r("  Gas heat capasity ratio", b.gamma);
    r("  Total energy", energy);
    r("  Total mass", total_mass);
    r("  Density threshold for the JWL to IGE switch", b.rho_switch);
    r("  JWL parameter A", b.A);
    r("  JWL parameter B", b.B);
    r("  JWL parameter R1", b.R1);
    r("  JWL parameter R2", b.R2);
    r("  JWL parameter omega", b.omega);
    i("  Simulation type", b.sim_type);
    r("  Time of detonation", b.t_det);
    r("  Termination radius", b.r_term);
    i("  Number of domain status prints to file", b.n_prints);
    i("  Time step interval for writing to binary file", b.i_write);
    korvane::write_blank();
}

// Binary series of the grid: created afresh at set-up; one block of n
// rows (position, density, velocity, pressure, product fraction,
// temperature) after the steps its schedule names.
std::string series_name(const Blast& b) { return stem(b) + "_2D.bout"; }

void create_series(const Blast& b) {
    const std::string name = series_name(b);
    check_not_input(b, name);
    // Removes a series left by an earlier run under the same name before the new one is created.
    bin_out_delete_(name.c_str());
    bin_out_create_(name.c_str(), "m/kg/s/K");
    static constexpr struct {
        int32_t type;
        const char *name, *quantity, *unit;
    } columns[] = {{0, "Axial position", "Length", "m"},
                   {2, "Density", "Density", "kg/m3"},
                   {2, "Velocity", "Velocity", "m/s"},
                   {2, "Pressure", "Pressure", "Pa"},
                   {2, "Mass fraction combustion products", "Fraction", ""},
                   {2, "Temperature", "Temperature", "K"}};
    // The columns are registered in the order in which write_series_block fills a row; a change in
    // one needs the same change in the other.
    for (const auto& c : columns) bin_out_add_attribute_(name.c_str(), c.type, c.name, c.quantity, c.unit);
}

// Appends the present grid as one time block. The caller owns rows and hands in the same vector
// again, so its storage is reused.
void write_series_block(const State& g, double t, std::vector<double>& rows) {
    const std::string name = series_name(g.b);
    // Without a registered series the block is dropped silently and the run goes on.
    if (!bin_out_registered(name.c_str())) return;
    const int32_t n = g.n;
    rows.resize(6 * static_cast<size_t>(n));
    for (int32_t i = 1; i <= n; ++i) {
        const size_t k = g.at(i);
        double* w = rows.data() + 6 * static_cast<size_t>(i - 1);
        w[0] = g.r[k - 1] + g.dr / 2;
        w[1] = g.rho[k];
        w[2] = g.rho[k] != 0.0 ? g.m[k] / g.rho[k] : 0.0;
        w[3] = g.P[k];
        w[4] = g.rho[k] != 0.0 ? g.s[k] / g.rho[k] : 0.0;
        w[5] = g.T[k];
    }
    const int32_t id = -1, per_row = 6;
    bin_out_begin_time_(name.c_str(), t);
    bin_out_add_data_(name.c_str(), id, rows.data(), per_row, n);
    bin_out_end_time_(name.c_str());
}

// Sensors of the run: every *OUTPUT_SENSOR instance has a cell, round(x /
// r_max n) with x its first coordinate taken as the distance from the
// charge centre, and an impulse, the overpressure of its cell summed over
// the steps (no clipping); the gas sensors (part field 10 or -10) write a
// row per step. Without a gas grid a gas sensor outside the grid was
// stopped at its field; with one the cell is held to the grid.
struct Sensors {
    // Parallel lists: entry k belongs to sensor record k + 1. Non-gas sensors are kept as well, so
    // this relation holds when titles are looked up.
    std::vector<int32_t> id, cell;
    std::vector<double> x, impulse;
    std::vector<char> gas;
    // Null until the first step is done; run_instance closes it.
    std::FILE* f = nullptr;
};

// For x = 0.5 m, r_max = 2 m and 1000 cells the result is 250. It can be 0 or lie beyond n, so the
// caller has to clamp or refuse it.
int32_t sensor_cell(const Blast& b, double x) {
    return static_cast<int32_t>(std::lround(x / b.r_max * static_cast<double>(b.n)));
}

bool gas_sensor(int32_t k) { return std::abs(record_int(kSensor, 2, k)) == 10; }

Sensors read_sensors(const Blast& b) {
    Sensors s;
    const int32_t count = records(kSensor);
    for (int32_t k = 1; k <= count; ++k) {
        s.id.push_back(record_int(kSensor, 1, k));
        s.x.push_back(record_real(kSensor, 1, k));
        s.cell.push_back(std::clamp(sensor_cell(b, s.x.back()), 1, b.n));
        s.impulse.push_back(0.0);
        s.gas.push_back(gas_sensor(k) ? 1 : 0);
    }
    return s;
}

void open_sensor_file(const Blast& b, Sensors& s) {
    s.f = open_output(b, stem(b) + "_sensor.out");
    std::FILE* f = s.f;
    std::fprintf(f, "%s\n#\n", korvane::unit_system_line().c_str());
    const char* rule = "#--------------------------------------------------------------|--------|";
    std::fprintf(f, "%s\n%s\n%s\n", rule, "#                            title                             |   id   |", rule);
    for (size_t k = 0; k < s.id.size(); ++k) {
        const std::string title = preprocess::record_text(kSensor, 1, 80, static_cast<int32_t>(k + 1));
        std::fprintf(f, "%s\n", korvane::fortran_write("(a2,a60,i10)", std::string("#%"), title, s.id[k]).c_str());
    }
    std::fprintf(f, "#\n");
    header(f, "#. Time*", 3);
    header(f, "#$ Sensor id*", 0);
    header(f, "#! Radius*", 21);
    header(f, "#! Velocity*", 7);
    header(f, "#! Pressure*", 27);
    header(f, "#! Density*", 4);
    header(f, "#! Temperature*", 8);
    header(f, "#! Impulse*", 17);
    const char* line = "#------------|---------|------------|------------|------------|------------|------------|------------|";
    std::fprintf(f, "#\n%s\n%s\n%s\n", line,
                 "#    time    |   id    |  radius    |  velocity  |    pres    |  dens      |      T     |  impulse   |", line);
}

// The sensors after a step's update: impulses, then the gas sensors' rows
// (the clock at the step's beginning, the state of the cell after it).
void sensor_rows(const State& g, Sensors& s, double t, double dt) {
    if (s.id.empty()) return;
    // Opened at the first step, so a run that takes no step leaves no sensor file, and neither
    // does one without sensors.
    if (s.f == nullptr) open_sensor_file(g.b, s);
    for (size_t k = 0; k < s.id.size(); ++k) {
        const size_t c = g.at(s.cell[k]);
        // Signed sum: pressure below ambient reduces the impulse again.
        s.impulse[k] += (g.P[c] - g.p0) * dt;
        if (s.gas[k] == 0) continue;
        const double v[6] = {s.x[k], g.m[c] / g.rho[c], g.P[c], g.rho[c], g.T[c], s.impulse[k]};
        std::string row = e_fmt(t, 13, 6) + korvane::fmt_i(s.id[k], 10);
        for (double x : v) row += e_fmt(x, 13, 5);
        std::fprintf(s.f, "%s\n", row.c_str());
    }
}

// Runs one blast from set-up to its result files. Order matters: the initial state needs ghosts
// and pressure before it is written, and the tables at the end need the history that the loop has
// gathered.
void run_instance(int32_t instance) {
    const Blast b = read_blast(instance);
    if (static_cast<float>(b.n) >= 20000.0f)
        screen_and_report("Warning: n_cells is large. Set i_write = 0 or > 10 to reduce simulation time");
    State g(b);
    iglobal(143) = 0;
    rglobal(3) = 0.0;
    const int32_t n = g.n;
    // Fill fractions, burn times and the initial state.
    for (int32_t i = 1; i <= n; ++i) {
        const size_t k = g.at(i);
        const double a = g.r[k - 1], o = g.r[k];
        double phi = 0.0;
        // Volume share of the explosive in the cell cut by the charge surface: with a surface at
        // 0.1143 m the cell from 0.114 to 0.116 m gets about 0.148. The tests run in sequence, and
        // a later match replaces an earlier one.
        if (a < g.rc && g.rc < o) phi = (g.rc * g.rc * g.rc - a * a * a) / (o * o * o - a * a * a);
        if (a >= b.r_in && o <= g.rc) phi = 1.0;
        // The cell cut by the cavity wall is filled by length: a wall at 0.051 m in the cell from
        // 0.050 to 0.052 m gives 0.5.
        if (a < b.r_in && b.r_in < o) phi = (o - b.r_in) / g.dr;
        g.phi[k] = phi;
        // The detonation reaches a cell at its face nearest to r_init: starting from the centre at
        // 7000 m/s, a cell with its inner face at 0.07 m is lit 10 microseconds after t_det. A
        // cell with r_init strictly inside matches neither test and keeps tb = 0.
        if (o <= b.r_init) g.tb[k] = (b.r_init - o) / b.D + b.t_det;
        else if (a >= b.r_init) g.tb[k] = (a - b.r_init) / b.D + b.t_det;
        g.rho[k] = (1.0 - phi) * b.rho_a + phi * b.rho_e;
        g.m[k] = 0.0;
        // Ambient energy per volume also inside the charge. With no products yet, the pressure
        // there equals the ambient one, so the dense explosive does not push before it is lit.
        g.E[k] = b.rho_a * b.e_a;
        g.s[k] = 0.0;
    }
    g.ghosts();
    g.pressure();
    g.temperature();
    if (b.n_prints > 0) write_state(g, rglobal(w::time));
    create_series(b);
    echo(g, instance);

    std::FILE* dtf = open_output(b, stem(b) + "_dt.out");
    if (dtf) {
        std::fprintf(dtf, "%s\n#\n#\n", korvane::unit_system_line().c_str());
        header(dtf, "#. Time*", 3);
        header(dtf, "#! Time step size*", 3);
        header(dtf, "#! Number of time steps*", 0);
        header(dtf, "#! Maximum propagation velocity (u + c)*", 7);
        header(dtf, "#! Grid cell with smallest dt*", 0);
        header(dtf, "#! Total energy in corresponding 3D domain*", 6);
        header(dtf, "#! Kinetic energy in corresponding 3D domain*", 6);
        header(dtf, "#! Internal energy in corresponding 3D domain*", 6);
        header(dtf, "#! Total mass in corresponding 3D domain*", 1);
        const char* rule = "#-------------|-------------|------------|------------|------------|-------------|-------------|---------------|-------------|";
        std::fprintf(dtf, "#\n%s\n%s\n%s\n", rule,
                     "#     time    |      dt     |  num_dt    |  max_vel   |   dt_pos   |    E_tot    |    E_k      |      E_i      |    Mass     |",
                     rule);
    }
    double phi_total = 0.0;
    // Sum of the fill fractions, the mark by which the loop knows that the burn is complete.
    for (int32_t i = 1; i <= n; ++i) phi_total += g.phi[g.at(i)];
    Sensors sensors = read_sensors(b);
    double t = b.t_det;
    rglobal(w::time) = t;
    const double end = rglobal(w::end_time);
    int64_t steps = 0;
    std::vector<double> flux(4 * (static_cast<size_t>(n) + 1), 0.0);
    // Cells the front advances between two state files. From ic0 = 57 to iterm = 750 with 10
    // prints it is 69.3; the maximum avoids a division by zero when no prints are asked for.
    const float spacing = static_cast<float>(g.iterm - g.ic0) / static_cast<float>(std::max(b.n_prints, 1));
    int64_t blocks = 0;  // series blocks written, and the series' step count
    std::vector<double> series_rows;
    while (t < end) {
        // Ends the run at the termination radius; track moves the front during the previous step.
        if (g.front >= g.iterm) break;
        double cmax = 0.0;
        int32_t where = 1;
        for (int32_t i = 1; i <= n; ++i) {
            const size_t k = g.at(i);
            const double rp = std::max(g.rho[k], 1e-12), u = g.m[k] / rp;
            const double e = std::max((g.E[k] - 0.5 * g.m[k] * g.m[k] / rp) / rp, 1e-12);
            // Flow speed plus ideal-gas sound speed. The largest value limits the step after the
            // burn; during the burn it is only reported.
            const double c = std::fabs(u) + std::sqrt(b.gamma * (b.gamma - 1.0) * e);
            if (c > cmax) cmax = c, where = i;
        }
        double burnt = 0.0;
        for (int32_t i = 1; i <= n; ++i) burnt += g.beta[g.at(i)];
        double dt;
        // While explosive is left, the step is tied to the detonation speed, so that the
        // detonation crosses a cell in 1/cfl steps: 0.5 * 0.002 / 7000 = 1.43e-7 s.
        if (burnt < phi_total) {
            dt = b.cfl * g.dr / b.D;
            // The cell already holds the ambient energy, so the burn adds the difference; a full
            // cell receives E0 in place of it.
            const double q = b.E0 - b.rho_a * b.e_a;
            for (int32_t i = 1; i <= n; ++i) {
                const size_t k = g.at(i);
                if (!(t >= g.tb[k] && g.beta[k] < g.phi[k])) continue;
                // With cfl 0.5 a full cell burns 0.5 in its first step and the remaining 0.5 in
                // its second; a cell filled to 0.148 burns in a single step.
                if (g.phi[k] > g.beta[k] + b.cfl) {
                    g.E[k] += b.cfl * q;
                    g.beta[k] += b.cfl;
                } else {
                    g.E[k] += (g.phi[k] - g.beta[k]) * q;
                    // Assigned and not added up, so that at the end beta equals phi to the last
                    // bit and burnt, summed in the same cell order, reaches phi_total exactly. A
                    // rounding difference here could keep the loop in the burn branch.
                    g.beta[k] = g.phi[k];
                }
                // While a cell burns, its products follow from the burnt fraction and replace what
                // the fluxes had carried there. Once it is burnt out, the cell is skipped above
                // and s is left to the flow.
                g.s[k] = g.beta[k] * g.rho[k];
            }
        } else {
            dt = b.cfl * g.dr / cmax;
        }
        // Shortens the last step so that the clock ends at the run's end time.
        if (t + dt > end) dt = end - t;
        ++steps;
        rglobal(3) = dt;
        rglobal(w::gas_step_limit) = dt;
        if (dtf) {
            // Totals of the state before this step's flow update, but with the energy the burn has
            // just added.
            double et = 0, ek = 0, mass = 0;
            for (int32_t i = 1; i <= n; ++i) {
                const size_t k = g.at(i);
                et += g.vol[k] * g.E[k];
                ek += g.vol[k] * 0.5 * g.m[k] * g.m[k] / g.rho[k];
                mass += g.vol[k] * g.rho[k];
            }
            std::fprintf(dtf, "%s%s%s%s%s%s%s%s%s\n", e_fmt(t, 14, 6).c_str(), e_fmt(dt, 14, 6).c_str(),
                         korvane::fmt_i(steps, 13).c_str(), e_fmt(cmax, 13, 5).c_str(), korvane::fmt_i(where, 13).c_str(),
                         e_fmt(et, 14, 5).c_str(), e_fmt(ek, 14, 5).c_str(), e_fmt(et - ek, 14, 5).c_str(),
                         e_fmt(mass, 14, 5).c_str());
        }
        // Conservative update through the faces, then the spherical terms.
        for (int32_t j = 0; j <= n; ++j) hll(g, j, b.gamma, &flux[4 * static_cast<size_t>(j)]);
        // The face fluxes are complete before a cell changes, so neighbours share the same flux
        // and what leaves one cell enters the next.
        const double ratio = dt / g.dr;
        for (int32_t i = 1; i <= n; ++i) {
            const size_t k = g.at(i);
            // Entry k is the outer face of cell k and entry k - 1 its inner face.
            const double* fo = &flux[4 * k];
            const double* fi = &flux[4 * (k - 1)];
            g.rho[k] -= ratio * (fo[0] - fi[0]);
            g.m[k] -= ratio * (fo[1] - fi[1]);
            g.E[k] -= ratio * (fo[2] - fi[2]);
            g.s[k] -= ratio * (fo[3] - fi[3]);
        }
        // Type 2 leaves out the geometric terms, so the gas moves as in plane layers.
        if (b.sim_type != 2)
            for (int32_t i = 1; i <= n; ++i) {
                const size_t k = g.at(i);
                // rp and u are fixed before the cell is changed; the four lines below depend on
                // the velocity from before the source terms.
                const double rp = std::max(g.rho[k], kFloor), u = g.m[k] / rp;
                // Twice the step over the centre radius. The half cell keeps the divisor above 0
                // in the first cell, where the factor is 4 dt / dr.
                const double a = 2.0 * dt / (g.r[k - 1] + g.dr / 2);
                g.rho[k] -= a * rp * u;
                g.m[k] -= a * rp * u * u;
                // P is still the pressure from the beginning of the step, because pressure() is
                // called after both updates.
                g.E[k] -= a * u * (g.E[k] + g.P[k]);
                g.s[k] -= a * u * g.s[k];
            }
        // Ghosts first, then pressure, which reads them; sensors and history come last, as they
        // need the new P and T.
        g.ghosts();
        g.pressure();
        g.temperature();
        sensor_rows(g, sensors, t, dt);
        track(g, t, dt);
        t += dt;
        rglobal(w::time) = t;
        // The initial file has made written 1, so with a spacing of 69.3 the next is due when the
        // front stands at cell 57 + 69 = 126. Together with the initial one, at most n_prints + 1
        // files are written.
        if (b.n_prints > 0 && g.written <= b.n_prints &&
            g.ic0 + std::lround(spacing * static_cast<float>(g.written)) == g.front)
            write_state(g, t);
        // With i_write = 10 blocks follow steps 1, 11, 21 and so on; with 0 the condition holds
        // after step 1 alone, which gives a single block.
        if (blocks * b.i_write == steps - 1) {
            write_series_block(g, t, series_rows);
            ++blocks;
        }
    }
    if (dtf) std::fclose(dtf);
    if (sensors.f != nullptr) std::fclose(sensors.f);
    rglobal(w::time) = t;
    // Has to precede airblast_table, which prints the speeds found here.
    shock_velocity(g);
    mapping_deck(g);
    airblast_table(g);
}

// Reports an input the solver does not support, with what as the text of the message.
void refuse(int32_t keyword, int32_t instance, int32_t line, int32_t field, const std::string& what) {
    korvane::error2(keyword, instance, line, field, 380, 1, what, 1, static_cast<int32_t>(what.size()));
}

// Line of a gas or explosive definition counted from its keyword line (a
// title line counts).
int32_t definition_line(int32_t k, int32_t line) {
    const std::string title = preprocess::record_text(kDefinition, 1, 160, k);
    return line + (title.find_first_not_of(' ') != std::string::npos ? 1 : 0);
}

// A definition of the kind (1 gas, 2 explosive) whose id is 0, ahead of the
// first of selector 0: the blast names its definitions by positive ids.
void refuse_unnamed_definition(int32_t kind) {
    const int32_t defs = records(kDefinition);
    for (int32_t k = 1; k <= defs; ++k) {
        // Stops at the same place as the search in read_blast, so definitions which that search
        // does not reach are not reported.
        if (std::abs(record_int(kDefinition, 4, k)) == 0) break;
        if (record_int(kDefinition, 2, k) == kind && record_int(kDefinition, 1, k) == 0)
            korvane::error0(kDefinition, k, definition_line(k, 1), 1, 896, 1);
    }
}

}  // namespace

// Checks the blasts, sensors and definitions before a run. The tests are written as !(x > 0) so
// that a value that is not a number fails them too.
void check_cfd_blast_1d() {
    const int32_t n = records(kBlast);
    for (int32_t r = 1; r <= n; ++r) {
        const Blast b = read_blast(r);
        // Left open by the solver's description: each would divide by zero,
        // read outside the grid, or take no step at all.
        if (b.n < 1) korvane::error0(kBlast, r, line_of(r, 2), 5, 895, 1);
        if (!(b.r_max > 0.0)) korvane::error0(kBlast, r, line_of(r, 2), 3, 895, 1);
        // A definition that no blast can name (its id 0) is named at its id.
        if (!b.gas_found) refuse_unnamed_definition(1);
        // Selectors 1 and 2 are the user's own gas and the built-in air; read_blast would treat a
        // larger one as air, so it is refused here.
        if (!b.gas_found || b.gas_selector > 2) korvane::error0(kBlast, r, line_of(r, 1), 3, 896, 1);
        if (!b.he_found) refuse_unnamed_definition(2);
        if (!b.he_found || b.he_selector > 17) korvane::error0(kBlast, r, line_of(r, 1), 4, 896, 1);
        // A gas or explosive of the user's that cannot be run stops at its
        // own value.
        const int32_t he_line = definition_line(b.he_record, 3), gas_line = definition_line(b.gas_record, 3);
        // A bad value of the user's own explosive is reported at its definition; the test two
        // lines below covers built-in ones and reports at the blast.
        if (b.he_selector == 1 && !(b.rho_e > 0.0)) korvane::error0(kDefinition, b.he_record, he_line, 1, 171, 1);
        if (b.he_selector == 1 && !(b.D > 0.0)) korvane::error0(kDefinition, b.he_record, he_line, 8, 171, 1);
        if (!(b.rho_e > 0.0) || !(b.D > 0.0)) korvane::error0(kBlast, r, line_of(r, 1), 4, 896, 1);
        if (b.gas_selector == 1 && !(b.rho_a > 0.0)) korvane::error0(kDefinition, b.gas_record, gas_line, 1, 171, 1);
        if (b.gas_selector == 1 && !(b.gamma > 1.0)) korvane::error0(kDefinition, b.gas_record, gas_line, 2, 171, 1);
        if (!(b.rho_a > 0.0) || !(b.gamma > 1.0)) korvane::error0(kBlast, r, line_of(r, 1), 3, 896, 1);
        if (!(b.mass > 0.0)) korvane::error0(kBlast, r, line_of(r, 2), 1, 895, 1);
        // The shock has to leave the charge before the run may end. The radius is that of the
        // doubled mass for type 1.
        if (!(b.r_term > charge_radius(b))) korvane::error0(kBlast, r, line_of(r, 2), 4, 897, 1);
        // Zero has already become 0.5 in read_blast, so the accepted range is above 0 and up to 1.
        if (b.cfl < 0.0 || b.cfl > 1.0) korvane::error0(kBlast, r, line_of(r, 3), 5, 895, 1);
        if (b.i_write < 0) korvane::error0(kBlast, r, line_of(r, 3), 4, 989, 1);
    }
    // With a gas grid the gas sensors and the definitions' grid fields are
    // the grid's; without one only the one-dimensional blast would read them.
    const bool grid = records(199) == 1;
    // A gas sensor of the one-dimensional run outside its only grid would
    // read outside the cells.
    for (int32_t r = 1; r <= n && !grid; ++r) {
        const Blast b = read_blast(r);
        for (int32_t k = 1; k <= records(kSensor); ++k) {
            // Uses the same rounding as the run, before the clamp in read_sensors would hide a
            // position outside the grid.
            const int32_t cell = sensor_cell(b, record_real(kSensor, 1, k));
            if (gas_sensor(k) && (cell < 1 || cell > b.n)) korvane::error0(kSensor, k, 1, 3, kSensorOutside, 1);
        }
    }
    // Fields of the definitions that only the gas grid reads (a geometry to
    // fill, the hand-over of eroded elements, afterburn), and explosives taken
    // from a JWL material for a one-dimensional blast.
    for (int32_t k = 1; k <= records(kDefinition); ++k) {
        const bool he = record_int(kDefinition, 2, k) == 2;
        const int32_t kw = he ? 9102 : 9101, id = record_int(kDefinition, 1, k);
        const std::string title = preprocess::record_text(kDefinition, 1, 160, k);
        const int32_t h = title.find_first_not_of(' ') != std::string::npos ? 1 : 0;
        bool used = false;
        // A definition counts as used when a blast names its id in the field of its kind.
        for (int32_t r = 1; r <= n; ++r) used = used || record_int(kBlast, he ? 4 : 3, r) == id;
        // Explosive constants are chosen by negative numbers, -1 for the user's own values; a
        // positive one refers to a material and is refused here, although read_blast would accept
        // its magnitude.
        if (used && he && record_int(kDefinition, 4, k) > 0)
            refuse(kw, k, 2 + h, 1, "explosive of a JWL material in the one-dimensional blast");
        // The remaining tests concern runs with a blast and no gas grid.
        if (grid || n == 0) continue;
        if (record_int(kDefinition, 5, k) != 0) refuse(kw, k, 2 + h, 2, "geometry of a gas or explosive definition (gas grid)");
        if (record_int(kDefinition, 6, k) != 0)
            refuse(kw, k, 2 + h, 3, "eroded elements into gas of a gas or explosive definition (gas grid)");
        for (int j = 9; he && j <= 10; ++j)
            if (record_real(kDefinition, j, k) != 0.0)
                refuse(kw, k, 4 + h, j - 8, "afterburn of an explosive definition (gas grid)");
    }
    // Gas and explosive definitions without a gas grid or a one-dimensional
    // blast would be read and left unused.
    if (n == 0 && !grid)
        for (int32_t k = 1; k <= records(kDefinition); ++k)
            refuse(record_int(kDefinition, 2, k) == 2 ? 9102 : 9101, k, 1, 1,
                   "gas and explosive definitions without a gas grid (*CFD_DOMAIN) or *CFD_BLAST_1D");
}

// Runs the blasts one after another in record order. They share the run's clock and step globals,
// which run_instance sets anew, and the records are expected to have passed check_cfd_blast_1d.
void cfd_blast_1d_all() {
    const int32_t n = records(kBlast);
    for (int32_t r = 1; r <= n; ++r) run_instance(r);
}
